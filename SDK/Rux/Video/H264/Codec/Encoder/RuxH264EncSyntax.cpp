#include "RuxH264EncSyntax.h"

uint32_t RuxPutPrefixNalUnitRbsp(RuxBitstream* bs, sqLyrData* layer, bool annexB)
{
    uint32_t bits = 0;
    if (annexB)
        bits += RuxPutBits(bs, 1, 32);
    bits += RuxPutNalUnitHeader(bs, layer->nal_ref_idc, 14);
    const RuxH264NalUnitHeader header = {layer->nal_ref_idc,
                                         14,
                                         layer->idr_flag,
                                         layer->priority_id,
                                         layer->no_inter_layer_pred_flag,
                                         layer->dependency_id,
                                         layer->quality_id,
                                         layer->temporal_id,
                                         layer->use_ref_base_pic_flag,
                                         layer->discardable_flag,
                                         layer->output_flag};
    bits += RuxPutNalUnitHeaderSvcExtension(bs, &header);
    if (layer->nal_ref_idc == 0)
        return bits;
    bits += RuxPutOneBit(bs, layer->store_ref_base_pic_flag, 1);
    if ((layer->use_ref_base_pic_flag || layer->store_ref_base_pic_flag) && !layer->idr_flag)
    {
        // No base marking operation is ever written.
        layer->adaptive_ref_base_pic_marking_mode_flag = 0;
        bits += RuxPutOneBit(bs, 0, 1);
    }
    bits += RuxPutOneBit(bs, 0, 1);  // additional_prefix_nal_unit_extension_flag
    bits += RuxPutTrailingBits(bs);
    return bits;
}

#include "RuxH264DecSyntax.h"

#include "RuxH264Log.h"

namespace
{
void readBaseMarking(RuxBitstream* bs, RuxH264RefCtrl* refCtrl)
{
    for (uint32_t i = 0; i < RUX_H264_MAX_MMCO && bs->marks == 0; ++i)
    {
        uint8_t op = 0;
        RuxGetUe8(bs, &op);
        refCtrl->memory_management_base_control_operation[i] = op;
        if (op == 0)
            return;
        if (op == 1)
            RuxGetUe16(bs, &refCtrl->difference_of_base_pic_nums_minus1[i]);
        else if (op == 2)
            RuxGetUe8(bs, &refCtrl->long_term_base_pic_num[i]);
    }
}
}  // namespace

uint32_t RuxGetPrefixNalUnitRbsp(RuxBitstream* bs, RuxH264SQLyrData* layer)
{
    layer->store_ref_base_pic_flag = 0;
    if (layer->nal_ref_idc == 0)
        return RUX_H264_STATUS_Success;
    layer->store_ref_base_pic_flag = static_cast<uint8_t>(RuxGetOneBit(bs));
    if ((layer->use_ref_base_pic_flag || layer->store_ref_base_pic_flag) && !layer->idr_flag)
    {
        layer->refCtrl.adaptive_ref_base_pic_marking_mode_flag =
            static_cast<uint8_t>(RuxGetOneBit(bs));
        if (layer->refCtrl.adaptive_ref_base_pic_marking_mode_flag)
            readBaseMarking(bs, &layer->refCtrl);
    }
    const uint32_t extensionFlag = RuxGetOneBit(bs);
    if (bs->marks)
        return RUX_H264_STATUS_InvalidBitstream;
    if (extensionFlag)
    {
        RUX_LOG(RUX_LOG_DEBUG, RuxH264DecoderLogCategory(), "%s",
                "Decoding of prefix_nal_unit_additional_extension_flag is not supported");
        return RUX_H264_STATUS_PrefixExtensionFlag;
    }
    RuxGetTrailingBits(bs);
    return bs->marks ? RUX_H264_STATUS_InvalidBitstream : RUX_H264_STATUS_Success;
}

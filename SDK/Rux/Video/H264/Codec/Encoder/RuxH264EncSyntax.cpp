#include "RuxH264EncSyntax.h"

#include "RuxH264EncAssert.h"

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

namespace
{
// Entries up to and including the one holding `end`; asserted to lie within the list, so a list
// the encoder left unterminated is caught rather than written from memory past it.
uint32_t listLength(const uint8_t* ops, uint8_t end, const char* text)
{
    uint32_t n = 0;
    while (n < RUX_H264_MAX_MMCO && ops[n] != end) ++n;
    RUX_H264_ENC_ASSERT(n < RUX_H264_MAX_MMCO, text);
    return n + 1;
}

uint32_t putModification(RuxBitstream* bs, const sqLyrData* layer)
{
    uint32_t bits = RuxPutOneBit(bs, layer->ref_pic_list_modification_flag_l0, 1);
    if (!layer->ref_pic_list_modification_flag_l0)
        return bits;
    const uint32_t n = listLength(layer->modification_of_pic_nums_idc, 3,
                                  "modification_of_pic_nums_idc ends within 16 entries");
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint8_t idc = layer->modification_of_pic_nums_idc[i];
        bits += RuxPutUe8(bs, idc);
        if (idc == 0 || idc == 1)
            bits += RuxPutUe16(bs, layer->abs_diff_pic_num_minus1[i]);
        else if (idc == 2)
            bits += RuxPutUe8(bs, layer->long_term_pic_num[i]);
    }
    return bits;
}

uint32_t putMarking(RuxBitstream* bs, const sqLyrData* layer, bool idr)
{
    if (idr)
    {
        uint32_t bits = RuxPutOneBit(bs, layer->no_output_of_prior_pics_flag, 1);
        return bits + RuxPutOneBit(bs, layer->long_term_reference_flag, 1);
    }
    uint32_t bits = RuxPutOneBit(bs, layer->adaptive_ref_pic_marking_mode_flag, 1);
    if (!layer->adaptive_ref_pic_marking_mode_flag)
        return bits;
    const uint32_t n = listLength(layer->memory_management_control_operation, 0,
                                  "memory_management_control_operation ends within 16 entries");
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint8_t op = layer->memory_management_control_operation[i];
        bits += RuxPutUe8(bs, op);
        if (op == 1 || op == 3)
            bits += RuxPutUe16(bs, layer->difference_of_pic_nums_minus1[i]);
        if (op == 2)
            bits += RuxPutUe8(bs, layer->mmco_long_term_pic_num[i]);
        if (op == 3 || op == 6)
            bits += RuxPutUe8(bs, layer->long_term_frame_idx[i]);
        if (op == 4)
            bits += RuxPutUe8(bs, layer->max_long_term_frame_idx_plus1[i]);
    }
    return bits;
}

uint32_t putDeblocking(RuxBitstream* bs, const sqLyrData* layer, const RuxH264SliceHeader* sh)
{
    if (sh->disable_deblocking_filter_idc == 1)
        return RuxPutUe8(bs, 1);
    // The upper temporal levels of the layering modes that have them are filtered in full, unless
    // the picture is kept as a reference: the encoder reconstructs a reference with the value its
    // header holds, and a decoder must filter it alike or drift (a level-2 picture of mode 4 is
    // the reference of the level-3 pictures after it).
    const bool filterAll = layer->tMode >= 3 && layer->temporal_id >= 2 && layer->nal_ref_idc == 0;
    uint32_t bits = RuxPutUe8(bs, filterAll ? 0 : sh->disable_deblocking_filter_idc);
    bits += RuxPutSe8(bs, sh->slice_alpha_c0_offset_div2);
    return bits + RuxPutSe8(bs, sh->slice_beta_offset_div2);
}

uint32_t putInterLayer(RuxBitstream* bs, const sqLyrData* layer, const RuxH264SliceHeader* sh)
{
    uint32_t bits = 0;
    if (layer->quality_id == 0)
    {
        bits += RuxPutUe8(bs, layer->refDqId);
        if (layer->sps->inter_layer_deblocking_filter_control_present_flag)
        {
            bits += RuxPutUe8(bs, layer->disable_inter_layer_deblocking_filter_idc);
            if (layer->disable_inter_layer_deblocking_filter_idc != 1)
            {
                bits += RuxPutSe8(bs, layer->inter_layer_slice_alpha_c0_offset_div2);
                bits += RuxPutSe8(bs, layer->inter_layer_slice_beta_offset_div2);
            }
        }
        bits += RuxPutOneBit(bs, layer->constrained_intra_resampling_flag, 1);
    }
    bits += RuxPutOneBit(bs, sh->slice_skip_flag, 1);
    if (sh->slice_skip_flag)
        return bits + RuxPutUe16(bs, sh->num_mbs_in_slice_minus1);
    bits += RuxPutOneBit(bs, sh->adaptive_base_mode_flag, 1);
    if (!sh->adaptive_base_mode_flag)
        bits += RuxPutOneBit(bs, sh->default_base_mode_flag, 1);
    if (!sh->default_base_mode_flag)
    {
        bits += RuxPutOneBit(bs, sh->adaptive_motion_prediction_flag, 1);
        if (!sh->adaptive_motion_prediction_flag)
            bits += RuxPutOneBit(bs, sh->default_motion_prediction_flag, 1);
    }
    bits += RuxPutOneBit(bs, sh->adaptive_residual_prediction_flag, 1);
    if (!sh->adaptive_residual_prediction_flag)
        bits += RuxPutOneBit(bs, sh->default_residual_prediction_flag, 1);
    return bits;
}

uint32_t putSliceHeader(sqLyrData* layer, RuxH264SliceContext* slice, bool annexB, bool svc)
{
    RuxBitstream* bs = &slice->rbsp;
    RuxH264SliceHeader* sh = &slice->sliceHeader;
    const RuxH264Pps* pps = layer->pps;
    const RuxH264Sps* sps = layer->sps;
    uint32_t bits = 0;
    if (annexB)
        bits += RuxPutBits(bs, 1, 32);
    uint8_t sliceType = sh->slice_type;
    bool idr = layer->nal_unit_type == 5 || layer->idr_flag;
    bool writeIdrPicId = layer->nal_unit_type == 5;
    bits += RuxPutNalUnitHeader(bs, layer->nal_ref_idc, layer->nal_unit_type);
    if (svc)
    {
        const RuxH264NalUnitHeader header = {layer->nal_ref_idc,
                                             layer->nal_unit_type,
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
        RUX_H264_ENC_ASSERT(sh->slice_type >= RUX_CODEC_SLICE_SVC_OFFSET,
                            "sh->slice_type >= RUX_CODEC_SLICE_SVC_OFFSET");
        sliceType = static_cast<uint8_t>(sh->slice_type - RUX_CODEC_SLICE_SVC_OFFSET);
        idr = layer->idr_flag != 0;
        writeIdrPicId = idr;
    }
    bits += RuxPutUe16(bs, sh->first_mb_in_slice);
    bits += RuxPutUe8(bs, sliceType);
    bits += RuxPutUe8(bs, pps->pic_parameter_set_id);
    bits += RuxPutBits(bs, sh->frame_num, sps->log2_max_frame_num_minus4 + 4u);
    if (writeIdrPicId)
        bits += RuxPutUe16(bs, layer->idr_pic_id);
    if (pps->redundant_pic_cnt_present_flag)
        bits += RuxPutUe8(bs, 0);
    const bool predicted = sliceType == RUX_CODEC_SLICE_P || sliceType == RUX_CODEC_SLICE_B ||
                           (!svc && sliceType == RUX_CODEC_SLICE_SP);
    if (!svc || layer->quality_id == 0)
    {
        if (predicted)
        {
            bits += RuxPutOneBit(bs, sh->num_ref_idx_active_override_flag, 1);
            if (sh->num_ref_idx_active_override_flag)
                bits += RuxPutUe8(bs, sh->num_ref_idx_l0_active_minus1);
        }
        if (sliceType != RUX_CODEC_SLICE_I)
            bits += putModification(bs, layer);
        if (layer->nal_ref_idc != 0)
        {
            bits += putMarking(bs, layer, idr);
            if (svc && !sps->slice_header_restriction_flag)
            {
                bits += RuxPutOneBit(bs, layer->store_ref_base_pic_flag, 1);
                if ((layer->use_ref_base_pic_flag || layer->store_ref_base_pic_flag) &&
                    !layer->idr_flag)
                {
                    // No base marking operation is ever written.
                    layer->adaptive_ref_base_pic_marking_mode_flag = 0;
                    bits += RuxPutOneBit(bs, 0, 1);
                }
            }
        }
    }
    if (pps->entropy_coding_mode_flag && sliceType != RUX_CODEC_SLICE_I)
        bits += RuxPutUe8(bs, sh->cabac_init_idc);
    RUX_H264_ENC_ASSERT(slice->qp <= 51, "slice->qp <= 51");
    sh->slice_qp_delta = static_cast<int8_t>(slice->qp - 26 - pps->pic_init_qp_minus26);
    bits += RuxPutSe8(bs, sh->slice_qp_delta);
    if (!svc)
        RUX_H264_ENC_ASSERT(
            sh->slice_type != RUX_CODEC_SLICE_SP && sh->slice_type != RUX_CODEC_SLICE_SI,
            "sh->slice_type != RUX_CODEC_SLICE_SP && sh->slice_type != "
            "RUX_CODEC_SLICE_SI");
    if (pps->deblocking_filter_control_present_flag)
        bits += putDeblocking(bs, layer, sh);
    if (!svc)
        return bits;
    if (!layer->no_inter_layer_pred_flag)
        bits += putInterLayer(bs, layer, sh);
    if (!sps->slice_header_restriction_flag && !sh->slice_skip_flag)
    {
        bits += RuxPutBits(bs, sh->scan_idx_start, 4);
        bits += RuxPutBits(bs, sh->scan_idx_end, 4);
    }
    return bits;
}
}  // namespace

uint32_t RuxPutSliceHeaderAvc(sqLyrData* layer, RuxH264SliceContext* slice, bool annexB)
{
    return putSliceHeader(layer, slice, annexB, false);
}

uint32_t RuxPutSliceHeaderSvc(sqLyrData* layer, RuxH264SliceContext* slice, bool annexB)
{
    return putSliceHeader(layer, slice, annexB, true);
}

uint32_t RuxPutSliceTrailingBits(RuxBitstream* bs, bool cabac)
{
    if (!cabac)
        return RuxPutTrailingBits(bs);
    const uint32_t bits = RuxPutAlignBits(bs, 8, false);
    return bits + RuxPutBits(bs, 0, 16);  // cabac_zero_word
}

void RuxSetSliceHeaderDefaults(sqLyrData* layer, RuxH264SliceHeader* sh)
{
    sh->first_mb_in_slice = 0;
    sh->frame_num = layer->frame_num;
    sh->num_ref_idx_active_override_flag = 1;
    const int32_t count = layer->frameList ? layer->frameList->numRefPicList0 : 0;
    sh->num_ref_idx_l0_active_minus1 = static_cast<uint8_t>(count > 0 ? count - 1 : 0);
    sh->cabac_init_idc = 0;
    sh->slice_qp_delta = 0;
    sh->disable_deblocking_filter_idc = 0;
    sh->slice_alpha_c0_offset_div2 = 0;
    sh->slice_beta_offset_div2 = 0;
    sh->base_pred_weight_table_flag = 0;
    sh->slice_skip_flag = 0;
    sh->num_mbs_in_slice_minus1 = 0;
    const uint8_t enhancement = (layer->dependency_id || layer->quality_id) ? 1 : 0;
    // A tool kept out is sent as neither adaptive nor default, so every macroblock infers it off.
    const auto use = [&](uint32_t tool)
    { return static_cast<uint8_t>(enhancement && !(layer->svcToolsOff & tool)); };
    sh->adaptive_base_mode_flag = use(RUX_H264_ENC_SVC_BASE_MODE);
    sh->default_base_mode_flag = 0;
    sh->adaptive_motion_prediction_flag = 0;
    sh->default_motion_prediction_flag = use(RUX_H264_ENC_SVC_MOTION_PREDICTION);
    sh->adaptive_residual_prediction_flag = use(RUX_H264_ENC_SVC_RESIDUAL_PREDICTION);
    sh->default_residual_prediction_flag = use(RUX_H264_ENC_SVC_RESIDUAL_PREDICTION);
    layer->tcoeff_level_prediction_flag = layer->sps->seq_tcoeff_level_prediction_flag;
    sh->scan_idx_start = 0;
    sh->scan_idx_end = 15;
}

#include "RuxH264DecSyntax.h"

#include <cstddef>
#include <cstring>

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

// Slice header lines name the public reader they come from, also for the steps shared below.
#define RUX_SLICE_HEADER_LOG(function, ...)                                                \
    (::rux::detail::LogUnionTest(RUX_LOG_DEBUG, RuxH264DecoderLogCategory())               \
         ? RuxLogDoFormatted_(RUX_LOG_DEBUG, RuxH264DecoderLogCategory(), RUX_SOURCE_PATH, \
                              __LINE__, (function), __VA_ARGS__)                           \
         : (void)0)

namespace
{
static_assert(sizeof(RuxH264PredWeightTable) ==
                  sizeof(RuxH264SliceHeader) - offsetof(RuxH264SliceHeader, luma_log2_weight_denom),
              "the header's weight fields and the weight table share one layout");

struct SliceHeaderReader
{
    const char* function;
    bool svc;
    RuxBitstream* bs;
    RuxH264SQLyrData* layer;
    RuxH264SliceContext* slice;
    RuxH264SliceHeader* sh;
    RuxH264Sps* sps;
    RuxH264Pps* pps;
};

uint32_t invalidValue(const SliceHeaderReader& r, const char* name, int32_t value)
{
    RUX_SLICE_HEADER_LOG(r.function, "%s: %s %d",
                         RuxH264GetStatusString(RUX_H264_STATUS_InvalidSliceHeader), name, value);
    return RUX_H264_STATUS_InvalidSliceHeader;
}

void readModification(RuxBitstream* bs, RuxH264RefCtrl* refCtrl)
{
    refCtrl->ref_pic_list_modification_flag_l0 = static_cast<uint8_t>(RuxGetOneBit(bs));
    if (!refCtrl->ref_pic_list_modification_flag_l0)
        return;
    for (uint32_t i = 0; i < RUX_H264_MAX_MMCO && bs->marks == 0; ++i)
    {
        uint8_t idc = 0;
        RuxGetUe8(bs, &idc);
        refCtrl->modification_of_pic_nums_idc[i] = idc;
        if (idc == 3)
            return;
        if (idc == 0 || idc == 1)
            RuxGetUe16(bs, &refCtrl->abs_diff_pic_num_minus1[i]);
        else if (idc == 2)
            RuxGetUe8(bs, &refCtrl->long_term_pic_num[i]);
    }
}

void readMarking(RuxBitstream* bs, RuxH264RefCtrl* refCtrl, bool idr)
{
    refCtrl->no_output_of_prior_pics_flag = 0;
    refCtrl->long_term_reference_flag = 0;
    refCtrl->adaptive_ref_pic_marking_mode_flag = 0;
    if (idr)
    {
        refCtrl->no_output_of_prior_pics_flag = static_cast<uint8_t>(RuxGetOneBit(bs));
        refCtrl->long_term_reference_flag = static_cast<uint8_t>(RuxGetOneBit(bs));
        return;
    }
    refCtrl->adaptive_ref_pic_marking_mode_flag = static_cast<uint8_t>(RuxGetOneBit(bs));
    if (!refCtrl->adaptive_ref_pic_marking_mode_flag)
        return;
    for (uint32_t i = 0; i < RUX_H264_MAX_MMCO && bs->marks == 0; ++i)
    {
        uint8_t op = 0;
        RuxGetUe8(bs, &op);
        refCtrl->memory_management_control_operation[i] = op;
        if (op == 0)
            return;
        if (op == 1 || op == 3)
            RuxGetUe16(bs, &refCtrl->difference_of_pic_nums_minus1[i]);
        if (op == 2)
            RuxGetUe8(bs, &refCtrl->mmco_long_term_pic_num[i]);
        if (op == 3 || op == 6)
            RuxGetUe8(bs, &refCtrl->long_term_frame_idx[i]);
        if (op == 4)
            RuxGetUe8(bs, &refCtrl->max_long_term_frame_idx_plus1[i]);
    }
}

// Weights and offsets are multiplied into 8-bit samples and shifted by the denominators, so both
// are bounded here rather than trusted.
uint32_t readWeightEntry(const SliceHeaderReader& r, uint16_t denom, int16_t* weight,
                         int16_t* offset, bool present)
{
    if (!present)
    {
        *weight = static_cast<int16_t>(1 << denom);
        *offset = 0;
        return RUX_H264_STATUS_Success;
    }
    RuxGetSe16(r.bs, weight);
    RuxGetSe16(r.bs, offset);
    if (*weight < -128 || *weight > 127)
        return invalidValue(r, "weight", *weight);
    if (*offset < -128 || *offset > 127)
        return invalidValue(r, "offset", *offset);
    return RUX_H264_STATUS_Success;
}

uint32_t readWeights(const SliceHeaderReader& r)
{
    RuxH264SliceHeader* sh = r.sh;
    RuxGetUe16(r.bs, &sh->luma_log2_weight_denom);
    RuxGetUe16(r.bs, &sh->chroma_log2_weight_denom);
    if (sh->luma_log2_weight_denom > 7)
        return invalidValue(r, "luma_log2_weight_denom", sh->luma_log2_weight_denom);
    if (sh->chroma_log2_weight_denom > 7)
        return invalidValue(r, "chroma_log2_weight_denom", sh->chroma_log2_weight_denom);
    const uint32_t count = sh->num_ref_idx_l0_active_minus1 + 1u;
    for (uint32_t i = 0; i < count && i < RUX_H264_MAX_REF_IDX; ++i)
    {
        sh->luma_weight_l0_flag[i] = static_cast<uint8_t>(RuxGetOneBit(r.bs));
        uint32_t status = readWeightEntry(r, sh->luma_log2_weight_denom, &sh->luma_weight_l0[i],
                                          &sh->luma_offset_l0[i], sh->luma_weight_l0_flag[i]);
        if (status != RUX_H264_STATUS_Success)
            return status;
        sh->chroma_weight_l0_flag[i] = static_cast<uint8_t>(RuxGetOneBit(r.bs));
        for (uint32_t j = 0; j < 2; ++j)
        {
            status = readWeightEntry(r, sh->chroma_log2_weight_denom, &sh->chroma_weight_l0[i][j],
                                     &sh->chroma_offset_l0[i][j], sh->chroma_weight_l0_flag[i]);
            if (status != RUX_H264_STATUS_Success)
                return status;
        }
    }
    return RUX_H264_STATUS_Success;
}

void copyWeightsToLayer(const SliceHeaderReader& r)
{
    std::memcpy(&r.layer->predWeightTable, &r.sh->luma_log2_weight_denom,
                sizeof(RuxH264PredWeightTable));
}

// A quality layer, and an inter-layer predicted weight table, take values from the layer below,
// which the caller links; a stream can ask for them where there is none.
uint32_t missingBaseLayer(const SliceHeaderReader& r)
{
    RUX_SLICE_HEADER_LOG(r.function, "%s",
                         RuxH264GetStatusString(RUX_H264_STATUS_MissingBaseLayer));
    return RUX_H264_STATUS_MissingBaseLayer;
}

uint32_t checkDeblockingOffsets(const SliceHeaderReader& r, int8_t alpha, int8_t beta)
{
    if (alpha < -6 || alpha > 6)
        return invalidValue(r, "alpha offset", alpha);
    if (beta < -6 || beta > 6)
        return invalidValue(r, "beta offset", beta);
    return RUX_H264_STATUS_Success;
}

// first_mb_in_slice up to the active parameter sets (steps that may end the reading early).
uint32_t readStart(SliceHeaderReader& r, RuxH264Sps* spsList, RuxH264Pps* ppsList,
                   uint32_t* changed)
{
    RuxH264SliceHeader* sh = r.sh;
    RuxGetUe16(r.bs, &sh->first_mb_in_slice);
    r.slice->numMbsToEnd = static_cast<int32_t>(r.layer->numMbs - sh->first_mb_in_slice);
    uint8_t sliceType = 0;
    RuxGetUe8(r.bs, &sliceType);
    if (sliceType > 4)
        sliceType = static_cast<uint8_t>(sliceType - 5);
    if (r.svc)
        sliceType = static_cast<uint8_t>(sliceType + RUX_CODEC_SLICE_SVC_OFFSET);
    sh->slice_type = sliceType;
    const uint8_t offset = r.svc ? RUX_CODEC_SLICE_SVC_OFFSET : 0;
    if (sliceType != RUX_CODEC_SLICE_P + offset && sliceType != RUX_CODEC_SLICE_I + offset)
    {
        RUX_SLICE_HEADER_LOG(r.function, "%s: %u",
                             RuxH264GetStatusString(RUX_H264_STATUS_UnsupportedSliceType),
                             sliceType);
        return RUX_H264_STATUS_UnsupportedSliceType;
    }
    uint8_t ppsId = 0;
    RuxGetUe8(r.bs, &ppsId);
    RuxH264Pps* pps = &ppsList[ppsId];
    RuxH264Sps* sps = &spsList[pps->seq_parameter_set_id % RUX_H264_MAX_SPS];
    // Joining mid-stream or losing a parameter-set packet leaves the entry empty: decoding
    // against a zeroed record would misread every later field.
    if (!pps->received || !sps->received)
    {
        RUX_SLICE_HEADER_LOG(r.function, "%s (%u)",
                             RuxH264GetStatusString(RUX_H264_STATUS_NoInitialParameter),
                             pps->received ? pps->seq_parameter_set_id : ppsId);
        return RUX_H264_STATUS_NoInitialParameter;
    }
    if (!r.svc && (sps->profile_idc != 66 || sps->level_idc > 50))
        RUX_SLICE_HEADER_LOG(
            r.function,
            "Not fully supported profile_idc (%u) or level_idc (%u), decoding might have problems",
            sps->profile_idc, sps->level_idc);
    if (r.svc && (sps->profile_idc != 83 || sps->level_idc > 50))
    {
        RUX_SLICE_HEADER_LOG(r.function, "Unsupported profile_idc (%u) or level_idc (%u)",
                             sps->profile_idc, sps->level_idc);
        return RUX_H264_STATUS_UnsupportedSps;
    }
    RuxH264SQLyrData* layer = r.layer;
    *changed = RUX_H264_STATUS_Success;
    if (layer->sps != sps || layer->mbWidth != sps->pic_width_in_mbs_minus1 + 1u ||
        layer->mbHeight != sps->pic_height_in_map_units_minus1 + 1u)
    {
        layer->sps = sps;
        *changed = RUX_H264_STATUS_SpsChanged;
    }
    layer->pps = pps;
    r.sps = sps;
    r.pps = pps;
    return RUX_H264_STATUS_Success;
}

// frame_num up to the reference marking; quality_id above 0 takes the reference control of its
// base layer instead.
uint32_t readReferenceSyntax(const SliceHeaderReader& r)
{
    RuxBitstream* bs = r.bs;
    RuxH264SQLyrData* layer = r.layer;
    RuxH264SliceHeader* sh = r.sh;
    const RuxH264Sps* sps = r.sps;
    const RuxH264Pps* pps = r.pps;
    sh->frame_num = static_cast<uint16_t>(RuxGetBits(bs, sps->log2_max_frame_num_minus4 + 4u));
    if (layer->nal_unit_type == 5 || layer->idr_flag)
        RuxGetUe16(bs, &layer->idr_pic_id);
    if (sps->pic_order_cnt_type == 0)
    {
        layer->pic_order_cnt_lsb =
            static_cast<uint16_t>(RuxGetBits(bs, sps->log2_max_pic_order_cnt_lsb_minus4 + 4u));
        if (pps->bottom_field_pic_order_in_frame_present_flag)
            RuxGetSe32(bs, &layer->delta_pic_order_cnt_bottom);
    }
    if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag)
    {
        RuxGetSe32(bs, &layer->delta_pic_order_cnt[0]);
        if (pps->bottom_field_pic_order_in_frame_present_flag)
            RuxGetSe32(bs, &layer->delta_pic_order_cnt[1]);
    }
    if (pps->redundant_pic_cnt_present_flag)
    {
        uint8_t redundantPicCnt = 0;
        RuxGetUe8(bs, &redundantPicCnt);
    }
    const uint8_t offset = r.svc ? RUX_CODEC_SLICE_SVC_OFFSET : 0;
    const bool pSlice = sh->slice_type == RUX_CODEC_SLICE_P + offset;
    if (pSlice && (!r.svc || layer->quality_id == 0))
    {
        sh->num_ref_idx_active_override_flag = static_cast<uint8_t>(RuxGetOneBit(bs));
        if (sh->num_ref_idx_active_override_flag)
            RuxGetUe8(bs, &sh->num_ref_idx_l0_active_minus1);
        else
            sh->num_ref_idx_l0_active_minus1 = pps->num_ref_idx_l0_default_active_minus1;
        // The weight table and the reference list hold 16 and 32 entries.
        const uint32_t limit = pps->weighted_pred_flag ? 15 : 31;
        if (sh->num_ref_idx_l0_active_minus1 > limit)
            return invalidValue(r, "num_ref_idx_l0_active_minus1",
                                sh->num_ref_idx_l0_active_minus1);
    }
    sh->slice_skip_flag = 0;
    sh->scan_idx_start = 0;
    sh->scan_idx_end = 15;
    if (r.svc)
    {
        layer->store_ref_base_pic_flag = 0;
        if (layer->quality_id > 0)
        {
            if (!layer->baseLayer)
                return missingBaseLayer(r);
            layer->refCtrl = layer->baseLayer->refCtrl;
            layer->store_ref_base_pic_flag = layer->baseLayer->store_ref_base_pic_flag;
            return RUX_H264_STATUS_Success;
        }
    }
    if (sh->slice_type == RUX_CODEC_SLICE_I + offset)
        layer->refCtrl.ref_pic_list_modification_flag_l0 = 0;
    else
        readModification(bs, &layer->refCtrl);
    if (pps->weighted_pred_flag && pSlice)
    {
        if (r.svc && !layer->no_inter_layer_pred_flag)
            sh->base_pred_weight_table_flag = static_cast<uint8_t>(RuxGetOneBit(bs));
        if (sh->base_pred_weight_table_flag)
        {
            if (!layer->baseLayer)
                return missingBaseLayer(r);
            std::memcpy(&sh->luma_log2_weight_denom, &layer->baseLayer->predWeightTable,
                        sizeof(RuxH264PredWeightTable));
        }
        else
        {
            const uint32_t status = readWeights(r);
            if (status != RUX_H264_STATUS_Success)
                return status;
            copyWeightsToLayer(r);
        }
    }
    if (layer->nal_ref_idc == 0)
        return RUX_H264_STATUS_Success;
    const bool idr = r.svc ? layer->idr_flag != 0 : layer->nal_unit_type == 5 || layer->idr_flag;
    readMarking(bs, &layer->refCtrl, idr);
    if (r.svc && !sps->slice_header_restriction_flag)
    {
        layer->store_ref_base_pic_flag = static_cast<uint8_t>(RuxGetOneBit(bs));
        if ((layer->use_ref_base_pic_flag || layer->store_ref_base_pic_flag) && !layer->idr_flag)
        {
            layer->refCtrl.adaptive_ref_base_pic_marking_mode_flag =
                static_cast<uint8_t>(RuxGetOneBit(bs));
            if (layer->refCtrl.adaptive_ref_base_pic_marking_mode_flag)
                readBaseMarking(bs, &layer->refCtrl);
        }
    }
    return RUX_H264_STATUS_Success;
}

// cabac_init_idc, the slice QP and the deblocking fields.
uint32_t readQpAndDeblocking(const SliceHeaderReader& r)
{
    RuxBitstream* bs = r.bs;
    RuxH264SliceHeader* sh = r.sh;
    const RuxH264Pps* pps = r.pps;
    const uint8_t offset = r.svc ? RUX_CODEC_SLICE_SVC_OFFSET : 0;
    if (pps->entropy_coding_mode_flag && sh->slice_type != RUX_CODEC_SLICE_I + offset)
        RuxGetUe8(bs, &sh->cabac_init_idc);
    RuxGetSe8(bs, &sh->slice_qp_delta);
    // A negative sum wraps to a large value and is refused with the positive ones above 51.
    r.slice->qp = static_cast<uint8_t>(26 + pps->pic_init_qp_minus26 + sh->slice_qp_delta);
    if (r.slice->qp > 51)
    {
        RUX_SLICE_HEADER_LOG(r.function,
                             "Invalid slice_qp_delta (%d) resulting in invalid QP value of %u",
                             sh->slice_qp_delta, r.slice->qp);
        return RUX_H264_STATUS_InvalidQp;
    }
    r.layer->sliceQp = r.slice->qp;
    if (!pps->deblocking_filter_control_present_flag)
        return RUX_H264_STATUS_Success;
    RuxGetUe8(bs, &sh->disable_deblocking_filter_idc);
    if (sh->disable_deblocking_filter_idc > (r.svc ? 6 : 2))
        return invalidValue(r, "disable_deblocking_filter_idc", sh->disable_deblocking_filter_idc);
    if (sh->disable_deblocking_filter_idc == 1)
        return RUX_H264_STATUS_Success;
    RuxGetSe8(bs, &sh->slice_alpha_c0_offset_div2);
    RuxGetSe8(bs, &sh->slice_beta_offset_div2);
    return checkDeblockingOffsets(r, sh->slice_alpha_c0_offset_div2, sh->slice_beta_offset_div2);
}

uint32_t readInterLayer(const SliceHeaderReader& r)
{
    RuxBitstream* bs = r.bs;
    RuxH264SQLyrData* layer = r.layer;
    RuxH264SliceHeader* sh = r.sh;
    const RuxH264Sps* sps = r.sps;
    if (layer->quality_id > 0)
    {
        layer->ref_layer_dq_id = static_cast<uint8_t>(layer->DQId - 1);
    }
    else
    {
        RuxGetUe8(bs, &layer->ref_layer_dq_id);
        if (sps->inter_layer_deblocking_filter_control_present_flag)
        {
            RuxGetUe8(bs, &layer->disable_inter_layer_deblocking_filter_idc);
            if (layer->disable_inter_layer_deblocking_filter_idc != 1)
            {
                RuxGetSe8(bs, &layer->inter_layer_slice_alpha_c0_offset_div2);
                RuxGetSe8(bs, &layer->inter_layer_slice_beta_offset_div2);
                const uint32_t status =
                    checkDeblockingOffsets(r, layer->inter_layer_slice_alpha_c0_offset_div2,
                                           layer->inter_layer_slice_beta_offset_div2);
                if (status != RUX_H264_STATUS_Success)
                    return status;
            }
        }
        layer->constrained_intra_resampling_flag = static_cast<uint8_t>(RuxGetOneBit(bs));
        sh->ref_layer_chroma_phase_x_plus1_flag = sps->seq_ref_layer_chroma_phase_x_plus1_flag;
        sh->ref_layer_chroma_phase_y_plus1 = sps->seq_ref_layer_chroma_phase_y_plus1;
        sh->scaled_ref_layer_left_offset = sps->seq_scaled_ref_layer_left_offset;
        sh->scaled_ref_layer_top_offset = sps->seq_scaled_ref_layer_top_offset;
        sh->scaled_ref_layer_right_offset = sps->seq_scaled_ref_layer_right_offset;
        sh->scaled_ref_layer_bottom_offset = sps->seq_scaled_ref_layer_bottom_offset;
        if (sps->extended_spatial_scalability == 2)
            return RUX_H264_STATUS_UnsupportedSpatialScalability;
    }
    sh->slice_skip_flag = static_cast<uint8_t>(RuxGetOneBit(bs));
    if (sh->slice_skip_flag)
    {
        RuxGetUe16(bs, &sh->num_mbs_in_slice_minus1);
    }
    else
    {
        sh->default_base_mode_flag = 0;
        sh->adaptive_motion_prediction_flag = 1;
        sh->default_motion_prediction_flag = 0;
        sh->default_residual_prediction_flag = 0;
        sh->adaptive_base_mode_flag = static_cast<uint8_t>(RuxGetOneBit(bs));
        if (!sh->adaptive_base_mode_flag)
            sh->default_base_mode_flag = static_cast<uint8_t>(RuxGetOneBit(bs));
        if (!sh->default_base_mode_flag)
        {
            sh->adaptive_motion_prediction_flag = static_cast<uint8_t>(RuxGetOneBit(bs));
            if (!sh->adaptive_motion_prediction_flag)
                sh->default_motion_prediction_flag = static_cast<uint8_t>(RuxGetOneBit(bs));
        }
        sh->adaptive_residual_prediction_flag = static_cast<uint8_t>(RuxGetOneBit(bs));
        if (!sh->adaptive_residual_prediction_flag)
            sh->default_residual_prediction_flag = static_cast<uint8_t>(RuxGetOneBit(bs));
    }
    layer->tcoeff_level_prediction_flag = sps->seq_tcoeff_level_prediction_flag;
    if (sps->adaptive_tcoeff_level_prediction_flag)
        layer->tcoeff_level_prediction_flag = static_cast<uint8_t>(RuxGetOneBit(bs));
    return RUX_H264_STATUS_Success;
}

uint32_t readSliceHeader(SliceHeaderReader& r, RuxH264Sps* spsList, RuxH264Pps* ppsList,
                         uint32_t* headerBits)
{
    RuxH264SQLyrData* layer = r.layer;
    const size_t start = r.bs->position;
    uint32_t changed = RUX_H264_STATUS_Success;
    uint32_t status = readStart(r, spsList, ppsList, &changed);
    if (status != RUX_H264_STATUS_Success)
        return status;
    status = readReferenceSyntax(r);
    if (status == RUX_H264_STATUS_Success)
        status = readQpAndDeblocking(r);
    if (status != RUX_H264_STATUS_Success)
        return status;
    if (r.svc)
    {
        layer->DQId = static_cast<uint8_t>(layer->dependency_id * 16 + layer->quality_id);
        if (!layer->no_inter_layer_pred_flag)
            status = readInterLayer(r);
        if (status != RUX_H264_STATUS_Success)
            return status;
        if (!r.sps->slice_header_restriction_flag && !r.sh->slice_skip_flag)
        {
            r.sh->scan_idx_start = static_cast<uint8_t>(RuxGetBits(r.bs, 4));
            r.sh->scan_idx_end = static_cast<uint8_t>(RuxGetBits(r.bs, 4));
        }
    }
    *headerBits = static_cast<uint32_t>(r.bs->position - start);
    if (r.bs->marks == 0 && !RuxBitstreamAtEnd(r.bs))
        return changed;
    RUX_SLICE_HEADER_LOG(r.function, "%s",
                         "Invalid bitstream: no more bits to read after the slice header");
    return RUX_H264_STATUS_InvalidBitstream;
}
}  // namespace

uint32_t RuxGetSliceHeaderAvc(RuxH264Sps* spsList, RuxH264Pps* ppsList, RuxH264SQLyrData* layer,
                              RuxH264SliceContext* slice, uint32_t* headerBits)
{
    SliceHeaderReader r = {__func__, false,  &slice->rbsp, layer, slice, &slice->sliceHeader,
                           nullptr,  nullptr};
    return readSliceHeader(r, spsList, ppsList, headerBits);
}

uint32_t RuxGetSliceHeaderSvc(RuxH264Sps* subsetSpsList, RuxH264Pps* ppsList,
                              RuxH264SQLyrData* layer, RuxH264SliceContext* slice,
                              uint32_t* headerBits)
{
    SliceHeaderReader r = {__func__, true,   &slice->rbsp, layer, slice, &slice->sliceHeader,
                           nullptr,  nullptr};
    return readSliceHeader(r, subsetSpsList, ppsList, headerBits);
}

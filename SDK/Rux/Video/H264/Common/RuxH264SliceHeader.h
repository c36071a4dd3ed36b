#pragma once
// The slice header record the slice-header readers fill and the writers write (one record for
// AVC and SVC slices), and the slice type codes as held in slice_type.

#include "RuxTypes.h"

#define RUX_CODEC_SLICE_P 0
#define RUX_CODEC_SLICE_B 1
#define RUX_CODEC_SLICE_I 2
#define RUX_CODEC_SLICE_SP 3
#define RUX_CODEC_SLICE_SI 4
#define RUX_CODEC_SLICE_SVC_OFFSET 10
#define RUX_CODEC_SLICE_EP 10
#define RUX_CODEC_SLICE_EB 11
#define RUX_CODEC_SLICE_EI 12

#define RUX_H264_MAX_REF_IDX 16

// Cleared before each slice, so what a reader does not set reads 0. The last eight fields are the
// prediction weight table, copied as one block.
struct RuxH264SliceHeader
{
    uint16_t first_mb_in_slice;
    uint16_t frame_num;
    uint8_t slice_type;
    uint8_t num_ref_idx_active_override_flag;
    uint8_t num_ref_idx_l0_active_minus1;
    uint8_t cabac_init_idc;
    int8_t slice_qp_delta;
    uint8_t disable_deblocking_filter_idc;
    int8_t slice_alpha_c0_offset_div2;
    int8_t slice_beta_offset_div2;
    uint8_t base_pred_weight_table_flag;
    uint8_t slice_skip_flag;
    uint16_t num_mbs_in_slice_minus1;
    uint8_t adaptive_base_mode_flag;
    uint8_t default_base_mode_flag;
    uint8_t adaptive_motion_prediction_flag;
    uint8_t default_motion_prediction_flag;
    uint8_t adaptive_residual_prediction_flag;
    uint8_t default_residual_prediction_flag;
    uint8_t scan_idx_start;
    uint8_t scan_idx_end;
    uint8_t ref_layer_chroma_phase_x_plus1_flag;
    uint8_t ref_layer_chroma_phase_y_plus1;
    int16_t scaled_ref_layer_left_offset;
    int16_t scaled_ref_layer_top_offset;
    int16_t scaled_ref_layer_right_offset;
    int16_t scaled_ref_layer_bottom_offset;
    uint16_t luma_log2_weight_denom;
    uint16_t chroma_log2_weight_denom;
    uint8_t luma_weight_l0_flag[RUX_H264_MAX_REF_IDX];
    int16_t luma_weight_l0[RUX_H264_MAX_REF_IDX];
    int16_t luma_offset_l0[RUX_H264_MAX_REF_IDX];
    uint8_t chroma_weight_l0_flag[RUX_H264_MAX_REF_IDX];
    int16_t chroma_weight_l0[RUX_H264_MAX_REF_IDX][2];  // Cb, Cr
    int16_t chroma_offset_l0[RUX_H264_MAX_REF_IDX][2];
};

#pragma once
// The H.264 decoder's records. RuxH264SQLyrData is the decoding record of one spatial/quality
// layer: the copy of the current NAL unit header, the layer's reference control and what the
// syntax readers fill; the decoder owns and locks it, the readers only fill fields.

#include "RuxH264HighLevel.h"

#define RUX_H264_MAX_MMCO 16

// The slice header's reference (and base) marking fields, handed to the frame list.
struct RuxH264RefCtrl
{
    uint8_t adaptive_ref_base_pic_marking_mode_flag;
    uint8_t memory_management_base_control_operation[RUX_H264_MAX_MMCO];
    uint16_t difference_of_base_pic_nums_minus1[RUX_H264_MAX_MMCO];
    uint8_t long_term_base_pic_num[RUX_H264_MAX_MMCO];
};

struct RuxH264SQLyrData
{
    // The header of the layer's current NAL unit, copied by the caller.
    uint8_t nal_ref_idc;
    uint8_t nal_unit_type;
    uint8_t idr_flag;
    uint8_t priority_id;
    uint8_t no_inter_layer_pred_flag;
    uint8_t dependency_id;
    uint8_t quality_id;
    uint8_t temporal_id;
    uint8_t use_ref_base_pic_flag;
    uint8_t discardable_flag;
    uint8_t output_flag;
    uint8_t store_ref_base_pic_flag;
    RuxH264RefCtrl refCtrl;
};

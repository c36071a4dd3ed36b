#pragma once
// The H.264 encoder's records. sqLyrData is the record of one spatial/quality layer that every
// stage of the picture path reads: the NAL header values of its current picture, its parameter
// sets and its reference control. The encoder owns it and serialises access with its lock.

#include "RuxH264HighLevel.h"
#include "RuxH264Pps.h"

#define RUX_H264_MAX_MMCO 16

struct sqLyrData
{
    // NAL header values of the layer's current picture.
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
    RuxH264Sps* sps;
    RuxH264Pps* pps;
    // Base-layer reference marking.
    uint8_t store_ref_base_pic_flag;
    uint8_t adaptive_ref_base_pic_marking_mode_flag;
    uint8_t memory_management_base_control_operation[RUX_H264_MAX_MMCO];
    uint16_t difference_of_base_pic_nums_minus1[RUX_H264_MAX_MMCO];
    uint8_t long_term_base_pic_num[RUX_H264_MAX_MMCO];
};

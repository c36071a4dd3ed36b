#pragma once
// The picture parameter set record with its reader (the decoder's list of 256 sets) and writer (the
// encoder's layers). Both go through RuxBitstream: the reader fails on input that ends early, the
// writer's caller reports 11 when it finds RUX_BITSTREAM_OVERFLOW. No state, no lock.

#include "RuxBitstream.h"

#define RUX_H264_MAX_PPS 256

struct RuxH264Pps
{
    uint8_t pic_parameter_set_id;
    uint8_t seq_parameter_set_id;
    uint8_t entropy_coding_mode_flag;
    uint8_t bottom_field_pic_order_in_frame_present_flag;
    uint8_t num_slice_groups_minus1;
    uint8_t num_ref_idx_l0_default_active_minus1;
    uint8_t num_ref_idx_l1_default_active_minus1;
    int8_t pic_init_qp_minus26;
    int8_t chroma_qp_index_offset;  // clamped to -12..12 when read
    uint8_t deblocking_filter_control_present_flag;
    uint8_t constrained_intra_pred_flag;
    uint8_t redundant_pic_cnt_present_flag;
    uint8_t transform_8x8_mode_flag;
    uint8_t pic_scaling_matrix_present_flag;
    int8_t second_chroma_qp_index_offset;  // chroma_qp_index_offset when the tail is absent
    uint8_t weighted_bipred_idc;
    uint8_t weighted_pred_flag;
    // Set by a successful read, cleared with the entry: a slice naming a set that never arrived
    // is refused rather than decoded against a zeroed record.
    uint8_t received;
};

// Reads one PPS RBSP (after the header byte) into list[pic_parameter_set_id]; *entry points at
// that entry as soon as the id is read, so the caller can clear it after a failure. The entry is
// cleared first and marked received only when the whole set was read. Answers the
// bits read, trailing bits included, or 0: seq_parameter_set_id above 31 ("Invalid SPS ID"),
// slice groups ("Unsupported number of slice groups"), a scaling matrix (no log), or input that
// ends early or is damaged. Lines go to "RuxH264Decoder" at DEBUG.
uint32_t RuxGetPpsRbsp(RuxBitstream* bs, RuxH264Pps* list, RuxH264Pps** entry);
// Start code (annexB), header (nal_ref_idc 1, type 8), the set, trailing bits; answers the bits
// written. The record must have no slice groups (asserted) and no scaling matrix.
uint32_t RuxPutPpsRbsp(RuxBitstream* bs, const RuxH264Pps* pps, bool annexB);

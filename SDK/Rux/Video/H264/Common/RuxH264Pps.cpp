/*
 * Turns a picture parameter set into a RuxH264Pps record and back, field by field in the order of
 * the syntax. RuxGetPpsRbsp picks and clears the list entry, then readPpsBody fills it. Results of
 * single reads are not checked on the way; trouble in the stream shows in bs->marks, which is
 * tested once at the end. The writer adds up the bits that the put calls report. Both sides handle
 * sets with one slice group.
 */
#include "RuxH264Pps.h"

#include <algorithm>
#include <cstring>

#include "RuxAssert.h"
#include "RuxH264Log.h"

namespace
{
uint32_t readUe32(RuxBitstream* bs)
{
    uint32_t v = 0;
    RuxGetUe32(bs, &v);
    return v;
}

int32_t readSe32(RuxBitstream* bs)
{
    int32_t v = 0;
    RuxGetSe32(bs, &v);
    return v;
}

uint8_t readFlag(RuxBitstream* bs)
{
    return static_cast<uint8_t>(RuxGetOneBit(bs));
}

// The set after pic_parameter_set_id; false when it is refused.
bool readPpsBody(RuxBitstream* bs, RuxH264Pps* pps)
{
    // Checked at full width before the cast to uint8_t: 256 would otherwise become 0 and name a
    // valid SPS.
    const uint32_t spsId = readUe32(bs);
    if (spsId > 31)
    {
        RUX_LOG(RUX_LOG_DEBUG, RuxH264DecoderLogCategory(), "%s", "Invalid SPS ID");
        return false;
    }
    pps->seq_parameter_set_id = static_cast<uint8_t>(spsId);
    pps->entropy_coding_mode_flag = readFlag(bs);
    pps->bottom_field_pic_order_in_frame_present_flag = readFlag(bs);
    // The value is the number of slice groups minus one, so 0 means one group.
    // num_slice_groups_minus1 keeps the 0 it got when the entry was cleared.
    if (readUe32(bs) != 0)
    {
        RUX_LOG(RUX_LOG_DEBUG, RuxH264DecoderLogCategory(), "%s",
                "Unsupported number of slice groups");
        return false;
    }
    RuxGetUe8(bs, &pps->num_ref_idx_l0_default_active_minus1);
    RuxGetUe8(bs, &pps->num_ref_idx_l1_default_active_minus1);
    pps->weighted_pred_flag = readFlag(bs);
    pps->weighted_bipred_idc = static_cast<uint8_t>(RuxGetBits(bs, 2));
    RuxGetSe8(bs, &pps->pic_init_qp_minus26);
    // Not kept in the record, but it has to be read so that the next field starts at the right
    // bit.
    readSe32(bs);  // pic_init_qs_minus26
    // Clamped before it is narrowed: 13 becomes 12, while 250 cast to int8_t first would turn into
    // -6 and pass as valid.
    const int8_t chromaOffset = static_cast<int8_t>(std::clamp(readSe32(bs), -12, 12));
    pps->chroma_qp_index_offset = chromaOffset;
    // The value that applies when the optional tail is absent; the tail below overwrites it.
    pps->second_chroma_qp_index_offset = chromaOffset;
    pps->deblocking_filter_control_present_flag = readFlag(bs);
    pps->constrained_intra_pred_flag = readFlag(bs);
    pps->redundant_pic_cnt_present_flag = readFlag(bs);
    pps->transform_8x8_mode_flag = 0;
    pps->pic_scaling_matrix_present_flag = 0;
    if (RuxMoreRbspData(bs))
    {
        pps->transform_8x8_mode_flag = readFlag(bs);
        pps->pic_scaling_matrix_present_flag = readFlag(bs);
        if (pps->pic_scaling_matrix_present_flag)
            return false;
        RuxGetSe8(bs, &pps->second_chroma_qp_index_offset);
    }
    RuxGetTrailingBits(bs);
    return true;
}
}  // namespace

uint32_t RuxGetPpsRbsp(RuxBitstream* bs, RuxH264Pps* list, RuxH264Pps** entry)
{
    const size_t start = bs->position;
    uint8_t id = 0;
    RuxGetUe8(bs, &id);
    // An 8-bit id cannot go past the end of a list of RUX_H264_MAX_PPS entries, so the caller must
    // pass one of that size.
    RuxH264Pps* pps = &list[id];
    *entry = pps;
    std::memset(pps, 0, sizeof(*pps));
    pps->pic_parameter_set_id = id;
    // readPpsBody can return true for input that ended early, so the marks decide as well.
    // received stays 0 in both cases.
    if (!readPpsBody(bs, pps) || bs->marks)
        return 0;
    pps->received = 1;
    return static_cast<uint32_t>(bs->position - start);
}

uint32_t RuxPutPpsRbsp(RuxBitstream* bs, const RuxH264Pps* pps, bool annexB)
{
    uint32_t bits = 0;
    if (annexB)
        bits += RuxPutBits(bs, 1, 32);
    // 1 << 5 is 0x20, and with type 8 the header byte is 0x28.
    bits += RuxPutBits(bs, (1u << 5) | 8u, 8);  // nal_ref_idc 1, nal_unit_type 8
    bits += RuxPutUe8(bs, pps->pic_parameter_set_id);
    bits += RuxPutUe8(bs, pps->seq_parameter_set_id);
    bits += RuxPutOneBit(bs, pps->entropy_coding_mode_flag, 1);
    bits += RuxPutOneBit(bs, pps->bottom_field_pic_order_in_frame_present_flag, 1);
    RUX_ASSERT(pps->num_slice_groups_minus1 == 0);
    bits += RuxPutUe8(bs, 0);
    bits += RuxPutUe8(bs, pps->num_ref_idx_l0_default_active_minus1);
    bits += RuxPutUe8(bs, pps->num_ref_idx_l1_default_active_minus1);
    bits += RuxPutOneBit(bs, pps->weighted_pred_flag, 1);
    bits += RuxPutBits(bs, pps->weighted_bipred_idc, 2);
    bits += RuxPutSe8(bs, pps->pic_init_qp_minus26);
    bits += RuxPutSe8(bs, 0);  // pic_init_qs_minus26
    bits += RuxPutSe8(bs, pps->chroma_qp_index_offset);
    bits += RuxPutOneBit(bs, pps->deblocking_filter_control_present_flag, 1);
    bits += RuxPutOneBit(bs, pps->constrained_intra_pred_flag, 1);
    bits += RuxPutOneBit(bs, pps->redundant_pic_cnt_present_flag, 1);
    if (pps->transform_8x8_mode_flag || pps->pic_scaling_matrix_present_flag ||
        pps->second_chroma_qp_index_offset)
    {
        bits += RuxPutOneBit(bs, pps->transform_8x8_mode_flag, 1);
        bits += RuxPutOneBit(bs, pps->pic_scaling_matrix_present_flag, 1);
        bits += RuxPutSe8(bs, pps->second_chroma_qp_index_offset);
    }
    bits += RuxPutTrailingBits(bs);
    return bits;
}

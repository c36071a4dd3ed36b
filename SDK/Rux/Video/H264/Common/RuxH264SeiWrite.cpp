// SEI writers: each writes exactly what the reader of its payload type accepts. Every bit goes
// through the bounded bit stream, so a payload that does not fit writes nothing past the capacity
// and the writer answers 0.
#include <cstring>

#include "RuxAssert.h"
#include "RuxH264Sei.h"

namespace
{
// Counts that the record keeps in 16 bits are written as they stand.
uint32_t ue(RuxBitstream* bs, uint32_t v)
{
    return RuxPutUe32(bs, v);
}

// The code for v has as many zero bits as v + 1 has bits below its top bit, then v + 1 itself: v =
// 5 gives 6, whose top bit is bit 2, so 2 * 2 + 1 = 5 bits. v + 1 must not wrap to 0, for which
// __builtin_clz has no defined result.
uint32_t ueBits(uint32_t v)
{
    return 2 * (31u - static_cast<uint32_t>(__builtin_clz(v + 1))) + 1;
}

// A 1 bit and zero bits up to the byte boundary, when the payload ends inside a byte.
void putPayloadAlignment(RuxBitstream* bs)
{
    if (bs->lastByteBit != 0)
        RuxPutTrailingBits(bs);
}

// payloadSize as 0xFF bytes while 255 or more remain, then the rest.
void putFfCoded(RuxBitstream* bs, uint32_t size)
{
    // A multiple of 255 still ends with a rest byte of 0, which tells the reader that the size is
    // complete: 255 gives FF 00, and 316 gives FF 3D.
    for (; size >= 255; size -= 255) RuxPutBits(bs, 0xFF, 8);
    RuxPutBits(bs, size, 8);
}

// Bits written since start, or 0 once the overflow mark is set. Because the mark is looked at
// here, the writers need not check each put; a stream already marked on entry also answers 0.
uint32_t result(const RuxBitstream* bs, size_t start)
{
    return bs->marks & RUX_BITSTREAM_OVERFLOW ? 0 : static_cast<uint32_t>(bs->position - start);
}

// The three fields describe one place and must change together: position counts bits, byteIndex
// counts bytes, and lastByteBit is 0 at a byte boundary.
void setBytePosition(RuxBitstream* bs, size_t byteIndex)
{
    bs->position = byteIndex * 8;
    bs->byteIndex = byteIndex;
    bs->lastByteBit = 0;
}

// Writes one layer in the order the reader parses it. False means that the layer cannot be
// written; the bits put so far then stay in the stream and the overflow mark need not be set.
bool putLayer(RuxBitstream* bs, const RuxH264ScalabilityLayerInfo* l)
{
    ue(bs, l->layer_id);
    RuxPutBits(bs, l->priority_id, 6);
    RuxPutBits(bs, l->discardable_flag, 1);
    RuxPutBits(bs, l->dependency_id, 3);
    RuxPutBits(bs, l->quality_id, 4);
    RuxPutBits(bs, l->temporal_id, 3);
    // The array order is the bit order in the payload. These flags go out before the groups they
    // announce, since the reader needs them to know which groups follow.
    const uint8_t flags[] = {l->sub_pic_layer_flag,
                             l->sub_region_layer_flag,
                             l->iroi_division_info_present_flag,
                             l->profile_level_info_present_flag,
                             l->bitrate_info_present_flag,
                             l->frm_rate_info_present_flag,
                             l->frm_size_info_present_flag,
                             l->layer_dependency_info_present_flag,
                             l->parameter_sets_info_present_flag,
                             l->bitstream_restriction_info_present_flag,
                             l->exact_inter_layer_pred_flag};
    for (uint8_t f : flags) RuxPutOneBit(bs, f, 1);
    if (l->sub_pic_layer_flag || l->iroi_division_info_present_flag)
        RuxPutOneBit(bs, l->exact_sample_value_match_flag, 1);
    RuxPutOneBit(bs, l->layer_conversion_flag, 1);
    RuxPutOneBit(bs, l->layer_output_flag, 1);
    if (l->profile_level_info_present_flag)
        RuxPutBits(bs, l->layer_profile_level_idc, 24);
    if (l->bitrate_info_present_flag)
    {
        RuxPutBits(bs, l->avg_bitrate, 16);
        RuxPutBits(bs, l->max_bitrate_layer, 16);
        RuxPutBits(bs, l->max_bitrate_layer_representation, 16);
        RuxPutBits(bs, l->max_bitrate_calc_window, 16);
    }
    if (l->frm_rate_info_present_flag)
    {
        RuxPutBits(bs, l->constant_frm_rate_idc, 2);
        RuxPutBits(bs, l->avg_frm_rate, 16);
    }
    // Region division needs the frame size too, so it is written even when
    // frm_size_info_present_flag is 0.
    if (l->frm_size_info_present_flag || l->iroi_division_info_present_flag)
    {
        ue(bs, l->frm_width_in_mbs_minus1);
        ue(bs, l->frm_height_in_mbs_minus1);
    }
    if (l->sub_region_layer_flag)
    {
        ue(bs, l->base_region_layer_id);
        RuxPutOneBit(bs, l->dynamic_rect_flag, 1);
        if (!l->dynamic_rect_flag)
        {
            RuxPutBits(bs, l->horizontal_offset, 16);
            RuxPutBits(bs, l->vertical_offset, 16);
            RuxPutBits(bs, l->region_width, 16);
            RuxPutBits(bs, l->region_height, 16);
        }
    }
    if (l->sub_pic_layer_flag)
        ue(bs, l->roi_id);
    if (l->iroi_division_info_present_flag)
    {
        RuxPutOneBit(bs, l->iroi_grid_flag, 1);
        if (l->iroi_grid_flag)
        {
            ue(bs, l->grid_width_in_mbs_minus1);
            ue(bs, l->grid_height_in_mbs_minus1);
        }
        else
        {
            // Without a grid just one region can be written; two or more make the whole payload
            // fail.
            if (l->num_rois_minus1 != 0)
                return false;
            ue(bs, 0);
            ue(bs, l->first_mb_in_roi);
            ue(bs, l->roi_width_in_mbs_minus1);
            ue(bs, l->roi_height_in_mbs_minus1);
        }
    }
    if (l->layer_dependency_info_present_flag)
    {
        // A true count: 0 writes no delta. The parameter set counts below work differently.
        ue(bs, l->num_directly_dependent_layers);
        for (uint32_t j = 0; j < l->num_directly_dependent_layers; ++j)
            ue(bs, l->directly_dependent_layer_id_delta_minus1[j]);
    }
    else
        ue(bs, l->layer_dependency_info_src_layer_id_delta);
    if (l->parameter_sets_info_present_flag)
    {
        // All three counts in this group hold the number of deltas less one, whatever their names
        // say: num_seq_parameter_sets = 0 still writes one delta, and 31 writes 32.
        ue(bs, l->num_seq_parameter_sets);
        for (uint32_t j = 0; j <= l->num_seq_parameter_sets; ++j)
            ue(bs, l->seq_parameter_set_id_delta[j]);
        ue(bs, l->num_subset_seq_parameter_sets);
        for (uint32_t j = 0; j <= l->num_subset_seq_parameter_sets; ++j)
            ue(bs, l->subset_seq_parameter_set_id_delta[j]);
        ue(bs, l->num_pic_parameter_sets_minus1);
        for (uint32_t j = 0; j <= l->num_pic_parameter_sets_minus1; ++j)
            ue(bs, l->pic_parameter_set_id_delta[j]);
    }
    else
        ue(bs, l->parameter_sets_info_src_layer_id_delta);
    if (l->bitstream_restriction_info_present_flag)
    {
        RuxPutOneBit(bs, l->motion_vectors_over_pic_boundaries_flag, 1);
        ue(bs, l->max_bytes_per_pic_denom);
        ue(bs, l->max_bits_per_mb_denom);
        ue(bs, l->log2_max_mv_length_horizontal);
        ue(bs, l->log2_max_mv_length_vertical);
        ue(bs, l->max_num_reorder_frames);
        ue(bs, l->max_dec_frame_buffering);
    }
    if (l->layer_conversion_flag)
    {
        ue(bs, l->conversion_type_idc);
        for (int j = 0; j < 2; ++j)
        {
            RuxPutOneBit(bs, l->rewriting_info_flag[j], 1);
            if (!l->rewriting_info_flag[j])
                continue;
            RuxPutBits(bs, l->rewriting_profile_level_idc[j], 24);
            RuxPutBits(bs, l->rewriting_avg_bitrate[j], 16);
            RuxPutBits(bs, l->rewriting_max_bitrate[j], 16);
        }
    }
    return true;
}

// Both counts are stored less one, so at least one dependency id with one priority entry is
// written.
void putPriorityInfo(RuxBitstream* bs, const RuxH264ScalabilityInfo* info)
{
    ue(bs, info->pr_num_dId_minus1);
    for (uint32_t i = 0; i <= info->pr_num_dId_minus1; ++i)
    {
        RuxPutBits(bs, info->pr_dependency_id[i], 3);
        ue(bs, info->pr_num_minus1[i]);
        for (uint32_t j = 0; j <= info->pr_num_minus1[i]; ++j)
        {
            ue(bs, info->pr_id[i][j]);
            RuxPutBits(bs, info->pr_profile_level_idc[i][j], 24);
            RuxPutBits(bs, info->pr_avg_bitrate[i][j], 16);
            RuxPutBits(bs, info->pr_max_bitrate[i][j], 16);
        }
    }
}
}  // namespace

// The payload length is not known until the layers and the URI are written, so one size byte is
// reserved, the payload is written behind it, and the payload is moved up if its size needs more
// bytes. The result counts the size bytes as well.
uint32_t RuxPutSeiScalabilityInfo(RuxBitstream* bs, const RuxH264ScalabilityInfo* info)
{
    // The reserved size byte is later filled and the payload moved by byte index, which works only
    // from a byte boundary.
    RUX_ASSERT(bs->lastByteBit == 0);
    RUX_ASSERT(info->num_layers_minus1 < info->held);
    RUX_ASSERT(info->pr_num_dId_minus1 <= 2);
    const size_t start = bs->position;
    const size_t placeholder = bs->byteIndex;
    RuxPutBits(bs, 0, 8);
    RuxPutOneBit(bs, info->temporal_id_nesting_flag, 1);
    RuxPutOneBit(bs, info->priority_layer_info_present_flag, 1);
    RuxPutOneBit(bs, info->priority_id_setting_flag, 1);
    ue(bs, info->num_layers_minus1);
    for (uint32_t i = 0; i <= info->num_layers_minus1; ++i)
        if (!putLayer(bs, info->layers[i]))
            return 0;
    if (info->priority_layer_info_present_flag)
        putPriorityInfo(bs, info);
    if (info->priority_id_setting_flag)
    {
        // The URI must end within its array, since the reader finds its end by the zero.
        const void* zero = std::memchr(info->priority_id_setting_uri, 0, RUX_H264_SEI_URI_BYTES);
        if (zero == nullptr)
            return 0;
        // The + 1 includes the terminating zero, so an empty URI still costs one byte.
        const size_t n = static_cast<const uint8_t*>(zero) - info->priority_id_setting_uri + 1;
        for (size_t i = 0; i < n; ++i) RuxPutBits(bs, info->priority_id_setting_uri[i], 8);
    }
    putPayloadAlignment(bs);
    // Checked before any size is worked out, because byteIndex is taken below as the true end of
    // the payload.
    if (bs->marks & RUX_BITSTREAM_OVERFLOW)
        return 0;
    const size_t payloadSize = bs->byteIndex - placeholder - 1;
    // Number of 0xFF bytes needed: 0 for a payload of 254 bytes, 1 for 255 to 509.
    const size_t extra = payloadSize / 255;
    if (extra > 0)
    {
        // The move writes to the buffer directly, past the bit stream's own bounds check, so the
        // room is checked here and the same mark is set by hand.
        if (bs->byteIndex + extra > bs->capacity)
        {
            bs->marks |= RUX_BITSTREAM_OVERFLOW;
            return 0;
        }
        // Source and target overlap, as the shift is shorter than the payload, hence memmove.
        std::memmove(bs->data + placeholder + 1 + extra, bs->data + placeholder + 1, payloadSize);
        std::memset(bs->data + placeholder, 0xFF, extra);
        setBytePosition(bs, bs->byteIndex + extra);
    }
    // The rest goes into the last size byte, which is the reserved byte itself when extra is 0. A
    // payload of 256 bytes gives FF 01.
    bs->data[placeholder + extra] = static_cast<uint8_t>(payloadSize - 255 * extra);
    return result(bs, start);
}

uint32_t RuxPutSeiLayersNotPresent(RuxBitstream* bs, const RuxH264LayersNotPresent* lnp)
{
    RUX_ASSERT(lnp->num_layers <= RUX_H264_SEI_MAX_LAYERS);
    const size_t start = bs->position;
    // Code lengths can be added up beforehand, so the size goes out first and nothing has to be
    // moved. For the ids 5 and 7 that is 3 + 5 + 7 = 15 bits, rounded up to 2 bytes; the alignment
    // fills the last bit.
    uint32_t bits = ueBits(lnp->num_layers);
    for (uint32_t i = 0; i < lnp->num_layers; ++i) bits += ueBits(lnp->layer_id[i]);
    putFfCoded(bs, (bits + 7) / 8);
    ue(bs, lnp->num_layers);
    for (uint32_t i = 0; i < lnp->num_layers; ++i) ue(bs, lnp->layer_id[i]);
    putPayloadAlignment(bs);
    return result(bs, start);
}

// Unlike the other writers here, this one puts no payload size in front, so the result covers just
// the nesting fields and their alignment.
uint32_t RuxPutSeiScalableNesting(const RuxH264ScalableNesting* nesting, RuxBitstream* bs)
{
    const size_t start = bs->position;
    RuxPutOneBit(bs, nesting->all_layer_representations_in_au_flag, 1);
    if (!nesting->all_layer_representations_in_au_flag)
    {
        RUX_ASSERT(nesting->num_layer_representations_minus1 < RUX_H264_SEI_MAX_LAYERS);
        ue(bs, nesting->num_layer_representations_minus1);
        for (uint32_t i = 0; i <= nesting->num_layer_representations_minus1; ++i)
        {
            RuxPutBits(bs, nesting->sei_dependency_id[i], 3);
            RuxPutBits(bs, nesting->sei_quality_id[i], 4);
        }
        RuxPutBits(bs, nesting->sei_temporal_id, 3);
    }
    putPayloadAlignment(bs);
    return result(bs, start);
}

uint32_t RuxPutSeiTl0DepRepIndex(RuxBitstream* bs, const RuxH264Tl0DepRepIndex* tl0)
{
    const size_t start = bs->position;
    // The payload size, fixed at one byte.
    RuxPutBits(bs, 1, 8);
    RuxPutBits(bs, tl0->tl0_dep_rep_idx, 8);
    return result(bs, start);
}

uint32_t RuxPutSeiUserDataUnregistered(const RuxH264SeiUserDataUnregistered* data, RuxBitstream* bs)
{
    const size_t start = bs->position;
    // The size covers the UUID and the value: 9 value bytes give 25, or 0x19. Everything is whole
    // bytes, so no alignment follows.
    putFfCoded(bs, RUX_H264_SEI_UUID_BYTES + data->length);
    for (uint8_t b : data->uuid_iso_iec_11578) RuxPutBits(bs, b, 8);
    for (uint32_t i = 0; i < data->length; ++i) RuxPutBits(bs, data->value[i], 8);
    return result(bs, start);
}

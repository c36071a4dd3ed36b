// SEI readers. Input comes from peers: every count is checked against its list before it is
// stored or used, and a read that runs past the data (a bit stream mark) fails the payload, so a
// message is accepted only when it was read from bytes that are there.
#include <algorithm>
#include <cstring>

#include "RuxH264Sei.h"

namespace
{
// Reports no failure itself. Callers go on with whatever value comes back and find a read past the
// data later in bs->marks.
uint32_t ue(RuxBitstream* bs)
{
    uint32_t v = 0;
    RuxGetUe32(bs, &v);
    return v;
}

// Keeps the low 16 bits, so a coded 65537 becomes 1. Values that bound a loop are therefore read
// with ue() and compared at full width before they are narrowed.
uint16_t ue16(RuxBitstream* bs)
{
    return static_cast<uint16_t>(ue(bs));
}

uint8_t bits8(RuxBitstream* bs, uint32_t n)
{
    return static_cast<uint8_t>(RuxGetBits(bs, n));
}

uint16_t bits16(RuxBitstream* bs, uint32_t n)
{
    return static_cast<uint16_t>(RuxGetBits(bs, n));
}

// position counts bits and length counts bytes. A position at or past the end gives 0 instead of
// wrapping to a huge unsigned number.
size_t bitsLeft(const RuxBitstream* bs)
{
    const size_t end = bs->length * 8;
    return bs->position < end ? end - bs->position : 0;
}

// The common last step of the readers: any mark set along the way turns the result into 0, their
// failure value. This is why the helpers may stop early on a mark and still return true.
uint32_t consumed(const RuxBitstream* bs, size_t start)
{
    return bs->marks ? 0 : static_cast<uint32_t>(bs->position - start);
}

// 255 per 0xFF byte plus the first other byte; false when the bytes end first.
bool readFfCoded(RuxBitstream* bs, uint32_t* value)
{
    // 64 bits wide so that a sum above UINT32_MAX is seen and refused rather than wrapped. The
    // bytes FF FF 0A give 255 + 255 + 10 = 520.
    uint64_t sum = 0;
    uint32_t byte = 0;
    while ((byte = RuxGetBits(bs, 8)) == 0xFF && bs->marks == 0 && sum <= UINT32_MAX) sum += 255;
    sum += byte;
    *value = static_cast<uint32_t>(sum);
    // The value has been stored by now even when the result is false, so callers that ignore the
    // result still get a number.
    return bs->marks == 0 && sum <= UINT32_MAX;
}

// The dependencies are either listed in the message or taken over from another layer of the same
// info. Needs l->layer_id to be read already, since both forms count back from it.
bool readLayerDependency(RuxH264ScalabilityInfo* info, RuxH264ScalabilityLayerInfo* l,
                         RuxBitstream* bs)
{
    if (l->layer_dependency_info_present_flag)
    {
        const uint32_t n = ue(bs);
        if (n > 24)
            return false;
        l->num_directly_dependent_layers = static_cast<uint16_t>(n);
        for (uint32_t j = 0; j < n && bs->marks == 0; ++j)
        {
            // The coded delta is one less than the distance: for layer 3, a delta of 0 names layer
            // 3 - 0 - 1 = 2.
            l->directly_dependent_layer_id_delta_minus1[j] = ue16(bs);
            l->directlyDependentLayerIds[j] = static_cast<uint16_t>(
                l->layer_id - l->directly_dependent_layer_id_delta_minus1[j] - 1);
        }
        return true;
    }
    const uint32_t d = ue(bs);
    // The first test keeps the subtraction from wrapping, the second keeps the index within 0 to
    // 23, and the third makes sure a record is held there. For layer 3 and d = 1 the source is
    // layers[2].
    if (d > l->layer_id || l->layer_id - d > 23u || l->layer_id - d >= info->held)
        return false;
    l->layer_dependency_info_src_layer_id_delta = static_cast<uint16_t>(d);
    const RuxH264ScalabilityLayerInfo* src = info->layers[l->layer_id - d];
    const uint16_t n = std::min<uint16_t>(src->num_directly_dependent_layers, 24);
    l->num_directly_dependent_layers = n;
    // memmove because d = 0 makes the source this same record, and then the two ranges overlap.
    std::memmove(l->directlyDependentLayerIds, src->directlyDependentLayerIds,
                 n * sizeof(uint16_t));
    return true;
}

// count + 1 deltas after a count of at most `limit`; false above it.
bool readDeltas(RuxBitstream* bs, uint16_t* count, uint16_t* deltas, uint32_t limit)
{
    // The coded count is one less than the number of deltas, so the array needs limit + 1 places:
    // with a limit of 31, up to 32 deltas are stored.
    const uint32_t n = ue(bs);
    if (n > limit)
        return false;
    *count = static_cast<uint16_t>(n);
    for (uint32_t j = 0; j <= n && bs->marks == 0; ++j) deltas[j] = ue16(bs);
    return true;
}

// Reads one layer in bit stream order. The present flags near the front decide which optional
// blocks follow, so no read can be moved or dropped without shifting all later fields. Fields of a
// block that is absent keep their earlier value, which is zero in a new record.
bool readLayer(RuxH264ScalabilityInfo* info, RuxH264ScalabilityLayerInfo* l, RuxBitstream* bs)
{
    l->layer_id = ue16(bs);
    l->priority_id = bits8(bs, 6);
    l->discardable_flag = bits8(bs, 1);
    l->dependency_id = bits8(bs, 3);
    l->quality_id = bits8(bs, 4);
    l->temporal_id = bits8(bs, 3);
    l->sub_pic_layer_flag = bits8(bs, 1);
    l->sub_region_layer_flag = bits8(bs, 1);
    l->iroi_division_info_present_flag = bits8(bs, 1);
    l->profile_level_info_present_flag = bits8(bs, 1);
    l->bitrate_info_present_flag = bits8(bs, 1);
    l->frm_rate_info_present_flag = bits8(bs, 1);
    l->frm_size_info_present_flag = bits8(bs, 1);
    l->layer_dependency_info_present_flag = bits8(bs, 1);
    l->parameter_sets_info_present_flag = bits8(bs, 1);
    l->bitstream_restriction_info_present_flag = bits8(bs, 1);
    l->exact_inter_layer_pred_flag = bits8(bs, 1);
    if (l->sub_pic_layer_flag || l->iroi_division_info_present_flag)
        l->exact_sample_value_match_flag = bits8(bs, 1);
    l->layer_conversion_flag = bits8(bs, 1);
    l->layer_output_flag = bits8(bs, 1);
    if (l->profile_level_info_present_flag)
        l->layer_profile_level_idc = static_cast<uint8_t>(RuxGetBits(bs, 24));
    if (l->bitrate_info_present_flag)
    {
        l->avg_bitrate = bits16(bs, 16);
        l->max_bitrate_layer = bits16(bs, 16);
        l->max_bitrate_layer_representation = bits16(bs, 16);
        l->max_bitrate_calc_window = bits16(bs, 16);
    }
    if (l->frm_rate_info_present_flag)
    {
        l->constant_frm_rate_idc = bits8(bs, 2);
        l->avg_frm_rate = bits16(bs, 16);
    }
    // Either flag brings the frame size, so it is read once even when both are set.
    if (l->frm_size_info_present_flag || l->iroi_division_info_present_flag)
    {
        l->frm_width_in_mbs_minus1 = ue16(bs);
        l->frm_height_in_mbs_minus1 = ue16(bs);
    }
    if (l->sub_region_layer_flag)
    {
        l->base_region_layer_id = ue16(bs);
        l->dynamic_rect_flag = bits8(bs, 1);
        if (!l->dynamic_rect_flag)
        {
            l->horizontal_offset = bits16(bs, 16);
            l->vertical_offset = bits16(bs, 16);
            l->region_width = bits16(bs, 16);
            l->region_height = bits16(bs, 16);
        }
    }
    if (l->sub_pic_layer_flag)
        l->roi_id = ue16(bs);
    if (l->iroi_division_info_present_flag)
    {
        l->iroi_grid_flag = bits8(bs, 1);
        if (l->iroi_grid_flag)
        {
            l->grid_width_in_mbs_minus1 = ue16(bs);
            l->grid_height_in_mbs_minus1 = ue16(bs);
        }
        else
        {
            // The record has room for a single region, so a coded count other than 0, meaning more
            // than one, fails the payload.
            if (ue(bs) != 0)
                return false;
            l->num_rois_minus1 = 0;
            l->first_mb_in_roi = ue16(bs);
            l->roi_width_in_mbs_minus1 = ue16(bs);
            l->roi_height_in_mbs_minus1 = ue16(bs);
        }
    }
    // Its result must be checked before reading on: after a refused count the deltas are still
    // unread, and the following fields would be taken from the wrong bits.
    if (!readLayerDependency(info, l, bs))
        return false;
    if (l->parameter_sets_info_present_flag)
    {
        // The limits follow the H.264 id ranges: 0 to 31 for sequence parameter sets and 0 to 255
        // for picture parameter sets.
        if (!readDeltas(bs, &l->num_seq_parameter_sets, l->seq_parameter_set_id_delta, 31) ||
            !readDeltas(bs, &l->num_subset_seq_parameter_sets, l->subset_seq_parameter_set_id_delta,
                        31) ||
            !readDeltas(bs, &l->num_pic_parameter_sets_minus1, l->pic_parameter_set_id_delta, 255))
            return false;
    }
    else
        l->parameter_sets_info_src_layer_id_delta = ue16(bs);
    if (l->bitstream_restriction_info_present_flag)
    {
        l->motion_vectors_over_pic_boundaries_flag = bits8(bs, 1);
        l->max_bytes_per_pic_denom = ue16(bs);
        l->max_bits_per_mb_denom = ue16(bs);
        l->log2_max_mv_length_horizontal = ue16(bs);
        l->log2_max_mv_length_vertical = ue16(bs);
        l->max_num_reorder_frames = ue16(bs);
        l->max_dec_frame_buffering = ue16(bs);
    }
    if (l->layer_conversion_flag)
    {
        l->conversion_type_idc = ue16(bs);
        for (int j = 0; j < 2; ++j)
        {
            l->rewriting_info_flag[j] = bits8(bs, 1);
            // The profile and bit rates follow only a set flag; the next flag comes directly after
            // a clear one.
            if (!l->rewriting_info_flag[j])
                continue;
            l->rewriting_profile_level_idc[j] = static_cast<uint16_t>(RuxGetBits(bs, 24));
            l->rewriting_avg_bitrate[j] = bits16(bs, 16);
            l->rewriting_max_bitrate[j] = bits16(bs, 16);
        }
    }
    return true;
}

// Both counts are coded as one less than the real number, so at most 3 dependency entries with 2
// priority ids each are accepted. These limits bound the indexes into the pr_ arrays.
bool readPriorityInfo(RuxH264ScalabilityInfo* info, RuxBitstream* bs)
{
    const uint32_t entries = ue(bs);
    if (entries > 2)
        return false;
    info->pr_num_dId_minus1 = static_cast<uint16_t>(entries);
    for (uint32_t i = 0; i <= entries && bs->marks == 0; ++i)
    {
        info->pr_dependency_id[i] = bits8(bs, 3);
        const uint32_t ids = ue(bs);
        if (ids > 1)
            return false;
        info->pr_num_minus1[i] = static_cast<uint16_t>(ids);
        for (uint32_t j = 0; j <= ids && bs->marks == 0; ++j)
        {
            info->pr_id[i][j] = ue16(bs);
            info->pr_profile_level_idc[i][j] = RuxGetBits(bs, 24);
            info->pr_avg_bitrate[i][j] = bits16(bs, 16);
            info->pr_max_bitrate[i][j] = bits16(bs, 16);
        }
    }
    return true;
}

// Stores the bytes up to and including the terminating zero, so at most 99 characters fit. A 100th
// byte that is not zero fails the payload.
bool readUri(RuxH264ScalabilityInfo* info, RuxBitstream* bs)
{
    uint8_t* uri = info->priority_id_setting_uri;
    for (uint32_t i = 0; i < RUX_H264_SEI_URI_BYTES; ++i)
    {
        uri[i] = bits8(bs, 8);
        if (uri[i] == 0)
            return true;
        // The terminating zero needs a place of its own within the 100 bytes.
        if (i + 1 == RUX_H264_SEI_URI_BYTES)
            return false;
        // The data ended inside the text. The string is closed so that the record holds a
        // terminated one, and the mark still makes the caller return 0. The test above guarantees
        // that i + 1 is within the array.
        if (bs->marks)
        {
            uri[i + 1] = 0;
            return true;
        }
    }
    return false;
}
}  // namespace

// Returns the number of bits read, or 0 on failure. The bytes FF 0A give the type 265 and the
// result 16.
uint32_t RuxGetSeiPayloadType(RuxBitstream* bs, uint32_t* payloadType)
{
    if (payloadType == nullptr)
        return 0;
    const size_t start = bs->position;
    return readFfCoded(bs, payloadType) ? static_cast<uint32_t>(bs->position - start) : 0;
}

uint32_t RuxGetSeiPayloadSize(RuxBitstream* bs, uint32_t* payloadSize)
{
    // Type and size share the same coding.
    return RuxGetSeiPayloadType(bs, payloadSize);
}

// Returns the bits used, including the alignment, or 0 on failure. The same info can be filled
// again: layer records already held are reused, and held tells how many there are. A failure later
// in the message leaves the fields read so far in place.
uint32_t RuxGetSeiScalabilityInfo(RuxH264ScalabilityInfo* info, RuxBitstream* bs)
{
    const size_t start = bs->position;
    info->temporal_id_nesting_flag = bits8(bs, 1);
    info->priority_layer_info_present_flag = bits8(bs, 1);
    info->priority_id_setting_flag = bits8(bs, 1);
    const uint32_t n = ue(bs);
    // Checked before anything is allocated, so a message cut off here costs no memory. The count
    // is one less than the number of layers, so 23 allows 24 records.
    if (n > 23 || bs->marks || info->allocator == nullptr)
        return 0;
    // Records are added only for layers beyond those held; a failure gives back only these.
    const uint16_t before = info->held;
    // With 2 records held and n = 4, this adds layers 2, 3 and 4 and leaves held at 5. When enough
    // are held already, the loop does not run.
    for (uint32_t i = before; i <= n; ++i)
    {
        info->layers[i] = static_cast<RuxH264ScalabilityLayerInfo*>(
            RuxAllocatorAllocate(info->allocator, sizeof(RuxH264ScalabilityLayerInfo)));
        if (info->layers[i] == nullptr)
        {
            for (uint32_t k = before; k < i; ++k)
            {
                RuxAllocatorDeallocate(info->allocator, info->layers[k],
                                       sizeof(RuxH264ScalabilityLayerInfo));
                info->layers[k] = nullptr;
            }
            return 0;
        }
        // Optional blocks that are absent leave their fields alone, and a layer may take over the
        // dependency list of one not yet read, so a new record must start at zero.
        std::memset(info->layers[i], 0, sizeof(RuxH264ScalabilityLayerInfo));
        info->held = static_cast<uint16_t>(i + 1);
    }
    info->num_layers_minus1 = static_cast<uint16_t>(n);
    for (uint32_t i = 0; i <= n && bs->marks == 0; ++i)
        if (!readLayer(info, info->layers[i], bs))
            return 0;
    // The optional parts follow all layers, priority entries first and then the URI, each only
    // when its flag was set at the start.
    if (info->priority_layer_info_present_flag && !readPriorityInfo(info, bs))
        return 0;
    if (info->priority_id_setting_flag && !readUri(info, bs))
        return 0;
    // Moves to the byte boundary so that the result can equal the payload size, which is counted
    // in whole bytes.
    RuxGetAlignBits(bs, 8);
    return consumed(bs, start);
}

uint32_t RuxGetSeiLayersNotPresent(RuxH264LayersNotPresent* lnp, RuxBitstream* bs)
{
    const size_t start = bs->position;
    // Unlike the other layer counts this is the real number, so 0 is valid and stores no ids.
    const uint32_t n = ue(bs);
    if (n > 23)
        return 0;
    lnp->num_layers = static_cast<uint16_t>(n);
    // Does not stop on a mark, but runs at most 23 times, and consumed() then reports the failure.
    for (uint32_t i = 0; i < n; ++i) lnp->layer_id[i] = ue16(bs);
    RuxGetAlignBits(bs, 8);
    return consumed(bs, start);
}

uint32_t RuxGetSeiScalableNesting(RuxH264ScalableNesting* nesting, RuxBitstream* bs)
{
    const size_t start = bs->position;
    nesting->all_layer_representations_in_au_flag = bits8(bs, 1);
    // A set flag means the message covers all layers and no list follows, so one bit plus
    // alignment makes 8 bits. With the flag clear and one entry it is 1 + 1 + 7 + 3 = 12 bits,
    // aligned to 16.
    if (!nesting->all_layer_representations_in_au_flag)
    {
        const uint32_t n = ue(bs);
        if (n > 23)
            return 0;
        nesting->num_layer_representations_minus1 = static_cast<uint16_t>(n);
        for (uint32_t i = 0; i <= n; ++i)
        {
            nesting->sei_dependency_id[i] = bits8(bs, 3);
            nesting->sei_quality_id[i] = bits8(bs, 4);
        }
        nesting->sei_temporal_id = bits8(bs, 3);
    }
    RuxGetAlignBits(bs, 8);
    return consumed(bs, start);
}

uint32_t RuxGetSeiTl0DepRepIndex(RuxH264Tl0DepRepIndex* tl0, RuxBitstream* bs)
{
    tl0->tl0_dep_rep_idx = bits8(bs, 8);
    // A fixed result that does not look at marks. RuxH264SeiParsePayload compares the size with
    // the remaining data before it calls this, and then accepts only a size of 1.
    return 8;
}

// payloadSize covers the identifier and the text: 25 means 16 identifier bytes, 9 bytes of text
// and a result of 200 bits. A refused size leaves the record as it was.
uint32_t RuxGetSeiUserDataUnregistered(RuxH264SeiUserDataUnregistered* data, RuxBitstream* bs,
                                       uint32_t payloadSize)
{
    // A size beyond the data would have the buffer allocated and filled from past the message.
    if (payloadSize < RUX_H264_SEI_UUID_BYTES || 8 * uint64_t{payloadSize} > bitsLeft(bs) ||
        bs->marks)
        return 0;
    const uint32_t n = payloadSize - RUX_H264_SEI_UUID_BYTES;
    // capacity is the size of the allocated block and length the part in use. A shorter message
    // reuses the block, so capacity must stay the allocated size, which is also what the
    // deallocation is given.
    if (n > data->capacity)
    {
        if (data->capacity != 0)
            RuxAllocatorDeallocate(data->allocator, data->value, data->capacity);
        // Cleared before the new allocation, so that if it fails the record is empty and does not
        // point at the freed block.
        data->value = nullptr;
        data->capacity = 0;
        data->length = 0;
        data->value = data->allocator
                          ? static_cast<uint8_t*>(RuxAllocatorAllocate(data->allocator, n))
                          : nullptr;
        if (data->value == nullptr)
            return 0;
        data->capacity = n;
    }
    for (uint8_t& b : data->uuid_iso_iec_11578) b = bits8(bs, 8);
    for (uint32_t i = 0; i < n; ++i) data->value[i] = bits8(bs, 8);
    data->length = n;
    return 8 * payloadSize;
}

// ---- Whole SEI RBSPs ----

namespace
{
// rbsp_trailing_bits at a byte-aligned position: 0x80 as the last byte.
bool atTrailingBits(const RuxBitstream* bs)
{
    // The position matters as much as the value: a 0x80 byte before the last one is ordinary data,
    // such as the payload type 128.
    return bs->lastByteBit == 0 && bs->byteIndex + 1 == bs->length &&
           bs->data[bs->byteIndex] == 0x80;
}

// A message list may also stop at the end of the data without a trailing byte.
bool atEnd(const RuxBitstream* bs)
{
    return bs->byteIndex >= bs->length || atTrailingBits(bs);
}
}  // namespace

// Lists the message types in order by stepping over each payload. The bytes 05 02 AA BB 01 00 80
// give the types 5 and 1, and the final 0x80 ends the loop. Sizes are not compared with the data
// here; RuxH264SeiParsePayload does that for the message it reads.
uint32_t RuxH264SeiGetPayloadTypes(const RuxDataBuffer* rbsp, uint32_t* count,
                                   uint32_t types[RUX_H264_SEI_MAX_MESSAGES])
{
    const size_t length = RuxDataBufferGetLength(rbsp);
    if (length > RUX_H264_SEI_MAX_RBSP_BYTES)
        return RUX_H264_STATUS_BitstreamTooLarge;
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, const_cast<uint8_t*>(RuxDataBufferGetDataConst(rbsp)), length);
    *count = 0;
    do
    {
        uint32_t type = 0;
        uint32_t size = 0;
        readFfCoded(&bs, &type);
        // Tested before the store, so types is never written past its end; on this status it is
        // full and count is at the maximum.
        if (*count == RUX_H264_SEI_MAX_MESSAGES)
            return RUX_H264_STATUS_SeiNumTooLarge;
        types[(*count)++] = type;
        readFfCoded(&bs, &size);
        RuxSkipBytes(&bs, size);
    } while (!atEnd(&bs));
    return RUX_H264_STATUS_Success;
}

// Finds message i by walking from the start, then lets the reader for expectedType fill record. As
// record is a void pointer, it must point to the struct that belongs to expectedType. An index
// past the last message gives Success and leaves record untouched.
uint32_t RuxH264SeiParsePayload(const RuxDataBuffer* rbsp, uint32_t i, uint32_t expectedType,
                                void* record)
{
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, const_cast<uint8_t*>(RuxDataBufferGetDataConst(rbsp)),
                          RuxDataBufferGetLength(rbsp));
    uint32_t type = 0;
    uint32_t size = 0;
    for (uint32_t k = 0;; ++k)
    {
        readFfCoded(&bs, &type);
        readFfCoded(&bs, &size);
        // Tested after both type and size are read, so the stream stands at the first payload byte
        // when the loop ends.
        if (k == i)
            break;
        RuxSkipBytes(&bs, size);
        if (atEnd(&bs))
            return RUX_H264_STATUS_Success;
    }
    // The product is taken in 64 bits: a size of 0x20000000 times 8 would wrap to 0 in 32 bits and
    // pass the test.
    if (type != expectedType || 8 * uint64_t{size} > bitsLeft(&bs))
        return RUX_H264_STATUS_InvalidSeiBitstream;
    uint32_t bits = 0;
    switch (expectedType)
    {
        case RUX_H264_SEI_SCALABILITY_INFO:
            bits = RuxGetSeiScalabilityInfo(static_cast<RuxH264ScalabilityInfo*>(record), &bs);
            break;
        case RUX_H264_SEI_LAYERS_NOT_PRESENT:
            bits = RuxGetSeiLayersNotPresent(static_cast<RuxH264LayersNotPresent*>(record), &bs);
            break;
        case RUX_H264_SEI_SCALABLE_NESTING:
            bits = RuxGetSeiScalableNesting(static_cast<RuxH264ScalableNesting*>(record), &bs);
            break;
        case RUX_H264_SEI_TL0_DEP_REP_INDEX:
            bits = RuxGetSeiTl0DepRepIndex(static_cast<RuxH264Tl0DepRepIndex*>(record), &bs);
            break;
        default:
            // Types without a case above count as Success, with nothing read and record unchanged.
            return RUX_H264_STATUS_Success;
    }
    // The reader must have used exactly the declared size. A nesting message that takes 16 bits
    // but declares one byte is refused, as is one with bytes left over.
    return bits == 8 * uint64_t{size} ? RUX_H264_STATUS_Success
                                      : RUX_H264_STATUS_InvalidSeiBitstream;
}

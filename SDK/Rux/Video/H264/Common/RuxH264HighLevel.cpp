/*
 * Finds NAL units in a byte stream, strips their emulation prevention bytes and turns sequence
 * parameter sets into records, and does the reverse for writing. Reading runs from the NAL header
 * through the payload copy to the RBSP, then through the fixed SPS fields, the VUI and, for a
 * subset SPS, the SVC extension. The field readers return plain values; a failed read shows in the
 * bit stream's marks, which must be checked before a result is trusted. The SVC VUI entry array is
 * the one allocation, owned by the record together with its allocator. Readers and writers follow
 * the same element order and must change together.
 */
#include "RuxH264HighLevel.h"

#include <cstring>

#include "RuxAssert.h"
#include "RuxH264Log.h"

namespace
{
bool hasByteAt(const RuxBitstream* bs, size_t at)
{
    return at < bs->length;
}

// Big-endian, so a start code 00 00 01 reads as 1 and an emulation sequence 00 00 03 as 3. The
// caller must make sure that p[2] is inside the buffer.
uint32_t threeBytes(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}

// Moves the reader to the start of a byte. The three fields describe one place and must agree, or
// later bit reads and byte scans would part ways.
void setBytePosition(RuxBitstream* bs, size_t byteIndex)
{
    bs->position = byteIndex * 8;
    bs->byteIndex = byteIndex;
    bs->lastByteBit = 0;
}

// This and the helpers below drop the result of the read call and return the value. Callers learn
// of a truncated or over-long code from bs->marks, so a returned 0 alone proves nothing.
uint32_t readUe32(RuxBitstream* bs)
{
    uint32_t v = 0;
    RuxGetUe32(bs, &v);
    return v;
}

uint8_t readFlag(RuxBitstream* bs)
{
    return static_cast<uint8_t>(RuxGetOneBit(bs));
}

uint8_t readUe8(RuxBitstream* bs)
{
    uint8_t v = 0;
    RuxGetUe8(bs, &v);
    return v;
}

uint16_t readUe16(RuxBitstream* bs)
{
    uint16_t v = 0;
    RuxGetUe16(bs, &v);
    return v;
}

int32_t readSe32(RuxBitstream* bs)
{
    int32_t v = 0;
    RuxGetSe32(bs, &v);
    return v;
}

int16_t readSe16(RuxBitstream* bs)
{
    int16_t v = 0;
    RuxGetSe16(bs, &v);
    return v;
}
}  // namespace

// ---- NAL units ----

uint32_t RuxGetNalUnitHeader(RuxBitstream* bs, uint8_t* nal_ref_idc, uint8_t* nal_unit_type,
                             bool annexB)
{
    // A NAL unit starts on a byte boundary; a reader in the middle of a byte is refused rather
    // than rounded.
    if (bs->lastByteBit != 0)
        return RUX_H264_STATUS_InvalidNalByte;
    if (annexB)
    {
        const size_t n = bs->length;
        // Extra zero bytes before the start code are stepped over one at a time: for 00 00 00 01
        // the window is 0 at p and 1 at p + 1, so the header is the byte at p + 4.
        size_t p = bs->byteIndex;
        while (p + 2 < n && threeBytes(bs->data + p) == 0) ++p;
        // At least one byte must follow the three of the start code. This test also keeps the next
        // threeBytes inside the buffer when the stream is short.
        if (p + 3 >= n)
            return RUX_H264_STATUS_IncompleteNalUnit;
        if (threeBytes(bs->data + p) != 1)
            return RUX_H264_STATUS_InvalidNalByte;
        setBytePosition(bs, p + 3);
    }
    // Without Annex B framing the reader must already stand on the header byte; this is then the
    // one check that it exists.
    if (!hasByteAt(bs, bs->byteIndex))
        return RUX_H264_STATUS_IncompleteNalUnit;
    // The top bit of the header is forbidden_zero_bit; a set bit means that this is no valid
    // header.
    if (RuxGetOneBit(bs) != 0)
        return RUX_H264_STATUS_InvalidNalByte;
    *nal_ref_idc = static_cast<uint8_t>(RuxGetBits(bs, 2));
    *nal_unit_type = static_cast<uint8_t>(RuxGetBits(bs, 5));
    return RUX_H264_STATUS_Success;
}

uint32_t RuxGetNalUnitHeaderSvcExtension(RuxBitstream* bs, RuxH264NalUnitHeader* header)
{
    if (bs->length <= 2)
        return RUX_H264_STATUS_InvalidBitstream;
    // The skipped first bit and the two reserved bits at the end complete the 24 bits: 1 + 1 + 6 +
    // 1 + 3 + 4 + 3 + 1 + 1 + 1 + 2. RuxPutNalUnitHeaderSvcExtension writes the same layout.
    RuxSkipBits(bs, 1);
    header->idr_flag = static_cast<uint8_t>(RuxGetBits(bs, 1));
    header->priority_id = static_cast<uint8_t>(RuxGetBits(bs, 6));
    header->no_inter_layer_pred_flag = static_cast<uint8_t>(RuxGetBits(bs, 1));
    header->dependency_id = static_cast<uint8_t>(RuxGetBits(bs, 3));
    header->quality_id = static_cast<uint8_t>(RuxGetBits(bs, 4));
    header->temporal_id = static_cast<uint8_t>(RuxGetBits(bs, 3));
    header->use_ref_base_pic_flag = static_cast<uint8_t>(RuxGetBits(bs, 1));
    header->discardable_flag = static_cast<uint8_t>(RuxGetBits(bs, 1));
    header->output_flag = static_cast<uint8_t>(RuxGetBits(bs, 1));
    RuxSkipBits(bs, 2);
    // The length test above looks at the whole buffer, so an extension cut short further in is
    // caught here.
    return bs->marks ? RUX_H264_STATUS_InvalidBitstream : RUX_H264_STATUS_Success;
}

// Copies the payload from the current byte up to the next start code or the end of the buffer,
// dropping emulation prevention bytes. The input is left at that start code, so the next call to
// RuxGetNalUnitRbsp goes on from there. The output must have room also for zero bytes that are
// trimmed at the end.
uint32_t RuxNalPayloadToRbsp(RuxBitstream* in, RuxBitstream* out, bool* moreUnits)
{
    RuxBitstreamReset(out);
    *moreUnits = false;
    const uint8_t* d = in->data;
    const size_t n = in->length;
    size_t p = in->byteIndex;
    size_t w = 0;
    uint32_t status = RUX_H264_STATUS_Success;
    bool atStartCode = false;
    // Three bytes must remain for the window. The last one or two bytes of a unit that runs to the
    // end of the buffer are copied after the loop.
    while (p + 2 < n)
    {
        const uint32_t v = threeBytes(d + p);
        if (v == 1)
        {
            *moreUnits = p + 4 < n;
            // The flag set above asks for p + 4 < n, that is a header byte and at least one more
            // after the start code; a start code with less behind it does not count as a further
            // unit.
            atStartCode = true;
            break;
        }
        // 00 00 02 may not occur inside a NAL unit, so the payload is taken as damaged.
        if (v == 2)
        {
            status = RUX_H264_STATUS_InvalidNalByte;
            break;
        }
        // For 00 00 03 the two zeros are kept and the 3 is dropped, so 00 00 03 01 becomes 00 00
        // 01. Otherwise one byte is copied and the window moves on by one; 00 00 00 passes this
        // way.
        const size_t take = v == 3 ? 2 : 1;
        if (w + take > out->capacity)
        {
            status = RUX_H264_STATUS_BufferTooSmall;
            break;
        }
        out->data[w++] = d[p];
        if (v == 3)
            out->data[w++] = 0;
        // Stepping over the whole sequence means that the byte after the 3 starts a new window and
        // is not joined to the zeros before it.
        p += v == 3 ? 3 : 1;
    }
    // No start code ended the unit, so what is left, at most two bytes, belongs to it and cannot
    // hold an emulation sequence.
    if (status == RUX_H264_STATUS_Success && !atStartCode)
    {
        if (w + (n - p) > out->capacity)
            status = RUX_H264_STATUS_BufferTooSmall;
        else
            while (p < n) out->data[w++] = d[p++];
    }
    // Done on failure as well, so the input shows where the copying stopped.
    setBytePosition(in, p);
    // The zero byte of a following four-byte start code and trailing_zero_8bits are no payload.
    while (w > 0 && out->data[w - 1] == 0) --w;
    out->length = w;
    if (status != RUX_H264_STATUS_Success)
        return status;
    // A payload of nothing but zeros is empty after the trimming and counts as incomplete, not as
    // an empty success.
    return w == 0 ? RUX_H264_STATUS_IncompleteNalUnit : RUX_H264_STATUS_Success;
}

uint32_t RuxGetNalUnitRbsp(RuxBitstream* in, RuxBitstream* out, uint8_t* nal_ref_idc,
                           uint8_t* nal_unit_type, bool* moreUnits, bool annexB)
{
    const uint32_t status = RuxGetNalUnitHeader(in, nal_ref_idc, nal_unit_type, annexB);
    if (status != RUX_H264_STATUS_Success)
        return status;
    // A unit that consists of its header alone is a success here, with a reset output and no
    // further units. RuxH264NalToRbsp is stricter and reports an output of length 0 as incomplete.
    if (!hasByteAt(in, in->byteIndex))
    {
        RuxBitstreamReset(out);
        *moreUnits = false;
        return RUX_H264_STATUS_Success;
    }
    return RuxNalPayloadToRbsp(in, out, moreUnits);
}

uint32_t RuxH264NalToRbsp(const RuxDataBuffer* in, RuxDataBuffer* out, uint8_t* nal_ref_idc,
                          uint8_t* nal_unit_type, bool* moreUnits, bool annexB)
{
    const size_t inLength = RuxDataBufferGetLength(in);
    if (inLength > RUX_H264_MAX_NAL_BYTES || RuxDataBufferGetLength(out) > RUX_H264_MAX_NAL_BYTES)
        return RUX_H264_STATUS_BitstreamTooLarge;
    RuxBitstream inBs;
    RuxBitstream outBs;
    // The bit stream type takes a writable pointer, hence the cast; the header and payload readers
    // only read through the input stream.
    RuxBitstreamConstruct(&inBs, const_cast<uint8_t*>(RuxDataBufferGetDataConst(in)), inLength);
    RuxBitstreamConstruct(&outBs, RuxDataBufferGetData(out), RuxDataBufferGetCapacity(out));
    const uint32_t status =
        RuxGetNalUnitRbsp(&inBs, &outBs, nal_ref_idc, nal_unit_type, moreUnits, annexB);
    if (status != RUX_H264_STATUS_Success)
        return status;
    if (outBs.length == 0)
        return RUX_H264_STATUS_IncompleteNalUnit;
    // The output buffer's length is set on success alone; after a failure its bytes may have
    // changed while its length has not.
    RuxDataBufferSetLength(out, outBs.length);
    return RUX_H264_STATUS_Success;
}

// Classifies a unit from its first bytes without copying it. The payload is read as it stands in
// the stream, with emulation prevention bytes still in it, and the outputs are reset first so that
// an early return leaves no stale flags.
uint32_t RuxH264GetNalUnitInfo(const RuxDataBuffer* in, bool* isIdr, bool* isSps, bool* isSubsetSps,
                               bool* isPps, uint32_t* id, bool annexB)
{
    *id = 0;
    *isIdr = *isSps = *isSubsetSps = *isPps = false;
    const size_t length = RuxDataBufferGetLength(in);
    if (length > RUX_H264_MAX_NAL_BYTES)
        return RUX_H264_STATUS_BitstreamTooLarge;
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, const_cast<uint8_t*>(RuxDataBufferGetDataConst(in)), length);
    uint8_t nal_ref_idc = 0;
    uint8_t type = 0;
    const uint32_t status = RuxGetNalUnitHeader(&bs, &nal_ref_idc, &type, annexB);
    if (status != RUX_H264_STATUS_Success)
        return status;
    *isIdr = type == 5;
    *isSps = type == 7;
    *isSubsetSps = type == 15;
    *isPps = type == 8;
    if (type == 7 || type == 15)
    {
        // Passes profile_idc, the constraint flags and level_idc, one byte each, which stand
        // before the id.
        RuxSkipBits(&bs, 24);
        *id = readUe32(&bs);
        if (bs.marks)
            return RUX_H264_STATUS_InvalidBitstream;
        // The id is stored even when it is out of range, so the status has to be checked before it
        // is used as an index.
        return *id >= 32 ? RUX_H264_STATUS_InvalidSpsId : RUX_H264_STATUS_Success;
    }
    // A PPS starts with its own id, so nothing has to be skipped.
    if (type == 8)
        *id = readUe32(&bs);
    else if (type == 14 || type == 20)
    {
        // Types 14 and 20 carry the SVC header extension, whose second bit is idr_flag. For these
        // units the IDR property comes from that bit and not from the type.
        RuxSkipBits(&bs, 1);
        *isIdr = RuxGetOneBit(&bs) != 0;
    }
    return bs.marks ? RUX_H264_STATUS_InvalidBitstream : RUX_H264_STATUS_Success;
}

uint32_t RuxPutNalUnitHeader(RuxBitstream* bs, uint8_t nal_ref_idc, uint8_t nal_unit_type)
{
    // Two bits of nal_ref_idc and five of the type leave the top bit zero, as the header reader
    // demands: nal_ref_idc 3 and type 5 give 0x65. The masks keep an oversized value out of its
    // neighbour's bits.
    return RuxPutBits(bs, ((nal_ref_idc & 3u) << 5) | (nal_unit_type & 31u), 8);
}

uint32_t RuxPutNalUnitHeaderSvcExtension(RuxBitstream* bs, const RuxH264NalUnitHeader* header)
{
    // The leading 1 is the bit that the reader skips. The shifts then append 23 more bits, ending
    // with two reserved ones, so the value fills the 24 bits written below.
    uint32_t v = 1;
    v = (v << 1) | (header->idr_flag & 1u);
    v = (v << 6) | (header->priority_id & 63u);
    v = (v << 1) | (header->no_inter_layer_pred_flag & 1u);
    v = (v << 3) | (header->dependency_id & 7u);
    v = (v << 4) | (header->quality_id & 15u);
    v = (v << 3) | (header->temporal_id & 7u);
    v = (v << 1) | (header->use_ref_base_pic_flag & 1u);
    v = (v << 1) | (header->discardable_flag & 1u);
    v = (v << 1) | (header->output_flag & 1u);
    v = (v << 2) | 3u;
    return RuxPutBits(bs, v, 24);
}

// Inserts a 3 before a byte of 3 or less that follows two zeros, so 00 00 01 becomes 00 00 03 01.
// The scan starts at preventionMark, and zeroRun carries the count of zeros between calls, so a
// sequence split over two calls is still found. The return value is 0 in every case.
uint32_t RuxPutEmulationPreventionBytes(RuxBitstream* bs)
{
    if (bs->marks & RUX_BITSTREAM_OVERFLOW)
    {
        // After an overflow the bytes are of no use; moving the mark keeps them from being scanned
        // again.
        bs->preventionMark = bs->byteIndex;
        return 0;
    }
    // byteIndex grows with each insertion, so the bound must be read anew on each pass. A partly
    // filled byte is not examined until it is complete.
    for (size_t i = static_cast<size_t>(bs->preventionMark); i < bs->byteIndex; ++i)
    {
        const uint8_t byte = bs->data[i];
        if (bs->zeroRun == 2 && byte <= 3)
        {
            // The partial byte moves with the rest, so the writer continues where it was.
            const size_t used = bs->byteIndex + (bs->lastByteBit ? 1 : 0);
            // The insertion needs one free byte beyond those in use, the partial byte included.
            if (used + 1 > bs->capacity)
            {
                bs->marks |= RUX_BITSTREAM_OVERFLOW;
                break;
            }
            std::memmove(bs->data + i + 1, bs->data + i, used - i);
            bs->data[i] = 3;
            // The writer's position moves along with the data, which also makes the inserted bytes
            // part of a size computed from position.
            bs->position += 8;
            bs->byteIndex += 1;
            // data[i] is now the inserted 3, and the next pass looks at the byte that was moved
            // up. It starts from a run of 0, so a moved zero counts as the first of a new run.
            bs->zeroRun = 0;
            continue;
        }
        bs->zeroRun = byte == 0 ? bs->zeroRun + 1 : 0;
    }
    bs->preventionMark = bs->byteIndex;
    return 0;
}

// ---- Record operations ----

void RuxH264HrdConstructDefault(RuxH264Hrd* hrd)
{
    std::memset(hrd, 0, sizeof(*hrd));
}
void RuxH264HrdConstructCopy(RuxH264Hrd* hrd, const RuxH264Hrd* other)
{
    *hrd = *other;
}
void RuxH264HrdAssign(RuxH264Hrd* hrd, const RuxH264Hrd* other)
{
    *hrd = *other;
}
// An HRD record owns nothing, so there is nothing to release; the same goes for the VUI record
// below.
void RuxH264HrdDestruct(RuxH264Hrd*) {}

void RuxH264VuiConstructDefault(RuxH264Vui* vui)
{
    std::memset(vui, 0, sizeof(*vui));
}
void RuxH264VuiConstructCopy(RuxH264Vui* vui, const RuxH264Vui* other)
{
    *vui = *other;
}
void RuxH264VuiAssign(RuxH264Vui* vui, const RuxH264Vui* other)
{
    *vui = *other;
}
void RuxH264VuiDestruct(RuxH264Vui*) {}

void RuxH264SvcVuiExtEntryConstructDefault(RuxH264SvcVuiExtEntry* entry)
{
    std::memset(entry, 0, sizeof(*entry));
}
void RuxH264SvcVuiExtEntryConstructCopy(RuxH264SvcVuiExtEntry* entry,
                                        const RuxH264SvcVuiExtEntry* other)
{
    *entry = *other;
}
void RuxH264SvcVuiExtEntryAssign(RuxH264SvcVuiExtEntry* entry, const RuxH264SvcVuiExtEntry* other)
{
    *entry = *other;
}

namespace
{
// Returns null without an allocator or when the allocation fails. The entries are zeroed, so
// elements that a stream leaves out read as 0.
RuxH264SvcVuiExtEntry* allocateEntries(RuxAllocator* allocator, uint16_t n)
{
    if (allocator == nullptr)
        return nullptr;
    auto* entries = static_cast<RuxH264SvcVuiExtEntry*>(
        RuxAllocatorAllocate(allocator, sizeof(RuxH264SvcVuiExtEntry) * n));
    if (entries != nullptr)
        std::memset(entries, 0, sizeof(RuxH264SvcVuiExtEntry) * n);
    return entries;
}

// Gives back exactly the size that was allocated, so capacity must equal the number of entries in
// the array. The allocator stays in the record, because readSvcVuiExt allocates again right after
// this call.
void releaseEntries(RuxH264SvcVuiExt* ext)
{
    if (ext->capacity > 0 && ext->entries != nullptr)
        RuxAllocatorDeallocate(ext->allocator, ext->entries,
                               sizeof(RuxH264SvcVuiExtEntry) * ext->capacity);
    ext->entries = nullptr;
    ext->capacity = 0;
}
}  // namespace

// Sets up a record with room for n entries. Zero is allowed, needs no allocator and leaves the
// array null. The old fields are overwritten without release, so the record must not own an array
// yet.
RuxH264SvcVuiExt* RuxH264SvcVuiExtConstruct(RuxH264SvcVuiExt* ext, uint16_t n,
                                            RuxAllocator* allocator)
{
    if (n > RUX_H264_MAX_SVC_VUI_ENTRIES)
        return nullptr;
    RuxH264SvcVuiExtEntry* entries = nullptr;
    // Allocating before any field is written leaves the record untouched when this fails.
    if (n > 0 && (entries = allocateEntries(allocator, n)) == nullptr)
        return nullptr;
    ext->allocator = allocator;
    ext->capacity = n;
    ext->vui_ext_num_entries_minus1 = 0;
    ext->entries = entries;
    return ext;
}

RuxH264SvcVuiExt* RuxH264SvcVuiExtConstructCopy(RuxH264SvcVuiExt* ext,
                                                const RuxH264SvcVuiExt* other,
                                                RuxAllocator* allocator)
{
    // The copy gets an array of its own with the same capacity, so both records can be destroyed
    // independently. The whole capacity is copied, not just the entries that the count covers.
    if (RuxH264SvcVuiExtConstruct(ext, other->capacity, allocator) == nullptr)
        return nullptr;
    ext->vui_ext_num_entries_minus1 = other->vui_ext_num_entries_minus1;
    for (uint16_t i = 0; i < other->capacity; ++i) ext->entries[i] = other->entries[i];
    return ext;
}

bool RuxH264SvcVuiExtAssign(RuxH264SvcVuiExt* ext, const RuxH264SvcVuiExt* other)
{
    // The array is not grown here: the count, stored as one less than the number of entries, has
    // to fit both arrays, or the call returns false before anything is copied.
    if (other->vui_ext_num_entries_minus1 >= ext->capacity ||
        other->vui_ext_num_entries_minus1 >= other->capacity)
        return false;
    for (uint32_t i = 0; i <= other->vui_ext_num_entries_minus1; ++i)
        ext->entries[i] = other->entries[i];
    return true;
}

void RuxH264SvcVuiExtDestruct(RuxH264SvcVuiExt* ext)
{
    // With capacity and array reset, a second destruct finds nothing to release.
    releaseEntries(ext);
    ext->allocator = nullptr;
    ext->vui_ext_num_entries_minus1 = 0;
}

// The array must be released before the memset, which would otherwise wipe the only pointer to it.
// For the same reason the record must be zeroed or properly set up beforehand, not raw memory. The
// allocator is wiped too and has to be set again before an SVC VUI is read.
void RuxH264SpsClear(RuxH264Sps* sps)
{
    RuxH264SvcVuiExtDestruct(&sps->svcVuiExt);
    std::memset(sps, 0, sizeof(*sps));
}

// ---- Sequence parameter set reading ----

uint32_t RuxGetHrdParameters(RuxH264Hrd* hrd, RuxBitstream* bs)
{
    const size_t start = bs->position;
    const uint32_t count = readUe32(bs);
    // The stored copy is cut to 8 bits, so the limit is tested on the full value; a count of 256
    // would otherwise look like 0.
    hrd->cpb_cnt_minus1 = static_cast<uint8_t>(count);
    // The per-entry arrays have RUX_H264_MAX_CPB slots for the index. A larger count returns 0
    // instead of a bit length, with just the count consumed.
    if (count >= RUX_H264_MAX_CPB)
        return 0;
    hrd->bit_rate_scale = static_cast<uint8_t>(RuxGetBits(bs, 4));
    hrd->cpb_size_scale = static_cast<uint8_t>(RuxGetBits(bs, 4));
    // The count is stored as one less than the number, so a count of 0 still reads one entry. The
    // marks test ends the loop once the stream has run out.
    for (uint32_t i = 0; i <= count && bs->marks == 0; ++i)
    {
        RuxGetUe32(bs, &hrd->bit_rate_value_minus1[i]);
        RuxGetUe32(bs, &hrd->cpb_size_value_minus1[i]);
        hrd->cbr_flag[i] = readFlag(bs);
    }
    hrd->initial_cpb_removal_delay_length_minus1 = static_cast<uint8_t>(RuxGetBits(bs, 5));
    hrd->cpb_removal_delay_length_minus1 = static_cast<uint8_t>(RuxGetBits(bs, 5));
    hrd->dpb_output_delay_length_minus1 = static_cast<uint8_t>(RuxGetBits(bs, 5));
    hrd->time_offset_length = static_cast<uint8_t>(RuxGetBits(bs, 5));
    return static_cast<uint32_t>(bs->position - start);
}

// Fills the record in stream order and returns the number of bits consumed. Elements whose
// presence flag is 0 keep what the record held, which is 0 after RuxH264SpsClear.
uint32_t RuxGetVuiParameters(RuxH264Vui* vui, RuxBitstream* bs)
{
    const size_t start = bs->position;
    vui->aspect_ratio_info_present_flag = readFlag(bs);
    if (vui->aspect_ratio_info_present_flag)
    {
        vui->aspect_ratio_idc = static_cast<uint8_t>(RuxGetBits(bs, 8));
        // The value 255 stands for an explicit ratio: width and height are in the stream in that
        // case alone.
        if (vui->aspect_ratio_idc == 255)
        {
            vui->sar_width = static_cast<uint16_t>(RuxGetBits(bs, 16));
            vui->sar_height = static_cast<uint16_t>(RuxGetBits(bs, 16));
        }
    }
    vui->overscan_info_present_flag = readFlag(bs);
    if (vui->overscan_info_present_flag)
        vui->overscan_appropriate_flag = readFlag(bs);
    vui->video_signal_type_present_flag = readFlag(bs);
    if (vui->video_signal_type_present_flag)
    {
        vui->video_format = static_cast<uint8_t>(RuxGetBits(bs, 3));
        vui->video_full_range_flag = readFlag(bs);
        vui->colour_description_present_flag = readFlag(bs);
        if (vui->colour_description_present_flag)
        {
            vui->colour_primaries = static_cast<uint8_t>(RuxGetBits(bs, 8));
            vui->transfer_characteristics = static_cast<uint8_t>(RuxGetBits(bs, 8));
            vui->matrix_coefficients = static_cast<uint8_t>(RuxGetBits(bs, 8));
        }
    }
    vui->chroma_loc_info_present_flag = readFlag(bs);
    if (vui->chroma_loc_info_present_flag)
    {
        vui->chroma_sample_loc_type_top_field = readUe8(bs);
        vui->chroma_sample_loc_type_bottom_field = readUe8(bs);
    }
    vui->timing_info_present_flag = readFlag(bs);
    if (vui->timing_info_present_flag)
    {
        vui->num_units_in_tick = RuxGetBits(bs, 32);
        vui->time_scale = RuxGetBits(bs, 32);
        vui->fixed_frame_rate_flag = readFlag(bs);
    }
    vui->nal_hrd_parameters_present_flag = readFlag(bs);
    if (vui->nal_hrd_parameters_present_flag)
        RuxGetHrdParameters(&vui->nalHrd, bs);
    vui->vcl_hrd_parameters_present_flag = readFlag(bs);
    if (vui->vcl_hrd_parameters_present_flag)
        RuxGetHrdParameters(&vui->vclHrd, bs);
    // The delay flag is shared by both HRD blocks and is present once if at least one of them is.
    if (vui->nal_hrd_parameters_present_flag || vui->vcl_hrd_parameters_present_flag)
        vui->low_delay_hrd_flag = readFlag(bs);
    vui->pic_struct_present_flag = readFlag(bs);
    vui->bitstream_restriction_flag = readFlag(bs);
    if (vui->bitstream_restriction_flag)
    {
        vui->motion_vectors_over_pic_boundaries_flag = readFlag(bs);
        vui->max_bytes_per_pic_denom = readUe8(bs);
        vui->max_bits_per_mb_denom = readUe8(bs);
        vui->log2_max_mv_length_horizontal = readUe8(bs);
        vui->log2_max_mv_length_vertical = readUe8(bs);
        vui->max_num_reorder_frames = readUe8(bs);
        vui->max_dec_frame_buffering = readUe8(bs);
    }
    return static_cast<uint32_t>(bs->position - start);
}

// The per-layer form of the VUI: three layer ids followed by timing and HRD elements under the
// same presence rules as in RuxGetVuiParameters.
uint32_t RuxGetSvcVuiExtEntry(RuxH264SvcVuiExtEntry* entry, RuxBitstream* bs)
{
    const size_t start = bs->position;
    entry->vui_ext_dependency_id = static_cast<uint8_t>(RuxGetBits(bs, 3));
    entry->vui_ext_quality_id = static_cast<uint8_t>(RuxGetBits(bs, 4));
    entry->vui_ext_temporal_id = static_cast<uint8_t>(RuxGetBits(bs, 3));
    entry->vui_ext_timing_info_present_flag = readFlag(bs);
    if (entry->vui_ext_timing_info_present_flag)
    {
        entry->vui_ext_num_units_in_tick = RuxGetBits(bs, 32);
        entry->vui_ext_time_scale = RuxGetBits(bs, 32);
        entry->vui_ext_fixed_frame_rate_flag = readFlag(bs);
    }
    entry->vui_ext_nal_hrd_parameters_present_flag = readFlag(bs);
    if (entry->vui_ext_nal_hrd_parameters_present_flag)
        RuxGetHrdParameters(&entry->nalHrd, bs);
    entry->vui_ext_vcl_hrd_parameters_present_flag = readFlag(bs);
    if (entry->vui_ext_vcl_hrd_parameters_present_flag)
        RuxGetHrdParameters(&entry->vclHrd, bs);
    if (entry->vui_ext_nal_hrd_parameters_present_flag ||
        entry->vui_ext_vcl_hrd_parameters_present_flag)
        entry->vui_ext_low_delay_hrd_flag = readFlag(bs);
    entry->vui_ext_pic_struct_present_flag = readFlag(bs);
    return static_cast<uint32_t>(bs->position - start);
}

namespace
{
// The extension reader proper; false when the entry array cannot be obtained.
bool readSvcVuiExt(RuxH264SvcVuiExt* ext, RuxBitstream* bs, uint32_t* bits)
{
    const size_t start = bs->position;
    *bits = 0;
    const uint32_t count = readUe32(bs);
    ext->vui_ext_num_entries_minus1 = static_cast<uint16_t>(count);
    // An oversized count or a failed read returns true with *bits left at 0; false is kept for a
    // failed allocation, which the SPS reader turns into a refusal.
    if (count >= RUX_H264_MAX_SVC_VUI_ENTRIES_READ || bs->marks)
        return true;
    // An array that is large enough is reused. Count 3 means four entries, so a capacity of 3 is
    // replaced and a capacity of 4 is kept.
    if (count >= ext->capacity)
    {
        // The old entries need not be carried over, as the loop below fills the new ones from the
        // stream. If the allocation fails, the record is left with no array and capacity 0, which
        // still agree.
        releaseEntries(ext);
        ext->entries = allocateEntries(ext->allocator, static_cast<uint16_t>(count + 1));
        if (ext->entries == nullptr)
            return false;
        ext->capacity = static_cast<uint16_t>(count + 1);
    }
    for (uint32_t i = 0; i <= count && bs->marks == 0; ++i)
        RuxGetSvcVuiExtEntry(&ext->entries[i], bs);
    *bits = static_cast<uint32_t>(bs->position - start);
    return true;
}

// ITU-T H.264 7.3.2.1.1: the profiles whose SPS carries chroma_format_idc and the bit depths.
bool hasChromaBlock(uint8_t profile_idc)
{
    switch (profile_idc)
    {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138:
        case 139:
        case 134:
        case 135:
            return true;
        default:
            return false;
    }
}

// Cropping removes 2 chroma-sized units per offset; a crop that leaves no picture is refused.
bool croppingLeavesPicture(const RuxH264Sps* sps)
{
    // 1920x1080 is coded as 120 by 68 macroblocks, or 1920x1088. A bottom offset of 4 removes 2 *
    // 4 = 8 rows and leaves 1080. An offset of 544 would remove all 1088 rows and is refused.
    const uint32_t width = 16u * (sps->pic_width_in_mbs_minus1 + 1u);
    const uint32_t height = 16u * (sps->pic_height_in_map_units_minus1 + 1u);
    const uint32_t cropX =
        2u * (sps->frame_crop_left_offset + uint32_t{sps->frame_crop_right_offset});
    const uint32_t cropY =
        2u * (sps->frame_crop_top_offset + uint32_t{sps->frame_crop_bottom_offset});
    return cropX < width && cropY < height;
}

// The SVC part of a subset SPS; 0 or a refusal.
uint32_t readSvcExtension(RuxH264Sps* sps, RuxBitstream* bs)
{
    sps->inter_layer_deblocking_filter_control_present_flag = readFlag(bs);
    sps->extended_spatial_scalability = static_cast<uint8_t>(RuxGetBits(bs, 2));
    sps->chroma_phase_x_plus1_flag = readFlag(bs);
    sps->chroma_phase_y_plus1 = static_cast<uint8_t>(RuxGetBits(bs, 2));
    // The reference layer's chroma phase defaults to the layer's own; just the mode read below can
    // send different values.
    sps->seq_ref_layer_chroma_phase_x_plus1_flag = sps->chroma_phase_x_plus1_flag;
    sps->seq_ref_layer_chroma_phase_y_plus1 = sps->chroma_phase_y_plus1;
    // Mode 1 is accepted if its explicit values change nothing: the phases must equal the
    // defaults, and the left and top offsets must be 0. The right and bottom offsets are stored
    // without a test, and modes above 1 are refused.
    if (sps->extended_spatial_scalability == 1)
    {
        sps->seq_ref_layer_chroma_phase_x_plus1_flag = readFlag(bs);
        sps->seq_ref_layer_chroma_phase_y_plus1 = static_cast<uint8_t>(RuxGetBits(bs, 2));
        sps->seq_scaled_ref_layer_left_offset = readSe16(bs);
        sps->seq_scaled_ref_layer_top_offset = readSe16(bs);
        sps->seq_scaled_ref_layer_right_offset = readSe16(bs);
        sps->seq_scaled_ref_layer_bottom_offset = readSe16(bs);
        if (sps->seq_ref_layer_chroma_phase_x_plus1_flag != sps->chroma_phase_x_plus1_flag ||
            sps->seq_ref_layer_chroma_phase_y_plus1 != sps->chroma_phase_y_plus1 ||
            sps->seq_scaled_ref_layer_left_offset != 0 || sps->seq_scaled_ref_layer_top_offset != 0)
            return RUX_H264_SPS_STATUS_ExtendedSpatialScalability;
    }
    else if (sps->extended_spatial_scalability > 1)
        return RUX_H264_SPS_STATUS_ExtendedSpatialScalability;
    sps->seq_tcoeff_level_prediction_flag = readFlag(bs);
    if (sps->seq_tcoeff_level_prediction_flag)
        sps->adaptive_tcoeff_level_prediction_flag = readFlag(bs);
    sps->slice_header_restriction_flag = readFlag(bs);
    if (readFlag(bs))
    {
        uint32_t bits = 0;
        if (!readSvcVuiExt(&sps->svcVuiExt, bs, &bits))
            return RUX_H264_SPS_STATUS_GeneralError;
    }
    // A set flag announces further extension data that this reader does not parse, so the set is
    // refused instead of being read in part.
    if (readFlag(bs))
        return RUX_H264_SPS_STATUS_AdditionalExtension2;
    return RUX_H264_SPS_STATUS_Success;
}

// Everything after the id; 0 or a refusal. The record is filled as reading goes.
uint32_t readSpsBody(RuxH264Sps* sps, RuxBitstream* bs, bool subset)
{
    // These profiles are accepted in one form: chroma format 1, which is 4:2:0, 8-bit samples
    // (both depths are coded less 8), no transform bypass and no scaling matrix. For other
    // profiles the elements are absent, and reading them would shift everything that follows.
    if (hasChromaBlock(sps->profile_idc))
    {
        if (readUe32(bs) != 1)
            return RUX_H264_SPS_STATUS_ChromaFormat;
        if (readUe32(bs) != 0)
            return RUX_H264_SPS_STATUS_LumaBitDepth;
        if (readUe32(bs) != 0)
            return RUX_H264_SPS_STATUS_ChromaBitDepth;
        if (readFlag(bs))
            return RUX_H264_SPS_STATUS_TransformBypass;
        sps->seq_scaling_matrix_present_flag = readFlag(bs);
        if (sps->seq_scaling_matrix_present_flag)
            return RUX_H264_SPS_STATUS_ScalingMatrix;
    }
    const uint32_t log2MaxFrameNum = readUe32(bs);
    // Tested before the cast to 8 bits, which could hide a huge value. The limit of 12 gives
    // frame_num at most 12 + 4 = 16 bits.
    if (log2MaxFrameNum > 12)
        return RUX_H264_SPS_STATUS_MaxFrameNum;
    sps->log2_max_frame_num_minus4 = static_cast<uint8_t>(log2MaxFrameNum);
    sps->pic_order_cnt_type = static_cast<uint8_t>(readUe32(bs));
    if (sps->pic_order_cnt_type == 0)
    {
        // A longer lsb would ask the slice header for a read wider than 32 bits.
        const uint32_t log2MaxPocLsb = readUe32(bs);
        if (log2MaxPocLsb > 12)
            return RUX_H264_SPS_STATUS_GeneralError;
        sps->log2_max_pic_order_cnt_lsb_minus4 = static_cast<uint8_t>(log2MaxPocLsb);
    }
    else if (sps->pic_order_cnt_type == 1)
    {
        sps->delta_pic_order_always_zero_flag = readFlag(bs);
        sps->offset_for_non_ref_pic = readSe32(bs);
        sps->offset_for_top_to_bottom_field = readSe32(bs);
        sps->num_ref_frames_in_pic_order_cnt_cycle = readUe8(bs);
        for (uint32_t i = 0; i < sps->num_ref_frames_in_pic_order_cnt_cycle && bs->marks == 0; ++i)
            sps->offset_for_ref_frame[i] = readSe32(bs);
    }
    sps->max_num_ref_frames = readUe8(bs);
    sps->gaps_in_frame_num_value_allowed_flag = readFlag(bs);
    sps->pic_width_in_mbs_minus1 = readUe16(bs);
    sps->pic_height_in_map_units_minus1 = readUe16(bs);
    // frame_mbs_only_flag must be 1. This is what lets the cropping check take one map unit as one
    // macroblock row of 16 lines.
    if (!readFlag(bs))
        return RUX_H264_SPS_STATUS_FieldCoding;
    sps->direct_8x8_inference_flag = readFlag(bs);
    sps->frame_cropping_flag = readFlag(bs);
    if (sps->frame_cropping_flag)
    {
        sps->frame_crop_left_offset = readUe16(bs);
        sps->frame_crop_right_offset = readUe16(bs);
        sps->frame_crop_top_offset = readUe16(bs);
        sps->frame_crop_bottom_offset = readUe16(bs);
        if (!croppingLeavesPicture(sps))
            return RUX_H264_SPS_STATUS_GeneralError;
    }
    if (readFlag(bs))
        RuxGetVuiParameters(&sps->vui, bs);
    if (subset)
    {
        // The SVC extension that follows is defined for profile 83 here; a subset SPS of another
        // profile would have a different tail.
        if (sps->profile_idc != 83)
            return RUX_H264_SPS_STATUS_Profile;
        const uint32_t status = readSvcExtension(sps, bs);
        if (status != RUX_H264_SPS_STATUS_Success)
            return status;
    }
    // Consuming the trailing bits makes the bit count cover the whole RBSP, which a caller can
    // hold against its size.
    RuxGetTrailingBits(bs);
    return RUX_H264_SPS_STATUS_Success;
}
}  // namespace

uint32_t RuxGetSvcVuiParametersExtension(RuxH264SvcVuiExt* ext, RuxBitstream* bs)
{
    uint32_t bits = 0;
    // A result of 0 stands both for a failed allocation and for a count that is out of range or
    // unreadable.
    return readSvcVuiExt(ext, bs, &bits) ? bits : 0;
}

// Reads one SPS into the record. The return value is 0 or a refusal; *bitsRead is written on
// success only. The allocator is stored in the record and serves the SVC VUI array.
uint32_t RuxGetSpsRbsp(RuxBitstream* bs, RuxH264Sps* sps, bool subset, uint32_t* bitsRead,
                       RuxAllocator* allocator)
{
    const size_t start = bs->position;
    const uint8_t profile_idc = static_cast<uint8_t>(RuxGetBits(bs, 8));
    RuxSkipBits(bs, 8);
    const uint8_t level_idc = static_cast<uint8_t>(RuxGetBits(bs, 8));
    const uint32_t id = readUe32(bs);
    // The first fields go into locals and are checked before the record is cleared, so a truncated
    // start or a bad id leaves the earlier contents in place.
    if (bs->marks)
        return RUX_H264_SPS_STATUS_GeneralError;
    if (id > 31)
        return RUX_H264_SPS_STATUS_InvalidId;
    RuxH264SpsClear(sps);
    sps->profile_idc = profile_idc;
    sps->level_idc = level_idc;
    sps->seq_parameter_set_id = static_cast<uint8_t>(id);
    // Must follow the clearing, which sets the allocator to null.
    sps->svcVuiExt.allocator = allocator;
    const uint32_t status = readSpsBody(sps, bs, subset);
    // A value read past the end or from an over-long code is no refusal of the set's content.
    if (bs->marks)
        return RUX_H264_SPS_STATUS_GeneralError;
    if (status != RUX_H264_SPS_STATUS_Success)
        return status;
    *bitsRead = static_cast<uint32_t>(bs->position - start);
    // Set as the last step. After a refusal the record is partly filled, and received is still 0
    // from the clearing.
    sps->received = 1;
    return RUX_H264_SPS_STATUS_Success;
}

// Reads an SPS into the list slot that its id selects, so the list needs 32 slots. Returns the
// bits consumed, 0 for a refused set, or -1 when the id cannot be read or exceeds 31; in that last
// case *entry is not set.
int32_t RuxGetSpsRbspToTheList(RuxBitstream* bs, RuxH264Sps* list, RuxH264Sps** entry, bool subset,
                               RuxAllocator* allocator)
{
    // A copy of the reader finds the id ahead of time, while the original stays at the start for
    // the full parse.
    RuxBitstream peek = *bs;
    RuxSkipBits(&peek, 24);
    const uint32_t id = readUe32(&peek);
    if (id > 31 || peek.marks)
    {
        RUX_LOG(RUX_LOG_DEBUG, RuxH264DecoderLogCategory(), "%s", "Invalid SPS ID");
        *bs = peek;
        return -1;
    }
    *entry = &list[id];
    uint32_t bits = 0;
    const uint32_t status = RuxGetSpsRbsp(bs, *entry, subset, &bits, allocator);
    if (status == RUX_H264_SPS_STATUS_Success)
        return static_cast<int32_t>(bits);
    RUX_LOG(RUX_LOG_DEBUG, RuxH264DecoderLogCategory(), "%s", RuxH264GetSpsStatusString(status));
    // A refused set leaves its slot empty, so a set stored earlier under the same id is gone as
    // well.
    RuxH264SpsClear(*entry);
    return 0;
}

// ---- Sequence parameter set writing ----

void RuxH264SpsConstructForLayer(RuxH264Sps* sps, uint8_t profile_idc, uint8_t seq_parameter_set_id,
                                 bool cabac, uint32_t width, uint32_t height, uint32_t widthMbs,
                                 uint32_t heightMbs, uint8_t max_num_ref_frames, uint32_t frameRate)
{
    // Overwrites the record without releasing anything, so it must not own an SVC VUI array.
    std::memset(sps, 0, sizeof(*sps));
    sps->profile_idc = profile_idc;
    sps->seq_parameter_set_id = seq_parameter_set_id;
    // The level follows from the picture size in macroblocks, the first match winning. 320x240 has
    // 20 * 15 = 300 and gets 22 with CABAC, else 12 up to 15 frames per second and 13 above.
    // 1280x720 has 80 * 45 = 3600 and gets 40; 1920x1080 has 8160 and gets 50.
    const uint32_t mbs = widthMbs * heightMbs;
    if (mbs <= 396 && cabac)
        sps->level_idc = 22;
    else if (mbs <= 99)
        sps->level_idc = 12;
    else if (mbs <= 396)
        sps->level_idc = frameRate <= 15 ? 12 : 13;
    else if (mbs <= 1200)
        sps->level_idc = 30;
    else if (mbs <= 3680)
        sps->level_idc = 40;
    else
        sps->level_idc = 50;
    // The stored 4 means 8 bits, so frame_num wraps after 256 frames. Order count type 2 is the
    // one type that RuxPutSpsRbsp accepts.
    sps->log2_max_frame_num_minus4 = 4;
    sps->pic_order_cnt_type = 2;
    sps->max_num_ref_frames = max_num_ref_frames;
    sps->gaps_in_frame_num_value_allowed_flag = 1;
    sps->pic_width_in_mbs_minus1 = static_cast<uint16_t>(widthMbs - 1);
    sps->pic_height_in_map_units_minus1 = static_cast<uint16_t>(heightMbs - 1);
    sps->direct_8x8_inference_flag = 1;
    // The offsets count units of two luma samples. Height 360 in 23 rows has 368 - 360 = 8 lines
    // too many and an offset of 4. Height 359 has 9, which rounds up to an offset of 5, so 10
    // lines go and 358 remain.
    if (16 * widthMbs != width || 16 * heightMbs != height)
    {
        // An odd excess is rounded up to whole chroma samples.
        sps->frame_cropping_flag = 1;
        sps->frame_crop_right_offset = static_cast<uint16_t>((16 * widthMbs - width + 1) / 2);
        sps->frame_crop_bottom_offset = static_cast<uint16_t>((16 * heightMbs - height + 1) / 2);
    }
    sps->inter_layer_deblocking_filter_control_present_flag = 1;
    sps->chroma_phase_x_plus1_flag = 1;
    sps->chroma_phase_y_plus1 = 1;
}

uint32_t RuxPutHrdParameters(const RuxH264Hrd* hrd, RuxBitstream* bs)
{
    // The loop below runs up to this count, so the bound keeps it inside the arrays; the reader
    // applies the same limit.
    RUX_ASSERT(hrd->cpb_cnt_minus1 < RUX_H264_MAX_CPB);
    uint32_t bits = RuxPutUe8(bs, hrd->cpb_cnt_minus1);
    bits += RuxPutBits(bs, hrd->bit_rate_scale, 4);
    bits += RuxPutBits(bs, hrd->cpb_size_scale, 4);
    for (uint32_t i = 0; i <= hrd->cpb_cnt_minus1; ++i)
    {
        bits += RuxPutUe32(bs, hrd->bit_rate_value_minus1[i]);
        bits += RuxPutUe32(bs, hrd->cpb_size_value_minus1[i]);
        bits += RuxPutOneBit(bs, hrd->cbr_flag[i], 1);
    }
    bits += RuxPutBits(bs, hrd->initial_cpb_removal_delay_length_minus1, 5);
    bits += RuxPutBits(bs, hrd->cpb_removal_delay_length_minus1, 5);
    bits += RuxPutBits(bs, hrd->dpb_output_delay_length_minus1, 5);
    bits += RuxPutBits(bs, hrd->time_offset_length, 5);
    return bits;
}

// Writes the elements in the order and under the conditions of RuxGetVuiParameters and returns the
// sum of the bits written. A change to one of the two has to be made in the other, or the reader
// loses its place.
uint32_t RuxPutVuiParameters(const RuxH264Vui* vui, RuxBitstream* bs)
{
    uint32_t bits = RuxPutOneBit(bs, vui->aspect_ratio_info_present_flag, 1);
    if (vui->aspect_ratio_info_present_flag)
    {
        bits += RuxPutBits(bs, vui->aspect_ratio_idc, 8);
        if (vui->aspect_ratio_idc == 255)
        {
            bits += RuxPutBits(bs, vui->sar_width, 16);
            bits += RuxPutBits(bs, vui->sar_height, 16);
        }
    }
    bits += RuxPutOneBit(bs, vui->overscan_info_present_flag, 1);
    if (vui->overscan_info_present_flag)
        bits += RuxPutOneBit(bs, vui->overscan_appropriate_flag, 1);
    bits += RuxPutOneBit(bs, vui->video_signal_type_present_flag, 1);
    if (vui->video_signal_type_present_flag)
    {
        bits += RuxPutBits(bs, vui->video_format, 3);
        bits += RuxPutOneBit(bs, vui->video_full_range_flag, 1);
        bits += RuxPutOneBit(bs, vui->colour_description_present_flag, 1);
        if (vui->colour_description_present_flag)
        {
            bits += RuxPutBits(bs, vui->colour_primaries, 8);
            bits += RuxPutBits(bs, vui->transfer_characteristics, 8);
            bits += RuxPutBits(bs, vui->matrix_coefficients, 8);
        }
    }
    bits += RuxPutOneBit(bs, vui->chroma_loc_info_present_flag, 1);
    if (vui->chroma_loc_info_present_flag)
    {
        bits += RuxPutUe8(bs, vui->chroma_sample_loc_type_top_field);
        bits += RuxPutUe8(bs, vui->chroma_sample_loc_type_bottom_field);
    }
    bits += RuxPutOneBit(bs, vui->timing_info_present_flag, 1);
    if (vui->timing_info_present_flag)
    {
        bits += RuxPutBits(bs, vui->num_units_in_tick, 32);
        bits += RuxPutBits(bs, vui->time_scale, 32);
        bits += RuxPutOneBit(bs, vui->fixed_frame_rate_flag, 1);
    }
    bits += RuxPutOneBit(bs, vui->nal_hrd_parameters_present_flag, 1);
    if (vui->nal_hrd_parameters_present_flag)
        bits += RuxPutHrdParameters(&vui->nalHrd, bs);
    bits += RuxPutOneBit(bs, vui->vcl_hrd_parameters_present_flag, 1);
    if (vui->vcl_hrd_parameters_present_flag)
        bits += RuxPutHrdParameters(&vui->vclHrd, bs);
    if (vui->nal_hrd_parameters_present_flag || vui->vcl_hrd_parameters_present_flag)
        bits += RuxPutOneBit(bs, vui->low_delay_hrd_flag, 1);
    bits += RuxPutOneBit(bs, vui->pic_struct_present_flag, 1);
    bits += RuxPutOneBit(bs, vui->bitstream_restriction_flag, 1);
    if (vui->bitstream_restriction_flag)
    {
        bits += RuxPutOneBit(bs, vui->motion_vectors_over_pic_boundaries_flag, 1);
        bits += RuxPutUe8(bs, vui->max_bytes_per_pic_denom);
        bits += RuxPutUe8(bs, vui->max_bits_per_mb_denom);
        bits += RuxPutUe8(bs, vui->log2_max_mv_length_horizontal);
        bits += RuxPutUe8(bs, vui->log2_max_mv_length_vertical);
        bits += RuxPutUe8(bs, vui->max_num_reorder_frames);
        bits += RuxPutUe8(bs, vui->max_dec_frame_buffering);
    }
    return bits;
}

// The counterpart of RuxGetSvcVuiExtEntry, with the same field widths and conditions.
uint32_t RuxPutSvcVuiExtEntry(const RuxH264SvcVuiExtEntry* entry, RuxBitstream* bs)
{
    uint32_t bits = RuxPutBits(bs, entry->vui_ext_dependency_id, 3);
    bits += RuxPutBits(bs, entry->vui_ext_quality_id, 4);
    bits += RuxPutBits(bs, entry->vui_ext_temporal_id, 3);
    bits += RuxPutOneBit(bs, entry->vui_ext_timing_info_present_flag, 1);
    if (entry->vui_ext_timing_info_present_flag)
    {
        bits += RuxPutBits(bs, entry->vui_ext_num_units_in_tick, 32);
        bits += RuxPutBits(bs, entry->vui_ext_time_scale, 32);
        bits += RuxPutOneBit(bs, entry->vui_ext_fixed_frame_rate_flag, 1);
    }
    bits += RuxPutOneBit(bs, entry->vui_ext_nal_hrd_parameters_present_flag, 1);
    if (entry->vui_ext_nal_hrd_parameters_present_flag)
        bits += RuxPutHrdParameters(&entry->nalHrd, bs);
    bits += RuxPutOneBit(bs, entry->vui_ext_vcl_hrd_parameters_present_flag, 1);
    if (entry->vui_ext_vcl_hrd_parameters_present_flag)
        bits += RuxPutHrdParameters(&entry->vclHrd, bs);
    if (entry->vui_ext_nal_hrd_parameters_present_flag ||
        entry->vui_ext_vcl_hrd_parameters_present_flag)
        bits += RuxPutOneBit(bs, entry->vui_ext_low_delay_hrd_flag, 1);
    bits += RuxPutOneBit(bs, entry->vui_ext_pic_struct_present_flag, 1);
    return bits;
}

uint32_t RuxPutSvcVuiParametersExtension(const RuxH264SvcVuiExt* ext, RuxBitstream* bs)
{
    // The count is one less than the number of entries and must lie inside the array. Otherwise,
    // and also for a record without an array, nothing is written and the result is 0.
    if (ext->vui_ext_num_entries_minus1 >= ext->capacity)
        return 0;
    uint32_t bits = RuxPutUe16(bs, ext->vui_ext_num_entries_minus1);
    for (uint32_t i = 0; i <= ext->vui_ext_num_entries_minus1; ++i)
        bits += RuxPutSvcVuiExtEntry(&ext->entries[i], bs);
    return bits;
}

// Writes the RBSP alone: the NAL header, start code and emulation prevention belong to
// RuxPutSpsNalUnit. The record has to stay within the narrow form that the assertions and the
// fixed values below describe.
uint32_t RuxPutSpsRbsp(RuxBitstream* bs, const RuxH264Sps* sps)
{
    uint32_t bits = RuxPutBits(bs, sps->profile_idc, 8);
    bits += RuxPutBits(bs, sps->profile_idc == 66 ? 0xE0u : 0x80u, 8);
    bits += RuxPutBits(bs, sps->level_idc, 8);
    bits += RuxPutUe8(bs, sps->seq_parameter_set_id);
    // Of the profiles that carry the chroma block, these two are written with it. The constants
    // are the values that the reader insists on: chroma format 1, both bit depths at 0 and no
    // transform bypass.
    if (sps->profile_idc == 100 || sps->profile_idc == 83)
    {
        bits += RuxPutUe8(bs, 1);
        bits += RuxPutUe8(bs, 0);
        bits += RuxPutUe8(bs, 0);
        bits += RuxPutOneBit(bs, 0, 1);
        // A set flag would have to be followed by scaling lists, which are not written here.
        RUX_ASSERT(!sps->seq_scaling_matrix_present_flag);
        bits += RuxPutOneBit(bs, sps->seq_scaling_matrix_present_flag, 1);
    }
    bits += RuxPutUe8(bs, sps->log2_max_frame_num_minus4);
    // Types 0 and 1 need further elements at this point; type 2 needs none, so the constant is the
    // complete coding.
    RUX_ASSERT(sps->pic_order_cnt_type == 2);
    bits += RuxPutUe8(bs, 2);
    bits += RuxPutUe8(bs, sps->max_num_ref_frames);
    bits += RuxPutOneBit(bs, sps->gaps_in_frame_num_value_allowed_flag, 1);
    bits += RuxPutUe16(bs, sps->pic_width_in_mbs_minus1);
    bits += RuxPutUe16(bs, sps->pic_height_in_map_units_minus1);
    bits += RuxPutOneBit(bs, 1, 1);  // frame_mbs_only_flag
    bits += RuxPutOneBit(bs, sps->direct_8x8_inference_flag, 1);
    bits += RuxPutOneBit(bs, sps->frame_cropping_flag, 1);
    if (sps->frame_cropping_flag)
    {
        bits += RuxPutUe16(bs, sps->frame_crop_left_offset);
        bits += RuxPutUe16(bs, sps->frame_crop_right_offset);
        bits += RuxPutUe16(bs, sps->frame_crop_top_offset);
        bits += RuxPutUe16(bs, sps->frame_crop_bottom_offset);
    }
    bits += RuxPutOneBit(bs, sps->vui_parameters_present_flag, 1);
    if (sps->vui_parameters_present_flag)
        bits += RuxPutVuiParameters(&sps->vui, bs);
    if (sps->profile_idc == 83)
    {
        bits += RuxPutOneBit(bs, sps->inter_layer_deblocking_filter_control_present_flag, 1);
        // With 0 no reference layer phases or offsets follow, and none are written; a value of 1
        // would make a reader expect them.
        RUX_ASSERT(sps->extended_spatial_scalability == 0);
        bits += RuxPutBits(bs, sps->extended_spatial_scalability, 2);
        bits += RuxPutOneBit(bs, sps->chroma_phase_x_plus1_flag, 1);
        bits += RuxPutBits(bs, sps->chroma_phase_y_plus1, 2);
        bits += RuxPutOneBit(bs, sps->seq_tcoeff_level_prediction_flag, 1);
        if (sps->seq_tcoeff_level_prediction_flag)
            bits += RuxPutOneBit(bs, sps->adaptive_tcoeff_level_prediction_flag, 1);
        bits += RuxPutOneBit(bs, sps->slice_header_restriction_flag, 1);
        bits += RuxPutOneBit(bs, sps->svc_vui_parameters_present_flag, 1);
        if (sps->svc_vui_parameters_present_flag)
            bits += RuxPutSvcVuiParametersExtension(&sps->svcVuiExt, bs);
        bits += RuxPutOneBit(bs, 0, 1);  // additional_extension2_flag
    }
    bits += RuxPutTrailingBits(bs);
    return bits;
}

// Writes a complete unit and returns its size in bits, with the start code and inserted prevention
// bytes included. The writer should stand on a byte boundary, because the prevention scan works on
// whole bytes.
uint32_t RuxPutSpsNalUnit(RuxBitstream* bs, const RuxH264Sps* sps, bool annexB)
{
    const size_t start = bs->position;
    // The value 1 in 32 bits is the four-byte start code 00 00 00 01.
    if (annexB)
        RuxPutBits(bs, 1, 32);
    // Profile 83 goes out as a subset SPS, type 15, and the others as type 7; with nal_ref_idc 1
    // the header byte is 0x2F or 0x27.
    RuxPutNalUnitHeader(bs, 1, sps->profile_idc == 83 ? 15 : 7);
    // Timing fields with zero bytes must not form a start code inside the unit.
    bs->preventionMark = bs->byteIndex;
    // The scan starts after the header with no zeros counted. Were the start code scanned as well,
    // a 3 would be put into it and break it.
    bs->zeroRun = 0;
    RuxPutSpsRbsp(bs, sps);
    // Must come after the whole RBSP: the trailing bits complete the last byte, and the scan
    // covers complete bytes only.
    RuxPutEmulationPreventionBytes(bs);
    return static_cast<uint32_t>(bs->position - start);
}

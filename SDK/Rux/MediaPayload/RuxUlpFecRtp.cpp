/*
 * Builds, encodes, parses and solves ULP FEC packets, whose payload and recovery fields are the
 * XOR of the media packets they protect. Adding a media packet sets its bit in a 48-bit mask
 * counted from snBase and XORs it in; removing it clears the bit and XORs the same data again,
 * which cancels it. Once a single bit is left, what remains is that packet, which can be read back
 * as header and payload. A sender therefore adds and encodes, while a receiver parses, removes the
 * media it has and recovers the last one.
 */
#include "RuxUlpFecRtp.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "RuxMediaPayload.h"

namespace
{
// Only the low 48 bits of snMask are used: bit 47 stands for snBase and bit 0 for snBase + 47.
constexpr uint64_t kMask48 = (uint64_t{1} << 48) - 1;

inline int16_t Offset(uint16_t seq, uint16_t base)
{
    // Signed distance modulo 65536, which keeps comparisons right across the wrap: seq 2 against
    // base 65534 gives 4, and the reverse gives -4. It is meaningful only for numbers less than
    // half the range apart.
    return static_cast<int16_t>(static_cast<uint16_t>(seq - base));
}

bool IsShortMask(uint64_t mask)
{
    // The low 32 bits stand for offsets 16 to 47. If they are clear, the 16-bit mask on the wire
    // is enough.
    return (mask & 0xFFFFFFFFu) == 0;
}

// The bytes after the fixed 12 of the header: CSRCs, extension, payload and padding.
size_t ProtectedLength(size_t headerLength, const RuxDataBuffer* payload)
{
    // A header with two CSRCs is 20 bytes long, so with a 100-byte payload the protected length is
    // 108. The first 12 bytes are left out because they are covered by the recovery fields or,
    // like the ssrc, supplied at recovery.
    return headerLength + RuxDataBufferGetLength(payload) - 12;
}

// The payload is written in place, so a view that shares received bytes gets its own block first.
bool MakeWritable(RuxUlpFecPacket* packet)
{
    // Without a block there are no bytes to write, so there is nothing to copy.
    if (!packet->payload.block || RuxDataBufferIsExclusive(&packet->payload))
        return true;
    return RuxDataBufferMakeExclusive(&packet->payload);
}

// Recovery fields and the serialized header after its first 12 bytes.
void XorHeader(RuxUlpFecPacket* packet, const RuxRtpHeader* header, size_t headerLength)
{
    // XOR is its own inverse, so this same function adds a header, takes it out again, or swaps
    // one for another.
    packet->pRecovery ^= RuxRtpHeaderGetPadding(header);
    packet->xRecovery ^= RuxRtpHeaderGetExtensionFlag(header);
    packet->mRecovery ^= RuxRtpHeaderGetMarker(header);
    packet->ccRecovery ^= static_cast<uint8_t>(RuxRtpHeaderGetCsrcCount(header) & 0x0F);
    packet->ptRecovery ^= static_cast<uint8_t>(RuxRtpHeaderGetPayloadType(header) & 0x7F);
    packet->tsRecovery ^= RuxRtpHeaderGetTimestamp(header);
    if (headerLength == 12)
        return;
    uint8_t bytes[RUX_ULP_FEC_MAX_RTP_HEADER_LENGTH];
    RuxRtpHeaderWrite(header, bytes);
    const size_t fecLength = RuxDataBufferGetLength(&packet->payload);
    // A FEC payload may be shorter than the header's variable part, for instance when it was
    // parsed with a small protection length. Bytes beyond its end are unprotected and are skipped.
    const size_t n = headerLength - 12 < fecLength ? headerLength - 12 : fecLength;
    if (n)
        RuxUlpFecXor(RuxDataBufferGetData(&packet->payload), bytes + 12, n);
}

void XorPacket(RuxUlpFecPacket* packet, const RuxRtpHeader* header, size_t headerLength,
               const RuxDataBuffer* payload)
{
    const size_t protectedLength = ProtectedLength(headerLength, payload);
    // The length is combined like any other field, so after all other packets are removed it
    // equals the length of the missing one.
    packet->lengthRecovery ^= static_cast<uint16_t>(protectedLength);
    XorHeader(packet, header, headerLength);
    // The media payload follows the CSRCs and extension in the protected bytes. With a 20-byte
    // header it starts at offset 8, just after what XorHeader wrote.
    const size_t start = headerLength - 12;
    const size_t fecLength = RuxDataBufferGetLength(&packet->payload);
    const size_t end = protectedLength < fecLength ? protectedLength : fecLength;
    if (end > start)
        RuxUlpFecXor(RuxDataBufferGetData(&packet->payload) + start,
                     RuxDataBufferGetDataConst(payload), end - start);
}
}  // namespace

void RuxUlpFecXor(uint8_t* dst, const uint8_t* src, size_t n)
{
    size_t i = 0;
    // Single bytes are handled until dst is 16-byte aligned, which the aligned loads and stores
    // below require. The source may have any alignment and is read with unaligned loads. With dst
    // 4 bytes past a boundary and n = 100, this takes 12 bytes, then one 64-byte step, one 16-byte
    // step and a tail of 8.
    while (i < n && (reinterpret_cast<uintptr_t>(dst + i) & 15) != 0)
    {
        dst[i] ^= src[i];
        ++i;
    }
#if defined(__SSE2__)
    // Four independent blocks per step keep the loads of one block off the path of the next.
    for (; i + 64 <= n; i += 64)
    {
        __m128i* d = reinterpret_cast<__m128i*>(dst + i);
        const __m128i* s = reinterpret_cast<const __m128i*>(src + i);
        const __m128i x0 = _mm_xor_si128(_mm_load_si128(d + 0), _mm_loadu_si128(s + 0));
        const __m128i x1 = _mm_xor_si128(_mm_load_si128(d + 1), _mm_loadu_si128(s + 1));
        const __m128i x2 = _mm_xor_si128(_mm_load_si128(d + 2), _mm_loadu_si128(s + 2));
        const __m128i x3 = _mm_xor_si128(_mm_load_si128(d + 3), _mm_loadu_si128(s + 3));
        _mm_store_si128(d + 0, x0);
        _mm_store_si128(d + 1, x1);
        _mm_store_si128(d + 2, x2);
        _mm_store_si128(d + 3, x3);
    }
    for (; i + 16 <= n; i += 16)
    {
        const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(dst + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_store_si128(reinterpret_cast<__m128i*>(dst + i), _mm_xor_si128(a, b));
    }
#else
    for (; i + 16 <= n; i += 16)
    {
        uint64_t a[2], b[2];
        // Copying through memcpy avoids both misaligned access to src and aliasing trouble from
        // reading bytes as 64-bit words.
        std::memcpy(a, dst + i, 16);
        std::memcpy(b, src + i, 16);
        a[0] ^= b[0];
        a[1] ^= b[1];
        std::memcpy(dst + i, a, 16);
    }
#endif
    for (; i < n; ++i) dst[i] ^= src[i];
}

// ---- Lifecycle ----

RuxUlpFecPacket* RuxUlpFecPacketConstruct(RuxUlpFecPacket* packet, RuxAllocator* allocator)
{
    // An empty mask marks a packet that protects nothing; snBase has no meaning until the first
    // media packet is added.
    packet->snBase = 0;
    packet->snMask = 0;
    packet->pRecovery = packet->xRecovery = packet->mRecovery = false;
    packet->ccRecovery = 0;
    packet->ptRecovery = 0;
    packet->tsRecovery = 0;
    packet->lengthRecovery = 0;
    // Kept because later growth of the payload in RuxUlpFecPacketAddMediaPacket allocates from it.
    packet->allocator = allocator;
    return RuxDataBufferConstruct(&packet->payload, 0, allocator) ? packet : nullptr;
}

//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |E|L|P|X|  CC   |M| PT recovery |            SN base            |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                          TS recovery                          |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |        length recovery        |       Protection Length       |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |             mask              | mask cont. (present only when L = 1)
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                 level-0 payload (Protection Length bytes)     |
RuxUlpFecPacket* RuxUlpFecPacketConstructFromPayload(RuxUlpFecPacket* packet,
                                                     const RuxDataBuffer* fecPayload)
{
    // Twelve fixed bytes and the 2-byte short mask are the least a FEC packet can have. This check
    // covers the reads up to the protection length without further tests.
    if (RuxDataBufferGetLength(fecPayload) < 14)
        return nullptr;
    if (!RuxUlpFecPacketConstruct(packet, RuxDataBufferGetAllocator(fecPayload)))
        return nullptr;
    RuxDataBuffer reader;
    // Reading moves a bit position, so a separate reader leaves the caller's buffer as it was.
    RuxDataBufferConstructCopy(&reader, fecPayload);
    RuxDataBufferSkipBits(&reader, 1);  // E
    const bool longMask = RuxDataBufferReadBits8(&reader, 1);
    packet->pRecovery = RuxDataBufferReadBits8(&reader, 1);
    packet->xRecovery = RuxDataBufferReadBits8(&reader, 1);
    packet->ccRecovery = RuxDataBufferReadBits8(&reader, 4);
    packet->mRecovery = RuxDataBufferReadBits8(&reader, 1);
    packet->ptRecovery = RuxDataBufferReadBits8(&reader, 7);
    packet->snBase = RuxDataBufferReadBits16(&reader, 16);
    packet->tsRecovery = RuxDataBufferReadBits32(&reader, 32);
    packet->lengthRecovery = RuxDataBufferReadBits16(&reader, 16);
    const size_t protectionLength = RuxDataBufferReadBits16(&reader, 16);
    const size_t maskBits = longMask ? 48 : 16;
    // Mask and payload are checked together before either is read. A 14-byte input with L = 1
    // fails here: 16 bits remain, but the long mask needs 48.
    if (RuxDataBufferGetRemainingReadableBitCount(&reader) < 8 * protectionLength + maskBits)
    {
        RuxDataBufferDestruct(&reader);
        // The packet is already constructed at this point, so it is destructed before null is
        // returned, and the caller has nothing to clean up.
        RuxUlpFecPacketDestruct(packet);
        return nullptr;
    }
    // A short mask is moved up to bits 47 to 32, so that bit 47 means snBase in both forms and the
    // rest of the code need not know which one was on the wire.
    packet->snMask = longMask ? RuxDataBufferReadBits64(&reader, 48)
                              : uint64_t{RuxDataBufferReadBits16(&reader, 16)} << 32;
    RuxDataBufferAssignFromRead(&packet->payload, &reader, protectionLength);
    const size_t extra = RuxDataBufferGetRemainingReadableBitCount(&reader) / 8;
    if (extra)
        RUX_LOG(RUX_LOG_INFO, RuxFecGetLogCategory(),
                "Ignoring FEC layers 1+ (%zu extra bytes) in ULP FEC packet", extra);
    RuxDataBufferDestruct(&reader);
    return packet;
}

void RuxUlpFecPacketDestruct(RuxUlpFecPacket* packet)
{
    RuxDataBufferDestruct(&packet->payload);
}

// ---- Wire ----

size_t RuxUlpFecPacketGetLength(const RuxUlpFecPacket* packet)
{
    // The fixed part is 12 bytes, followed by 2 bytes of short mask or 6 bytes of long mask.
    return RuxDataBufferGetLength(&packet->payload) + (IsShortMask(packet->snMask) ? 14 : 18);
}

bool RuxUlpFecPacketEncodePayload(const RuxUlpFecPacket* packet, RuxDataBuffer* out,
                                  RuxAllocator* allocator)
{
    RUX_ASSERT((packet->snMask & ~kMask48) == 0);
    const size_t payloadLength = RuxDataBufferGetLength(&packet->payload);
    // The protection length is a 16-bit field, so 65535 bytes is the most that can be expressed.
    if (payloadLength >= 65536)
        return false;
    // The full size is reserved first, so the writes below have room and an allocation failure is
    // reported before anything is written.
    if (!RuxDataBufferReserveDiscard(out, RuxUlpFecPacketGetLength(packet), allocator))
        return false;
    RuxDataBufferSetLength(out, 0);
    RuxDataBufferSetBitPosition(out, 0);
    const bool shortMask = IsShortMask(packet->snMask);
    RuxDataBufferWriteBits8(out, 0, 1);
    RuxDataBufferWriteBits8(out, shortMask ? 0 : 1, 1);
    RuxDataBufferWriteBits8(out, packet->pRecovery, 1);
    RuxDataBufferWriteBits8(out, packet->xRecovery, 1);
    RuxDataBufferWriteBits8(out, packet->ccRecovery, 4);
    RuxDataBufferWriteBits8(out, packet->mRecovery, 1);
    RuxDataBufferWriteBits8(out, packet->ptRecovery, 7);
    RuxDataBufferWriteBits16(out, packet->snBase, 16);
    RuxDataBufferWriteBits32(out, packet->tsRecovery, 32);
    RuxDataBufferWriteBits16(out, packet->lengthRecovery, 16);
    RuxDataBufferWriteBits16(out, static_cast<uint16_t>(payloadLength), 16);
    if (shortMask)
        RuxDataBufferWriteBits16(out, static_cast<uint16_t>(packet->snMask >> 32), 16);
    else
        RuxDataBufferWriteBits64(out, packet->snMask, 48);
    if (payloadLength)
        RuxDataBufferWriteBytes(out, RuxDataBufferGetDataConst(&packet->payload), payloadLength);
    return true;
}

// ---- Protection ----

bool RuxUlpFecPacketCanAddSeq(const RuxUlpFecPacket* packet, uint16_t seq)
{
    // An empty packet takes its base from whichever number is added first.
    if (packet->snMask == 0)
        return true;
    const int offset = Offset(seq, packet->snBase);
    // Inside the current mask the only obstacle is a number already present; XORing it in twice
    // would cancel it.
    if (offset >= 0 && offset < RUX_ULP_FEC_PACKET_BITS_IN_LONG_MASK_)
        return (packet->snMask & RuxUlpFecPacketFecMaskBit_(offset)) == 0;
    if (offset < 0)
    {
        // A number before the base is allowed if it and the last protected number fit in 48. With
        // 140 as the last, 95 spans 45 and is accepted, while 92 spans 48 and is refused. The test
        // for a negative span catches distances so large that the 16-bit difference wraps.
        const int span = Offset(RuxUlpFecPacketGetLastProtectedSeq(packet), seq);
        return span >= 0 && span < RUX_ULP_FEC_PACKET_BITS_IN_LONG_MASK_;
    }
    // Measured from the first protected number and not from snBase, because removals can leave
    // unused offsets at the front of the mask.
    const int span = Offset(seq, RuxUlpFecPacketGetFirstProtectedSeq(packet));
    return span >= 0 && span < RUX_ULP_FEC_PACKET_BITS_IN_LONG_MASK_;
}

bool RuxUlpFecPacketAddMediaPacket(RuxUlpFecPacket* packet, const RuxRtpHeader* header,
                                   const RuxDataBuffer* payload)
{
    const uint16_t seq = RuxRtpHeaderGetSequenceNumber(header);
    const size_t headerLength = RuxRtpHeaderGetLength(header);
    if (headerLength > RUX_ULP_FEC_MAX_RTP_HEADER_LENGTH || !RuxUlpFecPacketCanAddSeq(packet, seq))
        return false;
    const size_t protectedLength = ProtectedLength(headerLength, payload);
    RuxDataBuffer* fec = &packet->payload;
    const size_t fecLength = RuxDataBufferGetLength(fec);
    const size_t needed = protectedLength > fecLength ? protectedLength : fecLength;
    // The payload must be present, unshared and large enough before it is XORed in place. The
    // allocation comes before any change to mask, base or fields, so a failure leaves the packet
    // as it was.
    if (!fec->block || !RuxDataBufferIsExclusive(fec) || RuxDataBufferGetCapacity(fec) < needed)
    {
        if (!RuxDataBufferReserveKeep(fec, needed, packet->allocator))
            return false;
    }

    if (packet->snMask == 0)
    {
        packet->snBase = seq;
    }
    else
    {
        const int offset = Offset(seq, packet->snBase);
        if (offset < 0)
        {
            packet->snBase = seq;
            // Moving the base back moves the existing bits down. With base 100, adding 98 makes
            // the base 98, and the bit for 100 goes from 47 to 45. RuxUlpFecPacketCanAddSeq has
            // ensured that the last number still fits, so no bit is shifted out.
            packet->snMask >>= -offset;
        }
        else if (offset >= RUX_ULP_FEC_PACKET_BITS_IN_LONG_MASK_)
        {
            // Unused offsets at the front are dropped to make room. With base 100 and 110 as the
            // first protected number, adding 150 shifts the mask left by 10 and rebases to 110,
            // which puts 150 at offset 40.
            const uint16_t first = RuxUlpFecPacketGetFirstProtectedSeq(packet);
            packet->snMask = (packet->snMask << Offset(first, packet->snBase)) & kMask48;
            packet->snBase = first;
        }
    }
    packet->snMask |= RuxUlpFecPacketFecMaskBit_(Offset(seq, packet->snBase));

    if (fecLength < protectedLength)
    {
        // Earlier, shorter packets count as zero-padded, so the new tail must start at zero. Going
        // from 30 to 36 bytes clears bytes 30 to 35, and the XOR then places the new packet's
        // bytes there.
        std::memset(RuxDataBufferGetData(fec) + fecLength, 0, protectedLength - fecLength);
        RuxDataBufferSetLength(fec, protectedLength);
    }
    XorPacket(packet, header, headerLength, payload);
    return true;
}

bool RuxUlpFecPacketRemoveMediaPacket(RuxUlpFecPacket* packet, const RuxRtpHeader* header,
                                      const RuxDataBuffer* payload)
{
    const uint16_t seq = RuxRtpHeaderGetSequenceNumber(header);
    const size_t headerLength = RuxRtpHeaderGetLength(header);
    // MakeWritable comes last in the condition, so a packet that is going to be refused does not
    // cause a copy.
    if (headerLength > RUX_ULP_FEC_MAX_RTP_HEADER_LENGTH ||
        !RuxUlpFecPacketIsSeqProtected(packet, seq) || !MakeWritable(packet))
        return false;
    // Base and payload length stay as they are after a removal, so snBase may no longer be a
    // protected number itself.
    packet->snMask &= ~RuxUlpFecPacketFecMaskBit_(Offset(seq, packet->snBase));
    XorPacket(packet, header, headerLength, payload);
    return true;
}

bool RuxUlpFecPacketReplaceRtpHeader(RuxUlpFecPacket* packet, const RuxRtpHeader* oldHeader,
                                     const RuxRtpHeader* newHeader)
{
    const uint16_t seq = RuxRtpHeaderGetSequenceNumber(oldHeader);
    const size_t headerLength = RuxRtpHeaderGetLength(oldHeader);
    // Both headers must have the same number and length. A different length would shift where the
    // payload begins in the protected bytes and change the length recovery, neither of which is
    // updated here.
    if (headerLength > RUX_ULP_FEC_MAX_RTP_HEADER_LENGTH ||
        !RuxUlpFecPacketIsSeqProtected(packet, seq) ||
        RuxRtpHeaderGetSequenceNumber(newHeader) != seq ||
        RuxRtpHeaderGetLength(newHeader) != headerLength || !MakeWritable(packet))
        return false;
    // The first call cancels the old header and the second puts in the new one; mask and payload
    // contribution are unaffected.
    XorHeader(packet, oldHeader, headerLength);
    XorHeader(packet, newHeader, headerLength);
    return true;
}

bool RuxUlpFecPacketGetRecoveredMediaPacket(const RuxUlpFecPacket* packet, uint32_t ssrc,
                                            RuxRtpHeader* header, RuxDataBuffer* payload)
{
    const size_t fecLength = RuxDataBufferGetLength(&packet->payload);
    // With two or more packets left the fields are still a mixture, and with none there is nothing
    // to recover. A recovered length beyond the protected bytes means that the tail of the packet
    // is not available.
    if (!RuxUlpFecPacketContainsOneSeq(packet) || packet->lengthRecovery > fecLength)
        return false;
    RuxRtpHeaderSetPadding(header, packet->pRecovery);
    RuxRtpHeaderSetMarker(header, packet->mRecovery);
    RuxRtpHeaderSetPayloadType(header, packet->ptRecovery);
    RuxRtpHeaderSetSequenceNumber(header, RuxUlpFecPacketGetFirstProtectedSeq(packet));
    RuxRtpHeaderSetTimestamp(header, packet->tsRecovery);
    // No recovery field holds the ssrc, so the caller has to supply that of the protected stream.
    RuxRtpHeaderSetSsrc(header, ssrc);
    // Entries left from an earlier use of the header would otherwise mix with the recovered ones.
    RuxRtpHeaderClearCsrcs(header);
    RuxRtpHeaderClearExtension(header);
    // Without CSRCs or an extension the protected bytes are the payload itself, starting at offset
    // 0.
    if (packet->ccRecovery == 0 && !packet->xRecovery)
        return RuxDataBufferAssignSubBuffer(payload, &packet->payload, 0, packet->lengthRecovery);

    RuxDataBuffer reader;
    RuxDataBufferConstructCopy(&reader, &packet->payload);
    // Limiting the reader to the recovered length keeps the parsing of CSRCs and extension from
    // running into bytes past this packet's end.
    RuxDataBufferSetLength(&reader, packet->lengthRecovery);
    bool ok = true;
    for (uint8_t i = 0; ok && i < packet->ccRecovery; ++i)
        ok = RuxDataBufferGetRemainingReadableBitCount(&reader) >= 32 &&
             RuxRtpHeaderAddCsrc(header, RuxDataBufferReadBits32(&reader, 32));
    if (ok && packet->xRecovery)
    {
        ok = RuxDataBufferGetRemainingReadableBitCount(&reader) >= 32;
        if (ok)
        {
            const uint16_t profile = RuxDataBufferReadBits16(&reader, 16);
            // The extension length counts 32-bit words, so 3 words are 12 bytes. If constructing
            // the extension from the reader fails, the whole recovery fails.
            const size_t words = RuxDataBufferReadBits16(&reader, 16);
            RuxDataBuffer extension;
            ok = RuxDataBufferConstructFromRead(&extension, &reader, 4 * words) != nullptr;
            if (ok)
            {
                ok = RuxRtpHeaderSetExtension(header, profile, &extension);
                RuxDataBufferDestruct(&extension);
            }
        }
    }
    // What the reader has passed is the variable part of the header. With two CSRCs, no extension
    // and a recovered length of 108, 8 bytes are consumed and the payload is the remaining 100. On
    // failure the header may already be partly filled in.
    const size_t consumed = RuxDataBufferGetBitPosition(&reader) / 8;
    RuxDataBufferDestruct(&reader);
    return ok && RuxDataBufferAssignSubBuffer(payload, &packet->payload, consumed,
                                              packet->lengthRecovery - consumed);
}

bool RuxUlpFecPacketIsSeqProtected(const RuxUlpFecPacket* packet, uint16_t seq)
{
    // The range check has to come before the mask test, since an offset outside 0 to 47 has no
    // bit.
    const int offset = Offset(seq, packet->snBase);
    return offset >= 0 && offset < RUX_ULP_FEC_PACKET_BITS_IN_LONG_MASK_ &&
           (packet->snMask & RuxUlpFecPacketFecMaskBit_(offset)) != 0;
}

bool RuxUlpFecPacketContainsOneSeq(const RuxUlpFecPacket* packet)
{
    return std::popcount(packet->snMask) == 1;
}

uint16_t RuxUlpFecPacketGetFirstProtectedSeq(const RuxUlpFecPacket* packet)
{
    if (packet->snMask == 0)
        return packet->snBase;
    // The highest set bit is the smallest offset. With base 98 and bit 45 as the highest, the
    // offset is 2 and the result is 100. The cast wraps the sum, so base 65530 with offset 6 gives
    // 0.
    const int highest = 63 - std::countl_zero(packet->snMask);
    return static_cast<uint16_t>(packet->snBase + (47 - highest));
}

uint16_t RuxUlpFecPacketGetLastProtectedSeq(const RuxUlpFecPacket* packet)
{
    if (packet->snMask == 0)
        return packet->snBase;
    // The lowest set bit is the largest offset. The empty mask is handled above, where the count
    // of trailing zeros would be 64 and give no valid offset.
    const int lowest = std::countr_zero(packet->snMask);
    return static_cast<uint16_t>(packet->snBase + (47 - lowest));
}

// ---- Shared FEC packets ----

void RuxUlpFecPacketDelete(RuxUlpFecPacket* packet, RuxAllocator* allocator)
{
    // The payload is released before the memory that holds the packet. The allocator must be the
    // one the packet's memory came from, as in RuxUlpFecPacketMakeShared.
    RuxUlpFecPacketDestruct(packet);
    RuxAllocatorDeallocate(allocator, packet, sizeof *packet);
}

RuxSharedPtr_RuxUlpFecPacket* RuxUlpFecPacketMakeShared(RuxSharedPtr_RuxUlpFecPacket* p,
                                                        RuxAllocator* allocator)
{
    // The pointer is put in its default state first, so it is already constructed if the
    // allocation below fails.
    RuxSharedPtr_RuxUlpFecPacketConstructDefault(p);
    auto* packet =
        static_cast<RuxUlpFecPacket*>(RuxAllocatorAllocate(allocator, sizeof(RuxUlpFecPacket)));
    if (!packet)
        return nullptr;
    RuxUlpFecPacketConstruct(packet, allocator);
    // The shared pointer receives RuxUlpFecPacketDelete as its deleter. If it cannot be set up, it
    // has not taken the packet over, so the packet is deleted here.
    if (!RuxSharedPtr_RuxUlpFecPacketConstruct(p, packet, RuxUlpFecPacketDelete, allocator))
    {
        RuxUlpFecPacketDelete(packet, allocator);
        return nullptr;
    }
    return p;
}

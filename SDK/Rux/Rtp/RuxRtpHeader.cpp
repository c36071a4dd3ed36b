#include "RuxRtpHeader.h"

#include <cstring>

#include "RuxAssert.h"
#include "RuxRandomBytes.h"
#include "RuxTransport.h"

namespace
{
constexpr size_t kFixedHeaderSize = 12;
constexpr size_t kCsrcBlockBytes = RUX_RTP_MAX_CSRCS * sizeof(uint32_t);

bool TakeCsrcBlock(RuxRtpHeader* h)
{
    if (h->csrcs)
        return true;
    h->csrcs = static_cast<uint32_t*>(RuxAllocatorAllocate(h->allocator, kCsrcBlockBytes));
    return h->csrcs != nullptr;
}

void FreeCsrcBlock(RuxRtpHeader* h)
{
    if (h->csrcs)
        RuxAllocatorDeallocate(h->allocator, h->csrcs, kCsrcBlockBytes);
    h->csrcs = nullptr;
}

void CopyScalars(RuxRtpHeader* h, const RuxRtpHeader* other)
{
    h->padding = other->padding;
    h->extension = other->extension;
    h->marker = other->marker;
    h->payloadType = other->payloadType;
    h->sequenceNumber = other->sequenceNumber;
    h->extensionProfile = other->extensionProfile;
    h->timestamp = other->timestamp;
    h->ssrc = other->ssrc;
    h->csrcCount = other->csrcCount;
    h->receiveTime = other->receiveTime;
}
}  // namespace

RuxRtpHeader* RuxRtpHeaderConstruct(RuxRtpHeader* h, RuxAllocator* allocator)
{
    std::memset(h, 0, sizeof *h);
    h->allocator = allocator;
    RuxDataBufferConstruct(&h->extensionData, 0, allocator);
    h->receiveTime = RuxTimeGetCurrentMonotonicTime();
    return h;
}

RuxRtpHeader* RuxRtpHeaderConstructCopy(RuxRtpHeader* h, const RuxRtpHeader* other)
{
    std::memset(h, 0, sizeof *h);
    h->allocator = other->allocator;
    RuxDataBufferConstructCopy(&h->extensionData, &other->extensionData);
    if (other->csrcs)
    {
        if (!TakeCsrcBlock(h))
        {
            RuxDataBufferDestruct(&h->extensionData);
            return nullptr;
        }
        std::memcpy(h->csrcs, other->csrcs, other->csrcCount * sizeof(uint32_t));
    }
    CopyScalars(h, other);
    return h;
}

RuxRtpHeader* RuxRtpHeaderAssign(RuxRtpHeader* h, const RuxRtpHeader* other)
{
    if (h == other)
        return h;
    if (other->csrcs)
    {
        if (!TakeCsrcBlock(h))
            return nullptr;
        std::memcpy(h->csrcs, other->csrcs, other->csrcCount * sizeof(uint32_t));
    }
    else
    {
        FreeCsrcBlock(h);
    }
    RuxDataBufferAssign(&h->extensionData, &other->extensionData);
    CopyScalars(h, other);
    return h;
}

void RuxRtpHeaderDestruct(RuxRtpHeader* h)
{
    RuxDataBufferDestruct(&h->extensionData);
    FreeCsrcBlock(h);
    h->csrcCount = 0;
}

uint32_t RuxRtpHeaderGetCsrc(const RuxRtpHeader* h, size_t index)
{
    RUX_ASSERT(index < h->csrcCount);
    return h->csrcs[index];
}

bool RuxRtpHeaderGetExtension(const RuxRtpHeader* h, uint16_t* profile, RuxDataBuffer* outBuffer)
{
    if (!h->extension)
        return false;
    if (!RuxDataBufferAssign(outBuffer, &h->extensionData))
        return false;
    *profile = h->extensionProfile;
    return true;
}

bool RuxRtpHeaderSetExtension(RuxRtpHeader* h, uint16_t profile, const RuxDataBuffer* data)
{
    h->extension = true;
    h->extensionProfile = profile;
    const size_t length = RuxDataBufferGetLength(data);
    if (length % 4 == 0)
        return RuxDataBufferAssign(&h->extensionData, data) != nullptr;

    const size_t needed = length + (4 - length % 4);
    if (RuxDataBufferGetCapacity(data) < needed)
    {
        RuxDataBuffer own;
        if (!RuxDataBufferConstruct(&own, needed, h->allocator))
            return false;
        std::memcpy(RuxDataBufferGetData(&own), RuxDataBufferGetDataConst(data), length);
        RuxDataBufferSwap(&own, &h->extensionData);
        RuxDataBufferDestruct(&own);
    }
    else
    {
        // The caller's bytes past its length may be someone else's: pad a copy, never the
        // shared block.
        if (!RuxDataBufferAssign(&h->extensionData, data) ||
            !RuxDataBufferMakeExclusive(&h->extensionData))
            return false;
    }
    std::memset(RuxDataBufferGetData(&h->extensionData) + length, 0, needed - length);
    return RuxDataBufferSetLength(&h->extensionData, needed);
}

bool RuxRtpHeaderAddCsrc(RuxRtpHeader* h, uint32_t csrc)
{
    if (h->csrcCount >= RUX_RTP_MAX_CSRCS || !TakeCsrcBlock(h))
        return false;
    h->csrcs[h->csrcCount++] = csrc;
    return true;
}

size_t RuxRtpHeaderGetLength(const RuxRtpHeader* h)
{
    size_t length = kFixedHeaderSize + 4 * h->csrcCount;
    if (h->extension)
        length += 4 + RuxDataBufferGetLength(&h->extensionData);
    return length;
}

uint8_t* RuxRtpHeaderWrite(const RuxRtpHeader* h, uint8_t* buffer)
{
    uint8_t* out = buffer;
    *out++ = static_cast<uint8_t>(0x80 | (h->padding ? 0x20 : 0) | (h->extension ? 0x10 : 0) |
                                  (h->csrcCount & 0x0F));
    *out++ = static_cast<uint8_t>((h->marker ? 0x80 : 0) | (h->payloadType & 0x7F));
    RuxWriteUint16BigEndian(h->sequenceNumber, out);
    RuxWriteUint32BigEndian(h->timestamp, out + 2);
    RuxWriteUint32BigEndian(h->ssrc, out + 6);
    out += 10;
    for (size_t i = 0; i < h->csrcCount; ++i, out += 4) RuxWriteUint32BigEndian(h->csrcs[i], out);
    if (!h->extension)
        return out;
    const size_t bodyLength = RuxDataBufferGetLength(&h->extensionData);
    RuxWriteUint16BigEndian(h->extensionProfile, out);
    RuxWriteUint16BigEndian(static_cast<uint16_t>(bodyLength / 4), out + 2);
    out += 4;
    if (bodyLength)
        std::memcpy(out, RuxDataBufferGetDataConst(&h->extensionData), bodyLength);
    return out + bodyLength;
}

//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|X|  CC   |M|     PT      |       sequence number         |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                           timestamp                           |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |           synchronization source (SSRC) identifier            |
// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// |            contributing source (CSRC) identifiers             |
// |                             ....                              |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |      defined by profile       |           length              |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                  header extension (length words)              |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
bool RuxRtpHeaderParse(RuxRtpHeader* h, const RuxDataBuffer* packet, RuxDataBuffer* payloadOut)
{
    h->receiveTime = RuxTimeGetCurrentMonotonicTime();
    const size_t length = RuxDataBufferGetLength(packet);
    if (length < kFixedHeaderSize)
        return false;
    const uint8_t* bytes = RuxDataBufferGetDataConst(packet);
    if ((bytes[0] >> 6) != 2)
        return false;
    h->padding = (bytes[0] & 0x20) != 0;
    h->extension = (bytes[0] & 0x10) != 0;
    h->csrcCount = bytes[0] & 0x0F;
    h->marker = (bytes[1] & 0x80) != 0;
    h->payloadType = bytes[1] & 0x7F;
    h->sequenceNumber = RuxReadUint16BigEndian(bytes + 2);
    h->timestamp = RuxReadUint32BigEndian(bytes + 4);
    h->ssrc = RuxReadUint32BigEndian(bytes + 8);
    size_t position = kFixedHeaderSize;

    if (h->csrcCount)
    {
        if (length - position < 4 * h->csrcCount || !TakeCsrcBlock(h))
            return false;
        for (size_t i = 0; i < h->csrcCount; ++i, position += 4)
            h->csrcs[i] = RuxReadUint32BigEndian(bytes + position);
    }
    if (h->extension)
    {
        if (length - position < 4)
            return false;
        h->extensionProfile = RuxReadUint16BigEndian(bytes + position);
        const size_t bodyLength =
            4 * static_cast<size_t>(RuxReadUint16BigEndian(bytes + position + 2));
        position += 4;
        if (length - position < bodyLength ||
            !RuxDataBufferAssignSubBuffer(&h->extensionData, packet, position, bodyLength))
            return false;
        position += bodyLength;
    }

    size_t payloadLength = length - position;
    if (h->padding && payloadLength > 0)
    {
        // A count that would reach into the header is not padding the sender could have meant:
        // the payload is kept whole.
        const size_t count = bytes[length - 1];
        if (count < payloadLength)
            payloadLength -= count;
    }
    return RuxDataBufferAssignSubBuffer(payloadOut, packet, position, payloadLength) != nullptr;
}

RuxRtpSenderHeader* RuxRtpHeaderConstructRandom(RuxRtpSenderHeader* senderHeader,
                                                RuxAllocator* allocator)
{
    uint8_t timestamp[4];
    uint8_t sequence[2];
    uint8_t ssrc[4];
    if (!RuxRandomGetBytes(timestamp, sizeof timestamp) ||
        !RuxRandomGetBytes(sequence, sizeof sequence) || !RuxRandomGetBytes(ssrc, sizeof ssrc))
        return nullptr;
    senderHeader->initialTimestamp = RuxReadUint32BigEndian(timestamp);
    senderHeader->initialSequenceNumber = RuxReadUint16BigEndian(sequence) & 0x7FFF;
    if (!RuxRtpHeaderConstruct(&senderHeader->header, allocator))
        return nullptr;
    senderHeader->header.timestamp = senderHeader->initialTimestamp;
    senderHeader->header.sequenceNumber = senderHeader->initialSequenceNumber;
    senderHeader->header.ssrc = RuxReadUint32BigEndian(ssrc);
    return senderHeader;
}

bool RuxRtpHeaderSetSsrcMasked(RuxRtpHeader* h, uint32_t value, uint32_t mask)
{
    if (mask == 0xFFFFFFFFu)
    {
        h->ssrc = value;
        return true;
    }
    uint8_t random[4];
    if (!RuxRandomGetBytes(random, sizeof random))
        return false;
    h->ssrc = (value & mask) | (RuxReadUint32BigEndian(random) & ~mask);
    return true;
}

RuxRtpHeader* RuxRtpHeaderAdvance(RuxRtpHeader* h, uint8_t payloadType, uint32_t timestampIncrement,
                                  bool marker)
{
    RuxRtpHeaderSetPayloadType(h, payloadType);
    RuxRtpHeaderIncrementSequenceNumber(h);
    RuxRtpHeaderAddTimestamp(h, timestampIncrement);
    h->marker = marker;
    return h;
}

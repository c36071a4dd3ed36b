#include "RuxRtxPayload.h"

RuxRtxPayload* RuxRtxPayloadConstruct(RuxRtxPayload* rtx, uint16_t originalSequenceNumber,
                                      const RuxDataBuffer* payload)
{
    rtx->originalSequenceNumber = originalSequenceNumber;
    return RuxDataBufferConstructCopy(&rtx->data, payload) ? rtx : nullptr;
}

void RuxRtxPayloadDestruct(RuxRtxPayload* rtx)
{
    RuxDataBufferDestruct(&rtx->data);
}

//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |            OSN                |  original RTP payload ...     |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
RuxRtxPayload* RuxRtxPayloadParse(RuxRtxPayload* rtx, const RuxDataBuffer* packetPayload)
{
    RuxDataBuffer reader;
    RuxDataBufferConstructCopy(&reader, packetPayload);
    if (RuxDataBufferGetRemainingReadableBitCount(&reader) < 16)
    {
        RuxDataBufferDestruct(&reader);
        return nullptr;
    }
    rtx->originalSequenceNumber = RuxDataBufferReadBits16(&reader, 16);
    const size_t rest = RuxDataBufferGetRemainingReadableBitCount(&reader) / 8;
    RuxRtxPayload* result =
        RuxDataBufferConstructFromRead(&rtx->data, &reader, rest) ? rtx : nullptr;
    RuxDataBufferDestruct(&reader);
    return result;
}

bool RuxRtxPayloadWrite(const RuxRtxPayload* rtx, RuxDataBuffer* out, RuxAllocator* allocator)
{
    const size_t length = RuxDataBufferGetLength(&rtx->data);
    if (!RuxDataBufferReserveDiscard(out, length + 2, allocator))
        return false;
    RuxDataBufferSetLength(out, 0);
    RuxDataBufferSetBitPosition(out, 0);
    RuxDataBufferWriteBits16(out, rtx->originalSequenceNumber, 16);
    if (length)
        RuxDataBufferWriteBuffer(out, &rtx->data);
    return true;
}

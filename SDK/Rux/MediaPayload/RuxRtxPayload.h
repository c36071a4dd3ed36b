#pragma once
// Retransmission payload (RFC 4588): a NACKed packet sent again as its original sequence number
// (OSN) followed by its original payload. The sender builds one from the sent-packet cache; the
// receiver parses one and treats the inner payload as the lost packet.
//
// The data shares the original payload's bytes. A plain value; not locked; nothing here logs.

#include "RuxDataBuffer.h"
#include "RuxTypes.h"

struct RuxRtxPayload
{
    uint16_t originalSequenceNumber;
    RuxDataBuffer data;
};

// Shares payload. Null when the view cannot be made.
RuxRtxPayload* RuxRtxPayloadConstruct(RuxRtxPayload* rtx, uint16_t originalSequenceNumber,
                                      const RuxDataBuffer* payload);
void RuxRtxPayloadDestruct(RuxRtxPayload* rtx);
inline uint16_t RuxRtxPayloadGetOriginalSequenceNumber(const RuxRtxPayload* rtx)
{
    return rtx->originalSequenceNumber;
}
inline RuxDataBuffer* RuxRtxPayloadGetData(RuxRtxPayload* rtx)
{
    return &rtx->data;
}
// Constructs rtx from a received retransmission payload: the OSN, then a view of the remaining
// bytes. Null (nothing to destruct) for fewer than 2 bytes.
RuxRtxPayload* RuxRtxPayloadParse(RuxRtxPayload* rtx, const RuxDataBuffer* packetPayload);
// Writes the OSN and the data into out (given its own storage, old content dropped): exactly data
// length + 2 bytes. False when the storage cannot be had.
bool RuxRtxPayloadWrite(const RuxRtxPayload* rtx, RuxDataBuffer* out, RuxAllocator* allocator);

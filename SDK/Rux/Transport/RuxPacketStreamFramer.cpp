/*
 * Plugs an 8-byte chunk header into the shared stream framer core. Incoming bytes are parsed by
 * the core through kFormat and ReadHeader, while RuxPacketStreamFramerSendData writes the same
 * header in front of the caller's buffers. Construction hands the core the format, the send and
 * reset operations and the framer itself as user data. Sending keeps no state between calls, so a
 * caller that splits a packet has to pass last = true with its final chunk.
 */
#include "RuxPacketStreamFramer.h"

#include "RuxTransport.h"

namespace
{
constexpr size_t kHeader = RUX_PACKET_STREAM_HEADER_SIZE;

// The 8 header bytes at p (diagram in the header file); false for a malformed header.
bool ReadHeader(const uint8_t* p, RuxStreamFrameHeader* header)
{
    if (p[0] != 'R' || p[1] != 'X' || p[2] != 0 || p[3] > 1)
        return false;
    header->more = p[3] == 1;
    header->payloadLength = RuxReadUint32BigEndian(p + 4);
    return true;
}

const RuxStreamFrameFormat kFormat = {
    kHeader,
    kHeader,
    true,
    ReadHeader,
    "Malformed header on packet stream",
    "packet stream",
    RuxTransportGetLogCategory,
};
}  // namespace

RuxPacketStreamFramer* RuxPacketStreamFramerConstruct(RuxPacketStreamFramer* ps,
                                                      RuxBool completeOnly, RuxAllocator* allocator)
{
    return RuxStreamFramerCoreConstruct(&ps->core, &kFormat, completeOnly, allocator,
                                        RuxPacketStreamFramerSendData, RuxPacketStreamFramerReset,
                                        ps)
               ? ps
               : nullptr;
}

void RuxPacketStreamFramerDestruct(RuxPacketStreamFramer* ps)
{
    RuxStreamFramerCoreDestruct(&ps->core);
}

RuxStreamFramer* RuxPacketStreamFramerGetFramer(RuxPacketStreamFramer* ps)
{
    return &ps->core.baseFramer;
}

void RuxPacketStreamFramerSetMaxPacketSize(RuxPacketStreamFramer* ps, uint64_t maxPacketSize)
{
    RuxStreamFramerCoreSetMaxPacketSize(&ps->core, maxPacketSize);
}

bool RuxPacketStreamFramerSendData(RuxStreamFramer* framer, void* userData,
                                   const RuxTransportBuffer* buffers, size_t count, RuxBool last,
                                   RuxStreamFramerSendFunction send, void* context)
{
    RuxStreamFramerCore* core = RuxStreamFramerCoreOf(framer, userData);
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i)
    {
        total += buffers[i].length;
        // Tested on every pass, so the loop stops once the 32-bit length field is exceeded; a
        // total of exactly 4294967295 still passes.
        if (total > 0xFFFFFFFFu)
            return false;
    }
    // A 300-byte chunk sent with last = false gets the header bytes 'R' 'X' 0 1 0 0 1 44.
    uint8_t header[kHeader] = {'R', 'X', 0, static_cast<uint8_t>(last ? 0 : 1)};
    RuxWriteUint32BigEndian(static_cast<uint32_t>(total), header + 4);
    // The prefix points at this function's stack, so it is valid just until the call returns.
    const RuxTransportBuffer prefix = {header, kHeader};
    return RuxStreamFramerSendWithPrefix(framer, RuxStringGetAllocator(&core->buffer), &prefix, 1,
                                         buffers, count, send, context);
}

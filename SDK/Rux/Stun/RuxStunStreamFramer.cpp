#include "RuxStunStreamFramer.h"

#include "RuxStunMessage.h"
#include "RuxTransport.h"

namespace
{
constexpr size_t kHeaderSize = 20;

// A message starts with two zero bits; bytes 2-3 give its length after the 20-byte header, which
// is delivered with it.
bool ReadMessageLength(const uint8_t* at, RuxStreamFrameHeader* header)
{
    if (at[0] >= 64)
        return false;
    header->payloadLength = RuxReadUint16BigEndian(at + 2) + kHeaderSize;
    header->more = false;
    return true;
}

const RuxStreamFrameFormat kFormat = {
    4,
    0,
    true,
    ReadMessageLength,
    "Malformed packet on STUN packet stream",
    "STUN packet stream",
    RuxStunGetLogCategory,
};
}  // namespace

RuxStunStreamFramer* RuxStunStreamFramerConstruct(RuxStunStreamFramer* ss, RuxAllocator* allocator)
{
    return RuxStreamFramerCoreConstruct(&ss->core, &kFormat, true, allocator,
                                        RuxStunStreamFramerSendData, RuxStunStreamFramerReset, ss)
               ? ss
               : nullptr;
}

void RuxStunStreamFramerDestruct(RuxStunStreamFramer* ss)
{
    RuxStreamFramerCoreDestruct(&ss->core);
}

RuxStreamFramer* RuxStunStreamFramerGetFramer(RuxStunStreamFramer* ss)
{
    return &ss->core.baseFramer;
}

// STUN messages carry their own length: they go out as they are.
bool RuxStunStreamFramerSendData(RuxStreamFramer* framer, void* userData,
                                 const RuxTransportBuffer* buffers, size_t count, bool,
                                 RuxStreamFramerSendFunction send, void* context)
{
    RuxStreamFramerCoreOf(framer, userData);
    return send(framer, buffers, count, context);
}

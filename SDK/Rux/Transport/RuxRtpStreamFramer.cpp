/*
 * Carries packets over a byte stream with a 16-bit length in front of each. Receiving is left to
 * the shared core, which gets the length rule through kFormat. Sending has a state of its own:
 * pieces sent with last = false are copied into sendBuffer, and the send with last = true writes
 * one length, the collected bytes and its own buffers as a single frame. That buffer is emptied
 * after each final send, on a failed append and on reset.
 */
#include "RuxRtpStreamFramer.h"

#include "RuxTransport.h"

namespace
{
constexpr size_t kLengthSize = 2;

// The cast from the core back to the whole framer holds because core is the first member; moving
// another field in front of it would break it.
RuxRtpStreamFramer* FramerOf(RuxStreamFramer* framer, void* userData)
{
    return reinterpret_cast<RuxRtpStreamFramer*>(RuxStreamFramerCoreOf(framer, userData));
}

// The 16-bit length (diagram in the header file); every value is well formed.
bool ReadLength(const uint8_t* at, RuxStreamFrameHeader* header)
{
    // The bytes 1 44 announce 300 bytes of payload. The length covers a whole packet, so more
    // stays false.
    header->payloadLength = RuxReadUint16BigEndian(at);
    header->more = false;
    return true;
}

const RuxStreamFrameFormat kFormat = {
    kLengthSize, kLengthSize, false, ReadLength, "", "RTP stream", RuxTransportGetLogCategory,
};

bool Collect(RuxRtpStreamFramer* rs, const RuxTransportBuffer* buffers, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        if (!RuxStringAppendCStrLen(&rs->sendBuffer, static_cast<const char*>(buffers[i].data),
                                    buffers[i].length))
        {
            // A failed append discards the pieces of earlier calls as well, not just the one that
            // did not fit.
            RuxStringClear(&rs->sendBuffer);
            return false;
        }
    }
    return true;
}

bool SendFrame(RuxRtpStreamFramer* rs, const RuxTransportBuffer* buffers, size_t count,
               RuxStreamFramerSendFunction send, void* context)
{
    const size_t collected = RuxStringLength(&rs->sendBuffer);
    // The sum starts with the collected bytes and stops growing once it is over the limit: 40000
    // collected plus a buffer of 30000 gives 70000, and the frame is refused before anything is
    // sent.
    uint64_t total = collected;
    for (size_t i = 0; i < count && total <= RUX_RTP_STREAM_MAX_FRAME; ++i)
        total += buffers[i].length;
    if (total > RUX_RTP_STREAM_MAX_FRAME)
        return false;
    uint8_t header[kLengthSize];
    RuxWriteUint16BigEndian(static_cast<uint16_t>(total), header);
    // Collected bytes follow the length and precede the caller's buffers, which keeps the pieces
    // in the order they were sent. With nothing collected, the second entry is left out by passing
    // a count of 1.
    const RuxTransportBuffer prefix[2] = {{header, kLengthSize},
                                          {RuxStringBegin(&rs->sendBuffer), collected}};
    return RuxStreamFramerSendWithPrefix(&rs->core.baseFramer,
                                         RuxStringGetAllocator(&rs->sendBuffer), prefix,
                                         collected > 0 ? 2 : 1, buffers, count, send, context);
}
}  // namespace

RuxRtpStreamFramer* RuxRtpStreamFramerConstruct(RuxRtpStreamFramer* rs, RuxBool completeOnly,
                                                RuxAllocator* allocator)
{
    if (!RuxStringConstructDefault(&rs->sendBuffer, allocator))
        return nullptr;
    if (!RuxStreamFramerCoreConstruct(&rs->core, &kFormat, completeOnly, allocator,
                                      RuxRtpStreamFramerSendData, RuxRtpStreamFramerReset, rs))
    {
        // The send buffer was made first, so it has to be released when the core cannot be built;
        // the caller gets null and has nothing to destruct.
        RuxStringDestruct(&rs->sendBuffer);
        return nullptr;
    }
    return rs;
}

void RuxRtpStreamFramerDestruct(RuxRtpStreamFramer* rs)
{
    RuxStreamFramerCoreDestruct(&rs->core);
    RuxStringDestruct(&rs->sendBuffer);
}

RuxStreamFramer* RuxRtpStreamFramerGetFramer(RuxRtpStreamFramer* rs)
{
    return &rs->core.baseFramer;
}

void RuxRtpStreamFramerSetMaxPacketSize(RuxRtpStreamFramer* rs, uint64_t maxPacketSize)
{
    RuxStreamFramerCoreSetMaxPacketSize(&rs->core, maxPacketSize);
}

bool RuxRtpStreamFramerSendData(RuxStreamFramer* framer, void* userData,
                                const RuxTransportBuffer* buffers, size_t count, RuxBool last,
                                RuxStreamFramerSendFunction send, void* context)
{
    RuxRtpStreamFramer* rs = FramerOf(framer, userData);
    if (!last)
        return Collect(rs, buffers, count);
    const bool result = SendFrame(rs, buffers, count, send, context);
    // Cleared on success and failure alike, so the next packet starts empty. This must follow
    // SendFrame, whose prefix points into the buffer.
    RuxStringClear(&rs->sendBuffer);
    return result;
}

void RuxRtpStreamFramerReset(RuxStreamFramer* framer, void* userData)
{
    RuxStreamFramerCoreReset(framer, userData);
    // The core's reset does not know about the collection, so a half-collected packet is dropped
    // here.
    RuxStringClear(&FramerOf(framer, userData)->sendBuffer);
}

bool RuxRtpStreamFramerInitialize(void)
{
    return true;
}

void RuxRtpStreamFramerUninitialize(void) {}

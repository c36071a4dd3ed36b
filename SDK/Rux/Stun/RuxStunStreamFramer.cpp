#include "RuxStunStreamFramer.h"

#include "RuxAssert.h"
#include "RuxLog.h"
#include "RuxStunMessage.h"
#include "RuxTransport.h"

namespace
{
constexpr size_t kHeaderSize = 20;

RuxStunStreamFramer* FramerOf(RuxStreamFramer* framer, void* userData)
{
    RuxStunStreamFramer* ss = static_cast<RuxStunStreamFramer*>(userData);
    RUX_ASSERT(framer == &ss->baseFramer);
    return ss;
}

enum class ParseResult
{
    Done,       // everything deliverable was delivered
    Malformed,  // the next message does not start a STUN header
    Destroyed,  // the deliver function destroyed or reset the framer
};

// Delivers every complete message at the front of the buffer; *consumed tells how far.
ParseResult DeliverComplete(RuxStunStreamFramer* ss, RuxStreamFramerDeliverFunction deliver,
                            void* context, const bool* destructed, size_t* consumed)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(RuxStringData(&ss->buffer));
    const size_t length = RuxStringLength(&ss->buffer);
    size_t pos = 0;
    while (pos < length)
    {
        if (ss->pendingLength == 0)
        {
            if (length - pos < 4)
                break;
            if (bytes[pos] >= 64)
            {
                RUX_LOG_TEXT(RUX_LOG_ERROR, RuxTransportGetLogCategory(),
                             "Malformed packet on STUN packet stream");
                *consumed = pos;
                return ParseResult::Malformed;
            }
            ss->pendingLength = RuxReadUint16BigEndian(bytes + pos + 2) + kHeaderSize;
        }
        if (length - pos < ss->pendingLength)
            break;
        const size_t packetLength = static_cast<size_t>(ss->pendingLength);
        RUX_LOG(RUX_LOG_RECEIVED, RuxStunGetLogCategory(),
                "Calling callback for complete packet received, %lu bytes",
                static_cast<unsigned long>(packetLength));
        deliver(&ss->baseFramer, bytes + pos, packetLength, true, nullptr, context);
        if (*destructed)
            return ParseResult::Destroyed;
        pos += packetLength;
        ss->pendingLength = 0;
    }
    *consumed = pos;
    return ParseResult::Done;
}
}  // namespace

RuxStunStreamFramer* RuxStunStreamFramerConstruct(RuxStunStreamFramer* ss, RuxAllocator* allocator)
{
    if (!RuxStringConstructDefault(&ss->buffer, allocator))
        return nullptr;
    RuxStreamFramerConstructBase(&ss->baseFramer, RuxStunStreamFramerDataReceived,
                                 RuxStunStreamFramerSendData, RuxStunStreamFramerReset, ss);
    ss->pendingLength = 0;
    ss->destructed = nullptr;
    return ss;
}

void RuxStunStreamFramerDestruct(RuxStunStreamFramer* ss)
{
    if (ss->destructed)
        *ss->destructed = true;
    ss->destructed = nullptr;
    RuxStringDestruct(&ss->buffer);
    RuxStreamFramerDestructBase(&ss->baseFramer);
}

RuxStreamFramer* RuxStunStreamFramerGetFramer(RuxStunStreamFramer* ss)
{
    return &ss->baseFramer;
}

bool RuxStunStreamFramerDataReceived(RuxStreamFramer* framer, void* userData, const uint8_t* data,
                                     size_t length, const RuxTransportPacketInfo*,
                                     RuxStreamFramerDeliverFunction deliver, void* context)
{
    RuxStunStreamFramer* ss = FramerOf(framer, userData);
    if (length != 0 &&
        !RuxStringAppendCStrLen(&ss->buffer, reinterpret_cast<const char*>(data), length))
        return false;
    RUX_ASSERT(ss->destructed == NULL);
    bool destructed = false;
    ss->destructed = &destructed;
    size_t consumed = 0;
    const ParseResult result = DeliverComplete(ss, deliver, context, &destructed, &consumed);
    if (result == ParseResult::Destroyed)
        return true;
    RuxStringErase(&ss->buffer, 0, consumed);
    ss->destructed = nullptr;
    return result == ParseResult::Done;
}

bool RuxStunStreamFramerSendData(RuxStreamFramer* framer, void* userData,
                                 const RuxTransportBuffer* buffers, size_t count, bool,
                                 RuxStreamFramerSendFunction send, void* context)
{
    FramerOf(framer, userData);
    return send(framer, buffers, count, context);
}

void RuxStunStreamFramerReset(RuxStreamFramer* framer, void* userData)
{
    RuxStunStreamFramer* ss = FramerOf(framer, userData);
    // A reset from inside a delivery ends that delivery like a destruction: its positions would
    // point past the emptied buffer.
    if (ss->destructed)
        *ss->destructed = true;
    ss->destructed = nullptr;
    RuxStringClear(&ss->buffer);
    ss->pendingLength = 0;
}

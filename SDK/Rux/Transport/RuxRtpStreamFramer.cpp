#include "RuxRtpStreamFramer.h"

#include "RuxAssert.h"
#include "RuxLog.h"
#include "RuxTransport.h"

namespace
{
constexpr size_t kLengthSize = 2;
constexpr size_t kStackEntries = 16;

RuxLogCategory Category()
{
    return RuxTransportGetLogCategory();
}

RuxRtpStreamFramer* FramerOf(RuxStreamFramer* framer, void* userData)
{
    auto* rs = static_cast<RuxRtpStreamFramer*>(userData);
    RUX_ASSERT(framer == &rs->baseFramer);
    return rs;
}

enum class Parse
{
    kDone,
    kMalformed,
    kStopped,  // the deliver function destroyed or reset the framer
};

// Reads the length at `at`; false (logged) when it exceeds the maximum.
bool ReadLength(RuxRtpStreamFramer* rs, const uint8_t* at, uint64_t* length)
{
    *length = RuxReadUint16BigEndian(at);
    if (*length <= rs->maxPacketSize)
        return true;
    RUX_LOG(RUX_LOG_ERROR, Category(), "Packet on RTP stream exceeds %llu bytes",
            static_cast<unsigned long long>(rs->maxPacketSize));
    return false;
}

Parse ParsePartial(RuxRtpStreamFramer* rs, RuxStreamFramerDeliverFunction deliver, void* context,
                   const bool* stopped, size_t* consumed)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(RuxStringData(&rs->buffer));
    const size_t buffered = RuxStringLength(&rs->buffer);
    size_t position = 0;
    while (position < buffered)
    {
        if (rs->currentLength == 0)
        {
            if (buffered - position < kLengthSize)
                break;
            if (!ReadLength(rs, bytes + position, &rs->currentLength))
            {
                rs->currentLength = 0;
                *consumed = position;
                return Parse::kMalformed;
            }
            position += kLengthSize;
            continue;
        }
        const size_t n = static_cast<size_t>(
            rs->currentLength < buffered - position ? rs->currentLength : buffered - position);
        rs->currentLength -= n;
        const bool complete = rs->currentLength == 0;
        RUX_LOG(RUX_LOG_RECEIVED, Category(),
                "Calling callback for partial packet received, %lu bytes, complete=%s",
                static_cast<unsigned long>(n), complete ? "TRUE" : "FALSE");
        deliver(&rs->baseFramer, bytes + position, n, complete, nullptr, context);
        if (*stopped)
            return Parse::kStopped;
        position += n;
    }
    *consumed = position;
    return Parse::kDone;
}

Parse ParseCompleteOnly(RuxRtpStreamFramer* rs, RuxStreamFramerDeliverFunction deliver,
                        void* context, const bool* stopped, size_t* consumed)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(RuxStringData(&rs->buffer));
    const size_t buffered = RuxStringLength(&rs->buffer);
    size_t position = 0;
    while (position < buffered)
    {
        if (rs->currentLength > 0)
        {
            if (buffered - position < rs->currentLength)
                break;
            const size_t length = static_cast<size_t>(rs->currentLength);
            RUX_LOG(RUX_LOG_RECEIVED, Category(),
                    "Calling callback for complete packet received, %lu bytes",
                    static_cast<unsigned long>(length));
            deliver(&rs->baseFramer, bytes + position, length, true, nullptr, context);
            if (*stopped)
                return Parse::kStopped;
            position += length;
            rs->currentLength = 0;
            continue;
        }
        if (buffered - position < kLengthSize)
            break;
        if (!ReadLength(rs, bytes + position, &rs->currentLength))
        {
            rs->currentLength = 0;
            *consumed = position;
            return Parse::kMalformed;
        }
        position += kLengthSize;
    }
    *consumed = position;
    return Parse::kDone;
}

typedef Parse (*ParseFunction)(RuxRtpStreamFramer*, RuxStreamFramerDeliverFunction, void*,
                               const bool*, size_t*);

// Appends, parses and erases what was consumed; a length over the maximum stays first in the
// buffer, so every later call fails the same way.
bool DataReceived(RuxStreamFramer* framer, void* userData, const uint8_t* data, size_t length,
                  RuxStreamFramerDeliverFunction deliver, void* context, ParseFunction parse)
{
    RuxRtpStreamFramer* rs = FramerOf(framer, userData);
    if (length > 0 &&
        !RuxStringAppendCStrLen(&rs->buffer, reinterpret_cast<const char*>(data), length))
        return false;
    RUX_ASSERT(rs->destructed == NULL);
    bool stopped = false;
    rs->destructed = &stopped;
    size_t consumed = 0;
    const Parse result = parse(rs, deliver, context, &stopped, &consumed);
    if (result == Parse::kStopped)
        return true;  // the framer was destroyed or reset: it is not touched again
    rs->destructed = nullptr;
    if (consumed > 0)
        RuxStringErase(&rs->buffer, 0, consumed);
    return result == Parse::kDone;
}

void StopRunningParse(RuxRtpStreamFramer* rs)
{
    if (rs->destructed)
        *rs->destructed = true;
    rs->destructed = nullptr;
}

bool Collect(RuxRtpStreamFramer* rs, const RuxTransportBuffer* buffers, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        if (!RuxStringAppendCStrLen(&rs->sendBuffer, static_cast<const char*>(buffers[i].data),
                                    buffers[i].length))
        {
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
    uint64_t total = collected;
    for (size_t i = 0; i < count && total <= RUX_RTP_STREAM_MAX_FRAME; ++i)
        total += buffers[i].length;
    if (total > RUX_RTP_STREAM_MAX_FRAME)
        return false;
    uint8_t header[kLengthSize];
    RuxWriteUint16BigEndian(static_cast<uint16_t>(total), header);

    const size_t entries = 1 + (collected > 0 ? 1 : 0) + count;
    RuxTransportBuffer stackList[kStackEntries];
    RuxTransportBuffer* list = stackList;
    RuxAllocator* allocator = RuxStringGetAllocator(&rs->sendBuffer);
    if (entries > kStackEntries)
    {
        list = static_cast<RuxTransportBuffer*>(
            RuxAllocatorAllocate(allocator, entries * sizeof(RuxTransportBuffer)));
        if (!list)
            return false;
    }
    size_t n = 0;
    list[n++] = {header, kLengthSize};
    if (collected > 0)
        list[n++] = {RuxStringBegin(&rs->sendBuffer), collected};
    for (size_t i = 0; i < count; ++i) list[n++] = buffers[i];
    const bool result = send(&rs->baseFramer, list, entries, context);
    if (list != stackList)
        RuxAllocatorDeallocate(allocator, list, entries * sizeof(RuxTransportBuffer));
    return result;
}
}  // namespace

RuxRtpStreamFramer* RuxRtpStreamFramerConstruct(RuxRtpStreamFramer* rs, RuxBool completeOnly,
                                                RuxAllocator* allocator)
{
    if (!RuxStringConstructDefault(&rs->sendBuffer, allocator))
        return nullptr;
    if (!RuxStringConstructDefault(&rs->buffer, allocator))
    {
        RuxStringDestruct(&rs->sendBuffer);
        return nullptr;
    }
    RuxStreamFramerConstructBase(&rs->baseFramer,
                                 completeOnly ? RuxRtpStreamFramerDataReceivedForCompleteOnly
                                              : RuxRtpStreamFramerDataReceivedForPartial,
                                 RuxRtpStreamFramerSendData, RuxRtpStreamFramerReset, rs);
    rs->currentLength = 0;
    rs->destructed = nullptr;
    rs->completeOnly = completeOnly;
    rs->maxPacketSize = RUX_STREAM_FRAMER_DEFAULT_MAX_PACKET_SIZE;
    return rs;
}

void RuxRtpStreamFramerDestruct(RuxRtpStreamFramer* rs)
{
    StopRunningParse(rs);
    RuxStringDestruct(&rs->buffer);
    RuxStringDestruct(&rs->sendBuffer);
    RuxStreamFramerDestructBase(&rs->baseFramer);
}

RuxStreamFramer* RuxRtpStreamFramerGetFramer(RuxRtpStreamFramer* rs)
{
    return &rs->baseFramer;
}

void RuxRtpStreamFramerSetMaxPacketSize(RuxRtpStreamFramer* rs, uint64_t maxPacketSize)
{
    rs->maxPacketSize = maxPacketSize == 0 ? 1 : maxPacketSize;
}

bool RuxRtpStreamFramerDataReceivedForPartial(RuxStreamFramer* framer, void* userData,
                                              const uint8_t* data, size_t length,
                                              const RuxTransportPacketInfo*,
                                              RuxStreamFramerDeliverFunction deliver, void* context)
{
    return DataReceived(framer, userData, data, length, deliver, context, ParsePartial);
}

bool RuxRtpStreamFramerDataReceivedForCompleteOnly(RuxStreamFramer* framer, void* userData,
                                                   const uint8_t* data, size_t length,
                                                   const RuxTransportPacketInfo*,
                                                   RuxStreamFramerDeliverFunction deliver,
                                                   void* context)
{
    return DataReceived(framer, userData, data, length, deliver, context, ParseCompleteOnly);
}

bool RuxRtpStreamFramerSendData(RuxStreamFramer* framer, void* userData,
                                const RuxTransportBuffer* buffers, size_t count, RuxBool last,
                                RuxStreamFramerSendFunction send, void* context)
{
    RuxRtpStreamFramer* rs = FramerOf(framer, userData);
    if (!last)
        return Collect(rs, buffers, count);
    const bool result = SendFrame(rs, buffers, count, send, context);
    RuxStringClear(&rs->sendBuffer);
    return result;
}

void RuxRtpStreamFramerReset(RuxStreamFramer* framer, void* userData)
{
    RuxRtpStreamFramer* rs = FramerOf(framer, userData);
    // Positions of a parse running below this call would point into the emptied buffer.
    StopRunningParse(rs);
    RuxStringClear(&rs->buffer);
    RuxStringClear(&rs->sendBuffer);
    rs->currentLength = 0;
}

bool RuxRtpStreamFramerInitialize(void)
{
    return true;
}

void RuxRtpStreamFramerUninitialize(void) {}

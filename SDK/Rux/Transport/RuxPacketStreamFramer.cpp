#include "RuxPacketStreamFramer.h"

#include <cstring>

#include "RuxAssert.h"
#include "RuxLog.h"
#include "RuxTransport.h"

namespace
{
constexpr size_t kHeader = RUX_PACKET_STREAM_HEADER_SIZE;
constexpr size_t kStackEntries = 16;  // the header and up to 15 caller buffers

RuxLogCategory Category()
{
    return RuxTransportGetLogCategory();
}

RuxPacketStreamFramer* FramerOf(RuxStreamFramer* framer, void* userData)
{
    auto* ps = static_cast<RuxPacketStreamFramer*>(userData);
    RUX_ASSERT(framer == &ps->baseFramer);
    return ps;
}

struct Header
{
    bool more;
    uint32_t length;
};

// Parses the 8 header bytes at p; false for a malformed header.
bool ParseHeader(const uint8_t* p, Header* header)
{
    if (p[0] != 'R' || p[1] != 'X' || p[2] != 0 || p[3] > 1)
        return false;
    header->more = p[3] == 1;
    header->length = RuxReadUint32BigEndian(p + 4);
    return true;
}

enum class Parse
{
    kDone,
    kMalformed,
    kStopped,  // the deliver function destroyed or reset the framer
};

// A header that breaks the format or announces more than the maximum for its packet.
Parse Malformed(RuxPacketStreamFramer* ps, bool tooLong)
{
    if (tooLong)
        RUX_LOG(RUX_LOG_ERROR, Category(), "Packet on packet stream exceeds %llu bytes",
                static_cast<unsigned long long>(ps->maxPacketSize));
    else
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Malformed header on packet stream");
    return Parse::kMalformed;
}

// Reads the header at `at` into *header and adds its length to the packet; kDone when acceptable.
Parse TakeHeader(RuxPacketStreamFramer* ps, const uint8_t* at, Header* header)
{
    if (!ParseHeader(at, header))
        return Malformed(ps, false);
    if (header->length > ps->maxPacketSize - ps->packetLength)
        return Malformed(ps, true);
    ps->packetLength += header->length;
    return Parse::kDone;
}

Parse ParsePartial(RuxPacketStreamFramer* ps, RuxStreamFramerDeliverFunction deliver, void* context,
                   const bool* stopped, size_t* consumed)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(RuxStringData(&ps->buffer));
    const size_t buffered = RuxStringLength(&ps->buffer);
    size_t position = 0;
    while (position < buffered)
    {
        if (ps->remaining == 0)
        {
            if (buffered - position < kHeader)
                break;
            Header header{};
            const uint64_t before = ps->packetLength;
            if (TakeHeader(ps, bytes + position, &header) != Parse::kDone)
            {
                ps->packetLength = before;
                *consumed = position;
                return Parse::kMalformed;
            }
            position += kHeader;
            ps->remaining = header.length;
            ps->last = !header.more;
            // An empty last chunk still ends its packet: say so, or the boundary would be lost.
            if (header.length == 0 && ps->last)
            {
                ps->packetLength = 0;
                deliver(&ps->baseFramer, bytes + position, 0, true, nullptr, context);
                if (*stopped)
                    return Parse::kStopped;
            }
            continue;
        }
        const size_t n = static_cast<size_t>(
            ps->remaining < buffered - position ? ps->remaining : buffered - position);
        ps->remaining -= n;
        const bool complete = ps->last && ps->remaining == 0;
        if (complete)
            ps->packetLength = 0;
        RUX_LOG(RUX_LOG_RECEIVED, Category(),
                "Calling callback for partial packet received, %lu bytes, complete=%s",
                static_cast<unsigned long>(n), complete ? "TRUE" : "FALSE");
        deliver(&ps->baseFramer, bytes + position, n, complete, nullptr, context);
        if (*stopped)
            return Parse::kStopped;
        position += n;
    }
    *consumed = position;
    return Parse::kDone;
}

// Moves the payloads of the chunks from `start` together behind the first header; answers the
// packet's length.
size_t Assemble(RuxPacketStreamFramer* ps, size_t start)
{
    auto* bytes = reinterpret_cast<uint8_t*>(RuxStringBegin(&ps->buffer));
    size_t gathered = 0;
    size_t position = start;
    for (;;)
    {
        Header header{};
        ParseHeader(bytes + position, &header);  // checked while scanning
        if (gathered > 0 || position != start)
            memmove(bytes + start + kHeader + gathered, bytes + position + kHeader, header.length);
        gathered += header.length;
        position += kHeader + header.length;
        if (!header.more)
            return gathered;
    }
}

Parse ParseCompleteOnly(RuxPacketStreamFramer* ps, RuxStreamFramerDeliverFunction deliver,
                        void* context, const bool* stopped, size_t* consumed)
{
    const size_t buffered = RuxStringLength(&ps->buffer);
    size_t start = 0;
    size_t scan = 0;
    ps->packetLength = 0;  // counted afresh from the packet's first header on every call
    while (buffered >= scan + kHeader)
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(RuxStringData(&ps->buffer));
        Header header{};
        if (TakeHeader(ps, bytes + scan, &header) != Parse::kDone)
        {
            ps->packetLength = 0;
            *consumed = start;
            return Parse::kMalformed;
        }
        scan += kHeader + header.length;
        if (header.more)
            continue;
        if (buffered < scan)
            break;
        const size_t length = Assemble(ps, start);
        RUX_LOG(RUX_LOG_RECEIVED, Category(),
                "Calling callback for complete packet received, %lu bytes",
                static_cast<unsigned long>(length));
        deliver(&ps->baseFramer, bytes + start + kHeader, length, true, nullptr, context);
        if (*stopped)
            return Parse::kStopped;
        start = scan;
        ps->packetLength = 0;
    }
    ps->packetLength = 0;
    *consumed = start;
    return Parse::kDone;
}

typedef Parse (*ParseFunction)(RuxPacketStreamFramer*, RuxStreamFramerDeliverFunction, void*,
                               const bool*, size_t*);

// Appends, parses and erases what was consumed. On a malformed header the packets before it are
// consumed (they were delivered) and the bad header stays first in the buffer.
bool DataReceived(RuxStreamFramer* framer, void* userData, const uint8_t* data, size_t length,
                  RuxStreamFramerDeliverFunction deliver, void* context, ParseFunction parse)
{
    RuxPacketStreamFramer* ps = FramerOf(framer, userData);
    if (length > 0 &&
        !RuxStringAppendCStrLen(&ps->buffer, reinterpret_cast<const char*>(data), length))
        return false;
    RUX_ASSERT(ps->destructed == NULL);
    bool stopped = false;
    ps->destructed = &stopped;
    size_t consumed = 0;
    const Parse result = parse(ps, deliver, context, &stopped, &consumed);
    if (result == Parse::kStopped)
        return true;  // the framer was destroyed or reset: it is not touched again
    ps->destructed = nullptr;
    if (consumed > 0)
        RuxStringErase(&ps->buffer, 0, consumed);
    return result == Parse::kDone;
}

void StopRunningParse(RuxPacketStreamFramer* ps)
{
    if (ps->destructed)
        *ps->destructed = true;
    ps->destructed = nullptr;
}
}  // namespace

RuxPacketStreamFramer* RuxPacketStreamFramerConstruct(RuxPacketStreamFramer* ps,
                                                      RuxBool completeOnly, RuxAllocator* allocator)
{
    if (!RuxStringConstructDefault(&ps->buffer, allocator))
        return nullptr;
    RuxStreamFramerConstructBase(&ps->baseFramer,
                                 completeOnly ? RuxPacketStreamFramerDataReceivedForCompleteOnly
                                              : RuxPacketStreamFramerDataReceivedForPartial,
                                 RuxPacketStreamFramerSendData, RuxPacketStreamFramerReset, ps);
    ps->remaining = 0;
    ps->packetLength = 0;
    ps->last = false;
    ps->destructed = nullptr;
    ps->completeOnly = completeOnly;
    ps->maxPacketSize = RUX_STREAM_FRAMER_DEFAULT_MAX_PACKET_SIZE;
    return ps;
}

void RuxPacketStreamFramerDestruct(RuxPacketStreamFramer* ps)
{
    StopRunningParse(ps);
    RuxStringDestruct(&ps->buffer);
    RuxStreamFramerDestructBase(&ps->baseFramer);
}

RuxStreamFramer* RuxPacketStreamFramerGetFramer(RuxPacketStreamFramer* ps)
{
    return &ps->baseFramer;
}

void RuxPacketStreamFramerSetMaxPacketSize(RuxPacketStreamFramer* ps, uint64_t maxPacketSize)
{
    ps->maxPacketSize = maxPacketSize == 0 ? 1 : maxPacketSize;
}

bool RuxPacketStreamFramerDataReceivedForPartial(RuxStreamFramer* framer, void* userData,
                                                 const uint8_t* data, size_t length,
                                                 const RuxTransportPacketInfo*,
                                                 RuxStreamFramerDeliverFunction deliver,
                                                 void* context)
{
    return DataReceived(framer, userData, data, length, deliver, context, ParsePartial);
}

bool RuxPacketStreamFramerDataReceivedForCompleteOnly(RuxStreamFramer* framer, void* userData,
                                                      const uint8_t* data, size_t length,
                                                      const RuxTransportPacketInfo*,
                                                      RuxStreamFramerDeliverFunction deliver,
                                                      void* context)
{
    return DataReceived(framer, userData, data, length, deliver, context, ParseCompleteOnly);
}

bool RuxPacketStreamFramerSendData(RuxStreamFramer* framer, void* userData,
                                   const RuxTransportBuffer* buffers, size_t count, RuxBool last,
                                   RuxStreamFramerSendFunction send, void* context)
{
    RuxPacketStreamFramer* ps = FramerOf(framer, userData);
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i)
    {
        total += buffers[i].length;
        if (total > 0xFFFFFFFFu)
            return false;
    }
    uint8_t header[kHeader] = {'R', 'X', 0, static_cast<uint8_t>(last ? 0 : 1)};
    RuxWriteUint32BigEndian(static_cast<uint32_t>(total), header + 4);

    RuxTransportBuffer stackList[kStackEntries];
    RuxTransportBuffer* list = stackList;
    RuxAllocator* allocator = RuxStringGetAllocator(&ps->buffer);
    const size_t entries = count + 1;
    if (entries > kStackEntries)
    {
        list = static_cast<RuxTransportBuffer*>(
            RuxAllocatorAllocate(allocator, entries * sizeof(RuxTransportBuffer)));
        if (!list)
            return false;
    }
    list[0] = {header, kHeader};
    for (size_t i = 0; i < count; ++i) list[i + 1] = buffers[i];
    const bool result = send(framer, list, entries, context);
    if (list != stackList)
        RuxAllocatorDeallocate(allocator, list, entries * sizeof(RuxTransportBuffer));
    return result;
}

void RuxPacketStreamFramerReset(RuxStreamFramer* framer, void* userData)
{
    RuxPacketStreamFramer* ps = FramerOf(framer, userData);
    // Positions of a parse running below this call would point into the emptied buffer.
    StopRunningParse(ps);
    RuxStringClear(&ps->buffer);
    ps->remaining = 0;
    ps->packetLength = 0;
    ps->last = false;
}

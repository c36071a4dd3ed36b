/*
 * Turns received stream bytes into packets by appending them to the core's buffer and walking the
 * headers that a format table describes. The thin functions at the top dispatch through the
 * operation pointers stored in the base, while the core supplies the receive operation and a plain
 * reset. A receive call appends, runs one of two parsers, and erases what was consumed in a single
 * step at the end. Parser state lives in the core between calls, so a packet may be split
 * anywhere. The parser and its deliver function share a stop flag on the receive call's stack,
 * which reset and destruct raise.
 */
#include "RuxStreamFramer.h"

#include <cstring>

#include "RuxAssert.h"
#include "RuxTransport.h"

RuxStreamFramer* RuxStreamFramerConstructBase(RuxStreamFramer* framer,
                                              RuxStreamFramerDataReceivedOperation dataReceived,
                                              RuxStreamFramerSendDataOperation sendData,
                                              RuxStreamFramerResetOperation reset, void* userData)
{
    framer->dataReceived = dataReceived;
    framer->sendData = sendData;
    framer->reset = reset;
    framer->userData = userData;
    return framer;
}

// Nothing to release: the base holds only pointers it does not own.
void RuxStreamFramerDestructBase(RuxStreamFramer*) {}

bool RuxStreamFramerDataReceived(RuxStreamFramer* framer, const uint8_t* data, size_t length,
                                 const RuxTransportPacketInfo* packetInfo,
                                 RuxStreamFramerDeliverFunction deliver, void* context)
{
    return framer->dataReceived(framer, framer->userData, data, length, packetInfo, deliver,
                                context);
}

bool RuxStreamFramerSendData(RuxStreamFramer* framer, const void* data, size_t length, RuxBool last,
                             RuxStreamFramerSendFunction send, void* context)
{
    // The one-entry list lives on this stack frame, so a send operation that keeps data past the
    // call has to copy it. The cast only fits the buffer type.
    const RuxTransportBuffer buffer = {const_cast<void*>(data), length};
    return framer->sendData(framer, framer->userData, &buffer, 1, last, send, context);
}

bool RuxStreamFramerSendMsg(RuxStreamFramer* framer, const RuxTransportBuffer* buffers,
                            size_t count, RuxBool last, RuxStreamFramerSendFunction send,
                            void* context)
{
    return framer->sendData(framer, framer->userData, buffers, count, last, send, context);
}

void RuxStreamFramerReset(RuxStreamFramer* framer)
{
    framer->reset(framer, framer->userData);
}

// ---- Core ----

namespace
{
constexpr size_t kStackEntries = 16;

// kDone also covers running out of bytes in the middle of a packet. The parsers write their
// consumed count for kDone and kMalformed, but not for kStopped.
enum class Parse
{
    kDone,
    kMalformed,
    kStopped,  // the deliver function destroyed or reset the framer
};

// What one data-received call delivers to.
struct Delivery
{
    RuxStreamFramer* framer;
    RuxStreamFramerDeliverFunction deliver;
    void* context;
    // Points at a local of the receive call rather than into the core, so it can still be read
    // once the core is gone.
    const bool* stopped;
};

const uint8_t* Bytes(const RuxStreamFramerCore* core)
{
    return reinterpret_cast<const uint8_t*>(RuxStringData(&core->buffer));
}

// Reads the header at `at` and counts it against the maximum; false (logged) when it is malformed
// or the packet grows past the maximum. Nothing changes then, so the next call fails alike.
bool TakeHeader(RuxStreamFramerCore* core, const uint8_t* at, RuxStreamFrameHeader* header)
{
    const RuxStreamFrameFormat* f = core->format;
    ++core->headersRead;
    if (!f->read(at, header))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, RuxTransportGetLogCategory(), f->malformedText);
        return false;
    }
    // The first header is free: one chunk of exactly the maximum is accepted.
    const uint64_t limit = core->maxPacketSize > UINT64_MAX - f->headerSize
                               ? UINT64_MAX
                               : core->maxPacketSize + f->headerSize;
    // With a maximum of 1000 and 4-byte headers the limit is 1004: one chunk of 1000 costs exactly
    // 1004 and passes, while after a first chunk of 500 (504 counted) the next may carry at most
    // 496. This sum can wrap for a huge announced length; the first half of the test below catches
    // that case.
    const uint64_t cost = f->headerSize + header->payloadLength;
    if (header->payloadLength > UINT64_MAX - f->headerSize || cost > limit - core->packetBytes)
    {
        RUX_LOG(RUX_LOG_ERROR, RuxTransportGetLogCategory(), "Packet on %s exceeds %llu bytes",
                f->streamName, static_cast<unsigned long long>(core->maxPacketSize));
        return false;
    }
    core->packetBytes += cost;
    return true;
}

bool DeliverPiece(RuxStreamFramerCore* core, const Delivery& d, const uint8_t* data, size_t length,
                  bool complete)
{
    const RuxLogCategory category = core->format->receivedCategory();
    if (core->completeOnly)
        RUX_LOG(RUX_LOG_RECEIVED, category,
                "Calling callback for complete packet received, %lu bytes",
                static_cast<unsigned long>(length));
    else
        RUX_LOG(RUX_LOG_RECEIVED, category,
                "Calling callback for partial packet received, %lu bytes, complete=%s",
                static_cast<unsigned long>(length), complete ? "TRUE" : "FALSE");
    d.deliver(d.framer, data, length, complete, nullptr, d.context);
    // After the deliver call only the flag may be consulted, because the core may no longer exist.
    // On false the caller has to return at once.
    return !*d.stopped;
}

// Alternates between two states: remaining at 0 means a header is due, otherwise payload is due.
// Payload goes out as soon as it arrives: if 6 bytes of a 10-byte last chunk are buffered, they
// are delivered with complete false, remaining becomes 4, and the next call continues there
// without reading a header.
Parse ParsePartial(RuxStreamFramerCore* core, const Delivery& d, size_t* consumed)
{
    const RuxStreamFrameFormat* f = core->format;
    const uint8_t* bytes = Bytes(core);
    const size_t buffered = RuxStringLength(&core->buffer);
    size_t position = 0;
    for (;;)
    {
        if (core->remaining == 0)
        {
            // An incomplete header stays in the buffer and is tried again when more bytes have
            // come.
            if (buffered - position < f->readSize)
                break;
            RuxStreamFrameHeader header{};
            if (!TakeHeader(core, bytes + position, &header))
            {
                *consumed = position;
                return Parse::kMalformed;
            }
            position += f->headerSize;
            core->remaining = header.payloadLength;
            core->last = !header.more;
            // A chunk with payload goes on to the payload branch. An empty chunk with more to
            // follow goes straight to the next header, and its cost stays counted against the
            // packet.
            if (header.payloadLength > 0 || !core->last)
                continue;
            core->packetBytes = 0;
            // An empty last chunk still ends its packet and says so with an empty complete piece;
            // delivering nothing would leave the receiver unable to tell where the packet ended.
            if (f->deliverEmpty && !DeliverPiece(core, d, bytes + position, 0, true))
                return Parse::kStopped;
            continue;
        }
        if (position == buffered)
            break;
        const size_t n = static_cast<size_t>(
            core->remaining < buffered - position ? core->remaining : buffered - position);
        // State is brought up to date before delivering, since nothing in the core may be written
        // after a stop.
        core->remaining -= n;
        const bool complete = core->last && core->remaining == 0;
        if (complete)
            core->packetBytes = 0;
        if (!DeliverPiece(core, d, bytes + position, n, complete))
            return Parse::kStopped;
        position += n;
    }
    *consumed = position;
    return Parse::kDone;
}

// Moves the payloads of the packet's chunks, from `start` up to scan, together behind its first
// header; answers the packet's length.
size_t Assemble(RuxStreamFramerCore* core, size_t start)
{
    const RuxStreamFrameFormat* f = core->format;
    auto* bytes = reinterpret_cast<uint8_t*>(RuxStringBegin(&core->buffer));
    size_t gathered = 0;
    for (size_t position = start; position < core->scan;)
    {
        RuxStreamFrameHeader header{};
        f->read(bytes + position, &header);  // checked while scanning
        const size_t length = static_cast<size_t>(header.payloadLength);
        // Payloads only move towards the front, and the ranges may overlap, hence memmove. With
        // 4-byte headers and chunks of 10 and 5, the second payload moves from offset 18 to 14,
        // over its own header, which has already been read; the result is 15. Headers further on
        // are not overwritten.
        if (position != start)
            memmove(bytes + start + f->headerSize + gathered, bytes + position + f->headerSize,
                    length);
        gathered += length;
        position += f->headerSize + length;
    }
    return gathered;
}

// The scan position survives between calls, so a packet arriving in many calls has each header
// read once.
Parse ParseCompleteOnly(RuxStreamFramerCore* core, const Delivery& d, size_t* consumed)
{
    // start is where the current packet begins and scan is where its next header is expected. scan
    // may lie beyond the buffered bytes: a 4-byte header announcing 10 bytes puts it at 14 at
    // once, and parsing waits there.
    const RuxStreamFrameFormat* f = core->format;
    const size_t buffered = RuxStringLength(&core->buffer);
    size_t start = 0;
    for (;;)
    {
        const uint8_t* bytes = Bytes(core);
        if (!core->endKnown)
        {
            if (buffered < core->scan + f->readSize)
                break;
            RuxStreamFrameHeader header{};
            if (!TakeHeader(core, bytes + core->scan, &header))
            {
                *consumed = start;
                // Consuming up to start, not scan, keeps the earlier chunks of the unfinished
                // packet. scan still points at the bad header, so the next call reads that one
                // again.
                return Parse::kMalformed;
            }
            core->scan += f->headerSize + header.payloadLength;
            core->endKnown = !header.more;
            continue;
        }
        if (buffered < core->scan)
            break;
        const size_t length = Assemble(core, start);
        // Saved now because the core may not be read after a delivery that stopped the parse.
        const size_t end = static_cast<size_t>(core->scan);
        core->endKnown = false;
        core->packetBytes = 0;
        if ((length > 0 || f->deliverEmpty) &&
            !DeliverPiece(core, d, bytes + start + f->headerSize, length, true))
            return Parse::kStopped;
        start = end;
    }
    *consumed = start;
    return Parse::kDone;
}

void StopRunningParse(RuxStreamFramerCore* core)
{
    // Clearing the pointer as well means a destruct after a reset in the same delivery does not
    // write the flag again, and a new parse may start before the stopped one has returned.
    if (core->destructed)
        *core->destructed = true;
    core->destructed = nullptr;
}

// Resets parse progress only; the format, mode, maximum size and header count survive a reset.
void ClearState(RuxStreamFramerCore* core)
{
    core->packetBytes = 0;
    core->remaining = 0;
    core->scan = 0;
    core->last = false;
    core->endKnown = false;
}
}  // namespace

RuxStreamFramerCore* RuxStreamFramerCoreConstruct(RuxStreamFramerCore* core,
                                                  const RuxStreamFrameFormat* format,
                                                  RuxBool completeOnly, RuxAllocator* allocator,
                                                  RuxStreamFramerSendDataOperation sendData,
                                                  RuxStreamFramerResetOperation reset, void* owner)
{
    // RuxStreamFramerCoreOf casts the user data straight to the core, so both must share one
    // address.
    RUX_ASSERT(owner == static_cast<void*>(core));
    if (!RuxStringConstructDefault(&core->buffer, allocator))
        return nullptr;
    RuxStreamFramerConstructBase(&core->baseFramer, RuxStreamFramerCoreDataReceived, sendData,
                                 reset, owner);
    core->format = format;
    core->maxPacketSize = RUX_STREAM_FRAMER_DEFAULT_MAX_PACKET_SIZE;
    core->headersRead = 0;
    core->completeOnly = completeOnly;
    core->destructed = nullptr;
    ClearState(core);
    return core;
}

void RuxStreamFramerCoreDestruct(RuxStreamFramerCore* core)
{
    StopRunningParse(core);
    RuxStringDestruct(&core->buffer);
    RuxStreamFramerDestructBase(&core->baseFramer);
}

void RuxStreamFramerCoreSetMaxPacketSize(RuxStreamFramerCore* core, uint64_t maxPacketSize)
{
    // Zero does not mean unlimited; it becomes the smallest maximum, 1.
    core->maxPacketSize = maxPacketSize == 0 ? 1 : maxPacketSize;
}

RuxStreamFramerCore* RuxStreamFramerCoreOf(RuxStreamFramer* framer, void* userData)
{
    // The concrete framer starts with its core.
    auto* core = static_cast<RuxStreamFramerCore*>(userData);
    RUX_ASSERT(framer == &core->baseFramer);
    return core;
}

// On a malformed header the packets before it are consumed (they were delivered) and the bad
// header stays first in the buffer, so every later call fails the same way until Reset.
bool RuxStreamFramerCoreDataReceived(RuxStreamFramer* framer, void* userData, const uint8_t* data,
                                     size_t length, const RuxTransportPacketInfo*,
                                     RuxStreamFramerDeliverFunction deliver, void* context)
{
    RuxStreamFramerCore* core = RuxStreamFramerCoreOf(framer, userData);
    // A call with no bytes skips the append but still parses what is buffered.
    if (length > 0 &&
        !RuxStringAppendCStrLen(&core->buffer, reinterpret_cast<const char*>(data), length))
        return false;
    RUX_ASSERT(core->destructed == NULL);
    bool stopped = false;
    core->destructed = &stopped;
    const Delivery delivery = {framer, deliver, context, &stopped};
    size_t consumed = 0;
    const Parse result = core->completeOnly ? ParseCompleteOnly(core, delivery, &consumed)
                                            : ParsePartial(core, delivery, &consumed);
    if (result == Parse::kStopped)
        return true;  // the framer was destroyed or reset: it is not touched again
    core->destructed = nullptr;
    // Erasing only after the parse keeps its offsets, and the pointers handed to the deliver
    // function, valid while it runs.
    if (consumed > 0)
        RuxStringErase(&core->buffer, 0, consumed);
    // scan is an offset into the buffer and shifts with the erased front: with 14 bytes consumed,
    // a scan of 28 becomes 14. It is never below consumed, as scanning starts from there. The
    // partial mode's remaining is a count and needs no shift.
    if (core->completeOnly)
        core->scan -= consumed;
    return result == Parse::kDone;
}

void RuxStreamFramerCoreReset(RuxStreamFramer* framer, void* userData)
{
    RuxStreamFramerCore* core = RuxStreamFramerCoreOf(framer, userData);
    // Positions of a parse running below this call would point into the emptied buffer.
    StopRunningParse(core);
    RuxStringClear(&core->buffer);
    ClearState(core);
}

bool RuxStreamFramerSendWithPrefix(RuxStreamFramer* framer, RuxAllocator* allocator,
                                   const RuxTransportBuffer* prefix, size_t prefixCount,
                                   const RuxTransportBuffer* buffers, size_t count,
                                   RuxStreamFramerSendFunction send, void* context)
{
    const size_t entries = prefixCount + count;
    RuxTransportBuffer stackList[kStackEntries];
    RuxTransportBuffer* list = stackList;
    if (entries > kStackEntries)
    {
        list = static_cast<RuxTransportBuffer*>(
            RuxAllocatorAllocate(allocator, entries * sizeof(RuxTransportBuffer)));
        if (!list)
            return false;
    }
    // Only the buffer entries are copied, not the bytes they point to. The prefix goes first so
    // that the header precedes its payload on the stream.
    for (size_t i = 0; i < prefixCount; ++i) list[i] = prefix[i];
    for (size_t i = 0; i < count; ++i) list[prefixCount + i] = buffers[i];
    const bool result = send(framer, list, entries, context);
    // The list is released as soon as send returns, so send may not keep a pointer to it, and the
    // allocator must outlive that call.
    if (list != stackList)
        RuxAllocatorDeallocate(allocator, list, entries * sizeof(RuxTransportBuffer));
    return result;
}

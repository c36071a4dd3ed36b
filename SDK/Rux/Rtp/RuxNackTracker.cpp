#include "RuxNackTracker.h"

#include <new>

#include "RuxAssert.h"
#include "RuxLog.h"
#include "RuxRtp.h"

namespace
{
// Serial comparison orders at most half the sequence space.
constexpr size_t kMaxSize = 32768;

RuxLogCategory Nack()
{
    return RuxRtpNackGetLogCategory();
}

// RTP serial order: a before b when (a - b) mod 2^16 has bit 15 set.
bool NackSeqLess(uint16_t a, uint16_t b)
{
    return (static_cast<uint16_t>(a - b) & 0x8000) != 0;
}

uint16_t TrackerEarliestSeq(const RuxNackTracker* t)
{
    return static_cast<uint16_t>(t->latestSeqSeen - t->size + 1);
}

bool InWindow(const RuxNackTracker* t, uint16_t seq)
{
    return t->sawSomething && !NackSeqLess(t->latestSeqSeen, seq) &&
           !NackSeqLess(seq, TrackerEarliestSeq(t));
}

bool Trackable(const RuxNackTracker* t, uint16_t seq)
{
    return !t->sawSomething || NackSeqLess(t->latestSeqSeen, seq) ||
           !NackSeqLess(seq, TrackerEarliestSeq(t));
}

bool IsNeeded(RuxNackTrackerState s)
{
    return s == RUX_NACK_TRACKER_NEEDED || s == RUX_NACK_TRACKER_NACKED;
}

// Numbers from a to b inclusive, modulo 2^16.
size_t SpanOf(uint16_t a, uint16_t b)
{
    return static_cast<size_t>(static_cast<uint16_t>(b - a)) + 1;
}

bool ClearEntriesBefore(RuxNackTracker* t, uint16_t a)
{
    if (!t->sawSomething || NackSeqLess(a, TrackerEarliestSeq(t)))
        return true;
    if (NackSeqLess(t->latestSeqSeen, a))
    {
        RuxNackTrackerReset(t);
        return true;
    }
    for (uint16_t b = TrackerEarliestSeq(t); NackSeqLess(b, a); ++b)
    {
        RuxNackTrackerState& entry = t->state[b];
        if (IsNeeded(entry))
        {
            RUX_ASSERT(t->packetsNeeded != 0);
            --t->packetsNeeded;
        }
        else if (entry == RUX_NACK_TRACKER_RECEIVED)
        {
            RUX_ASSERT(t->packetsReceived != 0);
            --t->packetsReceived;
        }
        entry = RUX_NACK_TRACKER_NOT_NEEDED;
    }
    RUX_ASSERT(t->packetsNeeded <= t->size);
    return true;
}

void AdvanceTo(RuxNackTracker* t, uint16_t seq)
{
    if (t->sawSomething && !NackSeqLess(t->latestSeqSeen, seq))
        return;
    // A jump of half the sequence space puts the new window's start "before" the old one in
    // serial order, and the clearing below would keep the old entries in slots the new window
    // uses; every jump of a whole window forgets everything.
    if (t->sawSomething && static_cast<uint16_t>(seq - t->latestSeqSeen) >= t->size)
        RuxNackTrackerReset(t);
    else
        ClearEntriesBefore(t, static_cast<uint16_t>(seq - t->size + 1));
    t->sawSomething = true;
    t->latestSeqSeen = seq;
    // A request may move the window too: the earliest received number must stay inside it, or
    // serial comparisons against it (and the loss fraction) go wrong half a cycle later.
    if (t->receivedSomething && !InWindow(t, t->earliestSeqReceived))
        t->earliestSeqReceived = TrackerEarliestSeq(t);
}

void CountReceived(RuxNackTracker* t)
{
    ++t->packetsReceived;
    RUX_ASSERT(t->packetsReceived <= SpanOf(t->earliestSeqReceived, t->latestSeqSeen));
}

// Both rings have the same capacity, so slot i holds number i in either.
void CopySlots(RuxNackTracker* t, const RuxNackTracker* other)
{
    for (uint32_t i = 0; i < t->state.Capacity(); ++i)
    {
        const uint16_t seq = static_cast<uint16_t>(i);
        t->state[seq] = other->state[seq];
    }
}

void CopyFields(RuxNackTracker* t, const RuxNackTracker* other)
{
    t->size = other->size;
    t->packetsNeeded = other->packetsNeeded;
    t->packetsReceived = other->packetsReceived;
    t->nackCount = other->nackCount;
    t->earliestSeqReceived = other->earliestSeqReceived;
    t->latestSeqSeen = other->latestSeqSeen;
    t->sawSomething = other->sawSomething;
    t->receivedSomething = other->receivedSomething;
}

bool EmitEntry(RuxRtcpSubpacket* record, uint32_t senderSsrc, uint32_t mediaSsrc, uint16_t pid,
               uint16_t blp, RuxVector_RuxRtcpSubpacket* output)
{
    record->rtpfb.nack.pid = pid;
    record->rtpfb.nack.blp = blp;
    if (!RuxVector_RuxRtcpSubpacketPushBack(output, record))
        return false;
    RUX_LOG(RUX_LOG_DEBUG, Nack(),
            "Inserted NACK feedback packet: sender %lu source %lu seq %d subsequent 0x%04x.",
            static_cast<unsigned long>(senderSsrc), static_cast<unsigned long>(mediaSsrc), pid,
            blp);
    return true;
}
}  // namespace

RuxNackTracker* RuxNackTrackerConstruct(RuxNackTracker* tracker, size_t size,
                                        RuxAllocator* allocator)
{
    if (size == 0 || size > kMaxSize)
        return nullptr;
    new (&tracker->state) RuxSequenceRing<RuxNackTrackerState>();
    if (!tracker->state.Construct(allocator, static_cast<uint32_t>(size)))
    {
        tracker->state.Destruct();
        return nullptr;
    }
    tracker->allocator = allocator;
    tracker->size = size;
    tracker->packetsNeeded = 0;
    tracker->packetsReceived = 0;
    tracker->nackCount = 0;
    tracker->earliestSeqReceived = 0;
    tracker->latestSeqSeen = 0;
    tracker->sawSomething = false;
    tracker->receivedSomething = false;
    return tracker;
}

RuxNackTracker* RuxNackTrackerConstructCopy(RuxNackTracker* tracker, const RuxNackTracker* other)
{
    new (&tracker->state) RuxSequenceRing<RuxNackTrackerState>();
    if (!tracker->state.Construct(other->allocator, other->state.Capacity()))
    {
        tracker->state.Destruct();
        return nullptr;
    }
    tracker->allocator = other->allocator;
    CopySlots(tracker, other);
    CopyFields(tracker, other);
    return tracker;
}

RuxNackTracker* RuxNackTrackerAssign(RuxNackTracker* tracker, const RuxNackTracker* other)
{
    if (tracker == other)
        return tracker;
    // A resize that keeps nothing gives fresh slots, or fails leaving the old ones.
    if (tracker->state.Capacity() != other->state.Capacity() &&
        !tracker->state.Resize(other->state.Capacity(), 0, 0))
        return nullptr;
    CopySlots(tracker, other);
    CopyFields(tracker, other);
    return tracker;
}

void RuxNackTrackerDestruct(RuxNackTracker* tracker)
{
    // Frees the slots but leaves the ring alive: a tracker held by value in a C++ object is
    // destroyed once more by that object, and the ring must then find nothing to free.
    tracker->state.Destruct();
}

void RuxNackTrackerReset(RuxNackTracker* tracker)
{
    tracker->state.ForEach([](RuxNackTrackerState& s) { s = RUX_NACK_TRACKER_NOT_NEEDED; });
    tracker->sawSomething = false;
    tracker->receivedSomething = false;
    tracker->packetsNeeded = 0;
    tracker->packetsReceived = 0;
    tracker->nackCount = 0;
}

bool RuxNackTrackerResize(RuxNackTracker* tracker, size_t newSize)
{
    if (newSize == tracker->size)
        return true;
    RUX_ASSERT(newSize != 0);
    if (newSize > kMaxSize)
        return false;
    const size_t minSize = newSize < tracker->size ? newSize : tracker->size;
    const uint32_t keep = tracker->sawSomething ? static_cast<uint32_t>(minSize) : 0;
    if (!tracker->state.Resize(static_cast<uint32_t>(newSize), tracker->latestSeqSeen, keep))
        return false;
    tracker->size = newSize;
    size_t newPacketsNeeded = 0;
    size_t newPacketsReceived = 0;
    bool receivedSomething = false;
    uint16_t firstReceived = 0;
    for (uint32_t i = 0; i < keep; ++i)
    {
        const uint16_t seq = static_cast<uint16_t>(tracker->latestSeqSeen - keep + 1 + i);
        const RuxNackTrackerState entry = tracker->state[seq];
        if (IsNeeded(entry))
        {
            RUX_ASSERT(newPacketsNeeded < minSize);
            ++newPacketsNeeded;
        }
        else if (entry == RUX_NACK_TRACKER_RECEIVED)
        {
            RUX_ASSERT(newPacketsReceived < minSize);
            ++newPacketsReceived;
            if (!receivedSomething)
                firstReceived = seq;
            receivedSomething = true;
        }
    }
    tracker->packetsNeeded = newPacketsNeeded;
    tracker->packetsReceived = newPacketsReceived;
    tracker->receivedSomething = receivedSomething;
    if (receivedSomething)
        tracker->earliestSeqReceived = firstReceived;
    return true;
}

bool RuxNackTrackerPacketReceived(RuxNackTracker* tracker, uint16_t seq)
{
    RuxNackTracker* s = tracker;
    if (!Trackable(s, seq))
    {
        RUX_LOG(RUX_LOG_DEBUG, Nack(),
                "Not tracking packet, s=%p, seq=%d: not in range (latest seen=%d)",
                static_cast<void*>(s), seq, s->latestSeqSeen);
        return false;
    }
    if (!s->receivedSomething || NackSeqLess(seq, s->earliestSeqReceived))
        s->earliestSeqReceived = seq;
    if (!InWindow(s, seq) || IsNeeded(s->state[seq]))
    {
        AdvanceTo(s, seq);
        if (!InWindow(s, s->earliestSeqReceived))
            s->earliestSeqReceived = TrackerEarliestSeq(s);
        if (IsNeeded(s->state[seq]))
        {
            RUX_ASSERT(s->packetsNeeded > 0);
            --s->packetsNeeded;
        }
        RUX_ASSERT(s->state[seq] != RUX_NACK_TRACKER_RECEIVED);
        s->state[seq] = RUX_NACK_TRACKER_RECEIVED;
        s->receivedSomething = true;
        CountReceived(s);
        RUX_LOG(RUX_LOG_DEBUG, Nack(),
                "Missing or new packet received, s=%p, seq=%d, earliest=%d, latest=%d, "
                "received=%lu, needed=%lu",
                static_cast<void*>(s), seq, s->earliestSeqReceived, s->latestSeqSeen,
                static_cast<unsigned long>(s->packetsReceived),
                static_cast<unsigned long>(s->packetsNeeded));
        return true;
    }
    if (s->state[seq] != RUX_NACK_TRACKER_RECEIVED)
    {
        s->state[seq] = RUX_NACK_TRACKER_RECEIVED;
        s->receivedSomething = true;
        CountReceived(s);
    }
    return true;
}

bool RuxNackTrackerSendNack(RuxNackTracker* tracker, uint16_t seq)
{
    RuxNackTracker* s = tracker;
    if (!Trackable(s, seq))
    {
        RUX_LOG(RUX_LOG_DEBUG, Nack(),
                "Not sending NACK for packet, s=%p, seq=%d: not in range (latest seen=%d)",
                static_cast<void*>(s), seq, s->latestSeqSeen);
        return false;
    }
    if (InWindow(s, seq))
    {
        if (s->state[seq] == RUX_NACK_TRACKER_RECEIVED)
        {
            RUX_LOG(RUX_LOG_DEBUG, Nack(), "Packet was already received, s=%p, seq=%d",
                    static_cast<void*>(s), seq);
            return true;
        }
        if (IsNeeded(s->state[seq]))
        {
            RUX_LOG(RUX_LOG_DEBUG, Nack(), "Packet was already being NACKed, s=%p, seq=%d",
                    static_cast<void*>(s), seq);
            return true;
        }
    }
    AdvanceTo(s, seq);
    RUX_ASSERT(s->state[seq] == RUX_NACK_TRACKER_NOT_NEEDED);
    s->state[seq] = RUX_NACK_TRACKER_NEEDED;
    ++s->packetsNeeded;
    RUX_ASSERT(s->packetsNeeded <= s->size);
    return true;
}

bool RuxNackTrackerIsNacking(const RuxNackTracker* tracker, uint16_t seq)
{
    return InWindow(tracker, seq) && IsNeeded(tracker->state[seq]);
}

bool RuxNackTrackerClearNack(RuxNackTracker* tracker, uint16_t seq)
{
    RuxNackTracker* s = tracker;
    if (!s->sawSomething)
        return true;
    if (!InWindow(s, seq))
    {
        RUX_LOG(RUX_LOG_DEBUG, Nack(),
                "Ignoring clear nack, s=%p, seq=%d: not in range (latest seen=%d)",
                static_cast<void*>(s), seq, s->latestSeqSeen);
        return true;
    }
    if (IsNeeded(s->state[seq]))
    {
        RUX_ASSERT(s->packetsNeeded > 0);
        s->state[seq] = RUX_NACK_TRACKER_NOT_NEEDED;
        --s->packetsNeeded;
    }
    return true;
}

bool RuxNackTrackerClearNacks(RuxNackTracker* tracker, uint16_t first, uint16_t end)
{
    if (!tracker->sawSomething || NackSeqLess(end, TrackerEarliestSeq(tracker)))
        return true;
    if (NackSeqLess(first, TrackerEarliestSeq(tracker)))
        first = TrackerEarliestSeq(tracker);
    if (NackSeqLess(tracker->latestSeqSeen, end))
        end = tracker->latestSeqSeen;
    for (uint16_t seq = first; NackSeqLess(seq, end); ++seq) RuxNackTrackerClearNack(tracker, seq);
    return true;
}

bool RuxNackTrackerClearNacksBefore(RuxNackTracker* tracker, uint16_t end)
{
    if (!tracker->sawSomething)
        return true;
    return RuxNackTrackerClearNacks(tracker, TrackerEarliestSeq(tracker), end);
}

bool RuxNackTrackerHasOutstandingNacks(const RuxNackTracker* tracker)
{
    return tracker->sawSomething && tracker->packetsNeeded > 0;
}

size_t RuxNackTrackerGetNackCount(const RuxNackTracker* tracker)
{
    return tracker->nackCount;
}

bool RuxNackTrackerAppendNackPackets(RuxNackTracker* tracker, uint32_t senderSsrc,
                                     uint32_t mediaSsrc, RuxVector_RuxRtcpSubpacket* output)
{
    if (!tracker->sawSomething || tracker->packetsNeeded == 0)
        return true;
    RuxRtcpSubpacket record;
    RuxRtcpRtpfbNackConstructFull(&record.rtpfb.nack, senderSsrc, mediaSsrc, 0, 0,
                                  tracker->allocator);
    size_t remainingNeeded = tracker->packetsNeeded;
    bool open = false;
    uint16_t pid = 0;
    uint16_t blp = 0;
    const uint16_t stop = static_cast<uint16_t>(tracker->latestSeqSeen + 1);
    bool ok = true;
    for (uint16_t seq = TrackerEarliestSeq(tracker); ok && remainingNeeded > 0 && seq != stop;
         ++seq)
    {
        RuxNackTrackerState& entry = tracker->state[seq];
        if (!IsNeeded(entry))
            continue;
        if (entry == RUX_NACK_TRACKER_NEEDED)
        {
            entry = RUX_NACK_TRACKER_NACKED;
            ++tracker->nackCount;
        }
        --remainingNeeded;
        const uint16_t d = static_cast<uint16_t>(seq - pid);
        if (open && d <= 16)
        {
            blp = static_cast<uint16_t>(blp | (1u << (d - 1)));
            continue;
        }
        if (open)
            ok = EmitEntry(&record, senderSsrc, mediaSsrc, pid, blp, output);
        open = true;
        pid = seq;
        blp = 0;
    }
    if (ok && open)
        ok = EmitEntry(&record, senderSsrc, mediaSsrc, pid, blp, output);
    RuxRtcpSubpacketDestruct(&record);
    if (!ok)
        return false;
    RUX_ASSERT(remainingNeeded == 0);
    return true;
}

uint32_t RuxNackTrackerGetLossFraction(const RuxNackTracker* tracker)
{
    if (!tracker->receivedSomething)
        return 0;
    const uint64_t expected = SpanOf(tracker->earliestSeqReceived, tracker->latestSeqSeen);
    RUX_ASSERT(tracker->packetsReceived <= expected);
    const uint64_t fraction = ((expected - tracker->packetsReceived) << 32) / expected;
    return fraction > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(fraction);
}

/*
 * Keeps a sliding window of recent RTP sequence numbers in a ring of slots and decides which
 * absent packets are worth asking for again. A tracked packet fills its slot, learns the first and
 * last DQ of its temporal layer 0 frame from an SSEI, an LNP message or a neighbour, and passes
 * those bounds on to later packets. The bounds let the code prove that a gap holds only higher
 * temporal layers, so that its slots can be released. A completed point then moves up to the first
 * slot still missing, and requests go out last, once the releases are done. Slots are named by
 * their distance from the newest one, so reports about old numbers must run before the newest
 * index moves.
 */
#include "RuxH264SvcPacketTracker.h"

#include <new>

#include "RuxAssert.h"
#include "RuxH264DqTable.h"
#include "RuxH264Payload.h"
#include "RuxLog.h"

namespace
{
// Keeps the ring below half of the 16-bit number space, so that the distance from the newest
// packet to any slot of the window fits the signed result of SeqDiff.
constexpr size_t kMaxEntriesLimit = 32768;

#define TRACKER_LOG(level, ...) \
    RUX_LOG((level), RuxH264SvcPacketTrackerGetLogCategory(), __VA_ARGS__)

typedef RuxH264SvcPacketTracker Tracker;
typedef RuxH264SvcPacketTrackerEntry Entry;
typedef RuxH264SvcPacketTrackerState State;

// (b - a) modulo 65536 read as a signed 16-bit number: positive when b is later.
int32_t SeqDiff(uint16_t a, uint16_t b)
{
    // Wrapping needs no special case: a = 65535 and b = 2 give 3, and the reverse gives -3. A
    // distance of exactly 32768 reads as -32768, that is, as earlier.
    return static_cast<int16_t>(static_cast<uint16_t>(b - a));
}

Entry& At(Tracker* t, size_t i)
{
    return t->packetEntries[i];
}

size_t Next(const Tracker* t, size_t i)
{
    return i + 1 == t->maxEntries ? 0 : i + 1;
}

size_t Prev(const Tracker* t, size_t i)
{
    return i == 0 ? t->maxEntries - 1 : i - 1;
}

size_t Offset(const Tracker* t, size_t i, int32_t o)
{
    // Signed 64-bit arithmetic lets the sum go below zero, and the second addition of m corrects
    // the negative remainder C++ then gives. With 8 slots, i = 2 and o = -5 the sum is -3, and the
    // result is slot 5.
    const int64_t m = static_cast<int64_t>(t->maxEntries);
    return static_cast<size_t>(((static_cast<int64_t>(i) + o) % m + m) % m);
}

// The sequence number slot i stands for, counted back from the newest slot.
uint16_t SeqOfIdx(const Tracker* t, size_t i)
{
    // Works for slots that hold no packet, whose own rtpSeq is stale. With 8 slots, the newest in
    // slot 2 with number 1, slot 7 is 3 back and stands for 65534. The newest slot must hold a
    // packet for this to mean anything.
    const size_t distance = (t->lastEntryIdx + t->maxEntries - i) % t->maxEntries;
    return static_cast<uint16_t>(t->packetEntries[t->lastEntryIdx].rtpSeq - distance);
}

uint8_t Dq(const Entry& e)
{
    // One ordered number for a dependency and quality pair: layers 1 and 2 give 18, or 0x12 in
    // hex, where the digits show the two layers.
    return static_cast<uint8_t>(16 * e.dLayer + e.qLayer);
}

bool IsReceived(const Entry& e)
{
    return e.state == RUX_H264_SVC_PACKET_TRACKER_RECEIVED;
}

bool IsMissingOrTentative(const Entry& e)
{
    return e.state == RUX_H264_SVC_PACKET_TRACKER_MISSING ||
           e.state == RUX_H264_SVC_PACKET_TRACKER_TENTATIVE_MISSING;
}

bool IsTl0Start(const Entry& e)
{
    // Unknown bounds give false, so a packet does not count as a frame start until its bounds are
    // set, even if it carries the start flag.
    return e.layerStart && e.haveBoundingDq && Dq(e) == e.startDq;
}

bool IsTl0End(const Entry& e)
{
    return e.layerEnd && e.haveBoundingDq && Dq(e) == e.endDq;
}

void CallNeeded(Tracker* t, size_t i)
{
    // The flag pairs the two callbacks: a number reported as needed is later reported as not
    // needed at most once, and one that was not asked for is dropped silently.
    At(t, i).calledNeeded = true;
    t->neededCallback(t, SeqOfIdx(t, i));
}

void CallNotNeeded(Tracker* t, size_t i, State reason)
{
    if (!At(t, i).calledNeeded)
        return;
    At(t, i).calledNeeded = false;
    t->notNeededCallback(t, SeqOfIdx(t, i), reason);
}

void ReleaseSlot(Tracker* t, size_t s)
{
    // Clearing the pending mark cancels a request that has not gone out yet. The callback runs
    // only if the request was already made.
    At(t, s).state = RUX_H264_SVC_PACKET_TRACKER_NOT_NEEDED;
    At(t, s).neededPending = false;
    CallNotNeeded(t, s, RUX_H264_SVC_PACKET_TRACKER_NOT_NEEDED);
}

void ClearSlot(Entry* e)
{
    // Only flags are reset. The caller must have destroyed lnpSei first, because dropping
    // haveLnpSei loses the only record that it was constructed.
    e->state = RUX_H264_SVC_PACKET_TRACKER_UNMENTIONED;
    e->haveLnpSei = false;
    e->haveBoundingDq = false;
    e->neededPending = false;
    e->calledNeeded = false;
}

// Empties the window but keeps the ring allocated. Open requests are closed with a reason that
// tells a destroyed tracker from a purged one, and both indexes return to slot 0 with that slot
// unmentioned, which is how an empty window is recognised.
void Reset(Tracker* t, bool report, bool destructing)
{
    if (t->haveSsei)
        RuxH264ScalabilityInfoDestruct(&t->ssei);
    t->haveSsei = false;
    t->sseiInWindow = false;
    for (size_t s = 0; s < t->maxEntries; ++s)
    {
        Entry& e = At(t, s);
        if (report && e.state == RUX_H264_SVC_PACKET_TRACKER_MISSING)
            CallNotNeeded(t, s,
                          destructing ? RUX_H264_SVC_PACKET_TRACKER_DESTRUCTED
                                      : RUX_H264_SVC_PACKET_TRACKER_PURGED);
        else if (report && e.state == RUX_H264_SVC_PACKET_TRACKER_TENTATIVE_MISSING)
            CallNotNeeded(t, s,
                          destructing ? RUX_H264_SVC_PACKET_TRACKER_DESTRUCTED
                                      : RUX_H264_SVC_PACKET_TRACKER_TENTATIVE_PURGED);
        // The slot owns its LNP copy whatever its state, so this test does not depend on the
        // reports above.
        if (e.haveLnpSei)
            RuxH264LayersNotPresentDestruct(&e.lnpSei);
    }
    // Cleared after the reports: a report names its slot by the newest slot's number.
    for (size_t s = 0; s < t->maxEntries; ++s) ClearSlot(&At(t, s));
    t->haveCompleted = false;
    t->lastCompletedIdx = 0;
    t->lastEntryIdx = 0;
}

bool AddEntry(Tracker* t, size_t i, uint16_t seq, const RuxH264Pacsi* pacsi,
              const RuxH264LayersNotPresent* lnp)
{
    Entry& e = At(t, i);
    // haveLnpSei tells whether e.lnpSei is a constructed object. A new message is assigned over a
    // live one or constructed in place, and a live one is destroyed when the new packet has none.
    if (lnp)
    {
        const bool copied = e.haveLnpSei
                                ? RuxH264LayersNotPresentAssign(&e.lnpSei, lnp) != nullptr
                                : RuxH264LayersNotPresentConstructCopy(&e.lnpSei, lnp) != nullptr;
        if (!copied)
        {
            TRACKER_LOG(RUX_LOG_ERROR, "Error constructing copy of LNP sei");
            return false;
        }
    }
    else if (e.haveLnpSei)
    {
        RuxH264LayersNotPresentDestruct(&e.lnpSei);
    }
    e.haveLnpSei = lnp != nullptr;
    e.state = RUX_H264_SVC_PACKET_TRACKER_RECEIVED;
    e.neededPending = false;
    // Cleared without a callback, so a caller must close an open request before it fills the slot.
    e.calledNeeded = false;
    e.haveBoundingDq = false;
    e.rtpSeq = seq;
    e.tl0PicIdx = pacsi->tl0PicIdx;
    e.idrPicId = pacsi->idrPicId;
    e.layerStart = pacsi->s != 0;
    e.layerEnd = pacsi->e != 0;
    e.tLayer = pacsi->header.temporalId;
    e.dLayer = pacsi->header.dependencyId;
    e.qLayer = pacsi->header.qualityId;
    e.isIntra = pacsi->header.idrFlag != 0;
    return true;
}

// Sets the bounds of slot i from the stored SSEI, narrowed to the packet's own LNP message if it
// has one. Fails when no SSEI has been stored, so InsertSsei must store it before calling this.
bool CalcDqBounds(Tracker* t, size_t i)
{
    if (!t->haveSsei)
        return false;
    Entry& e = At(t, i);
    RuxH264DqTable table;
    if (!RuxH264DqTableConstruct(&table))
    {
        TRACKER_LOG(RUX_LOG_ERROR, "Error constructing DQ table");
        return false;
    }
    RuxH264DqTableBuild(&table, &t->ssei, e.haveLnpSei ? &e.lnpSei : nullptr);
    const int32_t n = RuxH264DqTableGetNumDq(&table, 0);
    if (n == 0)
    {
        TRACKER_LOG(RUX_LOG_ERROR, "Zero TL0 layers");
        return false;
    }
    // The first and last entries of temporal layer 0 become the bounds; with a single entry both
    // are the same DQ.
    const int32_t start = RuxH264DqTableGetDq(&table, 0, 0);
    const int32_t end = RuxH264DqTableGetDq(&table, 0, static_cast<int8_t>(n - 1));
    RuxH264DqTableDestruct(&table);
    if (start == -1 || end == -1)
    {
        TRACKER_LOG(RUX_LOG_ERROR, "Error getting start/end TL0 dq (start = %d, end = %d)", start,
                    end);
        return false;
    }
    e.haveBoundingDq = true;
    e.startDq = static_cast<uint8_t>(start);
    e.endDq = static_cast<uint8_t>(end);
    return true;
}

bool InsertSsei(Tracker* t, size_t i, const RuxH264ScalabilityInfo* ssei)
{
    Entry& e = At(t, i);
    if (!e.isIntra)
    {
        TRACKER_LOG(RUX_LOG_DEBUG, "Received packet %d has SSEI but is not Intra",
                    static_cast<int>(e.rtpSeq));
        return false;
    }
    // An SSEI from a packet no later than the stored one's must not replace newer information. The
    // numbers are compared only while the stored one's packet is in the window, since a number
    // left far behind would wrap and read as later.
    if (t->haveSsei && t->sseiInWindow && SeqDiff(t->sseiSeq, e.rtpSeq) <= 0)
        return true;
    if (t->haveSsei)
    {
        if (!RuxH264ScalabilityInfoAssign(&t->ssei, ssei))
        {
            TRACKER_LOG(RUX_LOG_ERROR, "Error assigning copy of ssei");
            return false;
        }
    }
    else
    {
        // Built on the tracker's allocator, then filled, so the copy's layers come from it.
        if (!RuxH264ScalabilityInfoConstruct(&t->ssei, 1, t->allocator))
        {
            TRACKER_LOG(RUX_LOG_ERROR, "Error constructing copy of ssei");
            return false;
        }
        if (!RuxH264ScalabilityInfoAssign(&t->ssei, ssei))
        {
            RuxH264ScalabilityInfoDestruct(&t->ssei);
            TRACKER_LOG(RUX_LOG_ERROR, "Error constructing copy of ssei");
            return false;
        }
    }
    t->haveSsei = true;
    t->sseiInWindow = true;
    t->sseiSeq = e.rtpSeq;
    return CalcDqBounds(t, i);
}

// The nearest received slot before i, searching back no further than bound (the completed point,
// or the oldest slot of the window).
bool FindPrevReceivedFrom(Tracker* t, size_t i, size_t bound, size_t* found)
{
    // The walk ends one slot before bound, so bound itself is still examined. When bound is the
    // oldest slot, stop is the newest one and the search covers the window before i.
    const size_t stop = Prev(t, bound);
    for (size_t s = Prev(t, i); s != stop; s = Prev(t, s))
    {
        if (IsReceived(At(t, s)))
        {
            *found = s;
            return true;
        }
    }
    return false;
}

void InheritDqBounds(Tracker* t, size_t i)
{
    if (i == t->lastCompletedIdx)
        return;
    size_t p = 0;
    if (!FindPrevReceivedFrom(t, i, t->lastCompletedIdx, &p))
        return;
    Entry& e = At(t, i);
    const Entry& prev = At(t, p);
    // Bounds hold only within one IDR period, so a neighbour with another idrPicId cannot lend its
    // own.
    if (!prev.haveBoundingDq || prev.idrPicId != e.idrPicId)
        return;
    const bool sameTl0 = prev.tl0PicIdx == e.tl0PicIdx;
    // The cast makes the 8-bit index wrap, so 0 follows 255. A packet of the next TL0 frame must
    // also be its first packet at the same start DQ, or the layer structure may have changed in
    // between.
    const bool nextTl0Start = e.tl0PicIdx == static_cast<uint8_t>(prev.tl0PicIdx + 1) &&
                              e.tLayer == 0 && e.layerStart && Dq(e) == prev.startDq;
    if (!sameTl0 && !nextTl0Start)
        return;
    e.haveBoundingDq = true;
    e.startDq = prev.startDq;
    e.endDq = prev.endDq;
}

// Releases the slots between two received packets once their headers prove that no TL0 packet is
// absent there. For example, if 100 ends the TL0 frame with index 7 and 104 starts the one with
// index 8, then 101 to 103 are released. A true result also covers the case where nothing could be
// proven.
bool SetRangeNotNeededIfValid(Tracker* t, size_t a, size_t b)
{
    const Entry& ea = At(t, a);
    const Entry& eb = At(t, b);
    RUX_ASSERT(IsReceived(ea) && IsReceived(eb));
    if (a == b || b == Next(t, a) || ea.idrPicId != eb.idrPicId)
        return true;
    // If a is a TL0 packet but not the last of its frame, the gap may hold the rest of that frame.
    if (ea.tLayer == 0 && !IsTl0End(ea))
        return true;
    // In the same way, if b is not the first packet of its TL0 frame, the gap may hold the start
    // of it.
    if (eb.tLayer == 0 && !IsTl0Start(eb))
        return true;
    // A higher-layer packet must refer to the same TL0 frame as a; a different index means that a
    // TL0 frame may lie in the gap.
    if (eb.tLayer > 0 && eb.tl0PicIdx != ea.tl0PicIdx)
        return true;
    if (eb.tLayer == 0 && eb.tl0PicIdx != static_cast<uint8_t>(ea.tl0PicIdx + 1))
        return true;
    // Between them there can only be packets of temporal layers above 0.
    for (size_t s = Next(t, a); s != b; s = Next(t, s))
    {
        if (!IsReceived(At(t, s)))
            ReleaseSlot(t, s);
    }
    return true;
}

bool FindPrevReceived(Tracker* t, size_t i, size_t* found)
{
    // Without a completed point the search may go back to the oldest slot, the one just after the
    // newest in the ring.
    return FindPrevReceivedFrom(
        t, i, t->haveCompleted ? t->lastCompletedIdx : Next(t, t->lastEntryIdx), found);
}

bool FindNextReceived(Tracker* t, size_t i, size_t* found)
{
    // Nothing follows the newest slot; going on would wrap round to the oldest ones.
    if (i == t->lastEntryIdx)
        return false;
    for (size_t s = Next(t, i);; s = Next(t, s))
    {
        if (IsReceived(At(t, s)))
        {
            *found = s;
            return true;
        }
        if (s == t->lastEntryIdx)
            return false;
    }
}

bool CheckRangeBefore(Tracker* t, size_t i)
{
    size_t p = 0;
    return FindPrevReceived(t, i, &p) ? SetRangeNotNeededIfValid(t, p, i) : true;
}

bool CheckRangeAfter(Tracker* t, size_t i)
{
    size_t n = 0;
    return FindNextReceived(t, i, &n) ? SetRangeNotNeededIfValid(t, i, n) : true;
}

// Contradictions between the headers of successive received packets. They fail the forward walk
// only if no missing slot was passed on the way.
enum ForwardProblem
{
    NO_PROBLEM,
    TL0_JUMP,
    TL0_STEP_ABOVE_BASE,
    IDR_CHANGE_NOT_INTRA,
    FIRST_NOT_START,
    FIRST_NOT_START_DQ,
};

void LogForwardProblem(ForwardProblem problem, const Entry& s, uint8_t tl0, uint16_t idr,
                       uint8_t start)
{
    switch (problem)
    {
        case TL0_JUMP:
            TRACKER_LOG(RUX_LOG_DEBUG,
                        "Packet %d has tl0 %d when previous tl0 was %d with no missing packets.",
                        s.rtpSeq, s.tl0PicIdx, tl0);
            break;
        case TL0_STEP_ABOVE_BASE:
            TRACKER_LOG(
                RUX_LOG_DEBUG,
                "Packet %d has tl0 %d incremented from previous tl0 %d, but is t layer %d with "
                "no missing packets.",
                s.rtpSeq, s.tl0PicIdx, tl0, s.tLayer);
            break;
        case IDR_CHANGE_NOT_INTRA:
            TRACKER_LOG(
                RUX_LOG_DEBUG,
                "Non-Intra packet %d has idr pic id %d when previous idr pic id was %d with no "
                "missing packets.",
                s.rtpSeq, s.idrPicId, idr);
            break;
        case FIRST_NOT_START:
            TRACKER_LOG(RUX_LOG_DEBUG,
                        "Packet %d is first with tl0 %d / idr %d, but is not start with no missing "
                        "packets",
                        s.rtpSeq, s.tl0PicIdx, s.idrPicId);
            break;
        case FIRST_NOT_START_DQ:
            TRACKER_LOG(
                RUX_LOG_DEBUG,
                "Packet %d is first with tl0 %d / idr %d, but its d/q layers %d/%d do not match "
                "startDq 0x%02x with no missing packets",
                s.rtpSeq, s.tl0PicIdx, s.idrPicId, s.dLayer, s.qLayer, start);
            break;
        case NO_PROBLEM:
            break;
    }
}

// Carries the DQ bounds of a TL0 packet forward over the packets of its TL0 frame and of the
// frames that follow it, as long as nothing is missing that could explain a contradiction.
bool SetDqBoundsForward(Tracker* t, size_t i)
{
    {
        const Entry& e = At(t, i);
        RUX_ASSERT(IsReceived(e) && e.tLayer == 0 && e.haveBoundingDq);
    }
    // These four values describe the last packet walked over and move along with the walk, so
    // later packets are compared with their nearest received predecessor and not with slot i.
    uint16_t idr = At(t, i).idrPicId;
    uint8_t tl0 = At(t, i).tl0PicIdx;
    uint8_t start = At(t, i).startDq;
    uint8_t end = At(t, i).endDq;
    bool gap = false;
    if (i == t->lastEntryIdx)
        return true;
    for (size_t si = Next(t, i);; si = Next(t, si))
    {
        Entry& s = At(t, si);
        if (IsMissingOrTentative(s))
        {
            // Once set, it stays set for the rest of the walk. Released slots do not count as a
            // gap, because they are known to hold no TL0 packet.
            gap = true;
        }
        else if (IsReceived(s))
        {
            ForwardProblem problem = NO_PROBLEM;
            bool startCheck = false;
            if (s.idrPicId == idr)
            {
                if (s.tl0PicIdx == static_cast<uint8_t>(tl0 + 1))
                {
                    startCheck = true;
                    if (s.tLayer != 0)
                        problem = TL0_STEP_ABOVE_BASE;
                }
                else if (s.tl0PicIdx != tl0)
                {
                    problem = TL0_JUMP;
                }
            }
            else
            {
                // A new IDR id must come with an intra packet, and that packet must be the start
                // of its frame, just as after a step of the TL0 index.
                startCheck = true;
                if (!s.isIntra)
                    problem = IDR_CHANGE_NOT_INTRA;
            }
            if (problem == NO_PROBLEM)
            {
                tl0 = s.tl0PicIdx;
                idr = s.idrPicId;
                // Bounds already present are left as they are, and the walk ends there.
                if (s.haveBoundingDq)
                    return true;
                if (s.haveLnpSei)
                {
                    // An LNP message can change which layers are present, so the bounds are
                    // computed afresh here and the new ones are carried on from this packet.
                    if (!CalcDqBounds(t, si))
                        return false;
                    start = s.startDq;
                    end = s.endDq;
                }
                else
                {
                    if (startCheck && !s.layerStart)
                        problem = FIRST_NOT_START;
                    else if (startCheck && Dq(s) != start)
                        problem = FIRST_NOT_START_DQ;
                }
            }
            if (problem != NO_PROBLEM)
            {
                if (gap)
                    return true;  // the missing packets explain it
                LogForwardProblem(problem, s, tl0, idr, start);
                return false;
            }
            if (!s.haveBoundingDq)
            {
                s.haveBoundingDq = true;
                s.startDq = start;
                s.endDq = end;
                // When this packet arrived its bounds were unknown, so the range checks could not
                // see it as a frame start or end. Now they can, and gaps next to it may be
                // released.
                if (s.tLayer == 0 && IsTl0Start(s) && !CheckRangeBefore(t, si))
                    return false;
                if (s.tLayer == 0 && IsTl0End(s) && !CheckRangeAfter(t, si))
                    return false;
            }
        }
        if (si == t->lastEntryIdx)
            return true;
    }
}

void ReleaseMissingBefore(Tracker* t, size_t i)
{
    // Without a completed point the walk runs back through the oldest slot and ends at the newest.
    const size_t stop = t->haveCompleted ? t->lastCompletedIdx : t->lastEntryIdx;
    for (size_t s = Prev(t, i); s != stop; s = Prev(t, s))
    {
        if (IsMissingOrTentative(At(t, s)))
            ReleaseSlot(t, s);
    }
}

// An intra TL0 start that arrives late, before the first packet, makes the slots between them part
// of a frame that can be decoded: they are asked for from now on.
void TentativeToMissingAfter(Tracker* t, size_t i)
{
    for (size_t s = Next(t, i); s != t->lastEntryIdx; s = Next(t, s))
    {
        Entry& e = At(t, s);
        if (e.state == RUX_H264_SVC_PACKET_TRACKER_TENTATIVE_MISSING)
        {
            e.state = RUX_H264_SVC_PACKET_TRACKER_MISSING;
            // A slot that was already asked for is not asked for twice.
            e.neededPending = !e.calledNeeded;
        }
    }
}

// The slots before a first packet that is no intra TL0 start may hold the rest of its frame, so
// they stay open for a late arrival, but none is asked for: they were sent before this receiver's
// stream began (a join or a restart in mid-stream) or lost before it, and asking for all of them
// at every such start had the sender queue up to a whole ring of old packets ahead of its live
// ones. Such a start needs a new intra frame instead, which the caller asks for.
void MarkTentativeMissingBefore(Tracker* t, size_t i)
{
    // Called only for the first packet, when both indexes normally name its slot, so the walk goes
    // round the rest of the ring: with 8 slots and the packet in slot 0, it marks 7 down to 1.
    for (size_t s = Prev(t, i); s != t->lastCompletedIdx; s = Prev(t, s))
        At(t, s).state = RUX_H264_SVC_PACKET_TRACKER_TENTATIVE_MISSING;
}

// Moves the completed point over slots that are received or released and stops before the first
// missing one. If 100 is completed, 101 and 103 received, 102 released and 104 missing, the point
// moves to 103.
bool UpdateLastCompleted(Tracker* t, size_t i)
{
    if (!t->haveCompleted)
    {
        // While nothing is completed, lastCompletedIdx only marks how far back the known packets
        // reach, and it moves back when an earlier packet arrives.
        if (SeqDiff(SeqOfIdx(t, t->lastCompletedIdx), At(t, i).rtpSeq) < 0)
            t->lastCompletedIdx = i;
        // Some slot from there back to the oldest must still be open, or no earlier intra start
        // can arrive to begin decoding. The false result tells the caller so.
        for (size_t s = t->lastCompletedIdx; s != t->lastEntryIdx; s = Prev(t, s))
        {
            if (IsMissingOrTentative(At(t, s)))
                return true;
        }
        TRACKER_LOG(RUX_LOG_DEBUG,
                    "No space for missing or tentative-missing packet found before earliest "
                    "received packet %d when no completed packets",
                    static_cast<int>(SeqOfIdx(t, t->lastCompletedIdx)));
        return false;
    }
    if (t->lastCompletedIdx == t->lastEntryIdx)
        return true;
    for (size_t s = Next(t, t->lastCompletedIdx);; s = Next(t, s))
    {
        const Entry& e = At(t, s);
        // Tentative slots must not occur after a completed point, which is why TrackPacket
        // converts or releases them before it sets the first one.
        RUX_ASSERT(e.state == RUX_H264_SVC_PACKET_TRACKER_MISSING ||
                   e.state == RUX_H264_SVC_PACKET_TRACKER_RECEIVED ||
                   e.state == RUX_H264_SVC_PACKET_TRACKER_NOT_NEEDED);
        if (e.state == RUX_H264_SVC_PACKET_TRACKER_MISSING)
            return true;
        if (IsReceived(e))
        {
            // With nothing missing before it, this packet should have received bounds from its
            // predecessors; their absence means that the stream's layer information is not usable
            // here.
            if (!e.haveBoundingDq)
            {
                TRACKER_LOG(RUX_LOG_DEBUG,
                            "Received packet %d with no earlier missing packets does not have "
                            "bounding DQ info",
                            static_cast<int>(e.rtpSeq));
                return false;
            }
            // Only a received slot can become the completed point, since TrackPacket compares its
            // rtpSeq with new packets and a released slot may hold a stale number.
            t->lastCompletedIdx = s;
        }
        if (s == t->lastEntryIdx)
            return true;
    }
}

void MakeNeededCallbacks(Tracker* t)
{
    // The newest slot can be left out because it holds the packet just tracked or a later one.
    // Marks left by a call that returned early are picked up here by a later call.
    for (size_t s = t->lastCompletedIdx; s != t->lastEntryIdx; s = Next(t, s))
    {
        Entry& e = At(t, s);
        if (e.neededPending)
        {
            RUX_ASSERT(e.state == RUX_H264_SVC_PACKET_TRACKER_MISSING && !e.calledNeeded);
            e.neededPending = false;
            CallNeeded(t, s);
        }
        else if (e.state == RUX_H264_SVC_PACKET_TRACKER_MISSING)
        {
            RUX_ASSERT(e.calledNeeded);
        }
    }
}

// Moves the window forward to newIdx and purges what the slots held. With 8 slots and 100 in slot
// 6, number 103 goes to slot 1: slots 1, 0 and 7 give up 95, 94 and 93, and slots 7 and 0 become
// missing for 101 and 102.
void UpdateLastEntry(Tracker* t, size_t newIdx)
{
    bool haveSseiSlot = false;
    size_t sseiIdx = 0;
    if (t->haveSsei && t->sseiInWindow)
    {
        const int32_t offset = SeqDiff(At(t, t->lastEntryIdx).rtpSeq, t->sseiSeq);
        RUX_ASSERT(offset <= 0 && offset > -static_cast<int32_t>(t->maxEntries));
        // Finds the SSEI's slot from the old newest number, before any slot is reused.
        sseiIdx = Offset(t, t->lastEntryIdx, offset);
        RUX_ASSERT(IsReceived(At(t, sseiIdx)));
        haveSseiSlot = true;
    }
    for (size_t s = newIdx; s != t->lastEntryIdx; s = Prev(t, s))
    {
        if (t->haveCompleted && s == t->lastCompletedIdx)
        {
            // The completed packet is being overwritten, so the tracker returns to waiting for an
            // intra start, with the mark on the oldest slot of the new window.
            t->haveCompleted = false;
            t->lastCompletedIdx = Next(t, newIdx);
        }
        if (At(t, s).state == RUX_H264_SVC_PACKET_TRACKER_MISSING)
            CallNotNeeded(t, s, RUX_H264_SVC_PACKET_TRACKER_PURGED);
        else if (At(t, s).state == RUX_H264_SVC_PACKET_TRACKER_TENTATIVE_MISSING)
            CallNotNeeded(t, s, RUX_H264_SVC_PACKET_TRACKER_TENTATIVE_PURGED);
        if (haveSseiSlot && s == sseiIdx)
            t->sseiInWindow = false;
        if (s != newIdx)
        {
            At(t, s).state = RUX_H264_SVC_PACKET_TRACKER_MISSING;
            // The request is only noted here. The range checks later in the same call may still
            // release the slot, and then nobody is asked for it.
            At(t, s).neededPending = true;
        }
    }
    // Must come after the loop: the purge reports work out the old numbers from the old newest
    // slot.
    t->lastEntryIdx = newIdx;
}

bool AddFirstEntry(Tracker* t, uint16_t seq, const RuxH264Pacsi* pacsi,
                   const RuxH264ScalabilityInfo* ssei, const RuxH264LayersNotPresent* lnp)
{
    const size_t slot = t->lastEntryIdx;
    if (!AddEntry(t, slot, seq, pacsi, lnp))
        return false;
    // A refused SSEI fails the call, but the window is still laid out around the packet: slots
    // left unmentioned inside it would break every later walk over the window.
    const bool sseiTaken = !ssei || InsertSsei(t, slot, ssei);
    // The slot's bounds were just cleared, so for a first packet they can come only from an SSEI
    // that arrives with it. Without one, even an intra packet does not count as a start here.
    if (sseiTaken && At(t, slot).isIntra && IsTl0Start(At(t, slot)))
    {
        t->haveCompleted = true;
        t->lastCompletedIdx = slot;
        ReleaseMissingBefore(t, slot);
        return true;
    }
    MarkTentativeMissingBefore(t, slot);
    if (sseiTaken)
        TRACKER_LOG(RUX_LOG_DEBUG,
                    "First packet %d is no intra TL0 start: an intra frame is needed",
                    static_cast<int>(seq));
    return false;
}
}  // namespace

// Sets up a tracker in storage the caller provides and takes only the ring from the allocator. On
// a refused size or a failed allocation it returns null and leaves the tracker's fields untouched.
RuxH264SvcPacketTracker* RuxH264SvcPacketTrackerConstruct(
    RuxH264SvcPacketTracker* tracker, size_t maxEntries,
    RuxH264SvcPacketTrackerNeededCallback neededCallback,
    RuxH264SvcPacketTrackerNotNeededCallback notNeededCallback, void* userData,
    RuxAllocator* allocator)
{
    // A ring of no slot has no window to keep.
    if (maxEntries == 0 || maxEntries >= kMaxEntriesLimit)
        return nullptr;
    void* ring = RuxAllocatorAllocate(allocator, maxEntries * sizeof(Entry));
    if (!ring)
        return nullptr;
    tracker->packetEntries = static_cast<Entry*>(ring);
    for (size_t i = 0; i < maxEntries; ++i)
    {
        Entry* e = new (&tracker->packetEntries[i]) Entry{};
        ClearSlot(e);
    }
    tracker->neededCallback = neededCallback;
    tracker->notNeededCallback = notNeededCallback;
    tracker->sseiSeq = 0;
    tracker->sseiInWindow = false;
    tracker->haveSsei = false;
    tracker->haveCompleted = false;
    tracker->lastEntryIdx = 0;
    tracker->lastCompletedIdx = 0;
    tracker->maxEntries = maxEntries;
    tracker->heldSeq = 0;
    tracker->haveHeld = false;
    tracker->userData = userData;
    tracker->allocator = allocator;
    return tracker;
}

void RuxH264SvcPacketTrackerDestruct(RuxH264SvcPacketTracker* tracker)
{
    // The pointer is cleared at the end, so a second call does nothing.
    if (!tracker->packetEntries)
        return;
    // The closing callbacks read the slots and may need the user data, so they run before the ring
    // is freed.
    Reset(tracker, true, true);
    RuxAllocatorDeallocate(tracker->allocator, tracker->packetEntries,
                           tracker->maxEntries * sizeof(Entry));
    tracker->packetEntries = nullptr;
}

bool RuxH264SvcPacketTrackerTrackPacket(RuxH264SvcPacketTracker* tracker, uint16_t seq,
                                        const RuxH264Pacsi* pacsi,
                                        const RuxH264ScalabilityInfo* ssei,
                                        const RuxH264LayersNotPresent* lnp, bool* isRetransmission)
{
    Tracker* t = tracker;
    *isRetransmission = false;
    // An unmentioned newest slot means that the window is empty, after construction or a reset.
    if (At(t, t->lastEntryIdx).state == RUX_H264_SVC_PACKET_TRACKER_UNMENTIONED)
        return AddFirstEntry(t, seq, pacsi, ssei, lnp);
    const int32_t diff = SeqDiff(At(t, t->lastEntryIdx).rtpSeq, seq);
    const int32_t m = static_cast<int32_t>(t->maxEntries);
    if (diff <= -m || diff >= m)
    {
        // A jump of a whole ring either way: taken only when it follows the number held before
        // it. Behind as well as ahead, or a forged run that took the window would leave every
        // later genuine packet looking like a retransmission; a single packet that old still is
        // one.
        if (!t->haveHeld || seq != static_cast<uint16_t>(t->heldSeq + 1))
        {
            // With 512 slots and 1000 as the newest, 5000 is only held and fills no slot. If 5001
            // comes next, the window restarts at 5001; any other far number takes the place of the
            // held one.
            t->haveHeld = true;
            t->heldSeq = seq;
            *isRetransmission = diff < 0;
            TRACKER_LOG(RUX_LOG_DEBUG,
                        "Holding back packet %d: %d from the newest tracked packet %d",
                        static_cast<int>(seq), static_cast<int>(diff),
                        static_cast<int>(At(t, t->lastEntryIdx).rtpSeq));
            return true;
        }
        t->haveHeld = false;
        Reset(t, true, false);
        return AddFirstEntry(t, seq, pacsi, ssei, lnp);
    }
    // Only a run of arrivals ahead starts the window afresh: a packet within it between the held
    // number and its successor ends the probation, so that copies moved ahead among the genuine
    // packets never take over.
    t->haveHeld = false;
    // The distance is now less than one ring in either direction, so the slot found is the only
    // one that can stand for seq.
    const size_t i = Offset(t, t->lastEntryIdx, diff);
    // A late packet whose slot was already released is recorded and given bounds if a neighbour
    // has them. It changes neither the completed point nor any request.
    if (diff < 0 && At(t, i).state == RUX_H264_SVC_PACKET_TRACKER_NOT_NEEDED)
    {
        if (!AddEntry(t, i, seq, pacsi, lnp))
            return false;
        InheritDqBounds(t, i);
        return true;
    }
    // The number must be compared as well, because a slot ahead of the newest still holds a packet
    // from one ring earlier.
    if (IsReceived(At(t, i)) && At(t, i).rtpSeq == seq)
    {
        *isRetransmission = true;
        return true;
    }
    // Either branch closes the slot's open request, which has to happen before AddEntry clears
    // calledNeeded without a report.
    if (diff < 0)
        CallNotNeeded(t, i, RUX_H264_SVC_PACKET_TRACKER_RECEIVED);
    else if (diff > 0)
        UpdateLastEntry(t, i);
    if (!AddEntry(t, i, seq, pacsi, lnp))
        return false;

    if (ssei)
    {
        if (!InsertSsei(t, i, ssei))
            return false;
    }
    else if (lnp && t->haveSsei)
    {
        // An LNP message without an SSEI is applied to the stored one; inherited bounds could name
        // layers this packet says are absent.
        if (!CalcDqBounds(t, i))
            return false;
    }
    else
    {
        InheritDqBounds(t, i);
    }
    if (At(t, i).tLayer == 0 && At(t, i).haveBoundingDq && !SetDqBoundsForward(t, i))
        return false;

    if (At(t, i).isIntra && IsTl0Start(At(t, i)) &&
        (!t->haveCompleted || SeqDiff(At(t, t->lastCompletedIdx).rtpSeq, seq) > 0))
    {
        // Decoding can start at this packet, so earlier gaps no longer matter. This must run
        // before the completed point moves: with the point already at i, the walk would circle the
        // ring and release the gaps after i too.
        ReleaseMissingBefore(t, i);
        // Runs after the release because, when i is the newest slot, this walk also goes round the
        // ring and would otherwise ask for the old tentative slots.
        if (!t->haveCompleted)
            TentativeToMissingAfter(t, i);
        t->haveCompleted = true;
        t->lastCompletedIdx = i;
    }
    // The results are combined only at the end, so that a failed check does not hold back the
    // requests. The checks come before the completed point is updated, since the slots they
    // release let it move further.
    const bool before = CheckRangeBefore(t, i);
    const bool after = CheckRangeAfter(t, i);
    const bool completed = UpdateLastCompleted(t, i);
    MakeNeededCallbacks(t);
    return before && after && completed;
}

void* RuxH264SvcPacketTrackerGetUserData(const RuxH264SvcPacketTracker* tracker)
{
    return tracker->userData;
}

// Only reads the window. With 512 slots and 1000 as the newest, 489 is the oldest number with a
// slot, 488 and older count as purged whether or not they ever arrived, and 1001 is unmentioned.
RuxH264SvcPacketTrackerState RuxH264SvcPacketTrackerGetPacketState(
    const RuxH264SvcPacketTracker* tracker, uint16_t seq)
{
    const Entry& newest = tracker->packetEntries[tracker->lastEntryIdx];
    if (newest.state == RUX_H264_SVC_PACKET_TRACKER_UNMENTIONED)
        return RUX_H264_SVC_PACKET_TRACKER_UNMENTIONED;
    const int32_t diff = SeqDiff(newest.rtpSeq, seq);
    if (diff > 0)
        return RUX_H264_SVC_PACKET_TRACKER_UNMENTIONED;
    if (diff <= -static_cast<int32_t>(tracker->maxEntries))
        return RUX_H264_SVC_PACKET_TRACKER_PURGED;
    return tracker->packetEntries[Offset(tracker, tracker->lastEntryIdx, diff)].state;
}

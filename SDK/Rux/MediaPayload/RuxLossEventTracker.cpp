#include "RuxLossEventTracker.h"

#include "RuxAssert.h"
#include "RuxLog.h"
#include "RuxMediaPayload.h"

namespace
{
constexpr uint32_t SEQ_MODULUS = RUX_LOSS_EVENT_TRACKER_SEQ_MODULUS;
constexpr uint32_t kSeqMask = SEQ_MODULUS - 1;
constexpr uint32_t kMaxDropout = 3000;
constexpr uint32_t kMaxMisorder = 100;
constexpr uint64_t kNoBadSeq = static_cast<uint64_t>(SEQ_MODULUS) + 1;
constexpr uint32_t kWeights[RUX_LOSS_EVENT_TRACKER_NINTERVALS - 1] = {10, 10, 10, 10, 8, 6, 4, 2};

uint32_t SeqNext(uint32_t seq)
{
    RUX_ASSERT(seq < SEQ_MODULUS);
    return (seq + 1) & kSeqMask;
}

bool SeqIsNext(uint32_t seq, uint32_t next)
{
    return SeqNext(seq) == next;
}

bool SeqLess(uint32_t seq1, uint32_t seq2)
{
    RUX_ASSERT(seq1 < SEQ_MODULUS);
    RUX_ASSERT(seq2 < SEQ_MODULUS);
    return (((seq1 - seq2) & kSeqMask) & (1u << 23)) != 0;
}

bool SeqLessEq(uint32_t seq1, uint32_t seq2)
{
    return seq1 == seq2 || SeqLess(seq1, seq2);
}

uint32_t SeqDist(uint32_t seq1, uint32_t seq2)
{
    RUX_ASSERT(SeqLessEq(seq1, seq2));
    return (seq2 - seq1) & kSeqMask;
}

RuxLossEventTrackerPacket& Newest(RuxLossEventTracker* t)
{
    return t->recent[t->latestRecent];
}

uint64_t RecentPos(const RuxLossEventTracker* t, uint32_t seq)
{
    const uint32_t d = SeqDist(seq, t->recent[t->latestRecent].seq);
    RUX_ASSERT(d < RUX_LOSS_EVENT_TRACKER_NDUPACK);
    return (t->latestRecent + RUX_LOSS_EVENT_TRACKER_NDUPACK - d) % RUX_LOSS_EVENT_TRACKER_NDUPACK;
}

uint32_t FirstRecent(const RuxLossEventTracker* t)
{
    return static_cast<uint32_t>((t->recent[t->latestRecent].seq + 1 - t->numRecent) & kSeqMask);
}

RuxLossEventTrackerInterval& OpenInterval(RuxLossEventTracker* t)
{
    return t->intervals[t->latestInterval];
}

void CheckInvariants(RuxLossEventTracker* t)
{
    if (t->beforeRecent.recvd)
    {
        RUX_ASSERT(t->numIntervals >= 1);
        RUX_ASSERT(SeqLessEq(t->beforeRecent.seq, OpenInterval(t).seqEnd));
        RUX_ASSERT(t->numRecent != 1);
    }
    if (t->numRecent > 0)
    {
        RUX_ASSERT(Newest(t).recvd);
        RUX_ASSERT(SeqLess(t->beforeRecent.seq, Newest(t).seq));
        RUX_ASSERT(!t->recent[RecentPos(t, FirstRecent(t))].recvd);
        RUX_ASSERT(t->numRecent == RUX_LOSS_EVENT_TRACKER_NDUPACK ||
                   t->numRecent == SeqDist(t->beforeRecent.seq, Newest(t).seq));
    }
}

void ResetCounters(RuxLossEventTracker* t, uint32_t seq)
{
    t->baseSeq = seq;
    t->maxSeq = seq;
    t->badSeq = kNoBadSeq;
    t->held.recvd = false;
    t->cycles = 0;
    t->received = 0;
}

// Where a packet stands against the counters, judged before they take it: within the window, a
// jump beyond it held on probation, or the packet that follows the held one (the stream restarted).
enum class Fit
{
    kInWindow,
    kHeld,
    kRestart,
};

Fit Classify(const RuxLossEventTracker* t, uint32_t seq)
{
    const uint32_t u = (seq - t->maxSeq) & kSeqMask;
    if (u < kMaxDropout || u > SEQ_MODULUS - kMaxMisorder)
        return Fit::kInWindow;
    return seq == t->badSeq ? Fit::kRestart : Fit::kHeld;
}

void UpdateCounters(RuxLossEventTracker* t, uint32_t seq, bool first)
{
    if (first)
    {
        // The maximum starts at seq itself: starting one below it would count a wrap for a first
        // packet of 0.
        ResetCounters(t, seq);
    }
    else
    {
        const uint32_t u = (seq - t->maxSeq) & kSeqMask;
        if (u < kMaxDropout)
        {
            if (seq < t->maxSeq)
                t->cycles += SEQ_MODULUS;
            t->maxSeq = seq;
        }
        else if (u <= SEQ_MODULUS - kMaxMisorder)
        {
            if (seq == t->badSeq)
                ResetCounters(t, seq);
            else
                t->badSeq = SeqNext(seq);
        }
    }
    ++t->received;
}

void OpenNewInterval(RuxLossEventTracker* t, uint32_t lost, RuxTime lossTime, uint32_t rtt,
                     bool* newLossEvent)
{
    t->latestInterval = (t->latestInterval + 1) % RUX_LOSS_EVENT_TRACKER_NINTERVALS;
    if (t->numIntervals < RUX_LOSS_EVENT_TRACKER_NINTERVALS)
        ++t->numIntervals;
    t->intervals[t->latestInterval] = {lost, lost, lossTime};
    t->intervalRtt = rtt;
    *newLossEvent = true;
}

// Loss of count packets from first on, all between packets before and after: their times are
// interpolated between theirs. The peer picks the sequence numbers, so one packet may leave
// millions lost; the work must follow the loss events, not the lost packets. It gives exactly what
// recording them one by one would: an event holds every loss up to one interval rtt past its start.
void RecordLosses(RuxLossEventTracker* t, uint32_t first, uint32_t count,
                  const RuxLossEventTrackerPacket& before, const RuxLossEventTrackerPacket& after,
                  bool* newLossEvent)
{
    const uint32_t start = SeqDist(before.seq, first);
    const uint32_t last = start + count - 1;
    const bool rising = after.time >= before.time;
    const __int128 span = static_cast<__int128>(after.time) - before.time;
    const __int128 whole = SeqDist(before.seq, after.seq);
    const auto timeAt = [&](uint32_t d)
    { return static_cast<RuxTime>(before.time + span * d / whole); };
    const auto seqAt = [&](uint32_t d) { return (before.seq + d) & kSeqMask; };
    // First distance in [lo, hi] whose time exceeds limit, hi + 1 if none; times rise with d.
    // Solved from the interpolation itself, so that an event costs the same at any length.
    const auto firstAfter = [&](uint32_t lo, uint32_t hi, RuxTime limit) -> uint32_t
    {
        const __int128 above = static_cast<__int128>(limit) - before.time + 1;
        __int128 d = 0;
        if (above > 0)
        {
            if (span == 0)
                return hi + 1;
            d = (above * whole + span - 1) / span;
        }
        if (d < lo)
            return lo;
        return d > hi ? hi + 1 : static_cast<uint32_t>(d);
    };
    for (uint32_t d = start; d <= last;)
    {
        RuxLossEventTrackerInterval& open = OpenInterval(t);
        if (t->numIntervals > 1)
        {
            const RuxTime limit = open.startTime + static_cast<RuxTime>(t->intervalRtt) * 1000;
            if (timeAt(d) <= limit)
            {
                // Falling times all stay below the limit once one does.
                const uint32_t end = rising ? firstAfter(d, last, limit) : last + 1;
                open.seqEnd = seqAt(end - 1);
                d = end;
                continue;
            }
        }
        if (after.rtt == 0 && rising)
        {
            // With no rtt every new loss time opens the next event, so all but the last
            // NINTERVALS of them would be overwritten unread: open only those.
            const RuxTime lastTime = timeAt(last);
            const bool apart = span >= whole;
            // A step of a nanosecond or more per packet gives every loss its own time; smaller
            // steps are at most one, so every value between is some loss's time.
            const uint64_t events =
                apart ? uint64_t{last} - d + 1 : static_cast<uint64_t>(lastTime - timeAt(d)) + 1;
            if (events > RUX_LOSS_EVENT_TRACKER_NINTERVALS)
            {
                const uint64_t skipped = events - RUX_LOSS_EVENT_TRACKER_NINTERVALS;
                t->latestInterval =
                    (t->latestInterval + skipped) % RUX_LOSS_EVENT_TRACKER_NINTERVALS;
                t->numIntervals = t->numIntervals + skipped < RUX_LOSS_EVENT_TRACKER_NINTERVALS
                                      ? t->numIntervals + skipped
                                      : RUX_LOSS_EVENT_TRACKER_NINTERVALS;
                d = apart ? last + 1 - RUX_LOSS_EVENT_TRACKER_NINTERVALS
                          : firstAfter(d, last, lastTime - RUX_LOSS_EVENT_TRACKER_NINTERVALS);
            }
        }
        OpenNewInterval(t, seqAt(d), timeAt(d), after.rtt, newLossEvent);
        ++d;
    }
}

void Settle(RuxLossEventTracker* t, const RuxLossEventTrackerPacket& entry,
            const RuxLossEventTrackerPacket& newPacket, bool* newLossEvent)
{
    if (entry.recvd)
    {
        t->beforeRecent = entry;
        OpenInterval(t).seqEnd = entry.seq;
    }
    else
    {
        RecordLosses(t, entry.seq, 1, t->beforeRecent, newPacket, newLossEvent);
    }
}

void WarnOnGap(RuxLossEventTracker* t, const RuxLossEventTrackerPacket& latest,
               const RuxLossEventTrackerPacket& previous)
{
    const uint32_t forward = (latest.seq - previous.seq) & kSeqMask;
    const uint32_t backward = (previous.seq - latest.seq) & kSeqMask;
    const uint32_t gap = forward < backward ? forward : backward;
    if (gap <= 65535)
        return;
    RUX_LOG_LIMITED_BY(
        &t->gapLog, RUX_LOG_WARNING, RuxTfrcLossGetLogCategory(),
        "Session sequence number gap of %lu (> 65535) seen in loss event tracker %p: latest "
        "packet %lu received at time %lld.%09ld, previous packet %lu received at time "
        "%lld.%09ld.",
        static_cast<unsigned long>(gap), static_cast<void*>(t),
        static_cast<unsigned long>(latest.seq), static_cast<long long>(latest.time / 1000000000),
        static_cast<long>(latest.time % 1000000000), static_cast<unsigned long>(previous.seq),
        static_cast<long long>(previous.time / 1000000000),
        static_cast<long>(previous.time % 1000000000));
}

// Steps a packet within the window (or one that restarted the stream) through the recent ring.
void Window(RuxLossEventTracker* t, const RuxLossEventTrackerPacket& packet, bool* newLossEvent)
{
    const uint32_t seq = packet.seq;
    if (SeqLessEq(seq, t->beforeRecent.seq) ||
        (t->numRecent > 0 && SeqLess(seq, Newest(t).seq) &&
         SeqDist(seq, Newest(t).seq) >= RUX_LOSS_EVENT_TRACKER_NDUPACK))
    {
        RUX_LOG_LIMITED_BY(&t->ignoredLog, RUX_LOG_INFO, RuxTfrcLossGetLogCategory(),
                           "t=%p: ignoring out-of-order or duplicate packet %lu: t->numRecent=%lu, "
                           "t->beforeRecent.seq=%lu, t->latestRecent.seq=%lu",
                           static_cast<void*>(t), static_cast<unsigned long>(seq),
                           static_cast<unsigned long>(t->numRecent),
                           static_cast<unsigned long>(t->beforeRecent.seq),
                           static_cast<unsigned long>(Newest(t).seq));
        return;
    }

    if (t->numRecent == 0)
    {
        if (SeqIsNext(t->beforeRecent.seq, seq))
        {
            t->beforeRecent = packet;
            OpenInterval(t).seqEnd = seq;
            CheckInvariants(t);
            return;
        }
        Newest(t) = packet;
        const uint32_t gap = SeqDist(t->beforeRecent.seq, seq);
        t->numRecent = gap < RUX_LOSS_EVENT_TRACKER_NDUPACK ? gap : RUX_LOSS_EVENT_TRACKER_NDUPACK;
        if (gap > RUX_LOSS_EVENT_TRACKER_NDUPACK)
            RecordLosses(t, SeqNext(t->beforeRecent.seq), gap - RUX_LOSS_EVENT_TRACKER_NDUPACK,
                         t->beforeRecent, packet, newLossEvent);
        for (uint32_t back = 1; back < t->numRecent; ++back)
        {
            const uint32_t i = (seq - back) & kSeqMask;
            t->recent[RecentPos(t, i)] = {i, 0, 0, false};
        }
        CheckInvariants(t);
        return;
    }

    if (SeqLessEq(seq, Newest(t).seq))
    {
        RuxLossEventTrackerPacket& entry = t->recent[RecentPos(t, seq)];
        RUX_ASSERT(entry.seq == seq);
        if (!entry.recvd)
            entry = packet;
    }
    else
    {
        constexpr uint32_t kWindow = RUX_LOSS_EVENT_TRACKER_NDUPACK;
        const uint32_t shifts = SeqDist(Newest(t).seq, seq);
        uint32_t i = SeqNext(Newest(t).seq);
        for (uint32_t n = 0; n < shifts; ++n, i = SeqNext(i))
        {
            if (n == kWindow && shifts > 2 * kWindow)
            {
                // Past the first shifts only this packet's own holes leave the window, all lost
                // against the same packets: record them at once, then lay out the window as the
                // shifts would have left it before the last few.
                const uint32_t bulk = shifts - 2 * kWindow;
                RecordLosses(t, (i - kWindow) & kSeqMask, bulk, t->beforeRecent, packet,
                             newLossEvent);
                n += bulk;
                i = (i + bulk) & kSeqMask;
                t->latestRecent = (t->latestRecent + bulk) % kWindow;
                for (uint32_t back = 0; back < kWindow; ++back)
                    t->recent[(t->latestRecent + kWindow - back) % kWindow] = {
                        (i - 1 - back) & kSeqMask, 0, 0, false};
            }
            t->latestRecent = (t->latestRecent + 1) % RUX_LOSS_EVENT_TRACKER_NDUPACK;
            if (t->numRecent == RUX_LOSS_EVENT_TRACKER_NDUPACK)
            {
                const RuxLossEventTrackerPacket leaving = Newest(t);
                RUX_ASSERT(leaving.seq == ((i - RUX_LOSS_EVENT_TRACKER_NDUPACK) & kSeqMask));
                Settle(t, leaving, packet, newLossEvent);
            }
            else
            {
                ++t->numRecent;
            }
            Newest(t) = i == seq ? packet : RuxLossEventTrackerPacket{i, 0, 0, false};
        }
    }

    while (t->numRecent > 0)
    {
        RuxLossEventTrackerPacket& oldest = t->recent[RecentPos(t, FirstRecent(t))];
        if (!oldest.recvd)
            break;
        const RuxLossEventTrackerPacket settled = oldest;
        Settle(t, settled, packet, newLossEvent);
        --t->numRecent;
    }
    CheckInvariants(t);
}

// The stream restarted at the held packet. Ahead of the window it is taken as it came, its gap
// lost as any gap is; behind it (or within it) the window starts again at the held packet, the
// open interval keeping its length so the loss history still weighs as before.
void Restart(RuxLossEventTracker* t, const RuxLossEventTrackerPacket& held, bool* newLossEvent)
{
    const uint32_t newest = t->numRecent > 0 ? Newest(t).seq : t->beforeRecent.seq;
    if (SeqLess(newest, held.seq))
    {
        Window(t, held, newLossEvent);
        return;
    }
    RuxLossEventTrackerInterval& open = OpenInterval(t);
    const uint32_t span = (open.seqEnd - open.seqStart) & kSeqMask;
    open.seqEnd = held.seq;
    open.seqStart = (held.seq - span) & kSeqMask;
    t->beforeRecent = held;
    t->numRecent = 0;
    CheckInvariants(t);
}
}  // namespace

RuxLossEventTracker* RuxLossEventTrackerConstruct(RuxLossEventTracker* t)
{
    RuxLossEventTrackerReset(t);
    return t;
}

void RuxLossEventTrackerReset(RuxLossEventTracker* t)
{
    for (RuxLossEventTrackerPacket& p : t->recent) p = {};
    t->numRecent = 0;
    t->latestRecent = 0;
    t->beforeRecent = {};
    for (RuxLossEventTrackerInterval& i : t->intervals) i = {};
    t->numIntervals = 0;
    t->latestInterval = 0;
    t->intervalRtt = 0;
    t->cycles = 0;
    t->baseSeq = 0;
    t->received = 0;
    t->badSeq = kNoBadSeq;
    t->maxSeq = 0;
    t->held = {};
    t->lastHeld = false;
    RuxLogRateLimitReset(&t->gapLog);
    RuxLogRateLimitReset(&t->ignoredLog);
}

void RuxLossEventTrackerDestruct(RuxLossEventTracker*) {}

void RuxLossEventTrackerUpdate(RuxLossEventTracker* t, uint32_t seq, uint32_t rtt, RuxTime time,
                               bool* newLossEvent)
{
    RUX_ASSERT(seq < SEQ_MODULUS);
    RUX_LOG(RUX_LOG_DEBUG, RuxTfrcLossGetLogCategory(),
            "t=%p: packet %lu received, rtt=%u.  t->numRecent=%lu, t->numIntervals=%lu, "
            "t->beforeRecent.seq=%lu, t->latestRecent.seq=%lu",
            static_cast<void*>(t), static_cast<unsigned long>(seq), rtt,
            static_cast<unsigned long>(t->numRecent), static_cast<unsigned long>(t->numIntervals),
            static_cast<unsigned long>(t->beforeRecent.seq),
            static_cast<unsigned long>(Newest(t).seq));
    *newLossEvent = false;
    t->lastHeld = false;
    const RuxLossEventTrackerPacket packet = {seq, time, rtt, true};

    if (!t->beforeRecent.recvd)
    {
        t->beforeRecent = packet;
        t->intervals[t->latestInterval] = {seq, seq, time};
        t->numIntervals = 1;
        t->intervalRtt = rtt;
        UpdateCounters(t, seq, true);
        return;
    }

    const Fit fit = Classify(t, seq);
    const RuxLossEventTrackerPacket held = t->held;
    if (fit == Fit::kInWindow)
    {
        // Only a run of arrivals in the new place restarts the stream: a packet of the old one
        // between the held packet and its successor ends the probation, so that copies moved
        // ahead among the genuine packets never take over.
        t->badSeq = kNoBadSeq;
        t->held.recvd = false;
    }
    UpdateCounters(t, seq, false);
    WarnOnGap(t, packet, t->numRecent > 0 ? Newest(t) : t->beforeRecent);
    if (fit == Fit::kHeld)
    {
        t->held = packet;
        t->lastHeld = true;
        return;
    }
    if (fit == Fit::kRestart)
    {
        RUX_ASSERT(held.recvd && SeqIsNext(held.seq, seq));
        Restart(t, held, newLossEvent);
    }
    Window(t, packet, newLossEvent);
}

uint32_t RuxLossEventTrackerIntervalLength(const RuxLossEventTracker* t, uint64_t k)
{
    RUX_ASSERT(k < t->numIntervals);
    const RuxLossEventTrackerInterval& interval =
        t->intervals[(t->latestInterval + RUX_LOSS_EVENT_TRACKER_NINTERVALS - k) %
                     RUX_LOSS_EVENT_TRACKER_NINTERVALS];
    return ((interval.seqEnd - interval.seqStart) & kSeqMask) + 1;
}

uint32_t RuxLossEventTrackerGetLossEventRate(const RuxLossEventTracker* t)
{
    if (t->numIntervals < 2)
        return 0;
    uint64_t w = 0;
    uint64_t i0 = 0;
    uint64_t i1 = 0;
    for (uint64_t k = 0; k + 1 < t->numIntervals; ++k)
    {
        w += kWeights[k];
        i0 += kWeights[k] * static_cast<uint64_t>(RuxLossEventTrackerIntervalLength(t, k));
        i1 += kWeights[k] * static_cast<uint64_t>(RuxLossEventTrackerIntervalLength(t, k + 1));
    }
    const uint64_t i = i0 > i1 ? i0 : i1;
    if (w >= i)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>((w << 32) / i);
}

bool RuxLossEventTrackerLastHeld(const RuxLossEventTracker* t)
{
    return t->lastHeld;
}

uint64_t RuxLossEventTrackerGetReceived(const RuxLossEventTracker* t)
{
    return t->received;
}

uint64_t RuxLossEventTrackerGetExpected(const RuxLossEventTracker* t)
{
    if (t->received == 0)
        return 0;
    return t->cycles + t->maxSeq - t->baseSeq + 1;
}

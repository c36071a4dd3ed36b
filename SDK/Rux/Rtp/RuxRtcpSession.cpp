/*
 * Runs the RTCP side of an RTP session: it keeps tables of local and remote members, sends
 * periodic reports and, with the AVPF profile, early feedback, and digests the RTCP that arrives.
 * Control enters through the public functions and two timer callbacks, which share the session
 * under one mutex. To send, a builder fills the outgoing packet subpacket by subpacket, the sender
 * cuts it into network packets in a shared buffer, and the owner's send callback gets each of them
 * while the mutex is held. Received datagrams pass through the same buffer, update the members and
 * are then handed to the owner as a copy with the mutex released. Timers must not be stopped with
 * the mutex held, since a running callback may be waiting for it.
 */
#include "RuxRtcpSession.h"

#include <algorithm>
#include <new>

#include "RuxAssert.h"
#include "RuxLog.h"
#include "RuxRtcpSessionInternal.h"
#include "RuxStdCLib.h"
#include "RuxTextHelpers.h"

namespace
{
// Counts the overhead as well: the sender subtracts the session's overhead to get the octets that
// RTCP itself may fill.
constexpr size_t kMaxNetworkPacket = 1300;
// 8 octets below kMaxNetworkPacket. That is the length of an empty RR, which BuildFollowonPrefix
// puts in front of an SDES that opens a network packet.
constexpr size_t kSdesLimitBase = 1292;
// The RTCP count field would allow 31. With 15, a full SR without extension is 28 + 15 * 24 = 388
// octets, and a full RR is 368.
constexpr size_t kMaxBlocks = 15;
constexpr size_t kMaxChunks = 15;
constexpr size_t kMaxByeSources = 15;
constexpr size_t kSrLength = 28;  // without report blocks and extension
constexpr size_t kRrLength = 8;
constexpr size_t kReportBlockLength = 24;
constexpr int64_t kMemberTimeoutIntervals = 5;
constexpr size_t kSdesDescribeAllLimit = 64;
// Past this many pending subpackets a warning is logged. Nothing is dropped.
constexpr size_t kStuckFeedback = 100;
constexpr uint32_t kCname = 1;
constexpr int64_t kNanosecondsPerSecond = 1000000000;

RuxLogCategory Rtcp()
{
    return RuxRtcpGetLogCategory();
}
RuxLogCategory Feedback()
{
    return RuxRtcpFeedbackGetLogCategory();
}
RuxLogCategory Nack()
{
    return RuxRtpNackGetLogCategory();
}

long long Sec(RuxTime t)
{
    return static_cast<long long>(t / kNanosecondsPerSecond);
}
// The sign is carried by the seconds alone: a time of -1.5 s gives -1 and 500000000, which prints
// as -1.500000000.
long Ns(RuxTime t)
{
    const long n = static_cast<long>(t % kNanosecondsPerSecond);
    return n < 0 ? -n : n;
}
unsigned long Ul(uint64_t v)
{
    return static_cast<unsigned long>(v);
}
void* P(RuxRtcpSession* s)
{
    return static_cast<void*>(s);
}

// Calls f for the local members until it returns false. The iterator moves on after the call, so f
// must not erase the member it was given.
template <typename F>
void ForEachLocal(RuxRtcpSession* s, F&& f)
{
    for (auto it = RuxUnordered_RuxRtpSourceId__RuxRtcpLocalMemberBegin(&s->localMembers);
         !RuxUnorderedMapIteratorEqual(
             it, RuxUnordered_RuxRtpSourceId__RuxRtcpLocalMemberEnd(&s->localMembers));
         it = RuxListIteratorNext(it))
    {
        if (!f(&RuxListIteratorValue(it)->second))
            return;
    }
}

// The same for the remote members. TimeOutSilentMembers erases while it walks and therefore has a
// loop of its own.
template <typename F>
void ForEachRemote(RuxRtcpSession* s, F&& f)
{
    for (auto it = RuxUnordered_RuxRtpSourceId__RuxRtcpRemoteMemberBegin(&s->remoteMembers);
         !RuxUnorderedMapIteratorEqual(
             it, RuxUnordered_RuxRtpSourceId__RuxRtcpRemoteMemberEnd(&s->remoteMembers));
         it = RuxListIteratorNext(it))
    {
        if (!f(&RuxListIteratorValue(it)->second))
            return;
    }
}

// A peer's text (a CNAME) made safe for one log line.
void EscapeForLog(const RuxString* text, char* out, size_t size)
{
    RuxTextEscapeForLog(reinterpret_cast<const uint8_t*>(RuxStringData(text)),
                        RuxStringLength(text), out, size);
}

// ---- Timing ----

using rux::rtcp::GetRtcpInterval;

RuxTime RandomizeInterval(RuxRtcpSession* s, RuxTime i);
}  // namespace

namespace
{
// averageRtcpSize is kept at sixteen times the average in octets, so that integer arithmetic does
// not lose the fraction. Adding 8 before the shift rounds to the nearest octet. A first packet of
// 100 octets is stored as 1600, gives (1600 + 8) >> 4 = 100 again, and so 800 bits.
uint64_t AverageRtcpBits(RuxRtcpSession* s)
{
    return ((s->averageRtcpSize + 8) >> 4) * 8;
}
// The time an average packet takes up at the session's bandwidth: 800 bits at 80000 bit/s give 10
// ms. The bandwidth must not be zero. The callers run while RTCP is started, and RTCP neither
// starts at nor keeps running with a bandwidth of zero. Before the first transmission the average,
// and with it the interval, is zero.
RuxTime FeedbackInterval(RuxRtcpSession* s)
{
    return static_cast<RuxTime>(static_cast<int64_t>(AverageRtcpBits(s)) * kNanosecondsPerSecond /
                                static_cast<int64_t>(s->sessionBandwidth));
}
}  // namespace

// The same value as FeedbackInterval, with a warning when an average packet takes longer than the
// regular interval. The value is returned uncapped; the warning is the only difference.
RuxTime rux::rtcp::GetRtcpInterval(RuxRtcpSession* s)
{
    const uint64_t bits = AverageRtcpBits(s);
    const RuxTime interval = FeedbackInterval(s);
    if (s->regularInterval < interval)
        RUX_LOG(RUX_LOG_WARNING, Feedback(),
                "Session %p: RTCP feedback interval %lld.%09ld is greater than regular interval "
                "%lld.%09ld, avgRtcpBits=%lu, bw=%lu",
                P(s), Sec(interval), Ns(interval), Sec(s->regularInterval), Ns(s->regularInterval),
                Ul(bits), Ul(s->sessionBandwidth));
    return interval;
}

namespace
{
// Spreads an interval around its length so that the members of a session do not send in step. For
// r from 0 to 65535 the result runs from half the interval to just under one and a half: 10 ms
// with r = 32768 gives 5 + 5 = 10 ms. An interval of zero gives zero, which the loops of both
// callers have to check for.
RuxTime RandomizeInterval(RuxRtcpSession* s, RuxTime i)
{
    const int64_t r = static_cast<int64_t>(RuxLcgRandomNext(&s->random) >> 16);
    return i / 2 + (i * r) / 65536;
}

// Picks the next regular time on a grid of randomised feedback slots. The cutoff is the previous
// regular time plus a randomised regular interval. The last slot before it becomes previousSlot,
// and the first one at or after it the regular time. Take a cutoff of 5 s and an interval of 1 s:
// the walk starts at 3 s, steps of 0.8 and 1.1 reach 4.9, and a step of 0.9 passes the cutoff. The
// previous slot is then 4.9 s and the regular packet goes at 5.8 s.
void CalcNextRegularRtcpTime(RuxRtcpSession* s)
{
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    if (s->previousRegularRtcp == RUX_TIME_INFINITE)
    {
        // previousSlot stays infinite on this path, and CalcNextRtcpFeedbackCandidate takes that
        // to mean that there is no slot yet.
        s->nextRegularTime = now;
        RUX_LOG(RUX_LOG_DEBUG, Rtcp(),
                "Session %p: never sent RTCP, scheduling regular packet immediately, "
                "currentTime=%lld.%09ld",
                P(s), Sec(now), Ns(now));
        return;
    }
    const RuxTime interval = GetRtcpInterval(s);
    const RuxTime randomizedRegular = RandomizeInterval(s, s->regularInterval);
    RuxTime cutoff = s->previousRegularRtcp + randomizedRegular;
    // An overdue packet is planned from now on, not in the past.
    if (cutoff < now)
        cutoff = now;
    // Two intervals back are enough to land on a random slot, and they bound the loop: a step is
    // at least half an interval, so about four steps reach the cutoff. The start is never earlier
    // than the previous regular packet.
    RuxTime t = cutoff - 2 * interval;
    if (t < s->previousRegularRtcp)
        t = s->previousRegularRtcp;
    RuxTime d = 0;
    for (;;)
    {
        d = RandomizeInterval(s, interval);
        // Without a transmission yet (a packet that failed to build) there is no slot grid; the
        // regular packet then goes at the cutoff instead of the loop never ending.
        if (d <= 0)
        {
            // With an interval of zero, t already equals the cutoff, so the regular time becomes
            // the cutoff itself.
            d = cutoff - t;
            break;
        }
        if (t + d >= cutoff)
            break;
        t += d;
    }
    s->previousSlot = t;
    s->nextRegularTime = t + d;
    RUX_LOG(RUX_LOG_DEBUG, Rtcp(),
            "Session=%p: avgRtcpSize=%lu, bw=%lu, interval=%lld.%09ld, randomized=%lld.%09ld, "
            "regularInterval=%lld.%09ld, randomizedRegular=%lld.%09ld, previousTime=%lld.%09ld, "
            "currentTime=%lld.%09ld, cutoffTime=%lld.%09ld, nextTime=%lld.%09ld",
            P(s), Ul((s->averageRtcpSize + 8) >> 4), Ul(s->sessionBandwidth), Sec(interval),
            Ns(interval), Sec(d), Ns(d), Sec(s->regularInterval), Ns(s->regularInterval),
            Sec(randomizedRegular), Ns(randomizedRegular), Sec(s->previousRegularRtcp),
            Ns(s->previousRegularRtcp), Sec(now), Ns(now), Sec(cutoff), Ns(cutoff),
            Sec(s->nextRegularTime), Ns(s->nextRegularTime));
}

// Called after a transmission to find the next early slot. If there is no slot on record, or the
// feedback time has reached the last slot before the regular packet, the planned regular time
// counts as used: it becomes previousSlot and the regular packet moves one randomised interval
// further. Otherwise the next slot is drawn after the feedback time and capped at the regular
// time.
void CalcNextRtcpFeedbackCandidate(RuxRtcpSession* s)
{
    const RuxTime f = s->nextFeedbackTime;
    const RuxTime interval = GetRtcpInterval(s);
    if (s->previousSlot == RUX_TIME_INFINITE || s->previousSlot <= f)
    {
        s->previousSlot = s->nextRegularTime;
        s->nextRegularTime += RandomizeInterval(s, interval);
        // Equal times are how ScheduleFeedbackCandidate learns that no early slot is left before
        // the regular packet.
        s->nextFeedbackTime = s->nextRegularTime;
        // The regular timer is still set for the old time. The flag makes its next callback start
        // the timer again at the new time instead of sending.
        s->regularRearm = true;
        return;
    }
    RUX_ASSERT(s->previousRegularRtcp != RUX_TIME_INFINITE);
    // Walks the slots from two intervals back until one lies at or past the feedback time. The
    // step after the loop then gives a new slot at least half an interval later.
    RuxTime t = f - 2 * interval;
    if (t < s->previousRegularRtcp)
        t = s->previousRegularRtcp;
    while (t < f)
    {
        const RuxTime d = RandomizeInterval(s, interval);
        if (d <= 0)  // no slot grid yet: see CalcNextRegularRtcpTime
        {
            t = f;
            break;
        }
        t += d;
    }
    t += RandomizeInterval(s, interval);
    s->nextFeedbackTime = t < s->nextRegularTime ? t : s->nextRegularTime;
}

// Returns whether an early slot comes before the next regular packet. False is not an error: the
// regular packet carries the pending feedback too, so nothing needs to be started.
bool ScheduleFeedbackCandidate(RuxRtcpSession* s)
{
    if (s->nextFeedbackTime != RUX_TIME_INFINITE && s->nextFeedbackTime >= s->nextRegularTime)
        return false;
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    // With no slot planned, or one already past, the feedback goes 5 ms from now. Requests made
    // within that time leave in the same packet.
    if (s->nextFeedbackTime == RUX_TIME_INFINITE || s->nextFeedbackTime < now)
        s->nextFeedbackTime = now + RuxTimeFromMilliseconds(5);
    return true;
}

// Ready-made subpackets wait in pendingFeedback. FIRs and NACKs are kept as state of the remote
// members, and the two counters tell how many members have any; their subpackets are made when a
// packet is built.
bool HasPendingFeedback(RuxRtcpSession* s)
{
    return RuxVector_RuxRtcpSubpacketSize(&s->pendingFeedback) != 0 || s->outstandingFir != 0 ||
           s->outstandingNacks != 0;
}

bool StartFeedbackTimer(RuxRtcpSession* s)
{
    return RuxTimerStartAbsoluteWithCallback(&s->feedbackTimer, s->nextFeedbackTime, nullptr);
}

// Starts the feedback timer when an early slot comes before the regular packet. Only when the
// timer is not pending: a start waits for a running callback, which waits for the mutex.
bool MaybeStartFeedbackTimer(RuxRtcpSession* s)
{
    // Returns true without starting anything when the pending timer or the next regular packet
    // will take the request along. False means that the timer could not be started.
    if (RuxTimerPending(&s->feedbackTimer) || !ScheduleFeedbackCandidate(s))
        return true;
    return StartFeedbackTimer(s);
}

// ---- Members ----

RuxRtcpLocalMember* GetLocalReceiver(RuxRtcpSession* s)
{
    // The local member that speaks for the session in receiver reports. Without an explicit choice
    // the first member in the table is taken, and the choice is then kept until that member
    // leaves, so that peers keep seeing the same SSRC. Null when there are no local members.
    if (s->localReceiverChosen)
        return RuxRtcpSessionFindLocalMember(s, s->localReceiverSsrc);
    if (RuxUnordered_RuxRtpSourceId__RuxRtcpLocalMemberEmpty(&s->localMembers))
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Rtcp(), "No local member available to be RTCP reciever");
        return nullptr;
    }
    RuxRtcpLocalMember* first =
        &RuxListIteratorValue(
             RuxUnordered_RuxRtpSourceId__RuxRtcpLocalMemberBegin(&s->localMembers))
             ->second;
    s->localReceiverSsrc = first->ssrc;
    s->localReceiverChosen = true;
    return first;
}

// The counters hold the number of members with a request, not the number of requests. This must
// run before the member is erased, while its state can still be read; otherwise the counters stay
// too high and the assertions in the FIR and NACK builders fail.
void ForgetRemoteRequests(RuxRtcpSession* s, RuxRtcpRemoteMember* m)
{
    if (RuxRtcpRemoteMemberIsFirOutstanding(m))
        --s->outstandingFir;
    if (RuxRtcpRemoteMemberHasOutstandingNacks(m))
        --s->outstandingNacks;
}

// Takes a remote member out of the table and tells the owner, with the mutex still held. An
// unknown source is ignored, so a repeated BYE has no effect.
void RemoveRemote(RuxRtcpSession* s, RuxRtpSourceId source)
{
    RuxRtcpRemoteMember* m = RuxRtcpSessionFindRemoteMember(s, source);
    if (!m)
        return;
    ForgetRemoteRequests(s, m);
    RuxUnordered_RuxRtpSourceId__RuxRtcpRemoteMemberEraseKey(&s->remoteMembers, &source);
    // There is room again, so the next source refused by the bound is worth a log entry.
    s->memberBoundLogged = false;
    s->callbacks.remoteMemberRemoved(s, source);
}

// RFC 3550 6.3.5: a source heard from neither by RTP nor by RTCP for five report intervals has
// left without a BYE (or never was: a stray or forged SSRC).
void TimeOutSilentMembers(RuxRtcpSession* s)
{
    // Takes the longer of the two intervals, since peers cannot be expected to report faster than
    // the bandwidth lets them. FeedbackInterval is used directly to keep the warning of
    // GetRtcpInterval out of this path. With an interval of 5 s a member goes after more than 25 s
    // of silence; at exactly 25 s it stays.
    const RuxTime interval = std::max(s->regularInterval, FeedbackInterval(s));
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    const RuxTime silence = kMemberTimeoutIntervals * interval;
    auto end = RuxUnordered_RuxRtpSourceId__RuxRtcpRemoteMemberEnd(&s->remoteMembers);
    for (auto it = RuxUnordered_RuxRtpSourceId__RuxRtcpRemoteMemberBegin(&s->remoteMembers);
         !RuxUnorderedMapIteratorEqual(it, end);)
    {
        RuxRtcpRemoteMember* m = &RuxListIteratorValue(it)->second;
        if (now - m->lastHeard <= silence)
        {
            it = RuxListIteratorNext(it);
            continue;
        }
        // Copied out because m dies with its table entry, while the log and the callback still
        // need the SSRC.
        const RuxRtpSourceId source = m->ssrc;
        RUX_LOG(RUX_LOG_DEBUG, Rtcp(),
                "Session %p: remote member %lu timed out, silent for %lld.%09ld s", P(s),
                Ul(source), Sec(now - m->lastHeard), Ns(now - m->lastHeard));
        ForgetRemoteRequests(s, m);
        // Erase returns the iterator that follows. The old one must not be advanced after this.
        it = RuxUnordered_RuxRtpSourceId__RuxRtcpRemoteMemberErase(&s->remoteMembers, it);
        s->memberBoundLogged = false;
        s->callbacks.remoteMemberRemoved(s, source);
    }
}

// ---- Building ----

class Record
{
public:
    Record() = default;
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ~Record()
    {
        if (live_)
            RuxRtcpSubpacketDestruct(&s_);
    }
    // Each of these constructs the subpacket as one kind and marks it live. Call just one of them,
    // once, per Record: a second call would construct over a live record without destructing it.
    RuxRtcpSubpacket* Sr(RuxAllocator* a)
    {
        RuxRtcpSrConstruct(&s_.sr, a);
        live_ = true;
        return &s_;
    }
    RuxRtcpSubpacket* Rr(RuxAllocator* a)
    {
        RuxRtcpRrConstruct(&s_.rr, a);
        live_ = true;
        return &s_;
    }
    RuxRtcpSubpacket* Sdes(RuxAllocator* a)
    {
        RuxRtcpSdesConstruct(&s_.sdes, a);
        live_ = true;
        return &s_;
    }
    RuxRtcpSubpacket* Bye(RuxAllocator* a)
    {
        RuxRtcpByeConstruct(&s_.bye, a);
        live_ = true;
        return &s_;
    }
    RuxRtcpSubpacket* Fir(RuxAllocator* a)
    {
        RuxRtcpPsfbFirConstruct(&s_.psfb.fir, a);
        live_ = true;
        return &s_;
    }
    RuxRtcpSubpacket* get() { return &s_; }
    bool live() const { return live_; }

private:
    RuxRtcpSubpacket s_;
    // The storage is raw until one of the construct calls above has run, so the destructor may
    // touch it only when this is set.
    bool live_ = false;
};

// Owns one SDES chunk for the length of a scope, so the early returns of the builders release it.
// The builders use a single one for a whole loop over members; the vectors take copies.
class Chunk
{
public:
    explicit Chunk(RuxAllocator* a) { RuxRtcpSdesChunkConstruct(&c_, a); }
    ~Chunk() { RuxRtcpSdesChunkDestruct(&c_); }
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;
    RuxRtcpSdesChunk* get() { return &c_; }

private:
    RuxRtcpSdesChunk c_;
};

// Fills the record with the smallest SDES a compound packet can have: one chunk with the
// receiver's CNAME. It fails while no CNAME is set, so no feedback packet can be built before
// then. The record is live either way and cleans up after itself.
bool ConstructMinimalSdes(RuxRtcpSession* s, Record* sdes, RuxRtcpLocalMember* receiver)
{
    sdes->Sdes(s->allocator);
    Chunk chunk(s->allocator);
    if (!RuxRtcpLocalMemberPopulateCnameChunk(receiver, chunk.get()))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Feedback(), "Local receiver does not have a CNAME");
        return false;
    }
    return RuxVector_RuxRtcpSdesChunkPushBack(&sdes->get()->sdes.chunks, chunk.get());
}

bool SetEmptyRr(RuxRtcpSession* s, RuxRtcpPacket* packet, size_t index, uint32_t ssrc)
{
    Record rr;
    // Without report blocks the RR serves to open a compound packet that has nothing to report.
    rr.Rr(s->allocator)->rr.ssrc = ssrc;
    return RuxRtcpPacketSetSubpacket(packet, index, rr.get());
}

// Appends a chunk to the SDES being filled, flushing it at index *n when it is full or would
// pass the limit.
bool AddSdesChunk(RuxRtcpSession* s, Record* sdes, RuxRtcpSdesChunk* chunk, size_t* n)
{
    // Adds the chunk first and then measures the real length. Within the limit the chunk stays,
    // and at 15 chunks the SDES is written out and emptied. Past the limit the chunk is taken off,
    // the others are written, and it starts the next SDES. With an overhead of 28 the limit is
    // 1264 octets.
    RuxVector_RuxRtcpSdesChunk* chunks = &sdes->get()->sdes.chunks;
    if (!RuxVector_RuxRtcpSdesChunkPushBack(chunks, chunk))
        return false;
    const size_t limit = kSdesLimitBase - s->overhead;
    if (RuxRtcpSubpacketGetPacketLength(sdes->get()) <= limit)
    {
        if (RuxVector_RuxRtcpSdesChunkSize(chunks) < kMaxChunks)
            return true;
        if (!RuxRtcpPacketSetSubpacket(&s->outgoing, (*n)++, sdes->get()))
            return false;
        RuxVector_RuxRtcpSdesChunkClear(chunks);
        return true;
    }
    // A chunk that is too long on its own finds the list empty here. Nothing is written, and it
    // stays as the single chunk of its SDES, to go out alone.
    RuxVector_RuxRtcpSdesChunkPopBack(chunks);
    if (!RuxVector_RuxRtcpSdesChunkEmpty(chunks) &&
        !RuxRtcpPacketSetSubpacket(&s->outgoing, (*n)++, sdes->get()))
        return false;
    RuxVector_RuxRtcpSdesChunkClear(chunks);
    return RuxVector_RuxRtcpSdesChunkPushBack(chunks, chunk);
}

bool FlushSdes(RuxRtcpSession* s, Record* sdes, size_t* n)
{
    // Empty when there were no chunks at all, or when the last one was the fifteenth and
    // AddSdesChunk has already written the SDES.
    if (RuxVector_RuxRtcpSdesChunkEmpty(&sdes->get()->sdes.chunks))
        return true;
    return RuxRtcpPacketSetSubpacket(&s->outgoing, (*n)++, sdes->get());
}

// Queues one FIR subpacket with an entry for every member that has a FIR outstanding. Sending does
// not clear the request: the members keep it, and it is repeated in later packets until the owner
// clears it or the member goes silent.
bool AddOutstandingFirPackets(RuxRtcpSession* s)
{
    if (s->outstandingFir == 0)
        return true;
    Record fir;
    fir.Fir(s->allocator);
    fir.get()->psfb.fir.senderSsrc = s->localReceiverSsrc;
    // The media source of a FIR is zero by RFC 5104; the entries name the sources that are meant.
    fir.get()->psfb.fir.mediaSsrc = 0;
    size_t firCount = 0;
    bool ok = true;
    ForEachRemote(s,
                  [&](RuxRtcpRemoteMember* m)
                  {
                      if (!RuxRtcpRemoteMemberIsFirOutstanding(m))
                          return true;
                      const RuxRtcpPsfbFirEntry entry{m->ssrc, RuxRtcpRemoteMemberGetFirSeqNr(m)};
                      ok = RuxVector_RuxRtcpPsfbFirEntryPushBack(&fir.get()->psfb.fir.entries,
                                                                 &entry);
                      ++firCount;
                      return ok;
                  });
    if (!ok)
        return false;
    // The counter and the members' own state must agree. A path that changes one without the other
    // shows up here.
    RUX_ASSERT(firCount == s->outstandingFir);
    return RuxVector_RuxRtcpSubpacketPushBack(&s->pendingFeedback, fir.get());
}

// The members append their NACK subpackets straight to the pending list. After a failure some may
// already be there, which is why the callers note the length before and cut back to it.
bool AddOutstandingNackPackets(RuxRtcpSession* s)
{
    if (s->outstandingNacks == 0)
        return true;
    size_t nackCount = 0;
    bool ok = true;
    ForEachRemote(s,
                  [&](RuxRtcpRemoteMember* m)
                  {
                      if (!RuxRtcpRemoteMemberHasOutstandingNacks(m))
                          return true;
                      ++nackCount;
                      ok = RuxRtcpRemoteMemberAppendNackPackets(m, s->localReceiverSsrc,
                                                                &s->pendingFeedback);
                      return ok;
                  });
    if (!ok)
        return false;
    RUX_ASSERT(nackCount == s->outstandingNacks);
    return true;
}

// Moves the pending feedback behind the packet's first `n` subpackets.
bool AppendPendingFeedback(RuxRtcpSession* s, size_t n)
{
    // The outgoing packet is reused and may hold more subpackets from an earlier build, so the
    // surplus goes first. The pending list is emptied only after the append has succeeded; on
    // failure it is still complete for the next try.
    if (!RuxRtcpPacketTruncate(&s->outgoing, n))
        return false;
    if (!RuxRtcpPacketAppendPacket(&s->outgoing, &s->pendingFeedback))
        return false;
    RuxVector_RuxRtcpSubpacketClear(&s->pendingFeedback);
    return true;
}

// The pending feedback as it was before a failed build: the FIR and NACK subpackets made for
// the packet are requests kept as state, and must not pile up with every retry.
void RestorePending(RuxRtcpSession* s, size_t pending)
{
    // Works from the back because the FIR and NACK subpackets are added behind whatever was
    // already queued, and the mutex keeps others from adding to the list in between.
    while (RuxVector_RuxRtcpSubpacketSize(&s->pendingFeedback) > pending)
        RuxVector_RuxRtcpSubpacketPopBack(&s->pendingFeedback);
}

bool IsReportSender(RuxRtcpSession* s, uint32_t ssrc)
{
    for (const RuxRtpSourceId* i = s->reportSenders.begin; i != s->reportSenders.end; ++i)
        if (*i == ssrc)
            return true;
    return false;
}

// Figures for the debug log; nothing is decided by them.
struct Counts
{
    size_t extraLocalSenders = 0;
    size_t remoteSenders = 0;
};

// The local members that get an SR in the packet being built: the SDES describes them when there
// are many local members, and an SR clears the flag that tells them.
bool NoteReportSenders(RuxRtcpSession* s)
{
    RuxVector_RuxRtpSourceIdClear(&s->reportSenders);
    bool ok = true;
    ForEachLocal(s,
                 [&](RuxRtcpLocalMember* m)
                 {
                     // A member that is not a sender leaves ok true, so the loop ends early only
                     // when a push fails.
                     ok = !RuxRtcpLocalMemberIsSender(m) ||
                          RuxVector_RuxRtpSourceIdPushBack(&s->reportSenders, &m->ssrc);
                     return ok;
                 });
    return ok;
}

// A regular packet's reports and SDES go in one network packet, and carry no more than the
// session bandwidth allows for one regular interval (RFC 3550 6.2).
size_t RegularPacketLimit(RuxRtcpSession* s)
{
    // The octets that reports and SDES of one regular packet may fill: the room in a datagram or
    // the bandwidth's share for one interval, whichever is smaller, both less the overhead. With
    // an overhead of 28, 1600 bit/s over 5 s give 8000 bits or 1000 octets, so 972 are allowed. At
    // 64000 bit/s the datagram decides, with 1272.
    const size_t datagram = kMaxNetworkPacket > s->overhead ? kMaxNetworkPacket - s->overhead : 0;
    // 64 bits would not hold the product of a high bandwidth and an interval in nanoseconds: 10
    // Gbit/s times 5 s is already 5 * 10^19. The cap at two datagrams on the next line brings the
    // result back into range before it is narrowed.
    const auto bits = static_cast<unsigned __int128>(s->sessionBandwidth) *
                      static_cast<uint64_t>(s->regularInterval) / kNanosecondsPerSecond;
    const auto octets = static_cast<uint64_t>(std::min<unsigned __int128>(bits / 8, datagram * 2));
    const uint64_t allowed = octets > s->overhead ? octets - s->overhead : 0;
    return std::min<size_t>(datagram, allowed);
}

// Report blocks in `room` octets: 15 in the first report, then 15 in each further RR with its
// own header.
size_t BlocksIn(size_t room)
{
    // The header of the first report is not counted here, since FitReportBlocks has already taken
    // it off. For 900 octets: 360 go to the first 15 blocks, a full RR takes 368 of the remaining
    // 540, and the last 172 hold an RR header and 6 more blocks, 36 in all. For 300 octets it is
    // 12.
    const size_t firstReport = kMaxBlocks * kReportBlockLength;
    if (room < firstReport)
        return room / kReportBlockLength;
    room -= firstReport;
    const size_t fullRr = kRrLength + firstReport;
    size_t blocks = kMaxBlocks + room / fullRr * kMaxBlocks;
    room %= fullRr;
    if (room > kRrLength)
        blocks += (room - kRrLength) / kReportBlockLength;
    return blocks;
}

bool BuildRegularSdes(RuxRtcpSession* s, RuxRtcpLocalMember* receiver, size_t* n);

// The report blocks that leave room in the limit for everything else the reports and SDES of the
// packet carry; at least one, so that a report always tells of the most recent source. The SDES
// is measured by building it where the packet will be built again.
bool FitReportBlocks(RuxRtcpSession* s, RuxRtcpLocalMember* receiver, size_t* blocks)
{
    // Adds up what the packet must carry besides report blocks, in the same cases as
    // BuildReportSrRr: a report of the receiver, an SR for every other sender, and an RR for a
    // member that has just an extension to send. The two functions have to change together, or the
    // estimate no longer matches the packet.
    const auto reportLength = [](const RuxRtcpLocalMember* m, bool sr)
    { return (sr ? kSrLength : kRrLength) + RuxStringLength(&m->pendingExtension); };
    size_t fixed = reportLength(receiver, RuxRtcpLocalMemberIsSender(receiver));
    ForEachLocal(s,
                 [&](RuxRtcpLocalMember* m)
                 {
                     if (m == receiver)
                         return true;
                     if (RuxRtcpLocalMemberIsSender(m))
                         fixed += reportLength(m, true);
                     else if (RuxRtcpLocalMemberHasExtension(m))
                         fixed += reportLength(m, false);
                     return true;
                 });
    // A trial run: it writes the SDES from index 0 of the outgoing packet to learn its length, and
    // the real build then writes over it. It needs the list from NoteReportSenders, which
    // therefore has to be filled before.
    size_t n = 0;
    if (!BuildRegularSdes(s, receiver, &n))
        return false;
    for (size_t i = 0; i < n; ++i)
        fixed += RuxRtcpSubpacketGetPacketLength(RuxRtcpPacketGetSubpacket(&s->outgoing, i));
    // When the fixed part alone passes the limit, the room counts as zero instead of wrapping
    // round, and the minimum of one block still applies.
    const size_t limit = RegularPacketLimit(s);
    *blocks = std::max<size_t>(1, BlocksIn(limit > fixed ? limit - fixed : 0));
    return true;
}

// Which of the sources heard since the last report get a block: all when they fit, else the
// `blocks` most recently heard, those heard after *cutoff and *ties of those heard at it.
struct Chosen
{
    // Stays true unless ChooseReported finds more sources than blocks; the other two fields then
    // have no meaning.
    bool all = true;
    RuxTime cutoff = 0;
    size_t ties = 0;
    bool Take(const RuxRtcpRemoteMember* m)
    {
        // Uses up a tie when it accepts one, so it must be asked once for each heard member and
        // not repeated within a packet.
        if (all || m->lastHeard > cutoff)
            return true;
        if (m->lastHeard < cutoff || ties == 0)
            return false;
        --ties;
        return true;
    }
};

// Finds the time that separates the sources that get a block from those that wait. Heard at 10,
// 20, 30, 30 and 40 with room for 2 blocks: the element at sorted index 5 - 2 = 3 is 30, one
// source is later than that, so one tie is left. The packet reports the source heard at 40 and one
// of the two heard at 30.
bool ChooseReported(RuxRtcpSession* s, size_t blocks, Chosen* chosen)
{
    // Working space kept in the session. Its contents mean nothing between two packets.
    RuxVector_RuxInt64* times = &s->heardTimes;
    RuxVector_RuxInt64Clear(times);
    bool ok = true;
    ForEachRemote(s,
                  [&](RuxRtcpRemoteMember* m)
                  {
                      ok = !RuxRtcpRemoteMemberHasReceivedSinceReport(m) ||
                           RuxVector_RuxInt64PushBack(times, &m->lastHeard);
                      return ok;
                  });
    if (!ok)
        return false;
    const size_t heard = RuxVector_RuxInt64Size(times);
    if (heard <= blocks)
        return true;
    RuxInt64* nth = times->begin + (heard - blocks);
    // A full sort is not needed. After this call nothing behind nth is smaller than it, so
    // counting the later times can start at nth.
    std::nth_element(times->begin, nth, times->end);
    chosen->all = false;
    chosen->cutoff = *nth;
    const auto later = std::count_if(nth, times->end, [&](RuxInt64 t) { return t > *nth; });
    chosen->ties = blocks - static_cast<size_t>(later);
    return true;
}

// Writes the reports from index *n on: first the receiver's, with blocks for the chosen remote
// sources and further RRs when one is full, then one report for each other local member that sends
// or has an extension. Along the way it gives up the FIRs and NACKs of sources from which nothing
// has arrived since the last report, and collects those sources for the owner.
bool BuildReportSrRr(RuxRtcpSession* s, RuxRtcpLocalMember* receiver, Chosen* chosen,
                     RuxVector_RuxRtpSourceId* abandoned, size_t* n, Counts* counts)
{
    Record sr;
    Record rr;
    sr.Sr(s->allocator);
    rr.Rr(s->allocator);
    // The report that still takes blocks. It becomes null when a full one has been written, and
    // the next block then opens a new RR. The receiver's first report is therefore the only one
    // with blocks that can be an SR.
    Record* open = nullptr;
    if (RuxRtcpLocalMemberIsSender(receiver))
    {
        if (!RuxRtcpLocalMemberPopulateSr(receiver, &sr.get()->sr))
            return false;
        open = &sr;
    }
    else
    {
        if (!RuxRtcpLocalMemberPopulateRr(receiver, &rr.get()->rr))
            return false;
        open = &rr;
    }
    size_t blocks = 0;
    bool ok = true;
    ForEachRemote(s,
                  [&](RuxRtcpRemoteMember* m)
                  {
                      if (!RuxRtcpRemoteMemberHasReceivedSinceReport(m))
                      {
                          const bool fir = RuxRtcpRemoteMemberIsFirOutstanding(m);
                          const bool nacks = RuxRtcpRemoteMemberHasOutstandingNacks(m);
                          // Feedback to a source that has fallen silent would be repeated for
                          // nothing. The member's state and the session's counter are changed
                          // together, one step per member.
                          if (fir)
                          {
                              RuxRtcpRemoteMemberStopFir(m);
                              --s->outstandingFir;
                          }
                          if (nacks)
                          {
                              RuxRtcpRemoteMemberResetNacks(m);
                              --s->outstandingNacks;
                          }
                          // The sources are gathered only if the owner has set a callback. When
                          // the list cannot grow, the error is logged and the packet is still
                          // built.
                          if ((fir || nacks) && s->abandonedFeedback &&
                              !RuxVector_RuxRtpSourceIdPushBack(abandoned, &m->ssrc))
                              RUX_LOG_TEXT(RUX_LOG_ERROR, Rtcp(),
                                           "Error pushing source onto abandoned feedback vector");
                          return true;
                      }
                      if (!chosen->Take(m))
                          return true;  // heard, but older than what fits: a later report
                      ++counts->remoteSenders;
                      if (!open)
                      {
                          // The rr record may still hold the 15 blocks of the RR written last.
                          // They are dropped so that the new one starts empty.
                          ok = RuxRtcpLocalMemberPopulateRr(receiver, &rr.get()->rr);
                          RuxVector_RuxRtcpReportBlockClear(&rr.get()->rr.reportBlocks);
                          open = &rr;
                          blocks = 0;
                      }
                      RuxVector_RuxRtcpReportBlock* v =
                          open == &sr ? &sr.get()->sr.reportBlocks : &rr.get()->rr.reportBlocks;
                      RuxRtcpReportBlock block{};
                      ok = ok && RuxRtcpRemoteMemberPopulateReportBlock(m, &block) &&
                           RuxVector_RuxRtcpReportBlockPushBack(v, &block);
                      // A report is written as soon as it has 15 blocks, and the next one opens
                      // only when another source turns up. 15 sources make one report; 16 make one
                      // with 15 blocks and an RR with 1.
                      if (ok && ++blocks == kMaxBlocks)
                      {
                          ok = RuxRtcpPacketSetSubpacket(&s->outgoing, (*n)++, open->get());
                          open = nullptr;
                      }
                      return ok;
                  });
    if (!ok)
        return false;
    // Also writes a report without blocks: when nothing was heard, the packet must still open with
    // a report.
    if (open && !RuxRtcpPacketSetSubpacket(&s->outgoing, (*n)++, open->get()))
        return false;

    ForEachLocal(s,
                 [&](RuxRtcpLocalMember* m)
                 {
                     if (m == receiver)
                         return true;
                     if (RuxRtcpLocalMemberIsSender(m))
                     {
                         // Blocks about remote sources appear once, in the receiver's reports. The
                         // record may have been the receiver's own SR, so its blocks are removed
                         // before it serves another member.
                         RuxVector_RuxRtcpReportBlockClear(&sr.get()->sr.reportBlocks);
                         ok = RuxRtcpLocalMemberPopulateSr(m, &sr.get()->sr) &&
                              RuxRtcpPacketSetSubpacket(&s->outgoing, (*n)++, sr.get());
                         ++counts->extraLocalSenders;
                     }
                     else if (RuxRtcpLocalMemberHasExtension(m))
                     {
                         RuxVector_RuxRtcpReportBlockClear(&rr.get()->rr.reportBlocks);
                         ok = RuxRtcpLocalMemberPopulateRr(m, &rr.get()->rr) &&
                              RuxRtcpPacketSetSubpacket(&s->outgoing, (*n)++, rr.get());
                     }
                     return ok;
                 });
    return ok;
}

// Describes the local members in SDES subpackets from index *n on, and moves *n past them. It runs
// twice for a packet, first to measure and then in place, so both runs have to see the same
// members.
bool BuildRegularSdes(RuxRtcpSession* s, RuxRtcpLocalMember* receiver, size_t* n)
{
    // With many local members only this packet's senders and the receiver are described. The
    // senders are noted before the reports are built, since an SR clears the member's flag.
    const bool onlySenders = RuxUnordered_RuxRtpSourceId__RuxRtcpLocalMemberSize(&s->localMembers) >
                             kSdesDescribeAllLimit;
    Record sdes;
    sdes.Sdes(s->allocator);
    Chunk chunk(s->allocator);
    bool ok = true;
    ForEachLocal(s,
                 [&](RuxRtcpLocalMember* m)
                 {
                     if (!RuxRtcpLocalMemberHasSdesItems(m))
                         return true;
                     if (onlySenders && m != receiver && !IsReportSender(s, m->ssrc))
                         return true;
                     ok = RuxRtcpLocalMemberPopulateSdesChunk(m, chunk.get()) &&
                          AddSdesChunk(s, &sdes, chunk.get(), n);
                     return ok;
                 });
    return ok && FlushSdes(s, &sdes, n);
}

// The order matters. The senders are noted while their flags are still set, the room is measured,
// and the sources are chosen from it. Then come the reports, the SDES and the feedback, since a
// compound packet has to begin with a report. False leaves the queued feedback as it was.
bool BuildRegularRtcpPacket(RuxRtcpSession* s, RuxVector_RuxRtpSourceId* abandoned)
{
    RuxRtcpLocalMember* receiver = GetLocalReceiver(s);
    if (!receiver)
        return false;
    size_t blocks = 0;
    Chosen chosen;
    if (!NoteReportSenders(s) || !FitReportBlocks(s, receiver, &blocks) ||
        !ChooseReported(s, blocks, &chosen))
        return false;
    size_t n = 0;
    Counts counts;
    if (!BuildReportSrRr(s, receiver, &chosen, abandoned, &n, &counts))
        return false;
    if (!BuildRegularSdes(s, receiver, &n))
        return false;
    // The indexes were written over an older packet. Without the cut, subpackets of a longer
    // predecessor would be sent again.
    if (!RuxRtcpPacketTruncate(&s->outgoing, n))
        return false;
    // Marks where the caller-supplied feedback ends, so that a failure can remove what this build
    // has added.
    const size_t pendingBefore = RuxVector_RuxRtcpSubpacketSize(&s->pendingFeedback);
    if (!AddOutstandingFirPackets(s) || !AddOutstandingNackPackets(s))
    {
        RestorePending(s, pendingBefore);
        return false;
    }
    // Taken for the log, because the append below empties the list.
    const size_t pending = RuxVector_RuxRtcpSubpacketSize(&s->pendingFeedback);
    if (!AppendPendingFeedback(s, n))
    {
        RestorePending(s, pendingBefore);
        return false;
    }
    RUX_LOG(RUX_LOG_DEBUG, Rtcp(),
            "Session=%p: Built regular RTCP packet, %lu subpackets: %lu local members (%lu extra "
            "local senders), %lu remote members (%lu remote senders), %lu outstanding FIR, %lu "
            "outstanding NACK, %lu pending feedback.",
            P(s), Ul(RuxRtcpPacketGetNumSubpackets(&s->outgoing)),
            Ul(RuxUnordered_RuxRtpSourceId__RuxRtcpLocalMemberSize(&s->localMembers)),
            Ul(counts.extraLocalSenders),
            Ul(RuxUnordered_RuxRtpSourceId__RuxRtcpRemoteMemberSize(&s->remoteMembers)),
            Ul(counts.remoteSenders), Ul(s->outstandingFir), Ul(s->outstandingNacks), Ul(pending));
    return true;
}

// Builds the short early packet: an empty RR, the receiver's CNAME, and then the feedback. The FIR
// and NACK subpackets must already be in the pending list. Remote members are not asked for report
// blocks here, so their figures are kept for the regular report.
bool BuildRtcpFeedbackPacket(RuxRtcpSession* s)
{
    RuxRtcpLocalMember* receiver = GetLocalReceiver(s);
    if (!receiver)
        return false;
    if (!SetEmptyRr(s, &s->outgoing, 0, receiver->ssrc))
        return false;
    Record sdes;
    if (!ConstructMinimalSdes(s, &sdes, receiver) ||
        !RuxRtcpPacketSetSubpacket(&s->outgoing, 1, sdes.get()))
        return false;
    const size_t pending = RuxVector_RuxRtcpSubpacketSize(&s->pendingFeedback);
    // The feedback goes behind the RR at index 0 and the SDES at index 1.
    if (!AppendPendingFeedback(s, 2))
        return false;
    RUX_LOG(RUX_LOG_DEBUG, Rtcp(),
            "Session=%p: Built RTCP feedback packet, %lu subpackets: %lu outstanding FIR, %lu "
            "outstanding NACK, %lu pending feedback.",
            P(s), Ul(RuxRtcpPacketGetNumSubpackets(&s->outgoing)), Ul(s->outstandingFir),
            Ul(s->outstandingNacks), Ul(pending));
    return true;
}

bool PacketIs(RuxRtcpPacket* p, std::initializer_list<uint32_t> types)
{
    // The comparison of sizes also keeps the index below within the packet.
    if (RuxRtcpPacketGetNumSubpackets(p) != types.size())
        return false;
    size_t i = 0;
    for (uint32_t t : types)
        if (RuxRtcpSubpacketGetType(RuxRtcpPacketGetSubpacket(p, i++)) != t)
            return false;
    return true;
}

// A network packet that continues a long RTCP packet must again be a valid compound. What goes in
// front depends on the first subpacket it carries: nothing before an SR or RR, an empty RR before
// an SDES, and an empty RR with a CNAME before anything else. A prefix that already has the right
// form from the previous round is used again.
bool BuildFollowonPrefix(RuxRtcpSession* s, RuxRtcpPacket* prefix, uint32_t type)
{
    if (type == RUX_RTCP_SR || type == RUX_RTCP_RR)
    {
        RuxRtcpPacketClear(prefix);
        return true;
    }
    if (type == RUX_RTCP_SDES)
    {
        if (PacketIs(prefix, {RUX_RTCP_RR}))
            return true;
        return RuxRtcpPacketTruncate(prefix, 0) && SetEmptyRr(s, prefix, 0, s->localReceiverSsrc);
    }
    if (PacketIs(prefix, {RUX_RTCP_RR, RUX_RTCP_SDES}))
        return true;
    RuxRtcpLocalMember* receiver = GetLocalReceiver(s);
    if (!receiver || !RuxRtcpPacketTruncate(prefix, 0) ||
        !SetEmptyRr(s, prefix, 0, s->localReceiverSsrc))
        return false;
    Record sdes;
    return ConstructMinimalSdes(s, &sdes, receiver) &&
           RuxRtcpPacketSetSubpacket(prefix, 1, sdes.get());
}

// Cuts the outgoing packet into network packets at subpacket boundaries and hands them to the
// owner one by one. Each call moves next to the first subpacket not yet written. The first packet
// needs no prefix, because the builders put a report at index 0.
void SendRtcpPacket(RuxRtcpSession* s)
{
    const size_t maxSize = kMaxNetworkPacket - s->overhead;
    size_t next = 0;
    if (!RuxRtcpPacketGetPartialNetworkPacket(&s->outgoing, &s->networkBuffer, 0, maxSize, nullptr,
                                              &next))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Rtcp(), "Couldn't build network packet for RTCP packet");
        return;
    }
    s->callbacks.send(s, &s->networkBuffer);
    // All pieces, each with its overhead, count as one RTCP packet for the average, because the
    // intervals are reckoned per RTCP packet.
    uint64_t total = RuxStringLength(&s->networkBuffer) + s->overhead;
    const size_t count = RuxRtcpPacketGetNumSubpackets(&s->outgoing);
    if (next < count)
    {
        RuxRtcpPacket prefix;
        if (!RuxRtcpPacketConstruct(&prefix, s->allocator))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Rtcp(),
                         "Couldn't build vector of prefix subpackets for followon RTCP packet");
            return;
        }
        bool ok = true;
        while (ok && next < count)
        {
            const uint32_t type =
                RuxRtcpSubpacketGetType(RuxRtcpPacketGetSubpacket(&s->outgoing, next));
            if (!BuildFollowonPrefix(s, &prefix, type))
            {
                RUX_LOG_TEXT(RUX_LOG_ERROR, Rtcp(),
                             "Couldn't build prefix subpackets for followon RTCP packet");
                ok = false;
            }
            else if (!RuxRtcpPacketGetPartialNetworkPacket(&s->outgoing, &s->networkBuffer, next,
                                                           maxSize, &prefix, &next))
            {
                RUX_LOG_TEXT(RUX_LOG_ERROR, Rtcp(),
                             "Couldn't build network packet for followon RTCP packet");
                ok = false;
            }
            else
            {
                s->callbacks.send(s, &s->networkBuffer);
                total += RuxStringLength(&s->networkBuffer) + s->overhead;
            }
        }
        // Released before ok is looked at, so a failed round does not leak the prefix.
        RuxRtcpPacketDestruct(&prefix);
        if (!ok)
            return;
    }
    // The first packet sets the average; later ones move it by a sixteenth of the difference. From
    // 1600, which stands for 100 octets, a packet of 200 gives 1600 + 200 - 100 = 1700, about 106
    // octets. A send that failed part way returned earlier and leaves the average alone.
    if (s->averageRtcpSize == 0)
        s->averageRtcpSize = total * 16;
    else
        s->averageRtcpSize = s->averageRtcpSize + total - ((s->averageRtcpSize + 8) >> 4);
}

// Sends an empty RR, the CNAMEs of the leaving members and then their BYEs. It picks the members
// for which a BYE has been set, so the callers mark them first and remove them from the table
// afterwards.
bool SendByePacket(RuxRtcpSession* s)
{
    size_t n = 0;
    if (!SetEmptyRr(s, &s->outgoing, n++, s->localReceiverSsrc))
        return false;
    Record sdes;
    sdes.Sdes(s->allocator);
    Chunk chunk(s->allocator);
    bool ok = true;
    ForEachLocal(s,
                 [&](RuxRtcpLocalMember* m)
                 {
                     // A member without a CNAME is left out of the SDES but still appears in the
                     // BYE below.
                     if (!RuxRtcpLocalMemberGetBye(m, nullptr) || !RuxRtcpLocalMemberHasCname(m))
                         return true;
                     ok = RuxRtcpLocalMemberPopulateCnameChunk(m, chunk.get()) &&
                          AddSdesChunk(s, &sdes, chunk.get(), &n);
                     return ok;
                 });
    if (!ok || !FlushSdes(s, &sdes, &n))
        return false;
    Record bye;
    bye.Bye(s->allocator);
    RuxRtcpBye* b = &bye.get()->bye;
    bool reasonTaken = false;
    ForEachLocal(s,
                 [&](RuxRtcpLocalMember* m)
                 {
                     const RuxString* reason = nullptr;
                     if (!RuxRtcpLocalMemberGetBye(m, &reason))
                         return true;
                     // A BYE subpacket has room for one reason, so it takes that of the first
                     // member it lists.
                     if (!reasonTaken)
                     {
                         ok = RuxRtcpByeSetReason(b, reason);
                         reasonTaken = true;
                     }
                     ok = ok && RuxVector_RuxRtpSourceIdPushBack(&b->sources, &m->ssrc);
                     // 15 sources fill a BYE. It is written, and sources and reason are cleared so
                     // that the next one takes its reason from its own first member. With 20
                     // leaving members there are two BYEs, with 15 and 5 sources.
                     if (ok && RuxVector_RuxRtpSourceIdSize(&b->sources) == kMaxByeSources)
                     {
                         ok = RuxRtcpPacketSetSubpacket(&s->outgoing, n++, bye.get());
                         RuxVector_RuxRtpSourceIdClear(&b->sources);
                         RuxStringClear(&b->reason);
                         reasonTaken = false;
                     }
                     return ok;
                 });
    if (!ok)
        return false;
    if (!RuxVector_RuxRtpSourceIdEmpty(&b->sources) &&
        !RuxRtcpPacketSetSubpacket(&s->outgoing, n++, bye.get()))
        return false;
    if (!RuxRtcpPacketTruncate(&s->outgoing, n))
        return false;
    SendRtcpPacket(s);
    return true;
}

// Entered with the guard held; releases it before stopping the timers.
void StopRtcp(RuxRtcpSession* s, RuxMutexGuard* guard)
{
    // Set while the mutex is still held, so a callback that gets it next sees that RTCP has
    // stopped and sends nothing. The times return to infinite, and a later start begins as if
    // nothing had ever been sent. Queued feedback is kept, and RuxRtcpSessionStartRtcp looks for
    // it.
    s->started = false;
    RuxUnordered_RuxRtpSourceId__RuxRtcpRemoteMemberClear(&s->remoteMembers);
    s->memberBoundLogged = false;
    s->outstandingFir = 0;
    s->outstandingNacks = 0;
    s->previousRegularRtcp = RUX_TIME_INFINITE;
    s->nextRegularTime = RUX_TIME_INFINITE;
    s->previousSlot = RUX_TIME_INFINITE;
    s->nextFeedbackTime = RUX_TIME_INFINITE;
    s->averageRtcpSize = 0;
    // Stopping a timer can mean waiting for its running callback, and that callback may be waiting
    // for this mutex.
    guard->Unlock();
    RuxTimerStop(&s->feedbackTimer);
    RuxTimerStop(&s->regularTimer);
}

// ---- Timer callbacks ----

void SendRegularRtcp(RuxTimer*, void* userData)
{
    RuxRtcpSession* s = static_cast<RuxRtcpSession*>(userData);
    // Built before the lock is taken and read after it is released, so the owner is told about
    // abandoned sources without the mutex held.
    RuxVector_RuxRtpSourceId abandoned;
    if (!RuxVector_RuxRtpSourceIdConstructDefault(&abandoned, s->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Rtcp(), "Couldn't construct abandoned feedback source vector");
        return;
    }
    RuxMutexGuard guard(s->mutex);
    RuxRtcpSessionSourceCallback callback = nullptr;
    // Early feedback has used the slot this timer was set for and moved the regular time. Nothing
    // is sent; the timer is started again for the new time, and the flag is cleared so that the
    // next callback sends.
    if (s->regularRearm)
    {
        if (!RuxTimerStartAbsoluteWithCallback(&s->regularTimer, s->nextRegularTime, nullptr))
            RUX_LOG_TEXT(RUX_LOG_ERROR, Rtcp(), "Timer reset failed");
        s->regularRearm = false;
    }
    else if (s->started)
    {
        // Silent members go first, so they take no part in the packet that is built next.
        TimeOutSilentMembers(s);
        if (BuildRegularRtcpPacket(s, &abandoned))
            SendRtcpPacket(s);
        else
            RUX_LOG_TEXT(RUX_LOG_ERROR, Rtcp(), "Couldn't build RTCP packet");
        // The schedule moves on even when building failed, so one bad packet does not end the
        // reports.
        CalcNextRtcpFeedbackCandidate(s);
        // A FIR or NACK stays outstanding after the regular packet has carried it, so an early
        // slot is booked to repeat it.
        if ((s->outstandingFir != 0 || s->outstandingNacks != 0) && !MaybeStartFeedbackTimer(s))
            RUX_LOG_TEXT(RUX_LOG_ERROR, Feedback(), "Timer reset failed for feedback");
        // Taken from the schedule, not from the clock, so a late callback does not push the
        // following packets back.
        s->previousRegularRtcp = s->nextRegularTime;
        CalcNextRegularRtcpTime(s);
        if (!RuxTimerStartAbsoluteWithCallback(&s->regularTimer, s->nextRegularTime, nullptr))
            RUX_LOG_TEXT(RUX_LOG_ERROR, Rtcp(), "Timer reset failed");
        // Read under the mutex, as the owner may replace the callback at any time.
        callback = s->abandonedFeedback;
    }
    guard.Unlock();
    if (callback)
        for (const RuxRtpSourceId* i = abandoned.begin; i != abandoned.end; ++i) callback(s, *i);
    RuxVector_RuxRtpSourceIdDestruct(&abandoned);
}

void SendRtcpFeedback(RuxTimer*, void* userData)
{
    RuxRtcpSession* s = static_cast<RuxRtcpSession*>(userData);
    RuxMutexGuard guard(s->mutex);
    RUX_ASSERT(s->profile == RUX_RTCP_SESSION_AVPF);
    // The timer may fire after RTCP has been stopped, or after the requests were answered or went
    // out with a regular packet. There is nothing to send then.
    if (!s->started || !HasPendingFeedback(s))
        return;
    // FIRs and NACKs are turned into subpackets behind this mark. Any failure below cuts back to
    // it, and the requests themselves stay in the members for a later try.
    const size_t pendingBefore = RuxVector_RuxRtcpSubpacketSize(&s->pendingFeedback);
    if (!AddOutstandingFirPackets(s))
    {
        RestorePending(s, pendingBefore);
        RUX_LOG_TEXT(RUX_LOG_ERROR, Feedback(), "Couldn't add outstanding FIR packets");
        return;
    }
    if (!AddOutstandingNackPackets(s))
    {
        RestorePending(s, pendingBefore);
        RUX_LOG_TEXT(RUX_LOG_ERROR, Feedback(), "Couldn't add outstanding NACK packets");
        return;
    }
    if (!BuildRtcpFeedbackPacket(s))
    {
        RestorePending(s, pendingBefore);
        RUX_LOG_TEXT(RUX_LOG_ERROR, Feedback(), "Couldn't build RTCP packet");
        return;
    }
    SendRtcpPacket(s);
    CalcNextRtcpFeedbackCandidate(s);
    // Requests that were just sent are still outstanding until an answer clears them, so they are
    // repeated in the next early slot. If none lies before the regular packet, that packet repeats
    // them.
    if ((s->outstandingFir != 0 || s->outstandingNacks != 0) && ScheduleFeedbackCandidate(s) &&
        !StartFeedbackTimer(s))
        RUX_LOG_TEXT(RUX_LOG_ERROR, Feedback(), "Timer reset failed for feedback");
}

// ---- Receiving ----

void ProcessReportBlock(RuxRtcpSession* s, RuxRtcpRemoteMember* remote,
                        const RuxRtcpReportBlock* block)
{
    // A peer reports on everyone it hears. Blocks about sources that are not ours are skipped,
    // because the round trip time needs the send times that our local member knows. The result is
    // stored with the remote member that reported.
    RuxRtcpLocalMember* local = RuxRtcpSessionFindLocalMember(s, block->ssrc);
    if (!local)
        return;
    const RuxTime rtt = RuxRtcpLocalMemberCalculateRoundTripTime(local, block->lsr, block->dlsr);
    // Infinite means that the block allowed no measurement; the earlier value is then kept.
    if (rtt != RUX_TIME_INFINITE)
        RuxRtcpRemoteMemberUpdateRoundTripTime(remote, rtt);
}

bool RemoteTableFull(RuxRtcpSession* s)
{
    // At or above, not just equal: the bound can be lowered while the table already holds more.
    return RuxUnordered_RuxRtpSourceId__RuxRtcpRemoteMemberSize(&s->remoteMembers) >=
           s->maxRemoteMembers;
}

// A source refused by the bound was logged once by the lookup; it is not an error.
RuxRtcpRemoteMember* GetOrAddRemoteLogged(RuxRtcpSession* s, uint32_t ssrc)
{
    RuxRtcpRemoteMember* m = RuxRtcpSessionGetOrAddRemoteMember(s, ssrc);
    if (!m && !RemoteTableFull(s))
        RUX_LOG_TEXT(RUX_LOG_ERROR, Rtcp(), "Couldn't get/add remote member");
    return m;
}

void ReportBlocksReceived(RuxRtcpSession* s, RuxRtcpRemoteMember* m,
                          const RuxVector_RuxRtcpReportBlock* blocks)
{
    for (const RuxRtcpReportBlock* b = blocks->begin; b != blocks->end; ++b)
        ProcessReportBlock(s, m, b);
}

// An SR makes its source a member even if it has no report blocks, unlike an RR.
void SrReceived(RuxRtcpSession* s, const RuxRtcpSr* sr)
{
    RuxRtcpRemoteMember* m = GetOrAddRemoteLogged(s, sr->ssrc);
    if (!m)
        return;
    RuxRtcpRemoteMemberSrReceived(m, sr);
    ReportBlocksReceived(s, m, &sr->reportBlocks);
}

void Heard(RuxRtcpRemoteMember* m)
{
    // TimeOutSilentMembers counts silence from this time, and ChooseReported prefers the sources
    // with the latest one.
    m->lastHeard = RuxTimeGetCurrentMonotonicTime();
}

void RrReceived(RuxRtcpSession* s, const RuxRtcpRr* rr)
{
    // An RR without blocks says nothing except that its sender exists. It keeps a known member
    // alive but does not add one, so a peer that merely listens takes no place in the bounded
    // table.
    if (RuxVector_RuxRtcpReportBlockEmpty(&rr->reportBlocks))
    {
        if (RuxRtcpRemoteMember* m = RuxRtcpSessionFindRemoteMember(s, rr->ssrc))
            Heard(m);
        return;
    }
    RuxRtcpRemoteMember* m = GetOrAddRemoteLogged(s, rr->ssrc);
    if (!m)
        return;
    Heard(m);
    ReportBlocksReceived(s, m, &rr->reportBlocks);
}

void SdesReceived(RuxRtcpSession* s, const RuxRtcpSdes* sdes)
{
    for (const RuxRtcpSdesChunk* c = sdes->chunks.begin; c != sdes->chunks.end; ++c)
    {
        RuxRtcpRemoteMember* m = GetOrAddRemoteLogged(s, c->ssrc);
        // Goes on with the next chunk, because a full table refuses new sources while later chunks
        // may describe known ones.
        if (!m)
            continue;
        Heard(m);
        for (const RuxRtcpSdesItem* i = c->items.begin; i != c->items.end; ++i)
        {
            // The CNAME is the one item kept for remote members. The others reach the owner with
            // the subpacket.
            if (i->type != kCname)
                continue;
            RuxString previous;
            if (!RuxStringConstructDefault(&previous, s->allocator))
            {
                RUX_LOG_TEXT(RUX_LOG_ERROR, Rtcp(), "Couldn't construct RuxString for old Cname");
                return;
            }
            bool changed = false;
            if (!RuxRtcpRemoteMemberSetCname(m, &i->value, &changed, &previous))
            {
                RUX_LOG_TEXT(RUX_LOG_ERROR, Rtcp(), "Couldn't set remote member SDES");
            }
            else if (changed)
            {
                // The length of an SDES item is one octet, so the text has at most 255. The size
                // leaves four characters for each octet and one for the terminator.
                char was[4 * 256 + 1];
                char now[4 * 256 + 1];
                EscapeForLog(&previous, was, sizeof was);
                EscapeForLog(&i->value, now, sizeof now);
                // A peer may alternate CNAMEs in every report: once a second with the count.
                RUX_LOG_LIMITED(RUX_LOG_WARNING, Rtcp(),
                                "Remote member %lu changed CNAMEs (was %s, now %s) -- SSRC "
                                "collision?",
                                Ul(c->ssrc), was, now);
            }
            // Reached after an error, a change or no change alike, so the string is released once
            // per CNAME item.
            RuxStringDestruct(&previous);
        }
    }
}

void ByeReceived(RuxRtcpSession* s, const RuxRtcpBye* bye)
{
    // A BYE can name several sources, and each is removed by itself. Sources that are not in the
    // table are passed over.
    for (const RuxRtpSourceId* i = bye->sources.begin; i != bye->sources.end; ++i)
        RemoveRemote(s, *i);
}

bool Avpf(RuxRtcpSession* s)
{
    return s->profile == RUX_RTCP_SESSION_AVPF;
}

// Queues a copy of the subpacket and makes sure that something will send it. The caller still owns
// its record. False means that the copy or the timer start failed.
bool DoSendFeedbackPacket(RuxRtcpSession* s, const RuxRtcpSubpacket* subpacket)
{
    const size_t n = RuxVector_RuxRtcpSubpacketSize(&s->pendingFeedback);
    if (n > kStuckFeedback)
        RUX_LOG(RUX_LOG_WARNING, Feedback(),
                "Session %p: %lu pending RTCP feedback packets.  RTCP feedback stuck?", P(s),
                Ul(n));
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    RUX_LOG(RUX_LOG_DEBUG, Feedback(),
            "Session %p: feedback timer %s pending, %lu pending feedback packets, %lu outstanding "
            "FIR requests, %lu members with outstanding NACK requests, now=%lld.%09ld, "
            "nextFeedback=%lld.%09ld, nextRegular=%lld.%09ld",
            P(s), RuxTimerPending(&s->feedbackTimer) ? "is" : "is not", Ul(n),
            Ul(s->outstandingFir), Ul(s->outstandingNacks), Sec(now), Ns(now),
            Sec(s->nextFeedbackTime), Ns(s->nextFeedbackTime), Sec(s->nextRegularTime),
            Ns(s->nextRegularTime));
    if (!RuxVector_RuxRtcpSubpacketPushBack(&s->pendingFeedback, subpacket))
        return false;
    return MaybeStartFeedbackTimer(s);
}

// Looks for application feedback of one kind that is queued but not yet sent. The tests go from
// the outside in, because each says which part of the record the next may look at.
RuxRtcpSubpacket* FindPendingAfb(RuxRtcpSession* s, uint32_t afbType)
{
    for (RuxRtcpSubpacket* p = s->pendingFeedback.begin; p != s->pendingFeedback.end; ++p)
        if (p->type == RUX_RTCP_PSFB && p->psfb.unk.fmt == RUX_RTCP_PSFB_AFB &&
            p->psfb.afb.unk.afbType == afbType)
            return p;
    return nullptr;
}

// If a report of the same kind is still waiting, it is overwritten, so the peer gets the latest
// figures once instead of a row of outdated ones. The waiting record was scheduled when it was
// queued, so only a new one goes through the timer. The record passed in is destructed in every
// case.
bool QueueOrRenew(RuxRtcpSession* s, RuxRtcpSubpacket* record, uint32_t afbType)
{
    RuxRtcpSubpacket* pending = FindPendingAfb(s, afbType);
    const bool ok = pending ? RuxRtcpSubpacketAssign(pending, record) != nullptr
                            : DoSendFeedbackPacket(s, record);
    RuxRtcpSubpacketDestruct(record);
    return ok;
}

// Destructs the first `built` parts of a session, in reverse order of construction.
void DestructParts(RuxRtcpSession* s, int built)
{
    // The case number is the count of parts built, and control falls through to the older ones.
    // With built = 4 the reportSenders, pendingFeedback, incoming and outgoing parts are
    // destructed. A part added to the construction chain needs its case here at the same position.
    switch (built)
    {
        case 10:  // the timers first: their callbacks use everything else
            RuxTimerDestruct(&s->feedbackTimer);
            [[fallthrough]];
        case 9:
            RuxTimerDestruct(&s->regularTimer);
            [[fallthrough]];
        case 8:
            RuxUnordered_RuxRtpSourceId__RuxRtcpRemoteMemberDestruct(&s->remoteMembers);
            [[fallthrough]];
        case 7:
            RuxUnordered_RuxRtpSourceId__RuxRtcpLocalMemberDestruct(&s->localMembers);
            [[fallthrough]];
        case 6:
            RuxStringDestruct(&s->networkBuffer);
            [[fallthrough]];
        case 5:
            RuxVector_RuxInt64Destruct(&s->heardTimes);
            [[fallthrough]];
        case 4:
            RuxVector_RuxRtpSourceIdDestruct(&s->reportSenders);
            [[fallthrough]];
        case 3:
            RuxVector_RuxRtcpSubpacketDestruct(&s->pendingFeedback);
            [[fallthrough]];
        case 2:
            RuxRtcpPacketDestruct(&s->incoming);
            [[fallthrough]];
        case 1:
            RuxRtcpPacketDestruct(&s->outgoing);
            [[fallthrough]];
        default:
            break;
    }
}
}  // namespace

// ---- Life cycle ----

RuxRtcpSession* RuxRtcpSessionConstruct(RuxRtcpSession* session, uint32_t profile, uint32_t mode,
                                        const RuxRtcpSessionCallbacks* callbacks,
                                        RuxTimerManager* timerManager, RuxTime regularInterval,
                                        uint32_t defaultSampleRate, uint64_t sessionBandwidth,
                                        void* userData, RuxMutex* mutex, RuxAllocator* allocator)
{
    RuxRtcpSession* s = session;
    // Refused before anything is constructed, so there is nothing to undo.
    if ((profile != RUX_RTCP_SESSION_AVP && profile != RUX_RTCP_SESSION_AVPF) || mode != 1 ||
        defaultSampleRate == 0)
        return nullptr;
    // Each part in order; a failure undoes the parts built before it, newest first.
    int built = 0;
    // Each ++built runs only if the part before it succeeded, and its value is never zero, so it
    // does not end the chain. If heardTimes cannot be constructed, built is 4. The last timer is
    // not counted because its failure leaves exactly the nine parts before it.
    const bool ok =
        RuxRtcpPacketConstruct(&s->outgoing, allocator) && ++built &&
        RuxRtcpPacketConstruct(&s->incoming, allocator) && ++built &&
        RuxVector_RuxRtcpSubpacketConstructDefault(&s->pendingFeedback, allocator) && ++built &&
        RuxVector_RuxRtpSourceIdConstructDefault(&s->reportSenders, allocator) && ++built &&
        RuxVector_RuxInt64ConstructDefault(&s->heardTimes, allocator) && ++built &&
        RuxStringConstructDefault(&s->networkBuffer, allocator) && ++built &&
        RuxUnordered_RuxRtpSourceId__RuxRtcpLocalMemberConstruct(
            &s->localMembers, RuxRtpSourceIdHash, 1, allocator, allocator) &&
        ++built &&
        RuxUnordered_RuxRtpSourceId__RuxRtcpRemoteMemberConstruct(
            &s->remoteMembers, RuxRtpSourceIdHash, 1, allocator, allocator) &&
        ++built && RuxTimerConstruct(&s->regularTimer, SendRegularRtcp, s, timerManager) &&
        ++built && RuxTimerConstruct(&s->feedbackTimer, SendRtcpFeedback, s, timerManager);
    if (!ok)
    {
        DestructParts(s, built);
        return nullptr;
    }
    RuxLcgRandomConstruct(
        &s->random, static_cast<uint64_t>(RuxTimeGetCurrentMonotonicTime()) & 0xFFFFFFFFFFFFull);
    // The timers exist by now but have not been started, so no callback can see the fields while
    // they are being filled in.
    s->profile = profile;
    s->mode = mode;
    s->callbacks = *callbacks;
    s->timerManager = timerManager;
    s->defaultSampleRate = defaultSampleRate;
    s->mutex = mutex;
    s->userData = userData;
    s->allocator = allocator;
    s->sessionBandwidth = sessionBandwidth;
    // With AVP the interval passed in is ignored and 5 s are used; with AVPF the caller decides.
    s->regularInterval = profile == RUX_RTCP_SESSION_AVPF ? regularInterval : RuxTimeFromSeconds(5);
    s->averageRtcpSize = 0;
    // Octets that each network packet costs on top of its RTCP. They count in the average size and
    // are taken off the limit, which leaves 1300 - 28 = 1272 octets until the owner sets another
    // value.
    s->overhead = 28;
    s->previousRegularRtcp = RUX_TIME_INFINITE;
    s->nextRegularTime = RUX_TIME_INFINITE;
    s->previousSlot = RUX_TIME_INFINITE;
    s->nextFeedbackTime = RUX_TIME_INFINITE;
    s->started = false;
    s->localReceiverChosen = false;
    s->regularRearm = false;
    s->localReceiverSsrc = 0;
    s->outstandingFir = 0;
    s->outstandingNacks = 0;
    s->maxRemoteMembers = RUX_RTCP_SESSION_DEFAULT_MAX_REMOTE_MEMBERS;
    s->memberBoundLogged = false;
    s->abandonedFeedback = nullptr;
    return s;
}

void RuxRtcpSessionDestruct(RuxRtcpSession* session)
{
    RuxLcgRandomDestruct(&session->random);
    // Ten stands for the complete session. The mutex is neither taken nor destroyed: it came from
    // the owner and has to outlive the session.
    DestructParts(session, 10);
}

bool RuxRtcpSessionStartRtcp(RuxRtcpSession* session)
{
    RuxRtcpSession* s = session;
    RuxMutexGuard guard(s->mutex);
    // Without bandwidth there is no interval to compute: FeedbackInterval divides by it.
    if (s->sessionBandwidth == 0)
    {
        RUX_LOG(RUX_LOG_DEBUG, Rtcp(), "Session %p: session bandwidth == 0, RTCP not started",
                P(s));
        return false;
    }
    // A second start is accepted and leaves the running schedule alone.
    if (s->started)
        return true;
    s->started = true;
    // After construction or a stop nothing has been sent, so the first regular packet is due at
    // once.
    CalcNextRegularRtcpTime(s);
    RUX_LOG(RUX_LOG_INFO, Rtcp(), "Session %p: RTCP started, next regular RTCP=%lld.%09ld", P(s),
            Sec(s->nextRegularTime), Ns(s->nextRegularTime));
    // Feedback may have been queued before the start. Its timer callback would have sent nothing
    // while RTCP was stopped, so it is scheduled anew here.
    const bool feedback = HasPendingFeedback(s) && ScheduleFeedbackCandidate(s);
    const RuxTime regular = s->nextRegularTime;
    const RuxTime early = s->nextFeedbackTime;
    // Both times were copied under the mutex. The timers are started without it, since a start
    // waits for a callback that is already running and that callback wants the mutex.
    guard.Unlock();
    bool ok = RuxTimerStartAbsoluteWithCallback(&s->regularTimer, regular, nullptr);
    if (feedback)
        ok = RuxTimerStartAbsoluteWithCallback(&s->feedbackTimer, early, nullptr) && ok;
    return ok;
}

bool RuxRtcpSessionStopRtcp(RuxRtcpSession* session)
{
    RuxMutexGuard guard(session->mutex);
    if (session->started)
        StopRtcp(session, &guard);
    // Stopping a session that is not running counts as success.
    return true;
}

bool RuxRtcpSessionSetSessionBandwidth(RuxRtcpSession* session, uint64_t bitsPerSecond)
{
    RuxRtcpSession* s = session;
    RuxMutexGuard guard(s->mutex);
    const uint64_t old = s->sessionBandwidth;
    if (bitsPerSecond == old)
        return true;
    // Stored before the branches, because RuxRtcpSessionStartRtcp reads it again. Zero stops RTCP,
    // a change from zero starts it, and any other change takes effect the next time an interval is
    // computed.
    s->sessionBandwidth = bitsPerSecond;
    if (bitsPerSecond == 0 && s->started)
    {
        RUX_LOG(RUX_LOG_INFO, Rtcp(),
                "Stopping RTCP session %p due to bandwidth change, old bw=%lu, new bw=%lu", P(s),
                Ul(old), Ul(bitsPerSecond));
        StopRtcp(s, &guard);
        return true;
    }
    if (bitsPerSecond != 0 && old == 0)
    {
        RUX_LOG(RUX_LOG_INFO, Rtcp(),
                "Starting RTCP session %p due to bandwidth change, old bw=%lu, new bw=%lu", P(s),
                Ul(old), Ul(bitsPerSecond));
        // RuxRtcpSessionStartRtcp takes the mutex itself.
        guard.Unlock();
        return RuxRtcpSessionStartRtcp(s);
    }
    return true;
}

uint64_t RuxRtcpSessionGetSessionBandwidth(RuxRtcpSession* session)
{
    RuxMutexGuard guard(session->mutex);
    return session->sessionBandwidth;
}

uint32_t RuxRtcpSessionGetOverhead(RuxRtcpSession* session)
{
    RuxMutexGuard guard(session->mutex);
    return session->overhead;
}

bool RuxRtcpSessionSetOverhead(RuxRtcpSession* session, uint32_t octets)
{
    RuxMutexGuard guard(session->mutex);
    session->overhead = octets;
    return true;
}

uint32_t RuxRtcpSessionGetDefaultSampleRate(RuxRtcpSession* session)
{
    RuxMutexGuard guard(session->mutex);
    return session->defaultSampleRate;
}

bool RuxRtcpSessionSetDefaultSampleRate(RuxRtcpSession* session, uint32_t rate)
{
    if (rate == 0)
        return false;
    RuxMutexGuard guard(session->mutex);
    // Applies to members added from now on. Those already in the tables were constructed with the
    // earlier rate.
    session->defaultSampleRate = rate;
    return true;
}

void* RuxRtcpSessionGetUserData(RuxRtcpSession* session)
{
    // Read without the mutex, as the pointer is set during construction, before the session is in
    // use.
    return session->userData;
}

RuxAllocator* RuxRtcpSessionGetAllocator(RuxRtcpSession* session)
{
    return session->allocator;
}

bool RuxRtcpSessionSetAbandonedFeedbackCallback(RuxRtcpSession* session,
                                                RuxRtcpSessionSourceCallback callback)
{
    RuxMutexGuard guard(session->mutex);
    // Null turns the notice off, and abandoned sources are then not even collected while a packet
    // is built.
    session->abandonedFeedback = callback;
    return true;
}

bool RuxRtcpSessionSetMaxRemoteMembers(RuxRtcpSession* session, size_t count)
{
    if (count == 0)
        return false;
    RuxMutexGuard guard(session->mutex);
    // A bound below the present number of members removes none of them. New sources are refused
    // until enough have left, and the first refusal is logged again.
    session->maxRemoteMembers = count;
    session->memberBoundLogged = false;
    return true;
}

// ---- Members ----

RuxRtcpLocalMember* RuxRtcpSessionFindLocalMember(RuxRtcpSession* session, RuxRtpSourceId source)
{
    // Takes no lock, so the caller must hold the mutex. The pointer leads into the table and is
    // good only while the member stays there.
    auto it = RuxUnordered_RuxRtpSourceId__RuxRtcpLocalMemberFind(&session->localMembers, &source);
    if (RuxUnorderedMapIteratorEqual(
            it, RuxUnordered_RuxRtpSourceId__RuxRtcpLocalMemberEnd(&session->localMembers)))
        return nullptr;
    return &RuxListIteratorValue(it)->second;
}

RuxRtcpRemoteMember* RuxRtcpSessionFindRemoteMember(RuxRtcpSession* session, RuxRtpSourceId source)
{
    auto it =
        RuxUnordered_RuxRtpSourceId__RuxRtcpRemoteMemberFind(&session->remoteMembers, &source);
    if (RuxUnorderedMapIteratorEqual(
            it, RuxUnordered_RuxRtpSourceId__RuxRtcpRemoteMemberEnd(&session->remoteMembers)))
        return nullptr;
    return &RuxListIteratorValue(it)->second;
}

// Returns the member for a source, adding it if needed, or null when construction or insertion
// fails. The caller holds the mutex. Unlike the remote table, this one has no bound, since its
// sources come from the owner.
RuxRtcpLocalMember* RuxRtcpSessionGetOrAddLocalMember(RuxRtcpSession* session,
                                                      RuxRtpSourceId source)
{
    if (RuxRtcpLocalMember* m = RuxRtcpSessionFindLocalMember(session, source))
        return m;
    RuxPair_RuxRtpSourceId__RuxRtcpLocalMember pair;
    pair.first = source;
    if (!RuxRtcpLocalMemberConstruct(&pair.second, source, session->defaultSampleRate,
                                     session->allocator))
        return nullptr;
    const auto r =
        RuxUnordered_RuxRtpSourceId__RuxRtcpLocalMemberInsert(&session->localMembers, &pair);
    // The table has its own copy. The key is a plain number, so the member is the one half of the
    // pair that needs destructing.
    RuxRtcpLocalMemberDestruct(&pair.second);
    return r.inserted ? &RuxListIteratorValue(r.position)->second : nullptr;
}

// Null can mean a full table as well as a failure. GetOrAddRemoteLogged tells the two apart so
// that a full table is not reported as an error.
RuxRtcpRemoteMember* RuxRtcpSessionGetOrAddRemoteMember(RuxRtcpSession* session,
                                                        RuxRtpSourceId source)
{
    if (RuxRtcpRemoteMember* m = RuxRtcpSessionFindRemoteMember(session, source))
        return m;
    // Every SSRC a peer (or anyone who can reach the socket) sends would otherwise stay a member,
    // and every report would grow with it.
    if (RemoteTableFull(session))
    {
        if (!session->memberBoundLogged)
            RUX_LOG(RUX_LOG_WARNING, Rtcp(),
                    "Session %p: %lu remote members, the most it keeps; source %lu not added",
                    P(session), Ul(session->maxRemoteMembers), Ul(source));
        // Keeps a flood of new sources from filling the log. The flag is cleared when a member
        // leaves or the bound is set again.
        session->memberBoundLogged = true;
        return nullptr;
    }
    RuxPair_RuxRtpSourceId__RuxRtcpRemoteMember pair;
    pair.first = source;
    if (!RuxRtcpRemoteMemberConstruct(&pair.second, source, session->defaultSampleRate,
                                      session->allocator))
        return nullptr;
    const auto r =
        RuxUnordered_RuxRtpSourceId__RuxRtcpRemoteMemberInsert(&session->remoteMembers, &pair);
    RuxRtcpRemoteMemberDestruct(&pair.second);
    return r.inserted ? &RuxListIteratorValue(r.position)->second : nullptr;
}

size_t RuxRtcpSessionGetNumLocalMembers(RuxRtcpSession* session)
{
    RuxMutexGuard guard(session->mutex);
    return RuxUnordered_RuxRtpSourceId__RuxRtcpLocalMemberSize(&session->localMembers);
}

bool RuxRtcpSessionSetLocalReceiver(RuxRtcpSession* session, RuxRtpSourceId source)
{
    RuxMutexGuard guard(session->mutex);
    // Adds the member if it does not exist, so a session that only receives can be given an SSRC
    // to report with.
    if (!RuxRtcpSessionGetOrAddLocalMember(session, source))
        return false;
    session->localReceiverSsrc = source;
    session->localReceiverChosen = true;
    return true;
}

// Not a pure query: when no receiver has been chosen, the first local member is chosen here and
// kept.
bool RuxRtcpSessionGetLocalReceiver(RuxRtcpSession* session, RuxRtpSourceId* source)
{
    RuxMutexGuard guard(session->mutex);
    RuxRtcpLocalMember* m = GetLocalReceiver(session);
    if (!m)
        return false;
    *source = m->ssrc;
    return true;
}

// Zero stands for an unknown source.
uint32_t RuxRtcpSessionGetLocalMemberSampleRate(RuxRtcpSession* session, RuxRtpSourceId source)
{
    RuxMutexGuard guard(session->mutex);
    RuxRtcpLocalMember* m = RuxRtcpSessionFindLocalMember(session, source);
    return m ? RuxRtcpLocalMemberGetSampleRate(m) : 0;
}

uint32_t RuxRtcpSessionGetRemoteMemberSampleRate(RuxRtcpSession* session, RuxRtpSourceId source)
{
    RuxMutexGuard guard(session->mutex);
    RuxRtcpRemoteMember* m = RuxRtcpSessionFindRemoteMember(session, source);
    return m ? RuxRtcpRemoteMemberGetSampleRate(m) : 0;
}

bool RuxRtcpSessionSetLocalMemberSampleRate(RuxRtcpSession* session, RuxRtpSourceId source,
                                            uint32_t rate)
{
    RuxMutexGuard guard(session->mutex);
    RuxRtcpLocalMember* m = RuxRtcpSessionFindLocalMember(session, source);
    return m && RuxRtcpLocalMemberSetSampleRate(m, rate);
}

bool RuxRtcpSessionSetRemoteMemberSampleRate(RuxRtcpSession* session, RuxRtpSourceId source,
                                             uint32_t rate)
{
    RuxMutexGuard guard(session->mutex);
    RuxRtcpRemoteMember* m = RuxRtcpSessionFindRemoteMember(session, source);
    return m && RuxRtcpRemoteMemberSetSampleRate(m, rate);
}

// Sets one SDES item, adding the local member if needed. For the CNAME the old text is kept aside,
// so that a change can be logged after the mutex has been released.
bool RuxRtcpSessionSetLocalMemberSdesItem(RuxRtcpSession* session, RuxRtpSourceId source,
                                          uint32_t type, const char* text)
{
    RuxMutexGuard guard(session->mutex);
    RuxRtcpLocalMember* m = RuxRtcpSessionGetOrAddLocalMember(session, source);
    if (!m)
        return false;
    RuxString previous;
    if (!RuxStringConstructDefault(&previous, session->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Rtcp(), "Couldn't construct RuxString for old Cname");
        return false;
    }
    const char* current = type == kCname ? RuxRtcpLocalMemberGetSdesItem(m, kCname) : nullptr;
    // Copied before the set below, which may replace the text that current points to. Without an
    // earlier CNAME there is nothing to copy and r is true.
    bool r = !current || RuxStringAssignCStr(&previous, current);
    bool changed = false;
    r = r && RuxRtcpLocalMemberSetSdesItem(m, type, text, &changed);
    guard.Unlock();
    // The first CNAME and its removal with a null text pass without a warning. A change under the
    // same SSRC is logged, because peers may take it for a collision.
    if (!RuxStringEmpty(&previous) && text && changed)
        RUX_LOG(RUX_LOG_WARNING, Rtcp(),
                "RTCP session %p: local source %lu changed CNAME (was %s, now %s)", P(session),
                Ul(source), RuxStringCStr(&previous), text);
    RuxStringDestruct(&previous);
    return r;
}

bool RuxRtcpSessionGetLocalMemberSdesItem(RuxRtcpSession* session, RuxRtpSourceId source,
                                          uint32_t type, RuxString* value)
{
    RuxMutexGuard guard(session->mutex);
    RuxRtcpLocalMember* m = RuxRtcpSessionFindLocalMember(session, source);
    const char* text = m ? RuxRtcpLocalMemberGetSdesItem(m, type) : nullptr;
    // False for an unknown member as well as for an item that has not been set; value is then left
    // alone.
    return text && RuxStringAssignCStr(value, text);
}

bool RuxRtcpSessionGetRemoteMemberCname(RuxRtcpSession* session, RuxRtpSourceId source,
                                        RuxString* cname)
{
    RuxMutexGuard guard(session->mutex);
    RuxRtcpRemoteMember* m = RuxRtcpSessionFindRemoteMember(session, source);
    return m && RuxStringAssign(cname, RuxRtcpRemoteMemberGetCname(m));
}

bool RuxRtcpSessionSetLocalMemberExtension(RuxRtcpSession* session, RuxRtpSourceId source,
                                           const RuxString* octets, bool append)
{
    RuxMutexGuard guard(session->mutex);
    RuxRtcpLocalMember* m = RuxRtcpSessionFindLocalMember(session, source);
    // Unlike setting an SDES item, this does not add a member: the source must already be known.
    return m && RuxRtcpLocalMemberSetExtension(m, octets, append);
}

bool RuxRtcpSessionSetLocalMemberExtensionBytes(RuxRtcpSession* session, RuxRtpSourceId source,
                                                const void* octets, size_t length, bool append)
{
    RuxMutexGuard guard(session->mutex);
    RuxRtcpLocalMember* m = RuxRtcpSessionFindLocalMember(session, source);
    return m && RuxRtcpLocalMemberSetExtensionBytes(m, octets, length, append);
}

void RuxRtcpSessionAssociateTimestamps(RuxRtcpSession* session, RuxRtpSourceId source,
                                       uint32_t rtpTimestamp, uint64_t ntpTimestamp)
{
    RuxMutexGuard guard(session->mutex);
    // Adds the member if needed, so the clocks can be related before the first RTP packet of the
    // source is sent.
    RuxRtcpLocalMember* m = RuxRtcpSessionGetOrAddLocalMember(session, source);
    if (m)
        RuxRtcpLocalMemberAssociateTimestamps(m, rtpTimestamp, ntpTimestamp);
}

RuxTime RuxRtcpSessionGetRoundTripTime(RuxRtcpSession* session, RuxRtpSourceId source)
{
    RuxMutexGuard guard(session->mutex);
    RuxRtcpRemoteMember* m = RuxRtcpSessionFindRemoteMember(session, source);
    // An unknown source gives the same infinite value that stands for no measurement.
    return m ? RuxRtcpRemoteMemberGetRoundTripTime(m) : RUX_TIME_INFINITE;
}

// ---- Traffic ----

void RuxRtcpSessionRtpSent(RuxRtcpSession* session, const RuxRtpHeader* header,
                           const RuxDataBuffer* packet, size_t payloadLength, RuxTime captureTime)
{
    RuxMutexGuard guard(session->mutex);
    // The first packet sent with a new SSRC makes it a local member, so the owner does not have to
    // register its sources.
    RuxRtcpLocalMember* m = RuxRtcpSessionGetOrAddLocalMember(session, header->ssrc);
    if (!m)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Rtcp(), "Couldn't get/add local member");
        return;
    }
    RuxRtcpLocalMemberUpdateFromRtp(m, header, packet, payloadLength, captureTime);
}

// Updates the statistics of the packet's source, adding it if the bound permits. The packet may
// fill a gap or reveal one, so the NACK state is compared before and after, and early feedback is
// scheduled while any member has NACKs outstanding.
bool RuxRtcpSessionRtpReceived(RuxRtcpSession* session, const RuxRtpHeader* header,
                               const RuxDataBuffer* packet)
{
    RuxRtcpSession* s = session;
    RuxMutexGuard guard(s->mutex);
    RuxRtcpRemoteMember* m = GetOrAddRemoteLogged(s, header->ssrc);
    if (!m)
        return false;
    const bool before = RuxRtcpRemoteMemberHasOutstandingNacks(m);
    RuxRtcpRemoteMemberUpdateFromRtp(m, header, packet);
    const bool after = RuxRtcpRemoteMemberHasOutstandingNacks(m);
    // The counter follows the change of state, not the number of missing packets. It goes down
    // when a member's last NACK is settled and up when its first one appears; from three missing
    // packets to two, nothing changes.
    if (before && !after)
    {
        RUX_ASSERT(s->outstandingNacks > 0);
        --s->outstandingNacks;
    }
    else if (!before && after)
    {
        ++s->outstandingNacks;
    }
    if (s->outstandingNacks == 0)
        return true;
    return MaybeStartFeedbackTimer(s);
}

// Parses a datagram, updates the members under the mutex and then passes a copy of every subpacket
// to the owner. A datagram that does not parse as a whole is dropped before any member has been
// touched.
void RuxRtcpSessionRtcpReceived(RuxRtcpSession* session, const RuxDataBuffer* datagram)
{
    RuxRtcpSession* s = session;
    RuxMutexGuard guard(s->mutex);
    const char* bytes = reinterpret_cast<const char*>(RuxDataBufferGetDataConst(datagram));
    // The buffer is the one used for sending, and the mutex keeps the two uses apart. A null data
    // pointer becomes an empty string, which the reader refuses.
    if (!RuxStringAssignCStrLen(&s->networkBuffer, bytes ? bytes : "",
                                RuxDataBufferGetLength(datagram)))
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Rtcp(), "Couldn't assign RTCP packet string.");
        return;
    }
    if (!RuxRtcpPacketRead(&s->incoming, &s->networkBuffer))
    {
        // Throws away whatever the failed read left in the packet.
        RuxRtcpPacketClear(&s->incoming);
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Rtcp(), "RTCP packet failed to parse.");
        return;
    }
    for (RuxRtcpSubpacket* p = s->incoming.begin; p != s->incoming.end; ++p)
    {
        switch (p->type)
        {
            case RUX_RTCP_SR:
                SrReceived(s, &p->sr);
                break;
            case RUX_RTCP_RR:
                RrReceived(s, &p->rr);
                break;
            case RUX_RTCP_SDES:
                SdesReceived(s, &p->sdes);
                break;
            case RUX_RTCP_BYE:
                ByeReceived(s, &p->bye);
                break;
            // Other types, such as APP and feedback, change nothing in the session. They are for
            // the owner, who gets them below.
            default:
                break;
        }
    }
    // The owner gets its own copy: once the mutex is released, the next datagram may be read
    // into the session's packet.
    RuxRtcpPacket copy;
    if (!RuxRtcpPacketConstructCopy(&copy, &s->incoming))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Rtcp(), "Couldn't copy RTCP packet for its owner");
        return;
    }
    // Copied under the mutex and called without it, so the owner may call back into the session
    // from there. By then the members already reflect the datagram.
    RuxRtcpSessionSubpacketCallback callback = s->callbacks.subpacket;
    guard.Unlock();
    for (const RuxRtcpSubpacket* p = copy.begin; p != copy.end; ++p) callback(s, p);
    RuxRtcpPacketDestruct(&copy);
}

// Says goodbye for one local member and removes it. The order is fixed: the BYE is built from the
// member's state and opens with the receiver's SSRC, so both must still be in place when it is
// sent.
bool RuxRtcpSessionSendByeForMember(RuxRtcpSession* session, RuxRtpSourceId source,
                                    const char* reason)
{
    RuxRtcpSession* s = session;
    RuxMutexGuard guard(s->mutex);
    RuxRtcpLocalMember* m = RuxRtcpSessionFindLocalMember(s, source);
    if (!m)
        return false;
    RUX_ASSERT(source == m->ssrc);
    if (!RuxRtcpLocalMemberSetBye(m, reason))
        return false;
    // The result is not used: the member leaves even if its BYE could not be sent.
    if (s->started)
        SendByePacket(s);
    // If the receiver itself leaves, the choice is dropped, and the next report picks another
    // member from the table.
    if (s->localReceiverChosen && s->localReceiverSsrc == source)
    {
        s->localReceiverChosen = false;
        s->localReceiverSsrc = 0;
    }
    RuxUnordered_RuxRtpSourceId__RuxRtcpLocalMemberEraseKey(&s->localMembers, &source);
    s->callbacks.localMemberRemoved(s, source);
    // With the last local member gone there is no one left to report for. StopRtcp releases the
    // mutex.
    if (RuxUnordered_RuxRtpSourceId__RuxRtcpLocalMemberEmpty(&s->localMembers))
        StopRtcp(s, &guard);
    return true;
}

// Says goodbye for all local members with one reason and stops RTCP. False when there are none, or
// when the reason could not be set for one of them; nothing has been sent or removed in that case.
bool RuxRtcpSessionSendBye(RuxRtcpSession* session, const char* reason)
{
    RuxRtcpSession* s = session;
    RuxMutexGuard guard(s->mutex);
    if (RuxUnordered_RuxRtpSourceId__RuxRtcpLocalMemberEmpty(&s->localMembers))
        return false;
    bool ok = true;
    ForEachLocal(s,
                 [&](RuxRtcpLocalMember* m)
                 {
                     ok = RuxRtcpLocalMemberSetBye(m, reason);
                     return ok;
                 });
    if (!ok)
        return false;
    if (s->started)
        SendByePacket(s);
    s->localReceiverChosen = false;
    s->localReceiverSsrc = 0;
    // The table is emptied in one go, without the localMemberRemoved callback that a single
    // departure makes.
    RuxUnordered_RuxRtpSourceId__RuxRtcpLocalMemberClear(&s->localMembers);
    StopRtcp(s, &guard);
    return true;
}

// ---- Feedback ----

bool RuxRtcpSessionSendFir(RuxRtcpSession* session, RuxRtpSourceId source)
{
    RuxRtcpSession* s = session;
    RuxMutexGuard guard(s->mutex);
    if (!Avpf(s))
        return false;
    RUX_LOG(RUX_LOG_DEBUG, Feedback(),
            "Session %p: sending FIR for source %lu, feedback timer %s pending, %lu pending "
            "feedback packets, %lu outstanding FIR requests, %lu members with outstanding NACK "
            "requests, nextFeedback=%lld.%09ld",
            P(s), Ul(source), RuxTimerPending(&s->feedbackTimer) ? "is" : "is not",
            Ul(RuxVector_RuxRtcpSubpacketSize(&s->pendingFeedback)), Ul(s->outstandingFir),
            Ul(s->outstandingNacks), Sec(s->nextFeedbackTime), Ns(s->nextFeedbackTime));
    // The source may be unknown so far: a key frame can be asked for before its first packet
    // arrives. A full table refuses it.
    RuxRtcpRemoteMember* m = RuxRtcpSessionGetOrAddRemoteMember(s, source);
    if (!m)
        return false;
    // The counter counts members, so a second request for the same source must not raise it again,
    // although the member is told of each.
    if (!RuxRtcpRemoteMemberIsFirOutstanding(m))
        ++s->outstandingFir;
    RuxRtcpRemoteMemberStartFir(m);
    return MaybeStartFeedbackTimer(s);
}

bool RuxRtcpSessionClearFir(RuxRtcpSession* session, RuxRtpSourceId source)
{
    RuxRtcpSession* s = session;
    RuxMutexGuard guard(s->mutex);
    RuxRtcpRemoteMember* m = RuxRtcpSessionFindRemoteMember(s, source);
    // An unknown source has no FIR to clear, which counts as success.
    if (!m)
        return true;
    if (RuxRtcpRemoteMemberIsFirOutstanding(m))
    {
        RUX_LOG(RUX_LOG_DEBUG, Feedback(), "Session %p: Got Intra, stopping FIR for source %lu",
                P(s), Ul(source));
        RuxRtcpRemoteMemberStopFir(m);
        --s->outstandingFir;
    }
    else
    {
        RUX_LOG(RUX_LOG_DEBUG, Feedback(), "Session %p: Got Intra, no FIR pending for source %lu",
                P(s), Ul(source));
    }
    return true;
}

bool RuxRtcpSessionIsFirOutstanding(RuxRtcpSession* session, RuxRtpSourceId source)
{
    RuxMutexGuard guard(session->mutex);
    RuxRtcpRemoteMember* m = RuxRtcpSessionFindRemoteMember(session, source);
    return m && RuxRtcpRemoteMemberIsFirOutstanding(m);
}

bool RuxRtcpSessionSetNackTrackerSize(RuxRtcpSession* session, RuxRtpSourceId source, size_t size)
{
    RuxRtcpSession* s = session;
    RuxMutexGuard guard(s->mutex);
    if (!Avpf(s))
        return false;
    RuxRtcpRemoteMember* m = RuxRtcpSessionFindRemoteMember(s, source);
    if (!m)
        return false;
    // A new tracker size can drop or change what is outstanding, so the counter is corrected from
    // the state before and after, also when the call returns false.
    const bool before = RuxRtcpRemoteMemberHasOutstandingNacks(m);
    const bool r = RuxRtcpRemoteMemberSetNackTrackerSize(m, size);
    const bool after = RuxRtcpRemoteMemberHasOutstandingNacks(m);
    if (before && !after)
        --s->outstandingNacks;
    else if (!before && after)
        ++s->outstandingNacks;
    return r;
}

bool RuxRtcpSessionSendNack(RuxRtcpSession* session, RuxRtpSourceId source, uint16_t seq)
{
    RuxRtcpSession* s = session;
    RuxMutexGuard guard(s->mutex);
    // Does not add a member: a missing packet can only be named for a source that has been heard.
    RuxRtcpRemoteMember* m = RuxRtcpSessionFindRemoteMember(s, source);
    if (!m)
        return false;
    const bool before = RuxRtcpRemoteMemberHasOutstandingNacks(m);
    RUX_LOG(RUX_LOG_DEBUG, Nack(), "Session %p: Sending NACKs for source %lu packet %d", P(s),
            Ul(source), seq);
    const bool r = RuxRtcpRemoteMemberSendNack(m, seq);
    const bool after = RuxRtcpRemoteMemberHasOutstandingNacks(m);
    if (!before && after)
        ++s->outstandingNacks;
    // A NACK is early feedback (RFC 4585): it takes the next early slot like a FIR. Left to the
    // next RTP packet, one asked for after the last packet of a burst would wait for the regular
    // report, too late for the retransmission to be of use.
    if (!r || !after)
        return r;
    return MaybeStartFeedbackTimer(s);
}

bool RuxRtcpSessionIsNacking(RuxRtcpSession* session, RuxRtpSourceId source, uint16_t seq)
{
    RuxMutexGuard guard(session->mutex);
    RuxRtcpRemoteMember* m = RuxRtcpSessionFindRemoteMember(session, source);
    return m && RuxRtcpRemoteMemberIsNacking(m, seq);
}

namespace
{
// The common frame of the three ways to clear NACKs: it locks, finds the member, runs the given
// step and corrects the counter if that settled the member's last NACK. The step runs with the
// mutex held. An unknown source gives false, while a source without NACKs gives true because there
// is nothing left to do.
template <typename Clear>
bool ClearNacksWith(RuxRtcpSession* s, RuxRtpSourceId source, Clear clear)
{
    RuxMutexGuard guard(s->mutex);
    RuxRtcpRemoteMember* m = RuxRtcpSessionFindRemoteMember(s, source);
    if (!m)
        return false;
    if (!RuxRtcpRemoteMemberHasOutstandingNacks(m))
    {
        RUX_LOG(RUX_LOG_DEBUG, Nack(), "Session %p: No active NACKs for source %lu", P(s),
                Ul(source));
        return true;
    }
    const bool r = clear(m);
    if (!RuxRtcpRemoteMemberHasOutstandingNacks(m))
        --s->outstandingNacks;
    return r;
}
}  // namespace

bool RuxRtcpSessionClearNack(RuxRtcpSession* session, RuxRtpSourceId source, uint16_t seq)
{
    return ClearNacksWith(session, source,
                          [&](RuxRtcpRemoteMember* m)
                          {
                              RUX_LOG(RUX_LOG_DEBUG, Nack(),
                                      "Session %p: Clearing NACKs for source %lu packet %d",
                                      P(session), Ul(source), seq);
                              return RuxRtcpRemoteMemberClearNack(m, seq);
                          });
}

// The range leaves out its end: first 10 and end 13 stand for packets 10, 11 and 12.
bool RuxRtcpSessionClearNacks(RuxRtcpSession* session, RuxRtpSourceId source, uint16_t first,
                              uint16_t end)
{
    return ClearNacksWith(session, source,
                          [&](RuxRtcpRemoteMember* m)
                          {
                              RUX_LOG(RUX_LOG_DEBUG, Nack(),
                                      "Session %p: Clearing NACKs for source %lu packets [%d-%d)",
                                      P(session), Ul(source), first, end);
                              return RuxRtcpRemoteMemberClearNacks(m, first, end);
                          });
}

bool RuxRtcpSessionClearNacksBefore(RuxRtcpSession* session, RuxRtpSourceId source, uint16_t end)
{
    return ClearNacksWith(session, source,
                          [&](RuxRtcpRemoteMember* m)
                          {
                              RUX_LOG(RUX_LOG_DEBUG, Nack(),
                                      "Session %p: Clearing NACKs for source %lu packets before %d",
                                      P(session), Ul(source), end);
                              return RuxRtcpRemoteMemberClearNacksBefore(m, end);
                          });
}

size_t RuxRtcpSessionGetNackCount(RuxRtcpSession* session, RuxRtpSourceId source)
{
    RuxMutexGuard guard(session->mutex);
    RuxRtcpRemoteMember* m = RuxRtcpSessionFindRemoteMember(session, source);
    return m ? RuxRtcpRemoteMemberGetNackCount(m) : 0;
}

uint32_t RuxRtcpSessionGetLossFraction(RuxRtcpSession* session, RuxRtpSourceId source)
{
    RuxMutexGuard guard(session->mutex);
    RuxRtcpRemoteMember* m = RuxRtcpSessionFindRemoteMember(session, source);
    return m ? RuxRtcpRemoteMemberGetLossFraction(m) : 0;
}

bool RuxRtcpSessionRemoveRemoteMember(RuxRtcpSession* session, RuxRtpSourceId source)
{
    RuxMutexGuard guard(session->mutex);
    RemoveRemote(session, source);
    // True also for a source that is not in the table, since the wanted state is reached either
    // way.
    return true;
}

bool RuxRtcpSessionSendFeedbackPacket(RuxRtcpSession* session, const RuxRtcpSubpacket* subpacket)
{
    RuxMutexGuard guard(session->mutex);
    // Early feedback belongs to the AVPF profile, so AVP refuses it before anything is queued. The
    // caller keeps its subpacket, because the queue takes a copy.
    return Avpf(session) && DoSendFeedbackPacket(session, subpacket);
}

// Queues bandwidth feedback, or renews the report still waiting, so at most the latest one goes
// out with the next packet.
bool RuxRtcpSessionSendAbaFeedback(RuxRtcpSession* session, uint32_t timestamp, uint32_t delay,
                                   uint32_t rate, uint32_t loss, uint32_t abaRate,
                                   int32_t averageDelayDifference,
                                   uint32_t averageArrivalDifference)
{
    RuxRtcpSession* s = session;
    RuxMutexGuard guard(s->mutex);
    if (!Avpf(s))
        return false;
    RUX_LOG(RUX_LOG_DEBUG, Feedback(),
            "Session %p: sending ABAFB ts:%lu delay:%lu rate:%lu loss:%lu aba rate:%lu avg dd:%ld "
            "avg_arrival_diff:%lu",
            P(s), Ul(timestamp), Ul(delay), Ul(rate), Ul(loss), Ul(abaRate),
            static_cast<long>(averageDelayDifference), Ul(averageArrivalDifference));
    RuxRtcpSubpacket record;
    // A delay of zero means that the caller has no figure of its own. The other constructor is
    // then used, which gets the current monotonic time in its place.
    if (delay != 0)
        RuxRtcpPsfbAfbAbafbConstructFull(&record.psfb.afb.abafb, s->localReceiverSsrc, timestamp,
                                         delay, rate, loss, abaRate, averageDelayDifference,
                                         averageArrivalDifference);
    else
        RuxRtcpPsfbAfbAbafbConstructFullWithTime(&record.psfb.afb.abafb, s->localReceiverSsrc,
                                                 timestamp, RuxTimeGetCurrentMonotonicTime(), rate,
                                                 loss, abaRate, averageDelayDifference,
                                                 averageArrivalDifference);
    return QueueOrRenew(s, &record, RUX_RTCP_PSFB_AFB_ABAFB);
}

bool RuxRtcpSessionSendOldAbaFeedback(RuxRtcpSession* session, uint32_t timestamp, uint32_t delay,
                                      uint32_t rate, uint32_t loss, uint32_t bandwidth)
{
    RuxRtcpSession* s = session;
    RuxMutexGuard guard(s->mutex);
    if (!Avpf(s))
        return false;
    RUX_LOG(RUX_LOG_DEBUG, Feedback(),
            "Session %p: sending Old ABAFB ts:%lu delay:%lu rate:%lu loss:%lu", P(s), Ul(timestamp),
            Ul(delay), Ul(rate), Ul(loss));
    RuxRtcpSubpacket record;
    if (delay != 0)
        RuxRtcpRtpfbAbafbConstructFull(&record.rtpfb.abafb, s->localReceiverSsrc, timestamp, delay,
                                       rate, loss, bandwidth);
    else
        RuxRtcpRtpfbAbafbConstructFullWithTime(&record.rtpfb.abafb, s->localReceiverSsrc, timestamp,
                                               RuxTimeGetCurrentMonotonicTime(), rate, loss,
                                               bandwidth);
    // Each call adds a record of its own. This kind is transport feedback, which FindPendingAfb
    // does not look at, so nothing waiting is renewed.
    const bool ok = DoSendFeedbackPacket(s, &record);
    // The queue holds a copy, so the local record is released whether or not it was queued.
    RuxRtcpSubpacketDestruct(&record);
    return ok;
}

bool RuxRtcpSessionSendAvailableLinkBitrate(RuxRtcpSession* session, uint32_t bitrate)
{
    RuxRtcpSession* s = session;
    RuxMutexGuard guard(s->mutex);
    if (!Avpf(s))
        return false;
    RUX_LOG(RUX_LOG_DEBUG, Feedback(), "Session %p: sending ALBR br:%lu", P(s), Ul(bitrate));
    RuxRtcpSubpacket record;
    // On failure there is no live record, so the function returns without destructing it. After
    // success QueueOrRenew takes care of that.
    if (!RuxRtcpPsfbAfbAlbrConstructFull(&record.psfb.afb.albr, s->localReceiverSsrc, bitrate,
                                         s->allocator))
        return false;
    return QueueOrRenew(s, &record, RUX_RTCP_PSFB_AFB_ALBR);
}

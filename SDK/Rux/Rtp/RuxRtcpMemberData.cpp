/*
 * Keeps the RTCP state of one stream member, either a local one that sends or a remote one that is
 * heard, and turns it into report fields. On the local side outgoing RTP updates the counters and
 * a pairing of RTP and NTP time, from which the next SR is extrapolated. On the remote side
 * arriving RTP updates the sequence, loss and jitter figures, and received SRs supply the times
 * that the next report block echoes. Filling a report changes state: it closes the interval and
 * clears the flags, so it should be done once per report sent. Nothing here takes a lock, so
 * callers have to serialise access to a member.
 */
#include "RuxRtcpMemberData.h"

#include <new>

#include "RuxAssert.h"
#include "RuxLog.h"
#include "RuxStdCLib.h"

namespace
{
// With highestSeq 1000, numbers 1000 to 3999 count as progress and 901 to 999 as late arrivals.
// The rest are treated as a jump.
constexpr uint32_t kMaxDropout = 3000;
constexpr uint32_t kMaxMisorder = 100;
// Lies outside the 16-bit range, so it can't equal a sequence number and means that no jump is on
// probation.
constexpr uint32_t kNoBadSeq = 65537;
constexpr int64_t kNanosecondsPerSecond = 1000000000;

RuxLogCategory Rtp()
{
    return RuxRtpGetLogCategory();
}
RuxLogCategory Rtcp()
{
    return RuxRtcpGetLogCategory();
}

// elapsed x 2^32 / 10^9 in 128 bits: the 64-bit product of the plain formula overflows after
// 2^41 ns (about 37 minutes) and would corrupt every later SR and round-trip time.
uint64_t NtpDelta(RuxTime elapsed)
{
    // The result is 32.32 fixed point: 500000000 ns gives 0x80000000, half a second. The cast to
    // unsigned requires elapsed not to be negative.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(static_cast<uint64_t>(elapsed))
                                     << 32;
    return static_cast<uint64_t>(scaled / kNanosecondsPerSecond);
}

// rate x elapsed / 10^9 in 128 bits, for the same reason.
int64_t ClockTicks(uint32_t rate, RuxTime elapsed)
{
    // At 90000 Hz, 20 ms are 20000000 x 90000 / 10^9 = 1800 ticks. Fractions of a tick are cut
    // off.
    return static_cast<int64_t>(static_cast<__int128>(elapsed) * rate / kNanosecondsPerSecond);
}

uint32_t High(uint64_t ntp)
{
    return static_cast<uint32_t>(ntp >> 32);
}
uint32_t Low(uint64_t ntp)
{
    return static_cast<uint32_t>(ntp);
}

long long Seconds(RuxTime t)
{
    return static_cast<long long>(t / kNanosecondsPerSecond);
}
// Gives the size of the remainder without its sign, since Seconds already prints the minus: -1.5 s
// appears as -1.500000000.
long Nanos(RuxTime t)
{
    const long n = static_cast<long>(t % kNanosecondsPerSecond);
    return n < 0 ? -n : n;
}

void FormatNtp(uint64_t ntp, RuxTime* wall, char* text, size_t size)
{
    RuxTimeFromNtp(ntp, wall);
    RuxGregorianTime g;
    // Set first, so the caller can print an empty string when the time has no calendar form.
    text[0] = '\0';
    if (RuxGregorianTimeConstruct(&g, *wall))
    {
        RuxGregorianTimeFormat(&g, text, size);
        RuxGregorianTimeDestruct(&g);
    }
}

// Builds the three owning members in order and, on failure, destructs those already built. After
// false there is nothing left for the caller to destruct.
bool ConstructLocalStrings(RuxRtcpLocalMember* m, RuxAllocator* allocator)
{
    if (!RuxVector_RuxRtcpSdesItemConstructDefault(&m->sdesItems, allocator))
        return false;
    if (!RuxStringConstructDefault(&m->byeReason, allocator))
    {
        RuxVector_RuxRtcpSdesItemDestruct(&m->sdesItems);
        return false;
    }
    if (!RuxStringConstructDefault(&m->pendingExtension, allocator))
    {
        RuxStringDestruct(&m->byeReason);
        RuxVector_RuxRtcpSdesItemDestruct(&m->sdesItems);
        return false;
    }
    return true;
}

// Copy, assign and swap all rely on this list. A new plain field has to be added here, or those
// three will silently leave it behind.
void CopyLocalScalars(RuxRtcpLocalMember* m, const RuxRtcpLocalMember* o)
{
    m->ssrc = o->ssrc;
    m->sampleRate = o->sampleRate;
    m->packetCount = o->packetCount;
    m->octetCount = o->octetCount;
    m->associatedNtp = o->associatedNtp;
    m->associatedRtp = o->associatedRtp;
    m->associationTime = o->associationTime;
    m->sentSinceLastReport = o->sentSinceLastReport;
    m->byePending = o->byePending;
}

// The counterpart for remote members. It leaves out cname and nackTracker, which own memory and
// are handled by each caller.
void CopyRemoteScalars(RuxRtcpRemoteMember* m, const RuxRtcpRemoteMember* o)
{
    m->ssrc = o->ssrc;
    m->sampleRate = o->sampleRate;
    m->lastSrNtp = o->lastSrNtp;
    m->lastSrArrival = o->lastSrArrival;
    m->referenceTime = o->referenceTime;
    m->lastHeard = o->lastHeard;
    m->roundTripEstimate = o->roundTripEstimate;
    m->cycles = o->cycles;
    m->baseSeq = o->baseSeq;
    m->badSeq = o->badSeq;
    m->received = o->received;
    m->expectedPrior = o->expectedPrior;
    m->receivedPrior = o->receivedPrior;
    m->transit = o->transit;
    m->jitter = o->jitter;
    m->highestSeq = o->highestSeq;
    m->nackHeldSeq = o->nackHeldSeq;
    m->nackHeld = o->nackHeld;
    m->receivedSinceLastReport = o->receivedSinceLastReport;
    m->firOutstanding = o->firOutstanding;
    m->firSeqNr = o->firSeqNr;
    m->fractionLost = o->fractionLost;
}

// Returns raw storage or null. The tracker must still be constructed before it may go to
// DeleteTracker, which destructs it.
RuxNackTracker* NewTracker(RuxAllocator* allocator)
{
    return static_cast<RuxNackTracker*>(RuxAllocatorAllocate(allocator, sizeof(RuxNackTracker)));
}

void DeleteTracker(RuxAllocator* allocator, RuxNackTracker* tracker)
{
    if (!tracker)
        return;
    RuxNackTrackerDestruct(tracker);
    RuxAllocatorDeallocate(allocator, tracker, sizeof(RuxNackTracker));
}

// A copy of other's tracker (null when other has none); *ok false on allocation failure.
RuxNackTracker* CopyTracker(RuxAllocator* allocator, const RuxNackTracker* other, bool* ok)
{
    *ok = true;
    if (!other)
        return nullptr;
    // If constructing the copy fails, the storage is only released, not destructed, because no
    // tracker exists in it. The flag is needed since null is also the proper answer when there was
    // nothing to copy.
    RuxNackTracker* t = NewTracker(allocator);
    if (t && RuxNackTrackerConstructCopy(t, other))
        return t;
    if (t)
        RuxAllocatorDeallocate(allocator, t, sizeof(RuxNackTracker));
    *ok = false;
    return nullptr;
}

// The member has no allocator field of its own and borrows that of cname. So cname has to be
// constructed before a tracker is allocated and destructed after the tracker is freed.
RuxAllocator* MemberAllocator(const RuxRtcpRemoteMember* m)
{
    return RuxStringGetAllocator(&m->cname);
}
}  // namespace

// ---- Local member ----

RuxRtcpLocalMember* RuxRtcpLocalMemberConstruct(RuxRtcpLocalMember* member, uint32_t ssrc,
                                                uint32_t sampleRate, RuxAllocator* allocator)
{
    if (!ConstructLocalStrings(member, allocator))
        return nullptr;
    member->ssrc = ssrc;
    member->sampleRate = sampleRate;
    member->packetCount = 0;
    member->octetCount = 0;
    member->associatedNtp = 0;
    member->associatedRtp = 0;
    // Infinite stands for "never associated" and is tested in the SR, RTP and round-trip code
    // below. The zeros in the two timestamps say nothing by themselves.
    member->associationTime = RUX_TIME_INFINITE;
    member->sentSinceLastReport = false;
    member->byePending = false;
    return member;
}

RuxRtcpLocalMember* RuxRtcpLocalMemberConstructCopy(RuxRtcpLocalMember* member,
                                                    const RuxRtcpLocalMember* other)
{
    // The owning members are copied first and the plain fields last, so a failure only has to undo
    // what was built before it.
    if (!RuxVector_RuxRtcpSdesItemConstructCopy(&member->sdesItems, &other->sdesItems))
        return nullptr;
    if (!RuxStringConstructCopy(&member->byeReason, &other->byeReason))
    {
        RuxVector_RuxRtcpSdesItemDestruct(&member->sdesItems);
        return nullptr;
    }
    if (!RuxStringConstructCopy(&member->pendingExtension, &other->pendingExtension))
    {
        RuxStringDestruct(&member->byeReason);
        RuxVector_RuxRtcpSdesItemDestruct(&member->sdesItems);
        return nullptr;
    }
    CopyLocalScalars(member, other);
    return member;
}

RuxRtcpLocalMember* RuxRtcpLocalMemberAssign(RuxRtcpLocalMember* member,
                                             const RuxRtcpLocalMember* other)
{
    if (member == other)
        return member;
    // The || chain stops at the first failure. After null, earlier members of the chain may
    // already hold the new content while the counters are still the old ones.
    if (!RuxVector_RuxRtcpSdesItemAssign(&member->sdesItems, &other->sdesItems) ||
        !RuxStringAssign(&member->byeReason, &other->byeReason) ||
        !RuxStringAssign(&member->pendingExtension, &other->pendingExtension))
        return nullptr;
    CopyLocalScalars(member, other);
    return member;
}

void RuxRtcpLocalMemberDestruct(RuxRtcpLocalMember* member)
{
    RuxStringDestruct(&member->pendingExtension);
    RuxStringDestruct(&member->byeReason);
    RuxVector_RuxRtcpSdesItemDestruct(&member->sdesItems);
}

// Members have no notion of equality. Calling this is a programming error, and false is returned
// only to complete the function.
bool RuxRtcpLocalMemberEqual(const RuxRtcpLocalMember*, const RuxRtcpLocalMember*)
{
    RUX_ASSERT(RUX_FALSE);
    return false;
}

bool RuxRtcpLocalMemberLess(const RuxRtcpLocalMember*, const RuxRtcpLocalMember*)
{
    RUX_ASSERT(RUX_FALSE);
    return false;
}

bool RuxRtcpLocalMemberSwap(RuxRtcpLocalMember* a, RuxRtcpLocalMember* b)
{
    // Never constructed, and therefore not destructed: only its plain fields serve as temporary
    // storage. The owning members are swapped directly.
    RuxRtcpLocalMember t;
    CopyLocalScalars(&t, a);
    CopyLocalScalars(a, b);
    CopyLocalScalars(b, &t);
    RuxVector_RuxRtcpSdesItemSwap(&a->sdesItems, &b->sdesItems);
    RuxStringSwap(&a->byeReason, &b->byeReason);
    RuxStringSwap(&a->pendingExtension, &b->pendingExtension);
    return true;
}

uint32_t RuxRtcpLocalMemberGetSampleRate(const RuxRtcpLocalMember* member)
{
    return member->sampleRate;
}

bool RuxRtcpLocalMemberSetSampleRate(RuxRtcpLocalMember* member, uint32_t sampleRate)
{
    // Zero is refused and the old rate stays in force, as a zero rate would stop RTP time from
    // advancing in the SRs.
    if (sampleRate == 0)
        return false;
    member->sampleRate = sampleRate;
    return true;
}

void RuxRtcpLocalMemberUpdateFromRtp(RuxRtcpLocalMember* member, const RuxRtpHeader* header,
                                     const RuxDataBuffer*, size_t payloadLength,
                                     RuxTime captureTime)
{
    // Only logged: the packet is still counted below.
    if (member->sampleRate == 0)
        RUX_LOG_TEXT(RUX_LOG_ERROR, Rtp(), "Sending RTP for a packet with sample rate 0");
    // A known capture time renews the RTP/NTP pairing with each packet. Without one, and as long
    // as no pairing exists, just the latest RTP timestamp is remembered for the SR. Once a pairing
    // exists, packets without a capture time leave it alone, since changing one half would break
    // it.
    if (captureTime != RUX_TIME_INFINITE)
        RuxRtcpLocalMemberAssociateTimestamps(member, header->timestamp, RuxTimeToNtp(captureTime));
    else if (member->associationTime == RUX_TIME_INFINITE)
        member->associatedRtp = header->timestamp;
    ++member->packetCount;
    // Counts payload octets, modulo 2^32 like the SR field it is copied to.
    member->octetCount += static_cast<uint32_t>(payloadLength);
    member->sentSinceLastReport = true;
}

void RuxRtcpLocalMemberAssociateTimestamps(RuxRtcpLocalMember* member, uint32_t rtpTimestamp,
                                           uint64_t ntpTimestamp)
{
    // The moment of pairing is taken from the monotonic clock, so a later change of the wall clock
    // doesn't disturb the elapsed time that SRs add to the pair.
    member->associationTime = RuxTimeGetCurrentMonotonicTime();
    member->associatedNtp = ntpTimestamp;
    member->associatedRtp = rtpTimestamp;
}

bool RuxRtcpLocalMemberIsSender(const RuxRtcpLocalMember* member)
{
    // "Sender" here means that RTP went out since the last SR was filled. PopulateSr clears the
    // flag; PopulateRr does not.
    return member->sentSinceLastReport;
}

namespace
{
void LogSr(const RuxRtcpLocalMember* m, const RuxRtcpSr* sr, RuxTime elapsed)
{
    // Leaves before the calendar formatting, which is only worth its cost when the line will be
    // logged.
    if (!RuxLogIsEnabled(RUX_LOG_DEBUG, Rtcp()))
        return;
    char newText[32];
    char recentText[32];
    RuxTime newWall = 0;
    RuxTime recentWall = 0;
    FormatNtp(sr->ntpTimestamp, &newWall, newText, sizeof newText);
    FormatNtp(m->associatedNtp, &recentWall, recentText, sizeof recentText);
    const uint64_t ntpDelta = sr->ntpTimestamp - m->associatedNtp;
    RUX_LOG(RUX_LOG_DEBUG, Rtcp(),
            "Sending SR for source %lu, NTP=%llu [%lld / \"%s\"], RTP=%lu, recent NTP=%llu [%lld / "
            "\"%s\"], recent RTP=%lu, elapsed = %lld.%09ld, ntpDelta=%llu / %lx:%08lx, "
            "rtpDelta=%lu, sampleRate=%lu",
            static_cast<unsigned long>(sr->ssrc), static_cast<unsigned long long>(sr->ntpTimestamp),
            static_cast<long long>(newWall), newText, static_cast<unsigned long>(sr->rtpTimestamp),
            static_cast<unsigned long long>(m->associatedNtp), static_cast<long long>(recentWall),
            recentText, static_cast<unsigned long>(m->associatedRtp), Seconds(elapsed),
            Nanos(elapsed), static_cast<unsigned long long>(ntpDelta),
            static_cast<unsigned long>(High(ntpDelta)), static_cast<unsigned long>(Low(ntpDelta)),
            static_cast<unsigned long>(sr->rtpTimestamp - m->associatedRtp),
            static_cast<unsigned long>(m->sampleRate));
}
}  // namespace

// Fills an SR if RTP was sent since the last one and otherwise returns false without touching it.
// The two timestamps are moved forward by the same elapsed time, so that they describe one
// instant, the present.
bool RuxRtcpLocalMemberPopulateSr(RuxRtcpLocalMember* member, RuxRtcpSr* sr)
{
    if (!member->sentSinceLastReport)
        return false;
    sr->ssrc = member->ssrc;
    sr->packetCount = member->packetCount;
    sr->octetCount = member->octetCount;
    if (member->associationTime == RUX_TIME_INFINITE)
    {
        // Without a pairing there is no wall-clock time to report. NTP 0 says so, and the RTP
        // timestamp is that of the latest packet, not extrapolated.
        sr->ntpTimestamp = 0;
        sr->rtpTimestamp = member->associatedRtp;
        RUX_LOG(RUX_LOG_DEBUG, Rtcp(),
                "Sending SR for source %lu: never associated timestamps.  NTP=%llu, RTP=%lu.",
                static_cast<unsigned long>(sr->ssrc),
                static_cast<unsigned long long>(sr->ntpTimestamp),
                static_cast<unsigned long>(sr->rtpTimestamp));
    }
    else
    {
        const RuxTime elapsed = RuxTimeGetCurrentMonotonicTime() - member->associationTime;
        // For example, 0.25 s after the pairing at 48000 Hz, NTP grows by 0x40000000 and RTP by
        // 12000. The RTP sum is meant to wrap at 2^32, as RTP timestamps do.
        sr->ntpTimestamp = member->associatedNtp + NtpDelta(elapsed);
        sr->rtpTimestamp =
            member->associatedRtp + static_cast<uint32_t>(ClockTicks(member->sampleRate, elapsed));
        LogSr(member, sr, elapsed);
    }
    // The extension and the sent flag are cleared only after this succeeds, so a failed attempt
    // can be repeated without losing them.
    if (!RuxRtcpSrSetExtension(sr, &member->pendingExtension))
        return false;
    RuxStringClear(&member->pendingExtension);
    member->sentSinceLastReport = false;
    return true;
}

bool RuxRtcpLocalMemberPopulateRr(RuxRtcpLocalMember* member, RuxRtcpRr* rr)
{
    rr->ssrc = member->ssrc;
    // An RR carries the same pending extension as an SR would. Whichever report is filled first
    // takes it, and the other then goes without.
    if (!RuxRtcpRrSetExtension(rr, &member->pendingExtension))
        return false;
    RuxStringClear(&member->pendingExtension);
    return true;
}

// Returns null when the type is not set. The pointer leads into the member's own item, so it must
// not be kept past a change or removal of that item.
const char* RuxRtcpLocalMemberGetSdesItem(const RuxRtcpLocalMember* member, uint32_t type)
{
    for (const RuxRtcpSdesItem* i = member->sdesItems.begin; i != member->sdesItems.end; ++i)
        if (i->type == type)
            return RuxStringCStr(&i->value);
    return nullptr;
}

// Adds, replaces or removes one item; null or empty text removes it. An item is added only when
// none of its type was found, which keeps types unique. *changed tells whether the list was
// altered, so setting the same text again or removing an absent item succeeds with false.
bool RuxRtcpLocalMemberSetSdesItem(RuxRtcpLocalMember* member, uint32_t type, const char* text,
                                   bool* changed)
{
    const bool remove = !text || text[0] == '\0';
    bool didChange = false;
    bool ok = true;
    RuxRtcpSdesItem* found = nullptr;
    for (RuxRtcpSdesItem* i = member->sdesItems.begin; i != member->sdesItems.end; ++i)
    {
        if (i->type == type)
        {
            found = i;
            break;
        }
    }
    if (found && remove)
    {
        RuxVector_RuxRtcpSdesItemErase(&member->sdesItems, found);
        didChange = true;
    }
    else if (found)
    {
        // Equal text is left alone, so the caller isn't told of a change that did not happen.
        if (RuxStrCmp(RuxStringCStr(&found->value), text) != 0)
        {
            ok = RuxRtcpSdesItemSetValue(found, text);
            didChange = ok;
        }
    }
    else if (!remove)
    {
        // A temporary that is destructed whether or not the push succeeds; the vector has to hold
        // an element of its own.
        RuxRtcpSdesItem item;
        RuxRtcpSdesItemConstruct(&item, RuxVector_RuxRtcpSdesItemGetAllocator(&member->sdesItems));
        item.type = type;
        ok = RuxRtcpSdesItemSetValue(&item, text) &&
             RuxVector_RuxRtcpSdesItemPushBack(&member->sdesItems, &item);
        RuxRtcpSdesItemDestruct(&item);
        didChange = ok;
    }
    if (changed)
        *changed = didChange;
    return ok;
}

bool RuxRtcpLocalMemberHasSdesItems(const RuxRtcpLocalMember* member)
{
    return member->sdesItems.begin != member->sdesItems.end;
}

bool RuxRtcpLocalMemberHasCname(const RuxRtcpLocalMember* member)
{
    // Type 1 is CNAME in the SDES item numbering.
    return RuxRtcpLocalMemberGetSdesItem(member, 1) != nullptr;
}

bool RuxRtcpLocalMemberPopulateSdesChunk(const RuxRtcpLocalMember* member, RuxRtcpSdesChunk* chunk)
{
    // False stands both for an empty list and for a failed copy, and the chunk's SSRC is set in
    // neither case.
    if (!RuxRtcpLocalMemberHasSdesItems(member))
        return false;
    if (!RuxVector_RuxRtcpSdesItemAssign(&chunk->items, &member->sdesItems))
        return false;
    chunk->ssrc = member->ssrc;
    return true;
}

bool RuxRtcpLocalMemberPopulateCnameChunk(const RuxRtcpLocalMember* member, RuxRtcpSdesChunk* chunk)
{
    for (const RuxRtcpSdesItem* i = member->sdesItems.begin; i != member->sdesItems.end; ++i)
    {
        if (i->type != 1)
            continue;
        chunk->ssrc = member->ssrc;
        // Old items are cleared first, so a reused chunk holds the CNAME and nothing else. If the
        // member has no CNAME, the chunk is not touched.
        RuxVector_RuxRtcpSdesItemClear(&chunk->items);
        return RuxVector_RuxRtcpSdesItemPushBack(&chunk->items, i);
    }
    return false;
}

bool RuxRtcpLocalMemberSetExtension(RuxRtcpLocalMember* member, const RuxString* octets,
                                    bool append)
{
    return RuxRtcpLocalMemberSetExtensionBytes(member, RuxStringData(octets),
                                               RuxStringLength(octets), append);
}

bool RuxRtcpLocalMemberSetExtensionBytes(RuxRtcpLocalMember* member, const void* octets,
                                         size_t length, bool append)
{
    // RTCP lengths are counted in 32-bit words, so an extension that isn't a multiple of 4 octets
    // could not be expressed. Both modes keep to this, which means the joined extension stays a
    // multiple of 4 too.
    if (length % 4 != 0)
        return false;
    const char* bytes = static_cast<const char*>(octets);
    // Appending nothing succeeds without a call. Without append, length 0 replaces the pending
    // extension with an empty one.
    if (append)
        return length == 0 || RuxStringAppendCStrLen(&member->pendingExtension, bytes, length);
    return RuxStringAssignCStrLen(&member->pendingExtension, bytes, length) != nullptr;
}

bool RuxRtcpLocalMemberHasExtension(const RuxRtcpLocalMember* member)
{
    return !RuxStringEmpty(&member->pendingExtension);
}

bool RuxRtcpLocalMemberSetBye(RuxRtcpLocalMember* member, const char* reason)
{
    // Null means a BYE without a reason and also removes an earlier reason. If storing the text
    // fails, byePending keeps its value.
    if (!reason)
        RuxStringClear(&member->byeReason);
    else if (!RuxStringAssignCStr(&member->byeReason, reason))
        return false;
    member->byePending = true;
    return true;
}

bool RuxRtcpLocalMemberGetBye(const RuxRtcpLocalMember* member, const RuxString** reason)
{
    // The reason is handed out even when no BYE is pending, so callers must go by the return
    // value. The pointer refers to the member's own string.
    if (reason)
        *reason = &member->byeReason;
    return member->byePending;
}

// Computes now - LSR - DLSR in NTP units. LSR is only the middle 32 bits of the NTP time of an SR,
// so its upper 16 bits are first restored from the member's latest pairing. Infinite means no
// measurement: a zero LSR or DLSR, or no pairing to start from.
RuxTime RuxRtcpLocalMemberCalculateRoundTripTime(const RuxRtcpLocalMember* member, uint32_t lsr,
                                                 uint32_t dlsr)
{
    if (lsr == 0 || dlsr == 0 || member->associationTime == RUX_TIME_INFINITE)
        return RUX_TIME_INFINITE;
    const uint64_t recentNtp = member->associatedNtp;
    uint64_t lastSrFull = (recentNtp & 0xFFFF000000000000ull) | (static_cast<uint64_t>(lsr) << 16);
    // The borrowed upper bits are wrong if the seconds passed a multiple of 65536 between the two
    // times. With recent seconds 0x00010002 and LSR seconds 0xFFFE the first guess is 0x0001FFFE,
    // far in the future; taking off 2^48, which is 65536 s, gives 0x0000FFFE, 4 s earlier. The
    // other branch corrects the opposite case.
    if (static_cast<int32_t>(High(lastSrFull) - High(recentNtp)) > 0x7FFF)
        lastSrFull -= 1ull << 48;
    else if (static_cast<int32_t>(High(recentNtp) - High(lastSrFull)) > 0x8000)
        lastSrFull += 1ull << 48;
    // Extrapolated from the pairing just as in PopulateSr, so it is on the same time scale as the
    // NTP times the SRs carried.
    const uint64_t nowNtp =
        recentNtp + NtpDelta(RuxTimeGetCurrentMonotonicTime() - member->associationTime);
    // Subtracted as unsigned and read as signed. The result can be slightly negative when DLSR
    // exceeds the measured time.
    const int64_t rttNtp =
        static_cast<int64_t>(nowNtp - lastSrFull - (static_cast<uint64_t>(dlsr) << 16));
    // Converts 2^-32 s to ns: 10^9 / 2^32 reduces to 1953125 / 2^23. A value of 0x10000000, 1/16
    // s, gives 32 x 1953125 = 62500000 ns. The product needs 128 bits.
    const RuxTime rtt = static_cast<RuxTime>((static_cast<__int128>(rttNtp) * 1953125) >> 23);
    RUX_LOG(
        RUX_LOG_DEBUG, Rtcp(),
        "Calculated RTT for stream from member %p: lsr = %lx, dlsr = %lx, lastSrFull=%lx:%08lx, "
        "recentNtp=%lx:%08lx, nowNtp=%lx:%08lx, rttNtp=%lx:%08lx, rtt=%lld.%09ld",
        static_cast<const void*>(member), static_cast<unsigned long>(lsr),
        static_cast<unsigned long>(dlsr), static_cast<unsigned long>(High(lastSrFull)),
        static_cast<unsigned long>(Low(lastSrFull)), static_cast<unsigned long>(High(recentNtp)),
        static_cast<unsigned long>(Low(recentNtp)), static_cast<unsigned long>(High(nowNtp)),
        static_cast<unsigned long>(Low(nowNtp)),
        static_cast<unsigned long>(High(static_cast<uint64_t>(rttNtp))),
        static_cast<unsigned long>(Low(static_cast<uint64_t>(rttNtp))), Seconds(rtt), Nanos(rtt));
    return rtt;
}

// ---- Remote member ----

namespace
{
// A number a whole window or more ahead of the tracker's newest makes the tracker forget its
// window, and every genuine number after it is then behind the window, neither tracked nor
// requested, until the stream catches up. The counters above take jumps of up to kMaxDropout as
// the stream's own, which is wider than a NACK window, so the tracker is given such a number only
// once the next one follows it (a sender that really jumped); a stray or forged one is left out.
void FeedNackTracker(RuxRtcpRemoteMember* member, uint16_t seq)
{
    RuxNackTracker* tracker = member->nackTracker;
    // The distance is taken modulo 2^16, so it stays right across a wrap. Above 0x8000 it means
    // the number lies behind, and the tracker gets it directly.
    const uint16_t ahead = static_cast<uint16_t>(seq - tracker->latestSeqSeen);
    const bool jump = tracker->sawSomething && ahead >= tracker->size && ahead <= 0x8000;
    if (jump)
    {
        // With a window of 256 and newest number 1000, 2000 is held back. If 2001 comes next, both
        // go in; if 5000 comes next, it takes the place of 2000 and waits in turn.
        const bool follows =
            member->nackHeld && seq == static_cast<uint16_t>(member->nackHeldSeq + 1);
        if (!follows)
        {
            member->nackHeld = true;
            member->nackHeldSeq = seq;
            return;
        }
        // The held number goes in first, so the tracker sees the two in sending order and does not
        // count the first as missing.
        RuxNackTrackerPacketReceived(tracker, member->nackHeldSeq);
    }
    // A number handled normally ends the wait, so a later successor of the held number no longer
    // confirms it.
    member->nackHeld = false;
    RuxNackTrackerPacketReceived(tracker, seq);
}
}  // namespace

RuxRtcpRemoteMember* RuxRtcpRemoteMemberConstruct(RuxRtcpRemoteMember* member, uint32_t ssrc,
                                                  uint32_t sampleRate, RuxAllocator* allocator)
{
    // cname comes first because it supplies the allocator for a tracker set up later.
    if (!RuxStringConstructDefault(&member->cname, allocator))
        return nullptr;
    member->ssrc = ssrc;
    member->sampleRate = sampleRate;
    member->nackTracker = nullptr;
    member->nackHeldSeq = 0;
    member->nackHeld = false;
    member->lastSrNtp = 0;
    member->lastSrArrival = RUX_TIME_INFINITE;
    // Arrival times are counted in RTP ticks from this moment. The starting point cancels out,
    // since only differences of transit times are used.
    member->referenceTime = RuxTimeGetCurrentMonotonicTime();
    member->lastHeard = member->referenceTime;
    member->roundTripEstimate = RUX_TIME_INFINITE;
    // Just a defined starting state: the first RTP packet sets the sequence base again with its
    // real number.
    RuxRtcpRemoteMemberInitSeq(member, 0);
    member->transit = 0;
    member->jitter = 0;
    member->receivedSinceLastReport = false;
    member->firOutstanding = false;
    // StartFir increments before it returns, so the first request gets number 0.
    member->firSeqNr = 255;
    member->fractionLost = 0;
    return member;
}

RuxRtcpRemoteMember* RuxRtcpRemoteMemberConstructCopy(RuxRtcpRemoteMember* member,
                                                      const RuxRtcpRemoteMember* other)
{
    if (!RuxStringConstructCopy(&member->cname, &other->cname))
        return nullptr;
    bool ok;
    // Needs the cname built above, whose allocator it uses, and is undone with it if the tracker
    // can't be copied.
    member->nackTracker = CopyTracker(MemberAllocator(member), other->nackTracker, &ok);
    if (!ok)
    {
        RuxStringDestruct(&member->cname);
        return nullptr;
    }
    CopyRemoteScalars(member, other);
    return member;
}

RuxRtcpRemoteMember* RuxRtcpRemoteMemberAssign(RuxRtcpRemoteMember* member,
                                               const RuxRtcpRemoteMember* other)
{
    if (member == other)
        return member;
    bool ok;
    // The new tracker is made before the old one is given up, and the old one is deleted only once
    // nothing can fail any more. After null the member still has its own tracker and counters.
    RuxNackTracker* tracker = CopyTracker(MemberAllocator(member), other->nackTracker, &ok);
    if (!ok)
        return nullptr;
    if (!RuxStringAssign(&member->cname, &other->cname))
    {
        DeleteTracker(MemberAllocator(member), tracker);
        return nullptr;
    }
    DeleteTracker(MemberAllocator(member), member->nackTracker);
    member->nackTracker = tracker;
    CopyRemoteScalars(member, other);
    return member;
}

void RuxRtcpRemoteMemberDestruct(RuxRtcpRemoteMember* member)
{
    // Must come before the cname is destructed, because the tracker is freed through that string's
    // allocator.
    DeleteTracker(MemberAllocator(member), member->nackTracker);
    member->nackTracker = nullptr;
    RuxStringDestruct(&member->cname);
}

bool RuxRtcpRemoteMemberEqual(const RuxRtcpRemoteMember*, const RuxRtcpRemoteMember*)
{
    RUX_ASSERT(RUX_FALSE);
    return false;
}

bool RuxRtcpRemoteMemberLess(const RuxRtcpRemoteMember*, const RuxRtcpRemoteMember*)
{
    RUX_ASSERT(RUX_FALSE);
    return false;
}

bool RuxRtcpRemoteMemberSwap(RuxRtcpRemoteMember* a, RuxRtcpRemoteMember* b)
{
    RuxRtcpRemoteMember t;
    CopyRemoteScalars(&t, a);
    CopyRemoteScalars(a, b);
    CopyRemoteScalars(b, &t);
    RuxStringSwap(&a->cname, &b->cname);
    // Only the pointers change places, so each tracker keeps exactly one owner and none is copied.
    RuxNackTracker* tracker = a->nackTracker;
    a->nackTracker = b->nackTracker;
    b->nackTracker = tracker;
    return true;
}

uint32_t RuxRtcpRemoteMemberGetSampleRate(const RuxRtcpRemoteMember* member)
{
    return member->sampleRate;
}

bool RuxRtcpRemoteMemberSetSampleRate(RuxRtcpRemoteMember* member, uint32_t sampleRate)
{
    if (sampleRate == 0)
        return false;
    member->sampleRate = sampleRate;
    return true;
}

// Starts the sequence statistics afresh at seq and leaves jitter and transit alone. received is 0
// here because UpdateFromRtp counts the packet that caused the call afterwards, which makes
// expected and received both 1.
void RuxRtcpRemoteMemberInitSeq(RuxRtcpRemoteMember* member, uint16_t seq)
{
    member->baseSeq = seq;
    member->highestSeq = seq;
    member->badSeq = kNoBadSeq;
    member->cycles = 0;
    member->received = 0;
    member->receivedPrior = 0;
    member->expectedPrior = 0;
}

bool RuxRtcpRemoteMemberUpdateFromRtp(RuxRtcpRemoteMember* member, const RuxRtpHeader* header,
                                      const RuxDataBuffer*)
{
    const uint16_t seq = header->sequenceNumber;
    // Forward distance modulo 2^16: from 65530 to 4 it is 10. A late packet shows as a value close
    // to 65536.
    const uint16_t udelta = static_cast<uint16_t>(seq - member->highestSeq);
    const bool first = member->received == 0 && !member->receivedSinceLastReport;
    // A jump beyond the window that no packet has followed yet: counted as received, but neither
    // its timestamp nor its number is taken as the stream's, so one stray or forged packet leaves
    // the jitter and the NACK window as they were. Only a run of arrivals in the new place
    // restarts the counters: a packet within the window between the jump and its successor ends
    // the probation, so that copies moved beyond the window among the genuine packets never take
    // over.
    bool held = false;
    if (first)
    {
        RuxRtcpRemoteMemberInitSeq(member, seq);
    }
    else if (udelta < kMaxDropout)
    {
        // A smaller number at a small forward distance means the 16-bit counter wrapped, so cycles
        // grows by 65536. A duplicate has distance 0 and changes nothing here, but is still
        // counted as received.
        if (seq < member->highestSeq)
            member->cycles += 65536;
        member->highestSeq = seq;
        member->badSeq = kNoBadSeq;
    }
    else if (udelta <= 65536 - kMaxMisorder)
    {
        // With highestSeq 100, packet 5000 sets badSeq to 5001 and is held. If 5001 follows, the
        // statistics restart there; the cast makes 0 the successor of 65535.
        if (seq == member->badSeq)
            RuxRtcpRemoteMemberInitSeq(member, seq);
        else
        {
            member->badSeq = static_cast<uint16_t>(seq + 1);
            held = true;
        }
    }
    else
    {
        // A packet up to 99 behind is late, not new: highestSeq stays, and a jump on probation is
        // dropped.
        member->badSeq = kNoBadSeq;
    }
    ++member->received;
    member->receivedSinceLastReport = true;

    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    member->lastHeard = now;
    // Leaves after the counting and the lastHeard update, but before jitter and NACK tracking,
    // which must not see a number that is still unconfirmed.
    if (held)
        return true;
    const uint32_t arrival =
        static_cast<uint32_t>(ClockTicks(member->sampleRate, now - member->referenceTime));
    // The sender picks its timestamps: transit times and their difference wrap modulo 2^32, and
    // the difference is read as a signed distance whose size fits 32 unsigned bits even at -2^31.
    const uint32_t transit = arrival - header->timestamp;
    const auto d = static_cast<int32_t>(transit - static_cast<uint32_t>(member->transit));
    member->transit = static_cast<int32_t>(transit);
    // Against the initial 0 the first transit time would be the sender's random timestamp base,
    // which would then take some hundred packets to decay out of the estimate.
    if (!first)
    {
        const uint32_t distance = d < 0 ? 0u - static_cast<uint32_t>(d) : static_cast<uint32_t>(d);
        // jitter is kept at 16 times its value, so the 1/16 smoothing works in integers, and 8 is
        // added for rounding. Starting at 0, two distances of 160 give 160 and then 160 + 160 - 10
        // = 310, which is reported as 19.
        member->jitter += distance - ((member->jitter + 8) >> 4);
    }

    if (member->nackTracker)
        FeedNackTracker(member, seq);
    return true;
}

bool RuxRtcpRemoteMemberHasReceivedSinceReport(const RuxRtcpRemoteMember* member)
{
    return member->receivedSinceLastReport;
}

// Fills a block if something arrived since the last one. It also moves the prior counters on and
// clears the flag, so a second call without new packets returns false, and a block that is thrown
// away takes its interval's loss figures with it.
bool RuxRtcpRemoteMemberPopulateReportBlock(RuxRtcpRemoteMember* member, RuxRtcpReportBlock* block)
{
    if (!member->receivedSinceLastReport)
        return false;
    const uint32_t extended = member->cycles + member->highestSeq;
    // With base 100 and highest 199, 100 packets were expected; if 95 arrived, 5 are lost. The
    // differences are unsigned, and duplicates can push the loss below zero, which is why it is
    // read as signed further down.
    const uint32_t expected = extended - member->baseSeq + 1;
    const uint32_t lost = expected - member->received;
    const uint32_t expectedInterval = expected - member->expectedPrior;
    member->expectedPrior = expected;
    const uint32_t receivedInterval = member->received - member->receivedPrior;
    member->receivedPrior = member->received;
    const int32_t lostInterval = static_cast<int32_t>(expectedInterval - receivedInterval);
    uint8_t fraction = 0;
    member->fractionLost = 0;
    // An interval with more duplicates than losses has a negative loss and is reported as 0.
    if (expectedInterval != 0 && lostInterval > 0)
    {
        const uint32_t interval = static_cast<uint32_t>(lostInterval);
        // In 64 bits: a peer that skips 2^24 numbers within one interval must not wrap.
        const uint64_t wide = (static_cast<uint64_t>(interval) << 32) / expectedInterval;
        // The fraction is scaled to 2^32. Five lost of 100 give a top byte of 12, as 12.8 is cut
        // down. A total loss would give exactly 2^32, one more than fits, hence the limit.
        member->fractionLost = wide > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(wide);
        // The report's byte is its top 8 bits: floor(lost * 256 / expected), at most 255.
        fraction = static_cast<uint8_t>(member->fractionLost >> 24);
    }
    uint32_t lsr = 0;
    uint32_t dlsr = 0;
    // Without an SR from this member both fields stay 0, which tells the peer that no round trip
    // can be computed.
    if (member->lastSrArrival != RUX_TIME_INFINITE)
    {
        // The middle 32 bits of the NTP time: the lower half of the seconds and the upper half of
        // the fraction.
        lsr = static_cast<uint32_t>(member->lastSrNtp >> 16);
        const RuxTime delay = RuxTimeGetCurrentMonotonicTime() - member->lastSrArrival;
        // DLSR counts in 1/65536 s, so a delay of 1.5 s becomes 98304.
        dlsr = static_cast<uint32_t>(
            static_cast<int64_t>((static_cast<__int128>(delay) << 16) / kNanosecondsPerSecond));
    }
    block->ssrc = member->ssrc;
    block->fractionLost = fraction;
    RuxRtcpReportBlockSetCumulativeLost(block, static_cast<int32_t>(lost));
    block->extendedHighestSeqNum = extended;
    // Takes off the factor of 16 that the running estimate carries.
    block->jitter = member->jitter >> 4;
    block->lsr = lsr;
    block->dlsr = dlsr;
    member->receivedSinceLastReport = false;
    return true;
}

void RuxRtcpRemoteMemberSrReceived(RuxRtcpRemoteMember* member, const RuxRtcpSr* sr)
{
    member->lastSrNtp = sr->ntpTimestamp;
    // The arrival is taken from the monotonic clock at the time of this call; the next report
    // block computes DLSR from it.
    member->lastSrArrival = RuxTimeGetCurrentMonotonicTime();
    member->lastHeard = member->lastSrArrival;
}

void RuxRtcpRemoteMemberUpdateRoundTripTime(RuxRtcpRemoteMember* member, RuxTime rtt)
{
    // Infinite is how CalculateRoundTripTime reports that it has no result, and it must not enter
    // the average.
    if (rtt == RUX_TIME_INFINITE)
        return;
    if (member->roundTripEstimate == RUX_TIME_INFINITE)
        member->roundTripEstimate = 8 * rtt;
    else
        member->roundTripEstimate += rtt - member->roundTripEstimate / 8;
    const RuxTime estimate = member->roundTripEstimate / 8;
    RUX_LOG(RUX_LOG_DEBUG, Rtcp(),
            "Updating round-trip time for member %p: new = %lld.%09ld, est = %lld.%09ld",
            static_cast<void*>(member), Seconds(rtt), Nanos(rtt), Seconds(estimate),
            Nanos(estimate));
}

RuxTime RuxRtcpRemoteMemberGetRoundTripTime(const RuxRtcpRemoteMember* member)
{
    if (member->roundTripEstimate == RUX_TIME_INFINITE)
        return RUX_TIME_INFINITE;
    // Samples can be negative, and so can their average; callers are given 0 instead.
    if (member->roundTripEstimate < 0)
        return 0;
    return member->roundTripEstimate >> 3;
}

const RuxString* RuxRtcpRemoteMemberGetCname(const RuxRtcpRemoteMember* member)
{
    return &member->cname;
}

// *changed is true only when a non-empty name was replaced by a different one: the first name and
// an unchanged name both give false. `previous` is filled only if `changed` is passed as well, and
// for a first name it receives the empty string.
bool RuxRtcpRemoteMemberSetCname(RuxRtcpRemoteMember* member, const RuxString* text, bool* changed,
                                 RuxString* previous)
{
    // Has to be determined before the assignment below overwrites the old name.
    const bool first = RuxStringEmpty(&member->cname);
    if (RuxStringEqual(&member->cname, text))
    {
        if (changed)
            *changed = false;
        return true;
    }
    // The old name is saved first; if that fails, the member keeps it.
    if (changed && previous && !RuxStringAssign(previous, &member->cname))
        return false;
    if (!RuxStringAssign(&member->cname, text))
        return false;
    if (changed)
        *changed = !first;
    return true;
}

bool RuxRtcpRemoteMemberIsFirOutstanding(const RuxRtcpRemoteMember* member)
{
    return member->firOutstanding;
}

uint8_t RuxRtcpRemoteMemberGetFirSeqNr(const RuxRtcpRemoteMember* member)
{
    return member->firSeqNr;
}

uint8_t RuxRtcpRemoteMemberStartFir(RuxRtcpRemoteMember* member)
{
    member->firOutstanding = true;
    // Every call starts a request with a new number. The 8-bit counter wraps from 255 to 0, and
    // GetFirSeqNr then returns the same number without advancing it.
    return ++member->firSeqNr;
}

void RuxRtcpRemoteMemberStopFir(RuxRtcpRemoteMember* member)
{
    // The sequence number is kept, so the next request still gets a number different from this
    // one.
    member->firOutstanding = false;
}

// Size 0 switches tracking off and frees the tracker, an existing tracker is resized, and
// otherwise a new one is made. False means that the resize or the creation failed.
bool RuxRtcpRemoteMemberSetNackTrackerSize(RuxRtcpRemoteMember* member, size_t size)
{
    if (size == 0)
    {
        DeleteTracker(MemberAllocator(member), member->nackTracker);
        member->nackTracker = nullptr;
        return true;
    }
    if (member->nackTracker)
        return RuxNackTrackerResize(member->nackTracker, size);
    RuxNackTracker* t = NewTracker(MemberAllocator(member));
    if (!t)
        return false;
    if (!RuxNackTrackerConstruct(t, size, MemberAllocator(member)))
    {
        // Construction failed, so just the storage is returned. The member's pointer is set only
        // for a finished tracker, which lets the functions below test for null alone.
        RuxAllocatorDeallocate(MemberAllocator(member), t, sizeof(RuxNackTracker));
        return false;
    }
    member->nackTracker = t;
    return true;
}

bool RuxRtcpRemoteMemberHasOutstandingNacks(const RuxRtcpRemoteMember* member)
{
    // Without a tracker this and the following NACK calls answer false, so callers needn't check
    // whether tracking is on.
    return member->nackTracker && RuxNackTrackerHasOutstandingNacks(member->nackTracker);
}

void RuxRtcpRemoteMemberResetNacks(RuxRtcpRemoteMember* member)
{
    if (member->nackTracker)
        RuxNackTrackerReset(member->nackTracker);
}

bool RuxRtcpRemoteMemberSendNack(RuxRtcpRemoteMember* member, uint16_t seq)
{
    return member->nackTracker && RuxNackTrackerSendNack(member->nackTracker, seq);
}

bool RuxRtcpRemoteMemberIsNacking(const RuxRtcpRemoteMember* member, uint16_t seq)
{
    return member->nackTracker && RuxNackTrackerIsNacking(member->nackTracker, seq);
}

bool RuxRtcpRemoteMemberClearNack(RuxRtcpRemoteMember* member, uint16_t seq)
{
    return member->nackTracker && RuxNackTrackerClearNack(member->nackTracker, seq);
}

bool RuxRtcpRemoteMemberClearNacks(RuxRtcpRemoteMember* member, uint16_t first, uint16_t end)
{
    return member->nackTracker && RuxNackTrackerClearNacks(member->nackTracker, first, end);
}

bool RuxRtcpRemoteMemberClearNacksBefore(RuxRtcpRemoteMember* member, uint16_t end)
{
    return member->nackTracker && RuxNackTrackerClearNacksBefore(member->nackTracker, end);
}

bool RuxRtcpRemoteMemberAppendNackPackets(RuxRtcpRemoteMember* member, uint32_t senderSsrc,
                                          RuxVector_RuxRtcpSubpacket* output)
{
    // The member's own SSRC goes along as the media source, since the lost packets belong to its
    // stream.
    return member->nackTracker &&
           RuxNackTrackerAppendNackPackets(member->nackTracker, senderSsrc, member->ssrc, output);
}

size_t RuxRtcpRemoteMemberGetNackCount(const RuxRtcpRemoteMember* member)
{
    return member->nackTracker ? RuxNackTrackerGetNackCount(member->nackTracker) : 0;
}

uint32_t RuxRtcpRemoteMemberGetLossFraction(const RuxRtcpRemoteMember* member)
{
    // With a tracker the figure is the tracker's own. Without one it is the loss of the last
    // interval closed by PopulateReportBlock, scaled to 2^32, and therefore 0 until a block has
    // been filled.
    return member->nackTracker ? RuxNackTrackerGetLossFraction(member->nackTracker)
                               : member->fractionLost;
}

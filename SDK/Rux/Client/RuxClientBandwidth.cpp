// The media session's send-side bandwidth: its limits, the figures the reallocation reads, and
// the division of one source type's target encode bit rate among the type's senders in three
// rounds (shares by weighted maximum, borrowing up to minima and paying back, the reserve handed
// on), pausing a sender that cannot reach its minimum.

#include "RuxClientBandwidth.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "RuxBandwidthReallocation.h"
#include "RuxClient.h"
#include "RuxClientMediaSession.h"
#include "RuxClientSender.h"
#include "RuxLog.h"

namespace
{
RuxLogCategory BitRate()
{
    // Carries the outcome for each source; the steps that lead to it go to the separate debug
    // category below.
    return RuxClientBitRateGetLogCategory();
}

RuxLogCategory Rounds()
{
    return RuxClientBitRateDebugGetLogCategory();
}

uint32_t Clamp32(uint64_t v)
{
    return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

RuxClientMediaSessionSenderMap& Senders(RuxClientMediaSession* s)
{
    // Takes no lock itself: the caller must hold the senders lock for as long as it uses the map.
    return s->senders.Get();
}

bool IsPrimaryEntry(uint32_t key, RuxClientSender* sender)
{
    // A sender filed under a key other than its own source id is not primary there, so sums and
    // divisions count each sender once.
    return RuxClientSenderGetSourceId(sender) == key;
}

const char* NameOf(RuxClientSender* sender)
{
    // The text belongs to the sender's source, so it may be used only while the sender is held by
    // a reference or the lock.
    return RuxStringCStr(&RuxClientSenderGetSource(sender)->name);
}

// A started sender without an encoder has no maximum to offer: it counts 0, not the "none" of
// RuxClientSenderGetMaxBitRate, which would wrap every sum it entered.
uint64_t MaxBitRateOf(RuxClientSender* sender)
{
    uint32_t minimum = 0;
    uint32_t maximum = 0;
    if (!RuxClientSenderGetBitRateRange(sender, &minimum, &maximum))
        return 0;
    return RuxClientSenderGetMaxBitRate(sender);
}

// A sender may be paused when pausing loses nothing the far end relies on: never audio, and only
// once it has sent media.
bool MayPause(RuxClientSender* sender)
{
    return RuxClientSenderGetSourceType(sender) != RUX_SOURCETYPE_AUDIO &&
           RuxClientSenderHasSent(sender);
}

// One sender's figures for one division run. Rates are in bits per second and utilisation is a
// percentage; all are 64 bits wide so that the products and sums of the rounds do not wrap. Round
// one fills everything but alloc, which rounds two and three work out.
struct Allocation
{
    RuxClientSender* sender;  // one counted reference
    uint32_t id;
    uint64_t maximum;
    uint64_t minimum;
    uint64_t actual;
    uint64_t current;  // the sender's target before this run
    uint64_t utilisation;
    uint64_t alloc;
};
using Allocations = std::vector<Allocation, RuxStdAllocator<Allocation>>;

// Visits the senders `pick` chooses with counted references taken under the senders lock, and
// without the lock: an encoder plug-in calls back into the session from under its own lock (its
// send path sums the other senders' minima), so asking an encoder while holding the senders lock
// closes a lock-order cycle with the encoder's thread. Only when the references cannot be
// stored are the senders visited under the lock, so that no sender is left out.
template <typename Pick, typename Visit>
void VisitPicked(RuxClientMediaSession* s, Pick pick, Visit visit)
{
    using Entry = std::pair<uint32_t, RuxClientSender*>;
    std::vector<Entry, RuxStdAllocator<Entry>> picked{RuxStdAllocator<Entry>(s->allocator)};
    {
        RuxMutexGuard guard(&s->sendersLock);
        auto& map = Senders(s);
        try
        {
            // Reserving for the whole map up front means no later insertion can throw after a
            // reference has been taken, which would leak it.
            picked.reserve(map.size());
        }
        catch (const std::bad_alloc&)
        {
            for (auto& [key, sender] : map)
                if (pick(key, sender))
                    visit(key, sender);
            return;
        }
        for (auto& [key, sender] : map)
            if (pick(key, sender))
            {
                RuxClientSenderAcquire(sender);
                picked.emplace_back(key, sender);
            }
    }
    for (auto& [key, sender] : picked)
    {
        visit(key, sender);
        // The lock scope has ended by now, so even a last reference is dropped without the senders
        // lock held.
        RuxClientSenderRelease(sender);
    }
}

// Stopped senders are visited too; a caller that wants only started ones has to test for that in
// its visitor.
template <typename Visit>
void ForEachPrimary(RuxClientMediaSession* s, RuxSourceType type, Visit visit)
{
    VisitPicked(
        s,
        [type](uint32_t key, RuxClientSender* sender)
        { return IsPrimaryEntry(key, sender) && RuxClientSenderGetSourceType(sender) == type; },
        visit);
}

// The three sums are fixed after round one. The reserve is bandwidth nobody has been given yet,
// and borrowed is what senders were lifted by without cover; rounds two and three move both.
struct Totals
{
    uint64_t sumMax = 0;
    uint64_t sumWeighted = 0;
    uint64_t sumMin = 0;
    uint64_t reserve = 0;
    uint64_t borrowed = 0;
};

// Every started primary sender of the type set to 0 and paused where it may be.
void ZeroAll(RuxClientMediaSession* s, RuxSourceType type)
{
    {
        RuxMutexGuard guard(&s->sendersLock);
        // Recorded even if no sender matches, so a query for the type's target answers 0 from here
        // on.
        s->bandwidth.lastTargets[type] = 0;
    }
    VisitPicked(
        s,
        [type](uint32_t key, RuxClientSender* sender)
        {
            return IsPrimaryEntry(key, sender) && RuxClientSenderGetSourceType(sender) == type &&
                   RuxClientSenderIsEnabled(sender);
        },
        [](uint32_t key, RuxClientSender* sender)
        {
            // Every chosen sender gets target 0, but audio and senders that have not sent yet stay
            // unpaused.
            RuxClientSenderSetTargetBitRate(sender, 0);
            if (!RuxClientSenderIsPaused(sender) && MayPause(sender))
                RuxClientSenderPause(sender);
            RUX_LOG(RUX_LOG_DEBUG, BitRate(),
                    "Bit rate set to 0 (out of %u kbps) on source %u [%s]", 0u, key,
                    NameOf(sender));
        });
}

// Under the senders lock: a reference to every started primary sender of the type.
void Collect(RuxClientMediaSession* s, RuxSourceType type, uint32_t target, Allocations* records)
{
    RuxMutexGuard guard(&s->sendersLock);
    // The whole type's target is stored before the division, under the same lock its getter takes.
    s->bandwidth.lastTargets[type] = target;
    auto& map = Senders(s);
    // Records that cannot be had are not made: the senders without one sit this run out, and
    // the others share the target.
    for (size_t wanted = map.size(); wanted > 0; wanted /= 2)
    {
        try
        {
            // A failed attempt is repeated with half the count, for example 8, 4, 2, 1. If even
            // one record cannot be had, the capacity stays 0 and the list ends up empty.
            records->reserve(wanted);
            break;
        }
        catch (const std::bad_alloc&)
        {
        }
    }
    for (auto& [key, sender] : map)
    {
        if (!IsPrimaryEntry(key, sender) || RuxClientSenderGetSourceType(sender) != type ||
            !RuxClientSenderIsEnabled(sender))
            continue;
        // Staying within the reserved capacity keeps push_back from allocating, so it cannot throw
        // once the reference is taken.
        if (records->size() == records->capacity())
            continue;
        RuxClientSenderAcquire(sender);
        records->push_back(Allocation{sender, key, 0, 0, 0, 0, 0, 0});
    }
}

void RoundOne(Allocations& records, Totals& totals)
{
    for (Allocation& a : records)
    {
        uint32_t minimum = 0;
        uint32_t maximum = 0;
        // A sender without an encoder has no range to report; its minimum and maximum then count
        // as 0 and it is allotted nothing.
        RuxClientSenderGetBitRateRange(a.sender, &minimum, &maximum);
        a.minimum = minimum;
        a.maximum = MaxBitRateOf(a.sender);
        a.actual = RuxClientSenderGetSendBitRate(a.sender);
        a.current = RuxClientSenderGetTargetBitRate(a.sender);
        if (a.maximum == 0)
            RUX_LOG(RUX_LOG_DEBUG, BitRate(), "Max bit rate is 0 for sender %u [%s]", a.id,
                    NameOf(a.sender));
        // How much of its last target the sender really used. Sending 300,000 against a target of
        // 1,000,000 gives 30, so a maximum of 2,000,000 weighs only 600,000. A sender that has
        // sent nothing or had target 0 counts as 100, otherwise it could never win a share back.
        // Values above 100 are possible and raise the weight.
        a.utilisation =
            RuxClientSenderHasSent(a.sender) && a.current > 0 ? a.actual * 100 / a.current : 100;
        totals.sumMax += a.maximum;
        totals.sumWeighted += a.maximum * a.utilisation / 100;
        totals.sumMin += a.minimum;
        RUX_LOG(RUX_LOG_DEBUG, Rounds(),
                "ROUND-1 : sender %u [%s] maxBr %u, actBr %u, targBr %u, util %u%%", a.id,
                NameOf(a.sender), Clamp32(a.maximum), Clamp32(a.actual), Clamp32(a.current),
                Clamp32(a.utilisation));
    }
}

void RoundTwo(Allocations& records, Totals& totals, uint64_t target)
{
    for (Allocation& a : records)
    {
        // The share as a whole percentage. Maxima of 3,000,000 and 1,000,000 at full use give 75
        // and 25, so a target of 2,000,000 splits into 1,500,000 and 500,000. If every weight is 0
        // the plain maxima decide; the caller has ruled out a zero sumMax, which would divide by
        // zero. Rounding down may leave a little unassigned: three equal senders get 33 percent
        // each.
        const uint64_t ratio = totals.sumWeighted > 0
                                   ? a.maximum * a.utilisation / totals.sumWeighted
                                   : a.maximum * 100 / totals.sumMax;
        a.alloc = target * ratio / 100;
        RUX_LOG(RUX_LOG_DEBUG, Rounds(),
                "ROUND-2(1) : source %u [%s] ratio %u%%, alloc %u, min %u, reserve %u, "
                "sumBorrowed %u",
                a.id, NameOf(a.sender), Clamp32(ratio), Clamp32(a.alloc), Clamp32(a.minimum),
                Clamp32(totals.reserve), Clamp32(totals.borrowed));
        if (a.alloc > a.maximum)
        {
            // What a sender cannot use goes into the reserve, which round three hands out.
            totals.reserve += a.alloc - a.maximum;
            a.alloc = a.maximum;
            RUX_LOG(RUX_LOG_DEBUG, Rounds(), "ROUND-2(2) : source %u [%s] alloc %u, reserve %u",
                    a.id, NameOf(a.sender), Clamp32(a.alloc), Clamp32(totals.reserve));
        }
        else if (a.alloc < a.minimum && target >= totals.sumMin)
        {
            // Lifting to the minimum is allowed only when the target covers the sum of all minima,
            // as otherwise the others could not pay it back. With a target of 1,000,000, a share
            // of 100,000 and a minimum of 250,000, the debt grows by 150,000.
            totals.borrowed += a.minimum - a.alloc;
            a.alloc = a.minimum;
            RUX_LOG(RUX_LOG_DEBUG, Rounds(), "ROUND-2(3) : source %u [%s] alloc %u, borrowed %u",
                    a.id, NameOf(a.sender), Clamp32(a.alloc), Clamp32(totals.borrowed));
        }
    }
    // What was borrowed is paid back by the senders above their minima, in order.
    for (Allocation& a : records)
    {
        if (totals.borrowed == 0)
            break;
        if (a.alloc <= a.minimum)
            continue;
        // Only the part above a sender's own minimum can be taken. In the example above, a second
        // sender with 900,000 and a minimum of 300,000 has 600,000 to spare, pays the 150,000 and
        // keeps 750,000. If the excess does not cover the debt, the sender falls to its minimum
        // and the next one pays on.
        const uint64_t excess = a.alloc - a.minimum;
        if (totals.borrowed < excess)
        {
            a.alloc -= totals.borrowed;
            totals.borrowed = 0;
        }
        else
        {
            totals.borrowed -= excess;
            a.alloc = a.minimum;
        }
        RUX_LOG(RUX_LOG_DEBUG, Rounds(), "ROUND-2(4) : source %u [%s] alloc %u, borrowed %u", a.id,
                NameOf(a.sender), Clamp32(a.alloc), Clamp32(totals.borrowed));
    }
}

void RoundThree(Allocations& records, Totals& totals, uint64_t target)
{
    for (Allocation& a : records)
    {
        RUX_LOG(RUX_LOG_DEBUG, Rounds(),
                "ROUND-3(1) : source %u [%s] alloc %u, reserve %u, borrowed %u", a.id,
                NameOf(a.sender), Clamp32(a.alloc), Clamp32(totals.reserve),
                Clamp32(totals.borrowed));
        if (a.alloc < a.maximum && totals.reserve > 0)
        {
            // First come, first served in id order: an early sender is filled up to its maximum
            // before a later one sees the reserve.
            const uint64_t missing = a.maximum - a.alloc;
            const uint64_t given = std::min(missing, totals.reserve);
            a.alloc += given;
            totals.reserve -= given;
            RUX_LOG(RUX_LOG_DEBUG, Rounds(),
                    "ROUND-3(2) : source %u [%s] alloc %u, reserve %u, sumBorrowed %u", a.id,
                    NameOf(a.sender), Clamp32(a.alloc), Clamp32(totals.reserve),
                    Clamp32(totals.borrowed));
        }
        // A shortfall of up to 99 bits per second, as integer division can leave, is forgiven
        // without drawing on the reserve, so it does not get a sender paused.
        if (a.alloc < a.minimum && a.minimum - a.alloc <= 99)
            a.alloc = a.minimum;
        if (a.alloc < a.minimum)
        {
            // A sender still short of its minimum gets either the whole minimum or nothing. With
            // 200,000 allotted, a minimum of 300,000 and an empty reserve, it drops to 0 and its
            // 200,000 becomes the reserve for the senders after it; those already handled do not
            // gain from it.
            const uint64_t pooled = a.alloc + totals.reserve;
            if (pooled < a.minimum)
            {
                totals.reserve = pooled;
                a.alloc = 0;
            }
            else
            {
                totals.reserve = pooled - a.minimum;
                a.alloc = a.minimum;
            }
            RUX_LOG(RUX_LOG_DEBUG, Rounds(), "ROUND-3(3) : source %u [%s] alloc %u, reserve %u",
                    a.id, NameOf(a.sender), Clamp32(a.alloc), Clamp32(totals.reserve));
        }
        const bool paused = RuxClientSenderIsPaused(a.sender);
        // At this point a share below the minimum is 0. Pausing and resuming happen only on a
        // change of state, and a sender with minimum 0 counts as served even with nothing
        // allotted.
        if (a.alloc < a.minimum)
        {
            if (!paused && MayPause(a.sender))
                RuxClientSenderPause(a.sender);
        }
        else if (paused)
        {
            RuxClientSenderResume(a.sender);
        }
        // Also set for a sender that may not be paused. The value comes back as the current target
        // in the next run's utilisation.
        RuxClientSenderSetTargetBitRate(a.sender, Clamp32(a.alloc));
        RUX_LOG(RUX_LOG_DEBUG, BitRate(), "Bit rate set to %4u kbps (out of %4u) on source %u [%s]",
                Clamp32(a.alloc / 1000), Clamp32(target / 1000), a.id, NameOf(a.sender));
    }
}

}  // namespace

// ---- Division of a type's target among its senders ----

void RuxClientMediaSessionSetTargetEncodeBitRate(RuxClientMediaSession* s, RuxSourceType type,
                                                 uint32_t target)
{
    // The type indexes lastTargets, so an out-of-range one must be turned away before either path
    // stores into it.
    if (type >= RUX_CLIENT_MEDIA_SESSION_TYPES)
        return;
    if (target == 0)
    {
        // Nothing to divide: the senders are zeroed directly, without the rounds.
        ZeroAll(s, type);
        return;
    }
    Allocations records{RuxStdAllocator<Allocation>(s->allocator)};
    // From here on each record holds a reference that the vector does not release itself, so every
    // path past the empty check has to reach the loop at the end.
    Collect(s, type, target, &records);
    if (records.empty())
        return;
    // The map's order is the hash's; the id order gives every run the same one.
    std::sort(records.begin(), records.end(),
              [](const Allocation& a, const Allocation& b) { return a.id < b.id; });
    Totals totals;
    RoundOne(records, totals);
    // Without this test round two would divide by zero. The senders keep their previous targets
    // and pause state.
    if (totals.sumMax == 0)
        RUX_LOG(RUX_LOG_DEBUG, BitRate(), "Sum max bit rate is 0 for source type %u", type);
    else
    {
        RoundTwo(records, totals, target);
        RoundThree(records, totals, target);
    }
    for (Allocation& a : records) RuxClientSenderRelease(a.sender);
}

uint32_t RuxClientMediaSessionGetTargetBitRateOfType(RuxClientMediaSession* s, RuxSourceType type)
{
    if (type >= RUX_CLIENT_MEDIA_SESSION_TYPES)
        return 0;
    RuxMutexGuard guard(&s->sendersLock);
    // The last target requested for the type, not the sum its senders were actually given.
    return s->bandwidth.lastTargets[type];
}

// ---- Limits ----

void RuxClientMediaSessionSetMaxSendBandwidth(RuxClientMediaSession* s, uint32_t bitsPerSecond)
{
    // The new limit is stored before the run, which reads it back while gathering. An unchanged
    // value starts no run. A limit of 0 leaves shares and targets as they were, as a run without
    // bandwidth applies nothing.
    if (s->maxSendBandwidth.exchange(bitsPerSecond) == bitsPerSecond)
        return;
    RuxBandwidthReallocationCalculate(s);
    RUX_LOG(RUX_LOG_DEBUG, RuxClientBwGetLogCategory(), "max TX bandwidth %u set", bitsPerSecond);
}

uint32_t RuxClientMediaSessionGetMaxSendBandwidth(RuxClientMediaSession* s)
{
    return s->maxSendBandwidth.load();
}

void RuxClientMediaSessionSetMaxReceiveBandwidth(RuxClientMediaSession* s, uint32_t bitsPerSecond)
{
    // Only stored; the reallocation does not read this limit.
    s->maxReceiveBandwidth.store(bitsPerSecond);
}

uint32_t RuxClientMediaSessionGetMaxReceiveBandwidth(RuxClientMediaSession* s)
{
    return s->maxReceiveBandwidth.load();
}

void RuxClientMediaSessionSetReceiveBandwidthLimit(RuxClientMediaSession* s, uint32_t bitsPerSecond)
{
    // Despite the name this caps sending: the reallocation reads it as the remote side's limit.
    // Storing it starts no run, so it takes effect with the next one.
    s->receiveBandwidthLimit.store(bitsPerSecond);
}

uint32_t RuxClientMediaSessionGetReceiveBandwidthLimit(RuxClientMediaSession* s)
{
    return s->receiveBandwidthLimit.load();
}

void RuxClientMediaSessionSetMaxEncodeBitRateSource(RuxClientMediaSession* s, uint32_t id,
                                                    uint32_t bitsPerSecond)
{
    // Comes with a counted reference, released at the end; an unknown id is ignored.
    RuxClientSender* sender = RuxClientMediaSessionGetSender(s, id);
    if (!sender)
        return;
    RuxClientSenderSetMaxBitRate(sender, static_cast<int32_t>(bitsPerSecond));
    RUX_LOG(RUX_LOG_DEBUG, BitRate(), "Max encode bitrate set to %u kbps on source %u [%s]",
            bitsPerSecond / 1000, RuxClientSenderGetSourceId(sender), NameOf(sender));
    RuxClientSenderRelease(sender);
}

void RuxClientMediaSessionSetAbaThreshold(RuxClientMediaSession* s, uint32_t level)
{
    uint32_t mode = level;
    if (level > 2)
    {
        RUX_LOG(RUX_LOG_WARNING, BitRate(), "Invalid ABA algorithm DDT leve %u", level);
        mode = 0;
    }
    // One lock spans all three changes, so other holders of it do not see the sender, receiver and
    // delay trackers half switched.
    RuxMutexGuard guard(&s->aba.mutex);
    RuxAbaSetMode(&s->aba.senderState, level);
    RuxAbaSetMode(&s->aba.receiverState, level);
    RuxDelayDiffTrackerSetMode(&s->aba.delayDiffTracker, static_cast<int32_t>(mode));
}

void RuxClientMediaSessionGetUplinkAdvice(RuxClientMediaSession* s, RuxString* out)
{
    const uint64_t maximum = RuxClientMediaSessionGetMaxSendBandwidth(s);
    const uint64_t estimate = RuxClientMediaSessionGetAvailableSendBandwidth(s);
    char text[96];
    // Below the configured maximum the estimate is reported in kbps; otherwise the advice is the
    // maximum plus ten percent, so 2,000,000 gives 2,000,000 * 110 / 100000 = 2200. The 64-bit
    // operands keep that product from wrapping.
    if (estimate < maximum)
        std::snprintf(text, sizeof text, " Your available bandwidth is %u.",
                      Clamp32(estimate / 1000));
    else
        std::snprintf(text, sizeof text, " Good uplink channel: Increase your Tx Bandwidth to %u.",
                      Clamp32(maximum * 110 / 100000));
    RuxStringAssignCStr(out, text);
}

// ---- Figures for the reallocation ----

uint32_t RuxClientMediaSessionGetSumOfMaxBitRates(RuxClientMediaSession* s, RuxSourceType type)
{
    if (RuxClientMediaSessionGetStartedCount(s, type) == 0)
        return 0;
    uint64_t sum = 0;
    ForEachPrimary(s, type,
                   [&](uint32_t, RuxClientSender* sender)
                   {
                       // The walk includes stopped senders, so they are filtered out here.
                       if (RuxClientSenderIsEnabled(sender))
                           sum += MaxBitRateOf(sender);
                   });
    return Clamp32(sum);
}

uint32_t RuxClientMediaSessionGetSumOfMinBitRates(RuxClientMediaSession* s, RuxSourceType type)
{
    uint64_t sum = 0;
    ForEachPrimary(s, type,
                   [&](uint32_t, RuxClientSender* sender)
                   {
                       // Having sent media is the condition here, not being started: a sender that
                       // has not sent yet adds nothing.
                       if (RuxClientSenderHasSent(sender))
                           sum += RuxClientSenderGetMinBitRate(sender);
                   });
    return Clamp32(sum);
}

void RuxClientMediaSessionGetBitRateRange(RuxClientMediaSession* s, RuxSourceType type,
                                          uint32_t* minimum, uint32_t* maximum)
{
    // The sums start from the caller's values, so those must be initialised. Stopped senders count
    // as well, unlike in the sum of maxima.
    uint64_t low = *minimum;
    uint64_t high = *maximum;
    ForEachPrimary(s, type,
                   [&](uint32_t, RuxClientSender* sender)
                   {
                       uint32_t lo = 0;
                       uint32_t hi = 0;
                       RuxClientSenderGetBitRateRange(sender, &lo, &hi);
                       low += lo;
                       high += hi;
                   });
    *minimum = Clamp32(low);
    *maximum = Clamp32(high);
}

uint32_t RuxClientMediaSessionGetEncodedFrameRate(RuxClientMediaSession* s, RuxSourceType type)
{
    if (RuxClientMediaSessionGetStartedCount(s, type) == 0)
        return 0;
    // The first started sender in id order, so that the answer does not follow the hash.
    RuxClientSender* first = nullptr;
    {
        RuxMutexGuard guard(&s->sendersLock);
        uint32_t firstId = 0;
        for (auto& [key, sender] : Senders(s))
            if (IsPrimaryEntry(key, sender) && RuxClientSenderGetSourceType(sender) == type &&
                RuxClientSenderIsEnabled(sender) && (!first || key < firstId))
            {
                first = sender;
                firstId = key;
            }
        // The reference is taken under the lock so that the encoder can be asked after it is
        // released, for the lock-order reason given at VisitPicked.
        if (first)
            RuxClientSenderAcquire(first);
    }
    // The started count was read before the lock was taken, so the last started sender may have
    // gone in between.
    if (!first)
        return 0;
    const uint32_t rate =
        RuxClientSenderGetEncodedFrameRate(first, RuxTimeGetCurrentMonotonicTime());
    RuxClientSenderRelease(first);
    return rate;
}

uint32_t RuxClientMediaSessionGetVideoEncodedFrameRate(RuxClientMediaSession* s)
{
    return RuxClientMediaSessionGetEncodedFrameRate(s, RUX_SOURCETYPE_VIDEO);
}

uint32_t RuxClientMediaSessionGetMaxQualityLevel(RuxClientMediaSession* s, RuxSourceType type)
{
    uint32_t level = 0;
    // Entries under any key are accepted, since seeing a sender twice cannot change a maximum. The
    // result is 0 without a sender of the type, which the planner treats like the other levels up
    // to 2.
    VisitPicked(
        s,
        [type](uint32_t, RuxClientSender* sender)
        { return RuxClientSenderGetSourceType(sender) == type; },
        [&](uint32_t, RuxClientSender* sender)
        { level = std::max(level, RuxClientSenderGetQualityLevel(sender)); });
    return level;
}

uint32_t RuxClientMediaSessionGetReceiveBitRate(RuxClientMediaSession* s, RuxSourceType type)
{
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    constexpr uint32_t kCategoryReceived = 0;
    uint64_t rate = 0;
    for (uint32_t t = 0; t < RUX_CLIENT_MEDIA_SESSION_TYPES; ++t)
    {
        // Either the one type asked for or, with the all-types value, every type; those without a
        // media connection are left out of the sum.
        if ((type != RUX_CLIENT_MEDIA_SESSION_ALL_TYPES && t != type) ||
            !RuxClientMediaSessionGetMediaConnection(s, static_cast<RuxSourceType>(t)))
            continue;
        rate += RuxRateShaperSetTrackerGetRate(&s->shaperSet, t, kCategoryReceived, now);
    }
    return Clamp32(rate);
}

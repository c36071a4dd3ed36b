/*
 * Each run goes through three stages: a snapshot of the session's figures, a plan computed from
 * that snapshot alone, and the application of the plan to the shaper slots, the senders and the
 * media connections. Splitting them keeps the arithmetic free of session access; the one value
 * carried from run to run is the last data delay, which the planner reads and rewrites through a
 * pointer. The whole run holds the run lock. The timer callback rearms itself after a run, so a
 * session has to be constructed before the timer starts and the timer destructed before the lock.
 */
#include "RuxBandwidthReallocation.h"

#include <algorithm>
#include <atomic>

#include "RuxClient.h"
#include "RuxClientBandwidth.h"
#include "RuxClientMediaSession.h"
#include "RuxLog.h"

namespace
{
constexpr uint32_t kVideo = RUX_CLIENT_BANDWIDTH_VIDEO;
constexpr uint32_t kAudio = RUX_CLIENT_BANDWIDTH_AUDIO;
constexpr uint32_t kData = RUX_CLIENT_BANDWIDTH_DATA;
constexpr uint32_t kTypes = RUX_BANDWIDTH_REALLOCATION_TYPES;
// RuxTime counts nanoseconds here, so 100 times 1,000,000 is 100 ms.
constexpr RuxTime kPeriod = RuxTime{100} * 1000000;
constexpr RuxTime kLogInterval = RuxTime{500} * 1000000;
// The queue the senders feed their media into.
constexpr uint32_t kMediaQueue = 1;
constexpr uint32_t kActualDelay = 1;
constexpr uint32_t kCurrent = 0;
constexpr uint32_t kAverage = 1;
constexpr uint32_t kCategorySent = 2;
constexpr uint32_t kCategoryOffered = 8;
constexpr uint32_t kCategoryTotalSent = 9;

// Shared by every session of the process, as the table is about the process's uplink.
std::atomic<RuxTime> g_lastLogTime{0};

RuxLogCategory Category()
{
    return RuxClientBwGetLogCategory();
}

uint32_t Clamp32(uint64_t v)
{
    // Saturates instead of wrapping, so an oversized rate stays a very large one and does not turn
    // into a small one.
    return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

uint32_t Kbps(uint64_t v)
{
    return Clamp32(v / 1000);
}

bool Started(const RuxClientBandwidthFigures* f, uint32_t type)
{
    // Both conditions matter: a connected type without a started source takes no part in the
    // split, though the run still sets its allocation and target.
    return f->hasConnection[type] && f->started[type] > 0;
}

struct CurvePoint
{
    uint64_t p;
    uint64_t result;
};
// Pairs of delay (percent of one second) and resulting percentage. The p values must rise
// strictly, because the lookup takes the first point not below p and divides by the distance to
// the point before it.
constexpr CurvePoint kCurve[] = {{1, 5},   {2, 10},  {5, 20},  {30, 30},
                                 {50, 50}, {60, 60}, {90, 75}, {100, 100}};

RuxClientBandwidthFigures Gather(RuxClientMediaSession* s, RuxTime now)
{
    // Value-initialised, so a type without a connection keeps zeros in every figure and drops out
    // of the plan.
    RuxClientBandwidthFigures f{};
    for (uint32_t t = 0; t < kTypes; ++t)
    {
        const RuxSourceType type = static_cast<RuxSourceType>(t);
        f.hasConnection[t] = RuxClientMediaSessionGetMediaConnection(s, type) != nullptr;
        if (!f.hasConnection[t])
            continue;
        f.started[t] = RuxClientMediaSessionGetStartedCount(s, type);
        f.maxSum[t] = RuxClientMediaSessionGetSumOfMaxBitRates(s, type);
        // The range call adds to the values passed in, so both must be zero before each type.
        uint32_t minimum = 0;
        uint32_t maximum = 0;
        RuxClientMediaSessionGetBitRateRange(s, type, &minimum, &maximum);
        f.rangeMin[t] = minimum;
        f.rangeMax[t] = maximum;
        f.receiveRate[t] = RuxClientMediaSessionGetReceiveBitRate(s, type);
    }
    RuxRateShaperSet* set = &s->shaperSet;
    f.videoDelay =
        RuxRateShaperSetGetQueueDelay(set, kVideo, kMediaQueue, kActualDelay, kCurrent, now);
    // The current data delay steers the split between video and data, while the average one below
    // throttles the data target.
    f.dataDelay =
        RuxRateShaperSetGetQueueDelay(set, kData, kMediaQueue, kActualDelay, kCurrent, now);
    f.dataAverageDelay =
        RuxRateShaperSetGetQueueDelay(set, kData, kMediaQueue, kActualDelay, kAverage, now);
    f.dataQuality = RuxClientMediaSessionGetMaxQualityLevel(s, RUX_SOURCETYPE_APPLICATION);
    f.videoFrameRate = RuxClientMediaSessionGetVideoEncodedFrameRate(s);
    f.maxBw = RuxClientMediaSessionGetMaxSendBandwidth(s);
    f.availBw = RuxClientMediaSessionGetAvailableSendBandwidth(s);
    f.remoteBw = RuxClientMediaSessionGetReceiveBandwidthLimit(s);
    return f;
}

void LogTable(RuxClientMediaSession* s, const RuxClientBandwidthFigures* f,
              const RuxClientBandwidthPlan* plan, const uint64_t rtcpBw[], uint64_t totalRtcp,
              RuxTime now)
{
    // The exchange below compares against this loaded value: if two sessions both find the
    // interval over, the first to store its time logs and the other returns.
    RuxTime last = g_lastLogTime.load();
    // A clock behind the last table counts as a new interval rather than as one not yet over.
    if (now >= last && now - last < kLogInterval)
        return;
    if (!g_lastLogTime.compare_exchange_strong(last, now))
        return;  // another session logged it just now
    uint64_t tx[kTypes] = {};
    uint64_t enc[kTypes] = {};
    uint64_t encTotal = 0;
    for (uint32_t t = 0; t < kTypes; ++t)
    {
        if (!Started(f, t))
            continue;
        tx[t] = RuxRateShaperSetTrackerGetRate(&s->shaperSet, t, kCategorySent, now);
        enc[t] = RuxRateShaperSetTrackerGetRate(&s->shaperSet, t, kCategoryOffered, now);
        encTotal += enc[t];
    }
    const uint64_t totalTx = RuxRateShaperSetTrackerGetRate(&s->shaperSet, RUX_RATE_SHAPER_SET_ALL,
                                                            kCategoryTotalSent, now);
    RUX_LOG(RUX_LOG_INFO, Category(),
            "\nAudio: tx-br %5u, alloc %5u, rtcpBw %5u, enc-br %5u (tar %5u, max %5u), sources %u"
            "\nVideo: tx-br %5u, alloc %5u, rtcpBw %5u, enc-br %5u (tar %5u, max %5u), sources %u, "
            "delay %4u, delayThresh %u, fps %u"
            "\nData : tx-br %5u, alloc %5u, rtcpBw %5u, enc-br %5u (tar %5u, max %5u), sources %u, "
            "delay %4u"
            "\nTotal: tx-br %5u, alloc %5u, rtcpBw %5u, enc-br %5u, maxBw %5u, remoteBw %5u, "
            "availBw %6u",
            Kbps(tx[kAudio]), Kbps(plan->alloc[kAudio]), Kbps(rtcpBw[kAudio]), Kbps(enc[kAudio]),
            Kbps(plan->target[kAudio]), Kbps(f->maxSum[kAudio]), Clamp32(f->started[kAudio]),
            Kbps(tx[kVideo]), Kbps(plan->alloc[kVideo]), Kbps(rtcpBw[kVideo]), Kbps(enc[kVideo]),
            Kbps(plan->target[kVideo]), Kbps(f->maxSum[kVideo]), Clamp32(f->started[kVideo]),
            plan->videoDelay, plan->delayThresh, plan->fps, Kbps(tx[kData]),
            Kbps(plan->alloc[kData]), Kbps(rtcpBw[kData]), Kbps(enc[kData]),
            Kbps(plan->target[kData]), Kbps(f->maxSum[kData]), Clamp32(f->started[kData]),
            plan->dataDelay, Kbps(totalTx), Kbps(plan->totalAlloc), Kbps(totalRtcp), Kbps(encTotal),
            Kbps(f->maxBw), Kbps(f->remoteBw), Kbps(f->availBw));
}
}  // namespace

// ---- Arithmetic ----

uint32_t RuxClientBandwidthDelayCurve(uint64_t delayMs)
{
    // Turns the delay into a percentage of 1000 ms, capped at 100. The test against UINT64_MAX /
    // 100 comes first so that the multiplication cannot wrap.
    const uint64_t p =
        std::min<uint64_t>(100, delayMs > UINT64_MAX / 100 ? 100 : delayMs * 100 / 1000);
    if (p <= 1)
        return 5;
    for (size_t i = 1; i < std::size(kCurve); ++i)
    {
        if (kCurve[i].p < p)
            continue;
        // Linear interpolation between two neighbouring points. A delay of 150 ms gives p = 15,
        // between {5, 20} and {30, 30}: 10 * 10 / 25 + 20 = 24.
        const CurvePoint& a = kCurve[i - 1];
        const CurvePoint& b = kCurve[i];
        return static_cast<uint32_t>((p - a.p) * (b.result - a.result) / (b.p - a.p) + a.result);
    }
    return 100;
}

uint64_t RuxClientBandwidthRtcpShare(uint64_t alloc, uint64_t receiveRate)
{
    // Five percent of the larger direction, but at most a fifth of what the type may send. With
    // alloc 100,000 and a receive rate of 1,000,000 the share is 50,000, cut to 20,000. A type
    // that only receives has alloc 0 and skips the cap, since the cap would leave it nothing for
    // its reports.
    uint64_t share = std::max(alloc, receiveRate) / 20;
    if (alloc != 0)
        share = std::min(share, alloc / 5);
    return share;
}

void RuxClientBandwidthPlanRun(const RuxClientBandwidthFigures* f, uint64_t* lastDataDelay,
                               RuxClientBandwidthPlan* plan)
{
    *plan = RuxClientBandwidthPlan{};
    // The tightest of the estimate, the local maximum and the remote limit decides; a zero in any
    // one of them stops the run before anything is applied.
    uint64_t avail = std::min({f->availBw, f->maxBw, f->remoteBw});
    if (avail == 0)
    {
        plan->noBandwidth = true;
        return;
    }
    const bool video = Started(f, kVideo);
    const bool audio = Started(f, kAudio);
    const bool data = Started(f, kData);
    if (!video && !audio && !data)
        return;
    plan->apply = true;
    for (uint32_t t = 0; t < kTypes; ++t) plan->target[t] = f->maxSum[t];
    uint64_t* alloc = plan->alloc;

    if (audio)
    {
        // Audio gets one of two values and nothing between: the top of its range if that fits,
        // otherwise the bottom, even when the bottom exceeds what is available. The subtraction
        // below then stops at 0.
        alloc[kAudio] = avail < f->rangeMax[kAudio] ? f->rangeMin[kAudio] : f->rangeMax[kAudio];
        alloc[kAudio] = std::min(alloc[kAudio], f->maxSum[kAudio]);
        avail = alloc[kAudio] < avail ? avail - alloc[kAudio] : 0;
    }

    const uint64_t videoMin = f->rangeMin[kVideo];
    uint32_t quality = 0;
    if (video && !data)
        alloc[kVideo] = avail;
    else if (data && !video)
        alloc[kData] = avail;
    else if (video && data && avail < videoMin)
    {
        // Too little for video's minimum, so the split is a fixed one to four and the data delay
        // is neither consulted nor updated.
        alloc[kData] = avail / 5;
        alloc[kVideo] = avail * 4 / 5;
    }
    else if (video && data)
    {
        const uint64_t reserve = avail * 60 / 100;
        quality = f->dataQuality;
        // An empty data queue does not end the pressure at once: the previous delay is halved on
        // each run, so 400 ms counts as 200, then 100, until integer division reaches 0.
        const uint64_t delay = f->dataDelay != 0 ? f->dataDelay : *lastDataDelay * 50 / 100;
        uint64_t factor = 0;
        if (delay == 0)
            factor = 0;
        else if (delay == UINT32_MAX || quality <= 2)
            factor = 100;
        else
            factor = RuxClientBandwidthDelayCurve(delay);
        *lastDataDelay = delay;
        // The factor says how much of the upper 40 percent video gives up, so video keeps at least
        // its reserve. With avail 2,000,000 and a delay of 150 ms the factor is 24: video gets
        // 2,000,000 - 800,000 * 24 / 100 = 1,808,000 and data 192,000. At factor 0 video takes
        // everything and data still gets 1000.
        alloc[kVideo] = avail - (avail - reserve) * factor / 100;
        alloc[kData] = alloc[kVideo] < avail ? avail - alloc[kVideo] : 1000;
    }

    for (uint32_t t = 0; t < kTypes; ++t) plan->totalAlloc += alloc[t];

    if (video)
    {
        uint64_t t = f->maxSum[kVideo];
        uint64_t videoDelay = 0;
        if (f->maxSum[kVideo] > videoMin)
        {
            // Throttling needs room between minimum and maximum. The threshold is about three
            // frame intervals, at most 250 ms: at 30 fps 1000 / 30 is 33, giving 99 ms. A rate
            // outside 2 to 99 leaves the threshold at 0, so any delay throttles.
            plan->fps = f->videoFrameRate;
            if (plan->fps > 1 && plan->fps <= 99)
                plan->delayThresh = std::min<uint32_t>(250, 30 * (1000 / plan->fps) / 10);
            videoDelay = f->videoDelay;
            if (videoDelay > plan->delayThresh)
            {
                // The target reaches 0 at six thresholds, or at 250 ms without one. With a
                // threshold of 99 ms the span is 594 ms, so a delay of 297 ms gives p = 50 and
                // half the allocation.
                const uint64_t d = plan->delayThresh ? uint64_t{6} * plan->delayThresh : 250;
                const uint64_t p = std::min<uint64_t>(100, 100 * videoDelay / d);
                t = (100 - p) * alloc[kVideo] / 100;
            }
        }
        t = std::min({t, f->maxSum[kVideo], alloc[kVideo]});
        // While the queue is nearly empty the target is lifted to the minimum even above the
        // allocation, because a target below the minimum could get senders paused.
        if (t < videoMin && videoDelay <= 49)
            t = videoMin;
        plan->target[kVideo] = t;
        plan->videoDelay = static_cast<uint32_t>(videoDelay);
        if (data && t != 0 && videoDelay <= 49)
        {
            // Video keeps ten percent headroom over its target and data takes the rest. With avail
            // 5,000,000 and a target of 2,000,000, video is cut to 2,200,000 and data gets
            // 2,800,000. The cap is below video's old share here, so the subtraction cannot wrap.
            const uint64_t cap = t * 110 / 100;
            if (alloc[kVideo] > cap)
            {
                alloc[kVideo] = cap;
                alloc[kData] = avail - cap;
            }
        }
    }

    if (data)
    {
        const uint64_t dataDelay = f->dataAverageDelay;
        plan->dataDelay = f->dataAverageDelay;
        // Quality is nonzero only after the delay-based split, so the 40 percent rule applies only
        // while video runs too and its minimum fits.
        uint64_t t = quality == 1 ? avail * 40 / 100 : alloc[kData];
        t = std::min(t, f->maxSum[kData]);
        // Above 1000 ms the curve stands at 100, so the target becomes 0. From 500 to 1000 ms the
        // target is unscaled but no longer lifted to the minimum.
        if (dataDelay > 1000)
            t = (100 - RuxClientBandwidthDelayCurve(dataDelay)) * t / 100;
        if (t < f->rangeMin[kData] && dataDelay <= 499)
            t = f->rangeMin[kData];
        plan->target[kData] = t;
    }
}

// ---- The run ----

void RuxBandwidthReallocationCalculate(RuxClientMediaSession* s)
{
    RuxMutexGuard run(&s->bandwidth.runLock);
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    const RuxClientBandwidthFigures f = Gather(s, now);
    RuxClientBandwidthPlan plan;
    RuxClientBandwidthPlanRun(&f, &s->bandwidth.lastDataDelay, &plan);
    if (plan.noBandwidth)
    {
        RUX_LOG(RUX_LOG_INFO, Category(),
                "No bandwidth is available for reallocation: max %u, remote %u, avail %u", f.maxBw,
                f.remoteBw, f.availBw);
        return;
    }
    // With nothing started, the shaper and the senders keep what an earlier run gave them.
    if (!plan.apply)
        return;
    if (plan.delayThresh != 0)
        if (RuxRateShaper* shaper = RuxRateShaperSetGetSlot(&s->shaperSet, kVideo))
            RuxRateShaperScaleThresholds(shaper, plan.delayThresh);

    uint64_t rtcpBw[kTypes] = {};
    uint64_t connBw[kTypes] = {};
    uint64_t totalRtcp = 0;
    for (uint32_t t = 0; t < kTypes; ++t)
    {
        const RuxSourceType type = static_cast<RuxSourceType>(t);
        RuxMediaConnection* mc = RuxClientMediaSessionGetMediaConnection(s, type);
        if (!mc)
            continue;
        rtcpBw[t] = RuxClientBandwidthRtcpShare(plan.alloc[t], f.receiveRate[t]);
        // Several types may travel on one connection, so RTCP shares are added up under the
        // connection's own type. If types 0 and 2 share one with 50,000 and 20,000, it is set to
        // 50,000 first and to 70,000 by the later pass.
        const uint32_t own = RuxMediaConnectionGetSourceType(mc);
        const uint32_t slot = own < kTypes ? own : t;
        connBw[slot] += rtcpBw[t];
        totalRtcp += rtcpBw[t];
        RuxRateShaperSetSetAvailableBandwidth(&s->shaperSet, t, Clamp32(plan.alloc[t]));
        RuxClientMediaSessionSetTargetEncodeBitRate(s, type, Clamp32(plan.target[t]));
        RuxMediaConnectionSetSessionBandwidth(mc, connBw[slot]);
    }
    LogTable(s, &f, &plan, rtcpBw, totalRtcp, now);
}

// ---- Life ----

void RuxClientMediaSessionOnReallocationTimer(RuxTimer* timer, void* userData)
{
    auto* s = static_cast<RuxClientMediaSession*>(userData);
    if (s->stopped.load())
        return;
    // The timer is armed again only after the run, and a stopped session returns before that,
    // which ends the chain of runs.
    RuxBandwidthReallocationCalculate(s);
    RuxTimerStart(timer, kPeriod);
}

bool RuxClientBandwidthConstruct(RuxClientMediaSession* s, RuxTimerManager* timerManager)
{
    RuxBandwidthReallocationState* b = &s->bandwidth;
    // The lock is the only step that can fail, so it comes first: on false no timer has been
    // constructed that would need undoing.
    if (!RuxMutexConstruct(&b->runLock))
        return false;
    RuxTimerConstruct(&b->timer, RuxClientMediaSessionOnReallocationTimer, s, timerManager);
    b->lastDataDelay = 0;
    for (uint32_t& target : b->lastTargets) target = 0;
    return true;
}

void RuxClientBandwidthDestruct(RuxClientMediaSession* s)
{
    // The timer goes before the lock because its callback takes that lock.
    RuxTimerDestruct(&s->bandwidth.timer);
    RuxMutexDestruct(&s->bandwidth.runLock);
}

void RuxClientBandwidthStartTimer(RuxClientMediaSession* s)
{
    if (!s->stopped.load())
        RuxTimerStart(&s->bandwidth.timer, kPeriod);
}

void RuxClientBandwidthStopTimer(RuxClientMediaSession* s)
{
    RuxTimerStop(&s->bandwidth.timer);
}

/*
 * Steers a media bit rate by delay: when packets arrive ever later, a queue is building up on the
 * path and the rate is lowered. On the receiving side RTP packets feed the loss, jitter and delay
 * tracking, and about once per round trip the algorithm computes a rate and the callback gets the
 * feedback values. On the sending side, received feedback runs through the same algorithm with a
 * state of its own. Loss is reported and can bring feedback forward, but does not enter the
 * computed rate. Apart from construction and destruction, the functions taking a RuxAba lock its
 * mutex.
 */
#include "RuxAba.h"

#include <cstdlib>

#include "RuxLog.h"
#include "RuxMediaPayload.h"

namespace
{
// Times in this code are nanoseconds unless a name or comment says otherwise; the RTP header and
// the feedback messages carry microseconds, hence the factors of 1000 further down.
constexpr int64_t kMs = 1000000;
constexpr int64_t kSecond = 1000 * kMs;
// Stands for "no bandwidth known". The algorithm caps its result at UINT32_MAX - 1 so that a
// computed rate cannot be mistaken for it.
constexpr uint32_t kNone = UINT32_MAX;
constexpr uint32_t kStartBandwidth = 100000000;
// About 4.88 ms, the interval at which the 20-second average reaches its largest divisor: 20 s /
// 4.88 ms = 4096.
constexpr int64_t kMinInterval = 20 * kSecond / 4096;
// Least time between two rate changes, so that a change can show its effect before the next. Only
// a decrease that follows an increase may come sooner.
constexpr RuxTime kChangeGuard = 500 * kMs;
// Upper limit for the round trip that spaces the feedback: however large the header's value,
// feedback is due again after half a second.
constexpr uint32_t kMaxRtt = 500000;  // µs
// Transit times in µs: a step of more than a second between packets is no jitter but a stray
// send time (or a sender clock that started again).
constexpr uint32_t kMaxTransitStep = 1000000;

template <typename T>
T Min(T a, T b)
{
    return a < b ? a : b;
}
template <typename T>
T Max(T a, T b)
{
    return a > b ? a : b;
}

// Leaves the three thresholds and lastWasNoCongestion alone. The mode chosen with RuxAbaSetMode
// thus survives a reset, and the constructor has to give all four their first values.
void ResetAlgorithm(RuxAbaAlgorithm* s)
{
    s->sampleCount = 0;
    s->lastChangeTime = 0;
    s->longTermBandwidth = 0;
    s->probingPercentage = 110;
    s->lastCurrentBandwidth = 0;
    s->bandwidthBound = 20000000;
    s->probing = true;
    s->lastDelayDifference = 0;
    s->lastCallTime = 0;
}

const char* Name(const RuxAba* aba)
{
    return RuxStringCStr(&aba->name);
}

uint32_t MicrosecondsNow()
{
    // The cut to 32 bits makes the value wrap about every 71.6 minutes, so it is fit only for
    // differences.
    return static_cast<uint32_t>(RuxTimeGetCurrentMonotonicTime() / 1000);
}

// 32-bit microsecond arithmetic; an answer over 24 bits is not a round-trip time.
uint32_t RoundTrip(uint32_t echoed, uint32_t delay)
{
    // Unsigned subtraction stays right across the wrap: now 0x200, echoed 0xFFFFFF00 and delay
    // 0x100 give 0x200, or 512 µs. If echoed and delay together lie ahead of the clock, the result
    // becomes huge and the limit of about 16.8 s turns it into 0.
    const uint32_t rtt = MicrosecondsNow() - echoed - delay;
    return rtt > 0xFFFFFF ? 0 : rtt;
}

// The caller holds the mutex, or is the constructor, where no other thread knows the object yet.
// Enabled flags, feedback mode, followReceiver and the callback are settings, not measurements,
// and are kept.
void ResetLocked(RuxAba* aba)
{
    // Zero means that no packet has started the startup phase yet; RuxAbaRtpPacketReceived tests
    // for it.
    aba->startupBegin = 0;
    aba->inStartup = true;
    aba->localBandwidth = kNone;
    aba->remoteBandwidth = kNone;
    aba->lastFeedbackTime = 0;
    aba->rtt = 0;
    aba->reportedLoss = 0;
    aba->reportedDelayDifference = 0;
    aba->reportedReceiveRate = 0;
    aba->sessionSequence = 0;
    aba->previousTransit = 0;
    aba->jitter = 0;
    aba->heldTransit = 0;
    aba->haveHeldTransit = false;
    aba->receiverComputed = false;
    ResetAlgorithm(&aba->receiverState);
    ResetAlgorithm(&aba->senderState);
    RuxDelayDiffTrackerReset(&aba->delayDiffTracker);
    RuxLossEventTrackerReset(&aba->lossEventTracker);
}
}  // namespace

// Sets how much delay counts as congestion. Between noCongestionUpper and congestionThreshold lies
// a band in which the rate stays as it is: in mode 0 an average of 15 ms is neither above 20 ms
// nor below 10 ms. Mode 1 and unlisted values take the default case. No lock is taken here, so the
// caller must keep other users of the state away.
void RuxAbaSetMode(RuxAbaAlgorithm* s, uint32_t mode)
{
    switch (mode)
    {
        case 0:
            s->congestionThreshold = 20 * kMs;
            s->noCongestionUpper = 10 * kMs;
            s->noCongestionLower = 10 * kMs;
            break;
        case 2:
            s->congestionThreshold = 80 * kMs;
            s->noCongestionUpper = 40 * kMs;
            s->noCongestionLower = 80 * kMs;
            break;
        default:
            s->congestionThreshold = 50 * kMs;
            s->noCongestionUpper = 25 * kMs;
            s->noCongestionLower = 50 * kMs;
            break;
    }
}

bool RuxAbaAlgorithmCalculateBandwidth(RuxAbaAlgorithm* s, uint32_t measured, uint32_t current,
                                       const char* name, uint32_t* out, const char* label,
                                       RuxTime t, int64_t c, int64_t d, uint32_t lossEventRate)
{
    // The rate is a fraction of 2^32: 0x40000000 gives 250000 millionths and is logged as
    // 0.250000. These values serve the log only.
    const uint64_t millionths = (static_cast<uint64_t>(lossEventRate) * 1000000) >> 32;
    const uint32_t lossWhole = static_cast<uint32_t>(millionths / 1000000);
    const uint32_t lossFraction = static_cast<uint32_t>(millionths % 1000000);
    const bool labelled = label && label[0];
    const uint32_t level = labelled ? RUX_LOG_INFO : RUX_LOG_DEBUG;
    uint64_t m = measured;
    const uint64_t b = current;

    // Time since the previous sample, which sets that sample's weight in the long-term average. A
    // clock that stood still or went back counts as the shortest interval.
    int64_t f = t - s->lastCallTime;
    if (f <= 0)
        f = kMinInterval;
    ++s->sampleCount;
    if (s->sampleCount <= 9)
    {
        // The first nine samples are averaged by halves so that the value moves away from 0
        // quickly: two samples of 1000000 give 500000 and then 750000.
        s->longTermBandwidth = (s->longTermBandwidth + static_cast<int64_t>(m)) / 2;
    }
    else
    {
        // From the tenth sample on this is a moving average over about 20 seconds, with g as the
        // number of samples that fit in: 20 ms apart gives 1000, one second apart gives 20. The
        // limits 2 and 4096 keep a single sample from replacing the average or from vanishing in
        // it.
        int64_t g = 2;
        if (f < kMinInterval)
            g = 4096;
        else if (20 * kSecond / f >= 2)
            g = 20 * kSecond / f;
        // After an increase the measured rate may lag behind what is allowed, so up to 120 percent
        // of it is credited, but no more than the current rate.
        const int64_t x = s->lastWasNoCongestion
                              ? static_cast<int64_t>(Min<uint64_t>(m * 120 / 100, b))
                              : static_cast<int64_t>(m);
        // Adding g / 2 before the division rounds to nearest instead of down.
        s->longTermBandwidth = ((g - 1) * s->longTermBandwidth + x + g / 2) / g;
    }
    s->longTermBandwidth = Max<int64_t>(s->longTermBandwidth, 250000);
    s->lastDelayDifference = c;
    s->lastCallTime = t;

    // Congestion: c is the average delay difference and d the arrival span it was measured over.
    if (c > s->congestionThreshold)
    {
        if (d == 0)
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, RuxAbaAlgorithmGetLogCategory(),
                         "average_arrival_difference is zero!!! Error in the ABA feedback "
                         "message.");
            d = kSecond;
        }
        // A negative arrival span cannot be measured; the smallest reduction stands.
        int64_t r = d > 0 ? 110 * c / d : 5;
        r = Min<int64_t>(Max<int64_t>(r, 5), 25);
        s->bandwidthBound = static_cast<uint32_t>(Min<uint64_t>(s->bandwidthBound, b));
        // A rate measured over a span of less than 750 ms is scaled up to a full second: 1000000
        // bps over 200 ms becomes 5000000. The 64-bit product cannot overflow with a 32-bit rate.
        if (d > 0 && d <= 749999999)
            m = m * 1000000000 / static_cast<uint64_t>(d);
        const uint64_t o = Min(m, b);
        // The cut starts from the smaller of scaled and current rate. With 5000000 scaled, 2000000
        // current and 16 percent the result is 1680000; it does not fall below 50000.
        const uint64_t next = Max<uint64_t>(o - o * static_cast<uint64_t>(r) / 100, 50000);
        *out = static_cast<uint32_t>(next);
        // A second decrease within the guard time is held back, but one after an increase takes
        // effect at once. The output is already written here, so callers may use it only when the
        // function returns true.
        if (t - s->lastChangeTime <= kChangeGuard && !s->lastWasNoCongestion)
            return false;
        RUX_LOG(level, RuxAbaAlgorithmGetLogCategory(),
                "[%s %s%s]: Congestion : sample %u, avgDD %d ms, measured BW %u bps, old BW %u "
                "bps, loss rate %u.%06u: new BW %u bps, bw lowered by %d percent",
                name ? name : "", labelled ? " " : "", labelled ? label : "", s->sampleCount,
                static_cast<int>(c / kMs), measured, current, lossWhole, lossFraction,
                static_cast<uint32_t>(next), static_cast<int>(r));
        s->lastChangeTime = t;
        s->lastWasNoCongestion = false;
        return true;
    }

    // Delay is neither high enough for a cut nor close enough to zero for an increase; a strongly
    // negative value means that a queue is still draining. The caller keeps its rate.
    if (c >= s->noCongestionUpper || c <= -s->noCongestionLower)
        return false;
    const uint64_t l = Max(m, b);
    if (s->longTermBandwidth < static_cast<int64_t>(m))
        s->longTermBandwidth = static_cast<int64_t>(m);
    s->lastCurrentBandwidth = current;
    s->bandwidthBound = static_cast<uint32_t>(Max<uint64_t>(s->bandwidthBound, b));
    if (t - s->lastChangeTime <= kChangeGuard)
        return false;
    // Near or above the long-term average, new ground is probed in small steps. Well below it, a
    // rate that worked before is being regained, which allows larger ones.
    s->probing = static_cast<int64_t>(b) + 10000 >= s->longTermBandwidth;
    uint64_t next;
    if (s->probing)
    {
        // Probing asks for 10 percent more, or at least 10000 bps above the larger rate, but at
        // most 200000 above the current one. It also stays within 120 percent of what was
        // measured. Current 1000000 and measured 900000 give y = 1010000 and z = 1080000, so
        // 1010000. With only 500000 measured, z equals the current rate and nothing is gained,
        // because a rate that is not being used proves nothing.
        uint64_t y =
            Max(l + 10000, Min(s->probingPercentage * b / 100, s->probingPercentage * m / 100));
        y = Min(y, b + 200000);
        const uint64_t z = Max((m * 120 + 50) / 100, b);
        next = Min(y, z);
    }
    else
    {
        // Recovery closes a quarter of the gap to the long-term average: from 1000000 with an
        // average of 2000000 it goes to 1250000.
        const int64_t recovered =
            static_cast<int64_t>(b) + (s->longTermBandwidth - static_cast<int64_t>(b)) / 4;
        next = Max<uint64_t>(l + 10000, static_cast<uint64_t>(Max<int64_t>(recovered, 0)));
    }
    next = Min<uint64_t>(next, UINT32_MAX - 1);
    *out = static_cast<uint32_t>(next);
    // An unchanged rate is not logged, yet it still restarts the guard time and returns true.
    if (next != b)
        RUX_LOG(level, RuxAbaAlgorithmGetLogCategory(),
                "[%s %s%s]: No congestion : sample %u, avgDD %d ms, measured BW %u bps, old BW %u "
                "bps, loss rate %u.%06u: new BW %u bps, avgLongTermBandwidth %d bps, %s ",
                name ? name : "", labelled ? " " : "", labelled ? label : "", s->sampleCount,
                static_cast<int>(c / kMs), measured, current, lossWhole, lossFraction,
                static_cast<uint32_t>(next), static_cast<int>(s->longTermBandwidth),
                s->probing ? "probing" : "recovery");
    s->lastChangeTime = t;
    s->lastWasNoCongestion = true;
    return true;
}

int64_t RuxAbaAlgorithmGetLongTermBandwidth(const RuxAbaAlgorithm* s)
{
    return s->longTermBandwidth;
}
uint32_t RuxAbaAlgorithmGetBandwidthBound(const RuxAbaAlgorithm* s)
{
    return s->bandwidthBound;
}
uint32_t RuxAbaAlgorithmGetLastCurrentBandwidth(const RuxAbaAlgorithm* s)
{
    return s->lastCurrentBandwidth;
}
int64_t RuxAbaAlgorithmGetLastDelayDifference(const RuxAbaAlgorithm* s)
{
    return s->lastDelayDifference;
}

RuxAba* RuxAbaConstruct(RuxAba* aba, RuxAbaFeedbackCallback callback, const char* name,
                        void* userData, RuxAllocator* allocator)
{
    aba->allocator = allocator;
    // Each failure undoes what was built so far, in reverse order, and returns null, so the caller
    // must not destruct an object whose construction failed.
    if (!RuxMutexConstruct(&aba->mutex))
        return nullptr;
    if (!RuxStringConstructCStr(&aba->name, name ? name : "", allocator))
    {
        RuxMutexDestruct(&aba->mutex);
        return nullptr;
    }
    if (!RuxDelayDiffTrackerConstruct(&aba->delayDiffTracker, allocator))
    {
        RuxStringDestruct(&aba->name);
        RuxMutexDestruct(&aba->mutex);
        return nullptr;
    }
    RuxLossEventTrackerConstruct(&aba->lossEventTracker);
    aba->senderEnabled = true;
    aba->receiverEnabled = true;
    // Only a number handed to the callback. The thresholds come from RuxAbaSetMode, called below
    // with mode 0 for both directions.
    aba->feedbackMode = 1;
    aba->followReceiver = false;
    aba->callback = callback;
    aba->userData = userData;
    aba->receiverState.lastWasNoCongestion = false;
    aba->senderState.lastWasNoCongestion = false;
    RuxAbaSetMode(&aba->receiverState, 0);
    RuxAbaSetMode(&aba->senderState, 0);
    // Comes last because it resets the two trackers, which must be constructed by then.
    ResetLocked(aba);
    return aba;
}

// No other thread may still be using the object, since its mutex is destroyed here as well.
void RuxAbaDestruct(RuxAba* aba)
{
    RuxLossEventTrackerDestruct(&aba->lossEventTracker);
    RuxDelayDiffTrackerDestruct(&aba->delayDiffTracker);
    RuxStringDestruct(&aba->name);
    RuxMutexDestruct(&aba->mutex);
    aba->callback = nullptr;
    aba->userData = nullptr;
}

bool RuxAbaReset(RuxAba* aba)
{
    RuxMutexGuard guard(&aba->mutex);
    ResetLocked(aba);
    return true;
}

void RuxAbaRtpPacketReceived(RuxAba* aba, const RuxTfrcExtensionHeader* tfrc,
                             const uint32_t* sessionSequence, RuxTime arrivalTime,
                             uint32_t receiveRate, const RuxTransportPacketInfo* packetInfo)
{
    const uint32_t ts = RuxTfrcExtensionHeaderGetTimestamp(tfrc);
    uint32_t rtt = RuxTfrcExtensionHeaderGetRtt(tfrc);
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    RuxMutexGuard guard(&aba->mutex);
    bool newLossEvent = false;
    // Senders without a session sequence pass null; loss tracking is then skipped and the delay
    // part still works. The mask wraps the number just as RuxAbaNextSessionSequence does.
    if (sessionSequence)
        RuxLossEventTrackerUpdate(&aba->lossEventTracker,
                                  *sessionSequence & (RUX_LOSS_EVENT_TRACKER_SEQ_MODULUS - 1), rtt,
                                  arrivalTime, &newLossEvent);
    // A session number beyond the window that nothing has followed yet: the packet is not yet
    // taken as the stream's, so its send time and round trip are not either.
    if (sessionSequence && RuxLossEventTrackerLastHeld(&aba->lossEventTracker))
        return;
    // The two clocks are not synchronised, so the value holds an unknown offset. It cancels out in
    // the difference between two packets, which is the only use made of it.
    const int32_t transit = static_cast<int32_t>(static_cast<uint32_t>(arrivalTime / 1000) - ts);
    bool takeTransit = true;
    // False on the first packet after a reset, which has no earlier transit to be compared with.
    if (!(aba->inStartup && aba->startupBegin == 0))
    {
        const int64_t diff = static_cast<int64_t>(transit) - aba->previousTransit;
        const uint32_t magnitude = static_cast<uint32_t>(diff < 0 ? -diff : diff);
        if (magnitude <= kMaxTransitStep)
        {
            // Jitter is kept at 16 times its value so that the smoothing by one sixteenth works in
            // integers; RuxAbaGetJitter divides it again. Two steps of 160 µs from 0 give 160 and
            // then 310, read as 10 and 19 µs.
            aba->jitter += magnitude - ((aba->jitter + 8) >> 4);
        }
        else
        {
            const int64_t fromHeld = static_cast<int64_t>(transit) - aba->heldTransit;
            // Followed by an agreeing packet the send times started again: a new base, no jitter.
            takeTransit = aba->haveHeldTransit && fromHeld <= kMaxTransitStep &&
                          fromHeld >= -static_cast<int64_t>(kMaxTransitStep);
            // Suppose the last transit was 5000. A packet at 9000000 is only held; if the next is
            // at 9000400, that becomes the new base. If the next is at 5200 instead, it counts as
            // ordinary jitter and the held value is dropped.
            aba->heldTransit = transit;
        }
        aba->haveHeldTransit = !takeTransit;
    }
    if (takeTransit)
        aba->previousTransit = transit;
    // Loss and transit were handled above whether or not the receiver is enabled; from here on
    // only the rate estimate follows.
    if (!aba->receiverEnabled)
        return;
    // For the first second packets only feed the delay tracker, so that the first feedback rests
    // on some history.
    if (aba->inStartup)
    {
        if (aba->startupBegin == 0)
            aba->startupBegin = now;
        else if (now - aba->startupBegin >= kSecond)
            aba->inStartup = false;
    }
    RuxDelayDiffTrackerCalculateDelayDiff(&aba->delayDiffTracker, ts, Name(aba), arrivalTime,
                                          packetInfo);
    const int64_t dd = RuxDelayDiffTrackerGetDelayDiff(&aba->delayDiffTracker);
    const int64_t ad = RuxDelayDiffTrackerGetArrivalDiff(&aba->delayDiffTracker);
    rtt = Min(rtt, kMaxRtt);
    // Feedback is due when more than one round trip has passed since the last, or at once on a new
    // loss event. A header value of 80000 µs means 80 ms.
    if (aba->inStartup ||
        (!newLossEvent && now - aba->lastFeedbackTime <= static_cast<RuxTime>(rtt) * 1000))
        return;
    const uint32_t p = RuxLossEventTrackerGetLossEventRate(&aba->lossEventTracker);
    if (aba->remoteBandwidth == kNone)
        aba->remoteBandwidth = kStartBandwidth;
    // The first computation after a reset starts from kStartBandwidth, even if it then leaves the
    // rate unchanged; later ones build on the previous result.
    const uint32_t current = aba->receiverComputed ? aba->remoteBandwidth : kStartBandwidth;
    aba->lastFeedbackTime = now;
    uint32_t out = 0;
    const bool updated =
        RuxAbaAlgorithmCalculateBandwidth(&aba->receiverState, receiveRate, current, Name(aba),
                                          &out, nullptr, arrivalTime, dd, ad, p);
    aba->receiverComputed = true;
    RUX_LOG(RUX_LOG_INFO, RuxAbaGetLogCategory(),
            "[%s]: ABA Feedback sent with delayDifference %d us, arrivalDifference %u us, recv "
            "data rate %u bps, prev ABA data rate %u bps, new ABA data rate %u bps (%s)",
            Name(aba), static_cast<int>(dd / 1000), static_cast<uint32_t>(ad / 1000), receiveRate,
            aba->remoteBandwidth, updated ? out : aba->remoteBandwidth,
            updated ? "updated" : "unchanged");
    if (updated)
        aba->remoteBandwidth = out;
    // What the callback needs is copied while the mutex is held. The callback then runs unlocked,
    // so it may call back into this object without a deadlock.
    const uint32_t remote = aba->remoteBandwidth;
    const uint32_t mode = aba->feedbackMode;
    const RuxAbaFeedbackCallback callback = aba->callback;
    void* const userData = aba->userData;
    guard.Unlock();
    // A span of 0 to 999 ns becomes 0 µs in the feedback, a value with which
    // RuxAbaFeedbackReceived does not compute. The callback is still made.
    if (ad <= 999)
        RUX_LOG(RUX_LOG_ERROR, RuxAbaGetLogCategory(),
                "arrivalDifference is < 1 us (%lld ns) in the feedback message being sent",
                static_cast<long long>(ad));
    if (callback)
        callback(userData, ts, 0, receiveRate, p, remote, static_cast<int32_t>(dd / 1000),
                 static_cast<uint32_t>(ad / 1000), mode);
}

bool RuxAbaFeedbackReceived(RuxAba* aba, const RuxRtcpPsfbAfbAbafb* abafb)
{
    const uint32_t ts = abafb->timestamp;
    const uint32_t delay = RuxRtcpPsfbAfbAbafbGetDelay(abafb);
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    RuxMutexGuard guard(&aba->mutex);
    if (aba->localBandwidth == kNone)
        aba->localBandwidth = kStartBandwidth;
    const uint32_t current = aba->localBandwidth;
    // Round trip and reported values are stored before the span is checked, so the getters show
    // them even for feedback that is otherwise not used.
    aba->rtt = RoundTrip(ts, delay);
    aba->reportedLoss = abafb->loss;
    aba->reportedDelayDifference = abafb->averageDelayDifference;
    aba->reportedReceiveRate = abafb->rate;
    if (abafb->averageArrivalDifference == 0)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, RuxAbaGetLogCategory(),
                     "average_arrival_difference is zero; not using the ABA feedback");
        return true;
    }
    uint32_t out = 0;
    const bool updated = RuxAbaAlgorithmCalculateBandwidth(
        &aba->senderState, abafb->rate, current, Name(aba), &out, "sender", now,
        static_cast<int64_t>(abafb->averageDelayDifference) * 1000,
        static_cast<int64_t>(abafb->averageArrivalDifference) * 1000, abafb->loss);
    if (updated)
        RUX_LOG(RUX_LOG_INFO, RuxAbaGetLogCategory(),
                "[%s]: ABA Feedback received with delayDifference %d us, arrivalDifference %u us, "
                "recv data rate %u bps, recv ABA data rate %u bps, prev local ABA data rate %u "
                "bps, new local ABA data rate %u bps",
                Name(aba), abafb->averageDelayDifference, abafb->averageArrivalDifference,
                abafb->rate, abafb->abaRate, current, out);
    else
        RUX_LOG(RUX_LOG_INFO, RuxAbaGetLogCategory(),
                "[%s]: ABA Feedback received with delayDifference %d us, arrivalDifference %u us, "
                "recv data rate %u bps, recv ABA data rate %u bps, prev local ABA data rate %u "
                "bps, local ABA data rate %u bps (unchanged)",
                Name(aba), abafb->averageDelayDifference, abafb->averageArrivalDifference,
                abafb->rate, abafb->abaRate, current, current);
    // When following the receiver, the peer's rate is taken as it stands. The algorithm has run
    // all the same, which keeps the sender state and its getters up to date.
    if (aba->followReceiver)
        aba->localBandwidth = abafb->abaRate;
    else if (updated)
        aba->localBandwidth = out;
    return true;
}

// This older message brings a finished rate, which is adopted directly; the algorithm and its
// state are not touched.
bool RuxAbaOldFeedbackReceived(RuxAba* aba, const RuxRtcpRtpfbAbafb* oldFeedback)
{
    const uint32_t delay = RuxRtcpRtpfbAbafbGetDelay(oldFeedback);
    RuxMutexGuard guard(&aba->mutex);
    aba->rtt = RoundTrip(oldFeedback->timestamp, delay);
    aba->reportedReceiveRate = oldFeedback->rate;
    RUX_LOG(RUX_LOG_INFO, RuxAbaGetLogCategory(),
            "[%s]: Old ABA Feedback received with bandwidth %u", Name(aba), oldFeedback->bandwidth);
    aba->localBandwidth = oldFeedback->bandwidth;
    return true;
}

// Holds until the next feedback, for which it is the starting rate. UINT32_MAX counts as unknown
// and makes that feedback start from kStartBandwidth.
void RuxAbaSetBandwidth(RuxAba* aba, uint32_t bitsPerSecond)
{
    RuxMutexGuard guard(&aba->mutex);
    aba->localBandwidth = bitsPerSecond;
}

uint32_t RuxAbaGetBandwidth(RuxAba* aba)
{
    RuxMutexGuard guard(&aba->mutex);
    // Disabling the sender hides the rate but does not stop feedback from updating it, so the
    // current value shows again once the sender is enabled.
    return aba->senderEnabled ? aba->localBandwidth : kNone;
}

uint32_t RuxAbaGetRemoteBandwidth(RuxAba* aba)
{
    RuxMutexGuard guard(&aba->mutex);
    return aba->receiverEnabled ? aba->remoteBandwidth : kNone;
}

uint32_t RuxAbaGetRtt(RuxAba* aba)
{
    RuxMutexGuard guard(&aba->mutex);
    return aba->rtt;
}

uint32_t RuxAbaNextSessionSequence(RuxAba* aba)
{
    RuxMutexGuard guard(&aba->mutex);
    // The first number after a reset is 1; 0 comes up only after the wrap. The mask works because
    // the modulus is a power of two.
    aba->sessionSequence = (aba->sessionSequence + 1) & (RUX_LOSS_EVENT_TRACKER_SEQ_MODULUS - 1);
    return aba->sessionSequence;
}

// These settings are not touched by RuxAbaReset.
#define RUX_ABA_SETTER_(fn, field, value) \
    bool fn(RuxAba* aba)                  \
    {                                     \
        RuxMutexGuard guard(&aba->mutex); \
        aba->field = value;               \
        return true;                      \
    }
RUX_ABA_SETTER_(RuxAbaEnableSender, senderEnabled, true)
RUX_ABA_SETTER_(RuxAbaDisableSender, senderEnabled, false)
RUX_ABA_SETTER_(RuxAbaEnableReceiver, receiverEnabled, true)
RUX_ABA_SETTER_(RuxAbaDisableReceiver, receiverEnabled, false)
RUX_ABA_SETTER_(RuxAbaFollowReceiver, followReceiver, true)

bool RuxAbaSetFeedbackMode(RuxAba* aba, uint32_t mode)
{
    RuxMutexGuard guard(&aba->mutex);
    aba->feedbackMode = mode;
    return true;
}

// The expression is evaluated while the guard holds the mutex and refers to the parameter by the
// name aba. Long-term bandwidth, bound and last current bandwidth come from the sender state,
// while loss rate, packet counts and jitter describe received packets.
#define RUX_ABA_GETTER_(type, fn, expression) \
    type fn(RuxAba* aba)                      \
    {                                         \
        RuxMutexGuard guard(&aba->mutex);     \
        return expression;                    \
    }
RUX_ABA_GETTER_(bool, RuxAbaIsSenderEnabled, aba->senderEnabled)
RUX_ABA_GETTER_(bool, RuxAbaIsReceiverEnabled, aba->receiverEnabled)
RUX_ABA_GETTER_(uint32_t, RuxAbaGetReportedLoss, aba->reportedLoss)
RUX_ABA_GETTER_(int32_t, RuxAbaGetReportedDelayDifference, aba->reportedDelayDifference)
RUX_ABA_GETTER_(uint32_t, RuxAbaGetReportedReceiveRate, aba->reportedReceiveRate)
RUX_ABA_GETTER_(uint32_t, RuxAbaGetLossEventRate,
                RuxLossEventTrackerGetLossEventRate(&aba->lossEventTracker))
RUX_ABA_GETTER_(int64_t, RuxAbaGetLongTermBandwidth,
                RuxAbaAlgorithmGetLongTermBandwidth(&aba->senderState))
RUX_ABA_GETTER_(uint32_t, RuxAbaGetBandwidthBound,
                RuxAbaAlgorithmGetBandwidthBound(&aba->senderState))
RUX_ABA_GETTER_(uint32_t, RuxAbaGetLastCurrentBandwidth,
                RuxAbaAlgorithmGetLastCurrentBandwidth(&aba->senderState))
RUX_ABA_GETTER_(uint64_t, RuxAbaGetReceivedPackets,
                RuxLossEventTrackerGetReceived(&aba->lossEventTracker))
RUX_ABA_GETTER_(uint64_t, RuxAbaGetExpectedPackets,
                RuxLossEventTrackerGetExpected(&aba->lossEventTracker))
RUX_ABA_GETTER_(uint32_t, RuxAbaGetJitter, aba->jitter / 16)

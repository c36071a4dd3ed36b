/*
 * Turns packet arrivals and send timestamps into smoothed delay figures in two stages.
 * RuxDelayDiffTrackerCalculateDelayDiff first hands the packet to RuxDelayDiffTrackerAddPacket_,
 * which screens and thins the samples, keeps the oldest one in the window as the reference, and
 * answers true only once the ring covers enough time. The difference against that reference then
 * feeds a plain and a band-limited average, and the threshold state picks the one the getter
 * returns. Construction must succeed before any other call.
 */
#include "RuxDelayDiffTracker.h"

#include "RuxLog.h"
#include "RuxMediaPayload.h"

namespace
{
constexpr int64_t kMs = 1000000;
constexpr int64_t kSecond = 1000 * kMs;
// One second of samples 10 ms apart, both ends counted: 1000 / 10 + 1 = 101.
constexpr size_t kInitialSamples = 101;
constexpr int64_t kMaxSystemDelay = 50 * kMs;
constexpr int64_t kMinSpan = 200 * kMs;
// The count must exceed this, so five samples are needed. A stream stored every 300 ms fits only
// four into the window (0, 300, 600, 900 ms) and gives no difference.
constexpr size_t kMinSamples = 4;

int64_t Clamp(int64_t v, int64_t lo, int64_t hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Whether the sample's delay lies within a second of the other's: the timestamps as a signed
// 32-bit µs difference, as the delay difference itself reads them.
bool Agrees(const RuxDelayDiffSample& a, RuxTime arrival, uint32_t ts)
{
    // The unsigned subtraction wraps and the cast gives the result a sign: from 0xFFFFFFF0 to 0x10
    // is +32 µs, not a jump back of over an hour.
    const int64_t tsDiff = static_cast<int64_t>(static_cast<int32_t>(ts - a.ts)) * 1000;
    // 128 bits keep the subtraction from overflowing for any pair of 64-bit times.
    const __int128 d = static_cast<__int128>(arrival) - a.time - tsDiff;
    return d <= kSecond && d >= -kSecond;
}

// Leaves the samples, the reference, the thresholds and the band alone; both callers set the band
// themselves.
void ResetAverages(RuxDelayDiffTracker* t)
{
    t->window = static_cast<uint32_t>(kSecond);
    t->spacing = static_cast<uint32_t>(10 * kMs);
    t->averageDelayDiff = 0;
    t->useLimitedAverage = true;
    t->limitedAverage = 0;
    t->aboveSince = 0;
    t->hold = 200 * kMs;
    t->averageArrivalDiff = 10 * kMs;
}
}  // namespace

RuxDelayDiffTracker* RuxDelayDiffTrackerConstruct(RuxDelayDiffTracker* t, RuxAllocator* allocator)
{
    RuxDeque_RuxDelayDiffSampleConstruct(&t->samples, allocator);
    // On failure the deque is torn down here, so the caller must not destruct the tracker.
    if (!RuxDeque_RuxDelayDiffSampleReserve(&t->samples, kInitialSamples))
    {
        RuxDeque_RuxDelayDiffSampleDestruct(&t->samples);
        return nullptr;
    }
    ResetAverages(t);
    t->bandUpper = 100 * kMs;
    t->bandLower = -100 * kMs;
    RuxDelayDiffTrackerSetMode(t, 0);
    t->referenceTime = 0;
    t->referenceTs = 0;
    t->lastStored = 0;
    t->held = {};
    t->haveHeld = false;
    RuxLogRateLimitReset(&t->tooLargeLog);
    return t;
}

void RuxDelayDiffTrackerReset(RuxDelayDiffTracker* t)
{
    ResetAverages(t);
    // The input is already limited to ±1 s, so this band no longer cuts it: both averages restart
    // from 0, take the same values and stay equal.
    t->bandUpper = kSecond;
    t->bandLower = -kSecond;
}

void RuxDelayDiffTrackerDestruct(RuxDelayDiffTracker* t)
{
    RuxDeque_RuxDelayDiffSampleDestruct(&t->samples);
}

// The 20 ms high threshold doubles as the mark of level 0 in
// RuxDelayDiffTrackerCalculateDelayDiff, so no other level may use that value.
void RuxDelayDiffTrackerSetMode(RuxDelayDiffTracker* t, int32_t level)
{
    switch (level)
    {
        case 0:
            t->highThreshold = 20 * kMs;
            t->lowThreshold = 10 * kMs;
            break;
        case 2:
            t->highThreshold = 80 * kMs;
            t->lowThreshold = 40 * kMs;
            break;
        default:
            t->highThreshold = 50 * kMs;
            t->lowThreshold = 25 * kMs;
            break;
    }
}

bool RuxDelayDiffTrackerAddPacket_(RuxDelayDiffTracker* t, uint32_t ts, RuxTime arrival,
                                   const RuxTransportPacketInfo* packetInfo)
{
    if (packetInfo)
    {
        const RuxTime ready = RuxTransportPacketInfoGetReadyTime(packetInfo);
        // INT64_MAX stands for an unknown ready time. A delay of exactly 50 ms still passes.
        if (ready != INT64_MAX && static_cast<__int128>(arrival) - ready > kMaxSystemDelay)
        {
            RUX_LOG(RUX_LOG_INFO, RuxDelayDiffTrackerGetLogCategory(),
                    "Packet discarded due to system delay of %d ms",
                    static_cast<int>((arrival - ready) / kMs));
            return false;
        }
    }
    const RuxDelayDiffSample sample = {arrival, ts};
    if (RuxDeque_RuxDelayDiffSampleEmpty(&t->samples))
    {
        t->referenceTime = t->lastStored = arrival;
        t->referenceTs = ts;
        RuxDeque_RuxDelayDiffSamplePushBack(&t->samples, &sample);
        return false;
    }
    // Comes before the spacing test, so that a packet too close to the last stored one can still
    // end the probation.
    if (t->haveHeld)
    {
        if (!Agrees(t->held, arrival, ts))
        {
            // Only a run of samples in the new place starts again: one of the stream's own (or
            // another stray one) between the held sample and its follower ends the probation.
            t->haveHeld = false;
        }
        else if (static_cast<int32_t>(ts - t->held.ts) <= 0)
        {
            // The same send time again (a copy of the held packet, or another packet of its
            // picture): it confirms nothing.
            return false;
        }
        else
        {
            // The held sample was followed by a later one: start again from it.
            RuxDeque_RuxDelayDiffSampleClear(&t->samples);
            RuxDeque_RuxDelayDiffSamplePushBack(&t->samples, &t->held);
            // The averages carry over the restart. The current packet goes on to the tests below
            // and can become the second sample.
            t->referenceTime = t->lastStored = t->held.time;
            t->referenceTs = t->held.ts;
            t->haveHeld = false;
        }
    }
    if (t->lastStored > arrival || arrival - t->lastStored < static_cast<int64_t>(t->spacing))
        return false;
    // Compared with the newest stored sample, not the reference, so a delay growing in small steps
    // is still accepted. Holding a sample leaves lastStored alone, so it does not push back the
    // next genuine packet.
    if (!Agrees(*RuxDeque_RuxDelayDiffSampleBack(&t->samples), arrival, ts))
    {
        t->held = sample;
        t->haveHeld = true;
        return false;
    }
    t->haveHeld = false;
    // Without room the sample is not taken; the stored ones still give a reference.
    if (!RuxDeque_RuxDelayDiffSamplePushBack(&t->samples, &sample))
        return false;
    t->lastStored = arrival;
    // The new sample is never dropped. After a gap longer than the window it is the only one left,
    // the reference is not refreshed, and the count test below answers false.
    while (RuxDeque_RuxDelayDiffSampleSize(&t->samples) > 1)
    {
        const RuxDelayDiffSample* oldest = RuxDeque_RuxDelayDiffSampleFront(&t->samples);
        if (arrival - oldest->time > static_cast<int64_t>(t->window))
        {
            RuxDeque_RuxDelayDiffSamplePopFront(&t->samples);
            continue;
        }
        t->referenceTime = oldest->time;
        t->referenceTs = oldest->ts;
        break;
    }
    return RuxDeque_RuxDelayDiffSampleSize(&t->samples) > kMinSamples &&
           t->lastStored - t->referenceTime >= kMinSpan;
}

bool RuxDelayDiffTrackerCalculateDelayDiff(RuxDelayDiffTracker* t, uint32_t ts, const char* name,
                                           RuxTime arrival,
                                           const RuxTransportPacketInfo* packetInfo)
{
    if (!RuxDelayDiffTrackerAddPacket_(t, ts, arrival, packetInfo))
        return false;
    const int64_t tsDiff = static_cast<int64_t>(static_cast<int32_t>(ts - t->referenceTs)) * 1000;
    const int64_t arrivalDiff = arrival - t->referenceTime;
    // Positive when packets arrive further apart than they were sent: 990 ms of arrival for 900 ms
    // of sending gives 90 ms.
    const int64_t dd = arrivalDiff - tsDiff;
    if (dd > kSecond)
        RUX_LOG_LIMITED_BY(
            &t->tooLargeLog, RUX_LOG_WARNING, RuxDelayDiffTrackerGetLogCategory(),
            "[%s]: Delay difference is too large: dd = %lld ns: tsDiff = %lld ns (%u us - %u "
            "us); arrivalDiff = %lld ns (%lld ns - %lld ns)",
            name, static_cast<long long>(dd), static_cast<long long>(tsDiff), ts, t->referenceTs,
            static_cast<long long>(arrivalDiff), static_cast<long long>(arrival),
            static_cast<long long>(t->referenceTime));
    const int64_t e = Clamp(dd, -kSecond, kSecond);
    const int64_t x = Clamp(e, t->bandLower, t->bandUpper);
    // From 0, a single 1 s spike moves the limited average by 100 / 16 = 6.25 ms under the ±100 ms
    // band, but the plain one by 62.5 ms.
    t->limitedAverage = (15 * t->limitedAverage + x) >> 4;
    t->averageDelayDiff = (15 * t->averageDelayDiff + e) >> 4;
    t->averageArrivalDiff = (15 * t->averageArrivalDiff + arrivalDiff) >> 4;
    if (t->highThreshold == 20 * kMs)
    {
        t->useLimitedAverage = false;
    }
    else if (t->limitedAverage > t->highThreshold)
    {
        // Between the two thresholds neither branch runs, so a dip into that range does not
        // restart the hold; only a fall below the low threshold does.
        if (t->aboveSince == 0)
            t->aboveSince = arrival;
        else if (arrival - t->aboveSince >= t->hold)
            t->useLimitedAverage = false;
    }
    else if (t->limitedAverage < t->lowThreshold)
    {
        t->aboveSince = 0;
        t->useLimitedAverage = true;
    }
    return true;
}

int64_t RuxDelayDiffTrackerGetDelayDiff(const RuxDelayDiffTracker* t)
{
    return t->useLimitedAverage ? t->limitedAverage : t->averageDelayDiff;
}

int64_t RuxDelayDiffTrackerGetArrivalDiff(const RuxDelayDiffTracker* t)
{
    return t->averageArrivalDiff;
}

#pragma once
// Receiver-side queueing build-up: compares the arrival times of packets with their 32-bit
// microsecond send timestamps against a reference sample up to a second old, and keeps smoothed
// (1/16) averages of the delay difference and of the arrival span it was measured over. Past a
// high level held for a while the plain average is used; below a low level the band-limited one.
//
// A sample whose timestamp disagrees with the last stored one by more than the ±1 s the averages
// are limited to is held back and gives no difference: it becomes the reference only when the
// next sample agrees with it with a later send time (the sender's clock started again). A sample
// that disagrees with it in between ends the probation, and copies of it confirm nothing, so that
// stray or forged timestamps, repeated or among the genuine packets, cannot stand as the
// reference.
//
// Not locked: the owner (the ABA object) calls it under its own lock.

#include "RuxAllocator.h"
#include "RuxDeque.h"
#include "RuxLog.h"
#include "RuxTime.h"
#include "RuxTransportPlugIn.h"
#include "RuxTypes.h"

struct RuxDelayDiffSample
{
    RuxTime time;
    uint32_t ts;  // µs
};

inline RuxDelayDiffSample* RuxDelayDiffSampleConstructCopy(RuxDelayDiffSample* d,
                                                           const RuxDelayDiffSample* s)
{
    *d = *s;
    return d;
}
inline RuxDelayDiffSample* RuxDelayDiffSampleAssign(RuxDelayDiffSample* d,
                                                    const RuxDelayDiffSample* s)
{
    *d = *s;
    return d;
}
inline void RuxDelayDiffSampleDestruct(RuxDelayDiffSample*) {}
inline bool RuxDelayDiffSampleEqual(const RuxDelayDiffSample* a, const RuxDelayDiffSample* b)
{
    return a->time == b->time && a->ts == b->ts;
}
inline bool RuxDelayDiffSampleLess(const RuxDelayDiffSample* a, const RuxDelayDiffSample* b)
{
    return a->time < b->time || (a->time == b->time && a->ts < b->ts);
}
inline bool RuxDelayDiffSampleSwap(RuxDelayDiffSample* a, RuxDelayDiffSample* b)
{
    const RuxDelayDiffSample t = *a;
    *a = *b;
    *b = t;
    return true;
}
RUX_VALUE_OPS(RuxDelayDiffSample);
RUX_DEQUE_INSTANCE(RuxDelayDiffSample);

struct RuxDelayDiffTracker
{
    uint32_t window;   // ns
    uint32_t spacing;  // ns
    int64_t averageDelayDiff;
    bool useLimitedAverage;
    int64_t limitedAverage;
    int64_t bandUpper;
    int64_t bandLower;
    RuxTime aboveSince;  // 0: not above the high threshold
    int64_t hold;
    int64_t highThreshold;
    int64_t lowThreshold;
    RuxDeque_RuxDelayDiffSample samples;
    RuxTime referenceTime;
    uint32_t referenceTs;
    RuxTime lastStored;
    int64_t averageArrivalDiff;
    RuxDelayDiffSample held;  // the sample on probation
    bool haveHeld;
    // The peer picks the timestamps: the too-large difference is logged once a second with the
    // count.
    RuxLogRateLimit tooLargeLog;
};

// Null when the ring cannot be made.
RuxDelayDiffTracker* RuxDelayDiffTrackerConstruct(RuxDelayDiffTracker* tracker,
                                                  RuxAllocator* allocator);
void RuxDelayDiffTrackerReset(RuxDelayDiffTracker* tracker);
void RuxDelayDiffTrackerDestruct(RuxDelayDiffTracker* tracker);
// Level 0: 20/10 ms; level 2: 80/40 ms; any other: 50/25 ms.
void RuxDelayDiffTrackerSetMode(RuxDelayDiffTracker* tracker, int32_t level);
// True when a new delay difference can be computed. packetInfo may be null.
bool RuxDelayDiffTrackerAddPacket_(RuxDelayDiffTracker* tracker, uint32_t ts, RuxTime arrival,
                                   const RuxTransportPacketInfo* packetInfo);
// True when the averages were updated; name only labels the log.
bool RuxDelayDiffTrackerCalculateDelayDiff(RuxDelayDiffTracker* tracker, uint32_t ts,
                                           const char* name, RuxTime arrival,
                                           const RuxTransportPacketInfo* packetInfo);
int64_t RuxDelayDiffTrackerGetDelayDiff(const RuxDelayDiffTracker* tracker);
int64_t RuxDelayDiffTrackerGetArrivalDiff(const RuxDelayDiffTracker* tracker);

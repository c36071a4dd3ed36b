#pragma once
// Rate measurement.
//
// RuxRateTracker measures an amount per second over a sliding window: callers add amounts stamped
// with a monotonic time and ask for the rate over the window, the average amount per sample, the
// largest single amount, or the rate over the time the samples actually cover. The samples are
// kept in a ring of 50 buckets, each spanning at most window/50 from its first sample, so at most
// one fiftieth of the window of extra history is counted.
//
// RuxClockRateTracker measures the real clock rate of an RTP stream from its last N
// (RTP timestamp, monotonic time) pairs.
//
// Ownership: the owner provides the storage. A rate tracker allocates nothing until its first
// update, which builds its mutex and buckets (from the allocator given at construction); a failed
// build only makes that update and every query answer 0, and the next update tries again.
//
// Threads: construct, copy, destruct and the lazy build run under one module-wide mutex; updates
// and queries run under the tracker's own recursive mutex, so one tracker may be updated on one
// thread and read on another. The clock-rate tracker has no lock: its owner serialises access.
//
// Log category "RuxRateTracker" ("Rate tracker and calculator").

#include <atomic>

#include "RuxAllocator.h"
#include "RuxDeque.h"
#include "RuxMutex.h"
#include "RuxTime.h"
#include "RuxTypes.h"

#define RUX_RATE_TRACKER_NumSampleBuckets 50

struct RuxRateTrackerBucket
{
    RuxTime firstTime;  // of the first sample put into the bucket
    RuxTime lastTime;   // of the latest sample
    uint64_t total;
    uint64_t max;  // largest single amount
    uint64_t numSamples;
};

struct RuxRateTracker
{
    RuxRateTrackerBucket* sampleBucket;  // RUX_RATE_TRACKER_NumSampleBuckets, null until built
    // Read without the tracker mutex by the early answer of the queries.
    std::atomic<bool> constructed;
    bool destructing;
    uint64_t tailIdx;                   // newest bucket
    uint64_t headIdx;                   // oldest bucket in use
    std::atomic<uint64_t> sampleTotal;  // also read without lock by RuxRateTrackerGetTotal
    uint64_t sampleCount;
    std::atomic<uint64_t> bucketCount;  // 0..50, read without lock by the early answer
    RuxMutex mutex;
    RuxTime window;
    RuxAllocator* allocator;
};

// Zeroes the tracker and stores window and allocator; allocates nothing. Never fails.
RuxRateTracker* RuxRateTrackerConstruct(RuxRateTracker* tracker, RuxTime window,
                                        RuxAllocator* allocator);
// Same window and allocator; copies the buckets when the other has any. Null when they cannot be
// built.
RuxRateTracker* RuxRateTrackerConstructCopy(RuxRateTracker* tracker, const RuxRateTracker* other);
void RuxRateTrackerDestruct(RuxRateTracker* tracker);
// Empties the ring; the tracker stays built.
void RuxRateTrackerReset(RuxRateTracker* tracker);
RuxTime RuxRateTrackerGetWindow(const RuxRateTracker* tracker);
// Adds one sample. Stale buckets are not discarded here.
void RuxRateTrackerUpdateWithTime(RuxRateTracker* tracker, uint64_t amount, RuxTime time);
// Adds one sample and answers the rate at that time.
uint64_t RuxRateTrackerUpdateAndGetRate(RuxRateTracker* tracker, uint64_t amount, RuxTime time);
void RuxRateTrackerUpdate(RuxRateTracker* tracker, uint64_t amount);
// Amount per second over the full window at that time (the sum over the window × 10^9 / window).
uint64_t RuxRateTrackerGetRateWithTime(RuxRateTracker* tracker, RuxTime time);
uint64_t RuxRateTrackerGetRate(RuxRateTracker* tracker);
// Sum / number of samples in the window at that time; 0 without samples.
uint64_t RuxRateTrackerGetAverage(RuxRateTracker* tracker, RuxTime time);
// Largest single amount in the window at that time; 0 without samples.
uint64_t RuxRateTrackerGetMax(RuxRateTracker* tracker, RuxTime time);
// Amount per second over the time the samples cover (now); 0 when they cover no time.
uint32_t RuxRateTrackerGetMeasuredRate(RuxRateTracker* tracker);
// The running sum as it stands: no discarding, no lock.
uint64_t RuxRateTrackerGetTotal(const RuxRateTracker* tracker);
// Does the lazy build now (for owners that must not allocate on their packet path); true when the
// tracker is built.
bool RuxRateTrackerPrepare(RuxRateTracker* tracker);
// The allocation step of the lazy build for a built tracker whose buckets are gone; false
// otherwise.
bool RuxRateTrackerAllocate(RuxRateTracker* tracker);

struct RuxClockRateTrackerSample
{
    RuxTime time;    // monotonic
    uint32_t rtpTs;  // RTP timestamp
};

template <>
struct RuxValueOps<RuxClockRateTrackerSample>
{
    using S = RuxClockRateTrackerSample;
    static S* ConstructCopy(S* d, const S* s)
    {
        *d = *s;
        return d;
    }
    static S* Assign(S* d, const S* s)
    {
        *d = *s;
        return d;
    }
    static void Destruct(S*) {}
    static bool Equal(const S* a, const S* b) { return a->time == b->time && a->rtpTs == b->rtpTs; }
    static bool Less(const S* a, const S* b) { return a->time < b->time; }
    static bool Swap(S* a, S* b)
    {
        const S t = *a;
        *a = *b;
        *b = t;
        return true;
    }
};
RUX_DEQUE_INSTANCE(RuxClockRateTrackerSample);

struct RuxClockRateTracker
{
    RuxDeque_RuxClockRateTrackerSample samples;  // oldest first
    uint64_t historyWindowSize;                  // most samples kept
};

RuxClockRateTracker* RuxClockRateTrackerConstruct(RuxClockRateTracker* tracker,
                                                  uint64_t historyWindowSize,
                                                  RuxAllocator* allocator);
void RuxClockRateTrackerDestruct(RuxClockRateTracker* tracker);
// Stores a sample, forgetting the oldest when historyWindowSize are stored. False when the
// storage cannot grow.
bool RuxClockRateTrackerUpdate(RuxClockRateTracker* tracker, uint32_t rtpTs, RuxTime time);
// RTP ticks per second: the average over the stored samples of the rate between each and the
// given (current) one. Samples at the same instant are left out. 0 without samples, and 0 when
// the timestamps run backwards (a stream restart).
uint64_t RuxClockRateTrackerGetRate(const RuxClockRateTracker* tracker, uint32_t rtpTs,
                                    RuxTime time);
void RuxClockRateTrackerReset(RuxClockRateTracker* tracker);

// Module initialisation: registers the log category and builds the module mutex.
bool RuxRateTrackerInitialize(void);
void RuxRateTrackerUninitialize(void);

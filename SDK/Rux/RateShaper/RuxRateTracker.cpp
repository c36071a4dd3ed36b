/*
 * Measures how much of some quantity passes within a sliding time window, using a ring of time
 * buckets, and separately estimates a media clock's rate from pairs of RTP timestamp and arrival
 * time. Updates add to the newest bucket and to running totals. The rate, average and maximum
 * queries first drop buckets that have aged out, then compute from what is left. A tracker's mutex
 * and bucket memory are built on first use, under a module-wide mutex that is taken before a
 * tracker's own, never after it. RuxRateTrackerInitialize has to run first, because even plain
 * construction locks that module mutex. The clock rate functions take no lock.
 */
#include "RuxRateTracker.h"

#include "RuxAssert.h"
#include "RuxLog.h"
#include "RuxStdCLib.h"

namespace
{
constexpr uint64_t kBuckets = RUX_RATE_TRACKER_NumSampleBuckets;
constexpr uint64_t kNanosecondsPerSecond = 1000000000;

RuxLogCategory g_category = -1;
// Shared by all trackers. It serializes changes to constructed and destructing, since a tracker's
// own mutex does not exist before construction or after destruction.
RuxMutex g_moduleMutex;

uint64_t NextIndex(uint64_t index)
{
    return (index + 1) % kBuckets;
}

// A time that lies before the reference counts as age zero, so a clock stepping backwards never
// makes a bucket look expired or full.
RuxTime ClampedDifference(RuxTime a, RuxTime b)
{
    return a > b ? a - b : 0;
}

// Leaves the buckets alone, so callers must have cleared or released them. DoUpdate recognizes a
// fresh bucket by numSamples being zero, and stale contents at index 0 would be taken for live
// samples.
void ZeroCounters(RuxRateTracker* t)
{
    t->tailIdx = 0;
    t->headIdx = 0;
    t->sampleTotal.store(0, std::memory_order_relaxed);
    t->sampleCount = 0;
    t->bucketCount.store(0, std::memory_order_relaxed);
}

void ZeroAll(RuxRateTracker* t)
{
    ZeroCounters(t);
    if (t->sampleBucket)
        RuxMemSet(t->sampleBucket, 0, sizeof(RuxRateTrackerBucket) * kBuckets);
}

bool AllocateInternal(RuxRateTracker* t)
{
    RuxMutexGuard guard(&t->mutex);
    // An existing buffer is kept and reported as failure, because replacing it would leak the
    // memory and lose the samples that the counters describe.
    if (t->sampleBucket)
    {
        RUX_LOG(RUX_LOG_WARNING, g_category, "Double memory allocation attempt");
        return false;
    }
    void* block = RuxAllocatorAllocate(t->allocator, sizeof(RuxRateTrackerBucket) * kBuckets);
    if (!block)
        return false;
    t->sampleBucket = static_cast<RuxRateTrackerBucket*>(block);
    ZeroAll(t);
    return true;
}

// Runs under the module mutex.
bool DoConstructInternal(RuxRateTracker* t)
{
    if (t->constructed.load(std::memory_order_relaxed))
    {
        RUX_LOG(RUX_LOG_WARNING, g_category, "Double construction for Rate Tracker");
        return false;
    }
    if (t->destructing)
    {
        RUX_LOG(RUX_LOG_WARNING, g_category,
                "Rate Tracker internal construction failed: the object is being destructed");
        return false;
    }
    if (!RuxMutexConstruct(&t->mutex))
        return false;
    if (!AllocateInternal(t))
    {
        // Undo the mutex so that a failed attempt leaves the tracker fully unconstructed and a
        // later update can try again.
        RuxMutexDestruct(&t->mutex);
        return false;
    }
    // Published last. The release pairs with the acquire loads in DoUpdate and Empty, so a thread
    // that sees true also sees the finished mutex and the zeroed buckets.
    t->constructed.store(true, std::memory_order_release);
    return true;
}

// Needs no tracker lock, which lets queries return early without touching a mutex that may not
// have been built yet. This is why bucketCount is atomic.
bool Empty(const RuxRateTracker* t)
{
    return !t->constructed.load(std::memory_order_acquire) ||
           t->bucketCount.load(std::memory_order_relaxed) == 0;
}

// Discards the buckets whose first sample is older than the window at t. Under the tracker mutex.
void DoCleanUp(RuxRateTracker* tr, RuxTime t)
{
    if (tr->bucketCount.load(std::memory_order_relaxed) == 0 || !tr->sampleBucket)
        return;
    const RuxTime newest = tr->sampleBucket[tr->tailIdx].lastTime;
    // A query time earlier than the newest sample is raised to that sample's time, so the
    // subtraction below cannot go negative.
    const RuxTime now = t > newest ? t : newest;
    // Once even the newest sample is out of the window, the whole ring is cleared in one step
    // instead of bucket by bucket.
    if (now - newest > tr->window)
    {
        ZeroAll(tr);
        return;
    }
    // Whole buckets expire by their first sample, even if later samples in them are still inside
    // the window. With a window of 1000 and now at 1200, a head starting at 0 has age 1200 and
    // goes, while the next one starting at 300 has age 900 and stays.
    while (ClampedDifference(now, tr->sampleBucket[tr->headIdx].firstTime) > tr->window)
    {
        RuxRateTrackerBucket* head = &tr->sampleBucket[tr->headIdx];
        tr->sampleTotal.fetch_sub(head->total, std::memory_order_relaxed);
        tr->sampleCount -= head->numSamples;
        *head = RuxRateTrackerBucket{};
        // fetch_sub returns the count before the subtraction, so 1 means the last bucket has just
        // gone. Returning here matters: the loop would otherwise go on reading cleared buckets,
        // whose zero firstTime looks very old, and push the count below zero.
        if (tr->bucketCount.fetch_sub(1, std::memory_order_relaxed) == 1)
        {
            ZeroCounters(tr);
            return;
        }
        tr->headIdx = NextIndex(tr->headIdx);
    }
}

uint64_t RateLocked(RuxRateTracker* tr, RuxTime t)
{
    DoCleanUp(tr, t);
    if (tr->bucketCount.load(std::memory_order_relaxed) == 0 || tr->window <= 0)
        return 0;
    // Always divides by the full window, even if samples cover only part of it. Multiplying first
    // keeps the precision: a total of 5000 over a window of 500000000 ns gives 10000 per second.
    return tr->sampleTotal.load(std::memory_order_relaxed) * kNanosecondsPerSecond /
           static_cast<uint64_t>(tr->window);
}

uint64_t DoUpdate(RuxRateTracker* tr, uint64_t amount, RuxTime time, bool wantRate)
{
    if (!tr->constructed.load(std::memory_order_acquire))
    {
        RuxMutexGuard module(&g_moduleMutex);
        // Checked again under the module mutex, since another thread may have finished
        // construction in the meantime. A tracker marked destructing is not rebuilt, and the
        // sample is dropped.
        if (tr->destructing ||
            (!tr->constructed.load(std::memory_order_relaxed) && !DoConstructInternal(tr)))
            return 0;
    }
    RuxMutexGuard guard(&tr->mutex);
    if (!tr->sampleBucket)
    {
        RUX_LOG(RUX_LOG_WARNING, g_category,
                "Failed to update Rate Tracker: buffer is not allocated");
        return 0;
    }
    // The longest time one bucket may cover, counted from its first sample. With ten buckets, for
    // example, a window of 1 s gives 100 ms: a sample 100 ms after the first still joins the
    // bucket, and one at 101 ms opens the next.
    const RuxTime span = tr->window / static_cast<RuxTime>(kBuckets);
    RuxRateTrackerBucket* tail = &tr->sampleBucket[tr->tailIdx];
    // A backward step is only logged; the sample is still counted in the current tail. A step of
    // 12345678 ns prints as 12.345 ms.
    if (tail->numSamples > 0 && tail->lastTime - time > span)
    {
        const RuxTime back = tail->lastTime - time;
        RUX_LOG(RUX_LOG_INFO, g_category, "Time has gone backwards by %d.%03d ms",
                static_cast<int>(back / 1000000), static_cast<int>(back / 1000 % 1000));
    }
    // An empty ring skips this and fills the slot at tailIdx directly. The tail moves by one slot
    // however long the gap was, so an index says nothing about absolute time.
    if (tr->bucketCount.load(std::memory_order_relaxed) > 0 &&
        ClampedDifference(time, tail->firstTime) > span)
    {
        tr->tailIdx = NextIndex(tr->tailIdx);
        // The ring is full, so the oldest bucket is given up even if it is still inside the
        // window. In a ring of four with head 0 and tail 3, the tail moves to 0, the head to 1,
        // and the count goes from 4 to 3 and back to 4 when the new bucket starts below.
        if (tr->tailIdx == tr->headIdx)
        {
            RuxRateTrackerBucket* head = &tr->sampleBucket[tr->headIdx];
            tr->sampleTotal.fetch_sub(head->total, std::memory_order_relaxed);
            tr->sampleCount -= head->numSamples;
            tr->bucketCount.fetch_sub(1, std::memory_order_relaxed);
            tr->headIdx = NextIndex(tr->headIdx);
            tr->sampleBucket[tr->tailIdx] = RuxRateTrackerBucket{};
        }
        tail = &tr->sampleBucket[tr->tailIdx];
    }
    tail->lastTime = time;
    if (tail->numSamples == 0)
    {
        tail->firstTime = time;
        tr->bucketCount.fetch_add(1, std::memory_order_relaxed);
    }
    ++tail->numSamples;
    tail->total += amount;
    if (amount > tail->max)
        tail->max = amount;
    ++tr->sampleCount;
    tr->sampleTotal.fetch_add(amount, std::memory_order_relaxed);
    // Without a rate request no expiry runs, so aged buckets stay in the totals until a query
    // drops them or the ring wraps onto them.
    return wantRate ? RateLocked(tr, time) : 0;
}
}  // namespace

// Only sets the fields. The mutex and the buckets are created by the first update or by
// RuxRateTrackerPrepare, so an unused tracker costs no allocation.
RuxRateTracker* RuxRateTrackerConstruct(RuxRateTracker* tracker, RuxTime window,
                                        RuxAllocator* allocator)
{
    RuxMutexGuard module(&g_moduleMutex);
    tracker->sampleBucket = nullptr;
    tracker->constructed.store(false, std::memory_order_relaxed);
    tracker->destructing = false;
    ZeroCounters(tracker);
    tracker->window = window;
    tracker->allocator = allocator;
    return tracker;
}

RuxRateTracker* RuxRateTrackerConstructCopy(RuxRateTracker* tracker, const RuxRateTracker* other)
{
    RuxRateTrackerConstruct(tracker, other->window, other->allocator);
    auto* source = const_cast<RuxRateTracker*>(other);
    // A source that was never built holds no samples, so the copy can stay unbuilt as well.
    if (!source->constructed.load(std::memory_order_acquire))
        return tracker;
    RuxMutexGuard module(&g_moduleMutex);
    if (!DoConstructInternal(tracker))
        return nullptr;
    // Held over the buckets and counters together, so that the copied totals match the copied
    // buckets. The copy has its own buffer but uses the same allocator.
    RuxMutexGuard guard(&source->mutex);
    if (source->sampleBucket)
        RuxMemCpy(tracker->sampleBucket, source->sampleBucket,
                  sizeof(RuxRateTrackerBucket) * kBuckets);
    tracker->tailIdx = source->tailIdx;
    tracker->headIdx = source->headIdx;
    tracker->sampleTotal.store(source->sampleTotal.load(std::memory_order_relaxed),
                               std::memory_order_relaxed);
    tracker->sampleCount = source->sampleCount;
    tracker->bucketCount.store(source->bucketCount.load(std::memory_order_relaxed),
                               std::memory_order_relaxed);
    return tracker;
}

void RuxRateTrackerDestruct(RuxRateTracker* tracker)
{
    RuxMutexGuard module(&g_moduleMutex);
    // Stays set afterwards, so a late update returns 0 instead of constructing the tracker again.
    tracker->destructing = true;
    if (!tracker->constructed.load(std::memory_order_relaxed))
        return;
    {
        RuxMutexGuard guard(&tracker->mutex);
        if (tracker->sampleBucket)
            RuxAllocatorDeallocate(tracker->allocator, tracker->sampleBucket,
                                   sizeof(RuxRateTrackerBucket) * kBuckets);
        tracker->sampleBucket = nullptr;
        ZeroCounters(tracker);
        tracker->constructed.store(false, std::memory_order_relaxed);
    }
    // Destroyed only after the guard in the inner scope has released it.
    RuxMutexDestruct(&tracker->mutex);
}

// Keeps the mutex and the buffer, so the next update continues without allocating.
void RuxRateTrackerReset(RuxRateTracker* tracker)
{
    if (Empty(tracker))
        return;
    RuxMutexGuard guard(&tracker->mutex);
    ZeroAll(tracker);
}

RuxTime RuxRateTrackerGetWindow(const RuxRateTracker* tracker)
{
    return tracker->window;
}

void RuxRateTrackerUpdateWithTime(RuxRateTracker* tracker, uint64_t amount, RuxTime time)
{
    DoUpdate(tracker, amount, time, false);
}

uint64_t RuxRateTrackerUpdateAndGetRate(RuxRateTracker* tracker, uint64_t amount, RuxTime time)
{
    return DoUpdate(tracker, amount, time, true);
}

void RuxRateTrackerUpdate(RuxRateTracker* tracker, uint64_t amount)
{
    DoUpdate(tracker, amount, RuxTimeGetCurrentMonotonicTime(), false);
}

uint64_t RuxRateTrackerGetRateWithTime(RuxRateTracker* tracker, RuxTime time)
{
    if (Empty(tracker))
        return 0;
    RuxMutexGuard guard(&tracker->mutex);
    return RateLocked(tracker, time);
}

uint64_t RuxRateTrackerGetRate(RuxRateTracker* tracker)
{
    return RuxRateTrackerGetRateWithTime(tracker, RuxTimeGetCurrentMonotonicTime());
}

uint64_t RuxRateTrackerGetAverage(RuxRateTracker* tracker, RuxTime time)
{
    if (Empty(tracker))
        return 0;
    RuxMutexGuard guard(&tracker->mutex);
    DoCleanUp(tracker, time);
    // The mean per sample, not per unit of time: amounts 100, 200 and 600 give 300. The count can
    // be zero here because the cleanup may have dropped everything.
    return tracker->sampleCount
               ? tracker->sampleTotal.load(std::memory_order_relaxed) / tracker->sampleCount
               : 0;
}

uint64_t RuxRateTrackerGetMax(RuxRateTracker* tracker, RuxTime time)
{
    if (Empty(tracker))
        return 0;
    RuxMutexGuard guard(&tracker->mutex);
    DoCleanUp(tracker, time);
    uint64_t result = 0;
    uint64_t index = tracker->headIdx;
    // Each bucket keeps its own maximum, so when the largest sample expires the next largest is
    // found without storing single samples.
    for (uint64_t n = tracker->bucketCount.load(std::memory_order_relaxed); n > 0; --n)
    {
        if (tracker->sampleBucket[index].max > result)
            result = tracker->sampleBucket[index].max;
        index = NextIndex(index);
    }
    return result;
}

uint32_t RuxRateTrackerGetMeasuredRate(RuxRateTracker* tracker)
{
    if (Empty(tracker))
        return 0;
    RuxMutexGuard guard(&tracker->mutex);
    DoCleanUp(tracker, RuxTimeGetCurrentMonotonicTime());
    if (tracker->bucketCount.load(std::memory_order_relaxed) == 0)
        return 0;
    // Uses the time actually spanned by the samples, unlike RateLocked. A total of 3000 spread
    // over 200 ms gives 15000 per second, where a 1 s window would give 3000.
    const RuxTime covered = tracker->sampleBucket[tracker->tailIdx].lastTime -
                            tracker->sampleBucket[tracker->headIdx].firstTime;
    // A lone sample spans no time, and a backward clock step can make the span negative; neither
    // gives a usable divisor.
    if (covered <= 0)
        return 0;
    return static_cast<uint32_t>(tracker->sampleTotal.load(std::memory_order_relaxed) *
                                 kNanosecondsPerSecond / static_cast<uint64_t>(covered));
}

// Reads the atomic without locking or expiring anything, so the result can still include samples
// older than the window.
uint64_t RuxRateTrackerGetTotal(const RuxRateTracker* tracker)
{
    return tracker->sampleTotal.load(std::memory_order_relaxed);
}

// Does the allocation ahead of time, so the first update need not. Calling it again on a built
// tracker simply succeeds.
bool RuxRateTrackerPrepare(RuxRateTracker* tracker)
{
    RuxMutexGuard module(&g_moduleMutex);
    if (tracker->constructed.load(std::memory_order_relaxed))
        return true;
    return !tracker->destructing && DoConstructInternal(tracker);
}

bool RuxRateTrackerAllocate(RuxRateTracker* tracker)
{
    RuxMutexGuard module(&g_moduleMutex);
    if (!tracker->constructed.load(std::memory_order_relaxed))
        return false;
    return AllocateInternal(tracker);
}

RuxClockRateTracker* RuxClockRateTrackerConstruct(RuxClockRateTracker* tracker,
                                                  uint64_t historyWindowSize,
                                                  RuxAllocator* allocator)
{
    RuxDeque_RuxClockRateTrackerSampleConstruct(&tracker->samples, allocator);
    tracker->historyWindowSize = historyWindowSize;
    return tracker;
}

void RuxClockRateTrackerDestruct(RuxClockRateTracker* tracker)
{
    RuxDeque_RuxClockRateTrackerSampleDestruct(&tracker->samples);
}

bool RuxClockRateTrackerUpdate(RuxClockRateTracker* tracker, uint32_t rtpTs, RuxTime time)
{
    const size_t stored = RuxDeque_RuxClockRateTrackerSampleSize(&tracker->samples);
    RUX_ASSERT(stored <= tracker->historyWindowSize);
    // The oldest sample makes room first: with a history of 3, the fourth sample pushes out the
    // first.
    if (stored > 0 && stored == tracker->historyWindowSize)
        RuxDeque_RuxClockRateTrackerSamplePopFront(&tracker->samples);
    const RuxClockRateTrackerSample sample = {time, rtpTs};
    return RuxDeque_RuxClockRateTrackerSamplePushBack(&tracker->samples, &sample);
}

// Averages the slopes between the given point and each stored sample. The point itself is not
// stored; that is the job of RuxClockRateTrackerUpdate.
uint64_t RuxClockRateTrackerGetRate(const RuxClockRateTracker* tracker, uint32_t rtpTs,
                                    RuxTime time)
{
    auto* samples = const_cast<RuxDeque_RuxClockRateTrackerSample*>(&tracker->samples);
    int64_t sum = 0;
    int64_t counted = 0;
    const size_t stored = RuxDeque_RuxClockRateTrackerSampleSize(samples);
    for (size_t i = 0; i < stored; ++i)
    {
        const RuxClockRateTrackerSample* s = RuxDeque_RuxClockRateTrackerSampleAt(samples, i);
        // An equal time would mean dividing by zero below, so the sample is left out of both the
        // sum and the count.
        if (s->time == time)
        {
            if (s->rtpTs != rtpTs)
                RUX_LOG(RUX_LOG_WARNING, g_category,
                        "Clock rate tracker previous sample %lu and current sample %lu are both "
                        "at monotonic time %lld.%09ld -- time resolution problem?",
                        static_cast<unsigned long>(s->rtpTs), static_cast<unsigned long>(rtpTs),
                        static_cast<long long>(time / 1000000000),
                        static_cast<long>(time % 1000000000));
            continue;
        }
        // Unsigned subtraction followed by the signed cast handles timestamp wraparound: from
        // 4294967000 to 704 is 1000 ticks. It holds while the two lie less than 2^31 ticks apart.
        const int64_t ticks = static_cast<int32_t>(rtpTs - s->rtpTs);
        // For example, 960 ticks in 20000000 ns give 48000 per second. The product fits, as 2^31
        // times 10^9 is below the int64_t limit.
        sum += ticks * static_cast<int64_t>(kNanosecondsPerSecond) / (time - s->time);
        ++counted;
    }
    if (counted == 0)
        return 0;
    // A stream restart makes the timestamps run backwards; a negative average is no clock rate.
    const int64_t average = sum / counted;
    return average > 0 ? static_cast<uint64_t>(average) : 0;
}

void RuxClockRateTrackerReset(RuxClockRateTracker* tracker)
{
    RuxDeque_RuxClockRateTrackerSampleClear(&tracker->samples);
}

bool RuxRateTrackerInitialize(void)
{
    g_category = RuxLogRegisterCategory("RuxRateTracker", "Rate tracker and calculator");
    if (g_category == -1)
        return false;
    return RuxMutexConstruct(&g_moduleMutex) != nullptr;
}

// Call it after the last tracker is destructed, because RuxRateTrackerDestruct still locks the
// module mutex.
void RuxRateTrackerUninitialize(void)
{
    RuxMutexDestruct(&g_moduleMutex);
    g_category = -1;
}

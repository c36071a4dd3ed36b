/*
 * Keeps two independent records of media frames: a ring buffer of recent frame numbers, whose fill
 * level after cleaning is the frame rate, and a map that remembers frames by source together with
 * a small block of data. No timer runs here; old entries go when a rate is asked for or when the
 * history is used. Each tracker has its own mutex, and the rate tracker's setup and teardown also
 * take a module mutex, so RuxMediaToolsInitialize has to come before the first tracker. Callers
 * may pass the time themselves, which has to be on the same clock for all calls on a tracker.
 */
#include "RuxMediaTools.h"

#include <new>

#include "RuxLog.h"
#include "RuxStdCLib.h"

namespace
{
constexpr uint64_t kCapacity = RUX_FRAME_RATE_TRACKER_CAPACITY;
constexpr size_t kBufferBytes = sizeof(RuxFrameRateTrackerEntry) * kCapacity;
// Times are in nanoseconds. With a window of exactly one second the number of entries is already
// the rate per second, without a division.
constexpr RuxTime kRateWindow = 1000000000;
constexpr RuxTime kHistoryAge = 2500000000;
// Lookups do not check the age, and a scan runs at most once per second, so a frame can still be
// found until it is almost 3.5 s old.
constexpr RuxTime kHistoryCleanUpInterval = 1000000000;

RuxLogCategory g_rateCategory = -1;
RuxLogCategory g_historyCategory = -1;
// Taken before a tracker's own mutex wherever both are needed; the reverse order could deadlock.
RuxMutex g_moduleMutex;

// A time b later than a gives 0, so an entry stamped after the caller's time counts as brand new
// and is not dropped.
RuxTime ClampedDifference(RuxTime a, RuxTime b)
{
    return a > b ? a - b : 0;
}

bool AllocateBuffer(RuxFrameRateTracker* t)
{
    void* block = RuxAllocatorAllocate(t->allocator, kBufferBytes);
    if (!block)
        return false;
    // Clears the block so that unused slots have a defined content.
    RuxMemSet(block, 0, kBufferBytes);
    t->buffer = static_cast<RuxFrameRateTrackerEntry*>(block);
    return true;
}

void FreeBuffer(RuxFrameRateTracker* t)
{
    if (t->buffer)
        RuxAllocatorDeallocate(t->allocator, t->buffer, kBufferBytes);
    // The null pointer makes a second call harmless and is what the update and rate functions test
    // to see that there is no buffer.
    t->buffer = nullptr;
}

// Expects the lock held, a buffer present and the number not yet stored. tailIdx is the newest
// entry and not the next free slot, so it stays put for the first entry. In a full ring the oldest
// entry gives way: with a capacity of 4, head 0 and tail 3, the tail moves to 0, the head to 1,
// the count drops to 3, and slot 0 is overwritten, which makes it 4 again.
bool Add(RuxFrameRateTracker* t, uint32_t frameNumber, RuxTime time)
{
    if (t->count > 0)
    {
        t->tailIdx = (t->tailIdx + 1) % kCapacity;
        if (t->count > 1 && t->tailIdx == t->headIdx)
        {
            --t->count;
            t->headIdx = (t->headIdx + 1) % kCapacity;
        }
    }
    t->buffer[t->tailIdx] = {frameNumber, time};
    if (t->count < kCapacity)
    {
        ++t->count;
        return true;
    }
    RUX_LOG(RUX_LOG_ERROR, g_rateCategory,
            "Frame Rate Buffer overflow [count:%lu tailIdx:%lu headIdx:%lu]",
            static_cast<unsigned long>(t->count), static_cast<unsigned long>(t->tailIdx),
            static_cast<unsigned long>(t->headIdx));
    return false;
}

void CleanUp(RuxFrameRateTracker* t, RuxTime time)
{
    if (t->count == 0)
        return;
    // If even the newest entry is too old, all are, and the ring is cleared in one go. An entry
    // exactly one second old still counts.
    if (ClampedDifference(time, t->buffer[t->tailIdx].time) > kRateWindow)
    {
        RuxMemSet(t->buffer, 0, kBufferBytes);
        t->headIdx = t->tailIdx = t->count = 0;
        return;
    }
    // Entries are taken to be in time order from head to tail, so the first recent one ends the
    // loop. The check above has shown the tail to be recent, so the loop stops there at the
    // latest.
    while (ClampedDifference(time, t->buffer[t->headIdx].time) > kRateWindow)
    {
        if (t->count == 0)
        {
            RUX_LOG(RUX_LOG_ERROR, g_rateCategory, "Invalid FrameRate Buffer count");
            return;
        }
        t->buffer[t->headIdx] = {};
        --t->count;
        t->headIdx = (t->headIdx + 1) % kCapacity;
    }
}

void HistoryCleanUp(RuxFrameHistoryTracker* t, RuxTime time)
{
    // A lastCleanUp of 0 means that no scan has run yet, so the first call always scans.
    if (t->lastCleanUp != 0 && time - t->lastCleanUp < kHistoryCleanUpInterval)
        return;
    RuxFrameHistoryMap& map = t->map.Get();
    RuxTime oldest = time;
    for (auto it = map.begin(); it != map.end();)
    {
        // At 5.0 s a frame from 2.4 s is 2.6 s old and goes, while one from 2.5 s is exactly at
        // the limit and stays.
        if (ClampedDifference(time, it->second.time) > kHistoryAge)
        {
            RUX_LOG(RUX_LOG_DEBUG, g_historyCategory,
                    "Removing outdated frame %lu:%lu from Frame tracker",
                    static_cast<unsigned long>(it->second.source),
                    static_cast<unsigned long>(it->second.frameNumber));
            // Erasing invalidates the iterator, so the loop goes on from the returned one and
            // skips the increment.
            it = map.erase(it);
            continue;
        }
        if (it->second.time < oldest)
            oldest = it->second.time;
        ++it;
    }
    t->oldestTime = oldest;
    t->lastCleanUp = time;
}

// A source can have many frames under the same key, so its range is searched one by one. The
// result points into the map and is only good while the tracker's mutex is held.
const RuxMediaFrameInfo* Find(RuxFrameHistoryTracker* t, uint32_t source, uint64_t frameNumber)
{
    auto [first, last] = t->map.Get().equal_range(source);
    for (auto it = first; it != last; ++it)
        if (it->second.frameNumber == frameNumber)
            return &it->second;
    return nullptr;
}

// Turns a failed allocation into false so that the exception does not reach the callers. It does
// not look for duplicates; AddFrame does that first, and a copied map has none to add.
bool Insert(RuxFrameHistoryTracker* t, const RuxMediaFrameInfo& info)
{
    try
    {
        t->map.Get().emplace(info.source, info);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        RUX_LOG(RUX_LOG_ERROR, g_historyCategory,
                "Media Frame Track buffer entry insertion failed");
        return false;
    }
}
}  // namespace

RuxFrameRateTracker* RuxFrameRateTrackerConstruct(RuxFrameRateTracker* tracker,
                                                  RuxAllocator* allocator)
{
    RuxMutexGuard module(&g_moduleMutex);
    tracker->buffer = nullptr;
    tracker->headIdx = tracker->tailIdx = tracker->count = 0;
    tracker->allocator = allocator;
    if (!RuxMutexConstruct(&tracker->mutex))
        return nullptr;
    if (!AllocateBuffer(tracker))
    {
        RuxMutexDestruct(&tracker->mutex);
        return nullptr;
    }
    return tracker;
}

RuxFrameRateTracker* RuxFrameRateTrackerConstructCopy(RuxFrameRateTracker* tracker,
                                                      RuxFrameRateTracker* other)
{
    RuxMutexGuard module(&g_moduleMutex);
    // Holds the source still so that indices, count and buffer belong to the same moment.
    RuxMutexGuard source(&other->mutex);
    tracker->buffer = nullptr;
    tracker->headIdx = other->headIdx;
    tracker->tailIdx = other->tailIdx;
    tracker->count = other->count;
    tracker->allocator = other->allocator;
    if (!RuxMutexConstruct(&tracker->mutex))
        return nullptr;
    // A source whose buffer was freed gives a copy without one, which needs
    // RuxFrameRateTrackerAllocate before it can record frames.
    if (other->buffer)
    {
        if (!AllocateBuffer(tracker))
        {
            RuxMutexDestruct(&tracker->mutex);
            return nullptr;
        }
        RuxMemCpy(tracker->buffer, other->buffer, kBufferBytes);
    }
    return tracker;
}

void RuxFrameRateTrackerDestruct(RuxFrameRateTracker* tracker)
{
    RuxMutexGuard module(&g_moduleMutex);
    {
        // The inner scope releases the mutex before it is destructed below.
        RuxMutexGuard guard(&tracker->mutex);
        FreeBuffer(tracker);
    }
    RuxMutexDestruct(&tracker->mutex);
}

bool RuxFrameRateTrackerUpdateWithTime(RuxFrameRateTracker* tracker, uint32_t frameNumber,
                                       RuxTime time)
{
    RuxMutexGuard guard(&tracker->mutex);
    if (!tracker->buffer)
        return false;
    // The search is limited to the counted entries, because unused slots are zeroed and would look
    // like frame number 0.
    for (uint64_t i = 0, index = tracker->headIdx; i < tracker->count;
         ++i, index = (index + 1) % kCapacity)
    {
        if (tracker->buffer[index].frameNumber == frameNumber)
        {
            RUX_LOG(RUX_LOG_DEBUG, g_rateCategory,
                    "FrameRate Buffer update: frame [%u] was found in the buffer, not added",
                    frameNumber);
            // A repeat is a success but keeps its first time, so it neither raises the rate nor
            // stays longer in the window.
            return true;
        }
    }
    if (Add(tracker, frameNumber, time))
        return true;
    RUX_LOG(RUX_LOG_ERROR, g_rateCategory, "Frame insertion failed");
    return false;
}

bool RuxFrameRateTrackerUpdate(RuxFrameRateTracker* tracker, uint32_t frameNumber)
{
    return RuxFrameRateTrackerUpdateWithTime(tracker, frameNumber,
                                             RuxTimeGetCurrentMonotonicTime());
}

// Reading the rate also removes old entries. With frames at 0, 0.4 and 1.2 s, a call at 1.3 s
// drops the first, which is 1.3 s old, and returns 2. Without a buffer the rate is 0.
uint64_t RuxFrameRateTrackerGetRateWithTime(RuxFrameRateTracker* tracker, RuxTime time)
{
    RuxMutexGuard guard(&tracker->mutex);
    if (!tracker->buffer)
        return 0;
    CleanUp(tracker, time);
    return tracker->count;
}

uint64_t RuxFrameRateTrackerGetRate(RuxFrameRateTracker* tracker)
{
    return RuxFrameRateTrackerGetRateWithTime(tracker, RuxTimeGetCurrentMonotonicTime());
}

// False means either that a buffer is already there, whose contents are then kept, or that the
// allocation failed.
bool RuxFrameRateTrackerAllocate(RuxFrameRateTracker* tracker)
{
    RuxMutexGuard module(&g_moduleMutex);
    RuxMutexGuard guard(&tracker->mutex);
    if (tracker->buffer)
        return false;
    tracker->headIdx = tracker->tailIdx = tracker->count = 0;
    return AllocateBuffer(tracker);
}

// The tracker itself stays valid: updates return false and the rate is 0 until a buffer is
// allocated again.
void RuxFrameRateTrackerFree(RuxFrameRateTracker* tracker)
{
    RuxMutexGuard module(&g_moduleMutex);
    RuxMutexGuard guard(&tracker->mutex);
    FreeBuffer(tracker);
    tracker->headIdx = tracker->tailIdx = tracker->count = 0;
}

RuxFrameHistoryTracker* RuxFrameHistoryTrackerConstruct(RuxFrameHistoryTracker* tracker,
                                                        RuxAllocator* allocator)
{
    tracker->allocator = allocator;
    tracker->lastCleanUp = 0;
    tracker->oldestTime = 0;
    try
    {
        tracker->map.Create(
            0, std::hash<uint32_t>(), std::equal_to<uint32_t>(),
            RuxStdAllocator<std::pair<const uint32_t, RuxMediaFrameInfo>>(allocator));
    }
    catch (const std::bad_alloc&)
    {
        RUX_LOG(RUX_LOG_ERROR, g_historyCategory,
                "Map construction failed for Frame Track buffer ");
        return nullptr;
    }
    if (!RuxMutexConstruct(&tracker->mutex))
    {
        RUX_LOG(RUX_LOG_ERROR, g_historyCategory,
                "Mutex construction failed for Frame Track buffer ");
        // The map already exists at this point and has to be undone, so that a null result leaves
        // nothing to destruct.
        tracker->map.Destroy();
        return nullptr;
    }
    return tracker;
}

RuxFrameHistoryTracker* RuxFrameHistoryTrackerConstructCopy(RuxFrameHistoryTracker* tracker,
                                                            RuxFrameHistoryTracker* other)
{
    if (!RuxFrameHistoryTrackerConstruct(tracker, other->allocator))
        return nullptr;
    // Only the source is locked, since nobody else can know the new tracker yet.
    RuxMutexGuard source(&other->mutex);
    for (const auto& [source_, info] : other->map.Get())
    {
        if (!Insert(tracker, info))
        {
            RUX_LOG(RUX_LOG_ERROR, g_historyCategory, "Map copy failed for Frame Track buffer ");
            RuxFrameHistoryTrackerDestruct(tracker);
            return nullptr;
        }
    }
    // Carries over the scan time too, so the copy cleans up on the same schedule as its source.
    tracker->lastCleanUp = other->lastCleanUp;
    tracker->oldestTime = other->oldestTime;
    return tracker;
}

RuxFrameHistoryTracker* RuxFrameHistoryTrackerAssign(RuxFrameHistoryTracker* tracker,
                                                     RuxFrameHistoryTracker* other)
{
    // Assigning a tracker to itself would otherwise destroy the source before it is copied. After
    // a null result the target is no longer constructed and must not be destructed again.
    if (tracker == other)
        return tracker;
    RuxFrameHistoryTrackerDestruct(tracker);
    return RuxFrameHistoryTrackerConstructCopy(tracker, other);
}

// Takes no lock, so no other thread may still be using the tracker.
void RuxFrameHistoryTrackerDestruct(RuxFrameHistoryTracker* tracker)
{
    tracker->map.Destroy();
    RuxMutexDestruct(&tracker->mutex);
}

bool RuxFrameHistoryTrackerAddFrame(RuxFrameHistoryTracker* tracker, uint32_t source,
                                    uint64_t frameNumber,
                                    const uint8_t data[RUX_MEDIA_FRAME_DATA_SIZE], RuxTime time)
{
    RuxMutexGuard guard(&tracker->mutex);
    HistoryCleanUp(tracker, time);
    if (Find(tracker, source, frameNumber))
    {
        RUX_LOG(RUX_LOG_DEBUG, g_historyCategory,
                "frame %lu:%lu already in Frame tracker, not added",
                static_cast<unsigned long>(source), static_cast<unsigned long>(frameNumber));
        // The data and time of the first call are kept; a repeat does not refresh them.
        return true;
    }
    RuxMediaFrameInfo info = {source, time, frameNumber, {}};
    RuxMemCpy(info.data, data, RUX_MEDIA_FRAME_DATA_SIZE);
    if (!Insert(tracker, info))
    {
        RUX_LOG(RUX_LOG_ERROR, g_historyCategory, "Failed to add frame to Frame Track buffer");
        return false;
    }
    RUX_LOG(RUX_LOG_DEBUG, g_historyCategory, "frame %lu:%lu added to Frame tracker",
            static_cast<unsigned long>(source), static_cast<unsigned long>(frameNumber));
    return true;
}

bool RuxFrameHistoryTrackerHasFrame(RuxFrameHistoryTracker* tracker, uint32_t source,
                                    uint64_t frameNumber, uint8_t data[RUX_MEDIA_FRAME_DATA_SIZE],
                                    RuxTime time)
{
    RuxMutexGuard guard(&tracker->mutex);
    HistoryCleanUp(tracker, time);
    const RuxMediaFrameInfo* info = Find(tracker, source, frameNumber);
    if (!info)
    {
        RUX_LOG(RUX_LOG_DEBUG, g_historyCategory,
                "frame %lu:%lu NOT found if the Frame history tracker",
                static_cast<unsigned long>(source), static_cast<unsigned long>(frameNumber));
        return false;
    }
    // Copied out under the lock, because a later scan may erase the entry. When the frame is not
    // found, the caller's buffer is left untouched.
    RuxMemCpy(data, info->data, RUX_MEDIA_FRAME_DATA_SIZE);
    RUX_LOG(RUX_LOG_DEBUG, g_historyCategory, "frame %lu:%lu found if the Frame history tracker",
            static_cast<unsigned long>(source), static_cast<unsigned long>(frameNumber));
    return true;
}

bool RuxMediaToolsInitialize(void)
{
    g_rateCategory =
        RuxLogRegisterCategory("RuxFrameRateTracker", "Frame rate tracker and calculator");
    g_historyCategory =
        RuxLogRegisterCategory("RuxFrameTracker", "Tracker of relayed/dropped frames");
    if (g_rateCategory == -1 || g_historyCategory == -1)
        return false;
    return RuxMutexConstruct(&g_moduleMutex) != nullptr;
}

// Rate trackers lock the module mutex when they are destructed, so they have to be gone before
// this call.
void RuxMediaToolsUninitialize(void)
{
    RuxMutexDestruct(&g_moduleMutex);
    g_rateCategory = -1;
    g_historyCategory = -1;
}

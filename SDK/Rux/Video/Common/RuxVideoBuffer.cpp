#include "RuxVideoBuffer.h"

#include <algorithm>

#include "RuxAssert.h"
#include "RuxLog.h"
#include "RuxThread.h"
#include "RuxVideoCommon.h"

namespace
{
constexpr RuxTime kWindowPeriod = 5'000'000'000;
constexpr RuxTime kDefaultMaxDelay = 70'000'000;
constexpr RuxTime kEarlyThreshold = 10'000'000;
constexpr RuxTime kLongestPace = 999'999'999;
constexpr RuxTime kSleepMargin = 5'000'000;
constexpr uint32_t kFirstCapacity = 32;

int32_t Ms(RuxTime t)
{
    return static_cast<int32_t>(t / 1'000'000);
}

const char* NameOf(const RuxVideoBuffer* b)
{
    const char* name = RuxStringCStr(&b->name);
    return name ? name : "";
}

RuxVideoBufferEntry& At(RuxVideoBuffer* b, uint32_t i)
{
    return b->entries[(b->head + i) % b->capacity];
}

void RemoveFront(RuxVideoBuffer* b)
{
    RuxVideoFrameDestruct(&At(b, 0).frame);
    b->head = (b->head + 1) % b->capacity;
    --b->count;
}

void RecomputeTotalDuration(RuxVideoBuffer* b)
{
    RuxMutexGuard guard(&b->lock);
    b->totalDuration =
        b->count == 0 ? 0 : At(b, b->count - 1).frame.captureTime - At(b, 0).frame.captureTime;
}

// Moves the queue into storage of twice the slots; false, queue untouched, when memory runs out.
bool Grow(RuxVideoBuffer* b)
{
    const uint32_t capacity = b->capacity == 0 ? kFirstCapacity : 2 * b->capacity;
    const size_t bytes = capacity * sizeof(RuxVideoBufferEntry);
    auto* entries = static_cast<RuxVideoBufferEntry*>(RuxAllocatorAllocate(b->allocator, bytes));
    if (!entries)
        return false;
    for (uint32_t i = 0; i < b->count; ++i)
    {
        entries[i].number = At(b, i).number;
        if (!RuxVideoFrameConstructCopy(&entries[i].frame, &At(b, i).frame))
        {
            for (uint32_t k = 0; k < i; ++k) RuxVideoFrameDestruct(&entries[k].frame);
            RuxAllocatorDeallocate(b->allocator, entries, bytes);
            return false;
        }
    }
    for (uint32_t i = 0; i < b->count; ++i) RuxVideoFrameDestruct(&At(b, i).frame);
    if (b->entries)
        RuxAllocatorDeallocate(b->allocator, b->entries, b->capacity * sizeof(RuxVideoBufferEntry));
    b->entries = entries;
    b->capacity = capacity;
    b->head = 0;
    return true;
}

void Append(RuxVideoBuffer* b, const RuxVideoFrame* frame)
{
    // The ring is full while one slot remains free.
    if (b->count + 1 >= b->capacity && !Grow(b))
        return;
    RuxVideoBufferEntry& slot = b->entries[(b->head + b->count) % b->capacity];
    if (!RuxVideoFrameConstructCopy(&slot.frame, frame))
        return;
    slot.number = b->framesIn;
    ++b->count;
}

void ClearQueue(RuxVideoBuffer* b)
{
    while (b->count > 0) RemoveFront(b);
}

// Hands the front frame to the caller and updates what a release changes.
bool ReleaseFront(RuxVideoBuffer* b, RuxVideoFrame* frame, RuxTime now)
{
    if (!RuxVideoFrameAssign(frame, &At(b, 0).frame))
        return false;
    b->lastGetTime = now;
    b->lastCaptureTime = At(b, 0).frame.captureTime;
    RemoveFront(b);
    RecomputeTotalDuration(b);
    RUX_ASSERT(b->totalDuration >= 0);
    ++b->framesOut;
    return true;
}

// The interval since the last release, sampled into the render window once a frame was released
// (before that it is the clock's whole age, which would hide early frames for one or two windows).
RuxTime SampleInterval(RuxVideoBuffer* b, RuxTime now)
{
    const RuxTime interval = now - b->lastGetTime;
    if (b->framesOut > 0)
        RuxMinMaxTrackerUpdate(&b->renderWindow, now, interval);
    return interval;
}
}  // namespace

RuxVideoBufferStats* RuxVideoBufferStatsConstruct(RuxVideoBufferStats* stats,
                                                  RuxAllocator* allocator)
{
    if (!RuxStringConstructDefault(&stats->name, allocator))
        return nullptr;
    stats->currentDelay = 0;
    stats->frameRate = 0;
    stats->underruns = 0;
    stats->overruns = 0;
    return stats;
}

RuxVideoBufferStats* RuxVideoBufferStatsConstructCopy(RuxVideoBufferStats* stats,
                                                      const RuxVideoBufferStats* other)
{
    if (!RuxStringConstructCopy(&stats->name, &other->name))
        return nullptr;
    stats->currentDelay = other->currentDelay;
    stats->frameRate = other->frameRate;
    stats->underruns = other->underruns;
    stats->overruns = other->overruns;
    return stats;
}

RuxVideoBufferStats* RuxVideoBufferStatsAssign(RuxVideoBufferStats* stats,
                                               const RuxVideoBufferStats* other)
{
    if (!RuxStringAssign(&stats->name, &other->name))
        return nullptr;
    stats->currentDelay = other->currentDelay;
    stats->frameRate = other->frameRate;
    stats->underruns = other->underruns;
    stats->overruns = other->overruns;
    return stats;
}

void RuxVideoBufferStatsDestruct(RuxVideoBufferStats* stats)
{
    RuxStringDestruct(&stats->name);
}

bool RuxVideoBufferStatsEqual(const RuxVideoBufferStats* a, const RuxVideoBufferStats* b)
{
    return RuxStringEqual(&a->name, &b->name) && a->currentDelay == b->currentDelay &&
           a->frameRate == b->frameRate && a->underruns == b->underruns &&
           a->overruns == b->overruns;
}

RuxVideoBuffer* RuxVideoBufferConstruct(RuxVideoBuffer* buffer, RuxAllocator* allocator)
{
    if (!RuxMutexConstruct(&buffer->lock))
        return nullptr;
    buffer->allocator = allocator;
    buffer->totalDuration = 0;
    buffer->minDelay = 0;
    buffer->maxDelay = kDefaultMaxDelay;
    buffer->buffering = 1;
    buffer->lastCaptureTime = buffer->lastAddTime = buffer->lastGetTime = 0;
    buffer->framesIn = buffer->framesOut = 0;
    buffer->entries = nullptr;
    buffer->capacity = buffer->head = buffer->count = 0;
    if (!RuxStringConstructDefault(&buffer->name, allocator))
    {
        RuxMutexDestruct(&buffer->lock);
        return nullptr;
    }
    if (!RuxVideoBufferStatsConstruct(&buffer->statistics, allocator))
    {
        RuxStringDestruct(&buffer->name);
        RuxMutexDestruct(&buffer->lock);
        return nullptr;
    }
    RuxMinMaxTrackerConstruct(&buffer->arrivalWindow, kWindowPeriod, allocator);
    RuxMinMaxTrackerConstruct(&buffer->renderWindow, kWindowPeriod, allocator);
    return buffer;
}

void RuxVideoBufferDestruct(RuxVideoBuffer* buffer)
{
    ClearQueue(buffer);
    if (buffer->entries)
        RuxAllocatorDeallocate(buffer->allocator, buffer->entries,
                               buffer->capacity * sizeof(RuxVideoBufferEntry));
    buffer->entries = nullptr;
    RuxVideoBufferStatsDestruct(&buffer->statistics);
    RuxStringDestruct(&buffer->name);
    RuxMutexDestruct(&buffer->lock);
}

RuxVideoBuffer* RuxVideoBufferConstructCopy(RuxVideoBuffer* buffer, const RuxVideoBuffer* other)
{
    if (!RuxVideoBufferConstruct(buffer, other->allocator))
        return nullptr;
    RuxMutexGuard guard(const_cast<RuxMutex*>(&other->lock));
    if (!RuxStringAssign(&buffer->name, &other->name) ||
        !RuxVideoBufferStatsAssign(&buffer->statistics, &other->statistics))
    {
        guard.Unlock();
        RuxVideoBufferDestruct(buffer);
        return nullptr;
    }
    buffer->totalDuration = other->totalDuration;
    buffer->minDelay = other->minDelay;
    buffer->maxDelay = other->maxDelay;
    buffer->buffering = other->buffering;
    buffer->lastCaptureTime = other->lastCaptureTime;
    buffer->lastAddTime = other->lastAddTime;
    buffer->lastGetTime = other->lastGetTime;
    buffer->framesIn = other->framesIn;
    buffer->framesOut = other->framesOut;
    buffer->arrivalWindow = other->arrivalWindow;
    buffer->renderWindow = other->renderWindow;
    return buffer;
}

bool RuxVideoBufferSetDelays(RuxVideoBuffer* buffer, RuxTime minDelay, RuxTime maxDelay)
{
    RuxMutexGuard guard(&buffer->lock);
    buffer->minDelay = minDelay;
    buffer->maxDelay = maxDelay;
    return true;
}

bool RuxVideoBufferSetName(RuxVideoBuffer* buffer, const char* name)
{
    RuxMutexGuard guard(&buffer->lock);
    const bool named = RuxStringAssignCStr(&buffer->name, name) != nullptr;
    return RuxStringAssignCStr(&buffer->statistics.name, name) != nullptr && named;
}

void RuxVideoBufferClear(RuxVideoBuffer* buffer)
{
    RuxMutexGuard guard(&buffer->lock);
    ClearQueue(buffer);
}

RuxTime RuxVideoBufferGetTotalDuration(RuxVideoBuffer* buffer)
{
    RuxMutexGuard guard(&buffer->lock);
    if (buffer->count == 0)
        return 0;
    return At(buffer, buffer->count - 1).frame.captureTime - At(buffer, 0).frame.captureTime;
}

int32_t RuxVideoBufferGetTotalDurationMs(RuxVideoBuffer* buffer)
{
    return Ms(RuxVideoBufferGetTotalDuration(buffer));
}

uint32_t RuxVideoBufferGetQueueSize(RuxVideoBuffer* buffer)
{
    RuxMutexGuard guard(&buffer->lock);
    return buffer->count;
}

const RuxVideoBufferStats* RuxVideoBufferGetStatistics(RuxVideoBuffer* buffer)
{
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    RuxMutexGuard guard(&buffer->lock);
    const RuxTime latest = std::max(buffer->lastAddTime, buffer->lastGetTime);
    const RuxTime extra = std::max<RuxTime>(0, now - latest);
    buffer->statistics.currentDelay =
        Ms(extra) > 1000 ? buffer->totalDuration : buffer->totalDuration + extra;
    return &buffer->statistics;
}

bool RuxVideoBufferAddFrame(RuxVideoBuffer* buffer, const RuxVideoFrame* frame)
{
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    RuxMutexGuard guard(&buffer->lock);
    if (buffer->count > 0 && frame->captureTime < At(buffer, buffer->count - 1).frame.captureTime)
    {
        RUX_LOG(RUX_LOG_WARNING, g_ruxVideoBufferLogCategory,
                "Added frame for (%s) is earlier then the last frame in the buffer. Clearing "
                "buffer.",
                NameOf(buffer));
        ClearQueue(buffer);
    }
    ++buffer->framesIn;
    buffer->lastAddTime = now;
    const int32_t sizeBefore = Ms(buffer->totalDuration);
    Append(buffer, frame);
    while (buffer->count > RUX_VIDEO_BUFFER_MAX_FRAMES)
    {
        ++buffer->statistics.overruns;
        RUX_LOG(RUX_LOG_INFO, g_ruxVideoBufferLogCategory,
                "Dropping frame for (%s) due to maximum buffer size limit of %d frames. Size %dms. "
                "%d Overruns.",
                NameOf(buffer), RUX_VIDEO_BUFFER_MAX_FRAMES, sizeBefore,
                static_cast<int32_t>(buffer->statistics.overruns));
        RemoveFront(buffer);
    }
    RecomputeTotalDuration(buffer);
    return true;
}

uint32_t RuxVideoBufferResize(RuxVideoBuffer* buffer, RuxTime rendererDelay)
{
    uint32_t added = 0;
    while (buffer->totalDuration > buffer->maxDelay && buffer->count > 0)
    {
        ++buffer->statistics.overruns;
        ++added;
        RUX_LOG(RUX_LOG_INFO, g_ruxVideoBufferLogCategory,
                "Dropping frame %d for (%s) due to maximum delay limit of %dms. Size %dms. "
                "Overruns %d.",
                static_cast<int32_t>(At(buffer, 0).number), NameOf(buffer), Ms(buffer->maxDelay),
                Ms(buffer->totalDuration), static_cast<int32_t>(buffer->statistics.overruns));
        RemoveFront(buffer);
        RecomputeTotalDuration(buffer);
    }
    uint32_t due = 0;
    while (due < buffer->count &&
           !(At(buffer, due).frame.captureTime - buffer->lastCaptureTime > rendererDelay))
        ++due;
    if (due >= buffer->count || due < 2)
        return added;
    for (uint32_t j = 1; j <= due - 1; ++j)
    {
        ++buffer->statistics.overruns;
        ++added;
        RUX_LOG(RUX_LOG_WARNING, g_ruxVideoBufferLogCategory,
                "Skipping frame %d (%d of %d) for (%s) due to %dms renderer delay. %d Overruns.",
                static_cast<int32_t>(At(buffer, 0).number), static_cast<int32_t>(j),
                static_cast<int32_t>(due - 1), NameOf(buffer), Ms(rendererDelay),
                static_cast<int32_t>(buffer->statistics.overruns));
        RemoveFront(buffer);
    }
    return added;
}

bool RuxVideoBufferGetFrame(RuxVideoBuffer* buffer, RuxVideoFrame* frame)
{
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    RuxMutexGuard guard(&buffer->lock);
    if (buffer->count == 0)
        return false;
    const RuxTime sinceAdd = now - buffer->lastAddTime;
    if (buffer->minDelay != 0 && sinceAdd > 3 * buffer->minDelay)
    {
        RUX_LOG(RUX_LOG_DEBUG, g_ruxVideoBufferLogCategory,
                "In/Out delay %dms exceeds minDelay %dms by 3x for (%s) with queue size of %d and "
                "totalDelay of %dms. Assuming stream stopped transmitting.",
                Ms(sinceAdd), Ms(buffer->minDelay), NameOf(buffer),
                static_cast<int32_t>(buffer->count), Ms(buffer->totalDuration));
    }
    else if (buffer->totalDuration < buffer->minDelay)
    {
        ++buffer->statistics.underruns;
        buffer->buffering = 1;
        return false;
    }
    buffer->buffering = 0;
    const RuxTime interval = SampleInterval(buffer, now);
    const RuxTime jitter = RuxMinMaxTrackerGetMaximum(&buffer->renderWindow);
    RuxVideoBufferResize(buffer, interval);
    if (buffer->count == 0)
        return false;
    const RuxVideoBufferEntry& front = At(buffer, 0);
    const RuxTime gap = front.frame.captureTime - buffer->lastCaptureTime;
    const RuxTime earliness = gap - interval;
    if (earliness > jitter && earliness > kEarlyThreshold && interval <= kLongestPace &&
        gap <= kLongestPace)
    {
        RUX_LOG(RUX_LOG_INFO, g_ruxVideoBufferLogCategory,
                "Frame %d is %dms early for (%s). Queue size: %d Delay: %dms Fps: %d",
                static_cast<int32_t>(front.number), Ms(earliness), NameOf(buffer),
                static_cast<int32_t>(buffer->count), Ms(buffer->totalDuration),
                static_cast<int32_t>(buffer->statistics.frameRate));
        return false;
    }
    if (!ReleaseFront(buffer, frame, now))
        return false;
    RuxMinMaxTrackerUpdate(&buffer->arrivalWindow, now, gap);
    const RuxTime fastest = RuxMinMaxTrackerGetMinimum(&buffer->arrivalWindow);
    buffer->statistics.frameRate = fastest > 0 ? 1'000'000'000 / fastest : 0;
    return true;
}

bool RuxVideoBufferGetFrameBlocking(RuxVideoBuffer* buffer, RuxVideoFrame* frame)
{
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    RuxMutexGuard guard(&buffer->lock);
    if (buffer->count == 0)
        return false;
    if (buffer->totalDuration < buffer->minDelay)
    {
        ++buffer->statistics.underruns;
        buffer->buffering = 1;
        return false;
    }
    buffer->buffering = 0;
    const RuxTime interval = SampleInterval(buffer, now);
    const RuxTime jitter = RuxMinMaxTrackerGetMaximum(&buffer->renderWindow);
    RuxVideoBufferResize(buffer, interval);
    if (buffer->count == 0)
        return false;
    const uint32_t number = At(buffer, 0).number;
    const RuxTime gap = At(buffer, 0).frame.captureTime - buffer->lastCaptureTime;
    if (!ReleaseFront(buffer, frame, now))
        return false;
    const RuxTime earliness = gap - interval;
    // Paces only frames earlier than the jitter allowance, the opposite of the hold-back test.
    if (earliness < jitter && earliness > kEarlyThreshold && interval <= kLongestPace &&
        gap <= kLongestPace)
    {
        const RuxTime sleep = earliness - kSleepMargin;
        RUX_LOG(RUX_LOG_INFO, g_ruxVideoBufferLogCategory,
                "Frame %d is %dms early for (%s), sleep. Queue size is %d. Delay is %dms.",
                static_cast<int32_t>(number), Ms(sleep), NameOf(buffer),
                static_cast<int32_t>(buffer->count), Ms(buffer->totalDuration));
        guard.Unlock();
        RuxThreadSleepUntil(now + sleep);
    }
    return true;
}

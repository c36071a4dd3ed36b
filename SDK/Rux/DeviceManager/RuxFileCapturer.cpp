#include "RuxFileCapturer.h"

#include <algorithm>
#include <cstring>

#include "RuxCaptureFile.h"

RuxLogCategory g_ruxFileCapturerLogCategory = -1;

namespace
{
constexpr RuxTime kMillisecond = 1000 * 1000;

// One record read from the file: its picture's description and its own data block.
struct QueuedRecord
{
    RuxMediaFormat format;
    int32_t width;
    int32_t height;
    uint8_t* data;
    uint64_t size;
};

int32_t MidPriority()
{
    return (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
}

void FreeRecord(RuxAllocator* a, QueuedRecord* r)
{
    RuxAllocatorDeallocate(a, r->data, r->size);
    RuxAllocatorDeallocate(a, r, sizeof(QueuedRecord));
}

void FreeQueue(RuxAllocator* a, RuxDeque_RuxVoidPtr* q)
{
    while (!RuxDeque_RuxVoidPtrEmpty(q))
    {
        FreeRecord(a, static_cast<QueuedRecord*>(*RuxDeque_RuxVoidPtrFront(q)));
        RuxDeque_RuxVoidPtrPopFront(q);
    }
}

// Reads one record into a queue entry; sets the capturer's interval from it.
int32_t ReadRecord(RuxFileCapturer* c, QueuedRecord** out)
{
    RuxCaptureRecordHeader h;
    uint8_t* data = nullptr;
    const int32_t result =
        RuxCaptureFileReadRecord_(&c->file, c->allocator, &h, &data, g_ruxFileCapturerLogCategory);
    if (result != RUX_CAPTURE_RECORD_READ)
        return result;
    auto* r = static_cast<QueuedRecord*>(RuxAllocatorAllocate(c->allocator, sizeof(QueuedRecord)));
    if (!r)
    {
        RuxAllocatorDeallocate(c->allocator, data, h.size);
        return RUX_CAPTURE_RECORD_BAD;
    }
    *r = {h.format, h.width, h.height, data, h.size};
    {
        RuxMutexGuard guard(&c->mutex);
        c->frameInterval = h.interval;
    }
    *out = r;
    return RUX_CAPTURE_RECORD_READ;
}

bool Push(RuxFileCapturer* c, RuxDeque_RuxVoidPtr* q, QueuedRecord* r)
{
    void* element = r;
    RuxMutexGuard guard(&c->mutex);
    return RuxDeque_RuxVoidPtrPushBack(q, &element);
}

size_t QueueSize(RuxFileCapturer* c)
{
    RuxMutexGuard guard(&c->mutex);
    return RuxDeque_RuxVoidPtrSize(&c->queue);
}

bool Running(RuxFileCapturer* c)
{
    return c->running.load(std::memory_order_acquire);
}

RuxTime Interval(RuxFileCapturer* c)
{
    RuxMutexGuard guard(&c->mutex);
    return c->frameInterval;
}

void Deliver(RuxFileCapturer* c, const QueuedRecord* r, RuxTime captureTime, RuxTime wallTime,
             const char* debugText)
{
    RuxFileCapturerFrameCallback callback;
    void* userData;
    {
        RuxMutexGuard guard(&c->mutex);
        callback = c->frameCallback;
        userData = c->userData;
    }
    RuxVideoFrame frame;
    if (!RuxVideoFrameConstructFromExternal(&frame, r->data, r->size, &r->format, r->width,
                                            r->height, 1, 1, captureTime, wallTime, c->allocator))
        return;
    if (callback)
    {
        callback(c, &frame, userData);
        if (debugText)
            RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxFileCapturerLogCategory, debugText);
    }
    RuxVideoFrameDestruct(&frame);
}

intptr_t MemoryLoop(RuxThread*, void* argument)
{
    auto* c = static_cast<RuxFileCapturer*>(argument);
    RuxTime next = RuxTimeGetCurrentMonotonicTime();
    const size_t n = QueueSize(c);
    size_t i = 0;
    while (n > 0 && Running(c))
    {
        const RuxTime t = RuxTimeGetCurrentMonotonicTime();
        const RuxTime interval = Interval(c);
        if (next + 2 * interval < t || t + interval < next)
            next = t + interval;
        else
            next += interval;
        const QueuedRecord* r;
        {
            RuxMutexGuard guard(&c->mutex);
            r = static_cast<const QueuedRecord*>(*RuxDeque_RuxVoidPtrAt(&c->queue, i));
        }
        i = i + 1 == n ? 0 : i + 1;
        Deliver(c, r, next, RuxTimeGetCurrentWallTime(),
                "File capturer (non disk read) callback called");
        RuxInterruptableSleeperSleepUntil(&c->replaySleeper, next);
    }
    return 0;
}

uint32_t QueueTarget(const RuxFileCapturer* c)
{
    return c->preloadLimit == 0 ? 60 : c->preloadLimit - c->preloadLimit / 4;
}

intptr_t DiskLoop(RuxThread*, void* argument)
{
    auto* c = static_cast<RuxFileCapturer*>(argument);
    const size_t threshold = std::min<size_t>(10, QueueTarget(c));
    RuxTime next = RuxTimeGetCurrentMonotonicTime();
    while (Running(c))
    {
        const RuxTime t = RuxTimeGetCurrentMonotonicTime();
        const RuxTime interval = Interval(c);
        if (next + 4 * interval < t || t + 4 * interval < next)
        {
            next = t + interval;
            RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxFileCapturerLogCategory,
                         "File capturer thread woke up too early or too late; resetting wake up "
                         "time");
        }
        else
        {
            next += interval;
        }
        // Wait for the buffer without moving the schedule; once the reading ended, what is queued
        // still plays.
        while (Running(c) &&
               QueueSize(c) < (c->readingEnded.load(std::memory_order_acquire) ? 1 : threshold))
            RuxInterruptableSleeperSleepUntil(&c->replaySleeper,
                                              RuxTimeGetCurrentMonotonicTime() + 10 * kMillisecond);
        if (!Running(c))
            break;
        QueuedRecord* r;
        {
            RuxMutexGuard guard(&c->mutex);
            r = static_cast<QueuedRecord*>(*RuxDeque_RuxVoidPtrFront(&c->queue));
            RuxDeque_RuxVoidPtrPopFront(&c->queue);
        }
        // The buffer tops the queue up at once: a target below the threshold would otherwise be
        // refilled only every 100 ms, one frame per refill, whatever the file's rate.
        RuxInterruptableSleeperWake(&c->bufferSleeper);
        Deliver(c, r, next, RuxTimeGetCurrentWallTime(),
                "File capturer (disk read) callback called");
        FreeRecord(c->allocator, r);
        RuxInterruptableSleeperSleepUntil(&c->replaySleeper, next);
    }
    return 0;
}

intptr_t BufferLoop(RuxThread*, void* argument)
{
    auto* c = static_cast<RuxFileCapturer*>(argument);
    const size_t target = QueueTarget(c);
    bool reading = true;
    while (Running(c))
    {
        bool rewound = false;
        while (reading && Running(c) && QueueSize(c) < target)
        {
            QueuedRecord* r = nullptr;
            const int32_t result = ReadRecord(c, &r);
            if (result == RUX_CAPTURE_RECORD_END)
            {
                // A file without a single record would rewind for ever.
                if (rewound || !RuxFileSetPosition(&c->file, 0))
                    reading = false;
                rewound = true;
                continue;
            }
            if (result == RUX_CAPTURE_RECORD_BAD)
            {
                // The record was logged; frames already queued still play.
                reading = false;
                c->readingEnded.store(true, std::memory_order_release);
                break;
            }
            rewound = false;
            if (!Push(c, &c->queue, r))
                FreeRecord(c->allocator, r);
        }
        // Until the next refill, cut short when the replay takes a frame.
        RuxInterruptableSleeperSleepUntil(&c->bufferSleeper,
                                          RuxTimeGetCurrentMonotonicTime() + 100 * kMillisecond);
    }
    return 0;
}
}  // namespace

bool RuxFileCapturerInitialize(void)
{
    if (g_ruxFileCapturerLogCategory == -1)
        g_ruxFileCapturerLogCategory =
            RuxLogRegisterCategory("RuxLogFileCapturer", "Reads frames from file.");
    return g_ruxFileCapturerLogCategory != -1;
}

void RuxFileCapturerUninitialize(void)
{
    g_ruxFileCapturerLogCategory = -1;
}

RuxFileCapturer* RuxFileCapturerConstruct(RuxFileCapturer* capturer, RuxAllocator* allocator)
{
    capturer->frameCallback = nullptr;
    capturer->userData = nullptr;
    capturer->allocator = allocator;
    RuxFileConstructDefault(&capturer->file);
    capturer->running.store(false, std::memory_order_relaxed);
    capturer->replayStarted = capturer->bufferStarted = false;
    capturer->state = RUX_FILE_CAPTURER_STOPPED;
    capturer->frameInterval = 0;
    capturer->preloadLimit = 0;
    capturer->diskMode = false;
    capturer->readingEnded.store(false, std::memory_order_relaxed);
    if (!RuxMutexConstruct(&capturer->mutex))
        return nullptr;
    if (!RuxDeque_RuxVoidPtrConstruct(&capturer->queue, allocator))
    {
        RuxMutexDestruct(&capturer->mutex);
        return nullptr;
    }
    if (!RuxInterruptableSleeperConstruct(&capturer->replaySleeper))
    {
        RuxDeque_RuxVoidPtrDestruct(&capturer->queue);
        RuxMutexDestruct(&capturer->mutex);
        return nullptr;
    }
    if (!RuxInterruptableSleeperConstruct(&capturer->bufferSleeper))
    {
        RuxInterruptableSleeperDestruct(&capturer->replaySleeper);
        RuxDeque_RuxVoidPtrDestruct(&capturer->queue);
        RuxMutexDestruct(&capturer->mutex);
        return nullptr;
    }
    return capturer;
}

bool RuxFileCapturerStart(RuxFileCapturer* capturer, const char* path, uint32_t preloadLimit,
                          RuxFileCapturerFrameCallback callback, void* userData)
{
    while (RuxFileCapturerGetState_(capturer) == RUX_FILE_CAPTURER_STOPPING)
    {
        RuxThreadSleep(100 * kMillisecond);
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxFileCapturerLogCategory,
                     "Closing state, polling for close state.");
    }
    RuxMutexGuard guard(&capturer->mutex);
    if (capturer->state != RUX_FILE_CAPTURER_STOPPED)
        return true;
    const auto fail = [&]
    {
        FreeQueue(capturer->allocator, &capturer->queue);
        RuxFileClose(&capturer->file);
        capturer->running.store(false, std::memory_order_release);
        capturer->state = RUX_FILE_CAPTURER_STOPPED;
        return false;
    };
    if (!RuxFileOpen(&capturer->file, path, RUX_FILE_MODE_Read | RUX_FILE_MODE_Binary))
        return fail();
    capturer->frameCallback = callback;
    capturer->userData = userData;
    capturer->running.store(true, std::memory_order_release);
    capturer->state = RUX_FILE_CAPTURER_RUNNING;
    capturer->preloadLimit = preloadLimit;
    capturer->readingEnded.store(false, std::memory_order_relaxed);
    uint32_t count = 0;
    while (count < preloadLimit)
    {
        QueuedRecord* r = nullptr;
        const int32_t result = ReadRecord(capturer, &r);
        if (result == RUX_CAPTURE_RECORD_END)
            break;
        if (result == RUX_CAPTURE_RECORD_BAD)
            return fail();
        if (!Push(capturer, &capturer->queue, r))
        {
            FreeRecord(capturer->allocator, r);
            return fail();
        }
        ++count;
    }
    capturer->diskMode = count == preloadLimit;
    if (!RuxThreadConstruct(&capturer->replayThread, "File Capturer", MidPriority(), 0,
                            capturer->diskMode ? DiskLoop : MemoryLoop, capturer))
        return fail();
    if (!RuxThreadConstruct(&capturer->bufferThread, "File Capturer Buffer", MidPriority(), 0,
                            BufferLoop, capturer))
    {
        RuxThreadDestruct(&capturer->replayThread);
        return fail();
    }
    if (!RuxThreadStart(&capturer->replayThread) ||
        (capturer->diskMode && !RuxThreadStart(&capturer->bufferThread)))
    {
        capturer->running.store(false, std::memory_order_release);
        guard.Unlock();
        RuxInterruptableSleeperWake(&capturer->replaySleeper);
        RuxThreadDestruct(&capturer->replayThread);
        RuxThreadDestruct(&capturer->bufferThread);
        guard.Lock();
        return fail();
    }
    capturer->replayStarted = true;
    capturer->bufferStarted = true;
    return true;
}

void RuxFileCapturerStop(RuxFileCapturer* capturer)
{
    {
        RuxMutexGuard guard(&capturer->mutex);
        if (capturer->state != RUX_FILE_CAPTURER_RUNNING)
            return;
        capturer->running.store(false, std::memory_order_release);
        capturer->state = RUX_FILE_CAPTURER_STOPPING;
    }
    RuxInterruptableSleeperWake(&capturer->replaySleeper);
    RuxInterruptableSleeperWake(&capturer->bufferSleeper);
    if (capturer->replayStarted)
        RuxThreadDestruct(&capturer->replayThread);
    if (capturer->bufferStarted)
        RuxThreadDestruct(&capturer->bufferThread);
    capturer->replayStarted = capturer->bufferStarted = false;
    RuxMutexGuard guard(&capturer->mutex);
    FreeQueue(capturer->allocator, &capturer->queue);
    capturer->frameCallback = nullptr;
    capturer->state = RUX_FILE_CAPTURER_STOPPED;
    RuxFileClose(&capturer->file);
}

void RuxFileCapturerDestruct(RuxFileCapturer* capturer)
{
    RuxFileCapturerStop(capturer);
    RuxInterruptableSleeperDestruct(&capturer->bufferSleeper);
    RuxInterruptableSleeperDestruct(&capturer->replaySleeper);
    RuxDeque_RuxVoidPtrDestruct(&capturer->queue);
    RuxMutexDestruct(&capturer->mutex);
}

bool RuxFileCapturerReadAll(RuxFileCapturer* capturer, const char* path,
                            RuxFileCapturerFrameCallback callback, void* userData)
{
    RuxFile file;
    if (!RuxFileConstruct(&file, path, RUX_FILE_MODE_Read | RUX_FILE_MODE_Binary))
        return false;
    RuxDeque_RuxVoidPtr records;
    if (!RuxDeque_RuxVoidPtrConstruct(&records, capturer->allocator))
    {
        RuxFileDestruct(&file);
        return false;
    }
    bool ok = true;
    for (;;)
    {
        RuxCaptureRecordHeader h;
        uint8_t* data = nullptr;
        const int32_t result = RuxCaptureFileReadRecord_(&file, capturer->allocator, &h, &data,
                                                         g_ruxFileCapturerLogCategory);
        if (result == RUX_CAPTURE_RECORD_END)
            break;
        auto* r = result == RUX_CAPTURE_RECORD_READ
                      ? static_cast<QueuedRecord*>(
                            RuxAllocatorAllocate(capturer->allocator, sizeof(QueuedRecord)))
                      : nullptr;
        void* element = r;
        if (r)
            *r = {h.format, h.width, h.height, data, h.size};
        if (!r || !RuxDeque_RuxVoidPtrPushBack(&records, &element))
        {
            if (r)
                FreeRecord(capturer->allocator, r);
            else if (data)
                RuxAllocatorDeallocate(capturer->allocator, data, h.size);
            ok = false;
            break;
        }
    }
    RuxFileDestruct(&file);
    if (ok)
    {
        {
            RuxMutexGuard guard(&capturer->mutex);
            capturer->frameCallback = callback;
            capturer->userData = userData;
        }
        for (size_t i = 0; i < RuxDeque_RuxVoidPtrSize(&records); ++i)
            Deliver(capturer, static_cast<QueuedRecord*>(*RuxDeque_RuxVoidPtrAt(&records, i)), 0, 0,
                    nullptr);
    }
    FreeQueue(capturer->allocator, &records);
    RuxDeque_RuxVoidPtrDestruct(&records);
    return ok;
}

bool RuxFileCapturerGetFileInfo(const char* path, RuxTime* interval, int32_t* width,
                                int32_t* height, RuxMediaFormat* format)
{
    RuxFile file;
    if (!RuxFileConstruct(&file, path, RUX_FILE_MODE_Read | RUX_FILE_MODE_Binary))
        return false;
    char line[RUX_CAPTURE_RECORD_LINE_SIZE];
    const bool read =
        RuxFileReadCStr(&file, line, sizeof line, "\n", RUX_FILE_READ_KEEP_DELIMITER) != nullptr;
    RuxFileDestruct(&file);
    RuxCaptureRecordHeader h;
    if (!read || !RuxCaptureFileParseHeader_(line, true, &h))
        return false;
    if (h.hasInterval)
        *interval = h.interval;
    if (h.hasWidth)
        *width = h.width;
    if (h.hasHeight)
        *height = h.height;
    if (h.hasFormat)
        *format = h.format;
    return h.hasVersion && h.hasWidth && h.hasHeight && h.hasSize && h.interval != 0;
}

bool RuxFileCapturerIsRunning_(RuxFileCapturer* capturer)
{
    RuxMutexGuard guard(&capturer->mutex);
    return capturer->running.load(std::memory_order_acquire);
}

int32_t RuxFileCapturerGetState_(RuxFileCapturer* capturer)
{
    RuxMutexGuard guard(&capturer->mutex);
    return capturer->state;
}

void RuxFileCapturerSetState_(RuxFileCapturer* capturer, int32_t state)
{
    RuxMutexGuard guard(&capturer->mutex);
    capturer->state = state;
}

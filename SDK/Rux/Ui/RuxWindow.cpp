/*
 * Runs a video window's frame queue and the thread that empties it. A producer turns a frame into
 * a queue entry, pushes it under the queue mutex and releases the frames semaphore; Render takes
 * one count per entry, then drops, delays or draws it, drawing with the queue mutex released.
 * Callers that wait go one at a time through the synchronous mutex and get their result over a
 * second semaphore. The queue mutex also guards the layout, which new frames and the geometry
 * setters change. Construction records finished parts in a bit mask, and destruction stops the
 * renderer before freeing what that thread uses.
 */
#include "RuxWindow.h"

#include <algorithm>
#include <cstring>

#include "RuxAssert.h"
#include "RuxLog.h"
#include "RuxUi.h"
#include "RuxWindowTesting.h"
#include "RuxYuv420Convert.h"
#include "RuxYuv420ImageFormats.h"

namespace
{
// The hard limit of the queue, whatever the delay.
constexpr size_t kQueueHardLimit = 16;
// The ring keeps one slot free, so 32 slots hold 31 entries. That is above the hard limit of 16,
// but flush entries pass no limit and can still make the ring grow.
constexpr size_t kQueueInitialCapacity = 32;
// RuxTime counts nanoseconds, so this is 5 ms: the sleep before the renderer checks again whether
// the queue spans the render delay.
constexpr RuxTime kLipSyncRecheck = 5 * 1000 * 1000;
// A frame is held back only when it comes more than 10 ms early against its capture time; smaller
// differences are drawn at once.
constexpr RuxTime kSmoothnessThreshold = 10 * 1000 * 1000;
// Taken off the computed pause: a frame that is 20 ms early sleeps for 15 ms.
constexpr RuxTime kSmoothnessMargin = 5 * 1000 * 1000;
// One nanosecond short of a second. A gap of a second or more, in capture time or in real time, is
// not paced at all.
constexpr RuxTime kSmoothnessMaxSpan = 999999999;
constexpr uint32_t kFpsFrames = 120;
// Counts the terminator, so the renderer's log lines show at most the first 63 bytes of a name.
constexpr size_t kNameSnapshot = 64;

// Bits of the window's built field, each set once its part is complete and read by
// RuxWindowDestruct to undo just those parts. Where one bit covers several objects it is set after
// the last of them, so a failure in between has to undo the earlier ones on the spot.
enum : uint32_t
{
    kBuiltMutexes = 1u << 0,
    kBuiltSemaphores = 1u << 1,
    kBuiltThread = 1u << 2,
    kBuiltThreadStarted = 1u << 3,
    kBuiltImages = 1u << 4,
    kBuiltName = 1u << 5,
    kBuiltChildren = 1u << 6,
    kBuiltLabels = 1u << 7,
};

// The acquire load pairs with the release store in RuxWindowDestruct.
bool IsStopped(const RuxWindow* w)
{
    return __atomic_load_n(&w->stop, __ATOMIC_ACQUIRE) != 0;
}

// The pointer leads into the window's own string, which RuxWindowSetName may replace, so it is
// good only while the queue mutex is held.
const char* Name(const RuxWindow* w)
{
    return RuxStringCStr(&w->name);
}

// ---- Ring queue ----
size_t QueueSize(const RuxWindowFrameQueue* q)
{
    // Before the first push the capacity is 0, and the modulo below would divide by zero.
    if (q->capacity == 0)
        return 0;
    // Adding the capacity first keeps the unsigned difference from wrapping once tail has passed
    // the end: with 32 slots, head 30 and tail 2 the result is (2 + 32 - 30) % 32 = 4.
    return (q->tail + q->capacity - q->head) % q->capacity;
}

// The index counts from the oldest entry and must be below QueueSize; it is not checked.
RuxWindowQueuedFrame* QueueAt(RuxWindowFrameQueue* q, size_t index)
{
    return &q->entries[(q->head + index) % q->capacity];
}

RuxWindowQueuedFrame* QueueFront(RuxWindowFrameQueue* q)
{
    return QueueAt(q, 0);
}

// The queue must not be empty. tail names the slot after the newest entry, so with 32 slots and
// tail 0 the newest sits in slot 31.
RuxWindowQueuedFrame* QueueBack(RuxWindowFrameQueue* q)
{
    return &q->entries[(q->tail + q->capacity - 1) % q->capacity];
}

// Room for one more entry: the first push takes 32 slots, a full ring moves into twice as many.
bool QueueMakeRoom(RuxWindowFrameQueue* q)
{
    // head equal to tail means empty, so a ring counts as full while one slot is still free; using
    // that slot would make a full ring look empty.
    if (q->capacity != 0 && (q->tail + 1) % q->capacity != q->head)
        return true;
    const size_t capacity = q->capacity == 0 ? kQueueInitialCapacity : q->capacity * 2;
    auto* entries = static_cast<RuxWindowQueuedFrame*>(
        RuxAllocatorAllocate(q->allocator, capacity * sizeof(RuxWindowQueuedFrame)));
    // The old ring is still whole here, so a failed allocation loses no entry.
    if (!entries)
        return false;
    // Counted before the fields change, because QueueSize and QueueAt both work with the old
    // capacity and head.
    const size_t n = QueueSize(q);
    // Entries hold plane handles only, so they move bit for bit.
    for (size_t i = 0; i < n; ++i) std::memcpy(&entries[i], QueueAt(q, i), sizeof(*entries));
    // Only the memory goes. The entries are not destructed, as their plane handles now belong to
    // the new array.
    if (q->entries)
        RuxAllocatorDeallocate(q->allocator, q->entries,
                               q->capacity * sizeof(RuxWindowQueuedFrame));
    q->entries = entries;
    q->capacity = capacity;
    // The copy unrolled the ring, so the oldest entry is in slot 0: 31 entries from 32 slots now
    // fill slots 0 to 30 of 64.
    q->head = 0;
    q->tail = n;
    return true;
}

// Stores a copy, so the caller still has to destruct its own entry. Fails only when the ring
// cannot grow.
bool QueuePushBack(RuxWindowFrameQueue* q, const RuxWindowQueuedFrame* entry)
{
    if (!QueueMakeRoom(q))
        return false;
    RuxWindowQueuedFrameConstructCopy(&q->entries[q->tail], entry);
    q->tail = (q->tail + 1) % q->capacity;
    return true;
}

// The queue must not be empty. While the renderer runs, each pop has to go with one count taken
// from the frames semaphore, or Render would wake for an entry that is gone.
void QueuePopFront(RuxWindowFrameQueue* q)
{
    RuxWindowQueuedFrameDestruct(&q->entries[q->head]);
    q->head = (q->head + 1) % q->capacity;
}

// Does nothing on a zero-filled queue, which RuxWindowDestruct relies on when construction failed
// early.
void QueueDestruct(RuxWindowFrameQueue* q)
{
    while (QueueSize(q) != 0) QueuePopFront(q);
    if (q->entries)
        RuxAllocatorDeallocate(q->allocator, q->entries,
                               q->capacity * sizeof(RuxWindowQueuedFrame));
    q->entries = nullptr;
    q->capacity = q->head = q->tail = 0;
}

// A waiting caller learns that its entry will not be drawn.
void ReleaseDroppedWaiter(RuxWindow* w, const RuxWindowQueuedFrame* entry)
{
    if (!entry->synchronous)
        return;
    // Written before the release, because WaitForEntry reads it without the queue mutex as soon as
    // it wakes.
    w->waitResult = 0;
    RuxSemaphoreRelease(&w->renderedSemaphore);
}

// Steps 2 and 3 of queueing, under the queue mutex.
bool RefusedByLimits(RuxWindow* w)
{
    const size_t n = QueueSize(&w->queue);
    // The window's own limit counts only without a render delay, since a delayed queue has to hold
    // all the frames that span the delay. With the default of 3, a fourth waiting frame is
    // refused.
    if (w->renderDelay == 0 && n >= w->maxQueueSize)
    {
        RUX_LOG(RUX_LOG_DEBUG, g_ruxUiLogCategory,
                "Dropping frame for (%s) due to queue limit of %lu. Delay is %dms.", Name(w),
                static_cast<unsigned long>(w->maxQueueSize), static_cast<int>(w->renderDelay));
        return true;
    }
    // Applies with or without a delay: 15 waiting entries still admit a sixteenth, 16 admit no
    // more.
    if (n > kQueueHardLimit - 1)
    {
        RUX_LOG(RUX_LOG_DEBUG, g_ruxUiLogCategory,
                "Dropping frame for (%s) due to queue limit of %d. Delay is %dms.", Name(w),
                static_cast<int>(kQueueHardLimit), static_cast<int>(w->renderDelay));
        return true;
    }
    return false;
}

// The picture of a frame: a "*420" frame lends its image, other formats are converted.
bool PictureOfFrame(RuxWindow* w, const RuxVideoFrame* frame, RuxYuv420Image* image)
{
    RuxMediaFormat i420;
    RuxMediaFormatConstructCStr(&i420, "*420");
    if (RuxMediaFormatEqual(RuxVideoFrameGetFormat(frame), &i420))
    {
        const auto* source = static_cast<const RuxYuv420Image*>(RuxVideoFrameGetData(frame));
        // Answers true only when the image was constructed; the caller then has to destruct it.
        return source && RuxYuv420ImageConstructCopy(image, source) != nullptr;
    }
    const int32_t width = RuxVideoFrameGetWidth(frame);
    // Widened to 64 bits before the sign is turned, as the negated smallest int32_t does not fit
    // in 32 bits. A width of -640 gives a pitch of 640.
    const uint32_t pitch = static_cast<uint32_t>(width < 0 ? -static_cast<int64_t>(width) : width);
    return RuxYuv420ImageConstructUsingMediaFormat(
               image, RuxVideoFrameGetFormat(frame), RuxVideoFrameGetData(frame), pitch, width,
               RuxVideoFrameGetHeight(frame), w->allocator, w->allocator) != nullptr;
}

// Steps 1 to 4: the entry to queue, or false when the frame is refused.
bool BuildEntry(RuxWindow* w, const RuxVideoFrame* frame, bool synchronous,
                RuxWindowQueuedFrame* entry)
{
    if (IsStopped(w))
        return false;
    // The limits are checked before the conversion, so a frame that is refused here costs no
    // conversion. A null frame asks for the last picture again, and lastFrame may be read only
    // under this mutex.
    RuxMutexGuard guard(&w->queueMutex);
    const bool refused = RefusedByLimits(w);
    if (refused || !frame)
    {
        if (!refused)
        {
            // Before the first frame lastFrame has no aspect ratio.
            const bool aspect =
                w->lastFrame.aspectNumerator != 0 && w->lastFrame.aspectDenominator != 0;
            RuxWindowQueuedFrameConstruct(entry, &w->lastFrame.image, w->lastFrame.captureTime,
                                          aspect ? w->lastFrame.aspectNumerator : 1,
                                          aspect ? w->lastFrame.aspectDenominator : 1, synchronous);
        }
        return !refused;
    }
    // Other producers are not held up by the conversion.
    guard.Unlock();

    RuxYuv420Image image;
    if (!PictureOfFrame(w, frame, &image))
        return false;
    uint32_t numerator = 0;
    uint32_t denominator = 0;
    RuxVideoFrameGetPixelAspectRatio(frame, &numerator, &denominator);
    // UpdateLayout divides by the denominator, so an unset ratio becomes 1:1 here.
    if (numerator == 0 || denominator == 0)
        numerator = denominator = 1;
    RuxWindowQueuedFrameConstruct(entry, &image, RuxVideoFrameGetCaptureTime(frame), numerator,
                                  denominator, synchronous);
    RuxYuv420ImageDestruct(&image);
    return true;
}

// Steps 6 to 9 under the queue mutex: the video layout for the newest entry. Answers whether the
// window is to follow the video's size.
bool UpdateLayout(RuxWindow* w, const RuxWindowQueuedFrame* entry)
{
    // The pixel aspect ratio stretches the width and leaves the height alone: 720x576 with 16:15
    // pixels gives 720 * 16 / 15 = 768, so 768x576. The product is formed in 64 bits to keep it
    // from overflowing.
    const uint64_t dw64 = RuxYuv420ImageGetWidth(&entry->image) *
                          static_cast<uint64_t>(entry->aspectNumerator) / entry->aspectDenominator;
    const uint32_t dw = static_cast<uint32_t>(dw64);
    const uint32_t dh = static_cast<uint32_t>(RuxYuv420ImageGetHeight(&entry->image));
    // An empty picture, as a null frame gives before the first real one, leaves the layout as it
    // was. The integer scale below also divides by both values.
    if (dw == 0 || dh == 0)
        return false;
    const int32_t width = RuxRectGetWidth(&w->clientRect);
    const int32_t height = RuxRectGetHeight(&w->clientRect);
    bool resizeAfter = false;
    bool layoutChanged = false;
    // Frames of an unchanged size keep the present rectangle, so a panned position survives from
    // frame to frame. A cleared layoutValid forces a new layout even for the same size.
    if (!w->layoutValid || dw != w->displayWidth || dh != w->displayHeight)
    {
        w->displayWidth = dw;
        w->displayHeight = dh;
        // In modes 2 and 3 the window follows the video. The resize is left to the caller, because
        // RuxWindowFitToVideo_ takes the queue mutex held here.
        resizeAfter = w->sizeMode == 2 || w->sizeMode == 3;
        layoutChanged = true;
        switch (w->scaleMode)
        {
            case 0:
                RuxRectConstructFromPositionAndSize(&w->videoRect, 0, 0, static_cast<int32_t>(dw),
                                                    static_cast<int32_t>(dh));
                break;
            case 3:
            {
                // The largest whole multiple that fits both ways: a 640x360 video in a 1920x1080
                // window gives min(3, 3) = 3. A video larger than the window gives 0, which the
                // next line turns into its natural size.
                const uint32_t k =
                    std::min(static_cast<uint32_t>(width) / dw, static_cast<uint32_t>(height) / dh);
                const uint32_t m = k > 0 ? k : 1;
                RuxRectConstructFromPositionAndSize(&w->videoRect, 0, 0,
                                                    static_cast<int32_t>(dw * m),
                                                    static_cast<int32_t>(dh * m));
                break;
            }
            case 2:
                RuxRectAssign(&w->videoRect, &w->clientRect);
                RuxRectFitAspectRatio(&w->videoRect, dw, dh, true);
                break;
            default:
                RuxRectAssign(&w->videoRect, &w->clientRect);
                RuxRectFitAspectRatio(&w->videoRect, dw, dh, false);
                break;
        }
        w->layoutValid = 1;
    }
    // The room left on each axis; a negative value means that the video is larger than the window
    // there.
    const int32_t dx = width - RuxRectGetWidth(&w->videoRect);
    const int32_t dy = height - RuxRectGetHeight(&w->videoRect);
    w->videoExceeds = dx < 0 || dy < 0;
    // Places the video on one axis. With panning off, or when it fits, it is centred: a window of
    // 800 and a video of 600 give an offset of 100. A panned video that is 200 too large starts at
    // 0, -100 or -200 by its alignment after a layout change; later its offset is only clamped to
    // the range from -200 to 0, so that no gap opens at either edge.
    auto place = [&](int32_t d, uint32_t align, int32_t* offset)
    {
        if (!w->panning || d >= 0)
            *offset = d / 2;
        else if (layoutChanged)
            *offset = align == 0 ? 0 : align == 1 ? d / 2 : d;
        else if (*offset < d)
            *offset = d;
        else if (*offset > 0)
            *offset = 0;
    };
    place(dx, w->hAlign, &w->offsetX);
    place(dy, w->vAlign, &w->offsetY);
    RuxRectSetPosition(&w->videoRect, w->offsetX, w->offsetY);
    return resizeAfter;
}

// Answers whether the entry went into the queue, not whether it was drawn. The queue mutex is
// taken once in BuildEntry and again here, since a conversion runs between the two.
bool Queue(RuxWindow* w, const RuxVideoFrame* frame, const RuxRect* rect, bool synchronous)
{
    RuxWindowQueuedFrame entry;
    if (!BuildEntry(w, frame, synchronous, &entry))
        return false;
    RuxMutexGuard guard(&w->queueMutex);
    // A converted frame was checked before its conversion; other producers may have filled the
    // queue meanwhile.
    if ((frame && RefusedByLimits(w)) || !QueuePushBack(&w->queue, &entry))
    {
        guard.Unlock();
        RuxWindowQueuedFrameDestruct(&entry);
        return false;
    }
    bool resizeAfter = false;
    if (rect)
    {
        // The rectangle holds until the next frame queued without one, and the cleared layoutValid
        // makes that frame work out its layout anew. lastFrame stays as it is, so a later null
        // frame repeats the last picture that came without a rectangle.
        RuxRectAssign(&w->videoRect, rect);
        w->layoutValid = 0;
    }
    else
    {
        RuxWindowQueuedFrameAssign(&w->lastFrame, &entry);
        w->lastFrame.skip = 0;
        resizeAfter = UpdateLayout(w, &entry);
    }
    guard.Unlock();
    // Released before the resize: a renderer dropping entries over the limit waits for their
    // releases while it holds the queue mutex, which the resize takes.
    RuxSemaphoreRelease(&w->framesSemaphore);
    RuxWindowQueuedFrameDestruct(&entry);
    if (resizeAfter)
        RuxWindowFitToVideo_(w);
    return true;
}

// The caller holds the synchronous mutex, so the next count on the rendered semaphore belongs to
// its own entry. It must not run on the renderer thread, which would then wait for itself. A
// result of 0 covers both an entry that was never queued and one that was dropped.
uint32_t WaitForEntry(RuxWindow* w, bool queued)
{
    if (!queued)
        return 0;
    RuxSemaphoreAcquire(&w->renderedSemaphore);
    return w->waitResult;
}

uint32_t DefaultRenderStep(RuxWindow* window, const RuxYuv420Image* picture, const RuxRect* rect,
                           RuxTime, void*)
{
    return RuxWindowPlatformRender_(window, picture, rect);
}

// The renderer thread.
intptr_t Render(RuxThread*, void* argument)
{
    auto* w = static_cast<RuxWindow*>(argument);
    RuxTime lastCaptureTime = 0;
    RuxTime lastRenderTime = 0;
    uint32_t frameCount = 0;
    RuxTime fpsStart = RuxTimeGetCurrentMonotonicTime();
    char name[kNameSnapshot];
    for (;;)
    {
        // Each count stands for one queued entry. Every path below pops an entry for each count it
        // takes, or gives the count back; otherwise entries would be left lying or the thread
        // would wake for nothing.
        RuxSemaphoreAcquire(&w->framesSemaphore);
        // RuxWindowDestruct adds a count of its own to wake the thread. Entries still waiting are
        // not drawn; QueueDestruct frees them after the join.
        if (IsStopped(w))
            break;
        RuxMutexGuard guard(&w->queueMutex);
        const size_t n = QueueSize(&w->queue);
        if (n == 0)
            continue;
        RuxWindowQueuedFrame* head = QueueFront(&w->queue);
        // RuxWindowFlush_ and RuxWindowSetRenderDelay only mark entries and leave them in the
        // queue, so that their counts still match. The popping happens here.
        if (head->skip)
        {
            ReleaseDroppedWaiter(w, head);
            QueuePopFront(&w->queue);
            continue;
        }
        if (w->renderDelay == 0)
        {
            // The head is drawn now, so at least one entry stays.
            const uint64_t limit = w->maxQueueSize > 0 ? w->maxQueueSize : 1;
            // Frames are refused at the limit, so an excess comes from flush entries or from a
            // delay or limit lowered while entries waited. With a limit of 3 and 5 entries
            // waiting, two are dropped and the third is drawn.
            while (QueueSize(&w->queue) > limit)
            {
                ReleaseDroppedWaiter(w, QueueFront(&w->queue));
                QueuePopFront(&w->queue);
                // The count of the entry just dropped; the one taken at the top of the loop is for
                // the entry that gets drawn.
                RuxSemaphoreAcquire(&w->framesSemaphore);
                RUX_LOG(RUX_LOG_DEBUG, g_ruxUiLogCategory,
                        "Removing frame for (%s) due to queue limit. queue size is %d ", Name(w),
                        static_cast<int>(n));
            }
        }
        else if (n > kQueueHardLimit - w->maxQueueSize)
        {
            // With the default maximum of 3 this begins at 14 entries: the delay gives way before
            // the hard limit of 16 makes producers lose frames.
            RUX_LOG(RUX_LOG_DEBUG, g_ruxUiLogCategory,
                    "Queue for (%s) is %d approaching the limit of %d with delay of %dms. "
                    "Rendering now.",
                    Name(w), static_cast<int>(n), static_cast<int>(kQueueHardLimit),
                    static_cast<int>(w->renderDelay));
        }
        else
        {
            // The head waits until the queued capture times span the delay. With 100 ms, a head at
            // 0 and a newest entry at 60 ms go on waiting, and a newest entry at 100 ms lets the
            // head go. A lone entry spans 0 and is drawn at once.
            const RuxTime span = QueueBack(&w->queue)->captureTime - head->captureTime;
            if (span > 0 && span < RuxTimeFromMilliseconds(w->renderDelay))
            {
                // Sleeping with the mutex held would keep out the very producers whose newer
                // frames end the wait.
                guard.Unlock();
                // The head stays in the queue, so its count goes back.
                RuxSemaphoreRelease(&w->framesSemaphore);
                RuxThreadSleepUntil(RuxTimeGetCurrentMonotonicTime() + kLipSyncRecheck);
                continue;
            }
            RUX_LOG(RUX_LOG_DEBUG, g_ruxUiLogCategory,
                    "Adding Lip Sync delay for (%s) of %dms. queue size is %d", Name(w),
                    static_cast<int>(w->renderDelay), static_cast<int>(n));
        }

        RuxWindowQueuedFrame entry;
        // The copy keeps the picture's planes alive for drawing; once the mutex is free, a
        // producer may reuse the slot.
        RuxWindowQueuedFrameConstructCopy(&entry, QueueFront(&w->queue));
        QueuePopFront(&w->queue);
        RuxRect rect;
        // The rectangle belongs to the window and not to the entry: a frame is drawn at the place
        // in force when it leaves the queue, even if that changed after it was queued.
        RuxRectConstructCopy(&rect, &w->videoRect);
        const RuxYuv420Image* picture = &entry.image;
        // The width test leaves out the empty picture of a flush, which has nothing to sharpen and
        // would have the work images rebuilt at size 0.
        if (w->sharpeningLevel != 0 && !w->shaderRenderer &&
            RuxYuv420ImageGetWidth(&entry.image) != 0)
        {
            RuxYuv420Image* work = w->workImages;
            bool ready = true;
            if (RuxYuv420ImageGetWidth(&entry.image) != RuxYuv420ImageGetWidth(&work[0]) ||
                RuxYuv420ImageGetHeight(&entry.image) != RuxYuv420ImageGetHeight(&work[0]))
            {
                // Private planes of the window's own allocator, kept while the size stays.
                for (int i = 0; i < 2; ++i)
                {
                    RuxYuv420Image fresh;
                    if (RuxYuv420ImageConstruct(&fresh, RuxYuv420ImageGetWidth(&entry.image),
                                                RuxYuv420ImageGetHeight(&entry.image), w->allocator,
                                                w->allocator))
                    {
                        RuxYuv420ImageAssign(&work[i], &fresh);
                        RuxYuv420ImageDestruct(&fresh);
                    }
                    else
                    {
                        ready = false;
                    }
                }
            }
            // A failed sharpening leaves the work image's pixels undefined: the frame is drawn
            // as it came.
            if (ready && RuxYuv420ImageSharpen(&entry.image, &work[0], &work[1], w->sharpeningLevel,
                                               w->allocator) == 0)
                picture = &work[1];
        }
        // These can be changed by other threads once the mutex is free, so the frame takes along
        // the values that hold now.
        const uint32_t renderDelay = w->renderDelay;
        const RuxWindowRenderStep step = w->renderStep;
        void* const stepContext = w->renderStepContext;
        std::strncpy(name, Name(w), sizeof(name) - 1);
        // strncpy writes no terminator when the name fills the buffer.
        name[sizeof(name) - 1] = '\0';
        // Producers go on queueing while this frame is paced and drawn.
        guard.Unlock();

        const RuxTime now = RuxTimeGetCurrentMonotonicTime();
        // Compares the time between two captures with the time since the last frame was taken up;
        // extra is how early this frame is. Captures 40 ms apart with 20 ms gone by give 20 ms
        // extra, hence a pause of 15 ms.
        const RuxTime tsDelta = entry.captureTime - lastCaptureTime;
        const RuxTime elapsed = now - lastRenderTime;
        const RuxTime extra = tsDelta - elapsed;
        lastCaptureTime = entry.captureTime;
        // Set to the time before the pause, so that the sleep counts as elapsed time for the next
        // frame.
        lastRenderTime = now;
        if (extra > kSmoothnessThreshold && elapsed <= kSmoothnessMaxSpan &&
            tsDelta <= kSmoothnessMaxSpan)
        {
            const RuxTime pause = extra - kSmoothnessMargin;
            RUX_LOG(RUX_LOG_DEBUG, g_ruxUiLogCategory,
                    "Adding Smoothness delay for (%s) of %dms queue size is %d delay %dms)", name,
                    static_cast<int>(pause / 1000000), static_cast<int>(n),
                    static_cast<int>(renderDelay));
            RuxThreadSleepUntil(now + pause);
        }

        RUX_LOG(RUX_LOG_DEBUG, g_ruxUiLogCategory,
                "Rendering to window (%s) %p: image %ux%u: rect (%d,%d),(%ux%u)", name,
                static_cast<void*>(w), static_cast<unsigned>(RuxYuv420ImageGetWidth(picture)),
                static_cast<unsigned>(RuxYuv420ImageGetHeight(picture)), RuxRectGetLeft(&rect),
                RuxRectGetTop(&rect), static_cast<unsigned>(RuxRectGetWidth(&rect)),
                static_cast<unsigned>(RuxRectGetHeight(&rect)));
        const uint32_t result = step(w, picture, &rect, entry.captureTime, stepContext);
        w->renderResult = result;

        if (++frameCount % kFpsFrames == 0)
        {
            const RuxTime end = RuxTimeGetCurrentMonotonicTime();
            int64_t milliseconds = RuxTimeDifferenceMilliseconds(end, fpsStart);
            // Keeps the division below from hitting zero. 120 frames in 4000 ms are logged as 120
            // * 1000 / 4000 = 30 FPS.
            if (milliseconds < 1)
                milliseconds = 1;
            RUX_LOG(RUX_LOG_INFO, g_ruxUiLogCategory,
                    "Rendered for (%s) FPS: %d TotalFrames: %d @ %ux%u", name,
                    static_cast<int>(static_cast<int64_t>(kFpsFrames) * 1000 / milliseconds),
                    static_cast<int>(frameCount),
                    static_cast<unsigned>(RuxYuv420ImageGetWidth(&entry.image)),
                    static_cast<unsigned>(RuxYuv420ImageGetHeight(&entry.image)));
            fpsStart = end;
        }
        if (entry.synchronous)
        {
            // The result has to be in place before the release, for the waiting caller reads it
            // right after.
            w->waitResult = result;
            RuxSemaphoreRelease(&w->renderedSemaphore);
        }
        // Runs on the renderer thread with the queue mutex released, after a waiting caller has
        // already been let go. A callback must not wait for a frame or destruct the window, as
        // both wait for this very thread.
        if (result != RUX_WINDOW_RENDER_DRAWN && w->renderCallback)
            w->renderCallback(w, result);
        RuxWindowQueuedFrameDestruct(&entry);
    }
    return 0;
}

void RemoveFromParent(RuxWindow* w)
{
    RuxWindow* parent = w->parentWindow;
    if (!parent)
        return;
    // The display lock guards the lists of children, which RuxWindowMoveChildren_ walks under the
    // same lock.
    RuxWindowPlatformLock_();
    RuxVoidPtr* end = RuxVector_RuxVoidPtrEnd(&parent->children);
    for (RuxVoidPtr* p = RuxVector_RuxVoidPtrBegin(&parent->children); p != end; ++p)
    {
        if (*p == w)
        {
            RuxVector_RuxVoidPtrErase(&parent->children, p);
            // The erase shifted the entries, so end no longer holds and the loop has to stop here.
            break;
        }
    }
    w->parentWindow = nullptr;
    RuxWindowPlatformUnlock_();
}

// parentWindow is set only when the child is really in the parent's list, so a failed push leaves
// the window without a parent and RemoveFromParent has nothing to undo.
bool AddToParent(RuxWindow* w, RuxWindow* parent)
{
    RuxWindowPlatformLock_();
    const RuxVoidPtr child = w;
    const bool added = RuxVector_RuxVoidPtrPushBack(&parent->children, &child);
    if (added)
        w->parentWindow = parent;
    RuxWindowPlatformUnlock_();
    return added;
}

// Cleans up after a failed constructor. This works because RuxWindowConstructCommon_ zeroes the
// window first, so the built bits and the platform pointer tell what there is to undo.
void DestroyPartial(RuxWindow* w)
{
    RuxWindowDestruct(w);
}
}  // namespace

// ---- Event records ----
RuxWindowKeyEvent* RuxWindowKeyEventConstructDown(RuxWindowKeyEvent* event, uint32_t key,
                                                  uint32_t count)
{
    // Kind 0 is a press and kind 1 a release; only a press carries a count from the caller.
    event->kind = 0;
    event->key = key;
    event->count = count;
    return event;
}
RuxWindowKeyEvent* RuxWindowKeyEventConstructUp(RuxWindowKeyEvent* event, uint32_t key)
{
    event->kind = 1;
    event->key = key;
    event->count = 1;
    return event;
}
uint32_t RuxWindowKeyEventGetKind(const RuxWindowKeyEvent* event)
{
    return event->kind;
}
uint32_t RuxWindowKeyEventGetKey(const RuxWindowKeyEvent* event)
{
    return event->key;
}
uint32_t RuxWindowKeyEventGetCount(const RuxWindowKeyEvent* event)
{
    return event->count;
}

// Fills the record for all four mouse constructors. The actions are 0 for down, 1 for up, 2 for
// move and 3 for wheel; move and wheel have no button and pass -1, and only a press has a click
// count. The modifiers must not be null and are copied, so the caller's record is not needed
// afterwards.
static RuxWindowMouseEvent* MouseEvent(RuxWindowMouseEvent* event, uint32_t action, int32_t button,
                                       uint32_t clicks, int32_t x, int32_t y,
                                       const RuxWindowMouseModifiers* modifiers, int32_t wheelUp,
                                       int32_t wheelDown)
{
    event->action = action;
    event->button = button;
    event->clicks = clicks;
    event->x = x;
    event->y = y;
    event->shift = modifiers->shift;
    event->control = modifiers->control;
    event->alt = modifiers->alt;
    event->mod2 = modifiers->mod2;
    event->wheelUp = wheelUp;
    event->wheelDown = wheelDown;
    event->extra = 0;
    return event;
}
RuxWindowMouseEvent* RuxWindowMouseEventConstructDown(RuxWindowMouseEvent* event, int32_t button,
                                                      uint32_t clicks, int32_t x, int32_t y,
                                                      const RuxWindowMouseModifiers* modifiers,
                                                      int32_t wheelUp, int32_t wheelDown)
{
    return MouseEvent(event, 0, button, clicks, x, y, modifiers, wheelUp, wheelDown);
}
RuxWindowMouseEvent* RuxWindowMouseEventConstructUp(RuxWindowMouseEvent* event, int32_t button,
                                                    int32_t x, int32_t y,
                                                    const RuxWindowMouseModifiers* modifiers,
                                                    int32_t wheelUp, int32_t wheelDown)
{
    return MouseEvent(event, 1, button, 0, x, y, modifiers, wheelUp, wheelDown);
}
RuxWindowMouseEvent* RuxWindowMouseEventConstructMove(RuxWindowMouseEvent* event, int32_t x,
                                                      int32_t y,
                                                      const RuxWindowMouseModifiers* modifiers,
                                                      int32_t wheelUp, int32_t wheelDown)
{
    return MouseEvent(event, 2, -1, 0, x, y, modifiers, wheelUp, wheelDown);
}
RuxWindowMouseEvent* RuxWindowMouseEventConstructWheel(RuxWindowMouseEvent* event, int32_t x,
                                                       int32_t y,
                                                       const RuxWindowMouseModifiers* modifiers,
                                                       int32_t wheelUp, int32_t wheelDown)
{
    return MouseEvent(event, 3, -1, 0, x, y, modifiers, wheelUp, wheelDown);
}
void RuxWindowMouseEventSetPosition(RuxWindowMouseEvent* event, int32_t x, int32_t y)
{
    event->x = x;
    event->y = y;
}

RuxWindowAuxEvent* RuxWindowAuxEventConstruct(RuxWindowAuxEvent* event, uint32_t kind, void* data,
                                              uint32_t value1, uint32_t value2, uint32_t value3)
{
    event->kind = kind;
    event->data = data;
    event->value1 = value1;
    event->value2 = value2;
    event->value3 = value3;
    return event;
}
void RuxWindowAuxEventDestruct(RuxWindowAuxEvent*) {}
uint32_t RuxWindowAuxEventGetKind(const RuxWindowAuxEvent* event)
{
    return event->kind;
}
void* RuxWindowAuxEventGetData(const RuxWindowAuxEvent* event)
{
    return event->data;
}
uint32_t RuxWindowAuxEventGetValue1(const RuxWindowAuxEvent* event)
{
    return event->value1;
}
uint32_t RuxWindowAuxEventGetValue2(const RuxWindowAuxEvent* event)
{
    return event->value2;
}
uint32_t RuxWindowAuxEventGetValue3(const RuxWindowAuxEvent* event)
{
    return event->value3;
}

// ---- Queued frames ----
RuxWindowQueuedFrame* RuxWindowQueuedFrameConstruct(RuxWindowQueuedFrame* entry,
                                                    const RuxYuv420Image* image,
                                                    RuxTime captureTime, uint32_t numerator,
                                                    uint32_t denominator, uint8_t synchronous)
{
    RuxYuv420ImageConstructCopy(&entry->image, image);
    entry->captureTime = captureTime;
    entry->aspectNumerator = numerator;
    entry->aspectDenominator = denominator;
    entry->synchronous = synchronous;
    entry->skip = 0;
    return entry;
}
// The 0:0 aspect ratio marks an entry that has not held a frame yet; BuildEntry looks for it in
// lastFrame. After a null result there is nothing to destruct.
RuxWindowQueuedFrame* RuxWindowQueuedFrameConstructDefault(RuxWindowQueuedFrame* entry,
                                                           RuxAllocator* allocator)
{
    if (!RuxYuv420ImageConstructDefault(&entry->image, allocator))
        return nullptr;
    entry->captureTime = 0;
    entry->aspectNumerator = 0;
    entry->aspectDenominator = 0;
    entry->synchronous = 0;
    entry->skip = 0;
    return entry;
}
// Expects raw memory. An entry that already holds an image has to go through
// RuxWindowQueuedFrameAssign instead.
RuxWindowQueuedFrame* RuxWindowQueuedFrameConstructCopy(RuxWindowQueuedFrame* entry,
                                                        const RuxWindowQueuedFrame* other)
{
    RuxYuv420ImageConstructCopy(&entry->image, &other->image);
    entry->captureTime = other->captureTime;
    entry->aspectNumerator = other->aspectNumerator;
    entry->aspectDenominator = other->aspectDenominator;
    entry->synchronous = other->synchronous;
    entry->skip = other->skip;
    return entry;
}
RuxWindowQueuedFrame* RuxWindowQueuedFrameAssign(RuxWindowQueuedFrame* entry,
                                                 const RuxWindowQueuedFrame* other)
{
    if (entry == other)
        return entry;
    RuxYuv420ImageAssign(&entry->image, &other->image);
    entry->captureTime = other->captureTime;
    entry->aspectNumerator = other->aspectNumerator;
    entry->aspectDenominator = other->aspectDenominator;
    entry->synchronous = other->synchronous;
    entry->skip = other->skip;
    return entry;
}
void RuxWindowQueuedFrameDestruct(RuxWindowQueuedFrame* entry)
{
    RuxYuv420ImageDestruct(&entry->image);
}

// ---- Construction ----
bool RuxWindowConstructCommon_(RuxWindow* w, uint32_t width, uint32_t height,
                               RuxWindowEventCallback eventCallback, void* userData,
                               RuxAllocator* allocator)
{
    // Has to come before any step that can fail: RuxWindowDestruct reads built and platform to see
    // how far construction got. On false the window stays half built and the caller has to
    // destruct it.
    std::memset(static_cast<void*>(w), 0, sizeof(*w));
    w->allocator = allocator;
    RuxWindowIdConstruct(&w->windowId);
    RuxWindowIdConstruct(&w->parentId);
    RuxRectConstructFromPositionAndSize(&w->clientRect, 0, 0, static_cast<int32_t>(width),
                                        static_cast<int32_t>(height));
    RuxRectConstructCopy(&w->positionRect, &w->clientRect);
    RuxRectConstructCopy(&w->videoRect, &w->clientRect);
    w->scaleMode = 1;
    RuxColorConstruct(&w->backgroundColor, 0, 0, 0);
    w->queue.allocator = allocator;
    // Until the first frame brings a video size, the window's own size serves as the display size,
    // and RuxWindowSetSizeMode already fits to it.
    w->displayWidth = width;
    w->displayHeight = height;
    w->panning = 1;
    w->hAlign = 1;
    w->vAlign = 1;
    w->enhancementMode = 2;
    w->eventCallback = eventCallback;
    w->userData = userData;
    w->maxQueueSize = 3;
    w->renderStep = DefaultRenderStep;

    if (!RuxMutexConstruct(&w->queueMutex))
        return false;
    if (!RuxMutexConstruct(&w->synchronousMutex))
    {
        // kBuiltMutexes is not set yet, so RuxWindowDestruct would not reach the first mutex. The
        // semaphore and image failures below undo their earlier halves for the same reason.
        RuxMutexDestruct(&w->queueMutex);
        return false;
    }
    w->built |= kBuiltMutexes;
    if (!RuxSemaphoreConstruct(&w->framesSemaphore, 0))
        return false;
    if (!RuxSemaphoreConstruct(&w->renderedSemaphore, 0))
    {
        RuxSemaphoreDestruct(&w->framesSemaphore);
        return false;
    }
    w->built |= kBuiltSemaphores;
    if (!RuxStringConstructDefault(&w->name, allocator))
        return false;
    w->built |= kBuiltName;
    if (!RuxVector_RuxVoidPtrConstructDefault(&w->children, allocator))
        return false;
    w->built |= kBuiltChildren;
    if (!RuxMutexConstruct(&w->labelsMutex))
        return false;
    RuxVector_RuxLabelConstructDefault(&w->labels, allocator);
    w->built |= kBuiltLabels;
    if (!RuxWindowQueuedFrameConstructDefault(&w->lastFrame, allocator))
        return false;
    if (!RuxYuv420ImageConstructDefault(&w->workImages[0], allocator))
    {
        RuxWindowQueuedFrameDestruct(&w->lastFrame);
        return false;
    }
    if (!RuxYuv420ImageConstructDefault(&w->workImages[1], allocator))
    {
        RuxYuv420ImageDestruct(&w->workImages[0]);
        RuxWindowQueuedFrameDestruct(&w->lastFrame);
        return false;
    }
    w->built |= kBuiltImages;
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    // The thread comes last because Render uses the mutexes, semaphores, queue and images set up
    // above.
    if (!RuxThreadConstruct(&w->rendererThread, "RuxWindow Renderer", priority, 0, Render, w))
        return false;
    w->built |= kBuiltThread;
    if (!RuxThreadStart(&w->rendererThread))
        return false;
    // Kept apart from kBuiltThread, since a thread that was constructed but not started may be
    // destructed but not joined.
    w->built |= kBuiltThreadStarted;
    return true;
}

RuxWindow* RuxWindowConstruct(RuxWindow* window, const char* title, uint32_t width, uint32_t height,
                              RuxWindowEventCallback eventCallback, void* userData,
                              RuxAllocator* allocator)
{
    // The renderer already runs when the platform step begins, but it sleeps on the empty frames
    // semaphore until something is queued.
    if (!RuxWindowConstructCommon_(window, width, height, eventCallback, userData, allocator) ||
        !RuxWindowPlatformConstruct_(window, title))
    {
        DestroyPartial(window);
        return nullptr;
    }
    return window;
}

RuxWindow* RuxWindowConstructChild(RuxWindow* window, const RuxWindowId* parentId,
                                   const RuxRect* rect, uint32_t borderWidth,
                                   RuxWindowEventCallback eventCallback, void* userData,
                                   RuxAllocator* allocator)
{
    if (!RuxWindowConstructCommon_(window, static_cast<uint32_t>(RuxRectGetWidth(rect)),
                                   static_cast<uint32_t>(RuxRectGetHeight(rect)), eventCallback,
                                   userData, allocator))
    {
        DestroyPartial(window);
        return nullptr;
    }
    // Not set any earlier, because the common step zeroes the whole window. clientRect starts at
    // 0,0, while positionRect keeps the place inside the parent.
    RuxWindowIdAssign(&window->parentId, parentId);
    RuxRectAssign(&window->positionRect, rect);
    // Only the low 8 bits of the border width count, so 256 becomes 0.
    if (!RuxWindowPlatformConstructChild_(window, borderWidth & 0xFF))
    {
        DestroyPartial(window);
        return nullptr;
    }
    return window;
}

RuxWindow* RuxWindowConstructChildOfWindow(RuxWindow* window, RuxWindow* parentWindow,
                                           const RuxRect* rect, uint32_t followFlags,
                                           uint32_t borderWidth,
                                           RuxWindowEventCallback eventCallback, void* userData,
                                           RuxAllocator* allocator)
{
    // A failure there has already taken the window apart, so it must not be destructed again here.
    if (!RuxWindowConstructChild(window, &parentWindow->windowId, rect, borderWidth, eventCallback,
                                 userData, allocator))
        return nullptr;
    window->followFlags = followFlags;
    // A child with no follow flags is not entered in the parent's list, so a change of the
    // parent's size does not reach it through RuxWindowMoveChildren_.
    if (followFlags != 0 && !AddToParent(window, parentWindow))
    {
        RuxWindowDestruct(window);
        return nullptr;
    }
    return window;
}

RuxWindow* RuxWindowConstructFullScreen(RuxWindow* window, uint32_t screenIndex, const char* title,
                                        RuxWindowEventCallback eventCallback, void* userData,
                                        RuxAllocator* allocator)
{
    if (!RuxWindowConstructCommon_(window, 1, 1, eventCallback, userData, allocator) ||
        !RuxWindowPlatformConstructFullScreen_(window, screenIndex, title))
    {
        DestroyPartial(window);
        return nullptr;
    }
    return window;
}

// Accepts a window at any stage of construction. It joins the renderer, so it must not be called
// from that thread, and no other call on the window may still be running, since the mutexes go
// too.
void RuxWindowDestruct(RuxWindow* w)
{
    // The flag has to be set before the count is released: a renderer woken without it would find
    // no work, go back to sleep, and the join would not return.
    __atomic_store_n(&w->stop, 1, __ATOMIC_RELEASE);
    if (w->built & kBuiltThreadStarted)
    {
        RuxSemaphoreRelease(&w->framesSemaphore);
        RuxThreadJoin(&w->rendererThread);
    }
    // The message loop reads the callback under the display lock.
    if (w->platform)
        RuxWindowPlatformDetachCallbacks_(w);
    else
        w->eventCallback = nullptr;
    // Takes the window out of the parent's list before its memory can go, so that the parent's
    // next move does not reach it.
    RemoveFromParent(w);
    if (w->platform)
        RuxWindowPlatformDestruct_(w);
    // The platform step has to leave the window id invalid.
    RUX_ASSERT(!RuxWindowIdIsValid_(&w->windowId));
    if (w->built & kBuiltLabels)
    {
        RuxVector_RuxLabelDestruct(&w->labels);
        RuxMutexDestruct(&w->labelsMutex);
    }
    if (w->built & kBuiltChildren)
        RuxVector_RuxVoidPtrDestruct(&w->children);
    if (w->built & kBuiltImages)
    {
        RuxWindowQueuedFrameDestruct(&w->lastFrame);
        RuxYuv420ImageDestruct(&w->workImages[0]);
        RuxYuv420ImageDestruct(&w->workImages[1]);
    }
    // Possible only after the join, as this empties the queue without its mutex.
    QueueDestruct(&w->queue);
    if (w->built & kBuiltThread)
        RuxThreadDestruct(&w->rendererThread);
    if (w->built & kBuiltSemaphores)
    {
        RuxSemaphoreDestruct(&w->renderedSemaphore);
        RuxSemaphoreDestruct(&w->framesSemaphore);
    }
    if (w->built & kBuiltMutexes)
    {
        RuxMutexDestruct(&w->synchronousMutex);
        RuxMutexDestruct(&w->queueMutex);
    }
    if (w->built & kBuiltName)
        RuxStringDestruct(&w->name);
    w->built = 0;
}

// ---- Labels ----
bool RuxWindowAddLabel(RuxWindow* w, const RuxLabel* label)
{
    RuxMutexGuard guard(&w->labelsMutex);
    return RuxVector_RuxLabelPushBack(&w->labels, label);
}

void RuxWindowClearLabels(RuxWindow* w)
{
    RuxMutexGuard guard(&w->labelsMutex);
    RuxVector_RuxLabelClear(&w->labels);
}

bool RuxWindowSetLabels(RuxWindow* w, const RuxLabel* labels, size_t count)
{
    RuxMutexGuard guard(&w->labelsMutex);
    // Both steps run under one lock, so no other holder of the labels mutex sees the list empty in
    // between. The old labels are gone even when the insertion fails.
    RuxVector_RuxLabelClear(&w->labels);
    return RuxVector_RuxLabelInsertRange(&w->labels, RuxVector_RuxLabelEnd(&w->labels), labels,
                                         labels + count);
}

// ---- Queueing ----
bool RuxWindowRenderVideoFrame_(RuxWindow* window, const RuxVideoFrame* frame, bool synchronous)
{
    return Queue(window, frame, nullptr, synchronous);
}

bool RuxWindowRenderVideoFrameToRect_(RuxWindow* window, const RuxVideoFrame* frame,
                                      const RuxRect* rect, bool synchronous)
{
    return Queue(window, frame, rect, synchronous);
}

// True means queued, not drawn; the frame can still be dropped later. A null frame queues the last
// picture again.
bool RuxWindowRenderVideoFrame(RuxWindow* window, const RuxVideoFrame* frame)
{
    return RuxWindowRenderVideoFrame_(window, frame, false);
}

bool RuxWindowRenderVideoFrameToRect(RuxWindow* window, const RuxVideoFrame* frame,
                                     const RuxRect* rect)
{
    return RuxWindowRenderVideoFrameToRect_(window, frame, rect, false);
}

uint32_t RuxWindowRenderVideoFrameAndWait(RuxWindow* window, const RuxVideoFrame* frame)
{
    // Held until the result is in. The window has a single waitResult and a single rendered
    // semaphore, so a second waiting caller could take the result meant for the first.
    RuxMutexGuard guard(&window->synchronousMutex);
    return WaitForEntry(window, RuxWindowRenderVideoFrame_(window, frame, true));
}

uint32_t RuxWindowRenderVideoFrameToRectAndWait(RuxWindow* window, const RuxVideoFrame* frame,
                                                const RuxRect* rect)
{
    RuxMutexGuard guard(&window->synchronousMutex);
    return WaitForEntry(window, RuxWindowRenderVideoFrameToRect_(window, frame, rect, true));
}

bool RuxWindowFlush_(RuxWindow* w, bool synchronous)
{
    if (IsStopped(w))
        return false;
    RuxYuv420Image empty;
    if (!RuxYuv420ImageConstructDefault(&empty, w->allocator))
        return false;
    RuxWindowQueuedFrame entry;
    // The entry's empty picture follows the marked frames. lastFrame is not touched, so a null
    // frame after a flush brings back the last picture.
    RuxWindowQueuedFrameConstruct(&entry, &empty, 0, 1, 1, synchronous);
    RuxYuv420ImageDestruct(&empty);
    RuxMutexGuard guard(&w->queueMutex);
    const size_t n = QueueSize(&w->queue);
    // Marked instead of popped: each entry's count is still in the frames semaphore, and the
    // renderer also has to let go any caller waiting for one of them.
    for (size_t i = 0; i < n; ++i) QueueAt(&w->queue, i)->skip = 1;
    // No limit is checked, so a flush gets in when the queue is full. If the ring cannot grow, the
    // entries marked above are dropped all the same, but no empty picture follows them.
    const bool pushed = QueuePushBack(&w->queue, &entry);
    guard.Unlock();
    RuxWindowQueuedFrameDestruct(&entry);
    if (pushed)
        RuxSemaphoreRelease(&w->framesSemaphore);
    return pushed;
}

void RuxWindowFlush(RuxWindow* window)
{
    RuxWindowFlush_(window, false);
}

uint32_t RuxWindowFlushAndWait(RuxWindow* window)
{
    RuxMutexGuard guard(&window->synchronousMutex);
    return WaitForEntry(window, RuxWindowFlush_(window, true));
}

bool RuxWindowSetRenderDelay(RuxWindow* w, uint32_t milliseconds)
{
    RuxMutexGuard guard(&w->queueMutex);
    w->renderDelay = milliseconds;
    const size_t n = QueueSize(&w->queue);
    if (n != 0)
    {
        const RuxTime newest = QueueBack(&w->queue)->captureTime;
        // Marks the oldest entries that lie further behind the newest than the new delay. With
        // capture times 0, 40, 80 and 120 ms and a delay of 50 ms, the first two are marked (120
        // and 80 behind) and the third, 40 behind, ends the loop. The newest is 0 behind itself
        // and so stays.
        for (size_t i = 0; i < n; ++i)
        {
            RuxWindowQueuedFrame* entry = QueueAt(&w->queue, i);
            if (newest - entry->captureTime <= RuxTimeFromMilliseconds(milliseconds))
                break;
            entry->skip = 1;
            RUX_LOG(RUX_LOG_DEBUG, g_ruxUiLogCategory,
                    "Dropping frame for (%s) due to decreased delay of %dms.", Name(w),
                    static_cast<int>(w->renderDelay));
        }
    }
    return true;
}

uint32_t RuxWindowGetRenderDelay(RuxWindow* w)
{
    RuxMutexGuard guard(&w->queueMutex);
    return w->renderDelay;
}

uint64_t RuxWindowGetMaxQueueSize(RuxWindow* w)
{
    RuxMutexGuard guard(&w->queueMutex);
    return w->maxQueueSize;
}

// Entries already waiting are not touched here; the renderer drops the excess when no delay is
// set. With a delay of 0, a size of 0 refuses every frame, while flushes still go in.
void RuxWindowSetMaxQueueSize(RuxWindow* w, uint64_t size)
{
    RuxMutexGuard guard(&w->queueMutex);
    w->maxQueueSize = size;
}

bool RuxWindowSetRenderCallback(RuxWindow* w, RuxWindowRenderCallback callback)
{
    w->renderCallback = callback;
    return true;
}

// Appends to the caller's list without clearing it. This is the format that PictureOfFrame takes
// over without a conversion.
bool RuxWindowGetPreferredFormats(RuxWindow*, RuxVector_RuxMediaFormat* formats)
{
    RuxMediaFormat i420;
    RuxMediaFormatConstructCStr(&i420, "*420");
    return RuxVector_RuxMediaFormatPushBack(formats, &i420);
}

// Puts the preferred format first and the convertible ones after it, without removing duplicates.
// Once the preferred format is in, the answer is true even if the rest could not be listed or the
// list was cut short by a failed push.
bool RuxWindowGetSupportedFormats(RuxWindow* window, RuxVector_RuxMediaFormat* formats)
{
    if (!RuxWindowGetPreferredFormats(window, formats))
        return false;
    RuxVector_RuxMediaFormat supported;
    RuxVector_RuxMediaFormatConstructDefault(&supported,
                                             RuxVector_RuxMediaFormatGetAllocator(formats));
    if (RuxMediaFormatListSupported(&supported))
    {
        const size_t n = RuxVector_RuxMediaFormatSize(&supported);
        for (size_t i = 0; i < n; ++i)
            if (!RuxVector_RuxMediaFormatPushBack(formats,
                                                  RuxVector_RuxMediaFormatAt(&supported, i)))
                break;
    }
    RuxVector_RuxMediaFormatDestruct(&supported);
    return true;
}

// ---- Geometry ----
const RuxRect* RuxWindowGetRect(RuxWindow* window)
{
    // A pointer to the live rectangle, which can change while the caller reads it;
    // RuxWindowCopyRect takes a steady copy under the queue mutex.
    return &window->clientRect;
}

void RuxWindowCopyRect(RuxWindow* window, RuxRect* rect)
{
    RuxMutexGuard guard(&window->queueMutex);
    RuxRectConstructCopy(rect, &window->clientRect);
}

const RuxRect* RuxWindowGetPosition(RuxWindow* window)
{
    return &window->positionRect;
}

void RuxWindowGetId(RuxWindow* window, RuxWindowId* id)
{
    RuxWindowIdAssign(id, &window->windowId);
}

void RuxWindowGetParentId(RuxWindow* window, RuxWindowId* id)
{
    RuxWindowIdAssign(id, &window->parentId);
}

void RuxWindowSetSize(RuxWindow* w, uint32_t width, uint32_t height)
{
    RuxMutexGuard guard(&w->queueMutex);
    RuxRect rect;
    RuxRectConstructCopy(&rect, &w->positionRect);
    // The size asked for is that of the client area, so the frame around it is added: with an
    // outer width of 816 and a client width of 800, asking for 1024 gives 1040.
    RuxRectSetWidth(&rect, static_cast<int32_t>(width) + RuxRectGetWidth(&w->positionRect) -
                               RuxRectGetWidth(&w->clientRect));
    RuxRectSetHeight(&rect, static_cast<int32_t>(height) + RuxRectGetHeight(&w->positionRect) -
                                RuxRectGetHeight(&w->clientRect));
    guard.Unlock();
    RuxWindowSetPosition(w, &rect);
}

void RuxWindowSetScaleMode(RuxWindow* w, uint32_t mode)
{
    RuxMutexGuard guard(&w->queueMutex);
    if (mode != w->scaleMode)
    {
        w->scaleMode = mode;
        // Nothing moves yet. The next frame queued without a rectangle works out the layout with
        // the new mode, even if its size is the same.
        w->layoutValid = 0;
    }
}

uint32_t RuxWindowGetScaleMode(RuxWindow* w)
{
    return w->scaleMode;
}

void RuxWindowSetSizeMode(RuxWindow* w, uint32_t mode)
{
    RuxMutexGuard guard(&w->queueMutex);
    const uint32_t old = w->sizeMode;
    w->sizeMode = mode;
    // Read under the mutex, because queueing a frame changes the display size.
    const bool haveVideo = w->displayWidth != 0 && w->displayHeight != 0;
    guard.Unlock();
    if (mode == old)
        return;
    // Full screen, mode 4, is left before the new mode is applied, so that a fit to the video
    // starts from the ordinary window. For modes other than 2 and 3 the fit changes nothing.
    if (old == 4)
        RuxWindowSetFullScreen_(w, false);
    if (mode == 4)
        RuxWindowSetFullScreen_(w, true);
    else if (haveVideo)
        RuxWindowFitToVideo_(w);
}

uint32_t RuxWindowGetSizeMode(RuxWindow* w)
{
    RuxMutexGuard guard(&w->queueMutex);
    return w->sizeMode;
}

void RuxWindowSetPanning(RuxWindow* w, uint8_t panning)
{
    RuxMutexGuard guard(&w->queueMutex);
    w->panning = panning;
}

void RuxWindowSetAlignment(RuxWindow* w, uint32_t hAlign, uint32_t vAlign)
{
    // The new alignment does not clear layoutValid, so a panned video larger than the window keeps
    // its offset until its layout is next worked out.
    RuxMutexGuard guard(&w->queueMutex);
    w->hAlign = hAlign;
    w->vAlign = vAlign;
}

void RuxWindowSetCursor(RuxWindow* w, uint32_t index)
{
    RuxMutexGuard guard(&w->queueMutex);
    w->cursorIndex = index;
}

uint32_t RuxWindowGetEnhancementMode(RuxWindow* w)
{
    return w->enhancementMode;
}

void RuxWindowSetEnhancementMode(RuxWindow* w, uint32_t mode)
{
    w->enhancementMode = mode;
}

uint32_t RuxWindowGetSharpeningLevel(RuxWindow* w)
{
    RuxMutexGuard guard(&w->queueMutex);
    return w->sharpeningLevel;
}

void RuxWindowSetSharpeningLevel(RuxWindow* w, uint32_t level)
{
    // The renderer reads the level for each frame it takes from the queue, so a change also
    // reaches frames already waiting; 0 turns sharpening off.
    RuxMutexGuard guard(&w->queueMutex);
    w->sharpeningLevel = level;
}

void* RuxWindowGetUserData(RuxWindow* w)
{
    return w->userData;
}

void RuxWindowSetUserData(RuxWindow* w, void* userData)
{
    w->userData = userData;
}

bool RuxWindowSetName(RuxWindow* w, const char* name)
{
    // The renderer reads the name under the queue mutex.
    RuxMutexGuard guard(&w->queueMutex);
    return RuxStringAssignCStr(&w->name, name) != nullptr;
}

// Changes one side of an outer rectangle so that its client part gets the video's shape. Rule 0
// adapts the width and rule 1 the height; rule 3 picks the side that shrinks, and any other rule
// the side that grows. Nothing changes while the display size is unknown.
void RuxWindowAdjustRectToVideo(RuxWindow* w, RuxRect* rect, uint32_t rule)
{
    RuxMutexGuard guard(&w->queueMutex);
    const uint32_t dw = w->displayWidth;
    const uint32_t dh = w->displayHeight;
    // The size of the frame around the client area, taken off before the ratio is applied and
    // added back after it.
    const int32_t bw = RuxRectGetWidth(&w->positionRect) - RuxRectGetWidth(&w->clientRect);
    const int32_t bh = RuxRectGetHeight(&w->positionRect) - RuxRectGetHeight(&w->clientRect);
    guard.Unlock();
    if (dw == 0 || dh == 0)
        return;
    const uint32_t cw = static_cast<uint32_t>(RuxRectGetWidth(rect) - bw);
    const uint32_t ch = static_cast<uint32_t>(RuxRectGetHeight(rect) - bh);
    bool width;
    switch (rule)
    {
        case 0:
            width = true;
            break;
        case 1:
            width = false;
            break;
        case 3:
            // Cross products compare the two shapes without a division. For a 1280x720 video and a
            // 1000x1000 client area, 1280000 < 720000 is false, so the height shrinks to 720 *
            // 1000 / 1280 = 562. The default rule takes the width instead, which grows to 1280 *
            // 1000 / 720 = 1777.
            width = dw * ch < dh * cw;
            break;
        default:
            width = dw * ch > dh * cw;
            break;
    }
    if (width)
        RuxRectSetWidth(rect, static_cast<int32_t>(dw * ch / dh) + bw);
    else
        RuxRectSetHeight(rect, static_cast<int32_t>(dh * cw / dw) + bh);
}

void RuxWindowFitToVideo_(RuxWindow* w)
{
    RuxMutexGuard guard(&w->queueMutex);
    const uint32_t mode = w->sizeMode;
    RuxRect rect;
    RuxRectConstructCopy(&rect, &w->positionRect);
    // Mode 2 gives the client area the display size, with the window's frame added on top.
    if (mode == 2)
    {
        RuxRectSetWidth(&rect, static_cast<int32_t>(w->displayWidth) +
                                   RuxRectGetWidth(&w->positionRect) -
                                   RuxRectGetWidth(&w->clientRect));
        RuxRectSetHeight(&rect, static_cast<int32_t>(w->displayHeight) +
                                    RuxRectGetHeight(&w->positionRect) -
                                    RuxRectGetHeight(&w->clientRect));
    }
    guard.Unlock();
    // Mode 3 keeps the width and derives the height: a client width of 640 and a 1280x720 video
    // give 720 * 640 / 1280 = 360. The call takes the queue mutex itself, hence the unlock before
    // it.
    if (mode == 3)
        RuxWindowAdjustRectToVideo(w, &rect, 1);
    if (mode == 2 || mode == 3)
        RuxWindowSetPosition(w, &rect);
}

void RuxWindowMoveChildren_(RuxWindow* w, int32_t dw, int32_t dh)
{
    // Held for the whole walk, so that no child leaves or joins the list meanwhile. Each child's
    // queue mutex is taken inside the display lock; code that takes the two the other way round
    // could deadlock with this.
    RuxWindowPlatformLock_();
    const size_t n = RuxVector_RuxVoidPtrSize(&w->children);
    for (size_t i = 0; i < n; ++i)
    {
        auto* child = static_cast<RuxWindow*>(*RuxVector_RuxVoidPtrAt(&w->children, i));
        RuxMutexGuard guard(&child->queueMutex);
        RuxRect r;
        RuxRectConstructCopy(&r, &child->positionRect);
        const uint32_t flags = child->followFlags;
        guard.Unlock();
        // dw is added either to the width or to the left edge. With dw = 100, a child at left 10
        // and 200 wide becomes 300 wide if it grows, and otherwise moves to left 110. The grow
        // flag alone does nothing.
        if (flags & RUX_WINDOW_FOLLOW_HORIZONTAL)
        {
            if (flags & RUX_WINDOW_FOLLOW_GROW_WIDTH)
                RuxRectSetWidth(&r, RuxRectGetWidth(&r) + dw);
            else
                RuxRectSetPosition(&r, RuxRectGetLeft(&r) + dw, RuxRectGetTop(&r));
        }
        if (flags & RUX_WINDOW_FOLLOW_VERTICAL)
        {
            if (flags & RUX_WINDOW_FOLLOW_GROW_HEIGHT)
                RuxRectSetHeight(&r, RuxRectGetHeight(&r) + dh);
            else
                RuxRectSetPosition(&r, RuxRectGetLeft(&r), RuxRectGetTop(&r) + dh);
        }
        RuxWindowSetPosition(child, &r);
    }
    RuxWindowPlatformUnlock_();
}

// The new parent must not be null. The window leaves the old list before the change and enters the
// new one after it, and only if it has follow flags.
void RuxWindowSetParentWindow(RuxWindow* w, RuxWindow* newParent)
{
    RemoveFromParent(w);
    RuxWindowReparent_(w, &newParent->windowId);
    if (w->followFlags != 0)
        AddToParent(w, newParent);
}

// A bare id comes without a RuxWindow whose list could take the child, so the window follows no
// parent from here on, whatever its follow flags.
void RuxWindowSetParentId(RuxWindow* w, const RuxWindowId* id)
{
    RemoveFromParent(w);
    RuxWindowReparent_(w, id);
}

uint32_t RuxWindowIdGetPixelScale(const RuxWindowId*)
{
    return 1;
}

// ---- Test seams ----
void RuxWindowSetRenderStepForTest(RuxWindow* window, RuxWindowRenderStep step, void* context)
{
    RuxMutexGuard guard(&window->queueMutex);
    // A null step brings back the platform's own drawing. A frame already taken from the queue is
    // still drawn with the step and context it took along.
    window->renderStep = step ? step : DefaultRenderStep;
    window->renderStepContext = context;
}

size_t RuxWindowGetQueueSizeForTest(RuxWindow* window)
{
    RuxMutexGuard guard(&window->queueMutex);
    // Entries marked to be skipped count too, until the renderer pops them.
    return QueueSize(&window->queue);
}

void RuxWindowGetLayoutForTest(RuxWindow* window, RuxRect* videoRect, int32_t* offsetX,
                               int32_t* offsetY, uint8_t* videoExceeds)
{
    RuxMutexGuard guard(&window->queueMutex);
    RuxRectConstructCopy(videoRect, &window->videoRect);
    *offsetX = window->offsetX;
    *offsetY = window->offsetY;
    *videoExceeds = window->videoExceeds;
}

// The X11 side of the window capturer: the capture thread with its own display connection, the
// grab of one window frame through an off-screen pixmap, the pointer drawn in with the XFixes
// cursor image, and the process-wide X error handler with the registry of window capturers it
// searches for the window an error named.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <atomic>
#include <mutex>
#include <new>

#include "RuxBasicContainers.h"
#include "RuxDeviceManager.h"
#include "RuxInterruptableSleeper.h"
#include "RuxWindowCapturer.h"
#include "RuxX11Grab.h"

// Lives in one block from the capturer's allocator: RuxWindowCapturerConstruct_ builds it before
// the thread starts and RuxWindowCapturerDestruct_ frees it. The semaphore, sleeper and thread
// have explicit construct and destruct calls, so the C++ destructor alone does not release them.
struct RuxWindowCapturerThread
{
    RuxThread thread;
    std::atomic<bool> error;  // set by the error handler, cleared by the grab that reports it
    RuxSemaphore opened;      // the thread's connection attempt is over
    // A plain bool is enough: the capture thread writes it before it releases `opened`, and the
    // constructor reads it only after acquiring `opened`.
    bool displayOpened;
    RuxInterruptableSleeper sleeper;  // the pause between frames, cut short by a stop
};

namespace
{
RuxVector_RuxVoidPtr* g_registry = nullptr;  // under the device module's mutex
// Holds a constructed vector only while g_registry points to it. The first add constructs it and
// the removal of the last element destructs it, so a null pointer means there is nothing to
// search.
RuxVector_RuxVoidPtr g_registryStorage;
// The capturers' own display connections (window and desktop), under the same mutex.
RuxVector_RuxVoidPtr* g_displays = nullptr;
RuxVector_RuxVoidPtr g_displaysStorage;
// Learned once by RuxX11InstallErrorHandler, so that Xlib's own handler can be told from one the
// application installed.
XErrorHandler g_xlibDefaultHandler = nullptr;
// Null when there was no handler before ours or when it was Xlib's default; the error handler then
// logs or drops the error itself.
std::atomic<XErrorHandler> g_previousHandler{nullptr};
// Set while this thread is inside the previous handler. If that handler calls back into ours, the
// nested call ends here instead of going round forever.
thread_local bool t_inPreviousHandler = false;

// Only asked about the three codes that count as `named` in the error handler, so the default
// branch can stand for BadAccess.
const char* ErrorName(int code)
{
    switch (code)
    {
        case BadWindow:
            return "BadWindow";
        case BadDrawable:
            return "BadDrawable";
        default:
            return "BadAccess";
    }
}

}  // namespace

// Xlib calls this on whichever thread reads the error from its connection. The search looks at the
// resource id and not at the connection, so an error raised elsewhere in the process still marks
// the capturer of that window. Zero is returned where no previous handler decides; Xlib ignores
// the value.
int RuxWindowCapturerErrorHandler(Display* display, XErrorEvent* error)
{
    const int code = error->error_code;
    const bool named = code == BadWindow || code == BadDrawable || code == BadAccess;
    RuxMutex* mutex = RuxDeviceManagerGetMutex();
    if (mutex)
        RuxMutexLock(mutex);
    bool found = false;
    // Resource id 0 names no window and is never matched. Other error codes skip the search too,
    // because their resource id need not be a window.
    for (size_t i = 0;
         named && error->resourceid != 0 && g_registry && i < RuxVector_RuxVoidPtrSize(g_registry);
         ++i)
    {
        auto* c = static_cast<RuxWindowCapturer*>(*RuxVector_RuxVoidPtrAt(g_registry, i));
        if (c->windowForErrors.load(std::memory_order_relaxed) == error->resourceid)
        {
            // Only a flag is set here, since the handler runs in the middle of somebody's X call.
            // The release store pairs with the acquire load in Capture, which fires the event and
            // changes the state. The mutex keeps the capturer registered, and so its record
            // allocated, until the store is done.
            c->thread->error.store(true, std::memory_order_release);
            found = true;
            break;
        }
    }
    bool ours = false;
    for (size_t i = 0; !found && g_displays && i < RuxVector_RuxVoidPtrSize(g_displays); ++i)
        ours = ours || *RuxVector_RuxVoidPtrAt(g_displays, i) == display;
    // Unlocked before the previous handler or the log is called, so no foreign code runs under the
    // module's mutex.
    if (mutex)
        RuxMutexUnlock(mutex);
    if (found)
        return 0;
    // Another connection of the process (the video windows'): its own handler decides, as it did
    // before the capturers came. Never Xlib's default, which ends the process, and never twice
    // down one chain.
    const XErrorHandler previous = g_previousHandler.load(std::memory_order_acquire);
    if (!ours && previous && !t_inPreviousHandler)
    {
        t_inPreviousHandler = true;
        const int result = previous(display, error);
        t_inPreviousHandler = false;
        return result;
    }
    // Any other code, such as BadValue, that was not passed on is dropped without a log line.
    if (!named)
        return 0;
    if (error->resourceid == 0)
        RUX_LOG(RUX_LOG_ERROR, g_ruxWindowCapturerLogCategory,
                "Error Handler: event %s received with resource id 0\n", ErrorName(code));
    else
        RUX_LOG(RUX_LOG_ERROR, g_ruxWindowCapturerLogCategory,
                "Error Handler: no capturer found for resource id %u\n",
                static_cast<unsigned>(error->resourceid));
    return 0;
}

void RuxX11InstallErrorHandler(void)
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       // Xlib has no call that only reads the handler. Passing null installs the
                       // default and returns the current one; putting the current one back returns
                       // the default.
                       const XErrorHandler current = XSetErrorHandler(nullptr);
                       g_xlibDefaultHandler = XSetErrorHandler(current);
                   });
    const XErrorHandler previous = XSetErrorHandler(RuxWindowCapturerErrorHandler);
    // On a repeated call our own handler comes back as `previous`. Storing it would make the
    // handler forward errors to itself and lose the one saved earlier, so the saved value is left
    // as it is.
    if (previous != RuxWindowCapturerErrorHandler)
        g_previousHandler.store(previous == g_xlibDefaultHandler ? nullptr : previous,
                                std::memory_order_release);
}

// Marks a connection as a capturer's own, which keeps its errors away from the previous handler.
// Without the module's mutex nothing is recorded.
void RuxX11CaptureDisplayAdd(Display* display)
{
    if (!RuxDeviceManagerGetMutex())
        return;
    RuxMutexGuard guard(RuxDeviceManagerGetMutex());
    if (!g_displays)
    {
        if (!RuxVector_RuxVoidPtrConstructDefault(&g_displaysStorage, RuxAllocatorGetDefault()))
            return;
        g_displays = &g_displaysStorage;
    }
    void* element = display;
    RuxVector_RuxVoidPtrPushBack(g_displays, &element);
}

// Called before XCloseDisplay, because a connection opened later may get the same address and
// would then be taken for a capturer's.
void RuxX11CaptureDisplayRemove(Display* display)
{
    if (!RuxDeviceManagerGetMutex())
        return;
    RuxMutexGuard guard(RuxDeviceManagerGetMutex());
    for (size_t i = 0; g_displays && i < RuxVector_RuxVoidPtrSize(g_displays); ++i)
    {
        if (*RuxVector_RuxVoidPtrAt(g_displays, i) != display)
            continue;
        // Takes out one entry, matching one earlier add; an unknown display changes nothing.
        RuxVector_RuxVoidPtrErase(g_displays, RuxVector_RuxVoidPtrAt(g_displays, i));
        if (RuxVector_RuxVoidPtrEmpty(g_displays))
        {
            RuxVector_RuxVoidPtrDestruct(g_displays);
            g_displays = nullptr;
        }
        return;
    }
}

namespace
{

// The caller must have checked that the module's mutex exists. False means that the vector could
// not be constructed or could not grow.
bool AddToVector(RuxWindowCapturer* capturer)
{
    RuxMutexGuard guard(RuxDeviceManagerGetMutex());
    if (!g_registry)
    {
        if (!RuxVector_RuxVoidPtrConstructDefault(&g_registryStorage, RuxAllocatorGetDefault()))
            return false;
        g_registry = &g_registryStorage;
    }
    void* element = capturer;
    return RuxVector_RuxVoidPtrPushBack(g_registry, &element);
}

// Once this returns, the error handler can no longer reach the capturer, since it searches under
// the same mutex. Callers therefore run it before they free the thread record. A missing entry is
// only logged.
void RemoveFromVector(RuxWindowCapturer* capturer)
{
    RuxMutexGuard guard(RuxDeviceManagerGetMutex());
    for (size_t i = 0; g_registry && i < RuxVector_RuxVoidPtrSize(g_registry); ++i)
    {
        if (*RuxVector_RuxVoidPtrAt(g_registry, i) == capturer)
        {
            RuxVector_RuxVoidPtrErase(g_registry, RuxVector_RuxVoidPtrAt(g_registry, i));
            if (RuxVector_RuxVoidPtrEmpty(g_registry))
            {
                RuxVector_RuxVoidPtrDestruct(g_registry);
                g_registry = nullptr;
            }
            return;
        }
    }
    RUX_LOG(RUX_LOG_ERROR, g_ruxWindowCapturerLogCategory,
            "Window capturer %p (window id %u) not found in the vector\n",
            static_cast<void*>(capturer), static_cast<unsigned>(capturer->window.value));
}

// What one capture thread keeps across cycles.
struct ThreadState
{
    Display* display = nullptr;
    GC gc = nullptr;
    // The window the graphics context was created for; a start with another window shows up as a
    // difference here.
    Window gcWindow = 0;
    Pixmap pixmap = 0;
    // The size the pixmap was made for. Both are 0 until the first size after a start is seen,
    // which is how Capture knows not to report that size as a change.
    unsigned previousWidth = 0, previousHeight = 0;
    unsigned width = 0, height = 0;
    // Stays set for the life of the thread, restarts included, so an unusable layout is logged
    // once and not on every cycle.
    bool warnedLayout = false;
    RuxMediaFormat format;
};

// Copies the callback and its user data under the mutex but calls without it, so a callback that
// takes the same mutex does not deadlock. Callers must not hold c->mutex.
void FireEvent(RuxWindowCapturer* c, int32_t event, int32_t width, int32_t height)
{
    RuxWindowCapturerEventCallback callback;
    void* userData;
    {
        RuxPlainMutexGuard guard(&c->mutex);
        callback = c->eventCallback;
        userData = c->userData;
    }
    if (callback)
        callback(c, event, width, height, userData);
}

// Clears both fields, so it can run again at thread exit after a stop has already freed the
// context.
void FreeGc(ThreadState& t)
{
    if (t.gc)
        XFreeGC(t.display, t.gc);
    t.gc = nullptr;
    t.gcWindow = 0;
}

// Draws into the grabbed image, never on the screen. Any failed query leaves the frame without a
// pointer but still usable.
void DrawPointer(RuxWindowCapturer* c, ThreadState& t, Window window, XImage* image)
{
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(t.display, window, &root, &parent, &children, &count))
        return;
    if (children)
        XFree(children);
    Window pointerRoot, child;
    int rootX, rootY, x, y;
    unsigned mask;
    // The pointer is looked up from the window's parent, so `child` is the sibling that really
    // lies under it. If another window covers the captured one at that spot, `child` is the
    // covering window and nothing is drawn.
    if (!XQueryPointer(t.display, parent, &pointerRoot, &child, &rootX, &rootY, &x, &y, &mask) ||
        child != window)
        return;
    XFixesCursorImage* cursor = XFixesGetCursorImage(t.display);
    if (!cursor)
        return;
    int originX = 0, originY = 0;
    Window ignored;
    // The cursor image gives its position in root coordinates, so the window's origin is needed in
    // them too. A 200 x 150 window at (100, 80) with the pointer at (150, 140) has it at (50, 60)
    // inside the window.
    XTranslateCoordinates(t.display, window, root, 0, 0, &originX, &originY, &ignored);
    RuxRect rect;
    RuxRectConstructFromPositionAndSize(&rect, originX, originY, static_cast<int32_t>(t.width),
                                        static_cast<int32_t>(t.height));
    // Checked again with the position that came with the image, because the pointer may have left
    // the window since XQueryPointer.
    if (RuxRectContainsPoint(&rect, cursor->x, cursor->y))
        RuxX11DrawCursor(reinterpret_cast<uint8_t*>(image->data), originX, originY,
                         static_cast<int32_t>(t.width), static_cast<int32_t>(t.height), cursor,
                         &rect);
    XFree(cursor);
    (void)c;
}

// One window frame, or null.
XImage* Capture(RuxWindowCapturer* c, ThreadState& t, RuxX11Grabber& grabber, Window window,
                uint32_t flags)
{
    // A graphics context fits only drawables of the same root and depth, so one made for an
    // earlier window is not reused.
    if (!t.gc || t.gcWindow != window)
    {
        FreeGc(t);
        XGCValues values = {};
        values.function = GXcopy;
        // Child windows are copied along with the window. The default mode, ClipByChildren, would
        // leave holes where they lie.
        values.subwindow_mode = IncludeInferiors;
        values.clip_mask = None;
        t.gc = XCreateGC(t.display, window, GCFunction | GCSubwindowMode | GCClipMask, &values);
        t.gcWindow = window;
    }
    XWindowAttributes attributes = {};
    // This call waits for the server's reply, so errors of the requests sent before it on this
    // connection have reached the handler by the time it returns. That is why the error flag is
    // read after it.
    const Status got = XGetWindowAttributes(t.display, window, &attributes);
    if (c->thread->error.load(std::memory_order_acquire))
    {
        FireEvent(c, RUX_WINDOW_CAPTURER_EVENT_GONE, 0, 0);
        RuxPlainMutexGuard guard(&c->mutex);
        // A stop in progress keeps its state: the thread loop must see STOPPING itself to set
        // STOPPED and wake the waiting caller.
        if (c->state != RUX_WINDOW_CAPTURER_STOPPING)
        {
            c->state = RUX_WINDOW_CAPTURER_STOPPED;
            c->thread->error.store(false, std::memory_order_relaxed);
        }
        return nullptr;
    }
    if (!got)
        return nullptr;
    const int32_t state = RuxWindowCapturerGetState_(c);
    if (attributes.map_state == IsUnmapped)
    {
        // The previous size is kept, so a window that comes back with the same size causes no
        // resize event.
        t.width = t.height = 0;
        if (state == RUX_WINDOW_CAPTURER_RUNNING)
        {
            FireEvent(c, RUX_WINDOW_CAPTURER_EVENT_HIDDEN, 0, 0);
            RuxPlainMutexGuard guard(&c->mutex);
            // The state is checked again because the mutex was free during the callback, and a
            // stop made meanwhile must not be overwritten.
            if (c->state == RUX_WINDOW_CAPTURER_RUNNING)
                c->state = RUX_WINDOW_CAPTURER_HIDDEN;
        }
        return nullptr;
    }
    if (attributes.map_state == IsViewable && state == RUX_WINDOW_CAPTURER_HIDDEN)
    {
        FireEvent(c, RUX_WINDOW_CAPTURER_EVENT_SHOWN, 0, 0);
        RuxPlainMutexGuard guard(&c->mutex);
        if (c->state == RUX_WINDOW_CAPTURER_HIDDEN)
            c->state = RUX_WINDOW_CAPTURER_RUNNING;
        // The cycle that reports the window as shown delivers no frame; grabbing resumes with the
        // next one.
        return nullptr;
    }
    t.width = static_cast<unsigned>(attributes.width);
    t.height = static_cast<unsigned>(attributes.height);
    // A restart zeroes the previous size, so this branch also runs for an unchanged size and
    // rebuilds the pixmap with the depth of the window now captured.
    if (t.width != t.previousWidth || t.height != t.previousHeight)
    {
        if (t.previousWidth != 0 || t.previousHeight != 0)
        {
            FireEvent(c, RUX_WINDOW_CAPTURER_EVENT_RESIZED, static_cast<int32_t>(t.width),
                      static_cast<int32_t>(t.height));
        }
        if (t.pixmap)
            XFreePixmap(t.display, t.pixmap);
        t.pixmap = 0;
        // The server answers a pixmap of zero width or height with BadValue, so none is requested.
        if (t.width != 0 && t.height != 0)
            t.pixmap = XCreatePixmap(t.display, window, t.width, t.height,
                                     static_cast<unsigned>(attributes.depth));
        t.previousWidth = t.width;
        t.previousHeight = t.height;
    }
    if (t.width == 0 || t.height == 0 || !t.pixmap)
        return nullptr;
    // XCopyArea leaves out the parts of the window that are covered or off screen. Without the
    // fill those parts of the pixmap would still show an earlier frame.
    XSetForeground(t.display, t.gc, 0);
    XFillRectangle(t.display, t.pixmap, t.gc, 0, 0, t.width, t.height);
    if (!XCopyArea(t.display, window, t.pixmap, t.gc, 0, 0, t.width, t.height, 0, 0))
    {
        RUX_LOG(RUX_LOG_WARNING, g_ruxWindowCapturerLogCategory,
                "Unable to copy the area for window %u (%ux%u)", static_cast<unsigned>(window),
                t.width, t.height);
        return nullptr;
    }
    // Read from the pixmap, because XGetImage on a window fails with BadMatch when part of it lies
    // off the screen.
    XImage* image =
        grabber.Grab(t.pixmap, attributes.visual, attributes.depth, 0, 0, t.width, t.height);
    if (!image)
    {
        RUX_LOG(RUX_LOG_WARNING, g_ruxWindowCapturerLogCategory,
                "Unable to get image for window %u (%ux%u)", static_cast<unsigned>(window), t.width,
                t.height);
        return nullptr;
    }
    // The frame is passed on as BGRA with width * height * 4 bytes, so any other pixel size or
    // padded rows cannot be delivered.
    if (!RuxX11ImageIsBgra32(image, t.width, t.height))
    {
        if (!t.warnedLayout)
            RUX_LOG(RUX_LOG_WARNING, g_ruxWindowCapturerLogCategory,
                    "Unable to use the image of window %u: %d bits per pixel, %d bytes per row "
                    "(%ux%u)",
                    static_cast<unsigned>(window), image->bits_per_pixel, image->bytes_per_line,
                    t.width, t.height);
        t.warnedLayout = true;
        grabber.Release(image);
        return nullptr;
    }
    if (flags & RUX_CAPTURER_FLAG_DRAW_POINTER)
        DrawPointer(c, t, window, image);
    return image;
}

// Runs from construction to destruction, across every start and stop. While stopped it waits on
// startCondition; otherwise each cycle copies its settings under the mutex, grabs and delivers
// without it, then sleeps to the deadline.
intptr_t CaptureThread(RuxThread*, void* argument)
{
    auto* c = static_cast<RuxWindowCapturer*>(argument);
    ThreadState t;
    t.display = XOpenDisplay(nullptr);
    c->thread->displayOpened = t.display != nullptr;
    // Installed before construction returns, so errors of every connection of the process that
    // name the window reach the capturer from its first frame on.
    if (t.display)
    {
        RuxX11CaptureDisplayAdd(t.display);
        RuxX11InstallErrorHandler();
    }
    // Released on failure as well, since the constructor is blocked on it either way.
    RuxSemaphoreRelease(&c->thread->opened);
    if (!t.display)
        return 0;
    RuxMediaFormatConstructCStr(&t.format, "BGRA");
    {
        // The inner block ends the grabber's life before the connection it uses is closed.
        RuxX11Grabber grabber(t.display);
        for (;;)
        {
            const RuxTime start = RuxTimeGetCurrentMonotonicTime();
            RuxPlainMutexGuard guard(&c->mutex);
            // Completes a stop: only this thread uses the graphics context, so it is freed here
            // before the waiting caller is told. The check below then goes on to wait for a start.
            if (c->state == RUX_WINDOW_CAPTURER_STOPPING)
            {
                FreeGc(t);
                c->state = RUX_WINDOW_CAPTURER_STOPPED;
                RuxConditionNotifyAll_(&c->stoppedCondition);
            }
            if (c->state == RUX_WINDOW_CAPTURER_STOPPED)
            {
                // Both conditions are tested under the mutex. A wake-up without a start does no
                // harm, because `continue` tests the state again.
                if (c->alive)
                    RuxConditionWait_(&c->startCondition);
                if (!c->alive)
                    break;
                // A new start sees the window's first size as its first (no event 0).
                t.previousWidth = t.previousHeight = 0;
                continue;
            }
            // Counted from the start of this cycle, so a slow grab delays the following frames and
            // causes no burst to catch up. It is also the capture time the frame carries.
            const RuxTime deadline = start + c->frameInterval;
            // Copied together under the mutex, so the whole cycle works with the settings of one
            // start. The mutex is then released, and a stop need not wait for the grab to get it.
            const Window window = static_cast<Window>(c->window.value);
            const uint32_t flags = c->flags;
            void* userData = c->userData;
            guard.Unlock();
            XImage* image = Capture(c, t, grabber, window, flags);
            if (image)
            {
                RuxVideoFrame frame;
                // The cast comes first so that the product is formed in 64 bits: 32768 x 32768 x 4
                // is 2^32 and would wrap to 0 in 32.
                if (RuxVideoFrameConstructFromExternal(
                        &frame, image->data, static_cast<uint64_t>(t.width) * t.height * 4,
                        &t.format, static_cast<int32_t>(t.width), static_cast<int32_t>(t.height), 1,
                        1, deadline, RuxTimeGetCurrentWallTime(), c->allocator))
                {
                    RuxWindowCapturerExecuteCallback(c, &frame, userData);
                    RuxVideoFrameDestruct(&frame);
                }
                // Comes after the frame's destruction, since the frame was built on image->data.
                grabber.Release(image);
            }
            RuxInterruptableSleeperSleepUntil(&c->thread->sleeper, deadline);
        }
    }
    if (t.pixmap)
        XFreePixmap(t.display, t.pixmap);
    FreeGc(t);
    RuxX11CaptureDisplayRemove(t.display);
    XCloseDisplay(t.display);
    RuxMediaFormatDestruct(&t.format);
    return 0;
}
}  // namespace

// Returns the capturer with its thread connected and idle, or null with everything undone and
// capturer->thread null again.
RuxWindowCapturer* RuxWindowCapturerConstruct_(RuxWindowCapturer* capturer)
{
    if (!RuxDeviceManagerGetMutex())
        return nullptr;
    void* block = RuxAllocatorAllocate(capturer->allocator, sizeof(RuxWindowCapturerThread));
    if (!block)
        return nullptr;
    auto* record = new (block) RuxWindowCapturerThread;
    record->error.store(false, std::memory_order_relaxed);
    record->displayOpened = false;
    capturer->thread = record;
    // Undoes only the record itself. Each failing step must first destruct the sleeper, semaphore
    // and registration made before it.
    const auto fail = [&]() -> RuxWindowCapturer*
    {
        record->~RuxWindowCapturerThread();
        RuxAllocatorDeallocate(capturer->allocator, block, sizeof(RuxWindowCapturerThread));
        capturer->thread = nullptr;
        return nullptr;
    };
    if (!RuxInterruptableSleeperConstruct(&record->sleeper))
        return fail();
    if (!RuxSemaphoreConstruct(&record->opened, 0))
    {
        RuxInterruptableSleeperDestruct(&record->sleeper);
        return fail();
    }
    // Registered before the thread starts, so the handler can find the capturer from the first X
    // request on. capturer->thread is already set, which the handler relies on.
    if (!AddToVector(capturer))
    {
        RuxSemaphoreDestruct(&record->opened);
        RuxInterruptableSleeperDestruct(&record->sleeper);
        return fail();
    }
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    if (!RuxThreadConstruct(&record->thread, "", priority, 0, CaptureThread, capturer) ||
        !RuxThreadStart(&record->thread))
    {
        RemoveFromVector(capturer);
        RuxSemaphoreDestruct(&record->opened);
        RuxInterruptableSleeperDestruct(&record->sleeper);
        return fail();
    }
    // Blocks until the thread has tried to connect, which turns a missing X server into a failed
    // construction.
    RuxSemaphoreAcquire(&record->opened);
    if (!record->displayOpened)
    {
        RuxThreadDestruct(&record->thread);
        RemoveFromVector(capturer);
        RuxSemaphoreDestruct(&record->opened);
        RuxInterruptableSleeperDestruct(&record->sleeper);
        return fail();
    }
    return capturer;
}

// Does nothing without a record, as after a failed construction. The thread leaves its loop only
// when the state is STOPPED and `alive` is false, and neither is set here, so the caller must see
// to both first.
void RuxWindowCapturerDestruct_(RuxWindowCapturer* capturer)
{
    RuxWindowCapturerThread* record = capturer->thread;
    if (!record)
        return;
    RemoveFromVector(capturer);
    RuxThreadDestruct(&record->thread);
    RuxSemaphoreDestruct(&record->opened);
    RuxInterruptableSleeperDestruct(&record->sleeper);
    record->~RuxWindowCapturerThread();
    RuxAllocatorDeallocate(capturer->allocator, record, sizeof(RuxWindowCapturerThread));
    capturer->thread = nullptr;
}

// Ends the pause between frames early, so that a changed state is noticed before the deadline.
void RuxWindowCapturerWake_(RuxWindowCapturer* capturer)
{
    if (capturer->thread)
        RuxInterruptableSleeperWake(&capturer->thread->sleeper);
}

// The X11 side of the desktop capturer: the display connection opened at construction, the capture
// thread, the grab of a screen's rectangle of its X screen's root window and the pointer drawn in.

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdlib>
#include <new>

#include "RuxDesktopCapturer.h"
#include "RuxInterruptableSleeper.h"
#include "RuxX11Grab.h"

// Made once with the capturer and kept over repeated starts and stops; only the thread member
// comes and goes with each start.
struct RuxDesktopCapturerThread
{
    RuxThread thread;
    bool threadConstructed;
    Display* display;
    RuxInterruptableSleeper sleeper;  // the pause between frames, cut short by a stop
};

namespace
{
// "name (id)" of the capturer's screen; empty texts without one.
struct ScreenText
{
    explicit ScreenText(const RuxScreen* screen)
    {
        text[0] = 0;
        if (screen)
            RuxScreenCopyText(screen, text, sizeof text);
        else
            snprintf(text, sizeof text, " ()");
    }
    char text[160];
};

// Takes one copy of the rectangle, so the logged corner and size belong together even when the
// screen is refreshed. The right and bottom edges are exclusive: 1920 to 3840 is 1920 wide. The
// screen must not be null here.
void LogRect(uint32_t level, const char* what, const RuxScreen* screen)
{
    RuxRect r;
    RuxScreenCopyRect(screen, &r);
    const ScreenText t(screen);
    RUX_LOG(level, g_ruxDesktopCapturerLogCategory,
            "%s desktop capturer for screen %s: (%d, %d) %u x %u", what, t.text, r.left, r.top,
            static_cast<unsigned>(r.right - r.left), static_cast<unsigned>(r.bottom - r.top));
}

// Lives as long as one capture thread, so an unusable layout is warned of once per start and not
// at each frame.
struct GrabState
{
    bool warnedLayout = false;
};

// One frame of the screen's rectangle, or null.
XImage* CaptureDesktop(RuxDesktopCapturer* c, Display* d, int xScreen, RuxX11Grabber& grabber,
                       const RuxRect& r, uint32_t flags, GrabState& g)
{
    const Window root = RootWindow(d, xScreen);
    const unsigned width = static_cast<unsigned>(r.right - r.left);
    const unsigned height = static_cast<unsigned>(r.bottom - r.top);
    if (width == 0 || height == 0)
        return nullptr;
    XImage* image = grabber.Grab(root, DefaultVisual(d, xScreen), DefaultDepth(d, xScreen), r.left,
                                 r.top, width, height);
    if (!image)
    {
        const ScreenText t(c->screen);
        RUX_LOG(RUX_LOG_WARNING, g_ruxDesktopCapturerLogCategory,
                "Unable to get image for desktop for screen %s: (%d, %d) %u x %u (window=%u)",
                t.text, r.left, r.top, width, height, static_cast<unsigned>(root));
        return nullptr;
    }
    // The frame is later built as width * height * 4 bytes of BGRA, so an image in any other
    // layout cannot be passed on.
    if (!RuxX11ImageIsBgra32(image, width, height))
    {
        if (!g.warnedLayout)
        {
            const ScreenText t(c->screen);
            RUX_LOG(RUX_LOG_WARNING, g_ruxDesktopCapturerLogCategory,
                    "Unable to use the desktop image for screen %s: %d bits per pixel, %d bytes "
                    "per row (%ux%u)",
                    t.text, image->bits_per_pixel, image->bytes_per_line, width, height);
        }
        g.warnedLayout = true;
        // The caller releases only an image it receives, so this one must go back here.
        grabber.Release(image);
        return nullptr;
    }
    if (flags & RUX_CAPTURER_FLAG_DRAW_POINTER)
    {
        // Pointer and rectangle are both in root window coordinates: with the left edge at 1920, a
        // pointer at x 2000 belongs 80 pixels into the image. Each call returns a new block, hence
        // the XFree.
        XFixesCursorImage* cursor = XFixesGetCursorImage(d);
        if (cursor)
        {
            // Strictly inside: a pointer parked on the left or top edge is not drawn.
            if (r.left < cursor->x && cursor->x < r.right && r.top < cursor->y &&
                cursor->y < r.bottom)
                RuxX11DrawCursor(reinterpret_cast<uint8_t*>(image->data), r.left, r.top,
                                 static_cast<int32_t>(width), static_cast<int32_t>(height), cursor,
                                 &r);
            XFree(cursor);
        }
    }
    return image;
}

// Each pass copies the settings, grabs, hands over the frame and sleeps. The loop ends at the
// first check that finds running false, so a stop lets a frame in progress finish.
intptr_t CaptureThread(RuxThread*, void* argument)
{
    auto* c = static_cast<RuxDesktopCapturer*>(argument);
    Display* d = c->thread->display;
    // "0", or "0:" and more, is X screen 0; the leading number names the X screen.
    const int requested =
        static_cast<int>(strtol(RuxStringCStr(RuxScreenGetId(c->screen)), nullptr, 10));
    // A number the display has no X screen for falls back to 0: with two X screens "1" gives 1 and
    // "2" gives 0.
    const int xScreen = requested >= 0 && requested < ScreenCount(d) ? requested : 0;
    RuxMediaFormat format;
    RuxMediaFormatConstructCStr(&format, "BGRA");
    RuxX11Grabber grabber(d);
    GrabState g;
    for (;;)
    {
        uint32_t flags;
        RuxTime interval;
        {
            // The mutex is given up before the grab, because handing over the frame takes it
            // again.
            RuxMutexGuard guard(&c->mutex);
            if (!c->running.load(std::memory_order_acquire))
                break;
            flags = c->flags;
            interval = c->frameInterval;
        }
        // Counted from before the grab, so the work comes out of the pause: 50 ms of work at a 333
        // ms interval leaves 283 ms. A late frame shifts the following ones instead of being
        // caught up.
        const RuxTime deadline = RuxTimeGetCurrentMonotonicTime() + interval;
        RuxRect r;
        // One copy serves both the grab and the frame's size, so the two agree even if the screen
        // changes in between.
        RuxScreenCopyRect(c->screen, &r);
        XImage* image = CaptureDesktop(c, d, xScreen, grabber, r, flags, g);
        if (image)
        {
            const int32_t w = r.right - r.left;
            const int32_t h = r.bottom - r.top;
            RuxVideoFrame frame;
            if (RuxVideoFrameConstructFromBuffer(
                    &frame, image->data, static_cast<uint64_t>(w) * h * 4, &format, w, h, 1, 1,
                    deadline, RuxTimeGetCurrentWallTime(), c->allocator))
            {
                // Reading userData needs no mutex: Start writes it only in the STOPPED state.
                RuxDesktopCapturerExecuteCallback(c, &frame, c->userData);
                RuxVideoFrameDestruct(&frame);
            }
            else
            {
                const ScreenText t(c->screen);
                RUX_LOG(RUX_LOG_ERROR, g_ruxDesktopCapturerLogCategory,
                        "Desktop capturer for screen %s: Unable to construct video frame", t.text);
            }
            grabber.Release(image);
        }
        // Reached after a failed grab too, so failures are retried at the frame interval rather
        // than in a tight loop.
        RuxInterruptableSleeperSleepUntil(&c->thread->sleeper, deadline);
    }
    RuxMediaFormatDestruct(&format);
    return 0;
}
}  // namespace

RuxDesktopCapturer* RuxDesktopCapturerConstruct_(RuxDesktopCapturer* capturer)
{
    void* block = RuxAllocatorAllocate(capturer->allocator, sizeof(RuxDesktopCapturerThread));
    if (!block)
        return nullptr;
    auto* record = new (block) RuxDesktopCapturerThread{};
    if (!RuxInterruptableSleeperConstruct(&record->sleeper))
    {
        RuxAllocatorDeallocate(capturer->allocator, block, sizeof(RuxDesktopCapturerThread));
        return nullptr;
    }
    // Null selects the display named by the DISPLAY variable.
    record->display = XOpenDisplay(nullptr);
    if (!record->display)
    {
        RuxInterruptableSleeperDestruct(&record->sleeper);
        RUX_LOG(RUX_LOG_ERROR, g_ruxDesktopCapturerLogCategory,
                "Desktop capturer for screen %s (%s): Unable to open connection to X Server", "",
                "");
        RuxAllocatorDeallocate(capturer->allocator, block, sizeof(RuxDesktopCapturerThread));
        return nullptr;
    }
    RuxX11CaptureDisplayAdd(record->display);
    // Stored only after everything has succeeded, so a failed construction leaves the pointer
    // null.
    capturer->thread = record;
    return capturer;
}

// Needs the capture thread gone, as that thread uses the display. The display leaves the capture
// list while its pointer is still valid, and is closed after that.
void RuxDesktopCapturerDestruct_(RuxDesktopCapturer* capturer)
{
    RuxDesktopCapturerThread* record = capturer->thread;
    if (!record)
        return;
    RuxX11CaptureDisplayRemove(record->display);
    XCloseDisplay(record->display);
    RuxInterruptableSleeperDestruct(&record->sleeper);
    RuxAllocatorDeallocate(capturer->allocator, record, sizeof(RuxDesktopCapturerThread));
    capturer->thread = nullptr;
}

bool RuxDesktopCapturerStart_(RuxDesktopCapturer* capturer)
{
    RuxDesktopCapturerThread* record = capturer->thread;
    // A grab of an area the screen no longer has (a mode change between two frames) is an X
    // error; Xlib's default handler would end the process.
    RuxX11InstallErrorHandler();
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    // Kept apart from the start's result, because a thread that was constructed but not started
    // must still be destroyed.
    const bool constructed =
        RuxThreadConstruct(&record->thread, "", priority, 0, CaptureThread, capturer) != nullptr;
    if (!constructed || !RuxThreadStart(&record->thread))
    {
        if (constructed)
            RuxThreadDestruct(&record->thread);
        const ScreenText t(capturer->screen);
        RUX_LOG(RUX_LOG_ERROR, g_ruxDesktopCapturerLogCategory,
                "Desktop capturer for screen %s failed to create capture thread", t.text);
        return false;
    }
    record->threadConstructed = true;
    LogRect(RUX_LOG_INFO, "Starting", capturer->screen);
    return true;
}

void RuxDesktopCapturerStop_(RuxDesktopCapturer* capturer)
{
    RuxDesktopCapturerThread* record = capturer->thread;
    LogRect(RUX_LOG_INFO, "Stopping", capturer->screen);
    if (!record->threadConstructed)
        return;
    // Cuts the pause short, up to 333 ms at the default interval. The caller has already cleared
    // the running flag, so the woken thread finds it false and leaves.
    RuxInterruptableSleeperWake(&record->sleeper);
    RuxThreadDestruct(&record->thread);
    record->threadConstructed = false;
}

/*
 * Drives a capturer's life cycle apart from the window system: the state goes from STOPPED to
 * RUNNING, through STOPPING and back, with the platform functions called in between. One mutex
 * guards the state and the settings of a start, and both the owner's calls and the capture thread
 * take it. The running flag is what the thread checks; the state is what Start and Stop decide by.
 * Frames come back through RuxDesktopCapturerExecuteCallback on the capture thread.
 */
#include "RuxDesktopCapturer.h"

#include <cstdio>

#include "RuxAssert.h"

RuxLogCategory g_ruxDesktopCapturerLogCategory = -1;

bool RuxDesktopCapturerInitialize(void)
{
    if (g_ruxDesktopCapturerLogCategory == -1)
        g_ruxDesktopCapturerLogCategory =
            RuxLogRegisterCategory("RuxDesktopCapturer", "Desktop Capturer Logging");
    return g_ruxDesktopCapturerLogCategory != -1;
}

void RuxDesktopCapturerUninitialize(void)
{
    g_ruxDesktopCapturerLogCategory = -1;
}

RuxDesktopCapturer* RuxDesktopCapturerConstruct(RuxDesktopCapturer* capturer,
                                                RuxAllocator* allocator)
{
    capturer->allocator = allocator;
    capturer->running.store(false, std::memory_order_relaxed);
    capturer->frameInterval = RUX_CAPTURER_DEFAULT_INTERVAL;
    capturer->sampleCallback = nullptr;
    capturer->flags = 0;
    capturer->screen = nullptr;
    capturer->userData = nullptr;
    capturer->thread = nullptr;
    capturer->state = RUX_DESKTOP_CAPTURER_STOPPED;
    if (!RuxMutexConstruct(&capturer->mutex))
        return nullptr;
    // The platform part reads the allocator and sets the thread record, so the fields above must
    // be filled first; on failure only the mutex is left to undo here.
    if (!RuxDesktopCapturerConstruct_(capturer))
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxDesktopCapturerLogCategory,
                     "RuxDesktopCapturerConstruct_ failed");
        RuxMutexDestruct(&capturer->mutex);
        return nullptr;
    }
    return capturer;
}

bool RuxDesktopCapturerStart(RuxDesktopCapturer* capturer, RuxScreen* screen,
                             RuxDesktopCapturerSampleCallback sampleCallback, uint32_t flags,
                             RuxTime frameInterval, void* userData)
{
    RUX_ASSERT(screen != NULL);
    // Waits out a Stop under way in another thread, looking every 100 ms. The sleep holds no
    // mutex, because that Stop needs it to finish.
    while (RuxDesktopCapturerGetState_(capturer) == RUX_DESKTOP_CAPTURER_STOPPING)
    {
        RuxThreadSleep(100 * 1000 * 1000);
        RuxMutexGuard guard(&capturer->mutex);
        if (capturer->screen)
            RUX_LOG(RUX_LOG_DEBUG, g_ruxDesktopCapturerLogCategory,
                    "Desktop capturer for screen %s (%s) is now stopping; waiting for the "
                    "operation to complete",
                    RuxStringCStr(RuxScreenGetName(capturer->screen)),
                    RuxStringCStr(RuxScreenGetId(capturer->screen)));
    }
    RuxMutexGuard guard(&capturer->mutex);
    if (capturer->state != RUX_DESKTOP_CAPTURER_STOPPED)
        return true;
    // Set before the thread starts, which reads the screen's id before it first takes the mutex.
    capturer->screen = screen;
    capturer->sampleCallback = sampleCallback;
    capturer->userData = userData;
    capturer->flags = flags;
    capturer->frameInterval = frameInterval;
    capturer->running.store(true, std::memory_order_release);
    // The mutex stays held here, so the new thread waits at its first check until the state is
    // settled.
    if (!RuxDesktopCapturerStart_(capturer))
    {
        capturer->running.store(false, std::memory_order_release);
        capturer->state = RUX_DESKTOP_CAPTURER_STOPPED;
        capturer->screen = nullptr;
        return false;
    }
    capturer->state = RUX_DESKTOP_CAPTURER_RUNNING;
    char text[160];
    RuxScreenCopyText(screen, text, sizeof text);
    RUX_LOG(RUX_LOG_INFO, g_ruxDesktopCapturerLogCategory, "Desktop capturer started for screen %s",
            text);
    return true;
}

void RuxDesktopCapturerStop(RuxDesktopCapturer* capturer)
{
    {
        RuxMutexGuard guard(&capturer->mutex);
        if (capturer->state != RUX_DESKTOP_CAPTURER_RUNNING)
            return;
        RuxScreenSetCallback(capturer->screen, nullptr, nullptr);
        capturer->running.store(false, std::memory_order_release);
        capturer->state = RUX_DESKTOP_CAPTURER_STOPPING;
    }
    // Called without the mutex: the capture thread takes it at each pass and before each callback,
    // so it could not reach its end otherwise. STOPPING keeps a Start waiting meanwhile.
    RuxDesktopCapturerStop_(capturer);
    RuxMutexGuard guard(&capturer->mutex);
    capturer->state = RUX_DESKTOP_CAPTURER_STOPPED;
    char text[160];
    RuxScreenCopyText(capturer->screen, text, sizeof text);
    RUX_LOG(RUX_LOG_INFO, g_ruxDesktopCapturerLogCategory, "Desktop capturer stopped for screen %s",
            text);
    // Cleared last, since the platform stop and the log line above still read it.
    capturer->screen = nullptr;
}

void RuxDesktopCapturerDestruct(RuxDesktopCapturer* capturer)
{
    // Does nothing for a stopped capturer; otherwise the thread must end before the display it
    // uses is closed.
    RuxDesktopCapturerStop(capturer);
    RuxDesktopCapturerDestruct_(capturer);
    RuxMutexDestruct(&capturer->mutex);
}

void RuxDesktopCapturerExecuteCallback(RuxDesktopCapturer* capturer, const RuxVideoFrame* frame,
                                       void* userData)
{
    RuxDesktopCapturerSampleCallback callback;
    {
        // Only the copy is made under the mutex, so the callback may itself use functions that
        // take it.
        RuxMutexGuard guard(&capturer->mutex);
        callback = capturer->sampleCallback;
    }
    if (callback)
        callback(capturer, frame, userData);
}

RuxScreen* RuxDesktopCapturerGetScreen(RuxDesktopCapturer* capturer)
{
    RuxMutexGuard guard(&capturer->mutex);
    return capturer->screen;
}

int32_t RuxDesktopCapturerGetState_(RuxDesktopCapturer* capturer)
{
    RuxMutexGuard guard(&capturer->mutex);
    return capturer->state;
}

void RuxDesktopCapturerSetState_(RuxDesktopCapturer* capturer, int32_t state)
{
    RuxMutexGuard guard(&capturer->mutex);
    capturer->state = state;
}

// False as soon as a stop begins, while the state is still STOPPING.
bool RuxDesktopCapturerIsRunning_(RuxDesktopCapturer* capturer)
{
    RuxMutexGuard guard(&capturer->mutex);
    return capturer->running.load(std::memory_order_acquire);
}

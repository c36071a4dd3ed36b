#pragma once
// RuxWindowCapturer: captures one application window of the X display as "BGRA" frames for
// application sharing, and reports what happens to the window (size change, gone, hidden, shown).
//
// The capture thread lives from construction to destruction with a display connection of its own
// (opened before Construct returns; construction fails without it). While started it grabs one
// frame per frame interval (monotonic clock, so a test clock paces it) and hands it to the sample
// callback; the frame points into the grabbed image and lives only for the call. Stop returns once
// the thread has acknowledged it, so no frame reaches the sample callback after Stop returned.
//
// A process-wide X error handler (installed by the first capture thread) sets the error flag of
// the capturer whose window an X error named; the next grab turns it into event 1 and the stopped
// state. The registry it searches is guarded by the device module's mutex.
//
// Callbacks run on the capture thread, outside the capturer's mutex; they must not Stop or
// Destruct their own capturer. Log categories "RuxWindowCapturer" and "RuxWindowOverlap".

#include <atomic>

#include "RuxAllocator.h"
#include "RuxLog.h"
#include "RuxMutex.h"
#include "RuxThread.h"
#include "RuxTime.h"
#include "RuxVideoFrame.h"
#include "RuxWindow.h"

extern RuxLogCategory g_ruxWindowCapturerLogCategory;
extern RuxLogCategory g_ruxWindowOverlapLogCategory;

struct RuxWindowCapturer;

// Result unused.
typedef bool (*RuxWindowCapturerSampleCallback)(RuxWindowCapturer* capturer,
                                                const RuxVideoFrame* frame, void* userData);
typedef void (*RuxWindowCapturerEventCallback)(RuxWindowCapturer* capturer, int32_t event,
                                               int32_t width, int32_t height, void* userData);

enum
{
    RUX_WINDOW_CAPTURER_RUNNING = 0,
    RUX_WINDOW_CAPTURER_HIDDEN = 1,
    RUX_WINDOW_CAPTURER_STOPPING = 2,
    RUX_WINDOW_CAPTURER_STOPPED = 3,
};

// Window events.
enum
{
    RUX_WINDOW_CAPTURER_EVENT_RESIZED = 0,
    RUX_WINDOW_CAPTURER_EVENT_GONE = 1,
    RUX_WINDOW_CAPTURER_EVENT_HIDDEN = 2,
    RUX_WINDOW_CAPTURER_EVENT_SHOWN = 3,
};

// Shared by the window and desktop capturers: flag bit 0 draws the pointer; three frames a second
// unless the owner gives an interval.
#ifndef RUX_CAPTURER_FLAG_DRAW_POINTER
#define RUX_CAPTURER_FLAG_DRAW_POINTER 1u
#define RUX_CAPTURER_DEFAULT_INTERVAL 333333333
#endif

struct RuxWindowCapturerThread;

struct RuxWindowCapturer
{
    RuxAllocator* allocator;
    RuxPlainMutex mutex;
    RuxCondition startCondition;
    RuxCondition stoppedCondition;
    int32_t state;  // RUX_WINDOW_CAPTURER_*, under the mutex
    bool alive;
    RuxWindowId window;
    RuxTime frameInterval;
    RuxWindowCapturerSampleCallback sampleCallback;
    RuxWindowCapturerEventCallback eventCallback;
    uint32_t flags;
    void* userData;
    // Read by the error handler without the capturer's mutex (under the module's).
    std::atomic<uint64_t> windowForErrors;
    RuxWindowCapturerThread* thread;
};

bool RuxWindowCapturerInitialize(void);
void RuxWindowCapturerUninitialize(void);

RuxWindowCapturer* RuxWindowCapturerConstruct(RuxWindowCapturer* capturer, RuxAllocator* allocator);
// True always. Only a stopped capturer takes the arguments; a running or hidden one keeps its
// window, callbacks and interval. Waits while a Stop is in progress.
bool RuxWindowCapturerStart(RuxWindowCapturer* capturer, const RuxWindowId* window,
                            RuxWindowCapturerSampleCallback sampleCallback,
                            RuxWindowCapturerEventCallback eventCallback, uint32_t flags,
                            RuxTime frameInterval, void* userData);
void RuxWindowCapturerStop(RuxWindowCapturer* capturer);
void RuxWindowCapturerDestruct(RuxWindowCapturer* capturer);
void RuxWindowCapturerExecuteCallback(RuxWindowCapturer* capturer, const RuxVideoFrame* frame,
                                      void* userData);
int32_t RuxWindowCapturerGetState_(RuxWindowCapturer* capturer);
void RuxWindowCapturerSetState_(RuxWindowCapturer* capturer, int32_t state);
bool RuxWindowCapturerIsRunning_(RuxWindowCapturer* capturer);

// X11 part (RuxWindowCapturerX11.cpp).
RuxWindowCapturer* RuxWindowCapturerConstruct_(RuxWindowCapturer* capturer);
void RuxWindowCapturerDestruct_(RuxWindowCapturer* capturer);
// Cuts the capture thread's pause between frames short (a stop need not wait an interval).
void RuxWindowCapturerWake_(RuxWindowCapturer* capturer);

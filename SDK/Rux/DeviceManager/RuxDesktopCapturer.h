#pragma once
// RuxDesktopCapturer: captures one screen of the screen manager (RuxScreen, a monitor's rectangle
// of an X screen's root window) as "BGRA" frames for desktop sharing.
//
// The display connection is opened at construction; the capture thread lives from Start to Stop
// and grabs one frame per frame interval (monotonic clock), copying the image into the frame it
// hands to the sample callback (the frame lives only for the call). The screen must stay valid
// until Stop (the screen manager keeps a listed screen at its address until it reports it
// removed); the thread reads its rectangle through RuxScreenCopyRect, so a refresh that changes
// the screen meanwhile is seen whole at the next frame.
//
// Start, Stop and Destruct are the owner's; the sample callback runs on the capture thread and
// must not Stop or Destruct its capturer. Log category "RuxDesktopCapturer".

#include <atomic>

#include "RuxAllocator.h"
#include "RuxLog.h"
#include "RuxMutex.h"
#include "RuxScreen.h"
#include "RuxThread.h"
#include "RuxTime.h"
#include "RuxVideoFrame.h"

extern RuxLogCategory g_ruxDesktopCapturerLogCategory;

struct RuxDesktopCapturer;

// Result unused.
typedef bool (*RuxDesktopCapturerSampleCallback)(RuxDesktopCapturer* capturer,
                                                 const RuxVideoFrame* frame, void* userData);

enum
{
    RUX_DESKTOP_CAPTURER_RUNNING = 0,
    RUX_DESKTOP_CAPTURER_STOPPING = 1,
    RUX_DESKTOP_CAPTURER_STOPPED = 2,
};

// Shared by the window and desktop capturers: flag bit 0 draws the pointer; three frames a second
// unless the owner gives an interval.
#ifndef RUX_CAPTURER_FLAG_DRAW_POINTER
#define RUX_CAPTURER_FLAG_DRAW_POINTER 1u
#define RUX_CAPTURER_DEFAULT_INTERVAL 333333333
#endif

struct RuxDesktopCapturerThread;

struct RuxDesktopCapturer
{
    RuxAllocator* allocator;
    std::atomic<bool> running;
    RuxTime frameInterval;
    RuxDesktopCapturerSampleCallback sampleCallback;
    uint32_t flags;  // RUX_CAPTURER_FLAG_DRAW_POINTER
    RuxScreen* screen;
    RuxMutex mutex;
    int32_t state;  // RUX_DESKTOP_CAPTURER_*, under the mutex
    void* userData;
    RuxDesktopCapturerThread* thread;
};

bool RuxDesktopCapturerInitialize(void);
void RuxDesktopCapturerUninitialize(void);

RuxDesktopCapturer* RuxDesktopCapturerConstruct(RuxDesktopCapturer* capturer,
                                                RuxAllocator* allocator);
// The screen must not be null. True when capturing (a running capturer keeps its first screen);
// false when the capture thread cannot be made (the capturer stays stopped).
bool RuxDesktopCapturerStart(RuxDesktopCapturer* capturer, RuxScreen* screen,
                             RuxDesktopCapturerSampleCallback sampleCallback, uint32_t flags,
                             RuxTime frameInterval, void* userData);
void RuxDesktopCapturerStop(RuxDesktopCapturer* capturer);
void RuxDesktopCapturerDestruct(RuxDesktopCapturer* capturer);
void RuxDesktopCapturerExecuteCallback(RuxDesktopCapturer* capturer, const RuxVideoFrame* frame,
                                       void* userData);
RuxScreen* RuxDesktopCapturerGetScreen(RuxDesktopCapturer* capturer);
int32_t RuxDesktopCapturerGetState_(RuxDesktopCapturer* capturer);
void RuxDesktopCapturerSetState_(RuxDesktopCapturer* capturer, int32_t state);
bool RuxDesktopCapturerIsRunning_(RuxDesktopCapturer* capturer);

// X11 part (RuxDesktopCapturerX11.cpp).
RuxDesktopCapturer* RuxDesktopCapturerConstruct_(RuxDesktopCapturer* capturer);
void RuxDesktopCapturerDestruct_(RuxDesktopCapturer* capturer);
bool RuxDesktopCapturerStart_(RuxDesktopCapturer* capturer);
void RuxDesktopCapturerStop_(RuxDesktopCapturer* capturer);

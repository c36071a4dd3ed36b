#pragma once
// RuxVideoCapturer: one camera of the machine as the rest of the system sees it: a display name, a
// unique id (on V4L2 the device node's path), its sorted capability list, the capability it was
// last started with, a start/stop state machine and the callbacks that receive its frames and its
// suspension reports.
//
// Ownership: the camera manager provides the storage, constructs cameras as devices appear and
// destructs them when a device goes or the last manager handle stops. The camera owns its back-end
// record (RuxVideoCapturerV4l2.cpp), its strings and its capability list, all from its allocator.
//
// Threads: Start, Stop and the readers may be called from any thread. Frames reach the frame
// callback on the back end's capture thread, without any camera lock held; a frame points into a
// driver buffer and is valid only during the call (no pixel copy), and the buffer goes back to the
// driver when the callback returns. A frame callback must not Stop or Destruct its own camera.
// From the moment Stop begins no frame reaches the callback. Suspend callbacks run outside both
// locks; destruction waits for one that runs.
//
// Log category "RuxVideoCapturer" ("Video Capturer").

#include <atomic>

#include "RuxAllocator.h"
#include "RuxLog.h"
#include "RuxMutex.h"
#include "RuxString.h"
#include "RuxTime.h"
#include "RuxTypes.h"
#include "RuxVideoCapturerCapability.h"
#include "RuxVideoFrame.h"

struct RuxVideoCapturer;
struct RuxVideoCapturerImpl;

// Result ignored.
typedef bool (*RuxVideoCapturerFrameCallback)(RuxVideoCapturer* camera, const RuxVideoFrame* frame,
                                              void* callbackData);
typedef void (*RuxVideoCapturerSuspendCallback)(RuxVideoCapturer* camera, void* data);

enum
{
    RUX_VIDEO_CAPTURER_STATE_STARTED = 0,
    RUX_VIDEO_CAPTURER_STATE_STOPPING = 1,
    RUX_VIDEO_CAPTURER_STATE_STOPPED = 2,
};

struct RuxVideoCapturer
{
    RuxMutex lock;  // state, started, capabilities, current capability, callback fields
    // Frame callback and suspend callback fields. Held across each frame callback, so that once
    // Stop has cleared the callback no frame reaches it; never taken before `lock`.
    RuxMutex callbackLock;
    int32_t state;  // RUX_VIDEO_CAPTURER_STATE_*
    bool started;
    bool inSuspendedCallback;  // under callbackLock
    bool inUnsuspendedCallback;
    RuxString name;
    RuxString id;
    RuxVector_RuxVideoCapturerCapability capabilities;  // sorted, without duplicates
    RuxVideoCapturerImpl* impl;
    RuxAllocator* allocator;
    RuxVideoCapturerFrameCallback frameCallback;
    std::atomic<void*> callbackData;  // read by the capture thread
    RuxVideoCapturerSuspendCallback suspendedCallback;
    void* suspendedData;
    RuxVideoCapturerSuspendCallback unsuspendedCallback;
    void* unsuspendedData;
    RuxVideoCapturerCapability currentCapability;
};

extern RuxLogCategory g_ruxVideoCapturerLogCategory;

// ---- Module steps (of the camera manager module) ----
// Registers the category, then chooses the back end's device functions. False when the category
// cannot be registered.
bool RuxVideoCapturerInitialize(void);
void RuxVideoCapturerUninitialize(void);

// ---- Life cycle (the camera manager only) ----
// Opens the device to read its capabilities and closes it again. Null, with everything undone, on
// any failure. backEndArgument goes to the back end unchanged (V4L2 ignores it).
RuxVideoCapturer* RuxVideoCapturerConstructWithImplementation(RuxVideoCapturer* camera,
                                                              const char* name, const char* id,
                                                              void* backEndArgument,
                                                              RuxAllocator* allocator);
RuxVideoCapturer* RuxVideoCapturerConstruct(RuxVideoCapturer* camera, const char* name,
                                            const char* id, RuxAllocator* allocator);
// Stops, waits for a suspend callback in progress, frees everything.
void RuxVideoCapturerDestruct(RuxVideoCapturer* camera);

// ---- Use ----
// Starts streaming at (format, width, height, interval): format null takes the first capability's
// format (false when there is none); interval 0 means 1/30 s. True when started or already started
// (then nothing changes). Waits while another thread stops the camera.
bool RuxVideoCapturerStart(RuxVideoCapturer* camera, int32_t width, int32_t height,
                           const RuxMediaFormat* format, RuxTime frameInterval,
                           RuxVideoCapturerFrameCallback callback, void* callbackData);
// Clears the frame callback at once, then stops streaming and joins the capture thread.
void RuxVideoCapturerStop(RuxVideoCapturer* camera);

const RuxString* RuxVideoCapturerGetName(const RuxVideoCapturer* camera);
const RuxString* RuxVideoCapturerGetId(const RuxVideoCapturer* camera);
// Copies the capability list into the caller's vector; false when the copy fails.
bool RuxVideoCapturerGetCapabilities(RuxVideoCapturer* camera,
                                     RuxVector_RuxVideoCapturerCapability* capabilities);
size_t RuxVideoCapturerGetNumCapabilities(RuxVideoCapturer* camera);
// Null past the end.
const RuxVideoCapturerCapability* RuxVideoCapturerGetCapability(RuxVideoCapturer* camera,
                                                                size_t index);
RuxVideoCapturerCapability RuxVideoCapturerGetCurrentCapability(RuxVideoCapturer* camera);
bool RuxVideoCapturerSetCurrentCapability(RuxVideoCapturer* camera,
                                          const RuxVideoCapturerCapability* capability);
void RuxVideoCapturerSetCallbackData(RuxVideoCapturer* camera, void* data);
void* RuxVideoCapturerGetCallbackData(RuxVideoCapturer* camera);
int32_t RuxVideoCapturerGetState(RuxVideoCapturer* camera);
bool RuxVideoCapturerRegisterSuspendedCallback(RuxVideoCapturer* camera,
                                               RuxVideoCapturerSuspendCallback callback,
                                               void* data);
bool RuxVideoCapturerRegisterUnsuspendedCallback(RuxVideoCapturer* camera,
                                                 RuxVideoCapturerSuspendCallback callback,
                                                 void* data);
bool RuxVideoCapturerIsDisabled(RuxVideoCapturer* camera);
bool RuxVideoCapturerIsSetupSupported(RuxVideoCapturer* camera);
bool RuxVideoCapturerSetup(RuxVideoCapturer* camera);

// ---- Entries for the back end ----
// Hands one frame to the frame callback, if one is set. True.
bool RuxVideoCapturerDeliverFrame(RuxVideoCapturer* camera, const RuxVideoFrame* frame);
// The platform took the camera away / gave it back: runs the registered callback. True.
bool RuxVideoCapturerNotifySuspended(RuxVideoCapturer* camera);
bool RuxVideoCapturerNotifyUnsuspended(RuxVideoCapturer* camera);

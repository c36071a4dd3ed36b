#pragma once
// The camera manager. A user holds a RuxVideoCapturerManager handle with an event callback; all
// handles share one internal manager that owns the cameras, the detector thread (Linux: once a
// second, "RuxVideoCapturerManager") and the list of started handles. The first handle started
// lists the cameras and starts the detector; the last one stopped stops it and destroys every
// camera.
//
// Events: a started handle hears "added" (0) for every present camera in list order before Start
// returns, then "added" and "removed" (1) as cameras come and go (within one change, removals
// first), and "removed" for every camera in reverse order when it stops. Callbacks run with the
// manager's device lock held, on the starting or stopping thread or on the detector thread; the
// lock is recursive, so a callback may read the device list through its handle, but it must not
// stop its handle. A removed camera is destroyed as soon as the callbacks return.
//
// Log category "RuxVideoCapturerManager" ("Video Capturer Manager logging").

#include "RuxAllocator.h"
#include "RuxString.h"
#include "RuxTypes.h"
#include "RuxVector.h"
#include "RuxVideoCapturer.h"

struct RuxVideoCapturerManager;
struct RuxVideoCapturerManagerInternal;

// Result ignored.
typedef bool (*RuxVideoCapturerManagerEventCallback)(RuxVideoCapturerManager* handle, int32_t event,
                                                     RuxVideoCapturer* camera, void* userData);

enum
{
    RUX_VIDEO_CAPTURER_MANAGER_EVENT_ADDED = 0,
    RUX_VIDEO_CAPTURER_MANAGER_EVENT_REMOVED = 1,
};

struct RuxVideoCapturerManager
{
    RuxVideoCapturerManagerEventCallback eventCallback;
    void* userData;
    RuxVideoCapturerManagerInternal* internalManager;  // set while started
};

// One camera as the platform lists it: display name and unique id.
struct RuxVideoCapturerDeviceInfo
{
    RuxString name;
    RuxString id;
};

RuxVideoCapturerDeviceInfo* RuxVideoCapturerDeviceInfoConstruct(RuxVideoCapturerDeviceInfo* info,
                                                                const char* name, const char* id,
                                                                RuxAllocator* allocator);
RuxVideoCapturerDeviceInfo* RuxVideoCapturerDeviceInfoConstructCopy(
    RuxVideoCapturerDeviceInfo* info, const RuxVideoCapturerDeviceInfo* other);
RuxVideoCapturerDeviceInfo* RuxVideoCapturerDeviceInfoAssign(
    RuxVideoCapturerDeviceInfo* info, const RuxVideoCapturerDeviceInfo* other);
void RuxVideoCapturerDeviceInfoDestruct(RuxVideoCapturerDeviceInfo* info);
bool RuxVideoCapturerDeviceInfoEqual(const RuxVideoCapturerDeviceInfo* a,
                                     const RuxVideoCapturerDeviceInfo* b);
bool RuxVideoCapturerDeviceInfoLess(const RuxVideoCapturerDeviceInfo* a,
                                    const RuxVideoCapturerDeviceInfo* b);
RUX_VALUE_OPS_COPY_SWAP(RuxVideoCapturerDeviceInfo);
RUX_VECTOR_INSTANCE(RuxVideoCapturerDeviceInfo);

extern RuxLogCategory g_ruxVideoCapturerManagerLogCategory;

// Module steps (an entry of the device-manager table): category, the detection's device functions,
// the camera module step, the internal manager. Stops at the first failing step.
bool RuxVideoCapturerManagerInitialize(void);
void RuxVideoCapturerManagerUninitialize(void);

// Neither starts nor stops anything; the allocator is not used.
RuxVideoCapturerManager* RuxVideoCapturerManagerConstruct(RuxVideoCapturerManager* handle,
                                                          RuxAllocator* allocator);
void RuxVideoCapturerManagerDestruct(RuxVideoCapturerManager* handle);
// False when the first listing or the detector fails (the handle stays not started).
bool RuxVideoCapturerManagerStart(RuxVideoCapturerManager* handle,
                                  RuxVideoCapturerManagerEventCallback callback, void* userData);
// A handle that is not started is left alone.
void RuxVideoCapturerManagerStop(RuxVideoCapturerManager* handle);
// 0 / null while the handle is not started or past the end.
size_t RuxVideoCapturerManagerGetNumDevices(RuxVideoCapturerManager* handle);
RuxVideoCapturer* RuxVideoCapturerManagerGetDevice(RuxVideoCapturerManager* handle, size_t index);

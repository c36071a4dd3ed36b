/*
 * Binds the generic device-manager core to cameras: the traits struct gives the core its types,
 * log texts and static hooks, and the internal manager is the core instantiated with them. When
 * the first handle starts, the core lists the cameras through these hooks and then starts the
 * detector; stopping the last handle stops the detector before the cameras are destroyed. The
 * detector's state sits inside the core as its platform member. No kVirtualEntry is declared here,
 * so the core's default-device branches are compiled out and a failed listing makes the first
 * start fail.
 */
#pragma once
// The camera manager's internal manager: the generic device-manager core over cameras, with the
// platform's detector state, and the platform operations of RuxVideoCapturerManagerV4l2.cpp.

#include <atomic>

#include "RuxDeviceManagerCore.h"
#include "RuxInterruptableSleeper.h"
#include "RuxThread.h"
#include "RuxVideoCapturerManager.h"

// Declared ahead because the traits name it as Internal, while its own base class needs the
// complete traits.
struct RuxVideoCapturerManagerInternal;

struct RuxVideoCapturerManagerPlatform
{
    RuxThread detector;
    bool detectorConstructed = false;
    std::atomic<bool> detectorRunning{false};
    // The detector's one-second pause on the monotonic (test) clock, cut short by its stop.
    RuxInterruptableSleeper pause;
};

struct RuxVideoCapturerManagerTraits
{
    using Handle = RuxVideoCapturerManager;
    using Internal = RuxVideoCapturerManagerInternal;
    using Device = RuxVideoCapturer;
    using Record = RuxVideoCapturerDeviceInfo;
    using Records = RuxVector_RuxVideoCapturerDeviceInfo;
    using Platform = RuxVideoCapturerManagerPlatform;
    using Callback = RuxVideoCapturerManagerEventCallback;
    using Core = RuxDeviceManagerCore<RuxVideoCapturerManagerTraits>;

    // The initialisers are positional and must keep the member order of RuxDeviceManagerTexts. The
    // core passes the handle count to the first text and the handle's position to the second:
    // starting a second handle logs 2, then stopping the older one logs 1.
    static constexpr RuxDeviceManagerTexts kTexts = {
        "Video Capturer Manager %lu has been started",
        "Video Capturer Manager %lu has been stopped",
        "Video Capturer Device added: %s (%s)",
        "Video Capturer Device removed: %s (%s)",
        "Unable to add Video Capturer Device: %s (%s)",
        "Failed to construct the vector for temporary capturer devices",
    };

    // Cameras are the same device when both the id and the name are equal.
    static bool Matches(const RuxVideoCapturer* camera, const RuxVideoCapturerDeviceInfo* info)
    {
        // A camera that keeps its id but changes its name matches no record, so handles see it
        // removed and then added as a new device.
        return RuxStringEqual(&camera->id, &info->id) && RuxStringEqual(&camera->name, &info->name);
    }
    static RuxVideoCapturer* NewDevice(RuxAllocator* allocator,
                                       const RuxVideoCapturerDeviceInfo* info);
    // Called after the removed event has reached the handles, so callbacks still get a live
    // camera.
    static void DeleteDevice(RuxAllocator* allocator, RuxVideoCapturer* camera);
    static const char* Name(const RuxVideoCapturer* camera) { return RuxStringCStr(&camera->name); }
    static const char* Id(const RuxVideoCapturer* camera) { return RuxStringCStr(&camera->id); }
    static const char* RecordName(const RuxVideoCapturerDeviceInfo* info)
    {
        return RuxStringCStr(&info->name);
    }
    static const char* RecordId(const RuxVideoCapturerDeviceInfo* info)
    {
        return RuxStringCStr(&info->id);
    }
    // On false the core gives up before listing and does not call DestructRecords.
    static bool ConstructRecords(Records* records, RuxAllocator* allocator)
    {
        return RuxVectorConstructDefault(records, allocator) != nullptr;
    }
    static void DestructRecords(Records* records) { RuxVectorDestruct(records); }
    static size_t RecordCount(const Records* records) { return RuxVectorSize(records); }
    static const RuxVideoCapturerDeviceInfo* RecordAt(const Records* records, size_t i)
    {
        return RuxVectorAtConst(records, i);
    }
    // Runs with the device lock held; false leaves the device list as it was.
    static bool GetDeviceList(Core* core, Records* records);
    static bool StartDetector(Core* core);
    // Called without the device lock, so a detector thread waiting for that lock can still finish.
    static void StopDetector(Core* core);
    static RuxLogCategory Category();
};

// The core casts itself to this type when it fills a handle's internalManager, so it must only be
// built as this struct.
struct RuxVideoCapturerManagerInternal : RuxDeviceManagerCore<RuxVideoCapturerManagerTraits>
{
    using RuxDeviceManagerCore::RuxDeviceManagerCore;
};

// ---- Platform operations (Linux: V4L2 detection) ----
bool RuxVideoCapturerManagerInitialize_(void);
void RuxVideoCapturerManagerUninitialize_(void);
bool RuxVideoCapturerManagerConstruct_(RuxVideoCapturerManagerInternal* internal);
void RuxVideoCapturerManagerDestruct_(RuxVideoCapturerManagerInternal* internal);
bool RuxVideoCapturerManagerGetDeviceList_(RuxVideoCapturerManagerInternal* internal,
                                           RuxVector_RuxVideoCapturerDeviceInfo* list);
bool RuxVideoCapturerManagerStartDeviceDetector_(RuxVideoCapturerManagerInternal* internal);
bool RuxVideoCapturerManagerStopDeviceDetector_(RuxVideoCapturerManagerInternal* internal);
// Character-device nodes among the node paths.
int32_t RuxVideoCapturerManagerGetNumberOfDevices(RuxVideoCapturerManagerInternal* internal);

// The camera module's internal manager (null while the module is not initialised).
RuxVideoCapturerManagerInternal* RuxVideoCapturerManagerGetInternal(void);

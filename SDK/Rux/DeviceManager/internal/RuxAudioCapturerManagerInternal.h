#pragma once
// The microphone manager's internal manager: the generic device-manager core over microphones with
// the virtual entry, the platform state, and the platform operations of
// RuxAudioCapturerManagerLinux.cpp (PulseAudio or ALSA, as chosen for the process).

#include <atomic>

#include "RuxAudioCapturerManager.h"
#include "RuxAudioDevice.h"
#include "RuxDeviceManagerCore.h"
#include "RuxInterruptableSleeper.h"
#include "RuxThread.h"

struct RuxAudioCapturerManagerInternal;

struct RuxAudioCapturerManagerPlatform
{
    void* platformHandle = nullptr;  // the PulseAudio capture context; none under ALSA
    RuxThread detector;
    bool detectorConstructed = false;
    bool pulseAudio = false;  // fixed when the internal manager is built
    std::atomic<bool> detectorRunning{false};
    // The detector's wait between passes (1 s idle under PulseAudio, 5 s between ALSA listings),
    // cut short by its stop.
    RuxInterruptableSleeper pause;
    // Set once the ALSA listing has reported that no card is there; cleared when one is found, so
    // a machine without sound says so once, not at every pass.
    std::atomic<bool> noCardReported{false};
};

struct RuxAudioCapturerManagerTraits
{
    using Handle = RuxAudioCapturerManager;
    using Internal = RuxAudioCapturerManagerInternal;
    using Device = RuxAudioCapturer;
    using Record = RuxAudioDeviceInfo;
    using Records = RuxVector_RuxAudioDeviceInfo;
    using Platform = RuxAudioCapturerManagerPlatform;
    using Callback = RuxAudioCapturerManagerEventCallback;
    using Core = RuxDeviceManagerCore<RuxAudioCapturerManagerTraits>;

    static constexpr RuxDeviceManagerTexts kTexts = {
        "Audio Capturer Manager %lu has been started",
        "Audio Capturer Manager %lu has been stopped",
        "Audio Capturer Device added: %s (%s)",
        "Audio Capturer Device removed: %s (%s)",
        "Unable to add Audio Capturer Device: %s (%s)",
        "Failed to construct the vector for temporary capturer devices",
    };
    static constexpr bool kVirtualEntry = true;
    static constexpr const char* kVirtualName = "Same as system";
    static constexpr const char* kVirtualId = "0";

    // By id alone: a device whose name changes stays the same device.
    static bool Matches(const RuxAudioCapturer* microphone, const RuxAudioDeviceInfo* info)
    {
        return RuxStringEqual(&microphone->id, &info->id);
    }
    static bool IsVirtual(const RuxAudioCapturer* microphone) { return microphone->isVirtual; }
    static RuxAudioCapturer* NewDevice(Core* core, const RuxAudioDeviceInfo* info);
    static RuxAudioCapturer* NewVirtualDevice(Core* core);
    static void DeleteDevice(RuxAllocator* allocator, RuxAudioCapturer* microphone);
    static void LogVirtualRemoved(const RuxAudioCapturer* microphone);
    static void LogNotVirtual(const RuxAudioCapturer* microphone);
    static void UpdateVirtual(Core* core);
    static const char* Name(const RuxAudioCapturer* microphone)
    {
        return RuxStringCStr(&microphone->name);
    }
    static const char* Id(const RuxAudioCapturer* microphone)
    {
        return RuxStringCStr(&microphone->id);
    }
    static const char* RecordName(const RuxAudioDeviceInfo* info)
    {
        return RuxStringCStr(&info->name);
    }
    static const char* RecordId(const RuxAudioDeviceInfo* info) { return RuxStringCStr(&info->id); }
    static bool ConstructRecords(Records* records, RuxAllocator* allocator)
    {
        return RuxVectorConstructDefault(records, allocator) != nullptr;
    }
    static void DestructRecords(Records* records) { RuxVectorDestruct(records); }
    static size_t RecordCount(const Records* records) { return RuxVectorSize(records); }
    static const RuxAudioDeviceInfo* RecordAt(const Records* records, size_t i)
    {
        return RuxVectorAtConst(records, i);
    }
    static bool GetDeviceList(Core* core, Records* records);
    static bool StartDetector(Core* core);
    static void StopDetector(Core* core);
    static RuxLogCategory Category();
};

struct RuxAudioCapturerManagerInternal : RuxDeviceManagerCore<RuxAudioCapturerManagerTraits>
{
    using RuxDeviceManagerCore::RuxDeviceManagerCore;
};

// ---- Platform operations (Linux: PulseAudio or ALSA) ----
// The PulseAudio manager's choice for the process (true: PulseAudio in use).
bool RuxAudioCapturerManagerInitialize_PulseAudio(void);
void RuxAudioCapturerManagerUninitialize_PulseAudio(void);
bool RuxAudioCapturerManagerConstruct_(RuxAudioCapturerManagerInternal* internal);
void RuxAudioCapturerManagerDestruct_(RuxAudioCapturerManagerInternal* internal);
bool RuxAudioCapturerManagerGetDeviceList_(RuxAudioCapturerManagerInternal* internal,
                                           RuxVector_RuxAudioDeviceInfo* list);
bool RuxAudioCapturerManagerStartDeviceDetector_(RuxAudioCapturerManagerInternal* internal);
bool RuxAudioCapturerManagerStopDeviceDetector_(RuxAudioCapturerManagerInternal* internal);
// Under the device lock.
RuxAudioCapturer* RuxAudioCapturerManagerGetDefaultDevice_(
    RuxAudioCapturerManagerInternal* internal);
bool RuxAudioCapturerManagerHasDeviceControls_(RuxAudioCapturerManagerInternal* internal);
// Restarts the running microphones other than the virtual entry, under the device lock.
void RuxAudioCapturerManagerInternalUpdateVirtualDevice_(RuxAudioCapturerManagerInternal* internal);
// The ALSA listing, also used by its tests over the scripted card walk.
// With noCardReported, "no card" is an ERROR only when the flag was clear (it is then set) and
// DEBUG after that; a listing that finds a card clears it.
bool RuxAudioCapturerManagerGetDeviceList_Alsa(RuxAllocator* allocator,
                                               RuxVector_RuxAudioDeviceInfo* list,
                                               std::atomic<bool>* noCardReported = nullptr);

// The microphone module's internal manager (null while the module is not initialised).
RuxAudioCapturerManagerInternal* RuxAudioCapturerManagerGetInternal(void);

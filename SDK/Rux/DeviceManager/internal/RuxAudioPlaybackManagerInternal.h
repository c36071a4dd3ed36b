#pragma once
// The speaker manager's internal manager: the generic device-manager core over speakers with the
// virtual entry, the platform state, and the platform operations of RuxAudioPlaybackManagerAlsa.cpp
// (PulseAudio or ALSA, as chosen for the process).

#include <atomic>

#include "RuxAudioDevice.h"
#include "RuxAudioPlaybackManager.h"
#include "RuxDeviceManagerCore.h"
#include "RuxInterruptableSleeper.h"
#include "RuxThread.h"

struct RuxAudioPlaybackManagerInternal;

struct RuxAudioPlaybackManagerPlatform
{
    void* platformHandle = nullptr;  // the PulseAudio playback context; none under ALSA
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

struct RuxAudioPlaybackManagerTraits
{
    using Handle = RuxAudioPlaybackManager;
    using Internal = RuxAudioPlaybackManagerInternal;
    using Device = RuxAudioPlaybackDevice;
    using Record = RuxAudioDeviceInfo;
    using Records = RuxVector_RuxAudioDeviceInfo;
    using Platform = RuxAudioPlaybackManagerPlatform;
    using Callback = RuxAudioPlaybackManagerEventCallback;
    using Core = RuxDeviceManagerCore<RuxAudioPlaybackManagerTraits>;

    static constexpr RuxDeviceManagerTexts kTexts = {
        "Audio Playback Manager %lu has been started",
        "Audio Playback Manager %lu has been stopped",
        "Audio Playback Device added: %s (%s)",
        "Audio Playback Device removed: %s (%s)",
        "Unable to add Audio Playback Device: %s (%s)",
        "Failed to construct the vector for temporary playback devices",
    };
    static constexpr bool kVirtualEntry = true;
    static constexpr const char* kVirtualName = "Same as system";
    static constexpr const char* kVirtualId = "0";

    // By id alone: a device whose name changes stays the same device.
    static bool Matches(const RuxAudioPlaybackDevice* speaker, const RuxAudioDeviceInfo* info)
    {
        return RuxStringEqual(&speaker->id, &info->id);
    }
    static bool IsVirtual(const RuxAudioPlaybackDevice* speaker) { return speaker->isVirtual; }
    static RuxAudioPlaybackDevice* NewDevice(Core* core, const RuxAudioDeviceInfo* info);
    static RuxAudioPlaybackDevice* NewVirtualDevice(Core* core);
    static void DeleteDevice(RuxAllocator* allocator, RuxAudioPlaybackDevice* speaker);
    static void LogVirtualRemoved(const RuxAudioPlaybackDevice* speaker);
    static void LogNotVirtual(const RuxAudioPlaybackDevice* speaker);
    static void UpdateVirtual(Core* core);
    static const char* Name(const RuxAudioPlaybackDevice* speaker)
    {
        return RuxStringCStr(&speaker->name);
    }
    static const char* Id(const RuxAudioPlaybackDevice* speaker)
    {
        return RuxStringCStr(&speaker->id);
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

struct RuxAudioPlaybackManagerInternal : RuxDeviceManagerCore<RuxAudioPlaybackManagerTraits>
{
    using RuxDeviceManagerCore::RuxDeviceManagerCore;
};

// ---- Platform operations (Linux: PulseAudio or ALSA) ----
// The PulseAudio manager's choice for the process (true: PulseAudio in use).
bool RuxAudioPlaybackManagerInitialize_PulseAudio(void);
void RuxAudioPlaybackManagerUninitialize_PulseAudio(void);
bool RuxAudioPlaybackManagerIsPulseAudio_(void);
bool RuxAudioPlaybackManagerConstruct_(RuxAudioPlaybackManagerInternal* internal);
void RuxAudioPlaybackManagerDestruct_(RuxAudioPlaybackManagerInternal* internal);
bool RuxAudioPlaybackManagerGetDeviceList_(RuxAudioPlaybackManagerInternal* internal,
                                           RuxVector_RuxAudioDeviceInfo* list);
bool RuxAudioPlaybackManagerStartDeviceDetector_(RuxAudioPlaybackManagerInternal* internal);
void RuxAudioPlaybackManagerStopDeviceDetector_(RuxAudioPlaybackManagerInternal* internal);
// Under the device lock.
RuxAudioPlaybackDevice* RuxAudioPlaybackManagerGetDefaultDevice_(
    RuxAudioPlaybackManagerInternal* internal);
// Restarts the started speakers other than the virtual entry, under the device lock.
void RuxAudioPlaybackManagerInternalUpdateVirtualDevice_(RuxAudioPlaybackManagerInternal* internal);
// The ALSA listing, also used by its tests over the scripted card walk.
// With noCardReported, "no card" is an ERROR only when the flag was clear (it is then set) and
// DEBUG after that; a listing that finds a card clears it.
bool RuxAudioPlaybackManagerGetDeviceList_Alsa(RuxAllocator* allocator,
                                               RuxVector_RuxAudioDeviceInfo* list,
                                               std::atomic<bool>* noCardReported = nullptr);

// The speaker module's internal manager (null while the module is not initialised).
RuxAudioPlaybackManagerInternal* RuxAudioPlaybackManagerGetInternal(void);

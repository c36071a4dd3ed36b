/*
 * Keeps the one internal microphone manager of the process and forwards the calls of the public
 * handles to it. Initialisation brings up the log category, the PulseAudio choice, the microphone
 * module and the internal manager in that order, and removal runs backwards. The traits are the
 * hooks through which the shared manager core creates, deletes and logs microphones, lists devices
 * and runs the detector; they cast the core back to the internal manager. Handles hold only a
 * callback, its data and a pointer to the internal manager, so before initialisation the calls on
 * them answer false, zero or null.
 */
#include "RuxAudioCapturerManager.h"

#include <new>

#include "RuxAudioCapturerBackEnd.h"
#include "RuxAudioCapturerManagerInternal.h"
#include "RuxLog.h"
#include "RuxMallocAllocator.h"

// -1 means not registered. Initialisation registers only in that state, and removal returns to it.
RuxLogCategory g_ruxAudioCapturerManagerLogCategory = -1;

namespace
{
// Set by a successful initialisation and null otherwise; the handle functions test it before every
// use. The pointer itself has no lock, so initialisation and removal must not overlap with other
// calls.
RuxAudioCapturerManagerInternal* g_internal = nullptr;

// Builds the object in storage from the allocator, so each failure path must call the destructor
// by hand before giving the storage back. Only steps that succeeded are undone: Destruct runs when
// the platform step fails, but not when Construct itself did.
RuxAudioCapturerManagerInternal* InternalConstruct()
{
    RuxAllocator* allocator = RuxMallocAllocatorGetDefault();
    void* storage = RuxAllocatorAllocate(allocator, sizeof(RuxAudioCapturerManagerInternal));
    if (!storage)
        return nullptr;
    auto* internal = new (storage) RuxAudioCapturerManagerInternal(allocator);
    if (!internal->Construct())
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, g_ruxAudioCapturerManagerLogCategory,
                     "Failed to construct mutex of internal audio capturer manager");
        internal->~RuxAudioCapturerManagerInternal();
        RuxAllocatorDeallocate(allocator, storage, sizeof(RuxAudioCapturerManagerInternal));
        return nullptr;
    }
    // Cleared ahead of the platform step, so Build passes null to new microphones unless that step
    // supplies a handle.
    internal->PlatformState().platformHandle = nullptr;
    if (!RuxAudioCapturerManagerConstruct_(internal))
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, g_ruxAudioCapturerManagerLogCategory,
                     "Failed to construct platform specific audio capturer manager");
        internal->Destruct();
        internal->~RuxAudioCapturerManagerInternal();
        RuxAllocatorDeallocate(allocator, storage, sizeof(RuxAudioCapturerManagerInternal));
        return nullptr;
    }
    return internal;
}

// Reverses InternalConstruct. The allocator is fetched first because the object that knows it is
// destroyed before its storage is returned.
void InternalDestruct(RuxAudioCapturerManagerInternal* internal)
{
    RuxAllocator* allocator = internal->Allocator();
    RuxAudioCapturerManagerDestruct_(internal);
    internal->Destruct();
    internal->~RuxAudioCapturerManagerInternal();
    RuxAllocatorDeallocate(allocator, internal, sizeof(RuxAudioCapturerManagerInternal));
}

// Common path for physical and virtual microphones. Returns null with nothing left allocated when
// storage or construction fails; a microphone it returns is to be released with DeleteDevice,
// which uses the same allocator and size.
RuxAudioCapturer* Build(RuxAudioCapturerManagerTraits::Core* core, const char* name, const char* id,
                        const char* manufacturer, bool isVirtual)
{
    auto* internal = static_cast<RuxAudioCapturerManagerInternal*>(core);
    RuxAllocator* allocator = internal->Allocator();
    void* storage = RuxAllocatorAllocate(allocator, sizeof(RuxAudioCapturer));
    if (!storage)
        return nullptr;
    auto* microphone = static_cast<RuxAudioCapturer*>(storage);
    if (!RuxAudioCapturerConstruct(microphone, name, id, manufacturer,
                                   internal->PlatformState().platformHandle, isVirtual,
                                   RuxAudioCapturerManagerHasDeviceControls_(internal), allocator))
    {
        RuxAllocatorDeallocate(allocator, storage, sizeof(RuxAudioCapturer));
        return nullptr;
    }
    return microphone;
}
}  // namespace

// ---- Traits ----

RuxAudioCapturer* RuxAudioCapturerManagerTraits::NewDevice(Core* core,
                                                           const RuxAudioDeviceInfo* info)
{
    return Build(core, RuxStringCStr(&info->name), RuxStringCStr(&info->id),
                 RuxStringCStr(&info->manufacturer), false);
}

// The virtual entry has no record from the sound system, so its name, id and manufacturer are
// fixed texts.
RuxAudioCapturer* RuxAudioCapturerManagerTraits::NewVirtualDevice(Core* core)
{
    return Build(core, kVirtualName, kVirtualId, "Default OS device", true);
}

void RuxAudioCapturerManagerTraits::DeleteDevice(RuxAllocator* allocator,
                                                 RuxAudioCapturer* microphone)
{
    RuxAudioCapturerDestruct(microphone);
    RuxAllocatorDeallocate(allocator, microphone, sizeof(RuxAudioCapturer));
}

void RuxAudioCapturerManagerTraits::LogVirtualRemoved(const RuxAudioCapturer* microphone)
{
    RUX_LOG(RUX_LOG_INFO, g_ruxAudioCapturerManagerLogCategory,
            "Virtual Audio Capturer removed: %s (physical id %s)", RuxStringCStr(&microphone->name),
            RuxStringCStr(&microphone->physicalId));
}

void RuxAudioCapturerManagerTraits::LogNotVirtual(const RuxAudioCapturer* microphone)
{
    RUX_LOG(RUX_LOG_WARNING, g_ruxAudioCapturerManagerLogCategory,
            "Audio Capturer at position 0 is not virtual: %s (%s)",
            RuxStringCStr(&microphone->name), RuxStringCStr(&microphone->id));
}

// Makes the virtual entry follow the system default. It needs the virtual entry at position 0 and
// a default device from the platform; without either it logs and leaves everything as it is.
// Looking the entry up with AtLocked means the device lock must already be held.
void RuxAudioCapturerManagerTraits::UpdateVirtual(Core* core)
{
    auto* internal = static_cast<RuxAudioCapturerManagerInternal*>(core);
    RuxAudioCapturer* entry = internal->AtLocked(0);
    if (!entry)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAudioCapturerManagerLogCategory,
                     "Failed to get Audio Capturer at position 0");
        return;
    }
    if (!entry->isVirtual)
    {
        LogNotVirtual(entry);
        return;
    }
    // Null when the platform knows no default. The ALSA tests expect this on every pass, so there
    // the virtual entry keeps its own id and no change event is sent.
    RuxAudioCapturer* target = RuxAudioCapturerManagerGetDefaultDevice_(internal);
    if (!target)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, g_ruxAudioCapturerManagerLogCategory,
                     "Failed to get system default capturer");
        return;
    }
    // The entry carries the physical id of the device it follows, so an unchanged default ends
    // here without a restart or an event.
    if (RuxStringEqual(&entry->physicalId, &target->physicalId))
        return;
    // The switch comes before the platform's update and the event, so handles are told of a new
    // default only after the entry really uses it.
    if (!RuxAudioCapturerSwitchVirtualDevice(entry, target))
    {
        RUX_LOG(RUX_LOG_WARNING, g_ruxAudioCapturerManagerLogCategory,
                "Failed to switch default capturer to %s (%s)", RuxStringCStr(&target->name),
                RuxStringCStr(&target->id));
        return;
    }
    RuxAudioCapturerManagerInternalUpdateVirtualDevice_(internal);
    internal->Tell(RUX_DEVICE_MANAGER_EVENT_DEFAULT_CHANGED, entry);
}

bool RuxAudioCapturerManagerTraits::GetDeviceList(Core* core, Records* records)
{
    return RuxAudioCapturerManagerGetDeviceList_(
        static_cast<RuxAudioCapturerManagerInternal*>(core), records);
}

bool RuxAudioCapturerManagerTraits::StartDetector(Core* core)
{
    return RuxAudioCapturerManagerStartDeviceDetector_(
        static_cast<RuxAudioCapturerManagerInternal*>(core));
}

void RuxAudioCapturerManagerTraits::StopDetector(Core* core)
{
    RuxAudioCapturerManagerStopDeviceDetector_(static_cast<RuxAudioCapturerManagerInternal*>(core));
}

RuxLogCategory RuxAudioCapturerManagerTraits::Category()
{
    return g_ruxAudioCapturerManagerLogCategory;
}

// ---- Module ----

bool RuxAudioCapturerManagerInitialize(void)
{
    // The category survives a failed initialisation, and the next attempt uses it again instead of
    // registering twice.
    if (g_ruxAudioCapturerManagerLogCategory == -1)
        g_ruxAudioCapturerManagerLogCategory =
            RuxLogRegisterCategory("RuxAudioCapturerManager", "Audio Capturer Manager logging");
    if (g_ruxAudioCapturerManagerLogCategory == -1)
        return false;
    (void)RuxAudioCapturerManagerInitialize_PulseAudio();
    // Follows the PulseAudio step because the capture back end is picked by asking whether
    // PulseAudio is in use. That step's own result is ignored, since ALSA remains as the
    // alternative.
    if (!RuxAudioCapturerInitialize())
    {
        RuxAudioCapturerManagerUninitialize_PulseAudio();
        return false;
    }
    g_internal = InternalConstruct();
    if (!g_internal)
    {
        RuxAudioCapturerUninitialize();
        RuxAudioCapturerManagerUninitialize_PulseAudio();
        return false;
    }
    return true;
}

// Goes backwards through the initialisation: the internal manager first, while the microphone
// module and the PulseAudio layer it builds on are still up.
void RuxAudioCapturerManagerUninitialize(void)
{
    if (g_internal)
        InternalDestruct(g_internal);
    g_internal = nullptr;
    RuxAudioCapturerUninitialize();
    RuxAudioCapturerManagerUninitialize_PulseAudio();
    g_ruxAudioCapturerManagerLogCategory = -1;
}

RuxAudioCapturerManagerInternal* RuxAudioCapturerManagerGetInternal(void)
{
    return g_internal;
}

// ---- Handles ----

RuxAudioCapturerManager* RuxAudioCapturerManagerConstruct(RuxAudioCapturerManager* handle,
                                                          RuxAllocator*)
{
    handle->eventCallback = nullptr;
    handle->userData = nullptr;
    handle->internalManager = nullptr;
    return handle;
}

void RuxAudioCapturerManagerDestruct(RuxAudioCapturerManager* handle)
{
    // Changes the handle alone and does not tell the internal manager, so a started handle must be
    // stopped before this.
    handle->eventCallback = nullptr;
    handle->userData = nullptr;
    handle->internalManager = nullptr;
}

bool RuxAudioCapturerManagerStart(RuxAudioCapturerManager* handle,
                                  RuxAudioCapturerManagerEventCallback callback, void* userData)
{
    if (!g_internal)
        return false;
    return g_internal->Start(handle, callback, userData);
}

// Same as RuxAudioCapturerManagerStart; nothing is reset in addition.
bool RuxAudioCapturerManagerStartReset(RuxAudioCapturerManager* handle,
                                       RuxAudioCapturerManagerEventCallback callback,
                                       void* userData)
{
    return RuxAudioCapturerManagerStart(handle, callback, userData);
}

void RuxAudioCapturerManagerStop(RuxAudioCapturerManager* handle)
{
    if (g_internal)
        g_internal->Stop(handle);
}

size_t RuxAudioCapturerManagerGetNumDevices(RuxAudioCapturerManager* handle)
{
    return g_internal ? g_internal->NumDevices(handle) : 0;
}

RuxAudioCapturer* RuxAudioCapturerManagerGetDevice(RuxAudioCapturerManager* handle, size_t index)
{
    return g_internal ? g_internal->GetDevice(handle, index) : nullptr;
}

RuxAudioCapturer* RuxAudioCapturerManagerGetOsDefaultDevice(RuxAudioCapturerManager* handle)
{
    // internalManager is set only while the handle is started, so a handle that is not started
    // gets null even if other handles are running.
    if (!g_internal || handle->internalManager != g_internal)
        return nullptr;
    // Holds the device lock during the lookup, so a device pass on another thread cannot change
    // the list meanwhile.
    RuxMutexGuard devices(g_internal->DeviceLock());
    return RuxAudioCapturerManagerGetDefaultDevice_(g_internal);
}

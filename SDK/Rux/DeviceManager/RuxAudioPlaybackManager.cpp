#include "RuxAudioPlaybackManager.h"

#include <new>

#include "RuxAudioPlaybackManagerInternal.h"
#include "RuxLog.h"
#include "RuxMallocAllocator.h"

RuxLogCategory g_ruxAudioPlaybackManagerLogCategory = -1;

namespace
{
RuxAudioPlaybackManagerInternal* g_internal = nullptr;

RuxAudioPlaybackManagerInternal* InternalConstruct()
{
    RuxAllocator* allocator = RuxMallocAllocatorGetDefault();
    void* storage = RuxAllocatorAllocate(allocator, sizeof(RuxAudioPlaybackManagerInternal));
    if (!storage)
        return nullptr;
    auto* internal = new (storage) RuxAudioPlaybackManagerInternal(allocator);
    if (!internal->Construct())
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, g_ruxAudioPlaybackManagerLogCategory,
                     "Failed to construct mutex of internal audio playback manager");
        internal->~RuxAudioPlaybackManagerInternal();
        RuxAllocatorDeallocate(allocator, storage, sizeof(RuxAudioPlaybackManagerInternal));
        return nullptr;
    }
    internal->PlatformState().platformHandle = nullptr;
    if (!RuxAudioPlaybackManagerConstruct_(internal))
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, g_ruxAudioPlaybackManagerLogCategory,
                     "Failed to construct platform specific audio playback manager");
        internal->Destruct();
        internal->~RuxAudioPlaybackManagerInternal();
        RuxAllocatorDeallocate(allocator, storage, sizeof(RuxAudioPlaybackManagerInternal));
        return nullptr;
    }
    return internal;
}

void InternalDestruct(RuxAudioPlaybackManagerInternal* internal)
{
    RuxAllocator* allocator = internal->Allocator();
    RuxAudioPlaybackManagerDestruct_(internal);
    internal->Destruct();
    internal->~RuxAudioPlaybackManagerInternal();
    RuxAllocatorDeallocate(allocator, internal, sizeof(RuxAudioPlaybackManagerInternal));
}

RuxAudioPlaybackDevice* Build(RuxAudioPlaybackManagerTraits::Core* core, const char* name,
                              const char* id, const char* manufacturer, bool isVirtual)
{
    auto* internal = static_cast<RuxAudioPlaybackManagerInternal*>(core);
    RuxAllocator* allocator = internal->Allocator();
    void* storage = RuxAllocatorAllocate(allocator, sizeof(RuxAudioPlaybackDevice));
    if (!storage)
        return nullptr;
    auto* speaker = static_cast<RuxAudioPlaybackDevice*>(storage);
    if (!RuxAudioPlaybackDeviceConstruct(speaker, name, id, manufacturer,
                                         internal->PlatformState().platformHandle, isVirtual,
                                         allocator))
    {
        RuxAllocatorDeallocate(allocator, storage, sizeof(RuxAudioPlaybackDevice));
        return nullptr;
    }
    return speaker;
}
}  // namespace

// ---- Traits ----

RuxAudioPlaybackDevice* RuxAudioPlaybackManagerTraits::NewDevice(Core* core,
                                                                 const RuxAudioDeviceInfo* info)
{
    return Build(core, RuxStringCStr(&info->name), RuxStringCStr(&info->id),
                 RuxStringCStr(&info->manufacturer), false);
}

RuxAudioPlaybackDevice* RuxAudioPlaybackManagerTraits::NewVirtualDevice(Core* core)
{
    return Build(core, kVirtualName, kVirtualId, "Default OS device", true);
}

void RuxAudioPlaybackManagerTraits::DeleteDevice(RuxAllocator* allocator,
                                                 RuxAudioPlaybackDevice* speaker)
{
    RuxAudioPlaybackDeviceDestruct(speaker);
    RuxAllocatorDeallocate(allocator, speaker, sizeof(RuxAudioPlaybackDevice));
}

void RuxAudioPlaybackManagerTraits::LogVirtualRemoved(const RuxAudioPlaybackDevice* speaker)
{
    RUX_LOG(RUX_LOG_INFO, g_ruxAudioPlaybackManagerLogCategory,
            "Virtual Audio Playback Device removed: %s (physical id %s)",
            RuxStringCStr(&speaker->name), RuxStringCStr(&speaker->physicalId));
}

void RuxAudioPlaybackManagerTraits::LogNotVirtual(const RuxAudioPlaybackDevice* speaker)
{
    RUX_LOG(RUX_LOG_WARNING, g_ruxAudioPlaybackManagerLogCategory,
            "Audio Playback Device at position 0 is not virtual: %s (%s)",
            RuxStringCStr(&speaker->name), RuxStringCStr(&speaker->id));
}

void RuxAudioPlaybackManagerTraits::UpdateVirtual(Core* core)
{
    auto* internal = static_cast<RuxAudioPlaybackManagerInternal*>(core);
    RuxAudioPlaybackDevice* entry = internal->AtLocked(0);
    if (!entry)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAudioPlaybackManagerLogCategory,
                     "Failed to get Audio Playback device at position 0");
        return;
    }
    if (!entry->isVirtual)
    {
        LogNotVirtual(entry);
        return;
    }
    RuxAudioPlaybackDevice* target = RuxAudioPlaybackManagerGetDefaultDevice_(internal);
    if (!target)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, g_ruxAudioPlaybackManagerLogCategory,
                     "Failed to get system default playback device");
        return;
    }
    if (RuxStringEqual(&entry->physicalId, &target->physicalId))
    {
        RUX_LOG(RUX_LOG_DEBUG, g_ruxAudioPlaybackManagerLogCategory,
                "System default playback device is same as current: %s",
                RuxStringCStr(&entry->physicalId));
        return;
    }
    if (!RuxAudioPlaybackDeviceSwitchVirtualDevice(entry, target))
    {
        RUX_LOG(RUX_LOG_WARNING, g_ruxAudioPlaybackManagerLogCategory,
                "Failed to switch default playback device from %s (%s) to %s (%s)",
                RuxStringCStr(&entry->name), RuxStringCStr(&entry->physicalId),
                RuxStringCStr(&target->name), RuxStringCStr(&target->physicalId));
        return;
    }
    RuxAudioPlaybackManagerInternalUpdateVirtualDevice_(internal);
    internal->Tell(RUX_DEVICE_MANAGER_EVENT_DEFAULT_CHANGED, entry);
}

bool RuxAudioPlaybackManagerTraits::GetDeviceList(Core* core, Records* records)
{
    return RuxAudioPlaybackManagerGetDeviceList_(
        static_cast<RuxAudioPlaybackManagerInternal*>(core), records);
}

bool RuxAudioPlaybackManagerTraits::StartDetector(Core* core)
{
    return RuxAudioPlaybackManagerStartDeviceDetector_(
        static_cast<RuxAudioPlaybackManagerInternal*>(core));
}

void RuxAudioPlaybackManagerTraits::StopDetector(Core* core)
{
    RuxAudioPlaybackManagerStopDeviceDetector_(static_cast<RuxAudioPlaybackManagerInternal*>(core));
}

RuxLogCategory RuxAudioPlaybackManagerTraits::Category()
{
    return g_ruxAudioPlaybackManagerLogCategory;
}

// ---- Module ----

bool RuxAudioPlaybackManagerInitialize(void)
{
    if (g_ruxAudioPlaybackManagerLogCategory == -1)
        g_ruxAudioPlaybackManagerLogCategory =
            RuxLogRegisterCategory("RuxAudioPlaybackManager", "Audio Playback Manager logging");
    if (g_ruxAudioPlaybackManagerLogCategory == -1)
        return false;
    (void)RuxAudioPlaybackManagerInitialize_PulseAudio();
    if (!RuxAudioPlaybackDeviceInitialize())
    {
        RuxAudioPlaybackManagerUninitialize_PulseAudio();
        g_ruxAudioPlaybackManagerLogCategory = -1;
        return false;
    }
    if (!RuxAudioPlaybackStreamInitialize())
    {
        RuxAudioPlaybackDeviceUninitialize();
        RuxAudioPlaybackManagerUninitialize_PulseAudio();
        g_ruxAudioPlaybackManagerLogCategory = -1;
        return false;
    }
    g_internal = InternalConstruct();
    if (!g_internal)
    {
        RuxAudioPlaybackStreamUninitialize();
        RuxAudioPlaybackDeviceUninitialize();
        RuxAudioPlaybackManagerUninitialize_PulseAudio();
        g_ruxAudioPlaybackManagerLogCategory = -1;
        return false;
    }
    return true;
}

void RuxAudioPlaybackManagerUninitialize(void)
{
    if (g_internal)
        InternalDestruct(g_internal);
    g_internal = nullptr;
    RuxAudioPlaybackStreamUninitialize();
    RuxAudioPlaybackDeviceUninitialize();
    RuxAudioPlaybackManagerUninitialize_PulseAudio();
    g_ruxAudioPlaybackManagerLogCategory = -1;
}

RuxAudioPlaybackManagerInternal* RuxAudioPlaybackManagerGetInternal(void)
{
    return g_internal;
}

// ---- Handles ----

RuxAudioPlaybackManager* RuxAudioPlaybackManagerConstruct(RuxAudioPlaybackManager* handle,
                                                          RuxAllocator*)
{
    handle->eventCallback = nullptr;
    handle->userData = nullptr;
    handle->internalManager = nullptr;
    return handle;
}

void RuxAudioPlaybackManagerDestruct(RuxAudioPlaybackManager* handle)
{
    handle->eventCallback = nullptr;
    handle->userData = nullptr;
    handle->internalManager = nullptr;
}

bool RuxAudioPlaybackManagerStart(RuxAudioPlaybackManager* handle,
                                  RuxAudioPlaybackManagerEventCallback callback, void* userData)
{
    if (!g_internal)
        return false;
    return g_internal->Start(handle, callback, userData);
}

void RuxAudioPlaybackManagerStop(RuxAudioPlaybackManager* handle)
{
    if (g_internal)
        g_internal->Stop(handle);
}

size_t RuxAudioPlaybackManagerGetNumDevices(RuxAudioPlaybackManager* handle)
{
    return g_internal ? g_internal->NumDevices(handle) : 0;
}

RuxAudioPlaybackDevice* RuxAudioPlaybackManagerGetDevice(RuxAudioPlaybackManager* handle,
                                                         size_t index)
{
    return g_internal ? g_internal->GetDevice(handle, index) : nullptr;
}

RuxAudioPlaybackDevice* RuxAudioPlaybackManagerGetOsDefaultDevice(RuxAudioPlaybackManager* handle)
{
    if (!g_internal || handle->internalManager != g_internal)
        return nullptr;
    RuxMutexGuard devices(g_internal->DeviceLock());
    return RuxAudioPlaybackManagerGetDefaultDevice_(g_internal);
}

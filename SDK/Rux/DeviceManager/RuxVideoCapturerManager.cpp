#include "RuxVideoCapturerManager.h"

#include <new>

#include "RuxDeviceManagerTesting.h"
#include "RuxLog.h"
#include "RuxMallocAllocator.h"
#include "RuxVideoCapturerManagerInternal.h"

RuxLogCategory g_ruxVideoCapturerManagerLogCategory = -1;

namespace
{
RuxVideoCapturerManagerInternal* g_internal = nullptr;
RuxAllocator* g_allocatorForTest = nullptr;

RuxVideoCapturerManagerInternal* InternalConstruct()
{
    RuxAllocator* allocator =
        g_allocatorForTest ? g_allocatorForTest : RuxMallocAllocatorGetDefault();
    void* storage = RuxAllocatorAllocate(allocator, sizeof(RuxVideoCapturerManagerInternal));
    if (!storage)
        return nullptr;
    auto* internal = new (storage) RuxVideoCapturerManagerInternal(allocator);
    if (!internal->Construct())
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, g_ruxVideoCapturerManagerLogCategory,
                     "Failed to construct mutex of internal video capturer manager");
        internal->~RuxVideoCapturerManagerInternal();
        RuxAllocatorDeallocate(allocator, storage, sizeof(RuxVideoCapturerManagerInternal));
        return nullptr;
    }
    if (!RuxVideoCapturerManagerConstruct_(internal))
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, g_ruxVideoCapturerManagerLogCategory,
                     "Failed to construct platform specific video capturer manager");
        internal->Destruct();
        internal->~RuxVideoCapturerManagerInternal();
        RuxAllocatorDeallocate(allocator, storage, sizeof(RuxVideoCapturerManagerInternal));
        return nullptr;
    }
    return internal;
}

void InternalDestruct(RuxVideoCapturerManagerInternal* internal)
{
    RuxAllocator* allocator = internal->Allocator();
    RuxVideoCapturerManagerDestruct_(internal);
    internal->Destruct();
    internal->~RuxVideoCapturerManagerInternal();
    RuxAllocatorDeallocate(allocator, internal, sizeof(RuxVideoCapturerManagerInternal));
}
}  // namespace

// ---- Device-info records ----

RuxVideoCapturerDeviceInfo* RuxVideoCapturerDeviceInfoConstruct(RuxVideoCapturerDeviceInfo* info,
                                                                const char* name, const char* id,
                                                                RuxAllocator* allocator)
{
    if (!RuxStringConstructCStr(&info->name, name, allocator))
        return nullptr;
    if (!RuxStringConstructCStr(&info->id, id, allocator))
    {
        RuxStringDestruct(&info->name);
        return nullptr;
    }
    return info;
}

RuxVideoCapturerDeviceInfo* RuxVideoCapturerDeviceInfoConstructCopy(
    RuxVideoCapturerDeviceInfo* info, const RuxVideoCapturerDeviceInfo* other)
{
    if (!RuxStringConstructCopy(&info->name, &other->name))
        return nullptr;
    if (!RuxStringConstructCopy(&info->id, &other->id))
    {
        RuxStringDestruct(&info->name);
        return nullptr;
    }
    return info;
}

RuxVideoCapturerDeviceInfo* RuxVideoCapturerDeviceInfoAssign(
    RuxVideoCapturerDeviceInfo* info, const RuxVideoCapturerDeviceInfo* other)
{
    if (!RuxStringAssign(&info->name, &other->name) || !RuxStringAssign(&info->id, &other->id))
        return nullptr;
    return info;
}

void RuxVideoCapturerDeviceInfoDestruct(RuxVideoCapturerDeviceInfo* info)
{
    RuxStringDestruct(&info->id);
    RuxStringDestruct(&info->name);
}

bool RuxVideoCapturerDeviceInfoEqual(const RuxVideoCapturerDeviceInfo* a,
                                     const RuxVideoCapturerDeviceInfo* b)
{
    return RuxStringEqual(&a->id, &b->id) && RuxStringEqual(&a->name, &b->name);
}

bool RuxVideoCapturerDeviceInfoLess(const RuxVideoCapturerDeviceInfo* a,
                                    const RuxVideoCapturerDeviceInfo* b)
{
    const int byId = RuxStringCompare(&a->id, &b->id);
    if (byId != 0)
        return byId < 0;
    return RuxStringCompare(&a->name, &b->name) < 0;
}

// ---- Traits ----

RuxVideoCapturer* RuxVideoCapturerManagerTraits::NewDevice(RuxAllocator* allocator,
                                                           const RuxVideoCapturerDeviceInfo* info)
{
    void* storage = RuxAllocatorAllocate(allocator, sizeof(RuxVideoCapturer));
    if (!storage)
        return nullptr;
    auto* camera = static_cast<RuxVideoCapturer*>(storage);
    if (!RuxVideoCapturerConstruct(camera, RuxStringCStr(&info->name), RuxStringCStr(&info->id),
                                   allocator))
    {
        RuxAllocatorDeallocate(allocator, storage, sizeof(RuxVideoCapturer));
        return nullptr;
    }
    return camera;
}

void RuxVideoCapturerManagerTraits::DeleteDevice(RuxAllocator* allocator, RuxVideoCapturer* camera)
{
    RuxVideoCapturerDestruct(camera);
    RuxAllocatorDeallocate(allocator, camera, sizeof(RuxVideoCapturer));
}

bool RuxVideoCapturerManagerTraits::GetDeviceList(Core* core, Records* records)
{
    return RuxVideoCapturerManagerGetDeviceList_(
        static_cast<RuxVideoCapturerManagerInternal*>(core), records);
}

bool RuxVideoCapturerManagerTraits::StartDetector(Core* core)
{
    return RuxVideoCapturerManagerStartDeviceDetector_(
        static_cast<RuxVideoCapturerManagerInternal*>(core));
}

void RuxVideoCapturerManagerTraits::StopDetector(Core* core)
{
    RuxVideoCapturerManagerStopDeviceDetector_(static_cast<RuxVideoCapturerManagerInternal*>(core));
}

RuxLogCategory RuxVideoCapturerManagerTraits::Category()
{
    return g_ruxVideoCapturerManagerLogCategory;
}

// ---- Module ----

bool RuxVideoCapturerManagerInitialize(void)
{
    if (g_ruxVideoCapturerManagerLogCategory == -1)
        g_ruxVideoCapturerManagerLogCategory =
            RuxLogRegisterCategory("RuxVideoCapturerManager", "Video Capturer Manager logging");
    if (g_ruxVideoCapturerManagerLogCategory == -1)
        return false;
    if (!RuxVideoCapturerManagerInitialize_())
        return false;
    if (!RuxVideoCapturerInitialize())
    {
        RuxVideoCapturerManagerUninitialize_();
        return false;
    }
    g_internal = InternalConstruct();
    if (!g_internal)
    {
        RuxVideoCapturerUninitialize();
        RuxVideoCapturerManagerUninitialize_();
        return false;
    }
    return true;
}

void RuxVideoCapturerManagerUninitialize(void)
{
    if (g_internal)
        InternalDestruct(g_internal);
    g_internal = nullptr;
    RuxVideoCapturerUninitialize();
    RuxVideoCapturerManagerUninitialize_();
    g_ruxVideoCapturerManagerLogCategory = -1;
}

RuxVideoCapturerManagerInternal* RuxVideoCapturerManagerGetInternal(void)
{
    return g_internal;
}

// ---- Handles ----

RuxVideoCapturerManager* RuxVideoCapturerManagerConstruct(RuxVideoCapturerManager* handle,
                                                          RuxAllocator*)
{
    handle->eventCallback = nullptr;
    handle->userData = nullptr;
    handle->internalManager = nullptr;
    return handle;
}

void RuxVideoCapturerManagerDestruct(RuxVideoCapturerManager* handle)
{
    handle->eventCallback = nullptr;
    handle->userData = nullptr;
    handle->internalManager = nullptr;
}

bool RuxVideoCapturerManagerStart(RuxVideoCapturerManager* handle,
                                  RuxVideoCapturerManagerEventCallback callback, void* userData)
{
    if (!g_internal)
        return false;
    return g_internal->Start(handle, callback, userData);
}

void RuxVideoCapturerManagerStop(RuxVideoCapturerManager* handle)
{
    if (g_internal)
        g_internal->Stop(handle);
}

size_t RuxVideoCapturerManagerGetNumDevices(RuxVideoCapturerManager* handle)
{
    return g_internal ? g_internal->NumDevices(handle) : 0;
}

RuxVideoCapturer* RuxVideoCapturerManagerGetDevice(RuxVideoCapturerManager* handle, size_t index)
{
    return g_internal ? g_internal->GetDevice(handle, index) : nullptr;
}

void RuxVideoCapturerManagerSetAllocatorForTest(RuxAllocator* allocator)
{
    g_allocatorForTest = allocator;
}

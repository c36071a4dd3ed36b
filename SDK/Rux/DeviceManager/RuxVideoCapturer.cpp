#include "RuxVideoCapturer.h"

#include <vector>

#include "RuxLog.h"
#include "RuxThread.h"
#include "RuxVideoCapturerBackEnd.h"

RuxLogCategory g_ruxVideoCapturerLogCategory = -1;

namespace
{
constexpr RuxTime kStoppingPoll = 500000000;   // 500 ms
constexpr RuxTime kInCallbackPoll = 20000000;  // 20 ms
constexpr RuxTime kNoCapabilityInterval = INT64_MAX;
constexpr size_t kCapabilityTextBytes = 23;

void SleepFor(RuxTime duration)
{
    RuxThreadSleepUntil(RuxTimeGetCurrentMonotonicTime() + duration);
}

void SortAndUnique(RuxVector_RuxVideoCapturerCapability* list)
{
    RuxVideoCapturerCapability* first = RuxVectorBegin(list);
    RuxVideoCapturerCapability* last = RuxVectorEnd(list);
    if (first == last)
        return;
    RuxVectorSort(first, last);
    RuxVideoCapturerCapability* out = first;
    for (RuxVideoCapturerCapability* in = first + 1; in != last; ++in)
    {
        if (!RuxVideoCapturerCapabilityEqual(out, in))
            *++out = *in;
    }
    RuxVectorEraseRange(list, out + 1, last);
}

// "%dx%d@%.2f/%s" per capability with ", " between them, cut at 23 bytes per capability less one.
void LogCapabilities(RuxVideoCapturer* camera)
{
    const size_t count = RuxVectorSize(&camera->capabilities);
    std::vector<char> text(count * kCapabilityTextBytes - 1, '\0');
    size_t used = 0;
    for (size_t i = 0; i < count && used + 1 < text.size(); ++i)
    {
        const RuxVideoCapturerCapability* c = RuxVectorAt(&camera->capabilities, i);
        char format[RUX_MEDIAFORMAT_CSTR_SIZE];
        const int n = snprintf(text.data() + used, text.size() - used,
                               i + 1 < count ? "%dx%d@%.2f/%s, " : "%dx%d@%.2f/%s", c->width,
                               c->height, 1000000000.0 / static_cast<double>(c->frameInterval),
                               RuxMediaFormatGetCStr(&c->format, format));
        if (n < 0)
            break;
        used = std::min(text.size() - 1, used + static_cast<size_t>(n));
    }
    RUX_LOG(RUX_LOG_INFO, g_ruxVideoCapturerLogCategory, "Video Capturer %s (%s) Capbilities: %s",
            RuxStringCStr(&camera->name), RuxStringCStr(&camera->id), text.data());
}

bool Notify(RuxVideoCapturer* camera, bool suspended)
{
    RuxMutexGuard guard(&camera->callbackLock);
    RUX_LOG(RUX_LOG_INFO, g_ruxVideoCapturerLogCategory,
            suspended ? "Video Capturer %s (%s) has been suspended"
                      : "Video Capturer %s (%s) has been unsuspended",
            RuxStringCStr(&camera->name), RuxStringCStr(&camera->id));
    RuxVideoCapturerSuspendCallback callback =
        suspended ? camera->suspendedCallback : camera->unsuspendedCallback;
    void* data = suspended ? camera->suspendedData : camera->unsuspendedData;
    bool& inCallback = suspended ? camera->inSuspendedCallback : camera->inUnsuspendedCallback;
    if (!callback)
        return true;
    inCallback = true;
    guard.Unlock();
    callback(camera, data);
    guard.Lock();
    inCallback = false;
    return true;
}
}  // namespace

bool RuxVideoCapturerInitialize(void)
{
    if (g_ruxVideoCapturerLogCategory == -1)
        g_ruxVideoCapturerLogCategory =
            RuxLogRegisterCategory("RuxVideoCapturer", "Video Capturer");
    if (g_ruxVideoCapturerLogCategory == -1)
        return false;
    return RuxVideoCapturerInitialize_();
}

void RuxVideoCapturerUninitialize(void)
{
    g_ruxVideoCapturerLogCategory = -1;
    RuxVideoCapturerUninitialize_();
}

RuxVideoCapturer* RuxVideoCapturerConstructWithImplementation(RuxVideoCapturer* camera,
                                                              const char* name, const char* id,
                                                              void* backEndArgument,
                                                              RuxAllocator* allocator)
{
    camera->state = RUX_VIDEO_CAPTURER_STATE_STOPPED;
    camera->started = false;
    camera->inSuspendedCallback = false;
    camera->inUnsuspendedCallback = false;
    camera->allocator = allocator;
    camera->impl = nullptr;
    camera->frameCallback = nullptr;
    camera->callbackData.store(nullptr);
    camera->suspendedCallback = nullptr;
    camera->suspendedData = nullptr;
    camera->unsuspendedCallback = nullptr;
    camera->unsuspendedData = nullptr;

    if (!RuxMutexConstruct(&camera->lock))
        return nullptr;
    if (!RuxMutexConstruct(&camera->callbackLock))
    {
        RuxMutexDestruct(&camera->lock);
        return nullptr;
    }
    if (!RuxStringConstructCStr(&camera->name, name, allocator))
    {
        RuxMutexDestruct(&camera->callbackLock);
        RuxMutexDestruct(&camera->lock);
        return nullptr;
    }
    if (!RuxStringConstructCStr(&camera->id, id, allocator))
    {
        RuxStringDestruct(&camera->name);
        RuxMutexDestruct(&camera->callbackLock);
        RuxMutexDestruct(&camera->lock);
        return nullptr;
    }
    RuxVectorConstructDefault(&camera->capabilities, allocator);
    if (!RuxVideoCapturerConstruct_(camera, backEndArgument))
    {
        RuxVectorDestruct(&camera->capabilities);
        RuxStringDestruct(&camera->id);
        RuxStringDestruct(&camera->name);
        RuxMutexDestruct(&camera->callbackLock);
        RuxMutexDestruct(&camera->lock);
        return nullptr;
    }
    SortAndUnique(&camera->capabilities);
    if (RuxVectorEmpty(&camera->capabilities))
    {
        RuxMediaFormat null;
        RuxMediaFormatConstructCStr(&null, "NULL");
        RuxVideoCapturerCapabilityConstruct(&camera->currentCapability, &null, 1, 1,
                                            kNoCapabilityInterval);
        return camera;
    }
    camera->currentCapability = *RuxVectorAt(&camera->capabilities, 0);
    LogCapabilities(camera);
    return camera;
}

RuxVideoCapturer* RuxVideoCapturerConstruct(RuxVideoCapturer* camera, const char* name,
                                            const char* id, RuxAllocator* allocator)
{
    return RuxVideoCapturerConstructWithImplementation(camera, name, id, nullptr, allocator);
}

void RuxVideoCapturerDestruct(RuxVideoCapturer* camera)
{
    RuxVideoCapturerStop(camera);
    {
        RuxMutexGuard guard(&camera->callbackLock);
        camera->suspendedCallback = nullptr;
        camera->unsuspendedCallback = nullptr;
    }
    for (;;)
    {
        {
            RuxMutexGuard guard(&camera->callbackLock);
            if (!camera->inSuspendedCallback && !camera->inUnsuspendedCallback)
                break;
        }
        SleepFor(kInCallbackPoll);
    }
    RuxVideoCapturerDestruct_(camera);
    RuxVideoCapturerCapabilityDestruct(&camera->currentCapability);
    RuxVectorDestruct(&camera->capabilities);
    RuxStringDestruct(&camera->id);
    RuxStringDestruct(&camera->name);
    RuxMutexDestruct(&camera->callbackLock);
    RuxMutexDestruct(&camera->lock);
}

bool RuxVideoCapturerStart(RuxVideoCapturer* camera, int32_t width, int32_t height,
                           const RuxMediaFormat* format, RuxTime frameInterval,
                           RuxVideoCapturerFrameCallback callback, void* callbackData)
{
    while (RuxVideoCapturerGetState(camera) == RUX_VIDEO_CAPTURER_STATE_STOPPING)
        SleepFor(kStoppingPoll);

    RuxMutexGuard guard(&camera->lock);
    if (camera->started)
        return true;
    RuxMediaFormat chosen;
    if (format)
        chosen = *format;
    else if (!RuxVectorEmpty(&camera->capabilities))
        chosen = RuxVectorAt(&camera->capabilities, 0)->format;
    else
        return false;

    RuxVideoCapturerCapabilityConstruct(&camera->currentCapability, &chosen, width, height,
                                        frameInterval);
    const RuxVideoCapturerCapability& c = camera->currentCapability;
    char text[RUX_MEDIAFORMAT_CSTR_SIZE];
    RUX_LOG(RUX_LOG_INFO, g_ruxVideoCapturerLogCategory,
            "Video capturer %s (%s) started with configuration: {format=%s, fps=%u, "
            "interval=%lld, width=%u, height=%u}",
            RuxStringCStr(&camera->name), RuxStringCStr(&camera->id),
            RuxMediaFormatGetCStr(&c.format, text),
            static_cast<unsigned>(1000000000LL / c.frameInterval),
            static_cast<long long>(c.frameInterval), static_cast<unsigned>(c.width),
            static_cast<unsigned>(c.height));

    {
        RuxMutexGuard callbackGuard(&camera->callbackLock);
        camera->frameCallback = callback;
    }
    camera->callbackData.store(callbackData);
    if (!RuxVideoCapturerStart_(camera))
        return false;
    camera->started = true;
    camera->state = RUX_VIDEO_CAPTURER_STATE_STARTED;
    return true;
}

void RuxVideoCapturerStop(RuxVideoCapturer* camera)
{
    {
        RuxMutexGuard callbackGuard(&camera->callbackLock);
        camera->frameCallback = nullptr;
    }
    {
        RuxMutexGuard guard(&camera->lock);
        if (camera->state != RUX_VIDEO_CAPTURER_STATE_STARTED)
            return;
        RUX_LOG(RUX_LOG_INFO, g_ruxVideoCapturerLogCategory, "Video capturer %s (%s) stopped",
                RuxStringCStr(&camera->name), RuxStringCStr(&camera->id));
        camera->started = false;
        camera->state = RUX_VIDEO_CAPTURER_STATE_STOPPING;
    }
    RuxVideoCapturerStop_(camera);
    RuxMutexGuard guard(&camera->lock);
    camera->state = RUX_VIDEO_CAPTURER_STATE_STOPPED;
}

const RuxString* RuxVideoCapturerGetName(const RuxVideoCapturer* camera)
{
    return &camera->name;
}

const RuxString* RuxVideoCapturerGetId(const RuxVideoCapturer* camera)
{
    return &camera->id;
}

bool RuxVideoCapturerGetCapabilities(RuxVideoCapturer* camera,
                                     RuxVector_RuxVideoCapturerCapability* capabilities)
{
    RuxMutexGuard guard(&camera->lock);
    return RuxVectorAssign(capabilities, &camera->capabilities) != nullptr;
}

size_t RuxVideoCapturerGetNumCapabilities(RuxVideoCapturer* camera)
{
    RuxMutexGuard guard(&camera->lock);
    return RuxVectorSize(&camera->capabilities);
}

const RuxVideoCapturerCapability* RuxVideoCapturerGetCapability(RuxVideoCapturer* camera,
                                                                size_t index)
{
    RuxMutexGuard guard(&camera->lock);
    if (index >= RuxVectorSize(&camera->capabilities))
        return nullptr;
    return RuxVectorAt(&camera->capabilities, index);
}

RuxVideoCapturerCapability RuxVideoCapturerGetCurrentCapability(RuxVideoCapturer* camera)
{
    RuxMutexGuard guard(&camera->lock);
    return camera->currentCapability;
}

bool RuxVideoCapturerSetCurrentCapability(RuxVideoCapturer* camera,
                                          const RuxVideoCapturerCapability* capability)
{
    RuxMutexGuard guard(&camera->lock);
    RuxVideoCapturerCapabilityAssign(&camera->currentCapability, capability);
    return true;
}

void RuxVideoCapturerSetCallbackData(RuxVideoCapturer* camera, void* data)
{
    camera->callbackData.store(data);
}

void* RuxVideoCapturerGetCallbackData(RuxVideoCapturer* camera)
{
    return camera->callbackData.load();
}

int32_t RuxVideoCapturerGetState(RuxVideoCapturer* camera)
{
    RuxMutexGuard guard(&camera->lock);
    return camera->state;
}

bool RuxVideoCapturerRegisterSuspendedCallback(RuxVideoCapturer* camera,
                                               RuxVideoCapturerSuspendCallback callback, void* data)
{
    {
        RuxMutexGuard callbackGuard(&camera->callbackLock);
        camera->suspendedCallback = callback;
        camera->suspendedData = data;
    }
    RuxMutexGuard guard(&camera->lock);
    RuxVideoCapturerEnableSuspendCallbacks_(camera);
    return true;
}

bool RuxVideoCapturerRegisterUnsuspendedCallback(RuxVideoCapturer* camera,
                                                 RuxVideoCapturerSuspendCallback callback,
                                                 void* data)
{
    {
        RuxMutexGuard callbackGuard(&camera->callbackLock);
        camera->unsuspendedCallback = callback;
        camera->unsuspendedData = data;
    }
    RuxMutexGuard guard(&camera->lock);
    RuxVideoCapturerEnableSuspendCallbacks_(camera);
    return true;
}

bool RuxVideoCapturerIsDisabled(RuxVideoCapturer* camera)
{
    return RuxVideoCapturerIsDisabled_(camera);
}

bool RuxVideoCapturerIsSetupSupported(RuxVideoCapturer* camera)
{
    RuxMutexGuard guard(&camera->lock);
    return RuxVideoCapturerIsSetupSupported_(camera);
}

bool RuxVideoCapturerSetup(RuxVideoCapturer* camera)
{
    return RuxVideoCapturerSetup_(camera);
}

bool RuxVideoCapturerDeliverFrame(RuxVideoCapturer* camera, const RuxVideoFrame* frame)
{
    // The lock stays held during the call: Stop clears the callback under it, so a frame whose
    // callback was read just before Stop cannot reach the consumer after Stop began.
    RuxMutexGuard guard(&camera->callbackLock);
    if (camera->frameCallback)
        camera->frameCallback(camera, frame, camera->callbackData.load());
    return true;
}

bool RuxVideoCapturerNotifySuspended(RuxVideoCapturer* camera)
{
    return Notify(camera, true);
}

bool RuxVideoCapturerNotifyUnsuspended(RuxVideoCapturer* camera)
{
    return Notify(camera, false);
}

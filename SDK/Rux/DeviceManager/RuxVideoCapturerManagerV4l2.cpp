// Camera detection on Video4Linux2: the cameras are the character devices among /dev/video0 to
// /dev/video63 whose nodes offer video capture; a detector thread counts those nodes once a second
// and lists the devices again when the count changes or the last listing failed.

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "RuxDeviceManagerTesting.h"
#include "RuxInterruptableSleeper.h"
#include "RuxLog.h"
#include "RuxThread.h"
#include "RuxVideoCapturerManagerInternal.h"

namespace
{
constexpr int32_t kNodeCount = 64;
constexpr RuxTime kDetectorPeriod = 1000000000;  // 1 s

int OpenC(const char* path, int flags, ...)
{
    return ::open(path, flags);
}

int IoctlC(int descriptor, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    return ::ioctl(descriptor, request, argument);
}

int StatC(const char* path, struct stat* status)
{
    return ::stat(path, status);
}

constexpr RuxVideoCapturerManagerDeviceFunctions kCLibrary = {OpenC, ::close, IoctlC, StatC,
                                                              "/dev/video%d"};

RuxVideoCapturerManagerDeviceFunctions g_device = kCLibrary;
bool g_overridden = false;
RuxVideoCapturerManagerDeviceFunctions g_override;
void* g_library = nullptr;

#define RUX_DETECT_LOG(level, ...) \
    RUX_LOG((level), g_ruxVideoCapturerManagerLogCategory, __VA_ARGS__)

void NodePath(int32_t n, char* path, size_t size)
{
    snprintf(path, size, g_device.pathPattern, static_cast<int>(n));
}

// A node is listed when it captures video. When the driver reports per-node capabilities, the
// node's own field decides: a camera's metadata node shares the card-wide capture flag.
bool IsVideoCapture(const v4l2_capability& capability)
{
    const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS)
                              ? capability.device_caps
                              : capability.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
}

bool BuildCapturer(RuxVector_RuxVideoCapturerDeviceInfo* list, const char* path,
                   RuxAllocator* allocator)
{
    struct stat status;
    if (g_device.stat(path, &status) != 0)
        return true;
    if (!S_ISCHR(status.st_mode))
    {
        RUX_DETECT_LOG(RUX_LOG_ERROR, "Not opening video device %s: not a character-special device",
                       path);
        return true;
    }
    const int descriptor = g_device.open(path, O_RDWR | O_NONBLOCK);
    if (descriptor < 0)
    {
        const int error = errno;
        RUX_DETECT_LOG(RUX_LOG_ERROR, "Open of video device %s failed: %s (errno %d)", path,
                       strerror(error), error);
        return false;
    }
    v4l2_capability capability;
    memset(&capability, 0, sizeof capability);
    if (g_device.ioctl(descriptor, VIDIOC_QUERYCAP, &capability) != 0)
    {
        const int error = errno;
        RUX_DETECT_LOG(RUX_LOG_ERROR,
                       "ioctl(VIDIOC_QUERYCAP) on video device %s failed: %s (errno %d)", path,
                       strerror(error), error);
        g_device.close(descriptor);
        return false;
    }
    g_device.close(descriptor);
    // A codec, radio or metadata node is not a camera; it must not hide the cameras after it.
    if (!IsVideoCapture(capability))
    {
        RUX_DETECT_LOG(RUX_LOG_DEBUG,
                       "Video device %s does not have V4L2_CAP_VIDEO_CAPTURE capability", path);
        return true;
    }
    char card[sizeof capability.card + 1];
    memcpy(card, capability.card, sizeof capability.card);
    card[sizeof capability.card] = '\0';
    RuxVideoCapturerDeviceInfo info;
    if (!RuxVideoCapturerDeviceInfoConstruct(&info, card, path, allocator))
        return false;
    const bool pushed = RuxVectorPushBack(list, &info);
    RuxVideoCapturerDeviceInfoDestruct(&info);
    return pushed;
}

intptr_t Detector(RuxThread*, void* argument)
{
    auto* internal = static_cast<RuxVideoCapturerManagerInternal*>(argument);
    RuxVideoCapturerManagerPlatform& platform = internal->PlatformState();
    int32_t lastCount = RuxVideoCapturerManagerGetNumberOfDevices(internal);
    (void)internal->ProcessDeviceChange();
    bool listingGood = false;
    while (platform.detectorRunning.load())
    {
        const int32_t count = RuxVideoCapturerManagerGetNumberOfDevices(internal);
        if (count != lastCount || !listingGood)
        {
            listingGood = internal->ProcessDeviceChange();
            lastCount = count;
        }
        RuxInterruptableSleeperSleep(&platform.pause, kDetectorPeriod);
    }
    internal->RemoveAllDevices();
    return 0;
}
}  // namespace

bool RuxVideoCapturerManagerInitialize_(void)
{
    if (g_overridden)
    {
        g_device = g_override;
        return true;
    }
    g_device = kCLibrary;
    g_library = dlopen("libv4l2.so", RTLD_LAZY);
    if (!g_library)
        return true;
    auto open = reinterpret_cast<decltype(g_device.open)>(dlsym(g_library, "v4l2_open"));
    auto close = reinterpret_cast<decltype(g_device.close)>(dlsym(g_library, "v4l2_close"));
    auto ioctl = reinterpret_cast<decltype(g_device.ioctl)>(dlsym(g_library, "v4l2_ioctl"));
    if (open && close && ioctl)
    {
        g_device.open = open;
        g_device.close = close;
        g_device.ioctl = ioctl;
    }
    return true;
}

void RuxVideoCapturerManagerUninitialize_(void)
{
    if (g_library)
        dlclose(g_library);
    g_library = nullptr;
    g_device = g_overridden ? g_override : kCLibrary;
}

bool RuxVideoCapturerManagerConstruct_(RuxVideoCapturerManagerInternal* internal)
{
    internal->PlatformState().detectorRunning.store(false);
    return RuxInterruptableSleeperConstruct(&internal->PlatformState().pause) != nullptr;
}

void RuxVideoCapturerManagerDestruct_(RuxVideoCapturerManagerInternal* internal)
{
    RuxInterruptableSleeperDestruct(&internal->PlatformState().pause);
}

bool RuxVideoCapturerManagerGetDeviceList_(RuxVideoCapturerManagerInternal* internal,
                                           RuxVector_RuxVideoCapturerDeviceInfo* list)
{
    char path[256];
    for (int32_t n = 0; n < kNodeCount; ++n)
    {
        NodePath(n, path, sizeof path);
        if (!BuildCapturer(list, path, internal->Allocator()))
            return false;
    }
    return true;
}

int32_t RuxVideoCapturerManagerGetNumberOfDevices(RuxVideoCapturerManagerInternal*)
{
    char path[256];
    int32_t count = 0;
    for (int32_t n = 0; n < kNodeCount; ++n)
    {
        NodePath(n, path, sizeof path);
        struct stat status;
        if (g_device.stat(path, &status) != 0)
            continue;
        if (S_ISCHR(status.st_mode))
            ++count;
        else
            RUX_DETECT_LOG(RUX_LOG_DEBUG, "Device %s: not a character-special device", path);
    }
    return count;
}

bool RuxVideoCapturerManagerStartDeviceDetector_(RuxVideoCapturerManagerInternal* internal)
{
    RuxVideoCapturerManagerPlatform& platform = internal->PlatformState();
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    if (!RuxThreadConstruct(&platform.detector, "RuxVideoCapturerManager", priority, 0, Detector,
                            internal))
    {
        RUX_DETECT_LOG(RUX_LOG_WARNING,
                       "Failed to construct thread of internal video capturer manager device "
                       "detector");
        return false;
    }
    platform.detectorConstructed = true;
    (void)RuxInterruptableSleeperSleep(&platform.pause, 0);  // forgets the last stop's wake
    platform.detectorRunning.store(true);
    if (!RuxThreadStart(&platform.detector))
    {
        RUX_DETECT_LOG(RUX_LOG_ERROR, "Failed to start the Video Capturer Manager thread");
        platform.detectorRunning.store(false);
        RuxThreadDestruct(&platform.detector);
        platform.detectorConstructed = false;
        return false;
    }
    return true;
}

bool RuxVideoCapturerManagerStopDeviceDetector_(RuxVideoCapturerManagerInternal* internal)
{
    RuxVideoCapturerManagerPlatform& platform = internal->PlatformState();
    platform.detectorRunning.store(false);
    RuxInterruptableSleeperWake(&platform.pause);
    if (platform.detectorConstructed)
    {
        RuxThreadJoin(&platform.detector);
        RuxThreadDestruct(&platform.detector);
        platform.detectorConstructed = false;
    }
    return true;
}

void RuxVideoCapturerManagerSetDeviceFunctionsForTest(
    const RuxVideoCapturerManagerDeviceFunctions* functions)
{
    g_overridden = functions != nullptr;
    if (functions)
    {
        g_override = *functions;
        g_device = *functions;
    }
    else
    {
        g_device = kCLibrary;
    }
}

RuxVideoCapturerManagerDeviceFunctions RuxVideoCapturerManagerGetDeviceFunctionsForTest(void)
{
    return g_device;
}

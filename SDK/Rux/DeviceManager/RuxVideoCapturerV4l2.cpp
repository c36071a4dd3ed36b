// The camera back end on Video4Linux2: capability enumeration at construction, format, frame rate,
// memory-mapped buffers and the capture thread at start. Device calls go through libv4l2 when
// "libv4l2.so.0" loads, else straight to the C library.

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "RuxDeviceManagerTesting.h"
#include "RuxLog.h"
#include "RuxSocket.h"
#include "RuxThread.h"
#include "RuxVideoCapturer.h"
#include "RuxVideoCapturerBackEnd.h"
#include "RuxVideoFrame.h"

namespace
{
constexpr int32_t kDefaultPollTimeoutMs = 5000;
constexpr uint32_t kRequestedBuffers = 4;
constexpr int kSetFormatAttempts = 3;
constexpr uint32_t kQueriedControls = 32;
constexpr size_t kMaxStepwiseCapabilities = 15;
constexpr RuxTime kStandardIntervals[] = {200000000, 100000000, 66666666, 50000000,
                                          40000000,  33333333,  16666666};
constexpr RuxTime kContinuousMargin = 1000;
struct StaticSize
{
    int32_t width;
    int32_t height;
};
constexpr StaticSize kStaticSizes[] = {{640, 480}, {352, 288}, {320, 240},
                                       {176, 144}, {160, 120}, {160, 96}};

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

void* MmapC(void* start, size_t length, int protection, int flags, int descriptor, int64_t offset)
{
    return ::mmap(start, length, protection, flags, descriptor, static_cast<off_t>(offset));
}

constexpr RuxVideoCapturerDeviceFunctions kCLibrary = {OpenC, ::close, IoctlC, MmapC, ::munmap};

RuxVideoCapturerDeviceFunctions g_device = kCLibrary;
bool g_overridden = false;
RuxVideoCapturerDeviceFunctions g_override;
void* g_library = nullptr;
std::atomic<int32_t> g_pollTimeoutMs{kDefaultPollTimeoutMs};

struct Buffer
{
    void* start;
    uint64_t length;
};
}  // namespace

struct RuxVideoCapturerImpl
{
    int32_t descriptor;  // -1 while closed
    RuxThread thread;
    bool threadConstructed;
    std::atomic<bool> stop;  // read by the capture thread before each poll
    Buffer* buffers;
    uint32_t bufferCount;
    RuxTime lastTimestamp;  // 0: no frame since the start
    RuxTime monotonicOffset;
    bool useMonotonic;
};

namespace
{
#define RUX_V4L2_LOG(level, ...) RUX_LOG((level), g_ruxVideoCapturerLogCategory, __VA_ARGS__)

int Xioctl(int descriptor, unsigned long request, void* argument)
{
    return g_device.ioctl(descriptor, request, argument);
}

const char* FormatText(uint32_t code, char* buffer)
{
    RuxMediaFormat format;
    RuxMediaFormatConstruct(&format, code);
    return RuxMediaFormatGetCStr(&format, buffer);
}

// 1,000,000,000 x numerator / denominator; false for a zero denominator, which has no interval.
bool IntervalOf(const v4l2_fract& fraction, RuxTime* interval)
{
    if (fraction.denominator == 0)
        return false;
    *interval = 1000000000LL * static_cast<RuxTime>(fraction.numerator) /
                static_cast<RuxTime>(fraction.denominator);
    return true;
}

bool AddCapability(RuxVideoCapturer* camera, uint32_t pixelFormat, int32_t width, int32_t height,
                   RuxTime interval)
{
    RuxMediaFormat format;
    RuxMediaFormatConstruct(&format, pixelFormat);
    RuxVideoCapturerCapability capability;
    RuxVideoCapturerCapabilityConstruct(&capability, &format, width, height, interval);
    return RuxVectorPushBack(&camera->capabilities, &capability);
}

void AddContinuous(RuxVideoCapturer* camera, uint32_t pixelFormat, int32_t width, int32_t height,
                   RuxTime min, RuxTime max)
{
    char text[RUX_MEDIAFORMAT_CSTR_SIZE];
    FormatText(pixelFormat, text);
    auto add = [&](RuxTime interval)
    {
        AddCapability(camera, pixelFormat, width, height, interval);
        RUX_V4L2_LOG(RUX_LOG_DEBUG,
                     "Generated RuxVideoCapturerCapability: %dx%d@%lld/'%s' from continuous range "
                     "capability: %dx%d@[%lld-%lld]/'%s'\n",
                     width, height, static_cast<long long>(interval), text, width, height,
                     static_cast<long long>(min), static_cast<long long>(max), text);
    };
    add(max);
    if (min == max)
        return;
    for (RuxTime t : kStandardIntervals)
    {
        if (t - min > kContinuousMargin && max - t > kContinuousMargin)
            add(t);
    }
    add(min);
}

void AddStepwise(RuxVideoCapturer* camera, uint32_t pixelFormat, int32_t width, int32_t height,
                 RuxTime min, RuxTime max, RuxTime step)
{
    char text[RUX_MEDIAFORMAT_CSTR_SIZE];
    FormatText(pixelFormat, text);
    const RuxTime reported = step;
    if (step <= 0)
        step = 1;
    const RuxTime span = max - min + 1;
    const RuxTime count = span <= 0 ? 1 : (span + step - 1) / step;
    const RuxTime factor =
        (count + static_cast<RuxTime>(kMaxStepwiseCapabilities) - 1) / kMaxStepwiseCapabilities;
    RuxTime adjusted = step;
    if (factor > 1)
    {
        adjusted = step * factor;
        RUX_V4L2_LOG(RUX_LOG_DEBUG,
                     "Adjusted stepwise range capability's step from %lld to %lld to reduce the "
                     "number of capabilities produced\n",
                     static_cast<long long>(step), static_cast<long long>(adjusted));
    }
    size_t made = 0;
    for (RuxTime t = min; t <= max && made < kMaxStepwiseCapabilities; t += adjusted, ++made)
    {
        AddCapability(camera, pixelFormat, width, height, t);
        RUX_V4L2_LOG(RUX_LOG_DEBUG,
                     "Generated RuxVideoCapturerCapability: %dx%d@%lld/'%s' from stepwise range "
                     "capability: %dx%d@[%lld-%lld,step:%lld]/'%s'\n",
                     width, height, static_cast<long long>(t), text, width, height,
                     static_cast<long long>(min), static_cast<long long>(max),
                     static_cast<long long>(reported), text);
    }
}

void LogZeroDenominator(int32_t width, int32_t height, const char* text)
{
    RUX_V4L2_LOG(RUX_LOG_DEBUG, "Skipped frame interval without a denominator: %dx%d/'%s'", width,
                 height, text);
}

// Answers whether the size is done (a range consumed it) after one interval entry.
bool AddIntervalEntry(RuxVideoCapturer* camera, const v4l2_frmivalenum& entry, int32_t width,
                      int32_t height)
{
    char text[RUX_MEDIAFORMAT_CSTR_SIZE];
    FormatText(entry.pixel_format, text);
    if (entry.type == V4L2_FRMIVAL_TYPE_DISCRETE)
    {
        RuxTime interval;
        if (!IntervalOf(entry.discrete, &interval))
        {
            LogZeroDenominator(width, height, text);
            return false;
        }
        AddCapability(camera, entry.pixel_format, width, height, interval);
        const RuxVideoCapturerCapability* made = RuxVectorBack(&camera->capabilities);
        RUX_V4L2_LOG(RUX_LOG_DEBUG,
                     "Generated RuxVideoCapturerCapability: %dx%d@%lld/'%s' from discrete "
                     "capability: %dx%d@%lld/'%s'\n",
                     made->width, made->height, static_cast<long long>(made->frameInterval), text,
                     width, height, static_cast<long long>(interval), text);
        return false;
    }
    if (entry.type != V4L2_FRMIVAL_TYPE_CONTINUOUS && entry.type != V4L2_FRMIVAL_TYPE_STEPWISE)
        return false;
    RuxTime min, max, step;
    if (!IntervalOf(entry.stepwise.min, &min) || !IntervalOf(entry.stepwise.max, &max) ||
        (entry.type == V4L2_FRMIVAL_TYPE_STEPWISE && !IntervalOf(entry.stepwise.step, &step)))
    {
        LogZeroDenominator(width, height, text);
        return false;
    }
    if (entry.type == V4L2_FRMIVAL_TYPE_CONTINUOUS)
        AddContinuous(camera, entry.pixel_format, width, height, min, max);
    else
        AddStepwise(camera, entry.pixel_format, width, height, min, max, step);
    return true;
}
}  // namespace

bool RuxVideoCapturerEnumerateRealCapabilities(RuxVideoCapturer* camera, int descriptor,
                                               uint32_t pixelFormat)
{
    for (uint32_t sizeIndex = 0;; ++sizeIndex)
    {
        v4l2_frmsizeenum size;
        memset(&size, 0, sizeof size);
        size.index = sizeIndex;
        size.pixel_format = pixelFormat;
        if (Xioctl(descriptor, VIDIOC_ENUM_FRAMESIZES, &size) != 0 ||
            size.type != V4L2_FRMSIZE_TYPE_DISCRETE)
            break;
        const auto width = static_cast<int32_t>(size.discrete.width);
        const auto height = static_cast<int32_t>(size.discrete.height);
        for (uint32_t intervalIndex = 0;; ++intervalIndex)
        {
            v4l2_frmivalenum entry;
            memset(&entry, 0, sizeof entry);
            entry.index = intervalIndex;
            entry.pixel_format = pixelFormat;
            entry.width = size.discrete.width;
            entry.height = size.discrete.height;
            if (Xioctl(descriptor, VIDIOC_ENUM_FRAMEINTERVALS, &entry) != 0)
                break;
            if (AddIntervalEntry(camera, entry, width, height))
                break;
        }
    }
    if (!RuxVectorEmpty(&camera->capabilities))
        return true;
    RUX_V4L2_LOG(RUX_LOG_DEBUG, "No capabilities found using VIDEOC_ENUM");
    return false;
}

bool RuxVideoCapturerEnumerateStaticCapabilities(RuxVideoCapturer* camera, int,
                                                 uint32_t pixelFormat)
{
    char text[RUX_MEDIAFORMAT_CSTR_SIZE];
    FormatText(pixelFormat, text);
    bool added = false;
    for (const StaticSize& s : kStaticSizes)
    {
        if (!AddCapability(camera, pixelFormat, s.width, s.height,
                           kRuxVideoCapturerDefaultFrameInterval))
            continue;
        added = true;
        RUX_V4L2_LOG(RUX_LOG_DEBUG, "Add Static Capability FourCC: %s Size: %d x %d FPS: %u", text,
                     s.width, s.height, 30u);
    }
    if (added)
        return true;
    RUX_V4L2_LOG(RUX_LOG_DEBUG, "No capabilities found using VIDEOC_ENUM");
    return false;
}

namespace
{
int OpenDevice(const RuxVideoCapturer* camera)
{
    return g_device.open(RuxStringCStr(&camera->id), O_RDWR | O_NONBLOCK);
}

void CloseDevice(RuxVideoCapturerImpl* impl)
{
    if (impl->descriptor >= 0)
        g_device.close(impl->descriptor);
    impl->descriptor = -1;
}

void QueryControls(int descriptor)
{
    for (uint32_t i = 0; i < kQueriedControls; ++i)
    {
        v4l2_queryctrl control;
        memset(&control, 0, sizeof control);
        control.id = V4L2_CID_BASE + i;
        (void)Xioctl(descriptor, VIDIOC_QUERYCTRL, &control);
    }
}

// The rebuilt back end reopens the device on its record for the next attempt; the capability list
// stays as it was (a second enumeration into it would only add duplicates).
bool Rebuild(RuxVideoCapturer* camera)
{
    RuxVideoCapturerImpl* impl = camera->impl;
    CloseDevice(impl);
    impl->descriptor = OpenDevice(camera);
    if (impl->descriptor >= 0)
        return true;
    RUX_V4L2_LOG(RUX_LOG_ERROR, "Could not open file descriptor %s", RuxStringCStr(&camera->id));
    return false;
}

bool SetFormat(RuxVideoCapturer* camera, int32_t width, int32_t height, uint32_t pixelFormat)
{
    for (int attempt = 0; attempt < kSetFormatAttempts; ++attempt)
    {
        v4l2_format format;
        memset(&format, 0, sizeof format);
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = static_cast<uint32_t>(width);
        format.fmt.pix.height = static_cast<uint32_t>(height);
        format.fmt.pix.pixelformat = pixelFormat;
        format.fmt.pix.field = V4L2_FIELD_ANY;
        format.fmt.pix.bytesperline = 0;
        if (Xioctl(camera->impl->descriptor, VIDIOC_S_FMT, &format) == 0)
            return true;
        const int error = errno;
        if (error == EIO)
        {
            RUX_V4L2_LOG(RUX_LOG_WARNING,
                         "I/O error detected trying to  set format. Retrying: %d (%s)", error,
                         strerror(error));
            QueryControls(camera->impl->descriptor);
        }
        else if (error == EBUSY)
        {
            RUX_V4L2_LOG(RUX_LOG_WARNING,
                         "Busy error detected trying to set format. Reconstructing capturer: %d "
                         "(%s)",
                         error, strerror(error));
            if (!Rebuild(camera))
                return false;
        }
        else
        {
            RUX_V4L2_LOG(RUX_LOG_ERROR, "Failed to set capturer format: %d (%s)", error,
                         strerror(error));
            return false;
        }
    }
    return false;
}

bool SetFrameRate(RuxVideoCapturerImpl* impl, RuxTime interval)
{
    v4l2_streamparm parameters;
    memset(&parameters, 0, sizeof parameters);
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Xioctl(impl->descriptor, VIDIOC_G_PARM, &parameters) != 0)
    {
        const int error = errno;
        RUX_V4L2_LOG(RUX_LOG_WARNING, "Unable to get current frame interval: %d (%s)", error,
                     strerror(error));
        return false;
    }
    if (!(parameters.parm.capture.capability & V4L2_CAP_TIMEPERFRAME))
    {
        RUX_V4L2_LOG(RUX_LOG_WARNING, "Setting frame interval in not supported");
        return false;
    }
    RuxTime current;
    if (IntervalOf(parameters.parm.capture.timeperframe, &current) && current == interval)
    {
        RUX_V4L2_LOG(RUX_LOG_DEBUG, "Frame interval already set");
        return true;
    }
    const long long fps = 1000000000LL / interval;
    parameters.parm.capture.timeperframe.numerator = 1;
    parameters.parm.capture.timeperframe.denominator = static_cast<uint32_t>(fps);
    if (Xioctl(impl->descriptor, VIDIOC_S_PARM, &parameters) != 0)
    {
        const int error = errno;
        RUX_V4L2_LOG(RUX_LOG_WARNING, "Unable to set frame interval: %d (%s)", error,
                     strerror(error));
        return false;
    }
    RUX_V4L2_LOG(RUX_LOG_DEBUG, "Setting frame interval to %lldfps", fps);
    return true;
}

void DestructMemoryMap(RuxVideoCapturer* camera, uint32_t mapped)
{
    RuxVideoCapturerImpl* impl = camera->impl;
    for (uint32_t i = 0; i < mapped; ++i)
        g_device.munmap(impl->buffers[i].start, impl->buffers[i].length);
    RuxAllocatorDeallocate(camera->allocator, impl->buffers, sizeof(Buffer) * impl->bufferCount);
    impl->buffers = nullptr;
    impl->bufferCount = 0;
}

bool ConstructMemoryMap(RuxVideoCapturer* camera)
{
    RuxVideoCapturerImpl* impl = camera->impl;
    if (!impl || impl->descriptor < 0)
        return false;
    v4l2_requestbuffers request;
    memset(&request, 0, sizeof request);
    request.count = kRequestedBuffers;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (Xioctl(impl->descriptor, VIDIOC_REQBUFS, &request) != 0)
    {
        const int error = errno;
        RUX_V4L2_LOG(RUX_LOG_ERROR, "Failed Requesting buffers: %d (%s)", error, strerror(error));
        return false;
    }
    if (request.count < 2)
    {
        RUX_V4L2_LOG(RUX_LOG_ERROR, "Failed to allocate buffer memory");
        return false;
    }
    impl->buffers = static_cast<Buffer*>(
        RuxAllocatorAllocate(camera->allocator, sizeof(Buffer) * request.count));
    if (!impl->buffers)
        return false;
    impl->bufferCount = request.count;
    for (uint32_t i = 0; i < request.count; ++i)
    {
        v4l2_buffer buffer;
        memset(&buffer, 0, sizeof buffer);
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (Xioctl(impl->descriptor, VIDIOC_QUERYBUF, &buffer) != 0)
        {
            const int error = errno;
            RUX_V4L2_LOG(RUX_LOG_ERROR, "Failed to query buffer info: %d (%s)", error,
                         strerror(error));
            DestructMemoryMap(camera, i);
            return false;
        }
        void* start = g_device.mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED,
                                    impl->descriptor, buffer.m.offset);
        if (start == MAP_FAILED)
        {
            RUX_V4L2_LOG(RUX_LOG_ERROR, "Failed to consturct memory map");
            DestructMemoryMap(camera, i);
            return false;
        }
        impl->buffers[i] = {start, buffer.length};
    }
    return true;
}

bool QueueBuffer(RuxVideoCapturerImpl* impl, uint32_t index)
{
    v4l2_buffer buffer;
    memset(&buffer, 0, sizeof buffer);
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    return Xioctl(impl->descriptor, VIDIOC_QBUF, &buffer) == 0;
}

RuxTime CaptureTime(RuxVideoCapturerImpl* impl, const timeval& stamp)
{
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    RuxTime time;
    const char* clock;
    if (impl->useMonotonic || (stamp.tv_sec == 0 && stamp.tv_usec == 0))
    {
        time = now - impl->monotonicOffset;
        clock = "Using Monotonic timestamp";
    }
    else
    {
        time = static_cast<RuxTime>(stamp.tv_sec) * 1000000000LL +
               static_cast<RuxTime>(stamp.tv_usec) * 1000LL;
        clock = "Using V4l2 timestamp";
        if (time < impl->lastTimestamp)
        {
            RUX_V4L2_LOG(RUX_LOG_WARNING,
                         "Detected out of order frame %lld < %lld switching to monotonic time",
                         static_cast<long long>(time), static_cast<long long>(impl->lastTimestamp));
            impl->useMonotonic = true;
            impl->monotonicOffset = now - impl->lastTimestamp;
            time = impl->lastTimestamp + RuxTimeFromMilliseconds(1);
        }
    }
    if (impl->lastTimestamp == 0)
        RUX_V4L2_LOG(RUX_LOG_DEBUG, "%s", clock);
    impl->lastTimestamp = time;
    return time;
}

bool CaptureSample(RuxVideoCapturer* camera)
{
    RuxVideoCapturerImpl* impl = camera->impl;
    v4l2_buffer buffer;
    memset(&buffer, 0, sizeof buffer);
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (Xioctl(impl->descriptor, VIDIOC_DQBUF, &buffer) != 0)
    {
        const int error = errno;
        if (error == EIO || error == EAGAIN)
            return true;
        RUX_V4L2_LOG(RUX_LOG_WARNING, "Failed to dequeue buffer: %d (%s)", error, strerror(error));
        return false;
    }
    // The index comes from the driver: one outside the table ends the stream instead of an
    // assertion.
    if (buffer.index >= impl->bufferCount)
    {
        RUX_V4L2_LOG(RUX_LOG_ERROR, "Dequeued buffer index %u outside the %u mapped buffers",
                     buffer.index, impl->bufferCount);
        return false;
    }
    const RuxTime captureTime = CaptureTime(impl, buffer.timestamp);

    v4l2_format format;
    memset(&format, 0, sizeof format);
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Xioctl(impl->descriptor, VIDIOC_G_FMT, &format) != 0)
    {
        const int error = errno;
        RUX_V4L2_LOG(RUX_LOG_ERROR, "Failed to get format: %d (%s)", error, strerror(error));
    }
    else
    {
        RuxMediaFormat pixelFormat;
        RuxMediaFormatConstruct(&pixelFormat, format.fmt.pix.pixelformat);
        const Buffer& mapped = impl->buffers[buffer.index];
        RuxVideoFrame frame;
        if (RuxVideoFrameConstructFromExternal(&frame, mapped.start, mapped.length, &pixelFormat,
                                               static_cast<int32_t>(format.fmt.pix.width),
                                               static_cast<int32_t>(format.fmt.pix.height), 1, 1,
                                               captureTime, RuxTimeGetCurrentWallTime(),
                                               camera->allocator))
        {
            RuxVideoCapturerDeliverFrame(camera, &frame);
            RuxVideoFrameDestruct(&frame);
        }
    }
    if (!QueueBuffer(impl, buffer.index))
    {
        const int error = errno;
        RUX_V4L2_LOG(RUX_LOG_ERROR, "Failed to enqueue buffer: %d (%s)", error, strerror(error));
    }
    return true;
}

intptr_t CaptureThread(RuxThread*, void* argument)
{
    auto* camera = static_cast<RuxVideoCapturer*>(argument);
    RuxVideoCapturerImpl* impl = camera->impl;
    while (!impl->stop.load())
    {
        pollfd descriptor = {impl->descriptor, POLLIN, 0};
        const int ready = poll(&descriptor, 1, g_pollTimeoutMs.load());
        if (ready < 0)
        {
            const RuxSocketStatus status = RuxSocketGetLastStatus();
            if (status != RUX_SOCKET_INTERRUPTED)
                RUX_V4L2_LOG(RUX_LOG_ERROR, "Error in poll: %d", static_cast<int>(status));
            continue;
        }
        if (ready == 0)
        {
            RUX_V4L2_LOG(RUX_LOG_WARNING, "Select timed out");
            continue;
        }
        if (descriptor.revents & POLLIN)
        {
            if (!CaptureSample(camera))
                break;
        }
        else if (descriptor.revents & POLLERR)
        {
            RUX_V4L2_LOG(RUX_LOG_ERROR, "Received Error condition from poll");
            break;
        }
        else if (descriptor.revents & POLLHUP)
        {
            RUX_V4L2_LOG(RUX_LOG_ERROR, "Received Hung up from poll");
            break;
        }
        else if (descriptor.revents & POLLNVAL)
        {
            RUX_V4L2_LOG(RUX_LOG_ERROR, "Received Invalid polling request from poll");
            break;
        }
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Xioctl(impl->descriptor, VIDIOC_STREAMOFF, &type) != 0)
    {
        const int error = errno;
        RUX_V4L2_LOG(RUX_LOG_ERROR, "Failed to turn off the video stream: %d (%s)", error,
                     strerror(error));
    }
    DestructMemoryMap(camera, impl->bufferCount);
    CloseDevice(impl);
    return 0;
}

void FailStart(RuxVideoCapturer* camera, bool mapped)
{
    if (mapped)
        DestructMemoryMap(camera, camera->impl->bufferCount);
    CloseDevice(camera->impl);
}
}  // namespace

bool RuxVideoCapturerInitialize_(void)
{
    if (g_overridden)
    {
        g_device = g_override;
        return true;
    }
    g_device = kCLibrary;
    g_library = dlopen("libv4l2.so.0", RTLD_LAZY);
    if (!g_library)
        return true;
    RuxVideoCapturerDeviceFunctions v4l2;
    v4l2.open = reinterpret_cast<decltype(v4l2.open)>(dlsym(g_library, "v4l2_open"));
    v4l2.close = reinterpret_cast<decltype(v4l2.close)>(dlsym(g_library, "v4l2_close"));
    v4l2.ioctl = reinterpret_cast<decltype(v4l2.ioctl)>(dlsym(g_library, "v4l2_ioctl"));
    v4l2.mmap = reinterpret_cast<decltype(v4l2.mmap)>(dlsym(g_library, "v4l2_mmap"));
    v4l2.munmap = reinterpret_cast<decltype(v4l2.munmap)>(dlsym(g_library, "v4l2_munmap"));
    if (v4l2.open && v4l2.close && v4l2.ioctl && v4l2.mmap && v4l2.munmap)
        g_device = v4l2;
    return true;
}

void RuxVideoCapturerUninitialize_(void)
{
    if (g_library)
        dlclose(g_library);
    g_library = nullptr;
    g_device = g_overridden ? g_override : kCLibrary;
}

RuxVideoCapturer* RuxVideoCapturerConstruct_(RuxVideoCapturer* camera, void*)
{
    auto* impl = static_cast<RuxVideoCapturerImpl*>(
        RuxAllocatorAllocate(camera->allocator, sizeof(RuxVideoCapturerImpl)));
    if (!impl)
        return nullptr;
    memset(static_cast<void*>(impl), 0, sizeof *impl);
    impl->descriptor = -1;
    impl->stop.store(true);
    camera->impl = impl;

    const int descriptor = OpenDevice(camera);
    if (descriptor < 0)
    {
        const int error = errno;
        RUX_V4L2_LOG(RUX_LOG_ERROR, "Open of video device %s failed: %d (%s)",
                     RuxStringCStr(&camera->id), error, strerror(error));
        RuxAllocatorDeallocate(camera->allocator, impl, sizeof *impl);
        camera->impl = nullptr;
        return nullptr;
    }
    for (uint32_t index = 0;; ++index)
    {
        v4l2_fmtdesc format;
        memset(&format, 0, sizeof format);
        format.index = index;
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Xioctl(descriptor, VIDIOC_ENUM_FMT, &format) != 0)
            break;
        if (RuxVideoCapturerEnumerateRealCapabilities(camera, descriptor, format.pixelformat) ||
            RuxVideoCapturerEnumerateStaticCapabilities(camera, descriptor, format.pixelformat))
            continue;
        char text[RUX_MEDIAFORMAT_CSTR_SIZE];
        RUX_V4L2_LOG(RUX_LOG_WARNING, "Unable to get capabilities for pixel format %s",
                     FormatText(format.pixelformat, text));
        g_device.close(descriptor);
        RuxAllocatorDeallocate(camera->allocator, impl, sizeof *impl);
        camera->impl = nullptr;
        return nullptr;
    }
    g_device.close(descriptor);
    return camera;
}

void RuxVideoCapturerDestruct_(RuxVideoCapturer* camera)
{
    if (!camera->impl)
        return;
    RuxVideoCapturerStop_(camera);
    RuxAllocatorDeallocate(camera->allocator, camera->impl, sizeof(RuxVideoCapturerImpl));
    camera->impl = nullptr;
}

bool RuxVideoCapturerStart_(RuxVideoCapturer* camera)
{
    RuxVideoCapturerImpl* impl = camera->impl;
    if (!impl)
        return false;
    impl->descriptor = OpenDevice(camera);
    if (impl->descriptor < 0)
    {
        RUX_V4L2_LOG(RUX_LOG_ERROR, "Could not open file descriptor %s",
                     RuxStringCStr(&camera->id));
        return false;
    }
    const RuxVideoCapturerCapability& c = camera->currentCapability;
    if (!SetFormat(camera, c.width, c.height, RuxMediaFormatGetValue(&c.format)))
    {
        char text[RUX_MEDIAFORMAT_CSTR_SIZE];
        RUX_V4L2_LOG(RUX_LOG_ERROR,
                     "Failed to set format: %s (%s) {format=%s, fps=%u, height=%u, width=%u}",
                     RuxStringCStr(&camera->name), RuxStringCStr(&camera->id),
                     RuxMediaFormatGetCStr(&c.format, text),
                     static_cast<unsigned>(1000000000LL / c.frameInterval),
                     static_cast<unsigned>(c.height), static_cast<unsigned>(c.width));
        FailStart(camera, false);
        return false;
    }
    (void)SetFrameRate(impl, c.frameInterval);
    if (!ConstructMemoryMap(camera))
    {
        FailStart(camera, false);
        return false;
    }
    for (uint32_t i = 0; i < impl->bufferCount; ++i)
    {
        if (QueueBuffer(impl, i))
            continue;
        const int error = errno;
        RUX_V4L2_LOG(RUX_LOG_ERROR, "Failed to enqueue buffers in construct:  %d (%s)", error,
                     strerror(error));
        FailStart(camera, true);
        return false;
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Xioctl(impl->descriptor, VIDIOC_STREAMON, &type) != 0)
    {
        const int error = errno;
        RUX_V4L2_LOG(RUX_LOG_ERROR, "Failed to turn on the video stream: %d (%s)", error,
                     strerror(error));
        FailStart(camera, true);
        return false;
    }
    impl->stop.store(false);
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    if (!RuxThreadConstruct(&impl->thread, "RuxVideoCapturer", priority, 0, CaptureThread, camera))
    {
        RUX_V4L2_LOG(RUX_LOG_WARNING, "Failed to construct video capturer thread");
        impl->stop.store(true);
        FailStart(camera, true);
        return false;
    }
    impl->threadConstructed = true;
    if (!RuxThreadStart(&impl->thread))
    {
        // Nothing runs on the stream: take it down here as the thread would have.
        RUX_V4L2_LOG(RUX_LOG_WARNING, "Failed to start video capturer thread");
        RuxThreadDestruct(&impl->thread);
        impl->threadConstructed = false;
        impl->stop.store(true);
        (void)Xioctl(impl->descriptor, VIDIOC_STREAMOFF, &type);
        FailStart(camera, true);
        return false;
    }
    return true;
}

bool RuxVideoCapturerStop_(RuxVideoCapturer* camera)
{
    RuxVideoCapturerImpl* impl = camera->impl;
    if (!impl || impl->stop.load())
        return false;
    impl->stop.store(true);
    if (impl->threadConstructed)
    {
        RuxThreadJoin(&impl->thread);
        RuxThreadDestruct(&impl->thread);
        impl->threadConstructed = false;
    }
    impl->lastTimestamp = 0;
    impl->useMonotonic = false;
    return true;
}

bool RuxVideoCapturerEnableSuspendCallbacks_(RuxVideoCapturer*)
{
    return true;
}

bool RuxVideoCapturerIsDisabled_(RuxVideoCapturer*)
{
    return false;
}

bool RuxVideoCapturerIsSetupSupported_(RuxVideoCapturer*)
{
    return false;
}

bool RuxVideoCapturerSetup_(RuxVideoCapturer*)
{
    return true;
}

void RuxVideoCapturerSetDeviceFunctionsForTest(const RuxVideoCapturerDeviceFunctions* functions)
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

RuxVideoCapturerDeviceFunctions RuxVideoCapturerGetDeviceFunctionsForTest(void)
{
    return g_device;
}

void RuxVideoCapturerSetPollTimeoutForTest(int32_t milliseconds)
{
    g_pollTimeoutMs.store(milliseconds > 0 ? milliseconds : kDefaultPollTimeoutMs);
}

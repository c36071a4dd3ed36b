// Frame delivery cost of the camera back end on the fake V4L2 device layer: 1280x720 YUYV, four
// driver buffers, one frame in flight at a time, 10,000 timed frames (after 16 untimed ones that
// fault in the buffers' pages), next to a plain loop on the same fake.
//   CameraCapture: a started camera; its capture thread polls the device descriptor, dequeues,
//     builds the frame over the mapped buffer, hands it to the frame callback and queues the
//     buffer again.
//   PlainPollLoop: a thread of the benchmark's own streams from the same node: poll on the
//     descriptor, DQBUF (the fake reads the descriptor's wake-up byte), a direct call of the same
//     recording callback, QBUF. It is the floor of the fake and the wake-up.
// The producer (the benchmark thread) fills a buffer, then sleeps on a futex until the buffer is
// queued again. Per frame two intervals, on the steady clock:
//   fill_cb       from the fake marking the buffer filled (after its pixels are written, just
//                 before the descriptor becomes readable) to the entry of the frame callback;
//   ret_qbuf      from the callback's last instruction to the entry of QBUF (the device functions
//                 are wrapped to see it).
// Counters: p50 and p99 of both in ns; copies, frames whose data pointer and size were not one of
// the fake's mapped buffers (the run fails when any is). "Time" is a whole frame's round trip,
// including the fake's 1.8 MB pixel fill.
//
// Run on one core, producer and capture thread sharing it (interleaved, since a shared machine
// drifts):
//   taskset -c 12 build/bench/bench/RuxVideoCapturer_bench --benchmark_repetitions=10
//       --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <thread>
#include <vector>

#include "RuxDeviceManager.h"
#include "RuxDeviceManagerTesting.h"
#include "RuxFakeV4l2.h"
#include "RuxVideoCapturer.h"

namespace
{
using Clock = std::chrono::steady_clock;
using Fake = RuxFakeV4l2;

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;
constexpr uint32_t kFrameBytes = kWidth * kHeight * 2;
constexpr uint32_t kYuyv = v4l2_fourcc('Y', 'U', 'Y', 'V');
constexpr uint32_t kBuffers = 4;
constexpr int64_t kFrames = 10000;
constexpr size_t kWarmUp = 16;
const char* const kPath = "/dev/video0";

Fake::Node CameraNode()
{
    Fake::Node node;
    node.formats = {{kYuyv, {Fake::Size(kWidth, kHeight, {Fake::Discrete(1, 30)})}}};
    node.grantedBuffers = kBuffers;
    node.bufferLength = kFrameBytes;
    return node;
}

// Time stamps of every frame, the frame's data as the callback saw it, and the hand-shake with the
// producer. All slots are allocated before the first frame; the capture side only stores.
class Probe
{
public:
    Probe()
        : filled_(kWarmUp + kFrames),
          entered_(kWarmUp + kFrames),
          returned_(kWarmUp + kFrames),
          queued_(kWarmUp + kFrames),
          data_(kWarmUp + kFrames),
          size_(kWarmUp + kFrames)
    {
    }

    // Wraps the fake's device functions (installed by the fake's constructor) so that QBUF is
    // seen. Before the module is initialised: it copies the functions then.
    void Install()
    {
        fake_ = RuxVideoCapturerGetDeviceFunctionsForTest();
        Instance() = this;
        RuxVideoCapturerDeviceFunctions wrapped = fake_;
        wrapped.ioctl = Ioctl;
        RuxVideoCapturerSetDeviceFunctionsForTest(&wrapped);
    }
    ~Probe()
    {
        if (Instance() == this)
            Instance() = nullptr;
    }
    RuxVideoCapturerDeviceFunctions Device() const
    {
        RuxVideoCapturerDeviceFunctions wrapped = fake_;
        wrapped.ioctl = Ioctl;
        return wrapped;
    }

    // The frame callback of both loops.
    void OnFrame(const void* data, uint64_t size)
    {
        entered_[frame_] = Clock::now();
        data_[frame_] = data;
        size_[frame_] = size;
        awaitingQueue_ = true;
        returned_[frame_] = Clock::now();
    }
    static bool CameraCallback(RuxVideoCapturer*, const RuxVideoFrame* frame, void* data)
    {
        static_cast<Probe*>(data)->OnFrame(RuxVideoFrameGetData(frame),
                                           RuxVideoFrameGetSize(frame));
        return true;
    }

    // Every QBUF from now on wakes the producer.
    void Arm() { armed_.store(true); }

    // One frame: fill a buffer, wait until the capture side has queued it again. False when the
    // fake had no queued buffer.
    bool Deliver(Fake& fake, size_t frame)
    {
        frame_ = frame;  // published to the capture thread through the fake's lock
        const uint32_t before = requeued_.load(std::memory_order_acquire);
        const timeval stamp = {static_cast<time_t>(1 + frame / 30),
                               static_cast<suseconds_t>(frame % 30 * 33333)};
        if (!fake.Fill(kPath, stamp))
            return false;
        for (uint32_t now = before; now == before; now = requeued_.load(std::memory_order_acquire))
            requeued_.wait(now, std::memory_order_acquire);
        filled_[frame] = fake.LastFilled();
        return true;
    }

    // Percentiles of the timed frames and the copy check against the buffers the fake mapped.
    void Report(benchmark::State& state,
                const std::vector<std::pair<const uint8_t*, uint32_t>>& buffers)
    {
        std::vector<int64_t> fillToCallback, returnToQueue;
        int64_t copies = 0, missed = 0;
        for (size_t i = kWarmUp; i < kWarmUp + kFrames; ++i)
        {
            if (!data_[i])
            {
                ++missed;
                continue;
            }
            bool mapped = false;
            for (const auto& [start, length] : buffers)
                mapped = mapped || (data_[i] == start && size_[i] == length);
            copies += mapped ? 0 : 1;
            fillToCallback.push_back(Ns(entered_[i] - filled_[i]));
            returnToQueue.push_back(Ns(queued_[i] - returned_[i]));
        }
        state.counters["fill_cb_p50_ns"] = Percentile(fillToCallback, 50);
        state.counters["fill_cb_p99_ns"] = Percentile(fillToCallback, 99);
        state.counters["ret_qbuf_p50_ns"] = Percentile(returnToQueue, 50);
        state.counters["ret_qbuf_p99_ns"] = Percentile(returnToQueue, 99);
        state.counters["copies"] = static_cast<double>(copies);
        if (missed)
            state.SkipWithError("a frame was queued again without reaching the callback");
        else if (buffers.size() != kBuffers)
            state.SkipWithError("the fake did not map the driver buffers");
        else if (copies)
            state.SkipWithError("a frame's data was not the fake's mapped buffer (pixel copy)");
    }

private:
    static Probe*& Instance()
    {
        static Probe* instance = nullptr;
        return instance;
    }
    static int Ioctl(int descriptor, unsigned long request, ...)
    {
        va_list arguments;
        va_start(arguments, request);
        void* argument = va_arg(arguments, void*);
        va_end(arguments);
        Probe* self = Instance();
        if (request != VIDIOC_QBUF || !self->armed_.load(std::memory_order_relaxed))
            return self->fake_.ioctl(descriptor, request, argument);
        if (self->awaitingQueue_)
        {
            self->queued_[self->frame_] = Clock::now();
            self->awaitingQueue_ = false;
        }
        const int result = self->fake_.ioctl(descriptor, request, argument);
        self->requeued_.fetch_add(1, std::memory_order_release);
        self->requeued_.notify_one();
        return result;
    }
    static int64_t Ns(Clock::duration d)
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    }
    static double Percentile(std::vector<int64_t>& values, int percent)
    {
        if (values.empty())
            return 0;
        const size_t rank = std::min(values.size() - 1, values.size() * percent / 100);
        std::nth_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(rank),
                         values.end());
        return static_cast<double>(values[rank]);
    }

    RuxVideoCapturerDeviceFunctions fake_{};
    std::vector<Clock::time_point> filled_, entered_, returned_, queued_;
    std::vector<const void*> data_;
    std::vector<uint64_t> size_;
    size_t frame_ = 0;
    bool awaitingQueue_ = false;  // capture side only
    std::atomic<bool> armed_{false};
    std::atomic<uint32_t> requeued_{0};
};

bool WaitForQueued(const Fake& fake, int count)
{
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (fake.Queued(kPath) != count)
    {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Warm-up frames, then the timed ones; false (with the error set) when a fill found no buffer.
bool Stream(benchmark::State& state, Fake& fake, Probe& probe)
{
    probe.Arm();
    for (size_t i = 0; i < kWarmUp; ++i)
        if (!probe.Deliver(fake, i))
        {
            state.SkipWithError("no queued buffer to fill");
            return false;
        }
    size_t frame = kWarmUp;
    for (auto _ : state)
        if (!probe.Deliver(fake, frame++))
        {
            state.SkipWithError("no queued buffer to fill");
            return false;
        }
    return true;
}

// ---- The camera ----

void BM_CameraCapture(benchmark::State& state)
{
    Probe probe;
    Fake fake;
    fake.AddNode(kPath, CameraNode());
    probe.Install();
    // Stop joins the capture thread after its current poll: keep that short.
    RuxVideoCapturerSetPollTimeoutForTest(20);
    if (!RuxDeviceManagerInitialize())
    {
        state.SkipWithError("the device manager did not initialise");
        return;
    }
    RuxVideoCapturer camera;
    if (!RuxVideoCapturerConstruct(&camera, "Fake Camera", kPath, RuxAllocatorGetDefault()))
    {
        state.SkipWithError("the camera was not constructed");
        RuxDeviceManagerUninitialize();
        return;
    }
    RuxMediaFormat yuyv;
    RuxMediaFormatConstruct(&yuyv, kYuyv);
    std::vector<std::pair<const uint8_t*, uint32_t>> buffers;
    if (!RuxVideoCapturerStart(&camera, kWidth, kHeight, &yuyv, 0, Probe::CameraCallback, &probe))
        state.SkipWithError("the camera did not start");
    else if (!WaitForQueued(fake, kBuffers))
        state.SkipWithError("the camera did not queue its buffers");
    else
    {
        buffers = fake.Buffers(kPath);  // gone once Stop has unmapped them
        if (Stream(state, fake, probe))
            probe.Report(state, buffers);
    }
    RuxVideoCapturerStop(&camera);
    RuxVideoCapturerDestruct(&camera);
    RuxDeviceManagerUninitialize();
    RuxVideoCapturerSetPollTimeoutForTest(0);
}
BENCHMARK(BM_CameraCapture)->Iterations(kFrames)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- The plain loop ----

struct PlainStream
{
    RuxVideoCapturerDeviceFunctions device;
    int descriptor = -1;
    std::vector<std::pair<void*, uint32_t>> buffers;

    bool Open()
    {
        descriptor = device.open(kPath, O_RDWR | O_NONBLOCK);
        if (descriptor < 0)
            return false;
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = kWidth;
        format.fmt.pix.height = kHeight;
        format.fmt.pix.pixelformat = kYuyv;
        v4l2_requestbuffers request{};
        request.count = kBuffers;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (device.ioctl(descriptor, VIDIOC_S_FMT, &format) != 0 ||
            device.ioctl(descriptor, VIDIOC_REQBUFS, &request) != 0 || request.count != kBuffers)
            return false;
        for (uint32_t i = 0; i < request.count; ++i)
        {
            v4l2_buffer buffer = Buffer(i);
            if (device.ioctl(descriptor, VIDIOC_QUERYBUF, &buffer) != 0)
                return false;
            void* start = device.mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED,
                                      descriptor, buffer.m.offset);
            if (start == MAP_FAILED)
                return false;
            buffers.emplace_back(start, buffer.length);
        }
        for (uint32_t i = 0; i < request.count; ++i)
        {
            v4l2_buffer buffer = Buffer(i);
            if (device.ioctl(descriptor, VIDIOC_QBUF, &buffer) != 0)
                return false;
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        return device.ioctl(descriptor, VIDIOC_STREAMON, &type) == 0;
    }
    // Until the descriptor hangs up.
    void Loop(Probe& probe)
    {
        for (;;)
        {
            pollfd ready = {descriptor, POLLIN, 0};
            if (poll(&ready, 1, 5000) < 0 && errno != EINTR)
                return;
            if (!(ready.revents & POLLIN))
            {
                if (ready.revents & (POLLHUP | POLLERR | POLLNVAL))
                    return;
                continue;
            }
            v4l2_buffer buffer = Buffer(0);
            if (device.ioctl(descriptor, VIDIOC_DQBUF, &buffer) != 0)
                continue;
            probe.OnFrame(buffers[buffer.index].first, buffer.length);
            device.ioctl(descriptor, VIDIOC_QBUF, &buffer);
        }
    }
    void Close()
    {
        if (descriptor < 0)
            return;
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        device.ioctl(descriptor, VIDIOC_STREAMOFF, &type);
        for (const auto& [start, length] : buffers) device.munmap(start, length);
        device.close(descriptor);
    }
    static v4l2_buffer Buffer(uint32_t index)
    {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        return buffer;
    }
};

void BM_PlainPollLoop(benchmark::State& state)
{
    Probe probe;
    Fake fake;
    fake.AddNode(kPath, CameraNode());
    probe.Install();
    PlainStream stream;
    stream.device = probe.Device();
    if (!stream.Open())
    {
        state.SkipWithError("the plain stream did not start");
        stream.Close();
        return;
    }
    std::thread capture([&] { stream.Loop(probe); });
    const auto buffers = fake.Buffers(kPath);
    if (Stream(state, fake, probe))
        probe.Report(state, buffers);
    fake.HangUp(kPath);
    capture.join();
    stream.Close();
}
BENCHMARK(BM_PlainPollLoop)->Iterations(kFrames)->UseRealTime()->Unit(benchmark::kMicrosecond);
}  // namespace

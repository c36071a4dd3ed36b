// The encoder plug-in's own cost per frame beside the encode it wraps: 1280x720, 8 slice threads,
// the same pictures (painted once, before any timing) in both runs.
//   EncodeOnly: the encoder alone, its slices handed to a sink that only frees them.
//   ThroughPlugIn: the same frames through slot 2 (queue hop to the "H264 Encoder" thread, then
//   the encoder and the packetiser) to a sender that only counts; a frame ends when its last
//   payload (the marker) reaches the sender.
// Both runs get a frame every 33.3 ms. "Time" is the wall time from handing a frame over to the
// return of the encode call (EncodeOnly) or to its marker (ThroughPlugIn); it depends on how 9
// threads get scheduled on a shared machine, so the figures that count are CPU times. The "CPU"
// column is the process's CPU time (every thread) per frame. ThroughPlugIn also meters the
// plug-in's own CPU time directly, thread by thread, with the real encoder behind a thin metering
// table: slot 2 on the capture thread, the "H264 Encoder" thread between two encode calls (queue
// hop, per-frame set-up and wind-up) and the slice callbacks on the slice threads (packetisation).
// Counters:
//   own_us     the plug-in's own CPU time per frame;
//   own_pct    own_us against the rest of the process's CPU time per frame (the encode); the
//              target is under 2.
// The difference of the two "CPU" medians is a second, coarser view of the same share.
//
// Run: taskset -c 0-7 build/bench/bench/RuxH264EncoderPlugIn_bench --benchmark_repetitions=5
//      --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// RUX_BENCH_FRAMES=30 shortens a run (for callgrind).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>

#include "RuxCodecOwner.h"
#include "RuxEncoder.h"
#include "RuxH264MovingPicture.h"
#include "RuxH264PlugIn.h"
#include "RuxH264SvcEncoderPlugIn.h"
#include "RuxMallocAllocator.h"
#include "RuxSource.h"
#include "RuxVideoFrame.h"

namespace
{
constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;
constexpr uint32_t kThreads = 8;

RuxAllocator* Heap()
{
    return RuxMallocAllocatorGetDefault();
}

uint32_t FramesPerRun()
{
    const char* text = std::getenv("RUX_BENCH_FRAMES");
    const long n = text ? std::strtol(text, nullptr, 10) : 0;
    return n > 0 && n <= 600 ? static_cast<uint32_t>(n) : 60;
}

int64_t CpuNs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Frames are given at the capture rate, as a camera does: the plug-in measures the input frame
// rate and tells the encoder, whose rate control then spends the same bits per frame in both runs
// (frames given back to back would look like 40-70 fps to it). Sleeping costs no CPU time.
class Pacer
{
public:
    void WaitForFrame(uint32_t frame) const
    {
        std::this_thread::sleep_until(start_ + frame * std::chrono::microseconds(33333));
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Wall time of fn(), as the benchmark's manual iteration time.
template <typename Fn>
void TimeIteration(benchmark::State& state, Fn&& fn)
{
    const auto start = std::chrono::steady_clock::now();
    fn();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// CPU time of fn() on this thread. The clock reads are system calls here, each as costly as a
// short callback and costlier still on a thread coming from long computation: a first read warms
// the path, and the time of an empty section read right after fn is taken off.
template <typename Fn>
int64_t OwnCpuNs(Fn&& fn)
{
    (void)CpuNs(CLOCK_THREAD_CPUTIME_ID);
    const int64_t start = CpuNs(CLOCK_THREAD_CPUTIME_ID);
    fn();
    const int64_t end = CpuNs(CLOCK_THREAD_CPUTIME_ID);
    return 2 * end - start - CpuNs(CLOCK_THREAD_CPUTIME_ID);
}

// The frames of a run, painted and wrapped once so that neither run is charged for it.
class Pictures
{
public:
    static const Pictures& Get()
    {
        static const Pictures pictures(FramesPerRun());
        return pictures;
    }
    uint32_t Count() const { return count_; }
    const RuxYuv420Image* Image(uint32_t i) const { return &images_[i]; }
    RuxFrameBase* Frame(uint32_t i) const { return RuxVideoFrameGetFrameBase(&frames_[i]); }

    ~Pictures()
    {
        for (uint32_t i = 0; i < count_; ++i)
        {
            RuxVideoFrameDestruct(&frames_[i]);
            RuxYuv420ImageDestruct(&images_[i]);
        }
        RuxH264PlugInUninitialize();
    }
    Pictures(const Pictures&) = delete;
    Pictures& operator=(const Pictures&) = delete;

private:
    explicit Pictures(uint32_t count)
        : count_(count),
          images_(std::make_unique<RuxYuv420Image[]>(count)),
          frames_(std::make_unique<RuxVideoFrame[]>(count))
    {
        // The video kernels and frame types must outlive the pictures.
        RuxH264PlugInInitialize();
        for (uint32_t i = 0; i < count; ++i)
        {
            RuxYuv420ImageConstruct(&images_[i], kWidth, kHeight, Heap(), Heap());
            RuxH264PaintMovingPicture(&images_[i], kWidth, kHeight, i);
            RuxVideoFrameConstruct(&frames_[i], &images_[i], 1, 1, RuxTimeFromMilliseconds(33 * i),
                                   0, Heap());
        }
    }

    uint32_t count_;
    std::unique_ptr<RuxYuv420Image[]> images_;
    std::unique_ptr<RuxVideoFrame[]> frames_;
};

// A sender that counts what it gets and notes when each frame's marker arrives. It wakes nobody:
// a wake-up is a system call on the slice thread that sends the marker, which would be charged
// to the plug-in; the benchmark looks every millisecond instead (the marker time is exact).
struct CountingSender
{
    RuxClientSender base;
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<int64_t> markerAt{0};  // steady clock, ns

    static CountingSender* Of(RuxClientSender* s) { return reinterpret_cast<CountingSender*>(s); }
    static uint32_t Send(RuxClientSender* s, RuxDataBuffer* payload,
                         const RuxEncodedPacketInfo* info, void*, bool)
    {
        Of(s)->bytes += payload->length;
        if (info->marker)
        {
            Of(s)->markerAt = SteadyNs();
            ++Of(s)->frames;
        }
        return static_cast<uint32_t>(payload->length);
    }
    static uint32_t Rate(RuxClientSender*) { return 0; }
    static bool Cache(RuxClientSender*, uint32_t) { return true; }
    static const RuxSource* Source(RuxClientSender*) { return nullptr; }
    static const RuxEncoderPlugInOps* PlugIn(RuxClientSender*, uint32_t, RuxMedia*, void**)
    {
        return nullptr;
    }
    static constexpr RuxClientSenderServices kServices = {Send, Rate, Cache, Source, PlugIn};
    CountingSender() : base{&kServices} {}

    // False when the frame did not arrive within 2 s.
    bool WaitForFrames(uint64_t n) const
    {
        for (int i = 0; i < 2000 && frames.load() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return frames.load() >= n;
    }
};

// CPU time the plug-in spends around the real encoder's encode call and in its slice callbacks.
// The encode call runs on the "H264 Encoder" thread only, so its fields need no lock; the bench
// reads them after joining that thread.
struct PlugInMeter
{
    RuxH264EncOutputBufferCallback lend = nullptr;
    RuxH264EncDeliveryCallback deliver = nullptr;
    std::atomic<int64_t> sliceNs{0};
    std::atomic<int64_t> slices{0};
    int64_t betweenNs = 0;
    int64_t leftAt = -1;
    uint32_t intervals = 0;
};
PlugInMeter g_meter;

RuxDataBuffer* MeteredLend(uint32_t thread, uint32_t* budget, void* plugIn)
{
    RuxDataBuffer* buffer = nullptr;
    g_meter.sliceNs += OwnCpuNs([&] { buffer = g_meter.lend(thread, budget, plugIn); });
    return buffer;
}

void MeteredDeliver(uint32_t thread, RuxDataBuffer* slice, void* plugIn)
{
    g_meter.sliceNs += OwnCpuNs([&] { g_meter.deliver(thread, slice, plugIn); });
    ++g_meter.slices;
}

uint32_t MeteredEncode(void* encoder, const uint32_t* requestedKinds, const RuxYuv420Image* image,
                       RuxH264EncOutputBufferCallback lend, RuxH264EncDeliveryCallback deliver,
                       void* userData, int32_t sendRate, uint64_t frameAgeNs)
{
    const int64_t entered = CpuNs(CLOCK_THREAD_CPUTIME_ID);
    if (g_meter.leftAt >= 0)
    {
        g_meter.betweenNs += 2 * entered - g_meter.leftAt - CpuNs(CLOCK_THREAD_CPUTIME_ID);
        ++g_meter.intervals;
    }
    g_meter.lend = lend;
    g_meter.deliver = deliver;
    const uint32_t status =
        RuxH264SvcEncoderPlugInRealEncoder.encode(encoder, requestedKinds, image, MeteredLend,
                                                  MeteredDeliver, userData, sendRate, frameAgeNs);
    g_meter.leftAt = CpuNs(CLOCK_THREAD_CPUTIME_ID);
    return status;
}

const RuxH264SvcEncoderBackend* MeteredBackend()
{
    static const RuxH264SvcEncoderBackend backend = []
    {
        RuxH264SvcEncoderBackend b = RuxH264SvcEncoderPlugInRealEncoder;
        b.encode = MeteredEncode;
        return b;
    }();
    return &backend;
}

// A plug-in in AVC mode at the benchmark's size and thread count (one spatial layer: the encoder
// codes no enhancement layer yet).
struct PlugIn
{
    CountingSender sender;
    RuxMedia codec{};
    RuxSource source{};
    RuxEncoder* encoder = nullptr;
    RuxH264SvcEncoderPlugIn* p = nullptr;

    PlugIn()
    {
        RuxMediaConstruct(&codec, 96, "H264", Heap());
        codec.clockRate = 90000;
        RuxSourceConstruct(&source, RUX_SOURCETYPE_VIDEO, 1, Heap());
        encoder =
            RuxH264SvcEncoderPlugInGetOps()->create(&source, &codec, &sender.base, nullptr, Heap());
        p = RuxH264SvcEncoderPlugInFromEncoder(encoder);
        RuxH264EncCfg cfg;
        RuxH264EncCfgConstructDefault(&cfg);
        RuxH264SvcEncoderPlugInGetEncCfg(p, &cfg);
        RuxH264EncCfgSetResolution(&cfg, kWidth, kHeight);
        RuxH264EncCfgSetNumThreads(&cfg, kThreads);
        cfg.gd.enable = 0;  // every frame is coded, so each one reaches the sender
        RuxH264EncSLyrCfg layer;
        RuxH264EncSLyrCfgConstructDefault(&layer);
        RuxH264EncSLyrCfg* layers[RUX_H264_MAX_SLYRS + 1] = {&layer, nullptr};
        RuxH264SvcEncoderPlugInGetSLyrCfg(p, layers);
        RuxH264SvcEncoderPlugInSetParams(p, &cfg, layers);
        RuxH264EncSLyrCfgDestruct(&layer);
        RuxH264EncCfgDestruct(&cfg);
    }
    ~PlugIn()
    {
        RuxH264SvcEncoderPlugInGetOps()->destroy(encoder);
        RuxMediaDestruct(&codec);
        RuxSourceDestruct(&source);
    }
};

RuxDataBuffer* Lend(uint32_t, uint32_t* size, void*)
{
    auto* buffer = static_cast<RuxDataBuffer*>(RuxAllocatorAllocate(Heap(), sizeof(RuxDataBuffer)));
    RuxDataBufferConstruct(buffer, 2400, Heap());
    *size = 1200;
    return buffer;
}

std::atomic<uint64_t> g_sunkBytes{0};

void Drop(uint32_t, RuxDataBuffer* buffer, void*)
{
    g_sunkBytes += buffer->length;
    RuxDataBufferDestruct(buffer);
    RuxAllocatorDeallocate(Heap(), buffer, sizeof(RuxDataBuffer));
}

void EncodeOnly(benchmark::State& state)
{
    const Pictures& pictures = Pictures::Get();
    RuxH264PlugInInitialize();
    {
        PlugIn plugIn;
        const uint32_t kinds[3] = {3, 3, 3};
        const uint32_t none[3] = {0, 0, 0};
        g_sunkBytes = 0;
        uint32_t frame = 0;
        const Pacer pacer;
        for (auto _ : state)
        {
            pacer.WaitForFrame(frame);
            // The plug-in as the context: the encoder asks it for the overhead of the frame.
            TimeIteration(state,
                          [&]
                          {
                              RuxH264EncoderEncodeFromYuv420Image(
                                  &plugIn.p->encoder, frame == 0 ? kinds : none,
                                  pictures.Image(frame), Lend, Drop, plugIn.p, 0, nullptr, 0);
                          });
            ++frame;
        }
        state.counters["bytes"] = static_cast<double>(g_sunkBytes.load()) / frame;
    }
    RuxH264PlugInUninitialize();
}

void ThroughPlugIn(benchmark::State& state)
{
    const Pictures& pictures = Pictures::Get();
    RuxH264PlugInInitialize();
    {
        PlugIn plugIn;
        RuxH264SvcEncoderPlugInSetBackendForTest(plugIn.p, MeteredBackend(), &plugIn.p->encoder);
        g_meter.sliceNs = 0;
        g_meter.slices = 0;
        g_meter.betweenNs = 0;
        g_meter.leftAt = -1;
        g_meter.intervals = 0;
        int64_t captureNs = 0;
        uint32_t lost = 0;
        uint32_t frame = 0;
        const Pacer pacer;
        const int64_t processStart = CpuNs(CLOCK_PROCESS_CPUTIME_ID);
        for (auto _ : state)
        {
            pacer.WaitForFrame(frame);
            const uint64_t before = plugIn.sender.frames;
            const int64_t handedAt = SteadyNs();
            captureNs +=
                OwnCpuNs([&] { RuxEncoderProcessFrame(plugIn.encoder, pictures.Frame(frame)); });
            const bool arrived = plugIn.sender.WaitForFrames(before + 1);
            ++frame;
            if (!arrived)
            {
                // Never reached the sender (dropped, e.g. by the age rule when a loaded machine
                // woke the encoder thread too late): counted, not timed.
                state.SetIterationTime(0);
                ++lost;
                continue;
            }
            state.SetIterationTime(static_cast<double>(plugIn.sender.markerAt - handedAt) / 1e9);
        }
        const int64_t processNs = CpuNs(CLOCK_PROCESS_CPUTIME_ID) - processStart;
        // Joins the "H264 Encoder" thread: the meter's fields are final after it.
        RuxH264SvcEncoderPlugInStop(plugIn.p);
        const double frames = frame;
        const double captureUs = captureNs / frames / 1000;
        const double sliceUs = g_meter.sliceNs.load() / frames / 1000;
        const double betweenUs =
            g_meter.intervals ? g_meter.betweenNs / double(g_meter.intervals) / 1000 : 0;
        const double ownUs = captureUs + sliceUs + betweenUs;
        state.counters["own_us"] = ownUs;
        state.counters["own_pct"] = 100 * ownUs / (processNs / frames / 1000 - ownUs);
        state.counters["capture_us"] = captureUs;
        state.counters["slice_us"] = sliceUs;
        state.counters["between_us"] = betweenUs;
        state.counters["slices"] = g_meter.slices.load() / frames;
        state.counters["bytes"] = static_cast<double>(plugIn.sender.bytes.load()) / frames;
        if (lost != 0)
            state.counters["lost"] = lost;
    }
    RuxH264PlugInUninitialize();
}

void Register()
{
    const uint32_t frames = FramesPerRun();
    benchmark::RegisterBenchmark("EncodeOnly", EncodeOnly)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->MeasureProcessCPUTime()
        ->Iterations(frames);
    benchmark::RegisterBenchmark("ThroughPlugIn", ThroughPlugIn)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->MeasureProcessCPUTime()
        ->Iterations(frames);
}
const bool g_registered = (Register(), true);
}  // namespace

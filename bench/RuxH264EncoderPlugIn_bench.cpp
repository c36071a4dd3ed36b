// The encoder plug-in's own cost per frame beside the encode it wraps: 1280x720, 8 slice threads.
//   EncodeOnly: the encoder alone, its slices handed to a sink that only frees them.
//   ThroughPlugIn: the same frames through slot 2 (queue hop to the "H264 Encoder" thread, then
//   the encoder and the packetiser) to a sender that only counts; the frame's time ends when its
//   last payload (the marker) reaches the sender.
// The plug-in's share is ThroughPlugIn - EncodeOnly per frame; the target is under 2 % of
// EncodeOnly.
//
// Run: build/bench/bench/RuxH264EncoderPlugIn_bench   (cmake --preset bench && cmake --build
// build/bench --target RuxH264EncoderPlugIn_bench)
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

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

// A sender that counts what it gets and wakes the benchmark at each frame's marker.
struct CountingSender
{
    RuxClientSender base;
    std::mutex mutex;
    std::condition_variable frameDone;
    uint64_t frames = 0;

    static CountingSender* Of(RuxClientSender* s) { return reinterpret_cast<CountingSender*>(s); }
    static uint32_t Send(RuxClientSender* s, RuxDataBuffer* payload,
                         const RuxEncodedPacketInfo* info, void*, bool)
    {
        if (info->marker)
        {
            std::lock_guard<std::mutex> lock(Of(s)->mutex);
            ++Of(s)->frames;
            Of(s)->frameDone.notify_all();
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
};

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

void Drop(uint32_t, RuxDataBuffer* buffer, void*)
{
    RuxDataBufferDestruct(buffer);
    RuxAllocatorDeallocate(Heap(), buffer, sizeof(RuxDataBuffer));
}

void EncodeOnly(benchmark::State& state)
{
    RuxH264PlugInInitialize();
    {
        PlugIn plugIn;
        RuxYuv420Image image;
        RuxYuv420ImageConstruct(&image, kWidth, kHeight, Heap(), Heap());
        const uint32_t kinds[3] = {3, 3, 3};
        const uint32_t none[3] = {0, 0, 0};
        uint32_t frame = 0;
        for (auto _ : state)
        {
            state.PauseTiming();
            RuxH264PaintMovingPicture(&image, kWidth, kHeight, frame);
            state.ResumeTiming();
            // The plug-in as the context: the encoder asks it for the overhead of the frame.
            RuxH264EncoderEncodeFromYuv420Image(&plugIn.p->encoder, frame == 0 ? kinds : none,
                                                &image, Lend, Drop, plugIn.p, 0, nullptr, 0);
            ++frame;
        }
        RuxYuv420ImageDestruct(&image);
    }
    RuxH264PlugInUninitialize();
}
BENCHMARK(EncodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);

void ThroughPlugIn(benchmark::State& state)
{
    RuxH264PlugInInitialize();
    {
        PlugIn plugIn;
        RuxYuv420Image image;
        RuxYuv420ImageConstruct(&image, kWidth, kHeight, Heap(), Heap());
        uint32_t frame = 0;
        for (auto _ : state)
        {
            state.PauseTiming();
            RuxH264PaintMovingPicture(&image, kWidth, kHeight, frame);
            RuxVideoFrame video;
            RuxVideoFrameConstruct(&video, &image, 1, 1, RuxTimeFromMilliseconds(33 * frame), 0,
                                   Heap());
            const uint64_t before = plugIn.sender.frames;
            state.ResumeTiming();
            RuxEncoderProcessFrame(plugIn.encoder, RuxVideoFrameGetFrameBase(&video));
            std::unique_lock<std::mutex> lock(plugIn.sender.mutex);
            plugIn.sender.frameDone.wait(lock, [&] { return plugIn.sender.frames > before; });
            lock.unlock();
            state.PauseTiming();
            RuxVideoFrameDestruct(&video);
            state.ResumeTiming();
            ++frame;
        }
        RuxYuv420ImageDestruct(&image);
    }
    RuxH264PlugInUninitialize();
}
BENCHMARK(ThroughPlugIn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);
}  // namespace

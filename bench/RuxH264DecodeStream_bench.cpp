// Single-layer decoding speed: a 1280x720 libx264 stream, baseline (CAVLC) and high (CABAC, 8x8
// transforms), decoded from memory on one thread as the front end feeds it (bare NAL units one by
// one, a timestamp per picture, the picture taken after each completed one), beside
// `ffmpeg -threads 1 -benchmark` decoding the same file. The streams are made with ffmpeg's
// libx264 into the build tree on the first run (nothing is downloaded); the target is at least
// 0.3x ffmpeg's frame rate on each.
//
// Counters: fps (ours, CPU time of this thread), ffmpeg_fps (ffmpeg's user time, best of 3 runs),
// ratio (ours / ffmpeg's).
//
// Run: build/bench/bench/RuxH264DecodeStream_bench   (cmake --preset bench && cmake --build
// build/bench --target RuxH264DecodeStream_bench)
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "RuxH264BenchStreams.h"
#include "RuxH264Decoder.h"
#include "RuxH264TestStreams.h"
#include "RuxMallocAllocator.h"
#include "RuxOs.h"

namespace
{
using Bytes = std::vector<uint8_t>;
using namespace rux::bench;

constexpr uint32_t kFrames = 300;
// The decoder takes NAL units up to this size.
constexpr size_t kMaxNalBytes = 100000;

// P pictures only (the decoder takes no B slices).
const H264StreamKind kStreams[] = {
    {"Baseline1280x720", "baseline", "bframes=0", "1280x720", kFrames},
    {"High1280x720", "high", "bframes=0", "1280x720", kFrames},
};

// Decodes the whole stream on a new decoder; answers the pictures taken, or -1 on a failing unit.
int DecodeStream(const std::vector<Bytes>& units, uint32_t& timestamp)
{
    RuxAllocator* allocator = RuxMallocAllocatorGetDefault();
    std::unique_ptr<RuxH264Decoder> storage(new RuxH264Decoder);
    RuxH264DecCfg cfg;
    RuxH264DecCfgConstruct(&cfg);
    cfg.maxThreads = 1;
    cfg.maxSLyrs = 1;
    cfg.annexB = 0;
    cfg.interpolationType = 0;
    RuxH264Decoder* decoder = RuxH264DecoderConstruct(storage.get(), &cfg, allocator);
    if (!decoder)
        return -1;
    const int pictures = DecodeH264Units(decoder, units, timestamp, allocator);
    RuxH264DecoderDestruct(decoder);
    return pictures;
}

void DecodeBench(benchmark::State& state, const H264StreamKind* kind)
{
    if (!MakeH264Stream(*kind))
    {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    const std::vector<Bytes> units = RuxH264SplitAnnexB(RuxH264ReadTestFile(H264StreamPath(*kind)));
    for (const Bytes& unit : units)
        if (unit.empty() || unit.size() >= kMaxNalBytes)
        {
            state.SkipWithError("a NAL unit exceeds what the decoder takes");
            return;
        }
    const double ffmpegFps = FfmpegFps(*kind);
    if (ffmpegFps <= 0)
    {
        state.SkipWithError("ffmpeg -benchmark gave no time");
        return;
    }
    uint32_t timestamp = 90000;
    double cpu = 0;
    for (auto _ : state)
    {
        const double start = ThreadCpuSeconds();
        const int pictures = DecodeStream(units, timestamp);
        cpu += ThreadCpuSeconds() - start;
        if (pictures != static_cast<int>(kFrames))
        {
            state.SkipWithError("the stream did not decode to every picture");
            return;
        }
    }
    const double fps = static_cast<double>(state.iterations()) * kFrames / cpu;
    state.counters["fps"] = fps;
    state.counters["ffmpeg_fps"] = ffmpegFps;
    state.counters["ratio"] = fps / ffmpegFps;
}

int RegisterAll()
{
    RuxOsInitialize();
    RuxH264DecoderInitialize();
    for (const H264StreamKind& kind : kStreams)
        benchmark::RegisterBenchmark((std::string("Decode") + kind.name).c_str(), DecodeBench,
                                     &kind)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(3.0);
    return 0;
}

const int g_registered = RegisterAll();
}  // namespace

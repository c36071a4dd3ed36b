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
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RuxH264Decoder.h"
#include "RuxH264TestStreams.h"
#include "RuxMallocAllocator.h"
#include "RuxOs.h"

namespace
{
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFrames = 300;
// The decoder takes NAL units up to this size.
constexpr size_t kMaxNalBytes = 100000;

struct StreamKind
{
    const char* name;
    const char* profile;
    const char* params;
};

// P pictures only (the decoder takes no B slices); one encoder thread so the stream is the same
// on every machine.
const StreamKind kStreams[] = {
    {"Baseline1280x720", "baseline", "bframes=0"},
    {"High1280x720", "high", "bframes=0"},
};

std::string StreamPath(const StreamKind& kind)
{
    return std::string(RUX_BENCH_STREAM_DIR) + "/" + kind.name + ".264";
}

bool MakeStream(const StreamKind& kind)
{
    const std::string path = StreamPath(kind);
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0)
        return true;
    mkdir(RUX_BENCH_STREAM_DIR, 0755);
    const std::string command =
        std::string(RUX_BENCH_FFMPEG) +
        " -v error -nostdin -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v " +
        std::to_string(kFrames) + " -pix_fmt yuv420p -c:v libx264 -threads 1 -profile:v " +
        kind.profile + " -x264-params " + kind.params + " -f h264 -y " + path + ".part && mv " +
        path + ".part " + path;
    return std::system(command.c_str()) == 0;
}

// ffmpeg's frame rate on the file: frames over its user time ("bench: utime=...s"), best of 3.
double FfmpegFps(const StreamKind& kind)
{
    double best = 0;
    for (int run = 0; run < 3; ++run)
    {
        const std::string command = std::string(RUX_BENCH_FFMPEG) +
                                    " -hide_banner -nostats -nostdin -threads 1 -benchmark -i " +
                                    StreamPath(kind) + " -f null - 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return 0;
        char line[512];
        double utime = 0;
        while (fgets(line, sizeof line, pipe))
            if (const char* at = std::strstr(line, "bench: utime="))
                utime = std::atof(at + 13);
        if (pclose(pipe) != 0 || utime <= 0)
            return 0;
        best = std::max(best, kFrames / utime);
    }
    return best;
}

double ThreadCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

uint8_t TypeOf(const Bytes& unit)
{
    return unit[0] & 0x1F;
}

// A slice whose first_mb_in_slice is 0 (ue(v) code "1") opens a picture.
bool OpensPicture(const Bytes& unit)
{
    return (TypeOf(unit) == 1 || TypeOf(unit) == 5) && unit.size() > 1 && (unit[1] & 0x80) != 0;
}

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
    RuxYuv420Image image;
    RuxYuv420ImageConstructDefault(&image, allocator);
    RuxH264DecodedImageInfo info;
    RuxH264DecodedImageInfoConstructDefault(&info);
    int pictures = 0;
    for (const Bytes& unit : units)
    {
        if (OpensPicture(unit))
            timestamp += 3000;
        uint32_t layerOut = 0;
        if (RuxH264DecoderDecode(decoder, unit.data(), unit.size(), 1, timestamp, &layerOut) != 0)
        {
            pictures = -1;
            break;
        }
        uint8_t interpolated = 0;
        if (layerOut == 1 &&
            RuxH264DecoderGetYuv420Image(decoder, 0, &image, &info, &interpolated) == 0)
        {
            benchmark::DoNotOptimize(image.y);
            ++pictures;
        }
    }
    RuxYuv420ImageDestruct(&image);
    RuxH264DecoderDestruct(decoder);
    return pictures;
}

void DecodeBench(benchmark::State& state, const StreamKind* kind)
{
    if (!MakeStream(*kind))
    {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    const std::vector<Bytes> units = RuxH264SplitAnnexB(RuxH264ReadTestFile(StreamPath(*kind)));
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
    for (const StreamKind& kind : kStreams)
        benchmark::RegisterBenchmark((std::string("Decode") + kind.name).c_str(), DecodeBench,
                                     &kind)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(3.0);
    return 0;
}

const int g_registered = RegisterAll();
}  // namespace

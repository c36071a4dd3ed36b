// Rate of the three-layer encoder: 300 frames of 1280x720 testsrc2 (rendered by ffmpeg into the
// build tree on the first run; nothing is downloaded) coded over three spatial layers (1280x720,
// 640x360, 320x180) with the default configuration at 30 fps and 1500 kbps. The bytes the
// delivery callback receives for frames 60 to 299 must land within 10 % of the target; outside
// it the run reports an error. Too long for the sanitizer builds of CI, so it is run by hand.
// The argument is every layer's "max. qp": 37, the configuration's default, caps the top layer
// above its share at this rate, so that case overshoots; 51 leaves rate control free.
//
// Counters: kbps (delivered over frames 60-299), ratio (kbps / 1500), kbpsL0..kbpsL2 (the same
// per spatial layer, by the dependency_id of the NAL units), qpL0..qpL2 (mean picture QP of each
// layer over those frames), fps (frames per second of wall time, with four slice tasks).
//
// Run: build/bench/bench/RuxH264EncLayersRate_bench   (cmake --preset bench && cmake --build
// build/bench --target RuxH264EncLayersRate_bench)
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RuxH264EncStreamSupport.h"
#include "RuxH264EncTestSink.h"
#include "RuxH264Encoder.h"
#include "RuxH264EncoderModule.h"
#include "RuxMallocAllocator.h"

namespace
{
constexpr uint32_t kWidth = 1280, kHeight = 720, kFrames = 300, kFirstCounted = 60;
constexpr uint32_t kKbps = 1500, kFps = 30, kLayers = 3, kTasks = 4;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 3 / 2;

std::string InputPath()
{
    return std::string(RUX_BENCH_STREAM_DIR) + "/testsrc2_1280x720_300.yuv";
}

bool MakeInput()
{
    const std::string path = InputPath();
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) == kFrameBytes * kFrames)
        return true;
    mkdir(RUX_BENCH_STREAM_DIR, 0755);
    const std::string command = std::string(RUX_BENCH_FFMPEG) +
                                " -v error -nostdin -f lavfi -i testsrc2=size=1280x720:rate=30 "
                                "-frames:v 300 -pix_fmt yuv420p -f rawvideo -y " +
                                path + ".part && mv " + path + ".part " + path;
    return std::system(command.c_str()) == 0;
}

// What frames 60 to 299 delivered, per spatial layer.
struct Counted
{
    std::array<int64_t, kLayers> bytes{};
    std::array<int64_t, kLayers> qpSum{};
};

// dependency_id of a NAL unit given with its start code (prefix and SVC slices carry it).
uint32_t LayerOf(const std::vector<uint8_t>& unit)
{
    size_t at = 0;
    while (at < unit.size() && unit[at] == 0) ++at;
    ++at;  // the 1 that ends the start code
    if (at + 2 >= unit.size())
        return 0;
    const uint8_t type = unit[at] & 0x1F;
    return type == 14 || type == 20 ? (unit[at + 2] >> 4) & 7 : 0;
}

// Codes the 300 frames into *counted; false, with *error, on a failure.
bool CodeSequence(const std::vector<rux::h264stream::Bytes>& input, uint32_t maxQp,
                  Counted* counted, std::string* error)
{
    RuxAllocator* heap = RuxMallocAllocatorGetDefault();
    RuxH264EncCfg cfg;
    RuxH264EncCfgConstructDefault(&cfg);
    RuxH264EncCfgSetResolution(&cfg, kWidth, kHeight);
    cfg.numThreads = kTasks;
    cfg.startCodes = 1;
    std::array<RuxH264EncSLyrCfg, kLayers> layers;
    std::array<RuxH264EncSLyrCfg*, kLayers + 1> pointers{};
    for (uint32_t k = 0; k < kLayers; ++k)
    {
        RuxH264EncSLyrCfgConstructDefault(&layers[k]);
        pointers[k] = &layers[k];
    }
    auto storage = std::make_unique<RuxH264Encoder>();
    RuxH264Encoder* x = RuxH264EncoderConstruct(storage.get(), &cfg, pointers.data(), heap);
    if (!x)
    {
        *error = "construction failed with " + std::to_string(storage->lastStatus);
        return false;
    }
    std::unique_ptr<RuxH264Encoder, void (*)(RuxH264Encoder*)> owner(x, RuxH264EncoderDestruct);
    if (RuxH264EncoderSetFrameRate(x, kFps) != 0 || RuxH264EncoderSetBitRate(x, kKbps) != 0)
    {
        *error = "the rate settings were refused";
        return false;
    }
    // The default "max. qp" of every layer is 37; a wider ceiling shows what rate control
    // reaches when that limit does not bind.
    for (uint32_t s = 0; maxQp != 37 && s < kLayers; ++s)
        if (RuxH264EncoderSetQp(x, s, 0, 15, maxQp) != 0)
        {
            *error = "the QP range was refused";
            return false;
        }
    RuxYuv420Image image;
    if (!RuxYuv420ImageConstruct(&image, kWidth, kHeight, nullptr, heap))
    {
        *error = "no input image";
        return false;
    }
    std::unique_ptr<RuxYuv420Image, void (*)(RuxYuv420Image*)> imageOwner(&image,
                                                                          RuxYuv420ImageDestruct);
    RuxH264EncTestSink sink(1200);
    for (uint32_t n = 0; n < kFrames; ++n)
    {
        rux::h264stream::CopyFrame(input[n], kWidth, kHeight, &image);
        const uint32_t kinds[RUX_H264_MAX_SLYRS] = {n == 0 ? 3u : 0u};
        const uint32_t status =
            RuxH264EncoderEncodeFromYuv420Image(x, kinds, &image, RuxH264EncTestSink::Lend,
                                                RuxH264EncTestSink::Deliver, &sink, 0, nullptr, 0);
        if (status != 0)
        {
            *error = "picture " + std::to_string(n) + " failed with " + std::to_string(status);
            return false;
        }
        if (n >= kFirstCounted)
        {
            for (const auto& unit : sink.units)
                counted->bytes[std::min(LayerOf(unit.second), kLayers - 1)] +=
                    static_cast<int64_t>(unit.second.size());
            for (uint32_t k = 0; k < kLayers; ++k)
                counted->qpSum[k] += RuxH264EncoderGetSQLyrQp(x, k);
        }
        sink.units.clear();
    }
    return true;
}

double Kbps(int64_t bytes)
{
    return 8.0 * static_cast<double>(bytes) * kFps / (kFrames - kFirstCounted) / 1000;
}

void ThreeLayerRate(benchmark::State& state)
{
    if (!MakeInput())
    {
        state.SkipWithError("ffmpeg could not render the input");
        return;
    }
    const std::vector<rux::h264stream::Bytes> input =
        rux::h264stream::LoadRawFrames(InputPath(), kWidth, kHeight, kFrames);
    if (input.size() != kFrames)
    {
        state.SkipWithError("the input is short");
        return;
    }
    Counted counted;
    double seconds = 0;
    for (auto _ : state)
    {
        std::string error;
        counted = Counted{};
        const auto start = std::chrono::steady_clock::now();
        const bool coded =
            CodeSequence(input, static_cast<uint32_t>(state.range(0)), &counted, &error);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!coded)
        {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    int64_t bytes = 0;
    std::string layers;
    for (uint32_t k = 0; k < kLayers; ++k)
    {
        bytes += counted.bytes[k];
        const std::string layer = std::to_string(k);
        const double qp = static_cast<double>(counted.qpSum[k]) / (kFrames - kFirstCounted);
        state.counters["kbpsL" + layer] = Kbps(counted.bytes[k]);
        state.counters["qpL" + layer] = qp;
        layers += "; layer " + layer + ": " + std::to_string(Kbps(counted.bytes[k])) +
                  " kbps at QP " + std::to_string(qp);
    }
    const double kbps = Kbps(bytes);
    state.counters["kbps"] = kbps;
    state.counters["ratio"] = kbps / kKbps;
    state.counters["fps"] = static_cast<double>(state.iterations()) * kFrames / seconds;
    if (kbps < 0.9 * kKbps || kbps > 1.1 * kKbps)
    {
        const std::string error = "the delivered rate, " + std::to_string(kbps) +
                                  " kbps, is more than 10 % off the target" + layers;
        state.SkipWithError(error.c_str());
    }
}

int RegisterAll()
{
    RuxH264EncoderInitialize();
    benchmark::RegisterBenchmark("ThreeLayerRate/1280x720/1500kbps/maxQp", ThreeLayerRate)
        ->Arg(37)
        ->Arg(51)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    return 0;
}
const int registered = RegisterAll();
}  // namespace

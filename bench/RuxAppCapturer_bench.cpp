// The capturer's camera frame path beside the conversions it is made of: a 1280x720 YUY2 camera
// frame with the user's 3/4 downsampling, through the frame handler (centre crop, the YUY2
// converter, the scaler to 960x540, the last picture kept, the outgoing frame built; no encoder
// and no preview), next to the YUY2 converter and the scaler called directly on the same crop
// into images made once.
//
// Run on one core: taskset -c 2 build/bench/bench/RuxAppCapturer_bench
//   (cmake --preset bench && cmake --build build/bench --target RuxAppCapturer_bench)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "RuxAppCapturer.h"
#include "RuxAppFramework.h"
#include "RuxFakeV4l2.h"
#include "RuxMallocAllocator.h"
#include "RuxTestXServer.h"
#include "RuxVideoCapturer.h"
#include "RuxVideoCommonPacked422.h"
#include "RuxVideoFrame.h"
#include "RuxYuv420Convert.h"
#include "RuxYuv420Image.h"

namespace
{
constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 720;

std::vector<uint8_t> Picture()
{
    std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 2);
    uint32_t x = 7;
    for (uint8_t& b : bytes)
    {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return bytes;
}

// The framework's modules (the kernel tables among them) open the display at initialisation.
bool Initialise()
{
    static RuxTestXServer* server = new RuxTestXServer({{1280, 720, 24}});
    return server->Running() && RuxAppFrameworkInitialize();
}

void BM_FrameHandler(benchmark::State& state)
{
    // The camera is the fake V4L2 layer's (never started: frames go to the handler directly).
    RuxFakeV4l2 fake;
    RuxFakeV4l2::Node node;
    node.card = "Bench Camera";
    node.formats = {{v4l2_fourcc('Y', 'U', 'Y', 'V'),
                     {RuxFakeV4l2::Size(kWidth, kHeight, {RuxFakeV4l2::Discrete(1, 30)})}}};
    node.bufferLength = uint32_t(kWidth) * kHeight * 2;
    fake.AddNode("/dev/video0", node);
    if (!Initialise())
    {
        state.SkipWithError("framework initialisation failed");
        return;
    }
    RuxAllocator* a = RuxMallocAllocatorGetDefault();
    RuxVideoCapturer camera{};
    RuxAppCapturer capturer{};
    if (!RuxVideoCapturerConstruct(&camera, "Bench Camera", "/dev/video0", a) ||
        !RuxAppCapturerConstruct(&capturer, 16, 9, 82944000, nullptr, false, nullptr, nullptr,
                                 nullptr, nullptr, a))
    {
        state.SkipWithError("construction failed");
        RuxAppFrameworkUninitialize();
        return;
    }
    RuxVector_RuxVideoCapturerCapability modes;
    RuxVectorConstructDefault(&modes, a);
    RuxVideoCapturerCapability mode;
    RuxMediaFormatConstructCStr(&mode.format, "YUY2");
    mode.width = kWidth;
    mode.height = kHeight;
    mode.frameInterval = 33333333;
    RuxVectorPushBack(&modes, &mode);
    const bool ready = RuxAppCapturerSetCamera(&capturer, &camera, &modes, false) &&
                       RuxAppCapturerSetUserDownsampling(&capturer, 3, 4);
    RuxVectorDestruct(&modes);
    const std::vector<uint8_t> bytes = Picture();
    RuxMediaFormat yuy2;
    RuxMediaFormatConstructCStr(&yuy2, "YUY2");
    RuxVideoFrame frame;
    if (!ready || !RuxVideoFrameConstructFromExternal(&frame, bytes.data(), bytes.size(), &yuy2,
                                                      kWidth, kHeight, 1, 1, 0, 0, a))
    {
        state.SkipWithError("set-up failed");
    }
    else
    {
        for (auto _ : state)
        {
            RuxAppCapturerProcessVideoSample_(&camera, &frame, capturer.videoSource);
            benchmark::DoNotOptimize(
                RuxYuv420ImageGetStartPixelY(&capturer.videoSource->lastImage));
        }
        if (RuxYuv420ImageGetWidth(&capturer.videoSource->lastImage) != 960)
            state.SkipWithError("the picture is not 960 wide");
        RuxVideoFrameDestruct(&frame);
    }
    RuxAppCapturerDestruct(&capturer);
    RuxVideoCapturerDestruct(&camera);
    RuxAppFrameworkUninitialize();
}
BENCHMARK(BM_FrameHandler)->Unit(benchmark::kMicrosecond);

// The same crop (the whole 1280x720 frame: the 16:9 crop of a 16:9 mode) through the converter
// and the scaler, into images built once.
void BM_ConverterAndScaler(benchmark::State& state)
{
    if (!Initialise())
    {
        state.SkipWithError("framework initialisation failed");
        return;
    }
    RuxAllocator* a = RuxMallocAllocatorGetDefault();
    const std::vector<uint8_t> bytes = Picture();
    RuxYuv420Image full, scaled;
    if (!RuxYuv420ImageConstruct(&full, kWidth, kHeight, a, a) ||
        !RuxYuv420ImageConstruct(&scaled, 960, 540, a, a))
    {
        state.SkipWithError("images failed");
        RuxAppFrameworkUninitialize();
        return;
    }
    for (auto _ : state)
    {
        RuxVideoCommonYuyvToI420(
            RuxYuv420ImageGetStartPixelY(&full), RuxYuv420ImageGetPitchY(&full),
            RuxYuv420ImageGetStartPixelU(&full), RuxYuv420ImageGetPitchU(&full),
            RuxYuv420ImageGetStartPixelV(&full), RuxYuv420ImageGetPitchV(&full), bytes.data(),
            kWidth * 2, kWidth, kHeight);
        RuxYuv420ImageScale(&full, &scaled, a);
        benchmark::DoNotOptimize(RuxYuv420ImageGetStartPixelY(&scaled));
    }
    RuxYuv420ImageDestruct(&scaled);
    RuxYuv420ImageDestruct(&full);
    RuxAppFrameworkUninitialize();
}
BENCHMARK(BM_ConverterAndScaler)->Unit(benchmark::kMicrosecond);
}  // namespace

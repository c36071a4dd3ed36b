// The capturer's camera frame path beside the conversions it is made of: a 1280x720 YUY2 camera
// frame with the user's 3/4 downsampling, through the frame handler (centre crop, the YUY2
// converter, the scaler to 960x540, the last picture kept, the outgoing frame built; no encoder
// and no preview), next to the YUY2 converter and the scaler called directly on the same crop
// into images made once. And the capturer's microphone chain per 40 ms frame at 32000 Hz
// (voice detector, noise suppressor, gain control, noise attenuator, level; the echo suppressor
// off; the microphone muted so that nothing is queued) beside speexdsp's preprocessor with
// denoise, VAD and AGC on the same frames (two 20 ms frames). The signal is a 1 kHz tone at
// -20 dBFS over seeded white noise 30 dB below; the cost of either hardly depends on it. With the
// echo suppressor on, beside speexdsp's echo canceller with that preprocessor, both given the
// frame itself as the loudspeaker audio.
//
// Run on one core: taskset -c 2 build/bench/bench/RuxAppCapturer_bench
//   (cmake --preset bench && cmake --build build/bench --target RuxAppCapturer_bench)
#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "RuxAppCapturer.h"
#include "RuxAppFramework.h"
#include "RuxAudioAES.h"
#include "RuxAudioCapturer.h"
#include "RuxAudioCapturerBackEnd.h"
#include "RuxAudioOldAgc.h"
#include "RuxDeviceManagerTesting.h"
#include "RuxFakeV4l2.h"
#include "RuxMallocAllocator.h"
#include "RuxMediaFrame.h"
#include "RuxPcmFrame.h"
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
    // Stopped at exit (every benchmark uninitialises the framework before).
    static RuxTestXServer server({{1280, 720, 24}});
    return server.Running() && RuxAppFrameworkInitialize();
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
// ---- The microphone chain ----
constexpr uint32_t kMicRate = 32000;
constexpr uint32_t kMicFrame = 1280;  // 40 ms

// A capture back end that captures nothing: the frames are handed to the handler directly.
bool BenchMicConstruct(RuxAudioCapturer*, void*)
{
    return true;
}
void BenchMicDestruct(RuxAudioCapturer*) {}
bool BenchMicStart(RuxAudioCapturer*)
{
    return true;
}
void BenchMicStop(RuxAudioCapturer*) {}
bool BenchMicRestart(RuxAudioCapturer*)
{
    return true;
}
bool BenchMicSwitch(RuxAudioCapturer*, RuxAudioCapturer*)
{
    return false;
}
bool BenchMicHasVolume(RuxAudioCapturer*, bool* yes)
{
    *yes = false;
    return true;
}
bool BenchMicGetVolume(RuxAudioCapturer*, uint32_t*)
{
    return false;
}
bool BenchMicSetVolume(RuxAudioCapturer*, uint32_t)
{
    return false;
}
const RuxAudioCapturerBackEnd kBenchMicBackEnd = {
    BenchMicConstruct, BenchMicDestruct,  BenchMicStart,     BenchMicStop,     BenchMicRestart,
    BenchMicSwitch,    BenchMicHasVolume, BenchMicGetVolume, BenchMicSetVolume};

// Ten seconds of the signal, in 40 ms frames.
std::vector<std::vector<int16_t>> MicFrames()
{
    std::vector<std::vector<int16_t>> frames(250, std::vector<int16_t>(kMicFrame));
    uint32_t x = 11, n = 0;
    for (auto& f : frames)
        for (int16_t& v : f)
        {
            x = x * 1103515245u + 12345u;
            const double noise = (double((x >> 16) & 0x7fff) / 16384.0 - 1.0) * 3277 * 0.0316;
            v = int16_t(std::lround(
                3277 * std::sqrt(2.0) * std::sin(2 * M_PI * 1000 * n++ / kMicRate) + noise));
        }
    return frames;
}

// With echoSuppressor, a suppressor of the participant's size (40 ms frames, 50 ms tail) is on and
// each frame's 40 ms of loudspeaker audio (the same signal, as a full echo) goes in first as four
// 10 ms blocks, timed with the frame, as the playback thread would hand it over.
void RunMicrophoneChain(benchmark::State& state, bool echoSuppressor)
{
    RuxAudioCapturerSetBackEndForTest(&kBenchMicBackEnd);
    if (!Initialise())
    {
        state.SkipWithError("framework initialisation failed");
        RuxAudioCapturerSetBackEndForTest(nullptr);
        return;
    }
    RuxAllocator* a = RuxMallocAllocatorGetDefault();
    RuxAudioCapturer mic{};
    RuxAppCapturer capturer{};
    const bool built = RuxAudioCapturerConstruct(&mic, "Bench Microphone", "bench-mic", "", nullptr,
                                                 false, false, a) &&
                       RuxAppCapturerConstruct(&capturer, 16, 9, 82944000, nullptr, false, nullptr,
                                               nullptr, nullptr, nullptr, a) &&
                       RuxAppCapturerSetMicrophone(&capturer, &mic, false) &&
                       RuxAppCapturerStartMicrophoneTest(&capturer) &&
                       RuxAppCapturerMuteMicrophone(&capturer);
    // The gain control is on, as the client core runs it; the noise suppressor runs with it.
    if (built && capturer.agc)
        RuxAudioOldAgcEnable(capturer.agc);
    RuxAudioAES aes{};
    const bool aesBuilt =
        echoSuppressor && RuxAudioAESConstruct(&aes, kMicFrame, kMicRate, kMicRate / 20, a);
    if (aesBuilt)
    {
        RuxAudioAesSetAesOn(&aes);
        capturer.echoSuppressor = &aes;
    }
    const std::vector<std::vector<int16_t>> frames = MicFrames();
    RuxPcmFrame pcm;
    if (!built || echoSuppressor != aesBuilt || !RuxPcmFrameConstruct(&pcm, 16, kMicRate, 1, a))
        state.SkipWithError("set-up failed");
    else
    {
        size_t i = 0;
        for (auto _ : state)
        {
            state.PauseTiming();
            RuxPcmFrameSetSamples(&pcm, kMicFrame, frames[i++ % frames.size()].data());
            RuxMediaFrame frame;
            RuxMediaFrameConstruct(&frame, &pcm, 0, 0, a);
            state.ResumeTiming();
            if (aesBuilt)
            {
                const int16_t* far = frames[(i - 1) % frames.size()].data();
                int32_t speech = 1, voiced = 1, activity = 1;
                for (uint32_t b = 0; b < 4; ++b)
                    RuxAudioAESUpdateReferenceInformation(&aes, far + b * kMicFrame / 4,
                                                          kMicFrame / 4, &speech, &voiced,
                                                          &activity, 1, kMicRate, 1);
            }
            RuxAppCapturerProcessAudioFrame_(&mic, &frame, RuxAudioCapturerGetCallbackData(&mic));
            state.PauseTiming();
            RuxMediaFrameDestruct(&frame);
            state.ResumeTiming();
        }
        RuxPcmFrameDestruct(&pcm);
        state.counters["level_dB"] = RuxAppCapturerGetMicrophoneLevel(&capturer);
    }
    RuxAppCapturerStopAudio(&capturer, false);
    capturer.echoSuppressor = nullptr;
    RuxAppCapturerDestruct(&capturer);
    if (aesBuilt)
        RuxAudioAESDestruct(&aes);
    RuxAudioCapturerDestruct(&mic);
    RuxAppFrameworkUninitialize();
    RuxAudioCapturerSetBackEndForTest(nullptr);
}
void BM_MicrophoneChain(benchmark::State& state)
{
    RunMicrophoneChain(state, false);
}
BENCHMARK(BM_MicrophoneChain)->Unit(benchmark::kMicrosecond);

void BM_MicrophoneChainWithEchoSuppressor(benchmark::State& state)
{
    RunMicrophoneChain(state, true);
}
BENCHMARK(BM_MicrophoneChainWithEchoSuppressor)->Unit(benchmark::kMicrosecond);

// speexdsp's preprocessor on the same 40 ms frames, as two 20 ms frames.
void BM_SpeexPreprocessor(benchmark::State& state)
{
    SpeexPreprocessState* st = speex_preprocess_state_init(int(kMicFrame / 2), int(kMicRate));
    int on = 1;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_VAD, &on);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &on);
    float level = 7079.0f;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC_LEVEL, &level);
    const std::vector<std::vector<int16_t>> frames = MicFrames();
    std::vector<int16_t> work(kMicFrame);
    size_t i = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        work = frames[i++ % frames.size()];
        state.ResumeTiming();
        speex_preprocess_run(st, work.data());
        speex_preprocess_run(st, work.data() + kMicFrame / 2);
        benchmark::DoNotOptimize(work.data());
    }
    speex_preprocess_state_destroy(st);
}
BENCHMARK(BM_SpeexPreprocessor)->Unit(benchmark::kMicrosecond);

// speexdsp's echo canceller (20 ms frames, 50 ms tail) with its preprocessor (denoise, VAD, AGC,
// residual echo) on the same frames and the same loudspeaker audio.
void BM_SpeexEchoCancellerAndPreprocessor(benchmark::State& state)
{
    const int half = int(kMicFrame / 2);
    SpeexEchoState* echo = speex_echo_state_init(half, int(kMicRate / 20));
    int rate = int(kMicRate);
    speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    SpeexPreprocessState* st = speex_preprocess_state_init(half, int(kMicRate));
    int on = 1;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_VAD, &on);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &on);
    float level = 7079.0f;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC_LEVEL, &level);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
    const std::vector<std::vector<int16_t>> frames = MicFrames();
    std::vector<int16_t> work(kMicFrame), out(kMicFrame);
    size_t i = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        work = frames[i % frames.size()];
        const int16_t* far = frames[i++ % frames.size()].data();
        state.ResumeTiming();
        for (int k = 0; k < 2; ++k)
        {
            speex_echo_cancellation(echo, work.data() + k * half, far + k * half,
                                    out.data() + k * half);
            speex_preprocess_run(st, out.data() + k * half);
        }
        benchmark::DoNotOptimize(out.data());
    }
    speex_preprocess_state_destroy(st);
    speex_echo_state_destroy(echo);
}
BENCHMARK(BM_SpeexEchoCancellerAndPreprocessor)->Unit(benchmark::kMicrosecond);
}  // namespace

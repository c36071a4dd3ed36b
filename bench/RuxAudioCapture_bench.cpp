// The capture analysis beside its yardsticks: the real FFT of 256, 512 and 1024 points beside
// FFTW (single precision, FFTW_MEASURE plans), forward and inverse; the capture chain (voice
// activity detector, noise suppressor, gain control on 40 ms frames) per second of audio at 32000
// and 48000 Hz beside speexdsp's preprocessor with denoise, VAD and AGC on (20 ms frames).
//
// The Quality rows run both once over the same signals and report as counters: VAD hit rate on
// the 10 ms blocks where the clean speech is above -40 dBFS and the flag rate on blocks more than
// 200 ms from speech (espeak-ng speech at -25 dBFS in sox pink noise 20 dB below); the level change
// of the noise-only stretches after the first second; and the output level of -40 dBFS speech
// (noise 20 dB below) over its last 2 s of 12.
//
// Run on one core: taskset -c 2 build/bench/bench/RuxAudioCapture_bench   (cmake --preset bench
// && cmake --build build/bench --target RuxAudioCapture_bench). Needs espeak-ng and sox on PATH.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "RuxAudioBenchSignals.h"
#include "RuxAudioCommon.h"
#include "RuxAudioNS.h"
#include "RuxAudioOldAgc.h"
#include "RuxAudioRFFT.h"
#include "RuxAudioVad.h"
#include "RuxMallocAllocator.h"

namespace
{
void Scale(std::vector<int16_t>& s, double factor)
{
    for (int16_t& v : s)
        v = static_cast<int16_t>(std::clamp(std::lround(v * factor), -32768L, 32767L));
}

struct Signals
{
    std::vector<int16_t> clean, noise, mixed;
    std::vector<int32_t> speech;  // per 10 ms block: clean speech above -40 dBFS
};

// espeak-ng speech with pauses of 0.7 s (repeated to seconds), at speechDbfs over its blocks
// above -50 dBFS, plus sox pink noise 20 dB below.
Signals MakeSignals(uint32_t rate, double seconds, double speechDbfs)
{
    Signals s;
    const size_t pause = rate * 7 / 10;
    std::vector<int16_t> once(pause, 0);
    for (const char* phrase : {"The quick brown fox jumps over the lazy dog.",
                               "Please call me back when you are ready."})
    {
        const std::vector<int16_t> spoken =
            ReadPipe(std::string("espeak-ng -v en -s 150 --stdout \"") + phrase +
                     "\" 2>/dev/null | sox -D -t wav - -r " + std::to_string(rate) +
                     " -c 1 -b 16 -e signed-integer -t raw - 2>/dev/null");
        if (spoken.empty())
            return {};
        once.insert(once.end(), spoken.begin(), spoken.end());
        once.resize(once.size() + pause, 0);
    }
    const size_t count = static_cast<size_t>(seconds * rate);
    while (s.clean.size() < count) s.clean.insert(s.clean.end(), once.begin(), once.end());
    s.clean.resize(count);
    const size_t block = rate / 100;
    double sum = 0;
    size_t active = 0;
    for (size_t at = 0; at + block <= count; at += block)
        if (LevelDbfs(s.clean, at, block) > -50)
        {
            for (size_t i = at; i < at + block; ++i)
                sum += static_cast<double>(s.clean[i]) * s.clean[i];
            active += block;
        }
    Scale(s.clean,
          std::pow(10.0, (speechDbfs - 10 * std::log10(sum / active / (32768.0 * 32768.0))) / 20));
    s.noise = ReadPipe("sox -R -D -n -r " + std::to_string(rate) +
                       " -c 1 -b 16 -e signed-integer -t raw - synth " +
                       std::to_string(seconds + 0.1) + " pinknoise vol 0.3 2>/dev/null");
    if (s.noise.size() < count)
        return {};
    s.noise.resize(count);
    Scale(s.noise, std::pow(10.0, (speechDbfs - 20 - LevelDbfs(s.noise, 0, count)) / 20));
    s.mixed.resize(count);
    for (size_t i = 0; i < count; ++i)
        s.mixed[i] = static_cast<int16_t>(std::clamp(s.clean[i] + s.noise[i], -32768, 32767));
    for (size_t at = 0; at + block <= count; at += block)
        s.speech.push_back(LevelDbfs(s.clean, at, block) > -40 ? 1 : 0);
    return s;
}

std::vector<bool> FarFromSpeech(const std::vector<int32_t>& speech)
{
    std::vector<bool> far(speech.size(), true);
    for (size_t i = 0; i < speech.size(); ++i)
        if (speech[i])
            for (size_t j = i > 20 ? i - 20 : 0; j < std::min(speech.size(), i + 21); ++j)
                far[j] = false;
    return far;
}

// ---- FFT ----

void FftRux(benchmark::State& state, bool inverse)
{
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    RuxAudioRFFT fft;
    RuxAudioRFFTConstruct(&fft, n, RuxMallocAllocatorGetDefault());
    RuxAudioRFFTSetForwardScaling(&fft, true);
    std::vector<float> in(n), out(n);
    std::mt19937 engine(1);
    for (float& v : in) v = static_cast<float>(engine() % 2000) - 1000.0f;
    for (auto _ : state)
    {
        if (inverse)
            RuxAudioRFFTInverseTransform(&fft, in.data(), n, out.data());
        else
            RuxAudioRFFTForwardTransform(&fft, in.data(), n, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    RuxAudioRFFTDestruct(&fft);
}

void FftFftw(benchmark::State& state, bool inverse)
{
    const int n = static_cast<int>(state.range(0));
    float* real = fftwf_alloc_real(n);
    fftwf_complex* spectrum = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan plan = inverse ? fftwf_plan_dft_c2r_1d(n, spectrum, real, FFTW_MEASURE)
                              : fftwf_plan_dft_r2c_1d(n, real, spectrum, FFTW_MEASURE);
    std::mt19937 engine(1);
    for (int i = 0; i < n; ++i) real[i] = static_cast<float>(engine() % 2000) - 1000.0f;
    for (int i = 0; i <= n / 2; ++i)
    {
        spectrum[i][0] = static_cast<float>(engine() % 2000) - 1000.0f;
        spectrum[i][1] = 0;
    }
    for (auto _ : state)
    {
        // c2r overwrites its input: the timing includes no refill, as FFTW's own benchmarks do.
        fftwf_execute(plan);
        benchmark::DoNotOptimize(real);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(real);
    fftwf_free(spectrum);
}

void BM_FftForwardRux(benchmark::State& state)
{
    FftRux(state, false);
}
void BM_FftForwardFftw(benchmark::State& state)
{
    FftFftw(state, false);
}
void BM_FftInverseRux(benchmark::State& state)
{
    FftRux(state, true);
}
void BM_FftInverseFftw(benchmark::State& state)
{
    FftFftw(state, true);
}
BENCHMARK(BM_FftForwardRux)->Arg(256)->Arg(512)->Arg(1024);
BENCHMARK(BM_FftForwardFftw)->Arg(256)->Arg(512)->Arg(1024);
BENCHMARK(BM_FftInverseRux)->Arg(256)->Arg(512)->Arg(1024);
BENCHMARK(BM_FftInverseFftw)->Arg(256)->Arg(512)->Arg(1024);

// ---- Capture chain ----

class RuxChain
{
public:
    explicit RuxChain(uint32_t rate) : frame_(rate * 40 / 1000)
    {
        RuxAllocator* allocator = RuxMallocAllocatorGetDefault();
        RuxAudioVadConstruct(&vad_, rate, 1, rate / 100, allocator);
        RuxAudioNoiseSuppressorConstruct(&ns_, frame_, rate, allocator);
        RuxAudioOldAgcConstruct(&agc_, rate, 1, frame_, 77);
        RuxAudioNoiseSuppressorEnable(&ns_);
        RuxAudioOldAgcEnable(&agc_);
    }
    ~RuxChain()
    {
        RuxAudioVadDestruct(&vad_);
        RuxAudioNoiseSuppressorDestruct(&ns_);
        RuxAudioOldAgcDestruct(&agc_);
    }
    uint32_t frame() const { return frame_; }
    // One frame in place with each stage switched on or off; the detector's flags land in flags.
    void Process(int16_t* samples, bool suppress, bool gain, int32_t* flags)
    {
        int32_t level = 0, speech = 0, voiced = 0;
        RuxAudioVadProcess(&vad_, samples, frame_, &level, &speech, &voiced);
        std::copy_n(vad_.speechFlags, RUX_AUDIO_VAD_FLAG_CAPACITY, flags);
        if (suppress)
            RuxAudioNoiseSuppressorProcess(&ns_, samples, flags, samples);
        if (gain)
        {
            RuxAudioOldAgcSetSpeechFlags(&agc_, flags);
            RuxAudioOldAgcProcess(&agc_, samples);
        }
    }
    const RuxAudioOldAgc& agc() const { return agc_; }

private:
    uint32_t frame_;
    RuxAudioVad vad_;
    RuxAudioNoiseSuppressor ns_;
    RuxAudioOldAgc agc_;
};

class SpeexChain
{
public:
    SpeexChain(uint32_t rate, bool denoise, bool agc) : frame_(rate * 20 / 1000)
    {
        state_ = speex_preprocess_state_init(static_cast<int>(frame_), static_cast<int>(rate));
        int on = 1, off = 0;
        speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_DENOISE, denoise ? &on : &off);
        speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_VAD, &on);
        speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_AGC, agc ? &on : &off);
        // The same target as ours: 77 dB of Q16 RMS, an RMS of 7079.
        float level = 7079.0f;
        speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_AGC_LEVEL, &level);
    }
    ~SpeexChain() { speex_preprocess_state_destroy(state_); }
    uint32_t frame() const { return frame_; }
    int Process(int16_t* samples) { return speex_preprocess_run(state_, samples); }

private:
    uint32_t frame_;
    SpeexPreprocessState* state_;
};

const Signals& SignalsAt(uint32_t rate)
{
    static Signals at32 = MakeSignals(32000, 4, -25);
    static Signals at48 = MakeSignals(48000, 4, -25);
    return rate == 32000 ? at32 : at48;
}

void BM_CaptureChainRux(benchmark::State& state)
{
    const uint32_t rate = static_cast<uint32_t>(state.range(0));
    const Signals& s = SignalsAt(rate);
    if (s.mixed.empty())
    {
        state.SkipWithError("espeak-ng or sox is not installed");
        return;
    }
    RuxChain chain(rate);
    std::vector<int16_t> audio(rate);
    int32_t flags[RUX_AUDIO_VAD_FLAG_CAPACITY];
    size_t offset = 0;
    for (auto _ : state)
    {
        std::copy_n(s.mixed.begin() + offset, rate, audio.begin());
        offset = (offset + rate) % (s.mixed.size() - rate);
        for (uint32_t at = 0; at + chain.frame() <= rate; at += chain.frame())
            chain.Process(audio.data() + at, true, true, flags);
        benchmark::DoNotOptimize(audio.data());
    }
    state.SetLabel("time per second of audio");
}

void BM_CaptureChainSpeexdsp(benchmark::State& state)
{
    const uint32_t rate = static_cast<uint32_t>(state.range(0));
    const Signals& s = SignalsAt(rate);
    if (s.mixed.empty())
    {
        state.SkipWithError("espeak-ng or sox is not installed");
        return;
    }
    SpeexChain chain(rate, true, true);
    std::vector<int16_t> audio(rate);
    size_t offset = 0;
    for (auto _ : state)
    {
        std::copy_n(s.mixed.begin() + offset, rate, audio.begin());
        offset = (offset + rate) % (s.mixed.size() - rate);
        for (uint32_t at = 0; at + chain.frame() <= rate; at += chain.frame())
            benchmark::DoNotOptimize(chain.Process(audio.data() + at));
    }
    state.SetLabel("time per second of audio");
}
BENCHMARK(BM_CaptureChainRux)->Arg(32000)->Arg(48000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CaptureChainSpeexdsp)->Arg(32000)->Arg(48000)->Unit(benchmark::kMicrosecond);

// ---- Quality, once ----

void BM_Quality(benchmark::State& state)
{
    const uint32_t rate = 32000;
    const Signals s = MakeSignals(rate, 12, -25);
    const Signals quiet = MakeSignals(rate, 12, -40);
    if (s.mixed.empty() || quiet.mixed.empty())
    {
        state.SkipWithError("espeak-ng or sox is not installed");
        return;
    }
    const size_t block = rate / 100;
    const std::vector<bool> far = FarFromSpeech(s.speech);
    auto rates = [&](const std::vector<int32_t>& flags, double* hit, double* falseRate)
    {
        size_t speech = 0, hits = 0, farBlocks = 0, alarms = 0;
        for (size_t b = 0; b < std::min(flags.size(), s.speech.size()); ++b)
        {
            speech += s.speech[b];
            hits += s.speech[b] && flags[b];
            farBlocks += far[b];
            alarms += far[b] && flags[b];
        }
        *hit = static_cast<double>(hits) / speech;
        *falseRate = static_cast<double>(alarms) / farBlocks;
    };
    // Level change of the noise-only blocks after the first second; lag in blocks.
    auto attenuation = [&](const std::vector<int16_t>& out, size_t lag)
    {
        double in = 0, got = 0;
        for (size_t b = 100; b + lag < s.speech.size(); ++b)
            if (far[b])
            {
                in += std::pow(10, LevelDbfs(s.mixed, b * block, block) / 10);
                got += std::pow(10, LevelDbfs(out, (b + lag) * block, block) / 10);
            }
        return 10 * std::log10(got / in);
    };
    for (auto _ : state)
    {
        // Ours: detector flags and the suppressor (gain control off) on the speech in noise.
        std::vector<int16_t> out = s.mixed;
        std::vector<int32_t> flags;
        {
            RuxChain chain(rate);
            int32_t frameFlags[RUX_AUDIO_VAD_FLAG_CAPACITY];
            for (uint32_t at = 0; at + chain.frame() <= out.size(); at += chain.frame())
            {
                chain.Process(out.data() + at, true, false, frameFlags);
                flags.insert(flags.end(), frameFlags, frameFlags + 4);
            }
        }
        double hit = 0, falseRate = 0;
        rates(flags, &hit, &falseRate);
        state.counters["rux_vad_hit"] = hit;
        state.counters["rux_vad_far"] = falseRate;
        // The detector delays by one block and the suppressor by one more.
        state.counters["rux_noise_dB"] = attenuation(out, 2);

        out = s.mixed;
        flags.clear();
        {
            SpeexChain chain(rate, true, false);
            for (uint32_t at = 0; at + chain.frame() <= out.size(); at += chain.frame())
            {
                const int v = chain.Process(out.data() + at);
                flags.insert(flags.end(), 2, v);
            }
        }
        rates(flags, &hit, &falseRate);
        state.counters["speex_vad_hit"] = hit;
        state.counters["speex_vad_far"] = falseRate;
        state.counters["speex_noise_dB"] = attenuation(out, 0);

        // Gain: -40 dBFS speech, output level over the last 2 s.
        const size_t from = 10 * rate, count = quiet.mixed.size() - from;
        out = quiet.mixed;
        {
            RuxChain chain(rate);
            int32_t frameFlags[RUX_AUDIO_VAD_FLAG_CAPACITY];
            for (uint32_t at = 0; at + chain.frame() <= out.size(); at += chain.frame())
                chain.Process(out.data() + at, false, true, frameFlags);
        }
        state.counters["input_dBFS"] = LevelDbfs(quiet.mixed, from, count);
        state.counters["rux_agc_out_dBFS"] = LevelDbfs(out, from, count);
        out = quiet.mixed;
        {
            SpeexChain chain(rate, false, true);
            for (uint32_t at = 0; at + chain.frame() <= out.size(); at += chain.frame())
                chain.Process(out.data() + at);
        }
        state.counters["speex_agc_out_dBFS"] = LevelDbfs(out, from, count);
    }
}
BENCHMARK(BM_Quality)->Iterations(1)->Unit(benchmark::kMillisecond);

struct Startup
{
    Startup() { RuxAudioCommonInitialize(); }
};
const Startup kStartup;

}  // namespace

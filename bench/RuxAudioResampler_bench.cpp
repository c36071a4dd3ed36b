// The sample-rate converter beside speexdsp's resampler (quality 10, and 3 for context): CPU per
// second of audio, converted in 10 ms blocks, at 48000 -> 16000 mono, 44100 -> 48000 stereo and
// 8000 -> 48000 mono. The Quality rows convert the same sox-made tones once and report THD+N of a
// 1 kHz sine and the stop-band level at 12 kHz (dB below the input tone) as counters.
//
// Run on one core: taskset -c 2 build/bench/bench/RuxAudioResampler_bench   (cmake --preset bench
// && cmake --build build/bench --target RuxAudioResampler_bench). Needs sox on PATH.
#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RuxAudioResampler.h"
#include "RuxMallocAllocator.h"
#include "RuxOs.h"

namespace
{
struct Pair
{
    const char* name;
    uint32_t in, out, channels;
    double stopTone, stopAt;  // a stop-band tone and where its strongest product lands
};

const Pair kPairs[] = {
    {"48000to16000mono", 48000, 16000, 1, 12002, 3998},
    {"44100to48000stereo", 44100, 48000, 2, 20000, 23900},  // image at 24100, folded
    {"8000to48000mono", 8000, 48000, 1, 3902, 11902},
};

// One second of a sox-made tone (or sweep), every channel alike; empty without sox.
std::vector<int16_t> Sox(uint32_t rate, uint32_t channels, const std::string& synth)
{
    const std::string command =
        "sox -D -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
        " -b 16 -e signed-integer -t raw - synth 1 " + synth + " 2>/dev/null";
    std::vector<int16_t> samples(static_cast<size_t>(rate) * channels);
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    const size_t got = fread(samples.data(), 2, samples.size(), pipe);
    pclose(pipe);
    if (got != samples.size())
        return {};
    return samples;
}

// A converter under test: converts one block, answers the output frames.
using Convert = std::function<size_t(const int16_t* in, size_t frames, int16_t* out)>;

struct Rux
{
    std::unique_ptr<RuxAudioResampler> c = std::make_unique<RuxAudioResampler>();
    Pair pair;
    explicit Rux(const Pair& p) : pair(p)
    {
        RuxOsInitialize();
        RuxAudioResamplerConstruct(c.get(), p.in, p.out, 2, p.channels,
                                   RuxMallocAllocatorGetDefault());
    }
    ~Rux() { RuxAudioResamplerDestruct(c.get()); }
    size_t operator()(const int16_t* in, size_t frames, int16_t* out)
    {
        uint32_t bytes = 0;
        RuxAudioResamplerResample(c.get(), in, pair.in, out, pair.out, &bytes,
                                  static_cast<uint32_t>(frames), 2, pair.channels);
        return bytes / 2 / pair.channels;
    }
};

struct Speex
{
    SpeexResamplerState* s;
    Pair pair;
    Speex(const Pair& p, int quality) : pair(p)
    {
        int error = 0;
        s = speex_resampler_init(p.channels, p.in, p.out, quality, &error);
        speex_resampler_skip_zeros(s);
    }
    ~Speex() { speex_resampler_destroy(s); }
    size_t operator()(const int16_t* in, size_t frames, int16_t* out)
    {
        spx_uint32_t inLength = static_cast<spx_uint32_t>(frames);
        spx_uint32_t outLength = static_cast<spx_uint32_t>(frames * pair.out / pair.in + 2);
        speex_resampler_process_interleaved_int(s, in, &inLength, out, &outLength);
        return outLength;
    }
};

std::vector<int16_t> Run(Convert convert, const Pair& p, const std::vector<int16_t>& in)
{
    const size_t block = p.in / 100;
    std::vector<int16_t> out, part((block * p.out / p.in + 2) * p.channels);
    for (size_t at = 0; at + block <= in.size() / p.channels; at += block)
    {
        const size_t frames = convert(in.data() + at * p.channels, block, part.data());
        out.insert(out.end(), part.begin(), part.begin() + frames * p.channels);
    }
    return out;
}

// Complex amplitude of frequency in the first channel over count frames from start.
std::complex<double> Tone(const std::vector<int16_t>& s, uint32_t channels, double rate,
                          double frequency, size_t start, size_t count)
{
    std::complex<double> sum = 0;
    for (size_t n = 0; n < count; ++n)
        sum += static_cast<double>(s[(start + n) * channels]) *
               std::polar(1.0, -2 * M_PI * frequency * static_cast<double>(n) / rate);
    return 2.0 * sum / static_cast<double>(count);
}

void Speed(benchmark::State& state, const Pair& p, Convert convert)
{
    std::vector<int16_t> in = Sox(p.in, p.channels, "sine 200-3000 vol 0.5");
    if (in.empty())
        in.assign(static_cast<size_t>(p.in) * p.channels, 1000);
    const size_t block = p.in / 100;
    std::vector<int16_t> out((block * p.out / p.in + 2) * p.channels);
    for (auto _ : state)
    {
        for (size_t at = 0; at + block <= p.in; at += block)
            benchmark::DoNotOptimize(convert(in.data() + at * p.channels, block, out.data()));
    }
    state.SetLabel("time per second of audio");
}

void Quality(benchmark::State& state, const Pair& p, std::function<Convert()> make)
{
    const std::vector<int16_t> sine = Sox(p.in, p.channels, "sine 1000 vol 0.5");
    const std::vector<int16_t> stop =
        Sox(p.in, p.channels, "sine " + std::to_string(p.stopTone) + " vol 0.5");
    if (sine.empty() || stop.empty())
    {
        state.SkipWithError("sox is not installed");
        return;
    }
    double thdn = 0, stopband = 0;
    for (auto _ : state)
    {
        // Half a second of steady output: whole periods of every tone used.
        const size_t start = p.out / 4, count = p.out / 2;
        const std::vector<int16_t> out = Run(make(), p, sine);
        const std::complex<double> a = Tone(out, p.channels, p.out, 1000, start, count);
        double residual = 0, signal = 0;
        for (size_t n = 0; n < count; ++n)
        {
            const double fit =
                std::real(a * std::polar(1.0, 2 * M_PI * 1000 * static_cast<double>(n) / p.out));
            const double y = out[(start + n) * p.channels];
            residual += (y - fit) * (y - fit);
            signal += fit * fit;
        }
        thdn = 10 * std::log10(residual / signal);
        const std::vector<int16_t> stopOut = Run(make(), p, stop);
        const double input = std::abs(Tone(stop, p.channels, p.in, p.stopTone, p.in / 4, p.in / 2));
        stopband =
            20 *
            std::log10(std::abs(Tone(stopOut, p.channels, p.out, p.stopAt, start, count)) / input);
    }
    state.counters["thdn_dB"] = thdn;
    state.counters["stopband_dB"] = stopband;
}

int Register()
{
    for (const Pair& p : kPairs)
    {
        benchmark::RegisterBenchmark((std::string("Speed/Rux/") + p.name).c_str(),
                                     [p](benchmark::State& s)
                                     {
                                         auto rux = std::make_shared<Rux>(p);
                                         Speed(s, p, [rux](auto... a) { return (*rux)(a...); });
                                     })
            ->Unit(benchmark::kMicrosecond);
        for (int quality : {10, 3})
        {
            benchmark::RegisterBenchmark(
                (std::string("Speed/SpeexQ") + std::to_string(quality) + "/" + p.name).c_str(),
                [p, quality](benchmark::State& s)
                {
                    auto speex = std::make_shared<Speex>(p, quality);
                    Speed(s, p, [speex](auto... a) { return (*speex)(a...); });
                })
                ->Unit(benchmark::kMicrosecond);
        }
        benchmark::RegisterBenchmark(
            (std::string("Quality/Rux/") + p.name).c_str(),
            [p](benchmark::State& s)
            {
                Quality(s, p,
                        [p]
                        {
                            auto rux = std::make_shared<Rux>(p);
                            return Convert([rux](auto... a) { return (*rux)(a...); });
                        });
            })
            ->Iterations(1);
        for (int quality : {10, 3})
        {
            benchmark::RegisterBenchmark(
                (std::string("Quality/SpeexQ") + std::to_string(quality) + "/" + p.name).c_str(),
                [p, quality](benchmark::State& s)
                {
                    Quality(s, p,
                            [p, quality]
                            {
                                auto speex = std::make_shared<Speex>(p, quality);
                                return Convert([speex](auto... a) { return (*speex)(a...); });
                            });
                })
                ->Iterations(1);
        }
    }
    return 0;
}
const int kRegistered = Register();
}  // namespace

// One mixing step of a speaker (RuxAudioPlaybackDeviceGetSamples) with 1, 8 and 32 active
// streams, at 640 samples (20 ms of 32 kHz mono) and 1920 samples (20 ms of 48 kHz stereo),
// beside a plain saturating sum of the same number of blocks (RuxAudioMixSamples).
//   Speaker: streams fed 20 ms frames of a quiet sine outside the timing (four frames per stream,
//     then four timed blocks), so every stream supplies every block; no mixed-data callback.
//     Counter allocs_per_block: blocks the speaker's allocator gave out during the timed mixing
//     per block (the run fails unless 0).
//   Plain: the saturating sum of as many 20 ms blocks into one.
// Bound: 32 streams of 1920 samples under 2 ms (10 % of the 20 ms period).
//   taskset -c 12 build/bench/bench/RuxAudioPlaybackDevice_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "RuxAudioCommon.h"
#include "RuxAudioMixer.h"
#include "RuxAudioPlaybackDevice.h"
#include "RuxAudioPlaybackStream.h"
#include "RuxOs.h"
#include "RuxTestAllocator.h"
#include "RuxUtils.h"

namespace
{
constexpr int kBlocksPerFeed = 4;

struct Format
{
    uint32_t rate, channels;
};

Format FormatOf(int64_t samples)
{
    return samples == 640 ? Format{32000, 1} : Format{48000, 2};
}

bool Initialize()
{
    static const bool done = RuxUtilsInitialize() && RuxOsInitialize() &&
                             RuxAudioCommonInitialize() && RuxAudioPlaybackDeviceInitialize() &&
                             RuxAudioPlaybackStreamInitialize();
    return done;
}

void Feed(const std::vector<RuxAudioPlaybackStream*>& streams, const Format& format,
          uint32_t samples, uint32_t* sequence)
{
    std::vector<int16_t> block(samples);
    for (int f = 0; f < kBlocksPerFeed; ++f, ++*sequence)
    {
        for (uint32_t i = 0; i < samples; ++i)
            block[i] = static_cast<int16_t>(
                800 * std::sin(2 * M_PI * 440 * (i / format.channels) / format.rate));
        for (RuxAudioPlaybackStream* s : streams)
        {
            RuxPcmFrame pcm;
            RuxPcmFrameConstruct(&pcm, 16, format.rate, format.channels, RuxAllocatorGetDefault());
            RuxPcmFrameSetSamples(&pcm, samples, block.data());
            RuxMediaFrame frame;
            RuxMediaFrameConstruct(&frame, &pcm, RuxTimeFromMilliseconds(20) * *sequence, 0,
                                   RuxAllocatorGetDefault());
            RuxAudioPlaybackStreamPlayAudioFrame(s, &frame);
            RuxMediaFrameDestruct(&frame);
            RuxPcmFrameDestruct(&pcm);
        }
    }
}

void BM_SpeakerMix(benchmark::State& state)
{
    if (!Initialize())
    {
        state.SkipWithError("module initialisation failed");
        return;
    }
    const int streamCount = static_cast<int>(state.range(0));
    const uint32_t samples = static_cast<uint32_t>(state.range(1));
    const Format format = FormatOf(samples);
    RuxTestAllocator allocator;
    RuxAudioPlaybackDevice speaker;
    if (!RuxAudioPlaybackDeviceConstruct(&speaker, "Bench", "bench", "", nullptr, false,
                                         allocator.get()))
    {
        state.SkipWithError("speaker construction failed");
        return;
    }
    // The streams' buffers take the speaker's format as it is when they are added.
    speaker.sampleRate.store(format.rate);
    speaker.numChannels.store(format.channels);
    std::vector<RuxAudioPlaybackStream*> streams;
    for (int i = 0; i < streamCount; ++i)
    {
        RuxAudioPlaybackStream* s = RuxAudioPlaybackDeviceAddStream(&speaker, nullptr);
        RuxAudioPlaybackStreamStart(s);
        streams.push_back(s);
    }
    std::vector<int16_t> out(samples);
    uint32_t sequence = 0;
    Feed(streams, format, samples, &sequence);
    Feed(streams, format, samples, &sequence);  // past the charging
    size_t allocations = 0;
    int64_t blocks = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        Feed(streams, format, samples, &sequence);
        const size_t before = allocator.sizes().size();
        state.ResumeTiming();
        for (int b = 0; b < kBlocksPerFeed; ++b)
            benchmark::DoNotOptimize(
                RuxAudioPlaybackDeviceGetSamples(&speaker, out.data(), samples));
        state.PauseTiming();
        allocations += allocator.sizes().size() - before;
        blocks += kBlocksPerFeed;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(blocks);
    state.counters["ns_per_block"] = benchmark::Counter(
        static_cast<double>(blocks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_block"] = blocks ? static_cast<double>(allocations) / blocks : 0;
    if (allocations != 0)
        state.SkipWithError("the mixing step allocated");
    RuxAudioPlaybackDeviceRemoveAllStreams(&speaker);
    RuxAudioPlaybackDeviceDestruct(&speaker);
}

void BM_PlainSum(benchmark::State& state)
{
    const int inputs = static_cast<int>(state.range(0));
    const int32_t samples = static_cast<int32_t>(state.range(1));
    std::vector<std::vector<int16_t>> blocks(inputs, std::vector<int16_t>(samples));
    std::vector<const int16_t*> pointers;
    for (int i = 0; i < inputs; ++i)
    {
        for (int32_t s = 0; s < samples; ++s)
            blocks[i][s] = static_cast<int16_t>(800 * std::sin(0.01 * (s + 7 * i)));
        pointers.push_back(blocks[i].data());
    }
    std::vector<int16_t> out(samples);
    int64_t count = 0;
    for (auto _ : state)
    {
        RuxAudioMixSamples(pointers.data(), out.data(), samples, inputs);
        benchmark::DoNotOptimize(out.data());
        ++count;
    }
    state.SetItemsProcessed(count);
    state.counters["ns_per_block"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Arguments(benchmark::internal::Benchmark* b)
{
    for (int64_t streams : {1, 8, 32})
    {
        for (int64_t samples : {640, 1920}) b->Args({streams, samples});
    }
}
}  // namespace

BENCHMARK(BM_SpeakerMix)->Apply(Arguments)->ArgNames({"streams", "samples"});
BENCHMARK(BM_PlainSum)->Apply(Arguments)->ArgNames({"inputs", "samples"});

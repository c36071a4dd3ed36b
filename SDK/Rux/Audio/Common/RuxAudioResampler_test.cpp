/*
 * Tests the converter through its C interface and also reads the struct's fields directly, so
 * field names and layout matter here. Each test makes a test allocator, then a converter that
 * borrows it, and destructs the converter by hand while the allocator still exists. The first
 * group checks exact integers and samples: filter geometry, refusals, allocation counts,
 * saturation, delay, history and copies. The second group runs sox signals through the converter
 * and compares levels with a numpy prediction, skipping itself when either tool is absent. Signals
 * pass through Convert, which sizes the output and returns just what was delivered.
 */
#include "RuxAudioResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "RuxAudioTestSignals.h"
#include "RuxTestAllocator.h"
#include "RuxTestPath.h"

namespace
{
// One input frame in the converter's position format, so steps can be written as multiples of it:
// 48000 -> 8000 consumes six input frames per output frame, a step of 6 x 2^49.
constexpr int64_t kFrame = int64_t{1} << 49;

// The converter is large (two fixed arrays); tests keep it on the heap.
struct Converter
{
    // The pointer owns the struct's memory and nothing behind it. The coefficient cache belongs to
    // the allocator given at construction, so a test must call RuxAudioResamplerDestruct itself
    // before that allocator leaves scope. make_unique also zero-fills the struct, before one of
    // the Construct functions sets it up.
    std::unique_ptr<RuxAudioResampler> c = std::make_unique<RuxAudioResampler>();
    RuxAudioResampler* operator->() { return c.get(); }
    RuxAudioResampler* get() { return c.get(); }
};

// Converts in one call; answers the output frames.
template <typename Sample>
std::vector<Sample> Convert(RuxAudioResampler* c, const std::vector<Sample>& in, uint32_t inRate,
                            uint32_t outRate, uint32_t channels = 1)
{
    // The vector holds interleaved samples, while the converter counts frames: 882 samples in two
    // channels are 441 frames.
    const uint32_t frames = static_cast<uint32_t>(in.size() / channels);
    // Rounding down and adding 2 covers the required ceil + 1 frames. For 800 frames 8000 -> 11025
    // the exact figure is 1102.5, so both forms give 1104. The product is taken in 64 bits because
    // frames x rate can exceed 32.
    std::vector<Sample> out((static_cast<uint64_t>(frames) * outRate / inRate + 2) * channels);
    uint32_t bytes = 0;
    // EXPECT, not ASSERT: an ASSERT returns without a value and would not compile in a function
    // that returns a vector. After a failed conversion the size is 0, so the caller gets an empty
    // vector.
    EXPECT_TRUE(RuxAudioResamplerResample(c, in.data(), inRate, out.data(), outRate, &bytes, frames,
                                          sizeof(Sample), channels));
    // The byte count covers all channels, so this division gives samples, not frames. The unused
    // tail of the oversized buffer is cut off here, which lets callers compare sizes and back()
    // directly.
    out.resize(bytes / sizeof(Sample));
    return out;
}

// Pins the integer results of the design at quality 15. Going down in rate lengthens the filter by
// the rate ratio: for 48000 -> 8000, (2 x 16 x 48000 + 4000) / 8000 = 192, then (192 x 16384 +
// 6960) / 13920 = 226 taps, each division rounding down. The upward and equal pairs stay at 38. A
// change to the rounding order shows up here as an off-by-one.
TEST(RuxAudioResampler, Designs)
{
    // -1: not part of the case.
    const struct
    {
        // Entries are the number of distinct output phases raised to a power of two: 44100 ->
        // 48000 reduces to 147:160, so 160 phases need 256 entries, while 48000 -> 8000 lands on
        // the same phase each time and needs 1. Entry length is taps raised likewise, 38 to 64 and
        // 226 to 256. Filter step and gain shrink with a downward ratio: 111360 / 6 = 18560. The
        // step is rounded down: 2^49 / 6 gives 0x555555555555.
        uint32_t in, out;
        int32_t taps, half, entries, entryLength;
        int64_t filterStep, gain, step;
    } cases[] = {
        {8000, 48000, 38, 19, 8, 64, 111360, 27839, 0x555555555555},
        {48000, 8000, 226, 113, 1, 256, 18560, 4640, 6 * kFrame},
        {32000, 8000, 151, -1, -1, -1, -1, -1, -1},
        {16000, 8000, 75, -1, -1, -1, -1, 13920, -1},
        {44100, 48000, 38, -1, 256, 64, -1, -1, -1},
        {48000, 44100, 41, -1, 256, 64, 102312, 25578, -1},
        {8000, 8000, 38, 19, -1, -1, -1, -1, -1},
        // Above 16 bits the pair is reduced first: 48000 -> 4000.
        {96000, 8000, 452, -1, -1, -1, -1, -1, -1},
    };
    for (const auto& d : cases)
    {
        SCOPED_TRACE(std::to_string(d.in) + " -> " + std::to_string(d.out));
        RuxTestAllocator allocator;
        Converter c;
        ASSERT_TRUE(RuxAudioResamplerConstruct(c.get(), d.in, d.out, 2, 1, allocator.get()));
        // Construction stores the level it resolved, so the answer is 15 and not the -1 that
        // stands for the default. The numbers in the table hold for this level alone, so a test
        // that changed the process default would disturb them.
        EXPECT_EQ(RuxAudioResamplerGetQuality(c.get()), 15);
        EXPECT_EQ(c->taps, d.taps);
        if (d.half >= 0)
        {
            EXPECT_EQ(c->half, d.half);
        }
        if (d.entries >= 0)
        {
            EXPECT_EQ(c->cacheEntries, d.entries);
        }
        if (d.entryLength >= 0)
        {
            EXPECT_EQ(c->entryLength, d.entryLength);
        }
        if (d.filterStep >= 0)
        {
            EXPECT_EQ(c->filterStep, d.filterStep);
        }
        if (d.gain >= 0)
        {
            EXPECT_EQ(c->gain, d.gain);
        }
        if (d.step >= 0)
        {
            EXPECT_EQ(c->step, d.step);
        }
        RuxAudioResamplerDestruct(c.get());
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
    }
}

TEST(RuxAudioResampler, TooLongFilterChangesNothing)
{
    RuxTestAllocator allocator;
    Converter c;
    ASSERT_TRUE(RuxAudioResamplerConstruct(c.get(), 16000, 8000, 2, 1, allocator.get()));
    // A plain copy of the struct, sharing the original's cache pointer. It serves for comparison
    // and must not be destructed, or the cache would be freed twice. Comparing the whole struct
    // covers rates, positions and history together, but not the coefficients the pointer leads to.
    auto before = std::make_unique<RuxAudioResampler>(*c.get());

    // 48000 -> 1000 needs ((2 x 16 x 48000 + 500) / 1000 x 16384 + 6960) / 13920 = 1808 taps.
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(RuxAudioResamplerSetRates(c.get(), 48000, 1000), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Required filter is too long - coefficients required:  1808  Maximum coefficients "
              "allowed:  1024\n");
    EXPECT_EQ(std::memcmp(before.get(), c.get(), sizeof(RuxAudioResampler)), 0);

    // The 7s and the 99 are markers: after the refused call the 7 must still stand, showing no
    // sample was written, while the 99 must have become 0. The output has room for the 11 frames
    // this pair would require, so its size is not the reason for refusal.
    std::vector<int16_t> in(480, 100), out(20, 7);
    uint32_t bytes = 99;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(
        RuxAudioResamplerResample(c.get(), in.data(), 48000, out.data(), 1000, &bytes, 480, 2, 1));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(std::memcmp(before.get(), c.get(), sizeof(RuxAudioResampler)), 0);
    RuxAudioResamplerDestruct(c.get());
}

TEST(RuxAudioResampler, RefusedArguments)
{
    RuxTestAllocator allocator;
    Converter c;
    ASSERT_TRUE(RuxAudioResamplerConstruct(c.get(), 16000, 8000, 2, 1, allocator.get()));
    // 320 samples are enough for 160 frames of two channels, so the first refusal below rests on
    // the channel count differing from the converter's 1, not on a short buffer.
    std::vector<int16_t> in(320, 1), out(400);
    uint32_t bytes = 5;
    EXPECT_FALSE(
        RuxAudioResamplerResample(c.get(), in.data(), 16000, out.data(), 8000, &bytes, 160, 2, 2));
    EXPECT_EQ(bytes, 0u);
    EXPECT_FALSE(
        RuxAudioResamplerResample(c.get(), in.data(), 16000, out.data(), 8000, &bytes, 160, 3, 1));
    RuxAudioResamplerDestruct(c.get());

    // The values just outside the accepted range of 1 to 8. The same storage is constructed again
    // and again without a destruct in between, which works because a failed construction leaves
    // nothing allocated; the live block count at the end confirms it for the whole series.
    for (uint32_t channels : {0u, 9u})
        EXPECT_EQ(RuxAudioResamplerConstruct(c.get(), 16000, 8000, 2, channels, allocator.get()),
                  nullptr);
    EXPECT_EQ(RuxAudioResamplerConstruct(c.get(), 16000, 8000, 3, 1, allocator.get()), nullptr);
    EXPECT_EQ(RuxAudioResamplerConstruct(c.get(), 16000, 8000, 2, 1, nullptr), nullptr);
    EXPECT_EQ(RuxAudioResamplerConstruct(c.get(), 16000, 0, 2, 1, allocator.get()), nullptr);
    EXPECT_EQ(RuxAudioResamplerConstruct(c.get(), 0, 8000, 2, 1, allocator.get()), nullptr);
    // The default constructor succeeds without designing a filter, and setting rates does not
    // stand in for that first set-up: it answers -1 until a conversion has initialised the
    // converter.
    ASSERT_TRUE(RuxAudioResamplerConstructDefault(c.get(), allocator.get()));
    EXPECT_EQ(RuxAudioResamplerSetRates(c.get(), 16000, 8000), -1);
    RuxAudioResamplerDestruct(c.get());
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
}

TEST(RuxAudioResampler, ConstructionFailsCleanly)
{
    // A first, successful run counts the allocations, and the loop then makes each one fail in
    // turn. The exact count is asserted so that a new allocation in the constructor is noticed
    // here.
    RuxTestAllocator counting;
    Converter c;
    ASSERT_TRUE(RuxAudioResamplerConstruct(c.get(), 44100, 48000, 2, 2, counting.get()));
    RuxAudioResamplerDestruct(c.get());
    const size_t allocations = counting.sizes().size();
    ASSERT_EQ(allocations, 3u);  // silence, its output, the cache
    for (size_t k = 1; k <= allocations; ++k)
    {
        RuxTestAllocator allocator;
        allocator.failOnce(static_cast<long>(k));
        // There is no destruct after the null result, so the constructor itself must return
        // whatever it had already obtained. With k = 3, for example, two allocations have
        // succeeded before the failure.
        EXPECT_EQ(RuxAudioResamplerConstruct(c.get(), 44100, 48000, 2, 2, allocator.get()), nullptr)
            << k;
        EXPECT_EQ(allocator.liveBlocks(), 0u) << k;
        EXPECT_EQ(allocator.badFrees(), 0u) << k;
    }
}

TEST(RuxAudioResampler, FullScaleSaturatesAt32766)
{
    // Output samples are twice a rounded value and therefore even, so the highest one that fits 16
    // bits is 32766, while -32768 is even and can be reached exactly.
    RuxTestAllocator allocator;
    // Filtering pairs only: at equal rates the converter is a plain delay.
    for (uint32_t out : {48000u, 11025u, 4000u})
    {
        Converter c;
        ASSERT_TRUE(RuxAudioResamplerConstruct(c.get(), 8000, out, 2, 1, allocator.get()));
        const std::vector<int16_t> high =
            Convert(c.get(), std::vector<int16_t>(800, 32767), 8000, out);
        ASSERT_GT(high.size(), 100u);
        EXPECT_EQ(*std::max_element(high.begin(), high.end()), 32766) << out;
        // The last sample is the steady state. The first ones still mix in the silence from
        // construction, and in the second run below the 32767s left in the history, so just the
        // end of the low run is checked.
        EXPECT_EQ(high.back(), 32766) << out;
        const std::vector<int16_t> low =
            Convert(c.get(), std::vector<int16_t>(800, -32768), 8000, out);
        EXPECT_EQ(low.back(), -32768) << out;
        RuxAudioResamplerDestruct(c.get());
    }
}

// A fresh converter at equal rates is a delay of 19 frames, in single frames and in long blocks.
TEST(RuxAudioResampler, EqualRatesDelayByNineteenFrames)
{
    // The ramp 1 to 400 has no zero and no repeated value, so a lost, doubled or shifted frame
    // cannot pass unnoticed. Each block size must divide 400, since the slices below are taken
    // without a check at the end.
    std::vector<int16_t> in(400);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i + 1);
    for (uint32_t block : {1u, 8u, 100u, 400u})
    {
        SCOPED_TRACE(block);
        RuxTestAllocator allocator;
        Converter c;
        // The default constructor leaves the start-up delay in the stream. In blocks of 8 the
        // first two calls deliver nothing and the third, reaching frame 24, delivers 24 - 19 = 5
        // frames. Over the whole input 400 - 19 = 381 frames come out, equal to the first 381 that
        // went in.
        ASSERT_TRUE(RuxAudioResamplerConstructDefault(c.get(), allocator.get()));
        std::vector<int16_t> out;
        for (size_t at = 0; at < in.size(); at += block)
        {
            const std::vector<int16_t> part(in.begin() + at, in.begin() + at + block);
            const std::vector<int16_t> got = Convert(c.get(), part, 8000, 8000);
            out.insert(out.end(), got.begin(), got.end());
        }
        EXPECT_EQ(c->taps, 38);
        ASSERT_EQ(out.size(), in.size() - 19);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin()));
        RuxAudioResamplerDestruct(c.get());
    }
}

TEST(RuxAudioResampler, WordPathDeliversSteadyBlocks)
{
    RuxTestAllocator allocator;
    Converter c;
    ASSERT_TRUE(RuxAudioResamplerConstructDefault(c.get(), allocator.get()));
    std::vector<int32_t> in(160);
    for (int call = 0; call < 20; ++call)
    {
        for (size_t i = 0; i < in.size(); ++i)
        {
            // Time runs on across calls, so the sine has no jump at a block boundary.
            const double t = static_cast<double>(call * 160 + i) / 16000;
            // The sample sits in the upper 16 bits and 0x1234 fills the lower ones. Adding it does
            // not carry into the sample, even a negative one. The output words must have zero
            // lower halves, which shows that this filler is not passed through.
            in[i] = static_cast<int32_t>(10000 * std::sin(2 * M_PI * 440 * t)) * 65536 + 0x1234;
        }
        const std::vector<int32_t> out = Convert(c.get(), in, 16000, 8000);
        // The first call is left out because the start-up delay shortens its output. From then on
        // 160 frames at 2:1 must give exactly 80 in each call, which a caller with fixed 10 ms
        // buffers can depend on.
        if (call > 0)
        {
            ASSERT_EQ(out.size(), 80u) << call;
        }
        for (int32_t word : out) ASSERT_EQ(word & 0xFFFF, 0);
    }
    RuxAudioResamplerDestruct(c.get());
}

TEST(RuxAudioResampler, RateChangeKeepsTheNewestHistory)
{
    RuxTestAllocator allocator;
    Converter c;
    ASSERT_TRUE(RuxAudioResamplerConstructDefault(c.get(), allocator.get()));
    std::vector<int16_t> in(200);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i + 1);
    Convert(c.get(), in, 16000, 8000);
    ASSERT_EQ(c->taps, 75);
    uint32_t bytes = 0;
    // With zero input frames the call does nothing but redesign the filter for the new pair, so
    // null buffers are enough and the history can be inspected before new samples enter it.
    ASSERT_TRUE(RuxAudioResamplerResample(c.get(), nullptr, 48000, nullptr, 8000, &bytes, 0, 2, 1));
    ASSERT_EQ(c->taps, 226);
    EXPECT_EQ(c->writeIndex, 0);
    // The longer filter needs 226 frames of history and the old one kept 75, so 226 - 75 = 151
    // frames of silence come first. The newest 75 inputs, 126 to 200, follow in order and end at
    // index 225. Write index 0 then points at the oldest frame, as the ring requires.
    for (int f = 0; f < 151; ++f) ASSERT_EQ(c->history[f], 0) << f;
    for (int f = 0; f < 75; ++f) ASSERT_EQ(c->history[151 + f], 126 + f) << f;
    RuxAudioResamplerDestruct(c.get());
}

TEST(RuxAudioResampler, CopyOwnsItsCache)
{
    RuxTestAllocator allocator;
    Converter a, b, d;
    ASSERT_TRUE(RuxAudioResamplerConstruct(a.get(), 44100, 48000, 2, 2, allocator.get()));
    std::vector<int16_t> in(2 * 441);
    // Values run from -10000 to 9999. The arithmetic is unsigned, so the subtraction wraps for
    // remainders below 10000 and the conversion to 16 bits brings back the negative number: i = 0
    // gives -10000.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
    // Moves the source into mid-stream first, so the copies have to take over real history and a
    // real position, not the state just after construction.
    Convert(a.get(), in, 44100, 48000, 2);
    ASSERT_TRUE(RuxAudioResamplerConstructCopy(b.get(), a.get()));
    EXPECT_EQ(b->cache, nullptr);
    ASSERT_TRUE(RuxAudioResamplerConstructDefault(d.get(), allocator.get()));
    ASSERT_TRUE(RuxAudioResamplerAssign(d.get(), a.get()));
    // Both copies are made before this call, because it advances the source's stream. From here
    // the three converters start at the same point and must deliver identical samples, the copies
    // building their caches on the way.
    const std::vector<int16_t> fromA = Convert(a.get(), in, 44100, 48000, 2);
    const std::vector<int16_t> fromB = Convert(b.get(), in, 44100, 48000, 2);
    const std::vector<int16_t> fromD = Convert(d.get(), in, 44100, 48000, 2);
    EXPECT_EQ(fromA, fromB);
    EXPECT_EQ(fromA, fromD);
    ASSERT_NE(b->cache, nullptr);
    EXPECT_NE(b->cache, a->cache);
    EXPECT_NE(d->cache, a->cache);
    RuxAudioResamplerDestruct(a.get());
    RuxAudioResamplerDestruct(b.get());
    RuxAudioResamplerDestruct(d.get());
    // Three destructs with no bad free and no block left over show that each converter gave back a
    // cache of its own.
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
}

// Channels are filtered alike and independently: each channel of an interleaved conversion
// equals the mono conversion of that channel (the two- and many-channel paths against the
// one-channel path).
TEST(RuxAudioResampler, ChannelsMatchMono)
{
    const uint32_t rates[][2] = {{44100, 48000}, {48000, 16000}, {8000, 48000}, {16000, 8000}};
    for (const auto& r : rates)
    {
        for (uint32_t channels : {2u, 3u, 8u})
        {
            SCOPED_TRACE(std::to_string(r[0]) + " -> " + std::to_string(r[1]) + ", " +
                         std::to_string(channels) + " channels");
            RuxTestAllocator allocator;
            // A tenth of a second, which is a whole number of frames at each of these rates.
            const uint32_t frames = r[0] / 10;
            std::vector<std::vector<int16_t>> mono(channels, std::vector<int16_t>(frames));
            std::vector<int16_t> interleaved(frames * channels);
            for (uint32_t ch = 0; ch < channels; ++ch)
            {
                for (uint32_t f = 0; f < frames; ++f)
                {
                    const double t = static_cast<double>(f) / r[0];
                    // Each channel gets its own level and frequency plus a small pseudo-random
                    // part, so swapped or mixed channels differ. The largest sum is 30000 + 255,
                    // within 16 bits. Channel 7 reaches 5200 Hz, above half of an 8000 Hz rate;
                    // that is harmless, as both paths receive the same samples and are compared
                    // exactly.
                    mono[ch][f] = static_cast<int16_t>(
                        (30000 >> ch) * std::sin(2 * M_PI * (300.0 + 700 * ch) * t) +
                        ((f * 2654435761u >> (20 + ch)) & 255));
                    interleaved[f * channels + ch] = mono[ch][f];
                }
            }
            Converter many;
            ASSERT_TRUE(
                RuxAudioResamplerConstruct(many.get(), r[0], r[1], 2, channels, allocator.get()));
            const std::vector<int16_t> out = Convert(many.get(), interleaved, r[0], r[1], channels);
            RuxAudioResamplerDestruct(many.get());
            for (uint32_t ch = 0; ch < channels; ++ch)
            {
                Converter one;
                ASSERT_TRUE(
                    RuxAudioResamplerConstruct(one.get(), r[0], r[1], 2, 1, allocator.get()));
                const std::vector<int16_t> alone = Convert(one.get(), mono[ch], r[0], r[1]);
                RuxAudioResamplerDestruct(one.get());
                // The frame counts are compared first because the loop below indexes the
                // interleaved output by the mono length.
                ASSERT_EQ(alone.size() * channels, out.size());
                for (size_t f = 0; f < alone.size(); ++f)
                    ASSERT_EQ(out[f * channels + ch], alone[f])
                        << "channel " << ch << " frame " << f;
            }
        }
    }
}

TEST(RuxAudioResampler, ConvertingAllocatesNothing)
{
    const struct
    {
        uint32_t in, out, sampleSize, channels;
    } pairs[] = {{48000, 16000, 2, 1},
                 {44100, 48000, 2, 2},
                 {8000, 48000, 2, 1},
                 {16000, 8000, 4, 1},
                 {8000, 8000, 2, 3}};
    for (const auto& p : pairs)
    {
        RuxTestAllocator allocator;
        Converter c;
        ASSERT_TRUE(RuxAudioResamplerConstruct(c.get(), p.in, p.out, p.sampleSize, p.channels,
                                               allocator.get()));
        // Taken after construction, which allocates for the start-up silence and the cache. The
        // count must then stay the same through 50 blocks, including the blocks in which
        // coefficients are computed for the first time.
        const size_t allocations = allocator.sizes().size();
        // The buffers are 32-bit words for both sample sizes; with size 2 the converter reads and
        // writes just the first half of them. The output has room for 20 ms per 10 ms block, which
        // covers the extra frame the converter requires.
        std::vector<int32_t> in(p.in / 100 * p.channels, 0x12345678), out(p.out / 50 * p.channels);
        for (int block = 0; block < 50; ++block)
        {
            uint32_t bytes = 0;
            ASSERT_TRUE(RuxAudioResamplerResample(c.get(), in.data(), p.in, out.data(), p.out,
                                                  &bytes, p.in / 100, p.sampleSize, p.channels));
        }
        EXPECT_EQ(allocator.sizes().size(), allocations) << p.in << " -> " << p.out;
        RuxAudioResamplerDestruct(c.get());
    }
}

// The response the design predicts, computed with numpy from the design rules by a script beside
// these tests, against our converter on sox-made signals.
class RuxAudioResamplerResponse : public ::testing::Test
{
protected:
    // GTEST_SKIP returns from SetUp and the test body does not run. Keeping the checks in this
    // fixture lets the exact tests above run on machines without the tools.
    void SetUp() override
    {
        if (!HaveSox())
            GTEST_SKIP() << "sox is not installed (tools/install-deps.sh installs it)";
        if (CommandOutput("/usr/bin/python3 -c 'import numpy; print(1)' 2>/dev/null") != "1\n")
            GTEST_SKIP() << "python3-numpy is not installed (tools/install-deps.sh installs it)";
    }

    static double Predicted(uint32_t in, uint32_t out, double input, double at)
    {
        std::ostringstream command;
        command << "/usr/bin/python3 " << RuxTestPath(RUX_AUDIO_TOOLS_DIR "/resampler_response.py")
                << " " << in << " " << out << " " << input << " " << at;
        std::istringstream answer(CommandOutput(command.str()));
        double frequency = 0;
        // If the script prints nothing, reading the frequency fails and the next read leaves this
        // value alone, so NaN reaches the caller as the sign of a missing prediction.
        double level = NAN;
        answer >> frequency >> level;  // the second level (exact prototype) is for people
        return level;
    }

    // Converts the whole signal in 10 ms blocks.
    static std::vector<int16_t> ConvertInBlocks(const std::vector<int16_t>& in, uint32_t inRate,
                                                uint32_t outRate)
    {
        RuxTestAllocator allocator;
        Converter c;
        EXPECT_TRUE(RuxAudioResamplerConstruct(c.get(), inRate, outRate, 2, 1, allocator.get()));
        std::vector<int16_t> out;
        const size_t block = inRate / 100;
        // One converter sees the blocks in sequence, so its history joins them. A trailing part
        // shorter than 10 ms is dropped; the one-second signals used here divide evenly, 48000
        // frames into 100 blocks of 480.
        for (size_t at = 0; at + block <= in.size(); at += block)
        {
            const std::vector<int16_t> part(in.begin() + at, in.begin() + at + block);
            const std::vector<int16_t> got = Convert(c.get(), part, inRate, outRate);
            out.insert(out.end(), got.begin(), got.end());
        }
        RuxAudioResamplerDestruct(c.get());
        return out;
    }
};

// Note on the stop-band bound: the converter delivers 2 x round(sum / 2^15), steps of 2, and on
// these tones that rounding alone leaves spurs up to about -80 dB below the input (-6 dBFS). The
// design's coefficients predict -78 dB at 12 kHz for 48000 -> 16000 (above the floor), but -89
// and -104 dB at the images of 3902 Hz for 8000 -> 48000, which no 15-bit output can show; there
// the bound is the rounding floor (a model without the output rounding reaches the prediction).
constexpr double kRoundingFloorDb = -80.0;

TEST_F(RuxAudioResamplerResponse, SinesMeetThePrediction)
{
    enum Bound
    {
        kPassband,  // within 0.1 dB of the prediction
        kStopband   // at least the predicted attenuation, less 3 dB
    };
    // Input is the tone fed in and at the frequency measured in the output. Going down, 12002 Hz
    // folds to 16000 - 12002 = 3998. Going up, copies of 3902 Hz appear around multiples of 8000:
    // 8000 + 3902 = 11902 and 16000 - 3902 = 12098.
    const struct
    {
        uint32_t in, out;
        double input, at;
        Bound bound;
    } cases[] = {
        {48000, 16000, 1000, 1000, kPassband},
        // Stop-band tones are not simple fractions of the rates: the rounding error of a signal
        // of a few samples' period would sit on the measured frequency itself.
        {48000, 16000, 12002, 3998, kStopband},  // 12 kHz folds onto 4 kHz
        {8000, 48000, 1000, 1000, kPassband},
        {8000, 48000, 3902, 11902, kStopband},  // the images either side of 12 kHz
        {8000, 48000, 3902, 12098, kStopband},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out) + ", " +
                     std::to_string(c.input) + " Hz at " + std::to_string(c.at) + " Hz");
        const double predicted = Predicted(c.in, c.out, c.input, c.at);
        ASSERT_FALSE(std::isnan(predicted));
        const std::vector<int16_t> in =
            SoxSynth(c.in, {"1", "sine", std::to_string(c.input), "vol", "0.5"});
        ASSERT_EQ(in.size(), c.in);
        const std::vector<int16_t> out = ConvertInBlocks(in, c.in, c.out);
        // The measuring window starts at a quarter of a second and lasts half a second, so it
        // needs three quarters of the output to exist. Half a second holds whole periods of even
        // frequencies: 3902 Hz makes 1951.
        ASSERT_GE(out.size(), c.out * 3 / 4);
        // Half a second of the steady state: whole periods of every component.
        const double inAmplitude = SineAmplitude(in, c.in, c.input, c.in / 4, c.in / 2);
        const double outAmplitude = SineAmplitude(out, c.out, c.at, c.out / 4, c.out / 2);
        const double measured = 20 * std::log10(outAmplitude / inAmplitude);
        // Levels are negative, so the stop-band limit is an upper one. A prediction of -78 dB
        // allows up to -75, while -89 is first raised to the -80 dB floor and allows up to -77.
        if (c.bound == kPassband)
            EXPECT_NEAR(measured, predicted, 0.1);
        else
            EXPECT_LE(measured, std::max(predicted, kRoundingFloorDb) + 3.0);
        RecordProperty("measured_" + std::to_string(static_cast<int>(c.at)),
                       std::to_string(measured));
    }
}

// A sweep through the passband keeps the level of the 1 kHz prediction.
TEST_F(RuxAudioResamplerResponse, SweepKeepsThePassbandLevel)
{
    // Both sweeps stay below half of the lower rate, 8000 and 4000 Hz, and inside the flat part of
    // the filter, which is why the single prediction at 1 kHz can serve for the whole range.
    const struct
    {
        uint32_t in, out;
        const char* sweep;
    } cases[] = {{48000, 16000, "200-5000"}, {8000, 48000, "200-3000"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sweep);
        const double predicted = Predicted(c.in, c.out, 1000, 1000);
        const std::vector<int16_t> in = SoxSynth(c.in, {"1", "sine", c.sweep, "vol", "0.5"});
        ASSERT_EQ(in.size(), c.in);
        const std::vector<int16_t> out = ConvertInBlocks(in, c.in, c.out);
        auto rms = [](const std::vector<int16_t>& s, size_t from, size_t count)
        {
            double sum = 0;
            // The cast comes before the multiplication, so squares are summed in floating point;
            // an integer sum over tens of thousands of samples could overflow.
            for (size_t n = from; n < from + count; ++n) sum += static_cast<double>(s[n]) * s[n];
            return std::sqrt(sum / static_cast<double>(count));
        };
        // Both windows cover the same time, from 0.1 s for 0.8 s, so they hold the same stretch of
        // the sweep at either rate, and the start and end of the signal stay out of the
        // measurement.
        const double measured = 20 * std::log10(rms(out, c.out / 10, c.out * 8 / 10) /
                                                rms(in, c.in / 10, c.in * 8 / 10));
        EXPECT_NEAR(measured, predicted, 0.1);
    }
}
}  // namespace

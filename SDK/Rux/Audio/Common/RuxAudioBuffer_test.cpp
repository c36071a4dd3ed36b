#include "RuxAudioBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "RuxAudioBufferProperty.h"
#include "RuxAudioCommon.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"

namespace
{
constexpr int64_t kMs = 1000000;

std::vector<int16_t> Ramp(size_t count, int16_t start = 1, int16_t step = 3)
{
    std::vector<int16_t> v(count);
    for (size_t i = 0; i < count; ++i)
        v[i] = static_cast<int16_t>(start + step * static_cast<int>(i));
    return v;
}

std::vector<int16_t> Sine(size_t instants, uint32_t rate, double amplitude)
{
    std::vector<int16_t> v(instants);
    for (size_t i = 0; i < instants; ++i)
        v[i] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * M_PI * 440 * static_cast<double>(i) / rate)));
    return v;
}

class AudioBuffer : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxAudioCommonInitialize()); }
    void TearDown() override
    {
        for (auto* b : buffers_)
        {
            RuxAudioBufferDestruct(b);
            delete b;
        }
        buffers_.clear();
        EXPECT_EQ(alloc_.liveBlocks(), 0u);
        EXPECT_EQ(alloc_.badFrees(), 0u);
        RuxAudioCommonUninitialize();
    }
    RuxAudioBuffer* Make(uint32_t rate, uint32_t channels, bool adaptive = true)
    {
        auto* b = new RuxAudioBuffer;
        EXPECT_EQ(RuxAudioBufferConstruct(b, rate, 16, channels, alloc_.get()), b);
        RuxAudioBufferSetAdaptive(b, adaptive);
        buffers_.push_back(b);
        return b;
    }
    // Everything stored, read by a non-adaptive buffer's rules.
    static std::vector<int16_t> Drain(RuxAudioBuffer* b)
    {
        const auto n = static_cast<uint32_t>(RuxAudioBufferGetTotalBytes(b) / 2);
        std::vector<int16_t> out(n);
        if (n)
        {
            EXPECT_TRUE(RuxAudioBufferGetSamples(b, out.data(), n));
        }
        return out;
    }
    static uint64_t Stored(RuxAudioBuffer* b) { return RuxAudioBufferGetTotalBytes(b) / 2; }

    RuxTestAllocator alloc_;
    std::vector<RuxAudioBuffer*> buffers_;
};

TEST_F(AudioBuffer, ChannelConversion)
{
    const std::vector<int16_t> mono = Ramp(160);
    std::vector<int16_t> stereo(320);
    for (size_t i = 0; i < 160; ++i)
    {
        stereo[2 * i] = static_cast<int16_t>(i);
        stereo[2 * i + 1] = static_cast<int16_t>(-1000 - static_cast<int>(i));
    }
    const struct
    {
        uint32_t bufferChannels;
        const std::vector<int16_t>* block;
        uint32_t blockChannels;
    } cases[] = {{2, &mono, 1}, {1, &stereo, 2}, {4, &stereo, 2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.bufferChannels);
        RuxAudioBuffer* b = Make(16000, c.bufferChannels, false);
        ASSERT_TRUE(RuxAudioBufferAddSamples(b, c.block->data(),
                                             static_cast<uint32_t>(c.block->size()), 16000,
                                             c.blockChannels, 0, 0, false));
        const std::vector<int16_t> out = Drain(b);
        ASSERT_EQ(out.size(), 160u * c.bufferChannels);
        for (size_t i = 0; i < 160; ++i)
        {
            const int16_t* in = c.block->data() + i * c.blockChannels;
            const int16_t* got = out.data() + i * c.bufferChannels;
            EXPECT_EQ(got[0], in[0]) << i;
            if (c.bufferChannels >= 2)
            {
                EXPECT_EQ(got[1], c.blockChannels == 1 ? in[0] : in[1]) << i;
            }
            for (uint32_t j = 2; j < c.bufferChannels; ++j) EXPECT_EQ(got[j], 0) << i;
        }
    }
}

TEST_F(AudioBuffer, AdaptiveBufferChargesToSeventyMilliseconds)
{
    LogCapture log;
    RuxAudioBuffer* b = Make(16000, 1);
    const std::vector<int16_t> block = Ramp(160);
    std::vector<int16_t> out(160, 99);
    uint32_t number = 0;
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        out.assign(160, 99);
        for (int ms = 10; ms <= 70; ms += 10)
        {
            const size_t refused = log.CountContaining(RUX_LOG_DEBUG, "Charging");
            const bool read = RuxAudioBufferGetSamples(b, out.data(), 160);
            EXPECT_FALSE(read) << ms;
            EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "Charging"), refused + 1);
            EXPECT_EQ(out, std::vector<int16_t>(160, 99));  // untouched while charging
            ASSERT_TRUE(RuxAudioBufferAddSamples(b, block.data(), 160, 16000, 1, number, 0, false));
            number += 160;
        }
        // 70 ms stored: every read is served until the buffer runs dry.
        for (int i = 0; i < 7; ++i)
        {
            ASSERT_TRUE(RuxAudioBufferGetSamples(b, out.data(), 160)) << i;
            EXPECT_EQ(out, block);
        }
        EXPECT_EQ(Stored(b), 0u);
    }
    EXPECT_EQ(RuxAudioBufferGetDebugInfo(b)->under, 14 * 10 * kMs);
}

TEST_F(AudioBuffer, NonAdaptiveRefusesExactlyWhenShort)
{
    const struct
    {
        uint32_t stored;
        uint32_t asked;
        bool served;
    } cases[] = {{0, 1, false},    {159, 160, false}, {160, 160, true},
                 {161, 160, true}, {320, 321, false}, {2, 1, true}};
    for (const auto& c : cases)
    {
        RuxAudioBuffer* b = Make(8000, 1, false);
        const std::vector<int16_t> block = Ramp(c.stored);
        if (c.stored)
        {
            ASSERT_TRUE(RuxAudioBufferAddSamples(b, block.data(), c.stored, 8000, 1, 0, 0, false));
        }
        std::vector<int16_t> out(c.asked, 7);
        EXPECT_EQ(RuxAudioBufferGetSamples(b, out.data(), c.asked), c.served) << c.stored;
        EXPECT_EQ(Stored(b), c.served ? c.stored - c.asked : c.stored);
        if (c.served)
        {
            EXPECT_EQ(out, std::vector<int16_t>(block.begin(), block.begin() + c.asked));
        }
    }
}

TEST_F(AudioBuffer, ShortReadIsCompletedWithSilence)
{
    LogCapture log;
    RuxAudioBuffer* b = Make(16000, 1);
    const std::vector<int16_t> block = Ramp(1220);
    ASSERT_TRUE(RuxAudioBufferAddSamples(b, block.data(), 1220, 16000, 1, 0, 0, false));
    std::vector<int16_t> out(1120);
    ASSERT_TRUE(RuxAudioBufferGetSamples(b, out.data(), 1120));
    out.assign(160, 5);
    ASSERT_TRUE(RuxAudioBufferGetSamples(b, out.data(), 160));
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(out[i], block[1120 + i]);
    for (size_t i = 100; i < 160; ++i) EXPECT_EQ(out[i], 0);
    EXPECT_EQ(RuxAudioBufferGetDebugInfo(b)->played, (1120 + 160) * kMs / 16);
    // Run dry: refilling again.
    ASSERT_TRUE(RuxAudioBufferAddSamples(b, block.data(), 160, 16000, 1, 1220, 0, false));
    EXPECT_FALSE(RuxAudioBufferGetSamples(b, out.data(), 160));
    // A non-adaptive read with nothing stored silences the destination and reports false.
    RuxAudioBuffer* plain = Make(16000, 1, false);
    RuxAudioBufferSetAdaptive(plain, true);
    plain->refilling = false;
    out.assign(160, 5);
    EXPECT_FALSE(RuxAudioBufferGetSamples(plain, out.data(), 160));
    EXPECT_EQ(out, std::vector<int16_t>(160, 0));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Reading : not enough samples in the buffer"), 1u);
}

TEST_F(AudioBuffer, OutOfOrderBlockIsDropped)
{
    LogCapture log;
    RuxAudioBuffer* b = Make(8000, 1, false);
    ASSERT_TRUE(RuxAudioBufferSetName(b, "peer"));
    EXPECT_STREQ(RuxAudioBufferGetName(b), "peer");
    const std::vector<int16_t> block = Ramp(80);
    ASSERT_TRUE(RuxAudioBufferAddSamples(b, block.data(), 80, 8000, 1, 1000, 0, false));
    ASSERT_TRUE(RuxAudioBufferAddSamples(b, block.data(), 80, 8000, 1, 900, 0, false));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Receiving out of order frame for peer sample number 900"),
              1u);
    EXPECT_EQ(Stored(b), 80u);
    EXPECT_EQ(b->lastSampleNumber, 900u);
    // 900 is the reference now: 980 follows without a gap.
    const size_t gaps = log.CountContaining(RUX_LOG_DEBUG, "Missing");
    ASSERT_TRUE(RuxAudioBufferAddSamples(b, block.data(), 80, 8000, 1, 980, 0, false));
    EXPECT_EQ(Stored(b), 160u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "Missing"), gaps);
}

// Blocks numbered 0, one block on, then one block skipped: the third is cross-faded over its first
// tenth into the end of the second.
TEST_F(AudioBuffer, MissingSamplesFadeTheNextBlock)
{
    for (const uint32_t channels : {1u, 2u})
    {
        SCOPED_TRACE(channels);
        LogCapture log;
        RuxAudioBuffer* b = Make(16000, channels, false);
        const uint32_t n = 160 * channels;
        const std::vector<int16_t> first = Ramp(n, 1, 1);
        const std::vector<int16_t> second = Ramp(n, 2000, 7);
        const std::vector<int16_t> third = Ramp(n, -9000, 5);
        ASSERT_TRUE(RuxAudioBufferAddSamples(b, first.data(), n, 16000, channels, 0, 0, false));
        ASSERT_TRUE(RuxAudioBufferAddSamples(b, second.data(), n, 16000, channels, 160, 0, false));
        EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "Missing"), 0u);
        ASSERT_TRUE(RuxAudioBufferAddSamples(b, third.data(), n, 16000, channels, 480, 0, false));
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Missing 10 ms for "), 1u);
        const uint32_t q = n / 10;
        const std::vector<int16_t> out = Drain(b);
        ASSERT_EQ(out.size(), 3 * n - q);
        for (uint32_t i = 0; i < n - q; ++i) ASSERT_EQ(out[i], i < n ? first[i] : second[i - n]);
        const int32_t f = static_cast<int32_t>(q / channels);
        for (uint32_t k = 0; k < q; ++k)
        {
            const int32_t w = static_cast<int32_t>(k / channels);
            EXPECT_EQ(out[2 * n - q + k], (second[n - q + k] * (f - w) + third[k] * w) / f) << k;
        }
        for (uint32_t i = q; i < n; ++i) ASSERT_EQ(out[2 * n + i - q], third[i]) << i;
    }
}

TEST_F(AudioBuffer, StereoGapShorterThanABlockIsFound)
{
    // 160 instants per block; the third starts 100 instants late (6 ms at 16 kHz).
    LogCapture log;
    RuxAudioBuffer* b = Make(16000, 2, false);
    const std::vector<int16_t> block = Ramp(320);
    for (const uint32_t number : {0u, 160u, 420u})
        ASSERT_TRUE(RuxAudioBufferAddSamples(b, block.data(), 320, 16000, 2, number, 0, false));
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Missing 6 ms for "), 1u);
    EXPECT_EQ(Stored(b), 3 * 320u - 32);
}

TEST_F(AudioBuffer, SkewShortensAndLengthens)
{
    const std::vector<int16_t> block = Ramp(320, -500, 3);
    const struct
    {
        int32_t skew;
        uint32_t stored;
    } cases[] = {{-20, 256}, {-10, 288}, {0, 320}, {10, 352}, {20, 384}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.skew);
        RuxAudioBuffer* b = Make(8000, 1, false);
        ASSERT_TRUE(RuxAudioBufferAddSamples(b, block.data(), 320, 8000, 1, 0, c.skew, false));
        const std::vector<int16_t> out = Drain(b);
        ASSERT_EQ(out.size(), c.stored);
        if (c.skew < 0)
        {
            // The first m samples are cross-faded into the next m, and dropped.
            const int32_t m = -c.skew * 320 / 100;
            for (int32_t k = 0; k < m; ++k)
                EXPECT_EQ(out[k], (block[k] * (m - k) + block[m + k] * k) / m) << k;
            for (int32_t k = m; k < 320 - m; ++k) EXPECT_EQ(out[k], block[m + k]);
        }
        else if (c.skew > 0)
        {
            // The block, its last m samples cross-faded towards the m before them, then those
            // last m again.
            const int32_t m = c.skew * 320 / 100;
            for (int32_t k = 0; k < 320 - m; ++k) EXPECT_EQ(out[k], block[k]);
            for (int32_t k = 0; k < m; ++k)
                EXPECT_EQ(out[320 - m + k],
                          (block[320 - m + k] * (m - k) + block[320 - 2 * m + k] * k) / m)
                    << k;
            for (int32_t k = 0; k < m; ++k) EXPECT_EQ(out[320 + k], block[320 - m + k]);
        }
    }
}

TEST_F(AudioBuffer, CallersBlockIsNotRewritten)
{
    RuxAudioBuffer* b = Make(8000, 1, false);
    std::vector<int16_t> block = Ramp(320);
    const std::vector<int16_t> copy = block;
    ASSERT_TRUE(RuxAudioBufferAddSamples(b, block.data(), 320, 8000, 1, 0, -20, true));
    EXPECT_EQ(block, copy);
}

TEST_F(AudioBuffer, FadeInFromSilence)
{
    RuxAudioBuffer* b = Make(8000, 2, false);
    const std::vector<int16_t> block(400, 1000);
    ASSERT_TRUE(RuxAudioBufferAddSamples(b, block.data(), 400, 8000, 2, 0, 0, true));
    const std::vector<int16_t> out = Drain(b);
    ASSERT_EQ(out.size(), 400u);
    for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(out[i], 1000 * static_cast<int>(i / 2) / 20) << i;
    for (uint32_t i = 40; i < 400; ++i) EXPECT_EQ(out[i], 1000);
}

// Fades and skews too short for one sample instant are skipped instead of dividing by zero, and
// spans stay whole instants so that stereo channels keep their places.
TEST_F(AudioBuffer, TinyFadesAndSkewsAreSkipped)
{
    const struct
    {
        uint32_t count;
        int32_t skew;
        bool fade;
        bool prefilled;
        uint32_t stored;
    } cases[] = {
        {12, 0, true, false, 12},   {12, 0, true, true, 12},   {10, 10, false, true, 10},
        {10, -10, false, true, 10}, {2, 20, true, false, 2},   {30, 10, false, true, 32},
        {40, 10, false, true, 44},  {40, -10, true, true, 34},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.count);
        RuxAudioBuffer* b = Make(8000, 2, false);
        const std::vector<int16_t> pre(100, 3);
        if (c.prefilled)
        {
            // Numbered so that the block follows without a gap.
            ASSERT_TRUE(
                RuxAudioBufferAddSamples(b, pre.data(), 100, 8000, 2, 50 - c.count / 2, 0, false));
        }
        std::vector<int16_t> block(c.count);
        for (size_t i = 0; i < c.count; ++i) block[i] = static_cast<int16_t>(i % 2 ? -700 : 700);
        ASSERT_TRUE(
            RuxAudioBufferAddSamples(b, block.data(), c.count, 8000, 2, 50, c.skew, c.fade));
        const std::vector<int16_t> out = Drain(b);
        ASSERT_EQ(out.size(), c.stored + (c.prefilled ? 100u : 0u));
        // Left stays positive and right negative (or silent) throughout.
        for (size_t i = 0; i + 1 < out.size(); i += 2)
        {
            EXPECT_GE(out[i], 0) << i;
            EXPECT_LE(out[i + 1], 3) << i;
        }
    }
}

TEST_F(AudioBuffer, BlockWithoutRoomIsDropped)
{
    RuxAudioBuffer* b = Make(16000, 1, false);
    const std::vector<int16_t> block = Ramp(160);
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(RuxAudioBufferAddSamples(b, block.data(), 160, 16000, 1, 0, 0, false));
    EXPECT_EQ(RuxAudioBufferGetTotalBytes(b), b->ringCapacity);  // fits up to the very end
    const struct
    {
        uint32_t read;  // samples read before the add
        uint64_t after;
    } cases[] = {{0, 64000}, {160, 63680}, {160, 63680 - 320 + 320}};
    for (const auto& c : cases)
    {
        std::vector<int16_t> out(c.read + 1);
        if (c.read)
        {
            ASSERT_TRUE(RuxAudioBufferGetSamples(b, out.data(), c.read));
        }
        ASSERT_TRUE(RuxAudioBufferAddSamples(b, block.data(), 160, 16000, 1, 0, 0, false));
        EXPECT_EQ(RuxAudioBufferGetTotalBytes(b), c.after);
        EXPECT_EQ(RuxAudioBufferGetTotalBytes(b), RuxAudioBufferGetUsedBytes(b));
    }
    // The wrapped block reads back after the first two seconds.
    std::vector<int16_t> out(31840 - 160);
    ASSERT_TRUE(RuxAudioBufferGetSamples(b, out.data(), 31840 - 160));
    out.resize(160);
    ASSERT_TRUE(RuxAudioBufferGetSamples(b, out.data(), 160));
    EXPECT_EQ(out, block);
    EXPECT_EQ(Stored(b), 0u);
}

TEST_F(AudioBuffer, OversizedConversionIsDroppedWithAWarning)
{
    // About 9000 mu-law bytes decode to 9000 samples at 8 kHz: 6.75 frames per second more than
    // the one-second resampling block of a 48 kHz stereo buffer holds.
    LogCapture log;
    RuxAudioBuffer* b = Make(48000, 2);
    const std::vector<int16_t> block = Ramp(9000);
    EXPECT_TRUE(RuxAudioBufferAddSamples(b, block.data(), 9000, 8000, 1, 0, 0, false));
    EXPECT_EQ(RuxAudioBufferGetTotalBytes(b), 0u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "does not fit the conversion block"), 1u);
    // A second of 48 kHz mono doubles to two seconds of stereo: too large for the channel block.
    const std::vector<int16_t> second = Ramp(48001);
    EXPECT_TRUE(RuxAudioBufferAddSamples(b, second.data(), 48001, 48000, 1, 0, 0, false));
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "does not fit the conversion block"), 2u);
    // Blocks that fit are resampled and stored.
    EXPECT_TRUE(RuxAudioBufferAddSamples(b, block.data(), 4000, 8000, 1, 0, 0, false));
    EXPECT_GT(RuxAudioBufferGetTotalBytes(b), 4u * 23000);
    EXPECT_EQ(RuxAudioBufferGetTotalBytes(b), RuxAudioBufferGetUsedBytes(b));
}

TEST_F(AudioBuffer, ResampledBlocksKeepTheirTone)
{
    RuxAudioBuffer* b = Make(16000, 1, false);
    const std::vector<int16_t> tone = Sine(8000, 8000, 10000);
    for (uint32_t i = 0; i < 8000; i += 80)
        ASSERT_TRUE(RuxAudioBufferAddSamples(b, tone.data() + i, 80, 8000, 1, i, 0, false));
    const std::vector<int16_t> out = Drain(b);
    ASSERT_GT(out.size(), 15900u);
    double energy = 0;
    for (size_t i = 4000; i < 12000; ++i) energy += static_cast<double>(out[i]) * out[i];
    EXPECT_NEAR(std::sqrt(energy / 8000), 10000 / std::sqrt(2.0), 300);
}

TEST_F(AudioBuffer, InvalidFormatsAreRefused)
{
    LogCapture log;
    RuxAudioBuffer* b = Make(8000, 1, false);
    const std::vector<int16_t> block = Ramp(80);
    EXPECT_FALSE(RuxAudioBufferAddSamples(b, block.data(), 80, 0, 1, 0, 0, false));
    EXPECT_FALSE(RuxAudioBufferAddSamples(b, block.data(), 80, 8000, 0, 0, 0, false));
    EXPECT_FALSE(RuxAudioBufferAddSamples(b, block.data(), 0, 8000, 1, 0, 0, false));
    EXPECT_FALSE(RuxAudioBufferAddSamples(b, block.data(), 80, 999, 1, 0, 0, false));
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "Samples per ms is"), 4u);
    EXPECT_FALSE(RuxAudioBufferAddSamples(b, block.data(), 80, 8000, 1, 0, 80, false));
    std::vector<int16_t> out(80);
    EXPECT_FALSE(RuxAudioBufferGetSamples(b, out.data(), 0));
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "Sample rate is 8000"), 1u);
    EXPECT_EQ(Stored(b), 0u);
}

TEST_F(AudioBuffer, TargetSizeAndReset)
{
    RuxAudioBuffer* b = Make(16000, 1);
    EXPECT_EQ(RuxAudioBufferGetTargetSizeInMilliseconds(b), 65u);
    b->lowThreshold = 1;
    b->adaptive = false;
    RuxAudioBufferSetDelayLimits(b, 5 * kMs, 50 * kMs);
    RuxAudioBufferSetUserValue(b, 42);
    const std::vector<int16_t> block = Ramp(160);
    ASSERT_TRUE(RuxAudioBufferAddSamples(b, block.data(), 160, 16000, 1, 777, 0, false));
    ASSERT_TRUE(RuxAudioBufferSetName(b, "kept"));
    EXPECT_TRUE(RuxAudioBufferReset(b));
    EXPECT_TRUE(b->adaptive);
    EXPECT_TRUE(b->refilling);
    EXPECT_EQ(b->minDelay, 20 * kMs);
    EXPECT_EQ(b->maxDelay, 400 * kMs);
    EXPECT_EQ(b->lastSampleNumber, 0u);
    EXPECT_EQ(RuxAudioBufferGetUserValue(b), 0u);
    EXPECT_EQ(RuxAudioBufferGetTotalBytes(b), 0u);
    EXPECT_STREQ(RuxAudioBufferGetName(b), "kept");
    const uint64_t thresholds[] = {b->lowestThreshold, b->lowThreshold, b->highThreshold,
                                   b->highestThreshold, b->maxThreshold};
    const uint64_t expected[] = {40 * 32, 50 * 32, 80 * 32, 90 * 32, 100 * 32};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(thresholds[i], expected[i]) << i;
    EXPECT_EQ(RuxAudioBufferGetTargetSizeInMilliseconds(b), 65u);
    EXPECT_EQ(RuxAudioBufferGetUsedMilliseconds(b), 0u);
}

TEST_F(AudioBuffer, AddingAndReadingAllocateNothing)
{
    RuxAudioBuffer* b = Make(16000, 2);
    const std::vector<int16_t> mono = Ramp(160);
    const std::vector<int16_t> at8k = Ramp(80);
    std::vector<int16_t> out(320);
    // The resampler designs its filter for a new pair of rates once.
    ASSERT_TRUE(RuxAudioBufferAddSamples(b, at8k.data(), 80, 8000, 1, 0, 0, false));
    const size_t before = alloc_.sizes().size();
    for (uint32_t i = 1; i < 200; ++i)
    {
        ASSERT_TRUE(RuxAudioBufferAddSamples(b, mono.data(), 160, 16000, 1, i * 160,
                                             i % 5 * 10 - 20, i % 3 == 0));
        ASSERT_TRUE(RuxAudioBufferAddSamples(b, at8k.data(), 80, 8000, 1, 0, 0, false));
        RuxAudioBufferGetSamples(b, out.data(), 320);
        RuxAudioBufferGetDebugInfo(b);
    }
    EXPECT_EQ(alloc_.sizes().size(), before);
}

TEST_F(AudioBuffer, ConstructionFailuresLeaveNothing)
{
    const size_t live = alloc_.liveBlocks();
    for (long k = 1; k <= 8; ++k)
    {
        alloc_.failOnce(k);
        RuxAudioBuffer b;
        RuxAudioBuffer* made = RuxAudioBufferConstruct(&b, 16000, 16, 1, alloc_.get());
        if (made)
            RuxAudioBufferDestruct(&b);
        EXPECT_EQ(alloc_.liveBlocks(), live) << k;
    }
    // Samples are 16-bit; a buffer without channels refuses adds and reads.
    for (const uint32_t bits : {8u, 24u, 32u})
    {
        RuxAudioBuffer odd;
        EXPECT_EQ(RuxAudioBufferConstruct(&odd, 8000, bits, 1, alloc_.get()), nullptr) << bits;
    }
    RuxAudioBuffer* none = Make(8000, 0);
    const int16_t sample = 1;
    EXPECT_FALSE(RuxAudioBufferAddSamples(none, &sample, 1, 8000, 1, 0, 0, false));
    int16_t out = 7;
    EXPECT_FALSE(RuxAudioBufferGetSamples(none, &out, 1));
    // A name that cannot be stored reports false.
    RuxAudioBuffer* b = Make(8000, 1);
    alloc_.failAfter(0);
    EXPECT_FALSE(RuxAudioBufferSetName(b, "a name longer than any small-string storage"));
    alloc_.failAfter(-1);
}

TEST_F(AudioBuffer, PropertyRandomOperationsKeepTheRingConsistent)
{
    std::mt19937 random(20261217);
    std::vector<uint8_t> bytes;
    for (int run = 0; run < 60; ++run)
    {
        bytes.resize(64 + random() % 1500);
        for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
        ASSERT_TRUE(RuxAudioBufferRunOperations(bytes.data(), bytes.size(), alloc_.get())) << run;
    }
}

TEST_F(AudioBuffer, ReceiverAddsWhilePlayoutReads)
{
    RuxAudioBuffer* b = Make(16000, 1);
    std::atomic<bool> done{false};
    std::thread receiver(
        [&]
        {
            const std::vector<int16_t> block = Ramp(160);
            for (uint32_t i = 0; i < 3000; ++i)
                RuxAudioBufferAddSamples(b, block.data(), 160, 16000, 1, i * 160, i % 5 * 10 - 20,
                                         i % 7 == 0);
            done = true;
        });
    std::vector<int16_t> out(160);
    uint32_t served = 0;
    while (!done.load())
    {
        served += RuxAudioBufferGetSamples(b, out.data(), 160);
        RuxMutexGuard guard(&b->mutex);  // both values of one moment
        EXPECT_EQ(RuxAudioBufferGetTotalBytes(b), RuxAudioBufferGetUsedBytes(b));
    }
    receiver.join();
    EXPECT_EQ(RuxAudioBufferGetTotalBytes(b), RuxAudioBufferGetUsedBytes(b));
    (void)served;
}

// ---- Delay and skew control ----

class AudioBufferFrames : public AudioBuffer
{
protected:
    // Adds a frame captured at captureMs with the given samples, after advancing the clock.
    bool AddFrame(RuxAudioBuffer* b, int64_t captureNs, const std::vector<int16_t>& samples,
                  uint32_t rate, uint32_t channels)
    {
        RuxPcmFrame pcm;
        RuxPcmFrameConstruct(&pcm, 16, rate, channels, alloc_.get());
        if (!samples.empty())
        {
            EXPECT_TRUE(
                RuxPcmFrameSetSamples(&pcm, static_cast<uint32_t>(samples.size()), samples.data()));
        }
        RuxMediaFrame frame;
        EXPECT_TRUE(RuxMediaFrameConstruct(&frame, &pcm, captureNs, 0, alloc_.get()));
        const bool result = RuxAudioBufferAddFrame(b, &frame);
        RuxMediaFrameDestruct(&frame);
        RuxPcmFrameDestruct(&pcm);
        return result;
    }
    RuxTestClock clock_;
};

TEST_F(AudioBufferFrames, FirstFrameChangesNothingThenTheDelaySettles)
{
    LogCapture log;
    RuxAudioBuffer* b = Make(16000, 1);
    const std::vector<int16_t> quiet(320, 0);
    ASSERT_TRUE(AddFrame(b, 5000 * kMs, quiet, 16000, 1));
    EXPECT_EQ(b->currentDelay, 0);
    EXPECT_EQ(b->lowThreshold, 50u * 32);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Readjust"), 0u);
    EXPECT_EQ(RuxAudioMinMaxTrackerGetMax(&b->delayTracker), 0);
    for (int i = 1; i <= 5; ++i)
    {
        clock_.AdvanceMilliseconds(20);
        ASSERT_TRUE(AddFrame(b, (5000 + 20 * i) * kMs, quiet, 16000, 1));
    }
    EXPECT_EQ(b->currentDelay, 20 * kMs);
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "Readjust  delay: old 0 ms new 20 ms jitter: 20 ms noise: "
                        "-96dBFS sd: 0"),
              1u);
    const RuxAudioBufferDebugInfo* info = &b->debugInfo;
    const int64_t durations[] = {info->lowest, info->low, info->high, info->highest, info->max};
    const uint64_t bytes[] = {b->lowestThreshold, b->lowThreshold, b->highThreshold,
                              b->highestThreshold, b->maxThreshold};
    const int64_t expected[] = {20, 30, 90, 100, 140};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(durations[i], expected[i] * kMs) << i;
        EXPECT_EQ(bytes[i], static_cast<uint64_t>(expected[i] * 32)) << i;
    }
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "New thresholds"), 1u);
    // A reset makes the next frame a first frame again and restores the thresholds.
    RuxAudioBufferReset(b);
    EXPECT_EQ(b->lowThreshold, 50u * 32);
    clock_.AdvanceMilliseconds(500);
    ASSERT_TRUE(AddFrame(b, 9000 * kMs, quiet, 16000, 1));
    EXPECT_EQ(b->currentDelay, 0);
    EXPECT_EQ(b->lowThreshold, 50u * 32);
}

TEST_F(AudioBufferFrames, UnusualDelayIsIgnored)
{
    LogCapture log;
    RuxAudioBuffer* b = Make(8000, 1);
    const std::vector<int16_t> quiet(160, 0);
    ASSERT_TRUE(AddFrame(b, 100 * kMs, quiet, 8000, 1));
    clock_.AdvanceMilliseconds(20);
    ASSERT_TRUE(AddFrame(b, 120 * kMs, quiet, 8000, 1));
    const RuxAudioMinMaxTracker before = b->delayTracker;
    clock_.AdvanceMilliseconds(1520);
    ASSERT_TRUE(AddFrame(b, 140 * kMs, quiet, 8000, 1));
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Unusual delay detected on input: 1500 ms, ignoring"), 1u);
    EXPECT_EQ(b->delayTracker.average, before.average);
    EXPECT_EQ(b->delayTracker.max, before.max);
    EXPECT_EQ(b->currentDelay, 20 * kMs);

    // Frame after frame with an unusual delay (capture time leaping 1.2 s, arrival not), as a
    // bursty road gives through a whole call: one line a minute, with the count; every frame is
    // still ignored by the tracker.
    int64_t capture = 140 * kMs;
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(AddFrame(b, capture += 1200 * kMs, quiet, 8000, 1));
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "Unusual delay detected"), 1u);
    EXPECT_EQ(b->delayTracker.max, before.max);
    clock_.AdvanceMilliseconds(1000);
    ASSERT_TRUE(AddFrame(b, capture += 2200 * kMs, quiet, 8000, 1));  // 2.2 s in 1 s
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "Unusual delay detected"), 1u);
    clock_.AdvanceMilliseconds(59000);
    ASSERT_TRUE(AddFrame(b, capture + 60300 * kMs, quiet, 8000, 1));  // 60.3 s in 59 s
    EXPECT_EQ(log.Messages(RUX_LOG_WARNING, "Unusual delay detected"),
              (std::vector<std::string>{
                  "Unusual delay detected on input: 1500 ms, ignoring",
                  "Unusual delay detected on input: 1300 ms, ignoring (501 more since the last "
                  "report)"}));
}

// A frame's capture time comes from the sender's RTP timestamp, so it can lie anywhere: a forged
// or jumped timestamp gives one of days or more, whose product with the rate does not fit in 64
// bits. Its sample number is still the capture instant's, in the 32 bits the buffer counts in.
TEST_F(AudioBufferFrames, FarCaptureTimesGiveTheirSampleNumbers)
{
    struct Case
    {
        int64_t captureNs;
        uint32_t rate;
    };
    // 14 days (1234545246500000 ns) is what a jumped timestamp of a fuzzed datagram gave.
    const Case cases[] = {{5000 * kMs, 16000},
                          {1234545246500000, 8000},
                          {1234545246500000, 48000},
                          {INT64_MAX, 8000},
                          {INT64_MAX - 999999999, 48000}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.captureNs);
        RuxAudioBuffer* b = Make(c.rate, 1);
        ASSERT_TRUE(AddFrame(b, c.captureNs, std::vector<int16_t>(c.rate / 50, 0), c.rate, 1));
        const auto expected = static_cast<uint32_t>(static_cast<unsigned __int128>(
            static_cast<__int128>(c.captureNs) * c.rate / 1000000000));
        EXPECT_EQ(b->lastSampleNumber, expected);
    }
}

TEST_F(AudioBufferFrames, PeakAboveTheLimitGivesTheLargestDelay)
{
    // Every frame arrives 500 ms later than its capture spacing: the first three are outliers
    // that leave the peak alone, the fourth brings in their average.
    RuxAudioBuffer* b = Make(8000, 1);
    const std::vector<int16_t> quiet(160, 0);
    ASSERT_TRUE(AddFrame(b, 0, quiet, 8000, 1));
    for (int i = 1; i <= 4; ++i)
    {
        clock_.AdvanceMilliseconds(520);
        ASSERT_TRUE(AddFrame(b, 20 * i * kMs, quiet, 8000, 1));
        EXPECT_EQ(b->currentDelay, i < 4 ? 20 * kMs : 400 * kMs) << i;
    }
    EXPECT_EQ(b->debugInfo.low, 450 * kMs);  // jitter limited to 100 ms
    EXPECT_EQ(b->debugInfo.max, 1000 * kMs);
}

TEST_F(AudioBufferFrames, SilenceSkewsByFillBand)
{
    // Default thresholds at 16 kHz mono (the first frame keeps them): 640, 800, 1280, 1440 and
    // 1600 samples.
    const struct
    {
        uint32_t fill;
        int64_t added;  // samples the 320-sample frame adds
    } cases[] = {{0, 352},    {640, 352},  {641, 384},  {800, 384},  {801, 320}, {1279, 320},
                 {1280, 288}, {1439, 288}, {1440, 256}, {1599, 256}, {1600, 0}};
    const std::vector<int16_t> quiet(320, 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fill);
        LogCapture log;
        RuxAudioBuffer* b = Make(16000, 1);
        const std::vector<int16_t> pre = Ramp(c.fill);
        if (c.fill)
        {
            ASSERT_TRUE(RuxAudioBufferAddSamples(b, pre.data(), c.fill, 16000, 1, 1000, 0, false));
        }
        // The frame continues the prefill's numbering, so there is no gap to fade.
        ASSERT_TRUE(AddFrame(b, (1000 + 320) * 62500, quiet, 16000, 1));
        EXPECT_EQ(static_cast<int64_t>(Stored(b)) - c.fill, c.added);
        EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "Discharging"), c.added == 0 ? 1u : 0u);
        EXPECT_EQ(b->discharging, c.added == 0);
    }
}

TEST_F(AudioBufferFrames, FrameAfterDischargingIsFaded)
{
    RuxAudioBuffer* b = Make(16000, 1);
    const std::vector<int16_t> pre = Ramp(1600);
    ASSERT_TRUE(RuxAudioBufferAddSamples(b, pre.data(), 1600, 16000, 1, 0, 0, false));
    const std::vector<int16_t> quiet(320, 0);
    ASSERT_TRUE(AddFrame(b, 320 * 62500, quiet, 16000, 1));
    EXPECT_TRUE(b->discharging);
    EXPECT_EQ(b->debugInfo.over, 20 * kMs);
    std::vector<int16_t> out(600);
    ASSERT_TRUE(RuxAudioBufferGetSamples(b, out.data(), 600));
    // 1000 samples (62.5 ms) lie between the new low (30 ms) and high (90 ms) thresholds: no skew,
    // but the fade cross-fades the frame's first 32 samples into the ring.
    clock_.AdvanceMilliseconds(20);
    ASSERT_TRUE(AddFrame(b, 640 * 62500, quiet, 16000, 1));
    EXPECT_FALSE(b->discharging);
    EXPECT_EQ(b->currentDelay, 20 * kMs);
    EXPECT_EQ(Stored(b), 1000u + 320 - 32);
}

TEST_F(AudioBufferFrames, SpeechIsNeitherSkewedNorDroppedEarly)
{
    LogCapture log;
    RuxAudioBuffer* b = Make(8000, 1);
    const std::vector<int16_t> quiet(160, 0);
    const std::vector<int16_t> speech = Sine(160, 8000, 3000);
    ASSERT_TRUE(AddFrame(b, 0, quiet, 8000, 1));
    const size_t skewed = log.CountContaining(RUX_LOG_DEBUG, "Skew");  // the silent first frame
    std::vector<int16_t> out(160);
    bool dropped = false;
    int firstDrop = 0;
    for (int i = 1; i <= 300; ++i)
    {
        clock_.AdvanceMilliseconds(20);
        const uint64_t before = Stored(b);
        ASSERT_TRUE(AddFrame(b, 20 * i * kMs, speech, 8000, 1));
        ASSERT_EQ(b->speechFrames, static_cast<uint64_t>(i));
        const bool full = before * 2 >= b->maxThreshold;
        if (i <= 250 || !full)
        {
            // Kept whole without skew; after a dropped frame its first tenth is cross-faded.
            ASSERT_EQ(Stored(b), before + 160 - (dropped ? 16 : 0)) << i;
            dropped = false;
        }
        else
        {
            ASSERT_EQ(Stored(b), before) << i;  // discharged
            dropped = true;
            firstDrop = firstDrop ? firstDrop : i;
        }
        // The device reads a little slower than the frames come, so the fill climbs past max.
        if (i % 8 != 0 && RuxAudioBufferGetUsedMilliseconds(b) >= 100)
        {
            ASSERT_TRUE(RuxAudioBufferGetSamples(b, out.data(), 160));
        }
    }
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "Skew"), skewed);
    EXPECT_GT(log.CountContaining(RUX_LOG_DEBUG, "Discharging"), 0u);
    EXPECT_EQ(firstDrop, 251);  // the buffer was full long before
    EXPECT_GT(b->debugInfo.over, 0);
}

// What the play-out buffer makes of a test signal while it fills and then brings the fill (over
// 100 ms, as after a stall of the speaker) back into its band: a steady tone is the noise floor
// to the level tracker, so it is background and its frames are lengthened and shortened by 10
// and 20 % (the cross-fades move a 100 ms block's zero-crossing frequency here to 851 and 888 Hz),
// while the same tone in syllable-like bursts (240 ms on, 240 ms off) is speech, whose frames are
// kept whole: only its pauses are adjusted, and every block of it reads 880 Hz. Test signals that
// stand for speech must therefore come in bursts (or be recorded speech).
TEST_F(AudioBufferFrames, ASteadyToneIsShortenedAsBackgroundWhereBurstsKeepTheirPitch)
{
    constexpr uint32_t kRate = 32000, kFrame = 640;
    for (const bool bursts : {false, true})
    {
        SCOPED_TRACE(bursts ? "bursts" : "steady");
        LogCapture log;
        RuxAudioBuffer* b = Make(kRate, 1);
        std::vector<int16_t> out(kFrame), heard;
        uint32_t toneFrames = 0, shortened = 0;
        for (uint32_t f = 0; f < 150; ++f)
        {
            // Bursts begin with a pause, so the floor is learnt from silence.
            const bool on = !bursts || (f / 12) % 2 == 1;
            std::vector<int16_t> frame(kFrame, 0);
            if (on)
                for (uint32_t i = 0; i < kFrame; ++i)
                    frame[i] = int16_t(std::lround(
                        8000 * std::sin(2 * M_PI * 880 * double(f * kFrame + i) / kRate)));
            clock_.AdvanceMilliseconds(20);
            const uint64_t before = Stored(b);
            ASSERT_TRUE(AddFrame(b, int64_t(f + 1) * 20 * kMs, frame, kRate, 1));
            const uint64_t added = Stored(b) - before;
            // The first six frames fill the buffer; then the device takes a frame per frame.
            if (f >= 6)
            {
                ASSERT_TRUE(RuxAudioBufferGetSamples(b, out.data(), kFrame));
                heard.insert(heard.end(), out.begin(), out.end());
                if (on)
                {
                    ++toneFrames;
                    shortened += added < kFrame;
                }
            }
        }
        ASSERT_GT(toneFrames, 60u);
        // The tone's frequency in every 100 ms block of the output that is tone throughout.
        double furthest = -1;
        for (size_t at = 0; at + 3200 <= heard.size(); at += 3200)
        {
            bool whole = true;
            for (size_t k = at; k < at + 3200 && whole; k += 160)
            {
                int peak = 0;
                for (size_t j = k; j < k + 160; ++j) peak = std::max(peak, std::abs(int(heard[j])));
                whole = peak > 4000;
            }
            if (!whole)
                continue;
            int crossings = 0;
            size_t first = 0, last = 0;
            for (size_t j = at + 1; j < at + 3200; ++j)
                if (heard[j - 1] < 0 && heard[j] >= 0)
                {
                    first = crossings++ ? first : j;
                    last = j;
                }
            const double hz = (crossings - 1) * double(kRate) / double(last - first);
            furthest = std::max(furthest, std::fabs(hz - 880));
        }
        ASSERT_GE(furthest, 0.0);
        if (bursts)
        {
            EXPECT_EQ(shortened, 0u);
            EXPECT_LT(furthest, 3) << "Hz off 880 in a block of the bursts";
        }
        else
        {
            EXPECT_GE(shortened, 5u);
            EXPECT_GT(furthest, 10) << "Hz off 880 in a block of the steady tone";
        }
    }
}

TEST_F(AudioBufferFrames, FramesThatCannotBeMeasuredAreRefused)
{
    LogCapture log;
    RuxAudioBuffer* b = Make(16000, 2);
    const std::vector<int16_t> one = {5};
    EXPECT_FALSE(AddFrame(b, 0, one, 16000, 2));
    EXPECT_FALSE(AddFrame(b, 0, {}, 16000, 2));
    EXPECT_FALSE(RuxAudioBufferAddFrame(b, nullptr));
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "cannot be measured"), 2u);
    EXPECT_EQ(b->lastArrivalTime, 0);
    const std::vector<int16_t> two = {5, 6};
    EXPECT_TRUE(AddFrame(b, 0, two, 16000, 2));
}

TEST_F(AudioBufferFrames, DebugInfoAgesInNanoseconds)
{
    RuxAudioBuffer* b = Make(16000, 1);
    EXPECT_EQ(RuxAudioBufferGetDebugInfo(b)->buffered, 0);  // nothing to age from yet
    const std::vector<int16_t> quiet(320, 0);
    ASSERT_TRUE(AddFrame(b, 0, quiet, 16000, 1));
    const int64_t buffered = b->debugInfo.buffered;
    clock_.AdvanceMilliseconds(5);
    EXPECT_EQ(RuxAudioBufferGetDebugInfo(b)->buffered, buffered + 5 * kMs);
    RuxAudioBufferDebugInfo copy;
    ASSERT_TRUE(RuxAudioBufferDebugInfoConstructCopy(&copy, RuxAudioBufferGetDebugInfo(b)));
    EXPECT_TRUE(RuxAudioBufferDebugInfoEqual(&copy, &b->debugInfo));
    copy.over += 1;
    EXPECT_FALSE(RuxAudioBufferDebugInfoEqual(&copy, &b->debugInfo));
    RuxAudioBufferDebugInfoDestruct(&copy);
}

// ---- Tracker ----

TEST(RuxAudioMinMaxTracker, WindowsRollAndLongPausesRestart)
{
    const int64_t s = 1000 * kMs;
    RuxAudioMinMaxTracker t;
    RuxAudioMinMaxTrackerConstruct(&t, 10 * s, nullptr);
    // Levels in dBFS, as the noise tracker sees them.
    RuxAudioMinMaxTrackerAddSample(&t, 0, -50);
    RuxAudioMinMaxTrackerAddSample(&t, 11 * s, -40);
    // Both values went into the window that then rolled.
    EXPECT_EQ(t.previousMax, -40);
    EXPECT_EQ(t.previousMin, -50);
    EXPECT_EQ(t.max, 0);
    EXPECT_EQ(t.min, INT64_MAX);
    EXPECT_EQ(t.windowStart, 11 * s);
    EXPECT_EQ(RuxAudioMinMaxTrackerGetMax(&t), 0);  // the empty window's max stays 0
    EXPECT_EQ(RuxAudioMinMaxTrackerGetMin(&t), -50);

    RuxAudioMinMaxTracker u;
    RuxAudioMinMaxTrackerConstruct(&u, 10 * s, nullptr);
    RuxAudioMinMaxTrackerAddSample(&u, 0, -50);
    RuxAudioMinMaxTrackerAddSample(&u, 25 * s, -40);
    EXPECT_EQ(u.max, -40);
    EXPECT_EQ(u.min, -50);
    EXPECT_EQ(u.previousMax, 0);
    EXPECT_EQ(u.windowStart, 25 * s);
    EXPECT_EQ(u.average, -2);  // -40 / 16 truncates toward zero
}

TEST(RuxAudioMinMaxTracker, FourthOutlierRaisesTheMax)
{
    RuxAudioMinMaxTracker t;
    const int64_t s = 1000 * kMs;
    RuxAudioMinMaxTrackerConstruct(&t, 10 * s, nullptr);
    // Let the average settle, then roll the window so that its outlier count starts at 0.
    for (int i = 0; i < 100; ++i) RuxAudioMinMaxTrackerAddSample(&t, i, 160);
    RuxAudioMinMaxTrackerAddSample(&t, 11 * s, 160);
    EXPECT_EQ(t.outlierCount, 0);
    EXPECT_EQ(t.max, 0);
    EXPECT_EQ(t.previousMax, 160);
    const int64_t values[] = {1000, 2000, 3000, 4000};
    int64_t outlierAverage = INT64_MAX;
    for (int i = 0; i < 4; ++i)
    {
        RuxAudioMinMaxTrackerAddSample(&t, 11 * s + i, values[i]);
        outlierAverage = outlierAverage == INT64_MAX
                             ? values[i]
                             : outlierAverage + (values[i] - outlierAverage) / 16;
        EXPECT_EQ(t.outlierCount, i + 1);
        EXPECT_EQ(t.max, i < 3 ? 0 : outlierAverage) << i;
        EXPECT_EQ(RuxAudioMinMaxTrackerGetMax(&t), i < 3 ? 160 : outlierAverage) << i;
    }
    RuxAudioMinMaxTracker copy;
    RuxAudioMinMaxTrackerConstructCopy(&copy, &t);
    EXPECT_EQ(RuxAudioMinMaxTrackerGetMax(&copy), RuxAudioMinMaxTrackerGetMax(&t));
    EXPECT_EQ(RuxAudioMinMaxTrackerGetAverage(&copy), t.average);
}
}  // namespace

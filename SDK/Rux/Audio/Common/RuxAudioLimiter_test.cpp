/*
 * Checks the limiter's fixed-point output against the same curve computed in doubles, and its
 * stored fields against worked values. Tests start from a freshly constructed limiter, alter
 * single fields or apply a volume preset, and then read samples, fields or both. The decay test
 * keeps one limiter across many blocks, because the smoothed peak is the state it follows. Others
 * cover in-place processing, the disabled copy, empty blocks and refused arguments.
 */
#include "RuxAudioLimiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
RuxAudioLimiter Fresh()
{
    RuxAudioLimiter limiter;
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return void and cannot stand in a
    // function with a result.
    EXPECT_EQ(RuxAudioLimiterConstruct(&limiter), &limiter);
    return limiter;
}

// The knee-to-peak line onto knee-to-ceiling worked in doubles; the fixed-point result may lose
// one to its two truncations.
double Compressed(double h, double knee, double ceiling, double peak)
{
    const double m = std::fabs(h);
    if (m <= knee)
        return h;
    // For 24000 with knee 16000, ceiling 24000 and peak 32767 this is 16000 + 8000 * 8000 / 16767,
    // about 19817.02.
    const double out = knee + (m - knee) * (ceiling - knee) / (peak - knee);
    return h < 0 ? -out : out;
}

TEST(RuxAudioLimiter, InitialValuesCompressAboveTheKnee)
{
    EXPECT_EQ(RuxAudioLimiterConstruct(nullptr), nullptr);
    RuxAudioLimiter limiter = Fresh();
    // 16000 sits exactly on the knee and must pass unchanged, as only larger magnitudes are
    // compressed. 32767 is the block's peak and comes out at 23999, not 24000, because the slope
    // is rounded down.
    const std::vector<int16_t> in = {16000, 24000, 32767, -16000, -24000, 100, 0};
    std::vector<int16_t> out(in.size());
    RuxAudioLimiterProcess(in.data(), out.data(), static_cast<int32_t>(in.size()), &limiter);
    EXPECT_EQ(out[0], 16000);
    EXPECT_EQ(out[1], 19817);
    EXPECT_EQ(out[2], 23999);
    EXPECT_EQ(out[3], -16000);
    EXPECT_EQ(out[4], -19817);
    EXPECT_EQ(out[5], 100);
    EXPECT_EQ(out[6], 0);
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_NEAR(out[i], Compressed(in[i], 16000, 24000, 32767), 1.0) << in[i];

    // The negative full-scale sample is the peak (32768) and lands one short of the ceiling.
    RuxAudioLimiter negative = Fresh();
    std::vector<int16_t> block = {-32768, 1000, 20000};
    RuxAudioLimiterProcess(block.data(), block.data(), 3, &negative);  // in place
    EXPECT_EQ(block[0], -23999);
    EXPECT_EQ(block[1], 1000);
    EXPECT_EQ(negative.peak, 32768);
}

TEST(RuxAudioLimiter, StoredPeakDecaysOverQuietBlocks)
{
    RuxAudioLimiter limiter = Fresh();
    limiter.gain = 2 * (int64_t{1} << 30);  // a loud block peaks at 60000
    std::vector<int16_t> loud = {30000};
    std::vector<int16_t> out(1);
    RuxAudioLimiterProcess(loud.data(), out.data(), 1, &limiter);
    EXPECT_EQ(limiter.peak, 60000);
    // Back at unity gain the 20000 sample lies under the 32767 floor, so every following block
    // counts as 32767 and the stored peak decays towards it. The first step gives 57276.
    limiter.gain = int64_t{1} << 30;
    int64_t expected = 60000;
    const std::vector<int16_t> quiet = {20000};
    int16_t previous = 0;
    for (int block = 0; block < 30; ++block)
    {
        RuxAudioLimiterProcess(quiet.data(), out.data(), 1, &limiter);
        expected = (32767 * int64_t{107374182} + expected * 966367642) >> 30;
        EXPECT_EQ(limiter.peak, expected) << block;
        // Each shift drops a fraction below one, so the allowed distance from the pure power of
        // 0.9 grows with the block number.
        EXPECT_NEAR(static_cast<double>(limiter.peak - 32767),
                    (60000 - 32767) * std::pow(0.9, block + 1), block + 2.0);
        // The compression eases as the peak falls back.
        EXPECT_GE(out[0], previous);
        previous = out[0];
        EXPECT_NEAR(out[0], Compressed(20000, 16000, 24000, static_cast<double>(expected)), 1.0);
    }
}

TEST(RuxAudioLimiter, GainAboveUnityStaysWithinTheCeiling)
{
    for (const int64_t volume : {101, 150, 200})
    {
        RuxAudioLimiter limiter = Fresh();
        ASSERT_EQ(RuxAudioLimiterSetVolume(&limiter, volume, 1), &limiter);
        std::vector<int16_t> block(480);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<int16_t>(
                std::lround(32767 * std::sin(2 * M_PI * 1000 * static_cast<double>(i) / 48000)));
        // The sine stays within 32767, so this sample alone sets the peak. At volume 150 the gain
        // is 1.59, the peak becomes 52101 and must land within the ceiling of 30000.
        block[7] = -32768;
        RuxAudioLimiterProcess(block.data(), block.data(), 480, &limiter);
        for (const int16_t s : block) EXPECT_LE(std::abs(s), limiter.ceiling) << volume;
    }
}

TEST(RuxAudioLimiter, DisabledCopiesAndEmptyBlocksWriteNothing)
{
    RuxAudioLimiter limiter = Fresh();
    RuxAudioLimiterDisable(&limiter);
    const std::vector<int16_t> in = {32767, -32768, 24000};
    // The filler 7 differs from every input, so a skipped copy would show.
    std::vector<int16_t> out(3, 7);
    RuxAudioLimiterProcess(in.data(), out.data(), 3, &limiter);
    EXPECT_EQ(out, in);
    RuxAudioLimiterEnable(&limiter);
    EXPECT_TRUE(limiter.enabled);
    out.assign(3, 7);
    RuxAudioLimiterProcess(in.data(), out.data(), 0, &limiter);
    RuxAudioLimiterProcess(in.data(), out.data(), -4, &limiter);
    EXPECT_EQ(out, std::vector<int16_t>(3, 7));
    RuxAudioLimiterEnable(nullptr);
    RuxAudioLimiterDisable(nullptr);
}

TEST(RuxAudioLimiter, KneeAboveThePeakPassesSamples)
{
    RuxAudioLimiter limiter = Fresh();
    // The block peak of 32768 stays 7232 under this knee, so Process takes the uncompressed path
    // and never divides by the negative difference.
    limiter.knee = 40000;
    const std::vector<int16_t> in = {32767, -32768, 24000};
    std::vector<int16_t> out(3);
    RuxAudioLimiterProcess(in.data(), out.data(), 3, &limiter);
    EXPECT_EQ(out, in);
}

TEST(RuxAudioLimiter, VolumePresets)
{
    const struct
    {
        int64_t volume;
        int64_t gain;
        int64_t knee;
        int64_t ceiling;
    } cases[] = {
        {0, 0, 16000, 24000},
        {50, 536870912, 16000, 24000},
        {100, int64_t{1} << 30, 16000, 24000},
        {101, 1202590842, 18000, 26000},
        {112, 1202590842, 18000, 26000},
        {113, 1352914698, 20000, 28000},
        {127, 1513975971, 21000, 29000},
        {159, 1707249500, 22000, 30000},
        {160, 1900523028, 23000, 31000},
        {177, 1900523028, 23000, 31000},
        {178, 2136746229, 24000, 32000},
        {200, 2136746229, 24000, 32000},
    };
    for (const auto& c : cases)
    {
        for (const int32_t channels : {1, 2})
        {
            RuxAudioLimiter limiter = Fresh();
            // Both fields are moved away from the values a preset writes, so the checks below
            // prove that SetVolume resets them.
            limiter.peak = 50000;
            limiter.enabled = false;
            ASSERT_EQ(RuxAudioLimiterSetVolume(&limiter, c.volume, channels), &limiter);
            EXPECT_EQ(limiter.gain, c.gain) << c.volume;
            EXPECT_EQ(limiter.knee, c.knee) << c.volume;
            EXPECT_EQ(limiter.ceiling, c.ceiling) << c.volume;
            EXPECT_EQ(limiter.range, 8000);
            EXPECT_EQ(limiter.peak, 32767);
            EXPECT_EQ(limiter.channels, channels);
            EXPECT_TRUE(limiter.enabled);
        }
    }
    // Up to 100 % the gain is the percentage in Q30.
    for (int64_t v = 0; v <= 100; ++v)
    {
        RuxAudioLimiter limiter = Fresh();
        RuxAudioLimiterSetVolume(&limiter, v, 1);
        // Integer division truncates just as floor does here: 33 gives 354334801 from
        // 354334801.92.
        EXPECT_EQ(limiter.gain, static_cast<int64_t>(std::floor(v / 100.0 * 1073741824.0))) << v;
    }
}

TEST(RuxAudioLimiter, PresetRefusesOtherChannelCounts)
{
    EXPECT_EQ(RuxAudioLimiterSetVolume(nullptr, 50, 1), nullptr);
    for (const int32_t channels : {0, 3, -1})
    {
        RuxAudioLimiter limiter = Fresh();
        // Volume 150 would change gain, knee and peak, so the old values below prove that the
        // channel check comes before any write.
        limiter.peak = 40000;
        EXPECT_EQ(RuxAudioLimiterSetVolume(&limiter, 150, channels), nullptr);
        EXPECT_EQ(limiter.gain, int64_t{1} << 30);
        EXPECT_EQ(limiter.knee, 16000);
        EXPECT_EQ(limiter.peak, 40000);
        EXPECT_EQ(limiter.channels, 1);
    }
}
}  // namespace

/*
 * Drives the mixer with constant, counted and random streams and compares the output with the sums
 * delayed by 5 ms, or with an envelope computed in doubles. The fixture brings the audio common
 * module up before each test and down after it, and Mix feeds slices of the streams so that a test
 * can choose its call lengths. Splitting a stream over several calls is what exercises the
 * held-back samples and the carried gains. The window and the plain saturating sum are tested
 * without the fixture.
 */
#include "RuxAudioMixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "RuxAudioCommon.h"
#include "RuxLogCapture.h"

namespace
{
class Mixer : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxAudioCommonInitialize()); }
    void TearDown() override
    {
        // made_ marks a live mixer: a test whose Make failed, or that already destructed in its
        // loop, must not destruct here again. The mixer goes before the common module.
        if (made_)
            RuxAudioMixerDestruct(&mixer_);
        RuxAudioCommonUninitialize();
    }
    void Make(uint32_t rate, int32_t channels)
    {
        // mixer_ is constructed in place, so a loop has to destruct it and clear made_ before
        // calling Make again.
        ASSERT_EQ(RuxAudioMixerConstruct(&mixer_, rate, channels), &mixer_);
        made_ = true;
    }
    std::vector<int16_t> Mix(const std::vector<std::vector<int16_t>>& streams, size_t from,
                             size_t count, uint32_t rate, int32_t channels)
    {
        std::vector<const int16_t*> inputs;
        for (const auto& s : streams) inputs.push_back(s.data() + from);
        std::vector<int16_t> out(count);
        RuxAudioMixerMix(&mixer_, inputs.data(), out.data(), static_cast<int32_t>(count),
                         static_cast<int32_t>(inputs.size()), rate, channels);
        return out;
    }
    RuxAudioMixer mixer_;
    bool made_ = false;
};

// The raised cosine from g at distance 0 to 1.0 at distance S - 1, in doubles.
double Envelope(double g, int32_t distance, int32_t smooth)
{
    // The formula gives g at distance 0 and 1.0 at S - 1. The cut-off is needed because the cosine
    // would turn back beyond that.
    if (distance >= smooth)
        return 1.0;
    return g + (1 - g) * (1 - std::cos(M_PI * distance / (smooth - 1))) / 2;
}

TEST(RuxAudioMixerWindow, RaisedCosinePerRate)
{
    // Division by 200 truncates, so 11025 Hz gives 55. 96000 Hz is not in the rate table and takes
    // the 48000 Hz window of 240.
    const struct
    {
        uint32_t rate;
        int32_t smooth;
    } cases[] = {{8000, 40},   {11025, 55},  {16000, 80},  {22050, 110}, {24000, 120},
                 {32000, 160}, {44100, 220}, {48000, 240}, {96000, 240}};
    for (const auto& c : cases)
    {
        int32_t length = 0;
        const int64_t* w = RuxAudioMixerGetSmoothingWindow(c.rate, &length);
        ASSERT_EQ(length, c.smooth) << c.rate;
        EXPECT_EQ(w[0], 0);
        EXPECT_EQ(w[length - 1], 8388608);
        // Half a unit is the most that rounding to the nearest integer can add.
        for (int32_t k = 0; k < length; ++k)
            EXPECT_NEAR(static_cast<double>(w[k]),
                        8388608.0 * (1 - std::cos(M_PI * k / (length - 1))) / 2, 0.5);
    }
}

TEST_F(Mixer, SumsWithinRangeComeOutExactAndFiveMillisecondsLate)
{
    for (const int32_t channels : {1, 2})
    {
        for (const uint32_t rate : {8000u, 44100u})
        {
            SCOPED_TRACE(rate);
            Make(rate, channels);
            std::mt19937 random(rate + channels);
            const size_t total = rate / 100 * channels * 7;
            std::vector<std::vector<int16_t>> streams(2, std::vector<int16_t>(total));
            // Each value lies in -16384..16383, so two streams sum to -32768..32766. No gain is
            // ever applied, and the delayed output must match exactly.
            for (auto& s : streams)
                for (auto& v : s)
                    v = static_cast<int16_t>(static_cast<int>(random() % 32768) - 16384);
            std::vector<int16_t> out;
            for (size_t at = 0; at < total; at += rate / 100 * channels)
            {
                const auto block = Mix(streams, at, rate / 100 * channels, rate, channels);
                out.insert(out.end(), block.begin(), block.end());
            }
            const size_t delay = rate / 200 * channels;
            for (size_t i = 0; i < delay; ++i) ASSERT_EQ(out[i], 0) << i;
            for (size_t i = delay; i < total; ++i)
                ASSERT_EQ(out[i], streams[0][i - delay] + streams[1][i - delay]) << i;
            RuxAudioMixerDestruct(&mixer_);
            made_ = false;
        }
    }
}

// One sum of 65534: the gain there is exactly 1/2 and ramps back to 1.0 over S - 1 positions on
// both sides. At 8 kHz a sub-frame has 80 positions and S = 40.
TEST_F(Mixer, OneClippingSampleGetsRaisedCosineRamps)
{
    // Position 170 is index 10 of its sub-frame, so 29 positions of the ramp lie in the held-back
    // output. Position 230 is index 70, which leaves 30 gains for the next sub-frame.
    const struct
    {
        size_t peak;  // position within the stream
        const char* where;
    } cases[] = {{80 * 2 + 40, "middle"},
                 {80 * 2 + 10, "near the start: the ramp reaches into the held-back output"},
                 {80 * 2 + 70, "near the end: the ramp continues in the next sub-frame"},
                 {80 * 3 + 3, "start of a second sub-frame of one call"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.where);
        Make(8000, 1);
        const size_t total = 80 * 6;
        std::vector<std::vector<int16_t>> streams(2, std::vector<int16_t>(total, 1000));
        streams[0][c.peak] = 32767;
        streams[1][c.peak] = 32767;
        std::vector<int16_t> out;
        // Calls of one sub-frame, except one call of two covering positions 240..399.
        for (size_t at = 0; at < total;)
        {
            const size_t count = at == 240 ? 160 : 80;
            const auto block = Mix(streams, at, count, 8000, 1);
            out.insert(out.end(), block.begin(), block.end());
            at += count;
        }
        // 32767 / 65534 is exactly 0.5, so the peak comes out at 32767. Output index t + 40
        // belongs to input position t.
        const double g = 274869518336.0 / 65534 / 8388608;
        EXPECT_EQ(out[c.peak + 40], 32767);
        for (size_t t = 0; t + 40 < total; ++t)
        {
            const int32_t distance = static_cast<int32_t>(t > c.peak ? t - c.peak : c.peak - t);
            const double expected = (t == c.peak ? 65534 : 2000) * Envelope(g, distance, 40);
            ASSERT_NEAR(out[t + 40], expected, 2.0) << t;
        }
        // The ramps are S - 1 positions long on each side.
        EXPECT_LT(out[c.peak + 40 - 38], 2000);
        // At distance 39 the window reaches 1.0 and 2000 returns unchanged, while at 38 the gain
        // is about 0.9992 and the result truncates to 1998.
        EXPECT_EQ(out[c.peak + 40 - 39], 2000);
        EXPECT_LT(out[c.peak + 40 + 38], 2000);
        EXPECT_EQ(out[c.peak + 40 + 39], 2000);
        RuxAudioMixerDestruct(&mixer_);
        made_ = false;
    }
}

TEST_F(Mixer, OneClippingChannelAttenuatesBoth)
{
    Make(16000, 2);
    std::vector<std::vector<int16_t>> streams(2, std::vector<int16_t>(320 * 3, 1000));
    // A sub-frame has 160 positions here and S is 80, so a peak at its index 80 keeps both ramps
    // inside one sub-frame.
    const size_t position = 160 + 80;  // middle of the second sub-frame
    streams[0][2 * position] = 30000;
    streams[1][2 * position] = 30000;  // left sums to 60000, right to 2000
    std::vector<int16_t> out;
    for (size_t at = 0; at < 960; at += 320)
    {
        const auto block = Mix(streams, at, 320, 16000, 2);
        out.insert(out.end(), block.begin(), block.end());
    }
    const size_t late = 2 * (position + 80);
    // Repeats the mixer's integer division: g is 4581158, so left becomes 32766 and right 1092.
    const int64_t g = 274869518336 / 60000;
    EXPECT_EQ(out[late], 60000 * g / 8388608);
    EXPECT_EQ(out[late + 1], 2000 * g / 8388608);
    for (int d = 1; d < 79; ++d)  // S - 1 = 79: back at 1.0 there
    {
        EXPECT_EQ(out[late - 2 * d], out[late - 2 * d + 1]) << d;  // both channels alike
        EXPECT_LT(out[late - 2 * d], 2000) << d;
        EXPECT_EQ(out[late + 2 * d], out[late + 2 * d + 1]) << d;
    }
}

TEST_F(Mixer, ShortCallsReturnHeldBackSamples)
{
    Make(8000, 1);
    std::vector<std::vector<int16_t>> streams(1, std::vector<int16_t>(100));
    for (size_t i = 0; i < 100; ++i) streams[0][i] = static_cast<int16_t>(i + 1);
    std::vector<int16_t> out;
    // Ten samples are fewer than the delay of 40, so each call returns only held-back samples, and
    // the first input value, 1, appears at index 40.
    for (size_t at = 0; at < 100; at += 10)
    {
        const auto block = Mix(streams, at, 10, 8000, 1);
        out.insert(out.end(), block.begin(), block.end());
    }
    for (size_t i = 0; i < 40; ++i) EXPECT_EQ(out[i], 0) << i;
    for (size_t i = 40; i < 100; ++i) EXPECT_EQ(out[i], static_cast<int16_t>(i - 39)) << i;
}

TEST_F(Mixer, FormatChangeRestartsWithSilence)
{
    Make(8000, 1);
    std::vector<std::vector<int16_t>> streams(1, std::vector<int16_t>(640, 500));
    Mix(streams, 0, 80, 8000, 1);
    // The 8000 Hz call left 40 samples of 500 held back. The change of rate drops them, so 80
    // silent samples come first, and the later change to two channels gives 160.
    auto out = Mix(streams, 0, 320, 16000, 1);
    for (size_t i = 0; i < 80; ++i) ASSERT_EQ(out[i], 0) << i;
    for (size_t i = 80; i < 320; ++i) ASSERT_EQ(out[i], 500) << i;
    out = Mix(streams, 0, 640, 16000, 2);
    for (size_t i = 0; i < 160; ++i) ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(mixer_.channels, 2);
}

TEST_F(Mixer, FormatsBeyondTheSubFrameAreRefused)
{
    LogCapture log;
    RuxAudioMixer other;
    EXPECT_EQ(RuxAudioMixerConstruct(&other, 48000, 5), nullptr);
    EXPECT_EQ(RuxAudioMixerConstruct(&other, 8000, 0), nullptr);
    Make(48000, 4);
    std::vector<std::vector<int16_t>> streams(1, std::vector<int16_t>(2400, 700));
    // 5 channels need 2400 samples per sub-frame against the limit of 1920. This call logs the
    // third refusal, after the two failed constructions.
    auto out = Mix(streams, 0, 2400, 48000, 5);
    EXPECT_EQ(out, std::vector<int16_t>(2400, 0));
    EXPECT_GE(log.CountContaining(RUX_LOG_WARNING, "Mixer cannot hold"), 3u);
    EXPECT_EQ(mixer_.channels, 4);  // the mixer keeps its format
}

TEST(RuxAudioMixSamples, SaturatingSum)
{
    const std::vector<int16_t> a = {30000, -30000, 5, -32768};
    // -32768 and -1 add up to -32769, one past the range, and must stop at -32768.
    const std::vector<int16_t> b = {10000, -10000, 6, -1};
    const int16_t* inputs[] = {a.data(), b.data()};
    std::vector<int16_t> out(4, 1);
    RuxAudioMixSamples(inputs, out.data(), 4, 2);
    EXPECT_EQ(out, (std::vector<int16_t>{32767, -32768, 11, -32768}));
    out.assign(4, 1);
    RuxAudioMixSamples(inputs, out.data(), 4, 0);
    EXPECT_EQ(out, std::vector<int16_t>(4, 1));
}

TEST_F(Mixer, LoudRandomInputsKeepTheEnvelopeInvariants)
{
    std::mt19937 random(41);
    for (const uint32_t rate : {8000u, 11025u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u})
    {
        for (int32_t channels = 1; channels <= 4; ++channels)
        {
            SCOPED_TRACE(rate * 10 + channels);
            Make(rate, channels);
            const int32_t sub = static_cast<int32_t>(rate / 100) * channels;
            std::vector<std::vector<int16_t>> streams(3, std::vector<int16_t>(4 * sub));
            for (int call = 0; call < 12; ++call)
            {
                // About a quarter of the samples span the full 16-bit range, so three streams
                // often sum far outside it.
                for (auto& s : streams)
                    for (auto& v : s)
                        v = static_cast<int16_t>(random() % 4 == 0 ? random() : random() % 2000);
                // Every third call has a random length from 1 to two sub-frames, which may end
                // between channels or fall short of the delay.
                const size_t count = call % 3 == 0 ? random() % (2 * sub) + 1 : sub;
                const auto out = Mix(streams, 0, count, rate, channels);
                // The gain and range limits are the RUX_ASSERT conditions in ProcessSubFrame,
                // which these calls run through.
                ASSERT_EQ(out.size(), count);
            }
            RuxAudioMixerDestruct(&mixer_);
            made_ = false;
        }
    }
}
}  // namespace

namespace
{
TEST_F(Mixer, PreSummedEntryMatchesTheMix)
{
    // The same loud sums through both entries, in calls of varying length.
    std::mt19937 random(7);
    for (const int32_t channels : {1, 2, 4})
    {
        SCOPED_TRACE(channels);
        // A second mixer is needed because each keeps its own delay line and carried gains, and
        // the two have to advance in step.
        RuxAudioMixer wide;
        ASSERT_EQ(RuxAudioMixerConstruct(&wide, 16000, channels), &wide);
        Make(16000, channels);
        const size_t total = 160 * channels * 9;
        std::vector<std::vector<int16_t>> streams(2, std::vector<int16_t>(total));
        std::vector<int32_t> summed(total);
        for (size_t i = 0; i < total; ++i)
        {
            streams[0][i] = static_cast<int16_t>(random() % 8 == 0 ? random() : random() % 3000);
            streams[1][i] = static_cast<int16_t>(random() % 8 == 0 ? random() : random() % 3000);
            summed[i] = streams[0][i] + streams[1][i];
        }
        for (size_t at = 0; at < total;)
        {
            // The delay is 80 and the sub-frame 160 samples per channel, so lengths from 1 to 700
            // can reach both branches of the delay line and, with one or two channels, several
            // sub-frames in one call.
            const size_t count = std::min(total - at, static_cast<size_t>(random() % 700 + 1));
            const auto narrow = Mix(streams, at, count, 16000, channels);
            std::vector<int32_t> out(count);
            RuxAudioEnhMixerProcClipping_(&wide, summed.data() + at, out.data(),
                                          static_cast<int32_t>(count), 16000, channels);
            for (size_t i = 0; i < count; ++i) ASSERT_EQ(out[i], narrow[i]) << at + i;
            at += count;
        }
        RuxAudioMixerDestruct(&wide);
        RuxAudioMixerDestruct(&mixer_);
        made_ = false;
    }
}
}  // namespace

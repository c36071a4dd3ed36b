// The capturer's noise attenuator: its states and ramps, the noise level's gain, and its
// invariants over random input (every assertion runs in this build).

#include "RuxAudioNoiseAttenuator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
std::vector<int16_t> AttenuatorBlock(int16_t amplitude, int32_t n = 160)
{
    std::vector<int16_t> samples(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) samples[size_t(i)] = int16_t(i % 2 ? amplitude : -amplitude);
    return samples;
}

void AttenuatorFeed(RuxAudioNoiseAttenuator* p, int32_t decision, int16_t amplitude = 100)
{
    const std::vector<int16_t> samples = AttenuatorBlock(amplitude);
    RuxAudioNoiseAttenuatorAddNewData(p, &decision, 1, samples.data(), 1, 160);
}

TEST(AudioNoiseAttenuatorTest, StatesAndRamps)
{
    RuxAudioNoiseAttenuator p;
    RuxAudioNoiseAttenuatorConstruct(&p);
    EXPECT_EQ(73, p.noiseLevelDb);
    // Off for the first 100 decisions, whatever they are.
    for (int i = 0; i < 99; ++i)
    {
        AttenuatorFeed(&p, 0);
        EXPECT_EQ(0, RuxAudioNoiseAttenuatorIsAttenuating(&p)) << i;
    }
    AttenuatorFeed(&p, 0);
    EXPECT_EQ(1, RuxAudioNoiseAttenuatorIsAttenuating(&p));
    // Ramping down takes 3200 samples, one step each.
    for (int32_t step = 1; step <= 3200; ++step)
        ASSERT_EQ(step, RuxAudioNoiseAttenuatorGetRampUpDownLevel(&p)) << step;
    EXPECT_EQ(2, p.state);
    EXPECT_EQ(2, RuxAudioNoiseAttenuatorIsAttenuating(&p));
    EXPECT_EQ(3200, RuxAudioNoiseAttenuatorGetRampUpDownLevel(&p));
    // Speech returns: more than 40 of the last 80 decisions.
    for (int i = 0; i < 40; ++i) AttenuatorFeed(&p, 1, 3000);
    EXPECT_EQ(2, RuxAudioNoiseAttenuatorIsAttenuating(&p));
    AttenuatorFeed(&p, 1, 3000);
    EXPECT_EQ(3, RuxAudioNoiseAttenuatorIsAttenuating(&p));
    for (int32_t step = 3199; step >= 0; --step)
        ASSERT_EQ(step, RuxAudioNoiseAttenuatorGetRampUpDownLevel(&p)) << step;
    EXPECT_EQ(0, p.state);
    EXPECT_EQ(0, RuxAudioNoiseAttenuatorGetRampUpDownLevel(&p));
    // Arguments that do not fit are ignored.
    const RuxAudioNoiseAttenuator before = p;
    const std::vector<int32_t> many(81, 0);
    const std::vector<int16_t> samples = AttenuatorBlock(5, 81 * 160);
    RuxAudioNoiseAttenuatorAddNewData(&p, many.data(), 81, samples.data(), 81, 160);
    RuxAudioNoiseAttenuatorAddNewData(&p, nullptr, 1, samples.data(), 1, 160);
    RuxAudioNoiseAttenuatorAddNewData(&p, many.data(), 1, nullptr, 1, 160);
    EXPECT_EQ(0, memcmp(&before, &p, sizeof p));
}

TEST(AudioNoiseAttenuatorTest, NoiseEnergyAndGain)
{
    RuxAudioNoiseAttenuator p;
    RuxAudioNoiseAttenuatorConstruct(&p);
    // Silence pulls the noise energy down by 3686/4096: 25000000 x 3686 needs more than 32 bits.
    AttenuatorFeed(&p, 0, 0);
    EXPECT_EQ(22497558, p.noiseEnergy);
    // A louder block during speech does not count; a louder one without speech counts slowly.
    AttenuatorFeed(&p, 1, 10000);
    EXPECT_EQ(22497558, p.noiseEnergy);
    AttenuatorFeed(&p, 0, 10000);
    EXPECT_EQ(int32_t((int64_t(22497558) * 4076 + int64_t(100000000) * 20) / 4096), p.noiseEnergy);

    struct Gain
    {
        int32_t levelDb, gain;
    };
    for (const Gain& g : std::vector<Gain>{{0, 2303},
                                           {19, 2303},
                                           {20, 1295},
                                           {25, 1295},
                                           {29, 1295},
                                           {30, 728},
                                           {40, 409},
                                           {96, 409}})
        EXPECT_EQ(g.gain, RuxAudioNoiseAttenuatorGainForLevel(g.levelDb)) << g.levelDb;

    // Attenuating at 25 dB: every sample times 1295/4096, truncated.
    p.state = RUX_NOISE_ATTENUATOR_ATTENUATING;
    p.noiseLevelDb = 25;
    std::vector<int16_t> samples = {4096, -32768, 32767, 3, -3};
    RuxAudioNoiseAttenuatorApply(&p, samples.data(), uint32_t(samples.size()));
    EXPECT_EQ((std::vector<int16_t>{1295, -10360, 10359, 0, 0}), samples);
    // The ramp's first step leaves the sample almost whole, its last reaches the gain.
    p.state = RUX_NOISE_ATTENUATOR_RAMPING_DOWN;
    p.hangoverCnt = p.prevHangoverCnt = 0;
    std::vector<int16_t> ramp(3200, 4096);
    RuxAudioNoiseAttenuatorApply(&p, ramp.data(), 3200);
    EXPECT_EQ(4095, ramp.front());  // gain 1295 + (3199 x 2801 + 1600) / 3200 = 4095
    EXPECT_EQ(1295, ramp.back());
    EXPECT_EQ(RUX_NOISE_ATTENUATOR_ATTENUATING, p.state);
}

TEST(AudioNoiseAttenuatorTest, RandomInputKeepsEveryInvariant)
{
    RuxAudioNoiseAttenuator p;
    RuxAudioNoiseAttenuatorConstruct(&p);
    std::mt19937 random(9);
    std::vector<int32_t> decisions(8);
    std::vector<int16_t> samples(8 * 40);
    uint32_t statesSeen = 0;
    for (int round = 0; round < 100000 / 8; ++round)
    {
        const int32_t count = int32_t(random() % 8) + 1;
        const bool speech = (round / 300) % 2 == 1;
        for (int32_t i = 0; i < count; ++i)
            decisions[size_t(i)] = int32_t(random() % 10 < (speech ? 8u : 1u) ? (random() % 3) : 0);
        for (int16_t& s : samples) s = int16_t(random());
        RuxAudioNoiseAttenuatorAddNewData(&p, decisions.data(), count, samples.data(), count, 40);
        statesSeen |= 1u << RuxAudioNoiseAttenuatorIsAttenuating(&p);
        RuxAudioNoiseAttenuatorApply(&p, samples.data(), uint32_t(random() % 320));
        int32_t longSum = 0, shortSum = 0;
        for (int32_t v : p.longHistory) longSum += v;
        for (int32_t v : p.shortHistory) shortSum += v;
        ASSERT_EQ(longSum, p.longHistoryVadSum);
        ASSERT_EQ(shortSum, p.shortHistoryVadSum);
        ASSERT_GE(p.noiseLevelDb, 0);
        ASSERT_LE(p.noiseLevelDb, 96);
        ASSERT_GT(p.noiseEnergy, -1);
    }
    // Every state was visited, both ramps included.
    EXPECT_EQ(0xFu, statesSeen);
}
}  // namespace

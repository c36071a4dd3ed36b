#include "RuxAudioAES.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "RuxAudioCommon.h"
#include "RuxAudioEchoSignals.h"
#include "RuxTestAllocator.h"

namespace
{
class RuxAudioAesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { RuxAudioCommonInitialize(); }
    static void TearDownTestSuite() { RuxAudioCommonUninitialize(); }

    // A suppressor for 40 ms frames with 50 ms maximum delay, switched on; destructed with the
    // test.
    RuxAudioAES* Make(uint32_t rate, uint32_t frame = 0, uint32_t maxDelay = 0, bool on = true)
    {
        auto a = std::make_unique<RuxAudioAES>();
        if (!RuxAudioAESConstruct(a.get(), frame ? frame : rate * 40 / 1000, rate,
                                  maxDelay ? maxDelay : rate * 50 / 1000, allocator.get()))
            return nullptr;
        if (on)
            RuxAudioAesSetAesOn(a.get());
        made.push_back(std::move(a));
        return made.back().get();
    }
    void TearDown() override
    {
        for (auto& a : made) RuxAudioAESDestruct(a.get());
        made.clear();
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
    }

    RuxTestAllocator allocator;
    std::vector<std::unique_ptr<RuxAudioAES>> made;
};

// Delivers one 10 ms reference block with flag `flag`.
void Reference(RuxAudioAES* a, const int16_t* samples, int32_t flag, uint32_t rate = 0,
               uint32_t count = 0)
{
    int32_t speech = flag, voiced = flag, activity = flag;
    RuxAudioAESUpdateReferenceInformation(a, samples, count ? count : a->blockLength, &speech,
                                          &voiced, &activity, 1, rate ? rate : a->rate, 1);
}

// Runs a scene frame by frame: before each microphone frame the reference of the same 40 ms goes
// in as 10 ms blocks. Answers the output; onFrame sees the suppressor after each frame.
template <typename OnFrame>
std::vector<int16_t> RunScene(RuxAudioAES* a, const std::vector<int16_t>& far,
                              const std::vector<int32_t>& farFlags, const std::vector<int16_t>& mic,
                              const std::vector<int32_t>& micFlags, size_t frames, OnFrame onFrame)
{
    const size_t f = a->frameLength, l = a->blockLength, s = a->blocks;
    const size_t length = far.size() / f * f;
    std::vector<int16_t> out(frames * f);
    for (size_t i = 0; i < frames; ++i)
    {
        const size_t at = i * f % length, block = at / l;
        for (size_t j = 0; j < s; ++j)
            Reference(a, &far[at + j * l], farFlags[(block + j) % farFlags.size()]);
        int32_t speech[RUX_AUDIO_AES_MAX_BLOCKS], voiced[RUX_AUDIO_AES_MAX_BLOCKS],
            activity[RUX_AUDIO_AES_MAX_BLOCKS];
        for (size_t j = 0; j < s; ++j)
            speech[j] = voiced[j] = activity[j] = micFlags[(block + j) % micFlags.size()];
        RuxAudioAESRunEchoSuppressor(a, &mic[at], speech, voiced, activity, &out[i * f]);
        onFrame(i);
    }
    return out;
}

// Microphone flags as a voice activity detector would give them: any block above -45 dBFS.
std::vector<int32_t> LevelFlags(const std::vector<int16_t>& s, uint32_t rate)
{
    const size_t l = rate / 100;
    std::vector<int32_t> flags;
    for (size_t at = 0; at + l <= s.size(); at += l)
        flags.push_back(LevelDbfs(s, at, l) > -45 ? 1 : 0);
    return flags;
}

class RuxAudioAesSceneTest : public RuxAudioAesTest
{
protected:
    static void SetUpTestSuite()
    {
        RuxAudioAesTest::SetUpTestSuite();
        SharedEchoScene(32000);
    }
    const RuxEchoScene& Scene(uint32_t rate)
    {
        const RuxEchoScene& s = SharedEchoScene(rate);
        EXPECT_TRUE(s.ok()) << "espeak-ng and sox make the echo scenes";
        return s;
    }
};

TEST_F(RuxAudioAesSceneTest, DelayConvergesOnTheEchoPathAndIgnoresOneOutlier)
{
    const RuxEchoScene& s = Scene(32000);
    ASSERT_TRUE(s.ok());
    RuxAudioAES* a = Make(32000);
    ASSERT_NE(a, nullptr);
    const std::vector<int32_t> micFlags = LevelFlags(s.mic, 32000);
    const size_t frames = s.far.size() / a->frameLength;
    int32_t estimateAtEleven = -1;
    RunScene(a, s.far, s.farFlags, s.mic, micFlags, frames,
             [&](size_t)
             {
                 if (estimateAtEleven < 0 && a->micInfo->coarseDelays.count >= 11)
                     estimateAtEleven = a->micInfo->coarseDelays.estimateMs;
             });
    ASSERT_GE(a->micInfo->coarseDelays.count, 11) << "confident coarse results";
    EXPECT_NEAR(estimateAtEleven, 120, 10);
    const int32_t settled = a->micInfo->coarseDelays.estimateMs;
    EXPECT_NEAR(settled, 120, 10);
    RuxAppCapturerAudioInfoMicDelayEstUpdate2(a->micInfo, 230);
    EXPECT_EQ(a->micInfo->coarseDelays.estimateMs, settled);
}

// Sanity bounds of the whole suppressor: ERLE after 10 s of far-end single talk, and a near end
// alone left at its level. Double talk is measured for the README only.
TEST_F(RuxAudioAesSceneTest, SuppressesEchoAndLeavesTheNearEndAlone)
{
    const RuxEchoScene& s = Scene(32000);
    ASSERT_TRUE(s.ok());
    const uint32_t rate = 32000;
    RuxAudioAES* a = Make(rate);
    ASSERT_NE(a, nullptr);
    const size_t frames = s.far.size() / a->frameLength;
    // Ten seconds of far-end single talk, then the scene again: ERLE over the second pass.
    const size_t tenSeconds = frames * a->frameLength;
    const std::vector<int16_t> out =
        RunScene(a, s.far, s.farFlags, s.mic, LevelFlags(s.mic, rate), 2 * frames, [](size_t) {});
    const std::vector<int16_t> second(out.begin() + static_cast<long>(tenSeconds), out.end());
    const double erle =
        MeanErleDb(s.echo, s.mic, second, std::vector<int32_t>(s.farFlags.size(), 0), rate, 0);
    EXPECT_GE(erle, 20.0);
    RecordProperty("far_end_erle_db", std::to_string(erle));

    // Near-end single talk: the reference is silent, the output keeps the level of the input.
    RuxAudioAES* b = Make(rate);
    ASSERT_NE(b, nullptr);
    const std::vector<int16_t> silence(s.far.size(), 0);
    const std::vector<int32_t> noFlags(s.farFlags.size(), 0);
    const std::vector<int16_t> nearOut = RunScene(
        b, silence, noFlags, s.micNear, LevelFlags(s.micNear, rate), frames, [](size_t) {});
    const size_t l = rate / 100;
    double inPower = 0, outPower = 0;
    for (size_t blk = 0; blk + 1 < s.nearFlags.size() && (blk + 2) * l <= nearOut.size(); ++blk)
        if (s.nearFlags[blk])
            for (size_t i = 0; i < l; ++i)
            {
                inPower += static_cast<double>(s.micNear[blk * l + i]) * s.micNear[blk * l + i];
                outPower +=
                    static_cast<double>(nearOut[(blk + 1) * l + i]) * nearOut[(blk + 1) * l + i];
            }
    EXPECT_NEAR(10 * std::log10(outPower / inPower), 0.0, 3.0);

    // Double talk: how much of the near-end voice survives while the far end speaks.
    RuxAudioAES* c = Make(rate);
    ASSERT_NE(c, nullptr);
    const std::vector<int16_t> dtOut = RunScene(
        c, s.far, s.farFlags, s.micDouble, LevelFlags(s.micDouble, rate), frames, [](size_t) {});
    double nearPower = 0, dtPower = 0;
    for (size_t blk = 0; blk + 1 < s.nearFlags.size() && (blk + 2) * l <= dtOut.size(); ++blk)
        if (s.nearFlags[blk] && s.farFlags[blk])
            for (size_t i = 0; i < l; ++i)
            {
                nearPower += static_cast<double>(s.near[blk * l + i]) * s.near[blk * l + i];
                dtPower += static_cast<double>(dtOut[(blk + 1) * l + i]) * dtOut[(blk + 1) * l + i];
            }
    const double attenuation = 10 * std::log10(nearPower / (dtPower + 1));
    RecordProperty("double_talk_attenuation_db", std::to_string(attenuation));
    std::printf("far-end ERLE %.1f dB, double-talk attenuation of the near end %.1f dB\n", erle,
                attenuation);
}

}  // namespace

/*
 * Checks the suppressor's sizes, failure handling, noise estimates, reset, level limits and
 * threading, then measures it on speech mixed with noise. The fixture owns each suppressor it
 * makes and hands it a counting allocator, so each test also ends with a leak check. Most tests
 * send a generated signal through Suppress, which cuts it into frames, and then compare the
 * samples or the noise estimates read straight from the object. The speech test needs external
 * tools and is skipped without them.
 */
#include "RuxAudioNS.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "RuxAudioCommon.h"
#include "RuxAudioSpeechSignals.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"
#include "RuxTestPath.h"

namespace
{
// Suppressors made here are destructed in TearDown, before the allocator is checked for blocks
// still live and for bad frees.
class RuxAudioNoiseSuppressorTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { RuxAudioCommonInitialize(); }
    static void TearDownTestSuite() { RuxAudioCommonUninitialize(); }

    // A suppressor for 40 ms frames, destructed with the test.
    RuxAudioNoiseSuppressor* Make(uint32_t rate, uint32_t frame = 0)
    {
        // Held on the heap because a suppressor keeps a pointer into itself: the vector may grow
        // and move the owners, but the objects stay where they are.
        auto s = std::make_unique<RuxAudioNoiseSuppressor>();
        // A failed construction has cleaned up after itself, so the object is not added to the
        // list and TearDown does not destruct it. Without a given frame size, 16000 Hz gives 640
        // samples.
        if (!RuxAudioNoiseSuppressorConstruct(s.get(), frame ? frame : rate * 40 / 1000, rate,
                                              allocator.get()))
            return nullptr;
        made.push_back(std::move(s));
        return made.back().get();
    }
    void TearDown() override
    {
        for (auto& s : made) RuxAudioNoiseSuppressorDestruct(s.get());
        made.clear();
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
    }

    RuxTestAllocator allocator;
    std::vector<std::unique_ptr<RuxAudioNoiseSuppressor>> made;
};

// The fixed seed makes each run repeatable. Values are clamped first because the normal
// distribution has no bounds and the cast does.
std::vector<int16_t> Noise(size_t count, double amplitude, uint32_t seed)
{
    std::mt19937 engine(seed);
    std::normal_distribution<double> value(0, amplitude);
    std::vector<int16_t> out(count);
    for (int16_t& v : out) v = static_cast<int16_t>(std::clamp(value(engine), -32768.0, 32767.0));
    return out;
}

// Runs the signal through frame by frame with one flag per block (all `flag` when flags is empty).
std::vector<int16_t> Suppress(RuxAudioNoiseSuppressor* s, const std::vector<int16_t>& in,
                              const std::vector<int32_t>& flags = {}, int32_t flag = 0)
{
    // Samples after the last whole frame are not processed and stay 0 in the result.
    std::vector<int16_t> out(in.size(), 0);
    std::vector<int32_t> frameFlags(s->blocksPerFrame);
    for (size_t at = 0, block = 0; at + s->frameSize <= in.size();
         at += s->frameSize, block += s->blocksPerFrame)
    {
        // A block past the end of flags gets the default flag, so a short list is allowed.
        for (uint32_t b = 0; b < s->blocksPerFrame; ++b)
            frameFlags[b] = block + b < flags.size() ? flags[block + b] : flag;
        RuxAudioNoiseSuppressorProcess(s, in.data() + at, frameFlags.data(), out.data() + at);
    }
    return out;
}

// A copy of the bin estimates followed by the band estimates, so that a later call can be compared
// with it value by value.
std::vector<float> Estimates(const RuxAudioNoiseSuppressor* s)
{
    std::vector<float> e(s->binNoise, s->binNoise + s->halfLength + 1);
    e.insert(e.end(), s->bandNoise, s->bandNoise + s->bandCount);
    return e;
}

TEST_F(RuxAudioNoiseSuppressorTest, SizesPerRate)
{
    const struct
    {
        uint32_t rate, block, fft, bands;
    } cases[] = {
        {8000, 80, 256, 32},    {11025, 110, 256, 32},  {16000, 160, 512, 48},
        {22050, 220, 512, 48},  {24000, 240, 512, 48},  {32000, 320, 1024, 64},
        {44100, 441, 1024, 64}, {48000, 480, 1024, 64},
    };
    for (const auto& c : cases)
    {
        RuxAudioNoiseSuppressor* s = Make(c.rate);
        ASSERT_NE(s, nullptr) << c.rate;
        EXPECT_EQ(s->blockLength, c.block) << c.rate;
        EXPECT_EQ(s->fftLength, c.fft) << c.rate;
        EXPECT_EQ(s->bandCount, c.bands) << c.rate;
        // Holds even where 40 ms is not a whole number of blocks: 11025 Hz gives 441 samples,
        // which is 4 blocks of 110 and 1 sample over.
        EXPECT_EQ(s->blocksPerFrame, 4u) << c.rate;
        // The bands end exactly at the highest bin.
        EXPECT_EQ(s->bandHigh[c.bands - 1], c.fft / 2) << c.rate;
        EXPECT_FALSE(RuxAudioNoiseSuppressorIsEnabled(s));
        EXPECT_EQ(RuxAudioNoiseSuppressorGetLevel(s), 1);
    }
    // The frame size is given so that the rate is the only thing wrong; for rate 0 the default
    // would also be 0.
    for (uint32_t rate : {12000u, 96000u, 0u}) EXPECT_EQ(Make(rate, 480), nullptr) << rate;
}

TEST_F(RuxAudioNoiseSuppressorTest, AllocationFailuresLeaveNothing)
{
    // A successful construction first, to learn how many allocations there are to fail.
    ASSERT_NE(Make(16000), nullptr);
    const size_t allocations = allocator.sizes().size();
    // Fails each allocation in turn, so the cleanup is tried from each point that construction can
    // reach, in the transform as well as in the arrays.
    for (size_t k = 1; k <= allocations; ++k)
    {
        allocator.failOnce(static_cast<long>(k));
        RuxAudioNoiseSuppressor s;
        EXPECT_EQ(RuxAudioNoiseSuppressorConstruct(&s, 640, 16000, allocator.get()), nullptr) << k;
    }
    // Destructed by hand so that the live count can be checked here; clearing the list keeps
    // TearDown from doing it a second time.
    RuxAudioNoiseSuppressorDestruct(made[0].get());
    made.clear();
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

TEST_F(RuxAudioNoiseSuppressorTest, DigitalSilenceChangesNothing)
{
    RuxAudioNoiseSuppressor* s = Make(16000);
    const std::vector<float> fresh = Estimates(s);
    const std::vector<int16_t> zeros(16000, 0);
    // Exact equality is possible because suppression, and the comfort noise with it, is skipped
    // while the analysis window is all zero.
    EXPECT_EQ(Suppress(s, zeros), zeros);
    EXPECT_EQ(Estimates(s), fresh);
    EXPECT_EQ(s->attenuation, -12.0f);
    EXPECT_TRUE(s->firstBlock);

    // After noise, silence still leaves the estimates and the attenuation where they were (once
    // the analysis window holds no noise any more).
    Suppress(s, Noise(16000, 300, 1));
    // One frame is four blocks, and only the first of them still has noise in the older half of
    // its window.
    Suppress(s, std::vector<int16_t>(640, 0));
    const std::vector<float> estimates = Estimates(s);
    const float attenuation = s->attenuation;
    Suppress(s, zeros);
    EXPECT_EQ(Estimates(s), estimates);
    EXPECT_EQ(s->attenuation, attenuation);
}

TEST_F(RuxAudioNoiseSuppressorTest, SpeechFlagsKeepTheEstimatesFromRising)
{
    RuxAudioNoiseSuppressor* s = Make(16000);
    const uint32_t frame = s->frameSize;
    // Speech is flagged in each block, so the estimates may fall but not rise.
    std::vector<int32_t> ones(s->blocksPerFrame, 1);
    std::vector<int16_t> out(frame);
    std::vector<float> previous;
    // Noise that grows by 1 dB per frame: without the flags the estimates would follow it up.
    for (int f = 0; f < 40; ++f)
    {
        // The amplitude goes from 100 in the first frame to about 8900 in the last, and each frame
        // has its own seed.
        const std::vector<int16_t> in = Noise(frame, 100 * std::pow(10.0, f / 20.0), f + 1);
        RuxAudioNoiseSuppressorProcess(s, in.data(), ones.data(), out.data());
        const std::vector<float> now = Estimates(s);
        // On the first pass previous is empty, so nothing is compared.
        for (size_t i = 0; i < previous.size(); ++i)
            ASSERT_LE(now[i], previous[i]) << f << " " << i;
        previous = now;
    }
}

TEST_F(RuxAudioNoiseSuppressorTest, IncompleteLastBlockIsNotWritten)
{
    // 537 samples: three whole blocks and 57 samples that do not fill a fourth.
    RuxAudioNoiseSuppressor* s = Make(16000, 3 * 160 + 57);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->blocksPerFrame, 3u);
    const std::vector<int16_t> in = Noise(s->frameSize, 1000, 3);
    std::vector<int32_t> flags(3, 0);
    // A marker value shows which positions were written.
    std::vector<int16_t> out(s->frameSize, 12345);
    RuxAudioNoiseSuppressorProcess(s, in.data(), flags.data(), out.data());
    for (uint32_t i = 3 * 160; i < s->frameSize; ++i) ASSERT_EQ(out[i], 12345) << i;
    // A real sample could happen to equal the marker, so this asks only that not all of them do.
    EXPECT_NE(std::count(out.begin(), out.begin() + 3 * 160, 12345), 3 * 160);
}

TEST_F(RuxAudioNoiseSuppressorTest, ResetEqualsFreshAndInPlaceEqualsSeparate)
{
    RuxAudioNoiseSuppressor* used = Make(16000);
    RuxAudioNoiseSuppressor* fresh = Make(16000);
    RuxAudioNoiseSuppressor* inPlace = Make(16000);
    // Leaves history, estimates and overlap behind, with speech flagged, so that the reset has
    // something to clear.
    Suppress(used, Noise(8000, 2000, 4), {}, 1);
    RuxAudioNoiseSuppressorSetLevel(used, 2);
    RuxAudioNoiseSuppressorReset(used);
    EXPECT_EQ(RuxAudioNoiseSuppressorGetLevel(used), 1);

    const std::vector<int16_t> in = Noise(32000, 500, 5);
    std::vector<int32_t> flags(200);
    // Runs of 20 blocks: 0 to 19 without speech, 20 to 39 with it, and so on over the 200 blocks
    // of the signal.
    for (size_t i = 0; i < flags.size(); ++i) flags[i] = (i / 20) % 2;
    const std::vector<int16_t> expected = Suppress(fresh, in, flags);
    // Sample-exact, so the reset must also bring the comfort noise back to the same starting
    // point.
    EXPECT_EQ(Suppress(used, in, flags), expected);

    std::vector<int16_t> buffer = in;
    for (size_t at = 0, block = 0; at + 640 <= buffer.size(); at += 640, block += 4)
        RuxAudioNoiseSuppressorProcess(inPlace, buffer.data() + at, flags.data() + block,
                                       buffer.data() + at);
    EXPECT_EQ(buffer, expected);
    // The suppressor changes the noise: the comparison is not between two copies of the input.
    EXPECT_NE(expected, in);
}

TEST_F(RuxAudioNoiseSuppressorTest, LevelOutsideThePresetsIsIgnored)
{
    RuxAudioNoiseSuppressor* s = Make(8000);
    RuxAudioNoiseSuppressorSetLevel(s, 2);
    for (int32_t level : {3, -1, 1000})
    {
        // A new capture for each level, so the one warning counted belongs to this call.
        LogCapture log;
        RuxAudioNoiseSuppressorSetLevel(s, level);
        EXPECT_EQ(RuxAudioNoiseSuppressorGetLevel(s), 2) << level;
        EXPECT_EQ(log.CountLevel(RUX_LOG_WARNING), 1u) << level;
    }
    RuxAudioNoiseSuppressorSetLevel(s, 0);
    EXPECT_EQ(RuxAudioNoiseSuppressorGetLevel(s), 0);
    // Null objects: nothing, false, 0.
    RuxAudioNoiseSuppressorSetLevel(nullptr, 1);
    RuxAudioNoiseSuppressorEnable(nullptr);
    RuxAudioNoiseSuppressorReset(nullptr);
    EXPECT_FALSE(RuxAudioNoiseSuppressorIsEnabled(nullptr));
    EXPECT_EQ(RuxAudioNoiseSuppressorGetLevel(nullptr), 0);
}

TEST_F(RuxAudioNoiseSuppressorTest, ProcessingAllocatesNothing)
{
    RuxAudioNoiseSuppressor* s = Make(48000);
    // The list of sizes grows with each allocation, so an unchanged length after 25 frames means
    // that none was made.
    const size_t allocations = allocator.sizes().size();
    Suppress(s, Noise(48000, 1000, 6), {}, 0);
    EXPECT_EQ(allocator.sizes().size(), allocations);
}

// Level, enable and reset from a second thread while the capture thread processes (run under the
// tsan preset too).
TEST_F(RuxAudioNoiseSuppressorTest, ConfigurationFromAnotherThread)
{
    RuxAudioNoiseSuppressor* s = Make(16000);
    std::atomic<bool> done{false};
    // Nothing before the join may return early: destroying a thread that is still joinable ends
    // the program.
    std::thread control(
        [&]
        {
            for (int i = 0; !done.load(); ++i)
            {
                // Cycles through the valid presets only, so the check at the end can fail only
                // through a torn or stray value.
                RuxAudioNoiseSuppressorSetLevel(s, i % 3);
                if (i % 2)
                    RuxAudioNoiseSuppressorEnable(s);
                else
                    RuxAudioNoiseSuppressorDisable(s);
                (void)RuxAudioNoiseSuppressorIsEnabled(s);
                if (i % 50 == 0)
                    RuxAudioNoiseSuppressorReset(s);
                std::this_thread::yield();
            }
        });
    const std::vector<int16_t> in = Noise(640, 1000, 7);
    std::vector<int16_t> out(640);
    std::vector<int32_t> flags(4, 0);
    for (int f = 0; f < 200; ++f)
        RuxAudioNoiseSuppressorProcess(s, in.data(), flags.data(), out.data());
    // Must come before the join, as the other thread loops until it sees this.
    done = true;
    control.join();
    // Whatever the interleaving, the level stayed a preset and the estimates stayed finite.
    EXPECT_GE(RuxAudioNoiseSuppressorGetLevel(s), 0);
    EXPECT_LE(RuxAudioNoiseSuppressorGetLevel(s), 2);
    // The estimates are read without the mutex, which is allowed only because the other thread has
    // ended.
    for (float e : Estimates(s)) ASSERT_TRUE(std::isfinite(e));
}

// Sanity bounds on espeak-ng speech in pink noise 20 dB below it, with the floor predicted by a
// script from the attenuation rule.
// The speech signals are made once for the suite (espeak-ng and sox take a moment).
class RuxAudioNoiseSuppressorTestSpeech : public RuxAudioNoiseSuppressorTest
{
protected:
    // Hides the base fixture's function of the same name, so the base has to be called explicitly
    // or the audio setup would not run. The teardown is inherited.
    static void SetUpTestSuite()
    {
        RuxAudioNoiseSuppressorTest::SetUpTestSuite();
        SharedSpeechInNoise(16000);
    }
};

TEST_F(RuxAudioNoiseSuppressorTestSpeech, SpeechInNoiseFloorsAndSpeechLevel)
{
    const uint32_t rate = 16000;
    const SpeechInNoise& signal = SharedSpeechInNoise(rate);
    if (signal.clean.empty())
        GTEST_SKIP() << "espeak-ng or sox is not installed (tools/install-deps.sh installs them)";
    // The command prints 1 only when the import succeeds; any other output counts as missing.
    if (CommandOutput("/usr/bin/python3 -c 'import numpy; print(1)' 2>/dev/null") != "1\n")
        GTEST_SKIP() << "python3-numpy is not installed (tools/install-deps.sh installs it)";
    const std::string path = SignalPath("ns_noise.raw");
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(signal.noise.data(), 2, signal.noise.size(), file);
    std::fclose(file);
    // The last three arguments are the preset targets in level order and must match the
    // suppressor's table. The answer holds a target and a prediction for each, read in that order
    // below.
    std::istringstream answer(CommandOutput("/usr/bin/python3 " +
                                            RuxTestPath(RUX_AUDIO_TOOLS_DIR "/ns_floor.py") + " " +
                                            path + " 16000 22 16 10"));
    std::remove(path.c_str());

    const size_t block = rate / 100;
    const std::vector<bool> far = FarFromSpeech(signal.speechBlocks, 20);
    for (int32_t level = 0; level < 3; ++level)
    {
        double target = 0, predicted = 0;
        ASSERT_TRUE(answer >> target >> predicted);
        SCOPED_TRACE(testing::Message() << "level " << level << " predicted " << predicted);
        // A new suppressor for each level, so that no estimates carry over from the level before.
        RuxAudioNoiseSuppressor* s = Make(rate);
        RuxAudioNoiseSuppressorSetLevel(s, level);
        const std::vector<int16_t> out = Suppress(s, signal.mixed, signal.speechBlocks);
        // The output lags by one block.
        double noiseIn = 0, noiseOut = 0, speechIn = 0, speechOut = 0;
        // The first 100 blocks, one second, are left out so that the estimates can settle. The end
        // is one block early because the output is read at b + 1.
        for (size_t b = 100; b + 1 < signal.speechBlocks.size(); ++b)
        {
            // Turned from decibels back into power, because powers can be summed and decibels
            // cannot.
            const double in = std::pow(10, LevelDbfs(signal.mixed, b * block, block) / 10);
            const double got = std::pow(10, LevelDbfs(out, (b + 1) * block, block) / 10);
            if (far[b])
            {
                noiseIn += in;
                noiseOut += got;
            }
            else if (signal.speechBlocks[b])
            {
                speechIn += in;
                speechOut += got;
            }
        }
        // Both sums are divisors below, so zero must stop the test here.
        ASSERT_GT(noiseIn, 0);
        ASSERT_GT(speechIn, 0);
        // A ratio of total powers: output noise at a tenth of the input gives -10 dB.
        const double noiseChange = 10 * std::log10(noiseOut / noiseIn);
        std::printf("NS level %d: noise %.1f dB (predicted %.1f), speech %.1f dB\n", level,
                    noiseChange, predicted, 10 * std::log10(speechOut / speechIn));
        EXPECT_NEAR(noiseChange, predicted, 3.0);
        EXPECT_NEAR(10 * std::log10(speechOut / speechIn), 0.0, 3.0);
    }
}

}  // namespace

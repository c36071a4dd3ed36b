/*
 * Calls RuxAppRendererMixedDataCallback directly with 10 ms blocks and checks what it does to the
 * samples, the playback peak and level, the voice detector and the echo suppressor. Play copies
 * samples into a frame, runs the callback, which changes the frame in place, and returns the
 * result. The tests set inputs such as playbackPeak straight in renderer_ and read the outcome
 * there. The suppressor is the fixture's own object: EchoSuppressor builds and attaches it, and it
 * has to be detached and destroyed before another is built in its place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "RuxAppFramework.h"
#include "RuxAppRenderer.h"
#include "RuxAppRendererInternal.h"
#include "RuxAudioAES.h"
#include "RuxAudioAESDelay.h"
#include "RuxAudioLimiter.h"
#include "RuxMallocAllocator.h"
#include "RuxOpenGlTesting.h"
#include "RuxPcmFrame.h"
#include "RuxResourceMonitorTesting.h"
#include "RuxTestAllocator.h"

namespace
{
// A renderer without a speaker: the mixed-data callback is called by the test as the playback
// thread would call it.
class AppRendererMixingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxAppFrameworkInitialize());
        RuxTestMonitorConstruct(&monitor_, 2, &frequency_);
        const RuxAppRenderer2dLayoutOptions options = {16, 9, 30, 0, true, true, false};
        ASSERT_TRUE(RuxAppRendererConstruct(&renderer_, 160, 90, 2, &options, 16, -1, &monitor_,
                                            nullptr, nullptr, nullptr, nullptr, 0,
                                            allocator_.get()));
        // Set only once construction succeeded: a failed ASSERT leaves SetUp early, yet TearDown
        // still runs and must not destruct a renderer that was never built.
        built_ = true;
    }
    void TearDown() override
    {
        // The renderer only borrows aes_, so the pointer is cleared before the object behind it
        // goes and before the renderer itself is destructed.
        if (aesBuilt_)
        {
            renderer_.echoSuppressor = nullptr;
            RuxAudioAESDestruct(&aes_);
        }
        if (built_)
            RuxAppRendererDestruct(&renderer_);
        RuxAppFrameworkUninitialize();
    }
    // A 10 ms block of a 440 Hz tone at the given amplitude.
    std::vector<int16_t> Tone(uint32_t rate, uint32_t channels, double amplitude)
    {
        // Samples are interleaved: 48000 Hz stereo gives 480 * 2 = 960 of them. Dividing i by
        // channels below gives both samples of a pair the same moment of the sine.
        std::vector<int16_t> samples(rate / 100 * channels);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] =
                int16_t(amplitude * std::sin(2 * M_PI * 440 * double(i / channels) / rate));
        return samples;
    }
    // Runs the callback over a copy of samples; answers what would be played.
    std::vector<int16_t> Play(const std::vector<int16_t>& samples, uint32_t rate, uint32_t channels)
    {
        RuxPcmFrame frame;
        EXPECT_TRUE(
            RuxPcmFrameConstruct(&frame, 16, rate, channels, RuxMallocAllocatorGetDefault()));
        EXPECT_TRUE(RuxPcmFrameSetSamples(&frame, uint32_t(samples.size()), samples.data()));
        RuxAppRendererMixedDataCallback(nullptr, &frame, &renderer_);
        const int16_t* out = RuxPcmFrameGetSamplesConst(&frame);
        std::vector<int16_t> played(out, out + samples.size());
        RuxPcmFrameDestruct(&frame);
        return played;
    }
    // Needs aes_ to be unbuilt, because it constructs into the same storage each time. The pointer
    // is handed to the renderer last, when the suppressor is already in the wanted state.
    void EchoSuppressor(bool on)
    {
        ASSERT_TRUE(RuxAudioAESConstruct(&aes_, 1280, 32000, 1600, RuxMallocAllocatorGetDefault()));
        aesBuilt_ = true;
        if (on)
            RuxAudioAesSetAesOn(&aes_);
        renderer_.echoSuppressor = &aes_;
    }

    unsigned frequency_ = 2500;
    // Only the renderer allocates through this one. Frames and the suppressor use the malloc
    // allocator, so growth of sizes() comes from the renderer.
    RuxTestAllocator allocator_;
    RuxResourceMonitor monitor_;
    RuxAppRenderer renderer_;
    bool built_ = false;
    RuxAudioAES aes_;
    bool aesBuilt_ = false;
};

// Expected peaks are the old peak plus the gain's level: 150 adds 4, so -30 becomes -26, and 0
// adds -60, so -30 becomes -90. From -40 the sum would be -100 and is held at -96. With the
// suppressor on, a gain of 150 leaves both samples and peak alone.
TEST_F(AppRendererMixingTest, GainAndPeak)
{
    const std::vector<int16_t> tone = Tone(32000, 1, 12000);
    struct Row
    {
        const char* name;
        uint32_t gain;
        int aes;  // -1 none, 0 off, 1 on
        int32_t peak, peakAfter;
        bool scaled;
    };
    const Row rows[] = {
        {"unity", 100, -1, -30, -30, false},
        {"150 with the suppressor on", 150, 1, -30, -30, false},
        {"150 with the suppressor off", 150, 0, -30, -26, true},
        {"150 without a suppressor", 150, -1, -30, -26, true},
        {"mute", 0, -1, -30, -90, true},
        {"mute to the floor", 0, -1, -40, -96, true},
        {"a peak below -95 stays", 50, -1, -97, -97, true},
    };
    for (const Row& row : rows)
    {
        // All rows share one fixture, so the previous row's suppressor has to go before
        // EchoSuppressor builds the next. The last one is left for TearDown.
        if (aesBuilt_)
        {
            renderer_.echoSuppressor = nullptr;
            RuxAudioAESDestruct(&aes_);
            aesBuilt_ = false;
        }
        if (row.aes >= 0)
            EchoSuppressor(row.aes == 1);
        RuxAppRendererSetPlaybackGain(&renderer_, row.gain);
        renderer_.playbackPeak = row.peak;
        const std::vector<int16_t> played = Play(tone, 32000, 1);
        EXPECT_EQ(renderer_.playbackPeak, row.peakAfter) << row.name;
        if (!row.scaled)
        {
            EXPECT_EQ(played, tone) << row.name;
            continue;
        }
        // What the limiter itself makes of the block at that gain.
        RuxAudioLimiter limiter;
        RuxAudioLimiterConstruct(&limiter);
        RuxAudioLimiterSetVolume(&limiter, row.gain, 1);
        std::vector<int16_t> expected = tone;
        RuxAudioLimiterProcess(expected.data(), expected.data(), int32_t(expected.size()),
                               &limiter);
        RuxAudioLimiterDestruct(&limiter);
        EXPECT_EQ(played, expected) << row.name;
        // Without this, a gain that neither the callback nor the limiter applied would still pass
        // the comparison above.
        EXPECT_NE(played, tone) << row.name;
    }
}

// Gains below ten are converted exactly: 9 gives 20 log10(0.09) = -20.9, so -21. From ten on the
// gain is first rounded up to a whole ten, so 11 counts as 20 and gives -14, and 91 counts as 100
// and gives 0. Zero, which has no logarithm, is fixed at -60, and gains above 400 stay at 12.
TEST_F(AppRendererMixingTest, GainTable)
{
    const struct
    {
        uint32_t gain;
        int32_t level;
    } rows[] = {{0, -60}, {1, -40}, {9, -21}, {10, -20}, {11, -14}, {20, -14}, {91, 0},
                {100, 0}, {150, 4}, {191, 6}, {200, 6},  {400, 12}, {401, 12}, {1000, 12}};
    for (const auto& row : rows)
        EXPECT_EQ(RuxAppRendererGainToLevel(row.gain), row.level) << row.gain;
    // Every whole-ten step agrees with 20 log10(G / 100) rounded.
    for (uint32_t g = 10; g <= 400; g += 10)
        EXPECT_EQ(RuxAppRendererGainToLevel(g), int32_t(std::lround(20 * std::log10(g / 100.0))))
            << g;
}

// The level rises fast and falls slowly. A peak of -20 lifts it from -100 to -21 in a single
// block, while a following peak of -60 lowers it by just one, to -22.
TEST_F(AppRendererMixingTest, LevelSmoothing)
{
    renderer_.playbackLevel = -100;
    renderer_.playbackPeak = -20;
    Play(Tone(32000, 1, 1000), 32000, 1);
    EXPECT_EQ(RuxAppRendererGetAudioLevel(&renderer_), -21);
    renderer_.playbackPeak = -60;
    Play(Tone(32000, 1, 1000), 32000, 1);
    EXPECT_EQ(RuxAppRendererGetAudioLevel(&renderer_), -22);
}

TEST_F(AppRendererMixingTest, AFormatChangeRebuildsTheDetectorOnceAndNothingElseAllocates)
{
    const std::vector<int16_t> stereo = Tone(48000, 2, 8000);
    const std::vector<int16_t> mono = Tone(32000, 1, 8000);
    // The frames are built before counting: only the callback's own allocations count.
    RuxPcmFrame stereoFrame, monoFrame;
    ASSERT_TRUE(RuxPcmFrameConstruct(&stereoFrame, 16, 48000, 2, RuxMallocAllocatorGetDefault()));
    ASSERT_TRUE(RuxPcmFrameSetSamples(&stereoFrame, uint32_t(stereo.size()), stereo.data()));
    ASSERT_TRUE(RuxPcmFrameConstruct(&monoFrame, 16, 32000, 1, RuxMallocAllocatorGetDefault()));
    ASSERT_TRUE(RuxPcmFrameSetSamples(&monoFrame, uint32_t(mono.size()), mono.data()));
    // A gain other than 100 makes the callback scale the block as well, so the steps without a
    // rebuild also show that scaling allocates nothing. The frames are scaled again on each pass,
    // which does no harm as their samples are not compared.
    RuxAppRendererSetPlaybackGain(&renderer_, 80);
    struct Step
    {
        RuxPcmFrame* frame;
        bool rebuilds;
    };
    // The detector starts at 32000 Hz mono.
    const Step steps[] = {{&monoFrame, false},   {&stereoFrame, true}, {&stereoFrame, false},
                          {&stereoFrame, false}, {&monoFrame, true},   {&monoFrame, false}};
    for (const Step& step : steps)
    {
        // Going back to mono counts as a rebuild too, since the detector keeps one format at a
        // time. The check below asks whether the list grew, not by how much, because a rebuild may
        // take several allocations.
        const size_t before = allocator_.sizes().size();
        RuxAppRendererMixedDataCallback(nullptr, step.frame, &renderer_);
        EXPECT_EQ(allocator_.sizes().size() > before, step.rebuilds);
        EXPECT_EQ(renderer_.playbackVad.samplingRate, RuxPcmFrameGetSampleRate(step.frame));
        EXPECT_EQ(renderer_.playbackVad.channels, RuxPcmFrameGetNumChannels(step.frame));
    }
    RuxPcmFrameDestruct(&stereoFrame);
    RuxPcmFrameDestruct(&monoFrame);
}

// With the suppressor on, the mixed samples become its far-end reference with their voice
// decisions (its speaker history grows by one entry per 10 ms block); off, it is given nothing.
TEST_F(AppRendererMixingTest, TheSuppressorReceivesTheReference)
{
    for (bool on : {false, true})
    {
        SCOPED_TRACE(on);
        if (aesBuilt_)
        {
            renderer_.echoSuppressor = nullptr;
            RuxAudioAESDestruct(&aes_);
            aesBuilt_ = false;
        }
        EchoSuppressor(on);
        // One microphone frame starts the suppressor's delay estimation.
        std::vector<int16_t> microphone(1280, 0);
        // One entry per 10 ms block: 1280 samples at 32000 Hz are 40 ms, hence four.
        int32_t speech[4] = {}, voiced[4] = {}, activity[4] = {};
        // Switched on for both cases so that the microphone frame is really processed, then
        // switched off again below for the case that tests the off state.
        RuxAudioAesSetAesOn(&aes_);
        RuxAudioAESRunEchoSuppressor(&aes_, microphone.data(), speech, voiced, activity,
                                     microphone.data());
        if (!on)
            RuxAudioAesSetAesOff(&aes_);
        // Reads the index under the mutex of the speaker data it belongs to.
        const auto history = [&]
        {
            RuxMutexGuard lock(&aes_.spkInfo->mutex);
            return aes_.spkInfo->spkVadCntIdx;
        };
        // Taken after the microphone frame, so the difference covers the six played blocks alone.
        const int32_t before = history();
        for (int i = 0; i < 6; ++i) Play(Tone(32000, 1, 12000), 32000, 1);
        EXPECT_EQ(history() - before, on ? 6 : 0);
    }
}

// Covers a frame that was never given samples, a null frame and a null renderer. The peak is set
// well above the level because, as LevelSmoothing shows, a single smoothing step would then move
// the level visibly away from -50.
TEST_F(AppRendererMixingTest, NothingWithoutSamples)
{
    RuxPcmFrame empty;
    ASSERT_TRUE(RuxPcmFrameConstruct(&empty, 16, 32000, 1, RuxMallocAllocatorGetDefault()));
    renderer_.playbackLevel = -50;
    renderer_.playbackPeak = -10;
    RuxAppRendererMixedDataCallback(nullptr, &empty, &renderer_);
    RuxAppRendererMixedDataCallback(nullptr, nullptr, &renderer_);
    RuxAppRendererMixedDataCallback(nullptr, &empty, nullptr);
    EXPECT_EQ(renderer_.playbackLevel, -50);
    RuxPcmFrameDestruct(&empty);
}
}  // namespace

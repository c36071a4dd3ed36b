#include "RuxAudioOldAgc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "RuxAudioCommon.h"
#include "RuxLogCapture.h"

namespace
{
constexpr uint64_t kOne23 = uint64_t{1} << 23;

class RuxAudioOldAgcTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { RuxAudioCommonInitialize(); }
    static void TearDownTestSuite() { RuxAudioCommonUninitialize(); }

    // An enabled gain control with target 77, destructed with the test.
    RuxAudioOldAgc* Make(uint32_t rate, uint32_t channels, uint32_t frame = 0)
    {
        auto agc = std::make_unique<RuxAudioOldAgc>();
        if (!RuxAudioOldAgcConstruct(agc.get(), rate, channels,
                                     frame ? frame : rate * channels * 40 / 1000, 77))
            return nullptr;
        RuxAudioOldAgcEnable(agc.get());
        made.push_back(std::move(agc));
        return made.back().get();
    }
    void TearDown() override
    {
        for (auto& agc : made) RuxAudioOldAgcDestruct(agc.get());
    }

    std::vector<std::unique_ptr<RuxAudioOldAgc>> made;
};

std::vector<int16_t> Sine(size_t count, double amplitude, double cycles, uint32_t channels = 1)
{
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<int16_t>(std::lround(
            amplitude * std::sin(2 * M_PI * cycles * static_cast<double>(i / channels))));
    return out;
}

// Runs whole frames with every flag set to flag; answers the output.
std::vector<int16_t> Process(RuxAudioOldAgc* agc, const std::vector<int16_t>& in, int32_t flag)
{
    std::vector<int16_t> out = in;
    std::vector<int32_t> flags(RUX_AUDIO_OLD_AGC_MAX_FLAGS, flag);
    for (size_t at = 0; at + agc->frameSamples <= out.size(); at += agc->frameSamples)
    {
        RuxAudioOldAgcSetSpeechFlags(agc, flags.data());
        RuxAudioOldAgcProcess(agc, out.data() + at);
    }
    return out;
}

struct Trackers
{
    uint64_t slow, fast, medium, floor, speech, noise, ratio, gain;
    int32_t active;
    bool operator==(const Trackers&) const = default;
};

Trackers TrackersOf(const RuxAudioOldAgc* agc)
{
    return {agc->slowLevel,   agc->fastLevel,   agc->mediumLevel,
            agc->floorLevel,  agc->speechLevel, agc->noiseLevel,
            agc->outputRatio, agc->gain,        agc->activeSubFrames};
}

TEST_F(RuxAudioOldAgcTest, RefusesFormatsItCannotProcess)
{
    {
        LogCapture log;
        RuxAudioOldAgc agc;
        EXPECT_EQ(RuxAudioOldAgcConstruct(&agc, 12000, 1, 480, 77), nullptr);
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Sampling Frequency Was Not Supported"), 1u);
    }
    const struct
    {
        uint32_t rate, channels, frame;
        bool accepted;
    } cases[] = {
        {16000, 0, 640, false},
        {16000, 3, 1920, false},
        {16000, 2, 1280, true},
        {16000, 1, 79, false},  // shorter than the 5 ms delay
        {16000, 1, 80, true},
        {16000, 2, 159, false},
        {8000, 1, 15 * 80, true},
        {8000, 1, 16 * 80, false},  // 16 sub-frames: 17 flags would not fit
        {48000, 2, 15 * 960 + 959, true},
        {44100, 1, 1764, true},
    };
    for (const auto& c : cases)
    {
        RuxAudioOldAgc agc;
        const bool accepted =
            RuxAudioOldAgcConstruct(&agc, c.rate, c.channels, c.frame, 77) != nullptr;
        EXPECT_EQ(accepted, c.accepted) << c.rate << " " << c.channels << " " << c.frame;
        if (accepted)
            RuxAudioOldAgcDestruct(&agc);
    }
}

TEST_F(RuxAudioOldAgcTest, TablesPerRate)
{
    RuxAudioOldAgc* agc = Make(48000, 1);
    EXPECT_EQ(agc->rateTable[0], uint64_t{1} << 30);
    EXPECT_EQ(agc->rateTable[1], 1073741849u);
    EXPECT_EQ(agc->rateTable[16], 1073844845u);
    EXPECT_EQ(agc->minimumUpRate, agc->rateTable[8]);
    EXPECT_EQ(agc->smoothLength, 240u);
    RuxAudioOldAgc* cd = Make(44100, 2);
    EXPECT_EQ(cd->subFrameSamples, 880u);
    EXPECT_EQ(cd->delayLength, 440u);
    RuxAudioOldAgc* narrow = Make(8000, 1);
    EXPECT_EQ(narrow->smoothingWindow[0], 0u);
    EXPECT_EQ(narrow->smoothingWindow[1], 13601u);
    EXPECT_EQ(narrow->smoothingWindow[39], kOne23);
    // The target table: 65536 x 10^(77/20).
    EXPECT_EQ(narrow->targetLevel, static_cast<uint64_t>(std::llround(65536 * std::pow(10, 3.85))));
}

// With the gain held, the output is the input 5 ms late, each frame starting with the last 5 ms
// of the frame before (silence first).
TEST_F(RuxAudioOldAgcTest, OutputIsDelayedByFiveMilliseconds)
{
    const struct
    {
        uint32_t rate, channels;
    } cases[] = {{8000, 1}, {16000, 2}, {44100, 1}, {48000, 2}};
    for (const auto& c : cases)
    {
        RuxAudioOldAgc* agc = Make(c.rate, c.channels);
        const std::vector<int16_t> in = Sine(agc->frameSamples * 3, 5000, 0.01, c.channels);
        const std::vector<int16_t> out = Process(agc, in, -1);
        const size_t d = c.channels * c.rate / 200;
        ASSERT_EQ(agc->delayLength, d);
        for (size_t i = 0; i < d; ++i) ASSERT_EQ(out[i], 0) << c.rate << " " << i;
        for (size_t i = d; i < out.size(); ++i) ASSERT_EQ(out[i], in[i - d]) << c.rate << " " << i;
    }
}

TEST_F(RuxAudioOldAgcTest, SilentSubFrameChangesNoTracker)
{
    RuxAudioOldAgc* agc = Make(16000, 1);
    Process(agc, Sine(640 * 10, 3000, 0.02), 1);
    const Trackers before = TrackersOf(agc);
    ASSERT_NE(before.gain, kOne23);  // the trackers have moved: the check below means something
    // The first silent frame still puts out the held-back 5 ms of the sine; the second is silent.
    std::vector<int16_t> zeros(640, 0);
    std::vector<int32_t> flags(16, 1);
    RuxAudioOldAgcSetSpeechFlags(agc, flags.data());
    RuxAudioOldAgcProcess(agc, zeros.data());
    EXPECT_EQ(TrackersOf(agc), before);
    std::fill(zeros.begin(), zeros.end(), 0);
    RuxAudioOldAgcProcess(agc, zeros.data());
    EXPECT_EQ(zeros, std::vector<int16_t>(640, 0));
    EXPECT_EQ(TrackersOf(agc), before);
}

TEST_F(RuxAudioOldAgcTest, FlagZeroNeverRaisesTheGain)
{
    RuxAudioOldAgc* agc = Make(16000, 1);
    std::mt19937 engine(3);
    uint64_t previous = agc->gain;
    std::vector<int32_t> flags(16, 0);
    for (int f = 0; f < 250; ++f)
    {
        // Levels from very quiet to loud, changing every half second.
        const double amplitude = std::pow(10.0, 1.0 + (f / 12) % 4);
        std::normal_distribution<double> value(0, amplitude);
        std::vector<int16_t> frame(640);
        for (int16_t& v : frame)
            v = static_cast<int16_t>(std::clamp(value(engine), -32768.0, 32767.0));
        RuxAudioOldAgcSetSpeechFlags(agc, flags.data());
        RuxAudioOldAgcProcess(agc, frame.data());
        ASSERT_LE(agc->gain, previous) << f;
        previous = agc->gain;
    }
}

// A full-scale square after a quiet sine, with the gain held at 2.0: no output beyond 32767, and
// a dip that starts S - 1 samples before the first clipping sample, back in the samples held
// from the sub-frame before (in the frame, or in the delay buffer for a frame's first sub-frame).
TEST_F(RuxAudioOldAgcTest, ClippingDipStartsBeforeTheFirstClippingSample)
{
    const uint32_t s = 80, d = 80;
    for (uint32_t squareAt : {640u + 2 * 160 + 30, 640u + 20})
    {
        SCOPED_TRACE(squareAt);
        RuxAudioOldAgc* agc = Make(16000, 1);
        agc->gain = 2 * kOne23;
        std::vector<int16_t> in = Sine(640 * 3, 1000, 0.013);
        for (size_t i = squareAt; i < in.size(); ++i) in[i] = (i / 20) % 2 ? -32767 : 32767;
        const std::vector<int16_t> out = Process(agc, in, -1);
        for (int16_t v : out) ASSERT_GE(v, -32767);
        auto plain = [&](size_t n) { return in[n] * 2; };
        for (size_t n = 0; n + s - 1 <= squareAt; ++n) ASSERT_EQ(out[n + d], plain(n)) << n;
        for (size_t n = squareAt - s + 2; n < squareAt; ++n)
            ASSERT_LE(std::abs(out[n + d]), std::abs(plain(n))) << n;
        // Close to the first clipping sample the dip is near the clip gain of one half.
        for (size_t n = squareAt - 5; n < squareAt; ++n)
            ASSERT_LE(std::abs(out[n + d]), std::abs(plain(n)) * 0.6 + 1) << n;
        EXPECT_NEAR(std::abs(out[squareAt + d]), 16383, 1);
    }
}

// Enable, hold, flags and reinitialisation from a second thread while the capture thread
// processes (run under the tsan preset too).
TEST_F(RuxAudioOldAgcTest, ConfigurationFromAnotherThread)
{
    RuxAudioOldAgc* agc = Make(16000, 1);
    std::atomic<bool> done{false};
    std::thread control(
        [&]
        {
            std::vector<int32_t> flags(16, 1);
            for (int i = 0; !done.load(); ++i)
            {
                if (i % 2)
                    RuxAudioOldAgcEnable(agc);
                else
                    RuxAudioOldAgcDisable(agc);
                RuxAudioOldAgcSetHold(agc);
                RuxAudioOldAgcClearHold(agc);
                flags[0] = i % 3 - 1;
                RuxAudioOldAgcSetSpeechFlags(agc, flags.data());
                (void)RuxAudioOldAgcIsEnabled(agc);
                if (i % 50 == 0)
                    RuxAudioOldAgcReinitialize(agc);
                std::this_thread::yield();
            }
        });
    const std::vector<int16_t> in = Sine(640, 3000, 0.02);
    for (int f = 0; f < 300; ++f)
    {
        std::vector<int16_t> frame = in;
        if (!agc->hold.load())
            RuxAudioOldAgcProcess(agc, frame.data());
    }
    done = true;
    control.join();
    EXPECT_LE(agc->gain, uint64_t{838860800});
}

}  // namespace

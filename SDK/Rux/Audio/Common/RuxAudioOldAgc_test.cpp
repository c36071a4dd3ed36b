#include "RuxAudioOldAgc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "RuxAudioCommon.h"
#include "RuxAudioNS.h"
#include "RuxAudioSpeechSignals.h"
#include "RuxAudioVad.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"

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

// The capture path on 40 ms frames: the detector's flags (all 1 where a rate has no detector),
// then the noise suppressor, then the gain control with the same flags.
class CapturePath
{
public:
    CapturePath(uint32_t rate, RuxAllocator* allocator, bool suppress)
        : frame_(rate * 40 / 1000), suppress_(suppress)
    {
        vad_ = std::make_unique<RuxAudioVad>();
        if (!RuxAudioVadConstruct(vad_.get(), rate, 1, rate / 100, allocator))
            vad_.reset();
        ns_ = std::make_unique<RuxAudioNoiseSuppressor>();
        ok_ = RuxAudioNoiseSuppressorConstruct(ns_.get(), frame_, rate, allocator) != nullptr;
        agc_ = std::make_unique<RuxAudioOldAgc>();
        ok_ = ok_ && RuxAudioOldAgcConstruct(agc_.get(), rate, 1, frame_, 77) != nullptr;
        if (ok_)
        {
            RuxAudioNoiseSuppressorEnable(ns_.get());
            RuxAudioOldAgcEnable(agc_.get());
        }
    }
    ~CapturePath()
    {
        if (vad_)
            RuxAudioVadDestruct(vad_.get());
        if (ok_)
        {
            RuxAudioNoiseSuppressorDestruct(ns_.get());
            RuxAudioOldAgcDestruct(agc_.get());
        }
    }
    bool ok() const { return ok_; }
    bool hasDetector() const { return vad_ != nullptr; }
    RuxAudioOldAgc* agc() { return agc_.get(); }
    uint32_t frame() const { return frame_; }
    // The gain control gets the detector's voiced flags, as the call's capture path gives them.
    void UseVoicedFlags() { voiced_ = true; }

    // One frame in place; with farEnd the far end talks on the loudspeaker, so the gain control
    // holds its gain through the frame, as the capture path has it then.
    void Process(int16_t* samples, bool farEnd = false)
    {
        int32_t flags[RUX_AUDIO_OLD_AGC_MAX_FLAGS];
        std::fill_n(flags, RUX_AUDIO_OLD_AGC_MAX_FLAGS, 1);
        if (vad_)
        {
            int32_t level = 0, speech = 0, voiced = 0;
            const uint32_t frames =
                RuxAudioVadProcess(vad_.get(), samples, frame_, &level, &speech, &voiced);
            EXPECT_EQ(frames, 4u);
            std::copy_n(voiced_ ? vad_->voicedFlags : vad_->speechFlags,
                        RUX_AUDIO_VAD_FLAG_CAPACITY, flags);
        }
        if (farEnd)
            std::fill_n(flags, RUX_AUDIO_OLD_AGC_MAX_FLAGS, -1);
        if (suppress_ && RuxAudioNoiseSuppressorIsEnabled(ns_.get()))
            RuxAudioNoiseSuppressorProcess(ns_.get(), samples, flags, samples);
        peak_ = 0;
        for (uint32_t i = 0; i < frame_; ++i)
            peak_ = std::max(peak_, std::abs(int32_t{samples[i]}));
        RuxAudioOldAgcSetSpeechFlags(agc_.get(), flags);
        RuxAudioOldAgcProcess(agc_.get(), samples);
    }
    // The largest magnitude the gain control saw in the last frame.
    int32_t peak() const { return peak_; }

private:
    uint32_t frame_;
    int32_t peak_ = 0;
    bool suppress_;
    bool voiced_ = false;
    bool ok_ = false;
    std::unique_ptr<RuxAudioVad> vad_;
    std::unique_ptr<RuxAudioNoiseSuppressor> ns_;
    std::unique_ptr<RuxAudioOldAgc> agc_;
};

// The signal repeated to seconds.
std::vector<int16_t> Repeated(const std::vector<int16_t>& signal, uint32_t rate, double seconds)
{
    std::vector<int16_t> out;
    while (out.size() < static_cast<size_t>(seconds * rate))
        out.insert(out.end(), signal.begin(), signal.end());
    out.resize(static_cast<size_t>(seconds * rate));
    return out;
}

// The speech repeated to seconds, scaled to the level.
std::vector<int16_t> LongSpeech(const std::vector<int16_t>& clean, uint32_t rate, double seconds,
                                double dbfs)
{
    std::vector<int16_t> out = Repeated(clean, rate, seconds);
    ScaleSpeechTo(out, rate, dbfs);
    return out;
}

class RuxAudioCaptureSpeechTest : public RuxAudioOldAgcTest
{
protected:
    static void SetUpTestSuite()
    {
        RuxAudioOldAgcTest::SetUpTestSuite();
        SharedSpeechInNoise(16000);
    }
};

// Target 77 with the detector's flags: quiet speech is raised, speech at the target keeps its
// gain, and the gain never moves faster than 40 dB/s nor above +40 dB.
TEST_F(RuxAudioCaptureSpeechTest, GainFollowsSpeechWithinItsLimits)
{
    const uint32_t rate = 16000;
    const SpeechInNoise& signal = SharedSpeechInNoise(rate);
    if (signal.clean.empty())
        GTEST_SKIP() << "espeak-ng or sox is not installed (tools/install-deps.sh installs them)";
    RuxTestAllocator allocator;
    // 65536 x 10^(77/20) in Q16 is an RMS of 7079.5: -13.3 dBFS.
    const struct
    {
        double dbfs;
        double noiseBelow;
        double seconds;
    } cases[] = {{-40, 20, 12}, {-13.3, 40, 8}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.dbfs);
        CapturePath path(rate, allocator.get(), false);
        ASSERT_TRUE(path.ok());
        // Speech in pink noise, as a microphone gives it: the noise gives the gain control a
        // noise level under its speech level. Near the target the noise stays 40 dB below (a
        // noise floor above 50 dB makes the gain fall, whatever the speech).
        std::vector<int16_t> in = LongSpeech(signal.clean, rate, c.seconds, c.dbfs);
        const std::vector<int16_t> noise = Repeated(signal.noise, rate, c.seconds);
        const double noiseGain =
            std::pow(10.0, (c.dbfs - c.noiseBelow - LevelDbfs(noise, 0, noise.size())) / 20);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<int16_t>(
                std::clamp<long>(in[i] + std::lround(noise[i] * noiseGain), -32768, 32767));
        std::vector<int16_t> out = in;
        const double frameSeconds = 0.04;
        double lowest = 1, highest = 1;
        uint64_t previous = path.agc()->gain;
        for (size_t at = 0; at + path.frame() <= out.size(); at += path.frame())
        {
            path.Process(out.data() + at);
            const uint64_t gain = path.agc()->gain;
            ASSERT_LE(gain, uint64_t{838860800}) << at;
            const double step = 20 * std::log10(static_cast<double>(gain) / previous);
            // 40 dB/s, plus what the per-sample truncation of a Q23 gain adds (well below 0.01 dB
            // in a frame). Only the clip-prevention dip may take the gain down faster, in frames
            // with a sample that the gain would take beyond full scale.
            const bool clipped =
                static_cast<double>(path.peak()) * static_cast<double>(std::max(gain, previous)) >
                32767.0 * kOne23;
            if (step > 0 || !clipped)
            {
                ASSERT_LE(std::fabs(step), 40 * frameSeconds + 0.01) << at;
            }
            previous = gain;
            const double linear = static_cast<double>(gain) / kOne23;
            lowest = std::min(lowest, linear);
            highest = std::max(highest, linear);
        }
        if (c.dbfs < -30)
        {
            // From 10 s on the output is at least 15 dB louder (15 ms of delay do not matter over
            // two seconds).
            const size_t from = 10 * rate, count = out.size() - from;
            const double raised = LevelDbfs(out, from, count) - LevelDbfs(in, from, count);
            RecordProperty("quiet_speech_raised_db", std::to_string(raised));
            std::printf("AGC: -40 dBFS speech raised by %.1f dB after 10 s\n", raised);
            EXPECT_GE(raised, 15.0);
        }
        else
        {
            std::printf("AGC: speech at the target, gain between %.2f and %.2f\n", lowest, highest);
            EXPECT_GE(20 * std::log10(lowest), -6.0);
            EXPECT_LE(20 * std::log10(highest), 6.0);
        }
    }
}

// Detector, suppressor and gain control on 40 ms frames at every supported rate for 10 s of
// speech in noise; 11025 and 22050 Hz run without a detector. Nothing allocates after
// construction.
// A talker who speaks as the call's audio starts: the first 200 ms of the gain control are speech,
// so its noise level starts near the speech's own quieter parts, far above the room. Each second's
// pause after the sentence (over the room's faint noise, -66 dBFS) shows the room's level; from the
// tenth second on the talker goes out at least as loud as the microphone gives it less 3 dB,
// wherever in the sentence the audio started, also while the far end talks over most of it (its
// blocks hold the gain).
TEST_F(RuxAudioCaptureSpeechTest, TalkerFromTheFirstMomentIsNotTurnedDownByTheStartsNoiseLevel)
{
    const uint32_t rate = 16000;
    if (!HaveSox() || !HaveEspeak())
        GTEST_SKIP() << "espeak-ng or sox is not installed (tools/install-deps.sh installs them)";
    // tools/try's test microphone: its sentence at pitch 70, 160 words a minute.
    std::vector<int16_t> sentence;
    {
        const std::string wav = SignalPath("alice.wav"), raw = SignalPath("alice.raw");
        const std::string log = SignalPath("alice.log");
        ASSERT_EQ(RunProgram({"espeak-ng", "-w", wav, "-p", "70", "-s", "160",
                              "This is alice on the test microphone. One, two, three, four, five."},
                             log),
                  0);
        ASSERT_EQ(RunProgram({"sox", "-D", wav, "-r", std::to_string(rate), "-c", "1", "-b", "16",
                              "-e", "signed-integer", "-t", "raw", raw},
                             log),
                  0);
        const std::string bytes = ReadFileText(raw);
        sentence.resize(bytes.size() / 2);
        std::copy(bytes.data(), bytes.data() + sentence.size() * 2,
                  reinterpret_cast<char*>(sentence.data()));
        std::remove(wav.c_str());
        std::remove(raw.c_str());
        std::remove(log.c_str());
    }
    ASSERT_FALSE(sentence.empty());
    ScaleSpeechTo(sentence, rate, -21);
    sentence.resize(sentence.size() + rate, 0);
    const double seconds = 30;
    const size_t length = static_cast<size_t>(seconds * rate);
    const std::vector<int16_t> room = PinkNoise(rate, length, -66);
    ASSERT_EQ(room.size(), length);
    // The far end's loudspeaker speech: on for two seconds of every two and a half.
    const auto farTalks = [&](size_t at) { return at % (5 * rate / 2) < 2 * size_t{rate}; };
    const struct
    {
        double start;  // seconds into the sentence
        bool farEnd;
    } cases[] = {{0.0, false}, {0.5, false}, {3.5, false}, {4.0, false}, {0.0, true},
                 {1.0, true},  {4.5, true},  {5.5, false}, {5.5, true}};
    RuxTestAllocator allocator;
    for (const auto& c : cases)
    {
        SCOPED_TRACE("from " + std::to_string(c.start) + " s" + (c.farEnd ? ", far end" : ""));
        CapturePath path(rate, allocator.get(), false);
        ASSERT_TRUE(path.ok());
        path.UseVoicedFlags();
        std::vector<int16_t> in(length);
        const size_t offset = static_cast<size_t>(c.start * rate);
        for (size_t i = 0; i < length; ++i)
            in[i] = static_cast<int16_t>(std::clamp(
                int32_t{sentence[(i + offset) % sentence.size()]} + room[i], -32768, 32767));
        std::vector<int16_t> out = in;
        for (size_t at = 0; at + path.frame() <= out.size(); at += path.frame())
            path.Process(out.data() + at, c.farEnd && farTalks(at));
        const size_t from = 10 * rate, count = length - from;
        const double change = LevelDbfs(out, from, count) - LevelDbfs(in, from, count);
        RecordProperty("level_change_db", std::to_string(change));
        EXPECT_GE(change, -3.0);
    }
}

TEST_F(RuxAudioCaptureSpeechTest, CapturePathRunsAtEveryRate)
{
    for (uint32_t rate : {8000u, 11025u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u})
    {
        SCOPED_TRACE(rate);
        const SpeechInNoise& signal = SharedSpeechInNoise(rate);
        if (signal.clean.empty())
            GTEST_SKIP() << "espeak-ng or sox is not installed";
        RuxTestAllocator allocator;
        {
            CapturePath path(rate, allocator.get(), true);
            ASSERT_TRUE(path.ok());
            EXPECT_EQ(path.hasDetector(), rate != 11025 && rate != 22050);
            std::vector<int16_t> audio = LongSpeech(signal.mixed, rate, 10, -25);
            const size_t allocations = allocator.sizes().size();
            for (size_t at = 0; at + path.frame() <= audio.size(); at += path.frame())
                path.Process(audio.data() + at);
            EXPECT_EQ(allocator.sizes().size(), allocations);
            EXPECT_GT(LevelDbfs(audio, audio.size() / 2, audio.size() / 2), -40.0);
        }
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
    }
}

}  // namespace

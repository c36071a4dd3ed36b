/*
 * Runs the detector on generated noise, a synthetic vowel and prepared speech, and checks its
 * decisions, its delay, what it refuses and its use of memory. The fixture's Make builds detectors
 * on a counting allocator and keeps them, so teardown can destruct them and check that each block
 * came back. Detect cuts a signal into calls of whole frames and copies the flags out after each
 * call, since the detector holds them for the latest call alone. Some tests also read or change
 * the struct's fields directly, so they depend on its layout and names.
 */
#include "RuxAudioVad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "RuxAudioCommon.h"
#include "RuxAudioSpeechSignals.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"

namespace
{
// The library is initialised once per suite, but gtest builds a new fixture for each test, so the
// allocator's counts start afresh every time.
class RuxAudioVadTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { RuxAudioCommonInitialize(); }
    static void TearDownTestSuite() { RuxAudioCommonUninitialize(); }

    // Answers null when construction refuses. The rejected object is then freed without being
    // destructed and never enters made, so TearDown destructs only detectors that were really
    // constructed.
    RuxAudioVad* Make(uint32_t rate, uint32_t channels)
    {
        auto vad = std::make_unique<RuxAudioVad>();
        if (!RuxAudioVadConstruct(vad.get(), rate, channels, rate * channels / 100,
                                  allocator.get()))
            return nullptr;
        // The vector holds pointers, not detectors, so a later Make may grow it without moving a
        // detector whose address a test already has.
        made.push_back(std::move(vad));
        return made.back().get();
    }
    // The detectors must be destructed before the counts are read, because their ring and scratch
    // frame are still live blocks until then.
    void TearDown() override
    {
        for (auto& vad : made) RuxAudioVadDestruct(vad.get());
        made.clear();
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
    }

    RuxTestAllocator allocator;
    std::vector<std::unique_ptr<RuxAudioVad>> made;
};

// The detector's analysis state: everything from the first signal buffer on.
std::vector<unsigned char> StateOf(const RuxAudioVad* vad)
{
    // The cut depends on member order: the ring indices and flags, which change even in a silent
    // call, lie before preFilterInput and must stay there. The copy is of raw bytes, padding
    // included, so it suits comparing one object with itself at two moments, not two objects.
    const auto* begin = reinterpret_cast<const unsigned char*>(vad->preFilterInput);
    const auto* end = reinterpret_cast<const unsigned char*>(vad) + sizeof(*vad);
    return std::vector<unsigned char>(begin, end);
}

std::vector<int16_t> Noise(size_t count, double amplitude, uint32_t seed)
{
    // The fixed seed makes the samples repeat from run to run. The normal distribution has no
    // bounds, so values are clamped before the cast, which is undefined for a double outside the
    // 16-bit range.
    std::mt19937 engine(seed);
    std::normal_distribution<double> value(0, amplitude);
    std::vector<int16_t> out(count);
    for (int16_t& v : out) v = static_cast<int16_t>(std::clamp(value(engine), -32768.0, 32767.0));
    return out;
}

// A voiced vowel at 8000 Hz: a pulse train whose pitch glides between 100 and 200 Hz through
// three formant resonators (500, 1500, 2500 Hz), loud (peak 30000) so that it stands out from
// the initial noise estimates.
std::vector<int16_t> Vowel(size_t count)
{
    std::vector<double> x(count, 0.0);
    double phase = 0;
    for (size_t n = 0; n < count; ++n)
    {
        // The pitch makes one full glide in 2 s (16000 samples). The phase counts pitch periods:
        // at 100 Hz a pulse falls every 80 samples, at 200 Hz every 40.
        const double pitch = 150 + 50 * std::sin(2 * M_PI * 0.5 * static_cast<double>(n) / 8000);
        phase += pitch / 8000;
        if (phase >= 1)
        {
            // Subtracting 1 instead of clearing keeps the fraction of a sample by which the pulse
            // came late, so the mean pitch does not drift.
            phase -= 1;
            x[n] = 1.0;
        }
    }
    for (double formant : {500.0, 1500.0, 2500.0})
    {
        // The pole radius, about 0.96, sets a bandwidth of 100 Hz; it must stay below 1 or the
        // resonator would grow without end. Each resonator works in place on the output of the one
        // before, so the three are in series.
        const double r = std::exp(-M_PI * 100 / 8000);
        const double a1 = 2 * r * std::cos(2 * M_PI * formant / 8000), a2 = -r * r;
        double y1 = 0, y2 = 0;
        for (double& v : x)
        {
            const double y = v + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }
    // The peak is the divisor below, so the signal must be long enough to hold a pulse; the first
    // comes about 53 samples in.
    double peak = 0;
    for (double v : x) peak = std::max(peak, std::fabs(v));
    std::vector<int16_t> out(count);
    for (size_t n = 0; n < count; ++n) out[n] = static_cast<int16_t>(x[n] / peak * 30000);
    return out;
}

// Both vectors get one entry per 10 ms frame and so have equal length; lastLevel is the level of
// the last call only.
struct Decisions
{
    std::vector<int32_t> speech, voiced;
    int32_t lastLevel = 0;
};

// Runs the signal in calls of framesPerCall frames; collects the per-frame flags.
Decisions Detect(RuxAudioVad* vad, std::vector<int16_t> signal, uint32_t framesPerCall = 4)
{
    Decisions d;
    // The signal is taken by value because processing overwrites the buffer with the delayed
    // audio. framesPerCall may be at most 8, the capacity of the flag arrays. At 16000 Hz mono,
    // four frames make calls of 640 samples.
    const uint32_t call = vad->frameSize * framesPerCall;
    // A tail shorter than one call is dropped.
    for (size_t at = 0; at + call <= signal.size(); at += call)
    {
        int32_t speech = 0, voiced = 0;
        const uint32_t frames =
            RuxAudioVadProcess(vad, signal.data() + at, call, &d.lastLevel, &speech, &voiced);
        // Calls of whole frames leave no remainder in the ring, so on a fresh detector each call
        // must report exactly the frames it was given.
        EXPECT_EQ(frames, framesPerCall);
        for (uint32_t f = 0; f < frames; ++f)
        {
            d.speech.push_back(vad->speechFlags[f]);
            d.voiced.push_back(vad->voicedFlags[f]);
        }
    }
    return d;
}

TEST_F(RuxAudioVadTest, ConstructsForWholeTenMillisecondFrames)
{
    // At 22050 Hz stereo the frame size, 441, is whole, yet one channel would have 220.5 samples;
    // the refusal must therefore come from the length per channel, not from the total.
    const struct
    {
        uint32_t rate, channels;
        bool accepted;
    } cases[] = {
        {8000, 1, true},   {16000, 1, true},  {24000, 1, true},  {32000, 2, true},
        {44100, 1, true},  {48000, 2, true},  {11025, 1, false}, {22050, 1, false},
        {22050, 2, false}, {44100, 3, false},  // 1323 samples do not fit the scratch frame
        {48000, 0, false},
    };
    for (const auto& c : cases)
    {
        RuxAudioVad* vad = Make(c.rate, c.channels);
        EXPECT_EQ(vad != nullptr, c.accepted) << c.rate << " " << c.channels;
        if (vad)
        {
            EXPECT_EQ(vad->frameLength, 80u);
        }
    }
    // This detector is not in made, so it is destructed by hand; TearDown still counts its blocks.
    RuxAudioVad vad;
    EXPECT_EQ(RuxAudioVadConstructDefault(&vad, allocator.get(), nullptr), &vad);
    EXPECT_EQ(vad.frameSize, 320u);
    RuxAudioVadDestruct(&vad);
}

TEST_F(RuxAudioVadTest, AllocationFailuresLeaveNothing)
{
    // A construction that succeeds shows how many allocations there are to fail. Each one then
    // fails in turn, and as those objects never reach made, the zero live blocks in TearDown prove
    // that the constructor itself gave back what it had already taken.
    ASSERT_NE(Make(48000, 2), nullptr);
    const size_t allocations = allocator.sizes().size();
    ASSERT_GE(allocations, 3u);
    for (size_t k = 1; k <= allocations; ++k)
    {
        allocator.failOnce(static_cast<long>(k));
        auto vad = std::make_unique<RuxAudioVad>();
        EXPECT_EQ(RuxAudioVadConstruct(vad.get(), 48000, 2, 960, allocator.get()), nullptr) << k;
    }
}

TEST_F(RuxAudioVadTest, SilenceGateTouchesNoState)
{
    RuxAudioVad* vad = Make(16000, 1);
    // A second of noise first moves the state away from its initial values; otherwise a reset to
    // those values would go unnoticed.
    Detect(vad, Noise(16000, 2000, 1));
    const std::vector<unsigned char> before = StateOf(vad);
    std::vector<int16_t> quiet(640);
    std::mt19937 engine(2);
    // Gives -29..29. The inner cast makes the subtraction signed, since the engine's result is
    // unsigned.
    for (int16_t& v : quiet) v = static_cast<int16_t>(static_cast<int>(engine() % 59) - 29);
    // Starting from 7 shows that the zeros are really written and not just left over.
    int32_t level = 0, speech = 7, voiced = 7;
    EXPECT_EQ(RuxAudioVadProcess(vad, quiet.data(), 640, &level, &speech, &voiced), 4u);
    // Such samples have a mean power near 290, which RuxAudioLinearToDb would put at -72; the
    // floor is expected instead because gated frames are not measured.
    EXPECT_EQ(level, -96);
    EXPECT_EQ(speech, 0);
    EXPECT_EQ(voiced, 0);
    for (int f = 0; f < 4; ++f)
        EXPECT_EQ(vad->speechFlags[f] + vad->voicedFlags[f] + vad->activityFlags[f], 0);
    EXPECT_EQ(StateOf(vad), before);
}

TEST_F(RuxAudioVadTest, PassesAudioThroughOneFrameLate)
{
    for (uint32_t channels : {1u, 2u})
    {
        RuxAudioVad* vad = Make(16000, channels);
        const std::vector<int16_t> in = Noise(3 * 160 * channels + 50, 3000, 3);
        std::vector<int16_t> out;
        // Calls of uneven lengths: the delay stays one frame.
        for (size_t at = 0, step = 110; at < in.size(); at += step, step = step == 110 ? 333 : 110)
        {
            std::vector<int16_t> part(in.begin() + at, in.begin() + std::min(in.size(), at + step));
            int32_t level = 0, speech = 0, voiced = 0;
            RuxAudioVadProcess(vad, part.data(), static_cast<uint32_t>(part.size()), &level,
                               &speech, &voiced);
            out.insert(out.end(), part.begin(), part.end());
        }
        // One frame of silence, then the input bit for bit: the analysis must not alter the audio
        // that passes through.
        const size_t delay = 160 * channels;
        for (size_t i = 0; i < delay; ++i) ASSERT_EQ(out[i], 0) << channels << " " << i;
        for (size_t i = delay; i < out.size(); ++i) ASSERT_EQ(out[i], in[i - delay]) << i;
    }
}

TEST_F(RuxAudioVadTest, ShortCallProcessesNothingAndKeepsTheLevel)
{
    RuxAudioVad* vad = Make(16000, 1);
    std::vector<int16_t> in = Noise(159, 3000, 4);
    int32_t level = 12345, speech = 0, voiced = 0;
    EXPECT_EQ(RuxAudioVadProcess(vad, in.data(), 159, &level, &speech, &voiced), 0u);
    EXPECT_EQ(level, 12345);
    // The next sample completes the frame.
    in.assign(1, 500);
    // A single sample yields a frame because the 159 before it stayed pending in the ring.
    EXPECT_EQ(RuxAudioVadProcess(vad, in.data(), 1, &level, &speech, &voiced), 1u);
    EXPECT_NE(level, 12345);
}

TEST_F(RuxAudioVadTest, RefusesCallsLargerThanItsRingOrFlags)
{
    RuxAudioVad* vad = Make(48000, 2);
    // The first size, 8640 samples, fits the ring but makes nine frames, one more than the flags
    // hold. 9600 makes ten frames, and 10000 exceeds the ring as well.
    for (uint32_t samples : {9u * 960, 9600u, 10000u})
    {
        LogCapture log;
        std::vector<int16_t> in = Noise(samples, 3000, samples);
        const std::vector<int16_t> copy = in;
        int32_t level = 12345, speech = 0, voiced = 0;
        EXPECT_EQ(RuxAudioVadProcess(vad, in.data(), samples, &level, &speech, &voiced), 0u);
        EXPECT_EQ(in, copy);
        EXPECT_EQ(level, 12345);
        EXPECT_EQ(log.CountLevel(RUX_LOG_WARNING), 1u);
    }
    // The largest accepted call, on the same detector, to show that the refusals did not disable
    // it.
    std::vector<int16_t> in = Noise(8 * 960, 3000, 5);
    int32_t level = 0, speech = 0, voiced = 0;
    EXPECT_EQ(RuxAudioVadProcess(vad, in.data(), 8 * 960, &level, &speech, &voiced), 8u);
}

// A conversion that does not give 80 samples per frame ends the call with a WARNING (the rate is
// falsified here: construction refuses every rate that could do it).
TEST_F(RuxAudioVadTest, ConvertedFrameOfAnotherLengthEndsTheCall)
{
    RuxAudioVad* vad = Make(48000, 1);
    // The frame size stays 480 samples, which at 48000 Hz convert to 80; taken as 44000 Hz they
    // would give about 87.
    vad->samplingRate = 44000;
    std::vector<int16_t> in = Noise(960, 3000, 8);
    const std::vector<int16_t> copy = in;
    LogCapture log;
    int32_t level = 12345, speech = 0, voiced = 0;
    EXPECT_EQ(RuxAudioVadProcess(vad, in.data(), 960, &level, &speech, &voiced), 0u);
    EXPECT_EQ(level, 12345);
    EXPECT_EQ(in, copy);  // no pass-through for that call
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "instead of 80"), 1u);
}

// 48000 Hz stereo: 960-sample frames analysed on the first channel alone.
TEST_F(RuxAudioVadTest, StereoAnalysesTheFirstChannel)
{
    const std::vector<int16_t> vowel48 = [&]
    {
        // The 8 kHz vowel repeated six times per sample is enough for a 48 kHz first channel.
        const std::vector<int16_t> v = Vowel(8000);
        std::vector<int16_t> out;
        for (int16_t s : v) out.insert(out.end(), 6, s);
        return out;
    }();
    const std::vector<int16_t> other = Noise(vowel48.size(), 8000, 6);
    std::vector<int16_t> stereo(2 * vowel48.size()), otherStereo = stereo;
    for (size_t i = 0; i < vowel48.size(); ++i)
    {
        stereo[2 * i] = vowel48[i];
        stereo[2 * i + 1] = other[i];
        otherStereo[2 * i] = vowel48[i];
        // The second channel differs in sign and size between the two signals while the first is
        // the same, so any use of it could change the decisions.
        otherStereo[2 * i + 1] = static_cast<int16_t>(-other[i] / 3);
    }
    RuxAudioVad* a = Make(48000, 2);
    RuxAudioVad* b = Make(48000, 2);
    const Decisions da = Detect(a, stereo);
    const Decisions db = Detect(b, otherStereo);
    EXPECT_EQ(da.speech, db.speech);
    EXPECT_EQ(da.voiced, db.voiced);
    EXPECT_EQ(da.lastLevel, db.lastLevel);
    // 96000 samples in calls of 4 x 960 are 25 calls of four frames.
    EXPECT_EQ(da.speech.size(), 100u);
}

TEST_F(RuxAudioVadTest, VoicedSignalRaisesSpeechAndVoiced)
{
    RuxAudioVad* vad = Make(8000, 1);
    const Decisions d = Detect(vad, Vowel(8000 * 2), 1);
    int speech = 0, voiced = 0;
    for (size_t f = 0; f < d.speech.size(); ++f)
    {
        // The first five frames must not be voiced, and they count in neither total. Of the 200
        // frames 195 remain, so at least 175 must be speech and 156 voiced.
        if (f < 5)
        {
            EXPECT_EQ(d.voiced[f], 0) << f;
            continue;
        }
        speech += d.speech[f];
        voiced += d.voiced[f];
    }
    const int frames = static_cast<int>(d.speech.size()) - 5;
    EXPECT_GE(speech, frames * 9 / 10);
    EXPECT_GE(voiced, frames * 8 / 10);
}

TEST_F(RuxAudioVadTest, ProcessingAllocatesNothing)
{
    RuxAudioVad* vad = Make(32000, 1);
    // Counted after Make, so the blocks of construction are left out and the 25 calls that follow
    // must add none.
    const size_t allocations = allocator.sizes().size();
    Detect(vad, Noise(32000, 3000, 7));
    EXPECT_EQ(allocator.sizes().size(), allocations);
}

// Sanity bounds on espeak-ng speech with pauses in pink noise 20 dB below it: they catch a stuck
// or inverted detector.
// The speech signals are made once for the suite (espeak-ng and sox take a moment).
class RuxAudioVadTestSpeech : public RuxAudioVadTest
{
protected:
    static void SetUpTestSuite()
    {
        // This static function hides the base's, which gtest would then not run; without the
        // explicit call the library would stay uninitialised.
        RuxAudioVadTest::SetUpTestSuite();
        SharedSpeechInNoise(16000);
    }
};

TEST_F(RuxAudioVadTestSpeech, SpeechInNoiseRates)
{
    const uint32_t rate = 16000;
    const SpeechInNoise& signal = SharedSpeechInNoise(rate);
    if (signal.clean.empty())
        GTEST_SKIP() << "espeak-ng or sox is not installed (tools/install-deps.sh installs them)";
    RuxAudioVad* vad = Make(rate, 1);
    const Decisions d = Detect(vad, signal.mixed);
    const std::vector<bool> far = FarFromSpeech(signal.speechBlocks, 20);
    size_t speechBlocks = 0, hits = 0, farBlocks = 0, falseAlarms = 0;
    // Each decision covers 10 ms and is matched by index to a block of the signal. A block that is
    // neither speech nor far from it counts in neither rate, so flags held over just after speech
    // are not taken for false alarms.
    for (size_t b = 0; b < d.speech.size(); ++b)
    {
        if (signal.speechBlocks[b])
        {
            ++speechBlocks;
            hits += d.speech[b];
        }
        if (far[b])
        {
            ++farBlocks;
            falseAlarms += d.speech[b];
        }
    }
    // Enough blocks of each kind are required before dividing: it rules out a zero divisor and
    // keeps one block from moving a rate much.
    ASSERT_GT(speechBlocks, 100u);
    ASSERT_GT(farBlocks, 50u);
    const double hitRate = static_cast<double>(hits) / speechBlocks;
    const double falseRate = static_cast<double>(falseAlarms) / farBlocks;
    RecordProperty("speech_hit_rate", std::to_string(hitRate));
    RecordProperty("far_false_alarm_rate", std::to_string(falseRate));
    std::printf("VAD speech hit rate %.3f, far-from-speech flag rate %.3f\n", hitRate, falseRate);
    EXPECT_GE(hitRate, 0.75);
    EXPECT_LE(falseRate, 0.25);
}

}  // namespace

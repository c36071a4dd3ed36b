// Playback streams and the speaker object without a sound system: a back end of the test stands
// where PulseAudio or ALSA would, and the tests call the mixing step on their own thread, as the
// playback thread would, under the test clock. Mixed blocks are compared sample for sample with
// the audio mixer fed the same inputs (twin play-out buffers fed the same frames at the same
// times give the same blocks).

#include "RuxAudioPlaybackDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "RuxAudioCommon.h"
#include "RuxAudioPlaybackBackEnd.h"
#include "RuxAudioPlaybackStream.h"
#include "RuxDeviceManagerTesting.h"
#include "RuxLogCapture.h"
#include "RuxOs.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"
#include "RuxUtils.h"

namespace
{
constexpr uint32_t kRate = 32000;
constexpr uint32_t kBlock = 640;  // 20 ms of 32 kHz mono

// A back end that opens nothing and runs no thread: the test is the playback thread.
std::atomic<int> g_starts{0};
bool TestConstruct(RuxAudioPlaybackDevice* speaker)
{
    // This back end keeps no data of its own, so the pointer is cleared and TestDestruct has
    // nothing to release.
    speaker->backEnd = nullptr;
    return true;
}
void TestDestruct(RuxAudioPlaybackDevice*) {}
bool TestStart(RuxAudioPlaybackDevice*)
{
    // Counts the starts that reach the back end, which can be fewer than the calls of
    // RuxAudioPlaybackDeviceStart: a start on a running speaker succeeds without coming here.
    ++g_starts;
    return true;
}
void TestStop(RuxAudioPlaybackDevice*) {}
bool TestRestart(RuxAudioPlaybackDevice*)
{
    return true;
}
bool TestSwitch(RuxAudioPlaybackDevice*, RuxAudioPlaybackDevice*)
{
    return false;
}
// The table is filled by position, so the order of the functions has to follow the order of the
// members in RuxAudioPlaybackBackEnd.
const RuxAudioPlaybackBackEnd kTestBackEnd = {TestConstruct, TestDestruct, TestStart,
                                              TestStop,      TestRestart,  TestSwitch};

// Sample i is sample i + offset of one endless sine, so blocks made with offsets 0, 640, 1280 join
// without a jump in phase. The amplitude has to stay within 32767, since the cast to 16 bits does
// not clamp.
std::vector<int16_t> Sine(double frequency, double amplitude, size_t count, size_t offset = 0)
{
    std::vector<int16_t> s(count);
    for (size_t i = 0; i < count; ++i)
        s[i] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * M_PI * frequency * (i + offset) / kRate)));
    return s;
}

// A "*PCM" media frame of 32 kHz mono samples with a level.
struct Frame
{
    Frame(const std::vector<int16_t>& samples, int32_t level, RuxTime captureTime,
          uint32_t rate = kRate)
    {
        RuxPcmFrameConstruct(&pcm, 16, rate, 1, RuxAllocatorGetDefault());
        RuxPcmFrameSetSamples(&pcm, static_cast<uint32_t>(samples.size()), samples.data());
        RuxMediaFrameConstruct(&media, &pcm, captureTime, 0, RuxAllocatorGetDefault());
        RuxMediaFrameSetVolume(&media, level);
    }
    ~Frame()
    {
        // Taken down in the reverse order of construction, because the media frame was built on
        // the PCM frame.
        RuxMediaFrameDestruct(&media);
        RuxPcmFrameDestruct(&pcm);
    }
    std::vector<int16_t> Samples() const
    {
        // Reads through the media frame and not through the member pcm. After intake the two can
        // differ: the stream scales what the media frame holds, while pcm still gives the original
        // samples.
        const RuxPcmFrame* p = RuxMediaFrameGetPcmFrame(&media);
        const int16_t* s = RuxPcmFrameGetSamplesConst(p);
        return s ? std::vector<int16_t>(s, s + RuxPcmFrameGetNumSamples(p))
                 : std::vector<int16_t>{};
    }
    RuxPcmFrame pcm;
    RuxMediaFrame media;
};

// The libraries and the test back end are set up once for the suite, while each test gets a fresh
// speaker. That speaker allocates from allocator_, so TearDown can tell from the counts whether
// anything was left behind or freed wrongly.
class SpeakerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(RuxUtilsInitialize());
        ASSERT_TRUE(RuxOsInitialize());
        ASSERT_TRUE(RuxAudioCommonInitialize());
        ASSERT_TRUE(RuxAudioPlaybackDeviceInitialize());
        ASSERT_TRUE(RuxAudioPlaybackStreamInitialize());
        // Set after the device module is initialized and before SetUp constructs the first
        // speaker, so that no speaker of the suite opens a real sound system.
        RuxAudioPlaybackDeviceSetBackEndForTest(&kTestBackEnd);
    }
    static void TearDownTestSuite()
    {
        RuxAudioPlaybackDeviceSetBackEndForTest(nullptr);
        RuxAudioPlaybackDeviceUninitialize();
        RuxOsUninitialize();
        RuxUtilsUninitialize();
    }
    void SetUp() override
    {
        ASSERT_NE(RuxAudioPlaybackDeviceConstruct(&speaker_, "Spk", "spk", "Maker", &context_,
                                                  false, allocator_.get()),
                  nullptr);
    }
    void TearDown() override
    {
        // Tests may leave their streams on the speaker; they are removed here before the speaker
        // goes. The counts are read last, when nothing of the speaker should be alive.
        RuxAudioPlaybackDeviceRemoveAllStreams(&speaker_);
        RuxAudioPlaybackDeviceDestruct(&speaker_);
        EXPECT_EQ(allocator_.liveBlocks(), 0u);
        EXPECT_EQ(allocator_.badFrees(), 0u);
    }
    RuxAudioPlaybackStream* Stream(const char* name)
    {
        RuxAudioPlaybackStream* s = RuxAudioPlaybackDeviceAddStream(&speaker_, nullptr);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_NE(s, nullptr);
        RuxAudioPlaybackStreamSetName(s, name);
        RuxAudioPlaybackStreamStart(s);
        return s;
    }
    // Frames of 20 ms into the stream and into its twin buffer, the clock moving 20 ms each.
    void Feed(RuxAudioPlaybackStream* s, RuxAudioBuffer* twin, double frequency, int frames)
    {
        // The 20 ms steps are those of the capture time. clock_ does not move here; a test that
        // needs time to pass advances it itself.
        for (int i = 0; i < frames; ++i)
        {
            const std::vector<int16_t> samples = Sine(frequency, 8000, kBlock, kBlock * fed_);
            Frame a(samples, -20, RuxTimeFromMilliseconds(20) * fed_);
            ASSERT_TRUE(RuxAudioPlaybackStreamPlayAudioFrame(s, &a.media));
            if (twin)
            {
                // The twin gets a frame of its own, because intake may change the samples and the
                // level of the frame it is given.
                Frame b(samples, -20, RuxTimeFromMilliseconds(20) * fed_);
                ASSERT_TRUE(RuxAudioBufferAddFrame(twin, &b.media));
            }
            ++fed_;
        }
    }
    std::vector<int16_t> Mix(uint32_t n = kBlock)
    {
        // The fill value is not zero, so a block that was left unwritten cannot pass for silence.
        std::vector<int16_t> out(n, 0x5555);
        EXPECT_TRUE(RuxAudioPlaybackDeviceGetSamples(&speaker_, out.data(), n));
        return out;
    }
    size_t ActiveCount()
    {
        // The list of active streams changes during intake and mixing, so its size is read under
        // its own lock.
        RuxPlainMutexGuard guard(&speaker_.activeLock);
        return speaker_.activeStreams.Get().size();
    }

    // Declared before the speaker, and members are constructed in that order, so the test clock is
    // in place before SetUp constructs the speaker and outlives it.
    RuxTestClock clock_;
    RuxTestAllocator allocator_;
    int context_ = 0;
    RuxAudioPlaybackDevice speaker_;
    // Shared by all streams of a test. When two streams are fed in turn, each sees every second
    // number, so its capture times step by 40 ms and its sine jumps between frames. Comparisons
    // still hold, since a twin gets the same samples and times as its stream.
    uint32_t fed_ = 0;
};

// ---- Stream intake ----

TEST_F(SpeakerTest, IntakeScalesSamplesAndLevelByTheEffectiveVolume)
{
    // Halving takes 6 off the level, so -20 becomes -26, and -93 stops at the floor of -96 instead
    // of reaching -99. Volume 0 takes off 60: -20 becomes -80 and -50 stops at -96. Changes are
    // whole numbers: 91 leaves the level as it is, while 101 and 105 both add 1.
    struct Case
    {
        uint32_t stream, speaker;
        int32_t levelIn, levelOut;
    } cases[] = {
        {100, 100, -20, -20}, {50, 100, -20, -26}, {50, 100, -93, -96},  {0, 100, -20, -80},
        {0, 100, -50, -96},   {5, 100, -20, -46},  {105, 100, -20, -19}, {400, 100, -20, -8},
        {100, 500, -20, -6},  {91, 100, -20, -20}, {101, 100, -20, -19}, {9, 100, -30, -51},
    };
    const std::vector<int16_t> original = Sine(1000, 6000, kBlock);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.stream) + " x " + std::to_string(c.speaker));
        RuxAudioPlaybackDeviceSetVolume(&speaker_, c.speaker);
        // A new stream for each case, so that the check for buffered time below cannot be met by a
        // frame of an earlier case.
        RuxAudioPlaybackStream* s = Stream("s");
        RuxAudioPlaybackStreamSetVolume(s, c.stream);
        Frame f(original, c.levelIn, 0);
        ASSERT_TRUE(RuxAudioPlaybackStreamPlayAudioFrame(s, &f.media));
        // The two percentages multiply: stream 100 with speaker 500 gives 500. The sine peaks at
        // 6000, so the loudest case reaches 30000 and stays just inside the clamp below. The
        // division truncates towards zero, so -7 at volume 50 becomes -3.
        const uint32_t v = c.stream * c.speaker / 100;
        std::vector<int16_t> expected(original.size());
        for (size_t i = 0; i < original.size(); ++i)
            expected[i] = static_cast<int16_t>(
                std::clamp<int32_t>(original[i] * static_cast<int32_t>(v) / 100, -32768, 32767));
        EXPECT_EQ(f.Samples(), expected);
        EXPECT_EQ(f.media.volume, c.levelOut);
        // The caller's own PCM frame, which shared the samples, keeps them.
        const int16_t* own = RuxPcmFrameGetSamplesConst(&f.pcm);
        EXPECT_EQ(std::vector<int16_t>(own, own + kBlock), original);
        EXPECT_TRUE(RuxAudioPlaybackStreamIsActive(s));
        EXPECT_GT(RuxAudioBufferGetUsedMilliseconds(&s->buffer), 0u);
        ASSERT_TRUE(RuxAudioPlaybackDeviceRemoveStream(&speaker_, s));
    }
}

TEST_F(SpeakerTest, IntakeRefusesOtherFormatsAndDropsWhatIsNotToBePlayed)
{
    RuxAudioPlaybackStream* s = RuxAudioPlaybackDeviceAddStream(&speaker_, nullptr);
    ASSERT_NE(s, nullptr);
    const std::vector<int16_t> samples = Sine(1000, 6000, kBlock);

    // Never started: accepted, nothing stored.
    Frame first(samples, -20, 0);
    // Success here does not mean that the frame will be heard. A stream that was not started takes
    // the frame and discards it, so the caller sees no error.
    EXPECT_TRUE(RuxAudioPlaybackStreamPlayAudioFrame(s, &first.media));
    EXPECT_EQ(RuxAudioBufferGetUsedMilliseconds(&s->buffer), 0u);
    EXPECT_FALSE(RuxAudioPlaybackStreamIsActive(s));

    // Another format: refused.
    RuxAudioPlaybackStreamStart(s);
    RuxMediaFormat format;
    RuxMediaFormatConstructCStr(&format, "*420");
    RuxMediaFrame other;
    const uint8_t bytes[16] = {};
    ASSERT_NE(RuxMediaFrameConstructFromBuffer(&other, bytes, sizeof bytes, &format, 0, 0,
                                               RuxAllocatorGetDefault()),
              nullptr);
    EXPECT_FALSE(RuxAudioPlaybackStreamPlayAudioFrame(s, &other));
    RuxMediaFrameDestruct(&other);
    EXPECT_EQ(RuxAudioBufferGetUsedMilliseconds(&s->buffer), 0u);

    // A muted speaker: every stream's frames succeed unbuffered, unscaled.
    RuxAudioPlaybackStream* t = Stream("t");
    // Volume 50 makes scaling visible: had the muted speaker's streams still scaled the frame, its
    // samples would be halved and differ from the originals.
    RuxAudioPlaybackDeviceSetVolume(&speaker_, 50);
    RuxAudioPlaybackDeviceMute(&speaker_);
    for (RuxAudioPlaybackStream* each : {s, t})
    {
        Frame f(samples, -20, 0);
        EXPECT_TRUE(RuxAudioPlaybackStreamPlayAudioFrame(each, &f.media));
        EXPECT_EQ(f.Samples(), samples);
        EXPECT_EQ(RuxAudioBufferGetUsedMilliseconds(&each->buffer), 0u);
        EXPECT_FALSE(RuxAudioPlaybackStreamIsActive(each));
    }
    RuxAudioPlaybackDeviceUnmute(&speaker_);

    // A frame the buffer refuses (no samples) logs the overflow line.
    LogCapture log;
    // The new name has to appear in the warning. The same line calls the device stopped because
    // this test does not start the speaker; intake depends on the start of the stream, not on that
    // of the speaker.
    RuxAudioPlaybackStreamSetName(s, "remote 7");
    Frame empty({}, -20, 0);
    EXPECT_FALSE(RuxAudioPlaybackStreamPlayAudioFrame(s, &empty.media));
    EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                        "Audio Stream remote 7 overflow. Steam status is active. Device Spk is "
                        "stopped."),
              1u);
}

TEST_F(SpeakerTest, RenamingAStreamRenamesItsBuffer)
{
    RuxAudioPlaybackStream* s = Stream("first");
    LogCapture log;
    RuxAudioPlaybackStreamSetName(s, "participant 12");
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Setting audio Stream name to participant 12."), 1u);
    EXPECT_STREQ(RuxAudioBufferGetName(&s->buffer), "participant 12");
    Feed(s, nullptr, 440, 1);
    RuxVector_RuxAudioBufferDebugInfo records;
    // The records come from the default allocator, so they do not enter the counts of allocator_,
    // but they still have to be destructed at the end of the test.
    RuxVectorConstructDefault(&records, RuxAllocatorGetDefault());
    ASSERT_TRUE(RuxAudioPlaybackDeviceGetDebugInfo(&speaker_, &records));
    ASSERT_EQ(RuxVectorSize(&records), 1u);
    EXPECT_STREQ(RuxStringCStr(&RuxVectorAt(&records, 0)->name), "participant 12");
    RuxVectorDestruct(&records);
}

// ---- Mixing ----

TEST_F(SpeakerTest, SilenceWithoutStreamsAndRefusalAboveTheMixBlock)
{
    // Without streams the call still succeeds and writes zeros. This first read also sets the time
    // and the sample count that the next lines take as their starting point.
    EXPECT_EQ(Mix(), std::vector<int16_t>(kBlock, 0));
    const RuxTime before = speaker_.previousReadTime;
    const uint32_t counted = speaker_.samplesInWindow;
    clock_.AdvanceMilliseconds(20);
    // One sample more than the largest block, 8192. The pattern shows that a refused call leaves
    // the whole output untouched.
    std::vector<int16_t> out(8193, 0x1234);
    EXPECT_FALSE(RuxAudioPlaybackDeviceGetSamples(&speaker_, out.data(), 8193));
    EXPECT_EQ(out, std::vector<int16_t>(8193, 0x1234));
    // The clock counters still advanced.
    EXPECT_EQ(speaker_.samplesInWindow, counted + 8193);
    EXPECT_EQ(speaker_.previousReadTime, before + RuxTimeFromMilliseconds(20));
    // The largest accepted block. The real check is inside Mix, which expects the call to succeed;
    // the size of the vector is 8192 either way.
    EXPECT_EQ(Mix(8192).size(), 8192u);
}

TEST_F(SpeakerTest, StreamsMixExactlyAsTheMixerAndADryStreamGivesUpItsBlock)
{
    RuxAudioBuffer twinA, twinB;
    ASSERT_NE(RuxAudioBufferConstruct(&twinA, kRate, 16, 1, RuxAllocatorGetDefault()), nullptr);
    ASSERT_NE(RuxAudioBufferConstruct(&twinB, kRate, 16, 1, RuxAllocatorGetDefault()), nullptr);
    RuxAudioMixer reference;
    // The mixer carries sound over from block to block (its 5 ms delay), so a single reference has
    // to run through all the rounds, starting with the same first block as the speaker's mixer.
    ASSERT_NE(RuxAudioMixerConstruct(&reference, kRate, 1), nullptr);
    RuxAudioPlaybackStream* dry = Stream("dry");
    RuxAudioPlaybackStream* a = Stream("a");
    RuxAudioPlaybackStream* b = Stream("b");
    Feed(dry, nullptr, 300, 1);  // 20 ms: still charging
    // Eight frames make 160 ms for each stream, twice the 80 ms that the four rounds below take
    // out, so neither stream runs dry during the comparison.
    for (int i = 0; i < 8; ++i)
    {
        Feed(a, &twinA, 440, 1);
        Feed(b, &twinB, 1000, 1);
        clock_.AdvanceMilliseconds(20);
    }
    ASSERT_EQ(ActiveCount(), 3u);
    LogCapture log;
    std::vector<int16_t> blockA(kBlock), blockB(kBlock), expected(kBlock);
    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE(round);
        const std::vector<int16_t> mixed = Mix();
        // The twins are read before the clock moves on, at the same test time as the speaker read
        // its streams. Reading them after the advance would break the match.
        ASSERT_TRUE(RuxAudioBufferGetSamples(&twinA, blockA.data(), kBlock));
        ASSERT_TRUE(RuxAudioBufferGetSamples(&twinB, blockB.data(), kBlock));
        const int16_t* inputs[2] = {blockA.data(), blockB.data()};
        // Two inputs, not three: the mix can equal this only if the dry stream adds nothing and
        // takes no place among the inputs, from the first round on.
        RuxAudioMixerMix(&reference, inputs, expected.data(), kBlock, 2, kRate, 1);
        EXPECT_EQ(mixed, expected);
        clock_.AdvanceMilliseconds(20);
    }
    // Once in four rounds, because the first one takes the stream off the active list and later
    // rounds no longer look at it.
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Setting stream dry to inactive"), 1u);
    EXPECT_FALSE(RuxAudioPlaybackStreamIsActive(dry));
    EXPECT_EQ(ActiveCount(), 2u);
    // Its next frame makes it active again.
    Feed(dry, nullptr, 300, 1);
    EXPECT_TRUE(RuxAudioPlaybackStreamIsActive(dry));
    RuxAudioMixerDestruct(&reference);
    RuxAudioBufferDestruct(&twinA);
    RuxAudioBufferDestruct(&twinB);
}

// Goertzel power of one frequency.
double Power(const std::vector<int16_t>& s, double frequency)
{
    // The recurrence runs over the whole block and yields the squared magnitude at that frequency,
    // not normalized by length. A sine of amplitude A over N samples gives about (A * N / 2)
    // squared.
    const double w = 2 * M_PI * frequency / kRate;
    double s1 = 0, s2 = 0;
    for (int16_t x : s)
    {
        const double s0 = x + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
}

// Tries the range in steps of 1 Hz, both ends included, and returns the strongest; on a tie the
// lower frequency wins. Because power starts at -1, a silent block returns from, which lies
// outside the tolerances of the test below, so silence cannot pass as a tone.
double Peak(const std::vector<int16_t>& s, double from, double to)
{
    double best = from, power = -1;
    for (double f = from; f <= to; f += 1)
    {
        const double p = Power(s, f);
        if (p > power)
        {
            power = p;
            best = f;
        }
    }
    return best;
}

TEST_F(SpeakerTest, KeyOnASilentSpeakerGivesTheToneAlone)
{
    ASSERT_TRUE(RuxAudioPlaybackDevicePlayDtmfTone(&speaker_, '1', 400));
    std::vector<int16_t> played;
    // 400 ms are 12800 samples, or 20 blocks. With the 160 samples of mixer delay the tone ends at
    // 12960, and the last of the 22 blocks starts at 13440, well after it.
    for (int i = 0; i < 22; ++i)
    {
        const std::vector<int16_t> block = Mix();
        played.insert(played.end(), block.begin(), block.end());
    }
    // Past the mixer's 5 ms delay and before the tone's end.
    const std::vector<int16_t> tone(played.begin() + 320, played.begin() + 12800);
    EXPECT_NEAR(Peak(tone, 650, 750), 697, 697 * 0.01);
    EXPECT_NEAR(Peak(tone, 1150, 1270), 1209, 1209 * 0.01);
    // Nothing else: the pair holds nearly all the power of the block.
    double total = 0;
    for (int16_t x : tone) total += static_cast<double>(x) * x;
    // For a sine of amplitude A over N samples the sum of squares is A * A * N / 2 and Power is A
    // * A * N * N / 4. Multiplying Power by 2 / N makes the two comparable, so the ratio is the
    // share held by the pair.
    EXPECT_GT((Power(tone, 697) + Power(tone, 1209)) * 2 / tone.size(), 0.9 * total);
    // After the tone: silence.
    EXPECT_EQ(std::vector<int16_t>(played.end() - kBlock, played.end()),
              std::vector<int16_t>(kBlock, 0));
}

TEST_F(SpeakerTest, MixedDataCallbackSeesTheBlockAndWhatItWritesIsPlayed)
{
    // Static, so that the lambda can reach these without a capture. They outlive the test body,
    // hence the clear before use.
    static std::vector<int16_t> seen;
    static uint32_t bits, rate, channels;
    static void* userData;
    seen.clear();
    auto callback = [](RuxAudioPlaybackDevice*, RuxPcmFrame* frame, void* data)
    {
        bits = RuxPcmFrameGetBitsPerSample(frame);
        rate = RuxPcmFrameGetSampleRate(frame);
        channels = RuxPcmFrameGetNumChannels(frame);
        userData = data;
        const int16_t* s = RuxPcmFrameGetSamplesConst(frame);
        seen.assign(s, s + RuxPcmFrameGetNumSamples(frame));
        // The samples may be shared with another frame, so the callback makes them its own before
        // it writes.
        ASSERT_TRUE(RuxPcmFrameMakeExclusive(frame));
        int16_t* w = RuxPcmFrameGetSamples(frame);
        for (uint32_t i = 0; i < RuxPcmFrameGetNumSamples(frame); ++i)
            w[i] = static_cast<int16_t>(i);
    };
    int renderer = 0;
    // The last argument comes back to the callback as its data pointer, which the rounds below
    // check against the address of renderer.
    ASSERT_TRUE(RuxAudioPlaybackDeviceStart(&speaker_, 16000, 2, 16, &renderer));
    // A twin speaker without the callback plays the same tone: the block the callback is shown.
    RuxAudioPlaybackDevice twin;
    ASSERT_NE(RuxAudioPlaybackDeviceConstruct(&twin, "Twin", "twin", "", nullptr, false,
                                              RuxAllocatorGetDefault()),
              nullptr);
    ASSERT_TRUE(RuxAudioPlaybackDeviceStart(&twin, 16000, 2, 16, nullptr));
    RuxAudioPlaybackDeviceSetMixedDataCallback(&speaker_, callback);
    // Both speakers get the tone before either is read, so their tone generators run in step from
    // the first sample.
    ASSERT_TRUE(RuxAudioPlaybackDevicePlayDtmfTone(&speaker_, '5', 100));
    ASSERT_TRUE(RuxAudioPlaybackDevicePlayDtmfTone(&twin, '5', 100));
    for (int round = 0; round < 3; ++round)
    {
        // The count covers both channels: 640 samples are 320 for each, which is 20 ms at 16 kHz.
        std::vector<int16_t> out(640), expected(640);
        ASSERT_TRUE(RuxAudioPlaybackDeviceGetSamples(&speaker_, out.data(), 640));
        ASSERT_TRUE(RuxAudioPlaybackDeviceGetSamples(&twin, expected.data(), 640));
        // In the second and third rounds this also shows that what the callback wrote into the
        // previous block does not find its way back into the mix.
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(bits, 16u);
        EXPECT_EQ(rate, 16000u);
        EXPECT_EQ(channels, 2u);
        EXPECT_EQ(userData, &renderer);
        for (uint32_t i = 0; i < 640; ++i) ASSERT_EQ(out[i], static_cast<int16_t>(i));
    }
    // A callback that makes the frame claim more than the block copies back no more than the
    // block (AddressSanitizer watches the destination's end).
    RuxAudioPlaybackDeviceSetMixedDataCallback(
        &speaker_, [](RuxAudioPlaybackDevice*, RuxPcmFrame* frame, void*)
        { RuxPcmFrameSetBitsPerSample(frame, 32); });
    std::vector<int16_t> exact(640);
    ASSERT_TRUE(RuxAudioPlaybackDeviceGetSamples(&speaker_, exact.data(), 640));
    RuxAudioPlaybackDeviceDestruct(&twin);
}

// Six frames are 120 ms, more than the 65 ms target delay of a stream, so all 51 streams are ready
// to play and compete for the 49 blocks together with the tone.
TEST_F(SpeakerTest, FiftyOneStreamsAndAToneStayWithinTheMixBlocks)
{
    std::vector<RuxAudioPlaybackStream*> streams;
    for (int i = 0; i < 51; ++i) streams.push_back(Stream(("s" + std::to_string(i)).c_str()));
    for (int frame = 0; frame < 6; ++frame)
    {
        for (RuxAudioPlaybackStream* s : streams)
        {
            // Frames are built here and not by Feed, whose counter would step once per stream.
            // This way all streams get the same capture times.
            Frame f(Sine(440, 100, kBlock, kBlock * frame), -40,
                    RuxTimeFromMilliseconds(20) * frame);
            ASSERT_TRUE(RuxAudioPlaybackStreamPlayAudioFrame(s, &f.media));
        }
        clock_.AdvanceMilliseconds(20);
    }
    ASSERT_TRUE(RuxAudioPlaybackStreamIsActive(streams[0]));
    ASSERT_EQ(ActiveCount(), 51u);
    ASSERT_TRUE(RuxAudioPlaybackDeviceStartDtmfTone(&speaker_, '9'));
    LogCapture log;
    for (int i = 0; i < 3; ++i) Mix();
    // One warning for three mixes: the line is not repeated with each block while the excess
    // lasts.
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "exceed the 49 mix blocks"), 1u);
    // The streams that found no mix block are still on the active list; they are not treated like
    // a stream that ran dry.
    EXPECT_EQ(ActiveCount(), 51u);
    RuxAudioPlaybackDeviceStopDtmfTone(&speaker_);
}

TEST_F(SpeakerTest, ControlsAndTheirLogLines)
{
    // Values above the maximum are cut to 500, not refused.
    RuxAudioPlaybackDeviceSetVolume(&speaker_, 600);
    EXPECT_EQ(RuxAudioPlaybackDeviceGetVolume(&speaker_), 500u);
    {
        LogCapture log;
        EXPECT_FALSE(RuxAudioPlaybackDeviceStart(&speaker_, kRate, 0, 16, nullptr));
        EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR), 1u);
        EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, "\"number of channels\" has invalid value 0"),
                  1u);
        EXPECT_EQ(RuxAudioPlaybackDeviceGetState(&speaker_), RUX_AUDIO_PLAYBACK_STATE_STOPPED);
    }
    {
        LogCapture log;
        int first = 0, second = 0;
        // The counter is global and other tests start speakers too, so it is cleared before the
        // starts that are counted.
        g_starts = 0;
        ASSERT_TRUE(RuxAudioPlaybackDeviceStart(&speaker_, 48000, 2, 16, &first));
        EXPECT_EQ(log.Count(RUX_LOG_INFO,
                            "Audio playback device Spk (spk) started with sample rate:  48000, "
                            "number of channels: 2."),
                  1u);
        // A second start reports success but changes nothing: the back end is not started again,
        // and the sample rate, the channels and the context of the first call stay.
        EXPECT_TRUE(RuxAudioPlaybackDeviceStart(&speaker_, 16000, 1, 16, &second));
        EXPECT_EQ(g_starts.load(), 1);
        EXPECT_EQ(RuxAudioPlaybackDeviceGetSampleRate(&speaker_), 48000u);
        EXPECT_EQ(RuxAudioPlaybackDeviceGetNumberOfChannels(&speaker_), 2u);
        EXPECT_EQ(speaker_.context, &first);
        RuxAudioPlaybackDeviceStop(&speaker_);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Audio playback device Spk (spk) stopped."), 1u);
    }
    {
        LogCapture log;
        Stream("only");
        // The speaker has one stream, so position 1 equals the count and is the first one out of
        // range.
        EXPECT_EQ(RuxAudioPlaybackDeviceGetStreamAt(&speaker_, 1), nullptr);
        EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                            "Position 1 exceeds the number of present audio playback devices"),
                  1u);
        EXPECT_NE(RuxAudioPlaybackDeviceGetStreamAt(&speaker_, 0), nullptr);
    }
    {
        LogCapture log;
        // Both calls fail, and each log line names the mode asked for: 0 is exclusive, and 3 has
        // no name and is logged as unknown.
        EXPECT_FALSE(RuxAudioPlaybackDeviceSetMode(&speaker_, 0));
        EXPECT_FALSE(RuxAudioPlaybackDeviceSetMode(&speaker_, 3));
        EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                            "Audio playback device Spk (spk) failed to set audio playback mode to "
                            "exclusive"),
                  1u);
        EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                            "Audio playback device Spk (spk) failed to set audio playback mode to "
                            "unknown"),
                  1u);
    }
}

// A start that comes while a stop is in progress looks again every 500 ms of the monotonic clock.
TEST_F(SpeakerTest, StartWaitsForAStopInProgress)
{
    {
        // The state is set by hand, under the speaker's mutex, to hold it in the middle of a stop.
        // The block ends before the starter thread runs, so the mutex is free for it.
        RuxMutexGuard guard(&speaker_.mutex);
        speaker_.state = RUX_AUDIO_PLAYBACK_STATE_STOPPING;
    }
    std::atomic<bool> started{false};
    std::thread starter(
        [&]
        {
            EXPECT_TRUE(RuxAudioPlaybackDeviceStart(&speaker_, kRate, 1, 16, nullptr));
            started = true;
        });
    // The clock may move only once the starter is waiting on it. If it moved earlier, the starter
    // would begin its 500 ms after the advance and the test would hang behind it.
    ASSERT_TRUE(clock_.WaitForIdle(1));
    clock_.AdvanceMilliseconds(500);
    // The starter has looked once, found the stop still in progress and gone back to waiting, so
    // it cannot have started yet.
    ASSERT_TRUE(clock_.WaitForIdle(1));
    EXPECT_FALSE(started.load());
    {
        RuxMutexGuard guard(&speaker_.mutex);
        // Changing the state wakes nobody; the starter notices it at its next look, after the
        // advance below.
        speaker_.state = RUX_AUDIO_PLAYBACK_STATE_STOPPED;
    }
    clock_.AdvanceMilliseconds(500);
    EXPECT_TRUE(RuxTestWaitFor([&] { return started.load(); }));
    starter.join();
    EXPECT_TRUE(RuxAudioPlaybackDeviceIsStarted(&speaker_));
    RuxAudioPlaybackDeviceStop(&speaker_);
}

TEST_F(SpeakerTest, ClockSkewAfterTenSecondsAndTheDelayLine)
{
    LogCapture log;
    // 640 samples every 20 ms: 501 reads reach 10.02 s.
    for (int i = 0; i < 501; ++i)
    {
        Mix();
        clock_.AdvanceMilliseconds(20);
    }
    // The 501st read came exactly 10.00 s after the first, and that is not yet enough; the next
    // one, at 10.02 s, reports.
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "clock skew"), 0u);
    Mix();
    // The rate is 501 blocks of 640 samples, 320640, over 10.02 s, which is 32000. Counting the
    // reporting read's own block as well would give about 32064.
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO, "Audio playback device Spk (spk) clock skew 32000 samples/sec"),
        1u);
    EXPECT_EQ(RuxAudioPlaybackDeviceGetClockSkew(&speaker_), 32000u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "delayed for"), 0u);
    // Three blocks late is on time; more is the delay line with the excess.
    clock_.AdvanceMilliseconds(60);
    Mix();
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "delayed for"), 0u);
    // The delay logged is the time since the last read less the length of one block: 95 - 20 = 75
    // ms. The read after 60 ms was 40 ms late by the same measure and stayed within the limit.
    clock_.AdvanceMilliseconds(95);
    Mix();
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Audio playback device Spk (spk) delayed for 75 ms."), 1u);
}

TEST_F(SpeakerTest, MutingEmptiesTheActiveStreamsAndPlayResumesAfterRefilling)
{
    RuxAudioPlaybackStream* s = Stream("s");
    EXPECT_EQ(RuxAudioPlaybackStreamGetTargetDelay(s), RuxTimeFromMilliseconds(65));
    Feed(s, nullptr, 440, 8);
    ASSERT_GT(RuxAudioBufferGetUsedMilliseconds(&s->buffer), 100u);
    EXPECT_EQ(RuxAudioPlaybackStreamGetBufferedTime(s),
              RuxTimeFromMilliseconds(RuxAudioBufferGetUsedMilliseconds(&s->buffer)));
    RuxAudioPlaybackDeviceMute(&speaker_);
    EXPECT_TRUE(RuxAudioPlaybackDeviceIsMuted(&speaker_));
    // Muting empties the buffer at once, without waiting for a mix.
    EXPECT_EQ(RuxAudioBufferGetUsedMilliseconds(&s->buffer), 0u);
    RuxAudioPlaybackDeviceUnmute(&speaker_);
    // The emptied buffer has to charge again before it plays; 160 ms are well above the 65 ms
    // target delay.
    Feed(s, nullptr, 440, 8);
    clock_.AdvanceMilliseconds(20);
    bool loud = false;
    for (int i = 0; i < 4; ++i)
    {
        // The sine peaks at 8000, so a sample above 1000 is clearly the stream and not a faint
        // remainder. One such sample in any of the four blocks is enough.
        for (int16_t x : Mix()) loud = loud || std::abs(x) > 1000;
    }
    EXPECT_TRUE(loud);
}

TEST_F(SpeakerTest, MixingWithoutCallbackAllocatesNothing)
{
    RuxAudioPlaybackStream* a = Stream("a");
    RuxAudioPlaybackStream* b = Stream("b");
    Feed(a, nullptr, 440, 10);
    Feed(b, nullptr, 1000, 10);
    // One block is mixed before counting starts, so that anything set up on the first mix is not
    // held against the later ones.
    Mix();
    // This counts the allocations made so far, not the live blocks, so an allocation that is freed
    // again within the loop would still show. The nine mixes ask for 180 ms of the 200 ms fed, so
    // both streams have sound throughout.
    const size_t allocations = allocator_.sizes().size();
    for (int i = 0; i < 8; ++i)
    {
        Mix();
        clock_.AdvanceMilliseconds(20);
    }
    EXPECT_EQ(allocator_.sizes().size(), allocations);
}

TEST_F(SpeakerTest, EveryConstructionFailureLeavesNothing)
{
    // Fails the first allocation, then the second and so on, until k exceeds the number that
    // construction makes and it succeeds. After a failure the speaker is not destructed here:
    // construction itself has to release what it had taken. The limit of 200 ends the loop if it
    // never succeeds.
    for (long k = 1;; ++k)
    {
        SCOPED_TRACE(k);
        RuxTestAllocator allocator;
        allocator.failOnce(k);
        RuxAudioPlaybackDevice speaker;
        if (RuxAudioPlaybackDeviceConstruct(&speaker, "Spk", "spk", "Maker", nullptr, false,
                                            allocator.get()))
        {
            RuxAudioPlaybackDeviceDestruct(&speaker);
            EXPECT_EQ(allocator.liveBlocks(), 0u);
            break;
        }
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        ASSERT_LT(k, 200);
    }
}

TEST_F(SpeakerTest, EveryStreamAdditionFailureLeavesNothing)
{
    // Once added and removed, so that the stream list keeps the capacity it grows to.
    ASSERT_TRUE(RuxAudioPlaybackDeviceRemoveStream(
        &speaker_, RuxAudioPlaybackDeviceAddStream(&speaker_, nullptr)));
    const size_t before = allocator_.liveBlocks();
    for (long k = 1;; ++k)
    {
        SCOPED_TRACE(k);
        allocator_.failOnce(k);
        RuxAudioPlaybackStream* s = RuxAudioPlaybackDeviceAddStream(&speaker_, nullptr);
        // Disarms the allocator, so that a failure not yet used up cannot strike a later
        // allocation.
        allocator_.failOnce(0);
        if (s)
        {
            EXPECT_EQ(RuxAudioPlaybackDeviceGetNumStreams(&speaker_), 1u);
            EXPECT_TRUE(RuxAudioPlaybackDeviceRemoveStream(&speaker_, s));
            // Removing the same stream again finds it no longer on the list and reports false.
            EXPECT_FALSE(RuxAudioPlaybackDeviceRemoveStream(&speaker_, s));
            EXPECT_EQ(allocator_.liveBlocks(), before);
            break;
        }
        EXPECT_EQ(RuxAudioPlaybackDeviceGetNumStreams(&speaker_), 0u);
        EXPECT_EQ(allocator_.liveBlocks(), before);
        ASSERT_LT(k, 100);
    }
}

// Frame intake on four threads, mixing on a fifth, start, stop, mute and stream removal on a
// sixth; run under the tsan preset for the lock order.
TEST_F(SpeakerTest, IntakeMixingAndControlOnSixThreads)
{
    std::vector<RuxAudioPlaybackStream*> fed;
    for (int i = 0; i < 4; ++i) fed.push_back(Stream(("fed" + std::to_string(i)).c_str()));
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (RuxAudioPlaybackStream* s : fed)
        threads.emplace_back(
            [&, s]
            {
                const std::vector<int16_t> samples = Sine(440, 3000, kBlock);
                for (uint32_t n = 0; !done.load(); ++n)
                {
                    Frame f(samples, -20, RuxTimeFromMilliseconds(20) * n);
                    (void)RuxAudioPlaybackStreamPlayAudioFrame(s, &f.media);
                    RuxAudioPlaybackStreamSetVolume(s, 50 + n % 100);
                }
            });
    threads.emplace_back(
        [&]
        {
            std::vector<int16_t> out(kBlock);
            // The result is ignored and the samples are not compared: what a block holds depends
            // on how the threads interleave.
            while (!done.load())
                (void)RuxAudioPlaybackDeviceGetSamples(&speaker_, out.data(), kBlock);
        });
    threads.emplace_back(
        [&]
        {
            // done is looked at only at the head of the loop, so each pass runs to its end: the
            // extra stream is removed and the speaker stopped before the thread leaves.
            for (int i = 0; !done.load(); ++i)
            {
                EXPECT_TRUE(RuxAudioPlaybackDeviceStart(&speaker_, kRate, 1, 16, nullptr));
                RuxAudioPlaybackStream* extra = RuxAudioPlaybackDeviceAddStream(&speaker_, nullptr);
                RuxAudioPlaybackDeviceMute(&speaker_);
                RuxAudioPlaybackDeviceSetVolume(&speaker_, 100 + i % 50);
                RuxAudioPlaybackDeviceUnmute(&speaker_);
                RuxVector_RuxAudioBufferDebugInfo records;
                RuxVectorConstructDefault(&records, RuxAllocatorGetDefault());
                (void)RuxAudioPlaybackDeviceGetDebugInfo(&speaker_, &records);
                RuxVectorDestruct(&records);
                if (extra)
                {
                    EXPECT_TRUE(RuxAudioPlaybackDeviceRemoveStream(&speaker_, extra));
                }
                RuxAudioPlaybackDeviceStop(&speaker_);
            }
        });
    // This is real time; the test clock stands still throughout this test.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    done = true;
    for (std::thread& t : threads) t.join();
    // The extra streams are all gone and the four fed ones are still there; TearDown removes
    // those.
    EXPECT_EQ(RuxAudioPlaybackDeviceGetNumStreams(&speaker_), 4u);
}
}  // namespace

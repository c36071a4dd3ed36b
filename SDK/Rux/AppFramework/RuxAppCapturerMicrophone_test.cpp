// The capturer's microphone chain: frames fed to the frame handler as the microphone's thread
// would (a scripted capture back end starts and stops the microphone), the level meter, mute, the
// microphone test, the full queue, DTMF mixing found by a DFT, the state machine of start, unshare
// and stop; and the master volume against a real PulseAudio daemon with a pipe source.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RuxAppCapturer.h"
#include "RuxAppFramework.h"
#include "RuxAppParticipant.h"
#include "RuxAudioAES.h"
#include "RuxAudioCapturer.h"
#include "RuxAudioCapturerBackEnd.h"
#include "RuxAudioCapturerManager.h"
#include "RuxAudioNS.h"
#include "RuxAudioNoiseAttenuator.h"
#include "RuxAudioOldAgc.h"
#include "RuxAudioVad.h"
#include "RuxAudioVolumeControl.h"
#include "RuxClientRecordingPlugIns.h"
#include "RuxDeviceManagerTesting.h"
#include "RuxLocalParticipant.h"
#include "RuxLogCapture.h"
#include "RuxMallocAllocator.h"
#include "RuxPcmFrame.h"
#include "RuxTestClock.h"
#include "RuxTestFreePort.h"
#include "RuxTestPulseServer.h"

namespace
{
constexpr uint32_t kMicRate = 32000;
constexpr uint32_t kMicFrame = 1280;  // 40 ms

std::atomic<int> g_micStarts{0}, g_micStops{0};
bool MicBackEndConstruct(RuxAudioCapturer*, void*)
{
    return true;
}
void MicBackEndDestruct(RuxAudioCapturer*) {}
bool MicBackEndStart(RuxAudioCapturer*)
{
    ++g_micStarts;
    return true;
}
void MicBackEndStop(RuxAudioCapturer*)
{
    ++g_micStops;
}
bool MicBackEndRestart(RuxAudioCapturer*)
{
    return true;
}
bool MicBackEndSwitch(RuxAudioCapturer*, RuxAudioCapturer*)
{
    return false;
}
bool MicBackEndHasVolume(RuxAudioCapturer*, bool* yes)
{
    *yes = false;
    return true;
}
bool MicBackEndGetVolume(RuxAudioCapturer*, uint32_t*)
{
    return false;
}
bool MicBackEndSetVolume(RuxAudioCapturer*, uint32_t)
{
    return false;
}
const RuxAudioCapturerBackEnd kMicScriptedBackEnd = {
    MicBackEndConstruct, MicBackEndDestruct,  MicBackEndStart,
    MicBackEndStop,      MicBackEndRestart,   MicBackEndSwitch,
    MicBackEndHasVolume, MicBackEndGetVolume, MicBackEndSetVolume};

std::vector<int16_t> MicTone(double hz, double amplitude, uint32_t count, uint32_t offset)
{
    std::vector<int16_t> s(count);
    for (uint32_t i = 0; i < count; ++i)
        s[i] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * (i + offset) / kMicRate)));
    return s;
}

// The magnitude of one DFT bin at a frequency, per sample.
double MicDftMagnitude(const std::vector<int16_t>& s, double hz)
{
    double re = 0, im = 0;
    for (size_t i = 0; i < s.size(); ++i)
    {
        re += s[i] * std::cos(2 * M_PI * hz * double(i) / kMicRate);
        im -= s[i] * std::sin(2 * M_PI * hz * double(i) / kMicRate);
    }
    return std::sqrt(re * re + im * im) / double(s.size());
}

class AppCapturerMicrophoneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RuxAudioCapturerSetBackEndForTest(&kMicScriptedBackEnd);
        ASSERT_TRUE(RuxAppFrameworkInitialize());
        g_micStarts = g_micStops = 0;
        ASSERT_TRUE(RuxAudioCapturerConstruct(&mic_, "Test Microphone", "test-mic", "", nullptr,
                                              false, false, RuxMallocAllocatorGetDefault()));
    }
    void TearDown() override
    {
        if (built_)
            RuxAppCapturerDestruct(&capturer_);
        if (participant_)
            RuxAppParticipantDestruct(&participant_);
        RuxAudioCapturerDestruct(&mic_);
        RuxAppFrameworkUninitialize();
        RuxAudioCapturerSetBackEndForTest(nullptr);
    }
    void Build(bool withParticipant)
    {
        if (withParticipant)
        {
            ASSERT_NE(nullptr,
                      RuxAppParticipantConstruct(&participant_, "Tester", "127.0.0.1",
                                                 RuxTestFreePort(), "127.0.0.1", nullptr, nullptr));
        }
        ASSERT_NE(nullptr,
                  RuxAppCapturerConstruct(&capturer_, 16, 9, 82944000, nullptr, false, nullptr,
                                          nullptr, participant_ ? &participant_ : nullptr, nullptr,
                                          RuxMallocAllocatorGetDefault()));
        built_ = true;
        ASSERT_TRUE(RuxAppCapturerSetMicrophone(&capturer_, &mic_, false));
    }
    // Runs one frame through the handler; answers the processed samples.
    std::vector<int16_t> Feed(const std::vector<int16_t>& samples, bool* result = nullptr,
                              int32_t* volume = nullptr, uint32_t rate = kMicRate)
    {
        RuxPcmFrame pcm;
        EXPECT_TRUE(RuxPcmFrameConstruct(&pcm, 16, rate, 1, RuxMallocAllocatorGetDefault()));
        EXPECT_TRUE(RuxPcmFrameSetSamples(&pcm, uint32_t(samples.size()), samples.data()));
        RuxMediaFrame frame;
        EXPECT_TRUE(RuxMediaFrameConstruct(&frame, &pcm, 0, 0, RuxMallocAllocatorGetDefault()));
        const bool ok =
            RuxAppCapturerProcessAudioFrame_(&mic_, &frame, RuxAudioCapturerGetCallbackData(&mic_));
        if (result)
            *result = ok;
        if (volume)
            *volume = RuxMediaFrameGetVolume(&frame);
        RuxPcmFrame* out = RuxMediaFrameGetPcmFrame(&frame);
        const int16_t* data = RuxPcmFrameGetSamples(out);
        std::vector<int16_t> processed(data, data + RuxPcmFrameGetNumSamples(out));
        RuxMediaFrameDestruct(&frame);
        RuxPcmFrameDestruct(&pcm);
        return processed;
    }
    RuxAudioCapturer mic_;
    RuxAppCapturer capturer_;
    bool built_ = false;
    RuxAppParticipant* participant_ = nullptr;
};

TEST_F(AppCapturerMicrophoneTest, LevelMeterMuteAndTheMicrophoneTest)
{
    Build(false);
    ASSERT_TRUE(RuxAppCapturerStartMicrophoneTest(&capturer_));
    EXPECT_EQ(1, g_micStarts.load());
    EXPECT_EQ(2u, capturer_.audioState.load());
    EXPECT_EQ(2u, capturer_.audioSendState.load());
    const std::vector<int16_t> tone = MicTone(1000, 3000, kMicFrame, 0);
    const int32_t toneDb = RuxVolumeAdjustGetVolume(tone.data(), kMicFrame, 1, true);
    LogCapture log("error");
    Feed(tone);
    Feed(MicTone(1000, 3000, kMicFrame, kMicFrame));
    // Up to the frames' volume within two frames (the detector holds the first 10 ms back).
    EXPECT_NEAR(RuxAppCapturerGetMicrophoneLevel(&capturer_), toneDb, 1);
    // No encode thread during the test: every unmuted frame ends in the message, nothing is sent.
    EXPECT_EQ(2u, log.Count(RUX_LOG_ERROR, "Invalid paramters - no audio frame is send"));
    // After the tone: down by at most 1 dB per frame.
    const std::vector<int16_t> silence(kMicFrame, 0);
    int32_t previous = RuxAppCapturerGetMicrophoneLevel(&capturer_);
    for (int i = 0; i < 8; ++i)
    {
        Feed(silence);
        const int32_t level = RuxAppCapturerGetMicrophoneLevel(&capturer_);
        EXPECT_GE(level, previous - 1) << i;
        EXPECT_LT(level, previous) << i;
        previous = level;
    }
    // Muted: the level still follows, and nothing is handed on.
    ASSERT_TRUE(RuxAppCapturerMuteMicrophone(&capturer_));
    bool handedOn = false;
    for (int i = 0; i < 2; ++i)
        Feed(MicTone(1000, 3000, kMicFrame, kMicFrame * (2 + i)), &handedOn);
    EXPECT_NEAR(RuxAppCapturerGetMicrophoneLevel(&capturer_), toneDb, 1);
    EXPECT_EQ(10u, log.Count(RUX_LOG_ERROR, "Invalid paramters - no audio frame is send"));
    ASSERT_TRUE(RuxAppCapturerUnmuteMicrophone(&capturer_));
    // Forced energy marks the frame's volume -1.
    ASSERT_TRUE(RuxAppCapturerSetForceCaptureEnergy(&capturer_, true));
    int32_t volume = 0;
    Feed(tone, &handedOn, &volume);
    EXPECT_EQ(-1, volume);
    ASSERT_TRUE(RuxAppCapturerSetForceCaptureEnergy(&capturer_, false));
    Feed(tone, &handedOn, &volume);
    EXPECT_NEAR(volume, toneDb, 1);
    RuxAppCapturerStopAudio(&capturer_, false);
    EXPECT_EQ(0u, capturer_.audioState.load());
    EXPECT_EQ(1, g_micStops.load());
}

TEST_F(AppCapturerMicrophoneTest, DtmfKeysAreMixedInAtTheMicrophoneRate)
{
    Build(false);
    ASSERT_TRUE(RuxAppCapturerStartMicrophoneTest(&capturer_));
    RuxAppCapturerStartDtmfTone(&capturer_, '1');  // 697 Hz and 1209 Hz
    const std::vector<int16_t> out = Feed(std::vector<int16_t>(kMicFrame, 0));
    RuxAppCapturerStopDtmfTone(&capturer_);
    const double low = MicDftMagnitude(out, 697), high = MicDftMagnitude(out, 1209);
    EXPECT_GT(low, 1000);
    EXPECT_GT(high, 1000);
    for (double other : {770.0, 852.0, 941.0, 1336.0, 1477.0})
    {
        EXPECT_LT(MicDftMagnitude(out, other), low / 10) << other;
        EXPECT_LT(MicDftMagnitude(out, other), high / 10) << other;
    }
    // Stopped: the next frame carries no tone.
    const std::vector<int16_t> after = Feed(std::vector<int16_t>(kMicFrame, 0));
    EXPECT_LT(MicDftMagnitude(after, 697), 1);
}

TEST_F(AppCapturerMicrophoneTest, StartUnshareShareAndStop)
{
    Build(true);
    ASSERT_TRUE(RuxAppCapturerStartAudio(&capturer_));
    ASSERT_NE(nullptr, capturer_.audioEncodeThread);
    EXPECT_STREQ("AudioEncoderThread", RuxStringCStr(&capturer_.audioEncodeThread->name));
    EXPECT_EQ(1, g_micStarts.load());
    EXPECT_TRUE(RuxLocalSourceGetSender(&capturer_.audioSource->localSource));
    // Frames go into the queue and the thread takes them out.
    bool queued = false;
    for (uint32_t i = 0; i < 3; ++i)
    {
        Feed(MicTone(1000, 3000, kMicFrame, i * kMicFrame), &queued);
        EXPECT_TRUE(queued) << i;
    }
    EXPECT_TRUE(
        RuxTestWaitFor([&] { return RuxQueueGetSize(&capturer_.audioEncodeThread->queue) == 0; }));
    // Unshare keeps the microphone running, frames are no longer processed.
    ASSERT_TRUE(RuxAppCapturerUnshareAudio_(&capturer_));
    EXPECT_EQ(0u, capturer_.audioSendState.load());
    EXPECT_FALSE(RuxLocalSourceGetSender(&capturer_.audioSource->localSource));
    EXPECT_EQ(0, g_micStops.load());
    Feed(MicTone(1000, 3000, kMicFrame, 0), &queued);
    EXPECT_FALSE(queued);
    ASSERT_TRUE(RuxAppCapturerShareAudio(&capturer_));
    EXPECT_EQ(2u, capturer_.audioSendState.load());
    ASSERT_TRUE(RuxAppCapturerUnshareAudio_(&capturer_));
    // Unshare then stop stops the microphone.
    RuxAppCapturerStopAudio(&capturer_, false);
    EXPECT_EQ(1, g_micStops.load());
    EXPECT_EQ(nullptr, capturer_.audioEncodeThread);
    EXPECT_EQ(0u, capturer_.audioState.load());
    // A second start, and a microphone change restarts what ran.
    ASSERT_TRUE(RuxAppCapturerStartAudio(&capturer_));
    RuxAudioCapturer other;
    ASSERT_TRUE(RuxAudioCapturerConstruct(&other, "Other Microphone", "other-mic", "", nullptr,
                                          false, false, RuxMallocAllocatorGetDefault()));
    // Even when capturing is to be kept, the old microphone stops: its record goes.
    ASSERT_TRUE(RuxAppCapturerSetMicrophone(&capturer_, &other, true));
    EXPECT_EQ(&other, RuxAppCapturerGetMicrophone(&capturer_));
    EXPECT_EQ(nullptr, RuxAudioCapturerGetCallbackData(&mic_));
    EXPECT_EQ(2, g_micStops.load());
    EXPECT_EQ(2u, capturer_.audioState.load());
    EXPECT_EQ(3, g_micStarts.load());
    EXPECT_STREQ("Other Microphone", RuxLocalSourceGetName(&capturer_.audioSource->localSource));
    // Clearing the participant stops audio and drops its source; binding one again rebuilds it.
    ASSERT_TRUE(RuxAppCapturerClearParticipant(&capturer_));
    EXPECT_EQ(0u, capturer_.audioState.load());
    EXPECT_EQ(3, g_micStops.load());
    EXPECT_FALSE(capturer_.audioSource->localSourceValid);
    ASSERT_TRUE(RuxAppCapturerSetParticipant(&capturer_, &participant_));
    EXPECT_TRUE(capturer_.audioSource->localSourceValid);
    ASSERT_TRUE(RuxAppCapturerStartAudio(&capturer_));
    EXPECT_TRUE(RuxLocalSourceGetSender(&capturer_.audioSource->localSource));
    ASSERT_TRUE(RuxAppCapturerSetMicrophone(&capturer_, nullptr, false));
    EXPECT_EQ(0u, capturer_.audioState.load());
    RuxAudioCapturerDestruct(&other);
}

// A call's end takes the microphone's source out of the call once, whichever way it ends: the
// media stopped first and the participant cleared after (as the core ends a call), or the
// participant cleared while the microphone still sends. Nothing warns of a source not found.
class AppCapturerMicrophoneEndTest : public AppCapturerMicrophoneTest,
                                     public ::testing::WithParamInterface<bool>
{
};

TEST_P(AppCapturerMicrophoneEndTest, RemovesTheMicrophoneSourceOnce)
{
    const bool stopFirst = GetParam();
    Build(true);
    ASSERT_TRUE(RuxAppCapturerStartAudio(&capturer_));
    ASSERT_TRUE(RuxLocalSourceGetSender(&capturer_.audioSource->localSource));
    LogCapture log("debug");
    if (stopFirst)
    {
        RuxAppCapturerUnshareAudio_(&capturer_);
        RuxAppCapturerStopAudio(&capturer_, false);
    }
    ASSERT_TRUE(RuxAppCapturerClearParticipant(&capturer_));
    // One unregistration of the source (its secondary id has a line of its own).
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Local source "), 1u)
        << ::testing::PrintToString(log.Messages(RUX_LOG_INFO, "unregistered."));
    EXPECT_EQ(log.CountLevel(RUX_LOG_WARNING), 0u)
        << ::testing::PrintToString(log.Messages(RUX_LOG_WARNING, ""));
    EXPECT_FALSE(capturer_.audioSource->localSourceValid);
}

INSTANTIATE_TEST_SUITE_P(StopFirstOrNot, AppCapturerMicrophoneEndTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? "MediaStoppedFirst" : "ClearedWhileSending"; });

// The call's audio encoder codes another rate (PCMU at 8000 Hz): the running microphone restarts
// at the encoder's rate once; an encoder of the same rate changes nothing.
TEST_F(AppCapturerMicrophoneTest, AnAudioEncoderOfAnotherRateRestartsTheMicrophone)
{
    Build(true);
    ASSERT_TRUE(RuxAppCapturerStartAudio(&capturer_));
    ASSERT_EQ(1, g_micStarts.load());
    RuxAllocator* a = RuxMallocAllocatorGetDefault();
    RuxMedia codec;
    ASSERT_TRUE(RuxMediaConstruct(&codec, 0, "PCMU", a));
    RuxMediaSetClockRate(&codec, 8000);
    RuxSource source;
    ASSERT_TRUE(RuxSourceConstruct(&source, RUX_SOURCETYPE_AUDIO, 9, a));
    RuxEncoder* encoder = cltest::recording::EncoderCreate(&source, &codec, nullptr, nullptr, a);
    ASSERT_NE(nullptr, encoder);
    RuxLocalParticipant* lp = RuxAppParticipantGetLocalParticipant(&participant_);
    LogCapture log("debug");
    for (int call = 0; call < 2; ++call)
        lp->callbacks.encoderCreated.load()(lp, &capturer_.audioSource->localSource, encoder,
                                            lp->userData);
    EXPECT_EQ(1u, log.Count(RUX_LOG_DEBUG,
                            "Restarting microphone due audio Encoder configuration callback"));
    EXPECT_EQ(1, g_micStops.load());
    EXPECT_EQ(2, g_micStarts.load());
    EXPECT_EQ(8000u, capturer_.audioSource->sampleRate);
    EXPECT_EQ(1u, capturer_.audioSource->channels);
    EXPECT_EQ(2u, capturer_.audioState.load());
    cltest::recording::RecordingEncoderOps()->destroy(encoder);
    RuxSourceDestruct(&source);
    RuxMediaDestruct(&codec);
    RuxAppCapturerStopAudio(&capturer_, false);
}

// The participant's echo suppressor is fed by the speaker's playback thread under its own lock; a
// microphone frame at another rate rebuilds it through that lock while the playback thread goes on.
TEST_F(AppCapturerMicrophoneTest, AMicrophoneRateChangeRebuildsTheSharedEchoSuppressor)
{
    Build(true);
    ASSERT_TRUE(RuxAppCapturerStartMicrophoneTest(&capturer_));
    RuxAudioAES* aes = capturer_.echoSuppressor;
    ASSERT_NE(aes, nullptr);
    RuxAudioAesSetAesOn(aes);
    ASSERT_EQ(RuxAudioAesGetRate(aes), 32000u);
    std::atomic<bool> playing{true};
    std::atomic<uint32_t> blocks{0};
    std::thread playback(
        [&]
        {
            const std::vector<int16_t> tone = MicTone(500, 4000, 480, 0);
            int32_t speech = 1, voiced = 1, activity = 1;
            while (playing.load())
            {
                RuxAudioAESUpdateReferenceInformation(aes, tone.data(), 480, &speech, &voiced,
                                                      &activity, 1, 48000, 1);
                blocks.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    for (uint32_t rate : {16000u, 32000u, 16000u})
    {
        SCOPED_TRACE(rate);
        const uint32_t before = blocks.load();
        bool sent = false;
        for (int i = 0; i < 3; ++i)
        {
            const std::vector<int16_t> out =
                Feed(MicTone(1000, 3000, rate * 40 / 1000, 0), &sent, nullptr, rate);
            EXPECT_EQ(out.size(), size_t(rate * 40 / 1000));
        }
        EXPECT_EQ(RuxAudioAesGetRate(aes), rate);
        EXPECT_EQ(aes->frameLength, rate * 40 / 1000);
        EXPECT_TRUE(RuxAudioAesIsAesOn(aes));
        while (blocks.load() < before + 4) std::this_thread::yield();
    }
    // A 20 ms frame is not the suppressor's: it passes unsuppressed, and nothing is read or
    // written past its end (AddressSanitizer watches the frame's buffer).
    const std::vector<int16_t> shortFrame = MicTone(1000, 3000, 640, 0);
    EXPECT_EQ(Feed(shortFrame, nullptr, nullptr, 32000).size(), shortFrame.size());
    EXPECT_EQ(RuxAudioAesGetRate(aes), 32000u);
    playing = false;
    playback.join();
}

// Microphones of every packet interval feed the chain through the capturer's own framing, with
// the noise suppressor enabled and the echo suppressor off. The suppressor reads and writes whole
// 40 ms frames: a frame of another length passes it unsuppressed, with one WARNING, and nothing
// is read or written past the frame (AddressSanitizer watches the capturer's ring of frames).
TEST_F(AppCapturerMicrophoneTest, FramesOfOtherLengthsPassTheNoiseSuppressorUnsuppressed)
{
    Build(false);
    constexpr uint32_t kFrames = 3;
    const struct Row
    {
        uint32_t ms;
        bool agc;
        bool suppressed;  // the suppressor runs only with the AGC on
    } rows[] = {
        {10, false, false}, {10, true, false}, {20, false, false}, {20, true, false},
        {30, false, false}, {30, true, false}, {40, false, false}, {40, true, true},
        {60, false, false}, {60, true, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.ms) + " ms, AGC " + (row.agc ? "on" : "off"));
        // The microphone keeps the packet interval of its last start; the chain is built for it.
        ASSERT_TRUE(RuxAppCapturerSetMicrophone(&capturer_, nullptr, false));
        ASSERT_TRUE(RuxAudioCapturerStart(&mic_, nullptr, kMicRate, 1, 16, row.ms, nullptr));
        RuxAudioCapturerStop(&mic_);
        ASSERT_TRUE(RuxAppCapturerSetMicrophone(&capturer_, &mic_, false));
        RuxAudioOldAgc* agc = RuxAppCapturerGetAgc(&capturer_);
        ASSERT_NE(agc, nullptr);
        if (row.agc)
            RuxAudioOldAgcEnable(agc);
        else
            RuxAudioOldAgcDisable(agc);
        RuxAudioNoiseSuppressor* suppressor = RuxAppCapturerGetNoiseSuppressor(&capturer_);
        ASSERT_TRUE(RuxAudioNoiseSuppressorIsEnabled(suppressor));
        ASSERT_EQ(suppressor->frameSize, kMicRate * 40 / 1000);
        ASSERT_TRUE(RuxAppCapturerStartMicrophoneTest(&capturer_));
        LogCapture log("warning");
        const uint32_t frame = kMicRate * row.ms / 1000;
        for (uint32_t i = 0; i < kFrames; ++i)
        {
            const std::vector<int16_t> tone = MicTone(1000, 3000, frame, i * frame);
            ASSERT_TRUE(RuxAudioCapturerAddSamples(&mic_, tone.data(), frame, 0));
        }
        // Every frame went through the chain to the send step (no encode thread in the test).
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Invalid paramters - no audio frame is send"), kFrames);
        // The suppressor counts every 10 ms block it processed.
        EXPECT_EQ(suppressor->blocksSinceReset, row.suppressed ? int32_t(kFrames * 4) : 0);
        EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "unsuppressed"),
                  row.agc && row.ms != 40 ? 1u : 0u);
        RuxAppCapturerStopAudio(&capturer_, false);
    }
}

// A microphone that comes back at another rate (a restart by its manager, a device of another
// rate behind the same entry) keeps being suppressed: the suppressor is rebuilt for the new rate,
// stays the same object and stays enabled.
TEST_F(AppCapturerMicrophoneTest, TheNoiseSuppressorFollowsARateChange)
{
    Build(false);
    RuxAudioOldAgcEnable(RuxAppCapturerGetAgc(&capturer_));
    RuxAudioNoiseSuppressor* suppressor = RuxAppCapturerGetNoiseSuppressor(&capturer_);
    ASSERT_TRUE(RuxAudioNoiseSuppressorIsEnabled(suppressor));
    ASSERT_EQ(suppressor->sampleRate, kMicRate);
    RuxAudioNoiseSuppressorSetLevel(suppressor, 2);
    ASSERT_TRUE(RuxAppCapturerStartMicrophoneTest(&capturer_));
    LogCapture log("warning");
    Feed(MicTone(1000, 3000, kMicFrame, 0));
    EXPECT_EQ(suppressor->blocksSinceReset, 4);
    for (const uint32_t rate : {16000u, 48000u, kMicRate})
    {
        SCOPED_TRACE(rate);
        const uint32_t frame = rate * 40 / 1000;
        Feed(std::vector<int16_t>(frame, 100), nullptr, nullptr, rate);
        Feed(std::vector<int16_t>(frame, 100), nullptr, nullptr, rate);
        EXPECT_EQ(RuxAppCapturerGetNoiseSuppressor(&capturer_), suppressor);
        EXPECT_EQ(suppressor->sampleRate, rate);
        EXPECT_EQ(suppressor->frameSize, frame);
        EXPECT_TRUE(RuxAudioNoiseSuppressorIsEnabled(suppressor));
        EXPECT_EQ(RuxAudioNoiseSuppressorGetLevel(suppressor), 2);
        // Both frames went through the rebuilt suppressor, four 10 ms blocks each.
        EXPECT_EQ(suppressor->blocksSinceReset, 8);
    }
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "unsuppressed"), 0u);
    RuxAppCapturerStopAudio(&capturer_, false);
}

TEST_F(AppCapturerMicrophoneTest, AFullQueueIsTriedOnceMoreThenTheFrameIsDropped)
{
    Build(true);
    ASSERT_TRUE(RuxAppCapturerStartMicrophoneTest(&capturer_));
    // An encode-thread record whose queue no thread empties.
    RuxAppCapturerAudioEncodeThread stalled = {};
    ASSERT_TRUE(RuxQueueConstruct(&stalled.queue, RUX_APP_CAPTURER_AUDIO_QUEUE,
                                  RuxMallocAllocatorGetDefault()));
    stalled.allocator = RuxMallocAllocatorGetDefault();
    int dummy[RUX_APP_CAPTURER_AUDIO_QUEUE];
    for (int& d : dummy) ASSERT_TRUE(RuxQueueTryPush(&stalled.queue, &d));
    capturer_.audioEncodeThread = &stalled;
    RuxTestClock clock;  // holds the drop report's one-a-second limit still
    LogCapture log("debug");
    const std::string full = "RuxQueueTryPush() failed, queue probably full!";
    bool queued = true;
    Feed(MicTone(1000, 3000, kMicFrame, 0), &queued);
    EXPECT_FALSE(queued);
    // The first full try is a burst's normal path; the drop is the error.
    EXPECT_EQ(1u, log.Count(RUX_LOG_DEBUG, full));
    EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, full));
    // A queue that stays full drops every frame: one error for all of them, then their count.
    for (int i = 0; i < 20; ++i)
    {
        Feed(MicTone(1000, 3000, kMicFrame, 0), &queued);
        EXPECT_FALSE(queued);
    }
    EXPECT_EQ(21u, log.Count(RUX_LOG_DEBUG, full));
    EXPECT_EQ(1u, log.CountContaining(RUX_LOG_ERROR, full));
    clock.AdvanceSeconds(1);
    Feed(MicTone(1000, 3000, kMicFrame, 0), &queued);
    EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, full + " (20 more since the last report)"));
    EXPECT_EQ(2u, log.CountContaining(RUX_LOG_ERROR, full));
    // A stopped queue is given up at once.
    RuxQueueStop(&stalled.queue);
    Feed(MicTone(1000, 3000, kMicFrame, 0), &queued);
    EXPECT_FALSE(queued);
    EXPECT_EQ(1u, log.Count(RUX_LOG_WARNING, "RuxQueueTryPush() failed, queue stopped!"));
    EXPECT_EQ(2u, log.CountContaining(RUX_LOG_ERROR, full));
    capturer_.audioEncodeThread = nullptr;
    void* item;
    while (RuxQueueTryPop(&stalled.queue, &item) == RUX_QUEUE_STATUS_STOPPED)
    {
    }
    RuxQueueDestruct(&stalled.queue);
}

TEST_F(AppCapturerMicrophoneTest, ExternalAudioIsStampedBySamples)
{
    Build(true);
    ASSERT_FALSE(RuxAppCapturerStartExternalAudio(&capturer_, 0, 16, 320));
    ASSERT_TRUE(RuxAppCapturerStartExternalAudio(&capturer_, kMicRate, 16, 1280));
    EXPECT_EQ(nullptr, RuxAppCapturerGetMicrophone(&capturer_));
    ASSERT_NE(nullptr, capturer_.externalAudio);
    EXPECT_STREQ("Application-External-Audio",
                 RuxLocalSourceGetName(&capturer_.externalAudio->localSource));
    const std::vector<int16_t> tone = MicTone(1000, 3000, 1280, 0);
    ASSERT_TRUE(RuxAppCapturerSendExternalAudioFrame(&capturer_, tone.data()));
    ASSERT_TRUE(RuxAppCapturerSendExternalAudioFrame(&capturer_, tone.data()));
    EXPECT_EQ(RuxTime(80000000), capturer_.externalAudioTime);  // 2 x 1280 x 31250 ns
    EXPECT_NE(-96, RuxAppCapturerGetMicrophoneLevel(&capturer_));
    RuxAppCapturerStopExternalAudio(&capturer_);
    EXPECT_EQ(0u, capturer_.audioState.load());
    EXPECT_FALSE(RuxAppCapturerSendExternalAudioFrame(&capturer_, tone.data()));
}

// A real PulseAudio source: its frames reach the level meter, and its master volume.
class AppCapturerPulseMicrophoneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server_ = std::make_unique<RuxTestPulseServer>(std::vector<std::string>{
            "module-pipe-source source_name=pipe file=%T/pipe format=s16le rate=32000 channels=1"});
        ASSERT_TRUE(server_->Start());
        ASSERT_EQ(server_->Pactl("set-default-source pipe"), 0);
        ASSERT_TRUE(RuxAppFrameworkInitialize());
        RuxAudioCapturerManagerConstruct(&manager_, nullptr);
        ASSERT_TRUE(RuxAudioCapturerManagerStart(&manager_, nullptr, nullptr));
        started_ = true;
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                for (size_t i = 0; i < RuxAudioCapturerManagerGetNumDevices(&manager_); ++i)
                    if (RuxAudioCapturer* m = RuxAudioCapturerManagerGetDevice(&manager_, i))
                        if (std::string("pipe") == RuxAudioCapturerGetId(m))
                            pipe_ = m;
                return pipe_ != nullptr;
            },
            10000));
    }
    void TearDown() override
    {
        if (started_)
        {
            RuxAudioCapturerManagerStop(&manager_);
            RuxAudioCapturerManagerDestruct(&manager_);
        }
        RuxAppFrameworkUninitialize();
        server_.reset();
    }
    std::unique_ptr<RuxTestPulseServer> server_;
    RuxAudioCapturerManager manager_;
    bool started_ = false;
    RuxAudioCapturer* pipe_ = nullptr;
};

TEST_F(AppCapturerPulseMicrophoneTest, APipeSourceToneMovesTheLevelMeter)
{
    RuxAppCapturer capturer;
    ASSERT_NE(nullptr,
              RuxAppCapturerConstruct(&capturer, 16, 9, 82944000, nullptr, false, nullptr, nullptr,
                                      nullptr, nullptr, RuxMallocAllocatorGetDefault()));
    ASSERT_TRUE(RuxAppCapturerSetMicrophone(&capturer, pipe_, false));
    ASSERT_TRUE(RuxAppCapturerStartMicrophoneTest(&capturer));
    // Half a second of tone fits the pipe's buffer at once.
    const std::vector<int16_t> tone = MicTone(1000, 3000, kMicRate / 2, 0);
    const int32_t toneDb = RuxVolumeAdjustGetVolume(tone.data(), kMicFrame, 1, true);
    const int fd = open((server_->Directory() + "/pipe").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ssize_t(tone.size() * 2), write(fd, tone.data(), tone.size() * 2));
    close(fd);
    EXPECT_TRUE(RuxTestWaitFor(
        [&] { return std::abs(RuxAppCapturerGetMicrophoneLevel(&capturer) - toneDb) <= 1; }, 10000))
        << RuxAppCapturerGetMicrophoneLevel(&capturer) << " " << toneDb;
    RuxAppCapturerStopAudio(&capturer, false);
    EXPECT_FALSE(RuxAudioCapturerIsRunning(pipe_));
    RuxAppCapturerDestruct(&capturer);
}

TEST_F(AppCapturerPulseMicrophoneTest, SetReadsBackAndPactlAgrees)
{
    ASSERT_TRUE(RuxAudioCapturerIsPulseAudioBackEndForTest());
    ASSERT_TRUE(RuxAppSetMicrophoneMasterVolume(pipe_, 37));
    uint32_t volume = 0;
    ASSERT_TRUE(RuxAppGetMicrophoneMasterVolume(pipe_, &volume));
    EXPECT_EQ(37u, volume);
    std::string out;
    ASSERT_EQ(0, server_->Pactl("get-source-volume pipe", &out));
    EXPECT_NE(std::string::npos, out.find(" 37% ")) << out;
    LogCapture log("warning");
    volume = 5;
    EXPECT_FALSE(RuxAppGetMicrophoneMasterVolume(nullptr, &volume));
    EXPECT_EQ(0u, volume);
    EXPECT_FALSE(RuxAppSetMicrophoneMasterVolume(nullptr, 37));
    EXPECT_EQ(2u, log.Count(RUX_LOG_WARNING, "Invalid audio capturer - cann't set master volume"));
}
}  // namespace

// What the chain passes in a call (the echo suppressor on, nobody on the speaker): a steady tone
// is background to the suppressor's noise-reduction stage and comes out far below its level, while
// the same tone in syllable-like bursts (250 ms on, 250 ms off) passes at its own level once the
// chain has settled. The call tests speak to the microphone in such bursts.
TEST_F(AppCapturerMicrophoneTest, SpeechLikeBurstsPassTheCallChainWhereASteadyToneFades)
{
    Build(true);
    ASSERT_TRUE(RuxAppCapturerStartMicrophoneTest(&capturer_));
    RuxAudioAES* aes = capturer_.echoSuppressor;
    ASSERT_NE(aes, nullptr);
    LogCapture log("error");  // no encode thread during the microphone test
    struct Case
    {
        const char* name;
        bool bursts;
        double minLossDb, maxLossDb;
    };
    for (const Case& c : {Case{"steady", false, 10, 100}, Case{"bursts", true, -1, 3}})
    {
        SCOPED_TRACE(c.name);
        RuxAudioAesSetAesOn(aes);
        RuxAudioAESReset(aes, 6);
        uint32_t offset = 0;
        double in = 0, out = 0;
        // Ten seconds; the last five are measured.
        for (uint32_t f = 0; f < 250; ++f, offset += kMicFrame)
        {
            std::vector<int16_t> s = MicTone(440, 8192 * std::sqrt(2.0), kMicFrame, offset);
            if (c.bursts)
                for (uint32_t i = 0; i < kMicFrame; ++i)
                    s[i] = int16_t(std::lround(
                        s[i] * std::max(0.0, std::sin(2 * M_PI * 2.0 * (offset + i) / kMicRate))));
            const std::vector<int16_t> o = Feed(s);
            ASSERT_EQ(o.size(), s.size());
            if (f < 125)
                continue;
            for (int16_t v : s) in += double(v) * v;
            for (int16_t v : o) out += double(v) * v;
        }
        const double lossDb = 10 * std::log10(in / std::max(out, 1.0));
        EXPECT_GE(lossDb, c.minLossDb) << lossDb;
        EXPECT_LE(lossDb, c.maxLossDb) << lossDb;
        // Not the capturer's own attenuator: the voice detector hears both as speech.
        EXPECT_EQ(capturer_.noiseAttenuator->state, RUX_NOISE_ATTENUATOR_OFF);
    }
}

// The ring and calling tones against the real device layer and a PulseAudio daemon of the
// suite's own: a pipe sink that the test drains at real time stands for the "Ringtone Device",
// a null sink for the call's speaker. What the pipe renders is checked by frequency, level and
// continuity, never sample for sample.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppConfiguration.h"
#include "AppLogic.h"
#include "AppLogicFramework.h"
#include "AppLogicInternal.h"
#include "AppLogicTestCore.h"
#include "AppLogicToneAnalysis.h"
#include "NabroClientCodes.h"
#include "RuxAppFramework.h"
#include "RuxAudioPlaybackManager.h"
#include "RuxLogCapture.h"
#include "RuxPipeSinkDrain.h"
#include "RuxTestClock.h"
#include "RuxTestPulseServer.h"

namespace
{
// The PRECALL_TEST_RESULT records the core sent, in order.
std::vector<std::vector<uint32_t>> TonesPrecallReports(AppLogicTestCore& core)
{
    std::vector<std::vector<uint32_t>> out;
    for (const AppLogicRecordedEvent& e : core.recorder().Events())
        if (e.number == NABRO_CLIENT_OUT_EVENT_PRECALL_TEST_CAMERA_RESULT && e.payload.size() == 12)
        {
            std::vector<uint32_t> words(3);
            memcpy(words.data(), e.payload.data(), 12);
            out.push_back(words);
        }
    return out;
}

class AppLogicTonesIntegrationTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_tonesPulse = std::make_unique<RuxTestPulseServer>(std::vector<std::string>{
            "module-pipe-sink sink_name=ringpipe file=%T/ringpipe format=s16le rate=32000 "
            "channels=1 sink_properties=device.form_factor=speaker",
            "module-null-sink sink_name=callspeaker sink_properties=device.form_factor=headphone",
            "module-null-source source_name=tonesmicrophone"});
        ASSERT_TRUE(g_tonesPulse->Start());
        g_tonesDrain = std::make_unique<RuxPipeSinkDrain>(g_tonesPulse->Directory() + "/ringpipe");
        ASSERT_TRUE(g_tonesDrain->Opened());
    }
    static void TearDownTestSuite()
    {
        g_tonesDrain.reset();
        g_tonesPulse.reset();
    }
    void SetUp() override { ASSERT_TRUE(RuxAppFrameworkInitialize()); }
    void TearDown() override { RuxAppFrameworkUninitialize(); }
    // Rings for about 1.6 s on the named device (or the default when it names none) and checks what
    // the pipe rendered; then the answer ends it.
    void Ring(AppLogicTestCore& core, const char* device, const char* speakerLog,
              const char* aboutLog)
    {
        AppLogic* logic = core.logic();
        AppConfigurationSetRingtoneDeviceName(core.configuration(), device);
        // 0.5 s of 440 Hz: the tone repeats three times while the phone rings.
        const std::vector<uint8_t> tone = TonesIntegrationImage("tone440_05.wav");
        ASSERT_FALSE(tone.empty());
        LogCapture log("info");
        logic->callState = APP_STATE_ANSWERING;
        const void* image = tone.data();
        g_tonesDrain->Record();
        core.PostGuiEvent(NABRO_CLIENT_IN_EVENT_PLAY_RINGTONE, &image, sizeof image);
        // The ringing time counts from the player's start: on a loaded machine the event thread
        // may take a while to reach the request.
        ASSERT_TRUE(RuxTestWaitFor([&] { return log.Count(RUX_LOG_INFO, aboutLog) == 1; }, 10000));
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
        logic->callState = APP_STATE_ACCEPTED;
        ASSERT_TRUE(core.recorder().WaitFor(NABRO_CLIENT_PRIVATE_OUT_EVENT_SOUND_FINISHED));
        // Until the tone's end has reached the pipe.
        EXPECT_TRUE(TonesWaitForTheEnd(*g_tonesDrain, 2000));
        const std::vector<int16_t> rendered = g_tonesDrain->Take();
        EXPECT_EQ(log.Count(RUX_LOG_INFO, aboutLog), 1u);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, speakerLog), 1u);
        size_t longestQuiet = 0;
        const std::vector<int16_t> loud = TonesLoudPart(rendered, &longestQuiet);
        // At least a second of the tone, and no gap of a 40 ms frame between its passes.
        ASSERT_GE(loud.size(), static_cast<size_t>(kTonesPipeRate));
        EXPECT_LT(longestQuiet, static_cast<size_t>(kTonesPipeRate * 0.040));
        EXPECT_GT(TonesShareAt(loud, 440), 0.9);
        EXPECT_LT(TonesShareAt(loud, 1000), 0.05);
        // sox wrote the sine at half scale: -9 dBFS RMS.
        EXPECT_NEAR(TonesRmsDb(loud), -9.0, 3.0);
        ASSERT_TRUE(RuxTestWaitFor([&] { return !logic->soundThreadBusy.load(); }));
    }

    // Waits until the device layer takes the sink of that id for the system's default: it learns
    // of a new default from the sound server's events, a moment after pactl has set it.
    static bool DefaultSpeakerBecomes(const std::string& id)
    {
        RuxAudioPlaybackManager manager;
        if (!RuxAudioPlaybackManagerConstruct(&manager, nullptr))
            return false;
        const bool started = RuxAudioPlaybackManagerStart(&manager, nullptr, nullptr);
        const bool found =
            started && RuxTestWaitFor(
                           [&]
                           {
                               const RuxAudioPlaybackDevice* speaker =
                                   RuxAudioPlaybackManagerGetOsDefaultDevice(&manager);
                               return speaker && id == RuxAudioPlaybackDeviceGetId(speaker);
                           });
        if (started)
            RuxAudioPlaybackManagerStop(&manager);
        RuxAudioPlaybackManagerDestruct(&manager);
        return found;
    }

    static inline std::unique_ptr<RuxTestPulseServer> g_tonesPulse;
    static inline std::unique_ptr<RuxPipeSinkDrain> g_tonesDrain;
};

TEST_F(AppLogicTonesIntegrationTest, RingToneOnTheRingtoneDeviceAndOnTheDefault)
{
    AppLogicTestCore core;
    ASSERT_TRUE(core.StartEvents());
    {
        SCOPED_TRACE("named");
        ASSERT_EQ(g_tonesPulse->Pactl("set-default-sink callspeaker"), 0);
        Ring(core, "Unknown device (speaker)", "Using Unknown device (speaker) to play ringtone",
             "About to PlayRingtone on Unknown device (speaker)");
    }
    {
        SCOPED_TRACE("default");
        ASSERT_EQ(g_tonesPulse->Pactl("set-default-sink ringpipe"), 0);
        ASSERT_TRUE(DefaultSpeakerBecomes("ringpipe"));
        Ring(core, "Not Here", "Using Unknown device (speaker) to play ringtone",
             "About to PlayRingtone on DEFAULT");
    }
    core.StopEvents();
}

// The speaker test plays on the call's speaker (the stored selection) until it is stopped.
TEST_F(AppLogicTonesIntegrationTest, SpeakerTestPlaysOnTheCallSpeakerUntilStopped)
{
    AppLogicTestCore core;
    ASSERT_EQ(g_tonesPulse->Pactl("set-default-sink callspeaker"), 0);
    AppConfigurationSetSelectedSpeaker(core.configuration(),
                                       "Unknown device (speaker):DevId=ringpipe");
    ASSERT_TRUE(core.StartEvents());
    AppLogic* logic = core.logic();
    logic->guiWindow = 0;
    ASSERT_TRUE(CreateRuxAppObj(logic));
    const std::vector<uint8_t> tone = TonesIntegrationImage("tone1k_05.wav");
    LogCapture log("info");
    const void* image = tone.data();
    g_tonesDrain->Record();
    core.PostGuiEvent(NABRO_CLIENT_IN_EVENT_START_PRECALL_TEST_SPEAKER, &image, sizeof image);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    core.PostGuiEvent(NABRO_CLIENT_IN_EVENT_STOP_PRECALL_TEST_SPEAKER);
    ASSERT_TRUE(core.recorder().WaitFor(NABRO_CLIENT_PRIVATE_OUT_EVENT_SOUND_FINISHED));
    EXPECT_TRUE(TonesWaitForTheEnd(*g_tonesDrain, 2000));
    const std::vector<int16_t> rendered = g_tonesDrain->Take();
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO, "Using Unknown device (speaker) to play sound until it is stopped"),
        1u);
    size_t longestQuiet = 0;
    const std::vector<int16_t> loud = TonesLoudPart(rendered, &longestQuiet);
    ASSERT_GE(loud.size(), static_cast<size_t>(kTonesPipeRate * 0.8));
    EXPECT_LT(longestQuiet, static_cast<size_t>(kTonesPipeRate * 0.040));
    EXPECT_GT(TonesShareAt(loud, 1000), 0.9);
    EXPECT_EQ(TonesPrecallReports(core),
              (std::vector<std::vector<uint32_t>>{{1, 1, 1}, {1, 2, 1}}));
    ASSERT_TRUE(RuxTestWaitFor([&] { return !logic->soundThreadBusy.load(); }));
    core.StopEvents();
    DestroyRuxAppObj(logic);
}

// The microphone test against the real device layer: the microphone is a PulseAudio pipe source
// that the test writes at real time (silence, then a 1 kHz tone, then silence), the call's speaker
// a null sink. The microphone runs (PulseAudio shows its recording stream) while the test runs,
// GET_AUDIO_ENERGY_INFO's microphone level follows what the pipe carries, the source's volume of
// 39 % is raised to 40 % for the test and is 39 % again after it, for a second test as for the
// first (as pactl reads them).
class AppLogicTonesMicrophoneTest : public ::testing::Test
{
protected:
    static constexpr int kRate = 16000;
    static constexpr int kChunk = kRate / 50;  // 20 ms
    void SetUp() override
    {
        pulse_ = std::make_unique<RuxTestPulseServer>(std::vector<std::string>{
            "module-pipe-source source_name=micpipe file=%T/micpipe format=s16le rate=16000 "
            "channels=1",
            "module-null-sink sink_name=micspeaker sink_properties=device.form_factor=headphone"});
        ASSERT_TRUE(pulse_->Start());
        ASSERT_EQ(pulse_->Pactl("set-default-source micpipe"), 0);
        ASSERT_EQ(pulse_->Pactl("set-default-sink micspeaker"), 0);
        ASSERT_EQ(pulse_->Pactl("set-source-volume micpipe 39%"), 0);
        pipe_ = open((pulse_->Directory() + "/micpipe").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(pipe_, 0);
        // The server stops reading a source that idles: a blocked write would hold the tear-down
        // (which joins the writer) for ever after a failed check.
        ASSERT_EQ(fcntl(pipe_, F_SETFL, O_NONBLOCK), 0);
        writing_ = true;
        writer_ = std::thread([this] { Write(); });
        ASSERT_TRUE(RuxAppFrameworkInitialize());
        initialized_ = true;
    }
    void TearDown() override
    {
        writing_ = false;
        if (writer_.joinable())
            writer_.join();
        if (pipe_ >= 0)
            close(pipe_);
        if (initialized_)
            RuxAppFrameworkUninitialize();
        pulse_.reset();
    }
    // 20 ms chunks on the real clock: the tone while `tone_` is set, else silence.
    void Write()
    {
        std::vector<int16_t> chunk(kChunk);
        uint64_t written = 0;
        auto next = std::chrono::steady_clock::now();
        while (writing_)
        {
            for (int i = 0; i < kChunk; ++i)
                chunk[i] = tone_
                               ? static_cast<int16_t>(
                                     8000 * std::sin(2 * M_PI * 1000 * double(written + i) / kRate))
                               : 0;
            written += kChunk;
            if (write(pipe_, chunk.data(), chunk.size() * 2) < 0 && errno != EAGAIN)
                return;
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
    }
    // The source's volume as pactl reads it ("39%"), empty when unreadable.
    std::string SourceVolume()
    {
        std::string out;
        if (pulse_->Pactl("get-source-volume micpipe", &out) != 0)
            return "";
        const size_t percent = out.find('%');
        if (percent == std::string::npos)
            return "";
        size_t start = out.rfind(' ', percent);
        return out.substr(start + 1, percent - start);
    }
    // The recording streams on the pipe source.
    size_t SourceOutputs()
    {
        std::string out;
        if (pulse_->Pactl("list short source-outputs", &out) != 0)
            return 0;
        return static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
    }
    // Starts the microphone test until its floor holds. The client reads and raises the level
    // before it reports the start; the device layer's read waits a bounded time for a fresh device
    // list, which a busy machine can miss: the client then says so and runs the test without the
    // floor, and the test is stopped and started again.
    bool StartRaised(AppLogicTestCore& core)
    {
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            LogCapture log("info");
            const size_t before = TonesPrecallReports(core).size();
            uint32_t action = 1;
            core.PostGuiEvent(NABRO_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE, &action,
                              sizeof action);
            if (!RuxTestWaitFor([&] { return TonesPrecallReports(core).size() == before + 1; },
                                20000))
            {
                ADD_FAILURE() << "the start is not reported";
                return false;
            }
            EXPECT_EQ(TonesPrecallReports(core)[before], (std::vector<uint32_t>{2, 1, 1}))
                << ::testing::PrintToString(log.Messages(RUX_LOG_WARNING, ""));
            const auto raised = [&]
            { return log.CountContaining(RUX_LOG_INFO, "Changed microphone master volume of "); };
            const auto unread = [&] {
                return log.CountContaining(RUX_LOG_WARNING,
                                           "Failed to read microphone master volume of ");
            };
            const auto unconfirmed = [&] {
                return log.CountContaining(RUX_LOG_WARNING,
                                           "Failed to change microphone master volume of ");
            };
            if (!RuxTestWaitFor([&] { return raised() + unread() + unconfirmed() > 0; }, 20000))
            {
                ADD_FAILURE() << "the floor is neither applied nor refused: "
                              << ::testing::PrintToString(log.Messages(RUX_LOG_INFO, ""));
                return false;
            }
            if (raised() == 1)
                return true;
            if (log.Count(RUX_LOG_WARNING, "Device update timed out") == 0)
            {
                ADD_FAILURE() << "the floor is refused without a timed-out read: "
                              << ::testing::PrintToString(log.Messages(RUX_LOG_WARNING, ""));
                return false;
            }
            Stop(core);
            // A raise whose reading back timed out reached the server all the same, but the client
            // does not count it as its own to restore.
            if (unconfirmed() > 0 && pulse_->Pactl("set-source-volume micpipe 39%") != 0)
                return false;
            if (!RuxTestWaitFor([&] { return SourceVolume() == "39%"; }, 20000))
            {
                ADD_FAILURE() << SourceVolume();
                return false;
            }
        }
        ADD_FAILURE() << "the level's read timed out five times in a row";
        return false;
    }
    void Stop(AppLogicTestCore& core)
    {
        const size_t before = TonesPrecallReports(core).size();
        uint32_t action = 2;
        core.PostGuiEvent(NABRO_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE, &action, sizeof action);
        ASSERT_TRUE(
            RuxTestWaitFor([&] { return TonesPrecallReports(core).size() == before + 1; }, 20000));
        EXPECT_EQ(TonesPrecallReports(core)[before], (std::vector<uint32_t>{2, 2, 1}));
    }
    static int32_t MicrophoneLevel(AppLogic* logic)
    {
        int32_t levels[2] = {7, 7};
        NabroClientPrivateRequestEnvelope envelope{
            NABRO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_ENERGY_INFO, levels, sizeof levels, 0};
        OnGuiPrivateRequest(logic, &envelope);
        return levels[1];
    }
    std::unique_ptr<RuxTestPulseServer> pulse_;
    int pipe_ = -1;
    std::atomic<bool> writing_{false}, tone_{false};
    std::thread writer_;
    bool initialized_ = false;
};

TEST_F(AppLogicTonesMicrophoneTest, TheMicrophoneTestRunsTheMicrophoneAndMetersIt)
{
    AppLogicTestCore core;
    ASSERT_TRUE(core.StartEvents());
    AppLogic* logic = core.logic();
    logic->guiWindow = 0;
    ASSERT_EQ(SourceVolume(), "39%");
    ASSERT_EQ(SourceOutputs(), 0u);
    ASSERT_TRUE(StartRaised(core));
    // The client reads the raise back before it reports it; pactl asks the server on its own.
    EXPECT_TRUE(RuxTestWaitFor([&] { return SourceVolume() == "40%"; }, 20000)) << SourceVolume();
    EXPECT_TRUE(RuxTestWaitFor([&] { return SourceOutputs() == 1; }, 20000)) << SourceOutputs();

    // Silence: the meter stays near its floor; the tone lifts it well above; silence brings it down
    // again. (Its height under the tone also carries the source's and the stream's gains, so only
    // the change is checked.)
    int32_t level = 0;
    int32_t quiet = 0;
    EXPECT_TRUE(RuxTestWaitFor([&] { return (quiet = MicrophoneLevel(logic)) < -80; }, 20000))
        << quiet;
    tone_ = true;
    EXPECT_TRUE(
        RuxTestWaitFor([&] { return (level = MicrophoneLevel(logic)) > quiet + 20; }, 20000))
        << quiet << " " << level;
    tone_ = false;
    EXPECT_TRUE(
        RuxTestWaitFor([&] { return (level = MicrophoneLevel(logic)) < quiet + 10; }, 20000))
        << quiet << " " << level;

    Stop(core);
    EXPECT_TRUE(RuxTestWaitFor([&] { return SourceVolume() == "39%"; }, 20000)) << SourceVolume();
    EXPECT_TRUE(RuxTestWaitFor([&] { return SourceOutputs() == 0; }, 20000)) << SourceOutputs();

    // A second test on the same microphone raises it again and puts back the level it had (the
    // first restore used up the level read when the microphone was selected).
    ASSERT_TRUE(StartRaised(core));
    EXPECT_TRUE(RuxTestWaitFor([&] { return SourceVolume() == "40%"; }, 20000)) << SourceVolume();
    Stop(core);
    EXPECT_TRUE(RuxTestWaitFor([&] { return SourceVolume() == "39%"; }, 20000)) << SourceVolume();
    EXPECT_TRUE(RuxTestWaitFor([&] { return SourceOutputs() == 0; }, 20000)) << SourceOutputs();
    // Outside a test and a call nothing is metered.
    EXPECT_EQ(MicrophoneLevel(logic), -100);
    core.StopEvents();
    DestroyRuxAppObj(logic);
}
}  // namespace

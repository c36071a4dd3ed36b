// The ring and calling tones against the real device layer and a PulseAudio daemon of the
// suite's own: a pipe sink that the test drains at real time stands for the "Ringtone Device",
// a null sink for the call's speaker. What the pipe renders is checked by frequency, level and
// continuity, never sample for sample.

#include <gtest/gtest.h>

#include <algorithm>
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
#include "RuxLogCapture.h"
#include "RuxPipeSinkDrain.h"
#include "RuxTestClock.h"
#include "RuxTestPulseServer.h"

namespace
{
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
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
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
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::vector<int16_t> rendered = g_tonesDrain->Take();
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO, "Using Unknown device (speaker) to play sound until it is stopped"),
        1u);
    size_t longestQuiet = 0;
    const std::vector<int16_t> loud = TonesLoudPart(rendered, &longestQuiet);
    ASSERT_GE(loud.size(), static_cast<size_t>(kTonesPipeRate * 0.8));
    EXPECT_LT(longestQuiet, static_cast<size_t>(kTonesPipeRate * 0.040));
    EXPECT_GT(TonesShareAt(loud, 1000), 0.9);
    std::vector<std::vector<uint32_t>> reports;
    for (const AppLogicRecordedEvent& e : core.recorder().Events())
        if (e.number == NABRO_CLIENT_OUT_EVENT_PRECALL_TEST_CAMERA_RESULT && e.payload.size() == 12)
        {
            std::vector<uint32_t> words(3);
            memcpy(words.data(), e.payload.data(), 12);
            reports.push_back(words);
        }
    EXPECT_EQ(reports, (std::vector<std::vector<uint32_t>>{{1, 1, 1}, {1, 2, 1}}));
    ASSERT_TRUE(RuxTestWaitFor([&] { return !logic->soundThreadBusy.load(); }));
    core.StopEvents();
    DestroyRuxAppObj(logic);
}
}  // namespace

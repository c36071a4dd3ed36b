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
#include "NabroClientCodes.h"
#include "RuxAppFramework.h"
#include "RuxLogCapture.h"
#include "RuxPipeSinkDrain.h"
#include "RuxTestClock.h"
#include "RuxTestPulseServer.h"

namespace
{
constexpr double kTonesPipeRate = 32000;

std::vector<uint8_t> TonesIntegrationImage(const std::string& name)
{
    std::ifstream in(std::string(APP_LOGIC_SOUND_IMAGES) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The share of a block's power at one frequency (Goertzel), 0 to 1.
double TonesBlockShareAt(const int16_t* samples, size_t n, double frequency)
{
    const double c = 2 * std::cos(2 * M_PI * frequency / kTonesPipeRate);
    double s1 = 0, s2 = 0, energy = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double s0 = samples[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += static_cast<double>(samples[i]) * samples[i];
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return energy > 0 ? 2 * power / (energy * n) : 0;
}

// The median share at one frequency over 1024-sample blocks: the play-out buffer's own drift
// corrections leave a phase step in some blocks, which the median passes over.
double TonesShareAt(const std::vector<int16_t>& samples, double frequency)
{
    constexpr size_t kBlock = 1024;
    std::vector<double> shares;
    for (size_t at = 0; at + kBlock <= samples.size(); at += kBlock)
        shares.push_back(TonesBlockShareAt(samples.data() + at, kBlock, frequency));
    if (shares.empty())
        return 0;
    std::nth_element(shares.begin(), shares.begin() + shares.size() / 2, shares.end());
    return shares[shares.size() / 2];
}

double TonesRmsDb(const std::vector<int16_t>& samples)
{
    double sum = 0;
    for (int16_t v : samples) sum += static_cast<double>(v) * v;
    return 20 * std::log10(std::sqrt(sum / samples.size()) / 32768.0);
}

// The sound between the first and the last loud sample, and its longest quiet run.
std::vector<int16_t> TonesLoudPart(const std::vector<int16_t>& samples, size_t* longestQuiet)
{
    constexpr int kLoud = 2000;
    size_t first = samples.size(), last = 0;
    for (size_t i = 0; i < samples.size(); ++i)
        if (std::abs(samples[i]) > kLoud)
        {
            first = std::min(first, i);
            last = i;
        }
    *longestQuiet = 0;
    if (first >= last)
        return {};
    size_t run = 0;
    for (size_t i = first; i <= last; ++i)
    {
        run = std::abs(samples[i]) > kLoud ? 0 : run + 1;
        *longestQuiet = std::max(*longestQuiet, run);
    }
    return std::vector<int16_t>(samples.begin() + first, samples.begin() + last + 1);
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

// A speaker started after the sound server went away. Its playback context has failed, so the
// stream can still be made but not connected: the start fails, and the stream made for it is
// released with its callbacks, so destroying the speaker later is clean (AddressSanitizer) and
// nothing calls into it. The suite runs in a process of its own, since the daemon is gone for the
// whole process once it stopped.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "RuxAudioManagerPulse.h"
#include "RuxAudioPlaybackManager.h"
#include "RuxDeviceManagerTesting.h"
#include "RuxLogCapture.h"
#include "RuxOs.h"
#include "RuxTestClock.h"
#include "RuxTestPulseServer.h"
#include "RuxUtils.h"

namespace
{
TEST(SpeakerPulseGoneTest, AStartAfterTheServerStoppedFailsAndLeavesNothingBehind)
{
    RuxTestPulseServer server(std::vector<std::string>{"module-null-sink sink_name=out"});
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(RuxUtilsInitialize());
    ASSERT_TRUE(RuxOsInitialize());
    ASSERT_TRUE(RuxAudioPlaybackManagerInitialize());
    ASSERT_TRUE(RuxAudioPlaybackDeviceIsPulseAudioBackEndForTest());
    pa_context* context = RuxAudioManagerPulseGetContext(RuxAudioManagerPulseGetInstance(),
                                                         RUX_PULSE_CONTEXT_PLAYBACK);
    ASSERT_NE(context, nullptr);
    auto* speaker = static_cast<RuxAudioPlaybackDevice*>(
        RuxAllocatorAllocate(RuxAllocatorGetDefault(), sizeof(RuxAudioPlaybackDevice)));
    ASSERT_NE(RuxAudioPlaybackDeviceConstruct(speaker, "Out", "out", "", context, false,
                                              RuxAllocatorGetDefault()),
              nullptr);
    // Started once while the server runs: the stream connects.
    ASSERT_TRUE(RuxAudioPlaybackDeviceStart(speaker, 32000, 1, 16, nullptr));
    RuxAudioPlaybackDeviceStop(speaker);

    server.Stop();
    // Until the client library has seen the hang-up a stream may still connect; from then on
    // every start fails.
    bool failed = false;
    for (int attempt = 0; attempt < 500 && !failed; ++attempt)
    {
        LogCapture log;
        failed = !RuxAudioPlaybackDeviceStart(speaker, 32000, 1, 16, nullptr);
        if (!failed)
        {
            RuxAudioPlaybackDeviceStop(speaker);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, "pa_stream_connect_playback() failed: Bad state"), 1u);
        EXPECT_EQ(
            log.Count(RUX_LOG_ERROR,
                      "Failed to start audio playback device Out (out): OS specific failure."),
            1u);
    }
    ASSERT_TRUE(failed);
    EXPECT_EQ(RuxAudioPlaybackDeviceGetState(speaker), RUX_AUDIO_PLAYBACK_STATE_STOPPED);
    {
        LogCapture log;
        // Destroyed and its storage given back: a callback into it would be a use after free.
        RuxAudioPlaybackDeviceDestruct(speaker);
        RuxAllocatorDeallocate(RuxAllocatorGetDefault(), speaker, sizeof(RuxAudioPlaybackDevice));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "PulseAudio"), 0u);
    }
    RuxAudioPlaybackManagerUninitialize();
    RuxOsUninitialize();
    RuxUtilsUninitialize();
}
}  // namespace

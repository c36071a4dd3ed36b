// The core's life against the real subsystems: the framework's loop, the device and screen
// managers, the network interface manager, the EMCP and NCAP clients, the portal client's seam,
// the conference client's list. Under the test X server (the framework opens the UI module) and a
// PulseAudio daemon of the suite's own with a null sink and a null source.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "AppLogic.h"
#include "AppLogicInternal.h"
#include "AppLogicTestCore.h"
#include "NabroClientCodes.h"
#include "NabroClientSoapCore.h"
#include "NabroClientSoapDispatch.h"
#include "RuxAppFramework.h"
#include "RuxLogCapture.h"
#include "RuxTestPulseServer.h"
#include "RuxTestXServerEnvironment.h"

// For the whole test program: libpulse recycles its packets, tag structures and I/O records
// through lock-free lists (the same block may serve two contexts, each under its own main-loop
// lock), and publishes its static mutexes with a compare-and-swap, in code ThreadSanitizer cannot
// see into (the library is not instrumented). Accesses to those blocks from different threads are
// ordered by the library, not racing. Mesa's software rasteriser, which the real calls draw
// through, runs threads of its own in code it cannot see into either.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:pa_packet_new_data\nrace:pa_iochannel_read_with_ancil_data\nrace:pa_mutex_lock\n"
           "race:pa_tagstruct\nrace:swrast_dri.so\n";
}

namespace
{
::testing::Environment* const g_xServer =
    ::testing::AddGlobalTestEnvironment(new RuxTestXServerEnvironment);

// The named threads of the process (a sanitizer's helper carries the program's own name).
std::vector<std::string> ThreadsNow()
{
    auto names = AppLogicTestThreadNames();
    std::string program = names.empty() ? std::string() : names.front();
    names.erase(std::remove(names.begin(), names.end(), program), names.end());
    std::sort(names.begin(), names.end());
    return names;
}

class AppLogicLifecycleTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_pulse = std::make_unique<RuxTestPulseServer>(
            std::vector<std::string>{"module-null-sink sink_name=corespeaker",
                                     "module-null-source source_name=coremicrophone"});
        ASSERT_TRUE(g_pulse->Start());
    }
    static void TearDownTestSuite() { g_pulse.reset(); }
    void SetUp() override { ASSERT_TRUE(RuxAppFrameworkInitialize()); }
    void TearDown() override { RuxAppFrameworkUninitialize(); }
    static inline std::unique_ptr<RuxTestPulseServer> g_pulse;
};
}  // namespace

TEST_F(AppLogicLifecycleTest, ConstructStartStopDestructLeavesNothing)
{
    auto threadsBefore = ThreadsNow();
    {
        LogCapture constructionLog;
        AppLogicTestCore core;
        AppLogic* logic = core.logic();
        ASSERT_TRUE(logic->constructed.load());
        // The real managers report the sound server's devices while the core is built.
        EXPECT_GE(constructionLog.CountContaining(RUX_LOG_INFO, "Speaker found: "), 1u);
        EXPECT_GE(constructionLog.CountContaining(RUX_LOG_INFO, "Microphone found: "), 1u);
        // The real managers hold their handles started; the seam is the core's.
        EXPECT_NE(logic->videoCapturerManager.internalManager, nullptr);
        EXPECT_NE(logic->audioCapturerManager.eventCallback, nullptr);
        EXPECT_NE(logic->audioPlaybackManager.eventCallback, nullptr);
        ASSERT_NE(NabroClientSoapInterfaceCoreServices(), nullptr);
        EXPECT_EQ(NabroClientSoapInterfaceCoreServices()->GetAllocator(logic),
                  core.allocator().get());

        for (int round = 0; round < 2; ++round)
        {
            SCOPED_TRACE(round);
            LogCapture log;
            ASSERT_TRUE(core.Start("integration-endpoint"));
            ASSERT_NE(logic->emcpClient, nullptr);
            ASSERT_NE(logic->ncapClient, nullptr);
            // The interface manager calls a newly started manager back at its next pass.
            EXPECT_TRUE(RuxTestWaitFor(
                [&] {
                    return log.Count(RUX_LOG_INFO,
                                     "Received APP_CALLBACKEVENT_NWTWORK_INTERFACE_MANAGER") >= 1;
                },
                10000));
            if (round == 0)
            {
                // A speaker that appears now reaches the event thread from the detector.
                ASSERT_EQ(g_pulse->Pactl("load-module module-null-sink sink_name=latespeaker"), 0);
                EXPECT_TRUE(RuxTestWaitFor(
                    [&] {
                        return log.Count(RUX_LOG_INFO,
                                         "Received APP_CALLBACKEVENT_AUDIO_PLAYBACK_MANAGER") >= 1;
                    },
                    10000));
                EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Speaker found: "), 0u);
            }
            ASSERT_TRUE(core.Stop());
            EXPECT_EQ(log.Count(RUX_LOG_INFO, "Emcp client is not idle at vc stop"), 0u);
            EXPECT_EQ(log.Count(RUX_LOG_INFO, "Finished AppLogic stop"), 1u);
            EXPECT_EQ(logic->emcpClient, nullptr);
            EXPECT_EQ(logic->ncapClient, nullptr);
        }
        core.Destruct();
        EXPECT_EQ(NabroClientSoapInterfaceCoreServices(), nullptr);
        EXPECT_EQ(core.allocator().liveBlocks(), 0u);
        EXPECT_EQ(core.allocator().badFrees(), 0u);
    }
    // No thread is left that was not there before (the sound server's client threads of the
    // framework may end meanwhile).
    // A detached thread of the sound server's client library may take a moment to leave.
    std::vector<std::string> threadsAfter;
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            threadsAfter = ThreadsNow();
            return std::includes(threadsBefore.begin(), threadsBefore.end(), threadsAfter.begin(),
                                 threadsAfter.end());
        },
        5000))
        << ::testing::PrintToString(threadsAfter);
}

// A portal request through the real portal client ends on its worker thread, whose end event
// hands the request itself to the core: it is joined and released once, and nothing is left.
TEST_F(AppLogicLifecycleTest, APortalRequestIsReapedOnceAndLeavesNothing)
{
    AppLogicTestCore core;
    ASSERT_TRUE(core.Start());
    {
        LogCapture log;
        NabroClientPrivateSoapInEvent logOut{NABRO_CLIENT_PRIVATE_SOAP_LOGOUT, 0};
        NabroClientSoapInterfaceMakeSoapRequest(core.logic(), &logOut, sizeof logOut,
                                                "http://127.0.0.1:1/services/", "user", "secret",
                                                nullptr);
        EXPECT_TRUE(RuxTestWaitFor(
            [&]
            { return log.Count(RUX_LOG_DEBUG, "Received APP_INTERNALEVENT_NCSOAPTHREADEND") == 1; },
            20000));
        EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Portal request end of 16 bytes ignored"), 0u);
    }
    ASSERT_TRUE(core.Stop());
    core.Destruct();
    EXPECT_EQ(core.allocator().liveBlocks(), 0u);
    EXPECT_EQ(core.allocator().badFrees(), 0u);
}

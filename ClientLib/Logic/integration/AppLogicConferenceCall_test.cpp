// Conferences joined for real: the client core on the real framework (its renderer's window on the
// tests' X server, a PulseAudio daemon of the suite's own) joins the conference stand-in, a child
// program with the CMCP focus on a SCIP stack on 127.0.0.1 and the router stand-in, which sends p's
// and q's H.264 test patterns and 1 kHz PCMU tones. The core's own out-events, the focus's notes
// and the window read back from the X server are what the tests check; they wait on the real clock.

#include <gtest/gtest.h>
#include <string.h>

#ifdef APP_LOGIC_NO_TEST_CONFERENCE
TEST(AppLogicConferenceCallTest, NeedsTheConferenceStandIn)
{
    FAIL() << "libopenh264-dev builds the conference stand-in";
}
#else

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppEmcpClient.h"
#include "AppLogic.h"
#include "AppLogicAppObj.h"
#include "AppLogicCall.h"
#include "AppLogicInternal.h"
#include "AppLogicTestConference.h"
#include "AppLogicTestCore.h"
#include "AppWpad.h"
#include "NabroClientCodes.h"
#include "RuxAppFramework.h"
#include "RuxLogCapture.h"
#include "RuxTestPulseServer.h"
#include "RuxTransportManager.h"
#include "RuxUiTesting.h"
#include "RuxWindow.h"

namespace
{
constexpr uint32_t kCallState = NABRO_CLIENT_OUT_EVENT_CALL_STATE;
constexpr uint32_t kUserMessage = NABRO_CLIENT_OUT_EVENT_USER_MESSAGE;
constexpr uint32_t kActive = NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE;
constexpr uint32_t kEnded = NABRO_CLIENT_OUT_EVENT_CONFERENCE_ENDED;
constexpr uint32_t kCleared = NABRO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED;
constexpr int kJoinMs = 20000;

// The core's threads that belong to a call (thread names are cut to 15 characters). The join
// thread's name is not among them: the framework object's threads, which it starts and which live
// on after the call, inherit it.
std::vector<std::string> CallThreads()
{
    std::vector<std::string> out;
    for (const std::string& name : AppLogicTestThreadNames())
        if (name.rfind("Sig Socket", 0) == 0 || name.rfind("Media Socket", 0) == 0 ||
            name.rfind("AppLogicLeave", 0) == 0 || name.rfind("AppLogicCleanu", 0) == 0)
            out.push_back(name);
    return out;
}

class AppLogicConferenceCallTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        pulse_ = std::make_unique<RuxTestPulseServer>(
            std::vector<std::string>{"module-null-sink sink_name=callspeaker",
                                     "module-null-source source_name=callmicrophone"});
        ASSERT_TRUE(pulse_->Start());
    }
    static void TearDownTestSuite() { pulse_.reset(); }
    void SetUp() override
    {
        ASSERT_NE(getenv("DISPLAY"), nullptr);
        ASSERT_TRUE(RuxAppFrameworkInitialize());
        ASSERT_TRUE(AppEmcpClientInitialize());
        ASSERT_TRUE(AppWpadInitialize());
        conference_ = std::make_unique<AppLogicTestConference>();
        ASSERT_TRUE(conference_->Ready()) << conference_->Output();
        core_ = std::make_unique<AppLogicTestCore>();
        ASSERT_TRUE(core_->Start("conference-endpoint"));
        // No host window: the renderer's "Conference" window stands alone.
        logic()->guiWindow = 0;
        logic()->videoRect = {0, 0, 320, 180};
    }
    void TearDown() override
    {
        joinLog_.reset();
        if (core_)
        {
            core_->Stop();
            core_->Destruct();
        }
        core_.reset();
        conference_.reset();
        AppWpadUninitialize();
        AppEmcpClientUninitialize();
        RuxAppFrameworkUninitialize();
    }
    AppLogic* logic() { return core_->logic(); }
    AppLogicOutEventRecorder& rec() { return core_->recorder(); }

    void JoinSvcs(const char* conferenceId = "conf1")
    {
        NabroClientPrivateInEventJoinSvcs svcs{};
        strcpy(svcs.routerHost, "127.0.0.1");
        snprintf(svcs.routerPort, sizeof svcs.routerPort, "%u", conference_->Port());
        strcpy(svcs.conferenceId, conferenceId);
        svcs.secure = 0;
        core_->PostGuiEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_JOIN_SVCS, &svcs, sizeof svcs);
    }
    // Events from index `from` on.
    std::vector<AppLogicRecordedEvent> Since(size_t from)
    {
        std::vector<AppLogicRecordedEvent> all = rec().Events();
        if (from > all.size())
            from = all.size();
        return std::vector<AppLogicRecordedEvent>(all.begin() + static_cast<std::ptrdiff_t>(from),
                                                  all.end());
    }
    static uint32_t Value32(const AppLogicRecordedEvent& e)
    {
        uint32_t v = 0;
        if (e.payload.size() >= 4)
            memcpy(&v, e.payload.data(), 4);
        return v;
    }
    std::vector<uint32_t> StatesSince(size_t from)
    {
        std::vector<uint32_t> out;
        for (const AppLogicRecordedEvent& e : Since(from))
            if (e.number == kCallState)
                out.push_back(Value32(e));
        return out;
    }
    std::vector<std::string> MessagesSince(size_t from)
    {
        std::vector<std::string> out;
        for (const AppLogicRecordedEvent& e : Since(from))
            if (e.number == kUserMessage &&
                e.payload.size() == sizeof(NabroClientOutEventUserMessage))
            {
                NabroClientOutEventUserMessage m;
                memcpy(&m, e.payload.data(), sizeof m);
                out.push_back(std::to_string(m.messageType) +
                              (m.message[0] ? std::string(" ") + m.message : ""));
            }
        return out;
    }
    // The out-event numbers other than CALL_STATE, USER_MESSAGE and the device and manager
    // reports a running core sends on its own.
    std::vector<uint32_t> CallEventsSince(size_t from)
    {
        std::vector<uint32_t> out;
        for (const AppLogicRecordedEvent& e : Since(from))
            if (e.number == NABRO_CLIENT_OUT_EVENT_JOINING ||
                e.number == NABRO_CLIENT_OUT_EVENT_JOIN_PROGRESS ||
                e.number == NABRO_CLIENT_OUT_EVENT_JOINING_RETRY || e.number == 1001 ||
                e.number == kActive || e.number == kEnded || e.number == kCleared ||
                e.number == NABRO_CLIENT_OUT_EVENT_ALARM_RAISED ||
                e.number == NABRO_CLIENT_OUT_EVENT_ALARM_CLEARED)
                out.push_back(e.number);
        return out;
    }
    bool WaitForStateIdle(int milliseconds = 10000)
    {
        return RuxTestWaitFor([&] { return logic()->callState.load() == APP_STATE_IDLE; },
                              milliseconds);
    }
    // The renderer's window, read back from the X server: how many of its pixels are p's red.
    size_t RedPixels()
    {
        if (!logic()->appFramework || !logic()->appFramework->appRenderer)
            return 0;
        RuxWindowId id;
        RuxWindowGetId(reinterpret_cast<RuxWindow*>(logic()->appFramework->appRenderer), &id);
        const std::vector<uint8_t> bgra = RuxTestXwdBgra(static_cast<unsigned long>(id.value));

        size_t red = 0;
        for (size_t i = 0; i + 3 < bgra.size(); i += 4)
            red += bgra[i + 2] > 180 && bgra[i + 1] < 90 && bgra[i] < 90;
        return red;
    }
    // JOIN_SVCS up to CONFERENCE_ACTIVE; the index of the first event of the join.
    size_t JoinAndWait()
    {
        joinLog_ = std::make_unique<LogCapture>("info");
        const size_t from = rec().Events().size();
        const size_t actives = rec().Count(kActive);
        JoinSvcs();
        EXPECT_TRUE(rec().WaitFor(kActive, actives + 1, kJoinMs))
            << ::testing::PrintToString(conference_->Events())
            << "\nerrors: " << ::testing::PrintToString(joinLog_->Messages(RUX_LOG_ERROR, ""))
            << "\nwarnings: " << ::testing::PrintToString(joinLog_->Messages(RUX_LOG_WARNING, ""))
            << "\ninfo: " << ::testing::PrintToString(joinLog_->Messages(RUX_LOG_INFO, ""));
        return from;
    }
    size_t LeaveAndWait()
    {
        const size_t from = rec().Events().size();
        const size_t cleared = rec().Count(kCleared);
        core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_LEAVE);
        EXPECT_TRUE(rec().WaitFor(kCleared, cleared + 1, kJoinMs));
        EXPECT_TRUE(WaitForStateIdle());
        return from;
    }

    static inline std::unique_ptr<RuxTestPulseServer> pulse_;
    std::unique_ptr<AppLogicTestConference> conference_;
    std::unique_ptr<AppLogicTestCore> core_;
    std::unique_ptr<LogCapture> joinLog_;  // of the last join
};
}  // namespace

// JOIN_SVCS joins the stand-in's conference directly; the renderer shows p's test pattern; LEAVE
// ends it with the focus's acknowledgement, the framework's own transports come back, and the
// same conference is joined again.
TEST_F(AppLogicConferenceCallTest, JoinSvcsShowsTheConferenceAndLeaveEndsIt)
{
    LogCapture log;
    const size_t from = JoinAndWait();
    EXPECT_EQ(AppConfigurationGetEmcpSecured(core_->configuration()), 0u);
    EXPECT_EQ(StatesSince(from), (std::vector<uint32_t>{3, 4}));
    const std::vector<uint32_t> events = CallEventsSince(from);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), static_cast<uint32_t>(NABRO_CLIENT_OUT_EVENT_JOINING));
    EXPECT_EQ(events.back(), static_cast<uint32_t>(kActive));
    EXPECT_GE(std::count(events.begin(), events.end(),
                         static_cast<uint32_t>(NABRO_CLIENT_OUT_EVENT_JOIN_PROGRESS)),
              1);
    for (const AppLogicRecordedEvent& e : Since(from))
        if (e.number == NABRO_CLIENT_OUT_EVENT_JOINING)
        {
            ASSERT_GE(e.payload.size(), 10u);
            EXPECT_EQ(Value32(e), 6u);
            EXPECT_STREQ(reinterpret_cast<const char*>(e.payload.data()) + 4, "conf1");
        }
    EXPECT_TRUE(conference_->HasEvent("join:conf1"));
    EXPECT_TRUE(MessagesSince(from).empty());
    // Within 2 s the renderer's window (320x180, named after the conference now) shows p's red
    // picture, the only selected participant's.
    size_t red = 0;
    EXPECT_TRUE(RuxTestWaitFor([&] { return (red = RedPixels()) > 320 * 180 / 2; }, 2000))
        << red << " red pixels; stand-in: " << ::testing::PrintToString(conference_->Events());

    const size_t leave = LeaveAndWait();
    EXPECT_EQ(StatesSince(leave), (std::vector<uint32_t>{5, 5, 0}));
    const std::vector<uint32_t> ending = CallEventsSince(leave);
    EXPECT_EQ(ending, (std::vector<uint32_t>{kCleared, kEnded}));
    EXPECT_TRUE(MessagesSince(leave).empty());
    // The member's own leave (reason 3 at the focus), then the session's end.
    EXPECT_TRUE(conference_->WaitForEvent("ended:3", 5000))
        << ::testing::PrintToString(conference_->Events());
    EXPECT_TRUE(conference_->WaitForEvent("session:ended", 5000));
    RuxTransportManager* manager = RuxTransportManagerGetDefault();
    EXPECT_EQ(RuxTransportManagerGetTransport(manager, "TCP"), RuxAppFrameworkGetTcpTransport());
    EXPECT_EQ(RuxTransportManagerGetTransport(manager, "UDP"), RuxAppFrameworkGetUdpTransport());
    EXPECT_TRUE(RuxTestWaitFor([] { return CallThreads().empty(); }, 5000))
        << ::testing::PrintToString(CallThreads());

    JoinAndWait();
    EXPECT_EQ(conference_->CountEvent("join:conf1"), 2u);
    LeaveAndWait();
}
// The focus ends the joined membership (value 0 at the core): the core cleans up without a leave
// of its own. A join without the manager reports no end reason: no USER_MESSAGE and no
// CONFERENCE_ENDED before the clearing (a manager's join gets both, see the manager's tests).
TEST_F(AppLogicConferenceCallTest, TheFocusDisconnectingTheMemberEndsTheCall)
{
    JoinAndWait();
    LogCapture log;
    const size_t from = rec().Events().size();
    ASSERT_EQ(conference_->Command("disconnect 0"), "ok");
    ASSERT_TRUE(rec().WaitFor(kCleared, 1, kJoinMs));
    ASSERT_TRUE(WaitForStateIdle());
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Disconnected from NabroRouter"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Disconnected by server"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "returned from RuxAppParticipantLeave()"), 0u);
    EXPECT_EQ(StatesSince(from), (std::vector<uint32_t>{5, 0}));
    EXPECT_TRUE(MessagesSince(from).empty());
    EXPECT_EQ(CallEventsSince(from), (std::vector<uint32_t>{kCleared, kEnded}));
    EXPECT_TRUE(RuxTestWaitFor([] { return CallThreads().empty(); }, 5000))
        << ::testing::PrintToString(CallThreads());
}

// Ten joins and leaves in a row leave no call thread and no registration of the core's own.
TEST_F(AppLogicConferenceCallTest, TenJoinLeaveCyclesLeaveNothingBehind)
{
    for (int cycle = 0; cycle < 10; ++cycle)
    {
        SCOPED_TRACE(cycle);
        JoinAndWait();
        LeaveAndWait();
        if (HasFatalFailure() || logic()->callState.load() != APP_STATE_IDLE)
            break;
    }
    EXPECT_EQ(conference_->CountEvent("join:conf1"), 10u);
    EXPECT_EQ(rec().Count(kActive), 10u);
    EXPECT_EQ(rec().Count(kCleared), 10u);
    RuxTransportManager* manager = RuxTransportManagerGetDefault();
    EXPECT_EQ(RuxTransportManagerGetTransport(manager, "TCP"), RuxAppFrameworkGetTcpTransport());
    EXPECT_EQ(RuxTransportManagerGetTransport(manager, "UDP"), RuxAppFrameworkGetUdpTransport());
    EXPECT_TRUE(RuxTestWaitFor([] { return CallThreads().empty(); }, 5000))
        << ::testing::PrintToString(CallThreads());
}
#endif

// Conferences joined for real: the client core on the real framework (its renderer's window on the
// tests' X server, a PulseAudio daemon of the suite's own) joins the conference stand-in, a child
// program with the CMCP focus on a SCIP stack on 127.0.0.1 and the router stand-in, which sends p's
// and q's H.264 test patterns and 1 kHz PCMU tones. The core's own out-events, the focus's notes
// and the window read back from the X server are what the tests check; they wait on the real clock.

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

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

#include "AppCertificateStore.h"
#include "AppEmcpClient.h"
#include "AppLogic.h"
#include "AppLogicAppObj.h"
#include "AppLogicCall.h"
#include "AppLogicDirectCall.h"
#include "AppLogicInternal.h"
#include "AppLogicSession.h"
#include "AppLogicTestConference.h"
#include "AppLogicTestCore.h"
#include "AppLogicTestLogin.h"
#include "AppLogicTestModules.h"
#include "AppNcapClient.h"
#include "AppNcsoapClient.h"
#include "AppWpad.h"
#include "NabroClientCodes.h"
#include "NabroClientPortalRecords.h"
#include "NabroClientSoapCore.h"
#include "NabroClientSoapDispatch.h"
#include "RuxAppFramework.h"
#include "RuxAppParticipant.h"
#include "RuxChildProcess.h"
#include "RuxClientMediaSession.h"
#include "RuxCodecPlugInInfo.h"
#include "RuxCsConfClient.h"
#include "RuxCsEmcp.h"
#include "RuxCsEmcpScriptedManager.h"
#include "RuxCsNabroProxy.h"
#include "RuxCsNabroScriptedProxy.h"
#include "RuxCsTls.h"
#include "RuxCsWebProxy.h"
#include "RuxLocalParticipant.h"
#include "RuxLogCapture.h"
#include "RuxRedPlugIn.h"
#include "RuxSpeexPlugIn.h"
#include "RuxTestPath.h"
#include "RuxTestPulseServer.h"
#include "RuxTransportManager.h"
#include "RuxUiTesting.h"
#include "RuxUri.h"
#include "RuxWindow.h"
#include "SrtpPlugIn.h"

namespace
{
constexpr uint32_t kCallState = NABRO_CLIENT_OUT_EVENT_CALL_STATE;
constexpr uint32_t kUserMessage = NABRO_CLIENT_OUT_EVENT_USER_MESSAGE;
constexpr uint32_t kActive = NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE;
constexpr uint32_t kEnded = NABRO_CLIENT_OUT_EVENT_CONFERENCE_ENDED;
constexpr uint32_t kCleared = NABRO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED;
constexpr int kJoinMs = 20000;
// What a wait for something that comes on its own may take at most before it counts as hung.
constexpr int kHangGuardMs = 30000;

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
        // What the client library initialises before it builds the core.
        ASSERT_TRUE(AppLogicTestInitializeModules());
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
        manager_.reset();
        conference_.reset();
        AppLogicTestUninitializeModules();
    }
    AppLogic* logic() { return core_->logic(); }
    AppLogicOutEventRecorder& rec() { return core_->recorder(); }

    void JoinSvcs(const char* conferenceId = "conf1", bool secure = false)
    {
        NabroClientPrivateInEventJoinSvcs svcs{};
        strcpy(svcs.routerHost, "127.0.0.1");
        snprintf(svcs.routerPort, sizeof svcs.routerPort, "%u", conference_->Port());
        strcpy(svcs.conferenceId, conferenceId);
        svcs.secure = secure ? 1 : 0;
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
    // The call events since `from` once the last of the `count` awaited (the cleanup's
    // CONFERENCE_ENDED after the clearing) has come; the wait's deadline only guards against a
    // hang.
    std::vector<uint32_t> CallEventsOnceArrived(size_t from, size_t count)
    {
        EXPECT_TRUE(
            RuxTestWaitFor([&] { return CallEventsSince(from).size() >= count; }, kHangGuardMs));
        return CallEventsSince(from);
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

    // ---- The scripted manager ----
    // A manager that acknowledges the endpoint's notifications, and the core signed in to it
    // (registered, then updating after StartUpdates).
    void SignInToManager(const std::string& portalAddress = "",
                         const std::string& portalVersion = "3.0.0", uint16_t mediaProxyPort = 0)
    {
        manager_ = std::make_unique<RuxCsEmcpScriptedManager>();
        ASSERT_TRUE(manager_->Ready());
        ASSERT_TRUE(manager_->Answer("ConnCheck", AppLogicTestManagerAck("<ConnCheck/>")));
        ASSERT_TRUE(manager_->Answer(
            "Join",
            AppLogicTestManagerAck("<Join><Version>NM-5.1</Version><SessionId>S1</SessionId>"
                                   "<ParticipantId>P-77</ParticipantId></Join>")));
        ASSERT_TRUE(manager_->Answer("Heartbeat", AppLogicTestManagerAck("<Heartbeat/>")));
        ASSERT_TRUE(
            manager_->Answer("EndpointChanged", AppLogicTestManagerAck("<EndpointChanged/>")));
        ASSERT_TRUE(manager_->Answer("AppEvent", AppLogicTestManagerAck("<AppEvent/>")));
        ASSERT_TRUE(manager_->Answer("Exit", AppLogicTestManagerAck("<Exit/>")));
        NabroClientSignedInRecord r{};
        strcpy(r.nmHost, "127.0.0.1");
        snprintf(r.nmPort, sizeof r.nmPort, "%u", manager_->Port());
        strcpy(r.userName, "alice");
        strcpy(r.pak, "pa55-word");
        snprintf(r.portalAddress, sizeof r.portalAddress, "%s", portalAddress.c_str());
        snprintf(r.portalVersion, sizeof r.portalVersion, "%s", portalVersion.c_str());
        if (mediaProxyPort)
        {
            // The sign-in puts its media proxy into "Nabro Proxies".
            r.proxyKind = 1;
            strcpy(r.proxyHosts[0], "127.0.0.1");
            snprintf(r.proxyPorts[0], sizeof r.proxyPorts[0], "%u", mediaProxyPort);
            r.proxyEntryCount = 1;
        }
        strcpy(r.nmIdentity, "nm-1");
        strcpy(r.locationTag, "tag-1");
        core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_SIGN_IN, &r, sizeof r);
        ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_SIGN_IN));
        ASSERT_TRUE(manager_->WaitForConnections(1));
        ASSERT_TRUE(RuxTestWaitFor([&] { return ManagerState() == MANAGER_STATE_REGISTERED; }));
        ASSERT_TRUE(ManagerSend("<StartUpdates/>"));
        // Its response says the endpoint took it.
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                for (const std::string& doc : manager_->Received(manager_->Connections() - 1))
                    if (doc.find("<Response>") != std::string::npos &&
                        doc.find("StartUpdates") != std::string::npos)
                        return true;
                return false;
            }));
    }
    int ManagerState()
    {
        int state = -1;
        for (const AppLogicRecordedEvent& e : rec().Events())
            if (e.number == NABRO_CLIENT_OUT_EVENT_SUBSCRIBING && e.payload.size() == 4)
                state = e.payload[0];
        return state;
    }
    bool ManagerSend(const std::string& command)
    {
        return manager_->Send(manager_->Connections() - 1,
                              AppLogicTestManagerCommand(command, nextCommand_++));
    }
    // The EndpointChanged notifications the manager received since index `from`, as their
    // EndpointStatus's ConferenceId and RouterId ("(absent)" where left out).
    std::vector<std::string> StatusReportsSince(size_t from)
    {
        std::vector<std::string> out;
        const size_t connection = manager_->Connections() - 1;
        for (const std::string& doc : manager_->Received(connection, from))
            if (doc.find("<EndpointChanged>") != std::string::npos)
                out.push_back(RuxCsEmcpScriptedManager::ElementText(doc, "ConferenceId") + "," +
                              RuxCsEmcpScriptedManager::ElementText(doc, "RouterId"));
        return out;
    }
    // The LastRing of the manager's EndpointChanged notifications since index `from`.
    std::vector<std::string> RingResultsSince(size_t from)
    {
        std::vector<std::string> out;
        for (const std::string& doc : manager_->Received(manager_->Connections() - 1, from))
            if (doc.find("<EndpointChanged>") != std::string::npos)
                out.push_back(RuxCsEmcpScriptedManager::ElementText(doc, "LastRing"));
        return out;
    }
    bool WaitForRingResult(size_t from, const std::string& result)
    {
        return RuxTestWaitFor(
            [&]
            {
                const std::vector<std::string> results = RingResultsSince(from);
                return std::find(results.begin(), results.end(), result) != results.end();
            });
    }
    size_t ManagerDocuments() { return manager_->ReceivedCount(manager_->Connections() - 1); }
    std::string RouterAddress()
    {
        return "scip:127.0.0.1:" + std::to_string(conference_->Port()) + ";transport=TCP";
    }
    std::string JoinConf()
    {
        return "<JoinConf><ConferenceId>conf1</ConferenceId><DisplayName>Room</DisplayName>"
               "<Resume>false</Resume><RouterId>r1</RouterId><RouterAddress>" +
               RouterAddress() + "</RouterAddress></JoinConf>";
    }

    std::unique_ptr<RuxCsEmcpScriptedManager> manager_;
    uint32_t nextCommand_ = 700;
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
    // The renderer's window (320x180, named after the conference now) shows p's red picture, the
    // only selected participant's.
    size_t red = 0;
    EXPECT_TRUE(RuxTestWaitFor([&] { return (red = RedPixels()) > 320 * 180 / 2; }))
        << red << " red pixels; stand-in: " << ::testing::PrintToString(conference_->Events());

    const size_t leave = LeaveAndWait();
    EXPECT_EQ(StatesSince(leave), (std::vector<uint32_t>{5, 5, 0}));
    EXPECT_EQ(CallEventsOnceArrived(leave, 2), (std::vector<uint32_t>{kCleared, kEnded}));
    EXPECT_TRUE(MessagesSince(leave).empty());
    // The member's own leave (reason 3 at the focus), then the session's end.
    EXPECT_TRUE(conference_->WaitForEvent("ended:3", kHangGuardMs))
        << ::testing::PrintToString(conference_->Events());
    EXPECT_TRUE(conference_->WaitForEvent("session:ended", kHangGuardMs));
    RuxTransportManager* manager = RuxTransportManagerGetDefault();
    EXPECT_EQ(RuxTransportManagerGetTransport(manager, "TCP"), RuxAppFrameworkGetTcpTransport());
    EXPECT_EQ(RuxTransportManagerGetTransport(manager, "UDP"), RuxAppFrameworkGetUdpTransport());
    EXPECT_TRUE(RuxTestWaitFor([] { return CallThreads().empty(); }, kHangGuardMs))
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
    EXPECT_EQ(CallEventsOnceArrived(from, 2), (std::vector<uint32_t>{kCleared, kEnded}));
    EXPECT_TRUE(RuxTestWaitFor([] { return CallThreads().empty(); }, kHangGuardMs))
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
    EXPECT_TRUE(RuxTestWaitFor([] { return CallThreads().empty(); }, kHangGuardMs))
        << ::testing::PrintToString(CallThreads());
}
// With "Signaling IP Precedence" 46 the core's SCIP segments to the focus carry DSCP 46, as tshark
// reads them off the loopback (dumpcap captures, a tshark reading its pipe dissects).
TEST_F(AppLogicConferenceCallTest, SignalingSegmentsCarryTheConfiguredDscp)
{
    if (!HaveProgram("tshark") || !HaveProgram("dumpcap"))
        GTEST_SKIP() << "tshark is not installed";
    const std::string out =
        ::testing::TempDir() + "applogic_dscp-" + std::to_string(getpid()) + ".txt";
    ChildProcess capture(
        {"sh", "-c",
         "dumpcap -q -i lo -f 'tcp dst port " + std::to_string(conference_->Port()) +
             "' -c 4 -a duration:20 -w - | tshark -r - -T fields -e "
             "ip.dsfield.dscp"},
        out);
    const bool capturing = RuxTestWaitFor(
        [&] { return ReadFileText(out).find("File:") != std::string::npos || !capture.Running(); },
        10000);
    if (!capturing || !capture.Running())
        GTEST_SKIP() << "cannot capture on lo: " << ReadFileText(out);
    ASSERT_TRUE(AppConfigurationSetSignalingIpPrecedence(core_->configuration(), 46));
    JoinAndWait();
    EXPECT_TRUE(RuxTestWaitFor([&] { return !capture.Running(); }, 10000));
    LeaveAndWait();
    capture.Wait();
    // dumpcap's and tshark's own lines are among the numbers; only the numbers count.
    const std::string text = ReadFileText(out);
    unlink(out.c_str());
    std::vector<std::string> dscps;
    size_t at = 0;
    while (at < text.size())
    {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
            dscps.push_back(line);
        at = end + 1;
    }
    ASSERT_EQ(dscps.size(), 4u) << text;
    for (const std::string& dscp : dscps) EXPECT_EQ(dscp, "46");
}
// The manager's JoinConf joins the stand-in's conference and the join is reported to it; its
// LeaveConf while joined waits for the router, whose disconnect then ends the call with the
// manager's reason (77) and the leave report.
TEST_F(AppLogicConferenceCallTest, TheManagersJoinAndLeaveGoThroughTheRouter)
{
    SignInToManager();
    if (HasFatalFailure())
        return;
    LogCapture log;
    const size_t documents = manager_->ReceivedCount(manager_->Connections() - 1);
    const size_t from = rec().Events().size();
    ASSERT_TRUE(ManagerSend(JoinConf()));
    ASSERT_TRUE(rec().WaitFor(kActive, 1, kJoinMs))
        << ::testing::PrintToString(log.Messages(RUX_LOG_ERROR, ""));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Received conference join request"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "Request to join conference conf1 at router r1 using "
                        "address " +
                            RouterAddress()),
              1u);
    EXPECT_EQ(StatesSince(from), (std::vector<uint32_t>{3, 4}));
    EXPECT_TRUE(conference_->HasEvent("join:conf1"));
    // The join report is the endpoint's status, which the manager reads with EndpointStatus.
    ASSERT_TRUE(ManagerSend("<EndpointStatus/>"));
    std::string status;
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            for (const std::string& doc :
                 manager_->Received(manager_->Connections() - 1, documents))
                if (doc.find("<Response><EndpointStatus>") != std::string::npos)
                    status = doc;
            return !status.empty();
        }));
    EXPECT_EQ(RuxCsEmcpScriptedManager::ElementText(status, "ConferenceId"), "conf1") << status;
    EXPECT_EQ(RuxCsEmcpScriptedManager::ElementText(status, "RouterId"), "r1") << status;

    const size_t joined = rec().Events().size();
    const size_t afterJoin = manager_->ReceivedCount(manager_->Connections() - 1);
    ASSERT_TRUE(ManagerSend("<LeaveConf/>"));
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            return log.Count(RUX_LOG_INFO,
                             "in state APP_STATE_JOINED, will wait for remote disconnect from "
                             "router") == 1;
        }));
    // Nothing changes until the router disconnects.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(logic()->callState.load(), static_cast<uint32_t>(APP_STATE_JOINED));
    EXPECT_TRUE(StatesSince(joined).empty());
    EXPECT_FALSE(conference_->HasEvent("ended:3"));
    ASSERT_EQ(conference_->Command("disconnect 0"), "ok");
    ASSERT_TRUE(rec().WaitFor(kCleared, 1, kJoinMs));
    ASSERT_TRUE(WaitForStateIdle());
    EXPECT_EQ(MessagesSince(joined), (std::vector<std::string>{"77"}));
    // The cleanup's own CONFERENCE_ENDED follows the clearing.
    EXPECT_EQ(CallEventsOnceArrived(joined, 3), (std::vector<uint32_t>{kEnded, kCleared, kEnded}));
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            const std::vector<std::string> reports = StatusReportsSince(afterJoin);
            return std::find(reports.begin(), reports.end(), "(absent),(absent)") != reports.end();
        }))
        << ::testing::PrintToString(StatusReportsSince(afterJoin));
}
// The manager's ring ("Call:  bob", 30 s) shows the incoming call; the user's answer, the user's
// decline and the manager's cancel each end the ringing their own way, and an answered call is
// then joined by the manager's JoinConf.
TEST_F(AppLogicConferenceCallTest, RingsFromTheManagerAreAnsweredDeclinedOrCancelled)
{
    SignInToManager();
    if (HasFatalFailure())
        return;
    enum class End
    {
        kAnswer,
        kDecline,
        kCancel,
    };
    for (End end : {End::kAnswer, End::kDecline, End::kCancel})
    {
        SCOPED_TRACE(static_cast<int>(end));
        const size_t from = rec().Events().size();
        const size_t documents = ManagerDocuments();
        const size_t rings = rec().Count(NABRO_CLIENT_OUT_EVENT_INCOMING_CALL);
        ASSERT_TRUE(ManagerSend(
            "<StartRing><Source>Call:  bob</Source><Duration>30</Duration></StartRing>"));
        ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_INCOMING_CALL, rings + 1));
        EXPECT_EQ(StatesSince(from), (std::vector<uint32_t>{1}));
        for (const AppLogicRecordedEvent& e : Since(from))
            if (e.number == NABRO_CLIENT_OUT_EVENT_INCOMING_CALL)
            {
                ASSERT_EQ(e.payload.size(), 384u);
                EXPECT_STREQ(reinterpret_cast<const char*>(e.payload.data()), "bob");
                EXPECT_EQ(e.payload[383], 1u);
            }
        const size_t rung = rec().Events().size();
        switch (end)
        {
            case End::kAnswer:
            {
                core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_ANSWER);
                EXPECT_TRUE(WaitForRingResult(documents, "Accepted"))
                    << ::testing::PrintToString(RingResultsSince(documents));
                EXPECT_TRUE(RuxTestWaitFor([&] { return !StatesSince(rung).empty(); }));
                EXPECT_EQ(StatesSince(rung), (std::vector<uint32_t>{3}));
                const size_t actives = rec().Count(kActive);
                ASSERT_TRUE(ManagerSend(JoinConf()));
                ASSERT_TRUE(rec().WaitFor(kActive, actives + 1, kJoinMs));
                LeaveAndWait();
                break;
            }
            case End::kDecline:
            {
                core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_DECLINE);
                EXPECT_TRUE(WaitForRingResult(documents, "Rejected"))
                    << ::testing::PrintToString(RingResultsSince(documents));
                ASSERT_TRUE(WaitForStateIdle());
                EXPECT_TRUE(RuxTestWaitFor([&] { return !StatesSince(rung).empty(); }));
                EXPECT_EQ(StatesSince(rung), (std::vector<uint32_t>{0}));
                // The decline's end of processing is its own event: on a busy machine it can
                // follow the idle state.
                const auto processed = [&]
                {
                    for (const AppLogicRecordedEvent& e : Since(rung))
                        if (e.number == NABRO_CLIENT_OUT_EVENT_END_PROCESSING &&
                            e.payload.size() == 8)
                        {
                            uint32_t v[2];
                            memcpy(v, e.payload.data(), sizeof v);
                            if (v[0] == 301 && v[1] == 0)
                                return true;
                        }
                    return false;
                };
                EXPECT_TRUE(RuxTestWaitFor(processed, 20000));
                break;
            }
            case End::kCancel:
            {
                const size_t ends = rec().Count(NABRO_CLIENT_OUT_EVENT_END_INCOMING_CALL);
                ASSERT_TRUE(ManagerSend("<StopRing/>"));
                ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_END_INCOMING_CALL, ends + 1));
                ASSERT_TRUE(WaitForStateIdle());
                EXPECT_TRUE(RuxTestWaitFor(
                    [&] { return MessagesSince(rung) == std::vector<std::string>{"46 bob"}; }))
                    << ::testing::PrintToString(MessagesSince(rung));
                break;
            }
        }
        ASSERT_TRUE(WaitForStateIdle());
    }
}
// A direct call (portal request 18) waits for the manager's calling indication: StartAlert for
// "carol" shows the outgoing call, and its StopAlert "Rejected" ends it with carol's name and the
// leave report, without CONFERENCE_ENDED.
TEST_F(AppLogicConferenceCallTest, ADirectCallRingsTheCalleeUntilTheManagerStopsTheAlert)
{
    AppLogicTestSilentPortal portal;
    ASSERT_NE(portal.Port(), 0u);
    SignInToManager(portal.Address());
    if (HasFatalFailure())
        return;
    // A portal request goes to the account's portal with its user and credential.
    LogCapture log;
    const size_t from = rec().Events().size();
    AppLogicTestPostDirectCall(*core_, portal.Address(), "carol-entity");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return log.Count(RUX_LOG_DEBUG, "Changing Call state to <Unknown>") == 1; }));
    EXPECT_TRUE(
        RuxTestWaitFor([&] { return portal.Received().find("carol-entity") != std::string::npos; }))
        << portal.Received() << ::testing::PrintToString(log.Messages(RUX_LOG_ERROR, ""));
    EXPECT_EQ(StatesSince(from), (std::vector<uint32_t>{0}));

    const size_t documents = ManagerDocuments();
    const size_t waiting = rec().Events().size();
    ASSERT_TRUE(ManagerSend("<StartAlert><Target>carol</Target></StartAlert>"));
    ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_CALLING));
    for (const AppLogicRecordedEvent& e : Since(waiting))
        if (e.number == NABRO_CLIENT_OUT_EVENT_CALLING)
        {
            ASSERT_GE(e.payload.size(), 10u);
            EXPECT_EQ(Value32(e), 31u);
            EXPECT_STREQ(reinterpret_cast<const char*>(e.payload.data()) + 4, "carol");
        }
    EXPECT_TRUE(RuxTestWaitFor([&] { return !StatesSince(waiting).empty(); }));
    EXPECT_EQ(StatesSince(waiting), (std::vector<uint32_t>{2}));

    const size_t calling = rec().Events().size();
    ASSERT_TRUE(ManagerSend("<StopAlert><ReasonCode>Rejected</ReasonCode></StopAlert>"));
    ASSERT_TRUE(rec().WaitFor(kCleared));
    ASSERT_TRUE(WaitForStateIdle());
    EXPECT_EQ(MessagesSince(calling), (std::vector<std::string>{"47 carol"}));
    EXPECT_EQ(rec().Count(kEnded), 0u);
    EXPECT_TRUE(RuxTestWaitFor([&] { return !RingResultsSince(documents).empty(); }))
        << ::testing::PrintToString(StatusReportsSince(documents));
    EXPECT_EQ(StatusReportsSince(documents).back(), "(absent),(absent)");
}
// With "Nabro Proxies" naming the media-proxy stand-in and no portal version, a direct join the
// focus refuses (403) is retried through the proxy, which relays the SCIP connection to the
// focus; the "Using proxy" alarm is raised. With "Proxy Settings" bit 0 the first join already
// goes through the proxy and the alarm stays clear.
TEST_F(AppLogicConferenceCallTest, ARefusedDirectJoinIsRetriedThroughTheMediaProxy)
{
    for (const bool always : {false, true})
    {
        SCOPED_TRACE(always ? "always through the proxy" : "retry through the proxy");
        RuxCsNabroScriptedProxy proxy;
        ASSERT_TRUE(proxy.Ready());
        conference_ = std::make_unique<AppLogicTestConference>();
        ASSERT_TRUE(conference_->Ready());
        if (core_)
        {
            core_->Stop();
            core_->Destruct();
        }
        core_ = std::make_unique<AppLogicTestCore>();
        ASSERT_TRUE(core_->Start("conference-endpoint"));
        logic()->guiWindow = 0;
        logic()->videoRect = {0, 0, 320, 180};
        AppConfiguration* configuration = core_->configuration();
        AppConfigurationSetProxySettings(configuration, always ? 1 : 0);  // false when unchanged
        ASSERT_EQ(AppConfigurationGetProxySettingsLowBit(configuration), always ? 1u : 0u);
        SignInToManager("", "", proxy.Port());
        if (HasFatalFailure())
            return;
        ASSERT_EQ(AppConfigurationGetNumNabroProxies(configuration), 1u);
        EXPECT_EQ(std::string(AppConfigurationGetNabroProxyAt(configuration, 0)), proxy.Address());
        if (!always)
        {
            ASSERT_EQ(conference_->Command("refuse 403 1"), "ok");
        }
        const size_t from = rec().Events().size();
        ASSERT_TRUE(ManagerSend(JoinConf()));
        ASSERT_TRUE(rec().WaitFor(kActive, 1, kJoinMs))
            << ::testing::PrintToString(conference_->Events()) << proxy.Output();
        EXPECT_TRUE(proxy.WaitFor([](const RuxCsNabroScriptedProxy::Message&) { return true; }))
            << proxy.Output();
        const std::vector<uint32_t> events = CallEventsSince(from);
        const uint32_t raised = NABRO_CLIENT_OUT_EVENT_ALARM_RAISED;
        const uint32_t retrying = NABRO_CLIENT_OUT_EVENT_JOINING_RETRY;
        if (always)
        {
            EXPECT_EQ(conference_->CountEvent("refused:conf1"), 0u);
            EXPECT_EQ(std::count(events.begin(), events.end(), raised), 0);
            EXPECT_EQ(std::count(events.begin(), events.end(), retrying), 0);
            EXPECT_EQ(StatesSince(from), (std::vector<uint32_t>{3, 4}));
        }
        else
        {
            EXPECT_EQ(conference_->CountEvent("refused:conf1"), 1u);
            EXPECT_EQ(conference_->CountEvent("join:conf1"), 1u);
            // JOINING and its progress, the retry's 1000 and 1001, the alarm, CONFERENCE_ACTIVE.
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.front(), static_cast<uint32_t>(NABRO_CLIENT_OUT_EVENT_JOINING));
            EXPECT_EQ(events.back(), static_cast<uint32_t>(kActive));
            const auto retry = std::find(events.begin(), events.end(), retrying);
            ASSERT_NE(retry, events.end()) << ::testing::PrintToString(events);
            EXPECT_NE(std::find(retry, events.end(), 1001u), events.end());
            EXPECT_NE(std::find(retry, events.end(), raised), events.end());
            for (const AppLogicRecordedEvent& e : Since(from))
                if (e.number == retrying)
                {
                    ASSERT_GE(e.payload.size(), 5u);
                    EXPECT_EQ(Value32(e), 6u);
                    EXPECT_EQ(e.payload[4], 0u);
                }
            // JOINING, CLEANUP_RETRY and JOINING again all show as 3.
            EXPECT_EQ(StatesSince(from), (std::vector<uint32_t>{3, 3, 3, 4}));
        }
        LeaveAndWait();
        manager_.reset();
    }
}
// JOIN_SVCS with secure set joins over TLS: the stand-in's focus listens with the test PKI's
// certificate for 127.0.0.1, which the core checks against the store holding the PKI's authority.
TEST_F(AppLogicConferenceCallTest, ASecureJoinSvcsJoinsOverTls)
{
    const std::string pki = RuxTestPath(RUX_CS_TLS_PKI_DIR);
    ASSERT_EQ(RunProgram({"sh", RuxTestPath(RUX_CS_TLS_PKI_SCRIPT), pki}, "/dev/null"), 0);
    const std::string store =
        ::testing::TempDir() + "applogic-conference-" + std::to_string(getpid()) + "/";
    ASSERT_EQ(
        system(("mkdir -p '" + store + "' && rm -f '" + store + "ca-certificates.crt'").c_str()),
        0);
    const std::string ca = pki + "/ca.pem";
    const char* bundles[] = {ca.c_str()};
    ASSERT_TRUE(AppCertificateStoreInitialize_(store.c_str(), "", bundles, 1));
    AppLogicTestConference::Options options;
    options.certificate = pki + "/server.pem";
    options.privateKey = pki + "/server.key";
    conference_ = std::make_unique<AppLogicTestConference>(options);
    ASSERT_TRUE(conference_->Ready()) << conference_->Output();
    EXPECT_NE(conference_->Uri().find("transport=TLS"), std::string::npos);

    LogCapture log;
    const size_t from = rec().Events().size();
    JoinSvcs("conf1", true);
    EXPECT_TRUE(rec().WaitFor(kActive, 1, kJoinMs))
        << ::testing::PrintToString(conference_->Events())
        << ::testing::PrintToString(log.Messages(RUX_LOG_ERROR, ""));
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "Request to join conference conf1 on SVCS with address "
                        "scip:127.0.0.1:" +
                            std::to_string(conference_->Port()) + ";transport=TLS"),
              1u);
    EXPECT_EQ(AppConfigurationGetEmcpSecured(core_->configuration()), 1u);
    EXPECT_EQ(StatesSince(from), (std::vector<uint32_t>{3, 4}));
    EXPECT_TRUE(conference_->HasEvent("join:conf1"));
    LeaveAndWait();
    (void)system(("rm -rf '" + store + "'").c_str());
}
// The joined participant carries what the core set on it: its six callbacks, "RED" and "SPEEX"
// for both directions, a decoder cache of 20, its URI's text, and the renderer's high CPU
// threshold kept.
TEST_F(AppLogicConferenceCallTest, TheJoinedParticipantCarriesTheCoresSettings)
{
    JoinAndWait();
    ASSERT_NE(logic()->appFramework, nullptr);
    RuxAppParticipant* participant = logic()->appFramework->appParticipant;
    ASSERT_NE(participant, nullptr);
    EXPECT_EQ(participant->onJoinAck.load(), &OnJoinAck);
    EXPECT_EQ(participant->onJoinNack.load(), &OnJoinNAck);
    EXPECT_NE(participant->onRemoteDisconnect.load(), nullptr);
    EXPECT_EQ(participant->onLeaveAck.load(), &OnLeaveAck);
    EXPECT_NE(participant->onNotify.load(), nullptr);
    EXPECT_EQ(participant->onConnectivityFailed.load(), &OnRtpSessionConnectivityCheckFailed);
    RuxLocalParticipant* local = logic()->appFramework->localParticipant;
    ASSERT_EQ(local, &participant->localParticipant);
    const struct
    {
        const char* name;
        const RuxEncoderPlugInOps* encoder;
        const RuxDecoderPlugInOps* decoder;
    } plugIns[] = {{"RED", RuxRedEncoderPlugInGetOps(), RuxRedDecoderPlugInGetOps()},
                   {"SPEEX", RuxSpeexEncoderPlugInGetOps(), RuxSpeexDecoderPlugInGetOps()}};
    for (const auto& p : plugIns)
    {
        SCOPED_TRACE(p.name);
        RuxCodecPlugInInfo info;
        ASSERT_TRUE(
            RuxClientMediaSessionFindCodecPlugIn(&local->mediaSession, p.name, false, &info));
        EXPECT_EQ(info.encoderOps, p.encoder);
        EXPECT_EQ(info.decoderOps, p.decoder);
        RuxCodecPlugInInfoDestruct(&info);
    }
    EXPECT_EQ(local->mediaSession.lruLimit.load(), 20u);
    char uriText[300];
    RuxLocalParticipantGetUriText(local, uriText, sizeof uriText);
    char expected[RUX_URI_MAX_TEXT_LENGTH + 1] = {0};
    RuxUriPrint(RuxLocalParticipantGetUri(local), expected, sizeof expected);
    EXPECT_STRNE(uriText, "");
    EXPECT_STREQ(uriText, expected);
    EXPECT_EQ(logic()->cpuHighThreshold,
              AppConfigurationGetQuadCoreHighCPUThreshold(core_->configuration()));
    LeaveAndWait();
}
// The stand-in's holds: a held join keeps the core joining until the focus answers it, and a
// frozen stand-in withholds the leave's acknowledgement until it thaws.
TEST_F(AppLogicConferenceCallTest, TheStandInHoldsAJoinAndWithholdsALeave)
{
    ASSERT_EQ(conference_->Command("hold"), "ok");
    const size_t from = rec().Events().size();
    JoinSvcs();
    ASSERT_TRUE(conference_->WaitForEvent("held:conf1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(logic()->callState.load(), static_cast<uint32_t>(APP_STATE_JOINING));
    EXPECT_EQ(rec().Count(kActive), 0u);
    ASSERT_EQ(conference_->Command("answer"), "ok");
    ASSERT_TRUE(rec().WaitFor(kActive, 1, kJoinMs));
    EXPECT_EQ(StatesSince(from), (std::vector<uint32_t>{3, 4}));

    ASSERT_EQ(conference_->Command("freeze"), "ok");
    const size_t leave = rec().Events().size();
    core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_LEAVE);
    ASSERT_TRUE(RuxTestWaitFor([&] { return !StatesSince(leave).empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(logic()->callState.load(), static_cast<uint32_t>(APP_STATE_LEAVING));
    EXPECT_EQ(rec().Count(kCleared), 0u);
    ASSERT_EQ(conference_->Command("thaw"), "ok");
    ASSERT_TRUE(rec().WaitFor(kCleared, 1, kJoinMs));
    EXPECT_TRUE(WaitForStateIdle());
    EXPECT_EQ(StatesSince(leave), (std::vector<uint32_t>{5, 5, 0}));
}
// A manager's conference ended by the router, by the focus's CMCP leave or by the end of the SCIP
// session: both end the membership first, which the framework hands the core as value 0
// (USER_MESSAGE 80), with the CONFERENCE_ENDED of the end reason, the clearing, and the cleanup's
// CONFERENCE_ENDED.
TEST_F(AppLogicConferenceCallTest, TheRouterEndingAManagersConferenceTellsTheUserWhy)
{
    SignInToManager();
    if (HasFatalFailure())
        return;
    const struct
    {
        const char* command;
        const char* message;
        uint32_t level;
        const char* log;
    } rows[] = {{"disconnect 0", "80", RUX_LOG_INFO, "Disconnected by server"},
                {"disconnect 1", "80", RUX_LOG_INFO, "Disconnected by server"}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.command);
        const size_t actives = rec().Count(kActive);
        const size_t cleared = rec().Count(kCleared);
        ASSERT_TRUE(ManagerSend(JoinConf()));
        ASSERT_TRUE(rec().WaitFor(kActive, actives + 1, kJoinMs));
        LogCapture log;
        const size_t from = rec().Events().size();
        ASSERT_EQ(conference_->Command(row.command), "ok");
        ASSERT_TRUE(rec().WaitFor(kCleared, cleared + 1, kJoinMs));
        ASSERT_TRUE(WaitForStateIdle());
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Disconnected from NabroRouter"), 1u);
        EXPECT_EQ(log.Count(row.level, row.log), 1u);
        EXPECT_EQ(MessagesSince(from), (std::vector<std::string>{row.message}));
        EXPECT_EQ(CallEventsOnceArrived(from, 3),
                  (std::vector<uint32_t>{kEnded, kCleared, kEnded}));
        EXPECT_EQ(StatesSince(from), (std::vector<uint32_t>{5, 0}));
    }
}
#endif

// The desktop's LOGIN for real: the portal client's sign-in road against the portal stand-in over
// its HTTPS listener (the test PKI's authority in the certificate store), the scripted manager
// that registers the endpoint and binds the user with NCAP documents inside EMCP AppMsg commands
// (typed here from the NCAP and EMCP message tables), and the conference stand-in for the call
// that follows. What the portal, the manager and the conference received and what the desktop
// program was told, in order, are what the tests check; they wait on the real clock.
//
// Every wait is for an outcome (a request at the portal, an out-event, the manager's answer) and
// returns as soon as it is there; its deadline only ends a run whose core never gets there. The
// road (five HTTPS exchanges, then the manager's connection and registration) and the manager's
// join (the participant built and every device started before the conference is called) take a
// few seconds; they get a minute because they are the longest chains of real work here, done
// beside every other suite on two busy cores. No red has been traced to one of them: 120 runs of
// this suite under load (six at a time beside a busy loop on every core) were green.

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#ifdef APP_LOGIC_NO_TEST_CONFERENCE
TEST(AppLogicLoginRunTest, NeedsTheConferenceStandIn)
{
    FAIL() << "libopenh264-dev builds the conference stand-in";
}
#else

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppCertificateStore.h"
#include "AppConfiguration.h"
#include "AppConfigurationXml.h"
#include "AppEmcpClient.h"
#include "AppLogic.h"
#include "AppLogicInternal.h"
#include "AppLogicLogin.h"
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
#include "NabroClientSoapDispatch.h"
#include "PortalStandin.h"
#include "RuxAppFramework.h"
#include "RuxChildProcess.h"
#include "RuxCsConfClient.h"
#include "RuxCsEmcp.h"
#include "RuxCsEmcpScriptedManager.h"
#include "RuxCsNabroProxy.h"
#include "RuxCsTls.h"
#include "RuxCsWebProxy.h"
#include "RuxLogCapture.h"
#include "RuxTestClock.h"
#include "RuxTestPulseServer.h"
#include "SrtpPlugIn.h"

namespace
{
class AppLogicLoginRunTest : public ::testing::Test, protected AppLogicTestLogin
{
protected:
    static void SetUpTestSuite()
    {
        pulse_ = std::make_unique<RuxTestPulseServer>(
            std::vector<std::string>{"module-null-sink sink_name=loginspeaker",
                                     "module-null-source source_name=loginmicrophone"});
        ASSERT_TRUE(pulse_->Start());
    }
    static void TearDownTestSuite() { pulse_.reset(); }
    void SetUp() override
    {
        ASSERT_NE(getenv("DISPLAY"), nullptr);
        StartLoginStore();
        if (HasFatalFailure())
            return;
        // What the client library initialises before it builds the core.
        ASSERT_TRUE(AppLogicTestInitializeModules());
        initialized_ = true;
        StartLoginManager();
        if (HasFatalFailure())
            return;
        log_ = std::make_unique<LogCapture>();
        conference_ = std::make_unique<AppLogicTestConference>();
        ASSERT_TRUE(conference_->Ready()) << conference_->Output();
        core_ = std::make_unique<AppLogicTestCore>();
        ASSERT_TRUE(core_->Start(kLoginEndpoint));
        // No host window: the renderer's "Conference" window stands alone.
        logic()->guiWindow = 0;
        logic()->videoRect = {0, 0, 320, 180};
    }
    void TearDown() override
    {
        if (core_)
        {
            core_->Stop();
            core_->Destruct();
        }
        core_.reset();
        conference_.reset();
        log_.reset();
        if (initialized_)
        {
            RuxCsEmcpSetCompatibilityMode(0);
            AppLogicTestUninitializeModules();
        }
        StopLoginPeers();
    }
    AppLogicTestCore& LoginCore() override { return *core_; }
    AppLogic* logic() { return core_->logic(); }
    AppLogicOutEventRecorder& rec() { return core_->recorder(); }

    std::string Problems() const override
    {
        std::string all;
        if (!log_)
            return all;
        for (uint32_t level = RUX_LOG_FATAL; level <= RUX_LOG_WARNING; ++level)
            for (const std::string& line : log_->Messages(level, "")) all += line + "\n";
        return all;
    }
    std::string ConferenceState() override
    {
        return conference_ ? "the conference stand-in heard: " + conference_->Command("events")
                           : "";
    }
    // The manager's JoinConf of the stand-in's conference, up to CONFERENCE_ACTIVE.
    void JoinByManager()
    {
        AppLogicTestLogin::JoinByManager(conference_->Port());
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(conference_->HasEvent("join:conf1"))
            << ::testing::PrintToString(conference_->Events());
    }
    void Leave()
    {
        const size_t cleared = rec().Count(NABRO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED);
        core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_LEAVE);
        EXPECT_TRUE(
            rec().WaitFor(NABRO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, cleared + 1, kLoginJoinMs))
            << "CONFERENCE_CLEARED after LEAVE" << LoginState();
        EXPECT_TRUE(RuxTestWaitFor([&] { return logic()->callState.load() == APP_STATE_IDLE; }))
            << LoginState();
    }
    // The sign-off (its LogOut reaches the portal), then the stop once every portal request
    // thread has ended.
    void SignOffAndStop()
    {
        SignOffAtThePortal();
        ASSERT_TRUE(core_->Stop()) << LoginState();
    }

    std::unique_ptr<LogCapture> log_;  // from SetUp on, once logging is up
    bool initialized_ = false;
    static inline std::unique_ptr<RuxTestPulseServer> pulse_;
    std::unique_ptr<AppLogicTestConference> conference_;
    std::unique_ptr<AppLogicTestCore> core_;
};
}  // namespace

// LOGIN {portal, "alice", password, client type} runs the portal's sign-in road: the portal sees
// the version, the sign-in with the record's credentials, the user name and the link; the
// manager named in the sign-in answer registers the endpoint and binds alice, whose challenge is
// answered with the reference response; the desktop is told LOGIN, SIGN_IN, the manager states,
// LINKED and SIGNED_IN in that order. The bind then asks for the token with the endpoint and
// the access key, the account record, the features and the endpoint details; the communication
// status follows the account record, the feature list the features. The manager's JoinConf then
// joins the conference, and LEAVE ends the call.
TEST_F(AppLogicLoginRunTest, LoginBindsThroughTheManagerAndJoinsItsConference)
{
    ScriptPortal(0.1);
    LogCapture log;
    std::vector<uint32_t> states;
    std::string response;
    LoginAndBind(&states, &response);
    if (HasFatalFailure())
        return;

    // The road's states: version, sign-in, user name, linking, the two waits, idle. The states
    // are sampled, and a busy machine may run a short step between two samples (the portal's
    // requests below show each exchange): those seen come in the road's order, among them the
    // wait for the bind, which lasts until the manager binds, and the idle at the end.
    const std::vector<uint32_t> road = {SIGN_IN_STATE_PORTAL_VERSION, SIGN_IN_STATE_LOGIN,
                                        SIGN_IN_STATE_USER_NAME,      SIGN_IN_STATE_LINKING,
                                        SIGN_IN_STATE_WAIT_ACTIVE,    SIGN_IN_STATE_IDLE};
    std::vector<size_t> steps;
    for (uint32_t s : states)
    {
        const auto at = std::find(road.begin(), road.end(), s);
        // The idle before the LOGIN reached the road is not one of its steps.
        if (at != road.end() && !(steps.empty() && s == SIGN_IN_STATE_IDLE))
            steps.push_back(static_cast<size_t>(at - road.begin()));
    }
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end())) << ::testing::PrintToString(states);
    EXPECT_NE(std::find(states.begin(), states.end(), SIGN_IN_STATE_WAIT_ACTIVE), states.end())
        << ::testing::PrintToString(states);
    EXPECT_EQ(states.back(), SIGN_IN_STATE_IDLE) << ::testing::PrintToString(states);

    // The road's requests, with the LOGIN's credentials over HTTPS.
    std::vector<std::string> actions;
    for (const StandinRequest& r : PortalRequests())
    {
        EXPECT_EQ(r.listener, "https") << r.path;
        actions.push_back(Action(r));
    }
    ASSERT_GE(actions.size(), 4u);
    EXPECT_EQ(actions[0], "GetPortalVersionRequest");
    const std::vector<std::string> roadActions = {"GetPortalVersionRequest", "logIn",
                                                  "GetUserNameRequest", "linkEndpoint"};
    size_t next = 0;
    for (const std::string& a : actions)
        if (next < roadActions.size() && a == roadActions[next])
            ++next;
    EXPECT_EQ(next, roadActions.size()) << ::testing::PrintToString(actions);
    const std::vector<StandinRequest> logIns = ActionRequests("logIn");
    ASSERT_EQ(logIns.size(), 1u);
    EXPECT_EQ(logIns[0].path, UserService());
    EXPECT_EQ(AppLogicTestBasic(logIns[0]), std::string("alice:") + kLoginPassword);
    EXPECT_NE(logIns[0].body.find(":ClientType>R<"), std::string::npos) << logIns[0].body;
    const std::vector<StandinRequest> links = ActionRequests("linkEndpoint");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_NE(links[0].body.find(kLoginEndpoint), std::string::npos) << links[0].body;

    // The bind: the reference response to the challenge with the session's key, the portal's
    // access key; the profile stored.
    const uint8_t m = AppConfigurationGetBindUserChallengeMultiplier(core_->configuration());
    const std::string expected = AppLogicTestReferenceResponse(kLoginChallenge, kLoginPak, m);
    ASSERT_EQ(expected.size(), 2 * strlen(kLoginPak));
    EXPECT_STREQ(AppConfigurationGetPassword(core_->configuration()), kLoginPak);
    EXPECT_EQ(AppLogicTestElementTexts(response, "ResponseCode"), std::vector<std::string>{"OK"})
        << response;
    EXPECT_EQ(AppLogicTestElementTexts(response, "ChallengeResponse"),
              std::vector<std::string>{expected})
        << response;
    {
        std::lock_guard<std::mutex> guard(logic()->textLock);
        EXPECT_STREQ(logic()->sessionAccessKey, expected.c_str());
        EXPECT_STREQ(logic()->boundUserName, "alice");
        EXPECT_STREQ(logic()->displayName, "Alice A");
    }
    EXPECT_EQ(logic()->userLanguageIndex, 3u);
    EXPECT_EQ(logic()->maxSendBitrate.load(), 512000);
    EXPECT_EQ(logic()->maxReceiveBitrate.load(), 1024000);
    EXPECT_TRUE(logic()->signInThroughClient);
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "DSCP values are received from portal are Audio = 46 Video = 34, Data = "
                        "18, Signaling = 40 & Oam = 8"),
              1u);

    // The desktop's view of the sign-in, in the order the road and the core give it (the
    // sign-in's reset of the manager connection reports it inactive first).
    EXPECT_EQ(SignInEvents(),
              (std::vector<std::string>{"2300", "400.0", "300", "400.1", "400.2", "2302", "2303"}));
    const auto loginEvents = EventsOf(NABRO_CLIENT_OUT_EVENT_LOGIN);
    ASSERT_EQ(loginEvents.size(), 1u);
    EXPECT_EQ(Word(loginEvents[0], 0), 0u);
    const auto linked = EventsOf(NABRO_CLIENT_OUT_EVENT_LINKED);
    ASSERT_EQ(linked.size(), 1u);
    EXPECT_EQ(Word(linked[0], 0), 0u);

    // After the bind: the token with the endpoint and the access key; with it the portal is up.
    // The link's answer was the account record (its entity is the user's own), so no MyAccount
    // is asked: the status goes out at once and the contacts cache starts; the endpoint details
    // follow the features the sign-in stored.
    ASSERT_TRUE(WaitForAction("GenerateAuthTokenRequest")) << LoginState();
    const StandinRequest token = ActionRequests("GenerateAuthTokenRequest")[0];
    EXPECT_NE(token.body.find(kLoginEndpoint), std::string::npos) << token.body;
    EXPECT_EQ(AppLogicTestBasic(token), "alice:" + expected);
    ASSERT_TRUE(WaitForAction("SetEndpointDetails")) << LoginState();
    ASSERT_TRUE(WaitForAction("SearchMyContactsRequest")) << LoginState();
    EXPECT_TRUE(ActionRequests("MyAccountRequest").empty());
    EXPECT_EQ(ActionRequests("GetPortalFeaturesRequest").size(), 1u);  // the sign-in's
    const StandinRequest details = ActionRequests("SetEndpointDetails")[0];
    EXPECT_NE(details.body.find(kLoginEndpoint), std::string::npos) << details.body;
    EXPECT_EQ(AppLogicTestBasic(details), std::string("alice:") + kLoginToken);
    EXPECT_STREQ(AppConfigurationGetAuthToken(core_->configuration()), kLoginToken);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Starting cache for my contacts"), 1u);
    ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS, 1, 20000))
        << LoginState();
    ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_UNNAMED_2715, 1, 20000)) << LoginState();
    const auto status = EventsOf(NABRO_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].payload, (std::vector<uint8_t>{1, 1}));  // a 3.1 portal issues tokens
    char entity[129] = {};
    AppLogicGetMyEntityId(logic(), entity, sizeof entity);
    EXPECT_STREQ(entity, "ent-alice");
    NabroClientPortalFeatureList features{};
    const auto lists = EventsOf(NABRO_CLIENT_OUT_EVENT_UNNAMED_2715);
    ASSERT_EQ(lists.back().payload.size(), sizeof features);
    memcpy(&features, lists.back().payload.data(), sizeof features);
    bool endpointDetails = false;
    for (uint32_t i = 0; i < std::min<uint32_t>(features.count, 16); ++i)
        endpointDetails |= features.features[i].feature == 12 && features.features[i].enabled;
    EXPECT_TRUE(endpointDetails);

    // The manager's call, then the user's leave.
    JoinByManager();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(logic()->callState.load(), static_cast<uint32_t>(APP_STATE_JOINED));
    Leave();

    SignOffAndStop();
    // The credentials of the run reach no log line.
    for (uint32_t level = 0; level < 8; ++level)
        for (const std::string& secret :
             {std::string(kLoginPassword), std::string(kLoginPak), expected,
              PortalBase64Encode(std::string("alice:") + kLoginPassword)})
            EXPECT_EQ(log.CountContaining(level, secret), 0u) << level << " " << secret;
}
namespace
{
// The records of the room settings and control-all in-events.
struct LoginRoomSettings
{
    uint32_t requestId;
    uint32_t roomKind;  // 1 own room, 2 the current conference's
    uint32_t setting;   // 1 lock, 2 unlock
    char text[17];
};
struct LoginControlAll
{
    uint32_t requestId;
    uint32_t command;
    char pin[17];
    char conference[129];
};
}  // namespace

// The manager binds a user name longer than the XML parser's run limit: at the NCAP layer the name
// is split by a comment, a character reference and CDATA, at the EMCP layer the NCAP document's
// base64 text by comments, so every parser takes it. The configuration store refuses it with an
// ERROR and keeps the user it had; config.xml reads again (our reader and xmllint).
TEST_F(AppLogicLoginRunTest, ABoundUserNameConfigXmlCannotHoldIsRefused)
{
    ScriptPortal(0.1);
    std::vector<uint32_t> states;
    std::string response;
    LoginAndBind(&states, &response);
    if (HasFatalFailure())
        return;
    ASSERT_STREQ(AppConfigurationGetUserID(core_->configuration()), "alice");

    const std::string half(6000, 'n');
    const std::string name = half + "<!-- -->" + half + "&#110;<![CDATA[" + half + "]]>";
    const std::string base64 = PortalBase64Encode(
        AppLogicTestNcapRequest(43, "<BindUser><Username>" + name + "</Username><Challenge>" +
                                        std::string(kLoginChallenge) + "</Challenge></BindUser>"));
    std::string split;
    for (size_t i = 0; i < base64.size(); i += 8000)
        split += (i == 0 ? "" : "<!-- -->") + base64.substr(i, 8000);
    LogCapture log("error");
    ASSERT_TRUE(ManagerSend("<AppMsg><AppMsg>" + split + "</AppMsg></AppMsg>"));
    ASSERT_TRUE(RuxTestWaitFor([&] { return !NcapResponse(43).empty(); })) << LoginState();
    EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                        "Value of User ID refused: config.xml cannot hold a text "
                        "run longer than the reader takes"),
              1u);
    // Compared without printing: a failure would show 18,000 letters.
    EXPECT_TRUE(strcmp(AppConfigurationGetUserID(core_->configuration()), "alice") == 0);
    // Both parsers took the name: the bind was answered.
    EXPECT_EQ(AppLogicTestElementTexts(NcapResponse(43), "ResponseCode"),
              std::vector<std::string>{"OK"});
    const std::string file = core_->directory() + "config.xml";
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    AppConfigurationXml database;
    ASSERT_NE(AppConfigurationXmlConstruct(&database, RuxAllocatorGetDefault()), nullptr);
    EXPECT_TRUE(AppConfigurationXmlParse(&database, text.c_str()));
    AppConfigurationXmlDestruct(&database);
    EXPECT_EQ(CommandOutput("xmllint --noout '" + file + "' 2>&1"), "");
}

// Signed in by LOGIN, alice's own room is locked and unlocked with her entity; the current room
// only while joined, with the conference's ID the portal gives, and the control of all
// participants sends each command's request; every answer comes back with its request id.
TEST_F(AppLogicLoginRunTest, RoomsAndParticipantsAreControlledAtThePortal)
{
    ScriptPortal(0);
    LogCapture log;
    std::vector<uint32_t> states;
    std::string response;
    LoginAndBind(&states, &response);
    if (HasFatalFailure())
        return;
    // The portal is up with the token and the account known.
    ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS, 1, 20000))
        << LoginState();

    auto results = [&](uint32_t number)
    {
        std::vector<std::vector<uint32_t> > out;
        for (const AppLogicRecordedEvent& e : EventsOf(number))
            out.push_back({Word(e, 0), Word(e, 1), Word(e, 2)});
        return out;
    };
    auto settings = [&](uint32_t id, uint32_t kind, uint32_t setting)
    {
        LoginRoomSettings r{id, kind, setting, {}};
        core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_CONTROL_CONFERENCE_ROOM_SETTINGS, &r, sizeof r);
    };
    const uint32_t roomResult = NABRO_CLIENT_OUT_EVENT_CONTROL_CONFERENCE_ROOM_SETTINGS_RESULT;
    // Not joined: the current room is refused at once; the own room goes to the portal.
    settings(5, 2, 1);
    settings(6, 1, 1);
    settings(7, 1, 2);
    ASSERT_TRUE(rec().WaitFor(roomResult, 3, 20000)) << LoginState();
    // The refusal at once; the portal's two answers in whichever order they came (0: done).
    std::vector<std::vector<uint32_t> > own = results(roomResult);
    EXPECT_EQ(own[0], (std::vector<uint32_t>{5, 1, 1025}));
    std::sort(own.begin() + 1, own.end());
    EXPECT_EQ(own, (std::vector<std::vector<uint32_t> >{{5, 1, 1025}, {6, 1, 0}, {7, 2, 0}}));
    EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                        "Ignoring the request to change currect active room setting received in "
                        "state = 0"),
              1u);
    for (const char* action : {"LockRoomRequest", "UnlockRoomRequest"})
    {
        const std::vector<StandinRequest> requests = ActionRequests(action);
        ASSERT_EQ(requests.size(), 1u) << action;
        EXPECT_NE(requests[0].body.find(">ent-alice<"), std::string::npos) << requests[0].body;
        EXPECT_EQ(AppLogicTestBasic(requests[0]), std::string("alice:") + kLoginToken);
    }

    JoinByManager();
    if (HasFatalFailure())
        return;
    // Joined: the current room, named by the conference's ID (the manager's join gave it).
    settings(8, 2, 1);
    settings(9, 2, 2);
    ASSERT_TRUE(rec().WaitFor(roomResult, 5, 20000)) << LoginState();
    std::vector<std::vector<uint32_t> > current = results(roomResult);
    std::sort(current.begin() + 3, current.end());
    EXPECT_EQ(current[3], (std::vector<uint32_t>{8, 1, 0}));
    EXPECT_EQ(current[4], (std::vector<uint32_t>{9, 2, 0}));
    ASSERT_TRUE(WaitForAction("UnlockRoomRequest", 2)) << LoginState();
    EXPECT_NE(ActionRequests("LockRoomRequest").back().body.find(">conf1<"), std::string::npos)
        << ActionRequests("LockRoomRequest").back().body;
    EXPECT_NE(ActionRequests("UnlockRoomRequest").back().body.find(">conf1<"), std::string::npos);
    EXPECT_TRUE(ActionRequests("GetConferenceIDRequest").empty());

    // The control of all participants: commands 1 to 7, then an unknown one.
    const uint32_t controlResult =
        NABRO_CLIENT_OUT_EVENT_CONFERENCE_CONTROL_ALL_PARTICIPANTS_RESULT;
    const struct
    {
        uint32_t command;
        const char* action;
        const char* line;
    } commands[] = {
        {1, "disconnectConferenceAllRequest",
         "Request received from application to drop all participants from conference"},
        {2, "muteAudioServerAllRequest",
         "Request received from application to server mute all participants of conference"},
        {3, "muteAudioServerAllRequest",
         "Request received from application to server unmute all participants of conference"},
        {4, "muteAudioClientAllRequest",
         "Request received from application to client mute (silence) all participants of "
         "conference"},
        {5, "muteVideoServerAllRequest",
         "Request received from application to trun on server privacy for all participants of "
         "conference"},
        {6, "muteVideoServerAllRequest",
         "Request received from application to trun off server privacy for all participants of "
         "conference"},
        {7, "muteVideoClientAllRequest",
         "Request received from application to turn on user controllable privacy for all "
         "participants of conference"},
    };
    for (const auto& c : commands)
    {
        SCOPED_TRACE(c.command);
        const size_t before = ActionRequests(c.action).size();
        LoginControlAll r{20 + c.command, c.command, {}, {}};
        core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_CONFERENCE_CONTROL_ALL_PARTICIPANTS, &r,
                            sizeof r);
        ASSERT_TRUE(rec().WaitFor(controlResult, c.command, 20000)) << LoginState();
        EXPECT_EQ(results(controlResult).back(),
                  (std::vector<uint32_t>{20 + c.command, c.command, 1000}));
        EXPECT_EQ(ActionRequests(c.action).size(), before + 1);
        EXPECT_NE(ActionRequests(c.action).back().body.find(">conf1<"), std::string::npos)
            << ActionRequests(c.action).back().body;
        EXPECT_EQ(log.Count(RUX_LOG_INFO, c.line), 1u);
    }
    const size_t portalBefore = PortalRequests().size();
    LoginControlAll unknown{40, 9, {}, {}};
    core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_CONFERENCE_CONTROL_ALL_PARTICIPANTS, &unknown,
                        sizeof unknown);
    ASSERT_TRUE(rec().WaitFor(controlResult, 8, 20000)) << LoginState();
    EXPECT_EQ(results(controlResult).back(), (std::vector<uint32_t>{40, 9, 1001}));
    EXPECT_EQ(PortalRequests().size(), portalBefore);

    Leave();
    SignOffAndStop();
}
// Signed in by LOGIN with the manager active: a search through the portal service answers 3000
// {1, …}; a room link on the session's portal joins as the signed-in user (the room of its key,
// then the join, with the session's credentials), sets the privacy and mute flags it carries and
// reaches JOINED with the manager's JoinConf; a direct call reaches the portal, waits for the
// manager, and is joined the same way.
TEST_F(AppLogicLoginRunTest, RoomLinksAndPortalServicesOfTheSignedInUser)
{
    ScriptPortal(0);
    LogCapture log;
    std::vector<uint32_t> states;
    std::string response;
    LoginAndBind(&states, &response);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS, 1, 20000))
        << LoginState();
    const std::string credentials = std::string("alice:") + kLoginToken;

    // The search.
    NabroClientPrivateSoapInEventSearch search{};
    search.head = {1, 61};
    search.limit = 10;
    strcpy(search.query, "bob");
    core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_PORTAL_SERVICE, &search, sizeof search);
    ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_PORTAL_SERVICE, 1, 20000)) << LoginState();
    EXPECT_EQ(Word(EventsOf(NABRO_CLIENT_OUT_EVENT_PORTAL_SERVICE)[0], 0), 1u);
    EXPECT_EQ(Word(EventsOf(NABRO_CLIENT_OUT_EVENT_PORTAL_SERVICE)[0], 1), 1000u);
    ASSERT_EQ(ActionRequests("SearchRequest").size(), 1u);
    EXPECT_NE(ActionRequests("SearchRequest")[0].body.find(">bob<"), std::string::npos);
    EXPECT_EQ(AppLogicTestBasic(ActionRequests("SearchRequest")[0]), credentials);

    // The room link on the session's portal (the host in another case).
    NabroClientInEventRoomLink link{};
    snprintf(link.portalUri, sizeof link.portalUri, "HTTPS://127.0.0.1:%d%s/join/r1",
             standin_.Port("https"), prefix_.c_str());
    strcpy(link.roomKey, "k-r1");
    link.privacy = 1;
    link.micMuted = 1;
    link.speakerMuted = 0;
    core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_ROOM_LINK_EX, &link, sizeof link);
    ASSERT_TRUE(WaitForAction("joinConferenceInput")) << LoginState();
    const std::vector<StandinRequest> rooms = ActionRequests("getEntityByRoomKey");
    ASSERT_EQ(rooms.size(), 1u);
    EXPECT_NE(rooms[0].body.find(">k-r1<"), std::string::npos) << rooms[0].body;
    EXPECT_EQ(AppLogicTestBasic(rooms[0]), credentials);
    const StandinRequest join = ActionRequests("joinConferenceInput")[0];
    EXPECT_NE(join.body.find(">room-k-r1<"), std::string::npos) << join.body;
    EXPECT_EQ(AppLogicTestBasic(join), credentials);
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "Request to join to conference using room link with Privacy On local mic "
                        "muted and local speaker unmuted. Joining as signed-in user"),
              1u);
    EXPECT_TRUE(logic()->videoPrivacy);
    EXPECT_TRUE(logic()->micMuted);
    EXPECT_FALSE(logic()->speakerMuted);
    ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_ROOM_LINK, 1, 20000)) << LoginState();
    const auto linkEvents = EventsOf(NABRO_CLIENT_OUT_EVENT_ROOM_LINK);
    EXPECT_EQ(Word(linkEvents.back(), 0), 0u);
    EXPECT_EQ(Word(linkEvents.back(), 1), 6u);  // joined
    JoinByManager();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(logic()->micMuted);
    EXPECT_TRUE(logic()->videoPrivacy);
    Leave();

    // The direct call: the portal rings bob and the call waits for the manager.
    NabroClientPrivateSoapInEventDirectCall call{};
    call.head = {0, 62};
    call.kind = 1;
    strcpy(call.entityID, "ent-bob");
    core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_PORTAL_SERVICE, &call, sizeof call);
    ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_PORTAL_SERVICE, 2, 20000)) << LoginState();
    const auto calls = EventsOf(NABRO_CLIENT_OUT_EVENT_PORTAL_SERVICE);
    EXPECT_EQ(Word(calls[1], 0), 0u);
    EXPECT_EQ(Word(calls[1], 1), 1000u);
    ASSERT_EQ(ActionRequests("DirectCallRequest").size(), 1u);
    EXPECT_NE(ActionRequests("DirectCallRequest")[0].body.find(">ent-bob<"), std::string::npos);
    EXPECT_EQ(AppLogicTestBasic(ActionRequests("DirectCallRequest")[0]), credentials);
    JoinByManager();
    if (HasFatalFailure())
        return;
    Leave();

    SignOffAndStop();
}
// No session: a room link joins as a guest. Without a display name it is refused with 1008;
// with one the guest road signs in at the link's portal without credentials, the manager named
// in its answer registers and binds the guest (the challenge answered with the guest's key, no
// "User ID" stored), the road joins and the manager's JoinConf reaches JOINED; the guest call's
// end leaves the client signed out, as no user signed in before.
TEST_F(AppLogicLoginRunTest, ARoomLinkWithoutASessionJoinsAsAGuest)
{
    ScriptPortal(0);
    LogCapture log;
    NabroClientInEventRoomLink link{};
    snprintf(link.portalUri, sizeof link.portalUri, "https://127.0.0.1:%d%s",
             standin_.Port("https"), prefix_.c_str());
    strcpy(link.roomKey, "k-g1");
    core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_ROOM_LINK_EX, &link, sizeof link);
    ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_ROOM_LINK, 1, 20000)) << LoginState();
    EXPECT_EQ(Word(EventsOf(NABRO_CLIENT_OUT_EVENT_ROOM_LINK)[0], 0), 1008u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                        "Attempted to join Conf via Room Link with zero length displaytName"),
              1u);
    EXPECT_TRUE(PortalRequests().empty());

    strcpy(link.displayName, "Gina");
    core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_ROOM_LINK_EX, &link, sizeof link);
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            return logic()->signInState.load() == SIGN_IN_STATE_WAIT_ACTIVE &&
                   ManagerState() == MANAGER_STATE_REGISTERED;
        },
        kLoginRoadMs))
        << "the guest road's wait for the bind" << LoginState();
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "Request to join to conference using room link with Privacy Off local mic "
                        "unmuted and local speaker unmuted. Joining as guest user"),
              1u);
    // The guest road asks without credentials.
    for (const StandinRequest& r : PortalRequests())
    {
        EXPECT_EQ(AppLogicTestBasic(r), "") << Action(r);
        EXPECT_NE(r.path.find("NabroPortalGuestService"), std::string::npos) << r.path;
    }
    const std::vector<StandinRequest> guests = ActionRequests("logInGuest");
    ASSERT_EQ(guests.size(), 1u);
    EXPECT_NE(guests[0].body.find(">Gina<"), std::string::npos) << guests[0].body;
    EXPECT_NE(guests[0].body.find(">k-g1<"), std::string::npos) << guests[0].body;
    EXPECT_EQ(ActionRequests("linkEndpointGuest").size(), 1u);

    ASSERT_TRUE(ManagerNcap(AppLogicTestNcapRequest(
        42, "<BindUser><Username>Guest 17</Username><Challenge>" + std::string(kLoginChallenge) +
                "</Challenge><UserProfile><DisplayName>Gina</DisplayName></UserProfile>"
                "</BindUser>")));
    ASSERT_TRUE(RuxTestWaitFor([&] { return !NcapResponse(42).empty(); })) << LoginState();
    const uint8_t m = AppConfigurationGetBindUserChallengeMultiplier(core_->configuration());
    const std::string expected = AppLogicTestReferenceResponse(kLoginChallenge, kLoginPak, m);
    EXPECT_EQ(AppLogicTestElementTexts(NcapResponse(42), "ChallengeResponse"),
              std::vector<std::string>{expected});
    EXPECT_STREQ(AppConfigurationGetUserID(core_->configuration()), "");
    ASSERT_TRUE(WaitForAction("joinConferenceGuest")) << LoginState();
    EXPECT_EQ(ActionRequests("SetEndpointDetails").size(), 1u);
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            const auto events = EventsOf(NABRO_CLIENT_OUT_EVENT_ROOM_LINK);
            return !events.empty() && Word(events.back(), 1) == 6;
        },
        20000))
        << "the guest's room link joined" << LoginState();
    EXPECT_EQ(Word(EventsOf(NABRO_CLIENT_OUT_EVENT_ROOM_LINK).back(), 0), 0u);
    JoinByManager();
    if (HasFatalFailure())
        return;
    // The session the core applied was the guest's.
    const auto signIns = EventsOf(NABRO_CLIENT_OUT_EVENT_SIGN_IN);
    ASSERT_EQ(signIns.size(), 1u);
    NabroClientOutEventSignIn signIn{};
    ASSERT_EQ(signIns[0].payload.size(), sizeof signIn);
    memcpy(&signIn, signIns[0].payload.data(), sizeof signIn);
    EXPECT_EQ(signIn.guest, 1);
    Leave();
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            return log.Count(RUX_LOG_INFO,
                             "No user signedin information after guest disconnected - will "
                             "remain in logedout state") == 1;
        }))
        << [&]
    {
        std::string t;
        for (const std::string& line : log.Messages(RUX_LOG_INFO, "")) t += line + "\n";
        return t;
    }();
    EXPECT_TRUE(WaitForPortalThreads()) << LoginState();
    ASSERT_TRUE(core_->Stop()) << LoginState();
    for (uint32_t level = 0; level < 8; ++level)
        for (const std::string& secret : {std::string(kLoginPak), expected})
            EXPECT_EQ(log.CountContaining(level, secret), 0u) << level << " " << secret;
}
#endif

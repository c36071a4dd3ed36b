// Logins, room links, the local helper's events, the automatic login and the credential report
// against a started core in test storage; the portal stand-in records the queued requests and
// answers them from a thread of its own.

#include "AppLogicLogin.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "AppConfiguration.h"
#include "AppFakeAppClients.h"
#include "AppFakePortal.h"
#include "AppLogic.h"
#include "AppLogicCall.h"
#include "AppLogicInternal.h"
#include "AppLogicPortal.h"
#include "AppLogicSession.h"
#include "AppLogicTestCore.h"
#include "NabroClientCodes.h"
#include "NabroClientPortalRecords.h"
#include "NabroClientSoapDispatch.h"
#include "NabroClientValues.h"
#include "RuxLogCapture.h"
#include "RuxMutex.h"
#include "RuxTestClock.h"

namespace
{
template <typename T>
T LoginTestRecordOf(const AppLogicRecordedEvent& event)
{
    T out{};
    memcpy(&out, event.payload.data(), std::min(sizeof out, event.payload.size()));
    return out;
}

// A web page's join request as the helper endpoint hands it in.
NabroClientSignedInRecord LoginTestJoinRequest()
{
    NabroClientSignedInRecord r{};
    strcpy(r.nmHost, "evil-nm.test");
    strcpy(r.nmPort, "17992");
    strcpy(r.userName, "mallory");
    strcpy(r.pak, "pak-mallory");
    strcpy(r.portalAddress, "https://evil.test/services/");
    strcpy(r.portalVersion, "3.1.0");
    strcpy(r.nmIdentity, "evil-id");
    return r;
}

class AppLogicLoginTest : public ::testing::Test
{
protected:
    explicit AppLogicLoginTest(bool clock = false) : core_(clock) {}
    void SetUp() override
    {
        AppFakeAppClients::Get().Reset();
        AppFakePortal().Reset();
        ASSERT_TRUE(core_.Start());
        AppFakeAppClients::Get().Reset();
        AppFakePortal().Reset();
        AppConfiguration* c = core_.configuration();
        ASSERT_TRUE(AppConfigurationSetServerAddress(c, "nm.test"));
        ASSERT_TRUE(AppConfigurationSetNabroManagerId(c, "nm-id"));
        ASSERT_TRUE(AppConfigurationSetPortalAddress(c, "https://Portal.Test/services/"));
        ASSERT_TRUE(AppConfigurationSetUserID(c, "alice"));
        ASSERT_TRUE(AppConfigurationSetPassword(c, "pw-alice"));
        ASSERT_TRUE(AppConfigurationSetPortalVersion(c, "3.1.0"));
        logic()->signInState = SIGN_IN_STATE_IDLE;
    }
    void TearDown() override
    {
        for (const char* secret : {"pw-alice", "pw-bob", "pak-mallory", "cookie-secret"})
            for (uint32_t level : {RUX_LOG_DEBUG, RUX_LOG_INFO, RUX_LOG_WARNING, RUX_LOG_ERROR})
                EXPECT_EQ(log_.CountContaining(level, secret), 0u) << secret;
    }
    AppLogic* logic() { return core_.logic(); }
    void Settle()
    {
        const size_t before = log_.Count(RUX_LOG_WARNING, "Received unknown event from GUI!");
        core_.PostGuiEvent(50);
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            { return log_.Count(RUX_LOG_WARNING, "Received unknown event from GUI!") > before; }));
    }
    void Gui(uint32_t number, const void* record, size_t size)
    {
        core_.PostGuiEvent(number, record, size);
        Settle();
    }
    void Helper(uint32_t event, const void* record, size_t size)
    {
        std::thread([&] { AppLogicOnHelperEvent(event, record, size, logic()); }).join();
        Settle();
    }
    std::vector<AppLogicRecordedEvent> EventsOf(uint32_t number)
    {
        std::vector<AppLogicRecordedEvent> out;
        for (const AppLogicRecordedEvent& e : core_.recorder().Events())
            if (e.number == number)
                out.push_back(e);
        return out;
    }
    std::vector<uint32_t> Numbers()
    {
        std::vector<uint32_t> out;
        for (const AppLogicRecordedEvent& e : core_.recorder().Events()) out.push_back(e.number);
        return out;
    }
    // The events given to the window since the first `before` of them, without the subscription
    // notices that come and go with the contacts' presence.
    std::vector<uint32_t> NumbersSince(size_t before)
    {
        std::vector<uint32_t> after;
        const std::vector<uint32_t> numbers = Numbers();
        for (size_t i = before; i < numbers.size(); ++i)
            if (numbers[i] != NABRO_CLIENT_OUT_EVENT_SUBSCRIBING)
                after.push_back(numbers[i]);
        return after;
    }
    NabroClientInEventLogIn Login(const char* user, const char* password)
    {
        NabroClientInEventLogIn login{};
        strcpy(login.portalAddress, "portal.test:8443");
        strcpy(login.userName, user);
        strcpy(login.password, password);
        login.clientType = 7;
        return login;
    }

    AppLogicTestCore core_;
    LogCapture log_;
};

TEST_F(AppLogicLoginTest, LoginTable)
{
    // A login running: refused, and nothing else, not even a sign-off.
    logic()->signInState = SIGN_IN_STATE_LINKING;
    auto bob = Login("bob", "pw-bob");
    Gui(NABRO_CLIENT_IN_EVENT_LOGIN, &bob, sizeof bob);
    EXPECT_EQ(log_.Count(RUX_LOG_WARNING, "Tried to log-in when loginState = 8"), 1u);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "Sending request to sign-out"), 0u);
    EXPECT_TRUE(AppFakePortal().Queued().empty());
    EXPECT_STREQ(AppConfigurationGetUserID(core_.configuration()), "alice");

    // Accepted: signed off first (the exception kept), then LogIn with the record's texts only.
    logic()->signInState = SIGN_IN_STATE_IDLE;
    ASSERT_TRUE(AppConfigurationSetverifyCertPortalAcct(core_.configuration(),
                                                        "https://portal.test/services/;bob"));
    Gui(NABRO_CLIENT_IN_EVENT_LOGIN, &bob, sizeof bob);
    EXPECT_EQ(logic()->signInState.load(), SIGN_IN_STATE_PORTAL_VERSION);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "Sending request to sign-out"), 1u);
    EXPECT_STREQ(AppConfigurationGetverifyCertPortalAcct(core_.configuration()),
                 "https://portal.test/services/;bob");
    const auto logins = AppFakePortal().QueuedOf(NABRO_CLIENT_PRIVATE_SOAP_LOGIN);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].portal, "");
    EXPECT_EQ(logins[0].user, "");
    EXPECT_EQ(logins[0].password, "");
    NabroClientPrivateSoapInEventLogIn queued;
    ASSERT_EQ(logins[0].record.size(), sizeof queued);
    memcpy(&queued, logins[0].record.data(), sizeof queued);
    EXPECT_STREQ(queued.portal, "portal.test:8443");
    EXPECT_STREQ(queued.userName, "bob");
    EXPECT_STREQ(queued.password, "pw-bob");
    EXPECT_EQ(queued.clientType, 7u);
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_SIGNED_OUT), 0u);  // reason 0

    // An empty password: signed off, then LOGIN, LINKED and SIGNED_OUT with 401.
    AppFakePortal().Reset();
    logic()->signInState = SIGN_IN_STATE_IDLE;
    auto empty = Login("bob", "");
    const size_t before = core_.recorder().Events().size();
    Gui(NABRO_CLIENT_IN_EVENT_LOGIN, &empty, sizeof empty);
    EXPECT_EQ(log_.Count(RUX_LOG_WARNING, "Attempted Login with zero length username or password"),
              1u);
    EXPECT_TRUE(AppFakePortal().Queued().empty());
    EXPECT_EQ(logic()->signInState.load(), SIGN_IN_STATE_IDLE);
    const std::vector<uint32_t> after = NumbersSince(before);
    EXPECT_EQ(after,
              (std::vector<uint32_t>{NABRO_CLIENT_OUT_EVENT_LOGIN, NABRO_CLIENT_OUT_EVENT_LINKED,
                                     NABRO_CLIENT_OUT_EVENT_SIGNED_OUT}));
    const auto login =
        LoginTestRecordOf<NabroClientOutEventLogIn>(EventsOf(NABRO_CLIENT_OUT_EVENT_LOGIN).back());
    EXPECT_EQ(login.result, 401u);
    EXPECT_STREQ(login.portalAddress, "portal.test:8443");
    EXPECT_STREQ(login.userName, "bob");
    EXPECT_EQ(
        LoginTestRecordOf<NabroClientOutEventLinked>(EventsOf(NABRO_CLIENT_OUT_EVENT_LINKED).back())
            .status,
        401u);
    const auto out = LoginTestRecordOf<NabroClientOutEventSignedOut>(
        EventsOf(NABRO_CLIENT_OUT_EVENT_SIGNED_OUT).back());
    EXPECT_EQ(out.cause, 0u);
    EXPECT_EQ(out.status, 401u);
    // The certificate login needs no password.
    logic()->loginType = 4;
    Gui(NABRO_CLIENT_IN_EVENT_LOGIN, &empty, sizeof empty);
    EXPECT_EQ(AppFakePortal().QueuedOf(NABRO_CLIENT_PRIVATE_SOAP_LOGIN).size(), 1u);
    EXPECT_EQ(logic()->signInState.load(), SIGN_IN_STATE_PORTAL_VERSION);
}

TEST_F(AppLogicLoginTest, RoomLinkTable)
{
    auto link = [](const char* uri, const char* key, const char* name)
    {
        NabroClientInEventRoomLink l{};
        strcpy(l.portalUri, uri);
        strcpy(l.roomKey, key);
        strcpy(l.displayName, name);
        strcpy(l.roomPin, "4321");
        l.value = 9;
        strcpy(l.reference, "ref-1");
        strcpy(l.locationTag, "tag-1");
        return l;
    };
    struct Row
    {
        uint32_t signIn, manager;
        NabroClientInEventRoomLink link;
        uint32_t result;   // ROOM_LINK result, 0 none
        uint32_t request;  // queued request, 0 none
    };
    const Row rows[] = {
        {SIGN_IN_STATE_LOGIN, MANAGER_STATE_ACTIVE, link("https://portal.test/join/r1", "r1", "A"),
         2007, 0},
        {SIGN_IN_STATE_IDLE, MANAGER_STATE_ACTIVE, link("", "r1", "A"), 2006, 0},
        {SIGN_IN_STATE_IDLE, MANAGER_STATE_ACTIVE, link("https://portal.test/join/r1", "", "A"),
         2006, 0},
        {SIGN_IN_STATE_IDLE, MANAGER_STATE_ACTIVE, link("https://portal.test/join/r1", "r1", ""), 0,
         NABRO_CLIENT_PRIVATE_SOAP_JOIN_WITH_ROOMKEY},
        {SIGN_IN_STATE_IDLE, MANAGER_STATE_REGISTERED,
         link("https://portal.test/join/r1", "r1", "Guest G"), 0,
         NABRO_CLIENT_PRIVATE_SOAP_GUEST_LINK},
        {SIGN_IN_STATE_IDLE, MANAGER_STATE_REGISTERED,
         link("https://portal.test/join/r1", "r1", ""), 1008, 0},
        {SIGN_IN_STATE_IDLE, MANAGER_STATE_ACTIVE, link("https://other.test/join/r1", "r1", "G"), 0,
         NABRO_CLIENT_PRIVATE_SOAP_GUEST_LINK},
    };
    for (const Row& row : rows)
    {
        AppFakePortal().Reset();
        logic()->signInState = row.signIn;
        logic()->managerState = row.manager;
        const size_t results = core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_ROOM_LINK);
        Gui(NABRO_CLIENT_IN_EVENT_ROOM_LINK_EX, &row.link, sizeof row.link);
        auto sent = EventsOf(NABRO_CLIENT_OUT_EVENT_ROOM_LINK);
        if (row.result)
        {
            ASSERT_EQ(sent.size(), results + 1);
            const auto out = LoginTestRecordOf<NabroClientOutEventRoomLink>(sent.back());
            EXPECT_EQ(out.result, row.result);
            EXPECT_EQ(out.stage, 0u);
            EXPECT_STREQ(out.text, "");
            EXPECT_TRUE(AppFakePortal().Queued().empty());
            continue;
        }
        EXPECT_EQ(sent.size(), results);
        const auto queued = AppFakePortal().QueuedOf(row.request);
        ASSERT_EQ(queued.size(), 1u) << row.link.portalUri;
        NabroClientPrivateSoapInEventRoomKey r;
        ASSERT_EQ(queued[0].record.size(), sizeof r);
        memcpy(&r, queued[0].record.data(), sizeof r);
        EXPECT_STREQ(r.portal, row.link.portalUri);
        EXPECT_STREQ(r.roomKey, "r1");
        EXPECT_STREQ(r.PIN, "4321");
        EXPECT_STREQ(r.referenceNumber, "ref-1");
        EXPECT_EQ(r.clientType, 9u);
        if (row.request == NABRO_CLIENT_PRIVATE_SOAP_JOIN_WITH_ROOMKEY)
        {
            EXPECT_EQ(queued[0].portal, "https://Portal.Test/services/");
            EXPECT_EQ(queued[0].user, "alice");
            EXPECT_EQ(queued[0].password, "pw-alice");
        }
        else
        {
            EXPECT_EQ(queued[0].portal, row.link.portalUri);
            EXPECT_EQ(queued[0].user, "");
            EXPECT_EQ(queued[0].password, "");
            EXPECT_STREQ(r.guestName, row.link.displayName);
            EXPECT_STREQ(r.requestLocationTag, "tag-1");
        }
    }
    EXPECT_EQ(
        log_.Count(RUX_LOG_WARNING, "Attempted to join Conf via Room Link when loginState = 5"),
        1u);
    EXPECT_EQ(log_.Count(RUX_LOG_WARNING,
                         "Attempted to join Conf via Room Link with zero length displaytName"),
              1u);

    // The join options set the three flags; the short in-event leaves the last field empty.
    logic()->managerState = MANAGER_STATE_REGISTERED;
    AppFakePortal().Reset();
    auto options = link("https://portal.test/join/r2", "r2", "G");
    options.privacy = 1;
    options.micMuted = 2;
    options.speakerMuted = 1;
    Gui(NABRO_CLIENT_IN_EVENT_ROOM_LINK, &options, kAppLogicRoomLinkShortSize);
    EXPECT_TRUE(logic()->videoPrivacy.load());
    EXPECT_FALSE(logic()->micMuted.load());
    EXPECT_TRUE(logic()->speakerMuted.load());
    EXPECT_EQ(log_.Count(RUX_LOG_INFO,
                         "Request to join to conference using room link with Privacy On local mic "
                         "unmuted and local speaker muted. Joining as guest user"),
              1u);
    const auto queued = AppFakePortal().QueuedOf(NABRO_CLIENT_PRIVATE_SOAP_GUEST_LINK);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_STREQ(
        reinterpret_cast<const NabroClientPrivateSoapInEventRoomKey*>(queued[0].record.data())
            ->requestLocationTag,
        "");
}

TEST_F(AppLogicLoginTest, AWebPagesSignInIsOnlyHandedToTheDesktop)
{
    const std::string before = core_.ReadConfigXml();
    const auto request = LoginTestJoinRequest();
    Helper(APP_HELPEREVENT_SIGNIN, &request, sizeof request);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "Received browser signin - APP_HELPEREVENT_SIGNIN"), 1u);
    auto prompts = EventsOf(NABRO_CLIENT_PRIVATE_OUT_EVENT_GUEST_CONFERENCE_BEGIN_PROMPT);
    ASSERT_EQ(prompts.size(), 1u);
    ASSERT_EQ(prompts[0].payload.size(), sizeof request);
    EXPECT_EQ(memcmp(prompts[0].payload.data(), &request, sizeof request), 0);
    EXPECT_EQ(core_.ReadConfigXml(), before);
    EXPECT_STREQ(AppConfigurationGetServerAddress(core_.configuration()), "nm.test");
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_SIGN_IN), 0u);
    EXPECT_TRUE(AppFakePortal().Queued().empty());
    EXPECT_EQ(logic()->signInState.load(), SIGN_IN_STATE_IDLE);

    // The desktop's LOGIN after the user confirmed signs in.
    NabroClientInEventLogIn login{};
    strcpy(login.portalAddress, request.portalAddress);
    strcpy(login.userName, request.userName);
    strcpy(login.password, request.pak);
    Gui(NABRO_CLIENT_IN_EVENT_LOGIN, &login, sizeof login);
    EXPECT_EQ(AppFakePortal().QueuedOf(NABRO_CLIENT_PRIVATE_SOAP_LOGIN).size(), 1u);
    EXPECT_EQ(logic()->signInState.load(), SIGN_IN_STATE_PORTAL_VERSION);
}

TEST_F(AppLogicLoginTest, AConfirmedBrowserSignIn)
{
    auto request = LoginTestJoinRequest();
    strcpy(request.nmHost, "nm2.test");
    // While a login runs it is ignored.
    logic()->signInState = SIGN_IN_STATE_WAIT_ACTIVE;
    LogicApplyBrowserSignIn(logic(), &request);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO,
                         "Received browser signin is ignored while user signin (state = 10) is in "
                         "progress"),
              1u);
    EXPECT_STREQ(AppConfigurationGetServerAddress(core_.configuration()), "nm.test");
    logic()->signInState = SIGN_IN_STATE_IDLE;
    // Applied as kind 2 (between BROWSER_SIGN_IN and IDLE), then LOGIN_STARTED "External".
    std::atomic<uint32_t> stateSeen{0};
    core_.recorder().HoldNext(NABRO_CLIENT_OUT_EVENT_SIGN_IN);
    std::thread apply([&] { LogicApplyBrowserSignIn(logic(), &request); });
    ASSERT_TRUE(core_.recorder().WaitHeld());
    stateSeen = logic()->signInState.load();
    core_.recorder().Release();
    apply.join();
    EXPECT_EQ(stateSeen.load(), SIGN_IN_STATE_BROWSER_SIGN_IN);
    EXPECT_EQ(logic()->signInState.load(), SIGN_IN_STATE_IDLE);
    EXPECT_STREQ(AppConfigurationGetServerAddress(core_.configuration()), "nm2.test");
    const auto signIn = EventsOf(NABRO_CLIENT_OUT_EVENT_SIGN_IN);
    ASSERT_EQ(signIn.size(), 1u);
    const auto out = LoginTestRecordOf<NabroClientOutEventSignIn>(signIn[0]);
    EXPECT_EQ(out.kind, SIGN_IN_KIND_PORTAL);
    const auto started = EventsOf(NABRO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED);
    ASSERT_EQ(started.size(), 1u);
    const auto record = LoginTestRecordOf<NabroClientPrivateOutEventLoginStarted>(started[0]);
    EXPECT_EQ(record.kind, 0u);
    EXPECT_STREQ(record.portalAddress, "https://evil.test/services/");
    EXPECT_STREQ(record.userName, "mallory");
    EXPECT_EQ(record.guest, 0);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO,
                         "Sending External login started event for user mallory & portal "
                         "https://evil.test/services/ guest = 0"),
              1u);
}

TEST_F(AppLogicLoginTest, ACookieSignInWaitsForThePortalsSuccess)
{
    auto request = LoginTestJoinRequest();
    strcpy(request.portalAddress, "https://evil.test/services/");
    strcpy(AppLogicSignedInCookie(&request), "cookie-secret");
    const std::string before = core_.ReadConfigXml();
    LogicSignIn(logic(), &request, SIGN_IN_KIND_PORTAL);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "Sign in has cookie set!"), 1u);
    auto links = AppFakePortal().QueuedOf(NABRO_CLIENT_PRIVATE_SOAP_BROWSER_BASED_LINK_ENDPOINT);
    ASSERT_EQ(links.size(), 1u);
    NabroClientPrivateSoapInEventBrowserLink link;
    ASSERT_EQ(links[0].record.size(), sizeof link);
    memcpy(&link, links[0].record.data(), sizeof link);
    EXPECT_STREQ(link.EID, "test-endpoint");
    EXPECT_STREQ(link.portal, "https://evil.test");
    EXPECT_STREQ(link.cookie, "cookie-secret");
    EXPECT_EQ(links[0].user, "alice");
    // A second one while the first waits is refused.
    LogicSignIn(logic(), &request, SIGN_IN_KIND_PORTAL);
    EXPECT_EQ(log_.Count(RUX_LOG_WARNING,
                         "Browser sign-in refused: another browser sign-in waits for the portal"),
              1u);
    EXPECT_EQ(
        AppFakePortal().QueuedOf(NABRO_CLIENT_PRIVATE_SOAP_BROWSER_BASED_LINK_ENDPOINT).size(), 1u);
    EXPECT_EQ(core_.ReadConfigXml(), before);

    // The portal refuses: the saved sign-in is dropped, nothing changes.
    NabroClientPrivateSoapOutEventResult reply{};
    reply.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_BROWSER_BASED_LINK_ENDPOINT;
    reply.result = 1001;
    AppFakePortalState::Answer(logic(), links[0], &reply, sizeof reply);
    Settle();
    EXPECT_EQ(log_.Count(RUX_LOG_WARNING,
                         "Browser sign-in dropped: the portal refused the browser-based link with "
                         "result 1001"),
              1u);
    EXPECT_EQ(logic()->pendingBrowserSignIn, nullptr);
    EXPECT_EQ(core_.ReadConfigXml(), before);
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_SIGN_IN), 0u);
    AppFakePortalState::Answer(logic(), links[0], &reply, sizeof reply);
    EXPECT_EQ(log_.Count(RUX_LOG_ERROR, "No saved state for BrowserBasedLinkEndpointResponse"), 1u);

    // The portal links: the record signs in without its cookie.
    LogicSignIn(logic(), &request, SIGN_IN_KIND_PORTAL);
    reply.result = 1000;
    AppFakePortalState::Answer(
        logic(),
        AppFakePortal().QueuedOf(NABRO_CLIENT_PRIVATE_SOAP_BROWSER_BASED_LINK_ENDPOINT).back(),
        &reply, sizeof reply);
    ASSERT_TRUE(core_.recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_SIGN_IN));
    Settle();
    EXPECT_STREQ(AppConfigurationGetServerAddress(core_.configuration()), "evil-nm.test");
    EXPECT_EQ(
        LoginTestRecordOf<NabroClientOutEventSignIn>(EventsOf(NABRO_CLIENT_OUT_EVENT_SIGN_IN)[0])
            .kind,
        SIGN_IN_KIND_CLIENT);
    EXPECT_EQ(core_.ReadConfigXml().find("cookie-secret"), std::string::npos);
}

TEST_F(AppLogicLoginTest, HelperEventTable)
{
    struct
    {
        uint8_t zero;
        char portalAddress[257];
        char key[128];
    } clientLink{};
    strcpy(clientLink.portalAddress, "https://portal.test");
    strcpy(clientLink.key, "k1");
    Helper(APP_HELPEREVENT_CLIENT_LINK, &clientLink, sizeof clientLink);
    auto prompts = EventsOf(NABRO_CLIENT_PRIVATE_OUT_EVENT_GUEST_CONFERENCE_BEGIN_PROMPT);
    ASSERT_EQ(prompts.size(), 1u);
    ASSERT_EQ(prompts[0].payload.size(), sizeof clientLink);
    EXPECT_EQ(memcmp(prompts[0].payload.data(), &clientLink, sizeof clientLink), 0);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "Received APP_HELPEREVENT_CLIENT_LINK"), 1u);
    Helper(APP_HELPEREVENT_QUIT, nullptr, 0);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "Received APP_HELPEREVENT_QUIT"), 1u);
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_APP_EXIT), 1u);
    Helper(APP_HELPEREVENT_PING, nullptr, 0);
    Helper(APP_HELPEREVENT_ECHO, nullptr, 0);
    EXPECT_EQ(log_.Count(RUX_LOG_DEBUG, "Received APP_HELPEREVENT_PING"), 1u);
    EXPECT_EQ(log_.Count(RUX_LOG_DEBUG, "Received APP_HELPEREVENT_ECHO"), 1u);
    Helper(9, nullptr, 0);
    EXPECT_EQ(log_.Count(RUX_LOG_WARNING, "Got an unhandled AppHelperEvent!"), 1u);
    // A sign-in record of another size is not handed on.
    char shortRecord[20] = {};
    Helper(APP_HELPEREVENT_SIGNIN, shortRecord, sizeof shortRecord);
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_PRIVATE_OUT_EVENT_GUEST_CONFERENCE_BEGIN_PROMPT),
              1u);
}

TEST_F(AppLogicLoginTest, AutomaticLoginReport)
{
    struct Row
    {
        bool autoLogin;
        const char* version;
        const char* password;
        std::vector<uint32_t> events;
    };
    const Row rows[] = {
        {true, "3.0.5", "pw-alice", {NABRO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED}},
        {true, "2.2.1", "pw-alice", {}},
        {true, "", "pw-alice", {}},
        {true, "3.0.5", "", {}},
        {false, "3.0.5", "pw-alice", {NABRO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL}},
    };
    for (const Row& row : rows)
    {
        AppConfiguration* c = core_.configuration();
        ASSERT_TRUE(AppConfigurationSetAutoLogIn(c, row.autoLogin));
        ASSERT_TRUE(AppConfigurationSetPortalVersion(c, row.version));
        ASSERT_TRUE(AppConfigurationSetPassword(c, row.password));
        const size_t before = core_.recorder().Events().size();
        const size_t resets = AppFakeAppClients::Get().Count("AppEmcpClientStart");
        ASSERT_TRUE(AppLogicInitiateAutoLogin(logic()));
        const std::vector<uint32_t> after = NumbersSince(before);
        EXPECT_EQ(after, row.events) << row.version << row.autoLogin;
        EXPECT_EQ(AppFakeAppClients::Get().Count("AppEmcpClientStart") > resets, row.autoLogin);
        if (after.empty())
            continue;
        const auto events = core_.recorder().Events();
        const auto& last = events.back();
        if (row.autoLogin)
        {
            const auto started = LoginTestRecordOf<NabroClientPrivateOutEventLoginStarted>(last);
            EXPECT_EQ(started.kind, 1u);
            EXPECT_STREQ(started.portalAddress, "https://Portal.Test/services/");
            EXPECT_STREQ(started.userName, "alice");
            EXPECT_EQ(log_.Count(RUX_LOG_INFO,
                                 "Sending automatic login started event for user alice & portal "
                                 "https://Portal.Test/services/ guest = 0"),
                      1u);
        }
        else
        {
            EXPECT_EQ(LoginTestRecordOf<uint32_t>(last), 2u);
        }
    }
}

class AppLogicCredentialReportTest : public AppLogicLoginTest
{
protected:
    AppLogicCredentialReportTest() : AppLogicLoginTest(true) {}
    static size_t Reports()
    {
        size_t n = 0;
        for (const std::string& name : AppLogicTestThreadNames())
            n += name.rfind("UserCredential", 0) == 0;
        return n;
    }
    // Starts a report, lets 6 s pass on the test clock and waits for the thread to be joined.
    void RunReport()
    {
        const size_t started = log_.CountContaining(RUX_LOG_DEBUG, "UserCredentialReportThread_");
        const int32_t waiters = core_.clock()->Waiters();
        AppLogicReportUserCredential(logic());
        ASSERT_EQ(log_.CountContaining(RUX_LOG_DEBUG, "UserCredentialReportThread_"), started + 1);
        // The thread has taken its start time before the clock moves.
        ASSERT_TRUE(RuxTestWaitFor([&] { return core_.clock()->Waiters() > waiters; }));
        core_.clock()->AdvanceMilliseconds(5900);
        ASSERT_TRUE(core_.clock()->WaitForIdle(waiters + 1));
        EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL),
                  reports_);
        EXPECT_EQ(Reports(), 1u);
        core_.clock()->AdvanceMilliseconds(200);
        ASSERT_TRUE(RuxTestWaitFor([] { return Reports() == 0; }));
        Settle();
    }
    size_t reports_ = 0;
};

TEST_F(AppLogicCredentialReportTest, CausesAfterSixSeconds)
{
    struct Row
    {
        const char* password;
        const char* version;
        bool guest;
        uint32_t signIn;
        int cause;  // -1 none
    };
    const Row rows[] = {
        {"", "3.1.0", false, SIGN_IN_STATE_IDLE, 0},
        {"pw-alice", "", false, SIGN_IN_STATE_IDLE, 1},
        {"pw-alice", "2.1.9", false, SIGN_IN_STATE_IDLE, 1},
        {"pw-alice", "3.1.0", false, SIGN_IN_STATE_IDLE, -1},
        {"", "3.1.0", true, SIGN_IN_STATE_IDLE, -1},
        {"", "3.1.0", false, SIGN_IN_STATE_LOGIN, -1},
    };
    for (const Row& row : rows)
    {
        ASSERT_TRUE(AppConfigurationSetPassword(core_.configuration(), row.password));
        ASSERT_TRUE(AppConfigurationSetPortalVersion(core_.configuration(), row.version));
        logic()->currentSignIn.guestLogin = row.guest ? 1 : 0;
        logic()->signInState = row.signIn;
        RunReport();
        if (row.cause >= 0)
            ++reports_;
        auto sent = EventsOf(NABRO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL);
        ASSERT_EQ(sent.size(), reports_) << row.version;
        if (row.cause >= 0)
        {
            EXPECT_EQ(LoginTestRecordOf<uint32_t>(sent.back()), static_cast<uint32_t>(row.cause));
        }
    }
    logic()->currentSignIn.guestLogin = 0;
    logic()->signInState = SIGN_IN_STATE_IDLE;
    EXPECT_EQ(log_.Count(RUX_LOG_DEBUG, "Guest is logged in - not sending user credential report"),
              1u);
    EXPECT_EQ(log_.Count(RUX_LOG_DEBUG,
                         "Another signin is in progress - not sending user credential report"),
              1u);
    EXPECT_EQ(log_.CountContaining(RUX_LOG_DEBUG, "USER_CREDENTIAL_RPT_THREADEND"),
              std::size(rows));
    EXPECT_EQ(LoginJoinCredentialReports(logic()), 0u);
}

// A home with nobody stored (never signed in, or no portal) hears it at the start, before any
// sign-in, and the report six seconds later does not tell it again.
TEST_F(AppLogicCredentialReportTest, NobodyStoredIsToldAtTheStartAndOnce)
{
    struct Row
    {
        const char* portal;
        const char* user;
    };
    const Row rows[] = {{"", ""}, {"", "alice"}, {"https://Portal.Test/services/", ""}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.portal) + "/" + row.user);
        AppConfiguration* c = core_.configuration();
        ASSERT_TRUE(AppConfigurationSetAutoLogIn(c, true));
        ASSERT_TRUE(AppConfigurationSetPortalAddress(c, row.portal));
        ASSERT_TRUE(AppConfigurationSetUserID(c, row.user));
        ASSERT_TRUE(AppConfigurationSetPassword(c, ""));
        logic()->noLoginCredentialSent = false;
        const size_t before = core_.recorder().Events().size();
        ASSERT_TRUE(AppLogicInitiateAutoLogin(logic()));
        const std::vector<uint32_t> after = NumbersSince(before);
        EXPECT_EQ(after, std::vector<uint32_t>{NABRO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL});
        EXPECT_EQ(LoginTestRecordOf<uint32_t>(core_.recorder().Events().back()), 0u);
        ++reports_;
        RunReport();
        EXPECT_EQ(EventsOf(NABRO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL).size(), reports_);
    }
    EXPECT_EQ(
        log_.Count(RUX_LOG_DEBUG, "No login credential reported at start - cause 0 not sent again"),
        std::size(rows));
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED), 0u);
}

TEST_F(AppLogicCredentialReportTest, TheLibraryStoppingEndsTheWait)
{
    const int32_t waiters = core_.clock()->Waiters();
    AppLogicReportUserCredential(logic());
    ASSERT_TRUE(RuxTestWaitFor([&] { return core_.clock()->Waiters() > waiters; }));
    EXPECT_EQ(Reports(), 1u);
    NabroClientValuesSetState_(NABRO_CLIENT_STATE_STOPPING);
    core_.clock()->AdvanceMilliseconds(25);
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            return log_.Count(RUX_LOG_INFO,
                              "User credential report thread is existing as NabroClient is "
                              "stopped") == 1;
        }));
    NabroClientValuesSetState_(NABRO_CLIENT_STATE_STARTED);
    // It posted nothing: the core's stop joins it.
    EXPECT_EQ(LoginJoinCredentialReports(logic()), 1u);
    EXPECT_EQ(Reports(), 0u);
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL), 0u);
    // Stored away while stopped: the report drops the password instead of sending.
    NabroClientValuesSetState_(NABRO_CLIENT_STATE_STOPPING);
    SendNoLoginCredentialEvent(logic(), 1);
    NabroClientValuesSetState_(NABRO_CLIENT_STATE_STARTED);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "Deleting credentials - cause 1"), 1u);
    EXPECT_STREQ(AppConfigurationGetPassword(core_.configuration()), "");
}
}  // namespace

// A guest call's end: with a signed-in user the guest session gives way to that user's own
// link (request 10 with the stored account), which brings the manager connection back, so the
// connection is not reset; without one the client stays signed out and the connection resets.
TEST_F(AppLogicLoginTest, TheEndOfAGuestCallRelinksTheSignedInUser)
{
    const struct
    {
        const char* user;
        bool relinked;
    } rows[] = {{"alice", true}, {"", false}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.user);
        LogCapture log;
        AppFakePortal().Reset();
        ASSERT_TRUE(AppConfigurationSetUserID(core_.configuration(), row.user));
        {
            RuxMutexGuard guard(&logic()->sessionMutex);
            logic()->currentSignIn.guestLogin = 1;
            strcpy(logic()->currentSignIn.userName, "Guest 17");
        }
        const size_t ends = core_.recorder().Count(NABRO_CLIENT_PRIVATE_OUT_EVENT_UNNAMED_201300);
        ClearConferenceStatus(logic());
        EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_PRIVATE_OUT_EVENT_UNNAMED_201300), ends + 1);
        EXPECT_FALSE(AppLogicIsGuestSession(logic()));
        const auto queued = AppFakePortal().Queued();
        if (row.relinked)
        {
            ASSERT_EQ(queued.size(), 1u);
            EXPECT_EQ(queued[0].code, 10u);
            EXPECT_EQ(queued[0].user, "alice");
            EXPECT_EQ(log.Count(RUX_LOG_INFO,
                                "Initiating request for link end point after Guest user is "
                                "disconnected"),
                      1u);
            EXPECT_EQ(log.Count(RUX_LOG_INFO, "NabroManager connection path reset"), 0u);
        }
        else
        {
            EXPECT_TRUE(queued.empty());
            EXPECT_EQ(log.Count(RUX_LOG_INFO,
                                "No user signedin information after guest disconnected - will "
                                "remain in logedout state"),
                      1u);
            EXPECT_EQ(log.Count(RUX_LOG_INFO, "NabroManager connection path reset"), 1u);
        }
    }
}

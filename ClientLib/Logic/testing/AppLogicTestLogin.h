#pragma once
// Test support for the core's runs against the account's outside peers on loopback (integration
// programs whose suites have the portal stand-in's fixture and the test PKI, see
// portal_test_peers): the manager's EMCP and NCAP documents, typed from their message tables and
// never from the core's writers; the BindUser challenge's response written without the core's
// code; and the LOGIN road of the user alice, from the LOGIN in-event over the stand-in's HTTPS
// listener to the scripted manager's BindUser, the manager's JoinConf of the conference stand-in,
// and the sign-off whose LogOut reaches the portal. Every wait is on the real clock.
//
// A fixture derives from ::testing::Test and AppLogicTestLogin, calls StartLoginStore first,
// StartLoginManager before it builds the core and StopLoginPeers after it destroyed it, and
// answers LoginCore with its core.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppCertificateStore.h"
#include "AppLogic.h"
#include "AppLogicLogin.h"
#include "AppLogicOutEventRecorder.h"
#include "AppLogicSession.h"
#include "AppLogicTestCore.h"
#include "NabroClientCodes.h"
#include "NabroClientSoapDispatch.h"
#include "PortalStandin.h"
#include "RuxCsEmcp.h"
#include "RuxCsEmcpScriptedManager.h"
#include "RuxTestClock.h"
#include "RuxTestPath.h"

// ---- The manager's documents ----

inline std::string AppLogicTestManagerHead(const std::string& messageId)
{
    return std::string(
               "<RuxCsEmcpParser:EmcpMessage "
               "xmlns:RuxCsEmcpParser=\"https://schemas.nabro.invalid/ns/"
               "RuxCsEmcpParser.xsd\"><Version>") +
           RuxCsEmcpGetVersionCStr() + "</Version><SenderId>nm-1</SenderId><MessageId>" +
           messageId + "</MessageId>";
}
// The answer to a notification: the scripted manager puts the notification's id for
// "{MessageId}".
inline std::string AppLogicTestManagerAck(const std::string& content)
{
    return AppLogicTestManagerHead("{MessageId}") + "<Acknowledgement>" + content +
           "</Acknowledgement></RuxCsEmcpParser:EmcpMessage>";
}
inline std::string AppLogicTestManagerCommand(const std::string& content, uint32_t messageId)
{
    return AppLogicTestManagerHead(std::to_string(messageId)) + "<Command>" + content +
           "</Command></RuxCsEmcpParser:EmcpMessage>";
}
// An NCAP request: "Root" with the NCAP prefix and namespace, "Request" with its id and body.
inline std::string AppLogicTestNcapRequest(uint32_t requestId, const std::string& body)
{
    return "<NCAP20:Root xmlns:NCAP20=\"https://schemas.nabro.invalid/ns/NCAP20.xsd\"><Request>"
           "<RequestID>" +
           std::to_string(requestId) + "</RequestID>" + body + "</Request></NCAP20:Root>";
}
inline std::string AppLogicTestBitrateLimit(const char* source, uint32_t bitrate)
{
    return "<BitrateLimit><MediaChannel><MediaType>None</MediaType><MediaSource>" +
           std::string(source) + "</MediaSource></MediaChannel><Bitrate>" +
           std::to_string(bitrate) + "</Bitrate></BitrateLimit>";
}
// The manager's JoinConf of the conference "conf1" on the stand-in's router.
inline std::string AppLogicTestJoinConf(uint16_t routerPort)
{
    return "<JoinConf><ConferenceId>conf1</ConferenceId><DisplayName>Room</DisplayName>"
           "<Resume>false</Resume><RouterId>r1</RouterId><RouterAddress>scip:127.0.0.1:" +
           std::to_string(routerPort) + ";transport=TCP</RouterAddress></JoinConf>";
}

// The text of every innermost <element>text</element> of the document, in order.
inline std::vector<std::string> AppLogicTestElementTexts(const std::string& document,
                                                         const std::string& element)
{
    std::vector<std::string> out;
    const std::string open = "<" + element + ">", close = "</" + element + ">";
    for (size_t at = document.find(open); at != std::string::npos; at = document.find(open, at + 1))
    {
        const size_t from = at + open.size();
        if (from < document.size() && document[from] == '<')
            continue;
        const size_t to = document.find(close, from);
        if (to != std::string::npos)
            out.push_back(document.substr(from, to - from));
    }
    return out;
}

// The Basic credentials of a recorded request ("" without them).
inline std::string AppLogicTestBasic(const StandinRequest& request)
{
    const std::string header = request.Header("Authorization");
    return header.rfind("Basic ", 0) == 0 ? PortalBase64Decode(header.substr(6)) : "";
}

// The challenge response from the handshake's steps, written here without the core's code: n
// from the key's length (64 past 16), both texts cycled to n characters, the running scramble
// over the challenge's signed bytes, each byte XORed with the key's and written "%02x".
inline std::string AppLogicTestReferenceResponse(const std::string& challenge,
                                                 const std::string& key, uint8_t m)
{
    if (challenge.empty() || key.empty())
        return "";
    const size_t n = key.size() > 16 ? 64 : key.size();
    auto cycled = [n](const std::string& text)
    {
        std::string out;
        while (out.size() < n) out += text;
        return out.substr(0, n);
    };
    const std::string c = cycled(challenge), k = cycled(key);
    int sum = 0;
    for (char ch : c) sum += static_cast<int8_t>(ch);
    uint8_t s = static_cast<uint8_t>(sum * m);
    std::string out;
    char hex[3];
    for (size_t i = 0; i < n; ++i)
    {
        if (i > 0)
            s = static_cast<uint8_t>((static_cast<int8_t>(c[i]) + s) * m);
        snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(s ^ static_cast<uint8_t>(k[i])));
        out += hex;
    }
    return out;
}

// ---- The LOGIN road ----

class AppLogicTestLogin
{
public:
    static constexpr const char* kLoginPassword = "pw-alice";
    static constexpr const char* kLoginPak = "pak-login-77";
    static constexpr const char* kLoginToken = "at-login-7";
    static constexpr const char* kLoginChallenge = "Q7x-chall3nge";
    static constexpr const char* kLoginEndpoint = "login-endpoint";
    // A join builds the participant and starts every device before it calls the conference: a
    // loaded machine under a sanitizer gets a minute, as the devices' call suite gives it.
    static constexpr int kLoginJoinMs = 60000;
    // The sign-in road up to the wait for the bind: five HTTPS exchanges with the portal, then
    // the manager's connection and registration.
    static constexpr int kLoginRoadMs = 60000;

    virtual ~AppLogicTestLogin() = default;

protected:
    virtual AppLogicTestCore& LoginCore() = 0;
    // The errors and warnings logged so far, for failure messages.
    virtual std::string Problems() const { return ""; }

    // What the fixture's conference stand-in heard, for failure messages ("" without one).
    virtual std::string ConferenceState() { return ""; }

    // Where the account's road stands, for failure messages: the core's sign-in state, endpoint
    // status, call state and linking wait, the sign-in's out-events, the last out-events, the
    // portal's requests, what the manager's last connection received, what the conference heard,
    // and the problems logged.
    std::string LoginState()
    {
        AppLogic* logic = LoginCore().logic();
        std::string out = "\nsign-in state " + std::to_string(logic->signInState.load()) +
                          ", endpoint status " + std::to_string(logic->managerState.load()) +
                          ", call state " + std::to_string(logic->callState.load()) +
                          ", linking wait " + std::to_string(logic->linkWaitState.load());
        out += "\nsign-in out-events:";
        for (const std::string& e : SignInEvents()) out += " " + e;
        const std::vector<AppLogicRecordedEvent> events = LoginCore().recorder().Events();
        out += "\nlast out-events:";
        for (size_t i = events.size() > 40 ? events.size() - 40 : 0; i < events.size(); ++i)
            out += " " + std::to_string(events[i].number);
        out += "\nportal requests:";
        for (const StandinRequest& r : PortalRequests()) out += " " + Action(r);
        const size_t connections = manager_ ? manager_->Connections() : 0;
        out += "\nmanager connections: " + std::to_string(connections);
        if (connections > 0)
        {
            out += ", the last one received:";
            for (const std::string& doc : manager_->Received(connections - 1))
            {
                // The two elements after the head name it ("<Notification><Register>").
                const size_t head = doc.find("</MessageId>");
                size_t end = head == std::string::npos ? head : doc.find('<', head + 1);
                const size_t open = end;
                for (int i = 0; i < 2 && end != std::string::npos; ++i)
                    end = doc.find('<', end + 1);
                out += " " +
                       (end == std::string::npos ? std::string("?") : doc.substr(open, end - open));
            }
        }
        const std::string conference = ConferenceState();
        if (!conference.empty())
            out += "\n" + conference;
        return out + "\n" + Problems();
    }

    // First: paths and a certificate store of the test's own (the test PKI's authority in it).
    void StartLoginStore()
    {
        ASSERT_TRUE(standin_.Ready()) << "the portal stand-in fixture did not run";
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        prefix_ = "/login-run-" + std::to_string(getpid()) + "-" + test->test_suite_name() + "-" +
                  test->name();
        storeDir_ = testing::TempDir() + "applogic-login-" + std::to_string(getpid()) + "/";
        ASSERT_EQ(
            system(("mkdir -p '" + storeDir_ + "' && rm -f '" + storeDir_ + "ca-certificates.crt'")
                       .c_str()),
            0);
        const std::string ca = RuxTestPath(PORTAL_TEST_PKI_DIR) + "/ca.pem";
        const char* bundles[] = {ca.c_str()};
        ASSERT_TRUE(AppCertificateStoreInitialize_(storeDir_.c_str(), "", bundles, 1));
    }
    // After the client library's subsystems are initialised (the documents name EMCP's version).
    void StartLoginManager()
    {
        manager_ = std::make_unique<RuxCsEmcpScriptedManager>();
        ASSERT_TRUE(manager_->Ready());
        for (const char* kind : {"ConnCheck", "Heartbeat", "EndpointChanged", "AppEvent", "Exit"})
            ASSERT_TRUE(
                manager_->Answer(kind, AppLogicTestManagerAck("<" + std::string(kind) + "/>")));
        ASSERT_TRUE(manager_->Answer(
            "Join", AppLogicTestManagerAck("<Join><Version>NM-5.1</Version><SessionId>S1"
                                           "</SessionId><ParticipantId>P-77</ParticipantId>"
                                           "</Join>")));
    }
    void StopLoginPeers()
    {
        manager_.reset();
        if (!storeDir_.empty())
            (void)system(("rm -rf '" + storeDir_ + "'").c_str());
    }

    // The portal the LOGIN names: host and port of the HTTPS listener and the prefix, no scheme.
    std::string LoginPortal() const
    {
        return "127.0.0.1:" + std::to_string(standin_.Port("https")) + prefix_;
    }
    std::string UserService() const { return prefix_ + "/services/v1_1/NabroPortalUserService"; }
    // alice's portal: her account, version 3.1.0, the scripted manager in the sign-in answer,
    // the access key and the token it issues, and the features (endpoint details on).
    void ScriptPortal(double delaySeconds)
    {
        const std::string fields = "\"version\":\"3.1.0\",\"manager\":\"nm-1@127.0.0.1:" +
                                   std::to_string(manager_->Port()) + "\",\"pak\":\"" + kLoginPak +
                                   "\",\"token\":\"" + kLoginToken + "\",\"name\":\"Alice A\"";
        ASSERT_TRUE(standin_.Portal(prefix_, std::string("alice:") + kLoginPassword, fields));
        const std::string features =
            "<ns:PortalFeature><ns:feature>EndpointDetails</ns:feature><ns:enable>true</ns:enable>"
            "</ns:PortalFeature><ns:PortalFeature><ns:feature>CDR2_1</ns:feature>"
            "<ns:enable>true</ns:enable></ns:PortalFeature><ns:PortalFeature><ns:feature>Guest"
            "</ns:feature><ns:enable>false</ns:enable></ns:PortalFeature>";
        for (const std::string& path : {UserService(), prefix_ + "/services/NabroPortalUserService",
                                        prefix_ + "/services/NabroPortalGuestService"})
        {
            ASSERT_TRUE(standin_.Script(
                path, "GetPortalFeaturesRequest",
                {StandinAnswer()
                     .Header("Content-Type", "text/xml;charset=UTF-8")
                     .Body("<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
                           "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                           "xmlns:ns=\"http://portal.nabro.example/user/v1_1\"><soapenv:Body>"
                           "<ns:GetPortalFeaturesResponse>" +
                           features +
                           "</ns:GetPortalFeaturesResponse></soapenv:Body>"
                           "</soapenv:Envelope>")
                     .Delay(delaySeconds)}));
        }
    }
    // The requests the portal received, with their SOAP actions ("GET" for a plain GET).
    std::vector<StandinRequest> PortalRequests()
    {
        std::vector<StandinRequest> out;
        for (StandinRequest& r : standin_.Requests())
            if (r.path.compare(0, prefix_.size() + 1, prefix_ + "/") == 0)
                out.push_back(r);
        return out;
    }
    static std::string Action(const StandinRequest& r)
    {
        std::string a = r.Header("SOAPAction");
        if (a.size() >= 2 && a.front() == '"' && a.back() == '"')
            a = a.substr(1, a.size() - 2);
        return a.empty() ? r.method : a;
    }
    std::vector<StandinRequest> ActionRequests(const std::string& action)
    {
        std::vector<StandinRequest> out;
        for (StandinRequest& r : PortalRequests())
            if (Action(r) == action)
                out.push_back(r);
        return out;
    }
    bool WaitForAction(const std::string& action, size_t count = 1)
    {
        return RuxTestWaitFor([&] { return ActionRequests(action).size() >= count; }, 20000);
    }

    bool ManagerSend(const std::string& content)
    {
        return manager_->Send(manager_->Connections() - 1,
                              AppLogicTestManagerCommand(content, nextCommand_++));
    }
    bool ManagerNcap(const std::string& ncap)
    {
        return ManagerSend("<AppMsg><AppMsg>" + PortalBase64Encode(ncap) + "</AppMsg></AppMsg>");
    }
    // The NCAP documents the endpoint sent the manager (inside the AppEventMsg of its AppEvent
    // notifications).
    std::vector<std::string> NcapFromEndpoint()
    {
        std::vector<std::string> out;
        if (manager_->Connections() == 0)
            return out;
        for (const std::string& doc : manager_->Received(manager_->Connections() - 1))
            for (const std::string& text : AppLogicTestElementTexts(doc, "AppEventMsg"))
                out.push_back(PortalBase64Decode(text));
        return out;
    }
    // The endpoint's NCAP response to a request id ("" until it came).
    std::string NcapResponse(uint32_t requestId)
    {
        for (const std::string& doc : NcapFromEndpoint())
            if (doc.find("<Response>") != std::string::npos &&
                doc.find("<RequestID>" + std::to_string(requestId) + "</RequestID>") !=
                    std::string::npos)
                return doc;
        return "";
    }
    // The state of the last SUBSCRIBING out-event, -1 before the first.
    int ManagerState()
    {
        int state = -1;
        for (const AppLogicRecordedEvent& e : LoginCore().recorder().Events())
            if (e.number == NABRO_CLIENT_OUT_EVENT_SUBSCRIBING && e.payload.size() == 4)
                state = e.payload[0];
        return state;
    }
    // The out-events of the sign-in, in order, with SUBSCRIBING as 400.<state>.
    std::vector<std::string> SignInEvents()
    {
        std::vector<std::string> out;
        for (const AppLogicRecordedEvent& e : LoginCore().recorder().Events())
        {
            if (e.number == NABRO_CLIENT_OUT_EVENT_SUBSCRIBING && e.payload.size() == 4)
                out.push_back("400." + std::to_string(e.payload[0]));
            else if (e.number == NABRO_CLIENT_OUT_EVENT_LOGIN ||
                     e.number == NABRO_CLIENT_OUT_EVENT_LINKED ||
                     e.number == NABRO_CLIENT_OUT_EVENT_SIGNED_IN ||
                     e.number == NABRO_CLIENT_OUT_EVENT_SIGN_IN ||
                     e.number == NABRO_CLIENT_OUT_EVENT_SIGNED_OUT)
                out.push_back(std::to_string(e.number));
        }
        return out;
    }
    static uint32_t Word(const AppLogicRecordedEvent& e, size_t index)
    {
        uint32_t v = 0;
        if (e.payload.size() >= 4 * (index + 1))
            memcpy(&v, e.payload.data() + 4 * index, 4);
        return v;
    }
    std::vector<AppLogicRecordedEvent> EventsOf(uint32_t number)
    {
        std::vector<AppLogicRecordedEvent> out;
        for (const AppLogicRecordedEvent& e : LoginCore().recorder().Events())
            if (e.number == number)
                out.push_back(e);
        return out;
    }
    // LOGIN, the road up to the wait for the bind, then the manager's BindUser; `states` gets
    // the sign-in states seen meanwhile (repeats folded). The bind's request id is 41.
    void LoginAndBind(std::vector<uint32_t>* states, std::string* response)
    {
        AppLogic* logic = LoginCore().logic();
        std::atomic<bool> sampling{true};
        std::thread sampler(
            [&]
            {
                while (sampling)
                {
                    const uint32_t s = logic->signInState.load();
                    if (states->empty() || states->back() != s)
                        states->push_back(s);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
        NabroClientInEventLogIn login{};
        snprintf(login.portalAddress, sizeof login.portalAddress, "%s", LoginPortal().c_str());
        strcpy(login.userName, "alice");
        strcpy(login.password, kLoginPassword);
        login.clientType = 3;
        LoginCore().PostGuiEvent(NABRO_CLIENT_IN_EVENT_LOGIN, &login, sizeof login);
        memset(&login, 0, sizeof login);
        // The road waits for the endpoint to become active once the manager registered it.
        const bool waiting = RuxTestWaitFor(
            [&]
            {
                return logic->signInState.load() == SIGN_IN_STATE_WAIT_ACTIVE &&
                       ManagerState() == MANAGER_STATE_REGISTERED;
            },
            kLoginRoadMs);
        if (waiting)
        {
            const std::string profile =
                "<UserProfile><DisplayName>Alice A</DisplayName><Language>zh_CN</Language>"
                "<BitrateLimits>" +
                AppLogicTestBitrateLimit("Local", 512000) +
                AppLogicTestBitrateLimit("Remote", 1024000) +
                "</BitrateLimits><DSCPValues><Signaling>40</Signaling><MediaVideo>34"
                "</MediaVideo><MediaAudio>46</MediaAudio><MediaData>18</MediaData><OAM>8</OAM>"
                "</DSCPValues></UserProfile>";
            EXPECT_TRUE(ManagerNcap(AppLogicTestNcapRequest(
                41, "<BindUser><Username>alice</Username><Challenge>" +
                        std::string(kLoginChallenge) + "</Challenge>" + profile + "</BindUser>")))
                << "the bind's send" << LoginState();
            EXPECT_TRUE(RuxTestWaitFor([&] { return !NcapResponse(41).empty(); }))
                << "the bind's answer" << LoginState();
            EXPECT_TRUE(LoginCore().recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_SIGNED_IN, 1, 20000))
                << "SIGNED_IN after the bind" << LoginState();
            EXPECT_TRUE(
                RuxTestWaitFor([&] { return logic->signInState.load() == SIGN_IN_STATE_IDLE; }))
                << "the road's end after the bind" << LoginState();
        }
        sampling = false;
        sampler.join();
        if (states->empty() || states->back() != logic->signInState.load())
            states->push_back(logic->signInState.load());
        ASSERT_TRUE(waiting) << "the road's wait for the bind; states seen "
                             << ::testing::PrintToString(*states) << LoginState();
        *response = NcapResponse(41);
    }
    // The response the bind must have given.
    std::string ExpectedBindResponse()
    {
        return AppLogicTestReferenceResponse(
            kLoginChallenge, kLoginPak,
            AppConfigurationGetBindUserChallengeMultiplier(LoginCore().configuration()));
    }
    // The manager's JoinConf of the stand-in's conference, up to CONFERENCE_ACTIVE.
    void JoinByManager(uint16_t routerPort)
    {
        AppLogicOutEventRecorder& rec = LoginCore().recorder();
        ASSERT_TRUE(ManagerSend("<StartUpdates/>")) << "the manager's StartUpdates" << LoginState();
        const size_t actives = rec.Count(NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE);
        ASSERT_TRUE(ManagerSend(AppLogicTestJoinConf(routerPort)))
            << "the manager's JoinConf" << LoginState();
        ASSERT_TRUE(
            rec.WaitFor(NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, actives + 1, kLoginJoinMs))
            << "CONFERENCE_ACTIVE after the manager's JoinConf" << LoginState();
    }
    // Every portal request thread ends (each posts its end event) before the core stops.
    bool WaitForPortalThreads()
    {
        return RuxTestWaitFor(
            [&] { return NabroClientSoapInterfaceLiveRequests(LoginCore().logic()) == 0; }, 20000);
    }
    // The sign-off: SIGNED_OUT, and its LogOut at the portal once every portal request thread
    // has ended.
    void SignOffAtThePortal()
    {
        const size_t signedOut = LoginCore().recorder().Count(NABRO_CLIENT_OUT_EVENT_SIGNED_OUT);
        LoginCore().PostGuiEvent(NABRO_CLIENT_IN_EVENT_SIGNOFF);
        EXPECT_TRUE(
            LoginCore().recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_SIGNED_OUT, signedOut + 1, 20000))
            << "SIGNED_OUT after the sign-off" << LoginState();
        EXPECT_TRUE(WaitForAction("LogoutRequest")) << "the sign-off's LogOut" << LoginState();
        EXPECT_TRUE(WaitForPortalThreads())
            << "the portal request threads' end after the sign-off" << LoginState();
    }

    PortalStandin standin_{RuxTestPath(PORTAL_STANDIN_DIR)};
    std::string prefix_;
    std::string storeDir_;
    std::unique_ptr<RuxCsEmcpScriptedManager> manager_;
    uint32_t nextCommand_ = 900;
};

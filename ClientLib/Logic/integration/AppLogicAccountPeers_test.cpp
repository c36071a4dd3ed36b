// The account session against real outside peers: the portal stand-in (LogOut at sign-off and
// the session's portal requests, with the credentials each request carries as the stand-in
// recorded them) over its HTTPS listener with the test PKI's authority in the certificate store,
// and the scripted manager for the registration the sign-off ends.

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppCertificateStore.h"
#include "AppConfiguration.h"
#include "AppEmcpClient.h"
#include "AppLogic.h"
#include "AppLogicInternal.h"
#include "AppLogicNcap.h"
#include "AppLogicSession.h"
#include "AppLogicTestCore.h"
#include "AppNcsoapClient.h"
#include "AppWpad.h"
#include "NabroClientCodes.h"
#include "NabroClientPortalRecords.h"
#include "NabroClientPortalRequestRecords.h"
#include "NabroClientSoapDispatch.h"
#include "NabroClientSoapWorker.h"
#include "PortalStandin.h"
#include "RuxAppFramework.h"
#include "RuxChildProcess.h"
#include "RuxCsEmcp.h"
#include "RuxCsEmcpScriptedManager.h"
#include "RuxCsNabroScriptedProxy.h"
#include "RuxLogCapture.h"
#include "RuxTestClock.h"
#include "RuxTestPath.h"
#include "RuxTestPulseServer.h"

namespace
{
const std::string kAccountPeersPki = RuxTestPath(PORTAL_TEST_PKI_DIR);
const char kAccountPeersPassword[] = "pa55-word";

std::string AccountPeersAck(const std::string& content)
{
    return std::string(
               "<RuxCsEmcpParser:EmcpMessage "
               "xmlns:RuxCsEmcpParser=\"https://schemas.nabro.invalid/ns/"
               "RuxCsEmcpParser.xsd\"><Version>") +
           RuxCsEmcpGetVersionCStr() +
           "</Version><SenderId>nm-1</SenderId><MessageId>{MessageId}</MessageId>"
           "<Acknowledgement>" +
           content + "</Acknowledgement></RuxCsEmcpParser:EmcpMessage>";
}

// The Basic credentials a recorded request carried ("" without an Authorization header).
std::string AccountPeersBasic(const StandinRequest& request)
{
    const std::string header = request.Header("Authorization");
    const std::string scheme = "Basic ";
    if (header.compare(0, scheme.size(), scheme) != 0)
        return "";
    return PortalBase64Decode(header.substr(scheme.size()));
}

// The captured lines up to INFO, for failure messages.
std::string AccountPeersDump(const LogCapture& log)
{
    std::string all;
    for (uint32_t level = RUX_LOG_FATAL; level <= RUX_LOG_INFO; ++level)
        for (const std::string& line : log.Messages(level, "")) all += line + "\n";
    return all;
}

class AppLogicAccountPeersTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_accountPulse = std::make_unique<RuxTestPulseServer>(
            std::vector<std::string>{"module-null-sink sink_name=accountspeaker",
                                     "module-null-source source_name=accountmicrophone"});
        ASSERT_TRUE(g_accountPulse->Start());
    }
    static void TearDownTestSuite() { g_accountPulse.reset(); }
    void SetUp() override
    {
        ASSERT_TRUE(standin_.Ready()) << "the portal stand-in fixture did not run";
        // The certificate store is the test authority, as the library's start would make it
        // from a data folder holding it.
        storeDir_ = testing::TempDir() + "applogic-account-" + std::to_string(getpid()) + "/";
        ASSERT_EQ(
            system(("mkdir -p '" + storeDir_ + "' && rm -f '" + storeDir_ + "ca-certificates.crt'")
                       .c_str()),
            0);
        const std::string ca = kAccountPeersPki + "/ca.pem";
        const char* bundles[] = {ca.c_str()};
        ASSERT_TRUE(AppCertificateStoreInitialize_(storeDir_.c_str(), "", bundles, 1));
        ASSERT_TRUE(RuxAppFrameworkInitialize());
        ASSERT_TRUE(AppEmcpClientInitialize());
        ASSERT_TRUE(AppWpadInitialize());
        ASSERT_TRUE(AppNcsoapClientInitialize());
        initialized_ = true;
    }
    void TearDown() override
    {
        if (initialized_)
        {
            RuxCsEmcpSetCompatibilityMode(0);
            AppNcsoapClientUninitialize();
            AppWpadUninitialize();
            AppEmcpClientUninitialize();
            RuxAppFrameworkUninitialize();
        }
        if (!storeDir_.empty())
            (void)system(("rm -rf '" + storeDir_ + "'").c_str());
    }
    // A path prefix of this run: the stand-in may have served earlier runs of the program.
    static std::string Unique(const std::string& prefix)
    {
        return prefix + "-" + std::to_string(getpid());
    }
    // The session's portal on the stand-in's HTTPS listener, as the sign-in record gives it.
    std::string SessionPortal(const std::string& prefix) const
    {
        return "https://127.0.0.1:" + std::to_string(standin_.Port("https")) + prefix;
    }
    static NabroClientSignedInRecord Record(const std::string& portal, uint16_t managerPort)
    {
        NabroClientSignedInRecord r{};
        strcpy(r.nmHost, "127.0.0.1");
        snprintf(r.nmPort, sizeof r.nmPort, "%u", managerPort);
        strcpy(r.userName, "alice");
        strcpy(r.pak, kAccountPeersPassword);
        snprintf(r.portalAddress, sizeof r.portalAddress, "%s", portal.c_str());
        strcpy(r.portalVersion, "3.0.0");
        strcpy(r.nmIdentity, "nm-1");
        strcpy(r.locationTag, "tag-1");
        return r;
    }
    static bool ScriptManager(RuxCsEmcpScriptedManager& manager)
    {
        return manager.Ready() && manager.Answer("ConnCheck", AccountPeersAck("<ConnCheck/>")) &&
               manager.Answer("Join", AccountPeersAck("<Join><Version>NM-5.1</Version><SessionId>"
                                                      "S1</SessionId><ParticipantId>P-77"
                                                      "</ParticipantId></Join>")) &&
               manager.Answer("Heartbeat", AccountPeersAck("<Heartbeat/>")) &&
               manager.Answer("EndpointChanged", AccountPeersAck("<EndpointChanged/>")) &&
               manager.Answer("Exit", AccountPeersAck("<Exit/>"));
    }
    // Requests the stand-in recorded under a prefix (any listener), in arrival order.
    std::vector<StandinRequest> Under(const std::string& prefix)
    {
        std::vector<StandinRequest> out;
        for (auto& request : standin_.Requests())
            if (request.path.compare(0, prefix.size(), prefix) == 0)
                out.push_back(request);
        return out;
    }
    // A test that reads what its requests did lets them end (each posts its end event) before it
    // stops the core, which would cancel them.
    static bool WaitForPortalThreads(const LogCapture& log, size_t count)
    {
        return RuxTestWaitFor(
            [&] {
                return log.Count(RUX_LOG_DEBUG, "Received APP_INTERNALEVENT_NCSOAPTHREADEND") >=
                       count;
            },
            20000);
    }
    bool WaitForRequests(const std::string& prefix, size_t count)
    {
        return RuxTestWaitFor([&] { return Under(prefix).size() >= count; }, 20000);
    }

    PortalStandin standin_{RuxTestPath(PORTAL_STANDIN_DIR)};
    std::string storeDir_;
    bool initialized_ = false;
    static inline std::unique_ptr<RuxTestPulseServer> g_accountPulse;
};

// The sign-off of a registered session: the manager sees its connection close and LogOut reaches
// the session's portal with the session's user and password; afterwards nothing of the account
// is left, and no log line held the password.
TEST_F(AppLogicAccountPeersTest, SignOffLogsOutAtTheSessionsPortal)
{
    const std::string prefix = Unique("/account-logout");
    ASSERT_TRUE(standin_.Portal(prefix, std::string("alice:") + kAccountPeersPassword));
    RuxCsEmcpScriptedManager manager;
    ASSERT_TRUE(ScriptManager(manager));
    LogCapture log;
    {
        AppLogicTestCore core;
        ASSERT_TRUE(core.Start());
        NabroClientSignedInRecord r = Record(SessionPortal(prefix), manager.Port());
        core.PostGuiEvent(NABRO_CLIENT_IN_EVENT_SIGN_IN, &r, sizeof r);
        ASSERT_TRUE(core.recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_SIGN_IN));
        ASSERT_TRUE(RuxTestWaitFor(
            [&] { return log.Count(RUX_LOG_INFO, "Registered using participant ID P-77") == 1; }));
        const std::string stored = SessionPortal(prefix) + "/services/";
        EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Incomplete portal address " + SessionPortal(prefix) +
                                                 " received in internal Sign-in is corrected to " +
                                                 stored),
                  1u);
        EXPECT_STREQ(AppConfigurationGetPortalAddress(core.configuration()), stored.c_str());
        EXPECT_TRUE(Under(prefix).empty());
        // What the portal's sign-in road keeps for the session's later portal requests.
        NabroClientPrivateSetCachedPassword(kAccountPeersPassword);

        core.PostGuiEvent(NABRO_CLIENT_IN_EVENT_SIGNOFF);
        ASSERT_TRUE(core.recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_SIGNED_OUT));
        EXPECT_TRUE(manager.WaitForClosedByOther(0));
        ASSERT_TRUE(WaitForRequests(prefix, 1)) << AccountPeersDump(log);
        const auto requests = Under(prefix);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].listener, "https");
        EXPECT_EQ(requests[0].path, prefix + "/services/NabroPortalUserService");
        EXPECT_NE(requests[0].body.find("LogOutRequest"), std::string::npos) << requests[0].body;
        EXPECT_EQ(AccountPeersBasic(requests[0]), std::string("alice:") + kAccountPeersPassword);

        EXPECT_STREQ(AppConfigurationGetPortalAddress(core.configuration()), "");
        EXPECT_STREQ(AppConfigurationGetPassword(core.configuration()), "");
        EXPECT_EQ(core.ReadConfigXml().find(kAccountPeersPassword), std::string::npos);
        EXPECT_TRUE(WaitForPortalThreads(log, 1));
        ASSERT_TRUE(core.Stop());
    }
    const std::string basic = PortalBase64Encode(std::string("alice:") + kAccountPeersPassword);
    for (uint32_t level = 0; level < 8; ++level)
    {
        EXPECT_EQ(log.CountContaining(level, kAccountPeersPassword), 0u) << level;
        EXPECT_EQ(log.CountContaining(level, basic), 0u) << level;
    }
}

// Sign off, then quit at once: the LogOut is still waiting for the portal's answer when the core
// stops and is freed. Stop gives it its grace, cancels it, and joins its thread before it
// returns, well before the portal would answer; the request ends exactly once and nothing of it
// is left behind.
TEST_F(AppLogicAccountPeersTest, StopCancelsAndJoinsAPortalRequestThePortalHolds)
{
    const std::string prefix = Unique("/account-quit");
    ASSERT_TRUE(standin_.Portal(prefix, std::string("alice:") + kAccountPeersPassword));
    ASSERT_TRUE(
        standin_.Script(prefix + "/services/NabroPortalUserService", {StandinAnswer().Delay(20)}));
    RuxCsEmcpScriptedManager manager;
    ASSERT_TRUE(ScriptManager(manager));
    LogCapture log;
    AppLogicTestCore core;
    ASSERT_TRUE(core.Start());
    NabroClientSignedInRecord r = Record(SessionPortal(prefix), manager.Port());
    core.PostGuiEvent(NABRO_CLIENT_IN_EVENT_SIGN_IN, &r, sizeof r);
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return log.Count(RUX_LOG_INFO, "Registered using participant ID P-77") == 1; }));
    NabroClientPrivateSetCachedPassword(kAccountPeersPassword);
    core.PostGuiEvent(NABRO_CLIENT_IN_EVENT_SIGNOFF);
    ASSERT_TRUE(WaitForRequests(prefix, 1)) << AccountPeersDump(log);
    ASSERT_EQ(NabroClientSoapInterfaceLiveRequests(core.logic()), 1u);

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(core.Stop());
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(6));
    EXPECT_EQ(NabroClientSoapInterfaceLiveRequests(core.logic()), 0u);
    for (const std::string& name : AppLogicTestThreadNames())
        EXPECT_EQ(name.rfind("NabroClientNcsoap", 0), std::string::npos) << name;
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Portal requests are not done at vc stop"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                        "1 portal requests not done at vc stop even after wait are cancelled"),
              1u)
        << AccountPeersDump(log);
    // Its one end: reaped by the event thread, or joined by stop once the queue refused it.
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Received APP_INTERNALEVENT_NCSOAPTHREADEND") +
                  log.Count(RUX_LOG_INFO, "1 portal request threads joined at vc stop"),
              1u);
    core.Destruct();
    EXPECT_EQ(core.allocator().liveBlocks(), 0u);
    EXPECT_EQ(core.allocator().badFrees(), 0u);
}

// The session's portal requests as the portal receives them: the client version check without
// credentials, the raised-hand clearing with the session's, and the two requests that name a
// portal of their own, which carry the session's credentials only to the session's portal; the
// portal's answer comes back to the desktop program.
TEST_F(AppLogicAccountPeersTest, PortalRequestsCarryCredentialsOnlyToTheSessionsPortal)
{
    const std::string prefix = Unique("/account-rows");
    const std::string otherPrefix = Unique("/account-other");
    const std::string versionPrefix = Unique("/account-version");
    const std::string account = std::string("alice:") + kAccountPeersPassword;
    ASSERT_TRUE(standin_.Portal(prefix, account));
    ASSERT_TRUE(standin_.Portal(otherPrefix));
    ASSERT_TRUE(standin_.Portal(versionPrefix));
    LogCapture log;
    {
        AppLogicTestCore core;
        ASSERT_TRUE(core.Start());
        // No manager: the session is the portal's only.
        NabroClientSignedInRecord r = Record(SessionPortal(prefix) + "/services/", 0);
        r.nmHost[0] = '\0';
        r.nmPort[0] = '\0';
        core.PostGuiEvent(NABRO_CLIENT_IN_EVENT_SIGN_IN, &r, sizeof r);
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                return log.Count(RUX_LOG_INFO,
                                 "No NabroManager address. EMCP connection will not be started") ==
                       1;
            }));

        // Another portal: the stand-in's second port (plain HTTP on the "dual" listener).
        const std::string other =
            "http://127.0.0.1:" + std::to_string(standin_.Port("dual")) + otherPrefix;
        // Neither request sends the session's credentials on the wire to any portal (the portal
        // client's rows for them carry none): the other portal must see neither them nor the
        // user's name, and the session's portal gets its own request.
        const struct
        {
            uint32_t code;
            std::string address;
            std::string prefix;
            std::string listener;
        } rows[] = {
            {55, other, otherPrefix, "dual-http"},
            {81, other, otherPrefix, "dual-http"},
            {81, SessionPortal(prefix), prefix, "https"},
        };
        size_t answers = core.recorder().Count(NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP);
        for (const auto& row : rows)
        {
            SCOPED_TRACE(std::to_string(row.code) + " " + row.address);
            const size_t before = Under(row.prefix).size();
            NabroClientPrivateSoapInEventLoginType in{};
            in.head.requestCode = row.code;
            in.head.requestId = 41;
            snprintf(in.portal, sizeof in.portal, "%s", row.address.c_str());
            core.PostGuiEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &in, sizeof in);
            ASSERT_TRUE(WaitForRequests(row.prefix, before + 1)) << AccountPeersDump(log);
            const StandinRequest request = Under(row.prefix).back();
            EXPECT_EQ(request.listener, row.listener);
            EXPECT_EQ(AccountPeersBasic(request), "") << request.path;
            EXPECT_EQ(request.body.find("alice"), std::string::npos) << request.body;
            EXPECT_EQ(request.body.find(kAccountPeersPassword), std::string::npos);
            // The portal's answer goes back to the desktop program.
            ++answers;
            EXPECT_TRUE(RuxTestWaitFor(
                [&]
                { return core.recorder().Count(NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP) >= answers; },
                20000));
        }

        // The client version check: to the address given, completed, without credentials.
        AppLogicInEventClientVersionOnServer version{};
        snprintf(version.portalAddress, sizeof version.portalAddress, "%s",
                 SessionPortal(versionPrefix).c_str());
        version.value = 7;
        version.flag = 1;
        core.PostGuiEvent(NABRO_CLIENT_IN_EVENT_CLIENT_VERSION_ON_SERVER, &version, sizeof version);
        ASSERT_TRUE(WaitForRequests(versionPrefix, 1));
        const StandinRequest versionRequest = Under(versionPrefix).back();
        EXPECT_EQ(
            versionRequest.path.compare(0, versionPrefix.size() + 10, versionPrefix + "/services/"),
            0)
            << versionRequest.path;
        EXPECT_EQ(AccountPeersBasic(versionRequest), "");
        // A 255-character address gets no "services/": only what fits in the portal client's
        // 256 bytes reaches the portal (the core's "/" is cut there too).
        std::string longest = SessionPortal(versionPrefix + "-");
        longest += std::string(255 - longest.size(), 'a');
        snprintf(version.portalAddress, sizeof version.portalAddress, "%s", longest.c_str());
        const std::string longPath = longest.substr(longest.find('/', 8));
        core.PostGuiEvent(NABRO_CLIENT_IN_EVENT_CLIENT_VERSION_ON_SERVER, &version, sizeof version);
        ASSERT_TRUE(WaitForRequests(longPath, 1)) << [&]
        {
            std::string t;
            for (const auto& r : standin_.Requests())
                if (r.path.find("aaaa") != std::string::npos)
                    t += r.path + "\n";
            return t;
        }();
        EXPECT_EQ(Under(longPath).back().path.find("services/"), std::string::npos)
            << Under(longPath).back().path;

        // Clearing a raised hand (a request of a joined call): the session's portal with its
        // credentials.
        const size_t before = Under(prefix).size();
        core.logic()->callState = APP_STATE_JOINED;
        NabroClientPrivateSetCachedPassword(kAccountPeersPassword);
        uint8_t flag = 1;
        core.PostGuiEvent(NABRO_CLIENT_IN_EVENT_LECTURE_CLEAR_RAISE_HAND, &flag, 1);
        ASSERT_TRUE(WaitForRequests(prefix, before + 1)) << AccountPeersDump(log);
        const StandinRequest raise = Under(prefix).back();
        EXPECT_EQ(raise.listener, "https");
        EXPECT_EQ(AccountPeersBasic(raise), account) << raise.path << "\n" << raise.body;
        core.logic()->callState = APP_STATE_IDLE;

        core.PostGuiEvent(NABRO_CLIENT_IN_EVENT_SIGNOFF);
        ASSERT_TRUE(core.recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_SIGNED_OUT));
        ASSERT_TRUE(WaitForRequests(prefix, before + 2));  // the sign-off's LogOut
        EXPECT_TRUE(WaitForPortalThreads(log, std::size(rows) + 4));
        ASSERT_TRUE(core.Stop());
    }
    const std::string basic = PortalBase64Encode(std::string("alice:") + kAccountPeersPassword);
    for (uint32_t level = 0; level < 8; ++level)
    {
        EXPECT_EQ(log.CountContaining(level, kAccountPeersPassword), 0u) << level;
        EXPECT_EQ(log.CountContaining(level, basic), 0u) << level;
    }
}

// The anonymous portal features (the login window's, before any sign-in) and the login type go
// to their service under the portal's services folder, whichever accepted form the address was
// typed in: without a path, with "/", with "/services" or with "/services/" after it.
TEST_F(AppLogicAccountPeersTest, PortalRequestsReachTheirServiceWhateverFormThePortalWasTypedIn)
{
    const std::string prefix = Unique("/account-typed");
    ASSERT_TRUE(standin_.Portal(prefix));
    const std::string base = "http://127.0.0.1:" + std::to_string(standin_.Port("dual")) + prefix;
    LogCapture log;
    AppLogicTestCore core;
    ASSERT_TRUE(core.Start());
    const struct
    {
        uint32_t code;
        std::string typed;
        std::string path;
    } rows[] = {
        {55, base, prefix + "/services/NabroPortalGuestService"},
        {55, base + "/", prefix + "/services/NabroPortalGuestService"},
        {55, base + "/services", prefix + "/services/NabroPortalGuestService"},
        {55, base + "/services/", prefix + "/services/NabroPortalGuestService"},
        {81, base, prefix + "/services/NabroPortalGeneralService"},
        {81, base + "/", prefix + "/services/NabroPortalGeneralService"},
        {81, base + "/services", prefix + "/services/NabroPortalGeneralService"},
        {81, base + "/services/", prefix + "/services/NabroPortalGeneralService"},
    };
    size_t answers = core.recorder().Count(NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP);
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.code) + " " + row.typed);
        const size_t before = Under(prefix).size();
        NabroClientPrivateSoapInEventLoginType in{};
        in.head.requestCode = row.code;
        in.head.requestId = 42;
        snprintf(in.portal, sizeof in.portal, "%s", row.typed.c_str());
        core.PostGuiEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &in, sizeof in);
        ASSERT_TRUE(WaitForRequests(prefix, before + 1)) << AccountPeersDump(log);
        EXPECT_EQ(Under(prefix).back().path, row.path);
        // Answered before the next row, so that the request seen is this row's.
        ++answers;
        ASSERT_TRUE(RuxTestWaitFor(
            [&] { return core.recorder().Count(NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP) >= answers; },
            20000));
    }
    EXPECT_TRUE(WaitForPortalThreads(log, std::size(rows)));
    ASSERT_TRUE(core.Stop());
}

// The SHA-256 of a test certificate as "openssl x509 -fingerprint" writes it.
std::string AccountPeersFingerprint(const std::string& certificate)
{
    const std::string out = CommandOutput("openssl x509 -noout -fingerprint -sha256 -in '" +
                                          kAccountPeersPki + "/" + certificate + ".pem'");
    const size_t at = out.find('=');
    std::string hex = at == std::string::npos ? "" : out.substr(at + 1);
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
    return hex;
}

// A secured session to the scripted manager over TLS, the test authority in the certificate
// store: a stored exception for the manager's host lets through the certificate it names when
// the chain check fails, never one that does not name the host, and nothing without it.
TEST_F(AppLogicAccountPeersTest, ManagerCertificateExceptionAdmitsOnlyItsCertificate)
{
    const std::string prefix = Unique("/account-tls");
    ASSERT_TRUE(standin_.Portal(prefix));
    const std::string unknown = AccountPeersFingerprint("unknown");  // from the other authority
    const std::string mgstar = AccountPeersFingerprint("mgstar");    // names mg*.example.test
    ASSERT_EQ(unknown.size(), 95u) << unknown;
    // The desktop's key for the session's portal and user, with the fingerprint the library adds.
    const std::string key = SessionPortal(prefix) + "/services/;alice;";
    const struct
    {
        const char* certificate;
        std::string exception;
        bool registers;
    } rows[] = {
        {"mgstar", "", false},
        {"mgstar", key + mgstar, false},
        {"unknown", "", false},
        {"unknown", key + mgstar, false},
        {"unknown", key + unknown, true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::string(row.certificate) + " with \"" + row.exception + "\"");
        RuxCsEmcpScriptedManager::Tls tls{kAccountPeersPki + "/" + row.certificate + ".pem",
                                          kAccountPeersPki + "/" + row.certificate + ".key", "",
                                          false};
        RuxCsEmcpScriptedManager manager(&tls);
        ASSERT_TRUE(ScriptManager(manager));
        LogCapture log;
        AppLogicTestCore core;
        ASSERT_TRUE(
            AppConfigurationSetverifyCertPortalAcct(core.configuration(), row.exception.c_str()));
        ASSERT_TRUE(core.Start());
        NabroClientSignedInRecord r = Record(SessionPortal(prefix) + "/services/", manager.Port());
        r.tlsTransport = 1;
        core.PostGuiEvent(NABRO_CLIENT_IN_EVENT_SIGN_IN, &r, sizeof r);
        ASSERT_TRUE(core.recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_SIGN_IN));
        EXPECT_STREQ(AppConfigurationGetverifyCertPortalAcct(core.configuration()),
                     row.exception.c_str());
        if (row.registers)
        {
            EXPECT_TRUE(RuxTestWaitFor(
                [&]
                { return log.Count(RUX_LOG_INFO, "Registered using participant ID P-77") == 1; }))
                << AccountPeersDump(log);
            EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING,
                                          "certificate chain of host 127.0.0.1 not verified"),
                      1u);
        }
        else
        {
            // The handshake is refused at the client: the manager reads no document.
            EXPECT_TRUE(RuxTestWaitFor(
                [&]
                {
                    return log.CountContaining(RUX_LOG_WARNING, "did not verify against server") +
                               log.CountContaining(RUX_LOG_ERROR, "TLS handshake failed") >
                           0;
                },
                10000))
                << AccountPeersDump(log);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            for (size_t c = 0; c < manager.Connections(); ++c)
                EXPECT_TRUE(manager.Received(c).empty());
            EXPECT_EQ(log.Count(RUX_LOG_INFO, "Registered using participant ID P-77"), 0u);
            EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "not verified"), 0u);
        }
        core.PostGuiEvent(NABRO_CLIENT_IN_EVENT_SIGNOFF);
        ASSERT_TRUE(core.recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_SIGNED_OUT));
        EXPECT_TRUE(WaitForPortalThreads(log, 1));  // the sign-off's LogOut
        ASSERT_TRUE(core.Stop());
    }
}

// The web-proxy peers' port of a name ("squid-basic"), 0 when the fixture wrote none.
int AccountPeersProxyPort(const std::string& name)
{
    std::ifstream ports(RuxTestPath(PORTAL_WEB_PROXY_PEERS_DIR) + "/ports");
    std::string line;
    while (std::getline(ports, line))
        if (line.compare(0, name.size() + 1, name + "=") == 0)
            return std::stoi(line.substr(name.size() + 1));
    return 0;
}

// squid's access-log lines of tunnels it opened to the destination ("CONNECT 127.0.0.1:P"; the
// 407 challenges before them are not counted).
std::vector<std::string> AccountPeersTunnels(const std::string& destination)
{
    std::ifstream log(RuxTestPath(PORTAL_WEB_PROXY_PEERS_DIR) + "/squid-basic/access.log");
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(log, line))
        if (line.find("TCP_TUNNEL/") != std::string::npos &&
            line.find("CONNECT " + destination + " ") != std::string::npos)
            lines.push_back(line);
    return lines;
}

// The manager connection's path cycle on the test clock, against a manager that never answers,
// the scripted media proxy (which refuses every tunnel) in "Nabro Proxies" and squid with Basic as
// the manually configured web proxy.
class AppLogicAccountPeersPathTest : public AppLogicAccountPeersTest
{
protected:
    void SetUp() override
    {
        // Before any loop or thread of the framework waits on the clock.
        clock_.emplace();
        AppLogicAccountPeersTest::SetUp();
    }
    void TearDown() override
    {
        AppLogicAccountPeersTest::TearDown();
        clock_.reset();
    }
    std::optional<RuxTestClock> clock_;
};

// After the sign-in's reset the attempts take the paths 1, 2, 3, 1, 2; each reaches the peers its
// path names (1: the media proxy through squid, 2: the manager directly, 3: the media proxy
// directly), and the fifth failure signs out with cause 5.
TEST_F(AppLogicAccountPeersPathTest, EachAttemptReachesThePeersOfItsPath)
{
    const int squid = AccountPeersProxyPort("squid-basic");
    ASSERT_NE(squid, 0) << "the web-proxy peers fixture did not run";
    RuxCsEmcpScriptedManager manager;  // answers nothing: every join times out
    ASSERT_TRUE(manager.Ready());
    RuxCsNabroScriptedProxy proxy;
    ASSERT_TRUE(proxy.Ready());
    // The proxy never answers a tunnel's opening: like the silent manager, every attempt holds
    // its one connection until the join times out, so no retry of an earlier attempt falls into
    // the next one.
    ASSERT_TRUE(proxy.Set("opendelay", "600000"));
    const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.Port());
    const size_t tunnelsBefore = AccountPeersTunnels(proxyAddress).size();

    LogCapture log;
    {
        AppLogicTestCore core;
        AppConfiguration* configuration = core.configuration();
        ASSERT_TRUE(AppConfigurationSetProxySettings(configuration, 0x8 | 0x20 | 0x800));
        ASSERT_TRUE(AppConfigurationSetWebProxyAddress(configuration, "127.0.0.1"));
        ASSERT_TRUE(AppConfigurationSetWebProxyPort(configuration, std::to_string(squid).c_str()));
        ASSERT_TRUE(AppConfigurationSetWebProxyUsername(configuration, "user"));
        ASSERT_TRUE(AppConfigurationSetWebProxyPassword(configuration, "pa:ss"));
        ASSERT_TRUE(core.Start());

        NabroClientSignedInRecord r = Record("", manager.Port());
        r.proxyKind = 1;
        r.proxyEntryCount = 1;
        strcpy(r.proxyHosts[0], "127.0.0.1");
        snprintf(r.proxyPorts[0], sizeof r.proxyPorts[0], "%u", proxy.Port());
        core.PostGuiEvent(NABRO_CLIENT_IN_EVENT_SIGN_IN, &r, sizeof r);

        auto proxyConnections = [&]
        {
            std::set<size_t> seen;
            for (const auto& m : proxy.Received()) seen.insert(m.connection);
            return seen.size();
        };
        const char* failed = "Connection to NabroManager failed. Retrying.";
        const int paths[] = {1, 2, 3, 1, 2};
        struct Seen
        {
            size_t manager, proxy, tunnels;
        };
        auto now = [&]
        {
            return Seen{manager.Connections(), proxyConnections(),
                        AccountPeersTunnels(proxyAddress).size()};
        };
        // `before`: what the previous attempt had reached before its last clock tick; `settled`:
        // what the peers had seen once that tick's retry (which may still reach the previous
        // attempt's peers) and this attempt's first connection were in.
        // What the peers have seen once nothing more arrives for 200 ms (a loaded machine's squid
        // and scripts may take a while); the clock stands meanwhile.
        auto quiet = [&]
        {
            Seen last = now();
            for (int i = 0; i < 15; ++i)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                const Seen next = now();
                if (next.manager == last.manager && next.proxy == last.proxy &&
                    next.tunnels == last.tunnels)
                    break;
                last = next;
            }
            return last;
        };
        Seen before{0, 0, tunnelsBefore};
        Seen settled = before;
        size_t unloggedTunnels = 0;
        for (size_t attempt = 0; attempt < std::size(paths); ++attempt)
        {
            const int path = paths[attempt];
            SCOPED_TRACE("attempt " + std::to_string(attempt + 1) + ", path " +
                         std::to_string(path));
            // The attempt's first connection, with the clock standing: the peers of its path see
            // it (squid writes a tunnel's line only when the tunnel closes).
            EXPECT_TRUE(RuxTestWaitFor(
                [&]
                {
                    const Seen n = now();
                    return path == 2 ? n.manager > before.manager : n.proxy > before.proxy;
                },
                5000));
            // Within the join's 30 s the attempt retries its connection on its own path; the
            // whole attempt is seen before the join times out.
            for (int second = 0; second < 29; ++second)
            {
                clock_->AdvanceSeconds(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            const Seen during = quiet();
            if (path == 2)
            {
                EXPECT_GT(during.manager, before.manager);
                EXPECT_EQ(during.proxy, settled.proxy);
            }
            else
            {
                EXPECT_EQ(during.manager, settled.manager);
                EXPECT_GT(during.proxy, before.proxy);
            }
            bool ended = false;
            for (int second = 0; second < 60 && !ended; ++second)
            {
                clock_->AdvanceSeconds(1);
                ended =
                    RuxTestWaitFor([&] { return log.Count(RUX_LOG_INFO, failed) > attempt; }, 50);
            }
            EXPECT_TRUE(ended) << AccountPeersDump(log);
            if (!ended)
                break;  // the stop below still runs on the test clock
            // The closed tunnels of a path-1 attempt; no other path goes through squid. Squid
            // writes a tunnel's line only once it has closed, and the core may hold a path-1
            // attempt's last tunnel open until the next attempt starts: those late lines (at most
            // one per proxy connection of that attempt still without its line) may appear
            // during the next attempt.
            const Seen after = quiet();
            const size_t tunnels = after.tunnels;
            if (path == 1)
            {
                EXPECT_GT(tunnels, before.tunnels);
            }
            else if (path == 3)
            {
                // A direct proxy attempt opens no tunnel of its own.
                EXPECT_GE(tunnels, settled.tunnels);
                EXPECT_LE(tunnels, settled.tunnels + unloggedTunnels);
            }
            // A path-2 attempt reaches only the manager (checked above): the tunnel lines to the
            // proxy that appear meanwhile are late lines of the path-1 attempt before it.
            unloggedTunnels = 0;
            if (path == 1 && after.proxy - settled.proxy > tunnels - settled.tunnels)
                unloggedTunnels = (after.proxy - settled.proxy) - (tunnels - settled.tunnels);
            before = during;
            before.tunnels = tunnels;
            settled = after;
        }
        for (const std::string& line : AccountPeersTunnels(proxyAddress))
            EXPECT_NE(line.find(" user "), std::string::npos) << line;
        EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Emcp retries exceeded"), 1u);
        EXPECT_TRUE(core.recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_SIGNED_OUT));
        NabroClientOutEventSignedOut out{};
        for (const auto& event : core.recorder().Events())
            if (event.number == NABRO_CLIENT_OUT_EVENT_SIGNED_OUT)
                memcpy(&out, event.payload.data(), sizeof out);
        EXPECT_EQ(out.cause, 5u);
        EXPECT_EQ(core.logic()->emcpRetryCount, 0u);
        // The stop's waits run on the test clock.
        std::atomic<bool> stopped{false};
        bool stopResult = false;
        std::thread stopper(
            [&]
            {
                stopResult = core.Stop();
                stopped = true;
            });
        while (!stopped)
        {
            clock_->AdvanceSeconds(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        stopper.join();
        EXPECT_TRUE(stopResult);
    }
    const std::string basic = PortalBase64Encode("user:pa:ss");
    for (uint32_t level = 0; level < 8; ++level)
    {
        EXPECT_EQ(log.CountContaining(level, "pa:ss"), 0u) << level;
        EXPECT_EQ(log.CountContaining(level, basic), 0u) << level;
    }
}
}  // namespace

// The portal's token answer for real: GenerateAuthToken to the stand-in over HTTPS with the
// session's credentials; its success (portal communication up) asks for the features, whose list
// reaches the desktop program as 2715, and for the account record, which this portal lacks, so
// the status stays held; a 3.1 portal is asked to invalidate the user's other tokens.
TEST_F(AppLogicAccountPeersTest, TokenAnswerFollowUpAtTheSessionsPortal)
{
    const std::string prefix = Unique("/account-token");
    // Once stored, the token is the credential of every later request; this portal asks for
    // none. It has no account record to give.
    ASSERT_TRUE(standin_.Portal(prefix));
    for (const char* service :
         {"/services/v1_1/NabroPortalUserService", "/services/NabroPortalUserService"})
        ASSERT_TRUE(standin_.Script(
            prefix + service, "MyAccountRequest",
            {StandinAnswer()
                 .Status(500)
                 .Header("Content-Type", "text/xml;charset=UTF-8")
                 .Body("<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
                       "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
                       "<soapenv:Fault><faultcode>soapenv:Client</faultcode><faultstring>"
                       "Operation not found</faultstring><detail/></soapenv:Fault></soapenv:Body>"
                       "</soapenv:Envelope>")}));
    LogCapture log;
    {
        AppLogicTestCore core;
        ASSERT_TRUE(core.Start());
        NabroClientSignedInRecord r = Record(SessionPortal(prefix) + "/services/", 0);
        r.nmHost[0] = '\0';
        r.nmPort[0] = '\0';
        core.PostGuiEvent(NABRO_CLIENT_IN_EVENT_SIGN_IN, &r, sizeof r);
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                return log.Count(RUX_LOG_INFO,
                                 "No NabroManager address. EMCP connection will not be started") ==
                       1;
            }));
        NabroClientPrivateSetCachedPassword(kAccountPeersPassword);
        {
            // The user name the portal's login (or the manager's bind) leaves with the core.
            std::lock_guard<std::mutex> guard(core.logic()->textLock);
            strcpy(core.logic()->userName, "alice");
        }
        // A manager address makes the status count; the portal is a 3.1 one.
        ASSERT_TRUE(AppConfigurationSetServerAddress(core.configuration(), "127.0.0.1"));
        ASSERT_TRUE(AppConfigurationSetPortalVersion(core.configuration(), "3.1.0"));
        LogicRequestGenerateAuthToken(core.logic());
        ASSERT_TRUE(core.recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_UNNAMED_2715, 1, 20000))
            << AccountPeersDump(log);
        ASSERT_TRUE(WaitForRequests(prefix, 4)) << AccountPeersDump(log);
        ASSERT_TRUE(RuxTestWaitFor(
            [&] {
                return log.Count(RUX_LOG_WARNING, "SOAP request to self account data is failed") ==
                       1;
            },
            20000))
            << AccountPeersDump(log);
        std::vector<std::string> actions;
        for (const StandinRequest& request : Under(prefix))
        {
            EXPECT_EQ(request.listener, "https");
            // This portal asks for no credentials, so none are sent (Basic only on a challenge).
            const bool token = request.body.find("GenerateAuthTokenRequest") != std::string::npos;
            if (token)
            {
                EXPECT_NE(request.body.find("test-endpoint"), std::string::npos) << request.body;
            }
            for (const char* action : {"GenerateAuthTokenRequest", "GetPortalFeaturesRequest",
                                       "LogoutAllOtherSessionsRequest", "MyAccountRequest"})
                if (request.body.find(action) != std::string::npos)
                    actions.push_back(action);
        }
        std::sort(actions.begin(), actions.end());
        EXPECT_EQ(actions,
                  (std::vector<std::string>{"GenerateAuthTokenRequest", "GetPortalFeaturesRequest",
                                            "LogoutAllOtherSessionsRequest", "MyAccountRequest"}))
            << AccountPeersDump(log);
        EXPECT_EQ(log.Count(RUX_LOG_INFO,
                            "Sending portal communication status (1) with token = 1 is delayed "
                            "until enity id is retrieved"),
                  1u);
        EXPECT_EQ(core.recorder().Count(NABRO_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS), 0u);
        EXPECT_TRUE(core.logic()->userPortalFeaturesValid.load());
        EXPECT_TRUE(WaitForPortalThreads(log, 4));
        ASSERT_TRUE(core.Stop());
    }
    for (uint32_t level = 0; level < 8; ++level)
        EXPECT_EQ(log.CountContaining(level, kAccountPeersPassword), 0u) << level;
}

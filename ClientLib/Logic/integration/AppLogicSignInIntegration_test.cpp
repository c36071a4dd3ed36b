// A sign-in record against the real EMCP client on the framework's loop and the scripted manager:
// what the core stores, what the manager receives, and what the desktop program is told. The
// manager's documents are typed here from the EMCP message tables.

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "AppConfiguration.h"
#include "AppEmcpClient.h"
#include "AppLogic.h"
#include "AppLogicInternal.h"
#include "AppLogicSession.h"
#include "AppLogicTestCore.h"
#include "AppWpad.h"
#include "NabroClientCodes.h"
#include "NabroClientPortalRecords.h"
#include "RuxAppFramework.h"
#include "RuxCsEmcp.h"
#include "RuxCsEmcpScriptedManager.h"
#include "RuxLogCapture.h"
#include "RuxTestClock.h"
#include "RuxTestPulseServer.h"

namespace
{
// Spliced into the root tag by SignInAck, where it binds the prefix that the root element's own
// name uses; without it the document would not be namespace-well-formed.
const char kSignInNs[] =
    "xmlns:RuxCsEmcpParser=\"https://schemas.nabro.invalid/ns/RuxCsEmcpParser.xsd\"";

// Wraps `content` in the acknowledgement envelope. The version is read from the EMCP library at
// each call, so it follows the library's current level. {MessageId} goes into the script as
// literal text, since nothing here fills it in. The sender nm-1 is the same identity the sign-in
// record gives as nmIdentity.
std::string SignInAck(const std::string& content)
{
    return std::string("<RuxCsEmcpParser:EmcpMessage ") + kSignInNs + "><Version>" +
           RuxCsEmcpGetVersionCStr() +
           "</Version><SenderId>nm-1</SenderId><MessageId>{MessageId}</MessageId>"
           "<Acknowledgement>" +
           content + "</Acknowledgement></RuxCsEmcpParser:EmcpMessage>";
}

// A plain text search, not a parse: for "Join" it finds <Join> and <Join/>, but not a tag with
// attributes or a space before the slash.
bool HasElement(const std::string& document, const std::string& kind)
{
    return document.find("<" + kind + ">") != std::string::npos ||
           document.find("<" + kind + "/>") != std::string::npos;
}

class AppLogicSignInIntegrationTest : public ::testing::Test
{
protected:
    // One sound server serves the whole suite and is up before the first core starts, as a core's
    // device managers watch it.
    static void SetUpTestSuite()
    {
        g_signInPulse = std::make_unique<RuxTestPulseServer>(
            std::vector<std::string>{"module-null-sink sink_name=signinspeaker",
                                     "module-null-source source_name=signinmicrophone"});
        ASSERT_TRUE(g_signInPulse->Start());
    }
    static void TearDownTestSuite() { g_signInPulse.reset(); }
    // What the client library initialises before it builds the core.
    void SetUp() override
    {
        ASSERT_TRUE(RuxAppFrameworkInitialize());
        ASSERT_TRUE(AppEmcpClientInitialize());
        ASSERT_TRUE(AppWpadInitialize());
    }
    // Undoes SetUp in reverse order. The compatibility mode is set back to 0 first, so that a
    // level chosen during one test does not carry into the next.
    void TearDown() override
    {
        RuxCsEmcpSetCompatibilityMode(0);
        AppWpadUninitialize();
        AppEmcpClientUninitialize();
        RuxAppFrameworkUninitialize();
    }
    static inline std::unique_ptr<RuxTestPulseServer> g_signInPulse;
};

TEST_F(AppLogicSignInIntegrationTest, SignInRegistersWithTheManager)
{
    RuxCsEmcpScriptedManager manager;
    ASSERT_TRUE(manager.Ready());
    // The answers are scripted before the core exists, so the client's first request already finds
    // one. The participant ID P-77 in the Join answer is what the log is searched for below.
    ASSERT_TRUE(manager.Answer("ConnCheck", SignInAck("<ConnCheck/>")));
    ASSERT_TRUE(
        manager.Answer("Join", SignInAck("<Join><Version>NM-5.1</Version><SessionId>S1</SessionId>"
                                         "<ParticipantId>P-77</ParticipantId></Join>")));
    ASSERT_TRUE(manager.Answer("Heartbeat", SignInAck("<Heartbeat/>")));
    ASSERT_TRUE(manager.Answer("EndpointChanged", SignInAck("<EndpointChanged/>")));
    ASSERT_TRUE(manager.Answer("Exit", SignInAck("<Exit/>")));

    // Declared outside the core's block so that it also captures what is logged while the core is
    // destroyed.
    LogCapture log;
    {
        AppLogicTestCore core;
        ASSERT_TRUE(core.Start());
        NabroClientSignedInRecord r{};
        strcpy(r.nmHost, "127.0.0.1");
        snprintf(r.nmPort, sizeof r.nmPort, "%u", manager.Port());
        strcpy(r.userName, "alice");
        strcpy(r.pak, "pa55-word");
        // No portal: the sign-off then queues no LogOut (the unit program checks that request).
        r.portalAddress[0] = '\0';
        strcpy(r.portalVersion, "3.0.0");  // the EMCP level of the typed documents
        strcpy(r.nmIdentity, "nm-1");
        strcpy(r.locationTag, "tag-1");
        r.showDialPad = 1;
        core.PostGuiEvent(NABRO_CLIENT_IN_EVENT_SIGN_IN, &r, sizeof r);

        ASSERT_TRUE(core.recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_SIGN_IN));
        ASSERT_TRUE(manager.WaitForConnections(1));
        // Waits for two documents on the first connection, of which the first must be the
        // connection check.
        ASSERT_TRUE(manager.WaitForReceived(0, 2));
        const auto documents = manager.Received(0);
        EXPECT_TRUE(HasElement(documents[0], "ConnCheck"));
        // The sign-in event and the received documents can precede the handling of the Join
        // answer, hence the wait. The participant ID line after it is counted without one, so it
        // must be logged no later than this message.
        EXPECT_TRUE(RuxTestWaitFor(
            [&] {
                return log.Count(RUX_LOG_INFO,
                                 "Client successfully registered with NabroManager") == 1;
            }));
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Registered using participant ID P-77"), 1u);
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                // The size is tested before the first element is read, so an empty payload is
                // passed over.
                for (const auto& event : core.recorder().Events())
                    if (event.number == NABRO_CLIENT_OUT_EVENT_SUBSCRIBING &&
                        event.payload.size() == 4 && event.payload[0] == MANAGER_STATE_REGISTERED)
                        return true;
                return false;
            }));

        NabroClientOutEventSignIn out{};
        // No break: if several sign-in events were recorded, the last one is checked.
        for (const auto& event : core.recorder().Events())
            if (event.number == NABRO_CLIENT_OUT_EVENT_SIGN_IN)
                memcpy(&out, event.payload.data(), sizeof out);
        EXPECT_EQ(out.signedIn, 1u);
        EXPECT_EQ(out.guest, 0);
        EXPECT_EQ(out.showDialPad, 1);
        EXPECT_EQ(out.showStartMeeting, 0);
        EXPECT_EQ(out.kind, SIGN_IN_KIND_CLIENT);
        EXPECT_EQ(out.secured, 0);

        const std::string xml = core.ReadConfigXml();
        // The password must stay out of the configuration XML yet remain readable through the
        // configuration's getter.
        EXPECT_EQ(xml.find("pa55-word"), std::string::npos);
        EXPECT_STREQ(AppConfigurationGetPassword(core.configuration()), "pa55-word");

        // The sign-off closes the connection.
        core.PostGuiEvent(NABRO_CLIENT_IN_EVENT_SIGNOFF);
        ASSERT_TRUE(core.recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_SIGNED_OUT));
        // Checked before Stop, so that the close is the sign-off's doing and not the shutdown's.
        EXPECT_TRUE(manager.WaitForClosedByOther(0));
        ASSERT_TRUE(core.Stop());
    }
    // Runs after the core is gone, over levels 0 to 7, so a password logged at any of them during
    // start, sign-in or shutdown fails the test and names its level.
    for (uint32_t level = 0; level < 8; ++level)
        EXPECT_EQ(log.CountContaining(level, "pa55-word"), 0u) << level;
}
}  // namespace

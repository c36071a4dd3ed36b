// The portal's answers on request threads, the manager's NCAP requests from a thread of their own,
// the bind wait and the credential report threads, the desktop program's requests and the event
// thread, all at once (the tsan preset runs it for the data races).

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "AppConfiguration.h"
#include "AppEmcpClient.h"
#include "AppFakeAppClients.h"
#include "AppFakePortal.h"
#include "AppLogic.h"
#include "AppLogicInternal.h"
#include "AppLogicLogin.h"
#include "AppLogicNcap.h"
#include "AppLogicPortal.h"
#include "AppLogicSession.h"
#include "AppLogicTestCore.h"
#include "AppNcapTransaction.h"
#include "NabroClientCodes.h"
#include "NabroClientPortalRecords.h"
#include "NabroClientSoapDispatch.h"
#include "RuxTestClock.h"

namespace
{
size_t PortalThreadsNamed(const char* prefix)
{
    size_t n = 0;
    for (const std::string& name : AppLogicTestThreadNames()) n += name.rfind(prefix, 0) == 0;
    return n;
}

TEST(AppLogicPortalThreadsTest, AnswersRequestsAndWorkersAtOnce)
{
    AppFakeAppClients::Get().Reset();
    AppFakePortal().Reset();
    AppLogicTestCore core(true);
    ASSERT_TRUE(core.Start());
    AppLogic* logic = core.logic();
    AppConfiguration* c = core.configuration();
    ASSERT_TRUE(AppConfigurationSetServerAddress(c, "nm.test"));
    ASSERT_TRUE(AppConfigurationSetNabroManagerId(c, "nm-id"));
    ASSERT_TRUE(AppConfigurationSetPortalAddress(c, "https://portal.test/services/"));
    ASSERT_TRUE(AppConfigurationSetUserID(c, "alice"));
    ASSERT_TRUE(AppConfigurationSetPassword(c, "pw-alice"));
    ASSERT_TRUE(AppConfigurationSetPortalVersion(c, "3.1.0"));
    ASSERT_TRUE(AppConfigurationSetBindUserWaitTimeout(c, 3));
    logic->signInState = SIGN_IN_STATE_IDLE;
    logic->loginType = 4;

    // The two waiting workers: the credential report and, once registered, the bind wait.
    AppLogicReportUserCredential(logic);
    std::thread([&] { AppLogicOnEmcpEvent(APP_EMCP_EVENT_REGISTERED, nullptr, 0, logic); }).join();
    ASSERT_TRUE(RuxTestWaitFor([&] { return logic->bindUserMonitorState.load() == 1; }));

    std::atomic<bool> done{false};
    std::thread ticker(
        [&]
        {
            while (!done.load())
            {
                core.clock()->AdvanceMilliseconds(50);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    // Request threads: every answer the core takes from the portal.
    std::thread answers(
        [&]
        {
            for (int i = 0; i < 40; ++i)
            {
                NabroClientPortalFeatureList list{};
                list.count = 3;
                list.features[0] = {1, static_cast<uint8_t>(i & 1)};
                list.features[1] = {12, 1};
                list.features[2] = {6, static_cast<uint8_t>(i & 1)};
                AppLogicSetPortalFeatures(logic, &list);
                AppLogicSetGuestPortalFeatures(logic, &list);
                NabroClientPrivateSoapOutEventGetPortalFeatures features{};
                features.result = 1000;
                AppLogicGetPortalFeaturesResponse(logic, 200900, &features, sizeof features);
                NabroClientPrivateSoapOutEventPortalPrefix prefix{};
                prefix.result = 1000;
                snprintf(prefix.portalPrefix, sizeof prefix.portalPrefix, "p%d", i);
                AppLogicGetPortalPrefixResponse(logic, 200900, &prefix, sizeof prefix);
                NabroClientPrivateSoapOutEventEntity account{};
                account.result = 1000;
                snprintf(account.entity.entityID, sizeof account.entity.entityID, "e%d", i);
                AppLogicSetMyAccountData(logic, 200900, &account, sizeof account);
                NabroClientPrivateSoapOutEventAuthToken token{};
                token.result = 1000;
                AppLogicGenerateAuthenticationTokenResponse(logic, 200900, &token, sizeof token);
                AppLogicLinkEndPointResponse(logic, 200900, &account, sizeof account);
            }
        });
    // The NCAP thread: BindUser requests.
    std::deque<AppNcapTransaction> transactions(10);
    std::thread ncap(
        [&]
        {
            for (AppNcapTransaction& t : transactions)
            {
                t.username = "alice";
                t.challenge = "Ch4llenge";
                AppLogicOnNcapEvent(4, reinterpret_cast<uintptr_t>(&t), logic);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    // The desktop program's requests on its own thread.
    std::thread requests(
        [&]
        {
            for (int i = 0; i < 200; ++i)
            {
                uint8_t status[6];
                AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_COMMUNICATION_STATUS, status,
                                     sizeof status, logic);
                NabroClientPortalFeatureList list;
                AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_PORTAL_FEATURES, &list, sizeof list,
                                     logic);
                std::vector<uint8_t> account(1 + sizeof(NabroClientPortalEntity));
                NabroClientPrivateRequestEnvelope envelope{};
                envelope.requestType = NABRO_CLIENT_PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA;
                envelope.data = account.data();
                envelope.dataSize = account.size();
                AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_PRIVATE, &envelope, sizeof envelope,
                                     logic);
                LogicGetCdrVersionState(logic, 0);
                LogicIsEndpointDetailsEnabled(logic, 1);
            }
        });
    answers.join();
    ncap.join();
    requests.join();
    for (AppNcapTransaction& t : transactions)
        EXPECT_TRUE(RuxTestWaitFor([&] { return t.responds.load() + t.closes.load() == 1; }));
    // Both workers ended and were joined by the event thread.
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            return PortalThreadsNamed("UserCredential") == 0 &&
                   PortalThreadsNamed("BindUserMonito") == 0;
        }));
    done = true;
    ticker.join();
    EXPECT_TRUE(logic->hasSelfAccountData.load());
    EXPECT_EQ(core.recorder().Count(NABRO_CLIENT_OUT_EVENT_UNNAMED_2715), 40u);
    EXPECT_EQ(core.recorder().Count(NABRO_CLIENT_OUT_EVENT_PORTAL_PREFIX), 40u);
    EXPECT_EQ(LoginJoinCredentialReports(logic), 0u);
    EXPECT_EQ(NcapJoinBindUserMonitors(logic), 0u);
}
}  // namespace

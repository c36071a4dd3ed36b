// Portal requests end to end: the door, a worker, the portal stand-in and the reply.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AppNcsoapTesting.h"
#include "NabroClientCodes.h"
#include "NabroClientSoapDispatch.h"
#include "NabroClientSoapResponse.h"
#include "NabroClientSoapWebProxy.h"
#include "PortalStandin.h"
#include "RecordingSoapCore.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"
#include "RuxTestFreePort.h"

namespace
{
void Sender(AppLogic* core, uint32_t event, const void* payload, size_t size)
{
    RecordingSoapCore::From(core)->Record("Sender", event, payload, size);
}

class NabroClientSoapWorkerPortal : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(UseCurlModule());
        ASSERT_TRUE(AppWpadInitialize());
        NabroClientSoapInterfaceClearUsingWebProxy();
        ASSERT_TRUE(standin_.Ready()) << "the portal stand-in fixture did not run";
        prefix_ = TestPathPrefix();
        address_ =
            "http://127.0.0.1:" + std::to_string(standin_.Port("http")) + prefix_ + "/services/";
        core_.Fields().allocator = allocator_.get();
        core_.Fields().applicationState = 6;
        core_.Fields().userName = "core-user";
        core_.Fields().authToken = "tok";
        core_.Install();
    }
    void TearDown() override
    {
        EXPECT_TRUE(RuxTestWaitFor([&] { return allocator_.liveBlocks() == 0; }));
        ASSERT_TRUE(core_.WaitForReaped(core_.CallCount("SendEventSoapDestructThread")));
        EXPECT_EQ(allocator_.liveBlocks(), 0u);
        EXPECT_EQ(allocator_.badFrees(), 0u);
    }
    template <typename InEvent>
    void Make(const InEvent& in, NabroClientSoapSender sender)
    {
        NabroClientSoapInterfaceMakeSoapRequest(core_.Core(), &in, sizeof in, address_.c_str(),
                                                "copy-user", "", sender);
    }
    std::string Path(const char* service) const { return prefix_ + "/services/" + service; }

    RuxTestAllocator allocator_;
    PortalStandin standin_{kStandinDir};
    RecordingSoapCore core_;
    std::string prefix_, address_;
};

struct PortalRow
{
    uint32_t code;
    const char* action;
    size_t replySize;
    bool withSender;
};

TEST_F(NabroClientSoapWorkerPortal, OperationRowsReachTheirServiceAndReply)
{
    ASSERT_TRUE(standin_.Portal(prefix_, "core-user:tok"));
    const PortalRow rows[] = {
        {37, "StartVideoRequest", 20, true},
        {43, "CreateWebcastURLRequest", 20, false},
        {48, "CreateModeratorPINRequest", 20, true},
        {50, "CreateScheduledRoomRequest", 3300, false},
        {51, "GetInviteContentRequest", 3020, true},
        {52, "GetConferenceIDRequest", 152, false},
        {63, "GetRoomAccessOptionsRequest", 320, true},
        {69, "GetRecordingProfilesRequest", 2072, false},
    };
    size_t senderCalls = 0, outEvents = 0, done = 0;
    for (const PortalRow& row : rows)
    {
        SCOPED_TRACE(row.action);
        NabroClientPrivateSoapInEventConferenceControl in{};
        in.head = {row.code, 900 + row.code};
        std::strcpy(in.conferenceID, "conf-1");
        Make(in, row.withSender ? Sender : nullptr);
        ASSERT_TRUE(core_.WaitForReaped(++done));
        row.withSender ? ++senderCalls : ++outEvents;
        const auto replies = core_.Calls(row.withSender ? "Sender" : "SendOutEvent");
        ASSERT_EQ(replies.size(), row.withSender ? senderCalls : outEvents);
        const RecordingSoapCoreCall& reply = replies.back();
        EXPECT_EQ(reply.number, static_cast<uint32_t>(NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP));
        EXPECT_EQ(reply.payload.size(), row.replySize);
        EXPECT_EQ(NabroClientPrivateSoapResponseSize(row.code), row.replySize);
        EXPECT_EQ(reply.thread.rfind("NabroClientNcsoapThread_", 0), 0u) << reply.thread;
        NabroClientPrivateSoapOutEvent head{};
        ASSERT_GE(reply.payload.size(), sizeof head);
        std::memcpy(&head, reply.payload.data(), sizeof head);
        EXPECT_EQ(head.requestCode, row.code);

        const auto requests = standin_.Requests(Path("v1_1/NabroPortalUserService"));
        ASSERT_EQ(requests.size(), done);
        EXPECT_EQ(requests.back().Header("SOAPAction").find(row.action) != std::string::npos, true)
            << requests.back().Header("SOAPAction");
        EXPECT_EQ(requests.back().Header("Authorization"),
                  "Basic " + PortalBase64Encode("core-user:tok"));
    }
    EXPECT_EQ(core_.Snapshot().conferenceId.empty(), false);  // code 52 kept the portal's ID
}

// A user request the portal answers 401 signs the user out (reason 3); a log-out or a sign-in
// answered so does not: the sign-in's own road reports the refusal.
TEST_F(NabroClientSoapWorkerPortal, UnauthorisedSignsTheUserOut)
{
    ASSERT_TRUE(standin_.Portal(prefix_, "core-user:other"));
    NabroClientPrivateSoapInEvent conferenceId{NABRO_CLIENT_PRIVATE_SOAP_GET_CONFERENCE_ID, 1};
    NabroClientPrivateSoapInEvent logOut{NABRO_CLIENT_PRIVATE_SOAP_LOGOUT, 2};
    NabroClientPrivateSoapInEventLogIn logIn{};
    logIn.head = {NABRO_CLIENT_PRIVATE_SOAP_LOGIN, 3};
    std::snprintf(logIn.portal, sizeof logIn.portal, "%s", address_.c_str());
    std::strcpy(logIn.userName, "core-user");
    std::strcpy(logIn.password, "wrong");
    struct Row
    {
        const char* name;
        std::function<void()> make;
        size_t signedOut;      // SendEventSignedOutNabroClientThread calls after the row
        size_t senderReplies;  // replies through the sender after the row
        size_t userRequests;   // requests to the unversioned user service after the row
        size_t logInEvents;    // LOGIN out-events after the row
    } rows[] = {
        {"conference ID", [&] { Make(conferenceId, nullptr); }, 1, 0, 0, 0},
        {"log-out", [&] { Make(logOut, Sender); }, 1, 1, 1, 0},
        // The version without the password, then with it: both refused.
        {"sign-in", [&] { Make(logIn, nullptr); }, 1, 1, 3, 1},
    };
    size_t done = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        row.make();
        ASSERT_TRUE(core_.WaitForReaped(++done, 20000));
        const auto signedOut = core_.Calls("SendEventSignedOutNabroClientThread");
        ASSERT_EQ(signedOut.size(), row.signedOut);
        EXPECT_EQ(signedOut[0].number, 3u);
        EXPECT_EQ(core_.CallCount("Sender"), row.senderReplies);
        EXPECT_EQ(standin_.Requests(Path("NabroPortalUserService")).size(), row.userRequests);
        std::vector<RecordingSoapCoreCall> logIns;
        for (const auto& call : core_.Calls("CallOutEventCallback"))
            if (call.number == NABRO_CLIENT_OUT_EVENT_LOGIN)
                logIns.push_back(call);
        ASSERT_EQ(logIns.size(), row.logInEvents);
    }
    // The sign-in's road told of the refusal itself: LOGIN with 401, then LINKED and SIGNED_OUT.
    std::vector<uint32_t> events;
    uint32_t logInResult = 0;
    for (const auto& call : core_.Calls("CallOutEventCallback"))
    {
        events.push_back(call.number);
        if (call.number == NABRO_CLIENT_OUT_EVENT_LOGIN)
            std::memcpy(&logInResult, call.payload.data(), sizeof logInResult);
    }
    EXPECT_EQ(events,
              (std::vector<uint32_t>{NABRO_CLIENT_OUT_EVENT_LOGIN, NABRO_CLIENT_OUT_EVENT_LINKED,
                                     NABRO_CLIENT_OUT_EVENT_SIGNED_OUT}));
    EXPECT_EQ(logInResult, 401u);
}

// A search through a proxy that refuses is tried again directly; once the portal answered
// directly, user requests stop looking for a proxy until the knowledge is cleared.
TEST_F(NabroClientSoapWorkerPortal, WebProxyDiscoveryAndRetryWithout)
{
    LogCapture log("debug");
    ASSERT_TRUE(standin_.Portal(prefix_, "core-user:tok"));
    const std::string found =
        PortalEnvelope("<ns:SearchResponse><ns:total>0</ns:total></ns:SearchResponse>");
    ASSERT_TRUE(standin_.Script(
        Path("v1_1/NabroPortalUserService"), "SearchRequest",
        {StandinAnswer().Body(found), StandinAnswer().Body(found), StandinAnswer().Body(found)}));
    const std::string refusingPort = std::to_string(RuxTestFreePort());
    core_.Update(
        [&](RecordingSoapCoreFields& f)
        {
            f.collectWebProxy = true;
            f.proxyHost = "127.0.0.1";
            f.proxyPort = refusingPort;
        });
    NabroClientPrivateSoapInEventSearch search{};
    search.head = {NABRO_CLIENT_PRIVATE_SOAP_SEARCH, 1};
    search.limit = 10;
    Make(search, Sender);
    ASSERT_TRUE(core_.WaitForReaped(1));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Using WebProxy 127.0.0.1:" + refusingPort +
                                          " for destination " + address_ + " and user request 12"),
              1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "Search Request failed using web proxy and successful without web-proxy"),
              1u);
    EXPECT_EQ(NabroClientPrivateSoapGetUsingWebProxy(), 2);
    ASSERT_EQ(core_.CallCount("Sender"), 1u);
    NabroClientPrivateSoapOutEventSearch reply{};
    std::memcpy(&reply, core_.Calls("Sender")[0].payload.data(), sizeof reply);
    EXPECT_EQ(reply.head.pluginResult, 0u);
    EXPECT_EQ(reply.head.httpStatus, 200u);

    // Known to be direct: no discovery for the next user request.
    Make(search, Sender);
    ASSERT_TRUE(core_.WaitForReaped(2));
    EXPECT_EQ(core_.CallCount("CollectWebProxyConfiguration"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "WebProxy is not required for " + address_ +
                                           ". UsingWebproxy = 2 Request = 12 Feature Type = 1"),
              1u);

    // Cleared, and nothing configured: direct from now on.
    NabroClientSoapInterfaceClearUsingWebProxy();
    EXPECT_EQ(NabroClientPrivateSoapGetUsingWebProxy(), 0);
    core_.Update([](RecordingSoapCoreFields& f) { f.collectWebProxy = false; });
    Make(search, Sender);
    ASSERT_TRUE(core_.WaitForReaped(3));
    EXPECT_EQ(core_.CallCount("CollectWebProxyConfiguration"), 2u);
    EXPECT_EQ(NabroClientPrivateSoapGetUsingWebProxy(), 2);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "WebProxy is not required for destination " + address_ +
                                          ". UsingWebproxy = 2 Request = 12 Feature Type = 1"),
              1u);
    EXPECT_EQ(standin_.Requests(Path("v1_1/NabroPortalUserService")).size(), 3u);

    // Known to be direct for the user: the anonymous features (55) still look for a proxy, and
    // what they find is theirs alone.
    core_.Update([](RecordingSoapCoreFields& f) { f.collectWebProxy = true; });
    NabroClientPrivateSoapInEvent features{NABRO_CLIENT_PRIVATE_SOAP_GET_PORTALFEATURES_ANONYMOUS,
                                           4};
    Make(features, Sender);
    ASSERT_TRUE(core_.WaitForReaped(4));
    EXPECT_EQ(core_.CallCount("CollectWebProxyConfiguration"), 3u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Using WebProxy 127.0.0.1:" + refusingPort +
                                          " for destination " + address_ + " and guest request 55"),
              1u);
    EXPECT_EQ(NabroClientPrivateSoapGetUsingWebProxy(), 2);
}

// The search through the refusing proxy that fails directly too.
TEST_F(NabroClientSoapWorkerPortal, WebProxyRetryThatFailsToo)
{
    LogCapture log("error");
    const std::string refusingPort = std::to_string(RuxTestFreePort());
    core_.Update(
        [&](RecordingSoapCoreFields& f)
        {
            f.collectWebProxy = true;
            f.proxyHost = "127.0.0.1";
            f.proxyPort = refusingPort;
        });
    address_ = "http://127.0.0.1:" + std::to_string(RuxTestFreePort()) + "/services/";
    NabroClientPrivateSoapInEventSearch search{};
    search.head = {NABRO_CLIENT_PRIVATE_SOAP_SEARCH, 1};
    Make(search, nullptr);
    ASSERT_TRUE(core_.WaitForReaped(1));
    EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR,
                                  "Search Request failed without web proxy with plugin error = "),
              1u);
    EXPECT_EQ(NabroClientPrivateSoapGetUsingWebProxy(), 1);
    EXPECT_EQ(core_.CallCount("SendOutEvent"), 1u);
}
}  // namespace

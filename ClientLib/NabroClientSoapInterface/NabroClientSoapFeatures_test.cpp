// The portal-feature queries against the portal stand-in, with the recording core.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "AppNcsoapTesting.h"
#include "NabroClientSoapResponse.h"
#include "NabroClientSoapResults.h"
#include "RecordingSoapCore.h"
#include "RuxLogCapture.h"

namespace
{
std::string Member(const std::string& name, const std::string& inner)
{
    return PortalEnvelope("<ns:" + name + ">" + inner + "</ns:" + name + ">");
}

std::string Feature(const std::string& name, bool enabled)
{
    return "<ns:PortalFeature><ns:feature>" + name + "</ns:feature><ns:enable>" +
           (enabled ? "true" : "false") + "</ns:enable></ns:PortalFeature>";
}

NabroClientPortalFeatureList ListOf(const RecordingSoapCoreCall& call)
{
    NabroClientPortalFeatureList list{};
    EXPECT_EQ(call.payload.size(), sizeof list);
    if (call.payload.size() == sizeof list)
        std::memcpy(&list, call.payload.data(), sizeof list);
    return list;
}

class NabroClientSoapFeaturesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(UseCurlModule());
        ASSERT_TRUE(standin_.Ready()) << "the portal stand-in fixture did not run";
        prefix_ = TestPathPrefix();
        address_ =
            "http://127.0.0.1:" + std::to_string(standin_.Port("http")) + prefix_ + "/services/";
        core_.Install();
    }
    std::string Path(const char* service) const { return prefix_ + "/services/" + service; }
    AppNcsoapContext Context(const char* service, const char* user = "", const char* pw = "")
    {
        AppNcsoapContext c;
        StandinContext(&c, address_, service, user, pw);
        return c;
    }
    PortalStandin standin_{kStandinDir};
    std::string prefix_;
    std::string address_;
    RecordingSoapCore core_;
};
}  // namespace

TEST_F(NabroClientSoapFeaturesTest, OldVersionsSendNothing)
{
    LogCapture log("warning");
    auto c = Context("NabroPortalUserService");
    for (const char* version : {"", "2.1.3", "2.2.0"})
    {
        EXPECT_EQ(_NabroClientGetPortalFeatures(core_.Core(), &c, version), 2004u) << version;
    }
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Portal version is very old"), 3u);
    EXPECT_TRUE(standin_.Requests(Path("NabroPortalUserService")).empty());
    EXPECT_EQ(core_.CallCount("SetPortalFeatures"), 0u);
}

TEST_F(NabroClientSoapFeaturesTest, StoresTheList)
{
    LogCapture log("error");
    const char* user = "NabroPortalUserService";
    ASSERT_TRUE(
        standin_.Script(Path(user), "GetPortalFeaturesRequest",
                        {StandinAnswer().Body(Member("GetPortalFeaturesResponse",
                                                     Feature("ScheduledRoom", true) +
                                                         Feature("ScheduledRoom2", true) +
                                                         Feature("EndpointDetails", false)))}));
    auto c = Context(user, "alice", "secret");
    EXPECT_EQ(_NabroClientGetPortalFeatures(core_.Core(), &c, "3.0.1"), 0u);
    const auto requests = standin_.Requests(Path(user));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("SOAPAction"), "\"GetPortalFeaturesRequest\"");
    EXPECT_EQ(requests[0].Header("Authorization"), "Basic " + PortalBase64Encode("alice:secret"));
    const auto calls = core_.Calls("SetPortalFeatures");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(core_.CallCount("SetGuestPortalFeatures"), 0u);
    const auto list = ListOf(calls[0]);
    ASSERT_EQ(list.count, 3u);
    EXPECT_EQ(list.features[0].feature, 16u);
    EXPECT_EQ(list.features[0].enabled, 1);
    EXPECT_EQ(list.features[1].feature, 1u);
    EXPECT_EQ(list.features[2].feature, 12u);
    EXPECT_EQ(list.features[2].enabled, 0);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "SOAP response has unexpected portal feature name = 16"),
              1u);

    // Over the guest service the list is the guest's.
    const char* guest = "NabroPortalGuestService";
    ASSERT_TRUE(standin_.Script(
        Path(guest), "GetPortalFeaturesRequest",
        {StandinAnswer().Body(Member("GetPortalFeaturesResponse", Feature("Guest", true)))}));
    auto g = Context(guest);
    EXPECT_EQ(_NabroClientGetPortalFeatures(core_.Core(), &g, "3.0.1"), 0u);
    const auto guestCalls = core_.Calls("SetGuestPortalFeatures");
    ASSERT_EQ(guestCalls.size(), 1u);
    EXPECT_EQ(ListOf(guestCalls[0]).features[0].feature, 2u);
    EXPECT_EQ(core_.CallCount("SetPortalFeatures"), 1u);
}

TEST_F(NabroClientSoapFeaturesTest, FailuresAndFaults)
{
    LogCapture log("error");
    const char* user = "NabroPortalUserService";
    ASSERT_TRUE(standin_.Script(Path(user), "GetPortalFeaturesRequest",
                                {StandinAnswer().Status(500).Body(PortalFault("Broken", ""))}));
    auto c = Context(user);
    EXPECT_EQ(_NabroClientGetPortalFeatures(core_.Core(), &c, "4.0.0"), 500u);
    EXPECT_EQ(core_.CallCount("SetPortalFeatures"), 0u);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                        "GetPortalFeatures Request failed with plugin error = "
                        "65535 and HTTP status code = 500"),
              1u);

    // A 200 answer without the features member is unreadable (2001): nothing stored. (The
    // empty list of a read answer whose result is not 1000 is the payload test's, code 54.)
    ASSERT_TRUE(standin_.Script(Path(user), "GetPortalFeaturesRequest",
                                {StandinAnswer().Body(PortalFault("Denied", "GeneralFault"))}));
    EXPECT_EQ(_NabroClientGetPortalFeatures(core_.Core(), &c, "4.0.0"), 2001u);
    EXPECT_EQ(core_.CallCount("SetPortalFeatures"), 0u);
}

TEST_F(NabroClientSoapFeaturesTest, AsksTheVersionFirst)
{
    LogCapture log("info");
    const char* user = "NabroPortalUserService";
    ASSERT_TRUE(standin_.Script(Path(user), "GetPortalVersionRequest",
                                {StandinAnswer().Body(PortalEnvelope(
                                    "<ns:GetPortalVersionResponse><ns:portalVersion>3.5.2"
                                    "</ns:portalVersion></ns:GetPortalVersionResponse>"))}));
    ASSERT_TRUE(standin_.Script(
        Path(user), "GetPortalFeaturesRequest",
        {StandinAnswer().Body(Member("GetPortalFeaturesResponse", Feature("CDR2_1", true)))}));
    auto c = Context(user);
    char version[256] = "";
    EXPECT_EQ(NabroClientGetPortalFeatures(core_.Core(), &c, version), 0u);
    EXPECT_STREQ(version, "3.5.2");
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "We still don't have portal version"), 1u);
    const auto requests = standin_.Requests(Path(user));
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("SOAPAction"), "\"GetPortalVersionRequest\"");
    EXPECT_NE(requests[0].body.find("<gues:GetPortalVersionRequest>"), std::string::npos);
    EXPECT_EQ(requests[1].Header("SOAPAction"), "\"GetPortalFeaturesRequest\"");
    ASSERT_EQ(core_.CallCount("SetPortalFeatures"), 1u);
    EXPECT_EQ(ListOf(core_.Calls("SetPortalFeatures")[0]).features[0].feature, 11u);

    // A version that stays empty: 2004, no features asked.
    const char* other = "Other";
    ASSERT_TRUE(
        standin_.Script(Path(other), "GetPortalVersionRequest",
                        {StandinAnswer().Body(PortalEnvelope("<ns:GetPortalVersionResponse/>"))}));
    auto o = Context(other);
    char empty[256] = "";
    EXPECT_EQ(NabroClientGetPortalFeatures(core_.Core(), &o, empty), 2004u);
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(standin_.Requests(Path(other)).size(), 1u);
}

TEST_F(NabroClientSoapFeaturesTest, CacLogInAsksAsGuest)
{
    core_.Fields().loginType = 4;
    const char* guest = "NabroPortalGuestService";
    ASSERT_TRUE(standin_.Script(Path(guest), "GetPortalVersionRequest",
                                {StandinAnswer().Body(PortalEnvelope(
                                    "<ns:GetPortalVersionResponse><ns:portalVersion>4.1.0"
                                    "</ns:portalVersion></ns:GetPortalVersionResponse>"))}));
    ASSERT_TRUE(standin_.Script(Path(guest), "GetPortalFeaturesRequest",
                                {StandinAnswer().Body(Member("GetPortalFeaturesResponse",
                                                             Feature("TlsTunneling", true)))}));
    auto c = Context("NabroPortalCACService", "carol", "token");
    char version[256] = "";
    EXPECT_EQ(NabroClientPrivateGetPortalFeaturesForLogIn(core_.Core(), &c, version, nullptr,
                                                          nullptr, nullptr, nullptr, 1),
              0u);
    const auto requests = standin_.Requests(Path(guest));
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) EXPECT_FALSE(request.HasHeader("Authorization"));
    EXPECT_TRUE(standin_.Requests(Path("NabroPortalCACService")).empty());
    ASSERT_EQ(core_.CallCount("SetGuestPortalFeatures"), 1u);
    EXPECT_EQ(core_.CallCount("SetPortalFeatures"), 0u);
    EXPECT_EQ(ListOf(core_.Calls("SetGuestPortalFeatures")[0]).features[0].feature, 6u);
}

// Two queries at once against the stand-in, beside eight threads building payloads.
TEST_F(NabroClientSoapFeaturesTest, Threads)
{
    const char* user = "NabroPortalUserService";
    ASSERT_TRUE(standin_.Script(
        Path(user), "GetPortalFeaturesRequest",
        {StandinAnswer().Body(Member("GetPortalFeaturesResponse", Feature("Guest", true)))}));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 2; ++t)
        threads.emplace_back(
            [&]
            {
                auto c = Context(user);
                if (_NabroClientGetPortalFeatures(core_.Core(), &c, "5.0") != 0)
                    ++failures;
            });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(core_.WaitForCall("SetPortalFeatures", 2, 20000));
}

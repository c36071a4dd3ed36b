// The conference-control, guest and client-version operations on eight threads against the
// portal stand-in at once, with a 5 MiB download running beside them: each request keeps its own
// context, texts and answer.
#include <functional>
#include <thread>

#include "AppNcsoapClientVersion.h"
#include "AppNcsoapConference.h"
#include "AppNcsoapGuest.h"
#include "AppNcsoapUserTesting.h"
#include "RuxStdCLib.h"

using namespace usertest;

namespace
{
class AppNcsoapConferenceThreadsTest : public StandinTest
{
};

std::string Ok(const char* member)
{
    return PortalEnvelope(std::string("<ns:") + member + "><ns:OK>OK</ns:OK></ns:" + member + ">");
}

AppNcsoapMediaControlRecord MediaControl()
{
    AppNcsoapMediaControlRecord r;
    std::memset(&r, 0, sizeof r);
    r.httpStatus = 200;
    r.resultCode = 1001;
    return r;
}
}  // namespace

TEST_F(AppNcsoapConferenceThreadsTest, EightThreadsAndADownload)
{
    struct Op
    {
        const char* service;
        const char* action;
        std::string answer;
        std::function<uint32_t(AppNcsoapContext*)> run;
    };
    const char* const user = "v1_1/NabroPortalUserService";
    const char* const guest = "NabroPortalGuestService";
    const std::vector<Op> ops = {
        {user, "InviteToConferenceInput", Ok("InviteToConferenceResponse"),
         [](AppNcsoapContext* c)
         {
             auto r = Cleared<AppNcsoapInviteRecord>();
             r.inviteType = 1;
             return AppNcsoapInviteToConferenceRequest(c, &r) + (r.resultCode == 1000 ? 0u : 100u);
         }},
        {user, "LeaveConferenceInput", Ok("LeaveConferenceResponse"),
         [](AppNcsoapContext* c)
         {
             auto r = Cleared<AppNcsoapParticipantRecord>();
             return AppNcsoapDropParticipantRequest(c, &r);
         }},
        {user, "GetParticipantsRequest",
         PortalEnvelope("<ns:GetParticipantsResponse><ns:total>3</ns:total><ns:recorderID>9"
                        "</ns:recorderID>" +
                        Entities(3) + "</ns:GetParticipantsResponse>"),
         [](AppNcsoapContext* c)
         {
             auto r = Cleared<AppNcsoapParticipantsRecord>();
             r.limit = 10;
             return AppNcsoapGetParticipantsRequest(c, &r) +
                    (r.count == 3 && r.recorderID == 9 ? 0u : 100u);
         }},
        {user, "MuteAudioRequest", Ok("MuteAudioResponse"),
         [](AppNcsoapContext* c)
         {
             auto r = MediaControl();
             return AppNcsoapMuteAudioRequest(c, &r);
         }},
        {user, "UnmuteAudioRequest", Ok("UnmuteAudioResponse"),
         [](AppNcsoapContext* c)
         {
             auto r = MediaControl();
             return AppNcsoapUnmuteAudioRequest(c, &r);
         }},
        {guest, "logInGuest",
         PortalEnvelope("<ns:LogInAsGuestResponse><ns:guestID>8</ns:guestID><ns:isLocked>false"
                        "</ns:isLocked><ns:hasPin>true</ns:hasPin><ns:un>G</ns:un><ns:pak>P"
                        "</ns:pak><ns:portal>p</ns:portal><ns:portalVersion>3</ns:portalVersion>"
                        "</ns:LogInAsGuestResponse>"),
         [](AppNcsoapContext* c)
         {
             auto r = Cleared<AppNcsoapGuestLogInRecord>();
             return AppNcsoapLogInGuest(c, &r) + (r.guestID == 8 && r.hasPin == 1 ? 0u : 100u);
         }},
        {guest, "linkEndpointGuest", Ok("LinkEndpointToGuestResponse"),
         [](AppNcsoapContext* c)
         {
             auto r = Cleared<AppNcsoapGuestLinkRecord>();
             return AppNcsoapLinkEndpointGuest(c, &r) + (r.linked == 1 ? 0u : 100u);
         }},
        {guest, "joinConferenceGuest", Ok("GuestJoinConferenceResponse"),
         [](AppNcsoapContext* c)
         {
             auto r = Cleared<AppNcsoapGuestJoinRecord>();
             return AppNcsoapJoinConferenceGuest(c, &r) + (r.joined == 1 ? 0u : 100u);
         }},
        {"NabroLicenseService", "getClientVersion",
         PortalEnvelope("<ns:ClientVersionResponse><ns:CurrentTag>7.1</ns:CurrentTag>"
                        "<ns:InstallerURI>https://dl.example/i</ns:InstallerURI>"
                        "</ns:ClientVersionResponse>"),
         [](AppNcsoapContext* c)
         {
             auto r = Cleared<AppNcsoapClientVersionRecord>();
             r.clientType = 4;
             uint32_t status = 0;
             return AppNcsoapGetClientVersion(c, &r, &status) +
                    (std::string(r.currentTag) == "7.1" ? 0u : 100u);
         }},
        {"NabroLicenseGuestService", "getClientVersion",
         PortalEnvelope("<ns:ClientVersionResponse><ns:CurrentTag>7.2</ns:CurrentTag>"
                        "<ns:InstallerURI>https://dl.example/g</ns:InstallerURI>"
                        "</ns:ClientVersionResponse>"),
         [](AppNcsoapContext* c)
         {
             auto r = Cleared<AppNcsoapClientVersionRecord>();
             uint32_t status = 0;
             return AppNcsoapGetClientVersionAsGuest(c, &r, &status) +
                    (std::string(r.currentTag) == "7.2" ? 0u : 100u);
         }},
        {"NabroDesktopService", "getBrowserAccessKey",
         PortalEnvelope(
             "<ns:BrowserAccessKeyResponse><ns:BrowserAccessKey>bak</ns:BrowserAccessKey>"
             "</ns:BrowserAccessKeyResponse>"),
         [](AppNcsoapContext* c)
         {
             auto r = Cleared<AppNcsoapBrowserAccessKeyRecord>();
             uint32_t status = 0;
             return AppNcsoapGetBrowserAccessKey(c, &r, &status) +
                    (std::string(r.browserAccessKey) == "bak" ? 0u : 100u);
         }},
    };
    std::vector<AppNcsoapContext> contexts(ops.size());
    for (size_t i = 0; i < ops.size(); ++i)
        Prepare(&contexts[i], std::string("t") + std::to_string(i) + "/" + ops[i].service,
                ops[i].action, 200, ops[i].answer);

    const std::string file(5u << 20, 'd');
    ASSERT_TRUE(standin_.Script(TestPathPrefix() + "/setup.bin", {StandinAnswer().Body(file)}));
    AppNcsoapContext downloadContext;
    StandinContext(&downloadContext, address_, "");
    auto download = Cleared<AppNcsoapFileDownloadRecord>();
    const std::string url = standin_.Url("https", TestPathPrefix() + "/setup.bin");
    RuxStrLCpy(download.url, url.c_str(), sizeof download.url);
    download.file = std::tmpfile();
    ASSERT_NE(download.file, nullptr);
    uint32_t downloadResult = 999;

    // Thread t runs the operations t and t + 8.
    constexpr size_t kThreads = 8;
    std::vector<uint32_t> results(ops.size(), 999);
    std::vector<std::thread> threads;
    threads.emplace_back(
        [&]
        {
            uint32_t status = 0;
            downloadResult = AppNcsoapGetFileDownload(&downloadContext, &download, &status);
        });
    for (size_t t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (size_t i = t; i < ops.size(); i += kThreads)
                    results[i] = ops[i].run(&contexts[i]);
            });
    for (std::thread& thread : threads) thread.join();
    for (size_t i = 0; i < ops.size(); ++i)
    {
        EXPECT_EQ(results[i], 0u) << ops[i].action;
        const auto requests =
            standin_.Requests(Path(std::string("t") + std::to_string(i) + "/" + ops[i].service));
        ASSERT_EQ(requests.size(), 1u) << i;
        EXPECT_EQ(requests[0].Header("SOAPAction"), std::string("\"") + ops[i].action + "\"");
    }
    EXPECT_EQ(downloadResult, 0u);
    std::fseek(download.file, 0, SEEK_END);
    EXPECT_EQ(std::ftell(download.file), static_cast<long>(file.size()));
    std::fclose(download.file);
}

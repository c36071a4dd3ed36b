// Sixteen user operations on sixteen threads against the portal stand-in at once, the browser
// link GET among them: each request keeps its own context, texts and answer.
#include <functional>
#include <thread>

#include "AppNcsoapAccount.h"
#include "AppNcsoapRooms.h"
#include "AppNcsoapSearch.h"
#include "AppNcsoapSignIn.h"
#include "AppNcsoapUserTesting.h"

using namespace usertest;

namespace
{
class AppNcsoapUserThreadsTest : public StandinTest
{
};

std::string Ok(const char* member)
{
    return PortalEnvelope(std::string("<ns:") + member + "><ns:OK>OK</ns:OK></ns:" + member + ">");
}
}  // namespace

TEST_F(AppNcsoapUserThreadsTest, SixteenAtOnce)
{
    struct Op
    {
        const char* action;
        std::string answer;
        std::function<uint32_t(AppNcsoapContext*)> run;
    };
    const std::string list = "<ns:total>2</ns:total>" + Entities(2);
    std::vector<Op> ops = {
        {"SearchRequest", PortalEnvelope("<ns:SearchResponse>" + list + "</ns:SearchResponse>"),
         [](AppNcsoapContext* c)
         {
             auto r = Cleared<AppNcsoapSearchRecord>();
             r.limit = 10;
             return AppNcsoapSearchRequest(c, &r) + (r.count == 2 ? 0u : 100u);
         }},
        {"SearchMyContactsRequest",
         PortalEnvelope("<ns:SearchMyContactsResponse>" + list + "</ns:SearchMyContactsResponse>"),
         [](AppNcsoapContext* c)
         {
             auto r = Cleared<AppNcsoapSearchRecord>();
             r.limit = 10;
             return AppNcsoapSearchMyContactsRequest(c, &r) + (r.count == 2 ? 0u : 100u);
         }},
        {"DirectCallRequest", Ok("DirectCallResponse"),
         [](AppNcsoapContext* c)
         {
             auto r = Cleared<AppNcsoapDirectCallRecord>();
             return AppNcsoapDirectCallRequest(c, &r);
         }},
        {"MyAccountRequest",
         PortalEnvelope("<ns:MyAccountResponse>" + Entity("me") + "</ns:MyAccountResponse>"),
         [](AppNcsoapContext* c)
         {
             auto r = Cleared<AppNcsoapMyAccountRecord>();
             return AppNcsoapMyAccountRequest(c, &r);
         }},
        {"AddToMyContactsRequest", Ok("AddToMyContactsResponse"),
         [](AppNcsoapContext* c)
         {
             auto r = Cleared<AppNcsoapEntityIdRecord>();
             return AppNcsoapAddToMyContactsRequest(c, &r);
         }},
        {"RemoveFromMyContactsRequest", Ok("RemoveFromMyContactsResponse"),
         [](AppNcsoapContext* c)
         {
             auto r = Cleared<AppNcsoapEntityIdRecord>();
             return AppNcsoapRemoveFromMyContactsRequest(c, &r);
         }},
        {"SearchByEntityIDRequest",
         PortalEnvelope("<ns:SearchByEntityIDResponse>" + list + "</ns:SearchByEntityIDResponse>"),
         [](AppNcsoapContext* c)
         {
             auto r = Cleared<AppNcsoapEntitySearchRecord>();
             return AppNcsoapSearchByEntityIdRequest(c, &r);
         }},
        {"GetEntityByEntityIDRequest",
         PortalEnvelope("<ns:GetEntityByEntityIDResponse>" + list +
                        "</ns:GetEntityByEntityIDResponse>"),
         [](AppNcsoapContext* c)
         {
             auto r = Cleared<AppNcsoapGetEntityRecord>();
             return AppNcsoapGetEntityByEntityIdRequest(c, &r);
         }},
        {"CreateRoomRequest",
         PortalEnvelope("<ns:CreateRoomResponse>" + Entity("r") + "</ns:CreateRoomResponse>"),
         [](AppNcsoapContext* c)
         {
             auto r = Cleared<AppNcsoapCreateRoomRecord>();
             return AppNcsoapCreateRoomRequest(c, &r);
         }},
        {"DeleteRoomRequest", Ok("DeleteRoomResponse"),
         [](AppNcsoapContext* c)
         {
             auto r = Cleared<AppNcsoapEntityIdRecord>();
             return AppNcsoapDeleteRoomRequest(c, &r);
         }},
        {"CreateRoomPINRequest", Ok("CreateRoomPINResponse"),
         [](AppNcsoapContext* c)
         {
             auto r = Cleared<AppNcsoapRoomPinRecord>();
             return AppNcsoapCreateRoomPinRequest(c, &r);
         }},
        {"LockRoomRequest", Ok("LockRoomResponse"),
         [](AppNcsoapContext* c)
         {
             auto r = Cleared<AppNcsoapRoomPinRecord>();
             return AppNcsoapLockRoomRequest(c, &r);
         }},
        {"LogoutRequest", Ok("LogOutResponse"),
         [](AppNcsoapContext* c)
         {
             auto r = Cleared<AppNcsoapLogOutRecord>();
             return AppNcsoapLogoutRequest(c, &r);
         }},
        {"GetPortalVersionRequest",
         PortalEnvelope("<ns:GetPortalVersionResponse><ns:portalVersion>3.4.5</ns:portalVersion>"
                        "</ns:GetPortalVersionResponse>"),
         [](AppNcsoapContext* c)
         {
             auto r = Cleared<AppNcsoapPortalVersionRecord>();
             return AppNcsoapGetPortalVersionRequest(c, &r, "") +
                    (std::string(c->portalVersion) == "3.4.5" ? 0u : 100u);
         }},
        {"logIn",
         PortalEnvelope("<ns:LogInResponse><ns:pak>P</ns:pak><ns:nmaddress>n</ns:nmaddress>"
                        "</ns:LogInResponse>"),
         [](AppNcsoapContext* c)
         {
             auto r = Cleared<AppNcsoapLogInRecord>();
             return AppNcsoapLogIn(c, &r, true);
         }},
    };
    const std::string page = TestPathPrefix() + "/linkendpoint.ajax";
    ASSERT_TRUE(standin_.Script(page, {StandinAnswer()}));
    const std::string portal =
        "http://127.0.0.1:" + std::to_string(standin_.Port("http")) + TestPathPrefix();
    ops.push_back({nullptr, "",
                   [&portal](AppNcsoapContext* c)
                   {
                       auto r = Cleared<AppNcsoapBrowserLinkRecord>();
                       std::strcpy(r.EID, "E");
                       std::strcpy(r.cookie, "S=1");
                       std::strcpy(r.portalAddress, portal.c_str());
                       uint32_t status = 0;
                       return AppNcsoapBrowserBasedLinkEndpoint(c, &r, &status) +
                              (status == 200 ? 0u : 100u);
                   }});
    ASSERT_EQ(ops.size(), 16u);
    std::vector<AppNcsoapContext> contexts(ops.size());
    for (size_t i = 0; i < ops.size(); ++i)
    {
        if (ops[i].action)
            Prepare(&contexts[i], "t" + std::to_string(i), ops[i].action, 200, ops[i].answer);
        else
            StandinContext(&contexts[i], address_, "");
    }
    std::vector<uint32_t> results(ops.size(), 999);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < ops.size(); ++i)
        threads.emplace_back([&, i] { results[i] = ops[i].run(&contexts[i]); });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < ops.size(); ++i)
    {
        EXPECT_EQ(results[i], 0u) << (ops[i].action ? ops[i].action : "browser link");
        if (ops[i].action)
        {
            EXPECT_EQ(standin_.Requests(Path("t" + std::to_string(i))).size(), 1u) << i;
        }
    }
}

// The room operations, the log-out and the portal version: request texts typed from the
// operation tables, answers and faults against the portal stand-in, secrets kept from the log.
#include "AppNcsoapRooms.h"

#include <functional>

#include "AppNcsoapUserTesting.h"

using namespace usertest;

namespace
{
class AppNcsoapRoomsTest : public StandinTest
{
};
}  // namespace

TEST(AppNcsoapRoomsTextTest, GoldenRequestTexts)
{
    ASSERT_TRUE(UseCurlModule());
    struct Row
    {
        const char* name;
        std::string text;
        std::string expected;
    };
    std::vector<Row> rows;
    auto create = Cleared<AppNcsoapCreateRoomRecord>();
    std::strcpy(create.name, "Team & Co");
    std::strcpy(create.extension, "4455");
    rows.push_back(
        {"create room",
         Generated([&](RuxString* o) { return GenerateCreateRoomRequestHC(o, &create, A()); }),
         kDeclaration + kUser + kBody +
             "<user:CreateRoomRequest>\n <user:name>Team &amp; Co</user:name>\n"
             "  <user:extension>4455</user:extension>\n </user:CreateRoomRequest>\n" +
             kClose});
    create.extension[0] = '\0';
    rows.push_back(
        {"create room, empty extension",
         Generated([&](RuxString* o) { return GenerateCreateRoomRequestHC(o, &create, A()); }),
         kDeclaration + kUser + kBody +
             "<user:CreateRoomRequest>\n <user:name>Team &amp; Co</user:name>\n"
             "  <user:extension></user:extension>\n </user:CreateRoomRequest>\n" +
             kClose});
    auto id = Cleared<AppNcsoapEntityIdRecord>();
    std::strcpy(id.entityID, "R5");
    rows.push_back(
        {"delete room",
         Generated([&](RuxString* o) { return GenerateDeleteRoomRequestHC(o, &id, A()); }),
         kDeclaration + kUser + kBody +
             "<user:DeleteRoomRequest>\n <user:roomID>R5</user:roomID>\n"
             "  </user:DeleteRoomRequest>\n" +
             kClose});
    rows.push_back(
        {"remove room PIN",
         Generated([&](RuxString* o) { return GenerateRemoveRoomPINRequestHC(o, &id, A()); }),
         kDeclaration + kUser + kBody +
             "<user:RemoveRoomPINRequest>\n <user:roomID>R5</user:roomID>\n"
             "  </user:RemoveRoomPINRequest>\n" +
             kClose});
    auto pin = Cleared<AppNcsoapRoomPinRecord>();
    std::strcpy(pin.roomID, "R6");
    std::strcpy(pin.PIN, "4711");
    rows.push_back(
        {"create room PIN",
         Generated([&](RuxString* o) { return GenerateCreateRoomPINRequestHC(o, &pin, A()); }),
         kDeclaration + kUser + kBody +
             "<user:CreateRoomPINRequest>\n <user:roomID>R6</user:roomID>\n"
             "  <user:PIN>4711</user:PIN>\n  </user:CreateRoomPINRequest>\n" +
             kClose});
    for (const char* version : {"", "v1_1"})
        for (bool withPin : {false, true})
            for (bool lock : {true, false})
            {
                std::strcpy(pin.PIN, withPin ? "9876" : "");
                const std::string tag = lock ? "LockRoomRequest" : "UnlockRoomRequest";
                rows.push_back(
                    {"lock or unlock",
                     Generated(
                         [&](RuxString* o)
                         {
                             return lock ? GenerateLockRoomRequestHC(o, &pin, version, A())
                                         : GenerateUnlockRoomRequestHC(o, &pin, version, A());
                         }),
                     kDeclaration + (version[0] ? kUserV11 : kUser) + kBody + "<user:" + tag +
                         ">\n <user:roomID>R6</user:roomID>\n" +
                         (withPin ? "<user:moderatorPIN>9876</user:moderatorPIN>\n" : "") +
                         "</user:" + tag + ">\n" + kClose});
            }
    auto logout = Cleared<AppNcsoapLogOutRecord>();
    std::strcpy(logout.authToken, "token-never-sent");
    rows.push_back(
        {"log out",
         Generated([&](RuxString* o) { return GenerateLogoutRequestHC(o, &logout, A()); }),
         kDeclaration + kUser + kBody + "<user:LogOutRequest>\n  </user:LogOutRequest>\n" +
             kClose});
    auto version = Cleared<AppNcsoapPortalVersionRecord>();
    rows.push_back({"portal version, guest service",
                    Generated(
                        [&](RuxString* o) {
                            return GenerateGetPortalVersionRequestHC(
                                o, &version, "NabroPortalGuestService/x", "", A());
                        }),
                    kDeclaration + kGuest + kBody +
                        "<gues:GetPortalVersionRequest>\n  </gues:GetPortalVersionRequest>\n" +
                        kClose});
    rows.push_back(
        {"portal version, empty service name, v1_1",
         Generated([&](RuxString* o)
                   { return GenerateGetPortalVersionRequestHC(o, &version, "", "v1_1", A()); }),
         kDeclaration + kUserV11 + kBody +
             "<user:GetPortalVersionRequest>\n  </user:GetPortalVersionRequest>\n" + kClose});
    rows.push_back(
        {"portal version, a name shorter than the guest service's",
         Generated(
             [&](RuxString* o) {
                 return GenerateGetPortalVersionRequestHC(o, &version, "NabroPortalGuest", "", A());
             }),
         kDeclaration + kUser + kBody +
             "<user:GetPortalVersionRequest>\n  </user:GetPortalVersionRequest>\n" + kClose});
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.text, row.expected);
        std::string lint;
        EXPECT_EQ(Xmllint({"--noout"}, row.text, &lint), 0) << lint;
    }
}

// Every operation against the stand-in: its action, its member read or missing, its faults; the
// room PIN and the moderator PIN appear in no log line.
TEST_F(AppNcsoapRoomsTest, AnswersFaultsAndSecrets)
{
    using Run = std::function<uint32_t(AppNcsoapContext*, int32_t*, uint32_t*)>;
    auto entityId = [](uint32_t (*op)(AppNcsoapContext*, AppNcsoapEntityIdRecord*)) -> Run
    {
        return [op](AppNcsoapContext* c, int32_t* code, uint32_t* plugin)
        {
            auto r = Cleared<AppNcsoapEntityIdRecord>();
            std::strcpy(r.entityID, "R1");
            r.resultCode = 4242;
            const uint32_t result = op(c, &r);
            *code = r.resultCode, *plugin = r.head.pluginResult;
            return result;
        };
    };
    auto roomPin = [](uint32_t (*op)(AppNcsoapContext*, AppNcsoapRoomPinRecord*),
                      const char* pin) -> Run
    {
        return [op, pin](AppNcsoapContext* c, int32_t* code, uint32_t* plugin)
        {
            auto r = Cleared<AppNcsoapRoomPinRecord>();
            std::strcpy(r.roomID, "R1");
            std::strcpy(r.PIN, pin);
            r.resultCode = 4242;
            const uint32_t result = op(c, &r);
            *code = r.resultCode, *plugin = r.head.pluginResult;
            return result;
        };
    };
    const Run logout = [](AppNcsoapContext* c, int32_t* code, uint32_t* plugin)
    {
        auto r = Cleared<AppNcsoapLogOutRecord>();
        r.resultCode = 4242;
        const uint32_t result = AppNcsoapLogoutRequest(c, &r);
        *code = r.resultCode, *plugin = r.head.pluginResult;
        return result;
    };
    const Run create = [](AppNcsoapContext* c, int32_t* code, uint32_t* plugin)
    {
        auto r = Cleared<AppNcsoapCreateRoomRecord>();
        std::strcpy(r.name, "n");
        r.resultCode = 4242;
        const uint32_t result = AppNcsoapCreateRoomRequest(c, &r);
        *code = r.resultCode, *plugin = r.head.pluginResult;
        EXPECT_STREQ(r.entity.entityID, result == 0 ? "room1" : "");
        return result;
    };
    auto ok = [](const char* member, const char* text)
    {
        return PortalEnvelope(std::string("<ns:") + member + "><ns:OK>" + text +
                              "</ns:OK></ns:" + member + ">");
    };
    struct Row
    {
        const char* name;
        const char* action;
        Run run;
        int status;
        std::string body;
        uint32_t returned;
        int32_t resultCode;
    } rows[] = {
        {"create room", "CreateRoomRequest", create, 200,
         PortalEnvelope("<ns:CreateRoomResponse>" + Entity("room1") + "</ns:CreateRoomResponse>"),
         0, 1000},
        {"create room, extension invalid", "CreateRoomRequest", create, 500,
         PortalFault("Extension is invalid", "InvalidArgumentFault"), 500, 1024},
        {"delete room OK", "DeleteRoomRequest", entityId(AppNcsoapDeleteRoomRequest), 200,
         ok("DeleteRoomResponse", "OK"), 0, 1000},
        {"delete room ok", "DeleteRoomRequest", entityId(AppNcsoapDeleteRoomRequest), 200,
         ok("DeleteRoomResponse", "ok"), 2001, 1001},
        {"delete room, not the owner", "DeleteRoomRequest", entityId(AppNcsoapDeleteRoomRequest),
         500, PortalFault("You are not an owner of room R1", "GeneralFault"), 500, 1010},
        {"create PIN OK", "CreateRoomPINRequest", roomPin(AppNcsoapCreateRoomPinRequest, "4711"),
         200, ok("CreateRoomPINResponse", "OK"), 0, 1000},
        {"create PIN, room disabled", "CreateRoomPINRequest",
         roomPin(AppNcsoapCreateRoomPinRequest, "4711"), 500,
         PortalFault("RoomDisabledFault", "GeneralFault"), 500, 1006},
        {"remove PIN OK", "RemoveRoomPINRequest", entityId(AppNcsoapRemoveRoomPinRequest), 200,
         ok("RemoveRoomPINResponse", "OK"), 0, 1000},
        {"remove PIN, wrong member", "RemoveRoomPINRequest",
         entityId(AppNcsoapRemoveRoomPinRequest), 200, ok("LockRoomResponse", "OK"), 2001, 1001},
        {"lock with PIN", "LockRoomRequest", roomPin(AppNcsoapLockRoomRequest, "9876"), 200,
         ok("LockRoomResponse", "OK"), 0, 1000},
        {"lock, no OK", "LockRoomRequest", roomPin(AppNcsoapLockRoomRequest, ""), 200,
         PortalEnvelope("<ns:LockRoomResponse/>"), 2001, 1001},
        {"unlock with PIN", "UnlockRoomRequest", roomPin(AppNcsoapUnlockRoomRequest, "9876"), 200,
         ok("UnlockRoomResponse", "OK"), 0, 1000},
        {"unlock, locked fault", "UnlockRoomRequest", roomPin(AppNcsoapUnlockRoomRequest, "9876"),
         500, PortalFault("ConferenceLockedFault", "ConferenceLockedFault"), 500, 1005},
        {"log out", "LogoutRequest", logout, 200, ok("LogOutResponse", "OK"), 0, 1000},
        {"log out, OK lower case", "LogoutRequest", logout, 200, ok("LogOutResponse", "Ok"), 2001,
         1001},
    };
    LogCapture capture("all");
    int index = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const std::string service = "row" + std::to_string(index++);
        AppNcsoapContext c;
        Prepare(&c, service, row.action, row.status, row.body);
        int32_t resultCode = 0;
        uint32_t plugin = 0;
        EXPECT_EQ(row.run(&c, &resultCode, &plugin), row.returned);
        EXPECT_EQ(resultCode, row.resultCode);
        EXPECT_EQ(plugin, row.status == 200 ? 0u : 65535u);
        const auto requests = standin_.Requests(Path(service));
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].Header("SOAPAction"), std::string("\"") + row.action + "\"");
        if (std::strcmp(row.action, "LogoutRequest") == 0)
        {
            EXPECT_NE(requests[0].body.find("<user:LogOutRequest>"), std::string::npos);
        }
    }
    EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "ParseDeleteRoomResponse() returned error!"), 1u);
    EXPECT_EQ(
        capture.Count(RUX_LOG_ERROR, "NcsoapResponsesGetRemoveRoomPINResponse() returned error!"),
        1u);
    EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "ParseLockRoomResponse() returned error!"), 1u);
    EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "ParseLogoutResponse() returned error!"), 1u);
    // The request texts do reach the log (as logged copies), so a missing PIN there means hidden.
    EXPECT_GE(CountAnyLevel(capture, "<user:roomID>R1</user:roomID>"), 1u);
    EXPECT_EQ(CountAnyLevel(capture, "4711"), 0u);
    EXPECT_EQ(CountAnyLevel(capture, "9876"), 0u);
}

// The portal version: the read version into the record and the context, a 302's location, a
// member without a version, the guest service's prefix on the wire.
TEST_F(AppNcsoapRoomsTest, PortalVersion)
{
    LogCapture capture("all");
    const std::string longVersion(300, '7');
    AppNcsoapContext c;
    Prepare(&c, "long", "GetPortalVersionRequest", 200,
            PortalEnvelope("<ns:GetPortalVersionResponse><ns:portalVersion>" + longVersion +
                           "</ns:portalVersion></ns:GetPortalVersionResponse>"));
    auto r = Cleared<AppNcsoapPortalVersionRecord>();
    EXPECT_EQ(AppNcsoapGetPortalVersionRequest(&c, &r, "NabroPortalGuestService"), 0u);
    EXPECT_EQ(r.resultCode, 1000);
    EXPECT_EQ(std::string(r.portalVersion), longVersion.substr(0, 255));
    // The context's field is one character shorter than the record's.
    EXPECT_EQ(std::string(c.portalVersion), longVersion.substr(0, sizeof c.portalVersion - 1));
    auto requests = standin_.Requests(Path("long"));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("<gues:GetPortalVersionRequest>"), std::string::npos);

    ASSERT_TRUE(standin_.Script(
        Path("moved"), "GetPortalVersionRequest",
        {StandinAnswer().Status(302).Header("Location", "https://elsewhere.example/services/")}));
    StandinContext(&c, address_, "moved");
    r = Cleared<AppNcsoapPortalVersionRecord>();
    EXPECT_EQ(AppNcsoapGetPortalVersionRequest(&c, &r, ""), 302u);
    EXPECT_EQ(r.head.pluginResult, 65535u);
    EXPECT_EQ(r.resultCode, 1001);
    EXPECT_STREQ(r.redirectUrl, "https://elsewhere.example/services/");

    Prepare(&c, "empty", "GetPortalVersionRequest", 200,
            PortalEnvelope("<ns:GetPortalVersionResponse/>"));
    AppNcsoapContextSetPortalVersion(&c, "2.1.0");
    r = Cleared<AppNcsoapPortalVersionRecord>();
    std::strcpy(r.portalVersion, "before");
    const uint32_t result = AppNcsoapGetPortalVersionRequest(&c, &r, "");
    EXPECT_EQ(result, 2001u);
    EXPECT_EQ(r.resultCode, 1001);
    EXPECT_STREQ(r.portalVersion, "before");
    EXPECT_STREQ(c.portalVersion, "2.1.0");
    EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "ParseGetPortalVersionResponse() returned error!"), 1u);
}

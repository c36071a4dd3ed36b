// Lecture-mode hands and endpoint details against the portal stand-in: the user or guest text by
// the service path, the raise byte's choice, the endpoint-details lines by the context's flag,
// feature level and version, the device model percent-encoded only for the user service, and the
// fault detail's mapping.
#include "AppNcsoapLecture.h"

#include "AppNcsoapOperationsTesting.h"
#include "NabroClientValues.h"
#include "RuxTestAllocator.h"

using namespace opstest;

namespace
{
AppNcsoapHandRecord Hand(uint8_t raise, int32_t guestID, const char* userName)
{
    auto r = Created<AppNcsoapHandRecord>();
    r.head.requestCode = 71;
    r.raise = raise;
    r.guestID = guestID;
    Set(r.userName, userName);
    return r;
}

AppNcsoapEndpointDetailsRecord Details()
{
    auto r = Created<AppNcsoapEndpointDetailsRecord>();
    r.head.requestCode = 72;
    Set(r.EID, "ep-72&x");
    Set(r.applicationName, "NabroDesktop");
    Set(r.applicationVersion, "TAG_NC_3_4_0_0050");
    Set(r.applicationOs, "Linux");
    Set(r.deviceModel, "a /b");
    r.guestID = 42;
    return r;
}

// The feature flag as the client's start leaves it, restored after each test.
class AppNcsoapLectureTest : public OperationsTest
{
protected:
    void TearDown() override { AppEndpointFeatureSetEnabled(0, true); }
    std::string Text(const AppNcsoapEndpointDetailsRecord& record, const AppNcsoapContext& c)
    {
        RuxString out;
        RuxStringConstructDefault(&out, RuxAllocatorGetDefault());
        std::string text = GenerateSetEndpointDetailsRequestHC(&out, &record, &c, c.allocator)
                               ? RuxStringCStr(&out)
                               : "(generator failed)";
        RuxStringDestruct(&out);
        return text;
    }
};
}  // namespace

// The hand texts: the guest text for a service path holding the guest service (also after a
// version path), the user text otherwise; the raise byte 1 raises, 0 and 2 lower; a guest id of 0
// and an empty name still write both guest lines; OK "FAILED" is success.
TEST_F(AppNcsoapLectureTest, HandTexts)
{
    struct Row
    {
        const char* service;
        bool portal;  // false: a scripted path outside the portal's six services
        uint8_t raise;
        int32_t guestID;
        const char* userName;
        const char* action;
        const char* file;
        const char* values;
    };
    const Row rows[] = {
        {"v1_1/NabroPortalGuestService", false, 1, 42, "Guest <One> & Co", "RaiseHandRequest",
         "RaiseHandGuest.xml", "guestID=42\nusername=Guest <One> & Co\n"},
        {"NabroPortalGuestService", true, 1, 42, "Guest <One> & Co", "RaiseHandRequest",
         "RaiseHandGuest.xml", "guestID=42\nusername=Guest <One> & Co\n"},
        {"NabroPortalGuestService", true, 0, 0, "", "UnraiseHandRequest",
         "UnraiseHandGuestEmpty.xml", "guestID=0\nusername=\n"},
        {"NabroPortalUserService", true, 1, 42, "ignored", "RaiseHandRequest", "RaiseHandUser.xml",
         ""},
        {"NabroPortalUserService", true, 2, 42, "ignored", "UnraiseHandRequest",
         "UnraiseHandUser.xml", ""},
        {"v1_1/NabroPortalUserService", true, 0, 0, "", "UnraiseHandRequest", "UnraiseHandUser.xml",
         ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.service) + " raise " + std::to_string(row.raise));
        AppNcsoapContext c;
        std::string path = Path(row.service);
        if (row.portal)
            c = Context(row.service);
        else
        {
            const std::string base = "http://127.0.0.1:" + std::to_string(standin_.Port("http")) +
                                     prefix_ + "/plain/services/";
            StandinContext(&c, base, row.service);
            path = prefix_ + "/plain/services/" + row.service;
            ASSERT_TRUE(standin_.Script(
                path, row.action,
                {StandinAnswer().Body(Member("RaiseHandResponse", "<ns:OK>OK</ns:OK>"))}));
        }
        auto r = Hand(row.raise, row.guestID, row.userName);
        EXPECT_EQ(AppNcsoapLectureHandRequest(&c, &r), 0u);
        EXPECT_EQ(r.resultCode, 1000);
        const auto sent = standin_.Requests(path);
        ASSERT_FALSE(sent.empty());
        ExpectSent(sent.back(), row.action, row.file, row.values);
    }
    // The answer's member decides, not its OK; another member is a failed read.
    for (const char* member : {"RaiseHandResponse", "UnraiseHandResponse"})
    {
        SCOPED_TRACE(member);
        const bool raise = std::string(member) == "RaiseHandResponse";
        const char* action = raise ? "RaiseHandRequest" : "UnraiseHandRequest";
        Script(action, {StandinAnswer().Body(Member(member, "<ns:OK>FAILED</ns:OK>"))},
               "NabroPortalGuestService");
        AppNcsoapContext c = Context("NabroPortalGuestService");
        auto r = Hand(raise ? 1 : 0, 7, "g");
        EXPECT_EQ(raise ? AppNcsoapLectureRaiseHand(&c, &r) : AppNcsoapLectureUnraiseHand(&c, &r),
                  0u);
        EXPECT_EQ(r.resultCode, 1000);
        Script(action,
               {StandinAnswer().Body(Member(raise ? "UnraiseHandResponse" : "RaiseHandResponse",
                                            "<ns:OK>OK</ns:OK>"))},
               "NabroPortalGuestService");
        LogCapture capture("all");
        r = Hand(raise ? 1 : 0, 7, "g");
        EXPECT_EQ(AppNcsoapLectureHandRequest(&c, &r), 2001u);
        EXPECT_EQ(r.resultCode, 1001);
        EXPECT_EQ(capture.Count(RUX_LOG_ERROR,
                                std::string("NcsoapResponsesGet") + member + "() returned error!"),
                  1u);
    }
    EXPECT_TRUE(AppNcsoapIsGuestService("v1_1/NabroPortalGuestService"));
    EXPECT_FALSE(AppNcsoapIsGuestService("NabroPortalUserService"));
    EXPECT_FALSE(AppNcsoapIsGuestService(nullptr));
}

// The user and guest texts in full (version "v1_1" on the user namespace, the slash of the device
// model as %2F only for the user service), and the lines that the flag and the feature level add.
TEST_F(AppNcsoapLectureTest, EndpointDetailsTexts)
{
    const char* userValues =
        "EID=ep-72&x\nfeature=LectureMode\nenable=true\napplicationName=NabroDesktop\n"
        "applicationVersion=TAG_NC_3_4_0_0050\napplicationOs=Linux\ndeviceModel=a %2Fb\n";
    const char* guestValues =
        "guestID=42\nEID=ep-72&x\nfeature=LectureMode\nenable=true\n"
        "applicationName=NabroDesktop\napplicationVersion=TAG_NC_3_4_0_0050\n"
        "applicationOs=Linux\ndeviceModel=a /b\n";
    struct Row
    {
        const char* service;
        const char* version;
        uint8_t flag;
        uint32_t level;
        const char* file;
        const char* values;
    };
    const Row rows[] = {
        {"NabroPortalUserService", "v1_1", 1, 2, "SetEndpointDetailsUser.xml", userValues},
        {"NabroPortalGuestService", "v1_1", 1, 2, "SetEndpointDetailsGuest.xml", guestValues},
        {"NabroPortalUserService", "", 0, 1, "SetEndpointDetailsPlain.xml", "EID=ep-72&x\n"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.file);
        AppNcsoapContext c = Context(row.service);
        AppNcsoapContextSetServiceVersion(&c, row.version);
        AppNcsoapContextSetEndpointDetailsSupported(&c, row.flag);
        AppNcsoapContextSetFeatureLevel(&c, row.level);
        auto r = Details();
        EXPECT_EQ(AppNcsoapSetEndpointDetails(&c, &r), 0u);
        EXPECT_EQ(r.resultCode, 1000);
        ExpectSent(Last(row.service), "SetEndpointDetails", row.file, row.values);
    }

    AppNcsoapContext c = Context("NabroPortalUserService");
    AppNcsoapContextSetEndpointDetailsSupported(&c, 1);
    const std::string features =
        "<user:EndpointFeature>\n<user:feature>LectureMode</user:feature>\n"
        "<user:enable>%s</user:enable>\n</user:EndpointFeature>\n";
    for (const bool enabled : {false, true})
    {
        SCOPED_TRACE(enabled);
        AppEndpointFeatureSetEnabled(0, enabled);
        std::string expected = features;
        expected.replace(expected.find("%s"), 2, enabled ? "true" : "false");
        EXPECT_NE(Text(Details(), c)
                      .find(" <user:EID>ep-72&amp;x</user:EID>\n" + expected +
                            "</user:SetEndpointDetailsRequest>\n"),
                  std::string::npos);
    }
    // Level 2 without an OS: the other three lines, in their order.
    AppNcsoapContextSetEndpointDetailsSupported(&c, 0);
    AppNcsoapContextSetFeatureLevel(&c, 2);
    auto r = Details();
    r.applicationOs[0] = 0;
    EXPECT_NE(
        Text(r, c).find(" <user:EID>ep-72&amp;x</user:EID>\n"
                        "<user:applicationName>NabroDesktop</user:applicationName>\n"
                        "<user:applicationVersion>TAG_NC_3_4_0_0050</user:applicationVersion>\n"
                        "<user:deviceModel>a %2Fb</user:deviceModel>\n"
                        "</user:SetEndpointDetailsRequest>\n"),
        std::string::npos);
    // A device model of 23 bytes that all need escapes fits its encoding, and the guest text
    // escapes markup for XML instead.
    Set(r.deviceModel, std::string(23, '&'));
    std::string encoded;
    for (int i = 0; i < 23; ++i) encoded += "%26";
    EXPECT_NE(Text(r, c).find("<user:deviceModel>" + encoded + "</user:deviceModel>"),
              std::string::npos);
    AppNcsoapContextSetServicePath(&c, "NabroPortalGuestService");
    Set(r.deviceModel, "<b>&");
    EXPECT_NE(Text(r, c).find("<gues:deviceModel>&lt;b&gt;&amp;</gues:deviceModel>"),
              std::string::npos);
}

// A fault answer maps its detail: a known kind gives its code and kind, an unknown one 1001 and
// kind 0; a 200 answer needs OK "OK"; a template that cannot be built gives 2000 and keeps 1001.
TEST_F(AppNcsoapLectureTest, EndpointDetailsOutcomes)
{
    struct Row
    {
        const char* name;
        StandinAnswer answer;
        uint32_t result;
        int32_t resultCode;
        int32_t faultType;
        uint32_t pluginResult;
    };
    const std::vector<Row> rows = {
        {"invalid argument",
         StandinAnswer().Status(500).Body(PortalFault("bad EID", "InvalidArgumentFault")), 500,
         1008, 1, 65535},
        {"general", StandinAnswer().Status(500).Body(PortalFault("oops", "GeneralFault")), 500,
         1007, 3, 65535},
        {"unknown detail",
         StandinAnswer().Status(500).Body(PortalFault("odd", "SomethingNewFault")), 500, 1001, 0,
         65535},
        {"no detail, known string",
         StandinAnswer().Status(500).Body(PortalFault("Room is full", "")), 500, 1021, 0, 65535},
        {"NOK", StandinAnswer().Body(Member("SetEndpointDetailsResponse", "<ns:OK>NOK</ns:OK>")),
         2001, 1001, 0, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Script("SetEndpointDetails", {row.answer}, "NabroPortalUserService");
        RuxTestAllocator allocator;
        AppNcsoapContext c = Context("NabroPortalUserService");
        c.allocator = allocator.get();
        auto r = Details();
        EXPECT_EQ(AppNcsoapSetEndpointDetails(&c, &r), row.result);
        EXPECT_EQ(r.resultCode, row.resultCode);
        EXPECT_EQ(r.faultType, row.faultType);
        EXPECT_EQ(r.head.pluginResult, row.pluginResult);
        EXPECT_EQ(allocator.liveBlocks(), 0u);
    }

    size_t failures = 0;
    bool succeeded = false;
    Script("SetEndpointDetails", {}, "NabroPortalUserService");
    for (long k = 1; k <= 300 && !succeeded; ++k)
    {
        SCOPED_TRACE(k);
        RuxTestAllocator allocator;
        AppNcsoapContext c = Context("NabroPortalUserService");
        AppNcsoapContextSetEndpointDetailsSupported(&c, 1);
        AppNcsoapContextSetFeatureLevel(&c, 2);
        c.allocator = allocator.get();
        auto r = Details();
        allocator.failOnce(k);
        LogCapture capture("all");
        const uint32_t result = AppNcsoapSetEndpointDetails(&c, &r);
        if (capture.Count(RUX_LOG_ERROR, "GenerateSetEndpointDetailsRequestHC() returned error!") ==
            1)
        {
            ++failures;
            EXPECT_EQ(result, 2000u);
            EXPECT_EQ(r.resultCode, 1001);
            EXPECT_EQ(r.head.httpStatus, 200u);
        }
        else if (result == 0)
            succeeded = r.resultCode == 1000;
        EXPECT_EQ(allocator.liveBlocks(), 0u);
    }
    EXPECT_TRUE(succeeded);
    EXPECT_GT(failures, 0u);
}

// The guest's sign-in, link and join: request texts typed from the operation tables, the sign-in
// answer's fields, the OK flags, the fault mapping and the resultCode that only a fault answer
// writes, against the portal stand-in.
#include "AppNcsoapGuest.h"

#include "AppNcsoapUserTesting.h"
#include "RuxTestAllocator.h"

using namespace usertest;

namespace
{
const char* const kGuestService = "NabroPortalGuestService";

// A guest sign-in answer with the required elements and the optional ones given.
struct GuestAnswer
{
    std::string guestID = "17";
    std::string isLocked = "false";
    std::string hasPin = "false";
    std::string nmaddress = "<ns:nmaddress>nm.example:17992</ns:nmaddress>";
    std::string proxyaddress;
    std::string loctag = "<ns:loctag>loc-1</ns:loctag>";
    std::string un = "Guest 1";
    std::string pak = "pak-one";
    std::string reverse;
    std::string clientIp;
    std::string pak2;
    std::string Envelope() const
    {
        return PortalEnvelope("<ns:LogInAsGuestResponse><ns:guestID>" + guestID +
                              "</ns:guestID><ns:isLocked>" + isLocked +
                              "</ns:isLocked><ns:hasPin>" + hasPin + "</ns:hasPin>" + nmaddress +
                              proxyaddress + loctag + "<ns:un>" + un + "</ns:un><ns:pak>" + pak +
                              "</ns:pak><ns:portal>portal.example</ns:portal>"
                              "<ns:portalVersion>3.1</ns:portalVersion>" +
                              reverse + clientIp + pak2 + "</ns:LogInAsGuestResponse>");
    }
};

class AppNcsoapGuestTest : public StandinTest
{
protected:
    void PrepareGuest(AppNcsoapContext* context, const char* action, int status,
                      const std::string& body)
    {
        Prepare(context, kGuestService, action, status, body);
    }
};
}  // namespace

TEST(AppNcsoapGuestTextTest, GoldenRequestTexts)
{
    ASSERT_TRUE(UseCurlModule());
    struct Row
    {
        const char* name;
        std::string text;
        std::string expected;
    };
    std::vector<Row> rows;
    auto logIn = Cleared<AppNcsoapGuestLogInRecord>();
    std::strcpy(logIn.roomKey, "Rk9x");
    std::strcpy(logIn.guestName, "Ann <& Co>");
    rows.push_back(
        {"sign-in",
         Generated([&](RuxString* o) { return GenerateLogInAsGuestRequestHC(o, &logIn, "", A()); }),
         kDeclaration + kGuest + kBody +
             "<gues:LogInAsGuestRequest>\n <gues:roomKey>Rk9x</gues:roomKey>\n"
             " <gues:guestName>Ann &lt;&amp; Co&gt;</gues:guestName>\n"
             " </gues:LogInAsGuestRequest>\n" +
             kClose});

    auto link = Cleared<AppNcsoapGuestLinkRecord>();
    link.guestID = 0x80000001u;
    link.clientType = 4;
    std::strcpy(link.EID, "EID-1");
    std::strcpy(link.applicationName, "Desk");
    std::strcpy(link.applicationOs, "Linux");
    std::strcpy(link.deviceModel, "Box 5/7");
    const std::string linkHead = kDeclaration + kGuest + kBody +
                                 "<gues:LinkEndpointToGuestRequest>\n"
                                 " <gues:guestID>2147483649</gues:guestID>\n"
                                 " <gues:EID>EID-1</gues:EID>\n <gues:vrIP></gues:vrIP>\n"
                                 " <gues:clientType>L</gues:clientType>\n";
    const std::string linkTail = "</gues:LinkEndpointToGuestRequest>\n" + kClose;
    auto linkText = [&](uint32_t level)
    {
        return Generated([&](RuxString* o)
                         { return GenerateLinkEndpointGuestRequestHC(o, &link, "", level, A()); });
    };
    rows.push_back({"link, level 1", linkText(1), linkHead + linkTail});
    rows.push_back({"link, level 2: the non-empty application elements", linkText(2),
                    linkHead +
                        "<gues:applicationName>Desk</gues:applicationName>\n"
                        "<gues:applicationOs>Linux</gues:applicationOs>\n"
                        "<gues:deviceModel>Box 5%2F7</gues:deviceModel>\n" +
                        linkTail});
    link.pak2Used = 1;
    rows.push_back({"link, level 1 with pak2", linkText(1),
                    linkHead + "<gues:pak2>true</gues:pak2>\n" + linkTail});

    auto join = Cleared<AppNcsoapGuestJoinRecord>();
    join.guestID = 0x80000001u;
    std::strcpy(join.referenceNumber, "ref-9");
    const std::string joinHead = kDeclaration + kGuest + kBody +
                                 "<gues:GuestJoinConferenceRequest>\n"
                                 " <gues:guestID>2147483649</gues:guestID>\n";
    const std::string joinTail = "</gues:GuestJoinConferenceRequest>\n" + kClose;
    auto joinText = [&](const char* version, uint32_t level)
    {
        return Generated(
            [&](RuxString* o)
            { return GenerateJoinConferenceGuestRequestHC(o, &join, version, level, A()); });
    };
    rows.push_back({"join without PIN, level 1", joinText("", 1), joinHead + joinTail});
    rows.push_back({"join without PIN, level 2", joinText("", 2),
                    joinHead + "<gues:referenceNumber>ref-9</gues:referenceNumber>\n" + joinTail});
    std::strcpy(join.PIN, "12&4");
    rows.push_back(
        {"join with PIN, versioned", joinText("v1_1", 1),
         kDeclaration +
             "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/"
             "envelope/\" xmlns:gues=\"http://portal.nabro.example/guest/v1_1\">\n" +
             kBody +
             "<gues:GuestJoinConferenceRequest>\n"
             " <gues:guestID>2147483649</gues:guestID>\n<gues:pin>12&amp;4</gues:pin>\n" +
             joinTail});
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.text, row.expected);
        std::string lint;
        EXPECT_EQ(Xmllint({"--noout"}, row.text, &lint), 0) << lint;
    }
}

// The sign-in answer field by field, one row per case.
TEST_F(AppNcsoapGuestTest, SignInAnswers)
{
    const std::string nm258(258, 'n');
    struct Row
    {
        const char* name;
        GuestAnswer answer;
        uint32_t result;
        std::function<void(const AppNcsoapGuestLogInRecord&)> check;
        std::vector<std::string> lines;  // logged at any level
    };
    std::vector<Row> rows;
    {
        GuestAnswer a;
        a.isLocked = "true";
        a.guestID = "4000000000";
        rows.push_back({"locked without PIN, no proxies",
                        a,
                        0,
                        [](const AppNcsoapGuestLogInRecord& r)
                        {
                            EXPECT_EQ(r.isLocked, 1);
                            EXPECT_EQ(r.hasPin, 0);
                            EXPECT_EQ(r.guestID, 4000000000u);
                            EXPECT_STREQ(r.pak, "pak-one");
                            EXPECT_STREQ(r.nmAddress, "nm.example:17992");
                            EXPECT_STREQ(r.locationTag, "loc-1");
                            EXPECT_EQ(r.proxyKind, 0);
                            EXPECT_STREQ(r.pak2, "");
                        },
                        {"No Nabro proxy address in logInGuest response!",
                         "No reverse proxy address in logInGuest response!",
                         "No client external IP address in logInGuest response!"}});
    }
    {
        GuestAnswer a;
        a.hasPin = "true";
        a.un = std::string(45, 'u');
        a.nmaddress = "<ns:nmaddress>" + nm258 + "</ns:nmaddress>";
        a.loctag = "";
        rows.push_back({"long name cut, long manager address whole",
                        a,
                        0,
                        [&](const AppNcsoapGuestLogInRecord& r)
                        {
                            EXPECT_EQ(r.hasPin, 1);
                            EXPECT_EQ(std::string(r.guestUserName), std::string(39, 'u'));
                            EXPECT_EQ(std::string(r.nmAddress), nm258);
                            EXPECT_STREQ(r.locationTag, "preset");
                        },
                        {"RuxStringAssignCStr() returned error for end point location tag!"}});
    }
    {
        GuestAnswer a;
        a.proxyaddress = "<ns:proxyaddress>px.example</ns:proxyaddress>";
        a.reverse = "<ns:ReverseProxy>rp.example</ns:ReverseProxy>";
        a.clientIp = "<ns:ClientIPAddress>198.51.100.7</ns:ClientIPAddress>";
        a.pak = "";
        a.pak2 = "<ns:pak2>pak-two</ns:pak2>";
        rows.push_back({"both proxies, only pak2",
                        a,
                        0,
                        [](const AppNcsoapGuestLogInRecord& r)
                        {
                            EXPECT_STREQ(r.proxyAddress, "px.example");
                            EXPECT_STREQ(r.reverseProxyAddress, "rp.example");
                            EXPECT_EQ(r.proxyKind, 2);
                            EXPECT_STREQ(r.clientIpAddress, "198.51.100.7");
                            EXPECT_STREQ(r.pak2, "pak-two");
                        },
                        {}});
    }
    {
        GuestAnswer a;
        a.proxyaddress = "<ns:proxyaddress>px.example</ns:proxyaddress>";
        a.nmaddress = "";
        rows.push_back({"media proxy only, no manager address",
                        a,
                        0,
                        [](const AppNcsoapGuestLogInRecord& r)
                        {
                            EXPECT_EQ(r.proxyKind, 1);
                            EXPECT_STREQ(r.nmAddress, "preset");
                        },
                        {"RuxStringAssignCStr() returned error for NM address!"}});
    }
    {
        GuestAnswer a;
        a.pak = "";
        rows.push_back({"neither pak",
                        a,
                        2001,
                        [](const AppNcsoapGuestLogInRecord& r)
                        {
                            EXPECT_STREQ(r.nmAddress, "nm.example:17992");
                            EXPECT_EQ(r.resultCode, 4242);
                        },
                        {"Paks are empty - login can not procceed!",
                         "ParseLogInGuestResponse() returned error!"}});
    }
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        LogCapture capture;
        AppNcsoapContext c;
        PrepareGuest(&c, "logInGuest", 200, row.answer.Envelope());
        auto r = Cleared<AppNcsoapGuestLogInRecord>();
        r.resultCode = 4242;
        std::strcpy(r.nmAddress, "preset");
        std::strcpy(r.locationTag, "preset");
        std::strcpy(r.pak2, "stale");
        EXPECT_EQ(AppNcsoapLogInGuest(&c, &r), row.result);
        EXPECT_EQ(r.resultCode, 4242);
        row.check(r);
        for (const std::string& line : row.lines)
            EXPECT_EQ(CountAnyLevel(capture, line), 1u) << line;
    }
}

// Link and join over the stand-in: the OK flags, the SOAPActions, the faults mapped by their
// detail, and the resultCode that only the fault step writes.
TEST_F(AppNcsoapGuestTest, LinkJoinAndFaults)
{
    AppNcsoapContext c;
    PrepareGuest(&c, "linkEndpointGuest", 200,
                 PortalEnvelope("<ns:LinkEndpointToGuestResponse><ns:OK>ok</ns:OK>"
                                "</ns:LinkEndpointToGuestResponse>"));
    auto link = Cleared<AppNcsoapGuestLinkRecord>();
    link.resultCode = 4242;
    link.linked = 1;
    EXPECT_EQ(AppNcsoapLinkEndpointGuest(&c, &link), 0u);
    EXPECT_EQ(link.linked, 0);
    EXPECT_EQ(link.resultCode, 4242);
    PrepareGuest(&c, "linkEndpointGuest", 200,
                 PortalEnvelope("<ns:LinkEndpointToGuestResponse><ns:OK>OK</ns:OK>"
                                "</ns:LinkEndpointToGuestResponse>"));
    EXPECT_EQ(AppNcsoapLinkEndpointGuest(&c, &link), 0u);
    EXPECT_EQ(link.linked, 1);

    PrepareGuest(&c, "joinConferenceGuest", 200,
                 PortalEnvelope("<ns:GuestJoinConferenceResponse><ns:OK>OK</ns:OK>"
                                "</ns:GuestJoinConferenceResponse>"));
    auto join = Cleared<AppNcsoapGuestJoinRecord>();
    EXPECT_EQ(AppNcsoapJoinConferenceGuest(&c, &join), 0u);
    EXPECT_EQ(join.joined, 1);

    LogCapture capture;
    PrepareGuest(&c, "joinConferenceGuest", 200,
                 PortalEnvelope("<ns:LinkEndpointToGuestResponse><ns:OK>OK</ns:OK>"
                                "</ns:LinkEndpointToGuestResponse>"));
    join = Cleared<AppNcsoapGuestJoinRecord>();
    join.resultCode = 4242;
    EXPECT_EQ(AppNcsoapJoinConferenceGuest(&c, &join), 2001u);
    EXPECT_EQ(join.resultCode, 4242);
    EXPECT_EQ(join.joined, 0);
    EXPECT_EQ(capture.CountContaining(
                  RUX_LOG_ERROR, "NcsoapResponsesGetGuestJoinConferenceResponse() returned error!"),
              1u);

    PrepareGuest(&c, "joinConferenceGuest", 500, PortalFault("Wrong PIN", "WrongPinFault"));
    EXPECT_EQ(AppNcsoapJoinConferenceGuest(&c, &join), 500u);
    EXPECT_EQ(join.head.pluginResult, 65535u);
    EXPECT_EQ(join.resultCode, 1004);
    EXPECT_EQ(join.faultType, 6);

    PrepareGuest(&c, "logInGuest", 500, PortalFault("Room is full", "RoomIsFullFault"));
    auto logIn = Cleared<AppNcsoapGuestLogInRecord>();
    EXPECT_EQ(AppNcsoapLogInGuest(&c, &logIn), 500u);
    EXPECT_EQ(logIn.resultCode, 1021);
    EXPECT_EQ(logIn.faultType, 10);

    const std::pair<const char*, size_t> actions[] = {
        {"\"linkEndpointGuest\"", 2}, {"\"joinConferenceGuest\"", 3}, {"\"logInGuest\"", 1}};
    const auto requests = standin_.Requests(Path(kGuestService));
    for (const auto& [action, n] : actions)
    {
        size_t seen = 0;
        for (const auto& request : requests) seen += request.Header("SOAPAction") == action;
        EXPECT_EQ(seen, n) << action;
    }
}

// Every allocation of the join failing in turn: a failure before the fault step keeps the
// resultCode the record's maker set; a run that reaches the fault maps it (1001 when the fault
// itself could not be read); nothing leaks.
TEST_F(AppNcsoapGuestTest, AllocationFailuresKeepResultCode)
{
    AppNcsoapContext c;
    PrepareGuest(&c, "joinConferenceGuest", 500, PortalFault("Wrong PIN", "WrongPinFault"));
    RuxTestAllocator allocator;
    c.allocator = allocator.get();
    bool completed = false;
    for (long k = 1; k <= 400 && !completed; ++k)
    {
        SCOPED_TRACE(k);
        auto join = Cleared<AppNcsoapGuestJoinRecord>();
        join.guestID = 5;
        std::strcpy(join.PIN, "1234");
        join.resultCode = 4242;
        allocator.failOnce(k);
        const uint32_t result = AppNcsoapJoinConferenceGuest(&c, &join);
        const size_t attempts = allocator.sizes().size();
        allocator.failOnce(-1);
        // A 500 whose body could not be kept counts as a transfer failure (the plug-in code is not
        // 65535): the fault step did not run.
        if (result == 500 && join.head.pluginResult == 65535)
        {
            EXPECT_TRUE(join.resultCode == 1004 || join.resultCode == 1001) << join.resultCode;
            completed = join.resultCode == 1004 && static_cast<long>(attempts) < k;
        }
        else
            EXPECT_EQ(join.resultCode, 4242) << result;
        allocator.clearRecord();
        EXPECT_EQ(allocator.liveBlocks(), 0u);
    }
    EXPECT_TRUE(completed);
}

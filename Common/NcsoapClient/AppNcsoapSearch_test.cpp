// The searches and the direct call: request texts typed from the operation tables, the count
// rule and the failures against the portal stand-in.
#include "AppNcsoapSearch.h"

#include "AppNcsoapUserTesting.h"
#include "RuxTestFreePort.h"

using namespace usertest;

namespace
{
std::string SearchBody(const char* tag, const std::string& filterLines)
{
    return std::string("<user:") + tag + ">\n<user:Filter>\n" + filterLines +
           " </user:Filter>\n</user:" + tag + ">\n";
}

class AppNcsoapSearchTest : public StandinTest
{
};
}  // namespace

TEST(AppNcsoapSearchTextTest, GoldenRequestTexts)
{
    ASSERT_TRUE(UseCurlModule());
    struct Row
    {
        const char* name;
        std::string text;
        std::string expected;
    };
    std::vector<Row> rows;
    auto s = Cleared<AppNcsoapSearchRecord>();
    s.start = 20;
    s.limit = 10;
    rows.push_back({"search by name ascending, empty query",
                    Generated([&](RuxString* o)
                              { return GenerateSearchRequestHC(o, &s, "name", "ASC", "", A()); }),
                    kDeclaration + kUser + kBody +
                        SearchBody("SearchRequest",
                                   " <user:start>20</user:start>\n <user:limit>10</user:limit>\n"
                                   " <user:sortBy>name</user:sortBy>\n <user:dir>ASC</user:dir>\n"
                                   " <user:query></user:query>\n") +
                        kClose});
    std::strcpy(s.query, "Ann");
    s.start = -1;
    rows.push_back(
        {"my contacts by extension descending, v1_1",
         Generated(
             [&](RuxString* o) {
                 return GenerateSearchMyContactsRequestHC(o, &s, "extension", "DESC", "v1_1", A());
             }),
         kDeclaration + kUserV11 + kBody +
             SearchBody("SearchMyContactsRequest",
                        " <user:start>-1</user:start>\n <user:limit>10</user:limit>\n"
                        " <user:sortBy>extension</user:sortBy>\n <user:dir>DESC</user:dir>\n"
                        " <user:query>Ann</user:query>\n") +
             kClose});
    auto d = Cleared<AppNcsoapDirectCallRecord>();
    d.inviteType = 3;
    std::strcpy(d.invite, "sip:bob@example.org");
    auto call = [&](const std::string& target)
    {
        return kDeclaration + kUser + kBody + "<user:DirectCallRequest>\n " + target +
               "\n  </user:DirectCallRequest>\n" + kClose;
    };
    rows.push_back(
        {"direct call: address",
         Generated([&](RuxString* o) { return GenerateDirectCallRequestHC(o, &d, A()); }),
         call("<user:invite>sip:bob@example.org</user:invite>")});
    std::strcpy(d.entityID, "E7");
    rows.push_back(
        {"direct call: type 3 with an entity ID",
         Generated([&](RuxString* o) { return GenerateDirectCallRequestHC(o, &d, A()); }),
         call("<user:entityID>E7</user:entityID>")});
    for (int type : {1, 2})
    {
        d.inviteType = type;
        d.entityID[0] = '\0';
        rows.push_back(
            {"direct call: type 1 or 2, empty entity ID",
             Generated([&](RuxString* o) { return GenerateDirectCallRequestHC(o, &d, A()); }),
             call("<user:entityID></user:entityID>")});
    }
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.text, row.expected);
        std::string lint;
        EXPECT_EQ(Xmllint({"--noout"}, row.text, &lint), 0) << lint;
    }
}

// The query goes out escaped and reads back whole; the searches take the context's version, the
// direct call never does; each carries its own SOAPAction.
TEST_F(AppNcsoapSearchTest, EscapingVersionsAndActions)
{
    AppNcsoapContext c;
    Prepare(&c, "search", "SearchRequest", 200,
            PortalEnvelope("<ns:SearchResponse><ns:total>0</ns:total></ns:SearchResponse>"));
    AppNcsoapContextSetServiceVersion(&c, "v1_1");
    auto s = Cleared<AppNcsoapSearchRecord>();
    s.limit = 10;
    s.sortByExtension = 1;
    const char raw[] = "A&B <C>";
    std::strcpy(s.query, raw);
    EXPECT_EQ(AppNcsoapSearchRequest(&c, &s), 0u);
    auto requests = standin_.Requests(Path("search"));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("SOAPAction"), "\"SearchRequest\"");
    EXPECT_NE(requests[0].body.find("<user:query>A&amp;B &lt;C&gt;</user:query>"),
              std::string::npos)
        << requests[0].body;
    EXPECT_NE(requests[0].body.find("<user:sortBy>extension</user:sortBy>"), std::string::npos);
    EXPECT_NE(requests[0].body.find("/user/v1_1\""), std::string::npos);
    EXPECT_EQ(XPathValue(requests[0].body, "string(//*[local-name()=\"query\"])"), raw);

    Prepare(&c, "contacts", "SearchMyContactsRequest", 200,
            PortalEnvelope("<ns:SearchMyContactsResponse><ns:total>0</ns:total>"
                           "</ns:SearchMyContactsResponse>"));
    AppNcsoapContextSetServiceVersion(&c, "v1_1");
    EXPECT_EQ(AppNcsoapSearchMyContactsRequest(&c, &s), 0u);
    requests = standin_.Requests(Path("contacts"));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("SOAPAction"), "\"SearchMyContactsRequest\"");
    EXPECT_NE(requests[0].body.find("<user:SearchMyContactsRequest>"), std::string::npos);

    Prepare(&c, "call", "DirectCallRequest", 200,
            PortalEnvelope("<ns:DirectCallResponse><ns:OK>whatever</ns:OK>"
                           "</ns:DirectCallResponse>"));
    AppNcsoapContextSetServiceVersion(&c, "v1_1");
    auto d = Cleared<AppNcsoapDirectCallRecord>();
    std::strcpy(d.entityID, "E1");
    EXPECT_EQ(AppNcsoapDirectCallRequest(&c, &d), 0u);
    EXPECT_EQ(d.resultCode, 1000);
    requests = standin_.Requests(Path("call"));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("SOAPAction"), "\"DirectCallRequest\"");
    EXPECT_EQ(requests[0].body.find("v1_1"), std::string::npos);
    EXPECT_NE(requests[0].body.find("xmlns:user=\"http://portal.nabro.example/user\""),
              std::string::npos);
}

// How many entities a search answer yields: the smaller of total and limit, then what the list
// holds (at most 10), in answer order; the slots after the last copied stay as they were.
TEST_F(AppNcsoapSearchTest, CountRule)
{
    struct Row
    {
        const char* name;
        bool contacts;
        int limit;
        int total;
        int listed;  // -1: no Entity list
        int count;
    } rows[] = {
        {"total 0", false, 10, 0, 3, 0},
        {"57, limit 10, 10 listed", false, 10, 57, 10, 10},
        {"3, limit 10, 3 listed", true, 10, 3, 3, 3},
        {"57, limit 5, 8 listed", false, 5, 57, 8, 8},
        {"12 listed", true, 10, 57, 12, 10},
        {"limit 0", false, 0, 57, 4, 0},
        {"total 5, no list", false, 10, 5, -1, 0},
    };
    int index = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const char* member = row.contacts ? "SearchMyContactsResponse" : "SearchResponse";
        const std::string list = row.listed < 0 ? "" : Entities(row.listed, "n");
        AppNcsoapContext c;
        Prepare(&c, "row" + std::to_string(index++),
                row.contacts ? "SearchMyContactsRequest" : "SearchRequest", 200,
                PortalEnvelope(std::string("<ns:") + member + "><ns:total>" +
                               std::to_string(row.total) + "</ns:total>" + list + "</ns:" + member +
                               ">"));
        auto s = Cleared<AppNcsoapSearchRecord>();
        s.limit = row.limit;
        for (AppNcsoapEntityRecord& e : s.entities) std::strcpy(e.entityID, "prefilled");
        const uint32_t result = row.contacts ? AppNcsoapSearchMyContactsRequest(&c, &s)
                                             : AppNcsoapSearchRequest(&c, &s);
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(s.resultCode, 1000);
        EXPECT_EQ(s.total, row.total);
        EXPECT_EQ(s.count, row.count);
        for (int i = 0; i < 10; ++i)
        {
            const std::string expected = i < row.count ? "n" + std::to_string(i) : "prefilled";
            EXPECT_EQ(s.entities[i].entityID, expected) << "slot " << i;
        }
    }
}

// Failures: a fault with 200 is an unreadable answer that leaves the list alone; a non-200 fault
// maps its string; an HTML page is no envelope.
TEST_F(AppNcsoapSearchTest, Failures)
{
    LogCapture capture("all");
    AppNcsoapContext c;
    Prepare(&c, "fault200", "SearchRequest", 200, PortalFault("GeneralFault", "GeneralFault"));
    auto s = Cleared<AppNcsoapSearchRecord>();
    s.limit = 10;
    s.total = 77;
    s.count = 4;
    std::strcpy(s.entities[0].entityID, "kept");
    EXPECT_EQ(AppNcsoapSearchRequest(&c, &s), 2001u);
    EXPECT_EQ(s.resultCode, 1001);
    EXPECT_EQ(s.total, 77);
    EXPECT_EQ(s.count, 4);
    EXPECT_STREQ(s.entities[0].entityID, "kept");
    EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "NcsoapResponsesGetSearchResponse() returned error!"),
              1u);
    EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "ParseSearchResponse() returned error!"), 1u);

    Prepare(&c, "call500", "DirectCallRequest", 500,
            PortalFault("Failed to place Direct Call to E1", ""));
    auto d = Cleared<AppNcsoapDirectCallRecord>();
    std::strcpy(d.entityID, "E1");
    EXPECT_EQ(AppNcsoapDirectCallRequest(&c, &d), 500u);
    EXPECT_EQ(d.head.pluginResult, 65535u);
    EXPECT_EQ(d.resultCode, 1014);

    Prepare(&c, "html404", "SearchMyContactsRequest", 404, "<html><body>Not Found</body></html>");
    auto m = Cleared<AppNcsoapSearchRecord>();
    m.resultCode = 4242;
    EXPECT_EQ(AppNcsoapSearchMyContactsRequest(&c, &m), 404u);
    EXPECT_EQ(m.head.httpStatus, 404u);
    EXPECT_EQ(m.resultCode, 1001);
    EXPECT_GE(capture.Count(RUX_LOG_ERROR, "ParseResponse() returned error!"), 1u);

    StandinContext(&c, "http://127.0.0.1:" + std::to_string(RuxTestFreePort()) + "/services/",
                   "NabroPortalUserService");
    auto refused = Cleared<AppNcsoapDirectCallRecord>();
    refused.resultCode = 4242;
    EXPECT_EQ(AppNcsoapDirectCallRequest(&c, &refused), 7u);
    EXPECT_EQ(refused.head.pluginResult, 7u);
    EXPECT_EQ(refused.resultCode, 1001);
}

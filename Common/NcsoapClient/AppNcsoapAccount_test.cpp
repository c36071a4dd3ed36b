// The account operations: request texts typed from the operation tables, and the three answer
// shapes with the failures against the portal stand-in.
#include "AppNcsoapAccount.h"

#include <functional>

#include "AppNcsoapUserTesting.h"

using namespace usertest;

namespace
{
// Adds nothing of its own; it gives the portal cases a suite name of their own on top of
// StandinTest, which provides standin_.
class AppNcsoapAccountTest : public StandinTest
{
};
}  // namespace

// Needs no portal, hence no fixture. Whole texts are compared, so a changed blank or line break in
// a generator fails here.
TEST(AppNcsoapAccountTextTest, GoldenRequestTexts)
{
    ASSERT_TRUE(UseCurlModule());
    // A row holds the finished text and not a call. The records are altered between the rows, and
    // a generator run later would see the last values.
    struct Row
    {
        const char* name;
        std::string text;
        std::string expected;
    };
    std::vector<Row> rows;
    auto account = Cleared<AppNcsoapMyAccountRecord>();
    rows.push_back({"my account, v1_1",
                    Generated([&](RuxString* o)
                              { return GenerateMyAccountRequestHC(o, &account, "v1_1", A()); }),
                    kDeclaration + kUserV11 + kBody +
                        "<user:MyAccountRequest>\n </user:MyAccountRequest>\n" + kClose});
    auto id = Cleared<AppNcsoapEntityIdRecord>();
    // Holds both characters that would be taken for markup, with plain letters around them that
    // must come through unchanged.
    std::strcpy(id.entityID, "a&b<c");
    rows.push_back(
        {"add to my contacts",
         Generated([&](RuxString* o) { return GenerateAddToMyContactsRequestHC(o, &id, A()); }),
         kDeclaration + kUser + kBody +
             "<user:AddToMyContactsRequest>\n <user:entityID>a&amp;b&lt;c</user:entityID>\n"
             "  </user:AddToMyContactsRequest>\n" +
             kClose});
    // An empty ID must leave an empty element in the request; it may neither drop the element nor
    // make the generator fail.
    id.entityID[0] = '\0';
    rows.push_back({"remove from my contacts, empty ID",
                    Generated([&](RuxString* o)
                              { return GenerateRemoveFromMyContactsRequestHC(o, &id, A()); }),
                    kDeclaration + kUser + kBody +
                        "<user:RemoveFromMyContactsRequest>\n <user:entityID></user:entityID>\n"
                        "  </user:RemoveFromMyContactsRequest>\n" +
                        kClose});
    auto search = Cleared<AppNcsoapEntitySearchRecord>();
    std::strcpy(search.entityID, "R1");
    search.start = 5;
    search.limit = 10;
    // Sort, direction and query are filled although the next rows use the short filter. Their
    // absence from the expected text then shows that the generator left them out, not that there
    // was nothing to write.
    search.sortByExtension = 1;
    search.descending = 1;
    std::strcpy(search.query, "ignored");
    // Both layouts share this beginning and the tail below. The short filter is head followed
    // directly by tail; the long one puts sort, direction and query between them.
    const std::string head =
        "<user:SearchByEntityIDRequest>\n <user:entityID>R1</user:entityID>\n"
        " <user:Filter>\n <user:start>5</user:start>\n"
        " <user:limit>10</user:limit>\n";
    const std::string tail = " </user:Filter>\n</user:SearchByEntityIDRequest>\n";
    // The generator compares filterPresent with exactly 1, so 2 has to behave like 0. A plain test
    // for nonzero would pass the first round and fail the second.
    for (uint8_t present : {0, 2})
    {
        search.filterPresent = present;
        rows.push_back(
            {"search by entity ID, short filter",
             Generated([&](RuxString* o)
                       { return GenerateSearchByEntityIDRequestHC(o, &search, "", A()); }),
             kDeclaration + kUser + kBody + head + tail + kClose});
    }
    // Switches to the long filter. sortByExtension is still 1 from above while descending drops to
    // 0, so extension and ASC are expected together, which shows that the two flags work
    // independently. The emptied query must still leave its element.
    search.filterPresent = 1;
    search.descending = 0;
    search.query[0] = '\0';
    rows.push_back(
        {"search by entity ID, full filter, v1_1",
         Generated([&](RuxString* o)
                   { return GenerateSearchByEntityIDRequestHC(o, &search, "v1_1", A()); }),
         kDeclaration + kUserV11 + kBody + head +
             " <user:sortBy>extension</user:sortBy>\n <user:dir>ASC</user:dir>\n"
             " <user:query></user:query>\n" +
             tail + kClose});
    // Sent with an empty version, which must give the same plain opener as the unversioned
    // requests.
    auto get = Cleared<AppNcsoapGetEntityRecord>();
    std::strcpy(get.entityID, "E9");
    rows.push_back({"get entity by entity ID",
                    Generated([&](RuxString* o)
                              { return GenerateGetEntityByEntityIDRequestHC(o, &get, "", A()); }),
                    kDeclaration + kUser + kBody +
                        "<user:GetEntityByEntityIDRequest>\n <user:entityID>E9</user:entityID>\n"
                        " </user:GetEntityByEntityIDRequest>\n" +
                        kClose});
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.text, row.expected);
        std::string lint;
        // A second opinion that does not rest on the expected strings: xmllint has to accept the
        // text. A slip made in both the generator and the expected text still shows if it breaks
        // the XML.
        EXPECT_EQ(Xmllint({"--noout"}, row.text, &lint), 0) << lint;
    }
}

// What each operation sends with the context's version "v1_1": its action, and the version
// only for my account, search by entity ID and get entity by entity ID.
TEST_F(AppNcsoapAccountTest, ActionsAndVersions)
{
    // The operations take different record types, so each row wraps its call in a function that
    // makes its own record and takes just the context.
    struct Row
    {
        const char* action;
        bool versioned;
        std::function<uint32_t(AppNcsoapContext*)> run;
        std::string answer;
    } rows[] = {
        {"MyAccountRequest", true,
         [](AppNcsoapContext* c)
         {
             auto r = Cleared<AppNcsoapMyAccountRecord>();
             return AppNcsoapMyAccountRequest(c, &r);
         },
         "<ns:MyAccountResponse>" + Entity("me") + "</ns:MyAccountResponse>"},
        {"AddToMyContactsRequest", false,
         [](AppNcsoapContext* c)
         {
             // The ID stays empty, and the operation still sends the request and returns 0.
             auto r = Cleared<AppNcsoapEntityIdRecord>();
             return AppNcsoapAddToMyContactsRequest(c, &r);
         },
         "<ns:AddToMyContactsResponse><ns:OK>OK</ns:OK></ns:AddToMyContactsResponse>"},
        {"RemoveFromMyContactsRequest", false,
         [](AppNcsoapContext* c)
         {
             auto r = Cleared<AppNcsoapEntityIdRecord>();
             return AppNcsoapRemoveFromMyContactsRequest(c, &r);
         },
         "<ns:RemoveFromMyContactsResponse><ns:OK>OK</ns:OK></ns:RemoveFromMyContactsResponse>"},
        {"SearchByEntityIDRequest", true,
         [](AppNcsoapContext* c)
         {
             // A total of 0 without entities is a good answer, not a failure, so this row expects
             // 0 like the others.
             auto r = Cleared<AppNcsoapEntitySearchRecord>();
             return AppNcsoapSearchByEntityIdRequest(c, &r);
         },
         "<ns:SearchByEntityIDResponse><ns:total>0</ns:total></ns:SearchByEntityIDResponse>"},
        {"GetEntityByEntityIDRequest", true,
         [](AppNcsoapContext* c)
         {
             auto r = Cleared<AppNcsoapGetEntityRecord>();
             return AppNcsoapGetEntityByEntityIdRequest(c, &r);
         },
         "<ns:GetEntityByEntityIDResponse><ns:total>0</ns:total>"
         "</ns:GetEntityByEntityIDResponse>"},
    };
    int index = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.action);
        // A service name of its own for each row keeps the recorded requests apart; otherwise the
        // count of one below would include earlier rows.
        const std::string service = "row" + std::to_string(index++);
        AppNcsoapContext c;
        Prepare(&c, service, row.action, 200, PortalEnvelope(row.answer));
        // Set for the contact changes too. They must leave it out even when the context has one.
        AppNcsoapContextSetServiceVersion(&c, "v1_1");
        EXPECT_EQ(row.run(&c), 0u);
        const auto requests = standin_.Requests(Path(service));
        // An assertion that ends the test, because the next lines read requests[0]. Exactly one
        // also rules out that an operation sent its request twice.
        ASSERT_EQ(requests.size(), 1u);
        // The quotation marks are part of the header's value.
        EXPECT_EQ(requests[0].Header("SOAPAction"), std::string("\"") + row.action + "\"");
        // Comparing the search result with the flag checks both directions: the version must be
        // present in the versioned rows and absent from the others. The closing quote in the
        // pattern makes v1_1 the end of the namespace.
        EXPECT_EQ(requests[0].body.find("/user/v1_1\"") != std::string::npos, row.versioned);
    }
}

// The OK check and the Entity shape, with the failures by status.
TEST_F(AppNcsoapAccountTest, OkAndEntityShapes)
{
    // returned is the call's own result; resultCode and pluginResult are what it leaves in the
    // record. In these rows an unusable answer with status 200 gives 2001 and 1001, whereas
    // another status is returned itself, with pluginResult 65535. The same fault thus gives 1001
    // with status 200 but 1008 with 500.
    struct Row
    {
        const char* name;
        int status;
        std::string body;
        uint32_t returned;
        int32_t resultCode;
        uint32_t pluginResult;
    } rows[] = {
        {"OK", 200,
         PortalEnvelope("<ns:AddToMyContactsResponse><ns:OK>OK</ns:OK>"
                        "</ns:AddToMyContactsResponse>"),
         0, 1000, 0},
        {"ok", 200,
         PortalEnvelope("<ns:AddToMyContactsResponse><ns:OK>ok</ns:OK>"
                        "</ns:AddToMyContactsResponse>"),
         2001, 1001, 0},
        {"no OK", 200, PortalEnvelope("<ns:AddToMyContactsResponse/>"), 2001, 1001, 0},
        {"fault with 200", 200, PortalFault("InvalidArgumentFault", "InvalidArgumentFault"), 2001,
         1001, 0},
        {"invalid argument, 500", 500, PortalFault("InvalidArgumentFault", "InvalidArgumentFault"),
         500, 1008, 65535},
        {"html 404", 404, "<html><body>Not Found</body></html>", 404, 1001, 65535},
    };
    // Started before the loop, since the counts after it add up the lines of the whole table.
    LogCapture capture("all");
    int index = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        AppNcsoapContext c;
        Prepare(&c, "row" + std::to_string(index++), "AddToMyContactsRequest", row.status,
                row.body);
        auto r = Cleared<AppNcsoapEntityIdRecord>();
        // A value that no row expects, so an operation that never wrote its result code would be
        // noticed.
        r.resultCode = 4242;
        std::strcpy(r.entityID, "E1");
        EXPECT_EQ(AppNcsoapAddToMyContactsRequest(&c, &r), row.returned);
        EXPECT_EQ(r.resultCode, row.resultCode);
        EXPECT_EQ(r.head.pluginResult, row.pluginResult);
        EXPECT_EQ(r.head.httpStatus, static_cast<uint32_t>(row.status));
    }
    // The three are the rows that answer 200 but fail: ok, no OK and the fault with 200. The 500
    // and 404 rows do not reach this message.
    EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "ParseAddToMyContactsResponse() returned error!"), 3u);
    // Two of those three do contain the AddToMyContactsResponse element and fail on its OK, which
    // leaves the fault as the one answer without the member.
    EXPECT_EQ(
        capture.Count(RUX_LOG_ERROR, "NcsoapResponsesGetAddToMyContactsResponse() returned error!"),
        1u);
    EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "ParseResponse() returned error!"), 1u);

    AppNcsoapContext c;
    Prepare(&c, "account", "MyAccountRequest", 200,
            PortalEnvelope("<ns:MyAccountResponse>" +
                           Entity("me", "<RoomMode><roomURL>https://r/me</roomURL></RoomMode>") +
                           "</ns:MyAccountResponse>"));
    auto account = Cleared<AppNcsoapMyAccountRecord>();
    // Set beforehand so that the 0 expected below has to come from reading the answer and not from
    // the cleared record.
    account.entity.isInMyContacts = 1;
    EXPECT_EQ(AppNcsoapMyAccountRequest(&c, &account), 0u);
    EXPECT_EQ(account.resultCode, 1000);
    EXPECT_STREQ(account.entity.entityID, "me");
    EXPECT_STREQ(account.entity.displayName, "Name me");
    EXPECT_STREQ(account.entity.roomURL, "https://r/me");
    EXPECT_EQ(account.entity.isInMyContacts, 0);

    // Well-formed and sent with status 200, but with the member of another operation: the request
    // itself succeeds and the answer is what fails.
    Prepare(&c, "account-missing", "MyAccountRequest", 200,
            PortalEnvelope("<ns:LogOutResponse><ns:OK>OK</ns:OK></ns:LogOutResponse>"));
    // Cleared again so that values left by the successful call cannot satisfy the checks.
    account = Cleared<AppNcsoapMyAccountRecord>();
    EXPECT_EQ(AppNcsoapMyAccountRequest(&c, &account), 2001u);
    EXPECT_EQ(account.resultCode, 1001);
    // The capture also covers the successful call above, so a count of 1 shows that that one
    // logged nothing here.
    EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "NcsoapResponsesGetMyAccountResponse() returned error!"),
              1u);
}

// The list shape counts the portal's total, not a limit; it reads no list for total 0.
TEST_F(AppNcsoapAccountTest, EntityListShape)
{
    // total is what the portal claims, listed the number of entries it really sends, and count
    // what must be stored. 25 listed entries stop at 10, 2 listed of 7 give 2, and with total 0
    // the two listed entries are passed over.
    struct Row
    {
        const char* name;
        bool byEntityId;
        int total;
        int listed;  // -1: no list
        int count;
    } rows[] = {
        {"25 of 25", true, 25, 25, 10},       {"3 without a list", false, 3, -1, 0},
        {"total 0", true, 0, 2, 0},           {"2 of 7", false, 7, 2, 2},
        {"limit is not read", true, 4, 4, 4},
    };
    int index = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Two operations share the list shape, and the rows are divided between them; request,
        // answer member and record type must switch together.
        const char* member =
            row.byEntityId ? "SearchByEntityIDResponse" : "GetEntityByEntityIDResponse";
        AppNcsoapContext c;
        Prepare(&c, "row" + std::to_string(index++),
                row.byEntityId ? "SearchByEntityIDRequest" : "GetEntityByEntityIDRequest", 200,
                PortalEnvelope(std::string("<ns:") + member + "><ns:total>" +
                               std::to_string(row.total) + "</ns:total>" +
                               (row.listed < 0 ? "" : Entities(row.listed, "x")) +
                               "</ns:" + member + ">"));
        // Starting values that no row expects, so a branch that failed to copy a result would
        // show.
        int32_t total = -1, count = -1, resultCode = 0;
        std::string first, tenth;
        if (row.byEntityId)
        {
            auto r = Cleared<AppNcsoapEntitySearchRecord>();
            r.limit = 1;  // the list shape of this operation ignores it
            EXPECT_EQ(AppNcsoapSearchByEntityIdRequest(&c, &r), 0u);
            total = r.total, count = r.count, resultCode = r.resultCode;
            // The IDs are copied into strings because the record ends with this block. Index 9 is
            // the last entry that a count of 10 fills.
            first = r.entities[0].entityID, tenth = r.entities[9].entityID;
        }
        else
        {
            auto r = Cleared<AppNcsoapGetEntityRecord>();
            EXPECT_EQ(AppNcsoapGetEntityByEntityIdRequest(&c, &r), 0u);
            total = r.total, count = r.count, resultCode = r.resultCode;
            first = r.entities[0].entityID, tenth = r.entities[9].entityID;
        }
        EXPECT_EQ(resultCode, 1000);
        EXPECT_EQ(total, row.total);
        EXPECT_EQ(count, row.count);
        EXPECT_EQ(first, row.count > 0 ? "x0" : "");
        // The listed entities are numbered from 0, so ten stored ones end at x9. With a lower
        // count, such as 4, the tenth entry must have stayed empty.
        EXPECT_EQ(tenth, row.count == 10 ? "x9" : "");
    }
}

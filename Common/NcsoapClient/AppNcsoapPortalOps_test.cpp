// The scheduled-room, invitation, conference-id and moderator-URL operations, the token, feature
// and banner operations and the account and login operations against the portal stand-in: their
// envelopes against files typed from the operation tables, what each answer leaves in its record,
// and the secrets kept out of the log.
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "AppNcsoapInvitation.h"
#include "AppNcsoapLoginAccount.h"
#include "AppNcsoapPortalFeatures.h"
#include "AppNcsoapTesting.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"
#include "RuxTestPath.h"

namespace
{
// Folder of the expected envelopes, resolved once when the test program starts; the rows name
// their files relative to it.
const std::string kEnvelopes = RuxTestPath(NCSOAP_ENVELOPES_DIR);
// The version is part of the service name here, so it ends up in the URL path. That is separate
// from the service version some rows set on the context.
const char* const kUserV11 = "v1_1/NabroPortalUserService";

// Adds up the matching lines of every level from 0 to RUX_LOG_NUM_LEVELS - 1, so that a secret is
// found whichever level it was logged at.
size_t CountAnyLevel(const LogCapture& capture, const std::string& text)
{
    size_t n = 0;
    for (uint32_t level = 0; level < RUX_LOG_NUM_LEVELS; ++level)
        n += capture.CountContaining(level, text);
    return n;
}

// Records as the request thread creates them: transport result 0, status 200, result code 1001;
// the banner and moderator-URL records all zero.
template <typename Record>
Record Created()
{
    Record r;
    // The record is cleared as raw bytes, strings included. A zeroed RuxString has neither
    // allocator nor buffer, which is how the change-password rows recognise that no string was
    // constructed.
    std::memset(&r, 0, sizeof r);
    if constexpr (!std::is_same_v<Record, AppNcsoapBannerRecord> &&
                  !std::is_same_v<Record, AppNcsoapModeratorUrlRecord>)
    {
        // These start values matter when reading the checks below: a resultCode of 1000 proves
        // that the operation wrote it, while a status of 200 may simply never have been touched.
        // The banner and moderator-URL records start at 0, so there a 200 does come from the
        // exchange.
        r.head.httpStatus = 200;
        r.resultCode = 1001;
    }
    // The login type starts at 1, so the redirect row can check that a failed request leaves it
    // alone.
    if constexpr (std::is_same_v<Record, AppNcsoapLoginTypeRecord>)
        r.loginType = 1;
    return r;
}

// Takes a pointer to a char array member, so one helper serves records with different text fields.
// The copy is not bounded by N: the text and its terminator have to fit the field.
template <typename Record, size_t N>
Record WithText(char (Record::*field)[N], const char* text)
{
    auto r = Created<Record>();
    std::strcpy(r.*field, text);
    return r;
}

// Takes a number and not a bool, so that a value such as 2 can be tried; it has to come out as
// "false".
AppNcsoapScheduledRoomRecord ScheduledRoom(uint8_t setPIN)
{
    auto r = Created<AppNcsoapScheduledRoomRecord>();
    r.setPIN = setPIN;
    return r;
}

// Fills what the token request is made of. The login type picks the desktop or the cac text, so it
// has to match the service the row's context names.
AppNcsoapAuthTokenRecord Token(int32_t loginType, int32_t validity, const char* endpoint)
{
    auto r = Created<AppNcsoapAuthTokenRecord>();
    r.clientLoginType = loginType;
    r.validityTime = validity;
    std::strcpy(r.endpointID, endpoint);
    return r;
}

AppNcsoapUserNameRecord UserName(int32_t loginType)
{
    auto r = Created<AppNcsoapUserNameRecord>();
    // Starts at 0 and not at 1001, so the 1001 expected after a failed user-name request must have
    // been written by the operation.
    r.resultCode = 0;
    r.loginType = loginType;
    return r;
}

// A member of the user service's answer.
std::string Member(const std::string& name, const std::string& inner)
{
    // The inner text goes in as markup, without escaping. That lets the callers nest elements, but
    // an ampersand in a value has to be written as an entity, as the change-password row does.
    return PortalEnvelope("<ns:" + name + ">" + inner + "</ns:" + name + ">");
}

std::string Repeated(char c, size_t n)
{
    return std::string(n, c);
}

// The results common to every record type, copied out so that rows with different records can
// share one function type. The values are plain numbers and stay valid after the record is
// released.
struct Outcome
{
    uint32_t result;
    int32_t resultCode;
    uint32_t pluginResult;
    uint32_t httpStatus;
};

// Turns an operation and its start record into a function that needs a context alone. The
// operation is a template argument and the record is held by value, so copying the function copies
// the record too. Calling the same copy twice would start the second run from the record the first
// one left.
template <typename Record, uint32_t (*Op)(AppNcsoapContext*, Record*)>
std::function<Outcome(AppNcsoapContext*)> Runner(Record record)
{
    return [record](AppNcsoapContext* c) mutable
    {
        const uint32_t result = Op(c, &record);
        const Outcome outcome = {result, record.resultCode, record.head.pluginResult,
                                 record.head.httpStatus};
        // The change-password record owns a string from the context's allocator. It is released
        // after the outcome is copied and before the caller counts live blocks; the other records
        // run here hold nothing to free.
        if constexpr (std::is_same_v<Record, AppNcsoapChangePasswordRecord>)
            AppNcsoapChangePasswordRecordRelease(&record);
        return outcome;
    };
}

// One exchange that must succeed: where it goes, the file its envelope must equal and the function
// that runs it. The label appears in failure messages.
struct TypedRow
{
    const char* label;
    const char* file;
    const char* service;
    const char* version;  // the context's service version
    const char* action;
    std::function<Outcome(AppNcsoapContext*)> run;
};

// One row per envelope file: the record it is written from, its service and SOAPAction.
std::vector<TypedRow> TypedRows()
{
    // Builds new rows on each call, so no test sees a record another one has used. The texts are
    // chosen to need escaping, such as "r&d <5>" and "<pw&x", and the empty room id has a file of
    // its own because its envelope differs. Several rows share one service, so a request cannot be
    // told by its path alone. A row added here is also run by the test that sends everything at
    // once, which expects one request per row.
    return {
        {"scheduled room, set PIN 0", "CreateScheduledRoom.xml", kUserV11, "",
         "CreateScheduledRoomRequest",
         Runner<AppNcsoapScheduledRoomRecord, AppNcsoapCreateScheduledRoomRequest>(
             ScheduledRoom(0))},
        {"invitation of a room", "GetInviteContent.xml", kUserV11, "", "GetInviteContentRequest",
         Runner<AppNcsoapInviteContentRecord, AppNcsoapGetInviteContentRequest>(
             WithText(&AppNcsoapInviteContentRecord::roomID, "r&d <5>"))},
        {"invitation, empty room id", "GetInviteContentNoRoom.xml", kUserV11, "",
         "GetInviteContentRequest",
         Runner<AppNcsoapInviteContentRecord, AppNcsoapGetInviteContentRequest>(
             Created<AppNcsoapInviteContentRecord>())},
        {"conference id", "GetConferenceId.xml", kUserV11, "", "GetConferenceIDRequest",
         Runner<AppNcsoapConferenceIdRecord, AppNcsoapGetConferenceIdRequest>(
             Created<AppNcsoapConferenceIdRecord>())},
        {"moderator URL", "GetModeratorUrl.xml", kUserV11, "", "GetModeratorURLWithTokenRequest",
         Runner<AppNcsoapModeratorUrlRecord, AppNcsoapGetModeratorURLRequest>(
             WithText(&AppNcsoapModeratorUrlRecord::roomID, "room-62"))},
        {"token, login type 1", "GenerateAuthTokenDesktop.xml", "NabroDesktopService", "",
         "GenerateAuthTokenRequest",
         Runner<AppNcsoapAuthTokenRecord, AppNcsoapGenerateAuthTokenRequest>(Token(1, -1, "ep&1"))},
        {"token, login type 4", "GenerateAuthTokenCac.xml", "NabroPortalCACService", "",
         "GenerateAuthTokenRequest",
         Runner<AppNcsoapAuthTokenRecord, AppNcsoapGenerateAuthTokenRequest>(
             Token(4, 3600, "ep-4"))},
        {"features, user service", "GetPortalFeatures.xml", "NabroPortalUserService", "",
         "GetPortalFeaturesRequest",
         Runner<AppNcsoapPortalFeaturesRecord, AppNcsoapGetPortalFeaturesRequest>(
             Created<AppNcsoapPortalFeaturesRecord>())},
        {"features, guest service", "GetPortalFeaturesGuest.xml", "NabroPortalGuestService", "",
         "GetPortalFeaturesRequest",
         Runner<AppNcsoapPortalFeaturesRecord, AppNcsoapGetPortalFeaturesRequest>(
             Created<AppNcsoapPortalFeaturesRecord>())},
        {"banners", "LoginAndWelcomeBanner.xml", kUserV11, "", "getLoginAndWelcomeBannerRequest",
         Runner<AppNcsoapBannerRecord, AppNcsoapLoginWelcomeBannerRequest>(
             Created<AppNcsoapBannerRecord>())},
        {"login type", "LogInType.xml", "NabroPortalGeneralService", "", "LogInTypeRequest",
         Runner<AppNcsoapLoginTypeRecord, AppNcsoapLoginTypeRequest>(
             Created<AppNcsoapLoginTypeRecord>())},
        {"user name, type 3, v1_1", "GetUserName.xml", "NabroPortalUserService", "v1_1",
         "GetUserNameRequest",
         Runner<AppNcsoapUserNameRecord, AppNcsoapGetUserNameRequest>(UserName(3))},
        {"user name, type 1, no version", "GetUserNamePlain.xml", "NabroPortalUserService", "",
         "GetUserNameRequest",
         Runner<AppNcsoapUserNameRecord, AppNcsoapGetUserNameRequest>(UserName(1))},
        {"user name, type 4, v1_1", "GetUserNameCac.xml", "NabroPortalCACService", "v1_1",
         "GetUserNameRequest",
         Runner<AppNcsoapUserNameRecord, AppNcsoapGetUserNameRequest>(UserName(4))},
        {"password", "UpdatePassword.xml", "NabroPortalUserService", "", "UpdatePasswordRequest",
         Runner<AppNcsoapPasswordRecord, AppNcsoapUpdatePasswordRequest>(
             WithText(&AppNcsoapPasswordRecord::newPassword, "<pw&x"))},
        {"other sessions", "LogoutAllOtherSessions.xml", kUserV11, "",
         "LogoutAllOtherSessionsRequest",
         Runner<AppNcsoapResultOnlyRecord, AppNcsoapLogoutAllOtherSessionsRequest>(
             Created<AppNcsoapResultOnlyRecord>())},
        {"change-password page", "GetChangePasswordHtmlUrlWithToken.xml", kUserV11, "",
         "GetChangePasswordHtmlUrlWithTokenRequest",
         Runner<AppNcsoapChangePasswordRecord, AppNcsoapGetChangePasswordHtmlUrlWithTokenRequest>(
             Created<AppNcsoapChangePasswordRecord>())},
        {"portal prefix", "GetPortalPrefix.xml", kUserV11, "", "GetPortalPrefixRequest",
         Runner<AppNcsoapPortalPrefixRecord, AppNcsoapGetPortalPrefixRequest>(
             Created<AppNcsoapPortalPrefixRecord>())},
    };
}

class AppNcsoapPortalOpsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(UseCurlModule());
        ASSERT_TRUE(standin_.Ready()) << "the portal stand-in fixture did not run";
        prefix_ = TestPathPrefix();
        // The base address ends in a slash because the service name is appended to it. The part
        // after the port has to match what ServicePath builds, or the requests would be looked up
        // under another path than they were sent to.
        address_ =
            "http://127.0.0.1:" + std::to_string(standin_.Port("http")) + prefix_ + "/services/";
        ASSERT_TRUE(standin_.Portal(prefix_, ""));
    }
    std::string ServicePath(const char* service) const { return prefix_ + "/services/" + service; }
    // A context on the stand-in's portal, with the test allocator when one is given.
    AppNcsoapContext Context(const char* service, RuxTestAllocator* allocator = nullptr,
                             const char* serviceVersion = "")
    {
        // The context is returned by value but merely points at the test allocator, so the
        // allocator must outlive it; the callers declare the allocator first. Without one, the
        // context keeps the allocator StandinContext gave it.
        AppNcsoapContext c;
        StandinContext(&c, address_, service);
        AppNcsoapContextSetServiceVersion(&c, serviceVersion);
        if (allocator)
            c.allocator = allocator->get();
        return c;
    }
    PortalStandin standin_{kStandinDir};
    std::string prefix_;
    std::string address_;
};
}  // namespace

// Each envelope equals its file byte for byte, goes to its service with its SOAPAction, is
// well-formed, and leaves nothing allocated; the stand-in's table answer is read.
TEST_F(AppNcsoapPortalOpsTest, EnvelopesAsTyped)
{
    const std::vector<TypedRow> rows = TypedRows();
    for (const TypedRow& row : rows)
    {
        SCOPED_TRACE(row.label);
        // A new allocator per row, so that a leaked block is reported under the row that leaked
        // it.
        RuxTestAllocator allocator;
        AppNcsoapContext c = Context(row.service, &allocator, row.version);
        const Outcome outcome = row.run(&c);
        EXPECT_EQ(outcome.result, 0u);
        // The record started at 1001 (the banner and moderator-URL records at 0, the user-name
        // record at 0), so 1000 shows that the answer was read and not just received.
        EXPECT_EQ(outcome.resultCode, 1000);
        EXPECT_EQ(outcome.pluginResult, 0u);
        EXPECT_EQ(outcome.httpStatus, 200u);
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
        // Rows that share a service add to the same list, so the newest entry is the one this row
        // sent. The check for an empty list comes first because back() needs an element.
        const auto requests = standin_.Requests(ServicePath(row.service));
        ASSERT_FALSE(requests.empty());
        const StandinRequest& sent = requests.back();
        const std::string expected = ReadFileText(kEnvelopes + "/" + row.file);
        // Checked on its own, so that a missing or unreadable file is reported as such and not as
        // a wrong envelope.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(sent.body, expected);
        // The header value carries its own quotation marks, as SOAP 1.1 has it, so they are part
        // of the expected text.
        EXPECT_EQ(sent.Header("SOAPAction"), std::string("\"") + row.action + "\"");
        std::string lint;
        EXPECT_EQ(Xmllint({"--noout"}, sent.body, &lint), 0) << lint;
        // No context here has an account (the login type's never has): no Authorization header.
        EXPECT_EQ(sent.Header("Authorization"), "");
    }

    // A versioned guest service path is still the guest service.
    {
        SCOPED_TRACE("features, v1_1/NabroPortalGuestService");
        // A path outside the fixture's usual services folder, with a script of its own. Exactly
        // one request can then be expected there, whatever the rows above have sent.
        const std::string path = prefix_ + "/versioned/services/v1_1/NabroPortalGuestService";
        ASSERT_TRUE(
            standin_.Script(path, "GetPortalFeaturesRequest",
                            {StandinAnswer().Body(Member("GetPortalFeaturesResponse", ""))}));
        // Built by hand, since the fixture's helper would put its own base address in front of the
        // service.
        AppNcsoapContext c;
        StandinContext(&c,
                       "http://127.0.0.1:" + std::to_string(standin_.Port("http")) + prefix_ +
                           "/versioned/services/",
                       "v1_1/NabroPortalGuestService");
        auto r = Created<AppNcsoapPortalFeaturesRecord>();
        EXPECT_EQ(AppNcsoapGetPortalFeaturesRequest(&c, &r), 0u);
        // An answer whose member holds no features is a success with a count of 0, not a failure.
        EXPECT_EQ(r.featureCount, 0);
        const auto requests = standin_.Requests(path);
        ASSERT_EQ(requests.size(), 1u);
        // The guest envelope is expected although the name has a version in front: the form is
        // chosen by finding the service name anywhere in the path.
        EXPECT_EQ(requests[0].body, ReadFileText(kEnvelopes + "/GetPortalFeaturesGuest.xml"));
    }

    // Set PIN 1 is "true", every other value "false"; the fifth line holds the element.
    for (const auto& [setPIN, text] : {std::pair{uint8_t{1}, "true"}, {uint8_t{2}, "false"}})
    {
        SCOPED_TRACE(setPIN);
        const auto r = ScheduledRoom(setPIN);
        // The template is called directly, without an exchange, so the text can be taken apart
        // line by line. The body is copied into a std::string before the RuxString is destroyed,
        // because its characters go with it.
        RuxString out;
        RuxStringConstructDefault(&out, RuxAllocatorGetDefault());
        ASSERT_TRUE(GenerateCreateScheduledRoomRequestHC(&out, &r, RuxAllocatorGetDefault()));
        std::string body = RuxStringCStr(&out);
        RuxStringDestruct(&out);
        std::vector<std::string> lines;
        // Collects the lines that end in a newline; text after the last one is dropped. For
        // "a\nb\n" the loop takes "a" at 0 and "b" at 2, then finds no newline from 4 on and
        // stops.
        for (size_t at = 0, next; (next = body.find('\n', at)) != std::string::npos; at = next + 1)
            lines.push_back(body.substr(at, next - at));
        // Fatal, because the checks that follow index into the lines: index 4 is the fifth line.
        ASSERT_GE(lines.size(), 7u);
        // The opening tag and the setPIN element share one line with two blanks between them, and
        // the next line is a single blank. Tidying that layout in the template would break the
        // byte comparison with the file as well.
        EXPECT_EQ(lines[4], std::string("<v1:CreateScheduledRoomRequest>  <v1:setPIN>") + text +
                                "</v1:setPIN>");
        EXPECT_EQ(lines[5], " ");
    }
}

// What each answer leaves in its record, one row per answer.
TEST_F(AppNcsoapPortalOpsTest, Answers)
{
    // Unlike a typed row, the check both runs the operation and inspects the record, since each
    // answer fills other fields. It gets the context alone, so it can set up the record in
    // whatever state its case needs.
    struct Row
    {
        const char* label;
        const char* service;
        const char* action;
        StandinAnswer answer;
        std::function<void(AppNcsoapContext*)> check;
    };
    // Each of these is longer than the field it is sent for: 2000 against 1499 characters, 150
    // against 127 and 20 against 16. They show where the copy is cut.
    const std::string content2000 = Repeated('c', 2000);
    const std::string name150 = Repeated('n', 150);
    const std::string prefix20 = "12345678901234567890";
    // The feature names in the order the portal sends them, with the client's numbers.
    const std::vector<std::pair<const char*, int32_t>> features = {
        {"HTMLChangePswd", 14},
        {"ScheduledRoom", 16},
        {"Guest", 2},
        {"16TILES", 13},
        {"IPCoutbound", 3},
        {"IPCinbound", 4},
        {"ModeratorURL", 5},
        {"TlsTunneling", 6},
        {"LoginBanner", 7},
        {"WelcomeBanner", 8},
        {"EndpointPrivateChat", 9},
        {"EndpointPublicChat", 10},
        {"CDR2_1", 11},
        {"EndpointDetails", 12},
        {"ScheduledRoom2", 1},
        {"RouterParticipantInformation", 15},
        {"Guest", 2},
        {"Guest", 2},
        {"Guest", 2},
        {"Guest", 2},
    };
    std::string twenty;
    // Every third feature is enabled, starting with the first. A mix-up between neighbouring
    // entries or a fixed value would therefore show: among the first sixteen, entries 0, 3, 6, 9,
    // 12 and 15 are on.
    for (size_t i = 0; i < features.size(); ++i)
        twenty += std::string("<ns:PortalFeature><ns:feature>") + features[i].first +
                  "</ns:feature><ns:enable>" + (i % 3 == 0 ? "true" : "false") +
                  "</ns:enable></ns:PortalFeature>";
    auto attempt = [](int i)
    {
        // The number goes into all three fields, so an attempt whose fields came from different
        // entries would be noticed.
        const std::string n = std::to_string(i);
        return "<ns:LoginAttempt><ns:result>r" + n + "</ns:result><ns:sourceIPAddress>192.0.2." +
               n + "</ns:sourceIPAddress><ns:attemptTime>t" + n +
               "</ns:attemptTime></ns:LoginAttempt>";
    };
    std::string seven;
    // Two more than the banner record keeps.
    for (int i = 0; i < 7; ++i) seven += attempt(i);
    // Makes the check for one login type name. The name is held as a pointer, which is fine for
    // the string literals passed in. The redirect address must stay empty because these answers
    // are not redirects.
    auto loginType = [](const char* value, int32_t expected)
    {
        return [value, expected](AppNcsoapContext* c)
        {
            SCOPED_TRACE(value);
            auto r = Created<AppNcsoapLoginTypeRecord>();
            EXPECT_EQ(AppNcsoapLoginTypeRequest(c, &r), 0u);
            EXPECT_EQ(r.resultCode, 1000);
            EXPECT_EQ(r.loginType, expected);
            EXPECT_STREQ(r.loginUrl, "https://sso.example/in");
            EXPECT_STREQ(r.redirectUrl, "");
        };
    };
    auto logInTypeAnswer = [](const char* value)
    {
        return StandinAnswer().Body(
            Member("LogInTypeResponse", std::string("<ns:LogInType>") + value +
                                            "</ns:LogInType><ns:url>https://sso.example/in"
                                            "</ns:url>"));
    };

    // Some checks refer to the local texts above by reference, so the rows must not be used
    // outside this test.
    const std::vector<Row> rows = {
        {"scheduled room without inviteSubject", kUserV11, "CreateScheduledRoomRequest",
         StandinAnswer().Body(Member("CreateScheduledRoomResponse",
                                     "<ns:extension>12345678901234567890</ns:extension>"
                                     "<ns:pin>987654</ns:pin><ns:inviteContent>Join"
                                     "</ns:inviteContent><ns:roomURL>https://r.example/x"
                                     "</ns:roomURL>")),
         [](AppNcsoapContext* c)
         {
             auto r = ScheduledRoom(1);
             // An old value is planted because the answer has no inviteSubject: the operation has
             // to clear the field and not leave the earlier subject in place.
             std::strcpy(r.inviteSubject, "old");
             EXPECT_EQ(AppNcsoapCreateScheduledRoomRequest(c, &r), 0u);
             EXPECT_EQ(r.resultCode, 1000);
             EXPECT_STREQ(r.inviteSubject, "");
             // Of the twenty digits sent, sixteen are kept, and of the six-digit PIN four. Cutting
             // a value is not reported; the result stays 1000.
             EXPECT_STREQ(r.extension, "1234567890123456");
             EXPECT_STREQ(r.PIN, "9876");
             EXPECT_STREQ(r.inviteContent, "Join");
             EXPECT_STREQ(r.roomURL, "https://r.example/x");
         }},
        {"scheduled room, inviteContent of 2000", kUserV11, "CreateScheduledRoomRequest",
         StandinAnswer().Body(Member("CreateScheduledRoomResponse",
                                     "<ns:extension>1</ns:extension><ns:pin>2</ns:pin>"
                                     "<ns:inviteContent>" +
                                         content2000 +
                                         "</ns:inviteContent><ns:roomURL>u</ns:roomURL>"
                                         "<ns:inviteSubject>" +
                                         content2000 + "</ns:inviteSubject>")),
         [&](AppNcsoapContext* c)
         {
             auto r = ScheduledRoom(0);
             EXPECT_EQ(AppNcsoapCreateScheduledRoomRequest(c, &r), 0u);
             EXPECT_EQ(std::string(r.inviteContent), content2000.substr(0, 1499));
             // The terminator sits at index 1499, so 1499 characters of the 2000 remain. The
             // subject has the same limit.
             EXPECT_EQ(r.inviteContent[1499], '\0');
             EXPECT_EQ(std::string(r.inviteSubject), content2000.substr(0, 1499));
         }},
        {"invitation without subject", kUserV11, "GetInviteContentRequest",
         StandinAnswer().Body(Member("GetInviteContentResponse", "<ns:content>Come</ns:content>")),
         [](AppNcsoapContext* c)
         {
             auto r = Created<AppNcsoapInviteContentRecord>();
             EXPECT_EQ(AppNcsoapGetInviteContentRequest(c, &r), 0u);
             EXPECT_EQ(r.resultCode, 1000);
             EXPECT_STREQ(r.content, "Come");
             // A missing subject leaves an empty text and does not fail the request: the content
             // alone is enough for 1000.
             EXPECT_STREQ(r.subject, "");
         }},
        {"invitation, another member", kUserV11, "GetInviteContentRequest",
         StandinAnswer().Body(Member("GetConferenceIDResponse", "")),
         [](AppNcsoapContext* c)
         {
             auto r = Created<AppNcsoapInviteContentRecord>();
             LogCapture capture("all");
             // The answer is well-formed but belongs to another operation, so the member is
             // missing. That gives 2001, and the record keeps its starting 1001.
             EXPECT_EQ(AppNcsoapGetInviteContentRequest(c, &r), 2001u);
             EXPECT_EQ(r.resultCode, 1001);
             // Two lines are expected, one from the look-up of the member and one from the parser
             // that gave up because of it.
             EXPECT_EQ(capture.Count(RUX_LOG_ERROR,
                                     "NcsoapResponsesGetInviteContentResponse() returned error!"),
                       1u);
             EXPECT_EQ(
                 capture.Count(RUX_LOG_ERROR, "ParseGetInviteContentResponse() returned error!"),
                 1u);
         }},
        {"conference id without conferenceID", kUserV11, "GetConferenceIDRequest",
         StandinAnswer().Body(Member("GetConferenceIDResponse", "")),
         [](AppNcsoapContext* c)
         {
             auto r = Created<AppNcsoapConferenceIdRecord>();
             // The member is there but empty, and that counts as success. The caller has to test
             // for an empty id itself.
             EXPECT_EQ(AppNcsoapGetConferenceIdRequest(c, &r), 0u);
             EXPECT_EQ(r.resultCode, 1000);
             EXPECT_STREQ(r.conferenceID, "");
         }},
        {"moderator URL, 500 InvalidArgumentFault", kUserV11, "GetModeratorURLWithTokenRequest",
         StandinAnswer().Status(500).Body(
             PortalFault("InvalidArgumentFault", "InvalidArgumentFault")),
         [](AppNcsoapContext* c)
         {
             auto r = Created<AppNcsoapModeratorUrlRecord>();
             // With an HTTP error the operation returns the status, while resultCode tells which
             // fault it was. This record started at 0, so 1008 can come from the fault alone.
             EXPECT_EQ(AppNcsoapGetModeratorURLRequest(c, &r), 500u);
             EXPECT_EQ(r.resultCode, 1008);
             EXPECT_EQ(r.head.pluginResult, 65535u);
             EXPECT_EQ(r.head.httpStatus, 500u);
             EXPECT_STREQ(r.moderatorURL, "");
         }},
        {"moderator URL without hasModeratorPIN", kUserV11, "GetModeratorURLWithTokenRequest",
         StandinAnswer().Body(Member("GetModeratorURLWithTokenResponse",
                                     "<ns:moderatorURL>https://m.example/?t=1</ns:moderatorURL>")),
         [](AppNcsoapContext* c)
         {
             auto r = Created<AppNcsoapModeratorUrlRecord>();
             // Set beforehand to show that an answer without the element turns the flag off, so a
             // value from an earlier call cannot survive.
             r.hasModeratorPIN = 1;
             EXPECT_EQ(AppNcsoapGetModeratorURLRequest(c, &r), 0u);
             EXPECT_EQ(r.resultCode, 1000);
             EXPECT_EQ(r.hasModeratorPIN, 0);
             EXPECT_STREQ(r.moderatorURL, "https://m.example/?t=1");
         }},
        {"token, 500 EndpointNotBoundFault", "NabroDesktopService", "GenerateAuthTokenRequest",
         StandinAnswer().Status(500).Body(PortalFault(
             "Endpoint not bound to the user requesting the operation", "EndpointNotBoundFault")),
         [](AppNcsoapContext* c)
         {
             auto r = Token(1, 60, "ep");
             EXPECT_EQ(AppNcsoapGenerateAuthTokenRequest(c, &r), 500u);
             // The fault is told from its detail element here, and both numbers are filled: 9 as
             // the fault type and 1019 as the result code. The token stays empty.
             EXPECT_EQ(r.resultCode, 1019);
             EXPECT_EQ(r.faultType, 9);
             EXPECT_EQ(r.head.pluginResult, 65535u);
             EXPECT_STREQ(r.authToken, "");
         }},
        // The strict binding refuses a detail member it does not know: the answer is unreadable.
        {"token, 500 with an unknown detail member", "NabroDesktopService",
         "GenerateAuthTokenRequest",
         StandinAnswer().Status(500).Body(PortalFault("Something odd", "NoSuchFault")),
         [](AppNcsoapContext* c)
         {
             auto r = Token(1, 60, "ep");
             LogCapture capture("all");
             EXPECT_EQ(AppNcsoapGenerateAuthTokenRequest(c, &r), 500u);
             // The return value is still the HTTP status although the body could not be read. The
             // fault type stays 0, and the one ParseResponse line tells this case from the next,
             // which ends in the same three numbers.
             EXPECT_EQ(r.resultCode, 1001);
             EXPECT_EQ(r.faultType, 0);
             EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "ParseResponse() returned error!"), 1u);
         }},
        {"token, 500 with an empty detail and an unknown fault string", "NabroDesktopService",
         "GenerateAuthTokenRequest",
         StandinAnswer().Status(500).Body(
             PortalEnvelope("<soapenv:Fault><faultcode>soapenv:Server</faultcode>"
                            "<faultstring>Something odd</faultstring><detail/></soapenv:Fault>")),
         [](AppNcsoapContext* c)
         {
             auto r = Token(1, 60, "ep");
             LogCapture capture("all");
             EXPECT_EQ(AppNcsoapGenerateAuthTokenRequest(c, &r), 500u);
             EXPECT_EQ(r.resultCode, 1001);
             EXPECT_EQ(r.faultType, 0);
             // This fault can be read, so no ParseResponse error may appear. What fails is
             // matching its text, which has a log line of its own; the caller still sees 500 and
             // 1001.
             EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "ParseResponse() returned error!"), 0u);
             EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "Cannot parse fault string 'Something odd' !!"),
                       1u);
         }},
        {"token answer", "NabroDesktopService", "GenerateAuthTokenRequest",
         StandinAnswer().Body(Member("GenerateAuthTokenResponse",
                                     "<ns:authToken>" + Repeated('t', 300) + "</ns:authToken>")),
         [](AppNcsoapContext* c)
         {
             auto r = Token(1, 60, "ep");
             EXPECT_EQ(AppNcsoapGenerateAuthTokenRequest(c, &r), 0u);
             EXPECT_EQ(r.resultCode, 1000);
             // The token of 300 characters is cut at 256, again with a result of 1000.
             EXPECT_EQ(std::string(r.authToken), Repeated('t', 256));
         }},
        {"features, 20 entries", kUserV11, "GetPortalFeaturesRequest",
         StandinAnswer().Body(Member("GetPortalFeaturesResponse", twenty)),
         [&](AppNcsoapContext* c)
         {
             auto r = Created<AppNcsoapPortalFeaturesRecord>();
             EXPECT_EQ(AppNcsoapGetPortalFeaturesRequest(c, &r), 0u);
             EXPECT_EQ(r.resultCode, 1000);
             // Fatal, so that a wrong count is reported once and the loop does not compare slots
             // that were never filled.
             ASSERT_EQ(r.featureCount, 16);
             for (size_t i = 0; i < 16; ++i)
             {
                 SCOPED_TRACE(features[i].first);
                 // The order of the answer is kept, so slot i is checked against entry i. Nothing
                 // is sorted by client number: the first slot holds 14.
                 EXPECT_EQ(r.features[i].feature, features[i].second);
                 EXPECT_EQ(r.features[i].enabled, i % 3 == 0 ? 1 : 0);
             }
         }},
        {"features, a name outside the list", kUserV11, "GetPortalFeaturesRequest",
         StandinAnswer().Body(Member("GetPortalFeaturesResponse",
                                     "<ns:PortalFeature><ns:feature>Whiteboard</ns:feature>"
                                     "<ns:enable>true</ns:enable></ns:PortalFeature>")),
         [](AppNcsoapContext* c)
         {
             auto r = Created<AppNcsoapPortalFeaturesRecord>();
             EXPECT_EQ(AppNcsoapGetPortalFeaturesRequest(c, &r), 0u);
             // The unknown name neither fails the answer nor drops the entry. It is counted and
             // gets 16, the number it shares with ScheduledRoom, and its enabled flag is kept.
             ASSERT_EQ(r.featureCount, 1);
             EXPECT_EQ(r.features[0].feature, 16);
             EXPECT_EQ(r.features[0].enabled, 1);
         }},
        {"banner without WelcomeBannerContent", kUserV11, "getLoginAndWelcomeBannerRequest",
         StandinAnswer().Body(Member("getLoginAndWelcomeBannerResponse",
                                     "<ns:loginBannerText>Be nice</ns:loginBannerText>")),
         [](AppNcsoapContext* c)
         {
             auto r = Created<AppNcsoapBannerRecord>();
             EXPECT_EQ(AppNcsoapLoginWelcomeBannerRequest(c, &r), 0u);
             EXPECT_EQ(r.resultCode, 1000);
             EXPECT_STREQ(r.loginBanner, "Be nice");
             // These fields are empty because the record was zeroed before the call; without the
             // welcome part the parser does not write to them.
             EXPECT_STREQ(r.welcomeBanner, "");
             EXPECT_STREQ(r.passwordExpiryDate, "");
             EXPECT_EQ(r.loginAttemptCount, 0);
         }},
        {"banner with 7 attempts", kUserV11, "getLoginAndWelcomeBannerRequest",
         StandinAnswer().Body(
             Member("getLoginAndWelcomeBannerResponse",
                    "<ns:loginBannerText>" + Repeated('b', 3000) +
                        "</ns:loginBannerText><ns:WelcomeBannerContent><ns:welcomeBannerText>Hi"
                        "</ns:welcomeBannerText>" +
                        seven +
                        "<ns:welcomeBannerPasswordExpiryDate>2027-02-01"
                        "</ns:welcomeBannerPasswordExpiryDate></ns:WelcomeBannerContent>")),
         [](AppNcsoapContext* c)
         {
             auto r = Created<AppNcsoapBannerRecord>();
             EXPECT_EQ(AppNcsoapLoginWelcomeBannerRequest(c, &r), 0u);
             EXPECT_EQ(r.resultCode, 1000);
             // The banner of 3000 characters is cut at 2047. The expiry date follows the attempts
             // in the answer and must still be found although two attempts are left out.
             EXPECT_EQ(std::string(r.loginBanner), Repeated('b', 2047));
             EXPECT_STREQ(r.welcomeBanner, "Hi");
             EXPECT_STREQ(r.passwordExpiryDate, "2027-02-01");
             ASSERT_EQ(r.loginAttemptCount, 5);
             // The first five attempts are kept, r0 to r4, and the last two are dropped. Comparing
             // a char array with a std::string compares the characters, not the addresses.
             for (int i = 0; i < 5; ++i)
             {
                 const std::string n = std::to_string(i);
                 EXPECT_EQ(r.loginAttempts[i].result, "r" + n);
                 EXPECT_EQ(r.loginAttempts[i].sourceIPAddress, "192.0.2." + n);
                 EXPECT_EQ(r.loginAttempts[i].attemptTime, "t" + n);
             }
         }},
        {"login type CAC", "NabroPortalGeneralService", "LogInTypeRequest", logInTypeAnswer("CAC"),
         loginType("CAC", 4)},
        {"login type PORTAL", "NabroPortalGeneralService", "LogInTypeRequest",
         logInTypeAnswer("PORTAL"), loginType("PORTAL", 1)},
        {"login type SAML_BROWSER", "NabroPortalGeneralService", "LogInTypeRequest",
         logInTypeAnswer("SAML_BROWSER"), loginType("SAML_BROWSER", 3)},
        {"login type FACEBOOK_OAUTH2_CLIENT", "NabroPortalGeneralService", "LogInTypeRequest",
         logInTypeAnswer("FACEBOOK_OAUTH2_CLIENT"), loginType("FACEBOOK_OAUTH2_CLIENT", 2)},
        {"login type outside the list", "NabroPortalGeneralService", "LogInTypeRequest",
         logInTypeAnswer("KERBEROS"), loginType("KERBEROS", 1)},
        {"login type, 302", "NabroPortalGeneralService", "LogInTypeRequest",
         StandinAnswer()
             .Status(302)
             .Header("Location", "https://portal2.example/services/" + Repeated('p', 300))
             .Body("moved"),
         [](AppNcsoapContext* c)
         {
             auto r = Created<AppNcsoapLoginTypeRecord>();
             // The redirect is reported and not followed: the caller gets 302 and finds the target
             // in redirectUrl, cut at 256 characters. The login type keeps the 1 it started with.
             EXPECT_EQ(AppNcsoapLoginTypeRequest(c, &r), 302u);
             EXPECT_EQ(r.resultCode, 1001);
             EXPECT_EQ(r.head.pluginResult, 65535u);
             EXPECT_EQ(r.head.httpStatus, 302u);
             EXPECT_EQ(std::string(r.redirectUrl),
                       ("https://portal2.example/services/" + Repeated('p', 300)).substr(0, 256));
             EXPECT_EQ(r.loginType, 1);
         }},
        {"user name without realUserName", "NabroPortalUserService", "GetUserNameRequest",
         StandinAnswer().Body(Member("GetUserNameResponse", "")),
         [](AppNcsoapContext* c)
         {
             auto r = UserName(1);
             // A missing name is a failure here, unlike the missing conference id above, although
             // the member itself is there.
             EXPECT_EQ(AppNcsoapGetUserNameRequest(c, &r), 2001u);
             EXPECT_EQ(r.resultCode, 1001);
             EXPECT_STREQ(r.realUserName, "");
         }},
        {"user name of 150", "NabroPortalUserService", "GetUserNameRequest",
         StandinAnswer().Body(
             Member("GetUserNameResponse", "<ns:realUserName>" + name150 + "</ns:realUserName>")),
         [&](AppNcsoapContext* c)
         {
             auto r = UserName(1);
             EXPECT_EQ(AppNcsoapGetUserNameRequest(c, &r), 0u);
             EXPECT_EQ(r.resultCode, 1000);
             // 127 of the 150 characters remain, with success reported.
             EXPECT_EQ(std::string(r.realUserName), name150.substr(0, 127));
         }},
        {"password, OK with a blank", "NabroPortalUserService", "UpdatePasswordRequest",
         StandinAnswer().Body(Member("UpdatePasswordResponse", "<ns:OK>OK </ns:OK>")),
         [](AppNcsoapContext* c)
         {
             auto r = WithText(&AppNcsoapPasswordRecord::newPassword, "n3w");
             // The OK text is compared exactly: the blank behind it is enough to make the answer a
             // failure.
             EXPECT_EQ(AppNcsoapUpdatePasswordRequest(c, &r), 2001u);
             EXPECT_EQ(r.resultCode, 1001);
         }},
        {"other sessions, ok", kUserV11, "LogoutAllOtherSessionsRequest",
         StandinAnswer().Body(Member("LogoutAllOtherSessionsResponse", "<ns:OK>ok</ns:OK>")),
         [](AppNcsoapContext* c)
         {
             auto r = Created<AppNcsoapResultOnlyRecord>();
             // Case counts as well, so "ok" is refused.
             EXPECT_EQ(AppNcsoapLogoutAllOtherSessionsRequest(c, &r), 2001u);
             EXPECT_EQ(r.resultCode, 1001);
         }},
        {"prefix without portalPrefix", kUserV11, "GetPortalPrefixRequest",
         StandinAnswer().Body(Member("PortalPrefixResponse", "")),
         [](AppNcsoapContext* c)
         {
             auto r = Created<AppNcsoapPortalPrefixRecord>();
             // The answer's member is called PortalPrefixResponse, without the Get of the
             // request's name. When it is there but empty, the result is a success with an empty
             // prefix.
             EXPECT_EQ(AppNcsoapGetPortalPrefixRequest(c, &r), 0u);
             EXPECT_EQ(r.resultCode, 1000);
             EXPECT_STREQ(r.portalPrefix, "");
         }},
        {"prefix of 20", kUserV11, "GetPortalPrefixRequest",
         StandinAnswer().Body(
             Member("PortalPrefixResponse", "<ns:portalPrefix>" + prefix20 + "</ns:portalPrefix>")),
         [&](AppNcsoapContext* c)
         {
             auto r = Created<AppNcsoapPortalPrefixRecord>();
             EXPECT_EQ(AppNcsoapGetPortalPrefixRequest(c, &r), 0u);
             EXPECT_EQ(std::string(r.portalPrefix), prefix20.substr(0, 16));
         }},
        {"prefix, 500 PrefixNotConfiguredFault", kUserV11, "GetPortalPrefixRequest",
         StandinAnswer().Status(500).Body(
             PortalFault("No prefix configured", "PrefixNotConfiguredFault")),
         [](AppNcsoapContext* c)
         {
             auto r = Created<AppNcsoapPortalPrefixRecord>();
             EXPECT_EQ(AppNcsoapGetPortalPrefixRequest(c, &r), 500u);
             // The prefix operation fills a fault type too, so each of its faults is checked by
             // two numbers: 11 and 1022 here, 1 and 1008 for the invalid argument in the next row.
             EXPECT_EQ(r.faultType, 11);
             // The shared detail mapping's number for this fault (the one the client core
             // passes on).
             EXPECT_EQ(r.resultCode, 1022);
             EXPECT_EQ(r.head.pluginResult, 65535u);
             EXPECT_STREQ(r.portalPrefix, "");
         }},
        {"prefix, 500 InvalidArgumentFault", kUserV11, "GetPortalPrefixRequest",
         StandinAnswer().Status(500).Body(
             PortalFault("InvalidArgumentFault", "InvalidArgumentFault")),
         [](AppNcsoapContext* c)
         {
             auto r = Created<AppNcsoapPortalPrefixRecord>();
             EXPECT_EQ(AppNcsoapGetPortalPrefixRequest(c, &r), 500u);
             EXPECT_EQ(r.faultType, 1);
             // The same code the moderator-URL row expects for this fault.
             EXPECT_EQ(r.resultCode, 1008);
         }},
        {"change-password page without the address", kUserV11,
         "GetChangePasswordHtmlUrlWithTokenRequest",
         StandinAnswer().Body(Member("GetChangePasswordHtmlUrlWithTokenResponse", "")),
         [](AppNcsoapContext* c)
         {
             auto r = Created<AppNcsoapChangePasswordRecord>();
             EXPECT_EQ(AppNcsoapGetChangePasswordHtmlUrlWithTokenRequest(c, &r), 2001u);
             EXPECT_EQ(r.resultCode, 1001);
             // Without an address the string must stay as the zeroed record had it, with nothing
             // allocated.
             EXPECT_EQ(r.changePasswordUrl.allocator, nullptr) << "no string constructed";
             EXPECT_EQ(r.changePasswordUrl.buffer, nullptr);
             // The release is called after the failure too, so it has to accept a record whose
             // string was never constructed. A caller need not tell the two cases apart.
             AppNcsoapChangePasswordRecordRelease(&r);
         }},
        {"change-password page", kUserV11, "GetChangePasswordHtmlUrlWithTokenRequest",
         StandinAnswer().Body(Member("GetChangePasswordHtmlUrlWithTokenResponse",
                                     "<ns:changePasswordHtmlUrlWithToken>https://p.example/c?t=9"
                                     "&amp;u=a</ns:changePasswordHtmlUrlWithToken>")),
         [](AppNcsoapContext* c)
         {
             auto r = Created<AppNcsoapChangePasswordRecord>();
             EXPECT_EQ(AppNcsoapGetChangePasswordHtmlUrlWithTokenRequest(c, &r), 0u);
             EXPECT_EQ(r.resultCode, 1000);
             // The entity in the answer comes out as a plain ampersand: the address is decoded
             // text, ready for use.
             EXPECT_STREQ(RuxStringCStr(&r.changePasswordUrl), "https://p.example/c?t=9&u=a");
             EXPECT_EQ(r.changePasswordUrl.allocator, c->allocator);
             // The address lives in the context's allocator, and the row loop expects no live
             // blocks after the check, so it is released here.
             AppNcsoapChangePasswordRecordRelease(&r);
         }},
    };
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const Row& row = rows[i];
        SCOPED_TRACE(row.label);
        // Each row on its own portal, so that its script answers it alone.
        const std::string sub = prefix_ + "/row" + std::to_string(i);
        ASSERT_TRUE(standin_.Portal(sub, ""));
        ASSERT_TRUE(standin_.Script(sub + "/services/" + row.service, row.action, {row.answer}));
        RuxTestAllocator allocator;
        AppNcsoapContext c;
        StandinContext(
            &c, "http://127.0.0.1:" + std::to_string(standin_.Port("http")) + sub + "/services/",
            row.service);
        // Set after StandinContext, which has filled in the rest of the context. The allocator
        // belongs to this round of the loop, so the block counts that follow speak of this row
        // alone.
        c.allocator = allocator.get();
        row.check(&c);
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
    }
}

// With a capture at every level, no password, PIN, token or tokenised URL reaches a line: the
// password request (on success and on a 500) and the four answers that carry secrets.
TEST_F(AppNcsoapPortalOpsTest, SecretsStayOutOfTheLog)
{
    // The secrets are texts that the request or the answer of the row carries; none of them may
    // turn up in a log line.
    struct Row
    {
        const char* label;
        const char* service;
        const char* action;
        StandinAnswer answer;  // status 0: the stand-in's table answer
        std::vector<std::string> secrets;
        std::function<uint32_t(AppNcsoapContext*)> run;
    };
    const std::vector<Row> rows = {
        {"password",
         "NabroPortalUserService",
         "UpdatePasswordRequest",
         StandinAnswer().Status(0),
         {"Pa55-w0rd-x"},
         [](AppNcsoapContext* c)
         {
             auto r = WithText(&AppNcsoapPasswordRecord::newPassword, "Pa55-w0rd-x");
             return AppNcsoapUpdatePasswordRequest(c, &r);
         }},
        {"password, 500",
         "NabroPortalUserService",
         "UpdatePasswordRequest",
         StandinAnswer().Status(500).Body(PortalFault("GeneralFault", "GeneralFault")),
         {"Pa55-w0rd-y"},
         [](AppNcsoapContext* c)
         {
             auto r = WithText(&AppNcsoapPasswordRecord::newPassword, "Pa55-w0rd-y");
             return AppNcsoapUpdatePasswordRequest(c, &r);
         }},
        {"token",
         "NabroDesktopService",
         "GenerateAuthTokenRequest",
         StandinAnswer().Status(0),
         {"at-51f0e2"},
         [](AppNcsoapContext* c)
         {
             auto r = Token(1, 60, "ep");
             return AppNcsoapGenerateAuthTokenRequest(c, &r);
         }},
        {"scheduled room",
         kUserV11,
         "CreateScheduledRoomRequest",
         StandinAnswer().Status(0),
         {"8311", "sr4471"},
         [](AppNcsoapContext* c)
         {
             // Two secrets are looked for in this one answer, since it carries more than one value
             // worth hiding.
             auto r = ScheduledRoom(1);
             return AppNcsoapCreateScheduledRoomRequest(c, &r);
         }},
        {"moderator URL",
         kUserV11,
         "GetModeratorURLWithTokenRequest",
         StandinAnswer().Status(0),
         {"mt0k3n"},
         [](AppNcsoapContext* c)
         {
             auto r = WithText(&AppNcsoapModeratorUrlRecord::roomID, "room-1");
             return AppNcsoapGetModeratorURLRequest(c, &r);
         }},
        {"change-password page",
         kUserV11,
         "GetChangePasswordHtmlUrlWithTokenRequest",
         StandinAnswer().Status(0),
         {"cp7t0k"},
         [](AppNcsoapContext* c)
         {
             auto r = Created<AppNcsoapChangePasswordRecord>();
             // The result is kept in a variable because the record has to be released before the
             // function returns.
             const uint32_t result = AppNcsoapGetChangePasswordHtmlUrlWithTokenRequest(c, &r);
             AppNcsoapChangePasswordRecordRelease(&r);
             return result;
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.label);
        const bool fault = row.answer.statusCode == 500;
        if (fault)
        {
            ASSERT_TRUE(standin_.Script(ServicePath(row.service), row.action, {row.answer}));
        }
        AppNcsoapContext c = Context(row.service);
        // Started anew for each row, so the counts of exactly one sent and one received line
        // belong to this exchange.
        LogCapture capture("all");
        EXPECT_EQ(row.run(&c), fault ? 500u : 0u);
        for (const std::string& secret : row.secrets)
            EXPECT_EQ(CountAnyLevel(capture, secret), 0u) << secret;
        // The exchange is still logged, with its texts withheld.
        EXPECT_EQ(capture.CountContaining(RUX_LOG_SENT, "data to send:"), 1u);
        EXPECT_EQ(capture.CountContaining(RUX_LOG_RECEIVED, "data received:"), 1u);
    }
    // An answer without secrets is logged as received.
    AppNcsoapContext c = Context(kUserV11);
    // The counter-check: the id from this answer does appear in the log. Without it, the zero
    // counts above could also mean that the capture sees no answer text at all.
    auto r = Created<AppNcsoapConferenceIdRecord>();
    LogCapture capture("all");
    EXPECT_EQ(AppNcsoapGetConferenceIdRequest(&c, &r), 0u);
    EXPECT_STREQ(r.conferenceID, "conf-77");
    EXPECT_EQ(capture.CountContaining(RUX_LOG_RECEIVED, "conf-77"), 1u);
}

// A template that cannot be built stops before the exchange under its table name; both token
// forms fail under the desktop form's name.
TEST_F(AppNcsoapPortalOpsTest, TemplateFailuresUnderTheirNames)
{
    // The log text holds the template's name as the operation table gives it, which for the cac
    // token form is the desktop one.
    struct Row
    {
        const char* label;
        const char* service;
        const char* log;
        std::function<Outcome(AppNcsoapContext*)> run;
    };
    // The features template makes no use of its allocator argument, so what fails there is the
    // growth of the request text itself. The other rows cover templates that take texts from the
    // record and one that goes to the general service.
    const std::vector<Row> rows = {
        {"token, cac form", "NabroPortalCACService",
         "GenerateGenerateAuthTokenRequestDesktopHC() returned error!",
         Runner<AppNcsoapAuthTokenRecord, AppNcsoapGenerateAuthTokenRequest>(Token(4, 1, "e"))},
        {"token, desktop form", "NabroDesktopService",
         "GenerateGenerateAuthTokenRequestDesktopHC() returned error!",
         Runner<AppNcsoapAuthTokenRecord, AppNcsoapGenerateAuthTokenRequest>(Token(1, 1, "e"))},
        {"login type", "NabroPortalGeneralService",
         "GenerateGetLoginTypeRequestHCAnonymous() returned error!",
         Runner<AppNcsoapLoginTypeRecord, AppNcsoapLoginTypeRequest>(
             Created<AppNcsoapLoginTypeRecord>())},
        {"password", "NabroPortalUserService", "GenerateUpdatePasswordRequestHC() returned error!",
         Runner<AppNcsoapPasswordRecord, AppNcsoapUpdatePasswordRequest>(
             WithText(&AppNcsoapPasswordRecord::newPassword, "x"))},
        {"features", kUserV11, "GenerateGetPortalFeaturesRequestHC() returned error!",
         Runner<AppNcsoapPortalFeaturesRecord, AppNcsoapGetPortalFeaturesRequest>(
             Created<AppNcsoapPortalFeaturesRecord>())},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.label);
        RuxTestAllocator allocator;
        AppNcsoapContext c = Context(row.service, &allocator);
        // Counted beforehand and compared afterwards, because the two user services are shared by
        // several rows in this file. An unchanged number shows that nothing was sent.
        const size_t sentBefore = standin_.Requests(ServicePath(row.service)).size();
        // The operation's strings start empty: the first allocation is the template's.
        allocator.failOnce(1);
        LogCapture capture("all");
        const Outcome outcome = row.run(&c);
        // 2000 stands for a request that could not be built. The plug-in result 0 and the status
        // 200 are the values the record started with, since no exchange took place to change them.
        EXPECT_EQ(outcome.result, 2000u);
        EXPECT_EQ(outcome.resultCode, 1001);
        EXPECT_EQ(outcome.pluginResult, 0u);
        EXPECT_EQ(outcome.httpStatus, 200u);
        EXPECT_EQ(capture.Count(RUX_LOG_ERROR, row.log), 1u);
        EXPECT_EQ(standin_.Requests(ServicePath(row.service)).size(), sentBefore);
        // The failure path has to free what it had allocated up to then.
        EXPECT_EQ(allocator.liveBlocks(), 0u);
    }
}

// Every operation of the envelope table at once, each with its own context and record: all are
// read, and each envelope arrived whole.
TEST_F(AppNcsoapPortalOpsTest, AllAtOnce)
{
    const std::vector<TypedRow> rows = TypedRows();
    // Sized before the threads start, so each one writes to its own element and the vector never
    // moves its storage meanwhile.
    std::vector<Outcome> outcomes(rows.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < rows.size(); ++i)
        threads.emplace_back(
            [&, i]
            {
                // The row is copied, and the record inside its function with it, so the thread
                // changes its own copy. The index is captured by value because the loop goes on
                // while the thread runs.
                TypedRow row = rows[i];
                AppNcsoapContext c = Context(row.service, nullptr, row.version);
                outcomes[i] = row.run(&c);
            });
    // Joined before any outcome is read. The checks are made afterwards on this thread, so a
    // failure is reported with the label of its row.
    for (auto& t : threads) t.join();
    // Sets, because several rows share a service: going through the services row by row would
    // count the same requests more than once.
    std::set<std::string> services;
    std::set<std::string> files;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE(rows[i].label);
        EXPECT_EQ(outcomes[i].result, 0u);
        EXPECT_EQ(outcomes[i].resultCode, 1000);
        services.insert(rows[i].service);
        // Holds the contents of the files and not their names, so an arrived body can be looked up
        // directly.
        files.insert(ReadFileText(kEnvelopes + "/" + rows[i].file));
    }
    size_t received = 0;
    for (const std::string& service : services)
        for (const StandinRequest& request : standin_.Requests(ServicePath(service.c_str())))
        {
            ++received;
            // A body mixed from two requests, or cut short, would match none of the files.
            EXPECT_EQ(files.count(request.body), 1u) << request.body;
        }
    // The total has to equal the number of rows, so no request was lost or sent twice. This holds
    // because the portal prefix belongs to this test alone.
    EXPECT_EQ(received, rows.size());
}

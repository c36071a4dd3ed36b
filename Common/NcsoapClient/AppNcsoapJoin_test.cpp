// The joining operations: request texts typed from the operation tables, the answers and faults
// against the portal stand-in, the entity copy, the fault detail and eight operations at once.
#include "AppNcsoapJoin.h"

#include <cstring>
#include <thread>
#include <vector>

#include "AppNcsoapTesting.h"
#include "RuxLogCapture.h"
#include "RuxTestFreePort.h"

namespace
{
RuxAllocator* A()
{
    return RuxAllocatorGetDefault();
}

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// The expected openers are typed out in full instead of being taken from the code under test, so a
// change there shows as a difference.
const std::string kUser =
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:user=\"http://portal.nabro.example/user\">\n";
// Differs from the plain user opener only in the end of the namespace.
const std::string kUserV11 =
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:user=\"http://portal.nabro.example/user/v1_1\">\n";
const std::string kDesktop =
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:des=\"http://ws.nabro.example/desktop\">\n";
const std::string kClose = "</soapenv:Body>\n</soapenv:Envelope>\n";

// Zeroing the bytes makes every text empty and every number 0, which works only for plain records
// without constructors of their own. The status starts at 200, so a run that should report 0 has
// to write it to pass.
template <typename Record>
Record Cleared()
{
    Record r;
    std::memset(&r, 0, sizeof r);
    r.head.httpStatus = 200;
    return r;
}

// Runs a generator on a fresh string and returns its text. A failure becomes a marker text, so the
// comparison with the expected request fails and says why. The copy is taken before the string is
// destructed.
template <typename Generate>
std::string Generated(Generate generate)
{
    RuxString out;
    RuxStringConstructDefault(&out, A());
    std::string text = generate(&out) ? RuxStringCStr(&out) : "(generator failed)";
    RuxStringDestruct(&out);
    return text;
}

// Adds up the hits of every level, so a text that must not be logged is found wherever it was
// written.
size_t CountAnyLevel(const LogCapture& capture, const std::string& text)
{
    size_t n = 0;
    for (uint32_t level = 0; level < RUX_LOG_NUM_LEVELS; ++level)
        n += capture.CountContaining(level, text);
    return n;
}

class AppNcsoapJoinTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(UseCurlModule());
        ASSERT_TRUE(standin_.Ready()) << "the portal stand-in fixture did not run";
        // The prefix must be known before the address, which contains it. Services are addressed
        // by appending their name, hence the trailing slash.
        prefix_ = TestPathPrefix();
        address_ =
            "http://127.0.0.1:" + std::to_string(standin_.Port("http")) + prefix_ + "/services/";
    }
    PortalStandin standin_{kStandinDir};
    std::string prefix_;
    std::string address_;
};
}  // namespace

// The request texts, character for character, and each one well-formed for xmllint.
TEST(AppNcsoapJoinTextTest, GoldenRequestTexts)
{
    ASSERT_TRUE(UseCurlModule());
    struct Row
    {
        // The name is printed with a failure and plays no part in the comparison.
        const char* name;
        std::string text;
        std::string expected;
    };
    std::vector<Row> rows;
    {
        // One record is changed step by step between the rows. That works because each text is
        // generated when its row is added, so later changes do not reach it. This first row has an
        // ID and an extension and expects only the ID, the lower-case pin of an empty version, and
        // no reference number at level 1.
        auto r = Cleared<AppNcsoapJoinConferenceRecord>();
        std::strcpy(r.conferenceID, "C1");
        std::strcpy(r.extension, "77");
        std::strcpy(r.PIN, "1234");
        std::strcpy(r.referenceNumber, "R9");
        rows.push_back({"join: both, pin, level 1",
                        Generated([&](RuxString* o)
                                  { return GenerateJoinConferenceRequestHC(o, &r, "", 1, A()); }),
                        kDeclaration + kUser +
                            "<soapenv:Body>\n<user:JoinConferenceRequest>\n"
                            "<user:conferenceID>C1</user:conferenceID>\n<user:pin>1234</user:pin>\n"
                            "</user:JoinConferenceRequest>\n" +
                            kClose});
        // Clearing the first byte is enough, as the generators look only at that byte to tell an
        // empty text. The extension 77 now names the room, and the version together with level 2
        // brings the upper-case PIN and the reference number.
        r.conferenceID[0] = '\0';
        rows.push_back(
            {"join: extension, PIN, level 2",
             Generated([&](RuxString* o)
                       { return GenerateJoinConferenceRequestHC(o, &r, "v1_1", 2, A()); }),
             kDeclaration + kUserV11 +
                 "<soapenv:Body>\n<user:JoinConferenceRequest>\n<user:extension>77</"
                 "user:extension>\n"
                 "<user:PIN>1234</user:PIN>\n<user:referenceNumber>R9</user:referenceNumber>\n"
                 "</user:JoinConferenceRequest>\n" +
                 kClose});
        // With neither ID nor extension an empty conferenceID element is expected. The missing PIN
        // does not hold back the reference number, because the two are decided separately.
        r.extension[0] = '\0';
        r.PIN[0] = '\0';
        rows.push_back({"join: neither, no PIN",
                        Generated([&](RuxString* o)
                                  { return GenerateJoinConferenceRequestHC(o, &r, "", 2, A()); }),
                        kDeclaration + kUser +
                            "<soapenv:Body>\n<user:JoinConferenceRequest>\n"
                            "<user:conferenceID></user:conferenceID>\n"
                            "<user:referenceNumber>R9</user:referenceNumber>\n"
                            "</user:JoinConferenceRequest>\n" +
                            kClose});
    }
    {
        // Neither a PIN nor a reference is set, so the space that ends the template lands in front
        // of the closing tag.
        auto r = Cleared<AppNcsoapJoinIpcConferenceRecord>();
        std::strcpy(r.localPart, "room7");
        std::strcpy(r.domain, "other.example");
        rows.push_back(
            {"ipc: no PIN, no reference",
             Generated([&](RuxString* o)
                       { return GenerateJoinIpcConferenceRequestHC(o, &r, "", 2, A()); }),
             kDeclaration + kUser +
                 "<soapenv:Body>\n<user:JoinIPCConferenceRequest>\n"
                 " <user:local-part>room7</user:local-part>\n"
                 " <user:domain>other.example</user:domain>\n"
                 " </user:JoinIPCConferenceRequest>\n" +
                 kClose});
        // Now the space stands in front of the PIN element, and the closing tag starts its line.
        std::strcpy(r.PIN, "55");
        std::strcpy(r.referenceNumber, "R1");
        rows.push_back(
            {"ipc: PIN, reference at level 2",
             Generated([&](RuxString* o)
                       { return GenerateJoinIpcConferenceRequestHC(o, &r, "v1_1", 2, A()); }),
             kDeclaration + kUserV11 +
                 "<soapenv:Body>\n<user:JoinIPCConferenceRequest>\n"
                 " <user:local-part>room7</user:local-part>\n"
                 " <user:domain>other.example</user:domain>\n"
                 " <user:PIN>55</user:PIN>\n<user:referenceNumber>R1</user:referenceNumber>\n"
                 "</user:JoinIPCConferenceRequest>\n" +
                 kClose});
        // The reference number is still in the record; level 1 alone keeps it out of the text.
        rows.push_back(
            {"ipc: pin, reference at level 1",
             Generated([&](RuxString* o)
                       { return GenerateJoinIpcConferenceRequestHC(o, &r, "", 1, A()); }),
             kDeclaration + kUser +
                 "<soapenv:Body>\n<user:JoinIPCConferenceRequest>\n"
                 " <user:local-part>room7</user:local-part>\n"
                 " <user:domain>other.example</user:domain>\n"
                 " <user:pin>55</user:pin>\n</user:JoinIPCConferenceRequest>\n" +
                 kClose});
    }
    {
        // The generator has no version argument, so the expected opener is the desktop one without
        // a version.
        auto r = Cleared<AppNcsoapStartMyConferenceRecord>();
        std::strcpy(r.referenceNumber, "R2");
        rows.push_back({"start: reference at level 2",
                        Generated([&](RuxString* o)
                                  { return GenerateStartMyConferenceRequestHC(o, &r, 2, A()); }),
                        kDeclaration + kDesktop +
                            "<soapenv:Body>\n<des:StartMyConferenceRequest>\n"
                            "<des:referenceNumber>R2</des:referenceNumber>\n"
                            "</des:StartMyConferenceRequest>\n" +
                            kClose});
        // Same record at level 1: the reference number disappears and the request element stays
        // empty.
        rows.push_back({"start: level 1",
                        Generated([&](RuxString* o)
                                  { return GenerateStartMyConferenceRequestHC(o, &r, 1, A()); }),
                        kDeclaration + kDesktop +
                            "<soapenv:Body>\n<des:StartMyConferenceRequest>\n"
                            "</des:StartMyConferenceRequest>\n" +
                            kClose});
    }
    {
        // The key request is written in one step, with a space before the key and one before the
        // closing tag.
        auto r = Cleared<AppNcsoapRoomKeyRecord>();
        std::strcpy(r.roomKey, "Kx9");
        rows.push_back(
            {"room key, v1_1",
             Generated([&](RuxString* o)
                       { return GenerateGetEntityByRoomKeyRequestHC(o, &r, "v1_1", A()); }),
             kDeclaration + kUserV11 +
                 "<soapenv:Body>\n<user:GetEntityByRoomKeyRequest>\n"
                 " <user:roomKey>Kx9</user:roomKey>\n"
                 " </user:GetEntityByRoomKeyRequest>\n" +
                 kClose});
    }
    // Two separate checks: equality with the typed text, and a parse by xmllint, which would also
    // catch a typed text that is itself malformed.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.text, row.expected);
        std::string lint;
        // With --noout xmllint prints nothing but its complaints, so the captured output is a
        // useful message when the exit code is not 0.
        EXPECT_EQ(Xmllint({"--noout"}, row.text, &lint), 0) << lint;
    }
}

// A value holding the five special characters reaches the portal escaped and reads back whole.
TEST_F(AppNcsoapJoinTest, ValuesReachThePortalEscaped)
{
    // Must equal the path the client will call: the fixture's address followed by the service name
    // given to the context below.
    const std::string path = prefix_ + "/services/NabroPortalUserService";
    // The answer has to be scripted before the operation runs.
    ASSERT_TRUE(standin_.Script(
        path, "joinConferenceInput",
        {StandinAnswer().Body(PortalEnvelope("<ns:JoinConferenceResponse><ns:OK>OK</ns:OK>"
                                             "</ns:JoinConferenceResponse>"))}));
    AppNcsoapContext c;
    StandinContext(&c, address_, "NabroPortalUserService");
    auto r = Cleared<AppNcsoapJoinConferenceRecord>();
    // Holds each of the five characters that XML has predefined entities for, between two plain
    // letters that show nothing was cut at either end.
    const char raw[] = "a&<>\"'b";
    std::strcpy(r.conferenceID, raw);
    EXPECT_EQ(AppNcsoapJoinConference(&c, &r), 0u);
    EXPECT_EQ(r.resultCode, 1000);
    // Asserting exactly one request guards the index 0 used below.
    const auto requests = standin_.Requests(path);
    ASSERT_EQ(requests.size(), 1u);
    // Checks the bytes that were sent: each special character must appear as its entity, in the
    // same order.
    EXPECT_NE(
        requests[0].body.find("<user:conferenceID>a&amp;&lt;&gt;&quot;&apos;b</user:conferenceID>"),
        std::string::npos)
        << requests[0].body;
    std::string value;
    // Then checks what a reader gets back. Matching by local-name() spares the query a declaration
    // of the user prefix.
    ASSERT_EQ(Xmllint({"--xpath", "string(//*[local-name()=\"conferenceID\"])"}, requests[0].body,
                      &value),
              0);
    if (!value.empty() && value.back() == '\n')  // xmllint ends its output with a line feed
        value.pop_back();
    EXPECT_EQ(value, raw);
}

// The answers of the four operations by status, member and fault, with the result fields each
// operation writes.
TEST_F(AppNcsoapJoinTest, AnswersAndFaults)
{
    // Used as an index into the actions below, so both lists have to keep the same order.
    enum Op
    {
        kJoin,
        kIpc,
        kStart,
        kRoomKey
    };
    const char* actions[] = {"joinConferenceInput", "joinIpcConferenceInput",
                             "startMyConferenceInput", "getEntityByRoomKey"};
    const std::string html = "<html><body>Not Found</body></html>";
    // Each row scripts one answer and lists what the operation must return and leave in its
    // record. The rows cover success, a fault or an empty body sent with 200, faults sent with
    // 500, and the statuses 404 and 302.
    struct Row
    {
        const char* name;
        Op op;
        int status;
        std::string body;
        // 0 for an answer that was read, 2001 when status 200 brought no usable answer, otherwise
        // the HTTP status itself.
        uint32_t returned;
        // The rows expect 0 here whenever the status was 200, even if the answer could not be
        // used, and 65535 for any other status.
        uint32_t pluginResult;
        int32_t resultCode;  // the record starts at 4242 so that "unchanged" shows
        // 4242 means the operation must not write it, as on success or when no fault could be
        // parsed. A fault with nothing known in it expects 0 instead. The start rows carry a value
        // that is not compared.
        int32_t faultType;
        // Read for the start rows alone; the default lets the others leave it out.
        const char* startStatus = "";
    } rows[] = {
        {"join ok", kJoin, 200,
         PortalEnvelope("<ns:JoinConferenceResponse><ns:OK>any text</ns:OK>"
                        "</ns:JoinConferenceResponse>"),
         0, 0, 1000, 4242},
        {"ipc ok", kIpc, 200,
         PortalEnvelope("<ns:JoinIPCConferenceResponse><ns:OK>x</ns:OK>"
                        "</ns:JoinIPCConferenceResponse>"),
         0, 0, 1000, 4242},
        {"join fault with 200", kJoin, 200, PortalFault("Room is full", "GeneralFault"), 2001, 0,
         1001, 4242},
        {"room key fault with 200", kRoomKey, 200, PortalFault("Room is full", "GeneralFault"),
         2001, 0, 4242, 4242},
        {"join empty 200", kJoin, 200, "", 2001, 0, 1001, 4242},
        {"join locked", kJoin, 500, PortalFault("locked", "ConferenceLockedFault"), 500, 65535,
         1005, 4},
        {"join extension invalid", kJoin, 500,
         PortalFault("Extension is invalid", "InvalidArgumentFault"), 500, 65535, 1024, 1},
        {"join general room full", kJoin, 500, PortalFault("Room is full", "GeneralFault"), 500,
         65535, 1021, 3},
        {"join room-is-full fault", kJoin, 500, PortalFault("GeneralFault x", "RoomIsFullFault"),
         500, 65535, 1021, 10},
        {"join unknown detail", kJoin, 500, PortalFault("nothing we know", ""), 500, 65535, 1001,
         0},
        {"ipc wrong PIN", kIpc, 500, PortalFault("refused", "WrongPINFault"), 500, 65535, 1004, 6},
        {"room key not bound", kRoomKey, 500, PortalFault("x", "EndpointNotBoundFault"), 500, 65535,
         1019, 9},
        {"join 404 html", kJoin, 404, html, 404, 65535, 1001, 4242},
        {"join 302", kJoin, 302, "", 302, 65535, 1001, 4242},
        {"start ok", kStart, 200,
         PortalEnvelope("<ns:StartMyConferenceResponse><ns:Status>Started</ns:Status>"
                        "</ns:StartMyConferenceResponse>"),
         0, 0, 1000, 0, "Started"},
        {"start empty status", kStart, 200,
         PortalEnvelope("<ns:StartMyConferenceResponse><ns:Status></ns:Status>"
                        "</ns:StartMyConferenceResponse>"),
         2001, 0, 1001, 0, "prev"},
        {"start fault", kStart, 500, PortalFault("Wrong PIN", "WrongPINFault"), 500, 65535, 1004, 0,
         "prev"},
    };
    // Started ahead of the loop, as the counts at the end are totals over all rows.
    LogCapture capture("all");
    int index = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // A service name per row gives each one its own path, so the requests recorded there
        // belong to that row only.
        const std::string service = "row" + std::to_string(index++);
        const std::string path = prefix_ + "/services/" + service;
        // The script is tied to the action name as well as to the path.
        ASSERT_TRUE(standin_.Script(path, actions[row.op],
                                    {StandinAnswer().Status(row.status).Body(row.body)}));
        AppNcsoapContext c;
        StandinContext(&c, address_, service.c_str());
        // Set for every row, also for start my conference, which has to leave it out of its
        // request.
        AppNcsoapContextSetServiceVersion(&c, "v1_1");
        // Each operation has its own record type, so the results are carried out of the switch in
        // these common variables.
        uint32_t returned = 0;
        AppNcsoapRequestHead head{};
        int32_t resultCode = 0;
        int32_t faultType = 0;
        std::string status;
        switch (row.op)
        {
            case kJoin:
            {
                auto r = Cleared<AppNcsoapJoinConferenceRecord>();
                std::strcpy(r.conferenceID, "C1");
                // No operation produces 4242, so finding it afterwards proves that the field was
                // left alone.
                r.resultCode = r.faultType = 4242;
                returned = AppNcsoapJoinConference(&c, &r);
                head = r.head, resultCode = r.resultCode, faultType = r.faultType;
                break;
            }
            case kIpc:
            {
                auto r = Cleared<AppNcsoapJoinIpcConferenceRecord>();
                std::strcpy(r.localPart, "l");
                std::strcpy(r.domain, "d");
                r.resultCode = r.faultType = 4242;
                returned = AppNcsoapJoinIpcConference(&c, &r);
                head = r.head, resultCode = r.resultCode, faultType = r.faultType;
                break;
            }
            case kStart:
            {
                auto r = Cleared<AppNcsoapStartMyConferenceRecord>();
                // Shows whether an answer without a usable Status leaves the earlier text in
                // place.
                std::strcpy(r.status, "prev");
                // No start row expects 4242 back: this operation sets a failure before it begins
                // and 1000 once the answer is read.
                r.resultCode = 4242;
                returned = AppNcsoapStartMyConference(&c, &r);
                head = r.head, resultCode = r.resultCode, status = r.status;
                break;
            }
            case kRoomKey:
            {
                auto r = Cleared<AppNcsoapRoomKeyRecord>();
                std::strcpy(r.roomKey, "k");
                // This operation may leave 4242 standing, as it does for the fault that comes with
                // status 200.
                r.resultCode = r.faultType = 4242;
                returned = AppNcsoapGetEntityByRoomKey(&c, &r);
                head = r.head, resultCode = r.resultCode, faultType = r.faultType;
                break;
            }
        }
        EXPECT_EQ(returned, row.returned);
        EXPECT_EQ(head.pluginResult, row.pluginResult);
        EXPECT_EQ(head.httpStatus, static_cast<uint32_t>(row.status));
        EXPECT_EQ(resultCode, row.resultCode);
        // The start record gives no fault type to compare, so its status text is checked instead.
        if (row.op != kStart)
            EXPECT_EQ(faultType, row.faultType);
        else
            EXPECT_EQ(status, row.startStatus);
        const auto requests = standin_.Requests(path);
        // One request per row also shows that nothing is sent a second time, for instance after
        // the 302.
        ASSERT_EQ(requests.size(), 1u);
        // The action travels inside double quotes, which are part of the header value.
        EXPECT_EQ(requests[0].Header("SOAPAction"), std::string("\"") + actions[row.op] + "\"");
        // Start my conference never names a version, whatever the context holds.
        const bool versioned = requests[0].body.find("/v1_1\"") != std::string::npos;
        // The search text ends in the quote that closes the namespace, so it matches the
        // envelope's opener rather than a stray v1_1 elsewhere.
        EXPECT_EQ(versioned, row.op != kStart);
    }
    // The two join rows that return 2001: the fault sent with 200 and the empty body.
    EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "ParseJoinConferenceResponse() returned error!"), 2u);
    EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "no data to parse!"), 2u);  // the empty 200 and the 302
    EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "DoSoapRequest() returned HTTP code 404 !"), 1u);
    // Only a lower bound, because more than one row can lead to this message.
    EXPECT_GE(capture.Count(RUX_LOG_ERROR, "ParseResponse() returned error!"), 1u);
    // Logged once, for the fault whose string matches nothing.
    EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "Cannot parse fault string 'nothing we know' !!"), 1u);
    // Comes from the start row whose Status element is empty.
    EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "RuxStringAssignCStr() returned error!"), 1u);
}

// A failed transfer keeps the plug-in's code and leaves every operation failed, start my
// conference included.
TEST_F(AppNcsoapJoinTest, RefusedConnection)
{
    // The port was free when asked for, so nothing is expected to listen there and the connection
    // is refused.
    AppNcsoapContext c;
    StandinContext(&c, "http://127.0.0.1:" + std::to_string(RuxTestFreePort()) + "/services/",
                   "NabroDesktopService");
    auto start = Cleared<AppNcsoapStartMyConferenceRecord>();
    // The plug-in's code comes back twice without change, as the returned value and in the request
    // head.
    EXPECT_EQ(AppNcsoapStartMyConference(&c, &start), 7u);
    EXPECT_EQ(start.head.pluginResult, 7u);
    // The record began with 200, so the 0 shows that the status was really written.
    EXPECT_EQ(start.head.httpStatus, 0u);
    // The record's code was 0 before the call; the operation itself has to turn it into a failure.
    EXPECT_EQ(start.resultCode, 1001);
    auto join = Cleared<AppNcsoapJoinConferenceRecord>();
    EXPECT_EQ(AppNcsoapJoinConference(&c, &join), 7u);
    EXPECT_EQ(join.resultCode, 1001);
}

// The entity copy: defaults of absent flags, bounds, hasPIN over hasPin, texts outside the lists.
TEST(AppNcsoapEntityTest, CopyTable)
{
    ASSERT_TRUE(UseCurlModule());
    // The elements every plain entity here carries; no flag, status or room mode is among them, so
    // the first case shows what absence does.
    const std::string required =
        "<entityID>e1</entityID><EntityType>Member</EntityType><displayName>Ann</displayName>"
        "<extension>1001</extension><description></description>";
    // Feeds an entity straight to the parser without any transport. The record is zeroed on each
    // call, so a value from the case before cannot pass for a copied one. The temporary envelope
    // text lives until the parser has returned.
    auto parse = [](const std::string& entity, AppNcsoapRoomKeyRecord* r)
    {
        std::memset(r, 0, sizeof *r);
        return ParseGetEntityByRoomKeyResponse(
            PortalEnvelope("<ns:GetEntityByRoomKeyResponse><ns:Entity>" + entity +
                           "</ns:Entity></ns:GetEntityByRoomKeyResponse>")
                .c_str(),
            r, A());
    };
    AppNcsoapRoomKeyRecord r;
    ASSERT_TRUE(parse(required, &r));
    EXPECT_STREQ(r.entity.entityID, "e1");
    EXPECT_EQ(r.entity.entityType, 1);
    EXPECT_STREQ(r.entity.displayName, "Ann");
    EXPECT_STREQ(r.entity.extension, "1001");
    // These flags are absent from the entity and must come out as 1.
    EXPECT_EQ(r.entity.canCallDirect, 1);
    EXPECT_EQ(r.entity.canJoinMeeting, 1);
    EXPECT_EQ(r.entity.audio, 1);
    EXPECT_EQ(r.entity.video, 1);
    // Here 0 comes from the zeroed record: without a room mode the copy does not touch the lock
    // and PIN flags.
    EXPECT_EQ(r.entity.isLocked, 0);
    EXPECT_EQ(r.entity.hasPin, 0);
    EXPECT_STREQ(r.entity.roomURL, "");
    // An absent status is not mapped, so 0 stays; the fallback 2 belongs to texts that are present
    // but unknown.
    EXPECT_EQ(r.entity.memberStatus, 0);
    EXPECT_EQ(r.entity.isInMyContacts, 0);

    // Longer than the display name field, to show where the text is cut.
    const std::string longName(200, 'n');
    // Every mapped text lies outside its list, the flags are set against their defaults, and both
    // spellings of the PIN flag appear with opposite values.
    ASSERT_TRUE(
        parse("<entityID>e1</entityID><EntityType>Robot</EntityType><displayName>" + longName +
                  "</displayName><extension>1</extension><description/>"
                  "<MemberStatus>Dancing</MemberStatus><MemberMode>Asleep</MemberMode>"
                  "<canCallDirect>false</canCallDirect><isInMyContacts>true</isInMyContacts>"
                  "<RoomStatus>Burning</RoomStatus><RoomMode><roomURL>https://r/k</roomURL>"
                  "<isLocked>true</isLocked><hasPIN>false</hasPIN><hasPin>true</hasPin>"
                  "<roomPIN>4321</roomPIN></RoomMode><audio>false</audio>",
              &r));
    // A 128-byte field holds 127 characters and the terminator.
    EXPECT_EQ(std::string(r.entity.displayName), longName.substr(0, 127));
    // The four fallbacks: "Robot" gives 3, "Dancing" 2, "Asleep" 1 and "Burning" 1.
    EXPECT_EQ(r.entity.entityType, 3);
    EXPECT_EQ(r.entity.memberStatus, 2);
    EXPECT_EQ(r.entity.memberMode, 1);
    EXPECT_EQ(r.entity.roomStatus, 1);
    EXPECT_EQ(r.entity.canCallDirect, 0);
    // The entity said true, yet the copy does not take this flag from the answer.
    EXPECT_EQ(r.entity.isInMyContacts, 0);
    EXPECT_STREQ(r.entity.roomURL, "https://r/k");
    EXPECT_EQ(r.entity.isLocked, 1);
    EXPECT_EQ(r.entity.hasPin, 0);  // hasPIN wins
    EXPECT_STREQ(r.entity.roomPIN, "4321");
    EXPECT_EQ(r.entity.audio, 0);

    // With hasPIN absent the other spelling has to be used.
    ASSERT_TRUE(parse(required + "<RoomMode><isLocked>false</isLocked><hasPin>true</hasPin>"
                                 "</RoomMode>",
                      &r));
    EXPECT_EQ(r.entity.hasPin, 1);

    // One table serves all four mappings through a function pointer. The entries "member",
    // "online", "away" and "full" differ from listed texts only in case and must end at the
    // fallback.
    struct Row
    {
        int32_t (*map)(const char*);
        const char* text;
        int32_t number;
    } rows[] = {
        {EntityTypeFromText, "Member", 1},         {EntityTypeFromText, "Room", 2},
        {EntityTypeFromText, "Legacy", 3},         {EntityTypeFromText, "member", 3},
        {MemberStatusFromText, "Offline", 2},      {MemberStatusFromText, "Online", 1},
        {MemberStatusFromText, "Busy", 3},         {MemberStatusFromText, "BusyInOwnRoom", 4},
        {MemberStatusFromText, "Ringing", 5},      {MemberStatusFromText, "RingAccepted", 6},
        {MemberStatusFromText, "RingRejected", 7}, {MemberStatusFromText, "RingNoAnswer", 8},
        {MemberStatusFromText, "Alerting", 9},     {MemberStatusFromText, "AlertCancelled", 10},
        {MemberStatusFromText, "online", 2},       {MemberModeFromText, "Available", 1},
        {MemberModeFromText, "Away", 2},           {MemberModeFromText, "DoNotDisturb", 3},
        {MemberModeFromText, "away", 1},           {RoomStatusFromText, "Empty", 1},
        {RoomStatusFromText, "Full", 2},           {RoomStatusFromText, "Occupied", 3},
        {RoomStatusFromText, "full", 1},
    };
    for (const Row& row : rows) EXPECT_EQ(row.map(row.text), row.number) << row.text;
}

// Eight operations on eight threads against the stand-in at once, each with its own answers.
TEST_F(AppNcsoapJoinTest, EightAtOnce)
{
    constexpr int kThreads = 8;
    // All scripts are in place before a thread starts. Even numbers get a good answer, odd ones a
    // locked conference with status 500, so a mix-up between neighbours would show in the results.
    for (int i = 0; i < kThreads; ++i)
        ASSERT_TRUE(standin_.Script(
            prefix_ + "/services/t" + std::to_string(i), "joinConferenceInput",
            {i % 2 ? StandinAnswer().Status(500).Body(PortalFault("x", "ConferenceLockedFault"))
                   : StandinAnswer().Body(
                         PortalEnvelope("<ns:JoinConferenceResponse><ns:OK>OK</ns:OK>"
                                        "</ns:JoinConferenceResponse>"))}));
    // Covers the whole run of the threads, so the password search below sees the lines of all
    // eight.
    LogCapture capture("all");
    // Both vectors have their full size before the threads start. Each thread writes only its own
    // element and nothing reallocates, so no lock is needed.
    std::vector<AppNcsoapJoinConferenceRecord> records(kThreads);
    std::vector<uint32_t> returned(kThreads);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it; everything else is
    // shared by reference and must outlive the threads.
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(
            [&, i]
            {
                // Each thread has a context of its own, with a service name and thus a path that
                // no other thread uses.
                AppNcsoapContext c;
                StandinContext(&c, address_, ("t" + std::to_string(i)).c_str(), "user",
                               "password-of-thread");
                records[i] = Cleared<AppNcsoapJoinConferenceRecord>();
                // The IDs run from C0 to C7, which ties each recorded request to its thread.
                std::snprintf(records[i].conferenceID, sizeof records[i].conferenceID, "C%d", i);
                returned[i] = AppNcsoapJoinConference(&c, &records[i]);
            });
    // Every thread must have ended before the results are read and before the captured locals go
    // away.
    for (std::thread& t : threads) t.join();
    // The password may not appear in the log at any level.
    EXPECT_EQ(CountAnyLevel(capture, "password-of-thread"), 0u);
    EXPECT_EQ(CountAnyLevel(capture, "dXNlcjpwYXNzd29yZC1vZi10aHJlYWQ"), 0u);
    for (int i = 0; i < kThreads; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(returned[i], i % 2 ? 500u : 0u);
        EXPECT_EQ(records[i].resultCode, i % 2 ? 1005 : 1000);
        const auto requests = standin_.Requests(prefix_ + "/services/t" + std::to_string(i));
        // One request per path shows that no thread reached the service of another.
        ASSERT_EQ(requests.size(), 1u);
        // The trailing < ends the number, so C1 could not be taken for the start of a longer ID.
        EXPECT_NE(requests[0].body.find("<user:conferenceID>C" + std::to_string(i) + "<"),
                  std::string::npos);
    }
}

// Time-outs come from a scripted plug-in (no test waits for one): the code 28 with status 0 is
// the operation's result, and the record says failed.
namespace
{
// The base has to stay the first member: ScriptedRelease casts a pointer to it back to the whole
// object.
struct ScriptedSession
{
    HttpSession base;
};
// The code that ScriptedSend reports for every request.
int32_t g_scriptedResult = 28;
// Goes up on create and down on release, so 0 means that each session was given back.
int g_sessionsOpen = 0;
// Stands in for a transfer that fails: it checks the action header, stores the scripted code with
// status 0 and returns false. No network is touched.
bool ScriptedSend(HttpSession*, HttpRequest*, HttpProperties* properties, HttpResponse* response)
{
    EXPECT_STREQ(HttpPropertiesGet(properties, "SoapAction"),
                 "SOAPAction: \"joinConferenceInput\"");
    HttpResponseSetResult(response, g_scriptedResult);
    HttpResponseSetStatusCode(response, 0);
    return false;
}
// Only the send entry is filled; this test is written for a path that needs no other.
const HttpSessionOperations kScriptedSessionOperations = {nullptr, nullptr, ScriptedSend};
// Hands out the address of the base inside a heap object. The matching delete is in
// ScriptedRelease, which therefore has to be called for each session.
HttpSession* ScriptedCreate(HttpStack*, const RuxString*, RuxAllocator*)
{
    ++g_sessionsOpen;
    return &(new ScriptedSession{{&kScriptedSessionOperations}})->base;
}
// Deletes through the full type that was allocated, which the position of the base makes possible.
void ScriptedRelease(HttpSession* session)
{
    --g_sessionsOpen;
    delete reinterpret_cast<ScriptedSession*>(session);
}
const HttpStackOperations kScriptedStackOperations = {ScriptedCreate};
}  // namespace

TEST(AppNcsoapSeamTest, PlugInTimeOut)
{
    ASSERT_TRUE(RuxOsInitialize());
    // A local that the client is given by address, so it has to live until the client is
    // uninitialised below.
    HttpStack stack{&kScriptedStackOperations};
    // The release function goes in beside the stack, so that scripted sessions are freed by the
    // code that knows their type.
    ASSERT_TRUE(AppNcsoapClientInitializeWithStack_(&stack, ScriptedRelease));
    AppNcsoapContext c;
    // The address is never contacted, as ScriptedSend answers for it.
    AppNcsoapContextConstruct(&c, A(), "https://portal.example/services/", "NabroPortalUserService",
                              "u", "p", nullptr, nullptr, nullptr, nullptr, 1);
    auto r = Cleared<AppNcsoapJoinConferenceRecord>();
    // The scripted 28 must come back unchanged here and in the request head.
    EXPECT_EQ(AppNcsoapJoinConference(&c, &r), 28u);
    EXPECT_EQ(r.head.pluginResult, 28u);
    // Replaces the 200 that the cleared record began with.
    EXPECT_EQ(r.head.httpStatus, 0u);
    EXPECT_EQ(r.resultCode, 1001);
    // Checked before the client is uninitialised, to show that the failed operation released its
    // session itself.
    EXPECT_EQ(g_sessionsOpen, 0);
    AppNcsoapClientUninitialize();
    // The same count after shutdown: a session released twice would make it negative.
    EXPECT_EQ(g_sessionsOpen, 0);
    // The other suites of this program use the curl stack.
    EXPECT_TRUE(AppNcsoapClientInitialize());
}

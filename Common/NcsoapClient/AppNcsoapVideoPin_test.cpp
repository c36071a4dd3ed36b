// The video, webcast and PIN operations against the portal stand-in: the frame's outcomes through
// start video, the nine envelopes against files typed from the operation tables, the answers,
// the PIN requests kept out of the log, the stand-in's own checks and sixteen operations at once.
#include "AppNcsoapVideoPin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <type_traits>
#include <vector>

#include "AppNcsoapTesting.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"
#include "RuxTestFreePort.h"
#include "RuxTestPath.h"

namespace
{
// Folder of the expected envelope files; a test appends a slash and an operation's file name to
// reach one of them.
const std::string kEnvelopes = RuxTestPath(NCSOAP_ENVELOPES_DIR);
const char* const kUserV11 = "v1_1/NabroPortalUserService";

// Sums the matches over the levels from 0 up to RUX_LOG_NUM_LEVELS - 1. A result of 0 therefore
// rules the text out at the quiet levels too, which the PIN test relies on.
size_t CountAnyLevel(const LogCapture& capture, const std::string& text)
{
    size_t n = 0;
    for (uint32_t level = 0; level < RUX_LOG_NUM_LEVELS; ++level)
        n += capture.CountContaining(level, text);
    return n;
}

// Records as the request thread creates them: cleared, transport result 0, status 200, 1001.
template <typename Record>
Record Created()
{
    Record r;
    // Zeroing also clears the string inside the webcast URL record, so its allocator and buffer
    // are null until an operation constructs it. The Answers test checks exactly that after a
    // refused answer.
    std::memset(&r, 0, sizeof r);
    // The video record carries its HTTP status itself, the other records carry it in their head.
    // The branch has to be constexpr because the field of the branch not taken does not exist in
    // the record at hand.
    if constexpr (std::is_same_v<Record, AppNcsoapVideoRecord>)
        r.httpStatus = 200;
    else
        r.head.httpStatus = 200;
    // This start value is what the tests read back when an operation neither succeeds nor meets a
    // fault it maps to a code of its own.
    r.resultCode = 1001;
    return r;
}

// Fills a start or stop video record. The texts are copied as they are, unescaped, and have to fit
// the record's fields together with their terminators.
AppNcsoapVideoRecord Video(const char* conference, const char* participant)
{
    auto r = Created<AppNcsoapVideoRecord>();
    std::strcpy(r.conferenceID, conference);
    std::strcpy(r.participantID, participant);
    return r;
}

AppNcsoapRoomRecord Room(const char* room)
{
    auto r = Created<AppNcsoapRoomRecord>();
    std::strcpy(r.roomID, room);
    return r;
}

AppNcsoapRoomPinRecord RoomPin(const char* room, const char* pin)
{
    auto r = Created<AppNcsoapRoomPinRecord>();
    std::strcpy(r.roomID, room);
    std::strcpy(r.PIN, pin);
    return r;
}

// The result string stays zeroed here. Once an operation has filled it the record owns it, so a
// caller ends with AppNcsoapWebcastUrlRecordRelease.
AppNcsoapWebcastUrlRecord WebcastUrl(const char* room)
{
    auto r = Created<AppNcsoapWebcastUrlRecord>();
    std::strcpy(r.roomID, room);
    return r;
}

// One portal answer envelope as the stand-in's user service would send it.
std::string Member(const std::string& name, const std::string& inner)
{
    // The inner text is markup and goes in unescaped. For "StopVideoResponse" and
    // "<ns:OK>OK</ns:OK>" the envelope's content is
    // "<ns:StopVideoResponse><ns:OK>OK</ns:OK></ns:StopVideoResponse>"; the prefix ns is not
    // declared here but left to PortalEnvelope.
    return PortalEnvelope("<ns:" + name + ">" + inner + "</ns:" + name + ">");
}

// The outcome of one operation call, whatever its record.
struct Outcome
{
    // The operation's return value: 0 for success, 2000 when no envelope could be built, 2001 when
    // a 200 answer could not be used, otherwise the HTTP status or the transport's code.
    uint32_t result;
    int32_t resultCode;
    // Stays 0 when a 200 came back, is 65535 for the HTTP errors tested here, and is the
    // transport's own code, such as 52 or 7, when no answer arrived.
    uint32_t pluginResult;
    uint32_t httpStatus;
};

// One operation of this file, run on a record it makes from the texts.
struct Operation
{
    const char* name;      // the request element and SOAPAction
    const char* member;    // the response member
    const char* file;      // the expected envelope
    // An empty text differs from null: it still stands for an element of the request. {"room-46",
    // ""} yields two lines in the envelope test, the second one blank.
    const char* texts[2];  // the record's texts in parameter order (null: none)
    // Holds its own copy of the record, so copying an Operation copies the record as well. The
    // concurrent test depends on this.
    std::function<Outcome(AppNcsoapContext*)> run;
};

// Brings the two record layouts to one Outcome, so that the tests can loop over operations of
// different record types.
template <typename Record>
Outcome Of(uint32_t result, const Record& r)
{
    if constexpr (std::is_same_v<Record, AppNcsoapVideoRecord>)
        return {result, r.resultCode, r.pluginResult, r.httpStatus};
    else
        return {result, r.resultCode, r.head.pluginResult, r.head.httpStatus};
}

// The operation is a template argument and the record is captured by value, so the nine operations
// with their four record types share one callable signature.
template <typename Record, uint32_t (*Op)(AppNcsoapContext*, Record*)>
std::function<Outcome(AppNcsoapContext*)> Runner(Record record)
{
    // The lambda is mutable because the operation writes its results into the captured record.
    // Running the same callable again starts from what the previous run left there.
    return [record](AppNcsoapContext* c) mutable
    {
        const uint32_t result = Op(c, &record);
        // The numbers are copied out before the record is released below.
        const Outcome outcome = Of(result, record);
        // Of the four record types this one receives a string from the operation. Without the
        // release that string would leak on every run.
        if constexpr (std::is_same_v<Record, AppNcsoapWebcastUrlRecord>)
            AppNcsoapWebcastUrlRecordRelease(&record);
        return outcome;
    };
}

// The nine operations with the records of their expected envelope files.
std::vector<Operation> NineOperations()
{
    // The order matters: the envelope test picks requests 0, 2 and 5 by position, and the
    // concurrent test runs the first seven twice. The texts of an entry have to agree with its
    // record and with its file; several contain &, <, > or quotes so that escaping is exercised.
    return {
        {"StartVideoRequest",
         "StartVideoResponse",
         "StartVideo.xml",
         {"conf-17", "a&b"},
         Runner<AppNcsoapVideoRecord, AppNcsoapStartVideoRequest>(Video("conf-17", "a&b"))},
        {"StopVideoRequest",
         "StopVideoResponse",
         "StopVideo.xml",
         {"c>2", "p'3\""},
         Runner<AppNcsoapVideoRecord, AppNcsoapStopVideoRequest>(Video("c>2", "p'3\""))},
        {"CreateWebcastURLRequest",
         "CreateWebcastURLResponse",
         "CreateWebcastUrl.xml",
         {"<x>&", nullptr},
         Runner<AppNcsoapRoomRecord, AppNcsoapCreateWebcastUrlRequest>(Room("<x>&"))},
        {"RemoveWebcastURLRequest",
         "RemoveWebcastURLResponse",
         "RemoveWebcastUrl.xml",
         {"room-44", nullptr},
         Runner<AppNcsoapRoomRecord, AppNcsoapRemoveWebcastUrlRequest>(Room("room-44"))},
        {"GetWebcastURLRequest",
         "GetWebcastURLResponse",
         "GetWebcastUrl.xml",
         {"room-45", nullptr},
         Runner<AppNcsoapWebcastUrlRecord, AppNcsoapGetWebcastUrlRequest>(WebcastUrl("room-45"))},
        {"CreateWebcastPINRequest",
         "CreateWebcastPINResponse",
         "CreateWebcastPin.xml",
         {"room-46", ""},
         Runner<AppNcsoapRoomPinRecord, AppNcsoapCreateWebcastPinRequest>(RoomPin("room-46", ""))},
        {"RemoveWebcastPINRequest",
         "RemoveWebcastPINResponse",
         "RemoveWebcastPin.xml",
         {"room-47", nullptr},
         Runner<AppNcsoapRoomRecord, AppNcsoapRemoveWebcastPinRequest>(Room("room-47"))},
        {"CreateModeratorPINRequest",
         "CreateModeratorPINResponse",
         "CreateModeratorPin.xml",
         {"room-48", "2468"},
         Runner<AppNcsoapRoomPinRecord, AppNcsoapCreateModeratorPinRequest>(
             RoomPin("room-48", "2468"))},
        {"RemoveModeratorPINRequest",
         "RemoveModeratorPINResponse",
         "RemoveModeratorPin.xml",
         {"it's \"B\"", nullptr},
         Runner<AppNcsoapRoomRecord, AppNcsoapRemoveModeratorPinRequest>(Room("it's \"B\""))},
    };
}

// The texts of the request element's children, one per line, as Python's xml.etree reads them.
std::string EtreeValues(const std::string& body)
{
    // The counter together with the process id gives each call its own file names, both within one
    // run and between test processes running side by side.
    static int counter = 0;
    const std::string base =
        testing::TempDir() + "/etree-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    // The script takes the first child of the SOAP Body and prints the text of that element's
    // children. An empty element has no text in etree, hence the "or ''", and writing bytes to
    // stdout.buffer keeps the output UTF-8 whatever the locale is.
    const std::string script =
        "import sys, xml.etree.ElementTree as E\n"
        "body = E.parse(sys.argv[1]).getroot().find("
        "'{http://schemas.xmlsoap.org/soap/envelope/}Body')\n"
        "for child in list(body)[0]:\n"
        "    sys.stdout.buffer.write((child.text or '').encode('utf-8') + b'\\n')\n";
    for (const auto& [path, text] : {std::pair{base + ".py", script}, {base + ".xml", body}})
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        // Failures come back as a text in parentheses. It cannot equal the expected values, so the
        // caller's comparison fails and prints the reason.
        if (!f)
            return "(cannot write " + path + ")";
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    if (RunProgram({"/usr/bin/python3", base + ".py", base + ".xml"}, base + ".out") != 0)
        return "(python failed: " + ReadFileText(base + ".out") + ")";
    return ReadFileText(base + ".out");
}

// One raw HTTP exchange with the stand-in's plain listener; the status line's code (0 on failure).
int RawStatus(int port, const std::string& request)
{
    // Talks to the socket directly instead of through the client, because the checks need requests
    // the client does not build, such as one without a SOAPAction or a GET.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // A partly sent request counts as a failure, which leaves the answer empty and the result 0.
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return; otherwise SIGPIPE
    // could end the test process.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size()))
    {
        char buf[4096];
        ssize_t n;
        // Reading stops at the first line break since the status line is all that is needed. A
        // closed connection or an error ends the loop as well.
        while (answer.find("\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0)
            answer.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    // "HTTP/1.1 " is nine characters long, so the code starts at offset 9 and its three digits end
    // at 12. From "HTTP/1.1 405 ..." atoi reads 405 and stops at the space.
    return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
}

class AppNcsoapVideoPinTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(UseCurlModule());
        ASSERT_TRUE(standin_.Ready()) << "the portal stand-in fixture did not run";
        prefix_ = TestPathPrefix();
    }
    // Registers prefix_ + sub as a portal and gives its address.
    std::string PortalAt(const std::string& sub, const std::string& account = "")
    {
        // The check is an EXPECT because an ASSERT needs a function returning void. For the
        // sub-path "/row3" the address ends in "/row3/services/"; an account given as
        // "name:password" puts the user services behind basic authentication.
        EXPECT_TRUE(standin_.Portal(prefix_ + sub, account));
        return "http://127.0.0.1:" + std::to_string(standin_.Port("http")) + prefix_ + sub +
               "/services/";
    }
    std::string ServicePath(const std::string& sub, const char* service = kUserV11) const
    {
        return prefix_ + sub + "/services/" + service;
    }
    PortalStandin standin_{kStandinDir};
    std::string prefix_;
};
}  // namespace

// Every outcome of the frame through start video, with no envelope or text left behind.
TEST_F(AppNcsoapVideoPinTest, FrameOutcomesThroughStartVideo)
{
    const std::string html = "<html><body>Internal error</body></html>";
    struct Row
    {
        const char* answer;
        std::vector<StandinAnswer> script;  // none: the stand-in's table answer
        // Replaces the portal's address by a port on which nothing listens, so that the connection
        // itself fails.
        bool noListener;
        uint32_t result;
        int32_t resultCode;
        uint32_t pluginResult;
        uint32_t httpStatus;
        // Each of these has to appear exactly once. A failed parse logs from the inside out, so
        // one row may name two or three lines.
        std::vector<const char*> logs;  // ERROR lines
    };
    // A usable 200 answer gives 0, an unusable one 2001. HTTP errors return their status, and the
    // two recognised faults change the result code to 1004 and 1008. When no answer arrives the
    // status drops from its preset 200 to 0 and both results hold the transport's code.
    const std::vector<Row> rows = {
        {"200 OK", {}, false, 0, 1000, 0, 200, {}},
        {"200 ok",
         {StandinAnswer().Body(Member("StartVideoResponse", "<ns:OK>ok</ns:OK>"))},
         false,
         2001,
         1001,
         0,
         200,
         {"ParseStartVideoResponse() returned error!"}},
        {"200 another member",
         {StandinAnswer().Body(Member("StopVideoResponse", "<ns:OK>OK</ns:OK>"))},
         false,
         2001,
         1001,
         0,
         200,
         {"NcsoapResponsesGetStartVideoResponse() returned error!",
          "ParseStartVideoResponse() returned error!"}},
        {"200 no envelope",
         {StandinAnswer().Body("<notAnEnvelope/>")},
         false,
         2001,
         1001,
         0,
         200,
         {"ParseResponse() returned error!", "ParseStartVideoResponse() returned error!"}},
        {"500 Wrong PIN",
         {StandinAnswer().Status(500).Body(PortalFault("Wrong PIN", "WrongPinFault"))},
         false,
         500,
         1004,
         65535,
         500,
         {"DoSoapRequest() returned HTTP code 500 !"}},
        {"500 InvalidArgumentFault",
         {StandinAnswer().Status(500).Body(
             PortalFault("InvalidArgumentFault", "InvalidArgumentFault"))},
         false,
         500,
         1008,
         65535,
         500,
         {"DoSoapRequest() returned HTTP code 500 !"}},
        {"500 HTML",
         {StandinAnswer().Status(500).Header("Content-Type", "text/html").Body(html)},
         false,
         500,
         1001,
         65535,
         500,
         {"DoSoapRequest() returned HTTP code 500 !", "ParseResponse() returned error!"}},
        {"404", {StandinAnswer().Status(404)}, false, 404, 1001, 65535, 404, {}},
        {"closed without an answer", {StandinAnswer().Close()}, false, 52, 1001, 52, 0, {}},
        {"no listener", {}, true, 7, 1001, 7, 0, {}},
    };
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const Row& row = rows[i];
        SCOPED_TRACE(row.answer);
        // A sub-path per row keeps the scripted answer of one row from reaching another.
        const std::string sub = "/row" + std::to_string(i);
        std::string address = PortalAt(sub);
        if (row.noListener)
            address = "http://127.0.0.1:" + std::to_string(RuxTestFreePort()) + "/services/";
        if (!row.script.empty())
        {
            ASSERT_TRUE(standin_.Script(ServicePath(sub), "StartVideoRequest", row.script));
        }
        RuxTestAllocator allocator;
        AppNcsoapContext c;
        StandinContext(&c, address, kUserV11);
        c.allocator = allocator.get();
        auto r = Video("conf-1", "part-1");
        // An arbitrary value that must still be there after the call.
        r.requestId = 4711;
        LogCapture capture("all");
        EXPECT_EQ(AppNcsoapStartVideoRequest(&c, &r), row.result);
        EXPECT_EQ(r.resultCode, row.resultCode);
        EXPECT_EQ(r.pluginResult, row.pluginResult);
        EXPECT_EQ(r.httpStatus, row.httpStatus);
        EXPECT_EQ(r.requestId, 4711u) << "the operation never touches the request id";
        for (const char* log : row.logs) EXPECT_EQ(capture.Count(RUX_LOG_ERROR, log), 1u) << log;
        // The rows with status 500 name this line in their own list. For the others it is checked
        // here: the 404 row logs it once although its list is empty, the remaining rows not at
        // all.
        if (row.httpStatus != 500)
        {
            EXPECT_EQ(capture.CountContaining(RUX_LOG_ERROR, "DoSoapRequest() returned"),
                      row.httpStatus == 404 ? 1u : 0u);
        }
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
    }
}

// A template that cannot be built stops before the exchange; every failed allocation on the way
// leaves nothing behind.
TEST_F(AppNcsoapVideoPinTest, TemplateFailureSweep)
{
    const std::string address = PortalAt("");
    const auto record = Video("conf-1", "a&b");
    // The allocations of the template alone.
    size_t generatorAllocations;
    {
        RuxTestAllocator allocator;
        RuxString text;
        RuxStringConstructDefault(&text, allocator.get());
        // Forgets what constructing the string may have allocated, so that the count below covers
        // the generator alone.
        allocator.clearRecord();
        ASSERT_TRUE(GenerateStartVideoRequestHC(&text, &record, allocator.get()));
        generatorAllocations = allocator.sizes().size();
        RuxStringDestruct(&text);
    }
    // With a count of 0 the final comparison of template failures would hold without having shown
    // anything.
    ASSERT_GT(generatorAllocations, 0u);
    size_t templateFailures = 0;
    bool succeeded = false;
    // Round k lets the k-th allocation of the call fail. Once k lies beyond the last allocation
    // nothing fails, the call succeeds and the loop ends; 400 merely bounds the sweep.
    for (long k = 1; k <= 400 && !succeeded; ++k)
    {
        SCOPED_TRACE(k);
        RuxTestAllocator allocator;
        AppNcsoapContext c;
        StandinContext(&c, address, kUserV11);
        c.allocator = allocator.get();
        // The call writes into its record, so each round needs a fresh copy.
        auto r = record;
        const size_t sentBefore = standin_.Requests(ServicePath("")).size();
        allocator.failOnce(k);
        LogCapture capture("all");
        const uint32_t result = AppNcsoapStartVideoRequest(&c, &r);
        // The log line tells whether the failed allocation belonged to the template or to a later
        // step of the call.
        if (capture.Count(RUX_LOG_ERROR, "GenerateStartVideoRequestHC() returned error!") == 1)
        {
            ++templateFailures;
            EXPECT_EQ(result, 2000u);
            EXPECT_EQ(r.resultCode, 1001);
            EXPECT_EQ(r.pluginResult, 0u);
            // Still the preset of the record, because the exchange that would overwrite it was not
            // reached.
            EXPECT_EQ(r.httpStatus, 200u);
            EXPECT_EQ(standin_.Requests(ServicePath("")).size(), sentBefore) << "nothing goes out";
        }
        else if (result == 0)
        {
            succeeded = r.resultCode == 1000;
            EXPECT_TRUE(succeeded);
        }
        else
            EXPECT_NE(r.resultCode, 1000);
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
    }
    EXPECT_TRUE(succeeded);
    // Every allocation made by the generator has to stop the call in one round. If the generator
    // ignored a failed allocation, this count would come out lower.
    EXPECT_EQ(templateFailures, generatorAllocations);
}

// Each envelope equals its file byte for byte, goes out with its SOAPAction and content type, is
// well-formed, and carries the record's texts.
TEST_F(AppNcsoapVideoPinTest, EnvelopesAsTyped)
{
    const std::string address = PortalAt("");
    for (const Operation& op : NineOperations())
    {
        SCOPED_TRACE(op.name);
        AppNcsoapContext c;
        StandinContext(&c, address, kUserV11);
        const Outcome outcome = op.run(&c);
        EXPECT_EQ(outcome.result, 0u);
        EXPECT_EQ(outcome.resultCode, 1000);
        EXPECT_EQ(outcome.httpStatus, 200u);
        const auto requests = standin_.Requests(ServicePath(""));
        ASSERT_FALSE(requests.empty());
        // The operations run one after another, so the last request is the one just sent.
        const StandinRequest& sent = requests.back();
        const std::string expected = ReadFileText(kEnvelopes + "/" + op.file);
        // Catches an expected file that could not be read, which would otherwise show up as a
        // confusing difference.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(sent.body, expected);
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.Header("SOAPAction"), std::string("\"") + op.name + "\"");
        EXPECT_EQ(sent.Header("Content-Type"), "text/xml;charset=UTF-8");
        std::string lint;
        EXPECT_EQ(Xmllint({"--noout"}, sent.body, &lint), 0) << lint;
        std::string values;
        for (const char* text : op.texts)
            if (text)
                values += std::string(text) + "\n";
        // A second XML reader undoes the escaping: the file holds "a&amp;b" and this has to give
        // back "a&b", the text in the record.
        EXPECT_EQ(EtreeValues(sent.body), values);
    }
    // Two of the rows in words: the ampersand of a participant id and a room id's markup.
    const auto requests = standin_.Requests(ServicePath(""));
    // The positions used below follow the order of NineOperations: 0 starts video, 2 creates the
    // webcast URL and 5 creates the webcast PIN.
    ASSERT_EQ(requests.size(), 9u);
    EXPECT_NE(requests[0].body.find("\n <v1:participantID>a&amp;b</v1:participantID>\n"),
              std::string::npos);
    EXPECT_NE(requests[2].body.find("\n <v1:roomID>&lt;x&gt;&amp;</v1:roomID>\n"),
              std::string::npos);
    // An empty PIN is sent as an empty element and not left out.
    EXPECT_NE(requests[5].body.find("\n <v1:PIN></v1:PIN>\n"), std::string::npos);
}

// What each answer leaves in the record: the webcast URL's two optional fields and the exact OK.
TEST_F(AppNcsoapVideoPinTest, Answers)
{
    const std::string address = PortalAt("");
    const std::string path = ServicePath("");
    // Scripts one answer and runs the operation against it. The context ends with the lambda while
    // the record lives on, so the string in the record must depend on the allocator and not on the
    // context.
    auto getWebcast =
        [&](const std::string& inner, AppNcsoapWebcastUrlRecord* r, RuxTestAllocator* allocator)
    {
        EXPECT_TRUE(
            standin_.Script(path, "GetWebcastURLRequest",
                            {StandinAnswer().Body(Member("GetWebcastURLResponse", inner))}));
        AppNcsoapContext c;
        StandinContext(&c, address, kUserV11);
        c.allocator = allocator->get();
        return AppNcsoapGetWebcastUrlRequest(&c, r);
    };
    {
        SCOPED_TRACE("webcast URL without hasWebCastPIN");
        RuxTestAllocator allocator;
        auto r = WebcastUrl("room-1");
        // Set beforehand to show that an answer without the element resets the flag and does not
        // just leave it alone.
        r.hasWebcastPIN = 1;
        EXPECT_EQ(getWebcast("<ns:webCastURL>https://w.example/1?a=b&amp;c</ns:webCastURL>", &r,
                             &allocator),
                  0u);
        EXPECT_EQ(r.resultCode, 1000);
        EXPECT_EQ(r.hasWebcastPIN, 0);
        EXPECT_STREQ(RuxStringCStr(&r.webcastURL), "https://w.example/1?a=b&c");
        // The string was constructed with the context's allocator, so the record has to be
        // released while that allocator still exists.
        EXPECT_EQ(r.webcastURL.allocator, allocator.get());
        AppNcsoapWebcastUrlRecordRelease(&r);
        EXPECT_EQ(allocator.liveBlocks(), 0u);
    }
    {
        SCOPED_TRACE("webcast URL with both");
        RuxTestAllocator allocator;
        auto r = WebcastUrl("room-2");
        EXPECT_EQ(getWebcast("<ns:webCastURL>https://w.example/2</ns:webCastURL>"
                             "<ns:hasWebCastPIN>true</ns:hasWebCastPIN>",
                             &r, &allocator),
                  0u);
        EXPECT_EQ(r.resultCode, 1000);
        EXPECT_EQ(r.hasWebcastPIN, 1);
        EXPECT_STREQ(RuxStringCStr(&r.webcastURL), "https://w.example/2");
        EXPECT_GT(allocator.liveBlocks(), 0u) << "the string belongs to the record";
        AppNcsoapWebcastUrlRecordRelease(&r);
        EXPECT_EQ(allocator.liveBlocks(), 0u);
    }
    {
        SCOPED_TRACE("webcast URL without webCastURL");
        RuxTestAllocator allocator;
        auto r = WebcastUrl("room-3");
        LogCapture capture("all");
        EXPECT_EQ(getWebcast("<ns:hasWebCastPIN>true</ns:hasWebCastPIN>", &r, &allocator), 2001u);
        EXPECT_EQ(r.resultCode, 1001);
        EXPECT_EQ(r.hasWebcastPIN, 0);
        EXPECT_EQ(r.webcastURL.allocator, nullptr) << "no string constructed";
        EXPECT_EQ(r.webcastURL.buffer, nullptr);
        EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "ParseGetWebcastUrlResponse() returned error!"), 1u);
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        // Release also has to accept a record whose string was not constructed.
        AppNcsoapWebcastUrlRecordRelease(&r);
    }
    // The OK operations: "OK" alone is success ("OK" itself: the envelope test's table answers).
    for (const Operation& op : NineOperations())
    {
        // This answer carries a URL instead of an OK element and was covered above.
        if (std::strcmp(op.name, "GetWebcastURLRequest") == 0)
            continue;
        // The comparison is exact: a trailing space, an empty text, lower case and a text that
        // merely contains OK are refused.
        for (const char* ok : {"OK ", "", "ok", "NOT OK"})
        {
            SCOPED_TRACE(std::string(op.name) + " OK=\"" + ok + "\"");
            ASSERT_TRUE(
                standin_.Script(path, op.name,
                                {StandinAnswer().Body(
                                    Member(op.member, std::string("<ns:OK>") + ok + "</ns:OK>"))}));
            AppNcsoapContext c;
            StandinContext(&c, address, kUserV11);
            const Outcome outcome = op.run(&c);
            EXPECT_EQ(outcome.result, 2001u);
            EXPECT_EQ(outcome.resultCode, 1001);
            EXPECT_EQ(outcome.pluginResult, 0u);
            EXPECT_EQ(outcome.httpStatus, 200u);
        }
    }
}

// The two PIN-creating requests reach no log line at any level, on success and on a 500; the
// other lines of the exchange are still written.
TEST_F(AppNcsoapVideoPinTest, PinRequestsStayOutOfTheLog)
{
    const std::string address = PortalAt("");
    const std::string path = ServicePath("");
    struct Row
    {
        const char* action;
        uint32_t (*run)(AppNcsoapContext*, AppNcsoapRoomPinRecord*);
    };
    for (const Row& row : {Row{"CreateWebcastPINRequest", AppNcsoapCreateWebcastPinRequest},
                           Row{"CreateModeratorPINRequest", AppNcsoapCreateModeratorPinRequest}})
        for (const int status : {200, 500})
        {
            SCOPED_TRACE(std::string(row.action) + " " + std::to_string(status));
            if (status == 500)
            {
                ASSERT_TRUE(standin_.Script(
                    path, row.action,
                    {StandinAnswer().Status(500).Body(PortalFault("Wrong PIN", "WrongPinFault"))}));
            }
            AppNcsoapContext c;
            StandinContext(&c, address, kUserV11);
            // Both texts are unusual enough that a match in the log can only come from this
            // request.
            auto r = RoomPin("room-secretive-91", "80417263");
            LogCapture capture("all");
            EXPECT_EQ(row.run(&c, &r), status == 200 ? 0u : 500u);
            EXPECT_EQ(r.resultCode, status == 200 ? 1000 : 1004);
            EXPECT_EQ(CountAnyLevel(capture, "80417263"), 0u);
            EXPECT_EQ(CountAnyLevel(capture, std::string("<v1:") + row.action + ">"), 0u)
                << "the request text was logged";
            EXPECT_EQ(CountAnyLevel(capture, "room-secretive-91"), 0u);
            // The expected lines also prove that logging was on; without them the zero counts
            // above could mean an idle capture.
            EXPECT_EQ(capture.CountContaining(RUX_LOG_SENT, "data to send:"), 1u);
            EXPECT_EQ(capture.CountContaining(RUX_LOG_DEBUG, "sent request with URL = "), 1u);
            EXPECT_EQ(capture.CountContaining(RUX_LOG_RECEIVED, "data received:"), 1u);
            // On a 500 both the exchange and the plug-in report the answer.
            EXPECT_EQ(capture.CountContaining(RUX_LOG_ERROR, "on request: "),
                      status == 500 ? 2u : 0u);
            EXPECT_EQ(capture.CountContaining(RUX_LOG_ERROR, "server returned: "),
                      status == 500 ? 2u : 0u);
        }
    // The room operations without a PIN keep their request text in the log.
    AppNcsoapContext c;
    StandinContext(&c, address, kUserV11);
    auto r = Room("room-visible-92");
    LogCapture capture("all");
    EXPECT_EQ(AppNcsoapRemoveWebcastPinRequest(&c, &r), 0u);
    // The same kind of search finds the room id here, so the zero for the PIN requests is not
    // caused by the capture missing request texts.
    EXPECT_EQ(capture.CountContaining(RUX_LOG_SENT, "<v1:roomID>room-visible-92</v1:roomID>"), 1u);
}

// The stand-in's portal side: its six services, its refusals, and the account on the user
// services only.
TEST_F(AppNcsoapVideoPinTest, StandinServicesAndChecks)
{
    const std::string address = PortalAt("", "alice:s3cret");
    const int port = standin_.Port("http");
    const std::string body = ReadFileText(kEnvelopes + "/StartVideo.xml");
    // Builds the request by hand. The body is the same for all posts, the headers decide the
    // outcome; each passed header has to end in its own line break because Content-Length follows
    // directly.
    auto post = [&](const std::string& service, const std::string& headers)
    {
        return RawStatus(port, "POST " + prefix_ + "/services/" + service +
                                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                   headers + "Content-Length: " + std::to_string(body.size()) +
                                   "\r\n\r\n" + body);
    };
    const std::string soap =
        "SOAPAction: \"StartVideoRequest\"\r\nContent-Type: text/xml;charset=UTF-8\r\n";
    const std::string basic = "Authorization: Basic " + PortalBase64Encode("alice:s3cret") + "\r\n";
    for (const char* service : {"v1_1/NabroPortalUserService", "NabroPortalUserService"})
    {
        SCOPED_TRACE(service);
        EXPECT_EQ(post(service, soap + basic), 200);
        EXPECT_EQ(post(service, soap), 401);
        EXPECT_EQ(post(service,
                       soap + "Authorization: Basic " + PortalBase64Encode("alice:wrong") + "\r\n"),
                  401);
    }
    // These four answer without credentials although the portal has an account.
    for (const char* service : {"NabroPortalGuestService", "NabroPortalGeneralService",
                                "NabroDesktopService", "NabroPortalCACService"})
        EXPECT_EQ(post(service, soap), 200) << service;
    // The refusals one by one: an unknown service gives 404 even with credentials, a missing
    // SOAPAction 400, a content type without the charset 415, and a GET 405.
    EXPECT_EQ(post("NabroPortalOtherService", soap + basic), 404);
    EXPECT_EQ(post(kUserV11, "Content-Type: text/xml;charset=UTF-8\r\n" + basic), 400);
    EXPECT_EQ(
        post(kUserV11, "SOAPAction: \"StartVideoRequest\"\r\nContent-Type: text/xml\r\n" + basic),
        415);
    EXPECT_EQ(RawStatus(port, "GET " + ServicePath("") +
                                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"),
              405);

    // The operations over the account: the right credentials pass, others are the portal's 401.
    for (const auto& [password, result] : {std::pair{"s3cret", 0u}, {"wrong", 401u}})
    {
        SCOPED_TRACE(password);
        AppNcsoapContext c;
        StandinContext(&c, address, kUserV11, "alice", password);
        auto r = Room("room-5");
        EXPECT_EQ(AppNcsoapRemoveModeratorPinRequest(&c, &r), result);
        EXPECT_EQ(r.resultCode, result == 0 ? 1000 : 1001);
        // A refused login reports the same 65535 as the other HTTP errors.
        EXPECT_EQ(r.head.pluginResult, result == 0 ? 0u : 65535u);
    }
    // An action outside the table is the portal's "Operation not found" fault.
    EXPECT_EQ(post(kUserV11,
                   "SOAPAction: \"NoSuchRequest\"\r\n"
                   "Content-Type: text/xml;charset=UTF-8\r\n" +
                       basic),
              500);
}

// Sixteen operations at once, each with its own context and record.
TEST_F(AppNcsoapVideoPinTest, SixteenAtOnce)
{
    const std::string address = PortalAt("");
    const std::vector<Operation> nine = NineOperations();
    // Sized before the threads start, so each thread writes its own element and the vector does
    // not move while they run. No lock is needed.
    std::vector<Outcome> outcomes(16);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < 16; ++i)
        threads.emplace_back(
            [&, i]
            {
                // A copy per thread, since running an operation changes the record it captured.
                // Threads 9 to 15 repeat operations 0 to 6.
                Operation op = nine[i % nine.size()];
                AppNcsoapContext c;
                StandinContext(&c, address, kUserV11);
                outcomes[i] = op.run(&c);
            });
    // Joining first makes the outcomes complete and visible here, and keeps the expectations on
    // the main thread.
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < 16; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(outcomes[i].result, 0u);
        EXPECT_EQ(outcomes[i].resultCode, 1000);
        EXPECT_EQ(outcomes[i].httpStatus, 200u);
    }
    // Each envelope arrived whole: every body is one of the nine expected files.
    const auto requests = standin_.Requests(ServicePath(""));
    // The order of arrival is open, so the requests below are matched to their operation by
    // SOAPAction and not by position.
    ASSERT_EQ(requests.size(), 16u);
    std::map<std::string, int> perAction;
    for (const StandinRequest& request : requests)
    {
        const std::string action = request.Header("SOAPAction");
        for (const Operation& op : nine)
            if (action == std::string("\"") + op.name + "\"")
            {
                EXPECT_EQ(request.body, ReadFileText(kEnvelopes + "/" + op.file)) << op.name;
                ++perAction[op.name];
            }
    }
    // Sixteen calls over nine operations leave 16 - 9 = 7, so the operations 0 to 6 ran twice and
    // the last two once.
    for (size_t k = 0; k < nine.size(); ++k)
        EXPECT_EQ(perAction[nine[k].name], k < 16 - nine.size() ? 2 : 1) << nine[k].name;
}

// The worker's rows with steps of their own, end to end: the door, a worker, the portal stand-in
// and what reaches the client core.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AppNcsoapTesting.h"
#include "AppNcsoapUserTesting.h"
#include "NabroClientCodes.h"
#include "NabroClientSoapDispatch.h"
#include "NabroClientSoapResponse.h"
#include "NabroClientSoapResults.h"
#include "NabroClientSoapSignIn.h"
#include "NabroClientSoapWebProxy.h"
#include "NabroClientSoapWorker.h"
#include "PortalStandin.h"
#include "RecordingSoapCore.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"
#include "RuxTestFreePort.h"

namespace
{
// The sender most requests here are made with. It recovers the recording core from the AppLogic
// pointer and files the reply under the slot "Sender", while a reply sent through the core itself
// is recorded under "SendOutEvent". The slot name alone therefore tells a test which road a reply
// took, so the two names must stay apart.
void Sender(AppLogic* core, uint32_t event, const void* payload, size_t size)
{
    RecordingSoapCore::From(core)->Record("Sender", event, payload, size);
}

// Reads a recorded payload as a structure by copying its bytes, so the alignment of the recorded
// buffer does not matter; T has to be trivially copyable. A longer payload is cut to T, which is
// how the tests read just the common head of a reply of a different size. A shorter one fails the
// expectation, yet the test goes on with the bytes that are there and zeros behind them.
template <typename T>
T As(const RecordingSoapCoreCall& call)
{
    T value{};
    EXPECT_GE(call.payload.size(), sizeof value);
    std::memcpy(&value, call.payload.data(), std::min(sizeof value, call.payload.size()));
    return value;
}

// Builds a successful answer around one member element of the ns prefix.
// Ok("LinkEndpointResponse", x) puts x inside <ns:LinkEndpointResponse>, and without a second
// argument the body is the plain OK element. Nothing here checks the member name against the
// request it answers, so a misspelt name would show up only in how the client reads the reply.
std::string Ok(const std::string& member, const std::string& inner = "<ns:OK>OK</ns:OK>")
{
    return PortalEnvelope("<ns:" + member + ">" + inner + "</ns:" + member + ">");
}

// A SOAP fault goes out with HTTP status 500, so replies built from it are expected to show both
// the fault's result and that status. Tests pass an empty detail when they want a 500 that carries
// no fault the client knows by name.
StandinAnswer Fault(const std::string& text, const std::string& detail)
{
    return StandinAnswer().Status(500).Body(PortalFault(text, detail));
}

// One search hit. The ID doubles as the extension, so two hits with different IDs differ in both
// fields even when they share a display name, and a request that names the ID can be traced back
// to the hit it came from.
std::string Named(const std::string& id, const std::string& name)
{
    return "<ns:Entity><entityID>" + id +
           "</entityID><EntityType>Member</EntityType><displayName>" + name +
           "</displayName><extension>" + id + "</extension><description></description></ns:Entity>";
}

// The names the SOAP actions of the requests to a path carry, in order.
std::vector<std::string> Actions(const std::vector<StandinRequest>& requests)
{
    std::vector<std::string> out;
    for (const StandinRequest& r : requests)
    {
        std::string a = r.Header("SOAPAction");
        // The header value may arrive in quotation marks, which are taken off so that the tables
        // can name bare actions. The length test comes first because front() and back() need a
        // non-empty text, and because a lone quotation mark would otherwise count as both the
        // opening and the closing one.
        if (a.size() >= 2 && a.front() == '"' && a.back() == '"')
            a = a.substr(1, a.size() - 2);
        out.push_back(a);
    }
    return out;
}

// Gives each test a portal path of its own, a recording core and a counting allocator, and holds
// the steps that make a request and wait for its worker. Requests run on worker threads, so a test
// must wait for the reaping before it reads what was recorded; Run does that, while Make returns
// at once and leaves the wait to the test.
class NabroClientSoapWorkerPortalNotes : public testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion in SetUp makes the test framework skip the test body, though TearDown
        // still runs. The later lines may therefore rely on the curl module and the proxy
        // discovery being ready.
        ASSERT_TRUE(UseCurlModule());
        ASSERT_TRUE(AppWpadInitialize());
        // The knowledge about the web proxy and the cached password belong to the process and not
        // to a core. What an earlier test left in them would change the route or the credentials
        // of this test's requests, so both are emptied before the first one.
        NabroClientSoapInterfaceClearUsingWebProxy();
        NabroClientPrivateClearCachedPassword();
        ASSERT_TRUE(standin_.Ready()) << "the portal stand-in fixture did not run";
        prefix_ = TestPathPrefix();
        // The address ends in a slash because the service path is put directly behind it: with the
        // prefix "/x" a user request goes to "/x/services/v1_1/NabroPortalUserService", which is
        // the text that Path and UserPath build for looking it up.
        address_ =
            "http://127.0.0.1:" + std::to_string(standin_.Port("http")) + prefix_ + "/services/";
        // The core hands out this allocator, so that TearDown can count what the requests left
        // behind. It has to be in place before the first request is made, or blocks would come
        // from elsewhere and escape the count.
        core_.Fields().allocator = allocator_.get();
        core_.Fields().applicationState = 6;
        // The core's user name differs on purpose from the "copy-user" that Make passes to the
        // door. The Basic header of a request then shows which of the two names the worker chose:
        // "core-user:tok" for the stored token, "copy-user:..." for the SAK or the cached
        // password.
        core_.Fields().userName = "core-user";
        core_.Fields().authToken = "tok";
        core_.Fields().caFile = kPki + "/ca.pem";
        core_.Install();
    }
    void TearDown() override
    {
        // Waits until as many workers are reaped as have asked for it so far. This has to come
        // before the allocator is looked at, because a worker that still runs holds memory which
        // would read as a leak.
        ASSERT_TRUE(core_.WaitForReaped(core_.CallCount("SendEventSoapDestructThread")));
        // The count is polled and not read once, which leaves room for a block that is given back
        // shortly after the reaping was recorded. A block that is really lost keeps the count
        // above zero until the wait runs out and the expectation fails.
        EXPECT_TRUE(RuxTestWaitFor([&] { return allocator_.liveBlocks() == 0; }));
        EXPECT_EQ(allocator_.badFrees(), 0u);
        NabroClientPrivateClearCachedPassword();
    }
    // Passes the request to the door with the size of its own type, so the structure chosen by the
    // test decides how many bytes the door sees. An empty address stands for the fixture's portal;
    // a test that wants the door to get an empty address has to call the door itself, as
    // ClientVersion does.
    template <typename InEvent>
    void Make(const InEvent& in, NabroClientSoapSender sender = nullptr,
              const std::string& address = "")
    {
        NabroClientSoapInterfaceMakeSoapRequest(core_.Core(), &in, sizeof in,
                                                (address.empty() ? address_ : address).c_str(),
                                                "copy-user", "", sender);
    }
    // Makes the request and waits until its worker is reaped.
    template <typename InEvent>
    void Run(const InEvent& in, NabroClientSoapSender sender = nullptr,
             const std::string& address = "")
    {
        // The count is taken before the request is made. Taken afterwards it could already include
        // a quick worker, and the wait for one more would then run into its 20 seconds. Any
        // reaping satisfies the wait, so Run suits a test that has no other request under way. A
        // failed assertion in here ends just Run and not the test that called it.
        const size_t before = core_.CallCount("SendEventSoapDestructThread");
        Make(in, sender, address);
        ASSERT_TRUE(core_.WaitForReaped(before + 1, 20000));
    }
    std::string Path(const char* service) const { return prefix_ + "/services/" + service; }
    // The user service under "v1_1", where a good part of the operations go. Some codes use the
    // same service without the version, for example 22 and 25; tests of those spell out
    // Path("NabroPortalUserService").
    std::string UserPath() const { return Path("v1_1/NabroPortalUserService"); }
    // This test's requests only: the other suites of the program use the same stand-in at the
    // same time under prefixes of their own.
    std::vector<StandinRequest> OwnRequests()
    {
        std::vector<StandinRequest> own;
        // Finding the text at position 0 means "begins with". The slash behind the prefix matters:
        // without it the prefix "/t1" would also take in the requests of a test running under
        // "/t10".
        for (StandinRequest& r : standin_.Requests())
            if (r.path.rfind(prefix_ + "/", 0) == 0)
                own.push_back(std::move(r));
        return own;
    }
    // Advances the test clock past each of n pauses of the worker as it reaches them.
    void DrivePauses(RuxTestClock& clock, size_t n, uint32_t milliseconds)
    {
        // The index is the total number of pauses since the core was created, not since this call.
        // A test that has already waited for pause 1 can therefore still ask for 2: the wait for i
        // = 1 returns at once, its time is then moved on, and i = 2 waits for the next pause.
        for (size_t i = 1; i <= n; ++i)
        {
            ASSERT_TRUE(core_.WaitForCall("Pause", i, 20000)) << i;
            // The recorded call shows that a pause was asked for; this wait shows that a thread
            // really stands at the test clock. Moving the clock between the two would let the time
            // pass before the worker began to wait, and the worker would then sit there with
            // nobody to wake it.
            ASSERT_TRUE(clock.WaitForIdle(1));
            clock.AdvanceMilliseconds(milliseconds);
        }
    }

    RuxTestAllocator allocator_;
    PortalStandin standin_{kStandinDir};
    RecordingSoapCore core_;
    std::string prefix_, address_;
};

// One line of an operation table. The service is the path behind "/services/" with its version if
// it has one, the action is written without quotation marks, and the reply size is that of the
// whole payload including its head.
struct RowCase
{
    uint32_t code;
    const char* service;
    const char* action;
    size_t replySize;
};

// Operation rows and the conference rows whose conference the core already knows: the SOAP
// action each sends, the service it goes to and the reply's size, through the sender or the core.
TEST_F(NabroClientSoapWorkerPortalNotes, RowsReachTheirServiceAndReply)
{
    ASSERT_TRUE(standin_.Portal(prefix_, "core-user:tok"));
    // The core's fields are set directly as long as no request has been made. Once workers can
    // read them, the tests change them through Update and read them through Snapshot.
    core_.Fields().conferenceId = "conf-9";
    const RowCase rows[] = {
        {4, "NabroDesktopService", "getBrowserAccessKey", 276},
        {29, "v1_1/NabroPortalUserService", "LockRoomRequest", 20},
        {31, "v1_1/NabroPortalUserService", "UnlockRoomRequest", 20},
        {45, "v1_1/NabroPortalUserService", "GetWebcastURLRequest", 280},
        {56, "v1_1/NabroPortalUserService", "joinIpcConferenceInput", 24},
        {59, "v1_1/NabroPortalUserService", "getEntityByRoomKey", 1184},
        {64, "v1_1/NabroPortalUserService", "StartRecordingRequest", 20},
        {68, "v1_1/NabroPortalUserService", "GetParticipantsRequest", 156},
        {71, "v1_1/NabroPortalUserService", "RaiseHandRequest", 16},
        {75, "v1_1/NabroPortalUserService", "GetChangePasswordHtmlUrlWithTokenRequest", 280},
        {76, "v1_1/NabroPortalUserService", "disconnectConferenceAllRequest", 20},
        {77, "v1_1/NabroPortalUserService", "muteAudioServerAllRequest", 24},
        {78, "v1_1/NabroPortalUserService", "muteAudioClientAllRequest", 20},
        {79, "v1_1/NabroPortalUserService", "muteVideoServerAllRequest", 24},
        {80, "v1_1/NabroPortalUserService", "muteVideoClientAllRequest", 20},
    };
    size_t senderCalls = 0, outEvents = 0;
    std::map<std::string, size_t> perService;
    bool withSender = false;
    for (const RowCase& row : rows)
    {
        SCOPED_TRACE(row.code);
        // The flag turns before its first use, so the first row goes through the sender and the
        // next through the core. With 15 rows that makes 8 replies by the sender and 7 by the
        // core.
        withSender = !withSender;
        NabroClientPrivateSoapInEventConferenceControl in{};
        // The request ID is derived from the code, 704 for code 4 and 729 for code 29. Both are
        // checked in the reply, and since the two never match, an answer that mixed them up or
        // belonged to another row would be noticed.
        in.head = {row.code, 700 + row.code};
        in.flag = 1;
        Run(in, withSender ? Sender : nullptr);
        withSender ? ++senderCalls : ++outEvents;
        const auto replies = core_.Calls(withSender ? "Sender" : "SendOutEvent");
        // The counts run over the whole table and are kept per slot. A row that answered twice on
        // its road fails here at once; one that also answered on the other road is noticed when a
        // later row looks at that slot.
        ASSERT_EQ(replies.size(), withSender ? senderCalls : outEvents);
        const RecordingSoapCoreCall& reply = replies.back();
        EXPECT_EQ(reply.number, static_cast<uint32_t>(NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP));
        EXPECT_EQ(reply.payload.size(), row.replySize);
        // The thread name proves that the reply was sent from the request's worker and not from
        // the thread that called the door. Only the beginning is compared, as the rest of the name
        // may differ from worker to worker.
        EXPECT_EQ(reply.thread.rfind("NabroClientNcsoapThread_", 0), 0u) << reply.thread;
        const auto head = As<NabroClientPrivateSoapOutEvent>(reply);
        EXPECT_EQ(head.requestCode, row.code);
        EXPECT_EQ(head.requestId, 700 + row.code);
        const auto requests = standin_.Requests(Path(row.service));
        ASSERT_EQ(requests.size(), ++perService[row.service]);
        EXPECT_EQ(Actions(requests).back(), row.action);
    }
    // The conference rows act on the core's conference without asking the portal for it.
    for (const StandinRequest& r : standin_.Requests(UserPath()))
        EXPECT_EQ(r.Header("SOAPAction").find("GetConferenceID"), std::string::npos);
    // The first request on this path belongs to code 29, since code 4 went to the desktop service.
    // The lock of the current room must name the conference that was put into the core above.
    EXPECT_NE(standin_.Requests(UserPath())[0].body.find("conf-9"), std::string::npos);
}

// The service rules as the portal sees them: the path each request reaches and the credentials it
// carries (none over the guest service).
TEST_F(NabroClientSoapWorkerPortalNotes, ServicesAndCredentialsOnTheWire)
{
    // The rows carry different credentials, so the portal is set up without a fixed pair and the
    // header is compared further down.
    ASSERT_TRUE(standin_.Portal(prefix_, ""));
    core_.Fields().sak = "the-sak";
    struct Row
    {
        const char* name;
        uint32_t code;
        uint8_t guest;
        uint32_t loginType;
        const char* token;
        const char* cachedPassword;
        const char* service;
        const char* credentials;  // "user:password" of the Basic header; "" none
    } rows[] = {
        {"desktop, the SAK", 4, 0, 1, "", "", "NabroDesktopService", "copy-user:the-sak"},
        {"stored token", 12, 0, 1, "tok", "cached", "v1_1/NabroPortalUserService", "core-user:tok"},
        {"cached password", 12, 0, 1, "", "cached", "v1_1/NabroPortalUserService",
         "copy-user:cached"},
        {"guest's features", 54, 1, 1, "tok", "", "NabroPortalGuestService", ""},
        {"guest's hand", 71, 1, 1, "", "", "NabroPortalGuestService", ""},
        {"anonymous features", 55, 0, 1, "tok", "", "NabroPortalGuestService", ""},
        {"smart-card token", 53, 0, 4, "", "", "NabroPortalCACService", "copy-user:the-sak"},
    };
    // The rows show the order of preference. With a token "tok" and a cached password both
    // present, the token wins and goes with the core's user name. With no token, the cached
    // password goes with the name from the request. Codes 4 and 53 use the SAK here even though no
    // token is stored, and a guest's or anonymous request carries nothing, not even a token that
    // is there.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        core_.Update(
            [&](RecordingSoapCoreFields& f)
            {
                f.guest = row.guest;
                f.loginType = row.loginType;
                f.authToken = row.token;
            });
        // Runs for each row, also with an empty text, which wipes the password. Without that, the
        // "cached" of the second and third row would still be there for the guest rows and could
        // hide a wrong choice of credentials.
        NabroClientPrivateSetCachedPassword(row.cachedPassword);
        // The codes of the table have request structures of different sizes. One zeroed block with
        // ample room behind the head serves them all, and texts that a row reads from it come out
        // empty.
        struct
        {
            NabroClientPrivateSoapInEvent head;
            uint8_t rest[4096];
        } in{};
        in.head = {row.code, 600 + row.code};
        // Several rows share the guest service, so the row's own request is recognised by the
        // growth of the list and not by its length.
        const size_t before = standin_.Requests(Path(row.service)).size();
        Run(in, Sender);
        const auto requests = standin_.Requests(Path(row.service));
        ASSERT_EQ(requests.size(), before + 1);
        if (row.credentials[0])
        {
            EXPECT_EQ(requests.back().Header("Authorization"),
                      "Basic " + PortalBase64Encode(row.credentials));
        }
        else
        {
            // The header must be missing altogether. An empty user name and password would still
            // produce an Authorization header, and that is not what a guest is to send.
            EXPECT_FALSE(requests.back().HasHeader("Authorization"));
        }
    }
    // The loop looks only at the service a row is expected to reach. This total of 7 shows that no
    // row sent a further request to another service.
    EXPECT_EQ(OwnRequests().size(), std::size(rows));
}

// Rule C: without a conference ID the portal is asked first; the lock then names its answer, and
// a failed question skips the row's operation and answers with the question's failure.
TEST_F(NabroClientSoapWorkerPortalNotes, ConferenceIdFirst)
{
    LogCapture log("info");
    ASSERT_TRUE(standin_.Portal(prefix_, "core-user:tok"));
    NabroClientPrivateSoapInEventRoomPin lock{};
    lock.head = {NABRO_CLIENT_PRIVATE_SOAP_LOCK_CURRENT_ROOM, 41};
    Run(lock, Sender);
    EXPECT_EQ(Actions(standin_.Requests(UserPath())),
              (std::vector<std::string>{"GetConferenceIDRequest", "LockRoomRequest"}));
    EXPECT_NE(standin_.Requests(UserPath())[1].body.find("conf-77"), std::string::npos);
    EXPECT_EQ(core_.Snapshot().conferenceId, "conf-77");
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Conference ID of this conference = conf-77"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Sending SOAP request to Get ConferenceID"), 1u);

    // The answer to the first question was stored in the core, as checked above. It has to be
    // cleared, or the next request would find an ID, skip the question and never meet the failure
    // that is scripted for it.
    core_.Update([](RecordingSoapCoreFields& f) { f.conferenceId.clear(); });
    ASSERT_TRUE(standin_.Script(UserPath(), "GetConferenceIDRequest",
                                {Fault("General trouble", "GeneralFault")}));
    NabroClientPrivateSoapInEventConferenceControl drop{};
    drop.head = {NABRO_CLIENT_PRIVATE_SOAP_DROP_ALL, 42};
    Run(drop, nullptr);
    // The last request on the path is the question itself, so the operation that depended on it
    // was not sent.
    EXPECT_EQ(Actions(standin_.Requests(UserPath())).back(), "GetConferenceIDRequest");
    const auto reply = As<NabroClientPrivateSoapOutEventResult>(core_.Calls("SendOutEvent").back());
    // The reply speaks for the operation that was asked for, code 76 with ID 42, although the
    // failure comes from the question. The requester knows nothing of the question and could not
    // match an answer that named it.
    EXPECT_EQ(reply.head.requestCode, 76u);
    EXPECT_EQ(reply.head.requestId, 42u);
    EXPECT_EQ(reply.head.pluginResult, 65535u);
    EXPECT_EQ(reply.head.httpStatus, 500u);
    EXPECT_NE(reply.result, 1000u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR,
                                  "Get Conference ID Request failed with plugin "
                                  "error = 65535 and HTTP status code = 500"),
              1u);
}

// Note 10: a recording control without a recorder asks the participants (limit 1) and runs with
// the recorder they name; without one the control is not sent.
TEST_F(NabroClientSoapWorkerPortalNotes, RecordingControlAsksTheRecorder)
{
    LogCapture log("info");
    ASSERT_TRUE(standin_.Portal(prefix_, "core-user:tok"));
    // The two answers are given out in turn: the first question learns of recorder 77, the second
    // finds an answer without a recorder. The order has to match the order of the two controls
    // below.
    ASSERT_TRUE(standin_.Script(
        UserPath(), "GetParticipantsRequest",
        {StandinAnswer().Body(Ok("GetParticipantsResponse",
                                 "<ns:total>1</ns:total><ns:recorderID>77</ns:recorderID>")),
         StandinAnswer().Body(Ok("GetParticipantsResponse", "<ns:total>0</ns:total>"))}));
    NabroClientPrivateSoapInEventRecording pause{};
    pause.head = {NABRO_CLIENT_PRIVATE_SOAP_PAUSE_RECORDING, 5};
    std::strcpy(pause.conferenceID, "conf-r");
    Run(pause, Sender);
    auto requests = standin_.Requests(UserPath());
    ASSERT_EQ(Actions(requests),
              (std::vector<std::string>{"GetParticipantsRequest", "PauseRecordingRequest"}));
    EXPECT_NE(requests[0].body.find("conf-r"), std::string::npos);
    EXPECT_NE(requests[0].body.find(">1</"), std::string::npos);  // the limit
    EXPECT_NE(requests[1].body.find("77"), std::string::npos);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Recorder ID of this conference = 77"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Sending SOAP control (65) recording"), 1u);

    // Copied from the pause request so that the conference stays the same. Code and ID change, and
    // with them the second scripted answer comes into play.
    NabroClientPrivateSoapInEventRecording stop = pause;
    stop.head = {NABRO_CLIENT_PRIVATE_SOAP_STOP_RECORDING, 6};
    Run(stop, Sender);
    requests = standin_.Requests(UserPath());
    EXPECT_EQ(Actions(requests).back(), "GetParticipantsRequest");  // no recorder: no stop
    // Both controls were answered, also the stop that was never sent to the portal. A requester
    // thus hears the end of its request even if there was no recorder to control.
    EXPECT_EQ(core_.CallCount("Sender"), 2u);
}

// Note 1: the client-version check of the user and of a guest.
TEST_F(NabroClientSoapWorkerPortalNotes, ClientVersion)
{
    LogCapture log("info");
    // The license service and the guest service are addressed without "v1_1". The same answer text
    // is scripted for both, as the two checks differ in where they ask and how they report, not in
    // what the portal says.
    const std::string license = Path("NabroLicenseService");
    const std::string guest = Path("NabroPortalGuestService");
    const std::string answer =
        Ok("ClientVersionResponse",
           "<ns:CurrentTag>7.3</ns:CurrentTag><ns:InstallerURI>https://p/i</ns:InstallerURI>");
    ASSERT_TRUE(standin_.Script(license, {StandinAnswer().Body(answer)}));
    ASSERT_TRUE(standin_.Script(guest, {StandinAnswer().Body(answer)}));

    NabroClientPrivateSoapInEventClientVersion in{};
    in.head = {NABRO_CLIENT_PRIVATE_SOAP_CLIENT_VERSION, 3};
    in.clientType = 8;
    // The empty address here makes Run fall back to the fixture's portal, so this request does go
    // out. The request without a portal follows in the block below, made directly at the door
    // because Make would replace its empty address.
    Run(in, nullptr, "");
    {
        // No portal: nothing goes out and the reply says so.
        NabroClientSoapInterfaceMakeSoapRequest(core_.Core(), &in, sizeof in, "", "copy-user", "",
                                                Sender);
        // The number of reaped workers runs through the whole test: the first request counted as
        // 1, this one as 2. So a request that sends nothing still ran on a worker and has to be
        // reaped.
        ASSERT_TRUE(core_.WaitForReaped(2));
        EXPECT_EQ(log.Count(RUX_LOG_WARNING, "No portal address. Client version request not sent"),
                  1u);
        const auto reply = As<NabroClientPrivateSoapOutEvent>(core_.Calls("Sender").back());
        // The plug-in result 2006 takes the place of a transport error, since no exchange took
        // place. The size check after the block confirms it: the license service has still seen
        // the one earlier request.
        EXPECT_EQ(reply.pluginResult, 2006u);
    }
    ASSERT_EQ(standin_.Requests(license).size(), 1u);
    EXPECT_EQ(Actions(standin_.Requests(license))[0], "getClientVersion");
    ASSERT_EQ(core_.CallCount("SendOutEvent"), 1u);
    EXPECT_EQ(core_.Calls("SendOutEvent")[0].payload.size(), 988u);
    EXPECT_EQ(core_.Snapshot().clientType, 8u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Client version response with version 7.3"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Sending client version request (Client type 8)"), 1u);

    // A guest's check answers with 2306 through the core's callback and no portal reply.
    NabroClientPrivateSoapInEventClientVersion g = in;
    g.head = {NABRO_CLIENT_PRIVATE_SOAP_GUEST_CLIENT_VERSION, 4};
    g.clientType = 12;
    Run(g, Sender);
    ASSERT_EQ(standin_.Requests(guest).size(), 1u);
    // The sender is passed to the guest's check but not used. Its count of 1 comes from the
    // request without a portal above, and the count of 1 for the core's road from the very first
    // request, so both being unchanged means the guest's check sent no portal reply.
    EXPECT_EQ(core_.CallCount("Sender"), 1u);
    EXPECT_EQ(core_.CallCount("SendOutEvent"), 1u);
    const auto events = core_.Calls("CallOutEventCallback");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].number,
              static_cast<uint32_t>(NABRO_CLIENT_OUT_EVENT_CLIENT_VERSION_ON_SERVER));
    const auto event = As<NabroClientOutEventClientVersionOnServer>(events[0]);
    EXPECT_EQ(event.value, 0u);
    EXPECT_STREQ(event.currentTag, "7.3");
    EXPECT_STREQ(event.installerUri, "https://p/i");
    EXPECT_EQ(core_.Snapshot().clientType, 6u);  // 12 is sent as 6
}

// Note 2: progress in state 2, then completed, failed or cancelled; a chunked body (no length)
// reports 0 percent, never NaN.
TEST_F(NabroClientSoapWorkerPortalNotes, Download)
{
    LogCapture log("info");
    // 3 << 20 is 3145728 bytes. The same number is compared with the file position after a
    // completed download, so a body cut short or written twice would be noticed.
    const std::string body(3 << 20, 'x');
    ASSERT_TRUE(standin_.Script(prefix_ + "/file", {StandinAnswer().Body(body)}));
    ASSERT_TRUE(standin_.Script(prefix_ + "/chunked", {StandinAnswer().Body(body).Chunked()}));
    ASSERT_TRUE(standin_.Script(prefix_ + "/missing", {StandinAnswer().Status(404)}));
    ASSERT_TRUE(standin_.Script(prefix_ + "/stall", {StandinAnswer().Body(body).StallAfter(1000)}));
    const std::string base = "http://127.0.0.1:" + std::to_string(standin_.Port("http")) + prefix_;

    // The state is the one the final reply must carry, and the line is the beginning of the log
    // text, to which the full URL is appended for the comparison. State 3 is looked for among the
    // informational lines, the failure among the errors.
    struct Case
    {
        const char* path;
        uint32_t state;
        const char* line;
    } cases[] = {
        {"/file", 3, "Sucessfully downloaded "},
        {"/chunked", 3, "Sucessfully downloaded "},
        {"/missing", 5, "Download of "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        const size_t before = core_.CallCount("SendOutEvent");
        // The test owns the file and lends it to the worker through the request. It may be closed
        // only after Run has seen the worker reaped, because the transfer writes to it until then.
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        NabroClientPrivateSoapInEventFileDownload in{};
        in.head = {NABRO_CLIENT_PRIVATE_SOAP_FILE_DOWNLOAD, 9};
        in.action = 1;
        std::snprintf(in.url, sizeof in.url, "%s%s", base.c_str(), c.path);
        in.file = file;
        Run(in, Sender);
        const auto events = core_.Calls("SendOutEvent");
        // Progress goes through the core although the request has a sender, and only the closing
        // state comes through the sender. Every entry added to this slot during the run must thus
        // be in state 2, and a final state that strayed in here would fail the check.
        for (size_t i = before; i < events.size(); ++i)
        {
            const auto p = As<NabroClientPrivateSoapOutEventFileDownload>(events[i]);
            EXPECT_EQ(events[i].payload.size(), 2088u);
            EXPECT_EQ(p.downloadState, 2u);
            EXPECT_TRUE(std::isfinite(p.progressPercent));
            EXPECT_GE(p.progressPercent, 0.0);
            EXPECT_LE(p.progressPercent, 100.0);
            // A chunked answer states no length, so the total stays 0 during the transfer.
            // Dividing by it would give a value that is not finite; the agreed reading is 0
            // percent throughout.
            if (std::string(c.path) == "/chunked")
            {
                EXPECT_EQ(p.progressPercent, 0.0);
            }
        }
        if (c.state == 3)
        {
            EXPECT_GT(events.size(), before);
            // The stream was only written to, so its position equals the number of bytes that
            // arrived.
            EXPECT_EQ(std::ftell(file), static_cast<long>(body.size()));
        }
        const auto reply =
            As<NabroClientPrivateSoapOutEventFileDownload>(core_.Calls("Sender").back());
        EXPECT_EQ(reply.downloadState, c.state);
        EXPECT_EQ(log.CountContaining(c.state == 3 ? RUX_LOG_INFO : RUX_LOG_ERROR,
                                      c.line + base + c.path),
                  1u);
        std::fclose(file);
    }

    // A cancellation while the transfer stalls ends it in state 4.
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    NabroClientPrivateSoapInEventFileDownload in{};
    in.head = {NABRO_CLIENT_PRIVATE_SOAP_FILE_DOWNLOAD, 10};
    in.action = 1;
    std::snprintf(in.url, sizeof in.url, "%s/stall", base.c_str());
    in.file = file;
    const size_t replies = core_.CallCount("Sender");
    const size_t reaped = core_.CallCount("SendEventSoapDestructThread");
    Make(in, Sender);
    // The cancellation may go out only when the portal has seen the download request. Sent earlier
    // it could find no transfer to stop, and the download would then hang in the stalled answer
    // until the wait below runs out.
    ASSERT_TRUE(
        RuxTestWaitFor([&] { return standin_.Requests(prefix_ + "/stall").size() == 1; }, 10000));
    NabroClientPrivateSoapInEventFileDownload cancel{};
    cancel.head = {NABRO_CLIENT_PRIVATE_SOAP_FILE_DOWNLOAD, 11};
    cancel.action = 4;
    Make(cancel, Sender);
    // Two more workers are awaited, the one of the download and the one of the cancellation. When
    // both are gone the replies are complete and can be counted.
    ASSERT_TRUE(core_.WaitForReaped(reaped + 2, 20000));
    ASSERT_EQ(core_.CallCount("Sender"), replies + 1);  // the cancellation itself sends nothing
    const auto reply = As<NabroClientPrivateSoapOutEventFileDownload>(core_.Calls("Sender").back());
    // The reply carries ID 10, that of the download, and not the 11 of the request that cancelled
    // it. The requester of the download is the one who waits for an end.
    EXPECT_EQ(reply.head.requestId, 10u);
    EXPECT_EQ(reply.downloadState, 4u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Downloading cancelled"), 1u);
    std::fclose(file);
}

// Note 4: the wanted name on the third of three pages, asked 100 ms apart; the join goes with the
// found ID and is reported as code 5. An unknown name answers 1011 and, for a call, the failed
// report.
TEST_F(NabroClientSoapWorkerPortalNotes, JoinAndCallByDisplayName)
{
    ASSERT_TRUE(standin_.Portal(prefix_, "core-user:tok"));
    std::string page[3];
    // Two full pages of ten and a last one of five make the 25 that each page states as its total.
    // The wanted entity is the fourth on the last page, so all three pages have to be fetched. Its
    // name is written in other letter case than the request's, which checks the comparison as
    // well.
    for (int p = 0; p < 3; ++p)
    {
        std::string entities;
        for (int i = 0; i < (p < 2 ? 10 : 5); ++i)
            entities += (p == 2 && i == 3) ? Named("found-id", "wANTED name")
                                           : Named("o" + std::to_string(p * 10 + i), "Other");
        page[p] = Ok("SearchResponse", "<ns:total>25</ns:total>" + entities);
    }
    // The answers are used up in order: the three pages belong to the first join, and the two
    // empty results to the join and the call that look for "Nobody".
    ASSERT_TRUE(
        standin_.Script(UserPath(), "SearchRequest",
                        {StandinAnswer().Body(page[0]), StandinAnswer().Body(page[1]),
                         StandinAnswer().Body(page[2]),
                         StandinAnswer().Body(Ok("SearchResponse", "<ns:total>0</ns:total>")),
                         StandinAnswer().Body(Ok("SearchResponse", "<ns:total>0</ns:total>"))}));
    ASSERT_TRUE(standin_.Script(UserPath(), "joinConferenceInput",
                                {StandinAnswer().Body(Ok("JoinConferenceResponse"))}));
    // The test clock has to exist before the worker starts, so that its pauses wait for this
    // thread and not for real time.
    RuxTestClock clock;
    NabroClientPrivateSoapInEventJoin join{};
    join.head = {NABRO_CLIENT_PRIVATE_SOAP_JOIN_CONFERENCE_BY_NAME, 61};
    std::strcpy(join.displayName, "Wanted Name");
    // Make and not Run, because the worker will stop at its pauses and this thread has to move the
    // clock meanwhile. Run would block here until the worker is reaped, which could not happen.
    Make(join, Sender);
    // Three pages have two gaps between them, hence two pauses; there is none ahead of the first
    // page or after the hit.
    DrivePauses(clock, 2, 100);
    ASSERT_TRUE(core_.WaitForReaped(1, 20000));
    const auto requests = standin_.Requests(UserPath());
    ASSERT_EQ(Actions(requests),
              (std::vector<std::string>{"SearchRequest", "SearchRequest", "SearchRequest",
                                        "joinConferenceInput"}));
    const char* starts[] = {"<user:start>0<", "<user:start>10<", "<user:start>20<"};
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(requests[i].body.find(starts[i]), std::string::npos) << requests[i].body;
    // The join must carry the ID from the search hit. The name the user typed is of no use to the
    // join itself.
    EXPECT_NE(requests[3].body.find("found-id"), std::string::npos);
    for (const auto& pause : core_.Calls("Pause")) EXPECT_EQ(pause.number, 100u);
    auto reply = As<NabroClientPrivateSoapOutEventJoin>(core_.Calls("Sender").back());
    EXPECT_EQ(reply.head.requestCode, 5u);
    EXPECT_EQ(reply.head.requestId, 61u);
    EXPECT_EQ(reply.result, 1000u);

    std::strcpy(join.displayName, "Nobody");
    Run(join, Sender);
    reply = As<NabroClientPrivateSoapOutEventJoin>(core_.Calls("Sender").back());
    EXPECT_EQ(reply.head.requestCode, 5u);
    EXPECT_EQ(reply.result, 1011u);
    // A join that finds nobody is told so in its reply alone. The additional failed report belongs
    // to the direct call, which is why the same count becomes 1 further down.
    EXPECT_EQ(core_.CallCount("SendEventDirectCallFailedReport"), 0u);

    NabroClientPrivateSoapInEventDirectCall call{};
    call.head = {NABRO_CLIENT_PRIVATE_SOAP_DIRECT_CALL_BY_NAME, 62};
    call.kind = 1;
    std::strcpy(call.displayName, "Nobody");
    Run(call, Sender);
    const auto called = As<NabroClientPrivateSoapOutEvent>(core_.Calls("Sender").back());
    EXPECT_EQ(called.requestCode, 18u);
    EXPECT_EQ(core_.CallCount("SendEventDirectCallFailedReport"), 1u);
    // The last request is still the search, so no call was placed for a name that could not be
    // resolved.
    EXPECT_EQ(Actions(standin_.Requests(UserPath())).back(), "SearchRequest");
}

// Note 3: a join by an unknown extension asks the core for the prefix again, after the reply.
TEST_F(NabroClientSoapWorkerPortalNotes, JoinByUnknownExtensionAsksForThePrefix)
{
    ASSERT_TRUE(standin_.Portal(prefix_, "core-user:tok"));
    ASSERT_TRUE(standin_.Script(UserPath(), "joinConferenceInput",
                                {Fault("Extension is invalid", "InvalidArgumentFault")}));
    NabroClientPrivateSoapInEventJoin join{};
    join.head = {NABRO_CLIENT_PRIVATE_SOAP_JOIN_CONFERENCE, 1};
    std::strcpy(join.extension, "4711");
    Run(join, Sender);
    const auto calls = core_.Calls();
    // The length of the list serves as "not found", as no index can reach it. The two assertions
    // after the loop rule that value out before the positions are compared; otherwise a missing
    // reply could pass for one that came late.
    size_t replyAt = calls.size(), prefixAt = calls.size();
    for (size_t i = 0; i < calls.size(); ++i)
    {
        if (calls[i].slot == "Sender")
            replyAt = i;
        if (calls[i].slot == "RequestPortalPrefix")
            prefixAt = i;
    }
    ASSERT_LT(replyAt, calls.size());
    ASSERT_LT(prefixAt, calls.size());
    EXPECT_LT(replyAt, prefixAt);
    EXPECT_EQ(As<NabroClientPrivateSoapOutEventJoin>(calls[replyAt]).result, 1024u);

    // With a stored prefix that the extension does not begin with, nothing is asked.
    core_.Update([](RecordingSoapCoreFields& f) { f.portalPrefix = "99"; });
    Run(join, Sender);
    // The count covers the whole test, so 1 is the question of the first join. The extension
    // "4711" does not begin with the stored "99", and the second join added none.
    EXPECT_EQ(core_.CallCount("RequestPortalPrefix"), 1u);
}

// Notes 5 and 6: the link posts the account before its reply; an added contact updates the
// cache's contact list before the reply, a failed one does not.
TEST_F(NabroClientSoapWorkerPortalNotes, LinkAndContacts)
{
    LogCapture log("debug");
    ASSERT_TRUE(standin_.Portal(prefix_, "core-user:tok"));
    ASSERT_TRUE(standin_.Script(
        UserPath(), "linkEndpoint",
        {StandinAnswer().Body(Ok("LinkEndpointResponse", usertest::Entity("me-1")))}));
    NabroClientPrivateSoapInEventLinkEndpoint link{};
    link.head = {NABRO_CLIENT_PRIVATE_SOAP_LINK_ENDPOINT, 2};
    std::strcpy(link.EID, "eid-1");
    Run(link, nullptr);
    const auto account = core_.Calls("SendEventSelfAccountDataNabroClientThread");
    ASSERT_EQ(account.size(), 1u);
    EXPECT_EQ(account[0].payload.size(), 1164u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "EntityID of linked user is me-1"), 1u);
    ASSERT_EQ(core_.CallCount("SendOutEvent"), 1u);
    // The reply is 20 bytes larger than the 1164 of the posted account, and 20 is also the size of
    // the plain replies in the other tests. The account posted to the core's thread and the one in
    // the reply are separate deliveries of the same answer.
    EXPECT_EQ(core_.Calls("SendOutEvent")[0].payload.size(), 1184u);

    // The contact request goes to the user service without "v1_1". The first answer is a success
    // and the second a fault, so the same request run twice shows both sides of the rule about the
    // cache.
    ASSERT_TRUE(standin_.Script(
        Path("NabroPortalUserService"), "AddToMyContactsRequest",
        {StandinAnswer().Body(Ok("AddToMyContactsResponse")), Fault("No such user", "")}));
    NabroClientPrivateSoapInEventEntityId add{};
    add.head = {NABRO_CLIENT_PRIVATE_SOAP_ADD_TO_MY_CONTACTS, 3};
    std::strcpy(add.entityID, "friend-7");
    Run(add, Sender);
    const auto calls = core_.Calls();
    size_t cacheAt = calls.size(), replyAt = calls.size();
    for (size_t i = 0; i < calls.size(); ++i)
    {
        if (calls[i].slot == "PortalDataCacheManageCacheRequest")
            cacheAt = i;
        if (calls[i].slot == "Sender")
            replyAt = i;
    }
    ASSERT_LT(cacheAt, calls.size());
    // The cache has to be told first. Whoever receives the reply may look up the contact list
    // right away and would otherwise find it without the new entry.
    EXPECT_LT(cacheAt, replyAt);
    const auto request = As<NabroClientSoapManageCacheRequest>(calls[cacheAt]);
    EXPECT_EQ(request.operation, 1u);
    EXPECT_EQ(request.cacheId, 3u);
    EXPECT_STREQ(request.entityID, "friend-7");
    Run(add, Sender);
    // Still 1 after the second run, so the refused contact did not reach the cache, while the
    // sender count of 2 shows that the failure was reported all the same.
    EXPECT_EQ(core_.CallCount("PortalDataCacheManageCacheRequest"), 1u);
    EXPECT_EQ(core_.CallCount("Sender"), 2u);
}

// Note 7: a token request answered "not bound" while the endpoint is active retries 1 s apart
// until the answer changes; the token is stored and the cached password emptied, and the changed
// SAK is taken without its value reaching the log.
TEST_F(NabroClientSoapWorkerPortalNotes, AuthTokenWaitsForTheBinding)
{
    LogCapture log("all");
    core_.Fields().endpointStatus = 2;
    core_.Fields().sak = "sak-old-1234";
    NabroClientPrivateSetCachedPassword("cached-secret");
    const std::string desktop = Path("NabroDesktopService");
    // Two refusals and then a token, which makes three requests with two pauses between them. The
    // fault text and its detail have to be exactly the "not bound" kind, since that is the failure
    // the worker waits out.
    ASSERT_TRUE(standin_.Script(
        desktop, "GenerateAuthTokenRequest",
        {Fault("Endpoint not bound to the user requesting the operation", "EndpointNotBoundFault"),
         Fault("Endpoint not bound to the user requesting the operation", "EndpointNotBoundFault"),
         StandinAnswer().Body(
             Ok("GenerateAuthTokenResponse", "<ns:authToken>at-new</ns:authToken>"))}));
    RuxTestClock clock;
    NabroClientPrivateSoapInEventAuthToken in{};
    in.head = {NABRO_CLIENT_PRIVATE_SOAP_GENERATE_AUTHTOKEN, 53};
    Make(in, Sender);
    // When the first pause is recorded, the first request has gone out with the old SAK and the
    // worker waits on the test clock. The SAK is changed while it stands there, so a later try has
    // to read the new one. Changing it before this wait could also reach the first request.
    ASSERT_TRUE(core_.WaitForCall("Pause", 1, 20000));
    core_.Update([](RecordingSoapCoreFields& f) { f.sak = "sak-new-5678"; });
    // Pause 1 was already awaited above but its time has not passed yet. The call moves the clock
    // over it and then over pause 2, one second each.
    DrivePauses(clock, 2, 1000);
    ASSERT_TRUE(core_.WaitForReaped(1, 20000));
    const auto requests = standin_.Requests(desktop);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].Header("Authorization"),
              "Basic " + PortalBase64Encode("copy-user:sak-old-1234"));
    EXPECT_EQ(requests[2].Header("Authorization"),
              "Basic " + PortalBase64Encode("copy-user:sak-new-5678"));
    EXPECT_EQ(core_.CallCount("Pause"), 2u);
    EXPECT_EQ(core_.Snapshot().authToken, "at-new");
    char cached[257] = {};
    NabroClientPrivateGetCachedPassword(cached, sizeof cached);
    // With a token stored, the password is no longer needed, and it must be gone from the
    // process-wide place. The empty text read back here comes from the wipe and not from a fresh
    // start, as "cached-secret" was put there at the beginning.
    EXPECT_STREQ(cached, "");
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "The SAK changed while waiting for the user to be bound"),
              1u);
    // The capture takes in every level, and the search goes through them one by one, so that a
    // secret written at a quiet debug level would be found as well.
    for (uint32_t level = 0; level < RUX_LOG_NUM_LEVELS; ++level)
    {
        EXPECT_EQ(log.CountContaining(level, "sak-new-5678"), 0u);
        EXPECT_EQ(log.CountContaining(level, "cached-secret"), 0u);
    }
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Response received for GenerateAuthToken Request"), 1u);
    const auto reply = As<NabroClientPrivateSoapOutEvent>(core_.Calls("Sender").back());
    EXPECT_EQ(core_.Calls("Sender").back().payload.size(), 280u);
    EXPECT_EQ(reply.pluginResult, 0u);

    // Not bound, endpoint not active: no wait; the cached password turns the failure into 1000.
    NabroClientPrivateSetCachedPassword("cached-secret");
    core_.Update([](RecordingSoapCoreFields& f) { f.endpointStatus = 1; });
    ASSERT_TRUE(standin_.Script(desktop, "GenerateAuthTokenRequest",
                                {Fault("Endpoint not bound to the user requesting the operation",
                                       "EndpointNotBoundFault")}));
    // The test clock is still in force and nobody moves it now. Had the worker begun to wait for
    // the binding, Run would not return in time; the unchanged count of 2 pauses says the same.
    Run(in, Sender);
    EXPECT_EQ(core_.CallCount("Pause"), 2u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "GenerateAuthToken Request failed, but has password"), 1u);
    // The failure is reported as the success value 1000 because the cached password, set again a
    // few lines above, still lets the user's requests go out. Without that password the failure
    // would have nothing to soften it.
    EXPECT_EQ(As<NabroClientPrivateSoapOutEventResult>(core_.Calls("Sender").back()).result, 1000u);
}

// Note 8 and the 401 rule: the user's features are stored as the user's, a guest's as the
// guest's, the anonymous request's nowhere; a 401 to the user signs out, over the guest service
// it does not.
TEST_F(NabroClientSoapWorkerPortalNotes, PortalFeatures)
{
    ASSERT_TRUE(standin_.Portal(prefix_, "core-user:tok"));
    NabroClientPrivateSoapInEvent features{NABRO_CLIENT_PRIVATE_SOAP_GET_PORTAL_FEATURES, 1};
    Run(features, Sender);
    ASSERT_EQ(core_.CallCount("SetPortalFeatures"), 1u);
    EXPECT_EQ(core_.Calls("SetPortalFeatures")[0].number, 2u);
    EXPECT_EQ(As<NabroClientPrivateSoapOutEvent>(core_.Calls("Sender").back()).requestCode, 54u);

    NabroClientPrivateSoapInEvent anonymous{NABRO_CLIENT_PRIVATE_SOAP_GET_PORTALFEATURES_ANONYMOUS,
                                            2};
    Run(anonymous, Sender);
    EXPECT_EQ(As<NabroClientPrivateSoapOutEvent>(core_.Calls("Sender").back()).requestCode, 55u);
    EXPECT_EQ(core_.Calls("Sender").back().payload.size(), 152u);
    // The counts have to stay where the signed-in user's request left them, at 1 and 0. The
    // anonymous answer reaches its requester and changes nothing in the core.
    EXPECT_EQ(core_.CallCount("SetPortalFeatures"), 1u);
    EXPECT_EQ(core_.CallCount("SetGuestPortalFeatures"), 0u);

    core_.Update([](RecordingSoapCoreFields& f) { f.guest = 1; });
    Run(features, Sender);
    EXPECT_EQ(core_.CallCount("SetGuestPortalFeatures"), 1u);
    // The anonymous request and the guest's both went to the guest service, which makes two. The
    // first one of this test went to the user service.
    EXPECT_EQ(Actions(standin_.Requests(Path("NabroPortalGuestService"))).size(), 2u);

    // 401 over the guest service: no sign-out.
    ASSERT_TRUE(standin_.Script(Path("NabroPortalGuestService"), "GetPortalFeaturesRequest",
                                {StandinAnswer().Status(401)}));
    Run(features, Sender);
    EXPECT_EQ(core_.CallCount("SendEventSignedOutNabroClientThread"), 0u);
    // 401 to the signed-in user: signed out with 3.
    core_.Update(
        [](RecordingSoapCoreFields& f)
        {
            f.guest = 0;
            f.authToken = "stale";
        });
    // The portal was set up for "core-user:tok", so the token "stale" is refused with 401 without
    // any scripted answer. Leaving the guest sign-in first is part of the setup: as a guest the
    // request would go to the guest service, where a 401 signs nobody out.
    Run(features, Sender);
    const auto out = core_.Calls("SendEventSignedOutNabroClientThread");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].number, 3u);
}

// One way the room-key join can end. The lookup holds the portal's answer to the question for the
// room, and self is the entity ID of the signed-in account, which decides whether a room is the
// user's own. The expected reply values matter only if a reply is due; the stage and result of the
// room-link event are checked in every case.
struct RoomKeyCase
{
    const char* name;
    uint32_t signInState;
    std::vector<StandinAnswer> lookup;
    const char* pin;
    const char* self;
    bool joinSent;
    uint32_t replies;  // NCSOAP replies of code 58
    uint32_t pluginResult, httpStatus, result, faultType;
    uint32_t stage, linkResult;
};

// Note 9: the room-key join's four outcomes.
TEST_F(NabroClientSoapWorkerPortalNotes, RoomKeyJoin)
{
    ASSERT_TRUE(standin_.Portal(prefix_, "core-user:tok"));
    // The room has a PIN and belongs to "owner-1". The last three cases use this same room and
    // differ in who asks and whether a PIN is given.
    const std::string room =
        Ok("GetEntityByRoomKeyResponse",
           "<ns:Entity><entityID>room-5</entityID><EntityType>Room</EntityType><ownerID>owner-1"
           "</ownerID><displayName>R</displayName><extension>5</extension><description/>"
           "<RoomMode><isLocked>false</isLocked><hasPIN>true</hasPIN></RoomMode></ns:Entity>");
    // A state of 0 ends the join after the lookup with an event and no reply. With the room found
    // and no PIN given, "someone" is refused before the portal is asked to join, while "owner-1"
    // gets in without a PIN. The last case is "someone" again with the PIN "1234", and the join
    // goes out.
    const RoomKeyCase cases[] = {
        {"cancelled", 0, {StandinAnswer().Body(room)}, "", "", false, 0, 0, 0, 0, 0, 5, 0},
        {"lookup failed",
         1,
         {Fault("x", "EndpointNotBoundFault")},
         "",
         "",
         false,
         1,
         500,
         500,
         1019,
         9,
         4,
         NabroClientPrivateMapHttpResult(500, 500, 1019)},
        {"PIN room without PIN",
         1,
         {StandinAnswer().Body(room)},
         "",
         "someone",
         false,
         1,
         500,
         500,
         0,
         6,
         4,
         1004},
        {"own PIN room",
         1,
         {StandinAnswer().Body(room)},
         "",
         "owner-1",
         true,
         1,
         0,
         200,
         1000,
         0,
         6,
         0},
        {"PIN given",
         1,
         {StandinAnswer().Body(room)},
         "1234",
         "someone",
         true,
         1,
         0,
         200,
         1000,
         0,
         6,
         0},
    };
    ASSERT_TRUE(standin_.Script(UserPath(), "joinConferenceInput",
                                {StandinAnswer().Body(Ok("JoinConferenceResponse"))}));
    for (const RoomKeyCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(standin_.Script(UserPath(), "getEntityByRoomKey", c.lookup));
        core_.Update(
            [&](RecordingSoapCoreFields& f)
            {
                f.signInState = c.signInState;
                std::strcpy(f.selfAccount.entityID, c.self);
            });
        const size_t replies = core_.CallCount("SendOutEvent");
        // Counts the requests on the path so far, lookups included. The growth is 2 if a join
        // followed the lookup and 1 if the lookup was the end of it.
        const size_t joins = Actions(standin_.Requests(UserPath())).size();
        NabroClientPrivateSoapInEventRoomKey in{};
        in.head = {NABRO_CLIENT_PRIVATE_SOAP_JOIN_WITH_ROOMKEY, 58};
        std::strcpy(in.roomKey, "rk");
        std::strcpy(in.PIN, c.pin);
        Run(in, Sender);  // always answered through the core
        EXPECT_EQ(core_.CallCount("Sender"), 0u);
        const auto actions = Actions(standin_.Requests(UserPath()));
        EXPECT_EQ(actions.size() - joins, c.joinSent ? 2u : 1u);
        if (c.joinSent)
        {
            // The join names the entity the lookup returned. The room key "rk" only served to find
            // it.
            EXPECT_NE(standin_.Requests(UserPath()).back().body.find("room-5"), std::string::npos);
        }
        const auto outs = core_.Calls("SendOutEvent");
        ASSERT_EQ(outs.size() - replies, c.replies);
        if (c.replies)
        {
            EXPECT_EQ(outs.back().payload.size(), 24u);
            const auto reply = As<NabroClientPrivateSoapOutEventJoin>(outs.back());
            EXPECT_EQ(reply.head.requestCode, 58u);
            EXPECT_EQ(reply.head.requestId, 58u);
            EXPECT_EQ(reply.head.pluginResult, c.pluginResult);
            EXPECT_EQ(reply.head.httpStatus, c.httpStatus);
            EXPECT_EQ(reply.result, c.result);
            EXPECT_EQ(reply.faultType, c.faultType);
        }
        // One join may raise more than one room-link event on its way, so the last one is taken;
        // it tells how the join ended.
        const auto link = core_.Calls("CallOutEventCallback").back();
        EXPECT_EQ(link.number, static_cast<uint32_t>(NABRO_CLIENT_OUT_EVENT_ROOM_LINK));
        EXPECT_EQ(link.payload.size(), 268u);
        const auto event = As<NabroClientOutEventRoomLink>(link);
        EXPECT_EQ(event.stage, c.stage);
        EXPECT_EQ(event.result, c.linkResult);
    }
}

// Note 11: the prefix through a sender, or as the core's 2710; a failure's mapping.
TEST_F(NabroClientSoapWorkerPortalNotes, PortalPrefix)
{
    ASSERT_TRUE(standin_.Portal(prefix_, "core-user:tok"));
    NabroClientPrivateSoapInEvent in{NABRO_CLIENT_PRIVATE_SOAP_GET_PORTAL_PREFIX, 70};
    Run(in, Sender);
    ASSERT_EQ(core_.CallCount("Sender"), 1u);
    EXPECT_EQ(core_.Calls("Sender")[0].payload.size(), 40u);
    const auto reply = As<NabroClientPrivateSoapOutEventPortalPrefix>(core_.Calls("Sender")[0]);
    EXPECT_STREQ(reply.portalPrefix, "77");

    // Without a sender this request does not go the usual way through SendOutEvent, as the count
    // of 0 shows. It becomes an event for the core's own callback, with a payload of another
    // layout and size.
    Run(in, nullptr);
    EXPECT_EQ(core_.CallCount("SendOutEvent"), 0u);
    auto events = core_.Calls("CallOutEventCallback");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].number, static_cast<uint32_t>(NABRO_CLIENT_OUT_EVENT_PORTAL_PREFIX));
    ASSERT_EQ(events[0].payload.size(), 24u);
    uint32_t result = 0;
    // The event holds the 4 bytes of the result first and the prefix text right behind them,
    // within 24 bytes in all. The result is copied out because the recorded bytes carry no promise
    // of alignment.
    std::memcpy(&result, events[0].payload.data(), 4);
    EXPECT_EQ(result, reply.result);
    EXPECT_STREQ(reinterpret_cast<const char*>(events[0].payload.data() + 4), "77");

    // A 500 without a known fault reads 1001, which the 500 turns into 500.
    ASSERT_TRUE(
        standin_.Script(UserPath(), "GetPortalPrefixRequest", {Fault("nothing we know", "")}));
    Run(in, Sender);
    const auto failed =
        As<NabroClientPrivateSoapOutEventPortalPrefix>(core_.Calls("Sender").back());
    EXPECT_EQ(failed.head.httpStatus, 500u);
    EXPECT_EQ(failed.result, 500u);
}

// Note 11's failure rules. A read result becomes a failure, an unknown fault kind a general one,
// a 500 without a fault the portal names reads 500; a named fault keeps its own. The kind goes
// into no payload, so the rules are checked on the record; end to end, what requester and core
// hear of each kind of failure.
TEST_F(NabroClientSoapWorkerPortalNotes, PortalPrefixFailures)
{
    // A record before and after folding. The first line, 1000 with status 200, becomes 1001 with
    // kind 3: the request failed, so a result that reads as success cannot stand. The same 1000
    // with status 500 ends as 500, because the status is applied to the result after it became a
    // failure. The last two lines have a result of their own, 1022 and 1007, and keep it despite
    // the 500.
    struct Fold
    {
        int32_t resultCode, faultType;
        uint32_t httpStatus;
        int32_t resultAfter, faultAfter;
    } folds[] = {
        {1000, 0, 200, 1001, 3}, {1001, 0, 0, 1001, 3},     {1001, 0, 500, 500, 3},
        {1000, 0, 500, 500, 3},  {1022, 11, 500, 1022, 11}, {1007, 3, 500, 1007, 3},
    };
    for (const Fold& f : folds)
    {
        SCOPED_TRACE(std::to_string(f.resultCode) + "/" + std::to_string(f.faultType) + "/" +
                     std::to_string(f.httpStatus));
        AppNcsoapPortalPrefixRecord r{};
        r.head.httpStatus = f.httpStatus;
        r.resultCode = f.resultCode;
        r.faultType = f.faultType;
        NabroClientPrivateSoapFoldPortalPrefixFailure(&r);
        EXPECT_EQ(r.resultCode, f.resultAfter);
        EXPECT_EQ(r.faultType, f.faultAfter);
    }

    ASSERT_TRUE(standin_.Portal(prefix_, "core-user:tok"));
    // An address on a port that was free a moment ago, so that the connection is refused and no
    // portal answers. The row that uses it expects an HTTP status of 0, since no response ever
    // came.
    const std::string closed =
        "http://127.0.0.1:" + std::to_string(RuxTestFreePort()) + prefix_ + "/services/";
    struct Row
    {
        const char* name;
        std::string address;
        StandinAnswer answer;
        uint32_t pluginResult, httpStatus, result;
    } rows[] = {
        {"no portal there", closed, StandinAnswer(), 7, 0, 1001},
        {"prefix not configured", address_,
         Fault("No prefix configured", "PrefixNotConfiguredFault"), 65535, 500, 1022},
        {"unreadable answer", address_, StandinAnswer().Body("<not-soap/>"), 0, 200, 1001},
    };
    NabroClientPrivateSoapInEvent in{NABRO_CLIENT_PRIVATE_SOAP_GET_PORTAL_PREFIX, 70};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // One scripted answer serves both runs of the row, the one with a sender and the one
        // without. Both must report the same result, 1022 for the missing prefix for instance, so
        // neither road may lose or change the failure. The row with the closed port never reaches
        // its script.
        ASSERT_TRUE(standin_.Script(UserPath(), "GetPortalPrefixRequest", {row.answer}));
        Run(in, Sender, row.address);
        const RecordingSoapCoreCall call = core_.Calls("Sender").back();
        ASSERT_EQ(call.payload.size(), 40u);
        const auto reply = As<NabroClientPrivateSoapOutEventPortalPrefix>(call);
        EXPECT_EQ(reply.head.pluginResult, row.pluginResult);
        EXPECT_EQ(reply.head.httpStatus, row.httpStatus);
        EXPECT_EQ(reply.result, row.result);
        // A failed request must leave the prefix empty, so that a requester who overlooks the
        // result does not work with leftover text.
        EXPECT_STREQ(reply.portalPrefix, "");

        Run(in, nullptr, row.address);
        const RecordingSoapCoreCall event = core_.Calls("CallOutEventCallback").back();
        EXPECT_EQ(event.number, static_cast<uint32_t>(NABRO_CLIENT_OUT_EVENT_PORTAL_PREFIX));
        ASSERT_EQ(event.payload.size(), 24u);
        uint32_t result = 0;
        std::memcpy(&result, event.payload.data(), 4);
        EXPECT_EQ(result, row.result);
    }
    EXPECT_EQ(core_.CallCount("SendOutEvent"), 0u);
}

// Feature 12 of the signed-in user sets the endpoint-details flag, which the details request
// reads: with it the endpoint's own features go on the wire, without it they stay out.
TEST_F(NabroClientSoapWorkerPortalNotes, EndpointDetailsCarryTheFeaturesWithFeature12)
{
    ASSERT_TRUE(standin_.Portal(prefix_, "core-user:tok"));
    core_.Fields().endpointStatus = 2;
    // The loop runs with the feature first and without it second. The second pass would fail if
    // the flag of the first one stuck, which shows that the flag is worked out anew for each
    // request.
    for (bool enabled : {true, false})
    {
        SCOPED_TRACE(enabled);
        core_.Update(
            [&](RecordingSoapCoreFields& f)
            {
                f.userFeaturesStored = true;
                // The wanted feature is put second, behind another one that is switched on in both
                // passes. A lookup that went by position or took any enabled feature for it would
                // give the same body twice and fail one of them.
                f.userFeatures.count = 2;
                f.userFeatures.features[0] = {3, 1};
                f.userFeatures.features[1] = {12, static_cast<uint8_t>(enabled ? 1 : 0)};
            });
        NabroClientPrivateSoapInEventEndpointDetails in{};
        in.requestCode = NABRO_CLIENT_PRIVATE_SOAP_SET_ENDPOINT_DETAILS;
        in.requestId = 72;
        std::strcpy(in.EID, "eid-12");
        Run(in, Sender);
        const auto requests = standin_.Requests(UserPath());
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(Actions({requests.back()})[0], "SetEndpointDetails");
        const std::string body = requests.back().body;
        // Comparing "found" with the flag states both directions in one line: the element must be
        // there in the first pass and absent in the second.
        EXPECT_EQ(body.find("<user:EndpointFeature>") != std::string::npos, enabled) << body;
        EXPECT_EQ(body.find("<user:feature>LectureMode</user:feature>") != std::string::npos,
                  enabled);
        EXPECT_NE(body.find("<user:EID>eid-12</user:EID>"), std::string::npos);
        EXPECT_EQ(As<NabroClientPrivateSoapOutEvent>(core_.Calls("Sender").back()).pluginResult,
                  0u);
    }
}

// Note 12: endpoint details go as "v1_1" on their own path and retry on "not bound" with the
// token that is stored by then.
TEST_F(NabroClientSoapWorkerPortalNotes, EndpointDetailsWaitForTheBinding)
{
    LogCapture log("info");
    core_.Fields().endpointStatus = 2;
    // No fixed credentials here, as the token changes between the two tries and the portal must
    // not refuse either of them.
    ASSERT_TRUE(standin_.Portal(prefix_, ""));
    const std::string path = UserPath();
    ASSERT_TRUE(standin_.Script(
        path, "SetEndpointDetails",
        {Fault("Endpoint not bound to the user requesting the operation", "EndpointNotBoundFault"),
         StandinAnswer().Body(Ok("SetEndpointDetailsResponse"))}));
    RuxTestClock clock;
    NabroClientPrivateSoapInEventEndpointDetails in{};
    in.requestCode = NABRO_CLIENT_PRIVATE_SOAP_SET_ENDPOINT_DETAILS;
    in.requestId = 72;
    std::strcpy(in.EID, "eid");
    Make(in, Sender);
    ASSERT_TRUE(core_.WaitForCall("Pause", 1, 20000));
    // The worker has sent its first try and stands at the pause, so the new token is in place
    // before the second try. The two headers compared below differ for exactly this reason; a
    // worker that kept its first selection would send "tok" twice.
    core_.Update([](RecordingSoapCoreFields& f) { f.authToken = "tok-2"; });
    DrivePauses(clock, 1, 1000);
    ASSERT_TRUE(core_.WaitForReaped(1, 20000));
    const auto requests = standin_.Requests(path);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("Authorization"), "Basic " + PortalBase64Encode("core-user:tok"));
    EXPECT_EQ(requests[1].Header("Authorization"),
              "Basic " + PortalBase64Encode("core-user:tok-2"));
    EXPECT_NE(requests[0].body.find("v1_1"), std::string::npos);
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "Response received for SetEndPointDetailsRequest Request after 0 retry"),
              1u);
    EXPECT_EQ(core_.Calls("Sender").back().payload.size(), 20u);
}

// Note 13 made safe: an address without a scheme is asked over https; an http address keeps its
// scheme; the core's login type becomes the answer's.
TEST_F(NabroClientSoapWorkerPortalNotes, LoginType)
{
    ASSERT_TRUE(standin_.Portal(prefix_, ""));
    const std::string general = Path("NabroPortalGeneralService");
    ASSERT_TRUE(
        standin_.Script(general, "LogInTypeRequest",
                        {StandinAnswer().Body(
                            Ok("LogInTypeResponse",
                               "<ns:LogInType>CAC</ns:LogInType><ns:url>https://p/l</ns:url>"))}));
    NabroClientPrivateSoapInEventLoginType in{};
    in.head = {NABRO_CLIENT_PRIVATE_SOAP_GET_LOGIN_TYPE, 81};
    // The portal to ask comes from the request and not from the address given to the door, because
    // the login type is asked before the user is signed in there. This first address has no scheme
    // and names the port of the https listener, so a plain http request to it would fail.
    std::snprintf(in.portal, sizeof in.portal, "127.0.0.1:%d%s/services/", standin_.Port("https"),
                  prefix_.c_str());
    Run(in, Sender);
    auto requests = standin_.Requests(general);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].listener, "https");
    EXPECT_FALSE(requests[0].HasHeader("Authorization"));
    EXPECT_EQ(core_.Snapshot().loginType, 4u);
    const auto reply = As<NabroClientPrivateSoapOutEventGetLoginType>(core_.Calls("Sender").back());
    EXPECT_EQ(core_.Calls("Sender").back().payload.size(), 284u);
    EXPECT_EQ(reply.loginType, 4u);
    EXPECT_STREQ(reply.loginURL, "https://p/l");

    std::snprintf(in.portal, sizeof in.portal, "http://127.0.0.1:%d%s/services/",
                  standin_.Port("http"), prefix_.c_str());
    Run(in, Sender);
    requests = standin_.Requests(general);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].listener, "http");

    // A failure is tried once more only when the scheme was added; a typed one is not.
    LogCapture log("info");
    // The capture opened just above sees the two requests that follow and none of the earlier
    // ones. Both go to a port where nobody listens.
    const int closed = RuxTestFreePort();
    std::snprintf(in.portal, sizeof in.portal, "127.0.0.1:%d/services/", closed);
    Run(in, Sender);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Sending secure SOAP get Login type request"), 1u);
    std::snprintf(in.portal, sizeof in.portal, "http://127.0.0.1:%d/services/", closed);
    Run(in, Sender);
    // The count includes the request before, so it must stay at 1: the typed http address got no
    // second try.
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Sending secure SOAP get Login type request"), 1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, "Login type request failed with plugin error = 7"),
              2u);  // the first try of each
}

// Note 13: a redirect from http to https on the same host, port and path is followed once (the
// stand-in's dual listener speaks both on one port); a redirect elsewhere, one that stays on http
// and a second redirect are not.
TEST_F(NabroClientSoapWorkerPortalNotes, LoginTypeFollowsASecureRedirectOnce)
{
    ASSERT_GT(standin_.Port("dual"), 0) << "the stand-in has no dual listener";
    const std::string dual = "127.0.0.1:" + std::to_string(standin_.Port("dual"));
    // The answer of a portal with the smart-card sign-in. A row that reads login type 4 has
    // received it; a row whose redirect was refused or repeated ends with 1.
    const StandinAnswer cac = StandinAnswer().Body(
        Ok("LogInTypeResponse", "<ns:LogInType>CAC</ns:LogInType><ns:url>https://p/cac</ns:url>"));
    const auto redirect = [](const std::string& location)
    { return StandinAnswer().Status(302).Header("Location", location); };
    const std::string general = "/services/NabroPortalGeneralService";
    // Each row has a sub-path of its own, which keeps its script and its requests apart from those
    // of the other rows. The listeners are listed in the order of arrival, so they give the whole
    // route: plain first, then secure if the redirect was followed.
    struct Row
    {
        const char* name;
        std::string sub;
        std::string location;
        bool secondRedirect;
        std::vector<std::string> listeners;
        uint32_t loginType;
    } rows[] = {
        {"same host and path over https",
         "/r0",
         "https://" + dual + prefix_ + "/r0" + general,
         false,
         {"dual-http", "dual-https"},
         4},
        {"another path",
         "/r1",
         "https://" + dual + prefix_ + "/elsewhere" + general,
         false,
         {"dual-http"},
         1},
        {"still http",
         "/r2",
         "http://" + dual + prefix_ + "/r2" + general,
         false,
         {"dual-http"},
         1},
        {"redirected again",
         "/r3",
         "https://" + dual + prefix_ + "/r3" + general,
         true,
         {"dual-http", "dual-https"},
         1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        LogCapture log("info");
        ASSERT_TRUE(standin_.Portal(prefix_ + row.sub, ""));
        const std::string path = prefix_ + row.sub + general;
        // The third answer would be the good one. In the row "redirected again" a client that
        // followed twice would reach it and report type 4, so the expected 1 shows that it stopped
        // after the first redirect.
        ASSERT_TRUE(standin_.Script(
            path, "LogInTypeRequest",
            {redirect(row.location), row.secondRedirect ? redirect(row.location) : cac, cac}));
        NabroClientPrivateSoapInEventLoginType in{};
        in.head = {NABRO_CLIENT_PRIVATE_SOAP_GET_LOGIN_TYPE, 81};
        std::snprintf(in.portal, sizeof in.portal, "http://%s%s%s/services/", dual.c_str(),
                      prefix_.c_str(), row.sub.c_str());
        Run(in, Sender);
        std::vector<std::string> listeners;
        for (const StandinRequest& r : standin_.Requests(path)) listeners.push_back(r.listener);
        EXPECT_EQ(listeners, row.listeners);
        // The line is written for the secure second try, so it appears once if two listeners were
        // reached and not at all if only one was. The capture begins anew in each row, which keeps
        // the count free of the rows before.
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Sending secure SOAP get Login type request"),
                  row.listeners.size() - 1);
        const auto reply =
            As<NabroClientPrivateSoapOutEventGetLoginType>(core_.Calls("Sender").back());
        EXPECT_EQ(reply.loginType, row.loginType);
        // The first row leaves 4 in the core. The 1 expected after the next row shows that a
        // failed question also writes the core's login type and does not leave the old value
        // standing.
        EXPECT_EQ(core_.Snapshot().loginType, row.loginType);
    }
}

// Note 13 after a 408: an address typed without a scheme went out over https already and a typed
// http one keeps its scheme, so neither is tried again.
TEST_F(NabroClientSoapWorkerPortalNotes, LoginTypeAfterATimeOut)
{
    struct Row
    {
        const char* name;
        std::string sub;
        const char* scheme;
        const char* listener;
    } rows[] = {
        {"scheme added", "/t0", "", "https"},
        {"http typed", "/t1", "http://", "http"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        LogCapture log("info");
        ASSERT_TRUE(standin_.Portal(prefix_ + row.sub, ""));
        const std::string path = prefix_ + row.sub + "/services/NabroPortalGeneralService";
        ASSERT_TRUE(standin_.Script(path, "LogInTypeRequest", {StandinAnswer().Status(408)}));
        NabroClientPrivateSoapInEventLoginType in{};
        in.head = {NABRO_CLIENT_PRIVATE_SOAP_GET_LOGIN_TYPE, 81};
        std::snprintf(in.portal, sizeof in.portal, "%s127.0.0.1:%d%s%s/services/", row.scheme,
                      standin_.Port(row.listener), prefix_.c_str(), row.sub.c_str());
        Run(in, Sender);
        const auto requests = standin_.Requests(path);
        ASSERT_FALSE(requests.empty());
        // How many requests arrive is left open and only their listener is fixed. What matters is
        // that none of them changed from one scheme to the other.
        for (const StandinRequest& r : requests) EXPECT_EQ(r.listener, row.listener);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Sending secure SOAP get Login type request"), 0u);
        const auto reply =
            As<NabroClientPrivateSoapOutEventGetLoginType>(core_.Calls("Sender").back());
        EXPECT_EQ(reply.head.httpStatus, 408u);
        EXPECT_EQ(reply.loginType, 1u);
    }
}

// A discovered tinyproxy carries the request (its log shows it) and the state becomes 1; the
// proxy's password reaches no log line.
TEST_F(NabroClientSoapWorkerPortalNotes, ThroughADiscoveredTinyproxy)
{
    LogCapture log("all");
    const auto ports = PortalReadPorts(kProxiesDir + "/ports");
    ASSERT_TRUE(ports.count("tinyproxy")) << "the web-proxy fixture did not run";
    const std::string port = std::to_string(ports.at("tinyproxy"));
    ASSERT_TRUE(standin_.Portal(prefix_, "core-user:tok"));
    ASSERT_TRUE(
        standin_.Script(UserPath(), "SearchRequest",
                        {StandinAnswer().Body(Ok("SearchResponse", "<ns:total>0</ns:total>"))}));
    // The proxy wants a user and a password, and the core supplies them together with the address.
    // The password "secret" is searched for in the captured log at the end, so it must not occur
    // in any harmless text there.
    core_.Update(
        [&](RecordingSoapCoreFields& f)
        {
            f.collectWebProxy = true;
            f.proxyHost = "127.0.0.1";
            f.proxyPort = port;
            f.proxyUser = "user";
            f.proxyPassword = "secret";
        });
    NabroClientPrivateSoapInEventSearch search{};
    search.head = {NABRO_CLIENT_PRIVATE_SOAP_SEARCH, 1};
    search.limit = 10;
    Run(search, Sender);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Using WebProxy 127.0.0.1:" + port + " for destination " +
                                          address_ + " and user request 12"),
              1u);
    EXPECT_EQ(NabroClientPrivateSoapGetUsingWebProxy(), 1);
    EXPECT_EQ(As<NabroClientPrivateSoapOutEvent>(core_.Calls("Sender").back()).pluginResult, 0u);
    EXPECT_EQ(standin_.Requests(UserPath()).size(), 1u);
    std::string proxyLog;
    // The proxy's own log is the proof that the request passed through it; the portal alone could
    // not tell. If the file cannot be opened the text stays empty and the search below fails, so a
    // missing log is not taken for success.
    if (FILE* f = std::fopen((kProxiesDir + "/tinyproxy/tinyproxy.log").c_str(), "r"))
    {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) proxyLog.append(buffer, n);
        std::fclose(f);
    }
    // The proxy serves the other suites as well, so the line is recognised by this test's path
    // prefix.
    EXPECT_NE(proxyLog.find(prefix_ + "/services/v1_1/NabroPortalUserService"), std::string::npos);
    for (uint32_t level = 0; level < RUX_LOG_NUM_LEVELS; ++level)
        EXPECT_EQ(log.CountContaining(level, "secret"), 0u);
}

// One operation that is repeated without the proxy. The answer is given to the direct try, and the
// line is the log text that names the operation and says that going direct helped.
struct RetryCase
{
    const char* name;
    uint32_t code;
    const char* service;
    const char* action;
    std::string answer;
    const char* line;
};

// Rule R and its kin in notes 1 and 7: each row fails through the refusing proxy, succeeds
// straight to the portal, says so and leaves the state at 2.
TEST_F(NabroClientSoapWorkerPortalNotes, RetriesWithoutTheProxy)
{
    LogCapture log("info");
    ASSERT_TRUE(standin_.Portal(prefix_, "core-user:tok"));
    // A port with no listener plays the proxy that refuses, so the first try of each row fails
    // before anything reaches the portal.
    const std::string refusing = std::to_string(RuxTestFreePort());
    core_.Update(
        [&](RecordingSoapCoreFields& f)
        {
            f.collectWebProxy = true;
            f.proxyHost = "127.0.0.1";
            f.proxyPort = refusing;
            f.sak = "sak";
        });
    const RetryCase cases[] = {
        {"access key", 4, "NabroDesktopService", "getBrowserAccessKey",
         Ok("BrowserAccessKeyResponse", "<ns:BrowserAccessKey>k</ns:BrowserAccessKey>"),
         "Browser Access Key Request failed using web proxy and successful without web-proxy"},
        {"start my conference", 7, "NabroDesktopService", "startMyConferenceInput",
         Ok("StartMyConferenceResponse", "<ns:Status>Started</ns:Status>"),
         "start My Conference Request failed using web proxy and successful without web-proxy"},
        {"contacts", 16, "v1_1/NabroPortalUserService", "SearchMyContactsRequest",
         Ok("SearchMyContactsResponse", "<ns:total>0</ns:total>"),
         "Search my contacts failed using web proxy and successful without web-proxy"},
        {"contacts sync", 17, "v1_1/NabroPortalUserService", "SearchMyContactsRequest",
         Ok("SearchMyContactsResponse", "<ns:total>0</ns:total>"),
         "Search my contacts failed using web proxy and successful without web-proxy"},
        {"my account", 20, "v1_1/NabroPortalUserService", "MyAccountRequest",
         Ok("MyAccountResponse", usertest::Entity("me")),
         "My account Request failed using web proxy and successful without web-proxy"},
        // The license service lives outside the portal's six, under a base of its own.
        {"client version", 1, "license/services/NabroLicenseService", "getClientVersion",
         Ok("ClientVersionResponse",
            "<ns:CurrentTag>7.3</ns:CurrentTag><ns:InstallerURI>https://p/i</ns:InstallerURI>"),
         "Request version failed using web proxy and successful without web-proxy"},
        {"token", 53, "NabroDesktopService", "GenerateAuthTokenRequest",
         Ok("GenerateAuthTokenResponse", "<ns:authToken>t2</ns:authToken>"),
         "GenerateAuthToken Request failed using web proxy and successful without web-proxy"},
    };
    for (const RetryCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each row ends with the state at 2, meaning that the portal was reached without the
        // proxy. Left as it is, that knowledge would steer the next row, and its first try through
        // the proxy might not take place.
        NabroClientSoapInterfaceClearUsingWebProxy();
        const bool license = c.code == NABRO_CLIENT_PRIVATE_SOAP_CLIENT_VERSION;
        const std::string path = license ? prefix_ + "/" + c.service : Path(c.service);
        ASSERT_TRUE(standin_.Script(path, c.action, {StandinAnswer().Body(c.answer)}));
        const size_t before = standin_.Requests(path).size();
        // The search request serves for all the codes of the table. The rows need the head, and
        // the contact searches also the limit.
        NabroClientPrivateSoapInEventSearch in{};
        in.head = {c.code, c.code};
        in.limit = 10;
        Run(in, Sender,
            license ? "http://127.0.0.1:" + std::to_string(standin_.Port("http")) + prefix_ +
                          "/license/services/"
                    : "");
        // The two contact codes, 16 and 17, write the same line, and the capture spans the whole
        // table. The second of them therefore finds it twice; the other rows have a text of their
        // own.
        EXPECT_EQ(log.Count(RUX_LOG_INFO, c.line),
                  std::string(c.name) == "contacts sync" ? 2u : 1u);
        EXPECT_EQ(NabroClientPrivateSoapGetUsingWebProxy(), 2);
        // One new request and not two: the try through the refusing proxy never arrived, so what
        // the portal saw is the repeated one.
        EXPECT_EQ(standin_.Requests(path).size(), before + 1);
        EXPECT_EQ(As<NabroClientPrivateSoapOutEvent>(core_.Calls("Sender").back()).pluginResult,
                  0u);
    }
}

// A second sender with a slot of its own, so that replies handed to the wrong requester can be
// told apart when many requests run at once.
void OtherSender(AppLogic* core, uint32_t event, const void* payload, size_t size)
{
    RecordingSoapCore::From(core)->Record("OtherSender", event, payload, size);
}

// 32 requests of mixed rows at once with two senders, while another thread changes the web-proxy
// knowledge, replaces the cached password and the core's conference: every request is answered
// once on its own worker and reaped, and nothing is left allocated.
TEST_F(NabroClientSoapWorkerPortalNotes, ThirtyTwoMixedRequestsAtOnce)
{
    ASSERT_TRUE(standin_.Portal(prefix_, "core-user:tok"));
    std::atomic<bool> stop{false};
    std::thread changer(
        [&]
        {
            // The thread keeps changing what the workers read: the proxy state moves through 0, 2,
            // 2, the password flips between two values, and the conference comes and goes. When
            // the conference is empty, a row such as code 29 has to ask the portal first, so the
            // number of requests per row varies and is not checked.
            for (int i = 0; !stop.load(); ++i)
            {
                NabroClientPrivateSoapSetUsingWebProxy(i % 3 == 0 ? 0 : 2);
                NabroClientPrivateSetCachedPassword(i % 2 ? "password-one" : "password-two");
                core_.Update([&](RecordingSoapCoreFields& f)
                             { f.conferenceId = i % 2 ? "conf-a" : ""; });
                std::this_thread::yield();
            }
        });
    // Eight codes over 32 requests, so each code runs four times. The IDs 1000 to 1031 are unique,
    // which is what the bookkeeping of the answers rests on.
    const uint32_t codes[] = {12, 20, 54, 52, 29, 70, 24, 69};
    for (int i = 0; i < 32; ++i)
    {
        NabroClientPrivateSoapInEventSearch in{};
        in.head = {codes[i % 8], static_cast<uint32_t>(1000 + i)};
        in.limit = 5;
        // Odd numbers go to Sender and even ones to OtherSender. ID 1005 therefore belongs to
        // Sender, and the loop over the replies works the owner out again from the ID.
        Make(in, i % 2 ? Sender : OtherSender);
    }
    ASSERT_TRUE(core_.WaitForReaped(32, 30000));
    // The flag has to be set before the join, as the changer loops until it sees it. The workers
    // are finished by then, so the changes went on for as long as requests were running.
    stop.store(true);
    changer.join();
    EXPECT_EQ(core_.CallCount("SendEventSoapDestructThread"), 32u);
    std::set<uint32_t> answered;
    for (const char* slot : {"Sender", "OtherSender"})
    {
        for (const RecordingSoapCoreCall& call : core_.Calls(slot))
        {
            const auto head = As<NabroClientPrivateSoapOutEvent>(call);
            // Inserting an ID a second time reports false, so a request answered twice is caught
            // here. Together with the final size of 32 this means exactly one answer for each
            // request.
            EXPECT_TRUE(answered.insert(head.requestId).second) << head.requestId;
            EXPECT_EQ(std::string(slot) == "Sender", (head.requestId - 1000) % 2 == 1);
            EXPECT_EQ(call.thread.rfind("NabroClientNcsoapThread_", 0), 0u);
        }
    }
    EXPECT_EQ(answered.size(), 32u);
}

// Feature 11 of the signed-in user lifts the link request to the level that names the
// application; without it the elements stay out.
TEST_F(NabroClientSoapWorkerPortalNotes, FeatureLevelOfTheLink)
{
    ASSERT_TRUE(standin_.Portal(prefix_, "core-user:tok"));
    for (bool enabled : {true, false})
    {
        SCOPED_TRACE(enabled);
        core_.Update(
            [&](RecordingSoapCoreFields& f)
            {
                f.userFeaturesStored = true;
                f.userFeatures.count = 2;
                f.userFeatures.features[0] = {3, 1};
                // As with feature 12, the wanted feature stands behind an enabled one and is
                // present in both passes, once on and once off. The request must look at the
                // switch and not merely at the presence of the number.
                f.userFeatures.features[1] = {11, static_cast<uint8_t>(enabled ? 1 : 0)};
            });
        NabroClientPrivateSoapInEventLinkEndpoint link{};
        link.head = {NABRO_CLIENT_PRIVATE_SOAP_LINK_ENDPOINT, 2};
        std::strcpy(link.EID, "eid-1");
        Run(link, Sender);
        const std::string body = standin_.Requests(UserPath()).back().body;
        EXPECT_EQ(body.find("applicationName") != std::string::npos, enabled) << body;
    }
}

// Every other operation row: the action it sends, the service and the reply's size and code.
TEST_F(NabroClientSoapWorkerPortalNotes, RemainingOperationRows)
{
    ASSERT_TRUE(standin_.Portal(prefix_, "core-user:tok"));
    core_.Fields().conferenceId = "conf-9";
    const char* user = "NabroPortalUserService";
    const char* v11 = "v1_1/NabroPortalUserService";
    // The table also fixes which operations use the versioned service and which do not, and that
    // is not a matter of the topic: locking the current room goes to "v1_1" in the other table,
    // while codes 30 and 32 here send the same actions without it. Codes 24 and 74 share one
    // action and one reply size.
    const RowCase rows[] = {
        {9, user, "LogoutRequest", 20},
        {13, v11, "SearchByEntityIDRequest", 11672},
        {15, v11, "GetEntityByEntityIDRequest", 11672},
        {18, user, "DirectCallRequest", 20},
        {22, user, "RemoveFromMyContactsRequest", 20},
        {23, v11, "InviteToConferenceInput", 20},
        {24, v11, "GetParticipantsRequest", 14272},
        {25, user, "CreateRoomRequest", 1184},
        {26, user, "DeleteRoomRequest", 20},
        {27, user, "CreateRoomPINRequest", 20},
        {28, user, "RemoveRoomPINRequest", 20},
        {30, user, "LockRoomRequest", 20},
        {32, user, "UnlockRoomRequest", 20},
        {33, v11, "LeaveConferenceInput", 20},
        {35, v11, "MuteAudioRequest", 20},
        {36, v11, "UnmuteAudioRequest", 20},
        {38, v11, "StopVideoRequest", 20},
        {40, user, "CreateRoomURLRequest", 20},
        {41, user, "RemoveRoomURLRequest", 20},
        {42, user, "UpdatePasswordRequest", 20},
        {44, v11, "RemoveWebcastURLRequest", 20},
        {46, v11, "CreateWebcastPINRequest", 20},
        {47, v11, "RemoveWebcastPINRequest", 20},
        {49, v11, "RemoveModeratorPINRequest", 20},
        {61, v11, "getLoginAndWelcomeBannerRequest", 5144},
        {62, v11, "GetModeratorURLWithTokenRequest", 280},
        {66, v11, "GetParticipantsRequest", 20},  // no recorder: only the question goes out
        {73, v11, "LogoutAllOtherSessionsRequest", 20},
        {74, v11, "GetParticipantsRequest", 14272},
    };
    for (const RowCase& row : rows)
    {
        SCOPED_TRACE(row.code);
        // Zeroed room behind the head, as the codes have request structures of different sizes.
        // The texts the rows send are therefore empty; the table is about action, service and
        // reply and not about the contents.
        struct
        {
            NabroClientPrivateSoapInEvent head;
            uint8_t rest[4096];
        } in{};
        in.head = {row.code, 800 + row.code};
        // Counts this test's requests on all paths. The growth by one shows that the row sent a
        // single request, and the path comparison after it that it went to the right service.
        const size_t before = OwnRequests().size();
        Run(in, Sender);
        const auto requests = OwnRequests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().path, Path(row.service));
        EXPECT_EQ(Actions({requests.back()})[0], row.action);
        const RecordingSoapCoreCall reply = core_.Calls("Sender").back();
        EXPECT_EQ(reply.number, static_cast<uint32_t>(NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP));
        EXPECT_EQ(reply.payload.size(), row.replySize);
        const auto head = As<NabroClientPrivateSoapOutEvent>(reply);
        EXPECT_EQ(head.requestCode, row.code);
        EXPECT_EQ(head.requestId, 800 + row.code);
    }
    EXPECT_EQ(core_.CallCount("Sender"), std::size(rows));
    // Each row was given a sender, so nothing may come through the core up to this point. The
    // browser link below is made without one, and its reply is the first in this slot.
    EXPECT_EQ(core_.CallCount("SendOutEvent"), 0u);

    // The link through the browser is a plain GET to the portal the request names, its build
    // tag encoded.
    NabroClientPrivateSoapInEventBrowserLink link{};
    link.head = {NABRO_CLIENT_PRIVATE_SOAP_BROWSER_BASED_LINK_ENDPOINT, 11};
    std::snprintf(link.portal, sizeof link.portal, "%s", address_.c_str());
    std::strcpy(link.EID, "eid-b");
    std::strcpy(link.cookie, "c00kie");
    const size_t before = OwnRequests().size();
    Run(link, nullptr);
    const auto requests = OwnRequests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().method, "GET");
    // The path has two slashes in the middle: the portal's address ends in "/services/" and the
    // link's own path begins with a slash. The comparison stops after "version=", because the
    // build tag behind it is not fixed.
    EXPECT_EQ(
        requests.back().path.rfind(prefix_ + "/services//linkendpoint.ajax?id=eid-b&version=", 0),
        0u)
        << requests.back().path;
    EXPECT_EQ(requests.back().Header("Cookie"), "c00kie");
    const auto reply = core_.Calls("SendOutEvent").back();
    EXPECT_EQ(reply.payload.size(), 20u);
    EXPECT_EQ(As<NabroClientPrivateSoapOutEvent>(reply).requestCode, 11u);
}

// The sign-ins run the worker's steps around their roads: the exception of another account is
// dropped first, the proxy is looked for the portal the sign-in names, and the worker is reaped.
TEST_F(NabroClientSoapWorkerPortalNotes, SignInsRunTheStepsAroundTheirRoads)
{
    // The core has no proxy to offer but is asked nonetheless, and the question itself is what
    // gets recorded. The portal names end in ".example", a reserved ending, so no real portal is
    // reached; the checks are about the steps around the sign-in.
    core_.Update([](RecordingSoapCoreFields& f) { f.collectWebProxy = false; });
    NabroClientPrivateSoapInEventLogIn logIn{};
    logIn.head = {NABRO_CLIENT_PRIVATE_SOAP_LOGIN, 8};
    std::strcpy(logIn.portal, "https://signin.example/services/");
    std::strcpy(logIn.userName, "alice");
    std::strcpy(logIn.password, "pw");
    Run(logIn, nullptr);
    const auto cleared = core_.Calls("ClearCertificateExceptionIfOtherAccount");
    ASSERT_EQ(cleared.size(), 1u);
    // The user name comes first and the portal second, both from the sign-in request. Had the
    // worker taken the door's values, "copy-user" and the fixture's address would be recorded
    // here.
    EXPECT_EQ(cleared[0].texts,
              (std::vector<std::string>{"alice", "https://signin.example/services/"}));
    auto asked = core_.Calls("CollectWebProxyConfiguration");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].texts[0], "https://signin.example/services/");

    NabroClientPrivateSoapInEventRoomKey guest{};
    guest.head = {NABRO_CLIENT_PRIVATE_SOAP_GUEST_LINK, 57};
    std::strcpy(guest.portal, "https://guest.example/services/");
    std::strcpy(guest.roomKey, "rk");
    Run(guest, nullptr);
    asked = core_.Calls("CollectWebProxyConfiguration");
    ASSERT_EQ(asked.size(), 2u);
    // The second question names the guest's portal. The worker must take the address from the
    // request at hand and not reuse the one of the sign-in before it.
    EXPECT_EQ(asked[1].texts[0], "https://guest.example/services/");
    EXPECT_EQ(core_.CallCount("SendEventSignedOutNabroClientThread"), 0u);
    EXPECT_EQ(core_.CallCount("SendOutEvent"), 0u);
    EXPECT_EQ(core_.CallCount("SendEventSoapDestructThread"), 2u);
}

// The SHA-256 of a certificate file, by OpenSSL, as lowercase hex.
std::string CertificateSha256(const std::string& path)
{
    // A file that cannot be opened, read or hashed yields an empty text, which the caller rules
    // out by asking for 64 characters. The digest is taken over the certificate's binary form, so
    // line breaks or text around it in the file make no difference.
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return "";
    X509* certificate = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    std::string hex;
    if (certificate && X509_digest(certificate, EVP_sha256(), digest, &length))
    {
        static const char* kDigits = "0123456789abcdef";
        for (unsigned int i = 0; i < length; ++i)
        {
            // The upper four bits give the first digit and the lower four the second: the byte
            // 0xAF becomes "af". SHA-256 has 32 bytes and so yields 64 digits.
            hex += kDigits[digest[i] >> 4];
            hex += kDigits[digest[i] & 15];
        }
    }
    // Freeing a null certificate is allowed, so the path on which reading failed needs no branch
    // of its own.
    X509_free(certificate);
    return hex;
}

// Takes over the portal fixture unchanged; the name puts the certificate tests in a suite of their
// own.
class NabroClientSoapWorkerPortalCertificate : public NabroClientSoapWorkerPortalNotes
{
};

// The key is the stored exception in the form "portal address;user;fingerprint", where the
// fingerprint may still be missing. An empty keyAfter means that the key must be the same as
// before the request.
struct ExceptionCase
{
    const char* name;
    std::string key;
    uint32_t code;
    bool connects;
    std::string keyAfter;  // what the stored key is afterwards
};

// The stored certificate exception lets exactly the certificate it names through, for the user and
// portal it names; a key stored without the certificate gains the one the portal presented at the
// check that failed.
TEST_F(NabroClientSoapWorkerPortalCertificate, ExceptionNamesPortalUserAndCertificate)
{
    LogCapture log("warning");
    const std::string fingerprint = CertificateSha256(kPki + "/unknown.pem");
    ASSERT_EQ(fingerprint.size(), 64u);
    ASSERT_TRUE(standin_.Portal(prefix_, "core-user:tok"));
    const std::string host = "127.0.0.1:" + std::to_string(standin_.Port("https-unknown"));
    const std::string unknown = "https://" + host + prefix_ + "/services/";
    const std::string twoFields = unknown + ";core-user";
    const std::string wrong(64, 'a');
    // The order of the first two rows matters. The same two-field key fails in the first, where no
    // certificate has been seen yet, and passes in the second, because the failed check remembered
    // what the portal presented; the key then gains the fingerprint. The later rows change one
    // part at a time: certificate, user, host, port, and finally a guest's request. The fourth row
    // writes the scheme in capitals and must still match.
    const ExceptionCase cases[] = {
        {"no failed check yet", twoFields, 20, false, twoFields},
        {"after the failed check", twoFields, 20, true, twoFields + ";" + fingerprint},
        {"named", unknown + ";core-user;" + fingerprint, 20, true, ""},
        {"host in capitals, no scheme",
         "HTTPS://" + host + prefix_ + "/services/;core-user;" + fingerprint, 20, true, ""},
        {"another certificate", unknown + ";core-user;" + wrong, 20, false, ""},
        {"another user", unknown + ";other-user;" + fingerprint, 20, false, ""},
        {"another host",
         "https://localhost:" + std::to_string(standin_.Port("https-unknown")) + prefix_ +
             "/services/;core-user;" + fingerprint,
         20, false, ""},
        {"another port",
         "https://127.0.0.1:" + std::to_string(standin_.Port("https")) + prefix_ +
             "/services/;core-user;" + fingerprint,
         20, false, ""},
        {"a guest request", unknown + ";copy-user;" + fingerprint, 55, false, ""},
    };
    size_t connected = 0;
    for (const ExceptionCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The key is written anew for each row, so a key that was extended by one row is not
        // carried to the next.
        core_.Update([&](RecordingSoapCoreFields& f) { f.certificateException = c.key; });
        NabroClientPrivateSoapInEvent in{c.code, 1};
        Run(in, Sender, unknown);
        const auto reply = As<NabroClientPrivateSoapOutEvent>(core_.Calls("Sender").back());
        if (c.connects)
            ++connected;
        EXPECT_EQ(OwnRequests().size() >= connected, true);
        // 60 is the plug-in result expected when the certificate is refused. The comparison works
        // both ways: a row that should connect must not show it, and one that should not must show
        // exactly this and no other failure.
        EXPECT_EQ(reply.pluginResult == 60, !c.connects) << reply.pluginResult;
        EXPECT_EQ(core_.Snapshot().certificateException, c.keyAfter.empty() ? c.key : c.keyAfter);
    }
    size_t reached = 0;
    for (const StandinRequest& r : OwnRequests()) reached += r.listener == "https-unknown";
    // A refused certificate ends the connection before the request is sent, so the https listener
    // sees just the requests of the rows that connect. That makes 3 here: the second, third and
    // fourth row.
    EXPECT_EQ(reached, connected);
    // The warning is written for the 3 connections the exception let through and for the one row
    // whose key names another certificate, 4 in all. The other refused rows write no such line.
    EXPECT_EQ(
        log.CountContaining(RUX_LOG_WARNING, "Certificate chain of host 127.0.0.1 not verified"),
        connected + 1);  // the one refused for naming another certificate
}

// The scheme and redirect rules of the login-type request.
TEST(NabroClientSoapWorkerAddress, SchemesAndRedirects)
{
    struct Scheme
    {
        const char* in;
        bool added;
        const char* out;
    } schemes[] = {
        {"portal.example/services/", true, "https://portal.example/services/"},
        {"http://portal.example", false, "http://portal.example"},
        {"https://portal.example", false, "https://portal.example"},
    };
    for (const Scheme& s : schemes)
    {
        char text[257];
        std::snprintf(text, sizeof text, "%s", s.in);
        EXPECT_EQ(NabroClientPrivateAddHttpScheme(text, sizeof text), s.added) << s.in;
        EXPECT_STREQ(text, s.out);
    }
    char upgrade[257] = "http://p.example/services/";
    EXPECT_TRUE(NabroClientPrivateUpgradeToHttps(upgrade, sizeof upgrade));
    EXPECT_STREQ(upgrade, "https://p.example/services/");
    // The second call meets an address that is https by now and reports false. A caller can thus
    // take true to mean that the scheme has just changed.
    EXPECT_FALSE(NabroClientPrivateUpgradeToHttps(upgrade, sizeof upgrade));

    // The first row is accepted: the host matches apart from letter case, and the target keeps the
    // redirect's spelling but is cut behind "services/", so "x?y" is dropped. Another host is
    // refused, yet its target is already filled in, so a caller has to go by the return value and
    // not by the text. A redirect that stays on http, an address that was https before, a path
    // without "services/" and an empty address are refused with an empty target.
    struct Redirect
    {
        const char* address;
        const char* redirect;
        bool accepted;
        const char* target;
    } redirects[] = {
        {"http://p.example/services/", "https://P.example/services/x?y", true,
         "https://P.example/services/"},
        {"http://p.example/services/", "https://other.example/services/", false,
         "https://other.example/services/"},
        {"http://p.example/services/", "http://p.example/services/", false, ""},
        {"https://p.example/services/", "https://p.example/services/", false, ""},
        {"http://p.example/services/", "https://p.example/elsewhere", false, ""},
        {"", "https://p.example/services/", false, ""},
    };
    for (const Redirect& r : redirects)
    {
        // Emptied for each row, so that an expected empty target shows that the function left the
        // buffer alone or cleared it, and not what the row before had put there.
        char target[257] = {};
        EXPECT_EQ(NabroClientPrivateIsSecureRedirect(r.address, r.redirect, target), r.accepted)
            << r.address << " -> " << r.redirect;
        EXPECT_STREQ(target, r.target);
    }
}
}  // namespace

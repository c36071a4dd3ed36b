/*
 * Drives a conference client against a scripted manager over real connections and checks what both
 * sides see. The fixture creates the client, whose callbacks write each event as a text line into
 * a shared, locked list, and the tests compare that list, the client's log and the documents the
 * manager received. Documents go to the client as commands or acknowledgements built from typed
 * fragments, and a test clock moves the timeouts. The manager has to be scripted before the start
 * parameters are taken from it, and a client created before it is started. The last tests need no
 * client: they build connect requests and run the path choice directly, with a table answering the
 * web-proxy searches.
 */
#include "AppEmcpClient.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AppEmcpInternal.h"
#include "AppNcapClient.h"
#include "AppNcapTransaction.h"
#include "RuxChildProcess.h"
#include "RuxCsEmcp.h"
#include "RuxCsEmcpScriptedManager.h"
#include "RuxCsNabroScriptedProxy.h"
#include "RuxCsTestValues.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"
#include "RuxTestPath.h"

namespace
{
// ---- The manager's documents, typed from the EMCP message tables ----

const char kNs[] = "xmlns:RuxCsEmcpParser=\"https://schemas.nabro.invalid/ns/RuxCsEmcpParser.xsd\"";

// Leaves the root element open; Command and Ack append their body and close it. The version text
// is read when the document is built, so it follows the compatibility mode in force at that
// moment. The sender "NM" is the same id that Direct() passes as the manager's id.
std::string Head(const std::string& messageId)
{
    return std::string("<RuxCsEmcpParser:EmcpMessage ") + kNs + "><Version>" +
           RuxCsEmcpGetVersionCStr() + "</Version><SenderId>NM</SenderId><MessageId>" + messageId +
           "</MessageId>";
}

// The numeric id becomes the document's MessageId, and Response() later finds the client's answer
// by that same number. Two commands with one id on a connection could not be told apart.
std::string Command(const std::string& content, uint32_t messageId)
{
    return Head(std::to_string(messageId)) + "<Command>" + content +
           "</Command></RuxCsEmcpParser:EmcpMessage>";
}

// The default id is the literal text "{MessageId}", used in the answers scripted before any
// request exists. An acknowledgement sent by hand with Send needs the real MessageId of the
// notification it answers, as the held EndpointChanged does.
std::string Ack(const std::string& content, const std::string& messageId = "{MessageId}")
{
    return Head(messageId) + "<Acknowledgement>" + content +
           "</Acknowledgement></RuxCsEmcpParser:EmcpMessage>";
}

// Only the content of the acknowledgement; Ack() puts the head and the closing tags around it. The
// participant id P-42 is what the first test reads back through the client.
const std::string kJoinOk =
    "<Join><Version>NM-5.1</Version><SessionId>S1</SessionId>"
    "<ParticipantId>P-42</ParticipantId></Join>";

// The tests expect the text "(absent)" for an element the document does not contain, so a missing
// result code can be compared like an ordinary value.
std::string Field(const std::string& document, const std::string& element)
{
    return RuxCsEmcpScriptedManager::ElementText(document, element);
}

// A plain text search for the opening tag in its three spellings, at any depth of the document.
// The character after the name matters: looking for "Join" must not match "<JoinConf>", and
// "AppEvent" must not match "<AppEventMsg>".
bool Is(const std::string& document, const std::string& kind)
{
    return document.find("<" + kind + ">") != std::string::npos ||
           document.find("<" + kind + "/>") != std::string::npos ||
           document.find("<" + kind + " ") != std::string::npos;
}

// Copies by length, so a text with a zero byte inside stays whole. A null string becomes "(null)"
// and shows up in the compared event line instead of ending the test run.
std::string S(const RuxString* s)
{
    return s ? std::string(RuxStringData(s), RuxStringLength(s)) : std::string("(null)");
}

// Runs the system's base64 tool on the text (independent of the client's coder).
std::string Base64(const std::string& text, const char* option)
{
    // mkstemp replaces the X characters in place, so the name must be a writable array and not a
    // string literal.
    char name[] = "/tmp/emcpapp-b64-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        return "(mkstemp failed)";
    FILE* f = fdopen(fd, "w");
    // fputs ends at the first zero byte, so the input must be text. The callers pass base64 text
    // or an XML document; binary data appears only in the output.
    std::fputs(text.c_str(), f);
    std::fclose(f);
    std::string command = std::string("base64 ") + option + " " + name;
    FILE* p = popen(command.c_str(), "r");
    // The output is appended by byte count, not as a C string, so decoded data with a zero byte in
    // it arrives complete. If the tool could not be run the result stays empty and the caller's
    // comparison fails.
    std::string out;
    char buffer[256];
    size_t n;
    while (p && (n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    if (p)
        pclose(p);
    std::remove(name);
    return out;
}

std::string Base64Decode(const std::string& text)
{
    return Base64(text, "-d");
}

std::string Base64Encode(const std::string& text)
{
    // The option -w0 turns off the tool's line wrapping. Without it the encoded BindUser document,
    // longer than one output line, would carry line breaks into the AppMsg element.
    std::string out = Base64(text, "-w0");
    return out;
}

// ---- The client core stand-in: records events as lines and closes the records ----

struct Core
{
    // Guards the two lists. Events and application messages arrive on the client's threads while
    // the test thread reads, counts and empties the lists.
    std::mutex mutex;
    std::vector<std::string> events;
    // Set by Create() once the client exists. OnEvent needs it to reach the endpoint that takes
    // the records back, so it must be in place before the client is started.
    AppEmcpClient* client = nullptr;
    bool appMessageAnswer = true;
    // Atomic because the test thread sets and clears it while the endpoint client's threads read
    // it for incoming messages.
    std::atomic<AppNcapClient*> ncap{nullptr};  // takes the application messages when set
    std::vector<std::string> appMessages;

    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(line);
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    // Swaps the list out under one lock, so no event can slip in between reading and clearing.
    // What a test sees afterwards is only what happened since this call, which is why many tests
    // call it just to drop the registration event.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
    // Compares whole lines: counting "1" does not count "1 code 2" or "12 3". Only events that
    // came since the last Take() are still in the list.
    size_t Count(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::count(events.begin(), events.end(), line);
    }
};

// The payload of a record event holds the address of the record, not the record itself, so the
// size to expect is that of a pointer. memcpy reads it without assuming alignment. A payload of
// another size gives null, and a Close operation that refuses null then leaves the mark "(not
// closed)" in the event line.
template <typename Record>
Record* Payload(const void* payload, size_t size)
{
    Record* record = nullptr;
    if (payload && size == sizeof record)
        std::memcpy(&record, payload, sizeof record);
    return record;
}

// Turns an event into one line, its number followed by the details: a StartRing from alice for 30
// seconds becomes "10 alice 30". Anything out of order is written into the same line, so a plain
// comparison in the test also catches a bad payload or a record that was not taken back.
void OnEvent(int32_t event, const void* payload, size_t size, void* userData)
{
    auto* core = static_cast<Core*>(userData);
    AppEmcpEndpoint* endpoint = AppEmcpClientGetEndpoint(core->client);
    std::string line = std::to_string(event);
    // Events without a record leave this true; the record events replace it with the answer of
    // their Close operation.
    bool closed = true;
    switch (event)
    {
        case APP_EMCP_EVENT_ERROR:
        {
            // Stays -1 when the payload does not have the size of a code, so such an event reads
            // "1 code -1" and matches no expected line.
            int32_t code = -1;
            if (size == sizeof code)
                std::memcpy(&code, payload, sizeof code);
            line += " code " + std::to_string(code);
            break;
        }
        case APP_EMCP_EVENT_JOIN:
        {
            auto* r = Payload<AppEmcpEndpointJoinRequest>(payload, size);
            line += " " + S(AppEmcpEndpointJoinRequestGetConferenceId(r)) + " " +
                    S(AppEmcpEndpointJoinRequestGetRouterAddress(r)) + " " +
                    S(AppEmcpEndpointJoinRequestGetRouterId(r));
            // The fields are copied into the line before this call, because the record belongs to
            // this callback only until it is given back.
            closed = AppEmcpEndpointJoinClose(endpoint, r);
            break;
        }
        case APP_EMCP_EVENT_LEAVE:
            closed = AppEmcpEndpointLeaveClose(endpoint,
                                               Payload<AppEmcpEndpointLeaveRequest>(payload, size));
            break;
        case APP_EMCP_EVENT_INVITE:
        {
            auto* r = Payload<AppEmcpEndpointInviteRequest>(payload, size);
            line += " " + S(AppEmcpEndpointInviteRequestGetSource(r)) + " " +
                    std::to_string(AppEmcpEndpointInviteRequestGetDuration(r));
            closed = AppEmcpEndpointInviteClose(endpoint, r);
            break;
        }
        case APP_EMCP_EVENT_CANCEL:
            closed = AppEmcpEndpointCancelClose(
                endpoint, Payload<AppEmcpEndpointCancelRequest>(payload, size));
            break;
        case APP_EMCP_EVENT_CALLING:
        {
            auto* r = Payload<AppEmcpEndpointCallingRequest>(payload, size);
            line += " " + S(AppEmcpEndpointCallingRequestGetTarget(r));
            closed = AppEmcpEndpointCallingClose(endpoint, r);
            break;
        }
        case APP_EMCP_EVENT_REJECT:
        {
            auto* r = Payload<AppEmcpEndpointRejectRequest>(payload, size);
            line += " " + std::to_string(AppEmcpEndpointRejectRequestGetReason(r));
            closed = AppEmcpEndpointRejectClose(endpoint, r);
            break;
        }
        // The events that carry no record and no code end here. A payload on one of them is
        // written into the line so that the comparison fails.
        default:
            if (payload || size)
                line += " (unexpected payload)";
            break;
    }
    if (!closed)
        line += " (not closed)";
    core->Add(line);
}

// The returned value decides how the manager's AppMsg command is answered: true leaves the result
// code out, false gives "unknown". With an NCAP client set the message goes straight to it and is
// not recorded here.
bool OnAppMessage(const char* bytes, size_t length, void* userData)
{
    auto* core = static_cast<Core*>(userData);
    // Loaded once and used for both the check and the call. A second load could see null when the
    // test clears the pointer in between.
    if (AppNcapClient* ncap = core->ncap.load())
        return AppNcapClientReceiveMessage(ncap, bytes, length);
    std::lock_guard<std::mutex> lock(core->mutex);
    // Recorded before the answer is given, so a refused message is in the list as well.
    core->appMessages.emplace_back(bytes, length);
    return core->appMessageAnswer;
}

// Start parameters over std::string storage.
struct Params
{
    // These strings own the texts that the raw pointers in p refer to. The pointers are valid only
    // while this object lives and until a string is changed.
    std::string managerAddress, managerId, locationTag, nabroProxyAddress, nabroProxyPort,
        reverseProxyAddress, reverseProxyPort, webProxyAddress, webProxyPort, webProxyUserName,
        webProxyPassword, systemVersion, externalAddress, caList, portalVersion,
        serverCertificateFingerprint;
    std::optional<AppWpadWebProxyQuery> serverDiscovery, proxyDiscovery;
    AppEmcpClientStartParams p{};

    // An empty string becomes null, which the client treats the same way: not given. A test
    // therefore takes a parameter away by assigning "", as the failed-start test does with the
    // manager's id.
    static const char* C(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }
    // Refreshes every pointer from the strings. It has to run again after a change, since
    // assigning a string can move its buffer; passing get() directly at each use takes care of
    // that. Numbers and flags are set on p itself and are left alone here.
    const AppEmcpClientStartParams* get()
    {
        p.managerAddress = C(managerAddress);
        p.managerId = C(managerId);
        p.locationTag = C(locationTag);
        p.nabroProxyAddress = C(nabroProxyAddress);
        p.nabroProxyPort = C(nabroProxyPort);
        p.reverseProxyAddress = C(reverseProxyAddress);
        p.reverseProxyPort = C(reverseProxyPort);
        p.webProxyAddress = C(webProxyAddress);
        p.webProxyPort = C(webProxyPort);
        p.webProxyUserName = C(webProxyUserName);
        p.webProxyPassword = C(webProxyPassword);
        p.systemVersion = C(systemVersion);
        p.externalAddress = C(externalAddress);
        p.caList = C(caList);
        p.portalVersion = C(portalVersion);
        p.serverCertificateFingerprint = C(serverCertificateFingerprint);
        // Points into the optional held by this object, or is null when the test gave no query.
        p.serverDiscovery = serverDiscovery ? &*serverDiscovery : nullptr;
        p.proxyDiscovery = proxyDiscovery ? &*proxyDiscovery : nullptr;
        return &p;
    }
};

// Takes the discovery methods first, while AppWpadInitWebProxyQuery takes them last. With 0
// methods the query exists but asks for no discovery, which the tests use to switch one of the two
// records off.
AppWpadWebProxyQuery Query(int32_t methods, const char* destination, const char* script)
{
    AppWpadWebProxyQuery q{};
    AppWpadInitWebProxyQuery(&q, destination, script, methods);
    return q;
}

// Web-proxy answers per destination for the ladder; every search is recorded.
struct WebProxyTable
{
    // Maps the host being searched for to the web proxy's host and port. A host that is not listed
    // has no web proxy.
    std::map<std::string, std::pair<std::string, uint16_t>> answers;
    std::vector<std::string> searches;  // "destination flags"

    // Returns the port, with 0 meaning no web proxy; the host buffer is written only when there is
    // one. The search is recorded before the table is consulted, so searches without a result are
    // listed too.
    static uint16_t Lookup(void* data, const AppEmcpWebProxySearch* search, char* host,
                           size_t hostSize)
    {
        auto* table = static_cast<WebProxyTable*>(data);
        table->searches.push_back(std::string(search->destination) + " " +
                                  std::to_string(search->discoveryMethods));
        const auto found = table->answers.find(search->destination);
        if (found == table->answers.end())
            return 0;
        std::snprintf(host, hostSize, "%s", found->second.first.c_str());
        return found->second.second;
    }
};

// Owns what a client needs around it: the test clock, the socket and timer loop, the counting
// allocator, the scripted manager and the event list. A test picks its steps from Create,
// StartManager, Register and ToUpdating, and may go through several clients one after another,
// calling Destroy and resetting the manager in between.
class EmcpClientTest : public ::testing::Test
{
protected:
    // The clock is put in place before the loop and before any client, so that their timers run on
    // test time from the start. TearDown removes it only after both are gone.
    void SetUp() override
    {
        ASSERT_TRUE(AppEmcpClientInitialize());
        ASSERT_TRUE(AppWpadInitialize());
        clock.emplace();
        ASSERT_NE(RuxSocketTimerLoopConstruct(&loop, "Core loop", 0, RuxAllocatorGetDefault()),
                  nullptr);
    }
    void TearDown() override
    {
        // The client goes first because it uses the loop and is still connected to the manager;
        // loop, manager and clock follow in that order.
        Destroy();
        RuxSocketTimerLoopDestruct(&loop);
        manager.reset();
        clock.reset();
        // The compatibility mode belongs to the process, not to a client, and a start with another
        // portal version changes it. Without the reset the next test would type its manager
        // documents with the wrong EMCP version.
        RuxCsEmcpSetCompatibilityMode(0);
        AppWpadUninitialize();
        AppEmcpClientUninitialize();
    }
    void Create(bool withAppMessages = true, const char* endpointId = "EP-7")
    {
        // The client allocates from the counting test allocator, while the loop uses the default
        // one, so the block count in Destroy() covers the client alone. Without application
        // messages the callback is null and the client has to refuse them by itself.
        client = AppEmcpClientCreate(endpointId, OnEvent, withAppMessages ? OnAppMessage : nullptr,
                                     &core, &loop, allocator.get());
        ASSERT_NE(client, nullptr);
        core.client = client;
    }
    void Destroy()
    {
        // Makes a second call do nothing. Tests may destroy their client early, and TearDown calls
        // this again.
        if (!client)
            return;
        AppEmcpClientDestroy(client);
        client = nullptr;
        // Once the client is gone, every block it took must have been given back. This is the leak
        // check behind each test that creates a client.
        EXPECT_EQ(allocator.liveBlocks(), 0u);
    }
    // Scripts an answer for each request a client makes on its own, before any client connects.
    // Calling it again replaces the former manager. With no TLS settings the manager speaks plain
    // TCP.
    void StartManager(const RuxCsEmcpScriptedManager::Tls* tls = nullptr)
    {
        manager.emplace(tls);
        ASSERT_TRUE(manager->Ready());
        ASSERT_TRUE(manager->Answer("ConnCheck", Ack("<ConnCheck/>")));
        ASSERT_TRUE(manager->Answer("Join", Ack(kJoinOk)));
        ASSERT_TRUE(manager->Answer("Heartbeat", Ack("<Heartbeat/>")));
        ASSERT_TRUE(manager->Answer("EndpointChanged", Ack("<EndpointChanged/>")));
        ASSERT_TRUE(manager->Answer("AppEvent", Ack("<AppEvent/>")));
        ASSERT_TRUE(manager->Answer("Exit", Ack("<Exit/>")));
    }
    Params Direct()
    {
        Params params;
        // Without a running manager the parameters get a stand-by address, which is enough for
        // tests that fail before connecting. A test that wants to register must therefore call
        // StartManager() first.
        params.managerAddress = manager ? manager->Address() : "127.0.0.1:9";
        params.managerId = "NM";
        params.locationTag = "Lab 3";
        params.systemVersion = "7.2.1";
        params.externalAddress = "198.51.100.7";
        // Compatibility mode 0: the EMCP version the manager's typed documents carry.
        params.portalVersion = "3.0.0";
        params.p.preferredPath = 1;
        // Zero asks for the default; the first test finds 40 in the Join that goes out.
        params.p.heartbeatTimeout = 0;
        params.p.precedence = -1;
        return params;
    }
    // Manager answering, client created and started: REGISTERED.
    void Register()
    {
        // Manager, client, parameters, start: the parameters take the manager's address, so the
        // manager comes first. The wait is needed because Start only queues the attempt for the
        // client's own thread. The registration event stays in the list until a test takes it.
        StartManager();
        Create();
        Params params = Direct();
        ASSERT_TRUE(AppEmcpClientStart(client, params.get()));
        ASSERT_TRUE(
            AppEmcpClientWaitForState(client, APP_EMCP_STATE_REGISTERED, RuxTimeFromSeconds(5)));
    }
    // Sends the manager's StartUpdates command, so the client must be registered already. The
    // state changes on another thread, hence the wait.
    void ToUpdating()
    {
        ASSERT_TRUE(manager->Send(Conn(), Command("<StartUpdates/>", nextId++)));
        ASSERT_TRUE(
            AppEmcpClientWaitForState(client, APP_EMCP_STATE_UPDATING, RuxTimeFromSeconds(5)));
    }
    // Index of the latest connection, the one a restarted or reconnected client is using. There
    // must be at least one: with none, the subtraction would wrap round to the largest size_t.
    size_t Conn() { return manager->Connections() - 1; }
    // Counts only notifications the client sent of its own accord on the latest connection. Its
    // answers to commands are left out, so the answer to an EndpointStatus command is not mistaken
    // for a status change.
    std::vector<std::string> Received(const std::string& kind)
    {
        std::vector<std::string> out;
        for (const std::string& doc : manager->Received(Conn()))
            if (Is(doc, "Notification") && Is(doc, kind))
                out.push_back(doc);
        return out;
    }
    // The count covers the whole connection, not just what is new, so a test waiting for one more
    // document must raise its expected total.
    bool WaitReceived(const std::string& kind, size_t count)
    {
        return RuxTestWaitFor([&] { return Received(kind).size() >= count; });
    }
    // The manager's answer to command `id`, or "" when none came.
    std::string Response(uint32_t id)
    {
        // Stays empty when the wait runs out, so the caller's comparison fails instead of the test
        // hanging. The first answer with the id is taken, which is why each command gets a fresh
        // id from nextId.
        std::string answer;
        RuxTestWaitFor(
            [&]
            {
                for (const std::string& doc : manager->Received(Conn()))
                    if (Is(doc, "Response") && Field(doc, "MessageId") == std::to_string(id))
                    {
                        answer = doc;
                        return true;
                    }
                return false;
            });
        return answer;
    }
    bool WaitEvent(const std::string& line, size_t count = 1)
    {
        // Looks only at events not yet taken. Before waiting for a repeated event a test must take
        // the earlier one, or the wait is over at once.
        return RuxTestWaitFor([&] { return core.Count(line) >= count; });
    }
    // The endpoint client wrapped by the client under test. The callbacks compare the handle they
    // are given with this one, so a test that calls them directly has to pass it.
    RuxCsEpClient* Own() { return AppEmcpClientGetEndpointClient(client); }

    std::optional<RuxTestClock> clock;
    RuxSocketTimerLoop loop;
    RuxTestAllocator allocator;
    std::optional<RuxCsEmcpScriptedManager> manager;
    Core core;
    AppEmcpClient* client = nullptr;
    // Raised with every command, so that no two commands in a test share an id.
    uint32_t nextId = 100;
};

TEST_F(EmcpClientTest, RegistersDirectlyAndStartsUpdating)
{
    LogCapture log;
    Register();
    // One registration gives exactly one event; the later check of an empty list shows that the
    // step to updating raises no second one.
    EXPECT_EQ(core.Take(), (std::vector<std::string>{"2"}));
    const auto docs = manager->Received(0);
    // An assertion rather than an expectation, because the next lines index the first two
    // documents. The order is fixed: the connection check goes out before the Join.
    ASSERT_GE(docs.size(), 2u);
    EXPECT_TRUE(Is(docs[0], "ConnCheck"));
    ASSERT_TRUE(Is(docs[1], "Join"));
    EXPECT_EQ(Field(docs[1], "SenderId"), "EP-7");
    EXPECT_EQ(Field(docs[1], "LocationTag"), "Lab 3");
    EXPECT_EQ(Field(docs[1], "ExternalAddress"), "198.51.100.7");
    EXPECT_EQ(Field(docs[1], "HeartbeatTimeout"), "40");
    // The Join's Version is the client's system version (the head's Version comes first).
    EXPECT_NE(docs[1].find("<Join><Version>7.2.1</Version>"), std::string::npos) << docs[1];
    EXPECT_TRUE(AppEmcpClientIsRegistered(client));
    EXPECT_EQ(AppEmcpClientGetConnectionType(client), APP_EMCP_CONNECTION_DIRECT);
    RuxCsTestString id;
    ASSERT_NE(AppEmcpClientGetParticipantId(client, id.p()), nullptr);
    EXPECT_EQ(S(id.p()), "P-42");

    ToUpdating();
    EXPECT_EQ(AppEmcpClientGetState(client), APP_EMCP_STATE_UPDATING);
    EXPECT_TRUE(RuxTestWaitFor(
        [&] { return log.Messages(RUX_LOG_DEBUG, "Up time of AppEmcpClient is ").size() == 1; }));
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "Connecting to NabroManager " + manager->Address() + " with NM ID NM"),
              1u);
    EXPECT_TRUE(core.Take().empty());  // no second REGISTERED
}

TEST_F(EmcpClientTest, StatusUpdatesArePostponedRetriedAndTranslated)
{
    LogCapture log;
    Register();
    AppEmcpEndpoint* endpoint = AppEmcpClientGetEndpoint(client);
    // Before StartUpdates a change is kept and goes out when the updates start.
    ASSERT_TRUE(AppEmcpEndpointReportAnswer(endpoint, APP_EMCP_LAST_RING_ACCEPTED));
    EXPECT_TRUE(RuxTestWaitFor(
        [&] {
            return log.Count(RUX_LOG_DEBUG,
                             "Currently not updating. Ignoring Status change event") == 1;
        }));
    // The change was reported while merely registered: it is remembered but nothing is sent. Once
    // the updates start, the kept answer goes out without being reported again.
    EXPECT_TRUE(Received("EndpointChanged").empty());
    ToUpdating();
    ASSERT_TRUE(WaitReceived("EndpointChanged", 1));
    EXPECT_EQ(Field(Received("EndpointChanged")[0], "LastRing"), "Accepted");

    // Each code in turn, each acknowledged before the next.
    const struct
    {
        // Code 0 is not a ring code. It marks the row that cancels the call instead of answering
        // it, which fills LastAlert and leaves LastRing out.
        uint32_t code;
        const char* lastRing;
        const char* lastAlert;
    } cases[] = {{1, "Busy", "(absent)"},
                 {2, "Accepted", "(absent)"},
                 {3, "Rejected", "(absent)"},
                 {4, "NotAnswered", "(absent)"},
                 {0, "(absent)", "Canceled"}};
    // Running total of status notifications on this connection, starting with the kept one. The
    // five rows bring it to 6, the leave to 7, the postponed change to 8 and the retry to 9.
    size_t sent = 1;
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.lastRing);
        // The manager has the document before the client has handled the acknowledgement.
        // Reporting the next change in that gap would postpone it, and the row would test a
        // different path from the one meant.
        ASSERT_TRUE(RuxTestWaitFor([&] { return !endpoint->updating.load(); }));
        if (test.code)
            ASSERT_TRUE(AppEmcpEndpointReportAnswer(endpoint, test.code));
        else
            ASSERT_TRUE(AppEmcpEndpointReportCancelCall(endpoint));
        ASSERT_TRUE(WaitReceived("EndpointChanged", ++sent));
        const std::string doc = Received("EndpointChanged").back();
        EXPECT_EQ(Field(doc, "LastRing"), test.lastRing);
        EXPECT_EQ(Field(doc, "LastAlert"), test.lastAlert);
        EXPECT_EQ(Field(doc, "Ringing"), "false");
    }

    // ReportJoin sets the ids the next notification and the EndpointStatus answer carry.
    ASSERT_TRUE(RuxTestWaitFor([&] { return !endpoint->updating.load(); }));
    // Reporting the join sends no notification of its own: the total does not rise here, and the
    // exact count after the leave would be off by one if it did.
    ASSERT_TRUE(AppEmcpEndpointReportJoin(endpoint, "Conf-9", "Router-2"));
    const uint32_t status = nextId++;
    ASSERT_TRUE(manager->Send(Conn(), Command("<EndpointStatus/>", status)));
    const std::string answer = Response(status);
    EXPECT_EQ(Field(answer, "ConferenceId"), "Conf-9") << answer;
    EXPECT_EQ(Field(answer, "RouterId"), "Router-2");
    EXPECT_EQ(Field(answer, "LastRing"), "(absent)");

    // A second change while one is outstanding waits for the acknowledgement.
    ASSERT_TRUE(manager->Hold("EndpointChanged"));
    // With the answer held back, this notification stays outstanding, so the change reported next
    // must be postponed instead of sent.
    ASSERT_TRUE(AppEmcpEndpointReportLeave(endpoint));
    ASSERT_TRUE(WaitReceived("EndpointChanged", ++sent));
    ASSERT_TRUE(AppEmcpEndpointReportAnswer(endpoint, APP_EMCP_LAST_RING_BUSY));
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            return log.Count(RUX_LOG_DEBUG,
                             "Received Status Change event while updating. Postponed") == 1;
        }));
    EXPECT_EQ(Received("EndpointChanged").size(), sent);
    // The acknowledgement is now sent by hand and has to name the notification it belongs to, so
    // its id is read from the last document received.
    const std::string held = Field(Received("EndpointChanged").back(), "MessageId");
    ASSERT_TRUE(manager->Send(Conn(), Ack("<EndpointChanged/>", held)));
    // The acknowledgement releases the postponed change at once. The manager is still holding its
    // answers, so this notification remains unacknowledged and sets up the time-out that follows.
    ASSERT_TRUE(WaitReceived("EndpointChanged", ++sent));
    EXPECT_EQ(Field(Received("EndpointChanged").back(), "LastRing"), "Busy");

    // Unacknowledged: the endpoint client gives up after 8 s, the retry follows 5 s later.
    const size_t acks = log.Count(RUX_LOG_DEBUG, "Received an EMCP Endpoint changed event");
    clock->AdvanceSeconds(8);
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        { return log.Count(RUX_LOG_DEBUG, "Received an EMCP Endpoint changed event") > acks; }));
    EXPECT_EQ(Received("EndpointChanged").size(), sent);
    // Answering is switched on again before the retry falls due, so the repeated notification is
    // acknowledged normally.
    ASSERT_TRUE(manager->Answer("EndpointChanged", Ack("<EndpointChanged/>")));
    // Four of the five seconds: the retry must not have run yet. Waiting for the clock to be idle
    // gives the timers their chance to act, so the count of 0 means something. The one second
    // added afterwards completes the five.
    clock->AdvanceSeconds(4);
    ASSERT_TRUE(clock->WaitForIdle(1));
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Endpoint retry time expired"), 0u);
    clock->AdvanceSeconds(1);
    ASSERT_TRUE(WaitReceived("EndpointChanged", ++sent));
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Endpoint retry time expired"), 1u);
    EXPECT_EQ(Field(Received("EndpointChanged").back(), "LastRing"), "Busy");
}

TEST_F(EmcpClientTest, CommandsBecomeEventsWithRecords)
{
    Register();
    ToUpdating();
    core.Take();
    // Each row is a command, the event line it must cause and the result code of its answer. The
    // reject rows show the translation of the reason: NotAnswered arrives as 2, Rejected as 3,
    // System as 1 and Busy as 4.
    const struct
    {
        std::string command;
        std::string event;
        std::string result;  // "OK" accepted, "(absent)" for commands without a verdict
    } cases[] = {
        {"<JoinConf><ConferenceId>C-1</ConferenceId><DisplayName>Room</DisplayName><Resume>false"
         "</Resume><RouterId>R-1</RouterId><RouterAddress>10.0.0.5:4000</RouterAddress></JoinConf>",
         "14 C-1 10.0.0.5:4000 R-1", "(absent)"},
        {"<StartRing><Source>alice</Source><Duration>30</Duration></StartRing>", "10 alice 30",
         "(absent)"},
        {"<StopRing/>", "13", "(absent)"},
        {"<StartAlert><Target>bob</Target></StartAlert>", "11 bob", "(absent)"},
        {"<LeaveConf/>", "15", "(absent)"},
        {"<StopAlert><ReasonCode>NotAnswered</ReasonCode></StopAlert>", "12 2", "(absent)"},
        {"<StopAlert><ReasonCode>Rejected</ReasonCode></StopAlert>", "12 3", "(absent)"},
        {"<StopAlert><ReasonCode>System</ReasonCode></StopAlert>", "12 1", "(absent)"},
        {"<StopAlert><ReasonCode>Busy</ReasonCode></StopAlert>", "12 4", "(absent)"},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.command);
        const uint32_t id = nextId++;
        ASSERT_TRUE(manager->Send(Conn(), Command(test.command, id)));
        const std::string answer = Response(id);
        // The answer to the manager and the event to the core are both awaited, so the test does
        // not depend on which comes first.
        ASSERT_FALSE(answer.empty());
        // Accepted answers leave the OK result code out; a refusal says "unknown".
        EXPECT_EQ(Field(answer, "ResultCode"), test.result);
        ASSERT_TRUE(WaitEvent(test.event));
    }
    // Nine commands, nine events: none of them raised an extra one.
    EXPECT_EQ(core.Events().size(), std::size(cases));

    // A NULL record or endpoint is refused.
    LogCapture log;
    // The first call lacks only the record, the second also the endpoint. Each is refused with one
    // error line.
    EXPECT_FALSE(AppEmcpEndpointJoinClose(AppEmcpClientGetEndpoint(client), nullptr));
    EXPECT_FALSE(AppEmcpEndpointRejectClose(nullptr, nullptr));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "NULL parameter error!"), 2u);
}

TEST_F(EmcpClientTest, CallbacksFromAnotherEndpointClientAreRefused)
{
    Register();
    core.Take();
    LogCapture log;
    const RuxCsEpClientCallbacks* table = AppEmcpClientCallbacks();
    // A different endpoint client with the right user data. Only the handle differs, so it alone
    // must be what makes the callbacks refuse.
    RuxCsEpClient stranger{};
    RuxCsTestString text("x");
    table->joinConf(&stranger, client, nullptr, text.p(), text.p(), false, text.p(), text.p(),
                    nullptr, nullptr);
    table->leaveConf(&stranger, client);
    table->startRing(&stranger, client, nullptr, text.p(), 5, nullptr);
    table->startAlert(&stranger, client, nullptr, text.p(), nullptr);
    // From the client's own handle this status would raise "1 code 2". From the stranger it must
    // raise nothing and leave the registration as it is.
    table->statusChanged(&stranger, client, RUXCSEPCLIENT_Status_BadVersion,
                         RUXCSEPCLIENT_State_Running);
    for (const char* text : {"Bad handle in EmcpJoinConfCB", "Bad handle in EmcpLeaveConfCB",
                             "Bad handle in EmcpStartRingCB", "Bad handle in EmcpStartAlertCB",
                             "Bad handle in EmcpStatusChangedCB"})
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, text), 1u) << text;
    EXPECT_TRUE(core.Events().empty());
    EXPECT_TRUE(AppEmcpClientIsRegistered(client));
}

// Calls the status callback directly with pairs of status and endpoint state and compares the
// events and the state that follow. The same status can mean different things: ContactLost while
// running and registered gives 6 and 3, a lost network and the end of the registration, but while
// joining it gives only 5, a failed attempt. A status past the known range is reported as "1 code
// 1".
TEST_F(EmcpClientTest, StatusChangesTable)
{
    Register();
    core.Take();
    const RuxCsEpClientCallbacks* table = AppEmcpClientCallbacks();
    const uint32_t joining = RUXCSEPCLIENT_State_Joining;
    const uint32_t running = RUXCSEPCLIENT_State_Running;
    const struct
    {
        uint32_t status;
        uint32_t epState;
        uint32_t before;  // the client's state set first
        std::vector<std::string> events;
        uint32_t after;
    } cases[] = {
        {RUXCSEPCLIENT_Status_OK,
         running,
         APP_EMCP_STATE_CONNECTING,
         {"2"},
         APP_EMCP_STATE_REGISTERED},
        {RUXCSEPCLIENT_Status_ContactLost,
         running,
         APP_EMCP_STATE_REGISTERED,
         {"6", "3"},
         APP_EMCP_STATE_CONNECTING},
        {RUXCSEPCLIENT_Status_NmSysErr,
         running,
         APP_EMCP_STATE_CONNECTING,
         {"6"},
         APP_EMCP_STATE_CONNECTING},
        {RUXCSEPCLIENT_Status_ContactLost,
         joining,
         APP_EMCP_STATE_CONNECTING,
         {"5"},
         APP_EMCP_STATE_CONNECTING},
        {RUXCSEPCLIENT_Status_NmSysErr,
         joining,
         APP_EMCP_STATE_CONNECTING,
         {"5"},
         APP_EMCP_STATE_CONNECTING},
        {RUXCSEPCLIENT_Status_NoComms,
         running,
         APP_EMCP_STATE_UPDATING,
         {"4", "3"},
         APP_EMCP_STATE_CONNECTING},
        {RUXCSEPCLIENT_Status_NoComms,
         joining,
         APP_EMCP_STATE_CONNECTING,
         {"5"},
         APP_EMCP_STATE_CONNECTING},
        {RUXCSEPCLIENT_Status_LongAuthWait,
         running,
         APP_EMCP_STATE_REGISTERED,
         {},
         APP_EMCP_STATE_REGISTERED},
        {RUXCSEPCLIENT_Status_BadConnect,
         running,
         APP_EMCP_STATE_REGISTERED,
         {"9"},
         APP_EMCP_STATE_REGISTERED},
        {RUXCSEPCLIENT_Status_BadSessionId,
         joining,
         APP_EMCP_STATE_CONNECTING,
         {"9"},
         APP_EMCP_STATE_CONNECTING},
        {RUXCSEPCLIENT_Status_RebootRequested,
         running,
         APP_EMCP_STATE_REGISTERED,
         {"9"},
         APP_EMCP_STATE_REGISTERED},
        {RUXCSEPCLIENT_Status_RestartRequested,
         running,
         APP_EMCP_STATE_REGISTERED,
         {"9"},
         APP_EMCP_STATE_REGISTERED},
        {RUXCSEPCLIENT_Status_ClearRequested,
         running,
         APP_EMCP_STATE_REGISTERED,
         {"9"},
         APP_EMCP_STATE_REGISTERED},
        {RUXCSEPCLIENT_Status_InternalError,
         running,
         APP_EMCP_STATE_REGISTERED,
         {"9"},
         APP_EMCP_STATE_REGISTERED},
        {RUXCSEPCLIENT_Status_BadVersion,
         joining,
         APP_EMCP_STATE_CONNECTING,
         {"1 code 2"},
         APP_EMCP_STATE_CONNECTING},
        {RUXCSEPCLIENT_Status_ShutdownRequested,
         running,
         APP_EMCP_STATE_REGISTERED,
         {"1 code 1"},
         APP_EMCP_STATE_REGISTERED},
        {RUXCSEPCLIENT_Status_InternalError + 1,
         running,
         APP_EMCP_STATE_REGISTERED,
         {"1 code 1"},
         APP_EMCP_STATE_REGISTERED},
        {RUXCSEPCLIENT_Status_ExitAcked,
         RUXCSEPCLIENT_State_Idle,
         APP_EMCP_STATE_EXITING,
         {},
         APP_EMCP_STATE_IDLE},
        {RUXCSEPCLIENT_Status_ExitFailed,
         RUXCSEPCLIENT_State_Idle,
         APP_EMCP_STATE_REGISTERED,
         {"3"},
         APP_EMCP_STATE_IDLE},
        {RUXCSEPCLIENT_Status_BadComms,
         running,
         APP_EMCP_STATE_UPDATING,
         {"9", "3"},
         APP_EMCP_STATE_IDLE},
        {RUXCSEPCLIENT_Status_BadComms,
         joining,
         APP_EMCP_STATE_CONNECTING,
         {"5"},
         APP_EMCP_STATE_CONNECTING},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(std::string(RuxCsEpClientStatusToCStr(test.status)) + " in " +
                     RuxCsEpClientStateToCStr(test.epState));
        // Forced for each row, so a row does not depend on the state the previous one left behind.
        client->state.store(test.before);
        // The callback runs on this thread and has raised its events when it returns, so the list
        // can be compared without waiting.
        table->statusChanged(Own(), client, test.status, test.epState);
        EXPECT_EQ(core.Take(), test.events);
        EXPECT_EQ(AppEmcpClientGetState(client), test.after);
    }
    // The last row leaves the state at CONNECTING although the connection itself is still
    // registered. Putting the state back makes it match again before the client is destroyed.
    client->state.store(APP_EMCP_STATE_REGISTERED);
}

TEST_F(EmcpClientTest, StatusesTheManagerCauses)
{
    // Unanswered heartbeats: NoComms outside a join, then a new registration.
    Register();
    ToUpdating();
    core.Take();
    // The client goes on sending heartbeats but gets no answer. Three beats, at 10, 20 and 30
    // seconds, pass without an event; at 40 seconds, the default heartbeat timeout, the connection
    // counts as lost.
    ASSERT_TRUE(manager->Hold("Heartbeat"));
    for (size_t beats = 1; beats <= 3; ++beats)
    {
        // Advanced beat by beat, waiting for each heartbeat to arrive. One jump of 40 seconds
        // would not show that the client stayed quiet until the limit.
        clock->AdvanceSeconds(10);
        ASSERT_TRUE(WaitReceived("Heartbeat", beats));
    }
    EXPECT_TRUE(core.Events().empty());
    clock->AdvanceSeconds(10);  // 40 s without an answer
    ASSERT_TRUE(manager->WaitForConnections(2));
    // The earlier registration event was taken above, so this one belongs to the second
    // connection. The order compared next is connection lost, unregistered, registered.
    ASSERT_TRUE(WaitEvent("2"));
    EXPECT_EQ(core.Take(), (std::vector<std::string>{"4", "3", "2"}));
}

// The manager's Reset: "clear" and "shutdown" by their literal, a text of no literal as a broken
// connection (BadComms), which ends in IDLE.
TEST_F(EmcpClientTest, ResetsFromTheManager)
{
    const struct
    {
        const char* type;
        std::vector<std::string> events;
        uint32_t state;
    } cases[] = {
        {"clear", {"9"}, APP_EMCP_STATE_UPDATING},
        {"shutdown", {"1 code 1"}, APP_EMCP_STATE_UPDATING},
        {"powercycle", {"9", "3"}, APP_EMCP_STATE_IDLE},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.type);
        // Each row gets its own manager and client, because the last kind of reset ends in IDLE
        // and a row needs a client that is updating.
        Register();
        ToUpdating();
        core.Take();
        const uint32_t id = nextId++;
        ASSERT_TRUE(manager->Send(
            Conn(),
            Command(std::string("<Reset><ResetType>") + test.type + "</ResetType></Reset>", id)));
        // Waiting for the last expected event means the list is complete when it is taken and
        // compared.
        ASSERT_TRUE(WaitEvent(test.events.back()));
        EXPECT_EQ(core.Take(), test.events);
        EXPECT_EQ(AppEmcpClientGetState(client), test.state);
        Destroy();
        manager.reset();
    }
}

TEST_F(EmcpClientTest, RejectedJoinsReportTheirEvents)
{
    for (const auto& [code, event] : std::vector<std::pair<std::string, std::string>>{
             {"BadVersion", "1 code 2"}, {"BadSessionId", "9"}})
    {
        SCOPED_TRACE(code);
        // Scripted by hand instead of through StartManager(), whose Join answer would accept the
        // client. This one carries a reject code and no participant id.
        manager.emplace();
        ASSERT_TRUE(manager->Ready());
        ASSERT_TRUE(manager->Answer("ConnCheck", Ack("<ConnCheck/>")));
        ASSERT_TRUE(
            manager->Answer("Join", Ack("<Join><Version>NM-5.1</Version><SessionId>S</SessionId>"
                                        "<RejectCode>" +
                                        code + "</RejectCode></Join>")));
        Create();
        Params params = Direct();
        ASSERT_TRUE(AppEmcpClientStart(client, params.get()));
        ASSERT_TRUE(WaitEvent(event));
        // Exactly one event: a rejected Join is reported by its reason and not also as a failed
        // connection.
        EXPECT_EQ(core.Take(), (std::vector<std::string>{event}));
        EXPECT_FALSE(AppEmcpClientIsRegistered(client));
        Destroy();
        manager.reset();
    }
}

TEST_F(EmcpClientTest, StopAndDestroy)
{
    LogCapture log;
    // Without an endpoint client STOP does nothing.
    Create();
    ASSERT_TRUE(AppEmcpClientStop(client));
    // Stop only queues the request, so its true result says nothing about the outcome. The log
    // line shows that the client's thread has dealt with it.
    ASSERT_TRUE(
        RuxTestWaitFor([&] { return log.Count(RUX_LOG_DEBUG, "EMCP Client Stop event") == 1; }));
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Calling RuxCsEpClientStop()"), 0u);
    Destroy();

    // Registered: Exit, its acknowledgement, IDLE.
    Register();
    // START while an endpoint client exists changes nothing.
    Params again = Direct();
    // Ignored because an endpoint client already exists; the single connection counted below shows
    // that no second attempt was made.
    ASSERT_TRUE(AppEmcpClientStart(client, again.get()));
    ASSERT_TRUE(AppEmcpClientStop(client));
    ASSERT_TRUE(AppEmcpClientWaitForState(client, APP_EMCP_STATE_IDLE, RuxTimeFromSeconds(5)));
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return log.Count(RUX_LOG_INFO, "Connection to NabroManager terminated") == 1; }));
    EXPECT_EQ(Received("Exit").size(), 1u);
    EXPECT_EQ(manager->Connections(), 1u);
    EXPECT_EQ(core.Take(), (std::vector<std::string>{"2", "3"}));
    // Back to no connection type, so the same client can be started again, as the next part does.
    EXPECT_EQ(AppEmcpClientGetConnectionType(client), APP_EMCP_CONNECTION_NONE);

    // The manager never answers the Exit: the stop ends on its own after about 250 ms.
    ASSERT_TRUE(manager->Hold("Exit"));
    Params params = Direct();
    ASSERT_TRUE(AppEmcpClientStart(client, params.get()));
    // The first registration was taken above, so this waits for the one of the second start.
    ASSERT_TRUE(WaitEvent("2", 1));
    ASSERT_TRUE(AppEmcpClientStop(client));
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            return log.Count(RUX_LOG_WARNING,
                             "Terminated EMCP connection without waiting for Exit ack") == 1;
        }));
    EXPECT_TRUE(AppEmcpClientIsIdle(client));
    EXPECT_EQ(core.Take(), (std::vector<std::string>{"2", "3"}));
    // WaitForState answers within its time when the state does not come.
    EXPECT_FALSE(
        AppEmcpClientWaitForState(client, APP_EMCP_STATE_UPDATING, RuxTimeFromMilliseconds(200)));
}

// A destroy that cannot allocate its exit record still ends the client's thread, closes the
// registered connection with its Exit and frees everything: its owner frees the memory the thread
// would otherwise go on waiting in.
TEST_F(EmcpClientTest, DestroyWithoutMemoryForTheExitRecord)
{
    LogCapture log;
    Register();
    // Armed only after the registration, so that the failure meets the allocation made by the
    // destroy. The error line checked below confirms that it was the queueing that failed.
    allocator.failOnce(1);
    Destroy();
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "PushEventOnEmcpQueue() returned error"), 1u);
    // The fallback still says goodbye properly: the manager gets its one Exit, as in an ordinary
    // stop.
    EXPECT_EQ(Received("Exit").size(), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Connection to NabroManager terminated"), 1u);
    EXPECT_EQ(allocator.badFrees(), 0u);
}

TEST_F(EmcpClientTest, ApplicationMessagesBothWays)
{
    LogCapture log;
    StartManager();
    Create();
    AppEmcpEndpoint* endpoint = AppEmcpClientGetEndpoint(client);
    // The call succeeds although the message is lost: true means it was queued. Whether the client
    // is registered is checked later on its own thread, which drops the message with a warning.
    ASSERT_TRUE(AppEmcpEndpointSendMessage(endpoint, "early", 5));
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            return log.Count(RUX_LOG_WARNING,
                             "Trying to send App message while not registered. Message dropped") ==
                   1;
        }));
    Params params = Direct();
    ASSERT_TRUE(AppEmcpClientStart(client, params.get()));
    ASSERT_TRUE(
        AppEmcpClientWaitForState(client, APP_EMCP_STATE_REGISTERED, RuxTimeFromSeconds(5)));

    // The explicit length keeps the zero byte in the middle, where a C string would end. It counts
    // the 29 characters of the text plus the literal's own terminator, so the message also ends in
    // a zero byte, and both must survive the trip through base64.
    const std::string bytes("<ncap>\x01\xff binary \x00 tail</ncap>", 30);
    ASSERT_TRUE(AppEmcpEndpointSendMessage(endpoint, bytes.data(), bytes.size()));
    ASSERT_TRUE(WaitReceived("AppEvent", 1));
    EXPECT_EQ(Base64Decode(Field(Received("AppEvent")[0], "AppEventMsg")), bytes);

    // Replaces the accepting answer from StartManager(). The send itself still succeeds; the
    // manager's refusal shows only as a warning in the log.
    ASSERT_TRUE(
        manager->Answer("AppEvent", Ack("<AppEvent><ResultCode>unknown</ResultCode></AppEvent>")));
    ASSERT_TRUE(AppEmcpEndpointSendMessage(endpoint, "x", 1));
    EXPECT_TRUE(RuxTestWaitFor(
        [&] { return log.Count(RUX_LOG_WARNING, "Send of application message failed") == 1; }));

    // Incoming: the callback's answer becomes the result ("aGk=" is "hi").
    for (bool answer : {true, false})
    {
        core.appMessageAnswer = answer;
        const uint32_t id = nextId++;
        ASSERT_TRUE(manager->Send(Conn(), Command("<AppMsg><AppMsg>aGk=</AppMsg></AppMsg>", id)));
        EXPECT_EQ(Field(Response(id), "ResultCode"), answer ? "(absent)" : "unknown");
    }
    // Two entries, since the refused message reached the callback as well.
    EXPECT_EQ(core.appMessages, (std::vector<std::string>{"hi", "hi"}));
}

TEST_F(EmcpClientTest, ApplicationMessageWithoutCallbackIsRefused)
{
    LogCapture log;
    StartManager();
    // Creates the client with a null message callback. The command must still be answered, with a
    // refusal, so that the manager does not wait for nothing.
    Create(false);
    Params params = Direct();
    ASSERT_TRUE(AppEmcpClientStart(client, params.get()));
    ASSERT_TRUE(
        AppEmcpClientWaitForState(client, APP_EMCP_STATE_REGISTERED, RuxTimeFromSeconds(5)));
    const uint32_t id = nextId++;
    ASSERT_TRUE(manager->Send(Conn(), Command("<AppMsg><AppMsg>aGk=</AppMsg></AppMsg>", id)));
    EXPECT_EQ(Field(Response(id), "ResultCode"), "unknown");
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Received AppMsg. No callback to process message"), 1u);
}

TEST_F(EmcpClientTest, FailedStartsRaiseConnectFailedAfterASecond)
{
    // Two ways for a start to fail before anything is sent: an empty endpoint id stops the
    // construction of the endpoint client, a missing manager id stops the setting of the address.
    // Both must end the same way, idle, with no connection type and with a single failure event.
    const struct
    {
        const char* endpointId;
        const char* managerId;
        const char* warning;
    } cases[] = {
        {"", "NM", "EP Client could not be started - RuxCsEpClientConstruct failed"},
        // Only compatibility mode 204 takes a manager address without the manager's id.
        {"EP-7", "", "Could not set NabroManager address"},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.warning);
        LogCapture log;
        Create(true, test.endpointId);
        Params params = Direct();
        params.managerId = test.managerId;
        const auto startedAt = std::chrono::steady_clock::now();
        ASSERT_TRUE(AppEmcpClientStart(client, params.get()));
        ASSERT_TRUE(RuxTestWaitFor([&] { return log.Count(RUX_LOG_WARNING, test.warning) == 1; }));
        ASSERT_TRUE(WaitEvent("5"));
        // The event follows a one-second pause (a lower bound only: never flaky).
        EXPECT_GE(std::chrono::steady_clock::now() - startedAt, std::chrono::milliseconds(1000));
        EXPECT_TRUE(AppEmcpClientIsIdle(client));
        EXPECT_EQ(AppEmcpClientGetConnectionType(client), APP_EMCP_CONNECTION_NONE);
        EXPECT_EQ(core.Take(), (std::vector<std::string>{"5"}));
        Destroy();
    }
}

TEST_F(EmcpClientTest, BadPreferredPathEndsIdleWithoutEvent)
{
    LogCapture log;
    Create();
    Params params = Direct();
    // Outside the range 1 to 3 that the path choice knows. Unlike the failures above, this one is
    // only logged and raises no event.
    params.p.preferredPath = 7;
    ASSERT_TRUE(AppEmcpClientStart(client, params.get()));
    ASSERT_TRUE(
        RuxTestWaitFor([&] { return log.Count(RUX_LOG_ERROR, "Bad preferredPath: 7") == 1; }));
    EXPECT_TRUE(AppEmcpClientWaitForState(client, APP_EMCP_STATE_IDLE, RuxTimeFromSeconds(1)));
    // Destroyed before the events are checked: with the client's thread ended, no late event can
    // arrive after the check.
    Destroy();
    EXPECT_TRUE(core.Events().empty());
}

const std::string kPki = RuxTestPath(RUX_CS_TLS_PKI_DIR);

class EmcpClientTlsTest : public EmcpClientTest
{
protected:
    void SetUp() override
    {
        EmcpClientTest::SetUp();
        // The certificates are made once and kept; the marker file shows that an earlier run
        // completed them. The script runs only when the marker is missing.
        if (access((kPki + "/.done").c_str(), F_OK) != 0)
        {
            ASSERT_EQ(RunProgram({"sh", RuxTestPath(RUX_CS_TLS_PKI_SCRIPT), kPki}, "/dev/null"), 0);
        }
    }
};

// The SHA-256 of a test certificate as "openssl x509 -fingerprint" writes it.
std::string EmcpTlsFingerprint(const std::string& certificate)
{
    const std::string out = CommandOutput("openssl x509 -noout -fingerprint -sha256 -in '" + kPki +
                                          "/" + certificate + ".pem'");
    // The tool prints a label, an equals sign and the fingerprint. Without an equals sign the
    // result stays empty, and the length check in the test catches it.
    const size_t at = out.find('=');
    std::string hex = at == std::string::npos ? "" : out.substr(at + 1);
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
    return hex;
}

// TLS to the manager: the test CA vouches for the manager's certificate, with "verify server"
// on and off alike; a certificate for another host, or one from another authority with "verify
// server" off, gets no registration and the attempt is reported as failed. A stored exception
// (verify server off with the certificate's fingerprint) admits the other authority's certificate
// that names the manager's host, and nothing else.
TEST_F(EmcpClientTlsTest, ManagerCertificateIsAlwaysVerified)
{
    const std::string unknown = EmcpTlsFingerprint("unknown");
    const std::string mgstar = EmcpTlsFingerprint("mgstar");
    // A SHA-256 has 32 bytes: 64 hex digits and 31 colons make 95 characters. This stops the test
    // early if the certificate tool gave something else.
    ASSERT_EQ(unknown.size(), 95u) << unknown;
    const struct
    {
        const char* certificate;
        bool verifyServer;
        std::string fingerprint;
        bool registers;
    } cases[] = {
        {"server", true, "", true},
        {"server", false, "", true},
        {"mgstar", true, "", false},    // names mg*.example.test only
        {"unknown", false, "", false},  // signed by the other CA
        {"unknown", false, unknown, true},
        {"unknown", true, unknown, false},  // the exception holds only with verify server off
        {"unknown", false, mgstar, false},
        {"mgstar", false, mgstar, false},  // excepted, but not the manager's host
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(std::string(test.certificate) + (test.verifyServer ? " verify" : "") +
                     (test.fingerprint.empty() ? "" : " excepted " + test.fingerprint));
        RuxCsEmcpScriptedManager::Tls tls{kPki + "/" + test.certificate + ".pem",
                                          kPki + "/" + test.certificate + ".key", "", false};
        // An assertion inside StartManager() ends only that function. The wrapper makes the test
        // stop as well, so no client is started against a manager that is not ready.
        ASSERT_NO_FATAL_FAILURE(StartManager(&tls));
        Create();
        Params params = Direct();
        // Giving a CA list is what turns TLS on; without it the client would use plain TCP and no
        // certificate would be looked at.
        params.caList = kPki + "/ca.pem";
        params.p.verifyServer = test.verifyServer;
        params.serverCertificateFingerprint = test.fingerprint;
        ASSERT_TRUE(AppEmcpClientStart(client, params.get()));
        if (test.registers)
        {
            ASSERT_TRUE(AppEmcpClientWaitForState(client, APP_EMCP_STATE_REGISTERED,
                                                  RuxTimeFromSeconds(5)));
            EXPECT_EQ(Received("Join").size(), 1u);
        }
        else
        {
            // Each join attempt waits for its answer until the heartbeat timer runs again.
            for (int i = 0; i < 6 && core.Count("5") == 0; ++i)
            {
                clock->AdvanceSeconds(10);
                RuxTestWaitFor([&] { return core.Count("5") > 0; }, 300);
            }
            // At least one, because the client keeps trying and may report more failed attempts
            // while the clock advances.
            EXPECT_GE(core.Count("5"), 1u);
            EXPECT_EQ(core.Count("2"), 0u);
            EXPECT_FALSE(AppEmcpClientIsRegistered(client));
            // Goes through all connections, since each new attempt may open one. No Join on any of
            // them means the client gave its data to no manager it had refused.
            for (size_t c = 0; c < manager->Connections(); ++c)
                for (const std::string& doc : manager->Received(c))
                    EXPECT_FALSE(Is(doc, "Join")) << doc;
        }
        Destroy();
        core.Take();
        manager.reset();
    }
}

// The manager binds a user over EMCP: the NCAP client on channel "EMCP" gets the BindUser, and
// its answer goes back through the endpoint as an AppEvent.
struct NcapSide
{
    // The way back to the manager: the NCAP client's outgoing text is sent through this endpoint
    // as an application message.
    AppEmcpEndpoint* endpoint;
    std::atomic<int> bindUsers{0};

    static void OnEvent(int32_t event, AppNcapTransaction* t, void* userData)
    {
        auto* self = static_cast<NcapSide*>(userData);
        // A BindUser that was answered is left alone afterwards. In every other case, including an
        // answer that could not be given, the transaction is closed here.
        if (event == APPNCAP_EVENT_REQUEST_BINDUSER &&
            AppNcapBindUserTransactionRespond(t, APPNCAP_RESPONSE_OK, nullptr, "9d41e80b"))
        {
            self->bindUsers++;
            return;
        }
        AppNcapClientTransactionClose(t);
    }
    // True means only that the endpoint queued the text, not that the manager received it.
    static bool OnSend(const char* text, size_t length, void* userData, AppNcapTransaction*)
    {
        return AppEmcpEndpointSendMessage(static_cast<NcapSide*>(userData)->endpoint, text, length);
    }
};

TEST_F(EmcpClientTest, NcapBindUserRidesOnApplicationMessages)
{
    ASSERT_TRUE(AppNcapClientInitialize());
    Register();
    ToUpdating();
    NcapSide side{AppEmcpClientGetEndpoint(client)};
    AppNcapClient* ncap =
        AppNcapClientCreate("EMCP", NcapSide::OnEvent, NcapSide::OnSend, &side,
                            RuxSocketTimerLoopGetTimerManager(&loop), RuxAllocatorGetDefault());
    ASSERT_NE(ncap, nullptr);
    ASSERT_TRUE(AppNcapClientStart(ncap));
    // Set only after the NCAP client has been started, because from this moment incoming
    // application messages go directly to it.
    core.ncap.store(ncap);
    const std::string bindUser =
        "<NCAP20:Root xmlns:NCAP20=\"http://ncap.nabro.example/NCAP20.xsd\"><Request>"
        "<RequestID>7</RequestID><BindUser><Username>alice@example.org</Username>"
        "<Challenge>4f2a9c17</Challenge><UserProfile></UserProfile></BindUser></Request>"
        "</NCAP20:Root>";
    const uint32_t id = nextId++;
    ASSERT_TRUE(manager->Send(
        Conn(), Command("<AppMsg><AppMsg>" + Base64Encode(bindUser) + "</AppMsg></AppMsg>", id)));
    // No result code means the NCAP client took the message. Its answer travels separately, as an
    // AppEvent that carries the same RequestID 7.
    EXPECT_EQ(Field(Response(id), "ResultCode"), "(absent)");
    ASSERT_TRUE(WaitReceived("AppEvent", 1));
    EXPECT_EQ(side.bindUsers.load(), 1);
    EXPECT_EQ(Base64Decode(Field(Received("AppEvent")[0], "AppEventMsg")),
              "<NCAP20:Root xmlns:NCAP20=\"http://ncap.nabro.example/NCAP20.xsd\"><Response>"
              "<RequestID>7</RequestID><ResponseCode>OK</ResponseCode><ReasonCode></ReasonCode>"
              "<BindUser><ChallengeResponse>9d41e80b</ChallengeResponse></BindUser></Response>"
              "</NCAP20:Root>");
    // Cleared before the NCAP client is destroyed, so an application message arriving later is not
    // handed to an object that is gone.
    core.ncap.store(nullptr);
    AppNcapClientDestroy(ncap);
    AppNcapClientUninitialize();
}

// Commands and acknowledgements on the endpoint client's threads, status changes and application
// messages queued from two threads of their own, and the retry timer, all at once (run under the
// tsan preset).
TEST_F(EmcpClientTest, ThreadsMeetOnlyThroughTheQueueAndAtomics)
{
    Register();
    ToUpdating();
    AppEmcpEndpoint* endpoint = AppEmcpClientGetEndpoint(client);
    std::atomic<bool> stop{false};
    // Runs through the ring codes 1 to 4 in turn and reports a join every third time, so the ids
    // and the ring code change while notifications are being built from them.
    std::thread reporter(
        [&]
        {
            for (uint32_t i = 0; !stop; ++i)
            {
                if (i % 3 == 0)
                    AppEmcpEndpointReportJoin(endpoint, "C", "R");
                AppEmcpEndpointReportAnswer(endpoint, 1 + i % 4);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    // Queues messages and reads the state at the same time as the reporter, so that the queue has
    // several writers and the state a reader on a foreign thread.
    std::thread sender(
        [&]
        {
            while (!stop)
            {
                AppEmcpEndpointSendMessage(endpoint, "m", 1);
                AppEmcpClientIsRegistered(client);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    const char* commands[] = {"<StartRing><Source>s</Source><Duration>5</Duration></StartRing>",
                              "<StopRing/>", "<EndpointStatus/>",
                              "<StopAlert><ReasonCode>Busy</ReasonCode></StopAlert>",
                              "<AppMsg><AppMsg>aGk=</AppMsg></AppMsg>"};
    for (int round = 0; round < 40; ++round)
    {
        // Sent without waiting for the answer, so that commands overlap with the reports and
        // messages of the two threads. Each of the five commands goes out eight times in the 40
        // rounds.
        ASSERT_TRUE(manager->Send(Conn(), Command(commands[round % 5], nextId++)));
        if (round == 10)
        {
            // From here the next notification stays unacknowledged. Ten rounds later 8 seconds
            // pass and the client gives up on it; after another ten rounds 5 seconds pass and the
            // retry falls due.
            ASSERT_TRUE(manager->Hold("EndpointChanged"));
        }
        if (round == 20)
        {
            // The held acknowledgement times out; the retry timer queues the update again.
            ASSERT_TRUE(manager->Answer("EndpointChanged", Ack("<EndpointChanged/>")));
            clock->AdvanceSeconds(8);
        }
        if (round == 30)
            clock->AdvanceSeconds(5);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    // Both threads use the endpoint, so they must have ended before the client is destroyed in
    // TearDown.
    stop = true;
    reporter.join();
    sender.join();
    EXPECT_GT(Received("EndpointChanged").size(), 1u);
    EXPECT_GT(Received("AppEvent").size(), 1u);
    // 13 is the event of the StopRing command: commands kept getting through under the load.
    EXPECT_GT(core.Count("13"), 0u);
    EXPECT_TRUE(AppEmcpClientIsRegistered(client));
}

// Through the scripted media proxy: the proxy opens the tunnel to the manager.
TEST_F(EmcpClientTest, RegistersThroughTheMediaProxy)
{
    LogCapture log;
    RuxCsNabroScriptedProxy proxy;
    ASSERT_TRUE(proxy.Ready());
    StartManager();
    Create();
    Params params = Direct();
    params.nabroProxyAddress = "127.0.0.1";
    params.nabroProxyPort = std::to_string(proxy.Port());
    params.p.proxyType = APP_EMCP_PROXY_NABRO;
    // Makes the client use the proxy although the preferred path is 1 and a direct connection to
    // the manager would work. No discovery is given, so no web proxy comes into it.
    params.p.forceProxy = true;
    ASSERT_TRUE(AppEmcpClientStart(client, params.get()));
    ASSERT_TRUE(
        AppEmcpClientWaitForState(client, APP_EMCP_STATE_REGISTERED, RuxTimeFromSeconds(5)));
    EXPECT_EQ(AppEmcpClientGetConnectionType(client), APP_EMCP_CONNECTION_PROXY);
    EXPECT_EQ(Received("Join").size(), 1u);
    // The registration alone would not prove the route. Data seen by the proxy shows that the
    // connection really went through it.
    EXPECT_FALSE(proxy.Received().empty());
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO, "Connecting to NM using NabroProxy 127.0.0.1:" +
                                    std::to_string(proxy.Port()) + ". TLS for NabroProxy = 0"),
        1u);
}

const std::string kPeers = RuxTestPath(RUX_CS_WEB_PROXY_PEERS_DIR);

// Looks for "name=" in the ports file written for the running peers and reads the number behind
// it. Returns 0 when the name is not listed, which the test reports as peers not running.
int PeerPort(const std::string& name)
{
    const std::string ports = ReadFileText(kPeers + "/ports");
    const size_t at = ports.find(name + "=");
    return at == std::string::npos ? 0 : std::stoi(ports.substr(at + name.size() + 1));
}

// Adds nothing to the base fixture but gives the tests that need a running web proxy a suite name
// of their own.
class EmcpClientWebProxyTest : public EmcpClientTest
{
};

// Through tinyproxy with Basic authentication, found for the manager by the web-proxy cache from
// the configured proxy: the Join arrives inside the tunnel; the credentials appear in no log line.
TEST_F(EmcpClientWebProxyTest, RegistersThroughTinyproxy)
{
    const int port = PeerPort("tinyproxy");
    ASSERT_NE(port, 0) << "the RuxCsWebProxyPeers fixture is not running";
    LogCapture log;
    StartManager();
    Create();
    Params params = Direct();
    params.webProxyAddress = "127.0.0.1";
    params.webProxyPort = std::to_string(port);
    params.webProxyUserName = "user";
    params.webProxyPassword = "secret";
    // The query asks only for the configured method and names the manager's host, so the lookup
    // answers with the web proxy set just above.
    params.serverDiscovery = Query(APP_WPAD_METHOD_CONFIGURED, "127.0.0.1", "");
    ASSERT_TRUE(AppEmcpClientStart(client, params.get()));
    ASSERT_TRUE(
        AppEmcpClientWaitForState(client, APP_EMCP_STATE_REGISTERED, RuxTimeFromSeconds(5)));
    EXPECT_EQ(AppEmcpClientGetConnectionType(client), APP_EMCP_CONNECTION_WEB_PROXY);
    EXPECT_EQ(Received("Join").size(), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Connecting to NM using WebProxy 127.0.0.1:" +
                                          std::to_string(port) + ". TLS for WebProxy = 0"),
              1u);
    for (uint32_t level : {RUX_LOG_DEBUG, RUX_LOG_INFO, RUX_LOG_WARNING, RUX_LOG_ERROR})
        EXPECT_EQ(log.CountContaining(level, "secret"), 0u);
}

// Each decision's connection type and INFO line, through the internal entry with a table of
// web-proxy answers (loopback addresses where nothing listens: only the attempt is looked at).
TEST_F(EmcpClientTest, EachPathLogsItsConnection)
{
    const struct
    {
        uint32_t proxyType;
        bool webProxy;
        uint32_t connection;
        std::string line;
    } cases[] = {
        {APP_EMCP_PROXY_NABRO, true, APP_EMCP_CONNECTION_WEB_PROXY_AND_PROXY,
         "Connecting to NM through Web proxy 127.0.0.6:3128 and NabroProxy "
         "127.0.0.4:4443. TLS for WebProxy = 0 and NabroProxy = 1"},
        {APP_EMCP_PROXY_REVERSE, true, APP_EMCP_CONNECTION_WEB_PROXY_AND_PROXY,
         "Connecting to NM through Web proxy 127.0.0.6:3128 and ReverseProxy "
         "127.0.0.5:443. TLS for WebProxy = 0 and ReverseProxy = 0"},
        {APP_EMCP_PROXY_REVERSE, false, APP_EMCP_CONNECTION_PROXY,
         "Connecting to NM using ReverseProxy 127.0.0.5:443. TLS for ReverseProxy = 0"},
        {APP_EMCP_PROXY_NONE, true, APP_EMCP_CONNECTION_WEB_PROXY,
         "Connecting to NM using WebProxy 127.0.0.6:3128. TLS for WebProxy = 0"},
    };
    // One client serves all rows, so each row must stop its attempt completely before the next one
    // starts.
    Create();
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.line);
        LogCapture log;
        Params params = Direct();
        params.managerAddress = "127.0.0.3:9";
        params.nabroProxyAddress = "127.0.0.4";
        params.nabroProxyPort = "4443";
        params.p.nabroProxyTls = true;
        // Given with a scheme and without a port. The expected log lines show the bare host and
        // port 443, so the scheme is removed and the default port filled in.
        params.reverseProxyAddress = "HTTPS://127.0.0.5";
        params.p.proxyType = test.proxyType;
        params.serverDiscovery = Query(APP_WPAD_METHOD_CONFIGURED, "127.0.0.3", "");
        params.proxyDiscovery = Query(APP_WPAD_METHOD_CONFIGURED, "127.0.0.4", "");
        // The client calls the lookup with this table after the start has returned, so it has to
        // live until the row has stopped the client.
        WebProxyTable table;
        if (test.webProxy)
            for (const char* host : {"127.0.0.3", "127.0.0.4", "127.0.0.5"})
                table.answers[host] = {"127.0.0.6", 3128};
        // Path 2 without a web proxy for the manager goes to the proxy.
        params.p.preferredPath = test.webProxy ? 1 : 2;
        ASSERT_TRUE(
            AppEmcpClientStartWithLookup(client, params.get(), WebProxyTable::Lookup, &table));
        ASSERT_TRUE(RuxTestWaitFor([&] { return log.Count(RUX_LOG_INFO, test.line) == 1; }));
        EXPECT_EQ(AppEmcpClientGetConnectionType(client), test.connection);
        ASSERT_TRUE(AppEmcpClientStop(client));
        // A start is ignored while an endpoint client still exists. Waiting until the connection
        // type is gone makes sure the next row's start takes effect.
        ASSERT_TRUE(RuxTestWaitFor(
            [&] { return AppEmcpClientGetConnectionType(client) == APP_EMCP_CONNECTION_NONE; }));
    }
}

// ---- Requests and the path ladder, without a manager ----

struct Request
{
    AppEmcpConnectRequest r;
    // Tells whether r was filled. Its fields may be read, and it may be released, only when this
    // is true.
    bool built;
    // Takes the parameters by reference and calls get() itself, so it picks up the strings as they
    // are at this moment. A test can change a parameter and build a second request from the same
    // object.
    explicit Request(Params& params)
    {
        built = AppEmcpConnectRequestBuild(&r, params.get(), RuxAllocatorGetDefault());
    }
    ~Request()
    {
        if (built)
            AppEmcpConnectRequestRelease(&r);
    }
};

TEST(EmcpConnectRequest, DerivedFields)
{
    ASSERT_TRUE(AppEmcpClientInitialize());
    Params base;
    base.managerAddress = "nm.example.test:443";
    {
        Request request(base);
        ASSERT_TRUE(request.built);
        // What a request holds when almost nothing is given: a heartbeat timeout of 40, both proxy
        // ports at 443 and no web-proxy port, because there is no web proxy. No portal version
        // gives compatibility mode 214.
        EXPECT_EQ(request.r.heartbeatTimeout, 40u);
        EXPECT_EQ(request.r.nabroProxyPort, 443);
        EXPECT_EQ(request.r.reverseProxyPort, 443);
        EXPECT_EQ(request.r.webProxyPort, 0);
        EXPECT_EQ(S(&request.r.webProxyCredentials), "");
        EXPECT_EQ(request.r.compatibilityMode, 214u);
        EXPECT_FALSE(request.r.forceProxy);
    }
    // Ports.
    for (const char* port : {"0", ""})
    {
        Params params = base;
        params.nabroProxyPort = port;
        params.reverseProxyPort = port;
        params.webProxyAddress = "wp";
        params.webProxyPort = port;
        Request request(params);
        EXPECT_EQ(request.r.nabroProxyPort, 443) << port;
        EXPECT_EQ(request.r.reverseProxyPort, 443);
        // With a web-proxy address given, a port of "0" or none at all becomes 443 as well, unlike
        // the 0 of a request without a web proxy.
        EXPECT_EQ(request.r.webProxyPort, 443);
    }
    // A web proxy on 443 turns TLS on; credentials are joined and never logged.
    {
        LogCapture log;
        Params params = base;
        params.webProxyAddress = "wp.example.test";
        params.webProxyPort = "443";
        params.webProxyUserName = "user";
        params.webProxyPassword = "password";
        Request request(params);
        // The parameters leave the TLS flag off; port 443 alone switches it on. The second
        // request, with port 3128, shows that other ports leave the flag as it was given.
        EXPECT_TRUE(request.r.webProxyTls);
        EXPECT_EQ(S(&request.r.webProxyCredentials), "user:password");
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Enabled TLS for WebProxy"), 1u);
        EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "password"), 0u);
        params.webProxyPort = "3128";
        Request other(params);
        EXPECT_FALSE(other.r.webProxyTls);
        EXPECT_EQ(other.r.webProxyPort, 3128);
    }
    // Compatibility modes.
    for (const auto& [version, mode] : std::vector<std::pair<std::string, uint32_t>>{
             {"", 214}, {"2.0.5", 204}, {"2.1.0", 214}, {"2.2.1", 214}, {"3.0.0", 0}})
    {
        Params params = base;
        params.portalVersion = version;
        Request request(params);
        // Traced: 2.0.5 gives 204, versions 2.1.0 and 2.2.1 give 214 as does no version, and 3.0.0
        // gives 0.
        EXPECT_EQ(request.r.compatibilityMode, mode) << version;
    }
    // Only a leading scheme leaves the reverse-proxy address.
    for (const auto& [given, kept] : std::vector<std::pair<std::string, std::string>>{
             {"https://rp.example.test", "rp.example.test"},
             {"HTTPS://rp", "rp"},
             {"Https://rp", "rp"},
             {"http://rp.example.test", "rp.example.test"},
             {"rp-https.example.net", "rp-https.example.net"},
             {"rp.http.example", "rp.http.example"}})
    {
        Params params = base;
        params.reverseProxyAddress = given;
        params.p.forceProxy = true;
        Request request(params);
        // The scheme is matched without regard to case and only at the start. A host with "http"
        // or "https" inside its name must come through whole.
        EXPECT_EQ(S(&request.r.reverseProxyAddress), kept) << given;
        EXPECT_TRUE(request.r.forceProxy);
    }
    // destURL and scriptUrl: the server record, or the proxy record when only its flags are set.
    {
        Params params = base;
        params.serverDiscovery = Query(APP_WPAD_METHOD_CONFIGURED, "nm.example.test", "s-script");
        params.proxyDiscovery = Query(APP_WPAD_METHOD_CONFIGURED, "vp.example.test", "p-script");
        Request both(params);
        // Both records ask for discovery, and the server's wins. With its methods set to 0 its
        // texts are ignored although they are still filled in, and the proxy's record supplies
        // both values.
        EXPECT_EQ(S(&both.r.destUrl), "nm.example.test");
        EXPECT_EQ(S(&both.r.scriptUrl), "s-script");
        params.serverDiscovery = Query(0, "nm.example.test", "s-script");
        Request proxyOnly(params);
        EXPECT_EQ(S(&proxyOnly.r.destUrl), "vp.example.test");
        EXPECT_EQ(S(&proxyOnly.r.scriptUrl), "p-script");
    }
    AppEmcpClientUninitialize();
}

TEST(EmcpConnectRequest, CompatibilityModeReachesTheEmcpVersion)
{
    ASSERT_TRUE(AppEmcpClientInitialize());
    for (const auto& [version, emcp] : std::vector<std::pair<std::string, std::string>>{
             {"", "1.06"}, {"2.0.5", "1.05"}, {"3.0.0", "1.6.2"}})
    {
        Params params;
        params.managerAddress = "nm:443";
        params.portalVersion = version;
        Request request(params);
        // The mode from the request is applied to the process and changes the version text of EMCP
        // documents: no portal version leads to mode 214 and "1.06", 2.0.5 to 204 and "1.05",
        // 3.0.0 to 0 and "1.6.2".
        ASSERT_TRUE(RuxCsEmcpSetCompatibilityMode(request.r.compatibilityMode));
        EXPECT_EQ(S(RuxCsEmcpGetVersion()), emcp) << version;
    }
    // Put back because the mode outlives this test and later tests build their documents with it.
    RuxCsEmcpSetCompatibilityMode(0);
    AppEmcpClientUninitialize();
}

TEST(EmcpConnectionPath, Ladder)
{
    ASSERT_TRUE(AppEmcpClientInitialize());
    const int32_t flags = APP_WPAD_METHOD_CONFIGURED;
    // Each row sets up a request and the web proxies that can be found, then gives the expected
    // connection and what the choice leaves in the request. The choice writes back: path 2 without
    // a proxy type connects directly and resets the path to 1, while path 1 without a web proxy
    // for the manager connects directly and clears the proxy type.
    const struct
    {
        const char* name;
        bool forceProxy;
        uint32_t proxyType;
        uint32_t path;
        bool serverFlags, proxyFlags;
        bool wpForManager, wpForProxy;
        uint32_t connection;
        uint32_t proxyAfter;
        uint32_t pathAfter;
        const char* line;  // a DEBUG line the case writes
    } cases[] = {
        {"force proxy, path 3 runs as 1", true, 1, 3, false, true, false, true,
         APP_EMCP_CONNECTION_WEB_PROXY_AND_PROXY, 1, 1,
         "state 3 is not used for force proxy - back to step 1"},
        {"force proxy, path 2, WP for the proxy", true, 1, 2, false, true, false, true,
         APP_EMCP_CONNECTION_PROXY, 1, 2, "WP used for VP: vp.example.test"},
        {"force proxy, path 2, no WP for the proxy", true, 1, 2, false, true, false, false,
         APP_EMCP_CONNECTION_PROXY, 1, 1, "No WP, falling back to beginning"},
        {"path 1, no WP for the manager", false, 1, 1, true, true, false, true,
         APP_EMCP_CONNECTION_DIRECT, 0, 1, "Connection state: 1"},
        {"path 1, WP for the manager, no proxy", false, 0, 1, true, false, true, false,
         APP_EMCP_CONNECTION_WEB_PROXY, 0, 1, "WP used for server: nm.example.test"},
        {"path 1, WP for manager and proxy", false, 1, 1, true, true, true, true,
         APP_EMCP_CONNECTION_WEB_PROXY_AND_PROXY, 1, 1, "WP used for VP: vp.example.test"},
        {"path 2, WP for the manager", false, 1, 2, true, true, true, true,
         APP_EMCP_CONNECTION_DIRECT, 0, 2, "Connection state: 2"},
        {"path 2, no WP, proxy", false, 1, 2, true, false, false, false, APP_EMCP_CONNECTION_PROXY,
         1, 2, "Connection state: 2"},
        {"path 2 without proxy type", false, 0, 2, true, false, false, false,
         APP_EMCP_CONNECTION_DIRECT, 0, 1, "No VP, falling back to beginning"},
        {"path 3, WP found for the proxy", false, 1, 3, false, true, false, true,
         APP_EMCP_CONNECTION_PROXY, 1, 3, "WP required but not used for VP: vp.example.test"},
        {"path 3, none for the proxy", false, 1, 3, false, true, false, false,
         APP_EMCP_CONNECTION_DIRECT, 0, 1, "Third attempt falling back to beginning"},
        {"path 3, reverse proxy", false, 2, 3, false, true, false, true, APP_EMCP_CONNECTION_PROXY,
         2, 3, "WP required but not used for VP: rp.example.test"},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        LogCapture log;
        Params params;
        params.managerAddress = "nm.example.test:443";
        params.nabroProxyAddress = "vp.example.test";
        params.reverseProxyAddress = "https://rp.example.test";
        params.webProxyAddress = "configured.example.test";
        params.webProxyPort = "8080";
        params.p.forceProxy = test.forceProxy;
        params.p.proxyType = test.proxyType;
        params.p.preferredPath = test.path;
        params.serverDiscovery = Query(test.serverFlags ? flags : 0, "nm.example.test", "");
        params.proxyDiscovery = Query(test.proxyFlags ? flags : 0, "vp.example.test", "");
        Request request(params);
        ASSERT_TRUE(request.built);
        WebProxyTable table;
        if (test.wpForManager)
            table.answers["nm.example.test"] = {"wp-nm.example.test", 3128};
        if (test.wpForProxy)
        {
            // The same web proxy answers for both kinds of proxy, on port 443. That is the port
            // for which the filled record must ask for TLS.
            table.answers["vp.example.test"] = {"wp-vp.example.test", 443};
            table.answers["rp.example.test"] = {"wp-vp.example.test", 443};
        }
        // Set on the finished request, so the searches go to the table and not to the platform.
        request.r.lookup = WebProxyTable::Lookup;
        request.r.lookupData = &table;
        AppEmcpPathDecision decision;
        // Must run before the proxy record is filled, because it settles the proxy type that
        // decides between the media proxy and the reverse proxy.
        ASSERT_TRUE(AppEmcpChoosePath(&request.r, &decision));
        EXPECT_EQ(decision.connectionType, test.connection);
        EXPECT_EQ(request.r.proxyType, test.proxyAfter);
        EXPECT_EQ(request.r.preferredPath, test.pathAfter);
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, test.line), 1u) << test.line;

        RuxCsProxyInfo info;
        RuxCsTestString host;
        AppEmcpFillProxyInfo(&request.r, &decision, &info, host.p());
        const bool web = test.connection == APP_EMCP_CONNECTION_WEB_PROXY ||
                         test.connection == APP_EMCP_CONNECTION_WEB_PROXY_AND_PROXY;
        EXPECT_EQ(info.webProxyHost != nullptr, web);
        if (web)
        {
            // When the proxy type was cleared the web proxy leads to the manager, so the manager's
            // answer counts. When a proxy remains the web proxy leads to that proxy, and its
            // answer is the one expected.
            EXPECT_EQ(S(info.webProxyHost), test.wpForManager && test.proxyAfter == 0
                                                ? "wp-nm.example.test"
                                                : "wp-vp.example.test");
            EXPECT_EQ(info.webProxyUseTls, info.webProxyPort == 443);
        }
        const bool proxy = test.connection == APP_EMCP_CONNECTION_PROXY ||
                           test.connection == APP_EMCP_CONNECTION_WEB_PROXY_AND_PROXY;
        // Exactly one of the two proxy hosts is set when the connection uses a proxy, chosen by
        // the type left in the request: 1 for the media proxy, 2 for the reverse proxy.
        EXPECT_EQ(info.mediaProxyHost != nullptr, proxy && test.proxyAfter == 1);
        EXPECT_EQ(info.reverseProxyHost != nullptr, proxy && test.proxyAfter == 2);
        if (test.connection == APP_EMCP_CONNECTION_DIRECT)
        {
            // A direct connection must leave the record entirely zero. The comparison covers raw
            // bytes, padding included, so the record has to be cleared as a whole before it is
            // filled.
            RuxCsProxyInfo empty;
            std::memset(&empty, 0, sizeof empty);
            EXPECT_EQ(std::memcmp(&info, &empty, sizeof info), 0);
        }
        // Every search goes with the configured proxy as the starting answer.
        for (const std::string& search : table.searches)
            EXPECT_NE(search.find(" 4"), std::string::npos) << search;
    }
    {
        // A bad preferred path is refused.
        Params params;
        params.managerAddress = "nm:443";
        params.p.preferredPath = 0;
        Request request(params);
        AppEmcpPathDecision decision;
        LogCapture log;
        // The choice reports failure instead of falling back to path 1, so the decision must not
        // be read.
        EXPECT_FALSE(AppEmcpChoosePath(&request.r, &decision));
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Bad preferredPath: 0"), 1u);
    }
    AppEmcpClientUninitialize();
}

// The platform lookup answers the configured proxy (discovery finds nothing on this platform).
TEST(EmcpConnectionPath, PlatformLookupAnswersTheConfiguredProxy)
{
    ASSERT_TRUE(AppEmcpClientInitialize());
    ASSERT_TRUE(AppWpadInitialize());
    // An answer cached for the same host by an earlier test would hide what this lookup finds by
    // itself.
    AppWpadCacheClear();
    char host[257] = {};
    const AppEmcpWebProxySearch configured{"nm.example.test", "", APP_WPAD_METHOD_CONFIGURED,
                                           "wp.example.test", 3128};
    EXPECT_EQ(EmcpClientFindWebProxy(nullptr, &configured, host, sizeof host), 3128);
    EXPECT_STREQ(host, "wp.example.test");
    // No method and no configured proxy: the answer is port 0, which means there is no web proxy
    // for this host.
    const AppEmcpWebProxySearch none{"nm.example.test", "", 0, "", 0};
    EXPECT_EQ(EmcpClientFindWebProxy(nullptr, &none, host, sizeof host), 0);
    AppWpadUninitialize();
    AppEmcpClientUninitialize();
}
}  // namespace

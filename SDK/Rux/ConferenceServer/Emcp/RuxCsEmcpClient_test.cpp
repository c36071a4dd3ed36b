#include "RuxCsEmcpClient.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RuxChildProcess.h"
#include "RuxCsEmcpScriptedManager.h"
#include "RuxCsTestValues.h"
#include "RuxLogCapture.h"
#include "RuxTestClock.h"
#include "RuxTestPath.h"
#include "RuxTimerLoop.h"
#include "RuxXmlTestSupport.h"

namespace
{
const std::string kSchema = RuxTestPath(RUX_CS_EMCP_SCHEMA_DIR) + "/RuxCsEmcpParser.xsd";

// The schema with MessageId typed xs:nonNegativeInteger instead of xs:positiveInteger, and nothing
// else changed: the first request after construction carries MessageId 0, which the schema's type
// leaves out. Empty when the schema no longer declares MessageId so.
const std::string& SchemaAllowingMessageIdZero()
{
    static const std::string path = []
    {
        std::ifstream in(kSchema);
        std::stringstream text;
        text << in.rdbuf();
        std::string xsd = text.str();
        const std::string strict = "<xs:element name=\"MessageId\" type=\"xs:positiveInteger\"/>";
        const size_t at = xsd.find(strict);
        if (at == std::string::npos || xsd.find(strict, at + 1) != std::string::npos)
            return std::string();
        xsd.replace(at, strict.size(),
                    "<xs:element name=\"MessageId\" type=\"xs:nonNegativeInteger\"/>");
        const std::string out = ::testing::TempDir() + "RuxCsEmcpParser-MessageId0-" +
                                std::to_string(getpid()) + ".xsd";
        std::ofstream(out) << xsd;
        return out;
    }();
    return path;
}

// A document as the manager types it.
std::string Doc(const std::string& content, uint32_t messageId,
                const std::string& version = "1.6.2", const std::string& sender = "NM")
{
    return "<RuxCsEmcpParser:EmcpMessage "
           "xmlns:RuxCsEmcpParser=\"https://schemas.nabro.invalid/ns/RuxCsEmcpParser.xsd\">"
           "<Version>" +
           version + "</Version><SenderId>" + sender + "</SenderId><MessageId>" +
           std::to_string(messageId) + "</MessageId>" + content + "</RuxCsEmcpParser:EmcpMessage>";
}

// An acknowledgement template the scripted manager fills with the request's MessageId.
std::string AckTemplate(const std::string& content, const std::string& version = "1.6.2")
{
    return "<RuxCsEmcpParser:EmcpMessage "
           "xmlns:RuxCsEmcpParser=\"https://schemas.nabro.invalid/ns/RuxCsEmcpParser.xsd\">"
           "<Version>" +
           version +
           "</Version><SenderId>NM</SenderId><MessageId>{MessageId}</MessageId>"
           "<Acknowledgement>" +
           content + "</Acknowledgement></RuxCsEmcpParser:EmcpMessage>";
}

std::string Field(const std::string& document, const std::string& element)
{
    return RuxCsEmcpScriptedManager::ElementText(document, element);
}

std::string S(const RuxString* s)
{
    return s ? std::string(RuxStringData(s), RuxStringLength(s)) : std::string("(null)");
}

std::string B(const RuxDataBuffer* b)
{
    if (!b)
        return "(null)";
    const uint8_t* data = RuxDataBufferGetDataConst(b);
    return data ? std::string(reinterpret_cast<const char*>(data), RuxDataBufferGetLength(b))
                : std::string();
}

using Str = RuxCsTestString;

// Every callback as one line of text, in arrival order.
struct Recorder
{
    std::mutex mutex;
    std::vector<std::string> events;
    std::optional<RuxCsEmcpClientCommandContext> lastContext;
    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }
    void Command(const RuxCsEmcpClientCommandContext* context, const std::string& event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lastContext = *context;
        events.push_back(event + " #" + std::to_string(context->requestNum));
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    }
};

Recorder* R(void* owner)
{
    return static_cast<Recorder*>(owner);
}

std::string Data(void* requestData)
{
    return requestData ? static_cast<const char*>(requestData) : "(none)";
}

const RuxCsEmcpClientCallbacks kCallbacks = {
    [](RuxCsEmcpClient*, void* o, const RuxCsEmcpClientCommandContext* c)
    { R(o)->Command(c, "StartUpdates"); },
    [](RuxCsEmcpClient*, void* o, const RuxCsEmcpClientCommandContext* c, const RuxString* conf,
       const RuxString* name, uint8_t resume, const RuxString* router, const RuxString* address,
       const RuxString* info, const RuxDataBuffer* app)
    {
        R(o)->Command(c, "JoinConf " + S(conf) + " " + S(name) + " " + std::to_string(resume) +
                             " " + S(router) + " " + S(address) + " " + S(info) + " " + B(app));
    },
    [](RuxCsEmcpClient*, void* o, const RuxCsEmcpClientCommandContext* c)
    { R(o)->Command(c, "LeaveConf"); },
    [](RuxCsEmcpClient*, void* o, const RuxCsEmcpClientCommandContext* c, const RuxString* source,
       uint32_t duration, const RuxDataBuffer* info) {
        R(o)->Command(c, "StartRing " + S(source) + " " + std::to_string(duration) + " " + B(info));
    },
    [](RuxCsEmcpClient*, void* o, const RuxCsEmcpClientCommandContext* c)
    { R(o)->Command(c, "StopRing"); },
    [](RuxCsEmcpClient*, void* o, const RuxCsEmcpClientCommandContext* c, const RuxString* target,
       const RuxDataBuffer* info) { R(o)->Command(c, "StartAlert " + S(target) + " " + B(info)); },
    [](RuxCsEmcpClient*, void* o, const RuxCsEmcpClientCommandContext* c, uint32_t reason)
    { R(o)->Command(c, "StopAlert " + std::to_string(reason)); },
    [](RuxCsEmcpClient*, void* o, const RuxCsEmcpClientCommandContext* c)
    { R(o)->Command(c, "EndpointStatus"); },
    [](RuxCsEmcpClient*, void* o, const RuxCsEmcpClientCommandContext* c, const RuxDataBuffer* m)
    { R(o)->Command(c, "AppMsg " + B(m)); },
    [](RuxCsEmcpClient*, void* o, const RuxCsEmcpClientCommandContext* c, uint32_t type)
    { R(o)->Command(c, "Reset " + std::to_string(type)); },
    [](RuxCsEmcpClient*, void* o, void* d, uint8_t ack, uint32_t reject, const RuxString* version,
       const RuxString* session, const RuxString* participant)
    {
        R(o)->Add("JoinAck " + Data(d) + " " + std::to_string(ack) + " " + std::to_string(reject) +
                  " " + S(version) + " " + S(session) + " " + S(participant));
    },
    [](RuxCsEmcpClient*, void* o, void* d, uint8_t ack)
    { R(o)->Add("ExitAck " + Data(d) + " " + std::to_string(ack)); },
    [](RuxCsEmcpClient*, void* o, void* d, uint8_t ack, uint32_t status)
    {
        R(o)->Add("HeartbeatAck " + Data(d) + " " + std::to_string(ack) + " " +
                  std::to_string(status));
    },
    [](RuxCsEmcpClient*, void* o, void* d, uint8_t ack, uint32_t result)
    {
        R(o)->Add("EndpointChangedAck " + Data(d) + " " + std::to_string(ack) + " " +
                  std::to_string(result));
    },
    [](RuxCsEmcpClient*, void* o, void* d, uint8_t ack, uint32_t result) {
        R(o)->Add("AppEventAck " + Data(d) + " " + std::to_string(ack) + " " +
                  std::to_string(result));
    },
    [](RuxCsEmcpClient*, void* o, void* d, uint8_t ack, const RuxString* sender,
       const RuxString* local)
    {
        R(o)->Add("ConnCheckAck " + Data(d) + " " + std::to_string(ack) + " " + S(sender) + " " +
                  (local && RuxStringLength(local) > 0 ? std::string("local") : S(local)));
    },
    [](RuxCsEmcpClient*, void* o, const RuxString* endpoint, const RuxString* sender,
       const RuxString* local, uint8_t ok)
    {
        R(o)->Add("Connect " + S(endpoint) + " " + S(sender) + " " +
                  (local && RuxStringLength(local) > 0 ? std::string("local") : S(local)) + " " +
                  std::to_string(ok));
    },
};

char kJoin[] = "join", kExit[] = "exit", kBeat[] = "beat", kCheck[] = "check",
     kChanged[] = "changed", kEvent[] = "event";

class EmcpClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxCsEmcpInitialize());
        clock.emplace();
        ASSERT_TRUE(RuxTimerLoopConstruct(&loop, "EmcpTimers", 0, 1, RuxAllocatorGetDefault()));
        ASSERT_TRUE(manager.Ready());
        Str version("7.1.0"), ep("EP");
        ASSERT_EQ(RuxCsEmcpClientConstruct(&client, version.p(), ep.p(),
                                           RuxTimerLoopGetTimerManager(&loop), 1, 0, nullptr, -1,
                                           false, &kCallbacks, &recorder),
                  &client);
        RuxCsEmcpClientStart(&client);
    }
    void TearDown() override
    {
        CheckSchemas();
        RuxCsEmcpClientDestruct(&client);
        RuxTimerLoopDestruct(&loop);
        clock.reset();
        RuxCsEmcpUninitialize();
    }
    void UseManagerAddress()
    {
        Str id("NM"), address(manager.Address());
        ASSERT_TRUE(RuxCsEmcpClientChangeNmAddress(&client, id.p(), address.p()));
    }
    // The timers handled everything due up to now.
    void Advance(uint64_t seconds)
    {
        clock->AdvanceSeconds(seconds);
        ASSERT_TRUE(clock->WaitForIdle(1));
    }
    bool WaitEvents(size_t count)
    {
        return RuxTestWaitFor([&] { return recorder.Count() >= count; });
    }
    // Against the schema; a document with MessageId 0 against the copy that admits it. Checked
    // with the test's other documents when it ends.
    void ExpectValid(const std::string& document)
    {
        const bool zero = Field(document, "MessageId") == "0";
        const std::string& schema = zero ? SchemaAllowingMessageIdZero() : kSchema;
        ASSERT_FALSE(schema.empty());
        schemaChecks.push_back({document, schema, true, std::string()});
    }
    // Not valid against the schema, xmllint's words naming `mention`; checked when the test ends.
    void ExpectInvalid(const std::string& document, const std::string& schema,
                       const std::string& mention)
    {
        schemaChecks.push_back({document, schema, false, mention});
    }
    // One xmllint run per schema for every document the test collected: a run costs a process
    // start and a schema compile, far more than a document.
    void CheckSchemas()
    {
        std::vector<SchemaCheck> left;
        left.swap(schemaChecks);
        while (!left.empty())
        {
            const std::string schema = left.front().schema;
            std::vector<SchemaCheck> batch;
            std::vector<SchemaCheck> others;
            std::vector<std::string> documents;
            for (SchemaCheck& check : left)
            {
                if (check.schema == schema)
                {
                    documents.push_back(check.document);
                    batch.push_back(std::move(check));
                }
                else
                {
                    others.push_back(std::move(check));
                }
            }
            left.swap(others);
            const std::vector<rux::xmltest::SchemaVerdict> verdicts =
                rux::xmltest::ValidateAllAgainstSchema(documents, schema);
            for (size_t i = 0; i < batch.size(); ++i)
            {
                EXPECT_EQ(verdicts[i].valid, batch[i].valid) << batch[i].document << "\n"
                                                             << verdicts[i].printed;
                if (!batch[i].mention.empty())
                {
                    EXPECT_NE(verdicts[i].printed.find(batch[i].mention), std::string::npos)
                        << verdicts[i].printed;
                }
            }
        }
    }

    struct SchemaCheck
    {
        std::string document;
        std::string schema;
        bool valid;
        std::string mention;  // a text xmllint's words about an invalid one hold
    };

    std::optional<RuxTestClock> clock;
    RuxTimerLoop loop;
    RuxCsEmcpScriptedManager manager;
    Recorder recorder;
    RuxCsEmcpClient client;
    std::vector<SchemaCheck> schemaChecks;
};

TEST_F(EmcpClientTest, WithoutAddressOrContactEverySendFailsSilently)
{
    LogCapture log;
    Str text("x");
    EXPECT_FALSE(
        RuxCsEmcpClientSendJoin(&client, kJoin, text.p(), nullptr, text.p(), nullptr, nullptr, 0));
    EXPECT_FALSE(RuxCsEmcpClientSendExit(&client, kExit));
    EXPECT_FALSE(RuxCsEmcpClientSendHeartbeat(&client, kBeat));
    EXPECT_FALSE(RuxCsEmcpClientSendConnCheck(&client, kCheck));
    EXPECT_FALSE(RuxCsEmcpClientSendEndpointChanged(&client, kChanged, nullptr, nullptr, false, 0,
                                                    false, 0));
    EXPECT_FALSE(RuxCsEmcpClientSendAppEvent(&client, kEvent, nullptr));
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "EmcpClient"), 0u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "EmcpClient"), 0u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "EmcpClient"), 0u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, "EmcpClient"), 0u);
}

TEST_F(EmcpClientTest, RequestsAreNumberedValidAndAcknowledgedOnce)
{
    ASSERT_TRUE(manager.Answer(
        "Join", AckTemplate("<Join><Version>9.9</Version><SessionId>S1</SessionId>"
                            "<ParticipantId>P1</ParticipantId><RejectCode>BadSessionId</RejectCode>"
                            "</Join>")));
    ASSERT_TRUE(manager.Answer("Exit", AckTemplate("<Exit/>")));
    ASSERT_TRUE(manager.Answer(
        "Heartbeat",
        AckTemplate("<Heartbeat><HeartbeatStatus>Rejoin</HeartbeatStatus></Heartbeat>")));
    ASSERT_TRUE(manager.Answer("ConnCheck", AckTemplate("<ConnCheck/>")));
    ASSERT_TRUE(manager.Answer(
        "EndpointChanged",
        AckTemplate("<EndpointChanged><ResultCode>unknown</ResultCode></EndpointChanged>")));
    ASSERT_TRUE(manager.Answer("AppEvent", AckTemplate("<AppEvent/>")));
    UseManagerAddress();

    // A bare address: the schema types LocalAddress as anyURI, which "host:port" text is not.
    Str local("10.0.0.1"), session("S0"), name("Room"), conf("C1"), router("R1");
    RuxDataBuffer buffer;
    ASSERT_TRUE(RuxDataBufferConstruct(&buffer, 2, RuxAllocatorGetDefault()));
    std::memcpy(RuxDataBufferGetData(&buffer), "hi", 2);
    RuxDataBufferSetLength(&buffer, 2);
    ASSERT_TRUE(RuxCsEmcpClientSendJoin(&client, kJoin, local.p(), session.p(), name.p(), nullptr,
                                        nullptr, 30));
    ASSERT_TRUE(WaitEvents(1));
    ASSERT_TRUE(RuxCsEmcpClientSendExit(&client, kExit));
    ASSERT_TRUE(WaitEvents(2));
    ASSERT_TRUE(RuxCsEmcpClientSendHeartbeat(&client, kBeat));
    ASSERT_TRUE(WaitEvents(3));
    ASSERT_TRUE(RuxCsEmcpClientSendConnCheck(&client, kCheck));
    ASSERT_TRUE(WaitEvents(4));
    ASSERT_TRUE(RuxCsEmcpClientSendEndpointChanged(&client, kChanged, conf.p(), router.p(), true, 1,
                                                   false, 0));
    ASSERT_TRUE(WaitEvents(5));
    ASSERT_TRUE(RuxCsEmcpClientSendAppEvent(&client, kEvent, &buffer));
    ASSERT_TRUE(WaitEvents(6));
    RuxDataBufferDestruct(&buffer);

    const std::vector<std::string> received = manager.Received(0);
    ASSERT_EQ(received.size(), 6u);
    const char* kinds[] = {"Join", "Exit", "Heartbeat", "ConnCheck", "EndpointChanged", "AppEvent"};
    for (size_t i = 0; i < received.size(); ++i)
    {
        SCOPED_TRACE(received[i]);
        EXPECT_EQ(Field(received[i], "MessageId"), std::to_string(i));
        EXPECT_EQ(Field(received[i], "SenderId"), "EP");
        EXPECT_NE(received[i].find(std::string("<Notification><") + kinds[i]), std::string::npos);
        ExpectValid(received[i]);
    }
    // The first one differs from the schema in its MessageId alone.
    ExpectInvalid(received[0], kSchema, "MessageId");
    EXPECT_EQ(Field(received[0].substr(received[0].find("<Join")), "Version"), "7.1.0");
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{
                                     "JoinAck join 1 0 9.9 S1 P1", "ExitAck exit 1",
                                     "HeartbeatAck beat 1 0", "ConnCheckAck check 1 NM local",
                                     "EndpointChangedAck changed 1 1", "AppEventAck event 1 0"}));
    // Nothing more comes, also not when the time-outs would have fired.
    Advance(9);
    EXPECT_EQ(recorder.Count(), 6u);
}

TEST_F(EmcpClientTest, UnansweredOrRefusedRequestsReportNoAckOnce)
{
    LogCapture log;
    UseManagerAddress();
    // A MessageError under the Join's number, a Join acknowledgement for the Heartbeat, an Exit
    // acknowledgement of another version; the ConnCheck is held.
    ASSERT_TRUE(manager.Answer(
        "Join",
        "<RuxCsEmcpParser:EmcpMessage "
        "xmlns:RuxCsEmcpParser=\"https://schemas.nabro.invalid/ns/RuxCsEmcpParser.xsd\">"
        "<Version>1.6.2</Version><SenderId>NM</SenderId><MessageId>{MessageId}</MessageId>"
        "<MessageError>SysError</MessageError></RuxCsEmcpParser:EmcpMessage>"));
    ASSERT_TRUE(manager.Answer("Heartbeat", AckTemplate("<Join/>")));
    ASSERT_TRUE(manager.Answer("Exit", AckTemplate("<Exit/>", "1.7.2")));
    Str text("x");
    ASSERT_TRUE(
        RuxCsEmcpClientSendJoin(&client, kJoin, text.p(), nullptr, text.p(), nullptr, nullptr, 0));
    ASSERT_TRUE(WaitEvents(1));
    ASSERT_TRUE(RuxCsEmcpClientSendHeartbeat(&client, kBeat));
    ASSERT_TRUE(WaitEvents(2));
    ASSERT_TRUE(RuxCsEmcpClientSendExit(&client, kExit));
    ASSERT_TRUE(RuxCsEmcpClientSendConnCheck(&client, kCheck));
    ASSERT_TRUE(manager.WaitForReceived(0, 4));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                        "EmcpClient EP: Ack mismatch. Expected a Heartbeat Ack, got a "
                        "Join Ack, signaling NoAck."),
              1u);
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return log.CountContaining(RUX_LOG_WARNING, "incompatible version (1.7.2)") == 1; }));
    EXPECT_EQ(recorder.Count(), 2u);
    // A spurious acknowledgement (no request 77) reports nothing.
    ASSERT_TRUE(manager.Send(0, Doc("<Acknowledgement><Exit/></Acknowledgement>", 77)));
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            return log.Count(RUX_LOG_WARNING,
                             "EmcpClient EP: spurious acknowledgement received from NM.") == 1;
        }));
    Advance(7);
    EXPECT_EQ(recorder.Count(), 2u);
    Advance(1);
    ASSERT_TRUE(WaitEvents(4));
    Advance(30);
    auto events = recorder.Events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], "JoinAck join 0 3 (null) (null) (null)");
    EXPECT_EQ(events[1], "HeartbeatAck beat 0 2");
    std::sort(events.begin() + 2, events.end());
    EXPECT_EQ(events[2], "ConnCheckAck check 0 (null) (null)");
    EXPECT_EQ(events[3], "ExitAck exit 0");
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "EmcpClient EP: no Exit acknowledgement received from NM."),
              1u);
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO, "EmcpClient EP: no ConnCheck acknowledgement received from NM."),
        1u);
}

TEST_F(EmcpClientTest, NumberIsUsedUpByAFailedBuild)
{
    UseManagerAddress();
    EXPECT_TRUE(RuxCsEmcpClientSendHeartbeat(&client, kBeat));
    EXPECT_FALSE(RuxCsEmcpClientSendAppEvent(&client, kEvent, nullptr));  // no payload
    EXPECT_TRUE(RuxCsEmcpClientSendHeartbeat(&client, kBeat));
    ASSERT_TRUE(manager.WaitForReceived(0, 2));
    const auto received = manager.Received(0);
    EXPECT_EQ(Field(received[0], "MessageId"), "0");
    EXPECT_EQ(Field(received[1], "MessageId"), "2");
}

TEST_F(EmcpClientTest, StopDropsTheContactWithoutReportingItsRequests)
{
    LogCapture log;
    UseManagerAddress();
    ASSERT_TRUE(RuxCsEmcpClientSendHeartbeat(&client, kBeat));
    ASSERT_TRUE(RuxCsEmcpClientSendExit(&client, kExit));
    ASSERT_TRUE(manager.WaitForReceived(0, 2));
    RuxCsEmcpClientStop(&client);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "EmcpClient EP DisconnectNm ."), 1u);
    EXPECT_TRUE(manager.WaitForClosedByOther(0));
    Advance(9);
    EXPECT_EQ(recorder.Count(), 0u);
}

// The manager connects to the endpoint's listener; returns the connection index.
class EmcpPassiveTest : public EmcpClientTest
{
protected:
    void SetUp() override
    {
        EmcpClientTest::SetUp();
        for (int attempt = 0; attempt < 20 && !listening; ++attempt)
        {
            port = static_cast<uint16_t>(20000 + (getpid() * 7 + attempt * 131) % 30000);
            RuxSocketAddress address;
            RuxSocketAddressConstructFromCStr(&address,
                                              ("127.0.0.1:" + std::to_string(port)).c_str());
            listening = RuxCsEmcpClientAddListenAddr(&client, &address);
            RuxSocketAddressDestruct(&address);
        }
        ASSERT_TRUE(listening);
    }
    int ConnectAs(const std::string& endpoint, const std::string& sender = "NM")
    {
        const int index = manager.Connect(port);
        if (index >= 0)
            manager.Send(static_cast<size_t>(index),
                         Doc("<Command><Connect><EndpointId>" + endpoint +
                                 "</EndpointId></Connect></Command>",
                             40, "1.6.2", sender));
        return index;
    }
    std::string Answer(int index, size_t count)
    {
        if (!manager.WaitForReceived(static_cast<size_t>(index), count))
            return "(none)";
        const std::string doc = manager.Received(static_cast<size_t>(index))[count - 1];
        ExpectValid(doc);
        return Field(doc, "MessageId") + " " +
               (doc.find("<MessageError>") != std::string::npos ? Field(doc, "MessageError")
                                                                : Field(doc, "ConnectOk"));
    }

    uint16_t port = 0;
    bool listening = false;
};

TEST_F(EmcpPassiveTest, ConnectNamingTheEndpointMakesTheSendContact)
{
    const int c = ConnectAs("EP");
    ASSERT_GE(c, 0);
    EXPECT_EQ(Answer(c, 1), "40 true");
    ASSERT_TRUE(WaitEvents(1));
    EXPECT_EQ(recorder.Events()[0], "Connect EP NM local 1");
    // Later requests go out on that connection.
    ASSERT_TRUE(RuxCsEmcpClientSendHeartbeat(&client, kBeat));
    ASSERT_TRUE(manager.WaitForReceived(static_cast<size_t>(c), 2));
    EXPECT_NE(manager.Received(static_cast<size_t>(c))[1].find("<Heartbeat"), std::string::npos);
    // A Connect from another sender on a new connection: a send contact exists.
    const int other = ConnectAs("EP", "NM2");
    EXPECT_EQ(Answer(other, 1), "40 BadSenderId");
}

TEST_F(EmcpPassiveTest, RefusedConnects)
{
    const int wrong = ConnectAs("OTHER");
    EXPECT_EQ(Answer(wrong, 1), "40 false");
    ASSERT_TRUE(WaitEvents(1));
    EXPECT_EQ(recorder.Events()[0], "Connect OTHER NM local 0");
    EXPECT_FALSE(RuxCsEmcpClientSendHeartbeat(&client, kBeat));  // no contact was made

    const int first = manager.Connect(port);
    ASSERT_TRUE(
        manager.Send(static_cast<size_t>(first), Doc("<Command><StartUpdates/></Command>", 41)));
    EXPECT_EQ(Answer(first, 1), "41 ConnectExpected");

    Str id("NM"), address("127.0.0.1:1");
    ASSERT_TRUE(RuxCsEmcpClientChangeNmAddress(&client, id.p(), address.p()));
    const int withAddress = ConnectAs("EP");
    EXPECT_EQ(Answer(withAddress, 1), "40 BadConnection");
}

TEST_F(EmcpPassiveTest, CommandsReachTheirSlotsAndAnswersGoBack)
{
    const int c = ConnectAs("EP");
    ASSERT_EQ(Answer(c, 1), "40 true");
    ASSERT_TRUE(WaitEvents(1));
    const size_t i = static_cast<size_t>(c);
    struct Case
    {
        std::string content;
        std::string event;
    } cases[] = {
        {"<StartUpdates/>", "StartUpdates #100"},
        {"<JoinConf><ConferenceId>C</ConferenceId><DisplayName>D</DisplayName><Resume>true</Resume>"
         "<RouterId>R</RouterId><RouterAddress>A</RouterAddress><RouterInfo>I</RouterInfo>"
         "<AppInfo>aGk=</AppInfo></JoinConf>",
         "JoinConf C D 1 R A I hi #101"},
        {"<LeaveConf/>", "LeaveConf #102"},
        {"<StartRing><Source>S</Source><Duration>12</Duration><RingInfo>aGk=</RingInfo></"
         "StartRing>",
         "StartRing S 12 hi #103"},
        {"<StopRing/>", "StopRing #104"},
        {"<StartAlert><Target>T</Target><AlertInfo>aGk=</AlertInfo></StartAlert>",
         "StartAlert T hi #105"},
        {"<StopAlert><ReasonCode>Rejected</ReasonCode></StopAlert>", "StopAlert 1 #106"},
        {"<EndpointStatus/>", "EndpointStatus #107"},
        {"<AppMsg><AppMsg>aGk=</AppMsg></AppMsg>", "AppMsg hi #108"},
        {"<Reset><ResetType>restart</ResetType></Reset>", "Reset 1 #109"},
    };
    uint32_t id = 100;
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.content);
        const std::string doc = Doc("<Command>" + test.content + "</Command>", id++);
        ExpectValid(doc);
        const size_t before = recorder.Count();
        ASSERT_TRUE(manager.Send(i, doc));
        ASSERT_TRUE(WaitEvents(before + 1));
        EXPECT_EQ(recorder.Events().back(), test.event);
    }
    // The owner's answer goes back on the same connection under the command's number.
    const RuxCsEmcpClientCommandContext context = *recorder.lastContext;
    EXPECT_TRUE(RuxCsEmcpClientResetResponse(&client, &context, 1));
    ASSERT_TRUE(manager.WaitForReceived(i, 2));
    const std::string response = manager.Received(i)[1];
    ExpectValid(response);
    EXPECT_EQ(Field(response, "MessageId"), "109");
    EXPECT_EQ(Field(response, "ResultCode"), "unknown");

    // Refusals, each under the command's number. The last is well formed and valid, but its element
    // is none of the eleven: the parser keeps it as the choice's unparsed kind.
    const std::string unknown =
        Doc("<Command><x:Bogus xmlns:x=\"urn:example:other\"/></Command>", 206);
    ExpectValid(unknown);
    struct Refusal
    {
        std::string doc;
        std::string answer;
    } refusals[] = {
        {Doc("<Command><StartUpdates/></Command>", 200, "1.7.2"), "200 BadVersion"},
        {Doc("<Command><StartUpdates/></Command>", 201, "2.6.2"), "201 BadVersion"},
        {Doc("<Notification><Heartbeat/></Notification>", 202), "202 NotificationUnexpected"},
        {Doc("<Command><AppMsg></AppMsg></Command>", 203), "203 BadMessage"},
        {unknown, "206 BadMessage"},
    };
    size_t count = 2;
    LogCapture log;
    for (const Refusal& test : refusals)
    {
        SCOPED_TRACE(test.doc);
        ASSERT_TRUE(manager.Send(i, test.doc));
        EXPECT_EQ(Answer(c, ++count), test.answer);
    }
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "EmcpClient EP: Unknown Command (12) received from NM."),
              1u);
    // A Response gets no answer: the next refusal is the next document.
    ASSERT_TRUE(manager.Send(i, Doc("<Response><StopRing/></Response>", 204)));
    ASSERT_TRUE(manager.Send(i, Doc("<Notification><Exit/></Notification>", 205)));
    EXPECT_EQ(Answer(c, ++count), "205 NotificationUnexpected");

    // After DisconnectNm the old contact's connection goes and its requests are not reported.
    ASSERT_TRUE(RuxCsEmcpClientSendHeartbeat(&client, kBeat));
    ASSERT_TRUE(manager.WaitForReceived(i, ++count));
    const size_t events = recorder.Count();
    RuxCsEmcpClientDisconnectNm(&client);
    EXPECT_TRUE(manager.WaitForClosedByOther(i));
    Advance(9);
    EXPECT_EQ(recorder.Count(), events);
}

// The MessageError a refusal line of the client announces for the document; empty for a line that
// drops the document without an answer.
std::string AnnouncedError(const std::string& line, const std::string& doc)
{
    static const std::pair<const char*, const char*> kAnnounced[] = {
        {"responding with BadMessage.", "BadMessage"},
        {"responding with BadConnection.", "BadConnection"},
        {"responding with BadSenderId.", "BadSenderId"},
        {"responding with ConnectExpected.", "ConnectExpected"},
        {"responding with SysError.", "SysError"},
        {"recived a Notification from", "NotificationUnexpected"},
    };
    for (const auto& [text, code] : kAnnounced)
        if (line.find(text) != std::string::npos)
            return code;
    if (line.find("incompatible version") != std::string::npos &&
        doc.find("<Command>") != std::string::npos)
        return "BadVersion";
    return std::string();
}

// The MessageId the client reads from the document, or "*" where the text leaves it open (several
// MessageId elements, or a number it would read in another base or cut to 32 bits).
std::string ReadableMessageId(const std::string& doc)
{
    const size_t first = doc.find("<MessageId>");
    if (first == std::string::npos || doc.find("<MessageId>", first + 1) != std::string::npos)
        return "*";
    // 0, or 1 to 9 digits without a leading 0 (plain string tests: std::regex is slow under ASan).
    const std::string id = Field(doc, "MessageId");
    const bool digits = !id.empty() && id.find_first_not_of("0123456789") == std::string::npos;
    return digits && (id == "0" || (id[0] != '0' && id.size() <= 9)) ? id : "*";
}

// The document with its first ">digits<" text given another text instead; unchanged without one.
std::string ReplaceFirstNumber(const std::string& doc, const std::string& text)
{
    for (size_t at = doc.find('>'); at != std::string::npos; at = doc.find('>', at + 1))
    {
        const size_t end = doc.find_first_not_of("0123456789", at + 1);
        if (end != std::string::npos && end > at + 1 && doc[end] == '<')
            return doc.substr(0, at + 1) + text + doc.substr(end);
    }
    return doc;
}

// Mutated documents fed straight into the receive path of the manager's contact: each one reaches a
// callback or is refused with a WARNING or ERROR line; every refusal line that announces an answer
// is matched by exactly that MessageError on the wire, under the document's MessageId, in order,
// and no other MessageError goes out. None crashes.
TEST_F(EmcpPassiveTest, MutatedDocumentsAreRefusedOrDelivered)
{
    const int c = ConnectAs("EP");
    ASSERT_EQ(Answer(c, 1), "40 true");
    ASSERT_TRUE(WaitEvents(1));
    RuxCsContactMgrContact* contact = RuxCsContactMgrContactAddReference(client.sendContact);
    RuxCsConnMgrConn* connection = nullptr;
    {
        RuxMutexGuard lock(&contact->mutex);
        connection = RuxCsConnMgrConnAddReference(contact->connection);
    }
    const std::string seeds[] = {
        Doc("<Command><JoinConf><ConferenceId>C</ConferenceId><DisplayName>D</DisplayName>"
            "<Resume>true</Resume><RouterId>R</RouterId><AppInfo>aGk=</AppInfo></JoinConf>"
            "</Command>",
            7),
        Doc("<Command><StartRing><Source>S</Source><Duration>12</Duration></StartRing></Command>",
            8),
        Doc("<Command><StopAlert><ReasonCode>Rejected</ReasonCode></StopAlert></Command>", 9),
        Doc("<Command><AppMsg><AppMsg>aGk=</AppMsg></AppMsg></Command>", 10),
        Doc("<Command><Reset><ResetType>clear</ResetType></Reset></Command>", 11),
        Doc("<Acknowledgement><Join><Version>1</Version><SessionId>S</SessionId>"
            "<RejectCode>OK</RejectCode></Join></Acknowledgement>",
            12),
        Doc("<Acknowledgement><Heartbeat><HeartbeatStatus>Rejoin</HeartbeatStatus></Heartbeat>"
            "</Acknowledgement>",
            13),
        Doc("<MessageError>BadMessage</MessageError>", 14),
        Doc("<Response><Reset><ResultCode>unknown</ResultCode></Reset></Response>", 15),
        Doc("<Notification><Exit/></Notification>", 16),
    };
    const char* numbers[] = {"0", "-1", "4294967296", "99999999999999999999", "1e3", ""};
    std::mt19937 random(68);
    std::vector<std::string> expected;  // "MessageId code" of each announced MessageError
    for (int round = 0; round < 1000; ++round)
    {
        std::string doc = seeds[random() % std::size(seeds)];
        std::vector<size_t> tags;
        for (size_t at = doc.find('<'); at != std::string::npos; at = doc.find('<', at + 1))
            tags.push_back(at);
        const size_t a = tags[random() % tags.size()];
        const size_t b = tags[random() % tags.size()];
        const size_t lo = std::min(a, b), hi = std::max(a, b);
        switch (random() % 4)
        {
            case 0:
                doc.resize(random() % doc.size());
                break;  // truncated
            case 1:     // two pieces swapped
            {
                const size_t end = tags.back();
                const std::string first = doc.substr(lo, hi - lo);
                const std::string second = doc.substr(hi, end - hi);
                doc = doc.substr(0, lo) + second + first + doc.substr(end);
                break;
            }
            case 2:
                doc.insert(lo, doc.substr(lo, hi - lo));
                break;  // repeated
            default:    // numbers out of range
            {
                doc = ReplaceFirstNumber(doc, numbers[random() % 6]);
                break;
            }
        }
        SCOPED_TRACE(doc);
        const size_t events = recorder.Count();
        std::vector<std::string> lines;
        {
            LogCapture log("warning");
            RuxCsEmcpClientContactMsgReceived(contact, &client, connection,
                                              reinterpret_cast<const uint8_t*>(doc.data()),
                                              doc.size());
            lines = log.Messages(RUX_LOG_WARNING, "");
            const std::vector<std::string> errors = log.Messages(RUX_LOG_ERROR, "");
            lines.insert(lines.end(), errors.begin(), errors.end());
        }
        ASSERT_TRUE(recorder.Count() > events || !lines.empty());
        std::vector<std::string> announced;
        for (const std::string& line : lines)
            if (std::string code = AnnouncedError(line, doc); !code.empty())
                announced.push_back(ReadableMessageId(doc) + " " + code);
        ASSERT_LE(announced.size(), 1u);
        expected.insert(expected.end(), announced.begin(), announced.end());
    }
    // A last command of another version closes the sequence: every answer before it is in.
    const std::string last = Doc("<Command><StopRing/></Command>", 999, "9.6.2");
    RuxCsEmcpClientContactMsgReceived(contact, &client, connection,
                                      reinterpret_cast<const uint8_t*>(last.data()), last.size());
    expected.push_back("999 BadVersion");
    ASSERT_TRUE(manager.WaitForReceived(static_cast<size_t>(c), 1 + expected.size()));
    const std::vector<std::string> received = manager.Received(static_cast<size_t>(c));
    ASSERT_EQ(received.size(), 1 + expected.size());
    for (size_t k = 0; k < expected.size(); ++k)
    {
        SCOPED_TRACE(received[k + 1]);
        const std::string& want = expected[k];
        const std::string id = want.substr(0, want.find(' '));
        EXPECT_EQ(Field(received[k + 1], "MessageError"), want.substr(want.find(' ') + 1));
        if (id != "*")
        {
            EXPECT_EQ(Field(received[k + 1], "MessageId"), id);
        }
    }
    // Refusals with an answer were among the cases, not only drops.
    EXPECT_GT(expected.size(), 10u);
    RuxCsConnMgrConnRelease(connection);
    RuxCsContactMgrContactRelease(contact);
}

TEST_F(EmcpPassiveTest, CommandOnTheOldContactIsAnsweredDisconnecting)
{
    const int c = ConnectAs("EP");
    ASSERT_EQ(Answer(c, 1), "40 true");
    ASSERT_TRUE(WaitEvents(1));
    RuxCsContactMgrContact* old = RuxCsContactMgrContactAddReference(client.sendContact);
    RuxCsConnMgrConn* connection = nullptr;
    {
        RuxMutexGuard lock(&old->mutex);
        connection = RuxCsConnMgrConnAddReference(old->connection);
    }
    LogCapture log;
    RuxCsEmcpClientDisconnectNm(&client);
    // A command the socket engine delivered just before the contact went.
    const std::string doc = Doc("<Command><StopRing/></Command>", 70);
    RuxCsEmcpClientContactMsgReceived(old, &client, connection,
                                      reinterpret_cast<const uint8_t*>(doc.data()), doc.size());
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "EmcpClient EP: Command received on old contact (NM), "
                        "responding with Disconnecting."),
              1u);
    EXPECT_EQ(recorder.Count(), 1u);
    RuxCsConnMgrConnRelease(connection);
    RuxCsContactMgrContactRelease(old);
}

// Commands on the socket-engine thread, time-outs on the timer thread and the owner's requests and
// answers from its own threads at once.
TEST_F(EmcpPassiveTest, CommandsTimeoutsAndAnswersRunConcurrently)
{
    const int c = ConnectAs("EP");
    ASSERT_EQ(Answer(c, 1), "40 true");
    ASSERT_TRUE(WaitEvents(1));
    std::atomic<bool> stop{false};
    std::atomic<int> beats{0};
    std::thread owner(
        [&]
        {
            while (!stop)
            {
                if (RuxCsEmcpClientSendHeartbeat(&client, kBeat))
                    beats++;
                std::optional<RuxCsEmcpClientCommandContext> context;
                {
                    std::lock_guard<std::mutex> lock(recorder.mutex);
                    context = recorder.lastContext;
                }
                if (context)
                    RuxCsEmcpClientStopRingResponse(&client, &*context, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    // The owner ends before the test returns, also when an assertion fails.
    struct StopOwner
    {
        std::atomic<bool>& stop;
        std::thread& owner;
        ~StopOwner()
        {
            stop = true;
            owner.join();
        }
    } stopOwner{stop, owner};
    // A heartbeat must be out before the clock runs, or none of them times out (a loaded machine
    // may start the owner only after the loop below).
    ASSERT_TRUE(RuxTestWaitFor([&] { return beats.load() > 0; }));
    for (uint32_t id = 300; id < 340; ++id)
    {
        ASSERT_TRUE(
            manager.Send(static_cast<size_t>(c), Doc("<Command><StopRing/></Command>", id)));
        clock->AdvanceSeconds(3);
    }
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            auto events = recorder.Events();
            return std::count(events.begin(), events.end(), "HeartbeatAck beat 0 2") > 0 &&
                   std::count_if(events.begin(), events.end(),
                                 [](const std::string& e)
                                 { return e.rfind("StopRing", 0) == 0; }) == 40;
        }));
}

TEST_F(EmcpPassiveTest, ManagerOnANewConnectionSwitchesOnlyFromItsAddress)
{
    const int c = ConnectAs("EP");
    ASSERT_EQ(Answer(c, 1), "40 true");
    const int foreign = manager.Connect(port, "127.0.0.2");
    ASSERT_GE(foreign, 0);
    ASSERT_TRUE(
        manager.Send(static_cast<size_t>(foreign), Doc("<Command><StartUpdates/></Command>", 50)));
    EXPECT_EQ(Answer(foreign, 1), "50 BadSenderId");
    const int again = manager.Connect(port, "127.0.0.1");
    ASSERT_TRUE(
        manager.Send(static_cast<size_t>(again), Doc("<Command><StartUpdates/></Command>", 51)));
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            auto events = recorder.Events();
            return !events.empty() && events.back() == "StartUpdates #51";
        }));
    // Requests now go out on the new connection.
    ASSERT_TRUE(RuxCsEmcpClientSendHeartbeat(&client, kBeat));
    EXPECT_TRUE(manager.WaitForReceived(static_cast<size_t>(again), 1));
}

const std::string kPki = RuxTestPath(RUX_CS_TLS_PKI_DIR);

// The manager speaks TLS with a certificate of the test PKI; the client checks it against the CA.
class EmcpTlsTest : public ::testing::Test
{
protected:
    // The PKI, the timers, a TLS manager serving the certificate (asking for the endpoint's when
    // askCertificate) and a started client with TLS enabled.
    void Prepare(const std::string& certificate, bool askCertificate = false)
    {
        // Under ctest the PKI fixture made it already; the script serves a program run alone.
        if (access((kPki + "/.done").c_str(), F_OK) != 0)
        {
            ASSERT_EQ(RunProgram({"sh", RuxTestPath(RUX_CS_TLS_PKI_SCRIPT), kPki}, "/dev/null"), 0);
        }
        ASSERT_TRUE(RuxCsEmcpInitialize());
        clock.emplace();
        ASSERT_TRUE(RuxTimerLoopConstruct(&loop, "EmcpTimers", 0, 1, RuxAllocatorGetDefault()));
        loopBuilt = true;
        RuxCsEmcpScriptedManager::Tls tls{kPki + "/" + certificate + ".pem",
                                          kPki + "/" + certificate + ".key",
                                          askCertificate ? kPki + "/ca.pem" : "", askCertificate};
        manager.emplace(&tls);
        ASSERT_TRUE(manager->Ready());
        Str ep("EP");
        ASSERT_EQ(
            RuxCsEmcpClientConstruct(&client, nullptr, ep.p(), RuxTimerLoopGetTimerManager(&loop),
                                     1, 0, nullptr, -1, true, &kCallbacks, &recorder),
            &client);
        clientBuilt = true;
        RuxCsEmcpClientStart(&client);
    }
    // Prepare, then the manager's TLS address, with the endpoint's own certificate when named.
    void Start(const std::string& certificate, const std::string& hostPart,
               bool askCertificate = false, const std::string& clientCertificate = "")
    {
        Prepare(certificate, askCertificate);
        if (HasFatalFailure())
            return;
        Str id("NM"), address(hostPart + ":" + std::to_string(manager->Port())),
            ca(kPki + "/ca.pem"), password("s3cret-pass");
        std::optional<Str> own, key;
        if (!clientCertificate.empty())
        {
            own.emplace(kPki + "/" + clientCertificate + ".pem");
            key.emplace(kPki + "/" + clientCertificate + ".key");
        }
        ASSERT_TRUE(RuxCsEmcpClientChangeNmAddressSecure(&client, id.p(), address.p(), ca.p(),
                                                         own ? own->p() : nullptr,
                                                         key ? key->p() : nullptr, password.p()));
        ASSERT_TRUE(manager->Answer("Heartbeat", AckTemplate("<Heartbeat/>")));
    }
    void TearDown() override
    {
        if (clientBuilt)
            RuxCsEmcpClientDestruct(&client);
        if (loopBuilt)
            RuxTimerLoopDestruct(&loop);
        manager.reset();
        clock.reset();
        RuxCsEmcpUninitialize();
    }
    void ExpectNoSecrets()
    {
        for (uint32_t level : {RUX_LOG_DEBUG, RUX_LOG_INFO, RUX_LOG_WARNING, RUX_LOG_ERROR})
        {
            EXPECT_EQ(log.CountContaining(level, "s3cret-pass"), 0u);
            EXPECT_EQ(log.CountContaining(level, kPki + "/ca.pem"), 0u);
        }
    }
    bool WaitEvents(size_t count)
    {
        return RuxTestWaitFor([&] { return recorder.Count() >= count; });
    }
    // A heartbeat on a connection that the TLS exchange then refuses, after its time-out: it is
    // acknowledged as unanswered, unless the refusal ended the new connection before the
    // heartbeat was written to it, which then failed at once and leaves nothing to acknowledge.
    void ExpectRefusedHeartbeat(bool sent)
    {
        if (sent)
        {
            ASSERT_TRUE(WaitEvents(1));
            EXPECT_EQ(recorder.Events()[0], "HeartbeatAck beat 0 2");
        }
        else
        {
            EXPECT_TRUE(recorder.Events().empty());
        }
    }

    LogCapture log;
    std::optional<RuxTestClock> clock;
    RuxTimerLoop loop;
    bool loopBuilt = false;
    std::optional<RuxCsEmcpScriptedManager> manager;
    Recorder recorder;
    RuxCsEmcpClient client;
    bool clientBuilt = false;
};

const char kVerified[] = "EmcpClient EP: VerifyNm - NabroManager certificate verified.";

TEST_F(EmcpTlsTest, ManagerCertificateIsCheckedOncePerConnection)
{
    Start("server", "127.0.0.1");
    ASSERT_TRUE(RuxCsEmcpClientSendHeartbeat(&client, kBeat));
    ASSERT_TRUE(WaitEvents(1));
    EXPECT_EQ(recorder.Events()[0], "HeartbeatAck beat 1 2");
    EXPECT_EQ(log.Count(RUX_LOG_INFO, kVerified), 1u);
    // A command and another acknowledgement on the same connection are not checked again.
    ASSERT_TRUE(manager->Send(0, Doc("<Command><StartUpdates/></Command>", 60)));
    ASSERT_TRUE(WaitEvents(2));
    ASSERT_TRUE(RuxCsEmcpClientSendHeartbeat(&client, kBeat));
    ASSERT_TRUE(WaitEvents(3));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, kVerified), 1u);
    // The manager drops the connection; the reconnection is checked again.
    ASSERT_TRUE(manager->Close(0));
    clock->AdvanceSeconds(6);
    ASSERT_TRUE(manager->WaitForConnections(2));
    ASSERT_TRUE(RuxCsEmcpClientSendHeartbeat(&client, kBeat));
    ASSERT_TRUE(WaitEvents(4));
    EXPECT_EQ(recorder.Events()[3], "HeartbeatAck beat 1 2");
    EXPECT_EQ(log.Count(RUX_LOG_INFO, kVerified), 2u);
    ExpectNoSecrets();
}

TEST_F(EmcpTlsTest, ManagerNamingAnotherHostGetsNoRequest)
{
    // The certificate names only mgr.example.test, not 127.0.0.1.
    Start("cnonly", "127.0.0.1");
    const bool sent = RuxCsEmcpClientSendHeartbeat(&client, kBeat);
    clock->AdvanceSeconds(8);
    ExpectRefusedHeartbeat(sent);
    // The handshake may complete on the manager's side before the endpoint refuses it.
    EXPECT_TRUE(manager->Connections() == 0 || manager->Received(0).empty());
    EXPECT_EQ(log.Count(RUX_LOG_INFO, kVerified), 0u);
    ExpectNoSecrets();
}

TEST_F(EmcpTlsTest, AddressWithoutHostFailsTheCheck)
{
    Start("server", "");
    EXPECT_EQ(S(&client.nmHostName), "");
    EXPECT_TRUE(RuxCsEmcpClientIsSecure(&client));
    // No host to connect to and none to check: nothing reaches the manager.
    EXPECT_FALSE(RuxCsEmcpClientSendHeartbeat(&client, kBeat));
    clock->AdvanceSeconds(8);
    EXPECT_EQ(manager->Connections(), 0u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, kVerified), 0u);
    ExpectNoSecrets();
}

// The manager asks for the endpoint's certificate: with the client certificate of the test PKI the
// handshake completes and the request is acknowledged; without one the manager refuses the
// handshake, no request reaches it and the request times out.
class EmcpTlsClientCertificateTest : public EmcpTlsTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(EmcpTlsClientCertificateTest, ManagerAskingForTheCertificateGetsTheClients)
{
    const bool withCertificate = GetParam();
    Start("server", "127.0.0.1", true, withCertificate ? "client" : "");
    const bool sent = RuxCsEmcpClientSendHeartbeat(&client, kBeat);
    if (withCertificate)
    {
        ASSERT_TRUE(sent);
        ASSERT_TRUE(WaitEvents(1));
        EXPECT_EQ(recorder.Events()[0], "HeartbeatAck beat 1 2");
        EXPECT_EQ(manager->Received(0).size(), 1u);
    }
    else
    {
        EXPECT_TRUE(RuxTestWaitFor(
            [&] { return manager->Output().find("handshake failed") != std::string::npos; }));
        clock->AdvanceSeconds(8);
        ExpectRefusedHeartbeat(sent);
        EXPECT_EQ(manager->Connections(), 0u);
    }
    ExpectNoSecrets();
}

INSTANTIATE_TEST_SUITE_P(Own, EmcpTlsClientCertificateTest, ::testing::Bool(),
                         [](const auto& info)
                         { return std::string(info.param ? "Certificate" : "None"); });

// The manager connects to the endpoint's TLS listener, which asks for its certificate (it has a CA
// list). With a manager address set the certificate must name its host: an address beginning with
// ":" leaves no host name, so the command is refused; one naming 127.0.0.1 passes the check. With
// no address, its Connect makes a secure send contact on that connection.
TEST_F(EmcpTlsTest, PassiveManagerOverTlsIsCheckedAgainstTheManagerAddress)
{
    Prepare("server");
    ASSERT_FALSE(HasFatalFailure());
    Str ca(kPki + "/ca.pem"), own(kPki + "/server.pem"), key(kPki + "/server-encrypted.key"),
        keyPassword("pki-Secret-7731");
    uint16_t port = 0;
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt)
    {
        const uint16_t candidate =
            static_cast<uint16_t>(20000 + (getpid() * 11 + attempt * 137) % 30000);
        RuxSocketAddress address;
        RuxSocketAddressConstructFromCStr(&address,
                                          ("127.0.0.1:" + std::to_string(candidate)).c_str());
        if (RuxCsEmcpClientAddSecureListenAddr(&client, &address, ca.p(), own.p(), key.p(),
                                               keyPassword.p()))
            port = candidate;
        RuxSocketAddressDestruct(&address);
    }
    ASSERT_NE(port, 0);
    // The first document the manager gets back on connection index.
    auto answer = [&](int index)
    {
        if (index < 0 || !manager->WaitForReceived(static_cast<size_t>(index), 1))
            return std::string("(none)");
        const std::string doc = manager->Received(static_cast<size_t>(index))[0];
        return Field(doc, "MessageId") + " " +
               (doc.find("<MessageError>") != std::string::npos ? Field(doc, "MessageError")
                                                                : Field(doc, "ConnectOk"));
    };
    struct Case
    {
        std::string address;
        std::string host;
        std::string answer;
        size_t verified;
    } cases[] = {
        {":1", "", "81 BadConnection", 0},
        {"127.0.0.1:1", "127.0.0.1", "82 ConnectExpected", 1},
    };
    uint32_t id = 81;
    Str nm("NM");
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.address);
        Str address(test.address);
        ASSERT_TRUE(RuxCsEmcpClientChangeNmAddressSecure(&client, nm.p(), address.p(), ca.p(),
                                                         nullptr, nullptr, nullptr));
        EXPECT_EQ(S(&client.nmHostName), test.host);
        const int c = manager->Connect(port);
        ASSERT_GE(c, 0);
        ASSERT_TRUE(
            manager->Send(static_cast<size_t>(c), Doc("<Command><StartUpdates/></Command>", id++)));
        EXPECT_EQ(answer(c), test.answer);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, kVerified), test.verified);
    }
    EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                        "EmcpClient EP: VerifyNm failed - NabroManager host name "
                        "did not verify against certificate."),
              1u);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                        "EmcpClient EP: Security check of NabroManager failed on "
                        "command from NM, responding with BadConnection."),
              1u);

    ASSERT_TRUE(RuxCsEmcpClientChangeNmAddress(&client, nullptr, nullptr));
    const int c = manager->Connect(port);
    ASSERT_TRUE(manager->Send(
        static_cast<size_t>(c),
        Doc("<Command><Connect><EndpointId>EP</EndpointId></Connect></Command>", 83)));
    EXPECT_EQ(answer(c), "83 true");
    ASSERT_TRUE(WaitEvents(1));
    EXPECT_EQ(recorder.Events()[0], "Connect EP NM local 1");
    EXPECT_TRUE(RuxCsEmcpClientIsSecure(&client));
    ASSERT_TRUE(manager->Answer("Heartbeat", AckTemplate("<Heartbeat/>")));
    ASSERT_TRUE(RuxCsEmcpClientSendHeartbeat(&client, kBeat));
    ASSERT_TRUE(WaitEvents(2));
    EXPECT_EQ(recorder.Events()[1], "HeartbeatAck beat 1 2");
    EXPECT_EQ(manager->Received(static_cast<size_t>(c)).size(), 2u);
    ExpectNoSecrets();
    for (uint32_t level : {RUX_LOG_DEBUG, RUX_LOG_INFO, RUX_LOG_WARNING, RUX_LOG_ERROR})
        EXPECT_EQ(log.CountContaining(level, "pki-Secret-7731"), 0u);
}

TEST(EmcpClientAddress, ChangeNmAddressNeedsAnIdOutsideMode204)
{
    // Covered without a running contact manager: construction needs only the timer manager.
    ASSERT_TRUE(RuxCsEmcpInitialize());
    RuxTimerLoop loop;
    ASSERT_TRUE(RuxTimerLoopConstruct(&loop, "EmcpTimers", 0, 1, RuxAllocatorGetDefault()));
    Recorder recorder;
    RuxCsEmcpClient client;
    Str ep("EP"), address("nm.example:443"), v6("[::1]:443"), colon(":443"), id("ID");
    ASSERT_TRUE(RuxCsEmcpClientConstruct(&client, nullptr, ep.p(),
                                         RuxTimerLoopGetTimerManager(&loop), 1, 0, nullptr, -1,
                                         true, &kCallbacks, &recorder));
    EXPECT_EQ(S(RuxCsEmcpClientGetSysVersion(&client)), "1.6.2");
    EXPECT_FALSE(RuxCsEmcpClientChangeNmAddress(&client, nullptr, address.p()));
    EXPECT_FALSE(client.hasNmAddress);
    ASSERT_TRUE(RuxCsEmcpSetCompatibilityMode(204));
    EXPECT_TRUE(RuxCsEmcpClientChangeNmAddress(&client, nullptr, address.p()));
    EXPECT_EQ(S(&client.nmId), "NabroManager");
    ASSERT_TRUE(RuxCsEmcpSetCompatibilityMode(0));
    struct
    {
        const RuxString* address;
        std::string host;
    } hosts[] = {{address.p(), "nm.example"}, {v6.p(), "[::1]"}, {colon.p(), ""}};
    Str ca("/ca.pem");
    for (const auto& test : hosts)
    {
        EXPECT_TRUE(RuxCsEmcpClientChangeNmAddressSecure(&client, id.p(), test.address, ca.p(),
                                                         nullptr, nullptr, nullptr));
        EXPECT_EQ(S(&client.nmHostName), test.host);
        EXPECT_TRUE(RuxCsEmcpClientIsSecure(&client));
    }
    EXPECT_TRUE(RuxCsEmcpClientChangeNmAddress(&client, id.p(), address.p()));
    EXPECT_FALSE(RuxCsEmcpClientIsSecure(&client));
    EXPECT_FALSE(client.caListSet);
    RuxCsEmcpClientDestruct(&client);
    RuxTimerLoopDestruct(&loop);
    RuxCsEmcpUninitialize();
}
}  // namespace

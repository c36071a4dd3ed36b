/*
 * Checks the EMCP message module with GoogleTest by building messages, parsing them, writing them
 * again and reading them back through the getters. Text from a constructor goes through Build,
 * then into a Root (the parser's record tree) or a Message (the received form), and is compared as
 * text, as records or value by value. A global environment initialises the module once around the
 * run, and the EmcpTest fixture resets the compatibility mode and version override after each of
 * its tests, since both outlive a single call. Schema checks run the external xmllint tool on
 * temporary files. Ownership tests use an allocator that counts live blocks and can fail on
 * request.
 */
#include "RuxCsEmcp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "RuxAllocator.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"
#include "RuxTestPath.h"
#include "RuxXmlTestSupport.h"

namespace
{
// A fatal failure in SetUp makes googletest skip the tests, so none of them runs against a module
// that did not initialise.
class EmcpEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxCsEmcpInitialize()); }
    void TearDown() override { RuxCsEmcpUninitialize(); }
};
// The comma expression exists only to run the registration while namespace-scope objects are
// initialised, which is before RUN_ALL_TESTS can start. googletest takes ownership of the
// environment and deletes it.
const bool g_registered = (::testing::AddGlobalTestEnvironment(new EmcpEnvironment), true);

const std::string kSchema = RuxTestPath(RUX_CS_EMCP_SCHEMA_DIR) + "/RuxCsEmcpParser.xsd";
const std::string kOpen =
    "<RuxCsEmcpParser:EmcpMessage "
    "xmlns:RuxCsEmcpParser=\"https://schemas.nabro.invalid/ns/RuxCsEmcpParser.xsd\">";
const std::string kClose = "</RuxCsEmcpParser:EmcpMessage>";

RuxAllocator* Default()
{
    return RuxAllocatorGetDefault();
}

// A null pointer becomes "(null)" while an empty string stays "", so comparisons can tell an
// absent member from an empty one. The length is passed explicitly, which keeps embedded zero
// bytes.
std::string Std(const RuxString* s)
{
    return s ? std::string(RuxStringData(s), RuxStringLength(s)) : std::string("(null)");
}

// Three cases stay distinct from a crash: a null buffer gives "(null)", a buffer without data
// gives "", and otherwise the bytes are copied by length, zero bytes included.
std::string Std(const RuxDataBuffer* b)
{
    if (!b)
        return "(null)";
    const uint8_t* data = RuxDataBufferGetDataConst(b);
    return data ? std::string(reinterpret_cast<const char*>(data), RuxDataBufferGetLength(b))
                : std::string();
}

// Owns one RuxString for the length of a scope. Copying is deleted because a memberwise copy would
// be destructed twice. The pointer from p() is borrowed and ends with the object, and with a test
// allocator the object must also end before live blocks are counted.
struct Str
{
    RuxString s;
    explicit Str(const std::string& text, RuxAllocator* allocator = Default())
    {
        RuxStringConstructCStrLen(&s, text.data(), text.size(), allocator);
    }
    ~Str() { RuxStringDestruct(&s); }
    Str(const Str&) = delete;
    Str& operator=(const Str&) = delete;
    const RuxString* p() const { return &s; }
};

// The binary counterpart of Str, with the same ownership rule: one construct, one destruct, no
// copies.
struct Bytes
{
    RuxDataBuffer b;
    explicit Bytes(const std::string& bytes, RuxAllocator* allocator = Default())
    {
        RuxDataBufferConstruct(&b, bytes.size(), allocator);
        // An empty input skips the copy and the length call, so the buffer remains as its
        // constructor left it. Otherwise the bytes go in first and the length is set afterwards to
        // cover them.
        if (!bytes.empty())
        {
            std::copy(bytes.begin(), bytes.end(), RuxDataBufferGetData(&b));
            RuxDataBufferSetLength(&b, bytes.size());
        }
    }
    ~Bytes() { RuxDataBufferDestruct(&b); }
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    const RuxDataBuffer* p() const { return &b; }
};

using Builder = std::function<RuxString*(RuxString*)>;

// The text a constructor builds, or nothing when it answers null.
std::optional<std::string> Build(const Builder& build)
{
    // Left unconstructed on purpose, because the message constructor under test constructs it.
    // After a null answer it is not destructed, so a constructor that refuses must leave nothing
    // in it to release.
    RuxString output;
    if (!build(&output))
        return std::nullopt;
    std::string text = Std(&output);
    RuxStringDestruct(&output);
    return text;
}

// A parsed root record, released with the root operation.
struct Root
{
    // Null when the text is refused, which several tests expect, so check it before reading
    // members. The destructor hands the pointer over unchecked in either case.
    RuxCsEmcpParserMessage* r;
    explicit Root(const std::string& text, RuxAllocator* allocator = Default())
        : r(RuxCsEmcpParserMessageCreateFromXml(text.data(), text.size(), allocator))
    {
    }
    ~Root() { RuxCsEmcpParserMessageDelete(r); }
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;
};

std::string Write(const RuxCsEmcpParserMessage* message, bool withNamespace = true)
{
    RuxString output;
    RuxStringConstructDefault(&output, Default());
    // EXPECT is needed here, since the fatal ASSERT macros return without a value and do not
    // compile in a function that returns a string. After a failed encode the text written so far
    // is still returned and compared.
    EXPECT_TRUE(RuxCsEmcpParserMessageEncodeRoot(message, withNamespace, false, &output));
    std::string text = Std(&output);
    RuxStringDestruct(&output);
    return text;
}

// A received message, destructed at the end of the scope.
struct Message
{
    // Declared before ok because members are initialised in declaration order: the initialiser of
    // ok fills m, and with the order reversed m{} would wipe the parsed message. The zeroing also
    // gives the destructor a defined record when construction fails.
    RuxCsEmcpMessage m{};
    bool ok;
    // Callers pass temporaries such as *Build(...), which are gone before the getters run, so the
    // values in m must not depend on this text staying alive.
    explicit Message(const std::string& text)
        : ok(RuxCsEmcpMessageConstruct(&m, text.data(), text.size()) != nullptr)
    {
    }
    ~Message() { RuxCsEmcpMessageDestruct(&m); }
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
};

// Returns an unfinished document: the root start tag and the three header fields. The caller adds
// a content element and kClose. The id is text rather than a number so that spellings such as
// "010" or "0x10" can be tested. The sender here is "M", whereas built messages use "E" from e_.
std::string Head(const std::string& messageId = "9")
{
    return kOpen + "<Version>1.6.2</Version><SenderId>M</SenderId><MessageId>" + messageId +
           "</MessageId>";
}

class EmcpTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Mode and override are set without any handle, so a value left behind would change the
        // version text in later tests, for example "1.05" where the golden documents expect
        // "1.6.2". Zero restores the default for both, also after a test that ended early.
        RuxCsEmcpSetCompatibilityMode(0);
        RuxCsEmcpOverrideVersionStr(0);
    }

    Str e_{"E"};
    Str empty_{""};
};

// ---- Golden documents ----

TEST_F(EmcpTest, GoldenDocumentsAreWrittenExactly)
{
    // Holds the five characters with a special role in XML. The expected text
    // "a&lt;b&amp;c&quot;d>e'f" fixes that only the less-than sign, the ampersand and the double
    // quote are escaped, while > and ' pass through.
    Str awkward("a<b&c\"d>e'f");
    const struct
    {
        const char* what;
        Builder build;
        std::string expected;
    } cases[] = {
        {"JoinConf response unknown",
         [&](RuxString* o)
         {
             return RuxCsEmcpJoinConfResponseConstruct(o, 17, e_.p(),
                                                       RUXCSEMCPPARSERRESULTCODETYPE_unknown);
         },
         "<RuxCsEmcpParser:EmcpMessage "
         "xmlns:RuxCsEmcpParser=\"https://schemas.nabro.invalid/ns/RuxCsEmcpParser.xsd\">"
         "<Version>1.6.2</Version><SenderId>E</SenderId><MessageId>17</MessageId><Response>"
         "<JoinConf><ResultCode>unknown</ResultCode></JoinConf></Response>"
         "</RuxCsEmcpParser:EmcpMessage>"},
        {"accepted answer has no ResultCode",
         [&](RuxString* o) {
             // An OK result is expressed by leaving the element out, so the JoinConf element is
             // empty. It is still written as a start and end tag pair rather than a self-closing
             // tag.
             return RuxCsEmcpJoinConfResponseConstruct(o, 17, e_.p(),
                                                       RUXCSEMCPPARSERRESULTCODETYPE_OK);
         },
         "<RuxCsEmcpParser:EmcpMessage "
         "xmlns:RuxCsEmcpParser=\"https://schemas.nabro.invalid/ns/RuxCsEmcpParser.xsd\">"
         "<Version>1.6.2</Version><SenderId>E</SenderId><MessageId>17</MessageId><Response>"
         "<JoinConf></JoinConf></Response></RuxCsEmcpParser:EmcpMessage>"},
        {"Heartbeat notification",
         [&](RuxString* o) { return RuxCsEmcpHeartbeatNotificationConstruct(o, 7, e_.p()); },
         "<RuxCsEmcpParser:EmcpMessage "
         "xmlns:RuxCsEmcpParser=\"https://schemas.nabro.invalid/ns/RuxCsEmcpParser.xsd\">"
         "<Version>1.6.2</Version><SenderId>E</SenderId><MessageId>7</MessageId>"
         "<Notification><Heartbeat></Heartbeat></Notification>"
         "</RuxCsEmcpParser:EmcpMessage>"},
        {"EndpointStatus response with empty ids and zero last values",
         [&](RuxString* o)
         {
             // The ids are non-null but empty and the last reasons are zero, and all four are left
             // out of the document. The two booleans are written even when false, so Alerting
             // appears while its reason does not.
             return RuxCsEmcpEndpointStatusResponseConstruct(
                 o, 3, e_.p(), empty_.p(), empty_.p(), true,
                 static_cast<RuxCsEmcpParserLastRingReasonType>(0), false,
                 static_cast<RuxCsEmcpParserLastAlertReasonType>(0));
         },
         "<RuxCsEmcpParser:EmcpMessage "
         "xmlns:RuxCsEmcpParser=\"https://schemas.nabro.invalid/ns/RuxCsEmcpParser.xsd\">"
         "<Version>1.6.2</Version><SenderId>E</SenderId><MessageId>3</MessageId><Response>"
         "<EndpointStatus><status><Ringing>true</Ringing><Alerting>false</Alerting></status>"
         "</EndpointStatus></Response></RuxCsEmcpParser:EmcpMessage>"},
        {"StopRing command",
         [&](RuxString* o) { return RuxCsEmcpStopRingCommandConstruct(o, 4, e_.p()); },
         "<RuxCsEmcpParser:EmcpMessage "
         "xmlns:RuxCsEmcpParser=\"https://schemas.nabro.invalid/ns/RuxCsEmcpParser.xsd\">"
         "<Version>1.6.2</Version><SenderId>E</SenderId><MessageId>4</MessageId><Command>"
         "<StopRing></StopRing></Command></RuxCsEmcpParser:EmcpMessage>"},
        {"escaped value",
         [&](RuxString* o) { return RuxCsEmcpConnectCommandConstruct(o, 1, e_.p(), awkward.p()); },
         "<RuxCsEmcpParser:EmcpMessage "
         "xmlns:RuxCsEmcpParser=\"https://schemas.nabro.invalid/ns/RuxCsEmcpParser.xsd\">"
         "<Version>1.6.2</Version><SenderId>E</SenderId><MessageId>1</MessageId><Command>"
         "<Connect><EndpointId>a&lt;b&amp;c&quot;d>e'f</EndpointId></Connect></Command>"
         "</RuxCsEmcpParser:EmcpMessage>"},
        {"error",
         [&](RuxString* o) {
             return RuxCsEmcpErrorConstruct(o, 5, e_.p(),
                                            RUXCSEMCPPARSERMESSAGEERRORTYPE_BadVersion);
         },
         "<RuxCsEmcpParser:EmcpMessage "
         "xmlns:RuxCsEmcpParser=\"https://schemas.nabro.invalid/ns/RuxCsEmcpParser.xsd\">"
         "<Version>1.6.2</Version><SenderId>E</SenderId><MessageId>5</MessageId>"
         "<MessageError>BadVersion</MessageError></RuxCsEmcpParser:EmcpMessage>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Build returns an optional, so a constructor that answers null compares unequal and fails
        // this case alone, without a dereference of nothing.
        EXPECT_EQ(Build(c.build), c.expected);
    }
}

TEST_F(EmcpTest, HeartbeatExampleReadsBackAndWritesPlainWithoutNamespace)
{
    const std::string line =
        "<RuxCsEmcpParser:EmcpMessage "
        "xmlns:RuxCsEmcpParser=\"https://schemas.nabro.invalid/ns/RuxCsEmcpParser.xsd\">"
        "<Version>1.6.2</Version><SenderId>E</SenderId><MessageId>7</MessageId>"
        "<Notification><Heartbeat></Heartbeat></Notification></RuxCsEmcpParser:EmcpMessage>";
    Root root(line);
    ASSERT_NE(root.r, nullptr);
    RuxCsEmcpParserMessage* fromCStr =
        RuxCsEmcpParserMessageCreateFromXmlCStr(line.c_str(), Default());
    ASSERT_NE(fromCStr, nullptr);
    EXPECT_TRUE(RuxCsEmcpParserMessageEqual(fromCStr, root.r));
    RuxCsEmcpParserMessageDelete(fromCStr);
    // Both refusals return null without reading anything: a null text even though the length says
    // 3, and a valid text without an allocator to build the records with.
    EXPECT_EQ(RuxCsEmcpParserMessageCreateFromXml(nullptr, 3, Default()), nullptr);
    EXPECT_EQ(RuxCsEmcpParserMessageCreateFromXml(line.data(), line.size(), nullptr), nullptr);
    const RuxCsEmcpParserContent* content = RuxCsEmcpParserMessageGetContent(root.r);
    // Type numbers are counted separately for each choice. The first 3 says the content is a
    // notification, the second 3 says the notification is a heartbeat, and among commands 3 is
    // JoinConf. Compare a number only with its own choice.
    EXPECT_EQ(RuxCsEmcpParserContentGetType(content), 3u);
    EXPECT_EQ(RuxCsEmcpParserNotificationGetType(RuxCsEmcpParserNotificationsGetNotification(
                  RuxCsEmcpParserContentGetNotification(content))),
              3u);
    EXPECT_EQ(*RuxCsEmcpParserMessageGetMessageId(root.r), 7u);
    EXPECT_EQ(Write(root.r), line);
    // Without the namespace both the prefix and the xmlns declaration disappear from the root. The
    // child elements are the same in both forms because they never carry a prefix.
    EXPECT_EQ(Write(root.r, false),
              "<EmcpMessage><Version>1.6.2</Version><SenderId>E</SenderId><MessageId>7"
              "</MessageId><Notification><Heartbeat></Heartbeat></Notification></EmcpMessage>");
}

// ---- Every kind against the schema and back ----

struct Kind
{
    // Used as the trace label and as the message of a failed schema check, so it has to identify
    // the variant as well as the kind.
    std::string what;
    Builder build;
};

class EmcpKinds : public EmcpTest
{
protected:
    // Returns one builder per message variant, where "full" sets the optional fields and "none"
    // leaves them out. The builders capture the fixture pointer and read its strings later, so
    // they are valid only while the test object lives. Lambdas that use the local constants
    // capture them by value, because those locals are gone once this method returns.
    std::vector<Kind> AllKinds()
    {
        const auto lastRing = RUXCSEMCPPARSERLASTRINGREASONTYPE_Accepted;
        const auto lastAlert = RUXCSEMCPPARSERLASTALERTREASONTYPE_Canceled;
        // Zero is no listed reason but the marker for "nothing to report", and the constructors
        // then omit the element. The cast is needed because the enumeration is used without a name
        // for it.
        const auto none = static_cast<RuxCsEmcpParserLastRingReasonType>(0);
        const auto noAlert = static_cast<RuxCsEmcpParserLastAlertReasonType>(0);
        const auto unknown = RUXCSEMCPPARSERRESULTCODETYPE_unknown;
        const auto ok = RUXCSEMCPPARSERRESULTCODETYPE_OK;
        using ResultBuilder =
            RuxString* (*)(RuxString*, uint32_t, const RuxString*, RuxCsEmcpParserResultCodeType);
        std::vector<Kind> kinds = {
            {"Connect", [this](RuxString* o)
             { return RuxCsEmcpConnectCommandConstruct(o, 5, e_.p(), id_.p()); }},
            {"StartUpdates",
             [this](RuxString* o) { return RuxCsEmcpStartUpdatesCommandConstruct(o, 5, e_.p()); }},
            {"JoinConf full",
             [this](RuxString* o)
             {
                 return RuxCsEmcpJoinConfCommandConstruct(o, 5, e_.p(), id_.p(), name_.p(), true,
                                                          id_.p(), address_.p(), text_.p(),
                                                          payload_.p());
             }},
            {"JoinConf none",
             [this](RuxString* o)
             {
                 // Omitted fields are passed both as null and as an empty string, so the two ways
                 // of saying "not given" go through the same checks.
                 return RuxCsEmcpJoinConfCommandConstruct(o, 5, e_.p(), id_.p(), name_.p(), false,
                                                          id_.p(), nullptr, empty_.p(), nullptr);
             }},
            {"LeaveConf",
             [this](RuxString* o) { return RuxCsEmcpLeaveConfCommandConstruct(o, 5, e_.p()); }},
            {"StartRing full",
             [this](RuxString* o) {
                 return RuxCsEmcpStartRingCommandConstruct(o, 5, e_.p(), name_.p(), 30,
                                                           payload_.p());
             }},
            {"StartRing none", [this](RuxString* o)
             { return RuxCsEmcpStartRingCommandConstruct(o, 5, e_.p(), name_.p(), 0, nullptr); }},
            {"StopRing",
             [this](RuxString* o) { return RuxCsEmcpStopRingCommandConstruct(o, 5, e_.p()); }},
            {"StartAlert full",
             [this](RuxString* o) {
                 return RuxCsEmcpStartAlertCommandConstruct(o, 5, e_.p(), name_.p(), payload_.p());
             }},
            {"StartAlert none", [this](RuxString* o)
             { return RuxCsEmcpStartAlertCommandConstruct(o, 5, e_.p(), name_.p(), nullptr); }},
            {"StopAlert",
             [this](RuxString* o)
             {
                 return RuxCsEmcpStopAlertCommandConstruct(o, 5, e_.p(),
                                                           RUXCSEMCPPARSERSTOPALERTREASONTYPE_Busy);
             }},
            {"EndpointStatus command", [this](RuxString* o)
             { return RuxCsEmcpEndpointStatusCommandConstruct(o, 5, e_.p()); }},
            {"AppMsg command", [this](RuxString* o)
             { return RuxCsEmcpAppMsgCommandConstruct(o, 5, e_.p(), payload_.p()); }},
            {"Reset",
             [this](RuxString* o) {
                 return RuxCsEmcpResetCommandConstruct(o, 5, e_.p(),
                                                       RUXCSEMCPPARSERRESETREASONTYPE_reboot);
             }},
            {"Connect response true", [this](RuxString* o)
             { return RuxCsEmcpConnectResponseConstruct(o, 5, e_.p(), true); }},
            {"Connect response false", [this](RuxString* o)
             { return RuxCsEmcpConnectResponseConstruct(o, 5, e_.p(), false); }},
            {"EndpointStatus response full",
             [=, this](RuxString* o)
             {
                 return RuxCsEmcpEndpointStatusResponseConstruct(o, 5, e_.p(), id_.p(), name_.p(),
                                                                 true, lastRing, true, lastAlert);
             }},
            {"EndpointStatus response none",
             [=, this](RuxString* o)
             {
                 return RuxCsEmcpEndpointStatusResponseConstruct(o, 5, e_.p(), nullptr, nullptr,
                                                                 false, none, false, noAlert);
             }},
            {"AppMsg response full", [=, this](RuxString* o)
             { return RuxCsEmcpAppMsgResponseConstruct(o, 5, e_.p(), unknown, payload_.p()); }},
            {"AppMsg response none", [=, this](RuxString* o)
             { return RuxCsEmcpAppMsgResponseConstruct(o, 5, e_.p(), ok, nullptr); }},
            {"Join full",
             [this](RuxString* o)
             {
                 return RuxCsEmcpJoinNotificationConstruct(o, 5, e_.p(), version_.p(), address_.p(),
                                                           id_.p(), name_.p(), text_.p(),
                                                           address_.p(), 45);
             }},
            {"Join none",
             [this](RuxString* o)
             {
                 return RuxCsEmcpJoinNotificationConstruct(
                     o, 5, e_.p(), version_.p(), nullptr, nullptr, empty_.p(), nullptr, nullptr, 0);
             }},
            {"Exit",
             [this](RuxString* o) { return RuxCsEmcpExitNotificationConstruct(o, 5, e_.p()); }},
            {"Heartbeat", [this](RuxString* o)
             { return RuxCsEmcpHeartbeatNotificationConstruct(o, 5, e_.p()); }},
            {"EndpointChanged full",
             [=, this](RuxString* o)
             {
                 return RuxCsEmcpEndpointChangedNotificationConstruct(
                     o, 5, e_.p(), id_.p(), name_.p(), true, lastRing, false, lastAlert);
             }},
            {"EndpointChanged none",
             [=, this](RuxString* o)
             {
                 return RuxCsEmcpEndpointChangedNotificationConstruct(
                     o, 5, e_.p(), nullptr, nullptr, true, none, true, noAlert);
             }},
            {"AppEvent", [this](RuxString* o)
             { return RuxCsEmcpAppEventNotificationConstruct(o, 5, e_.p(), payload_.p()); }},
            {"ConnCheck", [this](RuxString* o)
             { return RuxCsEmcpConnCheckNotificationConstruct(o, 5, e_.p()); }},
            {"JoinAck full",
             [this](RuxString* o)
             {
                 return RuxCsEmcpJoinAcknowledgementConstruct(
                     o, 5, e_.p(), RUXCSEMCPPARSERREJECTCODETYPE_BadVersion, version_.p(), id_.p(),
                     name_.p());
             }},
            {"JoinAck none",
             [this](RuxString* o)
             {
                 return RuxCsEmcpJoinAcknowledgementConstruct(o, 5, e_.p(),
                                                              RUXCSEMCPPARSERREJECTCODETYPE_OK,
                                                              version_.p(), id_.p(), nullptr);
             }},
            {"ExitAck",
             [this](RuxString* o) { return RuxCsEmcpExitAcknowledgementConstruct(o, 5, e_.p()); }},
            {"HeartbeatAck full",
             [this](RuxString* o)
             {
                 return RuxCsEmcpHeartbeatAcknowledgementConstruct(
                     o, 5, e_.p(), RUXCSEMCPPARSERHEARTBEATSTATUSTYPE_Rejoin);
             }},
            {"HeartbeatAck none",
             [this](RuxString* o)
             {
                 return RuxCsEmcpHeartbeatAcknowledgementConstruct(
                     o, 5, e_.p(), RUXCSEMCPPARSERHEARTBEATSTATUSTYPE_OK);
             }},
            {"ConnCheckAck", [this](RuxString* o)
             { return RuxCsEmcpConnCheckAcknowledgementConstruct(o, 5, e_.p()); }},
            {"MessageError",
             [this](RuxString* o) {
                 return RuxCsEmcpErrorConstruct(o, 5, e_.p(),
                                                RUXCSEMCPPARSERMESSAGEERRORTYPE_ConnectExpected);
             }},
        };
        // These ten constructors share one signature, an id, a sender and a result code, so plain
        // function pointers in a table replace twenty hand-written entries.
        const struct
        {
            const char* what;
            ResultBuilder build;
        } results[] = {
            {"StartUpdates response", RuxCsEmcpStartUpdatesResponseConstruct},
            {"JoinConf response", RuxCsEmcpJoinConfResponseConstruct},
            {"LeaveConf response", RuxCsEmcpLeaveConfResponseConstruct},
            {"StartRing response", RuxCsEmcpStartRingResponseConstruct},
            {"StopRing response", RuxCsEmcpStopRingResponseConstruct},
            {"StartAlert response", RuxCsEmcpStartAlertResponseConstruct},
            {"StopAlert response", RuxCsEmcpStopAlertResponseConstruct},
            {"Reset response", RuxCsEmcpResetResponseConstruct},
            {"EndpointChanged ack", RuxCsEmcpEndpointChangedAcknowledgementConstruct},
            {"AppEvent ack", RuxCsEmcpAppEventAcknowledgementConstruct},
        };
        // Each constructor is run with both codes: 10 times 2 gives 20 entries, which with the 35
        // listed above makes the 55 the test expects. Adding a kind means changing that count too.
        // The lambda copies r and code because both loop variables end before it is called.
        for (const auto& r : results)
            for (const auto code : {unknown, ok})
                kinds.push_back({std::string(r.what) + (code == ok ? " none" : " full"),
                                 [this, r, code](RuxString* o)
                                 { return r.build(o, 5, e_.p(), code); }});
        return kinds;
    }

    Str id_{"conference-17"};
    // Quotes, an ampersand and angle brackets make each kind that carries this name go through
    // escaping on writing and unescaping on reading.
    Str name_{"Room \"A\" & <B>"};
    Str address_{"tcp://192.0.2.7:17992"};
    Str text_{"router in rack 4"};
    Str version_{"3.4.5.6"};
    // The explicit length 12 counts 4 binary bytes and 8 characters. Without it the string would
    // end at the leading zero byte and the payload would be empty.
    Bytes payload_{std::string("\x00\x01\xfe\xffPIN=0042", 12)};
};

// xmllint's verdict on each document, in one run: loading the schema once per document would
// cost seconds.
std::vector<std::string> ValidateAll(const std::vector<std::string>& documents)
{
    // The process id keeps test processes that run side by side in one temporary directory from
    // overwriting or deleting each other's documents.
    const std::string stem = ::testing::TempDir() + "ruxcsemcp_" + std::to_string(getpid()) + "_";
    std::string command = "xmllint --noout --schema " + kSchema;
    for (size_t i = 0; i < documents.size(); ++i)
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before xmllint is started to read it.
        std::ofstream(stem + std::to_string(i) + ".xml") << documents[i];
        command += " " + stem + std::to_string(i) + ".xml";
    }
    std::string printed;
    // xmllint reports its verdicts on standard error, so they reach the pipe only through the
    // redirection. If popen fails, printed stays empty and no document counts as valid.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::array<char, 512> buffer;
    while (pipe && fgets(buffer.data(), buffer.size(), pipe)) printed += buffer.data();
    if (pipe)
        pclose(pipe);
    std::vector<std::string> verdicts;
    for (size_t i = 0; i < documents.size(); ++i)
    {
        const std::string file = stem + std::to_string(i) + ".xml";
        std::remove(file.c_str());
        // The full path is part of the search, so file 1 is not mistaken for file 11. A document
        // without its own verdict line gets the entire tool output as its result, which then shows
        // up in the failed assertion and names the cause.
        const bool valid = printed.find(file + " validates") != std::string::npos;
        verdicts.push_back(valid ? "validates" : printed);
    }
    return verdicts;
}

TEST_F(EmcpKinds, EveryKindValidatesAndReadsBackMemberByMember)
{
    const std::vector<Kind> kinds = AllKinds();
    EXPECT_EQ(kinds.size(), 55u);  // 34 kinds, 20 of them also with no optional field, an error
    std::vector<std::string> texts;
    for (const Kind& kind : kinds)
    {
        SCOPED_TRACE(kind.what);
        const std::optional<std::string> text = Build(kind.build);
        // Stopping here keeps texts in step with kinds. Skipping an entry instead would shift the
        // indices, and the verdicts below would be reported under the wrong label.
        ASSERT_TRUE(text);
        texts.push_back(*text);
        Root first(*text);
        ASSERT_NE(first.r, nullptr);
        const std::string again = Write(first.r);
        // Parsing and writing again must reproduce the constructor's text byte for byte, so a
        // field lost or reordered on either side shows up here even if the schema would accept it.
        EXPECT_EQ(again, *text);
        Root second(again);
        ASSERT_NE(second.r, nullptr);
        EXPECT_TRUE(RuxCsEmcpParserMessageEqual(first.r, second.r));
        // The same text also has to pass the message module, which works on top of the parsed
        // record and can refuse what the parser alone accepts.
        Message message(*text);
        EXPECT_TRUE(message.ok);
    }
    const std::vector<std::string> verdicts = ValidateAll(texts);
    for (size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(verdicts[i], "validates") << kinds[i].what;
}

TEST_F(EmcpKinds, CopyAssignAndDestroyOfEveryTypeReleaseEveryBlock)
{
    const std::vector<Kind> kinds = AllKinds();
    std::vector<std::string> texts;
    // Texts are built with the default allocator before the counting one exists, so the counts
    // below cover the records alone.
    for (const Kind& kind : kinds) texts.push_back(*Build(kind.build));
    RuxTestAllocator allocator;
    for (size_t i = 0; i < texts.size(); ++i)
    {
        SCOPED_TRACE(kinds[i].what);
        {
            // The inner scope ends both roots before the counts are read. Moving the checks inside
            // it would count blocks that are still legitimately in use.
            Root source(texts[i], allocator.get());
            // The partner is the next text, and the remainder wraps the last one round: index 54
            // of 55 pairs with 0. Neighbours such as "JoinConf full" and "JoinConf none" share a
            // kind, so assignment is tried within a kind as well as between kinds.
            Root other(texts[(i + 1) % texts.size()], allocator.get());
            ASSERT_NE(source.r, nullptr);
            RuxCsEmcpParserMessage copy;
            // The copy is built into a record on the stack, so it is ended with Destruct. Delete
            // is for roots that the parser created, as in Root.
            RuxCsEmcpParserMessageConstructCopy(&copy, source.r);
            EXPECT_TRUE(RuxCsEmcpParserMessageEqual(&copy, source.r));
            RuxCsEmcpParserMessageAssign(&copy, other.r);  // across kinds
            EXPECT_TRUE(RuxCsEmcpParserMessageEqual(&copy, other.r));
            RuxCsEmcpParserMessageAssign(&copy, source.r);
            EXPECT_TRUE(RuxCsEmcpParserMessageEqual(&copy, source.r));
            RuxCsEmcpParserMessageDestruct(&copy);

            // Every allocation of a copy fails once in turn: no crash and no leak.
            const size_t baseline = allocator.liveBlocks();
            // The baseline is taken after the copy is gone and covers just the two roots. Counts
            // above the number of allocations a small message needs simply give a complete copy,
            // so one bound of 24 serves the different kinds.
            for (long k = 1; k <= 24; ++k)
            {
                allocator.failOnce(k);
                RuxCsEmcpParserMessage partial;
                // The result of the copy is not looked at, because a failed allocation may leave
                // it incomplete. What matters is that such a record can still be destructed and
                // gives back exactly what it took.
                RuxCsEmcpParserMessageConstructCopy(&partial, source.r);
                RuxCsEmcpParserMessageDestruct(&partial);
                EXPECT_EQ(allocator.liveBlocks(), baseline) << "failing allocation " << k;
            }
            // A failure armed for an allocation that never came must not carry over, or it would
            // hit the parsing of the next text.
            allocator.failOnce(0);
        }
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        // A zero block count alone would not reveal a bad release, so the allocator's own count of
        // those is checked separately.
        EXPECT_EQ(allocator.badFrees(), 0u);
    }
}

// ---- Reading ----

TEST_F(EmcpTest, ReadingFollowsTheSchemaTable)
{
    const std::string joinConf =
        "<Command><JoinConf><ConferenceId>c</ConferenceId>"
        "<DisplayName>d</DisplayName><Resume>true</Resume>"
        "<RouterId>r</RouterId><AppInfo>AAE=</AppInfo>";
    const std::string body = "<Command><StopRing></StopRing></Command>";
    const std::string header =
        "<Version>1.6.2</Version><SenderId>M</SenderId><MessageId>9"
        "</MessageId>";
    // The yardstick for the accepted variants below. Each of them has to give an equal record, not
    // merely parse.
    Root reference(Head() + body + kClose);
    ASSERT_NE(reference.r, nullptr);

    // The rows fix how strict the reader is. The root's local name counts, but its prefix and
    // namespace address do not: "urn:other" parses. A namespace declaration is accepted where an
    // ordinary attribute is refused. The header allows neither a missing nor an extra element,
    // unlike command bodies, which keep unknown elements.
    const struct
    {
        const char* what;
        std::string text;
        bool parses;
    } sameOrFail[] = {
        {"other prefix",
         "<x:EmcpMessage xmlns:x=\"urn:other\">" + header + body + "</x:EmcpMessage>", true},
        {"no prefix, no namespace", "<EmcpMessage>" + header + body + "</EmcpMessage>", true},
        {"other root", "<EmcpMessages>" + header + body + "</EmcpMessages>", false},
        {"unknown element between Version and SenderId",
         kOpen +
             "<Version>1.6.2</Version><Extra>x</Extra><SenderId>M</SenderId><MessageId>9"
             "</MessageId>" +
             body + kClose,
         false},
        {"header without SenderId",
         kOpen + "<Version>1.6.2</Version><MessageId>9</MessageId>" + body + kClose, false},
        {"attribute on a schema element",
         kOpen +
             "<Version>1.6.2</Version><SenderId a=\"1\">M</SenderId><MessageId>9"
             "</MessageId>" +
             body + kClose,
         false},
        {"attribute on the root", "<EmcpMessage id=\"1\">" + header + body + "</EmcpMessage>",
         false},
    };
    for (const auto& c : sameOrFail)
    {
        SCOPED_TRACE(c.what);
        Root root(c.text);
        EXPECT_EQ(root.r != nullptr, c.parses);
        if (root.r)
        {
            EXPECT_TRUE(RuxCsEmcpParserMessageEqual(root.r, reference.r));
        }
    }
    {
        // The capture has to exist before the parse, since the message is logged while the
        // document is being read. The row above checks only the refusal, this block also checks
        // the reason given and that it is logged once.
        LogCapture log("error");
        Root missing(kOpen + "<Version>1.6.2</Version><MessageId>9</MessageId>" + body + kClose);
        EXPECT_EQ(missing.r, nullptr);
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Occurrences of SenderId < 1"), 1u);
    }

    // An unknown element after the known children survives a read and a write.
    const std::string after =
        Head() + joinConf + "<Future a=\"1\"><x></x>t</Future></JoinConf></Command>" + kClose;
    Root kept(after);
    ASSERT_NE(kept.r, nullptr);
    // Exact equality shows that the attribute, the nested element and the text of the unknown
    // element are all kept, and that it is written back in its old place after the known members.
    EXPECT_EQ(Write(kept.r), after);

    // An unknown element between two members takes every later element of the type.
    Root cut(Head() +
             "<Command><JoinConf><ConferenceId>c</ConferenceId><New>n</New>"
             "<DisplayName>d</DisplayName><Resume>true</Resume><RouterId>r</RouterId>"
             "</JoinConf></Command>" +
             kClose);
    ASSERT_NE(cut.r, nullptr);
    const RuxCsEmcpParserJoinConfCom* join =
        RuxCsEmcpParserCommandGetJoinConf(RuxCsEmcpParserCommandsGetCommand(
            RuxCsEmcpParserContentGetCommand(RuxCsEmcpParserMessageGetContent(cut.r))));
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(Std(RuxCsEmcpParserJoinConfComGetConferenceIdWithString_(join)), "c");
    // The result is "" and not "(null)": the member is there but holds no text, because
    // DisplayName arrived after the unknown element and was not assigned. A caller therefore
    // cannot recognise this case by testing for null.
    EXPECT_EQ(Std(RuxCsEmcpParserJoinConfComGetDisplayNameWithString_(join)), "");
    EXPECT_EQ(Std(RuxCsEmcpParserJoinConfComGetRouterIdWithString_(join)), "");
    const RuxVector_RuxString* unparsed = RuxCsEmcpParserJoinConfComGetUnparsed(join);
    ASSERT_NE(unparsed, nullptr);
    // Four entries: New itself, then DisplayName, Resume and RouterId, which follow it.
    EXPECT_EQ(RuxVectorSize(unparsed), 4u);

    // An unknown command is the choice's kept member, written back inside "Command".
    const std::string unknownCommand =
        Head() + "<Command><Dance speed=\"2\">x</Dance></Command>" + kClose;
    Root dance(unknownCommand);
    ASSERT_NE(dance.r, nullptr);
    const RuxCsEmcpParserCommand* command = RuxCsEmcpParserCommandsGetCommand(
        RuxCsEmcpParserContentGetCommand(RuxCsEmcpParserMessageGetContent(dance.r)));
    // 12 is the type number for a command the reader does not know. The message form below reports
    // the same number as its kind, so a receiver can recognise such a command without treating the
    // message as broken.
    EXPECT_EQ(RuxCsEmcpParserCommandGetType(command), 12u);
    EXPECT_EQ(Write(dance.r), unknownCommand);
    Message received(unknownCommand);
    ASSERT_TRUE(received.ok);
    EXPECT_EQ(received.m.kind, 12u);

    // An unknown content is no message.
    Message noContent(Head() + "<Gossip></Gossip>" + kClose);
    // Tolerance ends at the content level. An unknown command inside Command is accepted above,
    // but an unknown element in place of Command, Response or the others makes the whole message
    // fail.
    EXPECT_FALSE(noContent.ok);
}

TEST_F(EmcpTest, ValuesConvertAsTheReaderDefines)
{
    // The numeral "1" reads as false while "TRUE" reads as true, so a sender has to write the
    // word, and its case does not matter in these rows.
    const struct
    {
        const char* text;
        bool value;
    } booleans[] = {{"1", false}, {"false", false}, {"TRUE", true}, {"true", true}};
    for (const auto& b : booleans)
    {
        SCOPED_TRACE(b.text);
        Message m(Head() + "<Response><Connect><ConnectOk>" + b.text +
                  "</ConnectOk></Connect></Response>" + kClose);
        // Starts as the opposite of the expected value, so a getter that returns true without
        // writing its output fails the comparison.
        bool connectOk = !b.value;
        ASSERT_TRUE(RuxCsEmcpMessageGetResponseConnect(&m.m, &connectOk));
        EXPECT_EQ(connectOk, b.value);
    }
    // A leading 0 selects octal and 0x hexadecimal, so "010" is 8. Writing is always decimal,
    // which means the spelling is not preserved: "010" goes in and "8" comes out. The last row is
    // the largest value the 32-bit id can hold.
    const struct
    {
        const char* text;
        uint32_t value;
        const char* written;
    } ids[] = {{"010", 8, "8"},
               {"0x10", 16, "16"},
               {"0", 0, "0"},
               {"4294967295", 4294967295u, "4294967295"}};
    for (const auto& id : ids)
    {
        SCOPED_TRACE(id.text);
        Root root(Head(id.text) + "<Command><StopRing></StopRing></Command>" + kClose);
        ASSERT_NE(root.r, nullptr);
        EXPECT_EQ(*RuxCsEmcpParserMessageGetMessageId(root.r), id.value);
        EXPECT_NE(Write(root.r).find(std::string("<MessageId>") + id.written + "</MessageId>"),
                  std::string::npos);
    }
}

TEST_F(EmcpTest, Base64OfEveryLengthAndByteRoundTrips)
{
    // Lengths 0 to 64 meet each remainder of a division by three, and so each form of Base64
    // padding, many times over. Length 0 also requires this constructor to accept an empty
    // payload, which the AppMsg command constructor refuses.
    std::vector<std::string> payloads;
    for (size_t length = 0; length <= 64; ++length)
    {
        std::string bytes;
        // Makes the content depend on position and length, so swapped or shifted bytes are
        // noticed. Length 2, for example, gives 2 and 39. Larger sums are cut to one byte by the
        // cast.
        for (size_t i = 0; i < length; ++i) bytes += static_cast<char>(i * 37 + length);
        payloads.push_back(bytes);
    }
    // The generated payloads do not promise to contain each byte value, so one more payload lists
    // the values 0 to 255 in order.
    std::string every;
    for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
    payloads.push_back(every);
    for (const std::string& payload : payloads)
    {
        SCOPED_TRACE(payload.size());
        Bytes bytes(payload);
        const std::optional<std::string> text =
            Build([&](RuxString* o)
                  { return RuxCsEmcpAppEventNotificationConstruct(o, 2, e_.p(), bytes.p()); });
        ASSERT_TRUE(text);
        Root root(*text);
        ASSERT_NE(root.r, nullptr);
        const RuxCsEmcpParserAppEventNot* event =
            RuxCsEmcpParserNotificationGetAppEvent(RuxCsEmcpParserNotificationsGetNotification(
                RuxCsEmcpParserContentGetNotification(RuxCsEmcpParserMessageGetContent(root.r))));
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(Std(RuxCsEmcpParserAppEventNotGetAppEventMsg(event)), payload);
    }
    LogCapture log("error");
    Root bad(Head() +
             "<Notification><AppEvent><AppEventMsg>@@@=</AppEventMsg></AppEvent>"
             "</Notification>" +
             kClose);
    // Only the log entry is fixed here. The test makes no statement about whether the document as
    // a whole is accepted.
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Error while decoding base64Binary"), 1u);
}

// ---- Enumerations ----

TEST_F(EmcpTest, EnumerationsMatchTheirOwnLiteralsExactly)
{
    RuxCsEmcpParserStopAlertReasonType reason;
    RuxCsEmcpParserStopAlertReasonTypeConstructDefault(&reason);
    EXPECT_EQ(static_cast<uint32_t>(reason), RUX_XSD_ENUM_UNSET);
    Str lower("busy");
    // Literals are compared with their exact case: "busy" leaves the value unset, and only "Busy"
    // below turns it into 3. The order matters, since the failing text is tried while the value is
    // still unset.
    RuxCsEmcpParserStopAlertReasonTypeConvXml2C(&reason, lower.p());
    EXPECT_EQ(static_cast<uint32_t>(reason), RUX_XSD_ENUM_UNSET);
    Str upper("Busy");
    RuxCsEmcpParserStopAlertReasonTypeConvXml2C(&reason, upper.p());
    EXPECT_EQ(reason, 3u);

    // The same word has a different number in each enumeration: OK is 3 as a reject code and 2 as
    // a heartbeat status. A text that matches no literal still lets the getter succeed and yields
    // RUX_XSD_ENUM_UNSET.
    const struct
    {
        const char* what;
        std::string body;
        // Getters with a single output fit this signature and are named directly. The Join getter
        // has three more outputs, so a lambda supplies throwaway pointers for them.
        std::function<bool(const RuxCsEmcpMessage*, uint32_t*)> get;
        uint32_t expected;
    } cases[] = {
        {"reject code OK",
         "<Acknowledgement><Join><Version>1</Version><SessionId>s</SessionId>"
         "<RejectCode>OK</RejectCode></Join></Acknowledgement>",
         [](const RuxCsEmcpMessage* m, uint32_t* v)
         {
             const RuxString *a, *b, *c;
             return RuxCsEmcpMessageGetAcknowledgementJoin(m, v, &a, &b, &c);
         },
         3},
        {"heartbeat status OK",
         "<Acknowledgement><Heartbeat><HeartbeatStatus>OK</HeartbeatStatus></Heartbeat>"
         "</Acknowledgement>",
         RuxCsEmcpMessageGetAcknowledgementHeartbeat, 2},
        {"result code ok in lower case",
         "<Response><Reset><ResultCode>ok</ResultCode></Reset></Response>",
         RuxCsEmcpMessageGetResponseReset, RUX_XSD_ENUM_UNSET},
        {"stop-alert reason Busy",
         "<Command><StopAlert><ReasonCode>Busy</ReasonCode></StopAlert></Command>",
         RuxCsEmcpMessageGetCommandStopAlert, 3},
        {"stop-alert reason busy",
         "<Command><StopAlert><ReasonCode>busy</ReasonCode></StopAlert></Command>",
         RuxCsEmcpMessageGetCommandStopAlert, RUX_XSD_ENUM_UNSET},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Message m(Head() + c.body + kClose);
        ASSERT_TRUE(m.ok);
        // 77 is not an expected value in the table, so a getter that leaves its output alone
        // cannot pass.
        uint32_t value = 77;
        ASSERT_TRUE(c.get(&m.m, &value));
        EXPECT_EQ(value, c.expected);
    }

    RuxString out;
    RuxStringConstructDefault(&out, Default());
    // 7 is outside the list. Encoding still succeeds and writes an empty element, so a true result
    // does not prove that the value was a known one. The name lookup returns "ERROR!" here,
    // whereas the lookups for choice types return "Unknown enum".
    EXPECT_TRUE(
        RuxCsEmcpParserStopAlertReasonTypeEncode(static_cast<RuxCsEmcpParserStopAlertReasonType>(7),
                                                 "ReasonCode", nullptr, nullptr, false, &out));
    EXPECT_EQ(Std(&out), "<ReasonCode></ReasonCode>");
    RuxStringDestruct(&out);
    EXPECT_STREQ(RuxCsEmcpParserStopAlertReasonTypeToCStr(
                     static_cast<RuxCsEmcpParserStopAlertReasonType>(7)),
                 "ERROR!");

    // A value outside the list travels as an empty element and comes back unknown.
    const std::string unset = *Build(
        [&](RuxString* o)
        {
            return RuxCsEmcpStopAlertCommandConstruct(
                o, 2, e_.p(), static_cast<RuxCsEmcpParserStopAlertReasonType>(RUX_XSD_ENUM_UNSET));
        });
    EXPECT_NE(unset.find("<StopAlert><ReasonCode></ReasonCode></StopAlert>"), std::string::npos);
    Message unsetRead(unset);
    uint32_t unsetReason = 0;
    ASSERT_TRUE(RuxCsEmcpMessageGetCommandStopAlert(&unsetRead.m, &unsetReason));
    EXPECT_EQ(unsetReason, RUX_XSD_ENUM_UNSET);

    // Command types run from 1 to 12, with 12 for the unparsed member. 0 and 13 lie just outside
    // and check both ends of the range. Notifications have fewer members, so their unparsed number
    // is 7.
    EXPECT_STREQ(RuxCsEmcpParserCommandTypeToCStr(0), "Unknown enum");
    EXPECT_STREQ(RuxCsEmcpParserCommandTypeToCStr(3), "RUXCSEMCPPARSERCOMMAND_JoinConf");
    EXPECT_STREQ(RuxCsEmcpParserCommandTypeToCStr(12), "RUXCSEMCPPARSERCOMMAND_unparsed");
    EXPECT_STREQ(RuxCsEmcpParserCommandTypeToCStr(13), "Unknown enum");
    EXPECT_STREQ(RuxCsEmcpParserContentTypeToCStr(5), "RUXCSEMCPPARSERCONTENT_MessageError");
    EXPECT_STREQ(RuxCsEmcpParserNotificationTypeToCStr(7), "RUXCSEMCPPARSERNOTIFICATION_unparsed");
}

// A value that matches no literal must not read as the first literal: "Shutdown" would otherwise
// shut the endpoint down, and unknown statuses would read as Rejoin and BadSessionId.
TEST_F(EmcpTest, UnknownEnumerationTextsReadAsUnknownThroughTheGetters)
{
    uint32_t resetOption = 0;
    Message reset(Head() + "<Command><Reset><ResetType>Shutdown</ResetType></Reset></Command>" +
                  kClose);
    // The getter returns true even though the text is unknown, because the field is present.
    // Callers have to compare the value with RUX_XSD_ENUM_UNSET themselves before acting on it.
    ASSERT_TRUE(RuxCsEmcpMessageGetCommandReset(&reset.m, &resetOption));
    EXPECT_EQ(resetOption, RUX_XSD_ENUM_UNSET);

    uint32_t status = 0;
    Message heartbeat(Head() +
                      "<Acknowledgement><Heartbeat><HeartbeatStatus>Later"
                      "</HeartbeatStatus></Heartbeat></Acknowledgement>" +
                      kClose);
    ASSERT_TRUE(RuxCsEmcpMessageGetAcknowledgementHeartbeat(&heartbeat.m, &status));
    EXPECT_EQ(status, RUX_XSD_ENUM_UNSET);

    uint32_t rejectCode = 0;
    // Left without a value, so these pointers may be used only after the getter has returned true.
    const RuxString *version, *sessionId, *participantId;
    Message join(Head() +
                 "<Acknowledgement><Join><Version>1</Version><SessionId>s</SessionId>"
                 "<RejectCode>Banned</RejectCode></Join></Acknowledgement>" +
                 kClose);
    ASSERT_TRUE(RuxCsEmcpMessageGetAcknowledgementJoin(&join.m, &rejectCode, &version, &sessionId,
                                                       &participantId));
    EXPECT_EQ(rejectCode, RUX_XSD_ENUM_UNSET);
}

// ---- Records ----

TEST_F(EmcpTest, JoinConfRecordFollowsItsPresenceBits)
{
    RuxTestAllocator allocator;
    const std::string longText(80, 'x');
    {
        // The strings use the counting allocator too, so they live in this inner block and are
        // released before the final count of zero.
        Str conference("c", allocator.get()), display("d", allocator.get()),
            router("r", allocator.get()), address(longText, allocator.get()),
            second("tcp://192.0.2.1", allocator.get());
        RuxCsEmcpParserJoinConfCom join;
        // Takes only the four required fields. The optional members are absent at first, and their
        // getters report that with null instead of an empty value.
        RuxCsEmcpParserJoinConfComConstructWithString_(&join, conference.p(), display.p(), true,
                                                       router.p(), allocator.get());
        EXPECT_EQ(RuxCsEmcpParserJoinConfComGetRouterAddressWithString_(&join), nullptr);
        EXPECT_EQ(RuxCsEmcpParserJoinConfComGetRouterInfoWithString_(&join), nullptr);
        EXPECT_EQ(RuxCsEmcpParserJoinConfComGetAppInfo(&join), nullptr);
        EXPECT_EQ(RuxCsEmcpParserJoinConfComGetUnparsed(&join), nullptr);
        // Captures join by reference, so each call writes the record as it is at that moment,
        // after whatever setters ran in between.
        const auto encode = [&]
        {
            RuxString out;
            RuxStringConstructDefault(&out, allocator.get());
            EXPECT_TRUE(
                RuxCsEmcpParserJoinConfComEncode(&join, "JoinConf", nullptr, nullptr, false, &out));
            std::string text = Std(&out);
            RuxStringDestruct(&out);
            return text;
        };
        const std::string required =
            "<ConferenceId>c</ConferenceId><DisplayName>d</DisplayName>"
            "<Resume>true</Resume><RouterId>r</RouterId>";
        EXPECT_EQ(encode(), "<JoinConf>" + required + "</JoinConf>");

        RuxString* set = RuxCsEmcpParserJoinConfComSetRouterAddressWithString_(&join, address.p());
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(encode(), "<JoinConf>" + required + "<RouterAddress>" + longText +
                                "</RouterAddress></JoinConf>");
        // The setter returns the stored member. A second call gives the same address, so the
        // existing string is overwritten rather than replaced, and a pointer obtained earlier
        // stays valid while its content changes.
        EXPECT_EQ(RuxCsEmcpParserJoinConfComSetRouterAddressWithString_(&join, second.p()), set);
        EXPECT_EQ(Std(RuxCsEmcpParserJoinConfComGetRouterAddressWithString_(&join)),
                  "tcp://192.0.2.1");

        RuxVector_RuxString none;
        RuxVectorConstructDefault(&none, allocator.get());
        // Setting an empty list marks the member as present, so the getter is no longer null, yet
        // nothing extra is written. The list is destructed on the next line, so the record must
        // have taken its own copy.
        RuxCsEmcpParserJoinConfComSetUnparsed(&join, &none);
        RuxVectorDestruct(&none);
        EXPECT_NE(RuxCsEmcpParserJoinConfComGetUnparsed(&join), nullptr);
        EXPECT_EQ(encode(), "<JoinConf>" + required +
                                "<RouterAddress>tcp://192.0.2.1</RouterAddress></JoinConf>");

        // Assignment takes the source's optional members and bits.
        Bytes info(longText, allocator.get());
        Str routerInfo(longText, allocator.get());
        RuxCsEmcpParserJoinConfCom withAppInfo, withRouterInfo;
        RuxCsEmcpParserJoinConfComConstructWithString_(&withAppInfo, conference.p(), display.p(),
                                                       false, router.p(), allocator.get());
        RuxCsEmcpParserJoinConfComSetAppInfo(&withAppInfo, info.p());
        RuxCsEmcpParserJoinConfComConstructWithString_(&withRouterInfo, conference.p(), display.p(),
                                                       true, router.p(), allocator.get());
        RuxCsEmcpParserJoinConfComSetRouterInfoWithString_(&withRouterInfo, routerInfo.p());
        // The target holds RouterInfo and the source holds AppInfo. Afterwards the target has
        // AppInfo and has lost RouterInfo, so assignment replaces the set of optional members
        // instead of merging the two. Resume differs as well, so the equality check below also
        // covers a required field.
        RuxCsEmcpParserJoinConfComAssign(&withRouterInfo, &withAppInfo);
        EXPECT_EQ(Std(RuxCsEmcpParserJoinConfComGetAppInfo(&withRouterInfo)), longText);
        EXPECT_EQ(RuxCsEmcpParserJoinConfComGetRouterInfoWithString_(&withRouterInfo), nullptr);
        EXPECT_EQ(withRouterInfo.presence_, withAppInfo.presence_);
        EXPECT_TRUE(RuxCsEmcpParserJoinConfComEqual(&withRouterInfo, &withAppInfo));

        // A choice assigned across kinds drops the old member; within a kind it assigns in place.
        RuxCsEmcpParserCommand joinChoice, other;
        RuxCsEmcpParserCommandConstructJoinConf(&joinChoice, &withAppInfo, allocator.get());
        RuxCsEmcpParserCommandConstructJoinConf(&other, &join, allocator.get());
        // Kept across the assignment on purpose: the same address afterwards shows that the
        // JoinConf record was reused, and the content check then reads through this older pointer.
        const RuxCsEmcpParserJoinConfCom* inPlace = RuxCsEmcpParserCommandGetJoinConf(&other);
        RuxCsEmcpParserCommandAssign(&other, &joinChoice);
        EXPECT_EQ(RuxCsEmcpParserCommandGetJoinConf(&other), inPlace);
        EXPECT_TRUE(RuxCsEmcpParserJoinConfComEqual(inPlace, &withAppInfo));
        RuxCsEmcpParserStopRingCom stop;
        RuxCsEmcpParserStopRingComConstruct(&stop, allocator.get());
        RuxCsEmcpParserCommand stopChoice;
        RuxCsEmcpParserCommandConstructStopRing(&stopChoice, &stop, allocator.get());
        // The source is destructed as soon as the choice is built, so the choice has to own a
        // copy. It is used in the assignment further down.
        RuxCsEmcpParserStopRingComDestruct(&stop);
        // A StopRing carries no fields, so when it replaces the JoinConf the block count must
        // fall. An equal count would mean the old member was still held. After that, inPlace must
        // not be used any more.
        const size_t beforeAcross = allocator.liveBlocks();
        RuxCsEmcpParserCommandAssign(&other, &stopChoice);
        EXPECT_EQ(RuxCsEmcpParserCommandGetType(&other), 6u);
        EXPECT_EQ(RuxCsEmcpParserCommandGetJoinConf(&other), nullptr);
        EXPECT_LT(allocator.liveBlocks(), beforeAcross);

        // These are plain records without destructors, so each needs an explicit call before the
        // final count is taken.
        for (RuxCsEmcpParserCommand* c : {&joinChoice, &other, &stopChoice})
            RuxCsEmcpParserCommandDestruct(c);
        RuxCsEmcpParserJoinConfComDestruct(&withAppInfo);
        RuxCsEmcpParserJoinConfComDestruct(&withRouterInfo);
        RuxCsEmcpParserJoinConfComDestruct(&join);
    }
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

// ---- Message module ----

TEST_F(EmcpTest, VersionParsingAndCompatibility)
{
    EXPECT_STREQ(RuxCsEmcpGetVersionCStr(), "1.6.2");
    // Parts are decimal here, so "1.05" gives 5, unlike message ids, where a leading 0 means
    // octal. Missing parts are 0, a fifth part is ignored, and reading stops at an empty part, so
    // "1..3" is 1 and the 3 is lost. The text must begin with a number, otherwise parsing fails.
    const struct
    {
        const char* text;
        bool ok;
        uint32_t numbers[4];
    } versions[] = {
        {"1.6.2", true, {1, 6, 2, 0}}, {"1.05", true, {1, 5, 0, 0}},
        {"1.06", true, {1, 6, 0, 0}},  {"2", true, {2, 0, 0, 0}},
        {"1..3", true, {1, 0, 0, 0}},  {"1.2.3.4.5", true, {1, 2, 3, 4}},
        {"1.6.", true, {1, 6, 0, 0}},  {"", false, {0, 0, 0, 0}},
        {".x", false, {0, 0, 0, 0}},
    };
    for (const auto& v : versions)
    {
        SCOPED_TRACE(v.text);
        // Starting from 9 shows that the outputs are written in each case. Even a refused text
        // sets them to zero, so they do not keep their former values after a failure.
        uint32_t n[4] = {9, 9, 9, 9};
        EXPECT_EQ(RuxCsEmcpParseVersion(v.text, &n[0], &n[1], &n[2], &n[3]), v.ok);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(n[i], v.numbers[i]);
    }
    EXPECT_FALSE(RuxCsEmcpParseVersion(nullptr, nullptr, nullptr, nullptr, nullptr));

    // The first two numbers decide: 1.6 is accepted with any third part shown here, while 1.5 and
    // 2.6 are refused. "1.06" counts as 1.6 because the numbers are compared and not the text.
    for (const char* yes : {"1.6.0", "1.6", "1.06", "1.6.2"})
        EXPECT_TRUE(RuxCsEmcpIsVersionCompatible(yes)) << yes;
    for (const char* no : {"1.5", "2.6", "", ".6", "1.05"})
        EXPECT_FALSE(RuxCsEmcpIsVersionCompatible(no)) << no;
    EXPECT_FALSE(RuxCsEmcpIsVersionCompatible(nullptr));
    // Mode 204 moves the accepted version to 1.5 instead of widening the range, so the module's
    // own "1.6.2" is now refused.
    ASSERT_TRUE(RuxCsEmcpSetCompatibilityMode(204));
    for (const char* yes : {"1.05", "1.5.9"}) EXPECT_TRUE(RuxCsEmcpIsVersionCompatible(yes)) << yes;
    EXPECT_FALSE(RuxCsEmcpIsVersionCompatible("1.6.2"));
}

// Returns the text between the first open and the next close after it, or "(absent)" when open
// does not occur, which differs from the "" of an empty element. The first match counts:
// "<Version>" finds the header's version, and the one inside a Join needs "<Join><Version>".
std::string Between(const std::string& text, const std::string& open, const std::string& close)
{
    const size_t start = text.find(open);
    if (start == std::string::npos)
        return "(absent)";
    // If close is missing, the count computed below is far larger than what is left, and substr
    // limits it to the rest of the text.
    const size_t end = text.find(close, start + open.size());
    return text.substr(start + open.size(), end - start - open.size());
}

TEST_F(EmcpTest, CompatibilityModesAndOverride)
{
    Str system("9.9.9"), external("tcp://203.0.113.9:1");
    // Builds the same Join under whichever mode is active at the call. It always passes the
    // version "9.9.9", an external address and a timeout of 45, so differences in the output come
    // from the mode or the override alone.
    const auto join = [&]
    {
        return *Build(
            [&](RuxString* o)
            {
                return RuxCsEmcpJoinNotificationConstruct(
                    o, 1, e_.p(), system.p(), nullptr, nullptr, nullptr, nullptr, external.p(), 45);
            });
    };
    const auto heartbeat = [&]
    {
        return *Build([&](RuxString* o)
                      { return RuxCsEmcpHeartbeatNotificationConstruct(o, 1, e_.p()); });
    };
    LogCapture log("debug");

    EXPECT_EQ(Between(heartbeat(), "<Version>", "</Version>"), "1.6.2");
    ASSERT_TRUE(RuxCsEmcpSetCompatibilityMode(204));
    EXPECT_EQ(RuxCsEmcpGetCompatibilityMode(), 204u);
    EXPECT_EQ(Between(heartbeat(), "<Version>", "</Version>"), "1.05");
    // Counted beforehand because the refusal of ConnCheck in mode 204 is expected to be silent. A
    // null result here means "not available in this mode" and is not reported as an error.
    const size_t errors = log.CountLevel(RUX_LOG_ERROR);
    EXPECT_FALSE(
        Build([&](RuxString* o) { return RuxCsEmcpConnCheckNotificationConstruct(o, 1, e_.p()); }));
    EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR), errors);

    ASSERT_TRUE(RuxCsEmcpSetCompatibilityMode(214));
    // Setting the mode that is already active succeeds but logs nothing, so the warning count
    // remains 1.
    ASSERT_TRUE(RuxCsEmcpSetCompatibilityMode(214));
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "EMCP compatibility mode set to 214."), 1u);
    const std::string oldJoin = join();
    // Mode 214 also changes the body: the Join carries "1.06" instead of the "9.9.9" passed in,
    // and the external address and the timeout are dropped without an error.
    EXPECT_EQ(Between(oldJoin, "<Join><Version>", "</Version>"), "1.06");
    EXPECT_EQ(Between(oldJoin, "<ExternalAddress>", "<"), "(absent)");
    EXPECT_EQ(Between(oldJoin, "<HeartbeatTimeout>", "<"), "(absent)");
    // An unknown mode is refused and leaves the earlier one, 214, in force. It does not fall back
    // to the default.
    EXPECT_FALSE(RuxCsEmcpSetCompatibilityMode(5));
    EXPECT_EQ(RuxCsEmcpGetCompatibilityMode(), 214u);

    // Mode must be back at 0 so that the next results show the override by itself. The override
    // takes 214 but not 204, and it changes only the header version: the Join body keeps "9.9.9",
    // the address and the timeout.
    ASSERT_TRUE(RuxCsEmcpSetCompatibilityMode(0));
    EXPECT_FALSE(RuxCsEmcpOverrideVersionStr(204));
    ASSERT_TRUE(RuxCsEmcpOverrideVersionStr(214));
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "EMCP version string override: 214"), 1u);
    EXPECT_EQ(RuxCsEmcpGetCompatibilityMode(), 0u);
    const std::string overridden = join();
    EXPECT_EQ(Between(overridden, "<Version>", "</Version>"), "1.06");
    EXPECT_EQ(Between(overridden, "<Join><Version>", "</Version>"), "9.9.9");
    EXPECT_EQ(Between(overridden, "<ExternalAddress>", "<"), "tcp://203.0.113.9:1");
    EXPECT_EQ(Between(overridden, "<HeartbeatTimeout>", "<"), "45");
}

TEST_F(EmcpTest, JoinHeartbeatTimeoutIsRaisedToTheMinimum)
{
    Str system("9.9.9");
    // Zero means no timeout and leaves the element out. Any other value below 20 is raised to 20,
    // so 7 and 19 both become "20", while 20 and above are written as given.
    const struct
    {
        uint32_t given;
        const char* written;
    } cases[] = {{0, "(absent)"}, {7, "20"}, {19, "20"}, {20, "20"}, {45, "45"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.given);
        const std::string text = *Build(
            [&](RuxString* o)
            {
                return RuxCsEmcpJoinNotificationConstruct(
                    o, 1, e_.p(), system.p(), nullptr, nullptr, nullptr, nullptr, nullptr, c.given);
            });
        EXPECT_EQ(Between(text, "<HeartbeatTimeout>", "<"), c.written);
    }

    LogCapture log("warning");
    // Written by hand because the constructor would already have raised the 7. The reading side
    // applies the same minimum by itself and logs a warning with both numbers.
    Message m(Head() +
              "<Notification><Join><Version>v</Version><HeartbeatTimeout>7"
              "</HeartbeatTimeout></Join></Notification>" +
              kClose);
    const RuxString *version, *local, *session, *name, *location, *external;
    uint32_t timeout = 0;
    ASSERT_TRUE(RuxCsEmcpMessageGetNotificationJoin(&m.m, &version, &local, &session, &name,
                                                    &location, &external, &timeout));
    EXPECT_EQ(timeout, 20u);
    EXPECT_EQ(local, nullptr);
    EXPECT_EQ(Std(version), "v");
    EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                        "EmcpMessageGetNotificationJoin heartbeatTimeout (7) "
                        "below min value (20), setting to min."),
              1u);
}

// ---- Getters ----

TEST_F(EmcpTest, GettersCheckTypeKindAndRequiredValues)
{
    LogCapture log("error");
    Message heartbeat(*Build([&](RuxString* o)
                             { return RuxCsEmcpHeartbeatNotificationConstruct(o, 7, e_.p()); }));
    ASSERT_TRUE(heartbeat.ok);
    const RuxString* version = nullptr;
    const RuxString* sender = nullptr;
    uint32_t id = 0, type = 0;
    ASSERT_TRUE(RuxCsEmcpMessageGetInfo(&heartbeat.m, &version, &sender, &id, &type));
    EXPECT_EQ(Std(version), "1.6.2");
    EXPECT_EQ(Std(sender), "E");
    EXPECT_EQ(id, 7u);
    EXPECT_EQ(type, 3u);
    // GetInfo needs a place for each of its outputs. A single null pointer makes it fail, even
    // though the message itself is fine.
    EXPECT_FALSE(RuxCsEmcpMessageGetInfo(&heartbeat.m, &version, nullptr, &id, &type));
    EXPECT_TRUE(RuxCsEmcpMessageGetNotificationHeartbeat(&heartbeat.m));

    // After a refusal the output must still hold 1234. Callers can therefore preset a default, but
    // they cannot use the output to recognise a failure.
    uint32_t untouched = 1234;
    EXPECT_FALSE(RuxCsEmcpMessageGetAcknowledgementHeartbeat(&heartbeat.m, &untouched));
    EXPECT_EQ(untouched, 1234u);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                        "EmcpMessageGetAcknowledgementHeartbeat failed - wrong message type."),
              1u);
    // Merely a recognisable non-null address for the check below. It is compared and never
    // dereferenced.
    const RuxDataBuffer* payload = reinterpret_cast<const RuxDataBuffer*>(&untouched);
    EXPECT_FALSE(RuxCsEmcpMessageGetNotificationAppEvent(&heartbeat.m, &payload));
    EXPECT_EQ(payload, reinterpret_cast<const RuxDataBuffer*>(&untouched));
    // The content type is right, a notification, but the kind is not. This is reported with the
    // same "wrong message type" text as the acknowledgement getter above, where the content type
    // itself differs.
    EXPECT_FALSE(RuxCsEmcpMessageGetNotificationExit(&heartbeat.m));
    EXPECT_EQ(
        log.Count(RUX_LOG_ERROR, "EmcpMessageGetNotificationExit failed - wrong message type."),
        1u);

    Message joinAck(Head() +
                    "<Acknowledgement><Join><Version>2.0</Version><SessionId>s"
                    "</SessionId></Join></Acknowledgement>" +
                    kClose);
    uint32_t rejectCode = 0;
    const RuxString *sysVersion, *sessionId, *participantId;
    ASSERT_TRUE(RuxCsEmcpMessageGetAcknowledgementJoin(&joinAck.m, &rejectCode, &sysVersion,
                                                       &sessionId, &participantId));
    // RejectCode is missing, and the getter fills in 3, the number for OK in this enumeration.
    // Absence means acceptance, matching the way constructors leave an OK result out.
    EXPECT_EQ(rejectCode, 3u);
    EXPECT_EQ(Std(sysVersion), "2.0");
    EXPECT_EQ(participantId, nullptr);

    Message heartbeatAck(Head() + "<Acknowledgement><Heartbeat></Heartbeat></Acknowledgement>" +
                         kClose);
    uint32_t status = 0;
    ASSERT_TRUE(RuxCsEmcpMessageGetAcknowledgementHeartbeat(&heartbeatAck.m, &status));
    // The default for a missing HeartbeatStatus is OK as well, which is 2 in its own enumeration.
    EXPECT_EQ(status, 2u);

    Message error(Head() + "<MessageError>BadSenderId</MessageError>" + kClose);
    ASSERT_TRUE(error.ok);
    EXPECT_EQ(error.m.messageType, 5u);
    // An error message has no inner record: kind holds the error code itself and body is null.
    // Code that uses body has to look at messageType first.
    EXPECT_EQ(error.m.kind, 2u);
    EXPECT_EQ(error.m.body, nullptr);
    EXPECT_FALSE(RuxCsEmcpMessageGetNotificationHeartbeat(&error.m));

    Message appEvent(Head() + "<Notification><AppEvent></AppEvent></Notification>" + kClose);
    ASSERT_TRUE(appEvent.ok);
    // AppEvent without AppEventMsg is accepted as a message, and the lack is noticed only by the
    // getter. A true ok therefore does not promise that the required values are there.
    EXPECT_FALSE(RuxCsEmcpMessageGetNotificationAppEvent(&appEvent.m, &payload));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                        "EmcpMessageGetNotificationAppEvent failed - required "
                        "parameters missing."),
              1u);
}

TEST_F(EmcpTest, GettersGiveBackWhatTheConstructorsWrote)
{
    Str conference("conf"), display("Name"), router("router-1"), address("tcp://192.0.2.2:5"),
        info("rack");
    // The explicit length 8 is two control bytes plus six letters, and it has to match the
    // comparison further down.
    Bytes payload(std::string("\x01\x02secret", 8));
    Message joinConf(*Build(
        [&](RuxString* o)
        {
            return RuxCsEmcpJoinConfCommandConstruct(o, 3, e_.p(), conference.p(), display.p(),
                                                     true, router.p(), address.p(), info.p(),
                                                     payload.p());
        }));
    // Set by the getter and never released by the test: they are borrowed, so the message has to
    // outlive them.
    const RuxString *c, *d, *r, *a, *i;
    const RuxDataBuffer* appInfo;
    bool resume = false;
    ASSERT_TRUE(
        RuxCsEmcpMessageGetCommandJoinConf(&joinConf.m, &c, &d, &resume, &r, &a, &i, &appInfo));
    // The separators join five values into one comparison, which also reveals two outputs that
    // were swapped.
    EXPECT_EQ(Std(c) + "|" + Std(d) + "|" + Std(r) + "|" + Std(a) + "|" + Std(i),
              "conf|Name|router-1|tcp://192.0.2.2:5|rack");
    EXPECT_TRUE(resume);
    EXPECT_EQ(Std(appInfo), std::string("\x01\x02secret", 8));

    Message status(*Build(
        [&](RuxString* o)
        {
            return RuxCsEmcpEndpointChangedNotificationConstruct(
                o, 3, e_.p(), conference.p(), nullptr, true, RUXCSEMCPPARSERLASTRINGREASONTYPE_Busy,
                false, RUXCSEMCPPARSERLASTALERTREASONTYPE_Canceled);
        }));
    const RuxString *statusConference, *statusRouter;
    // Both flags start as the opposite of what was written, true for ringing and false for
    // alerting, so an output that is not set or is swapped fails.
    bool ringing = false, alerting = true;
    uint32_t lastRing = 0, lastAlert = 0;
    ASSERT_TRUE(RuxCsEmcpMessageGetNotificationEndpointChanged(
        &status.m, &statusConference, &statusRouter, &ringing, &lastRing, &alerting, &lastAlert));
    EXPECT_EQ(Std(statusConference), "conf");
    EXPECT_EQ(statusRouter, nullptr);
    EXPECT_TRUE(ringing);
    EXPECT_FALSE(alerting);
    // Both reasons read as 1 although one was written as Busy and the other as Canceled, because
    // each belongs to its own enumeration.
    EXPECT_EQ(lastRing, 1u);
    EXPECT_EQ(lastAlert, 1u);

    Message ring(*Build(
        [&](RuxString* o)
        { return RuxCsEmcpStartRingCommandConstruct(o, 3, e_.p(), display.p(), 0, nullptr); }));
    const RuxString* source;
    uint32_t duration = 99;
    const RuxDataBuffer* ringInfo;
    ASSERT_TRUE(RuxCsEmcpMessageGetCommandStartRing(&ring.m, &source, &duration, &ringInfo));
    // The constructor was given 0 and the getter gives 0 back, replacing the 99. The missing data
    // buffer is reported as null.
    EXPECT_EQ(duration, 0u);
    EXPECT_EQ(ringInfo, nullptr);

    Message result(*Build(
        [&](RuxString* o)
        {
            return RuxCsEmcpAppMsgResponseConstruct(o, 3, e_.p(), RUXCSEMCPPARSERRESULTCODETYPE_OK,
                                                    nullptr);
        }));
    uint32_t code = 9;
    // Starts non-null so that the check below shows the getter writing null for an absent optional
    // payload. On success outputs are overwritten, whereas a refused call leaves them alone.
    const RuxDataBuffer* data = payload.p();
    ASSERT_TRUE(RuxCsEmcpMessageGetResponseAppMsg(&result.m, &code, &data));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(data, nullptr);
}

TEST_F(EmcpTest, ConstructorsRefuseMissingRequiredFields)
{
    LogCapture log("error");
    // A buffer that exists but has no bytes counts as missing for the AppMsg command, just like a
    // null one would for a required field.
    Bytes nothing("");
    EXPECT_FALSE(Build([&](RuxString* o)
                       { return RuxCsEmcpAppMsgCommandConstruct(o, 1, e_.p(), nothing.p()); }));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                        "EmcpAppMsgCommandConstruct failed - required parameters missing."),
              1u);
    EXPECT_FALSE(Build(
        [&](RuxString* o)
        {
            return RuxCsEmcpJoinNotificationConstruct(o, 1, e_.p(), nullptr, nullptr, nullptr,
                                                      nullptr, nullptr, nullptr, 0);
        }));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                        "EmcpJoinNotificationConstruct failed - required "
                        "parameters missing."),
              1u);
    EXPECT_FALSE(Build([&](RuxString* o)
                       { return RuxCsEmcpHeartbeatNotificationConstruct(o, 1, nullptr); }));
    // Called directly, because Build always supplies an output string and this case needs a null
    // one.
    EXPECT_FALSE(
        RuxCsEmcpErrorConstruct(nullptr, 1, e_.p(), RUXCSEMCPPARSERMESSAGEERRORTYPE_SysError));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "EmcpErrorConstruct failed - required parameters missing."),
              1u);
}

// ---- Payloads never reach the log ----

TEST_F(EmcpTest, PayloadsAreLoggedByLengthAndRedactedInDocuments)
{
    // The text is 20 characters long, which is the number the debug entry "appInfo:20 bytes" has
    // to show.
    const std::string secret = "PIN=424242;token=abc";
    Bytes payload(secret);
    Str conference("conf");
    LogCapture log("debug");
    const std::optional<std::string> text = Build(
        [&](RuxString* o)
        {
            return RuxCsEmcpJoinConfCommandConstruct(o, 3, e_.p(), conference.p(), conference.p(),
                                                     true, conference.p(), nullptr, nullptr,
                                                     payload.p());
        });
    ASSERT_TRUE(text);
    // The encoded form is searched for as well, since Base64 can be turned back by anyone who
    // reads the log. It is cut from the built document so that the search uses exactly the text
    // that was sent.
    const std::string encoded = Between(*text, "<AppInfo>", "</AppInfo>");
    ASSERT_FALSE(encoded.empty());
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "appInfo:20 bytes"), 1u);

    RuxCsEmcpLogDocument(RUX_LOG_INFO, text->data(), text->size());
    const std::vector<std::string> logged = log.Messages(RUX_LOG_INFO, "<AppInfo>");
    ASSERT_EQ(logged.size(), 1u);
    // The tags remain and only their content is replaced, so the log still shows that a payload
    // was present.
    EXPECT_NE(logged[0].find("<AppInfo>***</AppInfo>"), std::string::npos) << logged[0];
    // Goes through each level from the first to the last, because the constructor logs at debug
    // and the document at info, and neither form of the payload may appear in either place.
    for (uint32_t level = RUX_LOG_FATAL; level < RUX_LOG_NUM_LEVELS; ++level)
    {
        EXPECT_EQ(log.CountContaining(level, secret), 0u);
        EXPECT_EQ(log.CountContaining(level, encoded), 0u);
    }
}
}  // namespace

/*
 * Checks the conference message library from end to end: messages are built, encoded to XML,
 * compared with expected text, parsed again and queried through the readers. A global environment
 * holds one initialisation of the module for the whole run, and the module tests count on that
 * single reference and restore it after taking it down. Small scope-bound helpers own the strings,
 * built messages and parsed messages, so a failing assertion that returns early still releases
 * them. One shared list of builder calls feeds the round trip, null storage and failed allocation
 * tests. Log captures check that a refusal is either silent or reports exactly the expected error.
 */
#include "RuxCsConfMsg.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "RuxLog.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"
#include "RuxTestPath.h"
#include "RuxXmlTestSupport.h"
#include "internal/RuxCsConfMsgInternal.h"

namespace
{
using rux::xmltest::RunCapturing;
using rux::xmltest::ValidateAllAgainstSchema;

const std::string kSchema = RuxTestPath(RUX_CS_CONFMSG_SCHEMA_DIR) + "/RuxCsConfMsgParser.xsd";
// Expected documents are compared as whole strings, so prefix, attribute and quoting here must
// match the encoder's output byte for byte. The parser itself is less strict, as
// ParseRulesOfTheWireFormat shows.
const std::string kRootOpen =
    "<RuxCsConfMsgParser:ConfMsgMessage xmlns:RuxCsConfMsgParser=\""
    "https://schemas.nabro.invalid/ns/confmsg/RuxCsConfMsgParser.xsd\">";
const std::string kRootClose = "</RuxCsConfMsgParser:ConfMsgMessage>";

// Keeps the module's initialisation count at 1 while the tests run. A test that changes the count
// has to bring it back to 1, or later tests and TearDown meet a module in the wrong state.
class ConfMsgEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxCsConfMsgInitialize()); }
    void TearDown() override { RuxCsConfMsgUninitialize(); }
};
// Registration has to happen before the tests run, so it is done while the globals are
// initialised. The comma operator drops the returned pointer and yields true for the constant;
// googletest owns and deletes the environment.
const bool g_registered = (::testing::AddGlobalTestEnvironment(new ConfMsgEnvironment), true);

// A RuxString that lives for the scope.
struct Text
{
    explicit Text(const std::string& s)
    {
        RuxStringConstructRange(&s_, s.data(), s.data() + s.size(), RuxAllocatorGetDefault());
    }
    ~Text() { RuxStringDestruct(&s_); }
    const RuxString* get() const { return &s_; }
    RuxString s_;
};

// The explicit length keeps zero bytes inside the string. A null pointer becomes readable text, so
// a failed comparison prints "(null)" instead of crashing.
std::string Str(const RuxString* s)
{
    return s ? std::string(RuxStringData(s), RuxStringLength(s)) : "(null)";
}

// A built message, destroyed with the scope when the builder succeeded.
struct Built
{
    // Needed because declaring the copy constructor, even as deleted, suppresses the implicit
    // default one. It leaves m unset until a builder fills it.
    Built() = default;
    Built(const Built&) = delete;
    ~Built()
    {
        // After a failed or skipped build m holds nothing that may be destructed, so ok guards the
        // call.
        if (ok)
            RuxCsConfMsgParserMessageDestruct(&m);
    }
    // Wraps a builder call, as in b(Construct(&b.m, ...)): the argument is evaluated first and
    // fills m, then its result is recorded in ok and passed on for the assertion.
    RuxCsConfMsgParserMessage* operator()(RuxCsConfMsgParserMessage* built)
    {
        ok = built != nullptr;
        return built;
    }
    RuxCsConfMsgParserMessage m;
    bool ok = false;
};

std::string Encode(const RuxCsConfMsgParserMessage* message)
{
    // The encoder receives raw storage and constructs the string itself. It is therefore
    // destructed only on the success path, after its text has been copied out.
    RuxString out;
    if (!RuxCsConfMsgEncodeToXml(&out, message))
        return "(encode failed)";
    std::string text = Str(&out);
    RuxStringDestruct(&out);
    return text;
}

// A message read from text, deleted with the scope.
struct Read
{
    // Parsing may fail and leave m null, so tests that expect a message assert on m before they
    // use it.
    explicit Read(const std::string& text) : m(RuxCsConfMsgCreateFromXml(text.data(), text.size()))
    {
    }
    ~Read()
    {
        if (m)
            RuxCsConfMsgParserMessageDelete(m);
    }
    RuxCsConfMsgParserMessage* m;
};

// The body is inserted as it stands, so callers must pass text that is already escaped. Wrap("")
// gives a message with a version and an id but no body element.
std::string Wrap(const std::string& body, const std::string& id = "7",
                 const std::string& version = "1.0.2")
{
    return kRootOpen + "<Version>" + version + "</Version><MessageId>" + id + "</MessageId>" +
           body + kRootClose;
}

// Ownership goes to the caller, who must destruct the buffer or keep it for the whole run.
RuxDataBuffer Bytes(const std::string& bytes)
{
    RuxDataBuffer b;
    RuxDataBufferConstruct(&b, bytes.size(), RuxAllocatorGetDefault());
    RuxDataBufferWriteBytes(&b, bytes.data(), bytes.size());
    return b;
}

// ---- Golden documents ----

TEST(ConfMsgGolden, StartMessageIsExactlyTheDocumentOfTheWireFormat)
{
    Text camera("camera");
    // Directions are passed by pointer: null leaves the element out, while a pointer to 1 writes
    // Left for Pan. That is why Tilt, Zoom and Focus are absent from the expected text.
    const int32_t left = 1;
    Built b;
    ASSERT_NE(nullptr, b(RuxCsConfMsgConstructCameraStart(&b.m, 7, camera.get(), &left, nullptr,
                                                          nullptr, nullptr, 330)));
    EXPECT_EQ(kRootOpen +
                  "<Version>1.0.2</Version><MessageId>7</MessageId><Camera><CameraId>camera"
                  "</CameraId><Command>Start</Command><Pan>Left</Pan><Timeout>330</Timeout>"
                  "</Camera>" +
                  kRootClose,
              Encode(&b.m));
}

TEST(ConfMsgGolden, CameraBodyWritesOnlyThePresentMembersInOrder)
{
    RuxCsConfMsgParserCameraMsgType camera;
    // Works one level below the message builders, on the camera body type itself, so members can
    // be set in an arbitrary order and no message header is written.
    ASSERT_NE(nullptr, RuxCsConfMsgParserCameraMsgTypeConstruct(
                           &camera, "c", RUXCSCONFMSGPARSERCAMERACOMMANDTYPE_Start,
                           RuxAllocatorGetDefault()));
    // Focus set before Pan: the writer still follows the schema's order.
    RuxCsConfMsgParserCameraMsgTypeSetFocus(&camera, RUXCSCONFMSGPARSERCAMERAFOCUSTYPE_In);
    RuxCsConfMsgParserCameraMsgTypeSetPan(&camera, RUXCSCONFMSGPARSERCAMERAPANTYPE_Right);
    RuxString out;
    // This encoder is given an already constructed string, unlike the whole-message encoder called
    // in Encode, which constructs its own.
    RuxStringConstructDefault(&out, RuxAllocatorGetDefault());
    ASSERT_TRUE(
        RuxCsConfMsgParserCameraMsgTypeEncode(&camera, "Camera", nullptr, nullptr, false, &out));
    EXPECT_EQ(
        "<Camera><CameraId>c</CameraId><Command>Start</Command><Pan>Right</Pan>"
        "<Focus>In</Focus></Camera>",
        Str(&out));
    RuxStringDestruct(&out);
    RuxCsConfMsgParserCameraMsgTypeDestruct(&camera);
}

TEST(ConfMsgGolden, ViscaBytesTravelAsTheBase64TextOfTheSystemTool)
{
    // The length 11 is given explicitly because the data contains a zero byte, at which a plain C
    // string would end.
    const std::string bytes("\x81\x01\x06\x01\x18\x14\x03\x01\xff\x00\x7f", 11);
    const std::string path = ::testing::TempDir() + "confmsg_visca.bin";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    std::string expected;
    // The expected text comes from a separate implementation, so an error shared by the library's
    // own encoder and decoder would still show. With -w0 the tool adds no line breaks. The 11
    // bytes become 16 characters, the last one padding.
    ASSERT_EQ(0, RunCapturing("base64 -w0 " + path, &expected));
    std::remove(path.c_str());

    Text camera("cam-1");
    struct Case
    {
        std::string bytes, base64;
    };
    for (const Case& c : {Case{bytes, expected}, Case{"", ""}})
    {
        SCOPED_TRACE(c.base64);
        RuxDataBuffer data = Bytes(c.bytes);
        Built b;
        ASSERT_NE(nullptr, b(RuxCsConfMsgConstructVisca(&b.m, 3, camera.get(), 1, &data)));
        // The source buffer is destroyed before the message is encoded, so the test passes only if
        // the builder took its own copy of the bytes.
        RuxDataBufferDestruct(&data);
        const std::string text = Encode(&b.m);
        EXPECT_EQ(Wrap("<Visca><CameraId>cam-1</CameraId><MsgType>Command</MsgType><Msg>" +
                           c.base64 + "</Msg></Visca>",
                       "3"),
                  text);
        Read r(text);
        ASSERT_NE(nullptr, r.m);
        const RuxString* id = nullptr;
        // Starts at 9 so that the 1 expected below, which is written as Command, must have come
        // from the reader.
        uint32_t type = 9;
        const RuxDataBuffer* read = nullptr;
        ASSERT_TRUE(RuxCsConfMsgGetVisca(r.m, &id, &type, &read));
        EXPECT_EQ("cam-1", Str(id));
        EXPECT_EQ(1u, type);
        // Pointer and length are used together so that the zero byte in the middle of the data is
        // compared as well.
        EXPECT_EQ(c.bytes,
                  std::string(reinterpret_cast<const char*>(RuxDataBufferGetDataConst(read)),
                              RuxDataBufferGetLength(read)));
    }
}

TEST(ConfMsgGolden, TextEscapesOnlyAmpersandLessThanAndQuote)
{
    // Contains all the characters of interest: <, & and the double quote come out as entities,
    // while > and the apostrophe pass unchanged.
    Text text("a<b & \"c\" > 'd'");
    Built b;
    ASSERT_NE(nullptr, b(RuxCsConfMsgConstructText(&b.m, 1, text.get(), 0)));
    EXPECT_EQ(Wrap("<TextMsg><Text>a&lt;b &amp; &quot;c&quot; > 'd'</Text></TextMsg>", "1"),
              Encode(&b.m));
    Read r(Encode(&b.m));
    const RuxString* read = nullptr;
    // Starts as true, so the false expected below proves that the reader writes the output even
    // when the Broadcast element is absent.
    bool broadcast = true;
    ASSERT_TRUE(RuxCsConfMsgGetText(r.m, &read, &broadcast));
    EXPECT_EQ("a<b & \"c\" > 'd'", Str(read));
    EXPECT_FALSE(broadcast);
}

// ---- Every builder: valid under the schema, and read back equal ----

struct Builder
{
    std::string what;
    // Builds into the storage it is given and returns the builder's result. It must be repeatable,
    // since the allocation test runs each one many times, and it must pass a null storage through.
    std::function<RuxCsConfMsgParserMessage*(RuxCsConfMsgParserMessage*)> build;
};

// Three tests walk this list, so an entry added here is at once checked for round trip and schema
// validity, for null storage and for failed allocations.
std::vector<Builder> EveryBuilder()
{
    // Kept for the whole run (reachable, so not a leak): the runtime's allocator is gone by the
    // time function-local statics would be destroyed.
    static Text& camera = *new Text("front");
    static Text& text = *new Text("hello");
    // Both values are passed by address, because a direction of value 0 is present while a null
    // pointer means absent. The first entry writes all four directions with the values 1, 0, 1, 0.
    static const int32_t one = 1;
    static const int32_t zero = 0;
    static RuxDataBuffer& visca = *new RuxDataBuffer(Bytes("\x81\x09\x04\x47\xff"));
    static RuxDataBuffer& empty = *new RuxDataBuffer(Bytes(""));
    // The lambdas outlive this call, so they capture this pointer by value; the static objects
    // need no capture.
    const RuxString* c = camera.get();
    // Each entry has its own message id. The last uses 4294967295, the largest 32-bit value, which
    // would not survive a signed conversion on the way out or back.
    return {
        {"Start, all four directions", [c](auto* m)
         { return RuxCsConfMsgConstructCameraStart(m, 1, c, &one, &zero, &one, &zero, 20); }},
        {"Start, one direction", [c](auto* m)
         { return RuxCsConfMsgConstructCameraStart(m, 2, c, nullptr, &one, nullptr, nullptr, 0); }},
        {"Continue", [c](auto* m) { return RuxCsConfMsgConstructCameraContinue(m, 3, c); }},
        {"Stop", [c](auto* m) { return RuxCsConfMsgConstructCameraStop(m, 4, c); }},
        {"SelectSource",
         [c](auto* m) { return RuxCsConfMsgConstructCameraSelectSource(m, 5, c, 0); }},
        {"SourceSwitched",
         [c](auto* m) { return RuxCsConfMsgConstructCameraSourceSwitched(m, 6, c, 15); }},
        {"StorePreset",
         [c](auto* m) { return RuxCsConfMsgConstructCameraStorePreset(m, 7, c, 3); }},
        {"ActivatePreset",
         [c](auto* m) { return RuxCsConfMsgConstructCameraActivatePreset(m, 8, c, 4); }},
        {"Visca", [c](auto* m) { return RuxCsConfMsgConstructVisca(m, 9, c, 0, &visca); }},
        {"Visca, no bytes",
         [c](auto* m) { return RuxCsConfMsgConstructVisca(m, 10, c, 2, &empty); }},
        {"Text", [](auto* m) { return RuxCsConfMsgConstructText(m, 11, text.get(), 0); }},
        {"Text, broadcast",
         [](auto* m) { return RuxCsConfMsgConstructText(m, 12, text.get(), 1); }},
        {"BlockMedia", [](auto* m) { return RuxCsConfMsgConstructBlockMedia(m, 13, 1, true, 0); }},
        {"BlockMedia, broadcast",
         [](auto* m) { return RuxCsConfMsgConstructBlockMedia(m, 14, 2, false, 1); }},
        {"MediaOff", [](auto* m) { return RuxCsConfMsgConstructMediaOff(m, 15, 0, true, 0); }},
        {"MediaOff, broadcast",
         [](auto* m) { return RuxCsConfMsgConstructMediaOff(m, 4294967295u, 2, false, 1); }},
    };
}

TEST(ConfMsgBuilders, EveryBuilderWritesAValidDocumentThatReadsBackEqual)
{
    const std::vector<Builder> builders = EveryBuilder();
    std::vector<std::string> texts;
    for (const Builder& builder : builders)
    {
        SCOPED_TRACE(builder.what);
        Built b;
        ASSERT_NE(nullptr, b(builder.build(&b.m)));
        EXPECT_EQ("1.0.2", Str(RuxCsConfMsgGetVersion(&b.m)));
        // The texts are collected and validated in one batch after the loop, where the index ties
        // a verdict to its builder. Before that, each text is parsed, compared with the built
        // message and encoded again, which must give the same bytes.
        texts.push_back(Encode(&b.m));
        Read r(texts.back());
        ASSERT_NE(nullptr, r.m);
        EXPECT_TRUE(RuxCsConfMsgParserMessageEqual(r.m, &b.m));
        EXPECT_EQ(texts.back(), Encode(r.m));
    }
    const auto verdicts = ValidateAllAgainstSchema(texts, kSchema);
    for (size_t i = 0; i < builders.size(); ++i)
        EXPECT_TRUE(verdicts[i].valid) << builders[i].what << "\n"
                                       << texts[i] << "\n"
                                       << verdicts[i].printed;
}

// Covers the limits of the arguments: a timeout of 0 is written as 800 and 801 is refused, source
// and preset numbers end at 15, and a broadcast value other than 1 leaves the element out. Two
// refusals log an error, a Start without any direction and media off for Share; the others are
// silent.
TEST(ConfMsgBuilders, ArgumentEdgesFollowTheMessageRules)
{
    Text camera("c");
    Text text("t");
    // A literal 0 in a direction's place is a null pointer, so that direction is left out. The
    // address of this 1 gives Left for Pan and In for Zoom or Focus.
    const int32_t in = 1;
    struct Case
    {
        std::string what;
        std::function<RuxCsConfMsgParserMessage*(RuxCsConfMsgParserMessage*)> build;
        std::string body;   // empty: the builder fails
        std::string error;  // the one ERROR logged, if any
    };
    const RuxString* c = camera.get();
    const RuxString* t = text.get();
    const std::vector<Case> cases = {
        {"timeout 0 stands for 800",
         [&](auto* m) { return RuxCsConfMsgConstructCameraStart(m, 1, c, &in, 0, 0, 0, 0); },
         "<Camera><CameraId>c</CameraId><Command>Start</Command><Pan>Left</Pan>"
         "<Timeout>800</Timeout></Camera>",
         ""},
        {"timeout 800",
         [&](auto* m) { return RuxCsConfMsgConstructCameraStart(m, 1, c, 0, 0, &in, 0, 800); },
         "<Camera><CameraId>c</CameraId><Command>Start</Command><Zoom>In</Zoom>"
         "<Timeout>800</Timeout></Camera>",
         ""},
        {"timeout 801",
         [&](auto* m) { return RuxCsConfMsgConstructCameraStart(m, 1, c, &in, 0, 0, 0, 801); }, "",
         ""},
        {"no direction",
         [&](auto* m) { return RuxCsConfMsgConstructCameraStart(m, 1, c, 0, 0, 0, 0, 10); }, "",
         "ConfMsgConstructCameraStart failed - No parameters set."},
        {"only focus",
         [&](auto* m) { return RuxCsConfMsgConstructCameraStart(m, 1, c, 0, 0, 0, &in, 10); },
         "<Camera><CameraId>c</CameraId><Command>Start</Command><Focus>In</Focus>"
         "<Timeout>10</Timeout></Camera>",
         ""},
        {"Start without camera id",
         [&](auto* m) { return RuxCsConfMsgConstructCameraStart(m, 1, nullptr, &in, 0, 0, 0, 1); },
         "", ""},
        {"Stop without camera id",
         [&](auto* m) { return RuxCsConfMsgConstructCameraStop(m, 1, nullptr); }, "", ""},
        {"SelectSource 15",
         [&](auto* m) { return RuxCsConfMsgConstructCameraSelectSource(m, 1, c, 15); },
         "<Camera><CameraId>c</CameraId><Command>SelectSource</Command><Val>15</Val></Camera>", ""},
        {"SelectSource 16",
         [&](auto* m) { return RuxCsConfMsgConstructCameraSelectSource(m, 1, c, 16); }, "", ""},
        {"SourceSwitched 16",
         [&](auto* m) { return RuxCsConfMsgConstructCameraSourceSwitched(m, 1, c, 16); }, "", ""},
        {"StorePreset 16",
         [&](auto* m) { return RuxCsConfMsgConstructCameraStorePreset(m, 1, c, 16); }, "", ""},
        {"ActivatePreset 16",
         [&](auto* m) { return RuxCsConfMsgConstructCameraActivatePreset(m, 1, c, 16); }, "", ""},
        {"text, broadcast 0", [&](auto* m) { return RuxCsConfMsgConstructText(m, 1, t, 0); },
         "<TextMsg><Text>t</Text></TextMsg>", ""},
        {"text, broadcast 2", [&](auto* m) { return RuxCsConfMsgConstructText(m, 1, t, 2); },
         "<TextMsg><Text>t</Text></TextMsg>", ""},
        {"text, broadcast 1", [&](auto* m) { return RuxCsConfMsgConstructText(m, 1, t, 1); },
         "<TextMsg><Text>t</Text><Broadcast>true</Broadcast></TextMsg>", ""},
        {"text without text", [&](auto* m) { return RuxCsConfMsgConstructText(m, 1, nullptr, 1); },
         "", ""},
        {"Visca without data",
         [&](auto* m) { return RuxCsConfMsgConstructVisca(m, 1, c, 1, nullptr); }, "", ""},
        {"block media, broadcast 2",
         [&](auto* m) { return RuxCsConfMsgConstructBlockMedia(m, 1, 1, true, 2); },
         "<BlockMedia><Stream>Share</Stream><Block>true</Block></BlockMedia>", ""},
        {"media off for Share",
         [&](auto* m) { return RuxCsConfMsgConstructMediaOff(m, 1, 1, 1, 0); }, "",
         "ConfMsgConstructMediaOff failed - Share stream type not allwoed."},
        {"media off for Video",
         [&](auto* m) { return RuxCsConfMsgConstructMediaOff(m, 1, 0, 1, 0); },
         "<MediaOff><Stream>Video</Stream><Off>true</Off></MediaOff>", ""},
        {"media off for Audio",
         [&](auto* m) { return RuxCsConfMsgConstructMediaOff(m, 1, 2, 0, 1); },
         "<MediaOff><Stream>Audio</Stream><Off>false</Off><Broadcast>true</Broadcast></MediaOff>",
         ""},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        // Created anew for each case, so the counts below belong to this builder call alone.
        LogCapture log;
        Built b;
        RuxCsConfMsgParserMessage* built = b(k.build(&b.m));
        // Three outcomes are kept apart so that a null result is never encoded: a refusal must
        // give null, a success must give the expected document, and an unexpected null is reported
        // as a failure.
        if (k.body.empty())
        {
            EXPECT_EQ(nullptr, built);
        }
        else if (built)
        {
            EXPECT_EQ(Wrap(k.body, "1"), Encode(built));
        }
        else
        {
            ADD_FAILURE() << "not built";
        }
        // The total is checked first and the exact text after it. Together they rule out an extra
        // error beside the expected one.
        EXPECT_EQ(k.error.empty() ? 0u : 1u, log.CountLevel(RUX_LOG_ERROR));
        if (!k.error.empty())
        {
            EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, k.error));
        }
    }
    // A null storage fails silently for every builder.
    LogCapture log;
    for (const Builder& builder : EveryBuilder()) EXPECT_EQ(nullptr, builder.build(nullptr));
    EXPECT_EQ(0u, log.CountLevel(RUX_LOG_ERROR));
}

// Runs each builder once to count its allocations, then once more per allocation with that one
// failing. A builder with 3 allocations is thus built four times, with k going from 1 to 3 in the
// failing runs.
TEST(ConfMsgBuilders, AFailedAllocationAnywhereLeavesNothingBehind)
{
    RuxTestAllocator allocator;
    RuxCsConfMsgSetAllocator_(allocator.get());
    for (const Builder& builder : EveryBuilder())
    {
        SCOPED_TRACE(builder.what);
        // Without this the record would still hold the allocations of the previous builders, and
        // the count would be too high.
        allocator.clearRecord();
        {
            // The inner scope destroys this message before the failing runs start, so their live
            // block count starts from zero.
            Built b;
            ASSERT_NE(nullptr, b(builder.build(&b.m)));
        }
        const long attempts = static_cast<long>(allocator.sizes().size());
        ASSERT_GT(attempts, 0);
        size_t failures = 0;
        for (long k = 1; k <= attempts; ++k)
        {
            // Arms one failure at the k-th allocation. The call with -1 disarms it, so a failure
            // that was not used up cannot hit later code.
            allocator.failOnce(k);
            // A plain message is used instead of Built because it must be destructed before the
            // live blocks are counted in this same pass.
            RuxCsConfMsgParserMessage m;
            RuxCsConfMsgParserMessage* built = builder.build(&m);
            allocator.failOnce(-1);
            // Either outcome is accepted for a single failure, but a message that was built still
            // has to be released by the caller, while a failed builder must have released
            // everything itself.
            if (built)
                RuxCsConfMsgParserMessageDestruct(&m);
            else
                ++failures;
            ASSERT_EQ(0u, allocator.liveBlocks()) << "failing allocation " << k;
        }
        // At least one failure must have reached the caller, otherwise the loop would prove
        // nothing about the error paths.
        EXPECT_GT(failures, 0u);
    }
    // The allocator is local to this test, so the module must let go of it before it is destroyed.
    RuxCsConfMsgSetAllocator_(nullptr);
    EXPECT_EQ(0u, allocator.badFrees());
}

// ---- Readers and decoding ----

TEST(ConfMsgReaders, ReadersAnswerByKindCommandAndRange)
{
    LogCapture log;
    const RuxCsConfMsgParserCameraPanType* pan = nullptr;
    const RuxCsConfMsgParserCameraTiltType* tilt = nullptr;
    const RuxCsConfMsgParserCameraZoomType* zoom = nullptr;
    const RuxCsConfMsgParserCameraFocusType* focus = nullptr;
    uint32_t timeout = 0;

    // Also used further down as the message with the wrong command for the numbered readers.
    Read stop(Wrap("<Camera><CameraId>c</CameraId><Command>Stop</Command></Camera>"));
    ASSERT_NE(nullptr, stop.m);
    EXPECT_FALSE(RuxCsConfMsgGetCameraStart(stop.m, &pan, &tilt, &zoom, &focus, &timeout));
    EXPECT_EQ(0u, log.CountLevel(RUX_LOG_ERROR));

    // The reader is stricter than the builder: a timeout of 0 is refused here, while the builder
    // turns it into 800. An empty entry leaves the whole element out.
    for (const char* bad : {"0", "801", ""})
    {
        SCOPED_TRACE(bad);
        const std::string t = *bad ? std::string("<Timeout>") + bad + "</Timeout>" : "";
        Read start(Wrap("<Camera><CameraId>c</CameraId><Command>Start</Command><Tilt>Up</Tilt>" +
                        t + "</Camera>"));
        ASSERT_NE(nullptr, start.m);
        // A nested capture, started after parsing, so it counts only what the reader logs.
        LogCapture one;
        EXPECT_FALSE(RuxCsConfMsgGetCameraStart(start.m, &pan, &tilt, &zoom, &focus, &timeout));
        EXPECT_EQ(1u, one.Count(RUX_LOG_ERROR,
                                "ConfMsgGetCameraStart failed - timeout parameter "
                                "missing or out of range."));
    }
    {
        Read start(
            Wrap("<Camera><CameraId>c</CameraId><Command>Start</Command>"
                 "<Timeout>5</Timeout></Camera>"));
        LogCapture one;
        // Any non-null address will do, as it is never dereferenced. It shows that the reader
        // resets pan to null even though the call fails.
        pan = reinterpret_cast<const RuxCsConfMsgParserCameraPanType*>(&log);
        EXPECT_FALSE(RuxCsConfMsgGetCameraStart(start.m, &pan, &tilt, &zoom, &focus, &timeout));
        EXPECT_EQ(1u, one.Count(RUX_LOG_ERROR,
                                "ConfMsgGetCameraStart failed - message did not "
                                "contain at least one directional parameter."));
        EXPECT_EQ(5u, timeout);  // the outputs were written
        EXPECT_EQ(nullptr, pan);
    }
    {
        Read start(
            Wrap("<Camera><CameraId>c</CameraId><Command>Start</Command><Pan>Right</Pan>"
                 "<Zoom>Out</Zoom><Timeout>12</Timeout></Camera>"));
        // Absent directions come back as null pointers, so callers must test each pointer before
        // reading its value.
        ASSERT_TRUE(RuxCsConfMsgGetCameraStart(start.m, &pan, &tilt, &zoom, &focus, &timeout));
        ASSERT_NE(nullptr, pan);
        EXPECT_EQ(RUXCSCONFMSGPARSERCAMERAPANTYPE_Right, *pan);
        EXPECT_EQ(nullptr, tilt);
        ASSERT_NE(nullptr, zoom);
        EXPECT_EQ(RUXCSCONFMSGPARSERCAMERAZOOMTYPE_Out, *zoom);
        EXPECT_EQ(nullptr, focus);
        EXPECT_EQ(12u, timeout);
        const RuxString* id = nullptr;
        uint32_t command = 9;
        EXPECT_TRUE(RuxCsConfMsgGetCameraId(start.m, &id));
        EXPECT_EQ("c", Str(id));
        EXPECT_TRUE(RuxCsConfMsgGetCameraCommand(start.m, &command));
        EXPECT_EQ(0u, command);
    }

    // The numbered readers: their own command only, Val 0..15.
    using Reader = bool (*)(const RuxCsConfMsgParserMessage*, uint32_t*);
    struct Numbered
    {
        const char* command;
        Reader read;
        const char* error;
    };
    // The logged names do not all follow the function names: three of the four leave out the word
    // Camera. The texts are therefore spelled out in full.
    const Numbered numbered[] = {
        {"SelectSource", RuxCsConfMsgGetCameraSelectSource,
         "ConfMsgGetCameraSelectSource failed - source number parameter missing or out of range."},
        {"SourceSwitched", RuxCsConfMsgGetCameraSourceSwitched,
         "ConfMsgGetSourceSwitched failed - source number parameter missing or out of range."},
        {"StorePreset", RuxCsConfMsgGetCameraStorePreset,
         "ConfMsgGetStorePreset failed - preset number parameter missing or out of range."},
        {"ActivatePreset", RuxCsConfMsgGetCameraActivatePreset,
         "ConfMsgGetActivatePreset failed - preset number parameter missing or out of range."},
    };
    for (const Numbered& n : numbered)
    {
        SCOPED_TRACE(n.command);
        const std::string head =
            std::string("<Camera><CameraId>c</CameraId><Command>") + n.command + "</Command>";
        // Lies outside the range 0 to 15, so the 15 below must have been written by the reader.
        uint32_t value = 99;
        Read good(Wrap(head + "<Val>15</Val></Camera>"));
        EXPECT_TRUE(n.read(good.m, &value));
        EXPECT_EQ(15u, value);
        EXPECT_FALSE(n.read(stop.m, &value));  // another command: silent
        EXPECT_FALSE(n.read(good.m, nullptr));
        // One value past the limit and a missing element take the same path and give the same
        // error.
        for (const char* bad : {"<Val>16</Val>", ""})
        {
            Read r(Wrap(head + bad + "</Camera>"));
            LogCapture one;
            EXPECT_FALSE(n.read(r.m, &value));
            EXPECT_EQ(1u, one.Count(RUX_LOG_ERROR, n.error));
            EXPECT_EQ(1u, one.CountLevel(RUX_LOG_ERROR));
        }
    }
}

TEST(ConfMsgReaders, BodiesLackingARequiredMemberFailWithTheirReadersText)
{
    // Trailing members only: a missing member that a later one follows fails the parse itself.
    const std::string visca = "<Visca><CameraId>c</CameraId></Visca>";
    const std::string text = "<TextMsg></TextMsg>";
    const std::string block = "<BlockMedia></BlockMedia>";
    const std::string off = "<MediaOff></MediaOff>";
    const RuxString* s = nullptr;
    const RuxDataBuffer* d = nullptr;
    uint32_t u = 0;
    bool b1 = false, b2 = false;
    struct Case
    {
        std::string body;
        std::function<bool(const RuxCsConfMsgParserMessage*)> read;
        std::string error;
    };
    // The outputs are shared by reference between the lambdas and never checked, as only the
    // result and the logged text matter here.
    const std::vector<Case> cases = {
        {visca, [&](auto* m) { return RuxCsConfMsgGetVisca(m, &s, &u, &d); },
         "ConfMsgGetVisca failed - required parameter missing."},
        {text, [&](auto* m) { return RuxCsConfMsgGetText(m, &s, &b1); },
         "ConfMsgGetText failed - required parameter missing."},
        {block, [&](auto* m) { return RuxCsConfMsgGetBlockMedia(m, &u, &b1, &b2); },
         "ConfMsgGetBlockMedia failed - required stream parameter missing."},
        {off, [&](auto* m) { return RuxCsConfMsgGetMediaOff(m, &u, &b1, &b2); },
         "GetMediaOff failed - required stream parameter missing."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.body);
        Read r(Wrap(c.body));
        ASSERT_NE(nullptr, r.m);
        LogCapture log;
        EXPECT_FALSE(c.read(r.m));
        EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, c.error));
        // Any other reader: the body is of another kind, silently false.
        Read other(Wrap("<Camera><CameraId>c</CameraId><Command>Stop</Command></Camera>"));
        EXPECT_FALSE(c.read(other.m));
        // Still the same capture, so a count of 1 means that reading the camera message added no
        // error.
        EXPECT_EQ(1u, log.CountLevel(RUX_LOG_ERROR));
    }
}

TEST(ConfMsgReaders, DecodingAcceptsWhatTheWireFormatAllows)
{
    // Neither a length of zero nor a null text reaches a result, whatever the other argument says.
    EXPECT_EQ(nullptr, RuxCsConfMsgCreateFromXml("<x/>", 0));
    EXPECT_EQ(nullptr, RuxCsConfMsgCreateFromXml(nullptr, 4));

    {
        // Decoding does not judge the version: 9.9 is read like any other. Compatibility is a
        // separate question for RuxCsConfMsgIsVersionCompatible.
        Read r(Wrap("<TextMsg><Text>hi</Text></TextMsg>", "7", "9.9"));
        ASSERT_NE(nullptr, r.m);
        EXPECT_EQ("9.9", Str(RuxCsConfMsgGetVersion(r.m)));
        EXPECT_EQ(3u, RuxCsConfMsgGetType(r.m));
    }
    {
        // An element that is not a known body makes the message type 6. Its attribute and escaped
        // text must survive, since the encoded result has to equal the input.
        const std::string poll = "<Poll><Question a=\"1\">x &amp; y</Question></Poll>";
        Read r(Wrap(poll));
        ASSERT_NE(nullptr, r.m);
        EXPECT_EQ(6u, RuxCsConfMsgGetType(r.m));
        EXPECT_STREQ("Other", RuxCsConfMsgTypeToCStr(RuxCsConfMsgGetType(r.m)));
        EXPECT_EQ(Wrap(poll), Encode(r.m));  // kept in the body position
    }
    {
        Read r(Wrap(""));
        ASSERT_NE(nullptr, r.m);
        EXPECT_EQ(0u, RuxCsConfMsgGetType(r.m));
        EXPECT_STREQ("Unknown", RuxCsConfMsgTypeToCStr(RuxCsConfMsgGetType(r.m)));
    }
    EXPECT_EQ(0u, RuxCsConfMsgGetType(nullptr));
    EXPECT_EQ(0u, RuxCsConfMsgGetMessageId(nullptr));
    EXPECT_EQ(nullptr, RuxCsConfMsgGetVersion(nullptr));

    // The index is the message type. Entry 7 lies just past the last kind and falls back to
    // Unknown, like 0. The enum name function checked below answers "Unknown enum" for both ends
    // instead.
    const char* names[] = {"Unknown",    "Camera",   "Visca", "Text",
                           "BlockMedia", "MediaOff", "Other", "Unknown"};
    for (uint32_t k = 0; k < 8; ++k) EXPECT_STREQ(names[k], RuxCsConfMsgTypeToCStr(k)) << k;
    EXPECT_STREQ("Unknown", RuxCsConfMsgTypeToCStr(4294967295u));
    EXPECT_STREQ("Unknown enum", RuxCsConfMsgParserMsgGetName(0));
    EXPECT_STREQ("RUXCSCONFMSGPARSERMSG_Camera", RuxCsConfMsgParserMsgGetName(1));
    EXPECT_STREQ("RUXCSCONFMSGPARSERMSG_unparsed", RuxCsConfMsgParserMsgGetName(6));
    EXPECT_STREQ("Unknown enum", RuxCsConfMsgParserMsgGetName(7));
}

TEST(ConfMsgReaders, ParseRulesOfTheWireFormat)
{
    const std::string start = "<Camera><CameraId>c</CameraId><Command>Stop</Command></Camera>";
    // Another prefix, another namespace, or none: read alike.
    for (const std::string& text :
         {"<p:ConfMsgMessage xmlns:p=\"urn:other\"><Version>1</Version><MessageId>2</MessageId>" +
              start + "</p:ConfMsgMessage>",
          "<ConfMsgMessage><Version>1</Version><MessageId>2</MessageId>" + start +
              "</ConfMsgMessage>"})
    {
        SCOPED_TRACE(text);
        Read r(text);
        ASSERT_NE(nullptr, r.m);
        EXPECT_EQ(2u, RuxCsConfMsgGetMessageId(r.m));
        EXPECT_EQ(1u, RuxCsConfMsgGetType(r.m));
    }
    {
        // Unknown content inside a known body is kept as well and written after the known members,
        // attribute included.
        const std::string kept =
            "<TextMsg><Text>t</Text><Broadcast>true</Broadcast>"
            "<Extra n=\"1\">e</Extra></TextMsg>";
        Read r(Wrap(kept));
        ASSERT_NE(nullptr, r.m);
        EXPECT_EQ(Wrap(kept), Encode(r.m));
    }
    {
        // An unknown element after a known body goes to the message's own kept content.
        const std::string body = "<TextMsg><Text>t</Text></TextMsg><Later>l</Later>";
        Read r(Wrap(body));
        ASSERT_NE(nullptr, r.m);
        // The known body decides the type, so it stays 3 here, whereas the unknown Poll element on
        // its own gave 6.
        EXPECT_EQ(3u, RuxCsConfMsgGetType(r.m));
        EXPECT_EQ(1u, RuxVectorSize(RuxCsConfMsgParserMessageGetUnparsedList(r.m)));
        EXPECT_EQ(Wrap(body), Encode(r.m));
    }
    // Ids are read with the prefixes of C literals: 0x10 is 16 and 010 is octal 8. Text without
    // digits gives 0 and does not fail the parse.
    for (const auto& [id, value] :
         std::vector<std::pair<std::string, uint32_t>>{{"0x10", 16}, {"010", 8}, {"x", 0}})
    {
        Read r(Wrap(start, id));
        ASSERT_NE(nullptr, r.m) << id;
        EXPECT_EQ(value, RuxCsConfMsgGetMessageId(r.m)) << id;
    }
    {
        const RuxString* t = nullptr;
        bool broadcast = true;
        Read r(Wrap("<TextMsg><Text>t</Text><Broadcast>1</Broadcast></TextMsg>"));
        ASSERT_TRUE(RuxCsConfMsgGetText(r.m, &t, &broadcast));
        // The text 1 is read as false, although XML Schema's boolean type allows it for true. The
        // variable starts as true, so the reader must have written it.
        EXPECT_FALSE(broadcast);
    }
    {
        Read r(
            Wrap("<Camera><CameraId>c</CameraId><Command>Start</Command><Pan>left</Pan>"
                 "<Timeout>1</Timeout></Camera>"));
        ASSERT_NE(nullptr, r.m);
        const RuxCsConfMsgParserCameraPanType* pan = nullptr;
        const RuxCsConfMsgParserCameraTiltType* tilt = nullptr;
        const RuxCsConfMsgParserCameraZoomType* zoom = nullptr;
        const RuxCsConfMsgParserCameraFocusType* focus = nullptr;
        uint32_t timeout = 0;
        ASSERT_TRUE(RuxCsConfMsgGetCameraStart(r.m, &pan, &tilt, &zoom, &focus, &timeout));
        ASSERT_NE(nullptr, pan);
        // Enum text is case sensitive. The pointer is set because the element is present, and that
        // satisfies the rule of at least one direction, but the value is the unset marker. Callers
        // must check the value as well as the pointer.
        EXPECT_EQ(RUX_XSD_ENUM_UNSET, static_cast<uint32_t>(*pan));
        EXPECT_STREQ("ERROR!", RuxCsConfMsgParserCameraPanTypeGetName(*pan));
    }
}

// ---- Versions and the module ----

TEST(ConfMsgVersion, ParseAndCompatibility)
{
    struct Case
    {
        const char* text;
        bool ok;
        uint32_t numbers[4];
    };
    // Numbers are read from the left until something does not fit, and the remaining ones stay 0:
    // "1..3" stops at the empty second part and gives 1, 0, 0, 0. A fifth number is ignored. Only
    // a text that does not begin with a number fails, and it still sets all four outputs to 0.
    const Case cases[] = {
        {"1.0.2", true, {1, 0, 2, 0}},     {"5", true, {5, 0, 0, 0}},
        {"1..3", true, {1, 0, 0, 0}},      {"1x", true, {1, 0, 0, 0}},
        {"1.2.3.4.5", true, {1, 2, 3, 4}}, {"7.", true, {7, 0, 0, 0}},
        {"", false, {0, 0, 0, 0}},         {".1", false, {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        Text t(c.text);
        uint32_t n[4] = {9, 9, 9, 9};
        EXPECT_EQ(c.ok, RuxCsConfMsgParseVersion(t.get(), &n[0], &n[1], &n[2], &n[3]));
        for (int i = 0; i < 4; ++i) EXPECT_EQ(c.numbers[i], n[i]) << i;
        // Each output is optional; leaving them all out must not change the result.
        EXPECT_EQ(c.ok, RuxCsConfMsgParseVersion(t.get(), nullptr, nullptr, nullptr, nullptr));
    }
    uint32_t untouched = 9;
    EXPECT_FALSE(RuxCsConfMsgParseVersion(nullptr, &untouched, nullptr, nullptr, nullptr));
    // A null text returns before the outputs are touched, unlike a text that fails to parse, which
    // zeroes them.
    EXPECT_EQ(9u, untouched);

    // Major and minor must equal the library's own 1.0, while the patch number is free: 1.0.7 and
    // 1.0 pass, 1.1.2 does not.
    for (const auto& [text, compatible] : std::vector<std::pair<const char*, bool>>{
             {"1.0.7", true}, {"1.0", true}, {"1.1.2", false}, {"2.0.2", false}, {"", false}})
    {
        Text t(text);
        EXPECT_EQ(compatible, RuxCsConfMsgIsVersionCompatible(t.get())) << text;
    }
    EXPECT_STREQ("1.0.2", RuxCsConfMsgGetVersionCStr());
    EXPECT_EQ("1.0.2", Str(RuxCsConfMsgGetVersionString()));
    // Each starting value differs from the expected 1, 0 and 2, so a number that was not written
    // would be noticed.
    uint32_t major = 0, minor = 9, patch = 0;
    RuxCsConfMsgGetVersionNumbers(&major, &minor, &patch, nullptr);
    EXPECT_EQ(1u, major);
    EXPECT_EQ(0u, minor);
    EXPECT_EQ(2u, patch);
}

TEST(ConfMsgModule, CountedInitialisationRegistersTheCategoryOnce)
{
    const RuxLogCategory category = RuxCsConfMsgGetLogCategory();
    ASSERT_NE(-1, category);
    EXPECT_STREQ("RuxCsConfMsg", RuxLogGetCategoryName(category));
    EXPECT_STREQ("Conference Message", RuxLogGetCategoryDescription(category));
    // The module is already up, so the second initialisation may only raise the count from 1 to 2.
    // The number of categories must not move.
    const int32_t before = RuxLogGetNumCategories();
    ASSERT_TRUE(RuxCsConfMsgInitialize());
    EXPECT_EQ(before, RuxLogGetNumCategories());
    EXPECT_EQ(2, RuxCsConfMsgGetInitCount_());
    RuxCsConfMsgUninitialize();
    EXPECT_EQ(1, RuxCsConfMsgGetInitCount_());
    EXPECT_EQ("1.0.2", Str(RuxCsConfMsgGetVersionString()));  // still up for the environment
}

// Records the order in which the table functions run. It is a global because the table entries are
// plain functions that cannot carry state, and it has to be cleared before each run.
std::vector<std::string> g_calls;
bool Up1()
{
    g_calls.push_back("up1");
    return true;
}
void Down1()
{
    g_calls.push_back("down1");
}
bool Up2()
{
    g_calls.push_back("up2");
    return true;
}
void Down2()
{
    g_calls.push_back("down2");
}
bool UpFails()
{
    g_calls.push_back("fails");
    return false;
}
// Paired with UpFails. An entry whose start failed must not be stopped, so this text may not
// appear in the record.
void DownNever()
{
    g_calls.push_back("never");
}

TEST(ConfMsgModule, AFailingTableEntryUnwindsAndRegistersNothing)
{
    // The environment holds the module; this test needs it down to see a first initialisation.
    RuxCsConfMsgUninitialize();
    ASSERT_EQ(0, RuxCsConfMsgGetInitCount_());
    // The third entry fails, so the first two are stopped in reverse order: up1, up2, fails,
    // down2, down1.
    const RuxInitTable failing[] = {{Up1, Down1}, {Up2, Down2}, {UpFails, DownNever}};
    const int32_t categories = RuxLogGetNumCategories();
    g_calls.clear();
    EXPECT_FALSE(RuxCsConfMsgInitializeWithTable_(failing, 3, "1.0.2"));
    EXPECT_EQ((std::vector<std::string>{"up1", "up2", "fails", "down2", "down1"}), g_calls);
    EXPECT_EQ(0, RuxCsConfMsgGetInitCount_());
    // The category count is unchanged, so a failed initialisation must not have registered the log
    // category.
    EXPECT_EQ(categories, RuxLogGetNumCategories());

    // A version text that does not parse unwinds the whole table once.
    const RuxInitTable good[] = {{Up1, Down1}, {Up2, Down2}};
    g_calls.clear();
    // Both entries start, then ".9" fails to parse because it begins with a dot, like ".1" in the
    // version test.
    EXPECT_FALSE(RuxCsConfMsgInitializeWithTable_(good, 2, ".9"));
    EXPECT_EQ((std::vector<std::string>{"up1", "up2", "down2", "down1"}), g_calls);
    EXPECT_EQ(0, RuxCsConfMsgGetInitCount_());

    // Brings the count back to 1, which later tests and the environment's TearDown rely on.
    ASSERT_TRUE(RuxCsConfMsgInitialize());  // back for the environment
}
}  // namespace

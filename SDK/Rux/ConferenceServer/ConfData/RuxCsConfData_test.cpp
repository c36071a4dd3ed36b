/*
 * Exercises the conference data library at two levels: the parser records, which are built,
 * encoded and compared directly, and the message layer, which works on a whole message and on
 * lists of entries. Small scope-bound helpers own the strings, lists and messages, so a test that
 * stops at a fatal assertion still releases what they hold. Most checks turn a message into text,
 * read that text back and compare. One environment object holds the library initialised for the
 * whole run, and the module test counts on that one outstanding initialisation. The allocation
 * test swaps the library's allocator for a counting one and puts it back at its end.
 */
#include "RuxCsConfData.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "RuxCsConfDataMessage.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"
#include "RuxTestPath.h"
#include "RuxXmlTestSupport.h"
#include "internal/RuxCsConfDataInternal.h"

namespace
{
using rux::xmltest::ValidateAllAgainstSchema;

// The schema directory comes from a build-time macro; the resulting path is used only where
// generated documents are validated.
const std::string kSchema = RuxTestPath(RUX_CS_CONFDATA_SCHEMA_DIR) + "/RuxCsConfDataParser.xsd";
// Must match the encoder's root element character for character, prefix and namespace included,
// because the golden tests compare whole documents as strings.
const std::string kRootOpen =
    "<RuxCsConfDataParser:ConfDataMessage xmlns:RuxCsConfDataParser=\""
    "https://schemas.nabro.invalid/ns/confdata/RuxCsConfDataParser.xsd\">";
const std::string kRootClose = "</RuxCsConfDataParser:ConfDataMessage>";

// Brings the library up once before the first test and down after the last one. This leaves the
// initialisation count at 1 while tests run, which the module test relies on when it expects 2
// after its own call.
class ConfDataEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxCsConfDataInitialize()); }
    void TearDown() override { RuxCsConfDataUninitialize(); }
};
// The comma expression registers the environment during static initialisation, before the tests
// are run, and yields true merely to give the variable a value. GoogleTest takes ownership of the
// environment object, so nothing here deletes it.
const bool g_registered = (::testing::AddGlobalTestEnvironment(new ConfDataEnvironment), true);

// The allocator for everything the tests build by hand, apart from the blocks that go through a
// test allocator.
RuxAllocator* A()
{
    return RuxAllocatorGetDefault();
}

// Owns a library string made from a C++ one, for calls that take a string pointer. The member is
// public because some tests use its address directly as a non-null starting value for an output
// pointer.
struct Text
{
    explicit Text(const std::string& s)
    {
        // Built from a begin and end pointer, so the length comes from the C++ string and an empty
        // text gives a real, empty string rather than a null pointer. Several tests depend on that
        // difference.
        RuxStringConstructRange(&s_, s.data(), s.data() + s.size(), A());
    }
    ~Text() { RuxStringDestruct(&s_); }
    const RuxString* get() const { return &s_; }
    RuxString s_;
};

// Maps a null pointer to a visible marker, so comparing an absent string fails with readable
// output instead of dereferencing null.
std::string Str(const RuxString* s)
{
    return s ? std::string(RuxStringData(s), RuxStringLength(s)) : "(null)";
}

// Gives the document for a message, or a marker text that cannot equal any expected document.
std::string Encode(const RuxCsConfDataParserMessage* message)
{
    // Left unconstructed on purpose of the call below: the encoder constructs the string itself.
    // On failure there is nothing to destruct, so only the success path does so.
    RuxString out;
    if (!RuxCsConfDataMessageEncodeToXml(&out, message))
        return "(encode failed)";
    std::string text = Str(&out);
    RuxStringDestruct(&out);
    return text;
}

// Encodes one record as an element with the given name, without the surrounding message. The
// encoder is a parameter because each record type has its own function with the same argument
// order.
template <typename Record, typename Encoder>
std::string EncodePart(const Record* record, const char* name, Encoder encode)
{
    RuxString out;
    // Unlike the whole-message encoder, a record encoder writes into a string that already exists.
    // It is therefore constructed first and destructed on both the success and the failure path.
    RuxStringConstructDefault(&out, A());
    const bool ok = encode(record, name, nullptr, nullptr, false, &out);
    std::string text = ok ? Str(&out) : "(encode failed)";
    RuxStringDestruct(&out);
    return text;
}

// Parses a document and owns the result; m is null when the document is refused, which many tests
// check for. Callers often pass a temporary string and use m after that string is gone, so the
// message has to hold its own copies of the text.
struct Read
{
    explicit Read(const std::string& text)
        : m(RuxCsConfDataMessageCreateFromXml(text.data(), text.size()))
    {
    }
    ~Read()
    {
        if (m)
            RuxCsConfDataParserMessageDelete(m);
    }
    RuxCsConfDataParserMessage* m;
};

// A message built by the message layer, destroyed with the scope.
struct Message
{
    explicit Message(uint32_t id = 1, uint32_t type = 1)
    {
        // Remembers whether construction worked, because m is raw storage until then and must not
        // be destructed after a failure. The allocation test makes this constructor fail
        // deliberately.
        ok = RuxCsConfDataMessageConstruct(&m, id, type) != nullptr;
    }
    ~Message()
    {
        if (ok)
            RuxCsConfDataParserMessageDestruct(&m);
    }
    RuxCsConfDataParserMessage m;
    bool ok;
};

// Owns one of the library's vectors of entries for the length of a scope. The vector starts empty,
// and the message layer's Add functions fill it through the address of v.
template <typename Vector>
struct List
{
    List() { RuxVectorConstructDefault(&v, A()); }
    ~List() { RuxVectorDestruct(&v); }
    Vector v;
};
using Cameras = List<RuxCsConfDataCameraList>;
using Recorders = List<RuxCsConfDataRecorderList>;
using Participants = List<RuxCsConfDataParticipantList>;
using Routers = List<RuxCsConfDataRouterList>;

// Builds a document around the given inner markup. The id is a string, not a number, so that tests
// can choose its spelling, such as a leading zero or a hexadecimal prefix.
std::string Wrap(const std::string& inner, const std::string& id = "1",
                 const std::string& type = "Pub")
{
    return kRootOpen + "<Version>1.0.1.0</Version><MessageId>" + id + "</MessageId><MessageType>" +
           type + "</MessageType>" + inner + kRootClose;
}

// ---- Golden documents ----

TEST(ConfDataGolden, RecordsWriteExactlyTheWireForm)
{
    RuxCsConfDataParserCameraType camera;
    // Only the item type and the two ids are given, so the expected text has no trace of the
    // optional camera members.
    ASSERT_NE(nullptr, RuxCsConfDataParserCameraTypeConstruct(
                           &camera, RUXCSCONFDATAPARSERITEMTYPE_Add, "a", "c", A()));
    RuxCsConfDataParserCameraListType list;
    // Takes a pointer and a count and copies the entries: the camera and the list are both
    // destructed at the end, each releasing its own content.
    ASSERT_NE(nullptr, RuxCsConfDataParserCameraListTypeConstruct(&list, &camera, 1, A()));
    EXPECT_EQ(
        "<Updates><Cameras><InfoType>Add</InfoType><AltId>a</AltId><CameraId>c</CameraId>"
        "</Cameras></Updates>",
        EncodePart(&list, "Updates", RuxCsConfDataParserCameraListTypeEncode));
    // Never destructed, because its construction is expected to fail. An empty list has to be made
    // with the default constructor instead, as the participant list further down is.
    RuxCsConfDataParserCameraListType none;
    EXPECT_EQ(nullptr, RuxCsConfDataParserCameraListTypeConstruct(&none, &camera, 0, A()))
        << "a list of no entries is refused";

    // A message holding only its camera table (presence bit 2, no kept content).
    RuxCsConfDataParserCameraTableType table;
    ASSERT_NE(nullptr, RuxCsConfDataParserCameraTableTypeConstruct(&table, true, &list, A()));
    RuxCsConfDataParserMessage message;
    ASSERT_NE(nullptr, RuxCsConfDataParserMessageConstruct(
                           &message, "1.0.1.0", 9, RUXCSCONFDATAPARSERMESSAGETYPES_Notify, A()));
    // The setter copies the table, so the message is destructed first and the table afterwards
    // without either affecting the other.
    ASSERT_NE(nullptr, RuxCsConfDataParserMessageSetCameraTable(&message, &table));
    // Exactly one optional member is present: bit 2, value 4, stands for the camera table. A
    // further set bit would mean that the setter touched another member.
    EXPECT_EQ(1u << 2, message.presence_);
    EXPECT_EQ(kRootOpen +
                  "<Version>1.0.1.0</Version><MessageId>9</MessageId><MessageType>Notify"
                  "</MessageType><CameraTable><Full>true</Full><Updates><Cameras><InfoType>Add"
                  "</InfoType><AltId>a</AltId><CameraId>c</CameraId></Cameras></Updates>"
                  "</CameraTable>" +
                  kRootClose,
              Encode(&message));
    RuxCsConfDataParserMessageDestruct(&message);
    RuxCsConfDataParserCameraTableTypeDestruct(&table);
    RuxCsConfDataParserCameraListTypeDestruct(&list);
    RuxCsConfDataParserCameraTypeDestruct(&camera);

    RuxCsConfDataParserParticipantListType empty;
    // A list without entries still writes its element, as an opening and a closing tag with
    // nothing between them.
    RuxCsConfDataParserParticipantListTypeConstructDefaultInternal_(&empty, A());
    EXPECT_EQ("<Updates></Updates>",
              EncodePart(&empty, "Updates", RuxCsConfDataParserParticipantListTypeEncode));
    RuxCsConfDataParserParticipantListTypeDestruct(&empty);

    RuxCsConfDataParserParticipantType p;
    ASSERT_NE(nullptr, RuxCsConfDataParserParticipantTypeConstruct(
                           &p, RUXCSCONFDATAPARSERITEMTYPE_Change, "p", A()));
    const std::string bare = "<Participants><InfoType>Change</InfoType><AltId>p</AltId>";
    EXPECT_EQ(bare + "</Participants>",
              EncodePart(&p, "Participants", RuxCsConfDataParserParticipantTypeEncode));
    // The flags are set in the order share, video, audio but expected as video, audio, share: the
    // output order is fixed by the type, not by the calls. All three are false and still written,
    // so being present is separate from being true; before the setters ran, none of them appeared.
    RuxCsConfDataParserParticipantTypeSetShareBlocked(&p, false);
    RuxCsConfDataParserParticipantTypeSetVideoBlocked(&p, false);
    RuxCsConfDataParserParticipantTypeSetAudioBlocked(&p, false);
    EXPECT_EQ(bare +
                  "<VideoBlocked>false</VideoBlocked><AudioBlocked>false</AudioBlocked>"
                  "<ShareBlocked>false</ShareBlocked></Participants>",
              EncodePart(&p, "Participants", RuxCsConfDataParserParticipantTypeEncode));
    RuxCsConfDataParserParticipantTypeDestruct(&p);

    RuxCsConfDataParserRouterType router;
    ASSERT_NE(nullptr, RuxCsConfDataParserRouterTypeConstruct(
                           &router, RUXCSCONFDATAPARSERITEMTYPE_Remove, "r", A()));
    RuxCsConfDataParserOnJoinRequestType request;
    // An age of minus nine thousand million does not fit in 32 bits, so this catches a narrowing
    // or an unsigned conversion on the way to the text.
    RuxCsConfDataParserOnJoinRequestTypeConstruct(&request, RUXCSCONFDATAPARSERONJOINTYPE_Active,
                                                  -9000000000LL, A());
    // The request is copied into the router. It is destructed and rebuilt with other values
    // straight afterwards, yet the text must still show Active with the first age for audio.
    RuxCsConfDataParserRouterTypeSetAudioOffOnJoin(&router, &request);
    RuxCsConfDataParserOnJoinRequestTypeDestruct(&request);
    RuxCsConfDataParserOnJoinRequestTypeConstruct(&request, RUXCSCONFDATAPARSERONJOINTYPE_DC, 5,
                                                  A());
    // Set after the audio request but written before it, which again shows that the type fixes the
    // order of the elements.
    RuxCsConfDataParserRouterTypeSetShareBlockOnJoin(&router, &request);
    RuxCsConfDataParserOnJoinRequestTypeDestruct(&request);
    EXPECT_EQ(
        "<Routers><InfoType>Remove</InfoType><RouterId>r</RouterId><ShareBlockOnJoin>"
        "<Indication>DC</Indication><Age>5</Age></ShareBlockOnJoin><AudioOffOnJoin>"
        "<Indication>Active</Indication><Age>-9000000000</Age></AudioOffOnJoin></Routers>",
        EncodePart(&router, "Routers", RuxCsConfDataParserRouterTypeEncode));
    RuxCsConfDataParserRouterTypeDestruct(&router);
}

// ---- Every type: valid under the schema, read back equal ----

// A message with every optional member of every type (each list holds a full entry and a bare
// one), and the message layer's bare message.
void FillEverything(RuxCsConfDataParserMessage* m)
{
    // These strings die when the function returns while the message is encoded later by the
    // caller, so the lists and the message must have copied them.
    Text a("alt"), id("id"), name("name"), type("type"), control("0x3"), source("src"),
        status("on"), uri("scip:u@example.net"), endpoint("ep"), user("user");
    Cameras cameras;
    // Across the four lists the item codes 0, 1, 2 and 3 are all used. Each list has one entry
    // with its optional values and one with null for all of them, which tests the written and the
    // left-out form of every member side by side.
    ASSERT_TRUE(RuxCsConfDataMessageCameraListAdd(&cameras.v, 2, a.get(), id.get(), name.get(),
                                                  type.get(), control.get(), source.get(),
                                                  status.get(), uri.get()));
    ASSERT_TRUE(RuxCsConfDataMessageCameraListAdd(&cameras.v, 0, a.get(), id.get(), nullptr,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr));
    Recorders recorders;
    ASSERT_TRUE(RuxCsConfDataMessageRecorderListAdd(&recorders.v, 1, a.get(), id.get(), name.get(),
                                                    type.get(), control.get(), source.get(),
                                                    status.get(), uri.get()));
    ASSERT_TRUE(RuxCsConfDataMessageRecorderListAdd(&recorders.v, 3, a.get(), id.get(), nullptr,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr));
    Participants participants;
    const uint32_t client = 4, clearance = 3, job = 1;
    const RuxBool yes = true, no = false;
    ASSERT_TRUE(RuxCsConfDataMessageParticipantListAdd(&participants.v, 2, a.get(), endpoint.get(),
                                                       user.get(), &client, &clearance, &job, &yes,
                                                       &no, &yes, uri.get()));
    ASSERT_TRUE(RuxCsConfDataMessageParticipantListAdd(&participants.v, 0, a.get(), nullptr,
                                                       nullptr, nullptr, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr));
    Routers routers;
    const uint32_t dc = 0, active = 1, cleared = 2;
    // The old age is 2 to the power 40, or 1099511627776, so a round trip through 32 bits would
    // change it.
    const int64_t young = 3, old = 1LL << 40;
    // After the id come five pairs of indication and age. The third pair has an indication but a
    // null age, which is accepted; an entry without any pair follows.
    ASSERT_TRUE(RuxCsConfDataMessageRouterListAdd(&routers.v, 2, id.get(), &dc, &young, &active,
                                                  &old, &cleared, nullptr, &dc, &old, &active,
                                                  &young));
    ASSERT_TRUE(RuxCsConfDataMessageRouterListAdd(&routers.v, 1, id.get(), nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr));
    ASSERT_TRUE(RuxCsConfDataMessageSubAddActivate(m, true));
    // This member is set through the parser layer, with an empty record. The setter copies it, so
    // the local record is destructed at once.
    RuxCsConfDataParserOtherInfoType other;
    RuxCsConfDataParserOtherInfoTypeConstruct(&other, A());
    ASSERT_NE(nullptr, RuxCsConfDataParserMessageSetOtherInfo(m, &other));
    RuxCsConfDataParserOtherInfoTypeDestruct(&other);
    ASSERT_TRUE(RuxCsConfDataMessageAddCameraTable(m, true, &cameras.v));
    ASSERT_TRUE(RuxCsConfDataMessageAddRecorderTable(m, false, &recorders.v));
    ASSERT_TRUE(RuxCsConfDataMessageAddParticipantTable(m, true, &participants.v));
    ASSERT_TRUE(RuxCsConfDataMessageAddRouterTable(m, false, &routers.v));
}

TEST(ConfDataDocuments, EveryTypeValidatesAndReadsBackEqual)
{
    // The largest 32-bit id here and 0 in the bare message cover both ends of the id's range.
    Message full(4294967295u, 0);
    ASSERT_TRUE(full.ok);
    FillEverything(&full.m);
    // A fatal assertion inside the helper only returns from the helper, so the test has to ask for
    // the failure and stop itself; otherwise it would go on with a half-filled message.
    if (HasFatalFailure())
        return;
    Message bare(0, 2);
    const std::vector<std::string> texts = {Encode(&full.m), Encode(&bare.m)};
    for (const std::string& text : texts)
    {
        SCOPED_TRACE(text);
        Read r(text);
        ASSERT_NE(nullptr, r.m);
        // Text to message to text must give the same characters, which covers order, spelling of
        // values and left-out members in one comparison.
        EXPECT_EQ(text, Encode(r.m));
    }
    Read again(texts[0]);
    // Compares the members as well, since two messages could differ in something the text does not
    // show.
    EXPECT_TRUE(RuxCsConfDataParserMessageEqual(again.m, &full.m));
    // Six optional members were added by the helper, so bits 0 to 5 are set: 0x3F. A new optional
    // member in the message type needs a line in the helper and a new value here.
    EXPECT_EQ(0x3Fu, full.m.presence_);
    // All documents are validated in one call; verdict i belongs to text i.
    const auto verdicts = ValidateAllAgainstSchema(texts, kSchema);
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_TRUE(verdicts[i].valid) << texts[i] << "\n" << verdicts[i].printed;

    // Copies, assignments across shapes and destruction keep every block accounted for.
    RuxTestAllocator allocator;
    {
        // The allocator is handed to the parser directly, so the blocks of these messages are
        // counted without changing the library-wide allocator.
        RuxCsConfDataParserMessage* a = RuxCsConfDataParserMessageCreateFromXml(
            texts[0].data(), texts[0].size(), allocator.get());
        RuxCsConfDataParserMessage* b = RuxCsConfDataParserMessageCreateFromXml(
            texts[1].data(), texts[1].size(), allocator.get());
        ASSERT_NE(nullptr, a);
        ASSERT_NE(nullptr, b);
        RuxCsConfDataParserMessage copy;
        ASSERT_NE(nullptr, RuxCsConfDataParserMessageConstructCopy(&copy, a));
        // Going from the full message to the bare one must release every optional member, and the
        // next assignment must build them all again in the same object.
        RuxCsConfDataParserMessageAssign(&copy, b);
        EXPECT_TRUE(RuxCsConfDataParserMessageEqual(&copy, b));
        RuxCsConfDataParserMessageAssign(&copy, a);
        EXPECT_TRUE(RuxCsConfDataParserMessageEqual(&copy, a));
        RuxCsConfDataParserMessageDestruct(&copy);
        RuxCsConfDataParserMessageDelete(a);
        RuxCsConfDataParserMessageDelete(b);
    }
    // Checked only after the copy and both parsed messages are gone; a block left over from either
    // assignment would show up here.
    EXPECT_EQ(0u, allocator.liveBlocks());
    EXPECT_EQ(0u, allocator.badFrees());
}

// ---- Parsing ----

TEST(ConfDataParsing, RulesOfTheWireFormat)
{
    const std::string entry = "<InfoType>Add</InfoType><AltId>a</AltId><CameraId>c</CameraId>";
    // Wraps the given content in a camera table with Full set to false, so a case can state only
    // what goes inside Updates.
    auto table = [](const std::string& updates)
    { return "<CameraTable><Full>false</Full><Updates>" + updates + "</Updates></CameraTable>"; };
    struct Case
    {
        std::string what, text;
        bool parses;
    };
    // The cases fix what the parser tolerates. Unknown elements are refused inside Updates and
    // between declared members, and so is an attribute on a declared element. A missing AltId is
    // accepted, and the root is recognised by its local name: any prefix or none will do, even
    // with another namespace, but a different name is refused.
    const std::vector<Case> cases = {
        {"empty Updates", Wrap(table("")), true},
        {"undeclared element inside Updates", Wrap(table("<X/>")), false},
        {"undeclared element between InfoType and AltId",
         Wrap(table("<Cameras><InfoType>Add</InfoType><X/><AltId>a</AltId><CameraId>c</CameraId>"
                    "</Cameras>")),
         false},
        {"participant with only InfoType",
         Wrap("<ParticipantTable><Full>true</Full><Updates><Participants><InfoType>Add"
              "</InfoType></Participants></Updates></ParticipantTable>"),
         true},
        {"another prefix",
         "<x:ConfDataMessage xmlns:x=\"urn:x\"><Version>v</Version><MessageId>1</MessageId>"
         "<MessageType>Sub</MessageType></x:ConfDataMessage>",
         true},
        {"no prefix",
         "<ConfDataMessage><Version>v</Version><MessageId>1</MessageId>"
         "<MessageType>Sub</MessageType></ConfDataMessage>",
         true},
        {"an attribute", Wrap("<SubInfo a=\"1\"><Activate>true</Activate></SubInfo>"), false},
        {"another root", "<ConfMsgMessage><Version>v</Version></ConfMsgMessage>", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh capture for each case, so the count below covers only the messages logged while
        // parsing this document.
        LogCapture log;
        Read r(c.text);
        EXPECT_EQ(c.parses, r.m != nullptr);
        if (c.what == "an attribute")
        {
            EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, "Attribute \"a\" NOT FOUND."));
        }
    }
    {
        Read r(Wrap(table("")));
        const RuxCsConfDataCameraList* list = nullptr;
        // A table with no entries is still a table: the getter succeeds and hands out a list of
        // size 0. Absence is reported by a false return instead, as the message tests show.
        ASSERT_TRUE(RuxCsConfDataMessageGetCameraTable(r.m, &list));
        EXPECT_EQ(0u, RuxCsConfDataMessageCameraListGetSize(list));
    }
    {
        // Kept markup: after an entry's members, and after the message's own members.
        const std::string text = Wrap(
            table("<Cameras>" + entry + "<Lens f=\"2\">x</Lens></Cameras>") + "<Later>l</Later>");
        // Unlike the refused cases above, these unknown elements come after the declared members,
        // so they are kept, attribute included, and written back at the same place. Each one is
        // stored with its owner: Lens in the camera entry, Later in the message, hence one kept
        // item in each.
        Read r(text);
        ASSERT_NE(nullptr, r.m);
        EXPECT_EQ(text, Encode(r.m));
        EXPECT_EQ(1u, RuxVectorSize(&r.m->unparsed));
        const RuxCsConfDataCameraList* list = nullptr;
        ASSERT_TRUE(RuxCsConfDataMessageGetCameraTable(r.m, &list));
        EXPECT_EQ(1u, RuxVectorSize(&RuxVectorAtConst(list, 0)->unparsed));
    }
    {
        // Unusual spellings of values do not make the parse fail. The id 010 is read as octal and
        // gives 8, the upper-case TRUE counts as true, and 1 counts as false.
        Read r(
            Wrap("<ParticipantTable><Full>true</Full><Updates><Participants><InfoType>Bogus"
                 "</InfoType><AltId>p</AltId><VideoBlocked>TRUE</VideoBlocked><AudioBlocked>1"
                 "</AudioBlocked></Participants></Updates></ParticipantTable>",
                 "010", "Notify"));
        ASSERT_NE(nullptr, r.m);
        EXPECT_EQ(8u, RuxCsConfDataMessageGetMessageId(r.m));
        const RuxCsConfDataParserParticipantType* p = RuxVectorAtConst(
            &RuxCsConfDataParserMessageGetParticipantTable(r.m)->Updates.Participants, 0);
        // An unknown name leaves the enumeration at its unset marker rather than at one of the
        // real values, so code that reads InfoType has to expect it. The cast allows the
        // comparison with the unsigned marker.
        EXPECT_EQ(RUX_XSD_ENUM_UNSET, static_cast<uint32_t>(p->InfoType));
        EXPECT_TRUE(*RuxCsConfDataParserParticipantTypeGetVideoBlocked(p));
        EXPECT_FALSE(*RuxCsConfDataParserParticipantTypeGetAudioBlocked(p));
    }
    {
        // The 0x prefix selects base 16, so 0x10 gives 16, the counterpart of the octal id above.
        Read r(Wrap("", "0x10"));
        EXPECT_EQ(16u, RuxCsConfDataMessageGetMessageId(r.m));
    }
    {
        Read r(
            Wrap("<RouterTable><Full>true</Full><Updates><Routers><InfoType>Add</InfoType>"
                 "<RouterId>r</RouterId><VideoOffOnJoin><Indication>Cleared</Indication>"
                 "<Age>-5</Age></VideoOffOnJoin></Routers></Updates></RouterTable>"));
        ASSERT_NE(nullptr, r.m);
        const RuxCsConfDataParserRouterType* router =
            RuxVectorAtConst(&RuxCsConfDataParserMessageGetRouterTable(r.m)->Updates.Routers, 0);
        // The age is signed when read, too; a negative number must come back unchanged.
        EXPECT_EQ(-5, RuxCsConfDataParserRouterTypeGetVideoOffOnJoin(router)->Age);
    }
    {
        RuxCsConfDataParserMessage m;
        ASSERT_NE(nullptr, RuxCsConfDataParserMessageConstruct(
                               &m, "a&b<c>d", 1, RUXCSCONFDATAPARSERMESSAGETYPES_Other, A()));
        // The ampersand and the less-than sign are escaped in the text, while the greater-than
        // sign is written as it is. Reading the document again must restore the original seven
        // characters.
        const std::string text = Encode(&m);
        EXPECT_NE(std::string::npos, text.find("<Version>a&amp;b&lt;c>d</Version>"));
        Read r(text);
        EXPECT_EQ("a&b<c>d", Str(RuxCsConfDataMessageGetVersion(r.m)));
        RuxString plain;
        RuxStringConstructDefault(&plain, A());
        // With both flags false the root is written without its prefix and namespace declaration.
        // This function appends to a string the caller has constructed, unlike the encoder used by
        // Encode.
        ASSERT_TRUE(RuxCsConfDataParserMessageEncodeRoot(&m, false, false, &plain));
        // Searching backwards from position 0 can only match at the very start, so a result of 0
        // means that the text begins with the bare root.
        EXPECT_EQ(0u, Str(&plain).rfind("<ConfDataMessage><Version>", 0));
        RuxStringDestruct(&plain);
        RuxCsConfDataParserMessageDestruct(&m);
    }
}

// ---- The message layer ----

TEST(ConfDataMessages, TablesAndEntriesFollowTheMessageRules)
{
    Message m;
    ASSERT_TRUE(m.ok);
    // The caller gave only an id and a type; the message layer fills in the version itself.
    EXPECT_EQ("1.0.1.0", Str(RuxCsConfDataMessageGetVersion(&m.m)));
    EXPECT_EQ(1u, RuxCsConfDataMessageGetType(&m.m));
    // A null message is answered with 0 instead of being dereferenced.
    EXPECT_EQ(0u, RuxCsConfDataMessageGetType(nullptr));
    EXPECT_EQ(nullptr, RuxCsConfDataMessageCreateFromXml("", 0));
    // The length is 17, the whole start tag, so the refusal comes from the root that is never
    // closed and not from a cut-off name.
    EXPECT_EQ(nullptr, RuxCsConfDataMessageCreateFromXml("<ConfDataMessage>", 17));

    Text a("a"), c("c"), emptyText("");
    Cameras cameras;
    // The last argument is an empty string, not null. It is treated as not given, as the read-back
    // further down shows.
    ASSERT_TRUE(RuxCsConfDataMessageCameraListAdd(&cameras.v, 2, a.get(), c.get(), nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, emptyText.get()));
    // The AltId is required. The refused call must also leave the list at one entry, since index 1
    // is expected to be out of range later.
    EXPECT_FALSE(RuxCsConfDataMessageCameraListAdd(&cameras.v, 2, nullptr, c.get(), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr));
    // A Full table without entries is valid; a second camera table is refused, the first kept.
    Cameras none;
    // The parser's counted list constructor refuses zero entries, yet the layer must accept an
    // empty list, because a full table with nothing in it is a meaningful statement.
    ASSERT_TRUE(RuxCsConfDataMessageAddCameraTable(&m.m, true, &none.v));
    const std::string before = Encode(&m.m);
    EXPECT_FALSE(RuxCsConfDataMessageAddCameraTable(&m.m, false, &cameras.v));
    // Comparing the encoded text before and after shows that the refused call changed neither the
    // flag nor the entries.
    EXPECT_EQ(before, Encode(&m.m));
    bool full = false;
    EXPECT_TRUE(RuxCsConfDataMessageGetCameraTableFull(&m.m, &full));
    EXPECT_TRUE(full);
    // The output is optional: with null the call merely answers whether the table exists.
    EXPECT_TRUE(RuxCsConfDataMessageGetCameraTableFull(&m.m, nullptr));

    uint32_t item = 9;
    // The name and uri pointers start out non-null, so finding null afterwards proves that the
    // getter cleared them for absent members rather than leaving them alone.
    const RuxString *alt = nullptr, *id = nullptr, *name = &c.s_, *uri = &c.s_;
    ASSERT_TRUE(RuxCsConfDataMessageCameraListGetInfo(&cameras.v, 0, &item, &alt, &id, &name,
                                                      nullptr, nullptr, nullptr, nullptr, &uri));
    EXPECT_EQ(2u, item);
    EXPECT_EQ("a", Str(alt));
    EXPECT_EQ(nullptr, name);
    EXPECT_EQ(nullptr, uri) << "an empty ParticipantUri is left out";
    // Index 1 is just past the single entry.
    EXPECT_FALSE(RuxCsConfDataMessageCameraListGetInfo(
        &cameras.v, 1, &item, &alt, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    // Outputs for optional members may be null, but the one for the AltId may not, and the call
    // fails without it.
    EXPECT_FALSE(RuxCsConfDataMessageCameraListGetInfo(
        &cameras.v, 0, &item, nullptr, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));

    // Participants: the texts as values, an unnamed value written "Unknown" and read 0.
    Participants participants;
    const uint32_t job = 7, client = 2;
    // Client type 2 is stored as the text Recorder. Job 7 has no name, so it is stored as Unknown;
    // the number 7 is lost at this point and cannot be read back.
    ASSERT_TRUE(RuxCsConfDataMessageParticipantListAdd(&participants.v, 1, a.get(), emptyText.get(),
                                                       nullptr, &client, nullptr, &job, nullptr,
                                                       nullptr, nullptr, nullptr));
    EXPECT_EQ("Unknown", Str(&RuxVectorAtConst(&participants.v, 0)->Job));
    EXPECT_EQ("Recorder", Str(&RuxVectorAtConst(&participants.v, 0)->ClientType));
    const RuxString *endpoint = &c.s_, *user = &c.s_;
    // The clearance output starts non-null for the same reason as the earlier pointers: null
    // afterwards must be the getter's own doing. The video pointer in the next lines is prepared
    // likewise.
    const uint32_t *clientOut = nullptr, *clearanceOut = &job, *jobOut = nullptr;
    const RuxBool *video = &RuxVectorAt(&participants.v, 0)->VideoBlocked, *audio = nullptr,
                  *share = nullptr;
    ASSERT_TRUE(RuxCsConfDataMessageParticipantListGetInfo(
        &participants.v, 0, &item, &alt, &endpoint, &user, &clientOut, &clearanceOut, &jobOut,
        &video, &audio, &share, &uri));
    EXPECT_EQ(nullptr, endpoint) << "an empty EndpointId is left out";
    EXPECT_EQ(nullptr, user);
    ASSERT_NE(nullptr, clientOut);
    EXPECT_EQ(2u, *clientOut);
    EXPECT_EQ(nullptr, clearanceOut);
    ASSERT_NE(nullptr, jobOut);
    // Job is present with an unnamed value, so the pointer is set and the number is 0. Clearance
    // was never given, so its pointer is null. Callers need both checks to tell the two apart.
    EXPECT_EQ(0u, *jobOut);
    EXPECT_EQ(nullptr, video);
    // Here the item type, AltId, clearance and job outputs are supplied and the rest are null;
    // that is not enough, so this getter demands more outputs than the ones given.
    EXPECT_FALSE(RuxCsConfDataMessageParticipantListGetInfo(
        &participants.v, 0, &item, &alt, nullptr, nullptr, nullptr, &clearanceOut, &jobOut, nullptr,
        nullptr, nullptr, nullptr));

    // Routers: an age without its indication builds no request.
    Routers routers;
    const uint32_t active = 1;
    const int64_t age = 77;
    // The first pair has an age but no indication, the second an indication but no age. The
    // indication decides: the first pair yields no request, the second a request whose age is 0.
    ASSERT_TRUE(RuxCsConfDataMessageRouterListAdd(&routers.v, 2, c.get(), nullptr, &age, &active,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr));
    const RuxString* router = nullptr;
    const RuxCsConfDataParserOnJoinType* indications[5] = {};
    // All five start non-null so that the null results below come from the getter.
    const int64_t* ages[5] = {&age, &age, &age, &age, &age};
    ASSERT_TRUE(RuxCsConfDataMessageRouterListGetInfo(
        &routers.v, 0, &item, &router, &indications[0], &ages[0], &indications[1], &ages[1],
        &indications[2], &ages[2], &indications[3], &ages[3], &indications[4], &ages[4]));
    EXPECT_EQ("c", Str(router));
    EXPECT_EQ(nullptr, indications[0]);
    EXPECT_EQ(nullptr, ages[0]);
    ASSERT_NE(nullptr, indications[1]);
    EXPECT_EQ(RUXCSCONFDATAPARSERONJOINTYPE_Active, *indications[1]);
    ASSERT_NE(nullptr, ages[1]);
    EXPECT_EQ(0, *ages[1]) << "no age given";
    for (int i = 2; i < 5; ++i) EXPECT_EQ(nullptr, ages[i]) << i;

    // Remove erases one entry; past the end answers false.
    Text b("b");
    ASSERT_TRUE(RuxCsConfDataMessageCameraListAdd(&cameras.v, 0, b.get(), c.get(), nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr));
    // There are two entries now, so index 2 is the first invalid one. Removing index 0 then moves
    // the entry with AltId b down to index 0.
    EXPECT_FALSE(RuxCsConfDataMessageCameraListRemove(&cameras.v, 2));
    EXPECT_TRUE(RuxCsConfDataMessageCameraListRemove(&cameras.v, 0));
    ASSERT_EQ(1u, RuxCsConfDataMessageCameraListGetSize(&cameras.v));
    EXPECT_EQ("b", Str(&RuxVectorAtConst(&cameras.v, 0)->AltId));
    EXPECT_EQ(0u, RuxCsConfDataMessageCameraListGetSize(nullptr));

    // Subscription information once.
    bool activate = false;
    EXPECT_FALSE(RuxCsConfDataMessageSubGetActivate(&m.m, &activate));
    EXPECT_TRUE(RuxCsConfDataMessageSubAddActivate(&m.m, true));
    // The second call is refused and the first value stays: the flag read back is still true, not
    // false.
    EXPECT_FALSE(RuxCsConfDataMessageSubAddActivate(&m.m, false));
    EXPECT_TRUE(RuxCsConfDataMessageSubGetActivate(&m.m, &activate));
    EXPECT_TRUE(activate);

    // Getting a table the message lacks logs the table's own text.
    struct Missing
    {
        std::function<bool()> get;
        std::string text;
    };
    const RuxCsConfDataRecorderList* recorders = nullptr;
    const RuxCsConfDataParticipantList* participantsOut = nullptr;
    const RuxCsConfDataRouterList* routersOut = nullptr;
    // The message m already has a camera table, so the missing camera table needs a message of its
    // own; the other three tables are absent from m.
    Message empty;
    const RuxCsConfDataCameraList* camerasOut = nullptr;
    const std::vector<Missing> missing = {
        {[&] { return RuxCsConfDataMessageGetCameraTable(&empty.m, &camerasOut); },
         "ConfDataMessageGetCameraTable failed - no camera table in message."},
        {[&] { return RuxCsConfDataMessageGetRecorderTable(&m.m, &recorders); },
         "ConfDataMessageGetRecorderTable failed - no recorder table in message."},
        {[&] { return RuxCsConfDataMessageGetParticipantTable(&m.m, &participantsOut); },
         "ConfDataMessageGetParticipantTable failed - no participant table in message."},
        {[&] { return RuxCsConfDataMessageGetRouterTable(&m.m, &routersOut); },
         "ConfDataMessageGetRouterTable failed - no router table in message."},
    };
    for (const Missing& x : missing)
    {
        LogCapture log;
        EXPECT_FALSE(x.get());
        EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, x.text));
    }
    EXPECT_FALSE(RuxCsConfDataMessageGetRecorderTableFull(&m.m, &full));
}

TEST(ConfDataMessages, AFailedAllocationLogsAndLeavesNothingBehind)
{
    // The approach is to run each operation once to count its allocations, then repeat it with
    // each allocation failing in turn, checking the log and the outstanding blocks every time.
    RuxTestAllocator allocator;
    // From here on the library takes its memory from the counting allocator, until the matching
    // call with nullptr at the end of the test.
    RuxCsConfDataSetAllocator_(allocator.get());
    Text a("a"), c("c"), n("n");
    // One operation to repeat. It builds and destroys all it uses within run, so no block may be
    // left over whether it succeeds or fails.
    struct Op
    {
        std::string what;
        std::function<bool()> run;
        std::vector<std::string> texts;  // what a failure may log
    };
    const std::vector<std::string> encodeTexts = {
        "ConfDataMessageEncodeToXml failed - StringConstructDefault failed.",
        "ConfDataMessageEncodeToXml failed - ConfDataParserMessageEncodeRoot failed."};
    // Builds the four texts that adding a table may log, one per internal step. With Camera and
    // Cameras, the second is "ConfDataMessageAddCameraTable failed -
    // ConfDataParserCameraListTypeSetCameras failed."
    auto table = [](const char* kind, const char* items)
    {
        const std::string add = std::string("ConfDataMessageAdd") + kind + "Table failed - ";
        const std::string parser = std::string("ConfDataParser") + kind;
        return std::vector<std::string>{add + parser + "ListTypeConstructDefaultInternal_ failed.",
                                        add + parser + "ListTypeSet" + items + " failed.",
                                        add + parser + "TableTypeConstruct failed.",
                                        add + "ConfDataParserMessageSet" + kind + "Table failed."};
    };
    const uint32_t value = 1;
    const RuxBool flag = true;
    const int64_t age = 2;
    // An operation with an empty list of texts must fail without logging any error, because the
    // check in the loop then expects an error count of 0.
    const std::vector<Op> ops = {
        {"camera entry",
         [&]
         {
             Cameras l;
             return RuxCsConfDataMessageCameraListAdd(&l.v, 2, a.get(), c.get(), n.get(), n.get(),
                                                      n.get(), n.get(), n.get(), n.get());
         },
         {}},
        {"participant entry",
         [&]
         {
             Participants l;
             return RuxCsConfDataMessageParticipantListAdd(&l.v, 2, a.get(), n.get(), n.get(),
                                                           &value, &value, &value, &flag, &flag,
                                                           &flag, n.get());
         },
         {}},
        {"router entry",
         [&]
         {
             Routers l;
             return RuxCsConfDataMessageRouterListAdd(&l.v, 2, a.get(), &value, &age, &value, &age,
                                                      &value, &age, &value, &age, &value, &age);
         },
         {}},
        {"camera table",
         [&]
         {
             Cameras l;
             Message m;
             // The order matters: the short-circuit keeps a message whose construction failed, and
             // a list whose entry could not be added, from reaching the table call. Failures in
             // those first two steps have no text in the list, so they must stay silent.
             return m.ok &&
                    RuxCsConfDataMessageCameraListAdd(&l.v, 2, a.get(), c.get(), n.get(), nullptr,
                                                      nullptr, nullptr, nullptr, nullptr) &&
                    RuxCsConfDataMessageAddCameraTable(&m.m, true, &l.v);
         },
         table("Camera", "Cameras")},
        {"recorder table",
         [&]
         {
             Recorders l;
             Message m;
             return m.ok &&
                    RuxCsConfDataMessageRecorderListAdd(&l.v, 2, a.get(), c.get(), n.get(), nullptr,
                                                        nullptr, nullptr, nullptr, nullptr) &&
                    RuxCsConfDataMessageAddRecorderTable(&m.m, true, &l.v);
         },
         table("Recorder", "Recorders")},
        {"participant table",
         [&]
         {
             Participants l;
             Message m;
             return m.ok &&
                    RuxCsConfDataMessageParticipantListAdd(&l.v, 2, a.get(), nullptr, nullptr,
                                                           nullptr, nullptr, nullptr, nullptr,
                                                           nullptr, nullptr, nullptr) &&
                    RuxCsConfDataMessageAddParticipantTable(&m.m, true, &l.v);
         },
         table("Participant", "Participants")},
        {"router table",
         [&]
         {
             Routers l;
             Message m;
             return m.ok &&
                    RuxCsConfDataMessageRouterListAdd(&l.v, 2, a.get(), &value, &age, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr) &&
                    RuxCsConfDataMessageAddRouterTable(&m.m, true, &l.v);
         },
         table("Router", "Routers")},
        {"subscription",
         [&]
         {
             Message m;
             return m.ok && RuxCsConfDataMessageSubAddActivate(&m.m, true);
         },
         // Subscription records allocate nothing, so only the message itself can fail.
         {}},
        {"encoder",
         [&]
         {
             Message m;
             if (!m.ok || !RuxCsConfDataMessageSubAddActivate(&m.m, true))
                 return false;
             RuxString out;
             // If encoding fails, the string is not destructed here, so the encoder has to clean
             // up after itself; the check for live blocks would reveal it otherwise.
             if (!RuxCsConfDataMessageEncodeToXml(&out, &m.m))
                 return false;
             RuxStringDestruct(&out);
             return true;
         },
         encodeTexts},
    };
    for (const Op& op : ops)
    {
        SCOPED_TRACE(op.what);
        // The record is emptied first, so the number of recorded sizes after the successful run is
        // the number of allocations this operation makes. With 5 of them, the loop below runs with
        // k from 1 to 5.
        allocator.clearRecord();
        ASSERT_TRUE(op.run());
        const long attempts = static_cast<long>(allocator.sizes().size());
        std::vector<size_t> logged(op.texts.size(), 0);
        size_t failures = 0;
        for (long k = 1; k <= attempts; ++k)
        {
            LogCapture log;
            allocator.failOnce(k);
            const bool ok = op.run();
            // Disarmed straight after the run, so a failure that was not reached cannot strike a
            // later operation.
            allocator.failOnce(-1);
            // Success is not ruled out for a single k; the test only demands that some allocation
            // failure makes the operation fail.
            failures += ok ? 0 : 1;
            size_t known = 0;
            for (size_t i = 0; i < op.texts.size(); ++i)
            {
                const size_t n = log.Count(RUX_LOG_ERROR, op.texts[i]);
                // Sums up each text over all values of k, while known covers only the current run.
                logged[i] += n;
                known += n;
            }
            // A failure logs at most one ERROR, and only one of the layer's own texts.
            EXPECT_EQ(known, log.CountLevel(RUX_LOG_ERROR)) << k;
            EXPECT_LE(known, 1u) << k;
            // Fatal, unlike the checks before it: a leaked block would stay counted and make every
            // later run look faulty as well.
            ASSERT_EQ(0u, allocator.liveBlocks()) << "failing allocation " << k;
        }
        EXPECT_GT(failures, 0u);
        size_t total = 0;
        for (size_t n : logged) total += n;
        // At least one of the listed texts has to appear over the whole loop, so the log checks
        // cannot pass merely because nothing was ever logged.
        if (!op.texts.empty())
        {
            EXPECT_GT(total, 0u);
        }
    }
    // Has to happen before the function ends, because the library would otherwise keep pointing at
    // a local allocator that no longer exists.
    RuxCsConfDataSetAllocator_(nullptr);
    EXPECT_EQ(0u, allocator.badFrees());
}

// ---- The module ----

TEST(ConfDataModule, CountedInitialisationAndVersion)
{
    const RuxLogCategory category = RuxCsConfDataGetLogCategory();
    ASSERT_NE(-1, category);
    EXPECT_STREQ("RuxCsConfData", RuxLogGetCategoryName(category));
    EXPECT_STREQ("Conference Data", RuxLogGetCategoryDescription(category));
    // Taken after the environment has initialised the library, so an equal count later shows that
    // a repeated initialisation registers no second category.
    const int32_t categories = RuxLogGetNumCategories();
    ASSERT_TRUE(RuxCsConfDataInitialize());
    // One from the environment plus the one just made. The matching uninitialise call brings it
    // back to 1, which keeps the library up for whatever test runs next.
    EXPECT_EQ(2, RuxCsConfDataGetInitCount_());
    EXPECT_EQ(categories, RuxLogGetNumCategories());
    RuxCsConfDataUninitialize();
    EXPECT_EQ(1, RuxCsConfDataGetInitCount_());

    EXPECT_STREQ("1.0.1.0", RuxCsConfDataGetVersionCStr());
    EXPECT_EQ("1.0.1.0", Str(RuxCsConfDataGetVersionString()));
    // Starts with nines because two of the expected numbers are 0, which a zeroed array would show
    // even if they were never written.
    uint32_t n[4] = {9, 9, 9, 9};
    RuxCsConfDataGetVersionNumbers(&n[0], &n[1], &n[2], &n[3]);
    EXPECT_EQ((std::vector<uint32_t>{1, 0, 1, 0}), std::vector<uint32_t>(n, n + 4));
    Text compatible("1.0.7"), other("1.1.0");
    EXPECT_TRUE(RuxCsConfDataIsVersionCompatible(compatible.get()));
    EXPECT_FALSE(RuxCsConfDataIsVersionCompatible(other.get()));
    uint32_t major = 0;
    // Outputs that are not wanted may be null.
    EXPECT_TRUE(RuxCsConfDataParseVersion(other.get(), &major, nullptr, nullptr, nullptr));
    EXPECT_EQ(1u, major);
}
}  // namespace

/*
 * Parses, builds and encodes packet envelopes, then compares the exact XML text, the accessors'
 * answers and, for the namespace form, the verdict of xmllint on the schema. Every test of the
 * fixture uses one counting allocator; after a test the parsed packets are destroyed and no block
 * may be left, so each of these tests is a leak test as well. Packets built on the stack are not
 * tracked and must be destructed by the test itself. The schema check needs a POSIX shell with
 * xmllint.
 */
#include "RuxPacket.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "RuxTestAllocator.h"
#include "RuxTestPath.h"
#include "RuxXml.h"

namespace
{
// Brackets the whole run, because the packet parser and encoder work on top of the XML module.
class XmlEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxXmlInitialize()); }
    void TearDown() override { RuxXmlUninitialize(); }
};
// The comma expression registers the environment during static initialisation and yields true only
// to give the constant a value. GoogleTest owns and deletes the environment.
const bool g_environment = (::testing::AddGlobalTestEnvironment(new XmlEnvironment), true);

// Copies by length into a string of its own, so the result stays valid when the source is cleared
// for the next encoding.
std::string Str(const RuxString* s)
{
    return std::string(RuxStringData(s), RuxStringLength(s));
}

// xmllint --schema RuxPacket.xsd over the text: its exit status and what it printed.
std::pair<int, std::string> XmlLint(const std::string& xml)
{
    // One file per process: CTest runs tests side by side.
    const std::string path =
        ::testing::TempDir() + "ruxpacket_" + std::to_string(getpid()) + ".xml";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // xmllint opens it.
    std::ofstream(path) << xml;
    // Standard error is folded into standard output because popen reads only the latter, and the
    // complaints are wanted in the failure message.
    const std::string command = "xmllint --noout --schema " +
                                RuxTestPath(RUX_PROTOCOL_STACK_SCHEMA_DIR "/RuxPacket.xsd") + " " +
                                path + " 2>&1";
    std::string printed;
    FILE* pipe = popen(command.c_str(), "r");
    std::array<char, 256> buffer;
    while (pipe && fgets(buffer.data(), buffer.size(), pipe)) printed += buffer.data();
    // Called only after the output is read to its end, so xmllint cannot block on a full pipe; it
    // also waits for the process and yields its status.
    const int status = pipe ? pclose(pipe) : -1;
    std::remove(path.c_str());
    // -1 stands for a pipe that could not be opened or a process that did not exit normally. A
    // shell that cannot find xmllint exits with 127, which is not 0 either.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, printed};
}

// Parse hands out borrowed packets that live until TearDown, so a test may hold several at once
// and must not destroy them.
class RuxPacketTest : public ::testing::Test
{
protected:
    RuxPacketTest() { RuxStringConstructDefault(&out_, allocator_.get()); }
    void TearDown() override
    {
        for (RuxPacket* p : packets_) RuxPacketDestroy(p);
        // The buffer draws on the same allocator, so it has to go before the live blocks are
        // counted.
        RuxStringDestruct(&out_);
        EXPECT_EQ(0u, allocator_.liveBlocks());
        EXPECT_EQ(0u, allocator_.badFrees());
    }
    RuxPacket* Parse(const std::string& text)
    {
        // Null for refused text is passed on and not recorded, so tests can expect it.
        RuxPacket* p = RuxPacketCreateFromXml(text.data(), text.size(), allocator_.get());
        if (p)
            packets_.push_back(p);
        return p;
    }
    std::string Encode(const RuxPacket* p, bool withNamespace = false)
    {
        // The buffer is shared by all encodings of a test, so text left by an earlier one is
        // dropped first.
        RuxStringClear(&out_);
        EXPECT_TRUE(RuxPacketEncodeRoot(p, withNamespace, true, &out_));
        return Str(&out_);
    }
    // Only for a packet that has items: the content of an empty packet is null, and i must be
    // below the size.
    const RuxContent* Item(const RuxPacket* p, size_t i)
    {
        return RuxVector_RuxContentAtConst(RuxPacketGetContent(p), i);
    }

    RuxTestAllocator allocator_;
    RuxString out_;
    std::vector<RuxPacket*> packets_;
};

TEST_F(RuxPacketTest, AckPacket)
{
    const RuxPacket* p =
        Parse(R"(<packet srcUri="a" dstUri="b" version="2"><ack>5</ack></packet>)");
    ASSERT_NE(nullptr, p);
    EXPECT_STREQ("a", RuxPacketGetSrcUriAttribute(p));
    EXPECT_STREQ("b", RuxPacketGetDstUriAttribute(p));
    EXPECT_EQ(nullptr, RuxPacketGetViaAttribute(p));
    ASSERT_EQ(1u, RuxVector_RuxContentSize(RuxPacketGetContent(p)));
    EXPECT_EQ(RUXCONTENT_ack, RuxContentGetKind(Item(p, 0)));
    EXPECT_EQ(5u, *RuxContentGetAck(Item(p, 0)));
    // Asking an item for a kind it does not hold gives null, which is why the getters answer
    // pointers even for a plain number such as the ack.
    EXPECT_EQ(nullptr, RuxContentGetRequest(Item(p, 0)));
}

// Each text is written back exactly as it was read.
TEST_F(RuxPacketTest, ItemsAndAttributesAreWrittenBackInPlace)
{
    // Exact equality works because the texts already have the encoder's form: srcUri, dstUri, via,
    // version, then unparsedAttr, with separate start and end tags. 4294967295 is 2^32 - 1, so an
    // id must not be squeezed into a signed 32-bit number. The last text shows that version 1
    // still parses.
    const char* texts[] = {
        R"(<packet srcUri="a" dstUri="b" version="2"></packet>)",
        R"(<packet srcUri="a" dstUri="b" via="v" version="2" unparsedAttr="x"><ack>0</ack></packet>)",
        R"(<packet srcUri="s" dstUri="d" version="2"><ack>1</ack><foo x="1">t<y></y></foo>)"
        R"(<request transactionId="7"><commands version="1"><c a="&amp;&lt;&quot;>">t</c></commands></request>)"
        R"(<bar></bar><response transactionId="4294967295" unparsedAttr="u"><r></r></response></packet>)",
        R"(<packet srcUri="a" dstUri="b" version="1"><request transactionId="1"></request></packet>)",
    };
    for (const char* text : texts)
    {
        SCOPED_TRACE(text);
        const RuxPacket* p = Parse(text);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(text, Encode(p));
        // The encoded text is a temporary that is gone after this statement, so the comparison
        // below relies on the packet owning its strings.
        const RuxPacket* again = Parse(Encode(p));
        ASSERT_NE(nullptr, again);
        EXPECT_TRUE(RuxPacketEqual(p, again));
    }
    // The unknown items are kept between the known ones, as XML.
    const RuxPacket* p = Parse(texts[2]);
    ASSERT_NE(nullptr, p);
    const uint32_t kinds[] = {RUXCONTENT_ack, RUXCONTENT_unparsed, RUXCONTENT_request,
                              RUXCONTENT_unparsed, RUXCONTENT_response};
    ASSERT_EQ(5u, RuxVector_RuxContentSize(RuxPacketGetContent(p)));
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(kinds[i], RuxContentGetKind(Item(p, i))) << i;
    // An unknown item keeps its own tags, while the unparsed text of a request, checked below, is
    // only what stands between its tags.
    EXPECT_STREQ("<foo x=\"1\">t<y></y></foo>", RuxContentGetUnparsed(Item(p, 1)));
    const RuxRequest* request = RuxContentGetRequest(Item(p, 2));
    EXPECT_EQ(7u, *RuxRequestGetTransactionIdAttribute(request));
    EXPECT_STREQ(R"(<commands version="1"><c a="&amp;&lt;&quot;>">t</c></commands>)",
                 RuxRequestGetUnparsed(request));
    EXPECT_STREQ("u", RuxResponseGetUnparsedAttr(RuxContentGetResponse(Item(p, 4))));
}

TEST_F(RuxPacketTest, EmptyPacketAndEmptyBody)
{
    const RuxPacket* p = Parse(R"(<packet srcUri="a" dstUri="b" version="2"></packet>)");
    ASSERT_NE(nullptr, p);
    // No items means no vector at all, not an empty one; an empty request body, by contrast, gives
    // an empty string and not null.
    EXPECT_EQ(nullptr, RuxPacketGetContent(p));
    const RuxPacket* q = Parse(
        R"(<packet srcUri="a" dstUri="b" version="2"><request transactionId="0x10"></request></packet>)");
    ASSERT_NE(nullptr, q);
    EXPECT_STREQ("", RuxRequestGetUnparsed(RuxContentGetRequest(Item(q, 0))));
    // Ids are also read in hexadecimal: 0x10 is 16.
    EXPECT_EQ(16u, *RuxRequestGetTransactionIdAttribute(RuxContentGetRequest(Item(q, 0))));
}

TEST_F(RuxPacketTest, ExtraAttributesComeBackAsUnparsedAttr)
{
    const RuxPacket* p =
        Parse(R"(<packet x="1" srcUri="a" dstUri="b" version="2" y="2&amp;"></packet>)");
    ASSERT_NE(nullptr, p);
    // Of several unknown attributes the last one remains, here y, and x is dropped. The value is
    // held unescaped and without its name, so it is written back escaped as unparsedAttr.
    EXPECT_STREQ("2&", RuxPacketGetUnparsedAttr(p));
    EXPECT_EQ(R"(<packet srcUri="a" dstUri="b" version="2" unparsedAttr="2&amp;"></packet>)",
              Encode(p));
}

TEST_F(RuxPacketTest, MissingRequiredAttributesFail)
{
    // In order: each required packet attribute left out, a response without its transactionId, a
    // packet that is never closed, and a root element of another name.
    const char* texts[] = {
        R"(<packet dstUri="b" version="2"></packet>)",
        R"(<packet srcUri="a" version="2"></packet>)",
        R"(<packet srcUri="a" dstUri="b"></packet>)",
        R"(<packet srcUri="a" dstUri="b" version="2"><response><x/></response></packet>)",
        R"(<packet srcUri="a" dstUri="b" version="2"><ack>1</ack>)",
        R"(<other srcUri="a" dstUri="b" version="2"></other>)",
    };
    for (const char* text : texts) EXPECT_EQ(nullptr, Parse(text)) << text;
}

TEST_F(RuxPacketTest, UrisAreEscapedAndRoundTrip)
{
    RuxPacket p;
    ASSERT_NE(nullptr,
              RuxPacketConstruct(&p, "scip:a@h;transport=UDP?x=1&y=<\"2\">", "scip:b@h?&amp;",
                                 RuxPacketGetProtocolVersion(), allocator_.get()));
    const std::string text = Encode(&p);
    // The "&amp;" in the destination URI is plain text, so its ampersand is escaped again to
    // "&amp;amp;"; otherwise parsing would give back a bare "&". The ">" needs no escape inside an
    // attribute.
    EXPECT_EQ(R"(<packet srcUri="scip:a@h;transport=UDP?x=1&amp;y=&lt;&quot;2&quot;>" )"
              R"(dstUri="scip:b@h?&amp;amp;" version="2"></packet>)",
              text);
    const RuxPacket* back = Parse(text);
    ASSERT_NE(nullptr, back);
    EXPECT_STREQ("scip:a@h;transport=UDP?x=1&y=<\"2\">", RuxPacketGetSrcUriAttribute(back));
    EXPECT_STREQ("scip:b@h?&amp;", RuxPacketGetDstUriAttribute(back));
    EXPECT_TRUE(RuxPacketEqual(&p, back));
    RuxPacketDestruct(&p);
}

// Built through the record operations, written with the namespace, checked by xmllint and read
// back.
TEST_F(RuxPacketTest, NamespaceFormIsValidUnderTheSchema)
{
    RuxPacket p;
    ASSERT_NE(nullptr, RuxPacketConstruct(&p, "a&b", "c", 2, allocator_.get()));
    RuxVector_RuxContent items;
    RuxVector_RuxContentConstructDefault(&items, allocator_.get());
    RuxContent item;
    RuxRequest request;
    ASSERT_NE(nullptr, RuxRequestConstruct(&request, "<commands/>", 3, allocator_.get()));
    ASSERT_NE(nullptr, RuxContentConstructRequest(&item, &request, allocator_.get()));
    ASSERT_TRUE(RuxVector_RuxContentPushBack(&items, &item));
    // The vector took a copy, so the item can be destructed and constructed anew as another kind.
    RuxContentDestruct(&item);
    RuxRequestDestruct(&request);
    ASSERT_NE(nullptr, RuxContentConstructAck(&item, 9, allocator_.get()));
    ASSERT_TRUE(RuxVector_RuxContentPushBack(&items, &item));
    RuxResponse response;
    ASSERT_NE(nullptr,
              RuxResponseConstruct(&response, "<replies a=\"1\"></replies>", 9, allocator_.get()));
    // A Set call changes the kind of a live item in place: it goes from ack to response with no
    // destruct and construct around it.
    ASSERT_NE(nullptr, RuxContentSetResponse(&item, &response));
    ASSERT_TRUE(RuxVector_RuxContentPushBack(&items, &item));
    RuxResponseDestruct(&response);
    ASSERT_NE(nullptr, RuxContentSetUnparsed(&item, "<k:x xmlns:k=\"urn:k\"></k:x>"));
    ASSERT_TRUE(RuxVector_RuxContentPushBack(&items, &item));
    RuxContentDestruct(&item);
    ASSERT_NE(nullptr, RuxPacketSetContent(&p, &items));
    // The packet has its own copy of the items by now; the text expected below still contains all
    // four.
    RuxVector_RuxContentDestruct(&items);
    ASSERT_STREQ("v", RuxPacketSetViaAttribute(&p, "v"));

    const std::string text = Encode(&p, true);
    // Only the root element carries the prefix; the items inside are written without one.
    // "<commands/>" appears just as it was given, since an unparsed body is copied and not
    // reformatted.
    EXPECT_EQ(R"(<Rux:packet xmlns:Rux="https://schemas.nabro.invalid/ns/RuxPacket.xsd" )"
              R"(srcUri="a&amp;b" dstUri="c" via="v" version="2"><request transactionId="3">)"
              R"(<commands/></request><ack>9</ack><response transactionId="9"><replies a="1">)"
              R"(</replies></response><k:x xmlns:k="urn:k"></k:x></Rux:packet>)",
              text);
    const auto [status, printed] = XmlLint(text);
    EXPECT_EQ(0, status) << printed;
    // A packet whose version is not an integer is refused by the schema: the check is real.
    std::string wrong = text;
    // 11 is the length of version="2", so only that attribute changes and the refusal can have no
    // other cause.
    wrong.replace(wrong.find("version=\"2\""), 11, "version=\"x\"");
    EXPECT_NE(0, XmlLint(wrong).first);

    const RuxPacket* back = Parse(text);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(4u, RuxVector_RuxContentSize(RuxPacketGetContent(back)));
    // Reading normalises the body: "<commands/>" comes back with separate tags, so the parsed
    // packet is not equal to the built one in this field.
    EXPECT_STREQ("<commands></commands>",
                 RuxRequestGetUnparsed(RuxContentGetRequest(Item(back, 0))));
    EXPECT_STREQ("v", RuxPacketGetViaAttribute(back));
    RuxPacketDestruct(&p);
}

TEST_F(RuxPacketTest, SupportedVersion)
{
    EXPECT_EQ(2, RuxPacketGetProtocolVersion());
    const struct
    {
        const char* text;
        bool supported;
    } rows[] = {
        {R"(<packet srcUri="a" dstUri="b" version="2"></packet>)", true},
        {R"(<packet srcUri="a" dstUri="b" version="1"></packet>)", false},
        {R"(<packet srcUri="a" dstUri="b" version="3"></packet>)", false},
        {R"(<packet srcUri="a" dstUri="b" version="02"></packet>)", true},
    };
    for (const auto& row : rows)
    {
        const RuxPacket* p = Parse(row.text);
        ASSERT_NE(nullptr, p) << row.text;
        EXPECT_EQ(row.supported, RuxPacketHasSupportedVersion(p)) << row.text;
    }
    // A null packet is answered with false, so the result of a failed parse can be passed straight
    // in.
    EXPECT_FALSE(RuxPacketHasSupportedVersion(nullptr));
}

// Pins the numeric values 1 to 4 of the kinds along with their names. The neighbours 0 and 5 get a
// fallback text and never null, so the result can always be printed.
TEST_F(RuxPacketTest, ContentNames)
{
    const struct
    {
        uint32_t kind;
        const char* name;
    } rows[] = {{0, "Unknown enum"},   {1, "RUXCONTENT_request"},  {2, "RUXCONTENT_response"},
                {3, "RUXCONTENT_ack"}, {4, "RUXCONTENT_unparsed"}, {5, "Unknown enum"}};
    for (const auto& row : rows) EXPECT_STREQ(row.name, RuxContentGetName(row.kind));
}

// The stack writes the envelope once per peer and puts the items between its start and end tag.
TEST_F(RuxPacketTest, ItemsWrittenApartFitTheEnvelope)
{
    RuxPacket p;
    ASSERT_NE(nullptr, RuxPacketConstruct(&p, "a", "b", 2, allocator_.get()));
    const std::string envelope = Encode(&p);
    RuxPacketDestruct(&p);
    // The last "<" opens the end tag. This works because an empty packet is written with separate
    // start and end tags; in a self-closed element it would be the start of the whole text.
    const size_t cut = envelope.rfind('<');
    RuxRequest request;
    ASSERT_NE(nullptr, RuxRequestConstruct(&request, "<x></x>", 12, allocator_.get()));
    // Cleared once for both calls below, as the element encoders append to the buffer.
    RuxStringClear(&out_);
    ASSERT_TRUE(RuxRequestEncode(&request, "request", nullptr, nullptr, true, &out_));
    ASSERT_TRUE(RuxXmlWriteUintElement(12, "ack", nullptr, nullptr, true, &out_));
    const std::string text = envelope.substr(0, cut) + Str(&out_) + envelope.substr(cut);
    RuxRequestDestruct(&request);
    EXPECT_EQ(R"(<packet srcUri="a" dstUri="b" version="2"><request transactionId="12"><x></x>)"
              R"(</request><ack>12</ack></packet>)",
              text);
    const RuxPacket* back = Parse(text);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(2u, RuxVector_RuxContentSize(RuxPacketGetContent(back)));
}
}  // namespace

// The schema generator's feature test: the records generated from RuxGenTest.xsd (which imports
// RuxGenTestBase.xsd) parsed by the schema-driven parser, written by their own writers, and the
// written documents checked against the same schema files by xmllint.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "RuxGenTest.h"
#include "RuxGenTestFamilies.h"
#include "RuxTestAllocator.h"
#include "RuxTestPath.h"
#include "RuxXmlTestSupport.h"

namespace
{
using rux::xmltest::Str;

// xmllint --schema over the text: its exit status and what it printed.
std::pair<int, std::string> XmlLint(const char* schemaFile, const std::string& xml)
{
    // One file per process: CTest runs tests side by side.
    const std::string path = ::testing::TempDir() + "ruxgen_" + std::to_string(getpid()) + ".xml";
    std::ofstream(path) << xml;
    const std::string command = "xmllint --noout --schema " + RuxTestPath(RUX_XML_SCHEMA_DIR "/") +
                                schemaFile + " " + path + " 2>&1";
    std::string printed;
    FILE* pipe = popen(command.c_str(), "r");
    std::array<char, 256> buffer;
    while (pipe && fgets(buffer.data(), buffer.size(), pipe)) printed += buffer.data();
    const int status = pipe ? pclose(pipe) : -1;
    std::remove(path.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, printed};
}

class RuxXsdGeneratedTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        for (RuxGenDocument* d : documents_) RuxGenDocumentDestroy(d);
        RuxStringDestruct(&out_);
        EXPECT_EQ(0u, allocator_.liveBlocks());
        EXPECT_EQ(0u, allocator_.badFrees());
    }

    // Parsed documents are destroyed at the end of the test.
    RuxGenDocument* Parse(const std::string& text)
    {
        RuxGenDocument* d = RuxGenDocumentCreateFromXml(text.data(), text.size(), a());
        if (d)
            documents_.push_back(d);
        return d;
    }
    std::string Encode(const RuxGenDocument* d, bool compact = false, bool withNamespace = false)
    {
        RuxStringClear(&out_);
        EXPECT_TRUE(RuxGenDocumentEncodeRoot(d, withNamespace, compact, &out_));
        return Str(&out_);
    }
    RuxAllocator* a() { return allocator_.get(); }

    RuxXsdGeneratedTest() { RuxStringConstructDefault(&out_, allocator_.get()); }

    RuxTestAllocator allocator_;
    RuxString out_;
    std::vector<RuxGenDocument*> documents_;
};

// Documents in the form the writer gives them (long names, no namespace), so that writing a parsed
// document must reproduce the text exactly.
struct Canonical
{
    const char* what;
    const char* text;
    bool schemaValid;  // holds no kept unknown element (xmllint would reject those)
};

const Canonical kCanonical[] = {
    {"required members only",
     R"(<document version="3"><title></title><mode>dark</mode></document>)", true},
    {"every member",
     R"(<document version="3" name="n&amp;m&lt;&quot;>" shade="pale" enabled="true" unparsedAttr="u">)"
     R"(<title>T &lt;1> 'q'</title><mode>pale</mode><count>-5</count><big>-9000000000</big>)"
     R"(<small>65535</small><huge>18446744073709551615</huge><level>7</level>)"
     R"(<color>light blue</color><label lang="en" unparsedAttr="z">lbl &amp; text</label>)"
     R"(<data>AAEC/w==</data><flag>false</flag><tag>a</tag><tag></tag><number>1</number>)"
     R"(<number>4294967295</number><item key="k1"><value>1</value></item><item key="k2"></item>)"
     R"(<command urgent="true" seq="4" unparsedAttr="w"><id>9</id><note>nn</note><start>go</start>)"
     R"(</command><command><id>10</id><stop>3</stop></command>)"
     R"(<event>&lt;inner a=&quot;1&quot;>t&lt;/inner></event><add>x</add><remove>4</remove><add>y</add>)"
     R"(<key><salt>s</salt><mki>m</mki><length>16</length></key><list><entry>e1</entry><entry>e2</entry></list>)"
     R"(<strict a="s"><x>xx</x></strict><pair key="p"><value>5</value></pair></document>)",
     true},
    {"optional group absent, repeated choice of one kind",
     R"(<document version="3"><title>t</title><mode>dark</mode><remove>1</remove><remove>2</remove>)"
     R"(<key><salt></salt></key></document>)",
     true},
    {"text alternative",
     R"(<document version="3"><title>t</title><mode>dark</mode><text>x</text></document>)", true},
    {"enumeration alternative",
     R"(<document version="3"><title>t</title><mode>dark</mode><shade>pale</shade></document>)",
     true},
    {"kept XML alternative, attribute values escaped again",
     R"(<document version="3"><title>t</title><mode>dark</mode><zz q="&amp;&lt;&quot;>">k<y></y></zz></document>)",
     false},
    {"kept XML of a record, after its known members",
     R"(<document version="3"><title>t</title><mode>dark</mode><item key="k"><value>2</value><a></a>)"
     R"(<b c="1">t</b></item></document>)",
     false},
};

TEST_F(RuxXsdGeneratedTest, ParseWriteParseKeepsEveryConstruct)
{
    for (const Canonical& row : kCanonical)
    {
        SCOPED_TRACE(row.what);
        RuxGenDocument* first = Parse(row.text);
        ASSERT_NE(nullptr, first);
        EXPECT_EQ(row.text, Encode(first));
        RuxGenDocument* again = Parse(Encode(first));
        ASSERT_NE(nullptr, again);
        EXPECT_TRUE(RuxGenDocumentEqual(first, again));
        // The short names are read as well as written.
        RuxGenDocument* compact = Parse(Encode(first, true));
        ASSERT_NE(nullptr, compact);
        EXPECT_TRUE(RuxGenDocumentEqual(first, compact));
        EXPECT_EQ(row.text, Encode(compact));
    }
}

TEST_F(RuxXsdGeneratedTest, WrittenDocumentsAreValidUnderTheSchema)
{
    for (const Canonical& row : kCanonical)
    {
        if (!row.schemaValid)
            continue;
        SCOPED_TRACE(row.what);
        RuxGenDocument* d = Parse(row.text);
        ASSERT_NE(nullptr, d);
        const std::string written = Encode(d, false, true);
        EXPECT_EQ(0, written.find("<RuxGen:document xmlns:RuxGen=\"https://schemas.nabro.invalid/"
                                  "ns/RuxGenTest.xsd\" version=\"3\""));
        const auto [status, printed] = XmlLint("RuxGenTest.xsd", written);
        EXPECT_EQ(0, status) << printed << written;
    }
    // The check is real: short names are not in the schema.
    EXPECT_NE(0, XmlLint("RuxGenTest.xsd", Encode(Parse(kCanonical[1].text), true, true)).first);
    // Kept XML is written back as stored: with its namespace declared it validates too.
    RuxGenDocument* d = Parse(kCanonical[0].text);
    ASSERT_NE(nullptr, d);
    RuxGenBody body;
    ASSERT_NE(nullptr,
              RuxGenBodyConstructUnparsed(&body, R"(<f:x xmlns:f="urn:other">1</f:x>)", a()));
    ASSERT_NE(nullptr, RuxGenDocumentSetBody(d, &body));
    RuxGenBodyDestruct(&body);
    const auto [status, printed] = XmlLint("RuxGenTest.xsd", Encode(d, false, true));
    EXPECT_EQ(0, status) << printed;
}

TEST_F(RuxXsdGeneratedTest, ParsedValuesLandInTheirMembers)
{
    const RuxGenDocument* d = Parse(kCanonical[1].text);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(3, *RuxGenDocumentGetVersionAttribute(d));
    EXPECT_STREQ("n&m<\">", RuxGenDocumentGetNameAttribute(d));
    EXPECT_EQ(RUXGENSHADE_pale, *RuxGenDocumentGetShadeAttribute(d));
    EXPECT_TRUE(*RuxGenDocumentGetEnabledAttribute(d));
    EXPECT_STREQ("u", RuxGenDocumentGetUnparsedAttr(d));
    EXPECT_STREQ("T <1> 'q'", RuxGenDocumentGetTitle(d));
    EXPECT_EQ(RUXGENSHADE_pale, *RuxGenDocumentGetMode(d));
    EXPECT_EQ(-5, *RuxGenDocumentGetCount(d));
    EXPECT_EQ(-9000000000, *RuxGenDocumentGetBig(d));
    EXPECT_EQ(65535, *RuxGenDocumentGetSmall(d));
    EXPECT_EQ(18446744073709551615u, *RuxGenDocumentGetHuge(d));
    EXPECT_EQ(7u, *RuxGenDocumentGetLevel(d));
    EXPECT_EQ(RUXGENCOLOR_light_blue, *RuxGenDocumentGetColor(d));
    const RuxGenLabel* label = RuxGenDocumentGetLabel(d);
    EXPECT_STREQ("lbl & text", RuxGenLabelGetTextCStr(label));
    EXPECT_STREQ("en", RuxGenLabelGetLangCStr(label));
    EXPECT_STREQ("z", RuxGenLabelGetUnparsedAttrCStr(label));
    const RuxDataBuffer* data = RuxGenDocumentGetData(d);
    ASSERT_EQ(4u, RuxDataBufferGetLength(data));
    EXPECT_EQ(0xFF, RuxDataBufferGetDataConst(data)[3]);
    EXPECT_FALSE(*RuxGenDocumentGetFlag(d));

    const RuxVector_RuxString* tags = RuxGenDocumentGetTags(d);
    ASSERT_EQ(2u, RuxVector_RuxStringSize(tags));
    EXPECT_EQ("", Str(RuxVector_RuxStringAtConst(tags, 1)));
    EXPECT_EQ(4294967295u, *RuxVector_RuxUintAtConst(RuxGenDocumentGetNumbers(d), 1));
    const RuxVector_RuxGenItem* items = RuxGenDocumentGetItems(d);
    ASSERT_EQ(2u, RuxVector_RuxGenItemSize(items));
    EXPECT_STREQ("k2", RuxGenItemGetKeyAttribute(RuxVector_RuxGenItemAtConst(items, 1)));
    EXPECT_EQ(nullptr, RuxGenItemGetValue(RuxVector_RuxGenItemAtConst(items, 1)));

    // The extended base: inherited members and attribute, own choice and attributes.
    const RuxVector_RuxGenCommand* commands = RuxGenDocumentGetCommands(d);
    ASSERT_EQ(2u, RuxVector_RuxGenCommandSize(commands));
    const RuxGenCommand* command = RuxVector_RuxGenCommandAtConst(commands, 0);
    EXPECT_EQ(9u, *RuxGenCommandGetId(command));
    EXPECT_STREQ("nn", RuxGenCommandGetNote(command));
    EXPECT_TRUE(*RuxGenCommandGetUrgentAttribute(command));
    EXPECT_EQ(4u, *RuxGenCommandGetSeqAttribute(command));
    EXPECT_STREQ("w", RuxGenCommandGetUnparsedAttr(command));
    EXPECT_STREQ("go", RuxGenCommandGetStart(command));
    EXPECT_EQ(nullptr, RuxGenCommandGetStop(command));
    EXPECT_EQ(3u, *RuxGenCommandGetStop(RuxVector_RuxGenCommandAtConst(commands, 1)));
    EXPECT_EQ(nullptr,
              RuxGenCommandGetUrgentAttribute(RuxVector_RuxGenCommandAtConst(commands, 1)));

    EXPECT_STREQ("<inner a=\"1\">t</inner>", RuxGenDocumentGetEvent(d));
    const RuxGenKey* key = RuxGenDocumentGetKey(d);
    EXPECT_STREQ("s", RuxGenKeyGetSalt(key));
    const RuxGenKeyId* id = RuxGenKeyGetId(key);
    ASSERT_NE(nullptr, id);
    EXPECT_STREQ("m", RuxGenKeyIdGetMki(id));
    EXPECT_EQ(16u, *RuxGenKeyIdGetLength(id));
    EXPECT_EQ(nullptr, RuxGenKeyGetId(RuxGenDocumentGetKey(Parse(kCanonical[2].text))));
    const RuxVector_RuxGenEntry* entries = RuxGenDocumentGetEntries(d);
    ASSERT_EQ(3u, RuxVector_RuxGenEntrySize(entries));
    EXPECT_STREQ("x", RuxGenEntryGetAdd(RuxVector_RuxGenEntryAtConst(entries, 0)));
    EXPECT_EQ(4u, *RuxGenEntryGetRemove(RuxVector_RuxGenEntryAtConst(entries, 1)));
    EXPECT_STREQ("y", RuxGenEntryGetAdd(RuxVector_RuxGenEntryAtConst(entries, 2)));
    EXPECT_EQ(2u, RuxVector_RuxStringSize(RuxGenListGetEntry(RuxGenDocumentGetList(d))));
    EXPECT_STREQ("s", RuxGenStrictGetAAttribute(RuxGenDocumentGetStrict(d)));
    const RuxGenBody* body = RuxGenDocumentGetBody(d);
    EXPECT_EQ(RUXGENBODY_pair, RuxGenBodyGetKind(body));
    EXPECT_EQ(5, *RuxGenItemGetValue(RuxGenBodyGetPair(body)));
}

TEST_F(RuxXsdGeneratedTest, AnyTypeElementKeepsItsInnerXmlAsText)
{
    RuxGenDocument* d = Parse(R"(<document version="3"><title>t</title><mode>dark</mode>)"
                              R"(<event>a<in x='&amp;'>b<deep/></in>c</event></document>)");
    ASSERT_NE(nullptr, d);
    EXPECT_STREQ(R"(a<in x="&amp;">b<deep></deep></in>c)", RuxGenDocumentGetEvent(d));
    // Written as escaped text, it parses back to the same text.
    RuxGenDocument* again = Parse(Encode(d));
    ASSERT_NE(nullptr, again);
    EXPECT_STREQ(RuxGenDocumentGetEvent(d), RuxGenDocumentGetEvent(again));
}

TEST_F(RuxXsdGeneratedTest, CompactFormUsesShortNamesForElementsOnly)
{
    RuxGenDocument* d = Parse(kCanonical[1].text);
    ASSERT_NE(nullptr, d);
    const std::string compact = Encode(d, true);
    for (const char* expected :
         {"<t>T", "<col>light blue</col>", "<lbl lang=\"en\"", "<n>1</n>",
          "<it key=\"k1\"><v>1</v></it>", "<cmd urgent=\"true\" seq=\"4\"",
          "<i>9</i><n>nn</n><s>go</s></cmd>", "<mode>pale</mode>", "<big>", "<tag>a</tag>",
          "<pair key=\"p\"><v>5</v></pair>", "<mki>m</mki><len>16</len>"})
        EXPECT_NE(std::string::npos, compact.find(expected)) << expected << "\n" << compact;
    EXPECT_EQ(std::string::npos, compact.find("<title>"));
}

// Construction leaves defined values: numbers 0, enumerations outside their table, strings and
// vectors empty, optional members absent.
TEST_F(RuxXsdGeneratedTest, ConstructionLeavesDefinedValues)
{
    RuxGenDocument d;
    ASSERT_EQ(&d, RuxGenDocumentConstructDefaultInternal_(&d, a()));
    EXPECT_EQ(RUX_XSD_ENUM_UNSET, static_cast<uint32_t>(*RuxGenDocumentGetMode(&d)));
    EXPECT_EQ(0, *RuxGenDocumentGetVersionAttribute(&d));
    EXPECT_STREQ("", RuxGenDocumentGetTitle(&d));
    EXPECT_EQ(nullptr, RuxGenDocumentGetCount(&d));
    EXPECT_EQ(nullptr, RuxGenDocumentGetTags(&d));
    EXPECT_EQ(nullptr, RuxGenDocumentGetBody(&d));
    EXPECT_EQ(nullptr, RuxGenDocumentGetNameAttribute(&d));
    EXPECT_STREQ("ERROR!", RuxGenShadeGetName(*RuxGenDocumentGetMode(&d)));
    // An unset enumeration is written as an empty element.
    EXPECT_EQ(R"(<document version="0"><title></title><mode></mode></document>)", Encode(&d));
    RuxGenDocumentDestruct(&d);

    RuxGenCommand command;
    RuxGenCommandConstructDefaultInternal_(&command, a());
    EXPECT_EQ(0u, *RuxGenCommandGetId(&command));
    EXPECT_EQ(0u, RuxGenCommandBodyGetKind(RuxGenCommandGetBody(&command)));
    RuxGenCommandDestruct(&command);
}

// A required element a peer leaves out is not reported; it keeps its defined default. An
// enumeration text nobody knows leaves the value unset, never "dark" (0).
TEST_F(RuxXsdGeneratedTest, MissingOrUnknownValuesParseToDefinedValues)
{
    const RuxGenDocument* empty = Parse(R"(<document version="3"></document>)");
    ASSERT_NE(nullptr, empty);
    EXPECT_STREQ("", RuxGenDocumentGetTitle(empty));
    EXPECT_EQ(RUX_XSD_ENUM_UNSET, static_cast<uint32_t>(*RuxGenDocumentGetMode(empty)));

    const RuxGenDocument* d =
        Parse(R"(<document version="3" shade="bright"><title>t</title><mode>bright</mode>)"
              R"(<command seq="1"></command><shade>bright</shade></document>)");
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(RUX_XSD_ENUM_UNSET, static_cast<uint32_t>(*RuxGenDocumentGetMode(d)));
    EXPECT_EQ(RUX_XSD_ENUM_UNSET, static_cast<uint32_t>(*RuxGenDocumentGetShadeAttribute(d)));
    EXPECT_EQ(RUX_XSD_ENUM_UNSET,
              static_cast<uint32_t>(*RuxGenBodyGetShade(RuxGenDocumentGetBody(d))));
    const RuxVector_RuxGenCommand* commands = RuxGenDocumentGetCommands(d);
    ASSERT_NE(nullptr, commands);
    ASSERT_EQ(1u, RuxVector_RuxGenCommandSize(commands));
    EXPECT_EQ(0u, *RuxGenCommandGetId(RuxVector_RuxGenCommandAtConst(commands, 0)));

    const RuxGenDocument* octal =
        Parse(R"(<document version="3"><title>t</title><mode>dark</mode><count>012x</count>)"
              R"(<level>0x10</level><flag>TRUE</flag></document>)");
    ASSERT_NE(nullptr, octal);
    EXPECT_EQ(10, *RuxGenDocumentGetCount(octal));
    EXPECT_TRUE(*RuxGenDocumentGetFlag(octal));
    EXPECT_EQ(16u, *RuxGenDocumentGetLevel(octal));
}

TEST_F(RuxXsdGeneratedTest, UnknownAttributeFailsOnlyWhereNoCatchAllTakesIt)
{
    struct Row
    {
        const char* text;
        const char* error;  // null: parses
    };
    const Row rows[] = {
        {R"(<document version="3"><title>t</title><mode>dark</mode><strict x="1"></strict></document>)",
         "Attribute \"x\" NOT FOUND."},
        {R"(<document version="3"><title>t</title><mode>dark</mode><strict a="1" p:a="2"></strict></document>)",
         "Attribute \"p:a\" NOT FOUND."},
        {R"(<document version="3" x="1" y="2" xmlns:p="urn:p"><title>t</title></document>)",
         nullptr},
        {R"(<document><title>t</title></document>)", "XML: Semantic error"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.text);
        RuxXsdParser parser;
        ASSERT_NE(nullptr, RuxXsdParserConstruct(&parser, RuxGenDocumentGetSchema(), a()));
        RuxXsdBufferSource source;
        void* result = RuxXsdParserSynchronizedParse(
            &parser, RuxXsdBufferSourceConstruct(&source, row.text, strlen(row.text)));
        if (row.error)
        {
            EXPECT_EQ(nullptr, result);
            EXPECT_STREQ(row.error, RuxStringCStr(RuxXsdParserGetError(&parser)));
        }
        else
        {
            ASSERT_NE(nullptr, result);
            auto* d = static_cast<RuxGenDocument*>(result);
            // The catch-all keeps the value of the last unknown attribute.
            EXPECT_STREQ("2", RuxGenDocumentGetUnparsedAttr(d));
            RuxGenDocumentDestroy(d);
        }
        RuxXsdParserDestruct(&parser);
    }
    // The imported vocabulary's base type has no catch-all either.
    EXPECT_EQ(nullptr,
              RuxGenHeaderParseCStr(R"(<header urgent="true" x="1"><id>1</id></header>)", a()));
}

// Assignment of an optional member by the presence in source and destination: both, assigned;
// source only, copied; destination only, destroyed; neither, nothing.
TEST_F(RuxXsdGeneratedTest, AssignFollowsThePresenceOfEachOptionalMember)
{
    const char* with = R"(<document version="3" name="src"><title>s</title><mode>dark</mode>)"
                       R"(<count>1</count><label>from source</label><key><salt>a</salt></key>)"
                       R"(<text>body</text></document>)";
    const char* other = R"(<document version="3" name="dst"><title>d</title><mode>pale</mode>)"
                        R"(<count>2</count><label>from destination</label><key><salt>b</salt>)"
                        R"(<mki>x</mki><length>1</length></key><pair key="k"></pair></document>)";
    const char* without = R"(<document version="3"><title>n</title><mode>pale</mode></document>)";
    const struct
    {
        const char* source;
        const char* destination;
    } rows[] = {{with, other}, {with, without}, {without, other}, {without, without}};
    for (const auto& row : rows)
    {
        const RuxGenDocument* source = Parse(row.source);
        RuxGenDocument* destination = Parse(row.destination);
        ASSERT_TRUE(source && destination);
        ASSERT_EQ(destination, RuxGenDocumentAssign(destination, source));
        EXPECT_TRUE(RuxGenDocumentEqual(destination, source));
        EXPECT_EQ(Encode(source), Encode(destination));
        EXPECT_EQ(RuxGenDocumentGetCount(source) == nullptr,
                  RuxGenDocumentGetCount(destination) == nullptr);
    }
    // Content assignment leaves the attributes of the destination.
    RuxGenDocument* destination = Parse(other);
    ASSERT_EQ(destination, RuxGenDocumentAssignContent(destination, Parse(with)));
    EXPECT_STREQ("dst", RuxGenDocumentGetNameAttribute(destination));
    EXPECT_STREQ("s", RuxGenDocumentGetTitle(destination));
    // The record keeps its own allocator, so a parsed document still goes back to the allocator
    // it came from after a record of another allocator was assigned to it.
    RuxTestAllocator otherAllocator;
    RuxGenDocument built;
    ASSERT_NE(nullptr,
              RuxGenDocumentConstruct(&built, "o", RUXGENSHADE_dark, 3, otherAllocator.get()));
    ASSERT_EQ(destination, RuxGenDocumentAssign(destination, &built));
    RuxGenDocumentDestruct(&built);
    // Self-assignment changes nothing.
    const std::string before = Encode(destination);
    ASSERT_EQ(destination, RuxGenDocumentAssign(destination, destination));
    EXPECT_EQ(before, Encode(destination));
}

TEST_F(RuxXsdGeneratedTest, ChoiceSetReplacesTheAlternativeAcrossKinds)
{
    RuxGenBody body;
    ASSERT_EQ(&body, RuxGenBodyConstructDefault(&body, a()));
    EXPECT_EQ(0u, RuxGenBodyGetKind(&body));
    RuxStringClear(&out_);
    EXPECT_TRUE(RuxGenBodyEncode(&body, "ignored", nullptr, nullptr, false, &out_));
    EXPECT_EQ("", Str(&out_));

    EXPECT_STREQ("one", RuxGenBodySetText(&body, "one"));
    EXPECT_EQ(RUXGENBODY_text, RuxGenBodyGetKind(&body));
    RuxGenItem pair;
    ASSERT_NE(nullptr, RuxGenItemConstruct(&pair, "k", a()));
    RuxGenItemSetValue(&pair, 6);
    ASSERT_NE(nullptr, RuxGenBodySetPair(&body, &pair));
    EXPECT_EQ(RUXGENBODY_pair, RuxGenBodyGetKind(&body));
    EXPECT_EQ(nullptr, RuxGenBodyGetText(&body));
    EXPECT_EQ(6, *RuxGenItemGetValue(RuxGenBodyGetPair(&body)));
    // A value that lies inside the alternative it replaces.
    ASSERT_NE(nullptr, RuxGenBodySetPair(&body, RuxGenBodyGetPair(&body)));
    EXPECT_STREQ("k", RuxGenItemGetKeyAttribute(RuxGenBodyGetPair(&body)));
    ASSERT_NE(nullptr, RuxGenBodySetShade(&body, RUXGENSHADE_dark));
    EXPECT_EQ(nullptr, RuxGenBodyGetPair(&body));
    EXPECT_STREQ("<x/>", RuxGenBodySetUnparsed(&body, "<x/>"));
    EXPECT_EQ(RUXGENBODY_unparsed, RuxGenBodyGetKind(&body));
    RuxStringClear(&out_);
    EXPECT_TRUE(RuxGenBodyEncode(&body, "ignored", nullptr, nullptr, true, &out_));
    EXPECT_EQ("<x/>", Str(&out_));

    // Assignment and copy between kinds.
    RuxGenBody other;
    ASSERT_NE(nullptr, RuxGenBodyConstructPair(&other, &pair, a()));
    ASSERT_EQ(&body, RuxGenBodyAssign(&body, &other));
    EXPECT_EQ(RUXGENBODY_pair, RuxGenBodyGetKind(&body));
    EXPECT_TRUE(RuxGenBodyEqual(&body, &other));
    RuxGenBody copy;
    ASSERT_EQ(&copy, RuxGenBodyConstructCopy(&copy, &body));
    EXPECT_TRUE(RuxGenBodyEqual(&copy, &other));
    RuxGenBodyDestruct(&copy);
    RuxGenBodyDestruct(&other);
    RuxGenBodyDestruct(&body);
    EXPECT_EQ(0u, RuxGenBodyGetKind(&body));
    RuxGenItemDestruct(&pair);

    const struct
    {
        uint32_t kind;
        const char* name;
    } names[] = {{0, "Unknown enum"},     {1, "RUXGENBODY_text"},     {2, "RUXGENBODY_pair"},
                 {3, "RUXGENBODY_shade"}, {4, "RUXGENBODY_unparsed"}, {5, "Unknown enum"}};
    for (const auto& row : names) EXPECT_STREQ(row.name, RuxGenBodyGetName(row.kind));
    EXPECT_STREQ("light blue", RuxGenColorGetName(RUXGENCOLOR_light_blue));
    EXPECT_STREQ("ERROR!", RuxGenColorGetName(static_cast<RuxGenColor>(3)));
}

TEST_F(RuxXsdGeneratedTest, ConstructTakesTheRequiredMembers)
{
    // A required repeated element with no item: null before anything is made.
    RuxGenList list;
    const char* entries[] = {"a", "b&"};
    EXPECT_EQ(nullptr, RuxGenListConstruct(&list, entries, 0, a()));
    EXPECT_EQ(0u, allocator_.liveBlocks());
    ASSERT_EQ(&list, RuxGenListConstruct(&list, entries, 2, a()));
    EXPECT_EQ("b&", Str(RuxVector_RuxStringAtConst(RuxGenListGetEntry(&list), 1)));
    RuxStringClear(&out_);
    EXPECT_TRUE(RuxGenListEncode(&list, "list", nullptr, nullptr, false, &out_));
    EXPECT_EQ("<list><entry>a</entry><entry>b&amp;</entry></list>", Str(&out_));
    RuxGenListDestruct(&list);

    // An extension takes its base's required members first, and forwards the base's accessors.
    RuxGenCommandBody body;
    RuxGenCommandBodyConstructStop(&body, 2, a());
    RuxGenCommand command;
    ASSERT_EQ(&command, RuxGenCommandConstruct(&command, 7, &body, a()));
    RuxGenCommandBodyDestruct(&body);
    EXPECT_EQ(7u, *RuxGenHeaderGetId(RuxGenCommandGetHeader(&command)));
    EXPECT_STREQ("n", RuxGenCommandSetNote(&command, "n"));
    ASSERT_NE(nullptr, RuxGenCommandSetUrgentAttribute(&command, true));
    EXPECT_STREQ("go", RuxGenCommandSetStart(&command, "go"));
    RuxStringClear(&out_);
    EXPECT_TRUE(RuxGenCommandEncode(&command, "command", nullptr, nullptr, false, &out_));
    EXPECT_EQ(R"(<command urgent="true"><id>7</id><note>n</note><start>go</start></command>)",
              Str(&out_));
    // The base part's content without its attributes, as the parser stores it.
    RuxGenHeader header;
    RuxGenHeaderConstruct(&header, 8, a());
    ASSERT_EQ(&command, RuxGenCommandSetHeaderContent(&command, &header));
    EXPECT_EQ(8u, *RuxGenCommandGetId(&command));
    EXPECT_EQ(nullptr, RuxGenCommandGetNote(&command));
    EXPECT_TRUE(*RuxGenCommandGetUrgentAttribute(&command));
    ASSERT_EQ(&command, RuxGenCommandSetHeader(&command, &header));
    EXPECT_EQ(nullptr, RuxGenCommandGetUrgentAttribute(&command));
    RuxGenHeaderDestruct(&header);
    RuxGenCommandDestruct(&command);

    RuxGenDocument d;
    ASSERT_EQ(&d, RuxGenDocumentConstruct(&d, "t", RUXGENSHADE_pale, 3, a()));
    EXPECT_EQ(R"(<document version="3"><title>t</title><mode>pale</mode></document>)", Encode(&d));
    RuxGenDocumentDestruct(&d);
    EXPECT_EQ(nullptr, RuxGenDocumentConstruct(&d, nullptr, RUXGENSHADE_pale, 3, a()));
}

TEST_F(RuxXsdGeneratedTest, RecordsCompareMemberByMember)
{
    const char* text = kCanonical[1].text;
    const RuxGenDocument* a1 = Parse(text);
    const RuxGenDocument* a2 = Parse(text);
    ASSERT_TRUE(a1 && a2);
    EXPECT_TRUE(RuxGenDocumentEqual(a1, a2));
    EXPECT_FALSE(RuxGenDocumentLess(a1, a2));
    EXPECT_FALSE(RuxGenDocumentLess(a2, a1));

    // Each pair differs in one place; the first of each pair comes first.
    const struct
    {
        const char* smaller;
        const char* larger;
    } rows[] = {
        {R"(<document version="3"><title>t</title><mode>dark</mode></document>)",
         R"(<document version="3"><title>t</title><mode>dark</mode><count>-1</count></document>)"},
        {R"(<document version="3"><title>t</title><mode>dark</mode><count>1</count></document>)",
         R"(<document version="3"><title>t</title><mode>dark</mode><count>2</count></document>)"},
        {R"(<document version="3"><title>a</title><mode>dark</mode></document>)",
         R"(<document version="3"><title>b</title><mode>dark</mode></document>)"},
        {R"(<document version="3"><title>t</title><mode>dark</mode><tag>a</tag></document>)",
         R"(<document version="3"><title>t</title><mode>dark</mode><tag>a</tag><tag>a</tag></document>)"},
        {R"(<document version="3"><title>t</title><mode>dark</mode><item key="a"></item></document>)",
         R"(<document version="3"><title>t</title><mode>dark</mode><item key="b"></item></document>)"},
        {R"(<document version="3"><title>t</title><mode>dark</mode><text>z</text></document>)",
         R"(<document version="3"><title>t</title><mode>dark</mode><pair key="a"></pair></document>)"},
        {R"(<document version="3"><title>t</title><mode>dark</mode></document>)",
         R"(<document version="3" enabled="false"><title>t</title><mode>dark</mode></document>)"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.larger);
        const RuxGenDocument* small = Parse(row.smaller);
        const RuxGenDocument* large = Parse(row.larger);
        ASSERT_TRUE(small && large);
        EXPECT_FALSE(RuxGenDocumentEqual(small, large));
        EXPECT_TRUE(RuxGenDocumentLess(small, large));
        EXPECT_FALSE(RuxGenDocumentLess(large, small));
    }
}

// Writing stops at the first part that cannot be written, inside vectors too: a document that is
// reported written is complete. The output has room for exactly n bytes, for every n, and only the
// one allocation that would grow it beyond fails; later ones succeed.
TEST_F(RuxXsdGeneratedTest, FailedWriteIsNeverReportedAsWritten)
{
    std::string text = kCanonical[1].text;
    text.erase(text.find("<data>"), std::strlen("<data>AAEC/w==</data>"));
    text.replace(text.find("<item key=\"k2\"></item>"), std::strlen("<item key=\"k2\"></item>"),
                 "<item key=\"k2\"><q>1</q><r></r></item>");
    RuxGenDocument* d = Parse(text);
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(text, Encode(d));
    RuxTestAllocator outputAllocator;
    for (size_t room = 0; room <= text.size(); ++room)
    {
        RuxString output;
        RuxStringConstructDefault(&output, outputAllocator.get());
        ASSERT_TRUE(RuxStringReserve(&output, room));
        outputAllocator.failOnce(1);
        const bool written = RuxGenDocumentEncodeRoot(d, false, false, &output);
        EXPECT_EQ(room == text.size(), written) << room;
        if (written)
        {
            EXPECT_EQ(text, Str(&output));
        }
        RuxStringDestruct(&output);
    }
}

// Parsing under memory exhaustion at every allocation: either no document, or the whole one, and
// nothing leaks.
TEST_F(RuxXsdGeneratedTest, ParseUnderAllocationFailureGivesNothingOrEverything)
{
    RuxGenDocument* expected = Parse(kCanonical[1].text);
    ASSERT_NE(nullptr, expected);
    RuxTestAllocator parseAllocator;
    for (long n = 0;; ++n)
    {
        parseAllocator.failAfter(n);
        RuxGenDocument* d = RuxGenDocumentCreateFromXml(kCanonical[1].text, parseAllocator.get());
        parseAllocator.failAfter(-1);
        if (d)
        {
            EXPECT_TRUE(RuxGenDocumentEqual(expected, d)) << n << "\n" << Encode(d);
            RuxGenDocumentDestroy(d);
        }
        ASSERT_EQ(0u, parseAllocator.liveBlocks()) << n;
        if (d)
            break;
        ASSERT_LT(n, 5000);
    }
    // One failing allocation with every later one granted: a string whose copy failed must not
    // read as empty.
    parseAllocator.clearRecord();
    RuxGenDocumentDestroy(RuxGenDocumentCreateFromXml(kCanonical[1].text, parseAllocator.get()));
    const long allocations = static_cast<long>(parseAllocator.sizes().size());
    for (long k = 1; k <= allocations; ++k)
    {
        parseAllocator.failOnce(k);
        RuxGenDocument* d = RuxGenDocumentCreateFromXml(kCanonical[1].text, parseAllocator.get());
        parseAllocator.failOnce(0);
        if (d)
        {
            EXPECT_TRUE(RuxGenDocumentEqual(expected, d)) << k << "\n" << Encode(d);
            RuxGenDocumentDestroy(d);
        }
        ASSERT_EQ(0u, parseAllocator.liveBlocks()) << k;
    }
}

TEST_F(RuxXsdGeneratedTest, DocumentInterface)
{
    EXPECT_EQ(3, RuxGenDocumentGetProtocolVersion());
    const struct
    {
        const char* version;
        bool supported;
    } rows[] = {{"3", true}, {"2", false}, {"0x3", true}, {"4", false}};
    for (const auto& row : rows)
    {
        const std::string text = std::string("<document version=\"") + row.version +
                                 "\"><title>t</title><mode>dark</mode></document>";
        EXPECT_EQ(row.supported, RuxGenDocumentHasSupportedVersion(Parse(text))) << row.version;
    }
    EXPECT_FALSE(RuxGenDocumentHasSupportedVersion(nullptr));
    EXPECT_EQ(nullptr, RuxGenDocumentCreateFromXml(nullptr, a()));
    EXPECT_EQ(nullptr, RuxGenDocumentCreateFromXml("<document version=\"3\">", a()));
    EXPECT_EQ(nullptr, RuxGenDocumentCreateFromXml("<other/>", a()));
    RuxGenDocumentDestroy(nullptr);

    // The imported vocabulary names its operations the other way (ParseCStr, WriteDocument).
    RuxGenHeader* header = RuxGenHeaderParseCStr(
        R"(<RuxGenBase:header xmlns:RuxGenBase="urn:x" urgent="TRUE"><i>5</i><n>x</n></RuxGenBase:header>)",
        a());
    ASSERT_NE(nullptr, header);
    RuxStringClear(&out_);
    ASSERT_TRUE(RuxGenHeaderWriteDocument(header, true, false, &out_));
    EXPECT_EQ(
        R"(<RuxGenBase:header xmlns:RuxGenBase="https://schemas.nabro.invalid/ns/RuxGenTestBase.xsd" urgent="true"><id>5</id><note>x</note></RuxGenBase:header>)",
        Str(&out_));
    const auto [status, printed] = XmlLint("RuxGenTestBase.xsd", Str(&out_));
    EXPECT_EQ(0, status) << printed;
    RuxGenHeaderDestroy(header);

    // Counted initialisation, through the imported vocabulary's.
    ASSERT_TRUE(RuxGenTestInitialize());
    ASSERT_TRUE(RuxGenTestInitialize());
    RuxGenTestUninitialize();
    RuxGenTestUninitialize();
}

// A "write" vocabulary that also offers the "encode" names: each such name must reach the
// operation of the same role, whichever string form it takes.
TEST_F(RuxXsdGeneratedTest, SecondFamilyNamesReachTheSameOperations)
{
    RuxString label;
    RuxStringConstructCStr(&label, "a&b", a());
    RuxGenFamEntry byText, byString, byEncodeString;
    ASSERT_NE(nullptr, RuxGenFamEntryConstruct(&byText, "a&b", 4, a()));     // encode: texts
    ASSERT_NE(nullptr, RuxGenFamEntryConstruct(&byString, &label, 4, a()));  // write: RuxString
    ASSERT_NE(nullptr, RuxGenFamEntryConstructWithString_(&byEncodeString, &label, 4, a()));
    EXPECT_TRUE(RuxGenFamEntryEqual(&byText, &byString));
    EXPECT_TRUE(RuxGenFamEntryEqual(&byText, &byEncodeString));
    RuxGenFamEntryDestruct(&byEncodeString);
    RuxStringDestruct(&label);

    // Encode and Write of the same record, compact or not, give the same text.
    RuxGenFamEntrySetTone(&byText, RUXGENFAMTONE_high);
    for (const bool compact : {false, true})
    {
        RuxString written;
        RuxStringConstructDefault(&written, a());
        RuxStringClear(&out_);
        ASSERT_TRUE(RuxGenFamEntryEncode(&byText, "entry", nullptr, nullptr, compact, &out_));
        ASSERT_TRUE(RuxGenFamEntryWrite(&byText, "entry", nullptr, nullptr, compact, &written));
        EXPECT_EQ(Str(&written), Str(&out_));
        EXPECT_EQ(compact ? R"(<entry id="4" tone="high"><l>a&amp;b</l></entry>)"
                          : R"(<entry id="4" tone="high"><label>a&amp;b</label></entry>)",
                  Str(&out_));
        RuxStringDestruct(&written);
    }

    // The further name of AssignContent keeps the target's attributes; Assign takes them over.
    RuxGenFamEntrySetWeight(&byString, 9);
    ASSERT_NE(nullptr, RuxGenFamEntryAssignKeepingAttributes(&byString, &byText));
    EXPECT_EQ(nullptr, RuxGenFamEntryGetWeight(&byString));
    EXPECT_EQ(nullptr, RuxGenFamEntryGetTone(&byString));
    ASSERT_NE(nullptr, RuxGenFamEntryAssign(&byString, &byText));
    ASSERT_NE(nullptr, RuxGenFamEntryGetTone(&byString));
    EXPECT_EQ(RUXGENFAMTONE_high, *RuxGenFamEntryGetTone(&byString));

    // The named list writer: every item under the name given, in order, with the compact flag.
    RuxVector_RuxGenFamEntry list;
    RuxVector_RuxGenFamEntryConstructDefault(&list, a());
    ASSERT_TRUE(RuxVector_RuxGenFamEntryPushBack(&list, &byText));
    RuxGenFamEntrySetLabelCStr(&byString, "z");
    ASSERT_TRUE(RuxVector_RuxGenFamEntryPushBack(&list, &byString));
    RuxStringClear(&out_);
    ASSERT_TRUE(RuxGenFamEntriesWrite(&list, "e", nullptr, nullptr, true, &out_));
    EXPECT_EQ(R"(<e id="4" tone="high"><l>a&amp;b</l></e><e id="4" tone="high"><l>z</l></e>)",
              Str(&out_));
    EXPECT_FALSE(RuxGenFamEntriesWrite(nullptr, "e", nullptr, nullptr, true, &out_));
    EXPECT_FALSE(RuxGenFamEntriesWrite(&list, "e", nullptr, nullptr, true, nullptr));

    // Enumerations and choices: Xml2C/C2Xml are Parse/Append; a text alternative takes either form.
    RuxGenFamTone tone = RUXGENFAMTONE_low;
    RuxString text;
    RuxStringConstructCStr(&text, "high", a());
    RuxGenFamToneXml2C(&tone, &text);
    EXPECT_EQ(RUXGENFAMTONE_high, tone);
    RuxStringClear(&text);
    ASSERT_NE(nullptr, RuxGenFamToneC2Xml(RUXGENFAMTONE_low, &text));
    EXPECT_EQ("low", Str(&text));
    RuxGenFamNote note;
    ASSERT_NE(nullptr, RuxGenFamNoteConstructText(&note, "hi", a()));
    EXPECT_STREQ("hi", RuxGenFamNoteGetTextCStr(&note));
    RuxGenFamNote copy;
    ASSERT_NE(nullptr,
              RuxGenFamNoteConstructTextWithString_(&copy, RuxGenFamNoteGetText(&note), a()));
    EXPECT_TRUE(RuxGenFamNoteEqual(&note, &copy));
    RuxGenFamNoteDestruct(&copy);

    // The document interface under both names: parsed alike, written alike, one version.
    RuxGenFamList doc;
    RuxGenFamListConstruct(&doc, 2, a());
    RuxGenFamListSetEntries(&doc, &list);
    RuxGenFamListSetNote(&doc, &note);
    RuxStringClear(&out_);
    ASSERT_TRUE(RuxGenFamListEncodeRoot(&doc, true, false, &out_));
    RuxStringClear(&text);
    ASSERT_TRUE(RuxGenFamListWriteDocument(&doc, true, false, &text));
    EXPECT_EQ(Str(&text), Str(&out_));
    const auto [status, printed] = XmlLint("RuxGenTestFamilies.xsd", Str(&out_));
    EXPECT_EQ(0, status) << printed;
    const std::string written = Str(&out_);
    RuxGenFamList* byEncode = RuxGenFamListCreateFromXml(written.data(), written.size(), a());
    RuxGenFamList* byWrite = RuxGenFamListParseCStr(written.c_str(), a());
    ASSERT_NE(nullptr, byEncode);
    ASSERT_NE(nullptr, byWrite);
    EXPECT_TRUE(RuxGenFamListEqual(byEncode, &doc));
    EXPECT_TRUE(RuxGenFamListEqual(byWrite, &doc));
    EXPECT_EQ(2u, RuxGenFamListGetProtocolVersion());
    EXPECT_TRUE(RuxGenFamListHasSupportedVersion(byEncode));
    EXPECT_TRUE(RuxGenFamListIsVersionSupported(byWrite));
    RuxGenFamListDestroy(byEncode);
    RuxGenFamListDestroy(byWrite);
    RuxGenFamListDestruct(&doc);
    RuxGenFamNoteDestruct(&note);
    RuxStringDestruct(&text);
    RuxVector_RuxGenFamEntryDestruct(&list);
    RuxGenFamEntryDestruct(&byText);
    RuxGenFamEntryDestruct(&byString);
}
}  // namespace

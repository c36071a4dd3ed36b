// The schema generator's naming table and bare prefixes, through the records generated from
// RuxGenTestNames.xsd: the renamed operations, the null append of an enumeration value outside
// its list, the setters of required numbers answering the member, and a prefix written without a
// namespace on both tags of a record. Written documents are checked with xmllint.

#include "RuxGenTestNames.h"

#include <gtest/gtest.h>

#include <string>

#include "RuxGenTest.h"
#include "RuxTestAllocator.h"
#include "RuxTestPath.h"
#include "RuxXmlTestSupport.h"

namespace
{
using rux::xmltest::Str;

const std::string kSchema = RuxTestPath(RUX_XML_SCHEMA_DIR "/RuxGenTestNames.xsd");
const char* const kNs = "https://schemas.nabro.invalid/ns/RuxGenTestNames.xsd";

class RuxGenTestNamesTest : public ::testing::Test
{
protected:
    RuxGenTestNamesTest()
    {
        RuxStringConstructDefault(&out_, a());
        RuxGenNamQueryConstructDefault(&query_, a());
    }
    ~RuxGenTestNamesTest() override
    {
        RuxGenNamQueryDestruct(&query_);
        RuxStringDestruct(&out_);
        EXPECT_EQ(0u, allocator_.liveBlocks());
    }
    RuxAllocator* a() { return allocator_.get(); }
    // A query with every required member and the extension alternative.
    void Fill()
    {
        ASSERT_NE(nullptr, RuxGenNamQuerySetNameCStr(&query_, "n&<\">"));
        ASSERT_NE(nullptr, RuxGenNamQuerySetLimit(&query_, 20));
        ASSERT_NE(nullptr, RuxGenNamQuerySetOrder(&query_, RUXGENNAMORDER_ASC));
        ASSERT_NE(nullptr, RuxXsdChoiceRuxGenNamQuerySetExtension(&query_.choice, 77));
    }
    std::string Encode(const char* name, const char* prefix, const char* ns)
    {
        RuxStringClear(&out_);
        EXPECT_TRUE(RuxGenNamQueryEncode(&query_, name, prefix, ns, false, &out_));
        return Str(&out_);
    }

    RuxTestAllocator allocator_;
    RuxString out_;
    RuxGenNamQuery query_;
};

const char kContent[] =
    "<Name>n&amp;&lt;&quot;></Name><limit>20</limit><order>ASC</order>"
    "<Extension>77</Extension>";

TEST_F(RuxGenTestNamesTest, PrefixWithoutNamespaceIsWrittenBareOnBothTags)
{
    Fill();
    struct Row
    {
        const char* prefix;
        const char* ns;
        std::string expected;
    };
    const Row rows[] = {
        {nullptr, nullptr, std::string("<query>") + kContent + "</query>"},
        {"soapenv", nullptr, std::string("<soapenv:query>") + kContent + "</soapenv:query>"},
        {"soapenv", "", std::string("<soapenv:query>") + kContent + "</soapenv:query>"},
        {"n", kNs, std::string("<n:query xmlns:n=\"") + kNs + "\">" + kContent + "</n:query>"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.expected);
        EXPECT_EQ(row.expected, Encode("query", row.prefix, row.ns));
    }
    // The bare form is well-formed inside an element that declares the prefix; the namespace
    // form is valid against the schema.
    std::string printed;
    const std::string wrapped = std::string("<soapenv:Envelope xmlns:soapenv=\"urn:e\">") +
                                Encode("query", "soapenv", nullptr) + "</soapenv:Envelope>";
    EXPECT_EQ(0, rux::xmltest::RunCapturing("echo '" + wrapped + "' | xmllint --noout -", &printed))
        << printed;
    EXPECT_EQ(0, rux::xmltest::ValidateAgainstSchema(Encode("query", "n", kNs), kSchema, &printed))
        << printed;
}

TEST_F(RuxGenTestNamesTest, LandedVocabularyWritesMatchingTagsForAPrefixWithoutNamespace)
{
    RuxGenDocument* document = RuxGenDocumentCreateFromXml(
        "<document version=\"3\"><title>t</title><mode>dark</mode></document>", a());
    ASSERT_NE(nullptr, document);
    RuxStringClear(&out_);
    EXPECT_TRUE(RuxGenDocumentEncode(document, "document", "p", nullptr, false, &out_));
    EXPECT_EQ("<document version=\"3\"><title>t</title><mode>dark</mode></document>", Str(&out_));
    RuxGenDocumentDestroy(document);
}

TEST_F(RuxGenTestNamesTest, TableNamesAndBehaviourWords)
{
    // An enumeration value outside the list: the append answers null and appends nothing, the
    // writer writes the element empty and succeeds.
    RuxGenNamOrder order;
    RuxGenNamOrderConstructDefault(&order);
    RuxStringAppendCStr(&out_, "x");
    EXPECT_EQ(nullptr, RuxGenNamOrderAppendToString(order, &out_));
    EXPECT_EQ("x", Str(&out_));
    EXPECT_STREQ("ERROR!", RuxGenNamOrderToCStr(order));
    EXPECT_TRUE(RuxGenNamOrderEncode(order, "order", nullptr, nullptr, false, &out_));
    EXPECT_EQ("x<order></order>", Str(&out_));
    RuxString text;
    RuxStringConstructCStr(&text, "DESC", a());
    RuxGenNamOrderConvXml2C(&order, &text);
    RuxStringDestruct(&text);
    EXPECT_EQ(RUXGENNAMORDER_DESC, order);
    EXPECT_STREQ("DESC", RuxGenNamOrderToCStr(order));

    // A required number's setter answers the member.
    RuxInt* limit = RuxGenNamQuerySetLimit(&query_, -3);
    ASSERT_NE(nullptr, limit);
    EXPECT_EQ(-3, *limit);
    EXPECT_EQ(&query_.limit, limit);

    // The text getter is the bare name, the RuxString one is suffixed.
    RuxGenNamQuerySetNoteCStr(&query_, "nn");
    EXPECT_STREQ("nn", RuxGenNamQueryGetNote(&query_));
    EXPECT_EQ("nn", Str(RuxGenNamQueryGetNoteString(&query_)));
    EXPECT_EQ(nullptr, RuxGenNamQueryGetNote(nullptr));

    // Kind constants keep the element name with its first letter lowered, in a named enum.
    const RuxXsdChoiceRuxGenNamQueryType kinds[] = {RUXXSDCHOICERUXGENNAMQUERY_room,
                                                    RUXXSDCHOICERUXGENNAMQUERY_extension};
    EXPECT_EQ(1u, kinds[0]);
    RuxXsdChoiceRuxGenNamQuerySetRoomCStr(&query_.choice, "r");
    EXPECT_EQ(1u, RuxXsdChoiceRuxGenNamQueryGetType(&query_.choice));
    RuxXsdChoiceRuxGenNamQuerySetExtension(&query_.choice, 5);
    EXPECT_EQ(nullptr, RuxXsdChoiceRuxGenNamQueryGetRoom(&query_.choice));
    EXPECT_EQ(kinds[1], RuxXsdChoiceRuxGenNamQueryGetType(&query_.choice));
    EXPECT_STREQ("RUXXSDCHOICERUXGENNAMQUERY_extension", RuxXsdChoiceRuxGenNamQueryTypeToCStr(2));
    EXPECT_STREQ("Unknown enum", RuxXsdChoiceRuxGenNamQueryTypeToCStr(0));
    EXPECT_STREQ("Unknown enum", RuxXsdChoiceRuxGenNamQueryTypeToCStr(3));

    // AssignElements keeps the target's attributes.
    RuxGenNamQuerySetUnparsedAttrCStr(&query_, " a=\"1\"");
    RuxGenNamQuery source;
    RuxGenNamQueryConstructCStr(&source, "s", 1, RUXGENNAMORDER_DESC, &query_.choice, a());
    ASSERT_NE(nullptr, RuxGenNamQueryAssignElements(&query_, &source));
    EXPECT_STREQ("s", RuxGenNamQueryGetName(&query_));
    EXPECT_STREQ(" a=\"1\"", RuxGenNamQueryGetUnparsedAttr(&query_));
    ASSERT_NE(nullptr, RuxGenNamQueryAssign(&query_, &source));
    EXPECT_EQ(nullptr, RuxGenNamQueryGetUnparsedAttr(&query_));
    RuxGenNamQueryDestruct(&source);
}

TEST_F(RuxGenTestNamesTest, DocumentInterfaceUnderTheTableNames)
{
    Fill();
    RuxStringClear(&out_);
    ASSERT_TRUE(RuxGenNamQueryEncodeRoot(&query_, false, false, &out_));
    const std::string text = Str(&out_);
    RuxGenNamQuery* parsed = RuxGenNamQueryCreateFromXmlBuffer(text.data(), text.size(), a());
    ASSERT_NE(nullptr, parsed);
    EXPECT_TRUE(RuxGenNamQueryEqual(parsed, &query_));
    RuxGenNamQueryDelete(parsed);
    parsed = RuxGenNamQueryCreateFromXml(text.c_str(), a());
    ASSERT_NE(nullptr, parsed);
    EXPECT_EQ(20, *RuxGenNamQueryGetLimit(parsed));
    RuxGenNamQueryDelete(parsed);
    EXPECT_EQ(nullptr, RuxGenNamQueryCreateFromXml("<query><limit>1</limit></query>", a()));
}
}  // namespace

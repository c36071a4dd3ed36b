// The generated binding's operation set, checked over the settings vocabulary and the generator's
// own test vocabulary (which has every construct the settings schema lacks: optional scalars,
// enumerations, choices, kept unknown elements), and the settings records' memory discipline.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "RuxGenTest.h"
#include "RuxTestAllocator.h"
#include "RuxTestPath.h"
#include "RuxXmlTestSupport.h"
#include "Settings.h"

namespace
{
using rux::xmltest::Str;

// xmllint over a text: its exit status.
int XmlLint(const std::string& options, const std::string& xml)
{
    const std::string path = ::testing::TempDir() + "settings_" + std::to_string(getpid()) + ".xml";
    std::ofstream(path) << xml;
    const int status =
        std::system(("xmllint --noout " + options + " " + path + " >/dev/null 2>&1").c_str());
    std::remove(path.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SettingsBindingTest : public ::testing::Test
{
public:
    SettingsBindingTest() { RuxStringConstructDefault(&out_, a()); }
    void TearDown() override
    {
        RuxStringDestruct(&out_);
        EXPECT_EQ(0u, allocator_.liveBlocks());
        EXPECT_EQ(0u, allocator_.badFrees());
    }
    RuxAllocator* a() { return allocator_.get(); }

    template <typename T, typename F>
    std::string Encode(const T* record, F encode, const char* name)
    {
        RuxStringClear(&out_);
        EXPECT_TRUE(encode(record, name, nullptr, nullptr, false, &out_));
        return Str(&out_);
    }

    // A settings document with two sets, one of them with an empty value and escapes.
    SettingsSettingsType* Sample()
    {
        return SettingsSettingsTypeCreateFromXml(
            R"(<settings><values version="2.0"><value name="A&amp;"><valueItem>x&lt;</valueItem>)"
            R"(<valueItem>y</valueItem></value><value name="E"></value></values>)"
            R"(<values version="1.5"><value name="B"><valueItem>1</valueItem></value></values>)"
            R"(</settings>)",
            a());
    }

    RuxTestAllocator allocator_;
    RuxString out_;
};

struct Case
{
    const char* vocabulary;
    const char* edge;
    std::function<void(SettingsBindingTest*)> check;
};

// Each edge case of the operation set, on every vocabulary that has the construct.
TEST_F(SettingsBindingTest, OperationSetEdgeCases)
{
    const Case cases[] = {
        {"RuxGen", "an optional member never set is not written; set, it appears in its place",
         [](SettingsBindingTest* t)
         {
             RuxGenDocument d;
             RuxGenDocumentConstructDefaultInternal_(&d, t->a());
             RuxGenDocumentSetMode(&d, RUXGENSHADE_pale);
             EXPECT_EQ(R"(<document version="0"><title></title><mode>pale</mode></document>)",
                       t->Encode(&d, RuxGenDocumentEncode, "document"));
             RuxGenDocumentSetFlag(&d, 1);
             RuxGenDocumentSetCount(&d, -4);
             EXPECT_EQ(R"(<document version="0"><title></title><mode>pale</mode><count>-4</count>)"
                       R"(<flag>true</flag></document>)",
                       t->Encode(&d, RuxGenDocumentEncode, "document"));
             RuxGenDocumentDestruct(&d);
         }},
        {"Settings", "an optional attribute never set is not written; set, it is",
         [](SettingsBindingTest* t)
         {
             SettingsValuesType v;
             SettingsValuesTypeConstruct(&v, t->a());
             EXPECT_EQ("<values></values>", t->Encode(&v, SettingsValuesTypeEncode, "values"));
             EXPECT_EQ(nullptr, SettingsValuesTypeGetVersionAttribute(&v));
             SettingsValuesTypeSetVersionAttribute(&v, "2.0");
             EXPECT_EQ(R"(<values version="2.0"></values>)",
                       t->Encode(&v, SettingsValuesTypeEncode, "values"));
             SettingsValuesTypeDestruct(&v);
         }},
        {"RuxGen", "kept markup is written back unchanged after the known members",
         [](SettingsBindingTest* t)
         {
             const char* text =
                 R"(<document version="3"><title>t</title><mode>dark</mode>)"
                 R"(<item key="k"><value>2</value><a x="&amp;"></a><b>t</b></item></document>)";
             RuxGenDocument* d = RuxGenDocumentCreateFromXml(text, t->a());
             ASSERT_NE(nullptr, d);
             RuxStringClear(&t->out_);
             EXPECT_TRUE(RuxGenDocumentEncodeRoot(d, false, false, &t->out_));
             EXPECT_EQ(text, Str(&t->out_));
             RuxGenDocumentDestroy(d);
         }},
        {"RuxGen", "kept markup is written whether or not its presence bit is set",
         [](SettingsBindingTest* t)
         {
             RuxGenItem item;
             RuxGenItemConstructDefaultInternal_(&item, t->a());
             RuxGenItemSetKeyAttribute(&item, "k");
             RuxString kept;
             RuxStringConstructCStr(&kept, "<z>1</z>", t->a());
             ASSERT_TRUE(RuxVectorPushBack(&item.unparsed, &kept));
             item.presence_ = 0;
             EXPECT_EQ(R"(<item key="k"><z>1</z></item>)",
                       t->Encode(&item, RuxGenItemEncode, "item"));
             RuxGenItemSetUnparsedWithString_(&item, &item.unparsed);
             RuxGenItemSetValue(&item, 3);
             EXPECT_EQ(R"(<item key="k"><value>3</value><z>1</z></item>)",
                       t->Encode(&item, RuxGenItemEncode, "item"));
             RuxStringDestruct(&kept);
             RuxGenItemDestruct(&item);
         }},
        {"RuxGen", "an enumeration value outside its list: empty element, name \"ERROR!\"",
         [](SettingsBindingTest* t)
         {
             RuxGenDocument d;
             RuxGenDocumentConstructDefaultInternal_(&d, t->a());
             RuxGenDocumentSetMode(&d, static_cast<RuxGenShade>(7));
             EXPECT_EQ(R"(<document version="0"><title></title><mode></mode></document>)",
                       t->Encode(&d, RuxGenDocumentEncode, "document"));
             EXPECT_STREQ("ERROR!", RuxGenShadeGetName(static_cast<RuxGenShade>(7)));
             EXPECT_STREQ("pale", RuxGenShadeGetName(RUXGENSHADE_pale));
             // Nothing is appended for it.
             RuxStringClear(&t->out_);
             RuxGenShadeC2Xml(static_cast<RuxGenShade>(2), &t->out_);
             EXPECT_EQ("", Str(&t->out_));
             RuxGenDocumentDestruct(&d);
         }},
        {"RuxGen", "Assign from a record lacking an optional member removes it",
         [](SettingsBindingTest* t)
         {
             RuxGenDocument with, without;
             RuxGenDocumentConstructDefaultInternal_(&with, t->a());
             RuxGenDocumentConstructDefaultInternal_(&without, t->a());
             RuxGenDocumentSetCount(&with, 5);
             RuxGenDocumentSetNameAttribute(&with, "n");
             RuxGenDocumentAssign(&with, &without);
             EXPECT_EQ(nullptr, RuxGenDocumentGetCount(&with));
             EXPECT_EQ(nullptr, RuxGenDocumentGetNameAttribute(&with));
             EXPECT_TRUE(RuxGenDocumentEqual(&with, &without));
             RuxGenDocumentDestruct(&with);
             RuxGenDocumentDestruct(&without);
         }},
        {"Settings", "Assign from a record lacking an optional member removes it",
         [](SettingsBindingTest* t)
         {
             SettingsValuesType with, without;
             SettingsValuesTypeConstruct(&with, t->a());
             SettingsValuesTypeConstruct(&without, t->a());
             SettingsValuesTypeSetVersionAttribute(&with, "2.0");
             RuxVector_SettingsValueType list;
             RuxVectorConstructDefault(&list, t->a());
             SettingsValuesTypeSetValue(&with, &list);
             RuxVectorDestruct(&list);
             ASSERT_NE(nullptr, SettingsValuesTypeGetValue(&with));
             SettingsValuesTypeAssign(&with, &without);
             EXPECT_EQ(nullptr, SettingsValuesTypeGetVersionAttribute(&with));
             EXPECT_EQ(nullptr, SettingsValuesTypeGetValue(&with));
             EXPECT_TRUE(SettingsValuesTypeEqual(&with, &without));
             SettingsValuesTypeDestruct(&with);
             SettingsValuesTypeDestruct(&without);
         }},
        {"RuxGen", "a choice of kind 0 encodes to nothing; its name is \"Unknown enum\"",
         [](SettingsBindingTest* t)
         {
             RuxGenBody body;
             RuxGenBodyConstructDefault(&body, t->a());
             EXPECT_EQ(0u, RuxGenBodyGetKind(&body));
             EXPECT_EQ("", t->Encode(&body, RuxGenBodyEncode, "body"));
             EXPECT_STREQ("Unknown enum", RuxGenBodyGetName(0));
             EXPECT_STREQ("Unknown enum", RuxGenBodyGetName(99));
             RuxGenBodyDestruct(&body);
         }},
        {"Settings", "tags are never self-closing; no declaration, no whitespace",
         [](SettingsBindingTest* t)
         {
             SettingsSettingsType* root = t->Sample();
             ASSERT_NE(nullptr, root);
             RuxStringClear(&t->out_);
             ASSERT_TRUE(SettingsSettingsEncodeRoot(root, false, false, &t->out_));
             const std::string text = Str(&t->out_);
             EXPECT_EQ(R"(<settings><values version="2.0"><value name="A&amp;"><valueItem>x&lt;)"
                       R"(</valueItem><valueItem>y</valueItem></value><value name="E"></value>)"
                       R"(</values><values version="1.5"><value name="B"><valueItem>1</valueItem>)"
                       R"(</value></values></settings>)",
                       text);
             EXPECT_EQ(std::string::npos, text.find("/>"));
             EXPECT_EQ(std::string::npos, text.find("<?"));
             EXPECT_EQ(std::string::npos, text.find_first_of("\n\r\t"));
             SettingsSettingsType empty;
             SettingsSettingsTypeConstruct(&empty, t->a());
             EXPECT_EQ("<settings></settings>",
                       t->Encode(&empty, SettingsSettingsTypeEncode, "settings"));
             // No element name: the children only.
             EXPECT_EQ(std::string(text).substr(10, text.size() - 21),
                       t->Encode(root, SettingsSettingsTypeEncode, ""));
             SettingsSettingsTypeDestruct(&empty);
             SettingsSettingsTypeDelete(root);
         }},
        {"RuxGen", "tags are never self-closing; no declaration, no whitespace",
         [](SettingsBindingTest* t)
         {
             RuxGenItem item;
             RuxGenItemConstructDefaultInternal_(&item, t->a());
             EXPECT_EQ(R"(<item key=""></item>)", t->Encode(&item, RuxGenItemEncode, "item"));
             RuxGenItemDestruct(&item);
         }},
        {"Settings", "an attribute setter from a text answers the stored text",
         [](SettingsBindingTest* t)
         {
             SettingsValueType v;
             SettingsValueTypeConstructDefaultInternal_(&v, t->a());
             const char* stored = SettingsValueTypeSetNameAttribute(&v, "User ID");
             EXPECT_STREQ("User ID", stored);
             EXPECT_EQ(stored, SettingsValueTypeGetNameAttribute(&v));
             SettingsValuesType vs;
             SettingsValuesTypeConstruct(&vs, t->a());
             stored = SettingsValuesTypeSetVersionAttribute(&vs, "2.0");
             EXPECT_EQ(stored, SettingsValuesTypeGetVersionAttribute(&vs));
             EXPECT_STREQ("2.0", stored);
             SettingsValuesTypeDestruct(&vs);
             SettingsValueTypeDestruct(&v);
         }},
        {"RuxGen", "an attribute setter from a text answers the stored text",
         [](SettingsBindingTest* t)
         {
             RuxGenDocument d;
             RuxGenDocumentConstructDefaultInternal_(&d, t->a());
             const char* stored = RuxGenDocumentSetNameAttribute(&d, "n&m");
             EXPECT_STREQ("n&m", stored);
             EXPECT_EQ(stored, RuxGenDocumentGetNameAttribute(&d));
             RuxGenDocumentDestruct(&d);
         }},
        {"RuxGen", "a number or enumeration a document omits reads as 0 or the sentinel",
         [](SettingsBindingTest* t)
         {
             RuxGenDocument* empty =
                 RuxGenDocumentCreateFromXml(R"(<document version="3"></document>)", t->a());
             ASSERT_NE(nullptr, empty);
             EXPECT_EQ(RUX_XSD_ENUM_UNSET, static_cast<uint32_t>(*RuxGenDocumentGetMode(empty)));
             RuxGenDocumentDestroy(empty);
             RuxGenDocument* d = RuxGenDocumentCreateFromXml(
                 R"(<document version="3"><title>t</title><mode>dark</mode><command seq="1">)"
                 R"(</command></document>)",
                 t->a());
             ASSERT_NE(nullptr, d);
             const RuxVector_RuxGenCommand* commands = RuxGenDocumentGetCommands(d);
             ASSERT_TRUE(commands && RuxVectorSize(commands) == 1);
             EXPECT_EQ(0u, *RuxGenCommandGetId(commands->begin));
             RuxGenDocumentDestroy(d);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.vocabulary) + ": " + c.edge);
        c.check(this);
    }
}

// The vocabulary compiles as a schema, and a document written with the namespace validates
// against it.
TEST_F(SettingsBindingTest, WrittenDocumentValidatesUnderTheSchema)
{
    SettingsSettingsType* root = SettingsSettingsTypeCreateFromXml(
        R"(<settings><values version="2.0"><value name="A"><valueItem>x</valueItem></value>)"
        R"(</values></settings>)",
        a());
    ASSERT_NE(nullptr, root);
    RuxStringClear(&out_);
    ASSERT_TRUE(SettingsSettingsEncodeRoot(root, true, false, &out_));
    EXPECT_EQ(R"(<Settings:settings xmlns:Settings="https://schemas.nabro.invalid/ns/nabrodesktop/)"
              R"(Settings.xsd"><values version="2.0"><value name="A"><valueItem>x</valueItem>)"
              R"(</value></values></Settings:settings>)",
              Str(&out_));
    EXPECT_EQ(0, XmlLint("--schema " + RuxTestPath(RUX_CONFIGURATION_SCHEMA_DIR "/Settings.xsd"),
                         Str(&out_)));
    // An element the schema does not name fails the parse: nothing unknown is kept to be lost.
    EXPECT_EQ(nullptr,
              SettingsSettingsTypeCreateFromXml(
                  R"(<settings><values version="2.0"><other></other></values></settings>)", a()));
    EXPECT_EQ(nullptr, SettingsSettingsTypeCreateFromXml(
                           R"(<settings><values version="2.0" x="1"></values></settings>)", a()));
    EXPECT_EQ(nullptr, SettingsSettingsTypeCreateFromXml(nullptr, a()));
    EXPECT_EQ(nullptr, SettingsSettingsTypeCreateFromXml("<settings></settings>", nullptr));
    SettingsSettingsTypeDelete(root);
}

// Copy, assignment and destruction of every settings type give every block back, and a copy that
// fails at any allocation neither crashes nor leaks.
TEST_F(SettingsBindingTest, CopiesKeepTheAllocatorBalanced)
{
    SettingsSettingsType* root = Sample();
    ASSERT_NE(nullptr, root);
    const size_t baseline = allocator_.liveBlocks();
    const SettingsValuesType* values = root->values.begin;
    const SettingsValueType* value = values->value.begin;
    {
        SettingsSettingsType copy;
        ASSERT_NE(nullptr, SettingsSettingsTypeConstructCopy(&copy, root));
        EXPECT_TRUE(SettingsSettingsTypeEqual(&copy, root));
        SettingsSettingsType other;
        SettingsSettingsTypeConstruct(&other, a());
        ASSERT_NE(nullptr, SettingsSettingsTypeAssign(&other, &copy));
        EXPECT_TRUE(SettingsSettingsTypeEqual(&other, root));
        SettingsSettingsTypeAssign(&copy, &other);
        SettingsSettingsTypeDestruct(&other);
        SettingsSettingsTypeDestruct(&copy);

        SettingsValuesType vs;
        ASSERT_NE(nullptr, SettingsValuesTypeConstructCopy(&vs, values));
        SettingsValuesType vs2;
        SettingsValuesTypeConstruct(&vs2, a());
        SettingsValuesTypeAssign(&vs2, &vs);
        EXPECT_TRUE(SettingsValuesTypeEqual(&vs2, values));
        SettingsValuesTypeDestruct(&vs2);
        SettingsValuesTypeDestruct(&vs);

        SettingsValueType v;
        ASSERT_NE(nullptr, SettingsValueTypeConstructCopy(&v, value));
        SettingsValueType v2;
        SettingsValueTypeConstructDefaultInternal_(&v2, a());
        SettingsValueTypeAssign(&v2, &v);
        EXPECT_TRUE(SettingsValueTypeEqual(&v2, value));
        SettingsValueTypeDestruct(&v2);
        SettingsValueTypeDestruct(&v);
    }
    EXPECT_EQ(baseline, allocator_.liveBlocks());

    const std::function<bool()> copies[] = {
        [&]
        {
            SettingsSettingsType c;
            if (!SettingsSettingsTypeConstructCopy(&c, root))
                return false;
            EXPECT_TRUE(SettingsSettingsTypeEqual(&c, root));
            SettingsSettingsTypeDestruct(&c);
            return true;
        },
        [&]
        {
            SettingsValuesType c;
            if (!SettingsValuesTypeConstructCopy(&c, values))
                return false;
            EXPECT_TRUE(SettingsValuesTypeEqual(&c, values));
            SettingsValuesTypeDestruct(&c);
            return true;
        },
        [&]
        {
            SettingsValueType c;
            if (!SettingsValueTypeConstructCopy(&c, value))
                return false;
            EXPECT_TRUE(SettingsValueTypeEqual(&c, value));
            SettingsValueTypeDestruct(&c);
            return true;
        },
    };
    for (size_t i = 0; i < std::size(copies); ++i)
    {
        int failures = 0;
        for (long k = 0; k < 200; ++k)
        {
            SCOPED_TRACE("copy " + std::to_string(i) + ", failing allocation " + std::to_string(k));
            allocator_.failOnce(k);
            const bool copied = copies[i]();
            allocator_.failAfter(-1);
            failures += copied ? 0 : 1;
            ASSERT_EQ(baseline, allocator_.liveBlocks());
            if (copied && k > 40)
                break;
        }
        EXPECT_GT(failures, 0) << "copy " << i << " never met a failing allocation";
    }
    SettingsSettingsTypeDelete(root);
}
}  // namespace

// The settings database: the file text it writes (checked by xmllint), what it reads from a
// file, and the text forms of each value kind (binary against xxd).

#include "AppConfigurationXml.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "AppConfigurationValue.h"
#include "AppConfigurationXmlCompare.h"
#include "RuxTestAllocator.h"
#include "RuxXmlTestSupport.h"

namespace
{
using rux::xmltest::Str;

std::string TempPath(const std::string& name)
{
    return ::testing::TempDir() + "appconfig_" + std::to_string(getpid()) + "_" + name;
}

// Runs a shell command; answers its exit status and what it printed on stdout.
std::pair<int, std::string> Shell(const std::string& command)
{
    std::string printed;
    FILE* pipe = popen(command.c_str(), "r");
    std::array<char, 4096> buffer;
    size_t n;
    while (pipe && (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        printed.append(buffer.data(), n);
    const int status = pipe ? pclose(pipe) : -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, printed};
}

class AppConfigurationXmlTest : public ::testing::Test
{
protected:
    AppConfigurationXmlTest()
    {
        AppConfigurationXmlConstruct(&db_, a());
        RuxStringConstructDefault(&out_, a());
    }
    ~AppConfigurationXmlTest() override
    {
        AppConfigurationXmlDestruct(&db_);
        RuxStringDestruct(&out_);
        EXPECT_EQ(0u, allocator_.liveBlocks());
        EXPECT_EQ(0u, allocator_.badFrees());
    }
    RuxAllocator* a() { return allocator_.get(); }

    std::string Generate(const AppConfigurationXml* db)
    {
        EXPECT_TRUE(AppConfigurationXmlGenerate(db, &out_));
        return Str(&out_);
    }
    bool WriteString(const char* version, const char* name, const char* text,
                     AppConfigurationXml* db = nullptr)
    {
        RuxString s;
        if (!RuxStringConstructCStr(&s, text, a()))
            return false;
        const bool ok = AppConfigurationXmlWrite(db ? db : &db_, version, name,
                                                 APP_CONFIGURATION_TYPE_STRING, &s, 0);
        RuxStringDestruct(&s);
        return ok;
    }
    // The generated text checked by xmllint --noout, then an xpath expression over it.
    std::string XPath(const std::string& text, const std::string& expression)
    {
        const std::string path = TempPath("xpath.xml");
        std::ofstream(path) << text;
        EXPECT_EQ(0, Shell("xmllint --noout " + path + " 2>&1").first) << text;
        auto [status, printed] =
            Shell("xmllint --xpath '" + expression + "' " + path + " 2>/dev/null");
        std::remove(path.c_str());
        EXPECT_EQ(0, status) << expression;
        // xmllint ends the value with a line feed of its own.
        if (!printed.empty() && printed.back() == '\n')
            printed.pop_back();
        return printed;
    }

    RuxTestAllocator allocator_;
    AppConfigurationXml db_;
    RuxString out_;
};

TEST_F(AppConfigurationXmlTest, TextFormOfTheFile)
{
    ASSERT_TRUE(WriteString("2.0", "User ID", R"(a&<b"c>)"));
    const std::string text = Generate(&db_);
    EXPECT_EQ(
        R"(<settings><values version="2.0"><value name="User ID"><valueItem>a&amp;&lt;b&quot;c>)"
        R"(</valueItem></value></values></settings>)",
        text);
    EXPECT_EQ(
        R"(a&<b"c>)",
        XPath(text,
              R"(string(/settings/values[@version="2.0"]/value[@name="User ID"]/valueItem))"));

    AppConfigurationXml other;
    AppConfigurationXmlConstruct(&other, a());
    RuxStringVector empty;
    RuxStringVectorConstruct(&empty, a());
    ASSERT_TRUE(AppConfigurationXmlWrite(&other, "2.0", "X", APP_CONFIGURATION_TYPE_LIST_OF_STRING,
                                         &empty, 0));
    EXPECT_EQ(R"(<settings><values version="2.0"><value name="X"></value></values></settings>)",
              Generate(&other));
    AppConfigurationXmlDestruct(&other);

    // Names with markup characters, every kind of value, several sets: all read back through
    // xmllint as they were stored.
    AppConfigurationXmlConstruct(&other, a());
    RuxString item;
    RuxStringConstructCStr(&item, "one & <two>", a());
    RuxStringVectorPushBack(&empty, &item);
    RuxStringAssignCStr(&item, "\"three\"");
    RuxStringVectorPushBack(&empty, &item);
    const uint32_t number = 4294967295u;
    const uint8_t flag = 1;
    const uint8_t bytes[] = {0xde, 0xad, 0x00, 0x01};
    ASSERT_TRUE(AppConfigurationXmlWrite(&other, "2.0", "A&B<C\"",
                                         APP_CONFIGURATION_TYPE_LIST_OF_STRING, &empty, 0));
    ASSERT_TRUE(
        AppConfigurationXmlWrite(&other, "2.0", "N", APP_CONFIGURATION_TYPE_UINT, &number, 0));
    ASSERT_TRUE(
        AppConfigurationXmlWrite(&other, "1.5", "F", APP_CONFIGURATION_TYPE_BOOL, &flag, 0));
    ASSERT_TRUE(AppConfigurationXmlWrite(&other, "", "B", APP_CONFIGURATION_TYPE_BINARY, bytes, 4));
    const std::string all = Generate(&other);
    EXPECT_NE(std::string::npos, all.find(R"(<value name="A&amp;B&lt;C&quot;">)")) << all;
    EXPECT_EQ(
        "one & <two>",
        XPath(
            all,
            R"(string(/settings/values[@version="2.0"]/value[starts-with(@name,"A&B<C")]/valueItem[1]))"));
    EXPECT_EQ(
        "\"three\"",
        XPath(
            all,
            R"(string(/settings/values[@version="2.0"]/value[starts-with(@name,"A&B<C")]/valueItem[2]))"));
    EXPECT_EQ("4294967295",
              XPath(all, R"(string(//values[@version="2.0"]/value[@name="N"]/valueItem))"));
    EXPECT_EQ("true", XPath(all, R"(string(//values[@version="1.5"]/value[@name="F"]/valueItem))"));
    EXPECT_EQ("dead0001\n",
              XPath(all, R"(string(//values[@version=""]/value[@name="B"]/valueItem))"));
    // And the database reads its own text back unchanged.
    AppConfigurationXml again;
    AppConfigurationXmlConstruct(&again, a());
    ASSERT_TRUE(AppConfigurationXmlParse(&again, all.c_str()));
    EXPECT_TRUE(AppConfigurationXmlEqual(&again, &other));
    AppConfigurationXmlDestruct(&again);
    AppConfigurationXmlDestruct(&other);
    RuxStringDestruct(&item);
    RuxStringVectorDestruct(&empty);
}

// What a file holds and what reads out of it, and what the next write keeps.
TEST_F(AppConfigurationXmlTest, ReadingAFile)
{
    const char* file =
        R"(<settings><values version="2.0"><value name="S"><valueItem>first</valueItem></value>)"
        R"(<value name="Dup"><valueItem>old</valueItem></value><value name="Dup"><valueItem>new</valueItem></value>)"
        R"(<value><valueItem>nameless</valueItem></value><value name="None"></value>)"
        R"(<value name="U1"><valueItem>-1</valueItem></value><value name="U2"><valueItem>12ab</valueItem></value>)"
        R"(<value name="U3"><valueItem>ab</valueItem></value><value name="U4"><valueItem> 7</valueItem></value>)"
        R"(<value name="B1"><valueItem>YES</valueItem></value><value name="B2"><valueItem>on</valueItem></value>)"
        R"(<value name="B3"><valueItem>2</valueItem></value><value name="B4"><valueItem>maybe</valueItem></value>)"
        R"(<value name="B5"><valueItem>off</valueItem></value><value name="B6"><valueItem>0</valueItem></value>)"
        R"(<value name="B7"><valueItem>False</valueItem></value>)"
        R"(<value name="H"><valueItem>DEad 0a&#10; 0B c</valueItem></value></values>)"
        R"(<values version="1.5"><value name="S"><valueItem>old set</valueItem></value></values>)"
        R"(<values><value name="Lost"><valueItem>x</valueItem></value></values></settings>)";
    ASSERT_TRUE(AppConfigurationXmlParse(&db_, file));

    struct Row
    {
        const char* name;
        uint32_t type;
        bool found;
        std::string value;  // text, number, 0/1 or hex of the bytes read
    };
    const Row rows[] = {
        {"S", APP_CONFIGURATION_TYPE_STRING, true, "first"},
        {"Dup", APP_CONFIGURATION_TYPE_STRING, true, "new"},
        {"None", APP_CONFIGURATION_TYPE_STRING, false, ""},
        {"None", APP_CONFIGURATION_TYPE_LIST_OF_STRING, true, ""},
        {"None", APP_CONFIGURATION_TYPE_UINT, false, ""},
        {"Missing", APP_CONFIGURATION_TYPE_STRING, false, ""},
        {"U1", APP_CONFIGURATION_TYPE_UINT, true, "4294967295"},
        {"U2", APP_CONFIGURATION_TYPE_UINT, true, "12"},
        {"U3", APP_CONFIGURATION_TYPE_UINT, false, ""},
        {"U4", APP_CONFIGURATION_TYPE_UINT, true, "7"},
        {"B1", APP_CONFIGURATION_TYPE_BOOL, true, "1"},
        {"B2", APP_CONFIGURATION_TYPE_BOOL, true, "1"},
        {"B3", APP_CONFIGURATION_TYPE_BOOL, true, "1"},
        {"B4", APP_CONFIGURATION_TYPE_BOOL, true, "0"},
        {"B5", APP_CONFIGURATION_TYPE_BOOL, true, "0"},
        {"B6", APP_CONFIGURATION_TYPE_BOOL, true, "0"},
        {"B7", APP_CONFIGURATION_TYPE_BOOL, true, "0"},
        {"H", APP_CONFIGURATION_TYPE_BINARY, true, "dead0a0b"},
        {"S", 9, false, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.name) + " as type " + std::to_string(row.type));
        RuxString s;
        RuxStringConstructCStr(&s, "unchanged", a());
        RuxStringVector list;
        RuxStringVectorConstruct(&list, a());
        RuxStringVectorAddCStr(&list, "unchanged", false);
        uint32_t number = 99;
        uint8_t flag = 99;
        uint8_t bytes[16] = {};
        uint32_t length = sizeof bytes;
        void* out = row.type == APP_CONFIGURATION_TYPE_STRING           ? static_cast<void*>(&s)
                    : row.type == APP_CONFIGURATION_TYPE_LIST_OF_STRING ? static_cast<void*>(&list)
                    : row.type == APP_CONFIGURATION_TYPE_UINT ? static_cast<void*>(&number)
                    : row.type == APP_CONFIGURATION_TYPE_BOOL ? static_cast<void*>(&flag)
                                                              : static_cast<void*>(bytes);
        EXPECT_EQ(row.found,
                  AppConfigurationXmlRead(&db_, "2.0", row.name, row.type, out, &length));
        if (row.found)
        {
            std::string value;
            if (row.type == APP_CONFIGURATION_TYPE_STRING)
                value = Str(&s);
            else if (row.type == APP_CONFIGURATION_TYPE_LIST_OF_STRING)
                value = RuxStringVectorSize(&list) == 0 ? "" : "items";
            else if (row.type == APP_CONFIGURATION_TYPE_UINT)
                value = std::to_string(number);
            else if (row.type == APP_CONFIGURATION_TYPE_BOOL)
                value = std::to_string(flag);
            else
                for (uint32_t i = 0; i < length; ++i)
                {
                    char hex[3];
                    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
                    value += hex;
                }
            EXPECT_EQ(row.value, value);
        }
        RuxStringVectorDestruct(&list);
        RuxStringDestruct(&s);
    }
    // Decoding stops at the capacity given.
    uint8_t two[4] = {0x55, 0x55, 0x55, 0x55};
    uint32_t length = 2;
    ASSERT_TRUE(
        AppConfigurationXmlRead(&db_, "2.0", "H", APP_CONFIGURATION_TYPE_BINARY, two, &length));
    EXPECT_EQ(2u, length);
    EXPECT_EQ(0xde, two[0]);
    EXPECT_EQ(0xad, two[1]);
    EXPECT_EQ(0x55, two[2]);
    EXPECT_FALSE(
        AppConfigurationXmlRead(&db_, "2.0", "H", APP_CONFIGURATION_TYPE_BINARY, two, nullptr));
    EXPECT_FALSE(
        AppConfigurationXmlRead(&db_, "3.0", "S", APP_CONFIGURATION_TYPE_BINARY, two, &length));

    // After a write: both sets still there, one "Dup" holding the later text, the nameless value
    // and the versionless set gone.
    ASSERT_TRUE(WriteString("2.0", "S", "second"));
    const std::string text = Generate(&db_);
    EXPECT_EQ("2", XPath(text, "count(/settings/values)"));
    EXPECT_EQ("old set",
              XPath(text, R"(string(//values[@version="1.5"]/value[@name="S"]/valueItem))"));
    EXPECT_EQ("second",
              XPath(text, R"(string(//values[@version="2.0"]/value[@name="S"]/valueItem))"));
    EXPECT_EQ("1", XPath(text, R"(count(//value[@name="Dup"]))"));
    EXPECT_EQ("new", XPath(text, R"(string(//value[@name="Dup"]/valueItem))"));
    EXPECT_EQ("0", XPath(text, "count(//value[not(@name)])"));
    EXPECT_EQ("0", XPath(text, R"(count(//value[@name="Lost"]))"));
    EXPECT_EQ(std::string::npos, text.find("nameless"));
}

// Binary values against xxd: the item is exactly xxd's plain hex dump at 32 bytes a line, and
// xxd turns it back into the bytes.
TEST_F(AppConfigurationXmlTest, BinaryFormAgainstXxd)
{
    RuxVector_RuxString items;
    RuxVectorConstructDefault(&items, a());
    const uint8_t pair[] = {0x00, 0x01};
    ASSERT_TRUE(OctetToValueItems(pair, 2, &items));
    ASSERT_EQ(1u, RuxVectorSize(&items));
    EXPECT_EQ("0001\n", Str(items.begin));
    RuxVectorClear(&items);
    std::vector<uint8_t> bytes(33, 0xab);
    ASSERT_TRUE(OctetToValueItems(bytes.data(), 33, &items));
    std::string line;
    for (int i = 0; i < 32; ++i) line += "ab";
    EXPECT_EQ(line + "\nab\n", Str(items.begin));

    std::mt19937 random(110);
    const std::string bin = TempPath("bytes.bin"), hex = TempPath("bytes.hex");
    for (uint32_t n = 0; n <= 100; ++n)
    {
        SCOPED_TRACE(n);
        bytes.resize(n);
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        RuxVectorClear(&items);
        ASSERT_TRUE(OctetToValueItems(bytes.data(), n, &items));
        ASSERT_EQ(1u, RuxVectorSize(&items));
        const std::string item = Str(items.begin);
        std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), n);
        EXPECT_EQ(Shell("xxd -p -c 32 " + bin).second, item);
        std::ofstream(hex, std::ios::binary) << item;
        const std::string back = Shell("xxd -r -p " + hex).second;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), back);
        // And it reads back into the same bytes.
        std::vector<uint8_t> read(n + 1);
        uint32_t length = n + 1;
        ASSERT_TRUE(ValueItemsToOctets(&items, read.data(), &length));
        EXPECT_EQ(n, length);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), read.begin()));
    }
    std::remove(bin.c_str());
    std::remove(hex.c_str());
    RuxVectorDestruct(&items);
}

// A failing allocation anywhere in a parse, a write or a generation is reported and leaks
// nothing.
TEST_F(AppConfigurationXmlTest, AllocationFailuresAreReportedAndLeakNothing)
{
    const char* file =
        R"(<settings><values version="2.0"><value name="A"><valueItem>1</valueItem>)"
        R"(<valueItem>2</valueItem></value></values><values version="1"></values></settings>)";
    AppConfigurationXml expected;
    AppConfigurationXmlConstruct(&expected, a());
    ASSERT_TRUE(AppConfigurationXmlParse(&expected, file));
    ASSERT_TRUE(WriteString("2.0", "B", "b", &expected));
    auto run = [&](std::string* text)
    {
        AppConfigurationXml db;
        RuxString out;
        RuxStringConstructDefault(&out, a());
        const bool built = AppConfigurationXmlConstruct(&db, a()) != nullptr;
        const bool ok = built && AppConfigurationXmlParse(&db, file) &&
                        WriteString("2.0", "B", "b", &db) && AppConfigurationXmlGenerate(&db, &out);
        *text = Str(&out);
        RuxStringDestruct(&out);
        if (built)
            AppConfigurationXmlDestruct(&db);
        return ok;
    };
    std::string text;
    allocator_.clearRecord();
    ASSERT_TRUE(run(&text));
    EXPECT_EQ(Generate(&expected), text);
    const long allocations = static_cast<long>(allocator_.sizes().size());
    const size_t baseline = allocator_.liveBlocks();
    for (long k = 1; k <= allocations; ++k)
    {
        SCOPED_TRACE(k);
        allocator_.failOnce(k);
        const bool ok = run(&text);
        allocator_.failOnce(0);
        if (ok)
        {
            EXPECT_EQ(Generate(&expected), text);
        }
        ASSERT_EQ(baseline, allocator_.liveBlocks());
    }
    AppConfigurationXmlDestruct(&expected);
}
}  // namespace

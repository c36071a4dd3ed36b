#include "RuxXmlWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "RuxDataBuffer.h"
#include "RuxMallocAllocator.h"
#include "RuxTestAllocator.h"
#include "RuxXmlTestSupport.h"

namespace
{
using rux::xmltest::Str;

struct Text
{
    Text(const char* s = "")
    {
        RuxStringConstructCStrLen(&string, s, std::strlen(s), RuxAllocatorGetDefault());
    }
    Text(const std::string& s)
    {
        RuxStringConstructCStrLen(&string, s.data(), s.size(), RuxAllocatorGetDefault());
    }
    ~Text() { RuxStringDestruct(&string); }
    RuxString* p() { return &string; }
    RuxString string;
};

template <typename Vector, typename T>
struct Values
{
    explicit Values(std::initializer_list<T> items)
    {
        RuxVectorConstructDefault(&vector, RuxAllocatorGetDefault());
        for (const T& item : items) RuxVectorPushBack(&vector, &item);
    }
    ~Values() { RuxVectorDestruct(&vector); }
    Vector vector;
};

struct Strings
{
    explicit Strings(std::initializer_list<const char*> items)
    {
        RuxStringVectorConstruct(&vector, RuxAllocatorGetDefault());
        for (const char* item : items) RuxStringVectorPushBack(&vector, Text(item).p());
    }
    ~Strings() { RuxStringVectorDestruct(&vector); }
    RuxStringVector vector;
};

struct Golden
{
    const char* what;
    std::function<bool(RuxString*)> write;
    std::string expected;
};

// The values the goldens write; made per test, while the module is initialised.
struct Fixtures
{
    Fixtures()
    {
        RuxDataBufferConstruct(&bytes, 5, RuxAllocatorGetDefault());
        RuxDataBufferWriteBytes(&bytes, "\x00\x01\xFEhi", 5);
        RuxDataBufferSetLength(&bytes, 5);
        RuxDataBufferConstruct(&empty, 0, RuxAllocatorGetDefault());
    }
    ~Fixtures()
    {
        RuxDataBufferDestruct(&bytes);
        RuxDataBufferDestruct(&empty);
    }
    Text special{"&<>'\""};
    Text kept{"<x a=\"1\">&amp;</x>"};
    RuxDataBuffer bytes;
    RuxDataBuffer empty;
};

std::vector<Golden> Goldens(Fixtures& f)
{
    Text& special = f.special;
    Text& kept = f.kept;
    RuxDataBuffer& bytes = f.bytes;
    RuxDataBuffer& empty = f.empty;
    using Limits64 = std::numeric_limits<int64_t>;
    return {
        {"string escapes & < and \" only",
         [&](RuxString* o)
         { return RuxXmlWriteStringElement(special.p(), "s", nullptr, nullptr, false, o); },
         "<s>&amp;&lt;>'&quot;</s>"},
        {"prefix and namespace on the start tag only once",
         [&](RuxString* o)
         { return RuxXmlWriteStringElement(special.p(), "s", "p", "urn:x?a=1", true, o); },
         "<p:s xmlns:p=\"urn:x?a=1\">&amp;&lt;>'&quot;</p:s>"},
        {"prefix without namespace is dropped",
         [&](RuxString* o)
         {
             return RuxXmlWriteStartTag("a", "p", nullptr, o) &&
                    RuxXmlWriteStartTag("b", "p", "", o) && RuxXmlWriteEndTag("b", nullptr, o) &&
                    RuxXmlWriteEndTag("a", "", o);
         },
         "<a><b></b></a>"},
        {"an element writer drops the prefix from both tags without a namespace",
         [&](RuxString* o)
         { return RuxXmlWriteStringElement(special.p(), "s", "p", nullptr, false, o); },
         "<s>&amp;&lt;>'&quot;</s>"},
        {"bare prefix inside an element that declares it",
         [&](RuxString* o)
         {
             return RuxXmlWriteStartTag("env", "soapenv", "urn:s", o) &&
                    RuxXmlWriteBareStartTag("Body", "soapenv", nullptr, o) &&
                    RuxXmlWriteBareStartTagOpen("q", "", "", o) && RuxStringAppendChar(o, '>') &&
                    RuxXmlWriteEndTag("q", nullptr, o) && RuxXmlWriteEndTag("Body", "soapenv", o) &&
                    RuxXmlWriteEndTag("env", "soapenv", o);
         },
         "<soapenv:env xmlns:soapenv=\"urn:s\"><soapenv:Body><q></q></soapenv:Body></soapenv:env>"},
        {"bare start tag with a namespace declares it",
         [&](RuxString* o)
         {
             return RuxXmlWriteBareStartTag("b", "p", "urn:p", o) &&
                    RuxXmlWriteBareStartTag("", "p", "urn:p", o) && RuxXmlWriteEndTag("b", "p", o);
         },
         "<p:b xmlns:p=\"urn:p\"></p:b>"},
        {"start tag left open for attributes",
         [&](RuxString* o)
         {
             return RuxXmlWriteStartTagOpen("e", "q", "urn:q", o) &&
                    RuxStringAppendCStr(o, " v=\"") && RuxXmlAppendEscaped(special.p(), o) &&
                    RuxStringAppendCStr(o, "\" n=\"") && RuxIntConvC2Xml(-7, o) &&
                    RuxStringAppendCStr(o, "\" u=\"") && RuxUintConvC2Xml(4294967295u, o) &&
                    RuxStringAppendCStr(o, "\" b=\"") && RuxBoolConvC2Xml(2, o) &&
                    RuxStringAppendCStr(o, "\" c=\"") && RuxBoolConvC2Xml(0, o) &&
                    RuxStringAppendCStr(o, "\">") && RuxXmlWriteEndTag("e", "q", o);
         },
         "<q:e xmlns:q=\"urn:q\" v=\"&amp;&lt;>'&quot;\" n=\"-7\" u=\"4294967295\" b=\"true\" "
         "c=\"false\"></q:e>"},
        {"raw element",
         [&](RuxString* o)
         { return RuxXmlWriteRawElement(kept.p(), "r", nullptr, nullptr, false, o); },
         "<r><x a=\"1\">&amp;</x></r>"},
        {"numbers at their limits",
         [&](RuxString* o)
         {
             return RuxXmlWriteStartTag("n", nullptr, nullptr, o) &&
                    RuxXmlWriteIntElement(std::numeric_limits<int32_t>::min(), "i", nullptr,
                                          nullptr, false, o) &&
                    RuxXmlWriteUintElement(4294967295u, "u", nullptr, nullptr, false, o) &&
                    RuxXmlWriteUint16Element(65535, "s", nullptr, nullptr, false, o) &&
                    RuxXmlWriteInt64Element(Limits64::min(), "l", nullptr, nullptr, false, o) &&
                    RuxXmlWriteUint64Element(std::numeric_limits<uint64_t>::max(), "ul", nullptr,
                                             nullptr, false, o) &&
                    RuxXmlWriteBoolElement(0x80, "t", nullptr, nullptr, false, o) &&
                    RuxXmlWriteBoolElement(0, "f", nullptr, nullptr, false, o) &&
                    RuxXmlWriteEndTag("n", nullptr, o);
         },
         "<n><i>-2147483648</i><u>4294967295</u><s>65535</s><l>-9223372036854775808</l>"
         "<ul>18446744073709551615</ul><t>true</t><f>false</f></n>"},
        {"base64 and an empty buffer",
         [&](RuxString* o)
         {
             return RuxXmlWriteStartTag("d", nullptr, nullptr, o) &&
                    RuxXmlWriteBase64Element(&bytes, "b", nullptr, nullptr, false, o) &&
                    RuxXmlWriteBase64Element(&empty, "e", nullptr, nullptr, false, o) &&
                    RuxXmlWriteEndTag("d", nullptr, o);
         },
         "<d><b>AAH+aGk=</b><e></e></d>"},
        {"lists, one element per item",
         [&](RuxString* o)
         {
             Strings strings{"a", "b&"};
             Values<RuxVector_RuxInt, RuxInt> ints{-1, 2};
             Values<RuxUintVector, RuxUint> uints{3};
             Values<RuxUint16Vector, RuxUint16> shorts{4, 5};
             Values<RuxVector_RuxInt64, RuxInt64> longs{-6};
             Values<RuxVector_RuxUint64, RuxUint64> ulongs{7};
             Values<RuxBoolVector, RuxBool> bools{true, false};
             Strings none{};
             return RuxXmlWriteStartTag("l", nullptr, nullptr, o) &&
                    RuxXmlWriteStringVector(&strings.vector, "s", nullptr, nullptr, false, o) &&
                    RuxXmlWriteIntVector(&ints.vector, "i", nullptr, nullptr, false, o) &&
                    RuxXmlWriteUintVector(&uints.vector, "u", nullptr, nullptr, false, o) &&
                    RuxXmlWriteUint16Vector(&shorts.vector, "h", nullptr, nullptr, false, o) &&
                    RuxXmlWriteInt64Vector(&longs.vector, "j", nullptr, nullptr, false, o) &&
                    RuxXmlWriteUint64Vector(&ulongs.vector, "k", nullptr, nullptr, false, o) &&
                    RuxXmlWriteBoolVector(&bools.vector, "b", nullptr, nullptr, false, o) &&
                    RuxXmlWriteStringVector(&none.vector, "never", nullptr, nullptr, false, o) &&
                    RuxXmlWriteEndTag("l", nullptr, o);
         },
         "<l><s>a</s><s>b&amp;</s><i>-1</i><i>2</i><u>3</u><h>4</h><h>5</h><j>-6</j><k>7</"
         "k><b>true</b>"
         "<b>false</b></l>"},
        {"kept XML written back without a wrapper",
         [&](RuxString* o)
         {
             Strings keptItems{"<u1 a=\"&lt;\"></u1>", "<u2>x</u2>"};
             return RuxXmlWriteStartTag("k", nullptr, nullptr, o) &&
                    RuxXmlWriteRawVector(&keptItems.vector, "", nullptr, nullptr, true, o) &&
                    RuxXmlWriteRawElement(&keptItems.vector.begin[1], "", nullptr, nullptr, true,
                                          o) &&
                    RuxXmlWriteStringElement(special.p(), "", nullptr, nullptr, true, o) &&
                    RuxXmlWriteEndTag("k", nullptr, o);
         },
         "<k><u1 a=\"&lt;\"></u1><u2>x</u2><u2>x</u2>&amp;&lt;>'&quot;</k>"},
    };
}

TEST(RuxXmlWriter, GoldenOutputs)
{
    Fixtures fixtures;
    for (const Golden& g : Goldens(fixtures))
    {
        SCOPED_TRACE(g.what);
        Text out("prefix|");
        EXPECT_TRUE(g.write(out.p()));
        EXPECT_EQ(Str(out.p()), "prefix|" + g.expected);
    }
}

TEST(RuxXmlWriter, XmllintAcceptsEveryGolden)
{
    if (std::system("xmllint --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xmllint is not installed";
    Fixtures fixtures;
    for (const Golden& g : Goldens(fixtures))
    {
        SCOPED_TRACE(g.what);
        char path[] = "/tmp/RuxXmlWriterXXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        FILE* file = fdopen(fd, "w");
        std::fputs(g.expected.c_str(), file);
        std::fclose(file);
        EXPECT_EQ(std::system(("xmllint --noout " + std::string(path)).c_str()), 0) << g.expected;
        std::remove(path);
    }
}

TEST(RuxXmlWriter, EmptyNamesWriteNoTags)
{
    Text out;
    EXPECT_TRUE(RuxXmlWriteStartTagOpen("", "p", "urn", out.p()));
    EXPECT_TRUE(RuxXmlWriteStartTag(nullptr, nullptr, nullptr, out.p()));
    EXPECT_TRUE(RuxXmlWriteEndTag("", "p", out.p()));
    EXPECT_TRUE(RuxXmlWriteUintElement(5, "", "p", "urn", false, out.p()));
    EXPECT_EQ(Str(out.p()), "5");
}

// Escaped text reads back unchanged, whatever bytes it holds.
TEST(RuxXmlWriter, EscapedTextReadsBackUnchanged)
{
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round)
    {
        std::string value;
        for (int n = static_cast<int>(random() % 40); n > 0; --n)
            value += static_cast<char>(1 + random() % 255);
        Text text(value);
        Text out;
        ASSERT_TRUE(RuxXmlWriteStartTagOpen("e", nullptr, nullptr, out.p()));
        RuxStringAppendCStr(out.p(), " v=\"");
        RuxXmlAppendEscaped(text.p(), out.p());
        RuxStringAppendCStr(out.p(), "\">");
        ASSERT_TRUE(RuxXmlWriteStringElement(text.p(), "s", nullptr, nullptr, false, out.p()));
        ASSERT_TRUE(RuxXmlWriteEndTag("e", nullptr, out.p()));

        RuxXmlParser parser;
        rux::xmltest::EventLog log;
        log.dropEmptyText = true;
        RuxXmlParserConstruct(&parser, 4, &log, RuxAllocatorGetDefault());
        rux::xmltest::InstallRecorder(&parser);
        RuxXmlParserSetCharHandler(&parser,
                                   [](RuxXmlParser* p, const RuxString* t)
                                   {
                                       rux::xmltest::LogOf(p)->events += Str(t);
                                       return true;
                                   });
        RuxXmlChunkSource chunk;
        RuxXmlChunkSourceConstruct(&chunk, RuxStringData(out.p()), RuxStringLength(out.p()), true);
        EXPECT_TRUE(RuxXmlParserParse(&parser, &chunk.base)) << Str(RuxXmlParserGetError(&parser));
        RuxXmlParserDestruct(&parser);
        EXPECT_EQ(log.events, "S(e)A(v=" + value + ")T(e)S(s)T(s)" + value + "E(s)E(e)");
    }
}

// Character data may not hold "]]>": its '>' is escaped there, and only there.
TEST(RuxXmlWriter, CdataEndMarkIsEscaped)
{
    const struct
    {
        const char* text;
        const char* written;
    } rows[] = {
        {"a]]>b", "a]]&gt;b"},
        {"]]>]]>", "]]&gt;]]&gt;"},
        {"]>]] >", "]>]] >"},
        {">]]", ">]]"},
    };
    for (const auto& row : rows)
    {
        Text text(row.text);
        Text out;
        ASSERT_NE(nullptr, RuxXmlEscapeAppend(out.p(), text.p()));
        EXPECT_EQ(Str(out.p()), row.written) << row.text;
    }
}

TEST(RuxXmlWriter, FailedAppendsAreReported)
{
    // Room for eight characters: the writers stop where memory ran out and keep what they wrote.
    RuxTestAllocator small(8);
    RuxString out;
    RuxStringConstructDefault(&out, small.get());
    Text value("0123456789");
    EXPECT_FALSE(RuxXmlWriteStringElement(value.p(), "s", nullptr, nullptr, false, &out));
    EXPECT_EQ(Str(&out), "<s>");
    Strings items{"x", "0123456789"};
    EXPECT_TRUE(RuxXmlWriteStringVector(&items.vector, "s", nullptr, nullptr, false, &out));
    EXPECT_FALSE(RuxXmlWriteStartTag("long-name", nullptr, nullptr, &out));
    RuxStringDestruct(&out);

    // Base64 writes nothing when its scratch buffer cannot be had.
    RuxTestAllocator failing;
    RuxStringConstructDefault(&out, failing.get());
    RuxStringReserve(&out, 64);
    RuxDataBuffer buffer;
    RuxDataBufferConstruct(&buffer, 0, RuxAllocatorGetDefault());
    failing.failAfter(0);
    EXPECT_FALSE(RuxXmlWriteBase64Element(&buffer, "b", nullptr, nullptr, false, &out));
    EXPECT_EQ(Str(&out), "");
    failing.failAfter(-1);
    RuxDataBufferDestruct(&buffer);
    RuxStringDestruct(&out);
    EXPECT_EQ(failing.liveBlocks(), 0u);
}
}  // namespace

#include "RuxXmlParser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "RuxLog.h"
#include "RuxMallocAllocator.h"
#include "RuxXmlTestSupport.h"
#include "RuxXsdParser.h"

namespace
{
using rux::xmltest::EventLog;
using rux::xmltest::Str;

struct Outcome
{
    bool ok;
    std::string events;
    std::string error;
    uint32_t line;
    uint32_t column;

    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o)
{
    return os << (o.ok ? "ok " : "failed ") << o.events << " [" << o.error << "] at " << o.line
              << ":" << o.column;
}

enum class Feeding
{
    Whole,       // one chunk that ends the document
    ByteChunks,  // one chunk per byte, only the last one ends the document
    GetChar,     // a plain character source that offers one byte per call
    RandomCuts,  // chunks of random sizes
};

// A character source that offers one byte per parse call, then ends the document.
struct DripSource
{
    const std::string* text;
    size_t position;
    bool gave;
};

int DripGetChar(RuxXmlCharSource* source, char* byte)
{
    auto* drip = static_cast<DripSource*>(source->data);
    if (drip->gave)
    {
        drip->gave = false;
        return 1;
    }
    if (drip->position == drip->text->size())
        return 2;
    *byte = (*drip->text)[drip->position++];
    drip->gave = true;
    return 0;
}

class Tokenizer
{
public:
    Tokenizer()
    {
        EXPECT_NE(RuxXmlParserConstruct(&parser, 4, &log, RuxAllocatorGetDefault()), nullptr);
        rux::xmltest::InstallRecorder(&parser);
    }
    ~Tokenizer() { RuxXmlParserDestruct(&parser); }

    bool FeedChunk(const std::string& piece, bool last)
    {
        RuxXmlChunkSource chunk;
        RuxXmlChunkSourceConstruct(&chunk, piece.data(), piece.size(), last);
        return RuxXmlParserParse(&parser, &chunk.base);
    }

    Outcome Run(const std::string& doc, Feeding feeding, unsigned seed = 1)
    {
        log.events.clear();
        bool ok = true;
        switch (feeding)
        {
            case Feeding::Whole:
                ok = FeedChunk(doc, true);
                break;
            case Feeding::ByteChunks:
                for (size_t i = 0; ok && i < doc.size(); ++i)
                    ok = FeedChunk(doc.substr(i, 1), i + 1 == doc.size());
                if (ok && doc.empty())
                    ok = FeedChunk("", true);
                break;
            case Feeding::GetChar:
            {
                DripSource drip{&doc, 0, false};
                RuxXmlCharSource source;
                RuxXmlCharSourceConstruct(&source, DripGetChar, &drip);
                while (ok && drip.position < doc.size()) ok = RuxXmlParserParse(&parser, &source);
                if (ok)
                    ok = RuxXmlParserParse(&parser, &source);
                break;
            }
            case Feeding::RandomCuts:
            {
                std::mt19937 random(seed);
                size_t at = 0;
                do
                {
                    const size_t n = std::min(doc.size() - at, static_cast<size_t>(random() % 17));
                    ok = FeedChunk(doc.substr(at, n), at + n == doc.size());
                    at += n;
                } while (ok && at < doc.size());
                break;
            }
        }
        return {ok, log.events, Str(RuxXmlParserGetError(&parser)), RuxXmlParserGetLine(&parser),
                RuxXmlParserGetColumn(&parser)};
    }

    RuxXmlParser parser;
    EventLog log;
};

std::string Nested(int depth, const std::string& innermost)
{
    std::string doc;
    for (int i = 0; i < depth - 1; ++i) doc += "<e>";
    doc += innermost;
    for (int i = 0; i < depth - 1; ++i) doc += "</e>";
    return doc;
}

struct Case
{
    const char* what;
    std::string doc;
    bool ok;
    std::string eventsOrError;  // the events when ok, else the error text
};

// Empty character runs are left out of these event lines (the first test shows them).
std::vector<Case> Cases()
{
    const std::string text10240(10240, 'x');
    return {
        {"decimal and hexadecimal references to 65", "<a>&#65;&#x41;</a>", true,
         "S(a)T(a)C(A)C(A)E(a)"},
        {"a four-byte code point", "<a>&#x1F600;</a>", true, "S(a)T(a)C(\xF0\x9F\x98\x80)E(a)"},
        {"two and three byte code points", "<a v='&#xE9;&#x20AC;'/>", true,
         "S(a)A(v=\xC3\xA9\xE2\x82\xAC)T(a)E(a)"},
        {"a reference without digits adds nothing", "<a>x&#;y&#x;z</a>", true,
         "S(a)T(a)C(x)C(y)C(z)E(a)"},
        {"the largest code point", "<a>&#x10FFFF;</a>", true, "S(a)T(a)C(\xF4\x8F\xBF\xBF)E(a)"},
        {"a reference above 0x10FFFF", "<a>&#x110000;</a>", false,
         "XML: Invalid Character Reference"},
        {"a decimal reference above 0x10FFFF", "<a>&#1114112;</a>", false,
         "XML: Invalid Character Reference"},
        {"a reference that overflows 64 bits", "<a>&#x" + std::string(30, 'F') + ";</a>", false,
         "XML: Invalid Character Reference"},
        {"an overflowing decimal reference in a value", "<a v='&#" + std::string(31, '9') + ";'/>",
         false, "XML: Invalid Character Reference"},
        {"31 digits with leading zeros", "<a>&#" + std::string(29, '0') + "65;</a>", true,
         "S(a)T(a)C(A)E(a)"},
        {"a reference of 32 characters", "<a>&#" + std::string(30, '0') + "65;</a>", false,
         "XML: Maximum reference name length exceeded"},
        {"letters in a decimal reference", "<a>&#6A;</a>", false,
         "XML: Invalid Character Reference"},
        {"upper-case X is not hexadecimal", "<a>&#X41;</a>", false,
         "XML: Invalid Character Reference"},
        {"an entity splits the text into runs", "<a>a&amp;b</a>", true, "S(a)T(a)C(a)C(&b)E(a)"},
        {"the five entities in a value", "<a v=\"&lt;&gt;&amp;&apos;&quot;\"/>", true,
         "S(a)A(v=<>&'\")T(a)E(a)"},
        {"unknown entity", "<a>&nbsp;</a>", false, "XML: Unknown entity reference nbsp"},
        {"attributes without whitespace, empty-element order", "<a x=\"1\"y='2'/>", true,
         "S(a)A(x=1)A(y=2)T(a)E(a)"},
        {"the other quote and > inside a value", "<a x=\"it's >\" y='say \"hi\"'></a>", true,
         "S(a)A(x=it's >)A(y=say \"hi\")T(a)E(a)"},
        {"whitespace inside tags", "< a  b = 'c' ></a\t>< d/ >", true,
         "S(a)A(b=c)T(a)E(a)S(d)T(d)E(d)"},
        {"prefixes are part of names", "<p:a xmlns:p='u'><p:b/></p:a>", true,
         "S(p:a)A(xmlns:p=u)T(p:a)S(p:b)T(p:b)E(p:b)E(p:a)"},
        {"document type declaration", "<!DOCTYPE a><a/>", false, "XML: Syntax error"},
        {"a CDATA keyword that is not CDATA", "<a><![CDATX[x]]></a>", false, "XML: Syntax Error"},
        {"CDATA is one run, three brackets leave one", "<a>x<![CDATA[<&]]]>y</a>", true,
         "S(a)T(a)C(x)C(<&])C(y)E(a)"},
        {"comment with two hyphens inside", "<a><!--x--y---></a>", true, "S(a)T(a)M(x--y-)E(a)"},
        {"processing instruction", "<?pi  data here?><a/>", true, "P(pi| data here)S(a)T(a)E(a)"},
        {"the XML declaration is skipped anywhere", "<a><?xml version='1.0'?></a><?xml v?>", true,
         "S(a)T(a)E(a)"},
        {"a processing instruction without separator", "<?xml?><a/>", false,
         "XML: Invalid Processing Instruction"},
        {"mismatched end tag", "<a></b>", false, "XML: Expecting End-Tag a, but found End-Tag b"},
        {"end tag without start tag", "</a>", false,
         "XML: No End-Tag expected, but found End-Tag a"},
        {"document ends with an open element", "<a><b></b>", false, "XML: Missing end-tag(s)"},
        {"text after the last tag is not delivered", "<a/>tail", true, "S(a)T(a)E(a)"},
        {"ending inside a start-tag name is accepted", "<a/><bc", true, "S(a)T(a)E(a)"},
        {"a name may not start with a digit", "<1a/>", false, "XML: Syntax error"},
        {"bytes from 0x80 are never part of a name", "<a\xC3\xA9/>", false, "XML: Syntax error"},
        {"bytes from 0x80 pass through text", "<a v='\xC3\xA9'>\xE2\x82\xAC</a>", true,
         "S(a)A(v=\xC3\xA9)T(a)C(\xE2\x82\xAC)E(a)"},
        {"128 nested elements", Nested(128, "<e/>"), true, ""},
        {"129th element ending with >", Nested(129, "<e></e>"), false,
         "XML: Maximum stack depth exceeded"},
        {"129th element ending with />", Nested(129, "<e/>"), false,
         "XML: Maximum stack depth exceeded"},
        {"129th element with attributes", Nested(129, "<e a='1'/>"), false,
         "XML: Maximum stack depth exceeded"},
        {"name of 64 characters", "<" + std::string(64, 'n') + "/>", true, ""},
        {"name of 65 characters", "<" + std::string(65, 'n') + "/>", false,
         "XML: Maximum name length exceeded"},
        {"attribute name of 65 characters", "<a " + std::string(65, 'n') + "='1'/>", false,
         "XML: Maximum name length exceeded"},
        {"entity name of 32 letters", "<a>&" + std::string(32, 'q') + ";</a>", false,
         "XML: Unknown entity reference " + std::string(32, 'q')},
        {"entity name of 33 letters", "<a>&" + std::string(33, 'q') + ";</a>", false,
         "XML: Maximum reference name length exceeded"},
        {"content of 10240 characters", "<a>" + text10240 + "</a>", true, ""},
        {"content of 10241 characters", "<a>" + text10240 + "y</a>", false,
         "XML: Maximum content length exceeded"},
        {"the limit is per run", "<a>" + text10240 + "&amp;" + text10240.substr(1) + "</a>", true,
         ""},
        {"a full run, then an entity", "<a>" + text10240 + "&amp;</a>", true, ""},
        {"a reference over the content limit", "<a>&amp;" + text10240 + "</a>", false,
         "XML: Maximum content length exceeded"},
        {"CDATA over the content limit", "<a><![CDATA[" + text10240 + "]]]></a>", false,
         "XML: Maximum content length exceeded"},
        {"comment over its limit", "<!--" + text10240 + "--->", false,
         "XML: Maximum comment length exceeded"},
        {"processing instruction over its limit", "<?p " + text10240 + "?>", false,
         "XML: Maximum processing instruction length exceeded"},
        {"value over its limit", "<a v='" + text10240 + "x'/>", false,
         "XML: Maximum attribute value length exceeded"},
        {"character reference over the value limit", "<a v='" + text10240 + "&#65;'/>", false,
         "XML: Maximum attribute value length exceeded"},
        {"entity over the value limit", "<a v='" + text10240 + "&lt;'/>", false,
         "XML: Maximum attribute length exceeded"},
    };
}

std::string Shorten(const std::string& s)
{
    return s.size() <= 300 ? s : s.substr(0, 300) + "...";
}

TEST(RuxXmlParser, DeliversEmptyRunsAtEveryMarkup)
{
    Tokenizer t;
    const Outcome o = t.Run("<a>x<b/>&amp;</a>", Feeding::Whole);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.events, "C()S(a)T(a)C(x)S(b)T(b)E(b)C()C(&)E(a)");
}

TEST(RuxXmlParser, DocumentTable)
{
    for (const Case& c : Cases())
    {
        SCOPED_TRACE(c.what);
        Tokenizer t;
        t.log.dropEmptyText = true;
        const Outcome whole = t.Run(c.doc, Feeding::Whole);
        EXPECT_EQ(whole.ok, c.ok) << Shorten(whole.error);
        if (c.ok && c.eventsOrError.size() > 0)
        {
            EXPECT_EQ(whole.events, c.eventsOrError);
        }
        if (!c.ok)
        {
            EXPECT_EQ(Shorten(whole.error), Shorten(c.eventsOrError));
        }
    }
}

// Every way of cutting a document gives the same handler calls, result, error and position.
TEST(RuxXmlParser, PiecesGiveTheSameEventsAsTheWhole)
{
    std::vector<std::string> docs;
    for (const Case& c : Cases()) docs.push_back(c.doc);
    docs.push_back(
        "<?xml version=\"1.0\"?>\n<r a='1'\tb=\"x&amp;y\">\n  text &#x41;\r\n<![CDATA[c]]]]>"
        "<!-- c-->\n<?t d?><e/></r>\n");
    docs.push_back("<a>\n\t<b>x</c>");
    for (const std::string& doc : docs)
    {
        SCOPED_TRACE(Shorten(doc));
        Tokenizer reference;
        const Outcome whole = reference.Run(doc, Feeding::Whole);
        for (Feeding feeding : {Feeding::ByteChunks, Feeding::GetChar, Feeding::RandomCuts})
        {
            Tokenizer t;
            EXPECT_EQ(t.Run(doc, feeding, static_cast<unsigned>(doc.size())), whole);
        }
    }
}

TEST(RuxXmlParser, PositionPointsJustPastTheOffendingByte)
{
    Tokenizer t;
    // Tabs advance by the tab width, line feeds start a new line, carriage returns count one.
    Outcome o = t.Run("<a>\n\t<b>x</c>", Feeding::Whole);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.line, 2u);
    EXPECT_EQ(o.column, 13u);
    // The line feed counts against the content limit; the first x after it is one too many.
    o = t.Run("<a>\r" + std::string(10238, 'x') + "\nxx", Feeding::Whole);
    EXPECT_EQ(o.error, "XML: Maximum content length exceeded");
    EXPECT_EQ(o.line, 2u);
    EXPECT_EQ(o.column, 2u);
    o = t.Run("<a><" + std::string(65, 'n'), Feeding::Whole);
    EXPECT_EQ(o.error, "XML: Maximum name length exceeded");
    EXPECT_EQ(o.column, 1u + 3 + 1 + 65);
}

TEST(RuxXmlParser, HandlersSeeThePositionPastTheirByte)
{
    Tokenizer t;
    static std::string seen;
    seen.clear();
    RuxXmlParserSetEndElemHandler(&t.parser,
                                  [](RuxXmlParser* p, const RuxString*)
                                  {
                                      seen += std::to_string(RuxXmlParserGetLine(p)) + ":" +
                                              std::to_string(RuxXmlParserGetColumn(p)) + " ";
                                      return true;
                                  });
    EXPECT_TRUE(t.Run("<a>\n <b/>\n</a>", Feeding::Whole).ok);
    EXPECT_EQ(seen, "2:5 3:5 ");
}

TEST(RuxXmlParser, AfterAFailureTheNextDocumentStartsAtLineOne)
{
    Tokenizer t;
    EXPECT_FALSE(t.Run("<a>\n</b>", Feeding::Whole).ok);
    EXPECT_TRUE(t.FeedChunk("<c>", false));
    EXPECT_EQ(RuxXmlParserGetLine(&t.parser), 1u);
    EXPECT_EQ(RuxXmlParserGetColumn(&t.parser), 4u);
    EXPECT_EQ(Str(RuxXmlParserGetError(&t.parser)),
              "XML: Expecting End-Tag a, but found End-Tag b");
    EXPECT_TRUE(t.FeedChunk("</c>", true));
    // The end of a document also starts the next one afresh.
    EXPECT_TRUE(t.FeedChunk("<d/>", true));
    EXPECT_EQ(RuxXmlParserGetColumn(&t.parser), 5u);
    RuxXmlParserReset(&t.parser);
    EXPECT_EQ(RuxXmlParserGetColumn(&t.parser), 1u);
    EXPECT_EQ(Str(RuxXmlParserGetError(&t.parser)),
              "XML: Expecting End-Tag a, but found End-Tag b");
}

TEST(RuxXmlParser, FailingHandlers)
{
    struct HandlerCase
    {
        const char* what;
        std::string doc;
        std::string error;
    };
    const HandlerCase cases[] = {
        {"start element", "<fail/>", "XML: Semantic error"},
        {"attribute with its own text", "<a fail='own'/>", "own"},
        {"processing instruction", "<?fail x?><a/>", "XML: Invalid Processing Instruction"},
    };
    for (const HandlerCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        Tokenizer t;
        // A stale text from an earlier document must not pass for the handler's own.
        RuxXmlParserSetError(&t.parser, "XML: old failure");
        RuxXmlParserSetStartElemHandler(&t.parser, [](RuxXmlParser*, const RuxString* n)
                                        { return !RuxStringEqualCStr(n, "fail"); });
        RuxXmlParserSetAttrHandler(&t.parser,
                                   [](RuxXmlParser* p, const RuxString* n, const RuxString* v)
                                   {
                                       if (RuxStringEqualCStr(n, "fail"))
                                           RuxXmlParserSetError(p, RuxStringCStr(v));
                                       return !RuxStringEqualCStr(n, "fail");
                                   });
        RuxXmlParserSetPIHandler(&t.parser,
                                 [](RuxXmlParser*, const RuxString* target, const RuxString*)
                                 { return !RuxStringEqualCStr(target, "fail"); });
        const Outcome o = t.Run(c.doc, Feeding::Whole);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error, c.error);
    }
}

TEST(RuxXmlParser, EmptyElementStopsAtTheFirstFailingHandler)
{
    Tokenizer t;
    RuxXmlParserSetEndOfStartElemHandler(&t.parser,
                                         [](RuxXmlParser* p, const RuxString* n)
                                         {
                                             rux::xmltest::LogOf(p)->events += "T(" + Str(n) + ")";
                                             return !RuxStringEqualCStr(n, "b");
                                         });
    const Outcome o = t.Run("<a><b/></a>", Feeding::Whole);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.events, "C()S(a)T(a)C()S(b)T(b)");
    EXPECT_EQ(o.error, "XML: Semantic error");
}

TEST(RuxXmlParser, EntityHandlerCannotReplace)
{
    Tokenizer t;
    RuxXmlParserSetEntityHandler(&t.parser,
                                 [](RuxXmlParser*, const RuxString*, RuxString* replacement)
                                 {
                                     RuxStringAssignCStr(replacement, "x");
                                     return true;
                                 });
    EXPECT_EQ(t.Run("<a>&nbsp;</a>", Feeding::Whole).error,
              "XML: Entity reference replacement not supported");
    RuxXmlParserSetEntityHandler(&t.parser,
                                 [](RuxXmlParser*, const RuxString*, RuxString*) { return false; });
    EXPECT_EQ(t.Run("<a v='&nbsp;'/>", Feeding::Whole).error, "XML: Unknown entity reference nbsp");
}

TEST(RuxXmlParser, SettersAnswerThePreviousHandler)
{
    Tokenizer t;
    const RuxXmlCharHandler recorder = RuxXmlParserSetCharHandler(&t.parser, nullptr);
    EXPECT_NE(recorder, nullptr);
    EXPECT_EQ(RuxXmlParserSetCharHandler(&t.parser, recorder), nullptr);
    EXPECT_EQ(t.Run("<a>x</a>", Feeding::Whole).events, "C()S(a)T(a)C(x)E(a)");
}

TEST(RuxXmlParser, ModuleRegistersItsLogCategories)
{
    EXPECT_STREQ(RuxLogGetCategoryDescription(RuxLogGetCategoryByName("RuxXmlParser")),
                 "XML Parser");
    EXPECT_STREQ(RuxLogGetCategoryDescription(RuxLogGetCategoryByName("RuxXsdParser")),
                 "XSD Parser");
    EXPECT_EQ(RuxXmlGetLogCategory(), RuxLogGetCategoryByName("RuxXmlParser"));
    // Initialisation is counted: a second pair leaves the module initialised.
    ASSERT_TRUE(RuxXmlInitialize());
    RuxXmlUninitialize();
    EXPECT_EQ(RuxXsdGetLogCategory(), RuxLogGetCategoryByName("RuxXsdParser"));
}

TEST(RuxXmlParser, EncodeUtf8)
{
    struct
    {
        uint32_t value;
        std::string bytes;
    } const cases[] = {{0x41, "A"},
                       {0x7F, "\x7F"},
                       {0x80, "\xC2\x80"},
                       {0x7FF, "\xDF\xBF"},
                       {0x800, "\xE0\xA0\x80"},
                       {0xFFFF, "\xEF\xBF\xBF"},
                       {0x10000, "\xF0\x90\x80\x80"},
                       {0x10FFFF, "\xF4\x8F\xBF\xBF"}};
    for (const auto& c : cases)
    {
        char out[4];
        const size_t n = RuxXmlEncodeUtf8(c.value, out);
        EXPECT_EQ(std::string(out, n), c.bytes) << std::hex << c.value;
    }
}
}  // namespace

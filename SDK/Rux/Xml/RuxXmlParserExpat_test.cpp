// The tokenizer against expat, an independent XML 1.0 parser: the same element, attribute and text
// events on well-formed documents, and the same accept/reject on malformed ones apart from the
// deviations listed below.
#include <expat.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "RuxMallocAllocator.h"
#include "RuxXmlParser.h"
#include "RuxXmlTestSupport.h"

namespace
{
using rux::xmltest::Str;

// Events in a form both parsers can give: S(name) with A(name=value) for each attribute in document
// order, E(name), and C(text) for each maximal run of character data inside the document element
// (runs are cut differently, and expat reports no text outside the document element).
struct Normalized
{
    std::string events;
    // Text received since the last markup event. Both parsers may split one run over several
    // calls, so the pieces are joined here and written out as a single C(...). With "]&gt;]"
    // between tags, the tokenizer delivers "]" and then ">]", and the result is C(]>]) however
    // expat cuts it.
    std::string pendingText;
    // Number of elements open at this point in the event stream. The start and end handlers of
    // both adapters maintain it; 0 means outside the document element.
    int depth = 0;

    // Takes a pointer and a length because expat's character data is not null-terminated. Text at
    // depth 0 is dropped, so the newlines around the root element do not make the two event
    // strings differ.
    void Text(const char* s, size_t n)
    {
        if (depth > 0)
            pendingText.append(s, n);
    }
    void Flush()
    {
        // Empty runs leave no trace: the tokenizer may report them where expat reports nothing, so
        // <a></a> has to give S(a)E(a) on both sides.
        if (!pendingText.empty())
            events += "C(" + pendingText + ")";
        pendingText.clear();
    }
    // Flushing first keeps the text ahead of the markup that followed it. Comments and processing
    // instructions do not come through here, since neither adapter installs a handler for them;
    // text on both sides of one therefore joins into a single C(...).
    void Markup(const std::string& event)
    {
        Flush();
        events += event;
    }
};

struct ExpatResult
{
    bool ok;
    std::string events;
};

// Feeds the whole document to expat in one call. The events gathered before an error are returned
// too, so they mean something only when ok is true.
ExpatResult ParseWithExpat(const std::string& doc)
{
    Normalized n;
    // This constructor does no namespace processing: prefixed names arrive as written and xmlns is
    // an ordinary attribute, which matches how the tokenizer reports them.
    XML_Parser x = XML_ParserCreate("UTF-8");
    // The handlers are lambdas without captures, as they must convert to C function pointers, so
    // the collected state reaches them through the user data.
    XML_SetUserData(x, &n);
    XML_SetElementHandler(
        x,
        [](void* data, const XML_Char* name, const XML_Char** atts)
        {
            auto* n = static_cast<Normalized*>(data);
            n->Markup(std::string("S(") + name + ")");
            ++n->depth;
            // Expat hands over all attributes together with the start tag, as alternating names
            // and values ended by a null pointer, hence the step of two. The tokenizer reports
            // each one in a separate call after the start tag; both ways lead to S(a)A(b=1)A(c=2).
            for (; *atts; atts += 2) n->events += std::string("A(") + atts[0] + "=" + atts[1] + ")";
        },
        [](void* data, const XML_Char* name)
        {
            auto* n = static_cast<Normalized*>(data);
            n->Markup(std::string("E(") + name + ")");
            --n->depth;
        });
    XML_SetCharacterDataHandler(
        x, [](void* data, const XML_Char* s, int len)
        { static_cast<Normalized*>(data)->Text(s, static_cast<size_t>(len)); });
    // XML_TRUE marks this as the last piece, so an element still open at the end is an error and
    // not a request for more input.
    const bool ok =
        XML_Parse(x, doc.data(), static_cast<int>(doc.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(x);
    // Matters only for a failed parse that stopped inside an element; in a well-formed document
    // the root's end tag has already flushed the text.
    n.Flush();
    return {ok, n.events};
}

struct OursResult
{
    bool ok;
    std::string events;
    std::string error;
};

OursResult ParseWithTokenizer(const std::string& doc)
{
    Normalized n;
    RuxXmlParser p;
    RuxXmlParserConstruct(&p, 4, &n, RuxAllocatorGetDefault());
    RuxXmlParserSetStartElemHandler(&p,
                                    [](RuxXmlParser* x, const RuxString* name)
                                    {
                                        auto* n =
                                            static_cast<Normalized*>(RuxXmlParserGetUserData(x));
                                        n->Markup("S(" + Str(name) + ")");
                                        ++n->depth;
                                        return true;
                                    });
    RuxXmlParserSetAttrHandler(&p,
                               [](RuxXmlParser* x, const RuxString* name, const RuxString* value)
                               {
                                   static_cast<Normalized*>(RuxXmlParserGetUserData(x))->events +=
                                       "A(" + Str(name) + "=" + Str(value) + ")";
                                   return true;
                               });
    RuxXmlParserSetEndElemHandler(&p,
                                  [](RuxXmlParser* x, const RuxString* name)
                                  {
                                      auto* n =
                                          static_cast<Normalized*>(RuxXmlParserGetUserData(x));
                                      n->Markup("E(" + Str(name) + ")");
                                      --n->depth;
                                      return true;
                                  });
    RuxXmlParserSetCharHandler(&p,
                               [](RuxXmlParser* x, const RuxString* text)
                               {
                                   static_cast<Normalized*>(RuxXmlParserGetUserData(x))
                                       ->Text(RuxStringData(text), RuxStringLength(text));
                                   return true;
                               });
    RuxXmlChunkSource chunk;
    // With last set, the source answers 2 at its end, so the single parse call below also performs
    // the check for missing end tags.
    RuxXmlChunkSourceConstruct(&chunk, doc.data(), doc.size(), true);
    const bool ok = RuxXmlParserParse(&p, &chunk.base);
    // Copied before the destruct, because the error string belongs to the tokenizer.
    const std::string error = Str(RuxXmlParserGetError(&p));
    RuxXmlParserDestruct(&p);
    n.Flush();
    return {ok, n.events, error};
}

// ---- A seeded generator of well-formed documents in the subset both parsers read alike ----

class DocumentGenerator
{
public:
    // One seed gives one sequence of draws, shared by all documents the object makes. Adding or
    // removing a draw anywhere changes everything generated after it.
    explicit DocumentGenerator(unsigned seed) : random_(seed) {}

    std::string Document()
    {
        std::string doc;
        if (Chance(3))
            doc += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        if (Chance(4))
            doc += "<!-- prologue -->\n";
        Element(doc, 0);
        if (Chance(4))
            doc += "\n<!-- epilogue -->\n<?done now?>";
        return doc;
    }

private:
    // True about once in oneIn draws; oneIn must be positive, as must n in Pick, which answers 0
    // to n - 1.
    bool Chance(int oneIn) { return random_() % oneIn == 0; }
    int Pick(int n) { return static_cast<int>(random_() % n); }

    std::string Name()
    {
        static const char kStart[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
        static const char kMore[] = "abcdefghijklmnopqrstuvwxyz0123456789_.-:";
        // The first character comes from the narrower set because the tokenizer rejects a leading
        // colon and XML a leading digit, dot or hyphen. With up to 11 more characters, a name
        // stays far below the limit of 64.
        std::string name(1, kStart[Pick(sizeof kStart - 1)]);
        for (int n = Pick(12); n > 0; --n) name += kMore[Pick(sizeof kMore - 1)];
        return name;
    }

    // Text or value content: plain bytes, UTF-8 characters, entity and character references.
    std::string Content(bool inValue, char quote)
    {
        std::string s;
        for (int n = Pick(12); n > 0; --n)
        {
            switch (Pick(10))
            {
                case 0:
                    s += "&amp;";
                    break;
                case 1:
                    s += "&lt;";
                    break;
                case 2:
                    s += Chance(2) ? "&#65;" : "&#x20AC;";
                    break;
                case 3:
                    s += "\xC3\xA9\xF0\x9F\x98\x80";
                    break;
                case 4:
                    // Inside a value only the other kind of quote may stand literally: a value in
                    // double quotes gets an apostrophe, and the reverse.
                    s += inValue ? (quote == '"' ? "'" : "\"") : "'\">";
                    break;
                case 5:
                    // Values get plain spaces only, since an XML parser turns a literal newline or
                    // tab in a value into a space. Carriage returns are left out of text as well,
                    // because expat reports line ends as a newline.
                    s += inValue ? " " : "\n\t ";
                    break;
                case 6:
                    s += "&#x1F600;&quot;&apos;&gt;";
                    break;
                default:
                    s += "text";
                    break;
            }
        }
        return s;
    }

    void Element(std::string& doc, int depth)
    {
        const std::string name = Name();
        doc += "<" + name;
        std::vector<std::string> used;
        for (int n = Pick(4); n > 0; --n)
        {
            std::string attribute = Name();
            bool duplicate = false;
            for (const std::string& u : used) duplicate = duplicate || u == attribute;
            // Expat rejects a repeated attribute while the tokenizer accepts it, so a repeated
            // name is skipped and the element simply gets one attribute fewer.
            if (duplicate)
                continue;
            used.push_back(attribute);
            const char quote = Chance(2) ? '"' : '\'';
            // Whitespace always precedes the attribute, as expat requires it. The order in which
            // the draws in this expression happen is up to the compiler, so one seed may give
            // other documents in another build, though still well-formed ones.
            doc += (Chance(3) ? "\n  " : " ") + attribute + (Chance(4) ? " = " : "=") + quote +
                   Content(true, quote) + quote;
        }
        // Bounds the recursion: at depth 6 an element is always empty, so at most seven are
        // nested, well within the limit of 128.
        if (depth > 5 || Chance(5))
        {
            doc += Chance(2) ? "/>" : " />";
            return;
        }
        doc += Chance(5) ? " >" : ">";
        for (int n = Pick(5); n > 0; --n)
        {
            switch (Pick(6))
            {
                case 0:
                    Element(doc, depth + 1);
                    break;
                case 1:
                    doc += "<![CDATA[<raw> & ]] ]]]>";
                    // The section ends at the first "]]>", so its content is "<raw> & ]] ]": this
                    // tests brackets that look like the terminator, including a third one directly
                    // before it.
                    break;
                case 2:
                    doc += "<!-- a - comment -->";
                    // Single hyphens only, since expat rejects two in a row inside a comment.
                    break;
                case 3:
                    doc += "<?target some data?>";
                    break;
                default:
                    doc += Content(false, 0);
                    break;
            }
        }
        doc += "</" + name + (Chance(5) ? " >" : ">");
    }

    std::mt19937 random_;
};

TEST(RuxXmlParserExpat, SameEventsOnWellFormedDocuments)
{
    const std::vector<std::string> handWritten = {
        "<a/>",
        "<root xmlns='urn:x' xmlns:p=\"urn:p\"><p:item id='1' p:k=\"v\">x &amp; y</p:item></root>",
        "<packet srcUri=\"scip:a@b;transport=UDP\" version=\"2\"><request "
        "id='7'><![CDATA[<x/>]]></request></packet>",
        "<a>&#x41;&#66;&#x10FFFF;&#xE9;</a>",
        "<a b='&lt;&gt;&amp;&apos;&quot;'>]&gt;]</a>",
        "<?xml version=\"1.0\"?>\n<!-- c -->\n<a>\n  <b>t</b>\n  <c/>\n</a>\n",
    };
    std::vector<std::string> corpus = handWritten;
    DocumentGenerator generator(12);
    for (int i = 0; i < 400; ++i) corpus.push_back(generator.Document());
    for (const std::string& doc : corpus)
    {
        SCOPED_TRACE(doc);
        const ExpatResult expat = ParseWithExpat(doc);
        // A rejection by expat means the corpus itself is wrong, so the test stops here;
        // differences in the tokenizer are only recorded, and the remaining documents still run.
        ASSERT_TRUE(expat.ok) << "the generator made a document expat rejects";
        const OursResult ours = ParseWithTokenizer(doc);
        EXPECT_TRUE(ours.ok) << ours.error;
        EXPECT_EQ(ours.events, expat.events);
    }
}

std::string Repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// One named document for the verdict tests. It also serves the deviation lists, where one of the
// two parsers accepts the document.
struct Malformed
{
    const char* what;
    std::string doc;
};

TEST(RuxXmlParserExpat, BothRejectMalformedDocuments)
{
    const Malformed cases[] = {
        {"unclosed element", "<a><b></b>"},
        {"mismatched end tag", "<a></b>"},
        {"overlapping elements", "<a><b></a></b>"},
        {"end tag without start", "</a>"},
        {"unknown entity", "<a>&nbsp;</a>"},
        {"reference without semicolon", "<a>&amp</a>"},
        {"reference above the largest code point", "<a>&#x110000;</a>"},
        {"decimal digits with letters", "<a>&#12a;</a>"},
        {"upper-case X", "<a>&#X41;</a>"},
        {"unquoted attribute value", "<a b=c/>"},
        {"attribute without value", "<a b/>"},
        {"attribute name starting with a digit", "<a 1b='x'/>"},
        {"element name starting with a digit", "<1a/>"},
        {"less-than in a name", "<a<b/>"},
        {"bad CDATA keyword", "<a><![CDATX[x]]></a>"},
        {"comment opened with one hyphen", "<a><!-x--></a>"},
        {"unterminated attribute value", "<a b='x/>"},
        {"ampersand alone", "<a>a & b</a>"},
        {"end tag with attributes", "<a></a b='1'>"},
        {"processing instruction XML declaration without separator", "<?xml?><a/>"},
    };
    for (const Malformed& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Confirms that the case really is malformed, so that a mistyped entry cannot pass
        // unnoticed. Only the verdicts are compared, not the error texts or events.
        EXPECT_FALSE(ParseWithExpat(c.doc).ok);
        EXPECT_FALSE(ParseWithTokenizer(c.doc).ok);
    }
}

// What the tokenizer reads differently from an XML 1.0 parser, by design: it checks only what the
// system's own documents need.
TEST(RuxXmlParserExpat, DocumentedDeviations)
{
    // Several of these pass because the end of a document is an error only while an element is
    // open: "" and "<a/><b" leave none open.
    const Malformed oursAccepts[] = {
        {"no document element", ""},
        {"only whitespace and comments", "  <!-- x -->  "},
        {"text before and after the document element", "x<a/>y"},
        {"two document elements", "<a/><b/>"},
        {"document ends inside a start-tag name", "<a/><b"},
        {"document ends inside a comment after the root", "<a/><!-- x"},
        {"whitespace after less-than", "< a/>"},
        {"whitespace after the end-tag slash", "<a></ a>"},
        {"whitespace after the empty-element slash", "<a/ >"},
        {"whitespace after <!", "<a><! --x--></a>"},
        {"attributes without whitespace between them", "<a b='1'c='2'/>"},
        {"duplicate attributes", "<a b='1' b='2'/>"},
        {"less-than in an attribute value", "<a b='<'/>"},
        {"]]> in character data", "<a>]]></a>"},
        {"two hyphens inside a comment", "<a><!-- x -- y --></a>"},
        {"a comment ending in three hyphens", "<a><!-- x ---></a>"},
        {"XML declaration after the start", "<a><?xml version='1.0'?></a>"},
        {"processing instruction without target", "<? x?><a/>"},
        {"character reference without digits", "<a>&#;</a>"},
        {"reference to a code point XML forbids", "<a>&#1;&#xFFFE;&#xD800;</a>"},
        {"control characters in text", "<a>\x01</a>"},
        {"bytes that are not UTF-8", "<a b='\xFF'>\xC3</a>"},
    };
    for (const Malformed& c : oursAccepts)
    {
        SCOPED_TRACE(c.what);
        // Keeps the list honest: an entry must be one that expat rejects. If the tokenizer becomes
        // stricter about one, the check below fails and the entry belongs among the malformed
        // cases.
        EXPECT_FALSE(ParseWithExpat(c.doc).ok);
        const OursResult ours = ParseWithTokenizer(c.doc);
        EXPECT_TRUE(ours.ok) << ours.error;
    }
    // The last three go one past the limits in the header: 65 characters against 64, 129 elements
    // against 128, and 10241 characters of text against 10240. They have to change together with
    // those constants.
    const Malformed oursRejects[] = {
        {"document type declaration", "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>"},
        {"name starting with a colon", "<:a/>"},
        {"name with a non-ASCII letter", "<\xC3\xA9/>"},
        {"name of 65 characters", "<" + std::string(65, 'n') + "/>"},
        {"129 nested elements", Repeat("<e>", 129) + Repeat("</e>", 129)},
        {"character data run over 10240 characters", "<a>" + std::string(10241, 'x') + "</a>"},
    };
    for (const Malformed& c : oursRejects)
    {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(ParseWithExpat(c.doc).ok);
        EXPECT_FALSE(ParseWithTokenizer(c.doc).ok);
    }
}
}  // namespace

// Tokenizer throughput with no-op handlers, side by side with expat on the same corpus:
//   build/bench/bench/RuxXmlParser_bench
// The ratio of the bytes_per_second counters (tokenizer / expat) is the figure of merit.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <string>
#include <vector>

#include "RuxMallocAllocator.h"
#include "RuxXml.h"
#include "RuxXmlParser.h"

namespace
{
// A signaling packet as the system sends it: one line, compact names, many small attributes.
std::string Packet(int n)
{
    // The number lands in three places: the request id, the dialog's local id and the ack id.
    // Packets therefore differ only in these digits, and Packet(512) is 6 bytes longer than
    // Packet(7).
    const std::string id = std::to_string(n);
    return "<packet srcUri=\"scip:alice@example.org;transport=UDP\" "
           "dstUri=\"scip:router@example.org:5062\" "
           "version=\"2\"><request id=\"" +
           id +
           "\" type=\"scip\"><commands version=\"1\" "
           "from=\"scip:alice@example.org\"><command><dialogId "
           "local=\"" +
           id +
           "\" remote=\"77\"/><sInit><dt>Alice &amp; Bob's call</dt><caps><sup>video audio "
           "data</sup><con "
           "id=\"1\" mode=\"Active\"><comp id=\"1\" addr=\"192.168.1.20:50000\" "
           "prio=\"2130706431\"/><comp "
           "id=\"2\" addr=\"10.0.0.1:50001\" prio=\"1694498815\"/></con><src id=\"11\" "
           "type=\"video\"><res w=\"1280\" "
           "h=\"720\" fps=\"30\"/></src><src id=\"12\" "
           "type=\"audio\"/><bw>2048000</bw></caps><exp>60</exp>"
           "</sInit></command></commands></request><ack id=\"" +
           id + "\"/></packet>";
}

// A document with longer text runs, indentation and references, as configuration files have.
std::string Settings(int n)
{
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<settings version=\"3\">\n";
    for (int i = 0; i < n; ++i)
    {
        // Each turn adds one element and one comment, with i written three times. The named
        // references and the numeric one (&#x41; is "A") make a parser decode inside a text run
        // instead of passing it through whole.
        doc += "  <value name=\"option" + std::to_string(i) +
               "\" type=\"string\">\n    A longer text value with some words &lt;kept&gt; &#x41;s "
               "written, "
               "line " +
               std::to_string(i) + ".\n  </value>\n  <!-- comment " + std::to_string(i) + " -->\n";
    }
    return doc + "</settings>\n";
}

const std::vector<std::string>& Packets()
{
    // Built on the first call and kept for the process. Both parsers read these same strings, and
    // the benchmarks make that first call ahead of their timed loops, so building is not timed.
    static const std::vector<std::string> packets = []
    {
        std::vector<std::string> v;
        for (int i = 0; i < 1000; ++i) v.push_back(Packet(i));
        return v;
    }();
    return packets;
}

const std::string& LargeDocument()
{
    static const std::string doc = Settings(4000);
    return doc;
}

// Bytes in one pass over the set; times the iteration count, this gives the bytes a benchmark
// reports.
size_t TotalSize(const std::vector<std::string>& docs)
{
    size_t n = 0;
    for (const std::string& d : docs) n += d.size();
    return n;
}

// ---- The tokenizer ----

bool NoName(RuxXmlParser*, const RuxString*)
{
    // One function serves five callbacks, since names, text and comments all arrive as a single
    // string; attributes bring two and need their own.
    return true;
}
bool NoAttribute(RuxXmlParser*, const RuxString*, const RuxString*)
{
    return true;
}

struct Tokenizer
{
    Tokenizer()
    {
        // The library is initialized before the parser is constructed, and the destructor undoes
        // the two in reverse order.
        RuxXmlInitialize();
        RuxXmlParserConstruct(&parser, 4, nullptr, RuxAllocatorGetDefault());
        RuxXmlParserSetStartElemHandler(&parser, NoName);
        RuxXmlParserSetEndOfStartElemHandler(&parser, NoName);
        RuxXmlParserSetEndElemHandler(&parser, NoName);
        RuxXmlParserSetAttrHandler(&parser, NoAttribute);
        RuxXmlParserSetCharHandler(&parser, NoName);
        RuxXmlParserSetCommentHandler(&parser, NoName);
    }
    ~Tokenizer()
    {
        RuxXmlParserDestruct(&parser);
        RuxXmlUninitialize();
    }
    // The parser is reused from one document to the next with its handlers still set; only the
    // chunk source is made anew for each call.
    bool Parse(const std::string& doc)
    {
        RuxXmlChunkSource chunk;
        RuxXmlChunkSourceConstruct(&chunk, doc.data(), doc.size(), true);
        return RuxXmlParserParse(&parser, &chunk.base);
    }
    RuxXmlParser parser;
};

void BM_TokenizerPackets(benchmark::State& state)
{
    Tokenizer t;
    // An untimed parse first: it builds the corpus and, if it fails, keeps the timed loop from
    // running. It tries only the first packet; the others differ just in their digits.
    if (!t.Parse(Packets().front()))
        state.SkipWithError("the corpus does not parse");
    // One iteration is all 1000 packets, so the time shown is per set, not per packet.
    // DoNotOptimize keeps each result in use.
    for (auto _ : state)
        for (const std::string& doc : Packets()) benchmark::DoNotOptimize(t.Parse(doc));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalSize(Packets())));
}
BENCHMARK(BM_TokenizerPackets);

void BM_TokenizerLargeDocument(benchmark::State& state)
{
    Tokenizer t;
    if (!t.Parse(LargeDocument()))
        state.SkipWithError("the corpus does not parse");
    // Here one iteration is a single parse of the whole document.
    for (auto _ : state) benchmark::DoNotOptimize(t.Parse(LargeDocument()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * LargeDocument().size()));
}
BENCHMARK(BM_TokenizerLargeDocument);

// ---- expat ----

void XMLCALL ExpatStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL ExpatEnd(void*, const XML_Char*) {}
void XMLCALL ExpatText(void*, const XML_Char*, int) {}
void XMLCALL ExpatComment(void*, const XML_Char*) {}

struct Expat
{
    Expat() : parser(XML_ParserCreate("UTF-8")) {}
    ~Expat() { XML_ParserFree(parser); }
    bool Parse(const std::string& doc)
    {
        // An expat parser that has finished a document takes no other until it is reset, and the
        // reset clears the handlers. They must be set again each time, and that work is part of
        // the timed call.
        XML_ParserReset(parser, "UTF-8");
        XML_SetElementHandler(parser, ExpatStart, ExpatEnd);
        XML_SetCharacterDataHandler(parser, ExpatText);
        XML_SetCommentHandler(parser, ExpatComment);
        // XML_TRUE marks the last buffer, so a document that ends early is an error. The length is
        // an int; the largest corpus text stays under a megabyte.
        return XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), XML_TRUE) ==
               XML_STATUS_OK;
    }
    XML_Parser parser;
};

// Same corpus, same check and same byte count as the tokenizer's packet run; keep the two alike,
// or their ratio loses its meaning.
void BM_ExpatPackets(benchmark::State& state)
{
    Expat e;
    if (!e.Parse(Packets().front()))
        state.SkipWithError("the corpus does not parse");
    for (auto _ : state)
        for (const std::string& doc : Packets()) benchmark::DoNotOptimize(e.Parse(doc));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalSize(Packets())));
}
BENCHMARK(BM_ExpatPackets);

void BM_ExpatLargeDocument(benchmark::State& state)
{
    Expat e;
    if (!e.Parse(LargeDocument()))
        state.SkipWithError("the corpus does not parse");
    for (auto _ : state) benchmark::DoNotOptimize(e.Parse(LargeDocument()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * LargeDocument().size()));
}
BENCHMARK(BM_ExpatLargeDocument);
}  // namespace

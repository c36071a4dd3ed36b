// Reading a portal answer with NcsoapResponseBodyCreateFromXml, as every portal operation does,
// beside libxml2's xmlReadMemory of the same text: directory pages of 10, 100 and 1000 entities,
// and the log-in type answer, the last member of the Body's choice. Rates in bytes of answer per
// second; allocations per element counted once, outside the timed loop.

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <string>

#include "NcsoapResponses.h"
#include "RuxMallocAllocator.h"
#include "RuxTestAllocator.h"
#include "RuxXml.h"

namespace
{
// Measures how fast the response parser turns portal answers into objects, with libxml2's tree
// parser on the same bytes as the yardstick. The answers are generated once as text and picked by
// an index from 0 to 3, which both benchmarks receive as their argument and Label turns into a
// name. Each timed pass parses and frees, so release costs count on both sides. The function here
// supplies one shared malloc-backed allocator, constructed on first use, for the timed parses; a
// separate counting allocator serves a single parse beforehand.
RuxAllocator* Allocator()
{
    static RuxAllocator allocator;
    static RuxAllocator* made = RuxMallocAllocatorConstruct(&allocator);
    return made;
}

// One directory entry as the portal sends it: the five required texts, the member's state and a
// room mode; 16 elements.
std::string Entity(int i)
{
    // The id varies the texts from entry to entry, so 7 gives extension 107. The escaped ampersand
    // in the description makes the parser decode a character reference as well as copy plain text.
    const std::string id = std::to_string(i);
    return "<Entity><entityID>" + id +
           "</entityID><EntityType>Member</EntityType><displayName>User " + id +
           "</displayName><extension>10" + id + "</extension><description>desk &amp; room " + id +
           "</description><MemberStatus>Online</MemberStatus><canCallDirect>true</canCallDirect>"
           "<RoomStatus>Empty</RoomStatus><RoomMode><roomURL>https://p/r?k=" +
           id + "</roomURL><isLocked>false</isLocked><hasPIN>false</hasPIN></RoomMode></Entity>";
}

// Both kinds of answer are wrapped in this same envelope, so its cost is the same for each and
// weighs most on the short ones.
const char kEnvelopeStart[] =
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:ns1=\"http://portal.nabro.example/user\"><soapenv:Body>";
const char kEnvelopeEnd[] = "</soapenv:Body></soapenv:Envelope>";

std::string SearchAnswer(int entities)
{
    // The total always equals the number of entries that follow.
    std::string text = std::string(kEnvelopeStart) + "<ns1:SearchResponse><total>" +
                       std::to_string(entities) + "</total>";
    for (int i = 0; i < entities; ++i) text += Entity(i);
    return text + "</ns1:SearchResponse>" + kEnvelopeEnd;
}

std::string LogInTypeAnswer()
{
    return std::string(kEnvelopeStart) +
           "<ns1:LogInTypeResponse><LogInType>SAML_BROWSER</LogInType><url>https://idp/sso</url>"
           "</ns1:LogInTypeResponse>" +
           kEnvelopeEnd;
}

// Counts each '<' that does not begin an end tag, so "<a><b>x</b></a>" gives 2. This equals the
// number of elements only because the generated texts have no comments, declarations or CDATA
// sections. Comparing i + 1 with the size keeps the look-ahead in range and makes an empty text
// give 0.
size_t Elements(const std::string& text)
{
    size_t count = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) count += text[i] == '<' && text[i + 1] != '/';
    return count;
}

// Built on the first call and kept, so no text is generated inside a timed loop. The index is not
// checked and must be 0 to 3; Label relies on the same order.
const std::string& Answer(int which)
{
    static const std::string answers[] = {SearchAnswer(10), SearchAnswer(100), SearchAnswer(1000),
                                          LogInTypeAnswer()};
    return answers[which];
}

void Label(benchmark::State& state, int which)
{
    state.SetLabel(which == 3 ? "LogInTypeResponse"
                              : "SearchResponse, " +
                                    std::to_string(which == 0   ? 10
                                                   : which == 1 ? 100
                                                                : 1000) +
                                    " entities");
}

void BM_NcsoapResponseBodyCreateFromXml(benchmark::State& state)
{
    static const bool initialized = RuxXmlInitialize();
    const int which = static_cast<int>(state.range(0));
    const std::string& text = Answer(which);
    RuxTestAllocator counting;
    NcsoapResponseBody* counted = NcsoapResponseBodyCreateFromXml(text.c_str(), counting.get());
    // A trial parse guards the loop: a text that is refused would otherwise be timed as a very
    // fast parse.
    if (!initialized || !counted)
    {
        state.SkipWithError("the answer does not parse");
        return;
    }
    // Read after one whole parse and before the delete.
    const double allocations = static_cast<double>(counting.sizes().size());
    NcsoapResponseBodyDelete(counted);
    for (auto _ : state)
    {
        NcsoapResponseBody* envelope = NcsoapResponseBodyCreateFromXml(text.c_str(), Allocator());
        benchmark::DoNotOptimize(envelope);
        NcsoapResponseBodyDelete(envelope);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["allocations/element"] = allocations / static_cast<double>(Elements(text));
    Label(state, which);
}
// DenseRange includes both ends, so this runs all four answers.
BENCHMARK(BM_NcsoapResponseBodyCreateFromXml)->DenseRange(0, 3);

void BM_LibXml2ReadMemory(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    const std::string& text = Answer(which);
    for (auto _ : state)
    {
        // XML_PARSE_NONET forbids network access while parsing; the file name only labels the
        // document, and nothing is read from disk.
        xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "answer.xml",
                                      nullptr, XML_PARSE_NONET);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    Label(state, which);
}
BENCHMARK(BM_LibXml2ReadMemory)->DenseRange(0, 3);
}  // namespace

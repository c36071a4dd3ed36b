// A Full participant Notify of 1000 entries (about 300 KB), parsed into the conference data
// binding's records and encoded back, beside expat parsing the same text with empty handlers
// (expat only as the yardstick). Run on one quiet core:
//   taskset -c 3 build/bench/bench/RuxCsConfData_bench
#include <benchmark/benchmark.h>
#include <expat.h>

#include <string>

#include "RuxCsConfData.h"
#include "RuxCsConfDataMessage.h"

namespace
{
std::string ParticipantNotify(int entries)
{
    std::string text =
        "<RuxCsConfDataParser:ConfDataMessage xmlns:RuxCsConfDataParser=\"https://"
        "schemas.nabro.invalid/ns/confdata/RuxCsConfDataParser.xsd\"><Version>1.0.1.0</Version>"
        "<MessageId>42</MessageId><MessageType>Notify</MessageType><ParticipantTable><Full>true"
        "</Full><Updates>";
    for (int i = 0; i < entries; ++i)
    {
        const std::string n = std::to_string(i);
        text += "<Participants><InfoType>Add</InfoType><AltId>alt-" + n +
                "</AltId><EndpointId>endpoint-0000-" + n +
                "</EndpointId><ParticipantUri>scip:user" + n +
                "@conference.example.net;transport=tls</ParticipantUri><UserId>user" + n +
                "@example.net</UserId><ClientType>Guest</ClientType><Clearance>Moderator"
                "</Clearance><Job>Lecturer</Job><VideoBlocked>false</VideoBlocked><AudioBlocked>"
                "false</AudioBlocked><ShareBlocked>true</ShareBlocked></Participants>";
    }
    return text + "</Updates></ParticipantTable></RuxCsConfDataParser:ConfDataMessage>";
}

const std::string& Text()
{
    // Built on the first call and kept, so the benchmarks work on the same bytes. The callers
    // fetch it before their timed loop, which keeps the building out of the figures.
    static const std::string text = ParticipantNotify(1000);
    return text;
}

void ConfDataParseAndEncode(benchmark::State& state)
{
    RuxCsConfDataInitialize();
    const std::string& text = Text();
    for (auto _ : state)
    {
        RuxCsConfDataParserMessage* m = RuxCsConfDataMessageCreateFromXml(text.data(), text.size());
        RuxString out;
        // A null m ends the test at once, so the encoder runs only on a parsed message.
        if (!m || !RuxCsConfDataMessageEncodeToXml(&out, m))
            state.SkipWithError("parse or encode failed");
        // Reading the length makes the encoded text count as used. Freeing the text and the
        // message is part of the measured work.
        benchmark::DoNotOptimize(RuxStringLength(&out));
        RuxStringDestruct(&out);
        RuxCsConfDataParserMessageDelete(m);
    }
    // Counts input bytes only, so this rate and the parse-only rate share one base and differ by
    // the cost of encoding.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    RuxCsConfDataUninitialize();
}
BENCHMARK(ConfDataParseAndEncode)->Unit(benchmark::kMillisecond);

void ConfDataParse(benchmark::State& state)
{
    RuxCsConfDataInitialize();
    const std::string& text = Text();
    for (auto _ : state)
    {
        RuxCsConfDataParserMessage* m = RuxCsConfDataMessageCreateFromXml(text.data(), text.size());
        benchmark::DoNotOptimize(m);
        RuxCsConfDataParserMessageDelete(m);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    RuxCsConfDataUninitialize();
}
BENCHMARK(ConfDataParse)->Unit(benchmark::kMillisecond);

void ExpatParse(benchmark::State& state)
{
    const std::string& text = Text();
    for (auto _ : state)
    {
        // A parser that has taken its final buffer cannot take another document without a reset,
        // so each iteration creates and frees one.
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetElementHandler(
            parser, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
        XML_SetCharacterDataHandler(parser, [](void*, const XML_Char*, int) {});
        // The last argument marks the buffer as final, which makes expat report an element left
        // open as an error.
        if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_OK)
            state.SkipWithError("expat refused the text");
        XML_ParserFree(parser);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ExpatParse)->Unit(benchmark::kMillisecond);
}  // namespace

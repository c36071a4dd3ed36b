// Fuzzes the portal's answers, which are outside input: the text goes whole to
// NcsoapResponseBodyCreateFromXml, as every portal operation hands it over. For each input that
// parses, the envelope is written and read back. An answer that lacked a required member is
// accepted and writes that member empty (a required list as nothing), which the reader may then
// refuse where the list stands before another required member; a text that reads back must write
// the same text again (from the first writing on, a fixed point). The records need not be equal:
// an item element without content adds no item, yet its list counts as present.
// Everything is built from a counting allocator that must hold nothing once the envelopes are
// deleted. Any break aborts; AddressSanitizer and UBSan check memory and arithmetic.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "NcsoapResponses.h"
#include "RuxTestAllocator.h"
#include "RuxXml.h"

namespace
{
void Broken(int line, const char* condition)
{
    std::fprintf(stderr, "invariant broken at line %d: %s\n", line, condition);
    std::abort();
}
#define NCSOAP_CHECK(condition) ((condition) ? (void)0 : Broken(__LINE__, #condition))
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialized = RuxXmlInitialize();
    NCSOAP_CHECK(initialized);
    RuxTestAllocator counting;
    RuxAllocator* allocator = counting.get();
    const std::string text(reinterpret_cast<const char*>(data), size);
    NcsoapResponseBody* envelope = NcsoapResponseBodyCreateFromXml(text.c_str(), allocator);
    if (envelope)
    {
        RuxString first, second;
        RuxStringConstructDefault(&first, allocator);
        RuxStringConstructDefault(&second, allocator);
        NCSOAP_CHECK(NcsoapResponseBodyEncodeEnvelope(envelope, false, false, &first));
        NcsoapResponseBody* again = NcsoapResponseBodyCreateFromXmlBuffer(
            RuxStringData(&first), RuxStringLength(&first), allocator);
        if (again)
        {
            NCSOAP_CHECK(NcsoapResponseBodyEncodeEnvelope(again, false, false, &second));
            NCSOAP_CHECK(RuxStringEqual(&first, &second));
            NcsoapResponseBodyDelete(again);
        }
        NcsoapResponseBodyDelete(envelope);
        RuxStringDestruct(&first);
        RuxStringDestruct(&second);
    }
    NCSOAP_CHECK(counting.liveBlocks() == 0);
    NCSOAP_CHECK(counting.badFrees() == 0);
    return 0;
}

// Fuzzes the portal's request Body as a parsed document: the text goes to
// NcsoapRequestsCreateFromXml whole. For each input that parses, the root is written and read back:
// the text read back must parse, and write the same text again (from the first writing on, the text
// is a fixed point). Everything is built from a counting allocator that must hold nothing once the
// records are deleted. Any break aborts; AddressSanitizer and UBSan check memory and arithmetic.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "NcsoapRequests.h"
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
    NcsoapRequests* body = NcsoapRequestsCreateFromXml(text.c_str(), allocator);
    if (body)
    {
        RuxString first, second;
        RuxStringConstructDefault(&first, allocator);
        RuxStringConstructDefault(&second, allocator);
        NCSOAP_CHECK(NcsoapRequestsEncodeRoot(body, false, false, &first));
        NcsoapRequests* again = NcsoapRequestsCreateFromXmlBuffer(
            RuxStringData(&first), RuxStringLength(&first), allocator);
        NCSOAP_CHECK(again != nullptr);
        NCSOAP_CHECK(NcsoapRequestsEncodeRoot(again, false, false, &second));
        NCSOAP_CHECK(RuxStringEqual(&first, &second));
        NCSOAP_CHECK(NcsoapRequestsEqual(body, again));
        NcsoapRequestsDelete(again);
        NcsoapRequestsDelete(body);
        RuxStringDestruct(&first);
        RuxStringDestruct(&second);
    }
    NCSOAP_CHECK(counting.liveBlocks() == 0);
    NCSOAP_CHECK(counting.badFrees() == 0);
    return 0;
}

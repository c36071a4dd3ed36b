// Fuzzes the NCAP message reader, which every document from a conference manager or another
// participant meets. For each input that gives a message, the record is copied (the copy must equal
// it), written, read back and written again: the text read back must give a message, equal to the
// one it was written from, that writes the same text (else the fuzzer aborts). AddressSanitizer and
// UBSan check memory and arithmetic; everything built is released, so leaks show too. Run it from
// the seed documents:
//   build/fuzz/fuzz/NCAP20Message_fuzz fuzz/corpus/NCAP20Message_fuzz -max_total_time=60
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "NCAPParser.h"
#include "RuxXml.h"

namespace
{
void Broken(int line, const char* condition)
{
    std::fprintf(stderr, "invariant broken at line %d: %s\n", line, condition);
    std::abort();
}
#define NCAP_CHECK(condition) ((condition) ? (void)0 : Broken(__LINE__, #condition))
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialized = RuxXmlInitialize();
    NCAP_CHECK(initialized);
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    NCAP20Message* message =
        NCAP20MessageCreateFromXmlBuffer(reinterpret_cast<const char*>(data), size, allocator);
    if (!message)
        return 0;
    NCAP20Message copy;
    NCAP_CHECK(NCAP20MessageConstructCopy(&copy, message) != nullptr);
    NCAP_CHECK(NCAP20MessageEqual(&copy, message));
    RuxString first, second;
    RuxStringConstructDefault(&first, allocator);
    RuxStringConstructDefault(&second, allocator);
    NCAP_CHECK(NCAP20MessageEncodeRoot(&copy, true, true, &first));
    NCAP20Message* again =
        NCAP20MessageCreateFromXmlBuffer(RuxStringData(&first), RuxStringLength(&first), allocator);
    NCAP_CHECK(again != nullptr);
    NCAP_CHECK(NCAP20MessageEqual(again, &copy));
    NCAP_CHECK(NCAP20MessageEncodeRoot(again, true, true, &second));
    NCAP_CHECK(RuxStringEqual(&first, &second));
    NCAP20MessageDelete(again);
    NCAP20MessageDestruct(&copy);
    NCAP20MessageDelete(message);
    RuxStringDestruct(&first);
    RuxStringDestruct(&second);
    return 0;
}

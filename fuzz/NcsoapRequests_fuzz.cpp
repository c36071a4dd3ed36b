// Fuzzes the portal's request records as parsed documents. The first byte picks one of the test
// vocabulary's roots, the rest is the document's text. For each input that parses, the record is
// written and read back: the text read back must parse, and write the same text again (from the
// first writing on, the text is a fixed point). Any break aborts. AddressSanitizer and UBSan check
// memory and arithmetic; everything built is destroyed again, so leaks show too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "NcsoapRequestsTest.h"
#include "RuxXml.h"

namespace
{
void Broken(int line, const char* condition)
{
    std::fprintf(stderr, "invariant broken at line %d: %s\n", line, condition);
    std::abort();
}
#define NCSOAP_CHECK(condition) ((condition) ? (void)0 : Broken(__LINE__, #condition))

template <typename Record, typename Parse, typename Write, typename Destroy>
void RoundTrip(const char* text, size_t size, Parse parse, Write write, Destroy destroy)
{
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    Record* record = parse(text, size, allocator);
    if (!record)
        return;
    RuxString first, second;
    RuxStringConstructDefault(&first, allocator);
    RuxStringConstructDefault(&second, allocator);
    NCSOAP_CHECK(write(record, false, false, &first));
    Record* again = parse(RuxStringData(&first), RuxStringLength(&first), allocator);
    NCSOAP_CHECK(again != nullptr);
    NCSOAP_CHECK(write(again, false, false, &second));
    NCSOAP_CHECK(RuxStringEqual(&first, &second));
    destroy(again);
    destroy(record);
    RuxStringDestruct(&first);
    RuxStringDestruct(&second);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialized = RuxXmlInitialize();
    NCSOAP_CHECK(initialized);
    if (size == 0)
        return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    switch (data[0] % 5)
    {
        case 0:
            RoundTrip<NcsoapSearchMyContactsRequestParam>(
                text, length, NcsoapSearchMyContactsRequestParamCreateFromXmlBuffer,
                NcsoapSearchMyContactsRequestParamEncodeRoot,
                NcsoapSearchMyContactsRequestParamDelete);
            break;
        case 1:
            RoundTrip<NcsoapSearchRequestParam>(
                text, length, NcsoapSearchRequestParamCreateFromXmlBuffer,
                NcsoapSearchRequestParamEncodeRoot, NcsoapSearchRequestParamDelete);
            break;
        case 2:
            RoundTrip<NcsoapJoinConferenceRequestParam>(
                text, length, NcsoapJoinConferenceRequestParamCreateFromXmlBuffer,
                NcsoapJoinConferenceRequestParamEncodeRoot, NcsoapJoinConferenceRequestParamDelete);
            break;
        case 3:
            RoundTrip<NcsoapLinkEndpointRequestParam>(
                text, length, NcsoapLinkEndpointRequestParamCreateFromXmlBuffer,
                NcsoapLinkEndpointRequestParamEncodeRoot, NcsoapLinkEndpointRequestParamDelete);
            break;
        default:
            RoundTrip<NcsoapSearchByEntityIDRequestParam>(
                text, length, NcsoapSearchByEntityIDRequestParamCreateFromXmlBuffer,
                NcsoapSearchByEntityIDRequestParamEncodeRoot,
                NcsoapSearchByEntityIDRequestParamDelete);
            break;
    }
    return 0;
}

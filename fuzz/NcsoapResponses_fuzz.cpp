// Fuzzes the portal's response records as parsed documents: the portal's answers are outside
// input. The first byte picks one of the test vocabulary's roots (one of each shape of answer),
// the rest is the document's text. For each input that parses, the record is written and read back:
// the text read back must parse, and write the same text again (from the first writing on, the text
// is a fixed point). Any break aborts. AddressSanitizer and UBSan check memory and arithmetic;
// everything built is destroyed again, so leaks show too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "NcsoapResponsesTest.h"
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

#define NCSOAP_ROUND_TRIP(T) \
    RoundTrip<T>(text, length, T##CreateFromXmlBuffer, T##EncodeRoot, T##Delete)
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialized = RuxXmlInitialize();
    NCSOAP_CHECK(initialized);
    if (size == 0)
        return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    switch (data[0] % 21)
    {
        case 0:
            NCSOAP_ROUND_TRIP(NcsoapLogInResponseParam);
            break;
        case 1:
            NCSOAP_ROUND_TRIP(NcsoapLogInGuestResponseParam);
            break;
        case 2:
            NCSOAP_ROUND_TRIP(NcsoapLinkEndpointResponseParam);
            break;
        case 3:
            NCSOAP_ROUND_TRIP(NcsoapJoinConferenceResponseParam);
            break;
        case 4:
            NCSOAP_ROUND_TRIP(NcsoapJoinConferenceGuestResponseParam);
            break;
        case 5:
            NCSOAP_ROUND_TRIP(NcsoapEntityParam);
            break;
        case 6:
            NCSOAP_ROUND_TRIP(NcsoapFaultResponseParam);
            break;
        case 7:
            NCSOAP_ROUND_TRIP(NcsoapSearchResponseParam);
            break;
        case 8:
            NCSOAP_ROUND_TRIP(NcsoapSearchMyContactsResponseParam);
            break;
        case 9:
            NCSOAP_ROUND_TRIP(NcsoapGetParticipantsResponseParam);
            break;
        case 10:
            NCSOAP_ROUND_TRIP(NcsoapMyAccountResponseParam);
            break;
        case 11:
            NCSOAP_ROUND_TRIP(NcsoapLogOutResponseParam);
            break;
        case 12:
            NCSOAP_ROUND_TRIP(NcsoapDirectCallResponseParam);
            break;
        case 13:
            NCSOAP_ROUND_TRIP(NcsoapMuteAudioResponseParam);
            break;
        case 14:
            NCSOAP_ROUND_TRIP(NcsoapGetWebcastURLResponseParam);
            break;
        case 15:
            NCSOAP_ROUND_TRIP(NcsoapCreateScheduledRoomResponseParam);
            break;
        case 16:
            NCSOAP_ROUND_TRIP(NcsoapGetPortalFeaturesResponseParam);
            break;
        case 17:
            NCSOAP_ROUND_TRIP(NcsoapGetLoginAndWelcomeBannerResponseParam);
            break;
        case 18:
            NCSOAP_ROUND_TRIP(NcsoapRoomAccessOptionsResponseParam);
            break;
        case 19:
            NCSOAP_ROUND_TRIP(NcsoapGetRecordingProfilesResponseParam);
            break;
        default:
            NCSOAP_ROUND_TRIP(NcsoapLogInTypeResponseParam);
            break;
    }
    return 0;
}

// Fuzzes the STUN parser with datagrams from the network. Every input is parsed with and without
// the magic-cookie requirement; what parses (including the error response a malformed request
// becomes) is encoded again, its MESSAGE-INTEGRITY checked and read as a Binding response, so
// encoder, integrity and response reading see whatever the parser accepts. AddressSanitizer and
// UBSan check every read.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "RuxDataBuffer.h"
#include "RuxMallocAllocator.h"
#include "RuxStunBinding.h"
#include "RuxStunMessage.h"

namespace
{
const uint8_t kKey[] = {'f', 'u', 'z', 'z', '-', 'k', 'e', 'y'};

void parseOnce(const RuxDataBuffer* received, bool requireCookie, RuxAllocator* allocator)
{
    RuxStunMessage message;
    int32_t errorResponse = 0;
    if (!RuxStunMessageConstructFromBuffer(&message, received, requireCookie, &errorResponse,
                                           allocator))
        return;
    if (errorResponse == 0)
        (void)RuxStunMessageCheckMessageIntegrity(&message, received, kKey, sizeof kKey);
    RuxStunBindingResponseReading reading;
    RuxStunMessageReadBindingResponse(&message, &reading);
    if (reading.result == RUX_STUN_BINDING_RESPONSE_Mapped && !reading.mapped)
        std::abort();

    RuxDataBuffer encoded;
    if (RuxDataBufferConstruct(&encoded, 0, allocator))
    {
        (void)RuxStunMessageEncode(&message, &encoded, allocator);
        RuxDataBufferDestruct(&encoded);
    }
    RuxStunMessageDestruct(&message);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialised = []
    {
        if (!RuxStunInitialize())
            std::abort();
        return true;
    }();
    (void)initialised;

    RuxAllocator* allocator = RuxAllocatorGetDefault();
    RuxDataBuffer received;
    if (!RuxDataBufferConstruct(&received, size, allocator))
        return 0;
    if (size > 0)
    {
        std::memcpy(RuxDataBufferGetData(&received), data, size);
        RuxDataBufferSetLength(&received, size);
    }
    parseOnce(&received, true, allocator);
    parseOnce(&received, false, allocator);
    RuxDataBufferDestruct(&received);
    return 0;
}

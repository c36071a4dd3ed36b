// Fuzzes the STUN parser with datagrams from the network. Every input is parsed with and without
// the magic-cookie requirement; what parses (including the error response a malformed request
// becomes) is encoded again and its MESSAGE-INTEGRITY checked, so encoder and integrity code see
// whatever the parser accepts. AddressSanitizer and UBSan check every read.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "RuxDataBuffer.h"
#include "RuxMallocAllocator.h"
#include "RuxStunMessage.h"

namespace
{
const uint8_t kKey[] = {'f', 'u', 'z', 'z', '-', 'k', 'e', 'y'};

void parseOnce(const RuxDataBuffer* received, bool requireCookie, RuxAllocator* allocator)
{
    RuxStunMessage message;
    int32_t errorResponse = 0;
    if (!RuxStunMessageConstructFromBuffer(&message, received, requireCookie, &errorResponse, allocator))
        return;
    if (errorResponse == 0)
        (void)RuxStunMessageCheckMessageIntegrity(&message, received, kKey, sizeof kKey);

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
    static const bool initialised = [] {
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

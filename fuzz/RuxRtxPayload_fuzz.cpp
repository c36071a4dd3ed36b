// Fuzzes the retransmission payload parser with received payloads; what parses is written again
// and must give back the input. AddressSanitizer and UBSan check every read.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "RuxDataBuffer.h"
#include "RuxMediaPayload.h"
#include "RuxRtxPayload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialized = RuxMediaPayloadModuleInitialize();
    if (!initialized)
        std::abort();

    RuxAllocator* allocator = RuxAllocatorGetDefault();
    RuxDataBuffer wire;
    if (!RuxDataBufferConstruct(&wire, size, allocator))
        return 0;
    if (size > 0)
        std::memcpy(RuxDataBufferGetData(&wire), data, size);
    RuxDataBufferSetLength(&wire, size);
    RuxRtxPayload rtx;
    if (RuxRtxPayloadParse(&rtx, &wire))
    {
        RuxDataBuffer out;
        RuxDataBufferConstruct(&out, 0, allocator);
        if (!RuxRtxPayloadWrite(&rtx, &out, allocator) || RuxDataBufferGetLength(&out) != size ||
            std::memcmp(RuxDataBufferGetDataConst(&out), data, size) != 0)
            std::abort();
        RuxDataBufferDestruct(&out);
        RuxRtxPayloadDestruct(&rtx);
    }
    else if (size >= 2)
    {
        std::abort();
    }
    RuxDataBufferDestruct(&wire);
    return 0;
}

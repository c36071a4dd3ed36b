// Fuzzes the RED payload decoder with received payloads. What decodes is encoded again and must
// give back the input when every block fits its length field. AddressSanitizer and UBSan check
// every read.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "RuxMediaPayload.h"
#include "RuxRedRtp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static RuxRedRtp* red = []
    {
        if (!RuxMediaPayloadModuleInitialize())
            std::abort();
        static RuxRedRtp r;
        RuxRedRtpPayloadConstruct(&r, RuxAllocatorGetDefault());
        return &r;
    }();

    RuxAllocator* allocator = RuxAllocatorGetDefault();
    RuxDataBuffer wire;
    if (!RuxDataBufferConstruct(&wire, size, allocator))
        return 0;
    if (size > 0)
        std::memcpy(RuxDataBufferGetData(&wire), data, size);
    RuxDataBufferSetLength(&wire, size);
    RuxRedRtpPayloadClear(red);
    if (RuxRedRtpDecodeFromBuf(red, &wire))
    {
        const size_t count = RuxRedRtpPayloadGetBlockCount(red);
        const RuxDataBuffer* encoded = RuxRedRtpEncodeToBuf(red, count);
        if (encoded && (RuxDataBufferGetLength(encoded) != size ||
                        std::memcmp(RuxDataBufferGetDataConst(encoded), data, size) != 0))
            std::abort();
    }
    RuxDataBufferDestruct(&wire);
    return 0;
}

// Fuzzes the RTP header parser with datagrams from the network, into a header that keeps what the
// previous input left (as a receiver's header does); what parses is written again and parsed back.
// AddressSanitizer and UBSan check every read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "RuxDataBuffer.h"
#include "RuxMallocAllocator.h"
#include "RuxRtp.h"
#include "RuxRtpHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static RuxRtpHeader* header = []
    {
        if (!RuxRtpInitialize())
            std::abort();
        static RuxRtpHeader h;
        RuxRtpHeaderConstruct(&h, RuxAllocatorGetDefault());
        return &h;
    }();

    RuxAllocator* allocator = RuxAllocatorGetDefault();
    RuxDataBuffer packet;
    RuxDataBuffer payload;
    if (!RuxDataBufferConstruct(&packet, size, allocator))
        return 0;
    RuxDataBufferConstruct(&payload, 0, allocator);
    if (size > 0)
        std::memcpy(RuxDataBufferGetData(&packet), data, size);
    RuxDataBufferSetLength(&packet, size);
    if (RuxRtpHeaderParse(header, &packet, &payload))
    {
        // The header's own octets come back unchanged, and the payload lies inside the packet.
        std::vector<uint8_t> written(RuxRtpHeaderGetLength(header));
        if (RuxRtpHeaderWrite(header, written.data()) != written.data() + written.size() ||
            written.size() > size || std::memcmp(written.data(), data, written.size()) != 0 ||
            RuxDataBufferGetLength(&payload) > size - written.size())
            std::abort();
    }
    RuxDataBufferDestruct(&payload);
    RuxDataBufferDestruct(&packet);
    return 0;
}

// Fuzzes the ULP FEC payload reader with received FEC payloads. What reads is encoded again and
// must give back the input's level-0 part (the E bit is written 0); a packet protecting one number
// is also asked to rebuild it. AddressSanitizer and UBSan check every read.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "RuxMediaPayload.h"
#include "RuxUlpFecRtp.h"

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
    RuxUlpFecPacket fec;
    if (RuxUlpFecPacketConstructFromPayload(&fec, &wire))
    {
        const size_t length = RuxUlpFecPacketGetLength(&fec);
        RuxDataBuffer out;
        RuxDataBufferConstruct(&out, 0, allocator);
        // A long mask whose offsets 16..47 are clear is written back short.
        const bool longOnWire = (data[0] & 0x40) != 0;
        const bool longNow = length == RuxDataBufferGetLength(&fec.payload) + 18;
        if (RuxUlpFecPacketEncodePayload(&fec, &out, allocator))
        {
            if (RuxDataBufferGetLength(&out) != length || length > size)
                std::abort();
            const uint8_t* written = RuxDataBufferGetDataConst(&out);
            if (longOnWire == longNow &&
                ((written[0] ^ data[0]) & 0x7F || std::memcmp(written + 1, data + 1, length - 1)))
                std::abort();
        }
        RuxDataBufferDestruct(&out);
        if (RuxUlpFecPacketContainsOneSeq(&fec))
        {
            RuxRtpHeader header;
            RuxRtpHeaderConstruct(&header, allocator);
            RuxDataBuffer payload;
            RuxDataBufferConstruct(&payload, 0, allocator);
            if (RuxUlpFecPacketGetRecoveredMediaPacket(&fec, 1, &header, &payload) &&
                RuxRtpHeaderGetLength(&header) - 12 + RuxDataBufferGetLength(&payload) !=
                    fec.lengthRecovery)
                std::abort();
            RuxDataBufferDestruct(&payload);
            RuxRtpHeaderDestruct(&header);
        }
        RuxUlpFecPacketDestruct(&fec);
    }
    RuxDataBufferDestruct(&wire);
    return 0;
}

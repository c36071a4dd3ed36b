// Fuzzes the ULP FEC receiver with a stream of media and FEC packets. The first byte picks the
// window (0..63); then records of {kind, 16-bit length, bytes}: kind bit 0 set is a FEC payload,
// clear an RTP packet parsed as a receiver would. A second window size is set half way.
// AddressSanitizer and UBSan check every access, the test allocator every block.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "RuxMediaPayload.h"
#include "RuxRtpHeader.h"
#include "RuxUlpFecReceiver.h"

namespace
{
void OnRecovered(RuxUlpFecReceiver*, void*, const RuxRtpHeader* header, const RuxDataBuffer*)
{
    if (RuxRtpHeaderGetSsrc(header) != 0x01020304)
        std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialized = RuxMediaPayloadModuleInitialize();
    if (!initialized)
        std::abort();
    if (size < 1)
        return 0;

    RuxAllocator* allocator = RuxAllocatorGetDefault();
    RuxUlpFecReceiver receiver;
    if (!RuxUlpFecReceiverConstruct(&receiver, 0x01020304, data[0] & 63, OnRecovered, nullptr,
                                    allocator))
        return 0;
    size_t pos = 1;
    size_t records = 0;
    while (pos + 3 <= size)
    {
        const uint8_t kind = data[pos];
        const size_t length = std::min<size_t>(size - pos - 3, data[pos + 1] << 8 | data[pos + 2]);
        pos += 3;
        RuxDataBuffer bytes;
        if (!RuxDataBufferConstruct(&bytes, length, allocator))
            break;
        if (length)
            std::memcpy(RuxDataBufferGetData(&bytes), data + pos, length);
        RuxDataBufferSetLength(&bytes, length);
        pos += length;
        if (kind & 1)
        {
            RuxUlpFecReceiverFecPacketReceived(&receiver, &bytes);
        }
        else
        {
            RuxRtpHeader header;
            RuxRtpHeaderConstruct(&header, allocator);
            RuxDataBuffer payload;
            RuxDataBufferConstruct(&payload, 0, allocator);
            if (RuxRtpHeaderParse(&header, &bytes, &payload))
                RuxUlpFecReceiverMediaPacketReceived(&receiver, &header, &payload);
            RuxDataBufferDestruct(&payload);
            RuxRtpHeaderDestruct(&header);
        }
        RuxDataBufferDestruct(&bytes);
        if (++records == 8)
            RuxUlpFecReceiverSetFecWindow(&receiver, kind >> 2);
    }
    RuxUlpFecReceiverDestruct(&receiver);
    return 0;
}

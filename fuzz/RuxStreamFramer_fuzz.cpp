// Fuzzes the packet-stream and RTP stream framers, which cut packets out of bytes a peer sends.
// The first input byte chooses how the rest is split into receive calls; every framer kind and mode
// gets the same calls with a small packet limit. Whatever a complete-only framer delivers must be a
// prefix of what the partial framer of the same kind delivers for the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "RuxPacketStreamFramer.h"
#include "RuxRtpStreamFramer.h"
#include "RuxTransport.h"

namespace
{
constexpr uint64_t kMaxPacket = 4096;

void Collect(RuxStreamFramer*, const uint8_t* data, size_t length, RuxBool,
             const RuxTransportPacketInfo*, void* out)
{
    static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
}

// Feeds the bytes in pieces of `step` (1..16) bytes; stops at the first failure.
void Feed(RuxStreamFramer* framer, const uint8_t* data, size_t size, size_t step, std::string* out)
{
    for (size_t at = 0; at < size; at += step)
    {
        const size_t n = size - at < step ? size - at : step;
        if (!RuxStreamFramerDataReceived(framer, data + at, n, nullptr, Collect, out))
            return;
    }
}

void CheckPrefix(const std::string& complete, const std::string& partial)
{
    if (partial.compare(0, complete.size(), complete) != 0)
        abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialised = RuxTransportInitialize();
    if (!initialised || size == 0)
        return 0;
    const size_t step = (data[0] & 15) + 1;
    ++data;
    --size;

    std::string packetOut[2];
    std::string rtpOut[2];
    for (int completeOnly = 0; completeOnly < 2; ++completeOnly)
    {
        RuxPacketStreamFramer ps;
        if (RuxPacketStreamFramerConstruct(&ps, completeOnly, RuxAllocatorGetDefault()))
        {
            RuxPacketStreamFramerSetMaxPacketSize(&ps, kMaxPacket);
            Feed(RuxPacketStreamFramerGetFramer(&ps), data, size, step, &packetOut[completeOnly]);
            RuxPacketStreamFramerDestruct(&ps);
        }
        RuxRtpStreamFramer rs;
        if (RuxRtpStreamFramerConstruct(&rs, completeOnly, RuxAllocatorGetDefault()))
        {
            RuxRtpStreamFramerSetMaxPacketSize(&rs, kMaxPacket);
            Feed(RuxRtpStreamFramerGetFramer(&rs), data, size, step, &rtpOut[completeOnly]);
            RuxRtpStreamFramerDestruct(&rs);
        }
    }
    CheckPrefix(packetOut[1], packetOut[0]);
    CheckPrefix(rtpOut[1], rtpOut[0]);
    return 0;
}

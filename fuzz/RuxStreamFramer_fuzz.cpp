// Fuzzes the packet-stream, RTP and STUN stream framers, which cut packets out of bytes a peer
// sends. The first input byte chooses how the rest is split into receive calls; every framer kind
// and mode gets the same calls with a small packet limit. Whatever a complete-only framer delivers
// must be a prefix of what the partial framer of the same kind delivers for the same bytes. The
// STUN framer (complete messages only) must deliver exactly the messages the stream holds, each cut
// by the length in its header, and fail exactly when the next header is there and does not start
// with two zero bits.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "RuxPacketStreamFramer.h"
#include "RuxRtpStreamFramer.h"
#include "RuxStunStreamFramer.h"
#include "RuxTransport.h"

namespace
{
constexpr uint64_t kMaxPacket = 4096;

void Collect(RuxStreamFramer*, const uint8_t* data, size_t length, RuxBool,
             const RuxTransportPacketInfo*, void* out)
{
    static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
}

void CollectEach(RuxStreamFramer*, const uint8_t* data, size_t length, RuxBool complete,
                 const RuxTransportPacketInfo*, void* out)
{
    if (!complete)
        abort();
    static_cast<std::vector<std::string>*>(out)->emplace_back(reinterpret_cast<const char*>(data),
                                                              length);
}

// Feeds the bytes in pieces of `step` (1..16) bytes; false at the first failure.
bool Feed(RuxStreamFramer* framer, const uint8_t* data, size_t size, size_t step,
          RuxStreamFramerDeliverFunction deliver, void* out)
{
    for (size_t at = 0; at < size; at += step)
    {
        const size_t n = size - at < step ? size - at : step;
        if (!RuxStreamFramerDataReceived(framer, data + at, n, nullptr, deliver, out))
            return false;
    }
    return true;
}

// The STUN framer against the message layout: a 20-byte header whose bytes 2-3 give the length of
// what follows it, the first byte below 64.
void CheckStun(const uint8_t* data, size_t size, size_t step)
{
    RuxStunStreamFramer ss;
    if (!RuxStunStreamFramerConstruct(&ss, RuxAllocatorGetDefault()))
        return;
    std::vector<std::string> got;
    const bool fed = Feed(RuxStunStreamFramerGetFramer(&ss), data, size, step, CollectEach, &got);
    RuxStunStreamFramerDestruct(&ss);

    std::vector<std::string> expected;
    bool malformed = false;
    for (size_t at = 0; size - at >= 4;)
    {
        if (data[at] >= 64)
        {
            malformed = true;
            break;
        }
        const size_t length = 20 + (size_t{data[at + 2]} << 8 | data[at + 3]);
        if (size - at < length)
            break;
        expected.emplace_back(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }
    if (fed == malformed || got != expected)
        abort();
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
            Feed(RuxPacketStreamFramerGetFramer(&ps), data, size, step, Collect,
                 &packetOut[completeOnly]);
            RuxPacketStreamFramerDestruct(&ps);
        }
        RuxRtpStreamFramer rs;
        if (RuxRtpStreamFramerConstruct(&rs, completeOnly, RuxAllocatorGetDefault()))
        {
            RuxRtpStreamFramerSetMaxPacketSize(&rs, kMaxPacket);
            Feed(RuxRtpStreamFramerGetFramer(&rs), data, size, step, Collect,
                 &rtpOut[completeOnly]);
            RuxRtpStreamFramerDestruct(&rs);
        }
    }
    CheckPrefix(packetOut[1], packetOut[0]);
    CheckPrefix(rtpOut[1], rtpOut[0]);
    CheckStun(data, size, step);
    return 0;
}

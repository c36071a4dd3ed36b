// Fuzzes the loss-event and delay-difference trackers with what a peer controls: session sequence
// numbers, round-trip times and send timestamps, with arrival times and socket-ready times that
// jump either way. Every record is 16 bytes; the trackers' own checks abort on a broken
// invariant, AddressSanitizer and UBSan check every access and every overflow.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "RuxDelayDiffTracker.h"
#include "RuxLossEventTracker.h"
#include "RuxMediaPayload.h"

namespace
{
uint32_t Read32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialized = RuxMediaPayloadModuleInitialize();
    if (!initialized)
        std::abort();

    RuxLossEventTracker loss;
    RuxLossEventTrackerConstruct(&loss);
    RuxDelayDiffTracker delay;
    if (!RuxDelayDiffTrackerConstruct(&delay, RuxAllocatorGetDefault()))
        return 0;
    RuxDelayDiffTrackerSetMode(&delay, size % 3);
    RuxTime arrival = 1000000000;
    for (size_t at = 0; at + 16 <= size; at += 16)
    {
        const uint8_t* r = data + at;
        const uint32_t seq = Read32(r) & 0xFFFFFF;
        const uint8_t flags = r[3];
        const uint32_t rtt = Read32(r + 4);
        // Mostly forward, sometimes backward, by up to about two seconds.
        arrival += static_cast<int32_t>(Read32(r + 8));
        const uint32_t ts = Read32(r + 12);
        bool newLossEvent = false;
        RuxLossEventTrackerUpdate(&loss, seq, rtt, arrival, &newLossEvent);
        RuxLossEventTrackerGetLossEventRate(&loss);
        if (RuxLossEventTrackerGetReceived(&loss) == 0)
            std::abort();
        RuxTransportPacketInfo info;
        RuxTransportPacketInfoConstruct(
            &info, 0, (flags & 1) ? INT64_MAX : arrival - (flags >> 1) * 1000000, arrival, 0);
        RuxDelayDiffTrackerCalculateDelayDiff(&delay, ts, "fuzz", arrival,
                                              (flags & 0x80) ? nullptr : &info);
        if (flags == 0x42)
            RuxDelayDiffTrackerReset(&delay);
        const int64_t dd = RuxDelayDiffTrackerGetDelayDiff(&delay);
        if (dd > 1000000000 || dd < -1000000000)
            std::abort();
    }
    RuxDelayDiffTrackerDestruct(&delay);
    RuxLossEventTrackerDestruct(&loss);
    return 0;
}

// Fuzzes the SVC packet tracker with the packets a receiver parses: the input is a ring size
// choice, then records {sequence number (2 bytes), SEI choice, PACSI length, PACSI bytes}. Each
// PACSI that reads is tracked with the SEI records the choice names. Whatever arrives, no
// assertion may fire, a needed report is never repeated before it is answered, an answer always
// follows a report, and the destruction answers everything left.
#include <cstdint>
#include <cstdlib>
#include <set>

#include "RuxDataBuffer.h"
#include "RuxH264Payload.h"
#include "RuxH264SvcPacketTracker.h"

namespace
{
std::set<uint16_t> g_outstanding;

bool onNeeded(RuxH264SvcPacketTracker*, uint16_t seq)
{
    if (!g_outstanding.insert(seq).second)
        std::abort();
    return true;
}

void onNotNeeded(RuxH264SvcPacketTracker*, uint16_t seq, RuxH264SvcPacketTrackerState)
{
    if (g_outstanding.erase(seq) != 1)
        std::abort();
}

struct Sei
{
    RuxH264ScalabilityInfo one;
    RuxH264ScalabilityInfo three;
    RuxH264LayersNotPresent lnp;
    Sei()
    {
        RuxH264ScalabilityInfoConstruct(&one, 1, RuxAllocatorGetDefault());
        // Layers (T0, D0), (T1, D0), (T0, D1): TL0 frames run from DQ 0 to DQ 16, and the LNP
        // record, naming the third layer, ends them at DQ 0.
        RuxH264ScalabilityInfoConstruct(&three, 3, RuxAllocatorGetDefault());
        RuxH264ScalabilityLayerInfoSetTemporalId(RuxH264ScalabilityInfoGetLayer(&three, 2), 0);
        RuxH264ScalabilityLayerInfoSetDependencyId(RuxH264ScalabilityInfoGetLayer(&three, 2), 1);
        const uint16_t ids[] = {2};
        RuxH264LayersNotPresentConstruct(&lnp, 1, ids);
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialised = RuxH264PayloadInitialize();
    if (!initialised)
        std::abort();
    static Sei sei;
    if (size < 1)
        return 0;
    const size_t sizes[] = {8, 64, 1024};
    RuxH264SvcPacketTracker tracker;
    if (!RuxH264SvcPacketTrackerConstruct(&tracker, sizes[data[0] % 3], onNeeded, onNotNeeded,
                                          nullptr, RuxAllocatorGetDefault()))
        std::abort();
    size_t at = 1;
    while (at + 4 <= size)
    {
        const uint16_t seq = static_cast<uint16_t>(data[at] << 8 | data[at + 1]);
        const uint8_t choice = data[at + 2];
        const size_t length = data[at + 3];
        at += 4;
        if (length > size - at)
            break;
        RuxDataBuffer bytes;
        RuxDataBufferConstruct(&bytes, length, RuxAllocatorGetDefault());
        if (length)
            RuxDataBufferWriteBytes(&bytes, data + at, length);
        RuxDataBufferSetBitPosition(&bytes, 0);
        at += length;
        RuxH264Pacsi pacsi;
        if (RuxH264PacsiPeek(&pacsi, &bytes, RuxAllocatorGetDefault()))
        {
            const RuxH264ScalabilityInfo* ssei = (choice & 3) == 1   ? &sei.one
                                                 : (choice & 3) == 2 ? &sei.three
                                                                     : nullptr;
            bool retransmission = false;
            RuxH264SvcPacketTrackerTrackPacket(&tracker, seq, &pacsi, ssei,
                                               (choice & 4) ? &sei.lnp : nullptr, &retransmission);
            RuxH264PacsiDestruct(&pacsi);
        }
        RuxDataBufferDestruct(&bytes);
    }
    RuxH264SvcPacketTrackerDestruct(&tracker);
    if (!g_outstanding.empty())
        std::abort();
    return 0;
}

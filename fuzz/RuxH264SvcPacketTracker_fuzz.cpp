// Fuzzes the SVC packet tracker with the packets a receiver parses: the input is a ring size
// choice, then records {sequence number (2 bytes), SEI choice, PACSI length, PACSI bytes}. Each
// PACSI that reads is tracked with the SEI records the choice names. Whatever arrives, no
// assertion may fire, a needed report is never repeated before it is answered, an answer always
// follows a report, and the destruction answers everything left.
//
// Then, on two fresh trackers, the input picks a layered stream with losses and the points where
// forged copies of its packets arrive, their numbers moved a whole ring or more ahead (or far
// behind), no copy the successor of another. The tracker fed the copies too must report, decide
// and record exactly what the one fed the genuine packets alone does, each copy being neither
// tracked nor reported nor, when ahead, taken for a retransmission.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "RuxDataBuffer.h"
#include "RuxFuzzInput.h"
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

const Sei& sei()
{
    static Sei s;
    return s;
}

// One callback of a tracker: needed, or not needed with its reason.
struct Event
{
    bool needed;
    uint16_t seq;
    uint32_t reason;
    bool operator==(const Event& o) const
    {
        return needed == o.needed && seq == o.seq && reason == o.reason;
    }
};

bool recordNeeded(RuxH264SvcPacketTracker* t, uint16_t seq)
{
    static_cast<std::vector<Event>*>(RuxH264SvcPacketTrackerGetUserData(t))
        ->push_back({true, seq, 0});
    return true;
}

void recordNotNeeded(RuxH264SvcPacketTracker* t, uint16_t seq, RuxH264SvcPacketTrackerState reason)
{
    static_cast<std::vector<Event>*>(RuxH264SvcPacketTrackerGetUserData(t))
        ->push_back({false, seq, reason});
}

// A packet of the layered stream: its PACSI fields and the SEI records it carries.
struct Pkt
{
    uint16_t seq;
    uint8_t t, d;
    bool intra, s, e;
    uint8_t tl0;
    uint16_t idr;
    bool ssei, lnp;
};

// Frames of T0/T2/T1/T2, two spatial layers of one to three packets each, an intra frame every 48
// with the three-layer SSEI, now and then a TL0 frame whose LNP record drops the upper layer.
std::vector<Pkt> LayeredStream(uint32_t* x, size_t packets, uint16_t firstSeq)
{
    std::vector<Pkt> out;
    uint16_t seq = firstSeq;
    uint8_t tl0 = 0;
    uint16_t idr = 0;
    for (uint32_t frame = 0; out.size() < packets; ++frame)
    {
        const bool intra = frame % 48 == 0;
        const uint8_t t = frame % 4 == 0 ? 0 : frame % 4 == 2 ? 1 : 2;
        if (intra && frame)
            ++idr;
        if (t == 0 && frame)
            ++tl0;
        *x = *x * 1103515245u + 12345u;
        const bool lnp = t == 0 && !intra && (*x >> 16) % 8 == 0;
        for (uint8_t d = 0; d < (lnp ? 1 : 2); ++d)
        {
            *x = *x * 1103515245u + 12345u;
            const uint32_t n = 1 + (*x >> 16) % 3;
            for (uint32_t k = 0; k < n; ++k)
                out.push_back({seq++, t, d, intra, k == 0, k + 1 == n, tl0, idr,
                               intra && d == 0 && k == 0, lnp});
        }
    }
    return out;
}

struct Probe
{
    RuxH264SvcPacketTracker tracker;
    std::vector<Event> events;
    RuxH264Pacsi pacsi;
    bool alive;
    explicit Probe(size_t maxEntries)
    {
        RuxH264PacsiConstruct(&pacsi, RuxAllocatorGetDefault());
        alive =
            RuxH264SvcPacketTrackerConstruct(&tracker, maxEntries, recordNeeded, recordNotNeeded,
                                             &events, RuxAllocatorGetDefault()) != nullptr;
    }
    ~Probe()
    {
        Destruct();
        RuxH264PacsiDestruct(&pacsi);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    void Destruct()
    {
        if (alive)
            RuxH264SvcPacketTrackerDestruct(&tracker);
        alive = false;
    }
    bool Track(const Pkt& p, uint16_t seq, bool* retransmission)
    {
        RuxH264PacsiSetTemporalId(&pacsi, p.t);
        RuxH264PacsiSetDependencyId(&pacsi, p.d);
        RuxH264PacsiSetQualityId(&pacsi, 0);
        RuxH264PacsiSetIdrFlag(&pacsi, p.intra);
        RuxH264PacsiSetY(&pacsi, 1);
        RuxH264PacsiSetS(&pacsi, p.s);
        RuxH264PacsiSetE(&pacsi, p.e);
        RuxH264PacsiSetTl0PicIdx(&pacsi, p.tl0);
        RuxH264PacsiSetIdrPicId(&pacsi, p.idr);
        return RuxH264SvcPacketTrackerTrackPacket(&tracker, seq, &pacsi,
                                                  p.ssei ? &sei().three : nullptr,
                                                  p.lnp ? &sei().lnp : nullptr, retransmission);
    }
    std::vector<Event> Take()
    {
        std::vector<Event> out;
        out.swap(events);
        return out;
    }
};

// The input: ring size, first number, loss rate, the spacing and size of the floods of copies,
// and the seed of the stream's shape, the losses and the copies' numbers. Losses come in runs
// shorter than the smallest ring less one, so the genuine stream itself never jumps a ring.
void ProbeForgedCopies(const uint8_t* data, size_t size)
{
    RuxFuzzInput in(data, size);
    const size_t sizes[] = {8, 64, 1024};
    const size_t maxEntries = sizes[in.U8() % 3];
    const uint16_t firstSeq = in.U16();
    const uint32_t lossPercent = in.U8() % 16;
    const uint32_t forgedEvery = 1 + in.U8() % 32;
    const uint32_t flood = 1 + in.U8() % 4;
    uint32_t x = in.U32() | 1;
    const std::vector<Pkt> stream = LayeredStream(&x, 2500, firstSeq);
    Probe plain(maxEntries);
    Probe forged(maxEntries);
    RuxFuzzCheck(plain.alive && forged.alive);
    const uint32_t m = static_cast<uint32_t>(maxEntries);
    uint32_t lossRun = 0;
    size_t tracked = 0;
    for (const Pkt& p : stream)
    {
        x = x * 1103515245u + 12345u;
        if (tracked && lossRun < 5 && (x >> 16) % 100 < lossPercent)
        {
            ++lossRun;
            continue;  // genuine loss
        }
        lossRun = 0;
        bool plainRetransmission = true;
        bool forgedRetransmission = true;
        RuxFuzzCheck(forged.Track(p, p.seq, &forgedRetransmission) ==
                     plain.Track(p, p.seq, &plainRetransmission));
        RuxFuzzCheck(forgedRetransmission == plainRetransmission);
        RuxFuzzCheck(forged.Take() == plain.Take());
        if (tracked++ % forgedEvery != 0)
            continue;
        for (uint32_t f = 0; f < flood; ++f)
        {
            x = x * 1103515245u + 12345u;
            // Ahead by a ring to 32767, or behind by 32767 to a ring; every copy's number even, so
            // none is the successor of another.
            const bool ahead = (x >> 8) & 1;
            uint32_t offset =
                ahead ? m + (x >> 9) % (32767 - m) : 32770 + (x >> 9) % (65536 - m - 32769);
            if ((p.seq + offset) & 1)
                offset = ahead ? offset + 1 : offset - 1;
            bool retransmission = !ahead;
            RuxFuzzCheck(forged.Track(p, static_cast<uint16_t>(p.seq + offset), &retransmission));
            RuxFuzzCheck(retransmission == !ahead);
            RuxFuzzCheck(forged.Take().empty());
        }
    }
    const uint16_t newest = stream.back().seq;
    for (uint32_t back = 0; back < m + 64; ++back)
    {
        const uint16_t seq = static_cast<uint16_t>(newest - back);
        RuxFuzzCheck(RuxH264SvcPacketTrackerGetPacketState(&forged.tracker, seq) ==
                     RuxH264SvcPacketTrackerGetPacketState(&plain.tracker, seq));
    }
    plain.Destruct();
    forged.Destruct();
    RuxFuzzCheck(forged.Take() == plain.Take());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialised = RuxH264PayloadInitialize();
    if (!initialised)
        std::abort();
    const Sei& records = sei();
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
            const RuxH264ScalabilityInfo* ssei = (choice & 3) == 1   ? &records.one
                                                 : (choice & 3) == 2 ? &records.three
                                                                     : nullptr;
            bool retransmission = false;
            RuxH264SvcPacketTrackerTrackPacket(&tracker, seq, &pacsi, ssei,
                                               (choice & 4) ? &records.lnp : nullptr,
                                               &retransmission);
            RuxH264PacsiDestruct(&pacsi);
        }
        RuxDataBufferDestruct(&bytes);
    }
    RuxH264SvcPacketTrackerDestruct(&tracker);
    if (!g_outstanding.empty())
        std::abort();
    ProbeForgedCopies(data, size);
    return 0;
}

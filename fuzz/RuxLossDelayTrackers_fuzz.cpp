// Fuzzes the loss-event and delay-difference trackers with what a peer controls: session sequence
// numbers, round-trip times and send timestamps, with arrival times and socket-ready times that
// jump either way. Every record is 16 bytes; the trackers' own checks abort on a broken
// invariant, AddressSanitizer and UBSan check every access and every overflow.
//
// Then, on fresh trackers, the input's first bytes pick forged packets among a genuine stream:
// copies of genuine packets with the session number moved beyond the window and the timestamp
// moved a second or more, a flood of them at chosen points; or, as a forger replaying the stream
// does, every copy moved by the same offsets, so that the copies follow one another in their own
// numbering with a genuine packet between each two. The trackers fed the forged copies too
// must read exactly as those fed the genuine packets alone (the window, the loss intervals, the
// delay reference and averages), and with the clock standing still each remote-caused message
// comes at most once.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "RuxDelayDiffTracker.h"
#include "RuxFuzzInput.h"
#include "RuxLogCapture.h"
#include "RuxLossEventTracker.h"
#include "RuxMediaPayload.h"
#include "RuxTestClock.h"

namespace
{
uint32_t Read32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

constexpr uint32_t kSeqMask = RUX_LOSS_EVENT_TRACKER_SEQ_MODULUS - 1;
constexpr RuxTime kMs = 1000000;

struct Trackers
{
    RuxLossEventTracker loss;
    RuxDelayDiffTracker delay;
    bool ok;
    Trackers()
    {
        RuxLossEventTrackerConstruct(&loss);
        ok = RuxDelayDiffTrackerConstruct(&delay, RuxAllocatorGetDefault()) != nullptr;
        if (ok)
            RuxDelayDiffTrackerSetMode(&delay, 1);
    }
    ~Trackers()
    {
        if (ok)
            RuxDelayDiffTrackerDestruct(&delay);
        RuxLossEventTrackerDestruct(&loss);
    }
    Trackers(const Trackers&) = delete;
    Trackers& operator=(const Trackers&) = delete;
    void Feed(uint32_t seq, uint32_t ts, RuxTime arrival)
    {
        bool newLossEvent = false;
        RuxLossEventTrackerUpdate(&loss, seq & kSeqMask, 20000, arrival, &newLossEvent);
        RuxDelayDiffTrackerCalculateDelayDiff(&delay, ts, "fuzz", arrival, nullptr);
    }
};

void CheckSame(const Trackers& a, const Trackers& b)
{
    RuxFuzzCheck(a.loss.beforeRecent.seq == b.loss.beforeRecent.seq);
    RuxFuzzCheck(a.loss.numRecent == b.loss.numRecent);
    RuxFuzzCheck(a.loss.numIntervals == b.loss.numIntervals);
    for (uint64_t k = 0; k < a.loss.numIntervals; ++k)
        RuxFuzzCheck(RuxLossEventTrackerIntervalLength(&a.loss, k) ==
                     RuxLossEventTrackerIntervalLength(&b.loss, k));
    RuxFuzzCheck(RuxLossEventTrackerGetLossEventRate(&a.loss) ==
                 RuxLossEventTrackerGetLossEventRate(&b.loss));
    RuxFuzzCheck(RuxLossEventTrackerGetExpected(&a.loss) ==
                 RuxLossEventTrackerGetExpected(&b.loss));
    RuxFuzzCheck(a.delay.referenceTs == b.delay.referenceTs);
    RuxFuzzCheck(a.delay.referenceTime == b.delay.referenceTime);
    RuxFuzzCheck(RuxDelayDiffTrackerGetDelayDiff(&a.delay) ==
                 RuxDelayDiffTrackerGetDelayDiff(&b.delay));
    RuxFuzzCheck(RuxDelayDiffTrackerGetArrivalDiff(&a.delay) ==
                 RuxDelayDiffTrackerGetArrivalDiff(&b.delay));
}

// Genuine packets every 20 ms with a steady delay, some lost; after some of them a forged copy
// (or a flood of copies) 10 ms later, its number beyond the window and its timestamp a second or
// more off. The copies differ from each other, so none follows another; or all are moved by the
// same offsets (a flood then repeats the same copy), so each follows the one before it but a
// genuine packet always comes between them.
void ProbeForgedCopies(const uint8_t* data, size_t size)
{
    RuxFuzzInput in(data, size);
    const uint32_t base = in.U32() & kSeqMask;
    const uint8_t lossMask = in.U8();
    const uint8_t forgedEvery = static_cast<uint8_t>(1 + in.U8() % 16);
    const uint8_t flood = static_cast<uint8_t>(1 + in.U8() % 8);
    uint32_t x = in.U32() | 1;
    const bool shifted = (in.U8() & 1) != 0;
    // 3000 ahead to 101 behind, the window's edges; a second or more off, either way.
    const auto seqOffsetOf = [](uint32_t r)
    { return 3000 + r % (RUX_LOSS_EVENT_TRACKER_SEQ_MODULUS - 3101); };
    const auto tsOffsetOf = [](uint32_t r) { return 1100000 + r % 0x7E000000u; };
    const uint32_t shiftSeq = seqOffsetOf(x >> 4);
    const uint32_t shiftTs = tsOffsetOf(x >> 1);
    const bool shiftUp = (x & 1) != 0;
    RuxTestClock clock;
    LogCapture log("info");
    Trackers plain;
    Trackers forged;
    if (!plain.ok || !forged.ok)
        return;
    for (uint32_t i = 0; i < 400; ++i)
    {
        if (i % 8 == 3 && ((lossMask >> (i / 8 % 8)) & 1))
            continue;  // lost
        const uint32_t seq = base + i;
        const uint32_t ts = i * 20000;
        const RuxTime arrival = 1000 * kMs + i * 20 * kMs;
        plain.Feed(seq, ts, arrival);
        forged.Feed(seq, ts, arrival);
        if (i < 20 || i % forgedEvery != 0)
            continue;
        for (uint8_t f = 0; f < flood; ++f)
        {
            x = x * 1103515245u + 12345u;
            const uint32_t seqOffset = shifted ? shiftSeq : seqOffsetOf((x >> 4) + f * 7919u);
            const uint32_t tsOffset = shifted ? shiftTs : tsOffsetOf(x >> 1);
            const bool up = shifted ? shiftUp : (x & 1) != 0;
            forged.Feed(seq + seqOffset, up ? ts + tsOffset : ts - tsOffset, arrival + 10 * kMs);
        }
    }
    CheckSame(forged, plain);
    // Nothing genuine was stale; each remote-caused line at most once while the clock stands.
    RuxFuzzCheck(log.CountContaining(RUX_LOG_INFO, "ignoring out-of-order or duplicate packet") ==
                 0);
    RuxFuzzCheck(log.CountContaining(RUX_LOG_WARNING, "Session sequence number gap of") <= 1);
    RuxFuzzCheck(log.CountContaining(RUX_LOG_WARNING, "Delay difference is too large") <= 1);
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
    ProbeForgedCopies(data, size);
    return 0;
}

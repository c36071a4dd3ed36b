// The receiving side's per-packet payload work on a three-layer SVC stream (two spatial layers,
// temporal layers 0 to 2): classification, STAP-A split and layer triple of each payload, and the
// packet tracker on the stream's PACSI pattern replayed with 2 % seeded loss. One iteration is one
// packet, so the time per iteration is the cost per packet (the budget is 10 us per packet for
// everything the receiver does).
//
// Run: build/bench/bench/RuxH264Payload_bench   (cmake --preset bench && cmake --build build/bench)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "RuxH264Payload.h"
#include "RuxH264SvcPacketTracker.h"
#include "RuxH264SvcRtp.h"

namespace
{
struct Layer
{
    uint8_t t, d;
    bool intra, s, e;
    uint8_t tl0;
    uint16_t idr;
};

// Frames of temporal layers 0, 2, 1, 2, each with two spatial layers of one to three packets, an
// intra frame every 32 frames.
std::vector<Layer> Pattern(size_t packets)
{
    std::mt19937 rng(51);
    std::vector<Layer> out;
    uint8_t tl0 = 0;
    for (uint32_t frame = 0; out.size() < packets; ++frame)
    {
        const uint8_t t = frame % 4 == 0 ? 0 : frame % 4 == 2 ? 1 : 2;
        if (t == 0 && frame)
            ++tl0;
        for (uint8_t d = 0; d < 2; ++d)
        {
            const uint32_t n = 1 + rng() % 3;
            for (uint32_t k = 0; k < n; ++k)
                out.push_back({t, d, frame % 32 == 0, k == 0, k + 1 == n, tl0, 0});
        }
    }
    return out;
}

std::vector<uint8_t> SvcHeader(uint8_t type, const Layer& l)
{
    return {static_cast<uint8_t>(0x60 | type), static_cast<uint8_t>(0x80 | (l.intra ? 0x40 : 0)),
            static_cast<uint8_t>(l.d << 4), static_cast<uint8_t>(l.t << 5 | 0x07)};
}

// The payload of one packet as the sender makes it: a STAP-A led by a PACSI with a prefix and a
// slice, or (every fifth packet) an FU-A fragment of an SVC slice.
RuxDataBuffer MakePayload(const Layer& l, size_t index)
{
    std::vector<uint8_t> bytes;
    if (index % 5 == 4)
    {
        const std::vector<uint8_t> h = SvcHeader(20, l);
        bytes = {static_cast<uint8_t>(0x60 | 28), static_cast<uint8_t>(0x80 | 20), h[1], h[2],
                 h[3]};
        bytes.resize(1000, 0x5A);
    }
    else
    {
        RuxVector_RuxDataBuffer nals;
        RuxVector_RuxDataBufferConstructDefault(&nals, RuxAllocatorGetDefault());
        RuxH264Pacsi pacsi;
        RuxH264PacsiConstruct(&pacsi, RuxAllocatorGetDefault());
        RuxH264PacsiSetTemporalId(&pacsi, l.t);
        RuxH264PacsiSetDependencyId(&pacsi, l.d);
        RuxH264PacsiSetY(&pacsi, 1);
        RuxH264PacsiSetS(&pacsi, l.s);
        RuxH264PacsiSetE(&pacsi, l.e);
        RuxDataBuffer unit;
        RuxDataBufferConstruct(&unit, 0, nullptr);
        RuxH264PacsiWrite(&pacsi, &unit, RuxAllocatorGetDefault());
        RuxVector_RuxDataBufferPushBack(&nals, &unit);
        for (uint8_t type : {14, 20})
        {
            std::vector<uint8_t> b = SvcHeader(type, l);
            b.resize(type == 20 ? 300 : 4, 0x5A);
            RuxDataBufferReserveDiscard(&unit, b.size(), RuxAllocatorGetDefault());
            RuxDataBufferWriteBytes(&unit, b.data(), b.size());
            RuxVector_RuxDataBufferPushBack(&nals, &unit);
        }
        RuxDataBuffer stap;
        RuxDataBufferConstruct(&stap, 0, nullptr);
        RuxH264RtpPacketBuildStapA(&nals, &stap, RuxAllocatorGetDefault());
        bytes.assign(RuxDataBufferGetDataConst(&stap),
                     RuxDataBufferGetDataConst(&stap) + RuxDataBufferGetLength(&stap));
        RuxDataBufferDestruct(&stap);
        RuxDataBufferDestruct(&unit);
        RuxH264PacsiDestruct(&pacsi);
        RuxVector_RuxDataBufferDestruct(&nals);
    }
    RuxDataBuffer payload;
    RuxDataBufferConstruct(&payload, bytes.size(), RuxAllocatorGetDefault());
    RuxDataBufferWriteBytes(&payload, bytes.data(), bytes.size());
    RuxDataBufferSetBitPosition(&payload, 0);
    return payload;
}

void BM_ClassifySplitLayerTriple(benchmark::State& state)
{
    RuxH264PayloadInitialize();
    const std::vector<Layer> pattern = Pattern(4096);
    std::vector<RuxDataBuffer> payloads;
    for (size_t i = 0; i < pattern.size(); ++i) payloads.push_back(MakePayload(pattern[i], i));
    RuxVector_RuxDataBuffer nals;
    RuxVector_RuxDataBufferConstructDefault(&nals, RuxAllocatorGetDefault());
    RuxVector_RuxDataBufferReserve(&nals, 8);
    size_t i = 0;
    for (auto _ : state)
    {
        const RuxDataBuffer* p = &payloads[i];
        const RuxH264RtpPacketType code = RuxH264RtpPacketGetType(p);
        if (code == RUX_H264_RTP_PACKET_TYPE_STAP_A)
            RuxH264RtpPacketParseStapA(p, &nals);
        uint8_t t = 255, d = 255, q = 255;
        benchmark::DoNotOptimize(RuxH264SvcRtpPacketGetLayerInfo(p, &t, &d, &q));
        benchmark::DoNotOptimize(t);
        i = i + 1 == payloads.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
    RuxVector_RuxDataBufferDestruct(&nals);
    for (RuxDataBuffer& p : payloads) RuxDataBufferDestruct(&p);
    RuxH264PayloadUninitialize();
}
BENCHMARK(BM_ClassifySplitLayerTriple);

size_t g_reports = 0;
bool OnNeeded(RuxH264SvcPacketTracker*, uint16_t)
{
    ++g_reports;
    return true;
}
void OnNotNeeded(RuxH264SvcPacketTracker*, uint16_t, RuxH264SvcPacketTrackerState)
{
    ++g_reports;
}

void BM_TrackerReplayedPatternTwoPercentLoss(benchmark::State& state)
{
    RuxH264PayloadInitialize();
    const std::vector<Layer> pattern = Pattern(8192);
    RuxH264ScalabilityInfo ssei;
    RuxH264ScalabilityInfoConstruct(&ssei, 3, RuxAllocatorGetDefault());
    RuxH264ScalabilityLayerInfoSetTemporalId(RuxH264ScalabilityInfoGetLayer(&ssei, 2), 0);
    RuxH264ScalabilityLayerInfoSetDependencyId(RuxH264ScalabilityInfoGetLayer(&ssei, 2), 1);
    // Which packets of the pattern arrive, and their records.
    std::mt19937 rng(2);
    std::vector<uint16_t> offsets;
    std::vector<RuxH264Pacsi> records;
    for (size_t k = 0; k < pattern.size(); ++k)
    {
        if (rng() % 100 < 2)
            continue;
        const Layer& l = pattern[k];
        RuxH264Pacsi p;
        RuxH264PacsiConstruct(&p, RuxAllocatorGetDefault());
        RuxH264PacsiSetTemporalId(&p, l.t);
        RuxH264PacsiSetDependencyId(&p, l.d);
        RuxH264PacsiSetIdrFlag(&p, l.intra);
        RuxH264PacsiSetY(&p, 1);
        RuxH264PacsiSetS(&p, l.s);
        RuxH264PacsiSetE(&p, l.e);
        RuxH264PacsiSetTl0PicIdx(&p, l.tl0);
        offsets.push_back(static_cast<uint16_t>(k));
        records.push_back(p);
    }
    RuxH264SvcPacketTracker tracker;
    RuxH264SvcPacketTrackerConstruct(&tracker, 1024, OnNeeded, OnNotNeeded, nullptr,
                                     RuxAllocatorGetDefault());
    size_t i = 0;
    uint16_t base = 0;
    uint16_t idr = 0;
    for (auto _ : state)
    {
        RuxH264Pacsi* p = &records[i];
        p->idrPicId = idr;
        const bool first = offsets[i] == 0;
        bool retransmission = false;
        benchmark::DoNotOptimize(RuxH264SvcPacketTrackerTrackPacket(
            &tracker, static_cast<uint16_t>(base + offsets[i]), p,
            first && RuxH264PacsiGetIdrFlag(p) ? &ssei : nullptr, nullptr, &retransmission));
        if (++i == records.size())
        {
            // The pattern again, as the next intra period of the same stream.
            i = 0;
            base = static_cast<uint16_t>(base + pattern.size());
            ++idr;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["reports"] = static_cast<double>(g_reports);
    RuxH264SvcPacketTrackerDestruct(&tracker);
    for (RuxH264Pacsi& p : records) RuxH264PacsiDestruct(&p);
    RuxH264ScalabilityInfoDestruct(&ssei);
    RuxH264PayloadUninitialize();
}
BENCHMARK(BM_TrackerReplayedPatternTwoPercentLoss);
}  // namespace

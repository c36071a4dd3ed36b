// Adding 1200-byte media packets to a ULP FEC packet (the payload XOR runs in 16-byte blocks) next
// to memcpy of the same bytes: one group is 48 packets into one FEC packet, as the in-order sender
// fills it; the yardstick copies the same 48 payloads into one 1200-byte buffer.
//
// Run: build/bench/bench/RuxUlpFec_bench   (cmake --preset bench && cmake --build build/bench)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "RuxMediaPayload.h"
#include "RuxRtpHeader.h"
#include "RuxUlpFecRtp.h"

namespace
{
constexpr size_t kPayload = 1200;
constexpr int kGroup = 48;

struct MediaPackets
{
    MediaPackets()
    {
        static const bool initialized = RuxMediaPayloadModuleInitialize();
        if (!initialized)
            std::abort();
        RuxAllocator* allocator = RuxAllocatorGetDefault();
        for (int i = 0; i < kGroup; ++i)
        {
            RuxRtpHeaderConstruct(&headers[i], allocator);
            RuxRtpHeaderSetSequenceNumber(&headers[i], static_cast<uint16_t>(1000 + i));
            RuxRtpHeaderSetTimestamp(&headers[i], 3000u * i);
            RuxRtpHeaderSetPayloadType(&headers[i], 96);
            RuxDataBufferConstruct(&payloads[i], kPayload, allocator);
            uint8_t* d = RuxDataBufferGetData(&payloads[i]);
            for (size_t j = 0; j < kPayload; ++j) d[j] = static_cast<uint8_t>(i * 31 + j * 7);
            RuxDataBufferSetLength(&payloads[i], kPayload);
        }
    }
    ~MediaPackets()
    {
        for (int i = 0; i < kGroup; ++i)
        {
            RuxDataBufferDestruct(&payloads[i]);
            RuxRtpHeaderDestruct(&headers[i]);
        }
    }
    RuxRtpHeader headers[kGroup];
    RuxDataBuffer payloads[kGroup];
};

void FecAddMediaPackets(benchmark::State& state)
{
    MediaPackets media;
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    for (auto _ : state)
    {
        RuxUlpFecPacket fec;
        RuxUlpFecPacketConstruct(&fec, allocator);
        for (int i = 0; i < kGroup; ++i)
            if (!RuxUlpFecPacketAddMediaPacket(&fec, &media.headers[i], &media.payloads[i]))
                state.SkipWithError("add failed");
        benchmark::DoNotOptimize(RuxDataBufferGetData(&fec.payload));
        RuxUlpFecPacketDestruct(&fec);
    }
    state.SetBytesProcessed(state.iterations() * kGroup * kPayload);
}
BENCHMARK(FecAddMediaPackets);

void MemcpyMediaPayloads(benchmark::State& state)
{
    MediaPackets media;
    std::vector<uint8_t> destination(kPayload);
    for (auto _ : state)
    {
        for (int i = 0; i < kGroup; ++i)
        {
            std::memcpy(destination.data(), RuxDataBufferGetDataConst(&media.payloads[i]),
                        kPayload);
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(destination.data());
    }
    state.SetBytesProcessed(state.iterations() * kGroup * kPayload);
}
BENCHMARK(MemcpyMediaPayloads);
}  // namespace

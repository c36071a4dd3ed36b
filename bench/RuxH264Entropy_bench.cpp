// Entropy coding of residual blocks on the bounded bit stream, both directions: CABAC blocks
// (with the bins they take) and CAVLC blocks, on seeded 4x4 blocks with mostly small levels and
// mostly zeros, as real streams have. Figures: ns per block, and for CABAC ns per bin.
//
// Run: build/bench/bench/RuxH264Entropy_bench   (cmake --preset bench && cmake --build build/bench)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "RuxH264CabacDecoder.h"
#include "RuxH264CabacEncoder.h"
#include "RuxH264CavlcReader.h"
#include "RuxH264CavlcWriter.h"

namespace
{
// The four benchmarks share one block set, built on first use. The write benchmarks encode the
// whole set from the start of the buffer in each iteration, while the read benchmarks encode it
// once before the loop and then decode that stream repeatedly. Each reader must pass the same
// per-block parameters, in the same block order, as its writer, and for CABAC start from the same
// contexts, or it loses step with the stream. One iteration covers the whole set, so the figures
// scale iterations by the block count.
constexpr size_t kBlocks = 4096;

// The fixed seed gives the same blocks on every run, so results stay comparable. Adding, removing
// or reordering a draw changes all the levels after it. The vector starts zeroed, so skipped
// positions stay zero.
std::vector<int16_t> makeBlocks()
{
    std::mt19937 rng(5050);
    std::vector<int16_t> levels(kBlocks * 16);
    for (size_t b = 0; b < kBlocks; ++b)
    {
        // Ranges from 5 to 44 and is drawn once per block, so sparse and fuller blocks alternate
        // at random.
        const uint32_t density = 5 + rng() % 40;  // percent of non-zero levels
        for (size_t i = 0; i < 16; ++i)
        {
            if (rng() % 100 >= density)
                continue;
            const uint32_t r = rng() % 100;
            // About 65 % of the non-zero levels are 1, 25 % are 2 or 3, and 10 % are 4 to 33. For
            // example, r = 70 gives 2 or 3 by a further draw.
            const int32_t magnitude = r < 65 ? 1 : r < 90 ? 2 + rng() % 2 : 4 + rng() % 30;
            levels[b * 16 + i] = static_cast<int16_t>((rng() & 1) ? -magnitude : magnitude);
        }
    }
    return levels;
}

const std::vector<int16_t>& blocks()
{
    static const std::vector<int16_t> b = makeBlocks();
    return b;
}

struct CabacSlice
{
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kBlocks * 64);
    RuxBitstream bs;
    RuxH264CabacContexts contexts;
    uint64_t bins = 0;  // decisions, bypass and terminate bins of one pass
};

// The parameter is an array type and arrives as a pointer, so this fills the caller's contexts.
// The values are a fixed spread, not tables for a real slice: context 41 gets {1, 1}. Writer and
// reader both start from them.
void initContexts(RuxH264CabacContexts contexts)
{
    for (uint32_t i = 0; i < RUX_H264_CABAC_CONTEXT_COUNT; ++i)
        contexts[i] = {static_cast<uint16_t>(i % 20), static_cast<uint16_t>(i & 1)};
}

// Writes every block as a luma 4x4 block; answers the bits.
size_t writeCabac(CabacSlice& s)
{
    // Stream, contexts and encoder all start afresh, so every pass codes the same bits and the
    // returned position covers one pass.
    RuxBitstreamConstruct(&s.bs, s.bytes.data(), s.bytes.size());
    initContexts(s.contexts);
    RuxH264CabacEncoder enc;
    RuxCabacEncoderInit(&enc);
    const RuxH264CabacResidualSets sets =
        RuxH264CabacResidualSetsOf(s.contexts, RUX_H264_CAT_LUMA_4X4);
    for (size_t b = 0; b < kBlocks; ++b)
    {
        uint8_t count = 0;
        RuxPutAeResidualBlock_(&enc, &s.bs, &sets, b % 4, &blocks()[b * 16], 4, 0, 15, &count);
    }
    // The terminating bin must come after the last block and before the flush that writes out what
    // the encoder still holds. The reader takes this bin at the same place.
    RuxCabacEncodeTerminate(&enc, &s.bs, 1);
    RuxCabacEncodeFlush(&enc, &s.bs);
    return s.bs.position;
}

// Bins of one pass, counted once from the block contents.
uint64_t countBins()
{
    // Starts at 1 for the terminate bin that closes the pass.
    uint64_t bins = 1;
    for (size_t b = 0; b < kBlocks; ++b)
    {
        const int16_t* block = &blocks()[b * 16];
        int last = -1;
        for (int i = 0; i < 16; ++i)
            if (block[i] != 0)
                last = i;
        bins += 1;  // coded_block_flag
        if (last < 0)
            continue;
        // A non-zero level takes a significance and a last flag, a zero takes the significance
        // flag alone. Position 15 has neither, being implied when no earlier level was the last.
        // Levels 3, 0, -1 followed by zeros take 2 + 1 + 2 = 5 bins here.
        for (int p = 0; p < 15 && p <= last; ++p) bins += block[p] != 0 ? 2 : 1;
        for (int p = 0; p <= last; ++p)
        {
            if (block[p] == 0)
                continue;
            const int magnitude = block[p] < 0 ? -block[p] : block[p];
            const int prefix = magnitude - 1 < 14 ? magnitude - 1 : 14;
            bins += 1 + prefix + (prefix < 14 && prefix > 0 ? 1 : 0) + 1;  // prefix, sign
        }
    }
    return bins;
}

void BM_CabacWriteBlock(benchmark::State& state)
{
    CabacSlice s;
    for (auto _ : state) benchmark::DoNotOptimize(writeCabac(s));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBlocks));
    // The rate flag divides by elapsed time and the invert flag takes the reciprocal, so the
    // stored value is in seconds and the console shows it with an n suffix.
    state.counters["ns/bin"] =
        benchmark::Counter(static_cast<double>(state.iterations() * countBins()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns/block"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kBlocks),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CabacWriteBlock);

void BM_CabacReadBlock(benchmark::State& state)
{
    CabacSlice s;
    const size_t bits = writeCabac(s);
    int16_t out[16];
    for (auto _ : state)
    {
        RuxBitstream bs;
        // Rounds up so that a partly filled last byte is included: 13 bits give 2 bytes.
        RuxBitstreamConstruct(&bs, s.bytes.data(), (bits + 7) / 8);
        RuxH264CabacContexts contexts;
        // Decoding adapts the contexts, so each pass needs the writer's starting values again.
        // This reset is part of the measured time.
        initContexts(contexts);
        RuxH264CabacDecoder dec;
        RuxH264CabacDecoderInit(&dec, &bs);
        const RuxH264CabacResidualSets sets =
            RuxH264CabacResidualSetsOf(contexts, RUX_H264_CAT_LUMA_4X4);
        for (size_t b = 0; b < kBlocks; ++b)
        {
            // Keeps levels of the previous block from carrying over; its cost is measured too.
            std::memset(out, 0, sizeof out);
            uint8_t count = 0;
            RuxGetResidualBlockCabac(&dec, &bs, sets.codedBlockFlag, b % 4, sets.significant,
                                     sets.last, sets.absLevel, out, 4, 0, 15, &count);
            benchmark::DoNotOptimize(out);
        }
        benchmark::DoNotOptimize(RuxH264CabacDecodeTerminate(&dec, &bs));
    }
    state.counters["ns/bin"] =
        benchmark::Counter(static_cast<double>(state.iterations() * countBins()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns/block"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kBlocks),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CabacReadBlock);

size_t writeCavlc(std::vector<uint8_t>& bytes)
{
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, bytes.data(), bytes.size());
    for (size_t b = 0; b < kBlocks; ++b)
    {
        uint8_t total = 0;
        // No state is set up or flushed around the blocks, unlike in the CABAC writer. The b % 3
        // argument cycles through 0, 1 and 2, and the reader has to repeat it for the same block.
        RuxPutResidualBlockCavlc(&bs, &blocks()[b * 16], 4, 0, 15, b % 3, &total, false, 0);
    }
    return bs.position;
}

void BM_CavlcWriteBlock(benchmark::State& state)
{
    std::vector<uint8_t> bytes(kBlocks * 64);
    for (auto _ : state) benchmark::DoNotOptimize(writeCavlc(bytes));
    state.counters["ns/block"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kBlocks),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CavlcWriteBlock);

void BM_CavlcReadBlock(benchmark::State& state)
{
    std::vector<uint8_t> bytes(kBlocks * 64);
    // Encoded outside the loop, so the figure covers reading alone.
    const size_t bits = writeCavlc(bytes);
    int16_t out[16];
    for (auto _ : state)
    {
        RuxBitstream bs;
        RuxBitstreamConstruct(&bs, bytes.data(), (bits + 7) / 8);
        for (size_t b = 0; b < kBlocks; ++b)
        {
            std::memset(out, 0, sizeof out);
            uint8_t total = 0;
            RuxGetResidualBlockCavlc(&bs, out, 4, 0, 15, b % 3, &total, false, 0);
            benchmark::DoNotOptimize(out);
        }
    }
    state.counters["ns/block"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kBlocks),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CavlcReadBlock);
}  // namespace

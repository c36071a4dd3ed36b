// The first deblocking stage over a 1280x720 picture whose records look like a coded P picture
// (mostly inter macroblocks with small vectors and some coefficients, some skipped, a few intra,
// QPs around 30), per picture; the inter-layer deblocking of a reference layer's intra
// macroblocks; and the intra upsampling of one enhancement macroblock from its base layer, per
// macroblock.
//
// Run: build/bench/bench/RuxH264Deblock_bench   (cmake --preset bench && cmake --build
// build/bench --target RuxH264Deblock_bench)
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "RuxH264Deblock.h"
#include "RuxH264InterLayerPred.h"
#include "RuxOs.h"

namespace
{
constexpr uint32_t kWidthMbs = 80, kHeightMbs = 45, kMbs = kWidthMbs * kHeightMbs;

struct Picture
{
    RuxH264Picture picture{};
    std::vector<RuxH264MbInfo> records = std::vector<RuxH264MbInfo>(kMbs);
    std::vector<uint8_t> availability = std::vector<uint8_t>(kMbs);
    std::vector<uint8_t> samples;
    explicit Picture(uint32_t intraPercent)
    {
        RuxOsInitialize();  // the default allocator
        RuxH264PictureConstruct(&picture, 16 * kWidthMbs, 16 * kHeightMbs, false, true,
                                RuxAllocatorGetDefault());
        RuxH264BuildMbAvailabilityMap(kWidthMbs, kHeightMbs, availability.data());
        for (uint32_t i = 0; i < kMbs; ++i)
        {
            records[i].lumaOffset = (i / kWidthMbs) * 16 * picture.lumaPitch + (i % kWidthMbs) * 16;
            records[i].chromaOffset =
                (i / kWidthMbs) * 8 * picture.chromaPitch + (i % kWidthMbs) * 8;
        }
        RuxH264InitMbRecords(records.data(), kMbs);
        uint32_t seed = 7;
        auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
        for (auto& mb : records)
        {
            const uint32_t kind = next() % 100;
            mb.qpY = static_cast<uint8_t>(26 + next() % 8);
            mb.qpC = mb.qpCr = mb.qpY;
            mb.decoded = 1;
            if (kind < intraPercent)
            {
                mb.mbType = RUX_H264_MB_I_16X16;
                continue;
            }
            const bool skip = kind < intraPercent + (100 - intraPercent) / 3;
            mb.mbType = skip ? RUX_H264_MB_P_SKIP : 100;
            mb.partition = static_cast<uint8_t>(skip ? 9 : next() % 4);
            const int16_t mx = static_cast<int16_t>(next() % 17 - 8);
            const int16_t my = static_cast<int16_t>(next() % 17 - 8);
            for (int b = 0; b < 16; ++b)
            {
                mb.nonZero[b] = !skip && next() % 4 == 0;
                mb.mv[b][0] = static_cast<int16_t>(mx + (mb.partition ? next() % 5 - 2 : 0));
                mb.mv[b][1] = static_cast<int16_t>(my + (mb.partition ? next() % 5 - 2 : 0));
            }
        }
        // Smooth content with mild noise, so that many edges pass the alpha and beta tests.
        for (uint32_t y = 0; y < picture.height; ++y)
            for (uint32_t x = 0; x < picture.width; ++x)
                picture.lumaStart[y * picture.lumaPitch + x] =
                    static_cast<uint8_t>(96 + (x + y) / 32 + next() % 6);
        for (int c = 0; c < 2; ++c)
            for (uint32_t y = 0; y < picture.height / 2; ++y)
                for (uint32_t x = 0; x < picture.width / 2; ++x)
                    picture.chromaStart[c][y * picture.chromaPitch + x] =
                        static_cast<uint8_t>(120 + next() % 4);
    }
    ~Picture() { RuxH264PictureDestruct(&picture); }
};

void FirstStage1280x720(benchmark::State& state)
{
    Picture p(5);
    for (auto _ : state)
    {
        for (auto& mb : p.records) mb.deblocked = 0;
        RuxH264DeblockMbRange(&p.picture, p.records.data(), p.availability.data(), kWidthMbs, 0,
                              kMbs - 1, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kMbs);
}
BENCHMARK(FirstStage1280x720)->Unit(benchmark::kMillisecond);

void InterLayer1280x720(benchmark::State& state)
{
    // A reference layer of an intra-heavy picture: the inter-layer filter's share of the work.
    Picture p(40);
    for (auto _ : state)
    {
        RuxH264DeblockSliceMbRange(&p.picture, p.records.data(), kWidthMbs, p.availability.data(),
                                   0, kMbs - 1, 0, 0, 0, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kMbs);
}
BENCHMARK(InterLayer1280x720)->Unit(benchmark::kMillisecond);

// Intra upsampling of every enhancement macroblock over the base picture's intra macroblocks
// (all four quadrants), reported per macroblock.
void IntraUpsamplingPerMacroblock(benchmark::State& state)
{
    Picture base(40);
    RuxH264SliceContext context{};
    std::vector<uint32_t> intra;
    for (uint32_t i = 0; i < kMbs; ++i)
        if (base.records[i].mbType < RUX_H264_MB_FIRST_INTER)
            intra.push_back(i);
    for (auto _ : state)
    {
        for (uint32_t i : intra)
            for (uint32_t q = 0; q < 4; ++q)
            {
                context.mbX = 2 * (i % kWidthMbs) + q % 2;
                context.mbY = 2 * (i / kWidthMbs) + q / 2;
                RuxIntraPredictFromBl1To2_(nullptr, &base.picture, base.records.data(), kWidthMbs,
                                           kHeightMbs, &context, false);
                benchmark::DoNotOptimize(context.predY);
            }
    }
    state.SetItemsProcessed(state.iterations() * intra.size() * 4);
}
BENCHMARK(IntraUpsamplingPerMacroblock);
}  // namespace

// The codec-common kernels of the kernel-check list, every form this processor has: the
// half-sample planes of one 16-row band 1280 + 56 columns wide (the encoder's band for a 1280-wide
// picture), where the SSE2 form should run at least 3x the portable one, and the 4x4 inverse
// transform, where the SSE form should run at least 2x; the weighting of one macroblock's
// prediction; the internal-edge boundary strengths of a row of P macroblocks, where the SSE2 form
// should run at least 2x. The kernel table's own entries (non-zero map, motion expansion,
// residual and intra upsampling, forward 4x4, scaling, 8x8 inverse, macroblock edge filters) on
// one macroblock's worth of blocks each; these report their ratios and hold no bound.
//
// Run: build/bench/bench/RuxH264CodecKernels_bench   (cmake --preset bench && cmake --build
// build/bench --target RuxH264CodecKernels_bench)
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "RuxH264CodecCommonKernelList.h"

namespace
{
void HalfPelBand(benchmark::State& state, RuxVideoKernel kernel)
{
    const auto f = reinterpret_cast<RuxH264InterpolateHalfPelFn>(kernel);
    constexpr uint32_t kColumns = 1280 + 56, kRows = 16, kPitch = kColumns + 64;
    std::vector<uint8_t> source(kPitch * (kRows + 8));
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 37 + (i >> 9));
    std::vector<uint8_t> h(source.size()), v(source.size()), hv(source.size());
    std::vector<int16_t> temp(2 * kPitch + 16);
    const size_t origin = 4 * kPitch + 8;
    for (auto _ : state)
    {
        f(source.data() + origin, h.data() + origin, v.data() + origin, hv.data() + origin, kPitch,
          kColumns, kRows, temp.data() + 4);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kColumns * kRows);
}

void Idct4x4(benchmark::State& state, RuxVideoKernel kernel)
{
    const auto f = reinterpret_cast<RuxH264Idct4x4Fn>(kernel);
    // The 16 blocks of a macroblock, row by row in a 16-wide array.
    std::vector<int16_t> coefficients(256), residual(256);
    for (size_t i = 0; i < coefficients.size(); ++i)
        coefficients[i] = static_cast<int16_t>((i * 97) % 1024 - 512);
    for (auto _ : state)
    {
        for (int b = 0; b < 16; ++b)
        {
            const int offset = (b / 4) * 64 + (b % 4) * 4;
            f(coefficients.data() + offset, 16, residual.data() + offset, 16);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 16);
}

// The weighting of one macroblock's prediction: four 8x8 luma blocks, four 4x4 Cb and Cr pairs.
RuxH264PredWeightTable WeightTable()
{
    RuxH264PredWeightTable table{};
    table.lumaLog2WeightDenom = table.chromaLog2WeightDenom = 5;
    table.lumaWeight[0] = 40;
    table.lumaOffset[0] = -3;
    table.chromaWeight[0][0] = table.chromaWeight[0][1] = 30;
    table.chromaOffset[0][0] = table.chromaOffset[0][1] = 2;
    return table;
}

void WeightLuma(benchmark::State& state, RuxVideoKernel kernel)
{
    const auto f =
        reinterpret_cast<void (*)(const RuxH264PredWeightTable*, int32_t, uint8_t*, uint32_t)>(
            kernel);
    const RuxH264PredWeightTable table = WeightTable();
    std::vector<uint8_t> prediction(256);
    for (size_t i = 0; i < prediction.size(); ++i) prediction[i] = static_cast<uint8_t>(i * 29);
    for (auto _ : state)
    {
        for (int k = 0; k < 4; ++k)
            f(&table, 0, prediction.data() + (k / 2) * 128 + (k % 2) * 8, 16);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void WeightChroma(benchmark::State& state, RuxVideoKernel kernel)
{
    const auto f = reinterpret_cast<void (*)(const RuxH264PredWeightTable*, int32_t, uint8_t*,
                                             uint8_t*, uint32_t)>(kernel);
    const RuxH264PredWeightTable table = WeightTable();
    std::vector<uint8_t> cb(64), cr(64);
    for (size_t i = 0; i < cb.size(); ++i) cb[i] = cr[i] = static_cast<uint8_t>(i * 29);
    for (auto _ : state)
    {
        for (int k = 0; k < 4; ++k)
        {
            const int offset = (k / 2) * 32 + (k % 2) * 4;
            f(&table, 0, cb.data() + offset, cr.data() + offset, 8);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// Both directions of the internal-edge strengths for a row of 80 macroblocks of a P picture:
// mostly inter with a few coefficients and small vectors, some skipped, some intra.
void DeblockInternalBs(benchmark::State& state, RuxVideoKernel kernel)
{
    using Fn = void (*)(const RuxH264MbInfo*, const uint8_t*, const uint8_t*, const uint8_t*,
                        uint8_t, int32_t, uint8_t*);
    const auto f = reinterpret_cast<Fn>(kernel);
    std::vector<RuxH264MbInfo> records(80);
    uint32_t seed = 1;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (auto& mb : records)
    {
        const uint32_t kind = next() % 10;
        mb.mbType = kind == 0 ? RUX_H264_MB_I_16X16 : (kind < 4 ? RUX_H264_MB_P_SKIP : 100);
        mb.partition = static_cast<uint8_t>(kind < 4 ? 9 : next() % 4);
        for (int b = 0; b < 16; ++b)
        {
            mb.nonZero[b] = next() % 4 == 0;
            mb.mv[b][0] = static_cast<int16_t>(next() % 9 - 4);
            mb.mv[b][1] = static_cast<int16_t>(next() % 9 - 4);
        }
    }
    uint8_t bS[12];
    for (auto _ : state)
    {
        for (const auto& mb : records)
        {
            f(&mb, kRuxH264DeblockVerticalOrder[0], kRuxH264DeblockVerticalOrder[1],
              kRuxH264DeblockVerticalOrder[2], 1, 0, bS);
            benchmark::DoNotOptimize(bS);
            f(&mb, kRuxH264DeblockHorizontalOrder[0], kRuxH264DeblockHorizontalOrder[1],
              kRuxH264DeblockHorizontalOrder[2], 0, 0, bS);
            benchmark::DoNotOptimize(bS);
        }
    }
    state.SetItemsProcessed(state.iterations() * records.size());
}

// ---- The kernel table's own entries, one macroblock's worth of work per iteration ----

std::vector<int16_t> Coefficients(size_t count, int range)
{
    std::vector<int16_t> c(count);
    for (size_t i = 0; i < count; ++i)
        c[i] = static_cast<int16_t>(static_cast<int>((i * 7919 + 13) % (2 * range + 1)) - range);
    return c;
}

void NonZeroMap(benchmark::State& state, RuxVideoKernel kernel)
{
    const auto f = reinterpret_cast<RuxH264NonZeroMap16x16Fn>(kernel);
    std::vector<int16_t> c = Coefficients(256, 2);
    uint8_t map[16];
    for (auto _ : state)
    {
        f(c.data(), 16, map);
        benchmark::DoNotOptimize(map);
    }
    state.SetItemsProcessed(state.iterations());
}

void ExpandMv(benchmark::State& state, RuxVideoKernel kernel)
{
    const auto f = reinterpret_cast<RuxH264ExpandMvDyadicFn>(kernel);
    const int16_t source[8] = {3, -4, 17, 2, -30, 5, 0, 9};
    int16_t destination[32];
    for (auto _ : state)
    {
        f(destination, source);
        benchmark::DoNotOptimize(destination);
    }
    state.SetItemsProcessed(state.iterations());
}

// The luma quadrant (four 4x4 blocks) and the two chroma blocks of one macroblock, or one 8x8.
void UpsampleResidual4x4(benchmark::State& state, RuxVideoKernel kernel)
{
    const auto f = reinterpret_cast<RuxH264UpsampleResidualFn>(kernel);
    std::vector<int16_t> source = Coefficients(64, 255), out(256);
    for (auto _ : state)
    {
        for (int k = 0; k < 6; ++k)
            f(source.data() + (k % 2) * 4 + (k / 2) * 32, 8, out.data(), 16);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void UpsampleResidual8x8(benchmark::State& state, RuxVideoKernel kernel)
{
    const auto f = reinterpret_cast<RuxH264UpsampleResidualFn>(kernel);
    std::vector<int16_t> source = Coefficients(64, 255), out(256);
    for (auto _ : state)
    {
        f(source.data(), 8, out.data(), 16);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void UpsampleIntra(benchmark::State& state, RuxVideoKernel kernel)
{
    const auto f = reinterpret_cast<RuxH264UpsampleIntraFilterFn>(kernel);
    auto context = std::make_unique<RuxH264SliceContext>();
    alignas(16) uint8_t windows[256 + 128];
    for (size_t i = 0; i < sizeof windows; ++i) windows[i] = static_cast<uint8_t>(i * 29 + 7);
    for (auto _ : state)
    {
        f(context.get(), windows, windows + 256, windows + 320);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// The sixteen 4x4 blocks of a macroblock.
void ForwardCore4x4(benchmark::State& state, RuxVideoKernel kernel)
{
    const auto f = reinterpret_cast<RuxH264ForwardCore4x4Fn>(kernel);
    std::vector<int16_t> residual = Coefficients(256, 255), out(256);
    for (auto _ : state)
    {
        for (int b = 0; b < 16; ++b)
        {
            const int offset = (b / 4) * 64 + (b % 4) * 4;
            f(residual.data() + offset, 16, out.data() + offset, 16);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 16);
}

void Scale4x4(benchmark::State& state, RuxVideoKernel kernel)
{
    const auto f = reinterpret_cast<RuxH264ScaleFn>(kernel);
    std::vector<int16_t> levels = Coefficients(256, 20), out(256);
    for (auto _ : state)
    {
        for (int b = 0; b < 16; ++b)
        {
            const int offset = (b / 4) * 64 + (b % 4) * 4;
            f(levels.data() + offset, 16, out.data() + offset, 16, 28);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 16);
}

// The four 8x8 blocks of a macroblock.
void Scale8x8(benchmark::State& state, RuxVideoKernel kernel)
{
    const auto f = reinterpret_cast<RuxH264ScaleFn>(kernel);
    std::vector<int16_t> levels = Coefficients(256, 20), out(256);
    for (auto _ : state)
    {
        for (int b = 0; b < 4; ++b)
        {
            const int offset = (b / 2) * 128 + (b % 2) * 8;
            f(levels.data() + offset, 16, out.data() + offset, 16, 28);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 4);
}

void Idct8x8(benchmark::State& state, RuxVideoKernel kernel)
{
    const auto f = reinterpret_cast<RuxH264Idct8x8Fn>(kernel);
    std::vector<int16_t> coefficients = Coefficients(256, 600), out(256);
    for (auto _ : state)
    {
        for (int b = 0; b < 4; ++b)
        {
            const int offset = (b / 2) * 128 + (b % 2) * 8;
            f(coefficients.data() + offset, 16, out.data() + offset, 16);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 4);
}

// One macroblock's edges in one direction with a smooth picture, normal strengths inside and a
// strong macroblock edge, so that every line is filtered.
void DeblockEdges(benchmark::State& state, RuxVideoKernel kernel, uint32_t size)
{
    const auto f = reinterpret_cast<RuxH264DeblockEdgesFn>(kernel);
    constexpr uint32_t kPitch = 64;
    std::vector<uint8_t> picture(kPitch * 32);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<uint8_t>(100 + (i * 7) % 5 + ((i % kPitch) / 4) % 3);
    const uint8_t alpha[2] = {kRuxH264DeblockAlpha[36], kRuxH264DeblockAlpha[36]};
    const uint8_t beta[2] = {kRuxH264DeblockBeta[36], kRuxH264DeblockBeta[36]};
    uint8_t bS[16], tc0[16];
    for (int i = 0; i < 16; ++i)
    {
        bS[i] = i < 4 ? 4 : 2;
        tc0[i] = kRuxH264DeblockTc0[36][1];
    }
    std::vector<uint8_t> work = picture;
    for (auto _ : state)
    {
        f(work.data() + 8 * kPitch + 8, kPitch, alpha, beta, tc0, bS);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * size);
}

void DeblockLuma(benchmark::State& state, RuxVideoKernel kernel)
{
    DeblockEdges(state, kernel, 16);
}

void DeblockChroma(benchmark::State& state, RuxVideoKernel kernel)
{
    DeblockEdges(state, kernel, 8);
}

using Runner = void (*)(benchmark::State&, RuxVideoKernel);
const std::pair<const char*, Runner> kTableRunners[] = {
    {"NonZeroMap16x16", NonZeroMap},
    {"ExpandMvDyadic", ExpandMv},
    {"UpsampleResidual4x4", UpsampleResidual4x4},
    {"UpsampleResidual8x8", UpsampleResidual8x8},
    {"UpsampleIntraFilter", UpsampleIntra},
    {"ForwardCore4x4", ForwardCore4x4},
    {"Scale4x4", Scale4x4},
    {"Idct8x8", Idct8x8},
    {"Scale8x8", Scale8x8},
    {"DeblockLumaEdgesV", DeblockLuma},
    {"DeblockChromaEdgesV", DeblockChroma},
    {"DeblockLumaEdgesH", DeblockLuma},
    {"DeblockChromaEdgesH", DeblockChroma},
};

int RegisterAll()
{
    const uint32_t cpu = RuxVideoCommonGetCpuFeaturesForTest();
    for (const RuxVideoKernelRow& row : kRuxH264CodecCommonKernels)
    {
        void (*run)(benchmark::State&, RuxVideoKernel) = nullptr;
        if (row.slot == RUX_H264_KERNEL_IDCT4X4 && std::string(row.name) == "Idct4x4")
            run = Idct4x4;
        else if (row.slot == RUX_H264_KERNEL_HALF_PEL)
            run = HalfPelBand;
        else if (row.slot == RUX_H264_KERNEL_WEIGHT_LUMA)
            run = WeightLuma;
        else if (row.slot == RUX_H264_KERNEL_WEIGHT_CHROMA)
            run = WeightChroma;
        else if (row.slot == RUX_H264_KERNEL_DEBLOCK_INTERNAL_BS)
            run = DeblockInternalBs;
        for (const auto& [name, runner] : kTableRunners)
            if (std::string(row.name) == name)
                run = runner;
        if (!run)
            continue;
        const std::pair<const char*, RuxVideoKernel> forms[] = {
            {"Plain", row.plain},
            {"Sse", (cpu & RUX_VIDEO_CPU_SSE) ? row.sse : nullptr},
            {"Sse2", (cpu & RUX_VIDEO_CPU_SSE2) ? row.sse2 : nullptr},
            {"Ssse3", (cpu & RUX_VIDEO_CPU_SSSE3) ? row.ssse3 : nullptr},
        };
        for (auto [level, kernel] : forms)
            if (kernel)
                benchmark::RegisterBenchmark((std::string(row.name) + "/" + level).c_str(), run,
                                             kernel);
    }
    return 0;
}

const int g_registered = RegisterAll();
}  // namespace

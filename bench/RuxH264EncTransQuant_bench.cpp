// The encoder's residual kernels of the kernel-check list, every form this processor has: one
// inter macroblock's residual, forward transform, quantisation, dequantisation and reconstruction
// with 4x4 and with 8x8 luma transforms, and one intra 16x16 luma with its DC path. Each SSE2 form
// should run at least 3x its portable one.
//
// Run: build/bench/bench/RuxH264EncTransQuant_bench   (cmake --preset bench && cmake --build
// build/bench --target RuxH264EncTransQuant_bench)
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RuxH264EncKernelForms.h"

namespace
{
// A camera-like macroblock: smooth source, prediction a few levels off, so that a mid QP leaves a
// realistic share of levels.
struct Input
{
    std::vector<uint8_t> srcY = std::vector<uint8_t>(16 * 64), srcU = std::vector<uint8_t>(8 * 32),
                         srcV = std::vector<uint8_t>(8 * 32);
    std::vector<int16_t> coefY = std::vector<int16_t>(256), coefU = std::vector<int16_t>(64),
                         coefV = std::vector<int16_t>(64);
    std::vector<int16_t> resY = std::vector<int16_t>(256), resU = std::vector<int16_t>(64),
                         resV = std::vector<int16_t>(64);
    std::vector<uint8_t> recY = std::vector<uint8_t>(16 * 64), recU = std::vector<uint8_t>(8 * 32),
                         recV = std::vector<uint8_t>(8 * 32);
    std::unique_ptr<RuxH264SliceContext> slice = std::make_unique<RuxH264SliceContext>();

    Input(RuxH264Idct4x4Fn idct)
    {
        std::memset(slice.get(), 0, sizeof *slice);
        slice->invTransform4x4 = idct;
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
            {
                const uint8_t v = static_cast<uint8_t>(60 + 4 * x + 3 * y + ((x * y) & 7));
                srcY[y * 64 + x] = v;
                slice->predY[y * 16 + x] = slice->predIntraY[y * 16 + x] =
                    static_cast<uint8_t>(v + ((x * 5 + y * 3) % 9) - 4);
            }
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x)
            {
                srcU[y * 32 + x] = static_cast<uint8_t>(120 + x + y);
                srcV[y * 32 + x] = static_cast<uint8_t>(130 - x + 2 * y);
                slice->predU[y * 8 + x] = static_cast<uint8_t>(srcU[y * 32 + x] + (x + y) % 5 - 2);
                slice->predV[y * 8 + x] = static_cast<uint8_t>(srcV[y * 32 + x] + (x * y) % 5 - 2);
            }
    }
};

RuxH264Idct4x4Fn IdctOf(RuxVideoKernel kernel, const RuxVideoKernelRow& row)
{
    // The encoder installs the vector transform wherever it runs its vector kernels.
    return kernel == row.plain ? RuxH264Idct4x4 : RuxH264Idct4x4Sse;
}

void Macroblock(benchmark::State& state, RuxVideoKernel kernel, uint8_t transform8x8)
{
    const auto& row = kRuxH264EncKernels[RUX_H264_ENC_KERNEL_TRANS_QUANT_RECON_MB];
    const auto f = reinterpret_cast<decltype(&RuxTransQuantReconMb_)>(kernel);
    Input in(IdctOf(kernel, row));
    const RuxH264EncMbPlanes<const uint8_t> source{in.srcY.data(), in.srcU.data(), in.srcV.data(),
                                                   64, 32};
    const RuxH264EncMbPlanes<int16_t> coef{in.coefY.data(), in.coefU.data(), in.coefV.data(), 16,
                                           8};
    const RuxH264EncMbPlanes<int16_t> res{in.resY.data(), in.resU.data(), in.resV.data(), 16, 8};
    const RuxH264EncMbPlanes<uint8_t> rec{in.recY.data(), in.recU.data(), in.recV.data(), 64, 32};
    for (auto _ : state)
    {
        f(source, coef, res, rec, in.slice.get(), 24, 24, 0, &transform8x8, 1, 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void Intra16x16(benchmark::State& state, RuxVideoKernel kernel)
{
    const auto& row = kRuxH264EncKernels[RUX_H264_ENC_KERNEL_INTRA_16X16];
    const auto f = reinterpret_cast<decltype(&RuxTransQuantReconIntra16x16_)>(kernel);
    Input in(IdctOf(kernel, row));
    for (auto _ : state)
    {
        f(in.srcY.data(), 64, in.resY.data(), 16, in.recY.data(), 64, in.slice.get(), 24);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

int RegisterAll()
{
    const uint32_t cpu = RuxVideoCommonGetCpuFeaturesForTest();
    for (const RuxVideoKernelRow& row : kRuxH264EncKernels)
    {
        if (row.slot != RUX_H264_ENC_KERNEL_TRANS_QUANT_RECON_MB &&
            row.slot != RUX_H264_ENC_KERNEL_INTRA_16X16)
            continue;
        const std::pair<const char*, RuxVideoKernel> forms[] = {
            {"Plain", row.plain},
            {"Sse2", (cpu & RUX_VIDEO_CPU_SSE2) ? row.sse2 : nullptr},
        };
        for (auto [level, kernel] : forms)
        {
            if (!kernel)
                continue;
            if (row.slot == RUX_H264_ENC_KERNEL_INTRA_16X16)
                benchmark::RegisterBenchmark((std::string(row.name) + "/" + level).c_str(),
                                             Intra16x16, kernel);
            else
                for (uint8_t t8 : {0, 1})
                    benchmark::RegisterBenchmark(
                        (std::string(row.name) + (t8 ? "8x8/" : "4x4/") + level).c_str(),
                        Macroblock, kernel, t8);
        }
    }
    return 0;
}

const int g_registered = RegisterAll();
}  // namespace

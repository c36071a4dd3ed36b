// The codec-common kernels of the kernel-check list, every form this processor has: the
// half-sample planes of one 16-row band 1280 + 56 columns wide (the encoder's band for a 1280-wide
// picture), where the SSE2 form should run at least 3x the portable one, and the 4x4 inverse
// transform, where the SSE form should run at least 2x.
//
// Run: build/bench/bench/RuxH264CodecKernels_bench   (cmake --preset bench && cmake --build
// build/bench --target RuxH264CodecKernels_bench)
#include <benchmark/benchmark.h>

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

int RegisterAll()
{
    const uint32_t cpu = RuxVideoCommonGetCpuFeaturesForTest();
    for (const RuxVideoKernelRow& row : kRuxH264CodecCommonKernels)
    {
        const auto run = row.slot == RUX_H264_KERNEL_HALF_PEL ? HalfPelBand : Idct4x4;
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

// Every form of the video kernels in the module's registry, per processor level, on blocks inside
// a 64-byte-pitch plane; libyuv's sum of squared errors on the same 16x16 and 8x8 blocks as the
// yardstick for the SSD kernels.
//
// Run: build/bench/bench/RuxVideoKernels_bench   (cmake --preset bench && cmake --build
// build/bench)
#include <benchmark/benchmark.h>
#include <libyuv/compare.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "RuxVideoCommonBlockCopy.h"
#include "RuxVideoCommonBlockMetrics.h"
#include "RuxVideoCommonTesting.h"

namespace
{
constexpr uint32_t kPitch = 64;
constexpr size_t kArea = kPitch * 64;

std::vector<uint8_t> Plane(uint8_t seed)
{
    std::vector<uint8_t> p(kArea);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<uint8_t>(i * 31 + seed * 17 + (i >> 7));
    return p;
}

using Runner = std::function<void(benchmark::State&, RuxVideoKernel)>;

Runner Metric()
{
    return [](benchmark::State& state, RuxVideoKernel kernel)
    {
        const auto f = reinterpret_cast<RuxVideoBlockMetricKernel>(kernel);
        const auto a = Plane(1), b = Plane(2);
        uint32_t offset = 0;
        for (auto _ : state)
        {
            benchmark::DoNotOptimize(f(a.data() + offset, kPitch, b.data() + offset + 1, kPitch));
            offset = (offset + 16) & 31;
        }
    };
}

template <typename T, typename Kernel>
Runner Copy()
{
    return [](benchmark::State& state, RuxVideoKernel kernel)
    {
        const auto f = reinterpret_cast<Kernel>(kernel);
        std::vector<T> src(kArea, 3), dst(kArea);
        for (auto _ : state)
        {
            f(src.data(), kPitch, dst.data(), kPitch);
            benchmark::ClobberMemory();
        }
    };
}

Runner Reconstruct()
{
    return [](benchmark::State& state, RuxVideoKernel kernel)
    {
        const auto f = reinterpret_cast<RuxVideoReconstructKernel>(kernel);
        const auto prediction = Plane(3);
        std::vector<int16_t> residual(kArea, -20);
        std::vector<uint8_t> out(kArea);
        for (auto _ : state)
        {
            f(prediction.data(), kPitch, residual.data(), kPitch, out.data(), kPitch);
            benchmark::ClobberMemory();
        }
    };
}

Runner AddResidual()
{
    return [](benchmark::State& state, RuxVideoKernel kernel)
    {
        const auto f = reinterpret_cast<RuxVideoAddResidualKernel>(kernel);
        std::vector<int16_t> a(kArea, 100), b(kArea, -7), out(kArea);
        for (auto _ : state)
        {
            f(a.data(), kPitch, b.data(), kPitch, out.data(), kPitch);
            benchmark::ClobberMemory();
        }
    };
}

Runner Subtract()
{
    return [](benchmark::State& state, RuxVideoKernel kernel)
    {
        const auto f = reinterpret_cast<RuxVideoSubtractKernel>(kernel);
        const auto a = Plane(4), b = Plane(5);
        std::vector<int16_t> out(kArea);
        for (auto _ : state)
        {
            f(a.data(), kPitch, b.data(), kPitch, out.data(), kPitch);
            benchmark::ClobberMemory();
        }
    };
}

Runner SubtractWithResidual()
{
    return [](benchmark::State& state, RuxVideoKernel kernel)
    {
        const auto f = reinterpret_cast<RuxVideoSubtractWithResidualKernel>(kernel);
        const auto a = Plane(4), b = Plane(5);
        std::vector<int16_t> r(kArea, 3), out(kArea);
        for (auto _ : state)
        {
            f(a.data(), kPitch, b.data(), kPitch, r.data(), kPitch, out.data(), kPitch);
            benchmark::ClobberMemory();
        }
    };
}

// How each slot is driven; slots without a runner are not measured yet.
const std::map<uint32_t, Runner>& Runners()
{
    static const std::map<uint32_t, Runner> runners = {
        {28, Metric()},
        {29, Metric()},
        {30, Metric()},
        {31, Metric()},
        {32, Metric()},
        {33, Metric()},
        {34, Metric()},
        {36, Metric()},
        {37, Metric()},
        {38, Metric()},
        {39, Copy<uint8_t, RuxVideoCopyBlockKernel>()},
        {40, Copy<uint8_t, RuxVideoCopyBlockKernel>()},
        {41, Copy<uint8_t, RuxVideoCopyBlockKernel>()},
        {42, Copy<uint8_t, RuxVideoCopyBlockKernel>()},
        {43, Copy<uint8_t, RuxVideoCopyBlockKernel>()},
        {44, Copy<uint8_t, RuxVideoCopyBlockKernel>()},
        {45, Copy<uint8_t, RuxVideoCopyBlockKernel>()},
        {46, Copy<int16_t, RuxVideoCopyCoefBlockKernel>()},
        {47, Copy<int16_t, RuxVideoCopyCoefBlockKernel>()},
        {48, Copy<int16_t, RuxVideoCopyCoefBlockKernel>()},
        {49, Subtract()},
        {50, Subtract()},
        {51, SubtractWithResidual()},
        {52, Reconstruct()},
        {53, Reconstruct()},
        {54, Reconstruct()},
        {55, AddResidual()},
        {56, AddResidual()},
        {57, AddResidual()},
    };
    return runners;
}

void LibyuvSsd(benchmark::State& state, int size)
{
    const auto a = Plane(1), b = Plane(2);
    uint32_t offset = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(libyuv::ComputeSumSquareErrorPlane(
            a.data() + offset, kPitch, b.data() + offset + 1, kPitch, size, size));
        offset = (offset + 16) & 31;
    }
}

int RegisterAll()
{
    const uint32_t cpu = RuxVideoCommonGetCpuFeaturesForTest();
    const RuxVideoKernelRow* registry = RuxVideoCommonGetRegistry();
    for (uint32_t s = 0; s < RUX_VIDEO_COMMON_KERNEL_SLOTS; ++s)
    {
        const auto runner = Runners().find(s);
        if (runner == Runners().end())
            continue;
        const RuxVideoKernelRow& row = registry[s];
        const std::pair<const char*, RuxVideoKernel> forms[] = {
            {"Plain", row.plain},
            {"Sse", (cpu & RUX_VIDEO_CPU_SSE) ? row.sse : nullptr},
            {"Sse2", (cpu & RUX_VIDEO_CPU_SSE2) ? row.sse2 : nullptr},
            {"Ssse3", (cpu & RUX_VIDEO_CPU_SSSE3) ? row.ssse3 : nullptr},
        };
        for (auto [level, kernel] : forms)
        {
            if (!kernel)
                continue;
            const Runner run = runner->second;
            benchmark::RegisterBenchmark((std::string(row.name) + "/" + level).c_str(),
                                         [run, kernel](benchmark::State& state)
                                         { run(state, kernel); });
        }
    }
    benchmark::RegisterBenchmark("Ssd16x16/libyuv", LibyuvSsd, 16);
    benchmark::RegisterBenchmark("Ssd8x8/libyuv", LibyuvSsd, 8);
    return 0;
}

const int g_registered = RegisterAll();
}  // namespace

// Frame-rate interpolation: averaging one 1280x720 picture (luma and both chroma planes, the
// 1.4 MB an interpolated picture writes) with every form of the averaging kernel this processor
// has, beside glibc memcpy of the same 1.4 MB. The SSE2 form should take at most twice memcpy's
// time.
//
// Run: build/bench/bench/RuxH264FrameInterpolator_bench   (cmake --preset bench && cmake --build
// build/bench --target RuxH264FrameInterpolator_bench)
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "RuxH264DecoderKernelList.h"

namespace
{
constexpr uint32_t kWidth = 1280, kHeight = 720;
constexpr size_t kPictureBytes = size_t{kWidth} * kHeight * 3 / 2;

// Three planes one after the other, rows packed as in a picture without borders.
struct Picture
{
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kPictureBytes);
    explicit Picture(uint32_t seed)
    {
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 11));
    }
    uint8_t* Plane(int p) { return bytes.data() + (p == 0 ? 0 : kWidth * kHeight * (p + 3) / 4); }
};

void AveragePicture(benchmark::State& state, RuxVideoKernel kernel)
{
    const auto f = reinterpret_cast<RuxH264AveragePlaneFn>(kernel);
    Picture a(1), b(2), out(3);
    for (auto _ : state)
    {
        f(a.Plane(0), kWidth, b.Plane(0), kWidth, out.Plane(0), kWidth, kWidth, kHeight);
        for (int p = 1; p <= 2; ++p)
            f(a.Plane(p), kWidth / 2, b.Plane(p), kWidth / 2, out.Plane(p), kWidth / 2, kWidth / 2,
              kHeight / 2);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kPictureBytes);
}

void MemcpyPicture(benchmark::State& state)
{
    Picture a(1), out(3);
    for (auto _ : state)
    {
        std::memcpy(out.bytes.data(), a.bytes.data(), kPictureBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kPictureBytes);
}

int RegisterAll()
{
    const uint32_t cpu = RuxVideoCommonGetCpuFeaturesForTest();
    for (const RuxVideoKernelRow& row : kRuxH264DecoderKernels)
    {
        const std::pair<const char*, RuxVideoKernel> forms[] = {
            {"Plain", row.plain},
            {"Sse", (cpu & RUX_VIDEO_CPU_SSE) ? row.sse : nullptr},
            {"Sse2", (cpu & RUX_VIDEO_CPU_SSE2) ? row.sse2 : nullptr},
            {"Ssse3", (cpu & RUX_VIDEO_CPU_SSSE3) ? row.ssse3 : nullptr},
        };
        for (auto [level, kernel] : forms)
            if (kernel)
                benchmark::RegisterBenchmark((std::string(row.name) + "1280x720/" + level).c_str(),
                                             AveragePicture, kernel);
    }
    benchmark::RegisterBenchmark("Memcpy1280x720", MemcpyPicture);
    return 0;
}

const int g_registered = RegisterAll();
}  // namespace

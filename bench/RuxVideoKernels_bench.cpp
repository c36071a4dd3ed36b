// Every form of the video kernels in the module's registry, per processor level, on blocks inside
// a 64-byte-pitch plane; libyuv's sum of squared errors on the same 16x16 and 8x8 blocks as the
// yardstick for the SSD kernels.
//
// Run: build/bench/bench/RuxVideoKernels_bench   (cmake --preset bench && cmake --build
// build/bench)
#include <benchmark/benchmark.h>
#include <libyuv/compare.h>
#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "RuxVideoCommonBlockCopy.h"
#include "RuxVideoCommonBlockMetrics.h"
#include "RuxVideoCommonPacked422.h"
#include "RuxVideoCommonRearrange.h"
#include "RuxVideoCommonRgbToI420.h"
#include "RuxVideoCommonTesting.h"

namespace
{
constexpr uint32_t kPitch = 64;
// Counts elements, not bytes: 64 rows of 64. The int16_t buffers below use the same count and so
// take 8192 bytes.
constexpr size_t kArea = kPitch * 64;

// At this pitch i * 31 repeats every four rows (256 bytes), and i >> 7 shifts each repeat by 2, so
// no two such groups of rows are equal. The bytes are the same on every run.
std::vector<uint8_t> Plane(uint8_t seed)
{
    std::vector<uint8_t> p(kArea);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<uint8_t>(i * 31 + seed * 17 + (i >> 7));
    return p;
}

using Runner = std::function<void(benchmark::State&, RuxVideoKernel)>;

// Each factory in this group returns a closure that receives the untyped kernel pointer from the
// registry and casts it back to its real type. The cast is unchecked, so a slot must be paired
// with the factory whose type fits; calling through a wrong function type is undefined behaviour.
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
            // The offset alternates between 0 and 16, while the second block always starts one
            // byte later. With 16-byte-aligned buffers the first block stays aligned and the
            // second never is.
            offset = (offset + 16) & 31;
        }
    };
}

// T is the element type of the buffers and Kernel the pointer type to cast to; the two must agree,
// since the compiler checks T only against the cast type, not against the kernel really stored in
// the slot.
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
            // The kernel's only result is what it writes to dst, so memory is clobbered to keep
            // those writes from being seen as dead.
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
        // A residual of -20 takes predictions below 20 under zero, so the input holds sums outside
        // the byte range as well as ordinary ones.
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
        // Every sum is 100 - 7 = 93, far inside 16 bits, so no element comes near overflow.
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
        // Neighbouring seeds put b 17 above a modulo 256, so each difference is either -17 or,
        // where b wrapped, 239. The output needs signed 16-bit elements because that span does not
        // fit in a byte.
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
        // The third input is a constant 3 on top of the same two planes that Subtract uses, so the
        // two can be compared for the cost of the extra operand.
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
    // Keys are indexes into the registry, so renumbering its slots means changing this table as
    // well. The map is a function-local static, built on the first call; that matters because
    // RegisterAll reads it while namespace-scope variables are still being initialised.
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

// Uses the seeds and offsets of Metric, so libyuv sees exactly the blocks that the registry
// kernels see; size is both the width and the height.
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

// Walks the registry once and registers one benchmark for each form that can run here. It returns
// a value only so that it can initialise a namespace-scope constant.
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
        // A form whose processor flag is missing becomes null, just like a form the row lacks, and
        // the loop below skips both. This keeps an instruction set the processor does not support
        // from ever being executed.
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
            // The closure holds copies of the runner and kernel pointer because it is called long
            // after this function has returned. The name joins the row's own name and the level,
            // so a filter can select either.
            benchmark::RegisterBenchmark((std::string(row.name) + "/" + level).c_str(),
                                         [run, kernel](benchmark::State& state)
                                         { run(state, kernel); });
        }
    }
    benchmark::RegisterBenchmark("Ssd16x16/libyuv", LibyuvSsd, 16);
    benchmark::RegisterBenchmark("Ssd8x8/libyuv", LibyuvSsd, 8);
    return 0;
}

// ---- Conversions into YUV 4:2:0, per form, beside libyuv and memcpy ----
// Each runs warm (one picture, converted again and again) and cold (a ring of pictures larger
// than the last-level cache, a different one each time). Bytes/s count the bytes read and
// written; memcpy moves the same count.
constexpr size_t kColdBytes = size_t{96} << 20;

// A ring of source and destination buffers: one for warm runs, enough for kColdBytes otherwise.
struct Ring
{
    size_t srcBytes, dstBytes;
    std::vector<std::vector<uint8_t>> src, dst;
    size_t next = 0;
    // All buffers are allocated and written here, before timing starts, so first-touch page faults
    // do not land in the measured loop. The index i enters the fill, which makes the pictures of a
    // cold ring differ.
    Ring(size_t s, size_t d, bool cold) : srcBytes(s), dstBytes(d)
    {
        // The extra one makes the ring exceed kColdBytes after the division rounds down. A
        // 1280x720 YUYV picture needs 1,843,200 + 1,382,400 = 3,225,600 bytes, so 100,663,296 /
        // 3,225,600 gives 31 and the ring holds 32 pairs.
        const size_t count = cold ? kColdBytes / (s + d) + 1 : 1;
        for (size_t i = 0; i < count; ++i)
        {
            src.push_back(std::vector<uint8_t>(s));
            for (size_t k = 0; k < s; ++k)
                src.back()[k] = static_cast<uint8_t>(k * 13 + i + (k >> 9));
            dst.push_back(std::vector<uint8_t>(d, 0));
        }
    }
    // Goes round the ring in order, so a cold picture comes back only after all others have been
    // touched; with one pair the index stays 0. The pointers remain valid because the vectors
    // never change after construction.
    std::pair<const uint8_t*, uint8_t*> Take()
    {
        const size_t i = next;
        next = (next + 1) % src.size();
        return {src[i].data(), dst[i].data()};
    }
};

// One picture conversion: src and a destination of width x height I420 (or the kernel's own
// planes) laid out in dst.
using Picture = std::function<void(const uint8_t* src, uint8_t* dst)>;

// Common timed loop of kernels, libyuv and memcpy, so all carry the same small overhead of Take
// and the indirect call. The sizes given here both allocate the buffers and set the byte rate, so
// they must match what the picture really reads and writes.
void RunPicture(benchmark::State& state, size_t srcBytes, size_t dstBytes, bool cold,
                const Picture& picture)
{
    Ring ring(srcBytes, dstBytes, cold);
    for (auto _ : state)
    {
        auto [src, dst] = ring.Take();
        picture(src, dst);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(srcBytes + dstBytes));
}

struct ConversionCase
{
    const char* name;
    int w, h;
    // Index of the kernel's row in the registry; it must name a kernel of the type that ours casts
    // to.
    uint32_t slot;
    size_t srcBytes, dstBytes;
    // The kernel form on one picture, and libyuv's path for the same conversion.
    std::function<Picture(RuxVideoKernel)> ours;
    Picture libyuv;
};

Picture PackedToI420(RuxVideoKernel k, int w, int h)
{
    const auto f = reinterpret_cast<RuxVideoPackedToI420Kernel>(k);
    return [=](const uint8_t* src, uint8_t* dst)
    {
        // The three planes lie back to back in dst. At 1280x720 U starts at 921,600 and V at
        // 1,152,000. Width and height must be even, or the halved chroma sizes would round down.
        uint8_t* u = dst + size_t(w) * h;
        uint8_t* v = u + size_t(w / 2) * (h / 2);
        // The source pitch is 2 * w because packed 4:2:2 stores two pixels in four bytes.
        f(dst, size_t(w), u, size_t(w / 2), v, size_t(w / 2), src, 2 * w, uint32_t(w), h);
    };
}

std::vector<ConversionCase> ConversionCases()
{
    const int w7 = 1280, h7 = 720, w10 = 1920, h10 = 1080;
    // A quarter-size U and V add half the luma size again: 1,382,400 bytes at 1280x720 and
    // 3,110,400 at 1920x1080.
    const size_t i420_7 = size_t(w7) * h7 * 3 / 2, i420_10 = size_t(w10) * h10 * 3 / 2;
    using LibyuvPacked =
        int (*)(const uint8_t*, int, uint8_t*, int, uint8_t*, int, uint8_t*, int, int, int);
    auto libyuvPacked = [](LibyuvPacked f, int w, int h) -> Picture
    {
        return [=](const uint8_t* src, uint8_t* dst)
        {
            uint8_t* u = dst + size_t(w) * h;
            uint8_t* v = u + size_t(w / 2) * (h / 2);
            // The three libyuv functions share one signature, so the pointer itself decides the
            // pixel size: four bytes for ARGB (a 7680-byte pitch at width 1920), two for YUY2 and
            // UYVY (2560 at width 1280).
            f(src, (f == libyuv::ARGBToI420 ? 4 : 2) * w, dst, w, u, w / 2, v, w / 2, w, h);
        };
    };
    return {
        {"YuyvToI420 1280x720", w7, h7, 19, size_t(w7) * h7 * 2, i420_7,
         [=](RuxVideoKernel k) { return PackedToI420(k, w7, h7); },
         libyuvPacked(libyuv::YUY2ToI420, w7, h7)},
        {"UyvyToI420 1280x720", w7, h7, 21, size_t(w7) * h7 * 2, i420_7,
         [=](RuxVideoKernel k) { return PackedToI420(k, w7, h7); },
         libyuvPacked(libyuv::UYVYToI420, w7, h7)},
        {"BgraToI420 1920x1080", w10, h10, 13, size_t(w10) * h10 * 4, i420_10,
         [=](RuxVideoKernel k)
         {
             // The layout in dst is that of PackedToI420, but the kernel type differs and a pixel
             // takes four bytes. ARGBToI420 is the matching libyuv call because libyuv names ARGB
             // by its little-endian word, which is B, G, R, A in memory.
             const auto f = reinterpret_cast<RuxVideoRgbToI420Kernel>(k);
             return Picture(
                 [=](const uint8_t* src, uint8_t* dst)
                 {
                     uint8_t* u = dst + size_t(w10) * h10;
                     uint8_t* v = u + size_t(w10 / 2) * (h10 / 2);
                     f(dst, w10, u, w10 / 2, v, w10 / 2, src, 4 * w10, w10, h10);
                 });
         },
         libyuvPacked(libyuv::ARGBToI420, w10, h10)},
        // NV12's chroma plane of a 1280x720 picture: 640 pairs by 360 rows.
        {"SplitPlane NV12 chroma 1280x720", w7, h7, 2, size_t(w7) * h7 / 2, size_t(w7) * h7 / 2,
         [=](RuxVideoKernel k)
         {
             // The width passed is 640 pairs, not 1280 bytes, while the source pitch stays 1280.
             // The second plane starts 640 * 360 = 230,400 bytes into dst.
             const auto f = reinterpret_cast<RuxVideoSplitPlaneKernel>(k);
             return Picture(
                 [=](const uint8_t* src, uint8_t* dst)
                 { f(src, w7, dst, w7 / 2, dst + w7 / 2 * (h7 / 2), w7 / 2, w7 / 2, h7 / 2); });
         },
         [=](const uint8_t* src, uint8_t* dst) {
             libyuv::SplitUVPlane(src, w7, dst, w7 / 2, dst + w7 / 2 * (h7 / 2), w7 / 2, w7 / 2,
                                  h7 / 2);
         }},
        {"RotatePlane 90 1280x720", w7, h7, 5, size_t(w7) * h7, size_t(w7) * h7,
         [=](RuxVideoKernel k)
         {
             // A quarter turn swaps the sides, so the output is 720 wide and 1280 high and its
             // pitch is h7. The width and height arguments still describe the source, for the
             // kernel and libyuv alike.
             const auto f = reinterpret_cast<RuxVideoRotatePlaneKernel>(k);
             return Picture([=](const uint8_t* src, uint8_t* dst)
                            { f(src, w7, dst, h7, w7, h7, 90); });
         },
         [=](const uint8_t* src, uint8_t* dst)
         { libyuv::RotatePlane(src, w7, dst, h7, w7, h7, libyuv::kRotate90); }},
    };
}

int RegisterConversions()
{
    const uint32_t cpu = RuxVideoCommonGetCpuFeaturesForTest();
    const RuxVideoKernelRow* registry = RuxVideoCommonGetRegistry();
    // The temporary vector of cases lives until this loop ends but no longer, which is why the
    // closures below capture c by value; a reference would dangle once the benchmarks run.
    for (const ConversionCase& c : ConversionCases())
        for (bool cold : {false, true})
        {
            const std::string suffix = cold ? "/cold" : "/warm";
            const RuxVideoKernelRow& row = registry[c.slot];
            const std::pair<const char*, RuxVideoKernel> forms[] = {
                {"Plain", row.plain},
                {"Sse2", (cpu & RUX_VIDEO_CPU_SSE2) ? row.sse2 : nullptr},
                {"Ssse3", (cpu & RUX_VIDEO_CPU_SSSE3) ? row.ssse3 : nullptr},
            };
            for (auto [level, kernel] : forms)
                if (kernel)
                {
                    // Binding the kernel to its picture function here leaves RunPicture with the
                    // same two-pointer call for every contender.
                    const Picture picture = c.ours(kernel);
                    benchmark::RegisterBenchmark(
                        (std::string(c.name) + "/" + level + suffix).c_str(),
                        [c, cold, picture](benchmark::State& state)
                        { RunPicture(state, c.srcBytes, c.dstBytes, cold, picture); });
                }
            benchmark::RegisterBenchmark(
                (std::string(c.name) + "/libyuv" + suffix).c_str(),
                [c, cold](benchmark::State& state)
                { RunPicture(state, c.srcBytes, c.dstBytes, cold, c.libyuv); });
            benchmark::RegisterBenchmark((std::string(c.name) + "/memcpy" + suffix).c_str(),
                                         [c, cold](benchmark::State& state)
                                         {
                                             // The source bytes copied: as many bytes read, as many
                                             // written.
                                             const size_t n = c.srcBytes;
                                             // Passing n twice sizes the ring and the rate for a
                                             // plain copy. For YUYV that is 3,686,400 bytes per
                                             // iteration against 3,225,600 for the conversion, so
                                             // compare bytes per second and not time per
                                             // iteration.
                                             RunPicture(state, n, n, cold,
                                                        [n](const uint8_t* src, uint8_t* dst)
                                                        { std::memcpy(dst, src, n); });
                                         });
        }
    return 0;
}

// Initialisers in one source file run in order of definition, before main starts the benchmarks,
// so the conversions are registered and reported ahead of the block kernels.
const int g_conversionsRegistered = RegisterConversions();

const int g_registered = RegisterAll();
}  // namespace

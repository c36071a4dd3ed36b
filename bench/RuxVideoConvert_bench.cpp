// Whole-picture conversions through the video kernels, per processor level the registry holds a
// form for, beside libyuv's fastest path on this CPU for the same conversion, in Mpixel/s at
// 1280 x 720 and 1920 x 1080. A level is measured only when one of the conversion's slots has a
// form at that level; the plain level always is.
//
// Run: build/bench/bench/RuxVideoConvert_bench   (cmake --preset bench && cmake --build
// build/bench)
#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>
#include <libyuv/rotate.h>
#include <libyuv/scale.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RuxVideoCommonI420ToPacked.h"
#include "RuxVideoCommonPacked422.h"
#include "RuxVideoCommonRgbToI420.h"
#include "RuxVideoCommonTesting.h"
#include "RuxYuv420Convert.h"

namespace
{
// Width and height in pixels of one picture. The factories below turn it into strides and buffer
// sizes, and the ratio functions map a source size to a destination size.
struct Size
{
    int w, h;
};
// Both dimensions stay even so that halving them for chroma loses nothing: 1920x1080 gives 960x540
// chroma planes. An odd width such as 1281 would get 640 chroma columns, one short of rounding up.
constexpr Size kSizes[] = {{1280, 720}, {1920, 1080}};

// Deterministic, non-constant content, so our run and libyuv's read identical pictures. With seed
// 1 the first bytes are 7, 20, 33. The i * 13 term alone repeats every 256 bytes; i >> 9 shifts
// the pattern by one every 512, so byte 512 is 8 where byte 0 is 7.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 13 + seed * 7 + (i >> 9));
    return v;
}

// A planar picture with its own buffers.
struct Planes
{
    // Must stay declared ahead of the planes: members are initialised in declaration order, and
    // the sizes of y, u and v are computed from w and h.
    int w, h;
    std::vector<uint8_t> y, u, v;
    // Allocates tightly packed 4:2:0 planes, so each stride equals its plane's width. 1280x720
    // takes 921600 luma bytes and 230400 for each chroma plane. Destinations are filled too, which
    // touches their pages before any timing starts.
    Planes(int width, int height, uint8_t seed)
        : w(width),
          h(height),
          y(Bytes(size_t(w) * h, seed)),
          u(Bytes(size_t(w / 2) * (h / 2), seed + 1)),
          v(Bytes(size_t(w / 2) * (h / 2), seed + 2))
    {
    }
};

// One conversion at one size; run() converts one picture.
using Run = std::function<void()>;
using Make = std::function<Run(Size)>;

// One row of the comparison. Both factories get the same source size and must do equivalent work,
// since their results are reported under the same name prefix with the same pixel count.
struct Conversion
{
    const char* name;
    // Indices into the kernel registry. RegisterAll uses them to decide which levels are worth
    // measuring; they do not choose what run() calls, so they have to be kept in step with the
    // kernels behind the conversion.
    std::vector<uint32_t> slots;  // the kernel slots it goes through
    Make ours, libyuv;
    // For the scaling rows this is the same function that Scale receives, so throughput is counted
    // in destination pixels: halving 1280x720 counts 640x360, or 0.2304 Mpixel per run.
    Size (*output)(Size);  // the picture counted; the source by default
};

Size Same(Size s)
{
    return s;
}

// The outer call fixes the variant, the returned factory allocates for a size, and the innermost
// lambda does just the conversion. The pictures are held through shared_ptr because std::function
// copies its target: copies of a Run share the buffers and keep them alive, and no allocation
// falls inside the timed loop.
Make Packed422(bool uyvy, bool theirs)
{
    return [uyvy, theirs](Size s) -> Run
    {
        auto src = std::make_shared<std::vector<uint8_t>>(Bytes(size_t(2 * s.w) * s.h, 1));
        auto dst = std::make_shared<Planes>(s.w, s.h, 0);
        return [=]()
        {
            // The argument orders differ: libyuv takes the source first, our functions take the
            // destination planes first. The packed stride is 2 * w because two pixels share four
            // bytes.
            if (theirs)
                (uyvy ? libyuv::UYVYToI420 : libyuv::YUY2ToI420)(
                    src->data(), 2 * s.w, dst->y.data(), s.w, dst->u.data(), s.w / 2, dst->v.data(),
                    s.w / 2, s.w, s.h);
            else
                (uyvy ? RuxVideoCommonUyvyToI420 : RuxVideoCommonYuyvToI420)(
                    dst->y.data(), s.w, dst->u.data(), s.w / 2, dst->v.data(), s.w / 2, src->data(),
                    2 * s.w, s.w, s.h);
        };
    };
}

Make Nv12(bool theirs)
{
    return [theirs](Size s) -> Run
    {
        auto y = std::make_shared<std::vector<uint8_t>>(Bytes(size_t(s.w) * s.h, 1));
        // Interleaved chroma has w / 2 pairs per row, hence w bytes, over h / 2 rows. Its stride
        // therefore equals the luma stride, and our call below passes s.w once for the source
        // where libyuv takes it twice.
        auto uv = std::make_shared<std::vector<uint8_t>>(Bytes(size_t(s.w) * s.h / 2, 2));
        auto dst = std::make_shared<Planes>(s.w, s.h, 0);
        return [=]()
        {
            if (theirs)
                libyuv::NV12ToI420(y->data(), s.w, uv->data(), s.w, dst->y.data(), s.w,
                                   dst->u.data(), s.w / 2, dst->v.data(), s.w / 2, s.w, s.h);
            else
                RuxYuv420ConvertNv12(dst->y.data(), s.w, dst->u.data(), s.w / 2, dst->v.data(),
                                     s.w / 2, y->data(), uv->data(), s.w, uint32_t(s.w), s.h);
        };
    };
}

Make ToI420From32(bool theirs)
{
    return [theirs](Size s) -> Run
    {
        auto src = std::make_shared<std::vector<uint8_t>>(Bytes(size_t(4 * s.w) * s.h, 3));
        auto dst = std::make_shared<Planes>(s.w, s.h, 0);
        return [=]()
        {
            // libyuv's ARGB is bytes B, G, R, A in memory.
            if (theirs)
                libyuv::ARGBToI420(src->data(), 4 * s.w, dst->y.data(), s.w, dst->u.data(), s.w / 2,
                                   dst->v.data(), s.w / 2, s.w, s.h);
            else
                RuxVideoCommonBgraToI420(dst->y.data(), s.w, dst->u.data(), s.w / 2, dst->v.data(),
                                         s.w / 2, src->data(), 4 * s.w, uint32_t(s.w), s.h);
        };
    };
}

// The dither argument reaches our kernel alone; the libyuv branch ignores it. The dithered row is
// thus set against the same plain I420ToARGB call as the undithered one.
Make FromI420To32(bool theirs, uint32_t dither)
{
    return [theirs, dither](Size s) -> Run
    {
        auto src = std::make_shared<Planes>(s.w, s.h, 4);
        auto dst = std::make_shared<std::vector<uint8_t>>(size_t(4 * s.w) * s.h);
        return [=]()
        {
            if (theirs)
                libyuv::I420ToARGB(src->y.data(), s.w, src->u.data(), s.w / 2, src->v.data(),
                                   s.w / 2, dst->data(), 4 * s.w, s.w, s.h);
            else
                RuxVideoCommonI420ToBgra(src->y.data(), s.w, src->u.data(), s.w / 2, src->v.data(),
                                         s.w / 2, dst->data(), 4 * s.w, size_t(s.w), size_t(s.h),
                                         dither);
        };
    };
}

Make FromI420ToYuyv(bool theirs)
{
    return [theirs](Size s) -> Run
    {
        auto src = std::make_shared<Planes>(s.w, s.h, 4);
        auto dst = std::make_shared<std::vector<uint8_t>>(size_t(2 * s.w) * s.h);
        return [=]()
        {
            if (theirs)
                libyuv::I420ToYUY2(src->y.data(), s.w, src->u.data(), s.w / 2, src->v.data(),
                                   s.w / 2, dst->data(), 2 * s.w, s.w, s.h);
            else
                RuxVideoCommonI420ToYuyv(src->y.data(), s.w, src->u.data(), s.w / 2, src->v.data(),
                                         s.w / 2, dst->data(), 2 * s.w, size_t(s.w), size_t(s.h),
                                         0);
        };
    };
}

Make Rotate90(bool theirs)
{
    return [theirs](Size s) -> Run
    {
        auto src = std::make_shared<Planes>(s.w, s.h, 5);
        // A quarter turn swaps the dimensions, so destination strides come from the source height:
        // 1280x720 becomes 720x1280 with strides 720 and 360. Both calls still take the source's
        // width and height.
        auto dst = std::make_shared<Planes>(s.h, s.w, 0);
        return [=]()
        {
            if (theirs)
                libyuv::I420Rotate(src->y.data(), s.w, src->u.data(), s.w / 2, src->v.data(),
                                   s.w / 2, dst->y.data(), s.h, dst->u.data(), s.h / 2,
                                   dst->v.data(), s.h / 2, s.w, s.h, libyuv::kRotate90);
            else
                RuxYuv420RotatePlanes(src->y.data(), s.w, src->u.data(), s.w / 2, src->v.data(),
                                      s.w / 2, dst->y.data(), s.h, dst->u.data(), s.h / 2,
                                      dst->v.data(), s.h / 2, uint32_t(s.w), uint32_t(s.h), 90);
        };
    };
}

Size Half(Size s)
{
    return {s.w / 2, s.h / 2};
}
Size ThreeQuarters(Size s)
{
    return {s.w * 3 / 4, s.h * 3 / 4};
}
// An arbitrary ratio: 0.7 each way, rounded to even.
Size Arbitrary(Size s)
{
    // Multiplication and division bind tighter than &, so the low bit is cleared last: 1920x1080
    // gives 1344x756. Even results keep the halved chroma planes exact.
    return {s.w * 7 / 10 & ~1, s.h * 7 / 10 & ~1};
}

// The destination size is worked out once, when the buffers are made, and captured with them, so
// strides and allocation cannot disagree. Passing a ratio function here that differs from the
// row's output function would skew the reported rate.
Make Scale(Size (*to)(Size), bool theirs)
{
    return [to, theirs](Size s) -> Run
    {
        const Size d = to(s);
        auto src = std::make_shared<Planes>(s.w, s.h, 6);
        auto dst = std::make_shared<Planes>(d.w, d.h, 0);
        return [=]()
        {
            if (theirs)
                libyuv::I420Scale(src->y.data(), s.w, src->u.data(), s.w / 2, src->v.data(),
                                  s.w / 2, s.w, s.h, dst->y.data(), d.w, dst->u.data(), d.w / 2,
                                  dst->v.data(), d.w / 2, d.w, d.h, libyuv::kFilterBilinear);
            else
                RuxYuv420ScalePlanes(dst->y.data(), d.w, dst->u.data(), d.w / 2, dst->v.data(),
                                     d.w / 2, uint32_t(d.w), uint32_t(d.h), src->y.data(), s.w,
                                     src->u.data(), s.w / 2, src->v.data(), s.w / 2, uint32_t(s.w),
                                     uint32_t(s.h), RuxVideoCommonGetDefaultAllocator());
        };
    };
}

const std::vector<Conversion>& Conversions()
{
    // A function-local static is built on the first call, which comes from RegisterAll during
    // static initialisation. In each row the factory with false is ours and the one with true is
    // libyuv's.
    static const std::vector<Conversion> conversions = {
        {"YUY2ToI420", {19}, Packed422(false, false), Packed422(false, true), Same},
        {"UYVYToI420", {21}, Packed422(true, false), Packed422(true, true), Same},
        {"NV12ToI420", {0, 2}, Nv12(false), Nv12(true), Same},
        {"ARGBToI420", {13}, ToI420From32(false), ToI420From32(true), Same},
        {"I420ToARGB", {14}, FromI420To32(false, 0), FromI420To32(true, 0), Same},
        {"I420ToARGBDither2", {14}, FromI420To32(false, 2), FromI420To32(true, 0), Same},
        {"I420ToYUY2", {20}, FromI420ToYuyv(false), FromI420ToYuyv(true), Same},
        {"I420Rotate90", {5}, Rotate90(false), Rotate90(true), Same},
        {"I420Scale2to1", {71, 59}, Scale(Half, false), Scale(Half, true), Half},
        {"I420Scale4to3",
         {61},
         Scale(ThreeQuarters, false),
         Scale(ThreeQuarters, true),
         ThreeQuarters},
        {"I420ScaleArbitrary",
         {62, 63, 64, 65, 66, 67, 68, 69},
         Scale(Arbitrary, false),
         Scale(Arbitrary, true),
         Arbitrary},
    };
    return conversions;
}

// Ties a processor level to the feature bits it needs and to the registry column holding its
// kernels. The masks are cumulative: a higher level includes the bits of the levels before it.
struct Level
{
    const char* name;
    uint32_t features;
    RuxVideoKernel RuxVideoKernelRow::*form;
};
const Level kLevels[] = {
    {"Plain", 0, &RuxVideoKernelRow::plain},
    {"Sse", RUX_VIDEO_CPU_SSE, &RuxVideoKernelRow::sse},
    {"Sse2", RUX_VIDEO_CPU_SSE | RUX_VIDEO_CPU_SSE2, &RuxVideoKernelRow::sse2},
    {"Ssse3", RUX_VIDEO_CPU_SSE | RUX_VIDEO_CPU_SSE2 | RUX_VIDEO_CPU_SSSE3,
     &RuxVideoKernelRow::ssse3},
};

void Measure(benchmark::State& state, const Run& run, Size counted, uint32_t features)
{
    // Selected before the loop so that the switch is not timed. It has to happen in each
    // benchmark, since the registered runs differ in level but call the same conversion functions.
    RuxVideoCommonSelectForTest(features);
    for (auto _ : state)
    {
        run();
        // Makes the compiler treat the output as observed, so the writes of one run cannot be
        // dropped because the next run overwrites them.
        benchmark::ClobberMemory();
    }
    RuxVideoCommonSelectForTest(~0u);
    // kIsRate divides the total by the elapsed time. 100 runs at 1280x720 total 92.16 Mpixel; over
    // 0.05 s that reads 1843.2. Starting from a double keeps the product out of integer
    // arithmetic.
    state.counters["Mpixel/s"] = benchmark::Counter(
        double(state.iterations()) * counted.w * counted.h / 1e6, benchmark::Counter::kIsRate);
}

int RegisterAll()
{
    // The default allocator the scaler takes its scratch memory from.
    RuxVideoCommonModuleInitialize();
    const uint32_t cpu = RuxVideoCommonGetCpuFeaturesForTest();
    const RuxVideoKernelRow* registry = RuxVideoCommonGetRegistry();
    for (const Conversion& c : Conversions())
        for (Size s : kSizes)
        {
            char size[32];
            std::snprintf(size, sizeof size, "/%dx%d/", s.w, s.h);
            const Size counted = c.output(s);
            for (const Level& level : kLevels)
            {
                // All bits of the level must be present, not just one. The plain level has mask 0
                // and passes on any processor.
                if ((cpu & level.features) != level.features)
                    continue;
                bool held = level.features == 0;
                // The member pointer picks the level's column in the slot's row. One non-null form
                // is enough: NV12ToI420 is measured at a level if slot 0 or slot 2 has it.
                for (uint32_t slot : c.slots) held |= registry[slot].*level.form != nullptr;
                if (!held)
                    continue;
                // Buffers are allocated here, at registration, separately for each level, and live
                // as long as the registered lambda. Adding sizes or conversions raises the memory
                // held throughout the whole program run.
                const Run run = c.ours(s);
                const uint32_t features = level.features;
                // Names come out as YUY2ToI420/1280x720/Sse2, which lets a benchmark filter pick
                // by conversion, size or level. The lambda captures by value because these locals
                // are gone when the benchmark runs.
                benchmark::RegisterBenchmark((std::string(c.name) + size + level.name).c_str(),
                                             [run, counted, features](benchmark::State& state)
                                             { Measure(state, run, counted, features); });
            }
            // Registered once per size, outside the level loop, as the yardstick for all the
            // levels above it.
            const Run theirs = c.libyuv(s);
            benchmark::RegisterBenchmark((std::string(c.name) + size + "libyuv").c_str(),
                                         [theirs, counted](benchmark::State& state)
                                         { Measure(state, theirs, counted, ~0u); });
        }
    return 0;
}

// The initialiser is what runs the registration, during static initialisation; the value itself
// carries nothing. It stands last so that the tables above it in this file are ready.
const int g_registered = RegisterAll();
}  // namespace

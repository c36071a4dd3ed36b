// Encoder-support kernels on 1280x720 planes beside libyuv's best path on this CPU (only as the
// yardstick): SSD over a plane from 16x16 blocks beside ComputeSumSquareErrorPlane, the 2x2 box
// (SSE2 and, where the processor has it, AVX2) and quarter downscalers beside ScalePlane, 1280x720
// to 960x540 by the three-quarter downscaler and by two 4-tap (cubic) passes through 16-bit sums
// beside ScalePlane's box and bilinear filters (other arithmetic: context only), the 16x16 SAD
// beside a bare loop of sixteen unaligned loads and PSADBW (the bound for one block), and the
// macroblock classification and temporal filter over every macroblock of a 1280x720 picture, SSE2
// beside the plain form.
//
// Run: build/bench/bench/RuxVideoEncoderKernels_bench   (cmake --preset bench && cmake --build
// build/bench)
#include <benchmark/benchmark.h>
#include <emmintrin.h>
#include <libyuv/compare.h>
#include <libyuv/scale.h>

#include <vector>

#include "RuxProcessor.h"
#include "RuxVideoCommon.h"
#include "RuxVideoCommonBlockMetrics.h"
#include "RuxVideoCommonDownscale.h"
#include "RuxVideoCommonMacroblock.h"
#include "RuxVideoCommonScale.h"

namespace
{
// Both sizes divide by 16, so the block loops cover the plane as 80 by 45 blocks with no partial
// ones, and they divide by 4, so the half and quarter outputs (640x360 and 320x180) are exact. A
// size that breaks this would let the block loops read past the last row or column.
constexpr int kWidth = 1280, kHeight = 720;

// Fills a plane with repeatable bytes, so all forms of a kernel see the same data. i * 31 alone
// repeats every 256 bytes and would make all rows of a 1280-byte pitch identical; the i >> 7 term
// raises each row by 10 over the one above. With seed 1, byte 128 is 3968 + 17 + 1 = 3986, stored
// as 146 modulo 256.
std::vector<uint8_t> Plane(uint8_t seed, size_t size = size_t{kWidth} * kHeight)
{
    std::vector<uint8_t> p(size);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<uint8_t>(i * 31 + seed * 17 + (i >> 7));
    return p;
}

// Takes the kernel as a function pointer, so both forms pay the same call cost for each of the
// 3600 blocks. The libyuv run makes one call for the whole plane instead.
void SsdPlane(benchmark::State& state, RuxVideoBlockMetricKernel ssd)
{
    const auto a = Plane(1), b = Plane(2);
    for (auto _ : state)
    {
        // One 16x16 block gives at most 256 * 255 * 255 = 16,646,400, which fits the kernel's
        // 32-bit result, but a plane can reach about 59.9 billion, so the running total needs 64
        // bits.
        uint64_t total = 0;
        for (int y = 0; y < kHeight; y += 16)
            for (int x = 0; x < kWidth; x += 16)
                total += ssd(a.data() + y * kWidth + x, kWidth, b.data() + y * kWidth + x, kWidth);
        // Without this use of the total, the compiler could treat the sums as dead and drop work
        // from the timed loop.
        benchmark::DoNotOptimize(total);
    }
    // Counts the bytes read from both planes, 1,843,200 per iteration. The cast comes first so
    // that the product is formed in 64 bits however many iterations run.
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kWidth * kHeight);
}
void BM_SsdPlane_Plain(benchmark::State& s)
{
    SsdPlane(s, RuxVideoCommonSsd16x16Plain);
}
void BM_SsdPlane_Sse2(benchmark::State& s)
{
    SsdPlane(s, RuxVideoCommonSsd16x16Sse2);
}
void BM_SsdPlane_Libyuv(benchmark::State& state)
{
    // The seeds match those in SsdPlane, so libyuv measures the same two planes and the byte rates
    // can be compared directly.
    const auto a = Plane(1), b = Plane(2);
    for (auto _ : state)
        benchmark::DoNotOptimize(libyuv::ComputeSumSquareErrorPlane(a.data(), kWidth, b.data(),
                                                                    kWidth, kWidth, kHeight));
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kWidth * kHeight);
}
BENCHMARK(BM_SsdPlane_Plain);
BENCHMARK(BM_SsdPlane_Sse2);
BENCHMARK(BM_SsdPlane_Libyuv);

// Shared loop for the integer-factor downscalers. The callable is a template parameter, which lets
// the compiler inline the lambda around the kernel call. Each lambda supplies the source pitch
// kWidth itself and passes the output width as the destination pitch, so output rows are packed
// without gaps. Allocation stays outside the timed loop.
template <typename F>
void Downscale(benchmark::State& state, int factor, F run)
{
    const auto src = Plane(3);
    // Both buffers are as large as the source, more than the half or quarter output fills. The
    // half-size lambdas ignore work; only the quarter kernels are handed it.
    std::vector<uint8_t> dst(size_t{kWidth} * kHeight), work(size_t{kWidth} * kHeight);
    for (auto _ : state)
    {
        run(src.data(), dst.data(), work.data(), kWidth / factor, kHeight / factor);
        // Makes the compiler assume the output is read, so the stores into dst cannot be discarded
        // or moved out of the iteration.
        benchmark::ClobberMemory();
    }
    // Items are output pixels, 230,400 per iteration at factor 2 and 57,600 at factor 4. Rates are
    // therefore comparable within one factor, not between the two.
    state.SetItemsProcessed(int64_t(state.iterations()) * (kWidth / factor) * (kHeight / factor));
}
void BM_HalfBox_Plain(benchmark::State& s)
{
    Downscale(s, 2,
              [](const uint8_t* src, uint8_t* dst, uint8_t*, int w, int h)
              { RuxVideoCommonDownscaleHalfBoxPlain(src, kWidth, dst, w, w, h); });
}
void BM_HalfBox_Sse2(benchmark::State& s)
{
    Downscale(s, 2,
              [](const uint8_t* src, uint8_t* dst, uint8_t*, int w, int h)
              { RuxVideoCommonDownscaleHalfBoxSse2(src, kWidth, dst, w, w, h); });
}
void BM_HalfBox_Avx2(benchmark::State& s)
{
    // Executing AVX2 instructions on a processor without them would end the whole program with an
    // illegal instruction. SkipWithError only marks the run as skipped and does not leave the
    // function, hence the return.
    if (!RuxProcessorHasAvx2())
    {
        s.SkipWithError("this processor lacks AVX2");
        return;
    }
    Downscale(s, 2,
              [](const uint8_t* src, uint8_t* dst, uint8_t*, int w, int h)
              { RuxVideoCommonDownscaleHalfBoxAvx2(src, kWidth, dst, w, w, h); });
}
void BM_HalfBox_Libyuv(benchmark::State& s)
{
    Downscale(
        s, 2,
        [](const uint8_t* src, uint8_t* dst, uint8_t*, int w, int h)
        { libyuv::ScalePlane(src, kWidth, kWidth, kHeight, dst, w, w, h, libyuv::kFilterBox); });
}
void BM_Quarter_Plain(benchmark::State& s)
{
    Downscale(s, 4,
              [](const uint8_t* src, uint8_t* dst, uint8_t* work, int w, int h)
              { RuxVideoCommonDownscaleQuarterPlain(src, kWidth, dst, w, work, w, h); });
}
void BM_Quarter_Sse2(benchmark::State& s)
{
    Downscale(s, 4,
              [](const uint8_t* src, uint8_t* dst, uint8_t* work, int w, int h)
              { RuxVideoCommonDownscaleQuarterSse2(src, kWidth, dst, w, work, w, h); });
}
void BM_Quarter_LibyuvBox(benchmark::State& s)
{
    Downscale(
        s, 4,
        [](const uint8_t* src, uint8_t* dst, uint8_t*, int w, int h)
        { libyuv::ScalePlane(src, kWidth, kWidth, kHeight, dst, w, w, h, libyuv::kFilterBox); });
}
BENCHMARK(BM_HalfBox_Plain);
BENCHMARK(BM_HalfBox_Sse2);
BENCHMARK(BM_HalfBox_Avx2);
BENCHMARK(BM_HalfBox_Libyuv);
BENCHMARK(BM_Quarter_Plain);
BENCHMARK(BM_Quarter_Sse2);
BENCHMARK(BM_Quarter_LibyuvBox);

// 1280x720 to 960x540.
constexpr int kOutWidth = 960, kOutHeight = 540;

// Separate from Downscale because 1280 to 960 is not a whole-number division. The output size is
// fixed by the constants above, so the callable needs only the two pointers; items are again
// output pixels, 518,400 per iteration.
template <typename F>
void ToThreeQuarters(benchmark::State& state, F run)
{
    const auto src = Plane(4);
    std::vector<uint8_t> dst(size_t{kOutWidth} * kOutHeight);
    for (auto _ : state)
    {
        run(src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kOutWidth * kOutHeight);
}
void BM_ThreeQuarters_Plain(benchmark::State& s)
{
    ToThreeQuarters(s,
                    [](const uint8_t* src, uint8_t* dst) {
                        RuxVideoCommonDownscaleThreeQuartersPlain(src, kWidth, dst, kOutWidth,
                                                                  kOutWidth, kOutHeight);
                    });
}
void BM_ThreeQuarters_Sse2(benchmark::State& s)
{
    ToThreeQuarters(s,
                    [](const uint8_t* src, uint8_t* dst) {
                        RuxVideoCommonDownscaleThreeQuartersSse2(src, kWidth, dst, kOutWidth,
                                                                 kOutWidth, kOutHeight);
                    });
}
void BM_ThreeQuarters_LibyuvBox(benchmark::State& s)
{
    ToThreeQuarters(s,
                    [](const uint8_t* src, uint8_t* dst)
                    {
                        libyuv::ScalePlane(src, kWidth, kWidth, kHeight, dst, kOutWidth, kOutWidth,
                                           kOutHeight, libyuv::kFilterBox);
                    });
}
// Same call as the box run except for the filter, so the difference between the two shows the cost
// of libyuv's filter choice at this ratio.
void BM_ThreeQuarters_LibyuvBilinear(benchmark::State& s)
{
    ToThreeQuarters(s,
                    [](const uint8_t* src, uint8_t* dst)
                    {
                        libyuv::ScalePlane(src, kWidth, kWidth, kHeight, dst, kOutWidth, kOutWidth,
                                           kOutHeight, libyuv::kFilterBilinear);
                    });
}

// Columns first into 16-bit sums (two elements before and three after each row), then rows.
void Cubic(benchmark::State& state, RuxVideoScaleVerticalTo16Kernel columns,
           RuxVideoScaleHorizontalFrom16Kernel rows)
{
    // Each row starts at element 2 of its 1288-element stride. Two elements before it and three
    // after take up 2 + 1280 + 3 = 1285, so the margins of neighbouring rows never overlap.
    // Shrinking the padding below 5 would make them collide.
    constexpr size_t kInterPitch = kWidth + 8;
    std::vector<int16_t> inter(kInterPitch * kOutHeight + 8);
    // Two 32-bit entries for each output column, 1920 in all. It is allocated once here and reused
    // by every iteration, so the horizontal pass is not charged for the allocation.
    std::vector<uint32_t> scratch(2 * kOutWidth);
    ToThreeQuarters(state,
                    [&](const uint8_t* src, uint8_t* dst)
                    {
                        // This pass changes only the height, 720 to 540, and keeps all 1280
                        // columns. It must come first because the horizontal pass reads its 16-bit
                        // output from inter and then narrows each row to 960 bytes. Both calls sit
                        // in the timed callable, so the result covers the full two-pass scale.
                        columns(src, kWidth, kWidth, kHeight, inter.data() + 2, kInterPitch,
                                kOutHeight);
                        rows(inter.data() + 2, kInterPitch, kWidth, kOutHeight, dst, kOutWidth,
                             kOutWidth, scratch.data());
                    });
}
void BM_Cubic_Plain(benchmark::State& s)
{
    Cubic(s, RuxVideoCommonScaleVertical4TapTo16Plain,
          RuxVideoCommonScaleHorizontal4TapFrom16Plain);
}
void BM_Cubic_Sse2(benchmark::State& s)
{
    Cubic(s, RuxVideoCommonScaleVertical4TapTo16Sse2, RuxVideoCommonScaleHorizontal4TapFrom16Sse2);
}
BENCHMARK(BM_ThreeQuarters_Plain);
BENCHMARK(BM_ThreeQuarters_Sse2);
BENCHMARK(BM_ThreeQuarters_LibyuvBox);
BENCHMARK(BM_ThreeQuarters_LibyuvBilinear);
BENCHMARK(BM_Cubic_Plain);
BENCHMARK(BM_Cubic_Sse2);

// One 16x16 block per call, walking a plane so the loads stay unaligned and in cache.
void Sad16x16(benchmark::State& state, RuxVideoBlockMetricKernel sad)
{
    // 4096 bytes per plane, small enough for a first-level data cache, so the loop measures
    // arithmetic and loads rather than memory.
    const auto a = Plane(4, 64 * 64), b = Plane(5, 64 * 64);
    uint32_t offset = 1;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(sad(a.data() + offset, 64, b.data() + offset + 3, 64));
        // Starting from 1, the offset alternates between 1 and 17: (17 + 16) & 31 is 1 again. The
        // second block starts 3 bytes further on, so the last byte read is at 20 + 15 * 64 + 15 =
        // 995, well inside the plane.
        offset = (offset + 16) & 31;
    }
}
// Has the signature of a block metric kernel so that it runs through the same loop and pointer
// call as the real ones.
uint32_t BareSad16x16(const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t bPitch)
{
    __m128i sum = _mm_setzero_si128();
    for (int y = 0; y < 16; ++y)
        sum = _mm_add_epi64(
            sum, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + y * aPitch)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + y * bPitch))));
    // PSADBW leaves one sum for the low eight bytes and one for the high eight, each in its own
    // 64-bit lane. Shifting by 8 bytes brings the high sum down to be added. The total is at most
    // 256 * 255 = 65,280, so taking the low 32 bits loses nothing.
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(sum, _mm_srli_si128(sum, 8))));
}
void BM_Sad16x16_Plain(benchmark::State& s)
{
    Sad16x16(s, RuxVideoCommonSad16x16Plain);
}
void BM_Sad16x16_Sse2(benchmark::State& s)
{
    Sad16x16(s, RuxVideoCommonSad16x16Sse2);
}
void BM_Sad16x16_Bound(benchmark::State& s)
{
    Sad16x16(s, BareSad16x16);
}
BENCHMARK(BM_Sad16x16_Plain);
BENCHMARK(BM_Sad16x16_Sse2);
BENCHMARK(BM_Sad16x16_Bound);

// Every macroblock of a 1280x720 4:2:0 picture against the previous one, which differs by small
// noise, so that blends, counts and both threshold sets all occur; weighting on or off.
void Macroblocks(benchmark::State& state, RuxVideoMacroblockKernel kernel, uint8_t scale)
{
    constexpr int kUvWidth = kWidth / 2, kUvHeight = kHeight / 2;
    const auto curY = Plane(6), curU = Plane(7, kUvWidth * kUvHeight),
               curV = Plane(8, kUvWidth * kUvHeight);
    auto prevY = curY, prevU = curU, prevV = curV;
    // The noise runs from -6 to 6: i = 0 gives -6, i = 1 gives 1. As 7 and 13 share no factor, any
    // 13 consecutive bytes get each value once. Results wrap modulo 256 instead of clamping, so a
    // sample near 0 or 255 may jump to the other end and differ strongly.
    for (auto* plane : {&prevY, &prevU, &prevV})
        for (size_t i = 0; i < plane->size(); ++i)
            (*plane)[i] = static_cast<uint8_t>((*plane)[i] + ((i * 7) % 13) - 6);
    std::vector<uint8_t> outY(curY.size()), outU(curU.size()), outV(curV.size()), scratch(256);
    // The braces zero every member, so a field that is not set below reaches the kernels as 0 and
    // not as stack garbage.
    RuxVideoCommonNoiseFilterParams params{};
    params.lumaChangedLimit = 40;
    params.uChangedLimit = params.vChangedLimit = 10;
    params.lumaSumDiffThreshold = 256;
    params.chromaSumDiffThreshold = 64;
    params.lumaBlendLow = params.chromaBlendLow = 4;
    params.lumaBlendHigh = params.chromaBlendHigh = 2;
    params.lumaSadLimit = 1500;
    params.activityThreshold = 4000;
    params.changeThresholdLow = 5;
    params.changeThresholdHigh = 8;
    for (auto _ : state)
    {
        uint32_t flags = 0, difference = 0;
        for (int my = 0; my < kHeight / 16; ++my)
            for (int mx = 0; mx < kWidth / 16; ++mx)
            {
                // Byte offset of the macroblock's top left sample. For mx = 2, my = 1, luma is 16
                // * 1280 + 32 = 20,512 and chroma is 8 * 640 + 16 = 5136, since each chroma plane
                // has half the width and height.
                const size_t y = size_t{16} * my * kWidth + 16 * mx;
                const size_t uv = size_t{8} * my * kUvWidth + 8 * mx;
                // Return values are added up merely to give DoNotOptimize one result that depends
                // on every call; the sum has no meaning as a flag set.
                flags +=
                    kernel(&params, curY.data() + y, curU.data() + uv, curV.data() + uv, kWidth,
                           kUvWidth, prevY.data() + y, prevU.data() + uv, prevV.data() + uv, kWidth,
                           kUvWidth, outY.data() + y, outU.data() + uv, outV.data() + uv, kWidth,
                           kUvWidth, &difference, 16, 235, 8, scale, scratch.data());
            }
        benchmark::DoNotOptimize(flags);
        benchmark::ClobberMemory();
    }
    // One item is one macroblock, 3600 per iteration.
    state.SetItemsProcessed(int64_t(state.iterations()) * (kWidth / 16) * (kHeight / 16));
}
void BM_CompareMacroblocks_Plain(benchmark::State& s)
{
    Macroblocks(s, RuxVideoCommonCompareMacroblockPlain, 0);
}
void BM_CompareMacroblocks_Sse2(benchmark::State& s)
{
    Macroblocks(s, RuxVideoCommonCompareMacroblockSse2, 0);
}
void BM_DenoiseMacroblocks_Plain(benchmark::State& s)
{
    Macroblocks(s, RuxVideoCommonDenoiseMacroblockPlain, 0);
}
void BM_DenoiseMacroblocks_Sse2(benchmark::State& s)
{
    Macroblocks(s, RuxVideoCommonDenoiseMacroblockSse2, 0);
}
// Passes a scale of 120 where the runs above pass 0; everything else is equal, so the gap between
// the pairs is the cost of weighting.
void BM_DenoiseMacroblocksWeighted_Plain(benchmark::State& s)
{
    Macroblocks(s, RuxVideoCommonDenoiseMacroblockPlain, 120);
}
void BM_DenoiseMacroblocksWeighted_Sse2(benchmark::State& s)
{
    Macroblocks(s, RuxVideoCommonDenoiseMacroblockSse2, 120);
}
// Registration order is also run and report order, which keeps each plain form next to its SSE2
// counterpart.
BENCHMARK(BM_CompareMacroblocks_Plain);
BENCHMARK(BM_CompareMacroblocks_Sse2);
BENCHMARK(BM_DenoiseMacroblocks_Plain);
BENCHMARK(BM_DenoiseMacroblocks_Sse2);
BENCHMARK(BM_DenoiseMacroblocksWeighted_Plain);
BENCHMARK(BM_DenoiseMacroblocksWeighted_Sse2);
}  // namespace

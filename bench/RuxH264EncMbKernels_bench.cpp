// Per-macroblock encoder kernels of the kernel-check list, every form this processor has: the
// quantisation of one inter macroblock's transformed residual (4x4 and 8x8 luma), where the SSE2
// form should run at least 3x the portable one; the intra decisions of one macroblock (sixteen 4x4
// decisions, the 16x16 decision, the chroma decision); and the residual-prediction reconstructions
// (plain and 1:2) with both transform sizes.
//
// Run: build/bench/bench/RuxH264EncMbKernels_bench   (cmake --preset bench && cmake --build
// build/bench --target RuxH264EncMbKernels_bench)
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RuxH264EncKernelForms.h"

namespace
{
// Distances in samples between rows, so luma sample (x, y) lies at y * kPitch + x. The buffer
// sizes, fill loops and kernel calls below all use them and must change together.
constexpr uint32_t kPitch = 64, kChromaPitch = 32;

// A camera-like macroblock with its neighbourhood: smooth samples with a little texture, so that
// decisions see realistic cost differences and a mid QP leaves a realistic share of levels.
struct Input
{
    // Forty rows of 64 samples. The luma benchmarks place their macroblock at (16, 16), so it ends
    // at row 31 and column 31 and has filled samples on all four sides, including above and to the
    // right.
    std::vector<uint8_t> sourceY = std::vector<uint8_t>(kPitch * 40),
                         neighboursY = std::vector<uint8_t>(kPitch * 40);
    // Both chroma blocks share one 32x24 plane side by side; IntraChromaMb picks the two
    // positions.
    std::vector<uint8_t> sourceC = std::vector<uint8_t>(kChromaPitch * 24),
                         neighboursC = std::vector<uint8_t>(kChromaPitch * 24);
    std::unique_ptr<RuxH264SliceContext> slice = std::make_unique<RuxH264SliceContext>();

    explicit Input(RuxH264Idct4x4Fn idct)
    {
        // Clearing comes first, since it would also wipe the transform pointer and the predictions
        // set below. Fields that no fill method touches stay zero for the kernels.
        std::memset(slice.get(), 0, sizeof *slice);
        slice->invTransform4x4 = idct;
        for (uint32_t y = 0; y < 40; ++y)
            for (uint32_t x = 0; x < kPitch; ++x)
            {
                // Inside the macroblock the sum stays at or below 60 + 62 + 93 + 7 = 222, so the
                // cast keeps it whole. Only towards the far corner does it wrap: (63, 39) gives
                // 304, stored as 48.
                const auto v = static_cast<uint8_t>(60 + 2 * x + 3 * y + ((x * y) & 7));
                sourceY[y * kPitch + x] = v;
                // The offset lies between -2 and 2. As 5x vanishes modulo 5, it depends on the row
                // alone: row 16 gives 48 % 5 - 2 = 1, row 17 gives -1.
                neighboursY[y * kPitch + x] = static_cast<uint8_t>(v + (x * 5 + y * 3) % 5 - 2);
            }
        for (uint32_t y = 0; y < 24; ++y)
            for (uint32_t x = 0; x < kChromaPitch; ++x)
            {
                sourceC[y * kChromaPitch + x] = static_cast<uint8_t>(120 + x + y);
                // Even columns lie one above the source and odd columns equal it.
                neighboursC[y * kChromaPitch + x] = static_cast<uint8_t>(121 + x + y - (x & 1));
            }
        for (uint32_t i = 0; i < 256; ++i)
            slice->predY[i] = static_cast<uint8_t>(100 + (i * 7) % 31);
        for (uint32_t i = 0; i < 64; ++i)
        {
            slice->predU[i] = static_cast<uint8_t>(120 + i % 9);
            slice->predV[i] = static_cast<uint8_t>(130 - i % 7);
            // The subtraction is unsigned and wraps below zero; the narrowing cast brings the sign
            // back, so i = 0 gives -5 and i = 10 gives 5.
            slice->blResU[i] = slice->blResV[i] = static_cast<int16_t>(i % 11 - 5);
        }
        for (uint32_t i = 0; i < 256; ++i) slice->blResY[i] = static_cast<int16_t>(i % 13 - 6);
    }
    // Forward-transformed residual magnitudes as an inter macroblock has them: large at low
    // frequencies, small above.
    void FillTransformed()
    {
        for (uint32_t b = 0; b < 4; ++b)
            for (uint32_t p = 0; p < 64; ++p)
            {
                // p counts row by row through an 8x8 block, so this is column plus row: p = 10
                // gives 2 + 1 = 3, and the range is 0 to 14.
                const int frequency = static_cast<int>(p % 8 + p / 8);
                slice->coefY[b][p] =
                    static_cast<int16_t>(((p * 37 + b * 11) % 200 - 100) * 8 / (1 + frequency));
            }
        for (uint32_t b = 0; b < 4; ++b)
            for (uint32_t p = 0; p < 16; ++p)
            {
                slice->coefU[b][p] = static_cast<int16_t>((p * 13 + b) % 60 - 30);
                slice->coefV[b][p] = static_cast<int16_t>((p * 17 + b) % 60 - 30);
            }
        for (uint32_t k = 0; k < 4; ++k)
        {
            // The four values are 200, 110, 20 and -70 here, and -150, -80, -10 and 60 for dcV, so
            // both signs occur in each.
            slice->dcU[k] = static_cast<int16_t>(200 - 90 * k);
            slice->dcV[k] = static_cast<int16_t>(-150 + 70 * k);
        }
    }
    // Levels as a mid QP leaves them: sparse, mostly +-1.
    void FillLevels()
    {
        // Block b gets a level where p % 7 equals b, about one position in seven: 2 in even rows
        // of eight, -1 in odd ones. Block 0 has 2 at positions 0 and 7 and -1 at 14.
        for (uint32_t b = 0; b < 4; ++b)
            for (uint32_t p = 0; p < 64; ++p)
                slice->coefY[b][p] = static_cast<int16_t>(p % 7 == b ? (p & 8 ? -1 : 2) : 0);
        // Each chroma block gets a single 1, at positions 1 to 4 for blocks 0 to 3. Position 0
        // stays zero, as the DC values are set separately below.
        for (uint32_t b = 0; b < 4; ++b)
            for (uint32_t p = 0; p < 16; ++p)
                slice->coefU[b][p] = slice->coefV[b][p] = static_cast<int16_t>(p == 1 + b);
        for (uint32_t k = 0; k < 4; ++k)
        {
            slice->dcU[k] = static_cast<int16_t>(k == 0 ? 3 : 0);
            slice->dcV[k] = static_cast<int16_t>(k == 2 ? -1 : 0);
        }
    }
};

// Every kernel other than the row's plain one gets the SSE transform, so a further form added to
// the benchmark lists would get it too.
RuxH264Idct4x4Fn IdctOf(RuxVideoKernel kernel, const RuxVideoKernelRow& row)
{
    // The encoder installs the vector transform wherever it runs its vector kernels.
    return kernel == row.plain ? RuxH264Idct4x4 : RuxH264Idct4x4Sse;
}

// The quantiser works in place: each round first restores the same transformed coefficients
// (about 800 bytes). QuantMbRefill times that copy alone, to be taken off both forms' times.
struct Transformed
{
    // Both copy directions take their sizes from these arrays, so they must match the slice
    // context's fields exactly. Together they hold 512 + 256 + 16 = 784 bytes.
    int16_t coefY[4][64];
    int16_t coefU[4][16], coefV[4][16];
    int16_t dcU[4], dcV[4];

    // Must be taken after FillTransformed and before the first kernel call, or the snapshot holds
    // the wrong coefficients.
    explicit Transformed(const RuxH264SliceContext& s)
    {
        std::memcpy(coefY, s.coefY, sizeof coefY);
        std::memcpy(coefU, s.coefU, sizeof coefU);
        std::memcpy(coefV, s.coefV, sizeof coefV);
        std::memcpy(dcU, s.dcU, sizeof dcU);
        std::memcpy(dcV, s.dcV, sizeof dcV);
    }
    void Restore(RuxH264SliceContext* s) const
    {
        std::memcpy(s->coefY, coefY, sizeof coefY);
        std::memcpy(s->coefU, coefU, sizeof coefU);
        std::memcpy(s->coefV, coefV, sizeof coefV);
        std::memcpy(s->dcU, dcU, sizeof dcU);
        std::memcpy(s->dcV, dcV, sizeof dcV);
    }
};

void QuantMb(benchmark::State& state, RuxVideoKernel kernel, uint8_t transform8x8)
{
    // The kernel table stores a generic function pointer, which must be cast back to the
    // function's real type before the call. RegisterAll pairs slot and benchmark so that this type
    // fits.
    const auto f = reinterpret_cast<decltype(&RuxQuantMb_)>(kernel);
    Input in(RuxH264Idct4x4);
    in.FillTransformed();
    const Transformed transformed(*in.slice);
    for (auto _ : state)
    {
        // Without this, every round after the first would quantise the output of the round before.
        // The copy is inside the timed loop, hence the separate refill benchmark.
        transformed.Restore(in.slice.get());
        f(in.slice.get(), 26, 26, 0, transform8x8);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void QuantMbRefill(benchmark::State& state)
{
    Input in(RuxH264Idct4x4);
    in.FillTransformed();
    const Transformed transformed(*in.slice);
    for (auto _ : state)
    {
        transformed.Restore(in.slice.get());
        // Tells the compiler that memory may be read here; the copies have no other reader in this
        // loop.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// The sixteen 4x4 decisions of a macroblock in coding order, every neighbour present.
void Intra4x4Mb(benchmark::State& state, RuxVideoKernel kernel)
{
    const auto f = reinterpret_cast<RuxIntra4x4PredictionFn>(kernel);
    Input in(RuxH264Idct4x4);
    const uint32_t origin = 16 * kPitch + 16;
    uint8_t prediction[16];
    uint32_t cost = 0;
    uint8_t mode = 0;
    for (auto _ : state)
    {
        for (uint32_t k = 0; k < 16; ++k)
        {
            // The bits of k interleave x and y, which gives the order of 8x8 quarters and of 4x4
            // blocks within each. For example, k = 6 gives (8, 4) and k = 13 gives (12, 8).
            const uint32_t x = 8 * ((k >> 2) & 1) + 4 * (k & 1),
                           y = 8 * (k >> 3) + 4 * ((k >> 1) & 1);
            const uint32_t at = origin + y * kPitch + x;
            // Neighbours come from the prepared plane and the prediction goes to a separate
            // buffer, so no decision is fed the prediction of an earlier one.
            f(in.sourceY.data() + at, kPitch, in.neighboursY.data() + at, kPitch, 15, 6, &cost,
              &mode, prediction, 2, 0x1FF);
        }
        benchmark::DoNotOptimize(cost);
        benchmark::ClobberMemory();
    }
    // One item is a whole macroblock, that is sixteen kernel calls.
    state.SetItemsProcessed(state.iterations());
}

void Intra16x16Mb(benchmark::State& state, RuxVideoKernel kernel)
{
    const auto f = reinterpret_cast<RuxIntra16x16PredictionFn>(kernel);
    Input in(RuxH264Idct4x4);
    const uint32_t at = 16 * kPitch + 16;
    uint8_t prediction[256];
    uint32_t cost = 0;
    uint8_t mode = 0;
    for (auto _ : state)
    {
        f(in.sourceY.data() + at, kPitch, in.neighboursY.data() + at, kPitch, 15, 6, &cost, &mode,
          prediction, 15);
        benchmark::DoNotOptimize(cost);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void IntraChromaMb(benchmark::State& state, RuxVideoKernel kernel)
{
    const auto f = reinterpret_cast<RuxIntraChromaPredictionFn>(kernel);
    Input in(RuxH264Idct4x4);
    const uint32_t at = 8 * kChromaPitch + 8;
    uint8_t cb[64], cr[64];
    uint32_t cost = 0;
    uint8_t mode = 0;
    for (auto _ : state)
    {
        // The second block starts 12 samples after the first: columns 20 to 27 against 8 to 15.
        // Column 19 is then its left neighbour and the two blocks do not overlap.
        f(in.sourceC.data() + at, in.sourceC.data() + at + 12, kChromaPitch,
          in.neighboursC.data() + at, in.neighboursC.data() + at + 12, kChromaPitch, 15, 6, &cost,
          &mode, cb, cr);
        benchmark::DoNotOptimize(cost);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// Coefficient and residual areas as without a layer above: one scratch area for both.
void ReconResPred(benchmark::State& state, RuxVideoKernel kernel, const RuxVideoKernelRow* row,
                  uint8_t transform8x8)
{
    // The plain and the 1:2 kernel are both called through this one type, so their signatures must
    // stay the same.
    const auto f = reinterpret_cast<decltype(&RuxReconResPredMb_)>(kernel);
    Input in(IdctOf(kernel, *row));
    in.FillLevels();
    std::vector<int16_t> blY(16 * 80), blU(8 * 40), blV(8 * 40);
    // A sparse layer residual, 40 at every 29th sample. With a pitch of 80, index 87 falls on row
    // 1, column 7, inside the macroblock's sixteen columns.
    for (size_t i = 0; i < blY.size(); ++i) blY[i] = static_cast<int16_t>(i % 29 == 0 ? 40 : 0);
    for (size_t i = 0; i < blU.size(); ++i)
        blU[i] = blV[i] = static_cast<int16_t>(i % 17 == 0 ? -20 : 0);
    std::vector<int16_t> areaY(256), areaU(64), areaV(64);
    std::vector<uint8_t> recY(kPitch * 16), recU(kChromaPitch * 8), recV(kChromaPitch * 8);
    const RuxH264EncMbPlanes<const int16_t> bl{blY.data(), blU.data(), blV.data(), 80, 40};
    const RuxH264EncMbPlanes<int16_t> area{areaY.data(), areaU.data(), areaV.data(), 16, 8};
    const RuxH264EncMbPlanes<uint8_t> rec{recY.data(), recU.data(), recV.data(), kPitch,
                                          kChromaPitch};
    uint8_t nonZero[16];
    for (auto _ : state)
    {
        // The same area is passed as coefficients and as residual, so a kernel form must work with
        // the two overlapping.
        f(bl, area, area, rec, in.slice.get(), 26, 26, transform8x8, 3, nonZero);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

int RegisterAll()
{
    benchmark::RegisterBenchmark("QuantMbRefill", QuantMbRefill);
    const uint32_t cpu = RuxVideoCommonGetCpuFeaturesForTest();
    for (const RuxVideoKernelRow& row : kRuxH264EncKernels)
    {
        // The SSE2 entry is null when the processor lacks SSE2 or the table has no such form; the
        // loop below skips it either way, so no unsupported code is run.
        const std::pair<const char*, RuxVideoKernel> forms[] = {
            {"Plain", row.plain},
            {"Sse2", (cpu & RUX_VIDEO_CPU_SSE2) ? row.sse2 : nullptr},
        };
        for (auto [level, kernel] : forms)
        {
            if (!kernel)
                continue;
            const std::string name = row.name;
            // The slot decides which benchmark receives the pointer, and with it the type it is
            // cast to. A slot under the wrong case would call a function through the wrong
            // signature. Slots without a case register nothing.
            switch (row.slot)
            {
                case RUX_H264_ENC_KERNEL_QUANT_MB:
                    for (uint8_t t8 : {0, 1})
                        benchmark::RegisterBenchmark(
                            (name + (t8 ? "/8x8/" : "/4x4/") + level).c_str(), QuantMb, kernel, t8);
                    break;
                case RUX_H264_ENC_KERNEL_INTRA_4X4_DECISION:
                    benchmark::RegisterBenchmark((name + "Mb/" + level).c_str(), Intra4x4Mb,
                                                 kernel);
                    break;
                case RUX_H264_ENC_KERNEL_INTRA_16X16_DECISION:
                    benchmark::RegisterBenchmark((name + "/" + level).c_str(), Intra16x16Mb,
                                                 kernel);
                    break;
                case RUX_H264_ENC_KERNEL_INTRA_CHROMA_DECISION:
                    benchmark::RegisterBenchmark((name + "/" + level).c_str(), IntraChromaMb,
                                                 kernel);
                    break;
                case RUX_H264_ENC_KERNEL_RECON_RES_PRED:
                case RUX_H264_ENC_KERNEL_RECON_RES_PRED_1TO2:
                    // The benchmark runs after this function has returned, so it is given the
                    // address of the table's own row; the loop variable must remain a reference
                    // for that address to stay valid.
                    for (uint8_t t8 : {0, 1})
                        benchmark::RegisterBenchmark(
                            (name + (t8 ? "/8x8/" : "/4x4/") + level).c_str(), ReconResPred, kernel,
                            &row, t8);
                    break;
                default:
                    break;
            }
        }
    }
    return 0;
}

// The initialiser exists for its side effect: it registers the cases during static initialisation,
// before main runs them.
const int g_registered = RegisterAll();
}  // namespace

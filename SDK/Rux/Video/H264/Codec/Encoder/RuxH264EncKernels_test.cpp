// The encoder's residual kernels, intra decisions and rounded byte average in the video
// kernel-check fixture: per processor level, every form the level has against the portable one on
// the same seeded inputs, with strides wider than the macroblock, coefficient and residual planes
// shared and apart, and DC arrays, decision blocks and averaged planes on and off the 16-byte grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "RuxH264EncKernelForms.h"
#include "RuxVideoCommonKernelPaths.h"

namespace
{
// The memset runs before the transform pointer is stored, since it would otherwise clear it. It
// also covers any padding in the record, so bytes that no field owns are equal when slices are
// later compared with memcmp.
std::unique_ptr<RuxH264SliceContext> NewSlice(RuxH264Idct4x4Fn idct)
{
    auto slice = std::make_unique<RuxH264SliceContext>();
    std::memset(slice.get(), 0, sizeof *slice);
    slice->invTransform4x4 = idct;
    return slice;
}

// The encoder's part of the slice context: everything from the first work buffer on.
bool SameWorkBuffers(const RuxH264SliceContext& a, const RuxH264SliceContext& b)
{
    // The start of the compared range is taken from the address of predY, and the range runs to
    // the end of the record. The two slices of a case carry different transform pointers, so the
    // comparison can only succeed while that field stays in front of predY. A field added behind
    // predY is compared byte for byte, pointers and padding included.
    const size_t offset =
        reinterpret_cast<const char*>(&a.predY) - reinterpret_cast<const char*>(&a);
    return std::memcmp(reinterpret_cast<const char*>(&a) + offset,
                       reinterpret_cast<const char*>(&b) + offset, sizeof a - offset) == 0;
}

// The distribution draws int because the standard does not define uniform_int_distribution for
// 8-bit types. Each byte takes one draw in index order, so the content depends only on the state
// of the generator, and adding a call anywhere shifts the data of everything drawn after it.
void FillBytes(std::mt19937& rng, uint8_t* p, size_t n)
{
    std::uniform_int_distribution<int> v(0, 255);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v(rng));
}

// Predictions near the source (reach) so that every QP leaves some levels.
void FillPredictions(std::mt19937& rng, RuxH264SliceContext* s, const uint8_t* y, uint32_t ys,
                     const uint8_t* u, const uint8_t* v, uint32_t cs, int reach)
{
    // The noise is added in int and clamped before narrowing: a source sample of 250 with noise 20
    // gives 270 and is stored as 255, where a plain cast would wrap to 14.
    std::uniform_int_distribution<int> noise(-reach, reach);
    auto near = [&](uint8_t x)
    {
        const int p = x + noise(rng);
        return static_cast<uint8_t>(p < 0 ? 0 : (p > 255 ? 255 : p));
    };
    // Each of the three luma predictions takes its own noise draw, so they generally differ at the
    // same sample, and a form that reads the wrong one tends to give a different result.
    // predIntra4x4 is filled by raster block and then by sample inside the block: i = 5, j = 10
    // goes to block 1 * 4 + 2 = 6, sample 1 * 4 + 2 = 6.
    for (uint32_t i = 0; i < 16; ++i)
        for (uint32_t j = 0; j < 16; ++j)
        {
            s->predY[i * 16 + j] = near(y[i * ys + j]);
            s->predIntraY[i * 16 + j] = near(y[i * ys + j]);
            s->predIntra4x4[(i / 4) * 4 + j / 4][(i % 4) * 4 + j % 4] = near(y[i * ys + j]);
        }
    // Unlike luma, the inter and intra chroma predictions receive the same value from one draw.
    for (uint32_t i = 0; i < 8; ++i)
        for (uint32_t j = 0; j < 8; ++j)
        {
            s->predU[i * 8 + j] = s->predIntraU[i * 8 + j] = near(u[i * cs + j]);
            s->predV[i * 8 + j] = s->predIntraV[i * 8 + j] = near(v[i * cs + j]);
        }
    // The base-layer residuals are small signed values, independent of the source, for the kernels
    // that are called with their base flag set.
    std::uniform_int_distribution<int> base(-60, 60);
    for (auto& r : s->blResY) r = static_cast<int16_t>(base(rng));
    for (auto& r : s->blResU) r = static_cast<int16_t>(base(rng));
    for (auto& r : s->blResV) r = static_cast<int16_t>(base(rng));
}

// Source, output planes and two slices (portable, vector) of one seeded case.
struct Case
{
    // Every stride is larger than the 16 or 8 samples a row uses, which leaves a gap after each
    // row. Passing a wrong stride, or writing past the width, therefore changes bytes that the
    // comparison looks at.
    static constexpr uint32_t kSrcY = 40, kSrcC = 24, kCoefY = 24, kCoefC = 12, kRecY = 48,
                              kRecC = 20;
    std::vector<uint8_t> srcY = std::vector<uint8_t>(16 * kSrcY),
                         srcU = std::vector<uint8_t>(8 * kSrcC),
                         srcV = std::vector<uint8_t>(8 * kSrcC);
    // One side's output planes. Both sides start from the same fill patterns, so samples that
    // neither kernel touches stay equal, and a stray write by one of them into a row gap breaks
    // the equality.
    struct Out
    {
        std::vector<int16_t> coefY = std::vector<int16_t>(16 * kCoefY, 0x1111),
                             coefU = std::vector<int16_t>(8 * kCoefC, 0x1111),
                             coefV = std::vector<int16_t>(8 * kCoefC, 0x1111);
        std::vector<int16_t> resY = std::vector<int16_t>(16 * kCoefY, 0x2222),
                             resU = std::vector<int16_t>(8 * kCoefC, 0x2222),
                             resV = std::vector<int16_t>(8 * kCoefC, 0x2222);
        std::vector<uint8_t> recY = std::vector<uint8_t>(16 * kRecY, 3),
                             recU = std::vector<uint8_t>(8 * kRecC, 3),
                             recV = std::vector<uint8_t>(8 * kRecC, 3);
        // The returned record only points into the vectors, so it is valid while this object lives
        // and its vectors keep their size. Two calls give two views of the same storage, which is
        // how a test makes the residual plane coincide with the coefficient plane.
        RuxH264EncMbPlanes<int16_t> Coef()
        {
            return {coefY.data(), coefU.data(), coefV.data(), kCoefY, kCoefC};
        }
        RuxH264EncMbPlanes<int16_t> Res()
        {
            return {resY.data(), resU.data(), resV.data(), kCoefY, kCoefC};
        }
        RuxH264EncMbPlanes<uint8_t> Rec()
        {
            return {recY.data(), recU.data(), recV.data(), kRecY, kRecC};
        }
        // The defaulted comparison covers all nine vectors in full, including the gaps between
        // rows and planes that the kernel under test was not given.
        bool operator==(const Out&) const = default;
    };
    Out plain, vector;
    // The slices differ in their 4x4 inverse transform: a kernel that calls it through the slice
    // gets the portable routine on one side and the SSE one on the other.
    std::unique_ptr<RuxH264SliceContext> plainSlice = NewSlice(RuxH264Idct4x4);
    std::unique_ptr<RuxH264SliceContext> vectorSlice = NewSlice(RuxH264Idct4x4Sse);

    // The source must be filled before the predictions, which are derived from it. Only the
    // portable slice is randomised; Sync then copies it, so both sides begin with identical
    // predictions and residuals.
    Case(std::mt19937& rng, int reach)
    {
        FillBytes(rng, srcY.data(), srcY.size());
        FillBytes(rng, srcU.data(), srcU.size());
        FillBytes(rng, srcV.data(), srcV.size());
        FillPredictions(rng, plainSlice.get(), srcY.data(), kSrcY, srcU.data(), srcV.data(), kSrcC,
                        reach);
        Sync();
    }
    // The vector slice takes the portable slice's state.
    void Sync()
    {
        // The copy takes the whole record, transform pointer included. Without saving and
        // restoring the pointer, the vector slice would go on with the portable transform.
        const auto idct = vectorSlice->invTransform4x4;
        std::memcpy(vectorSlice.get(), plainSlice.get(), sizeof(RuxH264SliceContext));
        vectorSlice->invTransform4x4 = idct;
    }
    RuxH264EncMbPlanes<const uint8_t> Source() const
    {
        return {srcY.data(), srcU.data(), srcV.data(), kSrcY, kSrcC};
    }
    bool Same() const { return plain == vector && SameWorkBuffers(*plainSlice, *vectorSlice); }
};

// Each helper below fetches a kernel twice, as the form for the current processor level and as the
// portable one, and runs both on equal data. The helpers return void because GTEST_SKIP and the
// ASSERT macros expand to a plain return. That return leaves only the helper, so the calling test
// carries on with the next one.
class H264EncKernels : public RuxVideoKernelLevelTest
{
protected:
    template <typename F>
    F Form(uint32_t slot)
    {
        // The table holds the kernels under a common type, so F has to be the exact signature of
        // the slot's function; the cast hides a mismatch from the compiler, and a call through a
        // wrong type is undefined. The result can be null, which every caller tests before use.
        return reinterpret_cast<F>(FormOf(kRuxH264EncKernels[slot]));
    }
    template <typename F>
    F Plain(uint32_t slot)
    {
        return reinterpret_cast<F>(kRuxH264EncKernels[slot].plain);
    }
    void TransQuantReconMbMatchesPortable();
    void ResiduesAndDequantReconMatchPortable();
    void IntraKernelsMatchPortable();
    void TransformSizeCostMatchesPortable();
    void LumaDcDequantisationMatchesOnAndOffTheGrid();
    void AverageMatchesPortableOnAndOffTheGrid();
    void ChromaPredictionMatchesPortable();
    void PreprocessBlocksMatchPortable();
};

// With 255 the prediction has little to do with the source and residuals are large. With 4 they
// are at most 4 in size, so coarse quantisers have little or nothing left to code.
const int kReaches[] = {255, 20, 4};

void H264EncKernels::TransQuantReconMbMatchesPortable()
{
    using Fn = decltype(&RuxTransQuantReconMb_);
    const auto form = Form<Fn>(RUX_H264_ENC_KERNEL_TRANS_QUANT_RECON_MB);
    if (!form)
        GTEST_SKIP() << "no form at this level";
    const auto plain = Plain<Fn>(RUX_H264_ENC_KERNEL_TRANS_QUANT_RECON_MB);
    // A fixed seed repeats the same cases on every run with the same standard library, so a
    // failing combination can be reproduced. Each helper has its own generator, so changing one
    // does not alter the data of another.
    std::mt19937 rng(101);
    int n = 0;
    for (uint32_t qp = 0; qp < 52; qp += 3)
        for (uint8_t t8 : {0, 1})
            for (uint32_t intra : {0u, 1u})
                for (int reach : kReaches)
                {
                    Case c(rng, reach);
                    // The two low bits of the running counter choose the cost rule and the plane
                    // sharing, so four consecutive cases meet all four pairings: n = 1 gives rule
                    // 1 and separate planes, 2 gives rule 0 and shared, 3 gives rule 1 and shared,
                    // 4 gives rule 0 and separate.
                    const uint8_t costRule = static_cast<uint8_t>(++n & 1);
                    const bool shared = (n & 2) != 0;
                    // The chroma QP stays within 0..51 and never equals the luma QP: they differ
                    // by 6 * qp + 3, which is odd and so no multiple of 52. For example qp 0 gives
                    // 3, qp 3 gives 24 and qp 51 gives 48. A form that takes one for the other is
                    // thus given a different quantiser.
                    const uint32_t qpc = (qp * 7 + 3) % 52;
                    // When shared, the residual view is the coefficient plane itself, and resY,
                    // resU and resV keep their fill pattern on both sides.
                    auto pr = shared ? c.plain.Coef() : c.plain.Res();
                    auto vr = shared ? c.vector.Coef() : c.vector.Res();
                    plain(c.Source(), c.plain.Coef(), pr, c.plain.Rec(), c.plainSlice.get(), qp,
                          qpc, intra, &t8, costRule, 1);
                    form(c.Source(), c.vector.Coef(), vr, c.vector.Rec(), c.vectorSlice.get(), qp,
                         qpc, intra, &t8, costRule, 1);
                    ASSERT_TRUE(c.Same()) << "qp " << qp << " t8 " << int(t8) << " intra " << intra
                                          << " reach " << reach << " shared " << shared;
                }
}

void H264EncKernels::ResiduesAndDequantReconMatchPortable()
{
    using Residues = decltype(&RuxCalculateResiduesInter_);
    using Dequant = decltype(&RuxDequantReconInter_);
    const auto residues = Form<Residues>(RUX_H264_ENC_KERNEL_RESIDUES_INTER);
    const auto dequant = Form<Dequant>(RUX_H264_ENC_KERNEL_DEQUANT_RECON_INTER);
    if (!residues || !dequant)
        GTEST_SKIP() << "no form at this level";
    std::mt19937 rng(102);
    for (uint32_t qp = 1; qp < 52; qp += 5)
        for (uint8_t t8 : {0, 1})
            for (bool base : {false, true})
            {
                // Each case runs a chain: residues, quantisation, then reconstruction. The first
                // comparison has to pass before the levels are made, so a later mismatch points at
                // the reconstruction and not at its input.
                Case c(rng, 30);
                Plain<Residues>(RUX_H264_ENC_KERNEL_RESIDUES_INTER)(c.Source(), c.plainSlice.get(),
                                                                    base);
                residues(c.Source(), c.vectorSlice.get(), base);
                ASSERT_TRUE(c.Same()) << "residues, base " << base;
                // Levels as the quantiser leaves them, then both reconstructions.
                RuxTransQuantMb_(c.plainSlice.get(), qp, qp, 0, &t8, 0);
                // Only the portable slice was quantised, so the vector slice still holds
                // unquantised residues. Copying the state across gives both reconstructions the
                // same levels and isolates the dequantising kernel.
                c.Sync();
                Plain<Dequant>(RUX_H264_ENC_KERNEL_DEQUANT_RECON_INTER)(
                    c.plain.Coef(), c.plain.Res(), c.plain.Rec(), c.plainSlice.get(), qp, qp,
                    t8 != 0, base);
                dequant(c.vector.Coef(), c.vector.Res(), c.vector.Rec(), c.vectorSlice.get(), qp,
                        qp, t8 != 0, base);
                ASSERT_TRUE(c.Same()) << "qp " << qp << " t8 " << int(t8) << " base " << base;
            }
}

void H264EncKernels::IntraKernelsMatchPortable()
{
    using Intra4 = decltype(&RuxTransQuantReconIntra4x4_);
    using Intra16 = decltype(&RuxTransQuantReconIntra16x16_);
    using Chroma = decltype(&RuxTransQuantReconIntraChroma_);
    const auto intra4 = Form<Intra4>(RUX_H264_ENC_KERNEL_INTRA_4X4);
    const auto intra16 = Form<Intra16>(RUX_H264_ENC_KERNEL_INTRA_16X16);
    const auto chroma = Form<Chroma>(RUX_H264_ENC_KERNEL_INTRA_CHROMA);
    if (!intra4 || !intra16 || !chroma)
        GTEST_SKIP() << "no form at this level";
    std::mt19937 rng(103);
    for (uint32_t qp = 0; qp < 52; qp += 2)
        for (int reach : kReaches)
        {
            // One case serves all three kernels in turn. The 4x4 pass overwrites the luma planes
            // the 16x16 pass filled, and each pass starts from equal state because the assertion
            // before it has just held.
            Case c(rng, reach);
            const uint32_t ys = Case::kSrcY, cs = Case::kSrcC;
            Plain<Intra16>(RUX_H264_ENC_KERNEL_INTRA_16X16)(c.srcY.data(), ys, c.plain.resY.data(),
                                                            Case::kCoefY, c.plain.recY.data(),
                                                            Case::kRecY, c.plainSlice.get(), qp);
            intra16(c.srcY.data(), ys, c.vector.resY.data(), Case::kCoefY, c.vector.recY.data(),
                    Case::kRecY, c.vectorSlice.get(), qp);
            ASSERT_TRUE(c.Same()) << "16x16 qp " << qp << " reach " << reach;
            for (uint32_t k = 0; k < 16; ++k)
            {
                // Turns the block number into a sample position, with blocks counted in groups of
                // four per 8x8 quadrant: k = 6 gives x = 8, y = 4, and k = 13 gives x = 12, y = 8.
                // The same offsets are applied to source, residual and reconstruction, each with
                // its own stride.
                const uint32_t x = 8 * ((k >> 2) & 1) + 4 * (k & 1),
                               y = 8 * (k >> 3) + 4 * ((k >> 1) & 1);
                Plain<Intra4>(RUX_H264_ENC_KERNEL_INTRA_4X4)(
                    &c.srcY[y * ys + x], ys, &c.plain.resY[y * Case::kCoefY + x], Case::kCoefY,
                    &c.plain.recY[y * Case::kRecY + x], Case::kRecY, c.plainSlice.get(), qp, k);
                intra4(&c.srcY[y * ys + x], ys, &c.vector.resY[y * Case::kCoefY + x], Case::kCoefY,
                       &c.vector.recY[y * Case::kRecY + x], Case::kRecY, c.vectorSlice.get(), qp,
                       k);
            }
            ASSERT_TRUE(c.Same()) << "4x4 qp " << qp << " reach " << reach;
            Plain<Chroma>(RUX_H264_ENC_KERNEL_INTRA_CHROMA)(
                c.srcU.data(), c.srcV.data(), cs, c.plain.resU.data(), c.plain.resV.data(),
                Case::kCoefC, c.plain.recU.data(), c.plain.recV.data(), Case::kRecC,
                c.plainSlice.get(), qp);
            chroma(c.srcU.data(), c.srcV.data(), cs, c.vector.resU.data(), c.vector.resV.data(),
                   Case::kCoefC, c.vector.recU.data(), c.vector.recV.data(), Case::kRecC,
                   c.vectorSlice.get(), qp);
            ASSERT_TRUE(c.Same()) << "chroma qpc " << qp << " reach " << reach;
        }
}

void H264EncKernels::TransformSizeCostMatchesPortable()
{
    using Fn = decltype(&RuxCalculateTransformSizeCost_);
    const auto form = Form<Fn>(RUX_H264_ENC_KERNEL_TRANSFORM_SIZE_COST);
    if (!form)
        GTEST_SKIP() << "no form at this level";
    std::mt19937 rng(104);
    std::uniform_int_distribution<int> level(-3, 3), position(0, 63);
    for (int trial = 0; trial < 50; ++trial)
    {
        Case c(rng, 255);
        RuxH264SliceContext& s = *c.plainSlice;
        // The levels are cleared and then sparsely set, at most trial % 20 of them, dealt in turn
        // to the four rows of coefY. Positions may repeat and a drawn level may be 0, so fewer can
        // remain. Trials 0, 20 and 40 leave every coefficient zero.
        std::memset(s.coefY, 0, sizeof s.coefY);
        for (int k = 0; k < trial % 20; ++k)
            s.coefY[k % 4][position(rng)] = static_cast<int16_t>(level(rng));
        s.cbpY = static_cast<uint8_t>(trial % 16);
        const uint32_t t8 = trial & 1;
        const double lambda = 0.5 + trial;
        // Both calls work on the portable slice and on the same reconstruction, which still holds
        // its fill value of 3. The vector slice takes no part here, because only the returned cost
        // is compared.
        const double a = Plain<Fn>(RUX_H264_ENC_KERNEL_TRANSFORM_SIZE_COST)(
            &s, t8, lambda, c.srcY.data(), Case::kSrcY, c.plain.recY.data(), Case::kRecY);
        const double b =
            form(&s, t8, lambda, c.srcY.data(), Case::kSrcY, c.plain.recY.data(), Case::kRecY);
        // The costs are doubles compared without a tolerance, so a form has to reach the same
        // rounded value and not just a close one.
        ASSERT_EQ(a, b) << trial;
    }
}

void H264EncKernels::LumaDcDequantisationMatchesOnAndOffTheGrid()
{
    using Fn = void (*)(const int16_t*, int16_t*, uint32_t);
    const auto form = Form<Fn>(RUX_H264_ENC_KERNEL_LUMA_DC_DEQUANT);
    if (!form)
        GTEST_SKIP() << "no form at this level";
    std::mt19937 rng(105);
    std::uniform_int_distribution<int> level(-1200, 1200);
    // Offsets count 16-bit elements, so an offset of 1 lies 2 bytes off the 16-byte grid and 3
    // lies 6 bytes off. The arrays hold 24 elements, which leaves room for 16 levels at the
    // largest offset, 3 + 16 = 19.
    alignas(16) int16_t in[24], out[24], expected[16];
    for (uint32_t qp = 0; qp < 52; ++qp)
        for (int inOffset : {0, 1, 3})
            for (int outOffset : {0, 1})
            {
                // Levels shrink as QP grows, which offsets much of the H.264 scale's doubling
                // every six steps. Up to qp 7 they span -1200..1200; at qp 51 the shift is 6 and
                // they span -19..18.
                for (auto& l : in) l = static_cast<int16_t>(level(rng) >> (qp / 8));
                RuxH264DequantLumaDc(in + inOffset, expected, qp);
                // The output is refilled each time, so results left from the previous combination
                // cannot stand in for values the form failed to write.
                std::memset(out, 0x55, sizeof out);
                form(in + inOffset, out + outOffset, qp);
                ASSERT_EQ(0, std::memcmp(out + outOffset, expected, sizeof expected))
                    << "qp " << qp << " offsets " << inOffset << " " << outOffset;
            }
}

// Lengths around the 16-, 8- and 4-byte steps and the byte tail, the planes on and off the grid and
// apart by an odd distance, the output into a third plane or over either source as a caller may;
// nothing outside the count is written.
void H264EncKernels::AverageMatchesPortableOnAndOffTheGrid()
{
    const auto form = Form<RuxH264MeAverageFn>(RUX_H264_ENC_KERNEL_ME_AVERAGE);
    if (!form)
        GTEST_SKIP() << "no form at this level";
    const auto plain = Plain<RuxH264MeAverageFn>(RUX_H264_ENC_KERNEL_ME_AVERAGE);
    std::mt19937 rng(107);
    // The size covers the longest run at the largest start: 15 + 95 = 110 bytes in a and 16 + 95 =
    // 111 in b. A longer count or a larger offset needs bigger arrays.
    alignas(16) uint8_t a[112], b[112], out[112], want[112], before[112];
    for (uint32_t count :
         {0u, 1u, 3u, 4u, 7u, 8u, 12u, 15u, 16u, 17u, 20u, 24u, 28u, 31u, 32u, 47u, 80u, 95u})
        for (uint32_t offset : {0u, 1u, 7u, 15u})
            for (int target : {0, 1, 2})
            {
                FillBytes(rng, a, sizeof a);
                FillBytes(rng, b, sizeof b);
                FillBytes(rng, out, sizeof out);
                const uint8_t* pa = a + offset;
                // The second source moves the opposite way from the first. Offset 0 puts both on
                // the grid, while offset 7 puts them 7 and 9 bytes past it, so aligning one plane
                // does not align the other.
                const uint8_t* pb = b + 16 - offset;
                a[offset] = 255;  // 254.5 rounds up
                b[16 - offset] = 254;
                // The portable result has to be taken first and into its own buffer, because for
                // targets 1 and 2 the form overwrites one of the sources.
                plain(want, pa, pb, count);
                uint8_t* plane = target == 0 ? out : (target == 1 ? a : b);
                uint8_t* dst =
                    target == 0 ? out + offset : (target == 1 ? a + offset : b + 16 - offset);
                std::memcpy(before, plane, sizeof before);
                form(dst, pa, pb, count);
                SCOPED_TRACE(::testing::Message()
                             << "count " << count << " offset " << offset << " target " << target);
                ASSERT_EQ(0, std::memcmp(dst, want, count));
                // The plane is checked in two pieces against the snapshot taken just before the
                // call, the bytes in front of dst and those after dst + count. With count 0 the
                // two pieces make up the whole plane.
                const size_t at = static_cast<size_t>(dst - plane);
                ASSERT_EQ(0, std::memcmp(plane, before, at));
                ASSERT_EQ(
                    0, std::memcmp(dst + count, before + at + count, sizeof before - at - count));
            }
}

// The intra decisions: sources and neighbours at several strides and offsets from the 16-byte grid,
// a third of them near the neighbours so that candidates tie; every availability, lambda, most
// probable mode and mask at random. Cost, mode and prediction must agree.
TEST_P(H264EncKernels, IntraDecisionsMatchPortable)
{
    using Intra4 = RuxIntra4x4PredictionFn;
    using Intra16 = RuxIntra16x16PredictionFn;
    using Chroma = RuxIntraChromaPredictionFn;
    const auto intra4 = Form<Intra4>(RUX_H264_ENC_KERNEL_INTRA_4X4_DECISION);
    const auto intra16 = Form<Intra16>(RUX_H264_ENC_KERNEL_INTRA_16X16_DECISION);
    const auto chroma = Form<Chroma>(RUX_H264_ENC_KERNEL_INTRA_CHROMA_DECISION);
    if (!intra4 || !intra16 || !chroma)
        GTEST_SKIP() << "no form at this level";
    const auto plain4 = Plain<Intra4>(RUX_H264_ENC_KERNEL_INTRA_4X4_DECISION);
    const auto plain16 = Plain<Intra16>(RUX_H264_ENC_KERNEL_INTRA_16X16_DECISION);
    const auto plainChroma = Plain<Chroma>(RUX_H264_ENC_KERNEL_INTRA_CHROMA_DECISION);
    std::mt19937 rng(106);
    int trial = 0;
    // The strides change how rows meet the 16-byte grid: with 48 every row has the same alignment,
    // with 72 it moves by 8 bytes per row and with 100 by 4.
    for (uint32_t stride : {48u, 72u, 100u})
        for (uint32_t offset : {16u, 17u, 19u, 24u})
            for (int n = 0; n < 60; ++n, ++trial)
            {
                // The block at (offset, 16); Cr 24 samples to the right of Cb in the same planes.
                std::vector<uint8_t> neighbours(stride * 40), source(stride * 40);
                FillBytes(rng, neighbours.data(), neighbours.size());
                FillBytes(rng, source.data(), source.size());
                // The neighbour sample is cut to a multiple of 64 and 0 to 2 is added, so 200
                // becomes 192, 193 or 194. The sum never exceeds 194 and the cast loses nothing.
                if (trial % 3 == 0)
                    for (size_t i = 0; i < source.size(); ++i)
                        source[i] = static_cast<uint8_t>(neighbours[i] / 64 * 64 + rng() % 3);
                // Sixteen rows above and at least sixteen samples to the left stay inside the
                // buffer, so the neighbouring row and column can be read for any flags. The
                // largest block ends at row 31 of 40.
                const uint32_t at = 16 * stride + offset;
                const uint8_t* src = source.data() + at;
                const uint8_t* nb = neighbours.data() + at;
                const auto flags = static_cast<uint8_t>(rng() % 16);
                const uint32_t lambda = rng() % 60;
                const auto mpm = static_cast<uint8_t>(rng() % 9);
                const auto mask = static_cast<uint16_t>(rng() & 0x1FF);
                SCOPED_TRACE(::testing::Message() << "stride " << stride << " offset " << offset
                                                  << " flags " << int(flags) << " trial " << n);
                // The two sides start with different costs and modes, so the 4x4 check passes only
                // if the results are really written. The prediction arrays start equal and are
                // compared whole, which exposes samples written beyond the block.
                uint32_t costA = 1, costB = 2;
                uint8_t modeA = 98, modeB = 99;
                std::array<uint8_t, 256> predA{}, predB{};
                std::array<uint8_t, 64> crA{}, crB{};
                plain4(src, stride, nb, stride, flags, lambda, &costA, &modeA, predA.data(), mpm,
                       mask);
                intra4(src, stride, nb, stride, flags, lambda, &costB, &modeB, predB.data(), mpm,
                       mask);
                ASSERT_TRUE(costA == costB && modeA == modeB && predA == predB) << "4x4";
                plain16(src, stride, nb, stride, flags, lambda, &costA, &modeA, predA.data(),
                        static_cast<uint8_t>(mask & 15));
                intra16(src, stride, nb, stride, flags, lambda, &costB, &modeB, predB.data(),
                        static_cast<uint8_t>(mask & 15));
                ASSERT_TRUE(costA == costB && modeA == modeB && predA == predB) << "16x16";
                plainChroma(src, src + 24, stride, nb, nb + 24, stride, flags, lambda, &costA,
                            &modeA, predA.data(), crA.data());
                chroma(src, src + 24, stride, nb, nb + 24, stride, flags, lambda, &costB, &modeB,
                       predB.data(), crB.data());
                ASSERT_TRUE(costA == costB && modeA == modeB && predA == predB && crA == crB)
                    << "chroma";
            }
}

// Every eighth-sample position at every block shape, the reference on and off the grid at a pitch
// wider than the block, on samples at both ends of the range; nothing beside the block written.
void H264EncKernels::ChromaPredictionMatchesPortable()
{
    const auto form = Form<RuxMEChromaPredictFn>(RUX_H264_ENC_KERNEL_ME_CHROMA);
    if (!form)
        GTEST_SKIP() << "no form at this level";
    const auto plain = Plain<RuxMEChromaPredictFn>(RUX_H264_ENC_KERNEL_ME_CHROMA);
    constexpr uint32_t kPitch = 40;
    std::mt19937 rng(131);
    alignas(16) uint8_t reference[kPitch * 24];
    alignas(16) uint8_t want[8 * kPitch];
    alignas(16) uint8_t got[8 * kPitch];
    const uint32_t shapes[][2] = {{8, 8}, {8, 4}, {4, 8}, {4, 4}, {4, 2}, {2, 4}, {2, 2}};
    for (int extremes : {0, 1})
    {
        FillBytes(rng, reference, sizeof reference);
        // Odd samples become 255 and even ones 0, so interpolation meets the largest possible
        // steps between neighbours.
        if (extremes)
            for (uint8_t& sample : reference) sample = sample & 1 ? 255 : 0;
        for (uint32_t offset : {0u, 3u})
            for (const auto& shape : shapes)
                for (int32_t mvY = -8; mvY < 8; ++mvY)
                    for (int32_t mvX = -8; mvX < 8; ++mvX)
                    {
                        // The block starts 8 rows down and at least 8 samples in, because negative
                        // vectors read before it. In eighths of a sample, -8 is one whole sample
                        // back and -3 is one back plus a fraction of 5.
                        const uint8_t* at = reference + 8 * kPitch + 8 + offset;
                        // Both buffers get the same fill and are compared over their full size,
                        // including the 32 or more bytes per row beside the block.
                        std::memset(want, 0x3C, sizeof want);
                        std::memset(got, 0x3C, sizeof got);
                        plain(at, kPitch, mvX, mvY, want, kPitch, shape[0], shape[1]);
                        form(at, kPitch, mvX, mvY, got, kPitch, shape[0], shape[1]);
                        ASSERT_EQ(0, std::memcmp(want, got, sizeof want))
                            << shape[0] << "x" << shape[1] << " at (" << mvX << ", " << mvY
                            << ") offset " << offset << (extremes ? " extremes" : "");
                    }
    }
}

// The temporal filter and the freeze on 16x16 and 8x8 blocks: the source at its own pitch (packed
// or wider, on and off the grid), the output into its own plane or over the reference; changes
// around every threshold (0, 1, the 127 limit and past the byte range), large and small DC
// changes, with and without blending. Statistics and samples must agree, nothing beside the block
// may be written.
void H264EncKernels::PreprocessBlocksMatchPortable()
{
    const auto filter = Form<RuxH264PreFilterBlockFn>(RUX_H264_ENC_KERNEL_PRE_FILTER);
    const auto freeze = Form<RuxH264PreFreezeBlockFn>(RUX_H264_ENC_KERNEL_PRE_FREEZE);
    if (!filter || !freeze)
        GTEST_SKIP() << "no form at this level";
    const auto plainFilter = Plain<RuxH264PreFilterBlockFn>(RUX_H264_ENC_KERNEL_PRE_FILTER);
    const auto plainFreeze = Plain<RuxH264PreFreezeBlockFn>(RUX_H264_ENC_KERNEL_PRE_FREEZE);
    // An odd pitch moves each row by 9 bytes relative to the 16-byte grid, so the sixteen rows of
    // a large block pass through every alignment.
    constexpr uint32_t kPitch = 41;
    const uint32_t thresholds[] = {0, 1, 2, 10, 126, 127, 128, 255, 256, 1000};
    std::mt19937 rng(151);
    std::uniform_int_distribution<int> any(0, 255);
    std::uniform_int_distribution<int> pick(0, std::size(thresholds) - 1);
    int trial = 0;
    for (uint32_t size : {16u, 8u})
        for (uint32_t srcPitch : {size, 40u, 37u})
            for (int inPlace : {0, 1})
                for (int n = 0; n < 40; ++n, ++trial)
                {
                    // Reach 255: any samples; small reaches keep changes near the thresholds.
                    const int reach = std::array{255, 140, 12, 3}[n % 4];
                    std::uniform_int_distribution<int> noise(-reach, reach);
                    // The three spare source bytes make room for a start offset of up to 2. The
                    // reference has 18 rows and the block begins in the second, so a 16-row block
                    // keeps a full row above and below, where stray writes are noticed.
                    std::vector<uint8_t> src(srcPitch * size + 3), reference(kPitch * 18);
                    FillBytes(rng, reference.data(), reference.size());
                    if (n % 8 == 7)
                        for (auto& r : reference) r = r & 1 ? 255 : 0;
                    const uint32_t srcAt = n % 3;
                    const uint32_t at = kPitch + 1 + n % 5;
                    for (uint32_t r = 0; r < size; ++r)
                        for (uint32_t c = 0; c < size; ++c)
                        {
                            const int v = reference[at + r * kPitch + c] + noise(rng);
                            src[srcAt + r * srcPitch + c] = static_cast<uint8_t>(
                                reach == 255 ? any(rng) : std::clamp(v, 0, 255));
                        }
                    // Braces evaluate their entries from left to right, so the random draws happen
                    // in a fixed order. The first value is 0 in every fifth case and the last is 0
                    // in every sixth; the thresholds are drawn independently and can come in any
                    // order of size.
                    const RuxH264PreFilterParams params{
                        n % 5 == 0 ? 0u : static_cast<uint32_t>(rng() % 600),
                        {thresholds[pick(rng)], thresholds[pick(rng)]},
                        {thresholds[pick(rng)], thresholds[pick(rng)]},
                        static_cast<uint32_t>(n % 6 != 5)};
                    // Both output planes start equal, either random or, in place, as copies of the
                    // reference. The later comparisons cover the whole planes, so the surroundings
                    // of the block count as well.
                    std::vector<uint8_t> outA(reference.size()), outB(reference.size());
                    FillBytes(rng, outA.data(), outA.size());
                    if (inPlace)
                        outA = reference;
                    outB = outA;
                    std::vector<uint8_t> refA = inPlace ? outA : reference;
                    std::vector<uint8_t> refB = refA;
                    // All four statistics start with different values on the two sides, so a field
                    // that either kernel leaves unwritten fails the check.
                    RuxH264PreFilterResult a{1, 2, 3, 4};
                    RuxH264PreFilterResult b{5, 6, 7, 8};
                    SCOPED_TRACE(::testing::Message() << "size " << size << " pitch " << srcPitch
                                                      << " in place " << inPlace << " trial " << n);
                    // In place, each side uses its own output plane as the reference. With one
                    // shared plane the second kernel would read what the first had already
                    // written.
                    plainFilter(src.data() + srcAt, srcPitch, (inPlace ? outA : refA).data() + at,
                                outA.data() + at, kPitch, size, &params, &a);
                    filter(src.data() + srcAt, srcPitch, (inPlace ? outB : refB).data() + at,
                           outB.data() + at, kPitch, size, &params, &b);
                    ASSERT_TRUE(a.changed == b.changed && a.sad == b.sad && a.dcDiff == b.dcDiff &&
                                a.activity == b.activity)
                        << a.changed << " " << b.changed << " " << a.sad << " " << b.sad << " "
                        << a.dcDiff << " " << b.dcDiff << " " << a.activity << " " << b.activity;
                    ASSERT_EQ(outA, outB) << "filter";
                    // The freeze continues on the planes the filter has just left, which the
                    // assertion above has shown to be equal. In place, its reference is therefore
                    // the filtered picture.
                    const uint32_t thresh = thresholds[pick(rng)];
                    plainFreeze(src.data() + srcAt, srcPitch, (inPlace ? outA : refA).data() + at,
                                outA.data() + at, kPitch, size, thresh);
                    freeze(src.data() + srcAt, srcPitch, (inPlace ? outB : refB).data() + at,
                           outB.data() + at, kPitch, size, thresh);
                    ASSERT_EQ(outA, outB) << "freeze, threshold " << thresh;
                }
}

// One process runs every kernel of a level: a level without a form reports the skip.
TEST_P(H264EncKernels, VectorFormsMatchPortable)
{
    // Helpers share no data, so their order does not affect results. A failed assertion or a skip
    // ends only the helper it occurs in, and the remaining kernels are still compared.
    TransQuantReconMbMatchesPortable();
    ResiduesAndDequantReconMatchPortable();
    IntraKernelsMatchPortable();
    TransformSizeCostMatchesPortable();
    LumaDcDequantisationMatchesOnAndOffTheGrid();
    AverageMatchesPortableOnAndOffTheGrid();
    ChromaPredictionMatchesPortable();
    PreprocessBlocksMatchPortable();
}

INSTANTIATE_TEST_SUITE_P(Levels, H264EncKernels, ::testing::ValuesIn(kRuxVideoKernelLevels),
                         RuxVideoKernelLevelName);
}  // namespace

// The encoder's residual kernels, every case through the portable and the SSE2 form: the
// reconstruction against a model of the decoding process of ITU-T H.264 clause 8.5 over every QP,
// the worked cases of each kernel, and (per processor level, in the video kernel-check fixture)
// every vector form against the portable one.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "../Common/testing/RuxH264TransformModel.h"
#include "RuxH264EncKernelForms.h"
#include "RuxH264TransQuant.h"
#include "RuxVideoCommonKernelPaths.h"

namespace
{
namespace m = rux_h264_model;

// Gives a case a zeroed slice context with the given inverse transform installed. The worked cases
// rely on the zeros: they set a handful of samples or levels and expect the rest of the slice to
// add nothing.
std::unique_ptr<RuxH264SliceContext> NewSlice(RuxH264Idct4x4Fn idct)
{
    auto slice = std::make_unique<RuxH264SliceContext>();
    std::memset(slice.get(), 0, sizeof *slice);
    // Must follow the memset, which would otherwise clear the pointer again.
    slice->invTransform4x4 = idct;
    return slice;
}

// Source, prediction and output planes of one macroblock, luma rows of 16 and chroma rows of 8
// unless a test widens them.
struct Macroblock
{
    // The vectors start at zero, 256 entries for a 16x16 luma plane and 64 for an 8x8 chroma
    // plane. Copying a Macroblock copies the samples too, which the before-and-after comparison
    // further down depends on.
    std::vector<uint8_t> srcY = std::vector<uint8_t>(256), srcU = std::vector<uint8_t>(64),
                         srcV = std::vector<uint8_t>(64);
    std::vector<int16_t> coefY = std::vector<int16_t>(256), coefU = std::vector<int16_t>(64),
                         coefV = std::vector<int16_t>(64);
    std::vector<int16_t> resY = std::vector<int16_t>(256), resU = std::vector<int16_t>(64),
                         resV = std::vector<int16_t>(64);
    std::vector<uint8_t> recY = std::vector<uint8_t>(256), recU = std::vector<uint8_t>(64),
                         recV = std::vector<uint8_t>(64);

    // The returned planes point into the vectors and own nothing, so they hold only while this
    // object lives and its vectors are not resized. The trailing 16 and 8 are the luma and chroma
    // strides.
    RuxH264EncMbPlanes<const uint8_t> Source() const
    {
        return {srcY.data(), srcU.data(), srcV.data(), 16, 8};
    }
    RuxH264EncMbPlanes<int16_t> Coef() { return {coefY.data(), coefU.data(), coefV.data(), 16, 8}; }
    RuxH264EncMbPlanes<int16_t> Res() { return {resY.data(), resU.data(), resV.data(), 16, 8}; }
    RuxH264EncMbPlanes<uint8_t> Rec() { return {recY.data(), recU.data(), recV.data(), 16, 8}; }
};

// Source uniform; prediction the source plus noise of the given reach, clipped (reach 255 makes
// them independent).
void Fill(std::mt19937& rng, uint8_t* source, uint8_t* pred, size_t n, int reach)
{
    // The generator is seeded with a constant by each caller, so a failing case repeats from run
    // to run. The standard leaves the distribution's algorithm open, so another standard library
    // may draw different samples from the same seed.
    std::uniform_int_distribution<int> sample(0, 255), noise(-reach, reach);
    for (size_t i = 0; i < n; ++i)
    {
        source[i] = static_cast<uint8_t>(sample(rng));
        // Clipping can only shrink the difference: source 250 with noise +10 gives prediction 255,
        // a residual of -5. At reach 255 a second independent sample is drawn instead, which lets
        // the residual span -255 to 255.
        pred[i] =
            reach >= 255 ? static_cast<uint8_t>(sample(rng)) : m::Clip1(source[i] + noise(rng));
    }
}

// Gathers a 4x4 block from rows that lie stride entries apart. Chroma blocks are stored as 16
// consecutive levels and use stride 4; luma 4x4 blocks sit inside an 8x8 quadrant of 64 levels and
// use stride 8.
m::Block4 Levels4(const int16_t* block, int stride)
{
    m::Block4 c{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) c[i][j] = block[i * stride + j];
    return c;
}

// Skips the (0, 0) entry, because for chroma and Intra 16x16 the DC travels in a separate array
// and whatever stands in that entry says nothing about AC levels.
bool AcIsZero(const m::Block4& c)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if ((i || j) && c[i][j])
                return false;
    return true;
}

// What a decoder reconstructs for one chroma component from its coded levels.
void ModelChroma(const int16_t (*coef)[16], const int16_t dc[4], int cbpC, int qpc,
                 const uint8_t* pred, int16_t* residual, uint8_t* recon)
{
    std::array<int, 4> dcLevels{};
    for (int k = 0; k < 4; ++k)
    {
        // With cbpC 0 a decoder receives no DC levels, so the model uses zeros whatever the slice
        // holds. The expectation below also requires the kernel to have cleared them, since an
        // encoder that left a level behind would reconstruct from something it does not transmit.
        dcLevels[k] = cbpC >= 1 ? dc[k] : 0;
        EXPECT_TRUE(cbpC >= 1 || dc[k] == 0) << "uncoded chroma DC level";
    }
    const auto dcC = m::ChromaDc(dcLevels, qpc);
    for (int k = 0; k < 4; ++k)
    {
        m::Block4 c = Levels4(coef[k], 4);
        // AC levels are sent only for cbpC 2. For 0 and 1 the whole block is emptied, which also
        // discards any leftover (0, 0) entry.
        if (cbpC < 2)
        {
            EXPECT_TRUE(AcIsZero(c)) << "uncoded chroma AC level";
            c = {};
        }
        // The DC goes in after the block may have been emptied; the other way round, a cbpC of 1
        // would lose its DC. The value is already scaled by the chroma DC path, hence the true
        // passed to Scale4x4, where plain luma blocks pass false.
        c[0][0] = dcC[k];
        const auto r = m::Transform4x4(m::Scale4x4(c, qpc, true));
        // Blocks run in raster order over the 8x8 plane: block 1 starts at (4, 0), block 2 at (0,
        // 4) and block 3 at (4, 4).
        const int x = 4 * (k % 2), y = 4 * (k / 2);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
            {
                residual[(y + i) * 8 + x + j] = static_cast<int16_t>(r[i][j]);
                recon[(y + i) * 8 + x + j] = m::Clip1(pred[(y + i) * 8 + x + j] + r[i][j]);
            }
    }
}

// What a decoder reconstructs from the levels an inter macroblock kernel left in the slice.
void ModelInterLuma(const RuxH264SliceContext& s, int qp, bool t8, int16_t* residual,
                    uint8_t* recon)
{
    for (int q = 0; q < 4; ++q)
    {
        // One cbpY bit covers a whole 8x8 quadrant, for either transform size. A clear bit
        // requires all 64 levels to be zero; the quadrant is still run through the transform
        // below, and zero levels then yield a zero residual.
        const bool coded = (s.cbpY >> q) & 1;
        const int x0 = 8 * (q % 2), y0 = 8 * (q / 2);
        for (int p = 0; p < 64; ++p)
            EXPECT_TRUE(coded || s.coefY[q][p] == 0) << "uncoded luma level in quadrant " << q;
        int r[8][8];
        if (t8)
        {
            // With the 8x8 transform the quadrant's 64 entries are one block in raster order, not
            // in zigzag order.
            m::Block8 c{};
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j) c[i][j] = s.coefY[q][i * 8 + j];
            const auto b = m::Transform8x8(m::Scale8x8(c, qp));
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j) r[i][j] = b[i][j];
        }
        else
            for (int b = 0; b < 4; ++b)
            {
                // Four 4x4 blocks share the quadrant's rows of 8, so their first entries lie at 0,
                // 4, 32 and 36. Block 3, for example, has bx 4 and by 4, giving 4 * 8 + 4 = 36.
                const int bx = 4 * (b & 1), by = 4 * (b >> 1);
                const auto t =
                    m::Transform4x4(m::Scale4x4(Levels4(s.coefY[q] + by * 8 + bx, 8), qp, false));
                for (int i = 0; i < 4; ++i)
                    for (int j = 0; j < 4; ++j) r[by + i][bx + j] = t[i][j];
            }
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j)
            {
                const int at = (y0 + i) * 16 + x0 + j;
                residual[at] = static_cast<int16_t>(r[i][j]);
                // The unclipped residual is stored separately from the clipped sum, so the caller
                // can tell a wrong residual from one that clipping happens to hide.
                recon[at] = m::Clip1(s.predY[at] + r[i][j]);
            }
    }
}

// ---- Encoder reconstruction equals a decoder's ----

void InterMacroblockReconstructionEqualsDecoderModel(const RuxH264EncKernelForm& form)
{
    // One slice serves the whole sweep without being cleared, so a kernel that fails to overwrite
    // levels or patterns from the preceding case shows up as a mismatch.
    auto slice = NewSlice(form.idct);
    std::mt19937 rng(52);
    Macroblock mb;
    for (int qp = 0; qp < 52; ++qp)
        for (uint32_t intra : {0u, 1u})
            for (uint8_t t8 : {0, 1})
                for (int reach : {255, 24, 3})
                {
                    Fill(rng, mb.srcY.data(), slice->predY, 256, reach);
                    Fill(rng, mb.srcU.data(), slice->predU, 64, reach);
                    Fill(rng, mb.srcV.data(), slice->predV, 64, reach);
                    // The second argument cycles through -3 to 3 with the QP, so the chroma QP is
                    // not tied to one fixed relation with the luma QP: qp 0 uses -3, qp 5 uses 2.
                    const uint32_t qpc = RuxH264ChromaQpOf(qp, (qp % 7) - 3);
                    // Spreads both values of the rule over the sweep without another loop. Reaches
                    // 255 and 3 are odd and 24 is even, so at qp 0 with t8 0 the three reaches get
                    // 1, 0, 1, and with t8 1 they get 0, 1, 0.
                    const uint8_t costRule = static_cast<uint8_t>((qp + t8 + reach) & 1);
                    // The prediction is read from the slice and the source from mb. The final 1
                    // asks for reconstruction; with 0 the planes in mb stay untouched.
                    form.transQuantReconMb(mb.Source(), mb.Coef(), mb.Res(), mb.Rec(), slice.get(),
                                           qp, qpc, intra, &t8, costRule, 1);
                    int16_t resY[256], resU[64], resV[64];
                    uint8_t recY[256], recU[64], recV[64];
                    // The model starts from the levels and patterns the kernel left in the slice,
                    // not from the source, so it sees what a decoder would. It fills every entry
                    // of these arrays, which is why they need no initial values.
                    ModelInterLuma(*slice, qp, t8, resY, recY);
                    ModelChroma(slice->coefU, slice->dcU, slice->cbpC, int(qpc), slice->predU, resU,
                                recU);
                    ModelChroma(slice->coefV, slice->dcV, slice->cbpC, int(qpc), slice->predV, resV,
                                recV);
                    const std::string what = "qp " + std::to_string(qp) + " intra " +
                                             std::to_string(intra) + " t8 " + std::to_string(t8) +
                                             " reach " + std::to_string(reach);
                    ASSERT_EQ(0, std::memcmp(recY, mb.recY.data(), 256)) << what;
                    ASSERT_EQ(0, std::memcmp(recU, mb.recU.data(), 64)) << what;
                    ASSERT_EQ(0, std::memcmp(recV, mb.recV.data(), 64)) << what;
                    // The sizes are in bytes: 256 residuals of two bytes make 512, and 64 make
                    // 128.
                    ASSERT_EQ(0, std::memcmp(resY, mb.resY.data(), 512)) << what;
                    ASSERT_EQ(0, std::memcmp(resU, mb.resU.data(), 128)) << what;
                    ASSERT_EQ(0, std::memcmp(resV, mb.resV.data(), 128)) << what;
                }
}

void Intra16x16ReconstructionEqualsDecoderModel(const RuxH264EncKernelForm& form)
{
    auto slice = NewSlice(form.idct);
    std::mt19937 rng(16);
    std::vector<uint8_t> source(256), recon(256);
    std::vector<int16_t> residual(256);
    for (int qp = 0; qp < 52; ++qp)
        for (int reach : {255, 24, 3})
        {
            Fill(rng, source.data(), slice->predIntraY, 256, reach);
            form.intra16x16(source.data(), 16, residual.data(), 16, recon.data(), 16, slice.get(),
                            qp);
            // Intra 16x16 signals luma AC for the whole macroblock at once, so a pattern with only
            // some quadrant bits set could not be coded.
            ASSERT_TRUE(slice->cbpIntraY == 0 || slice->cbpIntraY == 15);
            m::Block4 dcLevels = Levels4(slice->dcIntraY, 4);
            // The 16 DC levels are inverse transformed together first; each result then becomes
            // the (0, 0) coefficient of its own block.
            const auto dcY = m::LumaDc(dcLevels, qp);
            for (uint32_t k = 0; k < 16; ++k)
            {
                // k counts blocks in coding order, quadrant by quadrant. Block 6 has k >> 2 = 1
                // and k & 3 = 2, so it starts at x = 8, y = 4, and its levels are at offset 32 of
                // coefIntraY[1].
                const int x = 8 * ((k >> 2) & 1) + 4 * (k & 1),
                          y = 8 * (k >> 3) + 4 * ((k >> 1) & 1);
                m::Block4 c =
                    Levels4(slice->coefIntraY[k >> 2] + ((k >> 1) & 1) * 32 + (k & 1) * 4, 8);
                // With the pattern at 0 no AC may remain, but the block's own (0, 0) entry may be
                // non-zero and is ignored here, since the DC is carried by dcIntraY.
                if (slice->cbpIntraY == 0)
                {
                    ASSERT_TRUE(AcIsZero(c)) << "qp " << qp << " block " << k;
                    c = {};
                }
                // dcY is laid out by position, not by coding order: block 6 at (8, 4) takes
                // dcY[1][2].
                c[0][0] = dcY[y / 4][x / 4];
                const auto r = m::Transform4x4(m::Scale4x4(c, qp, true));
                for (int i = 0; i < 4; ++i)
                    for (int j = 0; j < 4; ++j)
                    {
                        const int at = (y + i) * 16 + x + j;
                        ASSERT_EQ(residual[at], r[i][j]) << "qp " << qp << " block " << k;
                        ASSERT_EQ(recon[at], m::Clip1(slice->predIntraY[at] + r[i][j]))
                            << "qp " << qp << " block " << k;
                    }
            }
        }
}

void IntraChromaReconstructionEqualsDecoderModel(const RuxH264EncKernelForm& form)
{
    auto slice = NewSlice(form.idct);
    std::mt19937 rng(8);
    std::vector<uint8_t> srcU(64), srcV(64), recU(64), recV(64);
    for (int qpc = 0; qpc < 52; ++qpc)
        for (int reach : {255, 24, 3})
        {
            Fill(rng, srcU.data(), slice->predIntraU, 64, reach);
            Fill(rng, srcV.data(), slice->predIntraV, 64, reach);
            // The residual is written into the slice's own recResU and recResV, so the comparison
            // below reads it there. U and V share the single pattern cbpIntraC.
            form.intraChroma(srcU.data(), srcV.data(), 8, slice->recResU, slice->recResV, 8,
                             recU.data(), recV.data(), 8, slice.get(), qpc);
            int16_t resU[64], resV[64];
            uint8_t mU[64], mV[64];
            ModelChroma(slice->coefIntraU, slice->dcIntraU, slice->cbpIntraC, qpc,
                        slice->predIntraU, resU, mU);
            ModelChroma(slice->coefIntraV, slice->dcIntraV, slice->cbpIntraC, qpc,
                        slice->predIntraV, resV, mV);
            ASSERT_EQ(0, std::memcmp(mU, recU.data(), 64)) << "qpc " << qpc;
            ASSERT_EQ(0, std::memcmp(mV, recV.data(), 64)) << "qpc " << qpc;
            ASSERT_EQ(0, std::memcmp(resU, slice->recResU, 128)) << "qpc " << qpc;
            ASSERT_EQ(0, std::memcmp(resV, slice->recResV, 128)) << "qpc " << qpc;
        }
}

void Intra4x4ReconstructionEqualsDecoderModel(const RuxH264EncKernelForm& form)
{
    auto slice = NewSlice(form.idct);
    std::mt19937 rng(4);
    // Planes wider than the macroblock, as the picture's are.
    constexpr uint32_t kStride = 40;
    std::vector<uint8_t> source(16 * kStride), recon(16 * kStride);
    std::vector<int16_t> residual(16 * kStride);
    for (int qp = 0; qp < 52; ++qp)
    {
        // The kernel handles one block per call and leaves bits set by earlier blocks in place, so
        // the pattern has to be cleared before block 0 of each macroblock.
        slice->cbpIntraY = 0;
        const int reach = qp % 3 == 0 ? 255 : (qp % 3 == 1 ? 24 : 3);
        uint8_t expectedCbp = 0;
        for (uint32_t k = 0; k < 16; ++k)
        {
            const uint32_t x = 8 * ((k >> 2) & 1) + 4 * (k & 1),
                           y = 8 * (k >> 3) + 4 * ((k >> 1) & 1);
            uint8_t src[16];
            // Each block's prediction is 16 consecutive samples of its own, whereas the source
            // goes into the wide plane four samples per row.
            Fill(rng, src, slice->predIntra4x4[k], 16, reach);
            for (int i = 0; i < 4; ++i) std::memcpy(&source[(y + i) * kStride + x], src + 4 * i, 4);
            const uint32_t at = y * kStride + x;
            form.intra4x4(&source[at], kStride, &residual[at], kStride, &recon[at], kStride,
                          slice.get(), qp, k);
            const m::Block4 c =
                Levels4(slice->coefIntraY[k >> 2] + ((k >> 1) & 1) * 32 + (k & 1) * 4, 8);
            bool any = false;
            for (const auto& row : c)
                for (int l : row) any = any || l != 0;
            // Intra 4x4 has no separate DC path, so a lone (0, 0) level counts too. Blocks 4 to 7
            // all set bit 1, for instance.
            if (any)
                expectedCbp = static_cast<uint8_t>(expectedCbp | (1 << (k >> 2)));
            const auto r = m::Transform4x4(m::Scale4x4(c, qp, false));
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                {
                    ASSERT_EQ(residual[at + i * kStride + j], r[i][j]) << qp << " " << k;
                    ASSERT_EQ(recon[at + i * kStride + j],
                              m::Clip1(slice->predIntra4x4[k][i * 4 + j] + r[i][j]))
                        << qp << " " << k;
                }
        }
        // Compared after all 16 blocks, because a quadrant's bit is settled only once its four
        // blocks have been coded.
        EXPECT_EQ(slice->cbpIntraY, expectedCbp) << qp;
    }
}

// ---- Worked cases of the macroblock kernels ----

void ConstantResidualAtQp0GivesSingleDcLevels(const RuxH264EncKernelForm& form)
{
    for (uint8_t t8 : {0, 1})
        for (uint8_t costRule : {0, 1})
        {
            auto slice = NewSlice(form.idct);
            // coefY carries the residual into transQuantMb and the levels out of it; the kernel
            // works in place.
            for (auto& r : slice->coefY[0]) r = 1;
            form.transQuantMb(slice.get(), 0, 0, 0, &t8, costRule);
            for (int p = 0; p < 64; ++p)
            {
                // At QP 0 the quantiser step is 0.625. A flat residual of 1 has a normalised DC of
                // 4 in a 4x4 block and 8 in an 8x8 block, giving 6.4 and 12.8, expected as levels
                // 6 and 12. That 12.8 does not become 13 pins the rounding offset below one half.
                // Positions 0, 4, 32 and 36 are the DCs of the four 4x4 blocks.
                const bool dc = t8 ? p == 0 : (p == 0 || p == 4 || p == 32 || p == 36);
                EXPECT_EQ(slice->coefY[0][p], dc ? (t8 ? 12 : 6) : 0) << int(t8) << " " << p;
            }
            EXPECT_EQ(slice->cbpY, 1) << int(t8) << " " << int(costRule);
            EXPECT_EQ(slice->cbpC, 0);
        }
}

void SingleSparseBlockIsDroppedOnlyForInterWithTheRule(const RuxH264EncKernelForm& form)
{
    const struct
    {
        uint32_t intra;
        uint8_t costRule;
        // The expected pattern doubles as the expected level at position 0. At QP 12 the step is
        // 2.5, so the block's DC of 4 gives 1.6 and level 1. That lone level is dropped for inter
        // with the rule on, and must then be cleared along with its bit.
        uint8_t cbpY;
    } cases[] = {{0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {1, 0, 1}};
    for (const auto& c : cases)
    {
        auto slice = NewSlice(form.idct);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) slice->coefY[0][i * 8 + j] = 1;
        const uint8_t t8 = 0;
        form.transQuantMb(slice.get(), 12, 12, c.intra, &t8, c.costRule);
        EXPECT_EQ(slice->cbpY, c.cbpY) << c.intra << " " << int(c.costRule);
        EXPECT_EQ(slice->coefY[0][0], c.cbpY) << c.intra << " " << int(c.costRule);
        for (int p = 1; p < 64; ++p) ASSERT_EQ(slice->coefY[0][p], 0) << p;
    }
}

void SparseBlockThroughTheWholeMacroblockKernel(const RuxH264EncKernelForm& form)
{
    for (uint8_t costRule : {0, 1})
    {
        auto slice = NewSlice(form.idct);
        Macroblock mb;
        // The 7-sample ramp does not line up with rows of 16, so a block reconstructed at the
        // wrong place would not match by chance.
        for (int i = 0; i < 256; ++i)
            slice->predY[i] = mb.srcY[i] = static_cast<uint8_t>(60 + i % 7);
        for (int i = 0; i < 64; ++i)
        {
            slice->predU[i] = mb.srcU[i] = 128;
            slice->predV[i] = mb.srcV[i] = 90;
        }
        // Raises only the source of the top-left 4x4 block, leaving a residual of 1 there and 0
        // elsewhere.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) ++mb.srcY[y * 16 + x];
        const uint8_t t8 = 0;
        form.transQuantReconMb(mb.Source(), mb.Coef(), mb.Res(), mb.Rec(), slice.get(), 12, 12, 0,
                               &t8, costRule, 1);
        EXPECT_EQ(slice->cbpY, costRule ? 0 : 1);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
            {
                const bool inBlock = x < 4 && y < 4;
                const int at = y * 16 + x;
                // The coefficient plane holds dequantised values, not levels: level 1 at QP 12
                // becomes 1 * 10 * 4 = 40. The inverse transform then gives (40 + 32) >> 6 = 1 for
                // each sample of the block, which restores the source exactly. When the level is
                // dropped, the prediction is returned instead.
                EXPECT_EQ(mb.coefY[at], !costRule && at == 0 ? 40 : 0) << at;
                EXPECT_EQ(mb.resY[at], !costRule && inBlock ? 1 : 0) << at;
                EXPECT_EQ(mb.recY[at], costRule ? slice->predY[at] : mb.srcY[at]) << at;
            }
        EXPECT_EQ(mb.recU, mb.srcU);
        EXPECT_EQ(mb.recV, mb.srcV);
    }
}

void ChromaDcOfAFlatResidualAndTheLowQpRule(const RuxH264EncKernelForm& form)
{
    // Transformed in place: the first output is the sum, 4 * 32 = 128, and the other three are
    // differences of equal values.
    int16_t dc[4] = {32, 32, 32, 32};
    RuxH264ForwardChromaDc(dc);
    EXPECT_EQ(dc[0], 128);
    EXPECT_EQ(dc[1] | dc[2] | dc[3], 0);
    for (uint32_t qp : {18u, 17u})
    {
        auto slice = NewSlice(form.idct);
        for (auto& block : slice->coefU)
            for (auto& r : block) r = 2;
        // The caller supplies each block's DC as the sum of its residual, here 16 * 2 = 32, in
        // step with the samples in coefU.
        for (auto& d : slice->dcU) d = 32;
        const uint8_t t8 = 0;
        // The chroma QP is 24 both times, so the DC level before any dropping is the same: 16 over
        // a step of 10 is 1.6, level 1. The change from coded at 18 to uncoded at 17 therefore
        // comes from the luma QP alone.
        form.transQuantMb(slice.get(), qp, 24, 0, &t8, 1);
        // Starts at 1 because the (0, 0) entry belongs to the DC path and its content is not
        // pinned here.
        for (const auto& block : slice->coefU)
            for (int p = 1; p < 16; ++p) EXPECT_EQ(block[p], 0);
        EXPECT_EQ(slice->dcU[0], qp == 18 ? 1 : 0) << qp;
        EXPECT_EQ(slice->dcU[1] | slice->dcU[2] | slice->dcU[3], 0);
        EXPECT_EQ(slice->cbpC, qp == 18 ? 1 : 0) << qp;
        EXPECT_EQ(slice->cbpY, 0);
    }
}

void ZeroResidualGivesNothingWhateverTheSwitches(const RuxH264EncKernelForm& form)
{
    for (uint8_t t8 : {0, 1})
        for (uint32_t intra : {0u, 1u})
            for (uint8_t costRule : {0, 1})
            {
                auto slice = NewSlice(form.idct);
                // Stale bits in both patterns show that the kernel assigns them and does not merge
                // into earlier values.
                slice->cbpY = slice->cbpC = 0xAA;
                form.transQuantMb(slice.get(), 0, 0, intra, &t8, costRule);
                EXPECT_EQ(slice->cbpY, 0);
                EXPECT_EQ(slice->cbpC, 0);
                for (const auto& q : slice->coefY)
                    for (int16_t l : q) ASSERT_EQ(l, 0);
            }
}

void DequantisationWorkedValuesAndClipping(const RuxH264EncKernelForm& form)
{
    auto slice = NewSlice(form.idct);
    Macroblock mb;
    // 8x8: (1 x 20 + 2) >> 2 = 5. Chroma DC level 1 in Cb block 0 at QPc 0: c0 10, f 5 each.
    slice->coefY[0][0] = 1;
    // cbpY and cbpC stay 0 in this slice, yet the results below are non-zero: the dequantiser goes
    // by the levels, not by the patterns.
    slice->dcU[0] = 1;
    for (int i = 0; i < 256; ++i) slice->predY[i] = 100;
    for (int i = 0; i < 64; ++i) slice->predU[i] = slice->predV[i] = 100;
    // Reference-layer residuals that saturate: 250 + 20 and 3 - 10.
    slice->predY[255] = 250;
    slice->blResY[255] = 20;
    slice->predY[254] = 3;
    slice->blResY[254] = -10;
    // The luma coefficient of 5 adds (5 + 32) >> 6 = 0 to the samples, so the last two luma
    // samples show the reference-layer residual alone: 270 clips to 255 and -7 clips to 0.
    form.dequantRecon(mb.Coef(), mb.Res(), mb.Rec(), slice.get(), 0, 0, true, true);
    EXPECT_EQ(mb.coefY[0], 5);
    EXPECT_EQ(mb.coefU[0], 10);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(slice->dcRecU[k], 5) << k;
    EXPECT_EQ(mb.recY[255], 255);
    EXPECT_EQ(mb.recY[254], 0);
    // f = 5 in every Cb block: (5 + 32) >> 6 = 0, so the chroma stays at its prediction.
    EXPECT_EQ(mb.recU[0], 100);
}

void SharedCoefficientAndResidualPlanesMatchSeparateOnes(const RuxH264EncKernelForm& form)
{
    std::mt19937 rng(3);
    for (uint8_t t8 : {0, 1})
    {
        // Each run needs its own slice because the kernel writes levels and patterns into it; both
        // start from the same source and prediction.
        auto a = NewSlice(form.idct), b = NewSlice(form.idct);
        Macroblock separate, shared;
        Fill(rng, separate.srcY.data(), a->predY, 256, 30);
        Fill(rng, separate.srcU.data(), a->predU, 64, 30);
        Fill(rng, separate.srcV.data(), a->predV, 64, 30);
        shared.srcY = separate.srcY;
        shared.srcU = separate.srcU;
        shared.srcV = separate.srcV;
        std::memcpy(b->predY, a->predY, sizeof a->predY);
        std::memcpy(b->predU, a->predU, sizeof a->predU);
        std::memcpy(b->predV, a->predV, sizeof a->predV);
        form.transQuantReconMb(separate.Source(), separate.Coef(), separate.Res(), separate.Rec(),
                               a.get(), 20, 20, 0, &t8, 0, 1);
        // Coef() is passed for both the coefficient and the residual planes, so the residual
        // overwrites the coefficients. The reconstruction must not depend on whether the two
        // overlap.
        form.transQuantReconMb(shared.Source(), shared.Coef(), shared.Coef(), shared.Rec(), b.get(),
                               20, 20, 0, &t8, 0, 1);
        EXPECT_EQ(shared.recY, separate.recY);
        EXPECT_EQ(shared.recU, separate.recU);
        EXPECT_EQ(shared.recV, separate.recV);
        EXPECT_EQ(shared.coefY, separate.resY);
        // The chroma (0, 0) positions end holding the dequantised DC, the rest the residual.
        for (int i = 0; i < 64; ++i)
        {
            // True for entries 0, 4, 32 and 36, the first of each 4x4 block in the 8x8 plane.
            const bool dcPos = (i / 8) % 4 == 0 && (i % 8) % 4 == 0;
            EXPECT_EQ(shared.coefU[i], dcPos ? separate.coefU[i] : separate.resU[i]) << i;
            EXPECT_EQ(shared.coefV[i], dcPos ? separate.coefV[i] : separate.resV[i]) << i;
        }
    }
}

void WithoutReconstructOnlyTheSliceChanges(const RuxH264EncKernelForm& form)
{
    std::mt19937 rng(5);
    auto slice = NewSlice(form.idct);
    Macroblock mb;
    Fill(rng, mb.srcY.data(), slice->predY, 256, 40);
    Fill(rng, mb.srcU.data(), slice->predU, 64, 40);
    Fill(rng, mb.srcV.data(), slice->predV, 64, 40);
    // Filling the planes with values other than zero makes a stray write visible, even one that
    // stores zeros.
    for (auto* plane : {&mb.coefY, &mb.coefU, &mb.coefV, &mb.resY, &mb.resU, &mb.resV})
        std::fill(plane->begin(), plane->end(), int16_t(0x5A5A));
    std::fill(mb.recY.begin(), mb.recY.end(), uint8_t(7));
    std::fill(mb.recU.begin(), mb.recU.end(), uint8_t(7));
    std::fill(mb.recV.begin(), mb.recV.end(), uint8_t(7));
    const Macroblock before = mb;
    const uint8_t t8 = 1;
    form.transQuantReconMb(mb.Source(), mb.Coef(), mb.Res(), mb.Rec(), slice.get(), 10, 10, 0, &t8,
                           1, 0);
    // Guards against an empty pass: the untouched planes mean something only if the kernel did
    // code levels into the slice.
    EXPECT_NE(slice->cbpY, 0);
    EXPECT_EQ(mb.coefY, before.coefY);
    EXPECT_EQ(mb.coefU, before.coefU);
    EXPECT_EQ(mb.resY, before.resY);
    EXPECT_EQ(mb.resV, before.resV);
    EXPECT_EQ(mb.recY, before.recY);
    EXPECT_EQ(mb.recU, before.recU);
}

void ResidualFormationWithAndWithoutTheBaseResidual(const RuxH264EncKernelForm& form)
{
    std::mt19937 rng(9);
    auto slice = NewSlice(form.idct);
    Macroblock mb;
    Fill(rng, mb.srcY.data(), slice->predY, 256, 255);
    Fill(rng, mb.srcU.data(), slice->predU, 64, 255);
    Fill(rng, mb.srcV.data(), slice->predV, 64, 255);
    form.residues(mb.Source(), slice.get(), false);
    // Pins the storage order. Entry 63 of quadrant 3 is the macroblock's last sample, and entry 0
    // of quadrant 1 is column 8 of row 0. Chroma is stored block by block: entry 4 of block 2 is
    // the second row of the bottom-left block, so plane row 5, column 0.
    EXPECT_EQ(slice->coefY[3][7 * 8 + 7], mb.srcY[255] - slice->predY[255]);
    EXPECT_EQ(slice->coefY[1][0], mb.srcY[8] - slice->predY[8]);
    EXPECT_EQ(slice->coefV[2][4], mb.srcV[5 * 8] - slice->predV[5 * 8]);
    for (int k = 0; k < 4; ++k)
    {
        int sum = 0;
        for (int16_t r : slice->coefU[k]) sum += r;
        // The DC is the plain sum of the 16 residuals, the form transQuantMb takes as input.
        EXPECT_EQ(slice->dcU[k], sum) << k;
    }
    // With the base residual equal to source minus prediction, nothing is left.
    for (int i = 0; i < 256; ++i)
        slice->blResY[i] = static_cast<int16_t>(mb.srcY[i] - slice->predY[i]);
    for (int i = 0; i < 64; ++i)
    {
        slice->blResU[i] = static_cast<int16_t>(mb.srcU[i] - slice->predU[i]);
        slice->blResV[i] = static_cast<int16_t>(mb.srcV[i] - slice->predV[i]);
    }
    // The same slice is used again, so zeros here also show that the previous residual and DC sums
    // were replaced and not added to.
    form.residues(mb.Source(), slice.get(), true);
    for (const auto& q : slice->coefY)
        for (int16_t r : q) ASSERT_EQ(r, 0);
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ(slice->dcU[k], 0);
        EXPECT_EQ(slice->dcV[k], 0);
    }
}

// ---- Worked cases of the intra kernels ----

void Intra16x16CodedBlockPatternFollowsTheAcLevels(const RuxH264EncKernelForm& form)
{
    auto slice = NewSlice(form.idct);
    std::vector<uint8_t> source(256), recon(256);
    std::vector<int16_t> residual(256);
    for (int i = 0; i < 256; ++i) slice->predIntraY[i] = 100;
    // Constant over each 4x4 block: DC levels only, though each block's own (0, 0) level is set.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            source[y * 16 + x] = static_cast<uint8_t>(100 + 3 * (x / 4) + 5 * (y / 4));
    form.intra16x16(source.data(), 16, residual.data(), 16, recon.data(), 16, slice.get(), 10);
    EXPECT_EQ(slice->cbpIntraY, 0);
    EXPECT_NE(slice->dcIntraY[0], 0);
    EXPECT_NE(slice->coefIntraY[3][36], 0);  // block 15's (0, 0) level
    // One block with a left-right step carries AC levels.
    for (int y = 4; y < 8; ++y)
        for (int x = 8; x < 12; ++x) source[y * 16 + x] = static_cast<uint8_t>(x < 10 ? 140 : 60);
    form.intra16x16(source.data(), 16, residual.data(), 16, recon.data(), 16, slice.get(), 10);
    EXPECT_EQ(slice->cbpIntraY, 15);
    // Source equal to prediction: nothing, and the prediction comes back.
    std::fill(source.begin(), source.end(), uint8_t(100));
    // The pattern was 15 before this call and must return to 0, so this kernel assigns it, unlike
    // the 4x4 kernel, which leaves earlier bits standing.
    form.intra16x16(source.data(), 16, residual.data(), 16, recon.data(), 16, slice.get(), 10);
    EXPECT_EQ(slice->cbpIntraY, 0);
    EXPECT_EQ(recon, source);
}

void Intra4x4DcOnlyBlockSetsItsQuadrantBit(const RuxH264EncKernelForm& form)
{
    auto slice = NewSlice(form.idct);
    uint8_t source[16], recon[16];
    int16_t residual[16];
    for (int i = 0; i < 16; ++i)
    {
        slice->predIntra4x4[6][i] = 50;
        // A flat residual of 8 has a normalised DC of 32, well above the step of 6.5 at QP 20, so
        // exactly one level survives.
        source[i] = 58;
    }
    slice->cbpIntraY = 0;
    form.intra4x4(source, 4, residual, 4, recon, 4, slice.get(), 20, 6);
    EXPECT_EQ(slice->cbpIntraY, 1 << 1);
    // Block 6 lies in quadrant 1 at its bottom-left (offset 32).
    int nonZero = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) nonZero += slice->coefIntraY[1][32 + i * 8 + j] != 0;
    EXPECT_EQ(nonZero, 1);
    EXPECT_NE(slice->coefIntraY[1][32], 0);
    // Source equal to prediction leaves the bits as they were.
    for (int i = 0; i < 16; ++i) source[i] = 50;
    form.intra4x4(source, 4, residual, 4, recon, 4, slice.get(), 20, 6);
    // The second call finds no levels but does not withdraw the bit, since another block of the
    // quadrant might have set it. Clearing is left to the caller.
    EXPECT_EQ(slice->cbpIntraY, 1 << 1);
    EXPECT_EQ(0, std::memcmp(recon, slice->predIntra4x4[6], 16));
}

void IntraChromaPatternFollowsDcAndAcLevels(const RuxH264EncKernelForm& form)
{
    const struct
    {
        int flat;     // added to every U sample
        bool acStep;  // one V sample raised
        // At QP 30 the step is 20. A flat 3 gives a DC of 8 * 3 = 24, or 1.2 steps, and is coded;
        // a flat 1 gives 0.4 and is not. A pattern of 2 covers DC as well, so the case with both
        // stays at 2.
        uint8_t cbp;
    } cases[] = {{3, false, 1}, {1, false, 0}, {0, true, 2}, {3, true, 2}, {0, false, 0}};
    for (const auto& c : cases)
    {
        auto slice = NewSlice(form.idct);
        uint8_t srcU[64], srcV[64], recU[64], recV[64];
        for (int i = 0; i < 64; ++i)
        {
            slice->predIntraU[i] = slice->predIntraV[i] = 80;
            srcU[i] = static_cast<uint8_t>(80 + c.flat);
            srcV[i] = 80;
        }
        if (c.acStep)
            srcV[9] = 120;
        form.intraChroma(srcU, srcV, 8, slice->recResU, slice->recResV, 8, recU, recV, 8,
                         slice.get(), 30);
        EXPECT_EQ(slice->cbpIntraC, c.cbp) << c.flat << " " << c.acStep;
    }
}

// ---- Transform-size cost ----

void TransformSizeCostOfWorkedLevelSets(const RuxH264EncKernelForm& form)
{
    auto slice = NewSlice(form.idct);
    // Rows of 24 around a 16-wide block check that the strides are used. Equal planes make the
    // distortion zero, so the first costs consist of the level term only.
    std::vector<uint8_t> source(16 * 24, 77), recon(16 * 24, 77);
    // cbpY 0 ignores the levels.
    slice->coefY[2][5] = 9;
    EXPECT_EQ(form.transformSizeCost(slice.get(), 0, 10.0, source.data(), 24, recon.data(), 24),
              0.0);
    std::memset(slice->coefY, 0, sizeof slice->coefY);
    slice->cbpY = 1;
    slice->coefY[0][0] = 1;
    // A single level of 1 in first position costs 5.03 under either transform size.
    for (uint32_t t8 : {0u, 1u})
        EXPECT_NEAR(
            form.transformSizeCost(slice.get(), t8, 1.0, source.data(), 24, recon.data(), 24), 5.03,
            1e-9);
    std::memset(slice->coefY, 0, sizeof slice->coefY);
    slice->cbpY = 2;
    slice->coefY[1][63] = -2;
    // Row 3, column 5 differs by 77 - 70 = 7. The distortion is the absolute difference; a squared
    // one would add 49.
    recon[3 * 24 + 5] = 70;  // distortion 7
    // The multiplier applies to the level cost alone: 2 * 14.133 = 28.266, and the distortion of 7
    // is added unscaled for 35.266. Bit 1 of cbpY selects quadrant 1, whose last position holds
    // the level.
    EXPECT_NEAR(form.transformSizeCost(slice.get(), 1, 2.0, source.data(), 24, recon.data(), 24),
                2.0 * (3.802 + 2.456 + 7.875) + 7, 1e-9);
}

TEST(H264EncTransQuant, ReconstructionEqualsDecoderModel)
{
    for (const auto& form : kRuxH264EncKernelForms)
    {
        // Names the kernel form in any failure message. A fatal assertion returns from the helper
        // it stands in, not from this test, so the remaining helpers and forms still run.
        SCOPED_TRACE(form.name);
        InterMacroblockReconstructionEqualsDecoderModel(form);
        Intra16x16ReconstructionEqualsDecoderModel(form);
        IntraChromaReconstructionEqualsDecoderModel(form);
        Intra4x4ReconstructionEqualsDecoderModel(form);
    }
}

TEST(H264EncTransQuant, MacroblockKernelWorkedCases)
{
    for (const auto& form : kRuxH264EncKernelForms)
    {
        // Each helper builds its own slice and planes, so they share no state and can be reordered
        // or run singly.
        SCOPED_TRACE(form.name);
        ConstantResidualAtQp0GivesSingleDcLevels(form);
        SingleSparseBlockIsDroppedOnlyForInterWithTheRule(form);
        SparseBlockThroughTheWholeMacroblockKernel(form);
        ChromaDcOfAFlatResidualAndTheLowQpRule(form);
        ZeroResidualGivesNothingWhateverTheSwitches(form);
        DequantisationWorkedValuesAndClipping(form);
        SharedCoefficientAndResidualPlanesMatchSeparateOnes(form);
        WithoutReconstructOnlyTheSliceChanges(form);
        ResidualFormationWithAndWithoutTheBaseResidual(form);
    }
}

TEST(H264EncTransQuant, IntraKernelWorkedCases)
{
    for (const auto& form : kRuxH264EncKernelForms)
    {
        SCOPED_TRACE(form.name);
        Intra16x16CodedBlockPatternFollowsTheAcLevels(form);
        Intra4x4DcOnlyBlockSetsItsQuadrantBit(form);
        IntraChromaPatternFollowsDcAndAcLevels(form);
    }
}

TEST(H264EncTransQuant, TransformSizeCostOfWorkedLevelSets)
{
    for (const auto& form : kRuxH264EncKernelForms)
    {
        SCOPED_TRACE(form.name);
        TransformSizeCostOfWorkedLevelSets(form);
    }
}
}  // namespace

// The encoder's residual kernels, every case through the portable and the SSE2 form: the
// reconstruction against a model of the decoding process of ITU-T H.264 clause 8.5 over every QP,
// the worked cases of each kernel, and (per processor level, in the video kernel-check fixture)
// every vector form against the portable one.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "RuxH264DecodeModel.h"
#include "RuxH264EncKernelForms.h"
#include "RuxH264TransQuant.h"
#include "RuxVideoCommonKernelPaths.h"

namespace
{
namespace m = rux_h264_model;

std::unique_ptr<RuxH264SliceContext> NewSlice(RuxH264Idct4x4Fn idct)
{
    auto slice = std::make_unique<RuxH264SliceContext>();
    std::memset(slice.get(), 0, sizeof *slice);
    slice->invTransform4x4 = idct;
    return slice;
}

// Source, prediction and output planes of one macroblock, luma rows of 16 and chroma rows of 8
// unless a test widens them.
struct Macroblock
{
    std::vector<uint8_t> srcY = std::vector<uint8_t>(256), srcU = std::vector<uint8_t>(64),
                         srcV = std::vector<uint8_t>(64);
    std::vector<int16_t> coefY = std::vector<int16_t>(256), coefU = std::vector<int16_t>(64),
                         coefV = std::vector<int16_t>(64);
    std::vector<int16_t> resY = std::vector<int16_t>(256), resU = std::vector<int16_t>(64),
                         resV = std::vector<int16_t>(64);
    std::vector<uint8_t> recY = std::vector<uint8_t>(256), recU = std::vector<uint8_t>(64),
                         recV = std::vector<uint8_t>(64);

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
    std::uniform_int_distribution<int> sample(0, 255), noise(-reach, reach);
    for (size_t i = 0; i < n; ++i)
    {
        source[i] = static_cast<uint8_t>(sample(rng));
        pred[i] =
            reach >= 255 ? static_cast<uint8_t>(sample(rng)) : m::Clip1(source[i] + noise(rng));
    }
}

m::Block4 Levels4(const int16_t* block, int stride)
{
    m::Block4 c{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) c[i][j] = block[i * stride + j];
    return c;
}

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
        dcLevels[k] = cbpC >= 1 ? dc[k] : 0;
        EXPECT_TRUE(cbpC >= 1 || dc[k] == 0) << "uncoded chroma DC level";
    }
    const auto dcC = m::ChromaDc(dcLevels, qpc);
    for (int k = 0; k < 4; ++k)
    {
        m::Block4 c = Levels4(coef[k], 4);
        if (cbpC < 2)
        {
            EXPECT_TRUE(AcIsZero(c)) << "uncoded chroma AC level";
            c = {};
        }
        c[0][0] = dcC[k];
        const auto r = m::Transform4x4(m::Scale4x4(c, qpc, true));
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
        const bool coded = (s.cbpY >> q) & 1;
        const int x0 = 8 * (q % 2), y0 = 8 * (q / 2);
        for (int p = 0; p < 64; ++p)
            EXPECT_TRUE(coded || s.coefY[q][p] == 0) << "uncoded luma level in quadrant " << q;
        int r[8][8];
        if (t8)
        {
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
                recon[at] = m::Clip1(s.predY[at] + r[i][j]);
            }
    }
}

class H264EncKernelForms : public ::testing::TestWithParam<RuxH264EncKernelForm>
{
};

std::string FormName(const ::testing::TestParamInfo<RuxH264EncKernelForm>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Forms, H264EncKernelForms, ::testing::ValuesIn(kRuxH264EncKernelForms),
                         FormName);

// ---- Encoder reconstruction equals a decoder's ----

TEST_P(H264EncKernelForms, InterMacroblockReconstructionEqualsDecoderModel)
{
    const auto& form = GetParam();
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
                    const uint32_t qpc = RuxH264ChromaQpOf(qp, (qp % 7) - 3);
                    const uint8_t costRule = static_cast<uint8_t>((qp + t8 + reach) & 1);
                    form.transQuantReconMb(mb.Source(), mb.Coef(), mb.Res(), mb.Rec(), slice.get(),
                                           qp, qpc, intra, &t8, costRule, 1);
                    int16_t resY[256], resU[64], resV[64];
                    uint8_t recY[256], recU[64], recV[64];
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
                    ASSERT_EQ(0, std::memcmp(resY, mb.resY.data(), 512)) << what;
                    ASSERT_EQ(0, std::memcmp(resU, mb.resU.data(), 128)) << what;
                    ASSERT_EQ(0, std::memcmp(resV, mb.resV.data(), 128)) << what;
                }
}

TEST_P(H264EncKernelForms, Intra16x16ReconstructionEqualsDecoderModel)
{
    const auto& form = GetParam();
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
            ASSERT_TRUE(slice->cbpIntraY == 0 || slice->cbpIntraY == 15);
            m::Block4 dcLevels = Levels4(slice->dcIntraY, 4);
            const auto dcY = m::LumaDc(dcLevels, qp);
            for (uint32_t k = 0; k < 16; ++k)
            {
                const int x = 8 * ((k >> 2) & 1) + 4 * (k & 1),
                          y = 8 * (k >> 3) + 4 * ((k >> 1) & 1);
                m::Block4 c =
                    Levels4(slice->coefIntraY[k >> 2] + ((k >> 1) & 1) * 32 + (k & 1) * 4, 8);
                if (slice->cbpIntraY == 0)
                {
                    ASSERT_TRUE(AcIsZero(c)) << "qp " << qp << " block " << k;
                    c = {};
                }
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

TEST_P(H264EncKernelForms, IntraChromaReconstructionEqualsDecoderModel)
{
    const auto& form = GetParam();
    auto slice = NewSlice(form.idct);
    std::mt19937 rng(8);
    std::vector<uint8_t> srcU(64), srcV(64), recU(64), recV(64);
    for (int qpc = 0; qpc < 52; ++qpc)
        for (int reach : {255, 24, 3})
        {
            Fill(rng, srcU.data(), slice->predIntraU, 64, reach);
            Fill(rng, srcV.data(), slice->predIntraV, 64, reach);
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

TEST_P(H264EncKernelForms, Intra4x4ReconstructionEqualsDecoderModel)
{
    const auto& form = GetParam();
    auto slice = NewSlice(form.idct);
    std::mt19937 rng(4);
    // Planes wider than the macroblock, as the picture's are.
    constexpr uint32_t kStride = 40;
    std::vector<uint8_t> source(16 * kStride), recon(16 * kStride);
    std::vector<int16_t> residual(16 * kStride);
    for (int qp = 0; qp < 52; ++qp)
    {
        slice->cbpIntraY = 0;
        const int reach = qp % 3 == 0 ? 255 : (qp % 3 == 1 ? 24 : 3);
        uint8_t expectedCbp = 0;
        for (uint32_t k = 0; k < 16; ++k)
        {
            const uint32_t x = 8 * ((k >> 2) & 1) + 4 * (k & 1),
                           y = 8 * (k >> 3) + 4 * ((k >> 1) & 1);
            uint8_t src[16];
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
        EXPECT_EQ(slice->cbpIntraY, expectedCbp) << qp;
    }
}
}  // namespace

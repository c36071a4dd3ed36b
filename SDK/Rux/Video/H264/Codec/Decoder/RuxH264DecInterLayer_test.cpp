// Inter-layer macroblock reconstruction on a base layer and an enhancement layer of the same or of
// twice its size. Expected samples come from ITU-T H.264's equations typed here or in the
// transform model (scaling, 4x4 inverse transform, chroma DC, dyadic intra and residual
// upsampling of G.8.6), never from the decoder's own kernels.
#include "RuxH264DecInterLayer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "RuxH264DecReconstruct.h"
#include "RuxH264DecoderTestLayers.h"
#include "RuxH264InterLayerPred.h"
#include "RuxH264TransformModel.h"
#include "RuxTestAllocator.h"

namespace
{
namespace model = rux_h264_model;

uint8_t Clip(int v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// (H2 . c . H2) >> 1 of the chroma DC values c0 c1 / c2 c3 that are already scaled: the
// standard's dcC = ((f * LevelScale4x4(qPc % 6, 0, 0)) << (qPc / 6)) >> 5 with the scale
// applied to each level first.
std::array<int, 4> ChromaDcOfScaled(const std::array<int, 4>& c)
{
    return {(c[0] + c[1] + c[2] + c[3]) >> 1, (c[0] - c[1] + c[2] - c[3]) >> 1,
            (c[0] + c[1] - c[2] - c[3]) >> 1, (c[0] - c[1] - c[2] + c[3]) >> 1};
}

void Fill(RuxH264Picture* p, std::mt19937& rng)
{
    for (uint32_t y = 0; y < p->height; ++y)
        for (uint32_t x = 0; x < p->width; ++x) p->lumaStart[y * p->lumaPitch + x] = rng() & 0xFF;
    for (int c = 0; c < 2; ++c)
        for (uint32_t y = 0; y < p->height / 2; ++y)
            for (uint32_t x = 0; x < p->width / 2; ++x)
                p->chromaStart[c][y * p->chromaPitch + x] = rng() & 0xFF;
}

// A base layer and an enhancement layer predicted from it, built as the decoder builds them, with
// pictures, a reference picture of the enhancement size and one slice context.
struct TwoLayers
{
    RuxTestAllocator allocator;
    RuxH264Sps baseSps;
    RuxH264Sps enhSps;
    RuxH264Pps pps{};
    RuxH264SQLyrData base{};
    RuxH264SQLyrData enh{};
    RuxH264Picture baseRecon{};
    RuxH264Picture enhRecon{};
    RuxH264Picture reference{};
    RuxH264Picture interLayer{};
    std::unique_ptr<RuxH264SliceContext> slice{new RuxH264SliceContext{}};
    bool dyadic;

    TwoLayers(uint32_t w, uint32_t h, bool twice)
        : baseSps(RuxH264TestSps(w, h)),
          enhSps(RuxH264TestSps(twice ? 2 * w : w, twice ? 2 * h : h)),
          dyadic(twice)
    {
        base.sps = &baseSps;
        base.pps = &pps;
        enh.sps = &enhSps;
        enh.pps = &pps;
        base.upperLayer = &enh;
        enh.baseLayer = &base;
        enh.sMode = twice ? RUX_H264_SMODE_OneToTwo : RUX_H264_SMODE_OneToOne;
        base.sMode = RUX_H264_SMODE_OneToOne;
        enh.DQId = twice ? 16 : 1;
        EXPECT_NE(RuxH264SLyrDataConstructBuffers(&base, allocator.get()), nullptr);
        EXPECT_TRUE(RuxH264SLyrDataConstructInterLayerPictures(&base));
        EXPECT_NE(RuxH264SLyrDataConstructBuffers(&enh, allocator.get()), nullptr);
        const uint32_t ew = 16 * enh.mbWidth, eh = 16 * enh.mbHeight;
        EXPECT_NE(RuxH264PictureConstruct(&baseRecon, 16 * w, 16 * h, false, true, allocator.get()),
                  nullptr);
        EXPECT_NE(
            RuxH264PictureConstruct(&interLayer, 16 * w, 16 * h, false, true, allocator.get()),
            nullptr);
        EXPECT_NE(RuxH264PictureConstruct(&enhRecon, ew, eh, false, true, allocator.get()),
                  nullptr);
        EXPECT_NE(RuxH264PictureConstruct(&reference, ew, eh, false, true, allocator.get()),
                  nullptr);
        base.reconPic = &baseRecon;
        base.interLayerPic = &interLayer;
        enh.reconPic = &enhRecon;
        if (twice)
            enh.upsampleIntraMb = RuxIntraPredictFromBl1To2_;
        slice->invTransform4x4 = RuxH264Idct4x4;
        slice->refPicList0[0] = &reference;
        slice->numRefPicList0 = 1;
        slice->qp = 30;
        slice->sliceHeader.slice_type = RUX_CODEC_SLICE_EP;
        slice->activeCodecVersion = 2;
    }
    ~TwoLayers()
    {
        for (RuxH264Picture* p : {&baseRecon, &enhRecon, &reference, &interLayer})
            RuxH264PictureDestruct(p);
        RuxH264SLyrDataDestructBuffers(&enh);
        RuxH264SLyrDataDestructBuffers(&base);
    }

    // What the skipped-slice decoder does before a macroblock: position, cleared buffers, the
    // inferred flags.
    RuxH264MbInfo& Start(uint32_t mbAddr, uint8_t mbType)
    {
        RuxH264StartMacroblock(slice.get(), mbAddr, enh.avail[mbAddr], enh.mbWidth);
        std::memset(slice->coefY, 0, sizeof slice->coefY);
        std::memset(slice->coefU, 0, sizeof slice->coefU);
        std::memset(slice->coefV, 0, sizeof slice->coefV);
        std::memset(slice->dcIntraY, 0, sizeof slice->dcIntraY);
        std::memset(slice->dcRecY, 0, sizeof slice->dcRecY);
        std::memset(slice->dcU, 0, sizeof slice->dcU);
        std::memset(slice->dcV, 0, sizeof slice->dcV);
        std::memset(slice->dcRecU, 0, sizeof slice->dcRecU);
        std::memset(slice->dcRecV, 0, sizeof slice->dcRecV);
        slice->cbpY = slice->cbpC = 0;
        RuxH264MbInfo& mb = enh.mbs[mbAddr];
        mb.mbType = mbType;
        mb.partition = 0;  // P_L0_16x16
        std::memset(mb.mv, 0, sizeof mb.mv);
        std::memset(mb.refIdx, 0, sizeof mb.refIdx);
        mb.base_mode_flag = 1;
        mb.residualPrediction = mbType > RUX_H264_MB_I_BL ? 1 : 0;
        return mb;
    }

    uint8_t EnhY(uint32_t x, uint32_t y) const
    {
        return enhRecon.lumaStart[y * enhRecon.lumaPitch + x];
    }
    uint8_t EnhC(int c, uint32_t x, uint32_t y) const
    {
        return enhRecon.chromaStart[c][y * enhRecon.chromaPitch + x];
    }
    uint8_t RefY(uint32_t x, uint32_t y) const
    {
        return reference.lumaStart[y * reference.lumaPitch + x];
    }
    uint8_t RefC(int c, uint32_t x, uint32_t y) const
    {
        return reference.chromaStart[c][y * reference.chromaPitch + x];
    }
    int16_t& BaseCoefY(uint32_t x, uint32_t y)
    {
        return base.residualPic->residualLumaStart[0][y * base.residualPic->lumaPitch + x];
    }
    int16_t& BaseCoefC(int c, uint32_t x, uint32_t y)
    {
        return base.residualPic->residualChromaStart[c][y * base.residualPic->chromaPitch + x];
    }
    std::vector<uint8_t> Snapshot() const
    {
        std::vector<uint8_t> all;
        const RuxH264Picture& p = enhRecon;
        for (uint32_t y = 0; y < p.height; ++y)
            all.insert(all.end(), p.lumaStart + y * p.lumaPitch,
                       p.lumaStart + y * p.lumaPitch + p.width);
        for (int c = 0; c < 2; ++c)
            for (uint32_t y = 0; y < p.height / 2; ++y)
                all.insert(all.end(), p.chromaStart[c] + y * p.chromaPitch,
                           p.chromaStart[c] + y * p.chromaPitch + p.width / 2);
        return all;
    }
};

// Coefficients the base layer of a same-resolution pair leaves at macroblock (mx, my): random
// values in the 4x4 blocks chosen by lumaBlocks (bit per raster block) and in the chroma blocks,
// small enough that every transform stays within 16 bits.
void PutBaseCoefs(TwoLayers& t, uint32_t mx, uint32_t my, uint16_t lumaBlocks, std::mt19937& rng)
{
    std::uniform_int_distribution<int> value(-300, 300);
    for (uint32_t b = 0; b < 16; ++b)
        if ((lumaBlocks >> b) & 1)
            for (uint32_t i = 0; i < 4; ++i)
                for (uint32_t j = 0; j < 4; ++j)
                    t.BaseCoefY(16 * mx + 4 * (b % 4) + j, 16 * my + 4 * (b / 4) + i) =
                        static_cast<int16_t>(value(rng));
    for (int c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < 8; ++i)
            for (uint32_t j = 0; j < 8; ++j)
                t.BaseCoefC(c, 8 * mx + j, 8 * my + i) = static_cast<int16_t>(value(rng));
}

// The residual of the summed coefficients as the standard decodes them: each luma 4x4 block
// transformed; each chroma block with its DC from the 2x2 transform of the DC values.
struct ExpectedResidual
{
    int y[16][16];
    int c[2][8][8];
};

ExpectedResidual ResidualOfCoefs(TwoLayers& t, uint32_t mx, uint32_t my)
{
    ExpectedResidual out{};
    for (uint32_t b = 0; b < 16; ++b)
    {
        model::Block4 d;
        const uint32_t bx = 4 * (b % 4), by = 4 * (b / 4);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) d[i][j] = t.BaseCoefY(16 * mx + bx + j, 16 * my + by + i);
        const model::Block4 r = model::Transform4x4(d);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) out.y[by + i][bx + j] = r[i][j];
    }
    for (int c = 0; c < 2; ++c)
    {
        std::array<int, 4> dc;
        for (int k = 0; k < 4; ++k)
            dc[k] = t.BaseCoefC(c, 8 * mx + 4 * (k % 2), 8 * my + 4 * (k / 2));
        const std::array<int, 4> f = ChromaDcOfScaled(dc);
        for (int k = 0; k < 4; ++k)
        {
            model::Block4 d;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    d[i][j] = t.BaseCoefC(c, 8 * mx + 4 * (k % 2) + j, 8 * my + 4 * (k / 2) + i);
            d[0][0] = f[k];
            const model::Block4 r = model::Transform4x4(d);
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) out.c[c][4 * (k / 2) + i][4 * (k % 2) + j] = r[i][j];
        }
    }
    return out;
}

TEST(H264DecBaseMode, SameResolutionIntraTakesTheBaseSamplesAndQps)
{
    std::mt19937 rng(11);
    TwoLayers t(3, 2, false);
    Fill(&t.interLayer, rng);
    Fill(&t.enhRecon, rng);
    for (uint32_t a = 0; a < t.base.numMbs; ++a)
    {
        t.base.mbs[a].mbType = RUX_H264_MB_I_16X16;
        t.base.mbs[a].qpY = static_cast<uint8_t>(20 + a);
        t.base.mbs[a].qpC = static_cast<uint8_t>(19 + a);
    }
    for (uint32_t a = 0; a < t.enh.numMbs; ++a)
    {
        t.Start(a, RUX_H264_MB_I_BL);
        ASSERT_EQ(RuxDecodeBaseModeMB(&t.enh, t.slice.get(), a, 0), 0u);
        EXPECT_EQ(t.enh.mbs[a].qpY, 20 + a);
        EXPECT_EQ(t.enh.mbs[a].qpC, 19 + a);
    }
    const RuxH264Picture& b = t.interLayer;
    for (uint32_t y = 0; y < b.height; ++y)
        for (uint32_t x = 0; x < b.width; ++x)
            ASSERT_EQ(t.EnhY(x, y), b.lumaStart[y * b.lumaPitch + x]) << x << "," << y;
    for (int c = 0; c < 2; ++c)
        for (uint32_t y = 0; y < b.height / 2; ++y)
            for (uint32_t x = 0; x < b.width / 2; ++x)
                ASSERT_EQ(t.EnhC(c, x, y), b.chromaStart[c][y * b.chromaPitch + x]);
}

// A residual-predicted macroblock of a skipped slice: motion-compensated prediction plus the base
// residual transformed once from the base coefficients; nonZero and residualNonZero follow the
// blocks that carry coefficients, per quadrant above codec version 2 with the 8x8 transform.
TEST(H264DecBaseMode, SameResolutionInterAddsTheTransformedBaseCoefficients)
{
    struct Case
    {
        uint16_t lumaBlocks;
        uint8_t transform8x8;
        uint32_t version;
        uint8_t singleLoop;
    };
    const Case cases[] = {
        {0xFFFF, 0, 2, 0}, {0x0001, 0, 2, 0}, {0x0020, 1, 2, 0},
        {0x0020, 1, 3, 0}, {0x8421, 0, 3, 0},
    };
    std::mt19937 rng(5);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.lumaBlocks);
        TwoLayers t(2, 2, false);
        Fill(&t.reference, rng);
        t.slice->activeCodecVersion = c.version;
        const uint32_t mbAddr = 3, mx = 1, my = 1;
        t.base.mbs[mbAddr].qpY = 33;
        t.base.mbs[mbAddr].qpC = 31;
        PutBaseCoefs(t, mx, my, c.lumaBlocks, rng);
        const ExpectedResidual r = ResidualOfCoefs(t, mx, my);
        RuxH264MbInfo& mb = t.Start(mbAddr, RUX_H264_MB_INFERRED_INTER);
        mb.transform8x8 = c.transform8x8;
        ASSERT_EQ(RuxDecodeBaseModeMB(&t.enh, t.slice.get(), mbAddr, c.singleLoop), 0u);
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                ASSERT_EQ(t.EnhY(16 * mx + x, 16 * my + y),
                          Clip(t.RefY(16 * mx + x, 16 * my + y) + r.y[y][x]))
                    << x << "," << y;
        for (int p = 0; p < 2; ++p)
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 8; ++x)
                    ASSERT_EQ(t.EnhC(p, 8 * mx + x, 8 * my + y),
                              Clip(t.RefC(p, 8 * mx + x, 8 * my + y) + r.c[p][y][x]));
        EXPECT_EQ(mb.qpY, 33);
        EXPECT_EQ(mb.qpC, 31);
        for (uint32_t b = 0; b < 16; ++b)
        {
            const uint32_t bx = b % 4, by = b / 4;
            bool residual = false;
            bool quadrant = false;
            for (uint32_t i = 0; i < 4; ++i)
                for (uint32_t j = 0; j < 4; ++j) residual |= r.y[4 * by + i][4 * bx + j] != 0;
            for (uint32_t o = 0; o < 16; ++o)
                if ((o % 4) / 2 == bx / 2 && (o / 4) / 2 == by / 2)
                    quadrant |= (c.lumaBlocks >> o) & 1;
            const bool perQuadrant = c.transform8x8 && c.version > 2;
            bool expectRnz = residual;
            if (perQuadrant)
            {
                expectRnz = false;
                for (uint32_t o = 0; o < 16; ++o)
                    if ((o % 4) / 2 == bx / 2 && (o / 4) / 2 == by / 2)
                    {
                        bool any = false;
                        for (uint32_t i = 0; i < 4; ++i)
                            for (uint32_t j = 0; j < 4; ++j)
                                any |= r.y[4 * (o / 4) + i][4 * (o % 4) + j] != 0;
                        expectRnz |= any;
                    }
            }
            EXPECT_EQ(mb.residualNonZero[b] != 0, expectRnz) << "raster block " << b;
            // nonZero is in block-index order, per quadrant under the 8x8 transform.
            const uint32_t index = 8 * (by / 2) + 4 * (bx / 2) + 2 * (by % 2) + (bx % 2);
            const bool coded = c.transform8x8 ? quadrant : ((c.lumaBlocks >> b) & 1) != 0;
            EXPECT_EQ(mb.nonZero[index] != 0, coded) << "raster block " << b;
        }
    }
}

TEST(H264DecBaseMode, RefusalsLeaveThePictureAlone)
{
    struct Case
    {
        const char* what;
        bool dyadic;
        uint8_t mbType;
        uint8_t sliceType;
        uint8_t tcoeff;
        uint32_t status;
    };
    const Case cases[] = {
        {"inter macroblock in an EI slice", false, RUX_H264_MB_INFERRED_INTER, RUX_CODEC_SLICE_EI,
         0, 31},
        {"level prediction in a dyadic layer", true, RUX_H264_MB_INFERRED_INTER, RUX_CODEC_SLICE_EP,
         1, 33},
        {"level prediction on an intra kind", false, RUX_H264_MB_I_BL, RUX_CODEC_SLICE_EP, 1, 33},
    };
    std::mt19937 rng(9);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TwoLayers t(2, 2, c.dyadic);
        Fill(&t.enhRecon, rng);
        Fill(&t.reference, rng);
        Fill(&t.interLayer, rng);
        t.enh.tcoeff_level_prediction_flag = c.tcoeff;
        t.slice->sliceHeader.slice_type = c.sliceType;
        const std::vector<uint8_t> before = t.Snapshot();
        t.Start(0, c.mbType);
        EXPECT_EQ(RuxDecodeBaseModeMB(&t.enh, t.slice.get(), 0, 0), c.status);
        EXPECT_EQ(t.Snapshot(), before);
    }
}
}  // namespace

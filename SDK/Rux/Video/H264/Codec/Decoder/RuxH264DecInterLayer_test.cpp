// Inter-layer macroblock reconstruction on a base layer and an enhancement layer of the same or of
// twice its size. Expected samples come from ITU-T H.264's equations typed here or in the
// transform model (scaling, 4x4 inverse transform, chroma DC, dyadic intra and residual
// upsampling of G.8.6), never from the decoder's own kernels.
#include "RuxH264DecInterLayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "RuxH264DecPictureParts.h"
#include "RuxH264DecReconstruct.h"
#include "RuxH264DecTestFixture.h"
#include "RuxH264DecoderTestLayers.h"
#include "RuxH264EncResPred.h"
#include "RuxH264InterLayerPred.h"
#include "RuxH264ResPredMbFixture.h"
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

void ClearResidualPicture(RuxH264Picture& p)
{
    for (uint32_t y = 0; y < p.height; ++y)
        std::fill_n(p.residualLumaStart[0] + y * p.lumaPitch, p.width, int16_t{0});
    for (int c = 0; c < 2; ++c)
        for (uint32_t y = 0; y < p.height / 2; ++y)
            std::fill_n(p.residualChromaStart[c] + y * p.chromaPitch, p.width / 2, int16_t{0});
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

    // extra: macroblock columns and rows the enhancement layer has beyond twice the base, as
    // positive right and bottom scaled reference-layer offsets give it.
    TwoLayers(uint32_t w, uint32_t h, bool twice, uint32_t extra = 0)
        : baseSps(RuxH264TestSps(w, h)),
          enhSps(RuxH264TestSps((twice ? 2 * w : w) + extra, (twice ? 2 * h : h) + extra)),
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
        // A decoded base layer has written its levels and kept coefficients everywhere; these
        // planes come from the allocator as they are.
        for (RuxH264Picture* p : {base.levelPic, base.residualPic})
            if (p)
                ClearResidualPicture(*p);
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
        RuxH264DecClearMacroblockBuffers(slice.get());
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
    std::vector<uint8_t> Snapshot() const { return RuxH264PictureSamples(enhRecon); }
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

// Both entries (a skipped slice, and a parsed or concealed macroblock) predict an inter-layer
// intra macroblock of a same-resolution layer from the base samples at the same place.
TEST(H264DecBaseMode, SameResolutionIntraTakesTheBaseSamplesAndQps)
{
    for (bool skipped : {true, false})
    {
        SCOPED_TRACE(skipped);
        std::mt19937 rng(11);
        TwoLayers t(3, 2, false);
        t.base.upperLayer = nullptr;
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
            const uint32_t status = skipped ? RuxDecodeBaseModeMB(&t.enh, t.slice.get(), a, 0)
                                            : RuxDecodeMB(&t.enh, t.slice.get(), a, 0);
            ASSERT_EQ(status, 0u);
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

// An enhancement layer one macroblock wider and taller than twice its 2 x 2 base (right and
// bottom offsets of 8): its last column and row lie over no base macroblock. There base mode is
// refused with 33 and the picture left alone, whichever entry decodes it; a parsed inter
// macroblock's residual prediction is off (ITU-T H.264 Annex G infers the flag 0 outside the
// reference layer), so it is the motion-compensated prediction alone. ASan sees any read past
// the base's four records.
TEST(H264DecBaseMode, MacroblocksBeyondTheBaseLayerTakeNothingFromIt)
{
    std::mt19937 rng(47);
    for (const auto& [mbX, mbY] : {std::pair{4u, 0u}, std::pair{0u, 4u}, std::pair{4u, 4u}})
    {
        SCOPED_TRACE(testing::Message() << "macroblock " << mbX << "," << mbY);
        TwoLayers t(2, 2, true, 1);
        ASSERT_EQ(t.enh.mbWidth, 5u);
        Fill(&t.enhRecon, rng);
        Fill(&t.reference, rng);
        Fill(&t.interLayer, rng);
        for (uint32_t a = 0; a < t.base.numMbs; ++a)
        {
            t.base.mbs[a].mbType = RUX_H264_MB_INTER;
            t.base.mbs[a].coded = 1;
        }
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 32; ++x) t.BaseCoefY(x, y) = 40;
        const uint32_t a = mbY * t.enh.mbWidth + mbX;
        for (bool skipped : {true, false})
            for (uint8_t kind : {uint8_t{RUX_H264_MB_I_BL}, uint8_t{RUX_H264_MB_INFERRED_INTER}})
            {
                SCOPED_TRACE(testing::Message()
                             << (skipped ? "skipped slice " : "parsed ") << int(kind));
                const std::vector<uint8_t> before = t.Snapshot();
                t.Start(a, kind);
                EXPECT_EQ(skipped ? RuxDecodeBaseModeMB(&t.enh, t.slice.get(), a, 0)
                                  : RuxDecodeMB(&t.enh, t.slice.get(), a, 0),
                          33u);
                EXPECT_EQ(t.Snapshot(), before);
            }
        RuxH264MbInfo& mb = t.Start(a, RUX_H264_MB_INTER);
        mb.base_mode_flag = 0;
        mb.residualPrediction = 1;
        ASSERT_EQ(RuxDecodeMB(&t.enh, t.slice.get(), a, 0), 0u);
        EXPECT_EQ(mb.residualPrediction, 0);
        for (uint32_t y = 16 * mbY; y < 16 * mbY + 16; ++y)
            for (uint32_t x = 16 * mbX; x < 16 * mbX + 16; ++x)
                ASSERT_EQ(t.EnhY(x, y), t.RefY(x, y)) << x << "," << y;
        for (int c = 0; c < 2; ++c)
            for (uint32_t y = 8 * mbY; y < 8 * mbY + 8; ++y)
                for (uint32_t x = 8 * mbX; x < 8 * mbX + 8; ++x)
                    ASSERT_EQ(t.EnhC(c, x, y), t.RefC(c, x, y)) << c << ":" << x << "," << y;
    }
}

// G.8.6.2 for a layer of twice the size without cropping: enhancement position 2m takes the base
// samples m - 2 .. m + 1 with the phase-12 filter, 2m + 1 the samples m - 1 .. m + 2 with the
// phase-4 filter (Table G-9), horizontally then vertically, (sum + 512) >> 10.
struct Taps
{
    int first;
    int w[4];
};
Taps LumaTaps(int e)
{
    const int m = e >> 1;
    if (e & 1)
        return {m - 1, {-3, 28, 8, -1}};
    return {m - 2, {-1, 8, 28, -3}};
}
// Chroma (chroma_phase_x_plus1_flag 1, chroma_phase_y_plus1 1): the bilinear filter (16 - p, p)
// at the same phases, (sum + 128) >> 8.
Taps ChromaTaps(int e)
{
    const int m = e >> 1;
    if (e & 1)
        return {m, {12, 4, 0, 0}};
    return {m - 1, {4, 12, 0, 0}};
}

int Upsampled(const uint8_t* plane, uint32_t pitch, int x, int y, bool chroma)
{
    const Taps h = chroma ? ChromaTaps(x) : LumaTaps(x);
    const Taps v = chroma ? ChromaTaps(y) : LumaTaps(y);
    int sum = 0;
    for (int j = 0; j < 4; ++j)
    {
        int temp = 0;
        for (int i = 0; i < 4; ++i)
            temp += h.w[i] * plane[(v.first + j) * static_cast<int>(pitch) + h.first + i];
        sum += v.w[j] * temp;
    }
    return chroma ? (sum + 128) >> 8 : (sum + 512) >> 10;
}

TEST(H264DecBaseMode, DyadicIntraIsTheUpsampledBaseWithTheSliceQps)
{
    std::mt19937 rng(21);
    TwoLayers t(4, 4, true);
    Fill(&t.interLayer, rng);
    for (uint32_t a = 0; a < t.base.numMbs; ++a)
    {
        t.base.mbs[a].mbType = RUX_H264_MB_I_16X16;
        t.base.mbs[a].qpY = 45;
        t.base.mbs[a].qpC = 39;
    }
    const RuxH264Picture& b = t.interLayer;
    // Enhancement macroblocks over the inner base macroblocks, whose neighbours are all intra.
    for (uint32_t ey = 2; ey < 6; ++ey)
        for (uint32_t ex = 2; ex < 6; ++ex)
        {
            const uint32_t a = ey * t.enh.mbWidth + ex;
            t.Start(a, RUX_H264_MB_I_BL);
            ASSERT_EQ(RuxDecodeBaseModeMB(&t.enh, t.slice.get(), a, 0), 0u);
            EXPECT_EQ(t.enh.mbs[a].qpY, 30);
            EXPECT_EQ(t.enh.mbs[a].qpC, 29);
            for (uint32_t y = 16 * ey; y < 16 * ey + 16; ++y)
                for (uint32_t x = 16 * ex; x < 16 * ex + 16; ++x)
                    ASSERT_EQ(t.EnhY(x, y), Clip(Upsampled(b.lumaStart, b.lumaPitch, x, y, false)))
                        << x << "," << y;
            for (int c = 0; c < 2; ++c)
                for (uint32_t y = 8 * ey; y < 8 * ey + 8; ++y)
                    for (uint32_t x = 8 * ex; x < 8 * ex + 8; ++x)
                        ASSERT_EQ(t.EnhC(c, x, y),
                                  Clip(Upsampled(b.chromaStart[c], b.chromaPitch, x, y, true)))
                            << c << ":" << x << "," << y;
        }
}

// G.8.6.3 for a layer of twice the size: each base 4x4 transform block becomes an 8x8 block by
// the bilinear filter at phases 12 and 4, positions outside the block replaced by its edge,
// (sum + 128) >> 8.
int UpsampledResidual(const int16_t* plane, uint32_t pitch, int x, int y)
{
    auto taps = [](int e, int* p0, int* p1, int* w0, int* w1)
    {
        const int block = 4 * (e / 8), m = (e % 8) >> 1;
        if (e & 1)
        {
            *p0 = block + m;
            *p1 = block + std::min(m + 1, 3);
            *w0 = 12;
            *w1 = 4;
        }
        else
        {
            *p0 = block + std::max(m - 1, 0);
            *p1 = block + m;
            *w0 = 4;
            *w1 = 12;
        }
    };
    int x0, x1, wx0, wx1, y0, y1, wy0, wy1;
    taps(x, &x0, &x1, &wx0, &wx1);
    taps(y, &y0, &y1, &wy0, &wy1);
    auto row = [&](int r)
    {
        return wx0 * plane[r * static_cast<int>(pitch) + x0] +
               wx1 * plane[r * static_cast<int>(pitch) + x1];
    };
    return (wy0 * row(y0) + wy1 * row(y1) + 128) >> 8;
}

// Both entries: a skipped slice, and a parsed or concealed macroblock without coefficients.
TEST(H264DecBaseMode, DyadicInterIsMotionPlusTheUpsampledBaseResidual)
{
    struct Case
    {
        const char* what;
        uint8_t baseType;
        bool weighted;
        bool residual;
        int16_t mvX;  // quarter samples, whole chroma samples too
        int16_t mvY;
    };
    const Case cases[] = {
        {"coded base macroblock", RUX_H264_MB_INTER, false, true, 0, 0},
        {"coded base macroblock, inherited motion", RUX_H264_MB_INTER, false, true, -16, -8},
        {"coded base macroblock, weighted", RUX_H264_MB_INTER, true, true, 0, 0},
        {"skipped base macroblock: no residual", RUX_H264_MB_P_SKIP, false, false, -8, -16},
    };
    std::mt19937 rng(31);
    for (bool skipped : {true, false})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(skipped);
            TwoLayers t(2, 2, true);
            Fill(&t.reference, rng);
            RuxH264MbInfo& baseMb = t.base.mbs[3];
            baseMb.mbType = c.baseType;
            baseMb.coded = c.baseType == RUX_H264_MB_INTER;
            std::uniform_int_distribution<int> value(-60, 60);
            for (uint32_t y = 16; y < 32; ++y)
                for (uint32_t x = 16; x < 32; ++x)
                    t.BaseCoefY(x, y) = static_cast<int16_t>(value(rng));
            for (int p = 0; p < 2; ++p)
                for (uint32_t y = 8; y < 16; ++y)
                    for (uint32_t x = 8; x < 16; ++x)
                        t.BaseCoefC(p, x, y) = static_cast<int16_t>(value(rng));
            t.pps.weighted_pred_flag = c.weighted;
            RuxH264SliceHeader& h = t.slice->sliceHeader;
            h.luma_log2_weight_denom = 5;
            h.luma_weight_l0_flag[0] = c.weighted;
            h.luma_weight_l0[0] = 40;
            h.luma_offset_l0[0] = -7;
            const RuxH264Picture& res = *t.base.residualPic;
            for (uint32_t ey = 2; ey < 4; ++ey)
                for (uint32_t ex = 2; ex < 4; ++ex)
                {
                    const uint32_t a = ey * t.enh.mbWidth + ex;
                    RuxH264MbInfo& mb = t.Start(a, RUX_H264_MB_INFERRED_INTER);
                    for (auto& v : mb.mv)
                    {
                        v[0] = c.mvX;
                        v[1] = c.mvY;
                    }
                    const int dx = c.mvX / 4, dy = c.mvY / 4;
                    const uint32_t status = skipped
                                                ? RuxDecodeBaseModeMB(&t.enh, t.slice.get(), a, 0)
                                                : RuxDecodeMB(&t.enh, t.slice.get(), a, 0);
                    ASSERT_EQ(status, 0u);
                    for (uint32_t y = 16 * ey; y < 16 * ey + 16; ++y)
                        for (uint32_t x = 16 * ex; x < 16 * ex + 16; ++x)
                        {
                            int pred = t.RefY(x + dx, y + dy);
                            if (c.weighted)
                                pred = Clip(((pred * 40 + 16) >> 5) - 7);
                            const int r = c.residual ? UpsampledResidual(res.residualLumaStart[0],
                                                                         res.lumaPitch, x, y)
                                                     : 0;
                            ASSERT_EQ(t.EnhY(x, y), Clip(pred + r)) << x << "," << y;
                        }
                    for (int p = 0; p < 2; ++p)
                        for (uint32_t y = 8 * ey; y < 8 * ey + 8; ++y)
                            for (uint32_t x = 8 * ex; x < 8 * ex + 8; ++x)
                            {
                                const int r = c.residual
                                                  ? UpsampledResidual(res.residualChromaStart[p],
                                                                      res.chromaPitch, x, y)
                                                  : 0;
                                ASSERT_EQ(t.EnhC(p, x, y),
                                          Clip(t.RefC(p, x + dx / 2, y + dy / 2) + r));
                            }
                }
        }
}

// The quality chain walk's fold of a same-resolution layer x over its base y: every covered
// block of y becomes its scaled levels, of x its scaled levels plus y's; the chroma DC positions
// of x take the combined DC values. k = 0 covers the whole macroblock, k = 1 one quadrant.
TEST(H264DecQualityChain, FoldCoversTheWholeMacroblockAtTheSameResolution)
{
    for (uint32_t k : {0u, 1u})
    {
        SCOPED_TRACE(k);
        std::mt19937 rng(41 + k);
        TwoLayers t(2, 2, false);
        ASSERT_TRUE(RuxH264SLyrDataConstructInterLayerPictures(&t.enh));
        RuxH264SQLyrData* x = &t.enh;
        RuxH264SQLyrData* y = &t.base;
        const uint32_t mbIdx = 3;
        x->mbs[mbIdx].qpY = 28;
        x->mbs[mbIdx].qpC = 27;
        x->mbs[mbIdx].cbp = 0x20;
        y->mbs[mbIdx].qpY = 34;
        y->mbs[mbIdx].qpC = 32;
        std::uniform_int_distribution<int> level(-20, 20);
        const RuxH264SQLyrData* layers[2] = {x, y};
        for (const RuxH264SQLyrData* l : layers)
        {
            const RuxH264Picture* lv = l->levelPic;
            const RuxH264Picture* rs = l->residualPic;
            for (uint32_t r = 16; r < 32; ++r)
                for (uint32_t c = 16; c < 32; ++c)
                {
                    lv->residualLumaStart[0][r * lv->lumaPitch + c] =
                        static_cast<int16_t>(level(rng));
                    rs->residualLumaStart[0][r * rs->lumaPitch + c] = 7777;
                }
            for (int p = 0; p < 2; ++p)
                for (uint32_t r = 8; r < 16; ++r)
                    for (uint32_t c = 8; c < 16; ++c)
                    {
                        lv->residualChromaStart[p][r * lv->chromaPitch + c] =
                            static_cast<int16_t>(level(rng));
                        rs->residualChromaStart[p][r * rs->chromaPitch + c] = 7777;
                    }
        }
        // The current macroblock two layers up, over quadrant (1, 0) when k is 1.
        t.slice->mbX = k == 0 ? 1 : 3;
        t.slice->mbY = k == 0 ? 1 : 2;
        ASSERT_EQ(RuxAddQualityLayerCoefs(x, y, t.slice.get(), mbIdx, k), 0u);

        auto lumaLevels = [](const RuxH264SQLyrData* l, int bx, int by)
        {
            model::Block4 b;
            const RuxH264Picture* p = l->levelPic;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    b[i][j] =
                        p->residualLumaStart[0][(16 + 4 * by + i) * p->lumaPitch + 16 + 4 * bx + j];
            return b;
        };
        for (int by = 0; by < 4; ++by)
            for (int bx = 0; bx < 4; ++bx)
            {
                const bool covered = k == 0 || (bx / 2 == 1 && by / 2 == 0);
                const model::Block4 sy = model::Scale4x4(lumaLevels(y, bx, by), 34, false);
                const model::Block4 sx = model::Scale4x4(lumaLevels(x, bx, by), 28, false);
                for (int i = 0; i < 4; ++i)
                    for (int j = 0; j < 4; ++j)
                    {
                        const uint32_t at =
                            (16 + 4 * by + i) * x->residualPic->lumaPitch + 16 + 4 * bx + j;
                        const int gotY = y->residualPic->residualLumaStart[0][at];
                        const int gotX = x->residualPic->residualLumaStart[0][at];
                        ASSERT_EQ(gotY, covered ? sy[i][j] : 7777) << bx << "," << by;
                        ASSERT_EQ(gotX, covered ? sx[i][j] + sy[i][j] : 7777) << bx << "," << by;
                    }
            }
        for (int p = 0; p < 2; ++p)
        {
            auto dcOf = [&](const RuxH264SQLyrData* l)
            {
                const RuxH264Picture* lv = l->levelPic;
                std::array<int, 4> v;
                for (int b = 0; b < 4; ++b)
                    v[b] = lv->residualChromaStart[p][(8 + 4 * (b / 2)) * lv->chromaPitch + 8 +
                                                      4 * (b % 2)];
                std::array<int, 4> h = {v[0] + v[1] + v[2] + v[3], v[0] - v[1] + v[2] - v[3],
                                        v[0] + v[1] - v[2] - v[3], v[0] - v[1] - v[2] + v[3]};
                for (int& e : h) e >>= 1;
                return h;
            };
            const std::array<int, 4> dX = dcOf(x), dY = dcOf(y);
            std::array<int, 4> d;
            for (int i = 0; i < 4; ++i) d[i] = dX[i] + dY[i];  // x codes chroma (cbp 0x20)
            const std::array<int, 4> combined = {
                (d[0] + d[1] + d[2] + d[3]) >> 1, (d[0] - d[1] + d[2] - d[3]) >> 1,
                (d[0] + d[1] - d[2] - d[3]) >> 1, (d[0] - d[1] - d[2] + d[3]) >> 1};
            for (int b = 0; b < 4; ++b)
            {
                const bool covered = k == 0 || b == 1;
                const uint32_t at =
                    (8 + 4 * (b / 2)) * x->residualPic->chromaPitch + 8 + 4 * (b % 2);
                ASSERT_EQ(x->residualPic->residualChromaStart[p][at], covered ? combined[b] : 7777)
                    << p << ":" << b;
            }
        }
    }
}

// ---- Parsed macroblocks (RuxDecodeMB) ----

// Puts a 4x4 block of levels at raster block (bx, by) of the slice context's luma buffers.
void PutSliceLevels(RuxH264SliceContext* slice, int bx, int by, const model::Block4& b)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            slice->coefY[2 * (by / 2) + bx / 2][8 * (4 * (by % 2) + i) + 4 * (bx % 2) + j] =
                static_cast<int16_t>(b[i][j]);
}

model::Block4 RandomBlock(std::mt19937& rng, int range)
{
    std::uniform_int_distribution<int> v(-range, range);
    model::Block4 b;
    for (auto& row : b)
        for (int& e : row) e = v(rng);
    return b;
}

// A same-resolution macroblock that codes nothing of its own takes the base macroblock's QPs
// into its record, while its own scaling (here an Intra_16x16 DC) still uses the slice QP.
TEST(H264DecInterLayerMb, CodedNothingTakesTheBaseQpsButScalesWithTheSliceQp)
{
    for (uint8_t baseMode : {1, 0})
    {
        SCOPED_TRACE(static_cast<int>(baseMode));
        std::mt19937 rng(51);
        TwoLayers t(2, 2, false);
        t.base.upperLayer = nullptr;  // the enhancement layer is the target
        t.slice->sliceHeader.slice_type = RUX_CODEC_SLICE_EI;
        t.slice->qp = 20;
        t.base.mbs[0].qpY = 40;
        t.base.mbs[0].qpC = 37;
        RuxH264MbInfo& mb = t.Start(0, RUX_H264_MB_I_16X16);
        mb.base_mode_flag = baseMode;
        mb.residualPrediction = 0;
        mb.intraPredModes[0] = 2;  // DC: 128 without neighbours
        mb.intraChromaPredMode = 0;
        model::Block4 dc;
        std::uniform_int_distribution<int> v(-40, 40);
        for (int i = 0; i < 16; ++i)
        {
            dc[i / 4][i % 4] = v(rng);
            t.slice->dcIntraY[i] = static_cast<int16_t>(dc[i / 4][i % 4]);
        }
        ASSERT_EQ(RuxDecodeMB(&t.enh, t.slice.get(), 0, 0), 0u);
        EXPECT_EQ(mb.qpY, baseMode ? 40 : 20);
        EXPECT_EQ(mb.qpC, baseMode ? 37 : 20);
        const model::Block4 dcY = model::LumaDc(dc, 20);
        for (int by = 0; by < 4; ++by)
            for (int bx = 0; bx < 4; ++bx)
            {
                model::Block4 d{};
                d[0][0] = dcY[by][bx];
                const model::Block4 r = model::Transform4x4(d);
                for (int i = 0; i < 4; ++i)
                    for (int j = 0; j < 4; ++j)
                        ASSERT_EQ(t.EnhY(4 * bx + j, 4 * by + i), Clip(128 + r[i][j]));
            }
    }
}

// Level prediction: the base levels, rescaled by the QP difference, join the parsed levels
// before scaling: unchanged at equal QPs, doubled with a base QP 6 higher.
TEST(H264DecInterLayerMb, LevelPredictionAddsTheRescaledBaseLevels)
{
    struct Case
    {
        int baseQp;
        int factor;
    };
    for (const Case& c : {Case{28, 1}, Case{34, 2}})
    {
        SCOPED_TRACE(c.baseQp);
        std::mt19937 rng(61);
        TwoLayers t(2, 2, false);
        t.base.upperLayer = nullptr;
        Fill(&t.reference, rng);
        t.enh.tcoeff_level_prediction_flag = 1;
        t.slice->qp = 28;
        const uint32_t a = 3;
        t.base.mbs[a].qpY = static_cast<uint8_t>(c.baseQp);
        t.base.mbs[a].qpC = static_cast<uint8_t>(c.baseQp);
        const RuxH264Picture* bl = t.base.levelPic;
        for (uint32_t y = 16; y < 32; ++y)
            std::memset(bl->residualLumaStart[0] + y * bl->lumaPitch + 16, 0, 32);
        for (int p = 0; p < 2; ++p)
            for (uint32_t y = 8; y < 16; ++y)
                std::memset(bl->residualChromaStart[p] + y * bl->chromaPitch + 8, 0, 16);
        const model::Block4 own = RandomBlock(rng, 6), baseLevels = RandomBlock(rng, 6);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                bl->residualLumaStart[0][(16 + 4 + i) * bl->lumaPitch + 16 + 4 + j] =
                    static_cast<int16_t>(baseLevels[i][j]);
        RuxH264MbInfo& mb = t.Start(a, RUX_H264_MB_INTER);
        mb.residualPrediction = 0;
        mb.base_mode_flag = 0;
        t.slice->cbpY = 1;
        PutSliceLevels(t.slice.get(), 1, 1, own);
        ASSERT_EQ(RuxDecodeMB(&t.enh, t.slice.get(), a, 0), 0u);
        model::Block4 sum;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) sum[i][j] = own[i][j] + c.factor * baseLevels[i][j];
        const model::Block4 r = model::Transform4x4(model::Scale4x4(sum, 28, false));
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x)
            {
                const bool inBlock = x >= 4 && y >= 4;
                const int residual = inBlock ? r[y - 4][x - 4] : 0;
                ASSERT_EQ(t.EnhY(16 + x, 16 + y), Clip(t.RefY(16 + x, 16 + y) + residual))
                    << x << "," << y;
            }
    }
}

// Single-loop decoding of a lower layer: inter macroblocks are parsed but neither predicted nor
// reconstructed, their levels stay for the layer above, and P_Skip returns at once.
TEST(H264DecInterLayerMb, SingleLoopLowerLayerInterIsNotReconstructed)
{
    for (uint8_t type : {RUX_H264_MB_INTER, RUX_H264_MB_P_SKIP})
    {
        SCOPED_TRACE(static_cast<int>(type));
        std::mt19937 rng(71);
        TwoLayers t(2, 2, false);
        Fill(&t.baseRecon, rng);
        Fill(&t.reference, rng);
        const RuxH264Picture* recon = &t.baseRecon;
        std::vector<uint8_t> before(recon->lumaBuffer,
                                    recon->lumaBuffer + recon->lumaPitch * (recon->height + 64));
        const uint32_t a = 2;
        RuxH264StartMacroblock(t.slice.get(), a, t.base.avail[a], t.base.mbWidth);
        RuxH264MbInfo& mb = t.base.mbs[a];
        mb.mbType = type;
        mb.partition = type == RUX_H264_MB_P_SKIP ? 9 : 0;
        t.slice->cbpY = type == RUX_H264_MB_INTER ? 0xF : 0;
        const RuxH264Picture* lv = t.base.levelPic;
        const model::Block4 levels = RandomBlock(rng, 9);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                lv->residualLumaStart[0][(16 + i) * lv->lumaPitch + 4 + j] =
                    static_cast<int16_t>(levels[i][j]);
        ASSERT_EQ(RuxDecodeMB(&t.base, t.slice.get(), a, 1), 0u);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), recon->lumaBuffer));
        // The parsed levels are there unscaled for the layer above (no Intra_16x16 DC to add).
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                ASSERT_EQ(lv->residualLumaStart[0][(16 + i) * lv->lumaPitch + 4 + j], levels[i][j]);
    }
}

// A layer without a base keeps the residualNonZero bytes its record has; with a base they
// follow the final residual.
TEST(H264DecInterLayerMb, ResidualNonZeroIsLeftAloneWithoutABase)
{
    std::mt19937 rng(81);
    TwoLayers t(2, 2, false);
    Fill(&t.reference, rng);
    const uint32_t a = 1;
    RuxH264StartMacroblock(t.slice.get(), a, t.base.avail[a], t.base.mbWidth);
    RuxH264MbInfo& mb = t.base.mbs[a];
    mb.mbType = RUX_H264_MB_INTER;
    mb.partition = 0;
    std::memset(mb.residualNonZero, 0xAB, sizeof mb.residualNonZero);
    ASSERT_EQ(RuxDecodeMB(&t.base, t.slice.get(), a, 0), 0u);
    for (uint8_t v : mb.residualNonZero) EXPECT_EQ(v, 0xAB);

    t.base.upperLayer = nullptr;
    RuxH264MbInfo& upper = t.Start(a, RUX_H264_MB_INTER);
    upper.residualPrediction = 0;
    std::memset(upper.residualNonZero, 0xAB, sizeof upper.residualNonZero);
    t.slice->cbpY = 1;
    PutSliceLevels(t.slice.get(), 1, 0, RandomBlock(rng, 5));
    ASSERT_EQ(RuxDecodeMB(&t.enh, t.slice.get(), a, 0), 0u);
    for (uint32_t b = 0; b < 16; ++b) EXPECT_EQ(upper.residualNonZero[b] != 0, b == 1) << b;
}

// Streams from peers may carry tcoeff_level_prediction_flag anywhere: random levels on every
// kind and layer position decode or are refused, never touching memory outside the layers.
TEST(H264DecInterLayerMb, LevelPredictionStreamsNeverFault)
{
    std::mt19937 rng(91);
    for (bool dyadic : {false, true})
        for (bool upper : {false, true})
            for (uint8_t type : {RUX_H264_MB_INTER, RUX_H264_MB_I_BL, RUX_H264_MB_I_16X16,
                                 RUX_H264_MB_I_NXN_4X4, RUX_H264_MB_P_SKIP})
            {
                TwoLayers t(2, 2, dyadic);
                RuxH264SQLyrData third{};
                if (upper)
                {
                    ASSERT_TRUE(RuxH264SLyrDataConstructInterLayerPictures(&t.enh));
                    third.sMode = RUX_H264_SMODE_OneToOne;
                    t.enh.upperLayer = &third;
                }
                Fill(&t.reference, rng);
                Fill(&t.interLayer, rng);
                for (const RuxH264Picture* p : {t.base.levelPic, t.enh.levelPic})
                    if (p)
                        for (uint32_t y = 0; y < p->height; ++y)
                            for (uint32_t x = 0; x < p->width; ++x)
                                p->residualLumaStart[0][y * p->lumaPitch + x] =
                                    static_cast<int16_t>(rng() % 4000) - 2000;
                t.enh.tcoeff_level_prediction_flag = 1;
                for (uint32_t a = 0; a < t.enh.numMbs; ++a)
                {
                    t.base.mbs[a % t.base.numMbs].qpY = static_cast<uint8_t>(rng() % 52);
                    RuxH264MbInfo& mb = t.Start(a, type);
                    mb.partition = type == RUX_H264_MB_P_SKIP ? 9 : static_cast<uint8_t>(rng() % 2);
                    mb.transform8x8 = rng() & 1;
                    t.slice->cbpY = static_cast<uint8_t>(rng() % 16);
                    t.slice->cbpC = static_cast<uint8_t>(rng() % 3);
                    t.slice->qp = static_cast<uint8_t>(rng() % 52);
                    for (int b = 0; b < 16; ++b)
                        PutSliceLevels(t.slice.get(), b % 4, b / 4, RandomBlock(rng, 3000));
                    const uint32_t status = RuxDecodeMB(&t.enh, t.slice.get(), a, rng() & 1);
                    if (dyadic)
                    {
                        EXPECT_EQ(status, 33u);
                    }
                }
                t.enh.upperLayer = nullptr;
            }
}

// One residual-predicted macroblock through the encoder's reconstruction kernel and through the
// decoder: the same samples, and the same blocks flagged in nonZero.
TEST(H264DecInterLayerMb, ResidualPredictedMacroblockAgreesWithTheEncoderKernel)
{
    for (uint32_t version : {2u, 3u})
        for (uint32_t seed : {1u, 2u, 3u})
        {
            SCOPED_TRACE(version * 100 + seed);
            const RuxH264ResPredMbFixture f = RuxH264MakeResPredMbFixture(seed);

            std::unique_ptr<RuxH264SliceContext> enc(new RuxH264SliceContext{});
            enc->invTransform4x4 = RuxH264Idct4x4;
            std::memcpy(enc->predY, f.predY, sizeof f.predY);
            std::memcpy(enc->predU, f.predU, sizeof f.predU);
            std::memcpy(enc->predV, f.predV, sizeof f.predV);
            std::memcpy(enc->coefY, f.levelsY, sizeof f.levelsY);
            std::memcpy(enc->coefU, f.levelsU, sizeof f.levelsU);
            std::memcpy(enc->coefV, f.levelsV, sizeof f.levelsV);
            std::memcpy(enc->dcU, f.dcU, sizeof f.dcU);
            std::memcpy(enc->dcV, f.dcV, sizeof f.dcV);
            int16_t coefY[256], coefU[64], coefV[64];
            uint8_t recY[256], recU[64], recV[64], encNonZero[16];
            const RuxH264EncMbPlanes<const int16_t> bl = {f.baseY, f.baseU, f.baseV, 16, 8};
            const RuxH264EncMbPlanes<int16_t> area = {coefY, coefU, coefV, 16, 8};
            const RuxH264EncMbPlanes<uint8_t> rec = {recY, recU, recV, 16, 8};
            RuxReconResPredMb_(bl, area, area, rec, enc.get(), f.qp, f.qpc, 0, version, encNonZero);

            TwoLayers t(2, 2, false);
            t.base.upperLayer = nullptr;
            t.slice->qp = static_cast<uint8_t>(f.qp);
            t.slice->activeCodecVersion = version;
            const uint32_t a = 3, mx = 1, my = 1;
            for (uint32_t y = 0; y < 16; ++y)
                for (uint32_t x = 0; x < 16; ++x)
                {
                    t.reference.lumaStart[(16 * my + y) * t.reference.lumaPitch + 16 * mx + x] =
                        f.predY[16 * y + x];
                    t.BaseCoefY(16 * mx + x, 16 * my + y) = f.baseY[16 * y + x];
                }
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 8; ++x)
                {
                    const uint32_t at = (8 * my + y) * t.reference.chromaPitch + 8 * mx + x;
                    t.reference.chromaStart[0][at] = f.predU[8 * y + x];
                    t.reference.chromaStart[1][at] = f.predV[8 * y + x];
                    t.BaseCoefC(0, 8 * mx + x, 8 * my + y) = f.baseU[8 * y + x];
                    t.BaseCoefC(1, 8 * mx + x, 8 * my + y) = f.baseV[8 * y + x];
                }
            RuxH264MbInfo& mb = t.Start(a, RUX_H264_MB_INTER);
            mb.base_mode_flag = 0;
            std::memcpy(t.slice->coefY, f.levelsY, sizeof f.levelsY);
            std::memcpy(t.slice->coefU, f.levelsU, sizeof f.levelsU);
            std::memcpy(t.slice->coefV, f.levelsV, sizeof f.levelsV);
            std::memcpy(t.slice->dcU, f.dcU, sizeof f.dcU);
            std::memcpy(t.slice->dcV, f.dcV, sizeof f.dcV);
            t.slice->cbpY = 0xF;
            t.slice->cbpC = 2;
            ASSERT_EQ(RuxDecodeMB(&t.enh, t.slice.get(), a, 0), 0u);

            for (uint32_t y = 0; y < 16; ++y)
                for (uint32_t x = 0; x < 16; ++x)
                    ASSERT_EQ(t.EnhY(16 * mx + x, 16 * my + y), recY[16 * y + x]) << x << "," << y;
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 8; ++x)
                {
                    ASSERT_EQ(t.EnhC(0, 8 * mx + x, 8 * my + y), recU[8 * y + x]);
                    ASSERT_EQ(t.EnhC(1, 8 * mx + x, 8 * my + y), recV[8 * y + x]);
                }
            bool someZero = false;
            for (uint32_t k = 0; k < 16; ++k)
            {
                EXPECT_EQ(mb.nonZero[k] != 0, encNonZero[k] != 0) << k;
                someZero |= encNonZero[k] == 0;
            }
            EXPECT_TRUE(someZero) << "the fixture leaves some blocks empty";
        }
}

// ---- Three dyadic layers ----

// A layer of twice the size over the base of TwoLayers (2 x 2 macroblocks over the enhancement's
// 4 x 4): one macroblock, built as the decoder builds a layer with an upper layer.
struct ThreeLayers
{
    TwoLayers t{2, 2, true};
    RuxH264Sps bottomSps = RuxH264TestSps(1, 1);
    RuxH264SQLyrData bottom{};

    ThreeLayers()
    {
        bottom.sps = &bottomSps;
        bottom.pps = &t.pps;
        bottom.upperLayer = &t.base;
        bottom.sMode = RUX_H264_SMODE_OneToOne;
        t.base.baseLayer = &bottom;
        t.base.sMode = RUX_H264_SMODE_OneToTwo;
        t.base.DQId = 16;
        t.enh.DQId = 32;
        EXPECT_NE(RuxH264SLyrDataConstructBuffers(&bottom, t.allocator.get()), nullptr);
        EXPECT_TRUE(RuxH264SLyrDataConstructInterLayerPictures(&bottom));
    }
    ~ThreeLayers() { RuxH264SLyrDataDestructBuffers(&bottom); }
};

// Random levels into a layer's coefficient picture at macroblock (mx, my): AC levels in -range ..
// range, and at each chroma block's position 0 a DC value as the chroma DC transform leaves it.
void PutLevels(const RuxH264Picture* levels, uint32_t mx, uint32_t my, int range, std::mt19937& rng)
{
    std::uniform_int_distribution<int> level(-range, range), dc(-150, 150);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            levels->residualLumaStart[0][(16 * my + y) * levels->lumaPitch + 16 * mx + x] =
                static_cast<int16_t>(level(rng));
    for (int c = 0; c < 2; ++c)
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x)
                levels->residualChromaStart[c][(8 * my + y) * levels->chromaPitch + 8 * mx + x] =
                    static_cast<int16_t>(x % 4 == 0 && y % 4 == 0 ? dc(rng) : level(rng));
}

// One residual plane as the standard decodes a macroblock's levels: each 4x4 block scaled
// (8.5.12.1, the chroma DC value given) and transformed (8.5.12.2).
struct ResidualPlane
{
    std::vector<int16_t> samples;
    uint32_t pitch;

    explicit ResidualPlane(uint32_t size) : samples(size * size, 0), pitch(size) {}
    int16_t& at(uint32_t x, uint32_t y) { return samples[y * pitch + x]; }

    void Decode(const int16_t* levels, uint32_t levelPitch, uint32_t x0, uint32_t y0, uint32_t size,
                int qp, bool chroma)
    {
        for (uint32_t by = 0; by < size; by += 4)
            for (uint32_t bx = 0; bx < size; bx += 4)
            {
                model::Block4 c;
                for (uint32_t i = 0; i < 4; ++i)
                    for (uint32_t j = 0; j < 4; ++j)
                        c[i][j] = levels[(y0 + by + i) * levelPitch + x0 + bx + j];
                const model::Block4 r = model::Transform4x4(model::Scale4x4(c, qp, chroma));
                for (uint32_t i = 0; i < 4; ++i)
                    for (uint32_t j = 0; j < 4; ++j)
                        at(x0 + bx + j, y0 + by + i) = static_cast<int16_t>(r[i][j]);
            }
    }
    // G.8.6.3's upsampled residual of the plane below at this plane's area, added.
    void AddUpsampled(const ResidualPlane& below, uint32_t x0, uint32_t y0, uint32_t size)
    {
        for (uint32_t y = y0; y < y0 + size; ++y)
            for (uint32_t x = x0; x < x0 + size; ++x)
                at(x, y) = static_cast<int16_t>(
                    at(x, y) + UpsampledResidual(below.samples.data(), below.pitch, x, y));
    }
};

// Single-loop decoding of the top of three dyadic layers whose inferred macroblocks all predict
// their residual (a skipped slice, and parsed macroblocks without levels): over a middle
// macroblock that predicted its own residual the prediction is the upsampled accumulated
// residual of that layer, its own levels' residual plus the upsampled residual of the lowest
// layer (G.8.6.3 twice), both decoded here from the levels with the model transform. A second
// picture with other lowest-layer levels shows the rebuilt chroma blocks are not carried over.
TEST(H264DecBaseMode, ThreeDyadicLayersPredictTheAccumulatedResidual)
{
    struct Middle
    {
        bool coded;
        bool predicted;
        uint8_t qp;
    };
    // Middle macroblocks 0..3: own levels and the lowest layer's; the lowest layer's alone; own
    // alone; both at another QP.
    const Middle middle[4] = {
        {true, true, 26}, {false, true, 30}, {true, false, 28}, {true, true, 33}};
    for (bool skipped : {true, false})
    {
        SCOPED_TRACE(skipped);
        std::mt19937 rng(43);
        ThreeLayers l;
        TwoLayers& t = l.t;
        Fill(&t.reference, rng);
        RuxH264MbInfo& lowest = l.bottom.mbs[0];
        lowest.mbType = RUX_H264_MB_INTER;
        lowest.coded = 1;
        lowest.qpY = 27;
        lowest.qpC = 27;
        for (uint32_t m = 0; m < 4; ++m)
        {
            RuxH264MbInfo& mb = t.base.mbs[m];
            mb.mbType = RUX_H264_MB_INTER;
            mb.coded = middle[m].coded;
            mb.residualPrediction = middle[m].predicted;
            mb.qpY = mb.qpC = middle[m].qp;
            if (middle[m].coded)
                PutLevels(t.base.levelPic, m % 2, m / 2, 2, rng);
        }
        for (int picture = 0; picture < 2; ++picture)
        {
            SCOPED_TRACE(picture);
            // A new picture of every lower layer, as the decoder starts one.
            RuxH264DecResetPictureState(&l.bottom);
            RuxH264DecResetPictureState(&t.base);
            PutLevels(l.bottom.levelPic, 0, 0, 3, rng);

            const RuxH264Picture* lv0 = l.bottom.levelPic;
            const RuxH264Picture* lv1 = t.base.levelPic;
            ResidualPlane r0y(16), r1y(32);
            ResidualPlane r0c[2] = {ResidualPlane(8), ResidualPlane(8)};
            ResidualPlane r1c[2] = {ResidualPlane(16), ResidualPlane(16)};
            r0y.Decode(lv0->residualLumaStart[0], lv0->lumaPitch, 0, 0, 16, lowest.qpY, false);
            for (int c = 0; c < 2; ++c)
                r0c[c].Decode(lv0->residualChromaStart[c], lv0->chromaPitch, 0, 0, 8, lowest.qpC,
                              true);
            for (uint32_t m = 0; m < 4; ++m)
            {
                const uint32_t mx = m % 2, my = m / 2;
                if (middle[m].coded)
                {
                    r1y.Decode(lv1->residualLumaStart[0], lv1->lumaPitch, 16 * mx, 16 * my, 16,
                               middle[m].qp, false);
                    for (int c = 0; c < 2; ++c)
                        r1c[c].Decode(lv1->residualChromaStart[c], lv1->chromaPitch, 8 * mx, 8 * my,
                                      8, middle[m].qp, true);
                }
                if (!middle[m].predicted)
                    continue;
                r1y.AddUpsampled(r0y, 16 * mx, 16 * my, 16);
                for (int c = 0; c < 2; ++c) r1c[c].AddUpsampled(r0c[c], 8 * mx, 8 * my, 8);
            }

            for (uint32_t a = 0; a < 16; ++a)
            {
                t.Start(a, RUX_H264_MB_INFERRED_INTER);
                const uint32_t status = skipped ? RuxDecodeBaseModeMB(&t.enh, t.slice.get(), a, 1)
                                                : RuxDecodeMB(&t.enh, t.slice.get(), a, 1);
                ASSERT_EQ(status, 0u) << a;
            }
            for (uint32_t y = 0; y < 64; ++y)
                for (uint32_t x = 0; x < 64; ++x)
                    ASSERT_EQ(t.EnhY(x, y),
                              Clip(t.RefY(x, y) + UpsampledResidual(r1y.samples.data(), 32, x, y)))
                        << x << "," << y;
            for (int c = 0; c < 2; ++c)
                for (uint32_t y = 0; y < 32; ++y)
                    for (uint32_t x = 0; x < 32; ++x)
                        ASSERT_EQ(t.EnhC(c, x, y),
                                  Clip(t.RefC(c, x, y) +
                                       UpsampledResidual(r1c[c].samples.data(), 16, x, y)))
                            << c << ":" << x << "," << y;
        }
    }
}

// A third residual-predicting dyadic step (the lowest macroblock predicted its residual from a
// layer further down) is not rebuilt: refused, the picture intact. Without residual prediction in
// the middle the lowest layer is not read and the macroblock decodes.
TEST(H264DecBaseMode, ThirdResidualPredictingDyadicStepIsRefused)
{
    for (bool skipped : {true, false})
        for (bool middlePredicted : {true, false})
        {
            SCOPED_TRACE(skipped);
            SCOPED_TRACE(middlePredicted);
            std::mt19937 rng(47);
            ThreeLayers l;
            TwoLayers& t = l.t;
            Fill(&t.reference, rng);
            Fill(&t.enhRecon, rng);
            l.bottom.mbs[0].mbType = RUX_H264_MB_INTER;
            l.bottom.mbs[0].coded = 1;
            l.bottom.mbs[0].residualPrediction = 1;
            t.base.mbs[0].mbType = RUX_H264_MB_INTER;
            t.base.mbs[0].coded = 1;
            t.base.mbs[0].residualPrediction = middlePredicted;
            const std::vector<uint8_t> before = t.Snapshot();
            t.Start(0, RUX_H264_MB_INFERRED_INTER);
            const uint32_t status = skipped ? RuxDecodeBaseModeMB(&t.enh, t.slice.get(), 0, 1)
                                            : RuxDecodeMB(&t.enh, t.slice.get(), 0, 1);
            EXPECT_EQ(status, middlePredicted ? 33u : 0u);
            if (middlePredicted)
            {
                EXPECT_EQ(t.Snapshot(), before);
            }
        }
}

// A layer of twice the size over a quality layer whose own base is a quality layer with a base:
// a chain the residual resampler does not take. The macroblock is refused, the picture intact.
TEST(H264DecBaseMode, DeeperBaseChainIsRefused)
{
    for (bool skipped : {true, false})
    {
        SCOPED_TRACE(skipped);
        std::mt19937 rng(13);
        TwoLayers t(2, 2, true);
        RuxH264SQLyrData below{}, bottom{};
        below.sMode = RUX_H264_SMODE_OneToOne;
        below.baseLayer = &bottom;
        t.base.baseLayer = &below;
        t.base.DQId = 1;
        Fill(&t.reference, rng);
        Fill(&t.enhRecon, rng);
        t.base.mbs[0].mbType = RUX_H264_MB_INTER;
        t.base.mbs[0].coded = 1;
        const std::vector<uint8_t> before = t.Snapshot();
        t.Start(0, RUX_H264_MB_INFERRED_INTER);
        const uint32_t status = skipped ? RuxDecodeBaseModeMB(&t.enh, t.slice.get(), 0, 0)
                                        : RuxDecodeMB(&t.enh, t.slice.get(), 0, 0);
        EXPECT_EQ(status, 33u);
        EXPECT_EQ(t.Snapshot(), before);
    }
}
}  // namespace

// The enhancement-layer macroblock coder on hand-made layers: a reference layer of one macroblock
// (records, residual picture, inter-layer intra picture) under an enhancement layer of 2x2
// macroblocks with one reference picture, coded at a fixed QP. Sources are built from the
// reference (and from the upsampled base) so that what the coder must do is known: a residual
// that vanishes, one that residual prediction removes, chroma-only levels. The residual-prediction
// rule and the non-zero rule are checked against sums computed here.
#include "RuxH264EncMbCoderEl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "RuxH264EncTestLayer.h"
#include "RuxH264InterLayerPred.h"
#include "RuxH264MotionEstimation.h"
#include "RuxH264RefPictures.h"

namespace
{
uint8_t Clip(int32_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The reference layer: one macroblock whose quadrants lie under the four enhancement
// macroblocks.
struct BaseLayer
{
    explicit BaseLayer(RuxAllocator* a)
    {
        EXPECT_NE(RuxH264ResPictureConstruct(&residual, 16, 16, 0, a), nullptr);
        EXPECT_NE(RuxH264PictureConstruct(&intra, 16, 16, false, true, a), nullptr);
        RuxH264InitMbRecords(&mb, 1);
        layer.mbs = &mb;
        layer.mbWidth = 1;
        layer.mbHeight = 1;
        layer.numMbs = 1;
        layer.resPicture = &residual;
        layer.intraPicture = &intra;
        for (uint32_t y = 0; y < 16; ++y)
            std::memset(residual.residualLumaStart[0] + y * residual.lumaPitch, 0, 32);
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t y = 0; y < 8; ++y)
                std::memset(residual.residualChromaStart[c] + y * residual.chromaPitch, 0, 16);
    }
    ~BaseLayer()
    {
        RuxH264PictureDestruct(&residual);
        RuxH264PictureDestruct(&intra);
    }
    // An inter macroblock whose luma residual is `value` over the 8x8 quadrant the enhancement
    // macroblock 0 predicts from (0 everywhere else, chroma 0).
    void InterWithResidual(int16_t value)
    {
        mb.mbType = RUX_H264_MB_INTER;
        mb.partition = 0;
        mb.coded = value != 0;
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x)
                residual.residualLumaStart[0][y * residual.lumaPitch + x] = value;
    }

    sqLyrData layer{};
    RuxH264MbInfo mb{};
    RuxH264Picture residual{}, intra{};
};

class ElLayers : public RuxH264EncTestLayer
{
public:
    ElLayers() : RuxH264EncTestLayer(2, 2), base_(allocator_.get()), template_(4)
    {
        RuxAllocator* a = allocator_.get();
        EXPECT_NE(RuxH264PictureConstruct(&reference_, 32, 32, true, true, a), nullptr);
        EXPECT_NE(RuxH264ResPictureConstruct(&upperResidual_, 32, 32, 0, a), nullptr);
        EXPECT_NE(RuxH264PictureConstruct(&upperIntra_, 32, 32, false, true, a), nullptr);
        frames_.refPicList0[0] = &reference_;
        frames_.numRefPicList0 = 1;
        // Bounds of 64 samples around every column and row, quarter and whole samples.
        for (uint32_t i = 0; i < 4; ++i)
        {
            limits_[i][0] = -256;
            limits_[i][1] = 256;
            fullLimits_[i][0] = -64;
            fullLimits_[i][1] = 64;
        }
        RuxH264BuildMbAvailabilityMap(2, 2, template_.data());
        layer.availability = template_.data();
        layer.refLayer = &base_.layer;
        layer.upperLayer = &upper_;
        layer.resPicture = &upperResidual_;
        layer.intraPicture = &upperIntra_;
        layer.predictFromLower = RuxIntraPredictFromBl1To2_;
        layer.sMode = RUX_H264_SMODE_OneToTwo;
        layer.frameList = &frames_;
        layer.mvLimitX = limits_;
        layer.mvLimitY = limits_ + 2;
        layer.mvLimitXFull = fullLimits_;
        layer.mvLimitYFull = fullLimits_ + 2;
        layer.rc = &rc_;
        layer.reconstruct = 1;
        layer.pictureKind = 1;
        layer.dependency_id = 1;
        layer.meSearch.meAccuracy = 2;
        layer.meSearch.searchRangeX = layer.meSearch.searchRangeY = 8;
        base_.layer.meSearch.meAccuracy = 0;  // inherited vectors are not refined
        FillReference();
    }
    ~ElLayers()
    {
        RuxH264PictureDestruct(&reference_);
        RuxH264PictureDestruct(&upperResidual_);
        RuxH264PictureDestruct(&upperIntra_);
    }

    // A smooth reference picture with its borders and half-sample planes; the source starts as a
    // copy of it.
    void FillReference()
    {
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 32; ++x)
                reference_.lumaStart[y * reference_.lumaPitch + x] =
                    static_cast<uint8_t>(60 + 3 * x + 2 * y);
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t y = 0; y < 16; ++y)
                for (uint32_t x = 0; x < 16; ++x)
                    reference_.chromaStart[c][y * reference_.chromaPitch + x] =
                        static_cast<uint8_t>(90 + 20 * c + 2 * x + y);
        RuxH264PictureExtendBorders(&reference_);
        const uint32_t pitch = reference_.lumaPitch;
        std::vector<int16_t> temp(2 * pitch + 8);
        RuxH264InterpolateHalfPel(
            reference_.lumaStart - 8 * pitch - 8, reference_.halfPelStart[0] - 8 * pitch - 8,
            reference_.halfPelStart[1] - 8 * pitch - 8, reference_.halfPelStart[2] - 8 * pitch - 8,
            pitch, 48, 48, temp.data() + 4);
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 32; ++x) SrcY(x, y) = RefY(x, y);
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t y = 0; y < 16; ++y)
                for (uint32_t x = 0; x < 16; ++x) SrcC(c, x, y) = RefC(c, x, y);
    }

    void StartSlice(uint8_t qp, uint32_t transform8x8, uint32_t codecVersion)
    {
        avail_ = template_;
        std::fill(starts_.begin(), starts_.end(), 0);
        RuxH264MarkSliceStart(avail_.data(), starts_.data(), 0, 2, 4);
        RuxH264InitMbRecords(mbs_.data(), 4);
        RuxH264SliceHeader& header = slice->context.sliceHeader;
        header = {};
        header.slice_type = RUX_CODEC_SLICE_EP;
        slice->context.activeCodecVersion = codecVersion;
        slice->context.qp = qp;
        slice->qpSum = 0;
        rc_.qp = qp;
        layer.frameQp = qp;
        layer.transform8x8 = transform8x8;
        RuxMESetupSlice_(&layer, &slice->me);
    }

    // What the slice loop and the inherited-motion set-up leave before the coder runs: an inter
    // macroblock inherits P_L0_16x16 on reference 0 with the zero vector.
    void StartMb(uint32_t m, uint8_t kind)
    {
        RuxH264ResetMbRecord(&mbs_[m]);
        RuxH264StartMacroblock(&slice->context, m, avail_[m], 2);
        slice->context.cbpY = slice->context.cbpC = 0;
        slice->context.cbpIntraY = slice->context.cbpIntraC = 0;
        slice->transform8x8Permitted = 1;
        mbs_[m].mbType = kind;
        mbs_[m].partition = 0;
    }
    void Code(uint32_t m, uint8_t kind)
    {
        StartMb(m, kind);
        RuxTransQuantReconEnhLyr(&layer, slice.get(), m, false);
    }

    uint8_t& SrcY(uint32_t x, uint32_t y) { return src_.lumaStart[y * src_.lumaPitch + x]; }
    uint8_t& SrcC(uint32_t c, uint32_t x, uint32_t y)
    {
        return src_.chromaStart[c][y * src_.chromaPitch + x];
    }
    uint8_t RefY(uint32_t x, uint32_t y) const
    {
        return reference_.lumaStart[y * reference_.lumaPitch + x];
    }
    uint8_t RefC(uint32_t c, uint32_t x, uint32_t y) const
    {
        return reference_.chromaStart[c][y * reference_.chromaPitch + x];
    }
    uint8_t& RecY(uint32_t x, uint32_t y) { return rec_.lumaStart[y * rec_.lumaPitch + x]; }
    uint8_t& RecC(uint32_t c, uint32_t x, uint32_t y)
    {
        return rec_.chromaStart[c][y * rec_.chromaPitch + x];
    }
    int16_t& ResY(uint32_t x, uint32_t y)
    {
        return upperResidual_.residualLumaStart[0][y * upperResidual_.lumaPitch + x];
    }
    int16_t& ResC(uint32_t c, uint32_t x, uint32_t y)
    {
        return upperResidual_.residualChromaStart[c][y * upperResidual_.chromaPitch + x];
    }
    RuxH264MbInfo& Mb(uint32_t m) { return mbs_[m]; }
    BaseLayer& Base() { return base_; }
    RuxH264Picture& UpperIntra() { return upperIntra_; }

private:
    BaseLayer base_;
    sqLyrData upper_{};
    RuxH264Picture reference_{}, upperResidual_{}, upperIntra_{};
    RuxFrameList frames_{};
    RuxRC rc_{};
    int16_t limits_[4][2]{};
    int16_t fullLimits_[4][2]{};
    std::vector<uint8_t> template_;
};

// ---- The rules ----

// The entry of one 4x4 block by the non-zero rule, computed directly.
uint8_t ExpectedNonZero(const int16_t* block, uint32_t stride)
{
    uint32_t sum = 0;
    for (uint32_t c = 0; c < 4; ++c)
    {
        uint32_t column = 0;
        for (uint32_t r = 0; r < 4; ++r)
        {
            const int32_t v = std::max(-128, std::min(127, int32_t{block[r * stride + c]}));
            column |= static_cast<uint32_t>(v) & 0xFF;
        }
        sum += column;
    }
    return static_cast<uint8_t>(std::min(255u, 2 * sum));
}

// Residual prediction against SAD1 and SAD2 summed here (equal sums keep it off); residualNonZero
// against the rule applied here, per block or ORed per quadrant.
TEST(MbCoderElRules, ResidualPredictionAndResidualNonZero)
{
    struct PredictionCase
    {
        const char* name;
        int32_t sourceMinusPred;
        int16_t baseResidual;
        bool pays;
    } predictionCases[] = {
        {"base residual equals the difference", 4, 4, true},
        {"halfway", 4, 2, true},
        {"overshoot by the same amount: SAD1 = SAD2", 4, 8, false},
        {"no base residual: SAD1 = SAD2", 4, 0, false},
        {"wrong sign", 4, -3, false},
        {"negative difference corrected", -6, -5, true},
    };
    for (const PredictionCase& c : predictionCases)
    {
        SCOPED_TRACE(c.name);
        uint8_t source[32 * 16];
        uint8_t pred[256];
        int16_t blRes[256];
        uint32_t sad1 = 0, sad2 = 0;
        for (uint32_t i = 0; i < 256; ++i)
        {
            pred[i] = static_cast<uint8_t>(100 + (i % 23));
            source[(i / 16) * 32 + i % 16] = static_cast<uint8_t>(pred[i] + c.sourceMinusPred);
            blRes[i] = c.baseResidual;
            sad1 += static_cast<uint32_t>(std::abs(c.sourceMinusPred));
            sad2 += static_cast<uint32_t>(std::abs(c.sourceMinusPred - c.baseResidual));
        }
        EXPECT_EQ(sad1 > sad2, c.pays);
        EXPECT_EQ(RuxH264EncResidualPredictionPays(source, 32, pred, blRes), c.pays);
    }

    struct NonZeroCase
    {
        const char* name;
        bool transform8x8;
        uint32_t version;
        bool perQuadrant;
    } nonZeroCases[] = {
        {"4x4, version 2", false, 2, false}, {"4x4, version 3", false, 3, false},
        {"8x8, version 2", true, 2, false},  {"8x8, version 3", true, 3, true},
        {"8x8, version 4", true, 4, true},
    };
    // Blocks (raster) 0: one 1; 1: saturating 300; 5: -1 in two columns; 10: 127 and 64 in one
    // column and 127 in the others (capped at 255); 15: one value -200; the rest zero.
    int16_t residual[16 * 24] = {};
    auto at = [&](uint32_t block, uint32_t x, uint32_t y) -> int16_t&
    { return residual[(4 * (block / 4) + y) * 24 + 4 * (block % 4) + x]; };
    at(0, 2, 3) = 1;
    at(1, 0, 0) = 300;
    at(5, 1, 1) = -1;
    at(5, 3, 2) = -1;
    at(10, 0, 0) = 127;
    at(10, 0, 1) = 64;
    at(10, 1, 2) = 127;
    at(10, 2, 2) = 127;
    at(10, 3, 3) = 127;
    at(15, 3, 0) = -200;
    uint8_t perBlock[16];
    for (uint32_t k = 0; k < 16; ++k) perBlock[k] = ExpectedNonZero(&at(k, 0, 0), 24);
    EXPECT_EQ(perBlock[0], 2);
    EXPECT_EQ(perBlock[1], 254);
    EXPECT_EQ(perBlock[2], 0);
    EXPECT_EQ(perBlock[5], 255);
    EXPECT_EQ(perBlock[10], 255);
    for (const NonZeroCase& c : nonZeroCases)
    {
        SCOPED_TRACE(c.name);
        uint8_t nonZero[16];
        std::memset(nonZero, 0xCD, sizeof nonZero);
        RuxH264EncResidualNonZero(residual, 24, c.transform8x8, c.version, nonZero);
        for (uint32_t k = 0; k < 16; ++k)
        {
            uint8_t expected = perBlock[k];
            if (c.perQuadrant)
            {
                // Raster blocks of the 8x8 quadrant holding k, ORed.
                const uint32_t qx = (k % 4) / 2, qy = (k / 4) / 2;
                expected = 0;
                for (uint32_t y = 0; y < 2; ++y)
                    for (uint32_t x = 0; x < 2; ++x)
                        expected |= perBlock[4 * (2 * qy + y) + 2 * qx + x];
            }
            EXPECT_EQ(nonZero[k], expected) << "raster block " << k;
        }
    }
}

// ---- The coder ----

// Inherited zero-vector P_L0_16x16 macroblocks whose coding leaves no luma levels, with the 8x8
// transform switched on: over a source equal to the prediction it becomes P_Skip; with a base
// residual that residual prediction removes it stays inter and reconstructs as prediction plus
// the upsampled base residual (also what the layer above reads); with chroma levels it stays
// inter too. None keeps the 8x8 transform. A reference macroblock that predicted its own residual
// from a layer below it is predicted from like any other: its residual picture holds the
// accumulated residual, which the decoder rebuilds.
TEST(MbCoderElInter, WithoutLumaLevelsSkipOnlyWhenNothingIsSent)
{
    struct Case
    {
        const char* name;
        int16_t baseResidual;
        bool basePredictedFromBelow;
        int32_t chromaShift;
        uint8_t qp;
        uint8_t expectKind;
        uint8_t expectResidualPrediction;
    } cases[] = {
        {"source equals prediction", 0, false, 0, 30, RUX_H264_MB_P_SKIP, 0},
        {"base residual corrects the prediction", 4, false, 0, 30, RUX_H264_MB_INFERRED_INTER, 1},
        {"chroma levels only", 0, false, 40, 28, RUX_H264_MB_INFERRED_INTER, 0},
        {"base residual predicted from below", 2, true, 0, 40, RUX_H264_MB_INFERRED_INTER, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ElLayers l;
        BaseLayer& base = l.Base();
        base.InterWithResidual(c.baseResidual);
        sqLyrData below{};
        if (c.basePredictedFromBelow)
        {
            base.layer.refLayer = &below;
            base.mb.residualPrediction = 1;
        }
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x) l.SrcY(x, y) = Clip(l.RefY(x, y) + c.baseResidual);
        for (uint32_t ch = 0; ch < 2; ++ch)
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 8; ++x)
                    l.SrcC(ch, x, y) = Clip(l.RefC(ch, x, y) + c.chromaShift);
        l.StartSlice(c.qp, 1, 3);
        l.Code(0, RUX_H264_MB_INFERRED_INTER);
        const RuxH264MbInfo& mb = l.Mb(0);
        const RuxH264SliceContext& ctx = l.slice->context;
        EXPECT_EQ(ctx.cbpY, 0);
        EXPECT_EQ(ctx.cbpC != 0, c.chromaShift != 0);
        EXPECT_EQ(mb.cbp, ctx.cbpC << 4);
        EXPECT_EQ(mb.coded, c.chromaShift != 0);
        EXPECT_EQ(mb.transform8x8, 0);
        EXPECT_EQ(mb.mbType, c.expectKind);
        EXPECT_EQ(mb.residualPrediction, c.expectResidualPrediction);
        EXPECT_EQ(mb.qpY, c.qp);
        EXPECT_EQ(l.slice->qpSum, c.qp);
        const int16_t predicted = c.expectResidualPrediction ? c.baseResidual : 0;
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
            {
                ASSERT_EQ(l.RecY(x, y), Clip(l.RefY(x, y) + predicted)) << x << "," << y;
                ASSERT_EQ(l.ResY(x, y), predicted) << x << "," << y;
            }
        for (uint32_t k = 0; k < 16; ++k)
            EXPECT_EQ(mb.residualNonZero[k] != 0, predicted != 0) << k;
        for (uint32_t ch = 0; ch < 2; ++ch)
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 8; ++x)
                {
                    ASSERT_EQ(l.RecC(ch, x, y), Clip(l.RefC(ch, x, y) + l.ResC(ch, x, y)));
                    ASSERT_LE(std::abs(l.RecC(ch, x, y) - l.SrcC(ch, x, y)), 6);
                }
    }
}

// An intra reference macroblock offers no residual to predict from (ITU-T H.264 Annex G resets
// the residual of intra macroblocks, and the decoder adds none), even with a residual of its own
// stored in the reference layer's residual picture that would cancel the difference exactly: the
// macroblock sends that difference as its own luma levels, as it would without a reference layer.
TEST(MbCoderElInter, IntraReferenceMacroblockOffersNoResidual)
{
    for (bool intra : {false, true})
    {
        SCOPED_TRACE(intra ? "intra reference" : "inter reference");
        ElLayers l;
        BaseLayer& base = l.Base();
        base.InterWithResidual(4);
        if (intra)
            base.mb.mbType = RUX_H264_MB_I_16X16;
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x) l.SrcY(x, y) = Clip(l.RefY(x, y) + 4);
        for (uint32_t ch = 0; ch < 2; ++ch)
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 8; ++x) l.SrcC(ch, x, y) = l.RefC(ch, x, y);
        // QP 12 keeps the 4 of every 4x4 block's DC as a level.
        l.StartSlice(12, 1, 3);
        l.Code(0, RUX_H264_MB_INFERRED_INTER);
        EXPECT_EQ(l.Mb(0).residualPrediction, intra ? 0 : 1);
        EXPECT_EQ(l.slice->context.cbpY != 0, intra);
    }
}

// With the reconstruct flag clear the levels are still made, but no sample, residual or
// residualNonZero entry is written.
TEST(MbCoderElInter, ReconstructFlagClearWritesNothing)
{
    ElLayers l;
    std::mt19937 rng(7);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            l.SrcY(x, y) = Clip(l.RefY(x, y) + int32_t(rng() % 61) - 30);
    l.layer.reconstruct = 0;
    l.StartSlice(26, 1, 3);
    l.StartMb(0, RUX_H264_MB_INFERRED_INTER);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
        {
            l.RecY(x, y) = 0x5A;
            l.ResY(x, y) = 0x1234;
        }
    std::memset(l.Mb(0).residualNonZero, 0xAB, 16);
    RuxTransQuantReconEnhLyr(&l.layer, l.slice.get(), 0, false);
    EXPECT_NE(l.slice->context.cbpY, 0);
    EXPECT_EQ(l.Mb(0).mbType, RUX_H264_MB_INFERRED_INTER);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
        {
            ASSERT_EQ(l.RecY(x, y), 0x5A);
            ASSERT_EQ(l.ResY(x, y), 0x1234);
        }
    for (uint8_t v : l.Mb(0).residualNonZero) EXPECT_EQ(v, 0xAB);
}

// A residual-predicted macroblock coded with the 8x8 transform whose residual (the layer above
// reads it) is non-zero in the lower-right quadrant, which carries levels, and in the first 4x4
// block only of the upper-left one, which the upsampled base residual reaches: at codec version
// 2 residualNonZero follows each 4x4 block, from version 3 each quadrant's entries are one value.
TEST(MbCoderElInter, ResidualNonZeroPerBlockOrPerQuadrantByCodecVersion)
{
    for (uint32_t version : {2u, 3u})
    {
        SCOPED_TRACE(version);
        ElLayers l;
        BaseLayer& base = l.Base();
        base.InterWithResidual(0);
        base.mb.coded = 1;
        base.residual.residualLumaStart[0][0] = 24;
        int16_t upsampled[8 * 8];
        RuxH264UpsampleResidual4x4(base.residual.residualLumaStart[0], base.residual.lumaPitch,
                                   upsampled, 8);
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x)
                l.SrcY(x, y) = Clip(l.RefY(x, y) + upsampled[8 * y + x]);
        std::mt19937 rng(11);
        for (uint32_t y = 8; y < 16; ++y)
            for (uint32_t x = 8; x < 16; ++x)
                l.SrcY(x, y) = Clip(l.RefY(x, y) + int32_t(rng() % 81) - 40);
        l.StartSlice(24, 1, version);
        l.Code(0, RUX_H264_MB_INFERRED_INTER);
        const RuxH264MbInfo& mb = l.Mb(0);
        ASSERT_EQ(mb.residualPrediction, 1);
        ASSERT_EQ(mb.transform8x8, 1);
        ASSERT_EQ(l.slice->context.cbpY, 8);
        bool blockNonZero[16];
        for (uint32_t k = 0; k < 16; ++k)
        {
            const uint32_t bx = k % 4, by = k / 4;
            blockNonZero[k] = false;
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < 4; ++x)
                    blockNonZero[k] |= l.ResY(4 * bx + x, 4 * by + y) != 0;
        }
        // The case tells the two forms apart only if the upper-left quadrant is mixed.
        ASSERT_TRUE(blockNonZero[0]);
        ASSERT_FALSE(blockNonZero[5]);
        for (uint32_t k = 0; k < 16; ++k)
        {
            const uint32_t qx = (k % 4) / 2, qy = (k / 4) / 2;
            bool expected = blockNonZero[k];
            if (version == 3)
                expected = blockNonZero[8 * qy + 2 * qx] || blockNonZero[8 * qy + 2 * qx + 1] ||
                           blockNonZero[8 * qy + 2 * qx + 4] || blockNonZero[8 * qy + 2 * qx + 5];
            EXPECT_EQ(mb.residualNonZero[k] != 0, expected) << k;
        }
        // Prediction plus the residual the layer above reads is the reconstruction.
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                ASSERT_EQ(l.RecY(x, y), Clip(l.RefY(x, y) + l.ResY(x, y))) << x << "," << y;
    }
}

// Inter-layer intra prediction: the macroblock is the upsampled base reconstruction plus the coded
// residual (which the layer above reads), copied into this layer's inter-layer intra picture, sent
// with base_mode_flag 1 (mb_type 5 in EP slices) and reconstructed even when the layer's
// reconstruct flag is clear.
TEST(MbCoderElIntraBl, UpsampledBasePlusResidualAlsoInTheInterLayerPictures)
{
    struct Case
    {
        const char* name;
        uint32_t m;
        uint8_t reconstruct;
        uint32_t transform8x8;
    } cases[] = {
        {"macroblock 0, 4x4", 0, 1, 0},
        {"macroblock 3, 8x8, reconstruct flag clear", 3, 0, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ElLayers l;
        BaseLayer& base = l.Base();
        base.mb.mbType = RUX_H264_MB_I_16X16;
        std::mt19937 rng(c.m + 3);
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                base.intra.lumaStart[y * base.intra.lumaPitch + x] =
                    static_cast<uint8_t>(40 + 9 * x + 4 * y + rng() % 16);
        for (uint32_t ch = 0; ch < 2; ++ch)
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 8; ++x)
                    base.intra.chromaStart[ch][y * base.intra.chromaPitch + x] =
                        static_cast<uint8_t>(70 + 30 * ch + 7 * x + rng() % 9);
        RuxH264PictureExtendBorders(&base.intra);
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 32; ++x)
                l.SrcY(x, y) = static_cast<uint8_t>(40 + 4 * x + 2 * y + rng() % 24);
        for (uint32_t ch = 0; ch < 2; ++ch)
            for (uint32_t y = 0; y < 16; ++y)
                for (uint32_t x = 0; x < 16; ++x)
                    l.SrcC(ch, x, y) = static_cast<uint8_t>(70 + 30 * ch + 3 * x + rng() % 12);
        l.layer.reconstruct = c.reconstruct;
        l.StartSlice(22, c.transform8x8, 3);
        l.Code(c.m, RUX_H264_MB_I_BL);

        // The prediction made here by the shared upsampling, on a context at the same place.
        auto expected = std::make_unique<RuxH264SliceContext>();
        expected->mbX = c.m % 2;
        expected->mbY = c.m / 2;
        RuxIntraPredictFromBl1To2_(&l.layer.resampling, &base.intra, &base.mb, 1, 1, expected.get(),
                                   false);

        const RuxH264MbInfo& mb = l.Mb(c.m);
        const RuxH264SliceContext& ctx = l.slice->context;
        EXPECT_EQ(mb.mbType, RUX_H264_MB_I_BL);
        EXPECT_EQ(mb.base_mode_flag, 1);
        EXPECT_EQ(mb.residualPrediction, 0);
        EXPECT_EQ(mb.partition, 5);
        EXPECT_NE(ctx.cbpY, 0);
        EXPECT_EQ(mb.transform8x8, c.transform8x8);
        EXPECT_EQ(mb.cbp, (ctx.cbpC << 4) + ctx.cbpY);
        const uint32_t x0 = 16 * (c.m % 2), y0 = 16 * (c.m / 2);
        const RuxH264Picture& ip = l.UpperIntra();
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
            {
                const uint8_t rec = l.RecY(x0 + x, y0 + y);
                ASSERT_EQ(rec, Clip(expected->predY[16 * y + x] + l.ResY(x0 + x, y0 + y)))
                    << x << "," << y;
                ASSERT_LE(std::abs(rec - l.SrcY(x0 + x, y0 + y)), 12) << x << "," << y;
                ASSERT_EQ(ip.lumaStart[(y0 + y) * ip.lumaPitch + x0 + x], rec);
            }
        const uint8_t* predC[2] = {expected->predU, expected->predV};
        for (uint32_t ch = 0; ch < 2; ++ch)
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 8; ++x)
                {
                    const uint32_t cx = x0 / 2 + x, cy = y0 / 2 + y;
                    const uint8_t rec = l.RecC(ch, cx, cy);
                    ASSERT_EQ(rec, Clip(predC[ch][8 * y + x] + l.ResC(ch, cx, cy)));
                    ASSERT_EQ(ip.chromaStart[ch][cy * ip.chromaPitch + cx], rec);
                }
    }
}
}  // namespace

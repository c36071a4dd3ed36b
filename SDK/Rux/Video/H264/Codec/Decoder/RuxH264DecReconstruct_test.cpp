// Macroblock reconstruction on a small layer: I_PCM, the refused modes, intra prediction with its
// mode prediction and constrained neighbours, residual over prediction, and inter macroblocks.
// Expected samples come from the standard's equations (RuxH264ResidualModel.h) and from the
// prediction rules written out in the cases, not from the decoder's own kernels.
#include "RuxH264DecReconstruct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "RuxH264DecPictureParts.h"
#include "RuxH264DecTestFixture.h"
#include "RuxH264DecoderTestLayers.h"
#include "RuxH264ResidualModel.h"
#include "RuxTestAllocator.h"

namespace
{
namespace model = rux_h264_residual_model;

// ITU-T H.264 Table 8-15: QPc for qPI 30..51 (below 30 QPc is qPI).
int TableQpc(int qPI)
{
    static const int above29[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                    36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
    return qPI < 30 ? qPI : above29[qPI - 30];
}

// A layer of w x h macroblocks built as the decoder builds it, with a current picture and a
// reference picture of its geometry, one slice over the whole picture and a slice context.
struct Layer
{
    RuxTestAllocator allocator;
    RuxH264Sps sps;
    RuxH264Pps pps{};
    RuxH264SQLyrData layer{};
    RuxH264Picture current{};
    RuxH264Picture reference{};
    std::unique_ptr<RuxH264SliceContext> slice{new RuxH264SliceContext{}};

    Layer(uint32_t w, uint32_t h) : sps(RuxH264TestSps(w, h))
    {
        layer.sps = &sps;
        layer.pps = &pps;
        EXPECT_NE(RuxH264SLyrDataConstructBuffers(&layer, allocator.get()), nullptr);
        EXPECT_NE(RuxH264PictureConstruct(&current, 16 * w, 16 * h, false, true, allocator.get()),
                  nullptr);
        EXPECT_NE(RuxH264PictureConstruct(&reference, 16 * w, 16 * h, false, true, allocator.get()),
                  nullptr);
        EXPECT_EQ(current.lumaPitch, 16 * w + 64) << "the records' offsets assume this pitch";
        layer.reconPic = &current;
        slice->invTransform4x4 = RuxH264Idct4x4;
        slice->refPicList0[0] = &reference;
        slice->numRefPicList0 = 1;
        slice->qp = 26;
        slice->sliceHeader.slice_type = RUX_CODEC_SLICE_I;
        Fill(&current, 0x5A);
    }
    ~Layer()
    {
        RuxH264PictureDestruct(&current);
        RuxH264PictureDestruct(&reference);
        RuxH264SLyrDataDestructBuffers(&layer);
    }

    static void Fill(RuxH264Picture* p, uint8_t value)
    {
        for (uint32_t y = 0; y < p->height; ++y)
            std::memset(p->lumaStart + y * p->lumaPitch, value, p->width);
        for (int c = 0; c < 2; ++c)
            for (uint32_t y = 0; y < p->height / 2; ++y)
                std::memset(p->chromaStart[c] + y * p->chromaPitch, value, p->width / 2);
    }
    uint8_t& Y(uint32_t x, uint32_t y) { return current.lumaStart[y * current.lumaPitch + x]; }
    uint8_t& C(int c, uint32_t x, uint32_t y)
    {
        return current.chromaStart[c][y * current.chromaPitch + x];
    }
    std::vector<uint8_t> Snapshot() const { return RuxH264PictureSamples(current); }

    // What the slice decoder does before a macroblock is parsed: position, cleared buffers.
    RuxH264MbInfo& Start(uint32_t mbAddr)
    {
        RuxH264StartMacroblock(slice.get(), mbAddr, layer.avail[mbAddr], layer.mbWidth);
        RuxH264DecClearMacroblockBuffers(slice.get());
        return layer.mbs[mbAddr];
    }
    uint32_t Decode(uint32_t mbAddr, uint8_t singleLoop = 0)
    {
        return RuxDecodeMB(&layer, slice.get(), mbAddr, singleLoop);
    }
    // The parsed data of an Intra_16x16 or inter macroblock, as the parsers leave it.
    void Load(const model::Mb& in)
    {
        slice->cbpY = static_cast<uint8_t>(in.cbpY);
        slice->cbpC = static_cast<uint8_t>(in.cbpC);
        for (int i = 0; i < 16; ++i)
            for (int j = 0; j < 16; ++j)
                slice->coefY[2 * (i / 8) + j / 8][8 * (i % 8) + j % 8] =
                    static_cast<int16_t>(in.lumaLevels[i][j]);
        for (int i = 0; i < 16; ++i)
            slice->dcIntraY[i] = static_cast<int16_t>(in.dcLevelsY[i / 4][i % 4]);
        for (int k = 0; k < 4; ++k)
        {
            slice->dcU[k] = static_cast<int16_t>(in.dcLevelsC[0][k]);
            slice->dcV[k] = static_cast<int16_t>(in.dcLevelsC[1][k]);
        }
    }
};

uint8_t Clip(int v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

TEST(H264DecReconstruct, PcmReproducesItsSamplesWithQpZeroAndOthersKeepTheSliceQp)
{
    std::mt19937 rng(3);
    for (int offset : {-12, -3, 0, 7, 12})
    {
        Layer t(3, 2);
        t.pps.chroma_qp_index_offset = static_cast<int8_t>(offset);
        t.pps.second_chroma_qp_index_offset = static_cast<int8_t>(-offset);
        t.slice->qp = 40;
        RuxH264MbInfo& mb = t.Start(4);
        mb.mbType = RUX_H264_MB_I_PCM;
        uint8_t luma[256], chroma[2][64];
        for (int i = 0; i < 256; ++i)
            (&t.slice->coefY[0][0])[i] = luma[i] = static_cast<uint8_t>(rng());
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i)
                (c ? &t.slice->coefV[0][0] : &t.slice->coefU[0][0])[i] = chroma[c][i] =
                    static_cast<uint8_t>(rng());
        ASSERT_EQ(t.Decode(4), 0u);
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x) ASSERT_EQ(t.Y(16 + x, 16 + y), luma[16 * y + x]);
        for (int c = 0; c < 2; ++c)
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 8; ++x)
                    ASSERT_EQ(t.C(c, 8 + x, 8 + y), chroma[c][8 * y + x]);
        EXPECT_EQ(mb.qpY, 0);
        EXPECT_EQ(mb.qpC, TableQpc(offset < 0 ? 0 : offset)) << "offset " << offset;
        EXPECT_EQ(mb.qpCr, TableQpc(offset > 0 ? 0 : -offset)) << "offset " << offset;
        EXPECT_EQ(t.Y(15, 15), 0x5A) << "nothing outside the macroblock";
        for (int i = 0; i < 256; ++i) ASSERT_EQ((&t.slice->coefY[0][0])[i], 0);
        for (int i = 0; i < 64; ++i) ASSERT_EQ((&t.slice->coefV[0][0])[i], 0);
    }

    // Every other macroblock records the slice's QP and its chroma QPs for the deblocking filter:
    // Cb's from the first offset, Cr's from the second.
    struct Case
    {
        int qp, offset, second;
    };
    for (const Case c :
         {Case{40, 5, 5}, Case{51, 12, -4}, Case{10, -12, 8}, Case{29, 1, 12}, Case{26, 0, -12}})
    {
        Layer t(1, 1);
        t.pps.chroma_qp_index_offset = static_cast<int8_t>(c.offset);
        t.pps.second_chroma_qp_index_offset = static_cast<int8_t>(c.second);
        t.slice->qp = static_cast<uint8_t>(c.qp);
        RuxH264MbInfo& mb = t.Start(0);
        mb.mbType = RUX_H264_MB_I_16X16;
        mb.intraPredModes[0] = 2;
        ASSERT_EQ(t.Decode(0), 0u);
        const int qPI = std::min(51, std::max(0, c.qp + c.offset));
        const int qPICr = std::min(51, std::max(0, c.qp + c.second));
        EXPECT_EQ(mb.qpY, c.qp);
        EXPECT_EQ(mb.qpC, TableQpc(qPI)) << "qp " << c.qp << " offset " << c.offset;
        EXPECT_EQ(mb.qpCr, TableQpc(qPICr)) << "qp " << c.qp << " second offset " << c.second;
    }
}

TEST(H264DecReconstruct, RefusedModesAndSlicesLeaveThePictureAlone)
{
    struct Case
    {
        uint8_t mode;
        uint8_t sliceType;
    };
    std::vector<Case> cases;
    for (uint8_t mode = 4; mode <= 9; ++mode) cases.push_back({mode, RUX_CODEC_SLICE_P});
    // Inter macroblocks outside P-like slices.
    cases.push_back({RUX_H264_MB_INTER, RUX_CODEC_SLICE_I});
    cases.push_back({RUX_H264_MB_INTER, RUX_CODEC_SLICE_EP + 2});
    cases.push_back({RUX_H264_MB_P_SKIP, RUX_CODEC_SLICE_I});
    for (const Case& c : cases)
    {
        Layer t(2, 2);
        t.slice->sliceHeader.slice_type = c.sliceType;
        RuxH264MbInfo& mb = t.Start(3);
        mb.mbType = c.mode;
        mb.partition = c.mode == RUX_H264_MB_P_SKIP ? 9 : 0;
        t.slice->cbpY = 15;
        t.slice->coefY[0][0] = 100;
        const std::vector<uint8_t> before = t.Snapshot();
        EXPECT_EQ(t.Decode(3), RUX_H264_STATUS_UnsupportedMbMode)
            << "mode " << int(c.mode) << " slice type " << int(c.sliceType);
        EXPECT_EQ(t.Snapshot(), before);
    }
}

// An Intra_4x4 macroblock at column 1, row 1 of a 2 x 2 layer whose blocks all take the predicted
// mode: the upper macroblock ends in a ramp 100 + x, the left one in 40.
struct ConstrainedCase
{
    uint8_t constrained;
    uint8_t leftMode;
    int block0;  // DC over what is available
    int block1;
};

TEST(H264DecReconstruct, ConstrainedIntraTreatsNonIntraNeighboursAsMissing)
{
    // Top of block 0: 100..103 (sum 406); of block 1: 104..107 (sum 422); left of block 0: 40.
    // Left missing: block 0 = (406 + 2) >> 2 = 102, block 1 = (422 + 4 * 102 + 4) >> 3 = 104.
    // Left there: block 0 = (406 + 160 + 4) >> 3 = 71, block 1 = (422 + 4 * 71 + 4) >> 3 = 88.
    const ConstrainedCase cases[] = {
        {1, RUX_H264_MB_INTER, 102, 104}, {1, RUX_H264_MB_P_SKIP, 102, 104},
        {1, RUX_H264_MB_I_BL, 102, 104},  {1, RUX_H264_MB_I_16X16, 71, 88},
        {0, RUX_H264_MB_INTER, 71, 88},   {0, RUX_H264_MB_I_BL, 71, 88},
    };
    for (const ConstrainedCase& c : cases)
    {
        Layer t(2, 2);
        t.pps.constrained_intra_pred_flag = c.constrained;
        for (uint32_t x = 0; x < 16; ++x) t.Y(16 + x, 15) = static_cast<uint8_t>(100 + x);
        for (uint32_t y = 0; y < 16; ++y) t.Y(15, 16 + y) = 40;
        t.layer.mbs[0].mbType = RUX_H264_MB_I_16X16;
        t.layer.mbs[1].mbType = RUX_H264_MB_I_16X16;
        t.layer.mbs[2].mbType = c.leftMode;
        RuxH264MbInfo& mb = t.Start(3);
        mb.mbType = RUX_H264_MB_I_NXN_4X4;
        std::memset(mb.intraPredModes, 0x80, sizeof mb.intraPredModes);
        ASSERT_EQ(t.Decode(3), 0u);
        const std::string what = "constrained " + std::to_string(c.constrained) + ", left mode " +
                                 std::to_string(c.leftMode);
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x)
            {
                ASSERT_EQ(t.Y(16 + x, 16 + y), c.block0) << what;
                ASSERT_EQ(t.Y(20 + x, 16 + y), c.block1) << what;
            }
        // An inter neighbour offers mode 2 either way; the mode is resolved in place.
        EXPECT_EQ(mb.intraPredModes[0], 0x80 | 2) << what;
        EXPECT_EQ(mb.refIdx[0], -1);
        EXPECT_EQ(mb.refIdx[3], -1);
    }
}

TEST(H264DecReconstruct, Intra4x4ModesResolveAgainstTheirNeighbours)
{
    // Macroblock 0 of a 2 x 1 layer: no upper neighbour, so every top-row block predicts DC (2).
    Layer t(2, 1);
    RuxH264MbInfo& mb = t.Start(0);
    mb.mbType = RUX_H264_MB_I_NXN_4X4;
    std::memset(mb.intraPredModes, 0x80, sizeof mb.intraPredModes);
    mb.intraPredModes[3] = 1;  // (1, 1): predicted min(2, 2) = 2, remainder 1 below it: mode 1
    mb.intraPredModes[6] = 2;  // (2, 1): predicted min(block 3: 1, block 4: 2) = 1, so mode 3
    mb.intraPredModes[9] = 0;  // (1, 2): predicted min(block 8: 2, block 3: 1) = 1, mode 0
    ASSERT_EQ(t.Decode(0), 0u);
    for (uint32_t block : {0u, 1u, 4u, 5u}) EXPECT_EQ(mb.intraPredModes[block], 0x80 | 2) << block;
    EXPECT_EQ(mb.intraPredModes[3], 1);
    EXPECT_EQ(mb.intraPredModes[6], 0x40 | 3);
    EXPECT_EQ(mb.intraPredModes[9], 0);
    EXPECT_EQ(mb.intraPredModes[12], 0x80 | 0) << "(2, 2): predicted min(block 9: 0, block 6: 3)";

    // The right-hand macroblock inherits through its left neighbour's Intra_4x4 modes: its block 0
    // has no upper neighbour (DC), block 2 at (0, 1) takes min(left block 7, block 0) = min(2, 2).
    RuxH264MbInfo& right = t.Start(1);
    right.mbType = RUX_H264_MB_I_NXN_4X4;
    std::memset(right.intraPredModes, 0x80, sizeof right.intraPredModes);
    mb.intraPredModes[13] = 0x80 | 1;  // left neighbour of block 8 of the right macroblock
    ASSERT_EQ(t.Decode(1), 0u);
    EXPECT_EQ(right.intraPredModes[0], 0x80 | 2);
    EXPECT_EQ(right.intraPredModes[8], 0x80 | 1) << "min(left block 13: 1, block 2: 2)";
}

TEST(H264DecReconstruct, Intra8x8ModesAndResidual)
{
    // Macroblock 3 of a 2 x 2 layer: Intra_4x4 on the left, Intra_8x8 above, whose last row is 90
    // (so every filtered reference sample above is 90).
    Layer t(2, 2);
    for (uint32_t x = 0; x < 32; ++x) t.Y(x, 15) = 90;
    RuxH264MbInfo& left = t.layer.mbs[2];
    RuxH264MbInfo& upper = t.layer.mbs[1];
    left.mbType = RUX_H264_MB_I_NXN_4X4;
    upper.mbType = RUX_H264_MB_I_NXN_8X8;
    left.intraPredModes[5] = 0x80 | 1;   // offered to block 0 (8x8 block 1, 4x4 block 4 + 1)
    left.intraPredModes[13] = 0x80 | 8;  // offered to block 2 (8x8 block 3, 4x4 block 12 + 1)
    upper.intraPredModes[2] = 0x80 | 0;  // offered to block 0
    upper.intraPredModes[3] = 0x80 | 7;  // offered to block 1
    RuxH264MbInfo& mb = t.Start(3);
    mb.mbType = RUX_H264_MB_I_NXN_8X8;
    mb.transform8x8 = 1;
    mb.intraChromaPredMode = 0;
    mb.intraPredModes[0] = 0x80;  // min(1, 0) = 0: vertical
    mb.intraPredModes[1] = 0;     // min(block 0: 0, 7) = 0, remainder 0 steps over it: 1
    mb.intraPredModes[2] = 0x80;  // min(8, block 0: 0) = 0
    mb.intraPredModes[3] = 5;     // min(block 2: 0, block 1: 1) = 0: 6
    model::Mb in;
    in.transform8x8 = true;
    in.qpY = in.qpC = 26;
    in.cbpY = 1;
    in.lumaLevels[0][0] = 3;
    in.lumaLevels[1][2] = -2;
    const model::Residual r = model::Decode(in);
    t.Load(in);
    ASSERT_EQ(t.Decode(3), 0u);
    EXPECT_EQ(mb.intraPredModes[0], 0x80 | 0);
    EXPECT_EQ(mb.intraPredModes[1], 0x40 | 1);
    EXPECT_EQ(mb.intraPredModes[2], 0x80 | 0);
    EXPECT_EQ(mb.intraPredModes[3], 0x40 | 6);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            ASSERT_EQ(t.Y(16 + x, 16 + y), Clip(90 + r.y[y][x])) << x << ", " << y;
}

TEST(H264DecReconstruct, Intra16x16UnknownModeGives32WithChromaUnpredicted)
{
    Layer t(1, 1);
    RuxH264MbInfo& mb = t.Start(0);
    mb.mbType = RUX_H264_MB_I_16X16;
    mb.intraPredModes[0] = 4;
    EXPECT_EQ(t.Decode(0), RUX_H264_STATUS_UnsupportedPrediction);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
        {
            ASSERT_EQ(t.C(0, x, y), 0x5A);
            ASSERT_EQ(t.C(1, x, y), 0x5A);
        }
}

TEST(H264DecReconstruct, Intra16x16AddsItsResidualToThePrediction)
{
    // Macroblock 0 has no neighbours: DC prediction 128 for luma and chroma.
    std::mt19937 rng(16);
    for (int cbpY : {0, 15})
    {
        Layer t(1, 1);
        t.slice->qp = 28;
        RuxH264MbInfo& mb = t.Start(0);
        mb.mbType = RUX_H264_MB_I_16X16;
        mb.intraPredModes[0] = 2;
        mb.intraChromaPredMode = 0;
        model::Mb in;
        in.intra16x16 = true;
        in.qpY = in.qpC = 28;
        in.cbpY = cbpY;
        in.cbpC = 1;
        for (auto& row : in.dcLevelsY)
            for (int& v : row) v = static_cast<int>(rng() % 41) - 20;
        if (cbpY)
            for (int i = 0; i < 16; ++i)
                for (int j = 0; j < 16; ++j)
                    if (i % 4 || j % 4)
                        in.lumaLevels[i][j] = static_cast<int>(rng() % 7) - 3;
        for (auto& plane : in.dcLevelsC)
            for (int& v : plane) v = static_cast<int>(rng() % 21) - 10;
        const model::Residual r = model::Decode(in);
        ASSERT_TRUE(r.fits16);
        t.Load(in);
        ASSERT_EQ(t.Decode(0), 0u);
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                ASSERT_EQ(t.Y(x, y), Clip(128 + r.y[y][x])) << "cbp " << cbpY;
        for (int c = 0; c < 2; ++c)
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 8; ++x) ASSERT_EQ(t.C(c, x, y), Clip(128 + r.c[c][y][x]));
    }
}

TEST(H264DecReconstruct, InterMacroblocksAddResidualToTheirPrediction)
{
    struct Case
    {
        const char* what;
        uint8_t mode;
        uint8_t weighted;
        uint8_t singleLoop;
        bool upperLayer;
        bool written;
    };
    const Case cases[] = {
        {"inter", RUX_H264_MB_INTER, 0, 0, false, true},
        {"P_Skip", RUX_H264_MB_P_SKIP, 0, 0, false, true},
        {"weighted inter", RUX_H264_MB_INTER, 1, 0, false, true},
        {"weighted P_Skip", RUX_H264_MB_P_SKIP, 1, 0, false, true},
        {"single loop under an upper layer", RUX_H264_MB_INTER, 0, 1, true, false},
        {"P_Skip single loop under an upper layer", RUX_H264_MB_P_SKIP, 0, 1, true, false},
        {"single loop without an upper layer", RUX_H264_MB_INTER, 0, 1, false, true},
    };
    std::mt19937 rng(5);
    for (const Case& c : cases)
    {
        Layer t(2, 2);
        RuxH264SQLyrData upper{};
        if (c.upperLayer)
        {
            t.layer.upperLayer = &upper;
            ASSERT_TRUE(RuxH264SLyrDataConstructInterLayerPictures(&t.layer));
        }
        t.slice->sliceHeader.slice_type = RUX_CODEC_SLICE_P;
        t.pps.weighted_pred_flag = c.weighted;
        // Luma weight 3/2 + 1, Cb weight 1/2 - 2, Cr unweighted.
        RuxH264SliceHeader& h = t.slice->sliceHeader;
        h.luma_log2_weight_denom = 1;
        h.chroma_log2_weight_denom = 1;
        h.luma_weight_l0_flag[0] = 1;
        h.luma_weight_l0[0] = 3;
        h.luma_offset_l0[0] = 1;
        h.chroma_weight_l0_flag[0] = 1;
        h.chroma_weight_l0[0][0] = 1;
        h.chroma_offset_l0[0][0] = -2;
        h.chroma_weight_l0[0][1] = 2;
        h.chroma_offset_l0[0][1] = 0;
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 32; ++x)
                t.reference.lumaStart[y * t.reference.lumaPitch + x] = static_cast<uint8_t>(rng());
        for (int k = 0; k < 2; ++k)
            for (uint32_t y = 0; y < 16; ++y)
                for (uint32_t x = 0; x < 16; ++x)
                    t.reference.chromaStart[k][y * t.reference.chromaPitch + x] =
                        static_cast<uint8_t>(rng());
        RuxH264PictureExtendBorders(&t.reference);

        RuxH264MbInfo& mb = t.Start(3);
        mb.mbType = c.mode;
        mb.partition = c.mode == RUX_H264_MB_P_SKIP ? 9 : 0;
        // A DC-only residual in luma block (0, 0) and in Cr block 3, zero vectors, reference 0.
        model::Mb in;
        in.qpY = in.qpC = 26;
        if (c.mode != RUX_H264_MB_P_SKIP)
        {
            in.cbpY = 1;
            in.cbpC = 1;
            in.lumaLevels[0][0] = 5;
            in.dcLevelsC[1][3] = -4;
        }
        const model::Residual r = model::Decode(in);
        t.Load(in);
        const std::vector<uint8_t> before = t.Snapshot();
        ASSERT_EQ(t.Decode(3, c.singleLoop), 0u) << c.what;
        if (!c.written)
        {
            EXPECT_EQ(t.Snapshot(), before) << c.what;
            continue;
        }
        EXPECT_EQ(mb.mbType, c.mode) << c.what;
        auto weigh = [&](int s, int w, int o)
        { return c.weighted ? Clip(((s * w + 1) >> 1) + o) : static_cast<uint8_t>(s); };
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
            {
                const int s = t.reference.lumaStart[(16 + y) * t.reference.lumaPitch + 16 + x];
                ASSERT_EQ(t.Y(16 + x, 16 + y), Clip(weigh(s, 3, 1) + r.y[y][x]))
                    << c.what << " at " << x << ", " << y;
            }
        for (int k = 0; k < 2; ++k)
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 8; ++x)
                {
                    const int s =
                        t.reference.chromaStart[k][(8 + y) * t.reference.chromaPitch + 8 + x];
                    const uint8_t p = k == 0 ? weigh(s, 1, -2) : weigh(s, 2, 0);
                    ASSERT_EQ(t.C(k, 8 + x, 8 + y), Clip(p + r.c[k][y][x]))
                        << c.what << " chroma " << k << " at " << x << ", " << y;
                }
    }
}
}  // namespace

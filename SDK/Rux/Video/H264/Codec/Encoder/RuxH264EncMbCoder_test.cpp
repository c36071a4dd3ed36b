// The base-layer macroblock coder: the intra luma decision on sources built so that the costs of
// the candidates are known (flat areas, stepped blocks, missing neighbours), the constrained-intra
// availability and the predicted 4x4 mode on hand-made neighbourhoods, the intra mb_type numbering,
// and, from outside, whole pictures coded macroblock by macroblock and written with the CAVLC
// macroblock writer, which ffmpeg must decode to exactly the coder's reconstruction (ffmpeg is the
// oracle: a missing ffmpeg fails the test).
#include "RuxH264EncMbCoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "RuxH264EncMbWriter.h"
#include "RuxH264EncSyntax.h"
#include "RuxH264EncTestLayer.h"
#include "RuxH264FfmpegOutput.h"
#include "RuxH264HighLevel.h"
#include "RuxH264IntraPred.h"
#include "RuxH264MiniEncoder.h"
#include "RuxTestAllocator.h"

namespace
{
constexpr uint8_t kLeft = RUX_H264_AVAIL_LEFT;
constexpr uint8_t kTop = RUX_H264_AVAIL_TOP;
constexpr uint8_t kTopRight = RUX_H264_AVAIL_TOP_RIGHT;
constexpr uint8_t kTopLeft = RUX_H264_AVAIL_TOP_LEFT;
constexpr uint8_t kAll = kLeft | kTop | kTopRight | kTopLeft;

// The shared test layer with fixed-QP rate control, and the set-up the slice loop gives each
// macroblock.
class Layer : public RuxH264EncTestLayer
{
public:
    Layer(uint32_t w, uint32_t h) : RuxH264EncTestLayer(w, h), template_(w * h)
    {
        RuxH264BuildMbAvailabilityMap(w, h, template_.data());
        layer.rc = &rc;
        layer.idr_pic_id = 1;
        StartPicture();
    }

    void StartPicture()
    {
        RuxH264InitMbRecords(mbs_.data(), w_ * h_);
        avail_ = template_;
        std::fill(starts_.begin(), starts_.end(), 0);
    }
    void StartSlice(uint32_t firstMb, uint8_t sliceType, uint8_t qp)
    {
        RuxH264MarkSliceStart(avail_.data(), starts_.data(), firstMb, w_, w_ * h_);
        RuxH264SliceHeader& header = slice->context.sliceHeader;
        header = {};
        RuxSetSliceHeaderDefaults(&layer, &header);
        header.first_mb_in_slice = static_cast<uint16_t>(firstMb);
        header.slice_type = sliceType;
        header.disable_deblocking_filter_idc = 1;  // the reconstruction is compared unfiltered
        slice->context.qp = qp;
        rc.qp = qp;  // fixed-QP rate control: every macroblock takes the slice's QP
    }

    uint8_t* SrcY(uint32_t m) { return src_.lumaStart + mbs_[m].srcOffsetY; }
    uint8_t* RecY(uint32_t m) { return rec_.lumaStart + mbs_[m].lumaOffset; }
    RuxH264MbInfo& Mb(uint32_t m) { return mbs_[m]; }
    uint8_t Avail(uint32_t m) const { return avail_[m]; }
    RuxH264Picture& Src() { return src_; }
    RuxH264Picture& Rec() { return rec_; }

    // The decision alone for macroblock m at QP qp with coding mode `mode`.
    void Decide(uint32_t m, uint8_t qp, uint32_t mode, uint32_t* cost, uint8_t* kind)
    {
        StartMb(m);
        mbs_[m].qpY = qp;
        slice->intraCodingMode = mode;
        RuxIntraLumaModeDecision_(&layer, slice.get(), &mbs_[m], avail_[m], SrcY(m), src_.lumaPitch,
                                  RecY(m), rec_.lumaPitch, cost, kind);
    }

    RuxRC rc{};

private:
    std::vector<uint8_t> template_;
};

void FillBlock(uint8_t* p, uint32_t stride, uint32_t size, uint8_t value)
{
    for (uint32_t y = 0; y < size; ++y) std::memset(p + y * stride, value, size);
}

uint32_t SadAgainst(const uint8_t* p, uint32_t stride, uint8_t value)
{
    uint32_t sum = 0;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            sum += static_cast<uint32_t>(std::abs(p[y * stride + x] - value));
    return sum;
}

// ---- Luma decision ----

// Macroblock 4 of a 3x3 layer (all neighbours) or macroblock 0 (none), a flat source of 50; the
// reconstruction around it has 50 on the left and 200 above, so horizontal prediction is exact,
// DC predicts (16 x 200 + 16 x 50 + 16) >> 5 = 125 and vertical 200.
struct FlatCase
{
    const char* name;
    bool neighbours;
    uint32_t mode;
    uint8_t expectedMode;     // Intra16x16PredMode
    uint8_t expectedPredict;  // the predicted sample value
    uint32_t weight;          // w of C16 - w x (C16 >> 2)
    bool fourByFourTried;
};

TEST(MbCoderLumaDecision, FlatSourceKindsMasksAndSixteenBySixteenCosts)
{
    const FlatCase cases[] = {
        // The pre-analysis finds every block flat: 16x16 DC alone, horizontal never tried.
        {"mode 1, neighbours", true, 1, 2, 125, 1, false},
        {"mode 1, alone", false, 1, 2, 128, 2, false},
        // 16x16 only, every mode: horizontal is exact.
        {"mode 2, neighbours", true, 2, 1, 50, 0, false},
        {"mode 2, alone", false, 2, 2, 128, 1, false},
        // Exhaustive: all 16 blocks choose one mode, which makes the macroblock 16x16.
        {"mode 0, neighbours", true, 0, 1, 50, 0, true},
        {"mode 0, alone", false, 0, 2, 128, 1, true},
    };
    for (const FlatCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Layer l(3, 3);
        l.StartSlice(0, RUX_CODEC_SLICE_I, 28);
        const uint32_t m = c.neighbours ? 4 : 0;
        FillBlock(l.SrcY(m), l.Src().lumaPitch, 16, 50);
        if (c.neighbours)
        {
            uint8_t* rec = l.RecY(m);
            const uint32_t pitch = l.Rec().lumaPitch;
            std::memset(rec - pitch - 1, 200, 18);
            for (uint32_t y = 0; y < 16; ++y) (rec - 1)[y * pitch] = 50;
        }
        std::memset(l.Mb(m).intraPredModes, 0xEE, 16);
        uint32_t cost = 0;
        uint8_t kind = 0xFF;
        l.Decide(m, 28, c.mode, &cost, &kind);
        EXPECT_EQ(kind, RUX_H264_MB_I_16X16);
        EXPECT_EQ(l.Mb(m).intraPredModes[0], c.expectedMode);
        for (uint32_t i = 0; i < 256; ++i)
            ASSERT_EQ(l.slice->context.predIntraY[i], c.expectedPredict) << i;
        const uint32_t c16 = SadAgainst(l.SrcY(m), l.Src().lumaPitch, c.expectedPredict);
        EXPECT_EQ(cost, c16 - c.weight * (c16 >> 2));
        // Untried 4x4 decisions leave the block modes as they were.
        EXPECT_EQ(l.Mb(m).intraPredModes[15] == 0xEE, !c.fourByFourTried);
    }
}

// Stripes of 40, 80, 120, 160 across rows or columns: every block is row-flat or column-flat
// only, so intra coding mode 1 skips the 4x4 trial and offers 16x16 horizontal (rows) or vertical
// (columns) besides DC; the neighbours continue the stripes, so that mode is exact.
TEST(MbCoderLumaDecision, StripedSourcesGoStraightToTheirSixteenBySixteenMode)
{
    struct Case
    {
        const char* name;
        bool rows;  // the value changes from row to row (horizontal stripes)
        uint8_t expectedMode;
    } cases[] = {
        {"horizontal stripes", true, 1},
        {"vertical stripes", false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Layer l(3, 3);
        l.StartSlice(0, RUX_CODEC_SLICE_P, 28);
        const uint32_t pitch = l.Src().lumaPitch, rpitch = l.Rec().lumaPitch;
        auto stripe = [](uint32_t i) { return static_cast<uint8_t>(40 + 40 * (i % 4)); };
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x) l.SrcY(4)[y * pitch + x] = stripe(c.rows ? y : x);
        uint8_t* rec = l.RecY(4);
        for (uint32_t i = 0; i < 16; ++i)
        {
            (rec - 1)[i * rpitch] = c.rows ? stripe(i) : 50;
            (rec - rpitch)[i] = c.rows ? 200 : stripe(i);
        }
        std::memset(l.Mb(4).intraPredModes, 0xEE, 16);
        uint32_t cost = 1;
        uint8_t kind = 0xFF;
        l.Decide(4, 28, 1, &cost, &kind);
        EXPECT_EQ(kind, RUX_H264_MB_I_16X16);
        EXPECT_EQ(l.Mb(4).intraPredModes[0], c.expectedMode);
        EXPECT_EQ(l.Mb(4).intraPredModes[15], 0xEE);
        EXPECT_EQ(cost, 0u);
    }
}

// A ramp along the down-right diagonal, 128 + 2 (column - row): no block is flat in rows or
// columns, the down-right test passes and the down-left one fails, so intra coding mode 1 offers
// each block DC, diagonal down-right, vertical-right and horizontal-down (and vertical, the
// kernel's first candidate); diagonal down-right, predicted from the source around the block, is
// exact everywhere.
TEST(MbCoderLumaDecision, DiagonalRampOffersTheDownRightModesPredictedFromTheSource)
{
    Layer l(3, 3);
    l.StartSlice(0, RUX_CODEC_SLICE_P, 28);
    RuxH264Picture& src = l.Src();
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < 48; ++x)
            src.lumaStart[y * src.lumaPitch + x] =
                static_cast<uint8_t>(128 + 2 * (static_cast<int>(x) - static_cast<int>(y)));
    uint32_t cost = 0;
    uint8_t kind = 0xFF;
    l.Decide(4, 28, 1, &cost, &kind);
    // Blocks 1..15 keep their 4x4 modes whichever kind wins (entry 0 takes a 16x16 mode).
    for (uint32_t k = 1; k < 16; ++k)
    {
        EXPECT_EQ(l.Mb(4).intraPredModes[k] & 15, 4) << k;
        EXPECT_EQ(l.slice->intraFlags4x4[k], l.slice->context.blockAvailability[k]) << k;
    }
}

// Each 4x4 block flat at 100 + 20 (x - y), x and y its column and row: with the left neighbour 20
// below and the upper one 20 above, DC (the predicted mode throughout) is exact inside the
// macroblock and as good as any other mode on its edges, so every block chooses DC, and C4 is far
// below C16 (a macroblock without neighbours has only DC 128 for 16x16).
TEST(MbCoderLumaDecision, SixteenBlocksAgreeingOnDcGiveSixteenBySixteenDespiteCheaperFourByFour)
{
    struct Case
    {
        const char* name;
        bool breakLastBlock;  // the last block copies the one above: vertical wins there
        uint8_t expectedKind;
    } cases[] = {
        {"all DC", false, RUX_H264_MB_I_16X16},
        {"one vertical", true, RUX_H264_MB_I_NXN_4X4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Layer l(2, 2);
        l.StartSlice(0, RUX_CODEC_SLICE_I, 30);
        const uint32_t pitch = l.Src().lumaPitch;
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x)
                FillBlock(
                    l.SrcY(0) + 4 * y * pitch + 4 * x, pitch, 4,
                    static_cast<uint8_t>(100 + 20 * (static_cast<int>(x) - static_cast<int>(y))));
        if (c.breakLastBlock)
            FillBlock(l.SrcY(0) + 12 * pitch + 12, pitch, 4, 120);
        uint32_t cost = 0;
        uint8_t kind = 0xFF;
        l.Decide(0, 30, 0, &cost, &kind);
        EXPECT_EQ(kind, c.expectedKind);
        const uint32_t c16 = SadAgainst(l.SrcY(0), pitch, 128);
        if (c.expectedKind == RUX_H264_MB_I_16X16)
        {
            EXPECT_EQ(l.Mb(0).intraPredModes[0], 2);
            for (uint32_t k = 1; k < 16; ++k) EXPECT_EQ(l.Mb(0).intraPredModes[k] & 15, 2) << k;
            EXPECT_EQ(cost, c16 - (c16 >> 2));
        }
        else
        {
            EXPECT_EQ(l.Mb(0).intraPredModes[15] & 15, 0);
            EXPECT_LT(cost, c16);
        }
    }
}

// ---- Availability and the predicted mode ----

TEST(MbCoderAvailability, ConstrainedIntraClearsInterNeighboursOnly)
{
    // Macroblock 4 of a 3x3 layer; the neighbour kinds at 0 (above-left), 1 (above), 2
    // (above-right) and 3 (left).
    struct Case
    {
        const char* name;
        uint8_t constrained;
        uint8_t kinds[4];
        uint8_t mbFlags;
        uint8_t block0, block5, block10, block15;  // flags of these 4x4 blocks
    } cases[] = {
        {"flag clear", 0, {102, 101, 102, 101}, kAll, kAll, kAll, kAll, kAll},
        {"all intra", 1, {0, 2, 0, 2}, kAll, kAll, kAll, kAll, kAll},
        {"left inter",
         1,
         {0, 2, 0, 102},
         kTop | kTopRight | kTopLeft,
         kTop | kTopRight | kTopLeft,
         kAll,
         kTop | kTopRight,
         kAll},
        {"above inter",
         1,
         {0, 101, 0, 2},
         kLeft | kTopRight | kTopLeft,
         kLeft | kTopLeft,
         kLeft | kTopRight,
         kAll,
         kAll},
        {"above-right inter",
         1,
         {0, 2, 102, 2},
         kLeft | kTop | kTopLeft,
         kAll,
         kLeft | kTop | kTopLeft,
         kAll,
         kAll},
        {"above-left inter",
         1,
         {110, 2, 0, 2},
         kLeft | kTop | kTopRight,
         kLeft | kTop | kTopRight,
         kAll,
         kAll,
         kAll},
        // Inferred from the reference layer counts as inter above 9; I_BL (10) too.
        {"base-layer intra", 1, {10, 10, 10, 10}, 0, 0, kLeft, kTop | kTopRight, kAll},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Layer l(3, 3);
        l.layer.pps->constrained_intra_pred_flag = c.constrained;
        const uint32_t at[4] = {0, 1, 2, 3};
        for (uint32_t i = 0; i < 4; ++i) l.Mb(at[i]).mbType = c.kinds[i];
        EXPECT_EQ(RuxH264EncConstrainIntraAvailability(&l.layer, 4, kAll), c.mbFlags);
        // Block 0 has all four neighbours outside, block 5 (top right) the three above, block 10
        // (left column) the left and above-left ones, block 15 none.
        l.StartMb(4);
        const uint8_t* own = l.slice->context.blockAvailability;
        auto adjusted = [&](uint32_t k)
        { return RuxH264EncConstrainIntra4x4Availability(&l.layer, 4, k, own[k]); };
        EXPECT_EQ(adjusted(0), c.block0 & own[0]);
        EXPECT_EQ(adjusted(5), c.block5 & own[5]);
        EXPECT_EQ(adjusted(10), c.block10 & own[10]);
        EXPECT_EQ(adjusted(15), c.block15 & own[15]);
    }
}

TEST(MbCoderAvailability, PredictedIntra4x4ModeFollowsTheNeighbourBlocks)
{
    // Block k of macroblock 4 of a 3x3 layer; left macroblock 3, upper macroblock 1.
    struct Case
    {
        const char* name;
        uint8_t leftKind, upperKind;
        uint8_t leftModes[16], upperModes[16], ownModes[16];
        uint32_t k;
        uint8_t flags;
        uint8_t expected;
    } cases[] = {
        // Block 0: left is block 5 of macroblock 3, upper is block 10 of macroblock 1.
        {"both 4x4",
         0,
         0,
         {0, 0, 0, 0, 0, 7},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x86},
         {},
         0,
         kAll,
         6},
        {"left smaller",
         0,
         0,
         {0, 0, 0, 0, 0, 0x43},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8},
         {},
         0,
         kAll,
         3},
        {"upper 16x16 counts 2", 0, 2, {0, 0, 0, 0, 0, 7}, {}, {}, 0, kAll, 2},
        {"left 16x16, upper 0", 2, 0, {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, 0, kAll, 0},
        {"left inter counts 2", 102, 0, {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {}, 0, kAll, 1},
        {"no left", 0, 0, {0, 0, 0, 0, 0, 0}, {0}, {}, 0, kTop | kTopRight, 2},
        {"no upper", 0, 0, {0}, {0}, {}, 0, kLeft, 2},
        // Block 3 (inside): left block 2, upper block 1 of the macroblock itself.
        {"inside", 2, 2, {}, {}, {0, 0x85, 4}, 3, kAll, 4},
        // Block 4 (top row, second 8x8): left block 1 of itself, upper block 14 of macroblock 1.
        {"mixed", 0, 0, {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}, {0, 8}, 4, kAll, 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Layer l(3, 3);
        l.Mb(3).mbType = c.leftKind;
        l.Mb(1).mbType = c.upperKind;
        l.Mb(4).mbType = 0;
        std::memcpy(l.Mb(3).intraPredModes, c.leftModes, 16);
        std::memcpy(l.Mb(1).intraPredModes, c.upperModes, 16);
        std::memcpy(l.Mb(4).intraPredModes, c.ownModes, 16);
        EXPECT_EQ(RuxH264EncPredictedIntra4x4Mode(&l.layer, 4, c.k, c.flags), c.expected);
    }
}

// ---- Intra coding ----

TEST(MbCoderIntraCoding, SixteenBySixteenMbTypeNumbering)
{
    // DC prediction of 128 everywhere; the source adds noise to luma and chroma or not.
    struct Case
    {
        const char* name;
        bool pSlice;
        bool lumaNoise, chromaNoise;
        uint8_t expected;  // ITU-T H.264 Table 7-11 (+ 5 in P slices), mode 2
    } cases[] = {
        {"I, nothing coded", false, false, false, 3},
        {"I, luma AC", false, true, false, 15},
        {"I, luma and chroma AC", false, true, true, 23},
        {"P, nothing coded", true, false, false, 8},
        {"P, luma AC and chroma AC", true, true, true, 28},  // 5 + 1 + 2 + 8 + 12
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Layer l(1, 1);
        std::mt19937 rng(58);
        uint8_t* src = l.SrcY(0);
        const uint32_t pitch = l.Src().lumaPitch, cpitch = l.Src().chromaPitch;
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                src[y * pitch + x] = static_cast<uint8_t>(c.lumaNoise ? 60 + rng() % 140 : 128);
        for (uint32_t p = 0; p < 2; ++p)
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 8; ++x)
                    l.Src().chromaStart[p][y * cpitch + x] =
                        static_cast<uint8_t>(c.chromaNoise ? 60 + rng() % 140 : 128);
        l.StartSlice(0, c.pSlice ? RUX_CODEC_SLICE_P : RUX_CODEC_SLICE_I, 20);
        l.StartMb(0);
        RuxH264SliceContext& ctx = l.slice->context;
        std::memset(ctx.predIntraY, 128, 256);
        std::memset(ctx.predIntraU, 128, 64);
        std::memset(ctx.predIntraV, 128, 64);
        RuxH264MbInfo& mb = l.Mb(0);
        mb.intraPredModes[0] = 2;
        const RuxH264Picture& s = l.Src();
        RuxH264Picture& r = l.Rec();
        const RuxH264EncIntraMb intra = {
            RUX_H264_MB_I_16X16,
            0,
            c.pSlice,
            20,
            20,
            {s.lumaStart, s.chromaStart[0], s.chromaStart[1], s.lumaPitch, s.chromaPitch},
            {r.lumaStart, r.chromaStart[0], r.chromaStart[1], r.lumaPitch, r.chromaPitch},
            l.slice->recResY,
            16};
        RuxTransQuantReconIntra(l.slice.get(), &mb, intra);
        EXPECT_EQ(mb.mbType, RUX_H264_MB_I_16X16);
        EXPECT_EQ(mb.partition, c.expected);
    }
}

// With intra coding mode 1 the modes are chosen on the source, but the blocks are coded from the
// reconstruction: every block's prediction equals the standard prediction from the final
// reconstruction with its mode, and at a high QP at least one differs from the prediction the
// source would give.
TEST(MbCoderIntraCoding, ModeOnePredictsTheCodedBlocksFromTheReconstruction)
{
    Layer l(3, 2);
    std::mt19937 rng(7);
    const uint32_t pitch = l.Src().lumaPitch;
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 48; ++x)
            l.Src().lumaStart[y * pitch + x] =
                static_cast<uint8_t>(((x * 7) ^ (y * 13)) + rng() % 24);
    for (uint32_t p = 0; p < 2; ++p)
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 24; ++x)
                l.Src().chromaStart[p][y * l.Src().chromaPitch + x] = 128;
    l.layer.intraCodingMode = 1;
    l.StartSlice(0, RUX_CODEC_SLICE_P, 40);
    uint32_t fourByFour = 0, differing = 0;
    for (uint32_t m = 0; m < 6; ++m)
    {
        l.StartMb(m);
        RuxTransQuantReconBaseLyr(&l.layer, l.slice.get(), m,
                                  true);  // refresh: intra in P slices too
        if (l.Mb(m).mbType != RUX_H264_MB_I_NXN_4X4)
            continue;
        ++fourByFour;
        EXPECT_EQ(l.Mb(m).partition, 5);
        for (uint32_t k = 0; k < 16; ++k)
        {
            const uint32_t x = 4 * (((k >> 1) & 2) | (k & 1)),
                           y = 4 * (((k >> 2) & 2) | ((k >> 1) & 1));
            uint8_t fromRecon[16], fromSource[16];
            const uint8_t flags = l.slice->intraFlags4x4[k];
            const uint32_t mode = l.Mb(m).intraPredModes[k] & 15u;
            ASSERT_EQ(RuxH264PredIntra4x4(l.RecY(m) + y * l.Rec().lumaPitch + x, l.Rec().lumaPitch,
                                          fromRecon, 4, flags, mode),
                      0u);
            ASSERT_EQ(
                RuxH264PredIntra4x4(l.SrcY(m) + y * pitch + x, pitch, fromSource, 4, flags, mode),
                0u);
            EXPECT_EQ(std::memcmp(fromRecon, l.slice->context.predIntra4x4[k], 16), 0)
                << m << " " << k;
            differing += std::memcmp(fromSource, fromRecon, 16) != 0;
        }
    }
    EXPECT_GT(fourByFour, 0u);
    EXPECT_GT(differing, 0u);
}

// ---- Set-up and closing steps ----

// QP, chroma QP (ITU-T H.264 Table 8-15, typed here) and qpSum; the residual and inter-layer intra
// copies for a layer with an upper layer; the coded-block pattern; the refresh counter of
// temporal class 0.
TEST(MbCoderClosing, QpsPatternsInterLayerCopiesAndRefreshCounter)
{
    struct Case
    {
        const char* name;
        uint8_t qp;
        int8_t chromaOffset;
        uint8_t expectedQpC;
        uint8_t temporalId;
        bool upper;
        uint32_t codingMode;
    } cases[] = {
        {"QP 30, class 0", 30, 0, 29, 0, false, 0},
        {"QP 40 - 4, class 1, upper layer", 40, -4, 34, 1, true, 2},
        {"QP 45 + 12 clipped, class 0, upper layer", 45, 12, 39, 0, true, 1},
        {"QP 10 - 12 clipped", 10, -12, 0, 2, false, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Layer l(2, 2);
        RuxTestAllocator allocator;
        RuxH264Picture intraPicture{}, resPicture{};
        ASSERT_NE(RuxH264PictureConstruct(&intraPicture, 32, 32, false, true, allocator.get()),
                  nullptr);
        ASSERT_NE(RuxH264ResPictureConstruct(&resPicture, 32, 32, 0, allocator.get()), nullptr);
        sqLyrData upper{};
        if (c.upper)
        {
            l.layer.upperLayer = &upper;
            l.layer.intraPicture = &intraPicture;
            l.layer.resPicture = &resPicture;
        }
        l.layer.pps->chroma_qp_index_offset = c.chromaOffset;
        l.layer.temporal_id = c.temporalId;
        l.layer.intraCodingMode = c.codingMode;
        std::mt19937 rng(c.qp);
        RuxH264Picture& src = l.Src();
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 32; ++x)
                src.lumaStart[y * src.lumaPitch + x] = static_cast<uint8_t>(x * 6 + rng() % 40);
        for (uint32_t p = 0; p < 2; ++p)
            for (uint32_t y = 0; y < 16; ++y)
                for (uint32_t x = 0; x < 16; ++x)
                    src.chromaStart[p][y * src.chromaPitch + x] =
                        static_cast<uint8_t>(100 + rng() % 60);
        l.StartSlice(0, RUX_CODEC_SLICE_P, c.qp);
        l.slice->qpSum = 100;
        for (uint32_t m = 0; m < 4; ++m)
        {
            SCOPED_TRACE(m);
            l.layer.mbAnalysis[m].refreshCounter = 7;
            l.StartMb(m);
            RuxTransQuantReconBaseLyr(&l.layer, l.slice.get(), m,
                                      true);  // refresh: intra in P slices too
            const RuxH264MbInfo& mb = l.Mb(m);
            const RuxH264SliceContext& ctx = l.slice->context;
            EXPECT_EQ(mb.qpY, c.qp);
            EXPECT_EQ(mb.qpC, c.expectedQpC);
            EXPECT_EQ(mb.transform8x8, 0);
            EXPECT_EQ(ctx.cbpY, ctx.cbpIntraY);
            EXPECT_EQ(ctx.cbpC, ctx.cbpIntraC);
            EXPECT_EQ(mb.cbp, ctx.cbpIntraC * 16 + ctx.cbpIntraY);
            EXPECT_EQ(l.layer.mbAnalysis[m].refreshCounter, c.temporalId == 0 ? 0 : 7);
            const RuxH264Picture& rec = l.Rec();
            const uint8_t* recY = rec.lumaStart + mb.lumaOffset;
            if (!c.upper)
                continue;
            for (uint32_t y = 0; y < 16; ++y)
                ASSERT_EQ(
                    std::memcmp(intraPicture.lumaStart + mb.lumaOffset + y * intraPicture.lumaPitch,
                                recY + y * rec.lumaPitch, 16),
                    0);
            for (uint32_t p = 0; p < 2; ++p)
                for (uint32_t y = 0; y < 8; ++y)
                    ASSERT_EQ(
                        std::memcmp(intraPicture.chromaStart[p] + mb.chromaOffset +
                                        y * intraPicture.chromaPitch,
                                    rec.chromaStart[p] + mb.chromaOffset + y * rec.chromaPitch, 8),
                        0);
            // A 16x16 macroblock's residual is where the layer above reads it: with the
            // prediction it makes the reconstruction.
            if (mb.mbType != RUX_H264_MB_I_16X16)
                continue;
            const int16_t* res = resPicture.residualLumaStart[0] + mb.lumaOffset;
            for (uint32_t y = 0; y < 16; ++y)
                for (uint32_t x = 0; x < 16; ++x)
                {
                    const int32_t v =
                        ctx.predIntraY[16 * y + x] + res[y * resPicture.lumaPitch + x];
                    ASSERT_EQ(recY[y * rec.lumaPitch + x], v < 0     ? 0
                                                           : v > 255 ? 255
                                                                     : v)
                        << x << "," << y;
                }
        }
        EXPECT_EQ(l.slice->qpSum, 100u + 4u * c.qp);
        RuxH264PictureDestruct(&intraPicture);
        RuxH264PictureDestruct(&resPicture);
    }
}

// ---- Outside check ----

using rux::h264ffmpeg::RunTool;

using rux::h264mini::Escape;

// A synthetic picture: gradients, hard edges in several directions, flat areas and noise, moved
// by `shift` samples between pictures.
void FillSource(RuxH264Picture& p, uint32_t shift, std::mt19937& rng)
{
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x)
        {
            const uint32_t u = x + shift;
            uint32_t v = (u * 3 + y * 2) & 0xFF;
            if (u % 37 < 9)
                v = 40;
            else if ((u + y) % 29 < 6)
                v = 220;
            else if (y > 40 && y < 56)
                v = 128;
            else
                v = (v + rng() % 16) & 0xFF;
            p.lumaStart[y * p.lumaPitch + x] = static_cast<uint8_t>(v);
        }
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t y = 0; y < p.height / 2; ++y)
            for (uint32_t x = 0; x < p.width / 2; ++x)
                p.chromaStart[c][y * p.chromaPitch + x] = static_cast<uint8_t>(
                    c ? 128 + ((x + shift) % 16) * 4 : 90 + (y * 5) % 70 + rng() % 8);
}

void AppendPlanes(const RuxH264Picture& p, std::vector<uint8_t>& out)
{
    for (uint32_t y = 0; y < p.height; ++y)
        out.insert(out.end(), p.lumaStart + y * p.lumaPitch,
                   p.lumaStart + y * p.lumaPitch + p.width);
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t y = 0; y < p.height / 2; ++y)
            out.insert(out.end(), p.chromaStart[c] + y * p.chromaPitch,
                       p.chromaStart[c] + y * p.chromaPitch + p.width / 2);
}

// Pictures of 6x4 macroblocks: an IDR picture of two slices (the second starting in mid-row), then
// P pictures whose macroblocks are all intra with coding modes 1 and 2 (and constrained intra
// prediction in one stream, with QPs low and high). ffmpeg must decode each without a word to the
// coder's reconstruction, and report the kinds the coder chose. The streams, each from its own
// parameter sets, go to ffmpeg in one file.
TEST(MbCoderOutside, PicturesDecodeWithFfmpegToTheReconstruction)
{
    ASSERT_EQ(std::system("command -v ffmpeg > /dev/null 2>&1"), 0)
        << "ffmpeg is the oracle of this test (tools/install-deps.sh installs it)";
    struct Stream
    {
        const char* name;
        bool cabac;
        uint8_t constrained;
        uint8_t qps[3];
    } streams[] = {
        {"mbcoder_q20.264", false, 0, {20, 24, 30}},
        {"mbcoder_q40c.264", false, 1, {40, 36, 47}},
        {"mbcoder_cabac.264", true, 0, {28, 12, 34}},
    };
    std::vector<uint8_t> joined;
    std::vector<std::vector<uint8_t>> expectations;
    for (const Stream& s : streams)
    {
        SCOPED_TRACE(s.name);
        constexpr uint32_t kW = 6, kH = 4;
        Layer l(kW, kH);
        l.layer.pps->constrained_intra_pred_flag = s.constrained;
        l.layer.pps->entropy_coding_mode_flag = s.cabac;
        RuxH264SpsConstructForLayer(l.layer.sps, s.cabac ? 77 : 66, 0, s.cabac, 16 * kW, 16 * kH,
                                    kW, kH, 1, 15);
        auto cabac = std::make_unique<RuxH264EncCabacSlice>();
        std::vector<uint8_t> buffer(1 << 16), stream, expected;
        RuxBitstream bs;
        RuxBitstreamConstruct(&bs, buffer.data(), buffer.size());
        RuxPutSpsNalUnit(&bs, l.layer.sps, true);
        RuxPutPpsRbsp(&bs, l.layer.pps, true);
        stream.assign(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(bs.byteIndex));
        std::mt19937 rng(58);
        const uint32_t modes[3] = {2, 1, 2};  // the I picture ignores its mode
        for (uint32_t p = 0; p < 3; ++p)
        {
            FillSource(l.Src(), 3 * p, rng);
            l.StartPicture();
            l.layer.nal_unit_type = p == 0 ? 5 : 1;
            l.layer.frame_num = static_cast<uint16_t>(p);
            l.layer.intraCodingMode = modes[p];
            const uint32_t firstMbs[] = {0, p == 0 ? 9u : kW * kH};
            uint32_t intra4x4 = 0;
            for (uint32_t part = 0; part < 2 && firstMbs[part] < kW * kH; ++part)
            {
                const uint32_t end = part == 0 ? firstMbs[1] : kW * kH;
                l.StartSlice(firstMbs[part], p == 0 ? RUX_CODEC_SLICE_I : RUX_CODEC_SLICE_P,
                             s.qps[p]);
                RuxH264SliceContext& ctx = l.slice->context;
                RuxBitstreamConstruct(&ctx.rbsp, buffer.data(), buffer.size());
                RuxPutSliceHeaderAvc(&l.layer, &ctx, false);
                if (s.cabac)
                {
                    RuxPutAlignBits(&ctx.rbsp, 8, true);
                    RuxCabacEncoderInit(&cabac->engine);
                    RuxH264CabacInitContexts(cabac->contexts, ctx.sliceHeader.slice_type, ctx.qp,
                                             0);
                }
                uint16_t skipRun = 0;
                for (uint32_t m = firstMbs[part]; m < end; ++m)
                {
                    l.StartMb(m);
                    RuxTransQuantReconBaseLyr(&l.layer, l.slice.get(), m,
                                              true);  // refresh: intra in P slices too
                    intra4x4 += l.Mb(m).mbType == RUX_H264_MB_I_NXN_4X4;
                    uint32_t residualBits = 0;
                    if (s.cabac)
                    {
                        RuxPutMbDataCabac(&l.layer, &ctx, cabac.get(), m, &residualBits);
                        RuxCabacEncodeTerminate(&cabac->engine, &ctx.rbsp, m + 1 == end);
                        continue;
                    }
                    RuxBitstream snapshot;
                    RuxPutMbDataCavlc(&l.layer, &ctx, m, &residualBits, &snapshot, &skipRun);
                }
                if (s.cabac)
                    RuxCabacEncodeFlush(&cabac->engine, &ctx.rbsp);
                RuxPutSliceTrailingBits(&ctx.rbsp, s.cabac);
                ASSERT_EQ(ctx.rbsp.marks, 0u);
                const std::vector<uint8_t> nal = Escape(buffer.data(), ctx.rbsp.byteIndex);
                stream.insert(stream.end(), nal.begin(), nal.end());
            }
            AppendPlanes(l.Rec(), expected);
            // Whatever the layer's mode, the I picture takes the exhaustive decision, which finds
            // intra 4x4 macroblocks here; mode 2 allows none. The layer's value stays.
            if (modes[p] == 2)
            {
                EXPECT_EQ(intra4x4 > 0, p == 0) << p;
            }
            EXPECT_EQ(l.layer.intraCodingMode, modes[p]);
        }
        std::ofstream(s.name, std::ios::binary)
            .write(reinterpret_cast<const char*>(stream.data()),
                   static_cast<std::streamsize>(stream.size()));
        joined.insert(joined.end(), stream.begin(), stream.end());
        expectations.push_back(std::move(expected));
    }
    const std::string path = "mbcoder_joined.264";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(joined.data()),
               static_cast<std::streamsize>(joined.size()));
    const std::string yuv = path + ".yuv";
    EXPECT_EQ(RunTool("ffmpeg -nostdin -v error -y -f h264 -i " + path +
                      " -f rawvideo -pix_fmt yuv420p " + yuv),
              "");
    const std::string bytes = rux::h264ffmpeg::ReadFile(yuv);
    const std::vector<uint8_t> decoded(bytes.begin(), bytes.end());
    size_t total = 0;
    for (const std::vector<uint8_t>& expected : expectations) total += expected.size();
    ASSERT_EQ(decoded.size(), total);
    size_t offset = 0;
    for (size_t k = 0; k < expectations.size(); ++k)
    {
        SCOPED_TRACE(streams[k].name);
        const std::vector<uint8_t>& expected = expectations[k];
        size_t firstDifference = 0;
        while (firstDifference < expected.size() &&
               decoded[offset + firstDifference] == expected[firstDifference])
            ++firstDifference;
        EXPECT_EQ(firstDifference, expected.size()) << "first differing byte";
        offset += expected.size();
    }
}
}  // namespace

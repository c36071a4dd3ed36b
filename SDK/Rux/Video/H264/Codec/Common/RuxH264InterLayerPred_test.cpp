// Inter-layer prediction: motion and kind inference, intra upsampling with its margin rules, and
// residual upsampling in the encoder's and the decoder's forms.
#include "RuxH264InterLayerPred.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "RuxH264Status.h"
#include "RuxTestAllocator.h"

namespace
{
std::vector<RuxH264MbInfo> Records(uint32_t count)
{
    std::vector<RuxH264MbInfo> records(count);
    RuxH264InitMbRecords(records.data(), count);
    return records;
}

void SetMotion(RuxH264MbInfo& r, int16_t base)
{
    r.mbType = RUX_H264_MB_FIRST_INTER;
    for (int b = 0; b < 16; ++b)
    {
        r.mv[b][0] = static_cast<int16_t>(base + b);
        r.mv[b][1] = static_cast<int16_t>(-base - 2 * b);
    }
    for (int k = 0; k < 4; ++k) r.refIdx[k] = static_cast<int8_t>(k + 1);
}

// Both inference forms over one base macroblock at (0, 0) of a 1 x 1 base layer; the four
// enhancement records of a 2 x 2 layer (mode 1) or the one record (mode 0).
std::vector<RuxH264MbInfo> InferBoth(int32_t mode, const RuxH264MbInfo& base)
{
    const uint32_t count = mode == RUX_H264_SMODE_OneToTwo ? 4 : 1;
    const uint32_t side = mode == RUX_H264_SMODE_OneToTwo ? 2 : 1;
    auto decoder = Records(count), encoder = Records(count);
    EXPECT_EQ(RuxMbPredictFromBl1To2_(mode, decoder.data(), nullptr, &base, nullptr, 0, count, 0, 0,
                                      side, side, 1, 1),
              0u);
    EXPECT_EQ(RuxMbPredictElFromBlSlice_(mode, &base, nullptr, encoder.data(), nullptr, 1, 0, 1),
              0u);
    for (uint32_t i = 0; i < count; ++i)
        EXPECT_EQ(memcmp(&decoder[i], &encoder[i], sizeof decoder[i]), 0) << "record " << i;
    return decoder;
}

void KindsPartitionsAndVectors()
{
    using Mv = std::array<int16_t, 2>;
    auto mv = [](const RuxH264MbInfo& r, int b) { return Mv{r.mv[b][0], r.mv[b][1]}; };
    auto doubled = [](const RuxH264MbInfo& r, int b) {
        return Mv{static_cast<int16_t>(2 * r.mv[b][0]), static_cast<int16_t>(2 * r.mv[b][1])};
    };

    // Base 8x8 with sub_mb_type 1 (8x4) in quadrant 2: the enhancement macroblock over it is
    // 16x8, its upper half moving by base block 0 of that quadrant (block 8), its lower half by
    // block 2 (block 10), doubled; reference index that of quadrant 2.
    auto base = Records(1)[0];
    SetMotion(base, 5);
    base.partition = 3;
    base.sub_mb_type[2] = 1;
    // 8x4 in quadrant 2: blocks 8, 9 share one vector, blocks 10, 11 another.
    std::memcpy(base.mv[9], base.mv[8], sizeof base.mv[8]);
    std::memcpy(base.mv[11], base.mv[10], sizeof base.mv[10]);
    base.coded = 1;
    auto el = InferBoth(RUX_H264_SMODE_OneToTwo, base);
    const RuxH264MbInfo& q2 = el[2];
    EXPECT_EQ(q2.mbType, RUX_H264_MB_INFERRED_INTER);
    EXPECT_EQ(q2.partition, 1);
    EXPECT_EQ(q2.residualPrediction, 1);
    for (int b = 0; b < 16; ++b)
        EXPECT_EQ(mv(q2, b), b < 8 ? doubled(base, 8) : doubled(base, 10)) << b;
    EXPECT_EQ(mv(q2, 0), (Mv{2 * (5 + 8), -2 * (5 + 16)}));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(q2.refIdx[k], base.refIdx[2]);

    // sub_mb_type 2 gives 8x16, 3 gives 8x8 with 8x8 sub-partitions, 0 gives 16x16.
    for (uint8_t sub : {0, 2, 3})
    {
        base.sub_mb_type[1] = sub;
        auto r = InferBoth(RUX_H264_SMODE_OneToTwo, base)[1];
        EXPECT_EQ(r.partition, sub) << int(sub);
        for (int k = 0; k < 4 && sub == 3; ++k) EXPECT_EQ(r.sub_mb_type[k], 0);
    }

    // A base P_Skip: 110, partition 0, the skip vector doubled everywhere; no residual.
    auto skip = Records(1)[0];
    skip.mbType = RUX_H264_MB_P_SKIP;
    skip.partition = 9;
    for (auto& v : skip.mv)
    {
        v[0] = 3;
        v[1] = -7;
    }
    for (const auto& r : InferBoth(RUX_H264_SMODE_OneToTwo, skip))
    {
        EXPECT_EQ(r.mbType, RUX_H264_MB_INFERRED_INTER);
        EXPECT_EQ(r.partition, 0);
        EXPECT_EQ(r.residualPrediction, 0);
        for (int b = 0; b < 16; ++b) EXPECT_EQ(mv(r, b), (Mv{6, -14}));
    }

    // An intra base: I_BL, with only vector 0 set (from the quadrant's first block).
    auto intra = Records(1)[0];
    for (int b = 0; b < 16; ++b) intra.mv[b][0] = static_cast<int16_t>(b + 1);
    intra.residualPrediction = 1;
    auto fromIntra = InferBoth(RUX_H264_SMODE_OneToTwo, intra);
    for (int q = 0; q < 4; ++q)
    {
        EXPECT_EQ(fromIntra[q].mbType, RUX_H264_MB_I_BL);
        EXPECT_EQ(fromIntra[q].residualPrediction, 1);
        EXPECT_EQ(mv(fromIntra[q], 0), (Mv{static_cast<int16_t>(2 * (4 * q + 1)), 0}));
        EXPECT_EQ(mv(fromIntra[q], 1), (Mv{0, 0}));
    }

    // Mode 0 copies one to one.
    base.sub_mb_type[3] = 2;
    const auto same = InferBoth(RUX_H264_SMODE_OneToOne, base)[0];
    EXPECT_EQ(same.mbType, RUX_H264_MB_INFERRED_INTER);
    EXPECT_EQ(same.partition, base.partition);
    EXPECT_EQ(memcmp(same.mv, base.mv, sizeof base.mv), 0);
    EXPECT_EQ(memcmp(same.refIdx, base.refIdx, sizeof base.refIdx), 0);
    EXPECT_EQ(memcmp(same.sub_mb_type, base.sub_mb_type, sizeof base.sub_mb_type), 0);
    EXPECT_EQ(InferBoth(RUX_H264_SMODE_OneToOne, intra)[0].mbType, RUX_H264_MB_I_BL);
    EXPECT_EQ(InferBoth(RUX_H264_SMODE_OneToOne, skip)[0].partition, 0);

    // Any other spatial relation: 42 from both, nothing written.
    auto untouched = Records(4), records = Records(4);
    EXPECT_EQ(
        RuxMbPredictFromBl1To2_(2, records.data(), nullptr, &base, nullptr, 0, 4, 0, 0, 2, 2, 1, 1),
        uint32_t{RUX_H264_STATUS_UnsupportedSpatialScalability});
    EXPECT_EQ(RuxMbPredictElFromBlSlice_(2, &base, nullptr, records.data(), nullptr, 1, 0, 1),
              uint32_t{RUX_H264_STATUS_UnsupportedSpatialScalability});
    EXPECT_EQ(memcmp(records.data(), untouched.data(), 4 * sizeof(RuxH264MbInfo)), 0);
}

void OffsetsNeverReachPastTheBaseRecords()
{
    // A 3 x 2 base under a 10 x 8 enhancement layer with scaled reference offsets (2, 2): only
    // macroblocks whose (x / 2, y / 2) is a base macroblock are inferred; under ASan a read past
    // the base array would stop the test.
    auto* base = new RuxH264MbInfo[6];
    RuxH264InitMbRecords(base, 6);
    for (int i = 0; i < 6; ++i) SetMotion(base[i], static_cast<int16_t>(10 * i));
    auto records = Records(80);
    const auto reset = records;
    EXPECT_EQ(RuxMbPredictFromBl1To2_(RUX_H264_SMODE_OneToTwo, records.data(), nullptr, base,
                                      nullptr, 0, 80, 2, 2, 10, 8, 3, 2),
              0u);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 10; ++x)
        {
            const RuxH264MbInfo& r = records[y * 10 + x];
            if (x / 2 < 3 && y / 2 < 2)
            {
                EXPECT_EQ(r.mbType, RUX_H264_MB_INFERRED_INTER) << x << "," << y;
                EXPECT_EQ(r.mv[0][0],
                          2 * base[(y / 2) * 3 + x / 2].mv[(2 * (y % 2) + x % 2) * 4][0]);
            }
            else
            {
                EXPECT_EQ(memcmp(&r, &reset[y * 10 + x], sizeof r), 0) << x << "," << y;
            }
        }
    delete[] base;
}

// A 3 x 3 macroblock base picture; the macroblock under test M is the centre one. Each region
// has its own pattern, so a margin sample tells which samples made it.
struct BaseLayer
{
    RuxTestAllocator allocator;
    RuxH264Picture picture{};
    std::vector<RuxH264MbInfo> records = Records(9);
    RuxH264SliceContext context{};
    BaseLayer()
    {
        EXPECT_TRUE(RuxH264PictureConstruct(&picture, 48, 48, false, true, allocator.get()));
        for (uint32_t i = 0; i < 9; ++i)
        {
            records[i].lumaOffset = (i / 3) * 16 * picture.lumaPitch + (i % 3) * 16;
            records[i].chromaOffset = (i / 3) * 8 * picture.chromaPitch + (i % 3) * 8;
        }
        // M: rows 100 + 4y (luma), 100 + 8y (chroma); above-left 40; above 30 + 2 x row; left
        // 2 x column; the rest 0.
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x) Y(x, y) = Pattern(x, y, 16, 4);
        for (int c = 0; c < 2; ++c)
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 24; ++x)
                    picture.chromaStart[c][y * picture.chromaPitch + x] = Pattern(x, y, 8, 8);
        context.invTransform4x4 = RuxH264Idct4x4;
    }
    ~BaseLayer() { RuxH264PictureDestruct(&picture); }
    static uint8_t Pattern(int x, int y, int n, int ramp)
    {
        const int rx = x / n, ry = y / n;
        if (rx == 1 && ry == 1)
            return static_cast<uint8_t>(100 + ramp * (y - n));
        if (rx == 0 && ry == 0)
            return 40;
        if (rx == 1 && ry == 0)
            return static_cast<uint8_t>(30 + 2 * y);
        if (rx == 0 && ry == 1)
            return static_cast<uint8_t>(2 * x);
        return 0;
    }
    uint8_t& Y(int x, int y) { return picture.lumaStart[y * picture.lumaPitch + x]; }
    // The luma window sample at M's (y, x) for quadrant (0, 0): window index y + 2, x + 2.
    int Window(int y, int x) const { return context.upsampleWindowY[(y + 2) * 16 + x + 2]; }
    void Predict(uint32_t mbX, uint32_t mbY, bool constrained)
    {
        context.mbX = mbX;
        context.mbY = mbY;
        RuxIntraPredictFromBl1To2_(nullptr, &picture, records.data(), 3, 3, &context, constrained);
    }
};

enum
{
    AL = 0,
    A = 1,
    L = 3,
    BL = 6,
};

void MarginsFollowTheAvailabilityOfEachNeighbour()
{
    struct Sample
    {
        int y, x, expected;
    };
    const struct
    {
        const char* what;
        std::vector<int> inter;   // neighbours (record index) made inter
        int otherSliceNeighbour;  // -1: all in one slice
        bool constrained;
        std::vector<Sample> samples;
    } rows[] = {
        // p: 40 along the above-left's bottom row, 60 (the above's corner sample), then M's
        // left column 100 + 4s; each sample (p(s-1) + 2p(s) + p(s+1) + 2) >> 2 with s = x + y.
        {"left and below-left inter: diagonal in rows 0..7, M's column in 8..9",
         {L, BL},
         -1,
         false,
         {{0, -2, 45},
          {0, -1, 65},
          {1, -2, 65},
          {1, -1, 91},
          {2, -2, 91},
          {3, -2, 104},
          {7, -2, 120},
          {7, -1, 124},
          {8, -2, 132},
          {8, -1, 132},
          {9, -2, 136}}},
        // q: the left's top row 2x (28, 30 at x -2, -1), 100, the above's column (60, 58 at
        // y -1, -2); each sample (q(t-1) + 2q(t) + q(t+1) + 2) >> 2 with t = x - y.
        {"above-left inter, above and left intra",
         {AL},
         -1,
         false,
         {{-1, -1, 73}, {-2, -2, 73}, {-1, -2, 47}, {-2, -1, 70}}},
        {"above-left and left inter: the above's column",
         {AL, L, BL},
         -1,
         false,
         {{-2, -2, 58}, {-2, -1, 58}, {-1, -2, 60}, {-1, -1, 60}}},
        {"above-left and above inter: the left's top row",
         {AL, A},
         -1,
         false,
         {{-2, -2, 28}, {-1, -2, 28}, {-2, -1, 30}, {-1, -1, 30}}},
        {"none of the three: M's corner",
         {AL, A, L},
         -1,
         false,
         {{-2, -2, 100}, {-1, -1, 100}, {-2, 0, 100}, {-1, 3, 100}, {5, -1, 120}}},
        {"left in another slice, constrained: M's column (its corner neighbour is missing too)",
         {AL},
         L,
         true,
         // Row 9 lies in the lower half, beside the below-left (intra, same slice): the
         // diagonal rule mirrored, over M's column rows 12, 11, 10: (148 + 2 x 144 + 140 + 2) >> 2.
         {{0, -2, 100}, {4, -1, 116}, {9, -2, 144}}},
        {"left in another slice, not constrained: the left's samples",
         {AL},
         L,
         false,
         {{0, -2, 28}, {4, -1, 30}, {9, -2, 28}}},
        {"all intra: the picture as it is",
         {},
         -1,
         false,
         {{-2, -2, 40}, {-1, 0, 60}, {0, -1, 30}, {9, 9, 136}}},
    };
    for (const auto& row : rows)
    {
        BaseLayer base;
        for (int n : row.inter) base.records[n].mbType = RUX_H264_MB_FIRST_INTER;
        if (row.otherSliceNeighbour >= 0)
        {
            base.records[row.otherSliceNeighbour].sliceId = 1;
            base.records[AL].mbType = RUX_H264_MB_FIRST_INTER;
        }
        base.Predict(2, 2, row.constrained);
        for (const Sample& s : row.samples)
            EXPECT_EQ(base.Window(s.y, s.x), s.expected)
                << row.what << " at (" << s.y << ", " << s.x << ")";
    }
}

void FiltersAndPictureCorner()
{
    // All neighbours intra: the prediction is the separable filter of ITU-T H.264 G.8.6.2 at
    // phases 12 and 4 over the picture's samples, computed here from its equation.
    BaseLayer base;
    std::mt19937 rng(112);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) base.Y(x, y) = static_cast<uint8_t>(rng());
    for (int c = 0; c < 2; ++c)
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                base.picture.chromaStart[c][y * base.picture.chromaPitch + x] =
                    static_cast<uint8_t>(rng());
    const int lumaTaps[2][4] = {{-1, 8, 28, -3}, {-3, 28, 8, -1}};
    for (uint32_t quadrant = 0; quadrant < 4; ++quadrant)
    {
        const int qx = quadrant % 2, qy = quadrant / 2;
        base.Predict(2 + qx, 2 + qy, false);
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c)
            {
                int sum = 0;
                for (int i = 0; i < 4; ++i)
                    for (int j = 0; j < 4; ++j)
                        sum += lumaTaps[r % 2][i] * lumaTaps[c % 2][j] *
                               base.Y(16 + 8 * qx - 2 + c / 2 + c % 2 + j,
                                      16 + 8 * qy - 2 + r / 2 + r % 2 + i);
                EXPECT_EQ(base.context.predY[r * 16 + c], std::clamp((sum + 512) >> 10, 0, 255))
                    << quadrant << ": " << r << "," << c;
            }
        const int chromaTaps[2][2] = {{1, 3}, {3, 1}};
        const uint8_t* predictions[2] = {base.context.predU, base.context.predV};
        for (int p = 0; p < 2; ++p)
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c)
                {
                    int sum = 0;
                    for (int i = 0; i < 2; ++i)
                        for (int j = 0; j < 2; ++j)
                            sum +=
                                chromaTaps[r % 2][i] * chromaTaps[c % 2][j] *
                                base.picture.chromaStart[p][(8 + 4 * qy - 1 + r / 2 + r % 2 + i) *
                                                                base.picture.chromaPitch +
                                                            8 + 4 * qx - 1 + c / 2 + c % 2 + j];
                    EXPECT_EQ(predictions[p][r * 8 + c], (sum + 8) >> 4)
                        << p << ": " << r << "," << c;
                }
    }

    // The top-left quadrant of the picture's top-left macroblock: the upper margin repeats M's
    // top row, the left margin its left column, the corner takes S(0, 0); in luma and chroma.
    base.Predict(0, 0, false);
    const uint8_t* m = base.picture.lumaStart;
    const ptrdiff_t pitch = base.picture.lumaPitch;
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j)
        {
            const int y = std::max(i - 2, 0), x = std::max(j - 2, 0);
            const int expected =
                i < 2 && j < 2 ? m[0] : (i < 2 ? m[x] : (j < 2 ? m[y * pitch] : m[y * pitch + x]));
            EXPECT_EQ(base.context.upsampleWindowY[i * 16 + j], expected) << i << "," << j;
        }
    const uint8_t* mc = base.picture.chromaStart[1];
    const ptrdiff_t cPitch = base.picture.chromaPitch;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
        {
            const int y = std::max(i - 1, 0), x = std::max(j - 1, 0);
            EXPECT_EQ(base.context.upsampleWindowV[i * 8 + j], mc[y * cPitch + x]) << i << "," << j;
        }
}

// The rules are written once for the left and above-left neighbours; every other neighbour is
// the same rule seen in a mirror or with rows and columns swapped. So a base layer mirrored left to
// right (or transposed) must give the mirrored (transposed) windows, for every availability of
// the eight neighbours and every quadrant.
void WindowsFollowMirrorsAndTransposition()
{
    BaseLayer original, mirrored, transposed;
    std::mt19937 rng(9);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x)
        {
            const uint8_t v = static_cast<uint8_t>(rng());
            original.Y(x, y) = v;
            mirrored.Y(47 - x, y) = v;
            transposed.Y(y, x) = v;
        }
    for (int c = 0; c < 2; ++c)
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
            {
                const uint8_t v = static_cast<uint8_t>(rng());
                auto at = [c](BaseLayer& b, int px, int py) -> uint8_t&
                { return b.picture.chromaStart[c][py * b.picture.chromaPitch + px]; };
                at(original, x, y) = v;
                at(mirrored, 23 - x, y) = v;
                at(transposed, y, x) = v;
            }
    for (int combo = 0; combo < 256; ++combo)
    {
        for (int n = 0, bit = 0; n < 9; ++n)
        {
            if (n == 4)
                continue;
            const uint8_t type =
                (combo >> bit++) & 1 ? RUX_H264_MB_FIRST_INTER : RUX_H264_MB_I_16X16;
            original.records[n].mbType = type;
            mirrored.records[(n / 3) * 3 + 2 - n % 3].mbType = type;
            transposed.records[(n % 3) * 3 + n / 3].mbType = type;
        }
        for (int q = 0; q < 4; ++q)
        {
            const int qx = q % 2, qy = q / 2;
            original.Predict(2 + qx, 2 + qy, false);
            mirrored.Predict(2 + 1 - qx, 2 + qy, false);
            transposed.Predict(2 + qy, 2 + qx, false);
            for (int i = 0; i < 12; ++i)
                for (int j = 0; j < 12; ++j)
                {
                    const int w = original.context.upsampleWindowY[i * 16 + j];
                    ASSERT_EQ(mirrored.context.upsampleWindowY[i * 16 + 11 - j], w)
                        << "combination " << combo << " quadrant " << q << " at " << i << "," << j;
                    ASSERT_EQ(transposed.context.upsampleWindowY[j * 16 + i], w)
                        << "combination " << combo << " quadrant " << q << " at " << i << "," << j;
                }
            for (int i = 0; i < 6; ++i)
                for (int j = 0; j < 6; ++j)
                {
                    const int w = original.context.upsampleWindowU[i * 8 + j];
                    ASSERT_EQ(mirrored.context.upsampleWindowU[i * 8 + 5 - j], w)
                        << "combination " << combo << " quadrant " << q << " chroma";
                    ASSERT_EQ(transposed.context.upsampleWindowU[j * 8 + i], w)
                        << "combination " << combo << " quadrant " << q << " chroma";
                }
        }
    }
}

void KernelAndEncoderForm()
{
    // 16 at one corner: 16, 12, 12, 9 from the corner outward (ITU-T H.264 G.8.6.3 at phases 12
    // and 4, clamped inside the block), at either corner.
    int16_t block[16] = {};
    int16_t out[64];
    block[0] = 16;
    RuxH264UpsampleResidual4x4(block, 4, out, 8);
    EXPECT_EQ((std::array<int16_t, 4>{out[0], out[1], out[8], out[9]}),
              (std::array<int16_t, 4>{16, 12, 12, 9}));
    EXPECT_EQ(out[2], 4);
    EXPECT_EQ(out[3], 0);
    block[0] = 0;
    block[15] = 16;
    RuxH264UpsampleResidual4x4(block, 4, out, 8);
    EXPECT_EQ((std::array<int16_t, 4>{out[63], out[62], out[55], out[54]}),
              (std::array<int16_t, 4>{16, 12, 12, 9}));
    // Negative values round towards minus infinity: -1 spreads to -1 everywhere it reaches.
    block[15] = -1;
    RuxH264UpsampleResidual4x4(block, 4, out, 8);
    EXPECT_EQ(out[63], -1);
    EXPECT_EQ(out[0], 0);

    RuxTestAllocator allocator;
    RuxH264Picture residual;
    ASSERT_TRUE(RuxH264ResPictureConstruct(&residual, 16, 16, 0, allocator.get()));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            residual.residualLumaStart[0][y * residual.lumaPitch + x] =
                static_cast<int16_t>(x + 16 * y);
    for (int c = 0; c < 2; ++c)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                residual.residualChromaStart[c][y * residual.chromaPitch + x] =
                    static_cast<int16_t>(-(x + 8 * y) * (c + 1));
    auto records = Records(1);
    RuxH264SliceContext context{};
    context.mbX = 1;
    context.mbY = 0;  // quadrant (1, 0)
    const struct
    {
        const char* what;
        uint8_t mbType, coded, residualPrediction;
        bool result;
    } rows[] = {
        {"P_Skip", RUX_H264_MB_P_SKIP, 1, 1, false},
        {"inter without residual", RUX_H264_MB_FIRST_INTER, 0, 0, false},
        {"inter, coded", RUX_H264_MB_FIRST_INTER, 1, 0, true},
        {"inter, residual prediction only", RUX_H264_MB_FIRST_INTER, 0, 1, true},
        // ITU-T H.264 Annex G: an intra macroblock's residual is not carried to the layer above
        // (its residual array is reset to 0), so residual prediction over it adds nothing; the
        // decoder's form reads it so too.
        {"intra, coded", RUX_H264_MB_I_16X16, 1, 0, false},
        {"inferred intra with residual prediction", RUX_H264_MB_I_BL, 1, 1, false},
    };
    for (const auto& row : rows)
    {
        records[0].mbType = row.mbType;
        records[0].coded = row.coded;
        records[0].residualPrediction = row.residualPrediction;
        std::memset(context.blResY, 0x55, sizeof context.blResY);
        EXPECT_EQ(RuxResampleResidues1To2_(nullptr, &residual, records.data(), 1, &context),
                  row.result)
            << row.what;
        if (!row.result)
        {
            EXPECT_TRUE(std::all_of(std::begin(context.blResY), std::end(context.blResY),
                                    [](int16_t v) { return v == 0x5555; }))
                << row.what << ": nothing written";
            continue;
        }
        // Block (k) of the quadrant upsampled into 8x8 block k of the prediction.
        for (int k = 0; k < 4; ++k)
        {
            int16_t expected[64];
            RuxH264UpsampleResidual4x4(
                residual.residualLumaStart[0] + (k / 2) * 4 * residual.lumaPitch + 8 + (k % 2) * 4,
                residual.lumaPitch, expected, 8);
            for (int r = 0; r < 8; ++r)
                EXPECT_EQ(memcmp(context.blResY + ((k / 2) * 8 + r) * 16 + (k % 2) * 8,
                                 expected + r * 8, 16),
                          0)
                    << row.what << " block " << k;
        }
        int16_t expected[64];
        RuxH264UpsampleResidual4x4(residual.residualChromaStart[1] + 4, residual.chromaPitch,
                                   expected, 8);
        EXPECT_EQ(memcmp(context.blResV, expected, sizeof expected), 0) << row.what;
    }

    // The same-resolution copy takes the whole macroblock.
    context.mbX = 0;
    RuxGetBlReconCoefs_(nullptr, &residual, 1, records.data(), &context);
    EXPECT_EQ(context.blResY[15 * 16 + 15], 255);
    EXPECT_EQ(context.blResU[7 * 8 + 7], -63);
    EXPECT_EQ(context.blResV[7 * 8 + 6], -124);
    RuxH264PictureDestruct(&residual);
}

// Lower layers of the decoder's residual prediction: E0 (the base, 4 x 4 macroblocks) and E1
// (the base's base, 2 x 2), each with a coefficient and a residual picture.
struct LowerLayers
{
    RuxTestAllocator allocator;
    RuxH264Picture coefs[2], residuals[2];
    std::vector<RuxH264MbInfo> records[2] = {Records(16), Records(4)};
    uint8_t marks[16] = {};
    RuxPlainMutex lock;
    RuxH264ResReconData data[2];
    LowerLayers()
    {
        RuxPlainMutexConstruct(&lock);
        for (int e = 0; e < 2; ++e)
        {
            const uint32_t w = e == 0 ? 4 : 2;
            EXPECT_TRUE(RuxH264ResPictureConstruct(&coefs[e], 16 * w, 16 * w, 0, allocator.get()));
            EXPECT_TRUE(
                RuxH264ResPictureConstruct(&residuals[e], 16 * w, 16 * w, 0, allocator.get()));
            for (uint32_t i = 0; i < w * w; ++i)
            {
                records[e][i].lumaOffset = (i / w) * 16 * coefs[e].lumaPitch + (i % w) * 16;
                records[e][i].chromaOffset = (i / w) * 8 * coefs[e].chromaPitch + (i % w) * 8;
            }
            // Allocations come uncleared.
            for (RuxH264Picture* picture : {&coefs[e], &residuals[e]})
            {
                for (uint32_t y = 0; y < 16 * w; ++y)
                    std::fill_n(picture->residualLumaStart[0] + y * picture->lumaPitch, 16 * w,
                                int16_t{0});
                for (int c = 0; c < 2; ++c)
                    for (uint32_t y = 0; y < 8 * w; ++y)
                        std::fill_n(picture->residualChromaStart[c] + y * picture->chromaPitch,
                                    8 * w, int16_t{0});
            }
            data[e] = {&coefs[e],
                       &residuals[e],
                       records[e].data(),
                       w,
                       w,
                       e == 1 ? marks : nullptr,
                       e == 1 ? &lock : nullptr};
        }
    }
    ~LowerLayers()
    {
        for (int e = 0; e < 2; ++e)
        {
            RuxH264PictureDestruct(&coefs[e]);
            RuxH264PictureDestruct(&residuals[e]);
        }
        RuxPlainMutexDestruct(&lock);
    }
    // Sets position 0 of every 4x4 block of a picture's plane region.
    static void Dc(int16_t* start, uint32_t pitch, uint32_t size, int16_t value)
    {
        for (uint32_t y = 0; y < size; y += 4)
            for (uint32_t x = 0; x < size; x += 4) start[y * pitch + x] = value;
    }
    bool Run(RuxH264SliceContext& context, uint32_t mbX, uint32_t mbY, bool accumulated,
             bool withLower)
    {
        context.mbX = mbX;
        context.mbY = mbY;
        RuxH264ResReconData* list[2] = {&data[0], withLower ? &data[1] : nullptr};
        return RuxResampleResidues1To2WithIdct_(nullptr, list, &context, accumulated, true, false);
    }
};

void DecoderFormMakesTheBaseSpatialOnce()
{
    RuxH264SliceContext context{};
    context.invTransform4x4 = RuxH264Idct4x4;
    // Which base macroblocks offer nothing: intra, P_Skip, or nothing coded or predicted.
    {
        LowerLayers layers;
        for (uint8_t type : {uint8_t{RUX_H264_MB_I_16X16}, uint8_t{RUX_H264_MB_P_SKIP}})
        {
            layers.records[0][0].mbType = type;
            layers.records[0][0].coded = 1;
            EXPECT_FALSE(layers.Run(context, 0, 0, false, false)) << int(type);
        }
        layers.records[0][0].mbType = RUX_H264_MB_FIRST_INTER;
        layers.records[0][0].coded = 0;
        EXPECT_FALSE(layers.Run(context, 0, 0, false, false));
    }
    // An enhancement layer cropped wider or taller than twice its base: the macroblocks beyond
    // lie over no base macroblock and get no residual prediction (the records past the base's
    // are never read: ASan sees the vectors' ends).
    {
        LowerLayers layers;
        for (RuxH264MbInfo& r : layers.records[0])
        {
            r.mbType = RUX_H264_MB_FIRST_INTER;
            r.coded = 1;
        }
        for (const auto& [x, y] : {std::pair{8u, 0u}, std::pair{0u, 8u}, std::pair{9u, 9u}})
            EXPECT_FALSE(layers.Run(context, x, y, false, true)) << x << "," << y;
    }
    // The layer below the base smaller than half the base: where the base macroblock's own one
    // lies outside it, only the base's own residual is upsampled.
    for (bool withLower : {false, true})
    {
        LowerLayers layers;
        layers.data[1].heightMbs = 1;
        RuxH264MbInfo& t = layers.records[0][8];  // macroblock (0, 2), over row 1 of E1
        t.mbType = RUX_H264_MB_FIRST_INTER;
        t.coded = 1;
        t.residualPrediction = 1;
        for (RuxH264MbInfo& r : layers.records[1])
        {
            r.mbType = RUX_H264_MB_FIRST_INTER;
            r.coded = 1;
        }
        LowerLayers::Dc(layers.coefs[0].residualLumaStart[0] + t.lumaOffset,
                        layers.coefs[0].lumaPitch, 16, 4);
        LowerLayers::Dc(layers.coefs[1].residualLumaStart[0], layers.coefs[1].lumaPitch, 32, 40);
        ASSERT_TRUE(layers.Run(context, 0, 4, false, withLower)) << withLower;
        // Level 4 at QP 0 dequantised by 10 and transformed: (40 + 32) >> 6 = 1 everywhere.
        for (int i = 0; i < 256; ++i) EXPECT_EQ(context.blResY[i], 1) << withLower << ": " << i;
    }
    // accumulated with residualPrediction: the quadrant's accumulated coefficients (DC 64 in the
    // residual picture) are transformed in place, (64 + 32) >> 6 = 1, and the coefficient picture
    // (which would give 40 x 13 ...) is not read. Without accumulated, levels 4 at QP 0 are
    // dequantised by 10 (position (0, 0)) and transformed: (40 + 32) >> 6 = 1 as well, and the
    // chroma DC value (64) is taken as it stands.
    for (bool accumulated : {true, false})
    {
        LowerLayers layers;
        RuxH264MbInfo& t = layers.records[0][5];  // macroblock (1, 1) under (2..3, 2..3)
        t.mbType = RUX_H264_MB_FIRST_INTER;
        t.coded = 1;
        t.residualPrediction = 1;
        int16_t* res = layers.residuals[0].residualLumaStart[0] + t.lumaOffset;
        int16_t* coef = layers.coefs[0].residualLumaStart[0] + t.lumaOffset;
        LowerLayers::Dc(res, layers.residuals[0].lumaPitch, 16, accumulated ? 64 : 999);
        LowerLayers::Dc(coef, layers.coefs[0].lumaPitch, 16, accumulated ? 999 : 4);
        for (int c = 0; c < 2; ++c)
        {
            LowerLayers::Dc(layers.residuals[0].residualChromaStart[c] + t.chromaOffset,
                            layers.residuals[0].chromaPitch, 8, accumulated ? 64 : 999);
            LowerLayers::Dc(layers.coefs[0].residualChromaStart[c] + t.chromaOffset,
                            layers.coefs[0].chromaPitch, 8, accumulated ? 999 : 64);
        }
        ASSERT_TRUE(layers.Run(context, 3, 2, accumulated, false));  // quadrant (1, 0)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
            {
                const bool quadrant = x >= 8 && y < 8;
                const int16_t sample = res[y * layers.residuals[0].lumaPitch + x];
                const int untouched = (x % 4 == 0 && y % 4 == 0) ? (accumulated ? 64 : 999) : 0;
                EXPECT_EQ(sample, quadrant ? 1 : untouched) << accumulated << ": " << x << "," << y;
            }
        for (int i = 0; i < 256; ++i) EXPECT_EQ(context.blResY[i], 1) << i;
        for (int i = 0; i < 64; ++i) EXPECT_EQ(context.blResV[i], 1) << i;
    }
}

void SharedLowestChromaBlockIsTransformedOncePerPicture()
{
    // The four enhancement macroblocks (4..5, 4..5) sit over base macroblock (2, 2), which takes
    // its residual from macroblock (1, 1) of the layer below, quadrant (0, 0). That layer holds
    // accumulated coefficients: DC 4096 in every 4x4 block, 64 everywhere once transformed. A
    // second transform of the shared chroma block would give something else.
    for (bool threaded : {false, true})
    {
        LowerLayers layers;
        RuxH264MbInfo& t = layers.records[0][10];
        t.mbType = RUX_H264_MB_FIRST_INTER;
        t.residualPrediction = 1;  // nothing of its own
        RuxH264MbInfo& t1 = layers.records[1][3];
        t1.mbType = RUX_H264_MB_FIRST_INTER;
        t1.coded = 1;
        t1.residualPrediction = 1;
        RuxH264Picture& lowest = layers.residuals[1];
        LowerLayers::Dc(lowest.residualLumaStart[0] + t1.lumaOffset, lowest.lumaPitch, 16, 4096);
        for (int c = 0; c < 2; ++c)
            LowerLayers::Dc(lowest.residualChromaStart[c] + t1.chromaOffset, lowest.chromaPitch, 8,
                            4096);
        RuxH264ResReconDataClearMarks(&layers.data[1], 4);
        RuxH264SliceContext contexts[4] = {};
        bool results[4] = {};
        auto run = [&](int k)
        {
            contexts[k].invTransform4x4 = RuxH264Idct4x4;
            results[k] = layers.Run(contexts[k], 4 + k % 2, 4 + k / 2, true, true);
        };
        if (threaded)
        {
            std::vector<std::thread> threads;
            for (int k = 0; k < 4; ++k) threads.emplace_back(run, k);
            for (auto& thread : threads) thread.join();
        }
        else
        {
            for (int k = 0; k < 4; ++k) run(k);
        }
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_TRUE(results[k]) << k;
            for (int i = 0; i < 64; ++i)
            {
                EXPECT_EQ(contexts[k].blResU[i], 64) << threaded << " call " << k << " at " << i;
                EXPECT_EQ(contexts[k].blResV[i], 64) << threaded << " call " << k << " at " << i;
            }
            for (int i = 0; i < 256; ++i)
                EXPECT_EQ(contexts[k].blResY[i], 64) << threaded << " call " << k << " at " << i;
        }
        // The chroma block transformed once: 64 all over the quadrant's 4x4.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(
                    lowest.residualChromaStart[0][t1.chromaOffset + y * lowest.chromaPitch + x],
                    64);
    }
}
TEST(H264InterLayerInference, KindsVectorsAndOffsets)
{
    {
        SCOPED_TRACE("KindsPartitionsAndVectors");
        KindsPartitionsAndVectors();
    }
    {
        SCOPED_TRACE("OffsetsNeverReachPastTheBaseRecords");
        OffsetsNeverReachPastTheBaseRecords();
    }
}
TEST(H264InterLayerIntraUpsampling, MarginsFiltersAndPictureCorner)
{
    {
        SCOPED_TRACE("MarginsFollowTheAvailabilityOfEachNeighbour");
        MarginsFollowTheAvailabilityOfEachNeighbour();
    }
    {
        SCOPED_TRACE("FiltersAndPictureCorner");
        FiltersAndPictureCorner();
    }
    {
        SCOPED_TRACE("WindowsFollowMirrorsAndTransposition");
        WindowsFollowMirrorsAndTransposition();
    }
    {
        // Beyond a base of 3 x 3 macroblocks there is nothing to upsample: nothing is written
        // and no record past the base's is read.
        SCOPED_TRACE("NothingOutsideTheBase");
        BaseLayer layer;
        std::memset(layer.context.predY, 0x77, sizeof layer.context.predY);
        for (const auto& [x, y] : {std::pair{6u, 0u}, std::pair{0u, 6u}, std::pair{7u, 7u}})
        {
            layer.Predict(x, y, false);
            EXPECT_TRUE(std::all_of(std::begin(layer.context.predY), std::end(layer.context.predY),
                                    [](uint8_t v) { return v == 0x77; }))
                << x << "," << y;
        }
    }
}
TEST(H264InterLayerResidual, KernelEncoderAndDecoderForms)
{
    {
        SCOPED_TRACE("KernelAndEncoderForm");
        KernelAndEncoderForm();
    }
    {
        SCOPED_TRACE("DecoderFormMakesTheBaseSpatialOnce");
        DecoderFormMakesTheBaseSpatialOnce();
    }
    {
        SCOPED_TRACE("SharedLowestChromaBlockIsTransformedOncePerPicture");
        SharedLowestChromaBlockIsTransformedOncePerPicture();
    }
}
}  // namespace

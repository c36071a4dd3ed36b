// Transform-domain prediction between layers and the dequantisation scales.
#include "RuxH264CoefPred.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "RuxTestAllocator.h"

namespace
{
// ITU-T H.264 equations 8-315 to 8-318, typed as they stand.
TEST(H264CoefPred, NormAdjustEqualsTheStandardsEquations)
{
    // A second copy of the values, independent of the one the library builds from, so a mistyped
    // entry in either makes the comparison fail.
    const int v4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                          {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
    const int v8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26},
                          {26, 23, 42, 24, 33, 31}, {28, 25, 45, 26, 35, 33},
                          {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};
    for (int m = 0; m < 6; ++m)
    {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
            {
                int expected = v4[m][2];
                if (i % 2 == 0 && j % 2 == 0)
                    expected = v4[m][0];
                else if (i % 2 == 1 && j % 2 == 1)
                    expected = v4[m][1];
                EXPECT_EQ(kRuxH264NormAdjust4x4[m][i * 4 + j], expected) << m << i << j;
            }
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j)
            {
                // The default is the column for one odd index beside one that is 2 modulo 4, the
                // case none of the tests below matches.
                int expected = v8[m][5];
                if (i % 4 == 0 && j % 4 == 0)
                    expected = v8[m][0];
                else if (i % 2 == 1 && j % 2 == 1)
                    expected = v8[m][1];
                else if (i % 4 == 2 && j % 4 == 2)
                    expected = v8[m][2];
                else if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0))
                    expected = v8[m][3];
                else if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0))
                    expected = v8[m][4];
                EXPECT_EQ(kRuxH264NormAdjust8x8[m][i * 8 + j], expected) << m << i << j;
            }
    }
    // Two entries by hand from the printed tables.
    EXPECT_EQ(kRuxH264NormAdjust4x4[4][5], 25);
    // Index 18 is row 2, column 2, where both are 2 modulo 4, so the third value of the last row
    // applies. Index 5 of the 4x4 table is (1, 1), the odd-odd column.
    EXPECT_EQ(kRuxH264NormAdjust8x8[5][2 * 8 + 2], 58);
}

TEST(H264CoefPred, BaseLevelsScaleWithTheQpDifference)
{
    // The last case traced: 105 is 17 * 6 + 3, so the factor is 11; 11 << 17 is 1441792, and >> 12
    // gives 352.
    const struct
    {
        int qp, baseQp;
        int16_t level, base, expected;
    } cases[] = {
        {30, 30, 5, 7, 12},    // equal QPs: L + B
        {30, 30, 5, -7, -2},   //
        {24, 30, 0, 7, 14},    // base 6 higher: doubled
        {30, 24, 0, 7, 3},     // 6 lower: halved, rounding down
        {30, 24, 0, -1, -1},   // an arithmetic shift: -1 stays -1
        {30, 31, 0, 64, 72},   // s = 9: 9 * 64 / 8
        {30, 35, 0, 64, 112},  // s = 14
        {0, 51, 0, 1, 352},    // k 105: s = 11, shifted left by 17
    };
    for (const auto& c : cases)
    {
        // The level planes are wider than the blocks (20 for 16, 10 for 8). The spare columns
        // start at the level and must still hold it afterwards, which shows any write past the
        // block.
        std::vector<int16_t> luma(16 * 20, c.level), cb(8 * 10, c.level), cr(8 * 10, c.level);
        std::vector<int16_t> baseLuma(16 * 18, c.base), baseC(8 * 9, c.base);
        // Luma at the case's QPs, chroma at QPs one apart to see that each uses its own pair.
        RuxH264ScaleBaseLevels(luma.data(), cb.data(), cr.data(), 20, 10, baseLuma.data(),
                               baseC.data(), baseC.data(), 18, 9, c.qp, 20, c.baseQp, 20);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 20; ++x)
                ASSERT_EQ(luma[y * 20 + x], x < 16 ? c.expected : c.level)
                    << c.qp << "," << c.baseQp;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 10; ++x)
            {
                // Chroma runs at QP 20 against 20 here, so the base is added unscaled whatever the
                // case's luma QPs are.
                ASSERT_EQ(cb[y * 10 + x], x < 8 ? c.level + c.base : c.level);
                ASSERT_EQ(cr[y * 10 + x], x < 8 ? c.level + c.base : c.level);
            }
        // A fresh Cb plane, because the first call has already added the base to cb. The second
        // call exchanges the luma and chroma QP pairs, so now chroma must show the case's scaling.
        std::vector<int16_t> swappedCb(8 * 10, c.level);
        RuxH264ScaleBaseLevels(luma.data(), swappedCb.data(), cr.data(), 20, 10, baseLuma.data(),
                               baseC.data(), baseC.data(), 18, 9, 20, c.qp, 20, c.baseQp);
        EXPECT_EQ(swappedCb[0], c.expected);
    }
}

TEST(H264CoefPred, DcLevelsTakeEachBaseBlocksFirstCoefficient)
{
    // Every base position holds a distinct value, so the position read shows in the result.
    std::vector<int16_t> baseLuma(16 * 16), baseCb(8 * 8), baseCr(8 * 8);
    for (int i = 0; i < 256; ++i) baseLuma[i] = static_cast<int16_t>(i);
    for (int i = 0; i < 64; ++i)
    {
        // The three planes hold separate ranges (0 to 255, 1000 to 1063, 2000 to 2063), so a
        // mix-up of components would show as well as a wrong position.
        baseCb[i] = static_cast<int16_t>(1000 + i);
        baseCr[i] = static_cast<int16_t>(2000 + i);
    }
    RuxH264DcLevels levels{};
    // One level that is not zero tells adding from overwriting: entry 5 must become 3 + 68 = 71.
    levels.luma[5] = 3;
    // Equal QPs in both pairs make the scale exactly one, so each result is the base value itself
    // and names the position it was read from.
    RuxH264ScaleBaseDcLevels(&levels, baseLuma.data(), baseCb.data(), baseCr.data(), 16, 8, 28, 29,
                             28, 29);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(levels.luma[k], (k == 5 ? 3 : 0) + (4 * (k / 4)) * 16 + 4 * (k % 4)) << k;
    // Offsets of the four 4x4 blocks in a plane of pitch 8: the lower two start 4 rows down, at
    // 32.
    const int chromaAt[4] = {0, 4, 32, 36};
    for (int j = 0; j < 4; ++j)
    {
        EXPECT_EQ(levels.chroma[0][j], 1000 + chromaAt[j]);
        EXPECT_EQ(levels.chroma[1][j], 2000 + chromaAt[j]);
    }
}

// A residual picture with one record placed at its middle macroblock, so both record offsets are
// non-zero and ignoring them would read the wrong samples. The picture is released in the
// destructor's body, before the allocator member it was built from is destroyed.
struct BaseCoefPicture
{
    RuxTestAllocator allocator;
    RuxH264Picture picture{};
    RuxH264MbInfo record{};
    BaseCoefPicture()
    {
        // gtest's ASSERT macros return from the function, which a constructor does not allow,
        // hence EXPECT.
        EXPECT_TRUE(RuxH264ResPictureConstruct(&picture, 48, 48, 0, allocator.get()));
        // The macroblock at (1, 1), cleared: the planes come from the allocator as they are.
        record.lumaOffset = 16 * picture.lumaPitch + 16;
        record.chromaOffset = 8 * picture.chromaPitch + 8;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) Luma(x, y) = 0;
        for (int c = 0; c < 2; ++c)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) Chroma(c, x, y) = 0;
    }
    ~BaseCoefPicture() { RuxH264PictureDestruct(&picture); }
    // Coordinates count from the record's macroblock, not from the picture's corner, with x first.
    int16_t& Luma(int x, int y)
    {
        return picture.residualLumaStart[0][record.lumaOffset + y * picture.lumaPitch + x];
    }
    int16_t& Chroma(int c, int x, int y)
    {
        return picture.residualChromaStart[c][record.chromaOffset + y * picture.chromaPitch + x];
    }
};

TEST(H264CoefPred, EncoderSubtractsWeightedBaseCoefficients)
{
    BaseCoefPicture base;
    // A lone 64 at (0, 0) of the top-left block: 16 off (0, 0), nothing elsewhere.
    base.Luma(0, 0) = 64;
    // Starting from zero, the output is the negated prediction: (64 * 16 + 32) >> 6 is 16.
    RuxH264MbCoefs coefs{};
    RuxH264SubtractBaseCoefs(&base.picture, &base.record, &coefs);
    for (int q = 0; q < 4; ++q)
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ(coefs.luma[q][i], q == 0 && i == 0 ? -16 : 0) << q << "," << i;

    // Every base coefficient 64 times its luma block's raster number plus one: the weights by
    // parity, and each block landing in its quadrant's rows and columns.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            base.Luma(x, y) = static_cast<int16_t>(64 * ((y / 4) * 4 + x / 4 + 1));
    // Blocks are numbered 1 to 4 in the first component and 5 to 8 in the second. The extra 1
    // makes each value odd, so the roundings count: 65 takes 33 off the DC, not 32.
    for (int c = 0; c < 2; ++c)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                base.Chroma(c, x, y) =
                    static_cast<int16_t>(64 * (c * 4 + (y / 4) * 2 + x / 4 + 1) + 1);
    // A second zeroed set, so that the first subtraction does not add to the expected values.
    RuxH264MbCoefs fresh{};
    RuxH264SubtractBaseCoefs(&base.picture, &base.record, &fresh);
    auto weight = [](int u, int v)
    { return u % 2 == 0 && v % 2 == 0 ? 16 : (u % 2 && v % 2 ? 25 : 20); };
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            const int quadrant = (y / 8) * 2 + x / 8;
            const int n = (y / 4) * 4 + x / 4 + 1;
            // Traced for x = 5, y = 9: quadrant 2, index 13, block number 10 and weight 25, so the
            // base is 640 and the result -250.
            EXPECT_EQ(fresh.luma[quadrant][(y % 8) * 8 + x % 8], -n * weight(x % 4, y % 4))
                << x << "," << y;
        }
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 4; ++j)
        {
            const int b = 64 * (c * 4 + j + 1) + 1;
            // i runs row by row, so i % 4 is the column and i / 4 the row.
            for (int i = 0; i < 16; ++i)
                EXPECT_EQ(fresh.chroma[c][j][i], -((b * weight(i % 4, i / 4) + 32) >> 6));
            EXPECT_EQ(fresh.chromaDc[c][j], -((b + 1) >> 1));
        }
}
}  // namespace

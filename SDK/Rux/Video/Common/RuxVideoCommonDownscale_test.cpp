/*
 * Checks the five downscalers on small planes whose outputs can be worked out by hand. Source
 * builds each input with one spare row above and one below the picture, and the tests call the
 * public functions with pitches equal to the row width. Uniform planes show that the weights of a
 * filter sum to one, single bright samples show where a weight lands and how it rounds, and seeded
 * random data shows how the rows beyond the picture are used.
 */
#include "RuxVideoCommonDownscale.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

namespace
{
// Output of w x h from a source plane with `pitch` bytes per row, starting `margin` rows into the
// storage so that rows above exist in memory.
struct Plane
{
    uint32_t width, height, margin;
    std::vector<uint8_t> bytes;
    // r may go down to -margin, because the rows above the picture lie in the same storage: with a
    // margin of 1, Row(-1) is the start of bytes. The width doubles as the pitch.
    uint8_t* Row(int64_t r) { return bytes.data() + (margin + r) * width; }
    uint8_t& At(int64_t r, uint32_t c) { return Row(r)[c]; }
};

Plane Source(uint32_t width, uint32_t height, uint8_t value)
{
    // The margin of 1 and the two extra rows provide rows -1 and height, which the half filter
    // reads when both flags are set.
    return {width, height, 1, std::vector<uint8_t>(width * (height + 2), value)};
}

using Operation = std::function<void(Plane& src, uint8_t* dst, uint32_t w, uint32_t h)>;

TEST(RuxVideoCommonDownscale, UniformPlaneStaysUniform)
{
    struct Case
    {
        const char* what;
        uint32_t ratioNum, ratioDen;  // source size = output size * num / den
        Operation run;
    } cases[] = {
        {"half, no rows beyond", 2, 1,
         [](Plane& s, uint8_t* d, uint32_t w, uint32_t h)
         { RuxVideoCommonDownscaleHalf(s.Row(0), s.width, d, w, w, h, false, false); }},
        {"half, rows beyond", 2, 1,
         [](Plane& s, uint8_t* d, uint32_t w, uint32_t h)
         { RuxVideoCommonDownscaleHalf(s.Row(0), s.width, d, w, w, h, true, true); }},
        {"half box", 2, 1,
         [](Plane& s, uint8_t* d, uint32_t w, uint32_t h)
         { RuxVideoCommonDownscaleHalfBox(s.Row(0), s.width, d, w, w, h); }},
        {"quarter", 4, 1,
         [](Plane& s, uint8_t* d, uint32_t w, uint32_t h)
         {
             std::vector<uint8_t> scratch(h * 4 * w);
             RuxVideoCommonDownscaleQuarter(s.Row(0), s.width, d, w, scratch.data(), w, h);
         }},
        {"three quarters", 4, 3,
         [](Plane& s, uint8_t* d, uint32_t w, uint32_t h)
         { RuxVideoCommonDownscaleThreeQuarters(s.Row(0), s.width, d, w, w, h); }},
        {"decimate", 2, 1,
         [](Plane& s, uint8_t* d, uint32_t w, uint32_t h)
         { RuxVideoCommonDecimateHalf(s.Row(0), s.width, d, w, w, h); }},
    };
    for (const Case& c : cases)
        for (uint8_t value : {0, 1, 128, 255})
        {
            // 6 is a multiple of 3, as the 4:3 form requires, and at least 2, as the half filter
            // requires.
            const uint32_t w = 6, h = 6;
            // Multiplying before dividing keeps the ratio exact: 6 * 4 / 3 = 8, while 4 / 3 alone
            // would truncate to 1.
            Plane src = Source(w * c.ratioNum / c.ratioDen, h * c.ratioNum / c.ratioDen, value);
            // The complement differs from value in every bit, so an output that is never written
            // fails the comparison.
            std::vector<uint8_t> dst(w * h, static_cast<uint8_t>(~value));
            c.run(src, dst.data(), w, h);
            EXPECT_EQ(dst, std::vector<uint8_t>(w * h, value)) << c.what << " of " << int(value);
        }
}

TEST(RuxVideoCommonDownscale, HalfSpreadsAnImpulse)
{
    const uint32_t w = 8, h = 8, i = 3, j = 4;
    Plane src = Source(2 * w, 2 * h, 0);
    // Sample (6, 8) has weight 11 in output (3, 4), since (11 * 255 + 32) >> 6 = 44. The outputs
    // above and to the left weight it by 2, giving 8, and the one above left by 1, giving 4.
    // Outputs further down or right start at row 7 or column 9 and miss it.
    src.At(2 * i, 2 * j) = 255;
    std::vector<uint8_t> dst(w * h, 99);
    RuxVideoCommonDownscaleHalf(src.Row(0), src.width, dst.data(), w, w, h, false, false);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            // (11, 2 and 1 sixty-fourths of 255, rounded).
            uint8_t expected = 0;
            if (y == i && x == j)
                expected = 44;
            else if ((y == i - 1 && x == j) || (y == i && x == j - 1))
                expected = 8;
            else if (y == i - 1 && x == j - 1)
                expected = 4;
            EXPECT_EQ(dst[y * w + x], expected) << x << "," << y;
        }
}

// A missing row beyond the source acts as a copy of the edge row; columns always do.
TEST(RuxVideoCommonDownscale, HalfEdgeRowsRepeatTheEdge)
{
    const uint32_t w = 5, h = 4;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> value(0, 255);
    Plane random = Source(2 * w, 2 * h, 0);
    for (uint8_t& b : random.bytes) b = static_cast<uint8_t>(value(rng));
    Plane replicated = random;
    // Rows -1 and 2h now hold the same copies that the filter substitutes for a missing row, so
    // clearing either flag must not change the result.
    std::copy(replicated.Row(0), replicated.Row(0) + replicated.width, replicated.Row(-1));
    std::copy(replicated.Row(2 * h - 1), replicated.Row(2 * h - 1) + replicated.width,
              replicated.Row(2 * h));

    struct Case
    {
        bool above, below;
    } cases[] = {{false, true}, {true, false}, {false, false}};
    for (const Case& c : cases)
    {
        std::vector<uint8_t> flagged(w * h), read(w * h);
        RuxVideoCommonDownscaleHalf(replicated.Row(0), replicated.width, flagged.data(), w, w, h,
                                    c.above, c.below);
        RuxVideoCommonDownscaleHalf(replicated.Row(0), replicated.width, read.data(), w, w, h, true,
                                    true);
        EXPECT_EQ(flagged, read) << c.above << c.below;
    }
    // With the row present in memory and the flag set, it is read rather than replaced.
    std::vector<uint8_t> fromMemory(w * h), replaced(w * h);
    RuxVideoCommonDownscaleHalf(random.Row(0), random.width, fromMemory.data(), w, w, h, true,
                                true);
    RuxVideoCommonDownscaleHalf(random.Row(0), random.width, replaced.data(), w, w, h, false,
                                false);
    // Only the first output row is compared, because no other output row has a tap on row -1.
    EXPECT_NE(std::vector<uint8_t>(fromMemory.begin(), fromMemory.begin() + w),
              std::vector<uint8_t>(replaced.begin(), replaced.begin() + w));
}

TEST(RuxVideoCommonDownscale, QuarterRoundsEachPass)
{
    struct Case
    {
        uint32_t row, column;
        uint8_t value, expected;
    } cases[] = {
        {1, 1, 1, 0},     // (3 + 4) >> 3 = 0 after the first pass
        {1, 1, 255, 36},  // 96, then (3 * 96 + 4) >> 3
        {0, 0, 28, 1},    // (28 + 4) >> 3 = 4, then (4 + 4) >> 3 = 1; one rounding would give 0
    };
    for (const Case& c : cases)
    {
        Plane src = Source(4, 4, 0);
        src.At(c.row, c.column) = c.value;
        // Independent two-pass evaluation of the 1-3-3-1 taps.
        const int taps[4] = {1, 3, 3, 1};
        int column[4];
        for (int x = 0; x < 4; ++x)
        {
            int s = 4;
            for (int y = 0; y < 4; ++y) s += taps[y] * src.At(y, x);
            column[x] = s >> 3;
        }
        int s = 4;
        for (int x = 0; x < 4; ++x) s += taps[x] * column[x];
        const uint8_t twoPass = static_cast<uint8_t>(s >> 3);
        // One output needs 1 x 4 bytes of scratch, one for each column left by the vertical pass.
        uint8_t scratch[4], dst = 99;
        RuxVideoCommonDownscaleQuarter(src.Row(0), 4, &dst, 1, scratch, 1, 1);
        EXPECT_EQ(dst, twoPass) << int(c.value);
        EXPECT_EQ(dst, c.expected) << int(c.value);
    }
}

TEST(RuxVideoCommonDownscale, ThreeQuartersBilinearWeights)
{
    Plane src = Source(4, 4, 100);
    src.At(0, 0) = 200;
    uint8_t dst[9];
    RuxVideoCommonDownscaleThreeQuarters(src.Row(0), 4, dst, 3, 3, 3);
    // The corner is (177 * 200 + 36 * (100 + 100) + 7 * 100 + 128) >> 8 = 169. The other eight
    // outputs give sample (0, 0) no weight and stay at 100.
    const uint8_t expected[9] = {169, 100, 100, 100, 100, 100, 100, 100, 100};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(dst[k], expected[k]) << k;
}
}  // namespace

// The smoothing and sharpening kernels: flat regions, the border rules of each, the flags that
// allow reading outside the region (regions placed at the very edge of their allocation when a
// flag forbids it, so AddressSanitizer catches a stray read), and hand-worked values.
#include "RuxVideoCommonSmooth.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
// A region of width x height inside a buffer with `margin` samples of room on every side.
struct Region
{
    uint32_t width, height, margin;
    // Has to be declared before buffer: members are initialised in declaration order, and the size
    // of buffer is computed from pitch.
    size_t pitch;
    std::vector<uint8_t> buffer;

    // With a margin of 0 the buffer holds exactly w * h samples, so sample (0, 0) is the first
    // byte of the allocation and a read before it leaves the block.
    Region(uint32_t w, uint32_t h, uint32_t m, uint8_t fill)
        : width(w), height(h), margin(m), pitch(w + 2 * m), buffer(pitch * (h + 2 * m), fill)
    {
    }
    // Coordinates count from the region's corner and are signed, so -margin to -1 address the room
    // above and to the left. Nothing is checked; a caller must stay within the margin.
    uint8_t* At(int64_t row, int64_t column)
    {
        return buffer.data() + (row + margin) * static_cast<int64_t>(pitch) + margin + column;
    }
    uint8_t Get(int64_t row, int64_t column) { return *At(row, column); }
};

// The margin gets random values too, so a filter that takes the wrong outside sample is likely to
// show in the result. The callers seed their engines with constants, which makes a failure
// repeatable.
Region Random(std::mt19937& rng, uint32_t w, uint32_t h, uint32_t margin)
{
    Region r(w, h, margin, 0);
    std::uniform_int_distribution<int> value(0, 255);
    for (uint8_t& v : r.buffer) v = static_cast<uint8_t>(value(rng));
    return r;
}

TEST(RuxVideoCommonSmooth, FlatRegionsStayFlat)
{
    for (bool a : {false, true})
        for (bool b : {false, true})
            for (auto [w, h] : {std::pair<uint32_t, uint32_t>{2, 2}, {5, 3}, {17, 9}})
            {
                const std::string what = std::to_string(w) + "x" + std::to_string(h) + " flags " +
                                         std::to_string(a) + std::to_string(b);
                // The margin of 2 is what the 5x5 filter needs when its flags allow outside reads.
                // It carries the same 93, so a flat result is right for every combination of
                // flags.
                Region src(w, h, 2, 93);
                auto flat = [&](Region& out)
                {
                    for (uint32_t y = 0; y < h; ++y)
                        for (uint32_t x = 0; x < w; ++x)
                            if (out.Get(y, x) != 93)
                                return false;
                    return true;
                };
                // The outputs start at 0 so that a sample the filter fails to write differs from
                // 93.
                Region d70(w, h, 0, 0), d71(w, h, 0, 0), d73(w, h, 0, 0), m(w, h, 0, 0);
                RuxVideoCommonSmoothPlaneWithEdges(src.At(0, 0), src.pitch, w, h, d70.At(0, 0),
                                                   d70.pitch, a, b);
                EXPECT_TRUE(flat(d70)) << "slot 70 " << what;
                RuxVideoCommonSmoothPlane(src.At(0, 0), src.pitch, w, h, d71.At(0, 0), d71.pitch, a,
                                          b);
                EXPECT_TRUE(flat(d71)) << "slot 71 " << what;
                // In a flat smoothed plane the detail is 8 * 93 - 8 * 93 = 0, so the shift must
                // not matter.
                for (uint32_t shift = 0; shift < 7; ++shift)
                {
                    RuxVideoCommonSharpenPlane(src.At(0, 0), src.pitch, w, h, m.At(0, 0), m.pitch,
                                               d73.At(0, 0), d73.pitch, shift);
                    EXPECT_TRUE(flat(d73)) << "slot 73 shift " << shift << " " << what;
                }
                // a and b serve as left and right here, and the two bits of sides as top and
                // bottom, which covers all sixteen combinations. At size 2x2 a sample is filtered
                // only if the flags let the window reach into the margin.
                for (uint32_t strength = 0; strength <= 10; strength += 5)
                    for (int sides = 0; sides < 4; ++sides)
                    {
                        Region d72(w, h, 0, 0);
                        RuxVideoCommonSmoothPlane5x5(src.At(0, 0), src.pitch, w, h, d72.At(0, 0),
                                                     d72.pitch, 0, a, b, sides & 1, sides & 2,
                                                     strength);
                        EXPECT_TRUE(flat(d72))
                            << "slot 72 strength " << strength << " sides " << sides << " " << what;
                    }
            }
}

TEST(RuxVideoCommonSmooth, WithEdgesOnACentredImpulse)
{
    Region src(3, 3, 0, 0);
    *src.At(1, 1) = 64;
    Region dst(3, 3, 0, 0xEE);
    RuxVideoCommonSmoothPlaneWithEdges(src.At(0, 0), src.pitch, 3, 3, dst.At(0, 0), dst.pitch,
                                       false, false);
    // Above and below the impulse: (2 * 64 + 4) >> 3 = 16. Left and right of it: (64 + 4) >> 3 =
    // 8. The centre: (8 * 64 + 8) >> 4 = 32. The corners stay 0 because their kernel has no
    // diagonal.
    const std::vector<uint8_t> expected = {0, 16, 0, 8, 32, 8, 0, 16, 0};
    EXPECT_EQ(dst.buffer, expected);
}

TEST(RuxVideoCommonSmooth, WithEdgesReadsOutsideRowsOnlyWhenAllowed)
{
    std::mt19937 rng(2);
    // One row above and below the region, no columns beside it.
    Region src = Random(rng, 6, 4, 0);
    std::vector<uint8_t> framed(src.buffer);
    const size_t pitch = src.pitch;
    // Row 0 is the first row of the region, so row -1 is the start of the buffer and row 2 its
    // last row. The result is a signed 32-bit value, which leaves room for the weighted sums.
    auto s = [&](int64_t r, int64_t c) -> int32_t { return framed[(r + 1) * pitch + c]; };
    for (bool above : {false, true})
        for (bool below : {false, true})
        {
            std::vector<uint8_t> dst(6 * 2, 0xEE);
            // Rows 1 and 2 of the buffer are the region; 0 and 3 exist outside it.
            RuxVideoCommonSmoothPlaneWithEdges(framed.data() + pitch, pitch, 6, 2, dst.data(), 6,
                                               above, below);
            for (int64_t r = 0; r < 2; ++r)
            {
                // With two rows, row 0 can only lack the row above and row 1 only the row below,
                // so at least one of n and b is true and o below always names a row that exists.
                const bool n = r > 0 || above, b = r < 1 || below;
                for (int64_t c = 0; c < 6; ++c)
                {
                    const bool first = c == 0, last = c == 5;
                    int32_t expected;
                    const int64_t in = first ? 1 : -1;  // the inner side
                    if (n && b)
                        expected = first || last
                                       ? (3 * s(r, c) + s(r - 1, c) + s(r + 1, c) + s(r, c + in) +
                                          s(r - 1, c + in) + s(r + 1, c + in) + 4) >>
                                             3
                                       : (8 * s(r, c) + s(r - 1, c - 1) + s(r - 1, c) +
                                          s(r - 1, c + 1) + s(r, c - 1) + s(r, c + 1) +
                                          s(r + 1, c - 1) + s(r + 1, c) + s(r + 1, c + 1) + 8) >>
                                             4;
                    else
                    {
                        const int64_t o = n ? r - 1 : r + 1;
                        expected =
                            first || last
                                ? (2 * s(r, c) + s(r, c + in) + s(o, c) + 2) >> 2
                                : (4 * s(r, c) + 2 * s(o, c) + s(r, c - 1) + s(r, c + 1) + 4) >> 3;
                    }
                    EXPECT_EQ(dst[r * 6 + c], expected)
                        << "row " << r << " column " << c << " flags " << above << below;
                }
            }
        }
    // Exactly the region's bytes when no row outside exists; a height of 1 copies.
    const std::vector<uint8_t> tight(framed.begin() + pitch, framed.begin() + 3 * pitch);
    // The content of out is not compared, as the loop above has checked the same rows with both
    // flags false. This call is there for its reads, which have to stay within the twelve bytes of
    // tight.
    std::vector<uint8_t> out(12);
    RuxVideoCommonSmoothPlaneWithEdges(tight.data(), 6, 6, 2, out.data(), 6, false, false);
    std::vector<uint8_t> one(6);
    RuxVideoCommonSmoothPlaneWithEdges(tight.data(), 6, 6, 1, one.data(), 6, false, false);
    EXPECT_EQ(one, std::vector<uint8_t>(tight.begin(), tight.begin() + 6));
}

TEST(RuxVideoCommonSmooth, SmoothPlaneCopiesItsBorder)
{
    std::mt19937 rng(5);
    const uint32_t w = 9, h = 6;
    Region tight = Random(rng, w, h, 0);
    Region dst(w, h, 0, 0xEE);
    RuxVideoCommonSmoothPlane(tight.At(0, 0), tight.pitch, w, h, dst.At(0, 0), dst.pitch, false,
                              false);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            if (y == 0 || y == h - 1 || x == 0 || x == w - 1)
            {
                EXPECT_EQ(dst.Get(y, x), tight.Get(y, x)) << y << "," << x;
                continue;
            }
            // The window loop adds the centre once more, so P weighs 8 in total, as the kernel
            // asks.
            int32_t sum = 7 * tight.Get(y, x) + 8;
            // The coordinates are unsigned, but the border samples have been skipped, so y + dy
            // and x + dx cannot fall below 0.
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) sum += tight.Get(y + dy, x + dx);
            EXPECT_EQ(dst.Get(y, x), sum >> 4) << y << "," << x;
        }
    // With the rows outside allowed, the first and last rows are filtered from them.
    Region framed = Random(rng, w, 1, 1);
    Region one(w, 1, 0, 0);
    RuxVideoCommonSmoothPlane(framed.At(0, 0), framed.pitch, w, 1, one.At(0, 0), one.pitch, true,
                              true);
    int32_t sum = 7 * framed.Get(0, 3) + 8;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) sum += framed.Get(dy, 3 + dx);
    EXPECT_EQ(one.Get(0, 3), sum >> 4);
    EXPECT_EQ(one.Get(0, 0), framed.Get(0, 0));
}

TEST(RuxVideoCommonSmooth, FiveByFiveStrengthsAndBands)
{
    std::mt19937 rng(6);
    const uint32_t w = 8, h = 7;
    Region tight = Random(rng, w, h, 0);
    Region dst(w, h, 0, 0);
    // At strength 0 the centre weighs 256 and the others nothing: (256 P + 128) >> 8 = P. The 99
    // goes to the parameter named unused and must not affect the output.
    RuxVideoCommonSmoothPlane5x5(tight.At(0, 0), tight.pitch, w, h, dst.At(0, 0), dst.pitch, 99,
                                 false, false, false, false, 0);
    EXPECT_EQ(dst.buffer, tight.buffer) << "strength 0 copies";

    // Strength 10: the centre weighs 16 and every other sample of the window 10.
    Region impulse(w, h, 0, 0);
    *impulse.At(3, 4) = 255;
    RuxVideoCommonSmoothPlane5x5(impulse.At(0, 0), impulse.pitch, w, h, dst.At(0, 0), dst.pitch, 0,
                                 false, false, false, false, 10);
    // Only rows 2 to 4 and columns 2 to 5 lie outside the copied bands, and each of their windows
    // contains the impulse. The centre becomes (4080 + 128) >> 8 = 16 and the others (2550 + 128)
    // >> 8 = 10.
    for (int64_t y = 2; y < 5; ++y)
        for (int64_t x = 2; x < 6; ++x)
        {
            const bool centre = y == 3 && x == 4;
            const bool near = std::abs(y - 3) <= 2 && std::abs(x - 4) <= 2;
            EXPECT_EQ(dst.Get(y, x), centre ? (255 * 16 + 128) >> 8
                                     : near ? (255 * 10 + 128) >> 8
                                            : 0)
                << y << "," << x;
        }

    // Each absent side copies a band of two; each present side is read two samples beyond.
    Region framed = Random(rng, w, h, 2);
    for (int sides = 0; sides < 16; ++sides)
    {
        const bool left = sides & 1, right = sides & 2, top = sides & 4, bottom = sides & 8;
        Region out(w, h, 0, 0);
        RuxVideoCommonSmoothPlane5x5(framed.At(0, 0), framed.pitch, w, h, out.At(0, 0), out.pitch,
                                     0, left, right, top, bottom, 3);
        // Signed 64-bit coordinates are needed here: the window of sample (0, 0) starts at (-2,
        // -2), in the margin. The sum is also formed for copied samples, which the margin allows.
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x)
            {
                const bool copied = (!top && y < 2) || (!bottom && y >= h - 2) ||
                                    (!left && x < 2) || (!right && x >= w - 2);
                uint32_t others = 0;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx)
                        if (dy || dx)
                            others += framed.Get(y + dy, x + dx);
                const uint32_t p = framed.Get(y, x);
                // Strength 3 gives the 24 other samples a total weight of 72 and leaves 184 for
                // the centre.
                EXPECT_EQ(out.Get(y, x), copied ? p : (p * (256 - 72) + 3 * others + 128) >> 8)
                    << "sides " << sides << " at " << y << "," << x;
            }
    }
}

TEST(RuxVideoCommonSmooth, SharpenLiftsAPeakAndLowersItsNeighbours)
{
    Region src(7, 7, 0, 100);
    *src.At(3, 3) = 200;
    Region smoothed(7, 7, 0, 0), dst(7, 7, 0, 0);
    RuxVideoCommonSharpenPlane(src.At(0, 0), src.pitch, 7, 7, smoothed.At(0, 0), smoothed.pitch,
                               dst.At(0, 0), dst.pitch, 0);
    // The smoothed peak is 150 and its eight neighbours are 106, so the detail is 8 * 150 - 8 *
    // 106 = 352.
    EXPECT_EQ(dst.Get(3, 3), 255);  // 200 + 352, limited
    // The smoothed value is 106 and its neighbours add up to 874 (three of 100, four of 106 and
    // one of 150), so the detail is 848 - 874 = -26.
    EXPECT_EQ(dst.Get(3, 2), 74);
    EXPECT_EQ(dst.Get(2, 3), 74);
    EXPECT_EQ(smoothed.Get(3, 3), (8 * 200 + 8 * 100 + 8) >> 4);
    EXPECT_EQ(dst.Get(0, 0), 100);
    EXPECT_EQ(dst.Get(6, 3), 100);
}

// An 8x5 step edge with shift 2. Rows 1 and 3 see an unsmoothed copy as their outer temporary
// row, so only row 2 has smoothed rows on both sides; worked by hand from the filter.
TEST(RuxVideoCommonSmooth, SharpenAStepEdge)
{
    const uint8_t step[8] = {100, 100, 100, 100, 150, 150, 150, 150};
    Region src(8, 5, 0, 0), temporary(8, 5, 0, 0), dst(8, 5, 0, 0);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 8; ++c) *src.At(r, c) = step[c];
    RuxVideoCommonSharpenPlane(src.At(0, 0), src.pitch, 8, 5, temporary.At(0, 0), temporary.pitch,
                               dst.At(0, 0), dst.pitch, 2);
    // The inner smoothed rows are 100, 100, 100, 109, 141, 150, 150, 150. In column 2 of row 1 the
    // neighbours add up to 818, with 300 from the unsmoothed row, so the detail is 800 - 818 =
    // -18, shifted to -5, and the result is 95.
    const uint8_t outer[8] = {100, 100, 95, 82, 167, 154, 150, 150};
    // In column 2 of row 2 all three rows are smoothed and the neighbours add up to 827: -27 >> 2
    // = -7 gives 93. Column 4 has 1128 - 1059 = 69, shifted to 17, hence 167.
    const uint8_t centre[8] = {100, 100, 93, 82, 167, 156, 150, 150};
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 8; ++c)
        {
            const uint8_t expected = r == 0 || r == 4 ? step[c] : r == 2 ? centre[c] : outer[c];
            EXPECT_EQ(dst.Get(r, c), expected) << r << "," << c;
        }
}

TEST(RuxVideoCommonSmooth, SharpenInPlaceMatchesSharpenIntoAnotherPlane)
{
    std::mt19937 rng(9);
    for (uint32_t shift : {0u, 3u, 5u})
    {
        Region src = Random(rng, 11, 8, 0);
        Region m1(11, 8, 0, 0), m2(11, 8, 0, 0), out(11, 8, 0, 0);
        // This call has to come first, since the second one overwrites src.
        RuxVideoCommonSharpenPlane(src.At(0, 0), src.pitch, 11, 8, m1.At(0, 0), m1.pitch,
                                   out.At(0, 0), out.pitch, shift);
        RuxVideoCommonSharpenPlane(src.At(0, 0), src.pitch, 11, 8, m2.At(0, 0), m2.pitch,
                                   src.At(0, 0), src.pitch, shift);
        // No region here has a margin, so comparing whole buffers compares exactly the samples,
        // border included.
        EXPECT_EQ(src.buffer, out.buffer) << shift;
        EXPECT_EQ(m1.buffer, m2.buffer) << shift;
    }
}
}  // namespace

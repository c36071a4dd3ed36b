// YUV 4:2:0 to 32-bit pixels and packed 4:2:2: the noise table's facts, the colours and sizes of
// the kernels, dithering through the seeded entry, and libyuv's I420ToARGB on random pictures.
#include "RuxVideoCommonI420ToPacked.h"

#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "RuxVideoCommon.h"
#include "RuxVideoCommonDither.h"

namespace
{
using Bytes = std::vector<uint8_t>;
// Period of the noise table: a noise position is taken modulo this count. The array itself goes on
// for at least 16 more entries, which the next test reads.
constexpr size_t kTable = RUX_VIDEO_DITHER_TABLE_SIZE;

TEST(RuxVideoCommonDitherTable, HasItsStatedShape)
{
    const int16_t* t = RuxVideoDitherNoiseTable;
    const std::vector<int16_t> first = {-2, -1, 1, -2, -6, -4, 0, 2, 2, 2, -5, -5, 1, 3, -1, 0};
    EXPECT_EQ(std::vector<int16_t>(t, t + 16), first);
    // Entries past the period repeat the first 16. A run of 16 read from the last entry therefore
    // goes on with entries 0 to 14, with no wrap inside the run.
    EXPECT_EQ(std::vector<int16_t>(t + kTable, t + kTable + 16), first);
    EXPECT_EQ(*std::min_element(t, t + kTable), -16);
    EXPECT_EQ(*std::max_element(t, t + kTable), 15);
    EXPECT_EQ(std::count(t, t + kTable, 0), 1600);
    EXPECT_EQ(std::count(t, t + kTable, -16), 2);
    EXPECT_EQ(std::count(t, t + kTable, 15), 3);
    // The sums are double so that dividing by the unsigned table size keeps the fraction and the
    // sign. The neighbour sum pairs the last entry with the first, which gives exactly one product
    // per entry.
    double sum = 0, squares = 0, neighbours = 0;
    for (size_t i = 0; i < kTable; ++i)
    {
        sum += t[i];
        squares += t[i] * t[i];
        neighbours += t[i] * t[(i + 1) % kTable];
    }
    const double mean = sum / kTable, variance = squares / kTable - mean * mean;
    EXPECT_LT(std::abs(mean), 0.05);
    // This keeps the standard deviation between 3.75 and 4.25. The check below it divides the
    // covariance of neighbours by the variance, so its limit of 0.05 is on a correlation and does
    // not depend on the size of the noise.
    EXPECT_NEAR(std::sqrt(variance), 4.0, 0.25);
    // Neighbouring values are uncorrelated.
    EXPECT_LT(std::abs(neighbours / kTable - mean * mean) / variance, 0.05);
}

// Ties a public kernel to the output code that asks the seeded entry for the same conversion, so a
// test can run both ways and compare the bytes. The byte positions count from the start of a
// 4-byte pixel.
struct Slot
{
    const char* name;
    RuxVideoI420ToPackedKernel kernel;
    RuxVideoPackedOutput output;
    int b, g, r, a;  // byte positions; -1 for packed 4:2:2
};
// The order matters: the fresh-seed and libyuv tests take entry 3 as BGRA, and the level-zero test
// walks this array with a literal length of 5. A new row belongs at the end, together with that
// length.
const Slot kRgbSlots[] = {
    {"Abgr", RuxVideoCommonI420ToAbgr, RUX_VIDEO_PACKED_ABGR, 1, 2, 3, 0},
    {"Argb", RuxVideoCommonI420ToArgb, RUX_VIDEO_PACKED_ARGB, 3, 2, 1, 0},
    {"BgraBt709", RuxVideoCommonI420ToBgraBt709, RUX_VIDEO_PACKED_BGRA_BT709, 0, 1, 2, 3},
    {"Bgra", RuxVideoCommonI420ToBgra, RUX_VIDEO_PACKED_BGRA, 0, 1, 2, 3},
    {"Rgba", RuxVideoCommonI420ToRgba, RUX_VIDEO_PACKED_RGBA, 2, 1, 0, 3},
};
// Entry 0 must stay YUYV and entry 1 UYVY, as the 4:2:2 test picks them by index. The negative b
// is also what the dither test uses to recognise a packed 4:2:2 slot.
const Slot kPackedSlots[] = {
    {"Yuyv", RuxVideoCommonI420ToYuyv, RUX_VIDEO_PACKED_YUYV, -1, -1, -1, -1},
    {"Uyvy", RuxVideoCommonI420ToUyvy, RUX_VIDEO_PACKED_UYVY, -1, -1, -1, -1},
};

// A picture of one colour with tight pitches. Chroma sizes round up, so 5 x 3 has 15 luma samples
// and 3 x 2 = 6 samples in each chroma plane.
struct Picture
{
    size_t width, height;
    Bytes y, u, v;
    Picture(size_t w, size_t h, uint8_t luma, uint8_t cu, uint8_t cv)
        : width(w),
          height(h),
          y(w * h, luma),
          u((w + 1) / 2 * ((h + 1) / 2), cu),
          v((w + 1) / 2 * ((h + 1) / 2), cv)
    {
    }
    size_t cPitch() const { return (width + 1) / 2; }
};

// Converts through the public kernel into a buffer filled with 0xEE, so bytes the kernel leaves
// alone can be recognised. The output pitch is 4 x width for 4:2:2 too, although such a row holds
// 2 bytes a pixel.
Bytes Convert(const Slot& s, const Picture& p, uint32_t level = 0)
{
    Bytes out(4 * p.width * p.height, 0xEE);
    s.kernel(p.y.data(), p.width, p.u.data(), p.cPitch(), p.v.data(), p.cPitch(), out.data(),
             4 * p.width, p.width, p.height, level);
    return out;
}

TEST(RuxVideoCommonI420ToRgb32, KnownColours)
{
    struct Case
    {
        uint8_t y, u, v;
        uint8_t r, g, b;     // first coefficient set
        uint8_t r2, g2, b2;  // second
    } cases[] = {
        {16, 128, 128, 0, 0, 0, 0, 0, 0},
        {235, 128, 128, 254, 254, 254, 254, 255, 254},
        {126, 128, 128, 127, 127, 127, 127, 128, 127},
        {81, 90, 240, 253, 0, 0, 255, 25, 0},
        {41, 240, 110, 0, 0, 253, 0, 15, 255},
    };
    for (const Slot& s : kRgbSlots)
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message()
                         << s.name << " " << int{c.y} << "," << int{c.u} << "," << int{c.v});
            const bool second = s.output == RUX_VIDEO_PACKED_BGRA_BT709;
            // A 2 x 2 picture is a single chroma block, so its four pixels must come out equal.
            const Bytes out = Convert(s, Picture(2, 2, c.y, c.u, c.v));
            for (size_t px = 0; px < 4; ++px)
            {
                EXPECT_EQ(out[4 * px + s.r], second ? c.r2 : c.r);
                EXPECT_EQ(out[4 * px + s.g], second ? c.g2 : c.g);
                EXPECT_EQ(out[4 * px + s.b], second ? c.b2 : c.b);
                EXPECT_EQ(out[4 * px + s.a], 255);
            }
        }
}

TEST(RuxVideoCommonI420ToRgb32, OddLastRowAndColumnAreNotWritten)
{
    for (const Slot& s : kRgbSlots)
    {
        const Bytes out = Convert(s, Picture(5, 3, 100, 128, 128));
        // Alpha serves as the mark of a written pixel: the kernels store 255 there, which cannot
        // be mistaken for the fill value 0xEE.
        for (size_t row = 0; row < 3; ++row)
            for (size_t x = 0; x < 5; ++x)
                EXPECT_EQ(out[4 * (row * 5 + x) + s.a], row < 2 && x < 4 ? 255 : 0xEE)
                    << s.name << " " << x << "," << row;
        // Below two in either direction nothing is written.
        EXPECT_EQ(Convert(s, Picture(1, 4, 100, 128, 128)), Bytes(16, 0xEE)) << s.name;
        EXPECT_EQ(Convert(s, Picture(4, 1, 100, 128, 128)), Bytes(16, 0xEE)) << s.name;
    }
}

TEST(RuxVideoCommonI420ToPacked422, PacksBothRowsWithTheBlockChroma)
{
    Picture p(4, 2, 0, 100, 200);
    for (size_t i = 0; i < 8; ++i) p.y[i] = static_cast<uint8_t>(i + 1);
    const Bytes yuyv = Convert(kPackedSlots[0], p), uyvy = Convert(kPackedSlots[1], p);
    // Rows are 4 x width bytes apart; each holds 2 x width.
    EXPECT_EQ(Bytes(yuyv.begin(), yuyv.begin() + 8), (Bytes{1, 100, 2, 200, 3, 100, 4, 200}));
    EXPECT_EQ(Bytes(yuyv.begin() + 16, yuyv.begin() + 24), (Bytes{5, 100, 6, 200, 7, 100, 8, 200}));
    EXPECT_EQ(Bytes(uyvy.begin(), uyvy.begin() + 8), (Bytes{100, 1, 200, 2, 100, 3, 200, 4}));
    EXPECT_EQ(Bytes(uyvy.begin() + 16, uyvy.begin() + 24), (Bytes{100, 5, 200, 6, 100, 7, 200, 8}));
    EXPECT_EQ(Bytes(yuyv.begin() + 8, yuyv.begin() + 16), Bytes(8, 0xEE));
    // 5 x 3 writes pixels 0 to 3 of rows 0 and 1 only.
    const Bytes odd = Convert(kPackedSlots[0], Picture(5, 3, 50, 60, 70));
    // Rows are 20 bytes apart. In the first 8 bytes of rows 0 and 1 the even bytes are luma 50,
    // bytes 1 and 5 are U 60 and bytes 3 and 7 are V 70.
    for (size_t row = 0; row < 3; ++row)
        for (size_t b = 0; b < 20; ++b)
            EXPECT_EQ(odd[row * 20 + b],
                      row < 2 && b < 8 ? (b % 2 ? (b % 4 == 1 ? 60 : 70) : 50) : 0xEE)
                << b << "," << row;
}

TEST(RuxVideoCommonI420ToRgb32, MatrixKernelFollowsItsRecord)
{
    // Only the row of byte 2 has a luma gain, so only byte 2 loses (16 x 256 - 128) >> 8 = 16.
    const RuxVideoCommonYuvToRgbMatrix grey = {{256, 0, 0, 0, 0, 0, 0, 0, 0}};
    // Byte 2 also takes 2 x (V - 128): (512 x 12 - 4096 + 128) >> 8 = 8.
    const RuxVideoCommonYuvToRgbMatrix red = {{256, 0, 512, 0, 0, 0, 0, 0, 0}};
    // Bytes 1 and 0 take U and V through their own rows: (64 x -28 + 128) >> 8 = -7 and
    // (128 x 12 + 128) >> 8 = 6.
    const RuxVideoCommonYuvToRgbMatrix chroma = {{256, 0, 0, 0, 64, 0, 0, 0, 128}};
    // Factors far outside the usual range still give bytes limited to 0..255.
    const RuxVideoCommonYuvToRgbMatrix wild = {{1 << 20, -(1 << 30), 1 << 30, 0, 0, 0, 0, 0, 0}};
    // With U 100 and V 140 the factors multiply -28 and 12. The chroma record thus gives 90 + 6 =
    // 96 in byte 0 and 90 - 7 = 83 in byte 1.
    const Picture p(2, 2, 90, 100, 140);
    struct Case
    {
        const RuxVideoCommonYuvToRgbMatrix* matrix;
        Bytes pixel;
    } cases[] = {
        {&grey, {90, 90, 74, 255}},
        {&red, {90, 90, 98, 255}},
        {&chroma, {96, 83, 74, 255}},
        {&wild, {255, 255, 255, 255}},
    };
    for (const Case& c : cases)
    {
        Bytes out(16, 0xEE);
        RuxVideoCommonI420ToRgb32WithMatrix(p.y.data(), 2, p.u.data(), 1, p.v.data(), 1, out.data(),
                                            8, 2, 2, c.matrix, 0);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), c.pixel);
        // Bytes 12 to 15 are the lower right pixel at pitch 8, so both rows and both columns of
        // the block are covered by two comparisons.
        EXPECT_EQ(Bytes(out.begin() + 12, out.end()), c.pixel);
    }
}

// ---- Dithering through the seeded entry ----
struct Draws
{
    uint64_t values[3];
    // Counts how often the conversion asks for seeds: not at all at level 0, and once per picture
    // at the other levels tested, never once per row.
    int calls = 0;
};
void FixedDraw(void* context, uint64_t values[3])
{
    Draws* d = static_cast<Draws*>(context);
    ++d->calls;
    std::copy(d->values, d->values + 3, values);
}

// Uses the same fill value and pitch as Convert, so the two results can be compared as whole
// buffers. The caller keeps the Draws object and reads its call count afterwards.
Bytes Seeded(RuxVideoPackedOutput output, const Picture& p, uint32_t level, Draws& draws)
{
    Bytes out(4 * p.width * p.height, 0xEE);
    const RuxVideoI420ToPackedJob job = {
        output,     nullptr,    p.y.data(),  p.width, p.u.data(), p.cPitch(), p.v.data(),
        p.cPitch(), out.data(), 4 * p.width, p.width, p.height,   level};
    RuxVideoCommonI420ToPackedSeeded(&job, FixedDraw, &draws);
    return out;
}

Picture RandomPicture(std::mt19937& rng, size_t w, size_t h)
{
    // The distribution draws int because the standard library does not allow a byte type here; the
    // range makes the cast lossless.
    std::uniform_int_distribution<int> value(0, 255);
    Picture p(w, h, 0, 0, 0);
    for (Bytes* plane : {&p.y, &p.u, &p.v})
        for (uint8_t& b : *plane) b = static_cast<uint8_t>(value(rng));
    return p;
}

TEST(RuxVideoCommonDither, LevelZeroRepeatsAndDrawsNothing)
{
    std::mt19937 rng(1);
    const Picture p = RandomPicture(rng, 10, 6);
    for (const Slot* slots : {kRgbSlots, kPackedSlots})
        for (size_t i = 0; i < (slots == kRgbSlots ? 5u : 2u); ++i)
        {
            Draws draws{{1, 2, 3}};
            const Bytes a = Seeded(slots[i].output, p, 0, draws);
            const Bytes b = Seeded(slots[i].output, p, 0, draws);
            EXPECT_EQ(a, b) << slots[i].name;
            EXPECT_EQ(a, Convert(slots[i], p)) << slots[i].name;
            EXPECT_EQ(draws.calls, 0) << slots[i].name;
        }
}

// Luma through YUYV shows the noise itself: level 3 adds n, level 1 adds (n + 2) >> 2.
TEST(RuxVideoCommonDither, LumaNoiseAtLevelsOneAndThree)
{
    // Luma 128 plus noise from -16 to 15 stays within 112 to 143, so no clamp hides a wrong noise
    // value.
    const Picture p(10, 2, 128, 128, 128);
    Draws draws{{0, 0, 0}};
    const Bytes three = Seeded(RUX_VIDEO_PACKED_YUYV, p, 3, draws);
    const Bytes one = Seeded(RUX_VIDEO_PACKED_YUYV, p, 1, draws);
    EXPECT_EQ(draws.calls, 2);
    for (size_t row = 0; row < 2; ++row)
        for (size_t x = 0; x < 10; ++x)
        {
            // Row 1's noise starts 16 entries after row 0's (the width rounded up to 8).
            const int n = RuxVideoDitherNoiseTable[row * 16 + x];
            // The output pitch is 4 x 10 = 40 bytes and YUYV has luma at the even bytes. At x = 4
            // in row 0 the noise is -6, so level 3 gives 122 and level 1 gives 128 + (-4 >> 2) =
            // 127.
            const size_t at = row * 40 + 2 * x;
            EXPECT_EQ(three[at], 128 + n) << x << "," << row;
            EXPECT_EQ(one[at], 128 + ((n + 2) >> 2)) << x << "," << row;
        }
}

// A dithered conversion equals the undithered conversion of the picture with the noise added by
// the stated positions: luma rows one width rounded up to 8 apart, chroma rows width / 2 apart for
// 32-bit pixels and width / 2 rounded up to 8 for packed 4:2:2.
TEST(RuxVideoCommonDither, EveryDitheringSlotReadsTheNoiseAtItsPositions)
{
    std::mt19937 rng(3);
    struct Seeds
    {
        uint64_t y, u, v;
    } seeds[] = {
        {0, 0, 0},
        {0x12345, 0x6789, 0xABCDEF},
        {0x3FFF, 0x3FFF, 0x3FFD},  // the positions wrap around the table's end
    };
    std::vector<Slot> all(std::begin(kRgbSlots), std::end(kRgbSlots));
    all.insert(all.end(), std::begin(kPackedSlots), std::end(kPackedSlots));
    for (const Slot& s : all)
        for (const Seeds& seed : seeds)
            for (uint32_t level : {1u, 2u, 3u})
            {
                SCOPED_TRACE(testing::Message()
                             << s.name << " level " << level << " seed " << seed.y);
                const bool packed = s.b < 0;
                // The chroma planes are 5 samples wide. Packed 4:2:2 rounds that up to 8 table
                // entries per row, while the 32-bit outputs move on by exactly 5.
                const size_t w = 10, h = 6, chromaStride = packed ? 8 : 5;
                // Luma starts on a multiple of 8: seed 0x12345 gives 0x2340. Chroma of the 32-bit
                // outputs keeps the low three bits, so seed 0x6789 starts at 0x2789 there and at
                // 0x2788 for packed 4:2:2.
                const size_t sy = seed.y & 0x3FF8;
                const size_t su = seed.u & (packed ? 0x3FF8 : 0x3FFF);
                const size_t sv = seed.v & (packed ? 0x3FF8 : 0x3FFF);
                const Picture p = RandomPicture(rng, w, h);
                Picture noisy = p;
                // Scales the noise by a rounded shift and clamps the sample before any colour
                // conversion. Noise -5 at shift 2 adds (-5 + 2) >> 2 = -1, and at shift 0 the
                // rounding term is 0. Chroma is shifted one bit further than luma at the same
                // level.
                auto add = [](uint8_t sample, size_t at, int shift)
                {
                    const int n = RuxVideoDitherNoiseTable[at % kTable];
                    return static_cast<uint8_t>(
                        std::clamp(sample + ((n + ((1 << shift) >> 1)) >> shift), 0, 255));
                };
                for (size_t row = 0; row < h; ++row)
                    for (size_t x = 0; x < w; ++x)
                        noisy.y[row * w + x] = add(p.y[row * w + x], sy + row * 16 + x, 3 - level);
                for (size_t row = 0; row < h / 2; ++row)
                    for (size_t x = 0; x < w / 2; ++x)
                    {
                        const size_t i = row * p.cPitch() + x;
                        noisy.u[i] = add(p.u[i], su + row * chromaStride + x, 4 - level);
                        noisy.v[i] = add(p.v[i], sv + row * chromaStride + x, 4 - level);
                    }
                Draws draws{{seed.y, seed.u, seed.v}};
                // The noisy picture goes through the public kernel at level 0, so a difference
                // points at the noise positions, scaling or clamping, not at the colour
                // arithmetic.
                EXPECT_EQ(Seeded(s.output, p, level, draws), Convert(s, noisy));
                EXPECT_EQ(draws.calls, 1);
            }
}

TEST(RuxVideoCommonDither, PublicSlotsDrawFreshSeeds)
{
    ASSERT_TRUE(RuxVideoCommonModuleInitialize());  // switches the random source on
    std::mt19937 rng(8);
    const Picture p = RandomPicture(rng, 64, 16);
    // Two draws of 42 random bits agree with a chance far below one in a million.
    EXPECT_NE(Convert(kRgbSlots[3], p, 2), Convert(kRgbSlots[3], p, 2));
    RuxVideoCommonModuleUninitialize();
}

// libyuv's ARGB is the bytes B, G, R, A; it uses finer coefficients and rounds, so the kernels
// agree with it within 3.
TEST(RuxVideoCommonI420ToRgb32, WithinThreeOfLibyuv)
{
    std::mt19937 rng(14);
    const std::pair<size_t, size_t> sizes[] = {{2, 2}, {8, 5}, {17, 9}, {34, 20}};
    for (auto [w, h] : sizes)
    {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        Picture p = RandomPicture(rng, w, h);
        // Studio range, where both mean the same colours.
        for (uint8_t& b : p.y) b = static_cast<uint8_t>(16 + b * 219 / 255);
        for (Bytes* c : {&p.u, &p.v})
            for (uint8_t& b : *c) b = static_cast<uint8_t>(16 + b * 224 / 255);
        const Bytes ours = Convert(kRgbSlots[3], p);
        // Both buffers start with the same fill, but libyuv also writes an odd last row and
        // column, which the kernels leave alone.
        Bytes theirs(ours.size(), 0xEE);
        libyuv::I420ToARGB(p.y.data(), static_cast<int>(w), p.u.data(),
                           static_cast<int>(p.cPitch()), p.v.data(), static_cast<int>(p.cPitch()),
                           theirs.data(), static_cast<int>(4 * w), static_cast<int>(w),
                           static_cast<int>(h));
        // For that reason the comparison covers the even part: 17 x 9 is compared over 16 columns
        // and 8 rows.
        for (size_t row = 0; row < h / 2 * 2; ++row)
            for (size_t b = 0; b < 4 * (w / 2 * 2); ++b)
                ASSERT_LE(std::abs(ours[row * 4 * w + b] - theirs[row * 4 * w + b]), 3)
                    << "byte " << b << " row " << row;
    }
}
}  // namespace

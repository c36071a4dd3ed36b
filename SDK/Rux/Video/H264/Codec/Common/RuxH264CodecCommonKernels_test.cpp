// The codec-common kernels: the 4x4 inverse transform and the half-sample planes, checked against
// models written from ITU-T H.264 (8.5.12.2 and 8.4.2.2.1) and, per processor level, every vector
// form against the portable one in the video kernel-check fixture.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "RuxH264CodecCommonKernelList.h"
#include "RuxVideoCommonKernelPaths.h"

namespace
{
using Block = std::array<int16_t, 16>;

Block RunIdct(RuxH264Idct4x4Fn f, const Block& in)
{
    Block out{};
    f(in.data(), 4, out.data(), 4);
    return out;
}

Block Dc(int16_t c)
{
    Block b{};
    b[0] = c;
    return b;
}

struct IdctForm
{
    const char* name;
    RuxH264Idct4x4Fn f;
};
const IdctForm kIdctForms[] = {{"portable", RuxH264Idct4x4}, {"sse", RuxH264Idct4x4Sse}};

TEST(H264Idct4x4, DcValueGivesRoundedSixthPowerEverywhere)
{
    const struct
    {
        int16_t c;
        int16_t expected;
    } cases[] = {{0, 0}, {31, 0}, {32, 1}, {-32, 0}, {-33, -1}, {1000, 16}, {32735, 511}};
    for (const auto& form : kIdctForms)
        for (const auto& c : cases)
        {
            Block expected;
            expected.fill(c.expected);
            EXPECT_EQ(RunIdct(form.f, Dc(c.c)), expected) << form.name << " dc " << c.c;
        }
}

TEST(H264Idct4x4, RowsArePassedBeforeColumns)
{
    Block in{};
    in[1 * 4 + 1] = 63;
    const Block expected = {1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 1, -1, 0, 0, 1};
    for (const auto& form : kIdctForms) EXPECT_EQ(RunIdct(form.f, in), expected) << form.name;
}

// Where a column sum plus 32 leaves 16 bits, the vector form wraps (its stated divergence).
TEST(H264Idct4x4, VectorFormWrapsAtSixteenBits)
{
    Block portable, sse;
    portable.fill(512);
    sse.fill(-512);
    EXPECT_EQ(RunIdct(RuxH264Idct4x4, Dc(32736)), portable);
    EXPECT_EQ(RunIdct(RuxH264Idct4x4Sse, Dc(32736)), sse);
}

TEST(H264Idct4x4, InPlaceEqualsSeparateBlocks)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> value(-2048, 2047);
    for (const auto& form : kIdctForms)
        for (int trial = 0; trial < 200; ++trial)
        {
            // Coefficients inside a wider array, as the macroblock buffers hold them.
            std::vector<int16_t> buffer(4 * 8);
            for (auto& v : buffer) v = static_cast<int16_t>(value(rng));
            std::vector<int16_t> separate(4 * 6, 0x5555);
            form.f(buffer.data(), 8, separate.data(), 6);
            form.f(buffer.data(), 8, buffer.data(), 8);
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(buffer[r * 8 + c], separate[r * 6 + c]) << form.name;
        }
}

TEST(H264Idct4x4, SelectionFollowsTheSseFact)
{
    EXPECT_EQ(RuxH264SelectIdct4x4(true), &RuxH264Idct4x4Sse);
    EXPECT_EQ(RuxH264SelectIdct4x4(false), &RuxH264Idct4x4);
}

// ---- Half-sample planes ----

// A luma band with its margins, and the planes, all at one pitch.
struct Band
{
    static constexpr uint32_t kMargin = 8;
    uint32_t columns, rows, pitch;
    std::vector<uint8_t> source, h, v, hv;
    std::vector<int16_t> temp;

    Band(uint32_t c, uint32_t r, uint32_t offset = 0)
        : columns(c),
          rows(r),
          pitch(c + 2 * kMargin + offset),
          source(pitch * (r + 2 * kMargin)),
          h(source.size(), 0xCD),
          v(source.size(), 0xCD),
          hv(source.size(), 0xCD),
          temp(2 * pitch + 16)
    {
    }
    size_t Origin() const { return kMargin * pitch + kMargin; }
    uint8_t& At(int32_t y, int32_t x) { return source[Origin() + y * int32_t(pitch) + x]; }
    void Run(RuxH264InterpolateHalfPelFn f)
    {
        f(source.data() + Origin(), h.data() + Origin(), v.data() + Origin(), hv.data() + Origin(),
          pitch, columns, rows, temp.data() + 4);
    }
    uint8_t Plane(const std::vector<uint8_t>& p, uint32_t y, uint32_t x) const
    {
        return p[Origin() + y * pitch + x];
    }
};

TEST(H264HalfPel, FlatPictureGivesItsValueInAllPlanes)
{
    for (int value : {0, 1, 128, 254, 255})
    {
        Band band(24, 6);
        std::fill(band.source.begin(), band.source.end(), static_cast<uint8_t>(value));
        band.Run(RuxH264InterpolateHalfPel);
        for (uint32_t y = 0; y < band.rows; ++y)
            for (uint32_t x = 0; x < band.columns; ++x)
            {
                ASSERT_EQ(band.Plane(band.h, y, x), value);
                ASSERT_EQ(band.Plane(band.v, y, x), value);
                ASSERT_EQ(band.Plane(band.hv, y, x), value);
            }
    }
}

TEST(H264HalfPel, LoneSampleShowsTheFilterTapsAlongItsRow)
{
    Band band(16, 4);
    band.At(1, 8) = 32;
    band.Run(RuxH264InterpolateHalfPel);
    // h at x lies between x and x + 1: the taps 1, -5, 20, 20, -5, 1 times 32, rounded by 5 bits
    // and clipped.
    const uint8_t expected[6] = {1, 0, 20, 20, 0, 1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(band.Plane(band.h, 1, 5 + i), expected[i]) << i;
    EXPECT_EQ(band.Plane(band.h, 1, 4), 0);
    EXPECT_EQ(band.Plane(band.h, 1, 11), 0);
}

// ITU-T H.264 8.4.2.2.1 as the standard writes it: b1 and h1 are the unrounded 6-tap sums, b and
// h round them by 5 bits, j filters the unrounded sums of the column (or row) and rounds by 10.
uint8_t Clip1(int x)
{
    return static_cast<uint8_t>(std::min(255, std::max(0, x)));
}

void ModelHalfPel(Band& band)
{
    auto tap = [](int e, int f, int g, int h, int i, int j)
    { return e - 5 * f + 20 * g + 20 * h - 5 * i + j; };
    for (int32_t y = 0; y < int32_t(band.rows); ++y)
        for (int32_t x = 0; x < int32_t(band.columns); ++x)
        {
            auto s = [&](int dy, int dx) { return int(band.At(y + dy, x + dx)); };
            const int b1 = tap(s(0, -2), s(0, -1), s(0, 0), s(0, 1), s(0, 2), s(0, 3));
            // h1 of the column between rows y and y + 1, at column x + dx.
            auto h1 = [&](int dx)
            { return tap(s(-2, dx), s(-1, dx), s(0, dx), s(1, dx), s(2, dx), s(3, dx)); };
            const int j1 = tap(h1(-2), h1(-1), h1(0), h1(1), h1(2), h1(3));
            const size_t at = band.Origin() + y * band.pitch + x;
            band.h[at] = Clip1((b1 + 16) >> 5);
            band.v[at] = Clip1((h1(0) + 16) >> 5);
            band.hv[at] = Clip1((j1 + 512) >> 10);
        }
}

// Random samples with columns and rows of 0 and 255 (the sums' extremes) mixed in.
void FillStriped(Band& band, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> value(0, 255), pick(0, 9);
    for (auto& s : band.source) s = static_cast<uint8_t>(value(rng));
    const uint32_t height = band.rows + 2 * Band::kMargin;
    for (uint32_t x = 0; x < band.pitch; ++x)
        if (pick(rng) < 3)
            for (uint32_t y = 0; y < height; ++y)
                band.source[y * band.pitch + x] = (x / 2) % 2 ? 255 : 0;
    for (uint32_t y = 0; y < height; ++y)
        if (pick(rng) < 3)
            for (uint32_t x = 0; x < band.pitch; ++x)
                band.source[y * band.pitch + x] = (y + x / 3) % 2 ? 255 : 0;
}

TEST(H264HalfPel, PortableFormEqualsTheStandardsFilters)
{
    for (uint32_t seed = 1; seed <= 6; ++seed)
    {
        Band portable(40 + seed, 9), model(40 + seed, 9);
        FillStriped(portable, seed);
        model.source = portable.source;
        portable.Run(RuxH264InterpolateHalfPel);
        ModelHalfPel(model);
        ASSERT_EQ(portable.h, model.h) << seed;
        ASSERT_EQ(portable.v, model.v) << seed;
        ASSERT_EQ(portable.hv, model.hv) << seed;
    }
}

// Every processor level's forms against the portable ones (the video kernel-check fixture).
class H264CodecKernels : public RuxVideoKernelLevelTest
{
};

TEST_P(H264CodecKernels, Idct4x4MatchesPortableWithinItsRange)
{
    const auto form = reinterpret_cast<RuxH264Idct4x4Fn>(
        FormOf(RuxH264CodecCommonKernel(RUX_H264_KERNEL_IDCT4X4)));
    if (!form)
        GTEST_SKIP() << "no transform form at this level";
    std::mt19937 rng(11);
    // Coefficients a decoder can meet keep every column sum inside 16 bits.
    std::uniform_int_distribution<int> value(-4096, 4095);
    for (int32_t stride : {4, 8, 16, 24})
        for (int offset = 0; offset < 4; ++offset)
            for (int trial = 0; trial < 100; ++trial)
            {
                std::vector<int16_t> in(4 * stride + offset);
                for (auto& x : in) x = static_cast<int16_t>(value(rng));
                std::vector<int16_t> a(in.size(), 0x1111), b(in.size(), 0x1111);
                RuxH264Idct4x4(in.data() + offset, stride, a.data() + offset, stride);
                form(in.data() + offset, stride, b.data() + offset, stride);
                ASSERT_EQ(a, b) << "stride " << stride << " offset " << offset;
                std::vector<int16_t> inPlace = in;
                form(inPlace.data() + offset, stride, inPlace.data() + offset, stride);
                for (int r = 0; r < 4; ++r)
                    for (int c = 0; c < 4; ++c)
                        ASSERT_EQ(inPlace[offset + r * stride + c], a[offset + r * stride + c]);
            }
}

TEST_P(H264CodecKernels, HalfPelMatchesPortableOnEncoderBands)
{
    const auto form = reinterpret_cast<RuxH264InterpolateHalfPelFn>(
        FormOf(RuxH264CodecCommonKernel(RUX_H264_KERNEL_HALF_PEL)));
    if (!form)
        GTEST_SKIP() << "no half-sample form at this level";
    // The encoder's bands: its picture widths + 56 columns; also narrow and odd widths for the
    // tails (one block exactly, one block and one column), a band wider than any picture the
    // encoder takes, pitches off the 16-byte grid, and row counts that are not a multiple of four.
    // Then the SSE2 form's own edges: last blocks after whole block pairs that end on an even or
    // an odd column (33, 47, 48, 63), and strips of 1344 columns whose remainder is narrower
    // than one block (1352, 2696 + 7).
    const uint32_t widths[] = {176 + 56, 320 + 56, 640 + 56, 1280 + 56, 2048 + 56, 8,  13,   16,
                               17,       29,       33,       47,        48,        63, 1352, 2703};
    uint32_t seed = 100;
    auto compare = [&](uint32_t columns, uint32_t rows, uint32_t offset)
    {
        Band portable(columns, rows, offset), vector(columns, rows, offset);
        FillStriped(portable, ++seed);
        vector.source = portable.source;
        portable.Run(RuxH264InterpolateHalfPel);
        vector.Run(form);
        ASSERT_EQ(portable.h, vector.h) << columns << " " << rows << " " << offset;
        ASSERT_EQ(portable.v, vector.v) << columns << " " << rows << " " << offset;
        ASSERT_EQ(portable.hv, vector.hv) << columns << " " << rows << " " << offset;
    };
    for (uint32_t columns : widths)
        for (uint32_t offset : {0u, 3u})
        {
            compare(columns, offset ? 7 : 12, offset);
            if (HasFatalFailure())
                return;
        }
    // Row counts that take every group of rows the SSE2 form makes (8, 4, 2 and 1), and whole
    // groups of 8.
    for (uint32_t columns : {17u, 63u, 1280u + 56})
        for (uint32_t rows : {31u, 16u})
        {
            compare(columns, rows, 1);
            if (HasFatalFailure())
                return;
        }
}

// Columns whose vertical sums sit at their extremes (-2550 from 0, 255, 0, 0, 255, 0 and 10710
// from the complement) laid out so that the centre filter's sums reach the ends of their range,
// past what 16 bits hold when they are staged in 16-bit lanes.
TEST_P(H264CodecKernels, HalfPelMatchesPortableAtTheCentreSumsExtremes)
{
    const auto form = reinterpret_cast<RuxH264InterpolateHalfPelFn>(
        FormOf(RuxH264CodecCommonKernel(RUX_H264_KERNEL_HALF_PEL)));
    if (!form)
        GTEST_SKIP() << "no half-sample form at this level";
    // true: a complement column. A B A A B A gives x = z = -5100, y = 21420; B A B B A B the
    // opposite ends.
    const bool layouts[2][6] = {{false, true, false, false, true, false},
                                {true, false, true, true, false, true}};
    for (const auto& layout : layouts)
    {
        Band portable(61, 9), vector(61, 9);
        const int32_t margin = Band::kMargin;
        for (int32_t y = -margin; y < int32_t(portable.rows) + margin; ++y)
            for (int32_t x = -margin; x < int32_t(portable.pitch) - margin; ++x)
            {
                const bool rowHigh = ((y % 3) + 3) % 3 == 1;
                portable.At(y, x) = rowHigh != layout[((x % 6) + 6) % 6] ? 255 : 0;
            }
        vector.source = portable.source;
        portable.Run(RuxH264InterpolateHalfPel);
        vector.Run(form);
        ASSERT_EQ(portable.h, vector.h);
        ASSERT_EQ(portable.v, vector.v);
        ASSERT_EQ(portable.hv, vector.hv);

        // The band does reach the range's ends: (z - y) + floor((x - y) / 4), the widest partial
        // of a 16-bit staging of x - 5y + 20z, leaves 16 bits at some centre sample.
        auto m = [&](int32_t y, int32_t x)
        {
            auto s = [&](int dy) { return int(portable.At(y + dy, x)); };
            return s(-2) - 5 * s(-1) + 20 * s(0) + 20 * s(1) - 5 * s(2) + s(3);
        };
        int beyond = 0;
        for (int32_t y = 0; y < int32_t(portable.rows); ++y)
            for (int32_t x = 0; x < int32_t(portable.columns); ++x)
            {
                const int sx = m(y, x - 2) + m(y, x + 3), sy = m(y, x - 1) + m(y, x + 2);
                const int sz = m(y, x) + m(y, x + 1);
                const int q = (sz - sy) + static_cast<int>(std::floor((sx - sy) / 4.0));
                beyond += q < -32768 || q > 32767;
            }
        EXPECT_GT(beyond, 0);
    }
}

TEST_P(H264CodecKernels, WeightingMatchesPortableOverItsRange)
{
    using LumaFn = void (*)(const RuxH264PredWeightTable*, int32_t, uint8_t*, uint32_t);
    using ChromaFn = void (*)(const RuxH264PredWeightTable*, int32_t, uint8_t*, uint8_t*, uint32_t);
    const auto luma =
        reinterpret_cast<LumaFn>(FormOf(RuxH264CodecCommonKernel(RUX_H264_KERNEL_WEIGHT_LUMA)));
    const auto chroma =
        reinterpret_cast<ChromaFn>(FormOf(RuxH264CodecCommonKernel(RUX_H264_KERNEL_WEIGHT_CHROMA)));
    if (!luma && !chroma)
        GTEST_SKIP() << "no weighting form at this level";
    std::mt19937 rng(23);
    RuxH264PredWeightTable table{};
    // Every weight and offset at both ends and a spread between, each denominator; the samples
    // include 0 and 255 in every block.
    for (int logWD = 0; logWD < 8; ++logWD)
        for (int weight = -128; weight < 128; weight += 5)
            for (int offset : {-128, -77, -1, 0, 1, 64, 127})
            {
                const int w = weight == -3 ? 127 : weight;  // -128 + 25 * 5 = -3: swap in 127
                const int r = static_cast<int>(rng() % 16);
                table.lumaLog2WeightDenom = table.chromaLog2WeightDenom =
                    static_cast<uint16_t>(logWD);
                table.lumaWeight[r] = static_cast<int16_t>(w);
                table.lumaOffset[r] = static_cast<int16_t>(offset);
                table.chromaWeight[r][0] = static_cast<int16_t>(w);
                table.chromaWeight[r][1] = static_cast<int16_t>(-1 - w);
                table.chromaOffset[r][0] = static_cast<int16_t>(offset);
                table.chromaOffset[r][1] = static_cast<int16_t>(-1 - offset);
                const uint32_t pitch = 8 + rng() % 24;
                const size_t offsetInBuffer = rng() % 16;
                std::vector<uint8_t> a(8 * pitch + 32);
                for (auto& s : a) s = static_cast<uint8_t>(rng());
                a[offsetInBuffer] = 0;
                a[offsetInBuffer + 1] = 255;
                std::vector<uint8_t> b = a, c = a, d = a;
                if (luma)
                {
                    RuxH264WeightLuma8x8(&table, r, a.data() + offsetInBuffer, pitch);
                    luma(&table, r, b.data() + offsetInBuffer, pitch);
                    ASSERT_EQ(a, b) << logWD << " " << w << " " << offset;
                }
                if (chroma)
                {
                    std::vector<uint8_t> c2 = c, d2 = c;
                    RuxH264WeightChroma4x4(&table, r, c.data() + offsetInBuffer,
                                           c2.data() + offsetInBuffer + 4, pitch);
                    chroma(&table, r, d.data() + offsetInBuffer, d2.data() + offsetInBuffer + 4,
                           pitch);
                    ASSERT_EQ(c, d) << logWD << " " << w << " " << offset;
                    ASSERT_EQ(c2, d2) << logWD << " " << w << " " << offset;
                }
            }
}

TEST_P(H264CodecKernels, DeblockInternalBsMatchesPortableOnRandomRecords)
{
    using Fn = void (*)(const RuxH264MbInfo*, const uint8_t*, const uint8_t*, const uint8_t*,
                        uint8_t, int32_t, uint8_t*);
    const auto form =
        reinterpret_cast<Fn>(FormOf(RuxH264CodecCommonKernel(RUX_H264_KERNEL_DEBLOCK_INTERNAL_BS)));
    if (!form)
        GTEST_SKIP() << "no boundary-strength form at this level";
    std::mt19937 rng(17);
    // Sparse flags, vectors near each other (differences around 4) and at the 16-bit ends, few
    // reference indexes, every kind of macroblock and partition.
    const uint8_t types[] = {0, 1, 2, 3, 9, 10, 50, 100, 101, 110};
    for (int trial = 0; trial < 4000; ++trial)
    {
        RuxH264MbInfo mb{};
        mb.mbType = types[rng() % 10];
        mb.partition = static_cast<uint8_t>(rng() % 10);
        mb.residualPrediction = static_cast<uint8_t>(rng() % 2);
        for (int b = 0; b < 16; ++b)
        {
            mb.nonZero[b] = rng() % 5 == 0 ? static_cast<uint8_t>(1 + rng() % 16) : 0;
            mb.residualNonZero[b] = rng() % 5 == 0 ? 1 : 0;
            for (int c = 0; c < 2; ++c)
                mb.mv[b][c] = trial % 7 == 0 ? static_cast<int16_t>(rng())
                                             : static_cast<int16_t>(rng() % 11 - 5);
        }
        for (auto& r : mb.refIdx) r = static_cast<int8_t>(rng() % 3);
        for (uint8_t vertical : {0, 1})
            for (int32_t mode : {0, 1})
            {
                const auto& order =
                    vertical ? kRuxH264DeblockVerticalOrder : kRuxH264DeblockHorizontalOrder;
                uint8_t expected[12], actual[12];
                memset(actual, 0xEE, sizeof actual);
                RuxH264DeblockInternalBs(&mb, order[0], order[1], order[2], vertical, mode,
                                         expected);
                form(&mb, order[0], order[1], order[2], vertical, mode, actual);
                ASSERT_EQ(memcmp(expected, actual, 12), 0)
                    << "trial " << trial << " vertical " << int(vertical) << " mode " << mode;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, H264CodecKernels, ::testing::ValuesIn(kRuxVideoKernelLevels),
                         RuxVideoKernelLevelName);
}  // namespace

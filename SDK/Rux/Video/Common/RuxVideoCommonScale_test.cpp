// The row and column resamplers: their positions and phases, the edge behaviour their contract
// names, agreement between the kinds, and the bilinear and 4-tap outputs of a ramp against the
// ramp's value at each output's centre.
#include "RuxVideoCommonScale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
// IsVertical compares against kVBilinear, so the horizontal kinds have to stay before it and the
// vertical ones after. kKinds is the count that ends the loops and sizes kNames; passed to Scale
// it would run no kernel.
enum Kind
{
    kHBilinear,
    kH4Tap,
    kH4TapTo16,
    kH4TapFrom16,
    kVBilinear,
    kV4Tap,
    kV4TapTo16,
    kV4TapFrom16,
    kKinds
};
// Indexed by Kind, so the names follow the order of the enum; they show up only in failure
// messages.
const char* const kNames[kKinds] = {"HBilinear", "H4Tap", "H4TapTo16", "H4TapFrom16",
                                    "VBilinear", "V4Tap", "V4TapTo16", "V4TapFrom16"};
bool IsVertical(Kind k)
{
    return k >= kVBilinear;
}
bool Takes16(Kind k)
{
    return k == kH4TapFrom16 || k == kV4TapFrom16;
}
bool Gives16(Kind k)
{
    return k == kH4TapTo16 || k == kV4TapTo16;
}

// Lines of samples along the resampled direction, whatever the kernel's orientation.
using Lines = std::vector<std::vector<int32_t>>;

// Fits both output types, so one value marks untouched elements in the 8-bit and the 16-bit buffer
// alike.
constexpr int32_t kSentinel = 0x5A;
// Room the intermediate of slot 68 needs around each row.
constexpr size_t kBefore = 2, kAfter = 3;

// Runs kind k over lines (each of the same length S) to length d; answers the output lines, or,
// with raw set, every element of the output buffer in buffer order (sentinel-filled beforehand).
Lines Scale(Kind k, const Lines& in, size_t d, std::vector<int32_t>* raw = nullptr)
{
    const size_t lines = in.size();
    // With no lines there is no in[0] to take a length from, so the kernels get a source length of
    // 1 instead of 0.
    const size_t s = lines ? in[0].size() : 1;
    const bool vertical = IsVertical(k);
    // Source buffer: rows x columns with a pitch of columns + 3.
    const size_t srcRows = vertical ? s : lines, srcCols = vertical ? lines : s;
    // Three spare elements per row keep pitch and width apart, so a kernel stepping by the wrong
    // one gives wrong output. The one extra element at the end keeps the buffers from being empty.
    const size_t srcPitch = srcCols + 3;
    std::vector<uint8_t> src8(srcRows * srcPitch + 1, 0);
    std::vector<int16_t> src16(srcRows * srcPitch + 1, 0);
    for (size_t l = 0; l < lines; ++l)
        for (size_t t = 0; t < s; ++t)
        {
            // Turns the picture for the vertical kinds: line l becomes column l and t counts rows,
            // so a test can hold one expectation for both directions. Both source buffers are
            // filled, but a negative sum such as -600 survives only in the 16-bit one.
            const size_t at = vertical ? t * srcPitch + l : l * srcPitch + t;
            src8[at] = static_cast<uint8_t>(in[l][t]);
            src16[at] = static_cast<int16_t>(in[l][t]);
        }
    const size_t dstRows = vertical ? d : lines, dstCols = vertical ? lines : d;
    // A row is 2 elements, the outputs, 3 elements for the extension and 1 more that even the
    // row-extending kind leaves alone: 2 + 5 + 3 + 1 = 11 for 5 columns.
    const size_t dstPitch = kBefore + dstCols + kAfter + 1;
    // The 8 trailing elements exist even with no output rows, so a search for overwritten
    // sentinels has something to look at.
    std::vector<uint8_t> dst8(dstRows * dstPitch + 8, kSentinel);
    std::vector<int16_t> dst16(dstRows * dstPitch + 8, kSentinel);
    std::vector<uint32_t> scratch(2 * d + 2);
    // Starting kBefore elements in leaves room for row[-2] and row[-1] of the first row.
    uint8_t* d8 = dst8.data() + kBefore;
    int16_t* d16 = dst16.data() + kBefore;
    const auto sp = static_cast<int32_t>(srcPitch);
    switch (k)
    {
        case kHBilinear:
            RuxVideoCommonScaleHorizontalBilinear(src8.data(), srcPitch, s, lines, d8, dstPitch, d,
                                                  scratch.data());
            break;
        case kH4Tap:
            RuxVideoCommonScaleHorizontal4Tap(src8.data(), srcPitch, s, lines, d8, dstPitch, d,
                                              scratch.data());
            break;
        case kH4TapTo16:
            RuxVideoCommonScaleHorizontal4TapTo16(src8.data(), srcPitch, s, lines, d16, dstPitch, d,
                                                  scratch.data());
            break;
        case kH4TapFrom16:
            RuxVideoCommonScaleHorizontal4TapFrom16(src16.data(), srcPitch, s, lines, d8, dstPitch,
                                                    d, scratch.data());
            break;
        case kVBilinear:
            RuxVideoCommonScaleVerticalBilinear(src8.data(), sp, lines, s, d8, dstPitch, d);
            break;
        case kV4Tap:
            RuxVideoCommonScaleVertical4Tap(src8.data(), sp, lines, s, d8, dstPitch, d);
            break;
        case kV4TapTo16:
            RuxVideoCommonScaleVertical4TapTo16(src8.data(), sp, lines, s, d16, dstPitch, d);
            break;
        case kV4TapFrom16:
            RuxVideoCommonScaleVertical4TapFrom16(src16.data(), sp, lines, s, d8, dstPitch, d);
            break;
        default:
            break;
    }
    if (raw)
    {
        raw->clear();
        // Both buffers have the same size, so one index serves. In this copy the outputs of row r
        // start at kBefore + r * dstPitch.
        for (size_t i = 0; i < dst8.size(); ++i) raw->push_back(Gives16(k) ? dst16[i] : dst8[i]);
    }
    Lines out(lines, std::vector<int32_t>(d));
    for (size_t l = 0; l < lines; ++l)
        for (size_t i = 0; i < d; ++i)
        {
            const size_t at = vertical ? i * dstPitch + l : l * dstPitch + i;
            out[l][i] = Gives16(k) ? d16[at] : d8[at];
        }
    return out;
}

// What an 8-bit picture is as the input of the From16 kinds: sums of scale 32.
Lines Input(Kind k, Lines lines)
{
    // A sample of 77 becomes 2464, and the largest, 255, becomes 8160, which still fits int16_t.
    if (Takes16(k))
        for (auto& line : lines)
            for (int32_t& v : line) v *= 32;
    return lines;
}
// And what an output of the To16 kinds means in 8 bits.
Lines Output(Kind k, Lines lines)
{
    // Neither rounds nor limits, so it suits outputs that are exact multiples of 32, as unchanged
    // or constant lines give.
    if (Gives16(k))
        for (auto& line : lines)
            for (int32_t& v : line) v /= 32;
    return lines;
}

Lines RandomLines(std::mt19937& rng, size_t count, size_t length)
{
    std::uniform_int_distribution<int> value(0, 255);
    Lines lines(count, std::vector<int32_t>(length));
    for (auto& line : lines)
        for (int32_t& v : line) v = value(rng);
    return lines;
}

// Equal lengths centre each output on a source sample, so a kernel has to return that sample v
// exactly: 32 * v as a 16-bit sum, and (32 * v + 16) >> 5 = v in 8 bits.
TEST(RuxVideoCommonScale, EqualLengthsGiveTheSourceBackInEveryKernel)
{
    std::mt19937 rng(3);
    // Lengths 1 and 2 are shorter than the four taps, so edge samples repeat; 5 has a few outputs
    // with all taps inside, and 16 and 37 are long enough for the four-at-a-time step of the SSE2
    // rows.
    for (size_t s : {1u, 2u, 5u, 16u, 37u})
    {
        const Lines in = RandomLines(rng, 3, s);
        for (int k = 0; k < kKinds; ++k)
        {
            const Kind kind = static_cast<Kind>(k);
            EXPECT_EQ(Output(kind, Scale(kind, Input(kind, in), s)), in) << kNames[k] << " " << s;
        }
    }
}

// A full two-pass resize of a picture: rows x columns to dstRows x dstColumns.
std::vector<uint8_t> TwoPass(bool verticalFirst, const std::vector<uint8_t>& picture, size_t rows,
                             size_t columns, size_t dstRows, size_t dstColumns)
{
    std::vector<uint8_t> out(dstRows * dstColumns, kSentinel);
    std::vector<uint32_t> scratch(2 * dstColumns);
    if (verticalFirst)
    {
        // The margins belong to the pitch because the vertical pass writes two elements before and
        // three after each row. The extension of the last row ends at element dstRows * pitch - 1,
        // and neighbouring rows do not overlap.
        const size_t pitch = kBefore + columns + kAfter;
        std::vector<int16_t> mid(dstRows * pitch + 1);
        RuxVideoCommonScaleVertical4TapTo16(picture.data(), static_cast<int32_t>(columns), columns,
                                            rows, mid.data() + kBefore, pitch, dstRows);
        RuxVideoCommonScaleHorizontal4TapFrom16(mid.data() + kBefore, pitch, columns, dstRows,
                                                out.data(), dstColumns, dstColumns, scratch.data());
    }
    else
    {
        // This order needs no margins: the horizontal pass writes only its own rows, and the
        // vertical pass clamps its tap rows to the first and last one.
        std::vector<int16_t> mid(rows * dstColumns);
        RuxVideoCommonScaleHorizontal4TapTo16(picture.data(), columns, columns, rows, mid.data(),
                                              dstColumns, dstColumns, scratch.data());
        RuxVideoCommonScaleVertical4TapFrom16(mid.data(), static_cast<int32_t>(dstColumns),
                                              dstColumns, rows, out.data(), dstColumns, dstRows);
    }
    return out;
}

// A flat 77 is 2464 after the first pass and 78848 after the second, and (78848 + 512) >> 10 is 77
// again. This holds at every phase as long as the weights add up to 32.
TEST(RuxVideoCommonScale, TwoPassOrdersKeepEqualSizesAndFlatPlanes)
{
    std::mt19937 rng(8);
    std::uniform_int_distribution<int> value(0, 255);
    std::vector<uint8_t> picture(9 * 14);
    for (uint8_t& v : picture) v = static_cast<uint8_t>(value(rng));
    for (bool verticalFirst : {true, false})
    {
        EXPECT_EQ(TwoPass(verticalFirst, picture, 9, 14, 9, 14), picture) << verticalFirst;
        const std::vector<uint8_t> flat(9 * 14, 77);
        for (auto [r, c] : {std::pair<size_t, size_t>{5, 11}, {17, 30}, {4, 3}})
            EXPECT_EQ(TwoPass(verticalFirst, flat, 9, 14, r, c), std::vector<uint8_t>(r * c, 77))
                << verticalFirst << " " << r << "x" << c;
    }
}

// Output i is centred at i / 2 - 1/4 whatever the source length, so the lengths share one table.
// Output 0 lies at -0.25, which is base -1 plus 12/16; output 1 lies at 0.25, which is base 0 plus
// 4/16.
TEST(RuxVideoCommonScale, DoublingGivesAlternatingPhasesAndClampsTheFirstTaps)
{
    const int32_t bases[] = {-1, 0, 0, 1, 1, 2, 2, 3};
    for (size_t s : {4u, 7u, 100u})
        for (size_t i = 0; i < 8; ++i)
        {
            int32_t base;
            uint32_t phase;
            RuxVideoCommonScalePosition(s, 2 * s, i, &base, &phase);
            EXPECT_EQ(phase, i % 2 ? 4u : 12u) << s << " " << i;
            EXPECT_EQ(base, bases[i]) << s << " " << i;
        }
    // Output 0 is at phase 12 with taps -2, -1, 0, 1: the first three read sample 0. Weights
    // -1, 8, 28, -3.
    const Lines in = {{100, 200, 50, 0}};
    // The sum is 3500 - 600 = 2900, which rounds to 2916 >> 5 = 91 in 8 bits; the 16-bit kind on
    // the next line gives the 2900 itself.
    EXPECT_EQ(Scale(kH4Tap, in, 8)[0][0], ((-1 + 8 + 28) * 100 - 3 * 200 + 16) >> 5);
    EXPECT_EQ(Scale(kV4TapTo16, in, 8)[0][0], (-1 + 8 + 28) * 100 - 3 * 200);
    // 2 taps at -1 and 0, both sample 0.
    EXPECT_EQ(Scale(kHBilinear, in, 8)[0][0], 100);
    // Output 1 has base 0 and phase 4, so its weights are 32 - 2 * 4 = 24 and 8, and the result is
    // 4016 >> 5 = 125.
    EXPECT_EQ(Scale(kVBilinear, in, 8)[0][1], (24 * 100 + 8 * 200 + 16) >> 5);
}

TEST(RuxVideoCommonScale, EmptyOutputOrNoLinesWritesNothing)
{
    std::mt19937 rng(4);
    const Lines in = RandomLines(rng, 3, 6);
    for (int k = 0; k < kKinds; ++k)
    {
        const Kind kind = static_cast<Kind>(k);
        std::vector<int32_t> raw;
        // The returned lines hold no samples here, so the check goes over the whole raw buffer,
        // margins included.
        Scale(kind, Input(kind, in), 0, &raw);
        EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](int32_t v) { return v == kSentinel; }))
            << kNames[k] << " with no output";
        Scale(kind, Lines{}, 5, &raw);
        EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](int32_t v) { return v == kSentinel; }))
            << kNames[k] << " with no lines";
    }
}

// Every tap clamps to the single sample, so each sum is 201 * 32 = 6432 whatever the phase, and
// (6432 + 16) >> 5 gives 201 back.
TEST(RuxVideoCommonScale, OneSourceSampleFillsEveryOutput)
{
    const Lines in = {{201}, {7}};
    for (int k = 0; k < kKinds; ++k)
    {
        const Kind kind = static_cast<Kind>(k);
        for (size_t d : {1u, 2u, 9u})
            EXPECT_EQ(Output(kind, Scale(kind, Input(kind, in), d)),
                      (Lines{std::vector<int32_t>(d, 201), std::vector<int32_t>(d, 7)}))
                << kNames[k] << " to " << d;
    }
}

TEST(RuxVideoCommonScale, FourTapOutputsAreTheRoundedLimitedSums)
{
    // A step from 0 to 255 overshoots on both sides; the 8-bit kinds limit what the sums give.
    const Lines step = {{0, 0, 0, 0, 255, 255, 255, 255}};
    for (size_t d : {13u, 21u, 32u})
    {
        const Lines sums = Scale(kH4TapTo16, step, d);
        const Lines out = Scale(kH4Tap, step, d);
        // The same step run as a column has to match the row result, since both directions share
        // positions and weights.
        const Lines vertical = Scale(kV4Tap, step, d);
        // These record that the sums really leave the range 0 to 255 * 32 = 8160 on both sides.
        // Without them the comparison with the clamp could pass without ever meeting a limited
        // value.
        bool below = false, above = false;
        for (size_t i = 0; i < d; ++i)
        {
            below |= sums[0][i] < 0;
            above |= sums[0][i] > 255 * 32;
            EXPECT_EQ(out[0][i], std::clamp((sums[0][i] + 16) >> 5, 0, 255)) << d << " " << i;
            EXPECT_EQ(vertical[0][i], out[0][i]) << d << " " << i;
        }
        EXPECT_TRUE(below && above) << "the step to " << d << " should overshoot both ways";
    }
    // From16 divides by 1024 with rounding, halves up, and limits.
    const Lines sums = {{-600, 511 * 32, 9690, 100}};
    // The values are already sums of scale 32, so Input is not applied. Equal lengths multiply
    // each by 32: -600 ends below zero and gives 0, 16352 and 9690 come to 511 and 303 and are
    // limited to 255, and 100 gives 3712 >> 10 = 3.
    const Lines from = Scale(kH4TapFrom16, sums, 4);
    EXPECT_EQ(from[0], (std::vector<int32_t>{0, 255, 255, (100 * 32 + 512) >> 10}));
}

TEST(RuxVideoCommonScale, RampsFollowTheOutputCentres)
{
    // Output i of S -> D is centred at (i + 1/2) S / D - 1/2 of the source.
    constexpr size_t kS = 24;
    Lines ramp(1, std::vector<int32_t>(kS));
    // The ramp runs from 20 to 204, so the 8-bit limits do not bend it.
    for (size_t t = 0; t < kS; ++t) ramp[0][t] = static_cast<int32_t>(8 * t + 20);
    for (size_t d : {7u, 13u, 24u, 31u, 50u})
        for (Kind kind : {kHBilinear, kVBilinear, kH4Tap, kV4Tap})
        {
            const Lines out = Scale(kind, ramp, d);
            for (size_t i = 0; i < d; ++i)
            {
                // For d = 7, output 0 is centred at 0.5 * 24 / 7 - 0.5 = 1.21 and expects about
                // 29.7. For d = 50 it falls at -0.26, which the clamp below moves to sample 0,
                // worth 20.
                const double centre = (i + 0.5) * kS / d - 0.5;
                // The 4-tap filter, seen through the edge clamp, is not a ramp within a tap of
                // the ends.
                if (kind == kH4Tap || kind == kV4Tap)
                    if (centre < 1 || centre > kS - 3)
                        continue;
                const double expected = 8 * std::clamp(centre, 0.0, double(kS - 1)) + 20;
                // Phases count sixteenths of a sample, half a level on a ramp rising by 8, so the
                // tolerance has to cover that step as well as the rounding.
                EXPECT_NEAR(out[0][i], expected, 1.5) << kNames[kind] << " " << d << " " << i;
            }
        }
}

TEST(RuxVideoCommonScale, VerticalTo16ExtendsEachIntermediateRow)
{
    std::mt19937 rng(12);
    const Lines in = RandomLines(rng, 5, 7);  // 5 columns, 7 rows
    for (size_t d : {3u, 7u, 11u})
    {
        std::vector<int32_t> raw;
        Scale(kV4TapTo16, in, d, &raw);
        // Has to equal the dstPitch that Scale computes, or the row pointers below would miss the
        // rows.
        const size_t pitch = kBefore + 5 + kAfter + 1;
        for (size_t i = 0; i < d; ++i)
        {
            const int32_t* row = raw.data() + kBefore + i * pitch;
            EXPECT_EQ(row[-2], row[0]) << d << " " << i;
            EXPECT_EQ(row[-1], row[0]) << d << " " << i;
            for (size_t e = 5; e < 8; ++e) EXPECT_EQ(row[e], row[4]) << d << " " << i << " " << e;
        }
    }
    // The horizontal 8-to-16 kind writes only its rows.
    std::vector<int32_t> raw;
    Scale(kH4TapTo16, in, 4, &raw);
    const size_t pitch = kBefore + 4 + kAfter + 1;
    for (size_t l = 0; l < 5; ++l)
    {
        // The first two checks cover the front margin, the third the element right after the last
        // output, where the vertical kind would have put its copies.
        EXPECT_EQ(raw[l * pitch], kSentinel);
        EXPECT_EQ(raw[l * pitch + 1], kSentinel);
        EXPECT_EQ(raw[l * pitch + kBefore + 4], kSentinel);
    }
}
}  // namespace

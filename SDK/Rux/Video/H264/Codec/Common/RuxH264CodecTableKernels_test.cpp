// The kernel-table entries of the codec-common module: each vector form against its portable form
// in the video kernel-check fixture, inside its stated range and, where its contract states a
// difference, outside it; the scales against normAdjust typed from ITU-T H.264 8.5.9; the intra
// filter stage against the intra upsampling of the inter-layer prediction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "RuxH264CodecCommonKernelList.h"
#include "RuxH264DeblockFilters.h"
#include "RuxH264NormAdjustModel.h"
#include "RuxTestAllocator.h"
#include "RuxVideoCommonKernelPaths.h"

namespace
{
// Reduces modulo 2^16, as a 16-bit lane does: 40000 becomes -25536.
int16_t Wrap16(int32_t v)
{
    return static_cast<int16_t>(static_cast<uint16_t>(v));
}

using rux_h264_model::NormAdjust4x4;
using rux_h264_model::NormAdjust8x8;

// Finds a row by its name. An unknown name is recorded as a failure, but that does not end the
// test, and since a reference must be returned the first row stands in.
const RuxVideoKernelRow& Row(const char* name)
{
    for (const RuxVideoKernelRow& row : kRuxH264CodecCommonKernels)
        if (std::string(row.name) == name)
            return row;
    ADD_FAILURE() << "no kernel row " << name;
    return kRuxH264CodecCommonKernels[0];
}

class H264CodecTableKernels : public RuxVideoKernelLevelTest
{
protected:
    // Gives the form of the named row at the level under test, or null where there is none, which
    // the tests turn into a skip. The cast is unchecked, so Fn has to be the true function type of
    // that entry.
    template <typename Fn>
    Fn Form(const char* name)
    {
        return reinterpret_cast<Fn>(FormOf(Row(name)));
    }
};

// ---- Entry 0 ----

// The stated vector value of one block: coefficients saturated to signed bytes, the four rows
// ORed, the four bytes summed as unsigned, doubled, saturated to 255.
uint8_t VectorFlag(const int16_t* block, uint32_t stride)
{
    // Because of the OR, the value depends on where the coefficients lie: two ones in the same
    // column give 2, in different columns 4.
    uint8_t columns[4] = {};
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
        {
            // The clamp comes before the byte is taken, so 256 counts as 127 and not as 0.
            const int v = std::clamp<int>(block[y * stride + x], -128, 127);
            columns[x] |= static_cast<uint8_t>(v);
        }
    const int sum = columns[0] + columns[1] + columns[2] + columns[3];
    return static_cast<uint8_t>(std::min(2 * sum, 255));
}

// Holds the two forms to different contracts: the portable one must give exactly 0 or 1, the
// vector one the value of VectorFlag, and both must agree on which blocks are empty.
TEST_P(H264CodecTableKernels, NonZeroMapFlagsAgreeAndVectorValuesAreAsStated)
{
    const auto form = Form<RuxH264NonZeroMap16x16Fn>("NonZeroMap16x16");
    if (!form)
        GTEST_SKIP() << "no non-zero map at this level";
    std::mt19937 rng(3);
    bool sawLarge = false;
    // Packed rows, padded rows, and an odd stride that moves successive rows off 16-byte
    // alignment.
    for (uint32_t stride : {16u, 24u, 17u})
        for (int trial = 0; trial < 300; ++trial)
        {
            std::vector<int16_t> c(16 * stride, 0);
            // Sparse blocks, values from +-1 to the 16-bit ends.
            const int density = trial % 5;
            // Density 0 leaves the whole macroblock empty, and density 4 sets about one
            // coefficient per block, so empty and filled blocks occur side by side. The
            // subtraction of 2 is unsigned and wraps; the cast to 16 bits brings the value back to
            // -2..2.
            for (auto& v : c)
                if (static_cast<int>(rng() % 64) < density)
                    v = trial % 3 ? static_cast<int16_t>(rng() % 5 - 2)
                                  : static_cast<int16_t>(rng());
            uint8_t portable[16], vector[16];
            // Prefilled so that a flag the portable form leaves unwritten is neither 0 nor 1 and
            // fails.
            std::memset(portable, 0xAA, 16);
            std::memset(vector, 0xAA, 16);
            RuxH264NonZeroMap16x16(c.data(), stride, portable);
            form(c.data(), stride, vector);
            for (int b = 0; b < 16; ++b)
            {
                // Blocks are numbered in raster order: block 6 is in block row 1, column 2, and
                // starts at 4 * stride + 8.
                const int16_t* block = c.data() + (b / 4) * 4 * stride + (b % 4) * 4;
                bool any = false;
                for (uint32_t y = 0; y < 4; ++y)
                    for (uint32_t x = 0; x < 4; ++x) any |= block[y * stride + x] != 0;
                ASSERT_EQ(portable[b], any ? 1 : 0) << b;
                ASSERT_EQ(vector[b], VectorFlag(block, stride)) << b;
                ASSERT_EQ(vector[b] != 0, any) << b;
                // The smallest non-zero sum is 1, and doubling makes it 2.
                ASSERT_GE(vector[b], any ? 2 : 0) << b;
                sawLarge |= vector[b] == 255;
            }
        }
    // Without this the test could pass without ever having reached the saturated end.
    EXPECT_TRUE(sawLarge);
}

// ---- Entry 4 ----

TEST_P(H264CodecTableKernels, ExpandMvEqualsPortable)
{
    const auto form = Form<RuxH264ExpandMvDyadicFn>("ExpandMvDyadic");
    if (!form)
        GTEST_SKIP() << "no motion expansion at this level";
    std::mt19937 rng(4);
    for (int trial = 0; trial < 500; ++trial)
    {
        int16_t source[8];
        for (auto& v : source) v = static_cast<int16_t>(rng());
        // Puts a 16-bit end into one place per trial. Odd trials meet odd places, so second
        // components get 32767 and first ones -32768, the values whose doubling overflows.
        source[trial % 8] = trial % 2 ? 32767 : -32768;
        int16_t portable[32], vector[32];
        RuxH264ExpandMvDyadic(portable, source);
        form(vector, source);
        ASSERT_EQ(std::memcmp(portable, vector, sizeof portable), 0) << trial;
        // Also checks the portable form against the definition, for copy b of vector k and
        // component c. With k = 2, b = 1, c = 0, element 18 must be twice source[4].
        for (int k = 0; k < 4; ++k)
            for (int b = 0; b < 4; ++b)
                for (int c = 0; c < 2; ++c)
                    ASSERT_EQ(portable[(4 * k + b) * 2 + c], Wrap16(2 * source[2 * k + c]));
    }
}

// ---- Entries 5 and 6 ----

// The vector forms' stated arithmetic: the weighted sum taken modulo 2^16 before the rounding
// shift.
void WrappedUpsample(const int16_t* source, uint32_t n, uint32_t sourceStride, int16_t* out,
                     uint32_t outStride)
{
    // Evaluates the two-dimensional filter for each output on its own instead of in two passes, so
    // it shares no structure with the forms it judges.
    for (uint32_t r = 0; r < 2 * n; ++r)
        for (uint32_t c = 0; c < 2 * n; ++c)
        {
            // For output position o, gives the two source positions and their weights. With n = 4,
            // o = 5 takes 3 parts of position 2 and 1 of position 3; o = 0 and o = 7 clamp, so
            // both taps fall on the same end value and add up to 4.
            auto taps = [n](uint32_t o, uint32_t& a, uint32_t& b, int& wa, int& wb)
            {
                const uint32_t v = o / 2;
                a = o % 2 ? v : (v > 0 ? v - 1 : 0);
                b = o % 2 ? std::min(v + 1, n - 1) : v;
                wa = o % 2 ? 3 : 1;
                wb = o % 2 ? 1 : 3;
            };
            uint32_t r1, r2, c1, c2;
            int wr1, wr2, wc1, wc2;
            taps(r, r1, r2, wr1, wr2);
            taps(c, c1, c2, wc1, wc2);
            auto h = [&](uint32_t row) {
                return wc1 * source[row * sourceStride + c1] +
                       wc2 * source[row * sourceStride + c2];
            };
            // One wrap at the end is enough: additions and multiplications modulo 2^16 give the
            // same result wherever the reduction happens. It must come before the shift, which
            // does not have that property.
            out[r * outStride + c] =
                static_cast<int16_t>(Wrap16(wr1 * h(r1) + wr2 * h(r2) + 8) >> 4);
        }
}

// The vector form must match the wrapping model on all inputs, and the portable form as long as no
// sum can overflow.
TEST_P(H264CodecTableKernels, ResidualUpsamplingEqualsPortableInRangeAndWrapsOutside)
{
    const struct
    {
        const char* name;
        RuxH264UpsampleResidualFn portable;
        uint32_t n;
    } kernels[] = {{"UpsampleResidual4x4", RuxH264UpsampleResidual4x4, 4},
                   {"UpsampleResidual8x8", RuxH264UpsampleResidual8x8, 8}};
    for (const auto& k : kernels)
    {
        const auto form = Form<RuxH264UpsampleResidualFn>(k.name);
        if (!form)
            GTEST_SKIP() << "no residual upsampling at this level";
        std::mt19937 rng(5);
        int differing = 0;
        // With 2047 the largest sum is 16 * 2047 + 8 = 32760 and with -2048 the smallest is -32768
        // before rounding, so both fit in 16 bits. The second range overflows on purpose.
        for (int range : {2047, 32767})
            for (int trial = 0; trial < 300; ++trial)
            {
                // The two strides vary independently, so a form that mixes them up or assumes
                // packed rows fails.
                const uint32_t sourceStride = k.n + trial % 5, outStride = 2 * k.n + trial % 3;
                std::vector<int16_t> source(k.n * sourceStride);
                std::uniform_int_distribution<int> value(-range - 1, range);
                for (auto& v : source) v = static_cast<int16_t>(value(rng));
                // Multiples of 8 take the negative end, the other multiples of 4 the positive one.
                // A uniform block gives the largest sums the range allows.
                if (trial % 4 == 0)  // whole blocks at one end of the range
                    std::fill(source.begin(), source.end(),
                              static_cast<int16_t>(trial % 8 ? range : -range - 1));
                // All three buffers start with the same pattern and are compared whole, so a write
                // into the padding after a row shows as a difference.
                std::vector<int16_t> portable(2 * k.n * outStride, 0x5A5A), vector = portable,
                                                                            model = portable;
                k.portable(source.data(), sourceStride, portable.data(), outStride);
                form(source.data(), sourceStride, vector.data(), outStride);
                WrappedUpsample(source.data(), k.n, sourceStride, model.data(), outStride);
                ASSERT_EQ(vector, model) << k.name << " trial " << trial;
                if (range == 2047)
                    ASSERT_EQ(vector, portable) << k.name << " trial " << trial;
                else
                    differing += vector != portable;
            }
        // Shows that the wide range really reached overflow; otherwise the model comparison would
        // prove nothing about wrapping.
        EXPECT_GT(differing, 0) << k.name << ": beyond -2048..2047 the forms should differ";
    }
}

// ---- Entry 7 ----

TEST_P(H264CodecTableKernels, IntraFilterEqualsPortable)
{
    const auto form = Form<RuxH264UpsampleIntraFilterFn>("UpsampleIntraFilter");
    if (!form)
        GTEST_SKIP() << "no intra filter at this level";
    std::mt19937 rng(7);
    for (int trial = 0; trial < 200; ++trial)
    {
        // Three spare bytes leave room for the start offset of 0 to 3 used below.
        std::vector<uint8_t> windows(256 + 64 + 64 + 3);
        for (auto& s : windows) s = static_cast<uint8_t>(rng());
        // Uniform windows of 0 and 255 check the ends: as the filter weights add up to one, such a
        // window has to come back unchanged.
        if (trial % 10 == 0)
            std::fill(windows.begin(), windows.end(), static_cast<uint8_t>(trial % 20 ? 255 : 0));
        // Off the 16-byte grid too.
        const size_t offset = trial % 4;
        const uint8_t* luma = windows.data() + offset;
        const uint8_t* cb = luma + 256;
        const uint8_t* cr = cb + 64;
        auto portable = std::make_unique<RuxH264SliceContext>();
        auto vector = std::make_unique<RuxH264SliceContext>();
        RuxH264UpsampleIntraFilter(portable.get(), luma, cb, cr);
        form(vector.get(), luma, cb, cr);
        ASSERT_EQ(std::memcmp(portable->predY, vector->predY, 256), 0) << trial;
        ASSERT_EQ(std::memcmp(portable->predU, vector->predU, 64), 0) << trial;
        ASSERT_EQ(std::memcmp(portable->predV, vector->predV, 64), 0) << trial;
        // The intermediate rows are part of the comparison, so a vector form must leave the same
        // vertical sums behind and not just reach the same prediction.
        ASSERT_EQ(std::memcmp(portable->upsampleRows, vector->upsampleRows,
                              sizeof portable->upsampleRows),
                  0)
            << trial;
    }
}

// The table's filter stage equals the stage inside the inter-layer intra upsampling: run that on
// a base picture, then the entry on the windows it built.
TEST(H264CodecTableKernelsPortable, IntraFilterEqualsTheInterLayerUpsamplingStage)
{
    // Counts the blocks still held, so the check at the end can tell whether the picture gave
    // everything back.
    RuxTestAllocator allocator;
    RuxH264Picture picture{};
    // A 48x48 base picture is 3 by 3 macroblocks, which matches the nine records and the 3, 3
    // passed to the upsampling.
    ASSERT_TRUE(RuxH264PictureConstruct(&picture, 48, 48, false, true, allocator.get()));
    std::vector<RuxH264MbInfo> records(9);
    RuxH264InitMbRecords(records.data(), 9);  // all intra
    // Places the records in raster order. Record 5 is row 1, column 2: luma offset 16 * pitch +
    // 32, chroma offset 8 * pitch + 16.
    for (uint32_t i = 0; i < 9; ++i)
    {
        records[i].lumaOffset = (i / 3) * 16 * picture.lumaPitch + (i % 3) * 16;
        records[i].chromaOffset = (i / 3) * 8 * picture.chromaPitch + (i % 3) * 8;
    }
    std::mt19937 rng(70);
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < 48; ++x)
            picture.lumaStart[y * picture.lumaPitch + x] = static_cast<uint8_t>(rng());
    for (int c = 0; c < 2; ++c)
        for (uint32_t y = 0; y < 24; ++y)
            for (uint32_t x = 0; x < 24; ++x)
                picture.chromaStart[c][y * picture.chromaPitch + x] = static_cast<uint8_t>(rng());
    // Has to follow the fills above, since the borders are derived from the picture's samples.
    RuxH264PictureExtendBorders(&picture);
    auto context = std::make_unique<RuxH264SliceContext>();
    auto entry = std::make_unique<RuxH264SliceContext>();
    // Doubling the base size gives 6 by 6 macroblocks, so positions at every picture edge and in
    // the interior are covered.
    for (uint32_t mbY = 0; mbY < 6; ++mbY)
        for (uint32_t mbX = 0; mbX < 6; ++mbX)
        {
            *context = RuxH264SliceContext{};
            context->mbX = mbX;
            context->mbY = mbY;
            // Leaves both the windows and the finished prediction in the context, so the one run
            // supplies the input for the entry and the result to expect.
            RuxIntraPredictFromBl1To2_(nullptr, &picture, records.data(), 3, 3, context.get(),
                                       false);
            // Writes to a second context. Filtering into the first would overwrite the prediction
            // it is compared with.
            RuxH264UpsampleIntraFilter(entry.get(), context->upsampleWindowY,
                                       context->upsampleWindowU, context->upsampleWindowV);
            ASSERT_EQ(std::memcmp(entry->predY, context->predY, 256), 0) << mbX << "," << mbY;
            ASSERT_EQ(std::memcmp(entry->predU, context->predU, 64), 0) << mbX << "," << mbY;
            ASSERT_EQ(std::memcmp(entry->predV, context->predV, 64), 0) << mbX << "," << mbY;
        }
    // The picture must be released before the allocator is asked for its live blocks.
    RuxH264PictureDestruct(&picture);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

// ---- Entry 8 ----

// The one entry whose vector form needs only SSE.
class H264CodecTableKernelsSse : public H264CodecTableKernels
{
};

// Belongs to the derived fixture, so that it can be instantiated at another level than the
// remaining kernels.
TEST_P(H264CodecTableKernelsSse, ForwardCore4x4EqualsPortable)
{
    const auto form = Form<RuxH264ForwardCore4x4Fn>("ForwardCore4x4");
    if (!form)
        GTEST_SKIP() << "no forward transform at this level";
    std::mt19937 rng(8);
    for (int trial = 0; trial < 2000; ++trial)
    {
        const uint32_t stride = 4 + trial % 7;
        std::vector<int16_t> source(4 * stride);
        // Odd trials stay within -255..255, the span of a difference of two 8-bit samples. Even
        // trials use all 16-bit values, so the forms must also agree where the arithmetic
        // overflows.
        for (auto& v : source)
            v = trial % 2 ? static_cast<int16_t>(rng() % 511 - 255) : static_cast<int16_t>(rng());
        std::vector<int16_t> portable(4 * stride, 0x3C3C), vector = portable;
        RuxH264ForwardCore4x4(source.data(), stride, portable.data(), stride);
        form(source.data(), stride, vector.data(), stride);
        ASSERT_EQ(portable, vector) << trial;
        // In place as well.
        form(source.data(), stride, source.data(), stride);
        // Compares four columns per row rather than whole buffers: the padding of source still
        // holds random values, while that of portable holds the fill pattern.
        for (uint32_t i = 0; i < 4; ++i)
            for (uint32_t j = 0; j < 4; ++j)
                ASSERT_EQ(source[i * stride + j], portable[i * stride + j]) << trial;
    }
}

// ---- Entries 14 and 16 ----

TEST(H264CodecTableKernelsPortable, ScalesAreNormAdjustShiftedByQpOverSix)
{
    // Feeds one coefficient at a time, so each output shows a single scale. For QP 51 the scale is
    // the normAdjust value of 51 % 6 = 3 shifted left by 51 / 6 = 8.
    for (uint32_t qp = 0; qp < 52; ++qp)
        for (uint32_t i = 0; i < 8; ++i)
            for (uint32_t j = 0; j < 8; ++j)
            {
                int16_t unit[64] = {}, out8[64], out8v[64];
                unit[i * 8 + j] = 4;  // 4 x scale: the 8x8 rounding leaves exactly the scale
                RuxH264Scale8x8(unit, 8, out8, 8, qp);
                // The vector forms are called by name here and not through the kernel table, so
                // this test depends on no level.
                RuxH264Scale8x8Sse2(unit, 8, out8v, 8, qp);
                const int scale8 = NormAdjust8x8(qp % 6, i, j) << (qp / 6);
                ASSERT_EQ(out8[i * 8 + j], scale8) << qp << " " << i << " " << j;
                ASSERT_EQ(out8v[i * 8 + j], scale8) << qp << " " << i << " " << j;
                // The 4x4 scaling has no rounding or division, so a coefficient of 1 is enough to
                // bring out its scale.
                if (i < 4 && j < 4)
                {
                    int16_t one[16] = {}, scaled[16], scaledv[16];
                    one[i * 4 + j] = 1;
                    RuxH264Dequant4x4(one, 4, scaled, 4, qp);
                    RuxH264Dequant4x4Sse2(one, 4, scaledv, 4, qp);
                    const int scale4 = NormAdjust4x4(qp % 6, i, j) << (qp / 6);
                    ASSERT_EQ(scaled[i * 4 + j], scale4) << qp << " " << i << " " << j;
                    ASSERT_EQ(scaledv[i * 4 + j], scale4) << qp << " " << i << " " << j;
                }
            }
}

// Both forms keep the low 16 bits of the product, so equality is demanded without any limit on the
// levels.
TEST_P(H264CodecTableKernels, Scale4x4EqualsPortableForEveryInput)
{
    const auto form = Form<RuxH264ScaleFn>("Scale4x4");
    if (!form)
        GTEST_SKIP() << "no 4x4 scaling at this level";
    std::mt19937 rng(14);
    for (uint32_t qp = 0; qp < 52; ++qp)
        for (int trial = 0; trial < 40; ++trial)
        {
            const uint32_t stride = 4 + trial % 5;
            std::vector<int16_t> levels(4 * stride);
            // Odd trials take any 16-bit level and make products overflow; even ones stay within
            // -32..32.
            for (auto& v : levels)
                v = trial % 2 ? static_cast<int16_t>(rng()) : static_cast<int16_t>(rng() % 65 - 32);
            std::vector<int16_t> portable(4 * stride, 0x7E7E), vector = portable;
            RuxH264Dequant4x4(levels.data(), stride, portable.data(), stride, qp);
            form(levels.data(), stride, vector.data(), stride, qp);
            ASSERT_EQ(portable, vector) << qp << " " << trial;
            // Source and destination are the same buffer here. Eight bytes are the row's four
            // coefficients; the padding behind them still holds the input levels and is left out.
            std::vector<int16_t> inPlace = levels;
            form(inPlace.data(), stride, inPlace.data(), stride, qp);
            for (uint32_t i = 0; i < 4; ++i)
                ASSERT_EQ(std::memcmp(&inPlace[i * stride], &portable[i * stride], 8), 0) << qp;
            // Ties the result to the normAdjust model too, since two forms sharing one wrong scale
            // would still agree with each other.
            for (uint32_t i = 0; i < 4; ++i)
                for (uint32_t j = 0; j < 4; ++j)
                    ASSERT_EQ(
                        portable[i * stride + j],
                        Wrap16(levels[i * stride + j] * (NormAdjust4x4(qp % 6, i, j) << (qp / 6))));
        }
}

// The forms agree until a rounded result leaves 16 bits. Level 1000 with scale 160 gives (160000 +
// 2) >> 2 = 40000: the portable form stores -25536, the vector form 32767.
TEST_P(H264CodecTableKernels, Scale8x8TruncatesInPortableAndSaturatesInVector)
{
    const auto form = Form<RuxH264ScaleFn>("Scale8x8");
    if (!form)
        GTEST_SKIP() << "no 8x8 scaling at this level";
    std::mt19937 rng(16);
    int saturated = 0;
    for (uint32_t qp = 0; qp < 52; ++qp)
        for (int trial = 0; trial < 40; ++trial)
        {
            const uint32_t stride = 8 + trial % 3;
            std::vector<int16_t> levels(8 * stride);
            for (auto& v : levels)
                v = trial % 2 ? static_cast<int16_t>(rng())
                              : static_cast<int16_t>(rng() % 129 - 64);
            std::vector<int16_t> portable(8 * stride, 0x7E7E), vector = portable;
            RuxH264Scale8x8(levels.data(), stride, portable.data(), stride, qp);
            form(levels.data(), stride, vector.data(), stride, qp);
            std::vector<int16_t> inPlace = levels;
            form(inPlace.data(), stride, inPlace.data(), stride, qp);
            // The in-place result is held against the vector form's own output, because the
            // portable one may differ where saturation sets in.
            for (uint32_t i = 0; i < 8; ++i)
                ASSERT_EQ(std::memcmp(&inPlace[i * stride], &vector[i * stride], 16), 0) << qp;
            for (uint32_t i = 0; i < 8; ++i)
                for (uint32_t j = 0; j < 8; ++j)
                {
                    // The unreduced result in 32 bits, from which both expectations are derived:
                    // wrapped for the portable form, clamped for the vector form.
                    const int32_t exact =
                        (levels[i * stride + j] * (NormAdjust8x8(qp % 6, i, j) << (qp / 6)) + 2) >>
                        2;
                    ASSERT_EQ(portable[i * stride + j], Wrap16(exact)) << qp;
                    ASSERT_EQ(vector[i * stride + j], std::clamp(exact, -32768, 32767)) << qp;
                    saturated += exact != std::clamp(exact, -32768, 32767);
                }
        }
    // Makes sure that some results did leave the 16-bit range, so that the two expectations were
    // really told apart.
    EXPECT_GT(saturated, 0);
}

// ---- Entry 15 ----

// True when every value of the column pass (and its final sums plus 32) fits in 16 bits, the
// range where the vector form is stated to equal the portable one.
bool ColumnPassFits(const int16_t* in, uint32_t stride)
{
    // Runs the transform in 32 bits, first along the rows and then along the columns of their
    // results, and stops at the first line with a value out of range.
    auto fits = [](int32_t v) { return v >= -32768 && v <= 32767; };
    auto line = [&](const int32_t d[8], int32_t r[8]) -> bool
    {
        // One eight-point line. The even inputs make b0, b2, b4 and b6, the odd ones b1, b3, b5
        // and b7, and each output is a sum or difference of one from either group.
        const int32_t a0 = d[0] + d[4], a4 = d[0] - d[4], a2 = (d[2] >> 1) - d[6],
                      a6 = d[2] + (d[6] >> 1);
        const int32_t b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
        const int32_t a1 = -d[3] + d[5] - d[7] - (d[7] >> 1);
        const int32_t a3 = d[1] + d[7] - d[3] - (d[3] >> 1);
        const int32_t a5 = -d[1] + d[7] + d[5] + (d[5] >> 1);
        const int32_t a7 = d[3] + d[5] + d[1] + (d[1] >> 1);
        const int32_t b1 = a1 + (a7 >> 2), b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5,
                      b7 = a7 - (a1 >> 2);
        r[0] = b0 + b7, r[1] = b2 + b5, r[2] = b4 + b3, r[3] = b6 + b1;
        r[4] = b6 - b1, r[5] = b4 - b3, r[6] = b2 - b5, r[7] = b0 - b7;
        // Partial sums inside a single expression need no check: wrapping additions still end at
        // the right value if the total fits. The totals matter because several are shifted
        // afterwards, and a shift of a wrapped value is wrong.
        for (int32_t v : {a0, a4, a2, a6, b0, b2, b4,      b6,      a1,      a3,
                          a5, a7, b1, b3, b5, b7, b0 + 32, b2 + 32, b4 + 32, b6 + 32})
            if (!fits(v))
                return false;
        for (int k = 0; k < 8; ++k)
            if (!fits(r[k] + 32))
                return false;
        return true;
    };
    int32_t rows[64];
    for (uint32_t i = 0; i < 8; ++i)
    {
        int32_t d[8], r[8];
        for (uint32_t j = 0; j < 8; ++j) d[j] = in[i * stride + j];
        if (!line(d, r))
            return false;
        for (uint32_t j = 0; j < 8; ++j) rows[i * 8 + j] = r[j];
    }
    // Each column is gathered from the row results, so what is tested here are the values the
    // second pass really meets.
    for (uint32_t j = 0; j < 8; ++j)
    {
        int32_t d[8], r[8];
        for (uint32_t i = 0; i < 8; ++i) d[i] = rows[i * 8 + j];
        if (!line(d, r))
            return false;
    }
    return true;
}

// Two separate claims: the vector form equals RuxH264Inverse8x8 for all inputs, and equals the
// portable form where ColumnPassFits holds.
TEST_P(H264CodecTableKernels, Idct8x8EqualsPortableWhileTheColumnPassFits)
{
    const auto form = Form<RuxH264Idct8x8Fn>("Idct8x8");
    if (!form)
        GTEST_SKIP() << "no 8x8 inverse transform at this level";
    std::mt19937 rng(15);
    int fitting = 0, beyond = 0, differing = 0;
    // Small ranges yield mostly inputs that fit, the large ones inputs that overflow, so both
    // branches below are reached.
    for (int range : {255, 2047, 8191, 32767})
        for (int trial = 0; trial < 400; ++trial)
        {
            const uint32_t stride = 8 + trial % 4;
            std::vector<int16_t> in(8 * stride);
            std::uniform_int_distribution<int> value(-range - 1, range);
            // Every third trial has no coefficient but the first one, set just below. The others
            // divide the random values by 1 to 7 to vary their size within a range.
            for (auto& v : in)
                v = trial % 3 ? static_cast<int16_t>(value(rng) / (1 + trial % 7)) : 0;
            in[0] = static_cast<int16_t>(value(rng));
            std::vector<int16_t> portable(8 * stride, 0x1111), vector = portable, model = portable;
            RuxH264Idct8x8(in.data(), stride, portable.data(), stride);
            form(in.data(), stride, vector.data(), stride);
            // The vector form's stated arithmetic for every input.
            RuxH264Inverse8x8(in.data(), stride, model.data(), stride);
            ASSERT_EQ(vector, model) << range << " " << trial;
            std::vector<int16_t> inPlace = in;
            form(inPlace.data(), stride, inPlace.data(), stride);
            // Sixteen bytes are the eight coefficients of a row; the padding of inPlace still
            // holds input values and is not compared.
            for (uint32_t i = 0; i < 8; ++i)
                ASSERT_EQ(std::memcmp(&inPlace[i * stride], &vector[i * stride], 16), 0) << trial;
            if (ColumnPassFits(in.data(), stride))
            {
                ++fitting;
                ASSERT_EQ(vector, portable) << range << " " << trial;
            }
            else
            {
                ++beyond;
                // A difference is counted, not required, since an overflow on the way need not
                // change the final result.
                differing += vector != portable;
            }
        }
    // Out of 1600 trials enough must fit for the equality to mean something, and some must
    // overflow and differ, which shows that the condition is needed.
    EXPECT_GT(fitting, 500);
    EXPECT_GT(beyond, 0);
    EXPECT_GT(differing, 0);
}

// ---- Entries 18 to 21 ----

struct EdgeKernel
{
    // Luma selects a 16x16 block with four edges, otherwise an 8x8 block with two. Vertical means
    // that the edge runs down the block and the filter works along a row.
    const char* name;
    RuxH264DeblockEdgesFn portable;
    bool luma;
    bool vertical;
};
const EdgeKernel kEdgeKernels[] = {
    {"DeblockLumaEdgesV", RuxH264DeblockLumaEdgesV, true, true},
    {"DeblockChromaEdgesV", RuxH264DeblockChromaEdgesV, false, true},
    {"DeblockLumaEdgesH", RuxH264DeblockLumaEdgesH, true, false},
    {"DeblockChromaEdgesH", RuxH264DeblockChromaEdgesH, false, false},
};

// A block with four samples of margin on every side; flat regions with small noise and steps so
// that every filter path is taken.
struct EdgeBlock
{
    // The pitch includes both margins and some extra columns, so a kernel cannot rely on one fixed
    // row length.
    uint32_t size, pitch;
    std::vector<uint8_t> samples;
    EdgeBlock(uint32_t n, uint32_t extra, std::mt19937& rng) : size(n), pitch(n + 8 + extra)
    {
        samples.resize(pitch * (n + 8));
        // The base level is shared by the whole block and the noise spans 0 to at most 11, so
        // neighbouring samples are often close enough to fall under the filter thresholds.
        const int base = static_cast<int>(rng() % 256);
        const int noise = 1 + static_cast<int>(rng() % 12);
        for (uint32_t y = 0; y < n + 8; ++y)
            for (uint32_t x = 0; x < pitch; ++x)
            {
                // Works in 4x4 cells shifted by two samples against the filtered edges. In the
                // cells where the sum is a multiple of 3 every sample gets its own offset of 0 to
                // 19, so activity also changes close to an edge.
                const int step =
                    ((x + 2) / 4 + (y + 2) / 4) % 3 == 0 ? static_cast<int>(rng() % 20) : 0;
                samples[y * pitch + x] = static_cast<uint8_t>(
                    std::clamp(base + step + static_cast<int>(rng() % noise), 0, 255));
            }
        // One block in eight is pure noise, where large differences mostly keep the filters from
        // acting.
        if (rng() % 8 == 0)
            for (auto& s : samples) s = static_cast<uint8_t>(rng());
    }
    // Computed on request and not stored, so a copied EdgeBlock points into its own samples and
    // not into those of the source.
    uint8_t* Block() { return samples.data() + 4 * pitch + 4; }
};

TEST_P(H264CodecTableKernels, EdgeFiltersEqualPortableUnderDerivedStrengths)
{
    std::mt19937 rng(18);
    for (const EdgeKernel& k : kEdgeKernels)
    {
        const auto form = Form<RuxH264DeblockEdgesFn>(k.name);
        if (!form)
            GTEST_SKIP() << "no edge filter at this level";
        for (int trial = 0; trial < 1500; ++trial)
        {
            // As the standard derives them: one strength along the whole macroblock edge when it
            // is 4, never 4 inside.
            uint8_t bS[16];
            // Strengths 0 to 3 everywhere; then every third trial raises the first four, the
            // macroblock edge, to 4.
            for (int i = 0; i < 16; ++i) bS[i] = static_cast<uint8_t>(rng() % 4);
            if (trial % 3 == 0)
                std::fill(bS, bS + 4, 4);
            const int indexA = 16 + static_cast<int>(rng() % 36),
                      indexB = 16 + static_cast<int>(rng() % 36);
            // The first entry serves the macroblock edge, the second the internal edges. An index
            // two higher, capped at 51, makes the pair differ in many trials, so swapped entries
            // would show.
            const uint8_t alpha[2] = {kRuxH264DeblockAlpha[indexA],
                                      kRuxH264DeblockAlpha[std::min(51, indexA + 2)]};
            const uint8_t beta[2] = {kRuxH264DeblockBeta[indexB],
                                     kRuxH264DeblockBeta[std::min(51, indexB + 2)]};
            uint8_t tc0[16];
            // The table has columns for strengths 1 to 3, hence bS - 1. Strengths 0 and 4 have no
            // column and get 0.
            for (int i = 0; i < 16; ++i)
                tc0[i] = bS[i] == 0 || bS[i] == 4 ? 0 : kRuxH264DeblockTc0[indexA][bS[i] - 1];
            EdgeBlock portable(k.luma ? 16 : 8, trial % 5, rng);
            // Copied before filtering, so both forms start from identical samples. The comparison
            // below covers the margins too and catches stray writes.
            EdgeBlock vector = portable;
            k.portable(portable.Block(), portable.pitch, alpha, beta, tc0, bS);
            form(vector.Block(), vector.pitch, alpha, beta, tc0, bS);
            ASSERT_EQ(portable.samples, vector.samples) << k.name << " trial " << trial;
        }
    }
}

// Outside the derived strengths the vector forms filter a mixed macroblock edge and every
// internal edge with the normal filter: the line filters with strengths 4 lowered to 3 say what.
TEST_P(H264CodecTableKernels, EdgeFiltersUseTheNormalFilterUnlessTheWholeEdgeIsStrong)
{
    std::mt19937 rng(19);
    for (const EdgeKernel& k : kEdgeKernels)
    {
        const auto form = Form<RuxH264DeblockEdgesFn>(k.name);
        if (!form)
            GTEST_SKIP() << "no edge filter at this level";
        for (int trial = 0; trial < 1000; ++trial)
        {
            uint8_t bS[16];
            // Strengths 0 to 4 are drawn freely, which yields mixed macroblock edges and fours on
            // internal edges.
            for (auto& b : bS) b = static_cast<uint8_t>(rng() % 5);
            const bool wholeEdge = trial % 4 == 0;
            if (wholeEdge)
                std::fill(bS, bS + 4, 4);
            const int indexA = 20 + static_cast<int>(rng() % 32);
            const uint8_t alpha[2] = {kRuxH264DeblockAlpha[indexA], kRuxH264DeblockAlpha[indexA]};
            const uint8_t beta[2] = {kRuxH264DeblockBeta[indexA], kRuxH264DeblockBeta[indexA]};
            uint8_t tc0[16];
            // Drawn without regard to the strengths, so a form that worked the clipping values out
            // from bS instead of reading them would fail.
            for (auto& t : tc0) t = static_cast<uint8_t>(rng() % 6);
            EdgeBlock model(k.luma ? 16 : 8, 0, rng);
            EdgeBlock vector = model;
            form(vector.Block(), vector.pitch, alpha, beta, tc0, bS);
            // The step from one side of the edge to the other, and below it the step from one
            // filtered line to the next. Swapping them turns a vertical edge into a horizontal
            // one.
            const ptrdiff_t across = k.vertical ? 1 : model.pitch;
            const ptrdiff_t along = k.vertical ? model.pitch : 1;
            // Read back from bS and not taken from wholeEdge, because the random draw can also
            // produce four fours.
            const bool strongEdge = bS[0] == 4 && bS[1] == 4 && bS[2] == 4 && bS[3] == 4;
            const int edges = k.luma ? 4 : 2, lines = k.luma ? 16 : 8, perGroup = k.luma ? 4 : 2;
            // Edges are filtered in ascending order, as the samples changed at one edge are input
            // for the next.
            for (int e = 0; e < edges; ++e)
                for (int line = 0; line < lines; ++line)
                {
                    const int g = line / perGroup;
                    const uint8_t strength = bS[(k.luma ? 4 : 8) * e + g];
                    // Strength 4 survives on the first edge if all four groups have it; anywhere
                    // else it is lowered to 3, which selects the normal filter.
                    const uint32_t applied =
                        e == 0 && strongEdge ? strength : std::min<uint32_t>(strength, 3);
                    // Edges lie four samples apart in chroma as well as in luma; chroma just has
                    // two of them.
                    uint8_t* q0 = model.Block() + 4 * e * across + line * along;
                    // Luma edges 1 to 3 share the internal thresholds. Chroma has edges 0 and 1,
                    // so the edge number serves directly.
                    const int side = k.luma ? (e == 0 ? 0 : 1) : e;
                    if (k.luma)
                        RuxH264FilterLumaLine(q0, across, applied, alpha[side], beta[side],
                                              tc0[4 * e + g]);
                    else
                        RuxH264FilterChromaLine(q0, across, applied, alpha[side], beta[side],
                                                tc0[4 * e + g]);
                }
            ASSERT_EQ(model.samples, vector.samples) << k.name << " trial " << trial;
        }
    }
}

// Each suite at the levels its rows have forms for.
INSTANTIATE_TEST_SUITE_P(Levels, H264CodecTableKernels, ::testing::Values(kRuxVideoKernelLevels[1]),
                         RuxVideoKernelLevelName);
// Runs the forward transform at the first level, the other kernels at the second. Tests belong to
// the suite they name, so deriving the fixture does not repeat the base suite's tests here.
INSTANTIATE_TEST_SUITE_P(Levels, H264CodecTableKernelsSse,
                         ::testing::Values(kRuxVideoKernelLevels[0]), RuxVideoKernelLevelName);
}  // namespace

// The codec block kernels against models typed from their definitions (the quantisers' formulas
// and multipliers, the 8x8 butterflies, ITU-T H.264 8.4.2.2.1 and 8.4.2.2.2), and, per processor
// level, every vector form against the portable one in the video kernel-check fixture, with the
// vector forms' stated differences checked exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "RuxH264CodecCommonKernelList.h"
#include "RuxVideoCommonKernelPaths.h"

namespace
{
// ---- Quantisation model ----

// Multipliers by QP % 6: 4x4 positions with both coordinates even, both odd, the rest.
constexpr int32_t kMf4Even[6] = {13107, 11916, 10082, 9362, 8192, 7282};
// QP % 6 alone picks the entry: QP 8 and QP 50 both read index 2, 4194. The QP / 6 part enters
// through the shift in the models below.
constexpr int32_t kMf4Odd[6] = {5243, 4660, 4194, 3647, 3355, 2893};
constexpr int32_t kMf4Other[6] = {8066, 7490, 6554, 5825, 5243, 4559};
// 8x8 by QP % 6 and position class.
constexpr int32_t kMf8[6][6] = {
    {13107, 11428, 20972, 12222, 16777, 15481}, {11916, 10826, 19174, 11058, 14980, 14290},
    {10082, 8943, 15978, 9675, 12710, 11985},   {9362, 8228, 14913, 8931, 11984, 11259},
    {8192, 7346, 13159, 7740, 10486, 9777},     {7282, 6428, 11570, 6830, 9118, 8640}};

// Only the parities of the two coordinates matter, so the result is the same with i and j swapped.
// At QP 10 (index 4), position (1, 2) matches neither test and gets 5243, while (2, 0) gets 8192.
int32_t Mf4(uint32_t qp, uint32_t i, uint32_t j)
{
    if (i % 2 == 0 && j % 2 == 0)
        return kMf4Even[qp % 6];
    if (i % 2 == 1 && j % 2 == 1)
        return kMf4Odd[qp % 6];
    return kMf4Other[qp % 6];
}

// Both coordinates 0 mod 4; both odd; both 2 mod 4; one 0 mod 4 and the other odd; one 0 mod 4
// and the other 2 mod 4; the rest.
int32_t Mf8(uint32_t qp, uint32_t i, uint32_t j)
{
    // The classes repeat every four rows and columns, so an 8x8 position is reduced first: (6, 5)
    // becomes (2, 1).
    const uint32_t a = i % 4, b = j % 4;
    // Class 5 is what remains when no test below matches: one coordinate 2 mod 4 and the other
    // odd, such as (2, 1). At QP 0 it reads 15481.
    int c = 5;
    if (a == 0 && b == 0)
        c = 0;
    else if (a % 2 == 1 && b % 2 == 1)
        c = 1;
    else if (a == 2 && b == 2)
        c = 2;
    else if ((a == 0 && b % 2 == 1) || (b == 0 && a % 2 == 1))
        c = 3;
    else if ((a == 0 && b == 2) || (b == 0 && a == 2))
        c = 4;
    return kMf8[qp % 6][c];
}

// Quantises the magnitude and puts the sign back afterwards, so c and -c give opposite levels;
// shifting a negative product would round the other way. The work is in 64 bits, where -32768 has
// the magnitude 32768. The largest level the tables allow is 13107 (-32768 at QP 0 with multiplier
// 13107), so the final cast loses nothing.
int16_t ModelLevel(int16_t c, int64_t mf, int64_t f, int shift)
{
    const int64_t magnitude = c < 0 ? -int64_t(c) : int64_t(c);
    // Each f passed in is below 1 << shift, so a zero coefficient gives (0 + f) >> shift = 0 and
    // stays zero.
    const int64_t q = (magnitude * mf + f) >> shift;
    return static_cast<int16_t>(c < 0 ? -q : q);
}

// One quantiser: its slot, block shape, a call through the unified arguments, and its model.
using QuantCall = void (*)(RuxVideoKernel form, const int16_t* source, uint32_t sourceStride,
                           int16_t* destination, uint32_t destinationStride, uint32_t qp,
                           uint32_t selector, uint32_t* count);
using QuantModel = int16_t (*)(int16_t c, uint32_t i, uint32_t j, uint32_t qp, uint32_t selector);

// Lets one test loop drive four kernels whose signatures differ. The lambdas in the table drop the
// arguments a kernel does not take, and the models ignore the ones that do not affect them.
struct Quantiser
{
    const char* name;
    // Row of the common kernel list that holds this quantiser's forms. It has to agree with the
    // function type that `call` casts to, since the cast itself checks nothing.
    uint32_t slot;
    // Extent of the block inside its strided buffer. A single row also tells RandomBlock that the
    // values have to be contiguous.
    uint32_t rows, columns;
    QuantCall call;
    // Expected level of one coefficient. The position is passed because the 4x4 and 8x8
    // multipliers depend on it; the two DC models use the multiplier of position (0, 0)
    // throughout.
    QuantModel model;
};

// The 4x4 entry has to stay first: ModelTransQuant4x4 takes its model from index 0.
const Quantiser kQuantisers[] = {
    {"4x4", RUX_H264_KERNEL_QUANT4X4, 4, 4,
     [](RuxVideoKernel form, const int16_t* s, uint32_t ss, int16_t* d, uint32_t ds, uint32_t qp,
        uint32_t sel, uint32_t* count)
     { reinterpret_cast<RuxH264CodecQuant4x4Fn>(form)(s, ss, d, ds, qp, sel, count); },
     [](int16_t c, uint32_t i, uint32_t j, uint32_t qp, uint32_t sel)
     {
         // Every 6 steps of QP add one to the shift and so halve the level: QP 13 uses multiplier
         // row 1 and shift 17.
         const int shift = 15 + int(qp / 6);
         // The offset is a third of the divisor with a non-zero selector and a sixth with zero. At
         // QP 12 the divisor is 131072, giving 43690 or 21845, both rounded down.
         return ModelLevel(c, Mf4(qp, i, j), (int64_t(1) << shift) / (sel ? 3 : 6), shift);
     }},
    {"8x8", RUX_H264_KERNEL_QUANT8X8, 8, 8,
     [](RuxVideoKernel form, const int16_t* s, uint32_t ss, int16_t* d, uint32_t ds, uint32_t qp,
        uint32_t sel, uint32_t* count)
     { reinterpret_cast<RuxH264CodecQuant8x8Fn>(form)(s, ss, d, ds, qp, sel, count); },
     [](int16_t c, uint32_t i, uint32_t j, uint32_t qp, uint32_t sel)
     {
         // One more than the 4x4 shift at the same QP, so at QP 12 the divisor is 262144 and the
         // offset 87381 or 43690.
         const int shift = 16 + int(qp / 6);
         return ModelLevel(c, Mf8(qp, i, j), (int64_t(1) << shift) / (sel ? 3 : 6), shift);
     }},
    {"luma DC", RUX_H264_KERNEL_QUANT_LUMA_DC, 4, 4,
     [](RuxVideoKernel form, const int16_t* s, uint32_t ss, int16_t* d, uint32_t ds, uint32_t qp,
        uint32_t, uint32_t* count)
     { reinterpret_cast<RuxH264CodecQuantLumaDcFn>(form)(s, ss, d, ds, qp, count); },
     [](int16_t c, uint32_t, uint32_t, uint32_t qp, uint32_t)
     {
         // The offset is the 4x4 one doubled after the division, and that order shows: at QP 0 it
         // is 2 x 10922 = 21844, where dividing 65536 by 3 would give 21845. The kernel takes no
         // selector, so both selector passes of the tests expect the same levels.
         return ModelLevel(c, kMf4Even[qp % 6], 2 * ((int64_t(1) << (15 + qp / 6)) / 3),
                           16 + int(qp / 6));
     }},
    // Four consecutive values: strides do not apply.
    {"chroma DC", RUX_H264_KERNEL_QUANT_CHROMA_DC, 1, 4,
     [](RuxVideoKernel form, const int16_t* s, uint32_t, int16_t* d, uint32_t, uint32_t qp,
        uint32_t sel, uint32_t* count)
     { reinterpret_cast<RuxH264CodecQuantChromaDcFn>(form)(s, d, qp, sel, count); },
     [](int16_t c, uint32_t, uint32_t, uint32_t qp, uint32_t sel)
     {
         // Like the luma DC model, but the selector chooses the divisor: at QP 0 the offset is 2 x
         // 10922 = 21844 with selector 1 and 2 x 5461 = 10922 with selector 0.
         return ModelLevel(c, kMf4Even[qp % 6], 2 * ((int64_t(1) << (15 + qp / 6)) / (sel ? 3 : 6)),
                           16 + int(qp / 6));
     }},
};

// A block at some stride inside a buffer, values drawn from the whole 16-bit range with the ends
// and small values mixed in.
struct QuantBlock
{
    // In 16-bit elements, not bytes, and shared by source and destination.
    uint32_t stride;
    std::vector<int16_t> source, destination;
};

// With `withMinimum` the block holds at least one -32768; without it neither the block nor its
// padding holds any. Tests rely on this to decide where the forms may differ.
QuantBlock RandomBlock(const Quantiser& q, std::mt19937& rng, bool withMinimum)
{
    QuantBlock b;
    // The chroma DC kernel is given no stride, so its four values have to be adjacent. The other
    // blocks get 0 to 4 padding values per row, which lets a whole-buffer compare catch writes
    // past the row.
    b.stride = q.rows == 1 ? q.columns : q.columns + rng() % 5;
    b.source.resize(q.rows * b.stride);
    for (auto& v : b.source)
    {
        switch (rng() % 6)
        {
            case 0:
                v = 0;
                break;
            case 1:
                // Values from -30 to 30, near the point where a level becomes zero at low QP.
                v = static_cast<int16_t>(int(rng() % 61) - 30);
                break;
            case 2:
                v = rng() % 2 ? 32767 : -32767;
                break;
            default:
                // Any 16-bit pattern, which can itself be -32768; the check below replaces it
                // where the caller asked for none.
                v = static_cast<int16_t>(rng());
        }
        if (!withMinimum && v == -32768)
            v = -32767;
    }
    // The position is drawn inside the block, never in the padding, so the value really is
    // quantised.
    if (withMinimum)
        b.source[(rng() % q.rows) * b.stride + rng() % q.columns] = -32768;
    // The destination's padding equals the source's, so whole buffers compare after in-place
    // runs too; its block starts with a mark that no run may leave.
    b.destination = b.source;
    // 0x7777 is 30583, beyond the largest level of 13107 that any of the models can give, so a
    // position the kernel skips cannot match by chance.
    for (uint32_t i = 0; i < q.rows; ++i)
        for (uint32_t j = 0; j < q.columns; ++j) b.destination[i * b.stride + j] = 0x7777;
    return b;
}

// Builds the count word: the number of non-zero levels in the low bits and 0x80 if position 0 is
// non-zero. The number is at most 64, so it does not reach the mark's bit. Three levels with one
// at position 0 give 0x83.
uint32_t ModelCount(const std::vector<int16_t>& levels, const Quantiser& q, uint32_t stride)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < q.rows; ++i)
        for (uint32_t j = 0; j < q.columns; ++j) n += levels[i * stride + j] != 0;
    return n + (levels[0] != 0 ? 0x80u : 0u);
}

// Holds the portable form of each quantiser to its model over QP 0 to 51, which covers each
// multiplier row together with the shift steps QP / 6 from 0 to 8.
TEST(H264CodecBlockKernels, QuantisersFollowTheirFormulasAtEveryQp)
{
    // The fixed seed makes a failing trial repeat on the next run; the other random tests do the
    // same.
    std::mt19937 rng(5);
    for (const Quantiser& q : kQuantisers)
    {
        const RuxVideoKernel portable = RuxH264CodecCommonKernel(q.slot).plain;
        for (uint32_t qp = 0; qp < 52; ++qp)
            for (uint32_t selector : {0u, 1u})
                for (int trial = 0; trial < 12; ++trial)
                {
                    // -32768 included: the portable form takes its magnitude as 32768.
                    QuantBlock b = RandomBlock(q, rng, trial % 3 == 0);
                    // Starts as a copy of the destination so that its padding is already right;
                    // only the block positions are replaced by model levels.
                    std::vector<int16_t> expected(b.destination);
                    for (uint32_t i = 0; i < q.rows; ++i)
                        for (uint32_t j = 0; j < q.columns; ++j)
                            expected[i * b.stride + j] =
                                q.model(b.source[i * b.stride + j], i, j, qp, selector);
                    // A starting value no block can produce, so the compare fails if the kernel
                    // leaves the count alone or adds to it.
                    uint32_t count = 0xDEAD;
                    q.call(portable, b.source.data(), b.stride, b.destination.data(), b.stride, qp,
                           selector, &count);
                    // Compares the whole buffer, so a wrong level, a skipped position and a write
                    // into the padding all fail here.
                    ASSERT_EQ(b.destination, expected) << q.name << " qp " << qp << " " << selector;
                    ASSERT_EQ(count, ModelCount(expected, q, b.stride)) << q.name << " qp " << qp;
                    // In place gives the same.
                    uint32_t inPlaceCount = 0;
                    // This run overwrites the source, so it has to come after the expected levels
                    // and the separate-destination run have used it.
                    q.call(portable, b.source.data(), b.stride, b.source.data(), b.stride, qp,
                           selector, &inPlaceCount);
                    ASSERT_EQ(b.source, expected) << q.name << " in place";
                    ASSERT_EQ(inPlaceCount, count);
                }
    }
}

// Known points of the formulas: a lone DC, rounding at the offset's edge, the 0x80 mark only for
// position 0, and the count up to the block's size.
TEST(H264CodecBlockKernels, QuantiserCountWordMarksPositionZero)
{
    // At QP 0, 4x4 selector 1: f = 10922, MF(0,0) = 13107, shift 15. 2 x 13107 + 10922 = 37136
    // gives 1; 1 x 13107 + 10922 = 24029 gives 0.
    const struct
    {
        // Values for position 0 and for the other 15 positions.
        int16_t atZero, elsewhere;
        uint32_t count;
    } cases[] = {{0, 0, 0}, {2, 0, 0x81}, {1, 0, 0}, {0, 100, 15}, {-2, -100, 0x80 + 16}};
    // The fourth case has 15 levels and no mark, since position 0 is zero: 100 x 5243 + 10922
    // shifted by 15 is already 16 at the smallest multiplier. The fifth has all 16 levels and the
    // mark, 0x90, which also shows that negative levels count.
    for (const auto& c : cases)
    {
        int16_t block[16], out[16];
        std::fill(block, block + 16, c.elsewhere);
        block[0] = c.atZero;
        uint32_t count = 0;
        RuxH264CodecQuant4x4(block, 4, out, 4, 0, 1, &count);
        EXPECT_EQ(count, c.count) << c.atZero << " " << c.elsewhere;
    }
    // 64 levels of an 8x8 block and the mark.
    int16_t block[64], out[64];
    // Large enough that no position falls to zero. At QP 10 the smallest multiplier is 7346 and
    // the shift 17, so 3000 x 7346 + 21845 still gives a magnitude of 168.
    std::fill(block, block + 64, -3000);
    uint32_t count = 0;
    RuxH264CodecQuant8x8(block, 8, out, 8, 10, 0, &count);
    EXPECT_EQ(count, 0x80u + 64u);
}

// ---- Forward 8x8 model ----

int16_t W(int v)
{
    // Keeps the low 16 bits as a signed value, so 32768 becomes -32768. The butterfly model wraps
    // with it wherever a kernel lane would.
    return static_cast<int16_t>(v);
}

// Transforms one line of eight in place. Sums of mirrored samples feed the even outputs and
// differences the odd ones. A line of eight 1s gives s = 2, a0 = a1 = 4, and so 8 at output 0 and
// 0 elsewhere.
void ModelForward8Line(int16_t p[8])
{
    // Each intermediate is wrapped when it is stored, because later steps shift it right: halving
    // a wrapped value differs from wrapping the half. Wrapping only the outputs would disagree
    // with 16-bit lanes for large inputs.
    const int16_t s07 = W(p[0] + p[7]), s16 = W(p[1] + p[6]), s25 = W(p[2] + p[5]),
                  s34 = W(p[3] + p[4]);
    const int16_t a0 = W(s07 + s34), a1 = W(s16 + s25), a2 = W(s07 - s34), a3 = W(s16 - s25);
    const int16_t d07 = W(p[0] - p[7]), d16 = W(p[1] - p[6]), d25 = W(p[2] - p[5]),
                  d34 = W(p[3] - p[4]);
    // The terms are added in int and wrapped once, which gives the same low 16 bits as wrapping
    // after every addition. The halved term comes from d07, which is already wrapped.
    const int16_t a4 = W(d16 + d25 + d07 + (d07 >> 1));
    const int16_t a5 = W(d07 - d34 - d25 - (d25 >> 1));
    const int16_t a6 = W(d07 + d34 - d16 - (d16 >> 1));
    const int16_t a7 = W(d16 - d25 + d34 + (d34 >> 1));
    // The right shifts round toward minus infinity, so a7 = -1 contributes -1 to output 1, not 0.
    const int16_t out[8] = {W(a0 + a1), W(a4 + (a7 >> 2)), W(a2 + (a3 >> 1)), W(a5 + (a6 >> 2)),
                            W(a0 - a1), W(a6 - (a5 >> 2)), W((a2 >> 1) - a3), W((a4 >> 2) - a7)};
    std::copy(out, out + 8, p);
}

// Returns the result packed at stride 8, whatever the input stride, and leaves the input
// untouched.
std::array<int16_t, 64> ModelForward8x8(const int16_t* in, uint32_t stride)
{
    std::array<int16_t, 64> b;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) b[i * 8 + j] = in[i * stride + j];
    // Rows have to go before columns: the shifts inside a line drop low bits, so the other order
    // can give different results.
    for (int i = 0; i < 8; ++i) ModelForward8Line(&b[i * 8]);
    for (int j = 0; j < 8; ++j)
    {
        int16_t column[8];
        // The line model needs eight adjacent values, so each column is gathered, transformed and
        // written back.
        for (int i = 0; i < 8; ++i) column[i] = b[i * 8 + j];
        ModelForward8Line(column);
        for (int i = 0; i < 8; ++i) b[i * 8 + j] = column[i];
    }
    return b;
}

TEST(H264CodecBlockKernels, Forward8x8FollowsTheButterfliesRowsFirst)
{
    std::mt19937 rng(9);
    // Residuals of 8-bit pictures, and any 16-bit values (the forms keep every value in 16 bits).
    for (int range : {255, 32767})
        for (int trial = 0; trial < 300; ++trial)
        {
            // Strides of 8 to 16 values, from tightly packed rows to rows with as much padding as
            // data.
            const uint32_t stride = 8 + rng() % 9;
            std::vector<int16_t> in(8 * stride);
            // Uniform from -range to range. With 32767 the sums overflow 16 bits often, which
            // tests the wrapping as well as the butterflies.
            for (auto& v : in) v = static_cast<int16_t>(int(rng() % (2 * range + 1)) - range);
            const auto expected = ModelForward8x8(in.data(), stride);
            std::vector<int16_t> out(8 * stride, 0x5555);
            RuxH264CodecForward8x8(in.data(), stride, out.data(), stride);
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j)
                    ASSERT_EQ(out[i * stride + j], expected[i * 8 + j]) << range << " " << trial;
        }
}

// ---- Luma interpolation model (ITU-T H.264 8.4.2.2.1) ----

int Clip1(int x)
{
    // Clamps to the 8-bit sample range; the six-tap filter can go beyond both ends.
    return std::min(255, std::max(0, x));
}

// The weights add up to 32, so one pass is normalised by adding 16 and shifting by 5. A flat area
// of 100 sums to 3200 and comes back as 100. Results for 8-bit samples lie between -2550 and
// 10710.
int Tap(int e, int f, int g, int h, int i, int j)
{
    return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
}

// The standard's letters around G = (0, 0) of p: the output of fraction (xFrac, yFrac) per its
// Table 8-12, with (0, 0) giving b.
int ModelLumaSample(const uint8_t* p, ptrdiff_t stride, uint32_t xFrac, uint32_t yFrac)
{
    // Sample at an offset from G. The half samples are all computed whatever the fraction, so a
    // call reads columns and rows -2 to 3 around p, and these have to exist.
    auto S = [&](int dx, int dy) { return int(p[dy * stride + dx]); };
    // Unrounded and unclipped sum of the horizontal filter on row dy; the callers normalise it.
    auto rowSum = [&](int dy)
    { return Tap(S(-2, dy), S(-1, dy), S(0, dy), S(1, dy), S(2, dy), S(3, dy)); };
    auto columnSum = [&](int dx)
    { return Tap(S(dx, -2), S(dx, -1), S(dx, 0), S(dx, 1), S(dx, 2), S(dx, 3)); };
    const int G = S(0, 0), H = S(1, 0), M = S(0, 1);
    // b lies between G and H, and s is the same half sample one row down. In the next line h lies
    // between G and M, and m is the same one column to the right.
    const int b = Clip1((rowSum(0) + 16) >> 5), s = Clip1((rowSum(1) + 16) >> 5);
    const int h = Clip1((columnSum(0) + 16) >> 5), m = Clip1((columnSum(1) + 16) >> 5);
    // The centre sample filters the raw column sums, not the clipped h values, so precision is
    // lost only once, at the end. Two passes multiply by 32 x 32 = 1024, hence the 512 and the
    // shift by 10 below.
    const int j1 =
        Tap(columnSum(-2), columnSum(-1), columnSum(0), columnSum(1), columnSum(2), columnSum(3));
    const int j = Clip1((j1 + 512) >> 10);
    // Halves round up: 100 and 101 average to 101.
    auto avg = [](int u, int v) { return (u + v + 1) >> 1; };
    // The first index is the horizontal fraction and the second the vertical one. Quarter
    // positions average two neighbouring samples: (1, 0) is G with b, (3, 3) is m with s. Entry
    // (2, 0) is b as well, which the zero-fraction test uses.
    const int table[4][4] = {
        {b, avg(G, h), h, avg(M, h)},
        {avg(G, b), avg(b, h), avg(h, j), avg(h, s)},
        {b, avg(b, j), j, avg(j, s)},
        {avg(H, b), avg(b, m), avg(j, m), avg(m, s)},
    };
    return table[xFrac][yFrac];
}

// A block's source with exactly the margins the filters read (2 before, 3 after, both ways), so
// a read past them leaves the allocation.
struct LumaSource
{
    // `stride` is declared before `samples` because the constructor sizes the vector from it, and
    // members are initialised in declaration order.
    uint32_t width, height, stride;
    std::vector<uint8_t> samples;

    // `extra` widens the stride beyond the five margin columns. A 4x4 block with no extra takes 9
    // x 9 = 81 samples.
    LumaSource(uint32_t w, uint32_t h, uint32_t extra, std::mt19937& rng)
        : width(w), height(h), stride(w + 5 + extra), samples(stride * (h + 5))
    {
        // About a quarter of the samples are 0 or 255, which makes the filter overshoot and so
        // exercises the clipping.
        for (auto& s : samples)
            s = rng() % 4 == 0 ? (rng() % 2 ? 255 : 0) : static_cast<uint8_t>(rng());
    }
    // Skips two rows and two columns, so for a stride of 9 the block starts at index 20.
    const uint8_t* Origin() const { return samples.data() + 2 * stride + 2; }
};

// The portable and the SSE2 form of a row, for the tests that hold both to one model.
struct Form
{
    const char* name;
    // Besides choosing the form, the tests read this to pick the expected result where the two
    // forms are meant to differ.
    bool vector;
    // Returns the untyped kernel pointer; the caller casts it to the function type of that slot.
    RuxVideoKernel Of(uint32_t slot) const
    {
        const RuxVideoKernelRow& row = RuxH264CodecCommonKernel(slot);
        return vector ? row.sse2 : row.plain;
    }
};
const Form kForms[] = {{"portable", false}, {"sse2", true}};

// The last three sizes are not power-of-two blocks: they make the kernels handle odd widths and
// heights and widths such as 12.
const uint32_t kLumaSizes[][2] = {{4, 4},  {4, 8},   {8, 4}, {8, 8},  {8, 16},
                                  {16, 8}, {16, 16}, {3, 5}, {12, 6}, {16, 21}};

TEST(H264CodecBlockKernels, InterpLumaFollowsTheStandardForAllFractions)
{
    std::mt19937 rng(31);
    for (const Form& form : kForms)
    {
        const auto f =
            reinterpret_cast<RuxH264CodecInterpLumaFn>(form.Of(RUX_H264_KERNEL_INTERP_LUMA));
        for (const auto& size : kLumaSizes)
            for (uint32_t fraction = 0; fraction < 16; ++fraction)
            {
                // Walks all 16 pairs: fraction 6 is (1, 2).
                const uint32_t xFrac = fraction / 4, yFrac = fraction % 4;
                LumaSource source(size[0], size[1], rng() % 3, rng);
                const uint32_t dstStride = size[0] + rng() % 4;
                std::vector<uint8_t> out(dstStride * size[1], 0xA5);
                f(source.Origin(), source.stride, out.data(), dstStride, xFrac, yFrac, size[0],
                  size[1]);
                for (uint32_t y = 0; y < size[1]; ++y)
                    for (uint32_t x = 0; x < size[0]; ++x)
                        ASSERT_EQ(out[y * dstStride + x],
                                  ModelLumaSample(source.Origin() + y * source.stride + x,
                                                  source.stride, xFrac, yFrac))
                            << form.name << " " << size[0] << "x" << size[1] << " fraction "
                            << xFrac << "," << yFrac << " at " << x << "," << y;
            }
    }
}

// A picture whose horizontal half samples differ from its full samples everywhere: fraction
// (0, 0) must give the half samples.
TEST(H264CodecBlockKernels, InterpLumaAtZeroFractionGivesTheHorizontalHalfSample)
{
    std::mt19937 rng(1);
    for (const Form& form : kForms)
    {
        const auto f =
            reinterpret_cast<RuxH264CodecInterpLumaFn>(form.Of(RUX_H264_KERNEL_INTERP_LUMA));
        LumaSource source(8, 8, 0, rng);
        // Columns alternating 0 and 200: every b is (20 x 200 - 5 x 200 + 200 + 16) >> 5 = 100,
        // never a full sample.
        for (uint32_t y = 0; y < 13; ++y)
            for (uint32_t x = 0; x < 13; ++x)
                source.samples[y * source.stride + x] = x % 2 ? 200 : 0;
        uint8_t out[64];
        f(source.Origin(), source.stride, out, 8, 0, 0, 8, 8);
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x)
            {
                // The expected value is the model at (2, 0), the plain horizontal half sample,
                // while the kernel was called with (0, 0).
                const int b =
                    ModelLumaSample(source.Origin() + y * source.stride + x, source.stride, 2, 0);
                ASSERT_EQ(out[y * 8 + x], b) << form.name;
                // Fails if a kernel treats the zero fraction as a plain copy of the source.
                ASSERT_NE(out[y * 8 + x], source.Origin()[y * source.stride + x]) << form.name;
            }
    }
}

// ---- Chroma interpolation model (ITU-T H.264 8.4.2.2.2) ----

TEST(H264CodecBlockKernels, InterpChromaFollowsTheStandardForAllFractions)
{
    std::mt19937 rng(41);
    const uint32_t sizes[][2] = {{2, 2}, {2, 4}, {4, 2}, {4, 4}, {4, 8}, {8, 4}, {8, 8}, {5, 3}};
    for (const Form& form : kForms)
    {
        const auto f =
            reinterpret_cast<RuxH264CodecInterpChromaFn>(form.Of(RUX_H264_KERNEL_INTERP_CHROMA));
        for (const auto& size : sizes)
            for (uint32_t fraction = 0; fraction < 64; ++fraction)
            {
                // Fractions are in eighths of a sample, unlike the quarters of luma; 29 is x = 3,
                // y = 5.
                const int x = int(fraction / 8), y = int(fraction % 8);
                const uint32_t w = size[0], h = size[1];
                // Only the neighbours of non-zero weight exist: a column to the right when x is
                // not 0, a row below when y is not 0.
                const uint32_t stride = w + (x ? 1 : 0) + rng() % 2;
                // The last row and column exist only if they carry weight, so a kernel that loads
                // a neighbour and multiplies it by zero may read past the allocation.
                std::vector<uint8_t> source(stride * (h + (y ? 1 : 0)));
                for (auto& s : source)
                    s = rng() % 4 == 0 ? (rng() % 2 ? 255 : 0) : static_cast<uint8_t>(rng());
                std::vector<uint8_t> out(w * h, 0xA5);
                f(source.data(), stride, out.data(), w, uint32_t(x), uint32_t(y), w, h);
                for (uint32_t r = 0; r < h; ++r)
                    for (uint32_t c = 0; c < w; ++c)
                    {
                        auto S = [&](uint32_t dc, uint32_t dr)
                        { return int(source[(r + dr) * stride + c + dc]); };
                        // The four weights add up to 64, which the shift by 6 undoes, with 32 for
                        // rounding. For x = 3, y = 5 they are 15, 9, 25 and 15.
                        int sum = (8 - x) * (8 - y) * S(0, 0) + 32;
                        // The zero-weight neighbours are skipped, not just multiplied by zero,
                        // because the source may not contain them.
                        if (x)
                            sum += x * (8 - y) * S(1, 0);
                        if (y)
                            sum += (8 - x) * y * S(0, 1);
                        if (x && y)
                            sum += x * y * S(1, 1);
                        ASSERT_EQ(out[r * w + c], Clip1(sum >> 6))
                            << form.name << " " << w << "x" << h << " fraction " << x << "," << y;
                    }
            }
    }
}

// ---- Fused transform and quantisation ----

// The forward 4x4 core transform, C . X . C^T, as a matrix product.
void ModelForward4x4(int16_t* x, uint32_t stride)
{
    // Each row of C is one basis vector. A block of sixteen equal values v gives 16 x v at
    // position 0 and zero elsewhere.
    const int c[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};
    // A separate array is needed because every output depends on all sixteen inputs. Only
    // additions and multiplications are involved, so wrapping once at the end gives the same 16
    // bits as wrapping at every step.
    int y[4][4] = {};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                for (int l = 0; l < 4; ++l) y[i][j] += c[i][k] * x[k * stride + l] * c[j][l];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) x[i * stride + j] = static_cast<int16_t>(y[i][j]);
}

// The fused kernels in two plain steps, in place: transform, then the 4x4 quantiser model on the
// wrapped coefficients.
void ModelTransQuant4x4(int16_t* block, uint32_t stride, uint32_t qp, uint32_t selector)
{
    ModelForward4x4(block, stride);
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t j = 0; j < 4; ++j)
            block[i * stride + j] = kQuantisers[0].model(block[i * stride + j], i, j, qp, selector);
}

// Residuals of 8-bit samples, sparse or dense so both pattern and flag outcomes occur.
void FillResidual(int16_t* v, size_t n, std::mt19937& rng)
{
    // Number of values in four, on average, drawn from -255 to 255; the rest lie from -2 to 2.
    // Density 0 gives only small values, which tend to quantise to nothing at higher QP and leave
    // pattern bits clear.
    const uint32_t density = rng() % 4;
    for (size_t k = 0; k < n; ++k)
        v[k] = rng() % 4 < density ? static_cast<int16_t>(int(rng() % 511) - 255)
                                   : static_cast<int16_t>(int(rng() % 5) - 2);
}

TEST(H264CodecBlockKernels, TransQuantLumaIsTransformThenQuantisationWithPattern)
{
    std::mt19937 rng(51);
    for (const Form& form : kForms)
    {
        const auto f = reinterpret_cast<RuxH264CodecTransQuantLuma16x16Fn>(
            form.Of(RUX_H264_KERNEL_TRANS_QUANT_LUMA16X16));
        for (uint32_t qp = 0; qp < 52; qp += 3)
            for (uint32_t selector : {0u, 1u})
            {
                // Four 8x8 quadrants of 64 values, one after the other, each stored at stride 8.
                int16_t coefficients[256];
                FillResidual(coefficients, 256, rng);
                int16_t expected[256];
                memcpy(expected, coefficients, sizeof expected);
                uint8_t expectedPattern = 0;
                for (uint32_t k = 0; k < 4; ++k)
                {
                    // Places the four 4x4 blocks of a quadrant: block 3 starts at 32 + 4 = 36, row
                    // 4 and column 4 of the 8x8.
                    for (uint32_t b = 0; b < 4; ++b)
                        ModelTransQuant4x4(expected + 64 * k + (b / 2) * 32 + (b % 2) * 4, 8, qp,
                                           selector);
                    // A quadrant's bit counts every level, the DC positions included, unlike the
                    // chroma flags.
                    if (std::any_of(expected + 64 * k, expected + 64 * k + 64,
                                    [](int16_t v) { return v != 0; }))
                        expectedPattern = static_cast<uint8_t>(expectedPattern | (1u << k));
                }
                uint8_t pattern = 0xF0;  // cleared first
                f(coefficients, qp, selector, &pattern);
                ASSERT_TRUE(std::equal(coefficients, coefficients + 256, expected))
                    << form.name << " qp " << qp;
                ASSERT_EQ(pattern, expectedPattern) << form.name << " qp " << qp;
            }
    }
}

TEST(H264CodecBlockKernels, TransQuantChromaSetsFlagTwoOnlyForLevelsOffDc)
{
    std::mt19937 rng(61);
    for (const Form& form : kForms)
    {
        const bool vector = form.vector;
        const auto f = reinterpret_cast<RuxH264CodecTransQuantChromaFn>(
            form.Of(RUX_H264_KERNEL_TRANS_QUANT_CHROMA));
        for (uint32_t qp = 0; qp < 52; qp += 2)
            for (uint8_t callerFlag : {0, 1, 2, 7})
            {
                // Two components of four 4x4 blocks each. Every block is 16 adjacent values, so
                // the stride is 4 here and not 8.
                int16_t coefficients[128];
                FillResidual(coefficients, 128, rng);
                // Some components hold a DC alone: a flat residual.
                if (qp % 3 == 0)
                    std::fill(coefficients, coefficients + 64,
                              static_cast<int16_t>(qp % 2 ? 40 : 3));
                int16_t expected[128];
                memcpy(expected, coefficients, sizeof expected);
                bool ac[2] = {false, false};
                for (uint32_t b = 0; b < 8; ++b)
                {
                    ModelTransQuant4x4(expected + 16 * b, 4, qp, qp % 2);
                    // Starts at index 1 of the block, so a lone DC level does not raise the flag.
                    // Blocks 0 to 3 belong to the first component and 4 to 7 to the second.
                    ac[b / 4] |= std::any_of(expected + 16 * b + 1, expected + 16 * b + 16,
                                             [](int16_t v) { return v != 0; });
                }
                uint8_t flags[2] = {callerFlag, callerFlag};
                f(coefficients, qp, qp % 2, &flags[0], &flags[1]);
                ASSERT_TRUE(std::equal(coefficients, coefficients + 128, expected))
                    << form.name << " qp " << qp;
                for (int c = 0; c < 2; ++c)
                {
                    // The vector form clears the flags first; the portable one keeps the
                    // caller's where no level lies off position 0.
                    const uint8_t otherwise = vector ? 0 : callerFlag;
                    ASSERT_EQ(flags[c], ac[c] ? 2 : otherwise)
                        << form.name << " qp " << qp << " component " << c << " caller "
                        << int(callerFlag);
                }
            }
    }
}

// ---- Small-group removal ----

TEST(H264CodecBlockKernels, RemoveSmallCoefsClearsGroupsOfMagnitudeSumAtMostOne)
{
    struct Case
    {
        const char* what;
        // Eight values seen as two groups of four, each kept or cleared on its own.
        std::array<int16_t, 8> in;
        std::array<int16_t, 8> out;
        // The flag drops to 0 only if both groups end up cleared; one kept group leaves the
        // caller's value.
        uint8_t flag;  // from 5
        // The vector form, where -32768 counts as 0.
        std::array<int16_t, 8> vectorOut;
        uint8_t vectorFlag;
    };
    // The two lone -32768 cases separate the forms: the portable one sees a large magnitude and
    // keeps the group, the vector one sees 0 and clears it. With two 1s beside it the group stays
    // in both, and the -32768 comes back unchanged. An empty `{}` stands for eight zeros.
    const Case cases[] = {
        {"both empty", {}, {}, 0, {}, 0},
        {"a single 1 in each", {0, 1, 0, 0, 0, 0, -1, 0}, {}, 0, {}, 0},
        {"first group sums to 2",
         {1, 0, -1, 0, 0, 0, 0, 1},
         {1, 0, -1, 0, 0, 0, 0, 0},
         5,
         {1, 0, -1, 0, 0, 0, 0, 0},
         5},
        {"second group holds a 2",
         {0, 0, 0, 1, 2, 0, 0, 0},
         {0, 0, 0, 0, 2, 0, 0, 0},
         5,
         {0, 0, 0, 0, 2, 0, 0, 0},
         5},
        {"both large",
         {7, 0, 0, 0, 0, -300, 0, 0},
         {7, 0, 0, 0, 0, -300, 0, 0},
         5,
         {7, 0, 0, 0, 0, -300, 0, 0},
         5},
        {"-32768 alone", {-32768, 0, 0, 0, 0, 0, 0, 0}, {-32768, 0, 0, 0, 0, 0, 0, 0}, 5, {}, 0},
        {"-32768 with a 1", {0, 0, 0, 0, 1, 0, -32768, 0}, {0, 0, 0, 0, 1, 0, -32768, 0}, 5, {}, 0},
        {"-32768 with two 1s",
         {1, 1, -32768, 0, 0, 0, 0, 0},
         {1, 1, -32768, 0, 0, 0, 0, 0},
         5,
         {1, 1, -32768, 0, 0, 0, 0, 0},
         5},
        {"32767 stays",
         {0, 0, 0, 0, 32767, 0, 0, 0},
         {0, 0, 0, 0, 32767, 0, 0, 0},
         5,
         {0, 0, 0, 0, 32767, 0, 0, 0},
         5},
    };
    for (const Form& form : kForms)
    {
        const bool vector = form.vector;
        const auto f = reinterpret_cast<RuxH264CodecRemoveSmallCoefsFn>(
            form.Of(RUX_H264_KERNEL_REMOVE_SMALL_COEFS));
        for (const Case& c : cases)
        {
            std::array<int16_t, 8> v = c.in;
            // Any non-zero start works; it lets a flag left alone be told from one cleared to 0.
            uint8_t flag = 5;
            f(v.data(), &flag);
            EXPECT_EQ(v, vector ? c.vectorOut : c.out) << form.name << ": " << c.what;
            EXPECT_EQ(flag, vector ? c.vectorFlag : c.flag) << form.name << ": " << c.what;
        }
    }
}

// ---- Every processor level's forms against the portable ones ----

class H264CodecBlockKernelLevels : public RuxVideoKernelLevelTest
{
};

TEST_P(H264CodecBlockKernelLevels, ResidualKernelsMatchPortableExceptWhereStated)
{
    // Records whether this level had any kernel to compare, so that a run that checked nothing is
    // reported as skipped and not as passed.
    bool any = false;
    std::mt19937 rng(71);
    // Quantisers: identical except that a level at -32768 differs (its sign flips); the count is
    // unaffected since both levels are non-zero.
    for (const Quantiser& q : kQuantisers)
    {
        const RuxVideoKernel form = FormOf(RuxH264CodecCommonKernel(q.slot));
        // A null form means this level has none for the slot, so there is nothing to compare.
        if (!form)
            continue;
        any = true;
        const RuxVideoKernel portable = RuxH264CodecCommonKernel(q.slot).plain;
        for (uint32_t qp = 0; qp < 52; ++qp)
            for (uint32_t selector : {0u, 1u})
                for (int trial = 0; trial < 8; ++trial)
                {
                    const bool withMinimum = trial % 2 == 1;
                    QuantBlock a = RandomBlock(q, rng, withMinimum);
                    // Both forms start from identical buffers, padding and marks included.
                    QuantBlock b = a;
                    // The counts start out different, so they cannot compare equal if neither form
                    // writes its own.
                    uint32_t countA = 0, countB = 1;
                    q.call(portable, a.source.data(), a.stride, a.destination.data(), a.stride, qp,
                           selector, &countA);
                    q.call(form, b.source.data(), b.stride, b.destination.data(), b.stride, qp,
                           selector, &countB);
                    ASSERT_EQ(countA, countB) << q.name << " qp " << qp;
                    ASSERT_EQ(a.destination.size(), b.destination.size());
                    for (size_t k = 0; k < a.source.size(); ++k)
                    {
                        // Padding can hold a random -32768 too, but no kernel may touch it, so
                        // there the buffers have to stay equal. Only a -32768 inside the block may
                        // differ.
                        const bool inBlock = k % a.stride < q.columns;
                        // At QP 0, position (0, 0) of the 4x4 quantiser, the portable level is
                        // -13107 and the vector one 13107. Requiring the difference keeps the
                        // stated exception exact.
                        if (inBlock && a.source[k] == -32768)
                            ASSERT_NE(a.destination[k], b.destination[k]) << q.name << " " << qp;
                        else
                            ASSERT_EQ(a.destination[k], b.destination[k]) << q.name << " " << qp;
                    }
                    // In place.
                    q.call(form, b.source.data(), b.stride, b.source.data(), b.stride, qp, selector,
                           &countB);
                    // Compares with the form's own earlier output, so -32768 needs no exception
                    // here.
                    ASSERT_EQ(b.source, b.destination) << q.name << " in place";
                }
    }

    if (const RuxVideoKernel form = FormOf(RuxH264CodecCommonKernel(RUX_H264_KERNEL_FORWARD8X8)))
    {
        any = true;
        const auto f = reinterpret_cast<RuxH264CodecForward8x8Fn>(form);
        for (int range : {255, 32767})
            for (int trial = 0; trial < 400; ++trial)
            {
                const uint32_t stride = 8 + rng() % 9;
                // Three spare values make room for the offset below.
                std::vector<int16_t> in(8 * stride + 3);
                for (auto& v : in) v = static_cast<int16_t>(int(rng() % (2 * range + 1)) - range);
                // Shifts the block by 0 to 3 values, two bytes each, so that the rows do not start
                // on vector boundaries.
                const size_t offset = rng() % 4;
                std::vector<int16_t> a(in.size(), 0x1234), b = a, c = in;
                RuxH264CodecForward8x8(in.data() + offset, stride, a.data() + offset, stride);
                f(in.data() + offset, stride, b.data() + offset, stride);
                // Both buffers began as 0x1234 throughout, so this covers the values and any write
                // outside the block. No exception is needed, since both forms wrap in 16 bits.
                ASSERT_EQ(a, b) << range;
                f(c.data() + offset, stride, c.data() + offset, stride);
                // Only the block is compared: around it `c` still holds input values while `a`
                // holds the fill.
                for (uint32_t i = 0; i < 8; ++i)
                    for (uint32_t j = 0; j < 8; ++j)
                        ASSERT_EQ(c[offset + i * stride + j], a[offset + i * stride + j]);
            }
    }

    const auto luma = reinterpret_cast<RuxH264CodecTransQuantLuma16x16Fn>(
        FormOf(RuxH264CodecCommonKernel(RUX_H264_KERNEL_TRANS_QUANT_LUMA16X16)));
    const auto chroma = reinterpret_cast<RuxH264CodecTransQuantChromaFn>(
        FormOf(RuxH264CodecCommonKernel(RUX_H264_KERNEL_TRANS_QUANT_CHROMA)));
    // Every third trial leaves the 8-bit residuals: any 16-bit values, and one block of -2048
    // whose transformed DC is -32768, where the levels may differ.
    for (int trial = 0; luma && chroma && trial < 600; ++trial)
    {
        any = true;
        // QP and selector are drawn per trial, as are the residuals, so the 600 trials sample the
        // combinations and do not walk through them all.
        const uint32_t qp = rng() % 52, selector = rng() % 2;
        const bool outside = trial % 3 == 0;
        // Fills `blocks` 4x4 blocks in either layout: stride 4 means blocks one after another, as
        // in chroma, and stride 8 means 8x8 quadrants, as in luma.
        auto fill = [&](int16_t* v, uint32_t blocks, uint32_t stride)
        {
            if (!outside)
                return FillResidual(v, 16 * blocks, rng);
            for (uint32_t k = 0; k < 16 * blocks; ++k) v[k] = static_cast<int16_t>(rng());
            const uint32_t b = rng() % blocks;
            // In the luma layout block 6 is quadrant 1, lower left: 64 + 32 = 96.
            int16_t* block =
                stride == 4 ? v + 16 * b : v + 64 * (b / 4) + ((b % 4) / 2) * 32 + (b % 2) * 4;
            // Sixteen times -2048 is exactly -32768, the one coefficient on which the two forms
            // disagree.
            for (uint32_t i = 0; i < 4; ++i)
                for (uint32_t j = 0; j < 4; ++j) block[i * stride + j] = -2048;
        };
        // Where the transform gives -32768.
        auto minima = [](const int16_t* v, uint32_t blocks, uint32_t stride)
        {
            // Works on a copy, because the transform is in place and the caller still needs the
            // input for the kernels.
            std::vector<int16_t> t(v, v + 16 * blocks);
            for (uint32_t b = 0; b < blocks; ++b)
                ModelForward4x4(stride == 4
                                    ? t.data() + 16 * b
                                    : t.data() + 64 * (b / 4) + ((b % 4) / 2) * 32 + (b % 2) * 4,
                                stride);
            std::vector<bool> at(t.size());
            for (size_t k = 0; k < t.size(); ++k) at[k] = t[k] == -32768;
            return at;
        };
        // A level at a marked place has to differ and any other has to match, so neither a missing
        // nor an extra difference passes.
        auto compare = [&](const int16_t* a, const int16_t* b, const std::vector<bool>& at)
        {
            for (size_t k = 0; k < at.size(); ++k)
                if (at[k])
                    ASSERT_NE(a[k], b[k]) << "qp " << qp << " at " << k;
                else
                    ASSERT_EQ(a[k], b[k]) << "qp " << qp << " at " << k;
        };
        int16_t a[256], b[256];
        fill(a, 16, 8);
        memcpy(b, a, sizeof a);
        // Has to be found before the kernels run, since they replace the residuals in `a` with
        // levels.
        const std::vector<bool> lumaMinima = minima(a, 16, 8);
        // Different starting values, so the patterns agree only if both forms write the whole
        // byte.
        uint8_t patternA = 0x33, patternB = 0xCC;
        RuxH264CodecTransQuantLuma16x16(a, qp, selector, &patternA);
        luma(b, qp, selector, &patternB);
        compare(a, b, lumaMinima);
        ASSERT_EQ(patternA, patternB) << qp;
        // Chroma: a flag the portable form left at the caller's value is 0 here.
        fill(a, 8, 4);
        memcpy(b, a, 128 * sizeof(int16_t));
        const std::vector<bool> chromaMinima = minima(a, 8, 4);
        const uint8_t caller = static_cast<uint8_t>(rng() % 4);
        uint8_t flagsA[2] = {caller, caller}, flagsB[2] = {caller, caller};
        RuxH264CodecTransQuantChroma(a, qp, selector, &flagsA[0], &flagsA[1]);
        chroma(b, qp, selector, &flagsB[0], &flagsB[1]);
        compare(a, b, chromaMinima);
        for (int c = 0; c < 2; ++c)
        {
            // Derived from the portable levels. They serve for the vector form as well, because a
            // flipped sign does not change whether a level is zero.
            bool ac = false;
            for (int k = 0; k < 64; ++k) ac |= k % 16 != 0 && a[64 * c + k] != 0;
            ASSERT_EQ(flagsA[c], ac ? 2 : caller) << qp << " caller " << int(caller);
            ASSERT_EQ(flagsB[c], ac ? 2 : 0) << qp << " caller " << int(caller);
        }
    }

    if (const RuxVideoKernel form =
            FormOf(RuxH264CodecCommonKernel(RUX_H264_KERNEL_REMOVE_SMALL_COEFS)))
    {
        any = true;
        const auto f = reinterpret_cast<RuxH264CodecRemoveSmallCoefsFn>(form);
        for (int trial = 0; trial < 20000; ++trial)
        {
            int16_t in[8];
            for (auto& v : in)
            {
                const uint32_t pick = rng() % 16;
                // Mostly zeros and some values of 1 or -1, so groups with a sum of 0, 1 and 2 all
                // turn up often. Picks 14 and 15 bring in an arbitrary value and -32768.
                v = pick < 11 ? 0
                              : (pick < 14 ? (rng() % 2 ? 1 : -1) : static_cast<int16_t>(rng()));
                if (pick == 15)
                    v = -32768;
            }
            // The vector form is the portable one with -32768 read as 0, keeping the -32768
            // where its group stays.
            int16_t asZero[8], expected[8], actual[8];
            for (int k = 0; k < 8; ++k) asZero[k] = in[k] == -32768 ? 0 : in[k];
            uint8_t expectedFlag = 9, flag = 9;
            // The portable kernel decides which groups go, working on the input with -32768
            // already replaced by 0.
            RuxH264CodecRemoveSmallCoefs(asZero, &expectedFlag);
            for (int g = 0; g < 2; ++g)
            {
                // A group that is all zero by now was either cleared or had nothing but 0 and
                // -32768 in it; the vector form gives zeros in both cases.
                const bool cleared = std::all_of(asZero + 4 * g, asZero + 4 * g + 4,
                                                 [](int16_t v) { return v == 0; });
                // A kept group is taken from `in` and not from `asZero`, so that an original
                // -32768 is expected back.
                for (int k = 4 * g; k < 4 * g + 4; ++k) expected[k] = cleared ? 0 : in[k];
            }
            memcpy(actual, in, sizeof in);
            f(actual, &flag);
            ASSERT_TRUE(std::equal(actual, actual + 8, expected)) << trial;
            ASSERT_EQ(flag, expectedFlag) << trial;
            // Without -32768 the two forms are the same.
            if (std::none_of(in, in + 8, [](int16_t v) { return v == -32768; }))
            {
                int16_t portable[8];
                memcpy(portable, in, sizeof in);
                uint8_t portableFlag = 9;
                RuxH264CodecRemoveSmallCoefs(portable, &portableFlag);
                ASSERT_TRUE(std::equal(actual, actual + 8, portable));
                ASSERT_EQ(flag, portableFlag);
            }
        }
    }
    // Reached with `any` still false only if the level offers none of the kernels above.
    if (!any)
        GTEST_SKIP() << "no residual block kernel at this level";
}

TEST_P(H264CodecBlockKernelLevels, InterpolationMatchesPortable)
{
    const auto luma = reinterpret_cast<RuxH264CodecInterpLumaFn>(
        FormOf(RuxH264CodecCommonKernel(RUX_H264_KERNEL_INTERP_LUMA)));
    const auto chroma = reinterpret_cast<RuxH264CodecInterpChromaFn>(
        FormOf(RuxH264CodecCommonKernel(RUX_H264_KERNEL_INTERP_CHROMA)));
    // One of the two forms is enough to go on; each is checked again inside the loop.
    if (!luma && !chroma)
        GTEST_SKIP() << "no interpolation form at this level";
    std::mt19937 rng(81);
    for (int trial = 0; trial < 1500; ++trial)
    {
        // Four trials in five use a power-of-two width on average. The last entry gives 1 to 20,
        // which brings in leftover columns.
        const uint32_t widths[] = {2, 4, 8, 16, static_cast<uint32_t>(1 + rng() % 20)};
        const uint32_t w = widths[rng() % 5], h = 1 + rng() % 17;
        const uint32_t dstStride = w + rng() % 5;
        if (luma)
        {
            LumaSource source(w, h, rng() % 5, rng);
            const uint32_t xFrac = rng() % 4, yFrac = rng() % 4;
            std::vector<uint8_t> a(dstStride * h, 0x3C), b = a;
            RuxH264CodecInterpLuma(source.Origin(), source.stride, a.data(), dstStride, xFrac,
                                   yFrac, w, h);
            luma(source.Origin(), source.stride, b.data(), dstStride, xFrac, yFrac, w, h);
            // The buffers share the fill 0x3C, so bytes written past the block's width also show
            // up as a difference.
            ASSERT_EQ(a, b) << w << "x" << h << " " << xFrac << "," << yFrac;
        }
        if (chroma)
        {
            // Here the extra column and row exist for every fraction, unlike in the model test
            // above, so this test is about equal results and not about reads at the edge.
            const uint32_t stride = w + 1 + rng() % 5;
            std::vector<uint8_t> source(stride * (h + 1));
            for (auto& s : source) s = static_cast<uint8_t>(rng());
            const uint32_t xFrac = rng() % 8, yFrac = rng() % 8;
            std::vector<uint8_t> a(dstStride * h, 0x3C), b = a;
            RuxH264CodecInterpChroma(source.data(), stride, a.data(), dstStride, xFrac, yFrac, w,
                                     h);
            chroma(source.data(), stride, b.data(), dstStride, xFrac, yFrac, w, h);
            ASSERT_EQ(a, b) << w << "x" << h << " " << xFrac << "," << yFrac;
        }
    }
}

// Runs each TEST_P above once per entry of kRuxVideoKernelLevels, with the level's name in the
// test name.
INSTANTIATE_TEST_SUITE_P(Levels, H264CodecBlockKernelLevels,
                         ::testing::ValuesIn(kRuxVideoKernelLevels), RuxVideoKernelLevelName);
}  // namespace

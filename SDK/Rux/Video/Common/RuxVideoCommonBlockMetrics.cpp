/*
 * Measures how far two 8-bit blocks differ, using scalar loops that take any width and height,
 * with fixed-size entry points built on them. The macro-made Plain functions pass constant sizes
 * to those loops, while the slot functions fetch a kernel pointer from the table on each call and
 * forward to it. Sizes without a slot either add two 4x4 results, which do go through the table,
 * or run the general loop directly. The 16x16 Hadamard cost is worked out here in two levels,
 * sixteen 4x4 transforms and then one transform of their DC terms. Nothing is kept between calls.
 */
#include "RuxVideoCommonBlockMetrics.h"

#include <cstdlib>

#include "RuxVideoCommonTable.h"

// The samples are promoted to int before the subtraction, so the difference can be negative and
// abs sees its true value. A zero width or height returns 0.
uint32_t RuxVideoCommonSadBlock(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                uint32_t bPitch, uint32_t width, uint32_t height)
{
    uint32_t sum = 0;
    for (uint32_t y = 0; y < height; ++y, a += aPitch, b += bPitch)
        for (uint32_t x = 0; x < width; ++x) sum += static_cast<uint32_t>(std::abs(a[x] - b[x]));
    return sum;
}

uint32_t RuxVideoCommonSadWithResidualBlock(const uint8_t* source, uint32_t sourcePitch,
                                            const uint8_t* prediction, uint32_t predictionPitch,
                                            const int16_t* residual, uint32_t residualPitch,
                                            uint32_t width, uint32_t height)
{
    uint32_t sum = 0;
    for (uint32_t y = 0; y < height; ++y)
    {
        for (uint32_t x = 0; x < width; ++x)
        {
            // The rebuilt value is compared as it is: prediction 250 with residual 20 gives 270,
            // which counts 15 against a source of 255, although a clamped reconstruction would
            // match exactly.
            const int32_t rebuilt = prediction[x] + residual[x];
            sum += static_cast<uint32_t>(std::abs(rebuilt - source[x]));
        }
        source += sourcePitch;
        prediction += predictionPitch;
        residual += residualPitch;
    }
    return sum;
}

uint32_t RuxVideoCommonSsdBlock(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                uint32_t bPitch, uint32_t width, uint32_t height)
{
    uint32_t sum = 0;
    for (uint32_t y = 0; y < height; ++y, a += aPitch, b += bPitch)
    {
        for (uint32_t x = 0; x < width; ++x)
        {
            // d lies in -255..255, so its square is at most 65025 and a full 16x16 block adds up
            // to at most 16646400.
            const int32_t d = a[x] - b[x];
            sum += static_cast<uint32_t>(d * d);
        }
    }
    return sum;
}

// Token pasting builds both names: (Sad, 8, 4) defines RuxVideoCommonSad8x4Plain, which calls
// RuxVideoCommonSadBlock with width 8 and height 4. A new kind therefore needs a matching Block
// function with the same parameters.
#define RUX_SIZED_PLAIN(kind, w, h)                                                  \
    uint32_t RuxVideoCommon##kind##w##x##h##Plain(const uint8_t* a, uint32_t aPitch, \
                                                  const uint8_t* b, uint32_t bPitch) \
    {                                                                                \
        return RuxVideoCommon##kind##Block(a, aPitch, b, bPitch, w, h);              \
    }
RUX_SIZED_PLAIN(Sad, 4, 4)
RUX_SIZED_PLAIN(Sad, 8, 4)
RUX_SIZED_PLAIN(Sad, 4, 8)
RUX_SIZED_PLAIN(Sad, 8, 8)
RUX_SIZED_PLAIN(Sad, 8, 16)
RUX_SIZED_PLAIN(Sad, 16, 8)
RUX_SIZED_PLAIN(Sad, 16, 16)
RUX_SIZED_PLAIN(Ssd, 4, 4)
RUX_SIZED_PLAIN(Ssd, 8, 8)
RUX_SIZED_PLAIN(Ssd, 16, 16)
#undef RUX_SIZED_PLAIN

uint32_t RuxVideoCommonSadWithResidual16x16Plain(const uint8_t* source, uint32_t sourcePitch,
                                                 const uint8_t* prediction,
                                                 uint32_t predictionPitch, const int16_t* residual,
                                                 uint32_t residualPitch)
{
    return RuxVideoCommonSadWithResidualBlock(source, sourcePitch, prediction, predictionPitch,
                                              residual, residualPitch, 16, 16);
}

uint32_t RuxVideoCommonSsd8x4(const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t bPitch)
{
    // Both halves go through the 4x4 SSD slot. The right half starts 4 samples further on and
    // keeps the pitch of the whole block.
    return RuxVideoCommonSsd4x4(a, aPitch, b, bPitch) +
           RuxVideoCommonSsd4x4(a + 4, aPitch, b + 4, bPitch);
}

uint32_t RuxVideoCommonSsd4x8(const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t bPitch)
{
    // The bottom half starts four rows down, and each block has to use its own pitch for that
    // step.
    return RuxVideoCommonSsd4x4(a, aPitch, b, bPitch) +
           RuxVideoCommonSsd4x4(a + 4 * aPitch, aPitch, b + 4 * bPitch, bPitch);
}

uint32_t RuxVideoCommonSsd8x16(const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t bPitch)
{
    // No table lookup happens here, so this size runs the scalar loop whatever kernels the table
    // holds.
    return RuxVideoCommonSsdBlock(a, aPitch, b, bPitch, 8, 16);
}

uint32_t RuxVideoCommonSsd16x8(const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t bPitch)
{
    return RuxVideoCommonSsdBlock(a, aPitch, b, bPitch, 16, 8);
}

namespace
{
// In-place unnormalised 4x4 Walsh-Hadamard transform (rows, then columns) of m.
void Hadamard4x4(int32_t m[4][4])
{
    // Pass 0 points v at the four entries of a row and pass 1 at those of a column, so one
    // butterfly serves both directions.
    for (int pass = 0; pass < 2; ++pass)
    {
        for (int i = 0; i < 4; ++i)
        {
            int32_t* v[4];
            for (int k = 0; k < 4; ++k) v[k] = pass == 0 ? &m[i][k] : &m[k][i];
            // All four inputs must be read before the first write, because v points into m itself.
            // The outputs carry the signs ++++, ++--, +--+ and +-+-, in order of rising sign
            // changes.
            const int32_t s01 = *v[0] + *v[1], d01 = *v[0] - *v[1];
            const int32_t s23 = *v[2] + *v[3], d23 = *v[2] - *v[3];
            *v[0] = s01 + s23;
            *v[1] = s01 - s23;
            *v[2] = d01 - d23;
            *v[3] = d01 + d23;
        }
    }
}
}  // namespace

// Worked example: if a exceeds b by 1 everywhere, each 4x4 transform has DC 16 and no AC, each dc
// entry is 4, the second transform yields a single 64, and the result is 32.
uint32_t RuxVideoCommonSatd16x16(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                 uint32_t bPitch)
{
    uint32_t total = 0;
    int32_t dc[4][4];
    for (int by = 0; by < 4; ++by)
    {
        for (int bx = 0; bx < 4; ++bx)
        {
            int32_t d[4][4];
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    d[y][x] = a[(by * 4 + y) * aPitch + bx * 4 + x] -
                              b[(by * 4 + y) * bPitch + bx * 4 + x];
            Hadamard4x4(d);
            // The DC term is left out of this sum because it enters the total through the second
            // transform; adding it here would count it twice.
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    if (y != 0 || x != 0)
                        total += static_cast<uint32_t>(std::abs(d[y][x]));
            // d[0][0] is the sum of sixteen differences, within -4080..4080, so the quotient lies
            // in -1020..1020 and the cast to 16 bits loses nothing. The division truncates toward
            // zero: -7 becomes -1.
            dc[by][bx] = static_cast<int16_t>(d[0][0] / 4);
        }
    }
    Hadamard4x4(dc);
    // Here all sixteen magnitudes count, the one at [0][0] included, since no later stage picks it
    // up.
    for (auto& row : dc)
        for (int32_t v : row) total += static_cast<uint32_t>(std::abs(v));
    return total >> 1;
}

uint32_t RuxVideoCommonBlockSumDifference(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                          uint32_t bPitch, uint32_t width, uint32_t height)
{
    // The two sums are kept apart until the end, so differences of opposite sign cancel: samples
    // 10, 20 against 20, 10 give 0, where a SAD would give 20.
    int32_t sumA = 0, sumB = 0;
    for (uint32_t y = 0; y < height; ++y, a += aPitch, b += bPitch)
    {
        for (uint32_t x = 0; x < width; ++x)
        {
            sumA += a[x];
            sumB += b[x];
        }
    }
    return static_cast<uint32_t>(std::abs(sumA - sumB));
}

// The slot number must agree with the name. These kernels share one signature, so a swapped number
// would still compile and would silently run another metric.
#define RUX_SLOT_METRIC(name, slot)                                                       \
    uint32_t RuxVideoCommon##name(const uint8_t* a, uint32_t aPitch, const uint8_t* b,    \
                                  uint32_t bPitch)                                        \
    {                                                                                     \
        return RuxVideoCommonSlot<RuxVideoBlockMetricKernel>(slot)(a, aPitch, b, bPitch); \
    }
RUX_SLOT_METRIC(Sad4x4, 28)
RUX_SLOT_METRIC(Sad8x4, 29)
RUX_SLOT_METRIC(Sad4x8, 30)
RUX_SLOT_METRIC(Sad8x8, 31)
RUX_SLOT_METRIC(Sad8x16, 32)
RUX_SLOT_METRIC(Sad16x8, 33)
RUX_SLOT_METRIC(Sad16x16, 34)
RUX_SLOT_METRIC(Ssd4x4, 36)
RUX_SLOT_METRIC(Ssd8x8, 37)
RUX_SLOT_METRIC(Ssd16x16, 38)
#undef RUX_SLOT_METRIC

uint32_t RuxVideoCommonSadWithResidual16x16(const uint8_t* source, uint32_t sourcePitch,
                                            const uint8_t* prediction, uint32_t predictionPitch,
                                            const int16_t* residual, uint32_t residualPitch)
{
    // Slot 35 lies between the SAD and SSD slots but takes six arguments, so it needs its own
    // kernel type and cannot use the macro above.
    return RuxVideoCommonSlot<RuxVideoSadWithResidualKernel>(35)(
        source, sourcePitch, prediction, predictionPitch, residual, residualPitch);
}

#pragma once
// What the portable and the SSE2 residual-prediction reconstructions share: the scalar chroma DC
// path and the last steps of the per-block flags.

#include "RuxH264EncResPred.h"
#include "RuxH264EncTransQuantShared.h"
#include "RuxH264TransQuant.h"

// Flag of one 4x4 block from the sum of its four column bytes (each the OR of the column's values
// saturated to a signed byte): deblocking only asks "zero or not", and twice the sum, at most 255,
// is never 0 for a block with a non-zero value.
inline uint8_t RuxH264ResPredFlag(uint32_t columnByteSum)
{
    return static_cast<uint8_t>(columnByteSum > 127 ? 255 : 2 * columnByteSum);
}

// Later codec versions flag an 8x8-transformed block as a whole.
inline void RuxH264ResPredMergeFlags8x8(uint8_t nonZero[16])
{
    for (uint32_t b = 0; b < 16; b += 4)
    {
        const uint8_t merged =
            static_cast<uint8_t>(nonZero[b] | nonZero[b + 1] | nonZero[b + 2] | nonZero[b + 3]);
        nonZero[b] = nonZero[b + 1] = nonZero[b + 2] = nonZero[b + 3] = merged;
    }
}

// One chroma component's DC: d[k] = dcLevel[k] * D4(qpc, 0, 0) + the reference layer's value at
// block k's (0, 0), each step wrapped; f = the 2x2 inverse transform of d, halved, in full
// precision and then wrapped.
inline void RuxH264ResPredChromaDc(const int16_t dcLevels[4], const int16_t* blCoef,
                                   uint32_t blStride, uint32_t qpc, int16_t d[4], int16_t f[4])
{
    const int32_t m = RuxH264D4(qpc, 0, 0);
    for (uint32_t k = 0; k < 4; ++k)
    {
        const int16_t scaled = static_cast<int16_t>(dcLevels[k] * m);
        d[k] = static_cast<int16_t>(scaled + blCoef[4 * (k / 2) * blStride + 4 * (k % 2)]);
    }
    const int32_t d0 = d[0], d1 = d[1], d2 = d[2], d3 = d[3];
    f[0] = static_cast<int16_t>((d0 + d1 + d2 + d3) >> 1);
    f[1] = static_cast<int16_t>((d0 - d1 + d2 - d3) >> 1);
    f[2] = static_cast<int16_t>((d0 + d1 - d2 - d3) >> 1);
    f[3] = static_cast<int16_t>((d0 - d1 - d2 + d3) >> 1);
}

#pragma once
// What the portable and the SSE2 residual kernels share: block geometry, the scalar steps that end
// the macroblock quantiser (coefficient-cost rule, chroma coded-block value, chroma DC rule), the
// scalar pieces of the reconstruction and the level statistics of the transform-size cost.

#include "RuxH264EncTransQuant.h"

// Offset of 4x4 block b (0..3, raster) inside an 8x8 quadrant of row stride 8.
inline uint32_t RuxH264QuadrantOffset(uint32_t b)
{
    return (b >> 1) * 32 + (b & 1) * 4;
}
// Top-left sample of luma 4x4 block k (coding order) in its macroblock.
inline uint32_t RuxH264Block4x4X(uint32_t k)
{
    return 8 * ((k >> 2) & 1) + 4 * (k & 1);
}
inline uint32_t RuxH264Block4x4Y(uint32_t k)
{
    return 8 * (k >> 3) + 4 * ((k >> 1) & 1);
}
// Raster position of block k in the 4x4 grid of blocks.
inline uint32_t RuxH264BlockRaster(uint32_t k)
{
    return RuxH264Block4x4Y(k) + RuxH264Block4x4X(k) / 4;
}

struct RuxH264ChromaFlags
{
    bool hasAc[2];  // U, V: a non-zero level off (0, 0)
    bool hasDc;     // any of the eight DC levels
};

// Steps 6 to 8 of the macroblock quantiser: elimination (costRule and inter rounding only),
// cbpC, and the chroma DC rule of low QPs.
void RuxH264FinishTransQuantMb(RuxH264SliceContext* slice, uint32_t qp, uint32_t intra,
                               uint8_t costRule, RuxH264ChromaFlags flags);
// residual += blResY / blResU / blResV, 16-bit wrap-around.
void RuxH264AddBaseResidual(const RuxH264EncMbPlanes<int16_t>& residual,
                            const RuxH264SliceContext* slice);
// The dequantised DC values c[plane][block] into each chroma block's (0, 0) of coef.
void RuxH264StoreChromaDc(const RuxH264EncMbPlanes<int16_t>& coef, const int16_t c[2][4]);
// The bit estimate B of the transform-size cost (0 when cbpY is 0).
double RuxH264TransformSizeBits(const RuxH264SliceContext* slice);

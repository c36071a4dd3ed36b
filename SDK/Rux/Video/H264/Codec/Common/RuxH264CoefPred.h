#pragma once
// Transform-domain prediction between layers of the same resolution, and the codec's one copy of
// the dequantisation scales normAdjust4x4 / normAdjust8x8 (ITU-T H.264 8.5.9), which the kernel
// table's dequantisation entries and the decoder's scaling lists read.
//
// The decoder adds the base macroblock's levels, rescaled from the base QP to the current one, to
// the levels it parsed; the encoder subtracts the base coefficients, brought to the scale of its
// forward transform, before quantising. Nothing allocates, nothing locks.

#include <array>
#include <cstdint>

#include "RuxH264CodecCommonFns_.h"

// [qP % 6][row * 4 + column] and [qP % 6][row * 8 + column].
extern const std::array<std::array<uint8_t, 16>, 6> kRuxH264NormAdjust4x4;
extern const std::array<std::array<uint8_t, 64>, 6> kRuxH264NormAdjust8x8;

// Every level L (256 luma, 2 x 64 chroma; pitches in elements) becomes
// L + (((s * B) << (k / 6)) >> 12) with k = base QP - QP + 54, s = (8, 9, 10, 11, 13, 14)[k % 6]
// and B the base level at the same position; luma with the Y QPs, chroma with the C QPs.
void RuxH264ScaleBaseLevels(int16_t* luma, int16_t* cb, int16_t* cr, uint32_t lumaPitch,
                            uint32_t chromaPitch, const int16_t* baseLuma, const int16_t* baseCb,
                            const int16_t* baseCr, uint32_t baseLumaPitch, uint32_t baseChromaPitch,
                            int32_t qpY, int32_t qpC, int32_t baseQpY, int32_t baseQpC);

// The DC levels of an Intra16x16 macroblock (16, raster order of the 4x4 blocks) and of its
// chroma (2 x 4): B is position (0, 0) of each base 4x4 block.
struct RuxH264DcLevels
{
    int16_t luma[16];
    int16_t chroma[2][4];
};
void RuxH264ScaleBaseDcLevels(RuxH264DcLevels* levels, const int16_t* baseLuma,
                              const int16_t* baseCb, const int16_t* baseCr, uint32_t baseLumaPitch,
                              uint32_t baseChromaPitch, int32_t qpY, int32_t qpC, int32_t baseQpY,
                              int32_t baseQpC);

// The encoder's coefficients of one macroblock: luma as four 8x8 quadrants in raster order, each
// row by row; chroma as four row-by-row 4x4 blocks per component, then the 2x2 DC values of each.
struct RuxH264MbCoefs
{
    int16_t luma[4][64];
    int16_t chroma[2][4][16];
    int16_t chromaDc[2][4];
};

// Takes the base layer's coefficients (a residual picture holding each 4x4 block's coefficients
// at its sample positions) at the record's lumaOffset / chromaOffset off `coefs`: K loses
// (B * w + 32) >> 6 with w 16 (even, even), 25 (odd, odd) or 20; each chroma DC loses
// (B0 + 1) >> 1, B0 the base block's (0, 0).
void RuxH264SubtractBaseCoefs(const RuxH264Picture* baseCoefs, const RuxH264MbInfo* record,
                              RuxH264MbCoefs* coefs);

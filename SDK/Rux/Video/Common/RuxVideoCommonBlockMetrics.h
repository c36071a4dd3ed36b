#pragma once
// Block difference metrics of 8-bit samples: SAD, SSD, SAD of a reconstruction against its source,
// the 16x16 Hadamard cost and the difference of block sums.
//
// A block is the address of its top-left sample and a pitch in bytes (unsigned 32-bit); blocks may
// overlap, lie in one plane, and have a pitch smaller than their width. Residual blocks hold signed
// 16-bit values with a pitch in elements. Every metric only reads its blocks, returns an unsigned
// 32-bit sum and cannot overflow it. The sized operations are slots of the kernel table
// (RuxVideoCommon.h); the general ones are plain functions.

#include "RuxTypes.h"

typedef uint32_t (*RuxVideoBlockMetricKernel)(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                              uint32_t bPitch);
typedef uint32_t (*RuxVideoSadWithResidualKernel)(const uint8_t* source, uint32_t sourcePitch,
                                                  const uint8_t* prediction,
                                                  uint32_t predictionPitch, const int16_t* residual,
                                                  uint32_t residualPitch);

// ---- Slots 28-38: sum of |a - b| or (a - b)^2 over the named width x height ----
uint32_t RuxVideoCommonSad4x4(const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t bPitch);
uint32_t RuxVideoCommonSad8x4(const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t bPitch);
uint32_t RuxVideoCommonSad4x8(const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t bPitch);
uint32_t RuxVideoCommonSad8x8(const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t bPitch);
uint32_t RuxVideoCommonSad8x16(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                               uint32_t bPitch);
uint32_t RuxVideoCommonSad16x8(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                               uint32_t bPitch);
uint32_t RuxVideoCommonSad16x16(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                uint32_t bPitch);
// Sum over 16x16 of |prediction + residual - source|, the sum not clamped to 0..255.
uint32_t RuxVideoCommonSadWithResidual16x16(const uint8_t* source, uint32_t sourcePitch,
                                            const uint8_t* prediction, uint32_t predictionPitch,
                                            const int16_t* residual, uint32_t residualPitch);
uint32_t RuxVideoCommonSsd4x4(const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t bPitch);
uint32_t RuxVideoCommonSsd8x8(const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t bPitch);
uint32_t RuxVideoCommonSsd16x16(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                uint32_t bPitch);

// ---- Without a slot ----
uint32_t RuxVideoCommonSadBlock(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                uint32_t bPitch, uint32_t width, uint32_t height);
uint32_t RuxVideoCommonSadWithResidualBlock(const uint8_t* source, uint32_t sourcePitch,
                                            const uint8_t* prediction, uint32_t predictionPitch,
                                            const int16_t* residual, uint32_t residualPitch,
                                            uint32_t width, uint32_t height);
uint32_t RuxVideoCommonSsdBlock(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                uint32_t bPitch, uint32_t width, uint32_t height);
// Sums of two 4x4 SSDs (left and right halves, top and bottom halves).
uint32_t RuxVideoCommonSsd8x4(const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t bPitch);
uint32_t RuxVideoCommonSsd4x8(const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t bPitch);
uint32_t RuxVideoCommonSsd8x16(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                               uint32_t bPitch);
uint32_t RuxVideoCommonSsd16x8(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                               uint32_t bPitch);
// Hadamard cost of the 16x16 difference: the AC magnitudes of the sixteen 4x4 transforms plus all
// magnitudes of the transform of their DC terms (each divided by 4), halved.
uint32_t RuxVideoCommonSatd16x16(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                 uint32_t bPitch);
// |sum of a - sum of b| over the block; 0 for height 0.
uint32_t RuxVideoCommonBlockSumDifference(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                          uint32_t bPitch, uint32_t width, uint32_t height);

// ---- Forms the table is filled from (named after the slot plus the level) ----
uint32_t RuxVideoCommonSad4x4Plain(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                   uint32_t bPitch);
uint32_t RuxVideoCommonSad8x4Plain(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                   uint32_t bPitch);
uint32_t RuxVideoCommonSad4x8Plain(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                   uint32_t bPitch);
uint32_t RuxVideoCommonSad8x8Plain(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                   uint32_t bPitch);
uint32_t RuxVideoCommonSad8x16Plain(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                    uint32_t bPitch);
uint32_t RuxVideoCommonSad16x8Plain(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                    uint32_t bPitch);
uint32_t RuxVideoCommonSad16x16Plain(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                     uint32_t bPitch);
uint32_t RuxVideoCommonSadWithResidual16x16Plain(const uint8_t* source, uint32_t sourcePitch,
                                                 const uint8_t* prediction,
                                                 uint32_t predictionPitch, const int16_t* residual,
                                                 uint32_t residualPitch);
uint32_t RuxVideoCommonSsd4x4Plain(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                   uint32_t bPitch);
uint32_t RuxVideoCommonSsd8x8Plain(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                   uint32_t bPitch);
uint32_t RuxVideoCommonSsd16x16Plain(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                     uint32_t bPitch);

uint32_t RuxVideoCommonSad4x4Sse(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                 uint32_t bPitch);
uint32_t RuxVideoCommonSad8x4Sse(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                 uint32_t bPitch);
uint32_t RuxVideoCommonSad4x8Sse(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                 uint32_t bPitch);
uint32_t RuxVideoCommonSad8x8Sse(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                 uint32_t bPitch);
uint32_t RuxVideoCommonSsd4x4Sse(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                 uint32_t bPitch);
uint32_t RuxVideoCommonSad8x16Sse2(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                   uint32_t bPitch);
uint32_t RuxVideoCommonSad16x8Sse2(const uint8_t*, uint32_t, const uint8_t*, uint32_t);
uint32_t RuxVideoCommonSad16x16Sse2(const uint8_t*, uint32_t, const uint8_t*, uint32_t);
uint32_t RuxVideoCommonSadWithResidual16x16Sse2(const uint8_t*, uint32_t, const uint8_t*, uint32_t,
                                                const int16_t*, uint32_t);
uint32_t RuxVideoCommonSsd8x8Sse2(const uint8_t*, uint32_t, const uint8_t*, uint32_t);
uint32_t RuxVideoCommonSsd16x16Sse2(const uint8_t*, uint32_t, const uint8_t*, uint32_t);

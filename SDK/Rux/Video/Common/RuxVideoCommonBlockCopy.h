#pragma once
// Block copy, residual and reconstruction kernels: copies of 8-bit and 16-bit blocks, residuals of
// a block against its prediction, residual sums, reconstruction with clamping and a weighted 16x16
// copy, plus the clamp and median helpers.
//
// An 8-bit block is the address of its top-left sample and a pitch in bytes; a 16-bit block holds
// signed values with a pitch in elements. Residual arithmetic is 16-bit and wraps. Pitches of the
// sized copies, of RuxVideoCommonCopyBlockSized and of the subtract kernels are unsigned 32-bit,
// the others pointer-sized. Source and destination of a copy must not overlap. The sized
// operations are slots of the kernel table (RuxVideoCommon.h).

#include "RuxTypes.h"

typedef void (*RuxVideoCopyBlockKernel)(const uint8_t* src, uint32_t srcPitch, uint8_t* dst,
                                        uint32_t dstPitch);
typedef void (*RuxVideoCopyCoefBlockKernel)(const int16_t* src, uint32_t srcPitch, int16_t* dst,
                                            uint32_t dstPitch);
typedef void (*RuxVideoSubtractKernel)(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                       uint32_t bPitch, int16_t* out, uint32_t outPitch);
typedef void (*RuxVideoSubtractWithResidualKernel)(const uint8_t* a, size_t aPitch,
                                                   const uint8_t* b, size_t bPitch,
                                                   const int16_t* r, size_t rPitch, int16_t* out,
                                                   size_t outPitch);
typedef void (*RuxVideoReconstructKernel)(const uint8_t* prediction, size_t predictionPitch,
                                          const int16_t* residual, size_t residualPitch,
                                          uint8_t* out, size_t outPitch);
typedef void (*RuxVideoAddResidualKernel)(const int16_t* a, size_t aPitch, const int16_t* b,
                                          size_t bPitch, int16_t* out, size_t outPitch);
typedef void (*RuxVideoWeightBlockKernel)(const uint8_t* src, size_t srcPitch, uint8_t* dst,
                                          size_t dstPitch, uint8_t lower, uint8_t upper,
                                          uint8_t offset, uint8_t scale);

// ---- Slots 39-48: copies of the named width x height ----
void RuxVideoCommonCopyBlock4x4(const uint8_t* src, uint32_t srcPitch, uint8_t* dst,
                                uint32_t dstPitch);
void RuxVideoCommonCopyBlock8x4(const uint8_t* src, uint32_t srcPitch, uint8_t* dst,
                                uint32_t dstPitch);
void RuxVideoCommonCopyBlock4x8(const uint8_t* src, uint32_t srcPitch, uint8_t* dst,
                                uint32_t dstPitch);
void RuxVideoCommonCopyBlock8x8(const uint8_t* src, uint32_t srcPitch, uint8_t* dst,
                                uint32_t dstPitch);
void RuxVideoCommonCopyBlock16x8(const uint8_t* src, uint32_t srcPitch, uint8_t* dst,
                                 uint32_t dstPitch);
void RuxVideoCommonCopyBlock8x16(const uint8_t* src, uint32_t srcPitch, uint8_t* dst,
                                 uint32_t dstPitch);
void RuxVideoCommonCopyBlock16x16(const uint8_t* src, uint32_t srcPitch, uint8_t* dst,
                                  uint32_t dstPitch);
void RuxVideoCommonCopyCoefBlock4x4(const int16_t* src, uint32_t srcPitch, int16_t* dst,
                                    uint32_t dstPitch);
void RuxVideoCommonCopyCoefBlock8x8(const int16_t* src, uint32_t srcPitch, int16_t* dst,
                                    uint32_t dstPitch);
void RuxVideoCommonCopyCoefBlock16x16(const int16_t* src, uint32_t srcPitch, int16_t* dst,
                                      uint32_t dstPitch);
// ---- Slots 49-57: out = a - b, out = a - b - r, out = clamp(prediction + residual, 0, 255),
// out = a + b (16-bit, wrapping) ----
void RuxVideoCommonSubtract4x4(const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t bPitch,
                               int16_t* out, uint32_t outPitch);
void RuxVideoCommonSubtract8x8(const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t bPitch,
                               int16_t* out, uint32_t outPitch);
void RuxVideoCommonSubtractWithResidual4x4(const uint8_t* a, size_t aPitch, const uint8_t* b,
                                           size_t bPitch, const int16_t* r, size_t rPitch,
                                           int16_t* out, size_t outPitch);
void RuxVideoCommonReconstruct4x4(const uint8_t* prediction, size_t predictionPitch,
                                  const int16_t* residual, size_t residualPitch, uint8_t* out,
                                  size_t outPitch);
void RuxVideoCommonReconstruct8x8(const uint8_t* prediction, size_t predictionPitch,
                                  const int16_t* residual, size_t residualPitch, uint8_t* out,
                                  size_t outPitch);
void RuxVideoCommonReconstruct16x16(const uint8_t* prediction, size_t predictionPitch,
                                    const int16_t* residual, size_t residualPitch, uint8_t* out,
                                    size_t outPitch);
void RuxVideoCommonAddResidual4x4(const int16_t* a, size_t aPitch, const int16_t* b, size_t bPitch,
                                  int16_t* out, size_t outPitch);
void RuxVideoCommonAddResidual8x8(const int16_t* a, size_t aPitch, const int16_t* b, size_t bPitch,
                                  int16_t* out, size_t outPitch);
void RuxVideoCommonAddResidual16x16(const int16_t* a, size_t aPitch, const int16_t* b,
                                    size_t bPitch, int16_t* out, size_t outPitch);
// ---- Slot 74: scale 0 copies; otherwise max(lower, min(upper, offset + (sample * scale >> 7))),
// the lower bound winning when it exceeds the upper one ----
void RuxVideoCommonWeightBlock16x16(const uint8_t* src, size_t srcPitch, uint8_t* dst,
                                    size_t dstPitch, uint8_t lower, uint8_t upper, uint8_t offset,
                                    uint8_t scale);

// ---- Without a slot ----
void RuxVideoCommonCopyBlock(const uint8_t* src, size_t srcPitch, uint8_t* dst, size_t dstPitch,
                             uint32_t width, uint32_t height);
void RuxVideoCommonCopyCoefBlock(const int16_t* src, size_t srcPitch, int16_t* dst, size_t dstPitch,
                                 uint32_t width, uint32_t height);
// The H.264 partition sizes go to the sized copies, every other size to RuxVideoCommonCopyBlock.
void RuxVideoCommonCopyBlockSized(const uint8_t* src, uint32_t srcPitch, uint8_t* dst,
                                  uint32_t dstPitch, uint32_t width, uint32_t height);
void RuxVideoCommonSubtract16x16(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                 uint32_t bPitch, int16_t* out, uint32_t outPitch);
void RuxVideoCommonSubtractWithResidual8x8(const uint8_t* a, size_t aPitch, const uint8_t* b,
                                           size_t bPitch, const int16_t* r, size_t rPitch,
                                           int16_t* out, size_t outPitch);
void RuxVideoCommonSubtractWithResidual16x16(const uint8_t* a, size_t aPitch, const uint8_t* b,
                                             size_t bPitch, const int16_t* r, size_t rPitch,
                                             int16_t* out, size_t outPitch);
void RuxVideoCommonSubtractCoef4x4(const int16_t* a, size_t aPitch, const int16_t* b, size_t bPitch,
                                   int16_t* out, size_t outPitch);
// Each row summed modulo 2^16, the four row sums added.
int32_t RuxVideoCommonSumCoef4x4(const int16_t* block, size_t pitch);
void RuxVideoCommonAddCoef4(const int16_t* a, const int16_t* b, int16_t* out);
// v limited to upper, then raised to lower.
int32_t RuxVideoCommonClamp(int32_t lower, int32_t upper, int32_t v);
// clamp(v, 0, 255) for v in -320..575, from the clamp table.
uint8_t RuxVideoCommonClampByTable(int32_t v);
int32_t RuxVideoCommonMedian3(int32_t x, int32_t y, int32_t z);

// ---- Forms the table is filled from ----
void RuxVideoCommonCopyBlock4x4Plain(const uint8_t*, uint32_t, uint8_t*, uint32_t);
void RuxVideoCommonCopyBlock8x4Plain(const uint8_t*, uint32_t, uint8_t*, uint32_t);
void RuxVideoCommonCopyBlock4x8Plain(const uint8_t*, uint32_t, uint8_t*, uint32_t);
void RuxVideoCommonCopyBlock8x8Plain(const uint8_t*, uint32_t, uint8_t*, uint32_t);
void RuxVideoCommonCopyBlock16x8Plain(const uint8_t*, uint32_t, uint8_t*, uint32_t);
void RuxVideoCommonCopyBlock8x16Plain(const uint8_t*, uint32_t, uint8_t*, uint32_t);
void RuxVideoCommonCopyBlock16x16Plain(const uint8_t*, uint32_t, uint8_t*, uint32_t);
void RuxVideoCommonCopyCoefBlock4x4Plain(const int16_t*, uint32_t, int16_t*, uint32_t);
void RuxVideoCommonCopyCoefBlock8x8Plain(const int16_t*, uint32_t, int16_t*, uint32_t);
void RuxVideoCommonCopyCoefBlock16x16Plain(const int16_t*, uint32_t, int16_t*, uint32_t);
void RuxVideoCommonSubtract4x4Plain(const uint8_t*, uint32_t, const uint8_t*, uint32_t, int16_t*,
                                    uint32_t);
void RuxVideoCommonSubtract8x8Plain(const uint8_t*, uint32_t, const uint8_t*, uint32_t, int16_t*,
                                    uint32_t);
void RuxVideoCommonSubtractWithResidual4x4Plain(const uint8_t*, size_t, const uint8_t*, size_t,
                                                const int16_t*, size_t, int16_t*, size_t);
void RuxVideoCommonReconstruct4x4Plain(const uint8_t*, size_t, const int16_t*, size_t, uint8_t*,
                                       size_t);
void RuxVideoCommonReconstruct8x8Plain(const uint8_t*, size_t, const int16_t*, size_t, uint8_t*,
                                       size_t);
void RuxVideoCommonReconstruct16x16Plain(const uint8_t*, size_t, const int16_t*, size_t, uint8_t*,
                                         size_t);
void RuxVideoCommonAddResidual4x4Plain(const int16_t*, size_t, const int16_t*, size_t, int16_t*,
                                       size_t);
void RuxVideoCommonAddResidual8x8Plain(const int16_t*, size_t, const int16_t*, size_t, int16_t*,
                                       size_t);
void RuxVideoCommonAddResidual16x16Plain(const int16_t*, size_t, const int16_t*, size_t, int16_t*,
                                         size_t);
void RuxVideoCommonWeightBlock16x16Plain(const uint8_t*, size_t, uint8_t*, size_t, uint8_t, uint8_t,
                                         uint8_t, uint8_t);

void RuxVideoCommonCopyBlock4x4Sse(const uint8_t*, uint32_t, uint8_t*, uint32_t);
void RuxVideoCommonCopyBlock8x4Sse(const uint8_t*, uint32_t, uint8_t*, uint32_t);
void RuxVideoCommonCopyBlock4x8Sse(const uint8_t*, uint32_t, uint8_t*, uint32_t);
void RuxVideoCommonCopyBlock8x8Sse(const uint8_t*, uint32_t, uint8_t*, uint32_t);
void RuxVideoCommonCopyBlock8x16Sse(const uint8_t*, uint32_t, uint8_t*, uint32_t);
void RuxVideoCommonCopyCoefBlock4x4Sse(const int16_t*, uint32_t, int16_t*, uint32_t);
void RuxVideoCommonSubtract4x4Sse(const uint8_t*, uint32_t, const uint8_t*, uint32_t, int16_t*,
                                  uint32_t);
void RuxVideoCommonSubtractWithResidual4x4Sse(const uint8_t*, size_t, const uint8_t*, size_t,
                                              const int16_t*, size_t, int16_t*, size_t);
void RuxVideoCommonReconstruct4x4Sse(const uint8_t*, size_t, const int16_t*, size_t, uint8_t*,
                                     size_t);
void RuxVideoCommonAddResidual4x4Sse(const int16_t*, size_t, const int16_t*, size_t, int16_t*,
                                     size_t);
void RuxVideoCommonCopyBlock16x8Sse2(const uint8_t*, uint32_t, uint8_t*, uint32_t);
void RuxVideoCommonCopyBlock16x16Sse2(const uint8_t*, uint32_t, uint8_t*, uint32_t);
void RuxVideoCommonCopyCoefBlock8x8Sse2(const int16_t*, uint32_t, int16_t*, uint32_t);
void RuxVideoCommonCopyCoefBlock16x16Sse2(const int16_t*, uint32_t, int16_t*, uint32_t);
void RuxVideoCommonSubtract8x8Sse2(const uint8_t*, uint32_t, const uint8_t*, uint32_t, int16_t*,
                                   uint32_t);
void RuxVideoCommonReconstruct8x8Sse2(const uint8_t*, size_t, const int16_t*, size_t, uint8_t*,
                                      size_t);
void RuxVideoCommonReconstruct16x16Sse2(const uint8_t*, size_t, const int16_t*, size_t, uint8_t*,
                                        size_t);
void RuxVideoCommonAddResidual8x8Sse2(const int16_t*, size_t, const int16_t*, size_t, int16_t*,
                                      size_t);
void RuxVideoCommonAddResidual16x16Sse2(const int16_t*, size_t, const int16_t*, size_t, int16_t*,
                                        size_t);
void RuxVideoCommonWeightBlock16x16Sse2(const uint8_t*, size_t, uint8_t*, size_t, uint8_t, uint8_t,
                                        uint8_t, uint8_t);

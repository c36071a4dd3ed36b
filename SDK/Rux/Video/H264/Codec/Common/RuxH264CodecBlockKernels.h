#pragma once
// Block kernels of the codec kernel table: quantisation of 4x4, 8x8 and DC blocks, the forward 8x8
// transform, luma and chroma sample interpolation of one block, the fused 4x4 transform and
// quantisation of a macroblock's luma and chroma residuals, and the removal of near-empty
// coefficient groups. Each has a portable form and an SSE2 form of the same signature; the SSE2
// form's line says where its results may differ. All are stateless, allocate nothing and may run
// concurrently on different data. Strides count elements (coefficients or samples).
//
// Quantisation follows the encoder's rules (RuxH264TransQuant.h): level = sign(c) x ((|c| x MF +
// f) >> shift), with the magnitude taken in 32 bits. The selector picks the rounding offset: 0 for
// a sixth of the shift's power of two, 1 for a third. The count word receives the number of
// non-zero levels, plus 0x80 when the level at position 0 is non-zero.

#include <cstdint>

// 4x4 quantisation (shift 15 + QP / 6); QP 0..51, selector 0 or 1. Source and destination may be
// the same block.
typedef void (*RuxH264CodecQuant4x4Fn)(const int16_t* source, uint32_t sourceStride,
                                       int16_t* destination, uint32_t destinationStride,
                                       uint32_t qp, uint32_t selector, uint32_t* count);
void RuxH264CodecQuant4x4(const int16_t* source, uint32_t sourceStride, int16_t* destination,
                          uint32_t destinationStride, uint32_t qp, uint32_t selector,
                          uint32_t* count);
// Identical unless a coefficient is -32768: its magnitude then wraps and the level's sign flips.
void RuxH264CodecQuant4x4Sse2(const int16_t* source, uint32_t sourceStride, int16_t* destination,
                              uint32_t destinationStride, uint32_t qp, uint32_t selector,
                              uint32_t* count);

// Forward 8x8 integer transform, rows first, every value held as signed 16 bits. Source and
// destination may be the same block.
typedef void (*RuxH264CodecForward8x8Fn)(const int16_t* source, uint32_t sourceStride,
                                         int16_t* destination, uint32_t destinationStride);
void RuxH264CodecForward8x8(const int16_t* source, uint32_t sourceStride, int16_t* destination,
                            uint32_t destinationStride);
// Identical for every input (residuals of 8-bit pictures are all that is promised).
void RuxH264CodecForward8x8Sse2(const int16_t* source, uint32_t sourceStride, int16_t* destination,
                                uint32_t destinationStride);

// 8x8 quantisation (shift 16 + QP / 6, the 8x8 multipliers); count up to 64 (+ 0x80).
typedef RuxH264CodecQuant4x4Fn RuxH264CodecQuant8x8Fn;
void RuxH264CodecQuant8x8(const int16_t* source, uint32_t sourceStride, int16_t* destination,
                          uint32_t destinationStride, uint32_t qp, uint32_t selector,
                          uint32_t* count);
// Identical unless a coefficient is -32768.
void RuxH264CodecQuant8x8Sse2(const int16_t* source, uint32_t sourceStride, int16_t* destination,
                              uint32_t destinationStride, uint32_t qp, uint32_t selector,
                              uint32_t* count);

// The 4x4 luma DC block of an Intra 16x16 macroblock: the (0, 0) multiplier everywhere, shift
// 16 + QP / 6, offset twice a third of 2^(15 + QP / 6).
typedef void (*RuxH264CodecQuantLumaDcFn)(const int16_t* source, uint32_t sourceStride,
                                          int16_t* destination, uint32_t destinationStride,
                                          uint32_t qp, uint32_t* count);
void RuxH264CodecQuantLumaDc(const int16_t* source, uint32_t sourceStride, int16_t* destination,
                             uint32_t destinationStride, uint32_t qp, uint32_t* count);
// Identical unless a coefficient is -32768.
void RuxH264CodecQuantLumaDcSse2(const int16_t* source, uint32_t sourceStride, int16_t* destination,
                                 uint32_t destinationStride, uint32_t qp, uint32_t* count);

// The 2x2 chroma DC block, four consecutive values: as the luma DC, the offset twice a sixth
// (selector 0) or a third (selector 1) of 2^(15 + QP / 6).
typedef void (*RuxH264CodecQuantChromaDcFn)(const int16_t* source, int16_t* destination,
                                            uint32_t qp, uint32_t selector, uint32_t* count);
void RuxH264CodecQuantChromaDc(const int16_t* source, int16_t* destination, uint32_t qp,
                               uint32_t selector, uint32_t* count);
// Identical unless a coefficient is -32768.
void RuxH264CodecQuantChromaDcSse2(const int16_t* source, int16_t* destination, uint32_t qp,
                                   uint32_t selector, uint32_t* count);

// Luma sample interpolation of a width x height block at quarter-sample fraction (xFrac, yFrac),
// each 0..3 (ITU-T H.264 8.4.2.2.1). source points at the block's full-sample position and is read
// from 2 rows above to 3 rows below the block and 2 columns left to 3 right of it. xFrac = yFrac =
// 0 gives the horizontal half sample, not a copy: callers copy full-sample blocks themselves.
typedef void (*RuxH264CodecInterpLumaFn)(const uint8_t* source, uint32_t sourceStride,
                                         uint8_t* destination, uint32_t destinationStride,
                                         uint32_t xFrac, uint32_t yFrac, uint32_t width,
                                         uint32_t height);
void RuxH264CodecInterpLuma(const uint8_t* source, uint32_t sourceStride, uint8_t* destination,
                            uint32_t destinationStride, uint32_t xFrac, uint32_t yFrac,
                            uint32_t width, uint32_t height);
// Identical for every input; widths 4, 8 and 16 run in vector lanes, others take the portable
// arithmetic.
void RuxH264CodecInterpLumaSse2(const uint8_t* source, uint32_t sourceStride, uint8_t* destination,
                                uint32_t destinationStride, uint32_t xFrac, uint32_t yFrac,
                                uint32_t width, uint32_t height);

// Chroma sample interpolation of a width x height block at eighth-sample fraction (xFrac, yFrac),
// each 0..7 (ITU-T H.264 8.4.2.2.2). Reads one column right of the block only when xFrac is not
// 0 and one row below only when yFrac is not 0.
typedef void (*RuxH264CodecInterpChromaFn)(const uint8_t* source, uint32_t sourceStride,
                                           uint8_t* destination, uint32_t destinationStride,
                                           uint32_t xFrac, uint32_t yFrac, uint32_t width,
                                           uint32_t height);
void RuxH264CodecInterpChroma(const uint8_t* source, uint32_t sourceStride, uint8_t* destination,
                              uint32_t destinationStride, uint32_t xFrac, uint32_t yFrac,
                              uint32_t width, uint32_t height);
// Identical for every input; widths 2, 4 and 8 run in vector lanes, others take the portable
// arithmetic.
void RuxH264CodecInterpChromaSse2(const uint8_t* source, uint32_t sourceStride,
                                  uint8_t* destination, uint32_t destinationStride, uint32_t xFrac,
                                  uint32_t yFrac, uint32_t width, uint32_t height);

// A 16x16 luma residual as four 8x8 blocks (64 values each, rows of 8, one after another): every
// 4x4 block is transformed (forward 4x4 core transform) and quantised (as RuxH264CodecQuant4x4) in
// place. The pattern byte is cleared, then bit k set when 8x8 block k holds a non-zero level.
typedef void (*RuxH264CodecTransQuantLuma16x16Fn)(int16_t* coefficients, uint32_t qp,
                                                  uint32_t selector, uint8_t* pattern);
void RuxH264CodecTransQuantLuma16x16(int16_t* coefficients, uint32_t qp, uint32_t selector,
                                     uint8_t* pattern);
// Identical unless a transformed coefficient is -32768, which 8-bit residuals never produce.
void RuxH264CodecTransQuantLuma16x16Sse2(int16_t* coefficients, uint32_t qp, uint32_t selector,
                                         uint8_t* pattern);

// Two 8x8 chroma residuals (first component, then second), each four 4x4 blocks of 16 values
// (rows of 4) one after another, transformed and quantised in place like the luma, DC included. A
// component's flag is set to 2 when one of its blocks holds a non-zero level off position 0, and
// otherwise left as the caller set it.
typedef void (*RuxH264CodecTransQuantChromaFn)(int16_t* coefficients, uint32_t qp,
                                               uint32_t selector, uint8_t* flagFirst,
                                               uint8_t* flagSecond);
void RuxH264CodecTransQuantChroma(int16_t* coefficients, uint32_t qp, uint32_t selector,
                                  uint8_t* flagFirst, uint8_t* flagSecond);
// Levels identical (unless a transformed coefficient is -32768); both flags are cleared first, so
// each ends as 0 or 2.
void RuxH264CodecTransQuantChromaSse2(int16_t* coefficients, uint32_t qp, uint32_t selector,
                                      uint8_t* flagFirst, uint8_t* flagSecond);

// Eight coefficients as two groups of four: a group whose magnitudes add up to at most 1 is
// cleared; when both are, the flag is set to 0 (otherwise it is left as it is).
typedef void (*RuxH264CodecRemoveSmallCoefsFn)(int16_t* coefficients, uint8_t* flag);
void RuxH264CodecRemoveSmallCoefs(int16_t* coefficients, uint8_t* flag);
// Identical, except that a coefficient of -32768 counts as 0.
void RuxH264CodecRemoveSmallCoefsSse2(int16_t* coefficients, uint8_t* flag);

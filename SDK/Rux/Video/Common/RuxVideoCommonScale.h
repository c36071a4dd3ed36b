#pragma once
// One-dimensional resamplers of 8-bit planes to any output length (slots 62-69 of the kernel
// table, RuxVideoCommon.h): 2 taps (bilinear) or 4 taps, along rows (horizontal) or columns
// (vertical), with 16 sub-sample phases; the 4-tap kind also in two-pass forms through a plane of
// signed 16-bit sums.
//
// S is the source length and D the output length along the resampled direction; the line count
// (rows of a horizontal kernel, columns of a vertical one) is the same in source and output.
// Output sample i is centred at source position (i + 1/2) * S / D - 1/2, quantised to 1/16;
// taps beyond either end repeat the edge sample. The 8-bit results of the 4-tap kernels are
// limited to 0..255; the 16-bit plane holds unrounded sums (scale 32), which the From16 kernels
// divide by 1024 with rounding, so two passes keep a constant plane unchanged.
//
// Pitches of 8-bit planes are in bytes, of 16-bit planes in elements. The horizontal kernels take
// a scratch area of two 32-bit values per output sample, which faster forms may use; callers
// always pass it. The vertical 8-to-16 kernel repeats each intermediate row's first value into
// the two elements before the row and its last value into the three after it, so the
// intermediate needs room for them. Nothing is checked: S is at least 1 and the planes hold the
// samples the sizes name.

#include "RuxTypes.h"

typedef void (*RuxVideoScaleHorizontalKernel)(const uint8_t* src, size_t srcPitch, size_t srcLength,
                                              size_t rows, uint8_t* dst, size_t dstPitch,
                                              size_t dstLength, uint32_t* scratch);
typedef void (*RuxVideoScaleHorizontalTo16Kernel)(const uint8_t* src, size_t srcPitch,
                                                  size_t srcLength, size_t rows, int16_t* dst,
                                                  size_t dstPitch, size_t dstLength,
                                                  uint32_t* scratch);
typedef void (*RuxVideoScaleHorizontalFrom16Kernel)(const int16_t* src, size_t srcPitch,
                                                    size_t srcLength, size_t rows, uint8_t* dst,
                                                    size_t dstPitch, size_t dstLength,
                                                    uint32_t* scratch);
typedef void (*RuxVideoScaleVerticalKernel)(const uint8_t* src, int32_t srcPitch, size_t columns,
                                            size_t srcLength, uint8_t* dst, size_t dstPitch,
                                            size_t dstLength);
typedef void (*RuxVideoScaleVerticalTo16Kernel)(const uint8_t* src, int32_t srcPitch,
                                                size_t columns, size_t srcLength, int16_t* dst,
                                                size_t dstPitch, size_t dstLength);
typedef void (*RuxVideoScaleVerticalFrom16Kernel)(const int16_t* src, int32_t srcPitch,
                                                  size_t columns, size_t srcLength, uint8_t* dst,
                                                  size_t dstPitch, size_t dstLength);

// Slot 62: 2 taps, rows.
void RuxVideoCommonScaleHorizontalBilinear(const uint8_t* src, size_t srcPitch, size_t srcLength,
                                           size_t rows, uint8_t* dst, size_t dstPitch,
                                           size_t dstLength, uint32_t* scratch);
// Slot 63: 4 taps, rows.
void RuxVideoCommonScaleHorizontal4Tap(const uint8_t* src, size_t srcPitch, size_t srcLength,
                                       size_t rows, uint8_t* dst, size_t dstPitch, size_t dstLength,
                                       uint32_t* scratch);
// Slot 64: 4 taps, rows, into 16-bit sums.
void RuxVideoCommonScaleHorizontal4TapTo16(const uint8_t* src, size_t srcPitch, size_t srcLength,
                                           size_t rows, int16_t* dst, size_t dstPitch,
                                           size_t dstLength, uint32_t* scratch);
// Slot 65: 4 taps, rows of 16-bit sums, back to 8 bits.
void RuxVideoCommonScaleHorizontal4TapFrom16(const int16_t* src, size_t srcPitch, size_t srcLength,
                                             size_t rows, uint8_t* dst, size_t dstPitch,
                                             size_t dstLength, uint32_t* scratch);
// Slot 66: 2 taps, columns.
void RuxVideoCommonScaleVerticalBilinear(const uint8_t* src, int32_t srcPitch, size_t columns,
                                         size_t srcLength, uint8_t* dst, size_t dstPitch,
                                         size_t dstLength);
// Slot 67: 4 taps, columns.
void RuxVideoCommonScaleVertical4Tap(const uint8_t* src, int32_t srcPitch, size_t columns,
                                     size_t srcLength, uint8_t* dst, size_t dstPitch,
                                     size_t dstLength);
// Slot 68: 4 taps, columns, into 16-bit sums with the row extensions described above.
void RuxVideoCommonScaleVertical4TapTo16(const uint8_t* src, int32_t srcPitch, size_t columns,
                                         size_t srcLength, int16_t* dst, size_t dstPitch,
                                         size_t dstLength);
// Slot 69: 4 taps, columns of 16-bit sums, back to 8 bits.
void RuxVideoCommonScaleVertical4TapFrom16(const int16_t* src, int32_t srcPitch, size_t columns,
                                           size_t srcLength, uint8_t* dst, size_t dstPitch,
                                           size_t dstLength);

// Where output sample index of a resampler from srcLength to dstLength reads: base tap position
// (the floor of the centre, in source samples) and phase (sixteenths beyond it).
void RuxVideoCommonScalePosition(size_t srcLength, size_t dstLength, size_t index, int32_t* base,
                                 uint32_t* phase);

// The four tap weights (scale 32, b-1 to b+2) of a 4-tap output at a phase of 0..15.
const int32_t* RuxVideoCommonScaleWeights4(uint32_t phase);

// ---- Forms the table is filled from ----
void RuxVideoCommonScaleHorizontalBilinearPlain(const uint8_t*, size_t, size_t, size_t, uint8_t*,
                                                size_t, size_t, uint32_t*);
void RuxVideoCommonScaleHorizontal4TapPlain(const uint8_t*, size_t, size_t, size_t, uint8_t*,
                                            size_t, size_t, uint32_t*);
void RuxVideoCommonScaleHorizontal4TapTo16Plain(const uint8_t*, size_t, size_t, size_t, int16_t*,
                                                size_t, size_t, uint32_t*);
void RuxVideoCommonScaleHorizontal4TapFrom16Plain(const int16_t*, size_t, size_t, size_t, uint8_t*,
                                                  size_t, size_t, uint32_t*);
void RuxVideoCommonScaleVerticalBilinearPlain(const uint8_t*, int32_t, size_t, size_t, uint8_t*,
                                              size_t, size_t);
void RuxVideoCommonScaleVertical4TapPlain(const uint8_t*, int32_t, size_t, size_t, uint8_t*, size_t,
                                          size_t);
void RuxVideoCommonScaleVertical4TapTo16Plain(const uint8_t*, int32_t, size_t, size_t, int16_t*,
                                              size_t, size_t);
void RuxVideoCommonScaleVertical4TapFrom16Plain(const int16_t*, int32_t, size_t, size_t, uint8_t*,
                                                size_t, size_t);

void RuxVideoCommonScaleHorizontalBilinearSse2(const uint8_t*, size_t, size_t, size_t, uint8_t*,
                                               size_t, size_t, uint32_t*);
void RuxVideoCommonScaleHorizontal4TapSse2(const uint8_t*, size_t, size_t, size_t, uint8_t*, size_t,
                                           size_t, uint32_t*);
void RuxVideoCommonScaleHorizontal4TapTo16Sse2(const uint8_t*, size_t, size_t, size_t, int16_t*,
                                               size_t, size_t, uint32_t*);
void RuxVideoCommonScaleHorizontal4TapFrom16Sse2(const int16_t*, size_t, size_t, size_t, uint8_t*,
                                                 size_t, size_t, uint32_t*);
void RuxVideoCommonScaleVerticalBilinearSse2(const uint8_t*, int32_t, size_t, size_t, uint8_t*,
                                             size_t, size_t);
void RuxVideoCommonScaleVertical4TapSse2(const uint8_t*, int32_t, size_t, size_t, uint8_t*, size_t,
                                         size_t);
void RuxVideoCommonScaleVertical4TapTo16Sse2(const uint8_t*, int32_t, size_t, size_t, int16_t*,
                                             size_t, size_t);
void RuxVideoCommonScaleVertical4TapFrom16Sse2(const int16_t*, int32_t, size_t, size_t, uint8_t*,
                                               size_t, size_t);

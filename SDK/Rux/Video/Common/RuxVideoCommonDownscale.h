#pragma once
// Fixed-ratio downscalers of 8-bit planes: 2:1 with a smoothing filter, 2:1 by 2x2 means, 4:1 with
// a separable 1-3-3-1 filter and 4:3 by bilinear weights (slots 58-61 of the kernel table,
// RuxVideoCommon.h), and a 2:1 decimation without filtering.
//
// A plane is the address of its top-left sample and its pitch in bytes. Sizes are output sizes;
// the source must hold twice, four times or four thirds as many rows and columns. The weights of
// every filter sum to a power of two, so no result is clamped. Nothing is checked: the caller keeps
// within the limits below.

#include "RuxTypes.h"

typedef void (*RuxVideoDownscaleHalfKernel)(const uint8_t* src, size_t srcPitch, uint8_t* dst,
                                            size_t dstPitch, uint32_t width, uint32_t height,
                                            bool rowAbove, bool rowBelow);
typedef void (*RuxVideoDownscaleKernel)(const uint8_t* src, size_t srcPitch, uint8_t* dst,
                                        size_t dstPitch, uint32_t width, uint32_t height);
typedef void (*RuxVideoDownscaleQuarterKernel)(const uint8_t* src, size_t srcPitch, uint8_t* dst,
                                               size_t dstPitch, uint8_t* scratch, uint32_t width,
                                               uint32_t height);

// Slot 58. Output (i, j) weights source rows 2i-1..2i+2 and columns 2j-1..2j+2 with 1 2 2 1 /
// 2 11 11 2 / 2 11 11 2 / 1 2 2 1, rounded, /64. Columns outside the source repeat the edge
// column; row -1 (row 2h) is read from memory when rowAbove (rowBelow) is set and repeats row 0
// (row 2h-1) otherwise. Needs width >= 2, and height >= 1 with one flag clear, >= 2 with both.
void RuxVideoCommonDownscaleHalf(const uint8_t* src, size_t srcPitch, uint8_t* dst, size_t dstPitch,
                                 uint32_t width, uint32_t height, bool rowAbove, bool rowBelow);
// Slot 59: rounded mean of each 2x2 block.
void RuxVideoCommonDownscaleHalfBox(const uint8_t* src, size_t srcPitch, uint8_t* dst,
                                    size_t dstPitch, uint32_t width, uint32_t height);
// Slot 60: vertical then horizontal 1-3-3-1 taps, each pass rounded to 8 bits; scratch holds
// height x 4 width bytes.
void RuxVideoCommonDownscaleQuarter(const uint8_t* src, size_t srcPitch, uint8_t* dst,
                                    size_t dstPitch, uint8_t* scratch, uint32_t width,
                                    uint32_t height);
// Slot 61: each 4x4 source block gives 3x3 outputs; width and height multiples of 3.
void RuxVideoCommonDownscaleThreeQuarters(const uint8_t* src, size_t srcPitch, uint8_t* dst,
                                          size_t dstPitch, uint32_t width, uint32_t height);
// Output (i, j) = source (2i, 2j).
void RuxVideoCommonDecimateHalf(const uint8_t* src, size_t srcPitch, uint8_t* dst, size_t dstPitch,
                                uint32_t width, uint32_t height);

// ---- Forms the table is filled from ----
void RuxVideoCommonDownscaleHalfPlain(const uint8_t*, size_t, uint8_t*, size_t, uint32_t, uint32_t,
                                      bool, bool);
void RuxVideoCommonDownscaleHalfBoxPlain(const uint8_t*, size_t, uint8_t*, size_t, uint32_t,
                                         uint32_t);
void RuxVideoCommonDownscaleQuarterPlain(const uint8_t*, size_t, uint8_t*, size_t, uint8_t*,
                                         uint32_t, uint32_t);
void RuxVideoCommonDownscaleThreeQuartersPlain(const uint8_t*, size_t, uint8_t*, size_t, uint32_t,
                                               uint32_t);
void RuxVideoCommonDownscaleHalfSse2(const uint8_t*, size_t, uint8_t*, size_t, uint32_t, uint32_t,
                                     bool, bool);
void RuxVideoCommonDownscaleHalfBoxSse2(const uint8_t*, size_t, uint8_t*, size_t, uint32_t,
                                        uint32_t);
void RuxVideoCommonDownscaleHalfBoxAvx2(const uint8_t*, size_t, uint8_t*, size_t, uint32_t,
                                        uint32_t);
void RuxVideoCommonDownscaleThreeQuartersSse2(const uint8_t*, size_t, uint8_t*, size_t, uint32_t,
                                              uint32_t);
void RuxVideoCommonDownscaleQuarterSse2(const uint8_t*, size_t, uint8_t*, size_t, uint8_t*,
                                        uint32_t, uint32_t);

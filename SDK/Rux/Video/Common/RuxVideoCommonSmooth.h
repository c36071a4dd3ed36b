#pragma once
// Spatial filters of one 8-bit plane from a source region into a destination region of the same
// size (slots 70-73 of the kernel table, RuxVideoCommon.h): two 3x3 smoothing filters that treat
// the region's border differently, a 5x5 smoothing filter of adjustable strength and a sharpening
// filter that adds back the detail a 3x3 smoothing takes out.
//
// The 3x3 kernel is (8 P + the eight neighbours + 8) >> 4. Edge flags say whether the samples
// just outside that side of the region exist and may be read (the region is part of a larger
// picture); a false flag makes the side a border of the picture. Columns outside the region are
// read only by the 5x5 filter and only where its flags allow. Nothing is checked: slots 70 and 72
// need a width of at least 2, slots 71 and 73 at least 1, and slot 71 with both flags false and
// slot 73 a height of at least 2.

#include "RuxTypes.h"

typedef void (*RuxVideoSmoothKernel)(const uint8_t* src, size_t srcPitch, uint32_t width,
                                     uint32_t height, uint8_t* dst, size_t dstPitch, bool rowAbove,
                                     bool rowBelow);
typedef void (*RuxVideoSmooth5x5Kernel)(const uint8_t* src, size_t srcPitch, uint32_t width,
                                        uint32_t height, uint8_t* dst, size_t dstPitch,
                                        uint32_t unused, bool left, bool right, bool top,
                                        bool bottom, uint32_t strength);
typedef void (*RuxVideoSharpenKernel)(const uint8_t* src, size_t srcPitch, uint32_t width,
                                      uint32_t height, uint8_t* smoothed, size_t smoothedPitch,
                                      uint8_t* dst, size_t dstPitch, uint32_t shift);

// Slot 70: every sample filtered; at the border the kernel shrinks to the samples that exist
// (weights 3 P + five neighbours, or 2 P + two, or 4 P + 2 N/S + W + E on a border row). A height
// below 2 copies.
void RuxVideoCommonSmoothPlaneWithEdges(const uint8_t* src, size_t srcPitch, uint32_t width,
                                        uint32_t height, uint8_t* dst, size_t dstPitch,
                                        bool rowAbove, bool rowBelow);
// Slot 71: the first and last sample of every row, and a first (last) row without a row above
// (below), are copied; everything else gets the 3x3 kernel.
void RuxVideoCommonSmoothPlane(const uint8_t* src, size_t srcPitch, uint32_t width, uint32_t height,
                               uint8_t* dst, size_t dstPitch, bool rowAbove, bool rowBelow);
// Slot 72: out = (P (256 - 24 strength) + strength * (the 24 other samples of the 5x5 window) +
// 128) >> 8; bands of two samples along a side that does not exist are copied. Strengths above
// 10 give no meaningful result. A height below 2 copies.
void RuxVideoCommonSmoothPlane5x5(const uint8_t* src, size_t srcPitch, uint32_t width,
                                  uint32_t height, uint8_t* dst, size_t dstPitch, uint32_t unused,
                                  bool left, bool right, bool top, bool bottom, uint32_t strength);
// Slot 73: smooths the source into smoothed (3x3, border copied), then every inner sample becomes
// src + ((8 M - the eight neighbours in M) >> shift), limited to 0..255; the border is copied.
// dst may be src (sharpening in place); smoothed is a separate plane.
void RuxVideoCommonSharpenPlane(const uint8_t* src, size_t srcPitch, uint32_t width,
                                uint32_t height, uint8_t* smoothed, size_t smoothedPitch,
                                uint8_t* dst, size_t dstPitch, uint32_t shift);

// ---- Forms the table is filled from ----
void RuxVideoCommonSmoothPlaneWithEdgesPlain(const uint8_t*, size_t, uint32_t, uint32_t, uint8_t*,
                                             size_t, bool, bool);
void RuxVideoCommonSmoothPlanePlain(const uint8_t*, size_t, uint32_t, uint32_t, uint8_t*, size_t,
                                    bool, bool);
void RuxVideoCommonSmoothPlane5x5Plain(const uint8_t*, size_t, uint32_t, uint32_t, uint8_t*, size_t,
                                       uint32_t, bool, bool, bool, bool, uint32_t);
void RuxVideoCommonSharpenPlanePlain(const uint8_t*, size_t, uint32_t, uint32_t, uint8_t*, size_t,
                                     uint8_t*, size_t, uint32_t);
void RuxVideoCommonSmoothPlaneWithEdgesSse2(const uint8_t*, size_t, uint32_t, uint32_t, uint8_t*,
                                            size_t, bool, bool);
void RuxVideoCommonSmoothPlaneSse2(const uint8_t*, size_t, uint32_t, uint32_t, uint8_t*, size_t,
                                   bool, bool);
void RuxVideoCommonSmoothPlane5x5Sse2(const uint8_t*, size_t, uint32_t, uint32_t, uint8_t*, size_t,
                                      uint32_t, bool, bool, bool, bool, uint32_t);
void RuxVideoCommonSharpenPlaneSse2(const uint8_t*, size_t, uint32_t, uint32_t, uint8_t*, size_t,
                                    uint8_t*, size_t, uint32_t);

#pragma once
// Plane kernels that move samples without filtering (copy, mirror, rotate, split interleaved pairs,
// flip a YUV 4:2:0 image, unpack M420) and the one that averages row pairs: slots 0-6, 24 and 25 of
// the kernel table (RuxVideoCommon.h), plus a mirrored copy of a whole YUV 4:2:0 image.
//
// A plane is the address of its top-left sample and its pitch in bytes. Source pitches typed
// int32_t may be negative (the plane is walked upwards). Rotations are clockwise in degrees. The
// kernels check nothing: the caller sizes every plane for what the kernel writes and reads.

#include "RuxTypes.h"

typedef void (*RuxVideoPlaneKernel)(const uint8_t* src, int32_t srcPitch, uint8_t* dst,
                                    size_t dstPitch, uint32_t width, uint32_t height);
typedef void (*RuxVideoRotatePlaneKernel)(const uint8_t* src, int32_t srcPitch, uint8_t* dst,
                                          size_t dstPitch, uint32_t width, uint32_t height,
                                          uint32_t rotation);
typedef void (*RuxVideoSplitPlaneKernel)(const uint8_t* src, int32_t srcPitch, uint8_t* dstA,
                                         size_t dstAPitch, uint8_t* dstB, size_t dstBPitch,
                                         uint32_t widthInPairs, uint32_t height);
typedef void (*RuxVideoSplitPlaneRotatedKernel)(const uint8_t* src, int32_t srcPitch, uint8_t* dstA,
                                                size_t dstAPitch, uint8_t* dstB, size_t dstBPitch,
                                                uint32_t widthInPairs, uint32_t height,
                                                uint32_t rotation);
typedef void (*RuxVideoM420Kernel)(uint8_t* dstY, size_t dstYPitch, uint8_t* dstU, size_t dstUPitch,
                                   uint8_t* dstV, size_t dstVPitch, const uint8_t* src,
                                   int32_t groupPitch, uint32_t width, int32_t height);
typedef void (*RuxVideoFlipI420Kernel)(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch,
                                       uint8_t* v, size_t vPitch, uint32_t width, uint32_t height);

// Slot 0: height rows of width bytes.
void RuxVideoCommonCopyPlane(const uint8_t* src, int32_t srcPitch, uint8_t* dst, size_t dstPitch,
                             uint32_t width, uint32_t height);
// Slot 1: output row i (height rows) is the rounded-up mean of source rows 2i and 2i+1.
void RuxVideoCommonAverageRowPairs(const uint8_t* src, int32_t srcPitch, uint8_t* dst,
                                   size_t dstPitch, uint32_t width, uint32_t height);
// Slot 2: byte 2x of each source row to A(x), byte 2x+1 to B(x).
void RuxVideoCommonSplitPlane(const uint8_t* src, int32_t srcPitch, uint8_t* dstA, size_t dstAPitch,
                              uint8_t* dstB, size_t dstBPitch, uint32_t widthInPairs,
                              uint32_t height);
// Slot 3: each row mirrored left to right.
void RuxVideoCommonMirrorPlane(const uint8_t* src, int32_t srcPitch, uint8_t* dst, size_t dstPitch,
                               uint32_t width, uint32_t height);
// Slot 4: as slot 2, both outputs mirrored left to right.
void RuxVideoCommonSplitPlaneMirrored(const uint8_t* src, int32_t srcPitch, uint8_t* dstA,
                                      size_t dstAPitch, uint8_t* dstB, size_t dstBPitch,
                                      uint32_t widthInPairs, uint32_t height);
// Slot 5: rotation 0, 90, 180 or 270 (90 and 270 give a height x width plane); any other angle
// writes nothing. Rotation 0 onto the source itself does nothing.
void RuxVideoCommonRotatePlane(const uint8_t* src, int32_t srcPitch, uint8_t* dst, size_t dstPitch,
                               uint32_t width, uint32_t height, uint32_t rotation);
// Slot 6: as slot 2, each pair landing at its rotated position; 0, 90 and 180 select those
// rotations, any other value 270. A width or height of 0 writes nothing.
void RuxVideoCommonSplitPlaneRotated(const uint8_t* src, int32_t srcPitch, uint8_t* dstA,
                                     size_t dstAPitch, uint8_t* dstB, size_t dstBPitch,
                                     uint32_t widthInPairs, uint32_t height, uint32_t rotation);
// Slot 24: |height| / 2 groups of (luma row, luma row width bytes later, interleaved U/V row 2 x
// width bytes later), groupPitch apart, to two Y rows and one U and one V row of width / 2 each.
// A negative height is a bottom-up source: the last group is read first and the second luma row
// of each group first, so the output is upright. An odd last row is not written.
void RuxVideoCommonM420ToI420(uint8_t* dstY, size_t dstYPitch, uint8_t* dstU, size_t dstUPitch,
                              uint8_t* dstV, size_t dstVPitch, const uint8_t* src,
                              int32_t groupPitch, uint32_t width, int32_t height);
// Slot 25: turns the image upside down in place: height / 2 luma row swaps; with a height of at
// least 4 the chroma planes, taken as height / 2 rows of width / 2, likewise.
void RuxVideoCommonFlipI420(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch, uint8_t* v,
                            size_t vPitch, uint32_t width, uint32_t height);
// Mirrored copy of a YUV 4:2:0 image: |height| luma rows, and height / 2 chroma rows (a positive
// height) or (|height| + 1) / 2 (a negative one, which reads every plane bottom-up).
void RuxVideoCommonMirrorI420(const uint8_t* srcY, int32_t srcYPitch, const uint8_t* srcU,
                              int32_t srcUPitch, const uint8_t* srcV, int32_t srcVPitch,
                              uint8_t* dstY, size_t dstYPitch, uint8_t* dstU, size_t dstUPitch,
                              uint8_t* dstV, size_t dstVPitch, uint32_t width, int32_t height);

// ---- Forms the table is filled from ----
void RuxVideoCommonCopyPlanePlain(const uint8_t*, int32_t, uint8_t*, size_t, uint32_t, uint32_t);
void RuxVideoCommonAverageRowPairsPlain(const uint8_t*, int32_t, uint8_t*, size_t, uint32_t,
                                        uint32_t);
void RuxVideoCommonSplitPlanePlain(const uint8_t*, int32_t, uint8_t*, size_t, uint8_t*, size_t,
                                   uint32_t, uint32_t);
void RuxVideoCommonMirrorPlanePlain(const uint8_t*, int32_t, uint8_t*, size_t, uint32_t, uint32_t);
void RuxVideoCommonSplitPlaneMirroredPlain(const uint8_t*, int32_t, uint8_t*, size_t, uint8_t*,
                                           size_t, uint32_t, uint32_t);
void RuxVideoCommonRotatePlanePlain(const uint8_t*, int32_t, uint8_t*, size_t, uint32_t, uint32_t,
                                    uint32_t);
void RuxVideoCommonSplitPlaneRotatedPlain(const uint8_t*, int32_t, uint8_t*, size_t, uint8_t*,
                                          size_t, uint32_t, uint32_t, uint32_t);
void RuxVideoCommonM420ToI420Plain(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                   const uint8_t*, int32_t, uint32_t, int32_t);
void RuxVideoCommonFlipI420Plain(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t, uint32_t,
                                 uint32_t);

// Processor-level forms (their own files, compiled with that level's flags).
void RuxVideoCommonCopyPlaneSse2(const uint8_t*, int32_t, uint8_t*, size_t, uint32_t, uint32_t);
void RuxVideoCommonAverageRowPairsSse2(const uint8_t*, int32_t, uint8_t*, size_t, uint32_t,
                                       uint32_t);
void RuxVideoCommonSplitPlaneSse2(const uint8_t*, int32_t, uint8_t*, size_t, uint8_t*, size_t,
                                  uint32_t, uint32_t);
void RuxVideoCommonRotatePlaneSse2(const uint8_t*, int32_t, uint8_t*, size_t, uint32_t, uint32_t,
                                   uint32_t);
void RuxVideoCommonSplitPlaneRotatedSse2(const uint8_t*, int32_t, uint8_t*, size_t, uint8_t*,
                                         size_t, uint32_t, uint32_t, uint32_t);
void RuxVideoCommonM420ToI420Sse2(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                  const uint8_t*, int32_t, uint32_t, int32_t);
void RuxVideoCommonFlipI420Sse2(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t, uint32_t,
                                uint32_t);
void RuxVideoCommonSplitPlaneSsse3(const uint8_t*, int32_t, uint8_t*, size_t, uint8_t*, size_t,
                                   uint32_t, uint32_t);
void RuxVideoCommonM420ToI420Ssse3(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                   const uint8_t*, int32_t, uint32_t, int32_t);

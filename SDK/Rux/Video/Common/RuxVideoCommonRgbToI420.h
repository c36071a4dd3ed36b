#pragma once
// Packed RGB to planar YUV 4:2:0, studio range: slots 7, 9, 11, 13, 15, 17 and 18 of the kernel
// table (RuxVideoCommon.h), plus a 4-byte kernel that takes its matrix from the caller.
//
// Sources are rows of 4-byte (slots 7-15, the matrix kernel) or 3-byte (slots 17, 18) pixels,
// srcPitch apart (a signed step); a fourth byte is ignored. A negative height is a bottom-up
// source: the first output row comes from the source row |height| - 1 pitches below src. The output
// is written as if the source were extended to even size, so the Y plane needs the width and
// height rounded up to even and U and V (width + 1) / 2 by (|height| + 1) / 2 samples:
// - Y = 16 + ((wR R + wG G + wB B) >> 8) per pixel, the last odd column and row repeated.
// - 4-byte kernels: each 2 x 2 block's R, G and B are averaged (columns first, each step rounded
//   up) before its U and V are computed; an odd last column or row averages only what exists.
// - 3-byte kernels: U and V are computed per pixel and then averaged; an odd corner repeats the Y
//   of the row above and takes the mean of the chroma above and to the left, and where neither
//   exists (a width or height of 1) comes from the corner pixel itself.
// Width and height must not be 0; nothing is checked.

#include "RuxTypes.h"

// Nine factors in three rows (Y, U, V); within a row they apply to pixel bytes 2, 1 and 0 (R, G, B
// of pixels stored B, G, R, A).
struct RuxVideoCommonRgbToYuvMatrix
{
    int32_t m[9];
};

typedef void (*RuxVideoRgbToI420Kernel)(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch,
                                        uint8_t* v, size_t vPitch, const uint8_t* src,
                                        int32_t srcPitch, uint32_t width, int32_t height);

// Slot 7: bytes A, B, G, R; BT.601.
void RuxVideoCommonAbgrToI420(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch, uint8_t* v,
                              size_t vPitch, const uint8_t* src, int32_t srcPitch, uint32_t width,
                              int32_t height);
// Slot 9: bytes A, R, G, B; BT.601.
void RuxVideoCommonArgbToI420(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch, uint8_t* v,
                              size_t vPitch, const uint8_t* src, int32_t srcPitch, uint32_t width,
                              int32_t height);
// Slot 11: bytes B, G, R, A; BT.709.
void RuxVideoCommonBgraToI420Bt709(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch, uint8_t* v,
                                   size_t vPitch, const uint8_t* src, int32_t srcPitch,
                                   uint32_t width, int32_t height);
// Slot 13: bytes B, G, R, A; BT.601.
void RuxVideoCommonBgraToI420(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch, uint8_t* v,
                              size_t vPitch, const uint8_t* src, int32_t srcPitch, uint32_t width,
                              int32_t height);
// Slot 15: bytes R, G, B, A; BT.601.
void RuxVideoCommonRgbaToI420(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch, uint8_t* v,
                              size_t vPitch, const uint8_t* src, int32_t srcPitch, uint32_t width,
                              int32_t height);
// Slot 17: 3-byte pixels R, G, B; BT.601, chroma per pixel.
void RuxVideoCommonRgb24ToI420(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch, uint8_t* v,
                               size_t vPitch, const uint8_t* src, int32_t srcPitch, uint32_t width,
                               int32_t height);
// Slot 18: 3-byte pixels B, G, R; BT.601, chroma per pixel.
void RuxVideoCommonBgr24ToI420(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch, uint8_t* v,
                               size_t vPitch, const uint8_t* src, int32_t srcPitch, uint32_t width,
                               int32_t height);
// 4-byte pixels with the caller's matrix; Y, U and V are written as the low 8 bits.
void RuxVideoCommonBgraToI420WithMatrix(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch,
                                        uint8_t* v, size_t vPitch, const uint8_t* src,
                                        int32_t srcPitch, uint32_t width, int32_t height,
                                        const RuxVideoCommonRgbToYuvMatrix* matrix);

// ---- Forms the table is filled from ----
void RuxVideoCommonAbgrToI420Plain(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                   const uint8_t*, int32_t, uint32_t, int32_t);
void RuxVideoCommonArgbToI420Plain(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                   const uint8_t*, int32_t, uint32_t, int32_t);
void RuxVideoCommonBgraToI420Bt709Plain(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                        const uint8_t*, int32_t, uint32_t, int32_t);
void RuxVideoCommonBgraToI420Plain(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                   const uint8_t*, int32_t, uint32_t, int32_t);
void RuxVideoCommonRgbaToI420Plain(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                   const uint8_t*, int32_t, uint32_t, int32_t);
void RuxVideoCommonRgb24ToI420Plain(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                    const uint8_t*, int32_t, uint32_t, int32_t);
void RuxVideoCommonBgr24ToI420Plain(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                    const uint8_t*, int32_t, uint32_t, int32_t);

// Processor-level forms (their own file, compiled with that level's flags).
void RuxVideoCommonAbgrToI420Sse2(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                  const uint8_t*, int32_t, uint32_t, int32_t);
void RuxVideoCommonArgbToI420Sse2(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                  const uint8_t*, int32_t, uint32_t, int32_t);
void RuxVideoCommonBgraToI420Bt709Sse2(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                       const uint8_t*, int32_t, uint32_t, int32_t);
void RuxVideoCommonBgraToI420Sse2(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                  const uint8_t*, int32_t, uint32_t, int32_t);
void RuxVideoCommonRgbaToI420Sse2(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                  const uint8_t*, int32_t, uint32_t, int32_t);
void RuxVideoCommonRgb24ToI420Sse2(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                   const uint8_t*, int32_t, uint32_t, int32_t);
void RuxVideoCommonBgr24ToI420Sse2(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                   const uint8_t*, int32_t, uint32_t, int32_t);

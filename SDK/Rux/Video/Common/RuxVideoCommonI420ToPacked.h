#pragma once
// YUV 4:2:0 written out as 32-bit pixels or as packed 4:2:2, optionally dithered: slots 8, 10, 12,
// 14, 16, 20 and 22 of the kernel table (RuxVideoCommon.h), plus a 32-bit kernel that takes its
// coefficients from the caller.
//
// Sources are three planes, chroma at half width and half height, each 2 x 2 block of luma sharing
// one U and one V. Only whole 2 x 2 blocks are written: an odd last row or column of the
// destination keeps its bytes. Each destination row holds 4 x width bytes, dstPitch apart.
//
// Dither level 0 converts the samples as they are. Levels 1 to 3 add noise from a fixed table to
// every sample first (chroma half as much as luma), at start positions drawn from RuxRandomGetBytes
// on each call, so two dithered calls on one picture differ.

#include "RuxTypes.h"

// Nine factors in three rows of (luma gain, U factor, V factor), for output bytes 2, 1 and 0 in
// that order. With Yg the first row's luma gain, byte k = clamp((Y x Yg) >> 8 + ((Uk (U - 128) +
// Vk (V - 128) - 16 Yk + 128) >> 8)); byte 3 is 255.
struct RuxVideoCommonYuvToRgbMatrix
{
    int32_t m[9];
};

typedef void (*RuxVideoI420ToPackedKernel)(const uint8_t* y, size_t yPitch, const uint8_t* u,
                                           size_t uPitch, const uint8_t* v, size_t vPitch,
                                           uint8_t* dst, size_t dstPitch, size_t width,
                                           size_t height, uint32_t ditherLevel);

// Slot 8: bytes A, B, G, R. Slots 8, 10, 14 and 16 use Y' = 149 Y / 128, B = Y' + 129 U / 64 -
// 277, G = Y' + 135 - ((52 V + 25 U) >> 6), R = Y' + ((204 V) >> 7) - 223, each limited to 0..255.
void RuxVideoCommonI420ToAbgr(const uint8_t* y, size_t yPitch, const uint8_t* u, size_t uPitch,
                              const uint8_t* v, size_t vPitch, uint8_t* dst, size_t dstPitch,
                              size_t width, size_t height, uint32_t ditherLevel);
// Slot 10: bytes A, R, G, B.
void RuxVideoCommonI420ToArgb(const uint8_t* y, size_t yPitch, const uint8_t* u, size_t uPitch,
                              const uint8_t* v, size_t vPitch, uint8_t* dst, size_t dstPitch,
                              size_t width, size_t height, uint32_t ditherLevel);
// Slot 12: bytes B, G, R, A with B = Y' + 135 U / 64 - 289, G = Y' + 78 - ((34 V + 14 U) >> 6),
// R = Y' + 229 V / 128 - 248.
void RuxVideoCommonI420ToBgraBt709(const uint8_t* y, size_t yPitch, const uint8_t* u, size_t uPitch,
                                   const uint8_t* v, size_t vPitch, uint8_t* dst, size_t dstPitch,
                                   size_t width, size_t height, uint32_t ditherLevel);
// Slot 14: bytes B, G, R, A.
void RuxVideoCommonI420ToBgra(const uint8_t* y, size_t yPitch, const uint8_t* u, size_t uPitch,
                              const uint8_t* v, size_t vPitch, uint8_t* dst, size_t dstPitch,
                              size_t width, size_t height, uint32_t ditherLevel);
// Slot 16: bytes R, G, B, A.
void RuxVideoCommonI420ToRgba(const uint8_t* y, size_t yPitch, const uint8_t* u, size_t uPitch,
                              const uint8_t* v, size_t vPitch, uint8_t* dst, size_t dstPitch,
                              size_t width, size_t height, uint32_t ditherLevel);
// Slot 20: each pixel pair as Y0, U, Y1, V; both rows of a block carry its U and V.
void RuxVideoCommonI420ToYuyv(const uint8_t* y, size_t yPitch, const uint8_t* u, size_t uPitch,
                              const uint8_t* v, size_t vPitch, uint8_t* dst, size_t dstPitch,
                              size_t width, size_t height, uint32_t ditherLevel);
// Slot 22: each pixel pair as U, Y0, V, Y1.
void RuxVideoCommonI420ToUyvy(const uint8_t* y, size_t yPitch, const uint8_t* u, size_t uPitch,
                              const uint8_t* v, size_t vPitch, uint8_t* dst, size_t dstPitch,
                              size_t width, size_t height, uint32_t ditherLevel);
// 32-bit pixels from the caller's coefficients.
void RuxVideoCommonI420ToRgb32WithMatrix(const uint8_t* y, size_t yPitch, const uint8_t* u,
                                         size_t uPitch, const uint8_t* v, size_t vPitch,
                                         uint8_t* dst, size_t dstPitch, size_t width, size_t height,
                                         const RuxVideoCommonYuvToRgbMatrix* matrix,
                                         uint32_t ditherLevel);

// ---- Forms the table is filled from ----
void RuxVideoCommonI420ToAbgrPlain(const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*,
                                   size_t, uint8_t*, size_t, size_t, size_t, uint32_t);
void RuxVideoCommonI420ToArgbPlain(const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*,
                                   size_t, uint8_t*, size_t, size_t, size_t, uint32_t);
void RuxVideoCommonI420ToBgraBt709Plain(const uint8_t*, size_t, const uint8_t*, size_t,
                                        const uint8_t*, size_t, uint8_t*, size_t, size_t, size_t,
                                        uint32_t);
void RuxVideoCommonI420ToBgraPlain(const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*,
                                   size_t, uint8_t*, size_t, size_t, size_t, uint32_t);
void RuxVideoCommonI420ToRgbaPlain(const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*,
                                   size_t, uint8_t*, size_t, size_t, size_t, uint32_t);
void RuxVideoCommonI420ToYuyvPlain(const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*,
                                   size_t, uint8_t*, size_t, size_t, size_t, uint32_t);
void RuxVideoCommonI420ToUyvyPlain(const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*,
                                   size_t, uint8_t*, size_t, size_t, size_t, uint32_t);
void RuxVideoCommonI420ToAbgrSse2(const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*,
                                  size_t, uint8_t*, size_t, size_t, size_t, uint32_t);
void RuxVideoCommonI420ToArgbSse2(const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*,
                                  size_t, uint8_t*, size_t, size_t, size_t, uint32_t);
void RuxVideoCommonI420ToBgraBt709Sse2(const uint8_t*, size_t, const uint8_t*, size_t,
                                       const uint8_t*, size_t, uint8_t*, size_t, size_t, size_t,
                                       uint32_t);
void RuxVideoCommonI420ToBgraSse2(const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*,
                                  size_t, uint8_t*, size_t, size_t, size_t, uint32_t);
void RuxVideoCommonI420ToRgbaSse2(const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*,
                                  size_t, uint8_t*, size_t, size_t, size_t, uint32_t);
void RuxVideoCommonI420ToYuyvSse2(const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*,
                                  size_t, uint8_t*, size_t, size_t, size_t, uint32_t);
void RuxVideoCommonI420ToUyvySse2(const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*,
                                  size_t, uint8_t*, size_t, size_t, size_t, uint32_t);

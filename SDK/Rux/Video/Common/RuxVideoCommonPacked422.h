#pragma once
// Packed YUV 4:2:2 (two pixels in four bytes sharing one U and one V) to planar YUV 4:2:0: slots
// 19, 21, 23, 26 and 27 of the kernel table (RuxVideoCommon.h), plus a packer of planar YUV 4:2:0
// into YUYV with two's-complement chroma.
//
// Sources are rows of width / 2 pixel pairs (a last odd pixel is not converted), srcPitch apart;
// the pitch is a signed step. A negative height is a bottom-up source: the first output row comes
// from the source row |height| - 1 pitches below src. Each pair of source rows gives two Y rows
// and one chroma row, the chroma of the two rows averaged (rounded up); an odd last row gives its
// Y to both output rows and its own chroma unaveraged, so the Y plane needs the height rounded up
// to even. Nothing is checked: the caller sizes every plane.

#include "RuxTypes.h"

typedef void (*RuxVideoPackedToI420Kernel)(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch,
                                           uint8_t* v, size_t vPitch, const uint8_t* src,
                                           int32_t srcPitch, uint32_t width, int32_t height);
typedef void (*RuxVideoPackedToI420RotatedKernel)(uint8_t* y, size_t yPitch, uint8_t* u,
                                                  size_t uPitch, uint8_t* v, size_t vPitch,
                                                  const uint8_t* src, int32_t srcPitch,
                                                  uint32_t width, int32_t height, int32_t rotation);

// Slot 19: bytes Y0, U, Y1, V.
void RuxVideoCommonYuyvToI420(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch, uint8_t* v,
                              size_t vPitch, const uint8_t* src, int32_t srcPitch, uint32_t width,
                              int32_t height);
// Slot 21: bytes U, Y0, V, Y1.
void RuxVideoCommonUyvyToI420(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch, uint8_t* v,
                              size_t vPitch, const uint8_t* src, int32_t srcPitch, uint32_t width,
                              int32_t height);
// Slot 23: YUYV with full-range luma (to ((Y x 220) >> 8) + 16) and two's-complement chroma (to
// ((c x 113) >> 7) + 128 before averaging).
void RuxVideoCommonSignedYuyvToI420(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch,
                                    uint8_t* v, size_t vPitch, const uint8_t* src, int32_t srcPitch,
                                    uint32_t width, int32_t height);
// Slots 26 and 27: as slots 19 and 21, then rotated clockwise: 0, 90 and 180 select those
// rotations, any other value 270. With H2 the height rounded up to even, 90 and 270 give a Y plane
// H2 wide and width high.
void RuxVideoCommonYuyvToI420Rotated(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch,
                                     uint8_t* v, size_t vPitch, const uint8_t* src,
                                     int32_t srcPitch, uint32_t width, int32_t height,
                                     int32_t rotation);
void RuxVideoCommonUyvyToI420Rotated(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch,
                                     uint8_t* v, size_t vPitch, const uint8_t* src,
                                     int32_t srcPitch, uint32_t width, int32_t height,
                                     int32_t rotation);
// Planar YUV 4:2:0 to YUYV rows of 2 x width bytes, luma unchanged and each chroma sample c as the
// low 8 bits of (145 x (c - 128)) >> 7. Only whole row pairs and pixel pairs are written.
void RuxVideoCommonI420ToSignedYuyv(const uint8_t* y, size_t yPitch, const uint8_t* u,
                                    size_t uPitch, const uint8_t* v, size_t vPitch, uint8_t* dst,
                                    size_t dstPitch, uint32_t width, uint32_t height);

// ---- Forms the table is filled from ----
void RuxVideoCommonYuyvToI420Plain(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                   const uint8_t*, int32_t, uint32_t, int32_t);
void RuxVideoCommonUyvyToI420Plain(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                   const uint8_t*, int32_t, uint32_t, int32_t);
void RuxVideoCommonSignedYuyvToI420Plain(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                         const uint8_t*, int32_t, uint32_t, int32_t);
void RuxVideoCommonYuyvToI420RotatedPlain(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                          const uint8_t*, int32_t, uint32_t, int32_t, int32_t);
void RuxVideoCommonUyvyToI420RotatedPlain(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                          const uint8_t*, int32_t, uint32_t, int32_t, int32_t);

// Processor-level forms (their own files, compiled with that level's flags).
void RuxVideoCommonYuyvToI420Sse2(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                  const uint8_t*, int32_t, uint32_t, int32_t);
void RuxVideoCommonUyvyToI420Sse2(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                  const uint8_t*, int32_t, uint32_t, int32_t);
void RuxVideoCommonSignedYuyvToI420Sse2(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                        const uint8_t*, int32_t, uint32_t, int32_t);
void RuxVideoCommonYuyvToI420RotatedSse2(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                         const uint8_t*, int32_t, uint32_t, int32_t, int32_t);
void RuxVideoCommonUyvyToI420RotatedSse2(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                         const uint8_t*, int32_t, uint32_t, int32_t, int32_t);
void RuxVideoCommonYuyvToI420Ssse3(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                   const uint8_t*, int32_t, uint32_t, int32_t);
void RuxVideoCommonUyvyToI420Ssse3(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                   const uint8_t*, int32_t, uint32_t, int32_t);

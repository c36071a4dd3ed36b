#pragma once
// A whole YUV 4:2:0 image written into a caller's buffer as 32-bit pixels or packed 4:2:2, rows
// top-down pitch bytes apart. Each answers the buffer, or null without writing anything when a row
// of pitch bytes cannot hold the image's width (4 bytes a pixel, 2 for the 4:2:2 outputs); the
// caller guarantees the buffer holds the image's height in rows. Dither 0 converts the samples as
// they are; 1 to 3 add growing noise drawn afresh on each call. Only whole 2 x 2 blocks are
// written, so an odd last row or column of the buffer keeps its bytes.

#include "RuxVideoCommonI420ToPacked.h"
#include "RuxYuv420Image.h"

// Bytes 255, R, G, B.
uint8_t* RuxYuv420ImageToARGB(const RuxYuv420Image* image, uint8_t* buffer, size_t pitch,
                              int32_t dither);
// Bytes 255, B, G, R.
uint8_t* RuxYuv420ImageToRgb32(const RuxYuv420Image* image, uint8_t* buffer, size_t pitch,
                               int32_t dither);
// Bytes B, G, R, 255.
uint8_t* RuxYuv420ImageToBGRA(const RuxYuv420Image* image, uint8_t* buffer, size_t pitch,
                              int32_t dither);
// Bytes B, G, R, 255 with BT.709 coefficients.
uint8_t* RuxYuv420ImageToBGRA709(const RuxYuv420Image* image, uint8_t* buffer, size_t pitch,
                                 int32_t dither);
// Bytes R, G, B, 255.
uint8_t* RuxYuv420ImageToRGBA(const RuxYuv420Image* image, uint8_t* buffer, size_t pitch,
                              int32_t dither);
// U, Y0, V, Y1 and Y0, U, Y1, V per pixel pair.
uint8_t* RuxYuv420ImageToUYVY(const RuxYuv420Image* image, uint8_t* buffer, size_t pitch,
                              int32_t dither);
uint8_t* RuxYuv420ImageToYUYV(const RuxYuv420Image* image, uint8_t* buffer, size_t pitch,
                              int32_t dither);
// B, G, R, 255 from the caller's coefficients.
uint8_t* RuxYuv420ImageToBGRAWithMatrix(const RuxYuv420Image* image, uint8_t* buffer, size_t pitch,
                                        const RuxVideoCommonYuvToRgbMatrix* matrix, int32_t dither);

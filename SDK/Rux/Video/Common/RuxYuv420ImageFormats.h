#pragma once
// Pictures in any accepted pixel format into a new YUV 4:2:0 image: one constructor per source
// layout, and the general converter that cuts a crop rectangle out of a picture, sets bottom-up
// rows upright, rotates by a quarter-turn multiple and reduces to 75, 50 or 25 per cent followed by
// a centred crop to an exact output size.
//
// Packed sources: data is the first stored row, pitch the byte distance between stored rows, only
// the magnitude of the width is used, and a negative height means the rows are stored bottom-up
// (the result is upright). Every constructor answers the image or null (nothing constructed), and
// leaves every sample of the image written (RuxYuv420Convert.h).

#include "RuxMediaFormat.h"
#include "RuxVideoFrame.h"
#include "RuxYuv420Convert.h"

// ---- Per-format constructors ----
// Y0 U Y1 V.
RuxYuv420Image* RuxYuv420ImageConstructFromYUYV(RuxYuv420Image* image, const uint8_t* data,
                                                int32_t pitch, int32_t width, int32_t height,
                                                RuxAllocator* bufferAllocator,
                                                RuxAllocator* allocator);
RuxYuv420Image* RuxYuv420ImageConstructFromYUY2(RuxYuv420Image* image, const uint8_t* data,
                                                int32_t pitch, int32_t width, int32_t height,
                                                RuxAllocator* bufferAllocator,
                                                RuxAllocator* allocator);
RuxYuv420Image* RuxYuv420ImageConstructFromYUY2Rotated(RuxYuv420Image* image, const uint8_t* data,
                                                       int32_t pitch, int32_t width, int32_t height,
                                                       uint32_t rotation,
                                                       RuxAllocator* bufferAllocator,
                                                       RuxAllocator* allocator);
// U Y0 V Y1.
RuxYuv420Image* RuxYuv420ImageConstructFromUYVY(RuxYuv420Image* image, const uint8_t* data,
                                                int32_t pitch, int32_t width, int32_t height,
                                                RuxAllocator* bufferAllocator,
                                                RuxAllocator* allocator);
RuxYuv420Image* RuxYuv420ImageConstructFrom2vuy(RuxYuv420Image* image, const uint8_t* data,
                                                int32_t pitch, int32_t width, int32_t height,
                                                RuxAllocator* bufferAllocator,
                                                RuxAllocator* allocator);
// 32-bit pixels, bytes in memory order as named; BYR2 is B G R A.
RuxYuv420Image* RuxYuv420ImageConstructFromBGRA(RuxYuv420Image* image, const uint8_t* data,
                                                int32_t pitch, int32_t width, int32_t height,
                                                RuxAllocator* bufferAllocator,
                                                RuxAllocator* allocator);
RuxYuv420Image* RuxYuv420ImageConstructFromBYR2(RuxYuv420Image* image, const uint8_t* data,
                                                int32_t pitch, int32_t width, int32_t height,
                                                RuxAllocator* bufferAllocator,
                                                RuxAllocator* allocator);
RuxYuv420Image* RuxYuv420ImageConstructFromRGBA(RuxYuv420Image* image, const uint8_t* data,
                                                int32_t pitch, int32_t width, int32_t height,
                                                RuxAllocator* bufferAllocator,
                                                RuxAllocator* allocator);
RuxYuv420Image* RuxYuv420ImageConstructFromARGB(RuxYuv420Image* image, const uint8_t* data,
                                                int32_t pitch, int32_t width, int32_t height,
                                                RuxAllocator* bufferAllocator,
                                                RuxAllocator* allocator);
RuxYuv420Image* RuxYuv420ImageConstructFromABGR(RuxYuv420Image* image, const uint8_t* data,
                                                int32_t pitch, int32_t width, int32_t height,
                                                RuxAllocator* bufferAllocator,
                                                RuxAllocator* allocator);
RuxYuv420Image* RuxYuv420ImageConstructFromBGRA709(RuxYuv420Image* image, const uint8_t* data,
                                                   int32_t pitch, int32_t width, int32_t height,
                                                   RuxAllocator* bufferAllocator,
                                                   RuxAllocator* allocator);
// 24-bit pixels: R G B ("raw ") and B G R ("24BG").
RuxYuv420Image* RuxYuv420ImageConstructFromRaw(RuxYuv420Image* image, const uint8_t* data,
                                               int32_t pitch, int32_t width, int32_t height,
                                               RuxAllocator* bufferAllocator,
                                               RuxAllocator* allocator);
RuxYuv420Image* RuxYuv420ImageConstructFrom24BG(RuxYuv420Image* image, const uint8_t* data,
                                                int32_t pitch, int32_t width, int32_t height,
                                                RuxAllocator* bufferAllocator,
                                                RuxAllocator* allocator);
// Bayer mosaic, blue first, one byte per sample.
RuxYuv420Image* RuxYuv420ImageConstructFromBYR1(RuxYuv420Image* image, const uint8_t* data,
                                                int32_t pitch, int32_t width, int32_t height,
                                                RuxAllocator* bufferAllocator,
                                                RuxAllocator* allocator);
// Y plane and a plane of chroma pairs (U, V for NV12; V, U for NV21) sharing one pitch.
RuxYuv420Image* RuxYuv420ImageConstructFromNV12(RuxYuv420Image* image, const uint8_t* y,
                                                const uint8_t* uv, int32_t pitch, int32_t width,
                                                int32_t height, RuxAllocator* bufferAllocator,
                                                RuxAllocator* allocator);
RuxYuv420Image* RuxYuv420ImageConstructFromNV21(RuxYuv420Image* image, const uint8_t* y,
                                                const uint8_t* vu, int32_t pitch, int32_t width,
                                                int32_t height, RuxAllocator* bufferAllocator,
                                                RuxAllocator* allocator);

// As NV12 and NV21, mirrored left to right.
RuxYuv420Image* RuxYuv420ImageConstructFromNV12Mirrored(RuxYuv420Image* image, const uint8_t* y,
                                                        const uint8_t* uv, int32_t pitch,
                                                        int32_t width, int32_t height,
                                                        RuxAllocator* bufferAllocator,
                                                        RuxAllocator* allocator);
RuxYuv420Image* RuxYuv420ImageConstructFromNV21Mirrored(RuxYuv420Image* image, const uint8_t* y,
                                                        const uint8_t* vu, int32_t pitch,
                                                        int32_t width, int32_t height,
                                                        RuxAllocator* bufferAllocator,
                                                        RuxAllocator* allocator);

// YUYV with full-range luma and two's-complement chroma.
RuxYuv420Image* RuxYuv420ImageConstructFromSignedYUYV(RuxYuv420Image* image, const uint8_t* data,
                                                      int32_t pitch, int32_t width, int32_t height,
                                                      RuxAllocator* bufferAllocator,
                                                      RuxAllocator* allocator);
// Planar 4:2:2 (chroma half width, full height), each plane with its own pitch; the chroma row
// pairs are averaged.
RuxYuv420Image* RuxYuv420ImageConstructFromI422Planes(RuxYuv420Image* image, const uint8_t* y,
                                                      int32_t yPitch, const uint8_t* u,
                                                      int32_t uPitch, const uint8_t* v,
                                                      int32_t vPitch, int32_t width, int32_t height,
                                                      RuxAllocator* bufferAllocator,
                                                      RuxAllocator* allocator);
// One contiguous 4:2:2 buffer: Y with pitch |width|, U at |width| x |height| with pitch
// |width| / 2, V |width| x |height| / 2 bytes after U.
RuxYuv420Image* RuxYuv420ImageConstructFromI422Buffer(RuxYuv420Image* image, const uint8_t* data,
                                                      int32_t width, int32_t height,
                                                      RuxAllocator* bufferAllocator,
                                                      RuxAllocator* allocator);
// Three 4:2:0 planes, mirrored left to right.
RuxYuv420Image* RuxYuv420ImageConstructFromI420PlanesMirrored(
    RuxYuv420Image* image, const uint8_t* y, int32_t yPitch, const uint8_t* u, int32_t uPitch,
    const uint8_t* v, int32_t vPitch, int32_t width, int32_t height, RuxAllocator* bufferAllocator,
    RuxAllocator* allocator);

// ---- General converter ----
// data is a RuxYuv420Image for "*420", else the first stored byte of the picture; pitch is the
// source row in pixels. A negative crop x or y centres the rectangle on that axis. Percentage 100,
// 75, 50 or 25; below 100 the reduced image is cropped, centred, to the output size, given in the
// picture's own orientation (a quarter turn exchanges it, as the image's sides). Rotation 0, 90,
// 180 or 270 clockwise. "M420" converts only the whole picture.
RuxYuv420Image* RuxYuv420ImageConstructUsingMediaFormatEx(
    RuxYuv420Image* image, const RuxMediaFormat* format, const void* data, uint32_t pitch,
    int32_t width, int32_t height, int32_t cropWidth, int32_t cropHeight, int32_t cropX,
    int32_t cropY, int32_t percentage, int32_t outputWidth, int32_t outputHeight, uint32_t rotation,
    RuxAllocator* bufferAllocator, RuxAllocator* allocator);
RuxYuv420Image* RuxYuv420ImageConstructUsingMediaFormat(
    RuxYuv420Image* image, const RuxMediaFormat* format, const void* data, uint32_t pitch,
    int32_t width, int32_t height, RuxAllocator* bufferAllocator, RuxAllocator* allocator);
RuxYuv420Image* RuxYuv420ImageConstructUsingMediaFormatCropped(
    RuxYuv420Image* image, const RuxMediaFormat* format, const void* data, uint32_t pitch,
    int32_t width, int32_t height, int32_t cropWidth, int32_t cropHeight, int32_t cropX,
    int32_t cropY, RuxAllocator* bufferAllocator, RuxAllocator* allocator);
RuxYuv420Image* RuxYuv420ImageConstructUsingMediaFormatTransformed(
    RuxYuv420Image* image, const RuxMediaFormat* format, const void* data, uint32_t pitch,
    int32_t width, int32_t height, int32_t cropWidth, int32_t cropHeight, int32_t cropX,
    int32_t cropY, int32_t percentage, uint32_t rotation, RuxAllocator* bufferAllocator,
    RuxAllocator* allocator);

// A frame's payload with its own rotation; the planes' allocator is the malloc allocator.
RuxYuv420Image* RuxYuv420ImageConstructFromVideoFrame(RuxYuv420Image* image,
                                                      const RuxVideoFrame* frame,
                                                      RuxAllocator* allocator);
// outputWidth x outputHeight (0 means the frame's size; both even, at most the frame's) from the
// strongest reduction whose centred source rectangle fits the frame, then rotated by the frame's
// rotation plus extraRotation.
RuxYuv420Image* RuxYuv420ImageConstructScaledFromVideoFrame(
    RuxYuv420Image* image, const RuxVideoFrame* frame, int32_t outputWidth, int32_t outputHeight,
    uint32_t extraRotation, RuxAllocator* allocator);

// ---- Files ----
// An uncompressed 24-bit BMP file, upright. Null for a missing or unreadable file, another bit
// depth or any compression, and for a header the file does not bear out: a width outside 1..16384,
// a height of 0 or beyond 16384 rows either way, a pixel offset or byte count outside the file, or
// fewer pixel bytes than the rows need. The pixel bytes come from allocator.
RuxYuv420Image* RuxYuv420ImageConstructFromBmpFile(RuxYuv420Image* image, const char* path,
                                                   RuxAllocator* bufferAllocator,
                                                   RuxAllocator* allocator);

#pragma once
// Converters into YUV 4:2:0: the list of pixel formats the system accepts, image constructors
// for planar, semi-planar (NV12, NV21) and packed U Y0 V Y1 sources with rotation, converters
// into planes the caller provides (planar 4:2:0 and 4:2:2, NV12/NV21 plain, rotated and
// mirrored, Bayer mosaics), and image sharpening and scaling.
//
// Sources: one pointer and one signed pitch (bytes per row) per plane, a width and a height in
// pixels; a negative height means the rows are stored bottom-up, and the converter starts at the
// last row and walks upwards, so the result is upright. Rotations are 0, 90, 180 or 270 degrees
// clockwise; 90 and 270 give an image |height| wide and |width| high. New images come from
// RuxYuv420ImageConstruct with the two allocators the caller passes; a constructor answers the
// image or null (no image, no scratch memory, or a rotation outside those four).
//
// Every converter leaves every sample of the w x h luma and the ceil(w/2) x ceil(h/2) chroma
// written: what the kernels leave out at odd sizes (the last row or column, the unpaired last
// pixel of packed sources) is taken from the nearest written sample, luma 16 and chroma 128 where
// nothing was written. Caller planes are therefore sized for the rounded-up chroma.
//
// Kernels: chroma splitting (NV12/NV21), packed YUYV/UYVY and M420 go through the kernel table, so
// they take the processor's best form; every other kernel is called in its SSE2 form where one
// exists (every x86-64 processor has SSE2), else through its public operation.

#include "RuxMediaFormat.h"
#include "RuxYuv420Image.h"

// ---- Formats ----
// Inserts the 23 accepted codes, in their fixed order, at the front of vector. True unless the
// vector cannot grow.
bool RuxMediaFormatListSupported(RuxVector_RuxMediaFormat* vector);
bool RuxMediaFormatIsSupported(const RuxMediaFormat* format);

// ---- Image constructors ----
// Three planes, each rotated. A negative height reads bottom-up.
RuxYuv420Image* RuxYuv420ImageConstructFromPlanesRotated(
    RuxYuv420Image* image, const uint8_t* y, int32_t yPitch, const uint8_t* u, int32_t uPitch,
    const uint8_t* v, int32_t vPitch, int32_t width, int32_t height, uint32_t rotation,
    RuxAllocator* bufferAllocator, RuxAllocator* allocator);
// Three planes copied, each with its own pitch; a height of 0 or less reads bottom-up.
RuxYuv420Image* RuxYuv420ImageConstructFromPlaneData(RuxYuv420Image* image, const uint8_t* y,
                                                     int32_t yPitch, const uint8_t* u,
                                                     int32_t uPitch, const uint8_t* v,
                                                     int32_t vPitch, int32_t width, int32_t height,
                                                     RuxAllocator* bufferAllocator,
                                                     RuxAllocator* allocator);
// One contiguous buffer: Y with pitch |width|, U at |width| x |height| with pitch |width| / 2,
// V |width| x |height| / 4 bytes after U.
RuxYuv420Image* RuxYuv420ImageConstructFromI420Buffer(RuxYuv420Image* image, const uint8_t* data,
                                                      int32_t width, int32_t height,
                                                      RuxAllocator* bufferAllocator,
                                                      RuxAllocator* allocator);
// width x height resampled from a srcWidth x srcHeight picture (RuxYuv420Resample.h), each plane
// read with its own pitch; the resampler's scratch memory comes from allocator.
RuxYuv420Image* RuxYuv420ImageConstructFromPlanarBuffers(
    RuxYuv420Image* image, int32_t width, int32_t height, const uint8_t* y, int32_t yPitch,
    const uint8_t* u, int32_t uPitch, const uint8_t* v, int32_t vPitch, int32_t srcWidth,
    int32_t srcHeight, RuxAllocator* bufferAllocator, RuxAllocator* allocator);
// NV12: a Y plane and a plane of interleaved U, V pairs sharing one pitch; NV21 has V first.
RuxYuv420Image* RuxYuv420ImageConstructFromNv12Rotated(
    RuxYuv420Image* image, const uint8_t* y, const uint8_t* uv, int32_t pitch, int32_t width,
    int32_t height, uint32_t rotation, RuxAllocator* bufferAllocator, RuxAllocator* allocator);
RuxYuv420Image* RuxYuv420ImageConstructFromNv21Rotated(
    RuxYuv420Image* image, const uint8_t* y, const uint8_t* vu, int32_t pitch, int32_t width,
    int32_t height, uint32_t rotation, RuxAllocator* bufferAllocator, RuxAllocator* allocator);
// Packed U Y0 V Y1 ("UYVY", "HDYC", "2vuy"), through the rotating kernel's SSE2 form.
RuxYuv420Image* RuxYuv420ImageConstructFromUyvyRotated(RuxYuv420Image* image, const uint8_t* data,
                                                       int32_t pitch, int32_t width, int32_t height,
                                                       uint32_t rotation,
                                                       RuxAllocator* bufferAllocator,
                                                       RuxAllocator* allocator);
RuxYuv420Image* RuxYuv420ImageConstructFrom2vuyRotated(RuxYuv420Image* image, const uint8_t* data,
                                                       int32_t pitch, int32_t width, int32_t height,
                                                       uint32_t rotation,
                                                       RuxAllocator* bufferAllocator,
                                                       RuxAllocator* allocator);
// M420: groups of two luma rows and one row of interleaved U, V pairs, each row pitch bytes long
// (the groups 3 x pitch apart), through the table's kernel.
RuxYuv420Image* RuxYuv420ImageConstructFromM420(RuxYuv420Image* image, const uint8_t* data,
                                                int32_t pitch, int32_t width, int32_t height,
                                                RuxAllocator* bufferAllocator,
                                                RuxAllocator* allocator);

// ---- Converters into the caller's planes ----
// width x |height| luma and half of each for chroma; a height of 0 or less reads bottom-up.
void RuxYuv420CopyPlanes(const uint8_t* srcY, int32_t srcYPitch, const uint8_t* srcU,
                         int32_t srcUPitch, const uint8_t* srcV, int32_t srcVPitch, uint8_t* dstY,
                         size_t dstYPitch, uint8_t* dstU, size_t dstUPitch, uint8_t* dstV,
                         size_t dstVPitch, uint32_t width, int32_t height);
// Planar 4:2:2 (chroma half width, full height): chroma row pairs averaged; an odd height takes
// the last chroma row as it is. A height below 1 reads bottom-up.
void RuxYuv420ConvertI422(const uint8_t* srcY, int32_t srcYPitch, const uint8_t* srcU,
                          int32_t srcUPitch, const uint8_t* srcV, int32_t srcVPitch, uint8_t* dstY,
                          size_t dstYPitch, uint8_t* dstU, size_t dstUPitch, uint8_t* dstV,
                          size_t dstVPitch, uint32_t width, int32_t height);
void RuxYuv420ConvertNv12(uint8_t* dstY, size_t dstYPitch, uint8_t* dstU, size_t dstUPitch,
                          uint8_t* dstV, size_t dstVPitch, const uint8_t* srcY,
                          const uint8_t* srcUV, int32_t srcPitch, uint32_t width, int32_t height);
void RuxYuv420ConvertNv21(uint8_t* dstY, size_t dstYPitch, uint8_t* dstU, size_t dstUPitch,
                          uint8_t* dstV, size_t dstVPitch, const uint8_t* srcY,
                          const uint8_t* srcVU, int32_t srcPitch, uint32_t width, int32_t height);
// As the rotated image constructors; a rotation outside 0, 90, 180, 270 writes nothing.
void RuxYuv420ConvertNv12Rotated(uint8_t* dstY, size_t dstYPitch, uint8_t* dstU, size_t dstUPitch,
                                 uint8_t* dstV, size_t dstVPitch, const uint8_t* srcY,
                                 const uint8_t* srcUV, int32_t srcPitch, uint32_t width,
                                 int32_t height, uint32_t rotation);
void RuxYuv420ConvertNv21Rotated(uint8_t* dstY, size_t dstYPitch, uint8_t* dstU, size_t dstUPitch,
                                 uint8_t* dstV, size_t dstVPitch, const uint8_t* srcY,
                                 const uint8_t* srcVU, int32_t srcPitch, uint32_t width,
                                 int32_t height, uint32_t rotation);
// Mirrored left to right.
void RuxYuv420ConvertNv12Mirrored(uint8_t* dstY, size_t dstYPitch, uint8_t* dstU, size_t dstUPitch,
                                  uint8_t* dstV, size_t dstVPitch, const uint8_t* srcY,
                                  const uint8_t* srcUV, int32_t srcPitch, uint32_t width,
                                  int32_t height);
void RuxYuv420ConvertNv21Mirrored(uint8_t* dstY, size_t dstYPitch, uint8_t* dstU, size_t dstUPitch,
                                  uint8_t* dstV, size_t dstVPitch, const uint8_t* srcY,
                                  const uint8_t* srcVU, int32_t srcPitch, uint32_t width,
                                  int32_t height);
// Three 4:2:0 planes mirrored left to right (chroma W/2 x H/2 samples; with an odd width the pairs
// land one column to the right, under their own luma). A negative height reads bottom-up.
void RuxYuv420ConvertI420Mirrored(const uint8_t* srcY, int32_t srcYPitch, const uint8_t* srcU,
                                  int32_t srcUPitch, const uint8_t* srcV, int32_t srcVPitch,
                                  uint8_t* dstY, size_t dstYPitch, uint8_t* dstU, size_t dstUPitch,
                                  uint8_t* dstV, size_t dstVPitch, uint32_t width, int32_t height);
// Each plane rotated (chroma at half size); a rotation outside 0, 90, 180, 270 writes nothing.
void RuxYuv420RotatePlanes(const uint8_t* srcY, int32_t srcYPitch, const uint8_t* srcU,
                           int32_t srcUPitch, const uint8_t* srcV, int32_t srcVPitch, uint8_t* dstY,
                           size_t dstYPitch, uint8_t* dstU, size_t dstUPitch, uint8_t* dstV,
                           size_t dstVPitch, uint32_t width, uint32_t height, uint32_t rotation);

// Bayer mosaic with blue at even rows and even columns (one byte per sample, rows srcPitch apart):
// demosaiced into a temporary B, G, R, 255 picture from the heap, then converted as BGRA
// (RuxVideoCommonBgraToI420, which writes the luma rounded up to even size). A negative height
// reads bottom-up; the mosaic's rows are counted as stored. Without the temporary picture nothing
// is written.
void RuxYuv420ConvertBayerBggr(uint8_t* dstY, size_t dstYPitch, uint8_t* dstU, size_t dstUPitch,
                               uint8_t* dstV, size_t dstVPitch, const uint8_t* src,
                               int32_t srcPitch, uint32_t width, int32_t height);
// The demosaic step alone: width x rows B, G, R, 255 pixels; neighbours beyond the mosaic repeat
// its edge rows and columns, and means truncate.
void RuxYuv420DemosaicBggr(const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t rows,
                           uint8_t* bgra, size_t bgraPitch);

// ---- Image operations ----
// Sharpens the source luma into the destination luma (level 1 least, 6 most); the destination's
// chroma becomes a private copy of the source's. Answers 0 on success, 1 for level 0 (nothing
// done), 2 for a level above 6, 3 when the destination is smaller than the source, 4 when no
// scratch image (or one smaller than the source) is given and no temporary can be allocated.
int32_t RuxYuv420ImageSharpen(const RuxYuv420Image* source, RuxYuv420Image* scratch,
                              RuxYuv420Image* destination, uint32_t level, RuxAllocator* allocator);
// Scales planes of srcWidth x srcHeight into dstWidth x dstHeight. Sizes must be non-zero and
// even, else false; false too when scratch memory cannot be had.
bool RuxYuv420ScalePlanes(uint8_t* dstY, size_t dstYPitch, uint8_t* dstU, size_t dstUPitch,
                          uint8_t* dstV, size_t dstVPitch, uint32_t dstWidth, uint32_t dstHeight,
                          const uint8_t* srcY, size_t srcYPitch, const uint8_t* srcU,
                          size_t srcUPitch, const uint8_t* srcV, size_t srcVPitch,
                          uint32_t srcWidth, uint32_t srcHeight, RuxAllocator* allocator);
// The whole source into the whole destination, which is made exclusive first.
bool RuxYuv420ImageScale(const RuxYuv420Image* source, RuxYuv420Image* destination,
                         RuxAllocator* allocator);
// A rectangle of the source into a rectangle of the destination (chroma at half the offsets);
// false also when either rectangle leaves its image.
bool RuxYuv420ImageScaleRect(const RuxYuv420Image* source, uint32_t x, uint32_t y, uint32_t width,
                             uint32_t height, RuxYuv420Image* destination, uint32_t dstX,
                             uint32_t dstY, uint32_t dstWidth, uint32_t dstHeight,
                             RuxAllocator* allocator);

// ---- Odd sizes ----
// A written rectangle of a plane: columns [left, right), rows [top, bottom).
struct RuxYuv420Written
{
    uint32_t left, top, right, bottom;
};
// Fills every sample of a width x height plane outside the written rectangle from the nearest
// sample inside it, or with empty when the rectangle is empty.
void RuxYuv420FillUnwritten(uint8_t* plane, size_t pitch, uint32_t width, uint32_t height,
                            RuxYuv420Written written, uint8_t empty);

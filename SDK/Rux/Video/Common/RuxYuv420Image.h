#pragma once
// RuxYuv420Image: three RuxPlane handles, Y at full size and U, V at half width and half height
// (rounded down), their buffers made for the rounded-up half size so an odd size never
// under-allocates chroma. Copying or assigning an image shares its planes; a writer first makes
// the image exclusive, which copies only the planes that are shared (RuxPlane.h). The threading
// rules are the planes': handles may be copied and destructed on any thread, pixels are written by
// one thread at a time.
//
// Images from RuxYuv420ImageConstruct have a luma pitch and row count that are multiples of 64 and
// chroma ones that are multiples of 32, and every buffer starts on a 16-byte boundary.

#include "RuxPlane.h"

struct RuxYuv420Image
{
    RuxPlane y;
    RuxPlane u;
    RuxPlane v;
};

// Each constructor answers the image, or null after destructing the planes already built.
RuxYuv420Image* RuxYuv420ImageConstruct(RuxYuv420Image* image, uint64_t width, uint64_t height,
                                        RuxAllocator* bufferAllocator, RuxAllocator* allocator);
// With margins around every plane and no rounding to an alignment.
RuxYuv420Image* RuxYuv420ImageConstruct_(RuxYuv420Image* image, uint64_t width, uint64_t height,
                                         uint64_t lumaBorder, uint64_t chromaBorder,
                                         RuxAllocator* bufferAllocator, RuxAllocator* allocator);
// Three planes without buffers (0 x 0).
RuxYuv420Image* RuxYuv420ImageConstructDefault(RuxYuv420Image* image, RuxAllocator* allocator);
RuxYuv420Image* RuxYuv420ImageConstructFromPlanes(RuxYuv420Image* image, const RuxPlane* y,
                                                  const RuxPlane* u, const RuxPlane* v);
RuxYuv420Image* RuxYuv420ImageConstructCopy(RuxYuv420Image* x, const RuxYuv420Image* y);
RuxYuv420Image* RuxYuv420ImageAssign(RuxYuv420Image* x, const RuxYuv420Image* other);
void RuxYuv420ImageDestruct(RuxYuv420Image* x);

bool RuxYuv420ImageIsExclusive(const RuxYuv420Image* x);
// Y, then U, then V; false at the first failure (earlier planes may already be exclusive).
bool RuxYuv420ImageMakeExclusive(RuxYuv420Image* x);
bool RuxYuv420ImageMakeExclusiveWithoutMemCpy(RuxYuv420Image* x);
// Crops in place; false when width or height exceeds the image's or the window leaves it. A
// negative x (y) centres the window. Y starts at x, y rounded down to even, U and V at x / 2, y
// / 2.
bool RuxYuv420ImageCrop(RuxYuv420Image* x, uint64_t width, uint64_t height, int64_t left,
                        int64_t top);

// Turns the image upside down in place (RuxVideoCommonFlipI420 on the three planes, the chroma
// size derived from Y's). Like every writer, make the image exclusive first.
void RuxYuv420ImageFlip(RuxYuv420Image* x);

uint64_t RuxYuv420ImageGetWidth(const RuxYuv420Image* x);
uint64_t RuxYuv420ImageGetHeight(const RuxYuv420Image* x);
uint64_t RuxYuv420ImageGetPitchY(const RuxYuv420Image* x);
uint64_t RuxYuv420ImageGetPitchU(const RuxYuv420Image* x);
uint64_t RuxYuv420ImageGetPitchV(const RuxYuv420Image* x);
uint8_t* RuxYuv420ImageGetStartPixelY(const RuxYuv420Image* x);
uint8_t* RuxYuv420ImageGetStartPixelU(const RuxYuv420Image* x);
uint8_t* RuxYuv420ImageGetStartPixelV(const RuxYuv420Image* x);
RuxPlane* RuxYuv420ImageGetY(RuxYuv420Image* x);
RuxPlane* RuxYuv420ImageGetU(RuxYuv420Image* x);
RuxPlane* RuxYuv420ImageGetV(RuxYuv420Image* x);
const RuxPlane* RuxYuv420ImageGetYConst(const RuxYuv420Image* x);
const RuxPlane* RuxYuv420ImageGetUConst(const RuxYuv420Image* x);
const RuxPlane* RuxYuv420ImageGetVConst(const RuxYuv420Image* x);

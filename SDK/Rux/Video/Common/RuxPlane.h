#pragma once
// RuxPlane: one 8-bit sample plane. The handle (copied by value inside images) points at a shared,
// reference-counted RuxPlaneImpl that holds the pixel buffer, and carries its own start pixel, so
// two handles of one record may look at different windows.
//
// Ownership: the record comes from the allocator given at construction and goes back to it when
// the last handle lets go; its pixel buffer comes from the record's own aligned allocator (16-byte
// boundaries). Copying shares the record; a writer first makes the plane exclusive (copy on write).
//
// Threads: reference counts change atomically, so handles of one record may be copied, assigned
// and destructed on different threads. Nothing else is locked: pixels are written by one thread at
// a time, after making the plane exclusive. Crop stores the new size in the shared record, so crop
// only an exclusive plane.
//
// Invariant: start pixel = buffer + border * (pitch + 1) after construction and after every
// make-exclusive; making a plane exclusive keeps the window a crop moved the handle to.

#include "RuxAllocator.h"
#include "RuxAtomicInt.h"
#include "RuxTypes.h"

struct RuxPlaneImpl
{
    RuxAtomicInt refCount;
    RuxAllocator* allocator;        // the record's own allocator
    RuxAllocator* bufferAllocator;  // always &alignedAllocator.base
    RuxAlignedAllocator alignedAllocator;
    uint64_t width;
    uint64_t height;
    uint64_t depth;  // always 8
    uint64_t pitch;
    uint64_t border;
    uint8_t* buffer;
    uint64_t bufferSize;
    uint8_t ownsBuffer;
};

struct RuxPlane
{
    RuxPlaneImpl* record;  // null: the handle holds nothing
    uint8_t* startPixel;
};

// Depth must be 8 (anything else: null). pitch = width + 2 border, rows = height + 2 border.
// bufferAllocator is accepted and not used.
RuxPlane* RuxPlaneConstruct(RuxPlane* plane, uint64_t width, uint64_t height, uint64_t depth,
                            uint64_t border, RuxAllocator* bufferAllocator,
                            RuxAllocator* allocator);
// As RuxPlaneConstruct, with width and height each rounded up to a multiple of alignment (not 0).
RuxPlane* RuxPlaneConstructAligned(RuxPlane* plane, uint64_t width, uint64_t height, uint64_t depth,
                                   uint64_t border, uint64_t alignment,
                                   RuxAllocator* bufferAllocator, RuxAllocator* allocator);
// A record without buffer (0 x 0).
RuxPlane* RuxPlaneConstructDefault(RuxPlane* plane, RuxAllocator* allocator);
RuxPlane* RuxPlaneConstructCopy(RuxPlane* x, const RuxPlane* other);
void RuxPlaneDestruct(RuxPlane* x);
RuxPlane* RuxPlaneAssign(RuxPlane* x, const RuxPlane* other);
bool RuxPlaneIsExclusive(const RuxPlane* x);
// Gives the handle a record of its own holding the visible samples (false, plane unchanged, when
// memory runs out). When a crop had moved the handle, the new buffer is made for the cropped size
// with the same pitch, and the visible window is copied into it at buffer + border * (pitch + 1).
bool RuxPlaneMakeExclusive(RuxPlane* x);
// The same for a caller that overwrites every sample: nothing is copied.
bool RuxPlaneMakeExclusiveWithoutMemCpy(RuxPlane* x);
// Stores width and height in the record and moves this handle's start pixel by x + y * pitch.
bool RuxPlaneCrop(RuxPlane* plane, uint64_t width, uint64_t height, int64_t x, int64_t y);

uint64_t RuxPlaneGetWidth(const RuxPlane* x);
uint64_t RuxPlaneGetHeight(const RuxPlane* x);
uint64_t RuxPlaneGetDepth(const RuxPlane* x);
uint64_t RuxPlaneGetPitch(const RuxPlane* x);
uint64_t RuxPlaneGetBufSize(const RuxPlane* x);
uint8_t* RuxPlaneGetBuffer(RuxPlane* x);
const uint8_t* RuxPlaneGetBufferConst(const RuxPlane* x);
RuxAllocator* RuxPlaneGetAllocator(const RuxPlane* x);
uint8_t* RuxPlaneGetStartPixel(const RuxPlane* x);

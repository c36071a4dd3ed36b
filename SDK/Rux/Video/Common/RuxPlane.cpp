#include "RuxPlane.h"

#include <cstring>

#include "RuxAssert.h"

namespace
{
uint64_t AlignmentExtra(uint64_t n, uint64_t alignment)
{
    if (alignment == 0 || n == 0)
        return 0;
    return alignment - ((n - 1) % alignment) - 1;
}

// A record with count 1 and its aligned allocator, without buffer; null when memory runs out.
RuxPlaneImpl* NewRecord(RuxAllocator* allocator)
{
    auto* record =
        static_cast<RuxPlaneImpl*>(RuxAllocatorAllocate(allocator, sizeof(RuxPlaneImpl)));
    if (!record)
        return nullptr;
    std::memset(static_cast<void*>(record), 0, sizeof *record);
    RuxAtomicIntConstructValue(&record->refCount, 1);
    record->allocator = allocator;
    RuxAlignedAllocatorConstruct(&record->alignedAllocator, 0, allocator);
    record->bufferAllocator = RuxAlignedAllocatorGetBase(&record->alignedAllocator);
    record->depth = 8;
    return record;
}

void FreeRecord(RuxPlaneImpl* record)
{
    if (record->ownsBuffer && record->buffer)
        RuxAllocatorDeallocate(record->bufferAllocator, record->buffer, record->bufferSize);
    RuxAlignedAllocatorDestruct(&record->alignedAllocator);
    RuxAtomicIntDestruct(&record->refCount);
    RuxAllocatorDeallocate(record->allocator, record, sizeof *record);
}

void Release(RuxPlaneImpl* record)
{
    if (!record)
        return;
    const int32_t newVal = RuxAtomicIntDecrement(&record->refCount);
    RUX_ASSERT(newVal >= 0);
    if (newVal == 0)
        FreeRecord(record);
}

uint8_t* Origin(const RuxPlaneImpl* record)
{
    return record->buffer + record->border * (record->pitch + 1);
}

RuxPlane* ConstructSized(RuxPlane* plane, uint64_t width, uint64_t height, uint64_t depth,
                         uint64_t border, uint64_t alignment, RuxAllocator* allocator)
{
    if (depth != 8)
        return nullptr;
    RuxPlaneImpl* record = NewRecord(allocator);
    if (!record)
        return nullptr;
    record->width = width;
    record->height = height;
    record->border = border;
    record->pitch = width + 2 * border + AlignmentExtra(width, alignment);
    const uint64_t rows = height + 2 * border + AlignmentExtra(height, alignment);
    record->bufferSize = record->pitch * rows;
    record->buffer =
        static_cast<uint8_t*>(RuxAllocatorAllocate(record->bufferAllocator, record->bufferSize));
    if (!record->buffer)
    {
        FreeRecord(record);
        return nullptr;
    }
    record->ownsBuffer = 1;
    plane->record = record;
    plane->startPixel = Origin(record);
    return plane;
}

bool MakeExclusive(RuxPlane* x, bool copyPixels)
{
    RuxPlaneImpl* old = x->record;
    if (!old)
        return false;
    if (RuxAtomicIntGet(&old->refCount) == 1)
        return true;
    RuxPlaneImpl* record = NewRecord(old->allocator);
    if (!record)
        return false;
    record->width = old->width;
    record->height = old->height;
    record->border = old->border;
    record->pitch = old->pitch;
    record->depth = old->depth;
    // A handle a crop moved looks at a window inside the old buffer: the new buffer holds that
    // window at the usual origin, so codec code may keep relying on the origin formula.
    const bool moved = old->buffer && x->startPixel != Origin(old);
    record->bufferSize = moved ? old->pitch * (old->height + 2 * old->border) : old->bufferSize;
    if (old->buffer)
    {
        record->buffer = static_cast<uint8_t*>(
            RuxAllocatorAllocate(record->bufferAllocator, record->bufferSize));
        if (!record->buffer)
        {
            FreeRecord(record);
            return false;
        }
        record->ownsBuffer = 1;
    }
    if (copyPixels && moved)
    {
        uint8_t* to = Origin(record);
        const uint8_t* from = x->startPixel;
        for (uint64_t row = 0; row < old->height; ++row)
            std::memcpy(to + row * old->pitch, from + row * old->pitch, old->width);
    }
    else if (copyPixels && old->buffer)
    {
        std::memcpy(record->buffer, old->buffer, old->bufferSize);
    }
    Release(old);
    x->record = record;
    x->startPixel = record->buffer ? Origin(record) : nullptr;
    return true;
}
}  // namespace

RuxPlane* RuxPlaneConstruct(RuxPlane* plane, uint64_t width, uint64_t height, uint64_t depth,
                            uint64_t border, RuxAllocator*, RuxAllocator* allocator)
{
    return ConstructSized(plane, width, height, depth, border, 0, allocator);
}

RuxPlane* RuxPlaneConstructAligned(RuxPlane* plane, uint64_t width, uint64_t height, uint64_t depth,
                                   uint64_t border, uint64_t alignment, RuxAllocator*,
                                   RuxAllocator* allocator)
{
    return ConstructSized(plane, width, height, depth, border, alignment, allocator);
}

RuxPlane* RuxPlaneConstructDefault(RuxPlane* plane, RuxAllocator* allocator)
{
    RuxPlaneImpl* record = NewRecord(allocator);
    if (!record)
        return nullptr;
    plane->record = record;
    plane->startPixel = nullptr;
    return plane;
}

RuxPlane* RuxPlaneConstructCopy(RuxPlane* x, const RuxPlane* other)
{
    RUX_ASSERT(x != NULL);
    x->record = other->record;
    x->startPixel = other->startPixel;
    if (x->record)
    {
        const int32_t newVal = RuxAtomicIntIncrement(&x->record->refCount);
        RUX_ASSERT(newVal > 1);
    }
    return x;
}

void RuxPlaneDestruct(RuxPlane* x)
{
    RUX_ASSERT(x != NULL);
    Release(x->record);
    x->record = nullptr;
    x->startPixel = nullptr;
}

RuxPlane* RuxPlaneAssign(RuxPlane* x, const RuxPlane* other)
{
    RUX_ASSERT(x != NULL);
    if (x->record != other->record)
    {
        if (other->record)
            RuxAtomicIntIncrement(&other->record->refCount);
        Release(x->record);
        x->record = other->record;
    }
    x->startPixel = other->startPixel;
    return x;
}

bool RuxPlaneIsExclusive(const RuxPlane* x)
{
    RUX_ASSERT(x != NULL);
    if (!x->record)
        return true;
    const int32_t refCount = RuxAtomicIntGet(&x->record->refCount);
    RUX_ASSERT(refCount > 0);
    return refCount == 1;
}

bool RuxPlaneMakeExclusive(RuxPlane* x)
{
    RUX_ASSERT(x != NULL);
    return MakeExclusive(x, true);
}

bool RuxPlaneMakeExclusiveWithoutMemCpy(RuxPlane* x)
{
    RUX_ASSERT(x != NULL);
    return MakeExclusive(x, false);
}

bool RuxPlaneCrop(RuxPlane* plane, uint64_t width, uint64_t height, int64_t x, int64_t y)
{
    plane->record->width = width;
    plane->record->height = height;
    plane->startPixel += x + y * static_cast<int64_t>(plane->record->pitch);
    return true;
}

uint64_t RuxPlaneGetWidth(const RuxPlane* x)
{
    RUX_ASSERT(x != NULL);
    return x->record->width;
}
uint64_t RuxPlaneGetHeight(const RuxPlane* x)
{
    RUX_ASSERT(x != NULL);
    return x->record->height;
}
uint64_t RuxPlaneGetDepth(const RuxPlane* x)
{
    RUX_ASSERT(x != NULL);
    return x->record->depth;
}
uint64_t RuxPlaneGetPitch(const RuxPlane* x)
{
    RUX_ASSERT(x != NULL);
    return x->record->pitch;
}
uint64_t RuxPlaneGetBufSize(const RuxPlane* x)
{
    RUX_ASSERT(x != NULL);
    return x->record->bufferSize;
}
uint8_t* RuxPlaneGetBuffer(RuxPlane* x)
{
    RUX_ASSERT(x != NULL);
    return x->record->buffer;
}
const uint8_t* RuxPlaneGetBufferConst(const RuxPlane* x)
{
    RUX_ASSERT(x != NULL);
    return x->record->buffer;
}
RuxAllocator* RuxPlaneGetAllocator(const RuxPlane* x)
{
    RUX_ASSERT(x != NULL);
    return x->record->allocator;
}
uint8_t* RuxPlaneGetStartPixel(const RuxPlane* x)
{
    RUX_ASSERT(x != NULL);
    return x->startPixel;
}

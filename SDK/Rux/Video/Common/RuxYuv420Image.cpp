#include "RuxYuv420Image.h"

#include "RuxAssert.h"
#include "RuxVideoCommonRearrange.h"

namespace
{
// Chroma planes are built for the rounded-up half size and report the rounded-down one.
void ReportChromaSize(RuxYuv420Image* image, uint64_t width, uint64_t height)
{
    for (RuxPlane* chroma : {&image->u, &image->v})
    {
        chroma->record->width = width / 2;
        chroma->record->height = height / 2;
    }
}

template <typename Build>
RuxYuv420Image* BuildPlanes(RuxYuv420Image* image, Build build)
{
    if (!build(&image->y, 0))
        return nullptr;
    if (!build(&image->u, 1))
    {
        RuxPlaneDestruct(&image->y);
        return nullptr;
    }
    if (!build(&image->v, 1))
    {
        RuxPlaneDestruct(&image->u);
        RuxPlaneDestruct(&image->y);
        return nullptr;
    }
    return image;
}

int64_t WindowStart(int64_t start, uint64_t size, uint64_t window)
{
    return start < 0 ? static_cast<int64_t>((size - window) / 2) : start;
}
}  // namespace

RuxYuv420Image* RuxYuv420ImageConstruct(RuxYuv420Image* image, uint64_t width, uint64_t height,
                                        RuxAllocator* bufferAllocator, RuxAllocator* allocator)
{
    auto build = [&](RuxPlane* plane, int chroma)
    {
        return chroma ? RuxPlaneConstructAligned(plane, (width + 1) / 2, (height + 1) / 2, 8, 0, 32,
                                                 bufferAllocator, allocator)
                      : RuxPlaneConstructAligned(plane, width, height, 8, 0, 64, bufferAllocator,
                                                 allocator);
    };
    if (!BuildPlanes(image, build))
        return nullptr;
    ReportChromaSize(image, width, height);
    return image;
}

RuxYuv420Image* RuxYuv420ImageConstruct_(RuxYuv420Image* image, uint64_t width, uint64_t height,
                                         uint64_t lumaBorder, uint64_t chromaBorder,
                                         RuxAllocator* bufferAllocator, RuxAllocator* allocator)
{
    auto build = [&](RuxPlane* plane, int chroma)
    {
        return chroma ? RuxPlaneConstruct(plane, (width + 1) / 2, (height + 1) / 2, 8, chromaBorder,
                                          bufferAllocator, allocator)
                      : RuxPlaneConstruct(plane, width, height, 8, lumaBorder, bufferAllocator,
                                          allocator);
    };
    if (!BuildPlanes(image, build))
        return nullptr;
    ReportChromaSize(image, width, height);
    return image;
}

RuxYuv420Image* RuxYuv420ImageConstructDefault(RuxYuv420Image* image, RuxAllocator* allocator)
{
    return BuildPlanes(
        image, [&](RuxPlane* plane, int) { return RuxPlaneConstructDefault(plane, allocator); });
}

RuxYuv420Image* RuxYuv420ImageConstructFromPlanes(RuxYuv420Image* image, const RuxPlane* y,
                                                  const RuxPlane* u, const RuxPlane* v)
{
    RuxPlaneConstructCopy(&image->y, y);
    RuxPlaneConstructCopy(&image->u, u);
    RuxPlaneConstructCopy(&image->v, v);
    return image;
}

RuxYuv420Image* RuxYuv420ImageConstructCopy(RuxYuv420Image* x, const RuxYuv420Image* y)
{
    RUX_ASSERT(x != NULL);
    RUX_ASSERT(y != NULL);
    return RuxYuv420ImageConstructFromPlanes(x, &y->y, &y->u, &y->v);
}

RuxYuv420Image* RuxYuv420ImageAssign(RuxYuv420Image* x, const RuxYuv420Image* other)
{
    RUX_ASSERT(x != NULL);
    RuxPlaneAssign(&x->y, &other->y);
    RuxPlaneAssign(&x->u, &other->u);
    RuxPlaneAssign(&x->v, &other->v);
    return x;
}

void RuxYuv420ImageDestruct(RuxYuv420Image* x)
{
    RUX_ASSERT(x != NULL);
    RuxPlaneDestruct(&x->y);
    RuxPlaneDestruct(&x->u);
    RuxPlaneDestruct(&x->v);
}

bool RuxYuv420ImageIsExclusive(const RuxYuv420Image* x)
{
    RUX_ASSERT(x != NULL);
    return RuxPlaneIsExclusive(&x->y) && RuxPlaneIsExclusive(&x->u) && RuxPlaneIsExclusive(&x->v);
}

bool RuxYuv420ImageMakeExclusive(RuxYuv420Image* x)
{
    RUX_ASSERT(x != NULL);
    return RuxPlaneMakeExclusive(&x->y) && RuxPlaneMakeExclusive(&x->u) &&
           RuxPlaneMakeExclusive(&x->v);
}

bool RuxYuv420ImageMakeExclusiveWithoutMemCpy(RuxYuv420Image* x)
{
    RUX_ASSERT(x != NULL);
    return RuxPlaneMakeExclusiveWithoutMemCpy(&x->y) && RuxPlaneMakeExclusiveWithoutMemCpy(&x->u) &&
           RuxPlaneMakeExclusiveWithoutMemCpy(&x->v);
}

bool RuxYuv420ImageCrop(RuxYuv420Image* x, uint64_t width, uint64_t height, int64_t left,
                        int64_t top)
{
    RUX_ASSERT(x != NULL);
    const uint64_t imageWidth = RuxPlaneGetWidth(&x->y);
    const uint64_t imageHeight = RuxPlaneGetHeight(&x->y);
    if (width > imageWidth || height > imageHeight)
        return false;
    left = WindowStart(left, imageWidth, width);
    top = WindowStart(top, imageHeight, height);
    if (static_cast<uint64_t>(left) + width > imageWidth ||
        static_cast<uint64_t>(top) + height > imageHeight)
        return false;
    RuxPlaneCrop(&x->y, width, height, left & ~int64_t{1}, top & ~int64_t{1});
    RuxPlaneCrop(&x->u, width / 2, height / 2, left >> 1, top >> 1);
    RuxPlaneCrop(&x->v, width / 2, height / 2, left >> 1, top >> 1);
    return true;
}

void RuxYuv420ImageFlip(RuxYuv420Image* x)
{
    RUX_ASSERT(x != NULL);
    RuxVideoCommonFlipI420Sse2(RuxPlaneGetStartPixel(&x->y), RuxPlaneGetPitch(&x->y),
                               RuxPlaneGetStartPixel(&x->u), RuxPlaneGetPitch(&x->u),
                               RuxPlaneGetStartPixel(&x->v), RuxPlaneGetPitch(&x->v),
                               static_cast<uint32_t>(RuxPlaneGetWidth(&x->y)),
                               static_cast<uint32_t>(RuxPlaneGetHeight(&x->y)));
}

uint64_t RuxYuv420ImageGetWidth(const RuxYuv420Image* x)
{
    RUX_ASSERT(x != NULL);
    return RuxPlaneGetWidth(&x->y);
}
uint64_t RuxYuv420ImageGetHeight(const RuxYuv420Image* x)
{
    RUX_ASSERT(x != NULL);
    return RuxPlaneGetHeight(&x->y);
}
uint64_t RuxYuv420ImageGetPitchY(const RuxYuv420Image* x)
{
    RUX_ASSERT(x != NULL);
    return RuxPlaneGetPitch(&x->y);
}
uint64_t RuxYuv420ImageGetPitchU(const RuxYuv420Image* x)
{
    RUX_ASSERT(x != NULL);
    return RuxPlaneGetPitch(&x->u);
}
uint64_t RuxYuv420ImageGetPitchV(const RuxYuv420Image* x)
{
    RUX_ASSERT(x != NULL);
    return RuxPlaneGetPitch(&x->v);
}
uint8_t* RuxYuv420ImageGetStartPixelY(const RuxYuv420Image* x)
{
    RUX_ASSERT(x != NULL);
    return RuxPlaneGetStartPixel(&x->y);
}
uint8_t* RuxYuv420ImageGetStartPixelU(const RuxYuv420Image* x)
{
    RUX_ASSERT(x != NULL);
    return RuxPlaneGetStartPixel(&x->u);
}
uint8_t* RuxYuv420ImageGetStartPixelV(const RuxYuv420Image* x)
{
    RUX_ASSERT(x != NULL);
    return RuxPlaneGetStartPixel(&x->v);
}
RuxPlane* RuxYuv420ImageGetY(RuxYuv420Image* x)
{
    RUX_ASSERT(x != NULL);
    return &x->y;
}
RuxPlane* RuxYuv420ImageGetU(RuxYuv420Image* x)
{
    RUX_ASSERT(x != NULL);
    return &x->u;
}
RuxPlane* RuxYuv420ImageGetV(RuxYuv420Image* x)
{
    RUX_ASSERT(x != NULL);
    return &x->v;
}
const RuxPlane* RuxYuv420ImageGetYConst(const RuxYuv420Image* x)
{
    RUX_ASSERT(x != NULL);
    return &x->y;
}
const RuxPlane* RuxYuv420ImageGetUConst(const RuxYuv420Image* x)
{
    RUX_ASSERT(x != NULL);
    return &x->u;
}
const RuxPlane* RuxYuv420ImageGetVConst(const RuxYuv420Image* x)
{
    RUX_ASSERT(x != NULL);
    return &x->v;
}

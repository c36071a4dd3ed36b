#include "RuxH264MotionEstimationHme_.h"

#include <algorithm>
#include <cstring>

#include "RuxH264Encoder.h"
#include "RuxH264IntraDecision.h"
#include "RuxH264Status.h"

namespace
{
void ReleaseArrays(RuxMEHmeLyr* l)
{
    const size_t n = l->numBlocks;
    RuxFreeArray(l->allocator, &l->mv, n);
    RuxFreeArray(l->allocator, &l->staticMarks, n);
    RuxFreeArray(l->allocator, &l->gridMask, n);
    RuxFreeArray(l->allocator, &l->minX, n);
    RuxFreeArray(l->allocator, &l->maxX, n);
    RuxFreeArray(l->allocator, &l->minY, n);
    RuxFreeArray(l->allocator, &l->maxY, n);
}

bool TakeArrays(RuxMEHmeLyr* l)
{
    const size_t n = l->numBlocks;
    RuxAllocator* a = l->allocator;
    if (RuxAllocateArray(a, &l->mv, n, true) && RuxAllocateArray(a, &l->staticMarks, n, true) &&
        RuxAllocateArray(a, &l->gridMask, n, true) && RuxAllocateArray(a, &l->minX, n, true) &&
        RuxAllocateArray(a, &l->maxX, n, true) && RuxAllocateArray(a, &l->minY, n, true) &&
        RuxAllocateArray(a, &l->maxY, n, true))
        return true;
    ReleaseArrays(l);
    return false;
}

// A displaced block stays within 16 samples outside the level's picture, plus its own width.
void FillBounds(RuxMEHmeLyr* l)
{
    for (uint32_t r = 0; r < l->height; ++r)
        for (uint32_t c = 0; c < l->width; ++c)
        {
            const uint32_t g = c + r * l->width;
            const int32_t ci = static_cast<int32_t>(c);
            const int32_t ri = static_cast<int32_t>(r);
            l->minX[g] = -4 * ci - 16;
            l->maxX[g] = 4 * (static_cast<int32_t>(l->width) - ci) + 16;
            l->minY[g] = -4 * ri - 16;
            l->maxY[g] = 4 * (static_cast<int32_t>(l->height) - ri) + 16;
        }
}

void FillGrid(RuxMEHmeLyr* l)
{
    std::memset(l->gridMask, 0, l->numBlocks);
    for (uint32_t y = 0; y < l->height; y += l->stepY)
        for (uint32_t x = 0; x < l->width; x += l->stepX) l->gridMask[x + y * l->width] = 1;
}

// Sets a level's derived fields; the finest keeps its size.
void Derive(RuxMEHmeLyr* l, RuxMEHmeLyr* finer, uint32_t index, bool coarsest, uint32_t stepX,
            uint32_t stepY, int32_t rangeX, int32_t rangeY)
{
    l->levelIndex = index;
    l->finer = finer;
    if (finer)
    {
        l->width = finer->width / 2;
        l->height = finer->height / 2;
        l->allocator = finer->allocator;
        l->scale = 2 * finer->scale;
        finer->coarser = l;
    }
    else
    {
        l->scale = 2;
    }
    l->numBlocks = l->width * l->height;
    l->stepX = coarsest ? stepX : 1;
    l->stepY = coarsest ? stepY : 1;
    l->rangeX = coarsest ? rangeX : 0;
    l->rangeY = coarsest ? rangeY : 0;
}

void ReleaseRecordsBelow(RuxMEHmeLyr* level)
{
    RuxMEHmeLyr* record = level->coarser;
    level->coarser = nullptr;
    while (record)
    {
        RuxMEHmeLyr* next = record->coarser;
        ReleaseArrays(record);
        RuxAllocatorDeallocate(record->allocator, record, sizeof(RuxMEHmeLyr));
        record = next;
    }
}
}  // namespace

uint32_t RuxMEHmeLyrsConstruct_(RuxMEHmeLyr* finest, uint32_t width, uint32_t height,
                                uint32_t stepX, uint32_t stepY, int32_t rangeX, int32_t rangeY,
                                uint32_t numLevels, RuxAllocator* allocator)
{
    if (numLevels == 0)
        return RUX_H264_STATUS_Success;
    if (stepX == 0 || stepY == 0)
        return RUX_H264_STATUS_InvalidValue;
    *finest = RuxMEHmeLyr{};
    finest->width = width;
    finest->height = height;
    finest->allocator = allocator;
    RuxMEHmeLyr* level = finest;
    for (uint32_t i = 0;; ++i)
    {
        RuxMEHmeLyr* finer = i == 0 ? nullptr : level->finer;
        Derive(level, finer, i, i + 1 == numLevels, stepX, stepY, rangeX, rangeY);
        if (!TakeArrays(level))
        {
            RuxMEHmeLyrsDestruct_(finest);
            return RUX_H264_STATUS_MemoryAllocation;
        }
        FillBounds(level);
        FillGrid(level);
        if (i + 1 == numLevels)
            return RUX_H264_STATUS_Success;
        RuxMEHmeLyr* next = nullptr;
        if (!RuxAllocateArray(allocator, &next, 1, true))
        {
            RuxMEHmeLyrsDestruct_(finest);
            return RUX_H264_STATUS_MemoryAllocation;
        }
        next->finer = level;
        next->allocator = allocator;
        level->coarser = next;
        level = next;
    }
}

uint32_t RuxMEHmeLyrsReconfigure_(RuxMEHmeLyr* finest, uint32_t stepX, uint32_t stepY,
                                  int32_t rangeX, int32_t rangeY, uint32_t numLevels)
{
    if (numLevels == 0)
        return RUX_H264_STATUS_Success;
    if (stepX == 0 || stepY == 0)
        return RUX_H264_STATUS_InvalidValue;
    RuxMEHmeLyr* level = finest;
    for (uint32_t i = 0;; ++i)
    {
        const uint32_t blocksBefore = level->numBlocks;
        Derive(level, i == 0 ? nullptr : level->finer, i, i + 1 == numLevels, stepX, stepY, rangeX,
               rangeY);
        if (level->gridMask && blocksBefore != level->numBlocks)
        {
            const uint32_t now = level->numBlocks;
            level->numBlocks = blocksBefore;
            ReleaseArrays(level);
            level->numBlocks = now;
        }
        if (!level->gridMask)
        {
            if (!TakeArrays(level))
                return RUX_H264_STATUS_MemoryAllocation;
            FillBounds(level);
        }
        FillGrid(level);
        if (i + 1 == numLevels)
        {
            ReleaseRecordsBelow(level);
            return RUX_H264_STATUS_Success;
        }
        if (!level->coarser)
        {
            RuxMEHmeLyr* next = nullptr;
            if (!RuxAllocateArray(level->allocator, &next, 1, true))
                return RUX_H264_STATUS_MemoryAllocation;
            next->finer = level;
            next->allocator = level->allocator;
            level->coarser = next;
        }
        level = level->coarser;
    }
}

bool RuxMEHmeLyrsComplete(const RuxMEHmeLyr* finest)
{
    for (const RuxMEHmeLyr* l = finest; l; l = l->coarser)
        if (!l->gridMask)
            return false;
    return true;
}

void RuxMEHmeLyrsDestruct_(RuxMEHmeLyr* finest)
{
    for (RuxMEHmeLyr* l = finest; l; l = l->coarser) ReleaseArrays(l);
    ReleaseRecordsBelow(finest);
}

void RuxMEHmeSetLambda_(RuxMEHmeLyr* finest, const RuxRC* rc, uint32_t temporalClass)
{
    const uint32_t t = temporalClass == 1 ? 3 : temporalClass & 3;
    const uint32_t qp = std::min<uint32_t>(rc->lastQp[t], 51);
    // The intra decision reads the same motion lambda table.
    const int32_t lambda = static_cast<int32_t>(RuxH264IntraLambda(qp));
    for (RuxMEHmeLyr* level = finest; level; level = level->coarser)
    {
        level->qp = qp;
        level->temporalClass = t;
        level->lambda = lambda;
    }
}

RuxH264Picture* RuxMEHmePyramidConstruct_(uint32_t n, uint32_t width, uint32_t height,
                                          RuxAllocator* allocator)
{
    RuxH264Picture* first = nullptr;
    RuxH264Picture* previous = nullptr;
    for (uint32_t i = 0; i < n; ++i, width /= 2, height >>= 1)
    {
        RuxH264Picture* picture = nullptr;
        if (!RuxAllocateArray(allocator, &picture, 1, true))
            break;
        if (!RuxH264PictureConstruct(picture, width, height, false, false, allocator))
        {
            RuxFreeArray(allocator, &picture, 1);
            break;
        }
        picture->pyramidParent = previous;
        if (previous)
            previous->pyramidNext = picture;
        else
            first = picture;
        previous = picture;
        if (i + 1 == n)
            return first;
    }
    RuxMEHmePyramidDestruct_(first);
    return nullptr;
}

void RuxMEHmePyramidDestruct_(RuxH264Picture* picture)
{
    if (!picture)
        return;
    while (picture->pyramidNext) picture = picture->pyramidNext;
    while (picture)
    {
        RuxH264Picture* parent = picture->pyramidParent;
        RuxAllocator* allocator = picture->allocator;
        if (parent)
            parent->pyramidNext = nullptr;
        RuxH264PictureDestruct(picture);
        RuxFreeArray(allocator, &picture, 1);
        picture = parent;
    }
}

RuxMEHmeLyr* RuxMEHmeCoarsest(RuxMEHmeLyr* finest)
{
    RuxMEHmeLyr* level = finest;
    while (level->coarser) level = level->coarser;
    return level;
}

void RuxMEHmeSearchBlock_(RuxMEHmeLyr*, const RuxMEHmePlanes&, uint32_t, uint32_t, uint32_t)
{
    // TODO: the block search (first version of the interface: stub)
}

void RuxMEHmeSparseSearchLowestLyr_(RuxMEHmeLyr*, sqLyrData*, uint32_t, uint32_t)
{
    // TODO: the sparse pass (first version of the interface: stub)
}

void RuxMEHmeFinishSearch_(RuxMEHmeLyr*, sqLyrData*, uint32_t, uint32_t)
{
    // TODO: the finishing pass (first version of the interface: stub)
}

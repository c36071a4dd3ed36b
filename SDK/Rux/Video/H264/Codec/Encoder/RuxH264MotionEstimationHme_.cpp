#include "RuxH264MotionEstimationHme_.h"

#include <algorithm>
#include <cstring>

#include "RuxH264EncAssert.h"
#include "RuxH264Encoder.h"
#include "RuxH264IntraDecision.h"
#include "RuxH264MotionEstimation.h"
#include "RuxH264MotionEstimationEl.h"
#include "RuxH264Status.h"
#include "RuxVideoCommonBlockMetrics.h"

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

namespace
{
bool SameMv(const int16_t a[2], const int16_t b[2])
{
    return a[0] == b[0] && a[1] == b[1];
}

void SetMv(int16_t mv[2], int32_t x, int32_t y)
{
    mv[0] = static_cast<int16_t>(x);
    mv[1] = static_cast<int16_t>(y);
}

// The pictures of the searched level: the source pyramid and the reference copies hanging from
// reference picture 0, at half size with one level and at quarter size with two.
RuxMEHmePlanes LevelPlanes(const sqLyrData* layer)
{
    const RuxFrameList* frames = layer->frameList;
    const RuxH264Picture* inputImg = layer->inputPyramid;
    const RuxH264Picture* refImg =
        frames != nullptr && frames->numRefPicList0 > 0 && frames->refPicList0[0] != nullptr
            ? frames->refPicList0[0]->pyramidNext
            : nullptr;
    if (layer->hmeNumLyrs > 1)
    {
        RUX_H264_ENC_ASSERT(layer->hmeNumLyrs == 2 && inputImg && refImg,
                            "sqLyrData->hmeNumLyrs == 2 && inputImg && refImg");
        inputImg = inputImg->pyramidNext;
        refImg = refImg->pyramidNext;
    }
    RUX_H264_ENC_ASSERT(inputImg && refImg, "sqLyrData->hmeNumLyrs == 2 && inputImg && refImg");
    return {inputImg->lumaStart, inputImg->lumaPitch, refImg->lumaStart, refImg->lumaPitch};
}

uint32_t BlockSad(const RuxMEHmePlanes& planes, uint32_t c, uint32_t r, const int16_t mv[2])
{
    const uint8_t* source = planes.source + 4 * c + 4 * static_cast<size_t>(r) * planes.sourcePitch;
    const ptrdiff_t x = static_cast<ptrdiff_t>(4 * c) + mv[0];
    const ptrdiff_t y = static_cast<ptrdiff_t>(4 * r) + mv[1];
    const uint8_t* reference =
        planes.reference + x + y * static_cast<ptrdiff_t>(planes.referencePitch);
    return RuxVideoCommonSad4x4Sse(source, planes.sourcePitch, reference, planes.referencePitch);
}

// A vector taken over from another block, bounded to this block's own range: a neighbour further
// right or lower may point past this block's reach, and with wide sparse steps past the
// reference's border.
void Bounded(const RuxMEHmeLyr* level, uint32_t g, const int16_t mv[2], int16_t out[2])
{
    SetMv(out, std::clamp<int32_t>(mv[0], level->minX[g], level->maxX[g]),
          std::clamp<int32_t>(mv[1], level->minY[g], level->maxY[g]));
}

// With one level a block is a quadrant of a macroblock; with two it is the macroblock.
uint32_t MbIndexOfBlock(const RuxMEHmeLyr* level, uint32_t c, uint32_t r)
{
    const RuxMEHmeLyr* finest = level;
    while (finest->finer) finest = finest->finer;
    const uint32_t toMb = level->levelIndex == 0 ? 1 : 0;
    return (c >> toMb) + (r >> toMb) * (finest->width / 2);
}

// Two levels search one block per macroblock, one level its four quadrants.
uint32_t BlocksPerMbSide(const sqLyrData* layer)
{
    return layer->hmeNumLyrs == 2 ? 1 : 2;
}

struct Pass
{
    RuxMEHmePlanes planes;
    uint32_t blocksPerMbSide;
};

// Calls perMb(pass, m, column, row) for the stripe's macroblocks in raster order, unless the level
// has no range or was left without its arrays.
template <typename Fn>
void RunPass(const RuxMEHmeLyr* coarsest, const sqLyrData* layer, uint32_t firstMb, uint32_t lastMb,
             Fn perMb)
{
    if ((coarsest->rangeX == 0 && coarsest->rangeY == 0) || coarsest->gridMask == nullptr)
        return;
    const Pass pass{LevelPlanes(layer), BlocksPerMbSide(layer)};
    const uint32_t last = std::min(lastMb, layer->numMbs - 1);
    for (uint32_t m = firstMb; m <= last; ++m)
        perMb(pass, m, m % layer->mbWidth, m / layer->mbWidth);
}

// The finishing pass rewrites block (c, r): its macroblock's first block is off the grid and not
// static. With two levels a block is its macroblock.
bool Finishes(const RuxMEHmeLyr* level, uint32_t c, uint32_t r)
{
    const uint32_t toFirst = level->levelIndex == 0 ? ~1u : ~0u;
    const uint32_t g = (c & toFirst) + (r & toFirst) * level->width;
    return !level->gridMask[g] && !level->staticMarks[g];
}

// The block at (c, r) takes the grid vector around it of lowest SAD, or zero when that is lower
// still.
void FinishBlock(RuxMEHmeLyr* level, const RuxMEHmePlanes& planes, uint32_t c, uint32_t r)
{
    const uint32_t g = c + r * level->width;
    const uint32_t c0 = c - c % level->stepX;
    const uint32_t r0 = r - r % level->stepY;
    const bool right = c0 + level->stepX < level->width;
    const bool below = r0 + level->stepY < level->height;
    const uint32_t row = level->stepY * level->width;
    const uint32_t g0 = c0 + r0 * level->width;
    const uint32_t candidates[4] = {g0, g0 + level->stepX, g0 + row, g0 + row + level->stepX};
    const bool present[4] = {true, right, below, right && below};
    int16_t best[2] = {0, 0};
    uint32_t bestSad = 0;
    for (uint32_t k = 0; k < 4; ++k)
    {
        if (!present[k])
            continue;
        // With one level a grid position can lie in a macroblock that is itself being finished,
        // perhaps by another stripe's task right now: it counts as the sparse pass left it, zero.
        const uint32_t gc = candidates[k] % level->width;
        const uint32_t gr = candidates[k] / level->width;
        int16_t mv[2] = {0, 0};
        if (!Finishes(level, gc, gr))
            Bounded(level, g, level->mv[candidates[k]], mv);
        const uint32_t sad = BlockSad(planes, c, r, mv);
        if (k == 0 || sad < bestSad)
        {
            SetMv(best, mv[0], mv[1]);
            bestSad = sad;
        }
    }
    static constexpr int16_t kZero[2] = {0, 0};
    if (BlockSad(planes, c, r, kZero) < bestSad)
        SetMv(best, 0, 0);
    SetMv(level->mv[g], best[0], best[1]);
}

void WriteMbRecord(sqLyrData* layer, const RuxMEHmeLyr* finest, uint32_t m)
{
    RuxH264MbInfo* mb = &layer->mbs[m];
    if (RuxMEIsStaticMb_(&layer->mbAnalysis[m]))
    {
        mb->partition = 0;
        for (auto& mv : mb->mv) SetMv(mv, 0, 0);
        return;
    }
    // The decision overwrites the partition; the quadrant vectors are its start candidates, in
    // quarter samples of the full picture.
    mb->partition = 3;
    const uint32_t i = m % layer->mbWidth;
    const uint32_t j = m / layer->mbWidth;
    for (uint32_t q = 0; q < 4; ++q)
    {
        const int16_t* v = finest->mv[2 * i + (q & 1) + (2 * j + (q >> 1)) * finest->width];
        SetMv(mb->mv[4 * q], 8 * v[0], 8 * v[1]);
    }
}
}  // namespace

RuxMEHmeLyr* RuxMEHmeCoarsest(RuxMEHmeLyr* finest)
{
    RuxMEHmeLyr* level = finest;
    while (level->coarser) level = level->coarser;
    return level;
}

void RuxMEHmeSearchBlock_(RuxMEHmeLyr* level, const RuxMEHmePlanes& planes, uint32_t c, uint32_t r,
                          uint32_t firstMb)
{
    const uint32_t width = level->width;
    const uint32_t g = c + r * width;
    const uint32_t sadShift = 2 * level->levelIndex + 2;
    const uint32_t mvShift = level->levelIndex + 3;
    const uint32_t lambda = static_cast<uint32_t>(level->lambda);
    auto sad = [&](const int16_t mv[2]) { return BlockSad(planes, c, r, mv); };
    // SAD scaled to full-size samples, vector difference to full-size quarter samples.
    auto cost = [&](const int16_t mv[2], const int16_t p[2])
    {
        const uint32_t bits =
            RuxMEBits((mv[0] - p[0]) * (1 << mvShift)) + RuxMEBits((mv[1] - p[1]) * (1 << mvShift));
        return (sad(mv) << sadShift) + lambda * bits;
    };

    // Grid neighbours count inside the level and inside this run of the stripe.
    const uint32_t sx = level->stepX;
    const uint32_t sy = level->stepY;
    const bool left = c >= sx && MbIndexOfBlock(level, c - sx, r) >= firstMb;
    const bool top = r >= sy && MbIndexOfBlock(level, c, r - sy) >= firstMb;
    const bool topLeft = left && top && MbIndexOfBlock(level, c - sx, r - sy) >= firstMb;
    int16_t leftMv[2] = {};
    int16_t topMv[2] = {};
    int16_t topLeftMv[2] = {};
    if (left)
        Bounded(level, g, level->mv[g - sx], leftMv);
    if (top)
        Bounded(level, g, level->mv[g - sy * width], topMv);
    if (topLeft)
        Bounded(level, g, level->mv[g - sy * width - sx], topLeftMv);
    int16_t p[2] = {0, 0};
    if (topLeft)
    {
        // Equal neighbours cost one SAD.
        SetMv(p, leftMv[0], leftMv[1]);
        uint32_t best = sad(leftMv);
        if (!SameMv(topMv, leftMv))
        {
            const uint32_t s = sad(topMv);
            if (s < best)
            {
                SetMv(p, topMv[0], topMv[1]);
                best = s;
            }
        }
        if (!SameMv(topLeftMv, leftMv) && !SameMv(topLeftMv, topMv) && sad(topLeftMv) < best)
            SetMv(p, topLeftMv[0], topLeftMv[1]);
    }
    else if (left)
        SetMv(p, leftMv[0], leftMv[1]);
    else if (top)
        SetMv(p, topMv[0], topMv[1]);

    static constexpr int16_t kZero[2] = {0, 0};
    int16_t start[2] = {0, 0};
    uint32_t startCost = cost(kZero, p);
    if (!SameMv(p, kZero))
    {
        // A poor prediction would drag the window away from the still background.
        const uint32_t predictedCost = (sad(p) << sadShift) + 2 * lambda;
        const uint32_t qp = std::min<uint32_t>(level->qp, 51);
        if (predictedCost < startCost && predictedCost < 2 * RuxMESkipThresholdTable[qp])
        {
            SetMv(start, p[0], p[1]);
            startCost = predictedCost;
        }
    }

    const int32_t x0 = std::max(-level->rangeX, level->minX[g] - start[0]);
    const int32_t x1 = std::min(level->rangeX, level->maxX[g] - start[0]);
    const int32_t y0 = std::max(-level->rangeY, level->minY[g] - start[1]);
    const int32_t y1 = std::min(level->rangeY, level->maxY[g] - start[1]);
    int16_t best[2] = {start[0], start[1]};
    uint32_t bestCost = startCost;
    for (int32_t dx = x0; dx <= x1; ++dx)
        for (int32_t dy = y0; dy <= y1; ++dy)
        {
            int16_t mv[2];
            SetMv(mv, start[0] + dx, start[1] + dy);
            const uint32_t j = cost(mv, p);
            if (j < bestCost)
            {
                SetMv(best, mv[0], mv[1]);
                bestCost = j;
            }
        }
    SetMv(level->mv[g], best[0], best[1]);
}

void RuxMEHmeSparseSearchLowestLyr_(RuxMEHmeLyr* coarsest, sqLyrData* layer, uint32_t firstMb,
                                    uint32_t lastMb)
{
    RunPass(coarsest, layer, firstMb, lastMb,
            [&](const Pass& pass, uint32_t, uint32_t i, uint32_t j)
            {
                const uint32_t n = pass.blocksPerMbSide;
                const uint32_t head = n * i + n * j * coarsest->width;
                const bool search = coarsest->gridMask[head] && !coarsest->staticMarks[head];
                for (uint32_t q = 0; q < n * n; ++q)
                {
                    const uint32_t c = n * i + (q & 1);
                    const uint32_t r = n * j + (q >> 1);
                    if (search)
                        RuxMEHmeSearchBlock_(coarsest, pass.planes, c, r, firstMb);
                    else
                        SetMv(coarsest->mv[c + r * coarsest->width], 0, 0);
                }
            });
}

void RuxMEHmeFinishSearch_(RuxMEHmeLyr* coarsest, sqLyrData* layer, uint32_t firstMb,
                           uint32_t lastMb)
{
    RuxMEHmeLyr* finest = coarsest;
    while (finest->finer) finest = finest->finer;
    // A macroblock's blocks are final once it is finished: finishing reads only grid vectors, which
    // it never writes.
    RunPass(coarsest, layer, firstMb, lastMb,
            [&](const Pass& pass, uint32_t m, uint32_t i, uint32_t j)
            {
                const uint32_t n = pass.blocksPerMbSide;
                if (Finishes(coarsest, n * i, n * j))
                    for (uint32_t q = 0; q < n * n; ++q)
                        FinishBlock(coarsest, pass.planes, n * i + (q & 1), n * j + (q >> 1));
                if (n == 1)
                {
                    const int16_t* v = coarsest->mv[i + j * coarsest->width];
                    for (uint32_t q = 0; q < 4; ++q)
                        SetMv(finest->mv[2 * i + (q & 1) + (2 * j + (q >> 1)) * finest->width],
                              2 * v[0], 2 * v[1]);
                }
                WriteMbRecord(layer, finest, m);
            });
}

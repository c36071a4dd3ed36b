// Pre-analysis costs of the hierarchical-search vectors and the enhancement-layer motion.
#include "RuxH264MotionEstimationEl.h"

#include "RuxAssert.h"
#include "RuxH264EncShapes.h"
#include "RuxH264InterLayerPred.h"
#include "RuxH264MotionEstimationInline_.h"

namespace
{
// One partition of a macroblock: its top-left sample inside the macroblock and its shape.
struct Partition
{
    uint32_t x;
    uint32_t y;
    uint32_t shape;
};

// Block-index order of ITU-T H.264 6.4.3 of the 4x4 block at sample offset (x, y); also the
// position of a sub-partition's slots inside the context's per-4x4-block arrays.
uint32_t BlockIndex(uint32_t x, uint32_t y)
{
    return 8 * (y >> 3) + 4 * (x >> 3) + 2 * ((y >> 2) & 1) + ((x >> 2) & 1);
}

uint32_t Quadrant(const Partition& p)
{
    return 2 * (p.y >> 3) + (p.x >> 3);
}

// The partitions of the macroblock's type in decoding order; every type that is not a split
// counts as one 16x16 partition. Answers their number (at most 16); an unknown sub-type is
// reported as the caller's fault.
uint32_t ListPartitions(const RuxH264MbInfo* mb, Partition out[16], const char* caller)
{
    switch (mb->partition)
    {
        case kP16x8:
            out[0] = {0, 0, kShape16x8};
            out[1] = {0, 8, kShape16x8};
            return 2;
        case kP8x16:
            out[0] = {0, 0, kShape8x16};
            out[1] = {8, 0, kShape8x16};
            return 2;
        case kP8x8:
        case kP8x8Ref0:
            break;
        default:
            out[0] = {0, 0, kShape16x16};
            return 1;
    }
    uint32_t n = 0;
    for (uint32_t q = 0; q < 4; ++q)
    {
        const uint32_t x = 8 * (q & 1);
        const uint32_t y = 8 * (q >> 1);
        switch (mb->sub_mb_type[q])
        {
            case 0:
                out[n++] = {x, y, kShape8x8};
                break;
            case 1:
                out[n++] = {x, y, kShape8x4};
                out[n++] = {x, y + 4, kShape8x4};
                break;
            case 2:
                out[n++] = {x, y, kShape4x8};
                out[n++] = {x + 4, y, kShape4x8};
                break;
            case 3:
                for (uint32_t b = 0; b < 4; ++b)
                    out[n++] = {x + 4 * (b & 1), y + 4 * (b >> 1), kShape4x4};
                break;
            default:
                RuxAssertFail("0", caller, RUX_SOURCE_PATH, __LINE__);
        }
    }
    return n;
}

// The inherited vector of a partition clamped to the bounds of macroblock column mbX and row mbY,
// lowered by the partition's offset.
void Bound(const sqLyrData* layer, uint32_t mbX, uint32_t mbY, const Partition& p,
           const int16_t mv[2], int16_t out[2])
{
    const int32_t ox = 4 * static_cast<int32_t>(p.x);
    const int32_t oy = 4 * static_cast<int32_t>(p.y);
    const int16_t* column = layer->mvLimitX[mbX];
    const int16_t* row = layer->mvLimitY[mbY];
    const int16_t x[2] = {static_cast<int16_t>(column[0] - ox),
                          static_cast<int16_t>(column[1] - ox)};
    const int16_t y[2] = {static_cast<int16_t>(row[0] - oy), static_cast<int16_t>(row[1] - oy)};
    out[0] = static_cast<int16_t>(RuxMEClampComponent(mv[0], x));
    out[1] = static_cast<int16_t>(RuxMEClampComponent(mv[1], y));
}

bool SameMv(const int16_t a[2], const int16_t b[2])
{
    return a[0] == b[0] && a[1] == b[1];
}

void CopyMv(int16_t to[2], const int16_t from[2])
{
    to[0] = from[0];
    to[1] = from[1];
}

// List 0 of the layer's picture, or null while it has no reference with half-sample planes (an
// intra picture): then there is nothing to compare with.
RuxH264Picture* const* ReferenceList(const sqLyrData* layer)
{
    const RuxFrameList* frames = layer->frameList;
    if (frames == nullptr || frames->numRefPicList0 <= 0 || frames->refPicList0[0] == nullptr ||
        frames->refPicList0[0]->halfPelStart[0] == nullptr)
        return nullptr;
    return frames->refPicList0;
}

// The list entry a partition reads: refIdx, or entry 0 where the inherited index names no picture
// of the list (an intra macroblock below leaves no index of its own).
uint32_t UsableIndex(const sqLyrData* layer, int32_t refIdx)
{
    const RuxFrameList* frames = layer->frameList;
    if (refIdx <= 0 || refIdx >= frames->numRefPicList0)
        return 0;
    const RuxH264Picture* picture = frames->refPicList0[refIdx];
    return picture != nullptr && picture->halfPelStart[0] != nullptr ? static_cast<uint32_t>(refIdx)
                                                                     : 0;
}

// The context's result slots and predicted-vector slot of a partition.
struct Slots
{
    int16_t* result[4];
    uint32_t count;
    int16_t* pmv;
};

Slots SlotsOf(RuxMEContext* c, const Partition& p)
{
    const uint32_t q = Quadrant(p);
    const uint32_t block = BlockIndex(p.x, p.y);
    switch (p.shape)
    {
        case kShape16x16:
            return {{c->mv16x16[0], c->mv16x16[1], c->mv16x16[2], c->mv16x16[3]}, 4, c->pmv16x16};
        case kShape16x8:
            return {{c->mv16x8[q], c->mv16x8[q + 1]}, 2, c->pmv16x8[p.y >> 3]};
        case kShape8x16:
            return {{c->mv8x16[q], c->mv8x16[q + 2]}, 2, c->pmv8x16[p.x >> 3]};
        case kShape8x8:
            return {
                {c->mv8x8[q][0], c->mv8x8[q][1], c->mv8x8[q][2], c->mv8x8[q][3]}, 4, c->pmv8x8[q]};
        case kShape8x4:
        {
            const uint32_t k = block & 2;
            return {{c->mv8x4[q][k], c->mv8x4[q][k + 1]}, 2, c->pmv4x4[block]};
        }
        case kShape4x8:
        {
            const uint32_t k = block & 1;
            return {{c->mv4x8[q][k], c->mv4x8[q][k + 2]}, 2, c->pmv4x4[block]};
        }
        default:
            return {{c->mv4x4[block]}, 1, c->pmv4x4[block]};
    }
}

// Points the context at partition p of mb in picture refIndex of the list.
void Position(RuxMEContext* context, const sqLyrData* layer, RuxH264Picture* const* refList,
              const RuxH264MbInfo* mb, uint32_t refIndex, const Partition& p)
{
    RuxMESetCurrentBlock_(context, layer, mb, p.x, p.y);
    RuxMESetReferenceBlock_(context, refList, mb, refIndex, p.x, p.y);
}

bool CostsFromAnalysis(const sqLyrData* layer)
{
    return layer->rcMethod == 2 || layer->rcMethod == 3;
}

// The layer is twice the size of the layer below and that layer searched below whole samples.
bool RefinesInherited(const sqLyrData* layer)
{
    const sqLyrData* lower = layer->refLayer;
    return lower != nullptr && layer->sMode == RUX_H264_SMODE_OneToTwo &&
           lower->meSearch.meAccuracy != 0;
}

// Only the block-matching kernels of a borrowed context are used, and a context whose task has
// never searched (a pre-processing task, or one that has only written skipped pictures) has none.
void InstallKernelsIfMissing(RuxMEContext* context, const sqLyrData* layer)
{
    if (context->kernels.sad[0] == nullptr)
        RuxMEInstallKernels_(context, layer->meMethod);
}

void MarkChanged(RuxH264EncSlice* slice, RuxH264MbInfo* mb)
{
    mb->base_mode_flag = 0;
    slice->mvChanged = 1;
}
}  // namespace

void RuxMECheckHmeVectors_(sqLyrData* layer, RuxH264EncSlice* task, uint32_t firstMb,
                           uint32_t lastMb)
{
    RuxMEContext* context = &task->me;
    InstallKernelsIfMissing(context, layer);
    RuxH264Picture* const* refList = ReferenceList(layer);
    const uint32_t width = layer->mbWidth;
    for (uint32_t m = firstMb; m <= lastMb && m < layer->numMbs; ++m)
    {
        RuxH264MbAnalysis* analysis = &layer->mbAnalysis[m];
        RuxH264MbInfo* mb = &layer->mbs[m];
        analysis->bestCost = analysis->cost;
        analysis->hmeMv = nullptr;
        if (RuxMEIsStaticMb_(analysis) || refList == nullptr)
            continue;
        static constexpr Partition kWhole{0, 0, kShape16x16};
        Position(context, layer, refList, mb, 0, kWhole);
        Bound(layer, m % width, m / width, kWhole, mb->mv[0], mb->mv[0]);
        const int32_t ix = mb->mv[0][0] >> 2;
        const int32_t iy = mb->mv[0][1] >> 2;
        if (ix == 0 && iy == 0)
            continue;
        const uint32_t sad = RuxMEHalfGridCost_(context, 4 * ix, 4 * iy, kShape16x16);
        if (sad < analysis->bestCost)
        {
            analysis->bestCost = sad;
            analysis->hmeMv = mb->mv[0];
        }
    }
}

void RuxMECalculateSadOfHmeMvEnhLyr_(RuxMEContext* context, const sqLyrData* layer, uint32_t mbX,
                                     uint32_t mbY, const RuxH264MbInfo* mb,
                                     RuxH264MbAnalysis* analysis, uint32_t* total)
{
    *total = 0;
    RuxH264Picture* const* refList = ReferenceList(layer);
    if (refList == nullptr)
        return;
    const uint32_t refIndex = UsableIndex(layer, mb->refIdx[0]);
    Partition partitions[16];
    const uint32_t n = ListPartitions(mb, partitions, __func__);
    for (uint32_t i = 0; i < n; ++i)
    {
        const Partition& p = partitions[i];
        const uint32_t block = BlockIndex(p.x, p.y);
        int16_t* bounded = context->clampedMv[block];
        Bound(layer, mbX, mbY, p, mb->mv[block], bounded);
        Position(context, layer, refList, mb, refIndex, p);
        const uint32_t sad = RuxMEHalfGridCost_(context, bounded[0], bounded[1], p.shape);
        analysis->partitionSad[block] = sad;
        *total += sad;
    }
}

void RuxMECalculateSadOfHmeMvEnhLyrSlice_(sqLyrData* layer, RuxH264EncSlice* slice,
                                          uint32_t lowerWidthMbs)
{
    if (lowerWidthMbs == 0)
        return;
    // The context belongs to the layer below's slice task, which has finished its own range.
    RuxMEContext* context = &slice->me;
    InstallKernelsIfMissing(context, layer);
    const uint32_t width = layer->mbWidth;
    for (uint32_t m = slice->firstMb; m <= slice->lastMb; ++m)
    {
        const uint32_t c = m % lowerWidthMbs;
        const uint32_t r = m / lowerWidthMbs;
        for (uint32_t k = 0; k < 4; ++k)
        {
            const uint32_t x = 2 * c + (k & 1);
            const uint32_t y = 2 * r + (k >> 1);
            // A lower layer whose cropped size is odd in macroblocks covers one more column or
            // row than the layer above has.
            if (x >= width || y >= layer->mbHeight)
                continue;
            const uint32_t index = y * width + x;
            RuxH264MbAnalysis* analysis = &layer->mbAnalysis[index];
            RuxMECalculateSadOfHmeMvEnhLyr_(context, layer, x, y, &layer->mbs[index], analysis,
                                            &analysis->cost);
        }
    }
}

uint32_t RuxMEInterPredictionEl_(RuxMEContext* context, sqLyrData* layer, RuxH264EncSlice* slice,
                                 RuxH264MbInfo* mb, const RuxH264MbAnalysis* analysis,
                                 int32_t lambda, uint32_t* cost)
{
    if (mb->partition > kPSkip)
        RuxAssertFail("0", __func__, RUX_SOURCE_PATH, __LINE__);
    *cost = 0;
    RuxH264Picture* const* refList = layer->frameList->refPicList0;
    const uint32_t mbX = slice->context.mbX;
    const uint32_t mbY = slice->context.mbY;
    const bool fromAnalysis = CostsFromAnalysis(layer);
    const bool isStatic = RuxMEIsStaticMb_(analysis);
    const bool refine = RefinesInherited(layer) && !isStatic;
    const bool whole = mb->partition == kP16x16 || mb->partition == kPSkip;
    Partition partitions[16];
    const uint32_t n = ListPartitions(mb, partitions, __func__);
    for (uint32_t i = 0; i < n; ++i)
    {
        const Partition& p = partitions[i];
        const uint32_t block = BlockIndex(p.x, p.y);
        const int16_t* inherited = mb->mv[block];
        const Slots slots = SlotsOf(context, p);
        CopyMv(slots.pmv, inherited);
        int16_t mv[2] = {0, 0};
        if (!(whole && isStatic))
            Bound(layer, mbX, mbY, p, inherited, mv);
        Position(context, layer, refList, mb, UsableIndex(layer, mb->refIdx[Quadrant(p)]), p);
        uint32_t partitionCost = fromAnalysis ? analysis->partitionSad[block]
                                              : RuxMEHalfGridCost_(context, mv[0], mv[1], p.shape);
        if (refine)
        {
            partitionCost =
                context->kernels.qpelRefine(context, mv, partitionCost, p.shape, lambda);
            if (!SameMv(mv, inherited))
                MarkChanged(slice, mb);
        }
        for (uint32_t s = 0; s < slots.count; ++s) CopyMv(slots.result[s], mv);
        *cost += partitionCost;
    }
    if (!whole)
        return 0;
    if (mb->mbType == RUX_H264_MB_FIRST_INTER)
    {
        MarkChanged(slice, mb);
        RuxH264PredictMvMedian(context->mvCache, context->refIdxCache, 0, context->pmv16x16);
        mb->motionPredictionFlags[0] = 0;
    }
    else if (!SameMv(context->mv16x16[0], mb->mv[0]))
        MarkChanged(slice, mb);
    return 0;
}

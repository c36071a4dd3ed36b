// The enhancement-layer inter decision: discontinuity marks, the quadrant re-search and the merge.
#include "RuxH264MotionDecisionEl.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "RuxH264EncShapes.h"
#include "RuxH264MotionDecision.h"
#include "RuxH264MotionEstimationEl.h"
#include "RuxH264MotionEstimationInline_.h"

namespace
{
// Sum of the component differences, in quarter samples, from which two vectors count as broken.
constexpr int32_t kDiscontinuityStep = 10;

// The 4x4 block index (ITU-T H.264 6.4.3) of block (x, y), in 4-sample units.
constexpr uint32_t Blk(uint32_t x, uint32_t y)
{
    return 8 * (y >> 1) + 4 * (x >> 1) + 2 * (y & 1) + (x & 1);
}

bool Broken(const int16_t a[2], const int16_t b[2])
{
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) >= kDiscontinuityStep;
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

bool InTaskRange(const RuxH264EncSlice* slice, uint32_t index)
{
    return index >= slice->firstMb && index <= slice->lastMb;
}

// One edge of the macroblock: the neighbour's offset in macroblocks, the pairs of blocks compared
// (own, neighbour; upper or left half first), the two marks they set, and which marks of the
// neighbour's own byte describe the same edge (0: the neighbour comes later and has none yet).
struct Edge
{
    uint8_t templateBit;
    int32_t (*offset)(uint32_t width);
    uint32_t own[2];
    uint32_t other[2];
    uint32_t marks[2];
    uint32_t neighbourMarks;
};

const Edge kEdges[] = {
    {RUX_H264_AVAIL_LEFT,
     [](uint32_t) { return -1; },
     {Blk(0, 0), Blk(0, 2)},
     {Blk(3, 0), Blk(3, 2)},
     {RUX_ME_DISC_LEFT_UPPER, RUX_ME_DISC_LEFT_LOWER},
     RUX_ME_DISC_RIGHT_UPPER | RUX_ME_DISC_RIGHT_LOWER},
    {RUX_H264_AVAIL_RIGHT,
     [](uint32_t) { return 1; },
     {Blk(3, 0), Blk(3, 2)},
     {Blk(0, 0), Blk(0, 2)},
     {RUX_ME_DISC_RIGHT_UPPER, RUX_ME_DISC_RIGHT_LOWER},
     0},
    {RUX_H264_AVAIL_TOP,
     [](uint32_t width) { return -static_cast<int32_t>(width); },
     {Blk(0, 0), Blk(2, 0)},
     {Blk(0, 3), Blk(2, 3)},
     {RUX_ME_DISC_TOP_LEFT, RUX_ME_DISC_TOP_RIGHT},
     RUX_ME_DISC_BOTTOM_LEFT | RUX_ME_DISC_BOTTOM_RIGHT},
    {RUX_H264_AVAIL_BELOW,
     [](uint32_t width) { return static_cast<int32_t>(width); },
     {Blk(0, 3), Blk(2, 3)},
     {Blk(0, 0), Blk(2, 0)},
     {RUX_ME_DISC_BOTTOM_LEFT, RUX_ME_DISC_BOTTOM_RIGHT},
     0},
};

// The marks of macroblock `index` (its own vectors mv). An earlier neighbour of the same task
// that marked the shared edge already gives its marks, moved to this side; otherwise the upper
// (left) half is compared first and the lower (right) half only when the first is whole.
uint32_t Discontinuities(const sqLyrData* layer, const RuxH264EncSlice* slice, uint32_t index,
                         const int16_t (*mv)[2])
{
    uint32_t marks = 0;
    const uint8_t inside = layer->availability[index];
    for (const Edge& edge : kEdges)
    {
        if ((inside & edge.templateBit) == 0)
            continue;
        const uint32_t neighbour = index + edge.offset(layer->mbWidth);
        // A neighbour of another task may be marking its byte right now: it is compared instead.
        if (edge.neighbourMarks != 0 && InTaskRange(slice, neighbour))
        {
            const uint32_t earlier =
                layer->mbAnalysis[neighbour].discontinuity & edge.neighbourMarks;
            if (earlier != 0)
            {
                marks |= earlier >> 2;
                continue;
            }
        }
        const int16_t(*other)[2] = RuxMENeighbourMvs_(layer, slice, neighbour);
        if (Broken(mv[edge.own[0]], other[edge.other[0]]))
            marks |= edge.marks[0];
        else if (Broken(mv[edge.own[1]], other[edge.other[1]]))
            marks |= edge.marks[1];
    }
    return marks;
}

// Per quadrant: the neighbour marks whose vectors become candidates, and whether the inherited
// vector of the quadrant before joins them.
constexpr uint32_t kQuadrantMarks[4][2] = {
    {RUX_ME_DISC_LEFT_UPPER, RUX_ME_DISC_TOP_LEFT},
    {RUX_ME_DISC_RIGHT_UPPER, RUX_ME_DISC_TOP_RIGHT},
    {RUX_ME_DISC_LEFT_LOWER, RUX_ME_DISC_BOTTOM_LEFT},
    {RUX_ME_DISC_RIGHT_LOWER, RUX_ME_DISC_BOTTOM_RIGHT},
};

struct Refinement
{
    RuxMEContext* me;
    const sqLyrData* layer;
    RuxH264EncSlice* slice;
    const RuxH264MbInfo* mb;
    RuxH264Picture* const* refList;
    int32_t lambda;
    uint32_t marks;
};

uint32_t SadAt(const RuxMEContext* me, int32_t ix, int32_t iy)
{
    const uint8_t* reference = me->refBlock[0] + ix + iy * static_cast<ptrdiff_t>(me->refPitch);
    return me->kernels.sad[kShape8x8](me->curBlock, me->curPitch, reference, me->refPitch);
}

// The cheapest of the zero vector, the inherited vector v at whole samples and the candidates;
// whole samples, charged against v.
uint32_t StartPoint(const Refinement& r, const int16_t v[2], int16_t start[2])
{
    RuxMEContext* me = r.me;
    uint32_t cost = std::numeric_limits<uint32_t>::max();
    RuxMEEvaluateIntCandidate_(me, &cost, kShape8x8, v, 0, 0, start, r.lambda);
    if ((v[0] >> 2) != 0 || (v[1] >> 2) != 0)
    {
        const uint32_t mbX = r.slice->context.mbX;
        const uint32_t mbY = r.slice->context.mbY;
        const int32_t ix = RuxMEClampComponent(v[0], r.layer->mvLimitX[mbX]) >> 2;
        const int32_t iy = RuxMEClampComponent(v[1], r.layer->mvLimitY[mbY]) >> 2;
        const uint32_t whole = SadAt(me, ix, iy) + static_cast<uint32_t>(r.lambda) *
                                                       (RuxMEBits(v[0] & 3) + RuxMEBits(v[1] & 3));
        if (whole < cost)
        {
            cost = whole;
            start[0] = static_cast<int16_t>(ix);
            start[1] = static_cast<int16_t>(iy);
        }
    }
    for (int32_t i = 0; i < me->numCandidates; ++i)
        RuxMEEvaluateIntCandidate_(me, &cost, kShape8x8, v, me->candidates[i][0],
                                   me->candidates[i][1], start, r.lambda);
    return cost;
}

// Searches quadrant q again from its inherited vector; the result goes to the context's 8x8
// slots of the quadrant.
void RefineQuadrant(const Refinement& r, uint32_t q, const int16_t (*inherited)[2])
{
    RuxMEContext* me = r.me;
    const uint32_t x = 8 * (q & 1);
    const uint32_t y = 8 * (q >> 1);
    const int8_t refIdx = r.mb->refIdx[q] > 0 ? r.mb->refIdx[q] : 0;
    RuxMESetCurrentBlock_(me, r.layer, r.mb, x, y);
    RuxMESetReferenceBlock_(me, r.refList, r.mb, static_cast<uint32_t>(refIdx), x, y);
    const int16_t* v = inherited[4 * q];
    CopyMv(me->pmv8x8[q], v);
    RuxMEClearCandidates_(me);
    for (uint32_t mark : kQuadrantMarks[q])
        if ((r.marks & mark) != 0)
            RuxMEAddNeighbourCandidate_(me, r.layer, r.slice, r.mb, mark, v);
    if (q > 0)
        RuxMEAddCandidate_(me, r.layer, v, inherited[4 * (q - 1)], r.slice->context.mbX,
                           r.slice->context.mbY);

    int16_t start[2] = {0, 0};
    const uint32_t startCost = StartPoint(r, v, start);
    RuxMEWindow w = {0, 0, 0, 0};
    if (r.layer->meMethod == 0)
        w = RuxMESearchWindow_(me, r.layer, r.slice, start, x, y, 8, 8);
    int16_t best[2] = {start[0], start[1]};
    uint32_t cost = me->kernels.intSearch(me, v, best, kShape8x8, r.lambda, start, startCost,
                                          w.xmin, w.xmax, w.ymin, w.ymax);
    int16_t mv[2] = {static_cast<int16_t>(4 * best[0]), static_cast<int16_t>(4 * best[1])};
    const sqLyrData* lower = r.layer->refLayer;
    const bool spatial = lower != nullptr && r.layer->mbWidth > lower->mbWidth;
    if (spatial && lower->meSearch.meAccuracy > 0)
    {
        const int16_t whole[2] = {mv[0], mv[1]};
        cost = me->kernels.subPelSearch(me, whole, mv, cost, v[0], v[1], kShape8x8, r.lambda);
    }
    for (auto& block : me->mv8x8[q]) CopyMv(block, mv);
    me->cost8x8[q] = cost;
    if (!SameMv(mv, v))
        r.slice->mvChanged = 1;
}

// The largest partitioning the four quadrant vectors allow, with the inherited vectors as the
// predictors of the partitions whose motion comes from the layer below.
void Merge(RuxMEContext* me, RuxH264MbInfo* mb, const int16_t (*inherited)[2])
{
    const int16_t* v[4] = {me->mv8x8[0][0], me->mv8x8[1][0], me->mv8x8[2][0], me->mv8x8[3][0]};
    const int8_t* ref = mb->refIdx;
    const uint8_t* fromBelow = mb->motionPredictionFlags;
    const bool rows =
        SameMv(v[0], v[1]) && SameMv(v[2], v[3]) && ref[0] == ref[1] && ref[2] == ref[3];
    const bool columns =
        SameMv(v[0], v[2]) && SameMv(v[1], v[3]) && ref[0] == ref[2] && ref[1] == ref[3];
    if (rows && columns)
    {
        mb->partition = kP16x16;
        for (auto& slot : me->mv16x16) CopyMv(slot, v[0]);
        if (fromBelow[0])
            CopyMv(me->pmv16x16, inherited[Blk(0, 0)]);
    }
    else if (rows)
    {
        mb->partition = kP16x8;
        for (uint32_t q = 0; q < 4; ++q) CopyMv(me->mv16x8[q], v[q & 2]);
        if (fromBelow[0])
            CopyMv(me->pmv16x8[0], inherited[Blk(0, 0)]);
        if (fromBelow[2])
            CopyMv(me->pmv16x8[1], inherited[Blk(0, 2)]);
    }
    else if (columns)
    {
        mb->partition = kP8x16;
        for (uint32_t q = 0; q < 4; ++q) CopyMv(me->mv8x16[q], v[q & 1]);
        if (fromBelow[0])
            CopyMv(me->pmv8x16[0], inherited[Blk(0, 0)]);
        if (fromBelow[1])
            CopyMv(me->pmv8x16[1], inherited[Blk(2, 0)]);
    }
}
}  // namespace

uint32_t RuxMEInterDecisionEl_(RuxMEContext* context, sqLyrData* layer, RuxH264EncSlice* slice,
                               RuxH264MbInfo* mb, RuxH264MbAnalysis* analysis, int32_t lambda,
                               uint8_t availability, uint32_t* bestCost)
{
    (void)availability;
    analysis->discontinuity = 0;
    const uint8_t inheritedType = mb->partition;
    if ((inheritedType != kP16x16 && inheritedType != kPSkip) || !layer->refineInherited)
        return RuxMEInterPredictionEl_(context, layer, slice, mb, analysis, lambda, bestCost);
    const uint32_t index = static_cast<uint32_t>(mb - layer->mbs);
    const uint32_t marks = Discontinuities(layer, slice, index, mb->mv);
    analysis->discontinuity = marks;
    if (marks == 0 || (analysis->staticMark & 7) == 7)
        return RuxMEInterPredictionEl_(context, layer, slice, mb, analysis, lambda, bestCost);

    // The record's vectors stay the inherited ones while the quadrants are searched; the copy
    // keeps them for the predictors whatever the merge writes.
    int16_t inherited[16][2];
    std::memcpy(inherited, mb->mv, sizeof inherited);
    mb->partition = kP8x8;
    std::memset(mb->sub_mb_type, 0, sizeof mb->sub_mb_type);
    slice->mvChanged = 0;
    const Refinement r{context, layer, slice, mb, layer->frameList->refPicList0, lambda, marks};
    for (uint32_t q = 0; q < 4; ++q) RefineQuadrant(r, q, inherited);
    Merge(context, mb, inherited);
    mb->base_mode_flag = mb->partition == inheritedType && !slice->mvChanged ? 1 : 0;
    return 0;
}

void RuxMECopyInheritedMotion_(sqLyrData* layer)
{
    if (!layer->refLayer || !layer->inheritedMv)
        return;
    for (uint32_t i = 0; i < layer->numMbs; ++i)
    {
        std::memcpy(layer->inheritedMv[i], layer->mbs[i].mv, sizeof(layer->inheritedMv[i]));
        layer->mbAnalysis[i].discontinuity = 0;
    }
}

// The P macroblock inter decision and its per-partition search drivers.
#include "RuxH264MotionDecision.h"

#include <algorithm>

#include "RuxH264EncShapes.h"
#include "RuxH264MotionEstimationInline_.h"

namespace
{
// Sub-macroblock types.
constexpr uint8_t kSub8x4 = 1;
constexpr uint8_t kSub4x8 = 2;
constexpr uint8_t kSub4x4 = 3;

// Block sizes by kernel index.
constexpr uint32_t kShapeWidth[kRuxMENumShapes] = {16, 16, 8, 8, 8, 4, 4};
constexpr uint32_t kShapeHeight[kRuxMENumShapes] = {16, 8, 16, 8, 4, 8, 4};

// The general shape of the prediction of RuxH264PredictMvPartition.
constexpr uint32_t kPredictGeneral = 0;

bool SameMv(const int16_t a[2], const int16_t b[2])
{
    return a[0] == b[0] && a[1] == b[1];
}

void CopyMv(int16_t to[2], const int16_t from[2])
{
    to[0] = from[0];
    to[1] = from[1];
}

// Both vectors have to be in quarter samples, since the two component differences are priced
// directly.
uint32_t MvBits(const int16_t mv[2], const int16_t pmv[2])
{
    return RuxMEBits(mv[0] - pmv[0]) + RuxMEBits(mv[1] - pmv[1]);
}

// Turns rate units into the unsigned scale of the costs. Code that subtracts such an amount relies
// on it having been added to the cost earlier.
uint32_t Lambda(int32_t lambda, uint32_t units)
{
    return static_cast<uint32_t>(lambda) * units;
}

// Enters a vector for the 4x4 blocks (x, y) .. (x + w - 1, y + h - 1) of the macroblock into the
// slice's prediction cache.
void EnterIntoCache(RuxMEContext* context, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                    const int16_t mv[2])
{
    // Block (0, 0) sits at [1][1], so row 0 and column 0 of the cache are never overwritten here.
    // Quadrant 3 (x = y = 2, w = h = 2) fills rows and columns 3 and 4.
    for (uint32_t row = y; row < y + h; ++row)
        for (uint32_t column = x; column < x + w; ++column)
            CopyMv(context->mvCache[row + 1][column + 1], mv);
}

// Points the current and the reference block (reference picture 0) at samples (x, y) of the
// macroblock.
void Position(RuxMEContext* context, const sqLyrData* layer, const RuxH264MbInfo* mb,
              RuxH264Picture* const* refList, uint32_t x, uint32_t y)
{
    RuxMESetCurrentBlock_(context, layer, mb, x, y);
    RuxMESetReferenceBlock_(context, refList, mb, 0, x, y);
}

// A driver's start point, then the whole-sample search in its window; the result in quarter
// samples.
uint32_t SearchBlock(RuxMEContext* context, const sqLyrData* layer, const RuxH264EncSlice* slice,
                     uint32_t shape, uint32_t x, uint32_t y, int32_t lambda, const int16_t pmv[2],
                     int16_t result[2])
{
    // The current and reference blocks must already be set through Position for the same x and y,
    // because this function does not do it. Start and best are in whole samples, while pmv and the
    // result are in quarter samples.
    int16_t start[2] = {0, 0};
    const uint32_t startCost =
        RuxMESelectStartPoint_(context, layer, slice, pmv, start, shape, lambda);
    // The window is relative to the start point, so it can only be computed once the start is
    // chosen.
    const RuxMEWindow w = RuxMESearchWindow_(context, layer, slice, start, x, y, kShapeWidth[shape],
                                             kShapeHeight[shape]);
    int16_t best[2] = {start[0], start[1]};
    const uint32_t cost = context->kernels.intSearch(context, pmv, best, shape, lambda, start,
                                                     startCost, w.xmin, w.xmax, w.ymin, w.ymax);
    // A whole-sample vector of 3 becomes 12.
    result[0] = static_cast<int16_t>(4 * best[0]);
    result[1] = static_cast<int16_t>(4 * best[1]);
    return cost;
}

bool IsStatic(const RuxH264MbAnalysis* analysis)
{
    // All three low bits have to be set: a mark of 15 passes and a mark of 3 does not.
    return (analysis->staticMark & 7) == 7;
}

// What the decision carries from step to step.
struct Decision
{
    RuxMEContext* me;
    sqLyrData* layer;
    RuxH264EncSlice* slice;
    RuxH264MbInfo* mb;
    RuxH264Picture* const* refList;
    int32_t lambda;
    // Cost of the type stored in mb->partition. TakeType writes the two together so that they stay
    // in step.
    uint32_t best;
    uint32_t quadrantCost[4];  // Cq
    // After the 8x8 searches this equals Lambda(lambda, 5) plus the four quadrant costs, and
    // OfferQuadrant preserves that sum.
    uint32_t r;                // R, the P_8x8 cost
};

// Replaces the current choice without comparing; callers that want the cheaper of two test the
// cost first.
void TakeType(Decision& d, uint8_t type, uint32_t cost)
{
    d.mb->partition = type;
    d.best = cost;
}

// Takes a new cost for quadrant q with sub-type `subType` when it is cheaper than Cq.
void OfferQuadrant(Decision& d, uint32_t q, uint8_t subType, uint32_t cost)
{
    // On a tie the sub-type found earlier stays.
    if (cost >= d.quadrantCost[q])
        return;
    d.mb->sub_mb_type[q] = subType;
    // The old quadrant cost has to leave the sum before it is overwritten below. With R = 400 and
    // Cq = 90, an offer of 70 gives R = 380.
    d.r = d.r - d.quadrantCost[q] + cost;
    d.quadrantCost[q] = cost;
}

void OfferP8x8(Decision& d)
{
    // R only falls as quadrants improve, so this can be called again after every round of offers.
    if (d.r < d.best)
        TakeType(d, kP8x8, d.r);
}

// The two halves of a 16x8 or 8x16 macroblock: the quadrant that pairs with quadrant 0 and the
// one the second half starts at, where the halves' vectors, costs and predictions go, and the
// 4x4 blocks the first half covers.
struct HalfForm
{
    uint8_t type;
    uint32_t shape;
    uint32_t partner;
    uint32_t second;
    // Pointers to members let MergeHalves serve both forms. The vector array has four entries, one
    // for each quadrant, while costs and predictions have one for each half.
    int16_t (RuxMEContext::*slots)[4][2];
    uint32_t (RuxMEContext::*costs)[2];
    int16_t (RuxMEContext::*pmvs)[2][2];
    uint32_t cacheWidth;
    uint32_t cacheHeight;
};
// The top half is quadrants 0 and 1, four 4x4 blocks wide and two high; the bottom half is 2 and
// 3.
constexpr HalfForm kRows = {kP16x8,
                            kShape16x8,
                            1,
                            2,
                            &RuxMEContext::mv16x8,
                            &RuxMEContext::cost16x8,
                            &RuxMEContext::pmv16x8,
                            4,
                            2};
// The left half is quadrants 0 and 2, the right half 1 and 3. Quadrant 3 belongs to the second
// half in both forms.
constexpr HalfForm kColumns = {kP8x16,
                               kShape8x16,
                               2,
                               1,
                               &RuxMEContext::mv8x16,
                               &RuxMEContext::cost8x16,
                               &RuxMEContext::pmv8x16,
                               2,
                               4};

// Quadrant vectors that pair up as halves: the halves' cost is R without the bits of the vectors
// the pairs no longer send and without their quadrants' mode overhead.
void MergeHalves(Decision& d, const HalfForm& form, const int16_t* const v[4],
                 const int16_t* const p[4])
{
    RuxMEContext* me = d.me;
    const int32_t lambda = d.lambda;
    const uint32_t s = form.second;
    // With quadrants at their 8x8 cost, R holds 5 + 4 * 1 = 9 units of overhead, and taking off 6
    // leaves the 3 that SearchRectangles charges. The bits removed are those of quadrants 0 and s;
    // the vectors of the other two still pay for the halves. With lambda = 4, R = 500 and 5 + 7
    // bits the result is 500 - 48 - 24 = 428.
    const uint32_t cost =
        d.r - Lambda(lambda, MvBits(v[0], p[0]) + MvBits(v[s], p[s])) - Lambda(lambda, 6);
    if (cost >= d.best)
        return;
    TakeType(d, form.type, cost);
    // Both quadrants of a half get the same vector, the layout the 16x8 and 8x16 searches also
    // leave behind. The half costs that follow each drop the one unit per quadrant that the 8x8
    // search added.
    for (uint32_t q = 0; q < 4; ++q)
        CopyMv((me->*form.slots)[q], q == 0 || q == form.partner ? v[0] : v[s]);
    (me->*form.costs)[0] = d.quadrantCost[0] + d.quadrantCost[form.partner] -
                           Lambda(lambda, MvBits(v[0], p[0])) - Lambda(lambda, 2);
    (me->*form.costs)[1] = d.quadrantCost[s] + d.quadrantCost[3] -
                           Lambda(lambda, MvBits(v[s], p[s])) - Lambda(lambda, 2);
    // The refinement charges each half against its own prediction, the second half's seeing the
    // first.
    EnterIntoCache(me, 0, 0, form.cacheWidth, form.cacheHeight, v[0]);
    RuxH264PredictMvPartition(me->mvCache, me->refIdxCache, form.shape, me->refIdx[0], 0, 0, 1,
                              (me->*form.pmvs)[0]);
    RuxH264PredictMvPartition(me->mvCache, me->refIdxCache, form.shape, me->refIdx[s], s, 0, 1,
                              (me->*form.pmvs)[1]);
}

// The 16x16, 16x8 and 8x16 partitions as sets of equal 8x8 vectors: the cheaper form of what the
// quadrants found, without searching again.
void MergeQuadrants(Decision& d)
{
    // Entry 0 can stand for the whole quadrant because RuxMESearch8x8_ writes one vector into all
    // four of its blocks.
    RuxMEContext* me = d.me;
    const int16_t* v[4] = {me->mv8x8[0][0], me->mv8x8[1][0], me->mv8x8[2][0], me->mv8x8[3][0]};
    const int16_t* p[4] = {me->pmv8x8[0], me->pmv8x8[1], me->pmv8x8[2], me->pmv8x8[3]};
    const uint8_t* ref = me->refIdx;
    // Equal vectors are not enough; the paired quadrants must also use the same reference index.
    const bool rows =
        ref[0] == ref[1] && ref[2] == ref[3] && SameMv(v[0], v[1]) && SameMv(v[2], v[3]);
    const bool columns =
        ref[0] == ref[2] && ref[1] == ref[3] && SameMv(v[0], v[2]) && SameMv(v[1], v[3]);
    // Both tests hold only when all four quadrants agree, which makes a single 16x16 vector
    // possible.
    if (rows && columns)
    {
        // The 16x16 search already ended on this vector, so the merge would bring no new
        // candidate.
        if (SameMv(me->mv16x16[0], v[0]))
            return;
        const int32_t lambda = d.lambda;
        // Only quadrant 0 still pays for its vector. Of the 9 overhead units 8 go, leaving the one
        // unit that the searched 16x16 type is charged.
        const uint32_t cost =
            d.r - Lambda(lambda, MvBits(v[1], p[1]) + MvBits(v[2], p[2]) + MvBits(v[3], p[3])) -
            Lambda(lambda, 8);
        if (cost >= d.best)
            return;
        TakeType(d, kP16x16, cost);
        // Vector and cost are replaced together, so the 16x16 entry describes the merged block
        // from here on.
        for (auto& mv : me->mv16x16) CopyMv(mv, v[0]);
        me->cost16x16 = cost;
    }
    else if (rows)
        MergeHalves(d, kRows, v, p);
    else if (columns)
        MergeHalves(d, kColumns, v, p);
}

// The 16x8 halves, then the 8x16 halves, searched; each set replaces the best when cheaper.
void SearchRectangles(Decision& d)
{
    RuxMEContext* me = d.me;
    RuxH264EncSlice* slice = d.slice;
    const int32_t lambda = d.lambda;
    // The overhead is charged once for the pair of halves, not once for each.
    uint32_t cost = Lambda(lambda, 3);
    for (uint32_t half = 0; half < 2; ++half)
    {
        // RuxMESearch16x8_ does not position the blocks itself, so this has to come before it.
        Position(me, d.layer, d.mb, d.refList, 0, 8 * half);
        RuxH264PredictMvPartition(me->mvCache, me->refIdxCache, kShape16x8, me->refIdx[2 * half],
                                  2 * half, 0, 1, me->pmv16x8[half]);
        cost += RuxMESearch16x8_(me, d.layer, slice, d.mb, d.refList, 2 * half, lambda,
                                 me->pmv16x8[half]);
        // The second half's prediction reads the cache, so the first half's vector must be entered
        // before the loop goes round. Half 1 starts at 4x4 row 2.
        EnterIntoCache(me, 0, 2 * half, 4, 2, me->mv16x8[2 * half]);
    }
    if (cost < d.best)
        TakeType(d, kP16x8, cost);
    cost = Lambda(lambda, 3);
    for (uint32_t half = 0; half < 2; ++half)
    {
        // As with the 16x8 halves, the position must be set here before the search.
        Position(me, d.layer, d.mb, d.refList, 8 * half, 0);
        RuxH264PredictMvPartition(me->mvCache, me->refIdxCache, kShape8x16, me->refIdx[half], half,
                                  0, 1, me->pmv8x16[half]);
        cost +=
            RuxMESearch8x16_(me, d.layer, slice, d.mb, d.refList, half, lambda, me->pmv8x16[half]);
        EnterIntoCache(me, 2 * half, 0, 2, 4, me->mv8x16[half]);
    }
    // The best may by now be the 16x8 cost, so the columns have to beat the rows as well; on a tie
    // the rows stay.
    if (cost < d.best)
        TakeType(d, kP8x16, cost);
}

// Every 4x4 block searched, then, when splitting pays at all, the 8x4 and 4x8 halves. Answers
// whether the halves ran (the merge test then follows instead of the rectangles).
bool SearchAllSubBlocks(Decision& d, uint32_t cost16x16)
{
    // The f values are the quadrant costs with 4x4 blocks, and z is the P_8x8 cost if every
    // quadrant used them. Both include 5 units of overhead, z once for the macroblock and f for
    // each quadrant.
    RuxMEContext* me = d.me;
    const int32_t lambda = d.lambda;
    uint32_t f[4];
    uint32_t z = Lambda(lambda, 5);
    for (uint32_t q = 0; q < 4; ++q)
    {
        f[q] = Lambda(lambda, 5);
        for (uint32_t b = 0; b < 4; ++b)
        {
            // All four blocks use the quadrant's 8x8 prediction. The cache is neither read nor
            // updated here, unlike in RuxMESearch4x4Quadrant_.
            CopyMv(me->pmv4x4[4 * q + b], me->pmv8x8[q]);
            f[q] +=
                RuxMESearch4x4_(me, d.layer, d.slice, d.mb, d.refList, q, b, lambda, me->pmv8x8[q]);
        }
        z += f[q];
    }
    // This must be decided before the offers below. They lower R to at most z, after which z < d.r
    // could never hold. The halves are tried only if the 4x4 total beats the 8x8 total and that in
    // turn beats 16x16.
    const bool halves = z < d.r && d.r < cost16x16;
    for (uint32_t q = 0; q < 4; ++q) OfferQuadrant(d, q, kSub4x4, f[q]);
    if (halves)
    {
        // The first 4x4 block of each half: 8x4 halves start at blocks 0 and 2, 4x8 halves at 0
        // and 1.
        static constexpr uint32_t kHalves[2][2] = {{0, 2}, {0, 1}};
        static constexpr uint8_t kSubTypes[2] = {kSub8x4, kSub4x8};
        for (uint32_t form = 0; form < 2; ++form)
            for (uint32_t q = 0; q < 4; ++q)
            {
                uint32_t cost = Lambda(lambda, 3);
                for (uint32_t s : kHalves[form])
                    cost += RuxMESearchSub8x8_(me, d.layer, d.slice, d.mb, d.refList, q, s,
                                               form == 0 ? kShape8x4 : kShape4x8, lambda,
                                               me->pmv8x8[q]);
                // 8x4 is offered before 4x8, so it wins when the two cost the same.
                OfferQuadrant(d, q, kSubTypes[form], cost);
            }
    }
    OfferP8x8(d);
    return halves;
}
}  // namespace

RuxMEWindow RuxMESearchWindow_(const RuxMEContext* context, const sqLyrData* layer,
                               const RuxH264EncSlice* slice, const int16_t start[2],
                               uint32_t xOffset, uint32_t yOffset, uint32_t width, uint32_t height)
{
    // All four bounds are offsets from the start point, not absolute vectors.
    const int32_t rx = context->searchRangeX;
    const int32_t ry = context->searchRangeY;
    RuxMEWindow w = {-rx, rx, -ry, ry};
    // Any method other than 0 gets the full range, with no limits from the macroblock's position.
    if (layer->meMethod != 0)
        return w;
    const int16_t* limitX = layer->mvLimitXFull[slice->context.mbX];
    const int16_t* limitY = layer->mvLimitYFull[slice->context.mbY];
    // With a range of 16, a limit of -20 and a start of -10, the search may go only 10 further
    // left: max(-16, -10) = -10.
    w.xmin = std::max(-rx, limitX[0] - start[0]);
    // The upper bound also subtracts the block's far edge within the macroblock. For a limit of
    // 40, a start of 10 and a block 8 wide at x = 8 it is min(16, 40 - 10 - 16) = 14.
    w.xmax = std::min(rx, limitX[1] - start[0] - static_cast<int32_t>(xOffset + width));
    w.ymin = std::max(-ry, limitY[0] - start[1]);
    w.ymax = std::min(ry, limitY[1] - start[1] - static_cast<int32_t>(yOffset + height));
    return w;
}

uint32_t RuxMESearch16x16_(RuxMEContext* context, const sqLyrData* layer, RuxH264EncSlice* slice,
                           const RuxH264MbInfo* mb, RuxH264Picture* const* refList, int32_t lambda,
                           const int16_t pmv[2], const int16_t start[2], uint32_t startCost)
{
    // Unlike the smaller blocks this does not go through SearchBlock, because the caller picks the
    // start point in one of two ways and passes it in with its cost.
    Position(context, layer, mb, refList, 0, 0);
    const RuxMEWindow w = RuxMESearchWindow_(context, layer, slice, start, 0, 0, 16, 16);
    int16_t best[2] = {start[0], start[1]};
    const uint32_t cost = context->kernels.intSearch(context, pmv, best, kShape16x16, lambda, start,
                                                     startCost, w.xmin, w.xmax, w.ymin, w.ymax);
    // One vector fills every 16x16 slot, scaled from whole to quarter samples.
    for (auto& mv : context->mv16x16)
    {
        mv[0] = static_cast<int16_t>(4 * best[0]);
        mv[1] = static_cast<int16_t>(4 * best[1]);
    }
    context->cost16x16 = cost;
    for (uint8_t& ref : context->refIdx) ref = 0;
    return cost;
}

uint32_t RuxMESearch16x8_(RuxMEContext* context, const sqLyrData* layer, RuxH264EncSlice* slice,
                          const RuxH264MbInfo* mb, RuxH264Picture* const* refList,
                          uint32_t firstQuadrant, int32_t lambda, const int16_t pmv[2])
{
    (void)mb;
    (void)refList;
    // Expects the caller to have called Position and leaves the cache entry to it as well.
    // firstQuadrant is 0 or 2, which gives y = 0 or 8 and cost slot 0 or 1.
    int16_t mv[2];
    const uint32_t cost =
        SearchBlock(context, layer, slice, kShape16x8, 0, 4 * firstQuadrant, lambda, pmv, mv);
    CopyMv(context->mv16x8[firstQuadrant], mv);
    CopyMv(context->mv16x8[firstQuadrant + 1], mv);
    context->cost16x8[firstQuadrant >> 1] = cost;
    return cost;
}

uint32_t RuxMESearch8x16_(RuxMEContext* context, const sqLyrData* layer, RuxH264EncSlice* slice,
                          const RuxH264MbInfo* mb, RuxH264Picture* const* refList,
                          uint32_t partition, int32_t lambda, const int16_t pmv[2])
{
    (void)mb;
    (void)refList;
    // The same contract as the 16x8 search: the caller sets the position and updates the cache.
    // Partition 1 starts at x = 8 and fills quadrants 1 and 3.
    int16_t mv[2];
    const uint32_t cost =
        SearchBlock(context, layer, slice, kShape8x16, 8 * partition, 0, lambda, pmv, mv);
    CopyMv(context->mv8x16[partition], mv);
    CopyMv(context->mv8x16[partition + 2], mv);
    context->cost8x16[partition] = cost;
    return cost;
}

uint32_t RuxMESearch8x8_(RuxMEContext* context, const sqLyrData* layer, RuxH264EncSlice* slice,
                         const RuxH264MbInfo* mb, RuxH264Picture* const* refList, uint32_t q,
                         int32_t lambda, const int16_t pmv[2])
{
    // Bit 0 of q selects the column and bit 1 the row, so q = 2 gives (0, 8).
    const uint32_t x = 8 * (q & 1), y = 8 * (q >> 1);
    Position(context, layer, mb, refList, x, y);
    int16_t mv[2];
    const uint32_t cost = SearchBlock(context, layer, slice, kShape8x8, x, y, lambda, pmv, mv);
    for (auto& block : context->mv8x8[q]) CopyMv(block, mv);
    context->cost8x8[q] = cost;
    // Entered at once so that the prediction of the next quadrant can use this vector.
    EnterIntoCache(context, x / 4, y / 4, 2, 2, mv);
    return cost;
}

uint32_t RuxMESearchSub8x8_(RuxMEContext* context, const sqLyrData* layer, RuxH264EncSlice* slice,
                            const RuxH264MbInfo* mb, RuxH264Picture* const* refList, uint32_t q,
                            uint32_t s, uint32_t shape, int32_t lambda, const int16_t pmv[2])
{
    // For q = 1 and s = 2 the half starts at (8, 4). The cache is not updated here.
    const uint32_t x = 8 * (q & 1) + 4 * (s & 1), y = 8 * (q >> 1) + 4 * (s >> 1);
    Position(context, layer, mb, refList, x, y);
    int16_t mv[2];
    const uint32_t cost = SearchBlock(context, layer, slice, shape, x, y, lambda, pmv, mv);
    // An 8x4 half covers blocks s and s + 1, a 4x8 half s and s + 2.
    const uint32_t other = shape == kShape8x4 ? s + 1 : s + 2;
    // The vector is stored for both 4x4 blocks of the half, but the cost only at its first block
    // s.
    int16_t(*slots)[2] = shape == kShape8x4 ? context->mv8x4[q] : context->mv4x8[q];
    CopyMv(slots[s], mv);
    CopyMv(slots[other], mv);
    (shape == kShape8x4 ? context->cost8x4 : context->cost4x8)[4 * q + s] = cost;
    return cost;
}

uint32_t RuxMESearch4x4_(RuxMEContext* context, const sqLyrData* layer, RuxH264EncSlice* slice,
                         const RuxH264MbInfo* mb, RuxH264Picture* const* refList, uint32_t q,
                         uint32_t b, int32_t lambda, const int16_t pmv[2])
{
    // For q = 2 and b = 3 the block starts at (4, 12). The result goes straight into its mv4x4
    // slot, and a caller that predicts from it must enter it into the cache.
    const uint32_t x = 8 * (q & 1) + 4 * (b & 1), y = 8 * (q >> 1) + 4 * (b >> 1);
    Position(context, layer, mb, refList, x, y);
    const uint32_t cost =
        SearchBlock(context, layer, slice, kShape4x4, x, y, lambda, pmv, context->mv4x4[4 * q + b]);
    context->cost4x4[4 * q + b] = cost;
    return cost;
}

uint32_t RuxMESearch4x4Quadrant_(RuxMEContext* context, const sqLyrData* layer,
                                 RuxH264EncSlice* slice, const RuxH264MbInfo* mb,
                                 RuxH264Picture* const* refList, uint32_t q, int32_t lambda,
                                 uint8_t* subType)
{
    // The sum leaves out the mode overhead, which the caller adds according to the returned
    // sub-type.
    uint32_t sum = 0;
    for (uint32_t b = 0; b < 4; ++b)
    {
        const uint32_t k = 4 * q + b;
        // Every block gets its own prediction, so the order is fixed: predict, search, then enter
        // the vector before the next block is predicted.
        RuxH264PredictMvPartition(context->mvCache, context->refIdxCache, kPredictGeneral,
                                  context->refIdx[q], q, b, 0, context->pmv4x4[k]);
        sum +=
            RuxMESearch4x4_(context, layer, slice, mb, refList, q, b, lambda, context->pmv4x4[k]);
        // Position in 4x4 units: q = 3, b = 1 is column 3, row 2.
        EnterIntoCache(context, 2 * (q & 1) + (b & 1), 2 * (q >> 1) + (b >> 1), 1, 1,
                       context->mv4x4[k]);
    }
    *subType = kSub4x4;
    return sum;
}

// Returns 1 when the type is settled and the search can be left out, 0 when the caller has to go
// on. The context's mvPSkip and pmv16x16 must be filled in beforehand, because both are read here.
uint32_t RuxMEStaticBlockCheck_(RuxMEContext* context, const sqLyrData* layer,
                                RuxH264EncSlice* slice, RuxH264Picture* const* refList,
                                RuxH264MbInfo* mb, const RuxH264MbAnalysis* analysis,
                                uint32_t* cost, int32_t lambda)
{
    *cost = analysis->cost;
    if (!IsStatic(analysis))
    {
        mb->partition = kP16x16;
        return 0;
    }
    RuxMESetReferenceBlock_(context, refList, mb, 0, 0, 0);
    static constexpr int16_t kZero[2] = {0, 0};
    // Keeps the table index at 51 or below, the highest luma quantiser of H.264.
    const uint32_t qp = mb->qpY < 51 ? mb->qpY : 51;
    // A skipped macroblock sends no vector and takes the predicted one, so the zero vector can be
    // skipped only when that prediction is zero too.
    if (*cost < RuxMESkipThresholdTable[qp] && layer->boundaryMap[slice->context.mbAddr] == 0 &&
        SameMv(context->mvPSkip[0], kZero))
    {
        mb->partition = kPSkip;
        CopyMv(context->clampedPSkipMv, kZero);
        return 1;
    }
    *cost += Lambda(lambda, MvBits(kZero, context->pmv16x16));
    // Not skippable, so the zero vector is kept as a 16x16 block whose cost now includes the bits
    // to send it.
    for (auto& mv : context->mv16x16) CopyMv(mv, kZero);
    mb->partition = kP16x16;
    // With searchStatic set the caller still runs the full decision, and the values stored here
    // are only provisional.
    return layer->meSearch.searchStatic ? 0 : 1;
}

// Settles static macroblocks first, then tries skip, then searches 16x16 and 8x8, and merges or
// splits the quadrants depending on which was cheaper. The chosen type goes to mb, the vectors
// stay in context and the cost goes to bestCost.
uint32_t RuxMEInterPrediction_(RuxMEContext* context, sqLyrData* layer, RuxH264EncSlice* slice,
                               RuxH264MbInfo* mb, const RuxH264MbAnalysis* analysis, int32_t lambda,
                               uint8_t availability, uint32_t* bestCost)
{
    RuxH264Picture* const* refList = layer->frameList->refPicList0;
    // The incoming cost only fills the field: both branches below overwrite it before any
    // comparison.
    Decision d{context, layer, slice, mb, refList, lambda, *bestCost, {}, 0};
    for (uint8_t& s : mb->sub_mb_type) s = 0;
    for (uint8_t& ref : context->refIdx) ref = 0;

    Position(context, layer, mb, refList, 0, 0);
    // The skip and 16x16 predictions have to be ready before the static check.
    RuxH264PredictMvPSkip(context->mvCache, context->refIdxCache, availability,
                          context->mvPSkip[0]);
    for (auto& mv : context->mvPSkip) CopyMv(mv, context->mvPSkip[0]);
    RuxH264PredictMvMedian(context->mvCache, context->refIdxCache, 0, context->pmv16x16);

    uint32_t staticCost = 0;
    if (RuxMEStaticBlockCheck_(context, layer, slice, refList, mb, analysis, &staticCost, lambda))
    {
        // A settled static 16x16 keeps the zero vector the shortcut stored.
        d.best = staticCost;
    }
    else
    {
        uint32_t chromaCost = 0;
        // The skip cost serves as the first choice, as the test for stopping early and later as an
        // input to the refinement.
        const uint32_t skipCost =
            RuxMEPSkipCost_(context, layer, slice, mb, refList, 1, &chromaCost);
        TakeType(d, kPSkip, skipCost);
        const uint32_t qp = mb->qpY < 51 ? mb->qpY : 51;
        const uint32_t threshold = RuxMESkipThresholdTable[qp];
        // Luma and chroma must both be cheap: with a threshold of 100, the skip cost has to be
        // below 100 and the chroma cost at most 25.
        const bool earlySkip = layer->meSearch.earlySkip && skipCost < threshold &&
                               chromaCost <= (threshold >> 2) &&
                               layer->boundaryMap[slice->context.mbAddr] == 0;
        // An early skip ends with the type and cost that TakeType has just stored, and nothing is
        // searched.
        if (!earlySkip)
        {
            // Start point of the 16x16 search.
            RuxMEClearCandidates_(context);
            Position(context, layer, mb, refList, 0, 0);
            int16_t start[2] = {0, 0};
            uint32_t startCost;
            // The Hme start point needs method 2 together with rate control method 2 or 3. Other
            // cases use the ordinary selection, which under method 2 is first given four of the
            // macroblock's stored vectors as candidates.
            if (layer->meMethod == 2 && (layer->rcMethod == 2 || layer->rcMethod == 3))
                startCost = RuxMESelectStartPointHme_(context, layer, slice, analysis,
                                                      context->pmv16x16, start, lambda);
            else
            {
                if (layer->meMethod == 2)
                    for (uint32_t k = 0; k < 16; k += 4)
                        RuxMEAddCandidate_(context, layer, context->pmv16x16, mb->mv[k],
                                           slice->context.mbX, slice->context.mbY);
                startCost = RuxMESelectStartPoint_(context, layer, slice, context->pmv16x16, start,
                                                   kShape16x16, lambda);
            }

            const uint32_t i = RuxMESearch16x16_(context, layer, slice, mb, refList, lambda,
                                                 context->pmv16x16, start, startCost) +
                               Lambda(lambda, 1);
            // Replaces skip without comparing the two; the skip cost is handed to
            // RuxMESubPelSearchAllPartition_ instead.
            TakeType(d, kP16x16, i);

            // R starts with 5 units for the type, and each quadrant adds its search cost plus one.
            // Quadrants of 100 each before that unit, with lambda = 4, give 20 + 4 * 104 = 436.
            d.r = Lambda(lambda, 5);
            for (uint32_t q = 0; q < 4; ++q)
            {
                // The quadrants must run in order, since each search leaves its vector in the
                // cache for the next prediction.
                RuxH264PredictMvPartition(context->mvCache, context->refIdxCache, kPredictGeneral,
                                          context->refIdx[q], q, 0, 1, context->pmv8x8[q]);
                d.quadrantCost[q] = RuxMESearch8x8_(context, layer, slice, mb, refList, q, lambda,
                                                    context->pmv8x8[q]) +
                                    Lambda(lambda, 1);
                d.r += d.quadrantCost[q];
            }

            // When 16x16 is cheaper than the quadrants no smaller blocks are tried, but equal
            // quadrant vectors may still merge into something cheaper, as merged vectors are sent
            // once.
            if (i < d.r)
                MergeQuadrants(d);
            else
            {
                OfferP8x8(d);
                const uint32_t nonSquare = layer->meSearch.nonSqBlockMode;
                // Mode 0 ends in the merge and mode 1 in the rectangle search. Higher modes end in
                // the rectangle search too, unless SearchAllSubBlocks reports that it ran the
                // halves.
                bool merge = nonSquare == 0;
                if (layer->me4x4 && nonSquare < 2)
                {
                    for (uint32_t q = 0; q < 4; ++q)
                    {
                        uint8_t subType = 0;
                        const uint32_t sum = RuxMESearch4x4Quadrant_(context, layer, slice, mb,
                                                                     refList, q, lambda, &subType);
                        // Adds the sub-type overhead missing from the sum, so that it compares
                        // fairly with a Cq that already contains its own.
                        OfferQuadrant(d, q, subType,
                                      sum + Lambda(lambda, subType == kSub4x4 ? 5 : 3));
                    }
                    OfferP8x8(d);
                }
                else if (layer->me4x4)
                    merge = SearchAllSubBlocks(d, i) || merge;
                if (merge)
                    MergeQuadrants(d);
                else
                    SearchRectangles(d);
            }
            // Runs after the partition choice and gets the address of the best cost, so d.best
            // must be read again afterwards, as the end of this function does.
            RuxMESubPelSearchAllPartition_(context, layer, slice, mb, refList, lambda, &d.best,
                                           skipCost);
        }
    }

    // Reference indices: every partition predicts from reference picture 0.
    if (mb->partition == kPSkip)
        for (int8_t& ref : mb->refIdx) ref = 0;
    else
        for (uint32_t q = 0; q < 4; ++q) mb->refIdx[q] = static_cast<int8_t>(context->refIdx[q]);
    // P_8x8 with every reference index 0 has its own type in H.264, which saves sending the
    // indices.
    if (mb->partition == kP8x8 && mb->refIdx[0] == 0 && mb->refIdx[1] == 0 && mb->refIdx[2] == 0 &&
        mb->refIdx[3] == 0)
        mb->partition = kP8x8Ref0;
    // OfferQuadrant may have stored sub-types even though another partition won in the end, so
    // they are cleared unless an 8x8 type remains.
    if (mb->partition != kP8x8 && mb->partition != kP8x8Ref0)
        for (uint8_t& s : mb->sub_mb_type) s = 0;
    *bestCost = d.best;
    // The return value carries no result; callers read bestCost and mb.
    return 0;
}

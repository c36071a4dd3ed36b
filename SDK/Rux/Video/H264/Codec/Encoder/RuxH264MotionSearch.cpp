// The whole-sample searches, the sub-sample refinement and the partition fetch of the motion
// estimation. Vectors of the whole-sample searches are in whole samples, all others in quarter
// samples; every search keeps a candidate only when it is strictly cheaper than the best so far.
#include <cstring>

#include "RuxH264EncAssert.h"
#include "RuxH264EncMotionComp.h"
#include "RuxH264Encoder.h"
#include "RuxH264EncoderModule.h"
#include "RuxH264MotionEstimation.h"
#include "RuxH264MotionEstimationInline_.h"

namespace
{
// Width and height by kernel index, in the order of the SAD slots; the bounds check, the fetch and
// the kernels have to agree on it.
constexpr uint32_t kBlockSize[kRuxMENumShapes][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8},
                                                     {8, 4},   {4, 8},  {4, 4}};

// The two planes a quarter position averages, by (mvX & 3, mvY & 3): 0 full samples G, 1 the
// horizontal half samples b, 2 the vertical half samples h, 3 the centre j. Plane A is read one
// row down when the vertical fraction is 3, plane B one column right when the horizontal one is.
constexpr uint8_t kQuarterPlanes[4][4][2] = {{{0, 0}, {0, 2}, {2, 2}, {0, 2}},
                                             {{1, 0}, {1, 2}, {2, 3}, {1, 2}},
                                             {{1, 1}, {1, 3}, {3, 3}, {1, 3}},
                                             {{1, 0}, {1, 2}, {3, 2}, {1, 2}}};

// One point of the large diamond: its offset, its direction code and the direction bits after
// which it has not been examined from the previous centre yet.
struct DiamondPoint
{
    int8_t dx;
    int8_t dy;
    // A single bit, so that the code of a round's winner can serve directly as the mask of the
    // next round.
    uint8_t code;
    // After a move by (0, -2) the mask is 0x01 and five points are open. The other three, (-1, 1),
    // (1, 1) and (0, 2), fall on (-1, -1), (1, -1) and the centre of the round before.
    uint8_t opens;
};
constexpr DiamondPoint kLargeDiamond[8] = {
    {0, -2, 0x01, 0x1f}, {-1, -1, 0x02, 0x0b}, {1, -1, 0x04, 0x15}, {-2, 0, 0x08, 0xab},
    {2, 0, 0x10, 0xd5},  {-1, 1, 0x20, 0xa8},  {1, 1, 0x40, 0xd0},  {0, 2, 0x80, 0xf8}};
constexpr uint8_t kAllDirections = 0xff;

// Small diamond order: left, right, up, down; kOpposite names the point back to the centre.
constexpr int8_t kSmallDiamond[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
// Holds indices into kSmallDiamond, so a new order there means changing this table, and kCorners
// in CrossAndCorners, as well.
constexpr int32_t kOpposite[4] = {1, 0, 3, 2};
// A round moves by one quarter sample at most, so the refinement ends no further than 8 quarter
// samples, two whole ones, from its start.
constexpr uint32_t kMaxQPelRounds = 8;

// Common signature of the half- and the quarter-sample step, so that CrossAndCorners can run
// either; a nonzero answer means that bestCost and best were updated.
typedef uint32_t (*SubPelCandidateFn)(RuxMEContext* context, uint32_t* bestCost, uint32_t kernel,
                                      int32_t lambda, int32_t pmvX, int32_t pmvY, int32_t mvX,
                                      int32_t mvY, int16_t best[2]);

// (ix, iy) is a displacement in whole samples. The minimum is inclusive and the edge lies one past
// the last sample, because the whole block has to fit: with blockEdgeX 20 an 8 wide block may
// start at 12 but not at 13.
bool InBlockBounds(const RuxMEContext* context, uint32_t kernel, int32_t ix, int32_t iy)
{
    return ix >= context->blockMinX &&
           ix + static_cast<int32_t>(kBlockSize[kernel][0]) <= context->blockEdgeX &&
           iy >= context->blockMinY &&
           iy + static_cast<int32_t>(kBlockSize[kernel][1]) <= context->blockEdgeY;
}

// The bits of vector (mvX, mvY) against (pmvX, pmvY), weighted by lambda.
uint32_t VectorCharge(int32_t lambda, int32_t mvX, int32_t mvY, int32_t pmvX, int32_t pmvY)
{
    return static_cast<uint32_t>(lambda) * (RuxMEBits(mvX - pmvX) + RuxMEBits(mvY - pmvY));
}

// Common end of the sub-sample steps. An equal cost is refused, so the order in which candidates
// are tried is part of the result. Vector and cost change together or not at all.
uint32_t TakeIfCheaper(uint32_t sad, uint32_t* bestCost, int32_t lambda, int32_t pmvX, int32_t pmvY,
                       int32_t mvX, int32_t mvY, int16_t best[2])
{
    const uint32_t cost = sad + VectorCharge(lambda, mvX, mvY, pmvX, pmvY);
    if (cost >= *bestCost)
        return 0;
    *bestCost = cost;
    best[0] = static_cast<int16_t>(mvX);
    best[1] = static_cast<int16_t>(mvY);
    return 1;
}

// SAD at any quarter position: half-grid positions straight from their plane, the others
// through the averaging buffer.
uint32_t QuarterSad(RuxMEContext* context, int32_t mvX, int32_t mvY, uint32_t kernel)
{
    // Two even components lie on one of the half-sample planes and need no averaging; one odd
    // component is enough to make a quarter position.
    if (!(mvX & 1) && !(mvY & 1))
        return RuxMEHalfGridCost_(context, mvX, mvY, kernel);
    const int16_t mv[2] = {static_cast<int16_t>(mvX), static_cast<int16_t>(mvY)};
    // Builds the block in the context's averageBuffer and overwrites whatever an earlier step left
    // there.
    RuxMEFetchPartition_(context->refBlock, context->refPitch, mv, context->averageBuffer, 16,
                         kernel);
    return context->kernels.sad[kernel](context->curBlock, context->curPitch,
                                        context->averageBuffer, 16);
}

// The cross (left, right, up, down) at distance step around the best, then the two corners
// beside the cross point that last won; no corner when none did.
void CrossAndCorners(RuxMEContext* context, SubPelCandidateFn evaluate, int32_t step,
                     uint32_t* bestCost, uint32_t kernel, int32_t lambda, int32_t pmvX,
                     int32_t pmvY, int16_t best[2])
{
    // Copied because evaluate writes a winner into best, while the remaining points must still be
    // measured from the original centre.
    const int32_t x = best[0];
    const int32_t y = best[1];
    int32_t winner = -1;
    for (int32_t i = 0; i < 4; ++i)
    {
        // Each success is strictly cheaper than the one before, so the index that remains is that
        // of the cheapest cross point.
        if (evaluate(context, bestCost, kernel, lambda, pmvX, pmvY, x + step * kSmallDiamond[i][0],
                     y + step * kSmallDiamond[i][1], best))
            winner = i;
    }
    // Corner offsets beside each cross point, in the order they are tried.
    static constexpr int8_t kCorners[4][2][2] = {{{-1, 1}, {-1, -1}},  // left
                                                 {{1, 1}, {1, -1}},    // right
                                                 {{-1, -1}, {1, -1}},  // up
                                                 {{-1, 1}, {1, 1}}};   // down
    if (winner < 0)
        return;
    // With centre (8, 4), step 2 and the left point (6, 4) as winner, (6, 6) and (6, 2) are tried;
    // to be taken they have to beat the cross winner, not just the centre.
    for (const auto& corner : kCorners[winner])
        evaluate(context, bestCost, kernel, lambda, pmvX, pmvY, x + step * corner[0],
                 y + step * corner[1], best);
}

void SetMv(int16_t destination[2], const int16_t source[2])
{
    destination[0] = source[0];
    destination[1] = source[1];
}

bool SameMv(const int16_t a[2], const int16_t b[2])
{
    return a[0] == b[0] && a[1] == b[1];
}

uint32_t MvBits(const int16_t mv[2], const int16_t pmv[2])
{
    return RuxMEBits(mv[0] - pmv[0]) + RuxMEBits(mv[1] - pmv[1]);
}

// Writes mv into the prediction cache over the 4x4 blocks (x0..x0+w-1, y0..y0+h-1), in 4x4
// units of the macroblock.
void CacheMv(RuxMEContext* context, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h,
             const int16_t mv[2])
{
    // The cache is indexed row first and shifted by one both ways: block (0, 0) is at [1][1], and
    // index 0 is not written here.
    for (uint32_t y = y0; y < y0 + h; ++y)
        for (uint32_t x = x0; x < x0 + w; ++x) SetMv(context->mvCache[y + 1][x + 1], mv);
}

// Points the current and the reference block at (x, y) in the macroblock, in reference picture
// refIdx.
void PositionBlock(RuxMEContext* context, const sqLyrData* layer, const RuxH264MbInfo* mb,
                   RuxH264Picture* const* refList, uint32_t refIdx, uint32_t x, uint32_t y)
{
    // Both pointers move together; a kernel run after setting just one of them would compare
    // different places.
    RuxMESetCurrentBlock_(context, layer, mb, x, y);
    RuxMESetReferenceBlock_(context, refList, mb, refIdx, x, y);
}

// The slot-8 refinement of one partition from its whole-sample result (already in quarter
// samples) and cost.
uint32_t Refine(RuxMEContext* context, uint32_t kernel, const int16_t start[2], uint32_t startCost,
                const int16_t pmv[2], int32_t lambda, int16_t result[2])
{
    // The sub-sample searches below hand start back as the result, at startCost, when no point is
    // cheaper.
    return context->kernels.subPelSearch(context, start, result, startCost, pmv[0], pmv[1], kernel,
                                         lambda);
}

// Quadrant q of a P_8x8 macroblock by its sub-type; answers the quadrant's refined cost.
uint32_t RefineQuadrant(RuxMEContext* context, const sqLyrData* layer, RuxH264MbInfo* mb,
                        RuxH264Picture* const* refList, int32_t lambda, uint32_t q)
{
    // Quadrants run left to right, then down: q = 2 starts at (0, 8).
    const uint32_t x0 = 8 * (q & 1);
    const uint32_t y0 = 8 * (q >> 1);
    const uint32_t ref = context->refIdx[q];
    int16_t mv[2];
    switch (mb->sub_mb_type[q])
    {
        case 0:
        {
            // Has to come before Refine, whose kernels read the block pointers from the context.
            PositionBlock(context, layer, mb, refList, ref, x0, y0);
            const uint32_t cost = Refine(context, 3, context->mv8x8[q][0], context->cost8x8[q],
                                         context->pmv8x8[q], lambda, mv);
            for (auto& slot : context->mv8x8[q]) SetMv(slot, mv);
            CacheMv(context, x0 / 4, y0 / 4, 2, 2, mv);
            return cost;
        }
        case 1:
        {
            uint32_t cost = 0;
            for (uint32_t half = 0; half < 2; ++half)
            {
                PositionBlock(context, layer, mb, refList, ref, x0, y0 + 4 * half);
                // Vector slots and costs are spaced for 4x4 blocks, so the lower half uses slot 2:
                // for q = 1 its cost is cost8x4[6]. Both halves are charged against the 8x8
                // predictor of the quadrant.
                cost += Refine(context, 4, context->mv8x4[q][2 * half],
                               context->cost8x4[4 * q + 2 * half], context->pmv8x8[q], lambda, mv);
                SetMv(context->mv8x4[q][2 * half], mv);
                SetMv(context->mv8x4[q][2 * half + 1], mv);
            }
            return cost;
        }
        case 2:
        {
            uint32_t cost = 0;
            for (uint32_t half = 0; half < 2; ++half)
            {
                PositionBlock(context, layer, mb, refList, ref, x0 + 4 * half, y0);
                // Here the halves are columns, so their first slots are 0 and 1, and the copies go
                // two further, to 2 and 3.
                cost += Refine(context, 5, context->mv4x8[q][half], context->cost4x8[4 * q + half],
                               context->pmv8x8[q], lambda, mv);
                SetMv(context->mv4x8[q][half], mv);
                SetMv(context->mv4x8[q][half + 2], mv);
            }
            return cost;
        }
        // The 4x4 sub-type leaves the switch for the code below, which may still turn it into a
        // larger one.
        case 3:
            break;
        default:
            // Reported as the partition refinement's own: its caller chose the sub-type.
            RuxAssertFail("0", "RuxMESubPelSearchAllPartition_", RUX_SOURCE_PATH, __LINE__);
    }
    uint32_t cost = 0;
    for (uint32_t b = 0; b < 4; ++b)
    {
        // Blocks are counted quadrant by quadrant: q = 2, b = 3 is entry 11, at (4, 12) in the
        // macroblock.
        const uint32_t block = 4 * q + b;
        PositionBlock(context, layer, mb, refList, ref, x0 + 4 * (b & 1), y0 + 4 * (b >> 1));
        cost += Refine(context, 6, context->mv4x4[block], context->cost4x4[block],
                       context->pmv4x4[block], lambda, mv);
        SetMv(context->mv4x4[block], mv);
        CacheMv(context, x0 / 4 + (b & 1), y0 / 4 + (b >> 1), 1, 1, mv);
    }
    // Equal refined vectors code as one larger partition; the cost drops by the vector bits the
    // merged partition no longer spends.
    const int16_t(*m)[2] = &context->mv4x4[4 * q];
    const int16_t(*p)[2] = &context->pmv4x4[4 * q];
    // Tested first, because four equal vectors would also meet the 8x4 and the 4x8 condition.
    if (SameMv(m[0], m[1]) && SameMv(m[0], m[2]) && SameMv(m[0], m[3]))
    {
        mb->sub_mb_type[q] = 0;
        for (auto& slot : context->mv8x8[q]) SetMv(slot, m[0]);
    }
    else
    {
        // 8x4 when the rows agree, 4x8 when the columns do: the second half starts at 4x4 block
        // 2 or 1 of the quadrant.
        uint32_t second = 0;
        // Vectors (a, a, b, b) become two 8x4 rows and (a, b, a, b) two 4x8 columns, while (a, b,
        // b, a) stays 4x4.
        if (SameMv(m[0], m[1]) && SameMv(m[2], m[3]))
            second = 2;
        else if (SameMv(m[0], m[2]) && SameMv(m[1], m[3]))
            second = 1;
        if (second != 0)
        {
            mb->sub_mb_type[q] = second == 2 ? 1 : 2;
            int16_t(*slots)[2] = second == 2 ? context->mv8x4[q] : context->mv4x8[q];
            // second also serves as a bit mask on k: 2 gives m[0], m[0], m[2], m[2] and 1 gives
            // m[0], m[1], m[0], m[1], the slot layouts that cases 1 and 2 write.
            for (uint32_t k = 0; k < 4; ++k) SetMv(slots[k], m[(k & second) ? second : 0]);
            // Two of the four vectors remain, so the charge of two is taken off. With lambda 4 and
            // both vectors one quarter sample to the right of their predictors that is 4 * ((3 +
            // 1) + (3 + 1)) = 32.
            cost -=
                static_cast<uint32_t>(lambda) * (MvBits(m[0], p[0]) + MvBits(m[second], p[second]));
        }
    }
    return cost;
}

}  // namespace

// Rises with the QP about as fast as the quantiser step.
const uint32_t RuxMESkipThresholdTable[52] = {
    1,   1,   1,   1,   1,    2,    3,    3,    5,    7,    9,    12,   16,
    16,  19,  23,  28,  35,   43,   52,   63,   76,   86,   97,   107,  110,
    116, 125, 134, 147, 167,  189,  215,  265,  310,  362,  424,  496,  563,
    639, 725, 756, 901, 1079, 1299, 1573, 1914, 2341, 2876, 5356, 6866, 8800};

// Tries every point of the window start + (xmin..xmax, ymin..ymax), both ends included, apart from
// those the vector bits rule out. The window is not checked against the block bounds here, so the
// caller has to keep it within readable samples. An empty window, or one with nothing cheaper,
// gives start and startCost back. result is written last, so it may be the same array as start.
uint32_t RuxMEFullSearch_(RuxMEContext* context, const int16_t pmv[2], int16_t result[2],
                          uint32_t kernel, int32_t lambda, const int16_t start[2],
                          uint32_t startCost, int32_t xmin, int32_t xmax, int32_t ymin,
                          int32_t ymax)
{
    int16_t best[2] = {start[0], start[1]};
    uint32_t bestCost = startCost;
    for (int32_t dx = xmin; dx <= xmax; ++dx)
    {
        // A column whose vector bits cost as much as the best even at the predicted vertical
        // component holds no cheaper point: the best only falls while the column is searched.
        const int32_t ix = start[0] + dx;
        // Passing pmv[1] makes the vertical difference 0, the minimum of 1 bit. With lambda 4, a
        // column 40 quarter samples from the predictor takes 13 bits: 4 * (13 + 1) = 56, so a best
        // cost of 50 skips all of it.
        if (RuxMEMotionCost(0, lambda, 4 * ix, pmv[1], pmv) >= bestCost)
            continue;
        for (int32_t dy = ymin; dy <= ymax; ++dy)
            RuxMEEvaluateIntCandidate_(context, &bestCost, kernel, pmv, ix, start[1] + dy, best,
                                       lambda);
    }
    SetMv(result, best);
    return bestCost;
}

// Moves a large diamond to its cheapest point until the centre holds or maxDiamondRounds is used
// up, then finishes with one small diamond. The unnamed window arguments keep the signature of the
// full search; InBlockBounds limits the points instead. The start itself is not checked and must
// already be a valid position.
uint32_t RuxMEDiamondSearch_(RuxMEContext* context, const int16_t pmv[2], int16_t result[2],
                             uint32_t kernel, int32_t lambda, const int16_t start[2],
                             uint32_t startCost, int32_t, int32_t, int32_t, int32_t)
{
    int16_t best[2] = {start[0], start[1]};
    uint32_t bestCost = startCost;
    const uint32_t rounds = context->maxDiamondRounds;
    // With no rounds allowed the start is the answer, and the small diamond is left out too.
    if (rounds == 0)
    {
        SetMv(result, best);
        return bestCost;
    }
    uint32_t mask = kAllDirections;
    for (uint32_t round = 1;; ++round)
    {
        // Fixed for the round, since accepted points go into best while the loop is still running.
        const int32_t cx = best[0];
        const int32_t cy = best[1];
        uint32_t lastDirection = 0;
        for (const DiamondPoint& point : kLargeDiamond)
        {
            const int32_t ix = cx + point.dx;
            const int32_t iy = cy + point.dy;
            // A closed point coincides with one dealt with in an earlier round, so passing over it
            // saves a SAD and loses no candidate.
            if ((mask & point.opens) == 0 || !InBlockBounds(context, kernel, ix, iy))
                continue;
            // Later successes overwrite the direction, so it ends as that of the cheapest point,
            // which is also the new centre in best.
            if (RuxMEEvaluateIntCandidate_(context, &bestCost, kernel, pmv, ix, iy, best, lambda))
                lastDirection = point.code;
        }
        if (lastDirection == 0 || round >= rounds)
            break;
        // A straight move such as 0x01 leaves five points open, a diagonal one such as 0x02 only
        // three.
        mask = lastDirection;
    }
    const int32_t cx = best[0];
    const int32_t cy = best[1];
    // The large diamond does not contain the four direct neighbours of its centre, so they are
    // tried once around the final one.
    for (const auto& offset : kSmallDiamond)
    {
        const int32_t ix = cx + offset[0];
        const int32_t iy = cy + offset[1];
        if (InBlockBounds(context, kernel, ix, iy))
            RuxMEEvaluateIntCandidate_(context, &bestCost, kernel, pmv, ix, iy, best, lambda);
    }
    SetMv(result, best);
    return bestCost;
}

// The half-grid SAD drops quarter bits, while the charge and best use the vector as passed, so
// both describe one position only for even components. The searches here pass their start plus or
// minus 2, which keeps a whole-sample start even.
uint32_t RuxMEHPelSearchOneBlk_(RuxMEContext* context, uint32_t* bestCost, uint32_t kernel,
                                int32_t lambda, int32_t pmvX, int32_t pmvY, int32_t mvX,
                                int32_t mvY, int16_t best[2])
{
    RUX_H264_ENC_ASSERT(!((mvX & 1) && (mvY & 1)), "!((nTempMVx)&1 && (nTempMVy)&1)");
    const uint32_t sad = RuxMEHalfGridCost_(context, mvX, mvY, kernel);
    return TakeIfCheaper(sad, bestCost, lambda, pmvX, pmvY, mvX, mvY, best);
}

uint32_t RuxMEQPelSearchOneBlk_(RuxMEContext* context, uint32_t* bestCost, uint32_t kernel,
                                int32_t lambda, int32_t pmvX, int32_t pmvY, int32_t mvX,
                                int32_t mvY, int16_t best[2])
{
    const uint32_t sad = QuarterSad(context, mvX, mvY, kernel);
    return TakeIfCheaper(sad, bestCost, lambda, pmvX, pmvY, mvX, mvY, best);
}

// Measures one position without comparing it: the SAD alone is returned, and *cost adds the vector
// charge to it.
uint32_t RuxMECalculateHPelCost_(RuxMEContext* context, int32_t mvX, int32_t mvY, int32_t pmvX,
                                 int32_t pmvY, uint32_t* cost, uint32_t kernel, int32_t lambda)
{
    RUX_H264_ENC_ASSERT(!((mvX & 1) && (mvY & 1)), "!((mvx)&1 && (mvy)&1)");
    const uint32_t sad = RuxMEHalfGridCost_(context, mvX, mvY, kernel);
    *cost = sad + VectorCharge(lambda, mvX, mvY, pmvX, pmvY);
    return sad;
}

// With an odd component this goes through averageBuffer, so a prediction kept there is lost.
uint32_t RuxMECalculateQPelCost_(RuxMEContext* context, int32_t mvX, int32_t mvY, int32_t pmvX,
                                 int32_t pmvY, uint32_t* cost, uint32_t kernel, int32_t lambda)
{
    const uint32_t sad = QuarterSad(context, mvX, mvY, kernel);
    *cost = sad + VectorCharge(lambda, mvX, mvY, pmvX, pmvY);
    return sad;
}

// Tries a 3 by 3 grid in half samples around start, then one in quarter samples around the winner:
// 18 evaluations with both enabled. startCost has to be SAD plus weighted bits against the same
// predictor, or the comparison means nothing.
uint32_t RuxMESubPelFullSearch_(RuxMEContext* context, const int16_t start[2], int16_t result[2],
                                uint32_t startCost, int32_t pmvX, int32_t pmvY, uint32_t kernel,
                                int32_t lambda)
{
    int16_t best[2] = {start[0], start[1]};
    uint32_t bestCost = startCost;
    // When disabled, both loops still run once at offset 0 and evaluate the start again, which
    // changes the cost only if it comes out below startCost.
    const int32_t half = context->halfPelEnabled ? 2 : 0;
    for (int32_t dx = -half; dx <= half; dx += 2)
        for (int32_t dy = -half; dy <= half; dy += 2)
            RuxMEHPelSearchOneBlk_(context, &bestCost, kernel, lambda, pmvX, pmvY, start[0] + dx,
                                   start[1] + dy, best);
    const int32_t quarter = context->quarterPelEnabled ? 1 : 0;
    // Read after the half-sample stage, so that the quarter grid is centred on its winner and
    // stays put while best changes.
    const int32_t cx = best[0];
    const int32_t cy = best[1];
    for (int32_t dx = -quarter; dx <= quarter; ++dx)
        for (int32_t dy = -quarter; dy <= quarter; ++dy)
            RuxMEQPelSearchOneBlk_(context, &bestCost, kernel, lambda, pmvX, pmvY, cx + dx, cy + dy,
                                   best);
    SetMv(result, best);
    return bestCost;
}

// At most four cross points and two corners per stage, so 12 evaluations where the full form takes
// 18; the corners away from the cross winner are not seen. A disabled stage is skipped altogether.
uint32_t RuxMESubPelCrossSearch_(RuxMEContext* context, const int16_t start[2], int16_t result[2],
                                 uint32_t startCost, int32_t pmvX, int32_t pmvY, uint32_t kernel,
                                 int32_t lambda)
{
    int16_t best[2] = {start[0], start[1]};
    uint32_t bestCost = startCost;
    if (context->halfPelEnabled)
        CrossAndCorners(context, RuxMEHPelSearchOneBlk_, 2, &bestCost, kernel, lambda, pmvX, pmvY,
                        best);
    if (context->quarterPelEnabled)
        CrossAndCorners(context, RuxMEQPelSearchOneBlk_, 1, &bestCost, kernel, lambda, pmvX, pmvY,
                        best);
    SetMv(result, best);
    return bestCost;
}

// mv is input and output, and its value on entry is also the predictor: one quarter sample to the
// right is charged 3 + 1 bits, staying 1 + 1. startCost should therefore be the cost of mv
// measured against itself.
uint32_t RuxMEQPelDiamondRefine_(RuxMEContext* context, int16_t mv[2], uint32_t startCost,
                                 uint32_t kernel, int32_t lambda)
{
    const int32_t pmvX = mv[0];
    const int32_t pmvY = mv[1];
    uint32_t bestCost = startCost;
    int32_t skipped = -1;  // the neighbour pointing back to the previous centre
    for (uint32_t round = 0; round < kMaxQPelRounds; ++round)
    {
        const int32_t cx = mv[0];
        const int32_t cy = mv[1];
        int32_t moved = -1;
        for (int32_t i = 0; i < 4; ++i)
        {
            // The point left out is the previous centre, which has already lost to the current
            // one.
            if (i != skipped &&
                RuxMEQPelSearchOneBlk_(context, &bestCost, kernel, lambda, pmvX, pmvY,
                                       cx + kSmallDiamond[i][0], cy + kSmallDiamond[i][1], mv))
                moved = i;
        }
        if (moved < 0)
            break;
        skipped = kOpposite[moved];
    }
    return bestCost;
}

// Copies or averages one partition at any quarter position from the planes G, b, h and j, which
// share one pitch. A fraction of 3 reads one row or column beyond the block, so samples must exist
// there.
void RuxMEFetchPartition_(const uint8_t* const planes[4], uint32_t pitch, const int16_t mv[2],
                          uint8_t* destination, uint32_t destinationPitch, uint32_t kernel)
{
    const uint32_t width = kBlockSize[kernel][0];
    const uint32_t height = kBlockSize[kernel][1];
    const ptrdiff_t step = pitch;
    const int32_t mvX = mv[0];
    const int32_t mvY = mv[1];
    // The shift rounds down and the fraction counts up from there: -3 is whole sample -1 with
    // fraction 1.
    const ptrdiff_t whole = (mvX >> 2) + (mvY >> 2) * step;
    if (!(mvX & 1) && !(mvY & 1))
    {
        // Bit 0 of the plane index is the horizontal half and bit 1 the vertical one: (2, 0) reads
        // plane 1, (0, 2) plane 2, (2, 2) plane 3.
        RuxH264CopyRows(planes[(mvY & 2) | ((mvX >> 1) & 1)] + whole, step, destination,
                        destinationPitch, width, height);
        return;
    }
    const uint32_t fx = static_cast<uint32_t>(mvX & 3);
    const uint32_t fy = static_cast<uint32_t>(mvY & 3);
    // For fractions (3, 1) the pair is {1, 2}: plane 1 in place is averaged with plane 2 one
    // column to the right. For (1, 3) the pair is the same, but plane 1 is read one row down and
    // plane 2 in place.
    const uint8_t* a = planes[kQuarterPlanes[fx][fy][0]] + whole + (fy == 3 ? step : 0);
    const uint8_t* b = planes[kQuarterPlanes[fx][fy][1]] + whole + (fx == 3 ? 1 : 0);
    for (uint32_t y = 0; y < height; ++y)
        g_ruxH264MeAverage(destination + y * destinationPitch, a + y * step, b + y * step, width);
}

// Refines the partition named in mb->partition and leaves the smallest of the incoming cost, the
// refined total and pSkipCost in *bestCost. The refined total is returned even when skip wins:
// with *bestCost 900, a total of 850 and pSkipCost 820, *bestCost ends at 820, the partition
// becomes 0 and 850 is returned.
uint32_t RuxMESubPelSearchAllPartition_(RuxMEContext* context, const sqLyrData* layer,
                                        const RuxH264EncSlice* slice, RuxH264MbInfo* mb,
                                        RuxH264Picture* const* refList, int32_t lambda,
                                        uint32_t* bestCost, uint32_t pSkipCost)
{
    (void)slice;  // the block positions come from the macroblock record
    int16_t mv[2];
    uint32_t total = 0;
    switch (mb->partition)
    {
        case 0:
            PositionBlock(context, layer, mb, refList, 0, 0, 0);
            total = Refine(context, 0, context->mv16x16[0], context->cost16x16, context->pmv16x16,
                           lambda, mv);
            // The vector is stored only on success, otherwise mv16x16 keeps what it held; the
            // other partitions store theirs regardless.
            if (total < *bestCost)
            {
                *bestCost = total;
                for (auto& slot : context->mv16x16) SetMv(slot, mv);
            }
            break;
        case 1:
            for (uint32_t half = 0; half < 2; ++half)
            {
                PositionBlock(context, layer, mb, refList, 0, 0, 8 * half);
                // Vectors are kept per quadrant but costs per half: the lower half is vector slot
                // 2 and cost 1.
                total += Refine(context, 1, context->mv16x8[2 * half], context->cost16x8[half],
                                context->pmv16x8[half], lambda, mv);
                SetMv(context->mv16x8[2 * half], mv);
                SetMv(context->mv16x8[2 * half + 1], mv);
                if (half == 0)
                    CacheMv(context, 0, 0, 4, 2, mv);
            }
            break;
        case 2:
            for (uint32_t half = 0; half < 2; ++half)
            {
                PositionBlock(context, layer, mb, refList, 0, 8 * half, 0);
                total += Refine(context, 2, context->mv8x16[half], context->cost8x16[half],
                                context->pmv8x16[half], lambda, mv);
                // The left half covers quadrants 0 and 2, the right one 1 and 3, hence the
                // distance of 2 between the slots.
                SetMv(context->mv8x16[half], mv);
                SetMv(context->mv8x16[half + 2], mv);
                if (half == 0)
                    CacheMv(context, 0, 0, 2, 4, mv);
            }
            break;
        case 3:
        case 4:
            for (uint32_t q = 0; q < 4; ++q)
                total += RefineQuadrant(context, layer, mb, refList, lambda, q);
            break;
        default:
            RuxAssertFail("0", __func__, RUX_SOURCE_PATH, __LINE__);
    }
    if (total < *bestCost)
        *bestCost = total;
    // Compared last, so skip has to beat both the incoming cost and the refined total; on a tie
    // the partition stays.
    if (pSkipCost < *bestCost)
    {
        *bestCost = pSkipCost;
        mb->partition = 0;
        for (auto& slot : context->mv16x16) SetMv(slot, context->mvPSkip[0]);
    }
    return total;
}

// Measures the skip prediction without any vector bits: the 16x16 luma SAD is returned, the sum
// over both chroma planes goes to *chromaCost. mvPSkip[0] must be set beforehand. It keeps its
// unclamped value, while clampedPSkipMv records the vector that was really fetched.
uint32_t RuxMEPSkipCost_(RuxMEContext* context, const sqLyrData* layer,
                         const RuxH264EncSlice* slice, const RuxH264MbInfo* mb,
                         RuxH264Picture* const* refList, uint32_t chroma, uint32_t* chromaCost)
{
    PositionBlock(context, layer, mb, refList, 0, 0, 0);
    for (uint32_t i = 1; i < 4; ++i) SetMv(context->mvPSkip[i], context->mvPSkip[0]);
    const int16_t* predicted = context->mvPSkip[0];
    int16_t* clamped = context->clampedPSkipMv;
    // Horizontal bounds go by macroblock column, vertical ones by row, in quarter samples: with
    // bounds -8 and 12 a component of 40 becomes 12.
    clamped[0] = static_cast<int16_t>(
        RuxMEClampComponent(predicted[0], layer->mvLimitX[slice->context.mbX]));
    clamped[1] = static_cast<int16_t>(
        RuxMEClampComponent(predicted[1], layer->mvLimitY[slice->context.mbY]));
    RuxMEFetchPartition_(context->refBlock, context->refPitch, clamped, context->averageBuffer, 16,
                         0);
    *chromaCost = 0;
    if (chroma)
    {
        const RuxH264Picture* reference = refList[0];
        const RuxH264Picture* source = layer->srcPicture;
        // A buffer of its own for one 8x8 chroma block, because averageBuffer still holds the luma
        // prediction that the return statement measures.
        uint8_t prediction[64];
        for (uint32_t c = 0; c < 2; ++c)
        {
            RuxMEChromaPredict_(reference->chromaStart[c] + mb->chromaOffset,
                                reference->chromaPitch, clamped[0], clamped[1], prediction, 8, 8,
                                8);
            *chromaCost += context->kernels.sad[3](source->chromaStart[c] + mb->srcOffsetC,
                                                   source->chromaPitch, prediction, 8);
        }
    }
    return context->kernels.sad[0](context->curBlock, context->curPitch, context->averageBuffer,
                                   16);
}

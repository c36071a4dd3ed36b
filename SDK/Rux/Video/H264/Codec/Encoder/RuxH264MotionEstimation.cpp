// The motion cost tables and the block-matching context of the slice tasks.
#include "RuxH264MotionEstimation.h"

#include "RuxH264Encoder.h"
#include "RuxH264MotionEstimationInline_.h"
#include "RuxVideoCommonBlockMetrics.h"

namespace
{
// 2 * floor(log2(k + 1)) + 1 with k the se(v) code number of d.
constexpr uint8_t SignedExpGolombBits(int32_t d)
{
    // Positive differences take odd code numbers and the rest take even ones: d = 3 gives k = 5,
    // and d = -3 gives k = 6.
    const uint32_t k = d > 0 ? static_cast<uint32_t>(2 * d - 1) : static_cast<uint32_t>(-2 * d);
    uint32_t log = 0;
    // Counts the halvings of k + 1 down to 1, which is floor(log2(k + 1)). For d = 3, 6 goes to 3
    // and then 1, so log is 2 and the code takes 5 bits. The longest entry of the table, at d =
    // 1535 or -1535, is 23 bits, so uint8_t is wide enough.
    for (uint32_t v = k + 1; v > 1; v >>= 1) ++log;
    return static_cast<uint8_t>(2 * log + 1);
}

// A function cannot return a bare array, so the struct carries the table out of MakeMvBits.
struct MvBitsTable
{
    uint8_t bits[2 * kRuxMEMaxMvd + 1];
};

constexpr MvBitsTable MakeMvBits()
{
    MvBitsTable table{};
    // The bias kRuxMEMaxMvd maps the most negative difference to index 0, d = 0 to 1535 and the
    // largest to 3070, the last entry.
    for (int32_t d = -kRuxMEMaxMvd; d <= kRuxMEMaxMvd; ++d)
        table.bits[kRuxMEMaxMvd + d] = SignedExpGolombBits(d);
    return table;
}

constexpr MvBitsTable kMvBits = MakeMvBits();

// Video-table slots 34, 33, 32, 31, 29, 30, 28 at the levels every x86-64 processor has.
constexpr RuxMESadFn kSadKernels[kRuxMENumShapes] = {
    RuxVideoCommonSad16x16Sse2, RuxVideoCommonSad16x8Sse2, RuxVideoCommonSad8x16Sse2,
    RuxVideoCommonSad8x8Sse,    RuxVideoCommonSad8x4Sse,   RuxVideoCommonSad4x8Sse,
    RuxVideoCommonSad4x4Sse};

bool SameMv(const int16_t a[2], const int16_t b[2])
{
    return a[0] == b[0] && a[1] == b[1];
}

// A reference block pointer moved by whole samples.
const uint8_t* Displaced(const RuxMEContext* context, int32_t ix, int32_t iy)
{
    // The pitch is unsigned, so it is cast to a signed type before the multiplication. A
    // displacement upwards then gives a negative offset: iy = -2 at pitch 64 moves by -128 bytes
    // instead of wrapping to a huge positive value.
    return context->refBlock[0] + ix + iy * static_cast<ptrdiff_t>(context->refPitch);
}

// Steps 2 and 3 of the start point, shared by both forms: the predicted vector, rounded to whole
// samples within the bounds, and the listed candidates, each kept only when strictly cheaper.
uint32_t TryPredictedAndCandidates(const RuxMEContext* context, const sqLyrData* layer,
                                   const RuxH264EncSlice* slice, const int16_t pmv[2],
                                   int16_t start[2], uint32_t kernel, int32_t lambda,
                                   uint32_t bestCost)
{
    // The test uses the unrounded vector. With both components within -3..3 the step is skipped
    // and the vector already in start stands, even for a component of 3, which would round to 1.
    if (pmv[0] >= 4 || pmv[0] <= -4 || pmv[1] >= 4 || pmv[1] <= -4)
    {
        // Clamping comes before rounding because the limits, looked up by macroblock column and
        // row, are in quarter samples like the vector.
        const int32_t x = RuxMEClampComponent(pmv[0], layer->mvLimitX[slice->context.mbX]);
        const int32_t y = RuxMEClampComponent(pmv[1], layer->mvLimitY[slice->context.mbY]);
        // Rounds to the nearest whole sample with halves going up: 5 becomes 1, 6 becomes 2 and -6
        // becomes -1.
        const int32_t ix = (x + 2) >> 2;
        const int32_t iy = (y + 2) >> 2;
        // Charged by the predicted vector's fraction, not by the difference to (4 ix, 4 iy).
        const uint32_t sad = context->kernels.sad[kernel](
            context->curBlock, context->curPitch, Displaced(context, ix, iy), context->refPitch);
        // The fraction comes from the unclamped vector. For pmv = (9, -5) the fractions are 1 and
        // 3, which cost 3 and 5 bits, so the charge is 8 * lambda.
        const uint32_t cost =
            sad + static_cast<uint32_t>(lambda) * (RuxMEBits(pmv[0] & 3) + RuxMEBits(pmv[1] & 3));
        if (cost < bestCost)
        {
            bestCost = cost;
            start[0] = static_cast<int16_t>(ix);
            start[1] = static_cast<int16_t>(iy);
        }
    }
    // Candidates are already clamped whole-sample pairs. They compete against the same running
    // bestCost and start, so the order of the list decides between equal costs.
    for (int32_t i = 0; i < context->numCandidates; ++i)
        RuxMEEvaluateIntCandidate_(context, &bestCost, kernel, pmv, context->candidates[i][0],
                                   context->candidates[i][1], start, lambda);
    return bestCost;
}

// The whole-sample bounds of a block at (xOffset, yOffset) in the macroblock: its top-left corner
// no further out than the layer's minimum, its far edges no further than the maximum. The
// macroblock's column and row come from its source offset (16 samples a column, 16 rows a row).
void SetBlockBounds(RuxMEContext* context, const sqLyrData* layer, const RuxH264MbInfo* mb,
                    uint32_t xOffset, uint32_t yOffset)
{
    // Far beyond any vector the 16-bit components can hold, and far from overflowing.
    constexpr int32_t kUnbounded = 1 << 20;
    // One missing table is enough to lift the bounds in both directions. All four fields are still
    // written, since the context keeps the values of the block before.
    if (layer->mvLimitXFull == nullptr || layer->mvLimitYFull == nullptr)
    {
        context->blockMinX = -kUnbounded;
        context->blockEdgeX = kUnbounded;
        context->blockMinY = -kUnbounded;
        context->blockEdgeY = kUnbounded;
        return;
    }
    const uint32_t pitch = layer->srcPicture->lumaPitch;
    // With pitch 128, the macroblock at column 3, row 2 has source offset 2 * 16 * 128 + 48 =
    // 4144. The remainder 48 gives column 3, and 4144 / 128 = 32 gives row 2.
    const uint32_t column = (mb->srcOffsetY % pitch) / 16;
    const uint32_t row = mb->srcOffsetY / pitch / 16;
    context->blockMinX = layer->mvLimitXFull[column][0];
    // The edge is compared with ix + width, so the block's offset is taken off here. With a
    // maximum of 40, an 8-wide block at xOffset 8 needs ix + 8 <= 32, the same ix <= 24 a 16-wide
    // block at offset 0 gets. The minimum is not shifted, which is merely stricter for blocks
    // further in.
    context->blockEdgeX = layer->mvLimitXFull[column][1] - static_cast<int32_t>(xOffset);
    context->blockMinY = layer->mvLimitYFull[row][0];
    context->blockEdgeY = layer->mvLimitYFull[row][1] - static_cast<int32_t>(yOffset);
}
}  // namespace

// 1 up to QP 17, then roughly doubling every six steps.
const int32_t RuxMELambdaTable[52] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  4,  4,
    5, 5, 6, 6, 7, 8, 8, 9, 10, 12, 14, 15, 16, 17, 20, 23, 27, 30, 33, 36, 39, 43, 47, 50, 54, 58};

// Binds to the compile-time table without copying it, so RuxMEBits in the header reads these same
// bytes.
const uint8_t (&RuxMEMvBits)[2 * kRuxMEMaxMvd + 1] = kMvBits.bits;

void RuxMEInstallKernels_(RuxMEContext* context, uint32_t meMethod)
{
    // The entry order of kSadKernels must match the shape indices, because callers select a kernel
    // by shape number alone.
    for (uint32_t i = 0; i < kRuxMENumShapes; ++i) context->kernels.sad[i] = kSadKernels[i];
    const bool full = meMethod == 0;
    // The two searches are chosen together from one flag; any method other than 0 gets the diamond
    // and cross pair.
    context->kernels.intSearch = full ? RuxMEFullSearch_ : RuxMEDiamondSearch_;
    context->kernels.subPelSearch = full ? RuxMESubPelFullSearch_ : RuxMESubPelCrossSearch_;
    context->kernels.qpelRefine = RuxMEQPelDiamondRefine_;
}

void RuxMESetupSlice_(const sqLyrData* layer, RuxMEContext* context)
{
    RuxMEInstallKernels_(context, layer->meMethod);
    context->searchRangeX = static_cast<int32_t>(layer->meSearch.searchRangeX);
    context->searchRangeY = static_cast<int32_t>(layer->meSearch.searchRangeY);
    const bool anyRange = context->searchRangeX != 0 || context->searchRangeY != 0;
    // Accuracy 1 enables only the half-sample stage, while 2 or more enables both stages.
    context->halfPelEnabled = anyRange && layer->meSearch.meAccuracy >= 1 ? 1 : 0;
    context->quarterPelEnabled = anyRange && layer->meSearch.meAccuracy >= 2 ? 1 : 0;
    // The mean of the two ranges, rounded up: 16 and 9 give 13 rounds. Ranges of 0 and 0 give 0
    // rounds, which makes the diamond search do nothing.
    context->maxDiamondRounds =
        static_cast<uint32_t>((context->searchRangeX + context->searchRangeY + 1) >> 1);
    context->curPitch = layer->srcPicture->lumaPitch;
    // An intra picture has no reference; its slices never search.
    const RuxFrameList* frames = layer->frameList;
    const bool hasReference =
        frames != nullptr && frames->numRefPicList0 > 0 && frames->refPicList0[0] != nullptr;
    // This is only a starting value; RuxMESetReferenceBlock_ replaces it with the pitch of the
    // picture it selects.
    context->refPitch = hasReference ? frames->refPicList0[0]->lumaPitch : 0;
}

void RuxMESetCurrentBlock_(RuxMEContext* context, const sqLyrData* layer, const RuxH264MbInfo* mb,
                           uint32_t xOffset, uint32_t yOffset)
{
    const RuxH264Picture* current = layer->srcPicture;
    context->curPitch = current->lumaPitch;
    context->curBlock =
        current->lumaStart + mb->srcOffsetY + xOffset + yOffset * current->lumaPitch;
    // The far edges depend on the offset inside the macroblock, so the bounds must be set again
    // for every partition and not once per macroblock.
    SetBlockBounds(context, layer, mb, xOffset, yOffset);
}

void RuxMESetReferenceBlock_(RuxMEContext* context, RuxH264Picture* const* refList,
                             const RuxH264MbInfo* mb, uint32_t refIndex, uint32_t xOffset,
                             uint32_t yOffset)
{
    const RuxH264Picture* reference = refList[refIndex];
    const uint32_t pitch = reference->lumaPitch;
    // One offset serves all four planes, which relies on the half-sample planes sharing the pitch
    // and layout of the full-sample plane. It is built from lumaOffset, while the source picture
    // is addressed through srcOffsetY.
    const uint32_t offset = mb->lumaOffset + xOffset + yOffset * pitch;
    context->refPitch = pitch;
    context->refBlock[0] = reference->lumaStart + offset;
    for (uint32_t i = 0; i < 3; ++i) context->refBlock[i + 1] = reference->halfPelStart[i] + offset;
}

void RuxMEAddCandidate_(RuxMEContext* context, const sqLyrData* layer, const int16_t refMv[2],
                        const int16_t candidate[2], uint32_t mbX, uint32_t mbY)
{
    static constexpr int16_t kZero[2] = {0, 0};
    // Both comparisons are made in quarter samples, before clamping. The start point selection
    // tries the zero vector on its own, so listing it would only repeat a SAD.
    if (SameMv(candidate, kZero) || SameMv(candidate, refMv))
        return;
    // The shift rounds down, unlike the rounding of the predicted vector: 7 becomes 1 and -1
    // becomes -1.
    const int16_t whole[2] = {
        static_cast<int16_t>(RuxMEClampComponent(candidate[0], layer->mvLimitX[mbX]) >> 2),
        static_cast<int16_t>(RuxMEClampComponent(candidate[1], layer->mvLimitY[mbY]) >> 2)};
    for (int32_t i = 0; i < context->numCandidates; ++i)
    {
        // Duplicates are found after the reduction, so (5, 4) and (7, 6) both become (1, 1) and
        // take a single entry.
        if (SameMv(context->candidates[i], whole))
            return;
    }
    // A full list keeps what it has: an eleventh entry would land past the list.
    if (context->numCandidates >= kRuxMEMaxCandidates)
        return;
    context->candidates[context->numCandidates][0] = whole[0];
    context->candidates[context->numCandidates][1] = whole[1];
    ++context->numCandidates;
}

const int16_t (*RuxMENeighbourMvs_(const sqLyrData* layer, const RuxH264EncSlice* slice,
                                   uint32_t index))[2]
{
    // Both ends of the slice's range are inclusive. Records outside it may be written by another
    // task during the search, hence the separate copy.
    const bool own = index >= slice->firstMb && index <= slice->lastMb;
    if (own || !layer->inheritedMv)
        return layer->mbs[index].mv;
    return layer->inheritedMv[index];
}

uint32_t RuxMEAddNeighbourCandidate_(RuxMEContext* context, const sqLyrData* layer,
                                     const RuxH264EncSlice* slice, const RuxH264MbInfo* mb,
                                     uint32_t mask, const int16_t* refMv)
{
    const uint32_t mbX = slice->context.mbX;
    const uint32_t mbY = slice->context.mbY;
    const uint32_t width = layer->mbWidth;
    // Right and lower neighbours are coded after this macroblock; their vectors mean something
    // only where the layer below gave them inter motion.
    bool laterUsable = true;
    // The co-located macroblock is found by halving both coordinates: column 5, row 3 maps to
    // column 2, row 1 of the lower layer.
    if (const sqLyrData* lower = layer->refLayer)
        laterUsable =
            lower->mbs[(mbY >> 1) * lower->mbWidth + (mbX >> 1)].mbType >= RUX_H264_MB_FIRST_INTER;
    struct Choice
    {
        uint32_t bit;
        int32_t offset;
        uint32_t block;
        bool usable;
    };
    // The signed copy lets -row be a true negative offset for the macroblock above.
    const int32_t row = static_cast<int32_t>(width);
    // Table order is priority order: left, right, upper, lower. Each block number names a 4x4
    // block on the side of the neighbour that touches this macroblock, such as 5 and 13 in the
    // right column of the left one.
    const Choice choices[] = {{0x01, -1, 5, true},         {0x02, -1, 13, true},
                              {0x04, 1, 0, laterUsable},   {0x08, 1, 8, laterUsable},
                              {0x10, -row, 10, true},      {0x20, -row, 14, true},
                              {0x40, row, 0, laterUsable}, {0x80, row, 4, laterUsable}};
    // mb must point into layer->mbs, since its index comes from pointer subtraction.
    const uint32_t index = static_cast<uint32_t>(mb - layer->mbs);
    for (const Choice& choice : choices)
    {
        // An unusable neighbour does not end the search. With mask 0x14 and later neighbours
        // unusable, the right one is passed over and the upper one is offered.
        if ((mask & choice.bit) == 0 || !choice.usable)
            continue;
        const int16_t(*mvs)[2] = RuxMENeighbourMvs_(layer, slice, index + choice.offset);
        RuxMEAddCandidate_(context, layer, refMv ? refMv : context->pmv16x16, mvs[choice.block],
                           mbX, mbY);
        // Reports the offer and not its outcome: the answer is 1 even if RuxMEAddCandidate_
        // dropped the vector as a duplicate.
        return 1;
    }
    return 0;
}

uint32_t RuxMESelectStartPoint_(RuxMEContext* context, const sqLyrData* layer,
                                const RuxH264EncSlice* slice, const int16_t pmv[2],
                                int16_t start[2], uint32_t kernel, int32_t lambda)
{
    start[0] = 0;
    start[1] = 0;
    const uint32_t sad = context->kernels.sad[kernel](context->curBlock, context->curPitch,
                                                      context->refBlock[0], context->refPitch);
    // The zero vector still pays for its distance from pmv. Its cost is the first bar to beat, so
    // it wins every tie.
    const uint32_t zeroCost = RuxMEMotionCost(sad, lambda, 0, 0, pmv);
    return TryPredictedAndCandidates(context, layer, slice, pmv, start, kernel, lambda, zeroCost);
}

uint32_t RuxMESelectStartPointHme_(RuxMEContext* context, const sqLyrData* layer,
                                   const RuxH264EncSlice* slice, const RuxH264MbAnalysis* analysis,
                                   const int16_t pmv[2], int16_t start[2], int32_t lambda)
{
    start[0] = 0;
    start[1] = 0;
    // No SAD is computed for the zero or hierarchical vector here; both come from the analysis
    // record, whose values must belong to this macroblock.
    uint32_t bestCost = RuxMEMotionCost(analysis->cost, lambda, 0, 0, pmv);
    if (const int16_t* h = analysis->hmeMv)
    {
        // The vector is charged at full quarter-sample precision, and only the stored start is cut
        // to whole samples.
        const uint32_t cost = RuxMEMotionCost(analysis->bestCost, lambda, h[0], h[1], pmv);
        if (cost < bestCost)
        {
            bestCost = cost;
            start[0] = static_cast<int16_t>(h[0] >> 2);
            start[1] = static_cast<int16_t>(h[1] >> 2);
        }
    }
    // Kernel 0 is the 16x16 shape, the one the analysis costs are compared with.
    return TryPredictedAndCandidates(context, layer, slice, pmv, start, 0, lambda, bestCost);
}

// Motion-vector prediction works on fixed cache positions: a neighbour's reference index is the
// 8x8 entry covering its 4x4 position, so no neighbour record is searched per partition.
#include "RuxH264MvPred.h"

#include <algorithm>

namespace
{
// A copy of one cache cell. The negative reference values -2 and -1 equal no refIdx of 0 or more,
// so a missing or intra neighbour is never counted as a match.
struct Neighbour
{
    int32_t ref;
    int16_t mv[2];
};

// The cache entry at mvCache row `row`, column `column`.
Neighbour At(const RuxH264MvCache mvCache, const RuxH264RefIdxCache refIdxCache, int row,
             int column)
{
    Neighbour n;
    // Adding 1 before halving maps the border row or column to entry 0 and pairs up the rest: rows
    // 1 and 2 give 1, rows 3 and 4 give 2, and column 5 gives 3, the top-right entry.
    n.ref = refIdxCache[(row + 1) / 2][(column + 1) / 2];
    n.mv[0] = mvCache[row][column][0];
    n.mv[1] = mvCache[row][column][1];
    return n;
}

int16_t Median(int16_t a, int16_t b, int16_t c)
{
    // The larger of the minimum and the capped c is the middle value. For 30, 20, 40 the minimum
    // is 20, c is capped to 30, and the result is 30.
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

void Copy(const Neighbour& n, int16_t out[2])
{
    out[0] = n.mv[0];
    out[1] = n.mv[1];
}

// Exactly one match takes that vector; B and C both missing with A present takes A; otherwise
// the median.
void MedianRule(const Neighbour& a, const Neighbour& b, const Neighbour& c, int32_t refIdx,
                int16_t out[2])
{
    // The count decides the rule: one match copies, while two or three matches fall through to the
    // median even when one neighbour has another reference.
    const int matches = (a.ref == refIdx) + (b.ref == refIdx) + (c.ref == refIdx);
    if (matches == 1)
    {
        Copy(a.ref == refIdx ? a : (b.ref == refIdx ? b : c), out);
        return;
    }
    // This tests for -2 only, so an intra B or C (-1) is present and leads to the median. An intra
    // A passes too and gives the vector in its cell, which the loader leaves at zero.
    if (matches == 0 && b.ref == RUX_H264_REF_UNAVAILABLE && c.ref == RUX_H264_REF_UNAVAILABLE &&
        a.ref != RUX_H264_REF_UNAVAILABLE)
    {
        Copy(a, out);
        return;
    }
    // Each component takes its own median, so the result may mix two neighbours. Missing and intra
    // neighbours take part with the zero vector the loader left in their cells.
    out[0] = Median(a.mv[0], b.mv[0], c.mv[0]);
    out[1] = Median(a.mv[1], b.mv[1], c.mv[1]);
}
}  // namespace

void RuxH264PredictMvPartition(const RuxH264MvCache mvCache, const RuxH264RefIdxCache refIdxCache,
                               uint32_t shape, int32_t refIdx, uint32_t block8, uint32_t block4,
                               uint32_t widthCode, int16_t out[2])
{
    // Turns the two raster indexes into 4x4 coordinates in the macroblock: block8 1 with block4 3
    // gives x = 3, y = 1.
    const int x = static_cast<int>((block8 & 1) * 2 + (block4 & 1));
    const int y = static_cast<int>((block8 >> 1) * 2 + (block4 >> 1));
    // The partition's own first block lies at cache row y + 1, column x + 1, so A is one column to
    // the left, B one row up and D both. Partitions must be predicted in decoding order, with
    // earlier vectors and references already stored in the caches.
    const Neighbour a = At(mvCache, refIdxCache, y + 1, x);
    const Neighbour b = At(mvCache, refIdxCache, y, x + 1);
    const Neighbour d = At(mvCache, refIdxCache, y, x);
    Neighbour c;
    if (shape == 1)
    {
        // The upper 16x8 half is 16 samples wide, so its C is the top-right macroblock's cell. The
        // lower half's C would lie to the right of the macroblock, so D is used at once.
        c = block8 == 0 ? At(mvCache, refIdxCache, 0, 5) : d;
    }
    else
    {
        // cx is the block column just past the partition's right edge. It reaches 4 at the
        // macroblock's right edge, which is cache column 5: the top-right macroblock when y is 0,
        // and a cell with reference -2 when y is 1 to 3.
        const int cx = x + (widthCode == 0 ? 1 : 2);
        // C is one row above the partition. The reference cannot show that a later block is not
        // yet decoded, because the macroblock's own entries start at 0 and not at -2, so the
        // position test below has to replace it with D.
        c = At(mvCache, refIdxCache, y, cx + 1);
        // Blocks (2, 0) and (2, 2) of this macroblock come after the blocks that would use them.
        if (y > 0 && cx == 2 && (y - 1 == 0 || y - 1 == 2))
            c = d;
    }
    // This has to come before the directional tests: the right 8x16 half compares C's reference,
    // and with no top-right macroblock that has to be D's.
    if (c.ref == RUX_H264_REF_UNAVAILABLE)
        c = d;
    // Each directional half looks at one neighbour: B for upper, A for lower, A for left, C for
    // right. If that neighbour has another reference, the half is predicted by MedianRule like
    // other shapes.
    if (shape == 1 && block8 == 0 && b.ref == refIdx)
        return Copy(b, out);
    if (shape == 1 && block8 != 0 && a.ref == refIdx)
        return Copy(a, out);
    if (shape == 2 && block8 == 0 && a.ref == refIdx)
        return Copy(a, out);
    if (shape == 2 && block8 != 0 && c.ref == refIdx)
        return Copy(c, out);
    MedianRule(a, b, c, refIdx, out);
}

void RuxH264PredictMvMedian(const RuxH264MvCache mvCache, const RuxH264RefIdxCache refIdxCache,
                            int32_t refIdx, int16_t out[2])
{
    const Neighbour a = At(mvCache, refIdxCache, 1, 0);
    const Neighbour b = At(mvCache, refIdxCache, 0, 1);
    // A 16x16 partition spans four columns, so C is at column 5. The partition function's width
    // codes reach only one or two blocks to the right.
    Neighbour c = At(mvCache, refIdxCache, 0, 5);
    if (c.ref == RUX_H264_REF_UNAVAILABLE)
        c = At(mvCache, refIdxCache, 0, 0);
    MedianRule(a, b, c, refIdx, out);
}

void RuxH264PredictMvPSkip(const RuxH264MvCache mvCache, const RuxH264RefIdxCache refIdxCache,
                           uint32_t mbFlags, int16_t out[2])
{
    const Neighbour a = At(mvCache, refIdxCache, 1, 0);
    const Neighbour b = At(mvCache, refIdxCache, 0, 1);
    // Still means reference 0 and a zero vector. An intra or missing neighbour also has a zero
    // vector in the cache, but its negative reference keeps it from counting here.
    const bool aStill = a.ref == 0 && a.mv[0] == 0 && a.mv[1] == 0;
    const bool bStill = b.ref == 0 && b.mv[0] == 0 && b.mv[1] == 0;
    // The flags are needed as well as the cache: with only A present, MedianRule would return A's
    // vector, whereas a skipped macroblock must get zero.
    if (!(mbFlags & RUX_H264_AVAIL_LEFT) || !(mbFlags & RUX_H264_AVAIL_TOP) || aStill || bStill)
    {
        out[0] = out[1] = 0;
        return;
    }
    RuxH264PredictMvMedian(mvCache, refIdxCache, 0, out);
}

namespace
{
// The reference index a neighbour macroblock contributes for its 8x8 block `block8`.
int16_t NeighbourRef(const RuxH264MbInfo* neighbour, bool available, int block8)
{
    // Availability is tested first because the pointer may not refer to a record of the picture
    // when the neighbour is missing.
    if (!available)
        return RUX_H264_REF_UNAVAILABLE;
    if (neighbour->mbType < RUX_H264_MB_FIRST_INTER)
        return RUX_H264_REF_INTRA;
    return neighbour->refIdx[block8];
}

void CopyMv(int16_t destination[2], const RuxH264MbInfo* neighbour, bool inter, int block)
{
    // The destination stays as it is for a missing or intra neighbour, so the caller must have
    // zeroed the cache first.
    if (!inter)
        return;
    destination[0] = neighbour->mv[block][0];
    destination[1] = neighbour->mv[block][1];
}
}  // namespace

void RuxH264LoadMbNeighboursL0(const RuxH264MbInfo* record, uint32_t mbFlags, uint32_t widthMbs,
                               RuxH264MvCache mvCache, RuxH264RefIdxCache refIdxCache)
{
    std::fill(&mvCache[0][0][0], &mvCache[0][0][0] + 5 * 6 * 2, int16_t{0});
    std::fill(&refIdxCache[0][0], &refIdxCache[0][0] + 3 * 4, int16_t{0});
    // These entries stand for the area to the right of the macroblock. With -2 there, a C lookup
    // past the right edge falls back to D.
    refIdxCache[1][3] = refIdxCache[2][3] = RUX_H264_REF_UNAVAILABLE;
    const ptrdiff_t width = widthMbs;

    const bool hasLeft = mbFlags & RUX_H264_AVAIL_LEFT;
    const RuxH264MbInfo* left = record - 1;
    refIdxCache[1][0] = NeighbourRef(left, hasLeft, 1);
    refIdxCache[2][0] = NeighbourRef(left, hasLeft, 3);
    const bool leftInter = hasLeft && left->mbType >= RUX_H264_MB_FIRST_INTER;
    // The 4x4 blocks are numbered 8x8 block by 8x8 block, raster inside each. Block 13 is 8x8
    // block 3, position 1, so column 3, row 2; the four together are the left neighbour's right
    // column from top to bottom.
    const int leftBlocks[4] = {5, 7, 13, 15};
    for (int i = 0; i < 4; ++i) CopyMv(mvCache[1 + i][0], left, leftInter, leftBlocks[i]);

    const bool hasTop = mbFlags & RUX_H264_AVAIL_TOP;
    const RuxH264MbInfo* top = record - width;
    refIdxCache[0][1] = NeighbourRef(top, hasTop, 2);
    refIdxCache[0][2] = NeighbourRef(top, hasTop, 3);
    const bool topInter = hasTop && top->mbType >= RUX_H264_MB_FIRST_INTER;
    // The top neighbour's bottom row from left to right: 10 and 11 in 8x8 block 2, 14 and 15 in
    // 8x8 block 3.
    const int topBlocks[4] = {10, 11, 14, 15};
    for (int i = 0; i < 4; ++i) CopyMv(mvCache[0][1 + i], top, topInter, topBlocks[i]);

    const bool hasTopRight = mbFlags & RUX_H264_AVAIL_TOP_RIGHT;
    const RuxH264MbInfo* topRight = record - width + 1;
    refIdxCache[0][3] = NeighbourRef(topRight, hasTopRight, 2);
    // Just the bottom-left block of the top-right macroblock touches this one's corner, hence
    // block 10 with 8x8 block 2. For the top-left macroblock it is block 15 with 8x8 block 3.
    CopyMv(mvCache[0][5], topRight, hasTopRight && topRight->mbType >= RUX_H264_MB_FIRST_INTER, 10);

    const bool hasTopLeft = mbFlags & RUX_H264_AVAIL_TOP_LEFT;
    const RuxH264MbInfo* topLeft = record - width - 1;
    refIdxCache[0][0] = NeighbourRef(topLeft, hasTopLeft, 3);
    CopyMv(mvCache[0][0], topLeft, hasTopLeft && topLeft->mbType >= RUX_H264_MB_FIRST_INTER, 15);
}

namespace
{
void WeightBlock(uint8_t* block, uint32_t pitch, int size, int32_t weight, int32_t offset,
                 uint32_t logWD)
{
    // Half the divisor, for rounding. The test for 0 avoids a shift by logWD - 1, which wraps for
    // an unsigned 0.
    const int32_t round = logWD > 0 ? 1 << (logWD - 1) : 0;
    for (int y = 0; y < size; ++y)
    {
        uint8_t* row = block + static_cast<ptrdiff_t>(y) * pitch;
        for (int x = 0; x < size; ++x)
        {
            // The offset is added after the shift, so it is not scaled. With logWD 1, weight 2 and
            // offset -1, sample 10 gives (20 + 1) >> 1 = 10, then 9; sample 0 gives -1, clamped to
            // 0.
            const int32_t value = ((row[x] * weight + round) >> logWD) + offset;
            row[x] = static_cast<uint8_t>(std::clamp(value, 0, 255));
        }
    }
}
}  // namespace

void RuxH264WeightLuma8x8(const RuxH264PredWeightTable* table, int32_t refIdx, uint8_t* block,
                          uint32_t pitch)
{
    // The weight flags are not looked at here; choosing whether to weight is the caller's part, as
    // in RuxH264WeightMacroblock.
    WeightBlock(block, pitch, 8, table->lumaWeight[refIdx], table->lumaOffset[refIdx],
                table->lumaLog2WeightDenom);
}

void RuxH264WeightChroma4x4(const RuxH264PredWeightTable* table, int32_t refIdx, uint8_t* cbBlock,
                            uint8_t* crBlock, uint32_t pitch)
{
    WeightBlock(cbBlock, pitch, 4, table->chromaWeight[refIdx][0], table->chromaOffset[refIdx][0],
                table->chromaLog2WeightDenom);
    WeightBlock(crBlock, pitch, 4, table->chromaWeight[refIdx][1], table->chromaOffset[refIdx][1],
                table->chromaLog2WeightDenom);
}

void RuxH264WeightMacroblock(const RuxH264PredWeightTable* table, const int8_t refIdx4[4],
                             uint8_t* luma, uint32_t lumaPitch, uint8_t* cb, uint8_t* cr,
                             uint32_t chromaPitch)
{
    for (int k = 0; k < 4; ++k)
    {
        // The index is used directly on the 16-entry tables, so it must be 0..15; the negative
        // cache values may not be passed.
        const int32_t r = refIdx4[k];
        const ptrdiff_t qx = k & 1;
        const ptrdiff_t qy = k >> 1;
        if (table->lumaWeightFlags[r])
            RuxH264WeightLuma8x8Sse2(table, r, luma + qy * 8 * lumaPitch + qx * 8, lumaPitch);
        if (table->chromaWeightFlags[r])
        {
            // Chroma quadrants are 4x4, half the luma size each way. With a pitch of 8, quadrant 3
            // starts at 4 * 8 + 4 = 36 in both planes.
            const ptrdiff_t offset = qy * 4 * chromaPitch + qx * 4;
            RuxH264WeightChroma4x4Sse(table, r, cb + offset, cr + offset, chromaPitch);
        }
    }
}

namespace
{
// refIdxCache's value as the ref_idx contexts see it: motion from the base layer counts as 0.
int16_t ContextRef(const RuxH264MbInfo* neighbour, bool available, int block8, bool skipCounts)
{
    const int16_t ref = NeighbourRef(neighbour, available, block8);
    // -2 and -1 pass through unchanged, and the record is read below only once it is known to be
    // an available inter macroblock.
    if (ref < 0)
        return ref;
    if (neighbour->motionPredictionFlags[block8] || (skipCounts && neighbour->skip))
        return 0;
    return ref;
}

void CopyMvd(int16_t destination[2], const RuxH264MbInfo* neighbour, bool inter, int block)
{
    if (!inter)
        return;
    destination[0] = neighbour->mvd[block][0];
    destination[1] = neighbour->mvd[block][1];
}

// The condTermFlags of one neighbour macroblock (A or B); null when it is not available.
struct Terms
{
    // Each method tests this pointer before reading the record, so a missing neighbour yields 0
    // for each term.
    const RuxH264MbInfo* mb;
    bool Pcm() const { return mb && mb->mbType == RUX_H264_MB_I_PCM; }
    // Inverted: a neighbour that is not skipped adds 1. This goes by mbType, not by the skip field
    // that ContextRef reads.
    uint8_t Skip() const { return mb && mb->mbType != RUX_H264_MB_P_SKIP; }
    uint8_t MbTypeI() const
    {
        return mb && mb->mbType != RUX_H264_MB_I_NXN_4X4 && mb->mbType != RUX_H264_MB_I_NXN_8X8;
    }
    uint8_t IntraChroma() const
    {
        return mb && !Pcm() && mb->mbType < RUX_H264_MB_FIRST_INTER && mb->intraChromaPredMode != 0;
    }
    // Also inverted: the term is 1 when the 8x8 block has no coded luma. An I_PCM neighbour counts
    // as fully coded and gives 0 whatever its cbp holds.
    uint8_t CbpLuma(int block8) const { return mb && !Pcm() && !((mb->cbp >> block8) & 1); }
    uint8_t CbpChroma(int bin) const
    {
        if (!mb || mb->mbType == RUX_H264_MB_P_SKIP)
            return 0;
        // The chroma part of cbp is above the four luma bits. Bin 0 asks whether there is any
        // chroma residual, bin 1 whether it is 2: cbp 0x19 gives 1, so the terms are 1 and 0.
        const int chroma = mb->cbp >> 4;
        return Pcm() || (bin == 0 ? chroma != 0 : chroma == 2);
    }
    // coded_block_flag of block 0..23 (codedBlockFlags), 24 (luma DC), 25 and 26 (Cb, Cr DC).
    uint8_t Cbf(int block) const
    {
        if (!mb)
            return 0;
        if (Pcm())
            return 1;
        if (block < 24)
            return mb->codedBlockFlags[block] != 0;
        return (block == 24 ? mb->lumaDcCodedBlockFlag : mb->chromaDcCodedBlockFlags[block - 25]) !=
               0;
    }
};
}  // namespace

void RuxH264LoadMbNeighbours(const RuxH264MbInfo* record, uint32_t mbFlags, uint32_t widthMbs,
                             RuxH264MbNeighbourContext* context)
{
    RuxH264LoadMbNeighboursL0(record, mbFlags, widthMbs, context->mvCache, context->refIdxCache);
    std::fill(&context->mvdCache[0][0][0], &context->mvdCache[0][0][0] + 5 * 6 * 2, int16_t{0});
    std::fill(&context->refIdxCtxCache[0][0], &context->refIdxCtxCache[0][0] + 3 * 4, int16_t{0});
    auto& ctxRef = context->refIdxCtxCache;
    ctxRef[1][3] = ctxRef[2][3] = RUX_H264_REF_UNAVAILABLE;
    const ptrdiff_t width = widthMbs;

    const bool hasLeft = mbFlags & RUX_H264_AVAIL_LEFT;
    const RuxH264MbInfo* left = record - 1;
    // Left and top pass true so that a skipped macroblock reads as 0; the two corner macroblocks
    // pass false and keep their index.
    ctxRef[1][0] = ContextRef(left, hasLeft, 1, true);
    ctxRef[2][0] = ContextRef(left, hasLeft, 3, true);
    const bool leftInter = hasLeft && left->mbType >= RUX_H264_MB_FIRST_INTER;
    const int leftBlocks[4] = {5, 7, 13, 15};
    for (int i = 0; i < 4; ++i)
        CopyMvd(context->mvdCache[1 + i][0], left, leftInter, leftBlocks[i]);

    const bool hasTop = mbFlags & RUX_H264_AVAIL_TOP;
    const RuxH264MbInfo* top = record - width;
    ctxRef[0][1] = ContextRef(top, hasTop, 2, true);
    ctxRef[0][2] = ContextRef(top, hasTop, 3, true);
    const bool topInter = hasTop && top->mbType >= RUX_H264_MB_FIRST_INTER;
    const int topBlocks[4] = {10, 11, 14, 15};
    for (int i = 0; i < 4; ++i) CopyMvd(context->mvdCache[0][1 + i], top, topInter, topBlocks[i]);

    const bool hasTopRight = mbFlags & RUX_H264_AVAIL_TOP_RIGHT;
    const RuxH264MbInfo* topRight = record - width + 1;
    ctxRef[0][3] = ContextRef(topRight, hasTopRight, 2, false);
    CopyMvd(context->mvdCache[0][5], topRight,
            hasTopRight && topRight->mbType >= RUX_H264_MB_FIRST_INTER, 10);

    const bool hasTopLeft = mbFlags & RUX_H264_AVAIL_TOP_LEFT;
    const RuxH264MbInfo* topLeft = record - width - 1;
    ctxRef[0][0] = ContextRef(topLeft, hasTopLeft, 3, false);
    CopyMvd(context->mvdCache[0][0], topLeft,
            hasTopLeft && topLeft->mbType >= RUX_H264_MB_FIRST_INTER, 15);

    // mb_skip_flag, mb_type and intra_chroma_pred_mode add their terms (ctxIdxInc 0..2); the
    // coded_block_pattern and coded_block_flag terms weigh B twice.
    const Terms a{hasLeft ? left : nullptr};
    const Terms b{hasTop ? top : nullptr};
    context->mbSkipCtx = static_cast<uint8_t>(a.Skip() + b.Skip());
    context->mbTypeICtx = static_cast<uint8_t>(a.MbTypeI() + b.MbTypeI());
    context->intraChromaPredCtx = static_cast<uint8_t>(a.IntraChroma() + b.IntraChroma());
    for (int i = 0; i < 2; ++i)
    {
        context->cbpLumaLeft[i] = a.CbpLuma(2 * i + 1);
        context->cbpLumaTop[i] = b.CbpLuma(2 + i);
        // The 4 moves bin 1 to its own contexts, 4..7, away from bin 0's 0..3. A with chroma 2 and
        // B with chroma 1 give 1 + 2 = 3 and 1 + 0 + 4 = 5.
        context->cbpChromaCtx[i] =
            static_cast<uint8_t>(a.CbpChroma(i) + 2 * b.CbpChroma(i) + (i == 1 ? 4 : 0));
    }
    context->lumaDcCbfCtx = static_cast<uint8_t>(a.Cbf(24) + 2 * b.Cbf(24));
    for (int c = 0; c < 2; ++c)
        context->chromaDcCbfCtx[c] = static_cast<uint8_t>(a.Cbf(25 + c) + 2 * b.Cbf(25 + c));
    for (int i = 0; i < 4; ++i)
    {
        // Left and top flags stay separate because a block inside the macroblock may take one of
        // its two neighbours from the macroblock itself.
        context->lumaCbfLeft[i] = a.Cbf(leftBlocks[i]);
        context->lumaCbfTop[i] = b.Cbf(topBlocks[i]);
    }
    // Chroma 4x4 blocks are raster within their plane: the left one's column 1, the top one's
    // row 1.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 2; ++i)
        {
            // Cb has blocks 16..19 and Cr 20..23. For Cr, row 0, the left flag is block 21 and,
            // for column 0, the top flag is block 22.
            context->chromaCbfLeft[c][i] = a.Cbf(16 + 4 * c + 2 * i + 1);
            context->chromaCbfTop[c][i] = b.Cbf(16 + 4 * c + 2 + i);
        }
}

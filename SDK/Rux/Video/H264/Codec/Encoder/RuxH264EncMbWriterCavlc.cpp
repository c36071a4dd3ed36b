/*
 * Codes one macroblock with variable-length codes. In P slices skipped macroblocks are merely
 * counted, and the count goes out in front of the next coded one. Prediction syntax comes from the
 * shared writer calling back into a CavlcCoder; the coded block pattern, transform size flag, QP
 * difference and residual blocks follow. The code table of most residual blocks depends on the
 * level counts of the left and upper blocks, which are kept in the macroblock records. Those
 * counts must therefore be cleared first and stored block by block, and macroblocks must be
 * written in slice order.
 */
#include "RuxH264CavlcWriter.h"
#include "RuxH264EncMbWriter.h"
#include "RuxH264EncMbWriterShared.h"
#include "RuxH264EncTransQuantShared.h"
#include "RuxH264EntropyTables.h"

namespace
{

// codeNum of each coded_block_pattern, [pattern][0] intra, [1] inter: Table 9-4 read backwards.
struct CbpCodeNums
{
    uint8_t codeNum[48][2];
    // Inverts the table once at start-up, relying on each column holding every pattern from 0 to
    // 47 exactly once. In Table 9-4 codeNum 0 stands for pattern 47 in the intra column and 0 in
    // the inter column, so codeNum[47][0] and codeNum[0][1] both become 0.
    CbpCodeNums()
    {
        for (uint32_t k = 0; k < 48; ++k)
            for (uint32_t column = 0; column < 2; ++column)
                codeNum[RuxH264CbpOfCodeNum[k][column]][column] = static_cast<uint8_t>(k);
    }
};
const CbpCodeNums kCbpCodeNums;

uint32_t BlockX(uint32_t k)
{
    return 2 * ((k >> 2) & 1) + (k & 1);
}
uint32_t BlockY(uint32_t k)
{
    return 2 * (k >> 3) + ((k >> 1) & 1);
}
// Block-index number of the 4x4 block at column x, row y.
uint32_t BlockAt(uint32_t x, uint32_t y)
{
    // Inverse of BlockX and BlockY: column 3, row 1 gives 4 * 1 + 2 * 1 + 1 = 7, and block 7 maps
    // back to column 3, row 1.
    return 4 * (2 * (y >> 1) + (x >> 1)) + 2 * (y & 1) + (x & 1);
}

// Has the same methods as the CABAC coder so that the shared prediction writer can drive either.
// Variable-length codes need no neighbour contexts here, so those parameters stay unnamed and the
// record is only read.
struct CavlcCoder
{
    RuxBitstream* bs;
    const RuxH264MbInfo* mb;
    uint8_t numRefIdxActiveMinus1;

    void BaseMode(uint32_t flag) { RuxPutOneBit(bs, flag, 1); }
    void MbType(uint32_t mbType) { RuxPutUe8(bs, static_cast<uint8_t>(mbType)); }
    void SubMbType(uint32_t t) { RuxPutUe8(bs, static_cast<uint8_t>(t)); }
    void MotionPred(uint32_t flag) { RuxPutOneBit(bs, flag, 1); }
    void RefIdx(const uint32_t*, uint32_t, int32_t ref, bool, bool write)
    {
        // te(v) depends on the largest index allowed: with a maximum of 1 it is a single inverted
        // bit, above that an ordinary ue(v).
        if (write)
            RuxPutTe8(bs, numRefIdxActiveMinus1, static_cast<uint8_t>(ref));
    }
    // Sends the difference of the partition's first block, x before y; the record's other blocks
    // are not filled in.
    void Mvd(uint32_t block, uint32_t)
    {
        RuxPutSe16(bs, mb->mvd[block][0]);
        RuxPutSe16(bs, mb->mvd[block][1]);
    }
    void Transform8x8(uint32_t flag) { RuxPutOneBit(bs, flag, 1); }
    void PrevIntra(uint32_t flag) { RuxPutOneBit(bs, flag, 1); }
    void RemIntra(uint32_t value) { RuxPutBits(bs, value, 3); }
    void ChromaPred(uint32_t mode) { RuxPutUe8(bs, static_cast<uint8_t>(mode)); }
    void ResidualPred(uint32_t, uint32_t flag) { RuxPutOneBit(bs, flag, 1); }
};

// nC of a block from the coded levels of its left (nA) and upper (nB) neighbour blocks.
int32_t CombineNc(bool hasA, uint32_t nA, bool hasB, uint32_t nB)
{
    // Two neighbours give the rounded-up mean, so 3 and 4 give 4. A single one gives its own
    // count, and none gives 0.
    if (hasA && hasB)
        return static_cast<int32_t>((nA + nB + 1) >> 1);
    if (hasA)
        return static_cast<int32_t>(nA);
    return hasB ? static_cast<int32_t>(nB) : 0;
}

// The coded levels a neighbour macroblock's block shows: 16 for I_PCM.
uint32_t LumaTotal(const RuxH264MbInfo& n, uint32_t k)
{
    return n.mbType == RUX_H264_MB_I_PCM ? 16 : n.totalCoeff[k];
}
uint32_t ChromaTotal(const RuxH264MbInfo& n, uint32_t c, uint32_t b)
{
    return n.mbType == RUX_H264_MB_I_PCM ? 16 : n.totalCoeffChroma[4 * c + b];
}

// Inside the macroblock the counts come from the current record, so the blocks to the left and
// above must already be stored or cleared. At the edge they come from the neighbour's right column
// or bottom row. Block 5 (column 3, row 0) uses block 4 and block 15 of the upper macroblock.
int32_t LumaNc(const sqLyrData* layer, uint32_t mbAddr, uint32_t k)
{
    const RuxH264MbInfo& mb = layer->mbs[mbAddr];
    const uint8_t avail = layer->mbAvailable[mbAddr];
    const uint32_t x = BlockX(k), y = BlockY(k);
    bool hasA = true, hasB = true;
    uint32_t nA = 0, nB = 0;
    // The else branch sets hasA and reads the left macroblock only when it is available; the upper
    // side below works alike.
    if (x > 0)
        nA = mb.totalCoeff[BlockAt(x - 1, y)];
    else if ((hasA = (avail & RUX_H264_AVAIL_LEFT) != 0))
        nA = LumaTotal(layer->mbs[mbAddr - 1], BlockAt(3, y));
    if (y > 0)
        nB = mb.totalCoeff[BlockAt(x, y - 1)];
    else if ((hasB = (avail & RUX_H264_AVAIL_TOP) != 0))
        nB = LumaTotal(layer->mbs[mbAddr - layer->mbWidth], BlockAt(x, 3));
    return CombineNc(hasA, nA, hasB, nB);
}

int32_t ChromaNc(const sqLyrData* layer, uint32_t mbAddr, uint32_t c, uint32_t b)
{
    const RuxH264MbInfo& mb = layer->mbs[mbAddr];
    const uint8_t avail = layer->mbAvailable[mbAddr];
    const uint32_t x = b & 1, y = b >> 1;
    bool hasA = true, hasB = true;
    uint32_t nA = 0, nB = 0;
    // Chroma blocks are numbered row by row in a 2x2 grid, so left is b - 1 and up is b - 2, or b
    // + 1 and b + 2 across the edge. For c = 1, b = 2 the left count is entry 7 of the left
    // macroblock, the upper one entry 4 of this one.
    if (x > 0)
        nA = mb.totalCoeffChroma[4 * c + b - 1];
    else if ((hasA = (avail & RUX_H264_AVAIL_LEFT) != 0))
        nA = ChromaTotal(layer->mbs[mbAddr - 1], c, b + 1);
    if (y > 0)
        nB = mb.totalCoeffChroma[4 * c + b - 2];
    else if ((hasB = (avail & RUX_H264_AVAIL_TOP) != 0))
        nB = ChromaTotal(layer->mbs[mbAddr - layer->mbWidth], c, b + 2);
    return CombineNc(hasA, nA, hasB, nB);
}

void WriteResidual(const sqLyrData* layer, uint32_t mbAddr, const RuxH264EncMbLevels& levels,
                   RuxBitstream* bs)
{
    RuxH264MbInfo* mb = &layer->mbs[mbAddr];
    const bool keepNonZero =
        RuxH264EncIsInter(mb) && mb->residualPrediction && layer->sMode == RUX_H264_SMODE_OneToOne;
    RuxH264EncMbClearCounts(mb, keepNonZero);
    const bool i16 = mb->mbType == RUX_H264_MB_I_16X16;
    uint8_t total = 0;
    // The DC block borrows the nC of block 0. Its own total is not stored, so later blocks see AC
    // counts only.
    if (i16)
        RuxPutResidualBlockCavlc(bs, levels.lumaDc, 4, 0, 15,
                                 RuxH264CoeffTokenClass(LumaNc(layer, mbAddr, 0)), &total, false,
                                 0);
    for (uint32_t q = 0; q < 4; ++q)
    {
        // A quadrant left out keeps the cleared counts of 0, which LumaNc reads for the blocks
        // around it.
        if (!((levels.cbpLuma >> q) & 1))
            continue;
        uint32_t any = 0;
        for (uint32_t b = 0; b < 4; ++b)
        {
            const uint32_t k = 4 * q + b;
            const uint32_t nc = RuxH264CoeffTokenClass(LumaNc(layer, mbAddr, k));
            // CAVLC has no 8x8 block code: the 64 levels go out as four interleaved blocks of 16,
            // part b taking every fourth scan position from b on. Part 1 holds positions 1, 5, 9
            // up to 61.
            if (mb->transform8x8)
                RuxPutResidualBlockCavlc(bs, levels.luma[q], 8, 0, 15, nc, &total, true, b);
            else
                RuxPutResidualBlockCavlc(bs, levels.luma[q] + RuxH264QuadrantOffset(b), 8,
                                         i16 ? 1 : 0, 15, nc, &total, false, 0);
            // Must be stored before the next turn of the loop, whose LumaNc may read it.
            mb->totalCoeff[k] = total;
            any |= total;
            if (!mb->transform8x8 && !keepNonZero)
                mb->nonZero[k] = total;
        }
        // Deblocking sees an 8x8 block as one: coded when any of its four parts is.
        if (mb->transform8x8)
            for (uint32_t b = 0; b < 4; ++b) mb->nonZero[4 * q + b] = any != 0;
    }
    if (levels.cbpChroma == 0)
        return;
    // Chroma DC of 4:2:0 has a coeff_token table of its own, selected by nC = -1, so no neighbour
    // is consulted and its total is not kept.
    for (uint32_t c = 0; c < 2; ++c)
        RuxPutResidualBlockCavlc(bs, levels.chromaDc[c], 2, 0, 3, RuxH264CoeffTokenClass(-1),
                                 &total, false, 0);
    if (levels.cbpChroma != 2)
        return;
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t b = 0; b < 4; ++b)
        {
            RuxPutResidualBlockCavlc(bs, levels.chromaAc[c][b], 4, 1, 15,
                                     RuxH264CoeffTokenClass(ChromaNc(layer, mbAddr, c, b)), &total,
                                     false, 0);
            mb->totalCoeffChroma[4 * c + b] = total;
        }
}

}  // namespace

uint32_t RuxPutMbDataCavlc(sqLyrData* layer, RuxH264SliceContext* slice, uint32_t mbAddr,
                           uint32_t* residualBits, RuxBitstream* snapshot, uint16_t* skipRun)
{
    RuxH264MbInfo* mb = &layer->mbs[mbAddr];
    RuxBitstream* bs = &slice->rbsp;
    const RuxH264SliceHeader& header = slice->sliceHeader;
    const bool pSlice = RuxH264EncIsPSlice(header.slice_type);
    const bool svc = RuxH264EncIsSvcSlice(header.slice_type);
    if (!pSlice)
        *snapshot = *bs;
    else
    {
        if (mb->mbType == RUX_H264_MB_P_SKIP)
        {
            RuxH264EncMbSkipped(mb, slice, layer);
            // Nothing reaches the bit stream yet, so the 1 answered is not a bit count; snapshot
            // and residualBits stay as they were.
            ++*skipRun;
            return 1;
        }
        // Taking the macroblock back keeps a run already announced and drops a run of 0.
        if (*skipRun == 0)
            *snapshot = *bs;
        // Sent even when 0, as each coded macroblock of a P slice is preceded by a run. A run of 3
        // is the code 00100, whose five bits precede start and so are not counted.
        RuxPutUe16(bs, *skipRun);
        if (*skipRun != 0)
            *snapshot = *bs;
        *skipRun = 0;
    }
    const uint64_t start = bs->position;

    CavlcCoder coder{bs, mb, header.num_ref_idx_l0_active_minus1};
    RuxH264EncWriteMbPrediction(layer, slice, mb, coder);

    const RuxH264EncMbLevels levels = RuxH264EncMbLevelsOf(slice, mb, pSlice);
    if (svc && header.scan_idx_end < header.scan_idx_start)
    {
        mb->cbp = 0;
        RuxH264EncMbNoResidual(mb, slice, layer);
        *residualBits = 0;
        return static_cast<uint32_t>(bs->position - start);
    }
    const bool i16 = mb->mbType == RUX_H264_MB_I_16X16;
    mb->cbp = static_cast<uint8_t>(levels.cbpChroma * 16 + levels.cbpLuma);
    if (!i16)
    {
        // The table has 48 rows, luma 0 to 15 with chroma 0 to 2; a chroma value of 3 would index
        // beyond it.
        RUX_H264_ENC_ASSERT(mb->cbp < 48, "mbCurr->coded_block_pattern < 48");
        // Intra_4x4 takes the intra column; every other type that gets here takes the inter
        // column.
        const uint32_t column = mb->mbType == RUX_H264_MB_I_NXN_4X4 ? 0 : 1;
        RuxPutUe8(bs, kCbpCodeNums.codeNum[mb->cbp][column]);
    }
    if (mb->cbp == 0 && !i16)
    {
        RuxH264EncMbNoResidual(mb, slice, layer);
        *residualBits = 0;
        return static_cast<uint32_t>(bs->position - start);
    }

    if (RuxH264EncMbSendsTransform8x8(mb, levels, layer))
        coder.Transform8x8(mb->transform8x8);
    else
        mb->transform8x8 = 0;

    // Taken after the transform size flag, so that flag counts for the macroblock but not for the
    // residual.
    const uint64_t residualStart = bs->position;
    const int32_t delta = RuxH264EncMbQpDelta(mb->qpY, slice->qp);
    RuxPutSe8(bs, static_cast<int8_t>(delta));
    mb->mb_qp_delta = static_cast<int8_t>(delta);
    // The next macroblock's difference starts from this QP, so the update has to follow the
    // computation above.
    slice->qp = mb->qpY;
    WriteResidual(layer, mbAddr, levels, bs);
    *residualBits = static_cast<uint32_t>(bs->position - residualStart);
    return static_cast<uint32_t>(bs->position - start);
}

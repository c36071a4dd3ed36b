/*
 * Codes one macroblock with the arithmetic coder: skip flag, prediction syntax, coded block
 * pattern, transform size flag, QP difference, then the residual blocks. The entry function loads
 * the left and upper neighbours' data first, since the context choices depend on it, and hands a
 * CabacCoder to the shared prediction writer, which calls back one method per syntax element.
 * RefIdx and Mvd also feed what they handle into the neighbour caches, so partitions must arrive
 * in coding order. Engine state, contexts and the running slice QP carry over between macroblocks,
 * so these must be written in slice order.
 */
#include "RuxH264EncMbWriter.h"
#include "RuxH264EncMbWriterShared.h"
#include "RuxH264EncTransQuantShared.h"

namespace
{

// Outstanding bits are decided but not yet in the buffer, so a difference of positions alone would
// charge them to a later macroblock. With 100 + 2 before and 109 + 0 after, the macroblock cost 7
// bits.
uint64_t BitsSoFar(const RuxBitstream* bs, const RuxH264CabacEncoder* engine)
{
    return bs->position + engine->bitsOutstanding;
}

// 4x4 block k (block-index order) at column x, row y of the macroblock's 4x4 grid.
uint32_t BlockX(uint32_t k)
{
    // Bits 0 and 2 of k give the column, bits 1 and 3 the row: block 6 lies at column 2, row 1,
    // and block 13 at column 3, row 2.
    return 2 * ((k >> 2) & 1) + (k & 1);
}
uint32_t BlockY(uint32_t k)
{
    return 2 * (k >> 3) + ((k >> 1) & 1);
}

// The element writers the shared prediction order calls.
struct CabacCoder
{
    RuxH264CabacEncoder* engine;
    RuxBitstream* bs;
    RuxH264CabacContext* contexts;
    RuxH264MbNeighbourContext* neighbours;
    RuxH264MbInfo* mb;
    bool pSlice;
    // Both increments are 0 to 2, the number of neighbours with the flag set. They start at 0 and
    // must be filled in before the shared prediction writer runs.
    uint32_t baseModeInc;
    uint32_t transform8x8Inc;

    void Decision(uint32_t slot, uint32_t bin)
    {
        RuxCabacEncodeDecision(engine, bs, &contexts[slot], bin);
    }
    void BaseMode(uint32_t flag) { Decision(RUX_H264_CABAC_BASE_MODE + baseModeInc, flag); }
    void MbType(uint32_t mbType)
    {
        RuxH264CabacContext* ctxs = &contexts[RUX_H264_CABAC_MB_TYPE];
        if (pSlice)
            RuxPutAeMbTypeP_(engine, bs, ctxs, mbType);
        else
            RuxPutAeMbTypeI_(engine, bs, ctxs, neighbours->mbTypeICtx, mbType);
    }
    void SubMbType(uint32_t t)
    {
        RuxPutAeSubMbTypeP_(engine, bs, &contexts[RUX_H264_CABAC_SUB_MB_TYPE], t);
    }
    void MotionPred(uint32_t flag) { Decision(RUX_H264_CABAC_MOTION_PRED, flag); }
    // The cache is shifted by one: row 0 holds the upper neighbours, column 0 the left ones, and
    // the four quadrants sit at rows and columns 1 and 2. It is filled even when write is false,
    // because a later partition still takes its context from a reference index that was not sent.
    void RefIdx(const uint32_t* quadrants, uint32_t count, int32_t ref, bool predicted, bool write)
    {
        auto& cache = neighbours->refIdxCtxCache;
        if (write)
        {
            const uint32_t q = quadrants[0];
            const uint32_t row = 1 + (q >> 1), column = 1 + (q & 1);
            // Left counts 1 and upper counts 2, and an entry of 0 or below counts nothing. For
            // quadrant 3 the left entry is quadrant 2 and the upper one quadrant 1; with indices 1
            // and 0 there, the increment is 1.
            const uint32_t inc = (cache[row][column - 1] > 0) + 2 * (cache[row - 1][column] > 0);
            RuxPutAeRefIdx_(engine, bs, &contexts[RUX_H264_CABAC_REF_IDX], inc,
                            static_cast<uint32_t>(ref));
        }
        // Later partitions see this one as their neighbour; motion from the base layer counts 0.
        for (uint32_t i = 0; i < count; ++i)
            cache[1 + (quadrants[i] >> 1)][1 + (quadrants[i] & 1)] =
                static_cast<int16_t>(predicted ? 0 : ref);
    }
    // block is the partition's first 4x4 block, whose difference is sent, and bit k of cover says
    // that block k belongs to the partition. A cover of 0x00FF means blocks 0 to 7, the upper half
    // of the macroblock.
    void Mvd(uint32_t block, uint32_t cover)
    {
        auto& cache = neighbours->mvdCache;
        const uint32_t x = BlockX(block), y = BlockY(block);
        for (uint32_t c = 0; c < 2; ++c)
        {
            const int32_t a = cache[y + 1][x][c], b = cache[y][x + 1][c];
            const int32_t sum = (a < 0 ? -a : a) + (b < 0 ? -b : b);
            // The size of the neighbours' differences picks the context, separately for x and y: a
            // = -5 and b = 30 sum to 35 and give 2, a sum of 3 to 32 gives 1, and 2 or less gives
            // 0.
            const uint32_t inc = sum < 3 ? 0 : (sum <= 32 ? 1 : 2);
            RuxPutAeMvd_(engine, bs,
                         &contexts[c == 0 ? RUX_H264_CABAC_MVD_X : RUX_H264_CABAC_MVD_Y], inc,
                         mb->mvd[block][c]);
        }
        // The partition's blocks carry its difference, in the cache for the next partitions and
        // in the record for the next macroblocks' contexts, as the parser fills them.
        const int16_t dx = mb->mvd[block][0], dy = mb->mvd[block][1];
        for (uint32_t k = 0; k < 16; ++k)
            if ((cover >> k) & 1)
            {
                cache[BlockY(k) + 1][BlockX(k) + 1][0] = mb->mvd[k][0] = dx;
                cache[BlockY(k) + 1][BlockX(k) + 1][1] = mb->mvd[k][1] = dy;
            }
    }
    void Transform8x8(uint32_t flag)
    {
        Decision(RUX_H264_CABAC_TRANSFORM_8X8 + transform8x8Inc, flag);
    }
    void PrevIntra(uint32_t flag) { Decision(RUX_H264_CABAC_PREV_INTRA_PRED, flag); }
    void RemIntra(uint32_t value)
    {
        RuxPutAeRemIntraPredMode_(engine, bs, &contexts[RUX_H264_CABAC_REM_INTRA_PRED], value);
    }
    void ChromaPred(uint32_t mode)
    {
        RuxPutAeChromaPredMode_(engine, bs, &contexts[RUX_H264_CABAC_CHROMA_PRED_MODE],
                                neighbours->intraChromaPredCtx, mode);
    }
    void ResidualPred(uint32_t baseMode, uint32_t flag)
    {
        // The first of the two contexts serves macroblocks with the base mode flag set, the second
        // all others.
        Decision(RUX_H264_CABAC_RESIDUAL_PRED + (baseMode ? 0 : 1), flag);
    }
};

// condTermFlagA + condTermFlagB of a per-macroblock flag of the left and upper neighbours.
template <class Flag>
uint32_t NeighbourSum(const sqLyrData* layer, uint32_t mbAddr, Flag flag)
{
    const uint8_t avail = layer->mbAvailable[mbAddr];
    uint32_t sum = 0;
    // A neighbour's record is read only under its availability bit; at macroblock 0 the unsigned
    // mbAddr - 1 would wrap.
    if (avail & RUX_H264_AVAIL_LEFT)
        sum += flag(layer->mbs[mbAddr - 1]) ? 1 : 0;
    if (avail & RUX_H264_AVAIL_TOP)
        sum += flag(layer->mbs[mbAddr - layer->mbWidth]) ? 1 : 0;
    return sum;
}

// ctxIdxInc of mb_qp_delta: the previous macroblock of the slice sent a non-zero one.
uint32_t QpDeltaInc(const sqLyrData* layer, const RuxH264SliceContext* slice, uint32_t mbAddr)
{
    // The previous macroblock is the one before in coding order, not the left neighbour, so at a
    // row start it is the last one of the row above. The test for 0 comes first because the
    // subtraction would wrap. In a slice starting at 40, macroblock 40 gets 0, since 39 is below
    // the start.
    if (mbAddr == 0 || mbAddr - 1 < slice->sliceHeader.first_mb_in_slice)
        return 0;
    const RuxH264MbInfo& previous = layer->mbs[mbAddr - 1];
    if (previous.mbType == RUX_H264_MB_P_SKIP || previous.mbType == RUX_H264_MB_I_PCM)
        return 0;
    // Intra_16x16 sends mb_qp_delta even with a pattern of 0; other types send it only with a
    // non-zero pattern.
    const bool residual = previous.mbType == RUX_H264_MB_I_16X16 || previous.cbp != 0;
    return residual && previous.mb_qp_delta != 0;
}

// Writes luma DC (Intra_16x16 only), the luma quadrants, both chroma DC blocks and then the chroma
// AC blocks. Each block's coded flag goes into a local grid that later blocks read for their
// contexts, so the block order cannot change.
void WriteResidual(const sqLyrData* layer, RuxH264MbInfo* mb, const RuxH264EncMbLevels& levels,
                   CabacCoder& coder)
{
    RuxH264CabacContext* contexts = coder.contexts;
    const RuxH264MbNeighbourContext& nb = *coder.neighbours;
    // The address is recovered from the record's place in the array, so mb must point into
    // layer->mbs and not to a copy.
    const uint8_t avail = layer->mbAvailable[&*mb - layer->mbs];
    // An intra macroblock takes a missing neighbour's blocks as coded.
    const bool intra = mb->mbType <= RUX_H264_MB_LAST_INTRA;
    const uint8_t leftMissing = intra && !(avail & RUX_H264_AVAIL_LEFT);
    const uint8_t topMissing = intra && !(avail & RUX_H264_AVAIL_TOP);

    // coded_block_flags of the macroblock's 4x4 grid with the neighbours' edge at row / column 0.
    uint8_t luma[5][5] = {};
    // Both grids start at 0, so a quadrant left out by the pattern counts as not coded for the
    // blocks beside and below it.
    uint8_t chroma[2][3][3] = {};
    for (uint32_t i = 0; i < 4; ++i)
    {
        luma[i + 1][0] = leftMissing ? 1 : nb.lumaCbfLeft[i];
        luma[0][i + 1] = topMissing ? 1 : nb.lumaCbfTop[i];
    }
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < 2; ++i)
        {
            chroma[c][i + 1][0] = leftMissing ? 1 : nb.chromaCbfLeft[c][i];
            chroma[c][0][i + 1] = topMissing ? 1 : nb.chromaCbfTop[c][i];
        }
    // Adds 1 for a missing left and 2 for a missing upper neighbour of an intra macroblock. This
    // relies on the loaded DC contexts counting a missing neighbour as 0.
    const uint32_t dcCorrection = leftMissing + 2u * topMissing;

    const bool keepNonZero =
        RuxH264EncIsInter(mb) && mb->residualPrediction && layer->sMode == RUX_H264_SMODE_OneToOne;
    // Clearing comes before the first block, since blocks left out by the pattern are not visited
    // again and must read 0 for later macroblocks.
    RuxH264EncMbClearCounts(mb, keepNonZero);
    uint8_t count = 0;
    const bool i16 = mb->mbType == RUX_H264_MB_I_16X16;
    if (i16)
    {
        const RuxH264CabacResidualSets sets = RuxH264CabacResidualSetsOf(contexts, 0);
        // The DC count is not stored: totalCoeff of block 0 receives its AC count only.
        mb->lumaDcCodedBlockFlag = static_cast<uint8_t>(
            RuxPutAeResidualBlock_(coder.engine, coder.bs, &sets, nb.lumaDcCbfCtx + dcCorrection,
                                   levels.lumaDc, 4, 0, 15, &count));
    }
    for (uint32_t q = 0; q < 4; ++q)
    {
        if (!((levels.cbpLuma >> q) & 1))
            continue;
        if (mb->transform8x8)
        {
            // In 4:2:0 an 8x8 block has no coded_block_flag of its own with CABAC; a set pattern
            // bit implies it. The increment is therefore a plain 0 and all four 4x4 blocks are
            // marked coded. With 9 levels in quadrant 2, totalCoeff[8] becomes 9 and nonZero[8] to
            // nonZero[11] become 9.
            const RuxH264CabacResidualSets sets = RuxH264CabacResidualSetsOf(contexts, 5);
            RuxPutAeResidualBlock_(coder.engine, coder.bs, &sets, 0, levels.luma[q], 8, 0, 63,
                                   &count);
            mb->totalCoeff[4 * q] = count;
            for (uint32_t b = 0; b < 4; ++b)
            {
                const uint32_t k = 4 * q + b;
                mb->nonZero[k] = count;
                mb->codedBlockFlags[k] = 1;
                luma[BlockY(k) + 1][BlockX(k) + 1] = 1;
            }
            continue;
        }
        const RuxH264CabacResidualSets sets = RuxH264CabacResidualSetsOf(contexts, i16 ? 1 : 2);
        for (uint32_t b = 0; b < 4; ++b)
        {
            const uint32_t k = 4 * q + b;
            const uint32_t x = BlockX(k), y = BlockY(k);
            // Column 0 and row 0 of the grid are the neighbours' edge, hence the shift by one. For
            // block 3 the left flag is block 2's and the upper one block 1's; if only block 1 is
            // coded, the increment is 2.
            const uint32_t inc = luma[y + 1][x] + 2u * luma[y][x + 1];
            // Intra_16x16 starts at position 1, because position 0 went out in the luma DC block.
            const uint32_t flag = RuxPutAeResidualBlock_(coder.engine, coder.bs, &sets, inc,
                                                         levels.luma[q] + RuxH264QuadrantOffset(b),
                                                         8, i16 ? 1 : 0, 15, &count);
            luma[y + 1][x + 1] = static_cast<uint8_t>(flag);
            mb->codedBlockFlags[k] = static_cast<uint8_t>(flag);
            mb->totalCoeff[k] = count;
            if (!keepNonZero)
                mb->nonZero[k] = count;
        }
    }
    if (levels.cbpChroma == 0)
        return;
    const RuxH264CabacResidualSets dcSets = RuxH264CabacResidualSetsOf(contexts, 3);
    for (uint32_t c = 0; c < 2; ++c)
        mb->chromaDcCodedBlockFlags[c] = static_cast<uint8_t>(RuxPutAeResidualBlock_(
            coder.engine, coder.bs, &dcSets, nb.chromaDcCbfCtx[c] + dcCorrection,
            levels.chromaDc[c], 2, 0, 3, &count));
    // A chroma pattern of 1 means DC levels only; 2 adds the AC blocks.
    if (levels.cbpChroma != 2)
        return;
    const RuxH264CabacResidualSets acSets = RuxH264CabacResidualSetsOf(contexts, 4);
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t b = 0; b < 4; ++b)
        {
            const uint32_t x = b & 1, y = b >> 1;
            // Each chroma component has its own 2x2 grid with its own edge, so Cb flags do not
            // influence Cr contexts.
            const uint32_t inc = chroma[c][y + 1][x] + 2u * chroma[c][y][x + 1];
            const uint32_t flag = RuxPutAeResidualBlock_(coder.engine, coder.bs, &acSets, inc,
                                                         levels.chromaAc[c][b], 4, 1, 15, &count);
            chroma[c][y + 1][x + 1] = static_cast<uint8_t>(flag);
            // Chroma flags follow the 16 luma flags: Cb takes 16 to 19, Cr 20 to 23.
            mb->codedBlockFlags[16 + 4 * c + b] = static_cast<uint8_t>(flag);
            mb->totalCoeffChroma[4 * c + b] = count;
        }
}

}  // namespace

uint32_t RuxPutMbDataCabac(sqLyrData* layer, RuxH264SliceContext* slice,
                           RuxH264EncCabacSlice* cabac, uint32_t mbAddr, uint32_t* residualBits)
{
    RuxH264MbInfo* mb = &layer->mbs[mbAddr];
    RuxBitstream* bs = &slice->rbsp;
    RuxH264CabacEncoder* engine = &cabac->engine;
    const RuxH264SliceHeader& header = slice->sliceHeader;
    const bool pSlice = RuxH264EncIsPSlice(header.slice_type);
    const bool svc = RuxH264EncIsSvcSlice(header.slice_type);
    RUX_H264_ENC_ASSERT(mb->mbType != RUX_H264_MB_I_NXN_8X8,
                        "mbCurr->mode != RUX_CODEC_MB_INTRA8x8");
    RuxH264LoadMbNeighbours(mb, layer->mbAvailable[mbAddr], layer->mbWidth, &cabac->neighbours);
    // Taken before the skip flag, so a coded macroblock's answer includes that flag.
    const uint64_t start = BitsSoFar(bs, engine);

    CabacCoder coder{engine, bs, cabac->contexts, &cabac->neighbours, mb, pSlice, 0, 0};
    if (pSlice)
    {
        const bool skipped = mb->mbType == RUX_H264_MB_P_SKIP;
        // Each macroblock of a P slice sends this flag, coded ones too. A skipped one answers 0
        // although its flag did pass through the engine.
        coder.Decision(RUX_H264_CABAC_MB_SKIP + cabac->neighbours.mbSkipCtx, skipped);
        if (skipped)
        {
            RuxH264EncMbSkipped(mb, slice, layer);
            return 0;
        }
    }
    // P_8x8ref0 has no CABAC binarisation: it goes out as P_8x8, reference indices included.
    if (pSlice && mb->mbType >= RUX_H264_MB_FIRST_INTER && mb->partition == 4)
        mb->partition = 3;
    // Neighbours were written earlier, with transform8x8 cleared where the flag was not sent, so
    // the sums match what a decoder has read.
    coder.baseModeInc =
        NeighbourSum(layer, mbAddr, [](const RuxH264MbInfo& n) { return n.base_mode_flag; });
    coder.transform8x8Inc =
        NeighbourSum(layer, mbAddr, [](const RuxH264MbInfo& n) { return n.transform8x8; });
    RuxH264EncWriteMbPrediction(layer, slice, mb, coder);

    const RuxH264EncMbLevels levels = RuxH264EncMbLevelsOf(slice, mb, pSlice);
    // An empty scan range sends no coded block pattern at all, so the function returns before that
    // element and records a pattern of 0.
    if (svc && header.scan_idx_end < header.scan_idx_start)
    {
        mb->cbp = 0;
        RuxH264EncMbNoResidual(mb, slice, layer);
        *residualBits = 0;
        return static_cast<uint32_t>(BitsSoFar(bs, engine) - start);
    }
    const bool i16 = mb->mbType == RUX_H264_MB_I_16X16;
    // Intra_16x16 carries its pattern inside mb_type, so sending it here would desynchronise the
    // decoder.
    if (!i16)
    {
        const RuxH264MbNeighbourContext& nb = cabac->neighbours;
        RuxPutAeCbpLuma_(engine, bs, &cabac->contexts[RUX_H264_CABAC_CBP_LUMA], nb.cbpLumaLeft[0],
                         nb.cbpLumaLeft[1], nb.cbpLumaTop[0], nb.cbpLumaTop[1], levels.cbpLuma);
        RuxPutAeCbpChroma_(engine, bs, &cabac->contexts[RUX_H264_CABAC_CBP_CHROMA],
                           nb.cbpChromaCtx[0], nb.cbpChromaCtx[1], levels.cbpChroma);
    }
    // Chroma 2 with luma 15 gives 47.
    mb->cbp = static_cast<uint8_t>(levels.cbpChroma * 16 + levels.cbpLuma);
    // Intra_16x16 goes on even with pattern 0, as its QP difference and luma DC block must still
    // be sent.
    if (mb->cbp == 0 && !i16)
    {
        RuxH264EncMbNoResidual(mb, slice, layer);
        *residualBits = 0;
        return static_cast<uint32_t>(BitsSoFar(bs, engine) - start);
    }

    if (RuxH264EncMbSendsTransform8x8(mb, levels, layer))
        coder.Transform8x8(mb->transform8x8);
    else
        mb->transform8x8 = 0;

    const uint64_t residualStart = BitsSoFar(bs, engine);
    // The difference is against the QP of the last macroblock that sent one: with slice->qp 28 and
    // qpY 30 it is 2, and slice->qp then becomes 30. Moving that update up would make the
    // difference 0.
    const int32_t delta = RuxH264EncMbQpDelta(mb->qpY, slice->qp);
    RuxPutAeMbQpDelta_(engine, bs, &cabac->contexts[RUX_H264_CABAC_MB_QP_DELTA],
                       QpDeltaInc(layer, slice, mbAddr), delta);
    mb->mb_qp_delta = static_cast<int8_t>(delta);
    slice->qp = mb->qpY;
    WriteResidual(layer, mb, levels, coder);
    *residualBits = static_cast<uint32_t>(BitsSoFar(bs, engine) - residualStart);
    return static_cast<uint32_t>(BitsSoFar(bs, engine) - start);
}

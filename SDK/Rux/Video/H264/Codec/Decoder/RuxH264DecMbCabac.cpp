// The macroblock layer under CABAC: the element decoders with the context increments of the
// neighbour context, and the residual with its coded_block_flag caches.
#include <cstdlib>

#include "RuxH264CabacDecoder.h"
#include "RuxH264Log.h"
#include "internal/RuxH264DecMbFlow.h"

namespace
{
// Decodes the CABAC syntax elements of one macroblock for the shared ParseMacroblock flow, which
// calls the class element by element. The constructor takes a working copy of the arithmetic
// decoder and of the neighbours' coded block flags, and the destructor hands the decoder back to
// the slice context. Context increments come from the neighbour context, from earlier records or
// from what this macroblock has decoded so far, so the elements have to be read in stream order.
// The residual comes last: it follows cbpY and cbpC, puts the levels at their destinations and
// leaves flags and counts in the record for later macroblocks.
class CabacSyntax
{
public:
    // From here until destruction the live engine state is in dec_, and the slice's cabacRange and
    // cabacOffset are out of date.
    explicit CabacSyntax(RuxH264DecMbState* st)
        : st_(st), bs_(st->bs), ctxs_(st->slice->cabacContexts)
    {
        dec_.range = st->slice->cabacRange;
        dec_.offset = st->slice->cabacOffset;
        const RuxH264MbNeighbourContext& nb = st->nb;
        // Only the borders are loaded. The inner entries start at 0, so blocks of a quadrant that
        // is never parsed count as uncoded for the blocks right of and below them.
        for (int i = 0; i < 4; ++i)
        {
            lumaCbf_[0][1 + i] = nb.lumaCbfTop[i];
            lumaCbf_[1 + i][0] = nb.lumaCbfLeft[i];
        }
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 2; ++i)
            {
                chromaCbf_[c][0][1 + i] = nb.chromaCbfTop[c][i];
                chromaCbf_[c][1 + i][0] = nb.chromaCbfLeft[c][i];
            }
        lumaDcCtx_ = nb.lumaDcCbfCtx;
        chromaDcCtx_[0] = nb.chromaDcCbfCtx[0];
        chromaDcCtx_[1] = nb.chromaDcCbfCtx[1];
    }

    // Runs on failure as well, so the slice context gets back the engine state that belongs to the
    // current bit position.
    ~CabacSyntax()
    {
        st_->slice->cabacRange = dec_.range;
        st_->slice->cabacOffset = dec_.offset;
    }

    uint32_t BaseModeFlag()
    {
        // condTermFlagN: the neighbour exists and was itself coded in base mode.
        uint32_t inc = 0;
        if ((st_->mbFlags & RUX_H264_AVAIL_LEFT) && st_->mb[-1].base_mode_flag)
            ++inc;
        // The macroblock above lies mbWidth records back, hence the signed conversion before the
        // negation.
        if ((st_->mbFlags & RUX_H264_AVAIL_TOP) &&
            st_->mb[-int32_t{st_->layer->mbWidth}].base_mode_flag)
            ++inc;
        return Decision(RUX_H264_CABAC_BASE_MODE + inc);
    }
    uint32_t MbType()
    {
        RuxH264CabacContext* ctxs = &ctxs_[RUX_H264_CABAC_MB_TYPE];
        if (st_->pLike)
            return RuxGetAeMbTypeP_(&dec_, bs_, ctxs);
        return RuxGetAeMbTypeI_(&dec_, bs_, ctxs, st_->nb.mbTypeICtx);
    }
    uint32_t SubMbType()
    {
        return RuxGetAeSubMbTypeP_(&dec_, bs_, &ctxs_[RUX_H264_CABAC_SUB_MB_TYPE]);
    }
    uint32_t MotionPredFlag() { return Decision(RUX_H264_CABAC_MOTION_PRED); }
    uint32_t RefIdx(uint32_t q)
    {
        const auto& ref = st_->nb.refIdxCtxCache;
        const uint32_t qx = q & 1, qy = q >> 1;
        // Row and column 0 of the cache belong to the neighbours, so quadrant q sits at [1 + qy][1
        // + qx]. For q = 3 the left entry is [2][1], quadrant 2, and the upper one is [1][2],
        // quadrant 1. An index of 0 or below adds nothing.
        const uint32_t inc = (ref[1 + qy][qx] > 0 ? 1 : 0) + (ref[qy][1 + qx] > 0 ? 2 : 0);
        return RuxGetAeRefIdx_(&dec_, bs_, &ctxs_[RUX_H264_CABAC_REF_IDX], inc);
    }
    int16_t Mvd(uint32_t comp, uint32_t x, uint32_t y)
    {
        const auto& mvd = st_->nb.mvdCache;
        // The entries to the left and above may belong to an earlier partition of this macroblock,
        // so its differences have to be stored in mvdCache before the next one is read. Absolute
        // values 2 and 1 sum to 3 and give increment 1; the increment becomes 2 from a sum of 33.
        const int32_t sum = std::abs(mvd[1 + y][x][comp]) + std::abs(mvd[y][1 + x][comp]);
        const uint32_t inc = sum < 3 ? 0 : (sum <= 32 ? 1 : 2);
        return RuxGetAeMvd_(&dec_, bs_,
                            &ctxs_[comp == 0 ? RUX_H264_CABAC_MVD_X : RUX_H264_CABAC_MVD_Y], inc);
    }
    uint32_t Transform8x8Flag()
    {
        uint32_t inc = 0;
        if ((st_->mbFlags & RUX_H264_AVAIL_LEFT) && st_->mb[-1].transform8x8)
            ++inc;
        if ((st_->mbFlags & RUX_H264_AVAIL_TOP) &&
            st_->mb[-int32_t{st_->layer->mbWidth}].transform8x8)
            ++inc;
        return Decision(RUX_H264_CABAC_TRANSFORM_8X8 + inc);
    }
    uint32_t PrevIntraPredFlag() { return Decision(RUX_H264_CABAC_PREV_INTRA_PRED); }
    uint32_t RemIntraPred()
    {
        return RuxGetAeRemIntraPredMode_(&dec_, bs_, &ctxs_[RUX_H264_CABAC_REM_INTRA_PRED]);
    }
    uint32_t ChromaPredMode()
    {
        return RuxGetAeChromaPredMode_(&dec_, bs_, &ctxs_[RUX_H264_CABAC_CHROMA_PRED_MODE],
                                       st_->nb.intraChromaPredCtx);
    }
    // The PCM samples are read as plain bits past the arithmetic decoder, so its range and offset
    // must be loaded anew from the position behind them.
    void AfterPcm() { RuxH264CabacDecoderInit(&dec_, bs_); }
    // An intra macroblock counts a missing neighbour's blocks as coded.
    void IntraCodedBlockFlagEdges(bool intra)
    {
        if (!intra)
            return;
        // The luma and chroma DC increments are sums, so a missing edge is added to them by weight
        // while the block caches are simply set. A second call for the same macroblock would add
        // the weights again. This has to happen before Residual reads either.
        if (!(st_->mbFlags & RUX_H264_AVAIL_LEFT))
        {
            MarkEdge(1);
            for (int i = 0; i < 4; ++i) lumaCbf_[1 + i][0] = 1;
            for (auto& plane : chromaCbf_) plane[1][0] = plane[2][0] = 1;
        }
        if (!(st_->mbFlags & RUX_H264_AVAIL_TOP))
        {
            MarkEdge(2);
            for (int i = 0; i < 4; ++i) lumaCbf_[0][1 + i] = 1;
            for (auto& plane : chromaCbf_) plane[0][1] = plane[0][2] = 1;
        }
    }
    uint32_t ResidualPredFlag(bool baseMode)
    {
        // Base-mode macroblocks use the first of two contexts, others the second; no neighbour is
        // consulted.
        return Decision(RUX_H264_CABAC_RESIDUAL_PRED + (baseMode ? 0 : 1));
    }
    bool CodedBlockPattern(uint32_t, uint32_t* cbp)
    {
        // Bits 0 to 3 of the result are the luma quadrants and the bits above hold the chroma
        // value. Luma 5 with chroma 2 gives 37: quadrants 0 and 2, plus chroma DC and AC. The mode
        // argument has no influence here, and this reading has no failing case.
        const RuxH264MbNeighbourContext& nb = st_->nb;
        const uint32_t luma =
            RuxGetAeCbpLuma_(&dec_, bs_, &ctxs_[RUX_H264_CABAC_CBP_LUMA], nb.cbpLumaLeft[0],
                             nb.cbpLumaLeft[1], nb.cbpLumaTop[0], nb.cbpLumaTop[1]);
        const uint32_t chroma = RuxGetAeCbpChroma_(&dec_, bs_, &ctxs_[RUX_H264_CABAC_CBP_CHROMA],
                                                   nb.cbpChromaCtx[0], nb.cbpChromaCtx[1]);
        *cbp = chroma * 16 + luma;
        return true;
    }
    int32_t QpDelta()
    {
        // ctxIdxInc 1 only after a macroblock of this slice that coded a non-zero delta.
        uint32_t inc = 0;
        // The record before this one is the previous macroblock in address order, not necessarily
        // the left neighbour: at the start of a row it is the last one of the row above. The first
        // macroblock of the slice must not look there, as that record belongs to another slice or
        // does not exist.
        if (st_->mbAddr > st_->slice->sliceHeader.first_mb_in_slice)
        {
            const RuxH264MbInfo& previous = st_->mb[-1];
            // A 16x16 intra macroblock codes a delta even when its cbp is 0; other types do so
            // only with a non-zero cbp.
            const bool coded = previous.mbType == RUX_H264_MB_I_16X16 || previous.cbp != 0;
            if (previous.mbType != RUX_H264_MB_P_SKIP && previous.mbType != RUX_H264_MB_I_PCM &&
                coded && previous.mb_qp_delta != 0)
                inc = 1;
        }
        return RuxGetAeMbQpDelta_(&dec_, bs_, &ctxs_[RUX_H264_CABAC_MB_QP_DELTA], inc);
    }
    bool Residual();

private:
    uint32_t Decision(uint32_t slot)
    {
        return RuxH264CabacDecodeDecision(&dec_, bs_, &ctxs_[slot]);
    }
    // Weight 1 stands for the left neighbour and 2 for the upper one, the same weighting as in the
    // per-block increments.
    void MarkEdge(uint32_t weight)
    {
        lumaDcCtx_ += weight;
        chromaDcCtx_[0] += weight;
        chromaDcCtx_[1] += weight;
    }
    uint32_t Block(uint32_t cat, uint32_t inc, int16_t* destination, uint32_t stride,
                   uint32_t first, uint32_t last, uint8_t* count)
    {
        const RuxH264CabacBlockSets* sets = RuxH264CabacBlockSetsOf(cat);
        // An 8x8 luma block has no coded_block_flag in the stream, so it gets no context for one;
        // its cbp bit alone says that it is present.
        RuxH264CabacContext* cbf =
            cat == RUX_H264_CAT_LUMA_8X8 ? nullptr : &ctxs_[sets->codedBlockFlag];
        return RuxGetResidualBlockCabac(&dec_, bs_, cbf, inc, &ctxs_[sets->significant],
                                        &ctxs_[sets->last], &ctxs_[sets->absLevel], destination,
                                        stride, first, last, count);
    }
    void LumaQuadrant(uint32_t q, bool intra16x16);

    RuxH264DecMbState* st_;
    RuxBitstream* bs_;
    RuxH264CabacContext* ctxs_;
    RuxH264CabacDecoder dec_;
    // coded_block_flag of the macroblock's blocks at [1 + row][1 + column], the neighbours' in
    // row and column 0.
    uint8_t lumaCbf_[5][5] = {};
    uint8_t chromaCbf_[2][3][3] = {};
    // Ready-made increments for the DC blocks, unlike the caches above, from which an increment is
    // computed per block.
    uint32_t lumaDcCtx_;
    uint32_t chromaDcCtx_[2];
};

void CabacSyntax::LumaQuadrant(uint32_t q, bool intra16x16)
{
    RuxH264MbInfo* mb = st_->mb;
    uint32_t stride = 0;
    uint8_t count = 0;
    if (mb->transform8x8)
    {
        int16_t* block = RuxH264DecMbLuma8x8(&st_->levels, q, &stride);
        Block(RUX_H264_CAT_LUMA_8X8, 0, block, stride, 0, 63, &count);
        // The whole count goes to the first of the four entries and the others keep the 0 set at
        // the start of the macroblock, while nonZero carries it in all four.
        mb->totalCoeff[4 * q] = count;
        for (uint32_t b = 4 * q; b < 4 * q + 4; ++b)
        {
            mb->nonZero[b] = count;
            // Set even if the count is 0, because the flag is inferred as 1 for an 8x8 block whose
            // cbp bit is set. Later 4x4 blocks, here and in neighbouring macroblocks, take their
            // increments from it.
            mb->codedBlockFlags[b] = 1;
            lumaCbf_[1 + RuxH264DecBlockY(b)][1 + RuxH264DecBlockX(b)] = 1;
        }
        return;
    }
    for (uint32_t b = 4 * q; b < 4 * q + 4; ++b)
    {
        const uint32_t x = RuxH264DecBlockX(b), y = RuxH264DecBlockY(b);
        // Left counts 1 and above 2. The block at x = 1, y = 0 finds its left flag at [1][1],
        // written when x = 0 was parsed, so the flag must be stored before the next block.
        const uint32_t inc = lumaCbf_[1 + y][x] + 2 * lumaCbf_[y][1 + x];
        int16_t* block = RuxH264DecMbLumaBlock(&st_->levels, b, &stride);
        // In a 16x16 intra macroblock the DC level travels in its own block, so the scan starts at
        // 1, position 0 stays zero and the count covers AC levels only.
        const uint32_t flag = intra16x16
                                  ? Block(RUX_H264_CAT_LUMA_AC, inc, block, stride, 1, 15, &count)
                                  : Block(RUX_H264_CAT_LUMA_4X4, inc, block, stride, 0, 15, &count);
        lumaCbf_[1 + y][1 + x] = static_cast<uint8_t>(flag);
        mb->codedBlockFlags[b] = static_cast<uint8_t>(flag);
        mb->totalCoeff[b] = count;
        mb->nonZero[b] = count;
    }
}

bool CabacSyntax::Residual()
{
    RuxH264MbInfo* mb = st_->mb;
    RuxH264SliceContext* slice = st_->slice;
    const bool intra16x16 = mb->mbType == RUX_H264_MB_I_16X16;
    uint8_t count = 0;
    // Read whatever cbpY says: a 16x16 intra macroblock carries its DC block even when no quadrant
    // is coded.
    if (intra16x16)
        mb->lumaDcCodedBlockFlag = static_cast<uint8_t>(
            Block(RUX_H264_CAT_LUMA_DC, lumaDcCtx_, slice->dcIntraY, 4, 0, 15, &count));
    for (uint32_t q = 0; q < 4; ++q)
        if (slice->cbpY & (1u << q))
            LumaQuadrant(q, intra16x16);
    if (slice->cbpC == 0)
        return true;
    // The stream holds the DC blocks of both planes before the first AC block, so the two loops
    // cannot be merged.
    for (uint32_t c = 0; c < 2; ++c)
        mb->chromaDcCodedBlockFlags[c] =
            static_cast<uint8_t>(Block(RUX_H264_CAT_CHROMA_DC, chromaDcCtx_[c],
                                       c == 0 ? slice->dcU : slice->dcV, 2, 0, 3, &count));
    if (slice->cbpC != 2)
        return true;
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t b = 0; b < 4; ++b)
        {
            const uint32_t x = b & 1, y = b >> 1;
            auto& cbf = chromaCbf_[c];
            const uint32_t inc = cbf[1 + y][x] + 2 * cbf[y][1 + x];
            uint32_t stride = 0;
            int16_t* block = RuxH264DecMbChromaBlock(&st_->levels, c, b, &stride);
            const uint32_t flag = Block(RUX_H264_CAT_CHROMA_AC, inc, block, stride, 1, 15, &count);
            cbf[1 + y][1 + x] = static_cast<uint8_t>(flag);
            // The chroma flags follow the 16 luma flags: plane 1, block 2 is entry 16 + 4 + 2 =
            // 22.
            mb->codedBlockFlags[16 + 4 * c + b] = static_cast<uint8_t>(flag);
            mb->totalCoeffChroma[4 * c + b] = count;
        }
    return true;
}
}  // namespace

uint32_t RuxGetMbDataCabac(RuxH264SQLyrData* layer, RuxH264SliceContext* slice, uint32_t mbAddr)
{
    RuxH264DecMbState st;
    RuxH264DecMbBegin(&st, layer, slice, mbAddr);
    uint32_t result = 0;
    {
        // The inner scope destroys the syntax object, and so writes the engine state back, before
        // the function goes on.
        CabacSyntax syntax(&st);
        result = rux::h264dec::ParseMacroblock(syntax, &st);
    }
    if (result == 0)
        RUX_LOG(RUX_LOG_DEBUG, RuxH264DecoderLogCategory(), "%s", st.failure);
    return result;
}

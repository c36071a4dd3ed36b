#include "RuxH264DecSlice.h"

#include <atomic>
#include <cstring>

#include "RuxH264CabacDecoder.h"
#include "RuxH264DecInterLayer.h"
#include "RuxH264DecMb.h"
#include "RuxH264DecMbFlow.h"
#include "RuxH264DecPictureParts.h"
#include "RuxH264DecReconstruct.h"
#include "RuxH264Log.h"
#include "RuxH264MvPred.h"
#include "RuxH264Status.h"

namespace
{
// Takes macroblock mbAddr of the current picture for the calling slice. Slices that repeat or
// overlap one another may be decoded on two threads at once: for a macroblock they share exactly
// one exchange finds the flag clear, so one thread decodes it and the other stops (25) before it
// touches the macroblock's record, samples or neighbourhood. The flag is reset with the
// picture's records, under the decoder mutex.
bool ClaimMacroblock(RuxH264MbInfo* mb)
{
    return std::atomic_ref<uint8_t>(mb->decoded).exchange(1, std::memory_order_relaxed) == 0;
}

// The neighbours of a macroblock that its own slice holds (ITU-T H.264 6.4.8; a slice is a run of
// macroblocks in raster order, so a neighbour belongs to it exactly when its address is not below
// the slice's first): the picture's neighbours less those before `first`. Only the thread that
// claimed the macroblock writes its entry, so the map needs no lock while slices decode.
uint8_t SliceNeighbours(const RuxH264SQLyrData* layer, uint32_t mbAddr, uint32_t first)
{
    const uint32_t w = layer->mbWidth;
    uint8_t flags = layer->availDefault[mbAddr];
    if (mbAddr < first + 1)
        flags &= ~RUX_H264_AVAIL_LEFT;
    if (mbAddr < first + w - 1)
        flags &= ~RUX_H264_AVAIL_TOP_RIGHT;
    if (mbAddr < first + w)
        flags &= ~RUX_H264_AVAIL_TOP;
    if (mbAddr < first + w + 1)
        flags &= ~RUX_H264_AVAIL_TOP_LEFT;
    return flags;
}

// Claims the macroblock, sets its neighbourhood and starts it in the slice's context; false when
// another slice has it.
bool ClaimAndStart(RuxH264SQLyrData* layer, RuxH264SliceContext* ctx, uint32_t mbAddr,
                   uint32_t first)
{
    if (!ClaimMacroblock(&layer->mbs[mbAddr]))
        return false;
    layer->avail[mbAddr] = SliceNeighbours(layer, mbAddr, first);
    RuxH264DecClearMacroblockBuffers(ctx);
    RuxH264StartMacroblock(ctx, mbAddr, layer->avail[mbAddr], layer->mbWidth);
    return true;
}

// What the loop reads of its slice, fixed when the slice starts.
struct SliceRun
{
    RuxH264SQLyrData* layer;
    RuxH264SliceContext* ctx;
    uint32_t numMbs;
    uint32_t first;
    uint8_t singleLoop;
    bool intraOnly;
};

bool IsIntraSlice(uint8_t sliceType)
{
    return sliceType == RUX_CODEC_SLICE_I || sliceType == RUX_CODEC_SLICE_EI;
}

// Reading past the NAL unit gives zero bits and this mark rather than a parse failure, so a
// truncated slice is caught here.
bool ReadPastEnd(const RuxH264SliceContext* ctx)
{
    return (ctx->rbsp.marks & (RUX_BITSTREAM_OVERRUN | RUX_BITSTREAM_INVALID)) != 0;
}

// The record of a macroblock that the stream skips: P_Skip with the predicted vector and no
// residual.
void InferSkipped(const SliceRun& run, uint32_t mbAddr)
{
    RuxH264SQLyrData* layer = run.layer;
    RuxH264MbInfo* mb = &layer->mbs[mbAddr];
    const uint8_t mbFlags = layer->avail[mbAddr];
    RuxH264MvCache mvCache;
    RuxH264RefIdxCache refIdxCache;
    RuxH264LoadMbNeighboursL0(mb, mbFlags, layer->mbWidth, mvCache, refIdxCache);
    int16_t mv[2];
    RuxH264PredictMvPSkip(mvCache, refIdxCache, mbFlags, mv);
    mb->partition = 9;
    mb->mbType = RUX_H264_MB_P_SKIP;
    mb->skip = 1;
    RuxH264DecMbClearSyntax(mb);
    for (auto& v : mb->mv)
    {
        v[0] = mv[0];
        v[1] = mv[1];
    }
    std::memset(mb->refIdx, 0, sizeof mb->refIdx);
    std::memset(mb->residualNonZero, 0, sizeof mb->residualNonZero);
}

// A reconstructed macroblock, for the deblocking filter (its claim already marks it decoded).
void MarkDecoded(RuxH264MbInfo* mb, const RuxH264SliceContext* ctx)
{
    const RuxH264SliceHeader& header = ctx->sliceHeader;
    mb->disableDeblockingFilterIdc = header.disable_deblocking_filter_idc;
    mb->filterOffsetA = static_cast<int8_t>(header.slice_alpha_c0_offset_div2 * 2);
    mb->filterOffsetB = static_cast<int8_t>(header.slice_beta_offset_div2 * 2);
    mb->sliceId = ctx->sliceId;
}

// Reconstructs the current macroblock and, on success, marks it for the deblocking filter.
uint32_t Reconstruct(const SliceRun& run, uint32_t mbAddr)
{
    const uint32_t status = RuxDecodeMB(run.layer, run.ctx, mbAddr, run.singleLoop);
    if (status != RUX_H264_STATUS_Success)
        return status;
    MarkDecoded(&run.layer->mbs[mbAddr], run.ctx);
    return RUX_H264_STATUS_Success;
}

// Common start of every macroblock: one that another slice has belongs to a slice seen twice (or
// two slices that overlap).
bool StartMacroblock(const SliceRun& run, uint32_t mbAddr)
{
    return ClaimAndStart(run.layer, run.ctx, mbAddr, run.first);
}

uint32_t DecodeSkipped(const SliceRun& run, uint32_t mbAddr)
{
    if (!StartMacroblock(run, mbAddr))
        return RUX_H264_STATUS_DuplicateSlice;
    InferSkipped(run, mbAddr);
    return Reconstruct(run, mbAddr);
}

uint32_t DecodeCavlc(const SliceRun& run, uint32_t* covered)
{
    RuxH264SliceContext* ctx = run.ctx;
    RuxBitstream* bs = &ctx->rbsp;
    uint32_t i = run.first;
    uint32_t end = i;
    for (;;)
    {
        bool coded = true;
        if (!run.intraOnly)
        {
            uint32_t skipRun = 0;
            RuxGetUe32(bs, &skipRun);
            if (ReadPastEnd(ctx) || skipRun > run.numMbs - i)
                return RUX_H264_STATUS_InvalidBitstream;
            end = i + skipRun;
            for (; i < end; ++i)
            {
                const uint32_t status = DecodeSkipped(run, i);
                if (status != RUX_H264_STATUS_Success)
                    return status;
                *covered = i + 1 - run.first;
            }
            coded = end < run.numMbs && RuxMoreRbspData(bs);
        }
        if (coded)
        {
            if (!StartMacroblock(run, i))
                return RUX_H264_STATUS_DuplicateSlice;
            if (RuxGetMbDataCavlc(run.layer, ctx, i) == 0 || ReadPastEnd(ctx))
                return RUX_H264_STATUS_InvalidBitstream;
            const uint32_t status = Reconstruct(run, i);
            if (status != RUX_H264_STATUS_Success)
                return status;
            end = ++i;
            *covered = end - run.first;
        }
        if (end >= run.numMbs || !RuxMoreRbspData(bs))
            break;
    }
    RuxSkipRbspTrailingBits(bs);
    return RUX_H264_STATUS_Success;
}

// condTermFlagA + condTermFlagB of mb_skip_flag: a neighbour counts when it exists and was not
// skipped.
uint32_t SkipContextIncrement(const SliceRun& run, uint32_t mbAddr)
{
    const RuxH264SQLyrData* layer = run.layer;
    const uint8_t mbFlags = layer->avail[mbAddr];
    uint32_t increment = 0;
    if ((mbFlags & RUX_H264_AVAIL_LEFT) && !layer->mbs[mbAddr - 1].skip)
        ++increment;
    if ((mbFlags & RUX_H264_AVAIL_TOP) && !layer->mbs[mbAddr - layer->mbWidth].skip)
        ++increment;
    return increment;
}

uint32_t DecodeCabac(const SliceRun& run, uint32_t* covered)
{
    RuxH264SliceContext* ctx = run.ctx;
    RuxBitstream* bs = &ctx->rbsp;
    const RuxH264SliceHeader& header = ctx->sliceHeader;
    RuxGetAlignBits(bs, 8);
    RuxH264CabacDecoder engine;
    RuxH264CabacDecoderInit(&engine, bs);
    RuxH264CabacInitContexts(ctx->cabacContexts, header.slice_type, ctx->qp, header.cabac_init_idc);
    for (uint32_t i = run.first; i < run.numMbs; ++i)
    {
        if (!StartMacroblock(run, i))
            return RUX_H264_STATUS_DuplicateSlice;
        run.layer->mbs[i].transform8x8 = 0;
        bool skipped = false;
        if (!run.intraOnly)
        {
            RuxH264CabacContext* skipCtx =
                &ctx->cabacContexts[RUX_H264_CABAC_MB_SKIP + SkipContextIncrement(run, i)];
            skipped = RuxH264CabacDecodeDecision(&engine, bs, skipCtx) != 0;
        }
        if (skipped)
        {
            InferSkipped(run, i);
        }
        else
        {
            ctx->cabacRange = engine.range;
            ctx->cabacOffset = engine.offset;
            const uint32_t parsed = RuxGetMbDataCabac(run.layer, ctx, i);
            engine.range = ctx->cabacRange;
            engine.offset = ctx->cabacOffset;
            if (parsed == 0)
                return RUX_H264_STATUS_InvalidBitstream;
        }
        if (ReadPastEnd(ctx))
            return RUX_H264_STATUS_InvalidBitstream;
        const uint32_t status = Reconstruct(run, i);
        if (status != RUX_H264_STATUS_Success)
            return status;
        *covered = i + 1 - run.first;
        if (RuxH264CabacDecodeTerminate(&engine, bs) == 1 || i + 1 >= run.numMbs)
            break;
        if (ReadPastEnd(ctx))
            return RUX_H264_STATUS_InvalidBitstream;
    }
    RuxSkipRbspTrailingBits(bs);
    return RUX_H264_STATUS_Success;
}
// The deblocking filter tells references apart by refIdx, while the standard compares the
// pictures: two indexes of one picture (weighted duplicates) or one index of two slices' different
// lists would filter wrongly. Once the slice's own motion prediction is done (neighbours in other
// slices are never available to it), each index becomes the picture's place in the frame list's
// pool, which is the same for every slice of the picture. A layer that an upper layer predicts
// motion from keeps its indexes.
void IdentifyReferencePictures(const SliceRun& run, uint32_t covered)
{
    const RuxH264SQLyrData* layer = run.layer;
    const RuxFrameList* fl = layer->frameList;
    if (run.intraOnly || layer->upperLayer || !fl)
        return;
    int8_t identity[RUX_H264_SLICE_MAX_REF_ENTRIES];
    for (uint32_t r = 0; r < run.ctx->numRefPicList0; ++r)
    {
        identity[r] = static_cast<int8_t>(r);
        for (uint32_t k = 0; k < fl->numPictures; ++k)
            if (fl->pictures[k] == run.ctx->refPicList0[r])
                identity[r] = static_cast<int8_t>(k);
    }
    for (uint32_t i = run.first; i < run.first + covered; ++i)
        for (int8_t& ref : layer->mbs[i].refIdx)
            if (ref >= 0 && static_cast<uint32_t>(ref) < run.ctx->numRefPicList0)
                ref = identity[ref];
}

// One half of a skipped slice: first_mb_in_slice and num_mbs_in_slice_minus1 of its context's
// header name the macroblocks.
struct SkipHalf
{
    RuxH264Decoder* decoder;
    RuxH264SQLyrData* layer;
    RuxH264SliceContext* ctx;
    uint8_t singleLoop;
    RuxH264SkippedMbFn reconstruct;
    uint32_t sliceFirst;  // the whole slice's first macroblock, which bounds the neighbourhood
};

// A target layer in single-loop decoding over a base that has a base of its own folds the
// coefficients of the lower layers co-located with each macroblock into their planes. Macroblocks
// of the two halves can share such a lower block, and that read-modify-write must not interleave.
bool WalksLowerLayers(const SkipHalf& half)
{
    const RuxH264SQLyrData* layer = half.layer;
    return half.singleLoop && !layer->upperLayer && layer->baseLayer && layer->baseLayer->baseLayer;
}

// Reconstructs the half's macroblocks in order and counts those done in numMbsDecoded; stops at
// one another slice has (25) or at a failing reconstruction (its status).
uint32_t DecodeSkippedHalf(const SkipHalf& half)
{
    RuxH264SliceContext* ctx = half.ctx;
    RuxH264SQLyrData* layer = half.layer;
    const uint32_t first = ctx->sliceHeader.first_mb_in_slice;
    const uint32_t end = first + ctx->sliceHeader.num_mbs_in_slice_minus1 + 1u;
    const bool serialise = WalksLowerLayers(half);
    ctx->numMbsDecoded = 0;
    for (uint32_t i = first; i < end; ++i)
    {
        RuxH264MbInfo* mb = &layer->mbs[i];
        if (!ClaimAndStart(layer, ctx, i, half.sliceFirst))
            return RUX_H264_STATUS_DuplicateSlice;
        mb->base_mode_flag = 1;
        mb->residualPrediction = mb->mbType > RUX_H264_MB_I_BL ? 1 : 0;
        uint32_t status = RUX_H264_STATUS_Success;
        if (serialise)
        {
            RuxPlainMutexGuard chain(&half.decoder->chainMutex);
            status = half.reconstruct(layer, ctx, i, half.singleLoop);
        }
        else
        {
            status = half.reconstruct(layer, ctx, i, half.singleLoop);
        }
        if (status != RUX_H264_STATUS_Success)
            return status;
        MarkDecoded(mb, ctx);
        ++ctx->numMbsDecoded;
    }
    return RUX_H264_STATUS_Success;
}

// The pool's half: what it did is in its context's count, which the caller compares.
void RuxDecodeSkippedSliceTask(void* argument)
{
    auto* task = static_cast<RuxH264DecSkipTask*>(argument);
    const SkipHalf half = {task->decoder,    task->layer,       task->sliceCtx,
                           task->singleLoop, task->reconstruct, task->sliceFirst};
    task->status = DecodeSkippedHalf(half);
    RuxSemaphoreRelease(&task->decoder->semThread);
}

// The pool's context decodes the slice as prepared: the same header, QP, reference list and
// what the slice took along, over the upper part of the range.
void HandOverUpperHalf(RuxH264SliceContext* pool, const RuxH264SliceContext* ctx, uint32_t first,
                       uint32_t count)
{
    pool->sliceHeader = ctx->sliceHeader;
    pool->sliceHeader.first_mb_in_slice = static_cast<uint16_t>(first);
    pool->sliceHeader.num_mbs_in_slice_minus1 = static_cast<uint16_t>(count - 1);
    pool->qp = ctx->qp;
    std::memcpy(pool->refPicList0, ctx->refPicList0, sizeof pool->refPicList0);
    pool->numRefPicList0 = ctx->numRefPicList0;
    pool->activeCodecVersion = ctx->activeCodecVersion;
    pool->singleLoop = ctx->singleLoop;
    pool->sliceId = ctx->sliceId;
    pool->numMbsDecoded = 0;
}

}  // namespace

uint32_t RuxDecodeSkippedSlice(RuxH264Decoder* decoder, RuxH264SQLyrData* layer,
                               RuxH264SliceContext* sliceCtx, RuxH264SkippedMbFn reconstruct)
{
    RuxH264SliceHeader& header = sliceCtx->sliceHeader;
    const uint32_t first = header.first_mb_in_slice;
    const uint32_t count = header.num_mbs_in_slice_minus1 + 1u;
    sliceCtx->numMbsDecoded = 0;
    if (first >= layer->numMbs || count > layer->numMbs - first)
        return RUX_H264_STATUS_InvalidBitstream;
    const uint32_t lower = count / 2;

    RuxPlainMutexGuard pool(&decoder->skipMutex);
    HandOverUpperHalf(decoder->poolSliceCtx, sliceCtx, first + lower, count - lower);
    RuxH264DecSkipTask* task = &decoder->skipTask;
    task->decoder = decoder;
    task->layer = layer;
    task->sliceCtx = decoder->poolSliceCtx;
    task->singleLoop = sliceCtx->singleLoop;
    task->reconstruct = reconstruct;
    task->sliceFirst = first;
    task->status = RUX_H264_STATUS_Success;
    const bool queued = RuxThreadPoolExecute(&decoder->threadPool, RuxDecodeSkippedSliceTask, task);

    header.num_mbs_in_slice_minus1 = static_cast<uint16_t>(lower - 1);
    const SkipHalf own = {decoder, layer, sliceCtx, sliceCtx->singleLoop, reconstruct, first};
    uint32_t status = lower == 0 ? RUX_H264_STATUS_Success : DecodeSkippedHalf(own);
    if (status == RUX_H264_STATUS_Success)
        RuxSkipRbspTrailingBits(&sliceCtx->rbsp);
    // A pool that cannot take the task leaves its half to this thread rather than to a wait
    // that nothing would end.
    if (!queued)
        RuxDecodeSkippedSliceTask(task);
    RuxSemaphoreAcquire(&decoder->semThread);
    header.num_mbs_in_slice_minus1 = static_cast<uint16_t>(count - 1);
    const uint32_t covered = sliceCtx->numMbsDecoded + decoder->poolSliceCtx->numMbsDecoded;
    // The same slice again: each half found its first macroblock taken and did nothing, so the
    // picture loses nothing.
    const bool ownRepeated = lower == 0 || status == RUX_H264_STATUS_DuplicateSlice;
    if (covered == 0 && ownRepeated && task->status == RUX_H264_STATUS_DuplicateSlice)
        return RUX_H264_STATUS_DuplicateSlice;
    if (covered != count)
    {
        RUX_LOG(RUX_LOG_WARNING, RuxH264DecoderLogCategory(), "%s",
                "Multithreading skipped slice failed");
        sliceCtx->numMbsDecoded = covered;
        return RUX_H264_STATUS_GeneralError;
    }
    sliceCtx->numMbsDecoded = count;
    return status;
}

uint32_t RuxSkipRbspTrailingBits(RuxBitstream* bs)
{
    const uint32_t skipped = RuxSkipBits(bs, 1);
    return skipped + RuxGetAlignBits(bs, 8);
}

uint32_t RuxDecodeSlice(RuxH264Decoder* decoder, RuxH264SQLyrData* layer,
                        RuxH264SliceContext* sliceCtx, uint8_t refPath)
{
    (void)refPath;  // the loop mode was settled with the slice's preparation
    SliceRun run;
    run.layer = layer;
    run.ctx = sliceCtx;
    run.numMbs = layer->numMbs;
    run.first = sliceCtx->sliceHeader.first_mb_in_slice;
    run.singleLoop = sliceCtx->singleLoop;
    run.intraOnly = IsIntraSlice(sliceCtx->sliceHeader.slice_type);
    uint32_t status = RUX_H264_STATUS_Success;
    uint32_t covered = 0;
    if (sliceCtx->sliceHeader.slice_skip_flag)
    {
        status = RuxDecodeSkippedSlice(decoder, layer, sliceCtx, RuxDecodeBaseModeMB);
        // The halves stop at a failure each: only a complete slice is one range.
        covered = status == RUX_H264_STATUS_Success ? sliceCtx->numMbsDecoded : 0;
    }
    else
    {
        status = layer->pps->entropy_coding_mode_flag ? DecodeCabac(run, &covered)
                                                      : DecodeCavlc(run, &covered);
        sliceCtx->numMbsDecoded = covered;
    }
    IdentifyReferencePictures(run, covered);
    return status;
}

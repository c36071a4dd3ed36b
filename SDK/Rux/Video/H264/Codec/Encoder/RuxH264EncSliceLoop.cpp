#include "RuxH264EncSliceLoop.h"

#include <cstring>

#include "RuxH264EncAssert.h"
#include "RuxH264EncConceal.h"
#include "RuxH264EncMbCoder.h"
#include "RuxH264EncMbCoderEl.h"
#include "RuxH264EncMbWriter.h"
#include "RuxH264EncMotionComp.h"
#include "RuxH264EncSyntax.h"
#include "RuxH264MotionEstimation.h"
#include "RuxH264TransQuant.h"

namespace
{
constexpr uint32_t kOk = RUX_H264_STATUS_Success;
constexpr uint32_t kNoRoom = RUX_H264_STATUS_OutputBufferCallbackAllocation;
// Bytes kept free behind the last macroblock for the end of the slice: a pending mb_skip_run and
// the stop bit, or CABAC's last bin, flush and cabac_zero_word, with their emulation prevention.
constexpr uint32_t kTailBytes = 10;

// offset_div2 of both deblocking offsets by slice QP.
constexpr int8_t kDeblockOffsetDiv2[52] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0-19
    1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5,                 // 20-34
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,                             // 35-45
    5, 4, 3, 2, 1, 0,                                            // 46-51
};

// What one call works with.
struct SliceRun
{
    sqLyrData* layer;
    RuxH264EncSlice* slice;
    RuxBitstream* bs;
    uint64_t budget;   // bytes the macroblocks may reach (exclusive)
    uint64_t storage;  // likewise for the writer's capacity
    uint32_t first;    // first_mb_in_slice
    uint32_t kept;
    uint32_t bits;
};

uint64_t Limit(uint64_t size)
{
    return size > kTailBytes ? size - kTailBytes : 0;
}

uint64_t OutstandingBytes(const SliceRun& run, bool cabac)
{
    return cabac ? run.slice->cabac.engine.bitsOutstanding >> 3 : 0;
}

void TakeSnapshot(SliceRun& run, uint16_t skipRun)
{
    RuxH264EncSlice* s = run.slice;
    s->snapshot = *run.bs;
    s->snapshotByte = run.bs->byteIndex < run.bs->capacity ? run.bs->data[run.bs->byteIndex] : 0;
    s->snapshotSkipRun = skipRun;
    s->snapshotQpSum = s->qpSum;
    s->snapshotEngine = s->cabac.engine;
}

// Takes the current macroblock back: neighbours see it as not coded, and the next NAL unit begins
// with it. The snapshot is always taken right after an emulation-prevention pass, so the pass over
// the taken-back bytes changed nothing before the byte the writer was filling; that byte is put
// back.
void Undo(SliceRun& run, uint32_t mbAddr, uint16_t* skipRun)
{
    RuxH264EncSlice* s = run.slice;
    RuxH264ResetMbRecord(&run.layer->mbs[mbAddr]);
    s->qpSum = s->snapshotQpSum;
    *run.bs = s->snapshot;
    if (run.bs->byteIndex < run.bs->capacity)
        run.bs->data[run.bs->byteIndex] = s->snapshotByte;
    s->cabac.engine = s->snapshotEngine;
    if (skipRun)
        *skipRun = s->snapshotSkipRun;
}

// The current-macroblock set-up: position, neighbours, and the coded-block values the coder
// starts from.
void StartMacroblock(SliceRun& run, uint32_t mbAddr)
{
    RuxH264SliceContext* c = &run.slice->context;
    RuxH264StartMacroblock(c, mbAddr, run.layer->mbAvailable[mbAddr], run.layer->mbWidth);
    c->cbpY = 0;
    c->cbpC = 0;
    c->cbpIntraY = 0;
    c->cbpIntraC = 0;
    run.slice->transform8x8Permitted = 1;
}

// The intra refresh belongs to the lowest layer; an enhancement layer's coder always gets 0.
bool RefreshFlag(const sqLyrData* layer, uint32_t mbAddr)
{
    return !layer->refLayer && layer->intraRefreshPeriod != 0 && layer->temporal_id == 0 &&
           layer->intraRefreshFlags && layer->intraRefreshFlags[mbAddr] != 0;
}

// Decides, transforms and reconstructs the macroblock, then hands the writer the running QP.
void CodeMacroblock(SliceRun& run, uint32_t mbAddr)
{
    RuxH264EncSlice* s = run.slice;
    StartMacroblock(run, mbAddr);
    s->context.qp = s->sliceQp;
    const RuxH264EncMbCoderFn coder =
        s->mbCoder ? s->mbCoder
                   : (run.layer->refLayer ? RuxTransQuantReconEnhLyr : RuxTransQuantReconBaseLyr);
    coder(run.layer, s, mbAddr, RefreshFlag(run.layer, mbAddr));
    s->context.qp = s->runningQp;
}

// Whether the bytes so far fit the writer's storage, and the budget.
struct Fit
{
    bool storage;
    bool budget;
};

Fit FitOf(const SliceRun& run, bool cabac)
{
    const uint64_t end = run.bs->byteIndex + OutstandingBytes(run, cabac);
    return {(run.bs->marks & RUX_BITSTREAM_OVERFLOW) == 0 && end < run.storage, end < run.budget};
}

// After a macroblock's bits: keep it (true) or take it back. A first macroblock beyond the budget
// is kept while it fits the storage, so that every NAL unit makes progress.
bool Keep(SliceRun& run, const Fit& fit)
{
    return fit.storage && (fit.budget || run.kept == 0);
}

enum class Step
{
    kNext,    // the macroblock is kept and the slice goes on
    kLast,    // the slice ends here (after this macroblock if kept, before it if taken back)
    kNoRoom,  // not even the first macroblock fits
};

// Keeps or takes back macroblock `m` of `mbBits` bits and tells how the slice goes on.
Step Settle(SliceRun& run, uint32_t m, uint32_t mbBits, const Fit& fit, uint16_t* skipRun)
{
    RuxH264EncSlice* s = run.slice;
    if (!Keep(run, fit))
    {
        Undo(run, m, skipRun);
        return run.kept == 0 ? Step::kNoRoom : Step::kLast;
    }
    s->runningQp = s->context.qp;
    run.bits += mbBits;
    ++run.kept;
    return m == s->lastMb || !fit.budget ? Step::kLast : Step::kNext;
}

uint32_t CabacLoop(SliceRun& run)
{
    RuxH264EncSlice* s = run.slice;
    RuxH264CabacEncoder* engine = &s->cabac.engine;
    const RuxH264SliceHeader& sh = s->context.sliceHeader;
    RuxPutAlignBits(run.bs, 8, true);  // cabac_alignment_one_bit
    RuxCabacEncoderInit(engine);
    RuxH264CabacInitContexts(s->cabac.contexts, sh.slice_type, s->sliceQp, sh.cabac_init_idc);
    RuxPutEmulationPreventionBytes(run.bs);
    if (!FitOf(run, true).storage)
        return kNoRoom;
    TakeSnapshot(run, 0);
    for (uint32_t m = run.first;; ++m)
    {
        CodeMacroblock(run, m);
        uint32_t residualBits = 0;
        const uint32_t mbBits =
            RuxPutMbDataCabac(run.layer, &s->context, &s->cabac, m, &residualBits);
        RuxPutEmulationPreventionBytes(run.bs);
        const Step step = Settle(run, m, mbBits, FitOf(run, true), nullptr);
        if (step == Step::kNoRoom)
            return kNoRoom;
        if (step == Step::kLast)
            break;
        TakeSnapshot(run, 0);
        RuxCabacEncodeTerminate(engine, run.bs, 0);  // end_of_slice_flag
    }
    RuxCabacEncodeTerminate(engine, run.bs, 1);
    RuxCabacEncodeFlush(engine, run.bs);
    RuxPutSliceTrailingBits(run.bs, true);
    return kOk;
}

uint32_t CavlcLoop(SliceRun& run)
{
    RuxH264EncSlice* s = run.slice;
    RuxPutEmulationPreventionBytes(run.bs);
    if (!FitOf(run, false).storage)
        return kNoRoom;
    uint16_t skipRun = 0;
    for (uint32_t m = run.first;; ++m)
    {
        // The writer offers its own snapshot, taken after a pending mb_skip_run it writes; but the
        // emulation-prevention pass of the macroblock may move bytes of that run, so the loop takes
        // the macroblock back to before the run and writes the run again at the end instead.
        TakeSnapshot(run, skipRun);
        CodeMacroblock(run, m);
        uint32_t residualBits = 0;
        const uint32_t mbBits = RuxPutMbDataCavlc(run.layer, &s->context, m, &residualBits,
                                                  &s->writerSnapshot, &skipRun);
        RuxPutEmulationPreventionBytes(run.bs);
        const Step step = Settle(run, m, mbBits, FitOf(run, false), &skipRun);
        if (step == Step::kNoRoom)
            return kNoRoom;
        if (step == Step::kLast)
            break;
    }
    if (skipRun != 0)
        RuxPutUe16(run.bs, skipRun);
    RuxPutSliceTrailingBits(run.bs, false);
    return kOk;
}

// The record's remaining range as skipped macroblocks with zero motion, whatever the budget.
uint32_t SkipPicture(SliceRun& run)
{
    RuxH264EncSlice* s = run.slice;
    sqLyrData* layer = run.layer;
    RuxH264SliceHeader& sh = s->context.sliceHeader;
    const RuxFrameList* frames = layer->frameList;
    RUX_H264_ENC_ASSERT(sh.slice_type == RUX_CODEC_SLICE_P && frames &&
                            frames->numRefPicList0 > 0 && frames->refPicList0[0],
                        "skip picture without a reference picture");
    RuxH264Picture* picture = layer->recPicture;
    const bool cabac = layer->pps->entropy_coding_mode_flag != 0;
    sh.num_mbs_in_slice_minus1 = static_cast<uint16_t>(s->lastMb - run.first);
    std::memset(s->recResY, 0, sizeof s->recResY);
    std::memset(s->context.recResU, 0, sizeof s->context.recResU);
    std::memset(s->context.recResV, 0, sizeof s->context.recResV);
    if (cabac)
    {
        RuxPutAlignBits(run.bs, 8, true);
        RuxCabacEncoderInit(&s->cabac.engine);
        RuxH264CabacInitContexts(s->cabac.contexts, sh.slice_type, s->sliceQp, sh.cabac_init_idc);
    }
    uint16_t skipRun = 0;
    for (uint32_t m = run.first; m <= s->lastMb; ++m)
    {
        StartMacroblock(run, m);
        RuxH264MbInfo* mb = &layer->mbs[m];
        RuxH264ResetMbRecord(mb);
        mb->mbType = RUX_H264_MB_P_SKIP;
        mb->partition = 9;
        s->context.qp = s->sliceQp;
        // The writers give a skipped macroblock the slice QP, its chroma QP and no residual.
        uint32_t residualBits = 0;
        if (cabac)
        {
            run.bits += RuxPutMbDataCabac(layer, &s->context, &s->cabac, m, &residualBits);
            RuxCabacEncodeTerminate(&s->cabac.engine, run.bs, m == s->lastMb);
        }
        else
            run.bits += RuxPutMbDataCavlc(layer, &s->context, m, &residualBits, &s->writerSnapshot,
                                          &skipRun);
        // Reference 0 and zero vectors: the record reset left them so.
        RuxMEMotionCompensate_(
            layer, s, mb, frames->refPicList0, picture->lumaStart + mb->lumaOffset,
            picture->lumaPitch, picture->chromaStart[0] + mb->chromaOffset,
            picture->chromaStart[1] + mb->chromaOffset, picture->chromaPitch, false);
        ++run.kept;
    }
    if (cabac)
        RuxCabacEncodeFlush(&s->cabac.engine, run.bs);
    else
        RuxPutUe16(run.bs, skipRun);
    RuxPutSliceTrailingBits(run.bs, cabac);
    RuxPutEmulationPreventionBytes(run.bs);
    return (run.bs->marks & RUX_BITSTREAM_OVERFLOW) ? kNoRoom : kOk;
}
}  // namespace

int8_t RuxH264EncDeblockOffsetDiv2(uint32_t qp)
{
    return kDeblockOffsetDiv2[qp > 51 ? 51 : qp];
}

uint32_t RuxEncodeSlice_(RuxH264Encoder* x, sqLyrData* layer, RuxH264EncSlice* slice,
                         uint32_t* lastMbWritten, uint32_t maxSliceSize, bool startCodes)
{
    RuxH264SliceContext* context = &slice->context;
    RuxH264SliceHeader* sh = &context->sliceHeader;
    slice->sliceQp = layer->frameQp;
    slice->runningQp = layer->frameQp;
    context->qp = layer->frameQp;
    if (layer->qpDependentDeblocking)
    {
        sh->slice_alpha_c0_offset_div2 = RuxH264EncDeblockOffsetDiv2(layer->frameQp);
        sh->slice_beta_offset_div2 = sh->slice_alpha_c0_offset_div2;
    }
    // The header writer stores slice_qp_delta from the QP.
    context->activeCodecVersion = RuxH264EncoderGetActiveCodecVersion(x);
    const bool svc = layer->dependency_id != 0 || layer->quality_id != 0;
    if (svc)
        RuxPutSliceHeaderSvc(layer, context, startCodes);
    else
        RuxPutSliceHeaderAvc(layer, context, startCodes);
    // A skipped slice carries no slice data: its macroblocks are inferred from the layer below.
    if (svc && sh->slice_skip_flag)
    {
        RuxH264EncInferSkippedSlice_(layer, slice, lastMbWritten);
        return kOk;
    }

    SliceRun run{layer,
                 slice,
                 &context->rbsp,
                 Limit(maxSliceSize),
                 Limit(context->rbsp.capacity),
                 sh->first_mb_in_slice,
                 0,
                 0};
    uint32_t status;
    // A scalable slice is never a skip picture: a layer left out goes out as a skipped slice
    // that the decoder infers from the layer below instead.
    if (slice->skipPicture && !svc)
        status = SkipPicture(run);
    else
    {
        RuxMESetupSlice_(layer, &slice->me);
        status = layer->pps->entropy_coding_mode_flag ? CabacLoop(run) : CavlcLoop(run);
    }
    if (status != kOk)
        return status;
    slice->numMbsDone += run.kept;
    slice->bitCount += run.bits;
    *lastMbWritten = run.first + run.kept - 1;
    return kOk;
}

#include "RuxH264EncLayerPicture.h"

#include <algorithm>

#include "RuxH264Deblock.h"
#include "RuxH264EncAssert.h"
#include "RuxH264EncConceal.h"
#include "RuxH264EncSliceLoop.h"
#include "RuxH264EncSyntax.h"
#include "RuxH264InterLayerPred.h"
#include "RuxH264MotionDecisionEl.h"
#include "RuxH264MotionEstimationEl.h"
#include "RuxH264Status.h"
#include "RuxTime.h"

namespace
{
constexpr uint32_t kOk = RUX_H264_STATUS_Success;
constexpr uint32_t kNoBuffer = RUX_H264_STATUS_OutputBufferCallbackAllocation;

bool GdSkip(const RuxH264Encoder* x)
{
    return x->cfg.gd.enable && x->droppedNow;
}

// Slice-start marks and the slice counter are shared by the tasks of the layer picture.
void MarkSliceStart(RuxH264Encoder* x, sqLyrData* layer, uint32_t first)
{
    RuxPlainMutexGuard guard(&x->taskLock);
    RuxH264MarkSliceStart(layer->mbAvailable, layer->sliceStarts, first, layer->mbWidth,
                          layer->numMbs);
}

uint8_t TakeSliceNumber(RuxH264Encoder* x, sqLyrData* layer)
{
    RuxPlainMutexGuard guard(&x->taskLock);
    return layer->sliceCount++;
}

// The in-loop filter of the macroblocks first..last just written, when the picture is kept for
// reference (or the layer above predicts from it).
void DeblockSlice(sqLyrData* layer, const RuxH264EncSlice* slice, uint32_t first, uint32_t last)
{
    const RuxH264SliceHeader& sh = slice->context.sliceHeader;
    const sqLyrData* upper = layer->upperLayer;
    const bool reference =
        layer->isReference && (layer->recPicture->temporalPosition & 1) == 0 && !slice->skipPicture;
    if (reference || (upper && layer->pps->constrained_intra_pred_flag == 0))
    {
        for (uint32_t m = first; m <= last; ++m)
        {
            layer->mbs[m].filterOffsetA = static_cast<int8_t>(2 * sh.slice_alpha_c0_offset_div2);
            layer->mbs[m].filterOffsetB = static_cast<int8_t>(2 * sh.slice_beta_offset_div2);
        }
        RuxH264DeblockMbRange(layer->recPicture, layer->mbs, layer->mbAvailable, layer->mbWidth,
                              first, last, static_cast<int32_t>(layer->sMode));
    }
}

// What the layer above predicts its inter-layer intra macroblocks from: this layer's intra-family
// macroblocks as reconstructed (the coders copied them before the in-loop filter), filtered with
// the upper layer's inter-layer settings and bordered, as a decoder prepares them. It runs once
// the layer's tasks have all ended: with idc 0 the filter crosses slice edges, and a task's
// first slice edge borders rows another task may still be writing.
void PrepareInterLayerIntra(const sqLyrData* layer)
{
    const sqLyrData* upper = layer->upperLayer;
    RuxH264Picture* picture = layer->intraPicture;
    if (!upper || !picture)
        return;
    const uint8_t idc = upper->disable_inter_layer_deblocking_filter_idc;
    if (idc != 1)
        RuxH264DeblockSliceMbRange(
            picture, layer->mbs, layer->mbWidth, layer->mbAvailable, 0, layer->numMbs - 1, idc,
            2 * upper->inter_layer_slice_alpha_c0_offset_div2,
            2 * upper->inter_layer_slice_beta_offset_div2, static_cast<int32_t>(layer->sMode));
    RuxH264PictureExtendBorders(picture);
}

// One NAL unit of the task's range from first_mb_in_slice = firstMb + numMbsDone. 0, or the
// status that ends the task's layer picture.
uint32_t CodeOneSlice(RuxH264EncSliceTask* task)
{
    RuxH264Encoder* x = task->encoder;
    sqLyrData* layer = task->layer;
    RuxH264EncSlice* slice = task->slice;
    RuxH264SliceHeader* sh = &slice->context.sliceHeader;
    const uint32_t k = task->layerIndex;
    const uint32_t first = slice->firstMb + slice->numMbsDone;
    sh->first_mb_in_slice = static_cast<uint16_t>(first);
    const bool firstRow = first < slice->firstMb + layer->mbWidth;
    uint8_t idc = RuxH264EncSliceDeblockIdc_(k, layer->temporal_id, GdSkip(x),
                                             x->cfg.avcFilterIdc3 != 0, firstRow);
    if (idc == 3 && (layer->svcToolsOff & RUX_H264_ENC_SVC_DEBLOCK_SECOND_STAGE))
        idc = 2;
    sh->disable_deblocking_filter_idc = idc;
    // The previous slice took back its last macroblock, whose inferred record went with it.
    if (layer->refLayer && slice->numMbsDone != 0)
    {
        const sqLyrData* base = layer->refLayer;
        RuxMbPredictFromBl1To2_(static_cast<int32_t>(layer->sMode), layer->mbs, nullptr, base->mbs,
                                nullptr, first, first + 1, 0, 0, layer->mbWidth, layer->mbHeight,
                                base->mbWidth, base->mbHeight);
    }
    task->firstSlice = slice->numMbsDone == 0;
    MarkSliceStart(x, layer, first);

    RuxDataBuffer* buffer = nullptr;
    uint32_t last = 0;
    const uint32_t status = RuxH264EncWriteNalUnit_(x, task, &buffer, &last);
    if (status != kOk)
        return status;
    if (slice->numMbsDone > slice->lastMb - slice->firstMb)
        task->rangeFinished = 1;
    task->deliver(task->index, buffer, task->userData);

    const uint8_t number = TakeSliceNumber(x, layer);
    for (uint32_t m = first; m <= last; ++m)
    {
        layer->mbs[m].sliceId = number;
        layer->mbs[m].disableDeblockingFilterIdc = idc;
    }
    DeblockSlice(layer, slice, first, last);
    return kOk;
}

bool GdDropsLayer(const RuxH264Encoder* x, const sqLyrData* layer, uint32_t k);

// What the layer above infers from this one, over the task's range; skipped where graceful
// degradation leaves out the thin top layer's class-3 pictures.
void PrepareUpperLayer(RuxH264Encoder* x, sqLyrData* layer, RuxH264EncSlice* slice, uint32_t k)
{
    sqLyrData* upper = layer->upperLayer;
    const bool thinTop = x->gd->active && x->cfg.thinTopLayer == 1 && k + 2 == x->numSQLyrs &&
                         layer->temporal_id == 3;
    if (!upper || thinTop)
        return;
    RuxMbPredictElFromBlSlice_(static_cast<int32_t>(upper->sMode), layer->mbs, nullptr, upper->mbs,
                               nullptr, layer->mbWidth, slice->firstMb, slice->lastMb + 1);
    // Rate control of the upper layer reads these costs; a picture it leaves out needs none.
    if ((upper->rcMethod == 2 || upper->rcMethod == 3) && !GdDropsLayer(x, upper, k + 1))
        RuxMECalculateSadOfHmeMvEnhLyrSlice_(upper, slice, layer->mbWidth);
}

// The body of one slice task for one layer picture: its range as slice NAL units, then its share
// of the inter-layer preparation; the hand-off comes last.
void RunSliceThread(void* argument)
{
    auto* task = static_cast<RuxH264EncSliceTask*>(argument);
    RuxH264Encoder* x = task->encoder;
    sqLyrData* layer = task->layer;
    RuxH264EncSlice* slice = task->slice;
    // The intra path of I slices clears the mode; each task clears its own copy.
    slice->intraCodingMode = layer->intraCodingMode;
    uint32_t status = kOk;
    while (status == kOk && slice->numMbsDone <= slice->lastMb - slice->firstMb)
        status = CodeOneSlice(task);
    task->status = status;
    if (status == kOk)
    {
        PrepareUpperLayer(x, layer, slice, task->layerIndex);
        slice->duration = RuxTimeGetCurrentMonotonicTime() - slice->startTime;
    }
    RuxH264EncTaskFinished_(x);
}

// The slice records' fresh counters and the task records' arguments for one layer picture.
void PrepareTasks(RuxH264Encoder* x, sqLyrData* layer, RuxH264EncOutputBufferCallback outputBuffer,
                  RuxH264EncDeliveryCallback deliver, void* userData, uint32_t k, bool startCodes)
{
    const uint32_t n = x->numSlices;
    const RuxTime now = n >= 2 ? RuxTimeGetCurrentMonotonicTime() : 0;
    for (uint32_t i = 0; i < n; ++i)
    {
        RuxH264EncSlice& slice = layer->sliceList[i];
        slice.numMbsDone = slice.byteCount = slice.qpSum = slice.bitCount = 0;
        slice.skipPicture = GdSkip(x);
        // Here rather than in the tasks: the defaults also write the layer record they share.
        RuxSetSliceHeaderDefaults(layer, &slice.context.sliceHeader);
        slice.startTime = now;
        RuxH264EncSliceTask& task = x->tasks[i];
        task.layer = layer;
        task.slice = &slice;
        task.startCodes = startCodes;
        task.layerIndex = k;
        task.outputBuffer = outputBuffer;
        task.deliver = deliver;
        task.userData = userData;
        task.firstSlice = 1;
        task.rangeFinished = 0;
        task.status = kOk;
    }
    // The layer below has prepared this layer's inherited motion; the tasks read the copy for
    // neighbours that another task may be refining.
    RuxMECopyInheritedMotion_(layer);
}

// The first failure of a task, or 4 for a range left incomplete.
uint32_t TasksStatus(const RuxH264Encoder* x, const sqLyrData* layer)
{
    for (uint32_t i = 0; i < x->numSlices; ++i)
        if (x->tasks[i].status != kOk)
            return x->tasks[i].status;
    for (uint32_t i = 0; i < x->numSlices; ++i)
    {
        const RuxH264EncSlice& slice = layer->sliceList[i];
        if (slice.numMbsDone != slice.lastMb - slice.firstMb + 1)
            return kNoBuffer;
    }
    return kOk;
}

// The half-sample planes that the motion search and compensation of later pictures read, made
// from the padded luma over the picture and 16 samples around it; further out every filter tap
// reads the repeated edge, so the planes repeat their own edge there as the luma does. temp: two
// rows of the filter's 16-bit intermediates, the task's line buffer (nothing is allocated).
void MakeHalfPelPlanes(RuxH264Picture* picture, int16_t* temp)
{
    constexpr uint32_t kMargin = 16;
    if (!picture->halfPelStart[0])
        return;
    const uint32_t pitch = picture->lumaPitch;
    const ptrdiff_t offset = -static_cast<ptrdiff_t>(kMargin * pitch + kMargin);
    const uint32_t columns = picture->width + 2 * kMargin;
    const uint32_t rows = picture->height + 2 * kMargin;
    uint8_t* planes[3];
    for (uint32_t i = 0; i < 3; ++i) planes[i] = picture->halfPelStart[i] + offset;
    RuxH264InterpolateHalfPelSse2(picture->lumaStart + offset, planes[0], planes[1], planes[2],
                                  pitch, columns, rows, temp + 2);
    for (uint8_t* plane : planes)
        RuxH264PlaneExtendBorders(plane, pitch, columns, rows, true, true,
                                  RUX_H264_LUMA_BORDER - kMargin);
    picture->halfPelValid = 1;
}

// Whether graceful degradation leaves this layer picture out: the whole input frame is dropped,
// or the layer's class is switched off while the layer below still holds a QP of 37 or less.
bool GdDropsLayer(const RuxH264Encoder* x, const sqLyrData* layer, uint32_t k)
{
    if (!x->cfg.gd.enable)
        return false;
    if (x->droppedNow)
        return true;
    return x->gd->classCoded[k][layer->temporal_id & 3] == 0 && layer->refLayer &&
           layer->refLayer->frameQp <= 37;
}
}  // namespace

uint32_t RuxH264EncWriteNalUnit_(RuxH264Encoder* x, RuxH264EncSliceTask* task, RuxDataBuffer** unit,
                                 uint32_t* lastMb)
{
    RuxH264EncSlice* slice = task->slice;
    uint32_t size = 0;
    // Without both callbacks nothing could be handed over: no buffer.
    RuxDataBuffer* buffer = task->outputBuffer && task->deliver
                                ? task->outputBuffer(task->index, &size, task->userData)
                                : nullptr;
    if (!buffer || size == 0)
        return kNoBuffer;
    slice->maxSliceSize = size;
    RuxBitstream* bs = &slice->context.rbsp;
    RuxBitstreamConstruct(bs, RuxDataBufferGetData(buffer), RuxDataBufferGetCapacity(buffer));
    RuxBitstreamReset(bs);
    if (task->startCodes)
        bs->preventionMark = 4;
    // A buffer not handed back after a failure stays the owner's, as every lent buffer is.
    const uint32_t status = RuxEncodeSlice_(x, task->layer, slice, lastMb, size, task->startCodes);
    if (status != kOk)
        return status;
    const uint32_t prevention = RuxPutEmulationPreventionBytes(bs);
    RUX_H264_ENC_ASSERT(prevention == RUX_H264_STATUS_Success, "status == RUX_H264_STATUS_Success");
    // Escapes inserted after the last macroblock may still outgrow the storage; such a unit is
    // broken and never delivered.
    if (bs->marks & RUX_BITSTREAM_OVERFLOW)
        return RUX_H264_STATUS_BufferTooSmall;
    const uint32_t written = static_cast<uint32_t>(bs->byteIndex);
    slice->byteCount += written;
    RuxDataBufferSetLength(buffer, written);
    *unit = buffer;
    return kOk;
}

void RuxH264EncPrepareUpperLayer_(RuxH264Encoder* x, sqLyrData* layer, RuxH264EncSlice* slice,
                                  uint32_t k)
{
    PrepareUpperLayer(x, layer, slice, k);
}

void RuxH264EncFinishPicture_(RuxH264Encoder* x, sqLyrData* layer, uint32_t k)
{
    RuxH264Picture* picture = layer->recPicture;
    const bool forUpper = layer->upperLayer && layer->pps->constrained_intra_pred_flag == 0;
    bool pad = forUpper;
    if (layer->isReference)
    {
        RuxAddFrameToDPBEnc(layer->frameList, picture);
        const uint8_t idc = layer->sliceList[0].context.sliceHeader.disable_deblocking_filter_idc;
        if (idc == 3 || idc == 6)
            RuxH264DeblockPicture(picture, layer->mbs, layer->mbAvailable, layer->mbWidth,
                                  layer->numMbs, static_cast<int32_t>(layer->sMode));
        pad = layer->temporal_id != 3 || forUpper;
    }
    PrepareInterLayerIntra(layer);
    if (x->reconstructionHook)
        x->reconstructionHook(x->reconstructionHookUserData, k, picture);
    if (pad)
        RuxH264PictureExtendBorders(picture);
    // Two rows of W + 64 intermediates fit the line buffer of (W_top + 96) x 4 bytes.
    if (pad && layer->isReference)
        MakeHalfPelPlanes(picture, reinterpret_cast<int16_t*>(x->tasks[0].lineBuffer));
}

uint32_t RuxEncodeSQLyr_(RuxH264Encoder* x, sqLyrData* layer,
                         RuxH264EncOutputBufferCallback outputBuffer,
                         RuxH264EncDeliveryCallback deliver, void* userData, uint32_t k,
                         bool startCodes, uint32_t* bits, uint32_t* overheadBits)
{
    const uint32_t n = x->numSlices;
    RuxRC* rc = layer->rc;
    x->slicesInUse = n;
    *bits = 0;
    *overheadBits = 0;
    rc->bitRate = layer->bitrate * 1000;
    const uint32_t s = layer->dependency_id;
    const uint32_t position = layer->recPicture ? layer->recPicture->temporalPosition : 0;
    // A left-out layer keeps the QP of its previous picture.
    const bool dropped = GdDropsLayer(x, layer, k);
    if (!dropped)
    {
        const uint32_t qpStatus = RuxRCFrameQp_(rc, layer, x->gd, s, position);
        if (qpStatus != kOk)
            return qpStatus;
    }
    layer->frameQp = static_cast<uint8_t>(rc->qp);
    rc->qpSum = 0;
    if (x->cfg.gd.enable)
        RuxGdCalculateNextLevel_(x->gd, k, layer->temporal_id, rc);

    // A concealed layer advances its counters itself.
    if (dropped && k > 0)
        return RuxH264EncConcealLayer_(x, layer, outputBuffer, deliver, userData, k, startCodes,
                                       bits);
    else
    {
        PrepareTasks(x, layer, outputBuffer, deliver, userData, k, startCodes);
        RuxH264EncRunTasks_(x, RunSliceThread);
        const uint32_t status = TasksStatus(x, layer);
        if (status != kOk)
            return status;
        if (n >= 2)
            RuxH264EncBalanceSlices_(layer->sliceList, n, layer->mbWidth, layer->numMbs);

        uint64_t bytes = 0;
        uint64_t mbBits = 0;
        for (uint32_t i = 0; i < n; ++i)
        {
            bytes += layer->sliceList[i].byteCount;
            mbBits += layer->sliceList[i].bitCount;
            rc->qpSum += layer->sliceList[i].qpSum;
        }
        if (x->packetOverheadCallback)
            *overheadBits = x->packetOverheadCallback(userData);
        else
        {
            const uint32_t overhead =
                RuxCalculatePacketOverhead_(layer, n, x->cfg.packetAggregation != 0, overheadBits);
            if (overhead != kOk)
                return overhead;
        }
        *bits = static_cast<uint32_t>(bytes * 8);
        // The bits delivered, not the macroblock layer's estimate, are what the budget pays; a
        // picture graceful degradation left out pays nothing.
        const uint32_t update =
            dropped
                ? kOk
                : RuxRCUpdateFrame_(rc, layer, x->gd, s, position, *bits,
                                    static_cast<uint32_t>(std::min<uint64_t>(mbBits, UINT32_MAX)),
                                    *overheadBits);
        if (update != kOk)
            return update;
        RuxH264EncFinishPicture_(x, layer, k);
    }

    ++layer->pictureCount;
    if (layer->isReference)
        layer->frame_num = static_cast<uint16_t>((layer->frame_num + 1) % layer->maxFrameNum);
    RuxH264EncScheduleIntraRefresh_(layer);
    return kOk;
}

uint8_t RuxH264EncSliceDeblockIdc_(uint32_t k, uint32_t temporalClass, bool gdSkip,
                                   bool avcFilterIdc3, bool firstRow)
{
    if (gdSkip)
        return 0;
    if (temporalClass > 2 && !firstRow)
        return 0;
    if (k != 0 || avcFilterIdc3)
        return 3;
    return firstRow ? 2 : 0;
}

void RuxH264EncBalanceSlices_(RuxH264EncSlice* slices, uint32_t n, uint32_t mbWidth,
                              uint32_t numMbs)
{
    if (n < 2)
        return;
    uint32_t slowest = slices[1].duration > slices[0].duration ? 1 : 0;
    uint32_t fastest = 1 - slowest;
    for (uint32_t i = 2; i < n; ++i)
    {
        if (slices[i].duration > slices[slowest].duration)
            slowest = i;
        if (slices[i].duration < slices[fastest].duration)
            fastest = i;
    }
    static constexpr uint32_t kShare[9] = {0, 0, 60, 50, 40, 30, 20, 20, 20};
    const uint32_t share = kShare[std::min(n, 8u)];
    const uint32_t half = mbWidth / 2;
    RuxH264EncSlice& slow = slices[slowest];
    RuxH264EncSlice& fast = slices[fastest];
    if (fast.lastMb - fast.firstMb >= numMbs * share / 100 || slow.lastMb - slow.firstMb <= half ||
        slow.duration <= fast.duration)
        return;
    if (slowest > fastest)
    {
        fast.lastMb += half;
        for (uint32_t i = fastest + 1; i < slowest; ++i)
        {
            slices[i].firstMb += half;
            slices[i].lastMb += half;
        }
        slow.firstMb += half;
    }
    else
    {
        slow.lastMb -= half;
        for (uint32_t i = slowest + 1; i < fastest; ++i)
        {
            slices[i].firstMb -= half;
            slices[i].lastMb -= half;
        }
        fast.firstMb -= half;
    }
}

uint32_t RuxCalculatePacketOverhead_(const sqLyrData* layer, uint32_t n, bool aggregation,
                                     uint32_t* overheadBits)
{
    *overheadBits = 0;
    const uint32_t maxSliceSize = layer->sliceList[0].maxSliceSize;
    if (maxSliceSize == 0)
        return kNoBuffer;
    uint32_t packets = static_cast<uint8_t>(n);
    if (aggregation)
    {
        uint64_t lastBytes = 0;
        for (uint32_t i = 0; i < n; ++i) lastBytes += layer->sliceList[i].context.rbsp.byteIndex;
        packets = static_cast<uint32_t>(lastBytes / maxSliceSize + 1);
    }
    // Every task that finished wrote at least one NAL unit, so the count is at least n.
    const uint32_t units = layer->sliceCount + packets;
    *overheadBits = units > n ? (units - n) * layer->packetOverheadBits : 0;
    return kOk;
}

void RuxH264EncScheduleIntraRefresh_(sqLyrData* layer)
{
    const uint32_t period = layer->intraRefreshPeriod;
    if (layer->refLayer || period == 0 || layer->temporal_id != 0)
        return;
    layer->intraRefreshCounter = (layer->intraRefreshCounter + layer->numMbs) % period;
    uint32_t next = layer->intraRefreshCounter;
    for (uint32_t i = 0; i < layer->numMbs; ++i)
    {
        const bool due = i == next;
        if (due)
            next += period;
        // A macroblock just coded intra is already refreshed.
        layer->intraRefreshFlags[i] = due && layer->mbs[i].mbType >= RUX_H264_MB_FIRST_INTER;
    }
}

void RuxH264EncoderSetSvcToolsOffForTest(RuxH264Encoder* x, uint32_t tools)
{
    RuxMutexGuard guard(&x->lock);
    x->svcToolsOff = tools;
}

void RuxH264EncoderSetReconstructionHook_(RuxH264Encoder* x, RuxH264EncReconstructionHook hook,
                                          void* userData)
{
    RuxMutexGuard guard(&x->lock);
    x->reconstructionHook = hook;
    x->reconstructionHookUserData = userData;
}

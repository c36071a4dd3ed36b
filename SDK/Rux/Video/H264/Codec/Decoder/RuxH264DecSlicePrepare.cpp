#include <cstring>
#include <thread>

#include "RuxH264DecPictureParts.h"
#include "RuxH264DecRoutines.h"
#include "RuxH264DecSlice.h"
#include "RuxH264DecSyntax.h"
#include "RuxH264InterLayerPred.h"
#include "RuxH264Log.h"
#include "RuxH264SLyrData.h"
#include "RuxH264Status.h"

// Every line of the preparation names it, also those of its helpers.
#define RUX_H264_PREP_LOG(level, ...)                                                          \
    (::rux::detail::LogUnionTest((level), RuxH264DecoderLogCategory())                         \
         ? RuxLogDoFormatted_((level), RuxH264DecoderLogCategory(), RUX_SOURCE_PATH, __LINE__, \
                              "RuxGetReadyToDecodeSlice", __VA_ARGS__)                         \
         : (void)0)

namespace
{
const char* Text(uint32_t status)
{
    return RuxH264GetStatusString(status);
}

uint32_t Fail(uint32_t status)
{
    RUX_H264_PREP_LOG(RUX_LOG_DEBUG, "%s", Text(status));
    return status;
}

bool IsIdr(const RuxH264SQLyrData* layer)
{
    return layer->idr_flag || layer->nal_unit_type == 5;
}

bool IsPSlice(uint8_t sliceType)
{
    return sliceType == RUX_CODEC_SLICE_P || sliceType == 5 || sliceType == RUX_CODEC_SLICE_EP;
}

// The slot of the layer record in the current layer list (every path keeps one record per index).
int32_t LayerIndex(const RuxH264Decoder* decoder, const RuxH264SQLyrData* layer)
{
    for (uint32_t k = 0; k < decoder->maxSLyrs; ++k)
        if (decoder->curLyrList && decoder->curLyrList[k] == layer)
            return static_cast<int32_t>(k);
    for (uint32_t k = 0; k < decoder->maxSLyrs; ++k)
        if (decoder->sqLyrDataList[k] == layer)
            return static_cast<int32_t>(k);
    return -1;
}

// Calls f for every record the decoder keeps for layer index k: the main list and each reference
// row.
template <typename F>
void ForEachRecordOfIndex(RuxH264Decoder* decoder, int32_t k, F f)
{
    if (k < 0)
        return;
    if (decoder->sqLyrDataList[k])
        f(decoder->sqLyrDataList[k], -1);
    for (int32_t r = 0; r < RUX_H264_DEC_MAX_DR_FRAMES; ++r)
        if (decoder->sqLyrDataRListBuff[r][k])
            f(decoder->sqLyrDataRListBuff[r][k], r);
}

bool IsRecordOfIndex(RuxH264Decoder* decoder, int32_t k, const RuxH264SQLyrData* layer,
                     const RuxH264SQLyrData* candidate)
{
    if (candidate == layer)
        return true;
    bool found = false;
    ForEachRecordOfIndex(decoder, k,
                         [&](RuxH264SQLyrData* record, int32_t)
                         { found = found || record == candidate; });
    return found;
}

int32_t SlotOf(const RuxH264Decoder* decoder, const RuxH264SliceContext* ctx)
{
    for (uint32_t t = 0; t < RUX_H264_DEC_MAX_THREADS; ++t)
        if (decoder->sliceCtx[t] == ctx)
            return static_cast<int32_t>(t);
    return -1;
}

// Busy contexts other than ctx whose slice decodes a record of layer index k. A context is busy
// outside the mutex only while its slice's macroblocks are decoded, so under the mutex this is
// the set of slices in flight.
uint32_t SlicesInFlight(RuxH264Decoder* decoder, const RuxH264SliceContext* ctx, int32_t k,
                        const RuxH264SQLyrData* layer, bool sameRecordOnly)
{
    uint32_t count = 0;
    for (uint32_t t = 0; t < RUX_H264_DEC_MAX_THREADS; ++t)
    {
        const RuxH264SliceContext* other = decoder->sliceCtx[t];
        const RuxH264SQLyrData* decoding = decoder->decodingLayer[t];
        if (!other || other == ctx || other->idle || !decoding)
            continue;
        const bool match =
            sameRecordOnly ? decoding == layer : IsRecordOfIndex(decoder, k, layer, decoding);
        if (match)
            ++count;
    }
    return count;
}

// Gives the mutex up for the scope (the caller holds it exactly once) and takes it back.
class MutexRelease
{
public:
    explicit MutexRelease(RuxMutex* mutex) : mutex_(mutex) { RuxMutexUnlock(mutex_); }
    ~MutexRelease() { RuxMutexLock(mutex_); }
    MutexRelease(const MutexRelease&) = delete;
    MutexRelease& operator=(const MutexRelease&) = delete;

private:
    RuxMutex* mutex_;
};

// The slices in flight end on their own threads, each within one slice's decoding time, and
// take the mutex to finish; nothing here can make them wait for us.
void WaitUntilLayerIdle(RuxH264Decoder* decoder, const RuxH264SliceContext* ctx, int32_t k,
                        const RuxH264SQLyrData* layer)
{
    while (SlicesInFlight(decoder, ctx, k, layer, false) != 0)
    {
        MutexRelease release(&decoder->mutex);
        std::this_thread::yield();
    }
}

uint32_t ReadHeader(RuxH264Decoder* decoder, RuxH264SQLyrData* layer, RuxH264SliceContext* ctx)
{
    std::memset(&ctx->sliceHeader, 0, sizeof ctx->sliceHeader);
    uint32_t bits = 0;
    if (layer->dependency_id != 0 || layer->quality_id != 0)
        return RuxGetSliceHeaderSvc(decoder->subsetSpsList, decoder->ppsList, layer, ctx, &bits);
    return RuxGetSliceHeaderAvc(decoder->spsList, decoder->ppsList, layer, ctx, &bits);
}

// Points the layer at its own copy of the picture parameter set the header chose: the list entry
// may be replaced by a later unit of the same id while slices decode.
void KeepOwnPps(RuxH264SQLyrData* layer)
{
    if (!layer->pps || layer->pps == &layer->ppsCopy)
        return;
    layer->ppsCopy = *layer->pps;
    layer->pps = &layer->ppsCopy;
}

bool ContinuesPicture(const RuxH264SQLyrData* layer, const RuxH264SliceHeader& header)
{
    return layer->reconPic && layer->decodedMbs < layer->numMbs &&
           layer->frameNum == static_cast<int32_t>(header.frame_num);
}

// True when a header read into scratch (a copy of layer) leaves the layer as it is and the slice
// continues the layer's current picture: then preparation writes nothing that a slice in flight
// reads.
bool ContinuesUnchanged(const RuxH264SQLyrData* layer, RuxH264SQLyrData* scratch,
                        const RuxH264SliceContext* ctx, uint32_t status)
{
    const RuxH264SliceHeader& header = ctx->sliceHeader;
    if (status != RUX_H264_STATUS_Success || !scratch->pps || !layer->mbs)
        return false;
    if (IsIdr(scratch) && header.slice_type != RUX_CODEC_SLICE_I &&
        header.slice_type != RUX_CODEC_SLICE_EI)
        return false;
    if (std::memcmp(scratch->pps, &layer->ppsCopy, sizeof layer->ppsCopy) != 0)
        return false;
    scratch->pps = layer->pps;
    if (std::memcmp(scratch, layer, sizeof *layer) != 0)
        return false;
    return header.first_mb_in_slice < layer->numMbs && ContinuesPicture(layer, header) &&
           !(layer->decodedMbs == 0 && layer->concealedPic);
}

void MarkUpperLayersComplete(RuxH264SQLyrData** list, uint32_t count)
{
    for (uint32_t j = 1; j < count; ++j)
        if (list[j] && list[j]->mbs)
            list[j]->decodedMbs = list[j]->numMbs;
}

bool NoLayerCompleted(const RuxH264Decoder* decoder)
{
    return (decoder->refPath ? decoder->lyrsDoneRef : decoder->lyrsDone) == 0;
}

uint32_t RebuildForNewSps(RuxH264Decoder* decoder, RuxH264SQLyrData* layer, int32_t k)
{
    if (!IsIdr(layer))
        return Fail(RUX_H264_STATUS_SpsChangeNotIdr);
    const uint32_t numMbs = (layer->sps->pic_width_in_mbs_minus1 + 1u) *
                            (layer->sps->pic_height_in_map_units_minus1 + 1u);
    if (numMbs > 400000)
        return Fail(RUX_H264_STATUS_UnsupportedResolution);
    decoder->interLayerSetupPending = 1;
    // A quality layer refines its base's pictures in place, so they are stored in the base's
    // frame list; one of its own would hold them where the base's next pictures never look.
    const uint8_t quality = layer->quality_id > 0 && layer->baseLayer ? 1 : 0;
    if (quality != layer->isQualityLayer)
    {
        if (layer->allocWidth != 0)
            RuxH264SLyrDataDestructBuffers(layer);
        layer->isQualityLayer = quality;
    }
    if (!RuxH264SLyrDataConstructBuffers(layer, decoder->allocator))
    {
        RUX_H264_PREP_LOG(RUX_LOG_DEBUG, "%s: sLyrData", Text(RUX_H264_STATUS_MemoryAllocation));
        return RUX_H264_STATUS_MemoryAllocation;
    }
    if (!layer->mbs)
        return Fail(RUX_H264_STATUS_NoInitialParameter);
    uint32_t status = RUX_H264_STATUS_Success;
    ForEachRecordOfIndex(
        decoder, k,
        [&](RuxH264SQLyrData* record, int32_t row)
        {
            if (record == layer || status != RUX_H264_STATUS_Success)
                return;
            if (RuxH264SLyrDataCopyBuffers(record, layer))
                return;
            status = RUX_H264_STATUS_MemoryAllocation;
            if (row < 0)
                RUX_H264_PREP_LOG(RUX_LOG_DEBUG, "%s: x->sqLyrDataList[%d]", Text(status), k);
            else if (row == 0)
                RUX_H264_PREP_LOG(RUX_LOG_DEBUG, "%s: x->sqLyrDataRListBuff[0][%d]", Text(status),
                                  k);
            else
                RUX_H264_PREP_LOG(RUX_LOG_DEBUG, "%s: x->sqLyrDataRListBuff[%d][%d]", Text(status),
                                  row, k);
        });
    if (status != RUX_H264_STATUS_Success)
        return status;
    if (NoLayerCompleted(decoder))
    {
        MarkUpperLayersComplete(decoder->sqLyrDataList, decoder->maxSLyrs);
        for (auto& row : decoder->sqLyrDataRListBuff)
            MarkUpperLayersComplete(row, decoder->maxSLyrs);
    }
    return RUX_H264_STATUS_Success;
}

// A frame list built for fewer reference frames than the SPS now asks for is rebuilt in place,
// so every record of the layer index keeps pointing at it; the pictures of the old pool go with
// it, and no record may continue a picture from there.
uint32_t FitFrameList(RuxH264Decoder* decoder, RuxH264SQLyrData* layer, int32_t k)
{
    RuxFrameList* fl = layer->frameList;
    const RuxH264Sps* sps = layer->sps;
    const int32_t maxFrameNum = 1 << (sps->log2_max_frame_num_minus4 + 4);
    if (fl && fl->numRefFrames >= sps->max_num_ref_frames)
    {
        fl->maxFrameNum = maxFrameNum;
        return RUX_H264_STATUS_Success;
    }
    if (!IsIdr(layer))
        return Fail(RUX_H264_STATUS_SpsChangeNotIdr);
    layer->freshPicture = 1;
    if (layer->quality_id > 0)
    {
        if (!layer->baseLayer || !layer->baseLayer->frameList)
        {
            RUX_H264_PREP_LOG(RUX_LOG_DEBUG,
                              "Trying to process an MGS enhancement layer without its base layer");
            return RUX_H264_STATUS_GeneralError;
        }
        layer->frameList = layer->baseLayer->frameList;
        return RUX_H264_STATUS_Success;
    }
    if (!fl)
        return Fail(RUX_H264_STATUS_NoInitialParameter);
    ForEachRecordOfIndex(decoder, k,
                         [](RuxH264SQLyrData* record, int32_t) { record->reconPic = nullptr; });
    layer->reconPic = nullptr;
    RuxFrameListDestruct(fl);
    std::memset(fl, 0, sizeof *fl);
    fl->tMode = 0;
    fl->maxFrameNum = maxFrameNum;
    if (!RuxFrameListConstruct(fl, sps->max_num_ref_frames, layer->width, layer->height, false,
                               layer->allocator))
    {
        RUX_H264_PREP_LOG(RUX_LOG_DEBUG, "Failed to construct frame list");
        return RUX_H264_STATUS_GeneralError;
    }
    return RUX_H264_STATUS_Success;
}

void SetSpatialMode(RuxH264Decoder* decoder, RuxH264SQLyrData* layer, int32_t k, int32_t sMode,
                    RuxH264UpsampleIntraMbFn upsample)
{
    ForEachRecordOfIndex(decoder, k,
                         [&](RuxH264SQLyrData* record, int32_t)
                         {
                             record->sMode = sMode;
                             record->upsampleIntraMb = upsample;
                         });
    layer->sMode = sMode;
    layer->upsampleIntraMb = upsample;
    decoder->interLayerSetupPending = 0;
}

// A layer of its base's own size without offsets refines it in place (no upsampling); one twice
// its size is predicted by 1:2 upsampling. No other ratio is predicted from below.
uint32_t SetUpInterLayer(RuxH264Decoder* decoder, RuxH264SQLyrData* layer, int32_t k,
                         const RuxH264SliceHeader& header)
{
    const RuxH264SQLyrData* base = layer->baseLayer;
    if (!base || !decoder->interLayerSetupPending || layer->no_inter_layer_pred_flag)
        return RUX_H264_STATUS_Success;
    const int32_t horizontalOffsets =
        header.scaled_ref_layer_left_offset + header.scaled_ref_layer_right_offset;
    const int32_t verticalOffsets =
        header.scaled_ref_layer_top_offset + header.scaled_ref_layer_bottom_offset;
    const int32_t scaledWidth = static_cast<int32_t>(layer->width) - 2 * horizontalOffsets;
    const int32_t scaledHeight = static_cast<int32_t>(layer->height) - 2 * verticalOffsets;
    const int32_t baseWidth = static_cast<int32_t>(base->width);
    const int32_t baseHeight = static_cast<int32_t>(base->height);
    const bool noOffsets =
        header.scaled_ref_layer_left_offset == 0 && header.scaled_ref_layer_right_offset == 0 &&
        header.scaled_ref_layer_top_offset == 0 && header.scaled_ref_layer_bottom_offset == 0;
    if (noOffsets && scaledWidth == baseWidth && scaledHeight == baseHeight)
    {
        SetSpatialMode(decoder, layer, k, RUX_H264_SMODE_OneToOne, nullptr);
        return RUX_H264_STATUS_Success;
    }
    if (scaledWidth != 2 * baseWidth || scaledHeight != 2 * baseHeight)
        return Fail(RUX_H264_STATUS_UnsupportedSpatialScalability);
    SetSpatialMode(decoder, layer, k, RUX_H264_SMODE_OneToTwo, RuxIntraPredictFromBl1To2_);
    return RUX_H264_STATUS_Success;
}

// What a layer predicts from its base for a new picture: the base's samples its intra
// prediction reads and, per macroblock, the kind and motion the base gives it.
uint32_t PrepareInterLayer(RuxH264SQLyrData* layer)
{
    RuxH264SQLyrData* base = layer->baseLayer;
    if (!base || layer->no_inter_layer_pred_flag)
        return RUX_H264_STATUS_Success;
    RuxH264DecPrepareInterLayerSamples(layer);
    const uint32_t status = RuxMbPredictFromBl1To2_(layer->sMode, layer->mbs, nullptr, base->mbs,
                                                    nullptr, 0, layer->numMbs, 0, 0, layer->mbWidth,
                                                    layer->mbHeight, base->mbWidth, base->mbHeight);
    return status == RUX_H264_STATUS_Success ? status : Fail(status);
}

uint32_t TakePicture(RuxH264SQLyrData* layer, const RuxH264SliceHeader& header)
{
    const uint32_t status =
        RuxH264DecTakePicture(layer, header.frame_num, RUX_H264_STATUS_NoReconstructionBuffer,
                              "RuxGetReadyToDecodeSlice");
    return status == RUX_H264_STATUS_Success ? status : Fail(status);
}

// ITU-T H.264 8.2.5.1 and 8.2.1: an IDR picture marks every reference picture unused and
// PrevRefFrameNum is 0, whether or not the picture before it was complete; a quality layer
// refines its base's picture, whose frame list the base has emptied already.
void EmptyForIdr(RuxH264SQLyrData* layer)
{
    RuxFrameList* fl = layer->frameList;
    if (!fl || layer->quality_id != 0)
        return;
    RuxFrameListFlush(fl, nullptr);
    fl->prevRefFrameNum = 0;
}

uint32_t StartPicture(RuxH264Decoder* decoder, RuxH264SQLyrData* layer,
                      const RuxH264SliceHeader& header)
{
    layer->frameNum = header.frame_num;
    RuxH264DecResetPictureState(layer);
    const RuxH264Sps* sps = layer->sps;
    if (IsIdr(layer) && layer->frameList)
    {
        EmptyForIdr(layer);
        RuxFrameListSetCropping(layer->frameList, sps->frame_crop_top_offset,
                                sps->frame_crop_bottom_offset, sps->frame_crop_left_offset,
                                sps->frame_crop_right_offset);
    }
    if (NoLayerCompleted(decoder) && decoder->curLyrList)
        MarkUpperLayersComplete(decoder->curLyrList, decoder->maxSLyrs);
    RuxH264InitMbRecords(layer->mbs, layer->numMbs);
    uint32_t status = PrepareInterLayer(layer);
    if (status != RUX_H264_STATUS_Success)
        return status;
    status = TakePicture(layer, header);
    if (status != RUX_H264_STATUS_Success)
        return status;
    RuxH264DecResetNeighbours(layer);
    return RUX_H264_STATUS_Success;
}

RuxH264RefSyntax RefSyntaxOf(const RuxH264SQLyrData* layer, const RuxH264SliceHeader& header)
{
    RuxH264RefSyntax syntax;
    std::memset(&syntax, 0, sizeof syntax);
    const RuxH264RefCtrl& c = layer->refCtrl;
    syntax.numRefIdxL0ActiveMinus1 = header.num_ref_idx_l0_active_minus1;
    syntax.refPicListModificationFlagL0 = c.ref_pic_list_modification_flag_l0;
    for (uint32_t i = 0; i < RUX_H264_MAX_COMMANDS && i < RUX_H264_MAX_MMCO; ++i)
    {
        syntax.modificationOfPicNumsIdc[i] = c.modification_of_pic_nums_idc[i];
        syntax.absDiffPicNumMinus1[i] = c.abs_diff_pic_num_minus1[i];
        syntax.longTermPicNum[i] = c.long_term_pic_num[i];
    }
    return syntax;
}

uint32_t BuildReferenceList(RuxH264Decoder* decoder, RuxH264SQLyrData* layer,
                            RuxH264SliceContext* ctx)
{
    const RuxH264SliceHeader& header = ctx->sliceHeader;
    RuxFrameList* fl = layer->frameList;
    const bool qualityBase = layer->quality_id == 0;
    const bool intra = header.slice_type == RUX_CODEC_SLICE_I ||
                       (header.slice_type == RUX_CODEC_SLICE_EI && qualityBase);
    // An IDR picture has no frame_num gap to fill: its references went when it started.
    if (intra && !IsIdr(layer))
    {
        const uint32_t status = RuxFrameListFillFrameNumGap_(fl, layer->reconPic, nullptr);
        if (status != RUX_H264_STATUS_Success)
            return status;
    }
    else if (IsPSlice(header.slice_type) && qualityBase)
    {
        RuxH264RefSyntax syntax = RefSyntaxOf(layer, header);
        const bool delayed = decoder->refPath && !decoder->curPicRefPath;
        uint32_t status = RuxFrameListBuild_(fl, &syntax, layer->reconPic, header.frame_num,
                                             decoder->refPath != 0, delayed,
                                             layer->sps->gaps_in_frame_num_value_allowed_flag != 0,
                                             false, false, layer->use_ref_base_pic_flag != 0);
        if (status != RUX_H264_STATUS_Success)
            return Fail(status);
        if (delayed)
        {
            status = RuxFrameListUseHeld(fl);
            if (status != RUX_H264_STATUS_Success)
            {
                RUX_H264_PREP_LOG(RUX_LOG_DEBUG, "In delayed SR decoding, frame list is corrupt");
                return status;
            }
        }
    }
    // Prediction reads every entry below the count: a modification that skipped past the end of
    // the list leaves empty entries, and references from there on are refused.
    const uint32_t count = fl->numRefPicList0 < 0 ? 0u : static_cast<uint32_t>(fl->numRefPicList0);
    std::memcpy(ctx->refPicList0, fl->refPicList0, sizeof ctx->refPicList0);
    uint32_t usable = 0;
    while (usable < count && usable < RUX_H264_SLICE_MAX_REF_ENTRIES && ctx->refPicList0[usable])
        ++usable;
    ctx->numRefPicList0 = usable;
    // The slice's neighbourhood is set macroblock by macroblock by the thread that claims each
    // (RuxDecodeSlice): written here, it would change entries that a slice in flight reads when
    // this one repeats or overlaps it. Concealment's cuts stop at the start.
    layer->sliceStart[header.first_mb_in_slice] = 1;
    return RUX_H264_STATUS_Success;
}

// Inter macroblocks of a lower layer are only parsed in single-loop decoding, unless the upper
// layer may not predict from them anyway.
uint8_t SingleLoop(const RuxH264Decoder* decoder, const RuxH264SQLyrData* layer)
{
    bool single = decoder->decLoopMode == 0 || (decoder->decLoopMode == 1 && !decoder->refPath);
    const RuxH264SQLyrData* source = layer->baseLayer ? layer->baseLayer : layer;
    if (!source->pps || source->pps->constrained_intra_pred_flag == 0 ||
        layer->store_ref_base_pic_flag)
        single = false;
    return single ? 1 : 0;
}

// What the slice takes along under the mutex: nothing it reads later may change before it ends.
void HandOver(RuxH264Decoder* decoder, RuxH264SQLyrData* layer, RuxH264SliceContext* ctx,
              int32_t slot)
{
    ctx->activeCodecVersion = decoder->activeCodecVersion;
    ctx->singleLoop = SingleLoop(decoder, layer);
    // Slices prepared before earlier ones of the picture have ended still need ids of their own.
    const uint32_t inFlight = SlicesInFlight(decoder, ctx, -1, layer, true);
    ctx->sliceId = static_cast<uint16_t>(layer->sliceCount + inFlight);
    if (slot >= 0)
        decoder->decodingLayer[slot] = layer;
}

// The SPS and geometry the layer's buffers were built for.
struct BuiltFor
{
    RuxH264Sps* sps;
    uint32_t width, height, numMbs;
    uint16_t mbWidth, mbHeight;
};

BuiltFor BuiltForOf(const RuxH264SQLyrData* layer)
{
    return {layer->sps,    layer->width,   layer->height,
            layer->numMbs, layer->mbWidth, layer->mbHeight};
}

// A refused change of SPS must not leave the new geometry beside buffers of the old one: the
// next slice would then see no change and decode past the end of the buffers.
void Restore(RuxH264SQLyrData* layer, const BuiltFor& built)
{
    layer->sps = built.sps;
    layer->width = built.width;
    layer->height = built.height;
    layer->numMbs = built.numMbs;
    layer->mbWidth = built.mbWidth;
    layer->mbHeight = built.mbHeight;
}

uint32_t Prepare(RuxH264Decoder* decoder, RuxH264SQLyrData* layer, RuxH264SliceContext* ctx,
                 int32_t k)
{
    const BuiltFor built = BuiltForOf(layer);
    uint32_t status = ReadHeader(decoder, layer, ctx);
    KeepOwnPps(layer);
    const RuxH264SliceHeader& header = ctx->sliceHeader;
    if (IsIdr(layer) && header.slice_type != RUX_CODEC_SLICE_I &&
        header.slice_type != RUX_CODEC_SLICE_EI)
    {
        if (status == RUX_H264_STATUS_SpsChanged)
            Restore(layer, built);
        RUX_H264_PREP_LOG(RUX_LOG_DEBUG, "%s: an IDR frame consists of unsupported slice type %d",
                          Text(RUX_H264_STATUS_UnsupportedSliceType), header.slice_type);
        return RUX_H264_STATUS_UnsupportedSliceType;
    }
    // The base's buffers may have been rebuilt since (a new SPS at an IDR picture).
    if (layer->isQualityLayer && layer->baseLayer)
        layer->frameList = layer->baseLayer->frameList;
    if (status == RUX_H264_STATUS_SpsChanged)
    {
        status = RebuildForNewSps(decoder, layer, k);
        if (status != RUX_H264_STATUS_Success)
        {
            // Refused before the buffers were touched.
            if (status == RUX_H264_STATUS_SpsChangeNotIdr ||
                status == RUX_H264_STATUS_UnsupportedResolution)
                Restore(layer, built);
            return status;
        }
    }
    else
    {
        if (!layer->mbs || header.first_mb_in_slice >= layer->numMbs)
            return Fail(RUX_H264_STATUS_InvalidSliceHeader);
        if (status != RUX_H264_STATUS_Success)
            return status;
        status = FitFrameList(decoder, layer, k);
        if (status != RUX_H264_STATUS_Success)
            return status;
    }
    status = SetUpInterLayer(decoder, layer, k, header);
    if (status != RUX_H264_STATUS_Success)
        return status;
    if (header.first_mb_in_slice >= layer->numMbs)
    {
        RUX_H264_PREP_LOG(RUX_LOG_DEBUG,
                          "%s: first_mb_in_slice is greater than total number of MBs",
                          Text(RUX_H264_STATUS_InvalidSliceHeader));
        return RUX_H264_STATUS_InvalidSliceHeader;
    }
    if (ContinuesPicture(layer, header))
    {
        // Late slices of a concealed layer: the base may have changed since.
        if (layer->decodedMbs == 0 && layer->concealedPic)
        {
            status = PrepareInterLayer(layer);
            if (status != RUX_H264_STATUS_Success)
                return status;
            layer->concealedPic = 0;
        }
    }
    else
    {
        status = StartPicture(decoder, layer, header);
        if (status != RUX_H264_STATUS_Success)
            return status;
    }
    return BuildReferenceList(decoder, layer, ctx);
}
}  // namespace

uint32_t RuxGetReadyToDecodeSlice(RuxH264Decoder* decoder, RuxH264SQLyrData* layer,
                                  RuxH264SliceContext* sliceCtx)
{
    const int32_t slot = SlotOf(decoder, sliceCtx);
    if (slot >= 0)
        decoder->decodingLayer[slot] = nullptr;
    const int32_t k = LayerIndex(decoder, layer);
    if (SlicesInFlight(decoder, sliceCtx, k, layer, false) != 0)
    {
        // Most slices continue their picture with the same header fields: look first with a copy
        // of the record, and wait only when the layer itself has to change.
        const RuxBitstream start = sliceCtx->rbsp;
        RuxH264SQLyrData scratch;
        std::memcpy(&scratch, layer, sizeof scratch);
        const uint32_t status = ReadHeader(decoder, &scratch, sliceCtx);
        if (ContinuesUnchanged(layer, &scratch, sliceCtx, status))
        {
            const uint32_t built = BuildReferenceList(decoder, layer, sliceCtx);
            if (built == RUX_H264_STATUS_Success)
                HandOver(decoder, layer, sliceCtx, slot);
            return built;
        }
        WaitUntilLayerIdle(decoder, sliceCtx, k, layer);
        sliceCtx->rbsp = start;
    }
    const uint32_t status = Prepare(decoder, layer, sliceCtx, k);
    if (status == RUX_H264_STATUS_Success)
        HandOver(decoder, layer, sliceCtx, slot);
    return status;
}

/*
 * Rebuilds missing layers of the current picture from the layers below them, working upward and
 * stopping at the first failure. For each layer RuxConcealSlice checks the relation to its base,
 * then ConcealLayer opens a picture if the layer has none for this access unit, prepares the
 * base's samples, infers the missing macroblock records, sets up references and reconstructs. The
 * `decoded` flag of each record steers both macroblock loops, so what real slices delivered is
 * left alone. The steps share slice context 0 and the layer's own records, and their order
 * matters: reconstruction reads the inferred types and the reference list made just before it.
 */
#include "RuxH264DecConceal.h"

#include <cstring>

#include "RuxH264DecInterLayer.h"
#include "RuxH264DecNal.h"
#include "RuxH264DecPictureParts.h"
#include "RuxH264DecRoutines.h"
#include "RuxH264InterLayerPred.h"
#include "RuxH264Status.h"

namespace
{
// The base must hold at least one macroblock for every four of the layer: upsampling reaches no
// further than twice the width and height.
uint32_t CheckRelation(const RuxH264SQLyrData* layer)
{
    // Tested before the base is looked at, so an unsupported relation answers 42 even for a layer
    // without a base.
    if (layer->sMode != RUX_H264_SMODE_OneToOne && layer->sMode != RUX_H264_SMODE_OneToTwo)
        return RUX_H264_STATUS_UnsupportedSpatialScalability;
    // A 2x2 base has 4 macroblocks: a 4x4 layer passes because 4 * 4 is not below 16, an 8x8 layer
    // fails because 16 is below 64. The product is taken in 64 bits so that it cannot wrap.
    const RuxH264SQLyrData* base = layer->baseLayer;
    // A layer that never received a slice has no geometry or buffers to rebuild into.
    if (!base || !base->mbs || !base->reconPic || !layer->mbs || layer->numMbs == 0 ||
        uint64_t{base->numMbs} * 4 < layer->numMbs)
        return RUX_H264_STATUS_CannotConceal;
    return RUX_H264_STATUS_Success;
}

// Inter macroblocks of the base are only parsed in single-loop decoding of a picture off the
// reference path, unless the layer may not predict from them anyway.
uint8_t SingleLoop(const RuxH264Decoder* decoder, const RuxH264SQLyrData* layer)
{
    bool single =
        decoder->decLoopMode == 0 || (decoder->decLoopMode == 1 && !decoder->curPicRefPath);
    // With constrained_intra_pred_flag 0 the base's intra macroblocks may be predicted from inter
    // neighbours, so their samples need those neighbours reconstructed. A base without a PPS is
    // treated the same way.
    const RuxH264SQLyrData* base = layer->baseLayer;
    if (!base->pps || base->pps->constrained_intra_pred_flag == 0 || layer->store_ref_base_pic_flag)
        single = false;
    return single ? 1 : 0;
}

// The picture the base predicts from must be one the layer holds too, or the inherited motion
// would point into another picture.
bool BaseReferenceHeld(const RuxH264SQLyrData* layer)
{
    // A base with no list 0 reference has no motion to inherit, so there is nothing to match.
    const RuxFrameList* baseList = layer->baseLayer->frameList;
    if (!baseList || baseList->numRefPicList0 <= 0 || !baseList->refPicList0[0])
        return true;
    const RuxH264Picture* reference = baseList->refPicList0[0];
    const RuxFrameList* fl = layer->frameList;
    if (!fl)
        return false;
    // Long-term pictures are matched by their long-term index and short-term ones by frame number,
    // since the two kinds are numbered independently.
    if (reference->isLongTerm)
    {
        for (uint32_t i = 0; i < fl->numLongTerm; ++i)
            if (fl->longTermList[i] &&
                fl->longTermList[i]->longTermFrameIdx == reference->longTermFrameIdx)
                return true;
        return false;
    }
    for (uint32_t i = 0; i < fl->numShortTerm; ++i)
    {
        // Entries marked nonExisting stand for gaps in the frame numbers and hold no decoded
        // picture, so an equal frame number there is not a match.
        const RuxH264Picture* p = fl->shortTermList[i];
        if (p && !p->nonExisting && p->frameNum == reference->frameNum)
            return true;
    }
    return false;
}

// Opens a picture for a layer that has none, numbered like the base's. The reset comes first so
// that it cannot undo the values copied from the base; the copied refCtrl later supplies the list
// modification commands.
uint32_t StartPicture(RuxH264SQLyrData* layer)
{
    const RuxH264SQLyrData* base = layer->baseLayer;
    RuxH264DecResetPictureState(layer);
    layer->refCtrl = base->refCtrl;
    layer->frameNum = base->frameNum;
    layer->output_flag = base->output_flag;
    const uint32_t status = RuxH264DecTakePicture(
        layer, layer->frameNum, RUX_H264_STATUS_MissingReferenceFrame, "RuxConcealSlice");
    if (status != RUX_H264_STATUS_Success)
        return status;
    // Records of the previous picture must not survive, because the loops that follow skip
    // whatever is marked decoded.
    RuxH264InitMbRecords(layer->mbs, layer->numMbs);
    return RUX_H264_STATUS_Success;
}

// The records of the missing macroblocks take the base's kinds and motion; those real slices
// decoded keep theirs.
uint32_t InferMissingFromBase(RuxH264SQLyrData* layer)
{
    const RuxH264SQLyrData* base = layer->baseLayer;
    for (uint32_t k = 0; k < layer->numMbs; ++k)
    {
        if (layer->mbs[k].decoded)
            continue;
        // Handles one run of missing macroblocks at a time, `end` being the first index past it.
        // With 8 macroblocks of which 0..2 and 6 are decoded, the runs are 3..5 and 7.
        uint32_t end = k + 1;
        while (end < layer->numMbs && !layer->mbs[end].decoded) ++end;
        const uint32_t status = RuxMbPredictFromBl1To2_(
            layer->sMode, layer->mbs, nullptr, base->mbs, nullptr, k, end, 0, 0, layer->mbWidth,
            layer->mbHeight, base->mbWidth, base->mbHeight);
        if (status != RUX_H264_STATUS_Success)
            return status;
        // The loop's own increment then steps over `end`, which is either decoded or numMbs.
        k = end;
    }
    return RUX_H264_STATUS_Success;
}

uint32_t BuildReferenceList(RuxH264Decoder* decoder, RuxH264SQLyrData* layer,
                            RuxH264SliceContext* ctx)
{
    RuxFrameList* fl = layer->frameList;
    // A layer with quality_id above 0 uses the list already in its frame list; the checks after
    // this block apply to both cases.
    if (layer->quality_id == 0)
    {
        RuxH264RefSyntax syntax;
        std::memset(&syntax, 0, sizeof syntax);
        const RuxH264RefCtrl& c = layer->refCtrl;
        syntax.numRefIdxL0ActiveMinus1 = ctx->sliceHeader.num_ref_idx_l0_active_minus1;
        syntax.refPicListModificationFlagL0 = c.ref_pic_list_modification_flag_l0;
        for (uint32_t i = 0; i < RUX_H264_MAX_COMMANDS && i < RUX_H264_MAX_MMCO; ++i)
        {
            syntax.modificationOfPicNumsIdc[i] = c.modification_of_pic_nums_idc[i];
            syntax.absDiffPicNumMinus1[i] = c.abs_diff_pic_num_minus1[i];
            syntax.longTermPicNum[i] = c.long_term_pic_num[i];
        }
        const uint32_t status = RuxFrameListBuild_(
            fl, &syntax, layer->reconPic, layer->frameNum, decoder->curPicRefPath != 0, false,
            layer->sps && layer->sps->gaps_in_frame_num_value_allowed_flag != 0, false, false,
            layer->use_ref_base_pic_flag != 0);
        if (status != RUX_H264_STATUS_Success)
            return status;
    }
    const RuxFrameList* baseList = layer->baseLayer->frameList;
    // Inherited motion may name the base's second reference, so the layer needs one too once the
    // slice header allows more than one. With two base entries and one here,
    // num_ref_idx_l0_active_minus1 of 1 gives 15, while 0 goes on.
    const bool baseHasSecond = baseList && baseList->numRefPicList0 >= 2;
    if (fl->numRefPicList0 <= 0 || !fl->refPicList0[0] ||
        (baseHasSecond && (fl->numRefPicList0 < 2 || !fl->refPicList0[1]) &&
         ctx->sliceHeader.num_ref_idx_l0_active_minus1 != 0))
        return RUX_H264_STATUS_MissingReferenceFrame;
    const uint32_t count = static_cast<uint32_t>(fl->numRefPicList0);
    std::memcpy(ctx->refPicList0, fl->refPicList0, sizeof ctx->refPicList0);
    // Counts up to the first empty entry: three entries with a null at index 1 give 1, so the
    // context never counts past a hole.
    uint32_t usable = 0;
    while (usable < count && usable < RUX_H264_SLICE_MAX_REF_ENTRIES && ctx->refPicList0[usable])
        ++usable;
    ctx->numRefPicList0 = usable;
    return RUX_H264_STATUS_Success;
}

// Every macroblock that did not arrive, as a base-mode macroblock without coefficients.
uint32_t RebuildMissing(RuxH264Decoder* decoder, RuxH264SQLyrData* layer, RuxH264SliceContext* ctx,
                        uint8_t singleLoop)
{
    uint32_t status = RUX_H264_STATUS_Success;
    for (uint32_t k = 0; k < layer->numMbs; ++k)
    {
        RuxH264MbInfo* mb = &layer->mbs[k];
        if (mb->decoded)
            continue;
        // Deblocking must not filter across the edge to what a real slice decoded.
        if (k > 0 && layer->mbs[k - 1].decoded)
            RuxH264MarkSliceStart(layer->avail, layer->sliceStart, k, layer->mbWidth,
                                  layer->numMbs);
        // Must follow the slice start marking, which cuts neighbours out of avail; the context
        // would otherwise take up the old availability.
        RuxH264StartMacroblock(ctx, k, layer->avail[k], layer->mbWidth);
        RuxH264DecClearMacroblockBuffers(ctx);
        mb->base_mode_flag = 1;
        // Types numbered above I_BL take the base's residual. I_BL itself gets 0, since it is
        // predicted from the base's finished samples.
        mb->residualPrediction = mb->mbType > RUX_H264_MB_I_BL ? 1 : 0;
        status = RuxDecodeBaseModeMB(layer, ctx, k, singleLoop);
        // The value 2 filters inside a slice but not across its borders.
        if (decoder->curPicRefPath)
            mb->disableDeblockingFilterIdc = 2;
        else
            ++layer->decodedMbs;
    }
    return status;
}

uint32_t ConcealLayer(RuxH264Decoder* decoder, RuxH264SQLyrData* layer, bool requested)
{
    RuxH264SQLyrData* base = layer->baseLayer;
    RuxH264SliceContext* ctx = decoder->sliceCtx[0];
    layer->nal_ref_idc = base->nal_ref_idc;
    const uint8_t singleLoop = SingleLoop(decoder, layer);
    // The layer is not complete in this picture, so a full count is left from an earlier one. Of
    // 16 macroblocks, 0 or 16 means that nothing arrived and the base's reference must be held; 5
    // means that slices did arrive, and the check is skipped.
    const bool nothingDecoded = layer->decodedMbs == 0 || layer->decodedMbs >= layer->numMbs;
    if (nothingDecoded && !BaseReferenceHeld(layer))
        return RUX_H264_STATUS_MissingReferenceFrame;
    uint32_t status = RUX_H264_STATUS_Success;
    // A layer that arrived in part keeps its picture and records, so the rebuilt macroblocks join
    // the decoded ones.
    if (layer->decodedMbs >= layer->numMbs || !layer->reconPic)
    {
        status = StartPicture(layer);
        if (status != RUX_H264_STATUS_Success)
            return status;
        RuxH264DecResetNeighbours(layer);
    }
    RuxH264DecPrepareInterLayerSamples(layer);
    status = InferMissingFromBase(layer);
    if (status != RUX_H264_STATUS_Success)
        return status;
    status = BuildReferenceList(decoder, layer, ctx);
    if (status != RUX_H264_STATUS_Success)
        return status;
    // Set for each layer, as the same context serves all layers of the call.
    ctx->activeCodecVersion = decoder->activeCodecVersion;
    ctx->singleLoop = singleLoop;
    status = RebuildMissing(decoder, layer, ctx, singleLoop);
    // Set before the status is examined, so a picture whose rebuilding failed is marked as
    // concealed too.
    layer->concealedPic = 1;
    if (status != RUX_H264_STATUS_Success)
        return status;
    if (!decoder->curPicRefPath)
        layer->decodedMbs = layer->numMbs;
    // Layers below the requested one serve here as bases and are not finished for output.
    if (requested)
        RuxH264FinishLayers(layer, decoder->decLoopMode == 2 || decoder->refPath, false,
                            decoder->curPicRefPath != 0);
    return RUX_H264_STATUS_Success;
}
}  // namespace

uint32_t RuxConcealSlice(RuxH264Decoder* decoder, uint32_t first, uint32_t last)
{
    // Layer 0 has nothing below it to be rebuilt from, hence the refusal of first 0. If first is
    // above last the loop does not run and the answer is success.
    if (!decoder->curLyrList || first == 0 || last >= decoder->maxSLyrs || !decoder->sliceCtx[0])
        return RUX_H264_STATUS_CannotConceal;
    for (uint32_t k = first; k <= last; ++k)
    {
        RuxH264SQLyrData* layer = decoder->curLyrList[k];
        uint32_t status = CheckRelation(layer);
        if (status == RUX_H264_STATUS_Success)
            status = ConcealLayer(decoder, layer, k == last);
        if (status != RUX_H264_STATUS_Success)
            return status;
    }
    return RUX_H264_STATUS_Success;
}

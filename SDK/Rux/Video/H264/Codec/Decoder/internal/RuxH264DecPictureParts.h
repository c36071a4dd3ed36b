#pragma once
// Pieces that slice preparation, slice decoding, concealment and reconstruction all take: starting
// a picture of a layer, what it predicts from its base, the per-macroblock buffers and the
// explicit weights. One copy, so a concealed picture is built exactly as a received one.

#include <cstring>

#include "RuxH264CodecCommonFns_.h"
#include "RuxH264Deblock.h"
#include "RuxH264DecRoutines.h"
#include "RuxH264InterLayerPred.h"
#include "RuxH264Log.h"
#include "RuxH264MvPred.h"
#include "RuxH264RefPictures.h"
#include "RuxH264SLyrData.h"
#include "RuxH264Status.h"

// Levels and DC values, the dequantised DC values included: reconstruction adds those of the luma
// to every 4x4 block it transforms, so an Intra_16x16 macroblock's would reach the next one.
inline void RuxH264DecClearMacroblockBuffers(RuxH264SliceContext* ctx)
{
    std::memset(ctx->coefY, 0, sizeof ctx->coefY);
    std::memset(ctx->coefU, 0, sizeof ctx->coefU);
    std::memset(ctx->coefV, 0, sizeof ctx->coefV);
    std::memset(ctx->dcU, 0, sizeof ctx->dcU);
    std::memset(ctx->dcV, 0, sizeof ctx->dcV);
    std::memset(ctx->dcRecU, 0, sizeof ctx->dcRecU);
    std::memset(ctx->dcRecV, 0, sizeof ctx->dcRecV);
    std::memset(ctx->dcIntraU, 0, sizeof ctx->dcIntraU);
    std::memset(ctx->dcIntraV, 0, sizeof ctx->dcIntraV);
    std::memset(ctx->dcIntraY, 0, sizeof ctx->dcIntraY);
    std::memset(ctx->dcRecY, 0, sizeof ctx->dcRecY);
    ctx->cbpY = 0;
    ctx->cbpC = 0;
}

// The residual a layer keeps for the one above starts from zero with every new picture.
inline void RuxH264DecClearResidualPicture(RuxH264Picture* picture)
{
    if (!picture || !picture->residualLumaStart[0])
        return;
    for (uint32_t y = 0; y < picture->height; ++y)
        std::memset(picture->residualLumaStart[0] + y * picture->lumaPitch, 0,
                    picture->width * sizeof(int16_t));
    for (int16_t* plane : picture->residualChromaStart)
        if (plane)
            for (uint32_t y = 0; y < picture->height / 2; ++y)
                std::memset(plane + y * picture->chromaPitch, 0,
                            picture->width / 2 * sizeof(int16_t));
}

// A new picture of the layer: nothing decoded, concealed or derived from it yet.
inline void RuxH264DecResetPictureState(RuxH264SQLyrData* layer)
{
    layer->decodedMbs = 0;
    layer->concealedPic = 0;
    layer->freshPicture = 1;
    layer->sliceCount = 0;
    layer->intraCopyDone = 0;
    layer->interLayerDeblockDone = 0;
    layer->secondStageDone = 0;
    // Its residual picture is rebuilt from zero, so nothing in it is spatial yet.
    if (layer->chromaMarks)
        std::memset(layer->chromaMarks, 0, 4 * size_t{layer->numMbs});
}

// A new picture of the layer starts with the whole neighbourhood, no slice edges and no residual
// kept for the layer above.
inline void RuxH264DecResetNeighbours(RuxH264SQLyrData* layer)
{
    if (layer->upperLayer)
        RuxH264DecClearResidualPicture(layer->levelPic);
    std::memcpy(layer->avail, layer->availDefault, layer->numMbs);
    std::memset(layer->sliceStart, 0, layer->numMbs);
}

// The picture a new picture of the layer is reconstructed into: a free one of its list for a
// quality base, else the base's own. Success, missingStatus when there is none, or
// MemoryAllocation; the log lines name logName, the caller's own step.
inline uint32_t RuxH264DecTakePicture(RuxH264SQLyrData* layer, int32_t frameNum,
                                      uint32_t missingStatus, const char* logName)
{
    const RuxLogCategory& category = RuxH264DecoderLogCategory();
    RuxH264Picture* picture = nullptr;
    if (layer->quality_id == 0 || !layer->baseLayer)
    {
        RuxFrameList* fl = layer->frameList;
        if (!fl)
            return missingStatus;
        const uint32_t before = fl->numPictures;
        picture = RuxFrameListGetNewImageDec(fl, frameNum, layer->nal_ref_idc != 0,
                                             layer->store_ref_base_pic_flag != 0,
                                             layer->output_flag != 0);
        if (fl->numPictures != before && ::rux::detail::LogUnionTest(RUX_LOG_DEBUG, category))
            RuxLogDoFormatted_(RUX_LOG_DEBUG, category, RUX_SOURCE_PATH, __LINE__, logName,
                               "Image buffer size changed from %u to %u", before, fl->numPictures);
    }
    else
    {
        picture = layer->baseLayer->reconPic;
    }
    if (!picture)
        return missingStatus;
    if (!RuxH264PictureIsExclusive(picture))
    {
        if (::rux::detail::LogUnionTest(RUX_LOG_WARNING, category))
            RuxLogDoFormatted_(RUX_LOG_WARNING, category, RUX_SOURCE_PATH, __LINE__, logName,
                               "Image buffer is not exclusive; memory being reallocated for "
                               "reconstructed image");
        // Writing into planes the application still shows would change a picture it holds.
        if (!RuxH264PictureRenewPlanes(picture))
            return RUX_H264_STATUS_MemoryAllocation;
    }
    layer->reconPic = picture;
    return RUX_H264_STATUS_Success;
}

// The samples a layer's intra prediction reads of its base. A layer of twice the size reads the
// base's intra macroblocks before the base's own deblocking, filtered once with this layer's
// inter-layer settings, or not at all when the layer switches that filter off: the base's own
// deblocking must never reach it. A layer of the same size refines the base's picture in place.
inline void RuxH264DecPrepareInterLayerSamples(RuxH264SQLyrData* layer)
{
    RuxH264SQLyrData* base = layer->baseLayer;
    if (layer->sMode != RUX_H264_SMODE_OneToTwo || !base->intraCopyPic)
    {
        base->interLayerPic = base->reconPic;
        return;
    }
    base->interLayerPic = base->intraCopyPic;
    // A concealed base may still be completed by late slices: its copy is made and filtered
    // again then, so neither is marked done.
    const uint8_t settled = base->concealedPic ? 0 : 1;
    if (!base->intraCopyDone && base->reconPic)
    {
        RuxH264CopyIntraMbs(base->intraCopyPic, base->reconPic, base->mbs, base->numMbs);
        base->intraCopyDone = settled;
    }
    if (!base->interLayerDeblockDone && layer->disable_inter_layer_deblocking_filter_idc != 1)
    {
        RuxH264DeblockSliceMbRange(base->intraCopyPic, base->mbs, base->mbWidth, base->avail, 0,
                                   base->numMbs - 1,
                                   layer->disable_inter_layer_deblocking_filter_idc,
                                   layer->inter_layer_slice_alpha_c0_offset_div2 * 2,
                                   layer->inter_layer_slice_beta_offset_div2 * 2, base->sMode);
        base->interLayerDeblockDone = settled;
    }
    RuxH264PictureExtendBorders(base->intraCopyPic);
}
// The explicit weights of list 0 as the weighting functions take them.
inline void RuxH264DecWeightTableOf(const RuxH264SliceHeader* header, RuxH264PredWeightTable* table)
{
    table->lumaLog2WeightDenom = header->luma_log2_weight_denom;
    table->chromaLog2WeightDenom = header->chroma_log2_weight_denom;
    std::memcpy(table->lumaWeightFlags, header->luma_weight_l0_flag, sizeof table->lumaWeightFlags);
    std::memcpy(table->lumaWeight, header->luma_weight_l0, sizeof table->lumaWeight);
    std::memcpy(table->lumaOffset, header->luma_offset_l0, sizeof table->lumaOffset);
    std::memcpy(table->chromaWeightFlags, header->chroma_weight_l0_flag,
                sizeof table->chromaWeightFlags);
    std::memcpy(table->chromaWeight, header->chroma_weight_l0, sizeof table->chromaWeight);
    std::memcpy(table->chromaOffset, header->chroma_offset_l0, sizeof table->chromaOffset);
}

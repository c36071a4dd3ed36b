/*
 * Builds, reconfigures and tears down an H.264 encoder that codes one to several stacked layers,
 * and answers its simple setters and getters. Construction runs in a fixed order: check and take
 * the layer configurations, compute sizes, build pictures, then layers with their parameter sets,
 * then slices, since each stage reads what the earlier ones stored in the encoder record. A new
 * configuration either updates the stored settings in place or releases all three stages and
 * builds them again. Failure at a stage unwinds through the same release helpers, which cope with
 * half-built state through null pointers and ready flags. Setters and most getters take the
 * encoder's lock, while the nominal rates are published as atomics and read without it.
 */
#include "RuxH264Encoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "RuxH264EncDriver.h"
#include "RuxH264EncLayerSetup.h"
#include "RuxH264EncoderModule.h"
#include "RuxH264Status.h"
#include "RuxProcessor.h"
#include "RuxRandomBytes.h"

namespace
{
constexpr uint32_t kOk = RUX_H264_STATUS_Success;

// Counts the leading non-null entries. The bound is tested before the entry is read, so a full
// array needs no null terminator; a null array counts as 0, and entries after the first null are
// ignored.
uint32_t CountLayerCfgs(RuxH264EncSLyrCfg* const* sLyrCfgs)
{
    uint32_t n = 0;
    while (sLyrCfgs && n < RUX_H264_MAX_SLYRS && sLyrCfgs[n]) ++n;
    return n;
}

// Refuses what no later stage can work with: more than two quality layers (7) and the settings
// of RuxH264EncSLyrCfgCheck (1).
uint32_t CheckLayerCfgs(RuxH264EncSLyrCfg* const* sLyrCfgs, uint32_t n)
{
    // With n of 0 the loop does not run and the answer is success, so each caller decides what an
    // empty list means: construction fails on it, reconfiguration releases everything and
    // succeeds.
    for (uint32_t s = 0; s < n; ++s)
    {
        if (sLyrCfgs[s]->numQLyr > RUX_H264_MAX_QLYRS)
            return RUX_H264_STATUS_InvalidQualityLayer;
        if (RuxH264EncSLyrCfgCheck(sLyrCfgs[s]) != kOk)
            return RUX_H264_STATUS_InvalidValue;
    }
    return kOk;
}

// Called under the lock after the size, frame rate or layer count may have changed.
void PublishNominalRates(RuxH264Encoder* x)
{
    // Relaxed order is enough because each value is a number on its own and readers draw no
    // conclusion from it about other fields.
    x->nominalKbps.store(
        RuxH264EncoderNominalBitRate(x->cfg.width, x->cfg.height, x->frameRate, x->numSLyrs),
        std::memory_order_relaxed);
    x->nominalMaxKbps.store(
        RuxH264EncoderNominalMaxBitRate(x->cfg.width, x->cfg.height, x->frameRate, x->numSLyrs),
        std::memory_order_relaxed);
}

// Expects n to come from CountLayerCfgs and the entries to have passed CheckLayerCfgs, because it
// indexes the fixed arrays without a test. It also puts both pending bit rates of each layer back
// to 200, so a rebuild loses earlier values.
void TakeLayerCfgs(RuxH264Encoder* x, RuxH264EncSLyrCfg* const* sLyrCfgs, uint32_t n)
{
    for (uint32_t s = 0; s < n; ++s)
    {
        x->nextBitrate[s][0] = x->nextBitrate[s][1] = 200;
        RuxH264EncSLyrCfgCopy(&x->sLyrCfg[s], sLyrCfgs[s]);
    }
    x->numSLyrs = n;
}

// Rounds up to whole macroblocks of 16 samples: 720 gives 735 / 16 = 45, and 721 gives 46.
uint32_t CeilMb(uint32_t samples)
{
    return (samples + 15) / 16;
}

// Construction steps 7 and 8: the top size in macroblocks and every layer's sample size.
uint32_t LayerSizes(RuxH264Encoder* x)
{
    // Each one-to-two step halves the macroblock size once on the way down, so the top size must
    // be a multiple of 2 to the number of such steps. Layer 0 has nothing below it and is left
    // out.
    uint32_t doublings = 0;
    for (uint32_t s = 1; s < x->numSLyrs; ++s)
    {
        if (x->sLyrCfg[s].sMode > RUX_H264_SMODE_OneToTwo)
            return RUX_H264_STATUS_InvalidSize;
        doublings += x->sLyrCfg[s].sMode == RUX_H264_SMODE_OneToTwo;
    }
    // Example with three layers, two doublings and 1280x720: unit is 4, the width stays at 80
    // macroblocks and the height goes from 45 to 48, which halves exactly to 24 and 12.
    const uint32_t unit = 1u << doublings;
    const uint32_t mbWidth = (CeilMb(x->cfg.width) + unit - 1) / unit * unit;
    const uint32_t mbHeight = (CeilMb(x->cfg.height) + unit - 1) / unit * unit;
    // The sizes are stored in 16 bits just below, so larger ones are refused before the casts
    // could cut them.
    if (mbWidth > 0xFFFF || mbHeight > 0xFFFF)
        return RUX_H264_STATUS_InvalidSize;
    x->cfg.topMbWidth = static_cast<uint16_t>(mbWidth);
    x->cfg.topMbHeight = static_cast<uint16_t>(mbHeight);
    uint32_t width = x->cfg.width;
    uint32_t height = x->cfg.height;
    // Walks from the top layer down, because only the top size is given. Sample sizes are halved
    // separately from the padded macroblock sizes, so they keep the real picture area.
    for (uint32_t s = x->numSLyrs; s-- > 0;)
    {
        if (s > 0 && x->sLyrCfg[s].sMode != RUX_H264_SMODE_OneToTwo)
            return RUX_H264_STATUS_InvalidSize;
        // Rounding to even applies to the stored value only; the halving goes on from the
        // unrounded one. A width of 1366 gives layers of 1366, 682 (from 683) and 340 (from 341).
        x->sLyrCfg[s].width = width & ~1u;
        x->sLyrCfg[s].height = height & ~1u;
        width /= 2;
        height /= 2;
    }
    return kOk;
}

// Undoes BuildPictures completely or from any point where it stopped. Pointers are set to null
// afterwards, so a second call frees none of these blocks twice.
void ReleasePictures(RuxH264Encoder* x)
{
    RuxH264EncPreprocessDestruct_(x);
    for (RuxH264Picture*& picture : x->pictures)
        if (picture)
        {
            RuxH264PictureDestruct(picture);
            RuxDelete(x->allocator, picture);
            picture = nullptr;
        }
    // The size handed back must match the allocation, so it uses the stored analysisCount and not
    // the current configuration. BuildPictures sets the count before it allocates.
    if (x->analysis)
        RuxAllocatorDeallocate(x->allocator, x->analysis,
                               sizeof(RuxH264EncMbStats) * x->analysisCount);
    if (x->work)
        RuxAllocatorDeallocate(x->allocator, x->work, sizeof(uint32_t) * 120);
    x->analysis = nullptr;
    x->work = nullptr;
    x->picturesReady = 0;
}

// Allocates in a chain where each step runs only if the one before succeeded, then tests the last
// link once. It relies on the pointers being null on entry, as after the initial memset or
// ReleasePictures.
uint32_t BuildPictures(RuxH264Encoder* x)
{
    // These are the padded sizes: a 720 line picture rounded to 48 macroblocks gets 768 lines.
    const uint32_t width = 16u * x->cfg.topMbWidth;
    const uint32_t height = 16u * x->cfg.topMbHeight;
    for (uint32_t i = 0; i < 3; ++i)
    {
        x->pictures[i] = RuxNew<RuxH264Picture>(x->allocator);
        if (!x->pictures[i])
            break;
        // The first is the coding input picture, a view on the pre-processing pictures.
        if (i == 0)
            RuxH264PictureInitView(x->pictures[0], width, height);
        else if (!RuxH264PictureConstruct(x->pictures[i], width, height, false, true, x->allocator))
        {
            // A picture whose construction failed is deleted here and its slot cleared, so that
            // ReleasePictures does not destruct it.
            RuxDelete(x->allocator, x->pictures[i]);
            x->pictures[i] = nullptr;
            break;
        }
    }
    x->analysisCount = uint32_t{x->cfg.topMbWidth} * x->cfg.topMbHeight;
    // The loop stops at the first failure, so a non-null last picture proves that all three exist.
    if (x->pictures[2])
        x->analysis = static_cast<RuxH264EncMbStats*>(
            RuxAllocatorAllocate(x->allocator, sizeof(RuxH264EncMbStats) * x->analysisCount));
    if (x->analysis)
        x->work =
            static_cast<uint32_t*>(RuxAllocatorAllocate(x->allocator, sizeof(uint32_t) * 120));
    // A null work block stands for failure of any earlier allocation as well, since work is only
    // requested once analysis exists.
    if (!x->work || RuxH264EncPreprocessConstruct_(x) != kOk)
    {
        ReleasePictures(x);
        return RUX_H264_STATUS_MemoryAllocation;
    }
    std::memset(x->analysis, 0, sizeof(RuxH264EncMbStats) * x->analysisCount);
    std::memset(x->work, 0, sizeof(uint32_t) * 120);
    x->picturesReady = 1;
    return kOk;
}

// Goes over every possible slot and not numSQLyrs, because a build that fails while taking layers
// has not updated that count yet. Slices must be released first, as their lists hang from these
// layer records.
void ReleaseLayers(RuxH264Encoder* x)
{
    for (uint32_t k = 0; k < RUX_H264_MAX_SQ_LYRS; ++k)
    {
        if (x->sqLyr[k])
        {
            RuxMEHmeLyrsDestruct_(&x->sqLyr[k]->hmeLyr);
            RuxH264EncLayerBuffersDestruct(x->sqLyr[k]);
        }
        RuxDelete(x->allocator, x->sqLyr[k]);
        x->sqLyr[k] = nullptr;
        RuxDelete(x->allocator, x->rc[k]);
        x->rc[k] = nullptr;
        // The flag is set only once all buffers of the layer were constructed, so buffers that
        // never came to be are not destructed.
        if (x->paramSetNalReady[k])
            for (RuxDataBuffer& nal : x->paramSetNal[k]) RuxDataBufferDestruct(&nal);
        x->paramSetNalReady[k] = 0;
    }
    for (RuxH264Sps& sps : x->sps) RuxH264SpsClear(&sps);
    x->layersReady = 0;
}

// Gives the H.264 profile_idc for a layer's SPS. Layers above the lowest use a scalable profile;
// for the lowest, the 8x8 transform is tested first because it needs the High profile (100)
// whatever the entropy coder, and then CABAC decides between Main (77) and Baseline (66).
uint8_t ProfileIdc(const RuxH264Encoder* x, uint32_t k, uint32_t s, uint32_t q)
{
    if (k > 0)
        return 83;
    if (x->sLyrCfg[s].transform8x8)
        return 100;
    return x->sLyrCfg[s].qLyr[q].entropyCodingMode ? 77 : 66;
}

// Fills the layer's SPS and its one or two PPS in the encoder's arrays and points the layer at
// them. The layer owns neither. Its macroblock size must be set before this call, since the SPS is
// built from it.
void BuildParameterSets(RuxH264Encoder* x, sqLyrData* l, uint32_t k, uint32_t s, uint32_t q)
{
    const RuxH264EncQLyrCfg& qc = x->sLyrCfg[s].qLyr[q];
    const uint32_t maxRefs =
        RuxFrameListGetNumRefFrames(l->tMode) + (x->cfg.markAllFramesAsReference ? 2 : 0);
    RuxH264Sps* sps = &x->sps[k];
    RuxH264SpsConstructForLayer(sps, ProfileIdc(x, k, s, q), static_cast<uint8_t>(k),
                                qc.entropyCodingMode != 0, x->sLyrCfg[s].width,
                                x->sLyrCfg[s].height, l->mbWidth, l->mbHeight,
                                static_cast<uint8_t>(maxRefs), x->frameRate);
    // The flag tells a decoder whether frame numbers may be skipped. Above tMode 1 the value from
    // the SPS construction stands.
    if (l->tMode <= 1)
        sps->gaps_in_frame_num_value_allowed_flag = 0;
    // Equal values mean square samples, which need no entry. Otherwise aspect_ratio_idc 255
    // (Extended_SAR) is what makes a decoder read the explicit width and height that follow.
    if (x->cfg.sarWidth != x->cfg.sarHeight)
    {
        sps->vui_parameters_present_flag = 1;
        sps->vui.aspect_ratio_info_present_flag = 1;
        sps->vui.aspect_ratio_idc = 255;
        sps->vui.sar_width = x->cfg.sarWidth;
        sps->vui.sar_height = x->cfg.sarHeight;
    }
    const bool top = k + 1 == x->numSQLyrs;
    const uint8_t entropy = static_cast<uint8_t>(qc.entropyCodingMode);
    const int32_t qp = static_cast<int32_t>(qc.rc.initQp);
    const uint8_t id = static_cast<uint8_t>(k);
    // The mode fixes both ids and array slots. In mode 1 layer k takes ids 2k and 2k + 1, so layer
    // 1 has 2 and 3, stored in the slots of the same number. In the other modes layer 1 has only
    // id 1 but still sits in slot 2, which WriteParameterSetNals has to allow for.
    switch (x->cfg.ppsMode)
    {
        case 1:
            RuxH264EncPpsInit(&x->pps[2 * k], static_cast<uint8_t>(2 * k), id, entropy, qp, 0);
            RuxH264EncPpsInit(&x->pps[2 * k + 1], static_cast<uint8_t>(2 * k + 1), id, entropy, qp,
                              top ? 0 : 1);
            x->lastPpsId[k] = 2 * k + 1;
            break;
        case 2:
            RuxH264EncPpsInit(&x->pps[2 * k], id, id, entropy, qp, 0);
            x->lastPpsId[k] = k;
            break;
        default:
            RuxH264EncPpsInit(&x->pps[2 * k], id, id, entropy, qp, 1);
            x->lastPpsId[k] = k;
            break;
    }
    // One SPS per layer, with the layer index as its id; the PPS above refer to it by that id.
    x->spsId[k] = k;
    l->sps = sps;
    l->pps = &x->pps[2 * k];
}

// One SQ layer's record and rate-control record, filled from its configuration.
uint32_t TakeLayer(RuxH264Encoder* x, uint32_t k, uint32_t s, uint32_t q)
{
    // If only one of the two allocations succeeds, it stays in its slot and ReleaseLayers frees it
    // when BuildLayers sees the error.
    x->sqLyr[k] = RuxNew<sqLyrData>(x->allocator);
    x->rc[k] = RuxNew<RuxRC>(x->allocator);
    if (!x->sqLyr[k] || !x->rc[k])
        return RUX_H264_STATUS_MemoryAllocation;
    sqLyrData* l = x->sqLyr[k];
    const RuxH264EncSLyrCfg& sc = x->sLyrCfg[s];
    // Only the first quality layer of a spatial layer carries the configured size step; a further
    // one has the same size as the layer below it.
    l->sMode = q == 0 ? sc.sMode : uint32_t{RUX_H264_SMODE_OneToOne};
    l->tMode = sc.tMode;
    // The 8x8 transform is kept for the top spatial layer only, whatever the lower configurations
    // ask for.
    l->transform8x8 = s + 1 == x->numSLyrs ? sc.transform8x8 : 0;
    l->entropyCodingMode = sc.qLyr[q].entropyCodingMode;
    l->dependency_id = static_cast<uint8_t>(s);
    l->quality_id = static_cast<uint8_t>(q);
    // Every layer is for output: a receiver shows the highest layer it gets, and a decoder keeps
    // a picture marked otherwise from display.
    l->output_flag = 1;
    // The lowest layer predicts from no layer (its prefix NAL units say so, ITU-T H.264
    // G.7.4.1.1); the picture set-up decides it for the layers above.
    l->no_inter_layer_pred_flag = k == 0 ? 1 : 0;
    l->rc = x->rc[k];
    x->rateDivisor[k] = 1;
    return kOk;
}

// Serializes the SPS into buffer 0 and the layer's PPS into the buffers after it, so they can be
// sent without being written again. Needs lastPpsId of this layer and of the one below, which
// BuildParameterSets sets.
uint32_t WriteParameterSetNals(RuxH264Encoder* x, uint32_t k)
{
    // The sender's packets share these bytes and may outlive the encoder (and the aligned
    // allocator inside it), so they come from the allocator the encoder was given.
    for (RuxDataBuffer& nal : x->paramSetNal[k])
        if (!RuxDataBufferConstruct(&nal, RUX_H264_PARAM_SET_NAL_SIZE,
                                    x->alignedAllocator.underlying))
        {
            // Only the buffers before the failed one are undone here. The ready flag is still 0,
            // so ReleaseLayers will not touch them.
            for (RuxDataBuffer* built = x->paramSetNal[k]; built != &nal; ++built)
                RuxDataBufferDestruct(built);
            return RUX_H264_STATUS_MemoryAllocation;
        }
    // From here on ReleaseLayers owns the cleanup, and the error returns below can simply leave.
    x->paramSetNalReady[k] = 1;
    const bool annexB = x->cfg.startCodes != 0;
    // The count comes from the gap to the layer below. In mode 1 layer 1 starts at 1 + 1 = 2 and
    // ends at 3, giving two PPS; in the other modes it starts and ends at 1, giving one.
    const uint32_t firstPps = k == 0 ? 0 : x->lastPpsId[k - 1] + 1;
    x->numPps[k] = x->lastPpsId[k] + 1 - firstPps;
    // Checked before the loop because numPps is its upper bound and indexes paramSetNal.
    if (x->numPps[k] > RUX_H264_MAX_PPS_PER_SLYR)
        return RUX_H264_STATUS_PpsBufferTooSmall;
    for (uint32_t i = 0; i <= x->numPps[k]; ++i)
    {
        RuxDataBuffer& nal = x->paramSetNal[k][i];
        RuxBitstream bs;
        RuxBitstreamConstruct(&bs, nal.data, RUX_H264_PARAM_SET_NAL_SIZE);
        uint32_t bits = 0;
        if (i == 0)
        {
            bits = RuxPutSpsNalUnit(&bs, &x->sps[k], annexB);
        }
        else
        {
            // The PPS ids of a layer follow each other; ppsMode 0 and 2 give one per layer.
            const uint32_t id = firstPps + i - 1;
            RuxH264Pps* pps = x->cfg.ppsMode == 1 ? &x->pps[id] : &x->pps[2 * id];
            // BuildParameterSets does not pass the transform choice to the PPS, so it must be set
            // here, before the bits are written.
            pps->transform_8x8_mode_flag = x->sqLyr[k]->transform8x8 != 0;
            bits = RuxPutPpsRbsp(&bs, pps, annexB);
        }
        // The length is taken only after the overflow mark is ruled out, so a truncated parameter
        // set is never recorded as complete.
        if (bs.marks & RUX_BITSTREAM_OVERFLOW)
            return RUX_H264_STATUS_BufferTooSmall;
        // Rounds bits up to bytes: 83 bits take 11 bytes.
        nal.length = (bits + 7) / 8;
    }
    x->numParamSets[k] = x->numPps[k] + 1;
    return kOk;
}

// The scale of ITU-T H.264 G.8.6.3 from a scaled size to the reference size, in 1/65536.
uint32_t Scale(uint32_t reference, uint32_t scaled)
{
    // Half the divisor is added to round to nearest, and 64 bits keep the shift from overflowing.
    // From 640 down to 320 gives 32768, exactly one half; from 682 to 340 gives 32672. The scaled
    // size must not be 0.
    return static_cast<uint32_t>(((uint64_t{reference} << 16) + scaled / 2) / scaled);
}

// Records how to map this layer onto the one it predicts from. It needs refLayer, so it must not
// be called for the lowest layer. The scales use the sample sizes without the macroblock padding,
// which is stored beside them.
void BuildResampling(RuxH264Encoder* x, sqLyrData* l)
{
    const sqLyrData* ref = l->refLayer;
    RuxH264EncResampling& r = l->resampling;
    r.width = x->sLyrCfg[l->dependency_id].width;
    r.height = x->sLyrCfg[l->dependency_id].height;
    r.refWidth = x->sLyrCfg[ref->dependency_id].width;
    r.refHeight = x->sLyrCfg[ref->dependency_id].height;
    r.mbWidth = l->mbWidth;
    r.mbHeight = l->mbHeight;
    r.refMbWidth = ref->mbWidth;
    r.refMbHeight = ref->mbHeight;
    r.scaleX = Scale(r.refWidth, r.width);
    r.scaleY = Scale(r.refHeight, r.height);
}

// Builds in passes: records first, then sizes, links and parameter sets from the top down, then
// buffers and rate control, then resampling and the written parameter sets. It returns at the
// first error without cleaning up, which is why callers go through BuildLayers.
uint32_t BuildLayersInner(RuxH264Encoder* x)
{
    x->settingsChanged = 1;
    x->layersReady = 0;
    uint32_t k = 0;
    for (uint32_t s = 0; s < x->numSLyrs; ++s)
        for (uint32_t q = 0; q < x->sLyrCfg[s].numQLyr; ++q, ++k)
        {
            // Tested before TakeLayer, which writes into the fixed arrays at index k.
            if (k >= RUX_H264_MAX_SQ_LYRS)
                return RUX_H264_STATUS_InvalidSpatialQualityLayer;
            const uint32_t status = TakeLayer(x, k, s, q);
            if (status != kOk)
                return status;
        }
    // Counts spatial and quality layers together: two spatial layers with one quality layer each
    // give 2.
    x->numSQLyrs = k;
    if (x->gd)
        x->gd->numLayers = k;
    // Reached when there are layer configurations but none of them has a quality layer. The passes
    // below need a layer 0.
    if (k == 0)
        return RUX_H264_STATUS_MemoryAllocation;
    uint16_t idrPicId = 1;
    if (!x->cfg.oneBitIdrPicId)
    {
        uint8_t bytes[2] = {0, 0};
        x->random(bytes, sizeof bytes);
        // Joins two random bytes and keeps 13 bits, so the id lies in 0 to 8191: bytes 0x34 and
        // 0xF2 give 0xF234, masked to 0x1234. With oneBitIdrPicId the id stays 1. All layers share
        // the same value.
        idrPicId = static_cast<uint16_t>((bytes[0] | bytes[1] << 8) & 0x1FFF);
    }
    // Runs from the top down because each layer derives its macroblock size from the one above.
    for (uint32_t i = k; i-- > 0;)
    {
        sqLyrData* l = x->sqLyr[i];
        const uint32_t s = l->dependency_id;
        const uint32_t q = l->quality_id;
        l->idr_pic_id = idrPicId;
        l->pictureCount = 0;
        l->frame_num = 0;
        l->frameRate = x->frameRate;
        if (i + 1 < k)
        {
            sqLyrData* above = x->sqLyr[i + 1];
            if (above->tMode != l->tMode)
                return RUX_H264_STATUS_TemporalModeMismatch;
            // Neighbouring layers must differ by a factor of two. A second quality layer is
            // recorded as one-to-one in TakeLayer, so a configuration with one ends here with
            // InvalidSize.
            if (above->sMode != RUX_H264_SMODE_OneToTwo)
                return RUX_H264_STATUS_InvalidSize;
            // The halving leaves no remainder because LayerSizes rounded the top size to a
            // multiple of the total factor: 80x48 gives 40x24 and then 20x12.
            l->mbWidth = static_cast<uint16_t>(above->mbWidth / 2);
            l->mbHeight = static_cast<uint16_t>(above->mbHeight / 2);
            // Links both directions, so the layer above can find its reference for
            // BuildResampling.
            l->upperLayer = above;
            above->refLayer = l;
            above->predictFromLower = RuxIntraPredictFromBl1To2_;
        }
        else
        {
            l->mbWidth = x->cfg.topMbWidth;
            l->mbHeight = x->cfg.topMbHeight;
        }
        l->widthPx = 16u * l->mbWidth;
        l->heightPx = 16u * l->mbHeight;
        l->numMbs = uint32_t{l->mbWidth} * l->mbHeight;
        if (l->numMbs == 0 || l->numMbs > RUX_H264_MAX_LAYER_MBS)
            return RUX_H264_STATUS_InvalidSize;
        l->minNominalRate = RuxH264EncoderNominalBitRate(l->widthPx, l->heightPx, x->frameRate, 1);
        l->maxNominalRate =
            RuxH264EncoderNominalMaxBitRate(l->widthPx, l->heightPx, x->frameRate, 1);
        BuildParameterSets(x, l, i, s, q);
        // The motion search settings of the first temporal layer serve the whole layer.
        const RuxH264EncTLyrCfg& t0 = x->sLyrCfg[s].tLyr[0];
        l->meMethod = t0.me.search.meMethod;
        l->hmeNumLyrs = t0.me.hme.numLayers;
        l->sparseLevelX = t0.me.hme.sparseLevelX;
        l->sparseLevelY = t0.me.hme.sparseLevelY;
        l->bottomRangeX = t0.me.hme.bottomRangeX;
        l->bottomRangeY = t0.me.hme.bottomRangeY;
    }
    // A separate pass, because the layer buffers are sized by the frame number range of the SPS,
    // which the pass above filled in.
    for (uint32_t i = 0; i < k; ++i)
    {
        sqLyrData* l = x->sqLyr[i];
        // The SPS stores the exponent less 4, so a field of 0 means 16 frame numbers and 4 means
        // 256.
        const uint32_t maxFrameNum = 1u << (l->sps->log2_max_frame_num_minus4 + 4);
        if (!RuxH264EncLayerBuffersConstruct(l, maxFrameNum, x->allocator))
            return RUX_H264_STATUS_MemoryAllocation;
        // A layer smaller than the input codes its own picture, which the downscaling fills.
        if (l->widthPx != 16u * x->cfg.topMbWidth && !RuxH264EncLayerInputPictureConstruct(l))
            return RUX_H264_STATUS_MemoryAllocation;
        const RuxH264RcCfg& rcCfg = x->sLyrCfg[l->dependency_id].qLyr[l->quality_id].rc;
        l->initQp = l->pQp = static_cast<uint8_t>(rcCfg.initQp);
        l->rcMethod = rcCfg.rcMethod;
        RuxRCConstruct(l->rc, l, x->numSLyrs, x->numSQLyrs);
        // The limits are written after RuxRCConstruct so that nothing it sets can replace them.
        l->rc->minQp = static_cast<int32_t>(rcCfg.minQp);
        l->rc->maxQp = static_cast<int32_t>(rcCfg.maxQp);
    }
    // Hierarchical motion search data is built for the lowest layer only, and only when its method
    // is 2. Its size is two units per macroblock side, one for every 8 samples: 20 macroblocks
    // give 40.
    sqLyrData* lowest = x->sqLyr[0];
    lowest->hmeLyr.allocator = x->allocator;
    lowest->hmeLyr.width = 2u * lowest->mbWidth;
    lowest->hmeLyr.height = 2u * lowest->mbHeight;
    if (lowest->meMethod == 2 &&
        RuxMEHmeLyrsConstruct_(
            &lowest->hmeLyr, lowest->hmeLyr.width, lowest->hmeLyr.height, lowest->sparseLevelX,
            lowest->sparseLevelY, static_cast<int32_t>(lowest->bottomRangeX),
            static_cast<int32_t>(lowest->bottomRangeY), lowest->hmeNumLyrs, x->allocator) != kOk)
        return RUX_H264_STATUS_MemoryAllocation;
    for (uint32_t i = 0; i < k; ++i)
    {
        if (i > 0)
            BuildResampling(x, x->sqLyr[i]);
        const uint32_t status = WriteParameterSetNals(x, i);
        if (status != kOk)
            return status;
    }
    sqLyrData* base = x->sqLyr[0];
    // The period is adjusted to the macroblock count of the lowest layer, and the result goes back
    // into the encoder as well, so a later rebuild starts from the adjusted value.
    x->intraRefreshPeriod = RuxH264AdjustIntraRefreshCycle(base->numMbs, x->intraRefreshPeriod);
    base->intraRefreshPeriod = x->intraRefreshPeriod;
    // Set last, so the flag means that all the steps above succeeded. SetEncCfgsLocked keeps
    // existing layers only when it is set.
    x->layersReady = 1;
    return kOk;
}

// Wraps the inner build so that each of its error returns leaves no layer behind.
uint32_t BuildLayers(RuxH264Encoder* x)
{
    const uint32_t status = BuildLayersInner(x);
    if (status != kOk)
        ReleaseLayers(x);
    return status;
}

uint32_t BuildSlices(RuxH264Encoder* x)
{
    return RuxH264EncSliceTasksConstruct_(x);
}

void ReleaseSlices(RuxH264Encoder* x)
{
    RuxH264EncSliceTasksDestruct_(x);
}

// Must run after BuildSlices, because it writes the chosen function into the context of each
// existing slice, and again after a rebuild, which makes new slices.
void InstallInverseTransform(RuxH264Encoder* x)
{
    x->idct = RuxH264SelectIdct4x4(RuxProcessorHasSse());
    x->sseSliceKernels = 1;
    for (uint32_t k = 0; k < x->numSQLyrs; ++k)
        for (uint32_t i = 0; i < x->sqLyr[k]->sliceListCount; ++i)
            x->sqLyr[k]->sliceList[i].context.invTransform4x4 = x->idct;
}

// Replaces a weight of 0 by a default: 100 for the lowest layer and 200 for those above. Non-zero
// weights stay. k runs over spatial and quality layers together, so only the very first layer gets
// 100.
void SetZeroWeights(RuxH264Encoder* x)
{
    uint32_t k = 0;
    for (uint32_t s = 0; s < x->numSLyrs; ++s)
        for (uint32_t q = 0; q < x->sLyrCfg[s].numQLyr; ++q, ++k)
            if (x->sLyrCfg[s].qLyr[q].rc.weight == 0)
                x->sLyrCfg[s].qLyr[q].rc.weight = k == 0 ? 100 : 200;
}

// The gd object outlives a rebuild, so its flags and levels must be brought in line with the new
// layers. Needs at least one layer, since numSQLyrs - 1 would wrap at 0.
void ApplyGdAfterRebuild(RuxH264Encoder* x)
{
    RuxGd* gd = x->gd;
    RuxGdResetClassFlags(gd);
    gd->active = x->cfg.gd.enable;
    RuxGdSetLowestTemporalLevel(gd, x->cfg.gd.lowestTemporalLevel);
    std::copy(std::begin(x->cfg.gd.degradeQp), std::end(x->cfg.gd.degradeQp), gd->degradeQp);
    std::copy(std::begin(x->cfg.gd.fastDegradeQp), std::end(x->cfg.gd.fastDegradeQp),
              gd->fastDegradeQp);
    std::copy(std::begin(x->cfg.gd.upgradeQp), std::end(x->cfg.gd.upgradeQp), gd->upgradeQp);
    RuxGdResetSizeSignal(gd);
    const uint32_t top = x->numSQLyrs - 1;
    const bool thin = x->cfg.gd.enable && x->cfg.thinTopLayer == 1;
    // At most one limit is raised, and only for the top layer. With three layers the lowest levels
    // are 0, 0, 1 and the highest all 0; with thin they swap, to lowest 0, 0, 0 and highest 0, 0,
    // 1. A single layer without thin keeps 0 for both.
    for (uint32_t k = 0; k <= top; ++k)
    {
        RuxGdSetLowestSpatialLevel(gd, k, k == top && !thin && top > 0 ? 1 : 0);
        RuxGdSetHighestSpatialLevel(gd, k, k == top && thin ? 1 : 0);
    }
}
}  // namespace

RuxH264Encoder* RuxH264EncoderConstruct(RuxH264Encoder* x, const RuxH264EncCfg* cfg,
                                        RuxH264EncSLyrCfg* const* sLyrCfgs, RuxAllocator* allocator)
{
    return RuxH264EncoderConstructWithRandom_(x, cfg, sLyrCfgs, allocator, RuxRandomGetBytes);
}

// Builds the encoder in memory the caller provides and returns x, or null after undoing
// everything. The memory itself is never freed here. A null random falls back to
// RuxRandomGetBytes.
RuxH264Encoder* RuxH264EncoderConstructWithRandom_(RuxH264Encoder* x, const RuxH264EncCfg* cfg,
                                                   RuxH264EncSLyrCfg* const* sLyrCfgs,
                                                   RuxAllocator* allocator,
                                                   RuxH264EncRandomFn random)
{
    if (!x)
        return nullptr;
    // The release helpers depend on this: null pointers and zero flags tell them what was never
    // built, so one failure path serves all stages.
    std::memset(static_cast<void*>(x), 0, sizeof *x);
    // Stored before the first object is made, so a failed lock or semaphore already has its reason
    // recorded. Null is the only direct sign of failure.
    x->lastStatus = RUX_H264_STATUS_MemoryAllocation;
    if (!RuxMutexConstruct(&x->lock))
        return nullptr;
    if (!RuxSemaphoreConstruct(&x->handOff, 0))
    {
        RuxMutexDestruct(&x->lock);
        return nullptr;
    }
    if (!RuxPlainMutexConstruct(&x->taskLock))
    {
        RuxSemaphoreDestruct(&x->handOff);
        RuxMutexDestruct(&x->lock);
        return nullptr;
    }
    RuxMutexGuard guard(&x->lock);
    x->lastStatus = kOk;
    x->random = random ? random : RuxRandomGetBytes;
    // Wraps the given allocator to align to 16 bytes. Almost everything below is allocated through
    // x->allocator, so the wrapper must outlive all of it.
    RuxAlignedAllocatorConstruct(&x->alignedAllocator, 16, allocator);
    x->allocator = RuxAlignedAllocatorGetAllocator(&x->alignedAllocator);
    RuxH264EncCfgConstructDefault(&x->cfg);
    RuxH264EncCfgAssign(&x->cfg, cfg);
    for (RuxH264EncSLyrCfg& slyr : x->sLyrCfg) RuxH264EncSLyrCfgConstructDefault(&slyr);

    const uint32_t n = CountLayerCfgs(sLyrCfgs);
    // An empty layer list is refused with the memory status here, although SetEncCfgs accepts one.
    uint32_t status = n == 0 ? RUX_H264_STATUS_MemoryAllocation : CheckLayerCfgs(sLyrCfgs, n);
    if (status == kOk)
    {
        TakeLayerCfgs(x, sLyrCfgs, n);
        x->totalBitrate = 600;
        x->intraRefreshOn = 0;
        x->intraRefreshPeriod = 0;
        status = LayerSizes(x);
    }
    if (status == kOk)
    {
        // Must be set before BuildLayers, which puts the frame rate into each SPS and into the
        // nominal rates of the layers.
        x->frameRate = 30;
        x->numSlices = x->cfg.numThreads;
        status = BuildPictures(x);
    }
    if (status == kOk)
    {
        for (auto& row : x->packetOverhead) std::fill(std::begin(row), std::end(row), 416u);
        // Created before the layers because BuildLayersInner stores the layer count in it.
        x->gd = RuxNew<RuxGd>(x->allocator);
        if (x->gd)
            RuxGdConstruct(x->gd, RUX_GD_MAX_LAYERS);
        status = x->gd ? BuildLayers(x) : RUX_H264_STATUS_MemoryAllocation;
    }
    if (status == kOk)
        status = BuildSlices(x);
    if (status == kOk)
    {
        InstallInverseTransform(x);
        x->scalabilityInfoReady =
            RuxH264ScalabilityInfoConstruct(&x->scalabilityInfo, 24, x->allocator) != nullptr;
        status = x->scalabilityInfoReady ? kOk : RUX_H264_STATUS_MemoryAllocation;
    }
    if (status == kOk)
    {
        // The first picture has to be an IDR, since a decoder has nothing to predict from yet.
        x->forceIntra = 1;
        x->resetTl0AtIdr = 1;
        // The picture entry hands the GD settings over before every picture; here only the top
        // layer's highest spatial level is set.
        RuxGdSetHighestSpatialLevel(x->gd, x->numSQLyrs - 1, 0);
        PublishNominalRates(x);
        return x;
    }
    x->lastStatus = status;
    // Slices go before layers, because they are reached through the layer records.
    ReleaseSlices(x);
    ReleaseLayers(x);
    RuxDelete(x->allocator, x->gd);
    x->gd = nullptr;
    ReleasePictures(x);
    // The lock has to be released before it is destroyed, and the guard must not unlock it again
    // on return.
    guard.Unlock();
    RuxPlainMutexDestruct(&x->taskLock);
    RuxSemaphoreDestruct(&x->handOff);
    RuxMutexDestruct(&x->lock);
    RuxAlignedAllocatorDestruct(&x->alignedAllocator);
    return nullptr;
}

// Releases what the encoder owns but not x itself. No other thread may use the encoder any more,
// since its locks are destroyed here. Null is ignored.
void RuxH264EncoderDestruct(RuxH264Encoder* x)
{
    if (!x)
        return;
    {
        // The inner block ends the guard's life before the mutex is destructed below.
        RuxMutexGuard guard(&x->lock);
        ReleaseSlices(x);
        ReleaseLayers(x);
        ReleasePictures(x);
        if (x->scalabilityInfoReady)
            RuxH264ScalabilityInfoDestruct(&x->scalabilityInfo);
        x->scalabilityInfoReady = 0;
        if (x->gd)
            RuxGdClearCallback(x->gd);
        RuxDelete(x->allocator, x->gd);
        x->gd = nullptr;
        x->packetOverheadCallback = nullptr;
    }
    RuxMutexDestruct(&x->lock);
    RuxPlainMutexDestruct(&x->taskLock);
    RuxSemaphoreDestruct(&x->handOff);
    // Last, because the releases above return their memory through this allocator.
    RuxAlignedAllocatorDestruct(&x->alignedAllocator);
}

namespace
{
// Applies a new configuration under the caller's lock. It refuses bad input before changing
// anything, then takes the settings that need no rebuild and decides between keeping the layers
// and building them anew. After an error in the rebuild, nothing of the old pictures, slices or
// layers is left.
uint32_t SetEncCfgsLocked(RuxH264Encoder* x, const RuxH264EncCfg* cfg,
                          RuxH264EncSLyrCfg* const* sLyrCfgs, bool* rebuilt)
{
    if (cfg->codecVersion > 3)
        return RUX_H264_STATUS_UnsupportedCodecVersion;
    const uint32_t n = CountLayerCfgs(sLyrCfgs);
    const uint32_t refused = CheckLayerCfgs(sLyrCfgs, n);
    if (refused != kOk)
        return refused;
    // Stays false on each path but a completed rebuild, including the one without layers. A
    // refusal above leaves the caller's value untouched.
    if (rebuilt)
        *rebuilt = false;
    // A pending IDR (construction, an earlier rebuild, a picture cut short) is still owed to the
    // decoder when the layers are kept; a rebuild forces one anyway.
    x->cfg.startCodes = cfg->startCodes;
    RuxH264EncImageProcessCfgAssign(&x->cfg.preprocessing, &cfg->preprocessing);
    x->cfg.multipleReferenceFrames = cfg->multipleReferenceFrames;
    x->cfg.backgroundRefresh = cfg->backgroundRefresh;
    x->cfg.computeAdaptation = cfg->computeAdaptation;
    x->settingsChanged = 1;

    const RuxH264EncCfg& old = x->cfg;
    // Compares what pictures, slices and parameter sets were built from; one difference forces a
    // rebuild. So does layersReady of 0, after a failed rebuild or an empty configuration. The
    // fields already copied above are not part of the test.
    bool keep = old.numThreads == cfg->numThreads && old.width == cfg->width &&
                old.height == cfg->height && old.windowSharing == cfg->windowSharing &&
                old.ppsMode == cfg->ppsMode &&
                old.markAllFramesAsReference == cfg->markAllFramesAsReference &&
                old.oneBitIdrPicId == cfg->oneBitIdrPicId && old.sarWidth == cfg->sarWidth &&
                old.sarHeight == cfg->sarHeight && old.codecVersion == cfg->codecVersion &&
                n == x->numSLyrs && x->layersReady;
    for (uint32_t s = 0; keep && s < n; ++s)
    {
        const RuxH264EncSLyrCfg& now = x->sLyrCfg[s];
        const RuxH264EncSLyrCfg& given = *sLyrCfgs[s];
        keep = now.sMode == given.sMode && now.numQLyr == given.numQLyr && now.tMode == given.tMode;
        for (uint32_t q = 0; keep && q < now.numQLyr; ++q)
            keep = now.qLyr[q].entropyCodingMode == given.qLyr[q].entropyCodingMode;
    }
    if (keep)
    {
        // The macroblock sizes are computed by LayerSizes and not given by the caller, so they are
        // carried across the assignment.
        const uint16_t topMbWidth = x->cfg.topMbWidth;
        const uint16_t topMbHeight = x->cfg.topMbHeight;
        RuxH264EncCfgAssign(&x->cfg, cfg);
        x->cfg.topMbWidth = topMbWidth;
        x->cfg.topMbHeight = topMbHeight;
        for (uint32_t s = 0; s < n; ++s)
        {
            RuxH264EncSLyrCfg& now = x->sLyrCfg[s];
            const RuxH264EncSLyrCfg& given = *sLyrCfgs[s];
            now.transform8x8 = given.transform8x8;
            for (uint32_t q = 0; q < now.numQLyr; ++q)
            {
                const RuxH264RcCfg& rc = given.qLyr[q].rc;
                // Only a warning; the range is still taken. Limits of 24 and 38 differ by 14 and
                // are logged, 24 and 39 are not.
                if (rc.maxQp - rc.minQp <= 14)
                    RUX_LOG(RUX_LOG_WARNING, g_ruxH264EncoderSettingsLogCategory,
                            "sLyr = %u QLyr = %u, maxQP - minQP = %u < %u; Graceful Degradation "
                            "might not work properly.",
                            s, q, rc.maxQp - rc.minQp, 15u);
                now.qLyr[q].rc = rc;
                now.qLyr[q].subjective = given.qLyr[q].subjective;
                now.qLyr[q].subjectiveImprovement2 = given.qLyr[q].subjectiveImprovement2;
            }
            for (uint32_t t = 0; t < RuxH264EncSLyrCfgGetNumTLyrs(&given); ++t)
                now.tLyr[t] = given.tLyr[t];
        }
        SetZeroWeights(x);
        return kOk;
    }

    // Everything is released before the configuration is overwritten, slices ahead of the layers
    // they hang from.
    ReleasePictures(x);
    ReleaseSlices(x);
    ReleaseLayers(x);
    const uint16_t topMbWidth = x->cfg.topMbWidth;
    const uint16_t topMbHeight = x->cfg.topMbHeight;
    RuxH264EncCfgAssign(&x->cfg, cfg);
    x->cfg.topMbWidth = topMbWidth;
    x->cfg.topMbHeight = topMbHeight;
    // No layers is a valid request: the encoder stays alive with nothing built, and the next call
    // with layers takes the rebuild path because layersReady is 0.
    if (n == 0)
    {
        x->numSLyrs = 0;
        x->numSQLyrs = 0;
        return kOk;
    }
    TakeLayerCfgs(x, sLyrCfgs, n);
    // On failure here nothing new has been built yet, so there is nothing to release.
    x->lastStatus = LayerSizes(x);
    if (x->lastStatus != kOk)
        return x->lastStatus;
    x->numSlices = x->cfg.numThreads;
    uint32_t status = BuildPictures(x);
    if (status == kOk)
        status = BuildLayers(x);
    if (status == kOk)
        status = BuildSlices(x);
    if (status != kOk)
    {
        ReleaseSlices(x);
        ReleaseLayers(x);
        ReleasePictures(x);
        x->lastStatus = status;
        return status;
    }
    InstallInverseTransform(x);
    if (rebuilt)
        *rebuilt = true;
    // The new layers share no reference pictures with the old ones, so coding must restart with an
    // IDR.
    x->forceIntra = 1;
    x->levelsIncomplete = 0;
    // Has to follow BuildLayers, since it reads the new layer count.
    ApplyGdAfterRebuild(x);
    x->settingsChanged = 1;
    SetZeroWeights(x);
    return kOk;
}
}  // namespace

// Runs the change under the lock. rebuilt may be null; cfg may not, as it is read at once.
uint32_t RuxH264EncoderSetEncCfgs(RuxH264Encoder* x, const RuxH264EncCfg* cfg,
                                  RuxH264EncSLyrCfg* const* sLyrCfgs, bool* rebuilt)
{
    if (!x)
        return RUX_H264_STATUS_InvalidCodec;
    RuxMutexGuard guard(&x->lock);
    const uint32_t status = SetEncCfgsLocked(x, cfg, sLyrCfgs, rebuilt);
    // Done on failure too, because size and layer count may have changed before the error.
    PublishNominalRates(x);
    return status;
}

// Takes no lock, so it does not wait for a running reconfiguration. Read together with the
// maximum, the two values can come from different updates.
uint32_t RuxH264EncoderGetNominalBitRate(RuxH264Encoder* x)
{
    return x->nominalKbps.load(std::memory_order_relaxed);
}

uint32_t RuxH264EncoderGetNominalMaxBitRate(RuxH264Encoder* x)
{
    return x->nominalMaxKbps.load(std::memory_order_relaxed);
}

// Accepts 1 to 122. An unchanged rate leaves settingsChanged alone, and a new one does not rebuild
// the layers here.
uint32_t RuxH264EncoderSetFrameRate(RuxH264Encoder* x, uint32_t fps)
{
    RuxMutexGuard guard(&x->lock);
    // Above 122 the rate is refused like 0, not reported as taken.
    if (fps == 0 || fps > 122)
        return RUX_H264_STATUS_InvalidValue;
    if (fps != x->frameRate)
    {
        x->frameRate = fps;
        x->settingsChanged = 1;
        PublishNominalRates(x);
    }
    return kOk;
}

// Sets the total for all layers in kbit/s. 0 is refused and the old value stays.
uint32_t RuxH264EncoderSetBitRate(RuxH264Encoder* x, uint32_t kbps)
{
    RuxMutexGuard guard(&x->lock);
    if (kbps == 0)
        return RUX_H264_STATUS_InvalidValue;
    if (kbps != x->totalBitrate)
    {
        x->totalBitrate = kbps;
        x->settingsChanged = 1;
    }
    return kOk;
}

// Changes the QP limits of one spatial layer and keeps its initial QP. s is checked against the
// fixed range 0 to 2 and not against the layers in use, and only quality layer 0 is accepted.
uint32_t RuxH264EncoderSetQp(RuxH264Encoder* x, uint32_t s, uint32_t q, uint32_t minQp,
                             uint32_t maxQp)
{
    if (s > 2)
        return RUX_H264_STATUS_InvalidSpatialLayer;
    if (q != 0)
        return RUX_H264_STATUS_InvalidQualityLayer;
    RuxMutexGuard guard(&x->lock);
    x->settingsChanged = 1;
    if (maxQp - minQp <= 14)
        RUX_LOG(RUX_LOG_WARNING, g_ruxH264EncoderSettingsLogCategory,
                "maxQP - minQP = %u < %u; Graceful Degradation might not work properly.",
                maxQp - minQp, 15u);
    RuxH264RcCfg& rc = x->sLyrCfg[s].qLyr[0].rc;
    // Whatever reason RuxH264RcCfgSetQp gives for a refusal, the caller sees InvalidValue.
    return RuxH264RcCfgSetQp(&rc, rc.initQp, minQp, maxQp) == kOk
               ? kOk
               : static_cast<uint32_t>(RUX_H264_STATUS_InvalidValue);
}

namespace
{
// The thresholds once went unlocked and answered 0 for a refused temporal id.
uint32_t SetGdThreshold(RuxH264Encoder* x, uint32_t (RuxH264GdCfg::*array)[4], uint32_t t,
                        uint32_t qp)
{
    // The member pointer picks which of the three threshold arrays to write, so the public setters
    // share one set of checks. t is limited to 3 because the arrays hold four entries. Only the
    // stored configuration changes here.
    if (!x)
        return RUX_H264_STATUS_InvalidCodec;
    if (t > 3)
        return RUX_H264_STATUS_InvalidTemporalLayer;
    RuxMutexGuard guard(&x->lock);
    (x->cfg.gd.*array)[t] = qp;
    return kOk;
}
}  // namespace

uint32_t RuxH264EncoderSetGdDegradeQp(RuxH264Encoder* x, uint32_t t, uint32_t qp)
{
    return SetGdThreshold(x, &RuxH264GdCfg::degradeQp, t, qp);
}

uint32_t RuxH264EncoderSetGdFastDegradeQp(RuxH264Encoder* x, uint32_t t, uint32_t qp)
{
    return SetGdThreshold(x, &RuxH264GdCfg::fastDegradeQp, t, qp);
}

uint32_t RuxH264EncoderSetGdUpgradeQp(RuxH264Encoder* x, uint32_t t, uint32_t qp)
{
    return SetGdThreshold(x, &RuxH264GdCfg::upgradeQp, t, qp);
}

// Accepts levels 0 to 3. A null encoder gives InvalidValue here, where the threshold setters give
// InvalidCodec.
uint32_t RuxH264EncoderSetGdLowestTemporalLevel(RuxH264Encoder* x, uint32_t l)
{
    if (!x)
        return RUX_H264_STATUS_InvalidValue;
    if (l > 3)
    {
        RUX_LOG(RUX_LOG_WARNING, g_ruxH264EncoderStsLogCategory,
                "RuxH264EncoderSetGdLowestTemporalLevel : temporal level not valid l = %d",
                static_cast<int>(l));
        return RUX_H264_STATUS_InvalidValue;
    }
    RuxMutexGuard guard(&x->lock);
    x->cfg.gd.lowestTemporalLevel = l;
    return kOk;
}

// The lock makes the getters wait for a reconfiguration in progress, so they do not see a
// half-changed state. The count is 0 after a configuration without layers.
uint32_t RuxH264EncoderGetNumSLyrs(RuxH264Encoder* x)
{
    RuxMutexGuard guard(&x->lock);
    return x->numSLyrs;
}

uint32_t RuxH264EncoderGetNumSQLyrs(RuxH264Encoder* x)
{
    RuxMutexGuard guard(&x->lock);
    return x->numSQLyrs;
}

// The configured width in samples, not the padded one.
uint32_t RuxH264EncoderGetWidth(RuxH264Encoder* x)
{
    RuxMutexGuard guard(&x->lock);
    return x->cfg.width;
}

uint32_t RuxH264EncoderGetHeight(RuxH264Encoder* x)
{
    RuxMutexGuard guard(&x->lock);
    return x->cfg.height;
}

uint32_t RuxH264EncoderGetFrameRate(RuxH264Encoder* x)
{
    RuxMutexGuard guard(&x->lock);
    return x->frameRate;
}

uint32_t RuxH264EncoderGetMaxSLyrs(RuxH264Encoder*)
{
    return RUX_H264_MAX_SLYRS;
}

// Reads without the lock, unlike the getters above.
uint32_t RuxH264EncoderGetActiveCodecVersion(RuxH264Encoder* x)
{
    RUX_ASSERT(x);
    return x->cfg.codecVersion;
}

uint8_t RuxH264EncoderIsFrameDroppedByGd(RuxH264Encoder* x)
{
    RuxMutexGuard guard(&x->lock);
    return x->droppedNow;
}

uint32_t RuxH264EncoderGetAgeBasedEncodingMode(RuxH264Encoder*)
{
    return 0;
}

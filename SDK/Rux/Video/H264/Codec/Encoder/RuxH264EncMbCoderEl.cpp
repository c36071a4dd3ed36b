#include "RuxH264EncMbCoderEl.h"

#include <cstring>

#include "RuxH264EncMbCoder.h"
#include "RuxH264EncMotionComp.h"
#include "RuxH264EncTransQuant.h"
#include "RuxH264InterLayerPred.h"
#include "RuxH264MotionDecisionEl.h"
#include "RuxH264MvPred.h"
#include "RuxH264TransQuant.h"

namespace
{
// What the coding steps of one macroblock share.
struct ElMb
{
    sqLyrData* layer;
    RuxH264EncSlice* slice;
    RuxH264MbInfo* mb;
    RuxH264MbAnalysis* analysis;
    uint8_t availability;
    uint32_t qp;
    RuxH264EncMbAreas areas;
};

// Whether the layer's switch asks for the 8x8 transform and the macroblock may use it.
uint8_t Transform8x8Wanted(const ElMb& w)
{
    return w.layer->transform8x8 != 0 && w.slice->transform8x8Permitted ? 1 : 0;
}

// Inter-layer intra prediction from the reference layer's reconstruction.
void CodeIntraBl(const ElMb& w)
{
    sqLyrData* layer = w.layer;
    const sqLyrData* ref = layer->refLayer;
    RuxH264SliceContext* ctx = &w.slice->context;
    RuxH264MbInfo* mb = w.mb;
    uint8_t transform8x8 = Transform8x8Wanted(w);
    if (ctx->sliceHeader.slice_type == RUX_CODEC_SLICE_EP)
        mb->partition = 5;
    // The flag must be the one the slice header sends: the decoder upsamples with it.
    layer->predictFromLower(&layer->resampling, ref->intraPicture, ref->mbs, ref->mbWidth,
                            ref->mbHeight, ctx, layer->constrained_intra_resampling_flag != 0);
    // Always reconstructed, whatever the layer's flag: the neighbours' inter-layer intra
    // prediction and the layer above read these samples.
    RuxTransQuantReconMbSse2_(w.areas.source, w.areas.coef, w.areas.residual, w.areas.recon, ctx,
                              w.qp, mb->qpC, 1, &transform8x8, layer->meSearch.coeffCostRule, 1);
    mb->transform8x8 = transform8x8;
    if (layer->upperLayer)
        RuxH264EncKeepIntraForUpper(layer, mb, w.areas.recon);
}

// The upsampled residual of the reference layer corrects the prediction when it brings the luma
// closer to the source.
bool DecideResidualPrediction(const ElMb& w)
{
    const sqLyrData* ref = w.layer->refLayer;
    RuxH264SliceContext* ctx = &w.slice->context;
    // The reference layer's residual picture holds its accumulated residual (its own plus what it
    // predicted from the layer below), the one the decoder rebuilds.
    if (!RuxResampleResidues1To2_(&w.layer->resampling, ref->resPicture, ref->mbs, ref->mbWidth,
                                  ctx))
        return false;
    return RuxH264EncResidualPredictionPays(w.areas.source.y, w.areas.source.lumaStride, ctx->predY,
                                            ctx->blResY);
}

// A P_L0_16x16 macroblock on reference 0 whose vector is the P_Skip prediction and which sends
// nothing is exactly what P_Skip gives.
void TurnIntoSkip(const ElMb& w)
{
    const RuxH264SliceContext* ctx = &w.slice->context;
    RuxH264MbInfo* mb = w.mb;
    if (ctx->cbpY != 0 || ctx->cbpC != 0 || mb->residualPrediction || mb->partition != 0 ||
        mb->refIdx[0] != 0)
        return;
    int16_t skipMv[2] = {};
    RuxH264PredictMvPSkip(w.slice->me.mvCache, w.slice->me.refIdxCache, w.availability, skipMv);
    if (skipMv[0] != mb->mv[0][0] || skipMv[1] != mb->mv[0][1])
        return;
    mb->mbType = RUX_H264_MB_P_SKIP;
    mb->partition = 9;
}

void CodeInter(const ElMb& w)
{
    sqLyrData* layer = w.layer;
    RuxH264EncSlice* slice = w.slice;
    RuxH264SliceContext* ctx = &slice->context;
    RuxH264MbInfo* mb = w.mb;
    std::memset(mb->motionPredictionFlags, 1, sizeof mb->motionPredictionFlags);

    RuxH264LoadMbNeighboursL0(mb, w.availability, layer->mbWidth, slice->me.mvCache,
                              slice->me.refIdxCache);
    uint32_t cost = RUX_H264_ENC_COST_UNAVAILABLE;
    RuxMEInterDecisionEl_(&slice->me, layer, slice, mb, w.analysis, RuxMELambdaTable[w.qp],
                          w.availability, &cost);
    if (layer->svcToolsOff & RUX_H264_ENC_SVC_BASE_MODE)
        mb->base_mode_flag = 0;
    // Without motion prediction the record update differences every vector against the spatial
    // predictor, as the decoder will.
    if (layer->svcToolsOff & RUX_H264_ENC_SVC_MOTION_PREDICTION)
        std::memset(mb->motionPredictionFlags, 0, sizeof mb->motionPredictionFlags);
    // The kind follows the partitioning the decision settled: a P_Skip it chose is sent as one
    // (with the vector the decoder will predict), and an inherited P_Skip that it refined is not.
    if (mb->partition == 9)
    {
        mb->mbType = RUX_H264_MB_P_SKIP;
        RuxH264PredictMvPSkip(slice->me.mvCache, slice->me.refIdxCache, w.availability,
                              slice->me.mvPSkip[0]);
    }
    else if (mb->mbType == RUX_H264_MB_P_SKIP)
        mb->mbType = RUX_H264_MB_INFERRED_INTER;
    RuxMEUpdateMBStruct_(layer->mvLimitX[ctx->mbX], layer->mvLimitY[ctx->mbY], slice, mb, 1);
    RuxMEMotionCompensate_(layer, slice, mb, layer->frameList->refPicList0, ctx->predY, 16,
                           ctx->predU, ctx->predV, 8, true);

    uint8_t transform8x8 = Transform8x8Wanted(w);
    if (mb->mbType == RUX_H264_MB_P_SKIP)
    {
        // Nothing is sent, so nothing may be coded: the prediction is the reconstruction.
        std::memset(ctx->coefY, 0, sizeof ctx->coefY);
        std::memset(ctx->coefU, 0, sizeof ctx->coefU);
        std::memset(ctx->coefV, 0, sizeof ctx->coefV);
        std::memset(ctx->dcU, 0, sizeof ctx->dcU);
        std::memset(ctx->dcV, 0, sizeof ctx->dcV);
        ctx->cbpY = ctx->cbpC = 0;
        transform8x8 = 0;
    }
    else
    {
        const bool residualTool = (layer->svcToolsOff & RUX_H264_ENC_SVC_RESIDUAL_PREDICTION) == 0;
        mb->residualPrediction = residualTool && DecideResidualPrediction(w) ? 1 : 0;
        RuxCalculateResiduesInterSse2_(w.areas.source, ctx, mb->residualPrediction != 0);
        RuxTransQuantMbSse2_(ctx, w.qp, mb->qpC, 0, &transform8x8, layer->meSearch.coeffCostRule);
        if (ctx->cbpY == 0)
            transform8x8 = 0;
        TurnIntoSkip(w);
    }
    mb->transform8x8 = transform8x8;
    if (!layer->reconstruct)
        return;
    RuxDequantReconInterSse2_(w.areas.coef, w.areas.residual, w.areas.recon, ctx, w.qp, mb->qpC,
                              transform8x8 != 0, mb->residualPrediction != 0);
    RuxH264EncResidualNonZero(w.areas.residual.y, w.areas.residual.lumaStride, transform8x8 != 0,
                              ctx->activeCodecVersion, mb->residualNonZero);
}
}  // namespace

bool RuxH264EncResidualPredictionPays(const uint8_t* source, uint32_t sourceStride,
                                      const uint8_t* pred, const int16_t* baseResidual)
{
    uint32_t withoutBase = 0, withBase = 0;
    for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t c = 0; c < 16; ++c)
        {
            const int16_t s = source[r * sourceStride + c];
            const int16_t p = pred[16 * r + c];
            const int16_t corrected = static_cast<int16_t>(p + baseResidual[16 * r + c]);
            const int16_t d1 = static_cast<int16_t>(s - p);
            const int16_t d2 = static_cast<int16_t>(s - corrected);
            withoutBase += static_cast<uint16_t>(d1 < 0 ? -d1 : d1);
            withBase += static_cast<uint16_t>(d2 < 0 ? -d2 : d2);
        }
    return withoutBase > withBase;
}

void RuxH264EncResidualNonZero(const int16_t* residual, uint32_t stride, bool transform8x8,
                               uint32_t activeCodecVersion, uint8_t nonZero[16])
{
    for (uint32_t by = 0; by < 4; ++by)
        for (uint32_t bx = 0; bx < 4; ++bx)
        {
            uint32_t sum = 0;
            for (uint32_t c = 0; c < 4; ++c)
            {
                uint8_t column = 0;
                for (uint32_t r = 0; r < 4; ++r)
                {
                    int32_t v = residual[(4 * by + r) * stride + 4 * bx + c];
                    v = v > 127 ? 127 : (v < -128 ? -128 : v);
                    column |= static_cast<uint8_t>(v);
                }
                sum += column;
            }
            nonZero[4 * by + bx] = static_cast<uint8_t>(2 * sum > 255 ? 255 : 2 * sum);
        }
    if (transform8x8 && activeCodecVersion >= 3)
        RuxCoeffRasterToScanOrderConversion_8x8(nonZero, nonZero, false);
}

void RuxTransQuantReconEnhLyr(sqLyrData* layer, RuxH264EncSlice* slice, uint32_t mbIndex,
                              bool refresh)
{
    (void)refresh;
    RuxH264SliceContext* ctx = &slice->context;
    RuxH264MbInfo* mb = &layer->mbs[mbIndex];
    RuxH264MbAnalysis* analysis = &layer->mbAnalysis[mbIndex];
    const RuxH264EncMbAreas areas = RuxH264EncMbAreasOf(layer, slice, mb);
    const uint32_t qp = RuxH264EncTakeMbQp(layer, slice, mbIndex, mb, analysis);
    const ElMb w{layer, slice, mb, analysis, layer->mbAvailable[mbIndex], qp, areas};
    mb->base_mode_flag = 1;
    mb->residualPrediction = 0;

    if (mb->mbType == RUX_H264_MB_I_BL && (layer->svcToolsOff & RUX_H264_ENC_SVC_BASE_MODE))
    {
        mb->base_mode_flag = 0;
        RuxH264EncCodeIntraMb(layer, slice, mbIndex, areas, qp);
    }
    else if (mb->mbType == RUX_H264_MB_I_BL)
        CodeIntraBl(w);
    else
        CodeInter(w);

    mb->cbp = static_cast<uint8_t>((ctx->cbpC << 4) + (ctx->cbpY & 15));
    mb->coded = ctx->cbpY != 0 || ctx->cbpC != 0;
    // The background refresh starts counting again after an intra macroblock.
    if (layer->temporal_id == 0 && mb->mbType < RUX_H264_MB_FIRST_INTER &&
        (analysis->staticMark & 1) == 0)
        analysis->refreshCounter = 0;
}

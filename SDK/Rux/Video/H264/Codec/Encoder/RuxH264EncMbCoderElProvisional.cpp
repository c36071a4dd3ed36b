// Stand-in for the enhancement-layer macroblock decision until it exists: every macroblock is
// sent with base_mode_flag 1 and no residual prediction, so it takes the kind the reference layer
// gives it. Over an intra base macroblock that is inter-layer intra prediction (the upsampled
// base samples), over an inter one the compensation with the base motion scaled to this layer;
// either way the residual against that prediction is coded with the 4x4 transform at the frame
// QP. The stream is valid and decodes to the reconstruction made here; it only codes no
// decision of its own.

#include <cstring>

#include "RuxH264EncMbCoderEl.h"
#include "RuxH264EncMotionComp.h"
#include "RuxH264EncTransQuant.h"
#include "RuxH264InterLayerPred.h"
#include "RuxH264TransQuant.h"

namespace
{
void CopyBlock(uint8_t* destination, uint32_t destinationPitch, const uint8_t* source,
               uint32_t sourcePitch, uint32_t size)
{
    for (uint32_t y = 0; y < size; ++y)
        std::memcpy(destination + y * destinationPitch, source + y * sourcePitch, size);
}

// The levels of an intra-family macroblock are read from the intra buffers.
void MoveLevelsToIntra(RuxH264SliceContext* ctx)
{
    std::memcpy(ctx->coefIntraY, ctx->coefY, sizeof ctx->coefY);
    std::memcpy(ctx->coefIntraU, ctx->coefU, sizeof ctx->coefU);
    std::memcpy(ctx->coefIntraV, ctx->coefV, sizeof ctx->coefV);
    std::memcpy(ctx->dcIntraU, ctx->dcU, sizeof ctx->dcU);
    std::memcpy(ctx->dcIntraV, ctx->dcV, sizeof ctx->dcV);
    ctx->cbpIntraY = ctx->cbpY;
    ctx->cbpIntraC = ctx->cbpC;
}
}  // namespace

void RuxTransQuantReconEnhLyr(sqLyrData* layer, RuxH264EncSlice* slice, uint32_t mbIndex,
                              bool refresh)
{
    (void)refresh;
    RuxH264SliceContext* ctx = &slice->context;
    RuxH264MbInfo* mb = &layer->mbs[mbIndex];
    const sqLyrData* base = layer->refLayer;
    const RuxH264Picture* src = layer->srcPicture;
    RuxH264Picture* rec = layer->recPicture;

    const uint32_t qp = layer->frameQp;
    ctx->qp = static_cast<uint8_t>(qp);
    mb->qpY = static_cast<uint8_t>(qp);
    mb->qpC = static_cast<uint8_t>(
        RuxH264ChromaQpOf(static_cast<int32_t>(qp), layer->pps->chroma_qp_index_offset));
    slice->qpSum += qp;

    mb->base_mode_flag = 1;
    mb->residualPrediction = 0;
    mb->transform8x8 = 0;
    std::memset(mb->mvd, 0, sizeof mb->mvd);
    const bool intra = mb->mbType < RUX_H264_MB_FIRST_INTER;
    if (intra)
        layer->predictFromLower(&layer->resampling, base->intraPicture, base->mbs, base->mbWidth,
                                base->mbHeight, ctx, layer->constrained_intra_resampling_flag != 0);
    else
        RuxMEMotionCompensate_(layer, slice, mb, layer->frameList->refPicList0, ctx->predY, 16,
                               ctx->predU, ctx->predV, 8, true);

    const RuxH264EncMbPlanes<const uint8_t> source{
        src->lumaStart + mb->srcOffsetY, src->chromaStart[0] + mb->srcOffsetC,
        src->chromaStart[1] + mb->srcOffsetC, src->lumaPitch, src->chromaPitch};
    const RuxH264EncMbPlanes<uint8_t> recon{
        rec->lumaStart + mb->lumaOffset, rec->chromaStart[0] + mb->chromaOffset,
        rec->chromaStart[1] + mb->chromaOffset, rec->lumaPitch, rec->chromaPitch};
    const RuxH264EncMbPlanes<int16_t> coef{slice->recResY, ctx->recResU, ctx->recResV, 16, 8};
    RuxH264EncMbPlanes<int16_t> residual = coef;
    if (layer->upperLayer)
    {
        RuxH264Picture* res = layer->resPicture;
        residual = {res->residualLumaStart[0] + mb->lumaOffset,
                    res->residualChromaStart[0] + mb->chromaOffset,
                    res->residualChromaStart[1] + mb->chromaOffset, res->lumaPitch,
                    res->chromaPitch};
    }
    const uint8_t transform8x8 = 0;
    RuxTransQuantReconMbSse2_(source, coef, residual, recon, ctx, qp, mb->qpC, intra ? 1 : 0,
                              &transform8x8, 0, layer->reconstruct);
    if (intra)
    {
        MoveLevelsToIntra(ctx);
        if (layer->upperLayer)
        {
            RuxH264Picture* ip = layer->intraPicture;
            CopyBlock(ip->lumaStart + mb->lumaOffset, ip->lumaPitch, recon.y, recon.lumaStride, 16);
            CopyBlock(ip->chromaStart[0] + mb->chromaOffset, ip->chromaPitch, recon.u,
                      recon.chromaStride, 8);
            CopyBlock(ip->chromaStart[1] + mb->chromaOffset, ip->chromaPitch, recon.v,
                      recon.chromaStride, 8);
        }
    }
    mb->cbp = static_cast<uint8_t>((ctx->cbpC << 4) + (ctx->cbpY & 15));
}

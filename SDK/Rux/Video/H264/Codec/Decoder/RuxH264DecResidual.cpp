#include "RuxH264DecResidual.h"

#include "RuxH264InterLayerPred.h"
#include "RuxH264TransQuant.h"

namespace
{
// Offset of 4x4 block k (block scan order inside an 8x8 area) from the area's corner.
uint32_t SubBlockOffset(uint32_t k, uint32_t stride)
{
    return 4 * (k >> 1) * stride + 4 * (k & 1);
}

// Offset of 8x8 quadrant q of a 16 x 16 area, and of 4x4 chroma block k of an 8 x 8 area.
uint32_t QuadrantOffset(uint32_t q, uint32_t stride)
{
    return 8 * (q >> 1) * stride + 8 * (q & 1);
}

RuxH264MbPlanes16 SliceBuffers(RuxH264SliceContext* slice)
{
    return {slice->levelY, 16, slice->levelCbAc, slice->levelCrAc, 8};
}

RuxH264MbPlanes16 PictureArea(const RuxH264Picture* picture, const RuxH264MbInfo* mb)
{
    return {picture->residualLumaStart[0] + mb->lumaOffset, picture->lumaPitch,
            picture->residualChromaStart[0] + mb->chromaOffset,
            picture->residualChromaStart[1] + mb->chromaOffset, picture->chromaPitch};
}

void ScaleChroma(const RuxH264MbPlanes16& levels, const RuxH264MbPlanes16& coefs, uint32_t qpC,
                 const RuxH264DecResidualKernels* kernels)
{
    for (uint32_t k = 0; k < 4; ++k)
    {
        kernels->scale4x4(levels.cb + SubBlockOffset(k, levels.cStride), levels.cStride,
                          coefs.cb + SubBlockOffset(k, coefs.cStride), coefs.cStride, qpC);
        kernels->scale4x4(levels.cr + SubBlockOffset(k, levels.cStride), levels.cStride,
                          coefs.cr + SubBlockOffset(k, coefs.cStride), coefs.cStride, qpC);
    }
}

void ScaleLuma(const RuxH264SliceContext* slice, const RuxH264MbInfo* mb, uint32_t qpY,
               const RuxH264MbResidualBuffers* b, const RuxH264DecResidualKernels* kernels)
{
    const bool intra16x16 = mb->mbType == RUX_H264_MB_I_16X16;
    for (uint32_t q = 0; q < 4; ++q)
    {
        const bool coded = (slice->cbpY >> q) & 1;
        if (!coded && !intra16x16)
            continue;  // keeps what the coefficient buffer holds
        const int16_t* levels = b->levels.y + QuadrantOffset(q, b->levels.yStride);
        int16_t* coefs = b->coefs.y + QuadrantOffset(q, b->coefs.yStride);
        if (coded && mb->transform8x8)
        {
            kernels->scale8x8(levels, b->levels.yStride, coefs, b->coefs.yStride, qpY);
            continue;
        }
        for (uint32_t k = 0; k < 4; ++k)
            kernels->scale4x4(levels + SubBlockOffset(k, b->levels.yStride), b->levels.yStride,
                              coefs + SubBlockOffset(k, b->coefs.yStride), b->coefs.yStride, qpY);
    }
}

void TransformLuma(const RuxH264SliceContext* slice, const RuxH264MbInfo* mb,
                   const RuxH264MbResidualBuffers* b, const RuxH264DecResidualKernels* kernels)
{
    const bool intra16x16 = mb->mbType == RUX_H264_MB_I_16X16;
    const uint32_t cs = b->coefs.yStride, rs = b->residual.yStride;
    for (uint32_t q = 0; q < 4; ++q)
    {
        const bool coded = (slice->cbpY >> q) & 1;
        int16_t* coefs = b->coefs.y + QuadrantOffset(q, cs);
        int16_t* residual = b->residual.y + QuadrantOffset(q, rs);
        if (intra16x16 || (coded && !mb->transform8x8))
        {
            for (uint32_t k = 0; k < 4; ++k)
            {
                // The DC value of a block sits at its position in the 4 x 4 grid of blocks.
                const uint32_t column = 2 * (q & 1) + (k & 1), row = 2 * (q >> 1) + (k >> 1);
                int16_t* c = coefs + SubBlockOffset(k, cs);
                c[0] = static_cast<int16_t>(c[0] + slice->dcCoefsY[4 * row + column]);
                slice->invTransform4x4(c, static_cast<int32_t>(cs),
                                       residual + SubBlockOffset(k, rs), static_cast<int32_t>(rs));
            }
        }
        else if (coded)
        {
            kernels->idct8x8(coefs, cs, residual, rs);
        }
    }
}

void TransformChroma(const RuxH264SliceContext* slice, const RuxH264MbResidualBuffers* b)
{
    const uint32_t cs = b->coefs.cStride, rs = b->residual.cStride;
    for (uint32_t k = 0; k < 4; ++k)
    {
        int16_t* cb = b->coefs.cb + SubBlockOffset(k, cs);
        int16_t* cr = b->coefs.cr + SubBlockOffset(k, cs);
        cb[0] = slice->dcCoefsCb[k];
        slice->invTransform4x4(cb, static_cast<int32_t>(cs), b->residual.cb + SubBlockOffset(k, rs),
                               static_cast<int32_t>(rs));
        cr[0] = slice->dcCoefsCr[k];
        slice->invTransform4x4(cr, static_cast<int32_t>(cs), b->residual.cr + SubBlockOffset(k, rs),
                               static_cast<int32_t>(rs));
    }
}
}  // namespace

RuxH264DecResidualKernels RuxH264DecResidualKernelsSelect(const RuxH264CodecProcessorFacts* facts)
{
    // The codec table's portable 8x8 entries keep 32-bit columns and wrap their results, so the
    // decoder binds the forms that saturate as a decoder must on every processor.
    RuxH264DecResidualKernels kernels = {RuxH264Dequant4x4, RuxH264Dequant8x8, RuxH264Inverse8x8};
    if (facts->hasSse2)
        kernels = {RuxH264Dequant4x4Sse2, RuxH264Scale8x8Sse2, RuxH264Idct8x8Sse2};
    return kernels;
}

const RuxH264DecResidualKernels* RuxH264DecResidualKernelsOfThisProcessor(void)
{
    static const RuxH264CodecProcessorFacts facts = RuxH264CodecProcessorFactsOfThisProcessor();
    static const RuxH264DecResidualKernels kernels = RuxH264DecResidualKernelsSelect(&facts);
    return &kernels;
}

void RuxH264DecResidualBuffers(const RuxH264SQLyrData* layer, RuxH264SliceContext* slice,
                               const RuxH264MbInfo* mb, RuxH264MbResidualBuffers* buffers)
{
    const RuxH264MbPlanes16 own = SliceBuffers(slice);
    if (!layer->upperLayer)
    {
        *buffers = {own, own, own};
        return;
    }
    const RuxH264MbPlanes16 levels = PictureArea(layer->levelPic, mb);
    const RuxH264MbPlanes16 kept = PictureArea(layer->residualPic, mb);
    if (layer->upperLayer->sMode == RUX_H264_SMODE_OneToOne)
        *buffers = {levels, kept, own};
    else
        *buffers = {levels, own, kept};
}

void RuxH264DecodeChromaDc(RuxH264SliceContext* slice, uint32_t qpC)
{
    if (slice->cbpC == 0)
    {
        for (int k = 0; k < 4; ++k) slice->dcCoefsCb[k] = slice->dcCoefsCr[k] = 0;
        return;
    }
    int16_t scaled[4];
    RuxH264DequantChromaDc(slice->dcLevelsCb, scaled, slice->dcCoefsCb, qpC);
    RuxH264DequantChromaDc(slice->dcLevelsCr, scaled, slice->dcCoefsCr, qpC);
}

void RuxH264DecodeResidual(RuxH264SliceContext* slice, const RuxH264MbInfo* mb, uint32_t qpY,
                           uint32_t qpC, const RuxH264MbResidualBuffers* buffers,
                           const RuxH264DecResidualKernels* kernels)
{
    if (mb->mbType == RUX_H264_MB_I_16X16)
        RuxH264DequantLumaDc(slice->dcLevelsY, slice->dcCoefsY, qpY);
    ScaleLuma(slice, mb, qpY, buffers, kernels);
    RuxH264DecodeChromaDc(slice, qpC);
    if (slice->cbpC != 0)
        ScaleChroma(buffers->levels, buffers->coefs, qpC, kernels);
    TransformLuma(slice, mb, buffers, kernels);
    if (slice->cbpC != 0)
        TransformChroma(slice, buffers);
}

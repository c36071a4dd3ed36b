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

RuxH264MbPlanes16 SliceBuffers(RuxH264SliceContext* slice)
{
    RuxH264MbPlanes16 planes;
    for (uint32_t k = 0; k < 4; ++k)
    {
        planes.y[k] = slice->coefY[k];
        planes.cb[k] = slice->coefU[k];
        planes.cr[k] = slice->coefV[k];
    }
    planes.yStride = 8;
    planes.cStride = 4;
    return planes;
}

RuxH264MbPlanes16 PictureArea(const RuxH264Picture* picture, const RuxH264MbInfo* mb)
{
    RuxH264MbPlanes16 planes;
    const uint32_t ls = picture->lumaPitch, cs = picture->chromaPitch;
    for (uint32_t k = 0; k < 4; ++k)
    {
        planes.y[k] =
            picture->residualLumaStart[0] + mb->lumaOffset + 8 * (k >> 1) * ls + 8 * (k & 1);
        planes.cb[k] = picture->residualChromaStart[0] + mb->chromaOffset + SubBlockOffset(k, cs);
        planes.cr[k] = picture->residualChromaStart[1] + mb->chromaOffset + SubBlockOffset(k, cs);
    }
    planes.yStride = ls;
    planes.cStride = cs;
    return planes;
}

void ScaleChroma(const RuxH264MbPlanes16& levels, const RuxH264MbPlanes16& coefs, uint32_t qpC,
                 const RuxH264DecResidualKernels* kernels)
{
    for (uint32_t k = 0; k < 4; ++k)
    {
        kernels->scale4x4(levels.cb[k], levels.cStride, coefs.cb[k], coefs.cStride, qpC);
        kernels->scale4x4(levels.cr[k], levels.cStride, coefs.cr[k], coefs.cStride, qpC);
    }
}

void ScaleLuma(const RuxH264SliceContext* slice, const RuxH264MbInfo* mb, uint32_t qpY,
               const RuxH264MbResidualBuffers* b, const RuxH264DecResidualKernels* kernels)
{
    const bool intra16x16 = mb->mbType == RUX_H264_MB_I_16X16;
    const uint32_t ls = b->levels.yStride, cs = b->coefs.yStride;
    for (uint32_t q = 0; q < 4; ++q)
    {
        const bool coded = (slice->cbpY >> q) & 1;
        if (!coded && !intra16x16)
            continue;  // keeps what the coefficient buffer holds
        if (coded && mb->transform8x8)
        {
            kernels->scale8x8(b->levels.y[q], ls, b->coefs.y[q], cs, qpY);
            continue;
        }
        for (uint32_t k = 0; k < 4; ++k)
            kernels->scale4x4(b->levels.y[q] + SubBlockOffset(k, ls), ls,
                              b->coefs.y[q] + SubBlockOffset(k, cs), cs, qpY);
    }
}

void TransformLuma(RuxH264SliceContext* slice, const RuxH264MbInfo* mb,
                   const RuxH264MbResidualBuffers* b, const RuxH264DecResidualKernels* kernels)
{
    const bool intra16x16 = mb->mbType == RUX_H264_MB_I_16X16;
    const uint32_t cs = b->coefs.yStride, rs = b->residual.yStride;
    for (uint32_t q = 0; q < 4; ++q)
    {
        const bool coded = (slice->cbpY >> q) & 1;
        if (intra16x16 || (coded && !mb->transform8x8))
        {
            for (uint32_t k = 0; k < 4; ++k)
            {
                // The DC value of a block sits at its position in the 4 x 4 grid of blocks.
                const uint32_t column = 2 * (q & 1) + (k & 1), row = 2 * (q >> 1) + (k >> 1);
                int16_t* c = b->coefs.y[q] + SubBlockOffset(k, cs);
                c[0] = static_cast<int16_t>(c[0] + slice->dcRecY[4 * row + column]);
                slice->invTransform4x4(c, static_cast<int32_t>(cs),
                                       b->residual.y[q] + SubBlockOffset(k, rs),
                                       static_cast<int32_t>(rs));
            }
        }
        else if (coded)
        {
            kernels->idct8x8(b->coefs.y[q], cs, b->residual.y[q], rs);
        }
    }
}

void TransformChroma(RuxH264SliceContext* slice, const RuxH264MbResidualBuffers* b)
{
    const int32_t cs = static_cast<int32_t>(b->coefs.cStride);
    const int32_t rs = static_cast<int32_t>(b->residual.cStride);
    for (uint32_t k = 0; k < 4; ++k)
    {
        b->coefs.cb[k][0] = slice->dcRecU[k];
        slice->invTransform4x4(b->coefs.cb[k], cs, b->residual.cb[k], rs);
        b->coefs.cr[k][0] = slice->dcRecV[k];
        slice->invTransform4x4(b->coefs.cr[k], cs, b->residual.cr[k], rs);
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
        for (int k = 0; k < 4; ++k) slice->dcRecU[k] = slice->dcRecV[k] = 0;
        return;
    }
    int16_t scaled[4];
    RuxH264DequantChromaDc(slice->dcU, scaled, slice->dcRecU, qpC);
    RuxH264DequantChromaDc(slice->dcV, scaled, slice->dcRecV, qpC);
}

void RuxH264DecodeResidual(RuxH264SliceContext* slice, const RuxH264MbInfo* mb, uint32_t qpY,
                           uint32_t qpC, const RuxH264MbResidualBuffers* buffers,
                           const RuxH264DecResidualKernels* kernels)
{
    if (mb->mbType == RUX_H264_MB_I_16X16)
        RuxH264DequantLumaDc(slice->dcIntraY, slice->dcRecY, qpY);
    ScaleLuma(slice, mb, qpY, buffers, kernels);
    RuxH264DecodeChromaDc(slice, qpC);
    if (slice->cbpC != 0)
        ScaleChroma(buffers->levels, buffers->coefs, qpC, kernels);
    TransformLuma(slice, mb, buffers, kernels);
    if (slice->cbpC != 0)
        TransformChroma(slice, buffers);
}

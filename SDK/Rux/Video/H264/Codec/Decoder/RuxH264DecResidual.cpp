/*
 * Turns one macroblock's parsed levels into residual samples by scaling them and then running the
 * inverse transforms. RuxH264DecResidualBuffers first picks where levels, coefficients and
 * residual live, and RuxH264DecodeResidual then drives the steps over those pointers, which may
 * all name the same memory. DC values travel apart from the blocks, in the slice context's dcRecY,
 * dcRecU and dcRecV, and join them only inside TransformLuma and TransformChroma, so the DC steps
 * have to come first. Coefficients from a base layer are already scaled and are therefore added
 * between the two stages.
 */
#include "RuxH264DecResidual.h"

#include <cstring>

#include "RuxH264InterLayerPred.h"
#include "RuxH264TransQuant.h"

namespace
{
// Offset of 4x4 block k (block scan order inside an 8x8 area) from the area's corner.
uint32_t SubBlockOffset(uint32_t k, uint32_t stride)
{
    // With stride 8, block 3 starts at 4 * 1 * 8 + 4 * 1 = 36, which is row 4, column 4 of its
    // quadrant.
    return 4 * (k >> 1) * stride + 4 * (k & 1);
}

// The planes borrow the slice context's arrays and are valid only as long as it lives.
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

// Chroma DC values after the 2x2 transform: (H2 . c . H2) >> 1, low 16 bits.
void ChromaDcTransform(const int16_t c[4], int16_t f[4])
{
    // Widened so that the sum of four 16-bit values cannot overflow before the shift. For example
    // {7, 0, 0, 1} gives {4, 3, 3, 4}.
    const int32_t a = c[0], b = c[1], d = c[2], e = c[3];
    f[0] = static_cast<int16_t>((a + b + d + e) >> 1);
    f[1] = static_cast<int16_t>((a - b + d - e) >> 1);
    f[2] = static_cast<int16_t>((a + b - d - e) >> 1);
    f[3] = static_cast<int16_t>((a - b - d + e) >> 1);
}

// The two strides are separate because source and target may lie in different kinds of buffer. A
// sum beyond 16 bits wraps rather than saturates.
void AddBlock4x4(const int16_t* source, uint32_t sourceStride, int16_t* target, uint32_t stride)
{
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < 4; ++c)
            target[r * stride + c] =
                static_cast<int16_t>(target[r * stride + c] + source[r * sourceStride + c]);
}

// The base coefficients of every luma and chroma 4x4 block onto the macroblock's own.
void AddBaseCoefs(const RuxH264MbPlanes16& base, const RuxH264MbPlanes16& coefs)
{
    for (uint32_t q = 0; q < 4; ++q)
        for (uint32_t k = 0; k < 4; ++k)
            AddBlock4x4(base.y[q] + SubBlockOffset(k, base.yStride), base.yStride,
                        coefs.y[q] + SubBlockOffset(k, coefs.yStride), coefs.yStride);
    for (uint32_t k = 0; k < 4; ++k)
    {
        AddBlock4x4(base.cb[k], base.cStride, coefs.cb[k], coefs.cStride);
        AddBlock4x4(base.cr[k], base.cStride, coefs.cr[k], coefs.cStride);
    }
}

// Whatever this leaves at position 0 of a block has no effect on the samples, since
// TransformChroma puts the DC value there.
void ScaleChroma(const RuxH264MbPlanes16& levels, const RuxH264MbPlanes16& coefs, uint32_t qpCb,
                 uint32_t qpCr, const RuxH264DecResidualKernels* kernels)
{
    for (uint32_t k = 0; k < 4; ++k)
    {
        kernels->scale4x4(levels.cb[k], levels.cStride, coefs.cb[k], coefs.cStride, qpCb);
        kernels->scale4x4(levels.cr[k], levels.cStride, coefs.cr[k], coefs.cStride, qpCr);
    }
}

void ScaleLuma(const RuxH264SliceContext* slice, const RuxH264MbInfo* mb, uint32_t qpY,
               const RuxH264MbResidualBuffers* b, const RuxH264DecResidualKernels* kernels)
{
    const bool intra16x16 = mb->mbType == RUX_H264_MB_I_16X16;
    const uint32_t ls = b->levels.yStride, cs = b->coefs.yStride;
    for (uint32_t q = 0; q < 4; ++q)
    {
        // Bit q of cbpY stands for quadrant q, so 0x9 means quadrants 0 and 3.
        const bool coded = (slice->cbpY >> q) & 1;
        // Intra_16x16 is scaled even where uncoded, because TransformLuma reads all of its blocks
        // and would otherwise take in old values when coefs is not the levels buffer.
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

// An uncoded quadrant is left out entirely unless every4x4 holds, so its residual keeps its
// earlier content. The kernels are used only for the 8x8 transform and may be null when all4x4 is
// true.
void TransformLuma(RuxH264SliceContext* slice, const RuxH264MbInfo* mb,
                   const RuxH264MbResidualBuffers* b, const RuxH264DecResidualKernels* kernels,
                   bool all4x4)
{
    // Intra_16x16 and summed coefficients transform every 4x4 block whatever the pattern.
    const bool every4x4 = all4x4 || mb->mbType == RUX_H264_MB_I_16X16;
    const uint32_t cs = b->coefs.yStride, rs = b->residual.yStride;
    for (uint32_t q = 0; q < 4; ++q)
    {
        const bool coded = (slice->cbpY >> q) & 1;
        if (every4x4 || (coded && !mb->transform8x8))
        {
            for (uint32_t k = 0; k < 4; ++k)
            {
                // The DC value of a block sits at its position in the 4 x 4 grid of blocks.
                const uint32_t column = 2 * (q & 1) + (k & 1), row = 2 * (q >> 1) + (k >> 1);
                int16_t* c = b->coefs.y[q] + SubBlockOffset(k, cs);
                // RuxH264DecodeResidual fills dcRecY only for Intra_16x16, yet this addition also
                // runs for other 4x4 blocks, so dcRecY must hold zeros for those. The sum is
                // stored in coefs, so luma coefficients kept for a layer above include the DC.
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
        // Assigned, not added as for luma: dcRecU already holds the complete DC, including the
        // base's share when there is one.
        b->coefs.cb[k][0] = slice->dcRecU[k];
        slice->invTransform4x4(b->coefs.cb[k], cs, b->residual.cb[k], rs);
        b->coefs.cr[k][0] = slice->dcRecV[k];
        slice->invTransform4x4(b->coefs.cr[k], cs, b->residual.cr[k], rs);
    }
}
}  // namespace

// Offsets and pitches count 16-bit values, not bytes. With a luma pitch of 64, quadrant 3 starts 8
// * 64 + 8 = 520 values past the macroblock's corner.
RuxH264MbPlanes16 RuxH264DecPictureArea(const RuxH264Picture* picture, uint32_t lumaOffset,
                                        uint32_t chromaOffset)
{
    RuxH264MbPlanes16 planes;
    const uint32_t ls = picture->lumaPitch, cs = picture->chromaPitch;
    for (uint32_t k = 0; k < 4; ++k)
    {
        planes.y[k] = picture->residualLumaStart[0] + lumaOffset + 8 * (k >> 1) * ls + 8 * (k & 1);
        planes.cb[k] = picture->residualChromaStart[0] + chromaOffset + SubBlockOffset(k, cs);
        planes.cr[k] = picture->residualChromaStart[1] + chromaOffset + SubBlockOffset(k, cs);
    }
    planes.yStride = ls;
    planes.cStride = cs;
    return planes;
}

RuxH264DecResidualKernels RuxH264DecResidualKernelsSelect(const RuxH264CodecProcessorFacts* facts)
{
    // The codec table's portable 8x8 entries keep 32-bit columns and wrap their results, so the
    // decoder binds the forms that saturate as a decoder must on every processor.
    RuxH264DecResidualKernels kernels = {RuxH264Dequant4x4, RuxH264Dequant8x8, RuxH264Inverse8x8};
    // Both scale slots have the same function type, so entries given in the wrong order would
    // still compile.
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
    // The three sets alias here, so each stage overwrites its input. The layer's pictures are read
    // only past this branch, so a layer without an upper one needs neither.
    if (!layer->upperLayer)
    {
        *buffers = {own, own, own};
        return;
    }
    const RuxH264MbPlanes16 levels =
        RuxH264DecPictureArea(layer->levelPic, mb->lumaOffset, mb->chromaOffset);
    const RuxH264MbPlanes16 kept =
        RuxH264DecPictureArea(layer->residualPic, mb->lumaOffset, mb->chromaOffset);
    if (layer->upperLayer->sMode == RUX_H264_SMODE_OneToOne)
        *buffers = {levels, kept, own};
    else
        *buffers = {levels, own, kept};
}

void RuxH264DecodeChromaDc(RuxH264SliceContext* slice, uint32_t qpCb, uint32_t qpCr,
                           int16_t (*scaled)[4])
{
    // Zeroed so that a caller passing `scaled` gets zeros when no chroma is coded.
    int16_t values[2][4] = {};
    if (slice->cbpC == 0)
    {
        for (int k = 0; k < 4; ++k) slice->dcRecU[k] = slice->dcRecV[k] = 0;
    }
    else
    {
        RuxH264DequantChromaDc(slice->dcU, values[0], slice->dcRecU, qpCb);
        RuxH264DequantChromaDc(slice->dcV, values[1], slice->dcRecV, qpCr);
    }
    if (scaled)
        std::memcpy(scaled, values, sizeof values);
}

void RuxH264DecodeResidual(RuxH264SliceContext* slice, const RuxH264MbInfo* mb, uint32_t qpY,
                           uint32_t qpCb, uint32_t qpCr, const RuxH264MbResidualBuffers* buffers,
                           const RuxH264DecResidualKernels* kernels,
                           RuxH264DecResidualInterLayer* interLayer)
{
    if (mb->mbType == RUX_H264_MB_I_16X16)
        RuxH264DequantLumaDc(slice->dcIntraY, slice->dcRecY, qpY);
    ScaleLuma(slice, mb, qpY, buffers, kernels);
    int16_t scaled[2][4];
    RuxH264DecodeChromaDc(slice, qpCb, qpCr, scaled);
    const bool summed = interLayer && interLayer->baseCoefs;
    if (summed)
    {
        // The sum has to come before the halving in the 2x2 transform. A lone DC of 1 in each
        // layer would give 0 + 0 if halved separately, but (1 + 1) >> 1 = 1 when summed first. The
        // results replace those RuxH264DecodeChromaDc left in dcRecU and dcRecV.
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t k = 0; k < 4; ++k)
                scaled[c][k] = static_cast<int16_t>(scaled[c][k] + interLayer->baseChromaDc[c][k]);
        ChromaDcTransform(scaled[0], slice->dcRecU);
        ChromaDcTransform(scaled[1], slice->dcRecV);
    }
    // Filled even without a base prediction, so the layer above can read it either way.
    if (interLayer)
        std::memcpy(interLayer->chromaDc, scaled, sizeof scaled);
    if (slice->cbpC != 0)
        ScaleChroma(buffers->levels, buffers->coefs, qpCb, qpCr, kernels);
    // Where scaling was skipped as uncoded, the base is added to whatever coefs already holds, so
    // those blocks must be zero beforehand.
    if (summed)
        AddBaseCoefs(*interLayer->baseCoefs, buffers->coefs);
    TransformLuma(slice, mb, buffers, kernels, summed);
    if (slice->cbpC != 0 || summed)
        TransformChroma(slice, buffers);
}

void RuxH264DecTransformSummed(RuxH264SliceContext* slice, const RuxH264MbResidualBuffers* buffers)
{
    RuxH264MbInfo all4x4{};
    all4x4.mbType = RUX_H264_MB_I_16X16;
    // A null kernel table is fine because all4x4 keeps TransformLuma out of its 8x8 branch.
    TransformLuma(slice, &all4x4, buffers, nullptr, true);
    TransformChroma(slice, buffers);
}

/*
 * Holds the scalar steps that the portable and the SSE2 kernels both call, so that the two cannot
 * drift apart. After quantisation one step thins sparse blocks and settles the coded-block
 * patterns. During reconstruction another adds the base residual before clipping, and a last one
 * puts the chroma DC values into the coefficient planes. The bit estimate for the transform-size
 * choice reads the finished levels and changes nothing.
 */
#include "RuxH264EncTransQuantShared.h"

#include "RuxH264TransQuant.h"

void RuxH264FinishTransQuantMb(RuxH264SliceContext* slice, uint32_t qp, uint32_t intra,
                               uint8_t costRule, RuxH264ChromaFlags flags)
{
    // Intra macroblocks (base-mode intra) are never thinned: their levels keep the picture's
    // quality where prediction from the layer below is all there is.
    if (costRule && intra == 0)
    {
        RuxH264EliminateLuma(slice->coefY, &slice->cbpY);
        // The elimination runs just for a component that has AC levels; when it reports true, the
        // component no longer counts as having AC.
        if (flags.hasAc[0] && RuxH264EliminateChromaAc(slice->coefU))
            flags.hasAc[0] = false;
        if (flags.hasAc[1] && RuxH264EliminateChromaAc(slice->coefV))
            flags.hasAc[1] = false;
    }
    // AC outranks DC: 2 implies that the DC is coded as well, 1 means DC alone.
    slice->cbpC = (flags.hasAc[0] || flags.hasAc[1]) ? 2 : (flags.hasDc ? 1 : 0);
    // Runs last because it takes the cbpC just computed and may alter it together with the DC
    // levels.
    RuxH264ChromaDcRule(qp, slice->dcU, slice->dcV, &slice->cbpC);
}

void RuxH264AddBaseResidual(const RuxH264EncMbPlanes<int16_t>& residual,
                            const RuxH264SliceContext* slice)
{
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
        {
            int16_t& r = residual.y[y * residual.lumaStride + x];
            r = static_cast<int16_t>(r + slice->blResY[y * 16 + x]);
        }
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
        {
            int16_t& u = residual.u[y * residual.chromaStride + x];
            int16_t& v = residual.v[y * residual.chromaStride + x];
            u = static_cast<int16_t>(u + slice->blResU[y * 8 + x]);
            v = static_cast<int16_t>(v + slice->blResV[y * 8 + x]);
        }
}

void RuxH264StoreChromaDc(const RuxH264EncMbPlanes<int16_t>& coef, const int16_t c[2][4])
{
    for (uint32_t k = 0; k < 4; ++k)
    {
        // With a chroma stride of 32, block 3 lands at 4 * 32 + 4 = 132.
        const uint32_t at = 4 * (k / 2) * coef.chromaStride + 4 * (k % 2);
        coef.u[at] = c[0][k];
        coef.v[at] = c[1][k];
    }
}

double RuxH264TransformSizeBits(const RuxH264SliceContext* slice)
{
    if (slice->cbpY == 0)
        return 0.0;
    uint8_t scan[64];
    for (uint32_t i = 0; i < 64; ++i)
        scan[i] = static_cast<uint8_t>(RuxH264Scan8x8[i].row * 8 + RuxH264Scan8x8[i].column);
    uint16_t n = 0, s = 0;
    uint32_t trailing = 0;
    for (uint32_t q = 0; q < 4; ++q)
    {
        bool passedLast = false;
        // Walks from the highest frequency down, so zeros met before the first non-zero level are
        // the trailing ones. An empty quadrant adds all 64.
        for (int i = 63; i >= 0; --i)
        {
            const int16_t level = slice->coefY[q][scan[i]];
            if (level != 0)
            {
                ++n;
                s = static_cast<uint16_t>(s + (level < 0 ? -level : level));
                passedLast = true;
            }
            else if (!passedLast)
                ++trailing;
        }
    }
    // Zeros that precede a quadrant's last level. With levels 3 and -1 at scan places 0 and 4 of
    // one quadrant, n = 2, s = 4, trailing = 59 + 192 = 251 and z = 3, giving 7.604 + 4.912 +
    // 0.375 = 12.891 bits.
    const uint16_t z = static_cast<uint16_t>(256u - n - trailing);
    return 3.802 * n + 1.228 * s + 0.125 * z;
}

/*
 * Quantises luma by quadrant, then the chroma blocks, then the chroma DC arrays, writing levels
 * over the coefficients and building both patterns as it goes. The chroma order matters: a DC
 * level may only raise cbpC from 0 to 1, so the AC result must be known first, and the low-QP rule
 * needs finished DC levels.
 */
#include "RuxH264EncQuantMb.h"

#include "RuxH264EncTransQuantShared.h"
#include "RuxH264TransQuant.h"

void RuxQuantMb_(RuxH264SliceContext* slice, uint32_t qp, uint32_t qpc, uint32_t rounding,
                 uint8_t transform8x8)
{
    slice->cbpY = 0;
    for (uint32_t k = 0; k < 4; ++k)
    {
        uint32_t count = 0;
        if (transform8x8)
            count = RuxH264Quant8x8(slice->coefY[k], 8, qp, rounding);
        else
            for (uint32_t b = 0; b < 4; ++b)
                count +=
                    RuxH264Quant4x4(slice->coefY[k] + RuxH264QuadrantOffset(b), 8, qp, rounding) &
                    0x1f;
        if (count)
            slice->cbpY = static_cast<uint8_t>(slice->cbpY | (1u << k));
    }
    slice->cbpC = 0;
    for (uint32_t b = 0; b < 4; ++b)
        for (int16_t(*coef)[16] : {slice->coefU, slice->coefV})
        {
            // The (0, 0) level is quantised but the chroma DC arrays code that coefficient, so only
            // the other fifteen decide whether AC levels are coded.
            const uint32_t d = RuxH264Quant4x4(coef[b], 4, qpc, rounding);
            // Equal values mean either no level at all (0 and 0) or a single one at the origin (1
            // and 1).
            if ((d & 0x1f) != (d >> 7))
                slice->cbpC = 2;
        }
    for (int16_t* dc : {slice->dcU, slice->dcV})
        if ((RuxH264QuantDc(dc, 4, qpc, rounding) & 0x1f) != 0 && slice->cbpC == 0)
            slice->cbpC = 1;
    RuxH264ChromaDcRule(qp, slice->dcU, slice->dcV, &slice->cbpC);
}

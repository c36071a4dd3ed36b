// Eight levels per step: a row of an 8x8 quadrant, or the same row of two 4x4 blocks side by side.
// The chroma DC arrays (eight values) and their clean-up stay scalar, shared with the portable
// form.
#include "../Common/internal/RuxH264Sse2Ops.h"
#include "RuxH264EncQuantMb.h"
#include "RuxH264EncTransQuantShared.h"

using namespace rux_h264_sse2;

void RuxQuantMbSse2_(RuxH264SliceContext* slice, uint32_t qp, uint32_t qpc, uint32_t rounding,
                     uint8_t transform8x8)
{
    slice->cbpY = 0;
    if (transform8x8)
    {
        const Quantiser q = QuantiserOf(RUX_H264_QUANT_8X8, qp, rounding);
        const auto& mf = kRuxH264Mf8[qp % 6];
        for (uint32_t k = 0; k < 4; ++k)
        {
            // ORs the levels of all eight rows together, so one test after the loop decides the
            // quadrant's bit.
            __m128i any = _mm_setzero_si128();
            for (int i = 0; i < 8; ++i)
            {
                const __m128i level =
                    Quantise(Load(slice->coefY[k] + 8 * i), MultipliersOf8x8(mf.data() + 8 * i), q);
                any = _mm_or_si128(any, level);
                Store(slice->coefY[k] + 8 * i, level);
            }
            if (AnyNonZero(any))
                slice->cbpY = static_cast<uint8_t>(slice->cbpY | (1u << k));
        }
    }
    else
    {
        const Quantiser q = QuantiserOf(RUX_H264_QUANT_4X4, qp, rounding);
        for (uint32_t k = 0; k < 4; ++k)
        {
            __m128i any = _mm_setzero_si128();
            for (int half = 0; half < 2; ++half)
            {
                // Each half covers four rows of eight values: offset 0 holds blocks 0 and 1,
                // offset 32 holds blocks 2 and 3. A loaded row therefore has the left block in its
                // low four lanes and the right block in its high four.
                int16_t* rows = slice->coefY[k] + 32 * half;
                __m128i r[4];
                for (int i = 0; i < 4; ++i) r[i] = Load(rows + 8 * i);
                any = _mm_or_si128(any, QuantisePair(r, qp, q).all);
                // QuantisePair leaves the levels in r, so the rows go back to memory after it.
                for (int i = 0; i < 4; ++i) Store(rows + 8 * i, r[i]);
            }
            if (AnyNonZero(any))
                slice->cbpY = static_cast<uint8_t>(slice->cbpY | (1u << k));
        }
    }
    const Quantiser qc = QuantiserOf(RUX_H264_QUANT_4X4, qpc, rounding);
    __m128i ac = _mm_setzero_si128();
    for (int16_t(*coef)[16] : {slice->coefU, slice->coefV})
        for (int k = 0; k < 4; k += 2)
        {
            __m128i r[4];
            // Chroma blocks lie one after another, sixteen values each, so row i is gathered from
            // two blocks to give the side-by-side layout used for luma.
            for (int i = 0; i < 4; ++i) r[i] = LoadPair(coef[k] + 4 * i, coef[k + 1] + 4 * i);
            // acOnly leaves out the origin of both blocks; taking all here would report AC levels
            // for a block with just an origin level.
            ac = _mm_or_si128(ac, QuantisePair(r, qpc, qc).acOnly);
            for (int i = 0; i < 4; ++i) StorePair(coef[k] + 4 * i, coef[k + 1] + 4 * i, r[i]);
        }
    slice->cbpC = AnyNonZero(ac) ? 2 : 0;
    // Runs after the AC pattern is stored, because a DC level must not lower a 2 to 1.
    for (int16_t* dc : {slice->dcU, slice->dcV})
        if ((RuxH264QuantDc(dc, 4, qpc, rounding) & 0x1f) != 0 && slice->cbpC == 0)
            slice->cbpC = 1;
    RuxH264ChromaDcRule(qp, slice->dcU, slice->dcV, &slice->cbpC);
}

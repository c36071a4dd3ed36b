// The internal-edge boundary strengths on 128-bit vectors. Everything is brought into "position
// order" first (16 entries, four per edge position: the rows of the macroblock for horizontal
// edges, its columns for vertical ones); edge e then compares group e - 1 with group e, for all
// four segments at once.
#include <emmintrin.h>

#include "RuxH264DeblockFilters.h"

namespace
{
// 4x4 bytes in the low 16 bytes, row-major, to column-major.
__m128i TransposeBytes(__m128i rows)
{
    const __m128i u = _mm_unpacklo_epi8(rows, _mm_srli_si128(rows, 8));
    return _mm_unpacklo_epi8(u, _mm_srli_si128(u, 8));
}

// Block-index order (2x2 groups) to raster: 16-bit pairs 0 2 1 3 in each half.
__m128i BlockToRasterBytes(__m128i blocks)
{
    const __m128i low = _mm_shufflelo_epi16(blocks, _MM_SHUFFLE(3, 1, 2, 0));
    return _mm_shufflehi_epi16(low, _MM_SHUFFLE(3, 1, 2, 0));
}

// Per dword lane: -1 when either vector component differs by 4 or more (saturating, so no
// difference wraps).
__m128i MotionDiffers(__m128i a, __m128i b)
{
    const __m128i d = _mm_subs_epi16(a, b);
    const __m128i magnitude = _mm_max_epi16(d, _mm_subs_epi16(_mm_setzero_si128(), d));
    const __m128i far = _mm_cmpgt_epi16(magnitude, _mm_set1_epi16(3));
    return _mm_cmpeq_epi32(_mm_cmpeq_epi32(far, _mm_setzero_si128()), _mm_setzero_si128());
}

void Store12(uint8_t bS[12], __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bS), v);
    const int last = _mm_cvtsi128_si32(_mm_srli_si128(v, 8));
    __builtin_memcpy(bS + 8, &last, 4);
}
}  // namespace

void RuxH264DeblockInternalBsSse2(const RuxH264MbInfo* mb, const uint8_t* blockOrder,
                                  const uint8_t* order8x8, const uint8_t* subOrder,
                                  uint8_t vertical, int32_t spatialMode, uint8_t bS[12])
{
    (void)blockOrder;
    (void)order8x8;
    (void)subOrder;
    if (mb->mbType <= RUX_H264_MB_LAST_INTRA ||
        (mb->mbType < RUX_H264_MB_FIRST_INTER && spatialMode != 1))
    {
        Store12(bS, _mm_set1_epi8(3));
        return;
    }
    const __m128i zero = _mm_setzero_si128();
    __m128i nonZero =
        BlockToRasterBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mb->nonZero)));
    __m128i residual = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mb->residualNonZero));
    if (vertical)
    {
        nonZero = TransposeBytes(nonZero);
        residual = TransposeBytes(residual);
    }
    // Position p against p + 4: the 12 strengths, edge-major.
    __m128i coefs = _mm_or_si128(nonZero, _mm_srli_si128(nonZero, 4));
    coefs = _mm_cmpeq_epi8(_mm_cmpeq_epi8(coefs, zero), zero);
    if (mb->mbType < RUX_H264_MB_FIRST_INTER)
    {
        Store12(bS, _mm_and_si128(coefs, _mm_set1_epi8(1)));
        return;
    }
    if (mb->residualPrediction)
    {
        const __m128i r = _mm_or_si128(residual, _mm_srli_si128(residual, 4));
        coefs = _mm_or_si128(coefs, _mm_cmpeq_epi8(_mm_cmpeq_epi8(r, zero), zero));
    }
    __m128i motion = zero;
    if (mb->partition != 0 && mb->partition != 9)
    {
        // The vectors of the four 2x2 groups, then the rows of the macroblock.
        const auto* mv = reinterpret_cast<const __m128i*>(mb->mv);
        const __m128i q0 = _mm_loadu_si128(mv), q1 = _mm_loadu_si128(mv + 1);
        const __m128i q2 = _mm_loadu_si128(mv + 2), q3 = _mm_loadu_si128(mv + 3);
        __m128i g[4] = {_mm_unpacklo_epi64(q0, q1), _mm_unpackhi_epi64(q0, q1),
                        _mm_unpacklo_epi64(q2, q3), _mm_unpackhi_epi64(q2, q3)};
        if (vertical)
        {
            const __m128i t0 = _mm_unpacklo_epi32(g[0], g[1]), t1 = _mm_unpacklo_epi32(g[2], g[3]);
            const __m128i t2 = _mm_unpackhi_epi32(g[0], g[1]), t3 = _mm_unpackhi_epi32(g[2], g[3]);
            g[0] = _mm_unpacklo_epi64(t0, t1);
            g[1] = _mm_unpackhi_epi64(t0, t1);
            g[2] = _mm_unpacklo_epi64(t2, t3);
            g[3] = _mm_unpackhi_epi64(t2, t3);
        }
        const __m128i edges01 =
            _mm_packs_epi32(MotionDiffers(g[0], g[1]), MotionDiffers(g[1], g[2]));
        const __m128i edge2 = _mm_packs_epi32(MotionDiffers(g[2], g[3]), zero);
        motion = _mm_packs_epi16(edges01, edge2);
        // Reference indexes change only across the middle edge: 8x8 blocks 0 | 2 and 1 | 3
        // (horizontal), 0 | 1 and 2 | 3 (vertical), two segments each.
        const int8_t* ref = mb->refIdx;
        const bool first = vertical ? ref[0] != ref[1] : ref[0] != ref[2];
        const bool second = vertical ? ref[2] != ref[3] : ref[1] != ref[3];
        const __m128i refs = _mm_set_epi8(0, 0, 0, 0, 0, 0, 0, 0, second ? -1 : 0, second ? -1 : 0,
                                          first ? -1 : 0, first ? -1 : 0, 0, 0, 0, 0);
        motion = _mm_or_si128(motion, refs);
    }
    const __m128i strength =
        _mm_or_si128(_mm_and_si128(coefs, _mm_set1_epi8(2)),
                     _mm_andnot_si128(coefs, _mm_and_si128(motion, _mm_set1_epi8(1))));
    Store12(bS, strength);
}

// The 4x4 inverse transform with every step in 16-bit lanes: the four rows are transposed so that
// one butterfly transforms all rows at once, transposed back for the columns. Its sums wrap at 16
// bits, which is where it may differ from the portable form (see the header).
#include <emmintrin.h>

#include "RuxH264CodecCommonFns_.h"

namespace
{
struct Quad
{
    __m128i v[4];
};

// Rows in the low 64 bits of four registers to columns likewise.
Quad Transpose(const Quad& in)
{
    const __m128i ab = _mm_unpacklo_epi16(in.v[0], in.v[1]);
    const __m128i cd = _mm_unpacklo_epi16(in.v[2], in.v[3]);
    const __m128i lo = _mm_unpacklo_epi32(ab, cd);
    const __m128i hi = _mm_unpackhi_epi32(ab, cd);
    return Quad{{lo, _mm_srli_si128(lo, 8), hi, _mm_srli_si128(hi, 8)}};
}

Quad Butterfly(const Quad& d)
{
    const __m128i e0 = _mm_add_epi16(d.v[0], d.v[2]);
    const __m128i e1 = _mm_sub_epi16(d.v[0], d.v[2]);
    const __m128i e2 = _mm_sub_epi16(_mm_srai_epi16(d.v[1], 1), d.v[3]);
    const __m128i e3 = _mm_add_epi16(d.v[1], _mm_srai_epi16(d.v[3], 1));
    return Quad{{_mm_add_epi16(e0, e3), _mm_add_epi16(e1, e2), _mm_sub_epi16(e1, e2),
                 _mm_sub_epi16(e0, e3)}};
}
}  // namespace

void RuxH264Idct4x4Sse(const int16_t* coefficients, int32_t coefficientStride, int16_t* residual,
                       int32_t residualStride)
{
    Quad rows;
    for (int i = 0; i < 4; ++i)
        rows.v[i] =
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coefficients + i * coefficientStride));
    const Quad f = Transpose(Butterfly(Transpose(rows)));
    const Quad g = Butterfly(f);
    const __m128i round = _mm_set1_epi16(32);
    for (int i = 0; i < 4; ++i)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(residual + i * residualStride),
                         _mm_srai_epi16(_mm_add_epi16(g.v[i], round), 6));
}

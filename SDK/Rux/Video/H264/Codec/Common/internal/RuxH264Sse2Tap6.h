#pragma once
// The six-tap half-sample filter (1, -5, 20, 20, -5, 1) on eight 16-bit lanes, for the files
// compiled with SSE2 only: the half-picture interpolation and the block interpolation kernels.

#include <emmintrin.h>

namespace rux_h264_sse2
{
// a - 5b + 20c + 20d - 5e + f of samples 0..255: the sum stays in -2550..10710, inside 16 bits.
inline __m128i Tap6Samples(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f)
{
    const __m128i cd = _mm_add_epi16(c, d);
    const __m128i be = _mm_add_epi16(b, e);
    const __m128i cd20 = _mm_add_epi16(_mm_slli_epi16(cd, 4), _mm_slli_epi16(cd, 2));
    const __m128i be5 = _mm_add_epi16(_mm_slli_epi16(be, 2), be);
    return _mm_add_epi16(_mm_sub_epi16(cd20, be5), _mm_add_epi16(a, f));
}

// The same filter over six intermediate sums, rounded as the centre sample ((sum + 512) >> 10)
// and saturated to 16 bits. The full sum would leave 16 bits, so the taps of equal weight are
// paired in 16 bits (each pair sum fits) and the weighting finishes in 32.
inline __m128i Tap6Centre(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f)
{
    const __m128i af = _mm_add_epi16(a, f);
    const __m128i be = _mm_add_epi16(b, e);
    const __m128i cd = _mm_add_epi16(c, d);
    const __m128i weights = _mm_set_epi16(-5, 20, -5, 20, -5, 20, -5, 20);
    const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(cd, be), weights),
                                     _mm_srai_epi32(_mm_unpacklo_epi16(af, af), 16));
    const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(cd, be), weights),
                                     _mm_srai_epi32(_mm_unpackhi_epi16(af, af), 16));
    const __m128i round = _mm_set1_epi32(512);
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), 10),
                           _mm_srai_epi32(_mm_add_epi32(hi, round), 10));
}
}  // namespace rux_h264_sse2

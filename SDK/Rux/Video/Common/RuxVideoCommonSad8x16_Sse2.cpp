// SSE2 form of the 8x16 SAD: two rows of 8 samples per register.
#include <emmintrin.h>

#include "RuxVideoCommonBlockMetrics.h"

uint32_t RuxVideoCommonSad8x16Sse2(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                   uint32_t bPitch)
{
    __m128i sum = _mm_setzero_si128();
    for (int y = 0; y < 16; y += 2, a += 2 * aPitch, b += 2 * bPitch)
    {
        const __m128i rowsA =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + aPitch)));
        const __m128i rowsB =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + bPitch)));
        sum = _mm_add_epi32(sum, _mm_sad_epu8(rowsA, rowsB));
    }
    sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 8));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
}

/*
 * Averages two byte rows into dst, rounding halves up as _mm_avg_epu8 does, so 3 and 4 give 4. The
 * widest steps come first, and the last few bytes go to RuxH264MeAveragePlain.
 */
#include <emmintrin.h>

#include <cstring>

#include "RuxH264EncoderModule.h"

// Rows of the 8- and 4-wide partitions take one 8- or 4-byte step each instead of the byte loop.
void RuxH264MeAverageSse2(uint8_t* dst, const uint8_t* a, const uint8_t* b, uint32_t count)
{
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16)
    {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_avg_epu8(x, y));
    }
    // Fewer than 16 bytes remain here, so one 8-byte and one 4-byte step are enough: a count of 15
    // takes 8, then 4, and leaves 3.
    if (i + 8 <= count)
    {
        const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_avg_epu8(x, y));
        i += 8;
    }
    if (i + 4 <= count)
    {
        int32_t x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        const int32_t average =
            _mm_cvtsi128_si32(_mm_avg_epu8(_mm_cvtsi32_si128(x), _mm_cvtsi32_si128(y)));
        std::memcpy(dst + i, &average, sizeof average);
        i += 4;
    }
    RuxH264MeAveragePlain(dst + i, a + i, b + i, count - i);
}

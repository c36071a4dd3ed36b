#include <emmintrin.h>

#include "RuxH264EncoderModule.h"

void RuxH264MeAverageSse2(uint8_t* dst, const uint8_t* a, const uint8_t* b, uint32_t count)
{
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16)
    {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_avg_epu8(x, y));
    }
    RuxH264MeAveragePlain(dst + i, a + i, b + i, count - i);
}

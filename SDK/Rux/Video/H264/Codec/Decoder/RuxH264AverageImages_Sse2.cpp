// The SSE2 form of the picture average: 16 samples per rounding average, the rest one by one.
#include <emmintrin.h>

#include "RuxH264FrameInterpolator.h"

void RuxH264AveragePlaneSse2(const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t bPitch,
                             uint8_t* out, uint32_t outPitch, uint32_t width, uint32_t rows)
{
    // Rounds the width down to a multiple of 16; a width of 35 gives 32 and leaves 3 samples for
    // the scalar loop.
    const uint32_t vectorWidth = width & ~15u;
    for (uint32_t y = 0; y < rows; ++y)
    {
        const uint8_t* ra = a + static_cast<size_t>(y) * aPitch;
        const uint8_t* rb = b + static_cast<size_t>(y) * bPitch;
        uint8_t* ro = out + static_cast<size_t>(y) * outPitch;
        uint32_t x = 0;
        for (; x < vectorWidth; x += 16)
        {
            // Unaligned loads and stores are used, so neither the planes nor their pitches need
            // 16-byte alignment.
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ra + x));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rb + x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(ro + x), _mm_avg_epu8(va, vb));
        }
        // Rounds the same way as _mm_avg_epu8, so the tail matches the vector part: 10 and 13 give
        // 12 in both.
        for (; x < width; ++x) ro[x] = static_cast<uint8_t>((ra[x] + rb[x] + 1) >> 1);
    }
}

// AVX2 form of the 2x2 average downscaler: thirty-two outputs per step from two 64-byte row pieces.
// A row of at least 32 outputs ends with one step placed over its last 32, which writes some
// outputs a second time with the same values; narrower rows take 16 and 8 at a time, then the
// plain formula.
#include <immintrin.h>

#include "RuxVideoCommonDownscale.h"

namespace
{
inline __m256i Load256(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline __m128i Load128(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Outputs j..j+31: each byte pair of both rows summed into a 16-bit lane (at most 4 x 255), the
// rounded quarter taken, and the two packed halves put back in column order (the pack works per
// 128-bit lane).
inline void Box32(const uint8_t* row0, const uint8_t* row1, uint8_t* dst, size_t j)
{
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i two = _mm256_set1_epi16(2);
    const uint8_t* a = row0 + 2 * j;
    const uint8_t* b = row1 + 2 * j;
    const __m256i lo = _mm256_add_epi16(_mm256_maddubs_epi16(Load256(a), ones),
                                        _mm256_maddubs_epi16(Load256(b), ones));
    const __m256i hi = _mm256_add_epi16(_mm256_maddubs_epi16(Load256(a + 32), ones),
                                        _mm256_maddubs_epi16(Load256(b + 32), ones));
    const __m256i packed = _mm256_packus_epi16(_mm256_srli_epi16(_mm256_add_epi16(lo, two), 2),
                                               _mm256_srli_epi16(_mm256_add_epi16(hi, two), 2));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + j),
                        _mm256_permute4x64_epi64(packed, 0xD8));
}

// Eight rounded quarters of outputs j..j+7 as 16-bit lanes.
inline __m128i Box8(const uint8_t* row0, const uint8_t* row1, size_t j)
{
    const __m128i ones = _mm_set1_epi8(1);
    const __m128i sums = _mm_add_epi16(_mm_maddubs_epi16(Load128(row0 + 2 * j), ones),
                                       _mm_maddubs_epi16(Load128(row1 + 2 * j), ones));
    return _mm_srli_epi16(_mm_add_epi16(sums, _mm_set1_epi16(2)), 2);
}
}  // namespace

void RuxVideoCommonDownscaleHalfBoxAvx2(const uint8_t* src, size_t srcPitch, uint8_t* dst,
                                        size_t dstPitch, uint32_t width, uint32_t height)
{
    for (uint32_t i = 0; i < height; ++i, src += 2 * srcPitch, dst += dstPitch)
    {
        const uint8_t* row0 = src;
        const uint8_t* row1 = src + srcPitch;
        size_t j = 0;
        if (width >= 32)
        {
            for (; j + 32 <= width; j += 32) Box32(row0, row1, dst, j);
            if (j < width)
                Box32(row0, row1, dst, width - 32);
            continue;
        }
        for (; j + 16 <= width; j += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j),
                             _mm_packus_epi16(Box8(row0, row1, j), Box8(row0, row1, j + 8)));
        for (; j + 8 <= width; j += 8)
        {
            const __m128i mean = Box8(row0, row1, j);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + j), _mm_packus_epi16(mean, mean));
        }
        for (; j < width; ++j)
            dst[j] = static_cast<uint8_t>(
                (row0[2 * j] + row0[2 * j + 1] + row1[2 * j] + row1[2 * j + 1] + 2) >> 2);
    }
}

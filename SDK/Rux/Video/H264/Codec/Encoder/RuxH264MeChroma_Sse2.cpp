// The chroma prediction in 16-bit lanes. Every case's true result lies in 0..16352 before the
// final shift (the weights are non-negative and sum to 64), so lane arithmetic that wraps in
// between still ends on the exact value.
#include <emmintrin.h>

#include <cstring>

#include "RuxH264EncMotionComp.h"

namespace
{
// A row of 4 or 8 samples widened to 16-bit lanes.
__m128i Load(const uint8_t* at, uint32_t width)
{
    // Reads exactly width samples, so a 4-wide row never touches the four bytes after it.
    if (width == 8)
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)),
                                 _mm_setzero_si128());
    int32_t four;
    std::memcpy(&four, at, sizeof four);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(four), _mm_setzero_si128());
}

void Store(uint8_t* at, __m128i lanes, uint32_t width)
{
    // Results already lie in 0..255 after the final shift, so the saturating pack only narrows the
    // lanes.
    const __m128i bytes = _mm_packus_epi16(lanes, lanes);
    if (width == 8)
    {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), bytes);
        return;
    }
    const int32_t four = _mm_cvtsi128_si32(bytes);
    std::memcpy(at, &four, sizeof four);
}

// Each fraction case its own loop, so the zero-fraction cases skip their multiplications.
template <typename Row>
void Rows(const uint8_t* a, ptrdiff_t pitch, uint8_t* destination, uint32_t destinationPitch,
          uint32_t width, uint32_t height, Row row)
{
    for (uint32_t y = 0; y < height; ++y, a += pitch, destination += destinationPitch)
        Store(destination, row(a), width);
}
}  // namespace

void RuxMEChromaPredictSse2_(const uint8_t* reference, uint32_t referencePitch, int32_t mvX,
                             int32_t mvY, uint8_t* destination, uint32_t destinationPitch,
                             uint32_t width, uint32_t height)
{
    // The low three bits are the eighth-sample fraction and the shift below rounds down, so
    // negative vectors work too: -3 gives whole sample -1 and fraction 5.
    const int32_t fx = mvX & 7;
    const int32_t fy = mvY & 7;
    // Beyond this test the width has to be 4 or 8, because Load and Store handle any value other
    // than 8 as 4.
    if (width < 4 || (fx == 0 && fy == 0))
    {
        RuxMEChromaPredictPlain_(reference, referencePitch, mvX, mvY, destination, destinationPitch,
                                 width, height);
        return;
    }
    // The signed copy matters: a negative row offset times the unsigned pitch would wrap to a
    // large positive one.
    const ptrdiff_t pitch = referencePitch;
    const uint8_t* a = reference + (mvX >> 3) + (mvY >> 3) * pitch;
    const __m128i x = _mm_set1_epi16(static_cast<int16_t>(fx));
    const __m128i y = _mm_set1_epi16(static_cast<int16_t>(fy));
    const __m128i x8 = _mm_set1_epi16(static_cast<int16_t>(8 * fx));
    const __m128i y8 = _mm_set1_epi16(static_cast<int16_t>(8 * fy));
    const __m128i xy = _mm_set1_epi16(static_cast<int16_t>(fx * fy));
    const __m128i four = _mm_set1_epi16(4);
    const __m128i half = _mm_set1_epi16(32);
    // With fy zero the weights share a factor of 8, which leaves A + ((fx * (B - A) + 4) >> 3).
    // For A = 10, B = 20, fx = 3 that is 10 + (34 >> 3) = 14. B - A can be negative, hence the
    // arithmetic shift.
    if (fy == 0)
        Rows(a, pitch, destination, destinationPitch, width, height,
             [&](const uint8_t* row)
             {
                 const __m128i A = Load(row, width);
                 const __m128i B = Load(row + 1, width);
                 const __m128i step = _mm_mullo_epi16(x, _mm_sub_epi16(B, A));
                 return _mm_add_epi16(A, _mm_srai_epi16(_mm_add_epi16(step, four), 3));
             });
    else if (fx == 0)
        Rows(a, pitch, destination, destinationPitch, width, height,
             [&](const uint8_t* row)
             {
                 const __m128i A = Load(row, width);
                 const __m128i C = Load(row + pitch, width);
                 // The factor 8 is the horizontal weight at fx = 0. This case reads one row below
                 // the block but no extra column.
                 const __m128i step = _mm_mullo_epi16(y, _mm_slli_epi16(_mm_sub_epi16(C, A), 3));
                 const __m128i sum = _mm_add_epi16(_mm_slli_epi16(A, 6), step);
                 return _mm_srai_epi16(_mm_add_epi16(sum, half), 6);
             });
    else
        Rows(a, pitch, destination, destinationPitch, width, height,
             [&](const uint8_t* row)
             {
                 const __m128i A = Load(row, width);
                 const __m128i B = Load(row + 1, width);
                 const __m128i C = Load(row + pitch, width);
                 const __m128i D = Load(row + pitch + 1, width);
                 // The four-weight sum rearranged to need three multiplications: 64A + 8fx(B - A)
                 // + 8fy(C - A) + fx*fy(A + D - B - C). With fx = fy = 4 and samples 10, 20, 30,
                 // 40 it is 640 + 320 + 640 + 0 = 1600, and (1600 + 32) >> 6 = 25.
                 __m128i sum = _mm_slli_epi16(A, 6);
                 sum = _mm_add_epi16(sum, _mm_mullo_epi16(x8, _mm_sub_epi16(B, A)));
                 sum = _mm_add_epi16(sum, _mm_mullo_epi16(y8, _mm_sub_epi16(C, A)));
                 const __m128i cross = _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(A, D), B), C);
                 sum = _mm_add_epi16(sum, _mm_mullo_epi16(xy, cross));
                 return _mm_srai_epi16(_mm_add_epi16(sum, half), 6);
             });
}

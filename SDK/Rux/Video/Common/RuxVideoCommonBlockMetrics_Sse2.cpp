// SSE2 forms of the 16-wide block metrics and the 8x8 SSD: one row of 16 samples (or two rows of
// 8) per register.
#include <emmintrin.h>

#include "RuxVideoCommonBlockMetrics.h"

namespace
{
// Rows may start at any address, so the load must not require 16-byte alignment.
inline __m128i Load16(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i Load8(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// For results of _mm_sad_epu8 only: they sit in lanes 0 and 2 with zeros between them, so one fold
// of the upper half onto the lower gives the total.
inline uint32_t Sum64Halves(__m128i v)
{
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(v, _mm_srli_si128(v, 8))));
}

// Folds twice because all four lanes carry data: 1, 2, 3, 4 first give 4 and 6 in the low two
// lanes, then 10 in lane 0.
inline uint32_t Sum32Lanes(__m128i v)
{
    v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
    v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

template <int Height>
inline uint32_t Sad16Rows(const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t bPitch)
{
    __m128i sum0 = _mm_setzero_si128(), sum1 = _mm_setzero_si128();
    // Two rows are taken per step, so Height must be even; an odd value would read one row beyond
    // the block. The two partial sums are joined only after the loop.
    for (int y = 0; y < Height; y += 2, a += 2 * aPitch, b += 2 * bPitch)
    {
        sum0 = _mm_add_epi32(sum0, _mm_sad_epu8(Load16(a), Load16(b)));
        sum1 = _mm_add_epi32(sum1, _mm_sad_epu8(Load16(a + aPitch), Load16(b + bPitch)));
    }
    return Sum64Halves(_mm_add_epi32(sum0, sum1));
}

// Squared differences of 16 bytes, added pairwise into four 32-bit lanes.
inline __m128i SquaredDifferences(__m128i a, __m128i b)
{
    const __m128i zero = _mm_setzero_si128();
    // After widening, each difference lies in -255..255, so its sign survives and the signed
    // multiply-add below squares it correctly.
    const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
    // Each lane receives four squares, at most 260100 per call, which leaves ample room for
    // summing over all the rows of a block.
    return _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi));
}
}  // namespace

uint32_t RuxVideoCommonSad16x8Sse2(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                   uint32_t bPitch)
{
    return Sad16Rows<8>(a, aPitch, b, bPitch);
}

uint32_t RuxVideoCommonSad16x16Sse2(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                    uint32_t bPitch)
{
    return Sad16Rows<16>(a, aPitch, b, bPitch);
}

uint32_t RuxVideoCommonSadWithResidual16x16Sse2(const uint8_t* source, uint32_t sourcePitch,
                                                const uint8_t* prediction, uint32_t predictionPitch,
                                                const int16_t* residual, uint32_t residualPitch)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    for (int y = 0; y < 16; ++y)
    {
        const __m128i s = Load16(source), p = Load16(prediction);
        // The first index selects the left or right 8 columns and must match the residual offset 8
        // * h; the second selects source (0) or prediction (1).
        const __m128i halves[2][2] = {
            {_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(p, zero)},
            {_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(p, zero)},
        };
        for (int h = 0; h < 2; ++h)
        {
            const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + 8 * h));
            // Residuals lie in -32768..32512, so the rebuilt sample fits 16 bits; max - min is
            // then its distance to the source (at most 33023) as an unsigned 16-bit value.
            const __m128i rebuilt = _mm_add_epi16(halves[h][1], r);
            // Signed max and min are required because the rebuilt sample can be negative: -5
            // against a source of 10 gives 10 - (-5) = 15.
            const __m128i distance = _mm_sub_epi16(_mm_max_epi16(rebuilt, halves[h][0]),
                                                   _mm_min_epi16(rebuilt, halves[h][0]));
            // The distance is widened with zeros, not with its sign, since values above 32767 are
            // valid here and would otherwise be added as negative numbers.
            sum = _mm_add_epi32(sum, _mm_unpacklo_epi16(distance, zero));
            sum = _mm_add_epi32(sum, _mm_unpackhi_epi16(distance, zero));
        }
        source += sourcePitch;
        prediction += predictionPitch;
        residual += residualPitch;
    }
    return Sum32Lanes(sum);
}

uint32_t RuxVideoCommonSsd8x8Sse2(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                  uint32_t bPitch)
{
    __m128i sum = _mm_setzero_si128();
    for (int y = 0; y < 8; y += 2, a += 2 * aPitch, b += 2 * bPitch)
    {
        // Two 8-byte rows fill one register. Rows of a and b are joined in the same order, so each
        // byte still meets its counterpart.
        const __m128i rowsA = _mm_unpacklo_epi64(Load8(a), Load8(a + aPitch));
        const __m128i rowsB = _mm_unpacklo_epi64(Load8(b), Load8(b + bPitch));
        sum = _mm_add_epi32(sum, SquaredDifferences(rowsA, rowsB));
    }
    return Sum32Lanes(sum);
}

uint32_t RuxVideoCommonSsd16x16Sse2(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                    uint32_t bPitch)
{
    __m128i sum0 = _mm_setzero_si128(), sum1 = _mm_setzero_si128();
    for (int y = 0; y < 16; y += 2, a += 2 * aPitch, b += 2 * bPitch)
    {
        sum0 = _mm_add_epi32(sum0, SquaredDifferences(Load16(a), Load16(b)));
        sum1 = _mm_add_epi32(sum1, SquaredDifferences(Load16(a + aPitch), Load16(b + bPitch)));
    }
    // The partial sums hold squares in all four lanes, hence Sum32Lanes; Sum64Halves would drop
    // lanes 1 and 3.
    return Sum32Lanes(_mm_add_epi32(sum0, sum1));
}

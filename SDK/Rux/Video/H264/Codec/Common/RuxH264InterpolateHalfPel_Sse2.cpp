// The half-sample interpolation eight columns at a time. The horizontal and vertical filters stay
// inside 16 bits (-2550..10710); the centre filter would not, so it pairs the taps of equal weight
// in 16 bits (each pair sum fits) and finishes in 32 bits, which keeps it identical to the
// portable form for every input.
#include <emmintrin.h>

#include "RuxH264CodecCommonFns_.h"
#include "RuxH264Sse2Tap6.h"

using rux_h264_sse2::Tap6Centre;
using rux_h264_sse2::Tap6Samples;

namespace
{
inline __m128i Load8(const uint8_t* p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                             _mm_setzero_si128());
}

inline __m128i Load16(const int16_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Sixteen samples of six rows (or columns) as two 8-lane filter sums.
struct Sums16
{
    __m128i lo, hi;
};

inline Sums16 Tap6Bytes16(const uint8_t* p, ptrdiff_t step)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i r[6];
    for (int i = 0; i < 6; ++i)
        r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + (i - 2) * step));
    auto half = [&](auto unpack)
    {
        return Tap6Samples(unpack(r[0], zero), unpack(r[1], zero), unpack(r[2], zero),
                           unpack(r[3], zero), unpack(r[4], zero), unpack(r[5], zero));
    };
    return {half([](__m128i a, __m128i b) { return _mm_unpacklo_epi8(a, b); }),
            half([](__m128i a, __m128i b) { return _mm_unpackhi_epi8(a, b); })};
}

inline void Store16(uint8_t* p, __m128i lo, __m128i hi)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(lo, hi));
}

inline void Store8(uint8_t* p, __m128i words)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
}

inline int32_t Tap6(int32_t e, int32_t f, int32_t g, int32_t h, int32_t i, int32_t j)
{
    return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
}

inline uint8_t Clip1(int32_t x)
{
    return static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x);
}

// The centre samples of eight columns from the vertical intermediates m[x-2 .. x+10].
inline __m128i Centre8(const int16_t* m)
{
    return Tap6Centre(Load16(m - 2), Load16(m - 1), Load16(m), Load16(m + 1), Load16(m + 2),
                      Load16(m + 3));
}
}  // namespace

void RuxH264InterpolateHalfPelSse2(const uint8_t* source, uint8_t* h, uint8_t* v, uint8_t* hv,
                                   uint32_t pitch, uint32_t columns, uint32_t rows, int16_t* temp)
{
    const ptrdiff_t p = pitch;
    const int32_t cols = static_cast<int32_t>(columns);
    const __m128i round5 = _mm_set1_epi16(16);
    for (uint32_t y = 0; y < rows; ++y)
    {
        const uint8_t* s = source + y * p;
        int16_t* m = temp + (y & 1) * p;
        int32_t x = -2;
        for (; x + 16 <= cols + 3; x += 16)
        {
            const Sums16 sum = Tap6Bytes16(s + x, p);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(m + x), sum.lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(m + x + 8), sum.hi);
        }
        for (; x + 8 <= cols + 3; x += 8)
        {
            const __m128i sum =
                Tap6Samples(Load8(s + x - 2 * p), Load8(s + x - p), Load8(s + x), Load8(s + x + p),
                            Load8(s + x + 2 * p), Load8(s + x + 3 * p));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(m + x), sum);
        }
        for (; x <= cols + 2; ++x)
            m[x] = static_cast<int16_t>(
                Tap6(s[x - 2 * p], s[x - p], s[x], s[x + p], s[x + 2 * p], s[x + 3 * p]));

        uint8_t* hRow = h + y * p;
        uint8_t* vRow = v + y * p;
        uint8_t* hvRow = hv + y * p;
        x = 0;
        for (; x + 16 <= cols; x += 16)
        {
            const Sums16 hs = Tap6Bytes16(s + x, 1);
            Store16(hRow + x, _mm_srai_epi16(_mm_add_epi16(hs.lo, round5), 5),
                    _mm_srai_epi16(_mm_add_epi16(hs.hi, round5), 5));
            Store16(vRow + x, _mm_srai_epi16(_mm_add_epi16(Load16(m + x), round5), 5),
                    _mm_srai_epi16(_mm_add_epi16(Load16(m + x + 8), round5), 5));
            Store16(hvRow + x, Centre8(m + x), Centre8(m + x + 8));
        }
        for (; x + 8 <= cols; x += 8)
        {
            const __m128i hs = Tap6Samples(Load8(s + x - 2), Load8(s + x - 1), Load8(s + x),
                                           Load8(s + x + 1), Load8(s + x + 2), Load8(s + x + 3));
            Store8(hRow + x, _mm_srai_epi16(_mm_add_epi16(hs, round5), 5));
            Store8(vRow + x, _mm_srai_epi16(_mm_add_epi16(Load16(m + x), round5), 5));
            Store8(hvRow + x, Centre8(m + x));
        }
        for (; x < cols; ++x)
        {
            hRow[x] =
                Clip1((Tap6(s[x - 2], s[x - 1], s[x], s[x + 1], s[x + 2], s[x + 3]) + 16) >> 5);
            vRow[x] = Clip1((m[x] + 16) >> 5);
            hvRow[x] =
                Clip1((Tap6(m[x - 2], m[x - 1], m[x], m[x + 1], m[x + 2], m[x + 3]) + 512) >> 10);
        }
    }
}

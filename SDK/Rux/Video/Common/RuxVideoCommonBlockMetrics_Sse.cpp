// SSE-level forms of the small block metrics: one row of 4 or 8 samples per load.
#include <emmintrin.h>

#include <cstring>

#include "RuxVideoCommonBlockMetrics.h"

namespace
{
// The memcpy reads exactly 4 bytes and needs neither alignment nor an int32_t object at p. The
// other 12 bytes of the register become zero, which the sums below rely on.
inline __m128i LoadRow4(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

inline __m128i LoadRow8(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

template <int Width, int Height>
inline uint32_t SadRows(const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t bPitch)
{
    // _mm_sad_epu8 gives one sum per 64-bit half. The upper halves of both rows are zero, so the
    // whole total gathers in the low lane, at most 16320 for 8x8, and reading that lane is enough.
    __m128i sum = _mm_setzero_si128();
    for (int y = 0; y < Height; ++y, a += aPitch, b += bPitch)
    {
        // Loading 8 bytes for a 4-wide block would count four samples outside it. Width is a
        // constant, so the choice is fixed per instantiation.
        const __m128i rowA = Width == 4 ? LoadRow4(a) : LoadRow8(a);
        const __m128i rowB = Width == 4 ? LoadRow4(b) : LoadRow8(b);
        sum = _mm_add_epi32(sum, _mm_sad_epu8(rowA, rowB));
    }
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
}
}  // namespace

uint32_t RuxVideoCommonSad4x4Sse(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                 uint32_t bPitch)
{
    return SadRows<4, 4>(a, aPitch, b, bPitch);
}

uint32_t RuxVideoCommonSad8x4Sse(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                 uint32_t bPitch)
{
    return SadRows<8, 4>(a, aPitch, b, bPitch);
}

uint32_t RuxVideoCommonSad4x8Sse(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                 uint32_t bPitch)
{
    return SadRows<4, 8>(a, aPitch, b, bPitch);
}

uint32_t RuxVideoCommonSad8x8Sse(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                 uint32_t bPitch)
{
    return SadRows<8, 8>(a, aPitch, b, bPitch);
}

uint32_t RuxVideoCommonSsd4x4Sse(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                 uint32_t bPitch)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    for (int y = 0; y < 4; ++y, a += aPitch, b += bPitch)
    {
        const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(LoadRow4(a), zero),
                                        _mm_unpacklo_epi8(LoadRow4(b), zero));
        // The multiply-add squares each difference and adds neighbours: 3, -4, 1, 2 become 25 and
        // 5 in lanes 0 and 1.
        sum = _mm_add_epi32(sum, _mm_madd_epi16(d, d));
    }
    // Lanes 0 and 1 hold the sums; lanes 2 and 3 squared the zero padding.
    sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 4));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
}

// The forward 4x4 core transform on 16-bit lanes, the four rows (then the four columns) at once.
// Every step is a sum of integer multiples, so wrapping lanes give the portable result modulo 2^16
// whatever the order of the passes.
#include <emmintrin.h>

#include "RuxH264CodecFnTable.h"
#include "RuxH264Sse2Ops.h"

using rux_h264_sse2::Forward4Lines;

namespace
{
// Rows of four 16-bit values in the low halves.
void Transpose4x4(__m128i x[4])
{
    const __m128i a = _mm_unpacklo_epi16(x[0], x[1]), b = _mm_unpacklo_epi16(x[2], x[3]);
    const __m128i lo = _mm_unpacklo_epi32(a, b), hi = _mm_unpackhi_epi32(a, b);
    x[0] = lo;
    x[1] = _mm_unpackhi_epi64(lo, lo);
    x[2] = hi;
    x[3] = _mm_unpackhi_epi64(hi, hi);
}
}  // namespace

void RuxH264ForwardCore4x4Sse(const int16_t* source, uint32_t sourceStride, int16_t* destination,
                              uint32_t destinationStride)
{
    __m128i x[4];
    for (uint32_t i = 0; i < 4; ++i)
        x[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + i * sourceStride));
    Forward4Lines(x);  // columns: lanes are columns
    Transpose4x4(x);
    Forward4Lines(x);  // rows
    Transpose4x4(x);
    for (uint32_t i = 0; i < 4; ++i)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + i * destinationStride), x[i]);
}

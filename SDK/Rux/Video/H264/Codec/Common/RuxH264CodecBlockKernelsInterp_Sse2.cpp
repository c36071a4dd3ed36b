// Luma and chroma interpolation of one block, a row of up to eight outputs per step in 16-bit
// lanes. Each output row reads only the samples its fraction names, like the portable forms, so
// the blocks need no margin beyond theirs. The luma centre sample would leave 16 bits, so its
// second filter pairs the taps of equal weight (each pair sum fits) and finishes in 32 bits.
#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "RuxH264CodecBlockKernels.h"
#include "RuxH264CodecBlockKernelsInternal.h"
#include "RuxH264CopyRows.h"
#include "RuxH264Sse2Tap6.h"

using rux_h264_sse2::Tap6Centre;
using rux_h264_sse2::Tap6Samples;

namespace
{
// N samples (2, 4 or 8) widened to 16-bit lanes; the other lanes are zero.
template <int N>
inline __m128i LoadN(const uint8_t* p)
{
    // Each load touches exactly N bytes, which keeps reads inside the area the callers must
    // provide. The general path starts from zeroed bits, so for N = 2 the two bytes not copied
    // become zero lanes.
    if constexpr (N == 8)
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                 _mm_setzero_si128());
    uint32_t bits = 0;
    memcpy(&bits, p, N);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(bits)), _mm_setzero_si128());
}

// Lanes of 0..255 packed back to samples.
template <int N>
inline void StoreN(uint8_t* p, __m128i v)
{
    // Exactly N bytes are written, so samples beside the block stay as they are. The pack
    // saturates, but the values passed in are already within 0..255.
    const __m128i packed = _mm_packus_epi16(v, v);
    if constexpr (N == 8)
    {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), packed);
        return;
    }
    const uint32_t bits = static_cast<uint32_t>(_mm_cvtsi128_si32(packed));
    memcpy(p, &bits, N);
}

// Clipped to 0..255 and kept in 16-bit lanes.
inline __m128i Clip(__m128i v)
{
    // The unsigned pack does the clipping, turning -80 into 0 and 335 into 255; the unpack widens
    // the result again so that two samples can be averaged.
    return _mm_unpacklo_epi8(_mm_packus_epi16(v, v), _mm_setzero_si128());
}

// Six loads, each one sample further right, give N neighbouring sums at once. The samples read run
// from p - 2 to p + N + 2.
template <int N>
inline __m128i RowSum(const uint8_t* p)
{
    return Tap6Samples(LoadN<N>(p - 2), LoadN<N>(p - 1), LoadN<N>(p), LoadN<N>(p + 1),
                       LoadN<N>(p + 2), LoadN<N>(p + 3));
}

template <int N>
inline __m128i ColumnSum(const uint8_t* p, ptrdiff_t stride)
{
    return Tap6Samples(LoadN<N>(p - 2 * stride), LoadN<N>(p - stride), LoadN<N>(p),
                       LoadN<N>(p + stride), LoadN<N>(p + 2 * stride), LoadN<N>(p + 3 * stride));
}

// Sums lie between -2550 and 10710, so adding 16 cannot overflow a lane. The shift must be
// arithmetic: negative sums have to stay negative for Clip to turn them into 0.
inline __m128i RoundHalf(__m128i sum)
{
    return Clip(_mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(16)), 5));
}

template <int N>
inline __m128i Centre(const uint8_t* p, ptrdiff_t stride)
{
    __m128i v[6];
    // v[k] holds the unrounded column sums at horizontal offset k - 2, in tap order. They fit 16
    // bits, but 20 x 10710 does not, hence the separate filter for the second pass.
    for (int k = 0; k < 6; ++k) v[k] = ColumnSum<N>(p + k - 2, stride);
    return Clip(Tap6Centre(v[0], v[1], v[2], v[3], v[4], v[5]));
}

// Follows the same case mapping as the portable LumaSample, since both are driven by the same
// fraction table. Each case returns lanes within 0..255, which the averaging and StoreN rely on.
template <int N>
__m128i LumaSample(const uint8_t* p, ptrdiff_t stride, RuxH264LumaSampleKind kind)
{
    switch (kind)
    {
        case RUX_H264_LUMA_G:
            return LoadN<N>(p);
        case RUX_H264_LUMA_G_RIGHT:
            return LoadN<N>(p + 1);
        case RUX_H264_LUMA_G_BELOW:
            return LoadN<N>(p + stride);
        case RUX_H264_LUMA_B:
            return RoundHalf(RowSum<N>(p));
        case RUX_H264_LUMA_B_BELOW:
            return RoundHalf(RowSum<N>(p + stride));
        case RUX_H264_LUMA_H:
            return RoundHalf(ColumnSum<N>(p, stride));
        case RUX_H264_LUMA_H_RIGHT:
            return RoundHalf(ColumnSum<N>(p + 1, stride));
        case RUX_H264_LUMA_J:
        default:
            return Centre<N>(p, stride);
    }
}

// The width must be a multiple of N, because each step writes N samples; width 16 runs as two
// steps of 8 per row.
template <int N>
void InterpLumaColumns(const uint8_t* source, ptrdiff_t stride, uint8_t* destination,
                       uint32_t destinationStride, RuxH264LumaFractionSamples pick, uint32_t width,
                       uint32_t height)
{
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; x += N)
        {
            const uint8_t* p = source + y * stride + x;
            const __m128i a = LumaSample<N>(p, stride, pick.a);
            const __m128i b = pick.b == pick.a ? a : LumaSample<N>(p, stride, pick.b);
            // The average instruction computes (a + b + 1) >> 1, the same rounding as the portable
            // form, and leaves a unchanged when both inputs are equal.
            StoreN<N>(destination + y * destinationStride + x, _mm_avg_epu16(a, b));
        }
}

template <int N>
void InterpChromaColumns(const uint8_t* source, uint32_t sourceStride, uint8_t* destination,
                         uint32_t destinationStride, int x, int y, uint32_t height)
{
    // Products use only the low 16 bits of each lane, which is enough because no weight exceeds 64
    // and 64 x 255 = 16320.
    const __m128i wA = _mm_set1_epi16(static_cast<int16_t>((8 - x) * (8 - y)));
    const __m128i wB = _mm_set1_epi16(static_cast<int16_t>(x * (8 - y)));
    const __m128i wC = _mm_set1_epi16(static_cast<int16_t>((8 - x) * y));
    const __m128i wD = _mm_set1_epi16(static_cast<int16_t>(x * y));
    const __m128i round = _mm_set1_epi16(32);
    // Returns before the first row is loaded, so an empty block reads nothing.
    if (height == 0)
        return;
    // The lower row of one output row is the upper row of the next.
    __m128i a = LoadN<N>(source);
    // With x = 0 the column to the right has weight 0 and is not loaded, as it may lie outside the
    // picture.
    __m128i b = x ? LoadN<N>(source + 1) : _mm_setzero_si128();
    for (uint32_t r = 0; r < height; ++r)
    {
        // At most 64 x 255 + 32: inside 16 bits.
        __m128i sum = _mm_add_epi16(_mm_mullo_epi16(a, wA), round);
        if (x)
            sum = _mm_add_epi16(sum, _mm_mullo_epi16(b, wB));
        if (y)
        {
            // For the last output row this is the row just beneath the block, reached only when y
            // is not 0.
            const uint8_t* below = source + (r + 1) * sourceStride;
            const __m128i c = LoadN<N>(below);
            sum = _mm_add_epi16(sum, _mm_mullo_epi16(c, wC));
            __m128i d = _mm_setzero_si128();
            if (x)
            {
                d = LoadN<N>(below + 1);
                sum = _mm_add_epi16(sum, _mm_mullo_epi16(d, wD));
            }
            a = c;
            b = d;
        }
        else if (r + 1 < height)
        {
            // Without a vertical fraction the next row is loaded only if another output row needs
            // it, so nothing below the block is read.
            a = LoadN<N>(source + (r + 1) * sourceStride);
            if (x)
                b = LoadN<N>(source + (r + 1) * sourceStride + 1);
        }
        // The sum is never negative and at most 16352, so a logical shift is correct and the
        // result is at most 255.
        StoreN<N>(destination + r * destinationStride, _mm_srli_epi16(sum, 6));
    }
}

}  // namespace

void RuxH264CodecInterpLumaSse2(const uint8_t* source, uint32_t sourceStride, uint8_t* destination,
                                uint32_t destinationStride, uint32_t xFrac, uint32_t yFrac,
                                uint32_t width, uint32_t height)
{
    const RuxH264LumaFractionSamples pick =
        kRuxH264LumaFractionSamples[(xFrac & 3) * 4 + (yFrac & 3)];
    const ptrdiff_t stride = sourceStride;
    switch (width)
    {
        case 4:
            InterpLumaColumns<4>(source, stride, destination, destinationStride, pick, 4, height);
            return;
        case 8:
        case 16:
            InterpLumaColumns<8>(source, stride, destination, destinationStride, pick, width,
                                 height);
            return;
        default:
            // Other widths, 2 included, go to the portable form, which masks the fractions itself.
            RuxH264CodecInterpLuma(source, sourceStride, destination, destinationStride, xFrac,
                                   yFrac, width, height);
    }
}

void RuxH264CodecInterpChromaSse2(const uint8_t* source, uint32_t sourceStride,
                                  uint8_t* destination, uint32_t destinationStride, uint32_t xFrac,
                                  uint32_t yFrac, uint32_t width, uint32_t height)
{
    const int x = static_cast<int>(xFrac & 7), y = static_cast<int>(yFrac & 7);
    // At fraction (0, 0) the only weight left is 64, and (64 x a + 32) >> 6 is a again, so copying
    // rows gives the same samples without the arithmetic.
    const bool copy = x == 0 && y == 0;
    switch (width)
    {
        case 2:
            if (copy)
                return RuxH264CopyRowsOf<2>(source, sourceStride, destination, destinationStride,
                                            height);
            return InterpChromaColumns<2>(source, sourceStride, destination, destinationStride, x,
                                          y, height);
        case 4:
            if (copy)
                return RuxH264CopyRowsOf<4>(source, sourceStride, destination, destinationStride,
                                            height);
            return InterpChromaColumns<4>(source, sourceStride, destination, destinationStride, x,
                                          y, height);
        case 8:
            if (copy)
                return RuxH264CopyRowsOf<8>(source, sourceStride, destination, destinationStride,
                                            height);
            return InterpChromaColumns<8>(source, sourceStride, destination, destinationStride, x,
                                          y, height);
        default:
            // No copy shortcut is taken here; the portable arithmetic yields the source samples at
            // fraction (0, 0) anyway.
            RuxH264CodecInterpChroma(source, sourceStride, destination, destinationStride, xFrac,
                                     yFrac, width, height);
    }
}

// SSE-level forms of the small block copies, residuals and reconstruction: whole 4- or 8-byte rows,
// 16-bit packed arithmetic that wraps like the portable forms, saturating packs for the clamp.
#include <emmintrin.h>

#include <cstring>

#include "RuxVideoCommonBlockCopy.h"

namespace
{
inline __m128i Load32(const void* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
inline void Store32(void* p, __m128i v)
{
    const int32_t word = _mm_cvtsi128_si32(v);
    std::memcpy(p, &word, 4);
}
inline __m128i Load64(const void* p)
{
    return _mm_loadl_epi64(static_cast<const __m128i*>(p));
}
inline void Store64(void* p, __m128i v)
{
    _mm_storel_epi64(static_cast<__m128i*>(p), v);
}

template <int Width, int Height>
inline void CopyRows(const uint8_t* src, uint32_t srcPitch, uint8_t* dst, uint32_t dstPitch)
{
    for (int y = 0; y < Height; ++y, src += srcPitch, dst += dstPitch)
    {
        if (Width == 4)
            Store32(dst, Load32(src));
        else
            Store64(dst, Load64(src));
    }
}

inline __m128i Widen4(const uint8_t* p)
{
    return _mm_unpacklo_epi8(Load32(p), _mm_setzero_si128());
}
}  // namespace

void RuxVideoCommonCopyBlock4x4Sse(const uint8_t* src, uint32_t srcPitch, uint8_t* dst,
                                   uint32_t dstPitch)
{
    CopyRows<4, 4>(src, srcPitch, dst, dstPitch);
}
void RuxVideoCommonCopyBlock8x4Sse(const uint8_t* src, uint32_t srcPitch, uint8_t* dst,
                                   uint32_t dstPitch)
{
    CopyRows<8, 4>(src, srcPitch, dst, dstPitch);
}
void RuxVideoCommonCopyBlock4x8Sse(const uint8_t* src, uint32_t srcPitch, uint8_t* dst,
                                   uint32_t dstPitch)
{
    CopyRows<4, 8>(src, srcPitch, dst, dstPitch);
}
void RuxVideoCommonCopyBlock8x8Sse(const uint8_t* src, uint32_t srcPitch, uint8_t* dst,
                                   uint32_t dstPitch)
{
    CopyRows<8, 8>(src, srcPitch, dst, dstPitch);
}
void RuxVideoCommonCopyBlock8x16Sse(const uint8_t* src, uint32_t srcPitch, uint8_t* dst,
                                    uint32_t dstPitch)
{
    CopyRows<8, 16>(src, srcPitch, dst, dstPitch);
}

void RuxVideoCommonCopyCoefBlock4x4Sse(const int16_t* src, uint32_t srcPitch, int16_t* dst,
                                       uint32_t dstPitch)
{
    for (int y = 0; y < 4; ++y, src += srcPitch, dst += dstPitch) Store64(dst, Load64(src));
}

void RuxVideoCommonSubtract4x4Sse(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                  uint32_t bPitch, int16_t* out, uint32_t outPitch)
{
    for (int y = 0; y < 4; ++y, a += aPitch, b += bPitch, out += outPitch)
        Store64(out, _mm_sub_epi16(Widen4(a), Widen4(b)));
}

void RuxVideoCommonSubtractWithResidual4x4Sse(const uint8_t* a, size_t aPitch, const uint8_t* b,
                                              size_t bPitch, const int16_t* r, size_t rPitch,
                                              int16_t* out, size_t outPitch)
{
    for (int y = 0; y < 4; ++y)
    {
        Store64(out, _mm_sub_epi16(_mm_sub_epi16(Widen4(a), Widen4(b)), Load64(r)));
        a += aPitch;
        b += bPitch;
        r += rPitch;
        out += outPitch;
    }
}

void RuxVideoCommonReconstruct4x4Sse(const uint8_t* prediction, size_t predictionPitch,
                                     const int16_t* residual, size_t residualPitch, uint8_t* out,
                                     size_t outPitch)
{
    for (int y = 0; y < 4; ++y)
    {
        // Widened prediction plus a 16-bit residual: the saturating add cannot distort it beyond
        // what the final unsigned pack limits to 0..255 anyway.
        const __m128i sum = _mm_adds_epi16(Widen4(prediction), Load64(residual));
        Store32(out, _mm_packus_epi16(sum, sum));
        prediction += predictionPitch;
        residual += residualPitch;
        out += outPitch;
    }
}

void RuxVideoCommonAddResidual4x4Sse(const int16_t* a, size_t aPitch, const int16_t* b,
                                     size_t bPitch, int16_t* out, size_t outPitch)
{
    for (int y = 0; y < 4; ++y, a += aPitch, b += bPitch, out += outPitch)
        Store64(out, _mm_add_epi16(Load64(a), Load64(b)));
}

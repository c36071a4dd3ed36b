// SSE2 forms of the RGB kernels of slots 7, 9, 11, 13, 15 (4-byte pixels) and 17, 18 (3-byte
// pixels). Row pairs are converted 8 pixels at a time in 16-bit lanes; the columns after the last
// block and an odd last row go through the portable form on the sub-rectangle they cover, so the
// edge rules are the portable form's by construction.
#include <emmintrin.h>

#include <cstring>

#include "RuxVideoCommonRgbToI420.h"
#include "internal/RuxVideoCommonVectorSupport.h"

namespace
{
using namespace vec;

// Byte positions of R, G and B within a pixel, and the factors of Y, U and V for R, G and B.
struct Form
{
    int r, g, b;
    int16_t y[3], u[3], v[3];
};

template <void (*Plain)(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t, const uint8_t*,
                        int32_t, uint32_t, int32_t)>
void PlainRect(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch, uint8_t* v, size_t vPitch,
               const uint8_t* src, int32_t srcPitch, uint32_t width, int32_t height, int32_t)
{
    Plain(y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height);
}

// Sum of the three channels times their factors, in 16-bit lanes (wrapping; the true sums fit).
__m128i Weigh(const int16_t w[3], __m128i r, __m128i g, __m128i b)
{
    return _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(w[0])),
                                       _mm_mullo_epi16(g, _mm_set1_epi16(w[1]))),
                         _mm_mullo_epi16(b, _mm_set1_epi16(w[2])));
}

// Y = 16 + (sum >> 8); the sum reaches 56100, so the shift is a logical one.
__m128i Luma(const int16_t w[3], __m128i r, __m128i g, __m128i b)
{
    return _mm_add_epi16(_mm_srli_epi16(Weigh(w, r, g, b), 8), _mm_set1_epi16(16));
}

void Store4(uint8_t* p, __m128i v)
{
    const int32_t bytes = _mm_cvtsi128_si32(v);
    std::memcpy(p, &bytes, 4);
}

// Factors by byte position within a 4-byte pixel, paired for _mm_madd_epi16: the even bytes
// (0, 2) of each pixel as one 32-bit lane of two 16-bit factors, the odd bytes (1, 3) as another.
// The ignored byte gets 0.
struct ByteFactors
{
    __m128i even, odd;
};
constexpr int32_t FactorPair(const Form& f, const int16_t w[3], int low, int high)
{
    auto at = [&](int k) -> int32_t {
        return k == f.r ? w[0] : k == f.g ? w[1] : k == f.b ? w[2] : 0;
    };
    return static_cast<int32_t>((uint32_t(at(high)) << 16) | (uint32_t(at(low)) & 0xFFFF));
}

// The exact weighted sum of each of the four pixels of p, in 32-bit lanes.
__m128i Sums(__m128i p, const ByteFactors& w)
{
    const __m128i even = _mm_and_si128(p, _mm_set1_epi16(0x00FF));
    const __m128i odd = _mm_srli_epi16(p, 8);
    return _mm_add_epi32(_mm_madd_epi16(even, w.even), _mm_madd_epi16(odd, w.odd));
}

// Eight luma values from eight pixels: 16 + (sum >> 8), as bytes in the low half.
__m128i Luma8(__m128i p0, __m128i p1, const ByteFactors& w)
{
    const __m128i y =
        _mm_packs_epi32(_mm_srli_epi32(Sums(p0, w), 8), _mm_srli_epi32(Sums(p1, w), 8));
    return _mm_packus_epi16(_mm_add_epi16(y, _mm_set1_epi16(16)), _mm_setzero_si128());
}

// 8 pixels of a row pair: 8 + 8 luma, and 4 U and 4 V from the channel means of the 2 x 2 blocks,
// vertical pairs first, each step a rounded-up byte average.
template <const Form& F>
void FourByteBlock(const uint8_t* a, const uint8_t* b, uint8_t* ya, uint8_t* yb, uint8_t* u,
                   uint8_t* v)
{
    constexpr int32_t y0 = FactorPair(F, F.y, 0, 2), y1 = FactorPair(F, F.y, 1, 3);
    constexpr int32_t u0 = FactorPair(F, F.u, 0, 2), u1 = FactorPair(F, F.u, 1, 3);
    constexpr int32_t v0 = FactorPair(F, F.v, 0, 2), v1 = FactorPair(F, F.v, 1, 3);
    const ByteFactors kY = {_mm_set1_epi32(y0), _mm_set1_epi32(y1)};
    const ByteFactors kU = {_mm_set1_epi32(u0), _mm_set1_epi32(u1)};
    const ByteFactors kV = {_mm_set1_epi32(v0), _mm_set1_epi32(v1)};
    const __m128i a0 = Load(a), a1 = Load(a + 16), b0 = Load(b), b1 = Load(b + 16);
    Store8(ya, Luma8(a0, a1, kY));
    Store8(yb, Luma8(b0, b1, kY));
    const __m128 c0 = _mm_castsi128_ps(_mm_avg_epu8(a0, b0));
    const __m128 c1 = _mm_castsi128_ps(_mm_avg_epu8(a1, b1));
    const __m128i left = _mm_castps_si128(_mm_shuffle_ps(c0, c1, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i right = _mm_castps_si128(_mm_shuffle_ps(c0, c1, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i m = _mm_avg_epu8(left, right);
    // The chroma sums lie within -28815..28560: an arithmetic shift keeps their sign.
    const __m128i uv = _mm_add_epi16(
        _mm_packs_epi32(_mm_srai_epi32(Sums(m, kU), 8), _mm_srai_epi32(Sums(m, kV), 8)),
        _mm_set1_epi16(128));
    const __m128i bytes = _mm_packus_epi16(uv, uv);
    Store4(u, bytes);
    Store4(v, _mm_srli_si128(bytes, 4));
}

// Channel c of 8 pixels of 3 bytes, as 16-bit lanes; reads exactly the 24 bytes of the block.
__m128i Channel3(const uint8_t* p, int c)
{
    return _mm_setr_epi16(p[c], p[3 + c], p[6 + c], p[9 + c], p[12 + c], p[15 + c], p[18 + c],
                          p[21 + c]);
}

// 8 pixels of a row pair: luma per pixel; u and v per pixel, summed over each 2 x 2 block with 2
// added before the shift by 2 (128 is added per pixel, which the shift keeps exact).
template <const Form& F>
void ThreeByteBlock(const uint8_t* a, const uint8_t* b, uint8_t* ya, uint8_t* yb, uint8_t* u,
                    uint8_t* v)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i k128 = _mm_set1_epi16(128);
    __m128i su = zero, sv = zero;
    for (int row = 0; row < 2; ++row)
    {
        const uint8_t* p = row == 0 ? a : b;
        const __m128i r = Channel3(p, F.r), g = Channel3(p, F.g), bl = Channel3(p, F.b);
        Store8(row == 0 ? ya : yb, _mm_packus_epi16(Luma(F.y, r, g, bl), zero));
        su = _mm_add_epi16(su, _mm_add_epi16(_mm_srai_epi16(Weigh(F.u, r, g, bl), 8), k128));
        sv = _mm_add_epi16(sv, _mm_add_epi16(_mm_srai_epi16(Weigh(F.v, r, g, bl), 8), k128));
    }
    const __m128i ones = _mm_set1_epi16(1), two = _mm_set1_epi32(2);
    auto quarter = [&](__m128i s)
    {
        const __m128i sums = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(s, ones), two), 2);
        return _mm_packus_epi16(_mm_packs_epi32(sums, zero), zero);
    };
    Store4(u, quarter(su));
    Store4(v, quarter(sv));
}

constexpr Form kAbgr = {3, 2, 1, {66, 129, 25}, {-38, -74, 112}, {112, -94, -18}};
constexpr Form kArgb = {1, 2, 3, {66, 129, 25}, {-38, -74, 112}, {112, -94, -18}};
constexpr Form kBgra709 = {2, 1, 0, {47, 157, 16}, {-26, -87, 112}, {112, -102, -10}};
constexpr Form kBgra = {2, 1, 0, {66, 129, 25}, {-38, -74, 112}, {112, -94, -18}};
constexpr Form kRgba = {0, 1, 2, {66, 129, 25}, {-38, -74, 112}, {112, -94, -18}};
constexpr Form kRgb24 = {0, 1, 2, {66, 129, 25}, {-38, -74, 112}, {112, -94, -18}};
constexpr Form kBgr24 = {2, 1, 0, {66, 129, 25}, {-38, -74, 112}, {112, -94, -18}};
}  // namespace

// Each block call is a lambda, so that the block is inlined into the row loop.
#define RUX_RGB_TO_I420_SSE2(name, form, bytes, block)                                         \
    void RuxVideoCommon##name##Sse2(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch,      \
                                    uint8_t* v, size_t vPitch, const uint8_t* src,             \
                                    int32_t srcPitch, uint32_t width, int32_t height)          \
    {                                                                                          \
        UprightBlocks(                                                                         \
            MakeFrame(y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height, bytes,    \
                      PlainRect<RuxVideoCommon##name##Plain>),                                 \
            16,                                                                                \
            [](const uint8_t* a, const uint8_t* b, uint8_t* ya, uint8_t* yb, uint8_t* pu,      \
               uint8_t* pv)                                                                    \
            {                                                                                  \
                block<form>(a, b, ya, yb, pu, pv);                                             \
                block<form>(a + 8 * (bytes), b + 8 * (bytes), ya + 8, yb + 8, pu + 4, pv + 4); \
            },                                                                                 \
            bytes == 3);                                                                       \
    }

RUX_RGB_TO_I420_SSE2(AbgrToI420, kAbgr, 4, FourByteBlock)
RUX_RGB_TO_I420_SSE2(ArgbToI420, kArgb, 4, FourByteBlock)
RUX_RGB_TO_I420_SSE2(BgraToI420Bt709, kBgra709, 4, FourByteBlock)
RUX_RGB_TO_I420_SSE2(BgraToI420, kBgra, 4, FourByteBlock)
RUX_RGB_TO_I420_SSE2(RgbaToI420, kRgba, 4, FourByteBlock)
RUX_RGB_TO_I420_SSE2(Rgb24ToI420, kRgb24, 3, ThreeByteBlock)
RUX_RGB_TO_I420_SSE2(Bgr24ToI420, kBgr24, 3, ThreeByteBlock)

// SSSE3 forms of slots 2, 19, 21 and 24: the same work as the SSE2 forms, with byte shuffles
// separating interleaved samples. Edges go through the portable forms as in the SSE2 files.
#include <tmmintrin.h>

#include <cstdlib>

#include "RuxVideoCommonPacked422.h"
#include "RuxVideoCommonRearrange.h"
#include "internal/RuxVideoCommonVectorSupport.h"

namespace
{
using namespace vec;

// Even bytes to the low half, odd bytes to the high half.
__m128i EvenOdd()
{
    return _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
}

void SplitRow(const uint8_t* s, uint8_t* a, uint8_t* b, uint32_t pairs)
{
    const __m128i shuffle = EvenOdd();
    uint32_t x = 0;
    // Two blocks per step keep more loads in flight.
    for (; x + 32 <= pairs; x += 32)
    {
        const __m128i v0 = _mm_shuffle_epi8(Load(s + 2 * x), shuffle);
        const __m128i v1 = _mm_shuffle_epi8(Load(s + 2 * x + 16), shuffle);
        const __m128i v2 = _mm_shuffle_epi8(Load(s + 2 * x + 32), shuffle);
        const __m128i v3 = _mm_shuffle_epi8(Load(s + 2 * x + 48), shuffle);
        Store(a + x, _mm_unpacklo_epi64(v0, v1));
        Store(a + x + 16, _mm_unpacklo_epi64(v2, v3));
        Store(b + x, _mm_unpackhi_epi64(v0, v1));
        Store(b + x + 16, _mm_unpackhi_epi64(v2, v3));
    }
    for (; x + 16 <= pairs; x += 16)
    {
        const __m128i v0 = _mm_shuffle_epi8(Load(s + 2 * x), shuffle);
        const __m128i v1 = _mm_shuffle_epi8(Load(s + 2 * x + 16), shuffle);
        Store(a + x, _mm_unpacklo_epi64(v0, v1));
        Store(b + x, _mm_unpackhi_epi64(v0, v1));
    }
    for (; x < pairs; ++x)
    {
        a[x] = s[2 * x];
        b[x] = s[2 * x + 1];
    }
}

void CopyRow(const uint8_t* s, uint8_t* d, uint32_t width)
{
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16) Store(d + x, Load(s + x));
    for (; x < width; ++x) d[x] = s[x];
}

// 32 pixels of a row pair. Within each 16-byte group the shuffle gathers luma (8 bytes), then U
// (4), then V (4); yFirst: the layout is Y U Y V rather than U Y V Y.
template <bool yFirst>
void Convert32(const uint8_t* a, const uint8_t* b, uint8_t* ya, uint8_t* yb, uint8_t* u, uint8_t* v)
{
    const __m128i shuffle =
        yFirst ? _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 5, 9, 13, 3, 7, 11, 15)
               : _mm_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, 0, 4, 8, 12, 2, 6, 10, 14);
    __m128i sa[4], sb[4], c[4];
    for (int k = 0; k < 4; ++k)
    {
        const __m128i va = Load(a + 16 * k), vb = Load(b + 16 * k);
        sa[k] = _mm_shuffle_epi8(va, shuffle);
        sb[k] = _mm_shuffle_epi8(vb, shuffle);
        c[k] = _mm_shuffle_epi8(_mm_avg_epu8(va, vb), shuffle);
    }
    Store(ya, _mm_unpacklo_epi64(sa[0], sa[1]));
    Store(ya + 16, _mm_unpacklo_epi64(sa[2], sa[3]));
    Store(yb, _mm_unpacklo_epi64(sb[0], sb[1]));
    Store(yb + 16, _mm_unpacklo_epi64(sb[2], sb[3]));
    // High halves hold U0 V0 of each group: interleave dwords to U U V V, then gather.
    const __m128i c01 = _mm_unpackhi_epi32(c[0], c[1]);
    const __m128i c23 = _mm_unpackhi_epi32(c[2], c[3]);
    Store(u, _mm_unpacklo_epi64(c01, c23));
    Store(v, _mm_unpackhi_epi64(c01, c23));
}
}  // namespace

void RuxVideoCommonSplitPlaneSsse3(const uint8_t* src, int32_t srcPitch, uint8_t* dstA,
                                   size_t dstAPitch, uint8_t* dstB, size_t dstBPitch,
                                   uint32_t widthInPairs, uint32_t height)
{
    for (uint32_t y = 0; y < height; ++y)
        SplitRow(src + ptrdiff_t{srcPitch} * y, dstA + dstAPitch * y, dstB + dstBPitch * y,
                 widthInPairs);
}

void RuxVideoCommonYuyvToI420Ssse3(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch, uint8_t* v,
                                   size_t vPitch, const uint8_t* src, int32_t srcPitch,
                                   uint32_t width, int32_t height)
{
    UprightBlocks(MakeFrame(y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height, 2,
                            RuxVideoCommonYuyvToI420RotatedPlain),
                  32,
                  [](const uint8_t* a, const uint8_t* b, uint8_t* ya, uint8_t* yb, uint8_t* u,
                     uint8_t* v) { Convert32<true>(a, b, ya, yb, u, v); });
}

void RuxVideoCommonUyvyToI420Ssse3(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch, uint8_t* v,
                                   size_t vPitch, const uint8_t* src, int32_t srcPitch,
                                   uint32_t width, int32_t height)
{
    UprightBlocks(MakeFrame(y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height, 2,
                            RuxVideoCommonUyvyToI420RotatedPlain),
                  32,
                  [](const uint8_t* a, const uint8_t* b, uint8_t* ya, uint8_t* yb, uint8_t* u,
                     uint8_t* v) { Convert32<false>(a, b, ya, yb, u, v); });
}

void RuxVideoCommonM420ToI420Ssse3(uint8_t* dstY, size_t dstYPitch, uint8_t* dstU, size_t dstUPitch,
                                   uint8_t* dstV, size_t dstVPitch, const uint8_t* src,
                                   int32_t groupPitch, uint32_t width, int32_t height)
{
    const bool bottomUp = height < 0;
    const uint32_t groups = static_cast<uint32_t>(std::abs(int64_t{height}) / 2);
    for (uint32_t g = 0; g < groups; ++g)
    {
        const uint8_t* group = src + ptrdiff_t{groupPitch} * (bottomUp ? groups - 1 - g : g);
        // A bottom-up source holds each group's rows in the opposite order too.
        const uint8_t* first = bottomUp ? group + width : group;
        const uint8_t* second = bottomUp ? group : group + width;
        CopyRow(first, dstY + dstYPitch * (2 * size_t{g}), width);
        CopyRow(second, dstY + dstYPitch * (2 * size_t{g} + 1), width);
        SplitRow(group + 2 * size_t{width}, dstU + dstUPitch * g, dstV + dstVPitch * g, width / 2);
    }
}

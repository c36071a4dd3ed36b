// SSE2 forms of the spatial filters: sixteen inner samples of a row per step on 16-bit lanes
// (every sum stays below 65536), the first and last columns and the columns left over sample by
// sample, so no read goes further than the plain forms' reads.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "RuxVideoCommonSmooth.h"

namespace
{
// The unaligned load is required: Triples reads at c - 1, c and c + 1, and at most one of those
// addresses can be a multiple of sixteen.
inline __m128i Load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void Store(uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The low and high eight bytes of v as 16-bit lanes.
inline __m128i Low(__m128i v)
{
    return _mm_unpacklo_epi8(v, _mm_setzero_si128());
}
inline __m128i High(__m128i v)
{
    return _mm_unpackhi_epi8(v, _mm_setzero_si128());
}

// Sums of three neighbouring samples (c-1, c, c+1) of a row for sixteen columns from c.
inline void Triples(const uint8_t* row, size_t c, __m128i* lo, __m128i* hi)
{
    // The three overlapping loads cover columns c - 1 to c + 16, so the caller has to keep c + 16
    // inside readable memory. A lane holds at most 3 * 255 = 765.
    const __m128i a = Load(row + c - 1), b = Load(row + c), d = Load(row + c + 1);
    *lo = _mm_add_epi16(_mm_add_epi16(Low(a), Low(b)), Low(d));
    *hi = _mm_add_epi16(_mm_add_epi16(High(a), High(b)), High(d));
}

// The 3x3 kernel, (8 P + neighbours + 8) >> 4 = (7 P + the nine window samples + 8) >> 4, for
// sixteen columns from c, as 16-bit lanes.
inline void Smooth16(const uint8_t* n, const uint8_t* s, const uint8_t* b, size_t c, __m128i* lo,
                     __m128i* hi)
{
    __m128i nl, nh, sl, sh, bl, bh;
    Triples(n, c, &nl, &nh);
    Triples(s, c, &sl, &sh);
    Triples(b, c, &bl, &bh);
    const __m128i p = Load(s + c);
    // Counting P seven times beside the full window lets the middle row go through Triples like
    // the other two. The largest lane is 16 * 255 + 8 = 4088, which shifts down to 255.
    const __m128i seven = _mm_set1_epi16(7), eight = _mm_set1_epi16(8);
    *lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(nl, sl), bl),
                                       _mm_add_epi16(_mm_mullo_epi16(Low(p), seven), eight)),
                         4);
    *hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(nh, sh), bh),
                                       _mm_add_epi16(_mm_mullo_epi16(High(p), seven), eight)),
                         4);
}

// Serves the columns that do not fill a step of sixteen. It has to round exactly as Smooth16 does,
// because the width alone decides which of the two handles a column.
uint8_t Smooth3x3(const uint8_t* n, const uint8_t* s, const uint8_t* b, size_t c)
{
    const uint32_t sum =
        8 * s[c] + n[c - 1] + n[c] + n[c + 1] + s[c - 1] + s[c + 1] + b[c - 1] + b[c] + b[c + 1];
    return static_cast<uint8_t>((sum + 8) >> 4);
}

// Columns 1..last-1 of a row with the 3x3 kernel; returns nothing, the caller does the ends.
void SmoothInner(const uint8_t* n, const uint8_t* s, const uint8_t* b, size_t last, uint8_t* d)
{
    size_t c = 1;
    // A step at c reads up to column c + 16, so the bound keeps it on the row. At width 18, last
    // is 17 and one step reads columns 0 to 17 and writes 1 to 16; at width 17 the loop below does
    // everything.
    for (; c + 16 <= last; c += 16)
    {
        __m128i lo, hi;
        Smooth16(n, s, b, c, &lo, &hi);
        Store(d + c, _mm_packus_epi16(lo, hi));
    }
    for (; c < last; ++c) d[c] = Smooth3x3(n, s, b, c);
}

// A row with its first and last sample copied and the 3x3 kernel between.
void SmoothRow(const uint8_t* n, const uint8_t* s, const uint8_t* b, uint32_t width, uint8_t* d)
{
    // At width 1 both writes hit column 0 and SmoothInner finds no column to filter.
    d[0] = s[0];
    d[width - 1] = s[width - 1];
    SmoothInner(n, s, b, width - 1, d);
}

void CopyRows(const uint8_t* src, size_t srcPitch, uint32_t width, uint32_t height, uint8_t* dst,
              size_t dstPitch)
{
    for (uint32_t r = 0; r < height; ++r)
        std::memmove(dst + r * dstPitch, src + r * srcPitch, width);
}
}  // namespace

void RuxVideoCommonSmoothPlaneWithEdgesSse2(const uint8_t* src, size_t srcPitch, uint32_t width,
                                            uint32_t height, uint8_t* dst, size_t dstPitch,
                                            bool rowAbove, bool rowBelow)
{
    // From two rows up, every row has a neighbour inside the region whatever the flags say, and
    // the choice of o below relies on that. A single row is copied even when both flags are set.
    if (height < 2)
    {
        CopyRows(src, srcPitch, width, height, dst, dstPitch);
        return;
    }
    const size_t last = width - 1;
    const __m128i four = _mm_set1_epi16(4);
    for (uint32_t r = 0; r < height; ++r)
    {
        const uint8_t* s = src + r * srcPitch;
        // On a border row n or b points outside the picture, so neither may be read before
        // hasAbove and hasBelow are known. Nor may dst overlap src, because row r + 1 still needs
        // row r unfiltered.
        const uint8_t* n = s - srcPitch;
        const uint8_t* b = s + srcPitch;
        uint8_t* d = dst + r * dstPitch;
        const bool hasAbove = r > 0 || rowAbove;
        const bool hasBelow = r + 1 < height || rowBelow;
        if (hasAbove && hasBelow)
        {
            // The six samples that exist weigh 3 + 5 = 8, hence the shift by 3 and the rounding
            // term 4. If only s[1] is set, to 64, the result is (64 + 4) >> 3 = 8.
            d[0] = static_cast<uint8_t>((3 * s[0] + n[0] + b[0] + s[1] + n[1] + b[1] + 4) >> 3);
            d[last] = static_cast<uint8_t>(
                (3 * s[last] + n[last] + b[last] + s[last - 1] + n[last - 1] + b[last - 1] + 4) >>
                3);
            SmoothInner(n, s, b, last, d);
            continue;
        }
        // A border row: its one neighbouring row counts twice.
        const uint8_t* o = hasAbove ? n : b;
        // A corner leaves out its diagonal neighbour: the weights 2 + 1 + 1 add up to 4.
        d[0] = static_cast<uint8_t>((2 * s[0] + s[1] + o[0] + 2) >> 2);
        d[last] = static_cast<uint8_t>((2 * s[last] + s[last - 1] + o[last] + 2) >> 2);
        size_t c = 1;
        for (; c + 16 <= last; c += 16)
        {
            // (4 P + 2 O + W + E + 4) >> 3 = (3 P + the three row samples + 2 O + 4) >> 3.
            __m128i tl, th;
            Triples(s, c, &tl, &th);
            const __m128i p = Load(s + c), v = Load(o + c);
            const __m128i lo =
                _mm_add_epi16(_mm_add_epi16(tl, _mm_mullo_epi16(Low(p), _mm_set1_epi16(3))),
                              _mm_add_epi16(_mm_add_epi16(Low(v), Low(v)), four));
            const __m128i hi =
                _mm_add_epi16(_mm_add_epi16(th, _mm_mullo_epi16(High(p), _mm_set1_epi16(3))),
                              _mm_add_epi16(_mm_add_epi16(High(v), High(v)), four));
            Store(d + c, _mm_packus_epi16(_mm_srli_epi16(lo, 3), _mm_srli_epi16(hi, 3)));
        }
        for (; c < last; ++c)
            d[c] = static_cast<uint8_t>((4 * s[c] + 2 * o[c] + s[c - 1] + s[c + 1] + 4) >> 3);
    }
}

void RuxVideoCommonSmoothPlaneSse2(const uint8_t* src, size_t srcPitch, uint32_t width,
                                   uint32_t height, uint8_t* dst, size_t dstPitch, bool rowAbove,
                                   bool rowBelow)
{
    for (uint32_t r = 0; r < height; ++r)
    {
        const uint8_t* s = src + r * srcPitch;
        uint8_t* d = dst + r * dstPitch;
        // A one-row region is filtered only if both flags are set, since that row is first and
        // last at once.
        if ((r == 0 && !rowAbove) || (r + 1 == height && !rowBelow))
            std::memmove(d, s, width);
        else
            SmoothRow(s - srcPitch, s, s + srcPitch, width, d);
    }
}

void RuxVideoCommonSmoothPlane5x5Sse2(const uint8_t* src, size_t srcPitch, uint32_t width,
                                      uint32_t height, uint8_t* dst, size_t dstPitch,
                                      uint32_t unused, bool left, bool right, bool top, bool bottom,
                                      uint32_t strength)
{
    // Above 10 the centre weight goes negative and the sums leave 16 bits.
    if (height < 2 || strength > 10)
    {
        RuxVideoCommonSmoothPlane5x5Plain(src, srcPitch, width, height, dst, dstPitch, unused, left,
                                          right, top, bottom, strength);
        return;
    }
    // The centre weight runs from 256 at strength 0 to 16 at strength 10; with the 24 other
    // samples the weights always total 256, so flat areas keep their value.
    const uint32_t centre = 256 - 24 * strength;
    const __m128i centreW = _mm_set1_epi16(static_cast<int16_t>(centre));
    const __m128i strengthW = _mm_set1_epi16(static_cast<int16_t>(strength));
    const __m128i round = _mm_set1_epi16(128);
    // Signed, so that dy * pitch can step back to the rows above.
    const ptrdiff_t pitch = static_cast<ptrdiff_t>(srcPitch);
    // Columns [first, end) are filtered; the two-sample bands on missing sides are copied.
    const size_t first = left ? 0 : 2;
    // Below width 2 the subtraction would wrap, so end becomes 0 and the test first >= end sends
    // the row to the copy. Width 4 with neither side gives first = end = 2, which copies as well.
    const size_t end = right ? width : (width >= 2 ? width - 2 : 0);
    for (uint32_t r = 0; r < height; ++r)
    {
        const uint8_t* s = src + r * srcPitch;
        uint8_t* d = dst + r * dstPitch;
        // With height 7 and neither top nor bottom, rows 0, 1, 5 and 6 are copied and rows 2 to 4
        // filtered; up to height 4 no row is left to filter.
        if ((!top && r < 2) || (!bottom && r + 2 >= height) || first >= end)
        {
            std::memmove(d, s, width);
            continue;
        }
        // Here first < end <= width holds, so both band loops stay on the row.
        for (size_t c = 0; c < first; ++c) d[c] = s[c];
        for (size_t c = std::max(end, first); c < width; ++c) d[c] = s[c];
        size_t c = first;
        // A step reads columns c - 2 to c + 17, at most end + 1. That is the row's last column
        // when right is false and two samples beyond the row when it is true.
        for (; c + 16 <= end; c += 16)
        {
            __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
            for (ptrdiff_t dy = -2; dy <= 2; ++dy)
                for (ptrdiff_t dx = -2; dx <= 2; ++dx)
                {
                    const __m128i v = Load(s + dy * pitch + static_cast<ptrdiff_t>(c) + dx);
                    lo = _mm_add_epi16(lo, Low(v));
                    hi = _mm_add_epi16(hi, High(v));
                }
            const __m128i p = Load(s + c);
            const __m128i othersLo = _mm_sub_epi16(lo, Low(p));
            const __m128i othersHi = _mm_sub_epi16(hi, High(p));
            // A lane can reach 256 * 255 + 128 = 65408, beyond the signed range, so the shift must
            // be the logical one. The low half of the product is the same for signed and unsigned
            // factors, and after the shift no lane exceeds 255, so packing only narrows.
            const __m128i outLo =
                _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(Low(p), centreW),
                                                           _mm_mullo_epi16(othersLo, strengthW)),
                                             round),
                               8);
            const __m128i outHi =
                _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(High(p), centreW),
                                                           _mm_mullo_epi16(othersHi, strengthW)),
                                             round),
                               8);
            Store(d + c, _mm_packus_epi16(outLo, outHi));
        }
        for (; c < end; ++c)
        {
            uint32_t window = 0;
            for (ptrdiff_t dy = -2; dy <= 2; ++dy)
            {
                const uint8_t* w = s + dy * pitch + static_cast<ptrdiff_t>(c);
                window += w[-2] + w[-1] + w[0] + w[1] + w[2];
            }
            const uint32_t others = window - s[c];
            d[c] = static_cast<uint8_t>((s[c] * centre + strength * others + 128) >> 8);
        }
    }
}

void RuxVideoCommonSharpenPlaneSse2(const uint8_t* src, size_t srcPitch, uint32_t width,
                                    uint32_t height, uint8_t* smoothed, size_t smoothedPitch,
                                    uint8_t* dst, size_t dstPitch, uint32_t shift)
{
    // The smoothed plane is finished before any output is written, so dst may be src.
    std::memcpy(smoothed, src, width);
    for (uint32_t r = 1; r + 1 < height; ++r)
    {
        const uint8_t* s = src + r * srcPitch;
        SmoothRow(s - srcPitch, s, s + srcPitch, width, smoothed + r * smoothedPitch);
    }
    std::memcpy(smoothed + (height - 1) * smoothedPitch, src + (height - 1) * srcPitch, width);

    // Working in place is recognised by the pointer alone, so such a call has to pass equal
    // pitches. The outer rows then already hold their final values.
    if (dst != src)
    {
        std::memcpy(dst, src, width);
        std::memcpy(dst + (height - 1) * dstPitch, src + (height - 1) * srcPitch, width);
    }
    // Shifts of 16 and more give the same 0 or -1 as 15 on these 16-bit details.
    const __m128i count = _mm_cvtsi32_si128(static_cast<int>(std::min<uint32_t>(shift, 15)));
    const size_t last = width - 1;
    // Each output takes one source sample, its own, and everything else from the smoothed plane.
    // Overwriting row r therefore leaves the input of row r + 1 intact.
    for (uint32_t r = 1; r + 1 < height; ++r)
    {
        const uint8_t* s = src + r * srcPitch;
        const uint8_t* m = smoothed + r * smoothedPitch;
        const uint8_t* mn = m - smoothedPitch;
        const uint8_t* mb = m + smoothedPitch;
        uint8_t* d = dst + r * dstPitch;
        d[0] = s[0];
        d[last] = s[last];
        size_t c = 1;
        for (; c + 16 <= last; c += 16)
        {
            // 8 M - neighbours = 9 M - the nine window samples.
            __m128i nl, nh, ml, mh, bl, bh;
            Triples(mn, c, &nl, &nh);
            Triples(m, c, &ml, &mh);
            Triples(mb, c, &bl, &bh);
            const __m128i centre = Load(m + c), p = Load(s + c);
            const __m128i nine = _mm_set1_epi16(9);
            // The detail lies between -2040 and 2040, so it fits a signed lane.
            const __m128i detailLo = _mm_sub_epi16(_mm_mullo_epi16(Low(centre), nine),
                                                   _mm_add_epi16(_mm_add_epi16(nl, ml), bl));
            const __m128i detailHi = _mm_sub_epi16(_mm_mullo_epi16(High(centre), nine),
                                                   _mm_add_epi16(_mm_add_epi16(nh, mh), bh));
            const __m128i lo = _mm_add_epi16(Low(p), _mm_sra_epi16(detailLo, count));
            const __m128i hi = _mm_add_epi16(High(p), _mm_sra_epi16(detailHi, count));
            // The signed saturation of the pack does the limiting to 0..255; lanes range from
            // -2040 to 2295 before it.
            Store(d + c, _mm_packus_epi16(lo, hi));
        }
        for (; c < last; ++c)
        {
            // The right shift rounds down, as the arithmetic shift above does: a detail of -27
            // with shift 2 gives -7, not -6.
            const int32_t detail = 8 * m[c] - (mn[c - 1] + mn[c] + mn[c + 1] + m[c - 1] + m[c + 1] +
                                               mb[c - 1] + mb[c] + mb[c + 1]);
            d[c] = static_cast<uint8_t>(std::clamp(s[c] + (detail >> shift), 0, 255));
        }
    }
}

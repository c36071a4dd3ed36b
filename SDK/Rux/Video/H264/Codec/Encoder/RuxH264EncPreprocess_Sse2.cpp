/*
 * SSE2 kernels that filter or freeze one 16x16 or 8x8 block against its reference, always working
 * on 16 bytes at a time. The filter takes two passes: the first sums both blocks to choose between
 * normal and large-change thresholds, the second blends, stores and gathers the statistics. The
 * freeze needs no such choice and runs in one pass. Both load a line of source and reference
 * before storing that line, which is what lets the output be the reference block itself.
 */
#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>

#include "RuxH264EncPreprocess.h"

namespace
{
// A block is walked as lines of 16 samples: one row of a 16-wide block, two rows of an 8-wide one.
__m128i LoadLine(const uint8_t* p, uint32_t pitch, uint32_t size)
{
    if (size == 16)
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + pitch)));
}

// Mirrors LoadLine: for an 8-wide block the upper eight bytes belong to the next row.
void StoreLine(uint8_t* p, uint32_t pitch, uint32_t size, __m128i v)
{
    if (size == 16)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
        return;
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + pitch), _mm_srli_si128(v, 8));
}

// _mm_sad_epu8 leaves one sum in each 64-bit half; a block's total is at most 256 x 255, so the
// low 32 bits of each half suffice.
uint32_t SumHalves(__m128i v)
{
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
}

// The samples' change is at most 127 once limited, so a threshold past 255 never passes either.
__m128i Threshold(uint32_t t)
{
    return _mm_set1_epi8(static_cast<char>(std::min(t, 255u)));
}

// Lanes whose limited change d stays within the threshold.
__m128i Within(__m128i d, __m128i t)
{
    // SSE2 has no unsigned byte comparison; the saturating d - t is zero exactly when d <= t, so
    // equality counts as within.
    return _mm_cmpeq_epi8(_mm_subs_epu8(d, t), _mm_setzero_si128());
}

__m128i LimitedChange(__m128i s, __m128i r)
{
    // One of the two saturating differences is always zero, so the OR is |s - r|.
    const __m128i change = _mm_or_si128(_mm_subs_epu8(s, r), _mm_subs_epu8(r, s));
    return _mm_min_epu8(change, _mm_set1_epi8(127));
}

__m128i Pick(__m128i mask, __m128i ifSet, __m128i ifClear)
{
    return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}

// (7 s + 9 c + 8) >> 4 over 16-bit lanes.
__m128i BlendHalf(__m128i s, __m128i c)
{
    // 7 s as 8 s - s and 9 c as 8 c + c; the largest sum, 16 x 255 + 8 = 4088, fits a 16-bit lane.
    const __m128i s7 = _mm_sub_epi16(_mm_slli_epi16(s, 3), s);
    const __m128i c9 = _mm_add_epi16(_mm_slli_epi16(c, 3), c);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(s7, c9), _mm_set1_epi16(8)), 4);
}

__m128i Blend(__m128i s, __m128i c)
{
    const __m128i zero = _mm_setzero_si128();
    return _mm_packus_epi16(BlendHalf(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(c, zero)),
                            BlendHalf(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(c, zero)));
}
}  // namespace

void RuxH264PreFilterBlockSse2(const uint8_t* src, uint32_t srcPitch, const uint8_t* reference,
                               uint8_t* output, uint32_t pitch, uint32_t size,
                               const RuxH264PreFilterParams* params, RuxH264PreFilterResult* result)
{
    const __m128i zero = _mm_setzero_si128();
    const uint32_t rowsPerLine = size == 16 ? 1 : 2;
    const uint32_t lines = size / rowsPerLine;
    __m128i sumS = zero;
    __m128i sumR = zero;
    for (uint32_t i = 0; i < lines; ++i)
    {
        const uint32_t row = i * rowsPerLine;
        // This pass must finish before any output is stored: the thresholds depend on the whole
        // block, and the output may overwrite the reference.
        sumS =
            _mm_add_epi64(sumS, _mm_sad_epu8(LoadLine(src + row * srcPitch, srcPitch, size), zero));
        sumR =
            _mm_add_epi64(sumR, _mm_sad_epu8(LoadLine(reference + row * pitch, pitch, size), zero));
    }
    const int32_t dc =
        static_cast<int32_t>(SumHalves(sumS)) - static_cast<int32_t>(SumHalves(sumR));
    result->dcDiff = static_cast<uint32_t>(std::abs(dc));
    const bool large = result->dcDiff > params->dcThresh;
    const __m128i count = Threshold(params->countThresh[large]);
    const __m128i select = Threshold(params->selectThresh[large]);
    const __m128i evenBytes = _mm_set1_epi16(0x00ff);
    __m128i unchanged = zero;  // per lane, minus the number of unchanged samples (at most 16)
    __m128i sad = zero;
    __m128i activity = zero;
    for (uint32_t i = 0; i < lines; ++i)
    {
        const uint32_t row = i * rowsPerLine;
        const __m128i s = LoadLine(src + row * srcPitch, srcPitch, size);
        const __m128i r = LoadLine(reference + row * pitch, pitch, size);
        const __m128i d = LimitedChange(s, r);
        // A lane within the threshold is 0xff, that is -1, so adding the mask counts down.
        unchanged = _mm_add_epi8(unchanged, Within(d, count));
        sad = _mm_add_epi64(sad, _mm_sad_epu8(s, r));
        // With a select threshold of 10, s = 99 against r = 90 gives (693 + 810 + 8) >> 4 = 94,
        // while s = 101 is kept as 101. Without blending the statistics are still gathered.
        const __m128i o = params->blend ? Blend(s, Pick(Within(d, select), r, s)) : s;
        StoreLine(output + row * pitch, pitch, size, o);
        // Even bytes against odd ones, each widened to 16 bits; both widths are even, so no pair
        // spans two rows.
        activity = _mm_add_epi64(activity,
                                 _mm_sad_epu8(_mm_and_si128(o, evenBytes), _mm_srli_epi16(o, 8)));
    }
    // Negating first turns the lanes into counts of 0 to 16 that can be summed as unsigned bytes:
    // a wholly unchanged 16x16 block gives 16 x 16 = 256, so changed is 0.
    result->changed = size * size - SumHalves(_mm_sad_epu8(_mm_sub_epi8(zero, unchanged), zero));
    result->sad = SumHalves(sad);
    result->activity = SumHalves(activity);
}

void RuxH264PreFreezeBlockSse2(const uint8_t* src, uint32_t srcPitch, const uint8_t* reference,
                               uint8_t* output, uint32_t pitch, uint32_t size, uint32_t thresh)
{
    const uint32_t rowsPerLine = size == 16 ? 1 : 2;
    const __m128i t = Threshold(thresh);
    for (uint32_t row = 0; row < size; row += rowsPerLine)
    {
        const __m128i s = LoadLine(src + row * srcPitch, srcPitch, size);
        const __m128i r = LoadLine(reference + row * pitch, pitch, size);
        StoreLine(output + row * pitch, pitch, size, Pick(Within(LimitedChange(s, r), t), r, s));
    }
}

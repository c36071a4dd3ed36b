// SSE2 forms of the weighted 16x16 copy and the per-sample macroblock selection: one row per step.
#include <emmintrin.h>

#include "RuxVideoCommonBlockCopy.h"
#include "RuxVideoCommonMacroblock.h"

namespace
{
inline __m128i Load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i Load8(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// first where |first - second| > threshold, else second; above is threshold + 1 in every byte.
inline __m128i Pick(__m128i first, __m128i second, __m128i above)
{
    const __m128i distance =
        _mm_or_si128(_mm_subs_epu8(first, second), _mm_subs_epu8(second, first));
    const __m128i changed = _mm_cmpeq_epi8(_mm_max_epu8(distance, above), distance);
    return _mm_or_si128(_mm_and_si128(changed, first), _mm_andnot_si128(changed, second));
}

void SelectPlane(const uint8_t* first, size_t firstPitch, const uint8_t* second, size_t secondPitch,
                 uint8_t* out, size_t outPitch, int n, __m128i above)
{
    for (int y = 0; y < n; ++y, first += firstPitch, second += secondPitch, out += outPitch)
    {
        if (n == 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                             Pick(Load(first), Load(second), above));
        else
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                             Pick(Load8(first), Load8(second), above));
    }
}
}  // namespace

void RuxVideoCommonWeightBlock16x16Sse2(const uint8_t* src, size_t srcPitch, uint8_t* dst,
                                        size_t dstPitch, uint8_t lower, uint8_t upper,
                                        uint8_t offset, uint8_t scale)
{
    if (scale == 0)
    {
        for (int y = 0; y < 16; ++y, src += srcPitch, dst += dstPitch)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), Load(src));
        return;
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i gain = _mm_set1_epi16(scale), add = _mm_set1_epi16(offset);
    const __m128i low = _mm_set1_epi16(lower), high = _mm_set1_epi16(upper);
    // sample * gain fits 16 unsigned bits, the shifted sum plus offset stays below 764; the upper
    // bound first and then the lower one, so the lower wins when they cross.
    auto weigh = [&](__m128i v)
    {
        const __m128i w = _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(v, gain), 7), add);
        return _mm_max_epi16(_mm_min_epi16(w, high), low);
    };
    for (int y = 0; y < 16; ++y, src += srcPitch, dst += dstPitch)
    {
        const __m128i row = Load(src);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                         _mm_packus_epi16(weigh(_mm_unpacklo_epi8(row, zero)),
                                          weigh(_mm_unpackhi_epi8(row, zero))));
    }
}

void RuxVideoCommonSelectMacroblockSse2(
    uint32_t threshold, const uint8_t* firstY, const uint8_t* firstU, const uint8_t* firstV,
    size_t firstYPitch, size_t firstUvPitch, const uint8_t* secondY, const uint8_t* secondU,
    const uint8_t* secondV, size_t secondYPitch, size_t secondUvPitch, uint8_t* outY, uint8_t* outU,
    uint8_t* outV, size_t outYPitch, size_t outUvPitch, uint8_t planeMask)
{
    // No byte distance exceeds 254: every output is the second sample, which the portable form
    // gives without a byte-wide threshold.
    if (threshold >= 255)
    {
        RuxVideoCommonSelectMacroblockPlain(
            threshold, firstY, firstU, firstV, firstYPitch, firstUvPitch, secondY, secondU, secondV,
            secondYPitch, secondUvPitch, outY, outU, outV, outYPitch, outUvPitch, planeMask);
        return;
    }
    const __m128i above = _mm_set1_epi8(static_cast<char>(threshold + 1));
    if (planeMask & RUX_MACROBLOCK_LUMA_STATIC)
        SelectPlane(firstY, firstYPitch, secondY, secondYPitch, outY, outYPitch, 16, above);
    if (planeMask & RUX_MACROBLOCK_U_STATIC)
        SelectPlane(firstU, firstUvPitch, secondU, secondUvPitch, outU, outUvPitch, 8, above);
    if (planeMask & RUX_MACROBLOCK_V_STATIC)
        SelectPlane(firstV, firstUvPitch, secondV, secondUvPitch, outV, outUvPitch, 8, above);
}

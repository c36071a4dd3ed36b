#pragma once
// The SSE2 engine behind slots 75 and 76 (module-internal): one row per step, U and V side by side
// in the two halves of a register. Internal linkage on purpose, as in the vector support helpers:
// each slot's file gets its own copy compiled with its own flags.
//
// A byte threshold t is compared through unsigned saturation (d - t saturates to 0 exactly when
// d <= t), so every threshold 0..255 gives the portable result, not only the 0..126 the callers
// keep to. Sums of samples and of absolute differences come from PSADBW; the blend runs in 16-bit
// lanes (9 x 255 + 7 x 255 + 8 fits easily); the weighting is slot 74's SSE2 form.

#include <emmintrin.h>

#include <cstdint>
#include <cstdlib>

#include "RuxVideoCommonBlockCopy.h"
#include "RuxVideoCommonMacroblock.h"
#include "internal/RuxVideoCommonVectorSupport.h"

namespace
{
namespace macroblock_sse2
{
// The U row in the low half, the V row in the high half.
inline __m128i LoadPair(const uint8_t* u, const uint8_t* v)
{
    return _mm_unpacklo_epi64(vec::Load8(u), vec::Load8(v));
}

inline void StorePair(uint8_t* u, uint8_t* v, __m128i pair)
{
    vec::Store8(u, pair);
    vec::Store8(v, _mm_unpackhi_epi64(pair, pair));
}

inline uint32_t LowSum(__m128i sums)
{
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sums));
}

inline uint32_t HighSum(__m128i sums)
{
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
}

inline uint32_t AbsDifference(uint32_t a, uint32_t b)
{
    return static_cast<uint32_t>(std::abs(static_cast<int32_t>(a) - static_cast<int32_t>(b)));
}

inline __m128i AbsDiff(__m128i a, __m128i b)
{
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// 1 in every byte whose distance is above the threshold, else 0.
inline __m128i Above(__m128i distance, __m128i threshold)
{
    return _mm_min_epu8(_mm_subs_epu8(distance, threshold), _mm_set1_epi8(1));
}

// (9 prev + 7 cur + 8) >> 4 as 8 (prev + cur) + (prev - cur) + 8, never negative.
inline __m128i BlendHalf(__m128i cur, __m128i prev)
{
    const __m128i sum = _mm_slli_epi16(_mm_add_epi16(prev, cur), 3);
    return _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(sum, _mm_sub_epi16(prev, cur)), _mm_set1_epi16(8)), 4);
}

// The blended sample where the distance is at most the threshold, else the current one.
inline __m128i Blend(__m128i cur, __m128i prev, __m128i distance, __m128i threshold)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i blended =
        _mm_packus_epi16(BlendHalf(_mm_unpacklo_epi8(cur, zero), _mm_unpacklo_epi8(prev, zero)),
                         BlendHalf(_mm_unpackhi_epi8(cur, zero), _mm_unpackhi_epi8(prev, zero)));
    const __m128i close = _mm_cmpeq_epi8(_mm_subs_epu8(distance, threshold), zero);
    return _mm_or_si128(_mm_and_si128(close, blended), _mm_andnot_si128(close, cur));
}

// Counts fit a byte per lane (at most 16 luma rows or 8 chroma rows), then PSADBW adds them up.
template <bool kBlend>
uint32_t ProcessMacroblock(const RuxVideoCommonNoiseFilterParams* params, const uint8_t* curY,
                           const uint8_t* curU, const uint8_t* curV, size_t curYPitch,
                           size_t curUvPitch, const uint8_t* prevY, const uint8_t* prevU,
                           const uint8_t* prevV, size_t prevYPitch, size_t prevUvPitch,
                           uint8_t* outY, uint8_t* outU, uint8_t* outV, size_t outYPitch,
                           size_t outUvPitch, uint32_t* lumaSumDifference, uint8_t lower,
                           uint8_t upper, uint8_t offset, uint8_t scale, uint8_t* scratch)
{
    const RuxVideoCommonNoiseFilterParams& p = *params;
    const __m128i zero = _mm_setzero_si128();

    __m128i curSum = zero, prevSum = zero;
    if (scale != 0)
    {
        RuxVideoCommonWeightBlock16x16Sse2(curY, curYPitch, scratch, 16, lower, upper, offset,
                                           scale);
        curY = scratch;
        curYPitch = 16;
    }
    for (int y = 0; y < 16; ++y)
    {
        curSum = _mm_add_epi64(curSum, _mm_sad_epu8(vec::Load(curY + y * curYPitch), zero));
        prevSum = _mm_add_epi64(prevSum, _mm_sad_epu8(vec::Load(prevY + y * prevYPitch), zero));
    }
    const uint32_t d =
        AbsDifference(LowSum(curSum) + HighSum(curSum), LowSum(prevSum) + HighSum(prevSum));
    *lumaSumDifference = d;

    const bool lumaShifted = d > p.lumaSumDiffThreshold;
    const __m128i lumaBlend =
        _mm_set1_epi8(static_cast<char>(lumaShifted ? p.lumaBlendHigh : p.lumaBlendLow));
    const __m128i lumaChange = _mm_set1_epi8(
        static_cast<char>(lumaShifted ? p.changeThresholdHigh : p.changeThresholdLow));
    const __m128i evenBytes = _mm_set1_epi16(0x00FF);
    __m128i lumaChanged = zero, lumaSad = zero, activity = zero;
    for (int y = 0; y < 16; ++y, curY += curYPitch, prevY += prevYPitch, outY += outYPitch)
    {
        const __m128i cur = vec::Load(curY), prev = vec::Load(prevY);
        const __m128i distance = AbsDiff(cur, prev);
        lumaChanged = _mm_add_epi8(lumaChanged, Above(distance, lumaChange));
        lumaSad = _mm_add_epi64(lumaSad, _mm_sad_epu8(cur, prev));
        const __m128i out = kBlend ? Blend(cur, prev, distance, lumaBlend) : cur;
        vec::Store(outY, out);
        // Each 16-bit lane holds a pair as (even, 0) against (odd, 0).
        activity = _mm_add_epi64(
            activity, _mm_sad_epu8(_mm_and_si128(out, evenBytes), _mm_srli_epi16(out, 8)));
    }
    lumaChanged = _mm_sad_epu8(lumaChanged, zero);

    __m128i chromaCurSum = zero, chromaPrevSum = zero;
    for (int y = 0; y < 8; ++y)
    {
        chromaCurSum = _mm_add_epi64(
            chromaCurSum,
            _mm_sad_epu8(LoadPair(curU + y * curUvPitch, curV + y * curUvPitch), zero));
        chromaPrevSum = _mm_add_epi64(
            chromaPrevSum,
            _mm_sad_epu8(LoadPair(prevU + y * prevUvPitch, prevV + y * prevUvPitch), zero));
    }
    const bool uShifted =
        AbsDifference(LowSum(chromaCurSum), LowSum(chromaPrevSum)) > p.chromaSumDiffThreshold;
    const bool vShifted =
        AbsDifference(HighSum(chromaCurSum), HighSum(chromaPrevSum)) > p.chromaSumDiffThreshold;
    auto perPlane =
        [](bool uUses, uint8_t ifU, uint8_t elseU, bool vUses, uint8_t ifV, uint8_t elseV)
    {
        return _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(uUses ? ifU : elseU)),
                                  _mm_set1_epi8(static_cast<char>(vUses ? ifV : elseV)));
    };
    const __m128i chromaBlend = perPlane(uShifted, p.chromaBlendHigh, p.chromaBlendLow, vShifted,
                                         p.chromaBlendHigh, p.chromaBlendLow);
    const __m128i chromaChange = perPlane(uShifted, p.changeThresholdHigh, p.changeThresholdLow,
                                          vShifted, p.changeThresholdHigh, p.changeThresholdLow);
    __m128i chromaChanged = zero;
    for (int y = 0; y < 8; ++y)
    {
        const __m128i cur = LoadPair(curU + y * curUvPitch, curV + y * curUvPitch);
        const __m128i prev = LoadPair(prevU + y * prevUvPitch, prevV + y * prevUvPitch);
        const __m128i distance = AbsDiff(cur, prev);
        chromaChanged = _mm_add_epi8(chromaChanged, Above(distance, chromaChange));
        StorePair(outU + y * outUvPitch, outV + y * outUvPitch,
                  kBlend ? Blend(cur, prev, distance, chromaBlend) : cur);
    }
    chromaChanged = _mm_sad_epu8(chromaChanged, zero);

    uint32_t flags = 0;
    if (LowSum(lumaChanged) + HighSum(lumaChanged) <= p.lumaChangedLimit &&
        LowSum(lumaSad) + HighSum(lumaSad) <= p.lumaSadLimit)
        flags |= RUX_MACROBLOCK_LUMA_STATIC;
    if (LowSum(chromaChanged) <= p.uChangedLimit)
        flags |= RUX_MACROBLOCK_U_STATIC;
    if (HighSum(chromaChanged) <= p.vChangedLimit)
        flags |= RUX_MACROBLOCK_V_STATIC;
    if (LowSum(activity) + HighSum(activity) < p.activityThreshold)
        flags |= RUX_MACROBLOCK_FLAT;
    return flags;
}
}  // namespace macroblock_sse2
}  // namespace

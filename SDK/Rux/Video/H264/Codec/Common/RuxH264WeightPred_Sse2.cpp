// The weighting kernels on 16-bit lanes: eight samples per row at once. Products and sums are
// 16-bit with saturation, which equals the 32-bit equation for weights and offsets in -128..127
// and denominators up to 7 (the largest product, 255 * -128, still fits).
#include <emmintrin.h>

#include <cstring>

#include "RuxH264MvPred.h"

namespace
{
struct Lanes
{
    __m128i weight;
    __m128i round;
    __m128i offset;
    __m128i shift;
};

Lanes MakeLanes(int32_t weight, int32_t offset, uint32_t logWD)
{
    return {_mm_set1_epi16(static_cast<int16_t>(weight)),
            _mm_set1_epi16(static_cast<int16_t>(logWD > 0 ? 1 << (logWD - 1) : 0)),
            _mm_set1_epi16(static_cast<int16_t>(offset)),
            _mm_cvtsi32_si128(static_cast<int>(logWD))};
}

// Weights the low eight bytes of `samples`; answers them packed with the clip to 0..255.
__m128i WeightEight(__m128i samples, const Lanes& lanes)
{
    const __m128i wide = _mm_unpacklo_epi8(samples, _mm_setzero_si128());
    __m128i value = _mm_adds_epi16(_mm_mullo_epi16(wide, lanes.weight), lanes.round);
    value = _mm_adds_epi16(_mm_sra_epi16(value, lanes.shift), lanes.offset);
    return _mm_packus_epi16(value, value);
}

void WeightRows4(uint8_t* block, uint32_t pitch, const Lanes& lanes)
{
    for (int y = 0; y < 4; ++y)
    {
        uint8_t* row = block + static_cast<ptrdiff_t>(y) * pitch;
        int32_t four;
        memcpy(&four, row, 4);
        four = _mm_cvtsi128_si32(WeightEight(_mm_cvtsi32_si128(four), lanes));
        memcpy(row, &four, 4);
    }
}
}  // namespace

void RuxH264WeightLuma8x8Sse2(const RuxH264PredWeightTable* table, int32_t refIdx, uint8_t* block,
                              uint32_t pitch)
{
    const Lanes lanes =
        MakeLanes(table->lumaWeight[refIdx], table->lumaOffset[refIdx], table->lumaLog2WeightDenom);
    for (int y = 0; y < 8; ++y)
    {
        uint8_t* row = block + static_cast<ptrdiff_t>(y) * pitch;
        const __m128i samples = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row), WeightEight(samples, lanes));
    }
}

void RuxH264WeightChroma4x4Sse(const RuxH264PredWeightTable* table, int32_t refIdx,
                               uint8_t* cbBlock, uint8_t* crBlock, uint32_t pitch)
{
    const uint32_t logWD = table->chromaLog2WeightDenom;
    WeightRows4(cbBlock, pitch,
                MakeLanes(table->chromaWeight[refIdx][0], table->chromaOffset[refIdx][0], logWD));
    WeightRows4(crBlock, pitch,
                MakeLanes(table->chromaWeight[refIdx][1], table->chromaOffset[refIdx][1], logWD));
}

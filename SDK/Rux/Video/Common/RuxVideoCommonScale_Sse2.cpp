// SSE2 forms of the row and column resamplers. Rows: four outputs per step whose taps all lie
// inside the source row, each output's four samples loaded at once and weighted by PMADDWD; the
// outputs near the ends (where taps repeat the edge sample) and rows too short for four taps go
// sample by sample. Columns: sixteen (eight for 16-bit sums) columns per step from the four tap
// rows, the last columns of a line sample by sample, so nothing outside the planes is read.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "RuxVideoCommonScale.h"

namespace
{
// How each kernel kind turns a weighted sum (scale 32, or 1024 from 16-bit sums) into its output.
struct To8
{
    using Out = uint8_t;
    static constexpr int kRound = 16;
    static constexpr int kShift = 5;
};
struct To16
{
    using Out = int16_t;
};
struct From16
{
    using Out = uint8_t;
    static constexpr int kRound = 512;
    static constexpr int kShift = 10;
};

template <typename Kind>
typename Kind::Out Finish(int32_t sum)
{
    if constexpr (sizeof(typename Kind::Out) == 2)
        return static_cast<int16_t>(sum);
    else
        return static_cast<uint8_t>(std::clamp((sum + Kind::kRound) >> Kind::kShift, 0, 255));
}

// Four 32-bit sums into four outputs.
template <typename Kind>
void Store4(__m128i sums, typename Kind::Out* d)
{
    if constexpr (sizeof(typename Kind::Out) == 2)
    {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packs_epi32(sums, sums));
    }
    else
    {
        const __m128i v =
            _mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(Kind::kRound)), Kind::kShift);
        const __m128i w = _mm_packs_epi32(v, v);
        const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
        std::memcpy(d, &bytes, 4);
    }
}

// The weights of one output: 4-tap ones, or the 2-tap ones on the middle taps.
void WeightsOf(bool bilinear, uint32_t phase, int16_t w[4])
{
    if (bilinear)
    {
        w[0] = w[3] = 0;
        w[1] = static_cast<int16_t>(32 - 2 * phase);
        w[2] = static_cast<int16_t>(2 * phase);
        return;
    }
    const int32_t* weights = RuxVideoCommonScaleWeights4(phase);
    for (int k = 0; k < 4; ++k) w[k] = static_cast<int16_t>(weights[k]);
}

// One output of a run: its first tap (b-1) when all four lie inside the row, else -1 and the
// clamped tap indices.
struct Output
{
    int64_t first;
    size_t index[4];
    int16_t w[4];
};

// Adds the pairs of 32-bit lanes of two vectors: (a0+a1, a2+a3, b0+b1, b2+b3).
inline __m128i PairSums(__m128i a, __m128i b)
{
    const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_add_epi32(even, odd);
}

// The four tap samples of four outputs as 16-bit lanes, weighted and summed per output.
inline __m128i Sums4(const uint8_t* s, const Output* o, __m128i w01, __m128i w23)
{
    int32_t words[4];
    for (int k = 0; k < 4; ++k) std::memcpy(&words[k], s + o[k].first, 4);
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
    const __m128i zero = _mm_setzero_si128();
    return PairSums(_mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), w01),
                    _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), w23));
}

inline __m128i Sums4(const int16_t* s, const Output* o, __m128i w01, __m128i w23)
{
    int64_t words[4];
    for (int k = 0; k < 4; ++k) std::memcpy(&words[k], s + o[k].first, 8);
    const __m128i t01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
    const __m128i t23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 2));
    return PairSums(_mm_madd_epi16(t01, w01), _mm_madd_epi16(t23, w23));
}

constexpr size_t kRun = 256;

template <typename Kind, typename In>
void Horizontal(bool bilinear, const In* src, size_t srcPitch, size_t srcLength, size_t rows,
                typename Kind::Out* dst, size_t dstPitch, size_t dstLength)
{
    Output outputs[kRun];
    int16_t weights[kRun * 4];
    const int64_t last = static_cast<int64_t>(srcLength) - 1;
    for (size_t first = 0; first < dstLength; first += kRun)
    {
        const size_t n = std::min(kRun, dstLength - first);
        for (size_t k = 0; k < n; ++k)
        {
            int32_t base;
            uint32_t phase;
            RuxVideoCommonScalePosition(srcLength, dstLength, first + k, &base, &phase);
            Output& o = outputs[k];
            const bool inside = base >= 1 && base + 2 <= last;
            o.first = inside ? base - 1 : -1;
            for (int t = 0; t < 4; ++t)
                o.index[t] =
                    static_cast<size_t>(std::clamp<int64_t>(int64_t{base} - 1 + t, 0, last));
            WeightsOf(bilinear, phase, o.w);
            std::memcpy(weights + 4 * k, o.w, sizeof(o.w));
        }
        for (size_t r = 0; r < rows; ++r)
        {
            const In* s = src + r * srcPitch;
            typename Kind::Out* d = dst + r * dstPitch + first;
            size_t k = 0;
            while (k < n)
            {
                const Output* o = outputs + k;
                if (k + 4 <= n && o[0].first >= 0 && o[3].first >= 0)
                {
                    // Positions only grow, so the middle outputs of the four are inside as well.
                    const __m128i w01 =
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 4 * k));
                    const __m128i w23 =
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 4 * k + 8));
                    Store4<Kind>(Sums4(s, o, w01, w23), d + k);
                    k += 4;
                    continue;
                }
                int32_t sum = 0;
                for (int t = 0; t < 4; ++t) sum += o->w[t] * static_cast<int32_t>(s[o->index[t]]);
                d[k] = Finish<Kind>(sum);
                ++k;
            }
        }
    }
}

// The tap rows and weights of output line i of a column resampler.
template <typename In>
void ColumnTaps(const In* src, int32_t srcPitch, size_t srcLength, size_t dstLength, size_t i,
                bool bilinear, const In* rows[4], int16_t w[4])
{
    int32_t base;
    uint32_t phase;
    RuxVideoCommonScalePosition(srcLength, dstLength, i, &base, &phase);
    const int64_t last = static_cast<int64_t>(srcLength) - 1;
    for (int t = 0; t < 4; ++t)
        rows[t] = src + std::clamp<int64_t>(int64_t{base} - 1 + t, 0, last) * srcPitch;
    WeightsOf(bilinear, phase, w);
}

inline __m128i Load(const void* p)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

// Weighted 16-bit sums of eight 8-bit columns from each tap row; the sums stay within 16 bits.
inline __m128i Columns8(const __m128i* taps, const __m128i* w, int count)
{
    __m128i sum = _mm_mullo_epi16(taps[0], w[0]);
    for (int t = 1; t < count; ++t) sum = _mm_add_epi16(sum, _mm_mullo_epi16(taps[t], w[t]));
    return sum;
}

template <typename Kind>
void Vertical8(bool bilinear, const uint8_t* src, int32_t srcPitch, size_t columns,
               size_t srcLength, typename Kind::Out* dst, size_t dstPitch, size_t dstLength)
{
    // The bilinear kernel weighs only the middle two taps.
    const int firstTap = bilinear ? 1 : 0;
    const int count = bilinear ? 2 : 4;
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi16(16);
    for (size_t i = 0; i < dstLength; ++i)
    {
        const uint8_t* rows[4];
        int16_t w[4];
        ColumnTaps(src, srcPitch, srcLength, dstLength, i, bilinear, rows, w);
        __m128i weights[4];
        for (int t = 0; t < count; ++t) weights[t] = _mm_set1_epi16(w[firstTap + t]);
        typename Kind::Out* d = dst + i * dstPitch;
        size_t c = 0;
        for (; c + 16 <= columns; c += 16)
        {
            __m128i lo[4], hi[4];
            for (int t = 0; t < count; ++t)
            {
                const __m128i v = Load(rows[firstTap + t] + c);
                lo[t] = _mm_unpacklo_epi8(v, zero);
                hi[t] = _mm_unpackhi_epi8(v, zero);
            }
            const __m128i sumLo = Columns8(lo, weights, count);
            const __m128i sumHi = Columns8(hi, weights, count);
            if constexpr (sizeof(typename Kind::Out) == 2)
            {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + c), sumLo);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + c + 8), sumHi);
            }
            else
            {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + c),
                                 _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(sumLo, round), 5),
                                                  _mm_srai_epi16(_mm_add_epi16(sumHi, round), 5)));
            }
        }
        for (; c < columns; ++c)
        {
            int32_t sum = 0;
            for (int t = 0; t < 4; ++t) sum += w[t] * static_cast<int32_t>(rows[t][c]);
            d[c] = Finish<Kind>(sum);
        }
    }
}
}  // namespace

void RuxVideoCommonScaleHorizontalBilinearSse2(const uint8_t* src, size_t srcPitch,
                                               size_t srcLength, size_t rows, uint8_t* dst,
                                               size_t dstPitch, size_t dstLength, uint32_t*)
{
    Horizontal<To8>(true, src, srcPitch, srcLength, rows, dst, dstPitch, dstLength);
}

void RuxVideoCommonScaleHorizontal4TapSse2(const uint8_t* src, size_t srcPitch, size_t srcLength,
                                           size_t rows, uint8_t* dst, size_t dstPitch,
                                           size_t dstLength, uint32_t*)
{
    Horizontal<To8>(false, src, srcPitch, srcLength, rows, dst, dstPitch, dstLength);
}

void RuxVideoCommonScaleHorizontal4TapTo16Sse2(const uint8_t* src, size_t srcPitch,
                                               size_t srcLength, size_t rows, int16_t* dst,
                                               size_t dstPitch, size_t dstLength, uint32_t*)
{
    Horizontal<To16>(false, src, srcPitch, srcLength, rows, dst, dstPitch, dstLength);
}

void RuxVideoCommonScaleHorizontal4TapFrom16Sse2(const int16_t* src, size_t srcPitch,
                                                 size_t srcLength, size_t rows, uint8_t* dst,
                                                 size_t dstPitch, size_t dstLength, uint32_t*)
{
    Horizontal<From16>(false, src, srcPitch, srcLength, rows, dst, dstPitch, dstLength);
}

void RuxVideoCommonScaleVerticalBilinearSse2(const uint8_t* src, int32_t srcPitch, size_t columns,
                                             size_t srcLength, uint8_t* dst, size_t dstPitch,
                                             size_t dstLength)
{
    Vertical8<To8>(true, src, srcPitch, columns, srcLength, dst, dstPitch, dstLength);
}

void RuxVideoCommonScaleVertical4TapSse2(const uint8_t* src, int32_t srcPitch, size_t columns,
                                         size_t srcLength, uint8_t* dst, size_t dstPitch,
                                         size_t dstLength)
{
    Vertical8<To8>(false, src, srcPitch, columns, srcLength, dst, dstPitch, dstLength);
}

void RuxVideoCommonScaleVertical4TapTo16Sse2(const uint8_t* src, int32_t srcPitch, size_t columns,
                                             size_t srcLength, int16_t* dst, size_t dstPitch,
                                             size_t dstLength)
{
    Vertical8<To16>(false, src, srcPitch, columns, srcLength, dst, dstPitch, dstLength);
    if (columns == 0)
        return;
    // The horizontal pass after this one may read two samples before and three after each row.
    for (size_t i = 0; i < dstLength; ++i)
    {
        int16_t* row = dst + i * dstPitch;
        row[-2] = row[-1] = row[0];
        row[columns] = row[columns + 1] = row[columns + 2] = row[columns - 1];
    }
}

void RuxVideoCommonScaleVertical4TapFrom16Sse2(const int16_t* src, int32_t srcPitch, size_t columns,
                                               size_t srcLength, uint8_t* dst, size_t dstPitch,
                                               size_t dstLength)
{
    const __m128i round = _mm_set1_epi32(512);
    for (size_t i = 0; i < dstLength; ++i)
    {
        const int16_t* rows[4];
        int16_t w[4];
        ColumnTaps(src, srcPitch, srcLength, dstLength, i, false, rows, w);
        // Weight pairs for PMADDWD on interleaved rows 0/1 and 2/3.
        const __m128i w01 = _mm_set1_epi32(
            static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(w[1])) << 16) |
                                 static_cast<uint16_t>(w[0])));
        const __m128i w23 = _mm_set1_epi32(
            static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(w[3])) << 16) |
                                 static_cast<uint16_t>(w[2])));
        uint8_t* d = dst + i * dstPitch;
        size_t c = 0;
        for (; c + 8 <= columns; c += 8)
        {
            const __m128i r0 = Load(rows[0] + c), r1 = Load(rows[1] + c);
            const __m128i r2 = Load(rows[2] + c), r3 = Load(rows[3] + c);
            const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(r0, r1), w01),
                                             _mm_madd_epi16(_mm_unpacklo_epi16(r2, r3), w23));
            const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(r0, r1), w01),
                                             _mm_madd_epi16(_mm_unpackhi_epi16(r2, r3), w23));
            const __m128i words = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), 10),
                                                  _mm_srai_epi32(_mm_add_epi32(hi, round), 10));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + c), _mm_packus_epi16(words, words));
        }
        for (; c < columns; ++c)
        {
            int32_t sum = 0;
            for (int t = 0; t < 4; ++t) sum += w[t] * static_cast<int32_t>(rows[t][c]);
            d[c] = Finish<From16>(sum);
        }
    }
}

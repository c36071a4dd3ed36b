/*
 * Measures the power of PCM blocks, converts power to whole dB and scales samples by a percentage.
 * A level goes from the mean of each channel to the loudest mean and, on request, through a search
 * in a power table that is built on first use and only read afterwards. Scaling takes eight
 * samples at a time where SSE2 exists and leaves the rest to ScaleOne, whose result the vector
 * path must match.
 */
#include "RuxAudioVolumeControl.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "RuxAssert.h"

namespace
{
// The search never answers the last index, so 93 entries give results up to 91, which is -5 dB.
constexpr int kDbEntries = 93;

struct DbTable
{
    uint32_t entries[kDbEntries];
    DbTable()
    {
        for (int i = 0; i < kDbEntries; ++i)
            entries[i] = static_cast<uint32_t>(std::llround(std::pow(10.0, i / 10.0)));
    }
};

const DbTable& Db()
{
    static const DbTable table;
    return table;
}

int16_t ScaleOne(int16_t sample, int32_t percent)
{
    // The product fits 32 bits for percents up to 32767.
    const int32_t v = sample * percent / 100;
    return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}
}  // namespace

int32_t RuxAudioLinearToDb(int32_t power)
{
    if (power <= 0)
        return -96;
    const uint32_t* entry = Db().entries;
    const auto p = static_cast<uint32_t>(power);
    uint32_t lo = 0;
    uint32_t hi = kDbEntries - 1;
    // Throughout, entry[lo] <= p, which holds at the start because entry[0] is 1. For 1000 the
    // search ends at lo = 30, so -66.
    while (hi - lo > 1)
    {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (p < entry[mid])
            hi = mid;
        else
            lo = mid;
    }
    return -96 + static_cast<int32_t>(lo);
}

int32_t RuxVolumeAdjustGetVolume(const int16_t* samples, uint32_t count, uint32_t channels,
                                 bool inDb)
{
    const uint32_t sampleNum = channels == 0 ? 0 : count / channels;
    // Zero channels also end here instead of in a division by zero.
    RUX_ASSERT(sampleNum);
    int64_t loudest = 0;
    for (uint32_t c = 0; c < channels; ++c)
    {
        int64_t sum = 0;
        for (uint32_t f = 0; f < sampleNum; ++f)
        {
            const int32_t s = samples[f * channels + c];
            sum += static_cast<int64_t>(static_cast<uint32_t>(s * s));
        }
        const int64_t mean = sum / sampleNum;
        if (mean > loudest)
            loudest = mean;
    }
    // Fits: no mean exceeds 32768 squared, 2^30.
    const auto power = static_cast<int32_t>(loudest);
    return inDb ? RuxAudioLinearToDb(power) : power;
}

void RuxAudioScaleSamples(const int16_t* source, int16_t* destination, uint32_t count,
                          int32_t percent)
{
    uint32_t i = 0;
#if defined(__SSE2__)
    // Products below 2^22 are exact in single precision, and every larger one saturates.
    const __m128i factor = _mm_set1_epi16(static_cast<int16_t>(percent));
    const __m128 hundred = _mm_set1_ps(100.0f);
    for (; i + 8 <= count; i += 8)
    {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        // The low and high product halves, interleaved, form full 32-bit products. The later
        // conversion truncates like integer division, and the pack saturates.
        const __m128i low = _mm_mullo_epi16(s, factor);
        const __m128i high = _mm_mulhi_epi16(s, factor);
        const __m128 a = _mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(low, high)), hundred);
        const __m128 b = _mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(low, high)), hundred);
        const __m128i packed = _mm_packs_epi32(_mm_cvttps_epi32(a), _mm_cvttps_epi32(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), packed);
    }
#endif
    for (; i < count; ++i) destination[i] = ScaleOne(source[i], percent);
}

void RuxAudioScaleSamplesEach(const int16_t* source, int16_t* destination, uint32_t count,
                              int32_t percent)
{
    for (uint32_t i = 0; i < count; ++i) destination[i] = ScaleOne(source[i], percent);
}

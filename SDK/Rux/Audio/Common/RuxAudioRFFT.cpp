#include "RuxAudioRFFT.h"

#include <emmintrin.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "RuxAudioCommon.h"
#include "RuxLog.h"

namespace
{
constexpr float kTwoPi = 6.2831855f;

struct Complex
{
    float re;
    float im;
};

void FreeTables(RuxAudioRFFT* rfft)
{
    for (RuxAudioComplexArray* tables : {rfft->forwardTables, rfft->inverseTables})
    {
        if (!tables)
            continue;
        for (uint32_t s = 0; s < rfft->stageCount; ++s) RuxAudioComplexArrayDestruct(&tables[s]);
        RuxAllocatorDeallocate(rfft->allocator, tables,
                               rfft->stageCount * sizeof(RuxAudioComplexArray));
    }
    const size_t indexBytes = rfft->length * sizeof(uint32_t);
    if (rfft->bitReverse)
        RuxAllocatorDeallocate(rfft->allocator, rfft->bitReverse, indexBytes);
    if (rfft->packedIndex)
        RuxAllocatorDeallocate(rfft->allocator, rfft->packedIndex, indexBytes);
    std::memset(rfft, 0, sizeof(*rfft));
}

bool AllocateObjects(RuxAudioRFFT* rfft)
{
    const size_t indexBytes = rfft->length * sizeof(uint32_t);
    const size_t tableBytes = rfft->stageCount * sizeof(RuxAudioComplexArray);
    rfft->bitReverse = static_cast<uint32_t*>(RuxAllocatorAllocate(rfft->allocator, indexBytes));
    if (rfft->bitReverse)
        rfft->packedIndex =
            static_cast<uint32_t*>(RuxAllocatorAllocate(rfft->allocator, indexBytes));
    // Each table array is zeroed at once so that a later failure frees only what exists.
    for (RuxAudioComplexArray** tables : {&rfft->forwardTables, &rfft->inverseTables})
    {
        if (!rfft->packedIndex || (tables == &rfft->inverseTables && !rfft->forwardTables))
            break;
        *tables =
            static_cast<RuxAudioComplexArray*>(RuxAllocatorAllocate(rfft->allocator, tableBytes));
        if (*tables)
            std::memset(*tables, 0, tableBytes);
    }
    if (!rfft->inverseTables)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAudioRfftLogCategory,
                     "problem with allocate objects function inside fft object.\n");
        return false;
    }
    return true;
}

// One pass of stage tables; the forward tables hold magnitudes (only angles below pi/2 are read).
bool ConstructWknArray(RuxAudioRFFT* rfft, RuxAudioComplexArray* tables, bool forward)
{
    for (uint32_t s = 0; s < rfft->stageCount; ++s)
    {
        const uint32_t m = 2u << s;
        if (!RuxAudioComplexArrayConstruct(&tables[s], m / 2, rfft->allocator))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAudioRfftLogCategory,
                         "problem with building wkn array");
            for (uint32_t t = 0; t < s; ++t) RuxAudioComplexArrayDestruct(&tables[t]);
            return false;
        }
        for (uint32_t k = 0; k < m / 2; ++k)
        {
            const float theta = (static_cast<float>(k) * kTwoPi) / static_cast<float>(m);
            const float c = std::cos(theta);
            const float sn = std::sin(theta);
            tables[s].data[2 * k] = forward ? std::fabs(c) : c;
            tables[s].data[2 * k + 1] = forward ? std::fabs(-sn) : -sn;
        }
    }
    return true;
}

bool ConstructObjects(RuxAudioRFFT* rfft)
{
    if (!ConstructWknArray(rfft, rfft->forwardTables, true) ||
        !ConstructWknArray(rfft, rfft->inverseTables, false))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAudioRfftLogCategory, "can't construct wkn array.");
        return false;
    }
    uint32_t* rev = rfft->bitReverse;
    rev[0] = 0;
    for (uint32_t e = 1; e < rfft->length; e *= 2)
        for (uint32_t i = 0; i < e; ++i)
        {
            rev[i] *= 2;
            rev[e + i] = rev[i] + 1;
        }
    for (uint32_t i = 0; i < rfft->length; ++i)
        rfft->packedIndex[i] = (i % 2 == 0) ? 2 * rev[i] : 2 * rfft->length - 2 * rev[i];
    return true;
}

// Also false for an object that was never constructed (length 0).
bool LengthMatches(const RuxAudioRFFT* rfft, uint32_t length)
{
    if (length == rfft->length && length >= 2 && length <= RUX_AUDIO_RFFT_MAX_LENGTH)
        return true;
    RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAudioRfftLogCategory,
                 "input length and fft length don't match.");
    return false;
}

}  // namespace

RuxAudioComplexArray* RuxAudioComplexArrayConstruct(RuxAudioComplexArray* array, uint32_t length,
                                                    RuxAllocator* allocator)
{
    std::memset(array, 0, sizeof(*array));
    array->data =
        static_cast<float*>(RuxAllocatorAllocate(allocator, 2 * size_t{length} * sizeof(float)));
    if (!array->data)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAudioRfftLogCategory,
                     "can't allocate complex array data.");
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAudioRfftLogCategory,
                     "can't allocate complex array objects.");
        return nullptr;
    }
    std::memset(array->data, 0, 2 * size_t{length} * sizeof(float));
    array->length = length;
    array->floatCount = 2 * length;
    array->allocator = allocator;
    return array;
}

void RuxAudioComplexArrayDestruct(RuxAudioComplexArray* array)
{
    if (array->data && array->allocator)
        RuxAllocatorDeallocate(array->allocator, array->data, array->floatCount * sizeof(float));
    std::memset(array, 0, sizeof(*array));
}

RuxAudioRFFT* RuxAudioRFFTConstruct(RuxAudioRFFT* rfft, uint32_t length, RuxAllocator* allocator)
{
    std::memset(rfft, 0, sizeof(*rfft));
    if ((length & (length - 1)) != 0)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAudioRfftLogCategory,
                     "input length should be a power of 2");
        return nullptr;
    }
    if (length > RUX_AUDIO_RFFT_MAX_LENGTH)
    {
        RUX_LOG(RUX_LOG_ERROR, g_ruxAudioRfftLogCategory,
                "input length should be less than or equal to %u", RUX_AUDIO_RFFT_MAX_LENGTH);
        return nullptr;
    }
    // 0 and 1 would pass the two checks above, but no butterfly exists for them.
    if (length < 2)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAudioRfftLogCategory, "input length should be at least 2");
        return nullptr;
    }
    rfft->length = length;
    rfft->allocator = allocator;
    rfft->forwardScaling = false;
    rfft->scale = 1.0f / static_cast<float>(length);
    for (uint32_t n = length; n > 1; n /= 2) ++rfft->stageCount;
    if (!AllocateObjects(rfft))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAudioRfftLogCategory, "can't allocate fft objects");
        FreeTables(rfft);
        return nullptr;
    }
    if (!ConstructObjects(rfft))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAudioRfftLogCategory, "can't construct fft objects.");
        FreeTables(rfft);
        return nullptr;
    }
    return rfft;
}

void RuxAudioRFFTDestruct(RuxAudioRFFT* rfft)
{
    if (rfft->allocator)
        FreeTables(rfft);
    std::memset(rfft, 0, sizeof(*rfft));
}

void RuxAudioRFFTSetForwardScaling(RuxAudioRFFT* rfft, bool forwardScaling)
{
    rfft->forwardScaling = forwardScaling;
}

bool RuxAudioRFFTForwardTransform(const RuxAudioRFFT* rfft, const float* input, uint32_t length,
                                  float* output)
{
    if (!LengthMatches(rfft, length))
        return false;
    const uint32_t n = length;  // checked: N, 2 .. 4096
    Complex w[RUX_AUDIO_RFFT_MAX_LENGTH];
    const float f = rfft->forwardScaling ? rfft->scale : 1.0f;
    const uint32_t* rev = rfft->bitReverse;
    uint32_t firstStage = 1;
    if (n == 2)
    {
        const float a = input[rev[0]] * f, b = input[rev[1]] * f;
        w[0] = {a + b, 0.0f};
        w[1] = {a - b, 0.0f};
    }
    else
    {
        // The stages of sizes 2 and 4 in one pass over the bit-reversed input.
        for (uint32_t p = 0; p < n; p += 4)
        {
            const float a = input[rev[p]] * f, b = input[rev[p + 1]] * f;
            const float c = input[rev[p + 2]] * f, d = input[rev[p + 3]] * f;
            const float e0 = a + b, o0 = c + d;
            const float difference = e0 - o0;
            w[p] = {(e0 - difference) + e0, 0.0f};
            w[p + 1] = {a - b, -(c - d)};
            w[p + 2] = {difference, 0.0f};
        }
        firstStage = 2;
    }
    // Each stage combines two half spectra (bins 0 .. m/4 of two m/2-point transforms) into bins
    // 0 .. m/2 of an m-point one; the other bins follow by conjugate symmetry and are never made.
    for (uint32_t s = firstStage; s < rfft->stageCount; ++s)
    {
        const uint32_t m = 2u << s;
        const float* table = rfft->forwardTables[s].data;
        for (uint32_t g = 0; g < n; g += m)
        {
            Complex* e = w + g;
            Complex* o = w + g + m / 2;
            const float d = e[0].re - o[0].re;
            const float oQuarter = o[m / 4].re;
            o[0] = {d, 0.0f};
            e[0] = {(e[0].re - d) + e[0].re, 0.0f};
            uint32_t k = 1;
            // Two bins at a time in SSE2 (the x86-64 baseline), lane for lane the same
            // operations as the scalar loop below, so the results are identical.
            const __m128 oddLanes = _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, INT32_MIN, 0));
            for (; k + 1 < m / 4; k += 2)
            {
                const __m128 ov = _mm_loadu_ps(&o[k].re);
                const __m128 tv = _mm_loadu_ps(table + 2 * k);
                const __m128 cc = _mm_shuffle_ps(tv, tv, _MM_SHUFFLE(2, 2, 0, 0));
                const __m128 ss = _mm_shuffle_ps(tv, tv, _MM_SHUFFLE(3, 3, 1, 1));
                const __m128 swapped = _mm_shuffle_ps(ov, ov, _MM_SHUFFLE(2, 3, 0, 1));
                const __m128 t =
                    _mm_add_ps(_mm_mul_ps(ov, cc), _mm_xor_ps(_mm_mul_ps(swapped, ss), oddLanes));
                const __m128 ev = _mm_loadu_ps(&e[k].re);
                _mm_storeu_ps(&e[k].re, _mm_add_ps(ev, t));
                const __m128 mirror = _mm_xor_ps(_mm_sub_ps(ev, t), oddLanes);
                _mm_storeu_ps(&e[m / 2 - k - 1].re,
                              _mm_shuffle_ps(mirror, mirror, _MM_SHUFFLE(1, 0, 3, 2)));
            }
            for (; k < m / 4; ++k)
            {
                const float c = table[2 * k];
                const float sn = table[2 * k + 1];
                const float tr = o[k].re * c + o[k].im * sn;
                const float ti = o[k].im * c - o[k].re * sn;
                const Complex ek = e[k];
                e[k] = {ek.re + tr, ek.im + ti};
                e[m / 2 - k] = {ek.re - tr, ti - ek.im};
            }
            e[m / 4].im = -oQuarter;
        }
    }
    output[0] = w[0].re;
    for (uint32_t k = 1; k < n / 2; ++k)
    {
        output[2 * k - 1] = w[k].re;
        output[2 * k] = w[k].im;
    }
    output[n - 1] = w[n / 2].re;
    return true;
}

bool RuxAudioRFFTInverseTransform(const RuxAudioRFFT* rfft, const float* input, uint32_t length,
                                  float* output)
{
    if (!LengthMatches(rfft, length))
        return false;
    const uint32_t n = length;  // checked: N, 2 .. 4096
    Complex w[RUX_AUDIO_RFFT_MAX_LENGTH];
    const float f = rfft->forwardScaling ? 1.0f : rfft->scale;
    // The conjugate of the Hermitian-extended spectrum goes through forward butterflies; the real
    // part of that is the inverse.
    w[0] = {input[0] + input[n - 1], 0.0f};
    w[1] = {input[0] - input[n - 1], 0.0f};
    for (uint32_t p = 2; p < n; p += 2)
    {
        const uint32_t i1 = rfft->packedIndex[p];
        const uint32_t i2 = rfft->packedIndex[p + 1];
        w[p] = {input[i1 - 1] + input[i2 - 1], input[i2] - input[i1]};
        w[p + 1] = {input[i1 - 1] - input[i2 - 1], -input[i1] - input[i2]};
    }
    if (n == 2)
    {
        output[0] = w[0].re * f;
        output[1] = w[1].re * f;
        return true;
    }
    uint32_t firstStage = 1;
    if (n >= 8)
    {
        // The full stage of size 4 (factors 1 and -j) while the values are at hand.
        for (uint32_t g = 0; g < n; g += 4)
        {
            const Complex l0 = w[g], l1 = w[g + 1], u0 = w[g + 2], u1 = w[g + 3];
            w[g] = {l0.re + u0.re, l0.im + u0.im};
            w[g + 2] = {l0.re - u0.re, l0.im - u0.im};
            w[g + 1] = {l1.re + u1.im, l1.im - u1.re};
            w[g + 3] = {l1.re - u1.im, l1.im + u1.re};
        }
        firstStage = 2;
    }
    for (uint32_t s = firstStage; s + 1 < rfft->stageCount; ++s)
    {
        const uint32_t m = 2u << s;
        const float* table = rfft->inverseTables[s].data;
        for (uint32_t g = 0; g < n; g += m)
        {
            Complex* lo = w + g;
            Complex* hi = w + g + m / 2;
            // Two bins at a time in SSE2, lane for lane the scalar operations (m / 2 is even
            // here: this loop starts at size 8).
            const __m128 evenLanes = _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN));
            for (uint32_t k = 0; k < m / 2; k += 2)
            {
                const __m128 uv = _mm_loadu_ps(&hi[k].re);
                const __m128 tv = _mm_loadu_ps(table + 2 * k);
                const __m128 cc = _mm_shuffle_ps(tv, tv, _MM_SHUFFLE(2, 2, 0, 0));
                const __m128 ss = _mm_shuffle_ps(tv, tv, _MM_SHUFFLE(3, 3, 1, 1));
                const __m128 swapped = _mm_shuffle_ps(uv, uv, _MM_SHUFFLE(2, 3, 0, 1));
                const __m128 t =
                    _mm_add_ps(_mm_mul_ps(cc, uv), _mm_xor_ps(_mm_mul_ps(ss, swapped), evenLanes));
                const __m128 lv = _mm_loadu_ps(&lo[k].re);
                _mm_storeu_ps(&hi[k].re, _mm_sub_ps(lv, t));
                _mm_storeu_ps(&lo[k].re, _mm_add_ps(lv, t));
            }
        }
    }
    const float* table = rfft->inverseTables[rfft->stageCount - 1].data;
    uint32_t k = 0;
    // Four bins at a time in SSE2 (real parts and table columns taken apart by shuffles), lane
    // for lane the scalar operations below.
    const __m128 fv = _mm_set1_ps(f);
    for (; k + 4 <= n / 2; k += 4)
    {
        const __m128 l01 = _mm_loadu_ps(&w[k].re), l23 = _mm_loadu_ps(&w[k + 2].re);
        const __m128 u01 = _mm_loadu_ps(&w[n / 2 + k].re), u23 = _mm_loadu_ps(&w[n / 2 + k + 2].re);
        const __m128 t01 = _mm_loadu_ps(table + 2 * k), t23 = _mm_loadu_ps(table + 2 * k + 4);
        const __m128 re = _mm_shuffle_ps(l01, l23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 ur = _mm_shuffle_ps(u01, u23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 ui = _mm_shuffle_ps(u01, u23, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 c = _mm_shuffle_ps(t01, t23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 sn = _mm_shuffle_ps(t01, t23, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 t = _mm_sub_ps(_mm_mul_ps(c, ur), _mm_mul_ps(sn, ui));
        _mm_storeu_ps(output + k, _mm_mul_ps(_mm_add_ps(re, t), fv));
        _mm_storeu_ps(output + n / 2 + k, _mm_mul_ps(_mm_sub_ps(re, t), fv));
    }
    for (; k < n / 2; ++k)
    {
        const float t = table[2 * k] * w[n / 2 + k].re - table[2 * k + 1] * w[n / 2 + k].im;
        const float re = w[k].re;
        output[k] = (re + t) * f;
        output[n / 2 + k] = (re - t) * f;
    }
    return true;
}

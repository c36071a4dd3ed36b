/*
 * Computes a real-input FFT of N samples, N a power of two from 2 to 4096, and its inverse.
 * Construction builds bit-reversed index lists and cosine and sine tables per butterfly stage,
 * then copies the tables into one float block that the SSE loops read with unaligned loads. The
 * spectrum is packed into N floats: bin 0, then real and imaginary parts of bins 1 to N/2 - 1,
 * then bin N/2. Both transforms only read the object and work in arrays on the stack, so calls can
 * share one object as long as nobody changes its scaling or destructs it meanwhile.
 */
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

// Stage s takes four runs of 2^s floats, so all stages together take 4 x (1 + 2 + ... + N/2) = 4 x
// (N - 1) floats. For N = 8 that is 28 floats, or 112 bytes.
size_t SplitTableBytes(const RuxAudioRFFT* rfft)
{
    return 4 * size_t{rfft->length - 1} * sizeof(float);
}

// The stages before s fill 4 x (2^s - 1) floats: stages 0, 1 and 2 begin at floats 0, 4 and 12.
float* SplitStage(const RuxAudioRFFT* rfft, uint32_t s)
{
    return rfft->splitTables + 4 * ((size_t{1} << s) - 1);
}

// Also cleans up after a construction that failed half way: null pointers are skipped, and zeroed
// table entries have no data to free. The sizes are worked out again from length and stageCount,
// so neither may change between allocation and this call. The final memset clears the allocator
// too, which keeps a later destruct from freeing twice.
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
    if (rfft->splitTables)
        RuxAllocatorDeallocate(rfft->allocator, rfft->splitTables, SplitTableBytes(rfft));
    if (rfft->bitReverse)
        RuxAllocatorDeallocate(rfft->allocator, rfft->bitReverse, indexBytes);
    if (rfft->packedIndex)
        RuxAllocatorDeallocate(rfft->allocator, rfft->packedIndex, indexBytes);
    std::memset(rfft, 0, sizeof(*rfft));
}

// Each allocation is tried only when the one before it succeeded, so a non-null splitTables at the
// end proves that all five exist. On failure nothing is freed here; the constructor calls
// FreeTables for that.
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
    if (rfft->inverseTables)
        rfft->splitTables =
            static_cast<float*>(RuxAllocatorAllocate(rfft->allocator, SplitTableBytes(rfft)));
    if (!rfft->splitTables)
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
        // Stage s builds transforms of size m = 2^(s + 1) and needs m/2 factors, for the angles 2
        // pi k / m.
        const uint32_t m = 2u << s;
        if (!RuxAudioComplexArrayConstruct(&tables[s], m / 2, rfft->allocator))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAudioRfftLogCategory,
                         "problem with building wkn array");
            // Destructing zeroes these entries, so the FreeTables call that follows the failure
            // passes over them.
            for (uint32_t t = 0; t < s; ++t) RuxAudioComplexArrayDestruct(&tables[t]);
            return false;
        }
        for (uint32_t k = 0; k < m / 2; ++k)
        {
            const float theta = (static_cast<float>(k) * kTwoPi) / static_cast<float>(m);
            const float c = std::cos(theta);
            const float sn = std::sin(theta);
            // The inverse tables keep the signed factor cos - j sin. The forward loops put the
            // minus sign of the sine into their own additions and subtractions, so magnitudes are
            // enough there.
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
    for (uint32_t s = 0; s < rfft->stageCount; ++s)
    {
        const uint32_t half = 1u << s;
        float* split = SplitStage(rfft, s);
        for (uint32_t k = 0; k < half; ++k)
        {
            // The four runs of a stage of size m are each m/2 long: forward cosines at 0, forward
            // sines at m/2, inverse real parts at m, inverse imaginary parts at 3m/2. The
            // transforms find their factors by these offsets, so the order must change in both
            // places together.
            split[k] = rfft->forwardTables[s].data[2 * k];
            split[half + k] = rfft->forwardTables[s].data[2 * k + 1];
            split[2 * half + k] = rfft->inverseTables[s].data[2 * k];
            split[3 * half + k] = rfft->inverseTables[s].data[2 * k + 1];
        }
    }
    // Builds the bit reversal by doubling: each round doubles the known entries and appends them
    // again plus 1. For N = 8 the list grows from 0 to 0 1, then 0 2 1 3, then 0 4 2 6 1 5 3 7.
    uint32_t* rev = rfft->bitReverse;
    rev[0] = 0;
    for (uint32_t e = 1; e < rfft->length; e *= 2)
        for (uint32_t i = 0; i < e; ++i)
        {
            rev[i] *= 2;
            rev[e + i] = rev[i] + 1;
        }
    // Gives twice the number of the stored bin whose values the inverse needs at position i. Odd
    // positions have rev[i] >= N/2, where no bin is stored, so they point to the mirror bin N -
    // rev[i]. For N = 8, position 5 has rev 5 and gets 16 - 10 = 6, which is bin 3.
    for (uint32_t i = 0; i < rfft->length; ++i)
        rfft->packedIndex[i] = (i % 2 == 0) ? 2 * rev[i] : 2 * rfft->length - 2 * rev[i];
    return true;
}

// Four complex values, real and imaginary parts apart.
struct Vector
{
    __m128 re;
    __m128 im;
};

inline Vector Load(const float* re, const float* im)
{
    return {_mm_loadu_ps(re), _mm_loadu_ps(im)};
}

inline void Store(const Vector& v, float* re, float* im)
{
    _mm_storeu_ps(re, v.re);
    _mm_storeu_ps(im, v.im);
}

// The inverse's butterfly: t = w * upper; upper = lower - t; lower = lower + t.
inline void Butterfly(Vector& lower, Vector& upper, const Vector& w)
{
    const __m128 tr = _mm_sub_ps(_mm_mul_ps(w.re, upper.re), _mm_mul_ps(w.im, upper.im));
    const __m128 ti = _mm_add_ps(_mm_mul_ps(w.re, upper.im), _mm_mul_ps(w.im, upper.re));
    // upper must be formed first, because the next line overwrites the lower value it needs.
    upper = {_mm_sub_ps(lower.re, tr), _mm_sub_ps(lower.im, ti)};
    lower = {_mm_add_ps(lower.re, tr), _mm_add_ps(lower.im, ti)};
}

// Also false for an object that was never constructed (length 0).
bool LengthMatches(const RuxAudioRFFT* rfft, uint32_t length)
{
    // The upper bound also protects the fixed-size work arrays of both transforms.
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
    // On failure the array stays all zero, so it can still be destructed.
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

// Returns null for a length that is not a power of two from 2 up to the maximum, or when an
// allocation fails; the object is then all zero. The allocator is kept and used again by the
// destructor, so it must outlive the object.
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
    // Counts log2 of the length, 3 for N = 8. It must be known before AllocateObjects, which sizes
    // the table arrays by it.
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

// An object whose construction failed, or that was destructed before, has no allocator and is only
// zeroed again.
void RuxAudioRFFTDestruct(RuxAudioRFFT* rfft)
{
    if (rfft->allocator)
        FreeTables(rfft);
    std::memset(rfft, 0, sizeof(*rfft));
}

// Chooses which direction carries the factor 1/N: the forward transform if true, the inverse if
// false, which is the default. A forward and inverse pair gives back the input only if the flag is
// the same for both.
void RuxAudioRFFTSetForwardScaling(RuxAudioRFFT* rfft, bool forwardScaling)
{
    rfft->forwardScaling = forwardScaling;
}

// Returns false, with output untouched, if the length is not the constructed one. Output is
// written only after the last read of input, so both may be the same buffer.
bool RuxAudioRFFTForwardTransform(const RuxAudioRFFT* rfft, const float* input, uint32_t length,
                                  float* output)
{
    if (!LengthMatches(rfft, length))
        return false;
    const uint32_t n = length;  // checked: N, 2 .. 4096
    // The work area keeps real and imaginary parts apart, so that a vector holds four bins.
    alignas(16) float wr[RUX_AUDIO_RFFT_MAX_LENGTH];
    alignas(16) float wi[RUX_AUDIO_RFFT_MAX_LENGTH];
    const float f = rfft->forwardScaling ? rfft->scale : 1.0f;
    const uint32_t* rev = rfft->bitReverse;
    uint32_t firstStage = 1;
    if (n == 2)
    {
        const float a = input[rev[0]] * f, b = input[rev[1]] * f;
        wr[0] = a + b;
        wr[1] = a - b;
        wi[0] = wi[1] = 0.0f;
    }
    else
    {
        // The stages of sizes 2 and 4 (and 8 when there is one) in one pass over the
        // bit-reversed input: a 4-point half spectrum is bins 0, 1 and 2.
        auto fourPoint = [&](uint32_t p, float* r, float* i)
        {
            const float a = input[rev[p]] * f, b = input[rev[p + 1]] * f;
            const float c = input[rev[p + 2]] * f, d = input[rev[p + 3]] * f;
            const float e0 = a + b, o0 = c + d;
            // The sum e0 + o0 is made from the difference, so its last bits can differ from a
            // plain addition. For input 1 2 3 4, e0 = 4 and o0 = 6: the difference is -2, bin 0 is
            // (4 + 2) + 4 = 10, and bin 1 is -2 + 2j.
            const float difference = e0 - o0;
            r[0] = (e0 - difference) + e0;
            i[0] = 0.0f;
            r[1] = a - b;
            i[1] = -(c - d);
            r[2] = difference;
            i[2] = 0.0f;
        };
        if (n == 4)
        {
            fourPoint(0, wr, wi);
            firstStage = 2;
        }
        else
        {
            const float* split = SplitStage(rfft, 2);
            // Of the size-8 factors only k = 1 needs a multiplication. Bin 2 has the factor -j,
            // which just moves the odd half's real value into the imaginary part, and bin 3 is the
            // conjugate of even minus t for k = 1.
            const float c = split[1], sn = split[4 + 1];
            for (uint32_t p = 0; p < n; p += 8)
            {
                float er[3], ei[3], orr[3], oi[3];
                fourPoint(p, er, ei);
                fourPoint(p + 4, orr, oi);
                const float d = er[0] - orr[0];
                const float tr = orr[1] * c + oi[1] * sn;
                const float ti = oi[1] * c - orr[1] * sn;
                wr[p] = (er[0] - d) + er[0];
                wi[p] = 0.0f;
                wr[p + 1] = er[1] + tr;
                wi[p + 1] = ei[1] + ti;
                wr[p + 2] = er[2];
                wi[p + 2] = -orr[2];
                wr[p + 3] = er[1] - tr;
                wi[p + 3] = ti - ei[1];
                wr[p + 4] = d;
                wi[p + 4] = 0.0f;
            }
            firstStage = 3;
        }
    }
    // Each stage combines two half spectra (bins 0 .. m/4 of two m/2-point transforms) into bins
    // 0 .. m/2 of an m-point one; the other bins follow by conjugate symmetry and are never made.
    for (uint32_t s = firstStage; s < rfft->stageCount; ++s)
    {
        const uint32_t m = 2u << s;
        const float* cosines = SplitStage(rfft, s);
        const float* sines = cosines + m / 2;
        for (uint32_t g = 0; g < n; g += m)
        {
            float* er = wr + g;
            float* ei = wi + g;
            float* orr = wr + g + m / 2;
            float* oi = wi + g + m / 2;
            // These three values are taken before the loop because it overwrites er[0] and,
            // through the mirrored store at k = 0, orr[0], which is the slot of bin m/2.
            const float e0 = er[0];
            const float d = e0 - orr[0];
            const float oQuarter = orr[m / 4];
            // Bins k .. k + 3 at once (m / 4 is a multiple of 4 from size 16 on); the writes of
            // the mirrored bins m/2 - k land above m/4, where nothing is read any more. Bin 0
            // goes through the vector as well and is set right below.
            for (uint32_t k = 0; k < m / 4; k += 4)
            {
                const __m128 ovr = _mm_loadu_ps(orr + k), ovi = _mm_loadu_ps(oi + k);
                const __m128 c = _mm_loadu_ps(cosines + k), sn = _mm_loadu_ps(sines + k);
                const __m128 tr = _mm_add_ps(_mm_mul_ps(ovr, c), _mm_mul_ps(ovi, sn));
                const __m128 ti = _mm_sub_ps(_mm_mul_ps(ovi, c), _mm_mul_ps(ovr, sn));
                const __m128 evr = _mm_loadu_ps(er + k), evi = _mm_loadu_ps(ei + k);
                _mm_storeu_ps(er + k, _mm_add_ps(evr, tr));
                _mm_storeu_ps(ei + k, _mm_add_ps(evi, ti));
                // Bin m/2 - k is the conjugate of even minus t, hence ti - evi for the imaginary
                // part. Its index falls as k rises, so the shuffle reverses the four lanes. For m
                // = 16 the single pass writes bins 0 to 3 and 5 to 8.
                const __m128 mr = _mm_sub_ps(evr, tr), mi = _mm_sub_ps(ti, evi);
                _mm_storeu_ps(er + m / 2 - k - 3, _mm_shuffle_ps(mr, mr, _MM_SHUFFLE(0, 1, 2, 3)));
                _mm_storeu_ps(ei + m / 2 - k - 3, _mm_shuffle_ps(mi, mi, _MM_SHUFFLE(0, 1, 2, 3)));
            }
            er[0] = (e0 - d) + e0;
            ei[0] = 0.0f;
            orr[0] = d;
            oi[0] = 0.0f;
            // The loop leaves out bin m/4. Its factor is exactly -j and both halves are real
            // there, so er[m/4] already holds the real part and only the imaginary part is set.
            ei[m / 4] = -oQuarter;
        }
    }
    output[0] = wr[0];
    uint32_t k = 1;
    // Interleaves bins 1 to N/2 - 1 as real, imaginary pairs from output[1] on. For N = 16 one
    // vector pass takes bins 1 to 4 and the scalar loop takes 5 to 7.
    for (; k + 4 <= n / 2; k += 4)
    {
        const __m128 r = _mm_loadu_ps(wr + k), i = _mm_loadu_ps(wi + k);
        _mm_storeu_ps(output + 2 * k - 1, _mm_unpacklo_ps(r, i));
        _mm_storeu_ps(output + 2 * k + 3, _mm_unpackhi_ps(r, i));
    }
    for (; k < n / 2; ++k)
    {
        output[2 * k - 1] = wr[k];
        output[2 * k] = wi[k];
    }
    output[n - 1] = wr[n / 2];
    return true;
}

// Expects the packed layout that the forward transform writes. Input is fully read before the
// first write to output, so the two may be the same buffer.
bool RuxAudioRFFTInverseTransform(const RuxAudioRFFT* rfft, const float* input, uint32_t length,
                                  float* output)
{
    if (!LengthMatches(rfft, length))
        return false;
    const uint32_t n = length;  // checked: N, 2 .. 4096
    alignas(16) float wr[RUX_AUDIO_RFFT_MAX_LENGTH];
    alignas(16) float wi[RUX_AUDIO_RFFT_MAX_LENGTH];
    const float f = rfft->forwardScaling ? 1.0f : rfft->scale;
    // The conjugate of the Hermitian-extended spectrum goes through forward butterflies; the real
    // part of that is the inverse. First the size-2 stage, fused with unpacking.
    auto unpack = [&](uint32_t p)
    {
        // Positions 0 and 1 hold bins 0 and N/2, which are real and stored alone at the two ends
        // of the input. The general path would read input[-1] for bin 0 and input[N] for bin N/2.
        if (p == 0)
        {
            wr[0] = input[0] + input[n - 1];
            wi[0] = 0.0f;
            wr[1] = input[0] - input[n - 1];
            wi[1] = 0.0f;
            return;
        }
        const uint32_t i1 = rfft->packedIndex[p];
        const uint32_t i2 = rfft->packedIndex[p + 1];
        // The real part of a bin lies at its index - 1 and the imaginary part at the index. The
        // first bin is conjugated here; the second is already the conjugate, being read from its
        // mirror bin, so its imaginary part enters with a plus sign.
        wr[p] = input[i1 - 1] + input[i2 - 1];
        wi[p] = input[i2] - input[i1];
        wr[p + 1] = input[i1 - 1] - input[i2 - 1];
        wi[p + 1] = -input[i1] - input[i2];
    };
    if (n == 2)
    {
        unpack(0);
        output[0] = wr[0] * f;
        output[1] = wr[1] * f;
        return true;
    }
    uint32_t firstStage = 1;
    if (n == 4)
    {
        unpack(0);
        unpack(2);
    }
    else
    {
        // The size-4 stage (factors 1 and -j) while the values are at hand.
        for (uint32_t g = 0; g < n; g += 4)
        {
            unpack(g);
            unpack(g + 2);
            const float l0r = wr[g], l0i = wi[g], l1r = wr[g + 1], l1i = wi[g + 1];
            const float u0r = wr[g + 2], u0i = wi[g + 2], u1r = wr[g + 3], u1i = wi[g + 3];
            wr[g] = l0r + u0r;
            wi[g] = l0i + u0i;
            wr[g + 2] = l0r - u0r;
            wi[g + 2] = l0i - u0i;
            wr[g + 1] = l1r + u1i;
            wi[g + 1] = l1i - u1r;
            wr[g + 3] = l1r - u1i;
            wi[g + 3] = l1i + u1r;
        }
        firstStage = 2;
    }
    // Full complex stages, four bins at a time (m / 2 is a multiple of 4 from size 8 on), two
    // stages per pass where two are left before the last: the quarters of a group of 2m go
    // through stage m in pairs (0, 1) and (2, 3), then through stage 2m in pairs (0, 2) and
    // (1, 3), with the same operations as one stage after the other.
    uint32_t s = firstStage;
    // The last stage is kept out of this loop and the next block. For N = 32 stages 2 and 3 run
    // here and stage 4 is last; for N = 16 stage 2 runs alone below; for N = 4 and 8 neither runs.
    for (; s + 2 < rfft->stageCount; s += 2)
    {
        const uint32_t m = 2u << s;
        const float* c1 = SplitStage(rfft, s) + m;
        const float* s1 = c1 + m / 2;
        const float* c2 = SplitStage(rfft, s + 1) + 2 * m;
        const float* s2 = c2 + m;
        for (uint32_t g = 0; g < n; g += 2 * m)
        {
            float* r = wr + g;
            float* i = wi + g;
            for (uint32_t k = 0; k < m / 2; k += 4)
            {
                Vector q0 = Load(r + k, i + k), q1 = Load(r + m / 2 + k, i + m / 2 + k);
                Vector q2 = Load(r + m + k, i + m + k);
                Vector q3 = Load(r + 3 * m / 2 + k, i + 3 * m / 2 + k);
                const Vector w1 = Load(c1 + k, s1 + k);
                Butterfly(q0, q1, w1);
                Butterfly(q2, q3, w1);
                Butterfly(q0, q2, Load(c2 + k, s2 + k));
                // Quarters 1 and 3 are the second halves of the two size-m results, so their
                // factors start m/2 further into the table of size 2m.
                Butterfly(q1, q3, Load(c2 + m / 2 + k, s2 + m / 2 + k));
                Store(q0, r + k, i + k);
                Store(q1, r + m / 2 + k, i + m / 2 + k);
                Store(q2, r + m + k, i + m + k);
                Store(q3, r + 3 * m / 2 + k, i + 3 * m / 2 + k);
            }
        }
    }
    if (s + 1 < rfft->stageCount)
    {
        const uint32_t m = 2u << s;
        const float* cosines = SplitStage(rfft, s) + m;
        const float* sines = cosines + m / 2;
        for (uint32_t g = 0; g < n; g += m)
            for (uint32_t k = 0; k < m / 2; k += 4)
            {
                Vector lower = Load(wr + g + k, wi + g + k);
                Vector upper = Load(wr + g + m / 2 + k, wi + g + m / 2 + k);
                Butterfly(lower, upper, Load(cosines + k, sines + k));
                Store(lower, wr + g + k, wi + g + k);
                Store(upper, wr + g + m / 2 + k, wi + g + m / 2 + k);
            }
    }
    // The last stage makes real parts only and writes the output.
    const float* cosines = SplitStage(rfft, rfft->stageCount - 1) + n;
    // This table already holds minus the sine, so cosine x real - sine x imaginary is the real
    // part of factor times upper half.
    const float* sines = cosines + n / 2;
    const float* ur = wr + n / 2;
    const float* ui = wi + n / 2;
    uint32_t k = 0;
    const __m128 fv = _mm_set1_ps(f);
    for (; k + 4 <= n / 2; k += 4)
    {
        const __m128 t = _mm_sub_ps(_mm_mul_ps(_mm_loadu_ps(cosines + k), _mm_loadu_ps(ur + k)),
                                    _mm_mul_ps(_mm_loadu_ps(sines + k), _mm_loadu_ps(ui + k)));
        const __m128 re = _mm_loadu_ps(wr + k);
        _mm_storeu_ps(output + k, _mm_mul_ps(_mm_add_ps(re, t), fv));
        _mm_storeu_ps(output + n / 2 + k, _mm_mul_ps(_mm_sub_ps(re, t), fv));
    }
    // Does the whole last stage for N = 4, where N/2 is only 2; from N = 8 on the vector loop
    // leaves nothing over.
    for (; k < n / 2; ++k)
    {
        const float t = cosines[k] * ur[k] - sines[k] * ui[k];
        output[k] = (wr[k] + t) * f;
        output[n / 2 + k] = (wr[k] - t) * f;
    }
    return true;
}

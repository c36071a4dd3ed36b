/*
 * Converts interleaved 16-bit audio, or the upper halves of 32-bit samples, between sample rates
 * with a windowed-sinc filter in fixed point. Resample loads a quality level on first use,
 * redesigns when the reduced rates change, and then either takes input frames into a history ring
 * or produces output frames from it. A position in units of 2^-49 frame decides which: taking
 * lowers it by one frame, producing raises it by the rate ratio. Coefficient sets are computed on
 * demand and cached by fractional position. Converters carry no lock; only the default quality is
 * atomic.
 */
#include "RuxAudioResampler.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "RuxAudioFixed.h"

namespace
{
constexpr int64_t kFrame = int64_t{1} << 49;
constexpr int64_t kFractionMask = kFrame - 1;
// Farther than the reuse tolerance, 1/4096 of a frame, from each possible fraction 0..2^49 - 1, so
// an entry with this tag is computed before its first use.
constexpr int64_t kEmptyTag = -kFrame;  // 0xFFFE000000000000: minus one frame
constexpr int64_t kReuseTolerance = int64_t{1} << 37;
constexpr int32_t kLevels = 16;
// In units of 1/16384, by quality level: 8704 is about 0.53, 13920 about 0.85. A lower cutoff
// makes the filter longer for the same number of zero crossings.
constexpr int16_t kCutoffs[kLevels] = {8704,  10240, 12288, 13920, 13920, 13920, 13920, 13920,
                                       13920, 13920, 13920, 13920, 13920, 13920, 13920, 13920};

std::atomic<int32_t> g_defaultQuality{15};

// Right halves of Blackman-Harris windowed sincs, 512 entries per zero crossing. Every step in
// single precision, in this order, as the tables were first made.
struct Prototypes
{
    std::vector<int16_t> levels[kLevels];
    Prototypes()
    {
        for (int32_t q = 0; q < kLevels; ++q)
        {
            const int32_t n = 512 * (q + 1);
            levels[q].resize(static_cast<size_t>(n));
            float x = 0.0f;
            for (int32_t k = 0; k < n; ++k)
            {
                const float sinc = k == 0 ? 1.0f : std::sin(x) / x;
                const float theta =
                    (static_cast<float>(k) * 3.1415927f) / static_cast<float>(n) + 3.1415927f;
                // The quarter turn makes the sines cosines of theta, 2 theta and 3 theta. At k = 0
                // theta is pi and the four terms add up to 1.0, the peak; towards k = n they
                // cancel to about 0.00006.
                const float u1 = theta + 1.5707964f;
                const float u2 = u1 + theta;
                const float u3 = theta + u2;
                const float w = ((std::sin(u1) * -0.48829f + 0.35875f) + std::sin(u2) * 0.14128f) +
                                std::sin(u3) * -0.01168f;
                levels[q][static_cast<size_t>(k)] =
                    static_cast<int16_t>(static_cast<int32_t>((w * sinc) * 32767.0f + 0.5f));
                x += 0.0061359233f;
            }
        }
    }
};

// Built once on the first call, even if several threads arrive together, and kept until the
// program ends, so converters and their copies can hold bare pointers into the tables.
const Prototypes& PrototypeTables()
{
    static const Prototypes tables;
    return tables;
}

uint32_t Gcd(uint32_t a, uint32_t b)
{
    while (b != 0)
    {
        const uint32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// Rates above 16 bits are brought down by a common divisor, the one of d and d + 1 that leaves
// the smaller remainders.
void Reduce(uint32_t inputRate, uint32_t outputRate, uint32_t* i, uint32_t* o)
{
    const uint32_t top = std::max(inputRate, outputRate);
    if (top <= 65535)
    {
        *i = inputRate;
        *o = outputRate;
        return;
    }
    uint32_t d = (top + 65534) / 65535;
    // Ties go to d + 1: 96000 to 48000 starts with d = 2, but 3 divides both as well, so the pair
    // becomes 32000 and 16000 with the ratio intact.
    if (inputRate % (d + 1) <= inputRate % d && outputRate % (d + 1) <= outputRate % d)
        d += 1;
    *i = (inputRate + d / 2) / d;
    *o = (outputRate + d / 2) / d;
}

// Filter length for a reduced pair; 0 for a pair without a rate.
int64_t TapsFor(uint32_t i, uint32_t o, int32_t zeroCrossings, int32_t cutoff)
{
    if (i == 0 || o == 0)
        return 0;
    const uint64_t z = static_cast<uint64_t>(zeroCrossings);
    const uint64_t k = static_cast<uint64_t>(cutoff);
    // Downsampling widens the filter by i / o. With 16 zero crossings and cutoff 13920, 48000 to
    // 16000 gives 96, then 96 * 16384 / 13920, rounded to 113 taps; equal or rising rates give 38.
    if (i > o)
        return static_cast<int64_t>((((2 * z * i + o / 2) / o) * 16384 + k / 2) / k);
    return static_cast<int64_t>((z * 32768 + k / 2) / k);
}

// ceil(log2 x) for x in 1..4096, from the fixed-point logarithm.
int32_t CeilLog2(uint32_t x)
{
    // 524287 is 15 * 32768 + 32767: the 32767 makes the shift by 15 round up, the rest adds 15 to
    // the result.
    return (RuxAudioFixedLog2(static_cast<uint16_t>(x)) + 524287) >> 15;
}

// A quality outside 0..15, such as the -1 set by the default constructor, is replaced here by the
// default of this moment; later changes of the default do not reach the converter.
void LoadLevel(RuxAudioResampler* c)
{
    if (c->quality < 0 || c->quality >= kLevels)
        c->quality = g_defaultQuality.load(std::memory_order_relaxed);
    const std::vector<int16_t>& table = PrototypeTables().levels[c->quality];
    c->cutoff = kCutoffs[c->quality];
    c->zeroCrossings = c->quality + 1;
    c->prototype = table.data();
    c->prototypeLength = static_cast<int32_t>(table.size());
    c->prototypeLast = c->prototypeLength - 1;
}

// The allocator gets back the size noted at allocation, so cache and cacheSize have to change
// together. Clearing both makes a second call do nothing.
void FreeCache(RuxAudioResampler* c)
{
    if (c->cache)
        RuxAllocatorDeallocate(c->allocator, c->cache, static_cast<size_t>(c->cacheSize));
    c->cache = nullptr;
    c->cacheSize = 0;
}

void EmptyTags(RuxAudioResampler* c)
{
    std::fill(std::begin(c->entryTags), std::end(c->entryTags), kEmptyTag);
}

// The history ring laid out again for newTaps frames, oldest first from slot 0: missing oldest
// frames are silence, surplus oldest frames are dropped.
void Relay(RuxAudioResampler* c, int32_t newTaps)
{
    const int32_t ch = c->channels;
    int16_t* h = c->history;
    const int32_t oldTaps = c->taps;
    // The write index marks the oldest frame, and this brings it to slot 0: with four taps and
    // index 1, d a b c becomes a b c d. Six taps then give 0 0 a b c d, three give b c d.
    if (oldTaps > 0)
        std::rotate(h, h + c->writeIndex * ch, h + oldTaps * ch);
    if (newTaps > oldTaps)
    {
        std::memmove(h + (newTaps - oldTaps) * ch, h, sizeof(int16_t) * oldTaps * ch);
        std::fill(h, h + (newTaps - oldTaps) * ch, int16_t{0});
    }
    else
    {
        std::memmove(h, h + (oldTaps - newTaps) * ch, sizeof(int16_t) * newTaps * ch);
    }
    c->writeIndex = 0;
    c->taps = newTaps;
    c->half = newTaps / 2;
}

// p counts table entries with 8 fraction bits, and p >> 8 must be below prototypeLast because
// entry j + 1 is read. The interpolated value is scaled by the gain in 1/32768 units and halved to
// 1/16384 units. At cutoff 13920 without downsampling the gain is 27839, so the centre 32767
// becomes 27838, then 13919.
int16_t PrototypeValue(const RuxAudioResampler* c, uint32_t p)
{
    const int16_t* t = c->prototype;
    const uint32_t j = p >> 8;
    const int32_t w = static_cast<int32_t>(p & 255);
    const auto difference = static_cast<int16_t>(t[j + 1] - t[j]);
    const auto v = static_cast<int16_t>(t[j] + ((w * difference + 128) >> 8));
    const auto q15 = static_cast<int16_t>((c->gain * v + 16384) >> 15);
    return static_cast<int16_t>((q15 + 1) >> 1);
}

// Prototype position of a distance of fraction (of a frame, 0..2^49) from the output instant.
uint32_t TablePosition(const RuxAudioResampler* c, int64_t fraction)
{
    // Rounds 49 fraction bits to 17 and drops one more. Half a frame becomes 32768, and with a
    // filter step of 111360 the position is 55680, half the step.
    const uint64_t x = static_cast<uint64_t>(((fraction + (int64_t{1} << 31)) >> 32) >> 1);
    return static_cast<uint32_t>(((c->filterStep >> 1) * x + 16384) >> 15);
}

// The output instant lies between frames half + n and half + n + 1, counted from the oldest. The
// first loop walks to older frames starting at distance fraction, the second to newer ones
// starting at one frame less fraction. Indices outside the taps are passed over while p still
// advances, so the others keep their distances.
void ComputeEntry(RuxAudioResampler* c, int16_t* coefficients, int64_t position)
{
    // The filter can end before the ends of the array; without the zeros a reused entry would keep
    // old coefficients there.
    std::fill(coefficients, coefficients + c->taps, int16_t{0});
    const int64_t fraction = position & kFractionMask;
    const int64_t n = position >> 49;
    const uint32_t last = static_cast<uint32_t>(c->prototypeLast);
    uint32_t p = TablePosition(c, fraction);
    for (int64_t m = c->half + n; (p >> 8) < last && m >= 0; --m, p += c->filterStep)
    {
        if (m < c->taps)
            coefficients[m] = PrototypeValue(c, p);
    }
    p = TablePosition(c, kFrame - fraction);
    for (int64_t m = c->half + n + 1; (p >> 8) < last && m < c->taps; ++m, p += c->filterStep)
    {
        if (m >= 0)
            coefficients[m] = PrototypeValue(c, p);
    }
}

// Sum of n products, wrapping at 32 bits like the fixed-point accumulator it stands for.
uint32_t DotMono(const int16_t* samples, const int16_t* coefficients, int32_t n)
{
    // Addition modulo 2^32 gives the same total in whatever order, so the vector loop and the
    // scalar tail match a plain loop bit for bit.
    uint32_t sum = 0;
    int32_t k = 0;
#if defined(__SSE2__)
    __m128i acc = _mm_setzero_si128();
    for (; k + 8 <= n; k += 8)
    {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + k));
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + k));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(s, w));
    }
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));
    sum = static_cast<uint32_t>(_mm_cvtsi128_si32(acc));
#endif
    for (; k < n; ++k)
        sum += static_cast<uint32_t>(static_cast<int32_t>(samples[k]) * coefficients[k]);
    return sum;
}

// Two interleaved channels: sums[0] left, sums[1] right.
void DotStereo(const int16_t* samples, const int16_t* coefficients, int32_t n, uint32_t* sums)
{
    int32_t k = 0;
#if defined(__SSE2__)
    __m128i acc = _mm_setzero_si128();
    for (; k + 4 <= n; k += 4)
    {
        // L0 R0 L1 R1 L2 R2 L3 R3 -> L0 L1 R0 R1 L2 L3 R2 R3 against c0 c1 c0 c1 c2 c3 c2 c3.
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 2 * k));
        s = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xD8), 0xD8);
        __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coefficients + k));
        w = _mm_unpacklo_epi32(w, w);
        acc = _mm_add_epi32(acc, _mm_madd_epi16(s, w));
    }
    // After this, lane 0 holds the left total and lane 1 the right.
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
    sums[0] += static_cast<uint32_t>(_mm_cvtsi128_si32(acc));
    sums[1] += static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(acc, 0x55)));
#endif
    for (; k < n; ++k)
    {
        sums[0] += static_cast<uint32_t>(static_cast<int32_t>(samples[2 * k]) * coefficients[k]);
        sums[1] +=
            static_cast<uint32_t>(static_cast<int32_t>(samples[2 * k + 1]) * coefficients[k]);
    }
}

// Adds to sums in each branch, so Filter can call it once for each part of the ring; the caller
// clears sums first.
void DotChannels(const int16_t* samples, const int16_t* coefficients, int32_t n, int32_t channels,
                 uint32_t* sums)
{
    if (channels == 1)
    {
        sums[0] += DotMono(samples, coefficients, n);
        return;
    }
    if (channels == 2)
    {
        DotStereo(samples, coefficients, n, sums);
        return;
    }
    for (int32_t k = 0; k < n; ++k)
    {
        for (int32_t ch = 0; ch < channels; ++ch)
            sums[ch] += static_cast<uint32_t>(static_cast<int32_t>(samples[k * channels + ch]) *
                                              coefficients[k]);
    }
}

// One output frame with the coefficients of an entry; coefficient m weighs the m-th oldest frame.
void Filter(const RuxAudioResampler* c, const int16_t* coefficients, int16_t* out)
{
    uint32_t sums[RUX_AUDIO_RESAMPLER_MAX_CHANNELS] = {};
    const int32_t ch = c->channels;
    // From the write index to the end the ring holds the oldest frames, before it the newest. With
    // 38 taps and index 10, coefficients 0..27 meet slots 10..37 and 28..37 meet slots 0..9.
    const int32_t older = c->taps - c->writeIndex;
    DotChannels(c->history + c->writeIndex * ch, coefficients, older, ch, sums);
    DotChannels(c->history, coefficients + older, c->writeIndex, ch, sums);
    for (int32_t k = 0; k < ch; ++k)
    {
        // Read as signed again, then widened so that adding the rounding term cannot overflow.
        // Coefficients are in 1/16384 units, so the shift by 15 leaves half the output value.
        const int64_t acc = static_cast<int32_t>(sums[k]);
        const auto y = static_cast<int16_t>((acc + 16384) >> 15);
        // Doubling a Q14 result: the largest positive output is 32766.
        out[k] = y > 16383    ? int16_t{32766}
                 : y < -16384 ? int16_t{-32768}
                              : static_cast<int16_t>(2 * y);
    }
}

// The previous position starts at 0 and Produce runs only when this holds, so both whole parts are
// 0 at an output; a position of one frame or more means that input is wanted first.
bool Due(const RuxAudioResampler* c)
{
    return (c->position >> 49) == (c->previousPosition >> 49);
}

void Produce(RuxAudioResampler* c, int16_t* out)
{
    const int64_t position = c->position;
    const int64_t fraction = position & kFractionMask;
    // The top bits of the fraction pick the slot. 48000 to 44100 has 147 fractions 1/147 apart,
    // which 256 slots keep separate; fractions that share a slot only replace each other's
    // coefficients.
    const int64_t entry = fraction >> c->cacheShift;
    int16_t* coefficients = c->cache + entry * c->entryLength;
    int64_t distance = c->entryTags[entry] - fraction;
    if (distance < 0)
        distance = -distance;
    // The rounded step lets a returning fraction drift. The tag keeps the fraction of the last
    // computation, not of the last use, so the drift adds up against it until the entry is
    // computed anew.
    if (distance > c->reuseTolerance)
    {
        ComputeEntry(c, coefficients, position);
        c->entryTags[entry] = fraction;
    }
    Filter(c, coefficients, out);
    c->previousPosition = position;
    c->position = position + c->step;
}

// Overwrites the oldest frame. The history has then moved on by one frame, so the position,
// measured from its middle, falls by one.
void Take(RuxAudioResampler* c, const int16_t* frame)
{
    std::memcpy(c->history + c->writeIndex * c->channels, frame,
                sizeof(int16_t) * static_cast<size_t>(c->channels));
    c->writeIndex = c->writeIndex + 1 == c->taps ? 0 : c->writeIndex + 1;
    c->position -= kFrame;
}

uint32_t Convert16(RuxAudioResampler* c, const int16_t* in, int16_t* out, uint32_t frames)
{
    const int32_t ch = c->channels;
    uint32_t n = 0;
    uint32_t produced = 0;
    // An output that falls due after the last input frame waits for the next call. From 16000 to
    // 48000 with 38 taps, a first block of 480 frames spends 19 on the start-up delay and gives
    // 461 * 3 = 1383 frames, later ones 1440. The output array must have room for them.
    while (n < frames)
    {
        if (Due(c))
            Produce(c, out + static_cast<size_t>(produced++) * ch);
        else
            Take(c, in + static_cast<size_t>(n++) * ch);
    }
    return produced;
}

// Equal rates: a pure delay of taps - half frames.
uint32_t Delay16(RuxAudioResampler* c, const int16_t* in, int16_t* out, uint32_t frames)
{
    const int32_t ch = c->channels;
    uint32_t n = 0;
    // The initial position of half frames is worked off without output. Afterwards one frame comes
    // out for each one in and the position no longer moves.
    while (n < frames && (c->position >> 49) > (c->previousPosition >> 49))
        Take(c, in + static_cast<size_t>(n++) * ch);
    const uint32_t left = frames - n;
    const int32_t taps = c->taps;
    const int32_t delay = taps - c->half;
    in += static_cast<size_t>(n) * ch;
    // For a block longer than the ring, the first delay frames come from the history, the rest
    // straight from the input, and the last taps input frames become the new history. Output is
    // written before the history is saved, so input and output must not overlap.
    if (left > static_cast<uint32_t>(taps))
    {
        for (int32_t k = 0; k < delay; ++k)
        {
            const int32_t slot = (c->writeIndex + c->half + k) % taps;
            std::memcpy(out + k * ch, c->history + slot * ch, sizeof(int16_t) * ch);
        }
        std::memcpy(out + delay * ch, in, sizeof(int16_t) * (left - delay) * ch);
        std::memcpy(c->history, in + static_cast<size_t>(left - taps) * ch,
                    sizeof(int16_t) * taps * ch);
        c->writeIndex = 0;
        return left;
    }
    for (uint32_t k = 0; k < left; ++k)
    {
        std::memcpy(c->history + c->writeIndex * ch, in + k * ch, sizeof(int16_t) * ch);
        const int32_t slot = (c->writeIndex + c->half) % taps;
        std::memcpy(out + k * ch, c->history + slot * ch, sizeof(int16_t) * ch);
        c->writeIndex = c->writeIndex + 1 == taps ? 0 : c->writeIndex + 1;
    }
    return left;
}

// Samples in the upper 16 bits of 32-bit words. The output count of fixed-size blocks is kept
// steady: at most ceil(frames x o / i) frames, and one repeated frame when a block that should
// give a whole number of frames falls short.
uint32_t Convert32(RuxAudioResampler* c, const int32_t* in, int32_t* out, uint32_t frames)
{
    const int32_t ch = c->channels;
    // These are the reduced rates of the last successful design. 48000 to 16000 gives up = 1 and
    // down = 3, so for 480 frames most is 160 and the remainder 0.
    const uint32_t g = Gcd(c->lastInputRate, c->lastOutputRate);
    const uint64_t up = c->lastOutputRate / g;
    const uint64_t down = c->lastInputRate / g;
    const uint64_t most = (frames * up + down - 1) / down;
    const uint64_t remainder = (frames * up) % down;
    int16_t frame[RUX_AUDIO_RESAMPLER_MAX_CHANNELS];
    uint32_t n = 0;
    uint32_t delivered = 0;
    auto take = [&]
    {
        for (int32_t k = 0; k < ch; ++k)
            frame[k] = static_cast<int16_t>(in[static_cast<size_t>(n) * ch + k] >> 16);
        Take(c, frame);
        ++n;
    };
    while (n < frames && delivered < most)
    {
        if (!Due(c))
        {
            take();
            continue;
        }
        Produce(c, frame);
        for (int32_t k = 0; k < ch; ++k)
            out[static_cast<size_t>(delivered) * ch + k] =
                static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(frame[k])) << 16);
        ++delivered;
    }
    // Input left over once the limit is reached must still enter the history; outputs due on the
    // way are computed and dropped, which keeps the position right for the next block.
    while (n < frames)
    {
        if (Due(c))
            Produce(c, frame);
        else
            take();
    }
    // One frame is added however many are short. A first block of 480 frames from 48000 to 16000
    // with 113 taps spends 56 on the delay, gives 142 and returns 143, not 160.
    if (delivered < most && remainder == 0 && delivered >= 1)
    {
        std::memcpy(out + static_cast<size_t>(delivered) * ch,
                    out + static_cast<size_t>(delivered - 1) * ch, sizeof(int32_t) * ch);
        ++delivered;
    }
    return delivered;
}

bool Initialise(RuxAudioResampler* c, uint32_t inputRate, uint32_t outputRate, uint32_t channels)
{
    LoadLevel(c);
    uint32_t i = 0;
    uint32_t o = 0;
    Reduce(inputRate, outputRate, &i, &o);
    const int64_t taps = TapsFor(i, o, c->zeroCrossings, c->cutoff);
    if (taps == 0 || taps > RUX_AUDIO_RESAMPLER_MAX_TAPS || channels == 0 ||
        channels > RUX_AUDIO_RESAMPLER_MAX_CHANNELS ||
        taps * channels > RUX_AUDIO_RESAMPLER_HISTORY)
        return false;
    c->channels = static_cast<int32_t>(channels);
    c->writeIndex = 0;
    c->taps = 0;
    // Zero differs from the usable rates checked above, so SetRates cannot return early as
    // unchanged; with taps at 0 its Relay starts from silence.
    c->lastInputRate = 0;
    c->lastOutputRate = 0;
    c->previousPosition = 0;
    std::fill(std::begin(c->history), std::end(c->history), int16_t{0});
    RuxAudioResamplerSetRates(c, inputRate, outputRate);
    // Has to follow SetRates, which sets half. The first output waits until half frames have come
    // in.
    c->position = c->half * kFrame;
    if (!c->cache)
        return false;
    c->initialised = true;
    return true;
}

// Overwrites the object without freeing a cache, so it is only for fresh memory or a converter
// already destructed. The null prototype it leaves makes SetRates return -1 until a level is
// loaded.
void ClearState(RuxAudioResampler* c, RuxAllocator* allocator, int32_t quality)
{
    std::memset(static_cast<void*>(c), 0, sizeof *c);
    c->allocator = allocator;
    c->quality = quality;
    c->cache = nullptr;
    c->reuseTolerance = kReuseTolerance;
    EmptyTags(c);
}

// The copy goes on where the other stream stands. The old cache pointer is dropped without being
// freed, so the caller must have released it.
void CopyStream(RuxAudioResampler* c, const RuxAudioResampler* other)
{
    c->channels = other->channels;
    c->quality = other->quality;
    c->prototype = other->prototype;
    c->cutoff = other->cutoff;
    c->zeroCrossings = other->zeroCrossings;
    c->prototypeLength = other->prototypeLength;
    c->prototypeLast = other->prototypeLast;
    c->allocator = other->allocator;
    c->initialised = other->initialised;
    c->writeIndex = other->writeIndex;
    c->taps = other->taps;
    c->half = other->half;
    std::memcpy(c->history, other->history, sizeof c->history);
    c->previousPosition = other->previousPosition;
    c->position = other->position;
    c->step = other->step;
    c->filterStep = other->filterStep;
    c->gain = other->gain;
    c->reuseTolerance = kReuseTolerance;
    // No cache of its own yet: the next conversion designs again and allocates one.
    c->cache = nullptr;
    c->cacheSize = 0;
    EmptyTags(c);
    // Above the 16-bit range of reduced rates, so the next conversion sees a change and designs
    // again. At the same rates the number of taps stays and the history is left alone.
    c->lastInputRate = 0xFFFFFFFFu;
    c->lastOutputRate = 0xFFFFFFFFu;
}
}  // namespace

// Returns 1 when the design is in place or already was, and -1 before anything is changed. The
// codes -2 (no cache memory), -3 and -4 come after the old design is gone; the rates are then not
// noted, so the next call designs again.
int32_t RuxAudioResamplerSetRates(RuxAudioResampler* c, uint32_t inputRate, uint32_t outputRate)
{
    if (!c || !c->prototype)
        return -1;  // no quality level loaded yet: the first conversion initialises
    uint32_t i = 0;
    uint32_t o = 0;
    Reduce(inputRate, outputRate, &i, &o);
    if (i == c->lastInputRate && o == c->lastOutputRate)
        return 1;
    const int64_t taps = TapsFor(i, o, c->zeroCrossings, c->cutoff);
    if (taps == 0)
        return -1;
    if (taps > RUX_AUDIO_RESAMPLER_MAX_TAPS)
    {
        std::printf(
            "Required filter is too long - coefficients required: % 5d  Maximum "
            "coefficients allowed: % 5d\n",
            static_cast<int>(taps), RUX_AUDIO_RESAMPLER_MAX_TAPS);
        return -1;
    }
    int32_t result = 1;
    EmptyTags(c);
    // One coefficient set per distinct fraction of a frame, up to the limit. 48000 to 16000 has a
    // single one, which gives one entry and a shift of 49, so the fraction lands in slot 0.
    const uint32_t phases = std::min<uint32_t>(outputRate / Gcd(inputRate, outputRate),
                                               RUX_AUDIO_RESAMPLER_MAX_CACHE_ENTRIES);
    c->cacheEntriesLog2 = phases <= 1 ? 0 : CeilLog2(phases);
    c->cacheEntries = 1 << c->cacheEntriesLog2;
    if (static_cast<uint32_t>(c->cacheEntries) < phases)
    {
        std::printf(
            "Not enough Coefficient Cache Entries - required: % 5d  coeffCacheEntries: "
            "% 5d\n",
            static_cast<int>(phases), c->cacheEntries);
        result = -3;
    }
    c->reuseTolerance = kReuseTolerance;
    c->cacheShift = 49 - c->cacheEntriesLog2;
    c->entryLengthLog2 = CeilLog2(static_cast<uint32_t>(taps));
    c->entryLength = 1 << c->entryLengthLog2;
    if (c->entryLength < taps)
    {
        std::printf(
            "Coefficient Cache Entry Length too small - required: % 5d  coeffEntryLength: "
            "% 5d\n",
            static_cast<int>(taps), c->entryLength);
        result = -4;
    }
    // Freed first, so the old and the new cache are not held together. The new memory is not
    // cleared; the emptied tags make sure each entry is computed before it is read.
    FreeCache(c);
    const int32_t bytes = c->entryLength * c->cacheEntries * 2;
    c->cache =
        static_cast<int16_t*>(RuxAllocatorAllocate(c->allocator, static_cast<size_t>(bytes)));
    if (c->cache)
        c->cacheSize = bytes;
    else
        result = -2;

    const uint64_t k = static_cast<uint64_t>(c->cutoff);
    uint64_t e = 131072;
    uint64_t d = 32767;
    // Downsampling lowers both by o / i: the stretched filter spans more frames, and the smaller
    // gain keeps the level. For 48000 to 16000, e is 43691 and d 10923; with cutoff 13920 the
    // filter step is 37120, or 145 table entries per frame, and the gain 9280.
    if (o < i)
    {
        const uint64_t scaled = static_cast<uint64_t>(o) * 65536;
        e = 2 * (scaled / i) + (2 * (scaled % i) + i / 2) / i;
        d = (static_cast<uint64_t>(o) * 32768 + i / 2) / i;
    }
    c->filterStep = static_cast<uint32_t>((e * k + 8192) >> 14);
    c->gain = static_cast<int16_t>((d * k + 8192) >> 14);
    const uint64_t whole = static_cast<uint64_t>(i) << 32;
    // Input frames per output frame, rounded. The 49 bits are applied as 32 and then 17, because a
    // 16-bit rate shifted by 49 may not fit in 64 bits. 48000 to 16000 gives exactly 3 * 2^49.
    c->step = static_cast<int64_t>(((whole / o) << 17) + (((whole % o) << 17) + o / 2) / o);

    if (taps != c->taps)
        Relay(c, static_cast<int32_t>(taps));
    if (result == 1)
    {
        c->lastInputRate = i;
        c->lastOutputRate = o;
    }
    return result;
}

RuxAudioResampler* RuxAudioResamplerConstructDefault(RuxAudioResampler* converter,
                                                     RuxAllocator* allocator)
{
    if (!converter || !allocator)
        return nullptr;
    // The -1 asks for the default quality at the first conversion; until then no memory is
    // allocated.
    ClearState(converter, allocator, -1);
    return converter;
}

RuxAudioResampler* RuxAudioResamplerConstructWithQuality(RuxAudioResampler* converter,
                                                         uint32_t quality, RuxAllocator* allocator)
{
    if (!converter || !allocator)
        return nullptr;
    ClearState(converter, allocator, static_cast<int32_t>(std::min<uint32_t>(quality, 15)));
    return converter;
}

RuxAudioResampler* RuxAudioResamplerConstruct(RuxAudioResampler* converter, uint32_t inputRate,
                                              uint32_t outputRate, uint32_t sampleSize,
                                              uint32_t channels, RuxAllocator* allocator)
{
    if (!converter || !allocator || inputRate == 0)
        return nullptr;
    ClearState(converter, allocator, -1);
    constexpr size_t kSilenceBytes = 32768;  // 1024 frames of 8 channels of 4 bytes
    // Room for 1024 frames of 8 four-byte channels at the output rate, plus 32 bytes for one more
    // such frame: 2730 * 4 + 32 = 10952 for 48000 to 16000. The division is why an input rate of 0
    // is refused above.
    const size_t outputBytes =
        static_cast<size_t>(static_cast<uint64_t>(outputRate) * 8192 / inputRate) * 4 + 32;
    void* silence = RuxAllocatorAllocate(allocator, kSilenceBytes);
    void* output = RuxAllocatorAllocate(allocator, outputBytes);
    // Initialise runs only when both buffers exist; if the sample size is then refused, the cache
    // it made is freed below.
    bool ready = silence && output && Initialise(converter, inputRate, outputRate, channels) &&
                 (sampleSize == 2 || sampleSize == 4);
    if (ready)
    {
        // The start-up delay is spent on silence, so real input gives output at once.
        std::memset(silence, 0, kSilenceBytes);
        uint32_t size = 0;
        ready = RuxAudioResamplerResample(converter, silence, inputRate, output, outputRate, &size,
                                          1024, sampleSize, channels);
    }
    if (silence)
        RuxAllocatorDeallocate(allocator, silence, kSilenceBytes);
    if (output)
        RuxAllocatorDeallocate(allocator, output, outputBytes);
    if (!ready)
    {
        FreeCache(converter);
        return nullptr;
    }
    return converter;
}

RuxAudioResampler* RuxAudioResamplerConstructCopy(RuxAudioResampler* converter,
                                                  const RuxAudioResampler* other)
{
    if (!converter || !other)
        return nullptr;
    if (!other->allocator)
    {
        ClearState(converter, nullptr, other->quality);
        return nullptr;
    }
    ClearState(converter, other->allocator, other->quality);
    CopyStream(converter, other);
    return converter;
}

RuxAudioResampler* RuxAudioResamplerAssign(RuxAudioResampler* converter,
                                           const RuxAudioResampler* other)
{
    if (!converter || !other)
        return nullptr;
    if (converter == other)
        return converter;
    // Must come before CopyStream, which clears the pointer and replaces the allocator this cache
    // belongs to.
    FreeCache(converter);
    CopyStream(converter, other);
    return converter;
}

// The cache is the only memory a converter owns; the prototype belongs to the shared tables.
void RuxAudioResamplerDestruct(RuxAudioResampler* converter)
{
    if (converter)
        FreeCache(converter);
}

bool RuxAudioResamplerResample(RuxAudioResampler* c, const void* input, uint32_t inputRate,
                               void* output, uint32_t outputRate, uint32_t* outputSize,
                               uint32_t inputFrames, uint32_t sampleSize, uint32_t channels)
{
    if (outputSize)
        *outputSize = 0;
    if (!c || !outputSize || (inputFrames > 0 && (!input || !output)))
        return false;
    uint32_t i = 0;
    uint32_t o = 0;
    Reduce(inputRate, outputRate, &i, &o);
    if (!c->initialised && !Initialise(c, inputRate, outputRate, channels))
        return false;
    // The channel count is fixed by the first conversion, while the rates may change from call to
    // call.
    if (channels != static_cast<uint32_t>(c->channels) || (sampleSize != 2 && sampleSize != 4))
        return false;
    if ((i != c->lastInputRate || o != c->lastOutputRate) &&
        RuxAudioResamplerSetRates(c, inputRate, outputRate) != 1)
        return false;
    if (!c->cache)
        return false;
    uint32_t frames = 0;
    // 32-bit samples go through the filter even at equal rates; only 16-bit ones take the plain
    // delay.
    if (sampleSize == 4)
        frames = Convert32(c, static_cast<const int32_t*>(input), static_cast<int32_t*>(output),
                           inputFrames);
    else if (i == o)
        frames = Delay16(c, static_cast<const int16_t*>(input), static_cast<int16_t*>(output),
                         inputFrames);
    else
        frames = Convert16(c, static_cast<const int16_t*>(input), static_cast<int16_t*>(output),
                           inputFrames);
    *outputSize = sampleSize * frames * channels;
    return true;
}

// A level above 15 is ignored, and the return value is the level now in force. Relaxed order is
// enough because the number guards no other data.
int32_t RuxAudioResamplerSetDefaultQuality(uint32_t level)
{
    if (level <= 15)
        g_defaultQuality.store(static_cast<int32_t>(level), std::memory_order_relaxed);
    return g_defaultQuality.load(std::memory_order_relaxed);
}

int32_t RuxAudioResamplerGetDefaultQuality(void)
{
    return g_defaultQuality.load(std::memory_order_relaxed);
}

// -1 stands for a null converter and also for one of default quality that has not loaded its level
// yet.
int32_t RuxAudioResamplerGetQuality(const RuxAudioResampler* converter)
{
    return converter ? converter->quality : -1;
}

// The quality is clamped, so 20 gives level 15 with 8192 entries; length must not be null. The
// pointer stays valid until the program ends.
const int16_t* RuxAudioResamplerGetPrototype(int32_t quality, int32_t* length)
{
    const std::vector<int16_t>& table =
        PrototypeTables().levels[std::clamp(quality, 0, kLevels - 1)];
    *length = static_cast<int32_t>(table.size());
    return table.data();
}

/*
 * Turns a packed spectrum into a noise-reduced one: band powers give band gains, an interpolated
 * curve applies them to the bins, and bins left below the shaped comfort noise are filled up from
 * it. Sizes and the band table must be set first, then the reset, which relies on those lengths.
 * In each block the generator has to run before the shaping, which scales its spectrum in place,
 * and the shaping before the suppression, which reads the result. The last two both overwrite
 * bandGains and binGains as working space.
 */
#include "RuxAudioNoiseReduction.h"

#include <algorithm>
#include <cmath>

#include "RuxAssert.h"

namespace
{
constexpr float kInitialAttenuation = -12.0f;
constexpr float kSlope = 6.0f;
constexpr float kTiny = 1e-6f;
constexpr uint32_t kNoiseSeed = 3147;

// Bands widen upwards: 2 bins for band 0, 4 up to band 31, 8 up to band 47, then 16. They meet
// without gaps, and tables of 32, 48 or 64 bands end at bin 128, 256 or 512, which is K for the
// rates that use them. Band 40 covers bins 192 to 199.
void BandOf(uint32_t b, uint32_t* lo, uint32_t* hi)
{
    if (b == 0)
        *lo = 2, *hi = 4;
    else if (b < 32)
        *lo = 4 * b, *hi = 4 * b + 4;
    else if (b < 48)
        *lo = 128 + 8 * (b - 32), *hi = *lo + 8;
    else
        *lo = 256 + 16 * (b - 48), *hi = *lo + 16;
}

// The three derived values must change together with the attenuation, and slope must be set before
// the call. At -12 dB with slope 6 the floor gain is about 0.251, the scale 0.78 and the exponent
// 0.48.
void SetAttenuation(RuxAudioNoiseReduction* s, float a)
{
    s->attenuation = a;
    s->floorGain = static_cast<float>(std::pow(10.0, static_cast<double>(a) / 20.0));
    s->gainScale = static_cast<float>(
        std::pow(10.0, static_cast<double>(a) * s->slope / ((39.3333 - s->slope) * 20.0)));
    s->gainExponent = -0.04f * a;
}

void Track(float* estimate, float x, bool startup, bool speechNearby)
{
    float e = *estimate;
    if (startup)
    {
        // Start-up has no growth cap, because an estimate starting near zero would need hundreds
        // of blocks to climb at 5 % each.
        if (x < e)
            e = 0.5f * e + 0.5f * x;
        else if (!speechNearby)
            e = 0.9f * e + (1.0f - 0.9f) * x;
    }
    else
    {
        // Falls follow at 5 % of the distance; rises stop while speech is near and are capped
        // otherwise. From 100, an input of 1000 gives min(105, 118) = 105, an input of 200 gives
        // 102.
        if (x < e)
            e = 0.95f * e + (1.0f - 0.95f) * x;
        else if (!speechNearby)
            e = std::min(1.05f * e, 0.98f * e + (1.0f - 0.98f) * x);
    }
    *estimate = std::max(e, kTiny);
}
}  // namespace

uint32_t RuxAudioNoiseReductionBandCount(uint32_t sampleRate)
{
    switch (sampleRate)
    {
        case 8000:
        case 11025:
            return 32;
        case 16000:
        case 22050:
        case 24000:
            return 48;
        case 32000:
        case 44100:
        case 48000:
            return 64;
        default:
            return 0;
    }
}

bool RuxAudioNoiseReductionSetSizes(RuxAudioNoiseReduction* s, uint32_t sampleRate)
{
    s->blockLength = sampleRate / 100;
    s->windowLength = 2 * s->blockLength;
    // The smallest power of two that holds the window: 16000 Hz gives L = 160, 2L = 320, N = 512
    // and K = 256.
    s->fftLength = 1;
    while (s->fftLength < s->windowLength) s->fftLength *= 2;
    s->halfLength = s->fftLength / 2;
    s->bandCount = RuxAudioNoiseReductionBandCount(sampleRate);
    for (uint32_t b = 0; b < s->bandCount; ++b)
    {
        BandOf(b, &s->bandLow[b], &s->bandHigh[b]);
        s->bandCentre[b] = (s->bandLow[b] + s->bandHigh[b]) / 2;
        s->bandWidthInverse[b] = 1.0f / static_cast<float>(s->bandHigh[b] - s->bandLow[b]);
    }
    // Written as b + 1 < bandCount so that a band count of 0 does not wrap around.
    for (uint32_t b = 0; b + 1 < s->bandCount; ++b)
        s->centreDistanceInverse[b] =
            1.0f / static_cast<float>(s->bandCentre[b + 1] - s->bandCentre[b]);
    return s->bandCount != 0;
}

uint32_t RuxAudioNoiseStep(uint32_t s)
{
    // A shift register: the parity of bits 0, 10, 30 and 31 enters at the top while the rest moves
    // down. State 0 maps to itself, so the seed must not be 0.
    return ((s ^ (s >> 10) ^ (s >> 30) ^ (s >> 31)) << 31) | (s >> 1);
}

void RuxAudioSineWindow(float* window, uint32_t length)
{
    // Sampled at half steps, so the window is symmetric; for an even length the squares of two
    // points half a window apart add up to 1.
    const float step = 3.1415927f / static_cast<float>(length);
    for (uint32_t j = 0; j < length; ++j)
        window[j] = std::sin((static_cast<float>(j) + 0.5f) * step);
}

void RuxAudioNoiseReductionReset(RuxAudioNoiseReduction* s)
{
    const uint32_t bins = s->halfLength + 1;
    s->noiseState[0] = kNoiseSeed;
    for (uint32_t k = 1; k < s->windowLength; ++k)
        s->noiseState[k] = RuxAudioNoiseStep(s->noiseState[k - 1]);
    std::fill_n(s->comfortSpectrum, s->fftLength, 0.0f);
    std::fill_n(s->comfortPower, bins, 0.0f);
    std::fill_n(s->binGains, bins, 1.0f);
    std::fill_n(s->binNoise, bins, 0.0f);
    std::fill_n(s->bandSignal, s->bandCount, kTiny);
    std::fill_n(s->bandNoise, s->bandCount, kTiny);
    std::fill_n(s->bandGains, s->bandCount, 1.0f);
    s->firstBlock = true;
    // SetAttenuation reads slope, so this has to come first.
    s->slope = kSlope;
    SetAttenuation(s, kInitialAttenuation);
}

void RuxAudioNoiseReductionCurve(const RuxAudioNoiseReduction* s, const float* bandValues,
                                 float* curve)
{
    curve[0] = 0.0f;
    curve[1] = 0.0f;
    for (uint32_t k = 2; k < s->bandCentre[0]; ++k) curve[k] = bandValues[0];
    for (uint32_t b = 0; b + 1 < s->bandCount; ++b)
        for (uint32_t k = s->bandCentre[b]; k < s->bandCentre[b + 1]; ++k)
        {
            // Centres of bands 0 and 1 are bins 3 and 6, so bin 4 has t = 1/3 and takes two thirds
            // of the first value and one third of the second.
            const float t = static_cast<float>(k - s->bandCentre[b]) * s->centreDistanceInverse[b];
            curve[k] = (1.0f - t) * bandValues[b] + t * bandValues[b + 1];
        }
    const uint32_t last = s->bandCount - 1;
    for (uint32_t k = s->bandCentre[last]; k < s->bandHigh[last]; ++k) curve[k] = bandValues[last];
}

void RuxAudioNoiseReductionPower(const RuxAudioNoiseReduction* s, const float* packed, float* power)
{
    // Packed layout: bin 0 is real at index 0, bin K is real at index N - 1, and bin i between
    // them has its real part at 2i - 1 and its imaginary part at 2i.
    const uint32_t k = s->halfLength;
    power[0] = packed[0] * packed[0];
    for (uint32_t i = 1; i < k; ++i)
        power[i] = packed[2 * i - 1] * packed[2 * i - 1] + packed[2 * i] * packed[2 * i];
    power[k] = packed[s->fftLength - 1] * packed[s->fftLength - 1];
}

float RuxAudioNoiseReductionBandMean(const RuxAudioNoiseReduction* s, const float* values,
                                     uint32_t b)
{
    float sum = 0.0f;
    for (uint32_t k = s->bandLow[b]; k < s->bandHigh[b]; ++k) sum += values[k];
    return sum * s->bandWidthInverse[b];
}

void RuxAudioSpeechHistoryPush(int32_t* h, int32_t flag)
{
    // Moves from the oldest end so that no flag is overwritten before it has been copied.
    for (int i = RUX_AUDIO_NR_HISTORY - 1; i > 0; --i) h[i] = h[i - 1];
    h[0] = flag;
    // Fill one-block gaps between speech blocks.
    if (h[0] == 1 && h[2] == 1 && h[1] == 0)
        h[1] = 1;
    if (h[1] == 1 && h[3] == 1 && h[2] == 0)
        h[2] = 1;
    if (h[2] == 1 && h[4] == 1 && h[3] == 0)
        h[3] = 1;
}

void RuxAudioSmoothPower(const RuxAudioNoiseReduction* s, float* const* ring, int32_t blockCount,
                         const float* power, float* mean, float* out)
{
    const uint32_t bins = s->halfLength + 1, k = s->halfLength;
    // The divisor 5 below assumes a full ring, so the early blocks skip the averaging.
    if (blockCount <= RUX_AUDIO_NR_HISTORY)
    {
        std::copy_n(power, bins, out);
        return;
    }
    for (uint32_t i = 0; i < bins; ++i)
    {
        float sum = 0.0f;
        for (int r = 0; r < RUX_AUDIO_NR_HISTORY; ++r) sum += ring[r][i];
        mean[i] = sum / 5.0f;
    }
    // The ends have fewer neighbours: bins 0 and K keep their time mean, and the bins next to them
    // average three values instead of five.
    out[0] = mean[0];
    out[k] = mean[k];
    out[1] = (mean[0] + mean[1] + mean[2]) / 3.0f;
    for (uint32_t i = 2; i + 2 <= k; ++i)
        out[i] = (mean[i - 2] + mean[i - 1] + mean[i] + mean[i + 1] + mean[i + 2]) / 5.0f;
    out[k - 1] = (mean[k - 2] + mean[k - 1] + mean[k]) / 3.0f;
}

void RuxAudioComfortNoiseGenerator(RuxAudioNoiseReduction* ns)
{
    const uint32_t l = ns->blockLength;
    uint32_t* state = ns->noiseState;
    // The newer half moves down first, so the next loop continues the sequence from its last state
    // at index L - 1. Consecutive windows thus overlap by one block.
    for (uint32_t k = 0; k < l; ++k) state[k] = state[l + k];
    for (uint32_t k = 0; k < l; ++k) state[l + k] = RuxAudioNoiseStep(state[l + k - 1]);
    for (uint32_t j = 0; j < ns->windowLength; ++j)
    {
        // The low 16 bits give 0 to 65535, which the subtraction centres to -32768 to 32767.
        const float s = static_cast<float>(state[j] & 0xffffu);
        RUX_ASSERT(s >= 0.0f && s <= 65536.0f);
        ns->transformInput[j] = (s - 32768.0f) * ns->sineWindow[j];
    }
    std::fill(ns->transformInput + ns->windowLength, ns->transformInput + ns->fftLength, 0.0f);
    RuxAudioRFFTForwardTransform(ns->rfft, ns->transformInput, ns->fftLength, ns->comfortSpectrum);
    RuxAudioNoiseReductionPower(ns, ns->comfortSpectrum, ns->comfortPower);
}

void RuxAudioNoiseReductionShapeComfortNoise(RuxAudioNoiseReduction* ns)
{
    // Brings the mean comfort power of a band to its noise power times the squared floor gain.
    // Noise 400 against a generated mean of 100 under a floor of 0.25 gives sqrt(4) * 0.25 = 0.5.
    for (uint32_t b = 0; b < ns->bandCount; ++b)
        ns->bandGains[b] =
            std::sqrt(ns->bandNoise[b] /
                      (RuxAudioNoiseReductionBandMean(ns, ns->comfortPower, b) + kTiny)) *
            ns->floorGain;
    RuxAudioNoiseReductionCurve(ns, ns->bandGains, ns->binGains);
    float* cn = ns->comfortSpectrum;
    cn[0] = 0.0f;
    for (uint32_t k = 1; k < ns->halfLength; ++k)
    {
        cn[2 * k - 1] *= ns->binGains[k];
        cn[2 * k] *= ns->binGains[k];
    }
    cn[ns->fftLength - 1] = 0.0f;
}

void RuxAudioNoiseReductionSuppress(RuxAudioNoiseReduction* s,
                                    const RuxAudioNoiseReductionBlock* block)
{
    for (uint32_t b = 0; b < s->bandCount; ++b)
        s->bandSignal[b] =
            std::max(kTiny, s->bandSignal[b] * 0.45f +
                                RuxAudioNoiseReductionBandMean(s, block->power, b) * 0.55f);
    if (s->firstBlock)
    {
        // The first block counts as noise: no ratio exceeds 1, so each band gets the lowest gain.
        for (uint32_t b = 0; b < s->bandCount; ++b)
            s->bandNoise[b] = std::max(s->bandSignal[b], 16.0f);
        s->firstBlock = false;
    }
    float total = 0.0f;
    for (uint32_t b = 0; b < s->bandCount; ++b)
        total += s->bandNoise[b] * static_cast<float>(s->bandHigh[b] - s->bandLow[b]);
    // Very weak noise lifts the lowest gain: a total of 4 gives d = 0.5, and below 1 nothing is
    // attenuated.
    const float d = std::sqrt(1.0f / total);
    const float lowest = std::max(s->floorGain, d);
    for (uint32_t b = 0; b < s->bandCount; ++b)
    {
        // At -12 dB and with d below the floor, a ratio of 1 stays at 0.251, a ratio of 10 gives
        // 0.78 * 3.02 * 0.251 = 0.59, and a ratio of 100 is limited to 1.
        const double ratio = static_cast<double>(s->bandSignal[b] / s->bandNoise[b]);
        const float power = static_cast<float>(std::pow(ratio, double{s->gainExponent}));
        const float g = std::max(1.0f, s->gainScale * power) * lowest;
        s->bandGains[b] = g > 1.0f ? 1.0f : g;
    }
    // Louder noise asks for deeper attenuation, approached by a tenth per block. With target 25
    // and u at 40 or more, -12 dB moves towards -18 dB and becomes -12.6 dB.
    const float u = 10.0f * std::log10(total + 40.0f);
    const float v = u >= 40.0f ? 43.0f : u >= 25.0f ? u : 23.0f;
    // The new floor takes effect from the next block: the gains above already used the old one.
    SetAttenuation(s, 0.9f * s->attenuation + 0.1f * (block->target - v));

    RuxAudioNoiseReductionCurve(s, s->bandGains, s->binGains);
    float* x = block->spectrum;
    const float* cn = s->comfortSpectrum;
    float noiseSum = 0.0f, signalSum = 0.0f;
    x[0] = 0.0f;
    for (uint32_t k = 1; k < s->halfLength; ++k)
    {
        noiseSum += s->binNoise[k];
        // Must be summed before the gains are applied, since the noise estimate it is compared
        // with describes the unsuppressed input.
        signalSum += x[2 * k - 1] * x[2 * k - 1] + x[2 * k] * x[2 * k];
        x[2 * k - 1] *= s->binGains[k];
        x[2 * k] *= s->binGains[k];
    }
    x[s->fftLength - 1] = 0.0f;
    const bool allNoise = noiseSum / (signalSum + kTiny) >= 1.0f;
    for (uint32_t k = 1; k < s->halfLength; ++k)
    {
        float& re = x[2 * k - 1];
        float& im = x[2 * k];
        if (allNoise)
        {
            re = cn[2 * k - 1];
            im = cn[2 * k];
            continue;
        }
        const float p = re * re + im * im;
        const float q = cn[2 * k - 1] * cn[2 * k - 1] + cn[2 * k] * cn[2 * k];
        if (q <= p)
            continue;
        // Adds just the missing power: p = 36 against q = 100 gives a fill of 0.8, which
        // contributes 64 when the two are uncorrelated.
        const float fill = std::sqrt(std::clamp(1.0f - p / (q + 1e-9f), 0.0f, 1.0f));
        re += fill * cn[2 * k - 1];
        im += fill * cn[2 * k];
    }
    // Tracking comes last, so the decisions above used estimates that do not yet contain this
    // block's smoothed power. Bins 0, 1 and K lie in no band and keep a noise of 0.
    for (uint32_t b = 0; b < s->bandCount; ++b)
    {
        for (uint32_t k = s->bandLow[b]; k < s->bandHigh[b]; ++k)
            Track(&s->binNoise[k], block->smoothed[k], block->binStartup, block->speechNearby);
        Track(&s->bandNoise[b], RuxAudioNoiseReductionBandMean(s, block->smoothed, b),
              block->bandStartup, block->speechNearby);
    }
}

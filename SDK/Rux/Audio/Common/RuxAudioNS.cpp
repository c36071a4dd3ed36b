#include "RuxAudioNS.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "RuxAssert.h"
#include "RuxAudioCommon.h"
#include "RuxLog.h"

namespace
{
constexpr float kPresetTargets[3] = {22.0f, 16.0f, 10.0f};
constexpr float kInitialAttenuation = -12.0f;
constexpr float kSlope = 6.0f;
constexpr float kTiny = 1e-6f;
constexpr uint32_t kNoiseSeed = 3147;
// Blocks after a reset in which the noise estimates follow the signal quickly.
constexpr int32_t kStartupBlocks = 25;

uint32_t BandCountOf(uint32_t sampleRate)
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

uint32_t NoiseStep(uint32_t s)
{
    return ((s ^ (s >> 10) ^ (s >> 30) ^ (s >> 31)) << 31) | (s >> 1);
}

// The arrays and their lengths, in one list so construction and destruction agree.
struct ArraySlot
{
    void** pointer;
    size_t bytes;
};

size_t ArraySlots(RuxAudioNoiseSuppressor* s, ArraySlot* slots)
{
    const size_t twoL = s->windowLength, n = s->fftLength, bins = s->halfLength + 1;
    const size_t b = s->bandCount;
    size_t count = 0;
    auto add = [&](auto** pointer, size_t elements) {
        slots[count++] = {reinterpret_cast<void**>(pointer), elements * sizeof(**pointer)};
    };
    add(&s->analysisBuffer, twoL);
    add(&s->inputSpectrum, n);
    add(&s->powerSpectrum, bins);
    for (float*& ring : s->powerRing) add(&ring, bins);
    add(&s->smoothedSpectrum, bins);
    add(&s->comfortSpectrum, n);
    add(&s->comfortPower, bins);
    add(&s->noiseState, twoL);
    add(&s->outputBuffer, n);
    add(&s->sineWindow, twoL);
    add(&s->transformInput, n);
    add(&s->overlapTail, size_t{s->blockLength});
    add(&s->inputCopy, size_t{s->frameSize});
    add(&s->binNoise, bins);
    add(&s->bandSignal, b);
    add(&s->bandNoise, b);
    add(&s->bandGains, b);
    add(&s->binGains, bins);
    return count;
}

constexpr size_t kMaxSlots = 32;

void FreeArrays(RuxAudioNoiseSuppressor* s)
{
    ArraySlot slots[kMaxSlots];
    const size_t count = ArraySlots(s, slots);
    for (size_t i = 0; i < count; ++i)
    {
        if (*slots[i].pointer)
            RuxAllocatorDeallocate(s->allocator, *slots[i].pointer, slots[i].bytes);
        *slots[i].pointer = nullptr;
    }
}

bool AllocateArrays(RuxAudioNoiseSuppressor* s)
{
    ArraySlot slots[kMaxSlots];
    const size_t count = ArraySlots(s, slots);
    for (size_t i = 0; i < count; ++i) *slots[i].pointer = nullptr;
    for (size_t i = 0; i < count; ++i)
    {
        *slots[i].pointer = RuxAllocatorAllocate(s->allocator, slots[i].bytes);
        if (!*slots[i].pointer)
            return false;
    }
    return true;
}

void SetAttenuation(RuxAudioNoiseSuppressor* s, float a)
{
    s->attenuation = a;
    s->floorGain = static_cast<float>(std::pow(10.0, static_cast<double>(a) / 20.0));
    s->gainScale = static_cast<float>(
        std::pow(10.0, static_cast<double>(a) * s->slope / ((39.3333 - s->slope) * 20.0)));
    s->gainExponent = -0.04f * a;
}

void ResetLocked(RuxAudioNoiseSuppressor* s)
{
    const uint32_t twoL = s->windowLength, n = s->fftLength, bins = s->halfLength + 1;
    const float step = 3.1415927f / static_cast<float>(twoL);
    for (uint32_t j = 0; j < twoL; ++j)
        s->sineWindow[j] = std::sin((static_cast<float>(j) + 0.5f) * step);
    std::fill_n(s->overlapTail, s->blockLength, 0.0f);
    std::fill_n(s->inputCopy, s->frameSize, 0.0f);
    std::fill_n(s->analysisBuffer, twoL, 0.0f);
    std::fill_n(s->comfortSpectrum, n, 0.0f);
    std::fill_n(s->outputBuffer, n, 0.0f);
    std::fill_n(s->transformInput, n, 0.0f);
    std::fill_n(s->inputSpectrum, n, 0.0f);
    std::fill_n(s->speechHistory, RUX_AUDIO_NS_HISTORY, 0);
    for (float* spectrum : {s->powerSpectrum, s->smoothedSpectrum, s->comfortPower, s->powerRing[0],
                            s->powerRing[1], s->powerRing[2], s->powerRing[3], s->powerRing[4]})
        std::fill_n(spectrum, bins, 0.0f);
    s->noiseState[0] = kNoiseSeed;
    for (uint32_t k = 1; k < twoL; ++k) s->noiseState[k] = NoiseStep(s->noiseState[k - 1]);
    std::fill_n(s->binGains, bins, 1.0f);
    std::fill_n(s->binNoise, bins, 0.0f);
    std::fill_n(s->bandSignal, s->bandCount, kTiny);
    std::fill_n(s->bandNoise, s->bandCount, kTiny);
    std::fill_n(s->bandGains, s->bandCount, 1.0f);
    s->blocksSinceReset = 0;
    s->activeBlocksSinceReset = 0;
    s->firstBlock = true;
    s->level = 1;
    s->target = kPresetTargets[1];
    s->slope = kSlope;
    SetAttenuation(s, kInitialAttenuation);
}

// Per-bin gains from per-band values: linear between band centres, flat beyond the outer ones.
void BuildCurve(const RuxAudioNoiseSuppressor* s, const float* bandValues, float* curve)
{
    curve[0] = 0.0f;
    curve[1] = 0.0f;
    for (uint32_t k = 2; k < s->bandCentre[0]; ++k) curve[k] = bandValues[0];
    for (uint32_t b = 0; b + 1 < s->bandCount; ++b)
        for (uint32_t k = s->bandCentre[b]; k < s->bandCentre[b + 1]; ++k)
        {
            const float t = static_cast<float>(k - s->bandCentre[b]) * s->centreDistanceInverse[b];
            curve[k] = (1.0f - t) * bandValues[b] + t * bandValues[b + 1];
        }
    const uint32_t last = s->bandCount - 1;
    for (uint32_t k = s->bandCentre[last]; k < s->bandHigh[last]; ++k) curve[k] = bandValues[last];
}

void PowerOf(const RuxAudioNoiseSuppressor* s, const float* packed, float* power)
{
    const uint32_t k = s->halfLength;
    power[0] = packed[0] * packed[0];
    for (uint32_t i = 1; i < k; ++i)
        power[i] = packed[2 * i - 1] * packed[2 * i - 1] + packed[2 * i] * packed[2 * i];
    power[k] = packed[s->fftLength - 1] * packed[s->fftLength - 1];
}

float BandMean(const RuxAudioNoiseSuppressor* s, const float* values, uint32_t b)
{
    float sum = 0.0f;
    for (uint32_t k = s->bandLow[b]; k < s->bandHigh[b]; ++k) sum += values[k];
    return sum * s->bandWidthInverse[b];
}

void UpdateSpeechHistory(RuxAudioNoiseSuppressor* s, int32_t flag)
{
    int32_t* h = s->speechHistory;
    for (int i = RUX_AUDIO_NS_HISTORY - 1; i > 0; --i) h[i] = h[i - 1];
    h[0] = flag;
    // Fill one-block gaps between speech blocks.
    if (h[0] == 1 && h[2] == 1 && h[1] == 0)
        h[1] = 1;
    if (h[1] == 1 && h[3] == 1 && h[2] == 0)
        h[2] = 1;
    if (h[2] == 1 && h[4] == 1 && h[3] == 0)
        h[3] = 1;
}

void SmoothSpectrum(RuxAudioNoiseSuppressor* s)
{
    const uint32_t bins = s->halfLength + 1, k = s->halfLength;
    float* out = s->smoothedSpectrum;
    if (s->blocksSinceReset <= RUX_AUDIO_NS_HISTORY)
    {
        std::copy_n(s->powerSpectrum, bins, out);
        return;
    }
    // Time average into the comfort-noise power, which is free until step 5 of the block.
    float* mean = s->comfortPower;
    for (uint32_t i = 0; i < bins; ++i)
    {
        float sum = 0.0f;
        for (const float* ring : s->powerRing) sum += ring[i];
        mean[i] = sum / 5.0f;
    }
    out[0] = mean[0];
    out[k] = mean[k];
    out[1] = (mean[0] + mean[1] + mean[2]) / 3.0f;
    for (uint32_t i = 2; i + 2 <= k; ++i)
        out[i] = (mean[i - 2] + mean[i - 1] + mean[i] + mean[i + 1] + mean[i + 2]) / 5.0f;
    out[k - 1] = (mean[k - 2] + mean[k - 1] + mean[k]) / 3.0f;
}

void MakeComfortNoise(RuxAudioNoiseSuppressor* ns)
{
    const uint32_t l = ns->blockLength;
    uint32_t* state = ns->noiseState;
    for (uint32_t k = 0; k < l; ++k) state[k] = state[l + k];
    for (uint32_t k = 0; k < l; ++k) state[l + k] = NoiseStep(state[l + k - 1]);
    for (uint32_t j = 0; j < ns->windowLength; ++j)
    {
        const float s = static_cast<float>(state[j] & 0xffffu);
        RUX_ASSERT(s >= 0.0f && s <= 65536.0f);
        ns->transformInput[j] = (s - 32768.0f) * ns->sineWindow[j];
    }
    RuxAudioRFFTForwardTransform(&ns->transform, ns->transformInput, ns->fftLength,
                                 ns->comfortSpectrum);
    PowerOf(ns, ns->comfortSpectrum, ns->comfortPower);
    for (uint32_t b = 0; b < ns->bandCount; ++b)
        ns->bandGains[b] =
            std::sqrt(ns->bandNoise[b] / (BandMean(ns, ns->comfortPower, b) + kTiny)) *
            ns->floorGain;
    BuildCurve(ns, ns->bandGains, ns->binGains);
    float* cn = ns->comfortSpectrum;
    cn[0] = 0.0f;
    for (uint32_t k = 1; k < ns->halfLength; ++k)
    {
        cn[2 * k - 1] *= ns->binGains[k];
        cn[2 * k] *= ns->binGains[k];
    }
    cn[ns->fftLength - 1] = 0.0f;
}

void Track(float* estimate, float x, bool startup, bool speechNearby)
{
    float e = *estimate;
    if (startup)
    {
        if (x < e)
            e = 0.5f * e + 0.5f * x;
        else if (!speechNearby)
            e = 0.9f * e + (1.0f - 0.9f) * x;
    }
    else
    {
        if (x < e)
            e = 0.95f * e + (1.0f - 0.95f) * x;
        else if (!speechNearby)
            e = std::min(1.05f * e, 0.98f * e + (1.0f - 0.98f) * x);
    }
    *estimate = std::max(e, kTiny);
}

void Suppress(RuxAudioNoiseSuppressor* s, bool speechNearby)
{
    s->target = kPresetTargets[s->level];
    for (uint32_t b = 0; b < s->bandCount; ++b)
        s->bandSignal[b] =
            std::max(kTiny, s->bandSignal[b] * 0.45f + BandMean(s, s->powerSpectrum, b) * 0.55f);
    if (s->firstBlock)
    {
        for (uint32_t b = 0; b < s->bandCount; ++b)
            s->bandNoise[b] = std::max(s->bandSignal[b], 16.0f);
        s->firstBlock = false;
    }
    float total = 0.0f;
    for (uint32_t b = 0; b < s->bandCount; ++b)
        total += s->bandNoise[b] * static_cast<float>(s->bandHigh[b] - s->bandLow[b]);
    const float d = std::sqrt(1.0f / total);
    const float lowest = std::max(s->floorGain, d);
    for (uint32_t b = 0; b < s->bandCount; ++b)
    {
        const double ratio = static_cast<double>(s->bandSignal[b] / s->bandNoise[b]);
        const float power = static_cast<float>(std::pow(ratio, double{s->gainExponent}));
        const float g = std::max(1.0f, s->gainScale * power) * lowest;
        s->bandGains[b] = g > 1.0f ? 1.0f : g;
    }
    const float u = 10.0f * std::log10(total + 40.0f);
    const float v = u >= 40.0f ? 43.0f : u >= 25.0f ? u : 23.0f;
    // The new floor takes effect from the next block: the gains above already used the old one.
    SetAttenuation(s, 0.9f * s->attenuation + 0.1f * (s->target - v));

    BuildCurve(s, s->bandGains, s->binGains);
    float* x = s->inputSpectrum;
    const float* cn = s->comfortSpectrum;
    float noiseSum = 0.0f, signalSum = 0.0f;
    x[0] = 0.0f;
    for (uint32_t k = 1; k < s->halfLength; ++k)
    {
        noiseSum += s->binNoise[k];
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
        const float fill = std::sqrt(std::clamp(1.0f - p / (q + 1e-9f), 0.0f, 1.0f));
        re += fill * cn[2 * k - 1];
        im += fill * cn[2 * k];
    }
    const bool startup = s->activeBlocksSinceReset < kStartupBlocks;
    for (uint32_t b = 0; b < s->bandCount; ++b)
    {
        for (uint32_t k = s->bandLow[b]; k < s->bandHigh[b]; ++k)
            Track(&s->binNoise[k], s->smoothedSpectrum[k], startup, speechNearby);
        Track(&s->bandNoise[b], BandMean(s, s->smoothedSpectrum, b), startup, speechNearby);
    }
    ++s->activeBlocksSinceReset;
}

void ProcessBlock(RuxAudioNoiseSuppressor* s, uint32_t block, int32_t flag, int16_t* output)
{
    const uint32_t l = s->blockLength, twoL = s->windowLength;
    UpdateSpeechHistory(s, flag);
    bool speechNearby = false;
    for (int32_t h : s->speechHistory) speechNearby = speechNearby || h != 0;

    std::copy_n(s->analysisBuffer + l, l, s->analysisBuffer);
    std::copy_n(s->inputCopy + block * l, l, s->analysisBuffer + l);
    float peak = 0.0f;
    for (uint32_t j = 0; j < twoL; ++j)
    {
        s->transformInput[j] = s->sineWindow[j] * s->analysisBuffer[j];
        peak = std::max(peak, std::fabs(std::trunc(s->analysisBuffer[j])));
    }
    std::fill(s->transformInput + twoL, s->transformInput + s->fftLength, 0.0f);
    RuxAudioRFFTForwardTransform(&s->transform, s->transformInput, s->fftLength, s->inputSpectrum);
    PowerOf(s, s->inputSpectrum, s->powerSpectrum);

    ++s->blocksSinceReset;
    std::copy_n(s->powerSpectrum, s->halfLength + 1,
                s->powerRing[s->blocksSinceReset % RUX_AUDIO_NS_HISTORY]);
    SmoothSpectrum(s);
    MakeComfortNoise(s);
    if (peak != 0.0f)
        Suppress(s, speechNearby);

    RuxAudioRFFTInverseTransform(&s->transform, s->inputSpectrum, s->fftLength, s->outputBuffer);
    for (uint32_t j = 0; j < twoL; ++j) s->outputBuffer[j] *= s->sineWindow[j];
    for (uint32_t j = 0; j < l; ++j)
    {
        const float sum = std::trunc(s->outputBuffer[j] + s->overlapTail[j]);
        output[block * l + j] = static_cast<int16_t>(std::clamp(sum, -32768.0f, 32767.0f));
        s->overlapTail[j] = s->outputBuffer[l + j];
    }
}

}  // namespace

RuxAudioNoiseSuppressor* RuxAudioNoiseSuppressorConstruct(RuxAudioNoiseSuppressor* suppressor,
                                                          uint32_t frameSize, uint32_t sampleRate,
                                                          RuxAllocator* allocator)
{
    RuxAudioNoiseSuppressor* s = suppressor;
    std::memset(s, 0, sizeof(*s));
    if (!RuxMutexConstruct(&s->mutex))
        return nullptr;
    s->enabled = false;
    s->sampleRate = sampleRate;
    s->blockLength = sampleRate / 100;
    s->frameSize = frameSize;
    s->windowLength = 2 * s->blockLength;
    s->fftLength = 1;
    while (s->fftLength < s->windowLength) s->fftLength *= 2;
    s->halfLength = s->fftLength / 2;
    s->bandCount = BandCountOf(sampleRate);
    s->blocksPerFrame = s->blockLength ? frameSize / s->blockLength : 0;
    s->allocator = allocator;
    if (!RuxAudioRFFTConstruct(&s->transform, s->fftLength, allocator))
    {
        RuxMutexDestruct(&s->mutex);
        return nullptr;
    }
    RuxAudioRFFTSetForwardScaling(&s->transform, true);
    if (s->bandCount == 0)
    {
        RUX_LOG(RUX_LOG_ERROR, g_ruxAudioLogCategory, "Noise suppressor does not support %u Hz",
                sampleRate);
        RuxAudioRFFTDestruct(&s->transform);
        RuxMutexDestruct(&s->mutex);
        return nullptr;
    }
    for (uint32_t b = 0; b < s->bandCount; ++b)
    {
        BandOf(b, &s->bandLow[b], &s->bandHigh[b]);
        s->bandCentre[b] = (s->bandLow[b] + s->bandHigh[b]) / 2;
        s->bandWidthInverse[b] = 1.0f / static_cast<float>(s->bandHigh[b] - s->bandLow[b]);
    }
    for (uint32_t b = 0; b + 1 < s->bandCount; ++b)
        s->centreDistanceInverse[b] =
            1.0f / static_cast<float>(s->bandCentre[b + 1] - s->bandCentre[b]);
    if (!AllocateArrays(s))
    {
        FreeArrays(s);
        RuxAudioRFFTDestruct(&s->transform);
        RuxMutexDestruct(&s->mutex);
        return nullptr;
    }
    ResetLocked(s);
    return s;
}

void RuxAudioNoiseSuppressorDestruct(RuxAudioNoiseSuppressor* suppressor)
{
    {
        RuxMutexGuard guard(&suppressor->mutex);
        FreeArrays(suppressor);
        RuxAudioRFFTDestruct(&suppressor->transform);
    }
    RuxMutexDestruct(&suppressor->mutex);
}

void RuxAudioNoiseSuppressorReset(RuxAudioNoiseSuppressor* suppressor)
{
    if (!suppressor)
        return;
    RuxMutexGuard guard(&suppressor->mutex);
    ResetLocked(suppressor);
}

void RuxAudioNoiseSuppressorEnable(RuxAudioNoiseSuppressor* suppressor)
{
    if (!suppressor)
        return;
    RuxMutexGuard guard(&suppressor->mutex);
    suppressor->enabled = true;
}

void RuxAudioNoiseSuppressorDisable(RuxAudioNoiseSuppressor* suppressor)
{
    if (!suppressor)
        return;
    RuxMutexGuard guard(&suppressor->mutex);
    suppressor->enabled = false;
}

bool RuxAudioNoiseSuppressorIsEnabled(RuxAudioNoiseSuppressor* suppressor)
{
    if (!suppressor)
        return false;
    RuxMutexGuard guard(&suppressor->mutex);
    return suppressor->enabled;
}

void RuxAudioNoiseSuppressorSetLevel(RuxAudioNoiseSuppressor* suppressor, int32_t level)
{
    if (!suppressor)
        return;
    // The level indexes the preset table in every block: an index outside it is never stored.
    if (level < 0 || level > 2)
    {
        RUX_LOG(RUX_LOG_WARNING, g_ruxAudioLogCategory,
                "Noise suppression level %d ignored (0 to 2)", level);
        return;
    }
    RuxMutexGuard guard(&suppressor->mutex);
    suppressor->level = level;
}

int32_t RuxAudioNoiseSuppressorGetLevel(RuxAudioNoiseSuppressor* suppressor)
{
    if (!suppressor)
        return 0;
    RuxMutexGuard guard(&suppressor->mutex);
    return suppressor->level;
}

void RuxAudioNoiseSuppressorProcess(RuxAudioNoiseSuppressor* suppressor, const int16_t* input,
                                    const int32_t* speechFlags, int16_t* output)
{
    RuxMutexGuard guard(&suppressor->mutex);
    for (uint32_t i = 0; i < suppressor->frameSize; ++i)
        suppressor->inputCopy[i] = static_cast<float>(input[i]);
    for (uint32_t block = 0; block < suppressor->blocksPerFrame; ++block)
        ProcessBlock(suppressor, block, speechFlags[block], output);
}

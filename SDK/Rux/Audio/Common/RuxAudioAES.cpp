/*
 * Removes the echo of played-out audio from microphone frames by block-wise spectral suppression.
 * Reference audio and its per-block flags go into two rings through
 * RuxAudioAESUpdateReferenceInformation; RuxAudioAESRunEchoSuppressor then estimates the delay,
 * points the read positions that far behind the write positions and processes the frame block by
 * block. Each block is windowed and transformed, scaled per bin by gains taken from the echo
 * estimate, filled with noise, noise-reduced and overlap-added back into samples. The suppressor's
 * mutex guards this shared state and is taken before those of the activity tracker and the
 * capturer information, so new code must keep that order. Rate or frame changes go through
 * RuxAudioAESReconfigure, which swaps in a completely built replacement.
 */
#include "RuxAudioAES.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "RuxAssert.h"
#include "RuxAudioArraySlots.h"
#include "RuxAudioCommon.h"
#include "RuxLog.h"

namespace
{
constexpr uint32_t kStagingFrames = 20;  // staging arrays hold 20F samples
constexpr uint32_t kMonoFactor = 6;      // 48000 Hz input to an 8000 Hz suppressor
// Both noise counters saturate here; while a counter is below it, the noise-reduction stage is
// told that the estimate is still being learned.
constexpr uint32_t kNoiseCountMax = 50;
// Lower bound of every per-bin noise estimate, which also keeps the ratios in BinGains away from
// zero: with a silent reference, sqrt(1e-5 / 1e-9) is 100, so the bin passes unsuppressed.
constexpr float kNoiseFloor = 1e-5f;
// The echo stage's noise reduction aims at a fixed target instead of the level presets.
constexpr float kEchoStageTarget = 15.0f;

#define AES_LOG(level, ...) RUX_LOG(level, g_ruxAudioAecLogCategory, __VA_ARGS__)

// Brings a position that may have gone negative back into a ring. The C++ remainder keeps the sign
// of the dividend, so -3 in a ring of 10 first gives -3 and then 7. The length must not be zero.
uint32_t Wrap(int64_t position, uint32_t length)
{
    const int64_t m = position % static_cast<int64_t>(length);
    return static_cast<uint32_t>(m < 0 ? m + length : m);
}

// ---- Activity tracker internals --------------------------------------------------------------

void PutRing(int32_t* ring, int32_t* idx, int32_t* count, int32_t value)
{
    *count += value - ring[*idx];
    // The running sum has already given up the old entry, so the slot may be overwritten only now.
    // This keeps the count equal to the sum of the ring without rescanning it.
    ring[*idx] = value;
    *idx = (*idx + 1) % 100;
}

// Expects the tracker's mutex to be held, or the tracker not to be shared yet, as during
// construction. Echo is assumed until enough speaker activity has been seen to argue against it.
void TrackerResetLocked(RuxAudioAesActivityTracker* t)
{
    std::fill_n(t->micActivity, 35, 0);
    std::fill_n(t->together, 100, 0);
    std::fill_n(t->alone, 100, 0);
    t->micIdx = t->togetherIdx = t->togetherCount = t->aloneIdx = t->aloneCount = 0;
    t->pendingBlocks = t->speakerActiveTotal = t->processedBlocks = 0;
    t->echoLikely = true;
    t->micSilentDuringSpeaker = false;
}

// ---- Arrays of the suppressor ------------------------------------------------------------------

using ArraySlot = RuxAudioArraySlot;

// Lists the address and byte size of every array, and serves both allocation and release so that
// the two agree. The sizes come from the current dimensions, which therefore must not change while
// the arrays exist. A new array needs only a line here, as long as kMaxSlots still covers the
// total.
size_t ArraySlots(RuxAudioAES* a, ArraySlot* slots)
{
    const size_t n = a->fftLength, bins = a->halfLength + 1, b = a->bandCount;
    const size_t staging = kStagingFrames * size_t{a->frameLength};
    size_t count = 0;
    auto add = [&](auto** pointer, size_t elements) {
        slots[count++] = {reinterpret_cast<void**>(pointer), elements * sizeof(**pointer)};
    };
    add(&a->referenceRing, size_t{a->ringLength});
    add(&a->referenceStaging, staging);
    add(&a->micStaging, staging);
    add(&a->monoStaging, kMonoFactor * staging);
    // Two samples more than the largest converted length that the reference update lets through.
    add(&a->convertedStaging, staging + 2);
    add(&a->referenceWindow, n);
    add(&a->referenceSpectrum, n);
    add(&a->micWindow, n);
    add(&a->micSpectrum, n);
    for (float*& h : a->micPowerHistory) add(&h, bins);
    for (float*& h : a->referencePowerHistory) add(&h, bins);
    for (float*& h : a->powerRing) add(&h, bins);
    add(&a->smoothed, bins);
    add(&a->scratch, bins);
    add(&a->outputPower, bins);
    add(&a->echoPath, bins);
    add(&a->referenceNoise, bins);
    add(&a->referenceNoiseSmoothed, bins);
    add(&a->micNoise, bins);
    add(&a->micNoiseSmoothed, bins);
    add(&a->micBandNoise, b);
    add(&a->fillNoise, n);
    add(&a->fillCurve, bins);
    add(&a->fillBandGains, b);
    add(&a->binGains, bins);
    add(&a->outputBuffer, n);
    add(&a->overlapTail, size_t{a->blockLength});
    add(&a->nr.sineWindow, size_t{a->windowLength});
    add(&a->nr.transformInput, n);
    add(&a->nr.noiseState, size_t{a->windowLength});
    add(&a->nr.comfortSpectrum, n);
    add(&a->nr.comfortPower, bins);
    add(&a->nr.binNoise, bins);
    add(&a->nr.bandSignal, b);
    add(&a->nr.bandNoise, b);
    add(&a->nr.bandGains, b);
    add(&a->nr.binGains, bins);
    return count;
}

// Must be at least the number of slots ArraySlots writes, where each history or ring pointer
// counts as one slot of its own.
constexpr size_t kMaxSlots = 80;

void FreeArrays(RuxAudioAES* a)
{
    ArraySlot slots[kMaxSlots];
    RuxAudioArraySlotsFree(a->allocator, slots, ArraySlots(a, slots));
}

bool AllocateArrays(RuxAudioAES* a)
{
    ArraySlot slots[kMaxSlots];
    const size_t count = ArraySlots(a, slots);
    RUX_ASSERT(count <= kMaxSlots);
    return RuxAudioArraySlotsAllocate(a->allocator, slots, count);
}

// Gives raw memory only: the caller runs the matching construct function, and releases with the
// same sizeof(T).
template <typename T>
T* AllocateObject(RuxAllocator* allocator)
{
    return static_cast<T*>(RuxAllocatorAllocate(allocator, sizeof(T)));
}

// Undoes MakeParts at whatever point it stopped: a part that was not made is still null from the
// initial memset and is skipped. The transform is destructed unconditionally, so it must have been
// constructed before this is called.
void ReleaseParts(RuxAudioAES* a)
{
    if (a->tracker)
    {
        RuxAudioAesActivityTrackerDestruct(a->tracker);
        RuxAllocatorDeallocate(a->allocator, a->tracker, sizeof(*a->tracker));
    }
    if (a->micInfo)
    {
        RuxAppCapturerAudioInfoDestruct(a->micInfo);
        RuxAllocatorDeallocate(a->allocator, a->micInfo, sizeof(*a->micInfo));
    }
    if (a->spkInfo)
    {
        RuxAppRendererAudioInfoDestruct(a->spkInfo);
        RuxAllocatorDeallocate(a->allocator, a->spkInfo, sizeof(*a->spkInfo));
    }
    a->tracker = nullptr;
    a->micInfo = nullptr;
    a->spkInfo = nullptr;
    // The converter is embedded rather than allocated, so a flag instead of a null pointer tells
    // whether it exists.
    if (a->converterMade)
        RuxAudioResamplerDestruct(&a->converter);
    a->converterMade = false;
    FreeArrays(a);
    RuxAudioRFFTDestruct(&a->transform);
}

// Each part is allocated, then constructed; a part whose construction fails is freed at once.
bool MakeParts(RuxAudioAES* a)
{
    RuxAllocator* al = a->allocator;
    // Nothing is cleaned up here on failure; the caller answers false with ReleaseParts.
    if (!AllocateArrays(a))
        return false;
    auto* tracker = AllocateObject<RuxAudioAesActivityTracker>(al);
    if (tracker && !RuxAudioAesActivityTrackerConstruct(tracker))
        RuxAllocatorDeallocate(al, tracker, sizeof(*tracker)), tracker = nullptr;
    a->tracker = tracker;
    auto* spk = AllocateObject<RuxAppRendererAudioInfo>(al);
    if (spk && !RuxAppRendererAudioInfoConstruct(spk, a->rate, al))
        RuxAllocatorDeallocate(al, spk, sizeof(*spk)), spk = nullptr;
    a->spkInfo = spk;
    auto* mic = AllocateObject<RuxAppCapturerAudioInfo>(al);
    if (mic && !RuxAppCapturerAudioInfoConstruct(mic, a->rate, a->blockLength, al))
        RuxAllocatorDeallocate(al, mic, sizeof(*mic)), mic = nullptr;
    a->micInfo = mic;
    // Checked only after all three were tried and stored, so each pointer is by now either null or
    // a constructed object, which is what ReleaseParts relies on.
    if (!tracker || !spk || !mic)
        return false;
    // Starts as a same-rate converter, matching the initial referenceInputRate. The first
    // reference block at another rate replaces it.
    a->converterMade = RuxAudioResamplerConstruct(&a->converter, a->rate, a->rate, 2, 1, al);
    return a->converterMade;
}

// Returns all signal history and estimates to their starting values without touching the
// allocations. The caller holds the suppressor's mutex and all parts must exist, since their own
// resets are called too.
void ResetLocked(RuxAudioAES* a)
{
    const uint32_t n = a->fftLength, bins = a->halfLength + 1;
    const size_t staging = kStagingFrames * size_t{a->frameLength};
    // Zero counters put both noise estimates back into their fast learning phase.
    a->micNoiseCount = a->referenceNoiseCount = 0;
    a->micMeanPower = 1.0f;
    a->micBackgroundMean = 256.0f;
    a->referenceReadPos = 0;
    // Writing starts a block plus the maximum delay ahead of reading, so what is read at first is
    // the zeros filled in below. The ring length exceeds this sum because a frame holds at least
    // one block.
    a->referenceWritePos = a->maxDelay + a->blockLength;
    a->flagReadIdx = 0;
    // maxDelayBlocks is at least 1, so this unsigned subtraction cannot wrap.
    a->flagWriteIdx = a->maxDelayBlocks - 1;
    RuxAudioSineWindow(a->nr.sineWindow, a->windowLength);
    std::fill_n(a->overlapTail, a->blockLength, 0.0f);
    std::fill_n(a->referenceStaging, staging, 0.0f);
    std::fill_n(a->micStaging, staging, 0.0f);
    std::fill_n(a->referenceRing, a->ringLength, 0.0f);
    std::fill_n(a->speakerSpeech, RUX_AUDIO_AES_FLAG_RING, 0);
    std::fill_n(a->speakerVoiced, RUX_AUDIO_AES_FLAG_RING, 0);
    std::fill_n(a->speakerActivity, RUX_AUDIO_AES_FLAG_RING, 0);
    std::fill_n(a->alignedSpeakerFlags, RUX_AUDIO_AES_MAX_BLOCKS, 0);
    std::fill_n(a->micSpeechHistory, RUX_AUDIO_NR_HISTORY, 0);
    std::fill_n(a->speakerSpeechWindow, RUX_AUDIO_NR_HISTORY, 0);
    RuxAudioNoiseReductionSetSizes(&a->nr, a->rate);
    for (float* p : {a->referenceWindow, a->referenceSpectrum, a->micWindow, a->micSpectrum,
                     a->fillNoise, a->outputBuffer, a->nr.transformInput})
        std::fill_n(p, n, 0.0f);
    for (float* p : a->micPowerHistory) std::fill_n(p, bins, 0.0f);
    for (float* p : a->referencePowerHistory) std::fill_n(p, bins, 0.0f);
    for (float* p : a->powerRing) std::fill_n(p, bins, 0.0f);
    for (float* p : {a->smoothed, a->scratch, a->outputPower, a->fillCurve, a->binGains})
        std::fill_n(p, bins, 0.0f);
    a->blockCount = 0;
    // A path of 1 assumes the echo arrives as loud as the reference until EchoPathUpdate learns
    // better.
    std::fill_n(a->echoPath, bins, 1.0f);
    for (float* p :
         {a->referenceNoise, a->referenceNoiseSmoothed, a->micNoise, a->micNoiseSmoothed})
        std::fill_n(p, bins, 0.001f);
    std::fill_n(a->micBandNoise, a->bandCount, 1e-6f);
    std::fill_n(a->fillBandGains, a->bandCount, 0.0f);
    RuxAudioNoiseReductionReset(&a->nr);
    a->nearEndOnly = false;
    RuxAudioAesActivityTrackerReset(a->tracker);
    RuxAppRendererAudioInfoReset(a->spkInfo);
    RuxAppCapturerAudioInfoReset(a->micInfo);
}

// ---- Spectral stage pieces ---------------------------------------------------------------------

bool AllZero(const int32_t* values, size_t count)
{
    return std::all_of(values, values + count, [](int32_t v) { return v == 0; });
}

// Windows the samples, pads them with zeros to the transform length and transforms them. The
// result is the peak of the samples before windowing, cut to whole numbers: a peak of 0.7 counts
// as 0, and callers treat 0 as digital silence.
float Transform(RuxAudioAES* a, const float* window, float* spectrum)
{
    float peak = 0.0f;
    for (uint32_t j = 0; j < a->windowLength; ++j)
    {
        a->nr.transformInput[j] = a->nr.sineWindow[j] * window[j];
        peak = std::max(peak, std::fabs(std::trunc(window[j])));
    }
    std::fill(a->nr.transformInput + a->windowLength, a->nr.transformInput + a->fftLength, 0.0f);
    RuxAudioRFFTForwardTransform(&a->transform, a->nr.transformInput, a->fftLength, spectrum);
    return peak;
}

// Weights each bin 2 to 1 to 1 with its neighbours: 1, 4, 1 gives (8 + 1 + 1) / 4 = 2.5 in the
// middle. The two end bins lack a neighbour and are copied. The output must be another array, or a
// bin would be mixed with an already smoothed neighbour.
void SmoothNoise(const RuxAudioAES* a, const float* e, float* out)
{
    const uint32_t k = a->halfLength;
    out[0] = e[0];
    out[k] = e[k];
    for (uint32_t i = 1; i < k; ++i) out[i] = (2.0f * e[i] + e[i - 1] + e[i + 1]) * 0.25f;
}

// Tracks the noise floor of the reference per bin. It may fall at any time but rises only while
// the whole speech window is zero, so that speech is not learned as noise.
void ReferenceNoiseUpdate(RuxAudioAES* a)
{
    // The last history entry is the oldest, so the estimate learns from a spectrum some blocks
    // behind the current one.
    const float* x = a->referencePowerHistory[RUX_AUDIO_AES_SPECTRUM_HISTORY - 1];
    const bool quiet = AllZero(a->speakerSpeechWindow, RUX_AUDIO_NR_HISTORY);
    const bool settled = a->referenceNoiseCount > 49;
    for (uint32_t k = 0; k <= a->halfLength; ++k)
    {
        float& e = a->referenceNoise[k];
        if (settled)
        {
            // Once settled, a rise is limited to 2 % per block. From e = 1, a power of 100 would
            // give about 1.495 and is cut to 1.02, while a power of 2 gives 1.005 and is taken as
            // it is.
            if (x[k] < e)
                e = 0.9f * e + 0.100000024f * x[k];
            else if (quiet)
                e = std::min(1.02f * e, 0.995f * e + 0.004999995f * x[k]);
        }
        else if (x[k] < e)
            e = 0.5f * e + 0.5f * x[k];
        else if (quiet)
            e = 0.99f * e + 0.00999999f * x[k];
        e = std::max(e, kNoiseFloor);
    }
    SmoothNoise(a, a->referenceNoise, a->referenceNoiseSmoothed);
    a->referenceNoiseCount = std::min(a->referenceNoiseCount + 1, kNoiseCountMax);
}

// Keeps three kinds of microphone noise estimate: per band, overall means and per bin. Bands and
// means move only in quiet stretches; bins may also fall during speech.
void MicNoiseUpdate(RuxAudioAES* a)
{
    const float* x = a->micPowerHistory[RUX_AUDIO_AES_SPECTRUM_HISTORY - 1];
    const bool quiet = AllZero(a->micSpeechHistory, RUX_AUDIO_NR_HISTORY);
    const uint32_t count = a->micNoiseCount;
    if (quiet)
    {
        // The first 25 counted updates adapt with weight 0.1, later ones with about 0.02.
        const bool early = count <= 24;
        const float wa = early ? 0.9f : 0.98f, wb = early ? 0.1f : 0.01999998f;
        float sum = 0.0f;
        for (uint32_t k = 0; k <= a->halfLength; ++k) sum += x[k];
        const float y = sum / static_cast<float>(a->halfLength);
        // The bands are judged against the background mean of earlier blocks, so this loop comes
        // before that mean is moved. Past the early phase, a block at 1.5 times the background or
        // more leaves the bands alone. Otherwise growth is bounded: with z at twice the noise or
        // above, the factor is 0.98 + 0.02 * 0.8 * 2 = 1.012, and z at 1.25 times the noise holds
        // it steady.
        for (uint32_t b = 0; b < a->bandCount; ++b)
        {
            const float z = RuxAudioNoiseReductionBandMean(&a->nr, x, b);
            float& noise = a->micBandNoise[b];
            if (early)
                noise = wa * noise + wb * z;
            else if (y < 1.5f * a->micBackgroundMean)
                noise = wa * noise + wb * 0.8f * std::min(z, 2.0f * noise);
        }
        // During the first 50 updates the mean follows any quiet block, so that it can leave its
        // starting value; afterwards, louder blocks are kept out.
        if (count < 50 || y < 1.5f * a->micBackgroundMean)
            a->micBackgroundMean = wa * a->micBackgroundMean + wb * y;
        // Falls by halves but rises slowly, so a short burst barely lifts it. The frame run scales
        // it into the noise power given to the delay estimation.
        float& mean = a->micMeanPower;
        if (y > mean)
            mean = count < 50 ? 0.75f * mean + 0.25f * y : 0.99f * mean + 0.00999999f * y;
        else
            mean = 0.5f * mean + 0.5f * y;
    }
    // Same scheme as for the reference noise, but the capped rise already applies after 25
    // updates.
    for (uint32_t k = 0; k <= a->halfLength; ++k)
    {
        float& e = a->micNoise[k];
        if (count > 24)
        {
            if (x[k] < e)
                e = 0.9f * e + 0.100000024f * x[k];
            else if (quiet)
                e = std::min(1.02f * e, 0.995f * e + 0.004999995f * x[k]);
        }
        else if (x[k] < e)
            e = 0.75f * e + 0.25f * x[k];
        else if (quiet)
            e = 0.99f * e + 0.00999999f * x[k];
        e = std::max(e, kNoiseFloor);
    }
    SmoothNoise(a, a->micNoise, a->micNoiseSmoothed);
    a->micNoiseCount = std::min(a->micNoiseCount + 1, kNoiseCountMax);
}

void EchoPathUpdate(RuxAudioAES* a)
{
    const float* pm = a->micPowerHistory[0];
    const float* pr = a->referencePowerHistory[0];
    for (uint32_t k = 0; k <= a->halfLength; ++k)
    {
        const float v = std::sqrt(pm[k] / (pr[k] + 1e-13f));
        float& m = a->echoPath[k];
        m = v >= m ? 0.97f * m + 0.03f * v : 0.8f * m + 0.2f * v;
    }
}

// Fill noise from the comfort noise shaped by the microphone's band noise; then the comfort noise
// itself shaped for the noise-reduction stage.
void ShapeNoise(RuxAudioAES* a)
{
    // Needs freshly generated comfort noise. A band gain is the root of a power ratio, hence an
    // amplitude: microphone noise 4 over comfort power 1 gives 2.
    RuxAudioNoiseReduction* nr = &a->nr;
    for (uint32_t b = 0; b < a->bandCount; ++b)
        a->fillBandGains[b] = std::sqrt(
            a->micBandNoise[b] / (RuxAudioNoiseReductionBandMean(nr, nr->comfortPower, b) + 1e-6f));
    RuxAudioNoiseReductionCurve(nr, a->fillBandGains, a->fillCurve);
    const float* cn = nr->comfortSpectrum;
    a->fillNoise[0] = 0.0f;
    // In the packed spectrum, bin k has its real part at 2k - 1 and its imaginary part at 2k.
    // Index 0 and the last index hold the two end bins, which get no fill.
    for (uint32_t k = 1; k < a->halfLength; ++k)
    {
        a->fillNoise[2 * k - 1] = cn[2 * k - 1] * a->fillCurve[k];
        a->fillNoise[2 * k] = cn[2 * k] * a->fillCurve[k];
    }
    a->fillNoise[a->fftLength - 1] = 0.0f;
    RuxAudioNoiseReductionShapeComfortNoise(nr);
}

// Chooses a gain from 0 to 1 per bin by how far the recent reference stands above its own noise
// floor: the louder the reference, the lower the gain. It reads the current spectra at history
// index 0, so it must run before the histories rotate.
void BinGains(RuxAudioAES* a)
{
    const float* pm = a->micPowerHistory[0];
    float** pr = a->referencePowerHistory;
    float* gains = a->binGains;
    for (uint32_t k = 0; k <= a->halfLength; ++k)
    {
        // With near-end speech alone there is no echo to remove, so the bins stay open, apart from
        // the lowest two, which are closed below.
        if (a->nearEndOnly)
        {
            gains[k] = 1.0f;
            continue;
        }
        const float m2 = a->echoPath[k] * a->echoPath[k];
        const float nm = a->micNoiseSmoothed[k], nrn = a->referenceNoiseSmoothed[k] * m2;
        // Sums the current reference power with weighted shares of the three blocks before it, so
        // echo that trails the reference is still covered.
        const float e = 0.5f * pr[2][k] + pr[1][k] + pr[0][k] + 0.1f * pr[3][k];
        const float em = e * m2;
        // Where microphone noise masks the echoed reference noise, more may pass, up to a factor
        // of 10.
        const float ga = nm > nrn && nrn > 0.0f ? std::min(10.0f, std::sqrt(nm / nrn)) : 1.0f;
        // A microphone power well above the expected echo points to near-end sound and opens the
        // bin: 100 times the echo gives 0.5 * 10 = 5.
        const float h =
            pm[k] > 10.0f * em && em > 0.0f ? std::min(10.0f, 0.5f * std::sqrt(pm[k] / em)) : 1.0f;
        // Ratio of reference noise to recent reference, in amplitude. With noise power 1 and
        // recent power 100, o is 0.1 and, with ga and h at 1, the gain is 0.1. At o = 0.5 the
        // middle branch gives about 0.71, and above 1 the clamp leaves the bin fully open.
        const float o = std::sqrt(a->referenceNoiseSmoothed[k] / (e + 1e-9f));
        float g;
        if (o > 1.0f)
            g = 1.4142f * ga;
        else if (o > 0.4472f)
            g = 1.4142f * ga * o;
        else
            g = ga * h * o;
        gains[k] = std::clamp(g, 0.0f, 1.0f);
    }
    gains[0] = gains[1] = 0.0f;
    // A lone bin above 0.1 between suppressed neighbours is taken for leaked echo.
    float lower = gains[1];
    // Bins 0.05, 0.6, 0.02 become 0.05, 0.02, 0.02, while two open bins side by side stay. The
    // loop stops before the last bin because it looks one bin ahead.
    for (uint32_t k = 2; k < a->halfLength; ++k)
    {
        const float current = gains[k];
        if (current > 0.1f && lower <= 0.1f && gains[k + 1] <= 0.1f)
            gains[k] = std::min(lower, gains[k + 1]);
        lower = current;
    }
}

// Applies the gains (never below the floor) and the first fill; answers nothing, keeps the ratio.
void ApplyGains(RuxAudioAES* a, float floorGain)
{
    // A floor of 1 leaves the bins between the two ends unscaled, since no gain exceeds 1. The end
    // bins are cleared regardless and are left out of the energy sums.
    float* x = a->micSpectrum;
    const float* f = a->fillNoise;
    float before = 0.0f, after = 0.0f;
    x[0] = 0.0f;
    x[a->fftLength - 1] = 0.0f;
    for (uint32_t k = 1; k < a->halfLength; ++k)
    {
        before += x[2 * k - 1] * x[2 * k - 1] + x[2 * k] * x[2 * k];
        const float g = std::max(a->binGains[k], floorGain);
        x[2 * k - 1] *= g;
        x[2 * k] *= g;
        after += x[2 * k - 1] * x[2 * k - 1] + x[2 * k] * x[2 * k];
    }
    // Share of the energy that survived. Only when this block and the one before both kept less
    // than a tenth, and the floor allows it, is the remainder replaced by fill noise. A silent
    // block has ratio 0 and is not replaced.
    const float r = after / (before + 1e-6f);
    const bool replace = r > 0.0f && r < 0.1f && a->lastResidualRatio < 0.1f && floorGain < 0.1f;
    for (uint32_t k = 1; k < a->halfLength; ++k)
    {
        float& re = x[2 * k - 1];
        float& im = x[2 * k];
        if (replace)
        {
            re = f[2 * k - 1];
            im = f[2 * k];
            continue;
        }
        const float p = re * re + im * im;
        const float q = f[2 * k - 1] * f[2 * k - 1] + f[2 * k] * f[2 * k];
        if (q > p)
        {
            // Adds just enough noise to lift the bin to the fill level: with p = 0.36 and q = 1
            // the factor is 0.8, and 0.64 of added power brings the sum to 1 when the two are
            // uncorrelated.
            const float fill = std::min(1.0f, std::sqrt(1.0f - p / (q + 1e-9f)));
            re += fill * f[2 * k - 1];
            im += fill * f[2 * k];
        }
    }
    // Stored only after the decision above, which needs the previous block's ratio.
    a->lastResidualRatio = r;
}

// Windows the inverse transform a second time and adds its first half to the second half kept from
// the previous block. The window begins with the previous block, so the output lags the input by
// one block. Sums are cut to whole numbers and limited to the 16-bit range.
void Synthesize(RuxAudioAES* a, int16_t* output)
{
    RuxAudioRFFTInverseTransform(&a->transform, a->micSpectrum, a->fftLength, a->outputBuffer);
    for (uint32_t j = 0; j < a->windowLength; ++j) a->outputBuffer[j] *= a->nr.sineWindow[j];
    for (uint32_t j = 0; j < a->blockLength; ++j)
    {
        const float sum = std::trunc(a->outputBuffer[j] + a->overlapTail[j]);
        output[j] = static_cast<int16_t>(std::clamp(sum, -32768.0f, 32767.0f));
        a->overlapTail[j] = a->outputBuffer[a->blockLength + j];
    }
}

// Moves pointers, not data. The oldest array comes to index 0, where the next block overwrites it,
// and the block just processed moves to index 1.
void RotateHistory(float** history)
{
    float* oldest = history[RUX_AUDIO_AES_SPECTRUM_HISTORY - 1];
    for (int i = RUX_AUDIO_AES_SPECTRUM_HISTORY - 1; i > 0; --i) history[i] = history[i - 1];
    history[0] = oldest;
}

// True when this frame has microphone speech and the last 30 speaker activity flags are all zero.
// The write index is the next free slot, so counting back starts at 1.
bool NearEndOnly(const RuxAudioAES* a, const int32_t* speech)
{
    if (AllZero(speech, a->blocks))
        return false;
    for (int32_t k = 1; k <= 30; ++k)
        if (a->speakerActivity[Wrap(int64_t{a->flagWriteIdx} - k, RUX_AUDIO_AES_FLAG_RING)] != 0)
            return false;
    return true;
}

}  // namespace

// ---- Activity tracker --------------------------------------------------------------------------

RuxAudioAesActivityTracker* RuxAudioAesActivityTrackerConstruct(RuxAudioAesActivityTracker* t)
{
    // The caller owns the memory and frees it when null comes back. No lock is needed for the
    // reset, since nobody else knows the object yet.
    std::memset(static_cast<void*>(t), 0, sizeof(*t));
    if (!RuxMutexConstruct(&t->mutex))
        return nullptr;
    TrackerResetLocked(t);
    return t;
}

void RuxAudioAesActivityTrackerDestruct(RuxAudioAesActivityTracker* t)
{
    if (t)
        RuxMutexDestruct(&t->mutex);
}

void RuxAudioAesActivityTrackerReset(RuxAudioAesActivityTracker* t)
{
    if (!t)
        return;
    RuxMutexGuard guard(&t->mutex);
    TrackerResetLocked(t);
}

// Decides whether the microphone picks up the speaker at all, by comparing voiced speaker blocks
// with the microphone activity that followed them. Call it once per frame, before the pending
// count is cleared.
void RuxAudioAesActivityTrackerUpdate(RuxAudioAesActivityTracker* t, const int32_t* micActivity,
                                      uint32_t blocks, const int32_t* voiced, uint32_t flagWriteIdx)
{
    if (!t)
        return;
    RuxMutexGuard guard(&t->mutex);
    for (uint32_t i = 0; i < blocks; ++i)
    {
        t->micActivity[t->micIdx] = micActivity[i];
        t->micIdx = (t->micIdx + 1) % 35;
    }
    t->micSilentDuringSpeaker = false;
    int32_t c = 0;
    // Visits as many speaker flags as arrived since the last frame, but 36 slots behind the write
    // index, so the 35-entry microphone ring had time to catch their echo. With the write index at
    // 40 and two pending, slots 4 and 3 are read. The shift by the pending count lets each flag be
    // counted once across frames.
    for (int32_t k = 0; k < t->pendingBlocks; ++k)
    {
        int32_t position = static_cast<int32_t>(flagWriteIdx) - 36 - k;
        if (position < 0)
            position += RUX_AUDIO_AES_FLAG_RING;
        c += voiced[std::clamp(position, 0, RUX_AUDIO_AES_FLAG_RING - 1)];
    }
    if (c != 0)
    {
        const bool micSilent = AllZero(t->micActivity, 35);
        // Every voiced block adds an entry to both rings, so the two sums cover the same last 100
        // blocks.
        for (int32_t i = 0; i < c; ++i)
        {
            PutRing(t->alone, &t->aloneIdx, &t->aloneCount, micSilent ? 1 : 0);
            PutRing(t->together, &t->togetherIdx, &t->togetherCount, micSilent ? 0 : 1);
        }
        t->micSilentDuringSpeaker = micSilent;
        t->aloneCount = std::max(t->aloneCount, 0);
        t->togetherCount = std::max(t->togetherCount, 0);
        t->speakerActiveTotal += c;
        // Echo is ruled out only after 50 voiced blocks, and only if the microphone was silent for
        // the larger part: 60 blocks with 40 alone and 20 together give false. Without new voiced
        // blocks the last verdict stands.
        t->echoLikely = t->speakerActiveTotal < 50 || t->aloneCount <= t->togetherCount;
    }
    t->processedBlocks += static_cast<int32_t>(blocks);
}

// Counts the flags delivered by the reference side; the frame run clears the count once the
// tracker has used them.
void RuxAudioAesActivityTrackerAddPending(RuxAudioAesActivityTracker* t, int32_t blocks)
{
    if (!t)
        return;
    RuxMutexGuard guard(&t->mutex);
    t->pendingBlocks += blocks;
}

void RuxAudioAesActivityTrackerClearPending(RuxAudioAesActivityTracker* t)
{
    if (!t)
        return;
    RuxMutexGuard guard(&t->mutex);
    t->pendingBlocks = 0;
}

bool RuxAudioAesActivityTrackerIsEchoLikely(RuxAudioAesActivityTracker* t)
{
    // Without a tracker, echo is assumed.
    if (!t)
        return true;
    RuxMutexGuard guard(&t->mutex);
    return t->echoLikely;
}

bool RuxAudioAesActivityTrackerIsMicSilentDuringSpeaker(RuxAudioAesActivityTracker* t)
{
    if (!t)
        return false;
    RuxMutexGuard guard(&t->mutex);
    return t->micSilentDuringSpeaker;
}

// ---- Spectral stage ----------------------------------------------------------------------------

float RuxAudioAESEchoStage(RuxAudioAES* a, const float* block, int32_t adaptation, float floorGain)
{
    // The steps below depend on their order: powers first, then the noise and path estimates, then
    // the gains built from them, and the fill noise before it is mixed in. The returned microphone
    // peak tells the caller whether the block held any signal.
    const uint32_t l = a->blockLength, w = a->windowLength, bins = a->halfLength + 1;
    // The window spans two blocks, starting at the delayed read position.
    for (uint32_t i = 0; i < w; ++i)
        a->referenceWindow[i] = a->referenceRing[(a->referenceReadPos + i) % a->ringLength];
    // Keeps the previous block as the first half of the window, giving the overlap that Synthesize
    // depends on.
    std::copy_n(a->micWindow + l, l, a->micWindow);
    std::copy_n(block, l, a->micWindow + l);
    const float rmax = Transform(a, a->referenceWindow, a->referenceSpectrum);
    const float mmax = Transform(a, a->micWindow, a->micSpectrum);
    RuxAudioNoiseReductionPower(&a->nr, a->referenceSpectrum, a->referencePowerHistory[0]);
    RuxAudioNoiseReductionPower(&a->nr, a->micSpectrum, a->micPowerHistory[0]);

    ++a->blockCount;
    std::copy_n(a->micPowerHistory[0], bins, a->powerRing[a->blockCount % RUX_AUDIO_NR_HISTORY]);
    RuxAudioSmoothPower(&a->nr, a->powerRing, a->blockCount, a->micPowerHistory[0], a->scratch,
                        a->smoothed);
    // Digital silence, such as the zeros of a fresh ring, would drag the estimates down to the
    // floor, so it is not learned.
    if (rmax != 0.0f)
        ReferenceNoiseUpdate(a);
    if (mmax != 0.0f)
        MicNoiseUpdate(a);
    if (adaptation == 1)
        EchoPathUpdate(a);
    RuxAudioComfortNoiseGenerator(&a->nr);
    ShapeNoise(a);
    BinGains(a);
    ApplyGains(a, floorGain);
    return mmax;
}

// Runs one block through echo suppression, noise reduction and synthesis. A silent microphone
// window skips the noise reduction, but the histories still rotate and the synthesis still runs,
// so the overlap tail of the block before is played out.
void RuxAudioAESSuppressBlock(RuxAudioAES* a, const float* block, int16_t* output, uint32_t j,
                              int32_t adaptation, float floorGain)
{
    (void)j;
    if (RuxAudioAESEchoStage(a, block, adaptation, floorGain) != 0.0f)
    {
        RuxAudioNoiseReductionPower(&a->nr, a->micSpectrum, a->outputPower);
        const RuxAudioNoiseReductionBlock stage = {
            a->micSpectrum,
            a->outputPower,
            a->smoothed,
            kEchoStageTarget,
            !AllZero(a->micSpeechHistory, RUX_AUDIO_NR_HISTORY),
            a->referenceNoiseCount < kNoiseCountMax,
            a->micNoiseCount < kNoiseCountMax};
        RuxAudioNoiseReductionSuppress(&a->nr, &stage);
    }
    RotateHistory(a->micPowerHistory);
    RotateHistory(a->referencePowerHistory);
    Synthesize(a, output);
}

// ---- Suppressor --------------------------------------------------------------------------------

RuxAudioAES* RuxAudioAESConstruct(RuxAudioAES* aes, uint32_t frameLength, uint32_t rate,
                                  uint32_t maxDelay, RuxAllocator* allocator)
{
    if (!aes || !allocator)
        return nullptr;
    // Zeroed pointers and flags let ReleaseParts run after a partial build. The atomic is then
    // constructed in place, since clearing bytes does not start its lifetime.
    std::memset(static_cast<void*>(aes), 0, sizeof(*aes));
    new (&aes->on) std::atomic<bool>(false);
    if (!RuxMutexConstruct(&aes->mutex))
        return nullptr;
    RuxMutexGuard guard(&aes->mutex);
    aes->lastResidualRatio = 0.0f;
    aes->streamCount = 0;
    aes->rate = aes->referenceInputRate = rate;
    aes->allocator = allocator;
    const bool supported = RuxAudioNoiseReductionSetSizes(&aes->nr, rate);
    aes->blockLength = aes->nr.blockLength;
    aes->frameLength = frameLength;
    aes->windowLength = aes->nr.windowLength;
    aes->fftLength = aes->nr.fftLength;
    aes->halfLength = aes->nr.halfLength;
    aes->bandCount = aes->nr.bandCount;
    // An unsupported rate may leave the block length at 0; the division is avoided here and the
    // frame is refused below.
    aes->blocks = aes->blockLength ? frameLength / aes->blockLength : 0;
    aes->maxDelay = maxDelay;
    // Holds the longest delay plus 25 frames, more than the 20 frames that one reference update
    // may add. With a delay of 4800 and frames of 320 that is 12800 samples.
    aes->ringLength = maxDelay + 25 * frameLength;
    aes->maxDelayBlocks = std::max(aes->blockLength ? maxDelay / aes->blockLength : 0, 1u);
    aes->delayBlocks = aes->maxDelayBlocks;
    // The per-frame work areas hold eight blocks.
    const bool framed = supported && aes->blocks >= 1 && aes->blocks <= RUX_AUDIO_AES_MAX_BLOCKS;
    if (!framed)
    {
        AES_LOG(RUX_LOG_ERROR, "Echo suppressor refuses frame %u at %u Hz.", frameLength, rate);
        // The guard must let go before the mutex is destroyed, here and on the other failure
        // paths.
        guard.Unlock();
        RuxMutexDestruct(&aes->mutex);
        return nullptr;
    }
    if (!RuxAudioRFFTConstruct(&aes->transform, aes->fftLength, allocator))
    {
        guard.Unlock();
        RuxMutexDestruct(&aes->mutex);
        return nullptr;
    }
    RuxAudioRFFTSetForwardScaling(&aes->transform, true);
    // Points into this very object, which is why a swap of states has to set it again.
    aes->nr.rfft = &aes->transform;
    if (!MakeParts(aes))
    {
        // Also destructs the transform, so this path needs no separate call for it.
        ReleaseParts(aes);
        guard.Unlock();
        RuxMutexDestruct(&aes->mutex);
        return nullptr;
    }
    ResetLocked(aes);
    return aes;
}

// Releases the contents only; the memory of the object stays with the caller. The inner scope ends
// the guard before the mutex is destroyed.
void RuxAudioAESDestruct(RuxAudioAES* aes)
{
    if (!aes)
        return;
    {
        RuxMutexGuard guard(&aes->mutex);
        ReleaseParts(aes);
    }
    RuxMutexDestruct(&aes->mutex);
}

// Builds a complete second suppressor before taking the lock, so a failure leaves the running one
// as it was and processing waits only for the swap. Learned estimates are not carried over: the
// new state starts from a reset.
bool RuxAudioAESReconfigure(RuxAudioAES* aes, uint32_t frameLength, uint32_t rate,
                            uint32_t maxDelay)
{
    if (!aes)
        return false;
    RuxAllocator* allocator = aes->allocator;
    auto* fresh = AllocateObject<RuxAudioAES>(allocator);
    if (!fresh)
        return false;
    if (!RuxAudioAESConstruct(fresh, frameLength, rate, maxDelay, allocator))
    {
        RuxAllocatorDeallocate(allocator, fresh, sizeof(*fresh));
        return false;
    }
    {
        // Everything from the rate on is state; the lock, the on flag (read without the lock) and
        // the stream count lie before it and stay where they are.
        RuxMutexGuard guard(&aes->mutex);
        auto* a = reinterpret_cast<unsigned char*>(aes);
        auto* b = reinterpret_cast<unsigned char*>(fresh);
        // A field that must survive a rebuild has to be declared before the rate; whatever follows
        // it is exchanged.
        const size_t from = size_t(reinterpret_cast<unsigned char*>(&aes->rate) - a);
        for (size_t i = from; i < sizeof(RuxAudioAES); ++i) std::swap(a[i], b[i]);
        // The swap moved each pointer along with the bytes, leaving it aimed at the other object's
        // transform.
        aes->nr.rfft = &aes->transform;
        fresh->nr.rfft = &fresh->transform;
    }
    // The old state goes with the object it now sits in, outside the suppressor's lock.
    RuxAudioAESDestruct(fresh);
    RuxAllocatorDeallocate(allocator, fresh, sizeof(*fresh));
    AES_LOG(RUX_LOG_INFO, "Echo suppressor rebuilt for frame %u at %u Hz.", frameLength, rate);
    return true;
}

uint32_t RuxAudioAesGetRate(RuxAudioAES* aes)
{
    if (!aes)
        return 0;
    RuxMutexGuard guard(&aes->mutex);
    return aes->rate;
}

void RuxAudioAESReset(RuxAudioAES* aes, uint32_t reason)
{
    if (!aes)
    {
        AES_LOG(RUX_LOG_ERROR, "Input AES is null.");
        return;
    }
    RuxMutexGuard guard(&aes->mutex);
    (void)reason;
    ResetLocked(aes);
    AES_LOG(RUX_LOG_INFO, "Aes is reset.");
}

// Switching on also resets, under the same lock, so that no history from before the switch shapes
// the first blocks.
void RuxAudioAesSetAesOn(RuxAudioAES* aes)
{
    if (!aes)
    {
        AES_LOG(RUX_LOG_ERROR, "Input AES is null.");
        return;
    }
    RuxMutexGuard guard(&aes->mutex);
    aes->on.store(true);
    ResetLocked(aes);
    AES_LOG(RUX_LOG_INFO, "Aes is reset.");
    AES_LOG(RUX_LOG_INFO, "Aes is set to on.");
}

// Only clears the atomic flag, without waiting for the lock; the state stays until the next reset.
void RuxAudioAesSetAesOff(RuxAudioAES* aes)
{
    if (!aes)
    {
        AES_LOG(RUX_LOG_ERROR, "Input AES is null.");
        return;
    }
    aes->on.store(false);
    AES_LOG(RUX_LOG_INFO, "Aes is set to off.");
}

bool RuxAudioAesIsAesOn(RuxAudioAES* aes)
{
    if (!aes)
    {
        AES_LOG(RUX_LOG_ERROR, "Input AES is null.");
        return false;
    }
    return aes->on.load();
}

void RuxAudioAesSetStreamNum(RuxAudioAES* aes, uint32_t count)
{
    if (!aes)
    {
        AES_LOG(RUX_LOG_ERROR, "Input AES is null.");
        return;
    }
    RuxMutexGuard guard(&aes->mutex);
    aes->streamCount = static_cast<int32_t>(count);
    AES_LOG(RUX_LOG_INFO, "Stream num set to %u.", count);
}

uint32_t RuxAudioAesGetStreamNum(RuxAudioAES* aes)
{
    if (!aes)
    {
        AES_LOG(RUX_LOG_ERROR, "Input AES is null.");
        return 0;
    }
    RuxMutexGuard guard(&aes->mutex);
    return static_cast<uint32_t>(aes->streamCount);
}

void RuxAudioAesAddStream(RuxAudioAES* aes)
{
    if (!aes)
    {
        AES_LOG(RUX_LOG_ERROR, "Input AES is null.");
        return;
    }
    RuxMutexGuard guard(&aes->mutex);
    ++aes->streamCount;
    AES_LOG(RUX_LOG_INFO, "Stream added.");
}

// An unmatched removal leaves the count at 0 instead of going negative.
void RuxAudioAesRemoveStream(RuxAudioAES* aes)
{
    if (!aes)
    {
        AES_LOG(RUX_LOG_ERROR, "Input AES is null.");
        return;
    }
    RuxMutexGuard guard(&aes->mutex);
    aes->streamCount = std::max(aes->streamCount - 1, 0);
    AES_LOG(RUX_LOG_INFO, "Stream removed.");
}

// Takes played-out audio with one set of flags per block and appends both to their rings. The
// frame run steps the sample ring by a block and the flag ring by one, so the samples and flags of
// a call must cover the same stretch of audio. Refused input leaves both rings unchanged.
void RuxAudioAESUpdateReferenceInformation(RuxAudioAES* aes, const int16_t* samples,
                                           uint32_t sampleCount, const int32_t* speech,
                                           const int32_t* voiced, int32_t* activity,
                                           uint32_t flagCount, uint32_t inputRate,
                                           uint32_t channels)
{
    if (!aes || !samples || !speech || !voiced || !activity)
    {
        AES_LOG(RUX_LOG_ERROR, "some or all of the input parameters are null.");
        return;
    }
    RuxMutexGuard guard(&aes->mutex);
    if (!aes->micInfo || !aes->spkInfo)
    {
        AES_LOG(RUX_LOG_ERROR, "aes->micInfo or aes->spkInfo parameters are null.");
        return;
    }
    if (!aes->micInfo->filtered || !aes->spkInfo->filtered)
    {
        AES_LOG(RUX_LOG_ERROR, "aes->micInfo->buf or aes->spkInfo->buf parameters are null.");
        return;
    }
    const uint32_t staging = kStagingFrames * aes->frameLength;
    const int16_t* mono = samples;
    uint32_t n = sampleCount;
    // Anything but one channel is read as interleaved pairs, of which the first sample is kept:
    // 960 samples become 480.
    if (channels != 1)
    {
        n = sampleCount / 2;
        if (n > kMonoFactor * staging)
        {
            AES_LOG(RUX_LOG_ERROR, "Reference block of %u samples refused.", sampleCount);
            return;
        }
        for (uint32_t i = 0; i < n; ++i) aes->monoStaging[i] = samples[2 * i];
        mono = aes->monoStaging;
    }
    // Computed in 64 bits so that the product cannot overflow, with one sample added for rounding:
    // 480 samples from 48000 to 16000 Hz give 161. A zero rate yields the largest value without
    // dividing.
    const uint64_t atRate = inputRate ? uint64_t{n} * aes->rate / inputRate + 1 : UINT64_MAX;
    if (inputRate == 0 || atRate > staging)
    {
        AES_LOG(RUX_LOG_ERROR, "Reference block of %u samples at %u Hz refused.", n, inputRate);
        return;
    }
    if (inputRate != aes->rate)
    {
        // The converter keeps state between blocks, so it is rebuilt only when the input rate
        // changes.
        if (inputRate != aes->referenceInputRate)
        {
            if (aes->converterMade)
                RuxAudioResamplerDestruct(&aes->converter);
            aes->converterMade = RuxAudioResamplerConstruct(&aes->converter, inputRate, aes->rate,
                                                            2, 1, aes->allocator) != nullptr;
            if (!aes->converterMade)
                return;
            aes->referenceInputRate = inputRate;
        }
        uint32_t bytes = 0;
        RuxAudioResamplerResample(&aes->converter, mono, inputRate, aes->convertedStaging,
                                  aes->rate, &bytes, n, 2, 1);
        // The converter reports bytes, and a sample takes two.
        n = bytes / 2;
        mono = aes->convertedStaging;
    }
    RuxAudioAesActivityTrackerAddPending(aes->tracker, static_cast<int32_t>(flagCount));
    // Receives the activity array writable, so it runs before those flags are copied into the ring
    // below.
    RuxAppRendererAudioInfoUpdate(aes->spkInfo, speech, voiced, activity, flagCount, mono, n,
                                  aes->blockLength);
    for (uint32_t i = 0; i < n; ++i)
    {
        aes->referenceStaging[i] = mono[i];
        aes->referenceRing[aes->referenceWritePos] = mono[i];
        aes->referenceWritePos = (aes->referenceWritePos + 1) % aes->ringLength;
    }
    for (uint32_t i = 0; i < flagCount; ++i)
    {
        aes->speakerSpeech[aes->flagWriteIdx] = speech[i];
        aes->speakerVoiced[aes->flagWriteIdx] = voiced[i];
        aes->speakerActivity[aes->flagWriteIdx] = activity[i];
        aes->flagWriteIdx = (aes->flagWriteIdx + 1) % RUX_AUDIO_AES_FLAG_RING;
    }
}

// Processes one microphone frame into output and returns the estimated delay in milliseconds,
// limited to 10 to 300, or 0 when an argument is null. Both frame and output hold a full frame.
// The reference played so far should have been delivered before the call, since the delays are
// counted back from its write positions.
uint32_t RuxAudioAESRunEchoSuppressor(RuxAudioAES* aes, const int16_t* frame, const int32_t* speech,
                                      const int32_t* voiced, int32_t* activity, int16_t* output)
{
    if (!aes || !frame || !speech || !voiced || !activity || !output)
    {
        AES_LOG(RUX_LOG_ERROR, "Some or all of the input parameters are null.");
        return 0;
    }
    float floorGains[RUX_AUDIO_AES_MAX_BLOCKS];
    int32_t adaptation[RUX_AUDIO_AES_MAX_BLOCKS];
    // Blocks the analysis leaves alone keep a floor of 1 and no adaptation, so they are not
    // attenuated by the echo gains and teach the echo path nothing.
    std::fill_n(floorGains, RUX_AUDIO_AES_MAX_BLOCKS, 1.0f);
    std::fill_n(adaptation, RUX_AUDIO_AES_MAX_BLOCKS, 0);
    RuxMutexGuard guard(&aes->mutex);
    const uint32_t s = aes->blocks, l = aes->blockLength;
    RuxAudioAesFrameAnalysis analysis = {};
    analysis.speech = speech;
    analysis.voiced = voiced;
    analysis.activity = activity;
    analysis.blocks = s;
    analysis.frame = frame;
    analysis.frameLength = aes->frameLength;
    analysis.floorGains = floorGains;
    analysis.adaptation = adaptation;
    // Starting delay of five blocks and 50 ms, which is 800 samples at 16000 Hz; the delay
    // estimation may replace both.
    analysis.delayBlocks = 5;
    analysis.delaySamples = aes->rate * 50 / 1000;
    aes->nearEndOnly = NearEndOnly(aes, speech);
    analysis.nearEndOnly = aes->nearEndOnly;
    // Must come before the two tracker questions below, which report what this update found.
    RuxAudioAesActivityTrackerUpdate(aes->tracker, activity, s, aes->speakerVoiced,
                                     aes->flagWriteIdx);
    analysis.echoLikely = RuxAudioAesActivityTrackerIsEchoLikely(aes->tracker);
    analysis.micSilentDuringSpeaker =
        RuxAudioAesActivityTrackerIsMicSilentDuringSpeaker(aes->tracker);
    analysis.noisePower = 4.0f * static_cast<float>(aes->fftLength) * aes->micMeanPower;
    RuxAppCapturerAudioInfoDelayEstimationUpdate(aes->micInfo, aes->spkInfo, &analysis);

    aes->delayBlocks = analysis.delayBlocks;
    // Goes back by the delay and one more block: write position 1000, block 160 and delay 800 give
    // 40. Wrap handles the case where this falls before the start of the ring.
    aes->referenceReadPos =
        Wrap(int64_t{aes->referenceWritePos} - (l + analysis.delaySamples), aes->ringLength);
    // Flag counterpart of the sample position: with write index 20, two blocks and a delay of
    // five, reading starts at 14.
    aes->flagReadIdx =
        Wrap(int64_t{aes->flagWriteIdx} - (s + analysis.delayBlocks - 1), RUX_AUDIO_AES_FLAG_RING);
    for (uint32_t i = 0; i < aes->frameLength; ++i) aes->micStaging[i] = frame[i];
    for (uint32_t j = 0; j < s; ++j)
    {
        // Looks from four flags ahead of the read position backwards, so the reference noise stops
        // rising already when speech is about to reach the window.
        for (uint32_t k = 0; k < RUX_AUDIO_NR_HISTORY; ++k)
            aes->speakerSpeechWindow[k] =
                aes->speakerSpeech[(aes->flagReadIdx + 4 - k) % RUX_AUDIO_AES_FLAG_RING];
        // Pushed before the block is processed, because the microphone noise update and the noise
        // reduction both read this history.
        RuxAudioSpeechHistoryPush(aes->micSpeechHistory, speech[j]);
        aes->alignedSpeakerFlags[j] = aes->speakerSpeech[aes->flagReadIdx];
        RuxAudioAESSuppressBlock(aes, aes->micStaging + j * l, output + j * l, j, adaptation[j],
                                 floorGains[j]);
        aes->referenceReadPos = (aes->referenceReadPos + l) % aes->ringLength;
        aes->flagReadIdx = (aes->flagReadIdx + 1) % RUX_AUDIO_AES_FLAG_RING;
    }
    RuxAudioAesActivityTrackerClearPending(aes->tracker);
    int32_t estimate;
    {
        // Taken inside the suppressor's lock, the same order as in RuxAudioAesGetEchoLevel.
        RuxMutexGuard micGuard(&aes->micInfo->mutex);
        estimate = aes->micInfo->coarseDelays.estimateMs;
    }
    return static_cast<uint32_t>(std::clamp(estimate, 10, 300));
}

// Gives the speaker speech flags that the last frame run lined up with its blocks. The caller's
// array must hold one entry per block of a frame, at most RUX_AUDIO_AES_MAX_BLOCKS.
void RuxAudioAesGetSpeakerActivityFlags(RuxAudioAES* aes, int32_t* flags, uint32_t* count)
{
    if (!aes || !flags || !count)
        return;
    RuxMutexGuard guard(&aes->mutex);
    std::copy_n(aes->alignedSpeakerFlags, aes->blocks, flags);
    *count = aes->blocks;
}

void RuxAudioAesGetLatestSpeakerVadInfo(RuxAudioAES* aes, int32_t* flags, int32_t n)
{
    if (!aes || !flags)
        return;
    RuxMutexGuard guard(&aes->mutex);
    if (aes->spkInfo)
        RuxAppRendererAudioInfoGetLatestSpkVadInfo(aes->spkInfo, flags, n);
}

// Echo coupling in decibels, or -99 when there is no suppressor or it is off.
int32_t RuxAudioAesGetEchoLevel(RuxAudioAES* aes)
{
    if (!aes)
    {
        AES_LOG(RUX_LOG_ERROR, "Input AES is null.");
        return -99;
    }
    if (!aes->on.load())
        return -99;
    RuxMutexGuard guard(&aes->mutex);
    RuxMutexGuard micGuard(&aes->micInfo->mutex);
    // The factor counts only after more than six updates. Until then 0 is used, which the lower
    // limit of 1e-8 turns into -80; a factor of 0.01 gives -20.
    const float coupling = aes->micInfo->couplingUpdates > 6 ? aes->micInfo->couplingFactor : 0.0f;
    return static_cast<int32_t>(10.0f * std::log10(std::max(coupling, 1e-8f)));
}

/*
 * Cuts captured audio into half-overlapping windows, lowers the noise in each window's spectrum
 * and adds the results back together as 16-bit samples. Construction builds the mutex, sizes,
 * transform and arrays in that order, then resets the state. Processing takes the mutex once per
 * frame and runs the blocks in order, since each block needs the analysis buffer, power ring and
 * overlap tail left by the one before. The enable and level calls only store a value under the
 * same mutex.
 */
#include "RuxAudioNS.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "RuxAssert.h"
#include "RuxAudioArraySlots.h"
#include "RuxAudioCommon.h"
#include "RuxLog.h"

namespace
{
// Indexed by level, mildest first; a reset selects entry 1, which is 16.
constexpr float kPresetTargets[3] = {22.0f, 16.0f, 10.0f};
// Blocks after a reset in which the noise estimates follow the signal quickly.
constexpr int32_t kStartupBlocks = 25;

// The arrays and their lengths, in one list so construction and destruction agree.
using ArraySlot = RuxAudioArraySlot;

// Each slot holds the address of a pointer inside the object, so allocation can fill the member in
// and freeing can find it again. The sizes must already be set, because the lengths come from
// them.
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
    // Taken by reference, so that the slot gets the address of the ring entry itself and not that
    // of a loop copy.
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

// Must be at least the number of slots listed above, since they are written without a count check.
// Five ring entries and 17 other arrays make 22.
constexpr size_t kMaxSlots = 32;

void FreeArrays(RuxAudioNoiseSuppressor* s)
{
    ArraySlot slots[kMaxSlots];
    RuxAudioArraySlotsFree(s->allocator, slots, ArraySlots(s, slots));
}

bool AllocateArrays(RuxAudioNoiseSuppressor* s)
{
    ArraySlot slots[kMaxSlots];
    const size_t count = ArraySlots(s, slots);
    return RuxAudioArraySlotsAllocate(s->allocator, slots, count);
}

// The caller holds the mutex, except in construction, when no other thread has the object yet. The
// enabled flag is left as it is.
void ResetLocked(RuxAudioNoiseSuppressor* s)
{
    const uint32_t twoL = s->windowLength, n = s->fftLength, bins = s->halfLength + 1;
    RuxAudioSineWindow(s->sineWindow, twoL);
    std::fill_n(s->overlapTail, s->blockLength, 0.0f);
    std::fill_n(s->inputCopy, s->frameSize, 0.0f);
    std::fill_n(s->analysisBuffer, twoL, 0.0f);
    std::fill_n(s->outputBuffer, n, 0.0f);
    std::fill_n(s->transformInput, n, 0.0f);
    std::fill_n(s->inputSpectrum, n, 0.0f);
    std::fill_n(s->speechHistory, RUX_AUDIO_NS_HISTORY, 0);
    for (float* spectrum : {s->powerSpectrum, s->smoothedSpectrum, s->powerRing[0], s->powerRing[1],
                            s->powerRing[2], s->powerRing[3], s->powerRing[4]})
        std::fill_n(spectrum, bins, 0.0f);
    RuxAudioNoiseReductionReset(s);
    s->blocksSinceReset = 0;
    s->activeBlocksSinceReset = 0;
    s->level = 1;
    s->target = kPresetTargets[1];
}

// Reads the samples from inputCopy, never from the caller's input, and writes blockLength samples
// at position block of the output.
void ProcessBlock(RuxAudioNoiseSuppressor* s, uint32_t block, int32_t flag, int16_t* output)
{
    const uint32_t l = s->blockLength, twoL = s->windowLength;
    RuxAudioSpeechHistoryPush(s->speechHistory, flag);
    bool speechNearby = false;
    for (int32_t h : s->speechHistory) speechNearby = speechNearby || h != 0;

    // The current block of the last call becomes the previous block of this one, so the two halves
    // always hold adjacent audio.
    std::copy_n(s->analysisBuffer + l, l, s->analysisBuffer);
    std::copy_n(s->inputCopy + block * l, l, s->analysisBuffer + l);
    float peak = 0.0f;
    for (uint32_t j = 0; j < twoL; ++j)
    {
        s->transformInput[j] = s->sineWindow[j] * s->analysisBuffer[j];
        // Measured before windowing, so the peak is 0 only when both blocks in the buffer are
        // digital silence.
        peak = std::max(peak, std::fabs(std::trunc(s->analysisBuffer[j])));
    }
    // The window is shorter than the transform: at 16000 Hz it has 320 samples and the transform
    // 512, so the other 192 must be zero.
    std::fill(s->transformInput + twoL, s->transformInput + s->fftLength, 0.0f);
    RuxAudioRFFTForwardTransform(&s->transform, s->transformInput, s->fftLength, s->inputSpectrum);
    RuxAudioNoiseReductionPower(s, s->inputSpectrum, s->powerSpectrum);

    ++s->blocksSinceReset;
    // The count has already been raised, so the first block after a reset goes to entry 1 and,
    // with five entries, the fifth goes to entry 0.
    std::copy_n(s->powerSpectrum, s->halfLength + 1,
                s->powerRing[s->blocksSinceReset % RUX_AUDIO_NS_HISTORY]);
    // The comfort-noise power is free as scratch until the generator runs.
    RuxAudioSmoothPower(s, s->powerRing, s->blocksSinceReset, s->powerSpectrum, s->comfortPower,
                        s->smoothedSpectrum);
    RuxAudioComfortNoiseGenerator(s);
    RuxAudioNoiseReductionShapeComfortNoise(s);
    // A silent window skips suppression, so it neither moves the noise estimates nor uses up
    // startup blocks.
    if (peak != 0.0f)
    {
        // Read again for each block with signal, which is how a new level takes effect without a
        // reset.
        s->target = kPresetTargets[s->level];
        const bool startup = s->activeBlocksSinceReset < kStartupBlocks;
        const RuxAudioNoiseReductionBlock stage = {
            s->inputSpectrum, s->powerSpectrum, s->smoothedSpectrum, s->target, speechNearby,
            startup,          startup};
        RuxAudioNoiseReductionSuppress(s, &stage);
        ++s->activeBlocksSinceReset;
    }

    RuxAudioRFFTInverseTransform(&s->transform, s->inputSpectrum, s->fftLength, s->outputBuffer);
    // The sine window is applied a second time here. In the overlap the two squared weights add up
    // to 1, so an unchanged spectrum gives back the original level.
    for (uint32_t j = 0; j < twoL; ++j) s->outputBuffer[j] *= s->sineWindow[j];
    for (uint32_t j = 0; j < l; ++j)
    {
        const float sum = std::trunc(s->outputBuffer[j] + s->overlapTail[j]);
        // Clamped before the cast, because converting an out-of-range float to int16_t is
        // undefined: a sum of 40000 becomes 32767.
        output[block * l + j] = static_cast<int16_t>(std::clamp(sum, -32768.0f, 32767.0f));
        // The second half waits for the next block's first half, which is why the output is one
        // block late.
        s->overlapTail[j] = s->outputBuffer[l + j];
    }
}

}  // namespace

RuxAudioNoiseSuppressor* RuxAudioNoiseSuppressorConstruct(RuxAudioNoiseSuppressor* suppressor,
                                                          uint32_t frameSize, uint32_t sampleRate,
                                                          RuxAllocator* allocator)
{
    RuxAudioNoiseSuppressor* s = suppressor;
    std::memset(static_cast<void*>(s), 0, sizeof(*s));
    if (!RuxMutexConstruct(&s->mutex))
        return nullptr;
    s->enabled = false;
    s->sampleRate = sampleRate;
    s->frameSize = frameSize;
    const bool supported = RuxAudioNoiseReductionSetSizes(s, sampleRate);
    // Rounds down: 537 samples with blocks of 160 give 3 blocks, and the last 57 are not
    // processed. The test for 0 avoids a division by zero.
    s->blocksPerFrame = s->blockLength ? frameSize / s->blockLength : 0;
    s->allocator = allocator;
    if (!RuxAudioRFFTConstruct(&s->transform, s->fftLength, allocator))
    {
        RuxMutexDestruct(&s->mutex);
        return nullptr;
    }
    RuxAudioRFFTSetForwardScaling(&s->transform, true);
    // The base now points into this same object, so it must not be copied or moved after
    // construction.
    s->rfft = &s->transform;
    if (!supported)
    {
        RUX_LOG(RUX_LOG_ERROR, g_ruxAudioLogCategory, "Noise suppressor does not support %u Hz",
                sampleRate);
        RuxAudioRFFTDestruct(&s->transform);
        RuxMutexDestruct(&s->mutex);
        return nullptr;
    }
    // The memset left each array pointer null, so after a failure FreeArrays finds no garbage in
    // slots that were not reached.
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
        // The inner scope releases the mutex before it is destroyed below.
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
    // The whole frame is copied before the first block is written, so output written over input
    // cannot change samples that later blocks still need.
    for (uint32_t i = 0; i < suppressor->frameSize; ++i)
        suppressor->inputCopy[i] = static_cast<float>(input[i]);
    for (uint32_t block = 0; block < suppressor->blocksPerFrame; ++block)
        ProcessBlock(suppressor, block, speechFlags[block], output);
}

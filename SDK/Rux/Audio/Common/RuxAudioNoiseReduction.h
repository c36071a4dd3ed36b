#pragma once
// The spectral computations the noise suppressor and the echo suppressor share: the band table,
// the comfort-noise generator, the band-to-bin gain curve, the power smoothing and the
// noise-reduction stage with its comfort-noise fill. They run on a RuxAudioNoiseReduction that its
// owner embeds; the owner lends its transform, window and transform scratch, owns every array and
// holds its own lock around each call.

#include "RuxAudioRFFT.h"
#include "RuxTypes.h"

#define RUX_AUDIO_NR_MAX_BANDS 64
#define RUX_AUDIO_NR_HISTORY 5

struct RuxAudioNoiseReduction
{
    uint32_t blockLength;      // L
    uint32_t windowLength;     // 2L
    uint32_t fftLength;        // N
    uint32_t halfLength;       // K
    uint32_t bandCount;        // B
    const RuxAudioRFFT* rfft;  // the owner's, length N, forward scaling on
    float* sineWindow;         // 2L
    float* transformInput;     // N, zero beyond 2L
    uint32_t* noiseState;      // 2L: a window of the generator's sequence
    float* comfortSpectrum;    // N, packed
    float* comfortPower;       // K + 1
    float* binNoise;           // K + 1
    float* bandSignal;         // B
    float* bandNoise;          // B
    float* bandGains;          // B
    float* binGains;           // K + 1
    bool firstBlock;
    float attenuation;  // A, dB
    float slope;
    float floorGain;
    float gainScale;
    float gainExponent;
    uint32_t bandLow[RUX_AUDIO_NR_MAX_BANDS];
    uint32_t bandHigh[RUX_AUDIO_NR_MAX_BANDS];
    uint32_t bandCentre[RUX_AUDIO_NR_MAX_BANDS];
    float bandWidthInverse[RUX_AUDIO_NR_MAX_BANDS];
    float centreDistanceInverse[RUX_AUDIO_NR_MAX_BANDS];
};

// 32, 48 or 64 for the eight supported rates, 0 for any other.
uint32_t RuxAudioNoiseReductionBandCount(uint32_t sampleRate);
// Sizes from the rate (L, 2L, N, K, B) and the band table; false for an unsupported rate.
bool RuxAudioNoiseReductionSetSizes(RuxAudioNoiseReduction* nr, uint32_t sampleRate);
// Generator seed, gains 1, noise estimates at their start values, attenuation -12 dB.
void RuxAudioNoiseReductionReset(RuxAudioNoiseReduction* nr);
// One step of the generator's 32-bit sequence.
uint32_t RuxAudioNoiseStep(uint32_t s);
void RuxAudioSineWindow(float* window, uint32_t length);
// |X_k|^2 of a packed spectrum, k = 0 .. K.
void RuxAudioNoiseReductionPower(const RuxAudioNoiseReduction* nr, const float* packed,
                                 float* power);
float RuxAudioNoiseReductionBandMean(const RuxAudioNoiseReduction* nr, const float* values,
                                     uint32_t band);
// Per-bin curve from per-band values: 0 for bins 0 and 1, linear between band centres, flat
// beyond the outer ones (bin K untouched).
void RuxAudioNoiseReductionCurve(const RuxAudioNoiseReduction* nr, const float* bandValues,
                                 float* curve);
// Shifts a newest-first history of five speech flags and fills one-block gaps.
void RuxAudioSpeechHistoryPush(int32_t* history, int32_t flag);
// Time (five blocks of the ring) and frequency smoothing of the power of block blockCount; the
// first five blocks after a reset copy it. scratch: K + 1.
void RuxAudioSmoothPower(const RuxAudioNoiseReduction* nr, float* const* ring, int32_t blockCount,
                         const float* power, float* scratch, float* smoothed);
// Advances the generator by one block and transforms it into comfortSpectrum / comfortPower.
void RuxAudioComfortNoiseGenerator(RuxAudioNoiseReduction* nr);
// Shapes the comfort noise by the band noise under the current floor gain.
void RuxAudioNoiseReductionShapeComfortNoise(RuxAudioNoiseReduction* nr);

// The noise-reduction stage on spectrum X (power: the band signal's input; smoothed: the noise
// tracker's): band gains, attenuation update towards target, gain curve, comfort-noise fill and
// noise tracking, bins with their fast start-up rule while binStartup, bands while bandStartup.
struct RuxAudioNoiseReductionBlock
{
    float* spectrum;
    const float* power;
    const float* smoothed;
    float target;
    bool speechNearby;
    bool binStartup;
    bool bandStartup;
};
void RuxAudioNoiseReductionSuppress(RuxAudioNoiseReduction* nr,
                                    const RuxAudioNoiseReductionBlock* block);

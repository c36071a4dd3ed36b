#pragma once
// RuxAudioNoiseSuppressor: removes stationary background noise from 16-bit mono capture audio and
// fills what it removes with shaped comfort noise, so the far end never hears holes.
//
// It works in 10 ms blocks (L samples) with a 20 ms sine window and 50 % overlap on the spectrum
// of a RuxAudioRFFT (forward scaling on). Noise is tracked per bin and per band, only downwards
// while the voice activity detector's flags report speech nearby; per-band gains follow each
// band's signal-to-noise ratio between a floor and 1, and the floor (the attenuation A, in dB)
// follows the overall noise level and the level preset. The output lags the input by one block.
//
// Memory: every array comes from the allocator given at construction; processing allocates
// nothing.
//
// Threads: every operation holds the embedded recursive mutex for its whole duration, so reset,
// enable and level changes from the client core's thread are serialised with processing on the
// capture thread. The suppressor does not look at its own enabled flag: the caller does.

#include "RuxAllocator.h"
#include "RuxAudioNoiseReduction.h"
#include "RuxAudioRFFT.h"
#include "RuxMutex.h"
#include "RuxTypes.h"

#define RUX_AUDIO_NS_MAX_BANDS RUX_AUDIO_NR_MAX_BANDS
#define RUX_AUDIO_NS_HISTORY RUX_AUDIO_NR_HISTORY

// The base holds the sizes (L, 2L, N, K, B), the band table, the comfort-noise generator, the
// band and bin noise, the gains and the attenuation: the part the echo suppressor shares.
struct RuxAudioNoiseSuppressor : RuxAudioNoiseReduction
{
    RuxMutex mutex;
    bool enabled;
    uint32_t sampleRate;
    uint32_t frameSize;  // samples per processed frame
    uint32_t blocksPerFrame;
    int32_t speechHistory[RUX_AUDIO_NS_HISTORY];  // newest first
    float* analysisBuffer;                        // 2L: previous block, then current block
    float* inputSpectrum;                         // N, packed
    float* powerSpectrum;                         // K + 1
    float* powerRing[RUX_AUDIO_NS_HISTORY];       // K + 1 each
    float* smoothedSpectrum;                      // K + 1
    float* outputBuffer;                          // N
    float* overlapTail;                           // L
    float* inputCopy;                             // frame size
    RuxAudioRFFT transform;
    RuxAllocator* allocator;
    int32_t blocksSinceReset;
    int32_t activeBlocksSinceReset;
    int32_t level;  // preset 0..2
    float target;
};

// Null (mutex destroyed, nothing left allocated) when the rate is not one of 8000, 11025, 16000,
// 22050, 24000, 32000, 44100 and 48000, the mutex or transform cannot be made, or memory runs out.
// Reset and disabled on success.
RuxAudioNoiseSuppressor* RuxAudioNoiseSuppressorConstruct(RuxAudioNoiseSuppressor* suppressor,
                                                          uint32_t frameSize, uint32_t sampleRate,
                                                          RuxAllocator* allocator);
void RuxAudioNoiseSuppressorDestruct(RuxAudioNoiseSuppressor* suppressor);
// Clears every estimate and buffer; level 1, attenuation -12 dB. Null: nothing.
void RuxAudioNoiseSuppressorReset(RuxAudioNoiseSuppressor* suppressor);
void RuxAudioNoiseSuppressorEnable(RuxAudioNoiseSuppressor* suppressor);
void RuxAudioNoiseSuppressorDisable(RuxAudioNoiseSuppressor* suppressor);
bool RuxAudioNoiseSuppressorIsEnabled(RuxAudioNoiseSuppressor* suppressor);
// Level presets 0 (mildest) .. 2 (strongest); any other index is ignored.
void RuxAudioNoiseSuppressorSetLevel(RuxAudioNoiseSuppressor* suppressor, int32_t level);
int32_t RuxAudioNoiseSuppressorGetLevel(RuxAudioNoiseSuppressor* suppressor);
// Processes the whole blocks of a frame of frame size samples (one speech flag per block); the
// positions of an incomplete last block are not written. output may be input.
void RuxAudioNoiseSuppressorProcess(RuxAudioNoiseSuppressor* suppressor, const int16_t* input,
                                    const int32_t* speechFlags, int16_t* output);

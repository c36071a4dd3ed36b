#pragma once
// RuxAudioNoiseAttenuator: the capturer's own attenuation of the microphone between speech. It
// keeps the voice detector's decisions of the last 500 and the last 80 frames and a smoothed noise
// energy of the frames without speech. After the first 100 decisions, while there is little speech
// (at most 125 of 500 and 40 of 80), it ramps down over 3200 samples into attenuation, and when
// speech returns it ramps back up over 3200 samples. The capturer turns the state and the ramp
// position into a gain that follows the noise level (RuxAudioNoiseAttenuatorApply).
//
// The noise energy's products are formed in 64 bits (25000000 x 3686 alone exceeds 32 bits); the
// stored results stay in their 32-bit fields. Decisions count as speech when nonzero.
//
// One thread at a time (the audio encode thread). The invariants are checked by assertions.

#include "RuxTypes.h"

#define VAD_LONG_HISTORY_LENGTH 500
#define VAD_SHORT_HISTORY_LENGTH 80
#define RAMP_LENGTH 3200

enum
{
    RUX_NOISE_ATTENUATOR_OFF = 0,
    RUX_NOISE_ATTENUATOR_RAMPING_DOWN = 1,
    RUX_NOISE_ATTENUATOR_ATTENUATING = 2,
    RUX_NOISE_ATTENUATOR_RAMPING_UP = 3,
};

struct RuxAudioNoiseAttenuator
{
    int32_t longHistory[VAD_LONG_HISTORY_LENGTH];
    int32_t longHistoryLength;
    int32_t longHistoryWritePos;
    int32_t longHistoryVadSum;
    int32_t shortHistory[VAD_SHORT_HISTORY_LENGTH];
    int32_t shortHistoryLength;
    int32_t shortHistoryWritePos;
    int32_t shortHistoryVadSum;
    int32_t hangoverCnt;  // ramp position 0..RAMP_LENGTH
    int32_t prevHangoverCnt;
    int32_t state;  // RUX_NOISE_ATTENUATOR_*
    int32_t frameCnt;
    int32_t noiseEnergy;   // mean squared sample of the noise
    int32_t noiseLevelDb;  // 0..96
};

RuxAudioNoiseAttenuator* RuxAudioNoiseAttenuatorConstruct(RuxAudioNoiseAttenuator* p);
void RuxAudioNoiseAttenuatorReset(RuxAudioNoiseAttenuator* p);
void RuxAudioNoiseAttenuatorDestruct(RuxAudioNoiseAttenuator* p);
// decisions[i] is the voice decision of block i of `blocks` blocks of samplesPerBlock samples.
// Ignored for null arguments, no blocks, or a count above a history's length.
void RuxAudioNoiseAttenuatorAddNewData(RuxAudioNoiseAttenuator* p, const int32_t* decisions,
                                       int32_t count, const int16_t* samples, int32_t blocks,
                                       int32_t samplesPerBlock);
// Moves the state by the histories and answers it (0 during the first 100 decisions).
int32_t RuxAudioNoiseAttenuatorIsAttenuating(RuxAudioNoiseAttenuator* p);
// One ramp step (per sample): up while ramping down, down while ramping up; 3200 while
// attenuating, 0 otherwise.
int32_t RuxAudioNoiseAttenuatorGetRampUpDownLevel(RuxAudioNoiseAttenuator* p);

// The attenuation gain in 1/4096 for a noise level: below 20 dB 2303, below 30 dB 1295, below
// 40 dB 728, else 409.
int32_t RuxAudioNoiseAttenuatorGainForLevel(int32_t noiseLevelDb);
// Applies the attenuator's current state to count samples in place: state 2 scales by g / 4096,
// states 1 and 3 by g + min(4096 - g, ((3200 - ramp) x (4096 - g) + 1600) / 3200) per sample with
// the ramp stepped per sample; state 0 leaves them. Truncated and clamped to 16 bits.
void RuxAudioNoiseAttenuatorApply(RuxAudioNoiseAttenuator* p, int16_t* samples, uint32_t count);

#pragma once
// RuxAudioMixer: sums the 16-bit streams of the remote participants for the loudspeaker. Where a
// sum leaves the 16-bit range it does not clip hard: it finds the smallest gain that keeps the
// loudest sample in range and applies it with raised-cosine ramps of 5 ms before and after the
// clipping stretch. So that the ramp before the first clipping sample can reach back in time, the
// mixer holds back the last 5 ms of its output (a fixed delay of 5 ms; the first 5 ms after
// initialisation are silence); the ramp after the last clipping sample is carried into the
// following sub-frames of 10 ms.
//
// Formats: the rates of the audio common module (any other rate works as 48000 Hz) with sub-frames
// of at most 1920 samples, so at most 4 channels at 48000 Hz.
//
// Threads: the recursive mutex serialises mix calls (the play-out device's thread) with
// reinitialisation. Mixing allocates nothing. RuxAudioMixSamples is a plain saturating sum.

#include "RuxMutex.h"
#include "RuxTypes.h"

#define RUX_AUDIO_MIXER_MAX_SUBFRAME 1920
#define RUX_AUDIO_MIXER_MAX_CARRY_OVER 960

struct RuxAudioMixer
{
    RuxMutex mutex;
    int32_t subFrameSamples;  // 10 ms x channels
    int32_t subFramesInCall;
    int32_t currentSubFrame;
    int32_t processedSubFrames;
    int32_t channels;
    uint32_t sampleRate;
    int32_t delayLength;   // smoothLength x channels
    int32_t smoothLength;  // S: 5 ms per channel
    int32_t pendingCarryOver;
    const int64_t* smoothingWindow;  // S raised-cosine values, Q23
    union  // the held-back output: 16-bit samples, or 32-bit ones for the pre-summed entry
    {
        int16_t delayBuffer[RUX_AUDIO_MIXER_MAX_SUBFRAME];
        int32_t delayBuffer32[RUX_AUDIO_MIXER_MAX_SUBFRAME / 2];
    };
    int64_t carryOver[RUX_AUDIO_MIXER_MAX_CARRY_OVER];  // Q23 gains for the next positions
    int32_t rampBackLength;
    int32_t carryOverLength;
    int64_t sums[2 * RUX_AUDIO_MIXER_MAX_SUBFRAME];  // a sub-frame's sums before the envelope
};

// Recursive mutex, then RuxAudioMixerInitialize. Null (nothing left) when the mutex cannot be
// created or the format's sub-frame exceeds 1920 samples (or has no channel).
RuxAudioMixer* RuxAudioMixerConstruct(RuxAudioMixer* mixer, uint32_t sampleRate, int32_t channels);
// Per-rate values, cleared counters and carry-over (gains 1.0), a silent delay buffer.
void RuxAudioMixerInitialize(RuxAudioMixer* mixer, uint32_t sampleRate, int32_t channels);
void RuxAudioMixerReinitialize(RuxAudioMixer* mixer);
void RuxAudioMixerDestruct(RuxAudioMixer* mixer);
// Mixes numInputs streams of samples samples (all channels) into output, 5 ms late. A change of
// rate or channels reinitialises first; a format the mixer cannot hold leaves the output silent
// with a WARNING.
void RuxAudioMixerMix(RuxAudioMixer* mixer, const int16_t* const* inputs, int16_t* output,
                      int32_t samples, int32_t numInputs, uint32_t sampleRate, int32_t channels);
// One sub-frame of a mix; the caller holds the mutex. inputs are read at offset.
void RuxAudioEnhMixerProc_(RuxAudioMixer* mixer, const int16_t* const* inputs, int32_t offset,
                           int16_t* output, int32_t length, int32_t numInputs);
// The whole of RuxAudioMixerMix for one stream already summed in 32 bits: the output's 32-bit
// values lie within the 16-bit range, the held-back output is kept in 32 bits.
void RuxAudioEnhMixerProcClipping_(RuxAudioMixer* mixer, const int32_t* input, int32_t* output,
                                   int32_t samples, uint32_t sampleRate, int32_t channels);
// output[i] = the saturated sum of the inputs' samples i; nothing without inputs.
void RuxAudioMixSamples(const int16_t* const* inputs, int16_t* output, int32_t count,
                        int32_t numInputs);
// The raised-cosine window of a rate's smoothing length (S values, Q23); *length receives S.
const int64_t* RuxAudioMixerGetSmoothingWindow(uint32_t sampleRate, int32_t* length);

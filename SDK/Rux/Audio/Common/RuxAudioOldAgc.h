#pragma once
// RuxAudioOldAgc: brings the speech level of 16-bit capture audio (mono or interleaved stereo) to
// a target level, in fixed point (Q16 levels, Q23 gains, Q30 rates). Each 10 ms sub-frame is
// measured and followed by trackers of different speeds; with the voice activity detector's flag
// for the sub-frame they decide whether speech is present. The gain moves at a rate that grows
// with the distance to the target, up to 40 dB/s, never above +40 dB, and rises only while speech
// is detected. A flag below 0 holds the gain (far-end activity).
//
// Samples that would clip are prevented by a raised-cosine gain dip of 5 ms (S samples) that
// starts S - 1 samples before the first clipping sample; to let it reach back, the output is held
// back by 5 ms: each frame's output begins with the previous frame's last 5 ms (silence after
// initialisation).
//
// Formats: the rates of the audio common module, 1 or 2 channels, frames of at least 5 ms and of
// at most 15 sub-frames.
//
// Threads: every operation holds the embedded recursive mutex, so the capture thread processes
// while the client core's thread enables, disables, holds, sets flags or reinitialises.
// Processing allocates nothing. Log category "RuxAudioOldAgc".

#include <atomic>

#include "RuxMutex.h"
#include "RuxTypes.h"

#define RUX_AUDIO_OLD_AGC_MAX_FLAGS 16
#define RUX_AUDIO_OLD_AGC_DELAY_BUFFER 960
#define RUX_AUDIO_OLD_AGC_MAX_SMOOTH 240
#define RUX_AUDIO_OLD_AGC_RATE_STEPS 17

struct RuxAudioOldAgc
{
    RuxMutex mutex;
    std::atomic<bool> enabled;
    std::atomic<bool> hold;  // set while the microphone is muted; the caller skips processing
    uint32_t channels;
    uint32_t subFramesPerFrame;
    uint32_t subFrameSamples;  // 10 ms x channels (440 per channel at 44100 Hz)
    uint32_t frameSamples;
    int32_t activeSubFrames;  // non-silent sub-frames processed, up to 20
    bool notFirst;
    bool speechDetected;
    uint32_t sampleRate;
    int32_t targetLevelParameter;  // dB
    uint64_t targetLevel;          // Q16
    uint64_t detectionThreshold;   // Q30
    uint64_t floorLevel;           // Q16
    uint64_t gain;                 // Q23
    uint64_t upRate;               // Q30
    uint64_t downRate;
    uint64_t maximumRate;
    uint64_t slowLevel;
    uint64_t fastLevel;
    uint64_t mediumLevel;
    uint64_t speechLevel;
    uint64_t outputRatio;  // Q23: speech level x gain / target level
    uint64_t clipLevel;
    uint64_t minimumSpeechRms;
    uint64_t noiseLevel;
    uint64_t noiseLimit;
    int32_t speechFlags[RUX_AUDIO_OLD_AGC_MAX_FLAGS];
    uint64_t rateTable[RUX_AUDIO_OLD_AGC_RATE_STEPS];
    uint64_t minimumUpRate;
    uint32_t currentSubFrame;
    uint32_t processedSubFrames;
    const int16_t* previousSubFrame;
    int16_t delayBuffer[RUX_AUDIO_OLD_AGC_DELAY_BUFFER];
    uint32_t delayLength;                                    // channels x S
    uint32_t smoothLength;                                   // S: 5 ms per channel
    uint64_t smoothingWindow[RUX_AUDIO_OLD_AGC_MAX_SMOOTH];  // Q23 raised cosine
};

// Recursive mutex, disabled, not held, then RuxAudioOldAgcInitialize. Null (mutex destroyed) when
// the mutex cannot be made or initialisation refuses the format.
RuxAudioOldAgc* RuxAudioOldAgcConstruct(RuxAudioOldAgc* agc, uint32_t sampleRate, uint32_t channels,
                                        uint32_t frameSamples, int32_t targetLevelParameter);
void RuxAudioOldAgcDestruct(RuxAudioOldAgc* agc);
// (Re)sets every field but the mutex, enabled, hold and the target parameter. Null for a rate
// outside the table ("Sampling Frequency Was Not Supported"), a channel count other than 1 or 2,
// a frame shorter than 5 ms or longer than 15 sub-frames.
RuxAudioOldAgc* RuxAudioOldAgcInitialize(RuxAudioOldAgc* agc, uint32_t sampleRate,
                                         uint32_t channels, uint32_t frameSamples);
// Initialize with the stored format, under the mutex. Null: nothing.
void RuxAudioOldAgcReinitialize(RuxAudioOldAgc* agc);
void RuxAudioOldAgcEnable(RuxAudioOldAgc* agc);
void RuxAudioOldAgcDisable(RuxAudioOldAgc* agc);
bool RuxAudioOldAgcIsEnabled(RuxAudioOldAgc* agc);
void RuxAudioOldAgcSetHold(RuxAudioOldAgc* agc);
void RuxAudioOldAgcClearHold(RuxAudioOldAgc* agc);
// Copies the first sub-frames per frame + 1 flags (1 speech, 0 none, negative hold the gain).
void RuxAudioOldAgcSetSpeechFlags(RuxAudioOldAgc* agc, const int32_t* flags);
// Processes frame samples samples in place; nothing when disabled.
void RuxAudioOldAgcProcess(RuxAudioOldAgc* agc, int16_t* frame);

#pragma once
// RuxAudioVad: classifies audio in 10 ms frames as speech or not, tells voiced speech apart and
// measures the level in dB. It works at 8000 Hz on the first channel (other rates go through a
// RuxAudioResampler first) and combines a pitch detector (every frame), a two-band energy
// detector and a prediction-error energy detector (every second frame), with hangovers.
//
// The samples of each call come back delayed by one 10 ms frame (silence first), so the caller's
// buffer lines up with the decisions. After each call the per-frame flags of the frames processed
// are in speechFlags, voicedFlags and activityFlags (0 or 1).
//
// Limits: rates whose 10 ms frame is a whole number of samples (not 11025 or 22050 Hz), frames of
// at most 960 samples over all channels, at most 8 frames and 9600 samples in the ring per call;
// larger calls are refused with a WARNING.
//
// Memory: the ring and the scratch frame come from the allocator given at construction and go
// back to it with their sizes; processing allocates nothing. Threads: no lock; one thread at a
// time.

#include "RuxAllocator.h"
#include "RuxAudioResampler.h"
#include "RuxTypes.h"

#define RUX_AUDIO_VAD_RING_SAMPLES 9600
#define RUX_AUDIO_VAD_MAX_FRAME 960
#define RUX_AUDIO_VAD_FLAG_CAPACITY 8
#define VAD_WORKING_SAMPLING_RATE 8000

struct RuxAudioVad
{
    uint32_t frameSize;  // samples per 10 ms frame, all channels
    uint32_t channels;
    RuxAllocator* allocator;
    RuxAudioResampler converter;
    int16_t* ring;  // RUX_AUDIO_VAD_RING_SAMPLES
    uint32_t writeIndex;
    uint32_t readIndex;
    uint32_t delayedReadIndex;
    uint32_t delay;    // one frame of samples
    uint32_t pending;  // samples past the read index
    uint32_t held;     // samples past the delayed-read index
    int16_t* scratch;  // RUX_AUDIO_VAD_MAX_FRAME
    uint32_t samplingRate;
    int32_t speechFlags[RUX_AUDIO_VAD_FLAG_CAPACITY];
    int32_t voicedFlags[RUX_AUDIO_VAD_FLAG_CAPACITY];
    int32_t activityFlags[RUX_AUDIO_VAD_FLAG_CAPACITY];
    uint32_t flagCapacity;
    uint32_t framesThisCall;
    uint64_t frameLength;  // 80

    // Signal buffers at 8000 Hz.
    int64_t preFilterInput[86];
    int64_t preFilterOutput[86];
    int64_t preFilterState[3][12];  // per section: 6 inputs, 6 outputs
    int16_t filtered[80];
    int64_t window[248];
    int64_t decimated[62];
    int64_t decimatorState[3];
    int64_t windowed[161];
    int64_t predictionFiltered[161];
    int64_t autocorrelation[4][17];  // newest first
    int64_t averages[4][9];          // newest first
    int64_t noiseModel[9];
    int64_t predictor10[11];
    int64_t predictor8[9];
    int64_t polynomialAutocorrelation[9];

    // Detector state.
    int32_t frameCounter;
    int32_t analysisToggle;
    int32_t pitchLag;
    int32_t trackedLag;
    int32_t lagHistory[4];  // oldest first
    int32_t lagTriple[3];
    int32_t trackedTriple[3];
    int32_t continuity[2];
    int32_t voiced;
    uint64_t voicing;  // Q30
    int32_t stationary;
    int64_t spectralMeasure;
    int64_t energyThreshold;
    int32_t noiseModelCount;
    int32_t energyHangover;
    int32_t energyRun;
    int32_t energySpeechRun;
    int32_t fullRateRun;
    int32_t bandHangoverCount;
    int32_t bandHangover;
    int32_t previousBandRate;
    int32_t bandRate;
    int32_t highRun;
    int32_t energyDecision;
    int32_t decision;
    int64_t bandEnergy[2];
    uint64_t smoothedBandEnergy[2];
    uint64_t noiseEstimate[2];
    uint64_t signalEstimate[2];
    uint64_t snr[2];
    int32_t snrIndex[2];
    int32_t bandDecisions[2];
    int32_t noiseUpdateCount;
    int32_t voicedRun;
    int32_t signalEstimateValid;
};

// frameSize must be rate x channels / 100 with a whole 10 ms frame of at most 960 samples. Null,
// nothing left allocated, otherwise or when memory or the converter fails.
RuxAudioVad* RuxAudioVadConstruct(RuxAudioVad* vad, uint32_t samplingRate, uint32_t channels,
                                  uint32_t frameSize, RuxAllocator* allocator);
// 32000 Hz, one channel, 320-sample frames.
RuxAudioVad* RuxAudioVadConstructDefault(RuxAudioVad* vad, RuxAllocator* allocator, void* reserved);
void RuxAudioVadDestruct(RuxAudioVad* vad);
// Detects on sampleCount samples (all channels), replaces them by the same number delayed one
// frame; answers the frames processed. level (dB, -96 .. -5) is written only when frames were
// processed; speech and voiced receive the maxima over the call's frames.
uint32_t RuxAudioVadProcess(RuxAudioVad* vad, int16_t* samples, uint32_t sampleCount,
                            int32_t* level, int32_t* speech, int32_t* voiced);
void RuxAudioVadDetectSpeech(RuxAudioVad* vad, int16_t* samples, uint32_t sampleCount,
                             int32_t* level, int32_t* speech, int32_t* voiced);
void RuxAudioVadMeasureLevel(RuxAudioVad* vad, int16_t* samples, uint32_t sampleCount,
                             int32_t* level);

#pragma once
// RuxAudioAES: the acoustic echo suppressor of the capture path.
//
// The play-out path hands it every block of far-end audio that goes to the loudspeaker (the
// reference) with its voice-activity decisions; the capture path hands it every microphone frame
// with the microphone's decisions and gets the frame back with the echo removed. It does not
// subtract a modelled echo: it finds the echo path's delay and coupling (RuxAudioAESDelay.h) and
// attenuates, 10 ms block by block and bin by bin, whatever of the microphone spectrum the delayed
// reference explains, filling what it removes with comfort noise shaped like the microphone's own
// background. The spectral stage shares the noise suppressor's comfort-noise and noise-reduction
// computations (RuxAudioNoiseReduction.h) on its own state. The output lags by one block.
//
// Memory: the caller owns the object; every array comes from the allocator given at construction,
// and neither the reference intake nor a frame allocates.
//
// Threads: the play-out thread calls RuxAudioAESUpdateReferenceInformation, the capture thread
// RuxAudioAESRunEchoSuppressor and the queries; both hold the embedded recursive mutex for the
// whole call. Lock order: suppressor, activity tracker, micInfo, spkInfo. The on flag is atomic: it
// is switched off and read without the lock. Log category "RuxAudioAec".

#include <atomic>

#include "RuxAllocator.h"
#include "RuxAudioAESDelay.h"
#include "RuxAudioNoiseReduction.h"
#include "RuxAudioRFFT.h"
#include "RuxAudioResampler.h"
#include "RuxMutex.h"
#include "RuxTypes.h"

#define RUX_AUDIO_AES_FLAG_RING 96
#define RUX_AUDIO_AES_SPECTRUM_HISTORY 10

// Whether the microphone tends to be active while the loudspeaker plays.
struct RuxAudioAesActivityTracker
{
    RuxMutex mutex;
    int32_t micActivity[35];
    int32_t micIdx;
    int32_t together[100];
    int32_t togetherIdx;
    int32_t togetherCount;
    int32_t alone[100];
    int32_t aloneIdx;
    int32_t aloneCount;
    int32_t pendingBlocks;
    int32_t speakerActiveTotal;
    bool echoLikely;
    bool micSilentDuringSpeaker;
    int32_t processedBlocks;
};

RuxAudioAesActivityTracker* RuxAudioAesActivityTrackerConstruct(
    RuxAudioAesActivityTracker* tracker);
void RuxAudioAesActivityTrackerDestruct(RuxAudioAesActivityTracker* tracker);
void RuxAudioAesActivityTrackerReset(RuxAudioAesActivityTracker* tracker);
// Once per frame: the frame's microphone activity flags against the speaker's voiced speech of the
// pending reference blocks (voiced: the suppressor's ring of 96, written up to flagWriteIdx).
void RuxAudioAesActivityTrackerUpdate(RuxAudioAesActivityTracker* tracker,
                                      const int32_t* micActivity, uint32_t blocks,
                                      const int32_t* voiced, uint32_t flagWriteIdx);
void RuxAudioAesActivityTrackerAddPending(RuxAudioAesActivityTracker* tracker, int32_t blocks);
void RuxAudioAesActivityTrackerClearPending(RuxAudioAesActivityTracker* tracker);
// True for null.
bool RuxAudioAesActivityTrackerIsEchoLikely(RuxAudioAesActivityTracker* tracker);
// False for null.
bool RuxAudioAesActivityTrackerIsMicSilentDuringSpeaker(RuxAudioAesActivityTracker* tracker);

struct RuxAudioAES
{
    std::atomic<bool> on;
    int32_t streamCount;
    RuxMutex mutex;
    uint32_t rate;
    uint32_t referenceInputRate;
    uint32_t blockLength;   // L
    uint32_t frameLength;   // F
    uint32_t windowLength;  // W = 2L
    uint32_t fftLength;     // N
    uint32_t halfLength;    // K
    uint32_t ringLength;    // D + 25F
    uint32_t bandCount;     // B
    uint32_t blocks;        // S
    uint32_t micNoiseCount;
    uint32_t referenceNoiseCount;
    uint32_t delayBlocks;
    uint32_t maxDelayBlocks;  // max(D / L, 1)
    uint32_t maxDelay;        // D
    int32_t speakerSpeech[RUX_AUDIO_AES_FLAG_RING];
    int32_t speakerVoiced[RUX_AUDIO_AES_FLAG_RING];
    int32_t speakerActivity[RUX_AUDIO_AES_FLAG_RING];
    int32_t alignedSpeakerFlags[RUX_AUDIO_AES_MAX_BLOCKS];
    int32_t micSpeechHistory[RUX_AUDIO_NR_HISTORY];  // newest first, one-block gaps filled
    int32_t speakerSpeechWindow[RUX_AUDIO_NR_HISTORY];
    uint32_t referenceReadPos;
    uint32_t referenceWritePos;
    uint32_t flagWriteIdx;
    uint32_t flagReadIdx;
    float* referenceRing;       // D + 25F
    float* referenceStaging;    // 20F
    float* micStaging;          // 20F
    int16_t* monoStaging;       // 6 x 20F: a multi-channel reference reduced to mono
    int16_t* convertedStaging;  // 20F + 2: the reference at R

    // Spectral state.
    float* referenceWindow;    // N
    float* referenceSpectrum;  // N
    float* micWindow;          // N: previous block, then current block
    float* micSpectrum;        // N: becomes the output spectrum
    float* micPowerHistory[RUX_AUDIO_AES_SPECTRUM_HISTORY];  // K + 1 each, newest at 0
    float* referencePowerHistory[RUX_AUDIO_AES_SPECTRUM_HISTORY];
    float* powerRing[RUX_AUDIO_NR_HISTORY];
    float* smoothed;     // K + 1
    float* scratch;      // K + 1
    float* outputPower;  // K + 1: the echo stage's output power
    int32_t blockCount;
    float* echoPath;  // m, K + 1
    float* referenceNoise;
    float* referenceNoiseSmoothed;
    float* micNoise;
    float* micNoiseSmoothed;
    float* micBandNoise;  // B
    float micMeanPower;
    float micBackgroundMean;
    float* fillNoise;      // N
    float* fillCurve;      // K + 1
    float* fillBandGains;  // B
    float* binGains;       // K + 1
    float* outputBuffer;   // N
    float* overlapTail;    // L
    float lastResidualRatio;
    RuxAudioNoiseReduction nr;

    RuxAudioRFFT transform;
    RuxAllocator* allocator;
    RuxAudioResampler converter;
    bool converterMade;
    bool nearEndOnly;
    RuxAudioAesActivityTracker* tracker;
    RuxAppCapturerAudioInfo* micInfo;
    RuxAppRendererAudioInfo* spkInfo;
};

// (F, R, D): frame length, rate and maximum delay in samples. Null (nothing left allocated) for a
// null object or allocator, a rate other than the eight supported ones, a frame shorter than one
// block or longer than 8 blocks, or when memory runs out. Constructed switched off. At 11025 and
// 22050 Hz a 40 ms frame is not whole blocks (441 and 882 samples): the whole blocks are
// processed, and the output positions of the incomplete tail are not written.
RuxAudioAES* RuxAudioAESConstruct(RuxAudioAES* aes, uint32_t frameLength, uint32_t rate,
                                  uint32_t maxDelay, RuxAllocator* allocator);
void RuxAudioAESDestruct(RuxAudioAES* aes);
// Rebuilds the suppressor for another frame length, rate and maximum delay while the other thread
// may be using it: the new state is built aside, then exchanged for the old under the suppressor's
// lock, so the lock itself, the on flag and the stream count stay. The new state starts reset.
// False, the old state kept, for the sizes the constructor refuses or when memory runs out.
bool RuxAudioAESReconfigure(RuxAudioAES* aes, uint32_t frameLength, uint32_t rate,
                            uint32_t maxDelay);
// The rate the suppressor works at (0 for null).
uint32_t RuxAudioAesGetRate(RuxAudioAES* aes);
// Forgets the delay, the coupling and every spectral estimate; the reason is logged only.
void RuxAudioAESReset(RuxAudioAES* aes, uint32_t reason);
void RuxAudioAesSetAesOn(RuxAudioAES* aes);
void RuxAudioAesSetAesOff(RuxAudioAES* aes);
bool RuxAudioAesIsAesOn(RuxAudioAES* aes);
void RuxAudioAesSetStreamNum(RuxAudioAES* aes, uint32_t count);
uint32_t RuxAudioAesGetStreamNum(RuxAudioAES* aes);
void RuxAudioAesAddStream(RuxAudioAES* aes);
void RuxAudioAesRemoveStream(RuxAudioAES* aes);
// Appends loudspeaker audio (interleaved; the first channel is used) and its decisions, one per
// 10 ms block. Converted to the suppressor's rate when inputRate differs. A block longer than 20F
// samples at R is refused with an ERROR. Activity flags of blocks whose energy rises sharply are
// set to 1 in the caller's array.
void RuxAudioAESUpdateReferenceInformation(RuxAudioAES* aes, const int16_t* samples,
                                           uint32_t sampleCount, const int32_t* speech,
                                           const int32_t* voiced, int32_t* activity,
                                           uint32_t flagCount, uint32_t inputRate,
                                           uint32_t channels);
// One frame of F samples with S flags each; output may be input. Answers the echo delay estimate
// in ms clamped to 10..300, or 0 for a null argument.
uint32_t RuxAudioAESRunEchoSuppressor(RuxAudioAES* aes, const int16_t* frame, const int32_t* speech,
                                      const int32_t* voiced, int32_t* activity, int16_t* output);
// The aligned speaker speech flags of the last frame (S of them); *count receives S.
void RuxAudioAesGetSpeakerActivityFlags(RuxAudioAES* aes, int32_t* flags, uint32_t* count);
void RuxAudioAesGetLatestSpeakerVadInfo(RuxAudioAES* aes, int32_t* flags, int32_t n);
// Coupling in dB: -80 until more than six coupling updates, -99 when off or null.
int32_t RuxAudioAesGetEchoLevel(RuxAudioAES* aes);

// One block of the spectral stage (exposed for its tests): block j of the microphone as floats,
// adaptation flag (1 adapt, 0 keep, -1 no echo) and floor gain; reads W reference samples from
// the read position. Caller holds the lock.
void RuxAudioAESSuppressBlock(RuxAudioAES* aes, const float* block, int16_t* output, uint32_t j,
                              int32_t adaptation, float floorGain);
// Its echo stage alone: transforms, noise estimates, echo path, bin gains, floor and first fill,
// leaving the spectrum in micSpectrum. Answers the microphone window's peak.
float RuxAudioAESEchoStage(RuxAudioAES* aes, const float* block, int32_t adaptation,
                           float floorGain);

#pragma once
// The echo suppressor's two history objects and what it learns from them.
//
// RuxAppRendererAudioInfo (spkInfo) keeps the loudspeaker reference, RuxAppCapturerAudioInfo
// (micInfo) the microphone: both high-pass filter their input, keep 1.6 s of it at the full rate
// and decimated to 2000 Hz (with first differences), and keep per-10-ms block statistics (energy,
// energy rise, voice-activity runs, onsets). From them the microphone side finds the echo delay
// (decimated cross-correlation, then a fine search and a full-rate confirmation, kept as the median
// of recent confident results), the echo coupling (from loudspeaker onsets that come back into the
// microphone) and a floor gain per block.
//
// Memory: every buffer comes from the allocator given at construction; updates allocate nothing.
//
// Threads: each object has its own recursive mutex, held by every operation. The reference update
// runs on the play-out thread, the microphone update on the capture thread; the microphone update
// holds micInfo's lock, then spkInfo's, for its whole call. Log category "RuxAudioAec".

#include "RuxAllocator.h"
#include "RuxAudioResampler.h"
#include "RuxMutex.h"
#include "RuxTypes.h"

#define SPK_HIST_FRAME_NUM 512
#define RUX_AUDIO_AES_DS_RATE 2000
#define RUX_AUDIO_AES_DS_LENGTH 3200
#define RUX_AUDIO_AES_DELAY_RING 40
#define RUX_AUDIO_AES_MAX_BLOCKS 8

// One entry per 10 ms block; the index h starts at 256 and at least 256 past blocks stay below it.
struct RuxAudioAesBlockHistory
{
    int32_t speech[SPK_HIST_FRAME_NUM];
    int32_t voiced[SPK_HIST_FRAME_NUM];
    int32_t activity[SPK_HIST_FRAME_NUM];
    int32_t silenceRun[SPK_HIST_FRAME_NUM];
    int32_t activeRun[SPK_HIST_FRAME_NUM];
    uint32_t energy[SPK_HIST_FRAME_NUM];
    float rise[SPK_HIST_FRAME_NUM];
};

struct RuxAudioAesOnset
{
    bool active;
    uint32_t energy;       // the latest block's
    uint32_t startEnergy;  // the first block's
    int32_t blockNumber;
    int32_t startBlockNumber;
    int32_t holdOff;  // blocks during which no new onset may start
};

// A microphone onset being measured against the loudspeaker onset that preceded it.
struct RuxAudioAesMicOnset
{
    bool active;
    uint32_t energy;
    int32_t delayBlocks;
};

// The high-pass filtered signal at the full rate and at 2000 Hz, with first differences.
struct RuxAudioAesXCorrStore
{
    RuxAllocator* allocator;
    uint32_t rate;
    uint32_t dsRate;
    uint32_t decimation;  // R / 2000, truncated at 11025, 22050 and 44100 Hz
    bool wholeDecimation;
    int16_t* work;  // remainder and one chunk of an update
    int16_t* full;
    int16_t* fullDiff;
    uint32_t fullLength;  // R x 1.6 s
    int32_t fullIdx;
    int16_t ds[RUX_AUDIO_AES_DS_LENGTH];
    int32_t dsDiff[RUX_AUDIO_AES_DS_LENGTH];
    int32_t dsIdx;
    int32_t fullCount;
    int32_t dsCount;
    RuxAudioResampler converter;
    bool converterMade;
    int16_t remainder[32];
    uint32_t remainderCount;
    int16_t dsOut[512];
};

struct RuxAudioAesHighPass
{
    int16_t x[4];  // last inputs, newest last
    float y[4];    // last outputs, ring
    int32_t yIdx;
};

struct RuxAppRendererAudioInfo
{
    RuxMutex mutex;
    RuxAudioAesBlockHistory history;
    int32_t spkVadCntIdx;
    int32_t spkFrameIdx;
    RuxAudioAesOnset vadRise;
    RuxAudioAesOnset snrRise;
    float previousRatio;
    float accumulatedRise;
    int16_t* statsRemainder;  // L
    uint32_t statsRemainderCount;
    uint32_t blockLength;
    int16_t* filtered;   // 160 L: the high-pass filtered samples of one update
    int16_t* fillBlock;  // L: one block being filled in
    RuxAudioAesHighPass highPass;
    RuxAudioAesXCorrStore store;
    bool started;
    int32_t skipCount;
    RuxAllocator* allocator;
};

// Delay histogram 2: coarse delays 50..249 ms.
struct RuxAudioAesDelayHistogram
{
    int32_t bins[200];
    int32_t ring[RUX_AUDIO_AES_DELAY_RING];
    int32_t ringIdx;
    int32_t count;
    int32_t estimateMs;
};

// Delay histogram 1: onset delays 5..24 blocks.
struct RuxAudioAesOnsetHistogram
{
    int32_t bins[25];
    int32_t ring[RUX_AUDIO_AES_DELAY_RING];
    int32_t ringIdx;
    int32_t count;
    int32_t bestBin;
};

struct RuxAppCapturerAudioInfo
{
    RuxMutex mutex;
    RuxAudioAesBlockHistory history;
    int32_t historyIdx;
    float couplingFactor;
    int32_t couplingUpdates;
    float snrRiseCandidate;
    float vadRiseCandidate;
    RuxAudioAesMicOnset snrRise;
    RuxAudioAesMicOnset vadRise;
    float previousRatio;
    float accumulatedRise;
    float noiseFloor;
    float smoothedGain;
    float lastFrameLastGain;
    int32_t lastFrameGains;
    RuxAudioAesOnsetHistogram onsetDelays;
    float updateWeighting;
    RuxAudioAesDelayHistogram coarseDelays;
    // Blocks whose delay search had loudspeaker speech or sound to look for (within its 50 to
    // 250 ms of lags) since it last found the loudspeaker in the microphone (at most 200, two
    // seconds): once that many pass, the microphone has shown no echo path, and what it hears while
    // both talk is the near end's own voice.
    int32_t speakerBlocksUnheard;
    // The last time the delay search found the loudspeaker in the microphone (micFrameIdx) and
    // the coarse delay it found it at: one find alone may be chance, the same delay found again
    // soon after is the echo path.
    int32_t lastFoundBlock;
    int32_t lastFoundDelayMs;
    int32_t micFrameIdx;
    int32_t firstSpkFrameIdx;
    int32_t firstBlocks;
    int32_t blockLength;
    int16_t* filtered;  // 9 L: the high-pass filtered frame (8 blocks and a tail)
    RuxAudioAesXCorrStore store;
    RuxAudioAesHighPass highPass;
    int32_t coarseMinOffset;
    int32_t coarseMaxOffset;
    int32_t fineMinOffset;
    int32_t fineMaxOffset;
    int32_t confirmLength;
    int32_t xCorrCoarseDsFrameSize;
    int32_t xCorrFineDsFrameSize;
    int32_t dsBlockLength;
    int32_t streamOffset;
    RuxAllocator* allocator;
};

// The three correlations of one delay search.
struct RuxAudioAesCorrelations
{
    float coarse;
    float fine;
    float confirmation;
};

// One microphone frame's analysis: inputs, then what it gives back.
struct RuxAudioAesFrameAnalysis
{
    const int32_t* speech;  // S each
    const int32_t* voiced;
    int32_t* activity;  // may be set to 1
    uint32_t blocks;    // S, at most 8
    float noisePower;
    const int16_t* frame;  // F
    uint32_t frameLength;
    bool echoLikely;
    bool micSilentDuringSpeaker;
    bool nearEndOnly;
    // Outputs: per block, then for the frame. Left as the caller set them when the frame only
    // starts the estimation.
    float* floorGains;
    int32_t* adaptation;  // 1 adapt, 0 keep, -1 no echo
    uint32_t delayBlocks;
    uint32_t delaySamples;
    RuxAudioAesCorrelations correlations;
};

RuxAppRendererAudioInfo* RuxAppRendererAudioInfoConstruct(RuxAppRendererAudioInfo* info,
                                                          uint32_t rate, RuxAllocator* allocator);
void RuxAppRendererAudioInfoDestruct(RuxAppRendererAudioInfo* info);
void RuxAppRendererAudioInfoReset(RuxAppRendererAudioInfo* info);
// Reference update of n filtered-to-be samples with one flag per block (flagCount of them; blocks
// beyond get 0 and are not written back). Activity flags of blocks whose energy rose sharply are
// set to 1. Nothing before the estimation has started; the first blocks of a delivery are dropped
// while the skip count owes them, the rest kept.
void RuxAppRendererAudioInfoUpdate(RuxAppRendererAudioInfo* info, const int32_t* speech,
                                   const int32_t* voiced, int32_t* activity, uint32_t flagCount,
                                   const int16_t* samples, uint32_t n, uint32_t blockLength);
// Copies n speech flags from the history, leaving out the newest five blocks. False, nothing
// copied, when n does not fit the history.
bool RuxAppRendererAudioInfoGetLatestSpkVadInfo(RuxAppRendererAudioInfo* info, int32_t* flags,
                                                int32_t n);

RuxAppCapturerAudioInfo* RuxAppCapturerAudioInfoConstruct(RuxAppCapturerAudioInfo* info,
                                                          uint32_t rate, uint32_t blockLength,
                                                          RuxAllocator* allocator);
void RuxAppCapturerAudioInfoDestruct(RuxAppCapturerAudioInfo* info);
void RuxAppCapturerAudioInfoReset(RuxAppCapturerAudioInfo* info);
// The per-frame microphone update: start and alignment, block statistics, delay search, coupling,
// floor gains and the delay outputs.
void RuxAppCapturerAudioInfoDelayEstimationUpdate(RuxAppCapturerAudioInfo* micInfo,
                                                  RuxAppRendererAudioInfo* spkInfo,
                                                  RuxAudioAesFrameAnalysis* frame);

// Pieces of the update, each under the locks its caller holds (micInfo's, then spkInfo's).
void RuxAppRendererAudioInfoXCorrUpdate_(RuxAppRendererAudioInfo* info, const int16_t* samples,
                                         uint32_t count);
void RuxAppCapturerAudioInfoXCorrUpdate_(RuxAppCapturerAudioInfo* info, const int16_t* samples,
                                         uint32_t count);
void RuxAppCapturerAudioInfoFillReference(RuxAppCapturerAudioInfo* micInfo,
                                          RuxAppRendererAudioInfo* spkInfo, int32_t blocks);
RuxAudioAesCorrelations RuxAppCapturerAudioInfoXCorrDelayEst(RuxAppCapturerAudioInfo* micInfo,
                                                             RuxAppRendererAudioInfo* spkInfo,
                                                             uint32_t blocks);
// Coarse delay histogram: counts t (ms) when 50 <= t <= 249 and keeps the estimate.
void RuxAppCapturerAudioInfoMicDelayEstUpdate2(RuxAppCapturerAudioInfo* micInfo, int32_t t);
// A coarse result (delay in decimated samples): counted when confident; answers the delay the fine
// search starts from (the stored estimate when not confident).
int32_t RuxAppCapturerAudioInfoCoarseResult(RuxAppCapturerAudioInfo* micInfo, float correlation,
                                            int32_t delay);
// Onset delay histogram: counts t (blocks) when 5 <= t <= 24 and answers the best bin, else 0.
int32_t RuxAppCapturerAudioInfoMicDelayEstUpdate(RuxAppCapturerAudioInfo* micInfo, int32_t t);
// Moves the coupling towards a measured candidate.
void RuxAppCapturerAudioInfoEchoCouplingUpdate(RuxAppCapturerAudioInfo* micInfo, float candidate,
                                               const RuxAudioAesCorrelations* correlations);
// Ends a microphone onset against the loudspeaker onset it answered: counts its delay and, for a
// delay of 5 to 24 blocks, updates the coupling; clears both onsets.
void RuxAppCapturerAudioInfoEndOnset(RuxAppCapturerAudioInfo* micInfo, RuxAudioAesMicOnset* onset,
                                     RuxAudioAesOnset* reference, float* candidate, float minEnergy,
                                     const RuxAudioAesCorrelations* correlations, const char* kind);
// The frame's last step on the floor gains: a lone block judged 0.01 or above between quiet ones
// is taken for leaked echo. judged: the decisions before the hang-over.
void RuxAppCapturerAudioInfoSettleFrameGains(RuxAppCapturerAudioInfo* micInfo, const float* judged,
                                             float* gains, uint32_t blocks);
// One block's noise floor step (E the block energy).
void RuxAppCapturerAudioInfoNoiseFloorUpdate(RuxAppCapturerAudioInfo* micInfo, float energy,
                                             bool speechOrActivity);

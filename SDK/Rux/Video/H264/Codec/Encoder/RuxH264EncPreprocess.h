#pragma once
// The encoder's input pre-processing: once per coded input frame, before the layers are coded, the
// frame is padded to whole macroblocks, filtered in time against the previous pre-processed
// picture while every macroblock of the top layer is measured, classified as static background,
// optionally smoothed in space, downscaled for the lower layers, and, for a lowest layer that
// searches hierarchically, turned into the downscaled pyramids on which that search runs.
//
// Ownership: the state below lives inside the encoder and is built with the encoder's pictures
// (RuxH264EncPreprocessConstruct_) and released with them. The caller's image is only read: the
// padding goes into the encoder's own pre-processing picture, never into the caller's planes,
// which may be capture buffers shared with others and need not extend past the configured size.
//
// Threads: RuxImagePreprocess_ runs on the picture entry's thread under the encoder lock and
// splits the work into one task per slice task record on the "Codec thread" pool; the tasks meet
// at barriers (a counter under the encoder's task lock and one semaphore per barrier), never take
// the encoder lock, and each writes only its own macroblocks' records and its own bands of rows.
// What one task reads of another's macroblocks is always read across a barrier, and the static-mark
// clean-up reads a snapshot of the marks, so the pictures, statistics and marks do not depend on
// the number of tasks or their timing; only the hierarchical vectors depend on the stripes.

#include "RuxH264CodecCommonFns_.h"
#include "RuxMutex.h"
#include "RuxTypes.h"

struct RuxH264Encoder;
struct RuxYuv420Image;

// Barriers of one pre-processing run: the seven of the phases and those between the downscaling
// steps and the static-mark passes of the layers.
#define RUX_H264_PRE_BARRIERS 20
// Reference pictures whose half-sample planes or pyramid levels one run may build.
#define RUX_H264_PRE_MAX_PENDING 48

// Per macroblock of the top layer, kept from picture to picture (12 bytes).
struct RuxH264EncMbStats
{
    uint8_t flags;    // bit 0 luma quiet, 1 U quiet, 2 V quiet, 3 analysed at a group start, 4 flat
    uint8_t bgLatch;  // 1 while latched as background
    uint16_t quietRun;   // consecutive quiet group starts
    uint32_t dcDiff;     // |luma sum - luma sum of the reference image| of the last analysis
    uint32_t busyCount;  // pictures since the macroblock was last background
};

struct RuxH264EncPreprocessState
{
    uint8_t ready;
    uint8_t imageValid[2];  // the pre-processing pictures (the encoder's pictures 1 and 2)
    // Per run, decided before the tasks start and read by all of them.
    const RuxYuv420Image* input;
    uint32_t referenceIndex;
    uint32_t outputIndex;
    uint32_t groupPosition;
    uint32_t filterLevel;
    uint8_t referenceValid;
    uint8_t temporalFilter;  // the blend runs (off for the thin top layer's dropped class)
    uint8_t lumaMapping;
    uint8_t marksPass;   // phase F runs
    uint8_t searchPass;  // phase G runs
    uint32_t nextBarrier;
    uint32_t barrierCount[RUX_H264_PRE_BARRIERS];
    RuxSemaphore barrier[RUX_H264_PRE_BARRIERS];
    uint32_t numBarriers;  // constructed
    uint8_t* marks;        // snapshot of the top layer's marks for the clean-up
    uint32_t marksCount;
    // Reference pictures still without half-sample planes, and parents of pyramid levels to build.
    RuxH264Picture* halfPelPending[RUX_H264_PRE_MAX_PENDING];
    uint32_t numHalfPelPending;
    RuxH264Picture* pyramidPending[RUX_H264_PRE_MAX_PENDING];
    uint32_t numPyramidPending;
};

// The semaphores and the snapshot of the marks, for the encoder's top layer size (the encoder's
// pictures and analysis arrays exist). 0, or 3 when memory or a semaphore cannot be had (what was
// taken is given back).
uint32_t RuxH264EncPreprocessConstruct_(RuxH264Encoder* x);
// Gives back what the constructor took; idempotent.
void RuxH264EncPreprocessDestruct_(RuxH264Encoder* x);

// Pre-processes one input frame whose layers are set up for the picture (picture entry), leaving
// each layer's source picture filled: the top layer's is a view on the encoder's pre-processing
// picture, padded to 16 x the top layer's macroblock counts (columns from the configured width on
// 128 when at least 8 are missing, else repeats of the last column; rows likewise). The image must
// hold at least the configured size; it is read and never written. Answers 0.
uint32_t RuxImagePreprocess_(RuxH264Encoder* x, const RuxYuv420Image* image);
// The body of one pre-processing task (its slice task record).
void RunImageProcessThread(void* task);

// The adaptive luma threshold of background detection from the histogram of 120 bins after the
// dcDiff of `count` macroblocks are added to it (the histogram is kept and may be scaled down):
// min(4 k + 32, 320), k from the first bin after the peak of bins 1..118 whose count falls below a
// fifth of the peak.
uint32_t RuxH264EncAdaptBkgThreshold_(uint32_t histogram[120], const RuxH264EncMbStats* stats,
                                      uint32_t count);

// ---- Block kernels of the temporal filter and the freeze (plain and SSE2 forms) ----

// Thresholds of one plane's filter; index 1 of each pair is used after a large DC change.
struct RuxH264PreFilterParams
{
    uint32_t dcThresh;
    uint32_t countThresh[2];
    uint32_t selectThresh[2];
    uint32_t blend;  // 0: the output is the source
};

struct RuxH264PreFilterResult
{
    uint32_t changed;   // samples whose change, limited to 127, exceeds the count threshold
    uint32_t sad;       // sum of |s - r|
    uint32_t dcDiff;    // |sum s - sum r|
    uint32_t activity;  // sum of |o(2i) - o(2i + 1)| over the output's horizontal pairs
};

// One size x size block (size 16 or 8) of source samples s against the reference r: the DC change
// picks the thresholds; each output sample is (7 s + 9 c + 8) >> 4, c = s when min(|s - r|, 127)
// exceeds the select threshold, else r (s itself without blending). The output may be the
// reference block; the source has its own pitch, reference and output share `pitch`.
typedef void (*RuxH264PreFilterBlockFn)(const uint8_t* src, uint32_t srcPitch,
                                        const uint8_t* reference, uint8_t* output, uint32_t pitch,
                                        uint32_t size, const RuxH264PreFilterParams* params,
                                        RuxH264PreFilterResult* result);
void RuxH264PreFilterBlockPlain(const uint8_t* src, uint32_t srcPitch, const uint8_t* reference,
                                uint8_t* output, uint32_t pitch, uint32_t size,
                                const RuxH264PreFilterParams* params,
                                RuxH264PreFilterResult* result);
void RuxH264PreFilterBlockSse2(const uint8_t* src, uint32_t srcPitch, const uint8_t* reference,
                               uint8_t* output, uint32_t pitch, uint32_t size,
                               const RuxH264PreFilterParams* params,
                               RuxH264PreFilterResult* result);

// Output sample = s when min(|s - r|, 127) > thresh, else r; size 16 or 8, as above.
typedef void (*RuxH264PreFreezeBlockFn)(const uint8_t* src, uint32_t srcPitch,
                                        const uint8_t* reference, uint8_t* output, uint32_t pitch,
                                        uint32_t size, uint32_t thresh);
void RuxH264PreFreezeBlockPlain(const uint8_t* src, uint32_t srcPitch, const uint8_t* reference,
                                uint8_t* output, uint32_t pitch, uint32_t size, uint32_t thresh);
void RuxH264PreFreezeBlockSse2(const uint8_t* src, uint32_t srcPitch, const uint8_t* reference,
                               uint8_t* output, uint32_t pitch, uint32_t size, uint32_t thresh);

// The forms selected at the encoder module's initialisation (the plain ones before).
extern RuxH264PreFilterBlockFn g_ruxH264PreFilterBlock;
extern RuxH264PreFreezeBlockFn g_ruxH264PreFreezeBlock;

#pragma once
// The slice tasks of the encoder and the "Codec thread" pool they run on.
//
// A layer picture is coded by n slice tasks at once, each owning a contiguous range of macroblock
// rows of the layer (its slice record); the same task records carry the input pre-processing
// split. n, every layer's slice records, the task records with their two work buffers and, for
// n >= 2, the pool are made whenever the layers are built and live until the next rebuild or the
// encoder's destruction; nothing of this is allocated per picture (the pool allocates one work
// item per queued task).
//
// Threads: the owner's thread builds and releases everything here under the encoder lock, with
// no picture running. While a picture runs, the owner's thread holds the encoder lock and waits on
// the hand-off semaphore, so a task must never take the encoder lock: the finished-task counter
// (and whatever else tasks share) is guarded by the encoder's separate task lock. The task flags
// the owner's packetiser reads from its delivery callback, on a task's thread, are atomics.

#include <atomic>

#include "RuxDataBuffer.h"
#include "RuxH264CodecCommonFns_.h"
#include "RuxH264EncCabacSlice.h"
#include "RuxH264MotionEstimation.h"
#include "RuxThreadPool.h"

struct RuxH264Encoder;
struct sqLyrData;

#define RUX_H264_MAX_SLICE_TASKS 32
#define RUX_H264_TASK_QUEUE_SIZE 256
#define RUX_H264_TASK_FILTER_WORK_SIZE 1096

// Lends a buffer for one NAL unit of slice task `task`; *size receives its capacity.
typedef RuxDataBuffer* (*RuxH264EncOutputBufferCallback)(uint32_t task, uint32_t* size,
                                                         void* userData);
// Hands a filled buffer back.
typedef void (*RuxH264EncDeliveryCallback)(uint32_t task, RuxDataBuffer* buffer, void* userData);

struct RuxH264EncSlice;
// Decides, codes and reconstructs macroblock mbIndex of the slice (RuxTransQuantReconBaseLyr).
typedef void (*RuxH264EncMbCoderFn)(sqLyrData* layer, RuxH264EncSlice* slice, uint32_t mbIndex,
                                    bool refresh);

// One slice task's record in one layer (the layer's sliceList holds n of them, allocated zeroed).
// The slice and macroblock loop adds its own state.
struct RuxH264EncSlice
{
    RuxH264SliceContext context;  // macroblock work buffers and the inverse transform
    int64_t startTime;            // monotonic nanoseconds: when the task was started
    int64_t duration;             // how long it ran; kept for the load balancing
    uint32_t byteCount;
    uint32_t bitCount;
    uint32_t qpSum;
    uint32_t maxSliceSize;
    uint32_t firstMb;  // the task's range, inclusive
    uint32_t lastMb;
    uint32_t numMbsDone;
    // The slice loop's state.
    uint8_t skipPicture;  // per layer picture: the range goes out as skipped macroblocks
    uint8_t sliceQp;      // the layer's frame QP, which the slice header codes
    // The QP mb_qp_delta is coded against. The macroblock coder leaves its own choice in the
    // context's qp, so the loop hands the writers this copy instead.
    uint8_t runningQp;
    uint16_t snapshotSkipRun;
    RuxMEContext me;  // set up per slice for the motion search of the layer's picture
    RuxH264EncCabacSlice cabac;
    // The state before the current macroblock, to take it back: the writer, the byte it was
    // filling (the emulation-prevention pass of the taken-back bytes may have moved it), the skip
    // run still to be written, qpSum, and under CABAC the engine.
    RuxBitstream snapshot;
    uint8_t snapshotByte;
    uint32_t snapshotQpSum;
    RuxH264CabacEncoder snapshotEngine;
    RuxBitstream writerSnapshot;  // where the CAVLC writer reports its own, which is not used
    RuxH264EncMbCoderFn mbCoder;  // null: the base-layer coder; tests put a scripted one here

    // The macroblock coder's work areas.
    alignas(16) int16_t recResY[256];      // luma residual of the current macroblock, rows of 16
    alignas(16) int16_t resIntra4x4[256];  // intra 4x4 residual coded inside the decision
    uint8_t intraFlags4x4[16];      // per 4x4 block: the flags it was decided with from the source
    uint8_t transform8x8Permitted;  // set per macroblock; cleared for sub-8x8 partitions
    uint32_t intraCodingMode;       // this task's copy of the picture's intra coding mode
    // Set when a refinement changed a vector the macroblock inherited from the layer below.
    uint8_t mvChanged;
    // The vector differences of the current macroblock in the layout of the motion context's
    // vector cache, entered by the motion record update beside the vectors.
    RuxH264MvCache mvdCache;
};

struct RuxH264EncSliceTask
{
    int32_t priority;
    uint32_t index;  // the first argument of both output callbacks
    std::atomic<uint8_t> firstSlice;
    std::atomic<uint8_t> rangeFinished;
    RuxH264Encoder* encoder;
    // Per picture, written by the picture driver before the task runs.
    sqLyrData* layer;
    RuxH264EncSlice* slice;
    uint8_t startCodes;
    std::atomic<uint32_t> layerIndex;
    RuxH264EncOutputBufferCallback outputBuffer;
    RuxH264EncDeliveryCallback deliver;
    void* userData;
    uint32_t status;  // how the task's last layer picture ended: 0, or why its range stopped
    // The pre-processing split: the lowest layer's macroblocks of this task (set before every
    // picture) and its band of rows of the input picture (luma rows, lastRow excluded).
    uint32_t firstMb;
    uint32_t lastMb;
    uint32_t firstRow;
    uint32_t lastRow;
    uint8_t* lineBuffer;  // (W + 96) x 4 bytes, W the top layer's width in samples
    uint32_t lineBufferSize;
    uint8_t* filterBuffer;  // the spatial filter's work area
};

// n for `numThreads` over a first layer `heightMbs` macroblock rows high, and the pre-processing
// row count r of the first layer. 0, or 1 for a thread count of 0 or above 32.
uint32_t RuxH264EncChooseNumSlices_(uint32_t numThreads, uint32_t heightMbs, uint32_t* n,
                                    uint32_t* rows);
// Contiguous ranges of whole rows, the last slice taking the remaining rows.
void RuxH264EncSetSliceRanges_(RuxH264EncSlice* slices, uint32_t n, uint32_t mbWidth,
                               uint32_t numMbs);

// Chooses n and builds every layer's slice records, the task records' buffers and, for n >= 2,
// the pool. 0; 1 for a thread count of 0 or above 32; 13 for a layer above the first that is not
// one-to-two; 3 when memory runs out (everything taken is given back first).
uint32_t RuxH264EncSliceTasksConstruct_(RuxH264Encoder* x);
// Gives back what the constructor took, also after a failed construction; idempotent.
void RuxH264EncSliceTasksDestruct_(RuxH264Encoder* x);

// Runs fn once per task record, on the pool for n >= 2 (on the calling thread when an item cannot
// be queued), and returns when every task has called RuxH264EncTaskFinished_. The caller holds the
// encoder lock; fn must not take it.
void RuxH264EncRunTasks_(RuxH264Encoder* x, RuxThreadPoolFunction fn);
// The last step of every task body.
void RuxH264EncTaskFinished_(RuxH264Encoder* x);

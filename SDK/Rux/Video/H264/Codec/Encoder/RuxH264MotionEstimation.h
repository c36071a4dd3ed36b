#pragma once
// The motion cost model of the encoder and the per-slice block-matching context. Every motion
// search ranks a candidate vector by J = SAD + lambda * (b(dx) + b(dy)): the SAD of the current
// block against the displaced reference block, and the se(v) code lengths of the vector
// difference against the predicted vector, in quarter luma samples. A candidate replaces the best
// so far only when its cost is strictly lower, so of equal costs the first evaluated stays.
//
// Each slice task owns one context and uses it without locks; the reference pictures, the current
// picture, the layer's vector bounds and the two tables are read-only while a search runs.
// Nothing here allocates. Vectors are pairs of signed 16-bit components (x, y).
//
// Block shapes by kernel index: 0 16x16, 1 16x8, 2 8x16, 3 8x8, 4 8x4, 5 4x8, 6 4x4.

#include <bit>

#include "RuxH264MvPred.h"
#include "RuxTypes.h"

struct RuxH264EncSlice;
struct RuxH264MbAnalysis;
struct RuxH264MbInfo;
struct RuxH264Picture;
struct sqLyrData;

// Motion lambda by macroblock QP 0..51; the intra decision uses the same weights.
extern const int32_t RuxMELambdaTable[52];

// Largest vector difference component the callers produce, in quarter samples.
constexpr int32_t kRuxMEMaxMvd = 1535;
// se(v) code length by vector difference: entry kRuxMEMaxMvd + d for d in -1535..1535.
extern const uint8_t (&RuxMEMvBits)[2 * kRuxMEMaxMvd + 1];

// b(d): the bits of one vector difference component. Differences beyond the table (a vector
// far from its prediction at a picture edge) take the same formula instead of reading past it.
inline uint32_t RuxMEBits(int32_t d)
{
    if (d >= -kRuxMEMaxMvd && d <= kRuxMEMaxMvd)
        return RuxMEMvBits[kRuxMEMaxMvd + d];
    const uint32_t codeNum = d > 0 ? 2 * static_cast<uint32_t>(d) - 1
                                   : 2 * static_cast<uint32_t>(-static_cast<int64_t>(d));
    return 2 * static_cast<uint32_t>(std::bit_width(codeNum + 1)) - 1;
}

// The 16x16 SAD under which a static or early-skipped macroblock is taken as P_Skip, by QP.
extern const uint32_t RuxMESkipThresholdTable[52];

constexpr uint32_t kRuxMENumShapes = 7;
constexpr int32_t kRuxMEMaxCandidates = 10;

struct RuxMEContext;

// Slot 0..6: SAD of (block, block pitch, reference, reference pitch) over the shape.
typedef uint32_t (*RuxMESadFn)(const uint8_t* block, uint32_t blockPitch, const uint8_t* reference,
                               uint32_t referencePitch);
// Slot 7, the whole-sample search: from start (whole samples, cost startCost) over the window
// xmin..xmax, ymin..ymax around it; the best vector in whole samples and its cost.
typedef uint32_t (*RuxMEIntSearchFn)(RuxMEContext* context, const int16_t pmv[2], int16_t result[2],
                                     uint32_t kernel, int32_t lambda, const int16_t start[2],
                                     uint32_t startCost, int32_t xmin, int32_t xmax, int32_t ymin,
                                     int32_t ymax);
// Slot 8, the sub-sample refinement of a quarter-sample start vector; the best cost.
typedef uint32_t (*RuxMESubPelSearchFn)(RuxMEContext* context, const int16_t start[2],
                                        int16_t result[2], uint32_t startCost, int32_t pmvX,
                                        int32_t pmvY, uint32_t kernel, int32_t lambda);
// Slot 9, the enhancement-layer quarter-sample refinement; the vector is refined in place.
typedef uint32_t (*RuxMEQPelRefineFn)(RuxMEContext* context, int16_t mv[2], uint32_t startCost,
                                      uint32_t kernel, int32_t lambda);

struct RuxMEKernels
{
    RuxMESadFn sad[kRuxMENumShapes];
    RuxMEIntSearchFn intSearch;
    RuxMESubPelSearchFn subPelSearch;
    RuxMEQPelRefineFn qpelRefine;
};

// One per slice record; result and predicted vectors in quarter samples, candidates and the
// search range in whole samples.
struct RuxMEContext
{
    int16_t mv16x16[4][2];  // one vector, once per 8x8 quadrant
    int16_t mv16x8[4][2];   // upper, upper, lower, lower
    int16_t mv8x16[4][2];   // left, right, left, right (by quadrant)
    int16_t mvPSkip[4][2];
    int16_t mv8x8[4][4][2];  // by quadrant, then its 4x4 blocks
    int16_t mv8x4[4][4][2];
    int16_t mv4x8[4][4][2];
    int16_t mv4x4[16][2];
    int16_t pmv16x16[2];
    int16_t pmv16x8[2][2];
    int16_t pmv8x16[2][2];
    int16_t pmv8x8[4][2];
    int16_t pmv4x4[16][2];
    uint8_t refIdx[4];
    // Top-left sample of the reference block in the full-sample plane, the horizontal, vertical
    // and centre half-sample planes.
    const uint8_t* refBlock[4];
    uint32_t refPitch;
    const uint8_t* curBlock;
    uint32_t curPitch;
    uint32_t maxDiamondRounds;
    uint32_t halfPelEnabled;
    uint32_t quarterPelEnabled;
    int32_t searchRangeX;
    int32_t searchRangeY;
    alignas(16) uint8_t averageBuffer[256];  // rows of 16
    int16_t clampedPSkipMv[2];
    // The bounded inherited vectors of an enhancement macroblock's partitions, each at the 4x4
    // block the partition starts at (block-index order).
    int16_t clampedMv[16][2];
    int16_t candidates[kRuxMEMaxCandidates][2];
    int32_t numCandidates;
    RuxMEKernels kernels;
    uint32_t cost16x16;
    uint32_t cost16x8[2];
    uint32_t cost8x16[2];
    uint32_t cost8x8[4];
    uint32_t cost8x4[16];  // by 4x4 block index of the sub-block's first block
    uint32_t cost4x8[16];
    uint32_t cost4x4[16];
    // Whole-sample vector bounds of the current block (RuxMESetCurrentBlock_): the diamond search
    // evaluates (ix, iy) only when minX <= ix, ix + width <= edgeX, minY <= iy and
    // iy + height <= edgeY, so that it never reads past the padded reference planes.
    int32_t blockMinX;
    int32_t blockEdgeX;
    int32_t blockMinY;
    int32_t blockEdgeY;
    // Vector prediction of the macroblock being decided: the neighbours' motion
    // (RuxH264LoadMbNeighboursL0) and the macroblock's own blocks as the searches settle them.
    RuxH264MvCache mvCache;
    RuxH264RefIdxCache refIdxCache;
};

// Prepares the context for one picture of the layer: kernels of its "me method", search range,
// refinement switches (both off for a range of (0, 0)), large-diamond rounds and the pitches of
// the current picture and of reference picture 0 (left 0 while list 0 is empty).
void RuxMESetupSlice_(const sqLyrData* layer, RuxMEContext* context);
// Slot 7 full search for method 0, the diamond search for methods 1 and 2 (which install the
// same kernels); slot 8 the matching sub-sample refinement; slot 9 the quarter-sample diamond.
void RuxMEInstallKernels_(RuxMEContext* context, uint32_t meMethod);
// Points at the block (xOffset, yOffset) samples inside the macroblock of the layer's source
// picture, and sets the block's whole-sample vector bounds from the layer's full-sample bound
// tables (no bounds where the layer has none).
void RuxMESetCurrentBlock_(RuxMEContext* context, const sqLyrData* layer, const RuxH264MbInfo* mb,
                           uint32_t xOffset, uint32_t yOffset);
// Points the four reference block pointers into reference picture refList[refIndex] (which must
// have its half-sample planes) at the block inside the macroblock.
void RuxMESetReferenceBlock_(RuxMEContext* context, RuxH264Picture* const* refList,
                             const RuxH264MbInfo* mb, uint32_t refIndex, uint32_t xOffset,
                             uint32_t yOffset);

inline void RuxMEClearCandidates_(RuxMEContext* context)
{
    context->numCandidates = 0;
}
// Adds the whole-sample form of a quarter-sample candidate, clamped to the macroblock's vector
// bounds, unless the candidate is (0, 0) or equal to refMv, its whole-sample pair is listed
// already, or the list is full.
void RuxMEAddCandidate_(RuxMEContext* context, const sqLyrData* layer, const int16_t refMv[2],
                        const int16_t candidate[2], uint32_t mbX, uint32_t mbY);
// Offers the vector of the first neighbour block the mask names (bits 0x01 .. 0x80: left blocks 5
// and 13, right 0 and 8, upper 10 and 14, lower 0 and 4), right and lower ones only where the
// layer below coded the co-located macroblock as inter (or there is no layer below). The caller
// sets only bits of neighbours inside the picture. refMv is the vector a candidate must differ
// from (null: the context's 16x16 prediction). A neighbour is read as RuxMENeighbourMvs_ gives
// it. 1 when a neighbour was offered.
uint32_t RuxMEAddNeighbourCandidate_(RuxMEContext* context, const sqLyrData* layer,
                                     const RuxH264EncSlice* slice, const RuxH264MbInfo* mb,
                                     uint32_t mask, const int16_t* refMv = nullptr);
// The sixteen vectors of macroblock `index` of the layer as the slice's task may read them while
// the other tasks run: the record itself inside the task's range, outside it the copy of the
// inherited vectors taken before the tasks started (the record where the layer keeps no copy).
const int16_t (*RuxMENeighbourMvs_(const sqLyrData* layer, const RuxH264EncSlice* slice,
                                   uint32_t index))[2];
// The cheapest of the zero vector, the rounded predicted vector (when it reaches a whole sample)
// and the listed candidates; the start vector in whole samples and its cost.
uint32_t RuxMESelectStartPoint_(RuxMEContext* context, const sqLyrData* layer,
                                const RuxH264EncSlice* slice, const int16_t pmv[2],
                                int16_t start[2], uint32_t kernel, int32_t lambda);
// The 16x16 form that takes the zero-vector and hierarchical-vector SADs from the pre-analysis.
uint32_t RuxMESelectStartPointHme_(RuxMEContext* context, const sqLyrData* layer,
                                   const RuxH264EncSlice* slice, const RuxH264MbAnalysis* analysis,
                                   const int16_t pmv[2], int16_t start[2], int32_t lambda);

// ---- Whole-sample searches (slot 7) ----
// Both answer the best cost and write the best whole-sample vector to result; a candidate wins
// only when strictly cheaper than the best so far.

// Every start + (dx, dy), dx from xmin to xmax (outer), dy from ymin to ymax (inner). The window
// is the caller's: it must keep the block inside the padded reference planes.
uint32_t RuxMEFullSearch_(RuxMEContext* context, const int16_t pmv[2], int16_t result[2],
                          uint32_t kernel, int32_t lambda, const int16_t start[2],
                          uint32_t startCost, int32_t xmin, int32_t xmax, int32_t ymin,
                          int32_t ymax);
// Up to maxDiamondRounds rounds of the large diamond, each after the first testing only the
// points the last move opened, then the small diamond around the best; nothing at all with no
// rounds. Ignores the window; skips every point outside the block's vector bounds.
uint32_t RuxMEDiamondSearch_(RuxMEContext* context, const int16_t pmv[2], int16_t result[2],
                             uint32_t kernel, int32_t lambda, const int16_t start[2],
                             uint32_t startCost, int32_t xmin, int32_t xmax, int32_t ymin,
                             int32_t ymax);

// ---- Sub-sample refinement (slots 8 and 9) and the partition fetch ----
// Vectors in quarter samples. A half-grid position (both components even) is read from one of
// the reference's four planes; a quarter position is the rounded mean of two plane samples as
// ITU-T H.264 8.4.2.2.1 derives it.

// Candidate (mvX, mvY) on the half grid, charged against (pmvX, pmvY); taken into *bestCost and
// best when strictly cheaper (answer 1). Both components odd is a programming error.
uint32_t RuxMEHPelSearchOneBlk_(RuxMEContext* context, uint32_t* bestCost, uint32_t kernel,
                                int32_t lambda, int32_t pmvX, int32_t pmvY, int32_t mvX,
                                int32_t mvY, int16_t best[2]);
// Any quarter position: interpolated into the context's averaging buffer unless both components
// are even.
uint32_t RuxMEQPelSearchOneBlk_(RuxMEContext* context, uint32_t* bestCost, uint32_t kernel,
                                int32_t lambda, int32_t pmvX, int32_t pmvY, int32_t mvX,
                                int32_t mvY, int16_t best[2]);
// The SAD at (mvX, mvY); *cost receives SAD plus the bit charge. Both odd is a programming error
// for the half-grid form.
uint32_t RuxMECalculateHPelCost_(RuxMEContext* context, int32_t mvX, int32_t mvY, int32_t pmvX,
                                 int32_t pmvY, uint32_t* cost, uint32_t kernel, int32_t lambda);
uint32_t RuxMECalculateQPelCost_(RuxMEContext* context, int32_t mvX, int32_t mvY, int32_t pmvX,
                                 int32_t pmvY, uint32_t* cost, uint32_t kernel, int32_t lambda);
// Slot 8 for method 0: the 3x3 half-sample square around the start, then the 3x3 quarter square
// around its best, each stage only when enabled in the context. Answers the best cost.
uint32_t RuxMESubPelFullSearch_(RuxMEContext* context, const int16_t start[2], int16_t result[2],
                                uint32_t startCost, int32_t pmvX, int32_t pmvY, uint32_t kernel,
                                int32_t lambda);
// Slot 8 for methods 1 and 2: a half-sample cross plus the two corners beside its winner, then the
// same at quarter samples.
uint32_t RuxMESubPelCrossSearch_(RuxMEContext* context, const int16_t start[2], int16_t result[2],
                                 uint32_t startCost, int32_t pmvX, int32_t pmvY, uint32_t kernel,
                                 int32_t lambda);
// Slot 9: quarter-sample small diamonds charged against the start vector, at most eight rounds;
// mv is refined in place.
uint32_t RuxMEQPelDiamondRefine_(RuxMEContext* context, int16_t mv[2], uint32_t startCost,
                                 uint32_t kernel, int32_t lambda);
// The luma prediction of a partition of shape `kernel` at quarter-sample vector mv: planes are
// the full-sample and the three half-sample planes at the partition's top-left sample, all with
// `pitch`. Exactly the prediction of ITU-T H.264 8.4.2.2.1.
void RuxMEFetchPartition_(const uint8_t* const planes[4], uint32_t pitch, const int16_t mv[2],
                          uint8_t* destination, uint32_t destinationPitch, uint32_t kernel);
// Refines every partition of the macroblock's type (mb->partition, mb->sub_mb_type) from its
// whole-sample result, merges 4x4 quadrants whose vectors allow it, lowers *bestCost to the
// refined cost when cheaper and turns the macroblock into P_L0_16x16 with the P_Skip predicted
// vector when pSkipCost is cheaper still. Answers the refined cost of the type.
uint32_t RuxMESubPelSearchAllPartition_(RuxMEContext* context, const sqLyrData* layer,
                                        const RuxH264EncSlice* slice, RuxH264MbInfo* mb,
                                        RuxH264Picture* const* refList, int32_t lambda,
                                        uint32_t* bestCost, uint32_t pSkipCost);
// The P_Skip prediction of the macroblock: mvPSkip[0] (set by the caller) bounded to the
// macroblock's vector bounds into clampedPSkipMv, its luma fetched into the averaging buffer.
// Answers the luma SAD; *chromaCost receives the two chroma 8x8 SADs when chroma is set, else 0.
uint32_t RuxMEPSkipCost_(RuxMEContext* context, const sqLyrData* layer,
                         const RuxH264EncSlice* slice, const RuxH264MbInfo* mb,
                         RuxH264Picture* const* refList, uint32_t chroma, uint32_t* chromaCost);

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

// b(d): the bits of one vector difference component; d within +-1535.
inline uint32_t RuxMEBits(int32_t d)
{
    return RuxMEMvBits[kRuxMEMaxMvd + d];
}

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
};

// Prepares the context for one picture of the layer: kernels of its "me method", search range,
// refinement switches (both off for a range of (0, 0)), large-diamond rounds and the pitches of
// the current picture and of reference picture 0 (left 0 while list 0 is empty).
void RuxMESetupSlice_(const sqLyrData* layer, RuxMEContext* context);
// Methods 1 and 2 install the same kernels. The searches of slots 7 to 9 are not installed yet.
void RuxMEInstallKernels_(RuxMEContext* context, uint32_t meMethod);
// Points at the block (xOffset, yOffset) samples inside the macroblock of the layer's source
// picture.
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
// sets only bits of neighbours inside the picture. 1 when a neighbour was offered.
uint32_t RuxMEAddNeighbourCandidate_(RuxMEContext* context, const sqLyrData* layer,
                                     const RuxH264EncSlice* slice, const RuxH264MbInfo* mb,
                                     uint32_t mask);
// The cheapest of the zero vector, the rounded predicted vector (when it reaches a whole sample)
// and the listed candidates; the start vector in whole samples and its cost.
uint32_t RuxMESelectStartPoint_(RuxMEContext* context, const sqLyrData* layer,
                                const RuxH264EncSlice* slice, const int16_t pmv[2],
                                int16_t start[2], uint32_t kernel, int32_t lambda);
// The 16x16 form that takes the zero-vector and hierarchical-vector SADs from the pre-analysis.
uint32_t RuxMESelectStartPointHme_(RuxMEContext* context, const sqLyrData* layer,
                                   const RuxH264EncSlice* slice, const RuxH264MbAnalysis* analysis,
                                   const int16_t pmv[2], int16_t start[2], int32_t lambda);

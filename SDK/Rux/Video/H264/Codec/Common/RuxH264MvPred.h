#pragma once
// List-0 motion-vector prediction (P_Skip, median and directional forms) from neighbour caches,
// the loading of those caches from the macroblock records, and explicit weighted prediction of
// one macroblock. Encoder and decoder predict identically; only list 0 exists (no B slices).
// Nothing allocates, nothing locks: one slice thread owns its caches.

#include <cstdint>

#include "RuxH264CodecCommonFns_.h"

// Motion of the macroblock and its neighbours in quarter samples: row 0 the row above, column 0
// the column to the left, block (x, y) at row y + 1, column x + 1; row 0 column 5 is the
// top-right macroblock's bottom-left block.
typedef int16_t RuxH264MvCache[5][6][2];
// Reference indexes per 8x8 block in the same frame: row 0 the top-left, top (two) and top-right
// neighbours, rows 1 and 2 the left neighbour and the macroblock's own blocks; column 3 of rows 1
// and 2 is -2. -2: not available, -1: available without list-0 motion (intra).
typedef int16_t RuxH264RefIdxCache[3][4];

enum
{
    RUX_H264_REF_UNAVAILABLE = -2,
    RUX_H264_REF_INTRA = -1,
};

// Predicted vector of the partition whose top-left 4x4 block is block4 (raster in its 8x8 block)
// of 8x8 block block8 (raster). shape 1: 16x8, 2: 8x16, anything else general. widthCode: 0 for
// 4-sample, 1 for 8-sample partitions (16x8 fixes its own C).
void RuxH264PredictMvPartition(const RuxH264MvCache mvCache, const RuxH264RefIdxCache refIdxCache,
                               uint32_t shape, int32_t refIdx, uint32_t block8, uint32_t block4,
                               uint32_t widthCode, int16_t out[2]);
// Predicted vector of a 16x16 partition.
void RuxH264PredictMvMedian(const RuxH264MvCache mvCache, const RuxH264RefIdxCache refIdxCache,
                            int32_t refIdx, int16_t out[2]);
// The P_Skip vector; mbFlags are the macroblock's availability bits.
void RuxH264PredictMvPSkip(const RuxH264MvCache mvCache, const RuxH264RefIdxCache refIdxCache,
                           uint32_t mbFlags, int16_t out[2]);
// Fills both caches for the macroblock whose record `record` points at (records in raster order,
// the neighbours at -1, -widthMbs, -widthMbs + 1, -widthMbs - 1); the macroblock's own entries
// start at zero.
void RuxH264LoadMbNeighboursL0(const RuxH264MbInfo* record, uint32_t mbFlags, uint32_t widthMbs,
                               RuxH264MvCache mvCache, RuxH264RefIdxCache refIdxCache);

// The neighbour context of one macroblock for the CABAC parser and writer: the list-0 caches,
// the motion-vector differences and the reference indexes as the ref_idx contexts see them, and
// the neighbour terms of ITU-T H.264 9.3.3.1.1 from the left (A) and top (B) macroblocks. A
// condTermFlag of a missing neighbour is 0 here; the intra coded_block_flag rule that makes it 1
// is the parser's and writer's.
struct RuxH264MbNeighbourContext
{
    RuxH264MvCache mvCache;
    RuxH264RefIdxCache refIdxCache;
    RuxH264MvCache mvdCache;
    // As refIdxCache, but 0 for an 8x8 block whose motion came from the base layer and for a
    // skipped left or top macroblock.
    RuxH264RefIdxCache refIdxCtxCache;
    uint8_t mbSkipCtx;            // mb_skip_flag: A + B
    uint8_t mbTypeICtx;           // mb_type of I slices: A + B
    uint8_t intraChromaPredCtx;   // intra_chroma_pred_mode: A + B
    uint8_t cbpLumaLeft[2];       // condTermFlagA of the left 8x8 blocks, rows 0 and 1
    uint8_t cbpLumaTop[2];        // condTermFlagB of the top 8x8 blocks, columns 0 and 1
    uint8_t cbpChromaCtx[2];      // coded_block_pattern chroma bins 0 and 1: A + 2B (+ 4)
    uint8_t lumaDcCbfCtx;         // coded_block_flag of Intra16x16 DC: A + 2B
    uint8_t chromaDcCbfCtx[2];    // Cb DC, Cr DC: A + 2B
    uint8_t lumaCbfLeft[4];       // coded_block_flag of the left neighbour's blocks, rows 0..3
    uint8_t lumaCbfTop[4];        // of the top neighbour's blocks, columns 0..3
    uint8_t chromaCbfLeft[2][2];  // [Cb, Cr][row]
    uint8_t chromaCbfTop[2][2];   // [Cb, Cr][column]
};

// RuxH264LoadMbNeighboursL0 plus the CABAC caches and neighbour terms above.
void RuxH264LoadMbNeighbours(const RuxH264MbInfo* record, uint32_t mbFlags, uint32_t widthMbs,
                             RuxH264MbNeighbourContext* context);

// The list-0 prediction weight table of a slice; reference indexes 0..15.
struct RuxH264PredWeightTable
{
    uint16_t lumaLog2WeightDenom;
    uint16_t chromaLog2WeightDenom;
    uint8_t lumaWeightFlags[16];
    int16_t lumaWeight[16];
    int16_t lumaOffset[16];
    uint8_t chromaWeightFlags[16];
    int16_t chromaWeight[16][2];  // Cb, Cr
    int16_t chromaOffset[16][2];
};

// Weights one 8x8 luma block / one 4x4 Cb and one 4x4 Cr block in place with entry refIdx:
// s -> Clip1(((s * w + 2^(logWD - 1)) >> logWD) + o), or Clip1(s * w + o) when logWD is 0.
void RuxH264WeightLuma8x8(const RuxH264PredWeightTable* table, int32_t refIdx, uint8_t* block,
                          uint32_t pitch);
void RuxH264WeightChroma4x4(const RuxH264PredWeightTable* table, int32_t refIdx, uint8_t* cbBlock,
                            uint8_t* crBlock, uint32_t pitch);
// The same on 16-bit lanes (saturating sums, shift, clip): equal to the portable forms for weights
// and offsets in -128..127 and logWD 0..7. The chroma form needs only what SSE2 brought to SSE's
// registers.
void RuxH264WeightLuma8x8Sse2(const RuxH264PredWeightTable* table, int32_t refIdx, uint8_t* block,
                              uint32_t pitch);
void RuxH264WeightChroma4x4Sse(const RuxH264PredWeightTable* table, int32_t refIdx,
                               uint8_t* cbBlock, uint8_t* crBlock, uint32_t pitch);
// Weights each 8x8 quadrant whose reference index (refIdx4, raster) has weights: luma when its
// luma flag is set, chroma when its chroma flag is set (the vector forms).
void RuxH264WeightMacroblock(const RuxH264PredWeightTable* table, const int8_t refIdx4[4],
                             uint8_t* luma, uint32_t lumaPitch, uint8_t* cb, uint8_t* cr,
                             uint32_t chromaPitch);

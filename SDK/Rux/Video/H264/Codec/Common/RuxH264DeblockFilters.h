#pragma once
// The threshold tables and the per-line sample filters of the in-loop deblocking filter (ITU-T
// H.264 8.7.2.2 to 8.7.2.4) for 8-bit samples. Encoder and decoder filter their reference pictures
// with these, so every result is exact. Nothing allocates, nothing locks.

#include <cstddef>
#include <cstdint>

#include "RuxH264CodecCommonFns_.h"

// alpha' and beta' by indexA / indexB (0..51).
extern const uint8_t kRuxH264DeblockAlpha[52];
extern const uint8_t kRuxH264DeblockBeta[52];
// t'C0 by indexA: the columns for bS 1, 2 and 3, then 0, so [indexA][(bS - 1) & 3] needs no test
// on bS (0 and 4 read the zero column).
extern const uint8_t kRuxH264DeblockTc0[52][4];

// One line across an edge: q0 points at the first sample after the edge, `step` is the distance
// between successive samples of the line (1 across a vertical edge, the pitch across a horizontal
// one). With bS 0 no sample is read. Nothing changes unless bS > 0, |p0 - q0| < alpha, |p1 - p0| <
// beta and |q1 - q0| < beta.
void RuxH264FilterLumaLine(uint8_t* q0, ptrdiff_t step, uint32_t bS, int32_t alpha, int32_t beta,
                           int32_t tc0);
void RuxH264FilterChromaLine(uint8_t* q0, ptrdiff_t step, uint32_t bS, int32_t alpha, int32_t beta,
                             int32_t tc0);

// The scan orders of one direction: for each position (vertical: 4 x column + row, horizontal:
// 4 x row + column) the 4x4 block index, its 8x8 index and its index inside the 8x8 block.
extern const uint8_t kRuxH264DeblockVerticalOrder[3][16];
extern const uint8_t kRuxH264DeblockHorizontalOrder[3][16];

// Boundary strengths of internal edges 1..3 of `mb` in one direction, four segments each,
// edge-major. Intra 3; I_BL with spatial mode 1 from the coefficient flags (1 or 0), else 3;
// inter 2 for coefficients (residual ones under residual prediction), then 1 for a motion or
// reference difference unless the macroblock is one partition.
void RuxH264DeblockInternalBs(const RuxH264MbInfo* mb, const uint8_t* blockOrder,
                              const uint8_t* order8x8, const uint8_t* subOrder, uint8_t vertical,
                              int32_t spatialMode, uint8_t bS[12]);

// The same on 128-bit vectors, what the filter calls. It knows the two scan orders from `vertical`
// and reads no order table.
void RuxH264DeblockInternalBsSse2(const RuxH264MbInfo* mb, const uint8_t* blockOrder,
                                  const uint8_t* order8x8, const uint8_t* subOrder,
                                  uint8_t vertical, int32_t spatialMode, uint8_t bS[12]);

// Boundary strengths of the four segments of q's macroblock edge (left when vertical, else top)
// with p its neighbour across that edge. Intra on either side 4, except with spatial mode 1
// beside I_BL; two inter macroblocks 2 for coefficients, then 1 for a motion or reference
// difference (single-partition pairs compare their first blocks only).
void RuxH264DeblockMbEdgeBs(const RuxH264MbInfo* p, const RuxH264MbInfo* q, bool vertical,
                            int32_t spatialMode, uint8_t bS[4]);

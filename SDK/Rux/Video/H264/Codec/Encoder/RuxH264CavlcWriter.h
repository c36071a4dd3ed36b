#pragma once
// The CAVLC residual block writer: one block of quantised levels, read in raster order through
// its zig-zag scan, written as coeff_token, trailing-one signs, levels, total_zeros and run_before
// with the shared code tables. Runs on the slice thread that owns the bit stream; no state, no
// allocation. Preconditions (the macroblock writer's own values) end the program through the
// assertion handler; a bit stream too small for the block sets its overflow mark.

#include "RuxBitstream.h"

// coefficients: the block's top-left level (for an 8x8 quarter, the 8x8 block's); stride in
// levels; idxFirst / idxLast: the scan positions coded (0..15, 1..15 for AC blocks, 0..3 for
// chroma DC); idxNc: the coeff_token class 0..4; totalCoeff receives TotalCoeff; with is8x8 the
// block is quarter `quarter` of an 8x8 block (scan positions 4k + quarter). Answers the bits
// written.
uint32_t RuxPutResidualBlockCavlc(RuxBitstream* bs, const int16_t* coefficients, uint32_t stride,
                                  uint32_t idxFirst, uint32_t idxLast, uint32_t idxNc,
                                  uint8_t* totalCoeff, bool is8x8, uint32_t quarter);

// One levelCode as level_prefix and level_suffix at suffixLength 0..6; answers the bits written.
uint32_t RuxPutLevelCodeCavlc(RuxBitstream* bs, uint32_t levelCode, uint32_t suffixLength);

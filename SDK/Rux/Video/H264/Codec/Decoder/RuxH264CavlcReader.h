#pragma once
// The CAVLC residual block reader: one block's coeff_token, trailing-one signs, levels,
// total_zeros and run_before, read from the slice's bounded bit stream with the shared code
// tables, the levels written into zeroed raster storage through the block's scan. Runs on the
// thread that owns the bit stream; no state, no allocation.
// Damaged data never moves the reader outside its buffer: bits past the end read as 0 and set
// the bit stream's overrun mark, a level_prefix above 19 (more than any 8-bit stream can use)
// ends the block with result 0, and every run of zero bits is bounded.

#include "RuxBitstream.h"

// Arguments as the writer's; tableClass is the coeff_token class 0..4. totalCoeff receives
// TotalCoeff as coded (before limiting it to the block's size). Answers the bits the block took,
// or 0 for an invalid total_zeros code or level_prefix (the caller gives up the macroblock).
uint32_t RuxGetResidualBlockCavlc(RuxBitstream* bs, int16_t* coefficients, uint32_t stride,
                                  uint32_t idxFirst, uint32_t idxLast, uint32_t tableClass,
                                  uint8_t* totalCoeff, bool is8x8, uint32_t part);

// One levelCode at suffixLength 0..6; false, after at most 20 bits, for a level_prefix above 19.
bool RuxGetLevelCodeCavlc(RuxBitstream* bs, uint32_t suffixLength, uint32_t* levelCode);

#pragma once
// 16-bit fixed-point helpers of the audio code: base-2 logarithm and power in Q15 (table
// interpolation, or a linear mantissa), a saturating absolute value, a normalisation shift and a
// 32x16 multiply. Pure functions; the tables are constant once built (on first use, thread-safe).

#include "RuxTypes.h"

// log2(x) - 15 in Q15 for x in 1..32768 (-491520 for 1, 0 for 32768); 0 for larger x.
int32_t RuxAudioFixedLog2(uint16_t x);
// As RuxAudioFixedLog2 with log2(1 + f) taken as f.
int32_t RuxAudioFixedLog2Linear(uint16_t x);
// 2^(e / 32768) in Q15, plus 1, for e <= 0.
int32_t RuxAudioFixedExp2(int32_t e);
// 2^(e / 32768) in Q15 with 2^-f taken as 1 - f/2, for e <= 0.
int32_t RuxAudioFixedExp2Linear(int32_t e);
// |x|, with -32768 giving 32767.
int16_t RuxAudioFixedAbs16(int16_t x);
// Left shift that brings x (or its complement when negative) to bit 14; 15 for 0 and -1.
int32_t RuxAudioFixedNormShift16(int16_t x);
// The Q31 x Q15 product in Q15.
int32_t RuxAudioFixedMul32x16(int32_t a, int16_t b);

#pragma once
// The motion cost model of the encoder and the per-slice block-matching context. Every motion
// search ranks a candidate vector by J = SAD + lambda * (b(dx) + b(dy)): the SAD of the current
// block against the displaced reference block, and the se(v) code lengths of the vector
// difference against the predicted vector, in quarter luma samples. A candidate replaces the best
// so far only when its cost is strictly lower, so of equal costs the first evaluated stays.
//
// Each slice task owns one context and uses it without locks; the reference pictures, the current
// picture, the layer's vector bounds and the two tables are read-only while a search runs.
// Nothing here allocates.

#include "RuxTypes.h"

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

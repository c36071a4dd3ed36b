#pragma once
// Quantisation of a macroblock whose coefficients the caller has already transformed: levels in
// place in the slice context, and the coded-block patterns the macroblock writers read. Unlike
// RuxTransQuantMb_ it neither transforms nor applies the coefficient-cost rule; the chroma DC rule
// of low QPs still applies. The portable form follows the arithmetic of RuxH264TransQuant.h and
// the SSE2 form gives identical results.
//
// Threads: touches only the slice context it is given. Nothing allocates. QPs lie in 0..51, the
// rounding row is 0 or 1 and coefficients lie within -32767..32767; nothing checks them.

#include "RuxH264CodecCommonFns_.h"

// coefY (four 8x8 quadrants, 4x4 blocks at their places with row stride 8), coefU / coefV and
// dcU / dcV to levels with luma QP qp, chroma QP qpc and rounding row `rounding`; transform8x8
// non-zero selects the 8x8 luma quantiser. Sets cbpY (bit b: quadrant b has a level) and cbpC
// (0 none, 1 DC only, 2 AC levels).
void RuxQuantMb_(RuxH264SliceContext* slice, uint32_t qp, uint32_t qpc, uint32_t rounding,
                 uint8_t transform8x8);
void RuxQuantMbSse2_(RuxH264SliceContext* slice, uint32_t qp, uint32_t qpc, uint32_t rounding,
                     uint8_t transform8x8);

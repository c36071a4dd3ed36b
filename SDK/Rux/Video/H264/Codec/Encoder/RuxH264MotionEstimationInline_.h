#pragma once
// The per-candidate steps of the motion searches, inline because every search runs them for each
// point it visits. The context must be set to a current and a reference block first.

#include "RuxH264CopyRows.h"
#include "RuxH264MotionEstimation.h"

// J of vector (mvX, mvY) against pmv, quarter samples, in unsigned arithmetic.
inline uint32_t RuxMEMotionCost(uint32_t sad, int32_t lambda, int32_t mvX, int32_t mvY,
                                const int16_t pmv[2])
{
    return sad +
           static_cast<uint32_t>(lambda) * (RuxMEBits(mvX - pmv[0]) + RuxMEBits(mvY - pmv[1]));
}

// min with the upper bound first, then max with the lower one, so a crossed pair gives the lower.
inline int32_t RuxMEClampComponent(int32_t value, const int16_t bounds[2])
{
    const int32_t upper = value < bounds[1] ? value : bounds[1];
    return upper > bounds[0] ? upper : bounds[0];
}

// Whole-sample candidate (ix, iy) with the SAD of slot `kernel`; takes it into *bestCost and best
// when strictly cheaper and answers 1, else 0. A candidate whose vector bits alone cost as much as
// the best is not read: its SAD could only add to that, and most points of a wide window are such.
inline uint32_t RuxMEEvaluateIntCandidate_(const RuxMEContext* context, uint32_t* bestCost,
                                           uint32_t kernel, const int16_t pmv[2], int32_t ix,
                                           int32_t iy, int16_t best[2], int32_t lambda)
{
    const uint32_t charge = RuxMEMotionCost(0, lambda, 4 * ix, 4 * iy, pmv);
    if (charge >= *bestCost)
        return 0;
    const uint8_t* reference =
        context->refBlock[0] + ix + iy * static_cast<ptrdiff_t>(context->refPitch);
    const uint32_t sad = context->kernels.sad[kernel](context->curBlock, context->curPitch,
                                                      reference, context->refPitch);
    const uint32_t cost = sad + charge;
    if (cost >= *bestCost)
        return 0;
    *bestCost = cost;
    best[0] = static_cast<int16_t>(ix);
    best[1] = static_cast<int16_t>(iy);
    return 1;
}

// SAD at quarter-sample vector (mvX, mvY) read on the half-sample grid: the plane of its half
// bits, displaced by its whole samples; the quarter bits are ignored.
inline uint32_t RuxMEHalfGridCost_(const RuxMEContext* context, int32_t mvX, int32_t mvY,
                                   uint32_t kernel)
{
    const uint32_t plane = static_cast<uint32_t>((mvY & 2) | ((mvX >> 1) & 1));
    const uint8_t* reference = context->refBlock[plane] + (mvX >> 2) +
                               (mvY >> 2) * static_cast<ptrdiff_t>(context->refPitch);
    return context->kernels.sad[kernel](context->curBlock, context->curPitch, reference,
                                        context->refPitch);
}

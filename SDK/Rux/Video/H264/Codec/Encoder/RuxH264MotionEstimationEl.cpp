// Pre-analysis costs of the hierarchical-search vectors and the enhancement-layer motion.
#include "RuxH264MotionEstimationEl.h"

void RuxMECheckHmeVectors_(sqLyrData* /*layer*/, RuxH264EncSlice* /*task*/, uint32_t /*firstMb*/,
                           uint32_t /*lastMb*/)
{
}

void RuxMECalculateSadOfHmeMvEnhLyr_(RuxMEContext* /*context*/, const sqLyrData* /*layer*/,
                                     uint32_t /*mbX*/, uint32_t /*mbY*/,
                                     const RuxH264MbInfo* /*mb*/, RuxH264MbAnalysis* /*analysis*/,
                                     uint32_t* total)
{
    *total = 0;
}

void RuxMECalculateSadOfHmeMvEnhLyrSlice_(sqLyrData* /*layer*/, RuxH264EncSlice* /*slice*/,
                                          uint32_t /*lowerWidthMbs*/)
{
}

uint32_t RuxMEInterPredictionEl_(RuxMEContext* /*context*/, sqLyrData* /*layer*/,
                                 RuxH264EncSlice* /*slice*/, RuxH264MbInfo* /*mb*/,
                                 const RuxH264MbAnalysis* /*analysis*/, int32_t /*lambda*/,
                                 uint32_t* cost)
{
    *cost = 0;
    return 0;
}

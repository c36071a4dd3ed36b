#include "RuxH264MotionDecisionEl.h"

#include <cstring>

// First version: hands every macroblock over unchanged until the enhancement-layer prediction
// lands.
uint32_t RuxMEInterDecisionEl_(RuxMEContext* context, sqLyrData* layer, RuxH264EncSlice* slice,
                               RuxH264MbInfo* mb, RuxH264MbAnalysis* analysis, int32_t lambda,
                               uint8_t availability, uint32_t* bestCost)
{
    (void)context;
    (void)layer;
    (void)slice;
    (void)mb;
    (void)lambda;
    (void)availability;
    (void)bestCost;
    analysis->discontinuity = 0;
    return 0;
}

void RuxMECopyInheritedMotion_(sqLyrData* layer)
{
    if (!layer->refLayer || !layer->inheritedMv)
        return;
    for (uint32_t i = 0; i < layer->numMbs; ++i)
    {
        std::memcpy(layer->inheritedMv[i], layer->mbs[i].mv, sizeof(layer->inheritedMv[i]));
        layer->mbAnalysis[i].discontinuity = 0;
    }
}

// The plug-in's calls into PACE, in one place. PACE takes its own lock inside each call; callers
// that hold the plug-in lock take it first, as the lock order demands.

#include "RuxH264SvcEncoderPlugInInternal_.h"

bool RuxH264SvcEncoderPlugInPaceConstruct_(RuxH264SvcEncoderPlugIn* p)
{
    p->pace = nullptr;
    return true;
}

void RuxH264SvcEncoderPlugInPaceDestruct_(RuxH264SvcEncoderPlugIn* p)
{
    p->pace = nullptr;
}

void RuxH264SvcEncoderPlugInPaceResetHysteresis_(RuxH264SvcEncoderPlugIn*) {}

void RuxH264SvcEncoderPlugInPaceSetMeasuredFrameRate_(RuxH264SvcEncoderPlugIn*, uint32_t) {}

void RuxH264SvcEncoderPlugInPaceUpdateTargetBitrate_(RuxH264SvcEncoderPlugIn*, uint32_t) {}

void RuxH264SvcEncoderPlugInPaceSetEncoderParams_(RuxH264SvcEncoderPlugIn*, uint32_t, uint32_t,
                                                  uint32_t, uint32_t, const RuxH264OperatingMode*,
                                                  bool)
{
}

void RuxH264SvcEncoderPlugInPaceSetServerParams_(RuxH264SvcEncoderPlugIn*, const RuxSize*,
                                                 const RuxSize*, uint32_t, uint32_t, uint32_t,
                                                 uint32_t, uint32_t, uint32_t)
{
}

void RuxH264SvcEncoderPlugInPaceUpdate_(RuxH264SvcEncoderPlugIn*, const uint32_t*, uint32_t) {}

bool RuxH264SvcEncoderPlugInPaceOnGd_(RuxH264SvcEncoderPlugIn*, int32_t)
{
    return false;
}

// The plug-in's calls into PACE, in one place. PACE takes its own lock inside each call; callers
// that hold the plug-in lock take it first, as the lock order demands, and RuxPaceUpdate, which
// may run the application's callback, is called without the plug-in lock.

#include "RuxH264SvcEncoderPlugInInternal_.h"

// Forwards the plug-in's settings, per-frame rates and encoder signals to the PACE object embedded
// in the plug-in; no state of its own is kept here. Construction must succeed before another call
// is made, and it leaves PACE switched off until RuxH264SvcEncoderPlugInEnablePace. The setters
// feed it limits and encoder parameters, and RuxH264SvcEncoderPlugInPaceUpdate_ then hands it the
// layer rates. No wrapper tests whether PACE is enabled, so values set while it is off still reach
// it.
bool RuxH264SvcEncoderPlugInPaceConstruct_(RuxH264SvcEncoderPlugIn* p)
{
    if (!RuxPaceConstruct(&p->pace, p->allocator))
        return false;
    RuxPaceEnable(&p->pace, false);
    return true;
}

void RuxH264SvcEncoderPlugInPaceDestruct_(RuxH264SvcEncoderPlugIn* p)
{
    RuxPaceDestruct(&p->pace);
}

void RuxH264SvcEncoderPlugInPaceResetHysteresis_(RuxH264SvcEncoderPlugIn* p)
{
    RuxPaceEncodeParamsResetHisteresis(&p->pace);
}

void RuxH264SvcEncoderPlugInPaceSetMeasuredFrameRate_(RuxH264SvcEncoderPlugIn* p, uint32_t fps)
{
    RuxPaceSetMeasuredFrameRate(&p->pace, fps);
}

void RuxH264SvcEncoderPlugInPaceUpdateTargetBitrate_(RuxH264SvcEncoderPlugIn* p, uint32_t bps)
{
    RuxPaceSetTargetBitrate(&p->pace, bps);
}

void RuxH264SvcEncoderPlugInPaceSetEncoderParams_(RuxH264SvcEncoderPlugIn* p, uint32_t width,
                                                  uint32_t height, uint32_t fps, uint32_t numSLyrs,
                                                  const RuxH264OperatingMode* mode, bool rebuilt)
{
    RuxPaceSetEncoderParams(&p->pace, width, height, fps, numSLyrs, mode, rebuilt);
}

// The six plain limits share one type, so a swapped pair would compile unnoticed. Keep minimum
// before maximum, in the order frame rate, pixel rate, bandwidth.
void RuxH264SvcEncoderPlugInPaceSetServerParams_(RuxH264SvcEncoderPlugIn* p,
                                                 const RuxSize* minResolution,
                                                 const RuxSize* maxResolution,
                                                 uint32_t minFrameRate, uint32_t maxFrameRate,
                                                 uint32_t minPixelRate, uint32_t maxPixelRate,
                                                 uint32_t minBandwidth, uint32_t maxBandwidth)
{
    RuxPaceSetServerParams(&p->pace, minResolution, maxResolution, minFrameRate, maxFrameRate,
                           minPixelRate, maxPixelRate, minBandwidth, maxBandwidth);
}

void RuxH264SvcEncoderPlugInPaceUpdate_(RuxH264SvcEncoderPlugIn* p, const uint32_t* rates,
                                        uint32_t numSLyrs)
{
    // Set before the update, so that the update already sees the frame as produced.
    RuxPaceSetEncoderProducedFrame(&p->pace, true);
    RuxPaceUpdate(&p->pace, rates, numSLyrs);
}

// The encoder's signal carries no per-layer values; PACE acts on the kind (1 downsample,
// 2 upsample) alone.
bool RuxH264SvcEncoderPlugInPaceOnGd_(RuxH264SvcEncoderPlugIn* p, const RuxGdSignal* signal)
{
    // Without a callback the signal is refused and PACE keeps its parameters. The test runs before
    // the plug-in lock is taken, so true means that a callback was set at that moment.
    if (!RuxPaceHasCallback(&p->pace))
        return false;
    // One zeroed array serves both per-layer arguments; it has an entry for each spatial layer the
    // plug-in can have.
    const uint32_t none[RUX_H264_SVC_PLUGIN_MAX_SLYRS] = {};
    RuxMutexGuard guard(&p->lock);
    RuxPaceSetGdParams(&p->pace, signal->width, signal->height, static_cast<int32_t>(signal->kind),
                       none, none);
    return true;
}

void RuxH264SvcEncoderPlugInEnablePace(RuxH264SvcEncoderPlugIn* p)
{
    RuxMutexGuard guard(&p->lock);
    RuxPaceEnable(&p->pace, true);
}

void RuxH264SvcEncoderPlugInDisablePace(RuxH264SvcEncoderPlugIn* p)
{
    RuxMutexGuard guard(&p->lock);
    RuxPaceEnable(&p->pace, false);
}

// The function and its data are set by two separate calls. Set both before enabling PACE, or an
// update in between could pair the new function with the old data.
void RuxH264SvcEncoderPlugInSetPaceCallback(RuxH264SvcEncoderPlugIn* p, RuxPaceCallback callback)
{
    RuxMutexGuard guard(&p->lock);
    RuxPaceSetCallback(&p->pace, callback);
}

void RuxH264SvcEncoderPlugInSetPaceCallbackData(RuxH264SvcEncoderPlugIn* p, void* callbackData)
{
    RuxMutexGuard guard(&p->lock);
    RuxPaceSetCallbackData(&p->pace, callbackData);
}

void RuxH264SvcEncoderPlugInSetPaceMinPixelRateThreshold(RuxH264SvcEncoderPlugIn* p, uint32_t level)
{
    RuxMutexGuard guard(&p->lock);
    RuxPaceSetMinPixelRateThreshold(&p->pace, level);
}

void RuxH264SvcEncoderPlugInSetMaxInputParams(RuxH264SvcEncoderPlugIn* p, uint32_t width,
                                              uint32_t height, uint32_t fps)
{
    // One guard and one call cover all three values, so width, height and frame rate change
    // together.
    RuxMutexGuard guard(&p->lock);
    RuxPaceSetMaxInputParams(&p->pace, width, height, fps);
}

void RuxH264SvcEncoderPlugInSetPaceFullResolutionOnly(RuxH264SvcEncoderPlugIn* p, bool flag)
{
    RuxMutexGuard guard(&p->lock);
    RuxPaceSetFullResolutionOnly(&p->pace, flag);
}

void RuxH264SvcEncoderPlugInSetPaceMaxNumberOfFrameRatePoints(RuxH264SvcEncoderPlugIn* p,
                                                              uint32_t n)
{
    RuxPaceSetMaxNumberOfFrameRatePoints(&p->pace, n);
}

void RuxH264SvcEncoderPlugInSetPaceLowRateHdMode(RuxH264SvcEncoderPlugIn* p, bool flag)
{
    RuxPaceSetLowRateHdMode(&p->pace, flag);
}

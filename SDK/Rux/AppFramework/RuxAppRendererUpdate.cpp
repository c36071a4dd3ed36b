// The renderer's update cycle, which serialises layout and video requests from every thread, and
// the scene's report of the stream and window-slot sizes it draws.

#include "RuxAppFramework.h"
#include "RuxAppRendererInternal.h"
#include "RuxAssert.h"
#include "RuxLog.h"

bool RuxAppRendererIsVideoHidden(RuxAppRenderer* r)
{
    {
        RuxMutexGuard lock(&r->windowGroupLock);
        if (r->layoutWindowGroup != r->defaultWindowGroup)
            return false;
    }
    return r->mainWindowWidth == 0 || r->mainWindowHeight == 0;
}

void RuxAppRendererRequestVideo(RuxAppRenderer* r)
{
    const uint32_t n =
        RuxAppRendererIsVideoHidden(r) || r->endDynamicWindow <= r->firstDynamicWindow
            ? 0
            : r->endDynamicWindow - r->firstDynamicWindow;
    RuxMutexGuard cpu(&r->cpuLock);
    RuxAppRendererAllocateResourceToVideoWindows(r, n);
    RuxAppRendererCalcPixelRate(r);
    RuxAppRendererCalcBandwidthForEachWindow(r);
    RuxAppRendererApplyScalingPreference(r);
    RuxAppRendererApplyCpuCutsToShowParameters(r);
    // One show request covers the selected participants' slots in selection order; unlisted ones
    // are hidden.
    if (!RuxAppRendererIsShowParamModified(r, n, true))
        return;
    if (RuxLocalParticipant* lp = r->localParticipant.load())
    {
        RuxLocalParticipantShowSelected(lp, nullptr, nullptr, true, r->showParams, n, true);
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                     "Request Video: Show paramaters send to router");
    }
}

void RuxAppRendererUpdate(RuxAppRenderer* r, uint32_t mask)
{
    {
        RuxMutexGuard lock(&r->updateLock);
        if (r->updating)
        {
            r->updateMask |= mask;
            RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory, "Deferring update");
            return;
        }
        RUX_ASSERT(r->updateMask == 0);
        r->updating = true;
    }
    for (;;)
    {
        if (mask & RUX_APP_RENDERER_UPDATE_LAYOUT_LIST)
            RuxAppRendererUpdateLayoutList(r);
        if (mask & RUX_APP_RENDERER_UPDATE_FIT_WINDOW)
            RuxAppRendererFitWindowToLayout(r);
        if (mask & RUX_APP_RENDERER_UPDATE_RECALC_LAYOUT)
            RuxAppRendererRecalcLayout(r);
        if (mask & RUX_APP_RENDERER_UPDATE_ASSIGN_WINDOWS)
            RuxAppRendererAssignWindows(r);
        if (mask & RUX_APP_RENDERER_UPDATE_REQUEST_VIDEO)
            RuxAppRendererRequestVideo(r);
        RuxMutexGuard lock(&r->updateLock);
        if (r->updateMask == 0)
        {
            r->updating = false;
            return;
        }
        mask = r->updateMask;
        r->updateMask = 0;
    }
}

void RuxAppRendererSetStreamParameters_(RuxConferenceScene* scene,
                                        const RuxConferenceSceneStreamChange* sources,
                                        size_t sourceCount,
                                        const RuxConferenceSceneSlotChange* slots, size_t slotCount,
                                        void* renderer)
{
    RuxAppRenderer* r = static_cast<RuxAppRenderer*>(renderer);
    RuxAppRendererTakeStreamSizes_(sources, sourceCount);
    for (size_t k = 0; k < slotCount; ++k)
    {
        const RuxConferenceSceneSlotChange* change = &slots[k];
        const int32_t index = RuxConferenceSceneSlotChangeGetIndex(change);
        if (index < 0 || index >= RUX_APP_RENDERER_MAX_PARTICIPANTS)
            continue;
        const uint32_t slot = uint32_t(index);
        const bool used = RuxConferenceSceneSlotChangeIsActive(change);
        const RuxConferenceSceneStreamParameters* size =
            RuxConferenceSceneSlotChangeGetParameters(change);
        RuxMutexGuard lock(&r->windowsLock);
        r->windowSlotUsed[slot] = used;
        if (used)
        {
            if (size)
            {
                // Negative sizes from the scene are no sizes.
                const auto positive = [](int32_t v) { return v > 0 ? uint32_t(v) : 0u; };
                RuxShowParametersSetWindowSize(
                    &r->windowShowParams[slot],
                    positive(RuxConferenceSceneStreamParametersGetWidth(size)),
                    positive(RuxConferenceSceneStreamParametersGetHeight(size)));
                RuxShowParametersSetFramesPerSec(
                    &r->windowShowParams[slot],
                    positive(RuxConferenceSceneStreamParametersGetFrameRate(size)));
            }
            if (r->numWindows < slot + 1)
                r->numWindows = slot + 1;
        }
        else if (r->numWindows == slot + 1)
        {
            uint32_t end = slot;
            while (end > 0 && !r->windowSlotUsed[end - 1]) --end;
            r->numWindows = end;
        }
    }
    if (!RuxAppRendererSceneDeferUpdate_(scene))
        RuxAppRendererRunSceneUpdate_(r);
}

void RuxAppRendererRunSceneUpdate_(void* renderer)
{
    RuxAppRendererUpdate(static_cast<RuxAppRenderer*>(renderer),
                         RUX_APP_RENDERER_UPDATE_REQUEST_VIDEO);
    RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory, "Calling Renderer update");
}

void RuxAppRendererResetConference(RuxAppRenderer* r)
{
    r->avgReceiveBandwidth = 100000000;
    r->userMaxReceiveBandwidth = 100000000;
    r->bandwidthDecodeRate = 1000000000;
    r->userMaxDecodeRate = 1000000000;
    r->audioReceiveBitRate = 0;
    {
        RuxMutexGuard cpu(&r->cpuLock);
        r->bandwidthSampled = false;
        r->showParamsSent = false;
        r->showParamsBandwidth = 100000000;
        for (RuxAppRendererSentShowParams& sent : r->sentShowParams) sent = {};
        r->preferredPixelMode = 0;
        r->cpuState = 1;
        r->ladderStep = 1;
        r->cpuUtilization = 0;
    }
    r->decodeRateLimit = UINT32_MAX;
    r->maxDecodeStreams = UINT32_MAX;
    r->participantLimit = r->userMaxParticipants.load();
    r->scalingPreferenceChanged = true;
    r->temporalPreferred = 0;
    r->unlimitedPixelRate = false;
    {
        // The three source lists are emptied by the selection and source handlers that fill them.
        RuxMutexGuard sources(&r->sourcesLock);
        RuxVector_RuxRemoteSourceClear(&r->layoutList);
        r->numLayoutSources = 0;
        r->numLayoutWindows = 0;
        r->floatingShareOpen = false;
    }
    r->letterBoxAllowed = true;
}

void RuxAppRendererTakeStreamSizes_(const RuxConferenceSceneStreamChange* sources, size_t count)
{
    // Every stream listed is alive: the scene reports under its lock, which a removal takes, and
    // a video record removes its streams before it is freed.
    for (size_t k = 0; k < count; ++k)
    {
        const RuxConferenceSceneStreamChange* change = &sources[k];
        RuxConferenceSceneStream* stream = RuxConferenceSceneStreamChangeGetStream(change);
        auto* d =
            stream
                ? static_cast<RuxAppVideoSourceData*>(RuxConferenceSceneStreamGetUserData(stream))
                : nullptr;
        if (!d)
            continue;
        const int32_t state = RuxConferenceSceneStreamChangeGetState(change);
        const RuxConferenceSceneStreamParameters* size =
            RuxConferenceSceneStreamChangeGetParameters(change);
        const auto positive = [](int32_t v) { return v > 0 ? uint32_t(v) : 0u; };
        RuxMutexGuard lock(&d->lock);
        if (state == 0)
        {
            d->streamWidth = d->streamHeight = d->streamFps = 0;
        }
        else if (state == 1 && size)
        {
            d->streamWidth = positive(RuxConferenceSceneStreamParametersGetWidth(size));
            d->streamHeight = positive(RuxConferenceSceneStreamParametersGetHeight(size));
            d->streamFps = positive(RuxConferenceSceneStreamParametersGetFrameRate(size));
        }
    }
}

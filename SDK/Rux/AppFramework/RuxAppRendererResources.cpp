// The renderer's resource limits from the outside: the user's receive bandwidth, the averaged
// receive bandwidth, the CPU configuration and the switches of the resource monitoring, each
// ending in the decode limits being computed and applied again.

#include "RuxAppFramework.h"
#include "RuxAppRendererInternal.h"
#include "RuxLog.h"

namespace
{
// The product is formed in 64 bits because it can pass the 32-bit range: 500,000,000 bits per
// second give 5,000,000,000, which is cut to UINT32_MAX instead of wrapping to a small limit.
uint32_t PixelRateOf(uint32_t bitsPerSecond)
{
    // 10 pixels per bit; the limits are 32-bit values.
    const uint64_t rate = uint64_t(bitsPerSecond) * 10;
    return rate > UINT32_MAX ? UINT32_MAX : uint32_t(rate);
}
}  // namespace

// Returns true when the limits were applied. The recalculation reports whether it took, and with
// onlyIfChanged set an unchanged stream count also ends the call with false. force goes to the
// recalculation alone and does not override onlyIfChanged.
bool RuxAppRendererUpdateDecodeLimitsAndApply(RuxAppRenderer* r, bool onlyIfChanged, bool force)
{
    // Read ahead of the recalculation, which may replace the value; the comparison and both log
    // lines need the earlier count.
    const uint32_t old = r->maxDecodeStreams;
    const bool taken = RuxAppRendererRecalcDecodeLimit(r, force);
    const uint32_t streams = r->maxDecodeStreams;
    if (!taken || (onlyIfChanged && streams == old))
    {
        RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                "New limits need not be applied. Max Participants old = %u, new = %u, Apply Flag "
                "= %u",
                old, streams, unsigned(onlyIfChanged));
        return false;
    }
    uint32_t layoutSources = 0;
    {
        // The lock covers just the read, so this is a snapshot to compare with the one taken after
        // the list size was set. Without a local participant that step is skipped, and the
        // comparison normally leads straight to the renderer update.
        RuxMutexGuard lock(&r->sourcesLock);
        layoutSources = r->numLayoutSources;
    }
    if (r->localParticipant.load())
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                     "Checking for the need of layout changes & applying the changes.");
        RuxAppRendererSetSelectedParticipantListSize(r);
    }
    uint32_t layoutSourcesNow = 0;
    {
        RuxMutexGuard lock(&r->sourcesLock);
        layoutSourcesNow = r->numLayoutSources;
    }
    // A changed layout has run its own update, video request included.
    if (layoutSourcesNow == layoutSources)
    {
        RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                "Old docked = %u and layout sources = %u", r->numDockedShares.load(),
                layoutSourcesNow);
        RuxAppRendererUpdate(r, RUX_APP_RENDERER_UPDATE_REQUEST_VIDEO);
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory, "Calling Renderer update");
    }
    RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
            "New limits are applied. Max Participants old = %u, new = %u, Apply Flag = %u", old,
            streams, unsigned(onlyIfChanged));
    return true;
}

// force passes by the comparison of rates and is not handed on: the limits are still applied just
// when the number of decode streams moves.
bool RuxAppRendererOnReceiveBandwidthChange(RuxAppRenderer* r, bool force)
{
    const uint32_t rate = PixelRateOf(r->avgReceiveBandwidth);
    const uint32_t old = r->bandwidthDecodeRate;
    if (rate == old && !force)
        return false;
    const uint32_t audio = r->audioReceiveBitRate;
    RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
            "Bandwidth decode limit new = %u PPS & old = %u PPS. BW for Audio = %u BPS. Max "
            "participants = %u.",
            rate, old, audio, (rate > audio ? rate - audio : 0) / 1310000);
    // Stored before the update, which takes no rate argument and can find the new one just in the
    // renderer.
    r->bandwidthDecodeRate = rate;
    return RuxAppRendererUpdateDecodeLimitsAndApply(r, true, false);
}

void RuxAppRendererResetReceiveBandwidth(RuxAppRenderer* r, uint32_t bitsPerSecond)
{
    // The local participant is told ahead of the equality test, so it gets the value even when the
    // renderer already has the same one.
    if (RuxLocalParticipant* lp = r->localParticipant.load())
        RuxLocalParticipantSetMaxReceiveBandwidth(lp, bitsPerSecond);
    if (bitsPerSecond == r->userMaxReceiveBandwidth)
        return;
    r->userMaxReceiveBandwidth = bitsPerSecond;
    const uint32_t rate = PixelRateOf(bitsPerSecond);
    RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
            "User pixel rate is changed in user bandwidth callback to %u from %u", rate,
            r->userMaxDecodeRate.load());
    r->userMaxDecodeRate = rate;
    RuxAppRendererUpdateDecodeLimitsAndApply(r, true, false);
}

uint32_t RuxAppRendererSetCpuResourceManagerConfiguration(
    RuxAppRenderer* r, const RuxAppRendererCpuResourceConfiguration* configuration)
{
    // Held over the copy and the classification, so that no other holder of cpuLock meets
    // half-replaced thresholds. A null configuration changes nothing and turns the call into a
    // read of highPercent.
    RuxMutexGuard lock(&r->cpuLock);
    if (configuration)
    {
        r->dualCoreHighPercent = configuration->dualCoreHighPercent;
        r->quadCoreHighPercent = configuration->quadCoreHighPercent;
        r->minQuadCoreScore = configuration->minQuadCoreScore;
        r->checkIntervalSeconds = configuration->checkIntervalSeconds;
        r->checksToAct = configuration->checksToAct;
        RuxAppRendererClassifyMachine_(r, false);
    }
    return r->highPercent;
}

void RuxAppRendererControlResourceMonitoring(RuxAppRenderer* r, bool disableCpu,
                                             bool disableRxBandwidth)
{
    // exchange stores the flag and yields the previous one in a single step, so repeating a
    // setting logs nothing. The logged value is the disable flag: 1 means monitoring is off.
    if (r->cpuMonitoringDisabled.exchange(disableCpu) != disableCpu)
        RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                "Resource monitoring for CPU is modified to %d", int(disableCpu));
    if (r->rxBandwidthMonitoringDisabled.exchange(disableRxBandwidth) != disableRxBandwidth)
        RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                "Resource monitoring for RX BW is modified to %d", int(disableRxBandwidth));
}

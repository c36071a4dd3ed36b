// The renderer's decode limits: from the user's, the CPU's and the bandwidth's pixel rates to the
// number of video streams it can view, the number of participants it shows and its tile count.

#include <algorithm>

#include "RuxAppFramework.h"
#include "RuxAppRendererInternal.h"
#include "RuxLog.h"

namespace
{
// One stream's pixel rate and its conservative value, for the user and bandwidth limits.
const uint32_t kStreamRate = 1310000;
const uint32_t kConservativeStreamRate = 1048000;

const char* const kReasonNames[] = {"User", "CPU", "Bandwidth"};

uint32_t DivideUp(uint32_t a, uint32_t b)
{
    return static_cast<uint32_t>((uint64_t(a) + b - 1) / b);
}

uint32_t Less(uint32_t value, uint32_t minus)
{
    return value > minus ? value - minus : 0;
}

void Notify(RuxAppRenderer* r, uint32_t kind, uint32_t limit, uint32_t reason)
{
    if (RuxAppRendererDecodeLimitCallback callback = r->onDecodeLimit.load())
    {
        const RuxAppRendererDecodeLimit record = {limit, reason};
        callback(r, kind, &record, r->userData);
    }
}
}  // namespace

bool RuxAppRendererRecalcDecodeLimit(RuxAppRenderer* r, bool force)
{
    RuxMutexGuard lock(&r->cpuLock);
    const uint64_t audioRate = uint64_t(r->audioReceiveBitRate) * 10;
    const uint32_t audio = audioRate > UINT32_MAX ? UINT32_MAX : uint32_t(audioRate);
    const uint32_t user = Less(r->userMaxDecodeRate, audio);
    const uint32_t cpu = Less(r->cpuMaxDecodeRate, audio);
    const uint32_t bw = Less(r->bandwidthDecodeRate, audio);
    const uint32_t perStream = r->cpuPixelRatePerStream;
    const uint32_t cpuStream = static_cast<uint32_t>(uint64_t(perStream) * 80 / 100);
    const uint32_t userStreams = DivideUp(user, kConservativeStreamRate);
    uint32_t limit = user;
    uint32_t reason = RUX_APP_RENDERER_LIMIT_USER;
    uint32_t cpuStreams = 0;
    if (cpu < user)
    {
        cpuStreams = cpuStream ? DivideUp(cpu, cpuStream) : 0;
        if (cpuStreams < userStreams)
        {
            limit = cpu;
            reason = RUX_APP_RENDERER_LIMIT_CPU;
        }
    }
    if (bw < limit)
    {
        const uint32_t bwStreams = DivideUp(bw, kConservativeStreamRate);
        if (bwStreams < userStreams && bwStreams < cpuStreams)
        {
            limit = bw;
            reason = RUX_APP_RENDERER_LIMIT_BANDWIDTH;
        }
    }
    if (reason == RUX_APP_RENDERER_LIMIT_CPU)
        return RuxAppRendererUpdateDecodeStreamCount(r, limit, perStream, cpuStream, reason,
                                                     kReasonNames[reason], force);
    return RuxAppRendererUpdateDecodeStreamCount(r, limit, kStreamRate, kConservativeStreamRate,
                                                 reason, kReasonNames[reason], force);
}

bool RuxAppRendererUpdateDecodeStreamCount(RuxAppRenderer* r, uint32_t limit, uint32_t rate,
                                           uint32_t conservativeRate, uint32_t reason,
                                           const char* name, bool force)
{
    RuxMutexGuard lock(&r->cpuLock);
    limit = std::max(limit, conservativeRate);
    if (limit == r->decodeRateLimit && !force)
    {
        RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                "No change in max video decode limit = %u pix/sec. (%s limit)", limit, name);
        return false;
    }
    r->decodeRateLimit = limit;
    RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory, "Decode limit = %u pix/sec. (%s limit)",
            limit, name);
    // A zero rate would divide by zero: such a limit allows a single stream.
    const uint32_t actual = rate ? std::max(DivideUp(limit, rate), 1u) : 1u;
    const uint32_t conservative =
        conservativeRate ? std::max(DivideUp(limit, conservativeRate), 1u) : 1u;
    const uint32_t old = r->maxDecodeStreams;
    uint32_t count = actual;
    if (old < conservative && old <= 3 && actual <= 3)
    {
        if (conservative <= 3)
        {
            count = conservative;
            RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                    "Increasing number of viewable participants to %u based conservative "
                    "calculation. Actual = %u",
                    conservative, actual);
        }
        else
        {
            count = 4;
            RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                    "Increasing number of viewable participants to max (%u) based conservative "
                    "calculation. Actual = %u & Conservative = %u",
                    4u, actual, conservative);
        }
    }
    else if (actual < old && actual <= 3)
    {
        count = conservative <= 4 ? conservative : 4;
        RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                "Setting the number of viewable participants to %u using conservative "
                "calculation. Actual = %u, Conservative = %u, & old = %u",
                count, actual, conservative, old);
    }
    if (count == old)
    {
        RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                "No change in max viewable participant limit = %u. (%s limit)", count, name);
        return true;
    }
    char text[160];
    RuxAppRendererFormatPixelRate(limit, text, sizeof text);
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
            "Decoding capacity is limited by %s to %s (%u pix/sec). New viewable decode streams "
            "count = %u and previous = %u ",
            name, text, limit, count, old);
    if (r->onDecodeLimit.load())
    {
        Notify(r, RUX_APP_RENDERER_DECODE_STREAM_LIMIT, count, reason);
        RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                "Sending update to application - Limit = %u and reason = %u", count, reason);
    }
    r->maxDecodeStreams = count;
    RuxAppRendererUpdateParticipantLimit(r);
    return true;
}

void RuxAppRendererUpdateParticipantLimit(RuxAppRenderer* r)
{
    const uint32_t userMax = r->userMaxParticipants;
    const uint32_t streams = r->maxDecodeStreams;
    const uint32_t cpu = r->cpuMaxDecodeRate;
    const uint32_t bw = r->bandwidthDecodeRate;
    const uint32_t user = r->userMaxDecodeRate;
    uint32_t limit = userMax;
    uint32_t reason = RUX_APP_RENDERER_LIMIT_USER;
    if (streams < userMax)
    {
        limit = streams;
        if (cpu < bw && cpu < user)
            reason = RUX_APP_RENDERER_LIMIT_CPU;
        else if (bw <= cpu && bw < user)
            reason = RUX_APP_RENDERER_LIMIT_BANDWIDTH;
    }
    if (limit == r->participantLimit)
    {
        RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                "No change in max participant limit %u. (%s limit)", limit, kReasonNames[reason]);
        return;
    }
    r->participantLimit = limit;
    RuxAppRendererRecalculateMaxTiles(r);
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
            "Current participant limit is set to %u. (%s limit)", limit, kReasonNames[reason]);
    if (r->onDecodeLimit.load())
    {
        Notify(r, RUX_APP_RENDERER_PARTICIPANT_LIMIT, limit, reason);
        RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                "Send update to application Limit = %u and reason = %u", limit, reason);
    }
}

uint32_t RuxAppRendererCpuBasedCut_(RuxAppRenderer* r)
{
    RuxMutexGuard lock(&r->cpuLock);
    if (r->ladderStep >= 9)
        return r->cutStreamsTo1 + r->cutStreamsTo4;
    if (r->ladderStep == 7 || r->ladderStep == 8)
        return r->cutStreamsTo4;
    return 0;
}

void RuxAppRendererRecalculateMaxTiles(RuxAppRenderer* r)
{
    const uint32_t userMax = r->userMaxParticipants;
    uint32_t t = std::min<uint32_t>(r->participantLimit, userMax);
    if (r->cpuState != 1)
    {
        const uint32_t e = std::min(RuxAppRendererCpuBasedCut_(r), userMax);
        t = e < t ? t - e : 1;
    }
    const bool preview = r->previewEnabled;
    const bool docked = r->numDockedShares != 0;
    if (preview && docked)
    {
        if (t == 1 || t == 2)
            t = 3;
    }
    else if (t == 1 && (preview || docked))
    {
        t = 2;
    }
    if (t != r->maxTiles)
    {
        RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                "Updating number of tiles from %d to %u.", int(r->maxTiles.load()), t);
        r->maxTiles = std::min<uint32_t>(t, 16);
    }
}

void RuxAppRendererReportDecodeLimit(RuxAppRenderer* r)
{
    const uint32_t userMax = r->userMaxParticipants;
    const uint32_t streams = r->maxDecodeStreams;
    if (streams >= userMax || !r->onDecodeLimit.load())
        return;
    const uint32_t cpu = r->cpuMaxDecodeRate;
    const uint32_t user = r->userMaxDecodeRate;
    uint32_t reason = cpu < user ? RUX_APP_RENDERER_LIMIT_CPU : RUX_APP_RENDERER_LIMIT_USER;
    if (r->bandwidthDecodeRate < std::min(cpu, user))
        reason = RUX_APP_RENDERER_LIMIT_BANDWIDTH;
    Notify(r, RUX_APP_RENDERER_DECODE_STREAM_LIMIT, streams, reason);
    RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
            "Sending update to application - User Limit = %u Actual Limit = %u and reason = %u",
            userMax, streams, reason);
}

void RuxAppRendererSetDecodeRate_(RuxAppRenderer* r, uint32_t rate)
{
    const uint32_t old = r->cpuMaxDecodeRate;
    if (rate == old)
        return;
    RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
            "CPU pixel rate is changed in callback to %u from %u", rate, old);
    r->cpuMaxDecodeRate = rate;
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
            "CPU based maximum video decoding is limited to %u.%02u 720p@30 (%u pix/sec)",
            rate / 27648000, unsigned(uint64_t(rate % 27648000) * 25 / 6912000), rate);
    RuxAppRendererUpdateDecodeLimitsAndApply(r, true, false);
}

void RuxAppRendererSetDecodeRateFromResourceMonitor(RuxAppRenderer* r,
                                                    const RuxResourceMonitor* monitor)
{
    RuxAppRendererSetDecodeRate_(r, RuxResourceMonitorGetMaxDecodePixelRate(monitor) / 100 *
                                        RuxResourceMonitorGetDecodeCpuPercent(monitor));
}

void RuxAppRendererSetMaxDecodeRate(RuxAppRenderer* r, uint32_t rate)
{
    const uint32_t old = r->userMaxDecodeRate;
    if (rate == old)
        return;
    RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
            "User pixel rate is changed in callback to %u from %u", rate, old);
    r->userMaxDecodeRate = rate;
    RuxAppRendererUpdateDecodeLimitsAndApply(r, false, false);
}

void RuxAppRendererSetSelectedParticipantListSize(RuxAppRenderer* r)
{
    const uint32_t userMax = r->userMaxParticipants;
    const uint32_t limit = r->participantLimit;
    uint32_t cut = 0;
    {
        RuxMutexGuard lock(&r->cpuLock);
        if (r->cpuState != 1)
            cut = std::min(RuxAppRendererCpuBasedCut_(r), userMax);
    }
    uint32_t n = limit >= cut ? limit - cut : 0;
    RuxAppRendererRecalculateMaxTiles(r);
    bool selfView = false;
    {
        RuxMutexGuard lock(&r->previewLock);
        selfView = r->previewEnabled && r->previewMode == 2;
    }
    const bool share = r->numDockedShares > 0;
    if (selfView && n > 0)
        --n;
    if (share && n > 0)
        --n;
    if (userMax > 0 && userMax <= 2 && n == 0 && (selfView || share))
    {
        n = 1;
        RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                "Setting dynamic selection to %u due to low number of selected participants and "
                "have self-view = %u or docked share = %u",
                n, unsigned(selfView), unsigned(share));
    }
    if (userMax == 0)
        n = 0;
    else if (n == 0)
        n = 1;
    if (n > userMax)
    {
        RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                "Ignoring invalid request for selected N = %d to NabroRouter. CPU based cut = %u",
                int(n), cut);
        return;
    }
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
            "Requesting selected N = %d to NabroRouter. CPU based cut = %u", int(n), cut);
    if (RuxLocalParticipant* lp = r->localParticipant.load())
        RuxLocalParticipantSetSelectedParticipantListSize(lp, n);
}

// The video request's arithmetic: the decode budget and the receive bandwidth divided over the
// dynamic windows, and the test whether what changed is worth a new show request to the router.

#include <algorithm>

#include "RuxAppFramework.h"
#include "RuxAppRendererInternal.h"
#include "RuxLog.h"

namespace
{
// Turns the sizes of the dynamic windows into show parameters in steps that build on each other.
// The allocation writes sizes and frame rates and picks the mode, the pixel rate step splits the
// decode budget by that mode, and the bandwidth step uses the pixel rates as weights, so they must
// run in this order. RuxAppRendererIsShowParamModified then compares the outcome with the stored
// values and tells the caller whether to send it. The steps share showParams under cpuLock, which
// nested calls take again, so it must be recursive; windowsLock is taken after it.
const uint32_t kDefaultWidth = 240;
const uint32_t kDefaultHeight = 135;
const uint32_t kWindowFps = 30;
// 1920 x 1080 at 30 frames per second.
const uint32_t kMaxWindowPixelRate = 62208000;
// Limits how many times another window's share the first window gets, however much larger the
// largest window is.
const uint64_t kMaxAreaRatio = 4;
const uint32_t kUnlimitedPixelRate = 4294967295u;
// In bits per second. From this change of the average receive bandwidth on, a request is due
// whatever the single windows show; below it they are compared one by one.
const uint32_t kResendBandwidthChange = 50000;
// In whole percent of the mean, and only more than 9 counts: from 100 to 110 gives 1000 / 105 = 9
// and is no change, from 100 to 111 gives 1100 / 105 = 10 and is one.
const uint64_t kMaxUnsentDifference = 9;

// A product of three 32-bit values needs up to 96 bits. The __extension__ keeps pedantic builds
// from warning about the non-standard type.
__extension__ typedef unsigned __int128 Wide;

RuxAppRendererSentShowParams ValuesOf(const RuxShowParameters* p)
{
    return {RuxShowParametersGetWindowWidth(p), RuxShowParametersGetWindowHeight(p),
            RuxShowParametersGetFramesPerSec(p), RuxShowParametersGetPixelRate(p),
            RuxShowParametersGetBandwidth(p)};
}

// A zero in one field makes the set unfit to send. Bandwidth, for one, becomes 0 when audio takes
// the whole budget and no minimum per source is set.
bool IsValid(const RuxAppRendererSentShowParams& v)
{
    return v.width && v.height && v.fps && v.pixelRate && v.bandwidth;
}

bool Same(const RuxAppRendererSentShowParams& a, const RuxAppRendererSentShowParams& b)
{
    return a.width == b.width && a.height == b.height && a.fps == b.fps &&
           a.pixelRate == b.pixelRate && a.bandwidth == b.bandwidth;
}

// Held at UINT64_MAX instead of wrapping. The default window gives 240 * 135 * 30 = 972000.
uint64_t Volume(const RuxAppRendererSentShowParams& v)
{
    const Wide product = Wide(v.width) * v.height * v.fps;
    return product > UINT64_MAX ? UINT64_MAX : uint64_t(product);
}

// Size and frame rate are compared only through their product, so a turn from 240 x 135 to 135 x
// 240 counts as unchanged.
bool IsChanged(const RuxAppRendererSentShowParams& stored, const RuxAppRendererSentShowParams& v)
{
    return RuxAppRendererRelativeDifference(Volume(v), Volume(stored)) > kMaxUnsentDifference ||
           RuxAppRendererRelativeDifference(v.pixelRate, stored.pixelRate) > kMaxUnsentDifference ||
           RuxAppRendererRelativeDifference(v.bandwidth, stored.bandwidth) > kMaxUnsentDifference;
}

void WriteBack(RuxShowParameters* p, const RuxAppRendererSentShowParams& v)
{
    RuxShowParametersSetWindowSize(p, v.width, v.height);
    RuxShowParametersSetFramesPerSec(p, v.fps);
    RuxShowParametersSetPixelRate(p, v.pixelRate);
    RuxShowParametersSetBandwidth(p, v.bandwidth);
}

// Clamped because callers use it as the bound for arrays of RUX_APP_RENDERER_MAX_PARTICIPANTS
// entries. The lock covers only the read, so numWindows may change afterwards.
uint32_t NumWindows(RuxAppRenderer* r)
{
    RuxMutexGuard lock(&r->windowsLock);
    return std::min<uint32_t>(r->numWindows, RUX_APP_RENDERER_MAX_PARTICIPANTS);
}

// Expands to five arguments in the order the log formats expect. It evaluates v five times, so v
// must have no side effects.
#define RUX_SHOW_VALUES(v) (v).width, (v).height, (v).fps, (v).pixelRate, (v).bandwidth

// A source drawn through its own stream (pinned, docked share or fixed) asks the router for its
// own size: a share half as large again, a video half as large. The decisions are taken under
// sourcesLock; the requests go out after it, since the media client may call back into the
// source handlers, which take it.
void ShowDirectWindows(RuxAppRenderer* r, uint32_t scale)
{
    // Carries a decision out of the locked part. Only the slots below count hold a constructed
    // source.
    struct Request
    {
        RuxRemoteSource source;
        bool on;
        uint32_t width;
        uint32_t height;
    };
    Request requests[RUX_APP_RENDERER_LAYOUT_WINDOWS];
    uint32_t count = 0;
    const bool hidden = RuxAppRendererIsVideoHidden(r);
    {
        RuxMutexGuard lock(&r->sourcesLock);
        const size_t size = RuxVector_RuxRemoteSourceSize(&r->layoutList);
        for (uint32_t i = 0; i < size && count < RUX_APP_RENDERER_LAYOUT_WINDOWS; ++i)
        {
            if (!RuxAppRendererIsDirectWindow(r, i))
                continue;
            RuxRemoteSource* source = RuxVector_RuxRemoteSourceAt(&r->layoutList, i);
            RuxAppVideoSourceData* d = RuxAppVideoSourceDataGet(r, source);
            if (!d)
                continue;
            Request& request = requests[count];
            request.on = false;
            request.width = request.height = 0;
            // A source without a window is turned off, and so is every direct one while video is
            // hidden; such a request needs no size.
            if (d->layoutWindow != RUX_APP_RENDERER_NO_WINDOW && !hidden)
            {
                RuxMutexGuard dataLock(&d->lock);
                const uint32_t w = d->streamWidth * scale;
                const uint32_t h = d->streamHeight * scale;
                const bool share = RuxRemoteSourceGetType(source) == RUX_SOURCETYPE_APPLICATION;
                request.on = true;
                if (w != 0 && h != 0)
                {
                    // A stream of 1280 x 720 asks for 1920 x 1080 as a share and for 640 x 360 as
                    // a video.
                    request.width = share ? w * 3 / 2 : w / 2;
                    request.height = share ? h * 3 / 2 : h / 2;
                }
            }
            // The lock on the data ended with the block above, before the reference to the data
            // that contains it is given back.
            RuxAppVideoSourceDataRelease(r, d);
            // Nothing is asked of a window the scene has not sized yet.
            if (request.on && request.width == 0)
                continue;
            // Constructed only after the skips, so that a skipped source leaves nothing to
            // destruct. The request keeps its own copy because layoutList may change once
            // sourcesLock is let go.
            RuxRemoteSourceConstructCopy(&request.source, source);
            ++count;
        }
    }
    for (uint32_t k = 0; k < count; ++k)
    {
        Request& request = requests[k];
        const char* name =
            RuxRemoteParticipantGetName(RuxRemoteSourceGetParticipant(&request.source));
        const char* kind =
            RuxRemoteSourceGetType(&request.source) == RUX_SOURCETYPE_APPLICATION ? "app" : "video";
        if (!request.on)
        {
            RuxRemoteSourceHide(&request.source);
            RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory, "%s off: %s", kind,
                    name ? name : "");
        }
        else
        {
            RuxShowParameters parameters;
            RuxShowParametersConstruct(&parameters, r->allocator);
            RuxShowParametersSetWindowSize(&parameters, request.width, request.height);
            RuxRemoteSourceShow(&request.source, &parameters);
            RuxShowParametersDestruct(&parameters);
            RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory, "%s on: %s (%u x %u)", kind,
                    name ? name : "", request.width, request.height);
        }
        RuxRemoteSourceDestruct(&request.source);
    }
}
}  // namespace

// Subtracts the smaller from the larger, since an unsigned difference would wrap below zero.
uint32_t RuxAppRendererAbsoluteDifference(uint32_t a, uint32_t b)
{
    return a > b ? a - b : b - a;
}

// The difference in whole percent of the mean, the same in either order. For 1000000 and 1200000
// it is 200000 * 100 / 1100000 = 18.
uint64_t RuxAppRendererRelativeDifference(uint64_t a, uint64_t b)
{
    if (a == b)
        return 0;
    const uint64_t mean = uint64_t((Wide(a) + b) / 2);
    // Only 0 against 1 gets here, as their mean is cut to 0; it counts as the greatest difference.
    if (mean == 0)
        return UINT64_MAX;
    const Wide difference = a > b ? a - b : b - a;
    const Wide percent = difference * 100 / mean;
    return percent > UINT64_MAX ? UINT64_MAX : uint64_t(percent);
}

// The count n is only logged and kept in numRequested; the windows worked on come from numWindows.
// Without windows the function returns early and preferredPixelMode stays as it was.
void RuxAppRendererAllocateResourceToVideoWindows(RuxAppRenderer* r, uint32_t n)
{
    RuxMutexGuard cpu(&r->cpuLock);
    const uint32_t scale = 1;
    RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
            "Allocate resources to %u windows & pixel scale = %d", n, int(scale));
    ShowDirectWindows(r, scale);
    RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory, "Selected participants requested = %u", n);
    r->numRequested = n;

    uint32_t widths[RUX_APP_RENDERER_MAX_PARTICIPANTS];
    uint32_t heights[RUX_APP_RENDERER_MAX_PARTICIPANTS];
    uint32_t m = 0;
    {
        RuxMutexGuard windows(&r->windowsLock);
        m = std::min<uint32_t>(r->numWindows, RUX_APP_RENDERER_MAX_PARTICIPANTS);
        for (uint32_t j = 0; j < m; ++j)
        {
            widths[j] = RuxShowParametersGetWindowWidth(&r->windowShowParams[j]) * scale;
            heights[j] = RuxShowParametersGetWindowHeight(&r->windowShowParams[j]) * scale;
            if (widths[j] == 0 || heights[j] == 0)
            {
                RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                        "Invalid window size at index = %u, %u X %u - setting to default", j,
                        widths[j], heights[j]);
                // Both sides are replaced even if only one is 0, so 640 x 0 becomes 240 x 135.
                widths[j] = kDefaultWidth;
                heights[j] = kDefaultHeight;
            }
        }
    }
    if (m == 0)
        return;

    uint32_t numGroups = 0;
    uint32_t groupBegin[2] = {0, 0};
    uint32_t groupSize[2] = {0, 0};
    uint32_t currentBegin = 0;
    const auto rankOf = [r](uint32_t j) -> int64_t
    {
        const uint64_t index = uint64_t(r->firstDynamicWindow) + j;
        // Windows past the 32 ranks get a negative number made from their own index, so no two of
        // them fall into one group.
        return index < 32 ? int64_t(r->layoutRanks[index]) : -1 - int64_t(j);
    };
    for (uint32_t j = 0; j < m; ++j)
    {
        if (r->safeMode)
        {
            // Half of each side leaves about a quarter of the area: 240 x 135 becomes 120 x 67.
            widths[j] >>= 1;
            heights[j] >>= 1;
        }
        RuxShowParametersSetWindowSize(&r->showParams[j], widths[j], heights[j]);
        RuxShowParametersSetFramesPerSec(&r->showParams[j], kWindowFps);
        // Neighbours of equal rank form a group, measured against its first window. Ranks 0, 1, 1
        // give two groups that begin at 0 and 1 with sizes 1 and 2. Window 0 opens the first
        // group, so numGroups is at least 1 here and the index below does not wrap.
        if (j > 0 && rankOf(j) == rankOf(currentBegin))
        {
            if (numGroups <= 2)
                ++groupSize[numGroups - 1];
            continue;
        }
        currentBegin = j;
        ++numGroups;
        // Further groups are counted but not recorded, since the arrays have two places.
        if (numGroups <= 2)
        {
            groupBegin[numGroups - 1] = j;
            groupSize[numGroups - 1] = 1;
        }
    }
    // One group leads to an even split in RuxAppRendererCalcPixelRate; two or more choose the
    // split that favours the first window.
    if (numGroups < 2)
    {
        r->preferredPixelMode = 0;
        return;
    }
    r->preferredPixelMode = 1;
    RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
            "Layout is in preferred mode. numGroups to %d, GroupBegin0 = %d, GroupBegin1 = %d, "
            "GroupSize0 = %d and GroupSize1 = %d.",
            int(numGroups), int(groupBegin[0]), int(groupBegin[1]), int(groupSize[0]),
            int(groupSize[1]));
}

// Equal rates also mean that the bandwidth step gives the windows equal shares.
void RuxAppRendererSetUnlimitedPixelRates(RuxAppRenderer* r)
{
    RuxMutexGuard cpu(&r->cpuLock);
    const uint32_t m = NumWindows(r);
    for (uint32_t j = 0; j < m; ++j)
        RuxShowParametersSetPixelRate(&r->showParams[j], kUnlimitedPixelRate);
}

void RuxAppRendererCalcPixelRate(RuxAppRenderer* r)
{
    RuxMutexGuard cpu(&r->cpuLock);
    if (r->unlimitedPixelRate)
    {
        RuxAppRendererSetUnlimitedPixelRates(r);
        return;
    }
    const uint32_t budget = r->cpuMaxDecodeRate;
    const uint32_t m = NumWindows(r);
    RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
            "Allocate pixel rate %u pixels/sec for %u windows. CPU = %u pixels/sec", budget, m,
            budget);
    if (m == 0)
        return;
    uint32_t rates[RUX_APP_RENDERER_MAX_PARTICIPANTS];
    // The even split stays in force unless the preferred mode below replaces it; a single window
    // gets the whole budget either way.
    std::fill(rates, rates + m, budget / m);
    if (r->preferredPixelMode == 1 && m > 1)
    {
        uint64_t largest = 0;
        uint64_t smallest = UINT64_MAX;
        for (uint32_t j = 0; j < m; ++j)
        {
            RuxShowParameters* p = &r->showParams[j];
            // A zero side would make the area 0 and leave no ratio to work with, so the default
            // size is written into the parameters themselves.
            if (RuxShowParametersGetWindowWidth(p) == 0 || RuxShowParametersGetWindowHeight(p) == 0)
                RuxShowParametersSetWindowSize(p, kDefaultWidth, kDefaultHeight);
            const uint64_t area =
                uint64_t(RuxShowParametersGetWindowWidth(p)) * RuxShowParametersGetWindowHeight(p);
            largest = std::max(largest, area);
            smallest = std::min(smallest, area);
        }
        // The defaults above keep both areas positive; the checks guard the division.
        if (largest == 0)
        {
            RUX_LOG(RUX_LOG_WARNING, g_ruxAppFrameworkLogCategory,
                    "Invalid loudest window size %u x %u - setting equal pixelrate %u",
                    RuxShowParametersGetWindowWidth(&r->showParams[0]),
                    RuxShowParametersGetWindowHeight(&r->showParams[0]), budget / m);
        }
        else if (smallest == 0)
        {
            RUX_LOG(RUX_LOG_WARNING, g_ruxAppFrameworkLogCategory,
                    "Invalid normal window size %u x %u - setting equal pixelrate %u",
                    RuxShowParametersGetWindowWidth(&r->showParams[m - 1]),
                    RuxShowParametersGetWindowHeight(&r->showParams[m - 1]), budget / m);
        }
        else
        {
            // The division is in whole numbers: areas of 921600 and 230400 give 4, while 3.9 times
            // the area gives 3.
            const uint64_t ratio = std::clamp<uint64_t>(largest / smallest, 1, kMaxAreaRatio);
            // The first window counts as ratio shares, the others as one each. A budget of
            // 62208000, four windows and a ratio of 4 make 7 shares: 35547428 for the first window
            // and 8886857 for each other, together 62207999, so rounding down stays within the
            // budget.
            const uint64_t shares = m + ratio - 1;
            std::fill(rates, rates + m, uint32_t(budget / shares));
            // Budgets above 1073741823 times a ratio of 4 leave 32 bits.
            rates[0] = uint32_t(uint64_t(budget) * ratio / shares);
        }
    }
    for (uint32_t j = 0; j < m; ++j)
    {
        // What the cap cuts off is not handed to the other windows. Unlimited rates returned
        // earlier and are not capped.
        if (!r->highEndMachine)
            rates[j] = std::min(rates[j], kMaxWindowPixelRate);
        RuxShowParametersSetPixelRate(&r->showParams[j], rates[j]);
    }
}

void RuxAppRendererCalcBandwidthForEachWindow(RuxAppRenderer* r)
{
    RuxMutexGuard cpu(&r->cpuLock);
    const uint32_t user = r->userMaxDecodeRate / 10;
    const uint32_t average = r->avgReceiveBandwidth;
    const uint32_t budget = std::min(user, average);
    const uint32_t audio = r->audioReceiveBitRate;
    const uint32_t m = NumWindows(r);
    RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
            "Allocate bandwidth %u bps less %u audio for %u windows. User = %u bps Avg Bw = %u bps",
            budget, audio, m, user, average);
    // Summed wide: m unlimited pixel rates would wrap 32 bits and give each window nearly the
    // whole budget.
    uint64_t sum = 0;
    for (uint32_t j = 0; j < m; ++j) sum += RuxShowParametersGetPixelRate(&r->showParams[j]);
    // Reached without windows or when their pixel rates are all 0, as with a decode budget of 0;
    // it avoids a division by zero, and the windows keep their earlier bandwidth.
    if (sum == 0)
        return;
    // Audio is served first. If it takes the whole budget, video gets 0 instead of a wrapped
    // difference.
    const uint64_t video = audio < budget ? budget - audio : 0;
    const uint64_t floor = uint64_t(std::max<int32_t>(r->minSourceBandwidth, 0));
    for (uint32_t j = 0; j < m; ++j)
    {
        // The added half of sum rounds to the nearest. With 1400000 bps for video and rates of
        // 35547428 and three times 8886857, the first window gets 800000 and the others 200000
        // each. With several unlimited rates the numerator can pass 64 bits, hence the wide type.
        const Wide share =
            (Wide(video) * RuxShowParametersGetPixelRate(&r->showParams[j]) + sum / 2) / sum;
        uint64_t e = share > UINT32_MAX ? UINT32_MAX : uint64_t(share);
        // The minimum is applied to each window after the split, so the total may pass the video
        // budget: a minimum of 250000 lifts the three smaller windows of that example and makes
        // 1550000 in all.
        e = std::max(e, floor);
        RuxShowParametersSetBandwidth(&r->showParams[j],
                                      uint32_t(std::min<uint64_t>(e, UINT32_MAX)));
    }
}

// Without the preference the setting is cleared, not left alone, so that one from an earlier call
// does not outlast it.
void RuxAppRendererApplyScalingPreference(RuxAppRenderer* r)
{
    RuxMutexGuard cpu(&r->cpuLock);
    const uint32_t m = NumWindows(r);
    const bool temporal = r->temporalPreferred != 0;
    for (uint32_t j = 0; j < m; ++j)
    {
        if (temporal)
            RuxShowParametersSetTemporalSpatialTradeoff(&r->showParams[j], 0);
        else
            RuxShowParametersClearTemporalSpatialTradeoff(&r->showParams[j]);
    }
}

// Tells apart four cases: the first set, a forced one, a small change of the average bandwidth and
// a large one. The stored values are updated here, before the caller acts on the result. One
// invalid window holds back the whole set.
bool RuxAppRendererIsShowParamModified(RuxAppRenderer* r, uint32_t count, bool force)
{
    RuxMutexGuard cpu(&r->cpuLock);
    bool invalid = false;
    // A set held back for a value that is wrong, not merely a window not laid out yet.
    bool fault = false;
    bool result = false;
    // Guards the index into showParams and sentShowParams. It also marks the set invalid, so a
    // count above the limit makes the call return false.
    const auto tooBig = [&invalid, &fault](uint32_t i)
    {
        if (i < RUX_APP_RENDERER_MAX_PARTICIPANTS)
            return false;
        RUX_LOG(RUX_LOG_WARNING, g_ruxAppFrameworkLogCategory, "Participant index is too big %u",
                i);
        invalid = true;
        fault = true;
        return true;
    };
    const uint32_t average = r->avgReceiveBandwidth;
    if (!r->showParamsSent)
    {
        // An empty first set leaves the flag off, so the next call still counts as the first.
        if (count > 0)
            r->showParamsSent = true;
        for (uint32_t i = 0; i < count; ++i)
        {
            if (tooBig(i))
                continue;
            const RuxAppRendererSentShowParams v = ValuesOf(&r->showParams[i]);
            // Stored even when invalid, unlike in the later cases, so that the next call has
            // values to compare with.
            r->sentShowParams[i] = v;
            if (IsValid(v))
            {
                RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                        "Participant %u show paramaters set to: %4u x %4u, %2u fps, %u pixel rate, "
                        "%u bps",
                        i, RUX_SHOW_VALUES(v));
            }
            else
            {
                // All zero at a call's start: the participant's window is not laid out yet, and
                // the set goes once it is.
                const bool unset = !v.width && !v.height && !v.fps && !v.pixelRate && !v.bandwidth;
                RUX_LOG(unset ? RUX_LOG_DEBUG : RUX_LOG_WARNING, g_ruxAppFrameworkLogCategory,
                        "Participant %u has invalid show paramaters: %4u x %4u, %2u fps, %u pixel "
                        "rate, %u bps",
                        i, RUX_SHOW_VALUES(v));
                invalid = true;
                if (!unset)
                    fault = true;
            }
        }
        // Without force the first set is only stored: result is not raised here, and
        // showParamsBandwidth stays as it was.
        if (force)
        {
            r->showParamsBandwidth = average;
            result = true;
        }
    }
    else if (force)
    {
        // A forced call compares exactly, without the threshold, and asks for a request even if
        // nothing differs, as long as no window is invalid.
        for (uint32_t i = 0; i < count; ++i)
        {
            if (tooBig(i))
                continue;
            const RuxAppRendererSentShowParams v = ValuesOf(&r->showParams[i]);
            RuxAppRendererSentShowParams& stored = r->sentShowParams[i];
            if (Same(v, stored))
            {
                RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                        "Participant %u show paramaters remain unchanged: %4u x %4u, %2u fps, %u "
                        "pixel rate, %u bps",
                        i, RUX_SHOW_VALUES(v));
            }
            else if (IsValid(v))
            {
                RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                        "Participant %u: %4u x %4u, %2u fps, %u pixel rate, %u bps is modified to "
                        "%4u x %4u, %2u fps, %u pixel rate, %u bps",
                        i, RUX_SHOW_VALUES(stored), RUX_SHOW_VALUES(v));
                stored = v;
            }
            else
            {
                RUX_LOG(RUX_LOG_WARNING, g_ruxAppFrameworkLogCategory,
                        "Participant %u: %4u x %4u, %2u fps, %u pixel rate %u bps is retained as "
                        "new %4u x %4u, %2u fps, %u pixel rate, %u bps is invalid",
                        i, RUX_SHOW_VALUES(stored), RUX_SHOW_VALUES(v));
                invalid = true;
                fault = true;
            }
        }
        r->showParamsBandwidth = average;
        result = true;
    }
    else if (RuxAppRendererAbsoluteDifference(r->showParamsBandwidth, average) <
             kResendBandwidthChange)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            if (tooBig(i))
                continue;
            const RuxAppRendererSentShowParams v = ValuesOf(&r->showParams[i]);
            RuxAppRendererSentShowParams& stored = r->sentShowParams[i];
            if (!IsChanged(stored, v))
            {
                RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                        "Participant %u show params are below threshold and kept unchanged: %4u x "
                        "%4u, %2u fps, %u pixel rate, %u bps",
                        i, RUX_SHOW_VALUES(stored));
                // A request sent for another window's sake thus carries the old values for this
                // one. Since the stored values stay put, slow drift adds up over the calls until
                // it crosses the threshold.
                WriteBack(&r->showParams[i], stored);
            }
            else if (IsValid(v))
            {
                RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                        "Participant %u show param change is above threshold: %4u x %4u, %2u fps, "
                        "%u pixel rate, %u bps is modified to %4u x %4u, %2u fps, %u pixel rate, "
                        "%u bps",
                        i, RUX_SHOW_VALUES(stored), RUX_SHOW_VALUES(v));
                stored = v;
                // One window above the threshold is enough to send the set. In this case the
                // reference bandwidth moves only with such a change, so small steps of the average
                // add up too.
                r->showParamsBandwidth = average;
                result = true;
            }
            else
            {
                RUX_LOG(RUX_LOG_WARNING, g_ruxAppFrameworkLogCategory,
                        "Participant %u show param: old is (%4u x %4u, %2u fps, %u pixel rate, %u "
                        "bps) retained as new (%4u x %4u, %2u fps, %u pixel rate, %u bps) is "
                        "invalid",
                        i, RUX_SHOW_VALUES(stored), RUX_SHOW_VALUES(v));
                invalid = true;
                fault = true;
            }
        }
    }
    else
    {
        RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                "Show param will be sent to router due to change in average recv bw. Previous = "
                "%u and new = %u",
                r->showParamsBandwidth, average);
        // The average moved by 50000 or more, so valid values are taken over however little they
        // differ, and the set is due even if none do.
        r->showParamsBandwidth = average;
        for (uint32_t i = 0; i < count; ++i)
        {
            if (tooBig(i))
                continue;
            const RuxAppRendererSentShowParams v = ValuesOf(&r->showParams[i]);
            RuxAppRendererSentShowParams& stored = r->sentShowParams[i];
            if (IsValid(v))
            {
                RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                        "Participant %u show param: old is (%4u x %4u, %2u fps, %u pixel rate, %u "
                        "bps) and new is(%4u x %4u, %2u fps, %u pixel rate, %u bps)",
                        i, RUX_SHOW_VALUES(stored), RUX_SHOW_VALUES(v));
                stored = v;
            }
            else
            {
                RUX_LOG(RUX_LOG_WARNING, g_ruxAppFrameworkLogCategory,
                        "Participant %u show param: old is (%4u x %4u, %2u fps, %u pixel rate, %u "
                        "bps) retained as new (%4u x %4u, %2u fps, %u pixel rate, %u bps) is "
                        "invalid",
                        i, RUX_SHOW_VALUES(stored), RUX_SHOW_VALUES(v));
                invalid = true;
                fault = true;
            }
        }
        result = true;
    }
    // Reads and clears the flag in one step, so a change made just after it stays set for the next
    // call.
    if (r->scalingPreferenceChanged.exchange(false))
        result = true;
    if (invalid)
    {
        RUX_LOG(fault ? RUX_LOG_WARNING : RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                "Invalid show param found. Show will not be sent to router.");
        return false;
    }
    return result;
}

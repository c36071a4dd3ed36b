/*
 * Turns server limits and the target bitrate into recommendations for encoder size, frame rate,
 * bitrate and layer count. Incoming values are compared with thresholds kept for each size and
 * frame-rate pair, and the time spent above them turns into hysteresis flags. RuxPaceUpdate
 * periodically refreshes those flags, searches the ladder from large to small, and records the
 * result with change flags in the shared info record. It then passes a copy to the callback once
 * the lock is released. A decision needs PACE enabled and both server and encoder parameters
 * received. Several functions call each other with the lock held, so that lock must allow re-entry
 * by the same thread.
 */
#include "RuxPace.h"

#include <algorithm>
#include <new>

#include "RuxH264EncDriver.h"  // RuxH264EncoderNominalBitRate
#include "RuxH264PlugIn.h"     // the log category
#include "RuxLog.h"

namespace
{
// One judging window. In units of 10^9 ticks, a value must be over its threshold for more than 18
// of 20 to set a flag and for at most 10 to clear it; anything between leaves the flag alone.
constexpr RuxTime kWindow = 20 * 1000000000LL;
constexpr RuxTime kFlagSetAbove = 18 * 1000000000LL;
constexpr RuxTime kFlagClearAtMost = 10 * 1000000000LL;
// Minimum spacing between two decisions. It is shorter than the window, so several decisions can
// be made on the same flags.
constexpr RuxTime kDecisionInterval = 5 * 1000000000LL;
// Indexed by threshold kind; 1 means the value counts as over. With these defaults the target
// bitrate allows three layers and resolution changes, while bandwidth falls in class 0, so table T
// gives 2 layers in pixel-rate classes 0 and 1 until a full window has been judged.
constexpr uint8_t kDefaultHistFlags[RUX_PACE_NUM_HIST] = {1, 0, 1, 1, 0, 1, 1, 1, 1};
// Thresholds are computed in this order because kind 8 derives from kind 7 and kind 4 from kind
// 3, and the log reads in this order.
constexpr uint32_t kThreshOrder[RUX_PACE_NUM_HIST] = {1, 0, 5, 6, 7, 8, 2, 3, 4};

RuxLogCategory PaceLog()
{
    return g_ruxH264SvcPaceLogCategory;
}

// Zero and RUX_PACE_INVALID_LIMIT both mean that the server gave no limit.
bool LimitValid(uint32_t v)
{
    return v != 0 && v != RUX_PACE_INVALID_LIMIT;
}

bool SizeValid(const RuxSize* s)
{
    return LimitValid(s->width) && LimitValid(s->height);
}

bool SizeEqual(const RuxSize& a, const RuxSize& b)
{
    return a.width == b.width && a.height == b.height;
}

// A zero in either dimension marks a size that has not been set.
bool HasZero(const RuxSize& s)
{
    return s.width == 0 || s.height == 0;
}

uint32_t Area(const RuxSize& s)
{
    return s.width * s.height;
}

uint32_t Nominal(uint32_t width, uint32_t height, uint32_t fps)
{
    return RuxH264EncoderNominalBitRate(width, height, fps, 1);
}

// Stores one threshold of one point, logging the change and restarting that kind's time count.
void StoreThreshold(RuxPaceOperatingPoint* op, uint32_t r, uint32_t j, uint32_t kind,
                    uint32_t level)
{
    const uint32_t value =
        RuxPaceThreshold(kind, op->size.width, op->size.height, op->frameRate[j], level);
    // Logged before the store, because the message shows the old threshold next to the new one.
    RUX_LOG(RUX_LOG_DEBUG, PaceLog(),
            "ThreshLevel being updated for op[%u]@%u fps histIdx[%s], %u -> %u", r,
            op->frameRate[j], RuxPaceHistIdxGetName(kind), op->thresh[j][kind], value);
    op->thresh[j][kind] = value;
    // Time counted against the old threshold says nothing about the new one.
    op->timeOver[j][kind] = 0;
}

// Recomputes the thresholds of every point of the ladder (all of them, so that a later change of
// numResolutions or numFrameRates never exposes a point without thresholds).
void ComputeThresholds(RuxPace* pace, uint32_t level, uint32_t numKinds, bool logResolution)
{
    RuxPaceEncoderParams* e = &pace->encoderParams;
    for (uint32_t r = 0; r < RUX_PACE_MAX_RESOLUTIONS; ++r)
    {
        RuxPaceOperatingPoint* op = &e->ops[r];
        if (logResolution)
            RUX_LOG(RUX_LOG_DEBUG, PaceLog(), "op resolution = %ux%u", op->size.width,
                    op->size.height);
        for (uint32_t j = 0; j < RUX_PACE_MAX_FRAME_RATES; ++j)
        {
            // numKinds takes a prefix of kThreshOrder, so a caller can leave out kinds only from
            // the end of that order.
            for (uint32_t k = 0; k < numKinds; ++k)
                StoreThreshold(op, r, j, kThreshOrder[k], level);
            // PixelRateClass treats an earlier answer of 3 as sticky; clearing it keeps a result
            // from the old thresholds from steering the next decision.
            op->allowedSLyrs[j] = 0;
        }
    }
}

void UpdateThreshLevel(RuxPace* pace, uint32_t level)
{
    RuxPaceEncoderParams* e = &pace->encoderParams;
    // An unchanged level must stop here, since recomputing would wipe the time already counted in
    // the current windows.
    if (level == e->ThreshLevel)
        return;
    RUX_LOG(RUX_LOG_DEBUG, PaceLog(), "ThreshLevel being updated %u -> %u", e->ThreshLevel, level);
    e->ThreshLevel = level;
    // Kind 4 (the last in the order) does not depend on the level and keeps its value.
    ComputeThresholds(pace, level, RUX_PACE_NUM_HIST - 1, true);
}

// Describes one value to judge against a closed range of kinds. The range is walked by number, so
// the kinds in it must be consecutive, and they share one window.
struct HistRun
{
    uint32_t oldValue;
    uint32_t newValue;
    uint32_t firstKind;
    uint32_t lastKind;
    uint32_t overrideThreshold;  // 0: each point's own threshold
};

void LogFlag(const RuxPaceOperatingPoint* op, uint32_t r, uint32_t j, uint32_t k, bool over)
{
    RUX_LOG(RUX_LOG_DEBUG, PaceLog(),
            over ? "thresh op[%u]@%u fps histIdx[%s], over %u"
                 : "thresh op[%u]@%u fps histIdx[%s], under %u",
            r, op->frameRate[j], RuxPaceHistIdxGetName(k), op->thresh[j][k]);
}

// One hysteresis run over the searched points. The value judged is the one that held since the
// previous run (oldValue); newValue only decides whether the run happens. Called under the lock.
void UpdateWithHisteresis(RuxPace* pace, const HistRun& run, RuxTime now)
{
    // Each run adds the stretch since the previous run to timeOver when the old value was over the
    // threshold. Flags are touched only once the window is full.
    RuxPaceEncoderParams* e = &pace->encoderParams;
    // An unchanged value needs no run while the window is open, because its whole stretch can be
    // added later in one go. The first kind's time stands for the range, as the range is stamped
    // together below.
    if (run.newValue == run.oldValue && now - e->lastUpdateTime[run.firstKind] <= kWindow)
        return;
    RuxTime corr = 0;
    bool decided = false;
    for (uint32_t k = run.firstKind; k <= run.lastKind; ++k)
    {
        // Zero means no window has been started, either at the beginning or after a reset. There
        // is no earlier time to measure from, so flags and counts stay as they are.
        if (e->lastUpdateTime[k] == 0)
        {
            decided = true;  // the kind's first window starts now
            continue;
        }
        const RuxTime elapsed = now - e->lastUpdateTime[k];
        for (uint32_t r = 0; r < e->numResolutions; ++r)
        {
            RuxPaceOperatingPoint* op = &e->ops[r];
            for (uint32_t j = 0; j < e->numFrameRates; ++j)
            {
                // The bandwidth test for low bitrate mode passes the target bitrate here; when
                // that is 0 the point's own threshold is used.
                const uint32_t threshold =
                    run.overrideThreshold != 0 ? run.overrideThreshold : op->thresh[j][k];
                // A value equal to the threshold counts as not over.
                if (run.oldValue > threshold)
                {
                    op->timeOver[j][k] += now - e->prevTime[k];
                    corr = elapsed - kWindow;
                }
                // The stretch has been added, but the flag must wait for a full window.
                if (elapsed < kWindow)
                    continue;
                // The last stretch may reach past the window's end: count only what lies in it.
                op->timeOver[j][k] -= corr;
                // In units of 10^9 ticks, a count of 19 sets the flag, 10 clears it, and 14
                // changes nothing. That gap stops a value hovering near the threshold from
                // flipping the flag at each window.
                if (op->timeOver[j][k] > kFlagSetAbove)
                {
                    op->histFlag[j][k] = 1;
                    LogFlag(op, r, j, k, true);
                }
                else if (op->timeOver[j][k] <= kFlagClearAtMost)
                {
                    op->histFlag[j][k] = 0;
                    LogFlag(op, r, j, k, false);
                }
                op->timeOver[j][k] = 0;
                decided = true;
            }
        }
    }
    // Done after the main loop, since any kind may have set decided and the range must get the
    // same start time. prevTime moves on every run so that no stretch is counted twice, while
    // lastUpdateTime moves only when a window starts or ends.
    for (uint32_t k = run.firstKind; k <= run.lastKind; ++k)
    {
        e->prevTime[k] = now;
        if (decided)
            e->lastUpdateTime[k] = now;
    }
}

void UpdateMinPixelRate(RuxPace* pace, uint32_t pr, RuxTime now)
{
    RuxPaceServerParams* s = &pace->serverParams;
    if (!pace->enabled || !s->PRminValid)
        return;
    RUX_LOG(RUX_LOG_DEBUG, PaceLog(), "minPixelRate update %u -> %u", s->PRmin, pr);
    // The run judges the stored PRmin, so the new value may be stored only afterwards. Calling
    // with an unchanged value is useful too: it closes a window that has run out.
    UpdateWithHisteresis(
        pace, {s->PRmin, pr, RUX_PACE_PR_MIN_TO_ALLOW_1SL, RUX_PACE_PR_MIN_TO_FORCE_3SL, 0}, now);
    s->PRmin = pr;
}

void UpdateBWmin(RuxPace* pace, uint32_t bw, RuxTime now)
{
    RuxPaceEncoderParams* e = &pace->encoderParams;
    // With PACE off nothing is stored here. The server's value stays in serverParams.BWmin, and
    // RuxPaceUpdate passes it in again after PACE is enabled.
    if (!pace->enabled || !pace->serverParams.BWminValid)
        return;
    RUX_LOG(RUX_LOG_DEBUG, PaceLog(), "BWmin update %u -> %u", e->bwMinInUse, bw);
    // bwMinInUse is the value in force during the past stretch, whereas serverParams.BWmin may
    // already hold the new one. Both runs need the old value, so it is replaced only after the
    // second.
    UpdateWithHisteresis(
        pace,
        {e->bwMinInUse, bw, RUX_PACE_BW_MIN_TO_FORCE_AT_LEAST_2SL, RUX_PACE_BW_MIN_TO_FORCE_3SL, 0},
        now);
    // Judges BWmin against the target bitrate instead of a threshold derived from the size. Flag 1
    // therefore means that the minimum bandwidth stayed above the target.
    UpdateWithHisteresis(pace,
                         {e->bwMinInUse, bw, RUX_PACE_BW_MIN_TO_ALLOW_LOW_BITRATE_MODE,
                          RUX_PACE_BW_MIN_TO_ALLOW_LOW_BITRATE_MODE, e->targetBitrate},
                         now);
    e->bwMinInUse = bw;
}

// Under the lock: the comparison with the stored target bitrate races with the encoding thread
// otherwise.
void UpdateTargetBitrate(RuxPace* pace, uint32_t bps, RuxTime now)
{
    RuxPaceEncoderParams* e = &pace->encoderParams;
    if (!pace->enabled)
    {
        // Kept while off, so that PACE starts from the rate in force when it is turned on.
        e->targetBitrate = bps;
        return;
    }
    // The four target-bitrate kinds are run as one range and stamped together, so the time of this
    // one tells whether the shared window is still open.
    if (bps == e->targetBitrate &&
        now - e->lastUpdateTime[RUX_PACE_TARGET_MAX_FOR_LOW_BITRATE_MODE] <= kWindow)
        return;
    RUX_LOG(RUX_LOG_DEBUG, PaceLog(), "targetBitrate update %u -> %u", e->targetBitrate, bps);
    // A rate of 0 is replaced by the stored rate, or failing that by the 3-layer threshold of the
    // current resolution. The substitute only helps decide whether a run takes place; the stored
    // target still becomes 0.
    uint32_t effective = bps;
    if (effective == 0)
        effective = e->targetBitrate;
    if (effective == 0)
        effective = e->ops[e->currentResolution].thresh[0][RUX_PACE_TARGET_MIN_TO_ALLOW_3SL];
    UpdateWithHisteresis(pace,
                         {e->targetBitrate, effective, RUX_PACE_TARGET_MAX_FOR_RESOLUTION_CHANGE,
                          RUX_PACE_TARGET_MIN_TO_ALLOW_3SL, 0},
                         now);
    e->targetBitrate = bps;
}

void LogFrameRateMismatch(const RuxPaceOperatingPoint* op, uint32_t fps)
{
    RUX_LOG(RUX_LOG_DEBUG, PaceLog(),
            "Frame rate mismatch, measured = %dfps, and input configuration @[0] = %dfps",
            static_cast<int>(fps), static_cast<int>(op->frameRate[0]));
}

// The encoder size is not a ladder size: the closest smaller resolution (the smallest when none
// is smaller) and its first frame-rate point not above fps.
void MatchClosest(RuxPace* pace, uint32_t w, uint32_t h, uint32_t fps, uint32_t n)
{
    RuxPaceEncoderParams* e = &pace->encoderParams;
    RUX_LOG(RUX_LOG_INFO, PaceLog(),
            "resolution not in the list of supported resolutions. resolution = %dx%d",
            static_cast<int>(w), static_cast<int>(h));
    // Fallback when no ladder size is small enough.
    e->currentResolution = e->numResolutions - 1;
    // The ladder runs from large to small, so the first fit is the closest from below. For a
    // 1280x720 ladder, an encoder at 1000x600 (600,000 pixels) skips 921,600 and stops at 960x540
    // (518,400).
    for (uint32_t r = 0; r < e->numResolutions; ++r)
    {
        if (Area(e->ops[r].size) <= w * h)
        {
            e->currentResolution = r;
            break;
        }
    }
    RuxPaceOperatingPoint* op = &e->ops[e->currentResolution];
    // With points of 30 and 15 fps, a rate of 20 selects the 15 fps point. A rate of 10 is below
    // both, so the search falls back to point 0 and logs the mismatch.
    uint32_t j = 0;
    while (j < e->numFrameRates && op->frameRate[j] > fps) ++j;
    if (j == e->numFrameRates)
    {
        j = 0;
        LogFrameRateMismatch(op, fps);
    }
    op->currentFrameRateIdx = j;
    RUX_LOG(RUX_LOG_DEBUG, PaceLog(),
            "Current resolution/frame rate matches closest to the configuration. "
            "Resolution=%dx%d @%dfps, input resolultion/framerate = %dx%d @%dfps, num SLs = %d",
            static_cast<int>(op->size.width), static_cast<int>(op->size.height),
            static_cast<int>(op->frameRate[j]), static_cast<int>(w), static_cast<int>(h),
            static_cast<int>(fps), static_cast<int>(n));
}

// Table T: layers allowed by pixel-rate class c, rate class q and bandwidth class b (0: unusable).
constexpr uint32_t kAllowedLayers[3][3][3] = {
    {{1, 0, 0}, {2, 2, 0}, {2, 2, 3}},
    {{0, 0, 0}, {2, 2, 0}, {2, 2, 3}},
    {{0, 0, 0}, {0, 0, 0}, {3, 3, 3}},
};

// Gives the first index of table T: 0 permits a single layer, 1 is the middle class, 2 calls for
// three layers. Without a server limit the middle class applies.
uint32_t PixelRateClass(const RuxPace* pace, const RuxPaceOperatingPoint* op, uint32_t j,
                        uint32_t PRmin)
{
    if (!pace->serverParams.PRminValid)
        return 1;
    const uint8_t* h = op->histFlag[j];
    // Dropping below the threshold takes effect at once, without waiting for a window. At
    // 1280x720, 30 fps and level 0 the threshold is 27,648,000 / 16 = 1,728,000, so a PRmin of
    // 1,000,000 gives class 2 immediately.
    if (PRmin < op->thresh[j][RUX_PACE_PR_MIN_TO_FORCE_3SL])
        return 2;
    // Leaving three layers is the slow direction: once 3 was the answer, it holds until PRmin has
    // been over the threshold long enough to set the flag.
    if (op->allowedSLyrs[j] == 3 && h[RUX_PACE_PR_MIN_TO_FORCE_3SL] == 0)
        return 2;
    return h[RUX_PACE_PR_MIN_TO_ALLOW_1SL] == 1 ? 0 : 1;
}

// Gives the last index of table T. A higher class needs a minimum bandwidth judged not over the
// threshold and a target bitrate several times that threshold.
uint32_t BandwidthClass(const RuxPace* pace, const RuxPaceOperatingPoint* op, uint32_t j)
{
    if (!pace->serverParams.BWminValid)
        return 0;
    const uint8_t* h = op->histFlag[j];
    const uint32_t* t = op->thresh[j];
    const uint64_t target = pace->encoderParams.targetBitrate;
    // The 64-bit factors keep 7 or 3 times a 32-bit threshold from wrapping. With a threshold of
    // 200,000 the target must exceed 1,400,000.
    if (h[RUX_PACE_BW_MIN_TO_FORCE_3SL] == 0 && target > 7ull * t[RUX_PACE_BW_MIN_TO_FORCE_3SL])
        return 2;
    if (h[RUX_PACE_BW_MIN_TO_FORCE_AT_LEAST_2SL] == 0 &&
        target > 3ull * t[RUX_PACE_BW_MIN_TO_FORCE_AT_LEAST_2SL])
        return 1;
    return 0;
}

// Layers allowed at frame-rate point j of resolution r (0: unusable).
uint32_t AllowedLayers(const RuxPace* pace, uint32_t numResolutions, uint32_t r,
                       const RuxPaceOperatingPoint* op, uint32_t j, uint32_t PRmin, bool* lowRate)
{
    // Combines the three classes for one point. lowRate is only ever set here, never cleared, so
    // the caller must start it at false.
    const uint8_t* h = op->histFlag[j];
    const uint32_t c = PixelRateClass(pace, op, j, PRmin);
    uint32_t b = BandwidthClass(pace, op, j);
    // A missing bandwidth limit counts as low bandwidth, so it does not block low-rate operation.
    const bool lowBandwidth =
        !pace->serverParams.BWminValid || h[RUX_PACE_BW_MIN_TO_ALLOW_LOW_BITRATE_MODE] == 1;
    const bool lowTarget = h[RUX_PACE_TARGET_MAX_FOR_LOW_BITRATE_MODE] == 0;
    if (pace->lowRateHd && lowTarget)
    {
        // Low-rate HD opens every resolution, without the layer cap.
        *lowRate = true;
        // Never 0, so under this setting each point tried is usable.
        return c == 0 && lowBandwidth ? 1 : 2;
    }
    uint32_t q = 0;
    if (c == 0 && lowBandwidth && lowTarget)
    {
        *lowRate = true;
        // With q still 0 this selects entry [0][0][0] of the table, a single layer, whatever the
        // bandwidth class was.
        b = 0;
    }
    else if (h[RUX_PACE_TARGET_MIN_TO_ALLOW_3SL] == 1)
        q = 2;
    else if (h[RUX_PACE_TARGET_MIN_TO_ALLOW_2SL] == 1)
        q = 1;
    // Only the smallest resolution is open while the target bitrate is not above the
    // resolution-change threshold.
    if (h[RUX_PACE_TARGET_MAX_FOR_RESOLUTION_CHANGE] != 1 && r != numResolutions - 1)
        return 0;
    // An unusable entry stays 0 under the minimum. A table value of 3 at 480x270 (129,600 pixels)
    // is cut to that size's cap of 2.
    return std::min(kAllowedLayers[c][q][b], op->maxSLyrs[j]);
}

// One outcome of the ladder search: indices into ops and frameRate, plus whether low-rate mode
// applies.
struct Choice
{
    uint32_t resolution;
    uint32_t frameRateIdx;
    bool lowRate;
};

void ServerResponse(RuxPace* pace, RuxTime now)
{
    RuxPaceServerParams* s = &pace->serverParams;
    RuxPaceEncoderParams* e = &pace->encoderParams;
    RuxPaceInfo* info = &pace->info;
    if (!s->serverParamsReceived)
        RUX_LOG_TEXT(RUX_LOG_DEBUG, PaceLog(),
                     "Not processing PACE; PACE info has not yet been received from the server");
    if (!e->encoderParamsSet)
        RUX_LOG_TEXT(RUX_LOG_DEBUG, PaceLog(),
                     "Not processing PACE; PACE input parameters have not yet been set from the "
                     "application");
    // Returns before lastServerResponseTime is stamped, so the next RuxPaceUpdate tries again
    // instead of waiting for another interval.
    if (!s->serverParamsReceived || !e->encoderParamsSet)
        return;

    bool changed = false;
    Choice choice{};
    // Level 2 prefers the highest frame rate over the largest size. If nothing fits, choice still
    // holds a valid fallback point, so the code below needs no special case.
    const bool found = RuxPaceFindAllowedSLsBasedOnEncoderParams(
        pace, pace->minPixelRateThreshold == 2, &changed, &choice.resolution, &choice.frameRateIdx,
        &choice.lowRate);
    pace->lastServerResponseTime = now;

    if (s->BWminValid)
    {
        const uint32_t br = RuxPaceBitRateFromBWmin(s->BWmin, pace->minPixelRateThreshold);
        if (br != info->bitRate)
        {
            info->bitRate = br;
            info->bitRateChanged = 1;
        }
    }
    else
        info->bitRateChanged = 0;

    const RuxPaceOperatingPoint* op = &e->ops[choice.resolution];
    // The previous size is the encoder's actual size, not the last recommendation, which the
    // encoder may not have followed.
    info->prevSize = pace->encoderSize;
    info->frameRate = op->frameRate[choice.frameRateIdx];
    // Signed 64-bit arithmetic, because the gap may be negative: 15 against 30 gives -15 and is
    // reported, while 26 against 30 gives -4 and is tolerated.
    const int64_t rateGap =
        static_cast<int64_t>(info->frameRate) - static_cast<int64_t>(e->currentFrameRate);
    info->frameRateChanged = rateGap > 4 || rateGap < -4;
    info->size = op->size;
    if (!found)
        RUX_LOG_TEXT(RUX_LOG_INFO, PaceLog(),
                     "No suitable mode has been found that satisfies all conditions decision is "
                     "made to use the best-effort mode");
    if (changed && !SizeEqual(info->prevSize, info->size))
    {
        info->resolutionChanged = 1;
        RUX_LOG(
            RUX_LOG_INFO, PaceLog(), "Resolution change required from %dx%d @%dfps -> %dx%d @%dfps",
            static_cast<int>(pace->encoderSize.width), static_cast<int>(pace->encoderSize.height),
            static_cast<int>(e->currentFrameRate), static_cast<int>(info->size.width),
            static_cast<int>(info->size.height), static_cast<int>(info->frameRate));
    }

    const uint32_t allowed = op->allowedSLyrs[choice.frameRateIdx];
    RuxH264OperatingMode mode{};
    RuxPaceOperatingModeFromLayers(&mode, allowed, choice.lowRate);
    // Compared with what the encoder last reported, not with the last recommendation, so the
    // change is recommended again at each decision until the encoder reports the new mode.
    if (allowed != e->numSLyrs || !RuxPaceOperatingModeEqual(&mode, &e->currentOperatingMode))
    {
        info->operatingMode = mode;
        RUX_LOG(RUX_LOG_INFO, PaceLog(), "Operating mode being changed to %d%d%d",
                static_cast<int>(mode.complexity), static_cast<int>(mode.rate),
                static_cast<int>(mode.scalability));
        info->operatingModeChanged = 1;
    }
}

// Under the PACE lock: a copy of the set change flags for the callback, which is answered, and the
// flags cleared with their log lines (kept set while there is no callback). The callback runs
// after the lock is released: it reconfigures the encoder, whose lock the encoder's own picture
// step holds while it tells PACE of a resolution change.
RuxPaceCallback TakeReport(RuxPace* pace, RuxPaceInfo* report, void** callbackData)
{
    RuxPaceInfo* info = &pace->info;
    // With no flag set there is nothing to tell, and a null result makes the caller skip the
    // callback.
    if (!info->resolutionChanged && !info->frameRateChanged && !info->bitRateChanged &&
        !info->operatingModeChanged)
        return nullptr;
    const RuxPaceCallback callback = pace->callback.load(std::memory_order_acquire);
    if (callback == nullptr)
        return nullptr;
    *report = *info;
    *callbackData = pace->callbackData;
    // The copy was taken before this point, so the callback still sees the flags that are cleared
    // here. Each change is thus delivered once.
    if (info->resolutionChanged)
    {
        RUX_LOG(RUX_LOG_INFO, PaceLog(), "\nPACE UPDATE: Resolution change to %u x %u recommended.",
                info->size.width, info->size.height);
        info->resolutionChanged = 0;
    }
    if (info->frameRateChanged)
    {
        RUX_LOG(RUX_LOG_INFO, PaceLog(), "\nPACE UPDATE: Frame rate change to %u recommended.",
                info->frameRate);
        info->frameRateChanged = 0;
    }
    if (info->operatingModeChanged)
    {
        RUX_LOG(RUX_LOG_DEBUG, PaceLog(),
                "\nPACE UPDATE: Number of Layers change to %u recommended.",
                info->operatingMode.scalability + 1);
        info->operatingModeChanged = 0;
    }
    if (info->bitRateChanged)
    {
        RUX_LOG(RUX_LOG_DEBUG, PaceLog(),
                "\nPACE UPDATE: bitrate range has changed to be between %u bps and %u bps.\nInput "
                "minBw = %u bps, maxBw = %u",
                info->bitRate, info->maxBitRate == 0 ? RUX_PACE_INVALID_LIMIT : info->maxBitRate,
                pace->serverParams.BWmin, pace->serverParams.BWmax);
        info->bitRateChanged = 0;
    }
    return callback;
}

// Starts the windows afresh while keeping the flags already decided, so recommendations stay
// steady until a new window is full. The caller must hold the lock.
void ResetHisteresisLocked(RuxPace* pace)
{
    RuxPaceEncoderParams* e = &pace->encoderParams;
    RUX_LOG_TEXT(RUX_LOG_INFO, PaceLog(), "PACE histeresis being reset");
    std::fill(std::begin(e->lastUpdateTime), std::end(e->lastUpdateTime), 0);
    for (RuxPaceOperatingPoint& op : e->ops)
        for (auto& row : op.timeOver) std::fill(std::begin(row), std::end(row), 0);
}

// Also drops earlier decisions by restoring the default flags. Needed when the old judgements no
// longer apply, such as after PACE was off or the ladder was rebuilt.
void ResetHistFlagsLocked(RuxPace* pace)
{
    ResetHisteresisLocked(pace);
    for (RuxPaceOperatingPoint& op : pace->encoderParams.ops)
        for (auto& row : op.histFlag)
            std::copy(std::begin(kDefaultHistFlags), std::end(kDefaultHistFlags), row);
}
}  // namespace

// ---- Recommendation record ----

RuxPaceInfo* RuxPaceInfoConstruct(RuxPaceInfo* info)
{
    *info = RuxPaceInfo{};
    return info;
}

void RuxPaceInfoDestruct(RuxPaceInfo* info)
{
    *info = RuxPaceInfo{};
}

uint8_t RuxPaceInfoGetResolutionChanged(const RuxPaceInfo* info)
{
    return info->resolutionChanged;
}

uint8_t RuxPaceInfoGetFrameRateChanged(const RuxPaceInfo* info)
{
    return info->frameRateChanged;
}

uint8_t RuxPaceInfoGetBitRateChanged(const RuxPaceInfo* info)
{
    return info->bitRateChanged;
}

uint8_t RuxPaceInfoGetOperatingModeChanged(const RuxPaceInfo* info)
{
    return info->operatingModeChanged;
}

uint32_t RuxPaceInfoGetWidth(const RuxPaceInfo* info)
{
    return info->size.width;
}

uint32_t RuxPaceInfoGetHeight(const RuxPaceInfo* info)
{
    return info->size.height;
}

// The previous size is the one the encoder had when the decision was made.
uint32_t RuxPaceInfoGetPrevWidth(const RuxPaceInfo* info)
{
    return info->prevSize.width;
}

uint32_t RuxPaceInfoGetPrevHeight(const RuxPaceInfo* info)
{
    return info->prevSize.height;
}

uint32_t RuxPaceInfoGetFrameRate(const RuxPaceInfo* info)
{
    return info->frameRate;
}

uint32_t RuxPaceInfoGetBitRate(const RuxPaceInfo* info)
{
    return info->bitRate;
}

uint32_t RuxPaceInfoGetMaxBitRate(const RuxPaceInfo* info)
{
    return info->maxBitRate;
}

// Points into the record itself. The record given to a callback is a local of RuxPaceUpdate, so a
// callback must copy the mode if it needs it after returning.
const RuxH264OperatingMode* RuxPaceInfoGetOperatingMode(const RuxPaceInfo* info)
{
    return &info->operatingMode;
}

// ---- Life ----

RuxPace* RuxPaceConstruct(RuxPace* pace, RuxAllocator* allocator)
{
    // Builds the object in memory supplied by the caller. A null result means that the lock could
    // not be created.
    new (pace) RuxPace();
    if (RuxMutexConstruct(&pace->lock) == nullptr)
        return nullptr;
    RuxPaceEncoderParams* e = &pace->encoderParams;
    // The search covers the full ladder until a setter narrows it.
    e->numResolutions = RUX_PACE_MAX_RESOLUTIONS;
    e->numFrameRates = RUX_PACE_MAX_FRAME_RATES;
    e->targetBitrate = RUX_PACE_INVALID_LIMIT;
    std::fill(std::begin(pace->layerRates), std::end(pace->layerRates), RUX_PACE_INVALID_LIMIT);
    pace->numLayerRates = 1;
    pace->allocator = allocator;
    return pace;
}

void RuxPaceDestruct(RuxPace* pace)
{
    // The lock lives inside the object, so it must be taken down before the destructor ends the
    // object's life. The memory itself is not released here.
    RuxMutexDestruct(&pace->lock);
    pace->~RuxPace();
}

// ---- Application settings ----

void RuxPaceEnable(RuxPace* pace, bool on)
{
    RuxMutexGuard guard(&pace->lock);
    // Only the change from off to on resets the flags; enabling again while on keeps the windows
    // and decisions in progress.
    if (on && !pace->enabled)
        ResetHistFlagsLocked(pace);
    pace->enabled = on;
}

bool RuxPaceIsEnabled(RuxPace* pace)
{
    RuxMutexGuard guard(&pace->lock);
    return pace->enabled;
}

void RuxPaceSetCallback(RuxPace* pace, RuxPaceCallback callback)
{
    RuxMutexGuard guard(&pace->lock);
    // Atomic because RuxPaceHasCallback reads it without the lock. A report already taken by
    // RuxPaceUpdate may still call the old callback after this returns, so that callback and its
    // data must stay usable for a while.
    pace->callback.store(callback, std::memory_order_release);
}

void RuxPaceSetCallbackData(RuxPace* pace, void* callbackData)
{
    RuxMutexGuard guard(&pace->lock);
    // Set the data before the callback: the two are stored by separate calls, and an update in
    // between would pair the new callback with old data.
    pace->callbackData = callbackData;
}

void* RuxPaceGetCallbackData(RuxPace* pace)
{
    RuxMutexGuard guard(&pace->lock);
    return pace->callbackData;
}

bool RuxPaceHasCallback(RuxPace* pace)
{
    return pace->callback.load(std::memory_order_acquire) != nullptr;
}

void RuxPaceSetMinPixelRateThreshold(RuxPace* pace, uint32_t level)
{
    RuxMutexGuard guard(&pace->lock);
    // The level affects three things: the threshold that forces three layers, the bitrate derived
    // from BWmin, and the choice between frame rate and size in the search.
    pace->minPixelRateThreshold = level;
    UpdateThreshLevel(pace, level);
}

void RuxPaceSetMaxNumberOfFrameRatePoints(RuxPace* pace, uint32_t n)
{
    RuxMutexGuard guard(&pace->lock);
    RuxPaceEncoderParams* e = &pace->encoderParams;
    // At least one point must remain, since the search uses numFrameRates - 1 as an index. A
    // request for 0 becomes 1.
    n = std::clamp<uint32_t>(n, 1, RUX_PACE_MAX_FRAME_RATES);
    if (n == e->numFrameRates)
        return;
    RUX_LOG(RUX_LOG_DEBUG, PaceLog(), "maxNumberOfFrameRatePoints being updated from %u to %u fps",
            e->numFrameRates, n);
    e->numFrameRates = n;
}

uint32_t RuxPaceGetMaxNumberOfFrameRatePoints(RuxPace* pace)
{
    RuxMutexGuard guard(&pace->lock);
    return pace->encoderParams.numFrameRates;
}

void RuxPaceSetFullResolutionOnly(RuxPace* pace, bool flag)
{
    RuxMutexGuard guard(&pace->lock);
    // A repeated call with the same flag leaves a count set through RuxPaceSetNumResolutionPoints
    // untouched.
    if (flag == pace->fullResolutionOnly)
        return;
    pace->fullResolutionOnly = flag;
    // Takes the lock a second time on this thread.
    RuxPaceSetNumResolutionPoints(pace, flag ? 1 : RUX_PACE_MAX_RESOLUTIONS);
}

bool RuxPaceGetFullResolutionOnly(RuxPace* pace)
{
    RuxMutexGuard guard(&pace->lock);
    return pace->fullResolutionOnly;
}

void RuxPaceSetNumResolutionPoints(RuxPace* pace, uint32_t n)
{
    RuxMutexGuard guard(&pace->lock);
    // The lower bound keeps numResolutions - 1 from wrapping in the functions that use it as the
    // last index.
    pace->encoderParams.numResolutions = std::clamp<uint32_t>(n, 1, RUX_PACE_MAX_RESOLUTIONS);
}

void RuxPaceSetLowRateHdMode(RuxPace* pace, bool flag)
{
    RuxMutexGuard guard(&pace->lock);
    pace->lowRateHd = flag;
}

void RuxPaceSetMaxInputParams(RuxPace* pace, uint32_t width, uint32_t height, uint32_t fps)
{
    RuxMutexGuard guard(&pace->lock);
    RuxPaceEncoderParams* e = &pace->encoderParams;
    // Read before the ladder is rebuilt, because it is compared with the new full size below.
    const RuxSize prev = e->ops[e->currentResolution].size;
    pace->maxInputSize = RuxSize{width, height};
    pace->maxInputFrameRate = fps;
    RUX_LOG(RUX_LOG_DEBUG, PaceLog(),
            "Max input parameters are being set: widthxheightxfps = %d/%d/%d",
            static_cast<int>(width), static_cast<int>(height), static_cast<int>(fps));
    // Every point is built, whatever numResolutions says now: it only limits the search, and a
    // later change of it must find real sizes.
    for (uint32_t r = 0; r < RUX_PACE_MAX_RESOLUTIONS; ++r)
    {
        RuxPaceOperatingPoint* op = &e->ops[r];
        // Steps of one quarter, rounded down to even numbers. For 1366x768 the second point is
        // 1024x576 and the third 682x384 (683 made even).
        op->size.width = (((4 - r) * width) >> 2) & ~1u;
        op->size.height = (((4 - r) * height) >> 2) & ~1u;
        op->frameRate[0] = fps;
        // Half the input rate, rounded up: 25 fps gives 13.
        op->frameRate[1] = (fps + 1) / 2;
        const uint32_t cap = RuxPaceMaxSLyrsForSize(op->size.width, op->size.height);
        std::fill(std::begin(op->maxSLyrs), std::end(op->maxSLyrs), cap);
    }
    ComputeThresholds(pace, e->ThreshLevel, RUX_PACE_NUM_HIST, false);

    const RuxSize& full = e->ops[0].size;
    // No change is flagged when the current point already had the new full size, or when no ladder
    // existed before.
    if (SizeEqual(prev, full) || HasZero(prev))
    {
        pace->info.prevSize = full;
        pace->info.resolutionChanged = 0;
    }
    else
        pace->info.resolutionChanged = 1;

    // Matches the running encoder against the new ladder, since its old index may now refer to
    // another size. Rate and layer count are passed back unchanged, and the null mode leaves the
    // current mode alone.
    if (!HasZero(pace->encoderSize))
        RuxPaceSetEncoderParams(pace, pace->encoderSize.width, pace->encoderSize.height,
                                e->currentFrameRate, e->numSLyrs, nullptr, true);
    else
        e->currentResolution = 0;
    std::fill(std::begin(e->lastUpdateTime), std::end(e->lastUpdateTime), 0);
    std::fill(std::begin(e->prevTime), std::end(e->prevTime), 0);
    // The old flags were judged against thresholds of the previous ladder.
    ResetHistFlagsLocked(pace);
}

// ---- Plug-in inputs ----

bool RuxPaceSetEncoderParams(RuxPace* pace, uint32_t width, uint32_t height, uint32_t fps,
                             uint32_t numSLyrs, const RuxH264OperatingMode* mode, bool rebuilt)
{
    RuxMutexGuard guard(&pace->lock);
    RuxPaceEncoderParams* e = &pace->encoderParams;
    // Everything up to the enabled check is recorded even while PACE is off. Matching against the
    // ladder and storing the layer count happen only while it is on, which is also what the return
    // value reports.
    e->currentFrameRate = fps;
    e->encoderParamsSet = true;
    pace->encoderSize = RuxSize{width, height};
    if (mode != nullptr)
    {
        pace->info.operatingMode = *mode;
        RuxPaceSetCurrentOperatingMode(pace, mode);
    }
    if (!pace->enabled)
        return false;

    const RuxSize size{width, height};
    bool matched = false;
    for (uint32_t r = 0; r < e->numResolutions && !matched; ++r)
    {
        // Without a match this is left at the last point searched, the smallest. MatchClosest
        // refines it, but only once the encoder has produced a frame.
        e->currentResolution = r;
        matched = SizeEqual(e->ops[r].size, size);
    }
    if (matched)
    {
        RuxPaceOperatingPoint* op = &e->ops[e->currentResolution];
        uint32_t j = 0;
        // The encoder may run up to 4 fps below a point, never above it.
        while (j < e->numFrameRates && (op->frameRate[j] < fps || op->frameRate[j] - fps > 4)) ++j;
        // With points of 30 and 15 fps, a rate of 27 matches the first. A rate of 20 is 10 below
        // the first and above the second, so nothing matches and the earlier index stays.
        if (j < e->numFrameRates)
            op->currentFrameRateIdx = j;
        else
            LogFrameRateMismatch(op, fps);
    }
    e->numSLyrs = numSLyrs;
    // A rebuilt encoder starts new windows but keeps its flags.
    if (rebuilt)
        ResetHisteresisLocked(pace);
    if (!matched && pace->encoderProducedFrame)
        MatchClosest(pace, width, height, fps, numSLyrs);
    return true;
}

void RuxPaceSetCurrentOperatingMode(RuxPace* pace, const RuxH264OperatingMode* mode)
{
    RuxMutexGuard guard(&pace->lock);
    // The reference that the next decision compares its mode with.
    pace->encoderParams.currentOperatingMode = *mode;
}

void RuxPaceSetMeasuredFrameRate(RuxPace* pace, uint32_t fps)
{
    RuxMutexGuard guard(&pace->lock);
    // Used for the frame-rate gap in the next decision, and passed back when the ladder is
    // rebuilt.
    pace->encoderParams.currentFrameRate = fps;
}

void RuxPaceSetEncoderProducedFrame(RuxPace* pace, bool flag)
{
    RuxMutexGuard guard(&pace->lock);
    pace->encoderProducedFrame = flag;
}

bool RuxPaceGetEncoderProducedFrame(RuxPace* pace)
{
    RuxMutexGuard guard(&pace->lock);
    return pace->encoderProducedFrame;
}

void RuxPaceSetTargetBitrate(RuxPace* pace, uint32_t bps)
{
    RuxMutexGuard guard(&pace->lock);
    // The clock is read with the lock held, so times reach the hysteresis in order and a stretch
    // cannot come out negative.
    UpdateTargetBitrate(pace, bps, RuxTimeGetCurrentMonotonicTime());
}

void RuxPaceSetServerParams(RuxPace* pace, const RuxSize* RESmin, const RuxSize* RESmax,
                            uint32_t FRmin, uint32_t FRmax, uint32_t PRmin, uint32_t PRmax,
                            uint32_t BWmin, uint32_t BWmax)
{
    RuxMutexGuard guard(&pace->lock);
    RuxPaceServerParams* s = &pace->serverParams;
    // A repeat of the same limits changes nothing; RuxPaceUpdate keeps the windows moving for
    // steady values.
    if (s->serverParamsReceived && SizeEqual(s->RESmin, *RESmin) && SizeEqual(s->RESmax, *RESmax) &&
        s->FRmin == FRmin && s->FRmax == FRmax && s->PRmin == PRmin && s->PRmax == PRmax &&
        s->BWmin == BWmin && s->BWmax == BWmax)
        return;
    RUX_LOG(RUX_LOG_DEBUG, PaceLog(),
            "\nPACE PARAM:\nRESmin = %ux%u  RESmax = %ux%u\nFRmin = %u  FRmax = %u\nPRmin = %u  "
            "PRmax = %u\nBWmin = %u  BWmax = %u\n",
            RESmin->width, RESmin->height, RESmax->width, RESmax->height, FRmin, FRmax, PRmin,
            PRmax, BWmin, BWmax);
    s->RESminValid = SizeValid(RESmin);
    s->RESmaxValid = SizeValid(RESmax);
    s->FRminValid = LimitValid(FRmin);
    s->FRmaxValid = LimitValid(FRmax);
    s->PRminValid = LimitValid(PRmin);
    s->PRmaxValid = LimitValid(PRmax);
    s->BWminValid = LimitValid(BWmin);
    s->BWmaxValid = LimitValid(BWmax);
    // Must come before the new limits are stored, as it compares them with the old ones.
    if ((s->BWminValid && BWmin != s->BWmin) || (s->BWmaxValid && BWmax != s->BWmax))
        pace->info.bitRateChanged = 1;

    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    // Runs with the new validity flags but the old PRmin, which is the value the hysteresis has to
    // judge.
    UpdateMinPixelRate(pace, PRmin, now);
    // The hysteresis above stores the pixel rate only while PACE is on; a limit received while
    // off must still be there when PACE is turned on.
    if (s->PRminValid)
        s->PRmin = PRmin;
    s->RESmin = *RESmin;
    s->RESmax = *RESmax;
    s->FRmin = FRmin;
    s->FRmax = FRmax;
    s->PRmax = PRmax;
    // An invalid BWmin leaves the last valid number in place, so readers must check BWminValid
    // before using it.
    if (s->BWminValid && BWmin != s->BWmin)
    {
        s->BWmin = BWmin;
        UpdateBWmin(pace, BWmin, now);
    }
    s->BWmax = BWmax;
    s->serverParamsReceived = true;
}

void RuxPaceUpdate(RuxPace* pace, const uint32_t* layerBitRates, uint32_t count)
{
    // A private copy, so the callback can read it without the lock while other threads change the
    // shared record.
    RuxPaceInfo changes;
    void* callbackData = nullptr;
    RuxPaceCallback report = nullptr;
    {
        RuxMutexGuard guard(&pace->lock);
        if (!pace->enabled)
            return;
        // Bounds the copy below to the size of layerRates. With a null array the old rates stay,
        // but the count is still stored.
        count = std::min<uint32_t>(count, RUX_PACE_MAX_LAYER_RATES);
        if (layerBitRates != nullptr)
            std::copy(layerBitRates, layerBitRates + count, pace->layerRates);
        const RuxTime now = RuxTimeGetCurrentMonotonicTime();
        if (now - pace->lastServerResponseTime > kDecisionInterval)
        {
            // Passing the stored values back in closes windows that have run out even when no
            // input changed. It must precede ServerResponse, which reads the resulting flags.
            UpdateMinPixelRate(pace, pace->serverParams.PRmin, now);
            UpdateBWmin(pace, pace->serverParams.BWmin, now);
            UpdateTargetBitrate(pace, pace->encoderParams.targetBitrate, now);
            ServerResponse(pace, now);
        }
        pace->numLayerRates = count;
        // Runs on each enabled update, not only after a decision, so flags raised elsewhere or
        // held back for lack of a callback are delivered too.
        report = TakeReport(pace, &changes, &callbackData);
    }
    if (report)
        report(callbackData, &changes);
}

// Moves the floor of the ladder search. Kind 1 excludes the current size and those above it, kind
// 2 gives one step back, and other kinds do nothing.
void RuxPaceSetGdParams(RuxPace* pace, uint32_t value0, uint32_t value1, int32_t kind,
                        const uint32_t* layerValues0, const uint32_t* layerValues1)
{
    (void)value0;
    (void)value1;
    (void)layerValues0;
    (void)layerValues1;
    RuxMutexGuard guard(&pace->lock);
    RuxPaceEncoderParams* e = &pace->encoderParams;
    const uint32_t last = e->numResolutions - 1;
    if (kind == 1)
    {
        // Based on the current resolution, not on the old floor: repeated requests at resolution 0
        // keep giving 1 until the encoder has moved. At the smallest point the floor stays on the
        // last index.
        if (e->currentResolution < last)
        {
            e->minOpIdx = e->currentResolution + 1;
            RUX_LOG(RUX_LOG_INFO, PaceLog(), "GD (Downsample)- increasing the minOpIdx to %u",
                    e->minOpIdx);
        }
        else
            e->minOpIdx = last;
    }
    else if (kind == 2 && e->minOpIdx > 0)
    {
        --e->minOpIdx;
        RUX_LOG(RUX_LOG_INFO, PaceLog(), "GD (Upsample)- decreasing the minOpIdx to %u",
                e->minOpIdx);
    }
}

void RuxPaceEncodeParamsResetHisteresis(RuxPace* pace)
{
    RuxMutexGuard guard(&pace->lock);
    ResetHisteresisLocked(pace);
}

void RuxPaceEncoderParamsResetHistFlags(RuxPace* pace)
{
    RuxMutexGuard guard(&pace->lock);
    ResetHistFlagsLocked(pace);
}

// ---- Recommendation getters ----

bool RuxPaceGetResolutionChanged(RuxPace* pace)
{
    RuxMutexGuard guard(&pace->lock);
    return pace->info.resolutionChanged != 0;
}

bool RuxPaceGetOperatingModeChanged(RuxPace* pace)
{
    RuxMutexGuard guard(&pace->lock);
    return pace->info.operatingModeChanged != 0;
}

void RuxPaceGetOperatingMode(RuxPace* pace, RuxH264OperatingMode* mode)
{
    // Copied out under the lock, so the caller gets the fields of one single mode.
    RuxMutexGuard guard(&pace->lock);
    *mode = pace->info.operatingMode;
}

uint32_t RuxPaceGetWidth(RuxPace* pace)
{
    RuxMutexGuard guard(&pace->lock);
    return pace->info.size.width;
}

uint32_t RuxPaceGetHeight(RuxPace* pace)
{
    RuxMutexGuard guard(&pace->lock);
    return pace->info.size.height;
}

uint32_t RuxPaceGetPrevWidth(RuxPace* pace)
{
    RuxMutexGuard guard(&pace->lock);
    return pace->info.prevSize.width;
}

uint32_t RuxPaceGetPrevHeight(RuxPace* pace)
{
    RuxMutexGuard guard(&pace->lock);
    return pace->info.prevSize.height;
}

// ---- Decision steps ----

bool RuxPaceFindAllowedSLsForResolution(RuxPace* pace, uint32_t numResolutions, uint32_t r,
                                        RuxPaceOperatingPoint* op, uint32_t PRmin,
                                        uint32_t* frameRateIdx, bool* lowRate)
{
    RuxMutexGuard guard(&pace->lock);
    bool found = false;
    // Goes on after the first usable point, because allowedSLyrs has to be refreshed for the
    // others too. Point 0 has the highest frame rate, so the first hit is the preferred one.
    for (uint32_t j = 0; j < pace->encoderParams.numFrameRates; ++j)
    {
        const uint32_t allowed = AllowedLayers(pace, numResolutions, r, op, j, PRmin, lowRate);
        // Unusable points store 2 instead of 0, which gives the best-effort fallback a workable
        // layer count. Whether the point was usable is told only by the return value.
        op->allowedSLyrs[j] = allowed != 0 ? allowed : 2;
        if (allowed != 0 && !found)
        {
            found = true;
            *frameRateIdx = j;
        }
    }
    return found;
}

bool RuxPaceFindAllowedSLsBasedOnEncoderParams(RuxPace* pace, bool preferHigherFrameRate,
                                               bool* changed, uint32_t* resolution,
                                               uint32_t* frameRateIdx, bool* lowRate)
{
    RuxMutexGuard guard(&pace->lock);
    RuxPaceEncoderParams* e = &pace->encoderParams;
    const uint32_t last = e->numResolutions - 1;
    // minOpIdx may lie beyond the ladder after numResolutions was lowered; the clamp leaves at
    // least the smallest size to try.
    const uint32_t skip = std::min(e->minOpIdx, last);
    for (uint32_t r = 0; r < skip; ++r)
    {
        RuxPaceOperatingPoint* op = &e->ops[r];
        for (uint32_t j = 0; j < e->numFrameRates; ++j)
        {
            RUX_LOG(RUX_LOG_DEBUG, PaceLog(),
                    "not trying operating point[%u] framerate [%u] of resolution %u x %u", r,
                    op->frameRate[j], op->size.width, op->size.height);
            // Clears an earlier answer of 3, which would otherwise be sticky when the point is
            // tried again.
            op->allowedSLyrs[j] = 0;
        }
    }
    // The fallback is the smallest size at the lowest frame rate searched.
    Choice best{last, e->numFrameRates - 1, false};
    Choice alt = best;
    bool found = false;
    for (uint32_t r = skip; r <= last; ++r)
    {
        bool low = false;
        uint32_t j = 0;
        if (!RuxPaceFindAllowedSLsForResolution(pace, e->numResolutions, r, &e->ops[r],
                                                pace->serverParams.PRmin, &j, &low))
            continue;
        // best keeps the largest usable size; alt moves to a smaller size only for a strictly
        // higher frame rate. If size 0 works only at the second rate and size 1 at the first, best
        // is (0, 1) and alt is (1, 0).
        if (!found)
        {
            best = alt = Choice{r, j, low};
            found = true;
        }
        else if (j < alt.frameRateIdx)
            alt = Choice{r, j, low};
    }
    const Choice& result = preferHigherFrameRate ? alt : best;
    *resolution = result.resolution;
    *frameRateIdx = result.frameRateIdx;
    *lowRate = result.lowRate;
    *changed = !SizeEqual(e->ops[result.resolution].size, pace->encoderSize);
    return found;
}

// ---- Pure functions ----

uint32_t RuxPaceBitRateFromBWmin(uint32_t bw, uint32_t level)
{
    // bw x 100 needs 64 bits: in 32 it wraps from 42,949,673 bps on.
    const uint64_t scaled = static_cast<uint64_t>(bw) * 100;
    // Level 1 divides by about 0.9, level 2 takes the value as it is, and other levels divide by
    // 0.8. A bandwidth of 1,000,000 gives 1,111,111, 1,000,000 and 1,250,000.
    uint64_t bps = 0;
    if (level == 1)
        bps = ((scaled + 40) >> 1) / 45;
    else if (level == 2)
        bps = bw;
    else
        bps = (scaled + 30) / 80;
    // The division can push a large bandwidth past 32 bits, so the result is capped before the
    // cast; the floor is 50,000.
    return static_cast<uint32_t>(std::clamp<uint64_t>(bps, 50000, UINT32_MAX));
}

void RuxPaceOperatingModeFromLayers(RuxH264OperatingMode* mode, uint32_t allowedSLyrs, bool lowRate)
{
    // Normally scalability is the layer count minus 1, so 2 layers give rate 2 and scalability 1.
    // In low-rate mode rate is 0, and 2 layers give scalability 2 instead; a single layer gives 0
    // in both modes.
    mode->complexity = 2;
    mode->rate = lowRate ? 0 : (allowedSLyrs == 1 ? 1 : 2);
    if (allowedSLyrs == 1)
        mode->scalability = 0;
    else if (allowedSLyrs == 3 || lowRate)
        mode->scalability = 2;
    else
        mode->scalability = 1;
}

bool RuxPaceOperatingModeEqual(const RuxH264OperatingMode* a, const RuxH264OperatingMode* b)
{
    // Complexity is left out, so an encoder running at another complexity does not trigger a mode
    // change.
    return a->rate == b->rate && a->scalability == b->scalability;
}

const char* RuxPaceHistIdxGetName(uint32_t histIdx)
{
    // The order must follow the numbering of the kinds, as the index is used directly.
    static const char* const kNames[RUX_PACE_NUM_HIST] = {
        "PrMinToAllow1SL",
        "PrMinToForce3SL",
        "BwMinToForceAtLeast2SL",
        "BwMinToForce3SL",
        "BwMinToAllowLowBitrateMode",
        "TargetBitrateMaxInBpsForResolutionChange",
        "TargetBitrateMaxInBpsForLowBitrateMode",
        "TargetbitrateMinInBpsToAllow2SL",
        "TargetbitrateMinInBpsToAllow3SL",
    };
    return histIdx < RUX_PACE_NUM_HIST ? kNames[histIdx] : "error";
}

uint32_t RuxPaceThreshold(uint32_t histIdx, uint32_t width, uint32_t height, uint32_t fps,
                          uint32_t level)
{
    // Pixels per second, the unit PRmin is compared in. For 1280x720 at 30 fps it is 27,648,000,
    // so a single layer needs a PRmin above 13,824,000.
    const uint32_t pixelRate = width * height * fps;
    switch (histIdx)
    {
        case RUX_PACE_PR_MIN_TO_ALLOW_1SL:
            return pixelRate >> 1;
        case RUX_PACE_PR_MIN_TO_FORCE_3SL:
            // The only threshold that depends on the level. A higher threshold forces three layers
            // sooner: a quarter of the pixel rate at level 2, an eighth at level 1, a sixteenth
            // otherwise.
            return level == 1 ? pixelRate >> 3 : level == 2 ? pixelRate >> 2 : pixelRate >> 4;
        case RUX_PACE_BW_MIN_TO_FORCE_AT_LEAST_2SL:
        case RUX_PACE_TARGET_MAX_FOR_LOW_BITRATE_MODE:
            return Nominal(width, height, fps) * 1000;
        case RUX_PACE_BW_MIN_TO_FORCE_3SL:
        case RUX_PACE_BW_MIN_TO_ALLOW_LOW_BITRATE_MODE:
            // The nominal rate at half the width and half the height.
            return Nominal(width >> 1, height >> 1, fps) * 1000;
        case RUX_PACE_TARGET_MAX_FOR_RESOLUTION_CHANGE:
            // 60 percent of the full nominal threshold above, never under 50,000; the 2-layer case
            // below uses 90 percent with the same floor.
            return std::max(50000u, Nominal(width, height, fps) * 600);
        case RUX_PACE_TARGET_MIN_TO_ALLOW_2SL:
            return std::max(50000u, Nominal(width, height, fps) * 900);
        case RUX_PACE_TARGET_MIN_TO_ALLOW_3SL:
            // 120 percent of the 2-layer threshold, rounded to nearest, so the floor of 50,000
            // becomes 60,000.
            return (RuxPaceThreshold(RUX_PACE_TARGET_MIN_TO_ALLOW_2SL, width, height, fps, level) *
                        120 +
                    50) /
                   100;
        default:
            return 0;
    }
}

uint32_t RuxPaceMaxSLyrsForSize(uint32_t width, uint32_t height)
{
    const uint32_t area = width * height;
    // The limits equal 320x180 and 640x360. Those exact sizes belong to the upper group, so
    // 320x180 gets 2 layers and 640x360 gets 3.
    if (area < 57600)
        return 1;
    return area < 230400 ? 2 : 3;
}

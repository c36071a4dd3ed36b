// The capturer's encoder side: encoder configuration, PACE, CPU actions, the encode period and the
// user's encode limits.

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "RuxAppCapturer.h"
#include "RuxAppFramework.h"
#include "RuxClientSender.h"
#include "RuxEncoder.h"
#include "RuxH264SvcEncoderPlugIn.h"
#include "RuxLocalParticipant.h"
#include "RuxLog.h"
#include "RuxPace.h"

namespace
{
// Fits the camera encoder to three pressures: the uplink as PACE reports it, CPU load, and the
// user's own limits. Bandwidth and CPU each keep a resolution ratio and a half-rate flag. The
// smaller ratio becomes the applied one, the user's ratio is multiplied in on top, and the flags
// are turned into a longer encode period by the per-frame rate shaping. ConfigureVideoEncoder_
// prepares a new encoder and, for larger pictures, installs the PACE callback that feeds later
// changes back. The capturer's lock guards the choice of source, while changes to the encoder
// settings are made after it is released, with a counted reference where a setter function needs
// one.
const char* EnabledName(bool on)
{
    return on ? "enabled" : "disabled";
}

const char* LevelName(uint32_t level)
{
    switch (level)
    {
        case 0:
            return "Low";
        case 1:
            return "Medium";
        case 2:
            return "High";
        default:
            return "Unknown";
    }
}

const char* ThresholdName(uint32_t level)
{
    switch (level)
    {
        case 0:
            return "low";
        case 1:
            return "medium";
        case 2:
            return "high";
        default:
            return "unknown";
    }
}

// The two named values are the ones RuxAppCapturerSetGdFrameRatePreference can store.
const char* PreferenceName(uint32_t preference)
{
    switch (preference)
    {
        case 0:
            return "default";
        case 1:
            return "high";
        default:
            return "unknown";
    }
}

const char* SourceTypeName(uint32_t type)
{
    switch (type)
    {
        case RUX_SOURCETYPE_VIDEO:
            return "video";
        case RUX_SOURCETYPE_AUDIO:
            return "audio";
        case RUX_SOURCETYPE_APPLICATION:
            return "application";
        default:
            return "unknown";
    }
}

// The H.264 plug-in behind an encoder, or null for any other encoder.
RuxH264SvcEncoderPlugIn* PlugInOf(RuxEncoder* encoder)
{
    // The ops table serves as the type check, so the conversion below runs only on an encoder that
    // really is this plug-in.
    if (!encoder || encoder->ops != RuxH264SvcEncoderPlugInGetOps())
        return nullptr;
    return RuxH264SvcEncoderPlugInFromEncoder(encoder);
}

// The running video record (external video first), under lock.
RuxAppCapturerVideoSource* CurrentSource(RuxAppCapturer* c)
{
    return c->externalVideo ? c->externalVideo : c->videoSource;
}

// Multiplies the bandwidth or CPU ratio in force by the user's ratio. The fraction is not reduced:
// 3/4 with a user ratio of 1/2 gives 3/8, and 1/2 with 1/2 gives 1/4. Pair it with CombinedDen, as
// neither half means anything alone.
uint32_t CombinedNum(const RuxAppCapturer* c)
{
    return c->dsNum * c->userDsNum;
}

uint32_t CombinedDen(const RuxAppCapturer* c)
{
    return c->dsDen * c->userDsDen;
}

uint32_t EncodeWidth(const RuxAppCapturer* c, const RuxAppCapturerVideoSource* s, uint32_t num,
                     uint32_t den)
{
    (void)c;
    return RuxAppCapturerGetCroppedDimention(s->cropWidth, num, den);
}

uint32_t EncodeHeight(const RuxAppCapturer* c, const RuxAppCapturerVideoSource* s, uint32_t num,
                      uint32_t den)
{
    (void)c;
    return RuxAppCapturerGetCroppedDimention(s->cropHeight, num, den);
}

// Halves once even when CPU and bandwidth both ask for it: 30 becomes 15, not 7. The stored
// encodeRate stays at the full rate, so clearing the flags is enough to bring it back.
uint32_t HalvedRate(const RuxAppCapturerVideoSource* s)
{
    return (s->cpuHalfRate || s->bwHalfRate) ? s->encodeRate / 2 : s->encodeRate.load();
}

// A counted reference to a source's encoder, taken under the capturer's lock so that the plug-in
// can be called after the lock is released (the PACE callback takes the lock with the PACE lock
// held; the plug-in's setters take the PACE lock).
struct CapturerHeldEncoder
{
    RuxEncoder* encoder = nullptr;
    RuxH264SvcEncoderPlugIn* plugIn = nullptr;
    // Construct it with the capturer's lock held, so the encoder cannot be replaced between
    // loading the pointer and taking the reference. For a null encoder or one that is not the
    // H.264 plug-in both members stay null and no reference is taken, so callers test plugIn.
    explicit CapturerHeldEncoder(RuxEncoder* e)
    {
        plugIn = PlugInOf(e);
        if (plugIn)
        {
            encoder = e;
            RuxEncoderAcquire(encoder);
        }
    }
    ~CapturerHeldEncoder()
    {
        if (encoder)
            RuxEncoderRelease(encoder);
    }
    // A copy would release the same reference a second time.
    CapturerHeldEncoder(const CapturerHeldEncoder&) = delete;
    CapturerHeldEncoder& operator=(const CapturerHeldEncoder&) = delete;
};

// One layer configuration per spatial layer of the plug-in, read from it, in memory of the
// plug-in's allocator; a null-terminated array as the plug-in takes it. Freed on scope exit.
struct CapturerLayerConfigs
{
    // The extra slot stays null even when the maximum number of layers is in use, which keeps the
    // array terminated.
    RuxH264EncSLyrCfg* array[RUX_H264_MAX_SLYRS + 1] = {};
    RuxH264EncSLyrCfg* block = nullptr;
    size_t count = 0;
    RuxAllocator* allocator = nullptr;

    // Call it once per object: a second call would overwrite block without freeing the first
    // allocation. It returns false for zero layers, a failed allocation or a failed read. After
    // success at least one layer exists, so array[0] can be used.
    bool Read(RuxH264SvcEncoderPlugIn* p)
    {
        allocator = p->allocator;
        const size_t n =
            std::min<size_t>(RuxH264SvcEncoderPlugInGetNumSLyrs(p), RUX_H264_MAX_SLYRS);
        if (n == 0 || !RuxAllocateArray(allocator, &block, n, false))
            return false;
        // Set only after the allocation has succeeded, because the destructor destructs and frees
        // by this count.
        count = n;
        for (size_t i = 0; i < n; ++i)
        {
            // Each element is constructed before the plug-in fills it, so the destructor finds
            // valid objects even if the read below fails.
            RuxH264EncSLyrCfgConstructDefault(&block[i]);
            array[i] = &block[i];
        }
        return RuxH264SvcEncoderPlugInGetSLyrCfg(p, array);
    }
    ~CapturerLayerConfigs()
    {
        for (size_t i = 0; i < count; ++i) RuxH264EncSLyrCfgDestruct(&block[i]);
        if (block)
            RuxFreeArray(allocator, &block, count);
    }
};
}  // namespace

// Run for an encoder before it takes frames under the current settings; the values stored by the
// small setters further down reach the encoder here. An encoder other than the H.264 plug-in is
// left alone, and its configured callback is not called either.
void RuxAppCapturerConfigureVideoEncoder_(RuxAppCapturer* c, RuxEncoder* encoder,
                                          uint32_t sourceType, uint32_t pixels)
{
    RuxH264SvcEncoderPlugIn* p = PlugInOf(encoder);
    if (!p)
        return;
    const bool video = sourceType == RUX_SOURCETYPE_VIDEO;
    // Shares start from two threads whatever their size. For the camera the pixel count decides:
    // 640x480 is 307200 pixels and gets two, 1280x720 is 921600 and gets three.
    uint32_t threads = 2;
    if (video)
        threads = pixels <= 101376 ? 1 : pixels > 480000 ? 3 : 2;
    // The configured maximum caps the count, but a maximum of 0 still yields one thread.
    threads = std::max(1u, std::min(threads, c->maxEncodeThreads));
    if (RuxH264SvcEncoderPlugInGetNumThreads(p) != threads)
        RuxH264SvcEncoderPlugInSetNumThreads(p, threads);

    if (!video)
    {
        // A share's encoder takes only its threads here; the rest is the camera's.
        if (c->encoderConfiguredCallback)
            c->encoderConfiguredCallback(c, encoder, sourceType == RUX_SOURCETYPE_APPLICATION,
                                         c->userData);
        return;
    }
    // What the configuration needs of the running source, taken under the lock; the plug-in is
    // called without it (its PACE callback takes the lock with the PACE lock held).
    bool haveSource = false;
    uint32_t encodeRate = 0, width = 0, height = 0;
    bool userDownsampled = false;
    {
        RuxMutexGuard lock(&c->lock);
        if (RuxAppCapturerVideoSource* s = CurrentSource(c))
        {
            haveSource = true;
            // This is the reference rate for later decisions: the PACE callback compares its
            // suggestions with it, and RateShape_ derives one of its two periods from it.
            s->configuredEncodeRate = s->encodeRate.load();
            encodeRate = s->encodeRate;
            width = s->cropWidth;
            height = s->cropHeight;
            // Only the user's ratio is applied here. Bandwidth and CPU ratios are left out, so
            // PACE is given the full size from which it makes its own reductions.
            if (c->userDsNum != c->userDsDen)
            {
                userDownsampled = true;
                width = EncodeWidth(c, s, c->userDsNum, c->userDsDen);
                height = EncodeHeight(c, s, c->userDsNum, c->userDsDen);
            }
        }
    }
    {
        if (haveSource)
            RuxH264SvcEncoderPlugInSetFrameRate(p, encodeRate);
        RuxH264SvcEncoderPlugInSetOperatingMode(p, &c->paceOperatingMode);
        if (c->paceDisabled)
            RuxH264SvcEncoderPlugInDisablePace(p);
        else
            RuxH264SvcEncoderPlugInEnablePace(p);
        // This block only switches the mode on. Switching it off on a live encoder is done by
        // RuxAppCapturerSetLowRateHDMode.
        if (c->lowRateHdMode)
        {
            RuxH264SvcEncoderPlugInSetPaceFullResolutionOnly(p, true);
            RuxH264SvcEncoderPlugInSetPaceLowRateHdMode(p, true);
        }
        RuxH264SvcEncoderPlugInSetPaceMinPixelRateThreshold(p, c->minPixelRateThreshold);
        // With downsampling off, PACE is held to the full resolution and one frame rate, in line
        // with the callback, which then ignores resolution and rate suggestions.
        if (!c->downsamplingEnabled)
        {
            RuxH264SvcEncoderPlugInSetPaceFullResolutionOnly(p, true);
            RuxH264SvcEncoderPlugInSetPaceMaxNumberOfFrameRatePoints(p, 1);
        }
        // At 15 or below there is no lower rate to offer. The PACE callback applies the same bound
        // and halves only when the configured rate is above 15.
        if (haveSource && encodeRate <= 15)
            RuxH264SvcEncoderPlugInSetPaceMaxNumberOfFrameRatePoints(p, 1);

        RuxH264EncCfg cfg;
        RuxH264EncCfgConstructDefault(&cfg);
        // The current settings are read first and written back whole, with just the preference
        // changed, because the setter takes the complete configuration and all layers together.
        // Starting from defaults would lose what the encoder already had.
        if (RuxH264SvcEncoderPlugInGetEncCfg(p, &cfg))
        {
            RuxH264EncCfgSetGdFrameRatePreference(&cfg, c->gdFrameRatePreference == 1);
            CapturerLayerConfigs layers;
            if (!layers.Read(p))
                RUX_LOG(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                        "failed trying to allocate RuxH264EncSLyrCfg objects in trying to set the "
                        "frame rate preference.");
            else if (!RuxH264SvcEncoderPlugInSetParams(p, &cfg, layers.array))
                RUX_LOG(RUX_LOG_WARNING, g_ruxAppFrameworkLogCategory,
                        "failed trying to set the frame rate preference.");
        }
        // Reached whether or not the read or write succeeded, so the constructed configuration is
        // destructed on each path.
        RuxH264EncCfgDestruct(&cfg);
    }
    const RuxH264OperatingMode& mode = c->paceOperatingMode;
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
            "Using %u encode thread%s for %s source. PACE is %s, PACE operating mode = %s, %s, %s, "
            "Min Pixel Rate Threshold is %s, GD frame rate preference is %s, Downsampling is %s, "
            "Low Rate HD = %d",
            threads, threads == 1 ? "" : "s", SourceTypeName(sourceType),
            EnabledName(!c->paceDisabled), LevelName(mode.complexity), LevelName(mode.rate),
            LevelName(mode.scalability), ThresholdName(c->minPixelRateThreshold),
            PreferenceName(c->gdFrameRatePreference), EnabledName(c->downsamplingEnabled),
            int(c->lowRateHdMode.load()));
    // Runs with the capturer's lock released and after the settings above, so a change made by the
    // application to those settings is not overwritten by them. The input size and the PACE
    // callback still follow.
    if (c->encoderConfiguredCallback)
        c->encoderConfiguredCallback(c, encoder, sourceType == RUX_SOURCETYPE_APPLICATION,
                                     c->userData);
    // At 50000 pixels or fewer neither the PACE callback nor the maximum input size is set, so
    // such an encoder sends no suggestions back to the capturer.
    if (pixels > 50000)
    {
        // The data pointer goes in before the function, so a callback that fires at once already
        // finds its capturer.
        RuxH264SvcEncoderPlugInSetPaceCallbackData(p, c);
        RuxH264SvcEncoderPlugInSetPaceCallback(p, RuxAppCapturerOnPaceInfo_);
        if (haveSource)
        {
            if (userDownsampled)
                RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                        "Using user configured downsampling %dx%d", int(width), int(height));
            RuxH264SvcEncoderPlugInSetMaxInputParams(p, width, height, encodeRate);
            RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                    "Setting encoder for %dx%d and encode rate %d", int(width), int(height),
                    int(encodeRate));
        }
    }
}

// Takes the more restrictive of the bandwidth and CPU ratios as the applied one. It records and
// reports the result but does not touch the encoder; a caller that needs the encoder resized calls
// RuxAppCapturerUpdateEncoderParamaters afterwards, as the CPU actions do.
void RuxAppCapturerSetDownsamplingLevel_(RuxAppCapturer* c)
{
    uint32_t num = c->bwDsNum, den = c->bwDsDen;
    const char* reason = "bandwidth";
    const uint32_t cpuNum = c->cpuDsNum, cpuDen = c->cpuDsDen;
    // Fractions are compared by cross-multiplying in 64 bits, which avoids rounding and overflow.
    // With bandwidth at 3/4 and CPU at 1/2, 3*2 = 6 is at least 1*4 = 4, so the CPU's 1/2 wins. On
    // a tie the CPU is named as the reason.
    if (uint64_t(num) * cpuDen >= uint64_t(cpuNum) * den)
    {
        num = cpuNum;
        den = cpuDen;
        reason = "CPU";
    }
    const uint32_t appliedNum = c->dsNum, appliedDen = c->dsDen;
    // Compares values rather than terms, so 2/4 counts as equal to 1/2 and causes neither a log
    // line nor a report.
    if (uint64_t(num) * appliedDen == uint64_t(appliedNum) * den)
        return;
    RuxAppCapturerVideoSource* s;
    {
        RuxMutexGuard lock(&c->lock);
        s = CurrentSource(c);
    }
    // The user's ratio is multiplied in to log the size really encoded. With no source the log
    // shows 0x0, and the ratio is still stored for the next one.
    const uint32_t width = s ? EncodeWidth(c, s, num * c->userDsNum, den * c->userDsDen) : 0;
    const uint32_t height = s ? EncodeHeight(c, s, num * c->userDsNum, den * c->userDsDen) : 0;
    if (uint64_t(num) * appliedDen < uint64_t(appliedNum) * den)
        RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                "Reducing encode resolution to %ux%u due to %s limits. AVG Send BW = %u BPS", width,
                height, reason, c->avgSendBandwidth.load());
    else
        RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                "Encode resolution changed back to %ux%u. AVG Send BW = %u BPS", width, height,
                c->avgSendBandwidth.load());
    // Stored before the report below, which is meant to describe the new state.
    c->dsNum = num;
    c->dsDen = den;
    if (s)
        RuxAppCapturerReportEncodeInfo_(c, s);
}

// Called by PACE with its lock held. One report can carry several changes, handled in turn:
// resolution, frame rate, operating mode, bit rate. The first two change the capturer's own state,
// the last two go straight to the plug-in.
void RuxAppCapturerOnPaceInfo_(void* data, const RuxPaceInfo* info)
{
    auto* c = static_cast<RuxAppCapturer*>(data);
    if (!c || !info)
        return;
    RuxAppCapturerVideoSource* s;
    RuxEncoder* encoder;
    {
        RuxMutexGuard lock(&c->lock);
        s = CurrentSource(c);
        encoder = s ? s->encoder.load() : nullptr;
    }
    if (!s)
        return;
    if (RuxPaceInfoGetResolutionChanged(info))
    {
        const int32_t h = int32_t(RuxPaceInfoGetHeight(info));
        const int32_t hp = int32_t(RuxPaceInfoGetPrevHeight(info));
        // The full height is the crop height after the user's ratio, since that is the size the
        // encoder was configured with. The product is formed in 64 bits before dividing to keep
        // precision.
        const int32_t full = int32_t(uint64_t(s->cropHeight) * c->userDsNum / c->userDsDen);
        const int32_t threeQuarter = (full * 3) >> 2;
        const int32_t half = full >> 1;
        const int32_t dFull = std::abs(h - full), dThree = std::abs(h - threeQuarter),
                      dHalf = std::abs(h - half);
        // The height expected from the bandwidth ratio now recorded. PACE's previous height may
        // differ from it by one line, which allows for rounding.
        const int32_t current = int32_t(int64_t(full) * c->bwDsNum / c->bwDsDen);
        if (std::abs(hp - current) > 1)
        {
            RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                    "Resolution does not match to what is being encoded now. PACE reports change "
                    "height to %d from %d",
                    h, hp);
            // Leaves the whole callback, so rate, mode and bit rate changes in the same report are
            // not applied either.
            return;
        }
        // Snaps the reported height to the nearest of the three supported steps. With a full
        // height of 720 the steps are 720, 540 and 360; a report of 544 is 176, 4 and 184 away
        // from them, so 3/4 is chosen.
        uint32_t num = 1, den = 1;
        if (dThree < dFull && dThree < dHalf)
            num = 3, den = 4;
        else if (dHalf < dFull && dHalf < dThree)
            num = 1, den = 2;
        if (c->downsamplingEnabled)
        {
            if (num * c->bwDsDen != c->bwDsNum * den)
            {
                c->bwDsNum = num;
                c->bwDsDen = den;
                // Logged as a share of the pixels, not of the height: a ratio of 3/4 is printed as
                // 9/16.
                RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                        "Desired downsampling for BW = %u/%u", num * num, den * den);
                // The minimum-bandwidth reason is the PACE module's to report; the record
                // carries no such value, so the uplink is named.
                RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory, "Downsampling due to %s",
                        "uplink bandwidth");
                // Back at full size both reason flags are cleared, although this function sets
                // only the first of them.
                if (num == den)
                    c->flags &= ~uint32_t(RUX_APP_CAPTURER_FLAG_BANDWIDTH_DOWNSAMPLING |
                                          RUX_APP_CAPTURER_FLAG_PACE_MINIMUM_DOWNSAMPLING);
                else
                    c->flags |= RUX_APP_CAPTURER_FLAG_BANDWIDTH_DOWNSAMPLING;
                // Must come after the new bandwidth ratio is stored, because it reads that ratio
                // back and weighs it against the CPU's.
                RuxAppCapturerSetDownsamplingLevel_(c);
            }
        }
        else if (num != den)
            RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                    "Application is configured to ignore downsampling. So ignoring downsampling "
                    "request.");
    }
    if (RuxPaceInfoGetFrameRateChanged(info) && c->downsamplingEnabled)
    {
        const uint32_t r = RuxPaceInfoGetFrameRate(info);
        RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                "Suggested to change encode rate to %u from %u due to bandwidth.", r,
                s->encodeRate.load());
        if (r == s->configuredEncodeRate || r == s->encodeRate)
        {
            if (s->bwHalfRate && s->encodeRate < r)
            {
                s->bwHalfRate = false;
                c->flags &= ~uint32_t(RUX_APP_CAPTURER_FLAG_BANDWIDTH_HALF_RATE);
                RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                        "Restoring encode rate to %u due to recovery of bandwidth.", r);
                RuxAppCapturerReportEncodeInfo_(c, s);
            }
        }
        else if (s->configuredEncodeRate / 2 >= r && s->configuredEncodeRate > 15)
        {
            // A cut needs a suggestion of at most half the configured rate: from 30, a suggestion
            // of 15 or 12 halves it, while 20 changes nothing. Only the flag is set here;
            // RateShape_ later turns it into a longer encode period.
            s->bwHalfRate = true;
            c->flags |= RUX_APP_CAPTURER_FLAG_BANDWIDTH_HALF_RATE;
            RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                    "Cutting encode rate in half (to %u)due to bandwidth.", s->encodeRate / 2);
            RuxAppCapturerReportEncodeInfo_(c, s);
        }
    }
    RuxH264SvcEncoderPlugIn* p = PlugInOf(encoder);
    if (RuxPaceInfoGetOperatingModeChanged(info))
    {
        // Works on a copy, as the report is read-only. PACE decides rate and scalability, but
        // complexity is pinned to 2, the level logged as High.
        RuxH264OperatingMode mode = *RuxPaceInfoGetOperatingMode(info);
        mode.complexity = 2;
        if (p)
            RuxH264SvcEncoderPlugInSetOperatingMode(p, &mode);
        RuxAppCapturerReportEncodeInfo_(c, s);
    }
    if (RuxPaceInfoGetBitRateChanged(info) && p)
    {
        const uint32_t b = RuxPaceInfoGetBitRate(info);
        RuxH264EncCfg cfg;
        RuxH264EncCfgConstructDefault(&cfg);
        // Declared outside the branch so the layer memory lives until the parameters have been
        // set; it frees itself on each path, unlike cfg, which is destructed by hand below.
        CapturerLayerConfigs layers;
        if (!RuxH264SvcEncoderPlugInGetEncCfg(p, &cfg) || !layers.Read(p))
            RUX_LOG(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                    "PACE callback failed trying to allocate RuxH264EncSLyrCfg objects.");
        else
        {
            const uint32_t limit = std::max(c->baseLayerBitRateLimit.load(), b);
            // Converts bits per second to thousands, rounded to the nearest: 250400 gives 250 and
            // 250600 gives 251. The sum is done in 64 bits so that adding 500 cannot wrap. Only
            // array[0], the base layer, is changed.
            RuxH264EncSLyrCfgSetBitRateLimit(layers.array[0],
                                             uint32_t((uint64_t(limit) + 500) / 1000));
            if (!RuxH264SvcEncoderPlugInSetParams(p, &cfg, layers.array))
                RUX_LOG(RUX_LOG_WARNING, g_ruxAppFrameworkLogCategory,
                        "PACE callback failed trying to set the bitrate limit on the base spatial "
                        "layer.");
        }
        RuxH264EncCfgDestruct(&cfg);
    }
}

// Counts frames and does two periodic jobs: it samples the spare uplink bandwidth, and it
// recomputes how often a captured frame is encoded. Expects to be called once per captured frame,
// since the second job is timed by the frame count.
void RuxAppCapturerRateShape_(RuxAppCapturerVideoSource* s)
{
    RuxAppCapturer* c = s->capturer;
    ++s->frameCount;
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    if (now - c->lastBandwidthSample > 1000000000 && c->videoState == 2 && c->localParticipant)
    {
        // Subtracts as signed numbers and clamps at zero, because the send rate can exceed the
        // estimate and an unsigned difference would wrap to a huge value.
        const int64_t spare = std::max<int64_t>(
            0, int64_t(RuxLocalParticipantGetAvailableSendBandwidth(c->localParticipant)) -
                   int64_t(RuxLocalParticipantGetSendBitRate(c->localParticipant, 1)));
        // A moving average with one tenth weight for the new sample: an average of 1000000 and a
        // sample of 500000 give 950000. The 64-bit sum keeps nine times the old value from
        // overflowing.
        c->avgSendBandwidth =
            uint32_t((uint64_t(spare) + 9 * uint64_t(c->avgSendBandwidth.load())) / 10);
        c->lastBandwidthSample = now;
    }
    // Lets one frame in every two nominal seconds through, for example each 60th frame at a
    // capture rate of 30. The zero test must stand before the modulo, which would otherwise divide
    // by zero.
    if (!s->encoder.load() || s->captureRate == 0 || s->frameCount % (2 * s->captureRate) != 0)
        return;
    // Uses the measured rate rather than the nominal one, since a camera may deliver fewer frames
    // than asked. Anything below 2 is treated as 1, so the period is never computed from zero.
    uint32_t rate = uint32_t(RuxRateTrackerGetRateWithTime(&s->captureRateTracker, now));
    if (rate < 2)
        rate = 1;
    const bool half = s->cpuHalfRate || s->bwHalfRate;
    const uint32_t target = half ? s->encodeRate / 2 : s->encodeRate.load();
    const uint32_t p1 = RuxAppCapturerPeriod_(rate, target);
    const uint32_t p2 = RuxAppCapturerPeriod_(s->configuredEncodeRate, s->encodeRate);
    // One period comes from the measured rate and the possibly halved target, the other from the
    // configured rate and the full encode rate. While halved the longer wins, so the cut holds;
    // otherwise the shorter wins, so frames are not skipped needlessly.
    const uint32_t period = half ? std::max(p1, p2) : std::min(p1, p2);
    if (period == s->encodePeriod)
        return;
    s->encodePeriod = period;
    RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
            "Capture rate = %u. Changing encode period to %u.", rate, period);
    // Depends on the new encode period, so it is recomputed whenever that changes and skipped when
    // it does not.
    s->previewPeriod = RuxAppCapturerPreviewPeriod_(rate, period, c->previewRate);
}

// Pushes the current size and rate to the running encoder, with bandwidth, CPU and user ratios and
// any halving included. Call it after changing those values, since it reads them afresh. It
// returns false when there is no camera or external video, no source, or no H.264 plug-in.
bool RuxAppCapturerUpdateEncoderParamaters(RuxAppCapturer* c)
{
    uint32_t width = 0, height = 0, rate = 0;
    // Declared outside the locked block so the reference outlives the lock: it is taken inside,
    // used for the setter after the unlock, and released on return.
    std::optional<CapturerHeldEncoder> held;
    {
        RuxMutexGuard lock(&c->lock);
        if (!c->camera && !c->externalVideo)
        {
            RUX_LOG(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                    "Failed to update encoder parameters when no valid video capturer");
            return false;
        }
        RuxAppCapturerVideoSource* s = CurrentSource(c);
        if (!s)
        {
            RUX_LOG(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                    "Failed to update encoder parameters when no valid video capturer information");
            return false;
        }
        held.emplace(s->encoder.load());
        if (!held->plugIn)
        {
            RUX_LOG(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                    "Failed to update encoder parameters when no valid video encoder information");
            return false;
        }
        width = EncodeWidth(c, s, CombinedNum(c), CombinedDen(c));
        height = EncodeHeight(c, s, CombinedNum(c), CombinedDen(c));
        rate = HalvedRate(s);
    }
    RuxH264SvcEncoderPlugInSetMaxInputParams(held->plugIn, width, height, rate);
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
            "Updated encoder with %dx%d resolution and encode rate %d", int(width), int(height),
            int(rate));
    return true;
}

// Actions 1 to 3 reduce: half rate, 3/4 size, half size. Actions 4 to 6 raise: full rate, full
// size, 3/4 size. A reduction returns false when bandwidth already limits the same thing. Actions
// 4 to 6 are carried out in any case and return whether a CPU reduction was in force before.
bool RuxAppCapturerSetCpuChangeEncodeRecommendation(RuxAppCapturer* c, uint32_t action)
{
    if (!c)
    {
        RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                "Invalid parameter while applying CPU change action %d on encoder", int(action));
        return false;
    }
    RuxAppCapturerVideoSource* s;
    {
        RuxMutexGuard lock(&c->lock);
        if (!c->camera && !c->externalVideo)
            return false;
        s = CurrentSource(c);
    }
    if (!s)
    {
        RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                "Applying CPU change action %d on encoder is not valid when no valid capturer",
                int(action));
        return false;
    }
    const auto say = [](const char* text)
    { RUX_LOG_TEXT(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory, text); };
    // The order matters: the first call settles the applied ratio from the new CPU ratio, and the
    // second sends the encoder a size computed from it. If bandwidth is the tighter limit, the
    // applied ratio stays as it was.
    const auto setCpuRatio = [&](uint32_t num, uint32_t den)
    {
        c->cpuDsNum = num;
        c->cpuDsDen = den;
        RuxAppCapturerSetDownsamplingLevel_(c);
        RuxAppCapturerUpdateEncoderParamaters(c);
    };
    switch (action)
    {
        case 1:
            // An encode period other than 1 also refuses the cut, whatever caused it, because
            // frames are then being skipped already.
            if (s->bwHalfRate || s->encodePeriod != 1)
            {
                say("Not reducing encode fps by half due to CPU usage change as it is already in "
                    "half fps due to low BW");
                return false;
            }
            say("Reducing encode fps by half due to CPU usage change");
            c->cpuFrameRateDivisor = 2;
            c->lastCpuAction = 1;
            // Must be set before the encoder update, which reads it through HalvedRate: at an
            // encode rate of 30 the encoder is then told 15.
            s->cpuHalfRate = true;
            RuxAppCapturerUpdateEncoderParamaters(c);
            RuxAppCapturerReportEncodeInfo_(c, s);
            return true;
        case 2:
        case 3:
        {
            const bool threeQuarter = action == 2;
            // A CPU reduction is refused while the bandwidth ratio is below full size. When both
            // apply, because bandwidth dropped later, SetDownsamplingLevel_ takes the smaller one
            // rather than multiplying them.
            if (c->bwDsNum != c->bwDsDen)
            {
                say(threeQuarter ? "Not reducing encode resolution by 3/4th due to CPU usage "
                                   "change as it is not encoding full due to low BW"
                                 : "Not reducing encode resolution by half due to CPU usage "
                                   "change as it is not encoding full due to low BW");
                return false;
            }
            say(threeQuarter ? "Reducing encode resolution by 3/4th due to CPU usage change"
                             : "Reducing encode resolution by half due to CPU usage change");
            setCpuRatio(threeQuarter ? 3 : 1, threeQuarter ? 4 : 2);
            return true;
        }
        case 4:
        {
            say("Increasing encode fps to full due to CPU usage change");
            // Read before lastCpuAction is overwritten. Only actions 1 and 4 write that field, so
            // it still holds 1 if size changes came in between.
            const bool wasHalved = c->lastCpuAction == 1;
            c->cpuFrameRateDivisor = 1;
            c->lastCpuAction = 9;
            s->cpuHalfRate = false;
            RuxAppCapturerUpdateEncoderParamaters(c);
            if (wasHalved)
                RuxAppCapturerReportEncodeInfo_(c, s);
            return wasHalved;
        }
        case 5:
        case 6:
        {
            say(action == 5 ? "Increasing encode resolution to full due to CPU usage change"
                            : "Increasing encode resolution to 3/4th due to CPU usage change");
            // Has to be read before setCpuRatio replaces the ratio it tests.
            const bool wasReduced = c->cpuDsNum != c->cpuDsDen;
            setCpuRatio(action == 5 ? 1 : 3, action == 5 ? 1 : 4);
            return wasReduced;
        }
        default:
            RUX_LOG(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                    "Requested to do unknown encoder action (%d) due to CPU usage change",
                    int(action));
            return false;
    }
}

// Applies the user's frame rate limit to the running source, if there is one, and passes the new
// rate to the encoder. The report goes out even if the encoder is not the H.264 plug-in, since the
// source's rate has changed all the same.
void RuxAppCapturerSetMaxEncodeRate_(RuxAppCapturer* c, uint32_t fps)
{
    RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
            "User request to set encode rate to %u from %u", fps, c->maxEncodeRate);
    RuxAppCapturerVideoSource* s = nullptr;
    uint32_t width = 0, height = 0, rate = 0;
    std::optional<CapturerHeldEncoder> held;
    {
        RuxMutexGuard lock(&c->lock);
        // Stored before the early returns, so the limit is remembered even when no video is
        // running.
        c->maxEncodeRate = fps;
        if (c->videoState != 2 || !(s = CurrentSource(c)) || s->captureRate == 0)
            return;
        // The rate is the capture rate divided by a whole number of frames, so it can differ from
        // the limit asked for. The lower of the CPU's frame rate and the user's limit is the
        // target: capturing at 30 with a period of 2 gives 15. The zero test above keeps the
        // capture rate usable here.
        rate =
            s->captureRate / RuxAppCapturerPeriod_(s->captureRate, std::min(s->cpuFrameRate, fps));
        if (rate == s->encodeRate)
            return;
        s->encodeRate = rate;
        width = s->cropWidth;
        height = s->cropHeight;
        if (c->userDsNum != c->userDsDen)
        {
            width = EncodeWidth(c, s, c->userDsNum, c->userDsDen);
            height = EncodeHeight(c, s, c->userDsNum, c->userDsDen);
        }
        s->encodePeriod = RuxAppCapturerPeriod_(s->captureRate, rate);
        // Takes the encode period just stored, so the two assignments cannot be swapped.
        s->previewPeriod =
            RuxAppCapturerPreviewPeriod_(s->captureRate, s->encodePeriod, c->previewRate);
        held.emplace(s->encoder.load());
    }
    // The optional always holds a value here, as each path that skipped the emplace has returned.
    // Its plugIn may still be null.
    if (held->plugIn)
    {
        RuxH264SvcEncoderPlugInSetMaxInputParams(held->plugIn, width, height, rate);
        RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                "Changing encoder setting to %dx%d and encode rate %d based on user "
                "reconfiguration",
                int(width), int(height), int(rate));
    }
    RuxAppCapturerReportEncodeInfo_(c, s);
}

// Records a new crop size and tells the encoder. The size is stored under the lock, and later
// scaled sizes are computed from it, so it has to be updated even when no plug-in is present.
void RuxAppCapturerUpdateVideoCropInfo(RuxAppCapturerVideoSource* s, uint32_t width,
                                       uint32_t height)
{
    if (!s)
        return;
    RuxAppCapturer* c = s->capturer;
    uint32_t rate = 0;
    std::optional<CapturerHeldEncoder> held;
    {
        RuxMutexGuard lock(&c->lock);
        s->cropWidth = width;
        s->cropHeight = height;
        rate = s->encodeRate;
        held.emplace(s->encoder.load());
    }
    if (held->plugIn)
    {
        RuxH264SvcEncoderPlugInSetMaxInputParams(held->plugIn, width, height, rate);
        RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                "Changing encoder setting to %dx%d and encode rate %d", int(width), int(height),
                int(rate));
    }
    RuxAppCapturerReportEncodeInfo_(c, s);
}

// Changes a running H.264 encoder only. Without a source or such an encoder it returns and the
// stored mode stays as it was, so a later encoder is configured with the old value.
void RuxAppCapturerSetLowRateHDMode(RuxAppCapturer* c, bool on)
{
    std::optional<CapturerHeldEncoder> held;
    {
        RuxMutexGuard lock(&c->lock);
        RuxAppCapturerVideoSource* s = CurrentSource(c);
        if (!s)
            return;
        if (c->lowRateHdMode == on)
            return;
        held.emplace(s->encoder.load());
        if (!held->plugIn)
            return;
        // Written only once a plug-in is known to exist, so the stored flag matches what the
        // encoder is told just after the unlock.
        c->lowRateHdMode = on;
    }
    RuxH264SvcEncoderPlugInSetPaceFullResolutionOnly(held->plugIn, on);
    RuxH264SvcEncoderPlugInSetPaceLowRateHdMode(held->plugIn, on);
    RUX_LOG_TEXT(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                 on ? "Changed encoder setting to trun on low rate HD mode"
                    : "Changed encoder setting to trun off low rate HD mode");
}

// Only stores the value. It is used the next time PACE reports a bit rate change, not at the
// moment of the call.
void RuxAppCapturerSetEncoderBaseBaseLayerBwLimit(RuxAppCapturer* c, uint32_t bps)
{
    c->baseLayerBitRateLimit = bps;
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory, "Base layer BW limit is set to %d bps",
            int(bps));
}

// A level above 2 is ignored and the previous one kept. The value reaches the encoder when
// ConfigureVideoEncoder_ next runs.
void RuxAppCapturerSetMinPixelRateThreshold(RuxAppCapturer* c, uint32_t level)
{
    if (level <= 2)
        c->minPixelRateThreshold = level;
}

// Any value other than 1 is stored as 0, the default. Like the threshold, it takes effect at the
// next encoder configuration.
void RuxAppCapturerSetGdFrameRatePreference(RuxAppCapturer* c, uint32_t preference)
{
    c->gdFrameRatePreference = preference == 1 ? 1 : 0;
}

// Describes the camera's stream only: the source is videoSource, not the external video that
// CurrentSource would prefer. Returns false, with the output untouched, when there is no camera,
// source or output.
bool RuxAppCapturerGetCpuPixelRatePerStream(RuxAppCapturer* c, RuxAppCapturerEncodeInfo* out)
{
    RuxMutexGuard lock(&c->lock);
    RuxAppCapturerVideoSource* s = c->camera ? c->videoSource : nullptr;
    if (!s || !out)
        return false;
    const uint32_t num = CombinedNum(c), den = CombinedDen(c);
    out->encodeWidth = EncodeWidth(c, s, num, den);
    out->encodeHeight = EncodeHeight(c, s, num, den);
    out->encodeRate = HalvedRate(s);
    // Squared to give the share of pixels rather than of width: 3/4 from the CPU with a user ratio
    // of 1/2 combines to 3/8 and is reported as 9/64.
    out->scaleNumerator = num * num;
    out->scaleDenominator = den * den;
    RuxH264SvcEncoderPlugIn* p = PlugInOf(s->encoder.load());
    out->spatialLayers = p ? RuxH264SvcEncoderPlugInGetNumSLyrs(p) : 0;
    out->cpuHalfRate = s->cpuHalfRate;
    out->bwHalfRate = s->bwHalfRate;
    return true;
}

bool RuxAppCapturerGetVideoStatistics(RuxAppCapturer* c, RuxAppCapturerVideoStatistics* out)
{
    // A null impl marks that no copy was made. The copy lets the network statistics be queried
    // after the lock is released, and only a copy that was made is destructed.
    RuxLocalSource reference = {nullptr};
    RuxH264SvcEncoderPlugIn* p;
    uint32_t captureRate;
    {
        RuxMutexGuard lock(&c->lock);
        RuxAppCapturerVideoSource* s = CurrentSource(c);
        // Checked before anything is written, so a false return leaves the output as the caller
        // had it.
        if (!out || c->videoState != 2 || c->cameraChanging || !s)
            return false;
        if (s->localSourceValid)
            RuxLocalSourceConstructCopy(&reference, &s->localSource);
        p = PlugInOf(s->encoder.load());
        captureRate = uint32_t(RuxRateTrackerGetRate(&s->captureRateTracker));
        out->captureRate = captureRate;
        out->currentFrameRate = p ? RuxH264SvcEncoderPlugInGetCurrentFrameRate(p) : 0;
        out->encodedFrameRate = p ? RuxH264SvcEncoderPlugInGetEncodedFrameRate(p) : 0;
        out->intraFrames = p ? RuxH264SvcEncoderPlugInGetNumIntraFrames(p) : 0;
    }
    // Stays 0 when there is no valid local source or its statistics cannot be read; the function
    // still returns true with the capture and encoder figures.
    out->sendRate = 0;
    if (reference.impl)
    {
        RuxClientSenderStatistics statistics = {};
        if (RuxLocalSourceGetStatistics(&reference, &statistics))
            out->sendRate = statistics.sendBitRate;
        RuxLocalSourceDestruct(&reference);
    }
    return true;
}

// Keeps a copy of the latest frame's details under the lock, which is where GetEncodeLevel and
// GetNumEncodedLayers read them. The capturer comes from the plug-in's application data, and the
// call does nothing if that is null.
void RuxAppCapturerOnEncodedFrame_(RuxH264SvcEncoderPlugIn* p,
                                   const RuxH264SvcEncoderFrameInfo* info)
{
    auto* c = static_cast<RuxAppCapturer*>(RuxH264SvcEncoderPlugInGetAppData(p));
    if (!c || !info)
        return;
    RuxMutexGuard lock(&c->lock);
    c->encodedFrameInfo = *info;
}

// Maps the last encoded frame's temporal layering mode to a level from 0 to 3. Modes 3 and 4 share
// level 3, and an unlisted mode or a null capturer gives 0.
uint32_t RuxAppCapturerGetEncodeLevel(RuxAppCapturer* c)
{
    if (!c)
        return 0;
    RuxMutexGuard lock(&c->lock);
    switch (c->encodedFrameInfo.temporalLayeringMode)
    {
        case 1:
            return 1;
        case 2:
            return 2;
        case 3:
        case 4:
            return 3;
        default:
            return 0;
    }
}

uint32_t RuxAppCapturerGetNumEncodedLayers(RuxAppCapturer* c)
{
    if (!c)
        return 0;
    RuxMutexGuard lock(&c->lock);
    // The count is signed, so a negative value is clamped to 0; cast directly it would become a
    // huge unsigned number.
    return uint32_t(std::max(0, c->encodedFrameInfo.numSLyrs));
}

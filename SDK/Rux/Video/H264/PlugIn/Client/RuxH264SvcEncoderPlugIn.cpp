/*
 * Feeds video frames to an H.264 encoder, in plain AVC or layered SVC form, and keeps the
 * per-frame state that the packet code works from. A frame is normally turned into a YUV 4:2:0
 * image, put on a short queue and encoded by a dedicated thread; in synchronous mode the sending
 * thread encodes it itself. Before each encode the code applies a waiting bit rate, adapts the
 * encoder to the frame's size and aspect ratio, measures the frame rate and takes a snapshot of
 * the settings, and afterwards it updates the statistics and PACE. Settings and counters shared
 * with other threads sit behind the plug-in lock or in atomics, and calls into the encoder while
 * encoding are made without that lock. The queue must be stopped and the thread joined before
 * anything they use is torn down.
 */
#include "RuxH264SvcEncoderPlugIn.h"

#include <strings.h>

#include <cinttypes>
#include <cstring>
#include <new>

#include "RuxFrameBase.h"
#include "RuxH264EncOperatingMode.h"
#include "RuxH264PlugIn.h"
#include "RuxH264Status.h"
#include "RuxH264SvcEncoderPlugInInternal_.h"
#include "RuxLog.h"
#include "RuxSource.h"
#include "RuxVideoFrame.h"
#include "RuxYuv420Convert.h"
#include "RuxYuv420ImageFormats.h"

namespace
{
// Kept short because a waiting frame only grows older, and age is what the age check on the
// encoding thread drops frames for.
constexpr size_t kQueueCapacity = 2;
constexpr int32_t kDefaultClockRate = 90000;
constexpr uint32_t kPacketCacheSize = 1024;
// Both limits are in bits per second, the unit of the operation table, whereas the encoder itself
// is set in kilobits: the range is 50 kbit/s to 100 Mbit/s.
constexpr uint32_t kMinBitRateRange = 50000;
constexpr uint32_t kMaxBitRateRange = 100000000;
constexpr uint32_t kMaxNumSLyrs = 3;
// Frames of this format carry a RuxYuv420Image object as their data, not raw pixels, which is why
// ImageOfFrame treats them apart from the others.
constexpr uint32_t kFormat420 = 0x3032342A;  // "*420"

#define PLUGIN_LOG(level, ...) RUX_LOG((level), g_ruxH264SvcEncoderPlugInLogCategory, __VA_ARGS__)

// Serves two ends: the span over which the three rate trackers count, and the least time between
// two frame rate updates in MeasureFrameRate.
RuxTime RateWindow()
{
    return RuxTimeFromSeconds(1);
}

using Guard = RuxMutexGuard;

// The cast holds only while baseClass sits at the very start of the plug-in, since callers are
// handed &p->baseClass by RuxH264SvcEncoderPlugInNew. A field put in front of it would break every
// operation slot.
RuxH264SvcEncoderPlugIn* From(RuxEncoder* encoder)
{
    return reinterpret_cast<RuxH264SvcEncoderPlugIn*>(encoder);
}

// Decides between AVC and SVC mode at construction. Case is ignored, and a codec without a name
// counts as not AVC, so it gets the SVC setup.
bool NameIsAvc(const RuxMedia* codec)
{
    const char* name = RuxMediaGetNameCStr(codec);
    return name && strcasecmp(name, "H264") == 0;
}

// RuxTime counts nanoseconds, so 1500000000 splits into 1 and 500000000, which the %lld.%09ld log
// format prints as 1.500000000.
void SecondsAndNanos(RuxTime t, long long* seconds, long* nanos)
{
    *seconds = static_cast<long long>(t / 1000000000);
    *nanos = static_cast<long>(t % 1000000000);
}

// PACE sees the signal first. When it answers true the signal is used up and the application's
// callback does not hear of it.
void OnGd(const RuxGdSignal* signal, void* userData)
{
    auto* p = static_cast<RuxH264SvcEncoderPlugIn*>(userData);
    if (RuxH264SvcEncoderPlugInPaceOnGd_(p, signal))
        return;
    if (p->gdCallback)
        p->gdCallback(p, signal);
}

// Run again after each configuration change, not just at construction, because such a change may
// rebuild the encoder and the callbacks have to be in place on the result.
void RegisterCallbacks(RuxH264SvcEncoderPlugIn* p)
{
    RuxH264EncoderSetGdCallback(&p->encoder, OnGd, p);
    RuxH264EncoderSetOverheadCallback(&p->encoder, RuxH264SvcEncoderPlugInGetOverheadBits_);
}

// Body of the encoding thread. It owns each frame it pops and frees it whether it was encoded,
// dropped for age or refused, so the functions it calls must not free the frame themselves.
intptr_t RunEncoder(RuxThread*, void* argument)
{
    auto* p = static_cast<RuxH264SvcEncoderPlugIn*>(argument);
    for (;;)
    {
        void* item = nullptr;
        const RuxQueueStatus status = RuxQueuePop(&p->inputQueue, &item);
        // The one way out of the loop, which is why RuxH264SvcEncoderPlugInStop has to stop the
        // queue before it joins the thread.
        if (status == RUX_QUEUE_STATUS_STOPPED_AND_EMPTY)
            return 0;
        auto* frame = static_cast<RuxH264SvcEncoderPlugInQueuedFrame*>(item);
        if (status == RUX_QUEUE_STATUS_OK && frame)
        {
            // This one reading serves as "now" for the whole frame: its age, the rate trackers and
            // PACE all work from it. The log line below divides by 1000 and so reports
            // microseconds.
            const RuxTime start = RuxTimeGetCurrentMonotonicTime();
            RuxH264SvcEncoderPlugInEncodeSampleFromQueue_(p, frame, start);
            PLUGIN_LOG(RUX_LOG_INFO, "Encoded in %lld",
                       static_cast<long long>(RuxTimeGetElapsed(start) / 1000));
        }
        if (frame)
            RuxH264SvcEncoderPlugInQueuedFrameFree_(p, frame);
    }
}

// Layer configurations of a fresh encoder: one in AVC mode (temporal mode 1), two in SVC mode.
uint32_t DefaultLayerCfgs(RuxH264EncSLyrCfg* cfgs, bool avc)
{
    // The caller's array needs room for two entries, and the caller must destruct as many as the
    // returned count says.
    const uint32_t n = avc ? 1 : 2;
    for (uint32_t s = 0; s < n; ++s)
    {
        RuxH264EncSLyrCfgConstructDefault(&cfgs[s]);
        RuxH264EncSLyrCfgSetNumQLyr(&cfgs[s], 1);
        if (avc)
            RuxH264EncSLyrCfgSetTMode(&cfgs[s], 1);
    }
    return n;
}

bool ApplyOperatingMode(RuxH264SvcEncoderPlugIn* p, const RuxH264OperatingMode* mode);

// Fills in the encoder, the mode and the backend, but does not clean up after itself: when it
// answers false, the caller must not destruct the encoder.
bool ConstructEncoder(RuxH264SvcEncoderPlugIn* p, const RuxMedia* codec, int32_t sourceType)
{
    RuxH264EncCfg cfg;
    RuxH264EncCfgConstructDefault(&cfg);
    // Source type 2 is also the type whose frames QueueFrame discards while the plug-in is
    // suspended.
    RuxH264EncCfgSetWindowSharingMode(&cfg, sourceType == 2 ? 1 : 0);
    // Just a starting size. The first frame of another size makes AdaptEncoderToImage reconfigure
    // the encoder before anything is encoded.
    RuxH264EncCfgSetResolution(&cfg, 32, 32);
    const bool avc = NameIsAvc(codec);
    p->mode = avc ? RUX_H264_SVC_PLUGIN_MODE_AVC : RUX_H264_SVC_PLUGIN_MODE_SVC;
    // Means that no packetization mode was chosen; StartFrame then derives one from the stream
    // mode.
    p->packetizationMode = -1;
    RuxH264EncSLyrCfg layers[2];
    const uint32_t n = DefaultLayerCfgs(layers, avc);
    // The encoder takes a null-terminated list. With one layer the second entry is already the
    // terminator, and layers[1], which was not constructed, stays out of it.
    RuxH264EncSLyrCfg* list[3] = {&layers[0], n > 1 ? &layers[1] : nullptr, nullptr};
    const bool built = RuxH264EncoderConstruct(&p->encoder, &cfg, list, p->allocator) != nullptr;
    for (uint32_t s = 0; s < n; ++s) RuxH264EncSLyrCfgDestruct(&layers[s]);
    RuxH264EncCfgDestruct(&cfg);
    p->backend = &RuxH264SvcEncoderPlugInRealEncoder;
    p->backendEncoder = &p->encoder;
    return built;
}

// Builds both buffers or neither, so the caller has nothing to release when it answers false.
bool ConstructSeiBuffers(RuxH264SvcEncoderPlugIn* p)
{
    if (!RuxDataBufferConstruct(&p->scalabilitySei, 1024, p->allocator))
        return false;
    if (RuxDataBufferConstruct(&p->codecVersionSeiBuf, 256, p->allocator))
    {
        // Length is the amount in use, not the capacity; both buffers begin empty, as StartFrame
        // leaves them for each picture.
        p->scalabilitySei.length = 0;
        p->codecVersionSeiBuf.length = 0;
        return true;
    }
    RuxDataBufferDestruct(&p->scalabilitySei);
    return false;
}

void DestructNonAso(RuxH264SvcEncoderPlugIn* p)
{
    for (RuxH264SvcEncoderPlugInNonAsoThreadData& d : p->nonAsoThreadData)
        RuxH264SvcEncoderPlugInNonAsoThreadDataDestruct(&d);
}

// Builds everything that can fail, in order; on failure undoes what it built and answers false.
bool ConstructParts(RuxH264SvcEncoderPlugIn* p, const RuxSource* source, const RuxMedia* codec,
                    RuxClientSender* sender)
{
    const int32_t sourceType = source ? static_cast<int32_t>(RuxSourceGetType(source)) : 0;
    p->sourceType = sourceType;
    if (!RuxMutexConstruct(&p->lock))
        return false;
    if (!RuxPlainMutexConstruct(&p->lentLock))
    {
        RuxMutexDestruct(&p->lock);
        return false;
    }
    if (!RuxQueueConstruct(&p->inputQueue, kQueueCapacity, p->allocator))
    {
        RuxPlainMutexDestruct(&p->lentLock);
        RuxMutexDestruct(&p->lock);
        return false;
    }
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    // The thread is only created here. It is started at the very end of
    // RuxH264SvcEncoderPlugInConstruct, because RunEncoder reads fields that are not filled in
    // yet. Its priority is the midpoint of the allowed range.
    if (!RuxThreadConstruct(&p->encoderThread, "H264 Encoder", priority, 0, RunEncoder, p))
    {
        RuxQueueDestruct(&p->inputQueue);
        RuxPlainMutexDestruct(&p->lentLock);
        RuxMutexDestruct(&p->lock);
        return false;
    }
    bool ok = ConstructEncoder(p, codec, sourceType);
    if (ok)
    {
        // An AVC encoder keeps the single layer it was built with; an SVC one takes its layers
        // from the default operating mode before the first frame.
        if (p->mode == RUX_H264_SVC_PLUGIN_MODE_SVC)
        {
            RuxH264OperatingMode mode;
            RuxH264OperatingModeConstructDefault(&mode);
            // PACE is made later and learns the mode from the first reconfiguration.
            ok = ApplyOperatingMode(p, &mode);
        }
        // Destructed here and not in the block below, because that block also runs when the
        // encoder was never built.
        if (!ok)
            RuxH264EncoderDestruct(&p->encoder);
    }
    if (!ok)
    {
        RuxThreadDestruct(&p->encoderThread);
        RuxQueueDestruct(&p->inputQueue);
        RuxPlainMutexDestruct(&p->lentLock);
        RuxMutexDestruct(&p->lock);
        return false;
    }
    RuxRateTrackerConstruct(&p->inputRate, RateWindow(), p->allocator);
    RuxRateTrackerConstruct(&p->encodedRate, RateWindow(), p->allocator);
    RuxRateTrackerConstruct(&p->intraRate, RateWindow(), p->allocator);
    RuxVectorConstructDefault(&p->pendingSlices, p->allocator);
    RuxVectorConstructDefault(&p->packetNals, p->allocator);
    for (RuxH264SvcEncoderPlugInNonAsoThreadData& d : p->nonAsoThreadData)
        RuxH264SvcEncoderPlugInNonAsoThreadDataConstruct(&d, p->allocator);
    ok = RuxEncoderConstruct(&p->baseClass, RuxH264SvcEncoderPlugInGetOps(), codec, sender);
    if (ok)
    {
        // In SVC mode ApplyOperatingMode has registered them already; in AVC mode this is the
        // first time.
        RegisterCallbacks(p);
        ok = RuxH264SvcEncoderPlugInPaceConstruct_(p);
        if (ok && !ConstructSeiBuffers(p))
        {
            RuxH264SvcEncoderPlugInPaceDestruct_(p);
            ok = false;
        }
        // Undone only when the base was constructed; the shared unwinding below therefore leaves
        // baseClass alone.
        if (!ok)
            RuxEncoderDestruct(&p->baseClass);
    }
    if (ok)
        return true;
    // Reverse order of construction. PACE, the SEI buffers and the base class were dealt with
    // above, so a part added to the sequence needs its own line here as well as in
    // RuxH264SvcEncoderPlugInDestruct.
    DestructNonAso(p);
    RuxVectorDestruct(&p->packetNals);
    RuxVectorDestruct(&p->pendingSlices);
    RuxRateTrackerDestruct(&p->intraRate);
    RuxRateTrackerDestruct(&p->encodedRate);
    RuxRateTrackerDestruct(&p->inputRate);
    RuxH264EncoderDestruct(&p->encoder);
    RuxThreadDestruct(&p->encoderThread);
    RuxQueueDestruct(&p->inputQueue);
    RuxPlainMutexDestruct(&p->lentLock);
    RuxMutexDestruct(&p->lock);
    return false;
}

// Must be called without the plug-in lock, since it calls into the encoder, which takes its own
// lock first and the plug-in lock second. The order inside matters too: PACE is told last, when
// the encoder already runs with the new values.
bool ApplyParamsUnlocked(RuxH264SvcEncoderPlugIn* p, const RuxH264EncCfg* cfg,
                         RuxH264EncSLyrCfg* const* sLyrCfgs)
{
    bool rebuilt = false;
    const uint32_t status = RuxH264EncoderSetEncCfgs(&p->encoder, cfg, sLyrCfgs, &rebuilt);
    if (status != 0)
    {
        PLUGIN_LOG(RUX_LOG_ERROR, "Error setting encoder configuration: %s (Err #%d)",
                   RuxH264GetStatusString(status), static_cast<int>(status));
        return false;
    }
    if (!RuxH264SvcEncoderPlugInUpdatePacketOverhead(p))
        return false;
    RegisterCallbacks(p);
    // Width and height come from the requested configuration, while frame rate and layer count are
    // read back from the encoder, so PACE works with what the encoder really uses.
    RuxH264SvcEncoderPlugInPaceSetEncoderParams_(
        p, RuxH264EncCfgGetWidth(cfg), RuxH264EncCfgGetHeight(cfg),
        RuxH264EncoderGetFrameRate(&p->encoder), RuxH264EncoderGetNumSLyrs(&p->encoder),
        &cfg->operatingMode, rebuilt);
    return true;
}

// Copies of the encoder's configuration and its layer configurations (list null-terminated).
struct CfgCopy
{
    RuxH264EncCfg cfg;
    RuxH264EncSLyrCfg layers[RUX_H264_MAX_SLYRS];
    // One entry more than there can be layers, so that a full set still ends in a null.
    RuxH264EncSLyrCfg* list[RUX_H264_MAX_SLYRS + 1];

    // Every config is constructed before the encoder writes into it. Slots past the layer count
    // are set to null, because the destructor and the users of the list tell by the pointer
    // whether a layer exists.
    explicit CfgCopy(RuxH264Encoder* x)
    {
        RuxH264EncCfgConstructDefault(&cfg);
        RuxH264EncoderGetEncCfg(x, &cfg);
        const uint32_t n = RuxH264EncoderGetNumSLyrs(x);
        for (uint32_t s = 0; s <= RUX_H264_MAX_SLYRS; ++s)
            list[s] = s < n && s < RUX_H264_MAX_SLYRS ? &layers[s] : nullptr;
        for (uint32_t s = 0; s < n && s < RUX_H264_MAX_SLYRS; ++s)
            RuxH264EncSLyrCfgConstructDefault(&layers[s]);
        RuxH264EncoderGetSLyrCfgs(x, list);
    }
    // Walks the list rather than the array, so a layer that was destructed early and set to null
    // in the list is not destructed twice.
    ~CfgCopy()
    {
        for (RuxH264EncSLyrCfg* l : list)
            if (l)
                RuxH264EncSLyrCfgDestruct(l);
        RuxH264EncCfgDestruct(&cfg);
    }
    // The list points into this object's own array. A plain copy would point into the other object
    // and destruct its layers a second time.
    CfgCopy(const CfgCopy&) = delete;
    CfgCopy& operator=(const CfgCopy&) = delete;
};

// An operating mode in AVC mode: the far end asked for plain H.264, which a spatial layer above
// the base (SVC NAL units) or temporal levels (which only a prefix NAL unit would name) would
// break. The mode's complexity and rate apply to the one layer, coded without temporal levels as
// at construction.
bool ApplyAvcOperatingMode(RuxH264SvcEncoderPlugIn* p, const RuxH264OperatingMode* mode)
{
    // A copy, since the caller's mode is const and may be passed on to PACE after this.
    RuxH264OperatingMode single = *mode;
    single.scalability = 0;
    CfgCopy copy(&p->encoder);
    if (!copy.list[0] || !RuxH264EncCfgSetOperatingMode(&copy.cfg, copy.list, &single))
        return false;
    // The operating mode may have set up more than one layer. Each one above the base is
    // destructed and then cleared, which keeps ~CfgCopy away from it and ends the list after the
    // base layer.
    for (uint32_t s = 1; s <= RUX_H264_MAX_SLYRS; ++s)
        if (copy.list[s])
        {
            RuxH264EncSLyrCfgDestruct(copy.list[s]);
            copy.list[s] = nullptr;
        }
    // Has to follow RuxH264EncCfgSetOperatingMode, which may have changed the layer's temporal
    // mode.
    RuxH264EncSLyrCfgSetTMode(copy.list[0], 1);
    bool rebuilt = false;
    // Whether the encoder was rebuilt is not passed on, because ApplyOperatingMode registers the
    // callbacks again in either case.
    return RuxH264EncoderSetEncCfgs(&p->encoder, &copy.cfg, copy.list, &rebuilt) == 0;
}

// The encoder's part of an operating-mode change; PACE hears of it from the caller.
bool ApplyOperatingMode(RuxH264SvcEncoderPlugIn* p, const RuxH264OperatingMode* mode)
{
    // The encoder can apply the mode directly only when it may choose its own layers; an AVC
    // stream goes through the restricted route.
    const bool applied = p->mode == RUX_H264_SVC_PLUGIN_MODE_AVC
                             ? ApplyAvcOperatingMode(p, mode)
                             : RuxH264EncoderSetOperatingMode(&p->encoder, mode);
    if (!applied)
        return false;
    RegisterCallbacks(p);
    return true;
}

// Sizes and aspect ratio the frame needs the encoder to change to; false when the change failed
// (logged), and the frame is not encoded.
bool AdaptEncoderToImage(RuxH264SvcEncoderPlugIn* p, const RuxYuv420Image* image, uint32_t parNum,
                         uint32_t parDen, bool* sizeChanged)
{
    uint32_t width = 0;
    uint32_t height = 0;
    RuxH264SvcEncoderPlugInGetResolution(p, &width, &height);
    uint16_t curNum = 1;
    uint16_t curDen = 1;
    {
        // The block ends the copy's life as soon as the ratio is read;
        // RuxH264SvcEncoderPlugInSetFrameDimensions makes a copy of its own later.
        CfgCopy copy(&p->encoder);
        RuxH264EncCfgGetSampleAspectRatio(&copy.cfg, &curNum, &curDen);
    }
    const auto imageWidth = static_cast<uint32_t>(RuxYuv420ImageGetWidth(image));
    const auto imageHeight = static_cast<uint32_t>(RuxYuv420ImageGetHeight(image));
    *sizeChanged = imageWidth != width || imageHeight != height;
    // The two terms are compared as they stand, not as a reduced fraction: going from 1:1 to 2:2
    // counts as a change and reconfigures the encoder.
    const bool parChanged = parNum != curNum || parDen != curDen;
    if (!*sizeChanged && !parChanged)
        return true;
    // Size and ratio go in together even if just one of them changed. A successful change also
    // empties the input queue, so frames waiting behind this one are lost.
    if (!RuxH264SvcEncoderPlugInSetFrameDimensions(p, imageWidth, imageHeight, parNum, parDen))
    {
        if (*sizeChanged)
            PLUGIN_LOG(RUX_LOG_ERROR, "Failed to automagically change resolution to %u x %u",
                       imageWidth, imageHeight);
        if (parChanged)
            PLUGIN_LOG(RUX_LOG_ERROR, "Failed to automagically change pixel aspect ratio to %u:%u",
                       parNum, parDen);
        return false;
    }
    if (*sizeChanged)
        PLUGIN_LOG(RUX_LOG_INFO, "Automagically changed resolution from %u x %u to %u x %u", width,
                   height, imageWidth, imageHeight);
    if (parChanged)
        PLUGIN_LOG(RUX_LOG_INFO, "Automagically changed pixel aspect ratio from %u:%u to %u:%u",
                   static_cast<unsigned>(curNum), static_cast<unsigned>(curDen), parNum, parDen);
    return true;
}

// Runs under the plug-in lock and turns the distance between capture times into RTP clock ticks.
// The first frame has no predecessor and is logged with a previous time of 0.
void NoteTimestamp(RuxH264SvcEncoderPlugIn* p, RuxTime captureTime)
{
    const RuxTime previous = p->previousCaptureTime;
    const uint32_t increment =
        RuxH264SvcEncoderPlugInTimestampIncrement_(p->clockRate, previous, captureTime);
    long long ps = 0;
    long pn = 0;
    long long cs = 0;
    long cn = 0;
    SecondsAndNanos(previous == RUX_H264_SVC_PLUGIN_NO_CAPTURE_TIME ? 0 : previous, &ps, &pn);
    SecondsAndNanos(captureTime, &cs, &cn);
    // Pictures from a source that gives no capture time (0) all carry the same one: the normal
    // path of such a source, logged at DEBUG; a capture time that went back is a warning.
    const uint32_t level = captureTime == 0 && previous == 0 ? RUX_LOG_DEBUG : RUX_LOG_WARNING;
    // The frame is still encoded in this case; the increment computed above is then 1, so the
    // timestamp moves forward even though the capture time did not.
    if (previous != RUX_H264_SVC_PLUGIN_NO_CAPTURE_TIME && previous >= captureTime)
        PLUGIN_LOG(level,
                   "Current sample time %lld.%09ld sec relative <= previous sample time "
                   "%lld.%09ld sec relative",
                   cs, cn, ps, pn);
    // Added, not assigned: if StartFrame refuses this frame, its ticks stay in the sum and are
    // carried over to the next one.
    p->rtpTimestampIncrement += increment;
    PLUGIN_LOG(RUX_LOG_DEBUG,
               "Encoding sample: previous sample time %lld.%09ld sec relative, current sample time "
               "%lld.%09ld sec relative, rtp timestamp delta %lu (%lu)",
               ps, pn, cs, cn, static_cast<unsigned long>(increment),
               static_cast<unsigned long>(p->rtpTimestampIncrement));
    p->previousCaptureTime = captureTime;
}

// The frame rate to apply now, 0 for none (under the plug-in lock); configuredFps is the
// encoder's, read before the lock was taken.
uint32_t MeasureFrameRate(RuxH264SvcEncoderPlugIn* p, RuxTime now, uint32_t configuredFps)
{
    // Each frame that gets this far counts, including those that yield no new rate.
    RuxRateTrackerUpdateWithTime(&p->inputRate, 1, now);
    const RuxTime last = p->lastFrameRateUpdate.load();
    // Zero asks for a fresh start. It is the state after construction, a size change, a pause, a
    // resume or a forced intra frame. The configured rate is then used until a whole window has
    // been measured, since a rate taken across the gap would be too low.
    if (last == 0)
    {
        RuxH264SvcEncoderPlugInPaceResetHysteresis_(p);
        return configuredFps;
    }
    // Example: with the last update at 10.0 s, a frame at 10.5 s yields 0 and changes nothing,
    // while one at 11.0 s yields the measured rate. The caller stores the new update time when the
    // result is not 0.
    if (RuxTimeDifference(now, last) >= RateWindow())
        return static_cast<uint32_t>(RuxRateTrackerGetRateWithTime(&p->inputRate, now));
    return 0;
}

// Per-frame state before the encode call; false when the frame cannot be encoded in this mode.
bool StartFrame(RuxH264SvcEncoderPlugIn* p, uint32_t* requests)
{
    // Runs under the plug-in lock. Only the progress marks are cleared before the mode check; the
    // rest of the state waits until the frame is accepted.
    for (uint32_t s = 0; s < RUX_H264_SVC_PLUGIN_MAX_SLYRS; ++s)
    {
        p->firstPacketSent[s] = 0;
        p->threadsCompleted[s] = 0;
    }
    // Slices left from an earlier picture would be sent as part of this one. The failure path of
    // the encode call drops them for this reason.
    RUX_ASSERT(RuxVectorEmpty(&p->pendingSlices));
    RUX_ASSERT(p->pendingSliceSize == 0);
    // The slice callbacks work from these copies, so a setter called while the picture is being
    // encoded takes effect with the next picture and does not split this one between two settings.
    p->currentFrameMode = p->mode;
    p->currentFrameSliceAggregation = p->sliceAggregation;
    for (uint32_t s = 0; s < RUX_H264_SVC_PLUGIN_MAX_SLYRS; ++s)
        p->currentFrameAso[s] = p->asoAllowed[s];
    // Mode 0 sends one NAL unit per packet with no aggregation, and it is accepted here for AVC
    // streams alone.
    if (p->packetizationMode == 0 && p->mode != RUX_H264_SVC_PLUGIN_MODE_AVC)
    {
        PLUGIN_LOG(RUX_LOG_ERROR, "Packetization mode 0 not supported for non-AVC streams");
        return false;
    }
    // With no explicit choice (-1), AVC streams go without STAP-A aggregation and SVC streams use
    // it; an explicit mode is taken over as it is.
    if (p->packetizationMode != -1)
        p->currentFrameStapA = static_cast<uint8_t>(p->packetizationMode);
    else
        p->currentFrameStapA = p->mode == RUX_H264_SVC_PLUGIN_MODE_AVC ? 0 : 1;
    // Taken only now, so that a frame refused above leaves a pending intra request in place.
    for (uint32_t s = 0; s < RUX_H264_SVC_PLUGIN_MAX_SLYRS; ++s)
        requests[s] = static_cast<uint32_t>(p->intraRequest);
    // Cleared before the encode call, under the same lock as the read, so that a request arriving
    // during the encode survives for the next picture.
    p->intraRequest = 0;
    p->currentFrameType = 0;
    p->lastBaseQp[0] = 0;
    p->lastBaseQp[1] = 0;
    p->bytesSent = 0;
    p->bytesEncoded = 0;
    // Just the lengths are reset; the storage from ConstructSeiBuffers is used again for each
    // picture.
    p->scalabilitySei.length = 0;
    p->codecVersionSeiBuf.length = 0;
    return true;
}

// Runs after a successful encode. The shared fields are read in a short locked block, and the
// encoder is asked for the rest once the lock is released.
void FinishFrame(RuxH264SvcEncoderPlugIn* p, RuxTime now)
{
    RuxH264SvcEncoderFrameInfo info = {};
    {
        Guard guard(&p->lock);
        // Type 3 marks an intra picture. The tracker fed here is what
        // RuxH264SvcEncoderPlugInProcessFir consults to decide whether another one may be
        // requested.
        if (p->currentFrameType == 3)
        {
            RuxRateTrackerUpdateWithTime(&p->intraRate, 1, now);
            ++p->intraFrameCount;
        }
        RUX_ASSERT(RuxVectorEmpty(&p->pendingSlices));
        info.qp[0] = static_cast<uint8_t>(p->lastBaseQp[0]);
        info.qp[1] = static_cast<uint8_t>(p->lastBaseQp[1]);
    }
    info.temporalId = static_cast<int32_t>(p->backend->getSQLyrTemporalId(p->backendEncoder, 0));
    const uint8_t dropped = RuxH264EncoderIsFrameDroppedByGd(&p->encoder);
    info.gdDropped = dropped;
    info.gdDropped2 = dropped;
    info.temporalLayeringMode =
        static_cast<int32_t>(RuxH264EncoderGetTemporalLayeringMode(&p->encoder));
    const uint32_t numSLyrs = p->backend->getNumSLyrs(p->backendEncoder);
    info.numSLyrs = static_cast<int32_t>(numSLyrs);
    // A picture the encoder dropped still reaches the frame callback and PACE, but it is left out
    // of the encoded frame rate.
    if (dropped)
        RUX_LOG(RUX_LOG_INFO, g_ruxH264SvcEncoderPlugInFrameDropLogCategory,
                "source %u. frame dropped in the encoder due to GD (Graceful Degradation)",
                static_cast<unsigned>(p->sourceType));
    else
        RuxRateTrackerUpdateWithTime(&p->encodedRate, 1, now);
    // The pointer is loaded once, so another thread clearing it cannot come between the test and
    // the call. The callback runs on the encoding thread without the plug-in lock, and the info
    // record lives on this stack frame: it must be copied to be kept.
    if (RuxH264SvcEncoderFrameCallback callback = p->frameCallback.load())
        callback(p, &info);
    uint32_t rates[RUX_H264_SVC_PLUGIN_MAX_SLYRS] = {};
    // The encoder reports kilobits per second and PACE is given bits: 750 becomes 750000. Layers
    // that do not exist stay at 0.
    for (uint32_t s = 0; s < numSLyrs && s < RUX_H264_SVC_PLUGIN_MAX_SLYRS; ++s)
        rates[s] = RuxH264EncoderGetSQLyrBitRate(&p->encoder, s, 0) * 1000;
    RuxH264SvcEncoderPlugInPaceUpdate_(p, rates, numSLyrs);
}
}  // namespace

// ---- Records ----
uint8_t RuxH264SvcEncoderFrameInfoGetQp(const RuxH264SvcEncoderFrameInfo* info, uint32_t sLyr)
{
    // QP is recorded for two layers only, so a third layer reads as 0, just like an index out of
    // range.
    return sLyr < 2 ? info->qp[sLyr] : 0;
}

int32_t RuxH264SvcEncoderFrameInfoGetTemporalId(const RuxH264SvcEncoderFrameInfo* info)
{
    return info->temporalId;
}

uint8_t RuxH264SvcEncoderFrameInfoGetGdDropped(const RuxH264SvcEncoderFrameInfo* info)
{
    return info->gdDropped;
}

int32_t RuxH264SvcEncoderFrameInfoGetTemporalLayeringMode(const RuxH264SvcEncoderFrameInfo* info)
{
    return info->temporalLayeringMode;
}

int32_t RuxH264SvcEncoderFrameInfoGetNumSLyrs(const RuxH264SvcEncoderFrameInfo* info)
{
    return info->numSLyrs;
}

// ---- Construction ----
RuxH264SvcEncoderPlugIn* RuxH264SvcEncoderPlugInConstruct(RuxH264SvcEncoderPlugIn* p,
                                                          const RuxSource* source,
                                                          const RuxMedia* codec,
                                                          RuxClientSender* sender, void* plugInData,
                                                          RuxAllocator* allocator)
{
    // Constructs in the caller's raw memory and zeroes whatever is not assigned later. The
    // clean-up and the slice code rely on those zeros, for instance a pendingSliceSize of 0 before
    // the first frame.
    new (p) RuxH264SvcEncoderPlugIn{};
    p->allocator = allocator;
    if (!ConstructParts(p, source, codec, sender))
        return nullptr;
    // The first picture has to be an intra picture, as a receiver has nothing earlier to predict
    // from.
    p->intraRequest = RUX_H264_SVC_PLUGIN_INTRA_REQUESTED;
    p->pacsiWriter = RuxH264SvcEncoderPlugInWritePacsi;
    p->sender = sender;
    p->packetBudget = RUX_H264_SVC_PLUGIN_PACKET_BUDGET;
    p->sourceId = source ? RuxSourceGetId(source) : 0;
    p->fecEnabled[0] = 1;
    // Layers 1 and 2 are allowed ASO from the start; the base layer stays at 0 until
    // RuxH264SvcEncoderPlugInSetAsoAllowed turns it on.
    p->asoAllowed[1] = 1;
    p->asoAllowed[2] = 1;
    // A codec that gives no clock rate falls back to 90000 Hz, the usual RTP clock for video; a
    // rate of 0 would hold every timestamp increment at its minimum of 1.
    const uint32_t rate = RuxMediaGetClockRate(codec);
    p->clockRate = rate == 0 ? kDefaultClockRate : static_cast<int32_t>(rate);
    p->constructionTime = RuxTimeGetCurrentMonotonicTime();
    p->constructionWallTime = RuxTimeGetCurrentWallTime();
    p->frameWallClock = p->constructionWallTime;
    // Zero will not do as the mark for "no earlier frame", because sources without capture times
    // really deliver 0.
    p->previousCaptureTime = RUX_H264_SVC_PLUGIN_NO_CAPTURE_TIME;
    RuxLogRateLimitReset(&p->firIgnoredLog);
    p->sliceAggregation = 1;
    p->codecVersionSei = 1;
    p->plugInData = plugInData;
    p->ageThresholdMs = 40;
    // Last step, once every field the thread reads is set. By now all parts exist, so a failure
    // can use the complete destructor.
    if (!RuxThreadStart(&p->encoderThread))
    {
        RuxH264SvcEncoderPlugInDestruct(p);
        return nullptr;
    }
    return p;
}

void RuxH264SvcEncoderPlugInDestruct(RuxH264SvcEncoderPlugIn* p)
{
    // Comes first so that the encoding thread is gone before the encoder, the queue and the locks
    // it uses are taken apart.
    RuxH264SvcEncoderPlugInStop(p);
    RuxH264SvcEncoderPlugInFlushQueue_(p);
    RuxThreadDestruct(&p->encoderThread);
    RuxQueueDestruct(&p->inputQueue);
    RuxH264EncoderDestruct(&p->encoder);
    RuxRateTrackerDestruct(&p->inputRate);
    RuxRateTrackerDestruct(&p->encodedRate);
    RuxRateTrackerDestruct(&p->intraRate);
    // The slices still held are released while the vectors that list them exist, and thus ahead of
    // the two vector destructors below.
    RuxH264SvcEncoderPlugInDropHeldSlices_(p);
    RuxH264SvcEncoderPlugInFreeSliceStore_(p);
    RuxVectorDestruct(&p->packetNals);
    RuxVectorDestruct(&p->pendingSlices);
    RuxEncoderDestruct(&p->baseClass);
    DestructNonAso(p);
    RuxH264SvcEncoderPlugInPaceDestruct_(p);
    RuxDataBufferDestruct(&p->scalabilitySei);
    RuxDataBufferDestruct(&p->codecVersionSeiBuf);
    RuxPlainMutexDestruct(&p->lentLock);
    RuxMutexDestruct(&p->lock);
    // Ends the object's life but leaves the memory alone; RuxH264SvcEncoderPlugInNew and
    // RuxH264SvcEncoderPlugInDelete handle the allocation.
    p->~RuxH264SvcEncoderPlugIn();
}

RuxEncoder* RuxH264SvcEncoderPlugInNew(const RuxSource* source, const RuxMedia* codec,
                                       RuxClientSender* sender, void* plugInData,
                                       RuxAllocator* allocator)
{
    void* memory = RuxAllocatorAllocate(allocator, sizeof(RuxH264SvcEncoderPlugIn));
    if (!memory)
        return nullptr;
    auto* p = static_cast<RuxH264SvcEncoderPlugIn*>(memory);
    // A failed construction has already undone its parts, so only the raw memory is left to give
    // back.
    if (!RuxH264SvcEncoderPlugInConstruct(p, source, codec, sender, plugInData, allocator))
    {
        RuxAllocatorDeallocate(allocator, memory, sizeof(RuxH264SvcEncoderPlugIn));
        return nullptr;
    }
    return &p->baseClass;
}

void RuxH264SvcEncoderPlugInDelete(RuxEncoder* encoder)
{
    RuxH264SvcEncoderPlugIn* p = From(encoder);
    // Read out beforehand, because p->allocator may no longer be used once the object has been
    // destructed.
    RuxAllocator* allocator = p->allocator;
    RuxH264SvcEncoderPlugInDestruct(p);
    RuxAllocatorDeallocate(allocator, p, sizeof(RuxH264SvcEncoderPlugIn));
}

RuxH264SvcEncoderPlugIn* RuxH264SvcEncoderPlugInFromEncoder(RuxEncoder* encoder)
{
    return From(encoder);
}

// Redirects the encode call and the layer queries made through the backend; configuration still
// goes to p->encoder. The encode step reads both pointers without the lock, so swap them while no
// frame is in progress.
void RuxH264SvcEncoderPlugInSetBackendForTest(RuxH264SvcEncoderPlugIn* p,
                                              const RuxH264SvcEncoderBackend* backend,
                                              void* encoder)
{
    Guard guard(&p->lock);
    p->backend = backend;
    p->backendEncoder = encoder;
}

// ---- Frames ----
void RuxH264SvcEncoderPlugInQueuedFrameFree_(RuxH264SvcEncoderPlugIn* p,
                                             RuxH264SvcEncoderPlugInQueuedFrame* frame)
{
    // Expects a frame whose image was constructed. If ImageOfFrame failed, the memory is given
    // back directly instead.
    RuxYuv420ImageDestruct(&frame->image);
    RuxAllocatorDeallocate(p->allocator, frame, sizeof(*frame));
}

// Discards waiting frames without blocking. It is called from the sending side, from a size change
// on the encoding thread and from the shutdown path.
void RuxH264SvcEncoderPlugInFlushQueue_(RuxH264SvcEncoderPlugIn* p)
{
    // The queue holds at most two frames; the cap only guards against a producer racing us.
    for (int i = 0; i < 64; ++i)
    {
        void* item = nullptr;
        const RuxQueueStatus status = RuxQueueTryPop(&p->inputQueue, &item);
        if (status == RUX_QUEUE_STATUS_EMPTY || status == RUX_QUEUE_STATUS_STOPPED_AND_EMPTY)
            return;
        if (item)
            RuxH264SvcEncoderPlugInQueuedFrameFree_(
                p, static_cast<RuxH264SvcEncoderPlugInQueuedFrame*>(item));
    }
}

namespace
{
// Builds an image that the queued frame can hold on to until the encoding thread gets to it. On
// failure no image exists and the caller must not destruct one.
bool ImageOfFrame(RuxH264SvcEncoderPlugIn* p, const RuxVideoFrame* frame, RuxYuv420Image* image)
{
    const RuxMediaFormat* format = RuxVideoFrameGetFormat(frame);
    if (RuxMediaFormatGetValue(format) == kFormat420)
        return RuxYuv420ImageConstructCopy(
                   image, static_cast<const RuxYuv420Image*>(
                              RuxVideoFrameGetData(const_cast<RuxVideoFrame*>(frame)))) != nullptr;
    const int32_t width = RuxVideoFrameGetWidth(frame);
    // The pitch is a byte distance and must be positive, while a negative width is passed on with
    // its sign: -640 gives a pitch of 640 and a width of -640.
    const auto pitch = static_cast<uint32_t>(width < 0 ? -width : width);
    return RuxYuv420ImageConstructUsingMediaFormat(
               image, format, RuxVideoFrameGetData(const_cast<RuxVideoFrame*>(frame)), pitch, width,
               RuxVideoFrameGetHeight(frame), p->allocator, p->allocator) != nullptr;
}

// Takes the frame as far as the queue. Once pushed it belongs to the encoding thread and may
// already be freed, so nothing here touches it after a successful push.
bool QueueFrame(RuxH264SvcEncoderPlugIn* p, const RuxVideoFrame* frame, bool nonBlocking)
{
    // A suspended source of this type is treated as handled: the new frame and those still waiting
    // are discarded, and the caller is told true so as not to see an error.
    if (p->sourceType == 2 && p->suspended.load())
    {
        RuxH264SvcEncoderPlugInFlushQueue_(p);
        return true;
    }
    void* memory = RuxAllocatorAllocate(p->allocator, sizeof(RuxH264SvcEncoderPlugInQueuedFrame));
    if (!memory)
        return false;
    auto* queued = static_cast<RuxH264SvcEncoderPlugInQueuedFrame*>(memory);
    if (!ImageOfFrame(p, frame, &queued->image))
    {
        RuxAllocatorDeallocate(p->allocator, memory, sizeof(*queued));
        return false;
    }
    queued->wallClock = RuxVideoFrameGetWallClockTime(frame);
    queued->captureTime = RuxVideoFrameGetCaptureTime(frame);
    // Start of the waiting time. RuxH264SvcEncoderPlugInEncodeSampleFromQueue_ subtracts it from
    // the moment the frame is taken up to get the frame's age.
    queued->pushTime = RuxTimeGetCurrentMonotonicTime();
    RuxVideoFrameGetPixelAspectRatio(frame, &queued->parNum, &queued->parDen);
    // A full queue turns a non-blocking caller away at once, while the other kind of push may wait
    // for room.
    const bool pushed = nonBlocking ? RuxQueueTryPush(&p->inputQueue, queued)
                                    : RuxQueuePush(&p->inputQueue, queued);
    // A push fails when the queue is full in non-blocking mode or has been stopped; the frame then
    // still belongs to this function.
    if (!pushed)
        RuxH264SvcEncoderPlugInQueuedFrameFree_(p, queued);
    return pushed;
}
}  // namespace

// In synchronous mode, true says that the frame was converted and handed to the encoding step;
// errors from there on are logged and not returned.
bool RuxH264SvcEncoderPlugInSendFrame(RuxH264SvcEncoderPlugIn* p, const RuxVideoFrame* frame,
                                      bool nonBlocking)
{
    if (!p->synchronous)
        return QueueFrame(p, frame, nonBlocking);
    RuxYuv420Image image;
    if (!RuxYuv420ImageConstructFromVideoFrame(&image, frame, p->allocator))
    {
        char text[RUX_MEDIAFORMAT_CSTR_SIZE];
        PLUGIN_LOG(RUX_LOG_ERROR, "Unable to convert video frame with format: %s",
                   RuxMediaFormatGetCStr(RuxVideoFrameGetFormat(frame), text));
        return false;
    }
    uint32_t parNum = 1;
    uint32_t parDen = 1;
    RuxVideoFrameGetPixelAspectRatio(frame, &parNum, &parDen);
    // The age is 0 because the frame did not wait in a queue, and the age check is left out on
    // this path.
    RuxH264SvcEncoderPlugInEncodeSample_(
        p, &image, parNum, parDen, RuxVideoFrameGetWallClockTime(frame),
        RuxVideoFrameGetCaptureTime(frame), 0, RuxTimeGetCurrentMonotonicTime());
    RuxYuv420ImageDestruct(&image);
    return true;
}

// Stopping the queue is what lets the thread leave its loop; joining first would wait forever.
// Whatever is left afterwards is freed by the flush. After this, no more frames can be queued.
void RuxH264SvcEncoderPlugInStop(RuxH264SvcEncoderPlugIn* p)
{
    RuxQueueStop(&p->inputQueue);
    RuxThreadJoin(&p->encoderThread);
    RuxH264SvcEncoderPlugInFlushQueue_(p);
}

// Example at 90000 Hz: a gap of 33333333 ns gives 2999999970000, plus 500000000 for rounding,
// divided by 1000000000 is 3000 ticks.
uint32_t RuxH264SvcEncoderPlugInTimestampIncrement_(int32_t clockRate, RuxTime previous,
                                                    RuxTime current)
{
    if (previous == RUX_H264_SVC_PLUGIN_NO_CAPTURE_TIME || previous >= current)
        return 1;
    // The product overflows 64 bits after a gap of about 28 hours (a share suspended for a day),
    // so it is formed in 128 bits; RTP timestamps run modulo 2^32, and so does the increment.
    const unsigned __int128 gap = static_cast<unsigned __int128>(current - previous);
    const unsigned __int128 ticks =
        (static_cast<unsigned __int128>(clockRate) * gap + 500000000) / 1000000000;
    const auto increment = static_cast<uint32_t>(ticks);
    // A very short gap can round to nothing: 5000 ns at 90000 Hz comes to 0. At least one tick is
    // given so that two pictures in a row do not share a timestamp.
    return increment == 0 ? 1 : increment;
}

// Judges a running average, in which the new age weighs one tenth, so a single late frame does not
// cause a drop. With a threshold of 40 and frames that are all 100 ms old, the average runs 10,
// 19, 27, 34, 40, 46, and the sixth frame is the first one dropped. Dropped frames count too,
// which lets the average fall again as the queue drains.
bool RuxH264SvcEncoderPlugInIsFrameTooOld_(RuxH264SvcEncoderPlugIn* p, RuxTime frameAge)
{
    const auto ageMs = static_cast<int32_t>(frameAge / 1000000);
    const int32_t average = (ageMs + 9 * p->avgFrameAgeMs) / 10;
    p->avgFrameAgeMs = average;
    return p->ageThresholdMs < average;
}

void RuxH264SvcEncoderPlugInEncodeSampleFromQueue_(RuxH264SvcEncoderPlugIn* p,
                                                   RuxH264SvcEncoderPlugInQueuedFrame* frame,
                                                   RuxTime now)
{
    const RuxTime frameAge = now - frame->pushTime;
    // In mode 2 the plug-in drops nothing for age; the encoder still receives the age with the
    // encode call.
    if (RuxH264EncoderGetAgeBasedEncodingMode(&p->encoder) != 2)
    {
        const bool tooOld = RuxH264SvcEncoderPlugInIsFrameTooOld_(p, frameAge);
        PLUGIN_LOG(RUX_LOG_DEBUG,
                   "Aged Based Encoding: curTime: %lldns; pushTime: %lldns; frameAge: %lldns.",
                   static_cast<long long>(now), static_cast<long long>(frame->pushTime),
                   static_cast<long long>(frameAge));
        if (tooOld)
        {
            RUX_LOG(RUX_LOG_INFO, g_ruxH264SvcEncoderPlugInFrameDropLogCategory,
                    "source %u. Sample not encoded due to Age-based Encoding.",
                    static_cast<unsigned>(p->sourceType));
            PLUGIN_LOG(RUX_LOG_DEBUG, "source %u. Sample not encoded due to Age-based Encoding.",
                       static_cast<unsigned>(p->sourceType));
            // Returning is enough, as RunEncoder frees the frame. The capture time was not noted,
            // so the next frame's timestamp increment covers this one's gap too.
            return;
        }
    }
    RuxH264SvcEncoderPlugInEncodeSample_(p, &frame->image, frame->parNum, frame->parDen,
                                         frame->wallClock, frame->captureTime, frameAge, now);
}

// Only the latest target counts: several set between two pictures reach the encoder as one.
void RuxH264SvcEncoderPlugInTakeTargetBitRate_(RuxH264SvcEncoderPlugIn* p)
{
    // Reading and clearing in one step means that a target stored at the same moment is either
    // taken now or kept for the next picture, but not lost.
    const uint32_t kbps = p->pendingTargetKbps.exchange(0, std::memory_order_acq_rel);
    if (kbps == 0)
        return;
    // If the encoder refuses the rate, PACE is not told, so that the two do not work with
    // different targets. The refused value is not tried again.
    if (RuxH264EncoderSetBitRate(&p->encoder, kbps) != 0)
        return;
    RuxH264SvcEncoderPlugInPaceUpdateTargetBitrate_(p, kbps * 1000);
}

// The encoder has its own lock and holds it while its slice callbacks take the plug-in lock, so
// every call into the encoder here is made without the plug-in lock: the two are never taken in
// the opposite order. Only this thread changes the encoder's configuration during a frame.
void RuxH264SvcEncoderPlugInEncodeSample_(RuxH264SvcEncoderPlugIn* p, const RuxYuv420Image* image,
                                          uint32_t parNum, uint32_t parDen, RuxTime wallClock,
                                          RuxTime captureTime, RuxTime frameAge, RuxTime now)
{
    // Done before the frame is looked at, so a new rate takes effect even if this frame is then
    // refused.
    RuxH264SvcEncoderPlugInTakeTargetBitRate_(p);
    bool sizeChanged = false;
    if (!AdaptEncoderToImage(p, image, parNum, parDen, &sizeChanged))
        return;
    uint32_t requests[RUX_H264_SVC_PLUGIN_MAX_SLYRS] = {};
    const uint32_t configuredFps = RuxH264EncoderGetFrameRate(&p->encoder);
    uint32_t fps = 0;
    {
        Guard guard(&p->lock);
        if (sizeChanged)
        {
            p->resolutionChanged = 1;
            // Starts counting anew after a size change, and the zero below makes MeasureFrameRate
            // fall back on the configured rate for this frame.
            RuxRateTrackerReset(&p->inputRate);
            p->lastFrameRateUpdate = 0;
        }
        p->frameWallClock = wallClock;
        NoteTimestamp(p, captureTime);
        fps = MeasureFrameRate(p, now, configuredFps);
        if (fps != 0)
        {
            RuxH264SvcEncoderPlugInPaceSetMeasuredFrameRate_(p, fps);
            p->lastFrameRateUpdate = now;
            PLUGIN_LOG(RUX_LOG_INFO, "Frame rate: %u fps", fps);
        }
        // The guard releases the lock on this return. The pending intra request is still there for
        // the next frame.
        if (!StartFrame(p, requests))
            return;
    }
    // Repeats the rate for the encoder outside the lock; PACE was given it inside.
    if (fps != 0)
        RuxH264SvcEncoderPlugInSetFrameRate(p, fps);
    const uint32_t sendRate = RuxEncoderGetSendBitRate(&p->baseClass, p->plugInData);
    // The two slice functions are called back with p while this runs, and they take the plug-in
    // lock, so it must not be held here.
    const uint32_t status = p->backend->encode(
        p->backendEncoder, requests, image, RuxH264SvcEncoderPlugInAllocSliceBuffer,
        RuxH264SvcEncoderPlugInProcessEncodedBuffer, p, static_cast<int32_t>(sendRate),
        static_cast<uint64_t>(frameAge));
    {
        // Done before the status is looked at, so buffers lent to the encoder are taken back after
        // a failed encode as well.
        Guard guard(&p->lock);
        RuxH264SvcEncoderPlugInFreeLentSlices_(p);
    }
    if (status != 0)
    {
        PLUGIN_LOG(RUX_LOG_ERROR, "Error encoding: %s (Err #%d)", RuxH264GetStatusString(status),
                   static_cast<int>(status));
        Guard guard(&p->lock);
        // Leaves the slice list empty, as StartFrame asserts. The intra request is raised again
        // because StartFrame had already used it up and this picture did not deliver it.
        RuxH264SvcEncoderPlugInDropHeldSlices_(p);
        p->intraRequest = RUX_H264_SVC_PLUGIN_INTRA_REQUESTED;
        return;
    }
    FinishFrame(p, now);
}

// ---- Operation slots ----
bool RuxH264SvcEncoderPlugInProcessFrame(RuxEncoder* encoder, const RuxFrameBase* frame)
{
    // Anything that is not a video frame is refused. Frames arriving through the operation table
    // use the blocking push, so the caller may wait while the queue is full.
    const RuxVideoFrame* video = RuxFrameBaseGetVideoFrame(const_cast<RuxFrameBase*>(frame));
    if (!video)
        return false;
    return RuxH264SvcEncoderPlugInSendFrame(From(encoder), video, false);
}

bool RuxH264SvcEncoderPlugInGetPreferredFormats(RuxEncoder*, RuxVector_RuxMediaFormat* formats)
{
    RuxMediaFormat format;
    RuxMediaFormatConstruct(&format, kFormat420);
    return RuxVectorPushBack(formats, &format);
}

bool RuxH264SvcEncoderPlugInGetSupportedFormats(RuxEncoder*, RuxVector_RuxMediaFormat* formats)
{
    RuxMediaFormat format;
    RuxMediaFormatConstruct(&format, kFormat420);
    RuxVectorPushBack(formats, &format);
    RuxMediaFormatListSupported(formats);
    return true;
}

namespace
{
// A null size is recorded as 0 x 0.
void StoreSize(RuxEncoder* encoder, const RuxSize* size)
{
    From(encoder)->lastSizeWidth = size ? size->width : 0;
    From(encoder)->lastSizeHeight = size ? size->height : 0;
}

void StoreFlag(RuxEncoder* encoder, uint32_t value)
{
    From(encoder)->lastFlag = value;
}

// Fills a slot in the operation table for an event this plug-in has no use for, as does the
// function below.
void IgnoreReport(RuxEncoder*, uint32_t, const RuxRtcpReportBlock*) {}

void IgnoreVersion(RuxEncoder*, uint32_t) {}
}  // namespace

void RuxH264SvcEncoderPlugInSetBitRate(RuxEncoder* encoder, uint32_t bps)
{
    // Whole kilobits only: 1500999 becomes 1500, and anything under 1000 becomes 0, which the
    // setter refuses, leaving the target as it was.
    RuxH264SvcEncoderPlugInSetTargetBitRate(From(encoder), bps / 1000);
}

uint32_t RuxH264SvcEncoderPlugInGetFrameRate(RuxEncoder* encoder)
{
    return RuxH264SvcEncoderPlugInGetCurrentFrameRate(From(encoder));
}

uint32_t RuxH264SvcEncoderPlugInGetMinBitRate(RuxEncoder* encoder)
{
    // Comes from the encoder's present configuration, unlike the fixed limits of
    // RuxH264SvcEncoderPlugInGetBitRateRange.
    return RuxH264EncoderGetNominalBitRate(&From(encoder)->encoder) * 1000;
}

uint32_t RuxH264SvcEncoderPlugInGetMaxBitRate(RuxEncoder* encoder)
{
    return RuxH264EncoderGetNominalMaxBitRate(&From(encoder)->encoder) * 1000;
}

void RuxH264SvcEncoderPlugInGetBitRateRange(RuxEncoder*, uint32_t* minimum, uint32_t* maximum)
{
    *minimum = kMinBitRateRange;
    *maximum = kMaxBitRateRange;
}

uint32_t RuxH264SvcEncoderPlugInGetPacketCacheSize(RuxEncoder* encoder)
{
    return From(encoder)->mode == RUX_H264_SVC_PLUGIN_MODE_AVC ? 0 : kPacketCacheSize;
}

// Answers true only while no intra picture is waiting to be made; the number of the lost packet
// plays no part.
bool RuxH264SvcEncoderPlugInProcessNack(RuxEncoder* encoder, uint16_t)
{
    RuxH264SvcEncoderPlugIn* p = From(encoder);
    Guard guard(&p->lock);
    return p->intraRequest == 0;
}

// Lets remote requests through at about one intra picture per second: if one was encoded within
// the last window and none is pending, the request is ignored. A request 300 ms after an intra
// picture is thus dropped, and has to be repeated later to succeed.
void RuxH264SvcEncoderPlugInProcessFir(RuxEncoder* encoder)
{
    RuxH264SvcEncoderPlugIn* p = From(encoder);
    Guard guard(&p->lock);
    const uint64_t rate = RuxRateTrackerGetRate(&p->intraRate);
    if (p->intraRequest == 0 && rate != 0)
    {
        RUX_LOG_LIMITED_BY(&p->firIgnoredLog, RUX_LOG_WARNING, g_ruxH264SvcEncoderPlugInLogCategory,
                           "Ignoring FIR: current I frame rate %lu is >= max rate %d",
                           static_cast<unsigned long>(rate), 1);
        return;
    }
    p->intraRequest = RUX_H264_SVC_PLUGIN_INTRA_REQUESTED;
}

// Unlike a FIR, this is not held back by the intra rate. It also ends a suspension and restarts
// the frame rate measurement.
void RuxH264SvcEncoderPlugInForceIntra(RuxEncoder* encoder)
{
    RuxH264SvcEncoderPlugIn* p = From(encoder);
    Guard guard(&p->lock);
    p->intraRequest = RUX_H264_SVC_PLUGIN_INTRA_REQUESTED;
    p->suspended = 0;
    p->lastFrameRateUpdate = 0;
}

namespace
{
void StopSlot(RuxEncoder* encoder)
{
    RuxH264SvcEncoderPlugInStop(From(encoder));
}
}  // namespace

void RuxH264SvcEncoderPlugInSetSuspended(RuxEncoder* encoder, uint8_t suspended)
{
    // An atomic store without the lock. It matters to QueueFrame alone, and there just for source
    // type 2.
    From(encoder)->suspended = suspended;
}

uint32_t RuxH264SvcEncoderPlugInGetMaxNumSLyrs(RuxEncoder*)
{
    return kMaxNumSLyrs;
}

void RuxH264SvcEncoderPlugInPause(RuxEncoder* encoder)
{
    // Does not hold frames back. It restarts the rate measurement, so the idle time does not pass
    // for a low frame rate.
    From(encoder)->lastFrameRateUpdate = 0;
}

void RuxH264SvcEncoderPlugInResume(RuxEncoder* encoder)
{
    // Needed again here, as a frame that arrived during the pause would have set a new update
    // time.
    From(encoder)->lastFrameRateUpdate = 0;
}

bool RuxH264SvcEncoderPlugInUsesRtx(const RuxMedia* codec)
{
    const char* name = RuxMediaGetNameCStr(codec);
    // A codec without a name answers true; the exact name H264 is the one that answers false.
    return !name || std::strcmp(name, "H264") != 0;
}

void RuxH264SvcEncoderPlugInSetServerParams(RuxEncoder* encoder, const RuxSize* minResolution,
                                            const RuxSize* maxResolution, uint32_t minFrameRate,
                                            uint32_t maxFrameRate, uint32_t minPixelRate,
                                            uint32_t maxPixelRate, uint32_t minBandwidth,
                                            uint32_t maxBandwidth)
{
    RuxH264SvcEncoderPlugIn* p = From(encoder);
    Guard guard(&p->lock);
    RuxH264SvcEncoderPlugInPaceSetServerParams_(p, minResolution, maxResolution, minFrameRate,
                                                maxFrameRate, minPixelRate, maxPixelRate,
                                                minBandwidth, maxBandwidth);
}

uint32_t RuxH264SvcEncoderPlugInGetVideoQuality(RuxEncoder* encoder)
{
    RuxH264SvcEncoderPlugIn* p = From(encoder);
    Guard guard(&p->lock);
    // Based on the base layer alone, with the QP recorded for the most recent picture.
    return RuxH264PlugInQualityFromQp(static_cast<uint8_t>(p->lastBaseQp[0]));
}

const RuxEncoderPlugInOps* RuxH264SvcEncoderPlugInGetOps(void)
{
    // One constant table shared by all plug-ins. The entries are matched by position, so their
    // order must follow RuxEncoderPlugInOps; swapping two of the same type, such as pause and
    // resume, would still compile.
    static const RuxEncoderPlugInOps ops = {
        RuxH264SvcEncoderPlugInNew,
        RuxH264SvcEncoderPlugInDelete,
        RuxH264SvcEncoderPlugInProcessFrame,
        RuxH264SvcEncoderPlugInGetPreferredFormats,
        RuxH264SvcEncoderPlugInGetSupportedFormats,
        StoreSize,
        StoreFlag,
        RuxH264SvcEncoderPlugInSetBitRate,
        RuxH264SvcEncoderPlugInGetFrameRate,
        RuxH264SvcEncoderPlugInGetMinBitRate,
        RuxH264SvcEncoderPlugInGetMaxBitRate,
        RuxH264SvcEncoderPlugInGetBitRateRange,
        RuxH264SvcEncoderPlugInGetPacketCacheSize,
        RuxH264SvcEncoderPlugInProcessNack,
        RuxH264SvcEncoderPlugInProcessFir,
        IgnoreReport,
        RuxH264SvcEncoderPlugInForceIntra,
        StopSlot,
        RuxH264SvcEncoderPlugInSetSuspended,
        RuxH264SvcEncoderPlugInGetMaxNumSLyrs,
        IgnoreVersion,
        RuxH264SvcEncoderPlugInPause,
        RuxH264SvcEncoderPlugInResume,
        RuxH264SvcEncoderPlugInUsesRtx,
        RuxH264SvcEncoderPlugInSetServerParams,
        RuxH264SvcEncoderPlugInGetVideoQuality,
    };
    return &ops;
}

// ---- Public operations ----
uint32_t RuxH264SvcEncoderPlugInGetNumThreads(RuxH264SvcEncoderPlugIn* p)
{
    return RuxH264EncoderGetNumThreads(&p->encoder);
}

bool RuxH264SvcEncoderPlugInSetNumThreads(RuxH264SvcEncoderPlugIn* p, uint32_t n)
{
    // Takes the full current configuration, changes one value and sets it all again. A thread
    // count that is refused leaves the encoder untouched.
    CfgCopy copy(&p->encoder);
    if (RuxH264EncCfgSetNumThreads(&copy.cfg, n) != 0)
        return false;
    return RuxH264SvcEncoderPlugInSetParams(p, &copy.cfg, copy.list);
}

uint32_t RuxH264SvcEncoderPlugInGetNumSLyrs(RuxH264SvcEncoderPlugIn* p)
{
    return RuxH264EncoderGetNumSLyrs(&p->encoder);
}

bool RuxH264SvcEncoderPlugInGetEncCfg(RuxH264SvcEncoderPlugIn* p, RuxH264EncCfg* out)
{
    // Pass a config that is already constructed, as CfgCopy does before the same call.
    RuxH264EncoderGetEncCfg(&p->encoder, out);
    return true;
}

bool RuxH264SvcEncoderPlugInGetSLyrCfg(RuxH264SvcEncoderPlugIn* p, RuxH264EncSLyrCfg** out)
{
    // Pass a null-terminated list of constructed layer configs with an entry for each layer, laid
    // out as in CfgCopy.
    RuxH264EncoderGetSLyrCfgs(&p->encoder, out);
    return true;
}

bool RuxH264SvcEncoderPlugInSetParams(RuxH264SvcEncoderPlugIn* p, const RuxH264EncCfg* cfg,
                                      RuxH264EncSLyrCfg* const* sLyrCfgs)
{
    return ApplyParamsUnlocked(p, cfg, sLyrCfgs);
}

bool RuxH264SvcEncoderPlugInSetOperatingMode(RuxH264SvcEncoderPlugIn* p,
                                             const RuxH264OperatingMode* mode)
{
    if (!ApplyOperatingMode(p, mode))
        return false;
    uint32_t width = 0;
    uint32_t height = 0;
    // The mode may have changed size, frame rate and layer count, so all three are read back from
    // the encoder before PACE is told.
    RuxH264EncoderGetResolution(&p->encoder, &width, &height);
    RuxH264SvcEncoderPlugInPaceSetEncoderParams_(
        p, width, height, RuxH264EncoderGetFrameRate(&p->encoder),
        RuxH264EncoderGetNumSLyrs(&p->encoder), mode, false);
    return true;
}

// Called for each change of picture size or aspect ratio, from the encoding step or from outside.
// The plug-in lock must not be held on entry: the encoder is set up first and the lock is taken
// only afterwards.
bool RuxH264SvcEncoderPlugInSetFrameDimensions(RuxH264SvcEncoderPlugIn* p, uint32_t width,
                                               uint32_t height, uint32_t parNum, uint32_t parDen)
{
    CfgCopy copy(&p->encoder);
    bool ok = false;
    const uint32_t status = RuxH264EncCfgSetResolution(&copy.cfg, width, height);
    if (status != 0)
    {
        PLUGIN_LOG(RUX_LOG_ERROR, "Error setting encoder resolution: %s (Err #%d)",
                   RuxH264GetStatusString(status), static_cast<int>(status));
    }
    else
    {
        RuxH264EncCfgSetSampleAspectRatio(&copy.cfg, static_cast<uint16_t>(parNum),
                                          static_cast<uint16_t>(parDen));
        // Waits until the encoder's config has accepted the size, so a refused size costs no
        // queued frames.
        RuxH264SvcEncoderPlugInFlushQueue_(p);
        ok = ApplyParamsUnlocked(p, &copy.cfg, copy.list);
    }
    Guard guard(&p->lock);
    if (ok)
    {
        // A change of size turns slice aggregation back on, even if it was switched off before.
        p->sliceAggregation = 1;
        p->pendingSliceSize = 0;
    }
    // Done on failure as well: slices held from before the change are not sent along with later
    // pictures.
    RuxH264SvcEncoderPlugInDropHeldSlices_(p);
    return ok;
}

void RuxH264SvcEncoderPlugInGetResolution(RuxH264SvcEncoderPlugIn* p, uint32_t* width,
                                          uint32_t* height)
{
    RuxH264EncoderGetResolution(&p->encoder, width, height);
}

bool RuxH264SvcEncoderPlugInSetFrameRate(RuxH264SvcEncoderPlugIn* p, uint32_t fps)
{
    return RuxH264EncoderSetFrameRate(&p->encoder, fps) == 0;
}

uint32_t RuxH264SvcEncoderPlugInGetEncoderFrameRate(RuxH264SvcEncoderPlugIn* p)
{
    return RuxH264EncoderGetFrameRate(&p->encoder);
}

uint32_t RuxH264SvcEncoderPlugInGetCurrentFrameRate(RuxH264SvcEncoderPlugIn* p)
{
    // Tells whether frames are coming in at all. If they are, the answer is the rate the encoder
    // is set to, not the measured one.
    if (RuxRateTrackerGetMeasuredRate(&p->inputRate) == 0)
        return 0;
    return RuxH264EncoderGetFrameRate(&p->encoder);
}

uint32_t RuxH264SvcEncoderPlugInGetEncodedFrameRate(RuxH264SvcEncoderPlugIn* p)
{
    return static_cast<uint32_t>(RuxRateTrackerGetRate(&p->encodedRate));
}

uint32_t RuxH264SvcEncoderPlugInGetNumIntraFrames(RuxH264SvcEncoderPlugIn* p)
{
    Guard guard(&p->lock);
    return p->intraFrameCount;
}

bool RuxH264SvcEncoderPlugInSetTargetBitRate(RuxH264SvcEncoderPlugIn* p, uint32_t kbps)
{
    // Zero is refused because it marks "nothing pending" in this field. Other values are only
    // stored here and reach the encoder before the next picture.
    if (kbps == 0)
        return false;
    p->pendingTargetKbps.store(kbps, std::memory_order_release);
    return true;
}

void RuxH264SvcEncoderPlugInSetFrameCallback(RuxH264SvcEncoderPlugIn* p,
                                             RuxH264SvcEncoderFrameCallback callback)
{
    // Null switches the callback off. The change needs no lock because the field is atomic.
    p->frameCallback = callback;
}

void RuxH264SvcEncoderPlugInSetAppData(RuxH264SvcEncoderPlugIn* p, void* appData)
{
    p->appData = appData;
}

void* RuxH264SvcEncoderPlugInGetAppData(RuxH264SvcEncoderPlugIn* p)
{
    return p->appData.load();
}

bool RuxH264SvcEncoderPlugInSetPreProcessing(RuxH264SvcEncoderPlugIn* p, uint8_t on)
{
    return RuxH264EncoderSetPreProcessing(&p->encoder, on) == 0;
}

uint32_t RuxH264SvcEncoderPlugInGetActiveCodecVersion(RuxH264SvcEncoderPlugIn* p)
{
    RUX_ASSERT(p);
    return RuxH264EncoderGetActiveCodecVersion(&p->encoder);
}

void RuxH264SvcEncoderPlugInSetPacketizationMode(RuxH264SvcEncoderPlugIn* p, int32_t mode)
{
    Guard guard(&p->lock);
    // Applies from the next picture, as the current one works from its snapshot. -1 leaves the
    // choice to the stream mode, and 0 on an SVC stream makes StartFrame refuse every frame.
    p->packetizationMode = mode;
}

void RuxH264SvcEncoderPlugInSetSliceAggregation(RuxH264SvcEncoderPlugIn* p, uint8_t on)
{
    Guard guard(&p->lock);
    // Lasts until the next successful size or aspect ratio change, which sets it back to 1.
    p->sliceAggregation = on;
}

void RuxH264SvcEncoderPlugInSetAsoAllowed(RuxH264SvcEncoderPlugIn* p, uint32_t sLyr, uint8_t on)
{
    Guard guard(&p->lock);
    // A layer index out of range is ignored without notice, here and in the FEC setter below.
    if (sLyr < RUX_H264_SVC_PLUGIN_MAX_SLYRS)
        p->asoAllowed[sLyr] = on;
}

void RuxH264SvcEncoderPlugInSetFecEnabled(RuxH264SvcEncoderPlugIn* p, uint32_t sLyr, uint8_t on)
{
    Guard guard(&p->lock);
    if (sLyr < RUX_H264_SVC_PLUGIN_MAX_SLYRS)
        p->fecEnabled[sLyr] = on;
}

void RuxH264SvcEncoderPlugInSetSynchronous(RuxH264SvcEncoderPlugIn* p, uint8_t on)
{
    Guard guard(&p->lock);
    // Switch while the queue is empty and no frame is being encoded. The encoding thread keeps
    // running in synchronous mode, and the encoding step expects to be run by one thread at a
    // time.
    p->synchronous = on;
}

void RuxH264SvcEncoderPlugInSetAgeThresholdMs(RuxH264SvcEncoderPlugIn* p, int32_t ms)
{
    Guard guard(&p->lock);
    // Compared with the running average and not with a single frame's age: at 0, frames are
    // dropped as soon as the average reaches 1 ms.
    p->ageThresholdMs = ms;
}

void RuxH264SvcEncoderPlugInSetGdCallback(RuxH264SvcEncoderPlugIn* p,
                                          RuxH264SvcEncoderGdCallback callback)
{
    Guard guard(&p->lock);
    // Receives just those signals that PACE does not take for itself; null switches it off.
    p->gdCallback = callback;
}

void RuxH264SvcEncoderPlugInSetPacsiWriter(RuxH264SvcEncoderPlugIn* p,
                                           RuxH264SvcEncoderPacsiWriter writer)
{
    Guard guard(&p->lock);
    // Replaces the writer set at construction, RuxH264SvcEncoderPlugInWritePacsi.
    p->pacsiWriter = writer;
}

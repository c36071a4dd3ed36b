// The capturer's window and screen shares.
//
// A shared window that goes away (event 1 on the window capturer's thread) ends the share at once
// for the conference (its local source is removed) and tells the application, but the share record
// is freed only by the next stop, start or the destruction, after the window capturer was stopped:
// a handler may not stop its own capturer, and only a stopped capturer guarantees that no frame
// still reaches the record.

#include <algorithm>

#include "RuxAppCapturer.h"
#include "RuxAppFramework.h"
#include "RuxClientSender.h"
#include "RuxEncoder.h"
#include "RuxLog.h"

namespace
{
// Upper bound for the encode bit rate of a share, reached once a frame has 1400000 pixels or more
// (1400000 / 2 + 100000 = 800000).
constexpr uint32_t kMaxShareBitRate = 800000;

// Frees a share record whose capturer has stopped. The source is taken out of the conference
// before it is destructed, and the record goes last because the source is embedded in it. A null
// share is accepted.
void FreeShare(RuxAppCapturer* c, RuxAppCapturerShare* share)
{
    if (!share)
        return;
    RuxLocalSourceRemove(&share->localSource);
    RuxLocalSourceDestruct(&share->localSource);
    RuxDelete(c->allocator, share);
}

// Ends a share whose window went away: the capturer has stopped itself; Stop waits for a
// handler still running, then the record can go.
void CollectGoneShare(RuxAppCapturer* c)
{
    if (!c->windowShareGone)
        return;
    // Called without the lock: the window-closed handler takes the same lock, so waiting for it
    // here while holding the lock would deadlock.
    if (c->windowCapturer)
        RuxWindowCapturerStop(c->windowCapturer);
    RuxAppCapturerShare* share;
    {
        // The pointer, the gone flag and the state change together, so the statistics call never
        // finds a pointer to a record about to be freed.
        RuxMutexGuard lock(&c->lock);
        share = c->windowShare;
        c->windowShare = nullptr;
        c->windowShareGone = false;
        c->windowShareState = 0;
    }
    FreeShare(c, share);
}
}  // namespace

// Rates outside 1 to 30 and an unchanged rate are ignored. The value is turned into a frame
// interval when a share starts, so a running share keeps its old pace.
void RuxAppCapturerSetWindowShareFps(RuxAppCapturer* c, uint32_t fps)
{
    if (fps < 1 || fps > 30 || fps == c->windowShareFps)
        return;
    c->windowShareFps = fps;
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory, "Window share FPS is set to %d bps",
            int(fps));
}

// Moves the state from 0 (idle) through 1 (starting) to 2 (running); each failure after state 1
// goes through fail, which returns it to 0. State 3 means stopping, or a window that has gone and
// waits to be collected.
bool RuxAppCapturerStartWindowShare(RuxAppCapturer* c, const RuxWindowId* window, const char* name)
{
    // Has to come before the state check: a gone share leaves the state at 3, which would refuse
    // the new start.
    CollectGoneShare(c);
    {
        RuxMutexGuard lock(&c->lock);
        if (c->windowShareState != 0)
        {
            RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                    "Window share start - appState is already running");
            return false;
        }
        if (!window || !c->localParticipant)
            return false;
        // Claimed under the lock, so a second start arriving during the setup below is refused
        // although the lock is no longer held.
        c->windowShareState = 1;
    }
    // Expects a share that is no longer in the conference: it destructs the source but does not
    // remove it. Pass null when there is no constructed source to destruct.
    const auto fail = [&](RuxAppCapturerShare* share)
    {
        if (share)
        {
            RuxLocalSourceDestruct(&share->localSource);
            RuxDelete(c->allocator, share);
        }
        c->windowShareState = 0;
        return false;
    };
    // The capturer is created by the first start and kept for later ones; stopping a share does
    // not delete it.
    if (!c->windowCapturer)
    {
        auto* windowCapturer = RuxNew<RuxWindowCapturer>(c->allocator);
        if (!windowCapturer || !RuxWindowCapturerConstruct(windowCapturer, c->allocator))
        {
            RuxDelete(c->allocator, windowCapturer);
            return fail(nullptr);
        }
        c->windowCapturer = windowCapturer;
    }
    auto* share = RuxNew<RuxAppCapturerShare>(c->allocator);
    if (!share)
        return fail(nullptr);
    share->capturer = c;
    // While no encoder is set, the statistics report zero frame rates and intra frames.
    share->encoder = nullptr;
    // Zero differs from any real frame size, so the first frame sets the bit rate limit.
    share->lastWidth = share->lastHeight = 0;
    if (!RuxLocalSourceConstruct(&share->localSource, RUX_SOURCETYPE_APPLICATION, name ? name : "",
                                 share, c->localParticipant, c->allocator))
    {
        // The source was not constructed, so the record is deleted here and fail gets null;
        // passing the share would destruct an unconstructed source.
        RuxDelete(c->allocator, share);
        return fail(nullptr);
    }
    c->shareActive = true;
    if (RuxLocalSourceAdd(&share->localSource) != 0)
    {
        RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                "Window share start - local source share failed");
        return fail(share);
    }
    {
        // Published before capture starts, but the statistics ignore it until the state is 2.
        RuxMutexGuard lock(&c->lock);
        c->windowShare = share;
    }
    // Time between frames in nanoseconds: 5 fps gives 200000000. The lower bound of 1 rules out a
    // division by zero.
    const RuxTime interval = 1000000000 / std::max(1u, c->windowShareFps.load());
    // The capturer hands the raw share pointer to both handlers, so the record must outlive the
    // capture.
    if (!RuxWindowCapturerStart(c->windowCapturer, window, RuxAppCapturerOnWindowCapturerSample_,
                                RuxAppCapturerOnWindowClosed_, 1, interval, share))
    {
        RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                "Window share start - RuxWindowCapturerStart failed");
        {
            RuxMutexGuard lock(&c->lock);
            c->windowShare = nullptr;
        }
        // The source was already added, so it must leave the conference before fail destructs it.
        RuxLocalSourceRemove(&share->localSource);
        return fail(share);
    }
    c->windowShareState = 2;
    return true;
}

void RuxAppCapturerStopWindowShare(RuxAppCapturer* c)
{
    // A gone share is in state 3 and would be turned away by the check for state 2 below, so it is
    // collected first.
    if (c->windowShareGone)
    {
        CollectGoneShare(c);
        return;
    }
    RuxAppCapturerShare* share;
    {
        RuxMutexGuard lock(&c->lock);
        if (c->windowShareState != 2)
        {
            RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                    "Window share is not stopped because the state is %u",
                    c->windowShareState.load());
            return;
        }
        // From here a second stop returns early, and a window-closed event no longer marks the
        // share as gone, leaving this call the only one to free it.
        c->windowShareState = 3;
        share = c->windowShare;
    }
    // Runs outside the lock because the window-closed handler may be waiting for it. After this no
    // frame uses the record.
    RuxWindowCapturerStop(c->windowCapturer);
    {
        RuxMutexGuard lock(&c->lock);
        c->windowShare = nullptr;
    }
    FreeShare(c, share);
    // Set last, so a new start is refused until the old record is freed.
    c->windowShareState = 0;
    RUX_LOG_TEXT(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory, "Window share is stopped");
}

// Sends one captured frame to the share's source and returns the result of the send, or false
// without a frame or record. The capturer argument is unused, which lets the screen share use this
// function too.
bool RuxAppCapturerOnWindowCapturerSample_(RuxWindowCapturer*, const RuxVideoFrame* frame,
                                           void* record)
{
    auto* share = static_cast<RuxAppCapturerShare*>(record);
    if (!share || !frame)
        return false;
    // Only the magnitude counts, so a negative width or height is treated like a positive one.
    const uint32_t w = uint32_t(std::abs(RuxVideoFrameGetWidth(frame)));
    const uint32_t h = uint32_t(std::abs(RuxVideoFrameGetHeight(frame)));
    if (w != share->lastWidth || h != share->lastHeight)
    {
        // Half a bit per pixel plus 100000, computed in 64 bits: 1280x720 gives 560800, while
        // 1920x1080 gives 1136800 and is capped to 800000.
        const uint64_t limit = uint64_t(w) * h / 2 + 100000;
        RuxLocalSourceSetMaxEncodeBitRate(&share->localSource,
                                          uint32_t(std::min<uint64_t>(limit, kMaxShareBitRate)));
        share->lastWidth = w;
        share->lastHeight = h;
        // Both sides are rounded up to multiples of 64 before the area check: 1920x1080 counts as
        // 1920x1088. A frame of 5120x2880 exceeds the limit, which only logs a warning, once per
        // size change; the frame is still sent.
        const uint64_t paddedW = (uint64_t(w) + 63) / 64 * 64;
        const uint64_t paddedH = (uint64_t(h) + 63) / 64 * 64;
        if (paddedW * paddedH > 10240000)
            RUX_LOG(RUX_LOG_WARNING, g_ruxAppFrameworkLogCategory,
                    "Windows resolution (%dx%d) too big to encode/share", int(h), int(w));
    }
    return RuxLocalSourceSendFrame(&share->localSource,
                                   RuxVideoFrameGetFrameBase(const_cast<RuxVideoFrame*>(frame)));
}

void RuxAppCapturerOnWindowClosed_(RuxWindowCapturer*, int32_t event, int32_t, int32_t,
                                   void* record)
{
    auto* share = static_cast<RuxAppCapturerShare*>(record);
    if (event != RUX_WINDOW_CAPTURER_EVENT_GONE || !share)
        return;
    RuxAppCapturer* c = share->capturer;
    {
        RuxMutexGuard lock(&c->lock);
        // Skips a share that a stop has already taken over, or a record that is no longer the
        // current one.
        if (c->windowShareState == 2 && c->windowShare == share)
        {
            c->windowShareState = 3;
            c->windowShareGone = true;
            // The conference stops seeing the share now; the record stays for the last frames.
            RuxLocalSourceRemove(&share->localSource);
        }
    }
    // Called after the lock is released, so the application can ask for statistics from it without
    // taking the lock twice. It is also called when a stop is already under way.
    if (c->eventCallback)
        c->eventCallback(c, RUX_APP_CAPTURER_EVENT_WINDOW_GONE, nullptr, c->userData);
    fflush(stdout);
    fflush(stderr);
}

// ---- Screen share ----

namespace
{
// Adapts the desktop capturer's callback signature to the shared frame handler.
bool OnDesktopSample(RuxDesktopCapturer*, const RuxVideoFrame* frame, void* share)
{
    return RuxAppCapturerOnWindowCapturerSample_(nullptr, frame, share);
}
}  // namespace

void RuxAppCapturerSetDesktopShareFps(RuxAppCapturer* c, uint32_t fps)
{
    if (fps < 1 || fps > 30 || fps == c->desktopShareFps)
        return;
    c->desktopShareFps = fps;
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory, "Desktop share FPS is set to %d bps",
            int(fps));
}

// Follows the same states and cleanup order as the window share, with its own capturer, state and
// record. No closed handler is registered, so a running screen share ends only through the stop
// call.
bool RuxAppCapturerStartScreenShare(RuxAppCapturer* c, const void*, RuxScreen* screen)
{
    if (!screen)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, g_ruxAppFrameworkLogCategory,
                     "Screen share start - Invalid paramater");
        return false;
    }
    {
        RuxMutexGuard lock(&c->lock);
        if (c->desktopShareState != 0)
        {
            RUX_LOG_TEXT(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                         "Screen share start - desktopState is already running");
            return false;
        }
        if (!c->localParticipant)
            return false;
        c->desktopShareState = 1;
    }
    const auto fail = [&](RuxAppCapturerShare* share)
    {
        if (share)
        {
            // As with the window share, the source must be out of the conference by now.
            RuxLocalSourceDestruct(&share->localSource);
            RuxDelete(c->allocator, share);
        }
        c->desktopShareState = 0;
        return false;
    };
    if (!c->desktopCapturer)
    {
        auto* desktopCapturer = RuxNew<RuxDesktopCapturer>(c->allocator);
        if (!desktopCapturer || !RuxDesktopCapturerConstruct(desktopCapturer, c->allocator))
        {
            RuxDelete(c->allocator, desktopCapturer);
            return fail(nullptr);
        }
        c->desktopCapturer = desktopCapturer;
    }
    auto* share = RuxNew<RuxAppCapturerShare>(c->allocator);
    if (!share)
        return fail(nullptr);
    share->capturer = c;
    share->encoder = nullptr;
    share->lastWidth = share->lastHeight = 0;
    if (!RuxLocalSourceConstruct(&share->localSource, RUX_SOURCETYPE_APPLICATION, "Desktop", share,
                                 c->localParticipant, c->allocator))
    {
        // Deleted directly, since fail would destruct a source that was never constructed.
        RuxDelete(c->allocator, share);
        return fail(nullptr);
    }
    c->shareActive = true;
    if (RuxLocalSourceAdd(&share->localSource) != 0)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                     "Screen share start - local source share failed");
        return fail(share);
    }
    {
        RuxMutexGuard lock(&c->lock);
        c->desktopShare = share;
    }
    // Nanoseconds per frame, fixed for this share: 30 fps gives 33333333.
    const RuxTime interval = 1000000000 / std::max(1u, c->desktopShareFps.load());
    if (!RuxDesktopCapturerStart(c->desktopCapturer, screen, OnDesktopSample, 1, interval, share))
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                     "Screen share start - RuxDesktopCapturerStart failed");
        {
            RuxMutexGuard lock(&c->lock);
            c->desktopShare = nullptr;
        }
        // Undoes the successful add before the source is destructed.
        RuxLocalSourceRemove(&share->localSource);
        return fail(share);
    }
    c->desktopShareState = 2;
    return true;
}

void RuxAppCapturerStopScreenShare(RuxAppCapturer* c)
{
    RuxAppCapturerShare* share;
    {
        RuxMutexGuard lock(&c->lock);
        if (c->desktopShareState != 2)
        {
            RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                    "Screen share is not stopped because the state is %u",
                    c->desktopShareState.load());
            return;
        }
        // Makes a concurrent second stop return early, so the record is freed once.
        c->desktopShareState = 3;
        share = c->desktopShare;
    }
    // Must finish before the record is freed, as the sample callback uses it.
    RuxDesktopCapturerStop(c->desktopCapturer);
    {
        RuxMutexGuard lock(&c->lock);
        c->desktopShare = nullptr;
    }
    FreeShare(c, share);
    c->desktopShareState = 0;
    RUX_LOG_TEXT(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory, "Screen share is stopped");
}

// Returns false and leaves the output untouched unless a window share is running.
bool RuxAppCapturerGetWindowShareStatistics(RuxAppCapturer* c, RuxAppCapturerVideoStatistics* out)
{
    if (!c || !out)
        return false;
    RuxLocalSource reference = {nullptr};
    {
        RuxMutexGuard lock(&c->lock);
        RuxAppCapturerShare* share = c->windowShare;
        if (c->windowShareState != 2 || !share)
            return false;
        // The copy lets the send statistics be queried after the lock is released, without
        // touching the record, which a stop may free by then.
        RuxLocalSourceConstructCopy(&reference, &share->localSource);
        RuxEncoder* encoder = share->encoder.load();
        // The operations table identifies the encoder type; the cast is made only on a match, and
        // another encoder or none yields zeros. The encoder is read under the lock, while the
        // record cannot be freed.
        RuxH264SvcEncoderPlugIn* p = encoder && encoder->ops == RuxH264SvcEncoderPlugInGetOps()
                                         ? RuxH264SvcEncoderPlugInFromEncoder(encoder)
                                         : nullptr;
        out->captureRate = 0;
        out->currentFrameRate = p ? RuxH264SvcEncoderPlugInGetCurrentFrameRate(p) : 0;
        out->encodedFrameRate = p ? RuxH264SvcEncoderPlugInGetEncodedFrameRate(p) : 0;
        out->intraFrames = p ? RuxH264SvcEncoderPlugInGetNumIntraFrames(p) : 0;
    }
    out->sendRate = 0;
    if (reference.impl)
    {
        RuxClientSenderStatistics statistics = {};
        // If the query fails, the send rate stays 0 and the call still succeeds.
        if (RuxLocalSourceGetStatistics(&reference, &statistics))
            out->sendRate = statistics.sendBitRate;
        // The copy is a source of its own and needs its own destruct.
        RuxLocalSourceDestruct(&reference);
    }
    return true;
}

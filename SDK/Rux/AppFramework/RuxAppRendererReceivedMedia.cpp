// The received-media path: every decoded frame of a remote source, gated by the renderer's run
// state. Video goes to the source's scene streams (letter-boxed when the frame stands upright) and
// floating window, audio to its playback stream and the received level; and a participant's
// video is held back as far as its audio is buffered (lip sync), at most once per 3 seconds.

#include <algorithm>
#include <string>
#include <thread>

#include "RuxAppFramework.h"
#include "RuxAppRendererInternal.h"
#include "RuxLog.h"
#include "RuxMediaFrame.h"
#include "RuxVideoFrame.h"

namespace
{
// RuxTime is a 64-bit style tick count compared by plain subtraction on the monotonic clock, so a
// change of the wall clock neither shortens nor stretches the interval.
const RuxTime kLipSyncInterval = RuxTimeFromSeconds(3);
// Lip-sync video delays per participant: at most this many video sources take part.
const size_t kMaxLipSyncSources = 8;

// The cast is unchecked, so the participant's renderer data must be a RuxAppRenderer or null; a
// null comes back as null and the received-media callback tests for it.
RuxAppRenderer* RendererOf(RuxLocalParticipant* lp)
{
    return static_cast<RuxAppRenderer*>(RuxLocalParticipantGetRendererData(lp));
}

// A name stored in participantNames under the participant's URI wins over the name the participant
// itself reports. The result is a copy, so it stays valid after the lock is released, and a null
// participant gives an empty string.
std::string DisplayName(RuxAppRenderer* r, RuxRemoteParticipant* participant)
{
    if (!participant)
        return std::string();
    std::string name = RuxRemoteParticipantGetName(participant);
    RuxString uri;
    RuxStringConstructDefault(&uri, r->allocator);
    RuxUriAsString(RuxRemoteParticipantGetUri(participant), &uri);
    // Copied before the RuxString is destructed, because the C string belongs to it.
    const std::string key = RuxStringCStr(&uri);
    RuxStringDestruct(&uri);
    RuxMutexGuard lock(&r->participantNamesLock);
    auto it = r->participantNames->find(key);
    if (it != r->participantNames->end())
        name = it->second;
    return name;
}

// Falls back to an empty string and never returns null, so the result can go straight into a %s.
const char* SourceName(const RuxRemoteSource* source)
{
    const RuxSource* description = RuxRemoteSourceGetSource(source);
    const char* name = description ? RuxSourceGetNameCStr(description) : nullptr;
    return name ? name : "";
}

// Switches a stream to letter-box scaling once; the switch back only where asked.
void SetLetterBox(RuxAppRenderer* r, RuxAppVideoSourceData* d, RuxConferenceSceneStream* stream,
                  bool* state, bool on, bool switchOff, const RuxRemoteSource* source)
{
    bool change = false;
    {
        // The decision and the new state are made under one lock, so of two threads arriving
        // together only one goes on to call the stream. With an unchanged state, which is the case
        // for most frames of a steady video, nothing more happens.
        RuxMutexGuard lock(&d->lock);
        change = on ? !*state : (switchOff && *state);
        if (change)
            *state = on;
    }
    if (!change)
        return;
    RuxAppRendererSceneStreamSetLetterBox(stream, on);
    if (on)
        RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                "Letter Box scaling selected for %s (%s)",
                DisplayName(r, RuxRemoteSourceGetParticipant(source)).c_str(), SourceName(source));
}

// Works in two steps: the streams and the window are picked and marked as in use under the
// source's lock, then the frame is handed over with the lock released. Each mark taken here must
// be given back below, and the reference from RuxAppVideoSourceDataGet last of all.
void OnVideoFrame(RuxAppRenderer* r, RuxRemoteSource* source, RuxFrameBase* frame)
{
    RuxAppVideoSourceData* d = RuxAppVideoSourceDataGet(r, source);
    if (!d)
        return;
    RuxVideoFrame* video = RuxFrameBaseGetVideoFrame(frame);
    RuxConferenceSceneStream* layout = nullptr;
    RuxConferenceSceneStream* dynamic = nullptr;
    RuxFloatingWindow* floating = nullptr;
    bool letterBox = false;
    if (video)
    {
        RuxMutexGuard lock(&d->lock);
        layout = d->layoutStream;
        dynamic = d->dynamicStream;
        if (layout || dynamic)
        {
            const int32_t width = RuxVideoFrameGetWidth(video);
            const int32_t height = RuxVideoFrameGetHeight(video);
            // A negative size becomes 0 before the conversion to unsigned, where it would
            // otherwise turn into a huge number.
            d->frameWidth = uint32_t(width > 0 ? width : 0);
            d->frameHeight = uint32_t(height > 0 ? height : 0);
            // A square frame counts as upright too: 720x1280 and 640x640 ask for letter-box,
            // 1280x720 does not.
            letterBox = r->letterBoxAllowed && d->frameHeight >= d->frameWidth;
            if (RuxRemoteSourceGetType(source) == RUX_SOURCETYPE_APPLICATION)
            {
                r->shareFrameWidth = d->frameWidth;
                r->shareFrameHeight = d->frameHeight;
            }
        }
        if (d->floatingWindow)
        {
            floating = static_cast<RuxFloatingWindow*>(d->floatingWindow);
            // Taken under the same lock that is passed to RuxFloatingWindowRelease, so the window
            // outlives the drawing below even if it is detached from the source meanwhile.
            floating->refs += 1;
        }
        // While this count is above zero, RuxAppVideoSourceDataRemoveStream_ parks a stream in the
        // retired list instead of destroying it, which keeps the local pointers valid without the
        // lock.
        if (layout || dynamic)
            d->rendering += 1;
    }
    if (layout)
    {
        // The layout stream keeps letter-box once it has it, while the dynamic stream below
        // follows each frame. After 720x1280 and then 1280x720, the first is still letter-boxed
        // and the second is not.
        SetLetterBox(r, d, layout, &d->layoutLetterBox, letterBox, false, source);
        RuxConferenceSceneStreamAddFrame(layout, video);
    }
    if (dynamic)
    {
        SetLetterBox(r, d, dynamic, &d->dynamicLetterBox, letterBox, true, source);
        RuxConferenceSceneStreamAddFrame(dynamic, video);
    }
    if (layout || dynamic)
        RuxAppVideoSourceDataEndStreamUse_(d);
    if (floating)
    {
        RuxWindowRenderVideoFrame_(&floating->window, video, false);
        // Only the first frame sizes the window.
        RuxWindowSetSizeMode(&floating->window, 0);
        RuxFloatingWindowRelease(floating, &d->lock);
    }
    RuxAppVideoSourceDataRelease(r, d);
}

void OnAudioFrame(RuxAppRenderer* r, RuxRemoteSource* source, RuxFrameBase* frame)
{
    RuxAppAudioPlayer* player = RuxAppAudioPlayerGet(r, source);
    if (!player)
        return;
    // Loaded once, so the null test and the mute test look at the same device even if the speaker
    // is changed in between.
    RuxAudioPlaybackDevice* speaker = r->speaker.load();
    RuxMediaFrame* media = RuxFrameBaseGetMediaFrame(frame);
    // The level is updated only for audio that was really accepted for playback; a muted or
    // missing speaker leaves the last values as they are.
    if (media && speaker && !RuxAudioPlaybackDeviceIsMuted(speaker) &&
        RuxAppAudioPlayerPlay_(r, player, media))
    {
        // A level in dB of full scale; a decoder's own frame may carry any value, which must
        // not overflow the meter.
        const int32_t level = std::clamp(RuxMediaFrameGetVolume(media), -96, 0);
        r->playbackPeak = level;
        // The meter value is smoothed from its own previous value, while playbackPeak takes the
        // clamped level directly.
        r->playbackLevel = RuxAppRendererSmoothLevel(level, r->playbackLevel);
    }
    ReleaseAudioPlayerSourceData(r, player);
}

// Decoders are used as the media client builds them.
void OnDecoderCreated(RuxLocalParticipant*, RuxRemoteSource*, RuxDecoder*, void*) {}
}  // namespace

// Must be called exactly once for each increment of rendering. One call too few and retired
// streams are never destroyed; one too many and the count wraps below zero or frees streams still
// being drawn.
void RuxAppVideoSourceDataEndStreamUse_(RuxAppVideoSourceData* d)
{
    // Streams taken out while they were in use go with the last such use.
    RuxConferenceSceneStream* retired[8];
    uint32_t numRetired = 0;
    {
        RuxMutexGuard lock(&d->lock);
        if (--d->rendering == 0)
        {
            numRetired = d->numRetired;
            // The list is moved out under the lock and destroyed after it, so no stream is torn
            // down while the lock is held. The local array must be at least as large as
            // d->retired.
            for (uint32_t k = 0; k < numRetired; ++k) retired[k] = d->retired[k];
            d->numRetired = 0;
        }
    }
    for (uint32_t k = 0; k < numRetired; ++k) RuxConferenceSceneStreamDestroy(retired[k]);
}

// Takes the stream out of its slot first, so no later frame can pick it up, then either destroys
// it or leaves that to the last user. Clearing the slot under the lock also makes a second call
// for the same slot harmless. The calling thread must not itself hold a stream use, or the wait
// for a free retired place could never end.
void RuxAppVideoSourceDataRemoveStream_(RuxAppVideoSourceData* d, RuxConferenceSceneStream** slot)
{
    RuxConferenceSceneStream* stream = nullptr;
    {
        RuxMutexGuard lock(&d->lock);
        stream = *slot;
        *slot = nullptr;
    }
    if (!stream)
        return;
    // Its tile may go to another stream: without this source's lip-sync delay.
    RuxConferenceSceneStreamSetDelay(stream, 0, 0);
    for (;;)
    {
        {
            RuxMutexGuard lock(&d->lock);
            // With the slot already empty and no use open, nobody else can reach the stream, so it
            // is destroyed after the loop.
            if (d->rendering == 0)
                break;
            if (d->numRetired < sizeof d->retired / sizeof d->retired[0])
            {
                // From here the stream belongs to the list, and the call to
                // RuxAppVideoSourceDataEndStreamUse_ that brings the count to zero destroys it.
                d->retired[d->numRetired++] = stream;
                return;
            }
        }
        // Every retired place is taken: the frames being drawn end soon.
        std::this_thread::yield();
    }
    RuxConferenceSceneStreamDestroy(stream);
}

// ---- Run state ----
void RuxAppRendererStart(RuxAppRenderer* r)
{
    {
        RuxMutexGuard lock(&r->runLock);
        // State 0 is the only one that lets received frames through. It is set before the scene
        // starts and stays set if the scene fails to start, so audio still plays.
        r->runState = 0;
    }
    if (r->scene && r->renderMode != 2 && !RuxConferenceSceneStart(r->scene))
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                     "RuxConferenceSceneStart() returned error!");
}

// Closes the gate for new frames before stopping the scene. A scene is left alone in render mode
// 2, matching the start.
void RuxAppRendererStop(RuxAppRenderer* r)
{
    {
        RuxMutexGuard lock(&r->runLock);
        r->runState = 2;
    }
    if (r->scene && r->renderMode != 2)
        RuxConferenceSceneStop(r->scene);
}

// Closes the gate for received frames without touching the scene.
void RuxAppRendererMarkStopped(RuxAppRenderer* r)
{
    RuxMutexGuard lock(&r->runLock);
    r->runState = 2;
}

// The answer describes the moment of the call only: the lock is released on return, so a frame
// that has passed this test may still be in progress when the state changes.
bool RuxAppRendererIsRunning(RuxAppRenderer* r)
{
    RuxMutexGuard lock(&r->runLock);
    return r->runState == 0;
}

// ---- Received media ----
void RuxAppRendererHookUpReceivedMedia_(RuxAppRenderer*, RuxLocalParticipant* lp)
{
    // No user data is needed, since the callback finds its renderer through the participant's
    // renderer data.
    RuxLocalParticipantSetMediaReceivedCallback(lp, RuxAppRendererOnReceivedMedia_);
    RuxLocalParticipantSetDecoderCreatedCallback(lp, OnDecoderCreated);
}

void RuxAppRendererOnReceivedMedia_(RuxLocalParticipant* lp, RuxRemoteSource* source,
                                    RuxFrameBase* frame, void*)
{
    RuxAppRenderer* r = lp ? RendererOf(lp) : nullptr;
    if (!r || !source || !frame || !RuxAppRendererIsRunning(r))
        return;
    RuxAppRendererCheckResources(r);
    // The source's user data is a video source data or an audio player by its type: a frame of
    // the other kind is not read through the wrong record.
    const bool audioSource = RuxRemoteSourceGetType(source) == RUX_SOURCETYPE_AUDIO;
    const uint32_t kind = RuxFrameBaseGetKind(frame);
    if (kind == RUX_FRAME_KIND_VIDEO && !audioSource)
        OnVideoFrame(r, source, frame);
    else if (kind == RUX_FRAME_KIND_MEDIA && audioSource)
        OnAudioFrame(r, source, frame);
    else
        return;
    // Runs after audio and video frames alike, so either kind can trigger the update; the rate
    // limit keeps this cheap. A skipped update counts as success and is not logged.
    if (!RuxAppRendererSynchronizeAudioVideo_(r, source, true))
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                     "Failed to apply video delay to avoid lip sync");
}

// ---- Lip sync ----
void RuxAppRendererLipSyncBounds_(uint32_t average, uint32_t* minimum, uint32_t* maximum)
{
    // Above 450 ms the window is fixed at 300 to 450. Between, it ends at the average and is 150
    // ms wide: 200 gives 50 to 200, and 450 gives 300 to 450, so the bands meet there. Up to 150,
    // including no buffered audio at all, it is 0 to 70.
    if (average > 450)
    {
        *minimum = 300;
        *maximum = 450;
    }
    else if (average > 150)
    {
        *minimum = average - 150;
        *maximum = average;
    }
    else
    {
        *minimum = 0;
        *maximum = 70;
    }
}

void RuxAppRendererApplyLipSync_(const char* name, uint32_t average,
                                 RuxConferenceSceneStream* const* streams, size_t count)
{
    uint32_t minimum = 0;
    uint32_t maximum = 0;
    RuxAppRendererLipSyncBounds_(average, &minimum, &maximum);
    // Set even when the minimum is 0, so that a delay from an earlier, longer audio buffer is
    // taken back.
    for (size_t i = 0; i < count; ++i)
        RuxConferenceSceneStreamSetDelay(streams[i], RuxTimeFromMilliseconds(minimum),
                                         RuxTimeFromMilliseconds(maximum));
    if (count > 0 && minimum != 0)
        RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                "Setting lip sync video delay for %s. Minimum video delay = %d ms & Max Video "
                "Delay = %d ms",
                name, int(minimum), int(maximum));
}

// Averages the buffered time of the participant's audio sources, then sets the matching delay on
// the streams of its video sources. Returns false only when the source, its participant or the
// participant's data is missing.
bool RuxAppRendererSynchronizeAudioVideo_(RuxAppRenderer* r, RuxRemoteSource* source,
                                          bool rateLimited)
{
    if (!r || !source)
        return false;
    RuxRemoteParticipant* participant = RuxRemoteSourceGetParticipant(source);
    if (!participant)
        return false;
    RuxAppParticipantData* data = GetRuxAppParticipantData(r, participant);
    if (!data)
        return false;
    {
        const RuxTime now = RuxTimeGetCurrentMonotonicTime();
        RuxMutexGuard lock(&r->participantDataLock);
        // The test and the new time stamp share one lock, so frames arriving together on several
        // threads lead to one update. With the last one at 10 s, a frame at 12.9 s is skipped and
        // one at 13 s goes on. A call without the limit also restarts the interval.
        const bool wait = rateLimited && now - data->lastLipSyncTime < kLipSyncInterval;
        if (!wait)
            data->lastLipSyncTime = now;
        if (wait)
        {
            // The data's own reference keeps it; the lock is recursive.
            ReleaseRuxAppParticipantData(r, data);
            return true;
        }
    }
    ReleaseRuxAppParticipantData(r, data);

    RuxVector_RuxRemoteSource sources;
    // Every path from here on must reach the destruct at the end, so an early return added below
    // has to destruct the list too.
    RuxVector_RuxRemoteSourceConstructDefault(&sources, r->allocator);
    RuxRemoteParticipantGetRemoteSources(participant, &sources);
    const size_t n = RuxVector_RuxRemoteSourceSize(&sources);
    uint64_t sum = 0;
    uint64_t count = 0;
    for (size_t i = 0; i < n; ++i)
    {
        RuxRemoteSource* s = RuxVector_RuxRemoteSourceAt(&sources, i);
        if (RuxRemoteSourceGetType(s) != RUX_SOURCETYPE_AUDIO)
            continue;
        if (RuxAppAudioPlayer* player = RuxAppAudioPlayerGet(r, s))
        {
            RuxTime buffered = 0;
            if (RuxAppAudioPlayerGetDelay_(r, player, &buffered))
            {
                // Nanoseconds to whole milliseconds. Sources without a player or a known delay are
                // not counted and do not pull the average down: 120 and 280 ms give 200, whatever
                // other sources exist.
                sum += buffered / 1000000;
                ++count;
            }
            ReleaseAudioPlayerSourceData(r, player);
        }
    }
    const uint64_t average = count ? sum / count : 0;

    RuxAppVideoSourceData* held[kMaxLipSyncSources];
    // Room for two streams, layout and dynamic, for each source held.
    RuxConferenceSceneStream* streams[2 * kMaxLipSyncSources];
    size_t numHeld = 0;
    size_t numStreams = 0;
    for (size_t i = 0; i < n && numHeld < kMaxLipSyncSources; ++i)
    {
        RuxRemoteSource* s = RuxVector_RuxRemoteSourceAt(&sources, i);
        // Shared applications are not delayed, although their frames take the same drawing path.
        if (RuxRemoteSourceGetType(s) != RUX_SOURCETYPE_VIDEO)
            continue;
        RuxAppVideoSourceData* d = RuxAppVideoSourceDataGet(r, s);
        if (!d)
            continue;
        held[numHeld++] = d;
        // The streams are used after the lock: one taken out meanwhile is retired, not destroyed,
        // until the delays are set.
        RuxMutexGuard lock(&d->lock);
        // Counted even if both streams are null, because the loop at the end closes one use for
        // each held source.
        d->rendering += 1;
        for (RuxConferenceSceneStream* stream : {d->layoutStream, d->dynamicStream})
            if (stream)
                streams[numStreams++] = stream;
    }
    // The temporary name lives until the call returns, so its C string is valid throughout. The
    // cap keeps a huge average in the top band instead of letting it wrap to a small number.
    RuxAppRendererApplyLipSync_(DisplayName(r, participant).c_str(),
                                uint32_t(average > UINT32_MAX ? UINT32_MAX : average), streams,
                                numStreams);
    for (size_t i = 0; i < numHeld; ++i)
    {
        // Must come before the release, since it still reads the record that the reference keeps.
        RuxAppVideoSourceDataEndStreamUse_(held[i]);
        RuxAppVideoSourceDataRelease(r, held[i]);
    }
    RuxVector_RuxRemoteSourceDestruct(&sources);
    return true;
}

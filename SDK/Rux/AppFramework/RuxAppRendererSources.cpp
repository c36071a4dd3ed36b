// Remote sources coming and going: audio sources get players, video and share sources the records
// that carry their video mode and windows; a new video source may probe for more receive
// bandwidth.

#include <algorithm>
#include <string>

#include "RuxAppFramework.h"
#include "RuxAppRendererInternal.h"
#include "RuxLog.h"

namespace
{
// Handles a remote source from the moment it appears until it goes, branching on its type. The two
// callbacks hooked on the local participant find the renderer through its renderer data and pass
// the event on; the application hears of it first, then audio, share or video is handled. Shares
// and videos carry a reference-counted record as the source's user data, and the renderer's
// pinned, dynamic and fixed lists must agree with that record's mode and selection. Removal
// therefore detaches the record before it clears the lists, and only then lets another camera of
// the same participant take over.
const uint32_t kAllSteps = 0xFFu;
const uint32_t kNotSelected = 24;
const uint32_t kProbeStreamRate = 1310000;
// A quarter of what one stream adds to the probe: 1310000 / 10 = 131000, and 131000 / 4 = 32750.
const uint32_t kProbeMargin = 32750;

std::string NameOf(RuxRemoteParticipant* participant)
{
    const char* name = participant ? RuxRemoteParticipantGetName(participant) : nullptr;
    return name ? name : "";
}

std::string SourceNameOf(RuxRemoteSource* source)
{
    const RuxSource* description = RuxRemoteSourceGetSource(source);
    const char* name = description ? RuxSourceGetNameCStr(description) : nullptr;
    // An empty name counts as missing here, so the log shows "?" for both; NameOf returns an empty
    // string instead.
    return name && *name ? name : "?";
}

uint32_t RemoteParticipantCount(RuxLocalParticipant* lp, RuxAllocator* allocator)
{
    RuxVector_RuxRemoteParticipant participants;
    RuxVectorConstructDefault(&participants, allocator);
    RuxLocalParticipantGetRemoteParticipants(lp, &participants);
    const uint32_t n = uint32_t(RuxVectorSize(&participants));
    RuxVectorDestruct(&participants);
    return n;
}

void AddShare(RuxAppRenderer* r, RuxRemoteParticipant* participant, RuxRemoteSource* source)
{
    if (!RuxAppVideoSourceDataAttach_(r, source))
        return;
    // The default applies only while no callback is set: another participant's share is docked
    // (1), this endpoint's own stays off (0). A callback's answer replaces either default.
    uint32_t mode = RuxRemoteParticipantIsSelf(participant) ? 0 : 1;
    if (RuxAppRendererShareAddedCallback callback = r->onShareAdded.load())
        mode = uint32_t(callback(r, source, r->userData));
    if (mode != 0)
        RuxAppRendererSetVideoMode(r, source, mode);
}

void AddVideo(RuxAppRenderer* r, RuxRemoteParticipant* participant, RuxRemoteSource* source)
{
    RuxAppVideoSourceData* d = RuxAppVideoSourceDataAttach_(r, source);
    if (!d)
        return;
    {
        RuxMutexGuard lock(&d->lock);
        // Mode 1 leaves the video to the router's selection. It is written straight into the
        // record, so a video of an unselected participant causes no layout update here.
        d->mode = 1;
    }
    // Get takes a hold of its own, which the release at the end of this function gives back. It
    // can return null, so d is tested again below.
    d = RuxAppVideoSourceDataGet(r, source);  // held for the rest of this step
    if (RuxLocalParticipant* lp = r->localParticipant.load())
        RuxAppRendererProbeBandwidth_(r, RemoteParticipantCount(lp, r->allocator));
    if (RuxAppParticipantData* p = GetRuxAppParticipantData(r, participant))
    {
        bool first = false;
        bool selected = false;
        {
            RuxMutexGuard lock(&r->participantDataLock);
            // Only the participant's first camera is recorded. A second one keeps its record in
            // mode 1 but joins no list until the first one goes and it is picked as successor.
            if (!p->hasVideoSource)
            {
                RuxRemoteSourceConstructCopy(&p->videoSource, source);
                p->hasVideoSource = true;
                first = true;
                selected = p->selectionPosition != kNotSelected;
            }
        }
        // first and selected carry the decision out of the locked block, so the lists and the
        // layout are changed after participantDataLock has been released.
        if (first && selected && d)
        {
            d->selected = true;
            RuxAppRendererAddSourceToList(r, source, &r->dynamicList);
            RuxAppRendererCalcNumPreferred(r);
            RuxAppRendererUpdate(r, kAllSteps);
            RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory, "Calling Renderer update");
        }
        ReleaseRuxAppParticipantData(r, p);
    }
    // Without a router choosing (a direct call), a new source is shown on its own. The flag is
    // set for a conference's call: there the router's selection shows it.
    if (!r->manualSourceSelection)
        RuxAppRendererSetVideoMode(r, source, 3);
    RuxAppVideoSourceDataRelease(r, d);
}

// Video and shares: the record leaves the source and every list; the layout follows.
void RemoveVideoRecord(RuxAppRenderer* r, RuxRemoteParticipant* participant,
                       RuxRemoteSource* source)
{
    RuxAppVideoSourceData* d = nullptr;
    {
        // Reading and clearing the pointer under one lock means that a single caller gets the
        // record; a repeated removal finds null and returns. The cast holds because audio, whose
        // user data is a player, never reaches this function.
        RuxMutexGuard lock(&r->sourcesLock);
        d = static_cast<RuxAppVideoSourceData*>(RuxRemoteSourceGetUserData(source));
        RuxRemoteSourceSetUserData(source, nullptr);
    }
    if (!d)
        return;
    const bool share = RuxRemoteSourceGetType(source) == RUX_SOURCETYPE_APPLICATION;
    uint32_t mode = 0;
    bool selected = false;
    bool hadWindow = false;
    RuxConferenceSceneStream* streams[2] = {};
    RuxFloatingWindow* floating = nullptr;
    {
        RuxMutexGuard sources(&r->sourcesLock);
        RuxMutexGuard lock(&d->lock);
        // Mode and selection are copied out before the record is reset, since the list clean-up
        // below depends on the old values.
        mode = d->mode;
        selected = d->selected;
        hadWindow = d->layoutWindow != RUX_APP_RENDERER_NO_WINDOW ||
                    d->dynamicWindow != RUX_APP_RENDERER_NO_WINDOW;
        d->mode = 0;
        d->layoutWindow = d->dynamicWindow = RUX_APP_RENDERER_NO_WINDOW;
        floating = static_cast<RuxFloatingWindow*>(d->floatingWindow);
        d->floatingWindow = nullptr;
        d->frameWidth = d->frameHeight = 0;
        // The stream pointers are moved out while locked and the streams destroyed after both
        // locks are released. Clearing the fields keeps other holders of the record from finding a
        // stream that is about to go.
        streams[0] = d->layoutStream;
        streams[1] = d->dynamicStream;
        d->layoutStream = d->dynamicStream = nullptr;
    }
    for (RuxConferenceSceneStream* stream : streams)
        if (stream)
            RuxConferenceSceneStreamDestroy(stream);
    // Mode 1 puts a share in dynamicList, where videos are listed by their selected flag instead.
    // A pinned video that is also selected therefore goes through two removals, pinnedList and
    // dynamicList.
    const bool dockedShare = share && mode == 1;
    if (mode == 2)
        RuxAppRendererRemoveSourceFromList(r, source, &r->pinnedList);
    else if (mode == 3)
        RuxAppRendererRemoveSourceFromList(r, source, &r->fixedList);
    if (dockedShare || (!share && selected))
        RuxAppRendererRemoveSourceFromList(r, source, &r->dynamicList);
    if (hadWindow)
    {
        RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory, "%s removed from layout",
                NameOf(participant).c_str());
        RuxAppRendererCalcNumPreferred(r);
        // A router-selected video source goes with the selection change that follows.
        if (share || mode == 2)
        {
            RuxAppRendererUpdate(r, kAllSteps);
            RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory, "Calling Renderer update");
        }
    }
    // The source's window goes with it (a frame being drawn in it keeps it to the frame's end).
    if (floating)
        RuxFloatingWindowRelease(floating, &d->lock);
    // This comes after the floating window's release, which still uses the lock inside the record.
    RuxAppVideoSourceDataRelease(r, d);
    // A docked share takes up room beside the selected participants, so once it is gone the router
    // is asked for a new count.
    if (dockedShare)
        RuxAppRendererSetSelectedParticipantListSize(r);
}
// The video source that took the place of a router-selected participant's one: no selection
// change follows (the participant keeps its place, as after its program came back under the same
// URI, whose roster update brings the new camera before the old one goes), so it takes the
// window the selection gives its participant at once.
void SelectSuccessor(RuxAppRenderer* r, RuxRemoteSource* source)
{
    RuxAppVideoSourceData* d = RuxAppVideoSourceDataGet(r, source);
    if (!d)
        return;
    if (!d->selected)
    {
        // Off and floating sources take no window of the layout.
        if (d->mode != 0 && d->mode != 4)
            RuxAppRendererAddSourceToList(r, source, &r->dynamicList);
        // Set even when the source is off or floating: the flag records the router's choice, not
        // whether a window is held.
        d->selected = true;
        RuxAppRendererCalcNumPreferred(r);
        RuxAppRendererUpdate(r, kAllSteps);
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory, "Calling Renderer update");
    }
    RuxAppVideoSourceDataRelease(r, d);
}
}  // namespace

void RuxAppRendererProbeBandwidth_(RuxAppRenderer* r, uint32_t remoteParticipants)
{
    // Receive rates count ten times as decode rates, so 64000 of audio takes 640000 from the
    // decode budget. The product is 64 bits wide so that it cannot overflow, and the early return
    // keeps the subtraction below from wrapping.
    const uint64_t audio10 = uint64_t(r->audioReceiveBitRate.load()) * 10;
    const uint32_t bandwidthRate = r->bandwidthDecodeRate;
    if (audio10 >= bandwidthRate)
        return;
    const uint32_t available = uint32_t(bandwidthRate - audio10);
    // Probing helps only while bandwidth is what holds the decode rate down. Any other value means
    // that a different limit is in force.
    if (r->decodeRateLimit != available)
        return;
    // The user's and the CPU's limits must leave room for another stream: with a lower limit of
    // 2620000, two streams fit, so one stream goes on to probe and two stop here.
    const uint32_t streams = r->maxDecodeStreams;
    if (streams >=
            std::min<uint32_t>(r->userMaxDecodeRate, r->cpuMaxDecodeRate) / kProbeStreamRate ||
        streams >= r->userMaxParticipants)
        return;
    // Exactly one participant more than the windows asked for (the count includes this endpoint).
    if (remoteParticipants != r->numRequested + 2)
        return;
    // Streams that the present budget carries, at least one even when it is smaller than a stream:
    // 2000000 gives 1, 2620000 gives 2.
    const uint32_t n = available < 2 * kProbeStreamRate ? 1 : available / kProbeStreamRate;
    // The average needed for one stream more, back in receive units. With 64000 of audio and n = 1
    // this is 64000 + 2 * 1310000 / 10 + 32750 = 358750; a user limit of 358749 would stop the
    // probe.
    const uint32_t probe = r->audioReceiveBitRate + (n + 1) * kProbeStreamRate / 10 + kProbeMargin;
    if (r->userMaxReceiveBandwidth < probe)
        return;
    r->avgReceiveBandwidth = probe;
    RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
            "Bumping bandwidth average to %u BPS for probing", probe);
    RuxAppRendererRecalcDecodeLimit(r, false);
    RuxAppRendererSetSelectedParticipantListSize(r);
}

void RuxAppRendererSourceAdded_(RuxAppRenderer* r, RuxRemoteParticipant* participant,
                                RuxRemoteSource* source)
{
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory, "Adding remote source: %s (%s)",
            NameOf(participant).c_str(), SourceNameOf(source).c_str());
    const RuxSourceType type = RuxRemoteSourceGetType(source);
    // The callback runs before a player or record is attached. Loading the pointer once makes the
    // test and the call use the same function even if the setter changes it in between.
    if (RuxAppRendererRemoteSourceCallback callback = r->onRemoteSourceAdded.load())
        callback(r, uint32_t(type), source, r->userData);
    switch (type)
    {
        case RUX_SOURCETYPE_AUDIO:
            // This endpoint's own audio is reported to the application but neither played nor
            // asked for.
            if (RuxRemoteParticipantIsSelf(participant))
                return;
            AddAudioPlayerToRemoteSource(r, source, r->localParticipant.load(), participant);
            if (!r->manualSourceSelection)
                RuxRemoteSourceShow(source, nullptr);
            return;
        case RUX_SOURCETYPE_APPLICATION:
            AddShare(r, participant, source);
            return;
        case RUX_SOURCETYPE_VIDEO:
            AddVideo(r, participant, source);
            return;
        default:
            return;
    }
}

void RuxAppRendererSourceRemoved_(RuxAppRenderer* r, RuxRemoteParticipant* participant,
                                  RuxRemoteSource* source)
{
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory, "Removing remote source: %s (%s)",
            NameOf(participant).c_str(), SourceNameOf(source).c_str());
    const RuxSourceType type = RuxRemoteSourceGetType(source);
    if (RuxAppRendererRemoteSourceCallback callback = r->onRemoteSourceRemoved.load())
        callback(r, uint32_t(type), source, r->userData);
    // The video source that takes the place of a router-selected participant's one that goes.
    RuxRemoteSource successor = {nullptr};
    switch (type)
    {
        case RUX_SOURCETYPE_AUDIO:
            RemoveAudioPlayerFromRemoteSource(r, source, r->speaker.load());
            return;
        case RUX_SOURCETYPE_APPLICATION:
            if (RuxAppRendererShareRemovedCallback callback = r->onShareRemoved.load())
                callback(r, source, r->userData);
            break;
        case RUX_SOURCETYPE_VIDEO:
            if (RuxAppParticipantData* p = GetRuxAppParticipantData(r, participant))
            {
                // Another video source of the participant, as the media client lists them now,
                // takes the place of the one that goes.
                RuxVector_RuxRemoteSource list;
                RuxVectorConstructDefault(&list, r->allocator);
                // The list is fetched before participantDataLock is taken, so the media client is
                // not called for it under that lock.
                RuxRemoteParticipantGetRemoteSources(participant, &list);
                {
                    RuxMutexGuard lock(&r->participantDataLock);
                    // When a camera other than the recorded one goes, the participant's record
                    // stays as it is.
                    if (p->hasVideoSource && RuxRemoteSourceEqual(&p->videoSource, source))
                    {
                        RuxRemoteSourceDestruct(&p->videoSource);
                        p->hasVideoSource = false;
                        for (size_t i = 0; i < RuxVectorSize(&list); ++i)
                        {
                            RuxRemoteSource* other = RuxVectorAt(&list, i);
                            // The leaving source may still be in the list, so it is skipped
                            // explicitly; otherwise it could succeed itself.
                            if (RuxRemoteSourceGetType(other) == RUX_SOURCETYPE_VIDEO &&
                                !RuxRemoteSourceEqual(other, source))
                            {
                                RuxRemoteSourceConstructCopy(&p->videoSource, other);
                                p->hasVideoSource = true;
                                // The successor needs its own copy because the list is destroyed
                                // before it is used. At position 0 the other camera is recorded
                                // and also takes the window; at 24 it is only recorded and waits
                                // for a selection.
                                if (p->selectionPosition != kNotSelected)
                                    RuxRemoteSourceConstructCopy(&successor, other);
                                break;
                            }
                        }
                    }
                }
                RuxVectorDestruct(&list);
                ReleaseRuxAppParticipantData(r, p);
            }
            break;
        default:
            return;
    }
    // The old record leaves the lists before the successor joins, so the participant does not hold
    // two places in dynamicList.
    RemoveVideoRecord(r, participant, source);
    if (successor.impl)
    {
        SelectSuccessor(r, &successor);
        RuxRemoteSourceDestruct(&successor);
    }
}

namespace
{
RuxAppRenderer* RendererOf(RuxLocalParticipant* lp)
{
    return static_cast<RuxAppRenderer*>(RuxLocalParticipantGetRendererData(lp));
}

void OnRemoteSourceAdded(RuxLocalParticipant* lp, RuxRemoteParticipant* participant,
                         RuxRemoteSource* source, void*)
{
    // The renderer is looked up on each event, so events that arrive while the participant has no
    // renderer data are ignored.
    if (RuxAppRenderer* r = RendererOf(lp))
        RuxAppRendererSourceAdded_(r, participant, source);
}

void OnRemoteSourceRemoved(RuxLocalParticipant* lp, RuxRemoteParticipant* participant,
                           RuxRemoteSource* source, void*)
{
    if (RuxAppRenderer* r = RendererOf(lp))
        RuxAppRendererSourceRemoved_(r, participant, source);
}
}  // namespace

void RuxAppRendererHookUpSources_(RuxLocalParticipant* lp)
{
    RuxLocalParticipantSetRemoteSourceAddedCallback(lp, OnRemoteSourceAdded);
    RuxLocalParticipantSetRemoteSourceRemovedCallback(lp, OnRemoteSourceRemoved);
}

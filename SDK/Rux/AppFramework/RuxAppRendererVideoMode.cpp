// The video mode of a remote video or share source: off, with the router's selection (a share
// docked in the layout), pinned first, fixed after the dynamic windows, or floating in a window of
// its own.

#include "RuxAppFramework.h"
#include "RuxAppRendererInternal.h"
#include "RuxLog.h"

namespace
{
const uint32_t kAllSteps = 0xFFu;
const uint32_t kDockedShareWidth = 360;
const uint32_t kDockedShareHeight = 180;

// Only video and share sources carry a video record; an audio source's user data is its player.
bool HasVideoRecord(const RuxRemoteSource* source)
{
    const RuxSourceType type = RuxRemoteSourceGetType(source);
    return type == RUX_SOURCETYPE_VIDEO || type == RUX_SOURCETYPE_APPLICATION;
}

// Both scene streams of the source go (outside sourcesLock: their removal takes the scene's lock),
// after any frame still being drawn on them on a receive thread.
void RemoveStreams(RuxAppVideoSourceData* d)
{
    RuxAppVideoSourceDataRemoveStream_(d, &d->layoutStream);
    RuxAppVideoSourceDataRemoveStream_(d, &d->dynamicStream);
}

// A docked share draws through a stream of its own, sized 360 x 180 until the scene reports it.
void DockShare(RuxAppRenderer* r, RuxAppVideoSourceData* d, RuxRemoteSource* source)
{
    if (r->renderMode == 1)
        return;
    RuxAppParticipantData* p = GetRuxAppParticipantData(r, RuxRemoteSourceGetParticipant(source));
    if (!p)
        return;
    RuxConferenceSceneParticipant* sceneParticipant = nullptr;
    {
        RuxMutexGuard lock(&r->participantDataLock);
        sceneParticipant = p->sceneParticipant;
    }
    {
        RuxMutexGuard lock(&r->sourcesLock);
        d->layoutWindow = 0;
    }
    {
        RuxMutexGuard lock(&d->lock);
        d->streamWidth = kDockedShareWidth;
        d->streamHeight = kDockedShareHeight;
    }
    RuxAppVideoSourceDataRemoveStream_(d, &d->layoutStream);
    if (sceneParticipant)
    {
        const RuxSource* description = RuxRemoteSourceGetSource(source);
        const char* name = description ? RuxSourceGetNameCStr(description) : nullptr;
        RuxConferenceSceneStream* stream = RuxConferenceSceneParticipantCreateStream(
            sceneParticipant, name ? name : "", int32_t(RuxRemoteSourceGetType(source)), true,
            false, d);
        RuxConferenceSceneStream* old = nullptr;
        {
            // The received-media path reads the stream under the data's lock.
            RuxMutexGuard lock(&r->sourcesLock);
            RuxMutexGuard dataLock(&d->lock);
            old = d->layoutStream;
            d->layoutStream = stream;
        }
        if (old)
            RuxAppVideoSourceDataRemoveStream_(d, &old);
    }
    ReleaseRuxAppParticipantData(r, p);
}
}  // namespace

void* RuxAppRendererSetVideoMode(RuxAppRenderer* r, RuxRemoteSource* source, uint32_t mode)
{
    if (!r || !source)
        return nullptr;
    if (mode > 4)
    {
        RUX_LOG(RUX_LOG_WARNING, g_ruxAppFrameworkLogCategory, "Video mode %u is not supported",
                mode);
        return nullptr;
    }
    RuxAppVideoSourceData* d =
        HasVideoRecord(source) ? RuxAppVideoSourceDataGet(r, source) : nullptr;
    if (!d)
        return nullptr;
    RuxFloatingWindow* created = nullptr;
    if (mode == 4)
    {
        bool floating = false;
        {
            RuxMutexGuard lock(&d->lock);
            floating = d->mode == 4;
        }
        if (floating)
        {
            RuxAppVideoSourceDataRelease(r, d);
            return nullptr;
        }
        created = RuxAppRendererBuildFloatingWindow_(r, source);
    }
    uint32_t old = 0;
    bool changed = false;
    RuxFloatingWindow* kept = nullptr;
    RuxFloatingWindow* dropped = nullptr;
    {
        RuxMutexGuard lock(&d->lock);
        old = d->mode;
        if (old != mode)
        {
            changed = true;
            d->mode = mode;
            if (old == 4)
            {
                dropped = static_cast<RuxFloatingWindow*>(d->floatingWindow);
                d->floatingWindow = nullptr;
            }
            if (mode == 4)
            {
                d->floatingWindow = kept = created;
                created = nullptr;
                d->layoutLetterBox = d->dynamicLetterBox = false;
            }
        }
    }
    // A window built by a call that lost the race to another one, or the one taken out.
    if (created)
        RuxFloatingWindowRelease(created, &d->lock);
    if (dropped)
        RuxFloatingWindowRelease(dropped, &d->lock);
    if (!changed)
    {
        RuxAppVideoSourceDataRelease(r, d);
        return nullptr;
    }
    const bool share = RuxRemoteSourceGetType(source) == RUX_SOURCETYPE_APPLICATION;
    {
        RuxMutexGuard lock(&r->sourcesLock);
        d->layoutWindow = RUX_APP_RENDERER_NO_WINDOW;
        d->dynamicWindow = RUX_APP_RENDERER_NO_WINDOW;
    }
    // The old mode's list; a router-selected video source stays in the dynamic list, unless it
    // leaves the layout altogether (off or floating): it would otherwise keep its dynamic window
    // and be asked for again by the next update.
    if (old == 1 && share)
    {
        RuxAppRendererRemoveSourceFromList(r, source, &r->dynamicList);
        RuxAppRendererRemoveSourceFromList(r, source, &r->layoutList);
    }
    else if (old == 1 && (mode == 0 || mode == 4))
        RuxAppRendererRemoveSourceFromList(r, source, &r->dynamicList);
    else if (old == 2)
        RuxAppRendererRemoveSourceFromList(r, source, &r->pinnedList);
    else if (old == 3)
        RuxAppRendererRemoveSourceFromList(r, source, &r->fixedList);

    switch (mode)
    {
        case 0:
            RemoveStreams(d);
            RuxRemoteSourceHide(source);
            break;
        case 1:
            if (share)
            {
                DockShare(r, d, source);
                RuxAppRendererAddSourceToList(r, source, &r->dynamicList);
            }
            else
            {
                // A video in mode 1 draws only in a dynamic window: the stream of its pinned or
                // fixed window goes.
                RuxAppVideoSourceDataRemoveStream_(d, &d->layoutStream);
                if ((old == 0 || old == 4) && d->selected)
                    RuxAppRendererAddSourceToList(r, source, &r->dynamicList);
                // Requested again by the allocation once it has a window.
                RuxRemoteSourceHide(source);
            }
            break;
        case 2:
            RuxAppRendererAddSourceToList(r, source, &r->pinnedList);
            break;
        case 3:
            RuxAppRendererAddSourceToList(r, source, &r->fixedList);
            break;
        default:
            // A floating source draws only in its own window.
            RemoveStreams(d);
            break;
    }
    RuxAppRendererCalcNumPreferred(r);
    RuxAppRendererUpdate(r, kAllSteps);
    RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory, "Calling Renderer update");
    if (share)
        RuxAppRendererSetSelectedParticipantListSize(r);
    RuxAppVideoSourceDataRelease(r, d);
    return kept;
}

uint32_t RuxAppRendererGetVideoMode(RuxAppRenderer* r, RuxRemoteSource* source)
{
    if (!r || !source || !HasVideoRecord(source))
        return 0;
    RuxAppVideoSourceData* d = RuxAppVideoSourceDataGet(r, source);
    if (!d)
        return 0;
    uint32_t mode = 0;
    {
        RuxMutexGuard lock(&d->lock);
        mode = d->mode;
    }
    RuxAppVideoSourceDataRelease(r, d);
    return mode;
}

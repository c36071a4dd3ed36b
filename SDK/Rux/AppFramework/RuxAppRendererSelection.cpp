// The router's selection of participants: their positions, the dynamic list of their video
// sources, the renderer's copy of the selection in order, and the update it calls for.

#include <string>

#include "RuxAppFramework.h"
#include "RuxAppRendererInternal.h"
#include "RuxClientConference.h"
#include "RuxLog.h"

namespace
{
// Compared with both position arrays: an old position of 24 marks an entry that comes into the
// selection, a new one of 24 an entry that leaves it.
const uint32_t kNotSelected = 24;
const uint32_t kAllSteps = 0xFFu;
const uint32_t kAllButLayout = 27;  // every step but the layout calculation

// Turns a null name into an empty string, because a std::string cannot be built from null. The
// returned copy lives to the end of the caller's full expression, so its c_str() stays valid for a
// log call.
std::string NameOf(RuxRemoteParticipant* participant)
{
    const char* name = RuxRemoteParticipantGetName(participant);
    return name ? name : "";
}

// The participant's video source leaves the router's selection: its dynamic window and stream go
// at once, the next update lays the rest out again.
void Unselect(RuxAppRenderer* r, RuxAppVideoSourceData* v, RuxRemoteSource* source,
              RuxRemoteParticipant* participant)
{
    // A source in mode 0 is not put on the dynamic list when it is selected, so only its flag has
    // to be cleared.
    if (v->mode != 0)
    {
        RuxAppRendererRemoveSourceFromList(r, source, &r->dynamicList);
        {
            // The two locks are taken one after the other, each in its own scope, so this function
            // never holds both and sets no order between them.
            RuxMutexGuard lock(&r->sourcesLock);
            if (v->dynamicWindow != RUX_APP_RENDERER_NO_WINDOW)
                RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory, "%s removed from window %u",
                        NameOf(participant).c_str(), v->dynamicWindow);
            v->dynamicWindow = RUX_APP_RENDERER_NO_WINDOW;
        }
        {
            RuxMutexGuard lock(&v->lock);
            v->frameWidth = 0;
            v->frameHeight = 0;
        }
        // Taken out under the data's lock, as its users read it: a frame being drawn on it, or a
        // lip-sync delay being set, keeps it until that use ends.
        RuxAppVideoSourceDataRemoveStream_(v, &v->dynamicStream);
    }
    v->selected = false;
}
}  // namespace

// The three arrays run in parallel: entry i moved from oldPositions[i] to newPositions[i]. Here,
// count is the number of entries in the arrays, while selectedCount is the size of the whole
// selection afterwards.
void RuxAppRendererSelectionChanged_(RuxAppRenderer* r,
                                     const RuxClientConferenceSelectionEntry* entries,
                                     const uint32_t* oldPositions, const uint32_t* newPositions,
                                     uint32_t count, uint32_t selectedCount)
{
    const uint32_t docked = r->numDockedShares;
    uint32_t current = 0;
    {
        RuxMutexGuard lock(&r->sourcesLock);
        current = r->numLayoutSources;
    }
    // The stored number counts all docked shares together as one layout source, so one is taken
    // off before comparing with selectedCount. With 5 selected and 2 docked shares, 6 was stored
    // and current becomes 5.
    if (docked > 0 && current > 0)
        --current;
    const uint32_t limit = r->participantLimit;
    if (count == 0 && selectedCount != current)
        RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                "Total remote participants changed to = %u from = %u. Max allowed = %u. Docked "
                "App = %u",
                selectedCount, current, limit, docked);
    {
        // Held until the copy, its tail and numSelected agree, so that
        // RuxAppRendererGetSelectedParticipants, which takes the same lock, cannot read a
        // half-moved selection. The data and sources locks are taken inside it, in that order of
        // nesting.
        RuxMutexGuard selection(&r->selectionLock);
        for (uint32_t i = 0; i < count; ++i)
        {
            RuxRemoteParticipant* participant = entries[i].participant;
            RuxAppParticipantData* data =
                participant ? GetRuxAppParticipantData(r, participant) : nullptr;
            if (!data)
                continue;
            // Starts empty so that impl tells, after the data lock is released, whether a source
            // was copied. Working on the copy means the lock need not be held during the list and
            // stream calls below.
            RuxRemoteSource video = {nullptr};
            {
                RuxMutexGuard lock(&r->participantDataLock);
                data->selectionPosition = newPositions[i];
                if (oldPositions[i] == 0)
                    data->lastLoudestTime = RuxTimeGetCurrentMonotonicTime();
                if (data->hasVideoSource)
                    RuxRemoteSourceConstructCopy(&video, &data->videoSource);
            }
            if (oldPositions[i] == 0)
                RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                        selectedCount == current
                            ? "Total remote participants remain at = %u previous = %u. Max "
                              "allowed = %u. Docked App = %u. Loudest Speaker is %s"
                            : "Total remote participants changed to = %u from = %u. Max allowed "
                              "= %u. Docked App = %u. Loudest Speaker is %s",
                        selectedCount, current, limit, docked, NameOf(participant).c_str());
            if (video.impl)
            {
                if (RuxAppVideoSourceData* v = RuxAppVideoSourceDataGet(r, &video))
                {
                    // Only entries that cross the border of the selection change the list. A move
                    // from 24 to 2 adds the source, 2 to 24 takes it out, and 3 to 1 leaves its
                    // window and stream alone.
                    if (oldPositions[i] == kNotSelected)
                    {
                        // Off and floating sources take no window of the layout.
                        if (v->mode != 0 && v->mode != 4)
                            RuxAppRendererAddSourceToList(r, &video, &r->dynamicList);
                        v->selected = true;
                    }
                    else if (newPositions[i] == kNotSelected)
                        Unselect(r, v, &video, participant);
                    RuxAppVideoSourceDataRelease(r, v);
                }
                RuxRemoteSourceDestruct(&video);
            }
            // The renderer's copy of the selection, in position order.
            if (newPositions[i] < RUX_APP_RENDERER_MAX_PARTICIPANTS)
            {
                // A slot that already holds a record is assigned over, an empty one is
                // constructed. This relies on impl being null in every unused slot.
                RuxRemoteParticipant* slot = &r->selectedParticipants[newPositions[i]];
                if (slot->impl)
                    RuxRemoteParticipantAssign(slot, participant);
                else
                    RuxRemoteParticipantConstructCopy(slot, participant);
            }
            ReleaseRuxAppParticipantData(r, data);
        }
        const uint64_t old = r->numSelected;
        // Slots beyond the new end still hold handles from the longer selection: going from 5 to 3
        // releases slots 3 and 4. Nulling impl makes the next use construct the slot again and
        // keeps teardown from releasing it twice.
        for (uint64_t k = selectedCount; k < old && k < RUX_APP_RENDERER_MAX_PARTICIPANTS; ++k)
            if (r->selectedParticipants[k].impl)
            {
                RuxRemoteParticipantDestruct(&r->selectedParticipants[k]);
                r->selectedParticipants[k].impl = nullptr;
            }
        r->numSelected = selectedCount;
        RuxMutexGuard lock(&r->sourcesLock);
        r->numLayoutSources = selectedCount + (docked > 0 ? 1 : 0);
    }
    // The layout is calculated again only when the number of windows can change.
    uint32_t mask = kAllSteps;
    // With limit and current both 4, a selection of 5 gives 27 and one of 3 gives all steps. With
    // a limit of 9 and current 4, only a selection of exactly 4 skips the layout. A limit below
    // current keeps all steps.
    if (limit == current)
        mask = selectedCount >= current ? kAllButLayout : kAllSteps;
    else if (limit > current)
        mask = selectedCount == current ? kAllButLayout : kAllSteps;
    // Runs after the selection and sources locks are released, so the update starts with neither
    // held by this function.
    RuxAppRendererUpdate(r, mask);
    RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory, "Calling Renderer update with %u", mask);
}

void RuxAppRendererOnSelectionChange_(RuxLocalParticipant* lp,
                                      const RuxClientConferenceSelectionEntry* entries,
                                      const uint32_t* oldPositions, const uint32_t* newPositions,
                                      uint32_t count, uint32_t selectedCount, void*)
{
    // The notice carries no renderer of its own, so it is looked up through the local participant.
    // If none is registered there, the change is dropped.
    auto* r = static_cast<RuxAppRenderer*>(RuxLocalParticipantGetRendererData(lp));
    if (r)
        RuxAppRendererSelectionChanged_(r, entries, oldPositions, newPositions, count,
                                        selectedCount);
}

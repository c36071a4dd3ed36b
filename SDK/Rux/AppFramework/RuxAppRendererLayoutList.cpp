// The renderer's source lists and the layout list made from them: which sources get the layout's
// windows, in which order, and how many participants the layout shows larger.

#include <algorithm>
#include <string>
#include <vector>

#include "RuxAppFramework.h"
#include "RuxAppRendererInternal.h"
#include "RuxLog.h"

namespace
{
// A participant that left selection position 0 this recently still counts as preferred.
const RuxTime kPreferredHold = RuxTimeFromSeconds(15);

uint32_t SelectionPosition(RuxAppRenderer* r, const RuxRemoteSource* source)
{
    RuxAppParticipantData* data =
        GetRuxAppParticipantData(r, RuxRemoteSourceGetParticipant(source));
    if (!data)
        return 24;
    uint32_t position = 0;
    {
        RuxMutexGuard lock(&r->participantDataLock);
        position = data->selectionPosition;
    }
    ReleaseRuxAppParticipantData(r, data);
    return position;
}

struct Keyed
{
    bool share;
    uint32_t position;
};

// a comes first: a share before any other source, else the lower selection position.
bool Before(const Keyed& a, const Keyed& b)
{
    if (a.share != b.share)
        return a.share;
    return a.position < b.position;
}

// Quicksort on the middle element (moved to the end as pivot) with one forward partition pass;
// the keys are read once, so the sort takes no lock of the participants' data.
void Sort(RuxVector_RuxRemoteSource* list, Keyed* keys, int64_t low, int64_t high)
{
    while (low < high)
    {
        const int64_t middle = low + (high - low) / 2;
        RuxRemoteSourceSwap(RuxVector_RuxRemoteSourceAt(list, size_t(middle)),
                            RuxVector_RuxRemoteSourceAt(list, size_t(high)));
        std::swap(keys[middle], keys[high]);
        int64_t store = low;
        for (int64_t i = low; i < high; ++i)
            if (Before(keys[i], keys[high]))
            {
                if (i != store)
                {
                    RuxRemoteSourceSwap(RuxVector_RuxRemoteSourceAt(list, size_t(i)),
                                        RuxVector_RuxRemoteSourceAt(list, size_t(store)));
                    std::swap(keys[i], keys[store]);
                }
                ++store;
            }
        RuxRemoteSourceSwap(RuxVector_RuxRemoteSourceAt(list, size_t(store)),
                            RuxVector_RuxRemoteSourceAt(list, size_t(high)));
        std::swap(keys[store], keys[high]);
        // The smaller side first keeps the recursion shallow.
        if (store - low < high - store)
        {
            Sort(list, keys, low, store - 1);
            low = store + 1;
        }
        else
        {
            Sort(list, keys, store + 1, high);
            high = store - 1;
        }
    }
}

void SortList(RuxAppRenderer* r, RuxVector_RuxRemoteSource* list)
{
    const size_t n = RuxVector_RuxRemoteSourceSize(list);
    if (n < 2)
        return;
    std::vector<Keyed> keys(n);
    for (size_t i = 0; i < n; ++i)
    {
        const RuxRemoteSource* source = RuxVector_RuxRemoteSourceAt(list, i);
        keys[i] = {RuxRemoteSourceGetType(source) == RUX_SOURCETYPE_APPLICATION,
                   SelectionPosition(r, source)};
    }
    Sort(list, keys.data(), 0, int64_t(n) - 1);
}

bool Append(RuxVector_RuxRemoteSource* to, RuxVector_RuxRemoteSource* from, size_t first,
            size_t end)
{
    bool ok = true;
    for (size_t i = first; i < end; ++i)
        ok = RuxVector_RuxRemoteSourcePushBack(to, RuxVector_RuxRemoteSourceAt(from, i)) && ok;
    return ok;
}
}  // namespace

void RuxAppRendererAddSourceToList(RuxAppRenderer* r, RuxRemoteSource* source,
                                   RuxVector_RuxRemoteSource* list)
{
    RuxMutexGuard lock(&r->sourcesLock);
    // The selection's handler and the source handler may both add a source that is selected as
    // it arrives: a second entry would take a second window, or fall beyond the windows and take
    // the first one's window and stream away.
    for (size_t i = 0; i < RuxVector_RuxRemoteSourceSize(list); ++i)
        if (RuxRemoteSourceEqual(RuxVector_RuxRemoteSourceAt(list, i), source))
            return;
    if (!RuxVector_RuxRemoteSourcePushBack(list, source))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                     "Remote source could not be added to the list");
        return;
    }
    if (list == &r->dynamicList && RuxRemoteSourceGetType(source) == RUX_SOURCETYPE_APPLICATION)
        ++r->numDockedShares;
}

void RuxAppRendererRemoveSourceFromList(RuxAppRenderer* r, RuxRemoteSource* source,
                                        RuxVector_RuxRemoteSource* list)
{
    RuxMutexGuard lock(&r->sourcesLock);
    for (size_t i = 0; i < RuxVector_RuxRemoteSourceSize(list); ++i)
    {
        RuxRemoteSource* entry = RuxVector_RuxRemoteSourceAt(list, i);
        if (!RuxRemoteSourceEqual(entry, source))
            continue;
        const bool share = RuxRemoteSourceGetType(entry) == RUX_SOURCETYPE_APPLICATION;
        RuxVector_RuxRemoteSourceErase(list, entry);
        if (list == &r->dynamicList && share && r->numDockedShares > 0)
            --r->numDockedShares;
        return;
    }
}

bool RuxAppRendererIsDirectWindow(RuxAppRenderer* r, uint32_t i)
{
    return i < r->firstDynamicWindow || (r->endDynamicWindow <= i && i < r->endFixedWindows);
}

void RuxAppRendererUpdateLayoutList(RuxAppRenderer* r)
{
    {
        RuxMutexGuard lock(&r->previewLock);
        r->selfViewDocked = r->previewEnabled && r->previewMode == 2;
    }
    RuxMutexGuard lock(&r->sourcesLock);
    RuxVector_RuxRemoteSourceClear(&r->layoutList);
    SortList(r, &r->pinnedList);
    SortList(r, &r->dynamicList);
    SortList(r, &r->fixedList);
    const size_t pinned = RuxVector_RuxRemoteSourceSize(&r->pinnedList);
    const size_t dynamic = RuxVector_RuxRemoteSourceSize(&r->dynamicList);
    const size_t fixed = RuxVector_RuxRemoteSourceSize(&r->fixedList);
    const uint32_t n = uint32_t(pinned + dynamic + fixed);
    if (r->selfViewDocked)
    {
        r->numLayoutSources = std::min<uint32_t>(n, RUX_APP_RENDERER_LAYOUT_WINDOWS - 1);
        r->numLayoutWindows = r->numLayoutSources + 1;
    }
    else
    {
        r->numLayoutSources = std::min<uint32_t>(n, RUX_APP_RENDERER_LAYOUT_WINDOWS);
        r->numLayoutWindows = r->numLayoutSources;
    }
    const uint32_t overflow =
        r->numLayoutSources >= n ? 0 : std::min<uint32_t>(n - r->numLayoutSources, dynamic);
    const uint32_t shown = uint32_t(dynamic) - overflow;
    bool ok = Append(&r->layoutList, &r->pinnedList, 0, pinned);
    ok = Append(&r->layoutList, &r->dynamicList, 0, shown) && ok;
    ok = Append(&r->layoutList, &r->fixedList, 0, fixed) && ok;
    ok = Append(&r->layoutList, &r->dynamicList, shown, dynamic) && ok;
    if (!ok)
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                     "Layout list could not take every source");
    const uint32_t p = std::min<uint32_t>(uint32_t(pinned), r->numLayoutSources);
    const uint32_t docked = r->numDockedShares;
    r->firstDynamicWindow = p + std::min(shown, docked);
    r->endDynamicWindow = p + shown;
    const uint32_t undockedDynamic = uint32_t(dynamic) > docked ? uint32_t(dynamic) - docked : 0;
    r->endFixedWindows = n - std::min(overflow, undockedDynamic);
}

bool RuxAppRendererCalcNumPreferred(RuxAppRenderer* r)
{
    if (!r->autoPreferred)
        return false;
    uint32_t count = 0;
    {
        RuxMutexGuard lock(&r->sourcesLock);
        count = r->firstDynamicWindow;
        const RuxTime now = RuxTimeGetCurrentMonotonicTime();
        const size_t size = RuxVector_RuxRemoteSourceSize(&r->layoutList);
        for (uint32_t i = r->firstDynamicWindow; i < r->endDynamicWindow && i < size; ++i)
        {
            RuxAppParticipantData* data = GetRuxAppParticipantData(
                r, RuxRemoteSourceGetParticipant(RuxVector_RuxRemoteSourceAt(&r->layoutList, i)));
            if (!data)
                continue;
            {
                RuxMutexGuard dataLock(&r->participantDataLock);
                if (data->selectionPosition == 0 || now - data->lastLoudestTime < kPreferredHold)
                    ++count;
            }
            ReleaseRuxAppParticipantData(r, data);
        }
    }
    if (count == r->numPreferred)
        return false;
    r->numPreferred = count;
    RuxConferenceSceneSetNumPreferred(r->scene, count);
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory, "Auto num preferred = %u", count);
    return true;
}

// ---- Video source data ----
void RuxAppVideoSourceDataConstruct(RuxAppVideoSourceData* d)
{
    RuxMutexConstruct(&d->lock);
    d->mode = 0;
    d->selected = false;
    d->layoutWindow = RUX_APP_RENDERER_NO_WINDOW;
    d->dynamicWindow = RUX_APP_RENDERER_NO_WINDOW;
    d->floatingWindow = nullptr;
    d->layoutStream = nullptr;
    d->dynamicStream = nullptr;
    d->refs = 1;
    d->frameHeight = d->frameWidth = 0;
    d->streamHeight = d->streamWidth = d->streamFps = 0;
    d->source.impl = nullptr;
    d->hasSource = false;
    d->layoutLetterBox = d->dynamicLetterBox = false;
    d->rendering = 0;
    d->numRetired = 0;
}

RuxAppVideoSourceData* RuxAppVideoSourceDataAttach_(RuxAppRenderer* r, RuxRemoteSource* source)
{
    void* block = RuxAllocatorAllocate(r->allocator, sizeof(RuxAppVideoSourceData));
    if (!block)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                     "RuxAllocatorAllocate() returned error!");
        return nullptr;
    }
    auto* d = static_cast<RuxAppVideoSourceData*>(block);
    RuxAppVideoSourceDataConstruct(d);
    RuxMutexGuard lock(&r->sourcesLock);
    RuxRemoteSourceSetUserData(source, d);
    return d;
}

void RuxAppVideoSourceDataDetach_(RuxAppRenderer* r, RuxRemoteSource* source)
{
    RuxAppVideoSourceData* d = nullptr;
    {
        RuxMutexGuard lock(&r->sourcesLock);
        d = static_cast<RuxAppVideoSourceData*>(RuxRemoteSourceGetUserData(source));
        RuxRemoteSourceSetUserData(source, nullptr);
    }
    if (d)
        RuxAppVideoSourceDataRelease(r, d);
}

RuxAppVideoSourceData* RuxAppVideoSourceDataGet(RuxAppRenderer* r, const RuxRemoteSource* source)
{
    RuxMutexGuard lock(&r->sourcesLock);
    auto* d = static_cast<RuxAppVideoSourceData*>(RuxRemoteSourceGetUserData(source));
    if (d)
        ++d->refs;
    return d;
}

void RuxAppVideoSourceDataRelease(RuxAppRenderer* r, RuxAppVideoSourceData* d)
{
    if (!d)
        return;
    {
        RuxMutexGuard lock(&r->sourcesLock);
        if (--d->refs != 0)
            return;
    }
    for (RuxConferenceSceneStream* stream : {d->layoutStream, d->dynamicStream})
        if (stream)
            RuxConferenceSceneStreamDestroy(stream);
    for (uint32_t k = 0; k < d->numRetired; ++k) RuxConferenceSceneStreamDestroy(d->retired[k]);
    if (d->hasSource)
        RuxRemoteSourceDestruct(&d->source);
    if (d->floatingWindow)
        RuxFloatingWindowRelease(static_cast<RuxFloatingWindow*>(d->floatingWindow), &d->lock);
    RuxMutexDestruct(&d->lock);
    RuxAllocatorDeallocate(r->allocator, d, sizeof(RuxAppVideoSourceData));
}

// ---- Window assignment ----
namespace
{
std::string NameOf(RuxRemoteParticipant* participant)
{
    const char* name = RuxRemoteParticipantGetName(participant);
    return name ? name : "";
}
}  // namespace

void RuxAppRendererAssignWindows(RuxAppRenderer* r)
{
    const bool freeSwap = r->numPreferred == 0 && r->layoutOptions.optionFlag1;
    RuxConferenceSceneParticipant* order[RUX_APP_RENDERER_LAYOUT_WINDOWS + 1] = {};
    // The scene's work waits until sourcesLock is released: the scene thread reports sizes under
    // the scene's lock and may run the update cycle from there, which takes sourcesLock.
    struct NewStream
    {
        RuxAppVideoSourceData* data;   // holding a reference
        RuxAppParticipantData* owner;  // holding a reference: keeps participant alive
        RuxConferenceSceneParticipant* participant;
        std::string name;
        int32_t type;
        bool direct;  // the stream of a pinned, fixed or docked window, sized on its own
    };
    std::vector<NewStream> created;
    // Sources that lose their window (the stream in that slot goes), and sources whose lip sync
    // follows the assignment; each entry holds a reference.
    std::vector<std::pair<RuxAppVideoSourceData*, bool>> dropped;
    std::vector<RuxAppVideoSourceData*> synced;
    {
        RuxMutexGuard lock(&r->sourcesLock);
        const size_t size = RuxVector_RuxRemoteSourceSize(&r->layoutList);
        const uint32_t n =
            std::min<uint32_t>(std::min<uint32_t>(r->numLayoutSources, uint32_t(size)),
                               RUX_APP_RENDERER_LAYOUT_WINDOWS);
        uint32_t owner[RUX_APP_RENDERER_LAYOUT_WINDOWS];
        uint32_t assigned[RUX_APP_RENDERER_LAYOUT_WINDOWS];
        for (uint32_t w = 0; w < n; ++w) owner[w] = assigned[w] = w;
        const auto windowOf = [&](RuxAppVideoSourceData* d, uint32_t i) -> uint32_t&
        { return RuxAppRendererIsDirectWindow(r, i) ? d->layoutWindow : d->dynamicWindow; };
        // A selection change or a mode change takes a stream out under the data's lock alone.
        const auto streamOf = [](RuxAppVideoSourceData* d, bool direct)
        {
            RuxMutexGuard dataLock(&d->lock);
            return direct ? d->layoutStream : d->dynamicStream;
        };

        // A source takes back its old window when that window keeps its rank (or any window may
        // swap).
        for (uint32_t i = 0; i < n; ++i)
        {
            RuxRemoteSource* source = RuxVector_RuxRemoteSourceAt(&r->layoutList, i);
            RuxAppVideoSourceData* d = RuxAppVideoSourceDataGet(r, source);
            if (!d)
                continue;
            const uint32_t old = windowOf(d, i);
            const uint32_t mine = assigned[i];
            if (old != RUX_APP_RENDERER_NO_WINDOW && old < n && old != mine &&
                (freeSwap || r->layoutRanks[old] == r->layoutRanks[mine]))
            {
                const uint32_t o = owner[old];
                assigned[o] = mine;
                assigned[i] = old;
                owner[old] = i;
                owner[mine] = o;
            }
            RuxAppVideoSourceDataRelease(r, d);
        }

        for (uint32_t i = 0; i < n; ++i)
        {
            RuxRemoteSource* source = RuxVector_RuxRemoteSourceAt(&r->layoutList, i);
            RuxAppVideoSourceData* d = RuxAppVideoSourceDataGet(r, source);
            if (!d)
                continue;
            uint32_t& field = windowOf(d, i);
            const uint32_t previous = field;
            const uint32_t window = assigned[i];
            field = window;
            RuxRemoteParticipant* participant = RuxRemoteSourceGetParticipant(source);
            if (RuxAppParticipantData* p = GetRuxAppParticipantData(r, participant))
            {
                uint32_t position = 0;
                RuxConferenceSceneParticipant* sceneParticipant = nullptr;
                {
                    RuxMutexGuard dataLock(&r->participantDataLock);
                    position = p->selectionPosition;
                    sceneParticipant = p->sceneParticipant;
                }
                if (window < RUX_APP_RENDERER_LAYOUT_WINDOWS)
                    order[window] = sceneParticipant;
                const std::string name = NameOf(participant);
                const bool direct = RuxAppRendererIsDirectWindow(r, i);
                // A source's first dynamic window gives it a stream sized through the router's
                // selection slots; a direct window (pinned or fixed, whatever the router selects)
                // needs a stream of its own as long as it has none, sized by its tile and no slot,
                // or nothing would ever draw or request its video.
                const bool needsStream = r->renderMode != 1 && sceneParticipant &&
                                         !streamOf(d, direct) &&
                                         (direct || previous == RUX_APP_RENDERER_NO_WINDOW);
                if (needsStream)
                {
                    const RuxSource* description = RuxRemoteSourceGetSource(source);
                    const char* streamName =
                        description ? RuxSourceGetNameCStr(description) : nullptr;
                    ++d->refs;
                    {
                        RuxMutexGuard dataLock(&r->participantDataLock);
                        ++p->refs;
                    }
                    created.push_back({d, p, sceneParticipant, streamName ? streamName : "",
                                       int32_t(RuxRemoteSourceGetType(source)), direct});
                }
                if (previous == RUX_APP_RENDERER_NO_WINDOW)
                {
                    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                            "#%u: %s assigned to window %u", position, name.c_str(), window);
                    if (!d->hasSource)
                    {
                        RuxRemoteSourceConstructCopy(&d->source, source);
                        d->hasSource = true;
                    }
                }
                else if (previous == window)
                    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory, "#%u: %s kept in window %u",
                            position, name.c_str(), window);
                else
                    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                            "#%u: %s moved from window %u to window %u", position, name.c_str(),
                            previous, window);
                ++d->refs;
                synced.push_back(d);
                ReleaseRuxAppParticipantData(r, p);
            }
            RuxAppVideoSourceDataRelease(r, d);
        }

        // The sources beyond the windows lose theirs and their streams.
        for (uint32_t i = n; i < size; ++i)
        {
            RuxRemoteSource* source = RuxVector_RuxRemoteSourceAt(&r->layoutList, i);
            RuxAppVideoSourceData* d = RuxAppVideoSourceDataGet(r, source);
            if (!d)
                continue;
            const bool direct = RuxAppRendererIsDirectWindow(r, i);
            (direct ? d->layoutWindow : d->dynamicWindow) = RUX_APP_RENDERER_NO_WINDOW;
            if (streamOf(d, direct))
            {
                ++d->refs;
                dropped.push_back({d, direct});
            }
            RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                    "#%s not displayed. No more windows.",
                    NameOf(RuxRemoteSourceGetParticipant(source)).c_str());
            RuxAppVideoSourceDataRelease(r, d);
        }
    }

    // Without its delay, and after a frame still drawn on it on a receive thread.
    for (auto [d, direct] : dropped)
    {
        RuxAppVideoSourceDataRemoveStream_(d, direct ? &d->layoutStream : &d->dynamicStream);
        RuxAppVideoSourceDataRelease(r, d);
    }
    // The new scene streams, unless the source lost the window (or got a stream) meanwhile.
    for (NewStream& c : created)
    {
        RuxConferenceSceneStream* stream = RuxConferenceSceneParticipantCreateStream(
            c.participant, c.name.c_str(), c.type, true, !c.direct, c.data);
        bool kept = false;
        {
            // The received-media path reads the stream, and a selection change takes it out,
            // under the data's lock.
            RuxMutexGuard lock(&r->sourcesLock);
            RuxMutexGuard dataLock(&c.data->lock);
            RuxConferenceSceneStream*& field =
                c.direct ? c.data->layoutStream : c.data->dynamicStream;
            const uint32_t window = c.direct ? c.data->layoutWindow : c.data->dynamicWindow;
            if (stream && !field && window != RUX_APP_RENDERER_NO_WINDOW)
            {
                field = stream;
                kept = true;
            }
        }
        if (stream && !kept)
            RuxConferenceSceneStreamDestroy(stream);
        ReleaseRuxAppParticipantData(r, c.owner);
        RuxAppVideoSourceDataRelease(r, c.data);
    }

    // The scene's order without the empty entries, ended by a null one.
    size_t count = 0;
    for (uint32_t w = 0; w < RUX_APP_RENDERER_LAYOUT_WINDOWS; ++w)
        if (order[w])
            order[count++] = order[w];
    for (size_t k = count; k <= RUX_APP_RENDERER_LAYOUT_WINDOWS; ++k) order[k] = nullptr;
    RuxConferenceSceneSetParticipantOrder(r->scene, order, count);

    for (RuxAppVideoSourceData* d : synced)
    {
        if (d->hasSource)
            RuxAppRendererSynchronizeAudioVideo_(r, &d->source, false);
        RuxAppVideoSourceDataRelease(r, d);
    }
}

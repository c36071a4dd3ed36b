// The renderer's conference scene: participants, streams and tiles over the OpenGL scene of the
// main window. Every change only marks the scene dirty; the render thread's frame callback then
// assigns tiles, lays them out and reports the resulting sizes through the stream-parameter
// callback, all under sceneLock. The renderer update that report asks for runs after the lock.

#include <algorithm>
#include <cstdlib>
#include <new>

#include "RuxAppFramework.h"
#include "RuxAppRendererInternal.h"
#include "RuxRect.h"

namespace
{
// One bit for each part of the scene whose construction has succeeded. RuxAppRendererSceneDestruct
// tests them, so the same teardown serves a finished scene and one whose construction stopped
// halfway.
enum : uint32_t
{
    kBuiltLock = 1,
    kBuiltScene = 2,
    kBuiltLayout = 4,
    kBuiltCamera = 8,
    kBuiltGroup = 16,
};

// This cast and the two below need the public struct to be the first member of the private one. A
// field placed ahead of it would make the operations work on a shifted address.
RuxAppRendererSceneImpl* ImplOf(RuxConferenceScene* scene)
{
    return reinterpret_cast<RuxAppRendererSceneImpl*>(scene);
}

RuxAppRendererSceneStream* StreamOf(RuxConferenceSceneStream* stream)
{
    return reinterpret_cast<RuxAppRendererSceneStream*>(stream);
}

RuxAppRendererSceneParticipant* ParticipantOf(RuxConferenceSceneParticipant* participant)
{
    return reinterpret_cast<RuxAppRendererSceneParticipant*>(participant);
}

// Runs the constructor in memory from the scene's allocator, with members value-initialized, and
// gives null when there is no block. Such an object must go back through Free, which runs the
// destructor and passes the same size.
template <typename T>
T* Allocate(RuxAllocator* allocator)
{
    void* block = RuxAllocatorAllocate(allocator, sizeof(T));
    return block ? new (block) T() : nullptr;
}

template <typename T>
void Free(RuxAllocator* allocator, T* object)
{
    object->~T();
    RuxAllocatorDeallocate(allocator, object, sizeof(T));
}

// Sizes that differ by at most one pixel in each direction at the same frame rate are the same
// size: the layout's rounding moves tiles by a pixel without changing what the sender should send.
bool SameSize(uint32_t w0, uint32_t h0, uint32_t f0, uint32_t w1, uint32_t h1, uint32_t f1)
{
    // The larger value is the one subtracted from, since a negative difference of unsigned values
    // would wrap. 640x360 and 641x359 at equal rates count as the same size; 640 and 642 do not.
    const auto near = [](uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) <= 1; };
    return near(w0, w1) && near(h0, h1) && f0 == f1;
}

// ---- Tiles ----
void DestroyTile(RuxAppRendererSceneImpl* impl, RuxAppRendererSceneTile* tile)
{
    // The label is in the group just while namesShown is set, so the flag has to match what was
    // added. Both items leave the group before they are destructed, or the group would keep
    // pointers to dead items.
    if (impl->namesShown)
        RuxSceneGroupRemove(&impl->tileGroup, &tile->label.item);
    RuxSceneGroupRemove(&impl->tileGroup, &tile->video.item);
    RuxSceneTextDestruct(&tile->label);
    RuxSceneVideoDestruct(&tile->video);
    RuxAllocatorDeallocate(impl->allocator, tile, sizeof(RuxAppRendererSceneTile));
}

// Under sceneLock.
void SetTileCount(RuxAppRendererSceneImpl* impl, size_t n)
{
    // Growing stops without an error when a tile cannot be built, so a caller that needs n tiles
    // must look at tiles.size() afterwards.
    while (impl->tiles.size() < n)
    {
        // This is raw storage with no constructor run on the tile as a whole: the video, the label
        // and the stream pointer are each set up by hand below.
        auto* tile = static_cast<RuxAppRendererSceneTile*>(
            RuxAllocatorAllocate(impl->allocator, sizeof(RuxAppRendererSceneTile)));
        if (!tile)
            return;
        if (!RuxSceneVideoConstruct(&tile->video, impl->allocator))
        {
            RuxAllocatorDeallocate(impl->allocator, tile, sizeof(RuxAppRendererSceneTile));
            return;
        }
        // On failure the parts already built are undone in reverse, and the tile has not yet
        // entered the group or the list.
        if (!RuxSceneTextConstruct(&tile->label, impl->allocator))
        {
            RuxSceneVideoDestruct(&tile->video);
            RuxAllocatorDeallocate(impl->allocator, tile, sizeof(RuxAppRendererSceneTile));
            return;
        }
        tile->stream = nullptr;
        RuxSceneVideoSetBackgroundColor(&tile->video, &impl->tileColor);
        // The tile's two further settings: its border of width 1 in the tile colour, switched on.
        RuxSceneVideoSetBorderColor(&tile->video, &impl->tileColor);
        RuxSceneVideoSetBorderWidth(&tile->video, 1.0);
        RuxSceneVideoSetBorder(&tile->video, true);
        RuxSceneTextSetBackgroundColor(&tile->label, &impl->labelColor);
        RuxSceneTextSetBackgroundAlpha(&tile->label, 255);
        RuxSceneTextSetAlignment(&tile->label, 0);
        RuxSceneGroupAdd(&impl->tileGroup, &tile->video.item);
        if (impl->namesShown)
            RuxSceneGroupAdd(&impl->tileGroup, &tile->label.item);
        impl->tiles.push_back(tile);
    }
    // Shrinking takes tiles from the back, so the lower indices keep their tiles and the pictures
    // in them. Streams that pointed at a removed tile are not corrected here; the callers deal
    // with tileIndex.
    while (impl->tiles.size() > n)
    {
        RuxAppRendererSceneTile* tile = impl->tiles.back();
        impl->tiles.pop_back();
        DestroyTile(impl, tile);
    }
}

// ---- Stream operations ----
void StreamRemove(RuxConferenceSceneStream* base)
{
    RuxAppRendererSceneStream* stream = StreamOf(base);
    // The scene is reached through the participant, so a stream must be removed before its
    // participant is. ParticipantRemove does not look for remaining streams.
    RuxAppRendererSceneImpl* impl = stream->participant->scene;
    {
        RuxMutexGuard lock(&impl->sceneLock);
        // The counter goes down just when the stream was really in the list, which keeps
        // numStreams in step with streams.
        auto it = std::find(impl->streams.begin(), impl->streams.end(), stream);
        if (it != impl->streams.end())
        {
            impl->streams.erase(it);
            impl->numStreams -= 1;
        }
        // A later stream at the same address is another one: its tile starts empty.
        for (RuxAppRendererSceneTile* tile : impl->tiles)
            if (tile->stream == stream)
                tile->stream = nullptr;
        impl->dirty = true;
    }
    // Freed after the lock is released, when streams and the tiles no longer name it. The
    // per-frame lists may still hold the address, but DecideFrame empties them before reading
    // them.
    Free(impl->allocator, stream);
}

bool StreamRenderFrame(RuxConferenceSceneStream* base, const RuxVideoFrame* frame)
{
    RuxAppRendererSceneStream* stream = StreamOf(base);
    RuxAppRendererSceneImpl* impl = stream->participant->scene;
    RuxMutexGuard lock(&impl->sceneLock);
    // One test covers a stream without a tile and an index beyond the tiles that exist; it relies
    // on RUX_APP_RENDERER_NO_TILE being no smaller than any tile count. The lock keeps the tile
    // alive while the frame is added.
    if (stream->tileIndex >= impl->tiles.size())
        return false;
    return RuxSceneVideoAddFrame(&impl->tiles[stream->tileIndex]->video, frame);
}

bool StreamNothing(RuxConferenceSceneStream*, bool)
{
    return false;
}

void StreamSetDelay(RuxConferenceSceneStream* base, RuxTime minimum, RuxTime maximum)
{
    RuxAppRendererSceneStream* stream = StreamOf(base);
    RuxAppRendererSceneImpl* impl = stream->participant->scene;
    RuxMutexGuard lock(&impl->sceneLock);
    // Without a tile the delay is dropped, as it is not stored on the stream.
    if (stream->tileIndex < impl->tiles.size())
        RuxSceneVideoSetDelay(&impl->tiles[stream->tileIndex]->video, minimum, maximum);
}

const RuxConferenceSceneStreamOps kStreamOps = {StreamRemove, StreamRenderFrame, StreamNothing,
                                                StreamSetDelay, StreamNothing};

// ---- Participant operations ----
void ParticipantRemove(RuxConferenceSceneParticipant* base)
{
    RuxAppRendererSceneParticipant* participant = ParticipantOf(base);
    // Fetched first, because the participant that leads to the allocator is gone after Free. No
    // lock is taken: the scene keeps no list of participants, just the pointers held by their
    // streams.
    RuxAllocator* allocator = participant->scene->allocator;
    RuxTextDestruct(&participant->name);
    Free(allocator, participant);
}

RuxConferenceSceneStream* ParticipantAddStream(RuxConferenceSceneParticipant* base, const char*,
                                               int32_t type, bool tiled, bool dynamic,
                                               void* userData)
{
    RuxAppRendererSceneParticipant* participant = ParticipantOf(base);
    RuxAppRendererSceneImpl* impl = participant->scene;
    auto* stream = Allocate<RuxAppRendererSceneStream>(impl->allocator);
    if (!stream)
        return nullptr;
    // The stream is completed before it is appended under the lock, so the render thread cannot
    // meet a half-filled one.
    RuxConferenceSceneStreamConstruct(&stream->base, &kStreamOps, type, tiled, dynamic, userData);
    // The state DecideFrame compares its first decision with; a report goes out when the two
    // differ. 0 stands for no tile, 1 for a size reported on the stream itself, 2 for a size
    // reported through the slots.
    stream->state = dynamic ? 2 : 0;
    stream->size = {0, 0, 0};
    stream->participant = participant;
    stream->tileIndex = RUX_APP_RENDERER_NO_TILE;
    stream->shownTile.store(-1, std::memory_order_relaxed);
    RuxMutexGuard lock(&impl->sceneLock);
    // Streams stay in the order they were added. That order numbers the slots and decides between
    // streams the participant order ranks as equal.
    impl->streams.push_back(stream);
    impl->numStreams += 1;
    impl->dirty = true;
    return &stream->base;
}

const RuxConferenceSceneParticipantOps kParticipantOps = {ParticipantRemove, ParticipantAddStream,
                                                          nullptr, nullptr};

// ---- Scene operations ----
bool SceneStart(RuxConferenceScene* scene)
{
    return RuxSceneStart(&ImplOf(scene)->glScene);
}

void SceneStop(RuxConferenceScene* scene)
{
    RuxAppRendererSceneImpl* impl = ImplOf(scene);
    {
        RuxMutexGuard lock(&impl->sceneLock);
        // Tiles and indices are reset under one lock, so a frame arriving from a decoder finds no
        // tile instead of a destroyed one. Setting dirty lets a later frame hand the tiles out
        // again.
        SetTileCount(impl, 0);
        for (RuxAppRendererSceneStream* stream : impl->streams)
        {
            stream->tileIndex = RUX_APP_RENDERER_NO_TILE;
            stream->shownTile.store(-1, std::memory_order_relaxed);
        }
        impl->dirty = true;
    }
    // Called after the lock is released because the frame callback takes sceneLock: a stop that
    // waits for a running frame could otherwise never finish.
    RuxSceneStop(&impl->glScene);
}

void SceneRenderNow(RuxConferenceScene* scene)
{
    RuxAppRendererSceneImpl* impl = ImplOf(scene);
    bool noOwnThread;
    {
        RuxMutexGuard lock(&impl->sceneLock);
        // Copied out so that drawing starts without sceneLock, which the frame callback takes for
        // itself.
        noOwnThread = impl->noOwnThread;
    }
    if (noOwnThread)
        RuxSceneRenderLocked(&impl->glScene);
    else
        RuxSceneRenderAndSwap(&impl->glScene);
}

void SceneResize(RuxConferenceScene* scene, uint32_t width, uint32_t height, bool)
{
    RuxAppRendererSceneImpl* impl = ImplOf(scene);
    RuxMutexGuard lock(&impl->sceneLock);
    impl->width = width;
    impl->height = height;
    RuxSceneSetSize(&impl->glScene, width, height);
    // The depth range of -10 to 10 has to enclose the levels DecideFrame gives its items, which
    // run from 0 to 3.
    RuxSceneSetOrthographic(&impl->glScene, true, width, height, -10, 10);
    // Eye and centre sit over the middle of the window and differ in depth alone. Dividing by 2.0
    // keeps the half pixel of odd sizes: 1281 gives 640.5. The constructor sets up the same view,
    // so the two must be changed together.
    RuxSceneLookAtSetEye(&impl->camera, width / 2.0, height / 2.0, 0);
    RuxSceneLookAtSetCenter(&impl->camera, width / 2.0, height / 2.0, -1);
    impl->dirty = true;
}

void SceneNothing(RuxConferenceScene*) {}
void SceneNothingU32(RuxConferenceScene*, uint32_t) {}
void SceneNothingU64(RuxConferenceScene*, uint64_t) {}
void SceneNothingAux(RuxConferenceScene*, const RuxWindowAuxEvent*) {}

// A refresh makes the next frame decide the tiles again and draw the scene.
void SceneRefresh(RuxConferenceScene* scene)
{
    RuxAppRendererSceneImpl* impl = ImplOf(scene);
    {
        RuxMutexGuard lock(&impl->sceneLock);
        impl->dirty = true;
    }
    // Comes after dirty is set; a frame drawn in between the other way round would find nothing to
    // decide.
    RuxSceneInvalidate(&impl->glScene);
}

void ScenePointerEvent(RuxConferenceScene* scene, const RuxWindowMouseEvent* event)
{
    // Just events with action 0 go on to the pick; the others, and a null event, are ignored.
    if (!event || event->action != 0)
        return;
    RuxAppRendererSceneImpl* impl = ImplOf(scene);
    RuxMutexGuard lock(&impl->sceneLock);
    // The event itself travels along as the pick's argument; the cast is there because that
    // parameter is not const.
    RuxScenePick(&impl->glScene, event->x, event->y, const_cast<RuxWindowMouseEvent*>(event));
}

RuxConferenceSceneParticipant* SceneAddParticipant(RuxConferenceScene* scene, const char* name,
                                                   void* flag)
{
    RuxAppRendererSceneImpl* impl = ImplOf(scene);
    auto* participant = Allocate<RuxAppRendererSceneParticipant>(impl->allocator);
    if (!participant)
        return nullptr;
    // A null name becomes an empty text, so DecideFrame can hand the name to a label without a
    // check.
    if (!RuxTextConstruct(&participant->name, name ? name : "", nullptr, &impl->nameColor,
                          impl->allocator))
    {
        Free(impl->allocator, participant);
        return nullptr;
    }
    RuxConferenceSceneParticipantConstruct(&participant->base, &kParticipantOps, nullptr);
    // The pointer is used as a yes or no and is not kept.
    participant->flag = flag != nullptr;
    // Generation 0 marks a participant that was never ordered. SceneSetParticipantOrder raises the
    // counter before using it, so real generations start at 1.
    participant->orderGeneration = 0;
    participant->orderIndex = 0;
    participant->scene = impl;
    return &participant->base;
}

void SceneSetParticipantOrder(RuxConferenceScene* scene,
                              RuxConferenceSceneParticipant* const* participants, size_t count)
{
    RuxAppRendererSceneImpl* impl = ImplOf(scene);
    RuxMutexGuard lock(&impl->sceneLock);
    // A new generation outranks earlier ones, so nothing has to be reset on participants missing
    // from the list. After the order A, B, C and then C, A, the participants C and A carry
    // generation 2 and B still 1, which sorts them C, A, B.
    impl->nextOrderGeneration += 1;
    uint32_t index = 0;
    for (size_t i = 0; i < count; ++i)
        if (participants[i])
        {
            RuxAppRendererSceneParticipant* p = ParticipantOf(participants[i]);
            p->orderGeneration = impl->nextOrderGeneration;
            // The index advances for real entries alone, so null entries leave no gaps.
            p->orderIndex = index++;
        }
    impl->dirty = true;
}

void SceneSetNumPreferred(RuxConferenceScene* scene, uint32_t n)
{
    RuxAppRendererSceneImpl* impl = ImplOf(scene);
    RuxMutexGuard lock(&impl->sceneLock);
    // Kept signed because the constructor stores -1 as the starting value; DecideFrame casts it
    // back to unsigned for the layout maker.
    impl->numPreferred = static_cast<int32_t>(n);
    impl->dirty = true;
}

void SceneSetMaxTiles(RuxConferenceScene* scene, uint32_t n)
{
    RuxAppRendererSceneImpl* impl = ImplOf(scene);
    RuxMutexGuard lock(&impl->sceneLock);
    // Capped at the size of the fixed slot arrays. The limit starts at 0, so streams of the
    // selection get no tile until this is called with a larger number.
    impl->maxTiles = std::min<uint32_t>(n, RUX_APP_RENDERER_SCENE_MAX_TILES);
    impl->dirty = true;
}

void ListenerNothing(RuxConferenceSceneExtra*, uint64_t) {}
bool ListenerNothingBool(RuxConferenceSceneExtra*, bool)
{
    return false;
}
const RuxConferenceSceneExtraOps kListenerOps = {ListenerNothing, ListenerNothing,
                                                 ListenerNothingBool};
// One listener without state serves all scenes. SceneListener ignores its arguments and hands out
// this object, so it must not be freed by whoever receives it.
RuxConferenceSceneExtra g_listener = {&kListenerOps};

RuxConferenceSceneExtra* SceneListener(RuxConferenceScene*, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return &g_listener;
}

// The entries are matched by position, so a handler must stay in its place; SceneStop fills two of
// them.
const RuxConferenceSceneOps kSceneOps = {
    SceneStart,           SceneStop,           SceneStop,
    SceneRenderNow,       SceneResize,         SceneNothing,
    SceneRefresh,         SceneNothingU32,     SceneNothingU64,
    ScenePointerEvent,    SceneNothingAux,     SceneNothingU64,
    SceneNothingU32,      SceneAddParticipant, SceneSetParticipantOrder,
    SceneSetNumPreferred, SceneSetMaxTiles,    SceneListener,
    SceneNothingU64,
};

// Newer order generation first, then the smaller index; never ordered participants last.
bool OrderedBefore(const RuxAppRendererSceneStream* a, const RuxAppRendererSceneStream* b)
{
    const RuxAppRendererSceneParticipant* pa = a->participant;
    const RuxAppRendererSceneParticipant* pb = b->participant;
    // Equal keys, as for two streams of one participant, compare false both ways. The stable sort
    // then leaves them in the order they were added, which keeps tiles from swapping between
    // frames.
    if (pa->orderGeneration != pb->orderGeneration)
        return pa->orderGeneration > pb->orderGeneration;
    return pa->orderIndex < pb->orderIndex;
}

// A tiled video stream that is sized through the dynamic slots: one of the router's selection.
// A share, or a tiled stream that keeps no parameters (a pinned or fixed source), is shown at its
// own size instead.
bool IsSelectionSlot(const RuxAppRendererSceneStream* stream)
{
    return stream->base.shown && stream->base.kind != 2 && stream->base.keepsParameters;
}

void AppendStreamEntry(RuxAppRendererSceneImpl* impl, RuxAppRendererSceneStream* stream,
                       uint32_t state, const RuxConferenceSceneStreamParameters* size)
{
    RuxConferenceSceneStreamChange change;
    // A size goes along with state 1 alone. In the other states the stream has no size of its own
    // to report.
    RuxConferenceSceneStreamChangeConstruct(&change, &stream->base, static_cast<int32_t>(state),
                                            state == 1 ? size : nullptr);
    impl->sourceEntries.push_back(change);
}

void AppendSlotEntry(RuxAppRendererSceneImpl* impl, uint32_t slot, bool on,
                     const RuxConferenceSceneStreamParameters* size)
{
    RuxConferenceSceneSlotChange change;
    RuxConferenceSceneSlotChangeConstruct(&change, static_cast<int32_t>(slot), on, size);
    impl->slotEntries.push_back(change);
}
}  // namespace

// ---- Construction ----
RuxAppRendererSceneImpl* RuxAppRendererSceneConstruct(RuxAppRendererSceneImpl* impl,
                                                      const RuxWindowId* window, uint32_t width,
                                                      uint32_t height, void* renderer,
                                                      RuxAllocator* allocator)
{
    // Builds in storage the caller owns and value-initializes the members, so even an early
    // failure leaves defined values for the destruct call. A null result means the scene is
    // already torn down and the storage may be reused.
    new (impl) RuxAppRendererSceneImpl();
    impl->built = 0;
    impl->allocator = allocator;
    RuxConferenceSceneConstruct(&impl->scene, &kSceneOps, renderer);
    if (!RuxMutexConstruct(&impl->sceneLock))
    {
        RuxAppRendererSceneDestruct(impl);
        return nullptr;
    }
    // Set after the step has succeeded; setting it earlier would make the teardown destruct a
    // mutex that was never built. The later bits follow the same rule.
    impl->built |= kBuiltLock;
    if (!RuxSceneConstruct(&impl->glScene, window, width, height, impl, allocator))
    {
        RuxAppRendererSceneDestruct(impl);
        return nullptr;
    }
    impl->built |= kBuiltScene;
    impl->width = width;
    impl->height = height;
    RuxSceneSetOrthographic(&impl->glScene, true, width, height, -10, 10);
    impl->aspectWidth = 16;
    impl->aspectHeight = 9;
    // The layout maker works with the same 16 to 9 shape that aspectWidth and aspectHeight give to
    // the preview.
    if (!RuxLayoutMakerConstruct(&impl->layoutMaker, 16, 9, 30, 0, true, true, true, allocator))
    {
        RuxAppRendererSceneDestruct(impl);
        return nullptr;
    }
    impl->built |= kBuiltLayout;
    for (uint32_t i = 0; i < RUX_APP_RENDERER_SCENE_MAX_TILES; ++i)
    {
        impl->reportedSlotSizes[i] = {0, 0, 0};
        impl->slotReported[i] = false;
    }
    impl->numStreams = 0;
    impl->numPreferred = -1;
    impl->nextOrderGeneration = 0;
    impl->maxTiles = 0;
    impl->appliedMaxTiles = 0;
    // With no streams and both tile limits at 0 there is nothing to decide, so the first change is
    // what sets this.
    impl->dirty = false;
    impl->showNames = false;
    impl->namesShown = false;
    impl->noOwnThread = false;
    impl->previewPip = 0;
    // Corner 3 is bottom right, as DecideFrame reads the value.
    impl->previewCorner = 3;
    RuxColorConstruct(&impl->tileColor, 32, 32, 32);
    RuxColorConstruct(&impl->nameColor, 250, 250, 250);
    RuxColorConstruct(&impl->labelColor, 50, 50, 50);
    if (!RuxSceneLookAtConstruct(&impl->camera, allocator, width / 2.0, height / 2.0, 0,
                                 width / 2.0, height / 2.0, -1, 0, 1, 0))
    {
        RuxAppRendererSceneDestruct(impl);
        return nullptr;
    }
    impl->built |= kBuiltCamera;
    if (!RuxSceneGroupConstruct(&impl->tileGroup, allocator))
    {
        RuxAppRendererSceneDestruct(impl);
        return nullptr;
    }
    impl->built |= kBuiltGroup;
    RuxSceneItemSetCamera(&impl->tileGroup.item, &impl->camera);
    RuxSceneAddItem(&impl->glScene, &impl->tileGroup.item);
    // Installed last, because a frame may use the tile group, the layout maker and the lock. The
    // callback receives the impl pointer that was given to RuxSceneConstruct.
    RuxSceneSetFrameCallback(&impl->glScene, RuxAppRendererSceneOnFrame);
    return impl;
}

// Works from the bits in built. Streams are not freed here: StreamRemove does that and needs the
// scene's lock and allocator, so streams have to be removed before this call.
void RuxAppRendererSceneDestruct(RuxAppRendererSceneImpl* impl)
{
    if (impl->built & kBuiltScene)
    {
        // Stopping and taking the callback out come first, so that no frame decides tiles while
        // the parts below are being dismantled.
        RuxSceneStop(&impl->glScene);
        RuxSceneSetFrameCallback(&impl->glScene, nullptr);
    }
    if (impl->built & kBuiltGroup)
    {
        // The group leaves the scene before its tiles go. Taking the lock is possible because a
        // built group implies a built lock.
        RuxSceneRemoveItem(&impl->glScene, &impl->tileGroup.item);
        {
            RuxMutexGuard lock(&impl->sceneLock);
            SetTileCount(impl, 0);
        }
        RuxSceneGroupDestruct(&impl->tileGroup);
    }
    // The camera goes after the group that refers to it, and the GL scene after both.
    if (impl->built & kBuiltCamera)
        RuxSceneLookAtDestruct(&impl->camera);
    if (impl->built & kBuiltLayout)
        RuxLayoutMakerDestruct(&impl->layoutMaker);
    if (impl->built & kBuiltScene)
        RuxSceneDestruct(&impl->glScene);
    if (impl->built & kBuiltLock)
        RuxMutexDestruct(&impl->sceneLock);
    RuxConferenceSceneDestruct(&impl->scene);
    impl->built = 0;
    // The storage may belong to a C++ object that destructs its members again: the lists give
    // their blocks back here and stay empty.
    std::vector<RuxAppRendererSceneStream*>().swap(impl->streams);
    std::vector<RuxAppRendererSceneTile*>().swap(impl->tiles);
    std::vector<RuxConferenceSceneStreamChange>().swap(impl->sourceEntries);
    std::vector<RuxConferenceSceneSlotChange>().swap(impl->slotEntries);
    std::vector<RuxAppRendererSceneStream*>().swap(impl->shareList);
    std::vector<RuxAppRendererSceneStream*>().swap(impl->tiledList);
    std::vector<RuxAppRendererSceneStream*>().swap(impl->untiledList);
}

void RuxAppRendererSceneSetShowNames(RuxAppRendererSceneImpl* impl, bool on)
{
    RuxMutexGuard lock(&impl->sceneLock);
    // Does not touch the labels or dirty: DecideFrame sees that showNames differs from namesShown
    // and does both in the frame callback.
    impl->showNames = on;
}

void RuxAppRendererSceneSetNoOwnThread(RuxAppRendererSceneImpl* impl, bool on)
{
    RuxMutexGuard lock(&impl->sceneLock);
    impl->noOwnThread = on;
}

void RuxAppRendererSceneSetPreviewPip(RuxAppRendererSceneImpl* impl, uint32_t on)
{
    RuxMutexGuard lock(&impl->sceneLock);
    // An unchanged value leaves dirty alone, which spares a layout pass.
    if (impl->previewPip != on)
    {
        impl->previewPip = on;
        impl->dirty = true;
    }
}

void RuxAppRendererSceneSetPreviewCorner(RuxAppRendererSceneImpl* impl, uint32_t corner)
{
    RuxMutexGuard lock(&impl->sceneLock);
    if (impl->previewCorner != corner)
    {
        impl->previewCorner = corner;
        impl->dirty = true;
    }
}

void RuxAppRendererSceneExposed(RuxAppRendererSceneImpl* impl)
{
    // Asks for a redraw without setting dirty, so the tiles keep their places.
    RuxSceneInvalidate(&impl->glScene);
}

uint64_t RuxAppRendererSceneGetFramesDrawn(RuxAppRendererSceneImpl* impl)
{
    return RuxSceneGetFramesDrawn(&impl->glScene);
}

int32_t RuxAppRendererSceneStreamGetTileIndex(RuxConferenceSceneStream* base)
{
    // Read without sceneLock, which is why DecideFrame publishes this atomic copy besides
    // tileIndex. It is the tile of the last decided frame, or -1 for none; relaxed order suffices
    // as no other data depends on it.
    return StreamOf(base)->shownTile.load(std::memory_order_relaxed);
}

void RuxAppRendererSceneStreamSetLetterBox(RuxConferenceSceneStream* base, bool on)
{
    RuxAppRendererSceneStream* stream = StreamOf(base);
    RuxAppRendererSceneImpl* impl = stream->participant->scene;
    RuxMutexGuard lock(&impl->sceneLock);
    // The scaling is set on the tile and not remembered on the stream; DecideFrame chooses it by
    // stream kind whenever it lays the tiles out.
    if (stream->tileIndex < impl->tiles.size())
        RuxSceneVideoSetScaling(&impl->tiles[stream->tileIndex]->video, on ? 1 : 0);
}

// ---- The frame's decisions ----
namespace
{
// The scene whose report the calling thread is delivering, under that scene's lock.
thread_local RuxAppRendererSceneImpl* t_reportingScene = nullptr;

void DecideFrame(RuxAppRendererSceneImpl* impl);
}  // namespace

// Returns true when the calling thread is inside this scene's report, and the update is then left
// to RuxAppRendererSceneOnFrame. On false the caller has to run the update itself.
bool RuxAppRendererSceneDeferUpdate_(RuxConferenceScene* scene)
{
    RuxAppRendererSceneImpl* impl = ImplOf(scene);
    if (t_reportingScene != impl)
        return false;
    // Needs no lock of its own: the match above means this thread already holds sceneLock.
    impl->updateAfterReport = true;
    return true;
}

void RuxAppRendererSceneOnFrame(RuxScene*, uint32_t, void* data)
{
    auto* impl = static_cast<RuxAppRendererSceneImpl*>(data);
    bool update = false;
    {
        RuxMutexGuard lock(&impl->sceneLock);
        DecideFrame(impl);
        // Taken and cleared under the same lock, so several requests during one report lead to a
        // single update.
        update = impl->updateAfterReport;
        impl->updateAfterReport = false;
    }
    // Outside sceneLock: the update may hide sources, and destroying a hidden source's decoder
    // waits for the pictures its threads are handing over, which take sceneLock.
    if (update)
        RuxAppRendererRunSceneUpdate_(RuxConferenceSceneGetUserData(&impl->scene));
}

namespace
{
// Under sceneLock.
void DecideFrame(RuxAppRendererSceneImpl* impl)
{
    // The limit used for a frame is a copy, and a difference between the two also forces a new
    // decision.
    if (impl->appliedMaxTiles != impl->maxTiles)
    {
        impl->appliedMaxTiles = impl->maxTiles;
        impl->dirty = true;
    }
    // Labels are added or removed for all tiles at once, and namesShown follows right after, since
    // SetTileCount and DestroyTile go by it when they handle a label.
    if (impl->namesShown != impl->showNames)
    {
        for (RuxAppRendererSceneTile* tile : impl->tiles)
            if (impl->showNames)
                RuxSceneGroupAdd(&impl->tileGroup, &tile->label.item);
            else
                RuxSceneGroupRemove(&impl->tileGroup, &tile->label.item);
        impl->namesShown = impl->showNames;
        impl->dirty = true;
    }
    if (!impl->dirty)
        return;

    impl->shareList.clear();
    impl->tiledList.clear();
    impl->untiledList.clear();
    for (RuxAppRendererSceneStream* stream : impl->streams)
    {
        // Each stream starts without a tile, so one that is dropped by a limit below needs no
        // further handling.
        stream->tileIndex = RUX_APP_RENDERER_NO_TILE;
        // Streams that are not shown land in untiledList whatever their kind. They still receive
        // tiles, and a single one can become the small preview.
        if (stream->base.shown && stream->base.kind == 2)
            impl->shareList.push_back(stream);
        else if (stream->base.shown)
            impl->tiledList.push_back(stream);
        else
            impl->untiledList.push_back(stream);
    }
    std::stable_sort(impl->tiledList.begin(), impl->tiledList.end(), OrderedBefore);
    std::stable_sort(impl->untiledList.begin(), impl->untiledList.end(), OrderedBefore);
    // The tile limit counts the router's selection: a tiled stream sized on its own (a pinned
    // or fixed source) is no slot of it and keeps its tile.
    {
        // The short circuit lets just selection slots raise the counter. With a limit of 2 and the
        // list S1, P, S2, S3, where P is pinned, S1, P and S2 stay and S3, the third slot, is
        // dropped. Writing in place is possible because kept never passes the read position.
        uint32_t slots = 0;
        size_t kept = 0;
        for (RuxAppRendererSceneStream* stream : impl->tiledList)
            if (!IsSelectionSlot(stream) || ++slots <= impl->appliedMaxTiles)
                impl->tiledList[kept++] = stream;
        impl->tiledList.resize(kept);
    }
    // rects has a fixed size and the layout must not write past it. The lowest-ranked tiled
    // streams give way first, then the latest shares, then the untiled streams.
    while (impl->shareList.size() + impl->tiledList.size() + impl->untiledList.size() >
           RUX_APP_RENDERER_SCENE_MAX_TILES)
    {
        if (!impl->tiledList.empty())
            impl->tiledList.pop_back();
        else if (!impl->shareList.empty())
            impl->shareList.pop_back();
        else
            impl->untiledList.pop_back();
    }
    // Indices run through shares, tiled and untiled streams: one share, two tiled and one untiled
    // get 0, 1 and 2, and 3. With the untiled ones last, a lone preview can be left out of the
    // layout by asking for one tile less.
    uint32_t total = 0;
    for (auto* list : {&impl->shareList, &impl->tiledList, &impl->untiledList})
        for (RuxAppRendererSceneStream* stream : *list) stream->tileIndex = total++;
    SetTileCount(impl, total);
    if (impl->tiles.size() < total)
    {
        // Memory ran out for a tile: the streams past the last tile go without one.
        for (RuxAppRendererSceneStream* stream : impl->streams)
            if (stream->tileIndex != RUX_APP_RENDERER_NO_TILE &&
                stream->tileIndex >= impl->tiles.size())
                stream->tileIndex = RUX_APP_RENDERER_NO_TILE;
    }
    // A tile given another stream than before starts empty (the tile colour) until that stream's
    // first picture: what the other stream left in it is never shown under this one's name.
    for (RuxAppRendererSceneStream* stream : impl->streams)
    {
        if (stream->tileIndex == RUX_APP_RENDERER_NO_TILE)
            continue;
        RuxAppRendererSceneTile* tile = impl->tiles[stream->tileIndex];
        if (tile->stream != stream)
        {
            RuxSceneVideoClear(&tile->video);
            tile->stream = stream;
        }
    }

    RuxRect rects[RUX_APP_RENDERER_SCENE_MAX_TILES] = {};
    RuxAppRendererSceneStream* pip = nullptr;
    if (total > 0)
    {
        uint32_t n = total;
        // Just a single untiled stream is drawn as a small picture over the others; two or more
        // are laid out like ordinary tiles.
        if (impl->untiledList.size() == 1 && impl->previewPip == 1)
        {
            pip = impl->untiledList.back();
            // The preview takes a fifth of the window each way. At 1280x720 the box is 256x144; if
            // the fit leaves it so, corner 3 gives left 1280 - 4 - 256 = 1020 and top 720 - 4 -
            // 144 = 572.
            const int32_t w = static_cast<int32_t>(impl->width / 5);
            const int32_t h = static_cast<int32_t>(impl->height / 5);
            RuxRect r = {0, 0, w, h};
            RuxRectFitAspectRatio(&r, impl->aspectWidth, impl->aspectHeight, true);
            const int32_t rw = r.right - r.left;
            const int32_t rh = r.bottom - r.top;
            // 1 is top right, 2 bottom left, 3 bottom right, and other values mean top left.
            const bool right = impl->previewCorner == 1 || impl->previewCorner == 3;
            const bool bottom = impl->previewCorner == 2 || impl->previewCorner == 3;
            // The width is made signed before subtracting, so a tiny window gives a negative
            // position and not a huge one.
            const int32_t left = right ? static_cast<int32_t>(impl->width) - 4 - rw : 4;
            const int32_t top = bottom ? static_cast<int32_t>(impl->height) - 4 - rh : 4;
            rects[pip->tileIndex] = {left, top, left + rw, top + rh};
            n = total - 1;
        }
        // A preview that is the sole stream leaves nothing to lay out and stays in its corner.
        if (n > 0)
            RuxLayoutMakerGetLayout(&impl->layoutMaker, n,
                                    static_cast<uint32_t>(impl->numPreferred),
                                    static_cast<int32_t>(impl->width),
                                    static_cast<int32_t>(impl->height), rects, nullptr);
    }

    uint32_t slot = 0;
    const double height = impl->height;
    // This walks the streams in the order they were added, not in tile order, so slot numbers do
    // not follow tile indices.
    for (RuxAppRendererSceneStream* stream : impl->streams)
    {
        uint32_t state;
        RuxConferenceSceneStreamParameters size = {0, 0, 0};
        if (stream->tileIndex != RUX_APP_RENDERER_NO_TILE)
        {
            const RuxRect& r = rects[stream->tileIndex];
            size = {r.right - r.left, r.bottom - r.top, 30};
            const bool tiled = IsSelectionSlot(stream);
            if (tiled && slot < RUX_APP_RENDERER_SCENE_MAX_TILES)
            {
                RuxAppRendererSceneSlotSize& reported = impl->reportedSlotSizes[slot];
                // Compared with the size last reported, not the last one computed, so slow drift
                // is still noticed: after a report of 640 a width of 641 is passed over, and 642
                // is reported.
                if (!impl->slotReported[slot] ||
                    !SameSize(reported.width, reported.height, reported.fps, uint32_t(size.width),
                              uint32_t(size.height), uint32_t(size.frameRate)))
                {
                    AppendSlotEntry(impl, slot, true, &size);
                    reported = {uint32_t(size.width), uint32_t(size.height),
                                uint32_t(size.frameRate)};
                    impl->slotReported[slot] = true;
                }
                // Counts the slot whether or not an entry was needed; the cleanup after the loop
                // starts from this number.
                slot += 1;
            }
            RuxAppRendererSceneTile* tile = impl->tiles[stream->tileIndex];
            const bool isPip = stream == pip;
            // The rectangles count y from the top and the scene counts it from the bottom. In a
            // window 720 high, a tile from 0 to 360 is drawn from 360 to 720. Depth 2 puts the
            // preview above the other tiles and their labels at 1.
            RuxSceneVideoSetRect(&tile->video, r.left, height - r.bottom, r.right, height - r.top,
                                 isPip ? 2 : 0);
            RuxSceneVideoSetScaling(&tile->video, stream->base.kind == 2 ? 1 : 0);
            if (impl->namesShown)
            {
                const double w = r.right - r.left;
                const double h = r.bottom - r.top;
                // The label spans 10 to 90 percent of the tile's width and 90 to 98 percent of its
                // height from the top. For a 640x360 tile at the origin of a 720 high window that
                // is x 64 to 576 and y 367.2 to 396. Its depth is one above its own video.
                RuxSceneTextSetRect(&tile->label, r.left + 0.1 * w, height - (r.top + 0.98 * h),
                                    r.left + 0.9 * w, height - (r.top + 0.9 * h), isPip ? 3 : 1);
                RuxSceneTextSetTexts(&tile->label, &stream->participant->name, 1);
            }
            state = tiled ? 2 : 1;
        }
        else
        {
            // A stream that keeps parameters stays in state 2 without a tile, so losing the tile
            // to the limit makes no stream entry; the closing of a slot tells of it.
            state = stream->base.keepsParameters ? 2 : 0;
        }
        const bool sizeChanged =
            !SameSize(uint32_t(stream->size.width), uint32_t(stream->size.height),
                      uint32_t(stream->size.frameRate), uint32_t(size.width), uint32_t(size.height),
                      uint32_t(size.frameRate));
        // A new size counts in state 1 alone, because sizes in state 2 travel in the slot entries.
        if (state != stream->state || (state == 1 && sizeChanged))
        {
            AppendStreamEntry(impl, stream, state, &size);
            stream->state = state;
            // Zeroed outside state 1, so no old size is left behind for a later comparison.
            stream->size = state == 1 ? size : RuxConferenceSceneStreamParameters{0, 0, 0};
        }
    }
    // Reported slots are filled from 0 without gaps, so the walk can end at the first unreported
    // one. If four were in use and two are now, slots 2 and 3 are switched off; clearing the flag
    // makes a slot report again when it returns.
    for (; slot < RUX_APP_RENDERER_SCENE_MAX_TILES && impl->slotReported[slot]; ++slot)
    {
        AppendSlotEntry(impl, slot, false, nullptr);
        impl->slotReported[slot] = false;
    }
    // Published once the indices are final and before the report, so a receiver of the changes
    // already reads the new tile numbers.
    for (RuxAppRendererSceneStream* stream : impl->streams)
        stream->shownTile.store(stream->tileIndex == RUX_APP_RENDERER_NO_TILE
                                    ? -1
                                    : static_cast<int32_t>(stream->tileIndex),
                                std::memory_order_relaxed);
    if (!impl->sourceEntries.empty() || !impl->slotEntries.empty())
    {
        // The previous value is put back afterwards, so a report of one scene nested in that of
        // another on the same thread does not lose the outer one.
        RuxAppRendererSceneImpl* const outer = t_reportingScene;
        t_reportingScene = impl;
        RuxConferenceSceneNotifyChanges(&impl->scene, impl->sourceEntries.data(),
                                        impl->sourceEntries.size(), impl->slotEntries.data(),
                                        impl->slotEntries.size());
        t_reportingScene = outer;
        // Emptied after delivery, or the next report would send these changes again and might name
        // streams removed since.
        impl->sourceEntries.clear();
        impl->slotEntries.clear();
    }
    impl->dirty = false;
}
}  // namespace

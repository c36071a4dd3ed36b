/*
 * Keeps a tree of items, draws it into an OpenGL window and hands a pick to the item that was hit.
 * Groups are items too, so attach, prepare, render, hit test and event calls run down from the
 * scene's root through tables of function pointers. Setters store a value, then raise a change
 * counter or widen a changed rectangle; RenderFrame compares these with what it last drew and
 * chooses the whole window, a part or nothing. Frames come from the scene's own thread or from a
 * caller's. Drawing takes the scene mutex before group mutexes, so code running under a group
 * mutex must not take the scene's.
 */
#include "RuxScene.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>

#include "RuxLog.h"
#include "RuxSceneImpl.h"
#include "RuxUi.h"

namespace
{
// Ids are never reused; items are constructed by one thread at a time.
RuxSceneItemId g_nextItemId = 1;

// Times are in nanoseconds: the pacing and the rate report both divide by or multiply with this.
constexpr RuxTime kSecond = 1000 * 1000 * 1000;
constexpr RuxTime kReportInterval = 3 * kSecond;

// Packs the color as 0x00RRGGBB so that it fits one atomic word and a frame cannot see half of a
// new color. Red 255, green 128, blue 0 gives 0xFF8000; DrawFrame takes the bytes apart again.
uint32_t PackColor(const RuxColor* c)
{
    return uint32_t(c->red) << 16 | uint32_t(c->green) << 8 | c->blue;
}
}  // namespace

// ---- Configuration ----

RuxSceneConfig* RuxSceneConfigConstruct(RuxSceneConfig* config)
{
    config->openGl11 = true;
    config->openGl20 = true;
    config->pbo = false;
    // Zero means no wish: RuxSceneConstructEx then uses 60 frames a second.
    config->frameRate = 0;
    return config;
}

void RuxSceneConfigDestruct(RuxSceneConfig*) {}

void RuxSceneConfigSetOpenGl11(RuxSceneConfig* config, bool allow)
{
    config->openGl11 = allow;
}

void RuxSceneConfigSetOpenGl20(RuxSceneConfig* config, bool allow)
{
    config->openGl20 = allow;
}

void RuxSceneConfigSetPbo(RuxSceneConfig* config, bool use)
{
    config->pbo = use;
}

void RuxSceneConfigSetFrameRate(RuxSceneConfig* config, uint32_t frameRate)
{
    config->frameRate = frameRate;
}

// ---- Item base ----

RuxSceneItem* RuxSceneItemConstruct(RuxSceneItem* item, const RuxSceneItemOps* ops)
{
    item->id = g_nextItemId++;
    // Only the pointer is kept, so the table must outlive the item. The attach, detach and prepare
    // entries may be null; render, hitTest and event are called without a check.
    item->ops = ops;
    item->camera.store(nullptr, std::memory_order_relaxed);
    item->eventCallback.store(nullptr, std::memory_order_relaxed);
    item->visible.store(true, std::memory_order_relaxed);
    item->pickable.store(true, std::memory_order_relaxed);
    item->scene.store(nullptr, std::memory_order_relaxed);
    return item;
}

void RuxSceneItemDestruct(RuxSceneItem*) {}

RuxSceneItemId RuxSceneItemGetId(const RuxSceneItem* item)
{
    return item->id;
}

// The camera is applied by the group that holds the item, not by the item itself, so a camera set
// on the scene's root has no effect. The item keeps a bare pointer: the camera must live as long
// as it is set here.
void RuxSceneItemSetCamera(RuxSceneItem* item, RuxSceneCamera* camera)
{
    item->camera.store(camera, std::memory_order_relaxed);
    RuxSceneItemChanged(item);
}

RuxSceneCamera* RuxSceneItemGetCamera(const RuxSceneItem* item)
{
    return item->camera.load(std::memory_order_relaxed);
}

void RuxSceneItemSetEventCallback(RuxSceneItem* item, RuxSceneItemEventCallback callback)
{
    item->eventCallback.store(callback, std::memory_order_relaxed);
}

void RuxSceneItemSetVisible(RuxSceneItem* item, bool visible)
{
    // The exchange tells whether the value really changed, so setting the same visibility again
    // requests no frame.
    if (item->visible.exchange(visible, std::memory_order_relaxed) != visible)
        RuxSceneItemChanged(item);
}

bool RuxSceneItemIsVisible(const RuxSceneItem* item)
{
    return item->visible.load(std::memory_order_relaxed);
}

void RuxSceneItemSetPickable(RuxSceneItem* item, bool pickable)
{
    item->pickable.store(pickable, std::memory_order_relaxed);
}

bool RuxSceneItemIsPickable(const RuxSceneItem* item)
{
    return item->pickable.load(std::memory_order_relaxed);
}

void RuxSceneItemAttach(RuxSceneItem* item, RuxScene* scene)
{
    // The scene is stored before the hook runs, so a change reported from within the hook already
    // reaches the scene.
    item->scene.store(scene, std::memory_order_release);
    if (item->ops->attach)
        item->ops->attach(item, scene);
    RuxSceneInvalidate(scene);
}

// Runs in the reverse order of RuxSceneItemAttach: the hook still finds the item's scene set, and
// only then is it cleared. The redraw is requested on the argument, since the item no longer knows
// its scene by then.
void RuxSceneItemDetach(RuxSceneItem* item, RuxScene* scene)
{
    if (item->ops->detach)
        item->ops->detach(item, scene);
    item->scene.store(nullptr, std::memory_order_release);
    RuxSceneInvalidate(scene);
}

// Requests a redraw of the whole window. On an item that is in no scene this does nothing;
// attaching it later requests a frame anyway.
void RuxSceneItemChanged(RuxSceneItem* item)
{
    if (RuxScene* scene = item->scene.load(std::memory_order_acquire))
        RuxSceneInvalidate(scene);
}

// Like RuxSceneItemChanged but for a rectangle in window pixels, with its origin at the bottom
// left as glScissor takes it. A null area stands for the whole window.
void RuxSceneItemChangedArea(RuxSceneItem* item, const RuxSceneArea* area)
{
    if (RuxScene* scene = item->scene.load(std::memory_order_acquire))
        RuxSceneInvalidateArea(scene, area);
}

// An invisible item is skipped, and with an invisible group its whole subtree, as GroupPrepare is
// then not reached.
void RuxSceneItemPrepare(RuxSceneItem* item, RuxScene* scene)
{
    if (item->ops->prepare && RuxSceneItemIsVisible(item))
        item->ops->prepare(item, scene);
}

void RuxSceneItemRender(RuxSceneItem* item, RuxScene* scene)
{
    if (RuxSceneItemIsVisible(item))
        item->ops->render(item, scene);
}

// The segment runs from p0 to p1 in the item's own coordinates. On entry t is the position of the
// nearest hit so far, as a fraction of the segment; path is where the ids below this item are
// written.
bool RuxSceneItemHitTest(RuxSceneItem* item, RuxScene* scene, const float* p0, const float* p1,
                         float* t, RuxSceneItemId* path, RuxSceneItemId* pathEnd)
{
    if (!RuxSceneItemIsVisible(item) || !RuxSceneItemIsPickable(item))
        return false;
    return item->ops->hitTest(item, scene, p0, p1, t, path, pathEnd);
}

bool RuxSceneItemDispatchEvent(RuxSceneItem* item, const RuxSceneItemId* pathBegin,
                               const RuxSceneItemId* pathEnd, void* data, void* userData)
{
    return item->ops->event(item, pathBegin, pathEnd, data, userData);
}

// Ends the way down the path: a leaf has no children, so the remaining ids are ignored. It returns
// true even when no callback is set, because the item was found.
bool RuxSceneItemLeafEvent_(RuxSceneItem* item, const RuxSceneItemId*, const RuxSceneItemId*,
                            void* data, void* userData)
{
    if (RuxSceneItemEventCallback callback = item->eventCallback.load(std::memory_order_relaxed))
        callback(item, data, userData);
    return true;
}

// Intersects the segment with the plane z = planeZ, accepting only hits nearer than t. From z 1 to
// z -1 with t = 1, the plane z = 0 gives dz = -2, d = -1 and a hit at 0.5. With t now 0.5, the
// plane z = 0.5 still passes (0.25), while another plane at z = 0 does not, so of equal hits the
// first one tested stays.
bool RuxSceneIntersectPlane_(const float* p0, const float* p1, double planeZ, float t, float* tOut,
                             double* x, double* y)
{
    const double dz = double(p1[2]) - p0[2];
    const double d = planeZ - p0[2];
    // A segment parallel to the plane has no single hit point, and the division below would have a
    // zero divisor.
    if (dz == 0.0)
        return false;
    // Tests the range before dividing, with the signs turned round for a falling segment. The
    // start point counts as a hit, the point at t does not. Written as a negated condition, it
    // also turns away NaN.
    if (dz > 0.0 ? !(0.0 <= d && d < t * dz) : !(t * dz < d && d <= 0.0))
        return false;
    const double hit = d / dz;
    *tOut = float(hit);
    *x = p0[0] + hit * (double(p1[0]) - p0[0]);
    *y = p0[1] + hit * (double(p1[1]) - p0[1]);
    return true;
}

// ---- Group ----

RuxSceneItemIndex* RuxSceneItemIndexConstruct(RuxSceneItemIndex* index)
{
    index->item = nullptr;
    index->position.link = nullptr;
    return index;
}

RuxSceneItemIndex* RuxSceneItemIndexConstructCopy(RuxSceneItemIndex* index,
                                                  const RuxSceneItemIndex* other)
{
    *index = *other;
    return index;
}

RuxSceneItemIndex* RuxSceneItemIndexAssign(RuxSceneItemIndex* index, const RuxSceneItemIndex* other)
{
    *index = *other;
    return index;
}

void RuxSceneItemIndexDestruct(RuxSceneItemIndex*) {}

bool RuxSceneItemIndexEqual(const RuxSceneItemIndex* a, const RuxSceneItemIndex* b)
{
    // Compares the list position as well as the item: two entries are equal only when they name
    // the same node in a children list.
    return a->item == b->item && a->position.link == b->position.link;
}

// Orders by address, through integers because comparing unrelated pointers with < gives no
// dependable order. The order means nothing beyond being consistent while the program runs.
bool RuxSceneItemIndexLess(const RuxSceneItemIndex* a, const RuxSceneItemIndex* b)
{
    if (a->item != b->item)
        return reinterpret_cast<uintptr_t>(a->item) < reinterpret_cast<uintptr_t>(b->item);
    return reinterpret_cast<uintptr_t>(a->position.link) <
           reinterpret_cast<uintptr_t>(b->position.link);
}

bool RuxSceneItemIndexSwap(RuxSceneItemIndex* a, RuxSceneItemIndex* b)
{
    const RuxSceneItemIndex t = *a;
    *a = *b;
    *b = t;
    return true;
}

namespace
{
RuxSceneItem* ChildAt(RuxListIteratorT<RuxVoidPtr> it)
{
    return static_cast<RuxSceneItem*>(*RuxListIteratorValue(it));
}

// Passes the scene on to the children; a nested group does the same for its own. The children's
// attach hooks run with this group's mutex held.
void GroupAttach(RuxSceneItem* item, RuxScene* scene)
{
    // The cast relies on item being the first member of RuxSceneGroup; the other group functions
    // rely on it too.
    auto* g = reinterpret_cast<RuxSceneGroup*>(item);
    RuxMutexGuard lock(&g->mutex);
    // Remembered so that RuxSceneGroupAdd can attach children that arrive later.
    g->scene = scene;
    for (auto it = RuxListBegin(&g->children); !RuxListIteratorEqual(it, RuxListEnd(&g->children));
         it = RuxListIteratorNext(it))
        RuxSceneItemAttach(ChildAt(it), scene);
}

void GroupDetach(RuxSceneItem* item, RuxScene* scene)
{
    auto* g = reinterpret_cast<RuxSceneGroup*>(item);
    RuxMutexGuard lock(&g->mutex);
    for (auto it = RuxListBegin(&g->children); !RuxListIteratorEqual(it, RuxListEnd(&g->children));
         it = RuxListIteratorNext(it))
        RuxSceneItemDetach(ChildAt(it), scene);
    g->scene = nullptr;
}

// Children are drawn in the order in which they were added, so without a depth test a later one
// covers an earlier one. The mutex is held throughout, which keeps the list fixed and makes
// RuxSceneGroupRemove wait for the drawing to end.
void GroupRender(RuxSceneItem* item, RuxScene* scene)
{
    auto* g = reinterpret_cast<RuxSceneGroup*>(item);
    RuxMutexGuard lock(&g->mutex);
    for (auto it = RuxListBegin(&g->children); !RuxListIteratorEqual(it, RuxListEnd(&g->children));
         it = RuxListIteratorNext(it))
    {
        RuxSceneItem* child = ChildAt(it);
        // Read once into a local: if another thread sets a different camera during the drawing,
        // begin and end still go to the same one and the matrix stack stays balanced.
        RuxSceneCamera* camera = RuxSceneItemGetCamera(child);
        if (camera)
            RuxSceneCameraBegin(camera, scene);
        RuxSceneItemRender(child, scene);
        if (camera)
            RuxSceneCameraEnd(camera, scene);
    }
}

void GroupPrepare(RuxSceneItem* item, RuxScene* scene)
{
    auto* g = reinterpret_cast<RuxSceneGroup*>(item);
    RuxMutexGuard lock(&g->mutex);
    for (auto it = RuxListBegin(&g->children); !RuxListIteratorEqual(it, RuxListEnd(&g->children));
         it = RuxListIteratorNext(it))
        RuxSceneItemPrepare(ChildAt(it), scene);
}

// Tests each child and leaves the id of the last one that reported a hit in path[0], with the ids
// below it from path[1] on. All children share t, so a later child should answer true only for a
// nearer hit, as RuxSceneIntersectPlane_ does.
bool GroupHitTest(RuxSceneItem* item, RuxScene* scene, const float* p0, const float* p1, float* t,
                  RuxSceneItemId* path, RuxSceneItemId* pathEnd)
{
    // The path has no room for a child's id below this group: the pick is refused.
    if (path >= pathEnd)
        return false;
    auto* g = reinterpret_cast<RuxSceneGroup*>(item);
    RuxMutexGuard lock(&g->mutex);
    bool hit = false;
    for (auto it = RuxListBegin(&g->children); !RuxListIteratorEqual(it, RuxListEnd(&g->children));
         it = RuxListIteratorNext(it))
    {
        RuxSceneItem* child = ChildAt(it);
        float q0[3], q1[3];
        const float* a = p0;
        const float* b = p1;
        if (RuxSceneCamera* camera = RuxSceneItemGetCamera(child))
        {
            // Drawing multiplies by the camera's matrix, so the test takes the segment back
            // through the inverse. Both ends go through the same affine map, which keeps fractions
            // along the segment: a hit at t = 0.5 in the child's space is at 0.5 outside too, and
            // children with different cameras can be compared.
            RuxSceneCameraUnproject(camera, p0, q0);
            RuxSceneCameraUnproject(camera, p1, q1);
            a = q0;
            b = q1;
        }
        // After a group was hit, a nearer leaf replaces only path[0] and the old deeper ids stay
        // behind it. That does no harm, as RuxSceneItemLeafEvent_ does not read them.
        if (RuxSceneItemHitTest(child, scene, a, b, t, path + 1, pathEnd))
        {
            path[0] = child->id;
            hit = true;
        }
    }
    return hit;
}

// Takes one id off the path and forwards the event to that child. An id that is not in the group,
// for instance because the item was removed after the hit test, ends the dispatch with false.
bool GroupEvent(RuxSceneItem* item, const RuxSceneItemId* pathBegin, const RuxSceneItemId* pathEnd,
                void* data, void* userData)
{
    if (pathBegin == pathEnd)
        return false;
    auto* g = reinterpret_cast<RuxSceneGroup*>(item);
    RuxSceneItem* child = nullptr;
    {
        // The lock covers only the lookup, so this group's mutex is free while the callback runs
        // and the callback may add or remove items here. The child itself is not held: it must
        // stay alive until the dispatch returns.
        RuxMutexGuard lock(&g->mutex);
        auto it = RuxUnordered_RuxSceneItemId__RuxSceneItemIndexFind(&g->index, pathBegin);
        if (!RuxUnorderedMapIteratorEqual(
                it, RuxUnordered_RuxSceneItemId__RuxSceneItemIndexEnd(&g->index)))
            child = RuxUnorderedMapIteratorContentOf(it)->second.item;
    }
    if (!child)
        return false;
    return RuxSceneItemDispatchEvent(child, pathBegin + 1, pathEnd, data, userData);
}

const RuxSceneItemOps kGroupOps = {GroupAttach,  GroupDetach, GroupRender,
                                   GroupHitTest, GroupEvent,  GroupPrepare};
}  // namespace

// Builds the mutex, then the index, then the list, and undoes the earlier steps when one fails; on
// null there is nothing left to destruct.
RuxSceneGroup* RuxSceneGroupConstruct(RuxSceneGroup* group, RuxAllocator* allocator)
{
    if (!RuxMutexConstruct(&group->mutex))
        return nullptr;
    if (!RuxUnordered_RuxSceneItemId__RuxSceneItemIndexConstruct(&group->index, RuxSceneItemIdHash,
                                                                 8, allocator, allocator))
    {
        RuxMutexDestruct(&group->mutex);
        return nullptr;
    }
    RuxListConstructDefault(&group->children, allocator);
    group->scene = nullptr;
    RuxSceneItemConstruct(&group->item, &kGroupOps);
    return group;
}

// Frees only the group's own bookkeeping. The list holds bare pointers, so the children are
// neither detached nor destroyed here and stay with their owners.
void RuxSceneGroupDestruct(RuxSceneGroup* group)
{
    RuxListDestruct(&group->children);
    RuxUnordered_RuxSceneItemId__RuxSceneItemIndexDestruct(&group->index);
    RuxMutexDestruct(&group->mutex);
    RuxSceneItemDestruct(&group->item);
}

// Appends the item unless it is already in the group. The index (id to list position) and the
// children list are changed under one lock, so they hold the same items whenever the mutex is
// free. The group does not take ownership: the item must live until it is removed.
bool RuxSceneGroupAdd(RuxSceneGroup* group, RuxSceneItem* item)
{
    RuxMutexGuard lock(&group->mutex);
    RuxPair_RuxSceneItemId__RuxSceneItemIndex entry;
    entry.first = item->id;
    RuxSceneItemIndexConstruct(&entry.second);
    // Inserted with a null item first, so that the entry found afterwards tells a new id from a
    // known one.
    auto inserted = RuxUnordered_RuxSceneItemId__RuxSceneItemIndexInsert(&group->index, &entry);
    if (RuxListIteratorIsNull(inserted.position))
        return false;
    RuxSceneItemIndex* index = &RuxUnorderedMapIteratorContentOf(inserted.position)->second;
    // A filled entry means that this item was added before; it keeps its place in the drawing
    // order.
    if (index->item)
        return false;
    RuxVoidPtr child = item;
    auto position = RuxListInsert(&group->children, RuxListEnd(&group->children), &child);
    if (RuxListIteratorIsNull(position))
    {
        // Without this, the half-filled entry would stay in the index with no node in the list.
        RuxUnordered_RuxSceneItemId__RuxSceneItemIndexErase(&group->index, inserted.position);
        return false;
    }
    index->item = item;
    index->position = position;
    // Done under the lock, so the group cannot gain or lose its scene between the check and the
    // attach. A group outside a scene leaves this to GroupAttach.
    if (group->scene)
        RuxSceneItemAttach(item, group->scene);
    return true;
}

// Does nothing for an item that is not a child. It waits for a drawing of this group that is in
// progress; once it returns, later frames no longer reach the item through this group. The item is
// not destroyed.
void RuxSceneGroupRemove(RuxSceneGroup* group, RuxSceneItem* item)
{
    RuxMutexGuard lock(&group->mutex);
    auto it = RuxUnordered_RuxSceneItemId__RuxSceneItemIndexFind(&group->index, &item->id);
    if (RuxUnorderedMapIteratorEqual(
            it, RuxUnordered_RuxSceneItemId__RuxSceneItemIndexEnd(&group->index)))
        return;
    RuxSceneItemIndex* index = &RuxUnorderedMapIteratorContentOf(it)->second;
    if (index->item != item)
        return;
    // The stored position spares a search through the children. It must be used before the index
    // entry goes, because index points into that entry.
    RuxListErase(&group->children, index->position);
    RuxUnordered_RuxSceneItemId__RuxSceneItemIndexErase(&group->index, it);
    if (group->scene)
        RuxSceneItemDetach(item, group->scene);
}

// ---- Cameras ----

namespace
{
// The inverse is computed when the camera is set up or changed, not at each pick, so the two
// matrices must be replaced together; BuildTransform does that.
struct Transform
{
    RuxMatrix4 matrix;
    RuxMatrix4 inverse;
};

struct Rotation
{
    float center[3];
    float axis[3];
    // False stands for angle 0: both matrices are then left unused, whatever they hold.
    bool active;
    RuxMatrix4 forward;
    RuxMatrix4 inverse;
};

// Pushes the current matrix multiplied by m. Each camera's begin must push exactly once, because
// the shared PopCamera pops once.
void PushCurrentTimes(RuxScene* scene, const RuxMatrix4* m)
{
    RuxSceneImplPushMultMatrix(scene->impl, RuxMatrix4GetDataConst(m));
}

void PopCamera(RuxSceneCamera*, RuxScene* scene)
{
    RuxSceneImplPopMatrix(scene->impl);
}

void LookAtBegin(RuxSceneCamera* camera, RuxScene* scene)
{
    PushCurrentTimes(scene, RuxLookAtGetMatrix(static_cast<RuxLookAt*>(camera->data)));
}

void LookAtUnproject(RuxSceneCamera* camera, const float* in, float* out)
{
    RuxMatrix4TransformPoint(RuxLookAtGetInverse(static_cast<RuxLookAt*>(camera->data)), in, out);
}

void TransformBegin(RuxSceneCamera* camera, RuxScene* scene)
{
    PushCurrentTimes(scene, &static_cast<Transform*>(camera->data)->matrix);
}

void TransformUnproject(RuxSceneCamera* camera, const float* in, float* out)
{
    RuxMatrix4TransformPoint(&static_cast<Transform*>(camera->data)->inverse, in, out);
}

// An inactive rotation still pushes an unchanged copy, so that the pop in PopCamera has its
// partner.
void RotationBegin(RuxSceneCamera* camera, RuxScene* scene)
{
    auto* r = static_cast<Rotation*>(camera->data);
    if (r->active)
        PushCurrentTimes(scene, &r->forward);
    else
        RuxSceneImplPushMatrix(scene->impl);
}

void RotationUnproject(RuxSceneCamera* camera, const float* in, float* out)
{
    auto* r = static_cast<Rotation*>(camera->data);
    if (r->active)
    {
        RuxMatrix4TransformPoint(&r->inverse, in, out);
        return;
    }
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
}

const RuxSceneCameraOps kLookAtOps = {LookAtBegin, PopCamera, LookAtUnproject};
const RuxSceneCameraOps kTransformOps = {TransformBegin, PopCamera, TransformUnproject};
const RuxSceneCameraOps kRotationOps = {RotationBegin, PopCamera, RotationUnproject};

// Allocates the camera's private data as raw memory of the size of T; the caller must fill it in.
// On failure null is returned, and the ops and allocator are not set.
template <typename T>
RuxSceneCamera* ConstructCamera(RuxSceneCamera* camera, RuxAllocator* allocator,
                                const RuxSceneCameraOps* ops)
{
    camera->data = RuxAllocatorAllocate(allocator, sizeof(T));
    if (!camera->data)
        return nullptr;
    camera->ops = ops;
    camera->allocator = allocator;
    return camera;
}

// T must be the type the camera was constructed with, since the size goes back to the allocator.
// No destructor of T runs, which is why RuxSceneLookAtDestruct destructs its RuxLookAt first.
template <typename T>
void DestructCamera(RuxSceneCamera* camera)
{
    RuxAllocatorDeallocate(camera->allocator, camera->data, sizeof(T));
    camera->data = nullptr;
}

// Builds a 4x4 column-major matrix from a translation and nine column-major values: linear[3], the
// top of the second column, lands in m[4]. The identity laid down first supplies the bottom row 0
// 0 0 1. Picking uses the inverse, so linear has to be invertible for hits to be found.
void BuildTransform(Transform* t, double x, double y, double z, const double* linear)
{
    RuxMatrix4ConstructIdentity(&t->matrix);
    float* m = RuxMatrix4GetData(&t->matrix);
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row) m[column * 4 + row] = float(linear[column * 3 + row]);
    m[12] = float(x);
    m[13] = float(y);
    m[14] = float(z);
    RuxMatrix4ConstructCopy(&t->inverse, &t->matrix);
    RuxMatrix4Invert(&t->inverse);
}
}  // namespace

RuxSceneCamera* RuxSceneLookAtConstruct(RuxSceneCamera* camera, RuxAllocator* allocator,
                                        double eyeX, double eyeY, double eyeZ, double centerX,
                                        double centerY, double centerZ, double upX, double upY,
                                        double upZ)
{
    if (!ConstructCamera<RuxLookAt>(camera, allocator, &kLookAtOps))
        return nullptr;
    RuxLookAtConstruct(static_cast<RuxLookAt*>(camera->data), float(eyeX), float(eyeY), float(eyeZ),
                       float(centerX), float(centerY), float(centerZ), float(upX), float(upY),
                       float(upZ));
    return camera;
}

void RuxSceneLookAtDestruct(RuxSceneCamera* camera)
{
    RuxLookAtDestruct(static_cast<RuxLookAt*>(camera->data));
    DestructCamera<RuxLookAt>(camera);
}

// Changes only the camera's data and requests no frame, as do the other camera setters. Call
// RuxSceneItemChanged on an item that uses the camera to have the new view drawn.
void RuxSceneLookAtSetEye(RuxSceneCamera* camera, double x, double y, double z)
{
    RuxLookAtSetEye(static_cast<RuxLookAt*>(camera->data), float(x), float(y), float(z));
}

void RuxSceneLookAtSetCenter(RuxSceneCamera* camera, double x, double y, double z)
{
    RuxLookAtSetCenter(static_cast<RuxLookAt*>(camera->data), float(x), float(y), float(z));
}

void RuxSceneLookAtSetUp(RuxSceneCamera* camera, double x, double y, double z)
{
    RuxLookAtSetUp(static_cast<RuxLookAt*>(camera->data), float(x), float(y), float(z));
}

RuxSceneCamera* RuxSceneTransformConstruct(RuxSceneCamera* camera, RuxAllocator* allocator,
                                           double x, double y, double z, const double* linear)
{
    if (!ConstructCamera<Transform>(camera, allocator, &kTransformOps))
        return nullptr;
    BuildTransform(static_cast<Transform*>(camera->data), x, y, z, linear);
    return camera;
}

void RuxSceneTransformDestruct(RuxSceneCamera* camera)
{
    DestructCamera<Transform>(camera);
}

void RuxSceneTransformSetTranslation(RuxSceneCamera* camera, double x, double y, double z)
{
    auto* t = static_cast<Transform*>(camera->data);
    const float* m = RuxMatrix4GetDataConst(&t->matrix);
    // Copied out first, because BuildTransform overwrites the matrix that m points into. The copy
    // skips m[3], m[7] and m[11], the bottom row.
    const double linear[9] = {m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]};
    BuildTransform(t, x, y, z, linear);
}

void RuxSceneTransformSetLinear(RuxSceneCamera* camera, const double* linear)
{
    auto* t = static_cast<Transform*>(camera->data);
    const float* m = RuxMatrix4GetDataConst(&t->matrix);
    // The old translation is passed by value, so it survives the rebuilding of the matrix.
    BuildTransform(t, m[12], m[13], m[14], linear);
}

RuxSceneCamera* RuxSceneRotationConstruct(RuxSceneCamera* camera, RuxAllocator* allocator,
                                          double centerX, double centerY, double centerZ,
                                          double axisX, double axisY, double axisZ)
{
    if (!ConstructCamera<Rotation>(camera, allocator, &kRotationOps))
        return nullptr;
    auto* r = static_cast<Rotation*>(camera->data);
    r->center[0] = float(centerX);
    r->center[1] = float(centerY);
    r->center[2] = float(centerZ);
    r->axis[0] = float(axisX);
    r->axis[1] = float(axisY);
    r->axis[2] = float(axisZ);
    // A new rotation starts at angle 0 and leaves its item unturned until RuxSceneRotationSetAngle
    // is called.
    r->active = false;
    RuxMatrix4ConstructIdentity(&r->forward);
    RuxMatrix4ConstructIdentity(&r->inverse);
    return camera;
}

void RuxSceneRotationDestruct(RuxSceneCamera* camera)
{
    DestructCamera<Rotation>(camera);
}

// Sets the absolute angle; calls do not add up, because both matrices are built anew from the
// center and the axis.
void RuxSceneRotationSetAngle(RuxSceneCamera* camera, double angle)
{
    auto* r = static_cast<Rotation*>(camera->data);
    // Angle 0 needs no matrix, and switching the rotation off spares the multiplication in drawing
    // and picking.
    if (angle == 0.0)
    {
        r->active = false;
        return;
    }
    RuxRotation rotation;
    RuxRotationConstruct(&rotation, float(angle), r->axis[0], r->axis[1], r->axis[2]);
    const float* c = r->center;
    // Moves the center to the origin, turns, and moves it back; the matrices apply from right to
    // left. A half turn about z around (2, 0, 0) takes (3, 0, 0) to (1, 0, 0), then (-1, 0, 0),
    // then (1, 0, 0). The inverse has the same frame around the opposite turn.
    RuxMatrix4ConstructTranslation(&r->forward, c[0], c[1], c[2]);
    RuxMatrix4MultiplyInPlace(&r->forward, RuxRotationGetMatrix(&rotation));
    RuxMatrix4Translate(&r->forward, -c[0], -c[1], -c[2]);
    RuxMatrix4ConstructTranslation(&r->inverse, c[0], c[1], c[2]);
    RuxMatrix4MultiplyInPlace(&r->inverse, RuxRotationGetInverse(&rotation));
    RuxMatrix4Translate(&r->inverse, -c[0], -c[1], -c[2]);
    RuxRotationDestruct(&rotation);
    r->active = true;
}

void RuxSceneCameraBegin(RuxSceneCamera* camera, RuxScene* scene)
{
    camera->ops->begin(camera, scene);
}

void RuxSceneCameraEnd(RuxSceneCamera* camera, RuxScene* scene)
{
    camera->ops->end(camera, scene);
}

void RuxSceneCameraUnproject(RuxSceneCamera* camera, const float* in, float* out)
{
    camera->ops->unproject(camera, in, out);
}

// ---- Scene ----

RuxScene* RuxSceneConstructEx(RuxScene* scene, const RuxWindowId* window, uint32_t width,
                              uint32_t height, const RuxSceneConfig* config, void* userData,
                              RuxAllocator* allocator)
{
    // A null config is allowed and gives the default rate. Each failure below destructs what was
    // built before it, so after a null result there is nothing to clean up.
    const uint32_t frameRate = config && config->frameRate != 0 ? config->frameRate : 60;
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    if (!RuxMutexConstruct(&scene->mutex))
        return nullptr;
    if (!RuxPlainMutexConstruct(&scene->areaMutex))
    {
        RuxMutexDestruct(&scene->mutex);
        return nullptr;
    }
    scene->backgroundColor.store(0, std::memory_order_relaxed);
    scene->window.value = window ? window->value : 0;
    if (!RuxSceneGroupConstruct(&scene->root, allocator))
    {
        RuxPlainMutexDestruct(&scene->areaMutex);
        RuxMutexDestruct(&scene->mutex);
        return nullptr;
    }
    scene->width = width;
    scene->height = height;
    scene->viewportChanged = true;
    scene->threadState = 0;
    scene->frameNumber = 0;
    scene->windowFrames = 0;
    scene->windowPixels = 0;
    scene->pacingBase = now;
    scene->lastReport = now;
    // Integer nanoseconds per tick: 60 frames a second give 16666666.
    scene->framePeriod = kSecond / frameRate;
    scene->frameCallback.store(nullptr, std::memory_order_relaxed);
    scene->userData = userData;
    scene->allocator = allocator;
    scene->viewWidth.store(1.0, std::memory_order_relaxed);
    scene->viewHeight.store(1.0, std::memory_order_relaxed);
    scene->nearValue.store(-1.0, std::memory_order_relaxed);
    scene->farValue.store(1.0, std::memory_order_relaxed);
    scene->fit.store(true, std::memory_order_relaxed);
    scene->orthographic.store(true, std::memory_order_relaxed);
    scene->depthTest.store(false, std::memory_order_relaxed);
    scene->halfWidth.store(0.5, std::memory_order_relaxed);
    scene->halfHeight.store(0.5, std::memory_order_relaxed);
    scene->frameWidth.store(width, std::memory_order_relaxed);
    scene->frameHeight.store(height, std::memory_order_relaxed);
    // The first tick draws.
    scene->changes.store(1, std::memory_order_relaxed);
    scene->drawnChanges = 0;
    scene->framesDrawn.store(0, std::memory_order_relaxed);
    scene->areaChanged = false;
    scene->changedArea = {0, 0, 0, 0};
    scene->drawnArea = {0, 0, 0, 0};
    scene->partsDrawn.store(0, std::memory_order_relaxed);
    // Comes after the other fields have their values, since it is handed the scene itself.
    scene->impl = RuxSceneImplCreate(scene, &scene->window, config, allocator);
    if (!scene->impl)
    {
        RuxSceneGroupDestruct(&scene->root);
        RuxPlainMutexDestruct(&scene->areaMutex);
        RuxMutexDestruct(&scene->mutex);
        return nullptr;
    }
    // Gives the root group its scene, so from now on RuxSceneAddItem attaches an item at once.
    RuxSceneItemAttach(&scene->root.item, scene);
    return scene;
}

RuxScene* RuxSceneConstruct(RuxScene* scene, const RuxWindowId* window, uint32_t width,
                            uint32_t height, void* userData, RuxAllocator* allocator)
{
    return RuxSceneConstructEx(scene, window, width, height, nullptr, userData, allocator);
}

// The order matters: the thread is joined first so that nothing draws any more, then the items are
// detached while the implementation still exists, and the locks go last. The items themselves are
// left to their owners.
void RuxSceneDestruct(RuxScene* scene)
{
    RuxSceneStop(scene);
    RuxSceneItemDetach(&scene->root.item, scene);
    RuxOpenGlSceneFreeFonts(scene->impl);
    RuxSceneImplDestroy(scene->impl, scene->allocator);
    scene->impl = nullptr;
    RuxSceneGroupDestruct(&scene->root);
    RuxPlainMutexDestruct(&scene->areaMutex);
    RuxMutexDestruct(&scene->mutex);
}

namespace
{
enum FrameOutcome
{
    // Updating the context failed; the frame was given up before drawing, and the rectangle is not
    // set.
    kFailed,
    // Nothing was drawn, so the window keeps the picture it has.
    kSkipped,
    kDrawn,      // the whole window: swap
    kDrawnPart,  // *part only: present that rectangle
};
FrameOutcome RenderFrame(RuxScene* scene, bool force, bool onlyChanged, RuxSceneArea* part);

// Shows what RenderFrame drew, with its context current.
void Present(RuxOpenGlContext* context, FrameOutcome outcome, const RuxSceneArea& part)
{
    // After a swap the content of the back buffer is undefined, so a partly drawn frame must not
    // be swapped: only its rectangle holds a valid picture. The part is taken by reference because
    // callers fill it through RenderFrame in the same argument list; a copy could be made before
    // it is written.
    if (outcome == kDrawn)
        RuxOpenGlContextSwapBuffers(context);
    else if (outcome == kDrawnPart)
        RuxOpenGlContextCopySubBuffer(context, part.x0, part.y0, part.x1 - part.x0,
                                      part.y1 - part.y0);
}

// Keeps the context current for its whole life and draws until the state is no longer 1. The state
// is checked under the mutex between ticks, so RuxSceneStop waits for the current tick, including
// its sleep in Pace.
intptr_t SceneThread(RuxThread*, void* argument)
{
    auto* scene = static_cast<RuxScene*>(argument);
    RuxOpenGlContext* context = RuxOpenGlSceneGetContext(scene->impl);
    if (!RuxOpenGlContextMakeCurrent(context))
        return 0;
    for (;;)
    {
        {
            RuxMutexGuard lock(&scene->mutex);
            if (scene->threadState != 1)
                break;
        }
        RuxSceneArea part;
        Present(context, RenderFrame(scene, false, true, &part), part);
    }
    RuxOpenGlContextReleaseCurrent(context);
    return 0;
}

// Sleeps until the next tick is due and logs the rates about every three seconds. At 60 a second,
// a tick that took 5 ms moves the base on by 16666666 ns and sleeps until then, so small delays do
// not add up.
void Pace(RuxScene* scene)
{
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    const RuxTime elapsed = now - scene->pacingBase;
    if (scene->framePeriod > elapsed)
    {
        scene->pacingBase += scene->framePeriod;
        RuxThreadSleepUntil(scene->pacingBase);
    }
    else
    {
        // The tick took a full period or longer: the schedule starts afresh from now, so lost time
        // is not made up by a burst of ticks.
        scene->pacingBase = now;
    }
    const RuxTime sinceReport = now - scene->lastReport;
    if (sinceReport > kReportInterval)
    {
        // Multiplied in 64 bits, as the frame count times a billion soon passes 32. 150 frames in
        // 5 seconds give 150 * 10^9 / (5 * 10^9) = 30.
        const uint32_t fps = uint32_t(uint64_t(scene->windowFrames) * kSecond / sinceReport);
        const uint32_t pps = uint32_t(uint64_t(scene->windowPixels) * kSecond / sinceReport);
        RUX_LOG(RUX_LOG_INFO, g_ruxUiLogCategory, "FPS: %u, PPS: %u", fps, pps);
        scene->windowFrames = 0;
        scene->windowPixels = 0;
        scene->lastReport = now;
    }
}

void DrainGlErrors()
{
    // A lost context answers the same error forever; the cap keeps a frame finite.
    for (int i = 0; i < 32; ++i)
    {
        // Each call returns one recorded error and clears it, hence the loop.
        const GLenum code = glGetError();
        if (code == GL_NO_ERROR)
            return;
        RUX_LOG(RUX_LOG_ERROR, g_ruxUiLogCategory, "OpenGL error %d. (%s)", int(code),
                reinterpret_cast<const char*>(gluErrorString(code)));
    }
}

// part: the rectangle to draw, or null for the whole window.
void DrawFrame(RuxScene* scene, const RuxSceneArea* part)
{
    // Runs under the scene mutex with the context current. The first frame sets up the GL state
    // here, not at construction, because that needs a current context; RuxSceneReset clears the
    // flag to have it done again.
    RuxSceneImpl* impl = scene->impl;
    if (!impl->initialised)
    {
        RuxSceneImplInit(impl);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glPolygonOffset(-1.0f, -1.0f);
        impl->initialised = true;
    }
    RuxOpenGlSceneDeletePending_(impl);
    // The clear and every item keep inside the part; the tree is drawn whole so that whatever
    // overlaps the part (a label on a picture, a picture on another) is drawn as before.
    if (part)
    {
        glEnable(GL_SCISSOR_TEST);
        glScissor(part->x0, part->y0, part->x1 - part->x0, part->y1 - part->y0);
    }
    const uint32_t color = scene->backgroundColor.load(std::memory_order_relaxed);
    glClearColor(float((color >> 16) & 0xFF) / 255.0f, float((color >> 8) & 0xFF) / 255.0f,
                 float(color & 0xFF) / 255.0f, 1.0f);
    if (scene->depthTest.load(std::memory_order_relaxed))
    {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Less-or-equal lets an item drawn later cover an earlier one at the same depth, the same
        // order as without a depth test.
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_DEPTH_TEST);
    }
    else
    {
        glClear(GL_COLOR_BUFFER_BIT);
    }
    double halfWidth, halfHeight;
    RuxSceneComputeExtents_(scene->width, scene->height,
                            scene->viewWidth.load(std::memory_order_relaxed),
                            scene->viewHeight.load(std::memory_order_relaxed),
                            scene->fit.load(std::memory_order_relaxed), &halfWidth, &halfHeight);
    // Published for RuxScenePick, which thus works with the size and extents of the last drawn
    // frame, the picture the user sees, and not with a size set since.
    scene->halfWidth.store(halfWidth, std::memory_order_relaxed);
    scene->halfHeight.store(halfHeight, std::memory_order_relaxed);
    scene->frameWidth.store(scene->width, std::memory_order_relaxed);
    scene->frameHeight.store(scene->height, std::memory_order_relaxed);
    RuxSceneImplInitFrame(impl);
    RuxSceneItemRender(&scene->root.item, scene);
    // Both states are switched off again so that the next frame starts from a known point: a
    // scissor left on would also cut off the clear of a whole frame.
    glDisable(GL_DEPTH_TEST);
    if (part)
        glDisable(GL_SCISSOR_TEST);
    DrainGlErrors();
}
}  // namespace

// Starts the drawing thread. If it is already running, nothing happens and the result is true; on
// failure the state is 0 again and the call can be repeated.
bool RuxSceneStart(RuxScene* scene)
{
    RuxMutexGuard lock(&scene->mutex);
    if (scene->threadState != 0)
        return true;
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    if (!RuxThreadConstruct(&scene->thread, "Scene", priority, 0, SceneThread, scene))
        return false;
    // What the window holds when drawing starts (or starts again) is not the scene's: the first
    // tick draws whatever changed before.
    RuxSceneInvalidate(scene);
    // Set before the thread starts. Its first check needs the mutex held here, so it sees either
    // 1, or 0 if starting failed.
    scene->threadState = 1;
    if (!RuxThreadStart(&scene->thread))
    {
        scene->threadState = 0;
        RuxThreadDestruct(&scene->thread);
        return false;
    }
    return true;
}

// Must not be called from the frame callback or an item hook on the scene's thread: the thread
// would wait for itself.
void RuxSceneStop(RuxScene* scene)
{
    {
        RuxMutexGuard lock(&scene->mutex);
        if (scene->threadState != 1)
            return;
        // State 2 makes a second stop return at once, so the thread is joined only once. The mutex
        // is released before the join because the thread needs it to finish its frame and read the
        // state.
        scene->threadState = 2;
    }
    RuxThreadJoin(&scene->thread);
    RuxThreadDestruct(&scene->thread);
    RuxMutexGuard lock(&scene->mutex);
    scene->threadState = 0;
}

void RuxSceneSetSize(RuxScene* scene, uint32_t width, uint32_t height)
{
    RuxMutexGuard lock(&scene->mutex);
    scene->width = width;
    scene->height = height;
    // Makes the next frame update the context and the viewport, on the thread that has the context
    // current.
    scene->viewportChanged = true;
    RuxSceneInvalidate(scene);
}

namespace
{
void SetProjection(RuxScene* scene, bool orthographic, bool fit, double viewWidth,
                   double viewHeight, double nearValue, double farValue)
{
    scene->fit.store(fit, std::memory_order_relaxed);
    scene->viewWidth.store(viewWidth, std::memory_order_relaxed);
    scene->viewHeight.store(viewHeight, std::memory_order_relaxed);
    scene->nearValue.store(nearValue, std::memory_order_relaxed);
    scene->farValue.store(farValue, std::memory_order_relaxed);
    scene->orthographic.store(orthographic, std::memory_order_relaxed);
    // The counter goes up last. Raised first, a frame could draw with the old values and record
    // the change as drawn, and the new ones would not show until something else changed.
    RuxSceneInvalidate(scene);
}
}  // namespace

void RuxSceneSetOrthographic(RuxScene* scene, bool fit, double viewWidth, double viewHeight,
                             double nearValue, double farValue)
{
    SetProjection(scene, true, fit, viewWidth, viewHeight, nearValue, farValue);
}

void RuxSceneSetPerspective(RuxScene* scene, bool fit, double viewWidth, double viewHeight,
                            double nearValue, double farValue)
{
    SetProjection(scene, false, fit, viewWidth, viewHeight, nearValue, farValue);
}

void RuxSceneSetBackgroundColor(RuxScene* scene, const RuxColor* color)
{
    scene->backgroundColor.store(PackColor(color), std::memory_order_relaxed);
    RuxSceneInvalidate(scene);
}

void RuxSceneSetDepthTest(RuxScene* scene, bool on)
{
    scene->depthTest.store(on, std::memory_order_relaxed);
    RuxSceneInvalidate(scene);
}

void RuxSceneSetFrameCallback(RuxScene* scene, RuxSceneFrameCallback callback)
{
    scene->frameCallback.store(callback, std::memory_order_relaxed);
}

bool RuxSceneAddItem(RuxScene* scene, RuxSceneItem* item)
{
    return RuxSceneGroupAdd(&scene->root, item);
}

void RuxSceneRemoveItem(RuxScene* scene, RuxSceneItem* item)
{
    RuxSceneGroupRemove(&scene->root, item);
}

// Finds half the visible width and height so that the view keeps its proportions. With fit the
// whole view is visible; without it the view fills the window and is cut. Window 800x600, view
// 2x1: 600 * 2 > 1 * 800, so the view is wider. With fit the half sizes are 1 and 1 * 600 / 800 =
// 0.75; without it 0.5 * 800 / 600 = 0.67 and 0.5. A zero window side gives 0 in place of a
// division by zero.
void RuxSceneComputeExtents_(uint32_t width, uint32_t height, double viewWidth, double viewHeight,
                             bool fit, double* halfWidth, double* halfHeight)
{
    const double w = width;
    const double h = height;
    const bool wider = h * viewWidth > viewHeight * w;
    if (wider == fit)
    {
        *halfWidth = viewWidth / 2;
        *halfHeight = w != 0 ? *halfWidth * h / w : 0.0;
    }
    else
    {
        *halfHeight = viewHeight / 2;
        *halfWidth = h != 0 ? *halfHeight * w / h : 0.0;
    }
}

// Turns a window position, in pixels from the top left, into a segment through the scene and sends
// data to the nearest item hit. It returns false if nothing was hit or the last frame had no size.
// The callback runs on the calling thread.
bool RuxScenePick(RuxScene* scene, int32_t x, int32_t y, void* data)
{
    const double halfWidth = scene->halfWidth.load(std::memory_order_relaxed);
    const double halfHeight = scene->halfHeight.load(std::memory_order_relaxed);
    const uint32_t width = scene->frameWidth.load(std::memory_order_relaxed);
    const uint32_t height = scene->frameHeight.load(std::memory_order_relaxed);
    if (width == 0 || height == 0)
        return false;
    // With width 800 and halfWidth 1, x = 0 gives -1 and x = 400 gives 0. The y axis is turned
    // round, because window rows count downwards and scene coordinates upwards.
    const double sceneX = x * (2 * halfWidth / width) - halfWidth;
    const double sceneY = halfHeight - y * (2 * halfHeight / height);
    const double nearValue = scene->nearValue.load(std::memory_order_relaxed);
    const double farValue = scene->farValue.load(std::memory_order_relaxed);
    const float p0[3] = {float(sceneX), float(sceneY), float(-nearValue)};
    float p1[3] = {p0[0], p0[1], float(-farValue)};
    if (!scene->orthographic.load(std::memory_order_relaxed))
    {
        // In perspective the line of sight starts at the eye, so the far point is the near point
        // scaled by far / near. With near 1 and far 10, (0.5, 0, -1) becomes (5, 0, -10). The near
        // value must not be zero here.
        const float s = float(farValue / nearValue);
        p1[0] = p0[0] * s;
        p1[1] = p0[1] * s;
        p1[2] = p0[2] * s;
    }
    float t = 1.0f;
    // Zero-filled: item ids start at 1, so an unused entry names no item.
    RuxSceneItemId path[RUX_SCENE_PICK_PATH_SIZE] = {};
    if (!RuxSceneItemHitTest(&scene->root.item, scene, p0, p1, &t, path,
                             path + RUX_SCENE_PICK_PATH_SIZE))
        return false;
    return RuxSceneItemDispatchEvent(&scene->root.item, path, path + RUX_SCENE_PICK_PATH_SIZE, data,
                                     scene->userData);
}

namespace
{
// The changed parts since the last drawn frame, cleared: false when none.
bool TakeChangedArea(RuxScene* scene, RuxSceneArea* area)
{
    // Copying and clearing under one lock means that an area reported meanwhile by another thread
    // is either in this copy or kept for the next frame.
    RuxLockGuard<RuxPlainMutex> lock(&scene->areaMutex);
    const bool changed = scene->areaChanged;
    *area = scene->changedArea;
    scene->areaChanged = false;
    return changed;
}

// Performs one tick: callback, prepare, drawing if needed, counting and pacing. The context must
// be current. With onlyChanged false the whole window is drawn even without a change; force also
// updates the context. The rectangle in part is set only when something was drawn.
FrameOutcome RenderFrame(RuxScene* scene, bool force, bool onlyChanged, RuxSceneArea* part)
{
    // Callback and prepare run before the scene mutex is taken, so the callback may call functions
    // such as RuxSceneSetSize. What they change is counted before the read below and appears in
    // this frame.
    if (RuxSceneFrameCallback callback = scene->frameCallback.load(std::memory_order_relaxed))
        callback(scene, scene->frameNumber, scene->userData);
    RuxSceneItemPrepare(&scene->root.item, scene);
    uint64_t pixels = 0;
    bool drawn = false;
    bool drawnPart = false;
    {
        RuxMutexGuard lock(&scene->mutex);
        // Read before drawing: a change made while the frame is drawn is drawn by the next one.
        const uint32_t changes = scene->changes.load(std::memory_order_acquire);
        RuxSceneArea area;
        const bool areaChanged = TakeChangedArea(scene, &area);
        // A part is enough only if areas alone were reported and the context can copy a rectangle
        // to the window. Any change counted by RuxSceneInvalidate or a new size asks for the whole
        // window, which covers the taken area as well.
        const bool whole = !onlyChanged || force || scene->viewportChanged ||
                           changes != scene->drawnChanges ||
                           !RuxOpenGlContextCanCopySubBuffer(RuxOpenGlSceneGetContext(scene->impl));
        const bool draw = whole || areaChanged;
        if (!whole)
        {
            // Limits the area to the window: {-5, 10, 50, 700} in 800x600 becomes {0, 10, 50,
            // 600}. An area wholly outside comes out empty and draws nothing.
            area.x0 = std::max(area.x0, 0);
            area.y0 = std::max(area.y0, 0);
            area.x1 = std::min(area.x1, int32_t(scene->width));
            area.y1 = std::min(area.y1, int32_t(scene->height));
        }
        if (draw && (whole || (area.x0 < area.x1 && area.y0 < area.y1)))
        {
            if (scene->viewportChanged || force)
            {
                // If this fails after a size change, viewportChanged and drawnChanges keep their
                // values, so the next tick tries again with the whole window.
                if (!RuxOpenGlContextUpdate(RuxOpenGlSceneGetContext(scene->impl)))
                    return kFailed;
                glViewport(0, 0, GLsizei(scene->width), GLsizei(scene->height));
                scene->viewportChanged = false;
            }
            // The count read before drawing is stored, not the current one, so a change made
            // meanwhile still differs at the next tick. A window without size also counts as done;
            // RuxSceneSetSize requests the next drawing.
            scene->drawnChanges = changes;
            if (scene->width != 0 && scene->height != 0)
            {
                if (whole)
                    area = {0, 0, int32_t(scene->width), int32_t(scene->height)};
                DrawFrame(scene, whole ? nullptr : &area);
                scene->drawnArea = area;
                pixels = uint64_t(area.x1 - area.x0) * uint64_t(area.y1 - area.y0);
                drawn = true;
                drawnPart = !whole;
                *part = area;
            }
        }
        else if (scene->impl->initialised)
        {
            // Names given back from other threads go at every tick, drawn or not.
            RuxOpenGlSceneDeletePending_(scene->impl);
        }
    }
    // The rates count what was drawn: a tick that kept the last picture is no frame.
    if (drawn)
    {
        scene->framesDrawn.fetch_add(1, std::memory_order_relaxed);
        if (drawnPart)
            scene->partsDrawn.fetch_add(1, std::memory_order_relaxed);
        scene->windowFrames += 1;
        scene->windowPixels += uint32_t(pixels);
    }
    // Counts ticks, including those that drew nothing, so the callback can use it as a clock;
    // framesDrawn counts the drawings.
    scene->frameNumber += 1;
    // Called after the mutex is released, so other threads can change the scene during the sleep.
    // The caller presents afterwards, close to the time the tick was due.
    Pace(scene);
    if (drawnPart)
        return kDrawnPart;
    return drawn || !onlyChanged ? kDrawn : kSkipped;
}
}  // namespace

bool RuxSceneRender_(RuxScene* scene, bool force)
{
    RuxSceneArea part;
    return RenderFrame(scene, force, false, &part) != kFailed;
}

// Takes no lock, so it may be called with any mutex held, as the attach hooks and RuxSceneSetSize
// do. The release order pairs with the acquire read in RenderFrame: a frame that sees the new
// count also sees the values stored before it.
void RuxSceneInvalidate(RuxScene* scene)
{
    scene->changes.fetch_add(1, std::memory_order_acq_rel);
}

// Adds a rectangle to be redrawn, with x1 and y1 just outside it. It has a mutex of its own, held
// only briefly, so a caller does not wait for a frame being drawn.
void RuxSceneInvalidateArea(RuxScene* scene, const RuxSceneArea* area)
{
    if (!area)
    {
        RuxSceneInvalidate(scene);
        return;
    }
    // An empty area is dropped; merged as it is, it could stretch the changed rectangle for
    // nothing.
    if (area->x0 >= area->x1 || area->y0 >= area->y1)
        return;
    RuxLockGuard<RuxPlainMutex> lock(&scene->areaMutex);
    RuxSceneArea& changed = scene->changedArea;
    if (!scene->areaChanged)
    {
        changed = *area;
        scene->areaChanged = true;
        return;
    }
    // One bounding rectangle is kept, not a list: {0, 0, 10, 10} and {90, 90, 100, 100} become {0,
    // 0, 100, 100}, which redraws more than was asked but never less.
    changed.x0 = std::min(changed.x0, area->x0);
    changed.y0 = std::min(changed.y0, area->y0);
    changed.x1 = std::max(changed.x1, area->x1);
    changed.y1 = std::max(changed.y1, area->y1);
}

// Includes the frames that drew only a part; RuxSceneGetPartsDrawn counts those alone.
uint64_t RuxSceneGetFramesDrawn(const RuxScene* scene)
{
    return scene->framesDrawn.load(std::memory_order_relaxed);
}

uint64_t RuxSceneGetPartsDrawn(const RuxScene* scene)
{
    return scene->partsDrawn.load(std::memory_order_relaxed);
}

// Takes the scene mutex, so it waits for a frame in progress and does not return a half-written
// rectangle.
RuxSceneArea RuxSceneGetDrawnArea(RuxScene* scene)
{
    RuxMutexGuard lock(&scene->mutex);
    return scene->drawnArea;
}

// Finds the window rectangle covered by a box in the plane z = 0 of the current transform, in the
// form RuxSceneInvalidateArea takes. With an identity matrix and an 800x600 window, the box from
// -0.5 to 0.5 spans pixels 200 to 600 and 150 to 450, and the result is {199, 149, 601, 451}. On
// false the area is left unwritten.
bool RuxSceneGetWindowArea_(RuxScene* scene, double x0, double y0, double x1, double y1,
                            RuxSceneArea* area)
{
    float m[16];
    if (!RuxOpenGlSceneGetTransform_(scene->impl, m))
        return false;
    const double width = scene->width;
    const double height = scene->height;
    const double corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    // The corners' own bounds, limited to the window only at the end: a box wholly beside the
    // window covers none of it.
    double left = HUGE_VAL, bottom = HUGE_VAL, right = -HUGE_VAL, top = -HUGE_VAL;
    for (const auto& c : corners)
    {
        // Column-major: clip = m x (x, y, 0, 1).
        const double clipX = m[0] * c[0] + m[4] * c[1] + m[12];
        const double clipY = m[1] * c[0] + m[5] * c[1] + m[13];
        const double clipW = m[3] * c[0] + m[7] * c[1] + m[15];
        // A corner at or behind the eye has no place in the window, and dividing by its w would
        // mirror it to the other side.
        if (!(clipW > 0))
            return false;
        // Maps clip coordinates -1 to 1 onto 0 to width; y stays counted from the bottom, as
        // glScissor expects.
        const double x = (clipX / clipW + 1) / 2 * width;
        const double y = (clipY / clipW + 1) / 2 * height;
        left = std::min(left, x);
        right = std::max(right, x);
        bottom = std::min(bottom, y);
        top = std::max(top, y);
    }
    // A pixel more on every side: filtering and rasterisation reach the edge pixels' neighbours.
    // An edge within a rounding error of a pixel boundary is on it.
    const double slack = 1.0 / 64;
    const auto within = [](double v, double limit) { return std::max(0.0, std::min(limit, v)); };
    // A left edge computed as 199.999 is taken as 200 and gives 199 after the extra pixel; without
    // the slack it would be 198. Limiting comes before the conversion, so a huge value cannot
    // overflow int32_t. A box at 900 to 1000 in a window 800 wide gives 800 to 800, an empty area.
    area->x0 = int32_t(within(std::floor(left + slack) - 1, width));
    area->y0 = int32_t(within(std::floor(bottom + slack) - 1, height));
    area->x1 = int32_t(within(std::ceil(right - slack) + 1, width));
    area->y1 = int32_t(within(std::ceil(top - slack) + 1, height));
    return true;
}

// Draws the whole window at each call but does not present it. The caller must have the context
// current and do the swap.
bool RuxSceneRenderLocked(RuxScene* scene)
{
    RuxMutexGuard lock(&scene->impl->mutex);
    return RuxSceneRender_(scene, false);
}

// Runs a single tick on the calling thread, with the context current only for its duration. Like
// the scene's thread it presents only what changed, and it may sleep in Pace.
void RuxSceneRenderAndSwap(RuxScene* scene)
{
    RuxOpenGlContext* context = RuxOpenGlSceneGetContext(scene->impl);
    if (!RuxOpenGlContextMakeCurrent(context))
        return;
    RuxSceneArea part;
    Present(context, RenderFrame(scene, false, true, &part), part);
    RuxOpenGlContextReleaseCurrent(context);
}

// Lets every item give up and set up again what its hooks manage, and has the GL state and fonts
// made anew. The items stay in the tree with their order, cameras and visibility.
void RuxSceneReset(RuxScene* scene)
{
    RuxSceneItemDetach(&scene->root.item, scene);
    {
        // A frame in progress may be drawing with the fonts.
        RuxMutexGuard lock(&scene->mutex);
        RuxOpenGlSceneFreeFonts(scene->impl);
        // The next DrawFrame runs the GL setup again, on a thread with the context current.
        scene->impl->initialised = false;
    }
    RuxSceneItemAttach(&scene->root.item, scene);
    RuxSceneInvalidate(scene);
}

RuxSceneImpl* RuxSceneGetImpl(RuxScene* scene)
{
    return scene->impl;
}

#pragma once
// RuxScene: a retained tree of drawable items rendered with OpenGL into one native X window, by a
// thread of its own ("Scene") or on the owner's thread. The scene owns its drawing back end
// (RuxSceneImpl, RuxSceneImpl.h), paces frames to a fixed rate, logs the achieved frame and pixel
// rates, and maps a window position to the item under it (picking) so that the item's event
// callback runs.
//
// Items: every item kind starts with a RuxSceneItem whose operation table gives attach, detach,
// render, hit test and event. Groups (RuxSceneGroup) hold children in drawing order; they never own
// them. A child may carry a camera (look-at, transform or rotation about a point) that its parent
// applies around it while drawing and undoes while picking.
//
// Ownership: the scene, items, groups and cameras live in storage their owner provides; the owner
// destructs items after they left their scenes.
//
// Threads: only the drawing thread issues GL calls. Other threads change items, add and remove
// them, resize the scene and pick. The scene mutex covers size, viewport flag, thread state and the
// drawing of a frame; the frame callback runs outside it. Every group and item has its own mutex,
// taken parent first. The projection and background setters take no lock: their fields are
// atomics. Items are constructed by one thread at a time (the id counter is not locked).
//
// Drawing only what changed: every setter of an item in a scene, every group change and every
// scene setter counts a change; items whose picture moves on by itself (a video's due frame) look
// at every tick through their prepare slot and count a change when it does. The scene's own thread
// (and RuxSceneRenderAndSwap) keeps its frame clock but neither draws nor swaps on a tick that
// follows no change: the window keeps the last picture. A window that was uncovered, mapped or
// reparented needs RuxSceneInvalidate from the owner of its events. RuxSceneRender_ and
// RuxSceneRenderLocked draw on every call.
//
// Drawing only where it changed: a change that keeps to a known part of the window (a video's
// new picture, in the box its last drawing covered: RuxSceneItemChangedArea) counts that part
// only. When nothing else changed, the scene's own thread (and RuxSceneRenderAndSwap) draws the
// whole tree with the scissor set to the parts' bounding rectangle and presents that rectangle
// alone (RuxOpenGlContextCopySubBuffer): the rest of the window keeps its picture, and what the
// back buffer holds outside the rectangle is never shown. Any other change, and a context that
// cannot present a part, draw the whole window and swap. Geometry changes (an item's box, a
// camera of a group, the projection, the size) must count a change of their own: a camera's
// setters count none, so whoever moves a camera invalidates the scene, as for every drawing.
//
// Logs: "FPS: %u, PPS: %u" at INFO every 3 s of frames, GL errors at ERROR, under "RuxUi". Both
// count what was drawn: frames drawn a second (a tick that kept the last picture is none) and the
// pixels they drew (a part's rectangle, the window for a whole frame).

#include <atomic>
#include <cstdint>

#include "RuxAllocator.h"
#include "RuxBasicContainers.h"
#include "RuxColor.h"
#include "RuxMatrix4.h"
#include "RuxMutex.h"
#include "RuxThread.h"
#include "RuxTime.h"
#include "RuxWindow.h"

struct RuxScene;
struct RuxSceneItem;
struct RuxSceneImpl;
struct RuxSceneCamera;

typedef uint32_t RuxSceneItemId;

// A pick path holds this many item ids: a tree deeper than 63 groups below the root is not picked.
enum
{
    RUX_SCENE_PICK_PATH_SIZE = 64
};

// A part of the window in pixels from its bottom left corner: x0 <= x < x1, y0 <= y < y1.
struct RuxSceneArea
{
    int32_t x0;
    int32_t y0;
    int32_t x1;
    int32_t y1;
};

// ---- Configuration ----
struct RuxSceneConfig
{
    bool openGl11;       // allow the OpenGL 1.1 renderer (default true)
    bool openGl20;       // allow the OpenGL 2.0 renderer (default true)
    bool pbo;            // upload textures through pixel buffer objects (default false)
    uint32_t frameRate;  // frames per second; 0 (default) means 60
};
RuxSceneConfig* RuxSceneConfigConstruct(RuxSceneConfig* config);
void RuxSceneConfigDestruct(RuxSceneConfig* config);
void RuxSceneConfigSetOpenGl11(RuxSceneConfig* config, bool allow);
void RuxSceneConfigSetOpenGl20(RuxSceneConfig* config, bool allow);
void RuxSceneConfigSetPbo(RuxSceneConfig* config, bool use);
void RuxSceneConfigSetFrameRate(RuxSceneConfig* config, uint32_t frameRate);

// ---- Item base ----
typedef void (*RuxSceneItemEventCallback)(RuxSceneItem* item, void* data, void* userData);

struct RuxSceneItemOps
{
    void (*attach)(RuxSceneItem* item, RuxScene* scene);  // may be null
    void (*detach)(RuxSceneItem* item, RuxScene* scene);  // may be null; gives GL names back
    void (*render)(RuxSceneItem* item, RuxScene* scene);
    // Whether the segment p0 to p1 (3 floats each) hits the item at a parameter below *t; on a hit
    // lowers *t and writes the ids below this item from path on (never at or past pathEnd).
    bool (*hitTest)(RuxSceneItem* item, RuxScene* scene, const float* p0, const float* p1, float* t,
                    RuxSceneItemId* path, RuxSceneItemId* pathEnd);
    // Delivers a pick to the item the path names.
    bool (*event)(RuxSceneItem* item, const RuxSceneItemId* pathBegin,
                  const RuxSceneItemId* pathEnd, void* data, void* userData);
    // May be null. Every tick, before the scene decides whether to draw: the item takes what
    // became due (a video's next frame) and counts a change when it did.
    void (*prepare)(RuxSceneItem* item, RuxScene* scene);
};

struct RuxSceneItem
{
    RuxSceneItemId id;
    const RuxSceneItemOps* ops;
    std::atomic<RuxSceneCamera*> camera;
    std::atomic<RuxSceneItemEventCallback> eventCallback;
    std::atomic<bool> visible;
    std::atomic<bool> pickable;
    std::atomic<RuxScene*> scene;  // the scene it is attached to; null when none
};

// Assigns the next id (the first item of the process gets 1); visible and pickable.
RuxSceneItem* RuxSceneItemConstruct(RuxSceneItem* item, const RuxSceneItemOps* ops);
void RuxSceneItemDestruct(RuxSceneItem* item);
RuxSceneItemId RuxSceneItemGetId(const RuxSceneItem* item);
void RuxSceneItemSetCamera(RuxSceneItem* item, RuxSceneCamera* camera);
RuxSceneCamera* RuxSceneItemGetCamera(const RuxSceneItem* item);
void RuxSceneItemSetEventCallback(RuxSceneItem* item, RuxSceneItemEventCallback callback);
void RuxSceneItemSetVisible(RuxSceneItem* item, bool visible);
bool RuxSceneItemIsVisible(const RuxSceneItem* item);
void RuxSceneItemSetPickable(RuxSceneItem* item, bool pickable);
bool RuxSceneItemIsPickable(const RuxSceneItem* item);
void RuxSceneItemAttach(RuxSceneItem* item, RuxScene* scene);
void RuxSceneItemDetach(RuxSceneItem* item, RuxScene* scene);
// Counts a change of what the item shows in the scene it is attached to (nothing when none).
void RuxSceneItemChanged(RuxSceneItem* item);
// Counts a change that keeps inside area of the window (a whole change when area is null).
void RuxSceneItemChangedArea(RuxSceneItem* item, const RuxSceneArea* area);
// Counts the change when it goes out of scope: declared before the item's lock guard, it counts
// after the change is made and the lock given back.
struct RuxSceneItemChangeMark
{
    RuxSceneItem* item;
    ~RuxSceneItemChangeMark() { RuxSceneItemChanged(item); }
};
// Prepares only a visible item.
void RuxSceneItemPrepare(RuxSceneItem* item, RuxScene* scene);
// Renders only a visible item.
void RuxSceneItemRender(RuxSceneItem* item, RuxScene* scene);
// False without asking the item when it is invisible or unpickable.
bool RuxSceneItemHitTest(RuxSceneItem* item, RuxScene* scene, const float* p0, const float* p1,
                         float* t, RuxSceneItemId* path, RuxSceneItemId* pathEnd);
bool RuxSceneItemDispatchEvent(RuxSceneItem* item, const RuxSceneItemId* pathBegin,
                               const RuxSceneItemId* pathEnd, void* data, void* userData);
// The event slot of every leaf: runs the item's event callback when set; true in every case.
bool RuxSceneItemLeafEvent_(RuxSceneItem* item, const RuxSceneItemId* pathBegin,
                            const RuxSceneItemId* pathEnd, void* data, void* userData);
// Segment p0 to p1 against the plane z = planeZ: true when hit at 0 <= t' < *t, with the hit
// point in x and y (t is not changed).
bool RuxSceneIntersectPlane_(const float* p0, const float* p1, double planeZ, float t, float* tOut,
                             double* x, double* y);

// ---- Group ----
struct RuxSceneItemIndex
{
    RuxSceneItem* item;
    RuxListIteratorT<RuxVoidPtr> position;  // in the group's children list
};
RuxSceneItemIndex* RuxSceneItemIndexConstruct(RuxSceneItemIndex* index);
RuxSceneItemIndex* RuxSceneItemIndexConstructCopy(RuxSceneItemIndex* index,
                                                  const RuxSceneItemIndex* other);
RuxSceneItemIndex* RuxSceneItemIndexAssign(RuxSceneItemIndex* index,
                                           const RuxSceneItemIndex* other);
void RuxSceneItemIndexDestruct(RuxSceneItemIndex* index);
bool RuxSceneItemIndexEqual(const RuxSceneItemIndex* a, const RuxSceneItemIndex* b);
bool RuxSceneItemIndexLess(const RuxSceneItemIndex* a, const RuxSceneItemIndex* b);
bool RuxSceneItemIndexSwap(RuxSceneItemIndex* a, RuxSceneItemIndex* b);
RUX_VALUE_OPS(RuxSceneItemIndex);

inline size_t RuxSceneItemIdHash(const RuxSceneItemId* id)
{
    return *id;
}
RUX_UNORDERED_MAP_INSTANCE(RuxSceneItemId, RuxSceneItemIndex);

struct RuxSceneGroup
{
    RuxSceneItem item;
    RuxMutex mutex;
    RuxUnordered_RuxSceneItemId__RuxSceneItemIndex index;
    RuxList_RuxVoidPtr children;  // RuxSceneItem pointers in drawing order
    RuxScene* scene;              // null while not attached
};
RuxSceneGroup* RuxSceneGroupConstruct(RuxSceneGroup* group, RuxAllocator* allocator);
void RuxSceneGroupDestruct(RuxSceneGroup* group);
// False when an item with that id is already a child (or memory runs out).
bool RuxSceneGroupAdd(RuxSceneGroup* group, RuxSceneItem* item);
// Removes the child only when the entry for its id holds that very item.
void RuxSceneGroupRemove(RuxSceneGroup* group, RuxSceneItem* item);

// ---- Cameras ----
struct RuxSceneCameraOps
{
    void (*begin)(RuxSceneCamera* camera, RuxScene* scene);
    void (*end)(RuxSceneCamera* camera, RuxScene* scene);
    void (*unproject)(RuxSceneCamera* camera, const float* in, float* out);
};
struct RuxSceneCamera
{
    const RuxSceneCameraOps* ops;
    void* data;
    RuxAllocator* allocator;
};
RuxSceneCamera* RuxSceneLookAtConstruct(RuxSceneCamera* camera, RuxAllocator* allocator,
                                        double eyeX, double eyeY, double eyeZ, double centerX,
                                        double centerY, double centerZ, double upX, double upY,
                                        double upZ);
void RuxSceneLookAtDestruct(RuxSceneCamera* camera);
void RuxSceneLookAtSetEye(RuxSceneCamera* camera, double x, double y, double z);
void RuxSceneLookAtSetCenter(RuxSceneCamera* camera, double x, double y, double z);
void RuxSceneLookAtSetUp(RuxSceneCamera* camera, double x, double y, double z);
// linear: the 3 x 3 part column by column.
RuxSceneCamera* RuxSceneTransformConstruct(RuxSceneCamera* camera, RuxAllocator* allocator,
                                           double x, double y, double z, const double* linear);
void RuxSceneTransformDestruct(RuxSceneCamera* camera);
void RuxSceneTransformSetTranslation(RuxSceneCamera* camera, double x, double y, double z);
void RuxSceneTransformSetLinear(RuxSceneCamera* camera, const double* linear);
RuxSceneCamera* RuxSceneRotationConstruct(RuxSceneCamera* camera, RuxAllocator* allocator,
                                          double centerX, double centerY, double centerZ,
                                          double axisX, double axisY, double axisZ);
void RuxSceneRotationDestruct(RuxSceneCamera* camera);
// Degrees; 0 makes the rotation inactive.
void RuxSceneRotationSetAngle(RuxSceneCamera* camera, double angle);
void RuxSceneCameraBegin(RuxSceneCamera* camera, RuxScene* scene);
void RuxSceneCameraEnd(RuxSceneCamera* camera, RuxScene* scene);
void RuxSceneCameraUnproject(RuxSceneCamera* camera, const float* in, float* out);

// ---- Scene ----
typedef void (*RuxSceneFrameCallback)(RuxScene* scene, uint32_t frameNumber, void* userData);

struct RuxScene
{
    RuxMutex mutex;
    std::atomic<uint32_t> backgroundColor;  // red << 16 | green << 8 | blue
    RuxWindowId window;
    RuxSceneGroup root;
    uint32_t width;
    uint32_t height;
    bool viewportChanged;
    int threadState;  // 0 stopped, 1 running, 2 stopping
    RuxThread thread;
    uint32_t frameNumber;
    uint32_t windowFrames;
    uint32_t windowPixels;
    RuxTime pacingBase;
    RuxTime lastReport;
    RuxTime framePeriod;
    std::atomic<RuxSceneFrameCallback> frameCallback;
    void* userData;
    RuxSceneImpl* impl;
    RuxAllocator* allocator;
    std::atomic<double> viewWidth;
    std::atomic<double> viewHeight;
    std::atomic<double> nearValue;
    std::atomic<double> farValue;
    std::atomic<bool> fit;
    std::atomic<bool> orthographic;
    std::atomic<bool> depthTest;
    // Written by every frame, read by picks.
    std::atomic<double> halfWidth;
    std::atomic<double> halfHeight;
    std::atomic<uint32_t> frameWidth;
    std::atomic<uint32_t> frameHeight;
    // Changes counted (RuxSceneInvalidate) and the count the last drawn frame showed.
    std::atomic<uint32_t> changes;
    uint32_t drawnChanges;
    std::atomic<uint64_t> framesDrawn;  // frames drawn since construction
    // Parts changed since the last drawn frame (RuxSceneInvalidateArea): their bounding rectangle,
    // under areaMutex (a leaf lock: items count from inside their groups' locks).
    RuxPlainMutex areaMutex;
    bool areaChanged;
    RuxSceneArea changedArea;
    // What the last drawn frame drew (the whole window or a part), under mutex.
    RuxSceneArea drawnArea;
    std::atomic<uint64_t> partsDrawn;  // frames drawn as a part since construction
};

// Null when the mutex, the root, or a drawing back end allowed by the config cannot be made; then
// nothing is left allocated.
RuxScene* RuxSceneConstructEx(RuxScene* scene, const RuxWindowId* window, uint32_t width,
                              uint32_t height, const RuxSceneConfig* config, void* userData,
                              RuxAllocator* allocator);
RuxScene* RuxSceneConstruct(RuxScene* scene, const RuxWindowId* window, uint32_t width,
                            uint32_t height, void* userData, RuxAllocator* allocator);
void RuxSceneDestruct(RuxScene* scene);
// True when running (also when it already was).
bool RuxSceneStart(RuxScene* scene);
// Joins the thread when running; nothing otherwise.
void RuxSceneStop(RuxScene* scene);
void RuxSceneSetSize(RuxScene* scene, uint32_t width, uint32_t height);
void RuxSceneSetOrthographic(RuxScene* scene, bool fit, double viewWidth, double viewHeight,
                             double nearValue, double farValue);
// nearValue must not be 0: a pick's far point is its near point scaled by far / near.
void RuxSceneSetPerspective(RuxScene* scene, bool fit, double viewWidth, double viewHeight,
                            double nearValue, double farValue);
void RuxSceneSetBackgroundColor(RuxScene* scene, const RuxColor* color);
void RuxSceneSetDepthTest(RuxScene* scene, bool on);
// Called at the start of every frame, outside the scene mutex (it may resize the scene).
void RuxSceneSetFrameCallback(RuxScene* scene, RuxSceneFrameCallback callback);
bool RuxSceneAddItem(RuxScene* scene, RuxSceneItem* item);
void RuxSceneRemoveItem(RuxScene* scene, RuxSceneItem* item);
// (x, y) in window pixels, y downward. True when an item was hit and its event answered true.
bool RuxScenePick(RuxScene* scene, int32_t x, int32_t y, void* data);
// One frame on the calling thread, whose context must be current; false only when the viewport
// cannot be updated.
bool RuxSceneRender_(RuxScene* scene, bool force);
bool RuxSceneRenderLocked(RuxScene* scene);
// Draws and swaps only when something changed since the last drawn frame (the tick paces either
// way).
void RuxSceneRenderAndSwap(RuxScene* scene);
// Counts a change: the next tick draws. Any thread.
void RuxSceneInvalidate(RuxScene* scene);
// Counts a change inside area only (the whole window when area is null): the next tick draws that
// part unless something else changed too. Any thread.
void RuxSceneInvalidateArea(RuxScene* scene, const RuxSceneArea* area);
// Frames drawn since construction, whole or as a part; of them, those drawn as a part. Any thread.
uint64_t RuxSceneGetFramesDrawn(const RuxScene* scene);
uint64_t RuxSceneGetPartsDrawn(const RuxScene* scene);
// The window area the last drawn frame drew: the whole window, or the part it drew. Any thread.
RuxSceneArea RuxSceneGetDrawnArea(RuxScene* scene);
// While an item renders (drawing thread): the window area that the rectangle (x0, y0) to (x1, y1)
// of the plane z = 0 covers under the current transform, widened by a pixel for filtering and
// limited to the window (empty for a rectangle wholly outside it); false when it cannot be bounded
// (a corner behind the eye, a matrix stack nested past its depth).
bool RuxSceneGetWindowArea_(RuxScene* scene, double x0, double y0, double x1, double y1,
                            RuxSceneArea* area);
// Items give back their GL resources, the fonts go, and the first-frame set-up runs again.
void RuxSceneReset(RuxScene* scene);
RuxSceneImpl* RuxSceneGetImpl(RuxScene* scene);
// The projection extents, as the frame of a w x h window computes them.
void RuxSceneComputeExtents_(uint32_t width, uint32_t height, double viewWidth, double viewHeight,
                             bool fit, double* halfWidth, double* halfHeight);

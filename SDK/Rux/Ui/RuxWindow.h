#pragma once
// RuxWindow: the SDK's own native video window. The X11 back end (RuxWindowX11.cpp) gives it its X
// window and reports the window's input; a renderer thread of the window ("RuxWindow Renderer")
// draws the frames queued into it.
//
// Ownership: the caller provides the window's storage and destroys the window with
// RuxWindowDestruct; the window owns its queue, images, thread and back-end record; callbacks and
// their user data are borrowed. Child windows registered with a parent are borrowed by it: children
// are destroyed, or re-parented, before their parent.
//
// Render queue: any thread queues frames. Without a render delay at most maxQueueSize (3) entries
// wait, with one at most 16; the renderer holds the head back until the newest entry was captured
// renderDelay milliseconds after it (lip sync) and paces frames by their capture times
// (smoothness). "*420" frames are queued without copying pixels, other formats are converted.
//
// Threads: the event callback runs on the message-loop thread without the back end's display lock;
// it may call window operations and may destroy its own window. RuxWindowDestruct called on
// another thread while the window's callback runs waits for the callback to return; after it
// returns no callback of the window runs. The render callback runs on the renderer thread.
//
// Geometry and layout (clientRect, positionRect, the video layout, the delay and the limits) are
// guarded by the queue mutex; the X calls by the back end's display lock, taken first.

#include <atomic>

#include "RuxBasicContainers.h"
#include "RuxColor.h"
#include "RuxLabel.h"
#include "RuxMediaFormat.h"
#include "RuxMutex.h"
#include "RuxRect.h"
#include "RuxString.h"
#include "RuxThread.h"
#include "RuxVideoFrame.h"
#include "RuxYuv420Image.h"

// ---- Native window id ----
struct RuxWindowId
{
    uint64_t value;  // the X window id; 0: none
};

inline RuxWindowId* RuxWindowIdConstruct(RuxWindowId* id)
{
    id->value = 0;
    return id;
}
inline RuxWindowId* RuxWindowIdConstructCopy(RuxWindowId* id, const RuxWindowId* other)
{
    id->value = other->value;
    return id;
}
inline RuxWindowId* RuxWindowIdAssign(RuxWindowId* id, const RuxWindowId* other)
{
    id->value = other->value;
    return id;
}
inline bool RuxWindowIdEqual(const RuxWindowId* a, const RuxWindowId* b)
{
    return a->value == b->value;
}
inline void RuxWindowIdDestruct(RuxWindowId*) {}
inline bool RuxWindowIdIsValid_(const RuxWindowId* id)
{
    return id->value != 0;
}

// ---- Event records (built by the back end, valid during the callback only) ----
enum
{
    RUX_WINDOW_EVENT_RESIZED = 0,
    RUX_WINDOW_EVENT_CLOSE = 2,
    RUX_WINDOW_EVENT_KEY_DOWN = 3,
    RUX_WINDOW_EVENT_KEY_UP = 4,
    RUX_WINDOW_EVENT_MOUSE_DOWN = 5,
    RUX_WINDOW_EVENT_MOUSE_UP = 6,
    RUX_WINDOW_EVENT_MOUSE_MOVE = 7,
    RUX_WINDOW_EVENT_MOUSE_WHEEL = 8,
    RUX_WINDOW_EVENT_AUX = 9,
    RUX_WINDOW_EVENT_PAINT = 10,
};

struct RuxWindowKeyEvent
{
    uint32_t kind;   // 0 down, 1 up
    uint32_t key;    // the X key symbol
    uint32_t count;  // characters the key produced; 1 for key up
};

RuxWindowKeyEvent* RuxWindowKeyEventConstructDown(RuxWindowKeyEvent* event, uint32_t key,
                                                  uint32_t count);
RuxWindowKeyEvent* RuxWindowKeyEventConstructUp(RuxWindowKeyEvent* event, uint32_t key);
uint32_t RuxWindowKeyEventGetKind(const RuxWindowKeyEvent* event);
uint32_t RuxWindowKeyEventGetKey(const RuxWindowKeyEvent* event);
uint32_t RuxWindowKeyEventGetCount(const RuxWindowKeyEvent* event);

struct RuxWindowMouseEvent
{
    uint32_t action;  // 0 button down, 1 button up, 2 move, 3 wheel
    int32_t button;   // the X button number; 0 for a move from the X11 back end, -1 for the wheel
    uint32_t clicks;  // 1 or 2 for a press, 1 for a release, 0 otherwise
    int32_t x;
    int32_t y;
    uint8_t shift;
    uint8_t control;
    uint8_t alt;
    uint8_t mod2;
    int32_t wheelUp;
    int32_t wheelDown;
    int32_t extra;  // always 0
};

struct RuxWindowMouseModifiers
{
    uint8_t shift;
    uint8_t control;
    uint8_t alt;
    uint8_t mod2;
};

RuxWindowMouseEvent* RuxWindowMouseEventConstructDown(RuxWindowMouseEvent* event, int32_t button,
                                                      uint32_t clicks, int32_t x, int32_t y,
                                                      const RuxWindowMouseModifiers* modifiers,
                                                      int32_t wheelUp, int32_t wheelDown);
// clicks 0; the back end sets the release's click count itself.
RuxWindowMouseEvent* RuxWindowMouseEventConstructUp(RuxWindowMouseEvent* event, int32_t button,
                                                    int32_t x, int32_t y,
                                                    const RuxWindowMouseModifiers* modifiers,
                                                    int32_t wheelUp, int32_t wheelDown);
// button -1, clicks 0.
RuxWindowMouseEvent* RuxWindowMouseEventConstructMove(RuxWindowMouseEvent* event, int32_t x,
                                                      int32_t y,
                                                      const RuxWindowMouseModifiers* modifiers,
                                                      int32_t wheelUp, int32_t wheelDown);
// button -1, clicks 0.
RuxWindowMouseEvent* RuxWindowMouseEventConstructWheel(RuxWindowMouseEvent* event, int32_t x,
                                                       int32_t y,
                                                       const RuxWindowMouseModifiers* modifiers,
                                                       int32_t wheelUp, int32_t wheelDown);
void RuxWindowMouseEventSetPosition(RuxWindowMouseEvent* event, int32_t x, int32_t y);

struct RuxWindowResizeEvent
{
    uint8_t resized;  // always 1 from the X11 back end
};

// Kind 9; the X11 back end never produces it.
struct RuxWindowAuxEvent
{
    uint32_t kind;  // 0..3
    void* data;
    uint32_t value1;
    uint32_t value2;
    uint32_t value3;
};

RuxWindowAuxEvent* RuxWindowAuxEventConstruct(RuxWindowAuxEvent* event, uint32_t kind, void* data,
                                              uint32_t value1, uint32_t value2, uint32_t value3);
void RuxWindowAuxEventDestruct(RuxWindowAuxEvent* event);
uint32_t RuxWindowAuxEventGetKind(const RuxWindowAuxEvent* event);
void* RuxWindowAuxEventGetData(const RuxWindowAuxEvent* event);
uint32_t RuxWindowAuxEventGetValue1(const RuxWindowAuxEvent* event);
uint32_t RuxWindowAuxEventGetValue2(const RuxWindowAuxEvent* event);
uint32_t RuxWindowAuxEventGetValue3(const RuxWindowAuxEvent* event);

// ---- Queued frames ----
struct RuxWindowQueuedFrame
{
    RuxYuv420Image image;  // planes shared by reference
    RuxTime captureTime;
    uint32_t aspectNumerator;
    uint32_t aspectDenominator;
    uint8_t synchronous;  // a caller waits for this entry
    uint8_t skip;         // drop instead of drawing
};

RuxWindowQueuedFrame* RuxWindowQueuedFrameConstruct(RuxWindowQueuedFrame* entry,
                                                    const RuxYuv420Image* image,
                                                    RuxTime captureTime, uint32_t numerator,
                                                    uint32_t denominator, uint8_t synchronous);
RuxWindowQueuedFrame* RuxWindowQueuedFrameConstructDefault(RuxWindowQueuedFrame* entry,
                                                           RuxAllocator* allocator);
RuxWindowQueuedFrame* RuxWindowQueuedFrameConstructCopy(RuxWindowQueuedFrame* entry,
                                                        const RuxWindowQueuedFrame* other);
RuxWindowQueuedFrame* RuxWindowQueuedFrameAssign(RuxWindowQueuedFrame* entry,
                                                 const RuxWindowQueuedFrame* other);
void RuxWindowQueuedFrameDestruct(RuxWindowQueuedFrame* entry);

// The render queue: a ring of entries from the window's allocator (32 at the first push, doubled
// when full; one slot always stays free).
struct RuxWindowFrameQueue
{
    RuxWindowQueuedFrame* entries;
    size_t capacity;
    size_t head;
    size_t tail;
    RuxAllocator* allocator;
};

// ---- The window ----
struct RuxWindow;
struct RuxWindowPlatform;

typedef void (*RuxWindowEventCallback)(RuxWindow* window, uint32_t kind, void* record,
                                       void* userData);
typedef void (*RuxWindowRenderCallback)(RuxWindow* window, uint32_t result);
// Draws one picture into the rectangle; answers the render result (1 drawn).
// captureTime is the drawn entry's.
typedef uint32_t (*RuxWindowRenderStep)(RuxWindow* window, const RuxYuv420Image* picture,
                                        const RuxRect* rect, RuxTime captureTime, void* context);

// Render results.
enum
{
    RUX_WINDOW_RENDER_DRAWN = 1,
    RUX_WINDOW_RENDER_IMAGE_NOT_SHOWN = 3,
    RUX_WINDOW_RENDER_NO_RENDERER = 4,
    RUX_WINDOW_RENDER_GL_ERROR = 5,
    RUX_WINDOW_RENDER_NOT_CURRENT = 6,
    RUX_WINDOW_RENDER_NO_GL_RENDERER = 7,
};

// Child follow flags.
enum
{
    RUX_WINDOW_FOLLOW_GROW_HEIGHT = 1,
    RUX_WINDOW_FOLLOW_VERTICAL = 2,
    RUX_WINDOW_FOLLOW_HORIZONTAL = 4,
    RUX_WINDOW_FOLLOW_GROW_WIDTH = 8,
};

struct RuxWindow
{
    RuxAllocator* allocator;
    RuxWindowId windowId;
    RuxWindowId parentId;
    RuxRect clientRect;
    RuxRect positionRect;
    uint32_t scaleMode;  // 0 own size, 1 cover, 2 fit, 3 integer multiple
    RuxMutex queueMutex;
    RuxMutex synchronousMutex;
    RuxSemaphore framesSemaphore;
    RuxSemaphore renderedSemaphore;
    RuxThread rendererThread;
    uint8_t stop;  // read and written atomically
    RuxColor backgroundColor;
    RuxWindowFrameQueue queue;
    RuxWindowQueuedFrame lastFrame;
    RuxRect videoRect;
    uint8_t layoutValid;
    uint32_t displayWidth;
    uint32_t displayHeight;
    uint32_t sizeMode;  // 0 none, 2 window takes the video size, 3 the video's shape, 4 full screen
    uint8_t panning;
    uint8_t videoExceeds;
    int32_t offsetX;
    int32_t offsetY;
    int32_t pressX;
    int32_t pressY;
    uint32_t hAlign;  // 0 start, 1 centre, other end
    uint32_t vAlign;
    uint32_t followFlags;
    RuxVector_RuxVoidPtr children;
    RuxWindow* parentWindow;
    uint32_t cursorIndex;  // 0 arrow, 1 hand, 2 cross, 3 watch; used when panning is off
    // The labels drawn over the video; the renderer reads them, and sets their texture links,
    // under the labels mutex.
    RuxMutex labelsMutex;
    RuxVector_RuxLabel labels;
    // Read by the renderer while the drawing runs outside the queue lock.
    std::atomic<uint32_t> enhancementMode;
    RuxWindowEventCallback eventCallback;
    void* userData;
    uint32_t renderResult;
    uint8_t shaderRenderer;
    RuxWindowPlatform* platform;
    uint64_t maxQueueSize;
    RuxWindowRenderCallback renderCallback;
    uint32_t renderDelay;                   // milliseconds
    std::atomic<uint32_t> sharpeningLevel;  // read by the renderer as enhancementMode
    RuxYuv420Image workImages[2];
    RuxString name;
    // What a waiting render call answers: the drawn entry's result, 0 for an entry dropped.
    uint32_t waitResult;
    RuxWindowRenderStep renderStep;
    void* renderStepContext;
    // Construction progress, so that a failed constructor destroys only what it built.
    uint32_t built;
};

// ---- Construction ----
RuxWindow* RuxWindowConstruct(RuxWindow* window, const char* title, uint32_t width, uint32_t height,
                              RuxWindowEventCallback eventCallback, void* userData,
                              RuxAllocator* allocator);
RuxWindow* RuxWindowConstructChild(RuxWindow* window, const RuxWindowId* parentId,
                                   const RuxRect* rect, uint32_t borderWidth,
                                   RuxWindowEventCallback eventCallback, void* userData,
                                   RuxAllocator* allocator);
RuxWindow* RuxWindowConstructChildOfWindow(RuxWindow* window, RuxWindow* parentWindow,
                                           const RuxRect* rect, uint32_t followFlags,
                                           uint32_t borderWidth,
                                           RuxWindowEventCallback eventCallback, void* userData,
                                           RuxAllocator* allocator);
// A 1 by 1 window that asks the window manager for full-screen state (the screen index is
// accepted and not used on X11).
RuxWindow* RuxWindowConstructFullScreen(RuxWindow* window, uint32_t screenIndex, const char* title,
                                        RuxWindowEventCallback eventCallback, void* userData,
                                        RuxAllocator* allocator);
void RuxWindowDestruct(RuxWindow* window);
bool RuxWindowConstructCommon_(RuxWindow* window, uint32_t width, uint32_t height,
                               RuxWindowEventCallback eventCallback, void* userData,
                               RuxAllocator* allocator);

// ---- Queueing video (a null frame queues the last frame again) ----
bool RuxWindowRenderVideoFrame(RuxWindow* window, const RuxVideoFrame* frame);
bool RuxWindowRenderVideoFrameToRect(RuxWindow* window, const RuxVideoFrame* frame,
                                     const RuxRect* rect);
// Answer the drawn entry's render result; 0 at once when the entry is refused, and 0 when it is
// dropped later (flush, lower delay, queue limit).
uint32_t RuxWindowRenderVideoFrameAndWait(RuxWindow* window, const RuxVideoFrame* frame);
uint32_t RuxWindowRenderVideoFrameToRectAndWait(RuxWindow* window, const RuxVideoFrame* frame,
                                                const RuxRect* rect);
void RuxWindowFlush(RuxWindow* window);
uint32_t RuxWindowFlushAndWait(RuxWindow* window);
bool RuxWindowRenderVideoFrame_(RuxWindow* window, const RuxVideoFrame* frame, bool synchronous);
bool RuxWindowRenderVideoFrameToRect_(RuxWindow* window, const RuxVideoFrame* frame,
                                      const RuxRect* rect, bool synchronous);
bool RuxWindowFlush_(RuxWindow* window, bool synchronous);
bool RuxWindowSetRenderDelay(RuxWindow* window, uint32_t milliseconds);
uint32_t RuxWindowGetRenderDelay(RuxWindow* window);
uint64_t RuxWindowGetMaxQueueSize(RuxWindow* window);
void RuxWindowSetMaxQueueSize(RuxWindow* window, uint64_t size);
bool RuxWindowSetRenderCallback(RuxWindow* window, RuxWindowRenderCallback callback);
bool RuxWindowGetPreferredFormats(RuxWindow* window, RuxVector_RuxMediaFormat* formats);
bool RuxWindowGetSupportedFormats(RuxWindow* window, RuxVector_RuxMediaFormat* formats);

// ---- Geometry and appearance ----
// For the message-loop thread only (the window's event callback): RuxWindowGetRect and
// RuxWindowGetPosition lend the rectangles themselves without a lock, and the message loop rewrites
// them whenever the window manager moves or resizes the window. Any other thread takes a copy with
// RuxWindowCopyRect.
const RuxRect* RuxWindowGetRect(RuxWindow* window);
// A copy of the client rectangle, taken under the window's lock: for any thread, while another may
// move or resize the window. Not from inside a callback that runs under that lock.
void RuxWindowCopyRect(RuxWindow* window, RuxRect* rect);
// Message-loop thread only (above).
const RuxRect* RuxWindowGetPosition(RuxWindow* window);
void RuxWindowGetId(RuxWindow* window, RuxWindowId* id);
void RuxWindowGetParentId(RuxWindow* window, RuxWindowId* id);
void RuxWindowSetSize(RuxWindow* window, uint32_t width, uint32_t height);
void RuxWindowSetScaleMode(RuxWindow* window, uint32_t mode);
uint32_t RuxWindowGetScaleMode(RuxWindow* window);
void RuxWindowSetSizeMode(RuxWindow* window, uint32_t mode);
uint32_t RuxWindowGetSizeMode(RuxWindow* window);
void RuxWindowSetPanning(RuxWindow* window, uint8_t panning);
void RuxWindowSetAlignment(RuxWindow* window, uint32_t hAlign, uint32_t vAlign);
void RuxWindowSetCursor(RuxWindow* window, uint32_t index);
uint32_t RuxWindowGetEnhancementMode(RuxWindow* window);
void RuxWindowSetEnhancementMode(RuxWindow* window, uint32_t mode);
uint32_t RuxWindowGetSharpeningLevel(RuxWindow* window);
void RuxWindowSetSharpeningLevel(RuxWindow* window, uint32_t level);
void* RuxWindowGetUserData(RuxWindow* window);
void RuxWindowSetUserData(RuxWindow* window, void* userData);
bool RuxWindowSetName(RuxWindow* window, const char* name);
// Recomputes rect to the video's aspect ratio: rule 0 the width, 1 the height, 2 grows, 3 shrinks.
void RuxWindowAdjustRectToVideo(RuxWindow* window, RuxRect* rect, uint32_t rule);
void RuxWindowSetParentWindow(RuxWindow* window, RuxWindow* newParent);
void RuxWindowSetParentId(RuxWindow* window, const RuxWindowId* id);
uint32_t RuxWindowIdGetPixelScale(const RuxWindowId* id);
void RuxWindowFitToVideo_(RuxWindow* window);
void RuxWindowMoveChildren_(RuxWindow* window, int32_t dw, int32_t dh);

// ---- Labels (each under the labels mutex) ----
// Appends a copy; false when memory runs out.
bool RuxWindowAddLabel(RuxWindow* window, const RuxLabel* label);
void RuxWindowClearLabels(RuxWindow* window);
// Clears, then inserts copies of the count labels in order.
bool RuxWindowSetLabels(RuxWindow* window, const RuxLabel* labels, size_t count);

// ---- Back end (RuxWindowX11.cpp) ----
bool RuxWindowPlatformInitialize(void);
void RuxWindowPlatformUninitialize(void);
bool RuxWindowPlatformConstruct_(RuxWindow* window, const char* title);
bool RuxWindowPlatformConstructChild_(RuxWindow* window, uint32_t borderWidth);
bool RuxWindowPlatformConstructFullScreen_(RuxWindow* window, uint32_t screenIndex,
                                           const char* title);
void RuxWindowPlatformDestruct_(RuxWindow* window);
uint32_t RuxWindowPlatformRender_(RuxWindow* window, const RuxYuv420Image* image,
                                  const RuxRect* rect);
// Waits for an event callback of the window that the message loop is running (not when called
// from inside it) and keeps the loop from starting another.
void RuxWindowPlatformDetachCallbacks_(RuxWindow* window);
void RuxWindowSetPosition(RuxWindow* window, const RuxRect* rect);
void RuxWindowShow(RuxWindow* window);
void RuxWindowHide(RuxWindow* window);
void RuxWindowSetTitle(RuxWindow* window, const char* title);
void RuxWindowSetBorderWidth(RuxWindow* window, uint32_t width);
void RuxWindowRaise(RuxWindow* window);
void RuxWindowSetBackgroundColor(RuxWindow* window, const RuxColor* color);
uint32_t RuxWindowGetScreenCount(void);
void RuxWindowReparent_(RuxWindow* window, const RuxWindowId* parentId);
void RuxWindowSetFullScreen_(RuxWindow* window, bool on);
// The display lock around every Xlib call of the windows (recursive). The message loop sleeps
// until the X connection has input; Unlock sends the requests made under the lock and wakes the
// loop when those calls read events into Xlib's queue. Xlib calls on the shared display made
// without this pair are never seen by the loop.
void RuxWindowPlatformLock_(void);
void RuxWindowPlatformUnlock_(void);
// The display connection all windows share (null while the back end is not started); the OpenGL
// contexts are made on it.
struct _XDisplay* RuxWindowPlatformGetDisplay_(void);

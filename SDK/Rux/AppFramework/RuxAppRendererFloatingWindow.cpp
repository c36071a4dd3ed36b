// Floating windows (a source taken out of the layout into a window of its own) and the events of
// the renderer's windows: resizes ask the sender for the new size, closing a floating window docks
// its source again, and a press in the main window reports the application share under it.

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "RuxAppFramework.h"
#include "RuxAppRendererInternal.h"
#include "RuxLog.h"

namespace
{
// A share frame up to this size gives a new floating window its own size.
const uint32_t kMaxActualWidth = 1920;
const uint32_t kMaxActualHeight = 1080;
const uint32_t kFloatingWidth = 1280;
const uint32_t kFloatingHeight = 720;

void TellApplication(RuxAppRenderer* r, uint32_t event, void* data,
                     const RuxAppRendererWindowEvent& record)
{
    if (RuxAppRendererWindowEventCallback callback = r->onWindowEvent.load())
        callback(r, event, data, const_cast<RuxAppRendererWindowEvent*>(&record), r->userData);
}

// The floating windows' lock: their states, the renderers' lists and callback counts. It is
// process-wide because a record can outlive its renderer, and it is never held across a call into
// a window or out of the renderer.
std::mutex& FloatingLock()
{
    static std::mutex lock;
    return lock;
}
// Told whenever a window leaves a renderer's list or a callback ends.
std::condition_variable& FloatingChanged()
{
    static std::condition_variable changed;
    return changed;
}

// Under FloatingLock.
void Link(RuxAppRenderer* r, RuxFloatingWindow* f)
{
    f->previous = nullptr;
    f->next = r->floatingWindows;
    if (f->next)
        f->next->previous = f;
    r->floatingWindows = f;
}

// Under FloatingLock.
void Unlink(RuxAppRenderer* r, RuxFloatingWindow* f)
{
    if (f->previous)
        f->previous->next = f->next;
    else
        r->floatingWindows = f->next;
    if (f->next)
        f->next->previous = f->previous;
    f->next = f->previous = nullptr;
}

void FreeRecord(RuxFloatingWindow* f)
{
    RuxRemoteSourceDestruct(&f->source);
    RuxAllocatorDeallocate(f->allocator, f, sizeof(RuxFloatingWindow));
}

// The renderer of a window whose callback starts, counted until LeaveCallback; null once the
// renderer's destruction has taken the window.
RuxAppRenderer* EnterCallback(RuxFloatingWindow* f)
{
    std::lock_guard<std::mutex> guard(FloatingLock());
    if (f->state == RUX_FLOATING_WINDOW_CLOSED || !f->renderer)
        return nullptr;
    f->renderer->floatingCallbacks += 1;
    return f->renderer;
}

void LeaveCallback(RuxAppRenderer* r)
{
    {
        std::lock_guard<std::mutex> guard(FloatingLock());
        r->floatingCallbacks -= 1;
    }
    FloatingChanged().notify_all();
}

void ShareClick(RuxAppRenderer* r, const RuxWindowMouseEvent* event)
{
    RuxRemoteSource share;
    if (!RuxAppRendererFindAppRemoteSource_(r, event->x, event->y, &share))
        return;
    if (r->onWindowEvent.load())
    {
        RuxWindowMouseEvent copy = *event;
        copy.action = 0;
        TellApplication(r, RUX_WINDOW_EVENT_MOUSE_DOWN, &copy, {1, 0, 0, 2, &share});
    }
    RuxRemoteSourceDestruct(&share);
}
}  // namespace

// ---- The floating window ----
RuxFloatingWindow* RuxFloatingWindowConstruct(RuxFloatingWindow* f, RuxRemoteSource* source,
                                              uint32_t width, uint32_t height, RuxAppRenderer* r)
{
    if (!f || !source || !r)
        return nullptr;
    RuxRemoteParticipant* participant = RuxRemoteSourceGetParticipant(source);
    const char* name = participant ? RuxRemoteParticipantGetName(participant) : nullptr;
    if (!RuxWindowConstruct(&f->window, name ? name : "", width, height,
                            RuxAppRendererOnFloatingWindowEvent_, f, r->allocator))
        return nullptr;
    RuxRemoteSourceConstructCopy(&f->source, source);
    f->refs = 1;
    f->renderer = r;
    f->allocator = r->allocator;
    f->released = false;
    {
        std::lock_guard<std::mutex> guard(FloatingLock());
        f->state = RUX_FLOATING_WINDOW_OPEN;
        Link(r, f);
    }
    if (RuxRemoteSourceGetType(source) == RUX_SOURCETYPE_APPLICATION)
        RuxWindowSetScaleMode(&f->window, 2);  // the whole frame, with bars
    else
        RuxWindowSetEnhancementMode(&f->window, 0);  // chosen by the frame size
    const uint32_t shareWidth = r->shareFrameWidth;
    const uint32_t shareHeight = r->shareFrameHeight;
    if (shareHeight > kMaxActualHeight || shareWidth > kMaxActualWidth)
        RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                "Actual frame of remote sharing window (%dx%d) is too big. Hence not using actual "
                "size",
                int(shareWidth), int(shareHeight));
    else
        RuxWindowSetSizeMode(&f->window, 2);  // the first frame sizes the window
    RuxWindowShow(&f->window);
    return f;
}

void RuxFloatingWindowAddReference_(RuxFloatingWindow* f, RuxMutex* lock)
{
    RuxMutexGuard guard(lock);
    f->refs += 1;
}

void RuxFloatingWindowRelease(RuxFloatingWindow* f, RuxMutex* lock)
{
    if (!f)
        return;
    {
        RuxMutexGuard guard(lock);
        if (--f->refs != 0)
            return;
    }
    std::unique_lock<std::mutex> guard(FloatingLock());
    switch (f->state)
    {
        case RUX_FLOATING_WINDOW_OPEN:
            break;
        case RUX_FLOATING_WINDOW_CLOSED_BY_RENDERER:
            // The renderer's destruction is closing the window and frees the record after it.
            f->released = true;
            return;
        default:
            guard.unlock();
            FreeRecord(f);
            return;
    }
    f->state = RUX_FLOATING_WINDOW_CLOSED_BY_RELEASE;
    guard.unlock();
    // Also from inside the window's own event handler (a close docks the source): the message
    // loop notes the destruction and touches the window no more.
    RuxWindowDestruct(&f->window);
    guard.lock();
    // The renderer is alive while the window is in its list.
    RuxAppRenderer* r = f->renderer;
    r->floatingShareOpen = false;
    Unlink(r, f);
    f->state = RUX_FLOATING_WINDOW_CLOSED;
    f->renderer = nullptr;
    guard.unlock();
    FloatingChanged().notify_all();
    FreeRecord(f);
}

void RuxAppRendererCloseFloatingWindows_(RuxAppRenderer* r)
{
    std::unique_lock<std::mutex> guard(FloatingLock());
    for (;;)
    {
        RuxFloatingWindow* open = r->floatingWindows;
        while (open && open->state != RUX_FLOATING_WINDOW_OPEN) open = open->next;
        if (!open)
        {
            // The rest are being destroyed by their last release, or their callbacks still run.
            if (!r->floatingWindows && r->floatingCallbacks == 0)
                return;
            FloatingChanged().wait(guard);
            continue;
        }
        open->state = RUX_FLOATING_WINDOW_CLOSED_BY_RENDERER;
        guard.unlock();
        // Waits for a callback of the window that runs now; none starts after it.
        RuxWindowDestruct(&open->window);
        guard.lock();
        Unlink(r, open);
        open->state = RUX_FLOATING_WINDOW_CLOSED;
        open->renderer = nullptr;
        r->floatingShareOpen = false;
        if (open->released)
        {
            guard.unlock();
            FreeRecord(open);
            guard.lock();
        }
    }
}

RuxFloatingWindow* RuxAppRendererBuildFloatingWindow_(RuxAppRenderer* r, RuxRemoteSource* source)
{
    void* block = RuxAllocatorAllocate(r->allocator, sizeof(RuxFloatingWindow));
    RuxFloatingWindow* created =
        block ? RuxFloatingWindowConstruct(static_cast<RuxFloatingWindow*>(block), source,
                                           kFloatingWidth, kFloatingHeight, r)
              : nullptr;
    if (block && !created)
        RuxAllocatorDeallocate(r->allocator, block, sizeof(RuxFloatingWindow));
    if (created)
        r->floatingShareOpen = true;
    return created;
}

// ---- Window events ----
namespace
{
void HandleFloatingWindowEvent(RuxFloatingWindow* f, RuxAppRenderer* r, RuxWindow* window,
                               uint32_t event, void* data);
}  // namespace

void RuxAppRendererOnFloatingWindowEvent_(RuxWindow* window, uint32_t event, void* data,
                                          void* userData)
{
    auto* f = static_cast<RuxFloatingWindow*>(userData);
    if (!f)
        return;
    RuxAppRenderer* r = EnterCallback(f);
    if (!r)
        return;
    HandleFloatingWindowEvent(f, r, window, event, data);
    // A close may have freed the record meanwhile; the renderer stays until the count is 0.
    LeaveCallback(r);
}

namespace
{
void HandleFloatingWindowEvent(RuxFloatingWindow* f, RuxAppRenderer* r, RuxWindow* window,
                               uint32_t event, void* data)
{
    switch (event)
    {
        case RUX_WINDOW_EVENT_RESIZED:
        {
            if (!data || *static_cast<const uint8_t*>(data) == 0)
                return;
            const RuxRect* rect = RuxWindowGetRect(window);
            const uint32_t w = uint32_t(rect->right > rect->left ? rect->right - rect->left : 0);
            const uint32_t h = uint32_t(rect->bottom > rect->top ? rect->bottom - rect->top : 0);
            if (w == 0 || h == 0)
            {
                RUX_LOG_TEXT(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                             "Window minimized. Shutting off source.");
                RuxRemoteSourceHide(&f->source);
                return;
            }
            uint32_t width = w;
            uint32_t height = h;
            if (RuxRemoteSourceGetType(&f->source) == RUX_SOURCETYPE_APPLICATION)
            {
                width = w * 3 / 2;
                height = h * 3 / 2;
            }
            else if (r->safeMode)
            {
                width = w / 2;
                height = h / 2;
            }
            RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                    "Window resized. Requesting new video size %ux%u.", width, height);
            RuxShowParameters parameters;
            RuxShowParametersConstruct(&parameters, r->allocator);
            RuxShowParametersSetWindowSize(&parameters, width, height);
            RuxRemoteSourceShow(&f->source, &parameters);
            RuxShowParametersDestruct(&parameters);
            return;
        }
        case RUX_WINDOW_EVENT_CLOSE:
        {
            RUX_LOG_TEXT(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                         "Floating window closed. Docking the source.");
            // The dock releases this window (deferred to after the handler by the window's own
            // destruction); the copy keeps the source for the report.
            RuxRemoteSource source;
            RuxRemoteSourceConstructCopy(&source, &f->source);
            RuxAppRendererSetVideoMode(r, &source, 1);
            TellApplication(r, event, data, {0, 0, 0, 2, &source});
            RuxRemoteSourceDestruct(&source);
            return;
        }
        case RUX_WINDOW_EVENT_MOUSE_DOWN:
            printf("OnFloatingWindowEvent(): mouse down\n");
            [[fallthrough]];
        case RUX_WINDOW_EVENT_KEY_DOWN:
        case RUX_WINDOW_EVENT_KEY_UP:
        case RUX_WINDOW_EVENT_MOUSE_UP:
        case RUX_WINDOW_EVENT_MOUSE_MOVE:
        case RUX_WINDOW_EVENT_MOUSE_WHEEL:
        {
            RuxRemoteSource source;
            RuxRemoteSourceConstructCopy(&source, &f->source);
            TellApplication(r, event, data, {0, 0, 0, 2, &source});
            RuxRemoteSourceDestruct(&source);
            return;
        }
        default:
            return;
    }
}
}  // namespace

void RuxAppRendererOnWindowEvent(RuxWindow* window, uint32_t event, void* data, void* renderer)
{
    auto* r = static_cast<RuxAppRenderer*>(renderer);
    if (!r || !r->sceneReady.load())
        return;
    switch (event)
    {
        case RUX_WINDOW_EVENT_RESIZED:
        {
            // The event thread may be fitting the window to the layout meanwhile.
            RuxRect rect;
            RuxWindowCopyRect(window, &rect);
            RuxConferenceSceneSetSize(r->scene, uint32_t(rect.right - rect.left),
                                      uint32_t(rect.bottom - rect.top), true);
            return;
        }
        case RUX_WINDOW_EVENT_MOUSE_DOWN:
        case RUX_WINDOW_EVENT_MOUSE_UP:
        case RUX_WINDOW_EVENT_MOUSE_MOVE:
        case RUX_WINDOW_EVENT_MOUSE_WHEEL:
        {
            auto* pointer = static_cast<RuxWindowMouseEvent*>(data);
            if (!pointer)
                return;
            RuxConferenceSceneMouseEvent(r->scene, pointer);
            if (event == RUX_WINDOW_EVENT_MOUSE_DOWN)
            {
                pointer->action = 0;
                ShareClick(r, pointer);
            }
            else
            {
                TellApplication(r, event, pointer, {1, 0, 0, 0, nullptr});
            }
            return;
        }
        case RUX_WINDOW_EVENT_AUX:
            if (data)
                RuxConferenceSceneAuxEvent(r->scene, static_cast<RuxWindowAuxEvent*>(data));
            return;
        case RUX_WINDOW_EVENT_PAINT:
            // Uncovered or mapped: the scene draws only on a change, this is one.
            RuxAppRendererSceneExposed(&r->sceneImpl);
            return;
        default:
            return;
    }
}

bool RuxAppRendererFindAppRemoteSource_(RuxAppRenderer* r, int32_t x, int32_t y,
                                        RuxRemoteSource* out)
{
    // The update cycle rebuilds the rectangles and the layout list under this lock.
    RuxMutexGuard lock(&r->sourcesLock);
    int32_t hit = -1;
    for (uint32_t i = 0; i < r->numLayoutWindows && i < RUX_APP_RENDERER_LAYOUT_WINDOWS; ++i)
        if (RuxRectContainsPoint(&r->layoutRects[i], x, y))
        {
            hit = int32_t(i);
            break;
        }
    // Every click on the video asks this: an ordinary event, for the debug log only.
    RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
            "findAppRemoteSource x: %d , y: %d hitIndex: %d", x, y, hit);
    if (hit == -1)
        return false;
    const size_t size = RuxVector_RuxRemoteSourceSize(&r->layoutList);
    for (uint32_t i = 0; i < r->numLayoutSources && i < size; ++i)
    {
        RuxRemoteSource* source = RuxVector_RuxRemoteSourceAt(&r->layoutList, i);
        RuxAppVideoSourceData* d = RuxAppVideoSourceDataGet(r, source);
        if (!d)
            continue;
        RuxConferenceSceneStream* stream = nullptr;
        {
            RuxMutexGuard dataLock(&d->lock);
            stream = RuxAppRendererIsDirectWindow(r, i) ? d->layoutStream : d->dynamicStream;
        }
        const int32_t tile = stream ? RuxAppRendererSceneStreamGetTileIndex(stream) : -1;
        if (tile != hit)
        {
            RuxAppVideoSourceDataRelease(r, d);
            continue;
        }
        const RuxSource* description = RuxRemoteSourceGetSource(source);
        const char* name = description ? RuxSourceGetNameCStr(description) : nullptr;
        RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                "remoteSource %d was hit by click name:%s", int(i), name ? name : "");
        const bool share = RuxRemoteSourceGetType(source) == RUX_SOURCETYPE_APPLICATION;
        RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                share ? "remoteSource %d is a share" : "remoteSource %d is NOT a share", int(i));
        if (share)
            RuxRemoteSourceConstructCopy(out, source);
        RuxAppVideoSourceDataRelease(r, d);
        return share;
    }
    return false;
}

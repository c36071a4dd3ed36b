// The X11 back end of the video windows: one display connection and one message-loop thread for
// all windows, and one recursive lock (the display lock) around every Xlib call.

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "RuxLog.h"
#include "RuxOpenGlRenderer.h"
#include "RuxUi.h"
#include "RuxWindow.h"

struct RuxWindowPlatform
{
    Display* display;
    Window window;
    Window parent;
    XVisualInfo visualInfo;
    uint32_t rendererKind;  // 0 none yet, 1 OpenGL, 3 other
    void* renderer;
    Colormap colormap;
    uint32_t width;
    uint32_t height;
    Time lastPress[3];
    int32_t cursorShape;  // index defined on the window last, -1 none
};

namespace
{
enum
{
    kAtomAtom,
    kAtomDeleteWindow,
    kAtomClose,
    kAtomFullScreen,
    kAtomState,
    kAtomProtocols,
    kAtomCount,
};
const char* const kAtomNames[kAtomCount] = {
    "ATOM",          "WM_DELETE_WINDOW", "_RUX_WM_CLOSE", "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_STATE", "WM_PROTOCOLS",
};
// Standard cursor-font shapes of the pointer indexes: arrow, hand, cross, watch.
const unsigned int kCursorShapes[4] = {XC_left_ptr, XC_hand2, XC_crosshair, XC_watch};
constexpr Time kDoubleClickMilliseconds = 249;

Display* g_display = nullptr;
// Set while the module runs: the display lock exists only then.
bool g_started = false;
RuxMutex g_displayLock;
Atom g_atoms[kAtomCount];
XContext g_context;
Window g_messageWindow = 0;
RuxThread g_loopThread;
// Wakes the loop from its wait on the connection (an eventfd, readable while its count is not 0).
// Other threads' calls may read events into Xlib's queue, where the wait does not see them;
// whoever releases the display lock with events queued makes it readable.
int g_wakeFd = -1;
Cursor g_cursors[4];
// Set by the error handler: Xlib reports failed requests asynchronously.
int g_lastError = 0;
// The handler installed before ours; errors of other connections go to it.
XErrorHandler g_previousErrorHandler = nullptr;
// The lost-connection handler installed before ours, given back at the end.
XIOErrorHandler g_previousIoErrorHandler = nullptr;

// The window whose event callback the loop is running, and whether it was destroyed inside it.
RuxPlainMutex g_callbackMutex;
RuxCondition g_callbackCondition;
RuxWindow* g_callbackWindow = nullptr;
bool g_callbackDestroyed = false;

int ErrorHandler(Display* display, XErrorEvent* error)
{
    if (display != g_display && g_previousErrorHandler)
        return g_previousErrorHandler(display, error);
    g_lastError = error->error_code;
    RUX_LOG(RUX_LOG_WARNING, g_ruxUiLogCategory, "X11 error %d on request %d",
            static_cast<int>(error->error_code), static_cast<int>(error->request_code));
    return 0;
}

// A connection to the X server is lost: the process ends, as Xlib's own handler ends it, but once
// and at once. Every thread with a connection of its own (this loop, the screen detector, the
// capturers, the program's toolkit) finds the loss at about the same moment, and Xlib's handler
// runs exit() on each of them: exit's handlers then ran on several threads together, freed the C
// library's list of them twice and tore down objects still in use on the other threads. Here the
// first thread reports the loss and ends the process without those handlers; any other one waits
// for that end. No handler installed before (the toolkit's also ends in exit()) is called.
int IoErrorHandler(Display* display)
{
    static std::atomic<bool> ending{false};
    if (ending.exchange(true))
    {
        for (;;) pause();
    }
    std::fprintf(stderr, "X connection to %s broken (explicit kill or server shutdown).\n",
                 display ? DisplayString(display) : "");
    // What the log and the other streams still hold goes out first.
    std::fflush(nullptr);
    _exit(1);
}

bool OnLoopThread()
{
    return RuxThreadGetCurrent() == &g_loopThread;
}

// Runs the window's callback without the display lock. Answers false when the window was
// destroyed inside the callback, so the caller must not touch it again.
bool Fire(RuxWindow* w, uint32_t kind, void* record)
{
    const RuxWindowEventCallback callback = w->eventCallback;
    if (!callback)
        return true;
    void* const userData = w->userData;
    RuxPlainMutexLock(&g_callbackMutex);
    g_callbackWindow = w;
    g_callbackDestroyed = false;
    RuxPlainMutexUnlock(&g_callbackMutex);
    RuxMutexUnlock(&g_displayLock);
    callback(w, kind, record, userData);
    RuxMutexLock(&g_displayLock);
    RuxPlainMutexLock(&g_callbackMutex);
    const bool destroyed = g_callbackDestroyed;
    g_callbackWindow = nullptr;
    g_callbackDestroyed = false;
    RuxConditionNotifyAll(&g_callbackCondition);
    RuxPlainMutexUnlock(&g_callbackMutex);
    return !destroyed;
}

bool FireMouse(RuxWindow* w, uint32_t kind, uint32_t action, int32_t x, int32_t y, int32_t button,
               uint32_t clicks, unsigned int state)
{
    RuxWindowMouseModifiers modifiers = {
        static_cast<uint8_t>((state & ShiftMask) != 0),
        static_cast<uint8_t>((state & ControlMask) != 0),
        static_cast<uint8_t>((state & Mod1Mask) != 0),
        static_cast<uint8_t>((state & Mod2Mask) != 0),
    };
    const int32_t wheelUp = static_cast<int32_t>((state & Button4Mask) / 120);
    const int32_t wheelDown = static_cast<int32_t>((state & Button5Mask) / 120);
    RuxWindowMouseEvent event;
    if (wheelUp != 0 || wheelDown != 0)
    {
        RuxWindowMouseEventConstructWheel(&event, x, y, &modifiers, wheelUp, wheelDown);
        if (!Fire(w, RUX_WINDOW_EVENT_MOUSE_WHEEL, &event))
            return false;
    }
    RuxWindowMouseEventConstructDown(&event, button, clicks, x, y, &modifiers, wheelUp, wheelDown);
    event.action = action;
    return Fire(w, kind, &event);
}

Cursor CursorOfShape(uint32_t index)
{
    if (!g_cursors[index])
        g_cursors[index] = XCreateFontCursor(g_display, kCursorShapes[index]);
    return g_cursors[index];
}

// Called by the loop with the display lock held.
void Dispatch(XEvent* e)
{
    XPointer pointer = nullptr;
    if (XFindContext(g_display, e->xany.window, g_context, &pointer) != 0 || !pointer)
        return;
    auto* w = reinterpret_cast<RuxWindow*>(pointer);
    RuxWindowPlatform* p = w->platform;
    if (!p)
        return;
    switch (e->type)
    {
        case KeyPress:
        case KeyRelease:
        {
            char text[20];
            KeySym key = 0;
            const int count = XLookupString(&e->xkey, text, sizeof(text), &key, nullptr);
            RuxWindowKeyEvent event;
            if (e->type == KeyPress)
            {
                RuxWindowKeyEventConstructDown(&event, static_cast<uint32_t>(key),
                                               static_cast<uint32_t>(count));
                Fire(w, RUX_WINDOW_EVENT_KEY_DOWN, &event);
            }
            else
            {
                RuxWindowKeyEventConstructUp(&event, static_cast<uint32_t>(key));
                Fire(w, RUX_WINDOW_EVENT_KEY_UP, &event);
            }
            break;
        }
        case ButtonPress:
        {
            const XButtonEvent& b = e->xbutton;
            uint32_t clicks = 1;
            if (b.button == Button1)
            {
                w->pressX = b.x;
                w->pressY = b.y;
                XRaiseWindow(g_display, p->window);
            }
            if (b.button >= Button1 && b.button <= Button3)
            {
                Time& last = p->lastPress[b.button - Button1];
                if (static_cast<uint32_t>(b.time - last) <= kDoubleClickMilliseconds)
                    clicks = 2;
                last = b.time;
            }
            FireMouse(w, RUX_WINDOW_EVENT_MOUSE_DOWN, 0, b.x, b.y, static_cast<int32_t>(b.button),
                      clicks, b.state);
            break;
        }
        case ButtonRelease:
        {
            const XButtonEvent& b = e->xbutton;
            FireMouse(w, RUX_WINDOW_EVENT_MOUSE_UP, 1, b.x, b.y, static_cast<int32_t>(b.button), 1,
                      b.state);
            break;
        }
        case MotionNotify:
        {
            const XMotionEvent& m = e->xmotion;
            RuxMutexGuard guard(&w->queueMutex);
            if (m.state & Button1Mask)
            {
                // Dragging the video; the next frame clamps the offset.
                w->offsetX += m.x - w->pressX;
                w->offsetY += m.y - w->pressY;
                w->pressX = m.x;
                w->pressY = m.y;
            }
            uint32_t shape = w->panning ? (w->videoExceeds ? 1 : 0) : w->cursorIndex;
            guard.Unlock();
            if (shape > 3)
                shape = 0;
            if (p->cursorShape != static_cast<int32_t>(shape))
            {
                XDefineCursor(g_display, m.window, CursorOfShape(shape));
                XFlush(g_display);
                p->cursorShape = static_cast<int32_t>(shape);
            }
            FireMouse(w, RUX_WINDOW_EVENT_MOUSE_MOVE, 2, m.x, m.y, 0, 0, m.state);
            break;
        }
        case Expose:
            Fire(w, RUX_WINDOW_EVENT_PAINT, nullptr);
            break;
        case ConfigureNotify:
        {
            const XConfigureEvent& c = e->xconfigure;
            RuxMutexGuard guard(&w->queueMutex);
            const int32_t oldWidth = RuxRectGetWidth(&w->clientRect);
            const int32_t oldHeight = RuxRectGetHeight(&w->clientRect);
            // The rectangles are lent to callers without a lock: written only when they change.
            RuxRect client;
            RuxRectConstructFromPositionAndSize(&client, 0, 0, c.width, c.height);
            if (!RuxRectEqual(&client, &w->clientRect))
                RuxRectAssign(&w->clientRect, &client);
            RuxRect position;
            RuxRectConstructFromPositionAndSize(&position, c.x, c.y, c.width, c.height);
            if (!RuxRectEqual(&position, &w->positionRect))
                RuxRectAssign(&w->positionRect, &position);
            w->layoutValid = 0;
            guard.Unlock();
            p->width = static_cast<uint32_t>(c.width);
            p->height = static_cast<uint32_t>(c.height);
            if (RuxVector_RuxVoidPtrSize(&w->children) != 0)
                RuxWindowMoveChildren_(w, c.width - oldWidth, c.height - oldHeight);
            if (!RuxWindowIdIsValid_(&w->parentId))
            {
                RuxWindowResizeEvent event = {1};
                Fire(w, RUX_WINDOW_EVENT_RESIZED, &event);
            }
            break;
        }
        case ClientMessage:
        {
            // Only the close request of the window-manager protocol closes the window; other
            // protocol, embedding or drag-and-drop messages are none of the video's business.
            const XClientMessageEvent& c = e->xclient;
            if (c.message_type != g_atoms[kAtomProtocols] || c.format != 32 ||
                static_cast<Atom>(c.data.l[0]) != g_atoms[kAtomDeleteWindow])
                break;
            XDeleteContext(g_display, p->window, g_context);
            XUnmapWindow(g_display, p->window);
            XSync(g_display, False);
            Fire(w, RUX_WINDOW_EVENT_CLOSE, nullptr);
            break;
        }
        default:
            break;
    }
}

bool IsStopMessage(const XEvent* e)
{
    return e->type == ClientMessage && e->xclient.message_type == g_atoms[kAtomClose] &&
           static_cast<Window>(e->xclient.data.l[1]) == g_messageWindow;
}

// The loop's start: the display connection and its message window. Answers false (and leaves no
// display) when either cannot be made.
bool OpenDisplay()
{
    RuxMutexGuard guard(&g_displayLock);
    g_display = XOpenDisplay(nullptr);
    if (!g_display)
    {
        guard.Unlock();
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxUiLogCategory, "Unable to open X11 display");
        return false;
    }
    XInternAtoms(g_display, const_cast<char**>(kAtomNames), kAtomCount, False, g_atoms);
    g_context = XUniqueContext();
    g_lastError = 0;
    g_messageWindow = XCreateWindow(g_display, DefaultRootWindow(g_display), 0, 0, 1, 1, 0,
                                    CopyFromParent, InputOnly, CopyFromParent, 0, nullptr);
    XSync(g_display, False);
    if (!g_messageWindow || g_lastError != 0)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxUiLogCategory, "Unable to create X11 message window");
        XCloseDisplay(g_display);
        g_display = nullptr;
        g_messageWindow = 0;
        return false;
    }
    XSelectInput(g_display, g_messageWindow, StructureNotifyMask);
    XFlush(g_display);
    return true;
}

void WakeLoop()
{
    const uint64_t one = 1;
    // Only an overflowing count fails, and then the descriptor is readable anyway.
    [[maybe_unused]] const ssize_t written = write(g_wakeFd, &one, sizeof one);
}

// Sleeps until the X server sends something or the loop is woken; without the display lock. The
// loop has just drained the queue and read what had arrived (XPending), so nothing waits unseen.
void WaitForInput()
{
    pollfd fds[2] = {{ConnectionNumber(g_display), POLLIN, 0}, {g_wakeFd, POLLIN, 0}};
    while (poll(fds, 2, -1) < 0 && errno == EINTR)
    {
    }
    if (fds[1].revents & POLLIN)
    {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = read(g_wakeFd, &count, sizeof count);
    }
}

intptr_t RuxWindowProcess(RuxThread*, void* argument)
{
    auto* started = static_cast<RuxSemaphore*>(argument);
    const bool opened = OpenDisplay();
    RuxSemaphoreRelease(started);
    if (!opened)
        return 0;

    bool running = true;
    while (running)
    {
        RuxMutexGuard guard(&g_displayLock);
        while (running && XPending(g_display))
        {
            XEvent e;
            XNextEvent(g_display, &e);
            if (e.xany.window == g_messageWindow)
                running = !IsStopMessage(&e);
            else
                Dispatch(&e);
        }
        guard.Unlock();
        if (running)
            WaitForInput();
    }
    RuxMutexGuard guard(&g_displayLock);
    XDestroyWindow(g_display, g_messageWindow);
    XSync(g_display, False);
    g_messageWindow = 0;
    return 0;
}

// Our error handlers go unless others were installed after them.
void RestoreErrorHandler()
{
    const XErrorHandler current = XSetErrorHandler(g_previousErrorHandler);
    if (current != ErrorHandler)
        XSetErrorHandler(current);
    const XIOErrorHandler currentIo = XSetIOErrorHandler(g_previousIoErrorHandler);
    if (currentIo != IoErrorHandler)
        XSetIOErrorHandler(currentIo);
}

void DestroyModuleLocks()
{
    if (g_wakeFd >= 0)
        close(g_wakeFd);
    g_wakeFd = -1;
    RuxConditionDestruct(&g_callbackCondition);
    RuxPlainMutexDestruct(&g_callbackMutex);
    RuxMutexDestruct(&g_displayLock);
}

// A screen as full-screen windows count them: an active output of an X screen (its CRTC's area
// on that screen's root), or the whole X screen when XRandR lists no active output for it. X
// screens in order, each one's outputs in the order of its screen resources (the screen manager's
// order).
struct ScreenArea
{
    int xScreen;
    int x;
    int y;
};

std::vector<ScreenArea> Screens(Display* d)
{
    std::vector<ScreenArea> screens;
    int eventBase = 0, errorBase = 0;
    const bool randr = XRRQueryExtension(d, &eventBase, &errorBase) != 0;
    for (int s = 0; s < ScreenCount(d); ++s)
    {
        const size_t before = screens.size();
        XRRScreenResources* resources =
            randr ? XRRGetScreenResourcesCurrent(d, RootWindow(d, s)) : nullptr;
        for (int i = 0; resources && i < resources->noutput; ++i)
        {
            XRROutputInfo* output = XRRGetOutputInfo(d, resources, resources->outputs[i]);
            if (!output)
                continue;
            if (output->connection == RR_Connected && output->crtc)
                if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, resources, output->crtc))
                {
                    if (crtc->mode != None && crtc->width > 0 && crtc->height > 0)
                        screens.push_back({s, crtc->x, crtc->y});
                    XRRFreeCrtcInfo(crtc);
                }
            XRRFreeOutputInfo(output);
        }
        if (resources)
            XRRFreeScreenResources(resources);
        if (screens.size() == before)
            screens.push_back({s, 0, 0});
    }
    return screens;
}

RuxWindowPlatform* X11Create(RuxWindowPlatform* p, RuxWindow* window, const Window* parent,
                             uint32_t width, uint32_t height, const char* title,
                             uint8_t borderWidth, bool fullScreen, uint32_t screenIndex = 0)
{
    Display* d = g_display;
    if (!d)
        return nullptr;
    std::memset(p, 0, sizeof(*p));
    p->display = d;
    p->cursorShape = -1;
    int screen = DefaultScreen(d);
    int left = 0, top = 0;
    if (fullScreen)
    {
        // The window starts on its screen, where the window manager makes it full screen.
        const std::vector<ScreenArea> screens = Screens(d);
        if (screenIndex < screens.size())
        {
            screen = screens[screenIndex].xScreen;
            left = screens[screenIndex].x;
            top = screens[screenIndex].y;
        }
        else
            RUX_LOG(RUX_LOG_WARNING, g_ruxUiLogCategory,
                    "No screen %u (%u screens): full-screen window on the default screen",
                    screenIndex, static_cast<uint32_t>(screens.size()));
    }
    if (!XMatchVisualInfo(d, screen, 24, TrueColor, &p->visualInfo) &&
        !XMatchVisualInfo(d, screen, 16, TrueColor, &p->visualInfo))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxUiLogCategory,
                     "Unable to find 16bit or 24bit TrueColor visual");
        return nullptr;
    }
    const Window root = RootWindow(d, p->visualInfo.screen);
    p->colormap = XCreateColormap(d, root, p->visualInfo.visual, AllocNone);
    p->width = width;
    p->height = height;
    RUX_LOG(RUX_LOG_DEBUG, g_ruxUiLogCategory, "Using %dbit TrueColor visual, screen: %d",
            p->visualInfo.depth, p->visualInfo.screen);
    p->parent = parent ? *parent : root;

    XSetWindowAttributes attributes;
    std::memset(&attributes, 0, sizeof(attributes));
    attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | ExposureMask | StructureNotifyMask;
    attributes.colormap = p->colormap;
    // An explicit border pixel keeps a parent of another depth from refusing the window.
    attributes.border_pixel = 0;
    g_lastError = 0;
    p->window = XCreateWindow(d, p->parent, left, top, width ? width : 1, height ? height : 1,
                              borderWidth, p->visualInfo.depth, InputOutput, p->visualInfo.visual,
                              CWEventMask | CWColormap | CWBorderPixel, &attributes);
    XSync(d, False);
    if (!p->window || g_lastError != 0)
    {
        if (p->window)
            XDestroyWindow(d, p->window);
        XFreeColormap(d, p->colormap);
        XSync(d, False);
        return nullptr;
    }
    window->windowId.value = p->window;
    p->rendererKind = 0;
    p->renderer = nullptr;
    if (title)
        XStoreName(d, p->window, title);
    XSetWMProtocols(d, p->window, &g_atoms[kAtomDeleteWindow], 1);
    XSaveContext(d, p->window, g_context, reinterpret_cast<XPointer>(window));
    if (fullScreen)
        XChangeProperty(d, p->window, g_atoms[kAtomState], g_atoms[kAtomAtom], 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&g_atoms[kAtomFullScreen]), 1);
    XSync(d, False);
    return p;
}

void DestroyRenderer(RuxWindowPlatform* p)
{
    if (p->rendererKind == 1 && p->renderer)
    {
        auto* renderer = static_cast<RuxOpenGlRenderer*>(p->renderer);
        RuxOpenGlRendererDestruct(renderer);
        RuxAllocatorDeallocate(RuxAllocatorGetDefault(), renderer, sizeof(RuxOpenGlRenderer));
    }
    p->rendererKind = 0;
    p->renderer = nullptr;
}

void X11Destroy(RuxWindowPlatform* p)
{
    DestroyRenderer(p);
    XDeleteContext(p->display, p->window, g_context);
    XDestroyWindow(p->display, p->window);
    XSync(p->display, False);
    XFreeColormap(p->display, p->colormap);
}

bool ConstructPlatform(RuxWindow* w, const Window* parent, const char* title, uint8_t border,
                       bool fullScreen, uint32_t screenIndex = 0)
{
    if (!g_started)
        return false;
    auto* p = static_cast<RuxWindowPlatform*>(
        RuxAllocatorAllocate(w->allocator, sizeof(RuxWindowPlatform)));
    if (!p)
        return false;
    RuxWindowPlatformLock_();
    const bool made =
        X11Create(p, w, parent, static_cast<uint32_t>(RuxRectGetWidth(&w->clientRect)),
                  static_cast<uint32_t>(RuxRectGetHeight(&w->clientRect)), title, border,
                  fullScreen, screenIndex) != nullptr;
    if (made)
        w->platform = p;
    RuxWindowPlatformUnlock_();
    if (!made)
        RuxAllocatorDeallocate(w->allocator, p, sizeof(RuxWindowPlatform));
    return made;
}
}  // namespace

_XDisplay* RuxWindowPlatformGetDisplay_(void)
{
    return g_display;
}

void RuxWindowPlatformLock_(void)
{
    RuxMutexLock(&g_displayLock);
}

void RuxWindowPlatformUnlock_(void)
{
    // What was called under the lock may have read events into the queue and may have left
    // requests in the output buffer, neither of which the sleeping loop would notice: XPending
    // sends the requests and tells whether events wait for the loop.
    if (g_display && !OnLoopThread() && XPending(g_display) > 0)
        WakeLoop();
    RuxMutexUnlock(&g_displayLock);
}

bool RuxWindowPlatformInitialize(void)
{
    if (!RuxMutexConstruct(&g_displayLock))
        return false;
    if (!RuxPlainMutexConstruct(&g_callbackMutex))
    {
        RuxMutexDestruct(&g_displayLock);
        return false;
    }
    if (!RuxConditionConstruct(&g_callbackCondition, &g_callbackMutex))
    {
        RuxPlainMutexDestruct(&g_callbackMutex);
        RuxMutexDestruct(&g_displayLock);
        return false;
    }
    g_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    RuxSemaphore started;
    if (g_wakeFd < 0 || !RuxSemaphoreConstruct(&started, 0))
    {
        DestroyModuleLocks();
        return false;
    }
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    if (!RuxThreadConstruct(&g_loopThread, "Window Message Loop", priority, 0, RuxWindowProcess,
                            &started))
    {
        RuxSemaphoreDestruct(&started);
        DestroyModuleLocks();
        return false;
    }
    XInitThreads();
    g_previousErrorHandler = XSetErrorHandler(ErrorHandler);
    g_previousIoErrorHandler = XSetIOErrorHandler(IoErrorHandler);
    if (!RuxThreadStart(&g_loopThread))
    {
        RuxThreadDestruct(&g_loopThread);
        RuxSemaphoreDestruct(&started);
        DestroyModuleLocks();
        return false;
    }
    RuxSemaphoreAcquire(&started);
    RuxSemaphoreDestruct(&started);
    if (!g_display)
    {
        RuxThreadDestruct(&g_loopThread);
        RestoreErrorHandler();
        DestroyModuleLocks();
        return false;
    }
    std::memset(g_cursors, 0, sizeof(g_cursors));
    g_started = true;
    return true;
}

void RuxWindowPlatformUninitialize(void)
{
    g_started = false;
    RuxMutexGuard guard(&g_displayLock);
    XEvent stop;
    std::memset(&stop, 0, sizeof(stop));
    stop.xclient.type = ClientMessage;
    stop.xclient.window = g_messageWindow;
    stop.xclient.message_type = g_atoms[kAtomClose];
    stop.xclient.format = 8;
    stop.xclient.data.l[0] = 0;
    stop.xclient.data.l[1] = static_cast<long>(g_messageWindow);
    stop.xclient.data.l[2] = 0;
    XSendEvent(g_display, g_messageWindow, False, StructureNotifyMask, &stop);
    XFlush(g_display);
    // The loop takes the display lock to see the stop message. XFlush also reads what has
    // arrived, which may already be the stop message: wake the loop for it.
    WakeLoop();
    guard.Unlock();
    RuxThreadDestruct(&g_loopThread);
    for (Cursor& cursor : g_cursors)
    {
        if (cursor)
            XFreeCursor(g_display, cursor);
        cursor = 0;
    }
    XCloseDisplay(g_display);
    g_display = nullptr;
    RestoreErrorHandler();
    DestroyModuleLocks();
}

bool RuxWindowPlatformConstruct_(RuxWindow* window, const char* title)
{
    return ConstructPlatform(window, nullptr, title, 0, false);
}

bool RuxWindowPlatformConstructChild_(RuxWindow* window, uint32_t borderWidth)
{
    const Window parent = static_cast<Window>(window->parentId.value);
    return ConstructPlatform(window, &parent, nullptr, static_cast<uint8_t>(borderWidth), false);
}

bool RuxWindowPlatformConstructFullScreen_(RuxWindow* window, uint32_t screenIndex,
                                           const char* title)
{
    return ConstructPlatform(window, nullptr, title, 0, true, screenIndex);
}

void RuxWindowPlatformDetachCallbacks_(RuxWindow* window)
{
    RuxWindowPlatformLock_();
    window->eventCallback = nullptr;
    RuxWindowPlatformUnlock_();
    RuxPlainMutexLock(&g_callbackMutex);
    if (g_callbackWindow == window && OnLoopThread())
        g_callbackDestroyed = true;
    else
        while (g_callbackWindow == window) RuxConditionWait(&g_callbackCondition);
    RuxPlainMutexUnlock(&g_callbackMutex);
}

void RuxWindowPlatformDestruct_(RuxWindow* window)
{
    RuxWindowPlatformLock_();
    RuxWindowPlatform* p = window->platform;
    X11Destroy(p);
    RuxAllocatorDeallocate(window->allocator, p, sizeof(RuxWindowPlatform));
    window->platform = nullptr;
    RuxWindowIdConstruct(&window->windowId);
    RuxWindowPlatformUnlock_();
}

uint32_t RuxWindowPlatformRender_(RuxWindow* window, const RuxYuv420Image* image,
                                  const RuxRect* rect)
{
    RuxWindowPlatform* p = window->platform;
    if (!p)
        return RUX_WINDOW_RENDER_NO_RENDERER;
    if (p->rendererKind == 0)
    {
        RuxAllocator* allocator = RuxAllocatorGetDefault();
        auto* renderer = static_cast<RuxOpenGlRenderer*>(
            RuxAllocatorAllocate(allocator, sizeof(RuxOpenGlRenderer)));
        if (renderer && RuxOpenGlRendererConstruct(renderer, window, allocator))
        {
            p->renderer = renderer;
            p->rendererKind = 1;
        }
        else
        {
            // The other renderer kind cannot be built on X11: no renderer, and the next frame
            // tries again.
            if (renderer)
                RuxAllocatorDeallocate(allocator, renderer, sizeof(RuxOpenGlRenderer));
            return RUX_WINDOW_RENDER_NO_RENDERER;
        }
    }
    if (p->rendererKind == 1)
        return RuxOpenGlRendererRenderImage(static_cast<RuxOpenGlRenderer*>(p->renderer), image,
                                            rect);
    return RUX_WINDOW_RENDER_NO_GL_RENDERER;
}

void RuxWindowSetPosition(RuxWindow* w, const RuxRect* rect)
{
    RuxRect r;
    RuxRectConstructCopy(&r, rect);
    if (RuxRectGetWidth(&r) <= 0)
        RuxRectSetWidth(&r, 1);
    if (RuxRectGetHeight(&r) <= 0)
        RuxRectSetHeight(&r, 1);
    RuxWindowPlatformLock_();
    {
        RuxMutexGuard guard(&w->queueMutex);
        RuxRect client;
        RuxRectConstructFromPositionAndSize(&client, 0, 0, RuxRectGetWidth(&r),
                                            RuxRectGetHeight(&r));
        if (!RuxRectEqual(&client, &w->clientRect))
            RuxRectAssign(&w->clientRect, &client);
        if (!RuxRectEqual(&r, &w->positionRect))
            RuxRectAssign(&w->positionRect, &r);
    }
    if (RuxWindowIdIsValid_(&w->windowId) && w->platform)
    {
        RuxWindowPlatform* p = w->platform;
        XMoveResizeWindow(p->display, p->window, RuxRectGetLeft(&r), RuxRectGetTop(&r),
                          static_cast<unsigned>(RuxRectGetWidth(&r)),
                          static_cast<unsigned>(RuxRectGetHeight(&r)));
        p->width = static_cast<uint32_t>(RuxRectGetWidth(&r));
        p->height = static_cast<uint32_t>(RuxRectGetHeight(&r));
        XSync(p->display, False);
    }
    RuxWindowPlatformUnlock_();
}

namespace
{
// Window operations wait for the server to have carried them out, so that what the caller (or
// anyone else asking the server) sees afterwards includes them.
template <typename Call>
void WithWindow(RuxWindow* w, Call call)
{
    RuxWindowPlatformLock_();
    if (w->platform)
    {
        call(w->platform);
        XSync(w->platform->display, False);
    }
    RuxWindowPlatformUnlock_();
}
}  // namespace

void RuxWindowShow(RuxWindow* w)
{
    WithWindow(w, [](RuxWindowPlatform* p) { XMapWindow(p->display, p->window); });
}

void RuxWindowHide(RuxWindow* w)
{
    WithWindow(w, [](RuxWindowPlatform* p) { XUnmapWindow(p->display, p->window); });
}

void RuxWindowSetTitle(RuxWindow* w, const char* title)
{
    WithWindow(w, [title](RuxWindowPlatform* p) { XStoreName(p->display, p->window, title); });
}

void RuxWindowSetBorderWidth(RuxWindow* w, uint32_t width)
{
    WithWindow(w, [width](RuxWindowPlatform* p)
               { XSetWindowBorderWidth(p->display, p->window, width & 0xFF); });
}

void RuxWindowReparent_(RuxWindow* w, const RuxWindowId* parentId)
{
    // The message loop reads parentId under the display lock.
    RuxWindowPlatformLock_();
    RuxWindowIdAssign(&w->parentId, parentId);
    RuxWindowPlatformUnlock_();
    WithWindow(w,
               [parentId](RuxWindowPlatform* p)
               {
                   p->parent = static_cast<Window>(parentId->value);
                   XReparentWindow(p->display, p->window, p->parent, 0, 0);
               });
}

void RuxWindowRaise(RuxWindow* w)
{
    WithWindow(w, [](RuxWindowPlatform* p) { XRaiseWindow(p->display, p->window); });
}

void RuxWindowSetBackgroundColor(RuxWindow* w, const RuxColor* color)
{
    const unsigned long pixel = (static_cast<unsigned long>(color->red) << 16) |
                                (static_cast<unsigned long>(color->green) << 8) | color->blue;
    WithWindow(
        w, [pixel](RuxWindowPlatform* p) { XSetWindowBackground(p->display, p->window, pixel); });
}

uint32_t RuxWindowGetScreenCount(void)
{
    if (!g_started)
        return 1;
    RuxWindowPlatformLock_();
    const size_t count = g_display ? Screens(g_display).size() : 1;
    RuxWindowPlatformUnlock_();
    return count > 0 ? static_cast<uint32_t>(count) : 1;
}

void RuxWindowSetFullScreen_(RuxWindow* w, bool on)
{
    WithWindow(w,
               [on](RuxWindowPlatform* p)
               {
                   XEvent e;
                   std::memset(&e, 0, sizeof(e));
                   e.xclient.type = ClientMessage;
                   e.xclient.window = p->window;
                   e.xclient.message_type = g_atoms[kAtomState];
                   e.xclient.format = 32;
                   e.xclient.data.l[0] = on ? 1 : 0;
                   e.xclient.data.l[1] = static_cast<long>(g_atoms[kAtomFullScreen]);
                   e.xclient.data.l[2] = 0;
                   XSendEvent(p->display, DefaultRootWindow(p->display), False, StructureNotifyMask,
                              &e);
               });
}

// The X11 back end of the screen manager: enumeration with XRandR (or one screen per X screen
// without it), monitor identity from the outputs' GUID and EDID properties, and the change
// detector thread. Every enumeration and group-id query opens and closes a display connection of
// its own; the detector thread keeps one for its life. None of them is the windows' connection.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "RuxScreenManager.h"
#include "RuxScreenManagerTesting.h"

struct RuxScreenManagerPlatform
{
    RuxThread thread;
    bool threadConstructed;
    std::atomic<bool> running;
    void* library;  // the detector thread's handle of the XRandR library
    int wakeFd;     // eventfd that Stop makes readable, so the detector leaves its wait at once
};

namespace
{
const char kDefaultLibraryName[] = "libXrandr.so.2";
const char* g_libraryName = kDefaultLibraryName;
constexpr RuxTime kStartPause = 100 * 1000 * 1000;

typedef XRRScreenResources* (*GetResourcesFunction)(Display*, Window);

// A display connection closed at scope end.
class DisplayConnection
{
public:
    DisplayConnection() : display_(XOpenDisplay(nullptr)) {}
    ~DisplayConnection()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;
    Display* get() const { return display_; }

private:
    Display* display_;
};

// The XRandR library as the enumeration probes it: loaded, and its resources call found.
class Library
{
public:
    Library() : handle_(dlopen(g_libraryName, RTLD_NOW)) {}
    ~Library()
    {
        if (handle_)
            dlclose(handle_);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // True when the resources of the default screen's root can be read through the library.
    bool Probe(Display* display) const
    {
        if (!handle_)
            return false;
        auto get =
            reinterpret_cast<GetResourcesFunction>(dlsym(handle_, "XRRGetScreenResourcesCurrent"));
        if (!get)
            get = reinterpret_cast<GetResourcesFunction>(dlsym(handle_, "XRRGetScreenResources"));
        if (!get)
            return false;
        XRRScreenResources* resources = get(display, DefaultRootWindow(display));
        if (!resources)
            return false;
        XRRFreeScreenResources(resources);
        return true;
    }

private:
    void* handle_;
};

XRRScreenResources* GetResources(Display* display, Window root)
{
    // The program's own symbols: the library is linked, the current-resources call may be missing.
    auto current =
        reinterpret_cast<GetResourcesFunction>(dlsym(RTLD_DEFAULT, "XRRGetScreenResourcesCurrent"));
    return current ? current(display, root) : XRRGetScreenResources(display, root);
}

uint32_t ScreenDpiX(Display* d, int i)
{
    return RuxScreenManagerComputeDpi_(static_cast<uint32_t>(DisplayWidth(d, i)),
                                       static_cast<uint32_t>(DisplayWidthMM(d, i)));
}

uint32_t ScreenDpiY(Display* d, int i)
{
    return RuxScreenManagerComputeDpi_(static_cast<uint32_t>(DisplayHeight(d, i)),
                                       static_cast<uint32_t>(DisplayHeightMM(d, i)));
}

uint32_t Degrees(Rotation rotation)
{
    switch (rotation & 0x0F)
    {
        case RR_Rotate_90:
            return 90;
        case RR_Rotate_180:
            return 180;
        case RR_Rotate_270:
            return 270;
        default:
            return 0;
    }
}

void Dump(RRCrtc crtcId, const XRRCrtcInfo* c, RROutput outputId, const XRROutputInfo* o)
{
    const RuxLogCategory k = g_ruxScreenManagerLogCategory;
    if (!RuxLogIsEnabled_(RUX_LOG_DEBUG, k))
        return;
    (void)crtcId;
    (void)outputId;
    RUX_LOG(RUX_LOG_DEBUG, k, "XRRCrtcInfo.timestamp = %lu",
            static_cast<unsigned long>(c->timestamp));
    RUX_LOG(RUX_LOG_DEBUG, k, "XRRCrtcInfo.x = %d", c->x);
    RUX_LOG(RUX_LOG_DEBUG, k, "XRRCrtcInfo.y = %d", c->y);
    RUX_LOG(RUX_LOG_DEBUG, k, "XRRCrtcInfo.width = %d", static_cast<int>(c->width));
    RUX_LOG(RUX_LOG_DEBUG, k, "XRRCrtcInfo.height = %d", static_cast<int>(c->height));
    RUX_LOG(RUX_LOG_DEBUG, k, "XRRCrtcInfo.mode = %ld", static_cast<long>(c->mode));
    RUX_LOG(RUX_LOG_DEBUG, k, "XRRCrtcInfo.rotation = %u", Degrees(c->rotation));
    RUX_LOG(RUX_LOG_DEBUG, k, "XRRCrtcInfo.noutput = %d", c->noutput);
    for (int i = 0; i < c->noutput; ++i)
        RUX_LOG(RUX_LOG_DEBUG, k, "XRRCrtcInfo.outputs[%d] = %ld", i,
                static_cast<long>(c->outputs[i]));
    RUX_LOG(RUX_LOG_DEBUG, k, "XRRCrtcInfo.rotations = 0x%08x",
            static_cast<unsigned>(c->rotations));
    RUX_LOG(RUX_LOG_DEBUG, k, "XRRCrtcInfo.npossible = %d", c->npossible);
    for (int i = 0; i < c->npossible; ++i)
        RUX_LOG(RUX_LOG_DEBUG, k, "XRRCrtcInfo.possible[%d] = %ld", i,
                static_cast<long>(c->possible[i]));
    RUX_LOG(RUX_LOG_DEBUG, k, "XRROutputInfo.xitimestamp = %lu",
            static_cast<unsigned long>(o->timestamp));
    RUX_LOG(RUX_LOG_DEBUG, k, "XRROutputInfo.crtc = %lu", static_cast<unsigned long>(o->crtc));
    RUX_LOG(RUX_LOG_DEBUG, k, "XRROutputInfo.name = %s", o->name);
    RUX_LOG(RUX_LOG_DEBUG, k, "XRROutputInfo.mm_width = %ld", static_cast<long>(o->mm_width));
    RUX_LOG(RUX_LOG_DEBUG, k, "XRROutputInfo.mm_height = %ld", static_cast<long>(o->mm_height));
    RUX_LOG(RUX_LOG_DEBUG, k, "XRROutputInfo.connection = %hu",
            static_cast<unsigned short>(o->connection));
    RUX_LOG(RUX_LOG_DEBUG, k, "XRROutputInfo.subpixel_order = %hu",
            static_cast<unsigned short>(o->subpixel_order));
    RUX_LOG(RUX_LOG_DEBUG, k, "XRROutputInfo.ncrtc = %d", o->ncrtc);
    for (int i = 0; i < o->ncrtc; ++i)
        RUX_LOG(RUX_LOG_DEBUG, k, "XRROutputInfo.crtcs[%d] = %lu", i,
                static_cast<unsigned long>(o->crtcs[i]));
    RUX_LOG(RUX_LOG_DEBUG, k, "XRROutputInfo.nclone = %d", o->nclone);
    for (int i = 0; i < o->nclone; ++i)
        RUX_LOG(RUX_LOG_DEBUG, k, "XRROutputInfo.clones[%d] = %lu", i,
                static_cast<unsigned long>(o->clones[i]));
    RUX_LOG(RUX_LOG_DEBUG, k, "XRROutputInfo.nmode = %d", o->nmode);
    RUX_LOG(RUX_LOG_DEBUG, k, "XRROutputInfo.npreferred = %d", o->npreferred);
    for (int i = 0; i < o->nmode; ++i)
        RUX_LOG(RUX_LOG_DEBUG, k, "XRROutputInfo.modes[%d] = %lu", i,
                static_cast<unsigned long>(o->modes[i]));
}

// A property's bytes (format 8), at most length × 4; freed at scope end.
class OutputProperty
{
public:
    OutputProperty(Display* d, RROutput output, Atom atom, long length)
    {
        if (atom == None)
            return;
        Atom type;
        int format;
        unsigned long after;
        if (XRRGetOutputProperty(d, output, atom, 0, length, False, False, AnyPropertyType, &type,
                                 &format, &items_, &after, &data_) != Success)
        {
            data_ = nullptr;
            items_ = 0;
            return;
        }
        if (format != 8)
            items_ = 0;
    }
    ~OutputProperty()
    {
        if (data_)
            XFree(data_);
    }
    OutputProperty(const OutputProperty&) = delete;
    OutputProperty& operator=(const OutputProperty&) = delete;
    const uint8_t* data() const { return data_; }
    size_t size() const { return data_ ? items_ : 0; }

private:
    unsigned char* data_ = nullptr;
    unsigned long items_ = 0;
};

bool IdTaken(const RuxVector_RuxScreen* earlier, const RuxString* id)
{
    if (!earlier)
        return false;
    for (size_t i = 0; i < RuxVector_RuxScreenSize(earlier); ++i)
        if (RuxStringEqual(&RuxVector_RuxScreenAtConst(earlier, i)->id, id))
            return true;
    return false;
}

// Walks every connected output with a CRTC of every X screen, appending a screen for each and its
// X screen index to groups (when given). False when an X screen's resources cannot be read.
bool GetScreensXRR(Display* d, RuxAllocator* allocator, RuxVector_RuxScreen* screens,
                   RuxVector_RuxInt* groups)
{
    const Atom guidAtom = XInternAtom(d, "GUID", True);
    const Atom edidAtom = XInternAtom(d, "EDID", True);
    for (int i = 0; i < ScreenCount(d); ++i)
    {
        const Window root = RootWindow(d, i);
        XRRScreenResources* resources = GetResources(d, root);
        if (!resources)
        {
            RUX_LOG(RUX_LOG_ERROR, g_ruxScreenManagerLogCategory,
                    "Failed to get resources for screen #%u", static_cast<unsigned>(i));
            return false;
        }
        const RROutput primaryOutput = XRRGetOutputPrimary(d, root);
        for (int j = 0; j < resources->noutput; ++j)
        {
            const RROutput outputId = resources->outputs[j];
            XRROutputInfo* output = XRRGetOutputInfo(d, resources, outputId);
            if (!output)
                continue;
            XRRCrtcInfo* crtc = output->crtc ? XRRGetCrtcInfo(d, resources, output->crtc) : nullptr;
            if (crtc)
            {
                Dump(output->crtc, crtc, outputId, output);
                if (output->connection == RR_Connected && crtc->width != 0 && crtc->height != 0)
                {
                    const OutputProperty guid(d, outputId, guidAtom, 16);
                    const OutputProperty edid(d, outputId, edidAtom, 20);
                    RuxString id, description;
                    RuxStringConstructDefault(&id, allocator);
                    RuxStringConstructDefault(&description, allocator);
                    RuxScreen screen;
                    RuxRect rect;
                    RuxRectConstructFromPositionAndSize(&rect, crtc->x, crtc->y,
                                                        static_cast<int32_t>(crtc->width),
                                                        static_cast<int32_t>(crtc->height));
                    if (RuxScreenManagerBuildIdentity_(i, j, output->name, guid.data(), guid.size(),
                                                       edid.data(), edid.size(), screens, &id,
                                                       &description) &&
                        RuxScreenConstruct(
                            &screen, RuxStringCStr(&id), output->name, RuxStringCStr(&description),
                            &rect, &rect, ScreenDpiX(d, i), ScreenDpiY(d, i),
                            outputId == primaryOutput ? 1 : 0, Degrees(crtc->rotation), allocator))
                    {
                        const int group = i;
                        if (RuxVector_RuxScreenPushBack(screens, &screen) && groups)
                            RuxVector_RuxIntPushBack(groups, &group);
                        RuxScreenDestruct(&screen);
                    }
                    RuxStringDestruct(&description);
                    RuxStringDestruct(&id);
                }
                XRRFreeCrtcInfo(crtc);
            }
            XRRFreeOutputInfo(output);
        }
        XRRFreeScreenResources(resources);
    }
    bool anyPrimary = false;
    for (size_t k = 0; k < RuxVector_RuxScreenSize(screens); ++k)
        anyPrimary = anyPrimary || RuxVector_RuxScreenAt(screens, k)->primary;
    if (!anyPrimary && !RuxVector_RuxScreenEmpty(screens))
        RuxVector_RuxScreenAt(screens, 0)->primary = 1;
    return true;
}

bool GetScreensX11(Display* d, RuxAllocator* allocator, RuxVector_RuxScreen* screens)
{
    for (int i = 0; i < ScreenCount(d); ++i)
    {
        const unsigned index = static_cast<unsigned>(i);
        const int32_t w = DisplayWidth(d, i);
        const int32_t h = DisplayHeight(d, i);
        char id[16], name[32], description[80];
        snprintf(id, sizeof id, "%u", index);
        snprintf(name, sizeof name, "Screen %u", index);
        snprintf(description, sizeof description, "Screen %u - %u x %u", index,
                 static_cast<unsigned>(w), static_cast<unsigned>(h));
        RuxRect rect;
        RuxRectConstruct(&rect, 0, 0, w, h);
        RuxScreen screen;
        if (!RuxScreenConstruct(&screen, id, name, description, &rect, &rect, ScreenDpiX(d, i),
                                ScreenDpiY(d, i), i == 0 ? 1 : 0, 0, allocator))
            return false;
        const bool pushed = RuxVector_RuxScreenPushBack(screens, &screen);
        RuxScreenDestruct(&screen);
        if (!pushed)
            return false;
    }
    return true;
}

// Sleeps until the connection has input or Stop wakes the thread. XCheckIfEvent has just read
// what had arrived and found no event, and this connection is the thread's alone, so nothing
// waits unseen in Xlib's queue.
void WaitForInput(RuxScreenManagerPlatform* p, Display* d)
{
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {p->wakeFd, POLLIN, 0}};
    while (poll(fds, 2, -1) < 0 && errno == EINTR)
    {
    }
}

intptr_t RefreshOnEvents(RuxScreenManager* manager, Display* d, int screenChangeType)
{
    RuxScreenManagerPlatform* p = manager->platform;
    while (p->running.load(std::memory_order_acquire))
    {
        XEvent event;
        if (!XCheckIfEvent(
                d, &event, [](Display*, XEvent*, XPointer) -> Bool { return True; }, nullptr))
        {
            WaitForInput(p, d);
            continue;
        }
        if (screenChangeType < 0)
        {
            RuxScreenManagerRefresh_(manager);
            continue;
        }
        XRRUpdateConfiguration(&event);
        if (event.type == screenChangeType)
        {
            const auto* e = reinterpret_cast<const XRRScreenChangeNotifyEvent*>(&event);
            RUX_LOG(RUX_LOG_DEBUG, g_ruxScreenManagerLogCategory,
                    "Screen change notify event: window: %d, root window:  %d, resolution: %d x "
                    "%d, rotation: %x",
                    static_cast<int>(e->window), static_cast<int>(e->root), e->width, e->height,
                    static_cast<unsigned>(e->rotation));
            RuxScreenManagerRefresh_(manager);
        }
        else if (event.type != ConfigureNotify)
        {
            RUX_LOG(RUX_LOG_DEBUG, g_ruxScreenManagerLogCategory,
                    "Unknown event received, type = %d\n", event.type);
        }
    }
    return 0;
}

void CloseWakeFd(RuxScreenManagerPlatform* p)
{
    if (p->wakeFd >= 0)
        close(p->wakeFd);
    p->wakeFd = -1;
}

intptr_t DetectorThread(RuxThread*, void* argument)
{
    auto* manager = static_cast<RuxScreenManager*>(argument);
    RuxScreenManagerPlatform* p = manager->platform;
    RuxThreadSleep(kStartPause);
    p->library = dlopen(g_libraryName, RTLD_NOW);
    DisplayConnection connection;
    Display* d = connection.get();
    if (!d)
    {
        if (p->library)
            RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxScreenManagerLogCategory,
                         "Unable to open connection to X Server");
    }
    else if (p->library)
    {
        for (int i = 0; i < ScreenCount(d); ++i)
            XRRSelectInput(d, RootWindow(d, i), RRScreenChangeNotifyMask);
        int eventBase = 0, errorBase = 0;
        XRRQueryExtension(d, &eventBase, &errorBase);
        RefreshOnEvents(manager, d, eventBase + RRScreenChangeNotify);
    }
    else
    {
        XSelectInput(d, DefaultRootWindow(d), StructureNotifyMask);
        RefreshOnEvents(manager, d, -1);
    }
    if (p->library)
        dlclose(p->library);
    p->library = nullptr;
    return 0;
}
}  // namespace

bool RuxScreenManagerPlatformInitialize(void)
{
    return true;
}

void RuxScreenManagerPlatformUninitialize(void) {}

RuxScreenManagerPlatform* RuxScreenManagerPlatformConstruct(RuxAllocator* allocator)
{
    void* block = RuxAllocatorAllocate(allocator, sizeof(RuxScreenManagerPlatform));
    if (!block)
        return nullptr;
    auto* p = new (block) RuxScreenManagerPlatform;
    p->threadConstructed = false;
    p->running.store(false, std::memory_order_relaxed);
    p->library = nullptr;
    p->wakeFd = -1;
    return p;
}

void RuxScreenManagerPlatformDestruct(RuxScreenManagerPlatform* platform, RuxAllocator* allocator)
{
    if (!platform)
        return;
    platform->~RuxScreenManagerPlatform();
    RuxAllocatorDeallocate(allocator, platform, sizeof(RuxScreenManagerPlatform));
}

bool RuxScreenManagerStart_(RuxScreenManager* manager)
{
    RuxScreenManagerPlatform* p = manager->platform;
    if (p->threadConstructed)
        return true;
    RuxScreenManagerRefresh_(manager);
    p->running.store(true, std::memory_order_release);
    RUX_LOG_TEXT(RUX_LOG_INFO, g_ruxScreenManagerLogCategory,
                 "Starting screen manager screen change detector thread.");
    p->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (p->wakeFd < 0 ||
        !RuxThreadConstruct(&p->thread, "Nabro Screen Manager - Screen Change Detector",
                            RuxThreadGetPriorityMax(), 0, DetectorThread, manager))
    {
        CloseWakeFd(p);
        p->running.store(false, std::memory_order_release);
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxScreenManagerLogCategory,
                     "Unable to construct screen manager screen change detector thread.");
        return false;
    }
    if (!RuxThreadStart(&p->thread))
    {
        p->running.store(false, std::memory_order_release);
        RuxThreadDestruct(&p->thread);
        CloseWakeFd(p);
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxScreenManagerLogCategory,
                     "Unable to start screen manager screen change detector thread.");
        return false;
    }
    p->threadConstructed = true;
    return true;
}

void RuxScreenManagerPlatformStop_(RuxScreenManager* manager)
{
    RuxScreenManagerPlatform* p = manager->platform;
    if (!p || !p->threadConstructed)
        return;
    p->running.store(false, std::memory_order_release);
    const uint64_t one = 1;
    // Only an overflowing count fails, and then the descriptor is readable anyway.
    [[maybe_unused]] const ssize_t written = write(p->wakeFd, &one, sizeof one);
    RuxThreadJoin(&p->thread);
    RuxThreadDestruct(&p->thread);
    CloseWakeFd(p);
    p->threadConstructed = false;
}

bool RuxScreenManagerEnumerate_(RuxScreenManager* manager, RuxVector_RuxScreen* screens)
{
    DisplayConnection connection;
    Display* d = connection.get();
    if (!d)
        return false;
    const Library library;
    const bool withXrandr = library.Probe(d);
    RuxVector_RuxScreenClear(screens);
    if (!withXrandr)
        return GetScreensX11(d, manager->allocator, screens);
    return GetScreensXRR(d, manager->allocator, screens, nullptr);
}

bool RuxScreenManagerGetScreenGroupId(RuxScreenManager* manager, const RuxScreen* screen,
                                      int32_t* groupId)
{
    DisplayConnection connection;
    Display* d = connection.get();
    if (!d)
        return false;
    const Library library;
    if (!library.Probe(d))
    {
        *groupId = static_cast<int32_t>(strtol(RuxStringCStr(&screen->id), nullptr, 10));
        return true;
    }
    RuxVector_RuxScreen screens;
    RuxVector_RuxInt groups;
    if (!RuxVector_RuxScreenConstructDefault(&screens, manager->allocator))
        return false;
    if (!RuxVector_RuxIntConstructDefault(&groups, manager->allocator))
    {
        RuxVector_RuxScreenDestruct(&screens);
        return false;
    }
    bool found = false;
    GetScreensXRR(d, manager->allocator, &screens, &groups);
    for (size_t i = 0; i < RuxVector_RuxScreenSize(&screens) && i < RuxVector_RuxIntSize(&groups);
         ++i)
    {
        if (RuxStringEqual(&RuxVector_RuxScreenAt(&screens, i)->id, &screen->id))
        {
            *groupId = *RuxVector_RuxIntAt(&groups, i);
            found = true;
            break;
        }
    }
    RuxVector_RuxIntDestruct(&groups);
    RuxVector_RuxScreenDestruct(&screens);
    return found;
}

bool RuxScreenManagerBuildIdentity_(int32_t xScreen, int32_t outputIndex, const char* outputName,
                                    const uint8_t* guid, size_t guidSize, const uint8_t* edid,
                                    size_t edidSize, const RuxVector_RuxScreen* earlier,
                                    RuxString* id, RuxString* description)
{
    bool ok;
    if (guid && guidSize >= 16)
    {
        const uint8_t* g = guid;
        const unsigned data1 = static_cast<unsigned>(g[0]) | static_cast<unsigned>(g[1]) << 8 |
                               static_cast<unsigned>(g[2]) << 16 |
                               static_cast<unsigned>(g[3]) << 24;
        const auto data2 = static_cast<unsigned short>(g[4] | g[5] << 8);
        const auto data3 = static_cast<unsigned short>(g[6] | g[7] << 8);
        ok = RuxStringAssignFormatted(id, "%d:%08x-%04hx-%04hx-%02x%02x-%02x%02x%02x%02x%02x%02x",
                                      xScreen, data1, data2, data3, g[8], g[9], g[10], g[11], g[12],
                                      g[13], g[14], g[15]) &&
             RuxStringAssignCStr(description, outputName);
    }
    else if (edid && edidSize >= 20)
    {
        const uint8_t* e = edid;
        const unsigned maker = static_cast<unsigned>(e[8]) << 8 | e[9];
        const unsigned product = static_cast<unsigned>(e[10]) | static_cast<unsigned>(e[11]) << 8;
        const unsigned serial = static_cast<unsigned>(e[12]) | static_cast<unsigned>(e[13]) << 8 |
                                static_cast<unsigned>(e[14]) << 16 |
                                static_cast<unsigned>(e[15]) << 24;
        ok = RuxStringAssignFormatted(id, "%d:%02x%02x%02x%02x%02x%02x%02x%02x", xScreen, e[8],
                                      e[9], e[10], e[11], e[12], e[13], e[14], e[15]) &&
             RuxStringAssignFormatted(description, "%c%c%c model#%u serial#%u",
                                      static_cast<char>(64 + ((maker >> 10) & 0x1F)),
                                      static_cast<char>(64 + ((maker >> 5) & 0x1F)),
                                      static_cast<char>(64 + (maker & 0x1F)), product, serial);
    }
    else
    {
        ok = RuxStringAssignFormatted(id, "%d:%d", xScreen, outputIndex) &&
             RuxStringAssignCStr(description, outputName);
    }
    // Two identical monitors (equal EDID, serial 0) must not share one id, or the second would
    // never be listed and its changes would be reported against the first.
    if (ok && IdTaken(earlier, id))
        ok = RuxStringAppendFormatted(id, "-%d", outputIndex) != nullptr;
    return ok;
}

void RuxScreenManagerSetXrandrLibraryNameForTest(const char* name)
{
    g_libraryName = name ? name : kDefaultLibraryName;
}

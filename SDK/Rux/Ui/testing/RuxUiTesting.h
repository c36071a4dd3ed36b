#pragma once
// Test support of the video windows: a test's own X connection to read windows back and send them
// synthetic events with chosen X times, and the outside X tools (xprop, xwininfo, xdotool) with
// their answers parsed.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "RuxChildProcess.h"

// The test's own connection to the server named by DISPLAY.
class RuxTestXConnection
{
public:
    RuxTestXConnection() : display_(XOpenDisplay(nullptr)) {}
    ~RuxTestXConnection()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    RuxTestXConnection(const RuxTestXConnection&) = delete;
    RuxTestXConnection& operator=(const RuxTestXConnection&) = delete;

    Display* get() const { return display_; }
    Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

    // The window's pixels as B, G, R, A bytes (A 255), rows without gaps; empty on failure.
    std::vector<uint8_t> ReadBgra(Window window, unsigned width, unsigned height) const
    {
        std::vector<uint8_t> out;
        XImage* image = XGetImage(display_, window, 0, 0, width, height, AllPlanes, ZPixmap);
        if (!image)
            return out;
        out.resize(static_cast<size_t>(width) * height * 4);
        for (unsigned y = 0; y < height; ++y)
        {
            for (unsigned x = 0; x < width; ++x)
            {
                const unsigned long pixel =
                    XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
                uint8_t* o = &out[(static_cast<size_t>(y) * width + x) * 4];
                o[0] = Channel(pixel, image->blue_mask);
                o[1] = Channel(pixel, image->green_mask);
                o[2] = Channel(pixel, image->red_mask);
                o[3] = 255;
            }
        }
        XDestroyImage(image);
        return out;
    }

    void Send(Window window, long mask, XEvent* event) const
    {
        event->xany.window = window;
        event->xany.display = display_;
        XSendEvent(display_, window, False, mask, event);
        XSync(display_, False);
    }

    void SendButton(Window window, int type, unsigned button, int x, int y, unsigned state,
                    Time time) const
    {
        XEvent e;
        std::memset(&e, 0, sizeof(e));
        e.xbutton.type = type;
        e.xbutton.button = button;
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.state = state;
        e.xbutton.time = time;
        e.xbutton.same_screen = True;
        e.xbutton.root = DefaultRootWindow(display_);
        Send(window, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
    }

    void SendMotion(Window window, int x, int y, unsigned state, Time time) const
    {
        XEvent e;
        std::memset(&e, 0, sizeof(e));
        e.xmotion.type = MotionNotify;
        e.xmotion.x = x;
        e.xmotion.y = y;
        e.xmotion.state = state;
        e.xmotion.time = time;
        e.xmotion.same_screen = True;
        e.xmotion.root = DefaultRootWindow(display_);
        Send(window, PointerMotionMask, &e);
    }

    void SendKey(Window window, int type, KeySym key, Time time) const
    {
        XEvent e;
        std::memset(&e, 0, sizeof(e));
        e.xkey.type = type;
        e.xkey.keycode = XKeysymToKeycode(display_, key);
        e.xkey.time = time;
        e.xkey.same_screen = True;
        e.xkey.root = DefaultRootWindow(display_);
        Send(window, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
    }

    void SendExpose(Window window) const
    {
        XEvent e;
        std::memset(&e, 0, sizeof(e));
        e.xexpose.type = Expose;
        e.xexpose.width = 10;
        e.xexpose.height = 10;
        Send(window, ExposureMask, &e);
    }

    void SendConfigure(Window window, int x, int y, int width, int height) const
    {
        XEvent e;
        std::memset(&e, 0, sizeof(e));
        e.xconfigure.type = ConfigureNotify;
        e.xconfigure.event = window;
        e.xconfigure.x = x;
        e.xconfigure.y = y;
        e.xconfigure.width = width;
        e.xconfigure.height = height;
        Send(window, StructureNotifyMask, &e);
    }

    void SendClientMessage(Window window, Atom type, long l0, long l1 = 0) const
    {
        XEvent e;
        std::memset(&e, 0, sizeof(e));
        e.xclient.type = ClientMessage;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        e.xclient.data.l[0] = l0;
        e.xclient.data.l[1] = l1;
        Send(window, NoEventMask, &e);
    }

    // The close request a window manager sends.
    void SendDeleteWindow(Window window) const
    {
        SendClientMessage(window, atom("WM_PROTOCOLS"), static_cast<long>(atom("WM_DELETE_WINDOW")),
                          CurrentTime);
    }

private:
    static uint8_t Channel(unsigned long pixel, unsigned long mask)
    {
        if (mask == 0)
            return 0;
        unsigned shift = 0;
        while (!((mask >> shift) & 1)) ++shift;
        const unsigned long max = mask >> shift;
        return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / max);
    }

    Display* display_;
};

inline std::string RuxTestWindowIdText(unsigned long window)
{
    char text[32];
    std::snprintf(text, sizeof(text), "0x%lx", window);
    return text;
}

// xwininfo -id <window>: "Width" -> "640", "Map State" -> "IsViewable", "Relative upper-left X"...
inline std::map<std::string, std::string> RuxTestXwininfo(unsigned long window)
{
    std::map<std::string, std::string> fields;
    std::istringstream lines(CommandOutput("xwininfo -id " + RuxTestWindowIdText(window)));
    for (std::string line; std::getline(lines, line);)
    {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        size_t start = line.find_first_not_of(' ');
        std::string key = line.substr(start, colon - start);
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        fields[key] = value;
    }
    return fields;
}

// The ids of the window's children as xwininfo -children lists them.
inline std::vector<unsigned long> RuxTestXwininfoChildren(unsigned long window)
{
    std::vector<unsigned long> children;
    std::istringstream lines(
        CommandOutput("xwininfo -children -id " + RuxTestWindowIdText(window)));
    bool listing = false;
    for (std::string line; std::getline(lines, line);)
    {
        if (line.find("child") != std::string::npos && line.find(':') != std::string::npos)
        {
            listing = true;
            continue;
        }
        if (!listing)
            continue;
        unsigned long id = 0;
        if (std::sscanf(line.c_str(), " 0x%lx", &id) == 1)
            children.push_back(id);
    }
    return children;
}

// xprop -id <window> <property>: the text after " = " (or after ":" for lists), "" when unset.
inline std::string RuxTestXprop(unsigned long window, const char* property)
{
    std::string line = CommandOutput("xprop -id " + RuxTestWindowIdText(window) + " " + property);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    size_t at = line.find(" = ");
    if (at != std::string::npos)
        return line.substr(at + 3);
    at = line.find(": ");
    if (at != std::string::npos && line.find("not found") == std::string::npos &&
        line.find("no such atom") == std::string::npos)
        return line.substr(at + 2);
    return "";
}

// The window read back by outside tools: xwd's dump decoded by ffmpeg into B, G, R, A bytes (the
// A byte as ffmpeg sets it); empty on failure.
inline std::vector<uint8_t> RuxTestXwdBgra(unsigned long window)
{
    const std::string base = "/tmp/rux-xwd-" + std::to_string(getpid());
    std::vector<uint8_t> out;
    if (RunProgram({"xwd", "-silent", "-id", RuxTestWindowIdText(window), "-out", base + ".xwd"},
                   "/dev/null") == 0 &&
        RunProgram({"ffmpeg", "-loglevel", "error", "-y", "-i", base + ".xwd", "-f", "rawvideo",
                    "-pix_fmt", "bgra", base + ".bgra"},
                   "/dev/null") == 0)
    {
        const std::string bytes = ReadFileText(base + ".bgra");
        out.assign(bytes.begin(), bytes.end());
    }
    std::remove((base + ".xwd").c_str());
    std::remove((base + ".bgra").c_str());
    return out;
}

// xdotool windowsize --sync: resized by an outside client, as a window manager or user would.
inline bool RuxTestXdotoolResize(unsigned long window, int width, int height)
{
    return RunProgram({"xdotool", "windowsize", "--sync", RuxTestWindowIdText(window),
                       std::to_string(width), std::to_string(height)},
                      "/dev/null") == 0;
}

// The cursor the server shows with the pointer over the window, as XFixes reports it.
inline std::vector<unsigned long> RuxTestShownCursor(Display* display, Window window)
{
    XWarpPointer(display, None, window, 0, 0, 0, 0, 5, 5);
    XSync(display, False);
    std::vector<unsigned long> out;
    XFixesCursorImage* cursor = XFixesGetCursorImage(display);
    if (!cursor)
        return out;
    out = {cursor->width, cursor->height, cursor->xhot, cursor->yhot};
    out.insert(out.end(), cursor->pixels,
               cursor->pixels + static_cast<size_t>(cursor->width) * cursor->height);
    XFree(cursor);
    return out;
}

// How often the threads of this process whose system name is `name` (15 characters at most, as
// the system keeps them) were switched out so far: voluntary and involuntary context switches
// from /proc, summed over every such thread; -1 when none runs.
inline long RuxTestThreadSwitches(const std::string& name)
{
    long total = -1;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return -1;
    while (dirent* entry = readdir(tasks))
    {
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        if (ReadFileText(task + "/comm") != name + "\n")
            continue;
        std::istringstream status(ReadFileText(task + "/status"));
        long switches = 0;
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                switches += std::stol(line.substr(line.find(':') + 1));
        total = (total < 0 ? 0 : total) + switches;
    }
    closedir(tasks);
    return total;
}

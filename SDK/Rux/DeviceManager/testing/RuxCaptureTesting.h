#pragma once
// Test support of the window and desktop capturers: the test's X connection with painted windows
// and ARGB cursors, a recorder of frames and window events, and the count of XFixes cursor-image
// calls made on SDK threads (the test program wraps XFixesGetCursorImage at link time).

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrender.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "RuxVideoFrame.h"

// Calls of XFixesGetCursorImage from SDK threads (the capture threads), counted by the wrapper.
extern std::atomic<int> g_ruxTestCursorImageCalls;
// The library's own function behind the wrapper (for the tests' own reads of the cursor).
extern "C" XFixesCursorImage* __real_XFixesGetCursorImage(Display* display);

struct RuxTestCapturedFrame
{
    int32_t width;
    int32_t height;
    uint64_t size;
    std::string format;
    RuxTime captureTime;
    std::vector<uint8_t> bytes;
};

struct RuxTestWindowEvent
{
    int32_t event, width, height;
};

class RuxTestCaptureRecorder
{
public:
    void Frame(const RuxVideoFrame* frame)
    {
        RuxTestCapturedFrame f;
        f.width = RuxVideoFrameGetWidth(frame);
        f.height = RuxVideoFrameGetHeight(frame);
        f.size = RuxVideoFrameGetSize(frame);
        char code[8] = {};
        RuxMediaFormatGetCStr(RuxVideoFrameGetFormat(frame), code);
        f.format = code;
        f.captureTime = RuxVideoFrameGetCaptureTime(frame);
        const auto* data = static_cast<const uint8_t*>(RuxVideoFrameGetData(frame));
        f.bytes.assign(data, data + f.size);
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back(std::move(f));
        // Events and frames in one order: a frame is marked by event -1.
        order_.push_back({-1, f.width, f.height});
    }
    void Event(int32_t event, int32_t width, int32_t height)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back({event, width, height});
        order_.push_back({event, width, height});
    }
    size_t FrameCount()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.size();
    }
    std::vector<RuxTestCapturedFrame> Frames()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    std::vector<RuxTestWindowEvent> Events()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<RuxTestWindowEvent> Order()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return order_;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.clear();
        events_.clear();
        order_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<RuxTestCapturedFrame> frames_;
    std::vector<RuxTestWindowEvent> events_;
    std::vector<RuxTestWindowEvent> order_;
};

// A known picture: B, G, R from the position, alpha byte left as the server gives it.
inline uint32_t RuxTestPatternPixel(int x, int y, int seed = 0)
{
    const uint32_t b = static_cast<uint32_t>((x * 3 + seed) & 0xFF);
    const uint32_t g = static_cast<uint32_t>((y * 5 + seed) & 0xFF);
    const uint32_t r = static_cast<uint32_t>(((x ^ y) + seed) & 0xFF);
    return r << 16 | g << 8 | b;
}

class RuxTestCaptureDisplay
{
public:
    RuxTestCaptureDisplay() : d_(XOpenDisplay(nullptr)) {}
    ~RuxTestCaptureDisplay()
    {
        if (d_)
            XCloseDisplay(d_);
    }
    RuxTestCaptureDisplay(const RuxTestCaptureDisplay&) = delete;
    RuxTestCaptureDisplay& operator=(const RuxTestCaptureDisplay&) = delete;
    Display* get() const { return d_; }

    // A mapped top-level window at (x, y) of the screen's root.
    Window CreateWindow(int x, int y, unsigned width, unsigned height, int screen = 0)
    {
        XSetWindowAttributes a = {};
        a.background_pixel = 0;
        a.override_redirect = True;
        const Window w =
            XCreateWindow(d_, RootWindow(d_, screen), x, y, width, height, 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &a);
        XMapWindow(d_, w);
        XSync(d_, False);
        return w;
    }

    // Paints the pattern with XPutImage (32-bit drawables only); answers the expected B, G, R, A
    // bytes with alpha 0, as the server stores a 24-bit picture's pad byte.
    std::vector<uint8_t> Paint(Drawable target, unsigned width, unsigned height, int seed = 0,
                               int screen = 0)
    {
        std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 4);
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < width; ++x)
            {
                const uint32_t p =
                    RuxTestPatternPixel(static_cast<int>(x), static_cast<int>(y), seed);
                std::memcpy(&bytes[(static_cast<size_t>(y) * width + x) * 4], &p, 4);
            }
        XImage* image = XCreateImage(d_, DefaultVisual(d_, screen), DefaultDepth(d_, screen),
                                     ZPixmap, 0, reinterpret_cast<char*>(bytes.data()), width,
                                     height, 32, static_cast<int>(width * 4));
        GC gc = XCreateGC(d_, target, 0, nullptr);
        XPutImage(d_, target, gc, image, 0, 0, 0, 0, width, height);
        XFreeGC(d_, gc);
        image->data = nullptr;
        XDestroyImage(image);
        XSync(d_, False);
        return bytes;
    }

    // An ARGB cursor (premultiplied, as XRender takes it) defined on the root window; answers the
    // cursor. pixels: width x height ARGB values.
    Cursor DefineArgbCursor(const std::vector<uint32_t>& pixels, unsigned width, unsigned height,
                            int xhot, int yhot)
    {
        const Window root = DefaultRootWindow(d_);
        const Pixmap pixmap = XCreatePixmap(d_, root, width, height, 32);
        XRenderPictFormat* format = XRenderFindStandardFormat(d_, PictStandardARGB32);
        XImage* image = XCreateImage(d_, nullptr, 32, ZPixmap, 0,
                                     reinterpret_cast<char*>(const_cast<uint32_t*>(pixels.data())),
                                     width, height, 32, static_cast<int>(width * 4));
        GC gc = XCreateGC(d_, pixmap, 0, nullptr);
        XPutImage(d_, pixmap, gc, image, 0, 0, 0, 0, width, height);
        XFreeGC(d_, gc);
        image->data = nullptr;
        XDestroyImage(image);
        const Picture picture = XRenderCreatePicture(d_, pixmap, format, 0, nullptr);
        const Cursor cursor = XRenderCreateCursor(d_, picture, static_cast<unsigned>(xhot),
                                                  static_cast<unsigned>(yhot));
        XRenderFreePicture(d_, picture);
        XFreePixmap(d_, pixmap);
        XDefineCursor(d_, root, cursor);
        XSync(d_, False);
        return cursor;
    }

    void MovePointer(int x, int y, int screen = 0)
    {
        XWarpPointer(d_, None, RootWindow(d_, screen), 0, 0, 0, 0, x, y);
        XSync(d_, False);
    }

private:
    Display* d_;
};

// The formula the capturers blend the pointer with, over a B, G, R, A picture whose top-left pixel
// is at (left, top) of the root.
inline void RuxTestBlendCursor(std::vector<uint8_t>& picture, int left, int top, int width,
                               int height, const XFixesCursorImage* c)
{
    const int pl = c->x - c->xhot, pt = c->y - c->yhot;
    for (int y = 0; y < c->height; ++y)
        for (int x = 0; x < c->width; ++x)
        {
            const int rx = pl + x - left, ry = pt + y - top;
            if (rx < 0 || ry < 0 || rx >= width || ry >= height)
                continue;
            const uint32_t argb = static_cast<uint32_t>(c->pixels[y * c->width + x]);
            const double a = (argb >> 24) / 255.0;
            uint8_t* b = &picture[(static_cast<size_t>(ry) * width + rx) * 4];
            for (int i = 0; i < 4; ++i)
            {
                const double q = static_cast<double>((argb >> (8 * i)) & 0xFF);
                b[i] = static_cast<uint8_t>(b[i] * (1.0 - a) + q * a);
            }
        }
}

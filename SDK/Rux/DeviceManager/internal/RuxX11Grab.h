#pragma once
// The pixels of an X drawable as rows of 32-bit B, G, R, A pixels, for the window and desktop
// capturers: through the MIT shared-memory extension (one segment, made again when the size or the
// depth changes) where the server offers it and the segment can be attached, else XGetImage. Both
// give the same bytes. One grabber belongs to one display connection and one thread.
//
// Only images of 32 bits a pixel whose rows are exactly width x 4 bytes are handed out; any other
// (a 16-bit screen) is refused, so no caller reads a row layout the image does not have.

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>

#include <cstdint>

#include "RuxRect.h"

class RuxX11Grabber
{
public:
    explicit RuxX11Grabber(Display* display);
    ~RuxX11Grabber();
    RuxX11Grabber(const RuxX11Grabber&) = delete;
    RuxX11Grabber& operator=(const RuxX11Grabber&) = delete;

    // The area's image, valid until the next Grab, Release or destruction; null when the server
    // gave none. visual and depth are the drawable's.
    XImage* Grab(Drawable drawable, Visual* visual, int depth, int x, int y, unsigned width,
                 unsigned height);
    // Frees a plain image; the shared one stays for the next grab.
    void Release(XImage* image);
    bool LastUsedSharedMemory() const { return lastShared_; }

private:
    bool MakeSegment(Visual* visual, int depth, unsigned width, unsigned height);
    void FreeSegment();

    Display* display_;
    bool shmUsable_;
    XShmSegmentInfo segment_ = {};
    XImage* shmImage_ = nullptr;
    bool lastShared_ = false;
};

// True when the image holds 32 bits a pixel in rows of width x 4 bytes.
bool RuxX11ImageIsBgra32(const XImage* image, unsigned width, unsigned height);

// Blends the pointer into the pixels of the image over the intersection of clip and the pointer's
// rectangle (x - xhot, y - yhot, width, height), in root coordinates; the image's top-left pixel
// lies at (imageLeft, imageTop). Each byte b becomes trunc(b x (1 - a) + q x a) with a the pointer
// pixel's alpha / 255 and q its blue, green, red or alpha byte (ARGB in the low 32 bits).
void RuxX11DrawCursor(uint8_t* pixels, int32_t imageLeft, int32_t imageTop, int32_t imageWidth,
                      int32_t imageHeight, const XFixesCursorImage* cursor, const RuxRect* clip);

// The process-wide X error handler of the capturers (installed by every capture thread, window or
// desktop): BadWindow, BadDrawable and BadAccess set the error flag of the window capturer whose
// window they name; no X error of a capturer's connection ends the process.
// An error on another connection of the process that names no capturer's window goes to the
// handler installed before (unless that is Xlib's default, which would end the process).
int RuxWindowCapturerErrorHandler(Display* display, XErrorEvent* error);
// Installs it, remembering the handler it replaces.
void RuxX11InstallErrorHandler(void);
// The capturers' own connections, whose errors the handler keeps to itself.
void RuxX11CaptureDisplayAdd(Display* display);
void RuxX11CaptureDisplayRemove(Display* display);

// Test seam: false makes new grabbers use XGetImage only.
void RuxX11GrabAllowSharedMemoryForTest(bool allowed);

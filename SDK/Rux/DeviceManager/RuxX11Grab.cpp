#include "RuxX11Grab.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>

namespace
{
std::atomic<bool> g_sharedMemoryAllowed{true};
}  // namespace

RuxX11Grabber::RuxX11Grabber(Display* display)
    : display_(display),
      shmUsable_(g_sharedMemoryAllowed.load(std::memory_order_relaxed) && display &&
                 XShmQueryExtension(display))
{
    segment_.shmid = -1;
}

RuxX11Grabber::~RuxX11Grabber()
{
    FreeSegment();
}

void RuxX11Grabber::FreeSegment()
{
    if (!shmImage_)
        return;
    XShmDetach(display_, &segment_);
    XSync(display_, False);
    shmdt(segment_.shmaddr);
    // The image's data is the segment, already gone.
    shmImage_->data = nullptr;
    XDestroyImage(shmImage_);
    shmImage_ = nullptr;
    segment_ = {};
    segment_.shmid = -1;
}

bool RuxX11Grabber::MakeSegment(Visual* visual, int depth, unsigned width, unsigned height)
{
    FreeSegment();
    XImage* image = XShmCreateImage(display_, visual, static_cast<unsigned>(depth), ZPixmap,
                                    nullptr, &segment_, width, height);
    if (!image)
        return false;
    const size_t bytes = static_cast<size_t>(image->bytes_per_line) * image->height;
    segment_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (segment_.shmid < 0)
    {
        XDestroyImage(image);
        return false;
    }
    segment_.shmaddr = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
    // Marked for removal at once: the segment goes with the last detach, even after a crash.
    shmctl(segment_.shmid, IPC_RMID, nullptr);
    if (segment_.shmaddr == reinterpret_cast<char*>(-1))
    {
        XDestroyImage(image);
        segment_ = {};
        return false;
    }
    image->data = segment_.shmaddr;
    segment_.readOnly = False;
    if (!XShmAttach(display_, &segment_))
    {
        shmdt(segment_.shmaddr);
        image->data = nullptr;
        XDestroyImage(image);
        segment_ = {};
        return false;
    }
    shmImage_ = image;
    return true;
}

XImage* RuxX11Grabber::Grab(Drawable drawable, Visual* visual, int depth, int x, int y,
                            unsigned width, unsigned height)
{
    lastShared_ = false;
    if (shmUsable_)
    {
        const bool fits = shmImage_ && static_cast<unsigned>(shmImage_->width) == width &&
                          static_cast<unsigned>(shmImage_->height) == height &&
                          shmImage_->depth == depth;
        if ((fits || MakeSegment(visual, depth, width, height)) &&
            XShmGetImage(display_, drawable, shmImage_, x, y, AllPlanes))
        {
            lastShared_ = true;
            return shmImage_;
        }
        // Either the area is not there (a screen that just shrank: the plain request fails too)
        // or the server cannot use the segment (another host or IPC namespace): only then the
        // plain request from now on.
        XImage* plain = XGetImage(display_, drawable, x, y, width, height, AllPlanes, ZPixmap);
        if (plain)
        {
            FreeSegment();
            shmUsable_ = false;
        }
        return plain;
    }
    return XGetImage(display_, drawable, x, y, width, height, AllPlanes, ZPixmap);
}

void RuxX11Grabber::Release(XImage* image)
{
    if (image && image != shmImage_)
        XDestroyImage(image);
}

bool RuxX11ImageIsBgra32(const XImage* image, unsigned width, unsigned height)
{
    return image && image->bits_per_pixel == 32 &&
           static_cast<unsigned>(image->bytes_per_line) == width * 4 &&
           static_cast<unsigned>(image->width) == width &&
           static_cast<unsigned>(image->height) == height;
}

void RuxX11DrawCursor(uint8_t* pixels, int32_t imageLeft, int32_t imageTop, int32_t imageWidth,
                      int32_t imageHeight, const XFixesCursorImage* cursor, const RuxRect* clip)
{
    const int32_t pointerLeft = cursor->x - cursor->xhot;
    const int32_t pointerTop = cursor->y - cursor->yhot;
    const int32_t left = std::max({clip->left, pointerLeft, imageLeft});
    const int32_t top = std::max({clip->top, pointerTop, imageTop});
    const int32_t right =
        std::min({clip->right, pointerLeft + cursor->width, imageLeft + imageWidth});
    const int32_t bottom =
        std::min({clip->bottom, pointerTop + cursor->height, imageTop + imageHeight});
    for (int32_t y = top; y < bottom; ++y)
    {
        for (int32_t x = left; x < right; ++x)
        {
            const uint32_t argb = static_cast<uint32_t>(
                cursor->pixels[(y - pointerTop) * cursor->width + (x - pointerLeft)]);
            const double a = static_cast<double>(argb >> 24) / 255.0;
            const uint8_t q[4] = {static_cast<uint8_t>(argb), static_cast<uint8_t>(argb >> 8),
                                  static_cast<uint8_t>(argb >> 16),
                                  static_cast<uint8_t>(argb >> 24)};
            uint8_t* b = pixels + (static_cast<size_t>(y - imageTop) * imageWidth +
                                   static_cast<size_t>(x - imageLeft)) *
                                      4;
            for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(b[i] * (1.0 - a) + q[i] * a);
        }
    }
}

void RuxX11GrabAllowSharedMemoryForTest(bool allowed)
{
    g_sharedMemoryAllowed.store(allowed, std::memory_order_relaxed);
}

// Which native windows carry the layout (the main window, or one full-screen window per screen),
// the full-screen windows' events, the safe mode and the placeholder image the windows show where
// no video is drawn.

#include <cstdio>
#include <cstring>
#include <new>

#include "RuxAppFramework.h"
#include "RuxAppRendererInternal.h"
#include "RuxLog.h"

namespace
{
const char kFullScreenTitle[] = "Nabro";
// Layout, assignment and video request: the new group's screens take the windows.
const uint32_t kGroupChangeSteps = RUX_APP_RENDERER_UPDATE_RECALC_LAYOUT |
                                   RUX_APP_RENDERER_UPDATE_ASSIGN_WINDOWS |
                                   RUX_APP_RENDERER_UPDATE_REQUEST_VIDEO;

// The window scaling that shows the placeholder as its mode asks; other modes leave it.
void ApplyPlaceholderScaling(RuxWindow* window, uint32_t mode)
{
    static const uint32_t kScaling[] = {1, 2, 0, 0};
    if (mode < 4)
        RuxWindowSetScaleMode(window, kScaling[mode]);
}

// A full-screen window shows the placeholder: the layout's video is drawn by the main window's
// scene, so a full-screen window has nothing else of its own to show.
void DrawPlaceholder(RuxAppRenderer* r, RuxWindow* window)
{
    RuxVideoFrame frame;
    {
        RuxMutexGuard lock(&r->placeholderLock);
        if (RuxYuv420ImageGetWidth(&r->placeholderImage) == 0 ||
            RuxYuv420ImageGetHeight(&r->placeholderImage) == 0)
            return;
        if (!RuxVideoFrameConstruct(&frame, &r->placeholderImage, 1, 1, 0, 0, r->allocator))
            return;
    }
    RuxWindowRenderVideoFrame(window, &frame);
    RuxVideoFrameDestruct(&frame);
}

void OnFullScreenWindowEvent(RuxWindow* window, uint32_t event, void* data, void* userData)
{
    auto* group = static_cast<RuxAppWindowGroup*>(userData);
    if (!group)
        return;
    RuxAppRenderer* r = group->renderer;
    switch (event)
    {
        case RUX_WINDOW_EVENT_PAINT:
        {
            const RuxRect* rect = RuxWindowGetRect(window);
            const int32_t w = rect->right - rect->left;
            const int32_t h = rect->bottom - rect->top;
            {
                RuxMutexGuard lock(&r->placeholderLock);
                if (r->placeholderMode == 3 && w > 0 && h > 0)
                    RuxAppRendererTilePlaceholder(&r->placeholderImage, uint32_t(w), uint32_t(h),
                                                  r->allocator);
            }
            DrawPlaceholder(r, window);
            return;
        }
        case RUX_WINDOW_EVENT_MOUSE_DOWN:
            printf("OnFullScreenWindowEvent(): mouse down\n");
            [[fallthrough]];
        case RUX_WINDOW_EVENT_CLOSE:
        case RUX_WINDOW_EVENT_KEY_DOWN:
        case RUX_WINDOW_EVENT_KEY_UP:
        case RUX_WINDOW_EVENT_MOUSE_UP:
        case RUX_WINDOW_EVENT_MOUSE_MOVE:
        case RUX_WINDOW_EVENT_MOUSE_WHEEL:
            if (RuxAppRendererWindowEventCallback callback = r->onWindowEvent.load())
            {
                RuxAppRendererWindowEvent record = {1, 1, uint32_t(window - group->windows), 0,
                                                    nullptr};
                callback(r, event, data, &record, r->userData);
            }
            return;
        default:
            return;
    }
}
}  // namespace

bool RuxAppRendererTilePlaceholder(RuxYuv420Image* image, uint32_t width, uint32_t height,
                                   RuxAllocator* allocator)
{
    const uint64_t w0 = RuxYuv420ImageGetWidth(image);
    const uint64_t h0 = RuxYuv420ImageGetHeight(image);
    if (w0 == 0 || h0 == 0 || (w0 >= width && h0 >= height))
        return false;
    const uint64_t cols = (width + w0 - 1) / w0;
    const uint64_t rows = (height + h0 - 1) / h0;
    RuxYuv420Image tiled;
    if (!RuxYuv420ImageConstruct_(&tiled, cols * w0, rows * h0, 0, 0, allocator, allocator))
        return false;
    const RuxPlane* from[3] = {RuxYuv420ImageGetYConst(image), RuxYuv420ImageGetUConst(image),
                               RuxYuv420ImageGetVConst(image)};
    RuxPlane* to[3] = {RuxYuv420ImageGetY(&tiled), RuxYuv420ImageGetU(&tiled),
                       RuxYuv420ImageGetV(&tiled)};
    for (int k = 0; k < 3; ++k)
    {
        const uint64_t lineWidth = RuxPlaneGetWidth(from[k]);
        const uint64_t lines = RuxPlaneGetHeight(from[k]);
        const uint64_t sourcePitch = RuxPlaneGetPitch(from[k]);
        const uint64_t targetPitch = RuxPlaneGetPitch(to[k]);
        const uint64_t targetLines = RuxPlaneGetHeight(to[k]);
        const uint64_t targetWidth = RuxPlaneGetWidth(to[k]);
        const uint8_t* source = RuxPlaneGetStartPixel(from[k]);
        uint8_t* target = RuxPlaneGetStartPixel(to[k]);
        for (uint64_t y = 0; y < targetLines; ++y)
        {
            const uint8_t* line = source + (y % lines) * sourcePitch;
            uint8_t* out = target + y * targetPitch;
            for (uint64_t x = 0; x < targetWidth; x += lineWidth)
                memcpy(out + x, line, std::min<uint64_t>(lineWidth, targetWidth - x));
        }
    }
    RuxYuv420ImageAssign(image, &tiled);
    RuxYuv420ImageDestruct(&tiled);
    return true;
}

void RuxAppRendererChangeWindowGroup(RuxAppRenderer* r, RuxAppWindowGroup* group)
{
    if (!r || !group)
        return;
    RuxAppWindowGroup* old = nullptr;
    {
        RuxMutexGuard lock(&r->windowGroupLock);
        old = r->windowGroup;
        r->windowGroup = group;
        RuxAppWindowGroupAddReferenceLocked_(group);
    }
    if (old == r->defaultWindowGroup && group != old)
        RuxWindowHide(&r->window);
    RuxAppWindowGroupRelease(old);

    RuxAppWindowGroup* oldPreviewGroup = nullptr;
    {
        RuxMutexGuard preview(&r->previewLock);
        if (r->preview && r->preview->windowGroup)
        {
            RuxMutexGuard lock(&r->windowGroupLock);
            oldPreviewGroup = r->preview->windowGroup;
            r->preview->windowGroup = group;
            RuxAppWindowGroupAddReferenceLocked_(group);
            r->preview->targetWindow =
                RuxAppWindowGroupGetEdgeWindow(group, r->previewOnFirstWindow);
        }
    }
    RuxAppWindowGroupRelease(oldPreviewGroup);

    RuxAppRendererCalcNumPreferred(r);
    RuxAppRendererUpdate(r, kGroupChangeSteps);
    RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory, "Calling Renderer update");
    for (uint32_t k = 0; k < group->numWindows; ++k) RuxWindowShow(&group->windows[k]);
    RuxAppWindowGroupRelease(group);
}

void RuxAppRendererCreateFullScreenWindows(RuxAppRenderer* r, uint32_t count,
                                           const uint32_t* screens)
{
    if (count == 0)
        count = RuxWindowGetScreenCount();
    if (count == 0)
        return;
    auto* group = static_cast<RuxAppWindowGroup*>(
        RuxAllocatorAllocate(r->allocator, sizeof(RuxAppWindowGroup)));
    auto* windows = static_cast<RuxWindow*>(
        group ? RuxAllocatorAllocate(r->allocator, count * sizeof(RuxWindow)) : nullptr);
    if (!windows)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                     "Full-screen windows not built: no memory for the window group");
        if (group)
            RuxAllocatorDeallocate(r->allocator, group, sizeof(RuxAppWindowGroup));
        return;
    }
    *group = {1, r, count, windows};
    uint32_t mode = 0;
    {
        RuxMutexGuard lock(&r->placeholderLock);
        mode = r->placeholderMode;
    }
    uint32_t built = 0;
    for (; built < count; ++built)
    {
        RuxWindow* window = new (&windows[built]) RuxWindow();
        const uint32_t screen = screens ? screens[built] : built;
        if (!RuxWindowConstructFullScreen(window, screen, kFullScreenTitle, OnFullScreenWindowEvent,
                                          group, r->allocator))
            break;
        RuxWindowSetPanning(window, 0);
        ApplyPlaceholderScaling(window, mode);
    }
    if (built < count)
    {
        RUX_LOG(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                "Full-screen window %u could not be built; the layout stays where it is", built);
        while (built > 0) RuxWindowDestruct(&windows[--built]);
        RuxAllocatorDeallocate(r->allocator, windows, count * sizeof(RuxWindow));
        RuxAllocatorDeallocate(r->allocator, group, sizeof(RuxAppWindowGroup));
        return;
    }
    RuxAppRendererChangeWindowGroup(r, group);
}

void RuxAppRendererRestoreDefaultWindowGroup(RuxAppRenderer* r)
{
    RuxAppWindowGroupAddReference(r->defaultWindowGroup);
    RuxAppRendererChangeWindowGroup(r, r->defaultWindowGroup);
}

void RuxAppRendererEnableSafeMode_(RuxAppRenderer* r, bool on)
{
    {
        RuxMutexGuard lock(&r->cpuLock);
        if (r->safeMode == on)
            return;
        r->safeMode = on;
    }
    RuxAppRendererUpdate(r, RUX_APP_RENDERER_UPDATE_REQUEST_VIDEO);
    RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory, "Calling Renderer update");
}

void RuxAppRendererSetPlaceholderImage(RuxAppRenderer* r, const RuxYuv420Image* image,
                                       uint32_t mode)
{
    {
        RuxMutexGuard lock(&r->placeholderLock);
        if (image)
            RuxYuv420ImageAssign(&r->placeholderImage, image);
        r->placeholderMode = mode;
    }
    RuxAppWindowGroup* group = nullptr;
    {
        RuxMutexGuard lock(&r->windowGroupLock);
        group = r->windowGroup;
        RuxAppWindowGroupAddReferenceLocked_(group);
    }
    for (uint32_t k = 0; k < group->numWindows; ++k)
    {
        ApplyPlaceholderScaling(&group->windows[k], mode);
        // The main window's scene draws over whatever else reaches it.
        if (group != r->defaultWindowGroup)
            DrawPlaceholder(r, &group->windows[k]);
    }
    RuxAppWindowGroupRelease(group);
}

// The layout windows over the screens of the window group the renderer draws into: their
// rectangles and ranks (equal ranks are one size group), and the references that keep a group
// alive while the layout uses it.

#include <algorithm>

#include "RuxAppFramework.h"
#include "RuxAppRendererInternal.h"
#include "RuxLog.h"

namespace
{
// Gives the size the layout works with for screen k. The window is matched by its address, so the
// recorded size is used just for the renderer's own window and other windows are asked for their
// rectangle.
void ScreenSize(RuxAppRenderer* r, RuxAppWindowGroup* group, uint32_t k, uint32_t* width,
                uint32_t* height)
{
    RuxWindow* window = &group->windows[k];
    if (window == &r->window)
    {
        // The main window resizes under its event thread; its size is read as recorded there.
        *width = r->mainWindowWidth;
        *height = r->mainWindowHeight;
        return;
    }
    // An inverted rectangle counts as empty: the clamp to 0 comes before the cast, as a negative
    // difference would become a huge unsigned size.
    const RuxRect* rect = RuxWindowGetRect(window);
    *width = uint32_t(std::max(rect->right - rect->left, 0));
    *height = uint32_t(std::max(rect->bottom - rect->top, 0));
}

// Lays out count windows on one screen and stores the result from index first on, so that several
// screens can fill consecutive parts of the same arrays. The range first to first + count must
// stay within RUX_APP_RENDERER_LAYOUT_WINDOWS.
bool Layout(RuxAppRenderer* r, uint32_t count, uint32_t preferred, uint32_t width, uint32_t height,
            uint32_t first)
{
    int32_t ranks[RUX_APP_RENDERER_LAYOUT_WINDOWS];
    // The maker is shared with the application's size requests (RuxAppRendererAdjustLayoutSize).
    RuxMutexGuard lock(&r->sourcesLock);
    if (!RuxLayoutMakerGetLayout(&r->layoutMaker, count, preferred, int32_t(width), int32_t(height),
                                 &r->layoutRects[first], ranks))
        return false;
    // Ranks are copied only after success, so a false return leaves the stored ranks as they were.
    // Negative ranks become 0 because the stored ones are unsigned.
    for (uint32_t j = 0; j < count; ++j)
        r->layoutRanks[first + j] = uint32_t(std::max(ranks[j], 0));
    return true;
}
}  // namespace

// The caller must already hold windowGroupLock, which guards the reference count of the groups.
void RuxAppWindowGroupAddReferenceLocked_(RuxAppWindowGroup* group)
{
    group->refs += 1;
}

void RuxAppWindowGroupAddReference(RuxAppWindowGroup* group)
{
    RuxMutexGuard lock(&group->renderer->windowGroupLock);
    RuxAppWindowGroupAddReferenceLocked_(group);
}

// Gives up one reference and accepts null. The caller must not hold windowGroupLock, as it is
// taken here, and must not use the group afterwards.
void RuxAppWindowGroupRelease(RuxAppWindowGroup* group)
{
    if (!group)
        return;
    RuxAppRenderer* r = group->renderer;
    {
        RuxMutexGuard lock(&r->windowGroupLock);
        // The count is lowered and tested under one lock, so a single caller sees it reach zero
        // and goes on to destroy the group after the lock is released.
        group->refs -= 1;
        if (group->refs != 0)
            return;
    }
    for (uint32_t k = 0; k < group->numWindows; ++k) RuxWindowDestruct(&group->windows[k]);
    RuxAllocatorDeallocate(r->allocator, group->windows, group->numWindows * sizeof(RuxWindow));
    RuxAllocatorDeallocate(r->allocator, group, sizeof(RuxAppWindowGroup));
}

// Returns the first or the last window of the group, or null for an empty group. The pointer is
// into the group's own array, so it is good only while the group is referenced.
RuxWindow* RuxAppWindowGroupGetEdgeWindow(RuxAppWindowGroup* group, bool first)
{
    if (group->numWindows == 0)
        return nullptr;
    return first ? &group->windows[0] : &group->windows[group->numWindows - 1];
}

// Fills windows and preferred with one count for each screen; both arrays need room for numScreens
// entries. The preferred counts stay 0 except on the last screen in the numPreferred case.
void RuxAppRendererSplitWindowsOverScreens(uint32_t numWindows, uint32_t numPreferred,
                                           uint32_t numScreens, bool optionFlag1, uint32_t* windows,
                                           uint32_t* preferred)
{
    const uint32_t n = numWindows;
    const uint32_t s = numScreens;
    for (uint32_t k = 0; k < s; ++k) preferred[k] = 0;
    if (s == 0)
        return;
    if (s >= n)
    {
        for (uint32_t k = 0; k < s; ++k) windows[k] = k < n ? 1 : 0;
        return;
    }
    if (numPreferred > 0)
    {
        for (uint32_t k = 0; k + 1 < s; ++k) windows[k] = 1;
        // The last screen takes the whole remainder: 6 windows with 4 preferred on 3 screens give
        // 1, 1 and 4 windows, with 2 preferred on the last.
        windows[s - 1] = n - (s - 1);
        // Fewer preferred participants than screens before the last: none is left for it.
        preferred[s - 1] = numPreferred > s - 1 ? numPreferred - (s - 1) : 0;
        return;
    }
    if (optionFlag1)
    {
        // An even split with the extra windows on the earlier screens: 7 windows on 3 screens give
        // 3, 2 and 2.
        for (uint32_t k = 0; k < s; ++k) windows[k] = (n + s - 1 - k) / s;
        return;
    }
    uint32_t left = n;
    for (uint32_t k = 0; k < s; ++k)
    {
        const uint32_t screensLeft = s - k;
        if (screensLeft == 1)
        {
            windows[k] = left;
            break;
        }
        // Otherwise each screen but the last gets a square number of windows, to fill a c by c
        // grid. With 10 windows on 2 screens, c grows to 2 since 2 x 4 - 2 = 6 fits, and stops
        // since 2 x 9 - 4 = 14 does not: 4 windows go to the first screen and 6 to the last.
        uint64_t c = 1;
        while (screensLeft * (c + 1) * (c + 1) - 2 * c <= left) ++c;
        windows[k] = uint32_t(std::min<uint64_t>(c * c, left));
        left -= windows[k];
    }
}

void RuxAppRendererFitWindowToLayout(RuxAppRenderer* r)
{
    {
        RuxMutexGuard lock(&r->windowGroupLock);
        // Only the default group's layout may resize the main window or report a new size.
        if (r->layoutWindowGroup != r->defaultWindowGroup)
            return;
    }
    const RuxAppRendererWindowResizedCallback callback = r->onWindowResized;
    if (!r->fitWindowToLayout && !callback)
        return;
    const uint32_t n = r->numLayoutWindows;
    if (n == 0)
        return;
    int32_t width = int32_t(r->clientWidth);
    int32_t height = int32_t(r->clientHeight);
    {
        RuxMutexGuard lock(&r->sourcesLock);
        RuxLayoutMakerAdjustSize(&r->layoutMaker, n, r->numPreferred, &width, &height,
                                 int32_t(r->mainWindowWidth), int32_t(r->mainWindowHeight), 125, 0,
                                 10000, 10000, false, false);
    }
    if (r->fitWindowToLayout)
    {
        const RuxRect frame = *RuxWindowGetPosition(&r->window);
        const RuxRect client = *RuxWindowGetRect(&r->window);
        // The layout size is a client size, so the frame's borders are added back. With a frame
        // 816 wide around a client area of 800, a layout width of 1000 gives a frame of 1016. The
        // top left corner stays in place.
        const int32_t w = width + (frame.right - frame.left) - (client.right - client.left);
        const int32_t h = height + (frame.bottom - frame.top) - (client.bottom - client.top);
        const RuxRect rect = {frame.left, frame.top, frame.left + w, frame.top + h};
        RuxWindowSetPosition(&r->window, &rect);
        return;
    }
    // Reached only when the window is not fitted here. Both locks have been released by now, so
    // the callback runs without them.
    callback(r, uint32_t(std::max(width, 0)), uint32_t(std::max(height, 0)), r->userData);
}

void RuxAppRendererRecalcLayout(RuxAppRenderer* r)
{
    RuxAppWindowGroup* old = nullptr;
    {
        RuxMutexGuard lock(&r->windowGroupLock);
        if (r->layoutWindowGroup != r->windowGroup)
        {
            old = r->layoutWindowGroup;
            r->layoutWindowGroup = r->windowGroup;
            // The new group is referenced in the same locked section that reads it, so it cannot
            // be released to zero in between.
            RuxAppWindowGroupAddReferenceLocked_(r->layoutWindowGroup);
        }
    }
    // Must follow the locked block, because the release takes windowGroupLock itself. When the
    // group has not changed, old is null and nothing happens.
    RuxAppWindowGroupRelease(old);

    const uint32_t n = std::min<uint32_t>(r->numLayoutWindows, RUX_APP_RENDERER_LAYOUT_WINDOWS);
    if (n == 0)
        return;
    RuxAppWindowGroup* group = r->layoutWindowGroup;
    const uint32_t numPreferred = r->numPreferred;
    const uint32_t g = group->numWindows;
    if (g < 2)
    {
        uint32_t width = 0;
        uint32_t height = 0;
        if (g == 1)
            ScreenSize(r, group, 0, &width, &height);
        if (n == 1 && width == 1024 && height == 768)
        {
            // A 16:9 tile centred on the 4:3 screen, cut at both sides.
            r->layoutRects[0] = {-128, 24, -128 + 1280, 24 + 720};
            r->layoutRanks[0] = 0;
            return;
        }
        Layout(r, n, numPreferred, width, height, 0);
        return;
    }

    // At least two screens from here on, limited to what the two arrays below can hold.
    const uint32_t s = std::min<uint32_t>(g, RUX_APP_RENDERER_LAYOUT_WINDOWS);
    RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory, "Assigning %u window%s to %u screen%s:", n,
            n == 1 ? "" : "s", s, "s");
    uint32_t windows[RUX_APP_RENDERER_LAYOUT_WINDOWS];
    uint32_t preferred[RUX_APP_RENDERER_LAYOUT_WINDOWS];
    RuxAppRendererSplitWindowsOverScreens(n, numPreferred, s, r->layoutOptions.optionFlag1, windows,
                                          preferred);
    // Index of the screen's first window. Counts of 4 and 6 give windows 0 to 3 to the first
    // screen and 4 to 9 to the second.
    uint32_t b = 0;
    for (uint32_t k = 0; k < s && b < n; ++k)
    {
        if (windows[k] == 0)
            continue;
        uint32_t width = 0;
        uint32_t height = 0;
        ScreenSize(r, group, k, &width, &height);
        // Without a layout, the screen's windows form one group, so that no ranks from an earlier
        // pass are shifted again below.
        if (!Layout(r, windows[k], preferred[k], width, height, b))
            for (uint32_t j = 0; j < windows[k]; ++j) r->layoutRanks[b + j] = 0;
        // Each screen's ranks are made on their own, so they are shifted to follow the previous
        // screen's last rank. If that is 1 and the sizes differ, ranks 0 and 1 here become 2 and
        // 3; with equal sizes they become 1 and 2, joining the two groups.
        uint32_t offset = 0;
        if (b > 0)
        {
            const uint32_t last = r->layoutRanks[b - 1];
            const RuxRect& previous = r->layoutRects[b - 1];
            const RuxRect& mine = r->layoutRects[b];
            const bool sameSize = previous.right - previous.left == mine.right - mine.left &&
                                  previous.bottom - previous.top == mine.bottom - mine.top;
            // One window on each of two screens: the ranks differ even at equal size, so equal
            // rank alone does not let RuxAppRendererAssignWindows swap them.
            if (s == 2 && n == 2)
                offset = last + 1;
            else
                offset = sameSize ? last : last + 1;
        }
        for (uint32_t j = 0; j < windows[k]; ++j)
        {
            const uint32_t w = b + j;
            r->layoutRanks[w] += offset;
            const RuxRect& rect = r->layoutRects[w];
            RUX_LOG(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                    "Window %u -> Screen %u. Size=%ux%u. Rank=%u", w, k,
                    uint32_t(rect.right - rect.left), uint32_t(rect.bottom - rect.top),
                    r->layoutRanks[w]);
        }
        b += windows[k];
    }
}

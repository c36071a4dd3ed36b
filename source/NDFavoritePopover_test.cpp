// The favourite popover's placement beside the row that opened it, through the pure rule the
// window's own entry uses (the screen's available geometry and the pointer given by the test).

#include "NDFavoritePopover.h"

#include <gtest/gtest.h>

#include "NDLog.h"
#include "NDTestSupport.h"

namespace
{
TEST(NDFavoritePopoverPlacementTest, OpensBesideTheRowInsideTheScreen)
{
    struct Case
    {
        const char* name;
        QRect avail;
        QPoint pointer;
        QPoint left;
        QPoint right;
        QSize size;
        QPoint position;
        bool arrowOnLeft;
    };
    const QRect screen(0, 0, 1920, 1080);
    const QSize popover(400, 345);
    const QPoint pointer(700, 640);
    const Case cases[] = {
        // 500 - 172.5 truncated toward zero; opens right of the row, 10 px off the anchor.
        {"room on the right", screen, pointer, {300, 500}, {600, 500}, popover, {610, 327}, true},
        // 1700 + 400 passes 1920: left of the left anchor, 10 px off it.
        {"no room on the right",
         screen,
         pointer,
         {1400, 500},
         {1700, 500},
         popover,
         {990, 327},
         false},
        // Exactly at the right edge does not fit (strictly before it).
        {"ends on the right edge",
         screen,
         pointer,
         {1200, 500},
         {1520, 500},
         popover,
         {790, 327},
         false},
        {"one short of the right edge",
         screen,
         pointer,
         {1200, 500},
         {1519, 500},
         popover,
         {1529, 327},
         true},
        {"raised to the top margin",
         screen,
         pointer,
         {300, 100},
         {600, 100},
         popover,
         {610, 20},
         true},
        {"kept inside the bottom",
         screen,
         pointer,
         {300, 1000},
         {600, 1000},
         popover,
         {610, 735},
         true},
        // Odd height: 500 - 172.5 and 500 - 173.5 truncate to 327 and 326.
        {"odd height", screen, pointer, {300, 500}, {600, 500}, {400, 347}, {610, 326}, true},
        // The left anchor is too close to the left edge and the right side has no room: the
        // pointer decides, here opening right of it.
        {"pointer opens right",
         screen,
         {700, 640},
         {100, 500},
         {1700, 500},
         popover,
         {710, 327},
         true},
        {"pointer opens left",
         screen,
         {1800, 640},
         {100, 500},
         {1700, 500},
         popover,
         {1390, 327},
         false},
        // A screen that does not start at the origin: its own edges and margins count.
        {"second screen, right",
         {1920, 100, 1280, 900},
         pointer,
         {2000, 110},
         {2300, 110},
         popover,
         {2310, 120},
         true},
        {"second screen, bottom",
         {1920, 100, 1280, 900},
         pointer,
         {2000, 990},
         {2300, 990},
         popover,
         {2310, 655},
         true},
        {"second screen, left edge falls back",
         {1920, 100, 1280, 900},
         {2500, 400},
         {2000, 500},
         {3000, 500},
         popover,
         {2510, 327},
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const NDFavoritePopoverPlacement placement =
            NDFavoritePopoverPlace(c.avail, c.pointer, c.left, c.right, c.size);
        EXPECT_EQ(placement.position, c.position);
        EXPECT_EQ(placement.arrowOnLeft, c.arrowOnLeft);
        EXPECT_EQ(placement.contentRect, QRect(20, 20, c.size.width() - 40, c.size.height() - 40));
    }
}

TEST(NDFavoritePopoverPlacementTest, ContentRectangleAndDebugLines)
{
    NDTestLogCapture log;
    const NDFavoritePopoverPlacement placement =
        NDFavoritePopoverPlace(QRect(0, 0, 1920, 1080), QPoint(700, 640), QPoint(300, 500),
                               QPoint(600, 500), QSize(400, 345));
    EXPECT_EQ(placement.contentRect, QRect(20, 20, 360, 305));
    EXPECT_TRUE(NDTestLoggedStart(log, ND_LOG_DEBUG, "avail geometry X=0, Y=0, W=1920, H=1080"));
    EXPECT_TRUE(NDTestLoggedStart(log, ND_LOG_DEBUG, "current mouse pos X=700, Y=640"));
}
}  // namespace

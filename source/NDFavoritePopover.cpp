#include "NDFavoritePopover.h"

#include "NDLog.h"

namespace
{
// The horizontal rule: right of the anchor when the popover fits before the screen's right edge,
// otherwise left of `leftAnchorX`.
int PopoverLeftEdge(const QRect& avail, int rightAnchorX, int leftAnchorX, int width)
{
    if (rightAnchorX + width < avail.x() + avail.width())
        return rightAnchorX;
    return leftAnchorX - width;
}
}  // namespace

NDFavoritePopoverPlacement NDFavoritePopoverPlace(const QRect& avail, QPoint pointer, QPoint left,
                                                  QPoint right, QSize size)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("avail geometry X=%1, Y=%2, W=%3, H=%4")
                             .arg(avail.x())
                             .arg(avail.y())
                             .arg(avail.width())
                             .arg(avail.height()));
    ND_LOG(ND_LOG_DEBUG,
           QStringLiteral("current mouse pos X=%1, Y=%2").arg(pointer.x()).arg(pointer.y()));

    int x = PopoverLeftEdge(avail, right.x(), left.x(), size.width());
    // Centred on the row: half the height in floating point, truncated toward zero.
    int y = int(right.y() + size.height() / -2.0);
    bool arrowOnLeft = right.x() <= x;
    if (x < avail.x())
    {
        // The row leaves no room on either side: the pointer stands for both anchors.
        x = PopoverLeftEdge(avail, pointer.x(), pointer.x(), size.width());
        arrowOnLeft = pointer.x() <= x;
    }
    // A margin at the top only; the bottom rule wins over it.
    if (y < avail.y() + 20)
        y = avail.y() + 20;
    if (y + size.height() > avail.y() + avail.height())
        y = avail.y() + avail.height() - size.height();

    NDFavoritePopoverPlacement placement;
    placement.position = QPoint(arrowOnLeft ? x + 10 : x - 10, y);
    placement.arrowOnLeft = arrowOnLeft;
    placement.contentRect = QRect(20, 20, size.width() - 40, size.height() - 40);
    return placement;
}

// The favourite popover: the details balloon the favourites window opens beside a row of its
// list. This header holds, for now, where the popover goes relative to the row and the screen;
// the window class itself (its controls, actions and painting) follows.
//
// Everything here runs on the GUI thread; the placement is a pure computation over the geometry
// it is given, so that the window's own entry (which reads the screen that holds the row and the
// mouse pointer) and its tests share one rule.

#ifndef ND_FAVORITE_POPOVER_H
#define ND_FAVORITE_POPOVER_H

#include <QPoint>
#include <QRect>
#include <QSize>

// Where a popover of a given size opens beside a row.
struct NDFavoritePopoverPlacement
{
    QPoint position;    // global top-left corner of the popover
    bool arrowOnLeft;   // the pointer arrow is on the popover's left edge (it opens to the right)
    QRect contentRect;  // content area, 20 px inside the popover
};

// Internal, the rule behind the popover's position: a popover of `size` for the row whose left
// and right anchors are `left` and `right` (global points), on a screen whose available geometry
// is `avail`, with the mouse pointer at `pointer`. It opens right of the row when it fits, left
// of it otherwise, centred on the row's height and kept below a 20 px margin at the top and
// inside the bottom; a row too close to the left edge places it by the pointer instead. Logs the
// available geometry and the pointer at debug level.
NDFavoritePopoverPlacement NDFavoritePopoverPlace(const QRect& avail, QPoint pointer, QPoint left,
                                                  QPoint right, QSize size);

#endif

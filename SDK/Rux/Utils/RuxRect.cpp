/*
 * Implements the rectangle as four stored edges, with position and size derived from them on
 * demand. Constructors taking a size convert it to edges, and the whole-rectangle moves read the
 * size first and then rebuild through those constructors. Intersection and aspect fitting are the
 * only functions here that do more than copy, add, subtract or compare edges. Pointers are used
 * without a null check.
 */
#include "RuxRect.h"

#include <algorithm>

RuxRect* RuxRectConstructDefault(RuxRect* rect)
{
    return rect;
}

RuxRect* RuxRectConstruct(RuxRect* rect, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    *rect = RuxRect{left, top, right, bottom};
    return rect;
}

// Plain 32-bit additions: x + width and y + height must fit in int32_t.
RuxRect* RuxRectConstructFromPositionAndSize(RuxRect* rect, int32_t x, int32_t y, int32_t width,
                                             int32_t height)
{
    return RuxRectConstruct(rect, x, y, x + width, y + height);
}

RuxRect* RuxRectConstructFromBottomRightAndSize(RuxRect* rect, int32_t x, int32_t y, int32_t width,
                                                int32_t height)
{
    return RuxRectConstruct(rect, x - width, y - height, x, y);
}

RuxRect* RuxRectConstructCopy(RuxRect* rect, const RuxRect* other)
{
    *rect = *other;
    return rect;
}

RuxRect* RuxRectAssign(RuxRect* rect, const RuxRect* other)
{
    *rect = *other;
    return rect;
}

void RuxRectDestruct(RuxRect*) {}

bool RuxRectEqual(const RuxRect* a, const RuxRect* b)
{
    return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

int32_t RuxRectGetLeft(const RuxRect* rect)
{
    return rect->left;
}
int32_t RuxRectGetTop(const RuxRect* rect)
{
    return rect->top;
}
int32_t RuxRectGetRight(const RuxRect* rect)
{
    return rect->right;
}
int32_t RuxRectGetBottom(const RuxRect* rect)
{
    return rect->bottom;
}
int32_t RuxRectGetX(const RuxRect* rect)
{
    return rect->left;
}
int32_t RuxRectGetY(const RuxRect* rect)
{
    return rect->top;
}
// Not clamped: a rectangle with right less than left reports a negative width.
int32_t RuxRectGetWidth(const RuxRect* rect)
{
    return rect->right - rect->left;
}
int32_t RuxRectGetHeight(const RuxRect* rect)
{
    return rect->bottom - rect->top;
}

void RuxRectSetLeft(RuxRect* rect, int32_t left)
{
    rect->left = left;
}
void RuxRectSetTop(RuxRect* rect, int32_t top)
{
    rect->top = top;
}
void RuxRectSetRight(RuxRect* rect, int32_t right)
{
    rect->right = right;
}
void RuxRectSetBottom(RuxRect* rect, int32_t bottom)
{
    rect->bottom = bottom;
}
void RuxRectSetX(RuxRect* rect, int32_t x)
{
    rect->left = x;
}
void RuxRectSetY(RuxRect* rect, int32_t y)
{
    rect->top = y;
}
// left is the anchor, so a later RuxRectSetLeft changes the width set here.
void RuxRectSetWidth(RuxRect* rect, int32_t width)
{
    rect->right = rect->left + width;
}
void RuxRectSetHeight(RuxRect* rect, int32_t height)
{
    rect->bottom = rect->top + height;
}
void RuxRectSetWidthFromBottomRight(RuxRect* rect, int32_t width)
{
    rect->left = rect->right - width;
}
void RuxRectSetHeightFromBottomRight(RuxRect* rect, int32_t height)
{
    rect->top = rect->bottom - height;
}

void RuxRectSetTopLeft(RuxRect* rect, int32_t x, int32_t y)
{
    rect->left = x;
    rect->top = y;
}

void RuxRectSetBottomRight(RuxRect* rect, int32_t x, int32_t y)
{
    rect->right = x;
    rect->bottom = y;
}

void RuxRectSetPosition(RuxRect* rect, int32_t x, int32_t y)
{
    // The size has to be read before the edges are overwritten. Moving (10, 60)-(60, 70) to (0, 0)
    // keeps 50 by 10 and gives (0, 0)-(50, 10).
    const int32_t width = RuxRectGetWidth(rect);
    const int32_t height = RuxRectGetHeight(rect);
    RuxRectConstructFromPositionAndSize(rect, x, y, width, height);
}

void RuxRectSetBottomRightPosition(RuxRect* rect, int32_t x, int32_t y)
{
    const int32_t width = RuxRectGetWidth(rect);
    const int32_t height = RuxRectGetHeight(rect);
    RuxRectConstructFromBottomRightAndSize(rect, x, y, width, height);
}

// With the edges included, a rectangle from 0 to 10 accepts eleven x values although its width is
// 10, and an empty one still contains its own corner.
bool RuxRectContainsPoint(const RuxRect* rect, int32_t x, int32_t y)
{
    return rect->left <= x && x <= rect->right && rect->top <= y && y <= rect->bottom;
}

void RuxRectIntersect(const RuxRect* rect, const RuxRect* other, RuxRect* result)
{
    // Built in a local so that result may alias an input without changing edges still to be read.
    RuxRect overlap{std::max(rect->left, other->left), std::max(rect->top, other->top),
                    std::min(rect->right, other->right), std::min(rect->bottom, other->bottom)};
    // For spans 0 to 100 and 200 to 250 the raw overlap runs from 200 to 100; raising right to 200
    // makes the width 0.
    overlap.right = std::max(overlap.right, overlap.left);
    overlap.bottom = std::max(overlap.bottom, overlap.top);
    *result = overlap;
}

// w < h means the rectangle is narrower than a:b. Narrower and inside, or not narrower and
// covering, keeps the width and derives the height; the other cases keep the height. For 1280 by
// 720 at 4:3, w = 3840 and h = 2880: inside gives width 2880 / 3 = 960, covering gives height 3840
// / 4 = 960. A matching ratio leaves the rectangle unchanged.
void RuxRectFitAspectRatio(RuxRect* rect, uint32_t a, uint32_t b, bool inside)
{
    if (a == 0 || b == 0)
        return;
    // 32-bit products compared as unsigned, as the layout code's arithmetic expects.
    const uint32_t w = static_cast<uint32_t>(RuxRectGetWidth(rect)) * b;
    const uint32_t h = a * static_cast<uint32_t>(RuxRectGetHeight(rect));
    if (inside == (w < h))
    {
        const int32_t height = static_cast<int32_t>(w / a);
        // The 64-bit sum keeps top + bottom from overflowing. Halving drops an odd remainder, so
        // the centre may shift by half a unit.
        rect->top =
            static_cast<int32_t>((static_cast<int64_t>(rect->top) + rect->bottom - height) / 2);
        // Derived from the new top, so the height is exact despite the rounding above.
        rect->bottom = rect->top + height;
        return;
    }
    const int32_t width = static_cast<int32_t>(h / b);
    rect->left = static_cast<int32_t>((static_cast<int64_t>(rect->left) + rect->right - width) / 2);
    rect->right = rect->left + width;
}

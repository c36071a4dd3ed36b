#pragma once
// Integer rectangle of the window and layout code: left, top, right, bottom (signed 32-bit, y grows
// downwards). Width = right - left, height = bottom - top. A point on any of the four edges counts
// as inside. A plain value type; no allocation, no checks on the order of the edges.

#include "RuxTypes.h"

struct RuxRect
{
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// Leaves the fields undefined.
RuxRect* RuxRectConstructDefault(RuxRect* rect);
RuxRect* RuxRectConstruct(RuxRect* rect, int32_t left, int32_t top, int32_t right, int32_t bottom);
// Top-left corner (x, y) and size.
RuxRect* RuxRectConstructFromPositionAndSize(RuxRect* rect, int32_t x, int32_t y, int32_t width,
                                             int32_t height);
// Bottom-right corner (x, y) and size: left = x - width, top = y - height.
RuxRect* RuxRectConstructFromBottomRightAndSize(RuxRect* rect, int32_t x, int32_t y, int32_t width,
                                                int32_t height);
RuxRect* RuxRectConstructCopy(RuxRect* rect, const RuxRect* other);
RuxRect* RuxRectAssign(RuxRect* rect, const RuxRect* other);
void RuxRectDestruct(RuxRect* rect);
bool RuxRectEqual(const RuxRect* a, const RuxRect* b);

int32_t RuxRectGetLeft(const RuxRect* rect);
int32_t RuxRectGetTop(const RuxRect* rect);
int32_t RuxRectGetRight(const RuxRect* rect);
int32_t RuxRectGetBottom(const RuxRect* rect);
int32_t RuxRectGetX(const RuxRect* rect);  // left
int32_t RuxRectGetY(const RuxRect* rect);  // top
int32_t RuxRectGetWidth(const RuxRect* rect);
int32_t RuxRectGetHeight(const RuxRect* rect);

// Each edge setter moves that edge only.
void RuxRectSetLeft(RuxRect* rect, int32_t left);
void RuxRectSetTop(RuxRect* rect, int32_t top);
void RuxRectSetRight(RuxRect* rect, int32_t right);
void RuxRectSetBottom(RuxRect* rect, int32_t bottom);
void RuxRectSetX(RuxRect* rect, int32_t x);  // left
void RuxRectSetY(RuxRect* rect, int32_t y);  // top
// Size measured from the top-left corner: right = left + width, bottom = top + height.
void RuxRectSetWidth(RuxRect* rect, int32_t width);
void RuxRectSetHeight(RuxRect* rect, int32_t height);
// Size measured from the bottom-right corner: left = right - width, top = bottom - height.
void RuxRectSetWidthFromBottomRight(RuxRect* rect, int32_t width);
void RuxRectSetHeightFromBottomRight(RuxRect* rect, int32_t height);
// Moves one corner alone (the size changes).
void RuxRectSetTopLeft(RuxRect* rect, int32_t x, int32_t y);
void RuxRectSetBottomRight(RuxRect* rect, int32_t x, int32_t y);
// Moves the whole rectangle, keeping its size, so that its top-left / bottom-right is (x, y).
void RuxRectSetPosition(RuxRect* rect, int32_t x, int32_t y);
void RuxRectSetBottomRightPosition(RuxRect* rect, int32_t x, int32_t y);

// left <= x <= right and top <= y <= bottom.
bool RuxRectContainsPoint(const RuxRect* rect, int32_t x, int32_t y);
// The overlap of rect and other into result (which may be either of them); disjoint rectangles give
// an empty rectangle (width or height 0), never a negative one.
void RuxRectIntersect(const RuxRect* rect, const RuxRect* other, RuxRect* result);
// Changes the rectangle to the aspect ratio a:b around its centre: with inside true it shrinks to
// fit within its old bounds, with inside false it grows to cover them. Nothing happens when a or b
// is 0.
void RuxRectFitAspectRatio(RuxRect* rect, uint32_t a, uint32_t b, bool inside);

#pragma once
// RuxSceneText: the scene item that shows a row of styled text runs (RuxText) on one baseline,
// scaled to fit its box with a margin of a tenth of the shorter side, on a plain or gradient
// background, drawn in four jittered passes for anti-aliasing.
//
// Layout: the drawing measures with the renderer's OpenGL fonts; the hit test measures with the
// fonts' own glyph metrics, which give the same extent without building any GL object, so a pick
// on another thread makes no GL call. A run whose font could not be given an OpenGL font at the
// last drawing keeps the item from being drawn and from being hit until the runs change.
//
// Threads: every setter, the drawing and the hit test take the item's mutex.

#include <cstdarg>

#include "RuxColor.h"
#include "RuxMutex.h"
#include "RuxScene.h"
#include "RuxText.h"

struct RuxSceneText
{
    RuxSceneItem item;
    RuxMutex mutex;
    RuxVector_RuxText texts;
    RuxColor backgroundColor;
    uint8_t backgroundAlpha;     // 0: no background
    RuxColor gradientColors[4];  // lower left, lower right, upper right, upper left
    uint8_t gradientAlphas[4];
    bool gradient;
    int alignment;  // 0 centre, 1 left (default), any other value right
    double x0, y0, x1, y1, z;
    bool fontFailed;  // the last drawing could not get an OpenGL font for a run
    RuxAllocator* allocator;
};

// Where the layout puts the background and the text.
struct RuxSceneTextLayout
{
    double left, bottom, right, top;  // background rectangle
    double originX, originY;          // text origin
    double scale;
};

RuxSceneText* RuxSceneTextConstruct(RuxSceneText* text, RuxAllocator* allocator);
void RuxSceneTextDestruct(RuxSceneText* text);
bool RuxSceneTextAddText(RuxSceneText* text, const RuxText* run);
void RuxSceneTextClearTexts(RuxSceneText* text);
// Replaces all runs; false (runs cleared) when memory runs out.
bool RuxSceneTextSetTexts(RuxSceneText* text, const RuxText* runs, size_t count);
// The text of the first run; nothing without a run.
bool RuxSceneTextSetTextFormatted(RuxSceneText* text, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
bool RuxSceneTextSetTextVFormatted(RuxSceneText* text, const char* format, va_list arguments)
    __attribute__((format(printf, 2, 0)));
// Both also switch the gradient off.
void RuxSceneTextSetBackgroundColor(RuxSceneText* text, const RuxColor* color);
void RuxSceneTextSetBackgroundAlpha(RuxSceneText* text, uint8_t alpha);
// Four corners, lower left first, counter-clockwise; switches the gradient on.
void RuxSceneTextSetGradient(RuxSceneText* text, const RuxColor* colors, const uint8_t* alphas);
void RuxSceneTextSetAlignment(RuxSceneText* text, int alignment);
void RuxSceneTextSetRect(RuxSceneText* text, double x0, double y0, double x1, double y1, double z);
// The layout from the fonts' glyph metrics; false with no runs or no extent.
bool RuxSceneTextGetLayout(RuxSceneText* text, RuxSceneTextLayout* layout);

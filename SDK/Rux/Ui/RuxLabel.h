#pragma once
// RuxLabel: an overlay of a video window: a box placed in percent of the window (x and width of
// its width, y from the top and height of its height) holding an optional RGBA picture and one
// line of text runs over an optional translucent background. The window's OpenGL renderer draws
// its labels after the video on every frame, scaling the text to fit the box.
//
// Labels are values: copies copy every field, the texture link included, and share the picture's
// bytes (a data buffer view). The texture link is the renderer's record of the picture's texture;
// only the renderer sets it, under the window's labels mutex.

#include "RuxColor.h"
#include "RuxDataBuffer.h"
#include "RuxText.h"

struct RuxOpenGlLabelTexture;

struct RuxLabel
{
    int32_t x;  // percent
    int32_t y;
    int32_t width;
    int32_t height;
    RuxColor backgroundColor;
    RuxDataBuffer picture;  // width x height x 4 bytes, rows from the top
    uint32_t pictureWidth;  // 0 and 0: no picture
    uint32_t pictureHeight;
    int32_t pictureAlignment;  // 0 left or top, 2 right or bottom, other centred
    uint8_t backgroundAlpha;   // 0: no background
    int32_t textAlignment;     // 0 centre, 1 left, other right
    RuxVector_RuxText texts;
    RuxOpenGlLabelTexture* textureLink;  // null when none
    RuxAllocator* allocator;
};

// The box; black background, no picture, picture alignment 2, background alpha 0, text
// alignment 1, no text runs, no texture link.
RuxLabel* RuxLabelConstruct(RuxLabel* label, int32_t x, int32_t y, int32_t width, int32_t height,
                            RuxAllocator* allocator);
RuxLabel* RuxLabelConstructCopy(RuxLabel* label, const RuxLabel* other);
RuxLabel* RuxLabelAssign(RuxLabel* label, const RuxLabel* other);
void RuxLabelDestruct(RuxLabel* label);
bool RuxLabelEqual(const RuxLabel* a, const RuxLabel* b);
bool RuxLabelLess(const RuxLabel* a, const RuxLabel* b);
bool RuxLabelSwap(RuxLabel* a, RuxLabel* b);

void RuxLabelSetPosition(RuxLabel* label, int32_t x, int32_t y);
void RuxLabelSetSize(RuxLabel* label, int32_t width, int32_t height);
void RuxLabelSetBackgroundColor(RuxLabel* label, const RuxColor* color);
void RuxLabelSetBackgroundAlpha(RuxLabel* label, uint8_t alpha);
void RuxLabelSetTextAlignment(RuxLabel* label, int32_t alignment);
void RuxLabelSetPictureAlignment(RuxLabel* label, int32_t alignment);
int32_t RuxLabelGetX(const RuxLabel* label);
int32_t RuxLabelGetY(const RuxLabel* label);
int32_t RuxLabelGetWidth(const RuxLabel* label);
int32_t RuxLabelGetHeight(const RuxLabel* label);
const RuxColor* RuxLabelGetBackgroundColor(const RuxLabel* label);
uint8_t RuxLabelGetBackgroundAlpha(const RuxLabel* label);
int32_t RuxLabelGetTextAlignment(const RuxLabel* label);
RuxVector_RuxText* RuxLabelGetTexts(RuxLabel* label);

// Appends a copy of the run; false when memory runs out.
bool RuxLabelAddText(RuxLabel* label, const RuxText* text);
void RuxLabelClearTexts(RuxLabel* label);
// Clears, then appends copies of the count runs.
bool RuxLabelSetTexts(RuxLabel* label, const RuxText* texts, size_t count);
// Copies width x height x 4 bytes into a new buffer; when it cannot be made (or the size does not
// fit in memory) the label is left unchanged (false).
bool RuxLabelSetImage(RuxLabel* label, const uint8_t* rgba, uint32_t width, uint32_t height);

// The texture link, for the renderer.
void RuxLabelSetTexture_(RuxLabel* label, RuxOpenGlLabelTexture* texture);
RuxOpenGlLabelTexture* RuxLabelGetTexture_(const RuxLabel* label);

RUX_VALUE_OPS(RuxLabel);
RUX_VECTOR_INSTANCE(RuxLabel);

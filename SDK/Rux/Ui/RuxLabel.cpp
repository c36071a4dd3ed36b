/*
 * Keeps the data of a label: its rectangle, background, an RGBA picture and a list of texts. The
 * picture and the texts hold memory and must be released by RuxLabelDestruct, while the texture
 * link is a plain pointer that is stored, copied and handed back but never released here. Copying
 * and assigning deal with the texts first, so that their failure is reported before the other
 * members are written. Setters store values as given, without checking ranges.
 */
#include "RuxLabel.h"

#include <cstring>

// A new label has no texts, no picture and no texture, and its black background has alpha 0. The
// allocator is kept as well, because RuxLabelSetImage needs it later.
RuxLabel* RuxLabelConstruct(RuxLabel* label, int32_t x, int32_t y, int32_t width, int32_t height,
                            RuxAllocator* allocator)
{
    label->x = x;
    label->y = y;
    label->width = width;
    label->height = height;
    RuxColorConstruct(&label->backgroundColor, 0, 0, 0);
    RuxDataBufferConstruct(&label->picture, 0, allocator);
    label->pictureWidth = label->pictureHeight = 0;
    label->pictureAlignment = 2;
    label->backgroundAlpha = 0;
    label->textAlignment = 1;
    RuxVector_RuxTextConstructDefault(&label->texts, allocator);
    label->textureLink = nullptr;
    label->allocator = allocator;
    return label;
}

RuxLabel* RuxLabelConstructCopy(RuxLabel* label, const RuxLabel* other)
{
    // When the texts cannot be copied, nothing else has been constructed yet, the picture
    // included. A label for which null was answered must therefore not be passed to
    // RuxLabelDestruct.
    if (!RuxVector_RuxTextConstructCopy(&label->texts, &other->texts))
        return nullptr;
    RuxDataBufferConstructCopy(&label->picture, &other->picture);
    label->x = other->x;
    label->y = other->y;
    label->width = other->width;
    label->height = other->height;
    label->backgroundColor = other->backgroundColor;
    label->pictureWidth = other->pictureWidth;
    label->pictureHeight = other->pictureHeight;
    label->pictureAlignment = other->pictureAlignment;
    label->backgroundAlpha = other->backgroundAlpha;
    label->textAlignment = other->textAlignment;
    label->textureLink = other->textureLink;
    label->allocator = other->allocator;
    return label;
}

RuxLabel* RuxLabelAssign(RuxLabel* label, const RuxLabel* other)
{
    // Assigning a label to itself ends here, before the texts and the picture would be assigned
    // from themselves.
    if (label == other)
        return label;
    if (!RuxVector_RuxTextAssign(&label->texts, &other->texts))
        return nullptr;
    RuxDataBufferAssign(&label->picture, &other->picture);
    label->x = other->x;
    label->y = other->y;
    label->width = other->width;
    label->height = other->height;
    label->backgroundColor = other->backgroundColor;
    label->pictureWidth = other->pictureWidth;
    label->pictureHeight = other->pictureHeight;
    label->pictureAlignment = other->pictureAlignment;
    label->backgroundAlpha = other->backgroundAlpha;
    label->textAlignment = other->textAlignment;
    label->textureLink = other->textureLink;
    label->allocator = other->allocator;
    return label;
}

void RuxLabelDestruct(RuxLabel* label)
{
    RuxVector_RuxTextDestruct(&label->texts);
    RuxDataBufferDestruct(&label->picture);
}

// Compares what a label shows. The allocator and the texture link are left out, so labels with
// different textures can be equal. The picture bytes are compared only after the cheaper numbers
// agree.
bool RuxLabelEqual(const RuxLabel* a, const RuxLabel* b)
{
    return a->x == b->x && a->y == b->y && a->width == b->width && a->height == b->height &&
           std::memcmp(&a->backgroundColor, &b->backgroundColor, sizeof a->backgroundColor) == 0 &&
           a->pictureWidth == b->pictureWidth && a->pictureHeight == b->pictureHeight &&
           RuxDataBufferEqual(&a->picture, &b->picture) &&
           a->pictureAlignment == b->pictureAlignment && a->backgroundAlpha == b->backgroundAlpha &&
           a->textAlignment == b->textAlignment && RuxVector_RuxTextEqual(&a->texts, &b->texts);
}

// Sorts from top to bottom and then from left to right: a label at x 50, y 10 comes before one at
// x 0, y 20. Labels at the same position are not ordered, even when they differ otherwise.
bool RuxLabelLess(const RuxLabel* a, const RuxLabel* b)
{
    if (a->y != b->y)
        return a->y < b->y;
    return a->x < b->x;
}

bool RuxLabelSwap(RuxLabel* a, RuxLabel* b)
{
    // Every member goes with its allocator and none holds its own address.
    RuxLabel t;
    // t is mere storage for the bytes and is never destructed, so the picture and the texts keep
    // exactly one owner each.
    std::memcpy(static_cast<void*>(&t), a, sizeof t);
    std::memcpy(static_cast<void*>(a), b, sizeof t);
    std::memcpy(static_cast<void*>(b), &t, sizeof t);
    return true;
}

void RuxLabelSetPosition(RuxLabel* label, int32_t x, int32_t y)
{
    label->x = x;
    label->y = y;
}

void RuxLabelSetSize(RuxLabel* label, int32_t width, int32_t height)
{
    label->width = width;
    label->height = height;
}

void RuxLabelSetBackgroundColor(RuxLabel* label, const RuxColor* color)
{
    label->backgroundColor = *color;
}

void RuxLabelSetBackgroundAlpha(RuxLabel* label, uint8_t alpha)
{
    label->backgroundAlpha = alpha;
}

void RuxLabelSetTextAlignment(RuxLabel* label, int32_t alignment)
{
    label->textAlignment = alignment;
}

void RuxLabelSetPictureAlignment(RuxLabel* label, int32_t alignment)
{
    label->pictureAlignment = alignment;
}

int32_t RuxLabelGetX(const RuxLabel* label)
{
    return label->x;
}

int32_t RuxLabelGetY(const RuxLabel* label)
{
    return label->y;
}

int32_t RuxLabelGetWidth(const RuxLabel* label)
{
    return label->width;
}

int32_t RuxLabelGetHeight(const RuxLabel* label)
{
    return label->height;
}

const RuxColor* RuxLabelGetBackgroundColor(const RuxLabel* label)
{
    return &label->backgroundColor;
}

uint8_t RuxLabelGetBackgroundAlpha(const RuxLabel* label)
{
    return label->backgroundAlpha;
}

int32_t RuxLabelGetTextAlignment(const RuxLabel* label)
{
    return label->textAlignment;
}

// Answers the label's own list, so changes made through the pointer change the label.
RuxVector_RuxText* RuxLabelGetTexts(RuxLabel* label)
{
    return &label->texts;
}

bool RuxLabelAddText(RuxLabel* label, const RuxText* text)
{
    return RuxVector_RuxTextPushBack(&label->texts, text);
}

void RuxLabelClearTexts(RuxLabel* label)
{
    RuxVector_RuxTextClear(&label->texts);
}

bool RuxLabelSetTexts(RuxLabel* label, const RuxText* texts, size_t count)
{
    // The old texts go first and are lost even if the insertion then fails. For the same reason
    // texts must not point into this label's own list.
    RuxVector_RuxTextClear(&label->texts);
    return RuxVector_RuxTextInsertRange(&label->texts, RuxVector_RuxTextEnd(&label->texts), texts,
                                        texts + count);
}

// Copies width x height pixels of 4 bytes; 2 x 3 pixels take 24 bytes. The new buffer is finished
// before the label is touched, so a false answer leaves the old picture and its size in place.
bool RuxLabelSetImage(RuxLabel* label, const uint8_t* rgba, uint32_t width, uint32_t height)
{
    size_t size = 0;
    // With a 64-bit size_t the product of two 32-bit sides always fits, and the step to bytes is
    // the one that can overflow: 2^31 x 2^31 x 4 is 2^64 and is refused.
    if (__builtin_mul_overflow(static_cast<size_t>(width) * height, size_t{4}, &size))
        return false;
    RuxDataBuffer picture;
    if (!RuxDataBufferConstruct(&picture, size, label->allocator))
        return false;
    // For an empty picture rgba is not read, and the label ends up with an empty buffer.
    if (size != 0)
    {
        std::memcpy(RuxDataBufferGetData(&picture), rgba, size);
        RuxDataBufferSetLength(&picture, size);
    }
    // After the swap the local buffer holds the old picture, and destroying it releases that one.
    RuxDataBufferSwap(&label->picture, &picture);
    RuxDataBufferDestruct(&picture);
    label->pictureWidth = width;
    label->pictureHeight = height;
    return true;
}

void RuxLabelSetTexture_(RuxLabel* label, RuxOpenGlLabelTexture* texture)
{
    label->textureLink = texture;
}

RuxOpenGlLabelTexture* RuxLabelGetTexture_(const RuxLabel* label)
{
    return label->textureLink;
}

#pragma once
// RuxText: one run of text to draw over video: a string with its font, colour and opacity.
//
// The text is held as UTF-8 (what callers set and read) and as 16-bit codes ending with a 0 code
// (what the glyph code draws); each form is rebuilt from the other only when it is read after the
// other changed. A form that cannot be built (a UTF-8 sequence longer than three bytes, a bad
// sequence) is empty.
//
// Texts are values: copies share nothing but the font (a shared handle). A text is not locked:
// reading a stale form changes the object, so its owner keeps it on one thread or under its own
// lock (labels are read under the window's labels mutex).

#include <cstdarg>

#include "RuxBasicContainers.h"
#include "RuxColor.h"
#include "RuxFont.h"
#include "RuxString.h"

struct RuxText
{
    RuxString text;            // UTF-8
    RuxVector_RuxUint16 wide;  // 16-bit codes and a terminating 0 when up to date
    bool utf8Valid;            // at least one of the two forms is up to date
    bool wideValid;
    RuxFont font;
    RuxColor color;
    uint8_t alpha;           // 255 opaque
    uintptr_t privateValue;  // for the drawing code; 0 after construction and copying
    RuxAllocator* allocator;
};

// UTF-8 up to date, wide form stale; the font is a copy of font or, for null, of the process
// default; alpha 255. Null when memory runs out.
RuxText* RuxTextConstruct(RuxText* text, const char* utf8, const RuxFont* font,
                          const RuxColor* color, RuxAllocator* allocator);
// Copies each form only when it is up to date in other (a stale one starts empty); the private
// value starts at 0.
RuxText* RuxTextConstructCopy(RuxText* text, const RuxText* other);
// Assigns each form only when it is up to date in other (a stale one keeps its old contents, which
// its flag marks stale); the private value stays.
RuxText* RuxTextAssign(RuxText* text, const RuxText* other);
void RuxTextDestruct(RuxText* text);
// The same UTF-8 text, font, colour and alpha.
bool RuxTextEqual(const RuxText* a, const RuxText* b);
// By the UTF-8 bytes.
bool RuxTextLess(const RuxText* a, const RuxText* b);
bool RuxTextSwap(RuxText* a, RuxText* b);

// Replace the UTF-8 form (printf formatting for the last two); false when memory runs out.
bool RuxTextSetText(RuxText* text, const char* utf8);
bool RuxTextSetTextFormatted(RuxText* text, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
bool RuxTextSetTextVFormatted(RuxText* text, const char* format, va_list arguments)
    __attribute__((format(printf, 2, 0)));
// Replace the 16-bit form from a 0-terminated text, or from a vector that ends with 0.
bool RuxTextSetWideText(RuxText* text, const uint16_t* wide);
bool RuxTextSetWideTextVector(RuxText* text, const RuxVector_RuxUint16* wide);
// Null: the process default font at this moment.
void RuxTextSetFont(RuxText* text, const RuxFont* font);
void RuxTextSetColor(RuxText* text, const RuxColor* color);
void RuxTextSetAlpha(RuxText* text, uint8_t alpha);
const RuxFont* RuxTextGetFont(const RuxText* text);
const RuxColor* RuxTextGetColor(const RuxText* text);
uint8_t RuxTextGetAlpha(const RuxText* text);

// These bring the UTF-8 form up to date first.
const char* RuxTextGetText(RuxText* text);
size_t RuxTextGetLength(RuxText* text);
// These bring the 16-bit form up to date first. The length counts codes without the 0.
const uint16_t* RuxTextGetWideText(RuxText* text);
const RuxVector_RuxUint16* RuxTextGetWideTextVector(RuxText* text);
size_t RuxTextGetWideLength(RuxText* text);

void RuxTextSetPrivate_(RuxText* text, uintptr_t value);
uintptr_t RuxTextGetPrivate_(const RuxText* text);

RUX_VALUE_OPS(RuxText);
RUX_VECTOR_INSTANCE(RuxText);

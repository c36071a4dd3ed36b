#include "RuxText.h"

#include <cstdarg>
#include <cstring>

#include "RuxUri.h"

namespace
{
const uint16_t kEmptyWide[1] = {0};

// The UTF-8 form from the 16-bit one.
void UpdateUtf8(RuxText* t)
{
    if (t->utf8Valid)
        return;
    const size_t n = RuxVector_RuxUint16Size(&t->wide);
    const char zero = 0;
    const size_t room = n > 1 ? 3 * (n - 1) : 0;
    if (!RuxStringResize(&t->text, room, &zero))
        return;
    if (n > 1)
    {
        // The string's buffer holds room + 1 bytes: the converter's terminator fits.
        const size_t bytes =
            RuxUtf16ToUtf8(RuxVector_RuxUint16BeginConst(&t->wide), RuxStringBegin(&t->text));
        RuxStringResize(&t->text, bytes, &zero);
    }
    t->utf8Valid = true;
}

// The 16-bit form from the UTF-8 one; a text that cannot be converted gives an empty one.
void UpdateWide(RuxText* t)
{
    if (t->wideValid)
        return;
    const uint16_t zero = 0;
    if (!RuxVector_RuxUint16Resize(&t->wide, RuxStringLength(&t->text) + 1, &zero))
        return;
    size_t count = 0;
    if (!RuxUtf8ToUtf16(RuxStringCStr(&t->text), RuxVector_RuxUint16Begin(&t->wide), &count))
    {
        count = 0;
        *RuxVector_RuxUint16Begin(&t->wide) = 0;
    }
    RuxVector_RuxUint16Resize(&t->wide, count + 1, &zero);
    t->wideValid = true;
}

void SetFontOrDefault(RuxText* t, const RuxFont* font)
{
    if (font)
    {
        RuxFontAssign(&t->font, font);
        return;
    }
    RuxFont current;
    RuxFontConstruct(&current, nullptr, 0, t->allocator);
    RuxFontAssign(&t->font, &current);
    RuxFontDestruct(&current);
}
}  // namespace

RuxText* RuxTextConstruct(RuxText* text, const char* utf8, const RuxFont* font,
                          const RuxColor* color, RuxAllocator* allocator)
{
    if (!RuxStringConstructCStr(&text->text, utf8 ? utf8 : "", allocator))
        return nullptr;
    RuxVector_RuxUint16ConstructDefault(&text->wide, allocator);
    text->utf8Valid = true;
    text->wideValid = false;
    if (font)
        RuxFontConstructCopy(&text->font, font);
    else
        RuxFontConstruct(&text->font, nullptr, 0, allocator);
    RuxColorConstructCopy(&text->color, color);
    text->alpha = 255;
    text->privateValue = 0;
    text->allocator = allocator;
    return text;
}

RuxText* RuxTextConstructCopy(RuxText* text, const RuxText* other)
{
    const bool copied = other->utf8Valid
                            ? RuxStringConstructCopy(&text->text, &other->text) != nullptr
                            : RuxStringConstructDefault(&text->text, other->allocator) != nullptr;
    if (!copied)
        return nullptr;
    if (other->wideValid)
    {
        if (!RuxVector_RuxUint16ConstructCopy(&text->wide, &other->wide))
        {
            RuxStringDestruct(&text->text);
            return nullptr;
        }
    }
    else
    {
        RuxVector_RuxUint16ConstructDefault(&text->wide, other->allocator);
    }
    text->utf8Valid = other->utf8Valid;
    text->wideValid = other->wideValid;
    RuxFontConstructCopy(&text->font, &other->font);
    RuxColorConstructCopy(&text->color, &other->color);
    text->alpha = other->alpha;
    text->privateValue = 0;
    text->allocator = other->allocator;
    return text;
}

RuxText* RuxTextAssign(RuxText* text, const RuxText* other)
{
    if (text == other)
        return text;
    if (other->utf8Valid && !RuxStringAssign(&text->text, &other->text))
        return nullptr;
    if (other->wideValid && !RuxVector_RuxUint16Assign(&text->wide, &other->wide))
        return nullptr;
    text->utf8Valid = other->utf8Valid;
    text->wideValid = other->wideValid;
    RuxFontAssign(&text->font, &other->font);
    RuxColorAssign(&text->color, &other->color);
    text->alpha = other->alpha;
    text->allocator = other->allocator;
    return text;
}

void RuxTextDestruct(RuxText* text)
{
    RuxFontDestruct(&text->font);
    RuxVector_RuxUint16Destruct(&text->wide);
    RuxStringDestruct(&text->text);
}

bool RuxTextEqual(const RuxText* a, const RuxText* b)
{
    // Bringing a stale form up to date changes the cache, not the value.
    auto* x = const_cast<RuxText*>(a);
    auto* y = const_cast<RuxText*>(b);
    return RuxFontEqual(&a->font, &b->font) && a->alpha == b->alpha &&
           std::memcmp(&a->color, &b->color, sizeof a->color) == 0 &&
           std::strcmp(RuxTextGetText(x), RuxTextGetText(y)) == 0;
}

bool RuxTextLess(const RuxText* a, const RuxText* b)
{
    return std::strcmp(RuxTextGetText(const_cast<RuxText*>(a)),
                       RuxTextGetText(const_cast<RuxText*>(b))) < 0;
}

bool RuxTextSwap(RuxText* a, RuxText* b)
{
    // Every member goes with its allocator and none holds its own address.
    RuxText t;
    std::memcpy(static_cast<void*>(&t), a, sizeof t);
    std::memcpy(static_cast<void*>(a), b, sizeof t);
    std::memcpy(static_cast<void*>(b), &t, sizeof t);
    return true;
}

bool RuxTextSetText(RuxText* text, const char* utf8)
{
    if (!RuxStringAssignCStr(&text->text, utf8 ? utf8 : ""))
        return false;
    text->utf8Valid = true;
    text->wideValid = false;
    return true;
}

bool RuxTextSetTextFormatted(RuxText* text, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const bool set = RuxTextSetTextVFormatted(text, format, arguments);
    va_end(arguments);
    return set;
}

bool RuxTextSetTextVFormatted(RuxText* text, const char* format, va_list arguments)
{
    if (!RuxStringAssignVFormatted(&text->text, format, arguments))
        return false;
    text->utf8Valid = true;
    text->wideValid = false;
    return true;
}

bool RuxTextSetWideText(RuxText* text, const uint16_t* wide)
{
    size_t n = 0;
    while (wide[n]) ++n;
    RuxVector_RuxUint16Clear(&text->wide);
    if (!RuxVector_RuxUint16InsertRange(&text->wide, RuxVector_RuxUint16End(&text->wide), wide,
                                        wide + n + 1))
        return false;
    text->wideValid = true;
    text->utf8Valid = false;
    return true;
}

bool RuxTextSetWideTextVector(RuxText* text, const RuxVector_RuxUint16* wide)
{
    if (RuxVector_RuxUint16Empty(wide))
        return RuxTextSetWideText(text, kEmptyWide);
    if (&text->wide != wide && !RuxVector_RuxUint16Assign(&text->wide, wide))
        return false;
    text->wideValid = true;
    text->utf8Valid = false;
    return true;
}

void RuxTextSetFont(RuxText* text, const RuxFont* font)
{
    SetFontOrDefault(text, font);
}

void RuxTextSetColor(RuxText* text, const RuxColor* color)
{
    RuxColorAssign(&text->color, color);
}

void RuxTextSetAlpha(RuxText* text, uint8_t alpha)
{
    text->alpha = alpha;
}

const RuxFont* RuxTextGetFont(const RuxText* text)
{
    return &text->font;
}

const RuxColor* RuxTextGetColor(const RuxText* text)
{
    return &text->color;
}

uint8_t RuxTextGetAlpha(const RuxText* text)
{
    return text->alpha;
}

const char* RuxTextGetText(RuxText* text)
{
    UpdateUtf8(text);
    return RuxStringCStr(&text->text);
}

size_t RuxTextGetLength(RuxText* text)
{
    UpdateUtf8(text);
    return RuxStringLength(&text->text);
}

const uint16_t* RuxTextGetWideText(RuxText* text)
{
    UpdateWide(text);
    return RuxVector_RuxUint16Empty(&text->wide) ? kEmptyWide
                                                 : RuxVector_RuxUint16BeginConst(&text->wide);
}

const RuxVector_RuxUint16* RuxTextGetWideTextVector(RuxText* text)
{
    UpdateWide(text);
    return &text->wide;
}

size_t RuxTextGetWideLength(RuxText* text)
{
    UpdateWide(text);
    const size_t n = RuxVector_RuxUint16Size(&text->wide);
    return n > 0 ? n - 1 : 0;
}

void RuxTextSetPrivate_(RuxText* text, uintptr_t value)
{
    text->privateValue = value;
}

uintptr_t RuxTextGetPrivate_(const RuxText* text)
{
    return text->privateValue;
}

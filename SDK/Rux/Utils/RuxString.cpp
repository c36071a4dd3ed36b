#include "RuxString.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "RuxAssert.h"
#include "RuxStdCLib.h"

namespace
{
// What every reader of a string without buffer sees. Never written to, never given back.
const char kEmptyText[1] = {'\0'};

// The bytes to put in: either a run of bytes (which may lie inside the string itself) or
// count copies of one fill character.
struct Source
{
    const char* bytes;
    size_t count;
    char fill;
};

Source bytesSource(const char* bytes, size_t count)
{
    return Source{count ? bytes : kEmptyText, count, '\0'};
}
Source fillSource(size_t count, char fill)
{
    return Source{nullptr, count, fill};
}

const char* textOf(const RuxString* string)
{
    return string->buffer ? string->buffer : kEmptyText;
}

void resetFields(RuxString* string, RuxAllocator* allocator)
{
    string->allocator = allocator;
    string->buffer = nullptr;
    string->length = 0;
    string->capacity = 0;
}

// Capacity of a new buffer for need characters with growth base base: exact when the base
// already covers the need, otherwise at least double the base. Doubling never exceeds maxSize,
// so an allocator with a limit still serves every length up to that limit.
bool capacityFor(const RuxString* string, size_t need, size_t base, size_t* capacity)
{
    const size_t maxSize = string->allocator->maxSize;
    if (need > maxSize || need == SIZE_MAX)
        return false;
    size_t result = need;
    if (base < need)
    {
        const size_t doubled = base > maxSize / 2 ? maxSize : base * 2;
        result = std::max(need, doubled);
        if (result == SIZE_MAX)  // no room left for the terminator
            result = need;
    }
    *capacity = result;
    return true;
}

char* allocateBuffer(RuxString* string, size_t capacity)
{
    return static_cast<char*>(RuxAllocatorAllocate(string->allocator, capacity + 1));
}

void releaseBuffer(RuxString* string)
{
    if (string->buffer)
        RuxAllocatorDeallocate(string->allocator, string->buffer, string->capacity + 1);
}

void installBuffer(RuxString* string, char* buffer, size_t capacity)
{
    releaseBuffer(string);
    string->buffer = buffer;
    string->capacity = capacity;
}

void setLength(RuxString* string, size_t length)
{
    string->length = length;
    string->buffer[length] = '\0';
}

bool liesInside(const RuxString* string, const char* bytes)
{
    if (!string->buffer)
        return false;
    const auto p = reinterpret_cast<uintptr_t>(bytes);
    const auto begin = reinterpret_cast<uintptr_t>(string->buffer);
    return p >= begin && p <= begin + string->length;
}

void copyIn(char* destination, const Source& source)
{
    if (source.count == 0)
        return;
    if (source.bytes)
        std::memmove(destination, source.bytes, source.count);
    else
        std::memset(destination, source.fill, source.count);
}

void copyBytes(char* destination, const char* source, size_t n)
{
    if (n)
        std::memcpy(destination, source, n);
}

// Replaces [pos, pos + n) (already validated and clipped) by the source.
RuxString* replaceAt(RuxString* string, size_t pos, size_t n, const Source& source)
{
    const size_t oldLength = string->length;
    const size_t kept = oldLength - n;
    const size_t m = source.count;
    if (m == 0 && n == 0)
        return string;
    if (m > SIZE_MAX - kept)
        return nullptr;
    const size_t newLength = kept + m;
    const size_t tail = oldLength - pos - n;
    char* b = string->buffer;

    if (b && newLength <= string->capacity)
    {
        if (!source.bytes || !liesInside(string, source.bytes))
        {
            std::memmove(b + pos + m, b + pos + n, tail);
            copyIn(b + pos, source);
        }
        else
        {
            // The source is part of this string: pick the move order that reads every source
            // byte before it is overwritten, following it when the tail move shifts it.
            const size_t sourceOffset = static_cast<size_t>(source.bytes - b);
            if (m <= n)
            {
                std::memmove(b + pos, b + sourceOffset, m);
                std::memmove(b + pos + m, b + pos + n, tail);
            }
            else
            {
                std::memmove(b + pos + m, b + pos + n, tail);
                if (sourceOffset + m <= pos + n)
                {
                    std::memmove(b + pos, b + sourceOffset, m);
                }
                else if (sourceOffset >= pos + n)
                {
                    std::memmove(b + pos, b + sourceOffset + (m - n), m);
                }
                else
                {
                    const size_t before = pos + n - sourceOffset;
                    std::memmove(b + pos, b + sourceOffset, before);
                    std::memmove(b + pos + before, b + pos + m, m - before);
                }
            }
        }
        setLength(string, newLength);
        return string;
    }

    if (newLength == 0)
        return string;  // nothing to store and no buffer to empty
    size_t capacity;
    if (!capacityFor(string, newLength, string->capacity, &capacity))
        return nullptr;
    char* fresh = allocateBuffer(string, capacity);
    if (!fresh)
        return nullptr;
    copyBytes(fresh, b, pos);
    copyIn(fresh + pos, source);  // may read from the old buffer, still alive here
    copyBytes(fresh + pos + m, b ? b + pos + n : nullptr, tail);
    installBuffer(string, fresh, capacity);
    setLength(string, newLength);
    return string;
}

// Validates pos and clips n before replacing.
RuxString* replaceChecked(RuxString* string, size_t pos, size_t n, const Source& source)
{
    if (pos > string->length)
        return nullptr;
    n = std::min(n, string->length - pos);
    return replaceAt(string, pos, n, source);
}

bool substringSource(const RuxString* other, size_t pos, size_t n, Source* source)
{
    if (pos > other->length)
        return false;
    *source = bytesSource(textOf(other) + pos, std::min(n, other->length - pos));
    return true;
}

RuxString* constructBytes(RuxString* string, const char* bytes, size_t n, RuxAllocator* allocator)
{
    resetFields(string, allocator);
    if (n == 0)
        return string;
    size_t capacity;
    if (!capacityFor(string, n, 0, &capacity))
        return nullptr;
    char* buffer = allocateBuffer(string, capacity);
    if (!buffer)
        return nullptr;
    std::memcpy(buffer, bytes, n);
    string->buffer = buffer;
    string->capacity = capacity;
    setLength(string, n);
    return string;
}

size_t measure(const char* format, va_list arguments)
{
    va_list copy;
    va_copy(copy, arguments);
    const size_t length = RuxVSNPrintf(nullptr, 0, format, copy);
    va_end(copy);
    return length;
}

size_t formatInto(char* destination, size_t room, const char* format, va_list arguments)
{
    va_list copy;
    va_copy(copy, arguments);
    const size_t length = RuxVSNPrintf(destination, room, format, copy);
    va_end(copy);
    return length;
}

// Behind every Formatted/VFormatted change: append is a replacement of nothing at the end, assign
// a replacement of everything, insert a replacement of nothing at pos.
RuxString* StringDoReplaceVFormatted(RuxString* string, size_t pos, size_t n, const char* format,
                                     va_list arguments)
{
    const size_t oldLength = string->length;
    if (pos > oldLength)
        return nullptr;
    n = std::min(n, oldLength - pos);
    const size_t tail = oldLength - pos - n;
    char* b = string->buffer;
    const size_t capacity = string->capacity;
    size_t formatted_length;

    if (tail == 0 && b)
    {
        if (pos == oldLength)
        {
            formatted_length = formatInto(b + pos, capacity - pos + 1, format, arguments);
            if (formatted_length <= capacity - pos)
            {
                setLength(string, pos + formatted_length);
                return string;
            }
            b[oldLength] = '\0';
        }
        else
        {
            // Formatting straight over the replaced characters would lose them if the text then
            // needs a buffer that cannot be had; try the free room behind the end first.
            formatted_length =
                formatInto(b + oldLength, capacity - oldLength + 1, format, arguments);
            if (formatted_length <= capacity - oldLength)
            {
                std::memmove(b + pos, b + oldLength, formatted_length);
                setLength(string, pos + formatted_length);
                return string;
            }
            b[oldLength] = '\0';
            if (formatted_length <= capacity - pos)
            {
                const size_t formatted_length_2 =
                    formatInto(b + pos, formatted_length + 1, format, arguments);
                RUX_ASSERT(formatted_length_2 == formatted_length);
                setLength(string, pos + formatted_length);
                return string;
            }
        }
    }
    else
    {
        formatted_length = measure(format, arguments);
    }

    if (formatted_length == 0)
    {
        if (n > 0)
        {
            std::memmove(b + pos, b + pos + n, tail);
            setLength(string, oldLength - n);
        }
        return string;
    }
    if (formatted_length > SIZE_MAX - (oldLength - n))
        return nullptr;
    const size_t newLength = oldLength - n + formatted_length;
    size_t newCapacity;
    if (!capacityFor(string, newLength, capacity, &newCapacity))
        return nullptr;
    char* fresh = allocateBuffer(string, newCapacity);
    if (!fresh)
        return nullptr;
    copyBytes(fresh, b, pos);
    const size_t formatted_length_2 =
        formatInto(fresh + pos, formatted_length + 1, format, arguments);
    RUX_ASSERT(formatted_length_2 == formatted_length);
    copyBytes(fresh + pos + formatted_length, b ? b + pos + n : nullptr, tail);
    installBuffer(string, fresh, newCapacity);
    setLength(string, newLength);
    return string;
}

// Ranges given backwards are refused rather than read as huge counts.
bool rangeSource(const char* first, const char* last, Source* source)
{
    if (last < first)
        return false;
    *source = bytesSource(first, static_cast<size_t>(last - first));
    return true;
}

size_t positionOf(const RuxString* string, const char* at)
{
    return static_cast<size_t>(at - textOf(string));
}

bool inSet(const char* characters, size_t n, char c)
{
    return n && std::memchr(characters, c, n);
}
}  // namespace

// ---- Construction ----

RuxString* RuxStringConstructDefault(RuxString* string, RuxAllocator* allocator)
{
    resetFields(string, allocator);
    return string;
}

RuxString* RuxStringConstructCopy(RuxString* string, const RuxString* other)
{
    return constructBytes(string, textOf(other), other->length, other->allocator);
}

RuxString* RuxStringConstructCStr(RuxString* string, const char* text, RuxAllocator* allocator)
{
    return constructBytes(string, text, std::strlen(text), allocator);
}

RuxString* RuxStringConstructCStrLen(RuxString* string, const char* bytes, size_t n,
                                     RuxAllocator* allocator)
{
    return constructBytes(string, bytes, n, allocator);
}

RuxString* RuxStringConstructSubstring(RuxString* string, const RuxString* other, size_t pos,
                                       size_t n, RuxAllocator* allocator)
{
    Source source;
    if (!substringSource(other, pos, n, &source))
    {
        resetFields(string, allocator);
        return nullptr;
    }
    return constructBytes(string, source.bytes, source.count, allocator);
}

RuxString* RuxStringConstructRange(RuxString* string, const char* first, const char* last,
                                   RuxAllocator* allocator)
{
    Source source;
    if (!rangeSource(first, last, &source))
    {
        resetFields(string, allocator);
        return nullptr;
    }
    return constructBytes(string, source.bytes, source.count, allocator);
}

RuxString* RuxStringConstructFormatted(RuxString* string, RuxAllocator* allocator,
                                       const char* format, ...)
{
    resetFields(string, allocator);
    va_list arguments;
    va_start(arguments, format);
    const size_t formatted_length = measure(format, arguments);
    RuxString* result = string;
    size_t capacity;
    if (formatted_length == 0)
    {
        // nothing to store
    }
    else if (!capacityFor(string, formatted_length, 0, &capacity))
    {
        result = nullptr;
    }
    else if (char* buffer = allocateBuffer(string, capacity))
    {
        const size_t formatted_length_2 =
            formatInto(buffer, formatted_length + 1, format, arguments);
        RUX_ASSERT(formatted_length_2 == formatted_length);
        string->buffer = buffer;
        string->capacity = capacity;
        string->length = formatted_length;
    }
    else
    {
        result = nullptr;
    }
    va_end(arguments);
    return result;
}

void RuxStringDestruct(RuxString* string)
{
    releaseBuffer(string);
    resetFields(string, nullptr);
}

// ---- Assign ----

RuxString* RuxStringAssign(RuxString* string, const RuxString* other)
{
    if (string == other)
        return string;
    return replaceAt(string, 0, string->length, bytesSource(textOf(other), other->length));
}

RuxString* RuxStringAssignChar(RuxString* string, char c)
{
    return replaceAt(string, 0, string->length, fillSource(1, c));
}

RuxString* RuxStringAssignSubstring(RuxString* string, const RuxString* other, size_t pos, size_t n)
{
    Source source;
    if (!substringSource(other, pos, n, &source))
        return nullptr;
    return replaceAt(string, 0, string->length, source);
}

RuxString* RuxStringAssignCStr(RuxString* string, const char* text)
{
    return replaceAt(string, 0, string->length, bytesSource(text, std::strlen(text)));
}

RuxString* RuxStringAssignCStrLen(RuxString* string, const char* bytes, size_t n)
{
    return replaceAt(string, 0, string->length, bytesSource(bytes, n));
}

RuxString* RuxStringAssignRange(RuxString* string, const char* first, const char* last)
{
    Source source;
    return rangeSource(first, last, &source) ? replaceAt(string, 0, string->length, source)
                                             : nullptr;
}

RuxString* RuxStringAssignFormatted(RuxString* string, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    RuxString* result = StringDoReplaceVFormatted(string, 0, string->length, format, arguments);
    va_end(arguments);
    return result;
}

RuxString* RuxStringAssignVFormatted(RuxString* string, const char* format, va_list arguments)
{
    return StringDoReplaceVFormatted(string, 0, string->length, format, arguments);
}

// ---- Append ----

RuxString* RuxStringAppend(RuxString* string, const RuxString* other)
{
    return replaceAt(string, string->length, 0, bytesSource(textOf(other), other->length));
}

RuxString* RuxStringAppendChar(RuxString* string, char c)
{
    return replaceAt(string, string->length, 0, fillSource(1, c));
}

RuxString* RuxStringAppendSubstring(RuxString* string, const RuxString* other, size_t pos, size_t n)
{
    Source source;
    if (!substringSource(other, pos, n, &source))
        return nullptr;
    return replaceAt(string, string->length, 0, source);
}

RuxString* RuxStringAppendCStr(RuxString* string, const char* text)
{
    return replaceAt(string, string->length, 0, bytesSource(text, std::strlen(text)));
}

RuxString* RuxStringAppendCStrLen(RuxString* string, const char* bytes, size_t n)
{
    return replaceAt(string, string->length, 0, bytesSource(bytes, n));
}

RuxString* RuxStringAppendN(RuxString* string, size_t n, char c)
{
    return replaceAt(string, string->length, 0, fillSource(n, c));
}

RuxString* RuxStringAppendRange(RuxString* string, const char* first, const char* last)
{
    Source source;
    return rangeSource(first, last, &source) ? replaceAt(string, string->length, 0, source)
                                             : nullptr;
}

RuxString* RuxStringAppendFormatted(RuxString* string, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    RuxString* result = StringDoReplaceVFormatted(string, string->length, 0, format, arguments);
    va_end(arguments);
    return result;
}

RuxString* RuxStringAppendVFormatted(RuxString* string, const char* format, va_list arguments)
{
    return StringDoReplaceVFormatted(string, string->length, 0, format, arguments);
}

bool RuxStringPushBack(RuxString* string, const char* c)
{
    return replaceAt(string, string->length, 0, fillSource(1, *c)) != nullptr;
}

// ---- Insert ----

RuxString* RuxStringInsert(RuxString* string, size_t pos, const RuxString* other)
{
    return replaceChecked(string, pos, 0, bytesSource(textOf(other), other->length));
}

RuxString* RuxStringInsertSubstring(RuxString* string, size_t pos, const RuxString* other,
                                    size_t otherPos, size_t n)
{
    Source source;
    if (!substringSource(other, otherPos, n, &source))
        return nullptr;
    return replaceChecked(string, pos, 0, source);
}

RuxString* RuxStringInsertCStr(RuxString* string, size_t pos, const char* text)
{
    return replaceChecked(string, pos, 0, bytesSource(text, std::strlen(text)));
}

RuxString* RuxStringInsertCStrLen(RuxString* string, size_t pos, const char* bytes, size_t n)
{
    return replaceChecked(string, pos, 0, bytesSource(bytes, n));
}

RuxString* RuxStringInsertFormatted(RuxString* string, size_t pos, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    RuxString* result = StringDoReplaceVFormatted(string, pos, 0, format, arguments);
    va_end(arguments);
    return result;
}

RuxString* RuxStringInsertVFormatted(RuxString* string, size_t pos, const char* format,
                                     va_list arguments)
{
    return StringDoReplaceVFormatted(string, pos, 0, format, arguments);
}

char* RuxStringInsertChar(RuxString* string, char* at, const char* c)
{
    const size_t pos = positionOf(string, at);
    if (!replaceChecked(string, pos, 0, fillSource(1, *c)))
        return nullptr;
    return string->buffer + pos;
}

bool RuxStringInsertRange(RuxString* string, char* at, const char* first, const char* last)
{
    Source source;
    return rangeSource(first, last, &source) &&
           replaceChecked(string, positionOf(string, at), 0, source);
}

// ---- Replace ----

RuxString* RuxStringReplace(RuxString* string, size_t pos, size_t n, const RuxString* other)
{
    return replaceChecked(string, pos, n, bytesSource(textOf(other), other->length));
}

RuxString* RuxStringReplaceSubstring(RuxString* string, size_t pos, size_t n,
                                     const RuxString* other, size_t otherPos, size_t otherN)
{
    Source source;
    if (!substringSource(other, otherPos, otherN, &source))
        return nullptr;
    return replaceChecked(string, pos, n, source);
}

RuxString* RuxStringReplaceCStr(RuxString* string, size_t pos, size_t n, const char* text)
{
    return replaceChecked(string, pos, n, bytesSource(text, std::strlen(text)));
}

RuxString* RuxStringReplaceCStrLen(RuxString* string, size_t pos, size_t n, const char* bytes,
                                   size_t count)
{
    return replaceChecked(string, pos, n, bytesSource(bytes, count));
}

RuxString* RuxStringReplaceFormatted(RuxString* string, size_t pos, size_t n, const char* format,
                                     ...)
{
    va_list arguments;
    va_start(arguments, format);
    RuxString* result = StringDoReplaceVFormatted(string, pos, n, format, arguments);
    va_end(arguments);
    return result;
}

RuxString* RuxStringReplaceVFormatted(RuxString* string, size_t pos, size_t n, const char* format,
                                      va_list arguments)
{
    return StringDoReplaceVFormatted(string, pos, n, format, arguments);
}

RuxString* RuxStringReplaceRange(RuxString* string, char* first, char* last,
                                 const char* sourceFirst, const char* sourceLast)
{
    Source source;
    if (last < first || !rangeSource(sourceFirst, sourceLast, &source))
        return nullptr;
    return replaceChecked(string, positionOf(string, first), static_cast<size_t>(last - first),
                          source);
}

// ---- Erase ----

RuxString* RuxStringErase(RuxString* string, size_t pos, size_t n)
{
    return replaceChecked(string, pos, n, bytesSource(kEmptyText, 0));
}

char* RuxStringEraseRange(RuxString* string, char* first, char* last)
{
    const size_t pos = positionOf(string, first);
    if (last < first ||
        !replaceChecked(string, pos, static_cast<size_t>(last - first), bytesSource(kEmptyText, 0)))
        return nullptr;
    return RuxStringBegin(string) + pos;
}

char* RuxStringEraseAt(RuxString* string, char* at)
{
    return RuxStringEraseRange(string, at, at + 1);
}

void RuxStringPopBack(RuxString* string)
{
    if (string->length > 0)
        setLength(string, string->length - 1);
}

void RuxStringClear(RuxString* string)
{
    if (string->buffer)
        setLength(string, 0);
}

bool RuxStringResize(RuxString* string, size_t n, const char* fill)
{
    if (n <= string->length)
    {
        if (n < string->length)
            setLength(string, n);
        return true;
    }
    return replaceAt(string, string->length, 0, fillSource(n - string->length, *fill)) != nullptr;
}

// ---- Find ----

size_t RuxStringFindChar(const RuxString* string, size_t pos, char c)
{
    if (pos >= string->length)
        return RUX_STRING_NPOS;
    const void* found = std::memchr(string->buffer + pos, c, string->length - pos);
    return found ? static_cast<size_t>(static_cast<const char*>(found) - string->buffer)
                 : RUX_STRING_NPOS;
}

size_t RuxStringFindFirstOf(const RuxString* string, size_t pos, const char* characters, size_t n)
{
    for (size_t i = pos; i < string->length; ++i)
        if (inSet(characters, n, string->buffer[i]))
            return i;
    return RUX_STRING_NPOS;
}

size_t RuxStringFindFirstOfString(const RuxString* string, size_t pos, const RuxString* set)
{
    return RuxStringFindFirstOf(string, pos, textOf(set), set->length);
}

size_t RuxStringFindFirstNotOf(const RuxString* string, size_t pos, const char* characters,
                               size_t n)
{
    for (size_t i = pos; i < string->length; ++i)
        if (!inSet(characters, n, string->buffer[i]))
            return i;
    return RUX_STRING_NPOS;
}

size_t RuxStringFindFirstNotOfString(const RuxString* string, size_t pos, const RuxString* set)
{
    return RuxStringFindFirstNotOf(string, pos, textOf(set), set->length);
}

size_t RuxStringFindFirstNotOfChar(const RuxString* string, size_t pos, char c)
{
    return RuxStringFindFirstNotOf(string, pos, &c, 1);
}

size_t RuxStringFindLastOf(const RuxString* string, size_t pos, const char* characters, size_t n)
{
    if (string->length == 0)
        return RUX_STRING_NPOS;
    for (size_t i = std::min(pos, string->length - 1) + 1; i-- > 0;)
        if (inSet(characters, n, string->buffer[i]))
            return i;
    return RUX_STRING_NPOS;
}

size_t RuxStringFindLastChar(const RuxString* string, size_t pos, char c)
{
    return RuxStringFindLastOf(string, pos, &c, 1);
}

// ---- Compare ----

bool RuxStringEqual(const RuxString* a, const RuxString* b)
{
    return RuxStringEqualCStrLen(a, textOf(b), b->length);
}

bool RuxStringEqualCStr(const RuxString* string, const char* text)
{
    return RuxStringEqualCStrLen(string, text, std::strlen(text));
}

bool RuxStringEqualCStrLen(const RuxString* string, const char* bytes, size_t n)
{
    return string->length == n && (n == 0 || std::memcmp(string->buffer, bytes, n) == 0);
}

int32_t RuxStringCompareCStrLen(const RuxString* string, const char* bytes, size_t n)
{
    const size_t common = std::min(string->length, n);
    if (common > 0)
    {
        const int result = std::memcmp(string->buffer, bytes, common);
        if (result != 0)
            return result;
    }
    if (string->length == n)
        return 0;
    // The sign is what counts; keep it when the difference does not fit 32 bits.
    const size_t difference = string->length > n ? string->length - n : n - string->length;
    const int32_t magnitude = static_cast<int32_t>(std::min<size_t>(difference, INT32_MAX));
    return string->length > n ? magnitude : -magnitude;
}

int32_t RuxStringCompare(const RuxString* a, const RuxString* b)
{
    return RuxStringCompareCStrLen(a, textOf(b), b->length);
}

int32_t RuxStringCompareCStr(const RuxString* string, const char* text)
{
    return RuxStringCompareCStrLen(string, text, std::strlen(text));
}

bool RuxStringLess(const RuxString* a, const RuxString* b)
{
    return RuxStringCompare(a, b) < 0;
}

// ---- Capacity ----

bool RuxStringReserve(RuxString* string, size_t n)
{
    const size_t target = std::max(n, string->length);
    if (target == 0)
    {
        releaseBuffer(string);
        string->buffer = nullptr;
        string->capacity = 0;
        return true;
    }
    size_t capacity;
    if (!capacityFor(string, target, string->length, &capacity))
        return false;
    char* fresh = allocateBuffer(string, capacity);
    if (!fresh)
        return false;
    std::memcpy(fresh, textOf(string), string->length + 1);
    installBuffer(string, fresh, capacity);
    return true;
}

void RuxStringGrowLength(RuxString* string, size_t n)
{
    if (n == 0)
        return;
    RUX_ASSERT(n <= string->capacity - string->length);
    setLength(string, string->length + n);
}

// ---- Access ----

size_t RuxStringLength(const RuxString* string)
{
    return string->length;
}
size_t RuxStringSize(const RuxString* string)
{
    return string->length;
}
size_t RuxStringCapacity(const RuxString* string)
{
    return string->capacity;
}
size_t RuxStringMaxSize(const RuxString* string)
{
    return string->allocator->maxSize;
}
RuxAllocator* RuxStringGetAllocator(const RuxString* string)
{
    return string->allocator;
}
const char* RuxStringCStr(const RuxString* string)
{
    return textOf(string);
}
const char* RuxStringData(const RuxString* string)
{
    return textOf(string);
}
char* RuxStringBegin(RuxString* string)
{
    return const_cast<char*>(textOf(string));
}
char* RuxStringEnd(RuxString* string)
{
    return RuxStringBegin(string) + string->length;
}
const char* RuxStringBeginConst(const RuxString* string)
{
    return textOf(string);
}
const char* RuxStringEndConst(const RuxString* string)
{
    return textOf(string) + string->length;
}
char* RuxStringBack(RuxString* string)
{
    return RuxStringEnd(string) - 1;
}

char* RuxStringAt(RuxString* string, size_t pos)
{
    return pos <= string->length ? RuxStringBegin(string) + pos : nullptr;
}

const char* RuxStringAtConst(const RuxString* string, size_t pos)
{
    return pos <= string->length ? textOf(string) + pos : nullptr;
}

bool RuxStringEmpty(const RuxString* string)
{
    return string->length == 0;
}

size_t RuxStringHash(const RuxString* string)
{
    uint64_t hash = 0;
    for (size_t i = 0; i < string->length; ++i)
        hash = hash * 33 + static_cast<uint64_t>(
                               static_cast<int64_t>(static_cast<signed char>(string->buffer[i])));
    return static_cast<size_t>(hash);
}

bool RuxStringSwap(RuxString* a, RuxString* b)
{
    const RuxString t = *a;
    *a = *b;
    *b = t;
    return true;
}

RuxStringReverseIterator RuxStringReverseBegin(RuxString* string)
{
    return {RuxStringEnd(string)};
}
RuxStringReverseIterator RuxStringReverseEnd(RuxString* string)
{
    return {RuxStringBegin(string)};
}
RuxStringConstReverseIterator RuxStringReverseBeginConst(const RuxString* string)
{
    return {RuxStringEndConst(string)};
}
RuxStringConstReverseIterator RuxStringReverseEndConst(const RuxString* string)
{
    return {RuxStringBeginConst(string)};
}

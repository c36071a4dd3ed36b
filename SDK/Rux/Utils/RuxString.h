#pragma once
// RuxString: the SDK's allocator-aware byte string. NUL-terminated and length-counted; the bytes
// have no encoding and may include 0. An empty string owns no buffer until something is stored.
//
// Every changing operation answers the string (or a pointer/boolean as noted) and null/false on
// failure -- memory exhausted, a request above the allocator's maxSize, or an invalid position --
// leaving the string exactly as it was. Positions are byte indices; a position is valid up to and
// including the length. A count is clipped to what remains after its position, so
// RUX_STRING_NPOS reaches the end. Sources may lie inside the string being changed.

#include <cstdarg>

#include "RuxAllocator.h"
#include "RuxIterator.h"
#include "RuxTypes.h"
#include "RuxValueOps.h"

struct RuxString
{
    RuxAllocator* allocator;
    char* buffer;     // capacity + 1 bytes, or null
    size_t length;    // characters before the terminator
    size_t capacity;  // characters the buffer holds without the terminator
};

// "Not found" of the searches and "from the end" of the backward searches.
#define RUX_STRING_NPOS (~static_cast<size_t>(0))

#define RUX_STRING_PRINTF(formatIndex, firstArgument) \
    __attribute__((format(printf, formatIndex, firstArgument)))

// Construction. The copy uses the other string's allocator; constructed strings are exact.
RuxString* RuxStringConstructDefault(RuxString* string, RuxAllocator* allocator);
RuxString* RuxStringConstructCopy(RuxString* string, const RuxString* other);
RuxString* RuxStringConstructCStr(RuxString* string, const char* text, RuxAllocator* allocator);
RuxString* RuxStringConstructCStrLen(RuxString* string, const char* bytes, size_t n,
                                     RuxAllocator* allocator);
RuxString* RuxStringConstructSubstring(RuxString* string, const RuxString* other, size_t pos,
                                       size_t n, RuxAllocator* allocator);
RuxString* RuxStringConstructRange(RuxString* string, const char* first, const char* last,
                                   RuxAllocator* allocator);
RuxString* RuxStringConstructFormatted(RuxString* string, RuxAllocator* allocator,
                                       const char* format, ...) RUX_STRING_PRINTF(3, 4);
// Gives the buffer back and zeroes all fields.
void RuxStringDestruct(RuxString* string);

RuxString* RuxStringAssign(RuxString* string, const RuxString* other);
RuxString* RuxStringAssignChar(RuxString* string, char c);
RuxString* RuxStringAssignSubstring(RuxString* string, const RuxString* other, size_t pos,
                                    size_t n);
RuxString* RuxStringAssignCStr(RuxString* string, const char* text);
RuxString* RuxStringAssignCStrLen(RuxString* string, const char* bytes, size_t n);
RuxString* RuxStringAssignRange(RuxString* string, const char* first, const char* last);
RuxString* RuxStringAssignFormatted(RuxString* string, const char* format, ...)
    RUX_STRING_PRINTF(2, 3);
RuxString* RuxStringAssignVFormatted(RuxString* string, const char* format, va_list arguments)
    RUX_STRING_PRINTF(2, 0);

RuxString* RuxStringAppend(RuxString* string, const RuxString* other);
RuxString* RuxStringAppendChar(RuxString* string, char c);
RuxString* RuxStringAppendSubstring(RuxString* string, const RuxString* other, size_t pos,
                                    size_t n);
RuxString* RuxStringAppendCStr(RuxString* string, const char* text);
RuxString* RuxStringAppendCStrLen(RuxString* string, const char* bytes, size_t n);
RuxString* RuxStringAppendN(RuxString* string, size_t n, char c);
RuxString* RuxStringAppendRange(RuxString* string, const char* first, const char* last);
RuxString* RuxStringAppendFormatted(RuxString* string, const char* format, ...)
    RUX_STRING_PRINTF(2, 3);
RuxString* RuxStringAppendVFormatted(RuxString* string, const char* format, va_list arguments)
    RUX_STRING_PRINTF(2, 0);
bool RuxStringPushBack(RuxString* string, const char* c);

RuxString* RuxStringInsert(RuxString* string, size_t pos, const RuxString* other);
RuxString* RuxStringInsertSubstring(RuxString* string, size_t pos, const RuxString* other,
                                    size_t otherPos, size_t n);
RuxString* RuxStringInsertCStr(RuxString* string, size_t pos, const char* text);
RuxString* RuxStringInsertCStrLen(RuxString* string, size_t pos, const char* bytes, size_t n);
RuxString* RuxStringInsertFormatted(RuxString* string, size_t pos, const char* format, ...)
    RUX_STRING_PRINTF(3, 4);
RuxString* RuxStringInsertVFormatted(RuxString* string, size_t pos, const char* format,
                                     va_list arguments) RUX_STRING_PRINTF(3, 0);
// Answers a pointer to the inserted character (the buffer may have moved), or null.
char* RuxStringInsertChar(RuxString* string, char* at, const char* c);
bool RuxStringInsertRange(RuxString* string, char* at, const char* first, const char* last);

// Replaces the n characters at pos.
RuxString* RuxStringReplace(RuxString* string, size_t pos, size_t n, const RuxString* other);
RuxString* RuxStringReplaceSubstring(RuxString* string, size_t pos, size_t n,
                                     const RuxString* other, size_t otherPos, size_t otherN);
RuxString* RuxStringReplaceCStr(RuxString* string, size_t pos, size_t n, const char* text);
RuxString* RuxStringReplaceCStrLen(RuxString* string, size_t pos, size_t n, const char* bytes,
                                   size_t count);
RuxString* RuxStringReplaceFormatted(RuxString* string, size_t pos, size_t n, const char* format,
                                     ...) RUX_STRING_PRINTF(4, 5);
RuxString* RuxStringReplaceVFormatted(RuxString* string, size_t pos, size_t n, const char* format,
                                      va_list arguments) RUX_STRING_PRINTF(4, 0);
RuxString* RuxStringReplaceRange(RuxString* string, char* first, char* last,
                                 const char* sourceFirst, const char* sourceLast);

RuxString* RuxStringErase(RuxString* string, size_t pos, size_t n);
// Both answer a pointer at the erase position.
char* RuxStringEraseRange(RuxString* string, char* first, char* last);
char* RuxStringEraseAt(RuxString* string, char* at);
void RuxStringPopBack(RuxString* string);
// Length 0; the buffer is kept.
void RuxStringClear(RuxString* string);
// Cuts to n characters, or appends copies of *fill up to n.
bool RuxStringResize(RuxString* string, size_t n, const char* fill);

// Searches answer a position or RUX_STRING_NPOS. Forward searches start at pos; backward ones at
// pos, or at the last character when pos is RUX_STRING_NPOS.
size_t RuxStringFindChar(const RuxString* string, size_t pos, char c);
size_t RuxStringFindFirstOf(const RuxString* string, size_t pos, const char* characters, size_t n);
size_t RuxStringFindFirstOfString(const RuxString* string, size_t pos, const RuxString* set);
size_t RuxStringFindFirstNotOf(const RuxString* string, size_t pos, const char* characters,
                               size_t n);
size_t RuxStringFindFirstNotOfString(const RuxString* string, size_t pos, const RuxString* set);
size_t RuxStringFindFirstNotOfChar(const RuxString* string, size_t pos, char c);
size_t RuxStringFindLastOf(const RuxString* string, size_t pos, const char* characters, size_t n);
size_t RuxStringFindLastChar(const RuxString* string, size_t pos, char c);

// Byte-wise and case-sensitive; on an equal common prefix the shorter string comes first.
bool RuxStringEqual(const RuxString* a, const RuxString* b);
bool RuxStringEqualCStr(const RuxString* string, const char* text);
bool RuxStringEqualCStrLen(const RuxString* string, const char* bytes, size_t n);
int32_t RuxStringCompare(const RuxString* a, const RuxString* b);
int32_t RuxStringCompareCStr(const RuxString* string, const char* text);
int32_t RuxStringCompareCStrLen(const RuxString* string, const char* bytes, size_t n);
bool RuxStringLess(const RuxString* a, const RuxString* b);

// Makes room for max(n, length) characters in a new buffer (capacity max(target, 2 * length) when
// the target exceeds the length, else exactly the length); a target of 0 drops the buffer.
bool RuxStringReserve(RuxString* string, size_t n);
// For callers that wrote n characters into reserved space behind the end.
void RuxStringGrowLength(RuxString* string, size_t n);

size_t RuxStringLength(const RuxString* string);
size_t RuxStringSize(const RuxString* string);
size_t RuxStringCapacity(const RuxString* string);
size_t RuxStringMaxSize(const RuxString* string);
RuxAllocator* RuxStringGetAllocator(const RuxString* string);
// Never null: a string without buffer answers a shared empty text.
const char* RuxStringCStr(const RuxString* string);
const char* RuxStringData(const RuxString* string);
char* RuxStringBegin(RuxString* string);
char* RuxStringEnd(RuxString* string);
const char* RuxStringBeginConst(const RuxString* string);
const char* RuxStringEndConst(const RuxString* string);
char* RuxStringBack(RuxString* string);
// The character at pos, the terminator at pos == length, null beyond.
char* RuxStringAt(RuxString* string, size_t pos);
const char* RuxStringAtConst(const RuxString* string, size_t pos);
bool RuxStringEmpty(const RuxString* string);
// hash = hash * 33 + (signed char)c over the bytes, 64-bit with wrap-around.
size_t RuxStringHash(const RuxString* string);
bool RuxStringSwap(RuxString* a, RuxString* b);

// Forward iterators are character pointers; reverse iterators dereference the character before
// their position, and their begin is the string's end. RuxIterator.h has their operations.
typedef char* RuxStringIterator;
typedef const char* RuxStringConstIterator;
typedef RuxReverseIteratorT<char> RuxStringReverseIterator;
typedef RuxReverseIteratorT<const char> RuxStringConstReverseIterator;
RuxStringReverseIterator RuxStringReverseBegin(RuxString* string);
RuxStringReverseIterator RuxStringReverseEnd(RuxString* string);
RuxStringConstReverseIterator RuxStringReverseBeginConst(const RuxString* string);
RuxStringConstReverseIterator RuxStringReverseEndConst(const RuxString* string);

// The operations containers use on their elements.

RUX_VALUE_OPS(RuxString);

#include "RuxVector.h"

RUX_VECTOR_INSTANCE(RuxString);

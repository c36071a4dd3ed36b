/*
 * Gives the C library's string, memory and formatting calls Rux names, mostly by direct
 * forwarding. The formatting pair and the two bounded string functions carry logic of their own:
 * they cut output to the buffer and return the length the full result would have had. A caller
 * detects truncation by a return value of size or more.
 */
#include "RuxStdCLib.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "RuxAssert.h"

size_t RuxVSNPrintf(char* buffer, size_t size, const char* format, va_list arguments)
{
    va_list again;
    // vsnprintf uses up its argument list, so the second, measuring pass needs a copy taken
    // beforehand.
    va_copy(again, arguments);
    int ret = std::vsnprintf(buffer, size, format, arguments);
    if (ret < 0)
    {
        // Some libcs fail instead of cutting; leave a terminated buffer and measure instead.
        if (size > 0)
            buffer[size - 1] = '\0';
        ret = std::vsnprintf(nullptr, 0, format, again);
    }
    else if (size > 0 && static_cast<size_t>(ret) == size)
    {
        // Text of exactly size characters leaves no room for a terminator, so its last character
        // gives way.
        buffer[size - 1] = '\0';
    }
    va_end(again);
    RUX_ASSERT(ret >= 0);
    return static_cast<size_t>(ret);
}

size_t RuxSNPrintf(char* buffer, size_t size, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const size_t length = RuxVSNPrintf(buffer, size, format, arguments);
    va_end(arguments);
    return length;
}

// Copying "hello" with size 4 stores "hel" and returns 5. With size 0 nothing is written, and the
// check also keeps size - 1 from wrapping.
size_t RuxStrLCpy(char* destination, const char* source, size_t size)
{
    const size_t length = std::strlen(source);
    if (size > 0)
    {
        const size_t n = length < size - 1 ? length : size - 1;
        std::memmove(destination, source, n);
        destination[n] = '\0';
    }
    return length;
}

size_t RuxStrLCat(char* destination, const char* source, size_t size)
{
    const size_t used = strnlen(destination, size);
    // No terminator within size bytes: destination is left untouched.
    if (used == size)
        return size + std::strlen(source);
    // Appending "cdef" to "ab" with size 5 copies "cd" and returns 2 + 4 = 6.
    return used + RuxStrLCpy(destination + used, source, size - used);
}

int RuxStrCmp(const char* a, const char* b)
{
    return std::strcmp(a, b);
}
int RuxStrNCmp(const char* a, const char* b, size_t n)
{
    return std::strncmp(a, b, n);
}
int RuxStrCaseCmp(const char* a, const char* b)
{
    return strcasecmp(a, b);
}
int RuxStrNCaseCmp(const char* a, const char* b, size_t n)
{
    return strncasecmp(a, b, n);
}
size_t RuxStrLen(const char* text)
{
    return std::strlen(text);
}
char* RuxStrChr(const char* text, int character)
{
    // The cast drops const from the result; writing through it is allowed only if the text itself
    // is writable. Searching for 0 finds the terminator.
    return const_cast<char*>(std::strchr(text, character));
}
char* RuxStrRChr(const char* text, int character)
{
    return const_cast<char*>(std::strrchr(text, character));
}
char* RuxStrStr(const char* text, const char* needle)
{
    return const_cast<char*>(std::strstr(text, needle));
}
long RuxStrToL(const char* text, char** end, int base)
{
    return std::strtol(text, end, base);
}
unsigned long RuxStrToUL(const char* text, char** end, int base)
{
    return std::strtoul(text, end, base);
}
int64_t RuxStrToLL(const char* text, char** end, int base)
{
    // strtol yields a long, so the full int64_t range relies on long being 64 bits wide.
    return std::strtol(text, end, base);
}
uint64_t RuxStrToULL(const char* text, char** end, int base)
{
    return std::strtoul(text, end, base);
}
void* RuxMemCpy(void* destination, const void* source, size_t n)
{
    // The blocks must not overlap; RuxMemMove handles those that do.
    return std::memcpy(destination, source, n);
}
void* RuxMemMove(void* destination, const void* source, size_t n)
{
    return std::memmove(destination, source, n);
}
int RuxMemCmp(const void* a, const void* b, size_t n)
{
    return std::memcmp(a, b, n);
}
void* RuxMemSet(void* destination, int value, size_t n)
{
    return std::memset(destination, value, n);
}
void* RuxMemChr(const void* block, int value, size_t n)
{
    return const_cast<void*>(std::memchr(block, value, n));
}
void* RuxMemMem(const void* haystack, size_t haystackLength, const void* needle,
                size_t needleLength)
{
    // Both lengths are explicit, so zero bytes count as ordinary data.
    return memmem(haystack, haystackLength, needle, needleLength);
}
int RuxIsAlnum(int character)
{
    // The argument must be EOF or fit in unsigned char; cast a plain char first, as it may be
    // negative.
    return std::isalnum(character);
}

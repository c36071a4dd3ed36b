#pragma once
// The SDK's only door to the C library's text and memory functions. Formatting and bounded
// copies have fixed semantics here so no caller depends on a platform's snprintf quirks.

#include <cstdarg>

#include "RuxTypes.h"

// Formats into at most size bytes, always terminated when size > 0, and answers the full length
// the text needs without the terminator: an answer >= size means the text was cut.
size_t RuxVSNPrintf(char* buffer, size_t size, const char* format, va_list arguments)
    __attribute__((format(printf, 3, 0)));
size_t RuxSNPrintf(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Copies at most size - 1 bytes and terminates (when size > 0); answers strlen(source).
size_t RuxStrLCpy(char* destination, const char* source, size_t size);
// Appends into a buffer of size bytes; answers the length it tried to create. A destination
// without a terminator within size bytes is left alone and the answer is size + strlen(source).
size_t RuxStrLCat(char* destination, const char* source, size_t size);

// Thin wrappers with the C library's semantics.
int RuxStrCmp(const char* a, const char* b);
int RuxStrNCmp(const char* a, const char* b, size_t n);
int RuxStrCaseCmp(const char* a, const char* b);
int RuxStrNCaseCmp(const char* a, const char* b, size_t n);
size_t RuxStrLen(const char* text);
char* RuxStrChr(const char* text, int character);
char* RuxStrRChr(const char* text, int character);
char* RuxStrStr(const char* text, const char* needle);
long RuxStrToL(const char* text, char** end, int base);
unsigned long RuxStrToUL(const char* text, char** end, int base);
int64_t RuxStrToLL(const char* text, char** end, int base);
uint64_t RuxStrToULL(const char* text, char** end, int base);
void* RuxMemCpy(void* destination, const void* source, size_t n);
void* RuxMemMove(void* destination, const void* source, size_t n);
int RuxMemCmp(const void* a, const void* b, size_t n);
void* RuxMemSet(void* destination, int value, size_t n);
void* RuxMemChr(const void* block, int value, size_t n);
void* RuxMemMem(const void* haystack, size_t haystackLength, const void* needle,
                size_t needleLength);
int RuxIsAlnum(int character);

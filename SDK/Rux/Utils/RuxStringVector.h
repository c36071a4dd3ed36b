#pragma once
// A vector of strings with set-like helpers. Every function takes the vector first; the Add
// functions with unique set skip (and succeed on) a string that is already present.

#include "RuxString.h"

typedef RuxVector_RuxString RuxStringVector;

RuxStringVector* RuxStringVectorConstruct(RuxStringVector* vector, RuxAllocator* allocator);
void RuxStringVectorDestruct(RuxStringVector* vector);
size_t RuxStringVectorSize(const RuxStringVector* vector);
bool RuxStringVectorReserve(RuxStringVector* vector, size_t n);
bool RuxStringVectorPushBack(RuxStringVector* vector, const RuxString* string);
void RuxStringVectorPopBack(RuxStringVector* vector);
RuxString* RuxStringVectorBack(RuxStringVector* vector);
void RuxStringVectorClear(RuxStringVector* vector);

// Remove the first element equal to the text/string; answer whether one was removed.
bool RuxStringVectorRemoveCStr(RuxStringVector* vector, const char* text);
bool RuxStringVectorRemove(RuxStringVector* vector, const RuxString* string);
// Append a copy unless unique is set and an equal element exists; false only when memory runs out.
bool RuxStringVectorAdd(RuxStringVector* vector, const RuxString* string, bool unique);
bool RuxStringVectorAddCStr(RuxStringVector* vector, const char* text, bool unique);
bool RuxStringVectorContains(const RuxStringVector* vector, const RuxString* string);
bool RuxStringVectorContainsCStr(const RuxStringVector* vector, const char* text);
// Lexicographic by RuxStringLess; a proper prefix is less.
bool RuxStringVectorLess(const RuxStringVector* a, const RuxStringVector* b);

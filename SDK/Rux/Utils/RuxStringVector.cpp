/*
 * Builds a list of strings on the generic vector and adds lookups by content. Two private linear
 * searches, one for C text and one for string objects, serve the remove, add and contains
 * operations; the other functions pass straight through to the vector. Nothing is sorted or
 * indexed, so a lookup compares element by element up to the first match.
 */
#include "RuxStringVector.h"

#include "RuxAssert.h"

namespace
{
// Answers the first match in element order, or null when the loop runs out without one.
const RuxString* findCStr(const RuxStringVector* vector, const char* text)
{
    for (const RuxString* s = vector->begin; s != vector->end; ++s)
        if (RuxStringEqualCStr(s, text))
            return s;
    return nullptr;
}

const RuxString* find(const RuxStringVector* vector, const RuxString* string)
{
    for (const RuxString* s = vector->begin; s != vector->end; ++s)
        if (RuxStringEqual(s, string))
            return s;
    return nullptr;
}
}  // namespace

RuxStringVector* RuxStringVectorConstruct(RuxStringVector* vector, RuxAllocator* allocator)
{
    return RuxVectorConstructDefault(vector, allocator);
}

void RuxStringVectorDestruct(RuxStringVector* vector)
{
    RuxVectorDestruct(vector);
}
size_t RuxStringVectorSize(const RuxStringVector* vector)
{
    return RuxVectorSize(vector);
}
bool RuxStringVectorReserve(RuxStringVector* vector, size_t n)
{
    return RuxVectorReserve(vector, n);
}

bool RuxStringVectorPushBack(RuxStringVector* vector, const RuxString* string)
{
    return RuxVectorPushBack(vector, string);
}

void RuxStringVectorPopBack(RuxStringVector* vector)
{
    RuxVectorPopBack(vector);
}
RuxString* RuxStringVectorBack(RuxStringVector* vector)
{
    return RuxVectorBack(vector);
}
void RuxStringVectorClear(RuxStringVector* vector)
{
    RuxVectorClear(vector);
}

bool RuxStringVectorRemoveCStr(RuxStringVector* v, const char* s)
{
    RUX_ASSERT(v && s);
    const RuxString* found = findCStr(v, s);
    if (!found)
        return false;
    RuxVectorErase(v, const_cast<RuxString*>(found));
    return true;
}

bool RuxStringVectorRemove(RuxStringVector* v, const RuxString* s)
{
    RUX_ASSERT(v && s);
    // s is read only by the search, before the erase, so it may point at an element of v itself.
    const RuxString* found = find(v, s);
    if (!found)
        return false;
    RuxVectorErase(v, const_cast<RuxString*>(found));
    return true;
}

bool RuxStringVectorAdd(RuxStringVector* vector, const RuxString* string, bool unique)
{
    if (unique && find(vector, string))
        return true;
    return RuxVectorPushBack(vector, string);
}

bool RuxStringVectorAddCStr(RuxStringVector* vector, const char* text, bool unique)
{
    // The duplicate check works on the plain text, so a hit returns before the temporary string is
    // built.
    if (unique && findCStr(vector, text))
        return true;
    RuxString string;
    if (!RuxStringConstructCStr(&string, text, vector->allocator))
        return false;
    const bool added = RuxVectorPushBack(vector, &string);
    // The vector holds its own copy, so the temporary is given back whether or not the push
    // succeeded; returning straight from a failed push would leak it.
    RuxStringDestruct(&string);
    return added;
}

bool RuxStringVectorContains(const RuxStringVector* vector, const RuxString* string)
{
    return find(vector, string) != nullptr;
}

bool RuxStringVectorContainsCStr(const RuxStringVector* vector, const char* text)
{
    return findCStr(vector, text) != nullptr;
}

bool RuxStringVectorLess(const RuxStringVector* a, const RuxStringVector* b)
{
    return RuxVectorLess(a, b);
}

/*
 * Gives the 32-bit and the 16-bit vector the same set-like operations through two shared
 * templates, one that searches and one that appends. The elements are not kept sorted, so
 * searching, removing and adding with unique set scan from the front.
 */
#include "RuxUintVector.h"

#include "RuxAssert.h"

namespace
{
template <typename V, typename T>
T* findValue(const V* vector, T value)
{
    for (T* p = vector->begin; p != vector->end; ++p)
        if (*p == value)
            return p;
    return nullptr;
}

template <typename V, typename T>
bool addValue(V* vector, T value, bool unique)
{
    // A value that is already present counts as success, which leaves false for a failed push.
    if (unique && findValue(vector, value))
        return true;
    return RuxVectorPushBack(vector, &value);
}
}  // namespace

bool RuxUintVectorRemove(RuxUintVector* v, RuxUint value)
{
    RUX_ASSERT(v);
    RuxUint* found = findValue(v, value);
    if (found)
        RuxVectorErase(v, found);
    return found != nullptr;
}

bool RuxUint16VectorRemove(RuxUint16Vector* v, RuxUint16 value)
{
    RUX_ASSERT(v);
    RuxUint16* found = findValue(v, value);
    if (found)
        RuxVectorErase(v, found);
    return found != nullptr;
}

bool RuxUintVectorAdd(RuxUintVector* vector, RuxUint value, bool unique)
{
    return addValue(vector, value, unique);
}

bool RuxUint16VectorAdd(RuxUint16Vector* vector, RuxUint16 value, bool unique)
{
    return addValue(vector, value, unique);
}

bool RuxUintVectorContains(const RuxUintVector* vector, RuxUint value)
{
    return findValue(vector, value) != nullptr;
}

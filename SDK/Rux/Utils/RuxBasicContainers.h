#pragma once
// Container instances over the basic value types, declared once here so that every module
// shares them.

#include "RuxDeque.h"
#include "RuxList.h"
#include "RuxUnorderedMap.h"
#include "RuxValueOps.h"
#include "RuxVector.h"

RUX_VECTOR_INSTANCE(RuxBool);
RUX_VECTOR_INSTANCE(RuxInt);
RUX_VECTOR_INSTANCE(RuxInt64);
RUX_VECTOR_INSTANCE(RuxUint);
RUX_VECTOR_INSTANCE(RuxUint16);
RUX_VECTOR_INSTANCE(RuxUint64);
RUX_VECTOR_INSTANCE(RuxVoidPtr);
RUX_LIST_INSTANCE(RuxVoidPtr);
RUX_DEQUE_INSTANCE(RuxVoidPtr);

// The key itself is the hash of an unsigned 32-bit key.
inline size_t RuxUintHash(const RuxUint* key)
{
    return *key;
}
RUX_UNORDERED_MAP_INSTANCE(RuxUint, RuxVoidPtr);

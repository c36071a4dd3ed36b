#pragma once
// Map from strings to untyped pointers, hashed by RuxStringHash. Construct it with
//   RuxUnordered_RuxString__RuxVoidPtrConstruct(&map, RuxStringHash, 0 or 10, allocator,
//   allocator);

#include "RuxString.h"
#include "RuxUnorderedMap.h"

RUX_UNORDERED_MAP_INSTANCE(RuxString, RuxVoidPtr);

typedef RuxUnordered_RuxString__RuxVoidPtr RuxUnorderedStringVoidPtrMap;

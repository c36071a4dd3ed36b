#pragma once
// A free-form name/value pair of the signaling model. Media, feedback messages and sources carry
// vectors of them in insertion order; a vector neither sorts nor merges equal names. The pair has
// no allocator of its own: each string keeps the allocator it was built with. Plain value, not
// locked.

#include "RuxString.h"
#include "RuxValueOps.h"
#include "RuxVector.h"

struct RuxProperty
{
    RuxString name;
    RuxString value;
};

// Both texts copied with the allocator; null (nothing left allocated) when a copy fails. Null
// arguments fail the assertion "p && name && value".
RuxProperty* RuxPropertyConstructCStr(RuxProperty* p, const char* name, const char* value,
                                      RuxAllocator* allocator);
// Both strings copied by their text with the allocator of name.
RuxProperty* RuxPropertyConstruct(RuxProperty* p, const RuxString* name, const RuxString* value);
RuxProperty* RuxPropertyConstructCopy(RuxProperty* p, const RuxProperty* other);
// Null when a copy fails.
RuxProperty* RuxPropertyAssign(RuxProperty* p, const RuxProperty* other);
void RuxPropertyDestruct(RuxProperty* p);
bool RuxPropertySwap(RuxProperty* a, RuxProperty* b);
// Names and values byte for byte.
bool RuxPropertyEqual(const RuxProperty* a, const RuxProperty* b);
// Properties have no order: calling this fails the assertion "RUX_FALSE".
bool RuxPropertyLess(const RuxProperty* a, const RuxProperty* b);

const RuxString* RuxPropertyGetName(const RuxProperty* p);
const RuxString* RuxPropertyGetValue(const RuxProperty* p);
// Never null.
const char* RuxPropertyGetNameCStr(const RuxProperty* p);
const char* RuxPropertyGetValueCStr(const RuxProperty* p);
bool RuxPropertyNameEqual(const RuxProperty* p, const RuxString* name);
bool RuxPropertyNameEqualCStr(const RuxProperty* p, const char* name);

RUX_VALUE_OPS(RuxProperty);
RUX_VECTOR_INSTANCE(RuxProperty);

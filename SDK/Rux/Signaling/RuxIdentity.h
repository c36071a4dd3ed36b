#pragma once
// A software identity (name, version) an endpoint announces to its peer. Plain value, not locked;
// both strings are compared byte for byte. Bool results are false only when memory runs out.

#include "RuxString.h"
#include "RuxValueOps.h"
#include "RuxVector.h"

struct RuxIdentity
{
    RuxString name;
    RuxString version;
    RuxAllocator* allocator;
};

// Null (nothing left allocated) when a copy fails.
RuxIdentity* RuxIdentityConstruct(RuxIdentity* i, const char* name, const char* version,
                                  RuxAllocator* allocator);
RuxIdentity* RuxIdentityConstructDefault(RuxIdentity* i, RuxAllocator* allocator);
// Each copy keeps its source's allocator; the identity records the given one.
RuxIdentity* RuxIdentityConstructFromStrings(RuxIdentity* i, const RuxString* name,
                                             const RuxString* version, RuxAllocator* allocator);
RuxIdentity* RuxIdentityConstructCopy(RuxIdentity* i, const RuxIdentity* other);
RuxIdentity* RuxIdentityAssign(RuxIdentity* i, const RuxIdentity* other);
void RuxIdentityDestruct(RuxIdentity* i);
bool RuxIdentitySwap(RuxIdentity* a, RuxIdentity* b);
bool RuxIdentityEqual(const RuxIdentity* a, const RuxIdentity* b);
// By name, then version.
bool RuxIdentityLess(const RuxIdentity* a, const RuxIdentity* b);

// Null for a null identity.
const RuxString* RuxIdentityGetName(const RuxIdentity* i);
const RuxString* RuxIdentityGetVersion(const RuxIdentity* i);
const char* RuxIdentityGetNameCStr(const RuxIdentity* i);
const char* RuxIdentityGetVersionCStr(const RuxIdentity* i);
bool RuxIdentitySetName(RuxIdentity* i, const RuxString* name);
bool RuxIdentitySetVersion(RuxIdentity* i, const RuxString* version);
// The new text, or null on failure.
const char* RuxIdentitySetNameCStr(RuxIdentity* i, const char* name);
const char* RuxIdentitySetVersionCStr(RuxIdentity* i, const char* version);

RUX_VALUE_OPS(RuxIdentity);
RUX_VECTOR_INSTANCE(RuxIdentity);

bool RuxIdentityListContains(const RuxVector_RuxIdentity* list, const RuxIdentity* identity);
// True without change when an equal identity is present, else appends a copy.
bool RuxIdentityListAdd(RuxVector_RuxIdentity* list, const RuxIdentity* identity);
// Erases the first equal identity, if any; true.
bool RuxIdentityListRemove(RuxVector_RuxIdentity* list, const RuxIdentity* identity);

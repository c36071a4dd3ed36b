/*
 * Holds a name and version pair and keeps lists of such pairs free of duplicates. Each string is
 * copied separately, so the constructors undo the first copy when the second fails. Adding,
 * removing and testing membership in a list share one linear search, which matches on both
 * strings.
 */
#include "RuxIdentity.h"

namespace
{
// Returns the first match, or null for an empty list or no match. The element is not const
// although the list is, because removal passes it on to the erase.
RuxIdentity* Find(const RuxVector_RuxIdentity* list, const RuxIdentity* identity)
{
    for (RuxIdentity* it = list->begin; it != list->end; ++it)
        if (RuxIdentityEqual(it, identity))
            return it;
    return nullptr;
}
}  // namespace

RuxIdentity* RuxIdentityConstruct(RuxIdentity* i, const char* name, const char* version,
                                  RuxAllocator* allocator)
{
    if (!RuxStringConstructCStr(&i->name, name, allocator))
        return nullptr;
    if (!RuxStringConstructCStr(&i->version, version, allocator))
    {
        // Without this, the name's copy would leak when the version cannot be copied.
        RuxStringDestruct(&i->name);
        return nullptr;
    }
    i->allocator = allocator;
    return i;
}

RuxIdentity* RuxIdentityConstructDefault(RuxIdentity* i, RuxAllocator* allocator)
{
    RuxStringConstructDefault(&i->name, allocator);
    RuxStringConstructDefault(&i->version, allocator);
    i->allocator = allocator;
    return i;
}

RuxIdentity* RuxIdentityConstructFromStrings(RuxIdentity* i, const RuxString* name,
                                             const RuxString* version, RuxAllocator* allocator)
{
    // The allocator argument is not used for these copies; it is only recorded in the identity
    // below.
    if (!RuxStringConstructCopy(&i->name, name))
        return nullptr;
    if (!RuxStringConstructCopy(&i->version, version))
    {
        RuxStringDestruct(&i->name);
        return nullptr;
    }
    i->allocator = allocator;
    return i;
}

RuxIdentity* RuxIdentityConstructCopy(RuxIdentity* i, const RuxIdentity* other)
{
    return RuxIdentityConstructFromStrings(i, &other->name, &other->version, other->allocator);
}

RuxIdentity* RuxIdentityAssign(RuxIdentity* i, const RuxIdentity* other)
{
    // The version is tried only after the name has succeeded, and the allocator changes only when
    // both have.
    if (!RuxStringAssign(&i->name, &other->name) || !RuxStringAssign(&i->version, &other->version))
        return nullptr;
    i->allocator = other->allocator;
    return i;
}

void RuxIdentityDestruct(RuxIdentity* i)
{
    RuxStringDestruct(&i->version);
    RuxStringDestruct(&i->name);
    i->allocator = nullptr;
}

bool RuxIdentitySwap(RuxIdentity* a, RuxIdentity* b)
{
    // The strings change owner through plain struct copies, so t must not be destructed.
    const RuxIdentity t = *a;
    *a = *b;
    *b = t;
    return true;
}

bool RuxIdentityEqual(const RuxIdentity* a, const RuxIdentity* b)
{
    return RuxStringEqual(&a->name, &b->name) && RuxStringEqual(&a->version, &b->version);
}

bool RuxIdentityLess(const RuxIdentity* a, const RuxIdentity* b)
{
    // The name decides first, and the version only breaks ties: ("a", "2") comes before ("b",
    // "1"), and ("a", "1") before ("a", "2").
    const int32_t order = RuxStringCompare(&a->name, &b->name);
    if (order != 0)
        return order < 0;
    return RuxStringLess(&a->version, &b->version);
}

const RuxString* RuxIdentityGetName(const RuxIdentity* i)
{
    // The four getters accept a null identity and answer null; the setters need a real one.
    return i ? &i->name : nullptr;
}
const RuxString* RuxIdentityGetVersion(const RuxIdentity* i)
{
    return i ? &i->version : nullptr;
}
const char* RuxIdentityGetNameCStr(const RuxIdentity* i)
{
    return i ? RuxStringCStr(&i->name) : nullptr;
}
const char* RuxIdentityGetVersionCStr(const RuxIdentity* i)
{
    return i ? RuxStringCStr(&i->version) : nullptr;
}
bool RuxIdentitySetName(RuxIdentity* i, const RuxString* name)
{
    return RuxStringAssign(&i->name, name) != nullptr;
}
bool RuxIdentitySetVersion(RuxIdentity* i, const RuxString* version)
{
    return RuxStringAssign(&i->version, version) != nullptr;
}
const char* RuxIdentitySetNameCStr(RuxIdentity* i, const char* name)
{
    // On success the result is the stored copy, not the caller's pointer; null means that the
    // assignment failed.
    return RuxStringAssignCStr(&i->name, name) ? RuxStringCStr(&i->name) : nullptr;
}
const char* RuxIdentitySetVersionCStr(RuxIdentity* i, const char* version)
{
    return RuxStringAssignCStr(&i->version, version) ? RuxStringCStr(&i->version) : nullptr;
}

bool RuxIdentityListContains(const RuxVector_RuxIdentity* list, const RuxIdentity* identity)
{
    return Find(list, identity) != nullptr;
}

bool RuxIdentityListAdd(RuxVector_RuxIdentity* list, const RuxIdentity* identity)
{
    // A pair already present counts as success and is not added again, so false means only that
    // the push failed.
    return Find(list, identity) || RuxVector_RuxIdentityPushBack(list, identity);
}

bool RuxIdentityListRemove(RuxVector_RuxIdentity* list, const RuxIdentity* identity)
{
    // One erase is enough for a list filled through the add above. An absent pair is not an error,
    // so the result is true either way.
    if (RuxIdentity* found = Find(list, identity))
        RuxVector_RuxIdentityErase(list, found);
    return true;
}

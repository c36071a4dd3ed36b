#include "RuxSource.h"

#include <strings.h>

#include "RuxAssert.h"

namespace
{
constexpr const char* kTypeNames[RUX_SOURCETYPE_MAX] = {"video", "audio", "application", "text",
                                                        "message"};

// Owns a sorted copy of a source vector for the length of a comparison.
struct SortedCopy
{
    RuxVector_RuxSource v;
    bool made;
    explicit SortedCopy(const RuxVector_RuxSource* source)
        : made(RuxVector_RuxSourceConstructCopy(&v, source) != nullptr)
    {
        if (made)
            RuxVector_RuxSourceSort(v.begin, v.end);
    }
    ~SortedCopy()
    {
        if (made)
            RuxVector_RuxSourceDestruct(&v);
    }
    SortedCopy(const SortedCopy&) = delete;
    SortedCopy& operator=(const SortedCopy&) = delete;
};

bool AppendRange(RuxVector_RuxSource* out, const RuxSource* first, const RuxSource* last)
{
    for (; first != last; ++first)
        if (!RuxVector_RuxSourcePushBack(out, first))
            return false;
    return true;
}
}  // namespace

RuxSource* RuxSourceConstruct(RuxSource* s, RuxSourceType type, uint32_t id,
                              RuxAllocator* allocator)
{
    s->id = id;
    s->secondaryId = 0;
    s->hasSecondaryId = false;
    RuxStringConstructDefault(&s->name, allocator);
    s->type = type;
    s->enabled = false;
    RuxVector_RuxPropertyConstructDefault(&s->properties, allocator);
    RuxStringConstructDefault(&s->label, allocator);
    s->allocator = allocator;
    return s;
}

RuxSource* RuxSourceConstructCopy(RuxSource* s, const RuxSource* other)
{
    if (!RuxStringConstructCopy(&s->name, &other->name))
        return nullptr;
    if (!RuxVector_RuxPropertyConstructCopy(&s->properties, &other->properties))
    {
        RuxStringDestruct(&s->name);
        return nullptr;
    }
    if (!RuxStringConstructCopy(&s->label, &other->label))
    {
        RuxVector_RuxPropertyDestruct(&s->properties);
        RuxStringDestruct(&s->name);
        return nullptr;
    }
    s->id = other->id;
    s->secondaryId = other->secondaryId;
    s->hasSecondaryId = other->hasSecondaryId;
    s->type = other->type;
    s->enabled = other->enabled;
    s->allocator = other->allocator;
    return s;
}

RuxSource* RuxSourceAssign(RuxSource* s, const RuxSource* other)
{
    if (s == other)
        return s;
    if (!RuxStringAssign(&s->name, &other->name) ||
        !RuxVector_RuxPropertyAssign(&s->properties, &other->properties) ||
        !RuxStringAssign(&s->label, &other->label))
        return nullptr;
    s->id = other->id;
    s->secondaryId = other->secondaryId;
    s->hasSecondaryId = other->hasSecondaryId;
    s->type = other->type;
    s->enabled = other->enabled;
    s->allocator = other->allocator;
    return s;
}

void RuxSourceDestruct(RuxSource* s)
{
    RuxStringDestruct(&s->label);
    RuxVector_RuxPropertyDestruct(&s->properties);
    RuxStringDestruct(&s->name);
}

bool RuxSourceSwap(RuxSource* a, RuxSource* b)
{
    const RuxSource t = *a;
    *a = *b;
    *b = t;
    return true;
}

bool RuxSourceEqual(const RuxSource* a, const RuxSource* b)
{
    if (a->id != b->id || a->hasSecondaryId != b->hasSecondaryId)
        return false;
    if (a->hasSecondaryId && a->secondaryId != b->secondaryId)
        return false;
    return a->type == b->type && a->enabled == b->enabled && RuxStringEqual(&a->name, &b->name) &&
           RuxStringEqual(&a->label, &b->label) &&
           RuxVector_RuxPropertyEqual(&a->properties, &b->properties);
}

bool RuxSourceLess(const RuxSource* a, const RuxSource* b)
{
    return RuxSourceIdLess(a, b);
}
bool RuxSourceIdEqual(const RuxSource* a, const RuxSource* b)
{
    return a->id == b->id;
}
bool RuxSourceIdLess(const RuxSource* a, const RuxSource* b)
{
    return a->id < b->id;
}

uint32_t RuxSourceGetId(const RuxSource* s)
{
    return s->id;
}
void RuxSourceSetId(RuxSource* s, uint32_t id)
{
    s->id = id;
}
void RuxSourceSetSecondaryId(RuxSource* s, uint32_t secondaryId)
{
    s->secondaryId = secondaryId;
    s->hasSecondaryId = true;
}
uint32_t RuxSourceGetSecondaryId(const RuxSource* s)
{
    return s->secondaryId;
}
bool RuxSourceHasSecondaryId(const RuxSource* s)
{
    return s->hasSecondaryId;
}
const RuxString* RuxSourceGetName(const RuxSource* s)
{
    return &s->name;
}
const char* RuxSourceGetNameCStr(const RuxSource* s)
{
    return RuxStringCStr(&s->name);
}
bool RuxSourceSetName(RuxSource* s, const RuxString* name)
{
    return RuxStringAssign(&s->name, name) != nullptr;
}
bool RuxSourceSetNameCStr(RuxSource* s, const char* name)
{
    return RuxStringAssignCStr(&s->name, name) != nullptr;
}
RuxSourceType RuxSourceGetType(const RuxSource* s)
{
    return s->type;
}
void RuxSourceSetType(RuxSource* s, RuxSourceType type)
{
    s->type = type;
}
const char* RuxSourceGetTypeCStr(const RuxSource* s)
{
    RUX_ASSERT(s->type < RUX_SOURCETYPE_MAX);
    return kTypeNames[s->type];
}
bool RuxSourceIsEnabled(const RuxSource* s)
{
    return s->enabled;
}
void RuxSourceSetEnabled(RuxSource* s, bool enabled)
{
    s->enabled = enabled;
}
bool RuxSourceGetProperties(const RuxSource* s, RuxVector_RuxProperty* properties)
{
    return RuxVector_RuxPropertyAssign(properties, &s->properties) != nullptr;
}
bool RuxSourceAddProperty(RuxSource* s, const RuxProperty* property)
{
    return RuxVector_RuxPropertyPushBack(&s->properties, property);
}
bool RuxSourceSetProperties(RuxSource* s, const RuxVector_RuxProperty* properties)
{
    return RuxVector_RuxPropertyAssign(&s->properties, properties) != nullptr;
}
const RuxString* RuxSourceGetLabel(const RuxSource* s)
{
    return &s->label;
}
bool RuxSourceSetLabel(RuxSource* s, const RuxString* label)
{
    return RuxStringAssign(&s->label, label) != nullptr;
}
RuxAllocator* RuxSourceGetAllocator(const RuxSource* s)
{
    return s->allocator;
}

const char* RuxSourceTypeGetCStr(uint32_t index)
{
    RUX_ASSERT(index < RUX_SOURCETYPE_MAX);
    return kTypeNames[index];
}

bool RuxSourceTypeFromCStr(const char* text, RuxSourceType* type)
{
    for (uint32_t i = 0; i < RUX_SOURCETYPE_MAX; ++i)
    {
        if (strcasecmp(text, kTypeNames[i]) == 0)
        {
            *type = i;
            return true;
        }
    }
    return false;
}

bool RuxSourceVectorDiff(const RuxVector_RuxSource* current, const RuxVector_RuxSource* previous,
                         RuxVector_RuxSource* added, RuxVector_RuxSource* changed,
                         RuxVector_RuxSource* removed)
{
    if (!previous)
        return RuxVector_RuxSourceAssign(added, current) != nullptr;
    const SortedCopy now(current);
    const SortedCopy before(previous);
    if (!now.made || !before.made)
        return false;
    const size_t nowSize = RuxVector_RuxSourceSize(&now.v);
    const size_t beforeSize = RuxVector_RuxSourceSize(&before.v);
    if (!RuxVector_RuxSourceReserve(added, RuxVector_RuxSourceSize(added) + nowSize) ||
        !RuxVector_RuxSourceReserve(changed, RuxVector_RuxSourceSize(changed) +
                                                 (nowSize > beforeSize ? nowSize : beforeSize)) ||
        !RuxVector_RuxSourceReserve(removed, RuxVector_RuxSourceSize(removed) + beforeSize))
        return false;
    const RuxSource* a = now.v.begin;
    const RuxSource* b = before.v.begin;
    while (a != now.v.end && b != before.v.end)
    {
        bool ok = true;
        if (a->id < b->id)
            ok = RuxVector_RuxSourcePushBack(added, a++);
        else if (b->id < a->id)
            ok = RuxVector_RuxSourcePushBack(removed, b++);
        else
        {
            if (!RuxSourceEqual(a, b))
                ok = RuxVector_RuxSourcePushBack(changed, a);
            ++a;
            ++b;
        }
        if (!ok)
            return false;
    }
    return AppendRange(added, a, now.v.end) && AppendRange(removed, b, before.v.end);
}

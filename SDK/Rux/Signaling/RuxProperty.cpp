#include "RuxProperty.h"

#include "RuxAssert.h"

RuxProperty* RuxPropertyConstructCStr(RuxProperty* p, const char* name, const char* value,
                                      RuxAllocator* allocator)
{
    RUX_ASSERT(p && name && value);
    if (!RuxStringConstructCStr(&p->name, name, allocator))
        return nullptr;
    if (!RuxStringConstructCStr(&p->value, value, allocator))
    {
        RuxStringDestruct(&p->name);
        return nullptr;
    }
    return p;
}

RuxProperty* RuxPropertyConstruct(RuxProperty* p, const RuxString* name, const RuxString* value)
{
    RUX_ASSERT(p && name && value);
    RuxAllocator* allocator = RuxStringGetAllocator(name);
    if (!RuxStringConstructCStrLen(&p->name, RuxStringData(name), RuxStringLength(name), allocator))
        return nullptr;
    if (!RuxStringConstructCStrLen(&p->value, RuxStringData(value), RuxStringLength(value),
                                   allocator))
    {
        RuxStringDestruct(&p->name);
        return nullptr;
    }
    return p;
}

RuxProperty* RuxPropertyConstructCopy(RuxProperty* p, const RuxProperty* other)
{
    if (!RuxStringConstructCopy(&p->name, &other->name))
        return nullptr;
    if (!RuxStringConstructCopy(&p->value, &other->value))
    {
        RuxStringDestruct(&p->name);
        return nullptr;
    }
    return p;
}

RuxProperty* RuxPropertyAssign(RuxProperty* p, const RuxProperty* other)
{
    if (!RuxStringAssign(&p->name, &other->name) || !RuxStringAssign(&p->value, &other->value))
        return nullptr;
    return p;
}

void RuxPropertyDestruct(RuxProperty* p)
{
    RuxStringDestruct(&p->value);
    RuxStringDestruct(&p->name);
}

bool RuxPropertySwap(RuxProperty* a, RuxProperty* b)
{
    return RuxStringSwap(&a->name, &b->name) && RuxStringSwap(&a->value, &b->value);
}

bool RuxPropertyEqual(const RuxProperty* a, const RuxProperty* b)
{
    return RuxStringEqual(&a->name, &b->name) && RuxStringEqual(&a->value, &b->value);
}

bool RuxPropertyLess(const RuxProperty*, const RuxProperty*)
{
    RUX_ASSERT(RUX_FALSE);
}

const RuxString* RuxPropertyGetName(const RuxProperty* p)
{
    return &p->name;
}
const RuxString* RuxPropertyGetValue(const RuxProperty* p)
{
    return &p->value;
}
const char* RuxPropertyGetNameCStr(const RuxProperty* p)
{
    return RuxStringCStr(&p->name);
}
const char* RuxPropertyGetValueCStr(const RuxProperty* p)
{
    return RuxStringCStr(&p->value);
}
bool RuxPropertyNameEqual(const RuxProperty* p, const RuxString* name)
{
    return RuxStringEqual(&p->name, name);
}
bool RuxPropertyNameEqualCStr(const RuxProperty* p, const char* name)
{
    return RuxStringEqualCStr(&p->name, name);
}

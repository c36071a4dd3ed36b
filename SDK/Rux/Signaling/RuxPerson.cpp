#include "RuxPerson.h"

#include "RuxAssert.h"

RuxPerson* RuxPersonConstruct(RuxPerson* person, const RuxUri* uri, const char* name,
                              RuxAllocator* allocator)
{
    if (!RuxUriConstructCopy(&person->uri, uri))
        return nullptr;
    if (!RuxStringConstructCStr(&person->name, name ? name : "", allocator))
    {
        RuxUriDestruct(&person->uri);
        return nullptr;
    }
    RuxVector_RuxSourceConstructDefault(&person->sources, allocator);
    return person;
}

RuxPerson* RuxPersonConstructCopy(RuxPerson* person, const RuxPerson* other)
{
    if (!RuxUriConstructCopy(&person->uri, &other->uri))
        return nullptr;
    if (!RuxStringConstructCopy(&person->name, &other->name))
    {
        RuxUriDestruct(&person->uri);
        return nullptr;
    }
    if (!RuxVector_RuxSourceConstructCopy(&person->sources, &other->sources))
    {
        RuxStringDestruct(&person->name);
        RuxUriDestruct(&person->uri);
        return nullptr;
    }
    return person;
}

RuxPerson* RuxPersonAssign(RuxPerson* person, const RuxPerson* other)
{
    if (!RuxUriAssign(&person->uri, &other->uri) || !RuxStringAssign(&person->name, &other->name) ||
        !RuxVector_RuxSourceAssign(&person->sources, &other->sources))
        return nullptr;
    return person;
}

void RuxPersonDestruct(RuxPerson* person)
{
    RuxVector_RuxSourceDestruct(&person->sources);
    RuxStringDestruct(&person->name);
    RuxUriDestruct(&person->uri);
}

bool RuxPersonSwap(RuxPerson* a, RuxPerson* b)
{
    return RuxUriSwap(&a->uri, &b->uri) && RuxStringSwap(&a->name, &b->name) &&
           RuxVector_RuxSourceSwap(&a->sources, &b->sources);
}

bool RuxPersonEqual(const RuxPerson* a, const RuxPerson* b)
{
    return RuxUriEqual(&a->uri, &b->uri);
}

bool RuxPersonLess(const RuxPerson*, const RuxPerson*)
{
    RUX_ASSERT(RUX_FALSE);
    return false;
}

const RuxUri* RuxPersonGetUri(const RuxPerson* person)
{
    return &person->uri;
}
bool RuxPersonSetUri(RuxPerson* person, const RuxUri* uri)
{
    return RuxUriAssign(&person->uri, uri) != nullptr;
}
const char* RuxPersonGetNameCStr(const RuxPerson* person)
{
    return RuxStringCStr(&person->name);
}
const RuxString* RuxPersonSetNameCStr(RuxPerson* person, const char* name)
{
    return RuxStringAssignCStr(&person->name, name);
}
const RuxString* RuxPersonSetName(RuxPerson* person, const RuxString* name)
{
    return RuxStringAssign(&person->name, name);
}
const RuxVector_RuxSource* RuxPersonGetSources(const RuxPerson* person)
{
    return &person->sources;
}

bool RuxPersonSetSources(RuxPerson* person, const RuxSource* sources, size_t count)
{
    RuxVector_RuxSourceClear(&person->sources);
    for (size_t i = 0; i < count; ++i)
        if (!RuxVector_RuxSourcePushBack(&person->sources, &sources[i]))
            return false;
    return true;
}

bool RuxPersonAssignSources(RuxPerson* person, const RuxVector_RuxSource* sources)
{
    return RuxVector_RuxSourceAssign(&person->sources, sources) != nullptr;
}

bool RuxPersonAddSource(RuxPerson* person, const RuxSource* source)
{
    return RuxVector_RuxSourcePushBack(&person->sources, source);
}

size_t RuxPersonRemoveSource(RuxPerson* person, uint32_t sourceId)
{
    for (RuxSource* s = person->sources.begin; s != person->sources.end; ++s)
    {
        if (s->id == sourceId)
        {
            RuxVector_RuxSourceErase(&person->sources, s);
            break;
        }
    }
    return RuxVector_RuxSourceSize(&person->sources);
}

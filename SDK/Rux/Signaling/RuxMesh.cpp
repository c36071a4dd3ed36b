#include "RuxMesh.h"

#include "RuxAssert.h"

RuxMeshMember* RuxMeshMemberConstruct(RuxMeshMember* mm, const RuxString* id,
                                      const RuxVector_RuxString* uris, const RuxString* name,
                                      RuxAllocator* allocator)
{
    if (uris ? !RuxVector_RuxStringConstructCopy(&mm->uris, uris)
             : !RuxVector_RuxStringConstructDefault(&mm->uris, allocator))
        return nullptr;
    if (!RuxStringConstructCopy(&mm->id, id))
    {
        RuxVector_RuxStringDestruct(&mm->uris);
        return nullptr;
    }
    if (name ? !RuxStringConstructCopy(&mm->name, name)
             : !RuxStringConstructDefault(&mm->name, allocator))
    {
        RuxStringDestruct(&mm->id);
        RuxVector_RuxStringDestruct(&mm->uris);
        return nullptr;
    }
    return mm;
}

RuxMeshMember* RuxMeshMemberConstructCopy(RuxMeshMember* mm, const RuxMeshMember* other)
{
    return RuxMeshMemberConstruct(mm, &other->id, &other->uris, &other->name,
                                  RuxStringGetAllocator(&other->name));
}

RuxMeshMember* RuxMeshMemberAssign(RuxMeshMember* mm, const RuxMeshMember* other)
{
    if (!RuxVector_RuxStringAssign(&mm->uris, &other->uris) ||
        !RuxStringAssign(&mm->id, &other->id) || !RuxStringAssign(&mm->name, &other->name))
        return nullptr;
    return mm;
}

void RuxMeshMemberDestruct(RuxMeshMember* mm)
{
    RuxStringDestruct(&mm->name);
    RuxStringDestruct(&mm->id);
    RuxVector_RuxStringDestruct(&mm->uris);
}

bool RuxMeshMemberSwap(RuxMeshMember* a, RuxMeshMember* b)
{
    return RuxStringSwap(&a->id, &b->id) && RuxVector_RuxStringSwap(&a->uris, &b->uris) &&
           RuxStringSwap(&a->name, &b->name);
}

bool RuxMeshMemberEqual(const RuxMeshMember* a, const RuxMeshMember* b)
{
    return RuxVector_RuxStringEqual(&a->uris, &b->uris) && RuxStringEqual(&a->id, &b->id) &&
           RuxStringEqual(&a->name, &b->name);
}

bool RuxMeshMemberLess(const RuxMeshMember*, const RuxMeshMember*)
{
    RUX_ASSERT(RUX_FALSE);
    return false;
}

const RuxString* RuxMeshMemberGetId(const RuxMeshMember* mm)
{
    RUX_ASSERT(mm);
    return &mm->id;
}
const char* RuxMeshMemberGetIdCStr(const RuxMeshMember* mm)
{
    RUX_ASSERT(mm);
    return RuxStringCStr(&mm->id);
}
const RuxString* RuxMeshMemberGetName(const RuxMeshMember* mm)
{
    RUX_ASSERT(mm);
    return &mm->name;
}
const char* RuxMeshMemberGetNameCStr(const RuxMeshMember* mm)
{
    RUX_ASSERT(mm);
    return RuxStringCStr(&mm->name);
}
const RuxVector_RuxString* RuxMeshMemberGetUris(const RuxMeshMember* mm)
{
    RUX_ASSERT(mm);
    return RuxVector_RuxStringEmpty(&mm->uris) ? nullptr : &mm->uris;
}
bool RuxMeshMemberSetName(RuxMeshMember* mm, const RuxString* name)
{
    return RuxStringAssign(&mm->name, name) != nullptr;
}

namespace
{
RuxMesh* ConstructEmptyParts(RuxMesh* m, RuxAllocator* allocator)
{
    RuxStringConstructDefault(&m->gateway, allocator);
    RuxVector_RuxMeshMemberConstructDefault(&m->members, allocator);
    RuxVector_RuxStringConstructDefault(&m->removedMemberIds, allocator);
    m->hasGateway = false;
    m->hasMembers = false;
    m->hasRemovedMemberIds = false;
    m->sequence = 0;
    m->allocator = allocator;
    return m;
}
}  // namespace

RuxMesh* RuxMeshConstruct(RuxMesh* m, const RuxString* meshId, RuxAllocator* allocator)
{
    if (!RuxStringConstructCStrLen(&m->meshId, RuxStringData(meshId), RuxStringLength(meshId),
                                   allocator))
        return nullptr;
    return ConstructEmptyParts(m, allocator);
}

RuxMesh* RuxMeshConstructCStr(RuxMesh* m, const char* meshId, RuxAllocator* allocator)
{
    if (!RuxStringConstructCStr(&m->meshId, meshId, allocator))
        return nullptr;
    return ConstructEmptyParts(m, allocator);
}

RuxMesh* RuxMeshConstructCopy(RuxMesh* m, const RuxMesh* other)
{
    if (!RuxStringConstructCopy(&m->meshId, &other->meshId))
        return nullptr;
    if (!RuxStringConstructCopy(&m->gateway, &other->gateway))
    {
        RuxStringDestruct(&m->meshId);
        return nullptr;
    }
    if (!RuxVector_RuxMeshMemberConstructCopy(&m->members, &other->members))
    {
        RuxStringDestruct(&m->gateway);
        RuxStringDestruct(&m->meshId);
        return nullptr;
    }
    if (!RuxVector_RuxStringConstructCopy(&m->removedMemberIds, &other->removedMemberIds))
    {
        RuxVector_RuxMeshMemberDestruct(&m->members);
        RuxStringDestruct(&m->gateway);
        RuxStringDestruct(&m->meshId);
        return nullptr;
    }
    m->hasGateway = other->hasGateway;
    m->hasMembers = other->hasMembers;
    m->hasRemovedMemberIds = other->hasRemovedMemberIds;
    m->sequence = other->sequence;
    m->allocator = other->allocator;
    return m;
}

RuxMesh* RuxMeshAssign(RuxMesh* m, const RuxMesh* other)
{
    if (m == other)
        return m;
    if (!RuxStringAssign(&m->meshId, &other->meshId))
        return nullptr;
    m->hasGateway = other->hasGateway;
    if (other->hasGateway && !RuxStringAssign(&m->gateway, &other->gateway))
        return nullptr;
    m->hasMembers = other->hasMembers;
    if (other->hasMembers && !RuxVector_RuxMeshMemberAssign(&m->members, &other->members))
        return nullptr;
    m->hasRemovedMemberIds = other->hasRemovedMemberIds;
    if (other->hasRemovedMemberIds &&
        !RuxVector_RuxStringAssign(&m->removedMemberIds, &other->removedMemberIds))
        return nullptr;
    m->sequence = other->sequence;
    m->allocator = other->allocator;
    return m;
}

void RuxMeshDestruct(RuxMesh* m)
{
    RuxVector_RuxStringDestruct(&m->removedMemberIds);
    RuxVector_RuxMeshMemberDestruct(&m->members);
    RuxStringDestruct(&m->gateway);
    RuxStringDestruct(&m->meshId);
}

bool RuxMeshSwap(RuxMesh* a, RuxMesh* b)
{
    const RuxMesh t = *a;
    *a = *b;
    *b = t;
    return true;
}

bool RuxMeshEqual(const RuxMesh* a, const RuxMesh* b)
{
    if (!RuxStringEqual(&a->meshId, &b->meshId) || a->hasGateway != b->hasGateway ||
        a->hasMembers != b->hasMembers || a->hasRemovedMemberIds != b->hasRemovedMemberIds ||
        a->allocator != b->allocator)
        return false;
    if (a->hasGateway && !RuxStringEqual(&a->gateway, &b->gateway))
        return false;
    if (a->hasMembers && !RuxVector_RuxMeshMemberEqual(&a->members, &b->members))
        return false;
    return !a->hasRemovedMemberIds ||
           RuxVector_RuxStringEqual(&a->removedMemberIds, &b->removedMemberIds);
}

bool RuxMeshLess(const RuxMesh*, const RuxMesh*)
{
    RUX_ASSERT(RUX_FALSE);
    return false;
}

const RuxString* RuxMeshGetMeshId(const RuxMesh* m)
{
    RUX_ASSERT(m);
    return &m->meshId;
}
const char* RuxMeshGetMeshIdCStr(const RuxMesh* m)
{
    RUX_ASSERT(m);
    return RuxStringCStr(&m->meshId);
}
const RuxString* RuxMeshGetGateway(const RuxMesh* m)
{
    RUX_ASSERT(m);
    return m->hasGateway ? &m->gateway : nullptr;
}
const char* RuxMeshGetGatewayCStr(const RuxMesh* m)
{
    RUX_ASSERT(m);
    return m->hasGateway ? RuxStringCStr(&m->gateway) : nullptr;
}

bool RuxMeshSetGateway(RuxMesh* m, const char* gateway)
{
    if (!gateway)
    {
        RuxStringClear(&m->gateway);
        m->hasGateway = false;
        return true;
    }
    if (!RuxStringAssignCStr(&m->gateway, gateway))
        return false;
    m->hasGateway = true;
    return true;
}

bool RuxMeshSetMembers(RuxMesh* m, const RuxVector_RuxMeshMember* members,
                       const RuxVector_RuxString* removedIds)
{
    bool done = true;
    if (!members)
    {
        RuxVector_RuxMeshMemberClear(&m->members);
        m->hasMembers = false;
    }
    else if (RuxVector_RuxMeshMemberAssign(&m->members, members))
        m->hasMembers = true;
    else
        done = false;
    if (!removedIds)
    {
        RuxVector_RuxStringClear(&m->removedMemberIds);
        m->hasRemovedMemberIds = false;
    }
    else if (RuxVector_RuxStringAssign(&m->removedMemberIds, removedIds))
        m->hasRemovedMemberIds = true;
    else
        done = false;
    return done;
}

const RuxVector_RuxMeshMember* RuxMeshGetMembers(const RuxMesh* m)
{
    return m->hasMembers ? &m->members : nullptr;
}
const RuxVector_RuxString* RuxMeshGetRemovedMemberIds(const RuxMesh* m)
{
    return m->hasRemovedMemberIds ? &m->removedMemberIds : nullptr;
}
RuxAllocator* RuxMeshGetAllocator(const RuxMesh* m)
{
    return m->allocator;
}
uint64_t RuxMeshIncrementSequence(RuxMesh* m)
{
    return ++m->sequence;
}

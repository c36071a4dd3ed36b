#pragma once
// The foci of a conference joined into a mesh. RuxMeshMember is one focus (its identifier, the
// URIs under which it is reached, a display name); RuxMesh is one mesh (identifier, optional
// gateway, optional member list and, in change reports, optional list of identifiers of members
// that left). An absent optional part still holds a constructed value, so it can be assigned at
// any time; getters report it as null and equality looks only at present parts. Plain values, not
// locked. Construction and copies fail only when memory runs out; they answer null and undo what
// they had built.

#include "RuxString.h"
#include "RuxValueOps.h"
#include "RuxVector.h"

struct RuxMeshMember
{
    RuxString id;
    RuxVector_RuxString uris;
    RuxString name;
};

// uris and name may be null (none, an empty name with the allocator). String copies keep the
// allocator of the string they copy.
RuxMeshMember* RuxMeshMemberConstruct(RuxMeshMember* mm, const RuxString* id,
                                      const RuxVector_RuxString* uris, const RuxString* name,
                                      RuxAllocator* allocator);
RuxMeshMember* RuxMeshMemberConstructCopy(RuxMeshMember* mm, const RuxMeshMember* other);
RuxMeshMember* RuxMeshMemberAssign(RuxMeshMember* mm, const RuxMeshMember* other);
void RuxMeshMemberDestruct(RuxMeshMember* mm);
bool RuxMeshMemberSwap(RuxMeshMember* a, RuxMeshMember* b);
// URIs in order, identifiers and names, byte for byte.
bool RuxMeshMemberEqual(const RuxMeshMember* a, const RuxMeshMember* b);
// Members have no order: calling this fails the assertion "RUX_FALSE".
bool RuxMeshMemberLess(const RuxMeshMember* a, const RuxMeshMember* b);

// The getters assert "mm".
const RuxString* RuxMeshMemberGetId(const RuxMeshMember* mm);
const char* RuxMeshMemberGetIdCStr(const RuxMeshMember* mm);
const RuxString* RuxMeshMemberGetName(const RuxMeshMember* mm);
const char* RuxMeshMemberGetNameCStr(const RuxMeshMember* mm);
// Null when the member has no URI.
const RuxVector_RuxString* RuxMeshMemberGetUris(const RuxMeshMember* mm);
bool RuxMeshMemberSetName(RuxMeshMember* mm, const RuxString* name);

RUX_VALUE_OPS(RuxMeshMember);
RUX_VECTOR_INSTANCE(RuxMeshMember);

struct RuxMesh
{
    RuxString meshId;
    RuxString gateway;
    bool hasGateway;
    RuxVector_RuxMeshMember members;
    bool hasMembers;
    RuxVector_RuxString removedMemberIds;
    bool hasRemovedMemberIds;
    uint64_t sequence;
    RuxAllocator* allocator;
};

// Nothing optional present, sequence 0.
RuxMesh* RuxMeshConstruct(RuxMesh* m, const RuxString* meshId, RuxAllocator* allocator);
RuxMesh* RuxMeshConstructCStr(RuxMesh* m, const char* meshId, RuxAllocator* allocator);
// Every member, absent optional values included.
RuxMesh* RuxMeshConstructCopy(RuxMesh* m, const RuxMesh* other);
// Optional values are assigned only where present in other; an absent one keeps its old value.
RuxMesh* RuxMeshAssign(RuxMesh* m, const RuxMesh* other);
void RuxMeshDestruct(RuxMesh* m);
bool RuxMeshSwap(RuxMesh* a, RuxMesh* b);
// Identifiers, presence flags, present parts and the allocator; not the sequence.
bool RuxMeshEqual(const RuxMesh* a, const RuxMesh* b);
// Meshes have no order: calling this fails the assertion "RUX_FALSE".
bool RuxMeshLess(const RuxMesh* a, const RuxMesh* b);

// The getters assert "m".
const RuxString* RuxMeshGetMeshId(const RuxMesh* m);
const char* RuxMeshGetMeshIdCStr(const RuxMesh* m);
// Null while absent.
const RuxString* RuxMeshGetGateway(const RuxMesh* m);
const char* RuxMeshGetGatewayCStr(const RuxMesh* m);
// Null clears the gateway. False only when the assignment fails (the flag then stays).
bool RuxMeshSetGateway(RuxMesh* m, const char* gateway);
// Each may be null, which clears that list. False when an assignment fails.
bool RuxMeshSetMembers(RuxMesh* m, const RuxVector_RuxMeshMember* members,
                       const RuxVector_RuxString* removedIds);
// Null while absent.
const RuxVector_RuxMeshMember* RuxMeshGetMembers(const RuxMesh* m);
const RuxVector_RuxString* RuxMeshGetRemovedMemberIds(const RuxMesh* m);
RuxAllocator* RuxMeshGetAllocator(const RuxMesh* m);
// The new value.
uint64_t RuxMeshIncrementSequence(RuxMesh* m);

RUX_VALUE_OPS(RuxMesh);
RUX_VECTOR_INSTANCE(RuxMesh);

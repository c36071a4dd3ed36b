#pragma once
// Constructors of the attribute records inside the event packages' records, for code that builds
// an attribute record on its own before placing it (the source of a participant, the root of a
// mesh package). Optional attributes start absent; required text attributes are copies made with
// the given allocator. Destruct releases what is held; ConstructCopy and Assign give null when a
// text cannot be copied (Assign then leaves the target destructible).

#include "RuxMeshPackage.h"
#include "RuxParticipantPackage.h"

// id and type set, nothing else. Null when the type cannot be copied.
RuxPartPkgSourceAttributes_* RuxPartPkgSourceAttributesConstruct(
    RuxPartPkgSourceAttributes_* attributes, RuxUint id, const char* type, RuxAllocator* allocator);
// id 0 and an empty type.
RuxPartPkgSourceAttributes_* RuxPartPkgSourceAttributesConstructDefault(
    RuxPartPkgSourceAttributes_* attributes, RuxAllocator* allocator);
RuxPartPkgSourceAttributes_* RuxPartPkgSourceAttributesConstructCopy(
    RuxPartPkgSourceAttributes_* attributes, const RuxPartPkgSourceAttributes_* source);
RuxPartPkgSourceAttributes_* RuxPartPkgSourceAttributesAssign(
    RuxPartPkgSourceAttributes_* attributes, const RuxPartPkgSourceAttributes_* source);
void RuxPartPkgSourceAttributesDestruct(RuxPartPkgSourceAttributes_* attributes);

// status set; version, seqNo and unparsedAttr absent.
RuxMeshPkgMeshPackageAttributes_* RuxMeshPkgMeshPackageAttributesConstruct(
    RuxMeshPkgMeshPackageAttributes_* attributes, RuxMeshPkgMeshPackageStatus status,
    RuxAllocator* allocator);
void RuxMeshPkgMeshPackageAttributesDestruct(RuxMeshPkgMeshPackageAttributes_* attributes);

#pragma once
// A participant of a conference as the signaling model sees it: who it is (a URI), how it is shown
// (a display name) and the media sources it offers, in the order received. Two persons with equal
// URIs are the same person, whatever their names and sources. The person has no allocator of its
// own: URI, name and source vector each keep theirs. Plain value, not locked.

#include "RuxSource.h"
#include "RuxUri.h"

struct RuxPerson
{
    RuxUri uri;
    RuxString name;
    RuxVector_RuxSource sources;
};

// Copies the URI, builds the name from the text (null: empty) and an empty source vector with the
// allocator. Null (nothing left allocated) when a step fails.
RuxPerson* RuxPersonConstruct(RuxPerson* person, const RuxUri* uri, const char* name,
                              RuxAllocator* allocator);
RuxPerson* RuxPersonConstructCopy(RuxPerson* person, const RuxPerson* other);
// Null when a copy fails.
RuxPerson* RuxPersonAssign(RuxPerson* person, const RuxPerson* other);
void RuxPersonDestruct(RuxPerson* person);
bool RuxPersonSwap(RuxPerson* a, RuxPerson* b);
// By URI only (RuxUriEqual: scheme and host without regard to case, user exactly).
bool RuxPersonEqual(const RuxPerson* a, const RuxPerson* b);
// Persons have no order: calling this fails the assertion "RUX_FALSE".
bool RuxPersonLess(const RuxPerson* a, const RuxPerson* b);

const RuxUri* RuxPersonGetUri(const RuxPerson* person);
bool RuxPersonSetUri(RuxPerson* person, const RuxUri* uri);
// An empty text when there is no name; never null.
const char* RuxPersonGetNameCStr(const RuxPerson* person);
// The name, or null on failure.
const RuxString* RuxPersonSetNameCStr(RuxPerson* person, const char* name);
const RuxString* RuxPersonSetName(RuxPerson* person, const RuxString* name);
// Never null; may be empty.
const RuxVector_RuxSource* RuxPersonGetSources(const RuxPerson* person);
// Replaces the sources by copies of the count sources of the array, in order. False when an
// insertion fails.
bool RuxPersonSetSources(RuxPerson* person, const RuxSource* sources, size_t count);
bool RuxPersonAssignSources(RuxPerson* person, const RuxVector_RuxSource* sources);
bool RuxPersonAddSource(RuxPerson* person, const RuxSource* source);
// Erases the first source with this id, if any; answers the number of sources left.
size_t RuxPersonRemoveSource(RuxPerson* person, uint32_t sourceId);

RUX_VALUE_OPS(RuxPerson);
RUX_VECTOR_INSTANCE(RuxPerson);

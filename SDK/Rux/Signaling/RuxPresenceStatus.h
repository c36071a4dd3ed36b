#pragma once
// The presence of one entity, independent of the protocol that carries it: the entity's URI as
// text, its contacts (each one way of reaching it: open or closed, an address with a priority,
// notes, an identifier and a time stamp) and notes about the entity as a whole. Plain values, not
// locked; every member is built with the allocator the object was constructed with. Construct,
// ConstructCopy and Assign answer null when a copy cannot be made (nothing is then left held).
// Less answers false: presence has no order.

#include "RuxPresencePackage.h"
#include "RuxString.h"
#include "RuxValueOps.h"
#include "RuxVector.h"

// Note languages: English is written as the language tag "en"; any other code states none.
#define RUX_PRESENCE_LANGUAGE_NONE 0
#define RUX_PRESENCE_LANGUAGE_ENGLISH 1

struct RuxPresenceAddress
{
    RuxString uri;
    uint32_t priority;
};

struct RuxPresenceNote
{
    RuxString text;
    int32_t language;
};

RuxPresenceAddress* RuxPresenceAddressConstruct(RuxPresenceAddress* a, const char* uri,
                                                uint32_t priority, RuxAllocator* allocator);
RuxPresenceAddress* RuxPresenceAddressConstructCopy(RuxPresenceAddress* a,
                                                    const RuxPresenceAddress* other);
RuxPresenceAddress* RuxPresenceAddressAssign(RuxPresenceAddress* a,
                                             const RuxPresenceAddress* other);
void RuxPresenceAddressDestruct(RuxPresenceAddress* a);
bool RuxPresenceAddressSwap(RuxPresenceAddress* a, RuxPresenceAddress* b);
bool RuxPresenceAddressEqual(const RuxPresenceAddress* a, const RuxPresenceAddress* b);
bool RuxPresenceAddressLess(const RuxPresenceAddress* a, const RuxPresenceAddress* b);
RUX_VALUE_OPS(RuxPresenceAddress);

RuxPresenceNote* RuxPresenceNoteConstruct(RuxPresenceNote* n, const char* text, int32_t language,
                                          RuxAllocator* allocator);
RuxPresenceNote* RuxPresenceNoteConstructCopy(RuxPresenceNote* n, const RuxPresenceNote* other);
RuxPresenceNote* RuxPresenceNoteAssign(RuxPresenceNote* n, const RuxPresenceNote* other);
void RuxPresenceNoteDestruct(RuxPresenceNote* n);
bool RuxPresenceNoteSwap(RuxPresenceNote* a, RuxPresenceNote* b);
bool RuxPresenceNoteEqual(const RuxPresenceNote* a, const RuxPresenceNote* b);
bool RuxPresenceNoteLess(const RuxPresenceNote* a, const RuxPresenceNote* b);
RUX_VALUE_OPS(RuxPresenceNote);
RUX_VECTOR_INSTANCE(RuxPresenceNote);

struct RuxPresenceContact
{
    bool open;
    RuxPresenceAddress address;
    RuxVector_RuxPresenceNote notes;
    RuxString timestamp;  // empty when unknown
    RuxString id;
};

// Copies address and notes (notes may be null: none); timestamp null gives an empty one.
RuxPresenceContact* RuxPresenceContactConstruct(RuxPresenceContact* c, bool open,
                                                const RuxPresenceAddress* address,
                                                const RuxVector_RuxPresenceNote* notes,
                                                const char* id, const char* timestamp,
                                                RuxAllocator* allocator);
RuxPresenceContact* RuxPresenceContactConstructCopy(RuxPresenceContact* c,
                                                    const RuxPresenceContact* other);
RuxPresenceContact* RuxPresenceContactAssign(RuxPresenceContact* c,
                                             const RuxPresenceContact* other);
void RuxPresenceContactDestruct(RuxPresenceContact* c);
bool RuxPresenceContactSwap(RuxPresenceContact* a, RuxPresenceContact* b);
bool RuxPresenceContactEqual(const RuxPresenceContact* a, const RuxPresenceContact* b);
bool RuxPresenceContactLess(const RuxPresenceContact* a, const RuxPresenceContact* b);
RUX_VALUE_OPS(RuxPresenceContact);
RUX_VECTOR_INSTANCE(RuxPresenceContact);

struct RuxPresenceStatus
{
    RuxVector_RuxPresenceContact contacts;
    RuxVector_RuxPresenceNote notes;
    RuxString entity;
    RuxAllocator* allocator;
};

// Empty entity, no contact, no note.
RuxPresenceStatus* RuxPresenceStatusConstruct(RuxPresenceStatus* s, RuxAllocator* allocator);
RuxPresenceStatus* RuxPresenceStatusConstructCopy(RuxPresenceStatus* s,
                                                  const RuxPresenceStatus* other);
// Copies the allocator too.
RuxPresenceStatus* RuxPresenceStatusAssign(RuxPresenceStatus* s, const RuxPresenceStatus* other);
void RuxPresenceStatusDestruct(RuxPresenceStatus* s);
bool RuxPresenceStatusSwap(RuxPresenceStatus* a, RuxPresenceStatus* b);
// Every member, and the same allocator.
bool RuxPresenceStatusEqual(const RuxPresenceStatus* a, const RuxPresenceStatus* b);
bool RuxPresenceStatusLess(const RuxPresenceStatus* a, const RuxPresenceStatus* b);
RUX_VALUE_OPS(RuxPresenceStatus);

const char* RuxPresenceStatusGetEntityCStr(const RuxPresenceStatus* s);
const RuxVector_RuxPresenceContact* RuxPresenceStatusGetContacts(const RuxPresenceStatus* s);
// Appends a contact with one note per text (count of them, all in language) and an empty time
// stamp. Null, the status unchanged, when anything fails.
RuxPresenceStatus* RuxPresenceStatusAddContact(RuxPresenceStatus* s, const char* id, bool open,
                                               const char* uri, uint32_t priority,
                                               const char* const* noteTexts, size_t noteCount,
                                               int32_t language);
RuxPresenceStatus* RuxPresenceStatusAddNoteCStr(RuxPresenceStatus* s, const char* text,
                                                int32_t language);

// The presence document of a status about to be published (presence default-constructed by the
// caller). Every tuple gets the same time stamp, the local time now as "YYYY-MM-DD hh:mm:ss.mmm",
// which is also stored into each contact of status. True.
bool RuxPresenceStatusToPackage(RuxPresenceStatus* status, RuxPresencePackagePresence* presence);
// As above with the time stamp given.
bool RuxPresenceStatusToPackageAt(RuxPresenceStatus* status, RuxPresencePackagePresence* presence,
                                  const char* timestamp);
// A received presence document into status (constructed by the caller). Every tuple becomes a
// contact, with or without notes; a tuple without basic is closed, one without contact gets an
// empty address with priority 0, a note's language is English only for "en" exactly. True unless
// memory runs out.
bool RuxPresenceStatusFromPackage(RuxPresenceStatus* status,
                                  const RuxPresencePackagePresence* presence);

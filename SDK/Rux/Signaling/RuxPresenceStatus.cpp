#include "RuxPresenceStatus.h"

#include <utility>

#include "RuxTime.h"

namespace
{
template <typename T>
bool SwapBytes(T* a, T* b)
{
    std::swap(*a, *b);
    return true;
}

template <typename V>
bool VectorEqual(const V* a, const V* b)
{
    return RuxVectorEqual(a, b);
}
}  // namespace

// ---- Address ----

RuxPresenceAddress* RuxPresenceAddressConstruct(RuxPresenceAddress* a, const char* uri,
                                                uint32_t priority, RuxAllocator* allocator)
{
    if (!RuxStringConstructCStr(&a->uri, uri ? uri : "", allocator))
        return nullptr;
    a->priority = priority;
    return a;
}
RuxPresenceAddress* RuxPresenceAddressConstructCopy(RuxPresenceAddress* a,
                                                    const RuxPresenceAddress* other)
{
    if (!RuxStringConstructCopy(&a->uri, &other->uri))
        return nullptr;
    a->priority = other->priority;
    return a;
}
RuxPresenceAddress* RuxPresenceAddressAssign(RuxPresenceAddress* a, const RuxPresenceAddress* other)
{
    if (!RuxStringAssign(&a->uri, &other->uri))
        return nullptr;
    a->priority = other->priority;
    return a;
}
void RuxPresenceAddressDestruct(RuxPresenceAddress* a)
{
    RuxStringDestruct(&a->uri);
}
bool RuxPresenceAddressSwap(RuxPresenceAddress* a, RuxPresenceAddress* b)
{
    return SwapBytes(a, b);
}
bool RuxPresenceAddressEqual(const RuxPresenceAddress* a, const RuxPresenceAddress* b)
{
    return a->priority == b->priority && RuxStringEqual(&a->uri, &b->uri);
}
bool RuxPresenceAddressLess(const RuxPresenceAddress*, const RuxPresenceAddress*)
{
    return false;
}

// ---- Note ----

RuxPresenceNote* RuxPresenceNoteConstruct(RuxPresenceNote* n, const char* text, int32_t language,
                                          RuxAllocator* allocator)
{
    if (!RuxStringConstructCStr(&n->text, text ? text : "", allocator))
        return nullptr;
    n->language = language;
    return n;
}
RuxPresenceNote* RuxPresenceNoteConstructCopy(RuxPresenceNote* n, const RuxPresenceNote* other)
{
    if (!RuxStringConstructCopy(&n->text, &other->text))
        return nullptr;
    n->language = other->language;
    return n;
}
RuxPresenceNote* RuxPresenceNoteAssign(RuxPresenceNote* n, const RuxPresenceNote* other)
{
    if (!RuxStringAssign(&n->text, &other->text))
        return nullptr;
    n->language = other->language;
    return n;
}
void RuxPresenceNoteDestruct(RuxPresenceNote* n)
{
    RuxStringDestruct(&n->text);
}
bool RuxPresenceNoteSwap(RuxPresenceNote* a, RuxPresenceNote* b)
{
    return SwapBytes(a, b);
}
bool RuxPresenceNoteEqual(const RuxPresenceNote* a, const RuxPresenceNote* b)
{
    return a->language == b->language && RuxStringEqual(&a->text, &b->text);
}
bool RuxPresenceNoteLess(const RuxPresenceNote*, const RuxPresenceNote*)
{
    return false;
}

// ---- Contact ----

RuxPresenceContact* RuxPresenceContactConstruct(RuxPresenceContact* c, bool open,
                                                const RuxPresenceAddress* address,
                                                const RuxVector_RuxPresenceNote* notes,
                                                const char* id, const char* timestamp,
                                                RuxAllocator* allocator)
{
    c->open = open;
    if (!RuxPresenceAddressConstructCopy(&c->address, address))
        return nullptr;
    RuxVector_RuxPresenceNoteConstructDefault(&c->notes, allocator);
    RuxStringConstructDefault(&c->timestamp, allocator);
    RuxStringConstructDefault(&c->id, allocator);
    if ((notes && !RuxVector_RuxPresenceNoteAssign(&c->notes, notes)) ||
        !RuxStringAssignCStr(&c->id, id ? id : "") ||
        (timestamp && !RuxStringAssignCStr(&c->timestamp, timestamp)))
    {
        RuxPresenceContactDestruct(c);
        return nullptr;
    }
    return c;
}
RuxPresenceContact* RuxPresenceContactConstructCopy(RuxPresenceContact* c,
                                                    const RuxPresenceContact* other)
{
    if (!RuxPresenceContactConstruct(c, other->open, &other->address, &other->notes, "", nullptr,
                                     RuxStringGetAllocator(&other->id)))
        return nullptr;
    if (RuxStringAssign(&c->id, &other->id) && RuxStringAssign(&c->timestamp, &other->timestamp))
        return c;
    RuxPresenceContactDestruct(c);
    return nullptr;
}
RuxPresenceContact* RuxPresenceContactAssign(RuxPresenceContact* c, const RuxPresenceContact* other)
{
    if (c == other)
        return c;
    RuxPresenceContact copy;
    if (!RuxPresenceContactConstructCopy(&copy, other))
        return nullptr;
    SwapBytes(c, &copy);
    RuxPresenceContactDestruct(&copy);
    return c;
}
void RuxPresenceContactDestruct(RuxPresenceContact* c)
{
    RuxStringDestruct(&c->id);
    RuxStringDestruct(&c->timestamp);
    RuxVector_RuxPresenceNoteDestruct(&c->notes);
    RuxPresenceAddressDestruct(&c->address);
}
bool RuxPresenceContactSwap(RuxPresenceContact* a, RuxPresenceContact* b)
{
    return SwapBytes(a, b);
}
bool RuxPresenceContactEqual(const RuxPresenceContact* a, const RuxPresenceContact* b)
{
    return a->open == b->open && RuxPresenceAddressEqual(&a->address, &b->address) &&
           VectorEqual(&a->notes, &b->notes) && RuxStringEqual(&a->timestamp, &b->timestamp) &&
           RuxStringEqual(&a->id, &b->id);
}
bool RuxPresenceContactLess(const RuxPresenceContact*, const RuxPresenceContact*)
{
    return false;
}

// ---- Status ----

RuxPresenceStatus* RuxPresenceStatusConstruct(RuxPresenceStatus* s, RuxAllocator* allocator)
{
    RuxVector_RuxPresenceContactConstructDefault(&s->contacts, allocator);
    RuxVector_RuxPresenceNoteConstructDefault(&s->notes, allocator);
    RuxStringConstructDefault(&s->entity, allocator);
    s->allocator = allocator;
    return s;
}
RuxPresenceStatus* RuxPresenceStatusConstructCopy(RuxPresenceStatus* s,
                                                  const RuxPresenceStatus* other)
{
    RuxPresenceStatusConstruct(s, other->allocator);
    if (RuxPresenceStatusAssign(s, other))
        return s;
    RuxPresenceStatusDestruct(s);
    return nullptr;
}
RuxPresenceStatus* RuxPresenceStatusAssign(RuxPresenceStatus* s, const RuxPresenceStatus* other)
{
    if (s == other)
        return s;
    if (!RuxVector_RuxPresenceContactAssign(&s->contacts, &other->contacts) ||
        !RuxVector_RuxPresenceNoteAssign(&s->notes, &other->notes) ||
        !RuxStringAssign(&s->entity, &other->entity))
        return nullptr;
    s->allocator = other->allocator;
    return s;
}
void RuxPresenceStatusDestruct(RuxPresenceStatus* s)
{
    RuxStringDestruct(&s->entity);
    RuxVector_RuxPresenceNoteDestruct(&s->notes);
    RuxVector_RuxPresenceContactDestruct(&s->contacts);
}
bool RuxPresenceStatusSwap(RuxPresenceStatus* a, RuxPresenceStatus* b)
{
    return SwapBytes(a, b);
}
bool RuxPresenceStatusEqual(const RuxPresenceStatus* a, const RuxPresenceStatus* b)
{
    return a->allocator == b->allocator && RuxStringEqual(&a->entity, &b->entity) &&
           VectorEqual(&a->contacts, &b->contacts) && VectorEqual(&a->notes, &b->notes);
}
bool RuxPresenceStatusLess(const RuxPresenceStatus*, const RuxPresenceStatus*)
{
    return false;
}

const char* RuxPresenceStatusGetEntityCStr(const RuxPresenceStatus* s)
{
    return s ? RuxStringCStr(&s->entity) : nullptr;
}
const RuxVector_RuxPresenceContact* RuxPresenceStatusGetContacts(const RuxPresenceStatus* s)
{
    return s ? &s->contacts : nullptr;
}

RuxPresenceStatus* RuxPresenceStatusAddContact(RuxPresenceStatus* s, const char* id, bool open,
                                               const char* uri, uint32_t priority,
                                               const char* const* noteTexts, size_t noteCount,
                                               int32_t language)
{
    RuxVector_RuxPresenceNote notes;
    RuxVector_RuxPresenceNoteConstructDefault(&notes, s->allocator);
    bool done = true;
    for (size_t i = 0; done && i < noteCount; ++i)
    {
        RuxPresenceNote note;
        done = RuxPresenceNoteConstruct(&note, noteTexts[i], language, s->allocator) != nullptr;
        if (done)
        {
            done = RuxVector_RuxPresenceNotePushBack(&notes, &note);
            RuxPresenceNoteDestruct(&note);
        }
    }
    RuxPresenceAddress address;
    RuxPresenceContact contact;
    if (done && RuxPresenceAddressConstruct(&address, uri, priority, s->allocator))
    {
        done = RuxPresenceContactConstruct(&contact, open, &address, &notes, id, nullptr,
                                           s->allocator) != nullptr;
        if (done)
        {
            done = RuxVector_RuxPresenceContactPushBack(&s->contacts, &contact);
            RuxPresenceContactDestruct(&contact);
        }
        RuxPresenceAddressDestruct(&address);
    }
    else
        done = false;
    RuxVector_RuxPresenceNoteDestruct(&notes);
    return done ? s : nullptr;
}

RuxPresenceStatus* RuxPresenceStatusAddNoteCStr(RuxPresenceStatus* s, const char* text,
                                                int32_t language)
{
    RuxPresenceNote note;
    if (!RuxPresenceNoteConstruct(&note, text, language, s->allocator))
        return nullptr;
    const bool done = RuxVector_RuxPresenceNotePushBack(&s->notes, &note);
    RuxPresenceNoteDestruct(&note);
    return done ? s : nullptr;
}

// ---- Translation to and from the presence document ----

namespace
{
void NotesToPackage(const RuxVector_RuxPresenceNote* notes, RuxVector_RuxPresencePackageNote* out,
                    RuxAllocator* allocator)
{
    for (const RuxPresenceNote* n = notes->begin; n != notes->end; ++n)
    {
        RuxPresencePackageNote note;
        RuxPresencePackageNoteConstruct(&note, &n->text, allocator);
        if (n->language == RUX_PRESENCE_LANGUAGE_ENGLISH)
            RuxPresencePackageNoteSetLangCStr(&note, "en");
        RuxVector_RuxPresencePackageNotePushBack(out, &note);
        RuxPresencePackageNoteDestruct(&note);
    }
}

bool NotesFromPackage(const RuxVector_RuxPresencePackageNote* notes, RuxVector_RuxPresenceNote* out,
                      RuxAllocator* allocator)
{
    for (const RuxPresencePackageNote* n = notes->begin; n != notes->end; ++n)
    {
        const char* lang = RuxPresencePackageNoteGetLangCStr(n);
        const bool english = lang && RuxStringEqualCStr(RuxPresencePackageNoteGetLang(n), "en");
        RuxPresenceNote note;
        if (!RuxPresenceNoteConstruct(
                &note, RuxPresencePackageNoteGetValueCStr(n),
                english ? RUX_PRESENCE_LANGUAGE_ENGLISH : RUX_PRESENCE_LANGUAGE_NONE, allocator))
            return false;
        const bool pushed = RuxVector_RuxPresenceNotePushBack(out, &note);
        RuxPresenceNoteDestruct(&note);
        if (!pushed)
            return false;
    }
    return true;
}

void AppendTuple(const RuxPresenceContact* c, const RuxString* timestamp,
                 RuxVector_RuxPresencePackageTuple* tuples, RuxAllocator* allocator)
{
    RuxPresencePackageStatus status;
    RuxPresencePackageStatusConstruct(&status, allocator);
    RuxPresencePackageStatusSetBasic(
        &status, c->open ? RUXPRESENCEPACKAGEBASIC_open : RUXPRESENCEPACKAGEBASIC_closed);
    RuxPresencePackageTuple tuple;
    RuxPresencePackageTupleConstruct(&tuple, &status, &c->id, allocator);
    RuxPresencePackageContact contact;
    RuxPresencePackageContactConstruct(&contact, &c->address.uri, allocator);
    RuxPresencePackageContactSetPriority(&contact, c->address.priority);
    RuxPresencePackageTupleSetContact(&tuple, &contact);
    if (!RuxVector_RuxPresenceNoteEmpty(&c->notes))
    {
        RuxVector_RuxPresencePackageNote notes;
        RuxVector_RuxPresencePackageNoteConstructDefault(&notes, allocator);
        NotesToPackage(&c->notes, &notes, allocator);
        RuxPresencePackageTupleSetNote(&tuple, &notes);
        RuxVector_RuxPresencePackageNoteDestruct(&notes);
    }
    RuxPresencePackageTupleSetTimestamp(&tuple, timestamp);
    RuxVector_RuxPresencePackageTuplePushBack(tuples, &tuple);
    RuxPresencePackageContactDestruct(&contact);
    RuxPresencePackageTupleDestruct(&tuple);
    RuxPresencePackageStatusDestruct(&status);
}
}  // namespace

bool RuxPresenceStatusToPackage(RuxPresenceStatus* status, RuxPresencePackagePresence* presence)
{
    char text[32] = "";
    RuxGregorianTime now;
    if (RuxGregorianTimeConstruct(&now, RuxTimeGetCurrentWallTime()))
    {
        RuxGregorianTimeFormat(&now, text, sizeof text);
        RuxGregorianTimeDestruct(&now);
    }
    return RuxPresenceStatusToPackageAt(status, presence, text);
}

bool RuxPresenceStatusToPackageAt(RuxPresenceStatus* status, RuxPresencePackagePresence* presence,
                                  const char* timestamp)
{
    RuxAllocator* allocator = status->allocator;
    RuxPresencePackagePresenceSetEntity(presence, &status->entity);
    if (!RuxVector_RuxPresenceNoteEmpty(&status->notes))
    {
        RuxVector_RuxPresencePackageNote notes;
        RuxVector_RuxPresencePackageNoteConstructDefault(&notes, allocator);
        NotesToPackage(&status->notes, &notes, allocator);
        RuxPresencePackagePresenceSetNote(presence, &notes);
        RuxVector_RuxPresencePackageNoteDestruct(&notes);
    }
    if (RuxVector_RuxPresenceContactEmpty(&status->contacts))
        return true;
    RuxString stamp;
    RuxStringConstructCStr(&stamp, timestamp, allocator);
    RuxVector_RuxPresencePackageTuple tuples;
    RuxVector_RuxPresencePackageTupleConstructDefault(&tuples, allocator);
    for (RuxPresenceContact* c = status->contacts.begin; c != status->contacts.end; ++c)
    {
        RuxStringAssign(&c->timestamp, &stamp);
        AppendTuple(c, &stamp, &tuples, allocator);
    }
    RuxPresencePackagePresenceSetTuple(presence, &tuples);
    RuxVector_RuxPresencePackageTupleDestruct(&tuples);
    RuxStringDestruct(&stamp);
    return true;
}

bool RuxPresenceStatusFromPackage(RuxPresenceStatus* status,
                                  const RuxPresencePackagePresence* presence)
{
    RuxAllocator* allocator = status->allocator;
    if (!RuxStringAssign(&status->entity, RuxPresencePackagePresenceGetEntity(presence)))
        return false;
    if (const RuxVector_RuxPresencePackageNote* notes = RuxPresencePackagePresenceGetNote(presence))
    {
        RuxVector_RuxPresenceNoteClear(&status->notes);
        if (!NotesFromPackage(notes, &status->notes, allocator))
            return false;
    }
    RuxVector_RuxPresenceContact contacts;
    RuxVector_RuxPresenceContactConstructDefault(&contacts, allocator);
    bool done = true;
    const RuxVector_RuxPresencePackageTuple* tuples = RuxPresencePackagePresenceGetTuple(presence);
    for (const RuxPresencePackageTuple* t = tuples ? tuples->begin : nullptr;
         done && tuples && t != tuples->end; ++t)
    {
        // Note-less tuples are contacts too: the system's own publications carry no notes.
        const RuxPresencePackageBasic* basic =
            RuxPresencePackageStatusGetBasic(RuxPresencePackageTupleGetStatus(t));
        const RuxPresencePackageContact* packageContact = RuxPresencePackageTupleGetContact(t);
        const RuxUint* priority =
            packageContact ? RuxPresencePackageContactGetPriority(packageContact) : nullptr;
        RuxPresenceAddress address;
        RuxVector_RuxPresenceNote notes;
        RuxVector_RuxPresenceNoteConstructDefault(&notes, allocator);
        const RuxVector_RuxPresencePackageNote* tupleNotes = RuxPresencePackageTupleGetNote(t);
        done = (!tupleNotes || NotesFromPackage(tupleNotes, &notes, allocator)) &&
               RuxPresenceAddressConstruct(
                   &address,
                   packageContact ? RuxPresencePackageContactGetValueCStr(packageContact) : "",
                   priority ? *priority : 0, allocator);
        if (done)
        {
            RuxPresenceContact contact;
            done = RuxPresenceContactConstruct(
                       &contact, basic && *basic == RUXPRESENCEPACKAGEBASIC_open, &address, &notes,
                       RuxPresencePackageTupleGetIdCStr(t),
                       RuxPresencePackageTupleGetTimestampCStr(t), allocator) != nullptr;
            if (done)
            {
                done = RuxVector_RuxPresenceContactPushBack(&contacts, &contact);
                RuxPresenceContactDestruct(&contact);
            }
            RuxPresenceAddressDestruct(&address);
        }
        RuxVector_RuxPresenceNoteDestruct(&notes);
    }
    if (done)
        RuxVector_RuxPresenceContactSwap(&contacts, &status->contacts);
    RuxVector_RuxPresenceContactDestruct(&contacts);
    return done;
}

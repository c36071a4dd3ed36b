/*
 * Applies add, remove and change items to a table and gathers what took effect in a result list,
 * which Report moves into an outgoing message. RecvdNotify and RecvdPublish walk received items
 * through Add, Remove and Change, EndpointLeft and CascadeLeft drop entries through
 * ClearWithResultList, and EndpointAdded and CascadeAdded list what a newcomer needs. An entry
 * starts out zeroed; Link records its owner and its position in the indexes, and Unlink uses these
 * to take it out again before it is destroyed. Clear is the exception: it destroys the entries
 * first and then empties the indexes.
 */
#pragma once
// The replication core that the camera, recorder and participant tables share. Each table is a
// trait T that says what differs:
//
//   Data, Entry, Items, Item, Change    the table record, its entry, the result list, one read
//                                       message item, the members a change carries
//   kIndexes, kUnique[], kByParticipant, kBySource
//                                       the indexes; index 0 is the key index and hands back the
//                                       holder of a taken key
//   Index(d, i), IndexKey(e, i, key)    an index of the table; the key of e in index i, or null
//                                       when e does not belong there
//   Id(e), KeyGiven(altId, id), MakeKey(key, altId, id)
//                                       the second half of the key (null when AltId alone is the
//                                       key), and the key-index text of an (AltId, id) pair
//   Describe(altId, id)                 how log lines name an entry ("%s, %s" or "%s")
//   kStem, kNoun, kReplaceSeparator, kPublishUnknownLevel
//                                       the stems and levels of the log texts
//   kAppendFirst                        the Add item goes into the result list before linking
//   ResetCounts(d), Count(d, e, sign)   keep the table's counts over linked entries
//   Destroy, LogAdded, AppendAdd, AppendRemove, AppendChange, Apply, ReadItem, NotifyAdd
//                                       entries and items
//   ListRemove, ListSize, GetTable, GetTableFull, MoveTable
//                                       the message layer's operations for this table
//
// Every operation of a table is a thin function over these. Nothing here locks: the owner of a
// table serialises every call. Log lines are only formatted when some listener takes them.

#include <cstdio>
#include <cstring>

#include "RuxBasicContainers.h"
#include "RuxCsConfData.h"
#include "RuxCsConfDataMessage.h"
#include "RuxUnorderedStringVoidPtrMap.h"
#include "internal/RuxCsConfDataInternal.h"

namespace rux::confdata
{
using Map = RuxUnorderedStringVoidPtrMap;
using Position = RuxUnordered_RuxString__RuxVoidPtrIterator;

inline RuxLogCategory Category()
{
    return RuxCsConfDataGetLogCategory();
}

#define RUX_CONFDATA_LOG_(level, ...) RUX_LOG((level), ::rux::confdata::Category(), __VA_ARGS__)

// An entry named for a log line; built only when the line is written.
struct Described
{
    // A longer name is cut at 511 characters by snprintf and still terminated. The object is
    // returned by value and lives to the end of the log statement, so the pointer from c_str()
    // must not be kept beyond it.
    char text[512];
    const char* c_str() const { return text; }
};

inline const char* OrNull(const RuxString* s)
{
    // A null pointer for %s is undefined in printf-style formatting, so a missing text is spelled
    // out.
    return s ? RuxStringCStr(s) : "NULL";
}

// A view of a string that the map may copy (the copy takes the view's allocator) but that is
// never destroyed itself.
inline RuxString View(const char* bytes, size_t length, RuxAllocator* allocator)
{
    // The bytes are borrowed and have to outlive the view. The const_cast only fits the field's
    // type; nothing may be written through a view of a constant text.
    return RuxString{allocator, const_cast<char*>(bytes), length, length};
}

// The key-index text of an entry or a lookup. Short keys are built on the stack, so a lookup
// usually allocates nothing.
struct KeyText
{
    explicit KeyText(RuxAllocator* allocator) : allocator(allocator) {}
    ~KeyText()
    {
        if (heap)
            RuxAllocatorDeallocate(allocator, heap, heapSize);
    }
    // A copy's view would still point into the first object's local buffer, and both destructors
    // would free the same heap block.
    KeyText(const KeyText&) = delete;
    KeyText& operator=(const KeyText&) = delete;

    // A buffer of n bytes, or null.
    char* Reserve(size_t n)
    {
        // 256 bytes still fit the local buffer, 257 go to the heap and are given back by the
        // destructor. Call this once per object: a second heap buffer would overwrite the pointer
        // to the first.
        if (n <= sizeof(local))
            return local;
        heap = static_cast<char*>(RuxAllocatorAllocate(allocator, n));
        heapSize = heap ? n : 0;
        return heap;
    }

    RuxAllocator* allocator;
    char local[256];
    char* heap = nullptr;
    size_t heapSize = 0;
    RuxString view{};
    // What Find and Link read. It stays null until MakeKey sets it, and being a pointer apart from
    // view it can also refer to a string that exists already.
    const RuxString* key = nullptr;
};

inline Map* IndexAt(Map* indexes, size_t i)
{
    return indexes + i;
}

// ---- Lifetime ----

template <typename T>
typename T::Data* Construct(typename T::Data* d, RuxAllocator* allocator)
{
    if (!d || !allocator)
        return nullptr;
    for (size_t i = 0; i < T::kIndexes; ++i)
    {
        // When an index can't be built, the ones before it are torn down in reverse: a failure at
        // i = 2 destructs 1 and then 0. The allocator and the counts are set only after the loop,
        // once the indexes stand.
        if (!RuxUnordered_RuxString__RuxVoidPtrConstruct(T::Index(d, i), RuxStringHash, 10,
                                                         allocator, allocator))
        {
            while (i-- > 0) RuxUnordered_RuxString__RuxVoidPtrDestruct(T::Index(d, i));
            return nullptr;
        }
    }
    d->allocator = allocator;
    T::ResetCounts(d);
    return d;
}

template <typename T>
void Destruct(typename T::Data* d)
{
    if (!d)
        return;
    // Tears down the indexes but not the entries, which the maps hold as bare pointers. Clear has
    // to run first if the table may still have entries. The record itself stays with the caller.
    for (size_t i = 0; i < T::kIndexes; ++i)
        RuxUnordered_RuxString__RuxVoidPtrDestruct(T::Index(d, i));
}

template <typename T>
void Clear(typename T::Data* d)
{
    if (!d)
        return;
    T::ResetCounts(d);
    // Walking the key index is enough: an entry can't be linked without a place there, and its key
    // is unique, so each one is met once.
    Map* keys = T::Index(d, 0);
    // The step to next still works after Destroy, because the links are nodes of the map and not
    // part of the entry. Until the loop below has run, the indexes point to destroyed entries, so
    // no lookup may come in between.
    for (Position p = RuxUnordered_RuxString__RuxVoidPtrBegin(keys);
         p.link != RuxUnordered_RuxString__RuxVoidPtrEnd(keys).link; p = {p.link->next})
        T::Destroy(static_cast<typename T::Entry*>(RuxListIteratorValue(p)->second));
    for (size_t i = 0; i < T::kIndexes; ++i)
        RuxUnordered_RuxString__RuxVoidPtrClear(T::Index(d, i));
}

template <typename T>
size_t GetSize(const typename T::Data* d)
{
    // Each linked entry is in the key index once, so the size of that index is the size of the
    // table. The const_cast is there for Index, which takes a mutable record; nothing is changed.
    return d ? RuxUnordered_RuxString__RuxVoidPtrSize(T::Index(const_cast<typename T::Data*>(d), 0))
             : 0;
}

template <typename T>
typename T::Entry* GetFirst(typename T::Data* d)
{
    // An empty table is turned away before Begin, which would give the end position with no value
    // to read. Otherwise the entry that comes first in the map's own order is returned, and it
    // stays linked.
    if (!d || GetSize<T>(d) == 0)
        return nullptr;
    return static_cast<typename T::Entry*>(
        RuxListIteratorValue(RuxUnordered_RuxString__RuxVoidPtrBegin(T::Index(d, 0)))->second);
}

// Calls f(entry) for every entry under key in index i; f may not change the index.
template <typename T, typename F>
void ForEachUnder(typename T::Data* d, size_t i, const RuxString* key, F f)
{
    // Equal keys are neighbours in the map's list, so the entries under one key form a range that
    // can be walked link by link.
    auto range = RuxUnordered_RuxString__RuxVoidPtrEqualRange(T::Index(d, i), key);
    for (RuxListLink* link = range.first.link; link != range.last.link; link = link->next)
        f(static_cast<typename T::Entry*>(RuxListIteratorValue(Position{link})->second));
}

template <typename T, typename F>
void ForEachIn(typename T::Data* d, size_t i, F f)
{
    Map* index = T::Index(d, i);
    // The end is read once and next is read after f returns, so f has to leave the index alone:
    // erasing the current link would break the step to the following one.
    const RuxListLink* end = RuxUnordered_RuxString__RuxVoidPtrEnd(index).link;
    for (RuxListLink* link = RuxUnordered_RuxString__RuxVoidPtrBegin(index).link; link != end;
         link = link->next)
        f(static_cast<typename T::Entry*>(RuxListIteratorValue(Position{link})->second));
}

template <typename T>
size_t Collect(typename T::Data* d, RuxVector_RuxVoidPtr* out)
{
    if (!d || !out)
        return 0;
    size_t n = 0;
    ForEachIn<T>(d, 0,
                 [&](typename T::Entry* e)
                 {
                     RuxVoidPtr p = e;
                     // A failed push is not counted, so a result below GetSize tells the caller
                     // that the copy is incomplete. The pointers are borrowed; the entries stay
                     // linked and remain the table's.
                     n += RuxVector_RuxVoidPtrPushBack(out, &p) ? 1 : 0;
                 });
    return n;
}

// The entry under a key-index key, or null.
template <typename T>
typename T::Entry* FindKey(typename T::Data* d, const RuxString* key)
{
    Map* index = T::Index(d, 0);
    Position p = RuxUnordered_RuxString__RuxVoidPtrFind(index, key);
    if (p.link == RuxUnordered_RuxString__RuxVoidPtrEnd(index).link)
        return nullptr;
    return static_cast<typename T::Entry*>(RuxListIteratorValue(p)->second);
}

enum class Lookup
{
    kFound,
    kAbsent,
    kNoKey,  // a part of the key is missing, or its text could not be built
};

template <typename T>
Lookup Find(typename T::Data* d, const RuxString* altId, const RuxString* id,
            typename T::Entry** entry)
{
    *entry = nullptr;
    // d must not be null here; FindEntry tests it and the message operations do so before they get
    // this far. KeyGiven has to come before MakeKey, because the device version of MakeKey reads
    // both texts without testing them.
    KeyText key(d->allocator);
    if (!T::KeyGiven(altId, id) || !T::MakeKey(&key, altId, id))
        return Lookup::kNoKey;
    *entry = FindKey<T>(d, key.key);
    return *entry ? Lookup::kFound : Lookup::kAbsent;
}

// Gives null for a null table, a missing key part and an absent entry alike. Remove and Change use
// Find instead, since they treat the last two differently.
template <typename T>
typename T::Entry* FindEntry(typename T::Data* d, const RuxString* altId, const RuxString* id)
{
    typename T::Entry* e = nullptr;
    if (d)
        Find<T>(d, altId, id, &e);
    return e;
}

// ---- Linking ----

template <typename T>
void UnlinkPositions(typename T::Data* d, typename T::Entry* e, size_t count)
{
    // count is the number of indexes already visited. When Link fails at index 2 it passes 2, and
    // only positions 0 and 1 are undone. A null link means that the entry does not belong to that
    // index. Resetting the position lets the entry be linked again later.
    for (size_t i = 0; i < count; ++i)
    {
        if (e->positions[i].link)
            RuxUnordered_RuxString__RuxVoidPtrErase(T::Index(d, i), e->positions[i]);
        e->positions[i] = Position{nullptr};
    }
}

// Links e into every index it belongs to. When the key is taken, *holder (if asked) receives the
// entry that holds it. Fails, with e unlinked, when a unique key is taken or memory runs out.
template <typename T>
bool Link(typename T::Data* d, typename T::Entry* e, typename T::Entry** holder)
{
    // Cleared first, so that Add can tell a taken key (holder set) from any other failure (holder
    // still null).
    if (holder)
        *holder = nullptr;
    KeyText primary(d->allocator);
    if (!T::MakeKey(&primary, &e->AltId, T::Id(e)))
        return false;
    for (size_t i = 0; i < T::kIndexes; ++i)
    {
        e->positions[i] = Position{nullptr};
        const RuxString* key = T::IndexKey(e, i, primary.key);
        if (!key)
            continue;
        // The pair only borrows the key text. The map has to make its own copy, as the buffer of
        // primary ends with this function while the link stays.
        RuxPair_RuxString__RuxVoidPtr pair{
            View(RuxStringData(key), RuxStringLength(key), d->allocator), e};
        Position at{nullptr};
        if (T::kUnique[i])
        {
            auto result = RuxUnordered_RuxString__RuxVoidPtrInsert(T::Index(d, i), &pair);
            if (!result.inserted)
            {
                // Index 0 is tried first, so when its key is taken nothing has been linked yet and
                // there is nothing to undo. A conflict in another unique index reports no holder,
                // and Add then gives up instead of replacing.
                if (i == 0 && holder && result.position.link)
                    *holder = static_cast<typename T::Entry*>(
                        RuxListIteratorValue(result.position)->second);
                UnlinkPositions<T>(d, e, i);
                return false;
            }
            at = result.position;
        }
        else
        {
            at = RuxUnordered_RuxString__RuxVoidPtrInsertEqual(T::Index(d, i), &pair);
            if (!at.link)
            {
                UnlinkPositions<T>(d, e, i);
                return false;
            }
        }
        e->positions[i] = at;
    }
    // Set only when the entry is in all its indexes. A failed Link leaves the owner as it was,
    // which is null for a new or unlinked entry.
    e->owner = d;
    return true;
}

template <typename T>
bool Unlink(typename T::Data* d, typename T::Entry* e)
{
    // The positions of an entry owned by another table point into that table's maps, so erasing
    // them here would damage the wrong index. An entry without an owner counts as unlinked
    // already, which makes a second call harmless.
    if (e->owner && e->owner != d)
        return false;
    if (!e->owner)
        return true;
    UnlinkPositions<T>(d, e, T::kIndexes);
    e->owner = nullptr;
    return true;
}

// On success the entry is out of the indexes and belongs to the caller, who has to destroy it. The
// table's counts are not adjusted here.
template <typename T>
typename T::Entry* Take(typename T::Data* d, const RuxString* altId, const RuxString* id)
{
    typename T::Entry* e = FindEntry<T>(d, altId, id);
    return e && Unlink<T>(d, e) ? e : nullptr;
}

// Finds under a secondary index key and unlinks; direct entries only for the by-participant one.
template <typename T>
typename T::Entry* TakeUnder(typename T::Data* d, size_t i, const RuxString* key)
{
    if (!d || !key)
        return nullptr;
    Map* index = T::Index(d, i);
    // Takes one entry per call, even when several share the key. Calling it until it returns null
    // empties the key.
    Position p = RuxUnordered_RuxString__RuxVoidPtrFind(index, key);
    if (p.link == RuxUnordered_RuxString__RuxVoidPtrEnd(index).link)
        return nullptr;
    auto* e = static_cast<typename T::Entry*>(RuxListIteratorValue(p)->second);
    return Unlink<T>(d, e) ? e : nullptr;
}

// ---- Result lists ----

template <typename T>
struct ResultList
{
    // Built with the message layer's allocator, because Report hands the items over to a message
    // instead of copying them. When ok is false the list was never constructed, so neither the
    // destructor nor a caller may touch items.
    ResultList() { ok = RuxVectorConstructDefault(&items, RuxCsConfDataAllocator_()) != nullptr; }
    ~ResultList()
    {
        if (ok)
            RuxVectorDestruct(&items);
    }
    ResultList(const ResultList&) = delete;
    ResultList& operator=(const ResultList&) = delete;
    typename T::Items items;
    bool ok;
};

// Room for n more items, so appending never moves (and copies) the items already there. Only a
// speed-up: without the room the appends grow the list themselves.
template <typename T>
void Reserve(typename T::Items* items, size_t n)
{
    RuxVectorReserve(items, RuxVectorSize(items) + n);
}

template <typename T>
void RemoveLast(typename T::Items* items)
{
    // The test keeps n - 1 from wrapping on an empty list. Callers withdraw an item that they
    // appended themselves, with no other append in between, so the last one is theirs.
    const size_t n = RuxVectorSize(items);
    if (n > 0)
        T::ListRemove(items, n - 1);
}

template <typename T>
size_t GetList(typename T::Data* d, typename T::Items* items)
{
    if (!d || !items)
        return 0;
    size_t n = 0;
    // Items already in the list are kept and the new ones follow them. The result counts
    // successful appends, and EndpointAdded compares it with GetSize to find out whether an entry
    // is missing.
    Reserve<T>(items, GetSize<T>(d));
    ForEachIn<T>(d, 0, [&](typename T::Entry* e) { n += T::AppendAdd(items, e) ? 1 : 0; });
    return n;
}

// ---- Operations with result lists ----

// Adds or replaces a created entry (the table takes it over, whatever the outcome). Add never
// tests ownership: an Add for a taken key replaces its holder.
template <typename T>
bool Add(typename T::Data* d, typename T::Entry* e, typename T::Items* result)
{
    const auto said = [&](const typename T::Entry* x) { return T::Describe(&x->AltId, T::Id(x)); };
    // With kAppendFirst a failed append ends the call before the table is touched, but every later
    // failure has to withdraw the item. Without it the item goes in after linking, and a failed
    // append has to take e out and put the old entry back.
    if constexpr (T::kAppendFirst)
    {
        if (!T::AppendAdd(result, e))
        {
            RUX_CONFDATA_LOG_(RUX_LOG_ERROR,
                              "RuxCsConfData%sDataAddWithResultList: Error adding %s to result "
                              "list: %s",
                              T::kStem, T::kNoun, said(e).c_str());
            T::Destroy(e);
            return false;
        }
    }
    // May run only while e is unlinked, because Destroy does not erase index links. The calls
    // below keep to that: each follows a Link of e that failed and undid itself.
    const auto fail = [&]()
    {
        if constexpr (T::kAppendFirst)
            RemoveLast<T>(result);
        T::Destroy(e);
        return false;
    };
    typename T::Entry* old = nullptr;
    if (!Link<T>(d, e, &old))
    {
        if (!old)
        {
            RUX_CONFDATA_LOG_(RUX_LOG_ERROR,
                              "RuxCsConfData%sDataAddWithResultList: Error adding %s: %s.",
                              T::kStem, T::kNoun, said(e).c_str());
            return fail();
        }
        RUX_CONFDATA_LOG_(RUX_LOG_INFO,
                          "RuxCsConfData%sDataAddWithResultList: %s already exists, replacing: %s.",
                          T::kStem, T::kStem, said(e).c_str());
        // The old entry is unlinked but not yet destroyed or counted out, so it can be linked back
        // if the new one does not fit. The counts need no repair on that path, since they still
        // include it.
        if (!Unlink<T>(d, old))
        {
            RUX_CONFDATA_LOG_(RUX_LOG_ERROR,
                              "RuxCsConfData%sDataAddWithResultList: Error removing conflicting %s "
                              "from table: %s",
                              T::kStem, T::kNoun, said(e).c_str());
            return fail();
        }
        // The key has just been freed, so no holder is asked for. A failure now has another cause,
        // such as memory, and replacing would not help.
        if (!Link<T>(d, e, nullptr))
        {
            RUX_CONFDATA_LOG_(RUX_LOG_ERROR,
                              "RuxCsConfData%sDataAddWithResultList: Error replacing %s: %s%s "
                              "restoring old info",
                              T::kStem, T::kNoun, said(e).c_str(), T::kReplaceSeparator);
            if (!Link<T>(d, old, nullptr))
            {
                RUX_CONFDATA_LOG_(RUX_LOG_ERROR,
                                  "RuxCsConfData%sDataAddWithResultList: Error undoing replaced "
                                  "%s: %s, old %s lost.",
                                  T::kStem, T::kNoun, said(old).c_str(), T::kNoun);
                // The old entry could not be put back, so it leaves the table for good, and its
                // share of the counts has to go before its flags are destroyed with it.
                T::Count(d, old, -1);
                T::Destroy(old);
            }
            return fail();
        }
    }
    if constexpr (!T::kAppendFirst)
    {
        if (!T::AppendAdd(result, e))
        {
            RUX_CONFDATA_LOG_(RUX_LOG_ERROR,
                              "RuxCsConfData%sDataAddWithResultList: Error adding %s to result "
                              "list: %s",
                              T::kStem, T::kNoun, said(e).c_str());
            // e has to leave the key index before old can have its key again. e has not been
            // counted at this point, so the counts stay as they are.
            if (Unlink<T>(d, e))
                T::Destroy(e);
            else
                RUX_CONFDATA_LOG_(RUX_LOG_ERROR,
                                  "RuxCsConfData%sDataAddWithResultList: Error undoing %s add: %s",
                                  T::kStem, T::kNoun, said(e).c_str());
            if (old && !Link<T>(d, old, nullptr))
            {
                RUX_CONFDATA_LOG_(RUX_LOG_ERROR,
                                  "RuxCsConfData%sDataAddWithResultList: Error undoing replaced "
                                  "%s: %s, old %s lost.",
                                  T::kStem, T::kNoun, said(old).c_str(), T::kNoun);
                T::Count(d, old, -1);
                T::Destroy(old);
            }
            return false;
        }
    }
    if (old)
    {
        // The old flags go out and the new ones come in only after nothing can fail any more.
        // Replacing one recording device by another gives -1 and +1, and the count stays the same.
        T::Count(d, old, -1);
        T::Destroy(old);
    }
    T::Count(d, e, +1);
    T::LogAdded(e);
    return true;
}

// Who may change or remove an entry: the endpoint that owns it (requester URI), the source that
// relayed it (requester focusId), and without a requester focusId only direct entries when
// directOnly is set.
template <typename T>
bool Allowed(const typename T::Entry* e, const RuxString* requesterUri,
             const RuxString* requesterFocusId, bool directOnly, const char* operation,
             const char* verb)
{
    // A null requester argument switches its own test off. An endpoint is checked by URI and a
    // neighbour by focusId; with neither, and directOnly false, the entry may be changed whoever
    // owns it. operation and verb serve only the log texts.
    if (requesterUri && !RuxStringEqual(requesterUri, &e->ParticipantUri))
    {
        RUX_CONFDATA_LOG_(RUX_LOG_WARNING,
                          "ConfData%sData%sWithResultList: %s %s request from wrong "
                          "participantUri: %s.",
                          T::kStem, operation, T::kStem, verb,
                          T::Describe(&e->AltId, T::Id(e)).c_str());
        return false;
    }
    // A direct entry has an empty focusId, so a neighbour that names its own one, say "f1", is
    // refused here for direct entries as well as for those of other neighbours.
    if (requesterFocusId && !RuxStringEqual(requesterFocusId, &e->focusId))
    {
        RUX_CONFDATA_LOG_(RUX_LOG_WARNING,
                          "ConfData%sData%sWithResultList: %s %s request from wrong focusId: %s.",
                          T::kStem, operation, T::kStem, verb,
                          T::Describe(&e->AltId, T::Id(e)).c_str());
        return false;
    }
    if (!requesterFocusId && directOnly && !RuxStringEmpty(&e->focusId))
    {
        RUX_CONFDATA_LOG_(RUX_LOG_WARNING,
                          "ConfData%sData%sWithResultList: %s %s request for indrect %s: %s.",
                          T::kStem, operation, T::kStem, verb, T::kNoun,
                          T::Describe(&e->AltId, T::Id(e)).c_str());
        return false;
    }
    return true;
}

template <typename T>
bool Remove(typename T::Data* d, const RuxString* altId, const RuxString* id,
            const RuxString* requesterUri, const RuxString* requesterFocusId, bool directOnly,
            typename T::Items* result)
{
    typename T::Entry* e;
    const Lookup found = Find<T>(d, altId, id, &e);
    if (found == Lookup::kNoKey)
    {
        RUX_CONFDATA_LOG_(RUX_LOG_ERROR,
                          "ConfData%sDataRemoveWithResultList: %s can not be removed due to "
                          "invalid information.",
                          T::kStem, T::kStem);
        return false;
    }
    // Removing what is already gone counts as success but adds no item, so a repeated Remove is
    // not passed on.
    if (found == Lookup::kAbsent)
    {
        RUX_CONFDATA_LOG_(RUX_LOG_DEBUG,
                          "ConfData%sDataRemoveWithResultList: %s already doesn't exist: %s.",
                          T::kStem, T::kStem, T::Describe(altId, id).c_str());
        return true;
    }
    if (!Allowed<T>(e, requesterUri, requesterFocusId, directOnly, "Remove", "remove"))
        return false;
    // Appending comes first because a failure then leaves the table untouched. If the unlink fails
    // afterwards, the item is withdrawn, so the list does not report a removal that did not
    // happen.
    if (!T::AppendRemove(result, e))
    {
        RUX_CONFDATA_LOG_(RUX_LOG_ERROR,
                          "ConfData%sDataRemoveWithResultList: Error adding %s remove to result "
                          "list: %s",
                          T::kStem, T::kNoun, T::Describe(altId, id).c_str());
        return false;
    }
    if (!Unlink<T>(d, e))
    {
        RUX_CONFDATA_LOG_(RUX_LOG_ERROR,
                          "ConfData%sDataRemoveWithResultList: Error removing %s: %s", T::kStem,
                          T::kNoun, T::Describe(altId, id).c_str());
        RemoveLast<T>(result);
        return false;
    }
    // Count reads the flags of the entry, so it has to run before Destroy.
    T::Count(d, e, -1);
    RUX_CONFDATA_LOG_(RUX_LOG_DEBUG, "ConfData%sDataRemoveWithResultList: %s removed: %s", T::kStem,
                      T::kStem, T::Describe(altId, id).c_str());
    T::Destroy(e);
    return true;
}

template <typename T>
bool Change(typename T::Data* d, const RuxString* altId, const RuxString* id,
            const typename T::Change* change, const RuxString* requesterUri,
            const RuxString* requesterFocusId, bool directOnly, typename T::Items* result)
{
    typename T::Entry* e;
    const Lookup found = Find<T>(d, altId, id, &e);
    if (found == Lookup::kNoKey)
    {
        RUX_CONFDATA_LOG_(RUX_LOG_ERROR,
                          "ConfData%sDataChangeWithResultList: %s info can not be changed due to "
                          "invalid information.",
                          T::kStem, T::kStem);
        return false;
    }
    // Unlike Remove, this fails for an absent entry: the change carries only some of the texts,
    // which is not enough to create one.
    if (found == Lookup::kAbsent)
    {
        RUX_CONFDATA_LOG_(RUX_LOG_DEBUG,
                          "ConfData%sDataChangeWithResultList: %s info can not be changed because "
                          "it doesn't exist: %s.",
                          T::kStem, T::kStem, T::Describe(altId, id).c_str());
        return false;
    }
    if (!Allowed<T>(e, requesterUri, requesterFocusId, directOnly, "Change", "change"))
        return false;
    // Done before Apply, which has no undo: when the item can't be recorded, the entry keeps its
    // old texts.
    if (!T::AppendChange(result, e, change))
    {
        RUX_CONFDATA_LOG_(RUX_LOG_ERROR,
                          "ConfData%sDataChangeWithResultList: Error adding %s to result list: %s",
                          T::kStem, T::kNoun, T::Describe(altId, id).c_str());
        return false;
    }
    T::Apply(d, e, change);
    return true;
}

// Removes the direct entries under a participant URI and the relayed ones under a focusId,
// visiting only the entries under those keys.
template <typename T>
bool ClearWithResultList(typename T::Data* d, const RuxString* participantUri,
                         const RuxString* focusId, typename T::Items* result)
{
    // The entries are gathered first and unlinked afterwards, because erasing links during
    // ForEachUnder would break its walk.
    RuxVector_RuxVoidPtr taken;
    if (!RuxVector_RuxVoidPtrConstructDefault(&taken, d->allocator))
        return false;
    // A null key counts as 0 here and its index is skipped below. With 2 entries under the URI and
    // no focusId, room for 2 + 0 pointers is reserved.
    const size_t fromUri = participantUri ? RuxUnordered_RuxString__RuxVoidPtrCount(
                                                T::Index(d, T::kByParticipant), participantUri)
                                          : 0;
    const size_t fromFocus =
        focusId ? RuxUnordered_RuxString__RuxVoidPtrCount(T::Index(d, T::kBySource), focusId) : 0;
    // Room for all first, so the table is either cleared of them all or left untouched.
    if (!RuxVector_RuxVoidPtrReserve(&taken, fromUri + fromFocus))
    {
        RuxVector_RuxVoidPtrDestruct(&taken);
        return false;
    }
    const auto collect = [&](typename T::Entry* e)
    {
        RuxVoidPtr p = e;
        // The result needs no test, since the room for each pointer has been reserved above.
        RuxVector_RuxVoidPtrPushBack(&taken, &p);
    };
    if (participantUri)
        ForEachUnder<T>(d, T::kByParticipant, participantUri, collect);
    if (focusId)
        ForEachUnder<T>(d, T::kBySource, focusId, collect);
    // An entry must be under at most one of the two keys, or it would be gathered and destroyed
    // twice. The device tables ensure this by filing an entry either by participant or by source.
    for (RuxVoidPtr* p = taken.begin; p != taken.end; ++p)
        Unlink<T>(d, static_cast<typename T::Entry*>(*p));
    Reserve<T>(result, RuxVector_RuxVoidPtrSize(&taken));
    for (RuxVoidPtr* p = taken.begin; p != taken.end; ++p)
    {
        auto* e = static_cast<typename T::Entry*>(*p);
        if (!T::AppendRemove(result, e))
            RUX_CONFDATA_LOG_(RUX_LOG_ERROR,
                              "ConfData%sDataClearWithResultList: Error adding %s remove to result "
                              "list: %s",
                              T::kStem, T::kNoun, T::Describe(&e->AltId, T::Id(e)).c_str());
        RUX_CONFDATA_LOG_(RUX_LOG_DEBUG, "ConfData%sDataClearWithResultList: %s removed: %s",
                          T::kStem, T::kStem, T::Describe(&e->AltId, T::Id(e)).c_str());
        // The unlinked entry still has its texts and flags, which the item, the log line and the
        // count need, so Destroy comes last.
        T::Count(d, e, -1);
        T::Destroy(e);
    }
    RuxVector_RuxVoidPtrDestruct(&taken);
    return true;
}

// ---- Messages ----

// Puts the result list into the result message when told to, and sets changed.
template <typename T>
bool Report(typename T::Items* items, bool full, bool add, RuxCsConfDataParserMessage* message,
            bool* changed, const char* operation)
{
    // Having nothing to report is a success and leaves changed as it was. It is never set to false
    // here, so the caller has to initialise it, and one flag can gather the outcome of several
    // calls.
    if (!add)
        return true;
    if (!T::MoveTable(message, full, items))
    {
        RUX_CONFDATA_LOG_(RUX_LOG_ERROR, "ConfData%sData%s: Error adding %s info to resultMessage.",
                          T::kStem, operation, T::kNoun);
        return false;
    }
    if (changed)
        *changed = true;
    return true;
}

inline void ResultListFailed(const char* stem, const char* operation)
{
    RUX_CONFDATA_LOG_(RUX_LOG_ERROR, "ConfData%sData%s: Error constructing result list.", stem,
                      operation);
}

// Applies a received table from the router (no focusId) or a neighbour (its focusId).
template <typename T>
bool RecvdNotify(typename T::Data* d, const RuxCsConfDataParserMessage* message,
                 const RuxString* focusId, const RuxString* cascadeId,
                 RuxCsConfDataParserMessage* resultMessage, bool* changed)
{
    if (!d || !message || !resultMessage || !changed)
        return false;
    bool full = false;
    // When the flag can't be read, the message is taken to have nothing for this table, and the
    // call succeeds without a change.
    if (!T::GetTableFull(message, &full))
        return true;
    const typename T::Items* updates = nullptr;
    if (!T::GetTable(message, &updates))
    {
        RUX_CONFDATA_LOG_(RUX_LOG_ERROR,
                          "ConfData%sDataRecvdNotify: Error getting %s information from message.",
                          T::kStem, T::kNoun);
        return false;
    }
    ResultList<T> result;
    if (!result.ok)
    {
        ResultListFailed(T::kStem, "RecvdNotify");
        return false;
    }
    bool fullResult = false;
    if (full)
    {
        // A full table from a neighbour replaces only what that neighbour relayed. If 3 entries
        // were known and 2 arrive, the result is a partial table with 3 Removes and 2 Adds. A full
        // table from the router replaces everything, direct entries included, and goes on as a
        // full table, so it needs no Removes.
        if (focusId)
        {
            if (!ClearWithResultList<T>(d, nullptr, focusId, &result.items))
            {
                RUX_CONFDATA_LOG_(RUX_LOG_ERROR,
                                  "ConfData%sDataRecvdNotify: Error removing exsting %ss with "
                                  "specified focusId, aborting update.",
                                  T::kStem, T::kNoun);
                return false;
            }
        }
        else
        {
            Clear<T>(d);
            fullResult = true;
        }
    }
    const size_t count = T::ListSize(updates);
    Reserve<T>(&result.items, count);
    // A whole table arriving grows the indexes once instead of step by step.
    if (fullResult)
        for (size_t i = 0; i < T::kIndexes; ++i)
            RuxUnordered_RuxString__RuxVoidPtrRehash(T::Index(d, i), count);
    RUX_CONFDATA_LOG_(RUX_LOG_INFO,
                      "ConfData%sDataRecvdNotify: Updating %lu %ss in table (fullUpdate = %d).",
                      T::kStem, static_cast<unsigned long>(count), T::kNoun, full ? 1 : 0);
    // Items are applied in the order of the message. One that can't be read or applied is logged
    // and skipped while the rest go on, so the call can return true although some items had no
    // effect.
    for (size_t i = 0; i < count; ++i)
    {
        const unsigned long n = static_cast<unsigned long>(i);
        typename T::Item item;
        if (!T::ReadItem(updates, i, &item))
        {
            RUX_CONFDATA_LOG_(RUX_LOG_ERROR,
                              "ConfData%sDataRecvdNotify: Error getting %s %lu information from "
                              "added list, skipping.",
                              T::kStem, T::kNoun, n);
            continue;
        }
        switch (item.itemType)
        {
            case RUXCSCONFDATAPARSERITEMTYPE_Add:
                // The entry gets the focusId of the sender, not one from the item. That files it
                // where the sender's next full table or CascadeLeft will find it.
                if (!T::NotifyAdd(d, &item, focusId, cascadeId, &result.items))
                    RUX_CONFDATA_LOG_(RUX_LOG_WARNING,
                                      "ConfData%sDataRecvdNotify: Could not add %s %lu to table, "
                                      "skipping.",
                                      T::kStem, T::kNoun, n);
                break;
            case RUXCSCONFDATAPARSERITEMTYPE_Remove:
                // focusId limits a neighbour to the entries it relayed itself. From the router it
                // is null, and with directOnly false the limit is gone.
                if (!Remove<T>(d, item.altId, item.id, nullptr, focusId, false, &result.items))
                    RUX_CONFDATA_LOG_(
                        RUX_LOG_WARNING,
                        "ConfData%sDataRecvdNotify: Could not remove %s %lu from table, "
                        "skipping.",
                        T::kStem, T::kNoun, n);
                break;
            case RUXCSCONFDATAPARSERITEMTYPE_Change:
                if (!Change<T>(d, item.altId, item.id, &item.change, nullptr, focusId, false,
                               &result.items))
                    RUX_CONFDATA_LOG_(
                        RUX_LOG_WARNING,
                        "ConfData%sDataRecvdNotify: Could not change %s %lu information "
                        "in table, skipping.",
                        T::kStem, T::kNoun, n);
                break;
            default:
                RUX_CONFDATA_LOG_(
                    RUX_LOG_ERROR,
                    "ConfData%sDataRecvdNotify: Unknown item type in %s %lu information, "
                    "skipping.",
                    T::kStem, T::kNoun, n);
                break;
        }
    }
    // A full result is reported even without items, because an emptied table is news as well. A
    // partial one is reported only when it holds something.
    return Report<T>(&result.items, fullResult, fullResult || RuxVectorSize(&result.items) > 0,
                     resultMessage, changed, "RecvdNotify");
}

// Applies a table published by an endpoint: it may add, change and remove only its own entries.
template <typename T>
bool RecvdPublish(typename T::Data* d, const RuxCsConfDataParserMessage* message,
                  const RuxString* publisherUri, RuxCsConfDataParserMessage* resultMessage,
                  bool* changed)
{
    if (!d || !message || !resultMessage || !changed)
        return false;
    bool full = false;
    if (!T::GetTableFull(message, &full))
        return true;
    // Tested only after the flag has been read, so a message without this table succeeds even when
    // there is no publisher.
    if (!publisherUri)
    {
        RUX_CONFDATA_LOG_(RUX_LOG_ERROR,
                          "ConfData%sDataRecvdPublish: %s information can only be updated by "
                          "endpoints.",
                          T::kStem, T::kStem);
        return false;
    }
    const typename T::Items* updates = nullptr;
    if (!T::GetTable(message, &updates))
    {
        RUX_CONFDATA_LOG_(RUX_LOG_ERROR,
                          "ConfData%sDataRecvdPublish: Error getting %s information from message.",
                          T::kStem, T::kNoun);
        return false;
    }
    ResultList<T> result;
    if (!result.ok)
    {
        ResultListFailed(T::kStem, "RecvdPublish");
        return false;
    }
    // Drops what is filed under the publisher's URI. In the device tables those are the direct
    // entries; one relayed with the same URI is filed by its focusId and stays. Publishing 1
    // camera in place of 2 gives 2 Removes and 1 Add.
    if (full && !ClearWithResultList<T>(d, publisherUri, nullptr, &result.items))
    {
        RUX_CONFDATA_LOG_(RUX_LOG_ERROR,
                          "ConfData%sDataRecvdPublish: Error removing exsting %ss with specified "
                          "participantUri, aborting update.",
                          T::kStem, T::kNoun);
        return false;
    }
    const size_t count = T::ListSize(updates);
    Reserve<T>(&result.items, count);
    RUX_CONFDATA_LOG_(RUX_LOG_INFO,
                      "ConfData%sDataRecvdPublish: Updating %lu %ss in table (fullUpdate = %d).",
                      T::kStem, static_cast<unsigned long>(count), T::kNoun, full ? 1 : 0);
    for (size_t i = 0; i < count; ++i)
    {
        const unsigned long n = static_cast<unsigned long>(i);
        typename T::Item item;
        if (!T::ReadItem(updates, i, &item))
        {
            RUX_CONFDATA_LOG_(RUX_LOG_ERROR,
                              "ConfData%sDataRecvdPublish: Error getting %s %lu information from "
                              "added list, skipping.",
                              T::kStem, T::kNoun, n);
            continue;
        }
        switch (item.itemType)
        {
            case RUXCSCONFDATAPARSERITEMTYPE_Add:
                // Add does not ask who is adding, so the URI in the item is compared here. Without
                // this an endpoint could file a device under another participant's URI.
                if (!item.participantUri || !RuxStringEqual(item.participantUri, publisherUri))
                {
                    RUX_CONFDATA_LOG_(
                        RUX_LOG_WARNING,
                        "ConfData%sDataRecvdPublish: PartcipantUri of %s %lu does not "
                        "match that of publisher, skipping.",
                        T::kStem, T::kNoun, n);
                    break;
                }
                // The two nulls make this a direct entry, which EndpointLeft can later find by the
                // publisher's URI.
                if (!T::NotifyAdd(d, &item, nullptr, nullptr, &result.items))
                    RUX_CONFDATA_LOG_(RUX_LOG_WARNING,
                                      "ConfData%sDataRecvdPublish: Could not add %s %lu to table, "
                                      "skipping.",
                                      T::kStem, T::kNoun, n);
                break;
            case RUXCSCONFDATAPARSERITEMTYPE_Remove:
                // The publisher's URI goes on to Allowed, which refuses the item when the entry
                // carries a different one.
                if (!Remove<T>(d, item.altId, item.id, publisherUri, nullptr, false, &result.items))
                    RUX_CONFDATA_LOG_(
                        RUX_LOG_WARNING,
                        "ConfData%sDataRecvdPublish: Could not remove %s %lu from table, "
                        "skipping.",
                        T::kStem, T::kNoun, n);
                break;
            case RUXCSCONFDATAPARSERITEMTYPE_Change:
                if (!Change<T>(d, item.altId, item.id, &item.change, publisherUri, nullptr, false,
                               &result.items))
                    RUX_CONFDATA_LOG_(
                        RUX_LOG_WARNING,
                        "ConfData%sDataRecvdPublish: Could not change %s %lu information "
                        "in table, skipping.",
                        T::kStem, T::kNoun, n);
                break;
            default:
                RUX_CONFDATA_LOG_(T::kPublishUnknownLevel,
                                  "ConfData%sDataRecvdPublish: Unknown item type in %s %lu "
                                  "information, skipping.",
                                  T::kStem, T::kNoun, n);
                break;
        }
    }
    // Partial even after a full publish, because that covers just one participant. Marked as full,
    // it would stand for the whole table and leave out the entries of the others.
    return Report<T>(&result.items, false, RuxVectorSize(&result.items) > 0, resultMessage, changed,
                     "RecvdPublish");
}

template <typename T>
bool EndpointAdded(typename T::Data* d, RuxCsConfDataParserMessage* resultMessage)
{
    if (!d || !resultMessage)
        return false;
    ResultList<T> result;
    // A list that misses an entry would be taken for the whole table.
    if (!result.ok || GetList<T>(d, &result.items) != GetSize<T>(d))
    {
        ResultListFailed(T::kStem, "EndpointAdded");
        return false;
    }
    // Sending the table does not change it, so there is no changed flag to set. An empty table is
    // still sent, as a full one without items.
    return Report<T>(&result.items, true, true, resultMessage, nullptr, "EndpointAdded");
}

template <typename T>
bool ClearAndReport(typename T::Data* d, const RuxString* participantUri, const RuxString* focusId,
                    RuxCsConfDataParserMessage* resultMessage, bool* changed, const char* operation)
{
    ResultList<T> result;
    if (!result.ok)
    {
        ResultListFailed(T::kStem, operation);
        return false;
    }
    // One of the two keys is null, depending on the caller, and switches its index off. When
    // nothing is filed under the other, the list stays empty and the call returns true without
    // setting changed.
    if (!ClearWithResultList<T>(d, participantUri, focusId, &result.items))
    {
        RUX_CONFDATA_LOG_(RUX_LOG_ERROR, "ConfData%sData%s: Error clearing %s data.", T::kStem,
                          operation, T::kNoun);
        return false;
    }
    return Report<T>(&result.items, false, RuxVectorSize(&result.items) > 0, resultMessage, changed,
                     operation);
}

template <typename T>
bool EndpointLeft(typename T::Data* d, const RuxString* participantUri,
                  RuxCsConfDataParserMessage* resultMessage, bool* changed)
{
    if (!d || !participantUri || !resultMessage || !changed)
        return false;
    // Entries that another server relayed for this participant are not filed by URI in the device
    // tables, so they stay until their source removes them or CascadeLeft runs.
    return ClearAndReport<T>(d, participantUri, nullptr, resultMessage, changed, "EndpointLeft");
}

template <typename T>
bool CascadeLeft(typename T::Data* d, const RuxString* focusId,
                 RuxCsConfDataParserMessage* resultMessage, bool* changed)
{
    if (!d || !focusId || !resultMessage || !changed)
        return false;
    // Leaves the direct entries alone, since the source index has no device entry with an empty
    // focusId.
    return ClearAndReport<T>(d, nullptr, focusId, resultMessage, changed, "CascadeLeft");
}

// The direct entries and those relayed over other links, as a full table: nothing goes back over
// the link it came from.
template <typename T>
bool CascadeAdded(typename T::Data* d, const RuxString* cascadeId,
                  RuxCsConfDataParserMessage* resultMessage)
{
    if (!d || !cascadeId || !resultMessage)
        return false;
    ResultList<T> result;
    // Turns false at the first failed append and stays false; the tests below then skip the
    // remaining appends, and the incomplete list is not sent as a full table.
    bool complete = result.ok;
    if (complete)
    {
        ForEachIn<T>(d, T::kByParticipant,
                     [&](typename T::Entry* e)
                     { complete = complete && T::AppendAdd(&result.items, e); });
        ForEachIn<T>(d, T::kBySource,
                     [&](typename T::Entry* e)
                     {
                         // With a direct entry A, B relayed over link 1 and C over link 2, a call
                         // for link 1 lists A and C but not B.
                         if (!RuxStringEqual(&e->cascadeId, cascadeId))
                             complete = complete && T::AppendAdd(&result.items, e);
                     });
    }
    if (!complete)
    {
        ResultListFailed(T::kStem, "CascadeAdded");
        return false;
    }
    return Report<T>(&result.items, true, true, resultMessage, nullptr, "CascadeAdded");
}

// ---- Entries ----

// Allocates an entry with the table's allocator and zeroes it, or null.
template <typename Entry>
Entry* AllocateEntry(RuxAllocator* allocator)
{
    void* block = RuxAllocatorAllocate(allocator, sizeof(Entry));
    if (!block)
        return nullptr;
    // Zeroing gives a null owner and null positions, which Unlink and UnlinkPositions read as not
    // linked, and lets Destroy run on an entry whose texts were not all built.
    std::memset(block, 0, sizeof(Entry));
    auto* e = static_cast<Entry*>(block);
    e->allocator = allocator;
    return e;
}

template <typename Entry>
void FreeEntry(Entry* e)
{
    // The entry carries its own allocator, so no table is needed to free it. The size has to match
    // the one in AllocateEntry, so call this with the entry's real type.
    RuxAllocatorDeallocate(e->allocator, e, sizeof(Entry));
}

// Copies source (or the empty text when null) into a zeroed string.
inline bool CopyInto(RuxString* target, const RuxString* source, RuxAllocator* allocator)
{
    // A missing source is no failure: false is returned only when the string could not be
    // constructed. Afterwards a null source and an empty one look the same.
    if (!source)
        return RuxStringConstructDefault(target, allocator) != nullptr;
    return RuxStringConstructCStrLen(target, RuxStringData(source), RuxStringLength(source),
                                     allocator) != nullptr;
}
}  // namespace rux::confdata

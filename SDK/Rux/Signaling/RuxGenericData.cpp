/*
 * Keeps a hash map from id text to handler registrations, and a hash set of ids built on a map
 * whose values are unused. Lookups wrap the caller's text in a borrowed key, while insertions
 * build an owned temporary, let the container take its own copy and then destruct the temporary.
 * Received blocks go through dispatch, which finds the entry for the id and passes the block on to
 * its callback. New entries use the allocator stored in the container, so callers do not supply it
 * again.
 */
#include "RuxGenericData.h"

#include <cstring>

#include "RuxAssert.h"

RuxGenericData* RuxGenericDataConstruct(RuxGenericData* x, const char* id,
                                        RuxGenericDataCallback callback, void* userData,
                                        RuxAllocator* allocator)
{
    RUX_ASSERT(x);
    // Copying the id is the only step that can fail. It comes first, so after a null result there
    // is nothing to destruct.
    if (!RuxStringConstructCStr(&x->id, id, allocator))
        return nullptr;
    x->userData = userData;
    x->callback = callback;
    x->allocator = allocator;
    return x;
}

RuxGenericData* RuxGenericDataConstructCopy(RuxGenericData* to, const RuxGenericData* from)
{
    RUX_ASSERT(to && from);
    if (!RuxStringConstructCopy(&to->id, &from->id))
        return nullptr;
    to->userData = from->userData;
    to->callback = from->callback;
    to->allocator = from->allocator;
    return to;
}

RuxGenericData* RuxGenericDataAssign(RuxGenericData* to, const RuxGenericData* from)
{
    RUX_ASSERT(to && from);
    // When the id cannot be assigned, the old callback and user data stay in place together.
    if (!RuxStringAssign(&to->id, &from->id))
        return nullptr;
    to->userData = from->userData;
    to->callback = from->callback;
    to->allocator = from->allocator;
    return to;
}

void RuxGenericDataDestruct(RuxGenericData* x)
{
    RUX_ASSERT(x);
    RuxStringDestruct(&x->id);
}

bool RuxGenericDataSwap(RuxGenericData* a, RuxGenericData* b)
{
    // Ownership of the id text moves with the struct copies, so nothing is allocated and t must
    // not be destructed.
    const RuxGenericData t = *a;
    *a = *b;
    *b = t;
    return true;
}

bool RuxGenericDataEqual(const RuxGenericData* first, const RuxGenericData* second)
{
    RUX_ASSERT(first && second);
    // Callbacks and user data are compared as pointers; what the user data points to is not looked
    // at.
    return RuxStringEqual(&first->id, &second->id) && first->callback == second->callback &&
           first->userData == second->userData;
}

bool RuxGenericDataLess(const RuxGenericData*, const RuxGenericData*)
{
    return false;
}

namespace
{
// A lookup key over the caller's text, so that finding an id allocates nothing. It borrows the
// text: never change or destruct it.
RuxString KeyOver(const char* id)
{
    // The id must be a non-null, terminated string, and the key is usable only as long as that
    // text lives.
    const size_t length = std::strlen(id);
    // For "abc" both length fields are 3, without the terminator. The cast only satisfies the
    // field's type; lookups must not write through it.
    return RuxString{nullptr, const_cast<char*>(id), length, length};
}

RuxAllocator* EntryAllocatorOf(const RuxGenericDataMap* map)
{
    // Temporaries built from this allocator match the map's own entries, which matters in replace,
    // where a temporary's contents stay in the map.
    return map->elements.allocator;
}
}  // namespace

RuxGenericDataMap* RuxGenericDataMapConstruct(RuxGenericDataMap* map, RuxAllocator* bucketAllocator,
                                              RuxAllocator* entryAllocator)
{
    return RuxUnordered_RuxString__RuxGenericDataConstruct(map, RuxStringHash, 0, bucketAllocator,
                                                           entryAllocator);
}

void RuxGenericDataMapDestruct(RuxGenericDataMap* map)
{
    RuxUnordered_RuxString__RuxGenericDataDestruct(map);
}

int32_t RuxGenericDataMapRegister(RuxGenericDataMap* map, const char* id,
                                  RuxGenericDataCallback callback, void* userData)
{
    RuxAllocator* allocator = EntryAllocatorOf(map);
    RuxPair_RuxString__RuxGenericData pair;
    // The id is copied twice, once as the map key and once inside the entry, so each copy needs
    // its own cleanup.
    if (!RuxStringConstructCStr(&pair.first, id, allocator))
        return RUX_GENERICDATA_FAILED;
    if (!RuxGenericDataConstruct(&pair.second, id, callback, userData, allocator))
    {
        // The key was already built when the entry failed, so it has to be released here.
        RuxStringDestruct(&pair.first);
        return RUX_GENERICDATA_FAILED;
    }
    const RuxUnordered_RuxString__RuxGenericDataInsertResult result =
        RuxUnordered_RuxString__RuxGenericDataInsert(map, &pair);
    // The map keeps its own copies, so the temporaries go away on every outcome: inserted, already
    // present or failed.
    RuxGenericDataDestruct(&pair.second);
    RuxStringDestruct(&pair.first);
    // A null link means that the insertion itself failed. Otherwise inserted tells a new entry
    // from an existing one: registering "a" twice gives 0, then 1, and the first handler stays.
    if (!result.position.link)
        return RUX_GENERICDATA_FAILED;
    return result.inserted ? RUX_GENERICDATA_OK : RUX_GENERICDATA_ALREADY_PRESENT;
}

// The new entry is built first and swapped into place, so a failure leaves the old handler
// registered rather than none.
int32_t RuxGenericDataMapReplace(RuxGenericDataMap* map, const char* id,
                                 RuxGenericDataCallback callback, void* userData)
{
    const RuxString key = KeyOver(id);
    RuxUnordered_RuxString__RuxGenericDataIterator it =
        RuxUnordered_RuxString__RuxGenericDataFind(map, &key);
    if (it.link == RuxUnordered_RuxString__RuxGenericDataEnd(map).link)
        return RUX_GENERICDATA_FAILED;
    RuxGenericData entry;
    // The entry must come from the map's allocator, because after the swap the map owns its id
    // text.
    if (!RuxGenericDataConstruct(&entry, id, callback, userData, EntryAllocatorOf(map)))
        return RUX_GENERICDATA_FAILED;
    // After the swap, entry holds the old registration, and destructing it frees the old id copy.
    // The map key needs no change, since the lookup has just matched it to the same id.
    RuxGenericDataSwap(&RuxListIteratorValue(it)->second, &entry);
    RuxGenericDataDestruct(&entry);
    return RUX_GENERICDATA_OK;
}

int32_t RuxGenericDataMapUnregister(RuxGenericDataMap* map, const char* id)
{
    const RuxString key = KeyOver(id);
    return RuxUnordered_RuxString__RuxGenericDataEraseKey(map, &key) ? RUX_GENERICDATA_OK
                                                                     : RUX_GENERICDATA_FAILED;
}

bool RuxGenericDataMapDispatch(RuxGenericDataMap* map, const char* id, const void* data,
                               size_t size, void* context)
{
    const RuxString key = KeyOver(id);
    RuxUnordered_RuxString__RuxGenericDataIterator it =
        RuxUnordered_RuxString__RuxGenericDataFind(map, &key);
    if (it.link == RuxUnordered_RuxString__RuxGenericDataEnd(map).link)
        return false;
    const RuxGenericData* entry = &RuxListIteratorValue(it)->second;
    // A registration without a callback counts as handled, which lets the caller tell it from an
    // unknown id.
    if (!entry->callback)
        return true;
    // The entry's fields are read before the handler starts, and nothing in the map is read after
    // it returns. With a 64-bit size_t, a size of 4294967297 would reach the handler as 1.
    return entry->callback(id, data, static_cast<uint32_t>(size), entry->userData, context);
}

bool RuxGenericDataMapGetRegisteredIds(const RuxGenericDataMap* map,
                                       RuxStringVector* genericDataIds)
{
    RUX_ASSERT(map && genericDataIds);
    // The end position is taken once, which holds because the loop does not alter the map.
    RuxUnordered_RuxString__RuxGenericDataConstIterator end =
        RuxUnordered_RuxString__RuxGenericDataEndConst(map);
    for (RuxUnordered_RuxString__RuxGenericDataConstIterator it =
             RuxUnordered_RuxString__RuxGenericDataBeginConst(map);
         it.link != end.link; it = RuxUnorderedMapIteratorNext(it))
        RuxStringVectorPushBack(genericDataIds, &RuxListIteratorValue(it)->first);
    return true;
}

RuxGenericDataIdSet* RuxGenericDataIdSetConstruct(RuxGenericDataIdSet* set,
                                                  RuxAllocator* bucketAllocator,
                                                  RuxAllocator* entryAllocator)
{
    return RuxUnordered_RuxString__RuxVoidPtrConstruct(set, RuxStringHash, 0, bucketAllocator,
                                                       entryAllocator);
}

void RuxGenericDataIdSetDestruct(RuxGenericDataIdSet* set)
{
    RuxUnordered_RuxString__RuxVoidPtrDestruct(set);
}

bool RuxGenericDataIdSetContains(const RuxGenericDataIdSet* set, const char* id)
{
    const RuxString key = KeyOver(id);
    // An id is stored at most once, so the count is 0 or 1.
    return RuxUnordered_RuxString__RuxVoidPtrCount(set, &key) != 0;
}

int32_t RuxGenericDataIdSetAdd(RuxGenericDataIdSet* set, const char* id)
{
    RuxPair_RuxString__RuxVoidPtr pair;
    if (!RuxStringConstructCStr(&pair.first, id, set->elements.allocator))
        return RUX_GENERICDATA_FAILED;
    // Membership is decided by the key alone, so the value is just filled with null.
    pair.second = nullptr;
    const RuxUnordered_RuxString__RuxVoidPtrInsertResult result =
        RuxUnordered_RuxString__RuxVoidPtrInsert(set, &pair);
    RuxStringDestruct(&pair.first);
    // As with the map, a null link means failure, while a present id still yields a valid position
    // with inserted false.
    if (!result.position.link)
        return RUX_GENERICDATA_FAILED;
    return result.inserted ? RUX_GENERICDATA_OK : RUX_GENERICDATA_ALREADY_PRESENT;
}

// The set keeps no value beside the id, so putting a present id back changes nothing.
int32_t RuxGenericDataIdSetReplace(RuxGenericDataIdSet* set, const char* id)
{
    return RuxGenericDataIdSetContains(set, id) ? RUX_GENERICDATA_OK : RUX_GENERICDATA_FAILED;
}

int32_t RuxGenericDataIdSetRemove(RuxGenericDataIdSet* set, const char* id)
{
    const RuxString key = KeyOver(id);
    return RuxUnordered_RuxString__RuxVoidPtrEraseKey(set, &key) ? RUX_GENERICDATA_OK
                                                                 : RUX_GENERICDATA_FAILED;
}

#pragma once
// Generic data: application messages that travel inside a signaling session without the signaling
// layer knowing their content, each an id text (compared byte for byte) and an opaque block.
//
//  - RuxGenericData: the registration of one handler for one id.
//  - RuxGenericDataMap: the registry, at most one entry per id, that delivers received blocks to
//    their handlers.
//  - RuxGenericDataIdSet: the ids the remote side said it understands.
//
// Nothing here locks: the owner (a participant) serialises its calls. The registry holds copies of
// what is registered; a dispatched block is neither copied nor kept.

#include "RuxString.h"
#include "RuxStringVector.h"
#include "RuxUnorderedMap.h"
#include "RuxUnorderedStringVoidPtrMap.h"

// Handles one block; true when it handled it. context is the dispatcher's.
typedef bool (*RuxGenericDataCallback)(const char* id, const void* data, uint32_t size,
                                       void* userData, void* context);

struct RuxGenericData
{
    RuxString id;
    void* userData;
    RuxGenericDataCallback callback;  // may be null
    RuxAllocator* allocator;
};

// Asserts "x"; null when the id cannot be copied.
RuxGenericData* RuxGenericDataConstruct(RuxGenericData* x, const char* id,
                                        RuxGenericDataCallback callback, void* userData,
                                        RuxAllocator* allocator);
// Assert "to && from"; null when the id cannot be copied.
RuxGenericData* RuxGenericDataConstructCopy(RuxGenericData* to, const RuxGenericData* from);
RuxGenericData* RuxGenericDataAssign(RuxGenericData* to, const RuxGenericData* from);
// Asserts "x".
void RuxGenericDataDestruct(RuxGenericData* x);
bool RuxGenericDataSwap(RuxGenericData* a, RuxGenericData* b);
// Asserts "first && second"; equal ids, the same callback and the same user data.
bool RuxGenericDataEqual(const RuxGenericData* first, const RuxGenericData* second);
// Entries have no order: always false.
bool RuxGenericDataLess(const RuxGenericData* a, const RuxGenericData* b);

RUX_VALUE_OPS(RuxGenericData);
RUX_UNORDERED_MAP_INSTANCE(RuxString, RuxGenericData);

typedef RuxUnordered_RuxString__RuxGenericData RuxGenericDataMap;
typedef RuxUnorderedStringVoidPtrMap RuxGenericDataIdSet;

// Results of registering and of adding to the id set.
enum
{
    RUX_GENERICDATA_OK = 0,
    RUX_GENERICDATA_ALREADY_PRESENT = 1,
    RUX_GENERICDATA_FAILED = 2,
};

// Null when the map cannot be built. Keys and entries come from entryAllocator.
RuxGenericDataMap* RuxGenericDataMapConstruct(RuxGenericDataMap* map, RuxAllocator* bucketAllocator,
                                              RuxAllocator* entryAllocator);
void RuxGenericDataMapDestruct(RuxGenericDataMap* map);
// 0 registered; 1 already registered (the existing entry stays); 2 out of memory (nothing
// changed).
int32_t RuxGenericDataMapRegister(RuxGenericDataMap* map, const char* id,
                                  RuxGenericDataCallback callback, void* userData);
// Gives a registered id the new handler: 0. 2 when the id is not registered or memory runs out;
// the registry is then unchanged.
int32_t RuxGenericDataMapReplace(RuxGenericDataMap* map, const char* id,
                                 RuxGenericDataCallback callback, void* userData);
// 0 when the id was registered and is now removed, 2 when it was not registered.
int32_t RuxGenericDataMapUnregister(RuxGenericDataMap* map, const char* id);
// False for an unregistered id; true for one registered without a callback; otherwise the
// callback's result. The callback gets id exactly as passed here and size cut to 32 bits.
bool RuxGenericDataMapDispatch(RuxGenericDataMap* map, const char* id, const void* data,
                               size_t size, void* context);
// Asserts "map && genericDataIds"; appends every registered id in the map's order; true.
bool RuxGenericDataMapGetRegisteredIds(const RuxGenericDataMap* map,
                                       RuxStringVector* genericDataIds);

// Null when the set cannot be built.
RuxGenericDataIdSet* RuxGenericDataIdSetConstruct(RuxGenericDataIdSet* set,
                                                  RuxAllocator* bucketAllocator,
                                                  RuxAllocator* entryAllocator);
void RuxGenericDataIdSetDestruct(RuxGenericDataIdSet* set);
bool RuxGenericDataIdSetContains(const RuxGenericDataIdSet* set, const char* id);
// 0 added; 1 already present; 2 out of memory.
int32_t RuxGenericDataIdSetAdd(RuxGenericDataIdSet* set, const char* id);
// 0 when the id is present (it stays), 2 when it is not.
int32_t RuxGenericDataIdSetReplace(RuxGenericDataIdSet* set, const char* id);
// 0 when the id was present and is now removed, 2 when it was not present.
int32_t RuxGenericDataIdSetRemove(RuxGenericDataIdSet* set, const char* id);

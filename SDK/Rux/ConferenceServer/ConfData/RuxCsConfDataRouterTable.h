#pragma once
// The router table: the conference's routers by RouterId, each with five on-join requests
// (video block, audio block, share block, video off, audio off). Besides storing the entries it
// answers, per kind, which request is the newest in the conference: one time heap per kind holds
// a block for every linked entry whose request of that kind is not DC, keyed by the time the
// request was set (its arrival on the monotonic clock minus the age it came with).
//
// An entry is either the local router (empty focusId, at most one per table) or relayed (found
// under its focusId as well, with the cascadeId of the link it came by).
//
// Memory: entries and their heap blocks come from the entry's allocator; the indexes and heaps
// from the table's. Find, GetFirst and Collect hand out entries the table keeps; Take and
// TakeByFocusId hand them over (destroy them with RuxCsConfDataRouterEntryDestroy).
//
// Threads: none of its own and no lock; the owner serialises every call, reads included.

#include <cstddef>
#include <cstdint>

#include "RuxBasicContainers.h"
#include "RuxCsConfDataMessage.h"
#include "RuxUnorderedStringVoidPtrMap.h"

typedef RuxUnordered_RuxString__RuxVoidPtrIterator RuxCsConfDataIndexPosition;

struct RuxCsConfDataRouterEntry;
struct RuxCsConfDataRouterTable;

// The kinds, in the order every request array keeps them.
enum RuxCsConfDataRouterOnJoinKind : uint32_t
{
    RUX_CS_CONFDATA_ROUTER_VIDEO_BLOCK_ON_JOIN = 0,
    RUX_CS_CONFDATA_ROUTER_AUDIO_BLOCK_ON_JOIN = 1,
    RUX_CS_CONFDATA_ROUTER_SHARE_BLOCK_ON_JOIN = 2,
    RUX_CS_CONFDATA_ROUTER_VIDEO_OFF_ON_JOIN = 3,
    RUX_CS_CONFDATA_ROUTER_AUDIO_OFF_ON_JOIN = 4,
};
#define RUX_CS_CONFDATA_ROUTER_KINDS 5

// "VideoBlockOnJoin" and so on; "UNKNOWN" past the last kind.
const char* RuxCsConfDataRouterOnJoinKindName(uint32_t kind);

struct RuxCsConfDataRouterTableTimeHeapBlock
{
    uint64_t position;  // its index in the heap's vector, kept on every move
    int64_t key;        // the request's setTime
    RuxCsConfDataRouterEntry* entry;
    RuxAllocator* allocator;
};
typedef RuxCsConfDataRouterTableTimeHeapBlock* RuxCsConfDataRouterTableTimeHeapBlockPtr;
RUX_VECTOR_INSTANCE(RuxCsConfDataRouterTableTimeHeapBlockPtr);

// A binary max-heap of blocks: the top holds the greatest key; equal keys keep insertion order.
struct RuxCsConfDataRouterTableTimeHeap
{
    RuxVector_RuxCsConfDataRouterTableTimeHeapBlockPtr blocks;
};

struct RuxCsConfDataRouterOnJoinState
{
    int32_t indication;  // RuxCsConfDataParserOnJoinType: DC 0, Active 1, Cleared 2
    int64_t age;         // nanoseconds, never negative
    int64_t receivedAt;  // monotonic nanoseconds, never negative
    int64_t setTime;     // receivedAt - age; negative when the age exceeds the clock
};

struct RuxCsConfDataRouterEntry
{
    RuxString routerId;
    RuxString focusId;    // empty: the local router
    RuxString cascadeId;  // empty: none
    RuxAllocator* allocator;
    RuxCsConfDataRouterOnJoinState requests[RUX_CS_CONFDATA_ROUTER_KINDS];
    RuxCsConfDataRouterTable* table;  // null while unlinked
    RuxCsConfDataIndexPosition routerIdPosition;
    RuxCsConfDataIndexPosition focusIdPosition;  // null link for the local router
    RuxCsConfDataRouterTableTimeHeapBlock* heapBlocks[RUX_CS_CONFDATA_ROUTER_KINDS];
};

struct RuxCsConfDataRouterTable
{
    RuxUnorderedStringVoidPtrMap byRouterId;  // unique
    RuxUnorderedStringVoidPtrMap byFocusId;   // repeated keys; relayed entries only
    RuxCsConfDataRouterTableTimeHeap heaps[RUX_CS_CONFDATA_ROUTER_KINDS];
    RuxCsConfDataRouterEntry* local;
    RuxAllocator* allocator;
};

// ---- Indication texts ----
// "DC", "Active", "Cleared", anything else "UNKNOWN".
const char* RuxCsConfDataOnJoinTypeToCStr(int32_t indication);
// "Active" 1, "Cleared" 2, anything else (null and empty included) 0.
int32_t RuxCsConfDataOnJoinTypeFromString(const RuxString* text);

// ---- Entries ----
// indications, ages and receivedAts hold one value per kind. Null focusId and cascadeId give
// empty strings. Null for a missing routerId or allocator, or out of memory.
RuxCsConfDataRouterEntry* RuxCsConfDataRouterEntryCreate(
    const RuxString* routerId, const RuxString* focusId, const RuxString* cascadeId,
    const int32_t indications[RUX_CS_CONFDATA_ROUTER_KINDS],
    const int64_t ages[RUX_CS_CONFDATA_ROUTER_KINDS],
    const int64_t receivedAts[RUX_CS_CONFDATA_ROUTER_KINDS], RuxAllocator* allocator);
// The entry must be unlinked.
void RuxCsConfDataRouterEntryDestroy(RuxCsConfDataRouterEntry* entry);
// Stores one request (negative age and receivedAt stored as 0); the heap is not touched: a
// linked entry is re-placed with RuxCsConfDataRouterTableUpdateOnJoin.
void RuxCsConfDataRouterEntrySetOnJoin(RuxCsConfDataRouterEntry* entry, uint32_t kind,
                                       int32_t indication, int64_t age, int64_t receivedAt);
void RuxCsConfDataRouterEntrySetVideoBlockOnJoin(RuxCsConfDataRouterEntry* entry,
                                                 int32_t indication, int64_t age,
                                                 int64_t receivedAt);
void RuxCsConfDataRouterEntrySetAudioBlockOnJoin(RuxCsConfDataRouterEntry* entry,
                                                 int32_t indication, int64_t age,
                                                 int64_t receivedAt);
void RuxCsConfDataRouterEntrySetShareBlockOnJoin(RuxCsConfDataRouterEntry* entry,
                                                 int32_t indication, int64_t age,
                                                 int64_t receivedAt);
void RuxCsConfDataRouterEntrySetVideoOffOnJoin(RuxCsConfDataRouterEntry* entry, int32_t indication,
                                               int64_t age, int64_t receivedAt);
void RuxCsConfDataRouterEntrySetAudioOffOnJoin(RuxCsConfDataRouterEntry* entry, int32_t indication,
                                               int64_t age, int64_t receivedAt);

// ---- Time heaps ----
// reserve 0: no storage yet. Null on failure.
RuxCsConfDataRouterTableTimeHeap* RuxCsConfDataRouterTableTimeHeapConstruct(
    RuxCsConfDataRouterTableTimeHeap* heap, size_t reserve, RuxAllocator* allocator);
// Destroys the blocks left, then the storage.
void RuxCsConfDataRouterTableTimeHeapDestruct(RuxCsConfDataRouterTableTimeHeap* heap);
size_t RuxCsConfDataRouterTableTimeHeapSize(const RuxCsConfDataRouterTableTimeHeap* heap);
// The new block (from allocator), or null with the heap unchanged.
RuxCsConfDataRouterTableTimeHeapBlock* RuxCsConfDataRouterTableTimeHeapInsert(
    RuxCsConfDataRouterTableTimeHeap* heap, RuxCsConfDataRouterEntry* entry, int64_t key,
    RuxAllocator* allocator);
// Takes the block out and destroys it; a block of another heap is left alone.
void RuxCsConfDataRouterTableTimeHeapRemove(RuxCsConfDataRouterTableTimeHeap* heap,
                                            RuxCsConfDataRouterTableTimeHeapBlock* block);
RuxCsConfDataRouterEntry* RuxCsConfDataRouterTableTimeHeapTop(
    const RuxCsConfDataRouterTableTimeHeap* heap);
void RuxCsConfDataRouterTableTimeHeapClear(RuxCsConfDataRouterTableTimeHeap* heap);
// True when no child's key exceeds its parent's and every block's position is its index.
bool RuxCsConfDataRouterTableTimeHeapCheck(const RuxCsConfDataRouterTableTimeHeap* heap);

// ---- The table ----
RuxCsConfDataRouterTable* RuxCsConfDataRouterTableConstruct(RuxCsConfDataRouterTable* table,
                                                            RuxAllocator* allocator);
// Frees the indexes and heaps only: Clear the table first.
void RuxCsConfDataRouterTableDestruct(RuxCsConfDataRouterTable* table);
// Destroys every entry; reports nothing.
void RuxCsConfDataRouterTableClear(RuxCsConfDataRouterTable* table);
size_t RuxCsConfDataRouterTableGetSize(const RuxCsConfDataRouterTable* table);
// False when the routerId is taken (the holder written to existing) or when the entry is a
// second local router (existing is the local one when the routerIds are equal), or out of memory.
bool RuxCsConfDataRouterTableLink(RuxCsConfDataRouterTable* table, RuxCsConfDataRouterEntry* entry,
                                  RuxCsConfDataRouterEntry** existing);
// True for an entry linked nowhere; false for an entry of another table.
bool RuxCsConfDataRouterTableUnlink(RuxCsConfDataRouterTable* table,
                                    RuxCsConfDataRouterEntry* entry);
RuxCsConfDataRouterEntry* RuxCsConfDataRouterTableFind(RuxCsConfDataRouterTable* table,
                                                       const RuxString* routerId);
RuxCsConfDataRouterEntry* RuxCsConfDataRouterTableTake(RuxCsConfDataRouterTable* table,
                                                       const RuxString* routerId);
// Unlinks every entry of focusId and appends it to out; answers the number taken. Entries that
// out cannot take stay linked.
size_t RuxCsConfDataRouterTableTakeByFocusId(RuxCsConfDataRouterTable* table,
                                             const RuxString* focusId, RuxVector_RuxVoidPtr* out);
RuxCsConfDataRouterEntry* RuxCsConfDataRouterTableGetFirst(RuxCsConfDataRouterTable* table);
size_t RuxCsConfDataRouterTableCollect(RuxCsConfDataRouterTable* table, RuxVector_RuxVoidPtr* out);
bool RuxCsConfDataRouterTableIsLocal(const RuxCsConfDataRouterTable* table,
                                     const RuxCsConfDataRouterEntry* entry);
// Every entry as an Add item with all five requests; answers the number appended.
size_t RuxCsConfDataRouterTableGetList(RuxCsConfDataRouterTable* table,
                                       RuxCsConfDataRouterList* list);
size_t RuxCsConfDataRouterTableGetLocalList(RuxCsConfDataRouterTable* table,
                                            RuxCsConfDataRouterList* list);
// The relayed entries whose cascadeId differs from the given one (all of them for null).
size_t RuxCsConfDataRouterTableGetRelayedList(RuxCsConfDataRouterTable* table,
                                              const RuxString* cascadeId,
                                              RuxCsConfDataRouterList* list);

// The entry whose request of that kind is the newest that is not DC, or null.
RuxCsConfDataRouterEntry* RuxCsConfDataRouterTableGetOnJoin(RuxCsConfDataRouterTable* table,
                                                            uint32_t kind);
RuxCsConfDataRouterEntry* RuxCsConfDataRouterTableGetVideoBlockOnJoin(
    RuxCsConfDataRouterTable* table);
RuxCsConfDataRouterEntry* RuxCsConfDataRouterTableGetAudioBlockOnJoin(
    RuxCsConfDataRouterTable* table);
RuxCsConfDataRouterEntry* RuxCsConfDataRouterTableGetShareBlockOnJoin(
    RuxCsConfDataRouterTable* table);
RuxCsConfDataRouterEntry* RuxCsConfDataRouterTableGetVideoOffOnJoin(
    RuxCsConfDataRouterTable* table);
RuxCsConfDataRouterEntry* RuxCsConfDataRouterTableGetAudioOffOnJoin(
    RuxCsConfDataRouterTable* table);

// Re-places a linked entry in the kind's heap after its request changed; false only when the new
// block cannot be made (the entry is then out of that heap).
bool RuxCsConfDataRouterTableUpdateOnJoin(RuxCsConfDataRouterTable* table,
                                          RuxCsConfDataRouterEntry* entry, uint32_t kind);
bool RuxCsConfDataRouterTableUpdateVideoBlockOnJoin(RuxCsConfDataRouterTable* table,
                                                    RuxCsConfDataRouterEntry* entry);
bool RuxCsConfDataRouterTableUpdateAudioBlockOnJoin(RuxCsConfDataRouterTable* table,
                                                    RuxCsConfDataRouterEntry* entry);
bool RuxCsConfDataRouterTableUpdateShareBlockOnJoin(RuxCsConfDataRouterTable* table,
                                                    RuxCsConfDataRouterEntry* entry);
bool RuxCsConfDataRouterTableUpdateVideoOffOnJoin(RuxCsConfDataRouterTable* table,
                                                  RuxCsConfDataRouterEntry* entry);
bool RuxCsConfDataRouterTableUpdateAudioOffOnJoin(RuxCsConfDataRouterTable* table,
                                                  RuxCsConfDataRouterEntry* entry);

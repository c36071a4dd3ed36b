#include "RuxCsConfDataRouterTable.h"

#include <cstring>

namespace
{
using Map = RuxUnorderedStringVoidPtrMap;
using Position = RuxUnordered_RuxString__RuxVoidPtrIterator;
using Block = RuxCsConfDataRouterTableTimeHeapBlock;
using Heap = RuxCsConfDataRouterTableTimeHeap;
using Entry = RuxCsConfDataRouterEntry;
using Table = RuxCsConfDataRouterTable;

constexpr const char* kKindNames[RUX_CS_CONFDATA_ROUTER_KINDS] = {
    "VideoBlockOnJoin", "AudioBlockOnJoin", "ShareBlockOnJoin", "VideoOffOnJoin", "AudioOffOnJoin"};

// A view of a string that the map copies (with the view's allocator) but that is never
// destroyed itself.
RuxString View(const RuxString* s, RuxAllocator* allocator)
{
    return RuxString{allocator, const_cast<char*>(RuxStringData(s)), RuxStringLength(s),
                     RuxStringLength(s)};
}

bool CopyOrEmpty(RuxString* to, const RuxString* from, RuxAllocator* allocator)
{
    return from ? RuxStringConstructCStrLen(to, RuxStringData(from), RuxStringLength(from),
                                            allocator) != nullptr
                : RuxStringConstructDefault(to, allocator) != nullptr;
}

// ---- Heap steps ----

Block** Slots(Heap* heap)
{
    return heap->blocks.begin;
}

size_t Size(const Heap* heap)
{
    return static_cast<size_t>(heap->blocks.end - heap->blocks.begin);
}

// Exchanges two blocks and their positions, so every block knows its index.
void Swap(Heap* heap, size_t a, size_t b)
{
    Block** slots = Slots(heap);
    Block* t = slots[a];
    slots[a] = slots[b];
    slots[b] = t;
    slots[a]->position = a;
    slots[b]->position = b;
}

void SiftUp(Heap* heap, size_t i)
{
    Block** slots = Slots(heap);
    while (i > 0)
    {
        const size_t parent = (i - 1) / 2;
        if (slots[i]->key <= slots[parent]->key)
            break;
        Swap(heap, i, parent);
        i = parent;
    }
}

void SiftDown(Heap* heap, size_t i)
{
    Block** slots = Slots(heap);
    const size_t n = Size(heap);
    for (;;)
    {
        size_t child = 2 * i + 1;
        if (child >= n)
            return;
        if (child + 1 < n && slots[child + 1]->key > slots[child]->key)
            ++child;
        if (slots[i]->key > slots[child]->key)
            return;
        Swap(heap, i, child);
        i = child;
    }
}

// Takes the block at index i out of the vector (not destroying it).
void TakeAt(Heap* heap, size_t i)
{
    const size_t n = Size(heap);
    if (i >= n)
        return;
    if (i + 1 < n)
    {
        Swap(heap, i, n - 1);
        RuxVector_RuxCsConfDataRouterTableTimeHeapBlockPtrPopBack(&heap->blocks);
        // Bringing the moved block to the root keeps every other parent above its children, so
        // one pass down from the root restores the order.
        while (i > 0)
        {
            const size_t parent = (i - 1) / 2;
            Swap(heap, i, parent);
            i = parent;
        }
        SiftDown(heap, 0);
        return;
    }
    RuxVector_RuxCsConfDataRouterTableTimeHeapBlockPtrPopBack(&heap->blocks);
}

void DestroyBlock(Block* block)
{
    RuxAllocatorDeallocate(block->allocator, block, sizeof(Block));
}

// ---- Table steps ----

void EraseNodes(Table* table, Entry* e)
{
    if (e->routerIdPosition.link)
        RuxUnordered_RuxString__RuxVoidPtrErase(&table->byRouterId, e->routerIdPosition);
    if (e->focusIdPosition.link)
        RuxUnordered_RuxString__RuxVoidPtrErase(&table->byFocusId, e->focusIdPosition);
    e->routerIdPosition = Position{nullptr};
    e->focusIdPosition = Position{nullptr};
}

void RemoveBlocks(Table* table, Entry* e)
{
    for (uint32_t k = 0; k < RUX_CS_CONFDATA_ROUTER_KINDS; ++k)
    {
        if (e->heapBlocks[k])
            RuxCsConfDataRouterTableTimeHeapRemove(&table->heaps[k], e->heapBlocks[k]);
        e->heapBlocks[k] = nullptr;
    }
}

bool Append(const Entry* e, RuxCsConfDataRouterList* list)
{
    uint32_t indications[RUX_CS_CONFDATA_ROUTER_KINDS];
    int64_t ages[RUX_CS_CONFDATA_ROUTER_KINDS];
    for (uint32_t k = 0; k < RUX_CS_CONFDATA_ROUTER_KINDS; ++k)
    {
        indications[k] = static_cast<uint32_t>(e->requests[k].indication);
        ages[k] = e->requests[k].age;
    }
    return RuxCsConfDataMessageRouterListAdd(list, RUXCSCONFDATAPARSERITEMTYPE_Add, &e->routerId,
                                             &indications[0], &ages[0], &indications[1], &ages[1],
                                             &indications[2], &ages[2], &indications[3], &ages[3],
                                             &indications[4], &ages[4]);
}

template <typename F>
void ForEach(Table* table, F f)
{
    const RuxListLink* end = RuxUnordered_RuxString__RuxVoidPtrEnd(&table->byRouterId).link;
    for (RuxListLink* link = RuxUnordered_RuxString__RuxVoidPtrBegin(&table->byRouterId).link;
         link != end;)
    {
        RuxListLink* next = link->next;
        f(static_cast<Entry*>(RuxListIteratorValue(Position{link})->second));
        link = next;
    }
}
}  // namespace

const char* RuxCsConfDataRouterOnJoinKindName(uint32_t kind)
{
    return kind < RUX_CS_CONFDATA_ROUTER_KINDS ? kKindNames[kind] : "UNKNOWN";
}

const char* RuxCsConfDataOnJoinTypeToCStr(int32_t indication)
{
    switch (indication)
    {
        case RUXCSCONFDATAPARSERONJOINTYPE_DC:
            return "DC";
        case RUXCSCONFDATAPARSERONJOINTYPE_Active:
            return "Active";
        case RUXCSCONFDATAPARSERONJOINTYPE_Cleared:
            return "Cleared";
        default:
            return "UNKNOWN";
    }
}

int32_t RuxCsConfDataOnJoinTypeFromString(const RuxString* text)
{
    if (!text)
        return RUXCSCONFDATAPARSERONJOINTYPE_DC;
    const char* s = RuxStringCStr(text);
    if (std::strcmp(s, "Active") == 0)
        return RUXCSCONFDATAPARSERONJOINTYPE_Active;
    if (std::strcmp(s, "Cleared") == 0)
        return RUXCSCONFDATAPARSERONJOINTYPE_Cleared;
    return RUXCSCONFDATAPARSERONJOINTYPE_DC;
}

// ---- Entries ----

RuxCsConfDataRouterEntry* RuxCsConfDataRouterEntryCreate(
    const RuxString* routerId, const RuxString* focusId, const RuxString* cascadeId,
    const int32_t indications[RUX_CS_CONFDATA_ROUTER_KINDS],
    const int64_t ages[RUX_CS_CONFDATA_ROUTER_KINDS],
    const int64_t receivedAts[RUX_CS_CONFDATA_ROUTER_KINDS], RuxAllocator* allocator)
{
    if (!routerId || !allocator || !indications || !ages || !receivedAts)
        return nullptr;
    auto* e = static_cast<Entry*>(RuxAllocatorAllocate(allocator, sizeof(Entry)));
    if (!e)
        return nullptr;
    std::memset(static_cast<void*>(e), 0, sizeof(Entry));
    e->allocator = allocator;
    if (!CopyOrEmpty(&e->routerId, routerId, allocator))
    {
        RuxAllocatorDeallocate(allocator, e, sizeof(Entry));
        return nullptr;
    }
    if (!CopyOrEmpty(&e->focusId, focusId, allocator))
    {
        RuxStringDestruct(&e->routerId);
        RuxAllocatorDeallocate(allocator, e, sizeof(Entry));
        return nullptr;
    }
    if (!CopyOrEmpty(&e->cascadeId, cascadeId, allocator))
    {
        RuxStringDestruct(&e->focusId);
        RuxStringDestruct(&e->routerId);
        RuxAllocatorDeallocate(allocator, e, sizeof(Entry));
        return nullptr;
    }
    for (uint32_t k = 0; k < RUX_CS_CONFDATA_ROUTER_KINDS; ++k)
        RuxCsConfDataRouterEntrySetOnJoin(e, k, indications[k], ages[k], receivedAts[k]);
    return e;
}

void RuxCsConfDataRouterEntryDestroy(RuxCsConfDataRouterEntry* e)
{
    if (!e)
        return;
    RuxStringDestruct(&e->cascadeId);
    RuxStringDestruct(&e->focusId);
    RuxStringDestruct(&e->routerId);
    RuxAllocatorDeallocate(e->allocator, e, sizeof(Entry));
}

void RuxCsConfDataRouterEntrySetOnJoin(RuxCsConfDataRouterEntry* e, uint32_t kind,
                                       int32_t indication, int64_t age, int64_t receivedAt)
{
    if (!e || kind >= RUX_CS_CONFDATA_ROUTER_KINDS)
        return;
    RuxCsConfDataRouterOnJoinState& r = e->requests[kind];
    r.indication = indication;
    r.age = age < 0 ? 0 : age;
    r.receivedAt = receivedAt < 0 ? 0 : receivedAt;
    r.setTime = r.receivedAt - r.age;
}

#define RUX_ROUTER_KIND_TWINS_(Name, kind)                                                       \
    void RuxCsConfDataRouterEntrySet##Name(RuxCsConfDataRouterEntry* e, int32_t indication,      \
                                           int64_t age, int64_t receivedAt)                      \
    {                                                                                            \
        RuxCsConfDataRouterEntrySetOnJoin(e, (kind), indication, age, receivedAt);               \
    }                                                                                            \
    RuxCsConfDataRouterEntry* RuxCsConfDataRouterTableGet##Name(RuxCsConfDataRouterTable* table) \
    {                                                                                            \
        return RuxCsConfDataRouterTableGetOnJoin(table, (kind));                                 \
    }                                                                                            \
    bool RuxCsConfDataRouterTableUpdate##Name(RuxCsConfDataRouterTable* table,                   \
                                              RuxCsConfDataRouterEntry* e)                       \
    {                                                                                            \
        return RuxCsConfDataRouterTableUpdateOnJoin(table, e, (kind));                           \
    }

RUX_ROUTER_KIND_TWINS_(VideoBlockOnJoin, RUX_CS_CONFDATA_ROUTER_VIDEO_BLOCK_ON_JOIN)
RUX_ROUTER_KIND_TWINS_(AudioBlockOnJoin, RUX_CS_CONFDATA_ROUTER_AUDIO_BLOCK_ON_JOIN)
RUX_ROUTER_KIND_TWINS_(ShareBlockOnJoin, RUX_CS_CONFDATA_ROUTER_SHARE_BLOCK_ON_JOIN)
RUX_ROUTER_KIND_TWINS_(VideoOffOnJoin, RUX_CS_CONFDATA_ROUTER_VIDEO_OFF_ON_JOIN)
RUX_ROUTER_KIND_TWINS_(AudioOffOnJoin, RUX_CS_CONFDATA_ROUTER_AUDIO_OFF_ON_JOIN)

// ---- Time heaps ----

RuxCsConfDataRouterTableTimeHeap* RuxCsConfDataRouterTableTimeHeapConstruct(
    RuxCsConfDataRouterTableTimeHeap* heap, size_t reserve, RuxAllocator* allocator)
{
    if (!heap || !allocator)
        return nullptr;
    if (!RuxVector_RuxCsConfDataRouterTableTimeHeapBlockPtrConstructDefault(&heap->blocks,
                                                                            allocator))
        return nullptr;
    if (reserve &&
        !RuxVector_RuxCsConfDataRouterTableTimeHeapBlockPtrReserve(&heap->blocks, reserve))
    {
        RuxVector_RuxCsConfDataRouterTableTimeHeapBlockPtrDestruct(&heap->blocks);
        return nullptr;
    }
    return heap;
}

void RuxCsConfDataRouterTableTimeHeapDestruct(RuxCsConfDataRouterTableTimeHeap* heap)
{
    if (!heap)
        return;
    RuxCsConfDataRouterTableTimeHeapClear(heap);
    RuxVector_RuxCsConfDataRouterTableTimeHeapBlockPtrDestruct(&heap->blocks);
}

size_t RuxCsConfDataRouterTableTimeHeapSize(const RuxCsConfDataRouterTableTimeHeap* heap)
{
    return heap ? Size(heap) : 0;
}

RuxCsConfDataRouterTableTimeHeapBlock* RuxCsConfDataRouterTableTimeHeapInsert(
    RuxCsConfDataRouterTableTimeHeap* heap, RuxCsConfDataRouterEntry* entry, int64_t key,
    RuxAllocator* allocator)
{
    if (!heap || !allocator)
        return nullptr;
    auto* block = static_cast<Block*>(RuxAllocatorAllocate(allocator, sizeof(Block)));
    if (!block)
        return nullptr;
    *block = Block{Size(heap), key, entry, allocator};
    if (!RuxVector_RuxCsConfDataRouterTableTimeHeapBlockPtrPushBack(&heap->blocks, &block))
    {
        DestroyBlock(block);
        return nullptr;
    }
    SiftUp(heap, block->position);
    return block;
}

void RuxCsConfDataRouterTableTimeHeapRemove(RuxCsConfDataRouterTableTimeHeap* heap,
                                            RuxCsConfDataRouterTableTimeHeapBlock* block)
{
    if (!heap || !block)
        return;
    const size_t i = static_cast<size_t>(block->position);
    if (i >= Size(heap) || Slots(heap)[i] != block)
        return;
    TakeAt(heap, i);
    DestroyBlock(block);
}

RuxCsConfDataRouterEntry* RuxCsConfDataRouterTableTimeHeapTop(
    const RuxCsConfDataRouterTableTimeHeap* heap)
{
    return heap && Size(heap) ? heap->blocks.begin[0]->entry : nullptr;
}

void RuxCsConfDataRouterTableTimeHeapClear(RuxCsConfDataRouterTableTimeHeap* heap)
{
    if (!heap)
        return;
    while (Size(heap))
    {
        Block* top = Slots(heap)[0];
        TakeAt(heap, 0);
        DestroyBlock(top);
    }
}

bool RuxCsConfDataRouterTableTimeHeapCheck(const RuxCsConfDataRouterTableTimeHeap* heap)
{
    if (!heap)
        return false;
    const size_t n = Size(heap);
    Block* const* slots = heap->blocks.begin;
    for (size_t i = 0; i < n; ++i)
    {
        if (slots[i]->position != i)
            return false;
        if (i > 0 && slots[i]->key > slots[(i - 1) / 2]->key)
            return false;
    }
    return true;
}

// ---- The table ----

RuxCsConfDataRouterTable* RuxCsConfDataRouterTableConstruct(RuxCsConfDataRouterTable* table,
                                                            RuxAllocator* allocator)
{
    if (!table || !allocator)
        return nullptr;
    if (!RuxUnordered_RuxString__RuxVoidPtrConstruct(&table->byRouterId, RuxStringHash, 10,
                                                     allocator, allocator))
        return nullptr;
    if (!RuxUnordered_RuxString__RuxVoidPtrConstruct(&table->byFocusId, RuxStringHash, 10,
                                                     allocator, allocator))
    {
        RuxUnordered_RuxString__RuxVoidPtrDestruct(&table->byRouterId);
        return nullptr;
    }
    for (uint32_t k = 0; k < RUX_CS_CONFDATA_ROUTER_KINDS; ++k)
        RuxCsConfDataRouterTableTimeHeapConstruct(&table->heaps[k], 0, allocator);
    table->local = nullptr;
    table->allocator = allocator;
    return table;
}

void RuxCsConfDataRouterTableDestruct(RuxCsConfDataRouterTable* table)
{
    if (!table)
        return;
    for (uint32_t k = 0; k < RUX_CS_CONFDATA_ROUTER_KINDS; ++k)
        RuxCsConfDataRouterTableTimeHeapDestruct(&table->heaps[k]);
    RuxUnordered_RuxString__RuxVoidPtrDestruct(&table->byFocusId);
    RuxUnordered_RuxString__RuxVoidPtrDestruct(&table->byRouterId);
}

void RuxCsConfDataRouterTableClear(RuxCsConfDataRouterTable* table)
{
    if (!table)
        return;
    for (uint32_t k = 0; k < RUX_CS_CONFDATA_ROUTER_KINDS; ++k)
        RuxCsConfDataRouterTableTimeHeapClear(&table->heaps[k]);
    ForEach(table,
            [](Entry* e)
            {
                e->table = nullptr;
                RuxCsConfDataRouterEntryDestroy(e);
            });
    RuxUnordered_RuxString__RuxVoidPtrClear(&table->byRouterId);
    RuxUnordered_RuxString__RuxVoidPtrClear(&table->byFocusId);
    table->local = nullptr;
}

size_t RuxCsConfDataRouterTableGetSize(const RuxCsConfDataRouterTable* table)
{
    return table ? table->byRouterId.size : 0;
}

bool RuxCsConfDataRouterTableLink(RuxCsConfDataRouterTable* table, RuxCsConfDataRouterEntry* e,
                                  RuxCsConfDataRouterEntry** existing)
{
    if (existing)
        *existing = nullptr;
    if (!table || !e || e->table)
        return false;
    const bool local = RuxStringEmpty(&e->focusId);
    if (local && table->local)
    {
        // A second direct router is refused; the same routerId is a replacement the caller makes.
        if (existing && RuxStringEqual(&table->local->routerId, &e->routerId))
            *existing = table->local;
        return false;
    }
    RuxPair_RuxString__RuxVoidPtr byId{View(&e->routerId, table->allocator), e};
    auto inserted = RuxUnordered_RuxString__RuxVoidPtrInsert(&table->byRouterId, &byId);
    if (!inserted.inserted)
    {
        if (existing && inserted.position.link)
            *existing = static_cast<Entry*>(RuxListIteratorValue(inserted.position)->second);
        return false;
    }
    e->routerIdPosition = inserted.position;
    e->focusIdPosition = Position{nullptr};
    if (!local)
    {
        RuxPair_RuxString__RuxVoidPtr byFocus{View(&e->focusId, table->allocator), e};
        e->focusIdPosition =
            RuxUnordered_RuxString__RuxVoidPtrInsertEqual(&table->byFocusId, &byFocus);
        if (!e->focusIdPosition.link)
        {
            EraseNodes(table, e);
            return false;
        }
    }
    for (uint32_t k = 0; k < RUX_CS_CONFDATA_ROUTER_KINDS; ++k)
    {
        e->heapBlocks[k] = nullptr;
        if (e->requests[k].indication == RUXCSCONFDATAPARSERONJOINTYPE_DC)
            continue;
        e->heapBlocks[k] = RuxCsConfDataRouterTableTimeHeapInsert(
            &table->heaps[k], e, e->requests[k].setTime, e->allocator);
        if (!e->heapBlocks[k])
        {
            RemoveBlocks(table, e);
            EraseNodes(table, e);
            return false;
        }
    }
    if (local)
        table->local = e;
    e->table = table;
    return true;
}

bool RuxCsConfDataRouterTableUnlink(RuxCsConfDataRouterTable* table, RuxCsConfDataRouterEntry* e)
{
    if (!table || !e)
        return false;
    if (e->table != table)
        return e->table == nullptr;
    EraseNodes(table, e);
    RemoveBlocks(table, e);
    if (table->local == e)
        table->local = nullptr;
    e->table = nullptr;
    return true;
}

RuxCsConfDataRouterEntry* RuxCsConfDataRouterTableFind(RuxCsConfDataRouterTable* table,
                                                       const RuxString* routerId)
{
    if (!table || !routerId)
        return nullptr;
    Position p = RuxUnordered_RuxString__RuxVoidPtrFind(&table->byRouterId, routerId);
    if (p.link == RuxUnordered_RuxString__RuxVoidPtrEnd(&table->byRouterId).link)
        return nullptr;
    return static_cast<Entry*>(RuxListIteratorValue(p)->second);
}

RuxCsConfDataRouterEntry* RuxCsConfDataRouterTableTake(RuxCsConfDataRouterTable* table,
                                                       const RuxString* routerId)
{
    Entry* e = RuxCsConfDataRouterTableFind(table, routerId);
    if (e)
        RuxCsConfDataRouterTableUnlink(table, e);
    return e;
}

size_t RuxCsConfDataRouterTableTakeByFocusId(RuxCsConfDataRouterTable* table,
                                             const RuxString* focusId, RuxVector_RuxVoidPtr* out)
{
    if (!table || !focusId || !out)
        return 0;
    size_t n = 0;
    for (;;)
    {
        Position p = RuxUnordered_RuxString__RuxVoidPtrFind(&table->byFocusId, focusId);
        if (p.link == RuxUnordered_RuxString__RuxVoidPtrEnd(&table->byFocusId).link)
            return n;
        RuxVoidPtr e = RuxListIteratorValue(p)->second;
        if (!RuxVector_RuxVoidPtrPushBack(out, &e))
            return n;
        RuxCsConfDataRouterTableUnlink(table, static_cast<Entry*>(e));
        ++n;
    }
}

RuxCsConfDataRouterEntry* RuxCsConfDataRouterTableGetFirst(RuxCsConfDataRouterTable* table)
{
    if (!table || table->byRouterId.size == 0)
        return nullptr;
    return static_cast<Entry*>(
        RuxListIteratorValue(RuxUnordered_RuxString__RuxVoidPtrBegin(&table->byRouterId))->second);
}

size_t RuxCsConfDataRouterTableCollect(RuxCsConfDataRouterTable* table, RuxVector_RuxVoidPtr* out)
{
    if (!table || !out)
        return 0;
    size_t n = 0;
    ForEach(table,
            [&](Entry* e)
            {
                RuxVoidPtr p = e;
                n += RuxVector_RuxVoidPtrPushBack(out, &p) ? 1 : 0;
            });
    return n;
}

bool RuxCsConfDataRouterTableIsLocal(const RuxCsConfDataRouterTable* table,
                                     const RuxCsConfDataRouterEntry* entry)
{
    return table && entry && table->local == entry;
}

size_t RuxCsConfDataRouterTableGetList(RuxCsConfDataRouterTable* table,
                                       RuxCsConfDataRouterList* list)
{
    if (!table || !list)
        return 0;
    size_t n = 0;
    ForEach(table, [&](Entry* e) { n += Append(e, list) ? 1 : 0; });
    return n;
}

size_t RuxCsConfDataRouterTableGetLocalList(RuxCsConfDataRouterTable* table,
                                            RuxCsConfDataRouterList* list)
{
    if (!table || !list || !table->local)
        return 0;
    return Append(table->local, list) ? 1 : 0;
}

size_t RuxCsConfDataRouterTableGetRelayedList(RuxCsConfDataRouterTable* table,
                                              const RuxString* cascadeId,
                                              RuxCsConfDataRouterList* list)
{
    if (!table || !list)
        return 0;
    size_t n = 0;
    ForEach(table,
            [&](Entry* e)
            {
                if (RuxStringEmpty(&e->focusId))
                    return;
                if (cascadeId && RuxStringEqual(&e->cascadeId, cascadeId))
                    return;
                n += Append(e, list) ? 1 : 0;
            });
    return n;
}

RuxCsConfDataRouterEntry* RuxCsConfDataRouterTableGetOnJoin(RuxCsConfDataRouterTable* table,
                                                            uint32_t kind)
{
    if (!table || kind >= RUX_CS_CONFDATA_ROUTER_KINDS)
        return nullptr;
    return RuxCsConfDataRouterTableTimeHeapTop(&table->heaps[kind]);
}

bool RuxCsConfDataRouterTableUpdateOnJoin(RuxCsConfDataRouterTable* table,
                                          RuxCsConfDataRouterEntry* e, uint32_t kind)
{
    if (!table || !e || e->table != table || kind >= RUX_CS_CONFDATA_ROUTER_KINDS)
        return false;
    if (e->heapBlocks[kind])
        RuxCsConfDataRouterTableTimeHeapRemove(&table->heaps[kind], e->heapBlocks[kind]);
    e->heapBlocks[kind] = nullptr;
    if (e->requests[kind].indication == RUXCSCONFDATAPARSERONJOINTYPE_DC)
        return true;
    e->heapBlocks[kind] = RuxCsConfDataRouterTableTimeHeapInsert(
        &table->heaps[kind], e, e->requests[kind].setTime, e->allocator);
    return e->heapBlocks[kind] != nullptr;
}

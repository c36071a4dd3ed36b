#include "RuxPoolAllocator.h"

#include <atomic>
#include <new>

#include "RuxAssert.h"
#include "RuxLog.h"
#include "RuxMutex.h"
#include "RuxStdCLib.h"
#include "RuxThread.h"
#include "RuxTime.h"

namespace
{
constexpr char kTag[] = "RuxPoolAllocator";
constexpr size_t kHeaderSize = 16;  // page header and block header alike
constexpr size_t kMinBlockSize = 8;

struct Page
{
    Page* next;
    size_t freeCount;
};
static_assert(sizeof(Page) == kHeaderSize);

struct Block
{
    Page* page;
    uint8_t inUse;
    uint8_t padding[7];
};
static_assert(sizeof(Block) == kHeaderSize);

struct Geometry
{
    size_t stride;
    size_t blocksPerPage;
    size_t pageSize;
};

// Pages handed over by a reconfiguration, with the geometry they were carved with.
struct Generation
{
    Generation* next;
    Page* firstPage;
    Geometry geometry;
    RuxPoolAllocatorState* pool;
};
}  // namespace

struct RuxPoolAllocatorState
{
    char tag[sizeof kTag];
    Page* firstPage;
    Page* lastPage;
    size_t blockSize;
    size_t stride;
    size_t blocksPerPage;
    RuxAllocator* pageAllocator;
    RuxAllocator* stateAllocator;
    Block* freeHead;
    Block* freeTail;
    RuxThread* reclaimThread;
    RuxMutex lock;
    Generation* retired;  // pages of earlier geometries, newest first
};

namespace
{
bool g_initialized = false;
RuxLogCategory g_category = -1;
std::atomic<uint64_t> g_counters[RUX_POOL_ALLOCATOR_NUM_COUNTERS];
std::atomic<uint64_t> g_bytesHeld{0};

const char* const kCounterTexts[RUX_POOL_ALLOCATOR_NUM_COUNTERS] = {
    "Block allocated",
    "Block deallocated",
    "Page allocated",
    "Page deallocated",
    "Block allocation falied",
    "Page allocation falied",
    "Not Initialized",
    "Already Initialized",
    "Initialization Failed",
    "Invalid Construct Parameters",
    "Requested Page Is Too Large",
    "Null Pool Allocator Pointer",
    "Invalid Allocator Type",
    "Invalid Allocation Size",
    "Invalid user pointer",
    "Block is already deallocated",
    "Invalid free block counter",
    "Invalid page allocator",
};

// Never called with a pool lock held: a log listener may itself allocate from a pool.
void Count(RuxPoolAllocatorCounter counter)
{
    g_counters[counter].fetch_add(1, std::memory_order_relaxed);
    if (counter > RUX_POOL_ALLOCATOR_PAGE_DEALLOCATED)
        RUX_LOG(RUX_LOG_ERROR, g_category, "%s", kCounterTexts[counter]);
}

void LowerBytesHeld(uint64_t bytes)
{
    uint64_t held = g_bytesHeld.load(std::memory_order_relaxed);
    while (!g_bytesHeld.compare_exchange_weak(held, held > bytes ? held - bytes : 0,
                                              std::memory_order_relaxed))
    {
    }
}

// Stride and page size of a geometry; false when the page size does not fit in a size_t.
bool ComputeGeometry(size_t blockSize, size_t blocksPerPage, Geometry& geometry)
{
    if (blockSize > SIZE_MAX - 2 * kHeaderSize)
        return false;
    const size_t stride = ((blockSize + 15) & ~static_cast<size_t>(15)) + kHeaderSize;
    if (blocksPerPage > (SIZE_MAX - kHeaderSize) / stride)
        return false;
    geometry = Geometry{stride, blocksPerPage, stride * blocksPerPage + kHeaderSize};
    return true;
}

// Counts 10 or 9 and fails for a geometry construction and reconfiguration refuse.
bool CheckGeometry(const RuxAllocator* pageAlloc, size_t blockSize, size_t blocksPerPage,
                   Geometry& geometry)
{
    if (!ComputeGeometry(blockSize, blocksPerPage, geometry) ||
        geometry.pageSize > RuxAllocatorGetMaxSize(pageAlloc))
    {
        Count(RUX_POOL_ALLOCATOR_PAGE_TOO_LARGE);
        return false;
    }
    if (blockSize == 0 || blocksPerPage == 0)
    {
        Count(RUX_POOL_ALLOCATOR_INVALID_CONSTRUCT_PARAMETERS);
        return false;
    }
    return true;
}

Geometry CurrentGeometry(const RuxPoolAllocatorState* pa)
{
    return Geometry{pa->stride, pa->blocksPerPage, pa->stride * pa->blocksPerPage + kHeaderSize};
}

Block* BlockAt(Page* page, size_t index, size_t stride)
{
    return reinterpret_cast<Block*>(reinterpret_cast<uint8_t*>(page) + kHeaderSize +
                                    index * stride);
}

void* AreaOf(Block* block)
{
    return reinterpret_cast<uint8_t*>(block) + kHeaderSize;
}

Block*& LinkOf(Block* block)
{
    return *static_cast<Block**>(AreaOf(block));
}

// True when block starts a block of page under the geometry.
bool IsBlockOf(const Block* block, const Page* page, const Geometry& geometry)
{
    const auto start = reinterpret_cast<uintptr_t>(block);
    const auto first = reinterpret_cast<uintptr_t>(page) + kHeaderSize;
    if (start < first)
        return false;
    const uintptr_t offset = start - first;
    return offset % geometry.stride == 0 && offset / geometry.stride < geometry.blocksPerPage;
}

bool ListContains(const Page* first, const Page* page)
{
    for (const Page* p = first; p; p = p->next)
        if (p == page)
            return true;
    return false;
}

void FreePage(RuxPoolAllocatorState* pa, Page* page, size_t pageSize)
{
    RuxAllocatorDeallocate(pa->pageAllocator, page, pageSize);
    LowerBytesHeld(pageSize);
    Count(RUX_POOL_ALLOCATOR_PAGE_DEALLOCATED);  // never logs
}

// Unlinks page from a singly linked page list.
void Unlink(Page*& first, Page* page)
{
    for (Page** p = &first; *p; p = &(*p)->next)
    {
        if (*p == page)
        {
            *p = page->next;
            return;
        }
    }
}

// Lays a fresh page out as free blocks and appends them to the free list.
void RuxPoolAllocatorCarvePage_(RuxPoolAllocatorState* pa, Page* page)
{
    RUX_ASSERT(pa);
    RUX_ASSERT(page);
    page->next = nullptr;
    page->freeCount = pa->blocksPerPage;
    Block* first = BlockAt(page, 0, pa->stride);
    Block* last = BlockAt(page, pa->blocksPerPage - 1, pa->stride);
    for (size_t i = 0; i < pa->blocksPerPage; ++i)
    {
        Block* block = BlockAt(page, i, pa->stride);
        block->page = page;
        block->inUse = 0;
        LinkOf(block) = block == last ? nullptr : BlockAt(page, i + 1, pa->stride);
    }
    if (pa->freeTail)
        LinkOf(pa->freeTail) = first;
    else
        pa->freeHead = first;
    pa->freeTail = last;
}

// Under the lock. Returns false (page allocation failed) or true with blocks on the free list.
bool AddPage(RuxPoolAllocatorState* pa)
{
    const size_t pageSize = CurrentGeometry(pa).pageSize;
    auto* page = static_cast<Page*>(RuxAllocatorAllocate(pa->pageAllocator, pageSize));
    if (!page)
        return false;
    g_bytesHeld.fetch_add(pageSize, std::memory_order_relaxed);
    Count(RUX_POOL_ALLOCATOR_PAGE_ALLOCATED);  // never logs
    RuxPoolAllocatorCarvePage_(pa, page);
    if (pa->lastPage)
        pa->lastPage->next = page;
    else
        pa->firstPage = page;
    pa->lastPage = page;
    return true;
}

void* PoolAllocatorAllocate(RuxAllocator* a, size_t size)
{
    RUX_ASSERT(a);
    auto* pa = static_cast<RuxPoolAllocatorState*>(RuxAllocatorGetState(a));
    if (!pa)
    {
        Count(RUX_POOL_ALLOCATOR_NULL_POINTER);
        return nullptr;
    }
    if (size > pa->blockSize)
    {
        Count(RUX_POOL_ALLOCATOR_INVALID_SIZE);
        return nullptr;
    }
    bool pageFailed = false;
    bool badFreeCount = false;
    Block* block = nullptr;
    RuxMutexLock(&pa->lock);
    if (!pa->freeHead && !AddPage(pa))
        pageFailed = true;
    if (pa->freeHead)
    {
        block = pa->freeHead;
        pa->freeHead = LinkOf(block);
        if (!pa->freeHead)
            pa->freeTail = nullptr;
        if (block->page->freeCount > 0)
            --block->page->freeCount;
        else
            badFreeCount = true;
        block->inUse = 1;
    }
    RuxMutexUnlock(&pa->lock);
    if (pageFailed)
        Count(RUX_POOL_ALLOCATOR_PAGE_ALLOCATION_FAILED);
    if (badFreeCount)
        Count(RUX_POOL_ALLOCATOR_INVALID_FREE_COUNT);
    if (!block)
    {
        Count(RUX_POOL_ALLOCATOR_BLOCK_ALLOCATION_FAILED);
        return nullptr;
    }
    Count(RUX_POOL_ALLOCATOR_BLOCK_ALLOCATED);
    return AreaOf(block);
}

// Under the lock: the geometry of the page owning block, or null when block is not a block start
// of one of the pool's pages. Without a reconfiguration the arithmetic alone decides; afterwards
// the page must also be found in a page list, since old blocks carry a different geometry.
const Geometry* FindGeometry(RuxPoolAllocatorState* pa, const Block* block, Geometry& current,
                             Generation*& generation)
{
    const Page* page = block->page;
    generation = nullptr;
    if (!page)
        return nullptr;
    current = CurrentGeometry(pa);
    if (!pa->retired || ListContains(pa->firstPage, page))
        return IsBlockOf(block, page, current) ? &current : nullptr;
    for (Generation* g = pa->retired; g; g = g->next)
    {
        if (ListContains(g->firstPage, page))
        {
            generation = g;
            return IsBlockOf(block, page, g->geometry) ? &g->geometry : nullptr;
        }
    }
    return nullptr;
}

void PoolAllocatorDeallocate(RuxAllocator* a, void* area, size_t size)
{
    RUX_ASSERT(a);
    if (!area)
        return;
    auto* pa = static_cast<RuxPoolAllocatorState*>(RuxAllocatorGetState(a));
    if (!pa)
    {
        Count(RUX_POOL_ALLOCATOR_NULL_POINTER);
        return;
    }
    if (size > pa->blockSize)
        Count(RUX_POOL_ALLOCATOR_INVALID_SIZE);
    if (reinterpret_cast<uintptr_t>(area) <= kHeaderSize)
    {
        Count(RUX_POOL_ALLOCATOR_INVALID_USER_POINTER);
        return;
    }
    auto* block = reinterpret_cast<Block*>(static_cast<uint8_t*>(area) - kHeaderSize);

    RuxPoolAllocatorCounter error = RUX_POOL_ALLOCATOR_NUM_COUNTERS;
    bool badFreeCount = false;
    RuxMutexLock(&pa->lock);
    Geometry current;
    Generation* generation = nullptr;
    const Geometry* geometry = FindGeometry(pa, block, current, generation);
    if (!geometry)
        error = RUX_POOL_ALLOCATOR_INVALID_USER_POINTER;
    else if (!block->inUse)
        error = RUX_POOL_ALLOCATOR_ALREADY_DEALLOCATED;
    else
    {
        Page* page = block->page;
        LinkOf(block) = nullptr;
        block->inUse = 0;
        badFreeCount = ++page->freeCount > geometry->blocksPerPage;
        if (!generation)
        {
            if (pa->freeTail)
                LinkOf(pa->freeTail) = block;
            else
                pa->freeHead = block;
            pa->freeTail = block;
        }
        else if (page->freeCount == geometry->blocksPerPage)
        {
            // The last block of an old page came back: the page goes back too.
            Unlink(generation->firstPage, page);
            FreePage(pa, page, geometry->pageSize);
        }
    }
    RuxMutexUnlock(&pa->lock);
    if (error != RUX_POOL_ALLOCATOR_NUM_COUNTERS)
    {
        Count(error);
        return;
    }
    if (badFreeCount)
        Count(RUX_POOL_ALLOCATOR_INVALID_FREE_COUNT);
    Count(RUX_POOL_ALLOCATOR_BLOCK_DEALLOCATED);
}

// The reclaim thread: gives back the handed-over pages whose blocks are all free, then idles.
intptr_t ReclaimEntry(RuxThread*, void* argument)
{
    auto* generation = static_cast<Generation*>(argument);
    RuxPoolAllocatorState* pa = generation->pool;
    RuxMutexLock(&pa->lock);
    for (Page* page = generation->firstPage; page;)
    {
        Page* next = page->next;
        if (page->freeCount == generation->geometry.blocksPerPage)
        {
            Unlink(generation->firstPage, page);
            FreePage(pa, page, generation->geometry.pageSize);
        }
        page = next;
    }
    RuxMutexUnlock(&pa->lock);
    RuxThreadSleepUntil(RuxTimeGetCurrentMonotonicTime() + RuxTimeFromSeconds(2));
    return 0;
}

void StopReclaimThread(RuxPoolAllocatorState* pa)
{
    if (!pa->reclaimThread)
        return;
    RuxThreadDestruct(pa->reclaimThread);
    RuxAllocatorDeallocate(pa->stateAllocator, pa->reclaimThread, sizeof(RuxThread));
    pa->reclaimThread = nullptr;
}

void FreeRetired(RuxPoolAllocatorState* pa)
{
    while (Generation* generation = pa->retired)
    {
        pa->retired = generation->next;
        while (Page* page = generation->firstPage)
        {
            generation->firstPage = page->next;
            FreePage(pa, page, generation->geometry.pageSize);
        }
        RuxAllocatorDeallocate(pa->stateAllocator, generation, sizeof(Generation));
    }
}

size_t CountPages(RuxPoolAllocatorState* pa, bool onlyFree)
{
    size_t count = 0;
    for (const Page* page = pa->firstPage; page; page = page->next)
        if (!onlyFree || page->freeCount == pa->blocksPerPage)
            ++count;
    return count;
}

void RuxPoolAllocatorLogBuf_(const char* text)
{
    RUX_LOG(RUX_LOG_DEBUG, g_category, "%s", text);
}
}  // namespace

RuxAllocator* RuxPoolAllocatorConstruct(RuxAllocator* poolAlloc, RuxAllocator* pageAlloc,
                                        RuxAllocator* stateAlloc, size_t blockSize,
                                        size_t blocksPerPage)
{
    RUX_ASSERT(poolAlloc);
    RUX_ASSERT(pageAlloc);
    RUX_ASSERT(stateAlloc);
    if (!g_initialized)
    {
        Count(RUX_POOL_ALLOCATOR_NOT_INITIALIZED);
        return nullptr;
    }
    Geometry geometry;
    if (!CheckGeometry(pageAlloc, blockSize, blocksPerPage, geometry))
        return nullptr;
    void* storage = RuxAllocatorAllocate(stateAlloc, sizeof(RuxPoolAllocatorState));
    if (!storage)
    {
        Count(RUX_POOL_ALLOCATOR_INITIALIZATION_FAILED);
        return nullptr;
    }
    auto* pa = new (storage) RuxPoolAllocatorState{};
    if (!RuxMutexConstruct(&pa->lock))
    {
        pa->~RuxPoolAllocatorState();
        RuxAllocatorDeallocate(stateAlloc, storage, sizeof(RuxPoolAllocatorState));
        Count(RUX_POOL_ALLOCATOR_INITIALIZATION_FAILED);
        return nullptr;
    }
    RuxMemCpy(pa->tag, kTag, sizeof kTag);
    pa->blockSize = blockSize < kMinBlockSize ? kMinBlockSize : blockSize;
    pa->stride = geometry.stride;
    pa->blocksPerPage = blocksPerPage;
    pa->pageAllocator = pageAlloc;
    pa->stateAllocator = stateAlloc;
    return RuxAllocatorConstruct(poolAlloc, PoolAllocatorAllocate, PoolAllocatorDeallocate,
                                 pa->blockSize, pa);
}

void RuxPoolAllocatorDestruct(RuxAllocator* poolAlloc)
{
    RuxPoolAllocatorState* pa = RuxPoolAllocatorValidate_(poolAlloc);
    if (!pa)
        return;
    const size_t pageSize = CurrentGeometry(pa).pageSize;
    RuxMutexLock(&pa->lock);
    while (Page* page = pa->firstPage)
    {
        pa->firstPage = page->next;
        FreePage(pa, page, pageSize);
    }
    pa->lastPage = nullptr;
    pa->freeHead = nullptr;
    pa->freeTail = nullptr;
    RuxMutexUnlock(&pa->lock);
    // The reclaim thread may still be walking old pages; they are freed once it ended.
    StopReclaimThread(pa);
    FreeRetired(pa);
    RuxMutexDestruct(&pa->lock);
    RuxAllocator* stateAlloc = pa->stateAllocator;
    pa->~RuxPoolAllocatorState();
    RuxAllocatorDeallocate(stateAlloc, pa, sizeof(RuxPoolAllocatorState));
    *poolAlloc = RuxAllocator{};
}

RuxPoolAllocatorState* RuxPoolAllocatorValidate_(RuxAllocator* a)
{
    RUX_ASSERT(a);
    if (!g_initialized)
    {
        Count(RUX_POOL_ALLOCATOR_NOT_INITIALIZED);
        return nullptr;
    }
    auto* pa = static_cast<RuxPoolAllocatorState*>(RuxAllocatorGetState(a));
    if (!pa)
    {
        Count(RUX_POOL_ALLOCATOR_NULL_POINTER);
        return nullptr;
    }
    if (RuxMemCmp(pa->tag, kTag, sizeof kTag) != 0)
    {
        Count(RUX_POOL_ALLOCATOR_INVALID_TYPE);
        return nullptr;
    }
    if (!pa->pageAllocator || !pa->pageAllocator->allocate)
    {
        Count(RUX_POOL_ALLOCATOR_INVALID_PAGE_ALLOCATOR);
        return nullptr;
    }
    return pa;
}

bool RuxPoolAllocatorReconfigure(RuxAllocator* a, size_t blockSize, size_t blocksPerPage)
{
    RuxPoolAllocatorState* pa = RuxPoolAllocatorValidate_(a);
    if (!pa)
        return false;
    Geometry geometry;
    if (!CheckGeometry(pa->pageAllocator, blockSize, blocksPerPage, geometry))
        return false;
    StopReclaimThread(pa);

    auto* generation =
        static_cast<Generation*>(RuxAllocatorAllocate(pa->stateAllocator, sizeof(Generation)));
    auto* thread =
        static_cast<RuxThread*>(RuxAllocatorAllocate(pa->stateAllocator, sizeof(RuxThread)));
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    RuxMutexLock(&pa->lock);
    bool started = false;
    if (generation && thread)
    {
        *generation = Generation{pa->retired, pa->firstPage, CurrentGeometry(pa), pa};
        // Started under the lock, the thread waits for it until the old pages are handed over.
        started = RuxThreadConstruct(thread, "PoolAllocGCThread", priority, 0, ReclaimEntry,
                                     generation) != nullptr;
        if (started && !RuxThreadStart(thread))
        {
            RuxThreadDestruct(thread);
            started = false;
        }
    }
    if (started)
    {
        pa->retired = generation;
        pa->reclaimThread = thread;
        pa->blockSize = blockSize < kMinBlockSize ? kMinBlockSize : blockSize;
        pa->stride = geometry.stride;
        pa->blocksPerPage = blocksPerPage;
        a->maxSize = pa->blockSize;
        pa->firstPage = nullptr;
        pa->lastPage = nullptr;
        pa->freeHead = nullptr;
        pa->freeTail = nullptr;
    }
    RuxMutexUnlock(&pa->lock);
    if (started)
        return true;
    if (generation)
        RuxAllocatorDeallocate(pa->stateAllocator, generation, sizeof(Generation));
    if (thread)
        RuxAllocatorDeallocate(pa->stateAllocator, thread, sizeof(RuxThread));
    Count(RUX_POOL_ALLOCATOR_INITIALIZATION_FAILED);
    return false;
}

size_t RuxPoolAllocatorReleaseFreePages(RuxAllocator* a)
{
    RuxPoolAllocatorState* pa = RuxPoolAllocatorValidate_(a);
    if (!pa)
        return SIZE_MAX;
    const Geometry geometry = CurrentGeometry(pa);
    size_t released = 0;
    RuxMutexLock(&pa->lock);
    // First the free list forgets the blocks of wholly free pages, keeping its order otherwise.
    Block* kept = nullptr;
    Block* keptTail = nullptr;
    for (Block* block = pa->freeHead; block;)
    {
        Block* next = LinkOf(block);
        if (block->page->freeCount != geometry.blocksPerPage)
        {
            LinkOf(block) = nullptr;
            if (keptTail)
                LinkOf(keptTail) = block;
            else
                kept = block;
            keptTail = block;
        }
        block = next;
    }
    pa->freeHead = kept;
    pa->freeTail = keptTail;
    Page* previous = nullptr;
    for (Page* page = pa->firstPage; page;)
    {
        Page* next = page->next;
        if (page->freeCount == geometry.blocksPerPage)
        {
            if (previous)
                previous->next = next;
            else
                pa->firstPage = next;
            if (pa->lastPage == page)
                pa->lastPage = previous;
            FreePage(pa, page, geometry.pageSize);
            ++released;
        }
        else
        {
            previous = page;
        }
        page = next;
    }
    RuxMutexUnlock(&pa->lock);
    return released;
}

size_t RuxPoolAllocatorGetNumPages(RuxAllocator* a)
{
    RuxPoolAllocatorState* pa = RuxPoolAllocatorValidate_(a);
    if (!pa)
        return SIZE_MAX;
    RuxMutexLock(&pa->lock);
    const size_t count = CountPages(pa, false);
    RuxMutexUnlock(&pa->lock);
    return count;
}

size_t RuxPoolAllocatorGetNumFreePages(RuxAllocator* a)
{
    RuxPoolAllocatorState* pa = RuxPoolAllocatorValidate_(a);
    if (!pa)
        return SIZE_MAX;
    RuxMutexLock(&pa->lock);
    const size_t count = CountPages(pa, true);
    RuxMutexUnlock(&pa->lock);
    return count;
}

size_t RuxPoolAllocatorGetNumFreeBlocks(RuxAllocator* a)
{
    RuxPoolAllocatorState* pa = RuxPoolAllocatorValidate_(a);
    if (!pa)
        return SIZE_MAX;
    size_t count = 0;
    RuxMutexLock(&pa->lock);
    for (Block* block = pa->freeHead; block; block = LinkOf(block)) ++count;
    RuxMutexUnlock(&pa->lock);
    return count;
}

void RuxPoolAllocatorGetStatistics(uint32_t* pagesHeld, uint64_t* bytesHeld)
{
    const uint64_t allocated =
        g_counters[RUX_POOL_ALLOCATOR_PAGE_ALLOCATED].load(std::memory_order_relaxed);
    const uint64_t deallocated =
        g_counters[RUX_POOL_ALLOCATOR_PAGE_DEALLOCATED].load(std::memory_order_relaxed);
    if (pagesHeld)
        *pagesHeld = static_cast<uint32_t>(allocated - deallocated);
    if (bytesHeld)
        *bytesHeld = g_bytesHeld.load(std::memory_order_relaxed);
}

void RuxPoolAllocatorLogStatistics(void)
{
    char text[1024] = "";
    char chunk[256];
    RuxStrLCat(text, "\nRUX Pool Allocator statistics\n", sizeof text);
    RuxStrLCat(text, "-------------------------------------------\n", sizeof text);
    for (unsigned row = 0; row < RUX_POOL_ALLOCATOR_NUM_COUNTERS; row += 5)
    {
        RuxSNPrintf(chunk, sizeof chunk, "%3u : ", row);
        RuxStrLCat(text, chunk, sizeof text);
        for (unsigned i = row; i < row + 5 && i < RUX_POOL_ALLOCATOR_NUM_COUNTERS; ++i)
        {
            RuxSNPrintf(chunk, sizeof chunk, "%6u ",
                        static_cast<unsigned>(g_counters[i].load(std::memory_order_relaxed)));
            RuxStrLCat(text, chunk, sizeof text);
        }
        RuxStrLCat(text, "\n", sizeof text);
    }
    RuxPoolAllocatorLogBuf_(text);
}

bool RuxPoolAllocatorInitialize(void)
{
    if (g_initialized)
    {
        Count(RUX_POOL_ALLOCATOR_ALREADY_INITIALIZED);
        return false;
    }
    g_category = RuxLogRegisterCategory("RuxPoolAllocator", "Memory allocation using memory pools");
    if (g_category == -1)
        return false;
    for (std::atomic<uint64_t>& counter : g_counters) counter.store(0, std::memory_order_relaxed);
    g_initialized = true;
    return true;
}

void RuxPoolAllocatorUninitialize(void)
{
    if (!g_initialized)
    {
        Count(RUX_POOL_ALLOCATOR_NOT_INITIALIZED);
        return;
    }
    g_initialized = false;
}

#pragma once
// Pool allocator: a RuxAllocator that hands out blocks of one fixed size, carved from pages taken
// from a page allocator, and keeps freed blocks on a first-in-first-out free list. Pages are given
// back only by RuxPoolAllocatorReleaseFreePages, by a reconfiguration and by
// RuxPoolAllocatorDestruct. For objects created and destroyed at a high rate.
//
// Ownership: the caller provides the RuxAllocator record; the pool's state comes from the state
// allocator, its pages from the page allocator. Users allocate and free through the record
// (RuxAllocatorAllocate / RuxAllocatorDeallocate) with sizes up to the block size.
//
// Threads: one pool may be used from any thread; its recursive mutex guards the lists, the geometry
// and the page free counts. Every outcome is counted in process-wide statistics (relaxed atomics);
// error outcomes are also logged at ERROR in the category "RuxPoolAllocator".
//
// Layout: a page is {next page, free block count} (16 bytes) followed by the blocks; a block is
// {owning page, in-use byte, padding} (16 bytes) followed by the caller's area; stride = block size
// rounded up to 16, plus 16. While a block is free, the first 8 bytes of its area link the free
// list.
//
// Reconfiguration (never used by the system): the old pages go to a reclaim thread
// "PoolAllocGCThread", which gives back those whose blocks are all free and then idles 2 s (of the
// monotonic clock). The pool keeps the remaining old pages with their geometry; a block handed out
// before the reconfiguration is taken back on its old page (never reused), and an old page is given
// back as soon as all its blocks are free, at the latest by RuxPoolAllocatorDestruct.

#include "RuxAllocator.h"
#include "RuxTypes.h"

struct RuxPoolAllocatorState;

// Statistics counters (indices of RuxPoolAllocatorLogStatistics' rows). 0-3 count outcomes;
// 4-17 count errors, each also logged with its text.
enum RuxPoolAllocatorCounter
{
    RUX_POOL_ALLOCATOR_BLOCK_ALLOCATED = 0,
    RUX_POOL_ALLOCATOR_BLOCK_DEALLOCATED = 1,
    RUX_POOL_ALLOCATOR_PAGE_ALLOCATED = 2,
    RUX_POOL_ALLOCATOR_PAGE_DEALLOCATED = 3,
    RUX_POOL_ALLOCATOR_BLOCK_ALLOCATION_FAILED = 4,
    RUX_POOL_ALLOCATOR_PAGE_ALLOCATION_FAILED = 5,
    RUX_POOL_ALLOCATOR_NOT_INITIALIZED = 6,
    RUX_POOL_ALLOCATOR_ALREADY_INITIALIZED = 7,
    RUX_POOL_ALLOCATOR_INITIALIZATION_FAILED = 8,
    RUX_POOL_ALLOCATOR_INVALID_CONSTRUCT_PARAMETERS = 9,
    RUX_POOL_ALLOCATOR_PAGE_TOO_LARGE = 10,
    RUX_POOL_ALLOCATOR_NULL_POINTER = 11,
    RUX_POOL_ALLOCATOR_INVALID_TYPE = 12,
    RUX_POOL_ALLOCATOR_INVALID_SIZE = 13,
    RUX_POOL_ALLOCATOR_INVALID_USER_POINTER = 14,
    RUX_POOL_ALLOCATOR_ALREADY_DEALLOCATED = 15,
    RUX_POOL_ALLOCATOR_INVALID_FREE_COUNT = 16,
    RUX_POOL_ALLOCATOR_INVALID_PAGE_ALLOCATOR = 17,
    RUX_POOL_ALLOCATOR_NUM_COUNTERS = 18,
};

// Fills poolAlloc (maximum size = block size, at least 8) and answers it; null when the module is
// not initialised, a page (stride * blocksPerPage + 16 bytes) exceeds the page allocator's maximum
// size, blockSize or blocksPerPage is 0, or the state cannot be made. No page is taken yet.
RuxAllocator* RuxPoolAllocatorConstruct(RuxAllocator* poolAlloc, RuxAllocator* pageAlloc,
                                        RuxAllocator* stateAlloc, size_t blockSize,
                                        size_t blocksPerPage);
// Gives every page back (blocks still handed out become invalid), stops a reclaim thread, frees the
// state and clears the record.
void RuxPoolAllocatorDestruct(RuxAllocator* poolAlloc);

// The pool state behind a record, or null (counted) when the module is not initialised, the record
// has no state, the state is not a pool's or the page allocator cannot allocate.
RuxPoolAllocatorState* RuxPoolAllocatorValidate_(RuxAllocator* a);

// New block size and page geometry; the current pages go to a reclaim thread (see above). False
// when validation fails, the geometry is invalid (as for construction) or the thread cannot start.
bool RuxPoolAllocatorReconfigure(RuxAllocator* a, size_t blockSize, size_t blocksPerPage);
// Gives back the pages whose blocks are all free; answers their number (all bits set for an
// invalid allocator).
size_t RuxPoolAllocatorReleaseFreePages(RuxAllocator* a);
// Counts under the lock; all bits set for an invalid allocator.
size_t RuxPoolAllocatorGetNumPages(RuxAllocator* a);
size_t RuxPoolAllocatorGetNumFreePages(RuxAllocator* a);
size_t RuxPoolAllocatorGetNumFreeBlocks(RuxAllocator* a);

// Process-wide: pages allocated minus pages deallocated, and the bytes of pages all pools hold.
void RuxPoolAllocatorGetStatistics(uint32_t* pagesHeld, uint64_t* bytesHeld);
// Logs the 18 counters at DEBUG in the category "RuxPoolAllocator", five per row.
void RuxPoolAllocatorLogStatistics(void);

// Os table entry. A second initialisation answers false (and counts "Already Initialized");
// the counters start at 0 with each initialisation.
bool RuxPoolAllocatorInitialize(void);
void RuxPoolAllocatorUninitialize(void);

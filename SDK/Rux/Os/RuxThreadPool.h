#pragma once
// RuxThreadPool: runs work items (function, argument) on named worker threads fed by one bounded
// RuxQueue. The number of workers may change while the pool runs; a pool is often made with no
// worker and grown when needed. Workers are named "<pool name>-<index>" (cut to 31 characters).
//
// Items run concurrently on different workers in no guaranteed order; one worker runs its items in
// queue order. Items still queued when the pool is destructed are freed without running; their
// arguments are not touched.
//
// Ownership: storage from the owner; the name, workers and items come from the given allocator.
// A finished item is kept for the next Execute, so a pool in steady use allocates nothing.
// Execute and SetNumThreads may be called from any thread but a worker of the same pool (a shrink
// waits for workers); Destruct once no other thread uses the pool.

#include "RuxAllocator.h"
#include "RuxMutex.h"
#include "RuxQueue.h"
#include "RuxThread.h"
#include "RuxTypes.h"

typedef void (*RuxThreadPoolFunction)(void* argument);

// One worker.
struct RuxThreadPoolThreadData
{
    RuxThread thread;
    bool exited;  // took a stop item
};

struct RuxThreadPool
{
    char* name;     // prefix of every worker name
    RuxMutex lock;  // guards the target, the worker table and the running count
    size_t targetRunningThreads;
    RuxQueue queue;                     // work items; it also holds the pool's allocator
    RuxThreadPoolThreadData** workers;  // one slot per worker index, null when free
    size_t workerSlots;
    size_t runningThreads;  // started and not yet destructed
    int32_t priority;       // for new workers
    size_t stackSize;       // for new workers; 0: default
    void* spareItems;       // finished work items for reuse, a list; guarded by lock
};

// A pool with all workers running, or null (nothing left behind).
RuxThreadPool* RuxThreadPoolConstruct(RuxThreadPool* tp, const char* name, int32_t priority,
                                      size_t stackSize, size_t numThreads, size_t queueCapacity,
                                      RuxAllocator* allocator);
// Stops the queue, joins every worker and frees the queued items without running them.
void RuxThreadPoolDestruct(RuxThreadPool* tp);
// Queues function(argument), waiting while the queue is full. False when the pool has no workers,
// the item cannot be allocated or the queue is stopped. func must not be null.
bool RuxThreadPoolExecute(RuxThreadPool* tp, RuxThreadPoolFunction func, void* argument);
// As above, but false at once when the queue is full.
bool RuxThreadPoolTryExecute(RuxThreadPool* tp, RuxThreadPoolFunction func, void* argument);
size_t RuxThreadPoolGetNumThreads(RuxThreadPool* tp);
// Grows (new workers take the lowest free indexes) or shrinks (returns once that many workers have
// ended; which ones is decided by who takes the stop items). True on success; on failure the pool
// keeps the workers it has and GetNumThreads counts them.
bool RuxThreadPoolSetNumThreads(RuxThreadPool* tp, size_t count);
// Used for workers started afterwards; true.
bool RuxThreadPoolSetThreadAttributes(RuxThreadPool* tp, int32_t priority, size_t stackSize);
// Joins and frees one worker (its slot is the caller's to clear).
void RuxThreadPoolDestructThread(RuxThreadPool* tp, RuxThreadPoolThreadData* worker);

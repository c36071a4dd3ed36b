#include "RuxThreadPool.h"

#include "RuxAssert.h"
#include "RuxStdCLib.h"

namespace
{
// A null function marks a stop item, whose argument is the shrinking call's StopInfo.
struct WorkItem
{
    void* argument;
    RuxThreadPoolFunction function;
    WorkItem* next;  // in the pool's spare list
};

struct StopInfo
{
    size_t threadsToStop;
    RuxSemaphore semaphore;  // posted when threadsToStop reaches 0
};

// Freed by the worker when it begins.
struct StartRecord
{
    RuxThreadPool* pool;
    size_t index;
};

RuxAllocator* AllocatorOf(RuxThreadPool* tp)
{
    return tp->queue.allocator;
}

template <typename T>
T* Allocate(RuxThreadPool* tp)
{
    return static_cast<T*>(RuxAllocatorAllocate(AllocatorOf(tp), sizeof(T)));
}

template <typename T>
void Free(RuxThreadPool* tp, T* block)
{
    RuxAllocatorDeallocate(AllocatorOf(tp), block, sizeof(T));
}

// A finished (or refused) work item goes back to the spare list for the next submit.
void Recycle(RuxThreadPool* tp, WorkItem* item)
{
    RuxMutexGuard guard(&tp->lock);
    item->next = static_cast<WorkItem*>(tp->spareItems);
    tp->spareItems = item;
}

// Takes the stop item: accounts for it and marks this worker exited.
void TakeStopItem(RuxThreadPool* tp, size_t index, StopInfo* si)
{
    RuxMutexGuard guard(&tp->lock);
    RUX_ASSERT(si->threadsToStop != 0);
    const bool last = --si->threadsToStop == 0;
    tp->workers[index]->exited = true;
    guard.Unlock();
    if (last)
        RuxSemaphoreRelease(&si->semaphore);
}

intptr_t WorkerBody(RuxThread*, void* argument)
{
    auto* start = static_cast<StartRecord*>(argument);
    RuxThreadPool* tp = start->pool;
    const size_t index = start->index;
    Free(tp, start);
    for (;;)
    {
        void* popped = nullptr;
        const RuxQueueStatus status = RuxQueuePop(&tp->queue, &popped);
        if (status == RUX_QUEUE_STATUS_STOPPED_AND_EMPTY)
            return 0;
        auto* item = static_cast<WorkItem*>(popped);
        if (!item->function)
        {
            TakeStopItem(tp, index, static_cast<StopInfo*>(item->argument));
            Free(tp, item);
            return 0;
        }
        // The item goes back to the spare list before its function runs: once the function's
        // effects are visible, the next submit finds the item and needs no allocation (a refused
        // allocation there would refuse the work). Items handed out by a stopped queue are
        // dropped unrun.
        const RuxThreadPoolFunction function = item->function;
        void* const functionArgument = item->argument;
        Recycle(tp, item);
        if (status == RUX_QUEUE_STATUS_OK)
            function(functionArgument);
    }
}

// Lock held. Starts worker `index` in its empty slot.
bool StartWorker(RuxThreadPool* tp, size_t index)
{
    auto* worker = Allocate<RuxThreadPoolThreadData>(tp);
    auto* start = Allocate<StartRecord>(tp);
    if (!worker || !start)
    {
        if (worker)
            Free(tp, worker);
        if (start)
            Free(tp, start);
        return false;
    }
    worker->exited = false;
    start->pool = tp;
    start->index = index;
    char name[RUX_THREAD_NAME_SIZE];
    RuxSNPrintf(name, sizeof name, "%s-%lu", tp->name, static_cast<unsigned long>(index));
    if (!RuxThreadConstruct(&worker->thread, name, tp->priority, tp->stackSize, WorkerBody, start))
    {
        Free(tp, start);
        Free(tp, worker);
        return false;
    }
    if (index < tp->workerSlots && !tp->workers[index])
    {
        tp->workers[index] = worker;
        if (RuxThreadStart(&worker->thread))
        {
            ++tp->runningThreads;
            return true;
        }
        tp->workers[index] = nullptr;
    }
    RuxThreadDestruct(&worker->thread);
    Free(tp, start);
    Free(tp, worker);
    return false;
}

// Lock held. Extends the worker table with empty slots up to `slots`.
bool ExtendTable(RuxThreadPool* tp, size_t slots)
{
    if (slots > static_cast<size_t>(-1) / sizeof(RuxThreadPoolThreadData*))
        return false;
    auto* table = static_cast<RuxThreadPoolThreadData**>(
        RuxAllocatorAllocate(AllocatorOf(tp), slots * sizeof(RuxThreadPoolThreadData*)));
    if (!table)
        return false;
    for (size_t i = 0; i < slots; ++i) table[i] = i < tp->workerSlots ? tp->workers[i] : nullptr;
    if (tp->workers)
        RuxAllocatorDeallocate(AllocatorOf(tp), tp->workers,
                               tp->workerSlots * sizeof(RuxThreadPoolThreadData*));
    tp->workers = table;
    tp->workerSlots = slots;
    return true;
}

void FreeTable(RuxThreadPool* tp)
{
    if (tp->workers)
        RuxAllocatorDeallocate(AllocatorOf(tp), tp->workers,
                               tp->workerSlots * sizeof(RuxThreadPoolThreadData*));
    tp->workers = nullptr;
    tp->workerSlots = 0;
}

// Lock held.
void DestructExitedWorkers(RuxThreadPool* tp)
{
    for (size_t i = 0; i < tp->workerSlots; ++i)
    {
        if (tp->workers[i] && tp->workers[i]->exited)
        {
            RuxThreadPoolDestructThread(tp, tp->workers[i]);
            tp->workers[i] = nullptr;
        }
    }
}

bool Grow(RuxThreadPool* tp, size_t count)
{
    size_t threadsToStart = count - tp->targetRunningThreads;
    tp->targetRunningThreads = count;
    bool ok = tp->workerSlots >= count || ExtendTable(tp, count);
    for (size_t i = 0; ok && threadsToStart > 0; ++i)
    {
        RuxThreadPoolThreadData** tdp = i < tp->workerSlots ? &tp->workers[i] : nullptr;
        RUX_ASSERT(tdp != NULL);
        if (*tdp)
        {
            RUX_ASSERT(!((RuxThreadPoolThreadData*)*tdp)->exited);
            continue;
        }
        ok = StartWorker(tp, i);
        if (ok)
            --threadsToStart;
    }
    if (!ok)
    {
        // The target counts the workers that exist: a later shrink queues one stop item per
        // counted worker and waits until all are taken.
        tp->targetRunningThreads = tp->runningThreads;
        return false;
    }
    RUX_ASSERT(threadsToStart == 0);
    return true;
}

// Entered with the lock held through `guard`; releases it while stop items are queued and taken,
// since a full queue blocks the push until a worker pops, and a running item may need the lock.
bool Shrink(RuxThreadPool* tp, RuxMutexGuard* guard, size_t count)
{
    StopInfo si;
    if (!RuxSemaphoreConstruct(&si.semaphore, 0))
        return false;
    si.threadsToStop = tp->targetRunningThreads - count;
    tp->targetRunningThreads = count;
    const size_t items = si.threadsToStop;
    guard->Unlock();
    size_t refused = 0;
    for (size_t k = 0; k < items; ++k)
    {
        auto* item = Allocate<WorkItem>(tp);
        if (item)
        {
            item->argument = &si;
            item->function = nullptr;
        }
        if (!item || !RuxQueuePush(&tp->queue, item))
        {
            if (item)
                Free(tp, item);
            ++refused;
        }
    }
    guard->Lock();
    // Workers that got no stop item stay; the record and its semaphore must outlive the last
    // worker's post, so the wait is decided under the lock.
    si.threadsToStop -= refused;
    tp->targetRunningThreads += refused;
    const bool wait = si.threadsToStop > 0;
    guard->Unlock();
    if (wait)
        RuxSemaphoreAcquire(&si.semaphore);
    RUX_ASSERT(si.threadsToStop == 0);
    RuxSemaphoreDestruct(&si.semaphore);
    guard->Lock();
    DestructExitedWorkers(tp);
    return refused == 0;
}

bool Submit(RuxThreadPool* tp, RuxThreadPoolFunction func, void* argument, bool blocking)
{
    WorkItem* item = nullptr;
    {
        RuxMutexGuard guard(&tp->lock);
        if (tp->targetRunningThreads == 0)
            return false;
        item = static_cast<WorkItem*>(tp->spareItems);
        if (item)
            tp->spareItems = item->next;
    }
    if (!item)
        item = Allocate<WorkItem>(tp);
    if (!item)
        return false;
    item->argument = argument;
    item->function = func;
    const bool queued =
        blocking ? RuxQueuePush(&tp->queue, item) : RuxQueueTryPush(&tp->queue, item);
    if (!queued)
        Recycle(tp, item);
    return queued;
}
}  // namespace

RuxThreadPool* RuxThreadPoolConstruct(RuxThreadPool* tp, const char* name, int32_t priority,
                                      size_t stackSize, size_t numThreads, size_t queueCapacity,
                                      RuxAllocator* allocator)
{
    const size_t nameSize = RuxStrLen(name) + 1;
    tp->name = static_cast<char*>(RuxAllocatorAllocate(allocator, nameSize));
    if (!tp->name)
        return nullptr;
    RuxStrLCpy(tp->name, name, nameSize);
    if (!RuxMutexConstruct(&tp->lock))
    {
        RuxAllocatorDeallocate(allocator, tp->name, nameSize);
        return nullptr;
    }
    if (!RuxQueueConstruct(&tp->queue, queueCapacity, allocator))
    {
        RuxMutexDestruct(&tp->lock);
        RuxAllocatorDeallocate(allocator, tp->name, nameSize);
        return nullptr;
    }
    tp->workers = nullptr;
    tp->workerSlots = 0;
    tp->runningThreads = 0;
    tp->targetRunningThreads = numThreads;
    tp->priority = priority;
    tp->stackSize = stackSize;
    tp->spareItems = nullptr;

    {
        RuxMutexGuard guard(&tp->lock);
        bool ok = numThreads == 0 || ExtendTable(tp, numThreads);
        for (size_t i = 0; ok && i < numThreads; ++i) ok = StartWorker(tp, i);
        if (ok)
        {
            RUX_ASSERT(tp->runningThreads == tp->targetRunningThreads);
            return tp;
        }
    }

    // The started workers end on the stopped, empty queue.
    RuxQueueStop(&tp->queue);
    for (size_t i = 0; i < tp->workerSlots; ++i)
        if (tp->workers[i])
            RuxThreadPoolDestructThread(tp, tp->workers[i]);
    FreeTable(tp);
    RuxQueueDestruct(&tp->queue);
    RuxMutexDestruct(&tp->lock);
    RuxAllocatorDeallocate(allocator, tp->name, nameSize);
    return nullptr;
}

void RuxThreadPoolDestruct(RuxThreadPool* tp)
{
    RuxAllocator* allocator = AllocatorOf(tp);
    RuxQueueStop(&tp->queue);
    for (size_t i = 0; i < tp->workerSlots; ++i)
    {
        if (tp->workers[i])
        {
            RuxThreadPoolDestructThread(tp, tp->workers[i]);
            tp->workers[i] = nullptr;
        }
    }
    void* item = nullptr;
    for (;;)
    {
        const RuxQueueStatus status = RuxQueueTryPop(&tp->queue, &item);
        if (status != RUX_QUEUE_STATUS_OK && status != RUX_QUEUE_STATUS_STOPPED)
            break;
        Free(tp, static_cast<WorkItem*>(item));
    }
    while (auto* spare = static_cast<WorkItem*>(tp->spareItems))
    {
        tp->spareItems = spare->next;
        Free(tp, spare);
    }
    FreeTable(tp);
    RuxQueueDestruct(&tp->queue);
    RuxMutexDestruct(&tp->lock);
    RuxAllocatorDeallocate(allocator, tp->name, RuxStrLen(tp->name) + 1);
}

bool RuxThreadPoolExecute(RuxThreadPool* tp, RuxThreadPoolFunction func, void* argument)
{
    RUX_ASSERT(func != NULL);
    return Submit(tp, func, argument, true);
}

bool RuxThreadPoolTryExecute(RuxThreadPool* tp, RuxThreadPoolFunction func, void* argument)
{
    RUX_ASSERT(func != NULL);
    return Submit(tp, func, argument, false);
}

size_t RuxThreadPoolGetNumThreads(RuxThreadPool* tp)
{
    RuxMutexGuard guard(&tp->lock);
    return tp->targetRunningThreads;
}

bool RuxThreadPoolSetNumThreads(RuxThreadPool* tp, size_t count)
{
    RuxMutexGuard guard(&tp->lock);
    if (count > tp->targetRunningThreads)
        return Grow(tp, count);
    if (count < tp->targetRunningThreads)
        return Shrink(tp, &guard, count);
    return true;
}

bool RuxThreadPoolSetThreadAttributes(RuxThreadPool* tp, int32_t priority, size_t stackSize)
{
    RuxMutexGuard guard(&tp->lock);
    tp->priority = priority;
    tp->stackSize = stackSize;
    return true;
}

void RuxThreadPoolDestructThread(RuxThreadPool* tp, RuxThreadPoolThreadData* worker)
{
    RuxThreadDestruct(&worker->thread);
    Free(tp, worker);
    RuxMutexGuard guard(&tp->lock);
    RUX_ASSERT(tp->runningThreads != 0);
    --tp->runningThreads;
}

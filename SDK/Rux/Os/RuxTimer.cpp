#include "RuxTimer.h"

#include <cstring>
#include <utility>

#include "RuxAssert.h"
#include "RuxLog.h"

namespace
{
RuxLogCategory g_timerCategory = -1;

constexpr RuxTime kSlowCallback = 50 * 1000000LL;

long long Seconds(RuxTime t)
{
    return static_cast<long long>(t / 1000000000);
}
long Nanoseconds(RuxTime t)
{
    return static_cast<long>(t % 1000000000);
}

bool IsExecutingThread(const RuxTimerManagerThread* tmt, RuxThreadId self)
{
    return RuxThreadIdEqual(tmt->executingThread, self);
}

// ---- Heap (positions counted from 1 in the comments, stored from 0) ----

bool Later(const RuxTimerBlock* x, const RuxTimerBlock* y)
{
    return x->expiry > y->expiry;
}

void SwapEntries(RuxTimerManagerThread* tmt, size_t a, size_t b)
{
    std::swap(tmt->heap[a], tmt->heap[b]);
    tmt->heap[a]->heapIndex = a;
    tmt->heap[b]->heapIndex = b;
}

bool GrowHeap(RuxTimerManagerThread* tmt)
{
    RuxAllocator* allocator = tmt->manager->allocator;
    const size_t capacity = tmt->heapCapacity ? tmt->heapCapacity * 2 : 1;
    if (capacity > static_cast<size_t>(-1) / sizeof(RuxTimerBlockPtr))
        return false;
    auto* heap = static_cast<RuxTimerBlockPtr*>(
        RuxAllocatorAllocate(allocator, capacity * sizeof(RuxTimerBlockPtr)));
    if (!heap)
        return false;
    if (tmt->heapSize)
        std::memcpy(heap, tmt->heap, tmt->heapSize * sizeof(RuxTimerBlockPtr));
    if (tmt->heap)
        RuxAllocatorDeallocate(allocator, tmt->heap, tmt->heapCapacity * sizeof(RuxTimerBlockPtr));
    tmt->heap = heap;
    tmt->heapCapacity = capacity;
    return true;
}

// Appends the block and lets it rise; it rises above parents of equal expiry.
bool HeapInsert(RuxTimerManagerThread* tmt, RuxTimerBlock* block)
{
    if (tmt->heapSize == tmt->heapCapacity && !GrowHeap(tmt))
        return false;
    size_t i = tmt->heapSize++;
    block->heapIndex = i;
    tmt->heap[i] = block;
    while (i > 0)
    {
        const size_t parent = (i - 1) / 2;
        if (Later(tmt->heap[i], tmt->heap[parent]))
            break;
        SwapEntries(tmt, i, parent);
        i = parent;
    }
    return true;
}

// Removes entry i: the last entry takes its place, is carried to the top past all its ancestors
// whatever their expiries, and sinks from there. Equal expiries therefore keep no arrival order.
void HeapRemove(RuxTimerManagerThread* tmt, size_t i)
{
    if (i >= tmt->heapSize)
        return;
    const size_t last = tmt->heapSize - 1;
    if (i == last)
    {
        tmt->heapSize = last;
        return;
    }
    SwapEntries(tmt, i, last);
    tmt->heapSize = last;
    for (; i > 0; i = (i - 1) / 2) SwapEntries(tmt, i, (i - 1) / 2);

    RuxTimerBlockPtr* at = tmt->heap - 1;  // at[p] is position p
    const size_t size = tmt->heapSize;
    for (size_t b = 1, c = 2; c <= size; c = 2 * b)
    {
        if (c + 1 <= size && !Later(at[c + 1], at[c]))
            ++c;
        if (!Later(at[b], at[c]))
            break;
        SwapEntries(tmt, b - 1, c - 1);
        b = c;
    }
}

void FreeBlock(RuxTimerManagerThread* tmt, RuxTimerBlock* block)
{
    RuxAllocatorDeallocate(tmt->manager->allocator, block, sizeof(RuxTimerBlock));
}

// Lock held; returns with it held once no callback of this timer runs.
void WaitForCallback(RuxTimer* timer)
{
    while (timer->runningBlock) RuxConditionWait(&timer->tmt->done);
}

bool TimerStart(RuxTimer* timer, RuxTime time, RuxTimerCallback callback, bool relative)
{
    // The status is the timer thread's to change: it is checked under the lock.
    RuxTimerManagerThread* tmt = timer ? timer->tmt : nullptr;
    if (!tmt)
        RUX_ASSERT((timer) && (timer->tmt != NULL) && (timer->status));
    const RuxThreadId self = RuxThreadIdGetCurrent();
    RuxPlainMutexGuard guard(&tmt->lock);
    RUX_ASSERT((timer) && (timer->tmt != NULL) && (timer->status));
    if (!timer->timerBlock)
        RUX_ASSERT((timer->status == RUX_TIMER_CONSTRUCTED) ||
                   (timer->status == RUX_TIMER_STOPPED));
    if (timer->stopsInProgress != 0 || time == 0)
        return false;

    RuxTimerBlock* block = nullptr;
    if (timer->timerBlock)
    {
        RUX_LOG(RUX_LOG_DEBUG, g_timerCategory, "Reset Lock: %p", static_cast<void*>(timer));
        if (timer->timerBlock->state == RUX_TIMER_BLOCK_RUNNING && !IsExecutingThread(tmt, self))
        {
            RUX_LOG(RUX_LOG_DEBUG, g_timerCategory, "Reset Wait: %p", static_cast<void*>(timer));
            WaitForCallback(timer);
        }
        // A block waiting in the heap is moved; a running one stays with the executing thread,
        // and a due one with the expiry pass, which frees it unrun.
        if (timer->timerBlock && timer->timerBlock->state == RUX_TIMER_BLOCK_PENDING)
        {
            block = timer->timerBlock;
            HeapRemove(tmt, block->heapIndex);
        }
        else if (timer->timerBlock && timer->timerBlock->state == RUX_TIMER_BLOCK_DUE)
        {
            timer->timerBlock->timer = nullptr;
            timer->timerBlock = nullptr;
            timer->status = RUX_TIMER_STOPPED;
        }
    }
    const RuxTime expiry = relative ? RuxTimeGetCurrentMonotonicTime() + time : time;
    if (block)
    {
        block->expiry = expiry;
        block->heapIndex = tmt->heapSize;
    }
    else
    {
        block = static_cast<RuxTimerBlock*>(
            RuxAllocatorAllocate(tmt->manager->allocator, sizeof(RuxTimerBlock)));
        if (!block)
            return false;
        block->heapIndex = tmt->heapSize;
        block->expiry = expiry;
        block->state = RUX_TIMER_BLOCK_PENDING;
        block->timer = timer;
        timer->timerBlock = block;
        RUX_LOG(RUX_LOG_DEBUG, g_timerCategory, "Added timer block, expiry time=%lld.%09ld",
                Seconds(expiry), Nanoseconds(expiry));
    }
    block->debug = 0;

    bool returnCode = HeapInsert(tmt, block);
    if (returnCode)
    {
        if (callback)
            timer->callback = callback;
        timer->status = RUX_TIMER_STARTED;
        RUX_LOG(RUX_LOG_DEBUG, g_timerCategory, "Reset Lock pushed: %p", static_cast<void*>(timer));
        if (tmt->firstExpiryCallback && block->heapIndex == 0 &&
            !(tmt->executing && IsExecutingThread(tmt, self)))
            tmt->firstExpiryCallback(tmt->manager, tmt->firstExpiryData, expiry);
    }
    else
    {
        FreeBlock(tmt, block);
        timer->timerBlock = nullptr;
        timer->status = RUX_TIMER_STOPPED;
    }
    RUX_LOG(RUX_LOG_DEBUG, g_timerCategory, "Reset Unlock: %p", static_cast<void*>(timer));
    RUX_ASSERT(!returnCode || timer->timerBlock != NULL);
    return returnCode;
}

// Stop without taking the lock (held by the caller).
bool TimerStopLocked(RuxTimer* timer, RuxThreadId self)
{
    if (timer->status == RUX_TIMER_CONSTRUCTED || timer->status == RUX_TIMER_STOPPED)
        return true;
    RUX_ASSERT((timer->timerBlock) && (timer->status == RUX_TIMER_STARTED));
    RUX_ASSERT(timer == timer->timerBlock->timer);
    RuxTimerManagerThread* tmt = timer->tmt;
    bool result = true;
    ++timer->stopsInProgress;
    RUX_LOG(RUX_LOG_DEBUG, g_timerCategory, "Stop Lock: %p", static_cast<void*>(timer));
    if (timer->timerBlock->state == RUX_TIMER_BLOCK_RUNNING)
    {
        if (IsExecutingThread(tmt, self))
        {
            // Called from inside the callback: the executing thread frees the block afterwards.
            result = false;
        }
        else
        {
            RUX_LOG(RUX_LOG_DEBUG, g_timerCategory, "Stop Wait: %p", static_cast<void*>(timer));
            WaitForCallback(timer);
        }
    }
    if (timer->timerBlock && timer->timerBlock->state == RUX_TIMER_BLOCK_PENDING)
    {
        HeapRemove(tmt, timer->timerBlock->heapIndex);
        FreeBlock(tmt, timer->timerBlock);
        timer->timerBlock = nullptr;
    }
    else if (timer->timerBlock && timer->timerBlock->state == RUX_TIMER_BLOCK_DUE)
    {
        // The expiry pass holds it in its list and frees it unrun.
        timer->timerBlock->timer = nullptr;
        timer->timerBlock = nullptr;
    }
    timer->status = RUX_TIMER_STOPPED;
    RUX_LOG(RUX_LOG_DEBUG, g_timerCategory, "Stop Unlock: %p", static_cast<void*>(timer));
    --timer->stopsInProgress;
    return result;
}
}  // namespace

// ---- Manager ----

static void DestroyTimerThreads(RuxTimerManager* tm, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        RuxTimerManagerThread* tmt = &tm->threads[i];
        RuxConditionDestruct(&tmt->done);
        RuxPlainMutexDestruct(&tmt->lock);
        if (tmt->heap)
            RuxAllocatorDeallocate(tm->allocator, tmt->heap,
                                   tmt->heapCapacity * sizeof(RuxTimerBlockPtr));
    }
    RuxAllocatorDeallocate(tm->allocator, tm->threads,
                           tm->threadCount * sizeof(RuxTimerManagerThread));
    RuxMutexDestruct(&tm->lock);
}

RuxTimerManager* RuxTimerManagerConstruct(RuxTimerManager* tm, size_t heapCapacity,
                                          size_t threadCount, RuxAllocator* allocator)
{
    if (threadCount == 0 || threadCount > static_cast<size_t>(-1) / sizeof(RuxTimerManagerThread))
        return nullptr;
    if (!RuxMutexConstruct(&tm->lock))
        return nullptr;
    tm->allocator = allocator;
    tm->threadCount = threadCount;
    tm->nextThread = 0;
    tm->threads = static_cast<RuxTimerManagerThread*>(
        RuxAllocatorAllocate(allocator, threadCount * sizeof(RuxTimerManagerThread)));
    if (!tm->threads)
    {
        RuxMutexDestruct(&tm->lock);
        return nullptr;
    }
    const size_t reserved = heapCapacity / threadCount + (heapCapacity % threadCount != 0);
    for (size_t i = 0; i < threadCount; ++i)
    {
        RuxTimerManagerThread* tmt = &tm->threads[i];
        tmt->manager = tm;
        tmt->index = i;
        tmt->firstExpiryCallback = nullptr;
        tmt->firstExpiryData = nullptr;
        RuxThreadIdConstruct(&tmt->executingThread);
        tmt->requestedExpiry = RUX_TIME_INFINITE;
        tmt->executing = false;
        tmt->heapSize = 0;
        tmt->heapCapacity = reserved;
        tmt->heap = nullptr;
        const bool heapMade =
            !reserved || (tmt->heap = static_cast<RuxTimerBlockPtr*>(RuxAllocatorAllocate(
                              allocator, reserved * sizeof(RuxTimerBlockPtr))));
        const bool lockMade = heapMade && RuxPlainMutexConstruct(&tmt->lock);
        const bool doneMade = lockMade && RuxConditionConstruct(&tmt->done, &tmt->lock);
        if (!doneMade)
        {
            if (lockMade)
                RuxPlainMutexDestruct(&tmt->lock);
            if (tmt->heap)
                RuxAllocatorDeallocate(allocator, tmt->heap, reserved * sizeof(RuxTimerBlockPtr));
            DestroyTimerThreads(tm, i);
            return nullptr;
        }
    }
    return tm;
}

void RuxTimerManagerDestruct(RuxTimerManager* tm)
{
    DestroyTimerThreads(tm, tm->threadCount);
}

RuxAllocator* RuxTimerManagerGetAllocator(RuxTimerManager* tm)
{
    return tm->allocator;
}

size_t RuxTimerManagerGetHeapSize(RuxTimerManager* tm, size_t threadId)
{
    RUX_ASSERT(threadId < tm->threadCount);
    RuxTimerManagerThread* tmt = &tm->threads[threadId];
    RuxPlainMutexGuard guard(&tmt->lock);
    return tmt->heapSize;
}

void RuxTimerManagerRegisterFirstExpiryCallback(RuxTimerManager* tm, size_t threadId,
                                                RuxTimerManagerFirstExpiryCallback callback,
                                                void* data)
{
    RUX_ASSERT(threadId < tm->threadCount);
    tm->threads[threadId].firstExpiryCallback = callback;
    tm->threads[threadId].firstExpiryData = data;
}

static void LogWakeUp(RuxTimerManagerThread* tmt, RuxTime now)
{
    RuxTime requested = tmt->requestedExpiry;
    if (tmt->heapSize && tmt->heap[0]->expiry < requested)
        requested = tmt->heap[0]->expiry;
    const bool early = now < requested;
    const RuxTime difference = early ? requested - now : now - requested;
    const long long ms = static_cast<long long>(difference / 1000000);
    const long thousandths = static_cast<long>(difference % 1000000 / 1000);
    if (early)
        RUX_LOG(RUX_LOG_INFO, g_timerCategory,
                "Timer manager was woken %lld.%03ld ms earlier than requested (requested "
                "%lld.%09ld, woken at %lld.%09ld)",
                ms, thousandths, Seconds(requested), Nanoseconds(requested), Seconds(now),
                Nanoseconds(now));
    else
        RUX_LOG(RUX_LOG_INFO, g_timerCategory,
                "Timer manager was woken %lld.%03ld ms later than requested (requested "
                "%lld.%09ld, woken at %lld.%09ld)",
                ms, thousandths, Seconds(requested), Nanoseconds(requested), Seconds(now),
                Nanoseconds(now));
}

// Runs one taken block's callback with the lock released; returns with the lock held.
static void RunBlock(RuxTimerManagerThread* tmt, RuxPlainMutexGuard* guard, RuxTimerBlock* ptb)
{
    RuxTimer* timer = ptb->timer;
    const RuxTimerCallback callback = timer->callback;
    void* const data = timer->userData;
    void* const debug = reinterpret_cast<void*>(ptb->debug);
    ptb->state = RUX_TIMER_BLOCK_RUNNING;
    timer->runningBlock = ptb;
    guard->Unlock();

    RUX_LOG(RUX_LOG_DEBUG, g_timerCategory,
            "About to execute timer: ptb=%p, ptb->timer=%p, callback=%p, data=%p, debug=%p",
            static_cast<void*>(ptb), static_cast<void*>(timer), reinterpret_cast<void*>(callback),
            data, debug);
    const RuxTime start = RuxTimeGetCurrentMonotonicTime();
    if (callback)
        callback(timer, data);
    const RuxTime took = RuxTimeGetCurrentMonotonicTime() - start;
    // The callback may have destructed (and freed) its timer: only the values taken above are used.
    RUX_LOG(took > kSlowCallback ? RUX_LOG_WARNING : RUX_LOG_DEBUG, g_timerCategory,
            "Timer execution took %lld.%06ld ms: ptb=%p, ptb->timer=%p, callback=%p, data=%p, "
            "debug=%p",
            static_cast<long long>(took / 1000000), static_cast<long>(took % 1000000),
            static_cast<void*>(ptb), static_cast<void*>(timer), reinterpret_cast<void*>(callback),
            data, debug);

    guard->Lock();
    if (RuxTimer* owner = ptb->timer)
    {
        owner->runningBlock = nullptr;
        if (owner->timerBlock == ptb)
        {
            owner->status = RUX_TIMER_STOPPED;
            owner->timerBlock = nullptr;
            ptb->timer = nullptr;
        }
    }
    RuxConditionNotifyAll(&tmt->done);
    FreeBlock(tmt, ptb);
}

// Due blocks are all taken from the heap before any callback runs, so a callback that starts a
// timer again at a time already past is run by the next pass, not again by this one.
RuxTime RuxTimerManagerExecute(RuxTimerManager* tm, size_t threadId)
{
    RUX_ASSERT(threadId < tm->threadCount);
    RuxTimerManagerThread* tmt = &tm->threads[threadId];
    RuxPlainMutexGuard guard(&tmt->lock);
    tmt->executing = true;
    tmt->executingThread = RuxThreadIdGetCurrent();
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    if (tmt->requestedExpiry != RUX_TIME_INFINITE)
        LogWakeUp(tmt, now);

    RuxTimerBlock* due = nullptr;
    RuxTimerBlock** dueEnd = &due;
    while (tmt->heapSize && tmt->heap[0]->expiry <= now)
    {
        RuxTimerBlock* ptb = tmt->heap[0];
        RUX_LOG(RUX_LOG_DEBUG, g_timerCategory,
                "Found timer block %p, expiry time=%lld.%09ld, start=%lld.%09ld",
                static_cast<void*>(ptb), Seconds(ptb->expiry), Nanoseconds(ptb->expiry),
                Seconds(now), Nanoseconds(now));
        HeapRemove(tmt, 0);
        ptb->state = RUX_TIMER_BLOCK_DUE;
        ptb->nextDue = nullptr;
        *dueEnd = ptb;
        dueEnd = &ptb->nextDue;
    }
    while (RuxTimerBlock* ptb = due)
    {
        due = ptb->nextDue;
        RUX_LOG(RUX_LOG_DEBUG, g_timerCategory, "Timer block popped: ptb=%p, ptb->timer=%p",
                static_cast<void*>(ptb), static_cast<void*>(ptb->timer));
        // Detached by a stop, a restart or a destruct since it was taken.
        if (!ptb->timer)
        {
            FreeBlock(tmt, ptb);
            continue;
        }
        RunBlock(tmt, &guard, ptb);
    }

    const RuxTime result = tmt->heapSize ? tmt->heap[0]->expiry : RUX_TIME_INFINITE;
    tmt->requestedExpiry = result;
    tmt->executing = false;
    return result;
}

// ---- Timer ----

RuxTimer* RuxTimerConstruct(RuxTimer* timer, RuxTimerCallback callback, void* userData,
                            RuxTimerManager* tm)
{
    size_t index;
    {
        RuxMutexGuard guard(&tm->lock);
        index = tm->nextThread;
        tm->nextThread = index + 1 == tm->threadCount ? 0 : index + 1;
    }

    timer->callback = callback;
    timer->userData = userData;
    timer->tmt = &tm->threads[index];
    timer->stopsInProgress = 0;
    timer->status = RUX_TIMER_CONSTRUCTED;
    timer->timerBlock = nullptr;
    timer->runningBlock = nullptr;
    return timer;
}

void RuxTimerDestruct(RuxTimer* x)
{
    // Destructed timers have every field cleared; tmt is written only by construct and destruct,
    // so it can be read before taking the lock.
    RuxTimerManagerThread* tmt = x->tmt;
    if (!tmt)
    {
        if (x->status)
            RUX_ASSERT(x->tmt);
        return;
    }
    const RuxThreadId self = RuxThreadIdGetCurrent();
    RuxPlainMutexGuard guard(&tmt->lock);
    if (x->status == RUX_TIMER_STARTED)
        TimerStopLocked(x, self);
    RUX_ASSERT((x->status == RUX_TIMER_CONSTRUCTED) || (x->status == RUX_TIMER_STOPPED));
    if (x->runningBlock && !IsExecutingThread(tmt, self))
    {
        WaitForCallback(x);
        RUX_ASSERT(x->status != RUX_TIMER_STARTED);
    }
    // Detached under the lock: the executing thread reads these back references under it.
    if (x->timerBlock)
        x->timerBlock->timer = nullptr;
    if (x->runningBlock)
        x->runningBlock->timer = nullptr;
    guard.Unlock();
    std::memset(static_cast<void*>(x), 0, sizeof *x);
}

bool RuxTimerStart(RuxTimer* timer, RuxTime delay)
{
    return TimerStart(timer, delay, nullptr, true);
}

bool RuxTimerStartAbsolute(RuxTimer* timer, RuxTime instant)
{
    return TimerStart(timer, instant, nullptr, false);
}

bool RuxTimerStartWithCallback(RuxTimer* timer, RuxTime delay, RuxTimerCallback callback)
{
    return TimerStart(timer, delay, callback, true);
}

bool RuxTimerStartAbsoluteWithCallback(RuxTimer* timer, RuxTime instant, RuxTimerCallback callback)
{
    return TimerStart(timer, instant, callback, false);
}

bool RuxTimerStop(RuxTimer* timer)
{
    RUX_ASSERT((timer) && (timer->tmt != NULL));
    RuxTimerManagerThread* tmt = timer->tmt;
    const RuxThreadId self = RuxThreadIdGetCurrent();
    RuxPlainMutexGuard guard(&tmt->lock);
    return TimerStopLocked(timer, self);
}

bool RuxTimerPending(RuxTimer* timer)
{
    RUX_ASSERT((timer) && (timer->tmt != NULL));
    RuxPlainMutexGuard guard(&timer->tmt->lock);
    return timer->timerBlock != nullptr && timer->status == RUX_TIMER_STARTED;
}

bool RuxTimerIsInTimerCallback(RuxTimer* timer)
{
    RUX_ASSERT(timer);
    RuxTimerManagerThread* tmt = timer->tmt;
    RuxPlainMutexGuard guard(&tmt->lock);
    return timer->runningBlock && timer->runningBlock->state == RUX_TIMER_BLOCK_RUNNING &&
           IsExecutingThread(tmt, RuxThreadIdGetCurrent());
}

bool RuxTimerInitialize(void)
{
    g_timerCategory = RuxLogRegisterCategory("RuxTimer", "Timer management");
    return g_timerCategory != -1;
}

void RuxTimerUninitialize(void) {}

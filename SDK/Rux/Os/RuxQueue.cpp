/*
 * Implements a bounded first-in, first-out queue of pointers that threads share, kept in a ring
 * under one mutex with two conditions. Pushing waits for room and signals notEmpty; popping waits
 * for an item and signals notFull; the Try variants return at once instead. Stopping is final: it
 * wakes all waiters and refuses new items, while those already stored can still be popped, marked
 * by a different status. The queue never touches what the pointers refer to. RuxQueueInitialize
 * registers the log category the operations write to.
 */
#include "RuxQueue.h"

#include "RuxAssert.h"
#include "RuxLog.h"

namespace
{
// -1 means not registered; RuxQueueInitialize replaces it.
RuxLogCategory g_queueCategory = -1;

// Ring positions: one slot beyond the capacity keeps "empty" (read == write) apart from "full".
void** Advance(const RuxQueue* queue, void** position)
{
    ++position;
    return position == queue->ringEnd ? queue->ringStart : position;
}

bool IsEmpty(const RuxQueue* queue)
{
    return queue->readPosition == queue->writePosition;
}

// With capacity 3 there are 4 slots: after three pushes the write position is slot 3, its
// successor wraps to slot 0 where reading starts, and the queue is full with slot 3 unused.
bool IsFull(const RuxQueue* queue)
{
    return Advance(queue, queue->writePosition) == queue->readPosition;
}

size_t SlotCount(const RuxQueue* queue)
{
    return static_cast<size_t>(queue->ringEnd - queue->ringStart);
}

// The caller holds the lock and has checked for room; otherwise the write position would catch up
// with the read position and the full ring would look empty. One new item can serve one consumer,
// so one is woken.
void Store(RuxQueue* queue, void* item)
{
    *queue->writePosition = item;
    queue->writePosition = Advance(queue, queue->writePosition);
    RuxConditionNotify_(&queue->notEmpty);
}

// The queue is not empty and its lock is held.
RuxQueueStatus Take(RuxQueue* queue, void** item)
{
    *item = *queue->readPosition;
    queue->readPosition = Advance(queue, queue->readPosition);
    // A stopped queue accepts no more items, so no producer needs to hear about the free slot. The
    // item is still handed over with this status.
    if (queue->stopped)
        return RUX_QUEUE_STATUS_STOPPED;
    RuxConditionNotify_(&queue->notFull);
    return RUX_QUEUE_STATUS_OK;
}
}  // namespace

// Returns null on failure after undoing the finished steps in reverse order. The allocator is kept
// for the destructor and must outlive the queue.
RuxQueue* RuxQueueConstruct(RuxQueue* queue, size_t capacity, RuxAllocator* allocator)
{
    if (!RuxPlainMutexConstruct(&queue->lock))
        return nullptr;
    if (!RuxConditionConstruct(&queue->notEmpty, &queue->lock))
    {
        RuxPlainMutexDestruct(&queue->lock);
        return nullptr;
    }
    if (!RuxConditionConstruct(&queue->notFull, &queue->lock))
    {
        RuxConditionDestruct(&queue->notEmpty);
        RuxPlainMutexDestruct(&queue->lock);
        return nullptr;
    }
    // The largest capacity wraps slots to 0, which the first comparison catches; the second keeps
    // the byte count from overflowing. Capacity 0 gives one slot that is empty and full at once,
    // so no push can succeed.
    const size_t slots = capacity + 1;
    void* ring = slots > capacity && slots <= static_cast<size_t>(-1) / sizeof(void*)
                     ? RuxAllocatorAllocate(allocator, slots * sizeof(void*))
                     : nullptr;
    if (!ring)
    {
        RuxConditionDestruct(&queue->notFull);
        RuxConditionDestruct(&queue->notEmpty);
        RuxPlainMutexDestruct(&queue->lock);
        return nullptr;
    }
    queue->ringStart = static_cast<void**>(ring);
    queue->ringEnd = queue->ringStart + slots;
    queue->readPosition = queue->ringStart;
    queue->writePosition = queue->ringStart;
    queue->stopped = false;
    queue->allocator = allocator;
    return queue;
}

// Pointers still queued are dropped, not freed. No thread may be using or waiting on the queue any
// more.
void RuxQueueDestruct(RuxQueue* queue)
{
    RuxAllocatorDeallocate(queue->allocator, queue->ringStart, SlotCount(queue) * sizeof(void*));
    RuxConditionDestruct(&queue->notFull);
    RuxConditionDestruct(&queue->notEmpty);
    RuxPlainMutexDestruct(&queue->lock);
}

// Blocks while the queue is full; false means it was stopped, and the item then stays with the
// caller. The condition is tested again after each wake-up because another producer may have taken
// the slot.
bool RuxQueuePush(RuxQueue* queue, void* item)
{
    RuxPlainMutexLock(&queue->lock);
    while (!queue->stopped && IsFull(queue)) RuxConditionWait_(&queue->notFull);
    const bool pushed = !queue->stopped;
    if (pushed)
        Store(queue, item);
    RuxPlainMutexUnlock(&queue->lock);
    // Logged after unlocking, from local values only, so that slow logging does not hold up other
    // threads.
    RUX_LOG(RUX_LOG_DEBUG, g_queueCategory, "Pushing item %p onto queue %p: %s", item,
            static_cast<void*>(queue), pushed ? "success" : "error");
    return pushed;
}

// False covers both a full and a stopped queue; RuxQueueIsStopped tells them apart.
bool RuxQueueTryPush(RuxQueue* queue, void* item)
{
    RuxPlainMutexLock(&queue->lock);
    const bool pushed = !queue->stopped && !IsFull(queue);
    if (pushed)
        Store(queue, item);
    RuxPlainMutexUnlock(&queue->lock);
    RUX_LOG(RUX_LOG_DEBUG, g_queueCategory, "Trying to push item %p onto queue %p: %s", item,
            static_cast<void*>(queue), pushed ? "success" : "error");
    return pushed;
}

RuxQueueStatus RuxQueuePop(RuxQueue* queue, void** item)
{
    RuxQueueStatus status = RUX_QUEUE_STATUS_STOPPED_AND_EMPTY;
    void* taken = nullptr;
    RuxPlainMutexLock(&queue->lock);
    while (!queue->stopped && IsEmpty(queue)) RuxConditionWait_(&queue->notEmpty);
    // The wait ends with an empty queue only after a stop. Otherwise there is an item to take,
    // even when the queue is stopped.
    if (IsEmpty(queue))
        RUX_ASSERT(queue->stopped);
    else
        status = Take(queue, &taken);
    RuxPlainMutexUnlock(&queue->lock);
    // The caller's variable is left untouched when no item was taken.
    if (status != RUX_QUEUE_STATUS_STOPPED_AND_EMPTY)
        *item = taken;
    RUX_LOG(RUX_LOG_DEBUG, g_queueCategory, "Popping item from queue %p: %s; *item=%p",
            static_cast<void*>(queue), RuxQueueStatusGetName(status), taken);
    return status;
}

RuxQueueStatus RuxQueueTryPop(RuxQueue* queue, void** item)
{
    RuxQueueStatus status;
    void* taken = nullptr;
    RuxPlainMutexLock(&queue->lock);
    // Items are looked for before the stop flag, so a stopped queue is drained before it reports
    // being stopped and empty.
    if (!IsEmpty(queue))
        status = Take(queue, &taken);
    else
        status = queue->stopped ? RUX_QUEUE_STATUS_STOPPED_AND_EMPTY : RUX_QUEUE_STATUS_EMPTY;
    RuxPlainMutexUnlock(&queue->lock);
    if (status == RUX_QUEUE_STATUS_OK || status == RUX_QUEUE_STATUS_STOPPED)
        *item = taken;
    RUX_LOG(RUX_LOG_DEBUG, g_queueCategory, "Trying to pop item from queue %p: %s; *item=%p",
            static_cast<void*>(queue), RuxQueueStatusGetName(status), taken);
    return status;
}

// The item stays in the queue, so with several consumers another one may pop it as soon as the
// lock is released.
bool RuxQueuePeek(RuxQueue* queue, void** item)
{
    void* front = nullptr;
    RuxPlainMutexLock(&queue->lock);
    const bool found = !IsEmpty(queue);
    if (found)
        front = *queue->readPosition;
    RuxPlainMutexUnlock(&queue->lock);
    if (found)
        *item = front;
    RUX_LOG(RUX_LOG_DEBUG, g_queueCategory, "Peeking at item from queue %p: %s; *item=%p",
            static_cast<void*>(queue), found ? "ok" : "no item", front);
    return found;
}

void RuxQueueStop(RuxQueue* queue)
{
    RuxPlainMutexLock(&queue->lock);
    // Set under the lock, so a thread cannot check the flag, miss the change and then wait for
    // ever. Everyone is notified because each waiter has to see the stop.
    queue->stopped = true;
    RuxConditionNotifyAll_(&queue->notEmpty);
    RuxConditionNotifyAll_(&queue->notFull);
    RuxPlainMutexUnlock(&queue->lock);
    RUX_LOG(RUX_LOG_DEBUG, g_queueCategory, "Stopping queue %p", static_cast<void*>(queue));
}

size_t RuxQueueGetSize(RuxQueue* queue)
{
    RuxPlainMutexLock(&queue->lock);
    // Negative once writing has wrapped and reading has not: with 4 slots, write at 1 and read at
    // 3 give -2, and -2 + 4 = 2 items.
    ptrdiff_t size = queue->writePosition - queue->readPosition;
    if (size < 0)
        size += static_cast<ptrdiff_t>(SlotCount(queue));
    RuxPlainMutexUnlock(&queue->lock);
    return static_cast<size_t>(size);
}

// Needs no lock, since the ring's bounds do not change after construction.
size_t RuxQueueGetCapacity(RuxQueue* queue)
{
    return SlotCount(queue) - 1;
}

// A snapshot: other threads may change the answer once the lock is released.
bool RuxQueueIsFull(RuxQueue* queue)
{
    RuxPlainMutexLock(&queue->lock);
    const bool full = IsFull(queue);
    RuxPlainMutexUnlock(&queue->lock);
    return full;
}

bool RuxQueueIsStopped(RuxQueue* queue)
{
    RuxPlainMutexLock(&queue->lock);
    const bool stopped = queue->stopped;
    RuxPlainMutexUnlock(&queue->lock);
    return stopped;
}

const char* RuxQueueStatusGetName(RuxQueueStatus status)
{
    switch (status)
    {
#define RUX_QUEUE_STATUS_NAME(name, value, text) \
    case name:                                   \
        return text;
        RUX_QUEUE_STATUS_LIST(RUX_QUEUE_STATUS_NAME)
#undef RUX_QUEUE_STATUS_NAME
    }
    // Reached only by a value outside the status list, such as a bad cast.
    return "Invalid queue status";
}

// False when the log refuses the category.
bool RuxQueueInitialize(void)
{
    g_queueCategory = RuxLogRegisterCategory("RuxQueue", "Queue management");
    return g_queueCategory != -1;
}

void RuxQueueUninitialize(void) {}

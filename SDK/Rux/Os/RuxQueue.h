#pragma once
// RuxQueue: bounded first-in-first-out queue of opaque pointers between threads. Producers push and
// consumers pop, blocking or not; the owner can stop the queue, which makes every blocked thread
// return while the remaining items can still be drained.
//
// Ownership: the owner provides the storage and destructs the queue when no thread uses it any
// more. Items are opaque: the queue never owns or frees what they point to, so an owner whose items
// own memory drains a stopped queue with pops before destructing it.
//
// Threads: every operation may be called from any thread, by any number of producers and consumers.
// State changes happen under the queue's lock; DEBUG records (category "RuxQueue") are written
// after it has been released.
//
// Lifecycle: running -> RuxQueueStop -> stopped (final). A stopped queue refuses pushes; pops hand
// out the remaining items with RUX_QUEUE_STATUS_STOPPED, then answer
// RUX_QUEUE_STATUS_STOPPED_AND_EMPTY.

#include "RuxAllocator.h"
#include "RuxMutex.h"
#include "RuxTypes.h"

#define RUX_QUEUE_STATUS_LIST(X)              \
    X(RUX_QUEUE_STATUS_OK, 0, "OK")           \
    X(RUX_QUEUE_STATUS_STOPPED, 1, "Stopped") \
    X(RUX_QUEUE_STATUS_EMPTY, 2, "Empty")     \
    X(RUX_QUEUE_STATUS_STOPPED_AND_EMPTY, 3, "Stopped and empty")

enum RuxQueueStatus : int32_t
{
#define RUX_QUEUE_STATUS_ENUM(name, value, text) name = value,
    RUX_QUEUE_STATUS_LIST(RUX_QUEUE_STATUS_ENUM)
#undef RUX_QUEUE_STATUS_ENUM
};

struct RuxQueue
{
    RuxPlainMutex lock;
    RuxCondition notEmpty;  // waited on by blocking pops
    RuxCondition notFull;   // waited on by blocking pushes
    void** ringStart;       // capacity + 1 slots: one always stays free
    void** ringEnd;         // one past the last slot
    void** readPosition;
    void** writePosition;
    bool stopped;
    RuxAllocator* allocator;
};

// The queue (running, empty), or null when the lock, a condition or the ring cannot be made
// (nothing is left allocated then). It holds at most `capacity` items.
RuxQueue* RuxQueueConstruct(RuxQueue* queue, size_t capacity, RuxAllocator* allocator);
// Frees the ring and destroys conditions and lock; items still inside are not touched.
void RuxQueueDestruct(RuxQueue* queue);

// Blocks while full; false when the queue is or becomes stopped (the caller keeps the item).
bool RuxQueuePush(RuxQueue* queue, void* item);
// False at once when full or stopped.
bool RuxQueueTryPush(RuxQueue* queue, void* item);
// Blocks while empty and running. OK or STOPPED with *item set; STOPPED_AND_EMPTY with *item
// untouched.
RuxQueueStatus RuxQueuePop(RuxQueue* queue, void** item);
// Never blocks. OK or STOPPED with *item set; EMPTY or STOPPED_AND_EMPTY with *item untouched.
RuxQueueStatus RuxQueueTryPop(RuxQueue* queue, void** item);
// Copies the front item without removing it; false (and *item untouched) when empty.
bool RuxQueuePeek(RuxQueue* queue, void** item);
// Sets the stopped flag (never cleared) and wakes every waiter.
void RuxQueueStop(RuxQueue* queue);

size_t RuxQueueGetSize(RuxQueue* queue);
size_t RuxQueueGetCapacity(RuxQueue* queue);
bool RuxQueueIsFull(RuxQueue* queue);
bool RuxQueueIsStopped(RuxQueue* queue);
// "OK", "Stopped", "Empty", "Stopped and empty", or "Invalid queue status".
const char* RuxQueueStatusGetName(RuxQueueStatus status);

// Os table entry: registers the log category "RuxQueue" ("Queue management"). The uninitialiser
// does nothing.
bool RuxQueueInitialize(void);
void RuxQueueUninitialize(void);

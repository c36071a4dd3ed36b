#pragma once
// One-shot timers for the whole SDK: retransmissions, pacing, keep-alives, time-outs.
//
// A RuxTimerManager owns one or more timer threads, each a min-heap of pending expiries under its
// own lock. Timers are spread over the timer threads in turn at construction. A manager starts no
// OS thread: a driver runs each timer thread (RuxTimerLoop, or a socket/timer loop), as follows:
//   1. after constructing the manager, RuxTimerManagerRegisterFirstExpiryCallback for the timer
//   thread,
//      with the driver's own record as data;
//   2. next = RuxTimerManagerExecute(manager, index): runs every due timer, answers the next expiry
//      (RUX_TIME_INFINITE when none is pending);
//   3. wait until next (without limit for RUX_TIME_INFINITE), but wake at once when the
//   first-expiry
//      callback reports an earlier instant; the callback runs under the timer thread's lock (lock
//      order: timer thread, then driver), must only store the instant under the driver's lock and
//      wake the driver's wait, and must not call back into timers of the same timer thread;
//   4. after waking take the stored instant; when it is not later than the current monotonic time,
//      execute again, else wait again. Keep the reported instant if it is earlier than what Execute
//      answered: a start may report between Execute's return and the driver storing its result.
// Time is RuxTimeGetCurrentMonotonicTime, so the managers follow a test clock (RuxTime.h) as well.
//
// A timer may be started, restarted, stopped and destructed from any thread, including its own
// callback. A stop or restart from another thread while the callback runs waits until the callback
// has returned; from inside the callback it never waits. Callbacks of one timer thread run one
// after the other on the thread of its driver, without the timer thread's lock.
//
// Ownership: the owner provides the storage of managers and timers. Timer blocks (one per start)
// come from the manager's allocator. Destruct every timer before its manager.

#include "RuxAllocator.h"
#include "RuxMutex.h"
#include "RuxThread.h"
#include "RuxTime.h"
#include "RuxTypes.h"

struct RuxTimer;
struct RuxTimerManager;
struct RuxTimerManagerThread;

typedef void (*RuxTimerCallback)(RuxTimer* timer, void* userData);
// Told, under the timer thread's lock, that a start put a new entry with this expiry at the top of
// the heap. Never called on a thread that is executing that timer thread.
typedef void (*RuxTimerManagerFirstExpiryCallback)(RuxTimerManager* manager, void* data,
                                                   RuxTime expiry);

enum
{
    RUX_TIMER_CONSTRUCTED = 1,
    RUX_TIMER_STARTED = 2,
    RUX_TIMER_STOPPED = 3,
};

enum
{
    RUX_TIMER_BLOCK_PENDING = 1,  // in the heap
    RUX_TIMER_BLOCK_RUNNING = 2,  // taken out of the heap; its callback is about to run or running
    RUX_TIMER_BLOCK_DUE = 3,      // taken out of the heap by an expiry pass that runs it later
};

// One start of a timer; freed by the timer thread after its callback, or by a stop.
struct RuxTimerBlock
{
    size_t heapIndex;
    RuxTime expiry;          // absolute monotonic instant
    int32_t state;           // RUX_TIMER_BLOCK_*
    RuxTimer* timer;         // null once the timer has been detached (destructed)
    uintptr_t debug;         // diagnostic word, 0 on every start
    RuxTimerBlock* nextDue;  // the expiry pass's list of due blocks
};
typedef RuxTimerBlock* RuxTimerBlockPtr;

struct RuxTimerManagerThread
{
    RuxTimerManager* manager;
    size_t index;
    RuxTimerBlockPtr* heap;  // min-heap by expiry
    size_t heapSize;
    size_t heapCapacity;
    RuxPlainMutex lock;  // the heap, the fields below and the timer fields of its timers
    void* firstExpiryData;
    RuxTimerManagerFirstExpiryCallback firstExpiryCallback;
    RuxCondition done;            // notified after every callback execution
    RuxThreadId executingThread;  // inside the last or current Execute
    RuxTime requestedExpiry;      // last Execute result; RUX_TIME_INFINITE when there was none
    bool executing;
};

struct RuxTimerManager
{
    RuxAllocator* allocator;
    RuxTimerManagerThread* threads;
    size_t threadCount;
    size_t nextThread;  // timer thread of the next constructed timer
    RuxMutex lock;      // guards nextThread only
};

struct RuxTimer
{
    RuxTimerCallback callback;
    void* userData;
    RuxTimerManagerThread* tmt;  // fixed at construction
    size_t stopsInProgress;
    int32_t status;               // 0 (destructed) or RUX_TIMER_*
    RuxTimerBlock* timerBlock;    // the current start's entry (also while its callback runs)
    RuxTimerBlock* runningBlock;  // the entry whose callback is running
};

// ---- Manager ----
// Null on failure (nothing left allocated) or for threadCount 0. Each timer thread reserves
// ceil(heapCapacity / threadCount) heap slots; the heaps grow when needed.
RuxTimerManager* RuxTimerManagerConstruct(RuxTimerManager* tm, size_t heapCapacity,
                                          size_t threadCount, RuxAllocator* allocator);
// Every timer must have been destructed first.
void RuxTimerManagerDestruct(RuxTimerManager* tm);
RuxAllocator* RuxTimerManagerGetAllocator(RuxTimerManager* tm);
// Runs every due timer of timer thread `threadId` on the calling thread (the driver) and answers
// the next expiry, RUX_TIME_INFINITE when none is pending. The time is read once per call: timers
// started by callbacks for a later instant are left for the next call.
RuxTime RuxTimerManagerExecute(RuxTimerManager* tm, size_t threadId);
size_t RuxTimerManagerGetHeapSize(RuxTimerManager* tm, size_t threadId);
// Register before timers are started (no lock).
void RuxTimerManagerRegisterFirstExpiryCallback(RuxTimerManager* tm, size_t threadId,
                                                RuxTimerManagerFirstExpiryCallback callback,
                                                void* data);

// ---- Timer ----
// RUX_TIMER_CONSTRUCTED on the timer thread whose turn it is; never null.
RuxTimer* RuxTimerConstruct(RuxTimer* timer, RuxTimerCallback callback, void* userData,
                            RuxTimerManager* tm);
// Stops the timer and cuts it loose from its timer thread. From another thread it waits for a
// running callback; from the timer's own callback it does not. A destructed timer is left alone.
void RuxTimerDestruct(RuxTimer* timer);
// (Re)starts to fire at now + delay (ns). False for delay 0, during another thread's stop of this
// timer, or when no block can be allocated (the timer is then unchanged).
bool RuxTimerStart(RuxTimer* timer, RuxTime delay);
// (Re)starts to fire at that monotonic instant.
bool RuxTimerStartAbsolute(RuxTimer* timer, RuxTime instant);
// As above; on success the callback is replaced (a null callback keeps the old one).
bool RuxTimerStartWithCallback(RuxTimer* timer, RuxTime delay, RuxTimerCallback callback);
bool RuxTimerStartAbsoluteWithCallback(RuxTimer* timer, RuxTime instant, RuxTimerCallback callback);
// True; false when called from inside the timer's own running callback before any restart (the
// timer ends stopped either way).
bool RuxTimerStop(RuxTimer* timer);
// True from a successful start until its callback has returned or the timer is stopped.
bool RuxTimerPending(RuxTimer* timer);
// True when the calling thread is running this timer's callback.
bool RuxTimerIsInTimerCallback(RuxTimer* timer);

// Os table entry: registers the log category "RuxTimer" ("Timer management"). The uninitialiser
// does nothing.
bool RuxTimerInitialize(void);
void RuxTimerUninitialize(void);

#pragma once
// Threads of the SDK: the only way the SDK and the client library create threads.
//
// A RuxThread carries a name of at most 31 characters (what the log prints with every record; the
// OS name is not set by this module and is capped at 15 characters by the kernel anyway), a
// priority that must lie in the OS range of the default policy (0 under Linux time-sharing), an
// optional stack size and an entry function that receives the thread record itself.
//
// Ownership: the owner provides the storage and keeps it until after RuxThreadDestruct. Start, Join
// and Destruct of one thread are called by its owner only (no lock); exactly one thread joins it,
// and never the thread itself. Destruct joins a started thread and never kills one.
//
// Lifecycle: state 0 constructed -> RuxThreadStart -> 1 started -> Join/Destruct -> 2 joined.
// A failed start goes back to 0 and may be retried; a joined thread cannot be restarted.
//
// Needs RuxThreadInitialize (run by RuxOsInitialize) for RuxThreadGetCurrent and the exit
// callbacks.

#include <pthread.h>

#include "RuxTime.h"
#include "RuxTypes.h"

struct RuxThread;

// The thread body; its result is what RuxThreadJoin answers.
typedef intptr_t (*RuxThreadEntry)(RuxThread* thread, void* argument);
// Run on every SDK thread as it ends, after its entry returned, with the registered argument.
typedef void (*RuxThreadExitCallback)(RuxThread* thread, void* argument);

#define RUX_THREAD_NAME_SIZE 32  // 31 characters and the terminator

enum
{
    RUX_THREAD_STATE_CONSTRUCTED = 0,
    RUX_THREAD_STATE_STARTED = 1,
    RUX_THREAD_STATE_JOINED = 2,
};

struct RuxThread
{
    char name[RUX_THREAD_NAME_SIZE];
    int32_t priority;
    size_t stackSize;  // 0: system default
    RuxThreadEntry entry;
    void* argument;
    intptr_t result;  // 0 until the entry returned
    int32_t state;    // RUX_THREAD_STATE_*
    pthread_attr_t attributes;
    pthread_t handle;  // set when started
};

// The OS thread identifier as a value type (container element; hash = the identifier value).
typedef pthread_t RuxThreadId;

// Null when the priority lies outside [RuxThreadGetPriorityMin, RuxThreadGetPriorityMax] or the
// stack size is refused. The name is copied and cut to 31 characters. The thread does not run yet.
RuxThread* RuxThreadConstruct(RuxThread* thread, const char* name, int32_t priority,
                              size_t stackSize, RuxThreadEntry entry, void* argument);
// Joins a started thread, then releases the attributes.
void RuxThreadDestruct(RuxThread* thread);
// False when already started or joined (no second OS thread), or when the OS refused (state back to
// 0).
bool RuxThreadStart(RuxThread* thread);
// When started and not yet joined, waits for the end; always answers the stored result (0 when the
// thread never ran).
intptr_t RuxThreadJoin(RuxThread* thread);
// The calling thread's record, or null for threads not started by RuxThreadStart (main thread,
// library threads). Lock-free; the log calls it for every record.
RuxThread* RuxThreadGetCurrent(void);
// Its name, or "unknown" for null. The log uses "[System thread]" when RuxThreadGetCurrent is null.
const char* RuxThreadGetName(const RuxThread* thread);
// Bounds of the default scheduling policy. Ordinary threads use (min + max) / 2, a few
// time-critical ones max.
int32_t RuxThreadGetPriorityMin(void);
int32_t RuxThreadGetPriorityMax(void);

// ---- Thread identifiers ----
RuxThreadId RuxThreadIdGetCurrent(void);
bool RuxThreadIdEqual(RuxThreadId a, RuxThreadId b);
inline RuxThreadId* RuxThreadIdConstruct(RuxThreadId* id)
{
    *id = 0;
    return id;
}
inline RuxThreadId* RuxThreadIdConstructCopy(RuxThreadId* destination, const RuxThreadId* source)
{
    *destination = *source;
    return destination;
}
inline RuxThreadId* RuxThreadIdAssign(RuxThreadId* destination, const RuxThreadId* source)
{
    *destination = *source;
    return destination;
}
inline bool RuxThreadIdSwap(RuxThreadId* a, RuxThreadId* b)
{
    RuxThreadId t = *a;
    *a = *b;
    *b = t;
    return true;
}
inline void RuxThreadIdDestruct(RuxThreadId*) {}
// Container element forms (by pointer); Less always answers false (identifiers have no order).
inline bool RuxThreadIdEqualElement(const RuxThreadId* a, const RuxThreadId* b)
{
    return RuxThreadIdEqual(*a, *b);
}
inline bool RuxThreadIdLess(const RuxThreadId*, const RuxThreadId*)
{
    return false;
}
inline size_t RuxThreadIdHash(const RuxThreadId* id)
{
    return static_cast<size_t>(*id);
}

// ---- Sleeps ----
// Sleeps `duration` ns (not negative) of real time, resuming after signals for the time left.
// Always real time, also while a test clock is installed (pacing sleeps).
void RuxThreadSleep(RuxTime duration);
// Sleeps until that instant of RuxTimeGetCurrentMonotonicTime; a past instant returns at once.
// While a test clock is installed it waits until the virtual clock reaches the instant.
void RuxThreadSleepUntil(RuxTime monotonicInstant);

// ---- Exit callbacks (process-wide) ----
// Adds the pair unless an equal one is present; true when present or added, false when the list
// cannot grow. Callbacks run on the ending thread, in registration order, without the list's lock,
// so they may (un)register callbacks; such changes take effect from the next ending thread.
bool RuxThreadRegisterExitCallback(RuxThreadExitCallback callback, void* argument);
// Removes every equal pair; true when at least one was removed.
bool RuxThreadUnregisterExitCallback(RuxThreadExitCallback callback, void* argument);

// Os table entry: thread-local key, exit-callback list and its mutex.
bool RuxThreadInitialize(void);
void RuxThreadUninitialize(void);

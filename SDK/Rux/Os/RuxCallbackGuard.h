#pragma once
// Objects that call user callbacks from their own threads must not be torn down while such a
// callback runs on another thread, yet a callback must be able to stop or destroy its own object.
// Two primitives settle this; both count callbacks per thread, so a thread that is inside a
// callback is recognised when it stops or closes and is never made to wait for itself.
//
// RuxCallbackGuard: bracket every callback with Enter (skip the callback when it answers false) and
// Leave. Stop refuses new callbacks and waits until callbacks running on other threads have left;
// called from inside a callback it returns at once, and the owner must then not free the object
// before the other threads' callbacks have left. Reset admits callbacks again.
//
// RuxCallbackGate: the same with a semaphore and a recursive lock (a callback may enter its gate
// again from within). Close waits until only the closing thread's own callbacks remain; a closed
// gate stays closed.
//
// Ownership: storage from the owner; the per-thread maps come from the given allocator. All
// operations may be called from any thread; Destruct only when no thread uses the object.

#include <unordered_map>

#include "RuxAllocator.h"
#include "RuxMutex.h"
#include "RuxStdAllocator.h"
#include "RuxThread.h"
#include "RuxTypes.h"

struct RuxThreadIdHasher
{
    size_t operator()(RuxThreadId id) const noexcept { return RuxThreadIdHash(&id); }
};
struct RuxThreadIdEqualTo
{
    bool operator()(RuxThreadId a, RuxThreadId b) const noexcept { return RuxThreadIdEqual(a, b); }
};
// Callbacks inside, per thread.
typedef std::unordered_map<RuxThreadId, size_t, RuxThreadIdHasher, RuxThreadIdEqualTo,
                           RuxStdAllocator<std::pair<const RuxThreadId, size_t>>>
    RuxThreadCallbackCountMap;

struct RuxCallbackGuard
{
    RuxPlainMutex lock;
    RuxCondition left;    // last callback left a stopping guard, or reset
    size_t runningCount;  // callbacks inside, all threads
    bool stopping;
    RuxThreadId mainThread;  // entered while no callback was running
    size_t mainCallbackRunningCount;
    RuxRawStorage<RuxThreadCallbackCountMap> otherThreads;  // entry only while its count is above 0
};

// The guard (no callback, not stopping), or null when the lock, the condition or the map cannot be
// made.
RuxCallbackGuard* RuxCallbackGuardConstruct(RuxCallbackGuard* guard, RuxAllocator* allocator);
// No callback may be inside (asserted).
void RuxCallbackGuardDestruct(RuxCallbackGuard* guard);
// True: the callback may run and must be followed by RuxCallbackGuardLeaveCallback on this thread.
// False: the guard is stopping (or the thread cannot be recorded); skip the callback.
bool RuxCallbackGuardEnterCallback(RuxCallbackGuard* guard);
void RuxCallbackGuardLeaveCallback(RuxCallbackGuard* guard);
// Refuses new callbacks; unless called from inside a callback, waits until no callback runs (or a
// reset).
void RuxCallbackGuardStop(RuxCallbackGuard* guard);
// Admits callbacks again; only with no callback running or from inside one (asserted).
void RuxCallbackGuardReset(RuxCallbackGuard* guard);
bool RuxCallbackGuardIsStopping(RuxCallbackGuard* guard);
// True when the calling thread is inside a callback of this guard.
bool RuxCallbackGuardIsInCallback(RuxCallbackGuard* guard);

enum
{
    RUX_CALLBACK_GATE_OPEN = 0,
    RUX_CALLBACK_GATE_CLOSING = 1,  // a close waits for other threads' callbacks
    RUX_CALLBACK_GATE_CLOSED = 2,
};

struct RuxCallbackGate
{
    RuxMutex lock;              // recursive
    RuxSemaphore closedSignal;  // posted once, when a waiting close may proceed
    RuxRawStorage<RuxThreadCallbackCountMap> perThread;
    int32_t state;           // RUX_CALLBACK_GATE_*
    size_t total;            // callbacks inside, all threads
    size_t closersOwn;       // callbacks the closing thread itself was inside when it closed
    bool forgetIdleThreads;  // drop a thread's entry when its count returns to 0
};

// The gate (open), or null on failure or for a null gate or allocator.
RuxCallbackGate* RuxCallbackGateConstruct(RuxCallbackGate* gate, bool forgetIdleThreads,
                                          RuxAllocator* allocator);
// A null gate is ignored.
void RuxCallbackGateDestruct(RuxCallbackGate* gate);
// True when open (the callback is counted and must leave); false when closing or closed.
bool RuxCallbackGateEnter(RuxCallbackGate* gate);
void RuxCallbackGateLeave(RuxCallbackGate* gate);
// False when already closing or closed. Else waits until only the caller's own callbacks remain
// inside, closes for good and answers true.
bool RuxCallbackGateClose(RuxCallbackGate* gate);

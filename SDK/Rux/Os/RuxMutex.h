#pragma once
// Locks of the SDK: thin layers over POSIX threads.
//
//  - RuxMutex: recursive. The general-purpose lock of nearly every SDK object: the owning thread
//  may
//    lock it again (a public operation may call another one of the same object, a callback run
//    under the lock may call back in); it is free once every lock was matched by an unlock.
//  - RuxPlainMutex: not recursive (relocking from the owning thread is not allowed). The only kind
//  a
//    RuxCondition is bound to: queues, callback guards, timer threads, sleepers.
//  - RuxCondition: condition variable bound to one RuxPlainMutex, counting its waiters.
//  - RuxSemaphore: process-private counting semaphore whose waits resume after signals (EINTR).
//
// Ownership: every object is constructed into storage the owner provides (usually embedded in the
// owner's record) and is never copied or moved after construction; the owner destructs it.
// Construct answers the storage, or null when the OS object could not be made (nothing is left
// allocated then). Lock and unlock results are not examined. OS failures of condition waits and
// notifications and of semaphore acquires (other than EINTR) and releases are programming errors
// and go to the assertion handler ("ret == 0").
//
// All operations may be called from any thread. Destruct only when no thread uses the object.

#include <pthread.h>
#include <semaphore.h>

#include <type_traits>

#include "RuxTypes.h"

struct RuxMutex
{
    pthread_mutex_t mutex;  // recursive type
};

struct RuxPlainMutex
{
    pthread_mutex_t mutex;  // default attributes
};

struct RuxCondition
{
    RuxPlainMutex* mutex;      // the bound mutex, not owned
    pthread_cond_t condition;  // default attributes (default clock); there is no timed wait
    int32_t waiterCount;  // threads inside RuxConditionWait; read and changed under the mutex only
};

struct RuxSemaphore
{
    sem_t semaphore;
};

// ---- Recursive mutex ----
RuxMutex* RuxMutexConstruct(RuxMutex* mutex);
void RuxMutexDestruct(RuxMutex* mutex);
inline void RuxMutexLock(RuxMutex* mutex)
{
    (void)pthread_mutex_lock(&mutex->mutex);
}
inline void RuxMutexUnlock(RuxMutex* mutex)
{
    (void)pthread_mutex_unlock(&mutex->mutex);
}

// ---- Plain (non-recursive) mutex ----
RuxPlainMutex* RuxPlainMutexConstruct(RuxPlainMutex* mutex);
void RuxPlainMutexDestruct(RuxPlainMutex* mutex);
inline void RuxPlainMutexLock(RuxPlainMutex* mutex)
{
    (void)pthread_mutex_lock(&mutex->mutex);
}
inline void RuxPlainMutexUnlock(RuxPlainMutex* mutex)
{
    (void)pthread_mutex_unlock(&mutex->mutex);
}

// ---- Scope guard ----
// Holds a mutex (plain or recursive) for a scope, so every early return of a locked section unlocks
// it. Unlock() ends the hold early, typically before calling out of the object; Lock() takes it
// again. The destructor unlocks only if the guard still holds the mutex.
template <typename Mutex>
class RuxLockGuard
{
public:
    explicit RuxLockGuard(Mutex* mutex) : mutex_(mutex) { Lock(); }
    ~RuxLockGuard()
    {
        if (held_)
            Unlock();
    }
    RuxLockGuard(const RuxLockGuard&) = delete;
    RuxLockGuard& operator=(const RuxLockGuard&) = delete;

    void Lock()
    {
        if constexpr (std::is_same_v<Mutex, RuxMutex>)
            RuxMutexLock(mutex_);
        else
            RuxPlainMutexLock(mutex_);
        held_ = true;
    }
    void Unlock()
    {
        held_ = false;
        if constexpr (std::is_same_v<Mutex, RuxMutex>)
            RuxMutexUnlock(mutex_);
        else
            RuxPlainMutexUnlock(mutex_);
    }
    bool IsHeld() const { return held_; }

private:
    Mutex* mutex_;
    bool held_ = false;
};

using RuxMutexGuard = RuxLockGuard<RuxMutex>;
using RuxPlainMutexGuard = RuxLockGuard<RuxPlainMutex>;

// ---- Condition ----
// Binds the plain mutex (not owned; it must outlive the condition), waiter count 0.
RuxCondition* RuxConditionConstruct(RuxCondition* condition, RuxPlainMutex* mutex);
// Releases the OS condition; the bound mutex is untouched. No thread may be waiting.
void RuxConditionDestruct(RuxCondition* condition);
RuxPlainMutex* RuxConditionGetMutex(RuxCondition* condition);
// Threads currently inside a wait. Read it with the bound mutex held.
int32_t RuxConditionGetWaiterCount(RuxCondition* condition);
// The caller holds the bound mutex. Blocks until notified and returns with the mutex held again.
//
// RuxCondition does NOT loop around its wait: a spurious wake-up is returned to the caller, and a
// notification with no waiter is lost. Callers therefore loop on their own predicate, which they
// change and test under the bound mutex:
//     RuxPlainMutexLock(m); while (!ready) RuxConditionWait(c); ...; RuxPlainMutexUnlock(m);
//
// There is no timed wait: timed waits go through RuxInterruptableSleeper.
void RuxConditionWait(RuxCondition* condition);
// Wake one / every waiter. The caller normally holds the bound mutex (so that a waiter between its
// predicate test and its wait cannot miss the change). Waiter count unchanged.
void RuxConditionNotify(RuxCondition* condition);
void RuxConditionNotifyAll(RuxCondition* condition);
// The same without the DEBUG log records (named in assertion reports).
void RuxConditionWait_(RuxCondition* condition);
void RuxConditionNotify_(RuxCondition* condition);
void RuxConditionNotifyAll_(RuxCondition* condition);

// ---- Counting semaphore ----
RuxSemaphore* RuxSemaphoreConstruct(RuxSemaphore* semaphore, int initialValue);
void RuxSemaphoreDestruct(RuxSemaphore* semaphore);
// Waits for and takes one unit; a signal delivered to the waiting thread does not end the wait.
void RuxSemaphoreAcquire(RuxSemaphore* semaphore);
// Adds one unit; may be called from any thread (also from a signal handler: sem_post is safe).
void RuxSemaphoreRelease(RuxSemaphore* semaphore);
void RuxSemaphoreAcquire_(RuxSemaphore* semaphore);
void RuxSemaphoreRelease_(RuxSemaphore* semaphore);

// Module initialiser of the Os table: registers the log category "RuxMutex" ("Mutexes, semaphores,
// and condition variables"), shared by mutexes, conditions and semaphores. No uninitialiser.
bool RuxMutexInitialize(void);

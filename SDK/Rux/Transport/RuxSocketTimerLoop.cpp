/*
 * Drives a socket engine and a timer manager from one thread. The thread alternates between
 * executing the due timers, which yields the next expiry, and one engine step that waits no longer
 * than that. An earlier timer or a stop request changes the shared deadline or state under the
 * loop's mutex and sends a user wakeup, so that the thread looks again. Construction starts the
 * thread last, and destruction stops it before taking the other parts down.
 */
#include "RuxSocketTimerLoop.h"

#include "RuxAssert.h"
#include "RuxLog.h"
#include "RuxTransport.h"

namespace
{
constexpr size_t kTimerHeapCapacity = 16;
// The manager is constructed with one timer thread, so 0 is the only valid index.
constexpr size_t kTimerThread = 0;

// Runs under the timer thread's lock whenever a start puts a new earliest expiry on the heap.
void OnFirstExpiry(RuxTimerManager*, void* data, RuxTime expiry)
{
    auto* loop = static_cast<RuxSocketTimerLoop*>(data);
    // Taken while the timer thread's lock is held; calling the timer manager with this mutex held
    // would reverse that order and could deadlock.
    RuxMutexLock(&loop->mutex);
    loop->nextDeadline = expiry;
    RuxSocketEngineUserWakeup(&loop->engine);
    RuxMutexUnlock(&loop->mutex);
}

// True (mutex held) when the loop must end.
bool Stopping(RuxSocketTimerLoop* loop)
{
    return loop->state == RUX_SOCKET_TIMER_LOOP_STOPPING_;
}

// Each exit keeps the mutex locked, so the caller sets the final state without a gap after the
// check.
void RunSteps(RuxSocketTimerLoop* loop)
{
    RuxTime deadline = RuxTimerManagerExecute(&loop->timerManager, kTimerThread);
    for (;;)
    {
        RuxMutexLock(&loop->mutex);
        if (Stopping(loop))
            return;
        loop->nextDeadline = deadline;
        RuxMutexUnlock(&loop->mutex);

        const int32_t result = RuxSocketEngineExecute(&loop->engine, deadline);

        RuxMutexLock(&loop->mutex);
        if (result == RUX_SOCKET_ENGINE_DESTRUCTED)
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, RuxTransportGetLogCategory(),
                         "RuxSocketEngine destructed out from underneath RuxSocketTimerLoop");
            return;
        }
        if (Stopping(loop))
            return;
        // Example: the step began with deadline 150 and a timer for 130 was started meanwhile. If
        // a socket event ends the step at 120, no timers run and the next step waits until 130.
        deadline = loop->nextDeadline;  // the first-expiry callback may have lowered it
        RuxMutexUnlock(&loop->mutex);

        // Timers run only when something may be due: a timeout, a wakeup (a start from another
        // thread), or a passed expiry. A test clock may stand exactly on the expiry, hence >=.
        if (result == RUX_SOCKET_ENGINE_TIMEOUT || result == RUX_SOCKET_ENGINE_USER_WAKEUP ||
            RuxTimeGetCurrentMonotonicTime() >= deadline)
            deadline = RuxTimerManagerExecute(&loop->timerManager, kTimerThread);
    }
}
}  // namespace

intptr_t RuxSocketTimerLoopExecute(RuxThread*, void* argument)
{
    auto* loop = static_cast<RuxSocketTimerLoop*>(argument);
    RuxMutexLock(&loop->mutex);
    // A stop may come before the thread gets here; the state is then already STOPPING and no step
    // is run.
    if (!Stopping(loop))
    {
        RUX_ASSERT(loop->state == RUX_SOCKET_TIMER_LOOP_STARTING_);
        loop->state = RUX_SOCKET_TIMER_LOOP_RUNNING_;
        RuxMutexUnlock(&loop->mutex);
        RunSteps(loop);  // returns with the mutex held
    }
    loop->state = RUX_SOCKET_TIMER_LOOP_STOPPED_;
    RuxMutexUnlock(&loop->mutex);
    return 0;
}

RuxSocketTimerLoop* RuxSocketTimerLoopConstruct(RuxSocketTimerLoop* loop, const char* name,
                                                int32_t priority, RuxAllocator* allocator)
{
    if (!RuxMutexConstruct(&loop->mutex))
        return nullptr;
    if (!RuxSocketEngineConstruct(&loop->engine, allocator))
    {
        RuxMutexDestruct(&loop->mutex);
        return nullptr;
    }
    if (!RuxTimerManagerConstruct(&loop->timerManager, kTimerHeapCapacity, 1, allocator))
    {
        RuxSocketEngineDestruct(&loop->engine);
        RuxMutexDestruct(&loop->mutex);
        return nullptr;
    }
    if (!RuxThreadConstruct(&loop->thread, name, priority, 0, RuxSocketTimerLoopExecute, loop))
    {
        RuxTimerManagerDestruct(&loop->timerManager);
        RuxSocketEngineDestruct(&loop->engine);
        RuxMutexDestruct(&loop->mutex);
        return nullptr;
    }
    loop->nextDeadline = RUX_TIME_INFINITE;
    // Set before the thread starts, because the thread body asserts this state unless a stop was
    // requested.
    loop->state = RUX_SOCKET_TIMER_LOOP_STARTING_;
    RuxTimerManagerRegisterFirstExpiryCallback(&loop->timerManager, kTimerThread, OnFirstExpiry,
                                               loop);
    if (!RuxThreadStart(&loop->thread))
    {
        // RuxSocketTimerLoopStop is not used here: it would join a thread that never ran.
        RuxThreadDestruct(&loop->thread);
        RuxTimerManagerDestruct(&loop->timerManager);
        RuxSocketEngineDestruct(&loop->engine);
        RuxMutexDestruct(&loop->mutex);
        return nullptr;
    }
    return loop;
}

void RuxSocketTimerLoopStop(RuxSocketTimerLoop* loop)
{
    RuxMutexLock(&loop->mutex);
    if (loop->state == RUX_SOCKET_TIMER_LOOP_STOPPED_)
    {
        RuxMutexUnlock(&loop->mutex);
        return;
    }
    loop->state = RUX_SOCKET_TIMER_LOOP_STOPPING_;
    // Without the wakeup a step with an infinite deadline might never return to check the state.
    RuxSocketEngineUserWakeup(&loop->engine);
    RuxMutexUnlock(&loop->mutex);
    RuxThreadJoin(&loop->thread);
    RUX_ASSERT(loop->state == RUX_SOCKET_TIMER_LOOP_STOPPED_);
}

void RuxSocketTimerLoopDestruct(RuxSocketTimerLoop* loop)
{
    RuxSocketTimerLoopStop(loop);
    RuxThreadDestruct(&loop->thread);
    RuxTimerManagerDestruct(&loop->timerManager);
    RuxSocketEngineDestruct(&loop->engine);
    RuxMutexDestruct(&loop->mutex);
}

RuxSocketEngine* RuxSocketTimerLoopGetSocketEngine(RuxSocketTimerLoop* loop)
{
    return &loop->engine;
}

RuxTimerManager* RuxSocketTimerLoopGetTimerManager(RuxSocketTimerLoop* loop)
{
    RUX_ASSERT(loop);
    return &loop->timerManager;
}

uint64_t RuxSocketTimerLoopGetEngineStepCount(RuxSocketTimerLoop* loop)
{
    return RuxSocketEngineGetStepCount(&loop->engine);
}

uint64_t RuxSocketTimerLoopGetEngineWaitCount(RuxSocketTimerLoop* loop)
{
    return RuxSocketEngineGetWaitCount(&loop->engine);
}

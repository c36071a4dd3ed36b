#pragma once
// RuxSocketTimerLoop: one socket engine and one timer manager driven together by a single thread,
// so that socket callbacks and timer callbacks of the same network users never run concurrently
// and need no lock between them. The thread alternates between running the due timers and one
// engine step whose deadline is the next timer expiry; a timer started from any thread wakes the
// engine at once (the manager's first-expiry callback sends the engine a user wakeup).
//
// Use: build transports on RuxSocketTimerLoopGetSocketEngine and construct timers on
// RuxSocketTimerLoopGetTimerManager; all their callbacks run on the loop thread. Remove every
// listener and destruct every timer before destructing the loop. Stop and Destruct are called from
// a thread other than the loop thread (they join it). The loop cannot be restarted.
//
// Lock order: the timer thread's lock, then the loop's mutex, then the engine's mutex. The loop's
// mutex guards only the state and the next deadline and is never held while timers run or the
// engine waits. Messages use the category "RuxTransport".

#include "RuxAllocator.h"
#include "RuxMutex.h"
#include "RuxSocketEngine.h"
#include "RuxThread.h"
#include "RuxTime.h"
#include "RuxTimer.h"

enum
{
    RUX_SOCKET_TIMER_LOOP_STARTING_ = 0,
    RUX_SOCKET_TIMER_LOOP_RUNNING_ = 1,
    RUX_SOCKET_TIMER_LOOP_STOPPING_ = 2,
    RUX_SOCKET_TIMER_LOOP_STOPPED_ = 3,
};

struct RuxSocketTimerLoop
{
    RuxMutex mutex;  // guards state and nextDeadline
    RuxSocketEngine engine;
    RuxTimerManager timerManager;  // heap capacity 16, one timer thread
    RuxThread thread;
    RuxTime nextDeadline;  // earliest timer expiry; RUX_TIME_INFINITE when none
    int32_t state;         // RUX_SOCKET_TIMER_LOOP_*
};

// Builds the engine, the timer manager and the thread (named `name`, at `priority`) and starts the
// thread. Null when any part fails; nothing is left behind then.
RuxSocketTimerLoop* RuxSocketTimerLoopConstruct(RuxSocketTimerLoop* loop, const char* name,
                                                int32_t priority, RuxAllocator* allocator);
// Stops the loop when it still runs, then destructs the thread, the timer manager, the engine and
// the mutex. No callback runs during destruction.
void RuxSocketTimerLoopDestruct(RuxSocketTimerLoop* loop);
// Ends the thread and waits for it; a waiting engine step returns at once. A second call does
// nothing.
void RuxSocketTimerLoopStop(RuxSocketTimerLoop* loop);
RuxSocketEngine* RuxSocketTimerLoopGetSocketEngine(RuxSocketTimerLoop* loop);
RuxTimerManager* RuxSocketTimerLoopGetTimerManager(RuxSocketTimerLoop* loop);
uint64_t RuxSocketTimerLoopGetEngineStepCount(RuxSocketTimerLoop* loop);
uint64_t RuxSocketTimerLoopGetEngineWaitCount(RuxSocketTimerLoop* loop);
// The thread body (entry of the loop's RuxThread); not called by users.
intptr_t RuxSocketTimerLoopExecute(RuxThread* thread, void* loop);

#pragma once
// RuxTimerLoop: a timer manager with one OS thread per timer thread. Each loop thread runs its
// timer thread's due timers and sleeps until the next expiry; a start that makes an earlier expiry
// wakes it through the manager's first-expiry callback. Loop threads are named "<loop
// name>-<index>".
//
// Construct timers on RuxTimerLoopGetTimerManager(loop); their callbacks run on the loop threads.
// Destruct every timer of the loop before RuxTimerLoopDestruct. Stop and destruct from a thread
// other than the loop threads (they are joined).
//
// Sleeps follow a test clock (RuxTime.h): advancing the virtual clock past an expiry makes the loop
// run the timer.

#include "RuxAllocator.h"
#include "RuxInterruptableSleeper.h"
#include "RuxMutex.h"
#include "RuxThread.h"
#include "RuxTime.h"
#include "RuxTimer.h"
#include "RuxTypes.h"

enum
{
    RUX_TIMER_LOOP_THREAD_STARTING_ = 0,
    RUX_TIMER_LOOP_THREAD_RUNNING_ = 1,
    RUX_TIMER_LOOP_THREAD_STOPPING_ = 2,
    RUX_TIMER_LOOP_THREAD_STOPPED_ = 3,
};

struct RuxTimerLoopThread
{
    RuxMutex lock;  // guards state, nextExpiry and sleepCount
    RuxTimerManager* manager;
    RuxInterruptableSleeper sleeper;
    RuxThread thread;
    RuxTime nextExpiry;  // instant to sleep until; lowered by the first-expiry callback
    int32_t state;       // RUX_TIMER_LOOP_THREAD_*
    size_t index;        // the timer thread it drives
    size_t sleepCount;   // incremented before every sleep
};

struct RuxTimerLoop
{
    RuxTimerManager manager;  // first: the loop can be handed where a manager is expected
    RuxTimerLoopThread* threads;
    size_t threadCount;
};

// A loop whose threads run, or null (nothing left behind). Heap capacity 16.
RuxTimerLoop* RuxTimerLoopConstruct(RuxTimerLoop* tl, const char* name, int32_t priority,
                                    size_t threadCount, RuxAllocator* allocator);
RuxTimerManager* RuxTimerLoopGetTimerManager(RuxTimerLoop* tl);
// Stops and joins every loop thread, in order. Idempotent.
void RuxTimerLoopStop(RuxTimerLoop* tl);
// Stops the threads still running, then frees everything and destructs the manager.
void RuxTimerLoopDestruct(RuxTimerLoop* tl);
// Sum of the loop threads' sleep counts.
size_t RuxTimerLoopGetSleepCount(RuxTimerLoop* tl);

#include "RuxTimerLoop.h"

#include "RuxAssert.h"
#include "RuxStdCLib.h"

namespace
{
void FirstExpiry(RuxTimerManager*, void* data, RuxTime expiry)
{
    auto* tlt = static_cast<RuxTimerLoopThread*>(data);
    RuxMutexLock(&tlt->lock);
    tlt->nextExpiry = expiry;
    RuxInterruptableSleeperWake(&tlt->sleeper);
    RuxMutexUnlock(&tlt->lock);
}

intptr_t RuxTimerLoopThreadExecute(RuxThread*, void* argument)
{
    auto* tlt = static_cast<RuxTimerLoopThread*>(argument);
    RuxMutexLock(&tlt->lock);
    if (tlt->state != RUX_TIMER_LOOP_THREAD_STOPPING_)
    {
        RUX_ASSERT(tlt->state == RUX_TIMER_LOOP_THREAD_STARTING_);
        tlt->state = RUX_TIMER_LOOP_THREAD_RUNNING_;
        RuxMutexUnlock(&tlt->lock);
        RuxTime next = RuxTimerManagerExecute(tlt->manager, tlt->index);
        for (;;)
        {
            RuxMutexLock(&tlt->lock);
            if (tlt->state == RUX_TIMER_LOOP_THREAD_STOPPING_)
                break;
            // A start between Execute's return and this lock reported an earlier expiry; keep it.
            if (tlt->nextExpiry < next)
                next = tlt->nextExpiry;
            tlt->nextExpiry = next;
            ++tlt->sleepCount;
            RuxMutexUnlock(&tlt->lock);

            RuxInterruptableSleeperSleepUntil(&tlt->sleeper, next);

            RuxMutexLock(&tlt->lock);
            if (tlt->state == RUX_TIMER_LOOP_THREAD_STOPPING_)
                break;
            next = tlt->nextExpiry;
            tlt->nextExpiry = RUX_TIME_INFINITE;  // consumed; the callback may lower it again
            RuxMutexUnlock(&tlt->lock);

            // Due also when the clock reads exactly the expiry: a test clock may stand still there.
            if (next <= RuxTimeGetCurrentMonotonicTime())
                next = RuxTimerManagerExecute(tlt->manager, tlt->index);
        }
    }
    tlt->state = RUX_TIMER_LOOP_THREAD_STOPPED_;
    RuxMutexUnlock(&tlt->lock);
    return 0;
}

// Builds every part of one loop thread except the running OS thread.
bool LoopThreadConstruct(RuxTimerLoop* tl, size_t index, const char* name, int32_t priority)
{
    RuxTimerLoopThread* tlt = &tl->threads[index];
    char threadName[RUX_THREAD_NAME_SIZE];
    RuxSNPrintf(threadName, sizeof threadName, "%s-%u", name, static_cast<unsigned>(index));
    if (!RuxMutexConstruct(&tlt->lock))
        return false;
    if (!RuxInterruptableSleeperConstruct(&tlt->sleeper))
    {
        RuxMutexDestruct(&tlt->lock);
        return false;
    }
    if (!RuxThreadConstruct(&tlt->thread, threadName, priority, 0, RuxTimerLoopThreadExecute, tlt))
    {
        RuxInterruptableSleeperDestruct(&tlt->sleeper);
        RuxMutexDestruct(&tlt->lock);
        return false;
    }
    tlt->nextExpiry = RUX_TIME_INFINITE;
    tlt->state = RUX_TIMER_LOOP_THREAD_STARTING_;
    tlt->manager = &tl->manager;
    tlt->index = index;
    tlt->sleepCount = 0;
    return true;
}

void RuxTimerLoopThreadStop(RuxTimerLoopThread* tlt)
{
    RuxMutexLock(&tlt->lock);
    tlt->state = RUX_TIMER_LOOP_THREAD_STOPPING_;
    RuxInterruptableSleeperWake(&tlt->sleeper);
    RuxMutexUnlock(&tlt->lock);
    RuxThreadJoin(&tlt->thread);
    RUX_ASSERT(tlt->state == RUX_TIMER_LOOP_THREAD_STOPPED_);
}

// A stop after RuxTimerLoopStop would join the thread a second time.
void StopUnlessStopped(RuxTimerLoopThread* tlt)
{
    RuxMutexLock(&tlt->lock);
    const bool stopped = tlt->state == RUX_TIMER_LOOP_THREAD_STOPPED_;
    RuxMutexUnlock(&tlt->lock);
    if (!stopped)
        RuxTimerLoopThreadStop(tlt);
}

// A loop thread whose OS thread never started has nothing to stop.
void LoopThreadDestruct(RuxTimerLoopThread* tlt, bool started)
{
    if (started)
        StopUnlessStopped(tlt);
    RuxThreadDestruct(&tlt->thread);
    RuxInterruptableSleeperDestruct(&tlt->sleeper);
    RuxMutexDestruct(&tlt->lock);
}

void FreeLoop(RuxTimerLoop* tl, size_t allocatedThreads)
{
    RuxAllocatorDeallocate(tl->manager.allocator, tl->threads,
                           allocatedThreads * sizeof(RuxTimerLoopThread));
    RuxTimerManagerDestruct(&tl->manager);
}
}  // namespace

RuxTimerLoop* RuxTimerLoopConstruct(RuxTimerLoop* tl, const char* name, int32_t priority,
                                    size_t threadCount, RuxAllocator* allocator)
{
    if (!RuxTimerManagerConstruct(&tl->manager, 16, threadCount, allocator))
        return nullptr;
    tl->threads = static_cast<RuxTimerLoopThread*>(
        RuxAllocatorAllocate(allocator, threadCount * sizeof(RuxTimerLoopThread)));
    if (!tl->threads)
    {
        RuxTimerManagerDestruct(&tl->manager);
        return nullptr;
    }
    tl->threadCount = threadCount;
    for (size_t i = 0; i < threadCount; ++i)
    {
        bool started = false;
        if (LoopThreadConstruct(tl, i, name, priority))
        {
            RuxTimerManagerRegisterFirstExpiryCallback(&tl->manager, i, FirstExpiry,
                                                       &tl->threads[i]);
            started = RuxThreadStart(&tl->threads[i].thread);
            if (!started)
                LoopThreadDestruct(&tl->threads[i], false);
        }
        if (!started)
        {
            for (size_t made = 0; made < i; ++made) LoopThreadDestruct(&tl->threads[made], true);
            FreeLoop(tl, threadCount);
            return nullptr;
        }
    }
    return tl;
}

RuxTimerManager* RuxTimerLoopGetTimerManager(RuxTimerLoop* tl)
{
    RUX_ASSERT(tl);
    return &tl->manager;
}

void RuxTimerLoopStop(RuxTimerLoop* tl)
{
    for (size_t i = 0; i < tl->threadCount; ++i) StopUnlessStopped(&tl->threads[i]);
}

void RuxTimerLoopDestruct(RuxTimerLoop* tl)
{
    for (size_t i = 0; i < tl->threadCount; ++i) LoopThreadDestruct(&tl->threads[i], true);
    FreeLoop(tl, tl->threadCount);
}

size_t RuxTimerLoopGetSleepCount(RuxTimerLoop* tl)
{
    size_t total = 0;
    for (size_t i = 0; i < tl->threadCount; ++i)
    {
        RuxMutexLock(&tl->threads[i].lock);
        total += tl->threads[i].sleepCount;
        RuxMutexUnlock(&tl->threads[i].lock);
    }
    return total;
}

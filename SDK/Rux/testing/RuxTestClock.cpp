/*
 * Every member forwards to the RuxTime test hooks and the object keeps no state: the virtual clock
 * belongs to the whole process, put in place by the constructor and taken away by the destructor.
 */
#include "RuxTestClock.h"

RuxTestClock::RuxTestClock(RuxTime start)
{
    RuxTimeTestInstallVirtualClock(start);
}

RuxTestClock::~RuxTestClock()
{
    RuxTimeTestUninstallVirtualClock();
}

RuxTime RuxTestClock::Now() const
{
    return RuxTimeGetCurrentMonotonicTime();
}

RuxTime RuxTestClock::Advance(RuxTime delta)
{
    return RuxTimeTestAdvance(delta);
}

RuxTime RuxTestClock::Set(RuxTime t)
{
    return RuxTimeTestSetVirtualTime(t);
}

bool RuxTestClock::WaitForIdle(int32_t waiters, int32_t realTimeoutMilliseconds) const
{
    return RuxTimeTestWaitForVirtualWaiters(waiters, realTimeoutMilliseconds);
}

int32_t RuxTestClock::Waiters() const
{
    return RuxTimeTestGetVirtualWaiterCount();
}

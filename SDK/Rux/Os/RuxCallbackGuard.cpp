#include "RuxCallbackGuard.h"

#include <new>

#include "RuxAssert.h"

namespace
{
// Fails with the text the SDK reports for the failed map lookup of a leaving thread.
#define RUX_ASSERT_TEXT(condition, text)                                \
    do                                                                  \
    {                                                                   \
        if (!(condition))                                               \
            RuxAssertFail((text), __func__, RUX_SOURCE_PATH, __LINE__); \
    } while (0)

bool CurrentThreadIsExecuting(RuxCallbackGuard* g)
{
    const RuxThreadId self = RuxThreadIdGetCurrent();
    if (g->mainCallbackRunningCount > 0 && RuxThreadIdEqual(self, g->mainThread))
        return true;
    return g->otherThreads.Get().find(self) != g->otherThreads.Get().end();
}

// Counts one more callback of the calling thread; false when the map cannot take the thread.
bool RaiseCount(RuxThreadCallbackCountMap& map, RuxThreadId thread)
{
    try
    {
        ++map[thread];
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}
}  // namespace

// ---- Callback guard ----

RuxCallbackGuard* RuxCallbackGuardConstruct(RuxCallbackGuard* guard, RuxAllocator* allocator)
{
    if (!RuxPlainMutexConstruct(&guard->lock))
        return nullptr;
    if (!RuxConditionConstruct(&guard->left, &guard->lock))
    {
        RuxPlainMutexDestruct(&guard->lock);
        return nullptr;
    }
    // Without initial buckets the map allocates nothing until a second thread enters.
    guard->otherThreads.Create(RuxStdAllocator<std::pair<const RuxThreadId, size_t>>(allocator));
    guard->runningCount = 0;
    guard->stopping = false;
    RuxThreadIdConstruct(&guard->mainThread);
    guard->mainCallbackRunningCount = 0;
    return guard;
}

void RuxCallbackGuardDestruct(RuxCallbackGuard* g)
{
    RUX_ASSERT(g->runningCount == 0);
    g->otherThreads.Destroy();
    RuxConditionDestruct(&g->left);
    RuxPlainMutexDestruct(&g->lock);
}

bool RuxCallbackGuardEnterCallback(RuxCallbackGuard* g)
{
    const RuxThreadId self = RuxThreadIdGetCurrent();
    RuxPlainMutexLock(&g->lock);
    if (g->stopping)
    {
        RuxPlainMutexUnlock(&g->lock);
        return false;
    }
    bool admitted = true;
    if (g->runningCount++ == 0)
    {
        g->mainThread = self;
        RUX_ASSERT(g->mainCallbackRunningCount == 0);
        g->mainCallbackRunningCount = 1;
    }
    else if (RuxThreadIdEqual(self, g->mainThread))
    {
        ++g->mainCallbackRunningCount;
    }
    else
    {
        admitted = RaiseCount(g->otherThreads.Get(), self);
    }
    if (!admitted)
        --g->runningCount;
    RuxPlainMutexUnlock(&g->lock);
    return admitted;
}

static void RuxCallbackGuardLeaveCallback_(RuxCallbackGuard* g, RuxThreadId self)
{
    RuxThreadCallbackCountMap& map = g->otherThreads.Get();
    auto it = map.find(self);
    RUX_ASSERT_TEXT(it != map.end(),
                    "!RuxUnorderedMapIteratorEqual(RuxThreadId, RuxSizeT)(&it, &end)");
    RUX_ASSERT_TEXT(it->second != 0,
                    "RuxUnorderedMapIteratorContentOf(RuxThreadId, RuxSizeT)(&it)->second != 0");
    if (it->second == 1)
        map.erase(it);
    else
        --it->second;
}

void RuxCallbackGuardLeaveCallback(RuxCallbackGuard* g)
{
    const RuxThreadId self = RuxThreadIdGetCurrent();
    RuxPlainMutexLock(&g->lock);
    RUX_ASSERT(g->runningCount != 0);
    --g->runningCount;
    if (RuxThreadIdEqual(self, g->mainThread))
    {
        RUX_ASSERT(g->mainCallbackRunningCount != 0);
        --g->mainCallbackRunningCount;
    }
    else
    {
        RuxCallbackGuardLeaveCallback_(g, self);
    }
    if (g->stopping && g->runningCount == 0)
        RuxConditionNotifyAll(&g->left);
    RuxPlainMutexUnlock(&g->lock);
}

void RuxCallbackGuardStop(RuxCallbackGuard* g)
{
    RuxPlainMutexLock(&g->lock);
    g->stopping = true;
    // From inside a callback nothing is awaited: waiting would wait for the caller itself.
    if (g->runningCount > 0 && !CurrentThreadIsExecuting(g))
    {
        while (g->stopping && g->runningCount > 0) RuxConditionWait(&g->left);
    }
    RuxPlainMutexUnlock(&g->lock);
}

void RuxCallbackGuardReset(RuxCallbackGuard* g)
{
    RuxPlainMutexLock(&g->lock);
    RUX_ASSERT(g->runningCount == 0 || CurrentThreadIsExecuting(g));
    g->stopping = false;
    RuxConditionNotifyAll(&g->left);
    RuxPlainMutexUnlock(&g->lock);
}

bool RuxCallbackGuardIsStopping(RuxCallbackGuard* g)
{
    RuxPlainMutexLock(&g->lock);
    const bool stopping = g->stopping;
    RuxPlainMutexUnlock(&g->lock);
    return stopping;
}

bool RuxCallbackGuardIsInCallback(RuxCallbackGuard* g)
{
    RuxPlainMutexLock(&g->lock);
    const bool inside = g->runningCount > 0 && CurrentThreadIsExecuting(g);
    RuxPlainMutexUnlock(&g->lock);
    return inside;
}

// ---- Callback gate ----

RuxCallbackGate* RuxCallbackGateConstruct(RuxCallbackGate* gate, bool forgetIdleThreads,
                                          RuxAllocator* allocator)
{
    if (!gate || !allocator)
        return nullptr;
    if (!RuxMutexConstruct(&gate->lock))
        return nullptr;
    if (!RuxSemaphoreConstruct(&gate->closedSignal, 0))
    {
        RuxMutexDestruct(&gate->lock);
        return nullptr;
    }
    try
    {
        gate->perThread.Create(4, RuxThreadIdHasher(), RuxThreadIdEqualTo(),
                               RuxStdAllocator<std::pair<const RuxThreadId, size_t>>(allocator));
    }
    catch (const std::bad_alloc&)
    {
        RuxSemaphoreDestruct(&gate->closedSignal);
        RuxMutexDestruct(&gate->lock);
        return nullptr;
    }
    gate->state = RUX_CALLBACK_GATE_OPEN;
    gate->total = 0;
    gate->closersOwn = 0;
    gate->forgetIdleThreads = forgetIdleThreads;
    return gate;
}

void RuxCallbackGateDestruct(RuxCallbackGate* gate)
{
    if (!gate)
        return;
    gate->perThread.Destroy();
    RuxSemaphoreDestruct(&gate->closedSignal);
    RuxMutexDestruct(&gate->lock);
}

bool RuxCallbackGateEnter(RuxCallbackGate* gate)
{
    RuxMutexLock(&gate->lock);
    const bool admitted = gate->state == RUX_CALLBACK_GATE_OPEN &&
                          RaiseCount(gate->perThread.Get(), RuxThreadIdGetCurrent());
    if (admitted)
        ++gate->total;
    RuxMutexUnlock(&gate->lock);
    return admitted;
}

void RuxCallbackGateLeave(RuxCallbackGate* gate)
{
    RuxMutexLock(&gate->lock);
    RuxThreadCallbackCountMap& map = gate->perThread.Get();
    auto it = map.find(RuxThreadIdGetCurrent());
    RUX_ASSERT(it != map.end() && it->second != 0);
    if (--it->second == 0 && gate->forgetIdleThreads)
        map.erase(it);
    --gate->total;
    const bool release =
        gate->state == RUX_CALLBACK_GATE_CLOSING && gate->total == gate->closersOwn;
    RuxMutexUnlock(&gate->lock);
    if (release)
        RuxSemaphoreRelease(&gate->closedSignal);
}

bool RuxCallbackGateClose(RuxCallbackGate* gate)
{
    RuxMutexLock(&gate->lock);
    if (gate->state != RUX_CALLBACK_GATE_OPEN)
    {
        RuxMutexUnlock(&gate->lock);
        return false;
    }
    const RuxThreadCallbackCountMap& map = gate->perThread.Get();
    auto it = map.find(RuxThreadIdGetCurrent());
    gate->closersOwn = it == map.end() ? 0 : it->second;
    if (gate->total > gate->closersOwn)
    {
        gate->state = RUX_CALLBACK_GATE_CLOSING;
        RuxMutexUnlock(&gate->lock);
        RuxSemaphoreAcquire(&gate->closedSignal);
        RuxMutexLock(&gate->lock);
    }
    gate->state = RUX_CALLBACK_GATE_CLOSED;
    RuxMutexUnlock(&gate->lock);
    return true;
}

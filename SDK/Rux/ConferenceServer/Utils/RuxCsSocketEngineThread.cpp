/*
 * Pairs a socket engine with a thread that keeps executing it until a stop flag is set, unwinding
 * partial construction on failure and joining the thread before the engine is destructed.
 */
#include "RuxCsSocketEngineThread.h"

#include <cstdint>

namespace
{
intptr_t EngineThreadBody(RuxThread*, void* argument)
{
    auto* slot = static_cast<RuxCsSocketEngineThread*>(argument);
    // The acquire load pairs with the release store in the stop; the flag is only looked at
    // between rounds.
    while (!slot->stop.load(std::memory_order_acquire))
        RuxSocketEngineExecute(&slot->engine, INT64_MAX);
    return 0;
}
}  // namespace

bool RuxCsSocketEngineThreadConstruct(RuxCsSocketEngineThread* slot, const char* threadName,
                                      int32_t priority)
{
    if (!slot || !threadName)
        return false;
    if (!RuxSocketEngineConstruct(&slot->engine, RuxAllocatorGetDefault()))
        return false;
    slot->stop.store(false, std::memory_order_relaxed);
    slot->stopped = false;
    if (!RuxThreadConstruct(&slot->thread, threadName, priority, 0, EngineThreadBody, slot))
    {
        RuxSocketEngineDestruct(&slot->engine);
        return false;
    }
    if (!RuxThreadStart(&slot->thread))
    {
        RuxThreadDestruct(&slot->thread);
        RuxSocketEngineDestruct(&slot->engine);
        return false;
    }
    return true;
}

RuxSocketEngine* RuxCsSocketEngineThreadGetEngine(RuxCsSocketEngineThread* slot)
{
    return &slot->engine;
}

void RuxCsSocketEngineThreadStop(RuxCsSocketEngineThread* slot)
{
    if (slot->stopped)
        return;
    slot->stop.store(true, std::memory_order_release);
    // Must follow the store: a thread woken earlier could still read false and go back into its
    // unlimited wait, leaving the join below hanging.
    RuxSocketEngineUserWakeup(&slot->engine);
    RuxThreadJoin(&slot->thread);
    RuxThreadDestruct(&slot->thread);
    slot->stopped = true;
}

void RuxCsSocketEngineThreadDestruct(RuxCsSocketEngineThread* slot)
{
    RuxCsSocketEngineThreadStop(slot);
    RuxSocketEngineDestruct(&slot->engine);
}

#pragma once
// An in-memory network and a timer manager run by hand on the fuzzer's thread, on the virtual
// clock of a RuxTestClock: nothing moves unless the target says so.
#include "RuxMemoryTransport.h"
#include "RuxTestClock.h"
#include "RuxTimer.h"

// Runs every timer and delivery due now, without moving the clock.
inline void RuxFuzzSettle(RuxMemoryNetwork* network, RuxTimerManager* timers,
                          const RuxTestClock& clock)
{
    for (int i = 0; i < 64; ++i)
    {
        const size_t delivered = network->Pump(256);
        const RuxTime next = RuxTimerManagerExecute(timers, 0);
        if (delivered == 0 && next > clock.Now())
            break;
    }
}

// Moves the clock forward in the steps the timers ask for.
inline void RuxFuzzAdvance(RuxMemoryNetwork* network, RuxTimerManager* timers, RuxTestClock* clock,
                           RuxTime delta)
{
    const RuxTime end = clock->Now() + delta;
    for (int i = 0; i < 4096; ++i)
    {
        RuxFuzzSettle(network, timers, *clock);
        const RuxTime next = RuxTimerManagerExecute(timers, 0);
        if (next == RUX_TIME_INFINITE || next >= end)
            break;
        if (next > clock->Now())
            clock->Set(next);
    }
    clock->Set(end);
    RuxFuzzSettle(network, timers, *clock);
}

#pragma once
// RuxCsSocketEngineThread: one socket engine with the thread that runs it, for the connection
// manager's pool of "Socket Engine" threads. The thread waits for socket events without limit and
// dispatches them until it is stopped.
//
// Construct and stop from a thread other than the engine's own. Stop is idempotent; destruct stops
// first.

#include <atomic>

#include "RuxSocketEngine.h"
#include "RuxThread.h"

struct RuxCsSocketEngineThread
{
    RuxSocketEngine engine;
    RuxThread thread;
    std::atomic<bool> stop;  // read by the thread on every round
    bool stopped;            // the thread has been joined
};

// Engine (default allocator) and started thread; false with nothing left behind.
bool RuxCsSocketEngineThreadConstruct(RuxCsSocketEngineThread* slot, const char* threadName,
                                      int32_t priority);
RuxSocketEngine* RuxCsSocketEngineThreadGetEngine(RuxCsSocketEngineThread* slot);
// Sets the stop flag, wakes the engine and joins the thread; a second stop does nothing.
void RuxCsSocketEngineThreadStop(RuxCsSocketEngineThread* slot);
// Stop, then destruct the engine.
void RuxCsSocketEngineThreadDestruct(RuxCsSocketEngineThread* slot);

#pragma once
// RuxCsTimer: a heap record around one RuxTimer, made for one run of one timer of the
// conference-server code and destroyed after its expiry or its cancellation (never restarted).
//
// The owner starts it with RuxTimerStart(&record->timer, ...), stops it with RuxTimerStop and frees
// it with RuxCsTimerDestroy, which may run inside the timer's own callback.

#include "RuxAllocator.h"
#include "RuxTimer.h"

struct RuxCsTimer
{
    RuxTimer timer;  // first
    RuxAllocator* allocator;
};

// A constructed, not started timer on the manager; null when an argument is missing or memory runs
// out.
RuxCsTimer* RuxCsTimerCreate(RuxTimerCallback callback, void* userData, RuxTimerManager* manager,
                             RuxAllocator* allocator);
// Destructs the timer (waiting for its callback when it runs on another thread) and frees the
// record. Null is ignored.
void RuxCsTimerDestroy(RuxCsTimer* record);

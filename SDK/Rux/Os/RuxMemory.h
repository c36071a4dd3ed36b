#pragma once
// The memory module owns the heap calls and reports failed allocations to the log.

#include "RuxTypes.h"

typedef bool (*RuxOutOfMemoryHandler)(size_t size);

// malloc with the out-of-memory handler's retries; a final failure is logged once and gives null.
void* RuxMemoryAllocate(size_t size);
void RuxMemoryFree(void* block);
// Installs (or, with null, removes) the handler; nothing in the system installs one.
RuxOutOfMemoryHandler RuxMemorySetOutOfMemoryHandler(RuxOutOfMemoryHandler handler);

bool RuxMemoryInitialize(void);
void RuxMemoryUninitialize(void);

#pragma once
// Internal entries of the conference data module, for its tests.

#include "RuxAllocator.h"
#include "RuxLog.h"

int32_t RuxCsConfDataGetInitCount_(void);
// The allocator that the message layer builds with; null restores the default.
void RuxCsConfDataSetAllocator_(RuxAllocator* allocator);
RuxAllocator* RuxCsConfDataAllocator_(void);

#pragma once
// Internal entries of the conference client, for its tests.

#include "RuxAllocator.h"

int32_t RuxCsConfClientGetInitCount_(void);
// The allocator of the client's own strings; null restores the default.
void RuxCsConfClientSetAllocator_(RuxAllocator* allocator);
// The conference data module's own seam (its tables and messages); null restores the default.
void RuxCsConfDataSetAllocator_(RuxAllocator* allocator);

#pragma once
// The process-wide default allocator over the memory module (malloc/free).

#include "RuxAllocator.h"

RuxAllocator* RuxMallocAllocatorConstruct(RuxAllocator* allocator);
// The one default record; its functions are null before the first initialisation.
RuxAllocator* RuxMallocAllocatorGetDefault(void);
bool RuxMallocAllocatorInitialize(void);
void RuxMallocAllocatorUninitialize(void);

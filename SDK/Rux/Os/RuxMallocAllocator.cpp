#include "RuxMallocAllocator.h"

#include "RuxAssert.h"
#include "RuxMemory.h"

namespace
{
RuxAllocator g_default = {nullptr, nullptr, 0, nullptr};
int32_t initCount = 0;

void* heapAllocate(RuxAllocator*, size_t size)
{
    return RuxMemoryAllocate(size);
}
void heapDeallocate(RuxAllocator*, void* block, size_t)
{
    RuxMemoryFree(block);
}
}  // namespace

RuxAllocator* RuxMallocAllocatorConstruct(RuxAllocator* allocator)
{
    return RuxAllocatorConstruct(allocator, heapAllocate, heapDeallocate, RUX_ALLOCATOR_NO_LIMIT,
                                 nullptr);
}

RuxAllocator* RuxMallocAllocatorGetDefault(void)
{
    return &g_default;
}

bool RuxMallocAllocatorInitialize(void)
{
    if (initCount == 0)
    {
        if (!RuxMemoryInitialize())
            return false;
        RuxMallocAllocatorConstruct(&g_default);
    }
    ++initCount;
    return true;
}

void RuxMallocAllocatorUninitialize(void)
{
    --initCount;
    RUX_ASSERT(initCount >= 0);
    if (initCount == 0)
    {
        RuxAllocatorDestruct(&g_default);
        RuxMemoryUninitialize();
    }
}

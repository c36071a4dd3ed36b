#include "RuxMemory.h"

#include <cstdlib>

#include "RuxAssert.h"
#include "RuxLog.h"

namespace
{
RuxOutOfMemoryHandler g_outOfMemoryHandler = nullptr;
int32_t memoryInitCount = 0;
RuxLogCategory g_category = -1;
}  // namespace

void* RuxMemoryAllocate(size_t size)
{
    for (;;)
    {
        void* block = std::malloc(size);
        if (block)
            return block;
        if (!g_outOfMemoryHandler || !g_outOfMemoryHandler(size))
            break;
    }
    RUX_LOG(RUX_LOG_WARNING, g_category, "Allocation of %lu bytes failed",
            static_cast<unsigned long>(size));
    return nullptr;
}

void RuxMemoryFree(void* block)
{
    std::free(block);
}

RuxOutOfMemoryHandler RuxMemorySetOutOfMemoryHandler(RuxOutOfMemoryHandler handler)
{
    g_outOfMemoryHandler = handler;
    return handler;
}

bool RuxMemoryInitialize(void)
{
    if (memoryInitCount == 0)
    {
        if (!RuxLogInitialize())
            return false;
        g_category = RuxLogRegisterCategory("RuxMemory", "Memory allocation and deallocation");
        if (g_category == -1)
        {
            RuxLogUninitialize();
            return false;
        }
    }
    ++memoryInitCount;
    return true;
}

void RuxMemoryUninitialize(void)
{
    RUX_ASSERT(memoryInitCount > 0);
    if (--memoryInitCount == 0)
        RuxLogUninitialize();
}

#include "RuxOs.h"

#include "RuxInitTable.h"
#include "RuxLog.h"
#include "RuxMallocAllocator.h"
#include "RuxMemory.h"
#include "RuxUtils.h"

namespace
{
int32_t g_osInitCount = 0;

// Entries whose modules have not landed yet stay null (counted as success) until they do.
const RuxInitTable kOsTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxLogInitialize, RuxLogUninitialize},
    {nullptr, nullptr},  // time: RuxTimeInitialize
    {nullptr, nullptr},  // mutex category: RuxMutexInitialize
    {RuxMemoryInitialize, RuxMemoryUninitialize},
    {nullptr, nullptr},  // processor information: RuxProcessorInitialize / RuxProcessorUninitialize
    {RuxMallocAllocatorInitialize, RuxMallocAllocatorUninitialize},
    {nullptr, nullptr},  // thread: RuxThreadInitialize / RuxThreadUninitialize
    {nullptr, nullptr},  // pool allocator: RuxPoolAllocatorInitialize / RuxPoolAllocatorUninitialize
    {nullptr, nullptr},  // random bytes: RuxRandomInitialize / RuxRandomUninitialize
    {nullptr, nullptr},  // timer category: RuxTimerInitialize / RuxTimerUninitialize
    {nullptr, nullptr},  // queue category: RuxQueueInitialize / RuxQueueUninitialize
};
static_assert(sizeof kOsTable / sizeof kOsTable[0] == 12);
}  // namespace

bool RuxOsInitialize(void) { return RuxInitTableInitializeEx(kOsTable, &g_osInitCount); }

void RuxOsUninitialize(void) { RuxInitTableUninitializeEx(kOsTable, &g_osInitCount); }

#include "RuxOs.h"

#include "RuxInitTable.h"
#include "RuxLog.h"
#include "RuxMallocAllocator.h"
#include "RuxMemory.h"
#include "RuxMutex.h"
#include "RuxPoolAllocator.h"
#include "RuxProcessor.h"
#include "RuxQueue.h"
#include "RuxRandomBytes.h"
#include "RuxThread.h"
#include "RuxTime.h"
#include "RuxTimer.h"
#include "RuxUtils.h"

namespace
{
int32_t g_osInitCount = 0;

// Entries whose modules have not landed yet stay null (counted as success) until they do.
const RuxInitTable kOsTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxLogInitialize, RuxLogUninitialize},
    {RuxTimeInitialize, nullptr},
    {RuxMutexInitialize, nullptr},
    {RuxMemoryInitialize, RuxMemoryUninitialize},
    {RuxProcessorInitialize, RuxProcessorUninitialize},
    {RuxMallocAllocatorInitialize, RuxMallocAllocatorUninitialize},
    {RuxThreadInitialize, RuxThreadUninitialize},
    {RuxPoolAllocatorInitialize, RuxPoolAllocatorUninitialize},
    {RuxRandomInitialize, RuxRandomUninitialize},
    {RuxTimerInitialize, RuxTimerUninitialize},
    {RuxQueueInitialize, RuxQueueUninitialize},
};
static_assert(sizeof kOsTable / sizeof kOsTable[0] == 12);
}  // namespace

bool RuxOsInitialize(void)
{
    return RuxInitTableInitializeEx(kOsTable, &g_osInitCount);
}

void RuxOsUninitialize(void)
{
    RuxInitTableUninitializeEx(kOsTable, &g_osInitCount);
}

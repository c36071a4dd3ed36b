/*
 * Passes one table and one shared counter to the init-table routines, so that initialize and
 * uninitialize work on the same function pairs and the same count.
 */
#include "RuxUtils.h"

#include "RuxInitTable.h"
#include "RuxMotionProfile.h"
#include "RuxVersion.h"

namespace
{
int32_t g_utilsInitCount = 0;

const RuxInitTable kUtilsTable[] = {
    {RuxSdkVersionInitialize, RuxSdkVersionUninitialize},
    {RuxMotionProfileInitialize, RuxMotionProfileUninitialize},
};
}  // namespace

bool RuxUtilsInitialize(void)
{
    return RuxInitTableInitializeEx(kUtilsTable, &g_utilsInitCount);
}

void RuxUtilsUninitialize(void)
{
    RuxInitTableUninitializeEx(kUtilsTable, &g_utilsInitCount);
}

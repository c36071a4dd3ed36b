#include "RuxUtils.h"

#include "RuxInitTable.h"
#include "RuxVersion.h"

namespace
{
int32_t g_utilsInitCount = 0;

const RuxInitTable kUtilsTable[] = {
    {RuxSdkVersionInitialize, RuxSdkVersionUninitialize},
    // Motion profiles (RuxMotionProfileInitialize / RuxMotionProfileUninitialize) join here
    // when the value-type module lands.
    {nullptr, nullptr},
};
}  // namespace

bool RuxUtilsInitialize(void) { return RuxInitTableInitializeEx(kUtilsTable, &g_utilsInitCount); }

void RuxUtilsUninitialize(void) { RuxInitTableUninitializeEx(kUtilsTable, &g_utilsInitCount); }

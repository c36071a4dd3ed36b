/*
 * Brings the modules behind the signaling values up and down through one static table, with a
 * single counter that both directions and the count query share.
 */
#include "RuxSignaling.h"

#include "RuxInitTable.h"
#include "RuxOs.h"
#include "RuxUtils.h"
#include "RuxXml.h"

namespace
{
int32_t g_initCount = 0;

const RuxInitTable kModuleTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxXmlInitialize, RuxXmlUninitialize},
};
}  // namespace

bool RuxSignalingInitialize(void)
{
    return RuxInitTableInitializeEx(kModuleTable, &g_initCount);
}

void RuxSignalingUninitialize(void)
{
    RuxInitTableUninitializeEx(kModuleTable, &g_initCount);
}

int32_t RuxSignalingGetInitializeCount(void)
{
    return g_initCount;
}

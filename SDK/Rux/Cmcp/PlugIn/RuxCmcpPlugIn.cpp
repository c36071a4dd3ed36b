/*
 * Runs one static table of start and stop pairs against a single shared counter, so callers must
 * balance the two calls.
 */
#include "RuxCmcpPlugIn.h"

#include "RuxCmcp.h"
#include "RuxCmcpSignalingStack.h"
#include "RuxInitTable.h"
#include "RuxOs.h"
#include "RuxProtocolStackModule.h"
#include "RuxUtils.h"

namespace
{
int32_t g_initCount = 0;

bool RegisterCategories(void)
{
    return RuxCmcpSignalingStackRegisterCategories();
}

// Fills the stop slot of the last row: registered categories are kept, so there is nothing to
// undo.
void KeepCategories(void) {}

const RuxInitTable kTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxCmcpInitialize, RuxCmcpUninitialize},
    {RuxProtocolStackInitialize, RuxProtocolStackUninitialize},
    {RegisterCategories, KeepCategories},
};
}  // namespace

bool RuxCmcpPlugInInitialize(void)
{
    return RuxInitTableInitializeEx(kTable, &g_initCount);
}

void RuxCmcpPlugInUninitialize(void)
{
    RuxInitTableUninitializeEx(kTable, &g_initCount);
}

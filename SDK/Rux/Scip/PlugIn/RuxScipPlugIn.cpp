/*
 * Starts the modules the plug-in depends on, in table order and under one shared count, and
 * registers last the two log categories whose ids the getters return.
 */
#include "RuxScipPlugIn.h"

#include "RuxCmcpPlugIn.h"
#include "RuxInitTable.h"
#include "RuxOs.h"
#include "RuxProtocolStackModule.h"
#include "RuxScip.h"
#include "RuxScipSignalingStack.h"
#include "RuxUtils.h"

namespace
{
int32_t g_initCount = 0;
RuxLogCategory g_stackCategory = -1;
RuxLogCategory g_sessionCategory = -1;

bool RegisterCategories(void)
{
    // The -1 test keeps a category that is already registered, so running this again after a
    // partial failure or a later initialisation registers just what is still missing.
    if (g_stackCategory == -1)
        g_stackCategory = RuxLogRegisterCategory("RuxScipSignaling", "SCIP Signaling Stack");
    if (g_sessionCategory == -1)
        g_sessionCategory = RuxLogRegisterCategory("RuxScipSessionDialog", "SCIP Session Dialog");
    return g_stackCategory != -1 && g_sessionCategory != -1;
}

void KeepCategories(void) {}

const RuxInitTable kTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxScipInitialize, RuxScipUninitialize},
    {RuxCmcpPlugInInitialize, RuxCmcpPlugInUninitialize},
    {RuxProtocolStackInitialize, RuxProtocolStackUninitialize},
    {RegisterCategories, KeepCategories},
};
}  // namespace

// Returns -1 until RegisterCategories, the table's last row, has run.
RuxLogCategory RuxScipSignalingStackGetLogCategory(void)
{
    return g_stackCategory;
}

RuxLogCategory RuxScipSessionDialogGetLogCategory(void)
{
    return g_sessionCategory;
}

bool RuxScipPlugInInitialize(void)
{
    return RuxInitTableInitializeEx(kTable, &g_initCount);
}

void RuxScipPlugInUninitialize(void)
{
    RuxInitTableUninitializeEx(kTable, &g_initCount);
}

#include "RuxUi.h"

#include "RuxFont.h"
#include "RuxOs.h"
#include "RuxScreenManager.h"
#include "RuxUtils.h"
#include "RuxVideoCommon.h"
#include "RuxWindow.h"

RuxLogCategory g_ruxUiLogCategory = -1;

namespace
{
int32_t g_initCount = 0;

const RuxInitTable kInitTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxVideoCommonModuleInitialize, RuxVideoCommonModuleUninitialize},
    {RuxUiLogInitialize, RuxUiLogUninitialize},
    {RuxWindowPlatformInitialize, RuxWindowPlatformUninitialize},
    {RuxFontInitialize, RuxFontUninitialize},
    {RuxScreenManagerInitialize, RuxScreenManagerUninitialize},
};
}  // namespace

bool RuxUiLogInitialize(void)
{
    if (g_ruxUiLogCategory == -1)
        g_ruxUiLogCategory = RuxLogRegisterCategory("RuxUi", "User interface library");
    return g_ruxUiLogCategory != -1;
}

void RuxUiLogUninitialize(void)
{
    g_ruxUiLogCategory = -1;
}

bool RuxUiInitialize(void)
{
    return RuxInitTableInitializeEx(kInitTable, &g_initCount);
}

void RuxUiUninitialize(void)
{
    RuxInitTableUninitializeEx(kInitTable, &g_initCount);
}

const RuxInitTable* RuxUiGetInitTable(size_t* count)
{
    *count = sizeof(kInitTable) / sizeof(kInitTable[0]);
    return kInitTable;
}

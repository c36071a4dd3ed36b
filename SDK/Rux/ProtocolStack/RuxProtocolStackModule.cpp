#include "RuxProtocolStackModule.h"

#include "RuxInitTable.h"
#include "RuxLog.h"
#include "RuxOs.h"
#include "RuxTransactionManager.h"
#include "RuxTransport.h"
#include "RuxUtils.h"
#include "RuxXml.h"

namespace
{
int32_t g_initCount = 0;
RuxLogCategory g_category = -1;
RuxLogCategory g_statsCategory = -1;
RuxLogCategory g_rttCategory = -1;

bool RegisterCategories(void)
{
    g_category = RuxLogRegisterCategory("RuxProtocolStack", "Protocol stack");
    g_statsCategory =
        RuxLogRegisterCategory("RuxProtocolStackStats", "Protocol stack transaction statistics");
    g_rttCategory =
        RuxLogRegisterCategory("RuxProtocolStackRtt", "Protocol stack round-trip time statistics");
    return g_category != -1 && g_statsCategory != -1 && g_rttCategory != -1;
}

void ForgetCategories(void)
{
    g_category = g_statsCategory = g_rttCategory = -1;
}

const RuxInitTable kTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxTransportInitialize, RuxTransportUninitialize},
    {RuxXmlInitialize, RuxXmlUninitialize},
    {RegisterCategories, ForgetCategories},
};
}  // namespace

bool RuxProtocolStackInitialize(void)
{
    return RuxInitTableInitializeEx(kTable, &g_initCount);
}

void RuxProtocolStackUninitialize(void)
{
    RuxInitTableUninitializeEx(kTable, &g_initCount);
}

RuxLogCategory RuxProtocolStackGetLogCategory(void)
{
    return g_category;
}

RuxLogCategory RuxProtocolStackGetStatsLogCategory(void)
{
    return g_statsCategory;
}

RuxLogCategory RuxProtocolStackGetRttLogCategory(void)
{
    return g_rttCategory;
}

#include "RuxXml.h"

#include "RuxInitTable.h"
#include "RuxOs.h"
#include "RuxUtils.h"
#include "RuxXsdParser.h"

namespace
{
int32_t g_xmlInitCount = 0;
RuxLogCategory g_xmlCategory = -1;

bool RegisterCategory(void)
{
    g_xmlCategory = RuxLogRegisterCategory("RuxXmlParser", "XML Parser");
    return g_xmlCategory != -1;
}

void ForgetCategory(void)
{
    g_xmlCategory = -1;
}

const RuxInitTable kXmlTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RegisterCategory, ForgetCategory},
    {RuxXsdInitialize, RuxXsdUninitialize},
};
}  // namespace

bool RuxXmlInitialize(void)
{
    return RuxInitTableInitializeEx(kXmlTable, &g_xmlInitCount);
}

void RuxXmlUninitialize(void)
{
    RuxInitTableUninitializeEx(kXmlTable, &g_xmlInitCount);
}

RuxLogCategory RuxXmlGetLogCategory(void)
{
    return g_xmlCategory;
}

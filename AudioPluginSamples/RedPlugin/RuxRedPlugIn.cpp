#include "RuxRedPlugIn.h"

#include "RuxAudioCommon.h"
#include "RuxInitTable.h"

RuxLogCategory g_ruxRedPlugInLogCategory = -1;
RuxLogCategory g_ruxRedEncoderPlugInLogCategory = -1;
RuxLogCategory g_ruxRedDecoderPlugInLogCategory = -1;

namespace
{
int32_t g_initCount = 0;

bool RegisterLogCategories(void)
{
    if (g_ruxRedPlugInLogCategory == -1)
        g_ruxRedPlugInLogCategory =
            RuxLogRegisterCategory("RuxRedPlugIn", "Redundant (RED) plug-in");
    if (g_ruxRedEncoderPlugInLogCategory == -1)
        g_ruxRedEncoderPlugInLogCategory =
            RuxLogRegisterCategory("RuxRedEncoderPlugIn", "Redundant (RED) Encoder plug-in");
    if (g_ruxRedDecoderPlugInLogCategory == -1)
        g_ruxRedDecoderPlugInLogCategory =
            RuxLogRegisterCategory("RuxRedDecoderPlugIn", "Redundant (RED) Decoder plug-in");
    return true;
}

const RuxInitTable kInitTable[] = {
    {RuxAudioCommonInitialize, RuxAudioCommonUninitialize},
    {RegisterLogCategories, nullptr},
};
}  // namespace

bool RuxRedPlugInInitialize(void)
{
    return RuxInitTableInitializeEx(kInitTable, &g_initCount);
}

void RuxRedPlugInUninitialize(void)
{
    RuxInitTableUninitializeEx(kInitTable, &g_initCount);
}

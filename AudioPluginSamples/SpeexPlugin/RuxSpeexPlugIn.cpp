/*
 * Brings up the plug-in by running one table of start and stop functions, the audio common module
 * first and the log categories after it, with a file-wide counter that pairs each initialize call
 * with an uninitialize call.
 */
#include "RuxSpeexPlugIn.h"

#include "RuxAudioCommon.h"
#include "RuxInitTable.h"

RuxLogCategory g_ruxSpeexPlugInLogCategory = -1;
RuxLogCategory g_ruxSpeexEncoderPlugInLogCategory = -1;
RuxLogCategory g_ruxSpeexDecoderPlugInLogCategory = -1;

namespace
{
int32_t g_initCount = 0;

bool RegisterLogCategories(void)
{
    // -1 means not yet registered; an id once obtained is kept, because no row of the table ever
    // resets it.
    if (g_ruxSpeexPlugInLogCategory == -1)
        g_ruxSpeexPlugInLogCategory =
            RuxLogRegisterCategory("RuxSpeexPlugIn", "Plug-in for Speex audio");
    if (g_ruxSpeexEncoderPlugInLogCategory == -1)
        g_ruxSpeexEncoderPlugInLogCategory =
            RuxLogRegisterCategory("RuxSpeexEncoderPlugIn", "Plug-in for Speex audio encoder");
    if (g_ruxSpeexDecoderPlugInLogCategory == -1)
        g_ruxSpeexDecoderPlugInLogCategory =
            RuxLogRegisterCategory("RuxSpeexDecoderPlugIn", "Plug-in for Speex audio decoder");
    return true;
}

const RuxInitTable kInitTable[] = {
    {RuxAudioCommonInitialize, RuxAudioCommonUninitialize},
    {RegisterLogCategories, nullptr},
};
}  // namespace

bool RuxSpeexPlugInInitialize(void)
{
    return RuxInitTableInitializeEx(kInitTable, &g_initCount);
}

void RuxSpeexPlugInUninitialize(void)
{
    RuxInitTableUninitializeEx(kInitTable, &g_initCount);
}

/*
 * Each log category handle starts at -1, and one table ties it to its name and description;
 * start-up walks that table and fills in the handles still unset. Initialise and uninitialise pass
 * the same start-up table and counter to the init-table helpers, so their calls must be paired.
 */
#include "RuxAudioCommon.h"

#include "RuxInitTable.h"
#include "RuxOs.h"
#include "RuxUtils.h"

RuxLogCategory g_ruxAudioLogCategory = -1;
RuxLogCategory g_ruxAudioBufferLogCategory = -1;
RuxLogCategory g_ruxAudioAecLogCategory = -1;
RuxLogCategory g_ruxAudioOldAgcLogCategory = -1;
RuxLogCategory g_ruxAudioAutoGainLogCategory = -1;
RuxLogCategory g_ruxAudioRecordingLogCategory = -1;
RuxLogCategory g_ruxAudioUtilsLogCategory = -1;
RuxLogCategory g_ruxAudioBgnTrackerLogCategory = -1;
RuxLogCategory g_ruxAudioRfftLogCategory = -1;

namespace
{
int32_t g_initCount = 0;

// The null uninitialise entry of the last row is what leaves the categories registered after
// shutdown.
const RuxInitTable kInitTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxAudioCommonRegisterLogCategories, nullptr},
};

// A new category needs a handle above, an extern in the header and a row here; the unit test
// copies these rows and expects handles that rise in row order.
const struct
{
    RuxLogCategory* handle;
    const char* name;
    const char* description;
} kCategories[] = {
    {&g_ruxAudioLogCategory, "RuxAudio", "Common Audio logging"},
    {&g_ruxAudioBufferLogCategory, "RuxAudioBuffer", "Audio Buffer logging"},
    {&g_ruxAudioAecLogCategory, "RuxAudioAec", "Acoustic Echo Cancellation Audio logging"},
    {&g_ruxAudioOldAgcLogCategory, "RuxAudioOldAgc", "Audio auto gain control logging"},
    {&g_ruxAudioAutoGainLogCategory, "RuxAudioAutoGain", "System audio auto gain control logging"},
    {&g_ruxAudioRecordingLogCategory, "RuxAudioRecording", "Audio Recording logging"},
    {&g_ruxAudioUtilsLogCategory, "RuxAudioUtils", "Audio utility functions logging."},
    {&g_ruxAudioBgnTrackerLogCategory, "RuxAudioBgnTracker",
     "Audio background noise tracker logging."},
    {&g_ruxAudioRfftLogCategory, "RuxAudioRfft", "Real fast fourier transform module logging."},
};
}  // namespace

bool RuxAudioCommonRegisterLogCategories(void)
{
    for (const auto& category : kCategories)
    {
        // Skipping set handles keeps a repeat call from registering a category twice, while one
        // still at -1 is tried again.
        if (*category.handle == -1)
            *category.handle = RuxLogRegisterCategory(category.name, category.description);
    }
    return true;
}

bool RuxAudioCommonInitialize(void)
{
    return RuxInitTableInitializeEx(kInitTable, &g_initCount);
}

void RuxAudioCommonUninitialize(void)
{
    RuxInitTableUninitializeEx(kInitTable, &g_initCount);
}

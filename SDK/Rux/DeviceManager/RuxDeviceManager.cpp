#include "RuxDeviceManager.h"

#include "RuxAudioCapturerManager.h"
#include "RuxAudioFileCapturer.h"
#include "RuxAudioPlaybackManager.h"
#include "RuxDesktopCapturer.h"
#include "RuxDeviceManagerTesting.h"
#include "RuxFileCapturer.h"
#include "RuxInitTable.h"
#include "RuxOs.h"
#include "RuxUtils.h"
#include "RuxVideoCapturerManager.h"
#include "RuxWindowCapturer.h"

RuxLogCategory g_ruxDeviceManagerLogCategory = -1;

namespace
{
int32_t g_initCount = 0;
RuxMutex g_mutexStorage;
RuxMutex* g_mutex = nullptr;

bool ModuleInitialize()
{
    if (g_ruxDeviceManagerLogCategory == -1)
        g_ruxDeviceManagerLogCategory =
            RuxLogRegisterCategory("RuxDeviceManager", "Manages audio & video devices");
    if (g_ruxDeviceManagerLogCategory == -1)
        return false;
    g_mutex = RuxMutexConstruct(&g_mutexStorage);
    return g_mutex != nullptr;
}

void ModuleUninitialize()
{
    if (g_mutex)
        RuxMutexDestruct(g_mutex);
    g_mutex = nullptr;
    g_ruxDeviceManagerLogCategory = -1;
}

// The speaker manager comes first among the managers, as its module comes; the desktop, window,
// file and audio file capturers go after the camera manager.
RuxInitTable g_table[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {ModuleInitialize, ModuleUninitialize},
    {RuxAudioPlaybackManagerInitialize, RuxAudioPlaybackManagerUninitialize},
    {RuxAudioCapturerManagerInitialize, RuxAudioCapturerManagerUninitialize},
    {RuxVideoCapturerManagerInitialize, RuxVideoCapturerManagerUninitialize},
    {RuxDesktopCapturerInitialize, RuxDesktopCapturerUninitialize},
    {RuxWindowCapturerInitialize, RuxWindowCapturerUninitialize},
    {RuxFileCapturerInitialize, RuxFileCapturerUninitialize},
    {RuxAudioFileCapturerInitialize, RuxAudioFileCapturerUninitialize},
};
}  // namespace

bool RuxDeviceManagerInitialize(void)
{
    return RuxInitTableInitializeEx(g_table, &g_initCount);
}

void RuxDeviceManagerUninitialize(void)
{
    RuxInitTableUninitializeEx(g_table, &g_initCount);
}

RuxMutex* RuxDeviceManagerGetMutex(void)
{
    return g_mutex;
}

const RuxInitTable* RuxDeviceManagerGetInitTableForTest(size_t* count)
{
    *count = sizeof g_table / sizeof g_table[0];
    return g_table;
}

RuxInitTable RuxDeviceManagerReplaceInitEntryForTest(size_t index, RuxInitTable entry)
{
    const RuxInitTable old = g_table[index];
    g_table[index] = entry;
    return old;
}

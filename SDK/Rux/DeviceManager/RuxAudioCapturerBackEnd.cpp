// The choice of the capture back end, made once when the module initialises.

#include "RuxAudioCapturerBackEnd.h"

#include "RuxDeviceManagerTesting.h"

namespace
{
const RuxAudioCapturerBackEnd* g_chosen = &g_ruxAudioCapturerAlsaBackEnd;
const RuxAudioCapturerBackEnd* g_forTest = nullptr;
}  // namespace

const RuxAudioCapturerBackEnd* RuxAudioCapturerGetBackEnd(void)
{
    return g_forTest ? g_forTest : g_chosen;
}

bool RuxAudioCapturerInitialize_(void)
{
    g_chosen = &g_ruxAudioCapturerAlsaBackEnd;
    return true;
}

void RuxAudioCapturerUninitialize_(void) {}

bool RuxAudioCapturerRestart_(RuxAudioCapturer* capturer)
{
    return RuxAudioCapturerGetBackEnd()->restart(capturer);
}

void RuxAudioCapturerSetBackEndForTest(const RuxAudioCapturerBackEnd* backEnd)
{
    g_forTest = backEnd;
}

bool RuxAudioCapturerIsPulseAudioBackEndForTest(void)
{
    return RuxAudioCapturerGetBackEnd() != &g_ruxAudioCapturerAlsaBackEnd;
}

// The choice of the capture back end, made once when the module initialises.

#include "RuxAudioCapturerBackEnd.h"

#include "RuxAudioManagerPulse.h"
#include "RuxDeviceManagerTesting.h"

namespace
{
const RuxAudioCapturerBackEnd* g_chosen = &g_ruxAudioCapturerAlsaBackEnd;
// While set, overrides g_chosen without changing it.
const RuxAudioCapturerBackEnd* g_forTest = nullptr;
}  // namespace

const RuxAudioCapturerBackEnd* RuxAudioCapturerGetBackEnd(void)
{
    return g_forTest ? g_forTest : g_chosen;
}

// Starts from ALSA and moves to PulseAudio only if its library loads. A missing library is no
// failure, as ALSA stays chosen; any other result fails the module.
bool RuxAudioCapturerInitialize_(void)
{
    g_chosen = &g_ruxAudioCapturerAlsaBackEnd;
    if (!RuxAudioManagerPulseIsInUse())
        return true;
    switch (RuxAudioCapturerPulseLoad())
    {
        case RUX_PULSE_CAPTURE_LOADED:
            g_chosen = &g_ruxAudioCapturerPulseBackEnd;
            return true;
        case RUX_PULSE_CAPTURE_NO_LIBRARY:
            return true;
        default:
            return false;
    }
}

// Unloads only what a successful load chose, then returns to ALSA for the next initialisation.
void RuxAudioCapturerUninitialize_(void)
{
    if (g_chosen == &g_ruxAudioCapturerPulseBackEnd)
        RuxAudioCapturerPulseUnload();
    g_chosen = &g_ruxAudioCapturerAlsaBackEnd;
}

bool RuxAudioCapturerRestart_(RuxAudioCapturer* capturer)
{
    return RuxAudioCapturerGetBackEnd()->restart(capturer);
}

void RuxAudioCapturerSetBackEndForTest(const RuxAudioCapturerBackEnd* backEnd)
{
    g_forTest = backEnd;
}

// Tests for "not ALSA", so a table set by a test counts as PulseAudio too.
bool RuxAudioCapturerIsPulseAudioBackEndForTest(void)
{
    return RuxAudioCapturerGetBackEnd() != &g_ruxAudioCapturerAlsaBackEnd;
}

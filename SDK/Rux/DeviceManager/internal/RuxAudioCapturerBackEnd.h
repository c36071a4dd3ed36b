#pragma once
// The capture back end under the microphone object: one table of operations, chosen once when the
// module initialises; tests may install their own table.

#include "RuxAudioCapturer.h"

struct RuxAudioCapturerBackEnd
{
    // Builds the per-microphone block (capturer->backEnd) with the platform handle.
    bool (*construct)(RuxAudioCapturer* capturer, void* platformHandle);
    void (*destruct)(RuxAudioCapturer* capturer);
    // Called with the microphone locked and running already true: opens the device and starts the
    // capture thread. False leaves nothing open.
    bool (*start)(RuxAudioCapturer* capturer);
    // Called after running was cleared, unlocked: joins the thread, then closes the device.
    void (*stop)(RuxAudioCapturer* capturer);
    bool (*restart)(RuxAudioCapturer* capturer);
    bool (*switchVirtual)(RuxAudioCapturer* capturer, RuxAudioCapturer* target);
    bool (*hasMasterVolume)(RuxAudioCapturer* capturer, bool* yes);
    bool (*getMasterVolume)(RuxAudioCapturer* capturer, uint32_t* percent);
    bool (*setMasterVolume)(RuxAudioCapturer* capturer, uint32_t percent);
};

// The chosen table (ALSA before initialisation).
const RuxAudioCapturerBackEnd* RuxAudioCapturerGetBackEnd(void);
bool RuxAudioCapturerInitialize_(void);
void RuxAudioCapturerUninitialize_(void);
bool RuxAudioCapturerRestart_(RuxAudioCapturer* capturer);

// The two variants: ALSA PCM capture, and PulseAudio record streams on the PulseAudio manager's
// capture connection (chosen while that manager is in use and the stream functions load).
extern const RuxAudioCapturerBackEnd g_ruxAudioCapturerAlsaBackEnd;
extern const RuxAudioCapturerBackEnd g_ruxAudioCapturerPulseBackEnd;

enum
{
    RUX_PULSE_CAPTURE_LOADED = 0,
    RUX_PULSE_CAPTURE_NO_LIBRARY = 1,  // ALSA capture then
    RUX_PULSE_CAPTURE_INCOMPLETE = 2,  // a function is missing: the initialisation fails
};
int RuxAudioCapturerPulseLoad(void);
void RuxAudioCapturerPulseUnload(void);

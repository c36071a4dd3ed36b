#pragma once
// The capture back end under the microphone object: one table of operations, chosen once when the
// module initialises. Only ALSA PCM capture exists so far; tests may install their own table.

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

// The ALSA variant (the PulseAudio record-stream variant is still to come).
extern const RuxAudioCapturerBackEnd g_ruxAudioCapturerAlsaBackEnd;

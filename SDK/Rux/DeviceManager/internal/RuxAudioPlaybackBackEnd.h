#pragma once
// The playback back end under the speaker object: one table of operations, chosen once when the
// module initialises (PulseAudio playback streams while the PulseAudio manager is in use and the
// stream functions load, ALSA PCMs otherwise); tests may install their own table.

#include "RuxAudioPlaybackDevice.h"

struct RuxAudioPlaybackBackEnd
{
    // Builds the per-speaker block (speaker->backEnd) from the speaker's context.
    bool (*construct)(RuxAudioPlaybackDevice* speaker);
    void (*destruct)(RuxAudioPlaybackDevice* speaker);
    // Called with the speaker locked and started already true: opens the output, then starts the
    // playback thread. False leaves nothing open.
    bool (*start)(RuxAudioPlaybackDevice* speaker);
    // Called after started was cleared, unlocked: closes the output and joins the thread.
    void (*stop)(RuxAudioPlaybackDevice* speaker);
    // Closes and opens the output again; the thread keeps running.
    bool (*restart)(RuxAudioPlaybackDevice* speaker);
    // The started virtual entry follows target.
    bool (*switchVirtual)(RuxAudioPlaybackDevice* speaker, RuxAudioPlaybackDevice* target);
};

// The chosen table (ALSA before initialisation).
const RuxAudioPlaybackBackEnd* RuxAudioPlaybackDeviceGetBackEnd(void);
bool RuxAudioPlaybackDeviceInitialize_(void);
void RuxAudioPlaybackDeviceUninitialize_(void);
bool RuxAudioPlaybackDeviceRestart_(RuxAudioPlaybackDevice* speaker);
// No playback mode can be set on this platform.
bool RuxAudioPlaybackDeviceSetMode_(RuxAudioPlaybackDevice* speaker, int32_t mode);

extern const RuxAudioPlaybackBackEnd g_ruxAudioPlaybackAlsaBackEnd;
extern const RuxAudioPlaybackBackEnd g_ruxAudioPlaybackPulseBackEnd;

enum
{
    RUX_PULSE_PLAYBACK_LOADED = 0,
    RUX_PULSE_PLAYBACK_NO_LIBRARY = 1,  // ALSA playback then
    RUX_PULSE_PLAYBACK_INCOMPLETE = 2,  // a function is missing: the initialisation fails
};
int RuxAudioPlaybackPulseLoad(void);
void RuxAudioPlaybackPulseUnload(void);

// The ALSA variant's pieces, for the tests over scripted ALSA functions: one block written out
// (partial writes continued, underruns prepared, the rest of the block dropped on an error), and
// the playback loop while the speaker's started flag is set. pcm is the ALSA PCM handle.
bool RuxAudioPlaybackDevicePlaySample_Alsa(RuxAudioPlaybackDevice* speaker, void* pcm,
                                           uint32_t frames, const int16_t* buffer);
intptr_t RuxAudioPlaybackLoop_Alsa(RuxAudioPlaybackDevice* speaker, void* pcm);

#pragma once
// The PulseAudio manager: the one process-wide link to the sound server. The first initialisation
// decides for the life of the process whether audio devices run on PulseAudio ("NABRO_AUDIO_
// FRAMEWORK" equal to "ALSA" in any case, a library without one of its functions, or a failed
// start select ALSA). It opens "libpulse.so.0" at run time, connects three contexts named "Nabro"
// (0 device detection, 1 capture, 2 playback, each on its own threaded main loop), follows the
// server's events on the detector thread "RuxAudioManagerPulseDeviceDetector", keeps the lists of
// sources (without monitors), sinks and cards, and notifies the registered microphone and speaker
// managers after every enumeration.
//
// Device entries: name "<card description or Unknown device> (<active port, device.form_factor or
// unknown form factor>)" or, for a device on no card with neither port nor form factor, the
// server's own description of the device (when it has one), manufacturer "<device.vendor.name or
// Unspecified vendor>, index: %2u", id the PulseAudio name. Each entry's index is kept as a number
// beside it, so removal events match it whatever its width.
//
// Locks: the manager's mutex (lists and records) before the detector main loop's lock. Removal
// events arrive on the detector main loop's thread, which never takes the mutex: they queue the
// index under a lock of their own and wake the detector. Log category "RuxAudioManagerPulse".

#include <pulse/pulseaudio.h>

#include "RuxAudioDevice.h"

struct RuxAudioManagerPulse;

enum
{
    RUX_PULSE_CONTEXT_DETECTOR = 0,
    RUX_PULSE_CONTEXT_CAPTURER = 1,
    RUX_PULSE_CONTEXT_PLAYBACK = 2,
};

// A device manager the PulseAudio manager notifies after each enumeration, on its detector thread.
struct RuxAudioManagerPulseListener
{
    bool (*processDeviceChange)(void* manager);
    void* manager;
};

// True when PulseAudio is in use. The first call decides; a second after success answers true at
// once; after a failure every call answers false at once.
bool RuxAudioManagerPulseInitialize(void);
// Stops the detector and destroys the manager; the process stays on PulseAudio, and a later
// initialisation builds a new manager. A second call does nothing.
void RuxAudioManagerPulseUninitialize(void);
bool RuxAudioManagerPulseIsInUse(void);
RuxAudioManagerPulse* RuxAudioManagerPulseGetInstance(void);
pa_context* RuxAudioManagerPulseGetContext(RuxAudioManagerPulse* manager, int index);
pa_threaded_mainloop* RuxAudioManagerPulseGetMainloopByContext(RuxAudioManagerPulse* manager,
                                                               pa_context* context);
// Lock and unlock a main loop of the manager (calls on a stream from another thread).
void RuxAudioManagerPulseLockMainloop(pa_threaded_mainloop* loop);
void RuxAudioManagerPulseUnlockMainloop(pa_threaded_mainloop* loop);
// Copies of the lists, in enumeration order (the caller's list is emptied first).
bool RuxAudioManagerPulseGetCapturerDeviceList(RuxAudioManagerPulse* manager,
                                               RuxVector_RuxAudioDeviceInfo* list);
bool RuxAudioManagerPulseGetPlaybackDeviceList(RuxAudioManagerPulse* manager,
                                               RuxVector_RuxAudioDeviceInfo* list);
// Waits for the first enumeration, registers the listener and runs its processing once here.
bool RuxAudioManagerPulseStartCapturerDeviceDetector(RuxAudioManagerPulse* manager,
                                                     const RuxAudioManagerPulseListener* listener);
// After it returns no notification reaches the listener.
void RuxAudioManagerPulseStopCapturerDeviceDetector(RuxAudioManagerPulse* manager);
// The same for the speaker manager, which is notified before the microphone manager.
bool RuxAudioManagerPulseStartPlaybackDeviceDetector(RuxAudioManagerPulse* manager,
                                                     const RuxAudioManagerPulseListener* listener);
void RuxAudioManagerPulseStopPlaybackDeviceDetector(RuxAudioManagerPulse* manager);
// True when id is not "0" and is the server's default source.
bool RuxAudioManagerPulseIsDefaultSource(RuxAudioManagerPulse* manager, const char* id);
bool RuxAudioManagerPulseIsDefaultSink(RuxAudioManagerPulse* manager, const char* id);
// The capture volume of the source named sourceId, in percent (0 first), and its setting.
bool RuxAudioManagerPulseGetSourceVolume(RuxAudioManagerPulse* manager, const char* sourceId,
                                         uint32_t* percent);
bool RuxAudioManagerPulseSetSourceVolume(RuxAudioManagerPulse* manager, const char* sourceId,
                                         uint32_t channels, uint32_t percent);

// Naming of one device, given its card's description (null: no card record), active port
// description (null: none), property values (null: absent) and the server's description of the
// device itself (null or empty: none). Shared with the tests.
void RuxAudioManagerPulseNameDevice(const char* cardDescription, const char* portDescription,
                                    const char* formFactor, const char* vendor,
                                    const char* deviceDescription, uint32_t index, char* name,
                                    size_t nameSize, char* manufacturer, size_t manufacturerSize);

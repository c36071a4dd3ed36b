#pragma once
// The speaker manager, the microphone manager's twin on the design of the camera manager
// (RuxVideoCapturerManager.h): a caller-owned handle with an event callback, one internal manager
// shared by every handle, a detector, and the replay of the list on Start (event 0, list order)
// and Stop (event 1, reverse).
//
// While at least one speaker exists, position 0 holds the virtual entry "Same as system" (id "0",
// manufacturer "Default OS device") that plays to the system's default output; it is built with
// the first speaker and removed after the last. When the default changes, the next device-change
// pass makes the virtual entry follow it (reconnecting it when it is started), restarts the
// started speakers and sends event 2 with the virtual entry. Speakers are matched with the sound
// system's records by id alone, so a renamed device stays.
//
// Platform: PulseAudio (the PulseAudio manager drives the passes after its own enumerations; its
// sinks are the speakers) or ALSA (the cards with a playback device and the dmix PCMs of the
// configuration, listed again every 5 s on the monotonic clock, thread "RuxAudioPlaybackManager";
// no system default is known there), as the PulseAudio manager decides once per process.
// Callbacks run with the device lock held (recursive), on the starting or stopping thread or on
// the thread of the pass.
//
// Log category "RuxAudioPlaybackManager" ("Audio Playback Manager logging").

#include "RuxAllocator.h"
#include "RuxAudioPlaybackDevice.h"
#include "RuxTypes.h"

struct RuxAudioPlaybackManager;
struct RuxAudioPlaybackManagerInternal;

// Result ignored.
typedef bool (*RuxAudioPlaybackManagerEventCallback)(RuxAudioPlaybackManager* handle, int32_t event,
                                                     RuxAudioPlaybackDevice* speaker,
                                                     void* userData);

enum
{
    RUX_AUDIO_PLAYBACK_MANAGER_EVENT_ADDED = 0,
    RUX_AUDIO_PLAYBACK_MANAGER_EVENT_REMOVED = 1,
    RUX_AUDIO_PLAYBACK_MANAGER_EVENT_DEFAULT_CHANGED = 2,
};

struct RuxAudioPlaybackManager
{
    RuxAudioPlaybackManagerEventCallback eventCallback;
    void* userData;
    RuxAudioPlaybackManagerInternal* internalManager;  // set while started
};

extern RuxLogCategory g_ruxAudioPlaybackManagerLogCategory;

// Module steps (an entry of the device-manager table): category, the PulseAudio choice, the
// speaker module (with the back end's choice), the stream module, the internal manager. Stops at
// the first failing step.
bool RuxAudioPlaybackManagerInitialize(void);
void RuxAudioPlaybackManagerUninitialize(void);

// Neither starts nor stops anything; the allocator is not used.
RuxAudioPlaybackManager* RuxAudioPlaybackManagerConstruct(RuxAudioPlaybackManager* handle,
                                                          RuxAllocator* allocator);
void RuxAudioPlaybackManagerDestruct(RuxAudioPlaybackManager* handle);
// False only when the detector cannot start; a failed listing leaves the list as it is.
bool RuxAudioPlaybackManagerStart(RuxAudioPlaybackManager* handle,
                                  RuxAudioPlaybackManagerEventCallback callback, void* userData);
void RuxAudioPlaybackManagerStop(RuxAudioPlaybackManager* handle);
size_t RuxAudioPlaybackManagerGetNumDevices(RuxAudioPlaybackManager* handle);
RuxAudioPlaybackDevice* RuxAudioPlaybackManagerGetDevice(RuxAudioPlaybackManager* handle,
                                                         size_t index);
// The speaker the system uses as its default; null when the handle is not started or none is.
RuxAudioPlaybackDevice* RuxAudioPlaybackManagerGetOsDefaultDevice(RuxAudioPlaybackManager* handle);

#pragma once
// The microphone manager, on the design of the camera manager (RuxVideoCapturerManager.h): a
// caller-owned handle with an event callback, one internal manager shared by every handle, a
// detector, and the replay of the list on Start (event 0, list order) and Stop (event 1, reverse).
//
// While at least one microphone exists, position 0 holds the virtual entry "Same as system" (id
// "0") that follows the system's default microphone; it is built with the first microphone and
// removed after the last. When the default changes, the next device-change pass makes the virtual
// entry follow it, restarts the running microphones and sends event 2 with the virtual entry.
// Microphones are matched with the sound system's records by id alone, so a renamed device stays.
//
// Platform: PulseAudio (the PulseAudio manager drives the passes after its own enumerations) or
// ALSA (a pass every 5 s on the monotonic clock, thread "RuxAudioCapturerManager"), as the
// PulseAudio manager decides once per process. Callbacks run with the device lock held (recursive),
// on the starting or stopping thread or on the thread of the pass.
//
// Log category "RuxAudioCapturerManager" ("Audio Capturer Manager logging").

#include "RuxAllocator.h"
#include "RuxAudioCapturer.h"
#include "RuxTypes.h"

struct RuxAudioCapturerManager;
struct RuxAudioCapturerManagerInternal;

// Result ignored.
typedef bool (*RuxAudioCapturerManagerEventCallback)(RuxAudioCapturerManager* handle, int32_t event,
                                                     RuxAudioCapturer* microphone, void* userData);

enum
{
    RUX_AUDIO_CAPTURER_MANAGER_EVENT_ADDED = 0,
    RUX_AUDIO_CAPTURER_MANAGER_EVENT_REMOVED = 1,
    RUX_AUDIO_CAPTURER_MANAGER_EVENT_DEFAULT_CHANGED = 2,
};

struct RuxAudioCapturerManager
{
    RuxAudioCapturerManagerEventCallback eventCallback;
    void* userData;
    RuxAudioCapturerManagerInternal* internalManager;  // set while started
};

extern RuxLogCategory g_ruxAudioCapturerManagerLogCategory;

// Module steps (an entry of the device-manager table): category, the PulseAudio choice, the
// microphone module, the internal manager. Stops at the first failing step.
bool RuxAudioCapturerManagerInitialize(void);
void RuxAudioCapturerManagerUninitialize(void);

// Neither starts nor stops anything; the allocator is not used.
RuxAudioCapturerManager* RuxAudioCapturerManagerConstruct(RuxAudioCapturerManager* handle,
                                                          RuxAllocator* allocator);
void RuxAudioCapturerManagerDestruct(RuxAudioCapturerManager* handle);
// False only when the detector cannot start; a failed listing leaves the list as it is.
bool RuxAudioCapturerManagerStart(RuxAudioCapturerManager* handle,
                                  RuxAudioCapturerManagerEventCallback callback, void* userData);
bool RuxAudioCapturerManagerStartReset(RuxAudioCapturerManager* handle,
                                       RuxAudioCapturerManagerEventCallback callback,
                                       void* userData);
void RuxAudioCapturerManagerStop(RuxAudioCapturerManager* handle);
size_t RuxAudioCapturerManagerGetNumDevices(RuxAudioCapturerManager* handle);
RuxAudioCapturer* RuxAudioCapturerManagerGetDevice(RuxAudioCapturerManager* handle, size_t index);
// The microphone the system uses as its default; null when the handle is not started or none is.
RuxAudioCapturer* RuxAudioCapturerManagerGetOsDefaultDevice(RuxAudioCapturerManager* handle);

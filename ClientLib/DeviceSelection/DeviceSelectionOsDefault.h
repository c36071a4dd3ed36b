#pragma once
// The operating system's default microphone and speaker as the SDK's device managers report them,
// and the physical device behind the virtual entry "Same as system". The manager is passed as an
// untyped pointer: a RuxAudioPlaybackManager for type 1 (speaker), a RuxAudioCapturerManager for
// type 2 (microphone). Any thread; the managers take their own locks.
//
// Log category "App".

#include <stddef.h>
#include <stdint.h>

#include "RuxString.h"

// The name and id of the default device of the type. False without a manager ("Invalid device
// manager object for device = %d", at DEBUG when quiet, else at ERROR), without a default device,
// or for another type ("Invalid device type = %d"). id may be null.
bool NabroClientGetOSDefaultDevice(uint32_t type, void* manager, RuxString* name, RuxString* id,
                                   bool quiet);
// The name and id of the device whose id is the system id of the last "Same as system" entry of
// the manager's list. id may be null.
bool NabroClientGetPhysicalDeviceOfVirtualDevice(uint32_t type, void* manager, RuxString* name,
                                                 RuxString* id);

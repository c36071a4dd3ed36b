#pragma once
// The built-in preferred-device lists (cameras; audio devices, for microphones and speakers alike)
// and the list of microphones that keep echo cancellation when microphone and speaker are one
// preferred headset. Models match as case-sensitive substrings of a device name; the rank is the
// position in its list, 0 the best. Constant data: any thread.

#include <stddef.h>
#include <stdint.h>

#include "DeviceDetail.h"

extern const char* const kDevicePreferredCameras[];
extern const size_t kDevicePreferredCameraCount;
extern const char* const kDevicePreferredAudio[];
extern const size_t kDevicePreferredAudioCount;
extern const char* const kDeviceEchoCancellationExceptions[];
extern const size_t kDeviceEchoCancellationExceptionCount;

// Whether the name holds a model of the list of the type (3: cameras, any other: audio), and the
// best such rank in *rank (may be null). An empty or missing name is never preferred.
bool GetPreferredDeviceRank(uint32_t type, const char* name, uint32_t* rank);
// Whether the name holds one of the exception models, and which in *index (may be null).
bool IsEchoCancellationExceptionDevice(const char* name, uint32_t* index);
// Whether a device of that type and name is preferred. The device selection manager adds the
// replacement of the virtual entry's name by its physical device's name on top of this.
bool DeviceSelectionIsPreferredDevice(uint32_t type, const char* name);
// The device to prefer: 30 when no device has the preferred bit (or the vector is empty, "No
// devices in the list"); else the first device (vector order) whose name holds the best-ranked
// model found, else the first device with the preferred bit.
uint32_t DeviceSelectionGetHighPreferredDevice(const RuxVector_DeviceDetail* devices,
                                               uint32_t type);

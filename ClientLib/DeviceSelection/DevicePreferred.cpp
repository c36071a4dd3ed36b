/*
 * Ranks device names against constant model tables and picks the device to prefer from a vector.
 * Name lookups share one scan that stops at the first model found inside the name, so table order
 * is the ranking. The pick from a vector runs its own loops: it needs a device with the preferred
 * bit first, then tries the models from the best down. Nothing is kept between calls.
 */
#include "DevicePreferred.h"

#include <string.h>

#include "DeviceSelectionLog.h"

const char* const kDevicePreferredCameras[] = {
    "VF0610 Live!Cam Socialize HD", "Logitech HD Pro Webcam C920", "Logitech HD Pro Webcam C910",
    "Logitech B910 HD Webcam",      "Logitech Webcam Pro 9000",
};
// Exported because the header declares the array without a bound, so sizeof works only here.
const size_t kDevicePreferredCameraCount = sizeof(kDevicePreferredCameras) / sizeof(const char*);

// Differently spelled entries of one model keep ranks of their own.
const char* const kDevicePreferredAudio[] = {
    "Microsoft LifeChat LX-3000",
    "Logitech ClearChat Comfort USB",
    "Logitech USB Headset",
    "Chat 60",
    "Logitech H820e",
    "Phnx MT202PCS",
    "Phnx MT202pcs",
    "Yamaha PJP-20UR",
    "YAMAHA PJP-20UR",
    "Yamaha PJP-25UR",
    "YAMAHA PJP-25UR",
    "YAMAHA PJP-10UR",
    "Yamaha PJP-10UR",
};
const size_t kDevicePreferredAudioCount = sizeof(kDevicePreferredAudio) / sizeof(const char*);

// Both models also stand in the audio list; the index given out is the position in this table.
const char* const kDeviceEchoCancellationExceptions[] = {
    "Logitech ClearChat Comfort USB",
    "Logitech USB Headset",
};
const size_t kDeviceEchoCancellationExceptionCount =
    sizeof(kDeviceEchoCancellationExceptions) / sizeof(const char*);

namespace
{
struct ModelList
{
    const char* const* models;
    size_t count;
};

// Expects a type code, not the type field of a properties word: a camera's field is 0 and would
// select the audio list.
ModelList ListOf(uint32_t type)
{
    if (type == DEVICE_TYPE_CAMERA)
        return {kDevicePreferredCameras, kDevicePreferredCameraCount};
    return {kDevicePreferredAudio, kDevicePreferredAudioCount};
}

// Leaves *index untouched when it returns false.
bool FirstModelIn(const ModelList& list, const char* name, uint32_t* index)
{
    if (name == nullptr || name[0] == '\0')
        return false;
    for (size_t i = 0; i < list.count; ++i)
    {
        if (strstr(name, list.models[i]) != nullptr)
        {
            if (index != nullptr)
                *index = static_cast<uint32_t>(i);
            return true;
        }
    }
    return false;
}
}  // namespace

bool GetPreferredDeviceRank(uint32_t type, const char* name, uint32_t* rank)
{
    // Walking from the best rank makes the first hit the best one.
    return FirstModelIn(ListOf(type), name, rank);
}

bool IsEchoCancellationExceptionDevice(const char* name, uint32_t* index)
{
    return FirstModelIn({kDeviceEchoCancellationExceptions, kDeviceEchoCancellationExceptionCount},
                        name, index);
}

bool DeviceSelectionIsPreferredDevice(uint32_t type, const char* name)
{
    return GetPreferredDeviceRank(type, name, nullptr);
}

uint32_t DeviceSelectionGetHighPreferredDevice(const RuxVector_DeviceDetail* devices, uint32_t type)
{
    const size_t count = devices != nullptr ? RuxVectorSize(devices) : 0;
    if (count == 0)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, DeviceSelectionLogCategory(), "No devices in the list");
        return DEVICE_SELECTION_NO_DEVICE;
    }
    // Looking at no more than 30 devices keeps every index found below 30, the value that means no
    // device.
    const size_t limit = count < DEVICE_SELECTION_NO_DEVICE ? count : DEVICE_SELECTION_NO_DEVICE;
    uint32_t firstPreferred = DEVICE_SELECTION_NO_DEVICE;
    for (size_t i = 0; i < limit && firstPreferred == DEVICE_SELECTION_NO_DEVICE; ++i)
    {
        if (RuxVectorAtConst(devices, i)->properties & DEVICE_PROPERTY_PREFERRED)
            firstPreferred = static_cast<uint32_t>(i);
    }
    if (firstPreferred == DEVICE_SELECTION_NO_DEVICE)
        return DEVICE_SELECTION_NO_DEVICE;
    const ModelList list = ListOf(type);
    // Models form the outer loop so that rank beats vector order. The preferred bit is not asked
    // for again: once one device has it, a device without it can win by name.
    for (size_t rank = 0; rank < list.count; ++rank)
    {
        for (size_t i = 0; i < limit; ++i)
        {
            if (strstr(RuxStringCStr(&RuxVectorAtConst(devices, i)->name), list.models[rank]))
                return static_cast<uint32_t>(i);
        }
    }
    return firstPreferred;
}

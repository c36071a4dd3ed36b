#pragma once
// Test support for the core's device tests, over stand-ins or real devices alike: the names in
// the core's local device lists, the selection manager's selected device of a type, and the
// device types that out-events of one number carried (their first 32 bits).

#include <string.h>

#include <string>
#include <vector>

#include "AppLogic.h"
#include "AppLogicOutEventRecorder.h"
#include "DeviceDetail.h"
#include "DeviceSelectionManager.h"
#include "RuxMutex.h"
#include "RuxString.h"

inline std::vector<std::string> AppLogicTestLocalNames(AppLogic* logic, uint32_t type)
{
    std::vector<std::string> out;
    RuxMutexGuard guard(&logic->localDeviceListMutex);
    if (type == DEVICE_TYPE_MICROPHONE)
        for (uint32_t i = 0; i < logic->localMicList.count; ++i)
            out.push_back(logic->localMicList.entries[i].name);
    else if (type == DEVICE_TYPE_SPEAKER)
        for (uint32_t i = 0; i < logic->localSpeakerList.count; ++i)
            out.push_back(logic->localSpeakerList.entries[i].name);
    else
        for (uint32_t i = 0; i < logic->localCameraList.count; ++i)
            out.push_back(logic->localCameraList.entries[i].name);
    return out;
}

// "" when none is selected.
inline std::string AppLogicTestSelectedDevice(uint32_t type)
{
    RuxString name{};
    RuxStringConstructDefault(&name, RuxAllocatorGetDefault());
    std::string text =
        DeviceSelectionManagerGetSelectedDeviceName(type, &name) ? RuxStringCStr(&name) : "";
    RuxStringDestruct(&name);
    return text;
}

inline std::vector<uint32_t> AppLogicTestEventTypes(const AppLogicOutEventRecorder& recorder,
                                                    uint32_t number)
{
    std::vector<uint32_t> types;
    for (const AppLogicRecordedEvent& event : recorder.Events())
        if (event.number == number && event.payload.size() >= 4)
        {
            uint32_t type = 0;
            memcpy(&type, event.payload.data(), sizeof type);
            types.push_back(type);
        }
    return types;
}

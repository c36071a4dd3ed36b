#include "DeviceSelectionOsDefault.h"

#include <strings.h>

#include "DeviceDetail.h"
#include "DeviceSelectionLog.h"
#include "RuxAllocator.h"
#include "RuxAudioCapturerManager.h"
#include "RuxAudioPlaybackManager.h"

namespace
{
constexpr const char* kVirtualName = "Same as system";

// The device calls of one manager kind, so both walks are written once.
struct MicrophoneCalls
{
    using Manager = RuxAudioCapturerManager;
    using Device = RuxAudioCapturer;
    static Device* OsDefault(Manager* m) { return RuxAudioCapturerManagerGetOsDefaultDevice(m); }
    static size_t Count(Manager* m) { return RuxAudioCapturerManagerGetNumDevices(m); }
    static Device* At(Manager* m, size_t i) { return RuxAudioCapturerManagerGetDevice(m, i); }
    static const char* Name(Device* d) { return RuxAudioCapturerGetName(d); }
    static const char* Id(Device* d) { return RuxAudioCapturerGetId(d); }
    // The system device a microphone opens; for the virtual entry the current default's, which the
    // detector thread may move at any time, so it is copied under the device's lock.
    static bool SystemId(Device* d, RuxString* out)
    {
        return RuxAudioCapturerCopyPhysicalId(d, out);
    }
};
struct SpeakerCalls
{
    using Manager = RuxAudioPlaybackManager;
    using Device = RuxAudioPlaybackDevice;
    static Device* OsDefault(Manager* m) { return RuxAudioPlaybackManagerGetOsDefaultDevice(m); }
    static size_t Count(Manager* m) { return RuxAudioPlaybackManagerGetNumDevices(m); }
    static Device* At(Manager* m, size_t i) { return RuxAudioPlaybackManagerGetDevice(m, i); }
    static const char* Name(Device* d) { return RuxAudioPlaybackDeviceGetName(d); }
    static const char* Id(Device* d) { return RuxAudioPlaybackDeviceGetId(d); }
    static bool SystemId(Device* d, RuxString* out)
    {
        return RuxAudioPlaybackDeviceCopyPhysicalId(d, out);
    }
};

bool Answer(const char* name, const char* id, RuxString* outName, RuxString* outId)
{
    if (name == nullptr || id == nullptr)
        return false;
    if (outName != nullptr && RuxStringAssignCStr(outName, name) == nullptr)
        return false;
    return outId == nullptr || RuxStringAssignCStr(outId, id) != nullptr;
}

template <typename Calls>
bool OsDefault(void* manager, RuxString* name, RuxString* id)
{
    typename Calls::Device* device =
        Calls::OsDefault(static_cast<typename Calls::Manager*>(manager));
    return device != nullptr && Answer(Calls::Name(device), Calls::Id(device), name, id);
}

template <typename Calls>
bool PhysicalOfVirtual(void* manager, RuxString* name, RuxString* id)
{
    auto* typed = static_cast<typename Calls::Manager*>(manager);
    const size_t count = Calls::Count(typed);
    RuxString systemId;
    RuxStringConstructDefault(&systemId, RuxAllocatorGetDefault());
    bool found = false;
    for (size_t i = count; i-- > 0 && !found;)
    {
        typename Calls::Device* device = Calls::At(typed, i);
        const char* deviceName = device != nullptr ? Calls::Name(device) : nullptr;
        if (deviceName != nullptr && strcasecmp(deviceName, kVirtualName) == 0)
            found = Calls::SystemId(device, &systemId);
    }
    bool answered = false;
    for (size_t i = 0; found && !answered && i < count; ++i)
    {
        typename Calls::Device* device = Calls::At(typed, i);
        const char* deviceId = device != nullptr ? Calls::Id(device) : nullptr;
        if (deviceId != nullptr && strcasecmp(deviceId, RuxStringCStr(&systemId)) == 0)
        {
            answered = Answer(Calls::Name(device), deviceId, name, id);
            break;
        }
    }
    RuxStringDestruct(&systemId);
    return answered;
}
}  // namespace

bool NabroClientGetOSDefaultDevice(uint32_t type, void* manager, RuxString* name, RuxString* id,
                                   bool quiet)
{
    if (manager == nullptr)
    {
        RUX_LOG(quiet ? RUX_LOG_DEBUG : RUX_LOG_ERROR, DeviceSelectionLogCategory(),
                "Invalid device manager object for device = %d", static_cast<int>(type));
        return false;
    }
    switch (type)
    {
        case DEVICE_TYPE_SPEAKER:
            return OsDefault<SpeakerCalls>(manager, name, id);
        case DEVICE_TYPE_MICROPHONE:
            return OsDefault<MicrophoneCalls>(manager, name, id);
        default:
            RUX_LOG(RUX_LOG_ERROR, DeviceSelectionLogCategory(), "Invalid device type = %d",
                    static_cast<int>(type));
            return false;
    }
}

bool NabroClientGetPhysicalDeviceOfVirtualDevice(uint32_t type, void* manager, RuxString* name,
                                                 RuxString* id)
{
    if (type != DEVICE_TYPE_SPEAKER && type != DEVICE_TYPE_MICROPHONE)
    {
        RUX_LOG(RUX_LOG_ERROR, DeviceSelectionLogCategory(), "Invalid device type = %d",
                static_cast<int>(type));
        return false;
    }
    if (manager == nullptr || name == nullptr)
    {
        RUX_LOG(RUX_LOG_ERROR, DeviceSelectionLogCategory(),
                "Invalid device manager object for device = %d", static_cast<int>(type));
        return false;
    }
    if (type == DEVICE_TYPE_SPEAKER)
        return PhysicalOfVirtual<SpeakerCalls>(manager, name, id);
    return PhysicalOfVirtual<MicrophoneCalls>(manager, name, id);
}

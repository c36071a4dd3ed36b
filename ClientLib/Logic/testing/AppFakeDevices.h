#pragma once
// Stand-in of the device managers and the screen manager for the core's unit tests: the functions
// of their real headers that the core and the device selection manager call, compiled against
// those headers. Every call is recorded with its manager; a scripted failure makes a construct
// answer null or a start FALSE. Devices are scripted by name per type: a start reports each as
// added before it returns, on the starting thread, as the real managers do, and a test can report
// a device from a detector thread of its own (AddDeviceFromThread).

#include <stdint.h>

#include <string>
#include <vector>

#include "AppFakeRecorder.h"

// A camera's capture mode: four-character format, size and frame rate (interval 1e9 / rate).
struct AppFakeCameraMode
{
    const char* format;
    int32_t width;
    int32_t height;
    uint32_t rate;
};

enum class AppFakeDeviceType
{
    Camera,
    Microphone,
    Speaker,
};

// One scripted device: its id defaults to the name, its physical name to the name as well.
struct AppFakeScriptedDevice
{
    std::string name;
    std::string id;
    std::string physicalName;
    bool suspended = false;                // cameras
    std::vector<AppFakeCameraMode> modes;  // cameras
    int32_t state = 0;                     // speakers: 0 usable
};

// A frame a stream of a stand-in speaker was given.
struct AppFakeQueuedFrame
{
    std::string speaker;
    int64_t captureTime = 0;  // ns
    uint32_t samples = 0;
    uint32_t sampleRate = 0;
    int16_t firstSample = 0;
};

class AppFakeDevicesState
{
public:
    AppFakeRecorder recorder;
    void Reset();
    // The devices a start reports (at most 8 per type).
    void SetDevices(AppFakeDeviceType type, const std::vector<std::string>& names);
    // The devices a start reports, with ids, suspended flags and modes (at most 39 per type).
    void SetScriptedDevices(AppFakeDeviceType type,
                            const std::vector<AppFakeScriptedDevice>& scriptedList);
    // Replaces the started manager's devices at once, without reporting them (a reordered or
    // changed list as the next read sees it). False when no manager of that type is started.
    bool ReplaceLiveDevices(AppFakeDeviceType type,
                            const std::vector<AppFakeScriptedDevice>& scriptedList);
    // The device the started manager lists at index (null past its end).
    void* LiveDevice(AppFakeDeviceType type, size_t index);
    // Calls the started manager's callback with "added" for a new device, on a thread of its own,
    // and waits for that thread. False when no manager of that type is started.
    bool AddDeviceFromThread(AppFakeDeviceType type, const std::string& name,
                             bool suspended = false);
    // The same for a listed device: event 1 removes it from the list first (its storage stays),
    // event 2 reports it as the system's new default. False when no such device is listed.
    bool DeviceEventFromThread(AppFakeDeviceType type, const std::string& name, int32_t event);
    // A camera suspended or usable again: its registered callback, on a thread of its own.
    bool SuspendCameraFromThread(const std::string& name, bool suspended);
    // Started minus stopped, constructed minus destructed, over every manager.
    int StartedBalance() const;
    // The frames queued on the speakers' streams since the last reset, in order; the streams
    // added and not removed; every stream stopped under its player (its speaker went away).
    std::vector<AppFakeQueuedFrame> QueuedFrames() const;
    size_t LiveStreams() const;
    void DisconnectStreams();
    // The speaker at that index answers as the system's default (-1: none, the reset's value).
    void SetOsDefaultSpeaker(int index);
    int ConstructedBalance() const;
};

AppFakeDevicesState& AppFakeDevices();

// The stand-in screen manager's screens "screen0" and "screen1" (null for other indexes).
struct RuxScreen;
RuxScreen* AppFakeDevicesScreen(int index);
// The screens the stand-in screen manager lists, in order.
#include "RuxRect.h"
struct AppFakeScreen
{
    std::string id, name;
    RuxRect rect, workArea;
    uint32_t dpiX, dpiY;
    uint8_t primary;
};
void AppFakeDevicesSetScreens(const std::vector<AppFakeScreen>& screens);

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

enum class AppFakeDeviceType
{
    Camera,
    Microphone,
    Speaker,
};

class AppFakeDevicesState
{
public:
    AppFakeRecorder recorder;
    void Reset();
    // The devices a start reports (at most 8 per type).
    void SetDevices(AppFakeDeviceType type, const std::vector<std::string>& names);
    // Calls the started manager's callback with "added" for a new device, on a thread of its own,
    // and waits for that thread. False when no manager of that type is started.
    bool AddDeviceFromThread(AppFakeDeviceType type, const std::string& name);
    // Started minus stopped, constructed minus destructed, over every manager.
    int StartedBalance() const;
    int ConstructedBalance() const;
};

AppFakeDevicesState& AppFakeDevices();

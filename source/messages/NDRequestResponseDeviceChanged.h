#pragma once
// A kiosk-mode device was lost (state 2) or is back (state 1), from the bridge to the controller.

#include <QString>
#include <cstdint>

#include "NDRequestResponse.h"

// The client library's kiosk device report as it arrives: device kind, change code (1 lost, 0
// present) and the device's name, NUL-terminated within its 128 bytes when the client wrote it
// whole.
struct NDKioskDeviceReport
{
    uint32_t deviceKind;
    uint32_t change;
    char deviceName[128];
};
static_assert(sizeof(NDKioskDeviceReport) == 136);

class NDRequestResponseDeviceChanged : public NDRequestResponse
{
public:
    NDRequestResponseDeviceChanged();
    explicit NDRequestResponseDeviceChanged(const NDKioskDeviceReport& report);

    // Change code 1 gives state 2, any other code state 1; the name is read as Latin-1 up to its
    // NUL or the end of its field.
    void Fill(const NDKioskDeviceReport& report);

    // The device kind of the desktop (the client's kind converted); 0 unknown.
    int GetDeviceKind() const { return deviceKind; }
    void SetDeviceKind(int value) { deviceKind = value; }
    int GetState() const { return state; }
    void SetState(int value) { state = value; }
    QString GetDeviceName() const { return deviceName; }
    void SetDeviceName(const QString& value) { deviceName = value; }

private:
    int deviceKind = 0;
    int state = 1;
    QString deviceName;
};

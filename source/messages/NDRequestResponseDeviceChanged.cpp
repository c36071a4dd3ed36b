#include "NDRequestResponseDeviceChanged.h"

#include <cstring>

NDRequestResponseDeviceChanged::NDRequestResponseDeviceChanged()
    : NDRequestResponse(ND_REQUEST_TYPE_DEVICE_CHANGED)
{
}

NDRequestResponseDeviceChanged::NDRequestResponseDeviceChanged(const NDKioskDeviceReport& report)
    : NDRequestResponse(ND_REQUEST_TYPE_DEVICE_CHANGED)
{
    Fill(report);
}

void NDRequestResponseDeviceChanged::Fill(const NDKioskDeviceReport& report)
{
    state = report.change == 1 ? 2 : 1;
    // A name that fills its field without a NUL ends at the field's end.
    const size_t length = strnlen(report.deviceName, sizeof report.deviceName);
    deviceName = QString::fromLatin1(report.deviceName, static_cast<qsizetype>(length));
}

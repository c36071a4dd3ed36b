#pragma once
// Which echo cancellation is running: the system's own echo suppression and the capture device's
// operating-system voice processing.

#include "NDRequestResponse.h"

class NDRequestResponseGetEchoAndGainInfo : public NDRequestResponse
{
public:
    NDRequestResponseGetEchoAndGainInfo();

    bool IsAecActive() const { return aecActive; }
    void SetAecActive(bool value) { aecActive = value; }
    bool IsOsAecActive() const { return osAecActive; }
    void SetOsAecActive(bool value) { osAecActive = value; }

private:
    bool aecActive = false;
    bool osAecActive = false;
};

#pragma once
// Asks to take control of one participant's camera. The bridge's camera-control state machine
// keeps a copy of its own.

#include "NDRequestResponseAttendeeData.h"

class NDRequestResponseAttendeeFeccControl : public NDRequestResponseAttendeeData
{
public:
    NDRequestResponseAttendeeFeccControl();
    // A new message (id and times of its own) with the other's control flag, URI and status.
    explicit NDRequestResponseAttendeeFeccControl(
        const NDRequestResponseAttendeeFeccControl* other);

    // True: take control of the camera.
    bool GetControl() const { return control; }
    void SetControl(bool value) { control = value; }

private:
    bool control = false;
};

#pragma once
// Pins (action 0) or unpins (action 1) one participant's video; the bridge's answer of the same
// class reports the participant's video mode as set.

#include "NDRequestResponseAttendeeData.h"

class NDRequestResponsePin : public NDRequestResponseAttendeeData
{
public:
    NDRequestResponsePin();
    // A new message (id and times of its own) with the other's URI, action and status.
    explicit NDRequestResponsePin(const NDRequestResponsePin* other);

    int GetPinAction() const { return pinAction; }
    void SetPinAction(int value) { pinAction = value; }

private:
    int pinAction = 0;
};

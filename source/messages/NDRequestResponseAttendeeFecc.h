#pragma once
// A far-end camera command for one participant: from the camera pad to the bridge, or from the
// bridge when the client reports a command. 0 and 1 pan, 2 tilt up, 3 tilt down, 4 zoom in, 5
// zoom out, 7 and 8 the camera protocol's pass-through command and response.

#include "NDRequestResponseAttendeeData.h"

class NDRequestResponseAttendeeFecc : public NDRequestResponseAttendeeData
{
public:
    NDRequestResponseAttendeeFecc();

    int GetFeccCommand() const { return feccCommand; }
    void SetFeccCommand(int value) { feccCommand = value; }

private:
    int feccCommand = 0;
};

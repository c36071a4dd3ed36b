#pragma once
// A mouse event inside the native video window, from the bridge: 0 button pressed, 1 released, 2
// pointer moved.

#include "NDRequestResponse.h"

class NDRequestResponseVideoWidgetMouseEvent : public NDRequestResponse
{
public:
    NDRequestResponseVideoWidgetMouseEvent();

    int GetEventKind() const { return eventKind; }
    void SetEventKind(int value) { eventKind = value; }

private:
    int eventKind = 0;
};

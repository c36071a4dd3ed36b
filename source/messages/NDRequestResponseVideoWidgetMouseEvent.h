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
    // The pointer's button (a press only) and its position in the video window.
    int GetButton() const { return button; }
    void SetButton(int value) { button = value; }
    int GetX() const { return x; }
    void SetX(int value) { x = value; }
    int GetY() const { return y; }
    void SetY(int value) { y = value; }

private:
    int eventKind = 0;
    int button = 0;
    int x = 0;
    int y = 0;
};

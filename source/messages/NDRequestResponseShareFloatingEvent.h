#pragma once
// The client library opened or closed a floating video window: its native window id, 0 when none is
// left.

#include <QtGlobal>

#include "NDRequestResponse.h"

class NDRequestResponseShareFloatingEvent : public NDRequestResponse
{
public:
    NDRequestResponseShareFloatingEvent();

    quint64 GetWindowId() const { return windowId; }
    void SetWindowId(quint64 value) { windowId = value; }
    // 1 while a window floats.
    int GetFloating() const { return floating; }
    void SetFloating(int value) { floating = value; }

private:
    quint64 windowId = 0;
    int floating = 0;
};

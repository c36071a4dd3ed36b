#pragma once
// Wakes the display from the screen saver when a call comes in. On this platform the request has
// no effect. Callers make the object on the stack, call WakeDisplay once and let it go; copies
// share one private part.

#include <QSharedPointer>

class NDScreenSaverControl
{
public:
    NDScreenSaverControl();

    // Does nothing on this platform.
    void WakeDisplay();

    // Whether the two objects share their private part.
    bool SharesPrivateWith(const NDScreenSaverControl& other) const { return d == other.d; }

private:
    struct NDScreenSaverControlPrivate;
    QSharedPointer<NDScreenSaverControlPrivate> d;
};

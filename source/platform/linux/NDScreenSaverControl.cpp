#include "NDScreenSaverControl.h"

// No state: the display is left to the desktop's own screen saver.
struct NDScreenSaverControl::NDScreenSaverControlPrivate
{
};

NDScreenSaverControl::NDScreenSaverControl()
    : d(QSharedPointer<NDScreenSaverControlPrivate>::create())
{
}

void NDScreenSaverControl::WakeDisplay() {}

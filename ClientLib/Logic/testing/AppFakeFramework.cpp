// Stand-in of the application framework: the framework's socket/timer loop, as storage only (the
// stand-ins of the application clients never run it).

#include "RuxAppFramework.h"

namespace
{
RuxSocketTimerLoop g_loop;
}

RuxSocketTimerLoop* RuxAppFrameworkGetSocketTimerLoop(void)
{
    return &g_loop;
}

#pragma once
// The two log entries through which the desktop program's messages reach the SDK log: one for
// the program's own trace ("AppGui", "Application GUI") and one for what the user did
// ("AppGuiUser", "Application Gui User Actions").
//
// The desktop program logs from its first set-up step on, before it initialises the client
// library, so each entry registers its category on first use instead of relying on the library's
// initialisation; a registration by the library later answers the same id. While the SDK log is
// not initialised, the entries do nothing.
//
// Callable from any thread: the SDK log serialises delivery under its own mutex.

#include <stdint.h>

// Delivers one record: the level (0 FATAL to 4 DEBUG; the SDK's levels up to 8 pass too), the
// caller's source file, line and function signature, and the message exactly as given (no format
// interpretation). A level outside 0 to 8 is dropped: the SDK log would stop the program on it.
void NabroClientLogGui(int level, const char* file, int line, const char* function,
                       const char* message);
// The same under "AppGuiUser".
void NabroClientLogGuiUser(int level, const char* file, int line, const char* function,
                           const char* message);

#pragma once
// The desktop program's log calls. Every desktop source file logs through these with its own
// file, line and full function signature; the message goes to the client library's log with the
// calling thread's object name appended ("text\t[name]"), so lines from the GUI thread, the client
// bridge and the workers can be told apart. Callable from any thread; they keep no state.

#include <QString>

// Levels of the SDK log that the desktop uses.
enum NDLogLevel
{
    ND_LOG_FATAL = 0,
    ND_LOG_ERROR = 1,
    ND_LOG_WARNING = 2,
    ND_LOG_INFO = 3,
    ND_LOG_DEBUG = 4,
};

// Under "AppGui". The line is converted to Latin-1 (a character outside it becomes "?") and is a
// plain message: "%" signs are not interpreted.
void NDLog(const char* file, int line, const char* function, int level, const QString& text);
// The same under "AppGuiUser": what the user did (clicks, menu choices).
void NDLogUserAction(const char* file, int line, const char* function, int level,
                     const QString& text);
// Logs with the call site's own file, line and function.
#define ND_LOG(level, text) NDLog(__FILE__, __LINE__, Q_FUNC_INFO, level, text)
// Does nothing: call sites keep trace messages that never reach a log. The flag has no effect.
void NDLogDisabled(const char* file, int line, const char* function, int level, const QString& text,
                   bool flag);

#pragma once
// The console switch: every standard-output text of the client library goes through it and is
// printed only while the console flag is on.
//
// The mode is set by the desktop program before it initialises the library and reset by the
// library's uninitialisation; any thread may print. Mode and flag are atomics, so a print racing a
// mode change either prints or does not, and never reads a torn value.

#include <stdarg.h>
#include <stdint.h>

// 0 turns the flag off; 1, 2 and 100 turn it on; any other value is ignored (mode and flag stay).
// An accepted value becomes the mode.
void NabroClientSetConsoleMode(int32_t mode);
int32_t AppConsoleGetMode(void);
bool AppConsoleIsOn(void);

// printf, vprintf and fputs on standard output while the flag is on; nothing otherwise. Puts
// writes the text as given (no newline added). Each flushes, so lines keep their order with other
// writers of the process.
void AppConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void AppConsoleVPrintf(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));
void AppConsolePuts(const char* text);

// Whether the library's log settings get a console listener: the mode is above 1.
bool AppConsoleWantsLogListener(void);

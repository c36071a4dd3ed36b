/*
 * Keeps the console mode and the flag derived from it, and lets text through to standard output
 * only while that flag is on.
 */
#include "AppConsole.h"

#include <stdio.h>

#include <atomic>

namespace
{
std::atomic<int32_t> g_consoleMode{0};
std::atomic<bool> g_consoleOn{false};
}  // namespace

void NabroClientSetConsoleMode(int32_t mode)
{
    if (mode != 0 && mode != 1 && mode != 2 && mode != 100)
        return;
    // Two separate relaxed stores: a reader in between can see the new mode with the old flag, so
    // printing depends on the flag alone.
    g_consoleMode.store(mode, std::memory_order_relaxed);
    g_consoleOn.store(mode != 0, std::memory_order_relaxed);
}

int32_t AppConsoleGetMode(void)
{
    return g_consoleMode.load(std::memory_order_relaxed);
}

bool AppConsoleIsOn(void)
{
    return g_consoleOn.load(std::memory_order_relaxed);
}

void AppConsoleVPrintf(const char* format, va_list arguments)
{
    if (!AppConsoleIsOn() || format == nullptr)
        return;
    vfprintf(stdout, format, arguments);
    fflush(stdout);
}

void AppConsolePrintf(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    AppConsoleVPrintf(format, arguments);
    va_end(arguments);
}

void AppConsolePuts(const char* text)
{
    if (!AppConsoleIsOn() || text == nullptr)
        return;
    fputs(text, stdout);
    fflush(stdout);
}

bool AppConsoleWantsLogListener(void)
{
    // Of the modes the setter accepts, this holds for 2 and 100.
    return AppConsoleGetMode() > 1;
}

#pragma once
// The log settings: the client library's two SDK log listeners (0: the console listener, which
// prints through the console switch; 1: the file listener of rotating log files) and the log
// settings window over the file listener.
//
// Constructed by the library's initialisation and destroyed by its uninitialisation; the
// operations may be called from any thread between the two. The window is made by the dialog
// operations that the library registers (AppLogSettingsSetDialogOps_): the SDK's log dialog in the
// program, a recording stand-in in tests. Without them no window can be made.

#include <stdint.h>

#include "AppFileLogListener.h"
#include "RuxAllocator.h"
#include "RuxLog.h"
#include "RuxMutex.h"

#define APP_LOG_SETTINGS_CONSOLE_LISTENER 0u
#define APP_LOG_SETTINGS_FILE_LISTENER 1u

// The log dialog's three operations (the SDK's RuxLogDialogConstruct, RuxLogDialogShow and
// RuxLogDialogDestruct): construct answers the dialog or null.
struct AppLogDialogOps
{
    void* (*construct)(const char* title, RuxLogListener* listener, RuxAllocator* allocator);
    void (*show)(void* dialog);
    void (*destruct)(void* dialog);
};
// Registers the dialog operations for every later ShowDialog (null: none). The table must live as
// long as the process.
void AppLogSettingsSetDialogOps_(const AppLogDialogOps* ops);

struct AppLogSettings
{
    RuxLogListener consoleListener;
    bool hasConsoleListener;
    AppFileLogListener fileListener;
    RuxLogListener* fileLogListener;  // the file listener's SDK listener, null without one
    void* dialog;                     // the log settings window, made on the first ShowDialog
    bool dialogOpen;
    RuxPlainMutex dialogLock;
    RuxAllocator* allocator;
};

// With a console listener when withConsoleListener; with a file listener when directory is not
// null. Both are added to the SDK log (with empty selections). Null on failure, printed on the
// console; nothing stays constructed.
AppLogSettings* AppLogSettingsConstruct(AppLogSettings* settings, bool withConsoleListener,
                                        const char* directory, const char* prefix,
                                        int32_t sizeLimit, RuxAllocator* allocator);
// Closes the window, removes both listeners from the log and destroys them (the log file ends
// with "### END ###").
void AppLogSettingsDestruct(AppLogSettings* settings);

// The SDK parser's verdict on the filter for listener 0 or 1; true without effect for an absent
// listener or another number.
bool AppLogSettingsSetLevels(AppLogSettings* settings, uint32_t listener, const char* filter);
// Listener 1 with a file listener only: the first call makes the window titled "Logging" over the
// file listener, every call shows it.
void AppLogSettingsShowDialog(AppLogSettings* settings, uint32_t listener);
// Listener 1: the file listener's verbose flag. Always true.
bool AppLogSettingsSetVerbose(AppLogSettings* settings, uint32_t listener, bool verbose);

// Whether the listener takes any level (false for an absent listener).
bool AppLogSettingsIsEnabled(AppLogSettings* settings, uint32_t listener);
// The listener's non-verbose flag (the inverse of its verbose flag); false for an absent one.
bool AppLogSettingsSetNonVerbose(AppLogSettings* settings, uint32_t listener, bool nonVerbose);
bool AppLogSettingsGetNonVerbose(AppLogSettings* settings, uint32_t listener);
// The file listener's size limit (0 without a file listener).
void AppLogSettingsSetSizeLimit(AppLogSettings* settings, int32_t sizeLimit);
int32_t AppLogSettingsGetSizeLimit(AppLogSettings* settings);
// The current log file name or the log directory ("" without a file listener).
void AppLogSettingsGetLogFileName(AppLogSettings* settings, char* buffer, size_t size);
void AppLogSettingsGetLogDirectory(AppLogSettings* settings, char* buffer, size_t size);

// The number of log files kept by every later opening; a negative count is refused with a console
// line and the kept number stays.
void AppLogSettingsSetMaxLogFiles(int32_t count);
// The interface's form, called by the desktop program before it initialises the library.
void NabroClientSetMaxLogFiles(int32_t count);

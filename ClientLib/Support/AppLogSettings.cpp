#include "AppLogSettings.h"

#include <string.h>

#include <atomic>

#include "AppConsole.h"
#include "RuxStdCLib.h"

namespace
{
std::atomic<const AppLogDialogOps*> g_dialogOps{nullptr};

RuxLogCategory AppCategory()
{
    // A later registration of the same name answers the id the first one got.
    return RuxLogRegisterCategory("App", "Main Application");
}

void ConsoleCallback(RuxLogListener* listener, const RuxLogRecord* record)
{
    if (!AppConsoleIsOn())
        return;
    AppLogWriteLine(stdout, record, RuxLogListenerGetVerbose(listener), true);
    fflush(stdout);
}

RuxLogListener* Listener(AppLogSettings* settings, uint32_t listener)
{
    if (listener == APP_LOG_SETTINGS_CONSOLE_LISTENER)
        return settings->hasConsoleListener ? &settings->consoleListener : nullptr;
    if (listener == APP_LOG_SETTINGS_FILE_LISTENER)
        return settings->fileLogListener;
    return nullptr;
}
}  // namespace

void AppLogSettingsSetDialogOps_(const AppLogDialogOps* ops)
{
    g_dialogOps.store(ops);
}

AppLogSettings* AppLogSettingsConstruct(AppLogSettings* settings, bool withConsoleListener,
                                        const char* directory, const char* prefix,
                                        int32_t sizeLimit, RuxAllocator* allocator)
{
    if (settings == nullptr)
        return nullptr;
    settings->hasConsoleListener = false;
    settings->fileLogListener = nullptr;
    settings->dialog = nullptr;
    settings->dialogOpen = false;
    settings->allocator = allocator;
    if (RuxPlainMutexConstruct(&settings->dialogLock) == nullptr)
        return nullptr;
    if (withConsoleListener)
    {
        if (RuxLogListenerConstruct(&settings->consoleListener, ConsoleCallback, settings,
                                    allocator) == nullptr)
        {
            AppConsolePuts(
                "AppLogSettingsConstruct(): AppConsoleLogListenerConstruct() returned error!\n");
            RuxPlainMutexDestruct(&settings->dialogLock);
            return nullptr;
        }
        settings->hasConsoleListener = true;
    }
    if (directory != nullptr)
    {
        if (AppFileLogListenerConstruct(&settings->fileListener, directory, prefix, sizeLimit,
                                        allocator) == nullptr)
        {
            AppConsolePuts(
                "AppLogSettingsConstruct(): AppFileLogListenerConstruct() returned error!\n");
            if (settings->hasConsoleListener)
                RuxLogListenerDestruct(&settings->consoleListener);
            RuxPlainMutexDestruct(&settings->dialogLock);
            return nullptr;
        }
        settings->fileLogListener = AppFileLogListenerGetListener(&settings->fileListener);
    }
    if (settings->hasConsoleListener)
        RuxLogAddListener(&settings->consoleListener);
    if (settings->fileLogListener != nullptr)
        RuxLogAddListener(settings->fileLogListener);
    return settings;
}

void AppLogSettingsDestruct(AppLogSettings* settings)
{
    if (settings == nullptr)
        return;
    {
        RuxPlainMutexGuard guard(&settings->dialogLock);
        if (settings->dialog != nullptr)
        {
            const AppLogDialogOps* ops = g_dialogOps.load();
            if (ops != nullptr && ops->destruct != nullptr)
                ops->destruct(settings->dialog);
            settings->dialog = nullptr;
            settings->dialogOpen = false;
        }
    }
    if (settings->fileLogListener != nullptr)
    {
        RuxLogRemoveListener(settings->fileLogListener);
        AppFileLogListenerDestruct(&settings->fileListener);
        settings->fileLogListener = nullptr;
    }
    if (settings->hasConsoleListener)
    {
        RuxLogRemoveListener(&settings->consoleListener);
        RuxLogListenerDestruct(&settings->consoleListener);
        settings->hasConsoleListener = false;
    }
    RuxPlainMutexDestruct(&settings->dialogLock);
}

bool AppLogSettingsSetLevels(AppLogSettings* settings, uint32_t listener, const char* filter)
{
    RuxLogListener* target = Listener(settings, listener);
    if (target == nullptr)
        return true;
    return RuxLogListenerSetLevelsAndCategoriesFromCStr(target, filter, false);
}

void AppLogSettingsShowDialog(AppLogSettings* settings, uint32_t listener)
{
    if (listener != APP_LOG_SETTINGS_FILE_LISTENER || settings->fileLogListener == nullptr)
        return;
    const AppLogDialogOps* ops = g_dialogOps.load();
    RuxPlainMutexGuard guard(&settings->dialogLock);
    if (settings->dialog == nullptr)
    {
        settings->dialog =
            ops != nullptr && ops->construct != nullptr
                ? ops->construct("Logging", settings->fileLogListener, settings->allocator)
                : nullptr;
        if (settings->dialog == nullptr)
        {
            guard.Unlock();
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppCategory(), "RuxLogDialogConstruct() returned error!");
            return;
        }
    }
    settings->dialogOpen = true;
    if (ops->show != nullptr)
        ops->show(settings->dialog);
}

bool AppLogSettingsSetVerbose(AppLogSettings* settings, uint32_t listener, bool verbose)
{
    if (listener == APP_LOG_SETTINGS_FILE_LISTENER && settings->fileLogListener != nullptr)
        RuxLogListenerSetVerbose(settings->fileLogListener, verbose);
    return true;
}

bool AppLogSettingsIsEnabled(AppLogSettings* settings, uint32_t listener)
{
    RuxLogListener* target = Listener(settings, listener);
    return target != nullptr && RuxLogListenerGetLevels(target) != 0;
}

bool AppLogSettingsSetNonVerbose(AppLogSettings* settings, uint32_t listener, bool nonVerbose)
{
    RuxLogListener* target = Listener(settings, listener);
    if (target == nullptr)
        return false;
    RuxLogListenerSetVerbose(target, !nonVerbose);
    return true;
}

bool AppLogSettingsGetNonVerbose(AppLogSettings* settings, uint32_t listener)
{
    RuxLogListener* target = Listener(settings, listener);
    return target != nullptr && !RuxLogListenerGetVerbose(target);
}

void AppLogSettingsSetSizeLimit(AppLogSettings* settings, int32_t sizeLimit)
{
    if (settings->fileLogListener != nullptr)
        AppFileLogListenerSetSizeLimit(&settings->fileListener, sizeLimit);
}

int32_t AppLogSettingsGetSizeLimit(AppLogSettings* settings)
{
    return settings->fileLogListener != nullptr
               ? AppFileLogListenerGetSizeLimit(&settings->fileListener)
               : 0;
}

void AppLogSettingsGetLogFileName(AppLogSettings* settings, char* buffer, size_t size)
{
    if (settings->fileLogListener != nullptr)
        AppFileLogListenerGetCurrentFileName(&settings->fileListener, buffer, size);
    else
        RuxStrLCpy(buffer, "", size);
}

void AppLogSettingsGetLogDirectory(AppLogSettings* settings, char* buffer, size_t size)
{
    if (settings->fileLogListener != nullptr)
        AppFileLogListenerGetDirectory(&settings->fileListener, buffer, size);
    else
        RuxStrLCpy(buffer, "", size);
}

void AppLogSettingsSetMaxLogFiles(int32_t count)
{
    // Called before the library's log exists: the refusal goes to the console.
    if (!AppFileLogListenerSetMaxLogFiles(count))
        AppConsolePrintf("AppLogSettingsSetMaxLogFiles(): negative count %d refused, %d kept\n",
                         static_cast<int>(count),
                         static_cast<int>(AppFileLogListenerGetMaxLogFiles()));
}

void NabroClientSetMaxLogFiles(int32_t count)
{
    AppLogSettingsSetMaxLogFiles(count);
}

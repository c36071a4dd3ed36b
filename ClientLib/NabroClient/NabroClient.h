#pragma once
// The client library's interface: the one library the desktop program links. It keeps exactly one
// client core, configuration store, string tables, log settings and local helper endpoint in
// process-wide storage; there is no handle, every operation works on these.
//
// Order of use: NabroClientInitialize (optional: a start initialises itself), NabroClientStart,
// events and requests while started, NabroClientStop, NabroClientUninitialize. Every operation may
// be called from any thread; start and stop are serialised by the library's control mutex, and
// an event or request that races a stop either reaches the running core or is refused, never a
// core being destroyed.

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "AppConsole.h"
#include "AppGuiLog.h"
#include "AppStrings.h"
#include "NabroClientCodes.h"
#include "NabroClientPortalRecords.h"
#include "NabroClientValues.h"

typedef uint32_t NabroUint;

// Called on the caller's thread for the start's failure reports and out-event 200, on the core's
// threads for everything else; it must return quickly and copy what it keeps.
typedef void (*NabroClientOutEventCallback)(NabroClientOutEvent event, const void* payload,
                                            NabroUint size, void* userData);

// Every field optional: null, empty or 0 takes the default.
struct NabroClientLogParams
{
    const char* levelsAndCategories;  // "fatal error warning info@App ..." by default
    uint32_t logFileSizeLimit;        // 50000000 bytes
    const char* dataDirectory;        // "./": log files, config.xml, the certificate store
    const char* logFilePrefix;        // "NabroDesktop_"
    const char* secondDirectory;      // "./" (not used)
};

struct NabroClientStartInfo
{
    const char* applicationFolder;
    const char* settingsKey;
    const char* applicationName;  // "NabroDesktop" by default
    const char* buildTag;         // at most 26 characters are kept
    const char* productFolder;
    const char* vendorFolder;
    const char* firstCertificatePath;
    const char* secondCertificatePath;
    uint32_t helperPort;           // 0: no local helper endpoint
    const char* const* arguments;  // the command line, argument 0 included; null-terminated
};

struct NabroClientVideoRect
{
    int32_t x;
    int32_t y;
    uint32_t width;
    uint32_t height;
};

typedef AppStringsFiles NabroClientStringFiles;

// ---- Lifecycle ----
bool NabroClientInitialize(NabroClientOutEventCallback callback, void* userData,
                           const NabroClientLogParams* logParams, void* unused);
bool NabroClientStart(NabroClientOutEventCallback callback, void* userData,
                      const NabroClientLogParams* logParams, void* videoWindow,
                      const NabroClientVideoRect* videoRect, NabroClientStringFiles* stringFiles,
                      const NabroClientStartInfo* startInfo, bool roomSystemMode);
// True when the client was not started or stopped; false when the core refused to stop (the
// state then stays stopping and later starts are refused).
bool NabroClientStop(void);
// Releases what initialisation made when the state is initialized; in every state clears the
// callback and the console mode. A started client is not stopped.
void NabroClientUninitialize(void);
bool NabroClientIsStarted(void);
bool NabroClientIsStartedLocked(void);  // reads the state under the control mutex

// ---- Events and requests ----
// False when not started; the data is copied, the caller may reuse it at once.
bool NabroClientSendEvent(uint32_t event, const void* data, NabroUint size);
// 1 when not started (the record untouched); otherwise the core's answer.
NabroUint NabroClientSendRequest(uint32_t request, void* record, NabroUint size);

// ---- The application mutex (recursive; the library never takes it itself) ----
bool NabroClientLockApplicationMutex(void);
bool NabroClientUnlockApplicationMutex(void);

// ---- Log and console helpers ----
// Formats into 1024 bytes and logs under "AppGui" when the level is enabled there; a longer text
// is cut and "Formatted log message truncated" follows as a warning under "App".
void NabroClientLogGuiFormatted(int level, const char* file, int line, const char* function,
                                const char* format, ...) __attribute__((format(printf, 5, 6)));
// Accepted and ignored.
void NabroClientLogGuiPointer(const void* pointer);
void NabroClientLogGuiIgnored(const char* format, ...) __attribute__((format(printf, 1, 2)));
void NabroClientPrint(const char* text);
void NabroClientPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Feature switches ----
// Kept for the process; the next start hands them to the core. Always true.
bool NabroClientSetFeatureSwitches(const NabroClientFeatureSwitches* switches);

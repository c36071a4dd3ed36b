#pragma once
// The file listener: an SDK log listener that writes every record it takes as one line into a log
// file named by the date and time of its opening, starts a new file when the file grows past the
// size limit, and deletes the oldest files of its name so that a fixed number stays.
//
// Files: directory + prefix + "YYYYMMDD_HHMMSS" (local time of the opening) + ".log". A name that
// an earlier file already holds (two openings within one second) gets "_000001", "_000002", ...
// before ".log": the earlier file is kept, and names still sort oldest first. A rotated file ends
// with "### MOVED TO NEW LOG ###", the last file with "### END ###" (neither with a newline).
//
// Threads: the SDK log calls the listener's callback under its own lock, one record at a time; the
// accessors may be called from any other thread. The stream and the file name are guarded by the
// listener's own mutex, the size limit is atomic.
//
// Log line, verbose form (time is month, day and time with milliseconds, in local time):
//   SENT, RCVD, ENTER, LEAVE: "%s %-5s %-13s [ %s, %s, %s:%d ] %s\n" (time, level, category,
//     thread, function, file, line, message); on the console without the blank before "]";
//   other levels: "%s %-5s %-13s %-56s [ %s, %s, %s:%d ]\n" (time, level, category, message,
//     thread, function, file, line).
// Non-verbose form: the message and a newline, nothing for an empty message.

#include <stdint.h>
#include <stdio.h>

#include <atomic>

#include "RuxAllocator.h"
#include "RuxLog.h"
#include "RuxMutex.h"
#include "RuxTime.h"

#define APP_FILE_LOG_LISTENER_NAME_SIZE 2563
#define APP_FILE_LOG_LISTENER_DEFAULT_MAX_FILES 5

struct AppFileLogListener
{
    RuxLogListener listener;         // callback: the file callback; data: this object
    FILE* file;                      // null when the last opening failed: records are dropped
    int64_t position;                // bytes written to the current file
    std::atomic<int32_t> sizeLimit;  // bytes; negative: never rotate
    int32_t initialSizeLimit;
    RuxAllocator* allocator;
    RuxPlainMutex lock;  // file, currentFileName and the suffix memo
    const char* prefix;  // the caller's text; must outlive the listener
    char directory[APP_FILE_LOG_LISTENER_NAME_SIZE];
    char currentFileName[APP_FILE_LOG_LISTENER_NAME_SIZE];
    char lastBaseName[APP_FILE_LOG_LISTENER_NAME_SIZE];  // the last name built without a suffix
    uint32_t lastSuffix;                                 // the last suffix used for lastBaseName
};

// Constructs the SDK listener (verbose, empty selection) and opens the first file after the
// clean-up; null when either fails (nothing stays constructed). directory is expected to end with
// "/"; the empty text means the working directory.
AppFileLogListener* AppFileLogListenerConstruct(AppFileLogListener* fileListener,
                                                const char* directory, const char* prefix,
                                                int32_t sizeLimit, RuxAllocator* allocator);
// Writes "### END ###", closes the file and destroys the SDK listener. Remove the listener from
// the log first.
void AppFileLogListenerDestruct(AppFileLogListener* fileListener);
RuxLogListener* AppFileLogListenerGetListener(AppFileLogListener* fileListener);

int32_t AppFileLogListenerGetSizeLimit(AppFileLogListener* fileListener);
void AppFileLogListenerSetSizeLimit(AppFileLogListener* fileListener, int32_t sizeLimit);
// Copy the current file name (directory included) or the directory into a buffer of size bytes.
void AppFileLogListenerGetCurrentFileName(AppFileLogListener* fileListener, char* buffer,
                                          size_t size);
void AppFileLogListenerGetDirectory(AppFileLogListener* fileListener, char* buffer, size_t size);

// The number of log files kept, for every later opening (initially 5; 0 keeps only the new one).
// A negative count is refused (false) and the kept number stays.
bool AppFileLogListenerSetMaxLogFiles(int32_t count);
int32_t AppFileLogListenerGetMaxLogFiles(void);

// Deletes the oldest files of the directory whose names begin with prefix (but not with prefix
// followed by "S"), so that count - 1 remain (all when count is 0 or negative). Failures are
// printed on the console; answers whether everything succeeded.
bool AppFileLogListenerLogFilesCleanup(const char* directory, const char* prefix, int32_t count,
                                       RuxAllocator* allocator);

// Builds directory + prefix + the local time of wallTime as "YYYYMMDD_HHMMSS" + ".log" into a
// buffer of APP_FILE_LOG_LISTENER_NAME_SIZE; false (printed on the console) on a calendar error or
// a name that does not fit. The public form takes the current wall time.
bool AppFileLogListenerCreateFileName(char* buffer, const char* directory, const char* prefix);
bool AppFileLogListenerCreateFileName_(char* buffer, const char* directory, const char* prefix,
                                       RuxTime wallTime);

// Writes one record as a log line (the forms above) to a stream; console selects the console form
// of the SENT, RCVD, ENTER and LEAVE lines. Answers the bytes written (negative on a stream error).
int AppLogWriteLine(FILE* stream, const RuxLogRecord* record, bool verbose, bool console);
// "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "SENT", "RCVD", "ENTER", "LEAVE"; "" otherwise.
const char* AppLogLevelName(uint32_t level);

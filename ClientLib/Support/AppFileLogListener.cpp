/*
 * Writes log records to a file and moves on to a new one when the size limit is passed. The
 * listener's callback formats a record, adds the written length to a running position and, above
 * the limit, closes the file and opens the next. Each opening, the first one in the constructor
 * included, deletes the oldest files, derives a name from the wall clock and makes it unique. The
 * listener's lock covers the stream, position and current name; the number of files to keep is
 * shared by all listeners of the process.
 */
#include "AppFileLogListener.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AppConsole.h"
#include "RuxStdCLib.h"

namespace
{
// Read at each opening, so a changed count takes effect with the next file and not at once.
std::atomic<int32_t> g_maxLogFiles{APP_FILE_LOG_LISTENER_DEFAULT_MAX_FILES};

const char kMovedMarker[] = "### MOVED TO NEW LOG ###";
const char kEndMarker[] = "### END ###";

const char* OrText(const char* text, const char* fallback)
{
    return text != nullptr ? text : fallback;
}

// lstat does not follow links, so a dangling link also counts as a taken name.
bool Exists(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

// A name already on disk gets the next free suffix; the memo keeps a burst of rotations within
// one second from probing every earlier suffix again. Within the second of the last opening the
// suffix only grows: the clean-up may have deleted the earlier files of that second, and a file
// given the bare name again would sort before them as the oldest and be the next one deleted.
bool MakeUnique(AppFileLogListener* fl, char* name)
{
    if (strcmp(name, fl->lastBaseName) != 0)
    {
        RuxStrLCpy(fl->lastBaseName, name, sizeof(fl->lastBaseName));
        fl->lastSuffix = 0;
        if (!Exists(name))
            return true;
    }
    // The stem is copied because name is both the source and the output buffer. A second file
    // within one second turns "x20240307_090502.log" into "x20240307_090502_000001.log". It sorts
    // after the bare name, since '.' comes before '_', and the zero padding keeps later suffixes
    // in order for the clean-up.
    const size_t stem = strlen(name) - strlen(".log");
    const std::string base(name, stem);
    // Suffix 0 stands for the bare name, so the loop gives up when the counter wraps round to it.
    for (uint32_t suffix = fl->lastSuffix + 1; suffix != 0; ++suffix)
    {
        const size_t n =
            RuxSNPrintf(name, APP_FILE_LOG_LISTENER_NAME_SIZE, "%s_%06u.log", base.c_str(), suffix);
        if (n >= APP_FILE_LOG_LISTENER_NAME_SIZE)
        {
            AppConsolePuts("CreateFileName(): RuxSNPrintf() filename too long!\n");
            return false;
        }
        if (!Exists(name))
        {
            fl->lastSuffix = suffix;
            return true;
        }
    }
    return false;
}

// Clean-up, name and stream; the caller holds the listener's lock.
bool OpenLogFile(AppFileLogListener* fl)
{
    // Runs before the new name is chosen, so that the new file is not among those counted. The
    // result is ignored: a failed clean-up does not keep the log from opening.
    AppFileLogListenerLogFilesCleanup(fl->directory, fl->prefix, g_maxLogFiles.load(),
                                      fl->allocator);
    char name[APP_FILE_LOG_LISTENER_NAME_SIZE];
    if (!AppFileLogListenerCreateFileName(name, fl->directory, fl->prefix) || !MakeUnique(fl, name))
        return false;
    RuxStrLCpy(fl->currentFileName, name, sizeof(fl->currentFileName));
    fl->position = 0;
    // Only the user reads the log: it names the user, the portal, rooms and participants.
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    // On success the stream owns the descriptor and fclose closes it; on failure it must be closed
    // by hand.
    fl->file = fdopen(fd, "w");
    if (fl->file == nullptr)
        close(fd);
    return fl->file != nullptr;
}

// The lock is held from the write to the end of a rotation, so records of different threads do not
// mix and no record meets a closed stream.
void FileCallback(RuxLogListener* listener, const RuxLogRecord* record)
{
    auto* fl = static_cast<AppFileLogListener*>(RuxLogListenerGetData(listener));
    RuxPlainMutexGuard guard(&fl->lock);
    // The state after a rotation that could not open its next file: records are dropped from then
    // on.
    if (fl->file == nullptr)
        return;
    const int written =
        AppLogWriteLine(fl->file, record, RuxLogListenerGetVerbose(listener), false);
    // Hands each record to the system at once, so lines already logged outlive a crash of the
    // process.
    fflush(fl->file);
    // The position is counted rather than asked of the stream: ftell costs a system call per line.
    if (written > 0)
        fl->position += written;
    // A negative limit turns rotation off. The check follows the write, so a record is never split
    // and a file may pass the limit by its last record: with limit 1000, a line that ends at 1000
    // stays, and one that ends at 1050 starts a new file.
    const int32_t limit = fl->sizeLimit.load(std::memory_order_relaxed);
    if (limit < 0 || fl->position <= limit)
        return;
    fputs(kMovedMarker, fl->file);
    fclose(fl->file);
    // Cleared before reopening, because OpenLogFile can return early without touching this field
    // and would leave a closed stream in it.
    fl->file = nullptr;
    if (OpenLogFile(fl))
        fseek(fl->file, 0, SEEK_SET);
}

struct LineTime
{
    char text[RUX_GREGORIAN_TIME_FORMAT_SIZE];
    const char* MonthOnward() const { return text + 5; }  // without "YYYY-"
};

// The calendar conversion (which takes the C library's time zone lock) is made once per second
// and thread; only the milliseconds change within the second.
void FormatTime(RuxTime wallTime, LineTime* out)
{
    // The time is in nanoseconds: 5123456789 is second 5 and millisecond 123. The cache is per
    // thread and needs no lock.
    thread_local RuxTime cachedSecond = -1;
    thread_local char cachedText[RUX_GREGORIAN_TIME_FORMAT_SIZE];
    const RuxTime second = wallTime / 1000000000;
    const int milliseconds = static_cast<int>((wallTime % 1000000000) / 1000000);
    if (second != cachedSecond)
    {
        RuxGregorianTime calendar;
        if (RuxGregorianTimeConstruct(&calendar, second * 1000000000) == nullptr ||
            RuxGregorianTimeFormat(&calendar, cachedText, sizeof(cachedText)) == nullptr)
        {
            RuxStrLCpy(out->text, "0000-00-00 00:00:00.000", sizeof(out->text));
            return;
        }
        // Set only once both calls have succeeded, so a second that failed to convert is tried
        // again at the next record.
        cachedSecond = second;
    }
    memcpy(out->text, cachedText, sizeof(out->text));
    // "YYYY-MM-DD hh:mm:ss." is 20 characters; the milliseconds follow.
    RuxSNPrintf(out->text + 20, sizeof(out->text) - 20, "%03d", milliseconds);
}
}  // namespace

// The level is the index into the table; a value beyond its end gives an empty name.
const char* AppLogLevelName(uint32_t level)
{
    static const char* const kNames[] = {"FATAL", "ERROR", "WARN",  "INFO", "DEBUG",
                                         "SENT",  "RCVD",  "ENTER", "LEAVE"};
    return level < sizeof(kNames) / sizeof(kNames[0]) ? kNames[level] : "";
}

// Returns what fprintf returns, the number of bytes written or a negative value on error;
// FileCallback counts the file's size from it.
int AppLogWriteLine(FILE* stream, const RuxLogRecord* record, bool verbose, bool console)
{
    const char* message = OrText(record->message, "");
    // A record is one line: a message that ends with its own line break (as some callers'
    // texts do) would otherwise put the record's place on a line of its own.
    int length = static_cast<int>(strlen(message));
    while (length > 0 && (message[length - 1] == '\n' || message[length - 1] == '\r')) --length;
    // Without verbose only the message is written, and an empty one leaves no line at all.
    if (!verbose)
        return length > 0 ? fprintf(stream, "%.*s\n", length, message) : 0;
    LineTime time;
    FormatTime(record->time, &time);
    const char* level = AppLogLevelName(record->level);
    const char* category = OrText(RuxLogGetCategoryName(record->category), "");
    const char* thread = OrText(record->threadName, "");
    const char* function = OrText(record->function, "<unknown func>");
    const char* file = OrText(record->file, "<unknown file>");
    // The sent, received, enter and leave levels put the place before the message. The others put
    // it after, with the message padded to 56 characters so that the places line up; a longer
    // message is not cut but pushes its place to the right.
    switch (record->level)
    {
        case RUX_LOG_SENT:
        case RUX_LOG_RECEIVED:
        case RUX_LOG_ENTER:
        case RUX_LOG_LEAVE:
            return fprintf(stream,
                           console ? "%s %-5s %-13s [ %s, %s, %s:%d] %.*s\n"
                                   : "%s %-5s %-13s [ %s, %s, %s:%d ] %.*s\n",
                           time.MonthOnward(), level, category, thread, function, file,
                           record->line, length, message);
        default:
            return fprintf(stream, "%s %-5s %-13s %-56.*s [ %s, %s, %s:%d ]\n", time.MonthOnward(),
                           level, category, length, message, thread, function, file, record->line);
    }
}

// The fields run from year to second, each zero-padded, so sorting names as text sorts them by
// age; the clean-up depends on this. 2024-03-07 09:05:02 with prefix "app" gives
// "app20240307_090502.log". The directory is put in front unchanged and must bring its own "/".
// The buffer must hold APP_FILE_LOG_LISTENER_NAME_SIZE bytes.
bool AppFileLogListenerCreateFileName_(char* buffer, const char* directory, const char* prefix,
                                       RuxTime wallTime)
{
    RuxGregorianTime calendar;
    if (RuxGregorianTimeConstruct(&calendar, wallTime) == nullptr)
    {
        AppConsolePuts("CreateFileName(): RuxGregorianTimeConstruct() returned error!\n");
        return false;
    }
    const size_t n =
        RuxSNPrintf(buffer, APP_FILE_LOG_LISTENER_NAME_SIZE, "%s%s%04d%02d%02d_%02d%02d%02d.log",
                    OrText(directory, ""), OrText(prefix, ""), RuxGregorianTimeGetYear(&calendar),
                    RuxGregorianTimeGetMonth(&calendar), RuxGregorianTimeGetDay(&calendar),
                    RuxGregorianTimeGetHour(&calendar), RuxGregorianTimeGetMinute(&calendar),
                    RuxGregorianTimeGetSecond(&calendar));
    if (n >= APP_FILE_LOG_LISTENER_NAME_SIZE)
    {
        AppConsolePuts("CreateFileName(): RuxSNPrintf() filename too long!\n");
        return false;
    }
    return true;
}

bool AppFileLogListenerCreateFileName(char* buffer, const char* directory, const char* prefix)
{
    return AppFileLogListenerCreateFileName_(buffer, directory, prefix,
                                             RuxTimeGetCurrentWallTime());
}

// Makes room for one more file: after it at most count - 1 matching entries are left, so the file
// opened next brings the total to count.
bool AppFileLogListenerLogFilesCleanup(const char* directory, const char* prefix, int32_t count,
                                       RuxAllocator* /*allocator*/)
{
    std::string dir = OrText(directory, "");
    DIR* listing = dir.empty() ? nullptr : opendir(dir.c_str());
    if (listing == nullptr)
    {
        AppConsolePuts(
            "Error in AppFileLogListenerLogFilesCleanup(): getFileList() returned RUX_FALSE\n");
        return false;
    }
    if (dir.back() != '/')
        dir += '/';
    const std::string ours = OrText(prefix, "");
    // Entries whose name goes on with "S" after the prefix are neither counted nor deleted. Log
    // names go on with the year there, so they are not spared by this. Beyond the prefix nothing
    // is checked, neither date nor extension.
    const std::string spared = ours + "S";
    std::vector<std::string> paths;
    while (const dirent* entry = readdir(listing))
    {
        const char* name = entry->d_name;
        if (strncmp(name, ours.c_str(), ours.size()) == 0 &&
            strncmp(name, spared.c_str(), spared.size()) != 0)
            paths.push_back(dir + name);
    }
    closedir(listing);

    // A negative count (the setter refuses one, a caller here may not) keeps nothing, like 0; the
    // files deleted are never more than the files listed.
    const int64_t entries = static_cast<int64_t>(paths.size());
    // With count 5, seven entries give 7 - 5 + 1 = 3 deletions and four stay; three entries give
    // -1 and nothing is deleted. A count of 1 deletes all of them.
    const int64_t toDelete = count <= 0 ? entries : std::min(entries, entries - count + 1);
    if (toDelete <= 0)
        return true;
    // readdir returns entries in no useful order; after sorting, the oldest names come first and
    // are the ones deleted.
    std::sort(paths.begin(), paths.end());
    for (int64_t i = 0; i < toDelete; ++i)
    {
        // The first failure ends the clean-up; files deleted before it stay deleted.
        if (unlink(paths[static_cast<size_t>(i)].c_str()) != 0)
        {
            AppConsolePuts(
                "Error in AppFileLogListenerLogFilesCleanup(): deleteFile() returned RUX_FALSE\n");
            return false;
        }
    }
    return true;
}

// Returns fl only when the first log file is open. Each failure undoes the steps done so far in
// reverse order, so after nullptr the caller has nothing to destruct.
AppFileLogListener* AppFileLogListenerConstruct(AppFileLogListener* fl, const char* directory,
                                                const char* prefix, int32_t sizeLimit,
                                                RuxAllocator* allocator)
{
    if (fl == nullptr || allocator == nullptr)
        return nullptr;
    if (RuxLogListenerConstruct(&fl->listener, FileCallback, fl, allocator) == nullptr)
        return nullptr;
    if (RuxPlainMutexConstruct(&fl->lock) == nullptr)
    {
        RuxLogListenerDestruct(&fl->listener);
        return nullptr;
    }
    fl->file = nullptr;
    // Built in place, so the caller's storage need not hold a constructed atomic beforehand.
    new (&fl->sizeLimit) std::atomic<int32_t>(sizeLimit);
    fl->initialSizeLimit = sizeLimit;
    fl->allocator = allocator;
    // Only the pointer is kept, and every rotation reads it again, so the prefix text must outlive
    // the listener. The directory is copied.
    fl->prefix = OrText(prefix, "");
    RuxStrLCpy(fl->directory, OrText(directory, ""), sizeof(fl->directory));
    fl->currentFileName[0] = '\0';
    fl->lastBaseName[0] = '\0';
    fl->lastSuffix = 0;
    bool opened;
    {
        // OpenLogFile expects its caller to hold the lock.
        RuxPlainMutexGuard guard(&fl->lock);
        opened = OpenLogFile(fl);
    }
    if (!opened)
    {
        RuxPlainMutexDestruct(&fl->lock);
        RuxLogListenerDestruct(&fl->listener);
        return nullptr;
    }
    return fl;
}

void AppFileLogListenerDestruct(AppFileLogListener* fl)
{
    if (fl == nullptr)
        return;
    {
        // The guard has its own block so that the mutex is released before it is destroyed below.
        RuxPlainMutexGuard guard(&fl->lock);
        if (fl->file != nullptr)
        {
            fputs(kEndMarker, fl->file);
            fclose(fl->file);
            fl->file = nullptr;
        }
    }
    RuxPlainMutexDestruct(&fl->lock);
    RuxLogListenerDestruct(&fl->listener);
}

RuxLogListener* AppFileLogListenerGetListener(AppFileLogListener* fl)
{
    return &fl->listener;
}

int32_t AppFileLogListenerGetSizeLimit(AppFileLogListener* fl)
{
    return fl->sizeLimit.load(std::memory_order_relaxed);
}

void AppFileLogListenerSetSizeLimit(AppFileLogListener* fl, int32_t sizeLimit)
{
    fl->sizeLimit.store(sizeLimit, std::memory_order_relaxed);
}

void AppFileLogListenerGetCurrentFileName(AppFileLogListener* fl, char* buffer, size_t size)
{
    // A rotation rewrites the name under this lock; without it a caller could copy a half-written
    // one.
    RuxPlainMutexGuard guard(&fl->lock);
    RuxStrLCpy(buffer, fl->currentFileName, size);
}

void AppFileLogListenerGetDirectory(AppFileLogListener* fl, char* buffer, size_t size)
{
    // Needs no lock: the directory is written once, in the constructor.
    RuxStrLCpy(buffer, fl->directory, size);
}

bool AppFileLogListenerSetMaxLogFiles(int32_t count)
{
    // Zero is accepted and makes every opening delete all earlier files that match.
    if (count < 0)
        return false;
    g_maxLogFiles.store(count);
    return true;
}

int32_t AppFileLogListenerGetMaxLogFiles(void)
{
    return g_maxLogFiles.load();
}

#pragma once
// The process-wide categorised log.
//
// Modules register a named category at initialisation and hand records (level, category, source
// file, line, function, message) to the log. The log writes nothing itself: it delivers each record
// to every added listener whose selection takes that level for that category; listeners decide how
// records are written (RuxLogRecordFormat is the runtime's own formatter). With no listener added
// every log call returns at once, so logging before initialisation does nothing.
//
// Threads: any thread may log and may change a listener's selection. One recursive mutex guards the
// categories, the listeners and every selection set; listener callbacks run with it held, one
// record at a time (so a callback may log, but must not block on a thread that is waiting to log).
//
// Cost of a disabled record: the log keeps, per level, the union of all listeners' category sets as
// 512-bit words in static storage that never moves, written with relaxed atomic stores under the
// mutex. RuxLogIsEnabled_ and the RUX_LOG / RUX_LOG_TEXT macros test that one bit with a relaxed
// load before anything else (no lock, no call, no formatting). A record may be dropped while a
// selection changes at that very moment; it is never delivered to a listener that does not take it.
//
// Category names and descriptions are stored as the pointers given at registration: pass texts that
// live as long as the process (string constants).

#include <atomic>
#include <cstdarg>

#include "RuxAllocator.h"
#include "RuxBitset.h"
#include "RuxTime.h"
#include "RuxTypes.h"
#include "RuxValueOps.h"

struct RuxString;

typedef int32_t RuxLogCategory;  // dense ids 0..511; -1 means failure or no category

enum RuxLogLevel : uint32_t
{
    RUX_LOG_FATAL = 0,
    RUX_LOG_ERROR = 1,
    RUX_LOG_WARNING = 2,
    RUX_LOG_INFO = 3,
    RUX_LOG_DEBUG = 4,
    RUX_LOG_SENT = 5,
    RUX_LOG_RECEIVED = 6,
    RUX_LOG_ENTER = 7,
    RUX_LOG_LEAVE = 8,
};
#define RUX_LOG_NUM_LEVELS 9
#define RUX_LOG_MAX_CATEGORIES 512

// Level set: bit n stands for level n (only bits 0-8 carry meaning). Changed with the 64-bit mask
// operations of RuxUint64.h.
typedef uint64_t RuxLogLevelSet;
#define RUX_LOG_LEVEL_BIT(level) (static_cast<RuxLogLevelSet>(1) << (level))
#define RUX_LOG_ALL_LEVELS static_cast<RuxLogLevelSet>(0x1FF)

// ---- Module ----
// Reference counted. The first call builds the log state and registers "RuxUnknown"
// (id 0), which receives every record whose category is not registered. The last uninitialisation
// destroys the state; listeners must have been removed by then. A rebuilt log starts again at id 0.
bool RuxLogInitialize(void);
void RuxLogUninitialize(void);

// ---- Levels ----
// "FATAL", "ERROR", "WARNING", "INFO", "DEBUG", "SENT", "RECEIVED", "ENTER", "LEAVE"; null
// otherwise.
const char* RuxLogLevelGetName(uint32_t level);
// Case-insensitive exact match against the nine names; 9 when none matches.
uint32_t RuxLogLevelFromName(const char* name);
// level when below 9, else 9.
uint32_t RuxLogLevelClamp(uint32_t level);

// ---- Categories ----
// Answers the existing id for a known name (case-sensitive; the description is not changed), a new
// id, or -1 when 512 categories exist or the log is not initialised.
RuxLogCategory RuxLogRegisterCategory(const char* name, const char* description);
RuxLogCategory RuxLogRegisterCategoryName(const char* name);  // empty description
// Null when the id is not registered. Lock-free: entries are only appended into fixed storage.
const char* RuxLogGetCategoryName(RuxLogCategory category);
const char* RuxLogGetCategoryDescription(RuxLogCategory category);
int32_t RuxLogGetNumCategories(void);
// Exact (case-sensitive) name; -1 when none.
RuxLogCategory RuxLogGetCategoryByName(const char* name);
// category when registered, else -1.
RuxLogCategory RuxLogCategoryCheck(RuxLogCategory category);

// ---- Logging ----
// Delivers one record. level must be below 9 while listeners exist (asserted).
void RuxLogDo_(uint32_t level, RuxLogCategory category, const char* file, int32_t line,
               const char* function, const char* message);
// The printf variant: formats (into 1024 bytes) only when some listener takes the level and
// category; a text cut to 1023 characters is followed by the WARNING "Formatted log message
// truncated" in the same category.
void RuxLogDoFormatted_(uint32_t level, RuxLogCategory category, const char* file, int32_t line,
                        const char* function, const char* format, ...)
    __attribute__((format(printf, 6, 7)));
void RuxLogDoFormattedV_(uint32_t level, RuxLogCategory category, const char* file, int32_t line,
                         const char* function, const char* format, va_list arguments)
    __attribute__((format(printf, 6, 0)));
// Whether any listener takes this level (below 9) for this category: one unlocked bit test, then,
// only when the bit is set, the same test under the mutex.
bool RuxLogIsEnabled_(uint32_t level, RuxLogCategory category);
// As RuxLogIsEnabled_, but false for ENTER, LEAVE and above without looking. Call it before
// building message texts that cost work.
bool RuxLogIsEnabled(uint32_t level, RuxLogCategory category);

namespace rux::detail
{
inline constexpr uint32_t kLogWordsPerSet = RUX_LOG_MAX_CATEGORIES / 64;
// Per level, the union over all added listeners of their category sets. Written under the log
// mutex with relaxed stores, read without it.
extern std::atomic<uint64_t> g_logUnionWords[RUX_LOG_NUM_LEVELS][kLogWordsPerSet];

// The unlocked fast path: false for a level of 9 or more and for ids outside 0..511.
inline bool LogUnionTest(uint32_t level, RuxLogCategory category)
{
    const uint32_t bit = static_cast<uint32_t>(category);
    if (level >= RUX_LOG_NUM_LEVELS || bit >= RUX_LOG_MAX_CATEGORIES)
        return false;
    return (g_logUnionWords[level][bit / 64].load(std::memory_order_relaxed) >> (bit % 64)) & 1;
}
}  // namespace rux::detail

// Logs a formatted message with the caller's module path, line and function. A disabled level or
// category costs one relaxed load; level and category are evaluated twice when enabled.
#define RUX_LOG(level, category, ...)                                                   \
    (::rux::detail::LogUnionTest((level), (category))                                   \
         ? RuxLogDoFormatted_((level), (category), RUX_SOURCE_PATH, __LINE__, __func__, \
                              __VA_ARGS__)                                              \
         : (void)0)
// Logs a fixed text.
#define RUX_LOG_TEXT(level, category, message)                                            \
    (::rux::detail::LogUnionTest((level), (category))                                     \
         ? RuxLogDo_((level), (category), RUX_SOURCE_PATH, __LINE__, __func__, (message)) \
         : (void)0)

// ---- Rate-limited records ----
// For a condition that a peer, the network or a per-frame path can repeat at any rate: the first
// occurrence is logged, later ones within the interval are only counted, and the first occurrence
// after the interval is logged with " (N more since the last report)" appended, N being the
// occurrences folded in between. One RuxLogRateLimit per call site (RUX_LOG_LIMITED keeps a static
// one). Any thread may use the same state; the counters are relaxed atomics, so under contention an
// occurrence may be counted into the next report, never lost. Time is the monotonic clock (the
// test clock where one is installed); a clock that stands before the last report (a test clock
// set back) counts as a new start and logs at once.
struct RuxLogRateLimit
{
    // Monotonic time of the last logged occurrence; INT64_MIN before the first.
    std::atomic<RuxTime> lastReport{INT64_MIN};
    std::atomic<uint64_t> folded{0};  // occurrences counted since lastReport
};
#define RUX_LOG_RATE_LIMIT_INTERVAL RuxTimeFromSeconds(1)

// Counts one occurrence: true when it is to be logged, with *folded set to the occurrences folded
// since the last report; false when it was folded.
bool RuxLogRateLimitTake(RuxLogRateLimit* limit, RuxTime interval, uint64_t* folded);
// Forgets the state (the next occurrence logs at once, with no count).
void RuxLogRateLimitReset(RuxLogRateLimit* limit);
// RuxLogDoFormatted_ through the limit: nothing is counted while no listener takes the record.
void RuxLogDoLimited_(RuxLogRateLimit* limit, uint32_t level, RuxLogCategory category,
                      const char* file, int32_t line, const char* function, const char* format, ...)
    __attribute__((format(printf, 7, 8)));

// RUX_LOG through the caller's limit (an object's own, so that each object starts afresh; reset it
// with RuxLogRateLimitReset where the object is built without its constructor).
#define RUX_LOG_LIMITED_BY(limit, level, category, ...)                                        \
    (::rux::detail::LogUnionTest((level), (category))                                          \
         ? RuxLogDoLimited_((limit), (level), (category), RUX_SOURCE_PATH, __LINE__, __func__, \
                            __VA_ARGS__)                                                       \
         : (void)0)
// RuxLogDoLimited_ with the caller's interval instead of a second.
void RuxLogDoLimitedEvery_(RuxLogRateLimit* limit, RuxTime interval, uint32_t level,
                           RuxLogCategory category, const char* file, int32_t line,
                           const char* function, const char* format, ...)
    __attribute__((format(printf, 8, 9)));
// RUX_LOG_LIMITED_BY with a longer interval, for a condition that can hold through a whole call
// (a line a second would still be most of a call's log): the first occurrence, then at most one
// record per interval with the count.
#define RUX_LOG_LIMITED_EVERY_BY(limit, interval, level, category, ...)                     \
    (::rux::detail::LogUnionTest((level), (category))                                       \
         ? RuxLogDoLimitedEvery_((limit), (interval), (level), (category), RUX_SOURCE_PATH, \
                                 __LINE__, __func__, __VA_ARGS__)                           \
         : (void)0)
// RUX_LOG with a per-call-site limit of one record a second.
#define RUX_LOG_LIMITED(level, category, ...)                                               \
    do                                                                                      \
    {                                                                                       \
        static RuxLogRateLimit ruxLogLimit_;                                                \
        if (::rux::detail::LogUnionTest((level), (category)))                               \
            RuxLogDoLimited_(&ruxLogLimit_, (level), (category), RUX_SOURCE_PATH, __LINE__, \
                             __func__, __VA_ARGS__);                                        \
    } while (0)

// ---- Records ----
// What a listener receives; valid only during the callback.
struct RuxLogRecord
{
    uint32_t level;           // 0-8
    RuxLogCategory category;  // registered, or the id of "RuxUnknown"
    const char* file;         // source path as given by the caller
    int32_t line;
    const char* function;
    const char* message;
    const char* threadName;  // the SDK thread's name, or "[System thread]"
    RuxTime time;  // wall clock, ns since 1970, microsecond resolution; taken once per call
};

uint32_t RuxLogRecordGetLevel(const RuxLogRecord* record);
RuxLogCategory RuxLogRecordGetCategory(const RuxLogRecord* record);
const char* RuxLogRecordGetFile(const RuxLogRecord* record);
int32_t RuxLogRecordGetLine(const RuxLogRecord* record);
const char* RuxLogRecordGetFunction(const RuxLogRecord* record);
const char* RuxLogRecordGetMessage(const RuxLogRecord* record);
const char* RuxLogRecordGetThreadName(const RuxLogRecord* record);
RuxTime RuxLogRecordGetTime(const RuxLogRecord* record);

// printf-like sink of RuxLogRecordFormat.
typedef void (*RuxLogRecordWriter)(void* writerData, const char* format, ...);
// Without header: "%s\n" with the message when it is not empty, else nothing. With header, the
// local time "YYYY-MM-DD hh:mm:ss.mmm" and then, compact:
//   "time|LEVEL   |category       |thread         |message\n" (the function for ENTER and LEAVE)
// or verbose: "time: LEVEL: category: thread[: file:line][: function][: message]\n".
void RuxLogRecordFormat(const RuxLogRecord* record, bool withHeader, bool compact,
                        RuxLogRecordWriter writer, void* writerData);

// ---- Category references (sorting categories by name) ----
struct RuxLogCategoryRef
{
    const char* name;
    RuxLogCategory id;
};
RuxLogCategoryRef* RuxLogCategoryRefConstruct(RuxLogCategoryRef* ref, const char* name,
                                              RuxLogCategory id);
RuxLogCategoryRef* RuxLogCategoryRefConstructCopy(RuxLogCategoryRef* ref,
                                                  const RuxLogCategoryRef* other);
RuxLogCategoryRef* RuxLogCategoryRefAssign(RuxLogCategoryRef* ref, const RuxLogCategoryRef* other);
void RuxLogCategoryRefDestruct(RuxLogCategoryRef* ref);
// Equal and Less compare the names without case.
bool RuxLogCategoryRefEqual(const RuxLogCategoryRef* a, const RuxLogCategoryRef* b);
bool RuxLogCategoryRefLess(const RuxLogCategoryRef* a, const RuxLogCategoryRef* b);
bool RuxLogCategoryRefSwap(RuxLogCategoryRef* a, RuxLogCategoryRef* b);
RUX_VALUE_OPS(RuxLogCategoryRef);

// ---- Listeners ----
// A callback with a per-level selection of categories. Owned by its creator, who constructs it,
// configures it, adds it, may reconfigure it while added (from any thread), removes it and then
// destructs it; it must be removed before the log is uninitialised for the last time. Every
// operation below except Construct, Destruct and the verbose/data accessors needs the log to be
// initialised and runs under the log mutex; each change recomputes the log's union sets.
struct RuxLogListener;
// Called for every record the listener takes, under the log mutex. May log, may change selections.
typedef void (*RuxLogListenerCallback)(RuxLogListener* listener, const RuxLogRecord* record);

struct RuxLogListener
{
    RuxLogListenerCallback callback;
    RuxBitset levels[RUX_LOG_NUM_LEVELS];  // levels[n]: the categories taken at level n
    RuxLogLevelSet levelMask;              // bit n set when levels[n] is not empty
    RuxBitset categories;                  // union of levels[0..8]
    // True at construction; meaning is the writer's. Atomic: a settings thread sets it while the
    // callback reads it under the log mutex (relaxed: it orders nothing else).
    std::atomic<bool> verbose;
    void* data;  // the creator's
};

// Nine empty category sets, empty summaries, verbose true; null on failure.
RuxLogListener* RuxLogListenerConstruct(RuxLogListener* listener, RuxLogListenerCallback callback,
                                        void* data, RuxAllocator* allocator);
void RuxLogListenerDestruct(RuxLogListener* listener);
bool RuxLogListenerGetVerbose(const RuxLogListener* listener);
void RuxLogListenerSetVerbose(RuxLogListener* listener, bool verbose);
void* RuxLogListenerGetData(const RuxLogListener* listener);

// Appends to the log's list (no duplicate check); false when the list cannot grow.
bool RuxLogAddListener(RuxLogListener* listener);
// Removes the first entry equal to the pointer; false when it was not in the list.
bool RuxLogRemoveListener(RuxLogListener* listener);

// Queries.
bool RuxLogListenerIsEnabled(RuxLogListener* listener, uint32_t level, RuxLogCategory category);
RuxLogLevelSet RuxLogListenerGetLevels(RuxLogListener* listener);
// Copies levels[level] into out (empties out and answers true for a level above 8).
bool RuxLogListenerGetCategoriesForLevel(RuxLogListener* listener, uint32_t level, RuxBitset* out);
RuxLogLevelSet RuxLogListenerGetLevelsForCategory(RuxLogListener* listener,
                                                  RuxLogCategory category);
bool RuxLogListenerGetCategories(RuxLogListener* listener, RuxBitset* out);

// Changes; false for a level above 8, an unregistered category, a category set that is not uniform
// outside the registered categories (ids 0-511 not registered must be all in or all out), a level
// set whose bits above 8 are mixed, or an allocation failure.
bool RuxLogListenerSetCategoryLevel(RuxLogListener* listener, uint32_t level,
                                    RuxLogCategory category, bool enable);
bool RuxLogListenerSetCategoriesForLevel(RuxLogListener* listener, const RuxBitset* categories,
                                         uint32_t level);
bool RuxLogListenerAddCategoriesForLevel(RuxLogListener* listener, const RuxBitset* categories,
                                         uint32_t level);
bool RuxLogListenerRemoveCategoriesForLevel(RuxLogListener* listener, const RuxBitset* categories,
                                            uint32_t level);
bool RuxLogListenerSetLevelsForCategory(RuxLogListener* listener, RuxLogLevelSet levels,
                                        RuxLogCategory category);
bool RuxLogListenerAddLevelsForCategory(RuxLogListener* listener, RuxLogLevelSet levels,
                                        RuxLogCategory category);
bool RuxLogListenerRemoveLevelsForCategory(RuxLogListener* listener, RuxLogLevelSet levels,
                                           RuxLogCategory category);
bool RuxLogListenerClear(RuxLogListener* listener);

// The selection language: tokens separated by space, tab or comma, each
//   [prefixes] level [@ category]
// prefixes: "!" or "-" remove, "=" exactly this level, "+" keep the current selection;
// level: a level name in any case ("info" stands for INFO and the more severe levels; "=info" for
// INFO alone; "sent" and "enter" stand for SENT+RECEIVED and ENTER+LEAVE), "*" or "all" (all
// levels), "none" (all levels, removed); category: an exact registered name, "*" or "all" (all 512
// ids, also those registered later), "none" (all, removed). Removing "debug" removes DEBUG alone.
// Unless add is set or the first token has "+" or a removal, the first token replaces the
// selection. An unknown word fails the call: before any change when it is in the first token, else
// after the earlier tokens were applied.
bool RuxLogListenerSetLevelsAndCategoriesFromCStr(RuxLogListener* listener, const char* text,
                                                  bool add);
// Prints the selection back in that language ("info", "info debug@RuxMemory", "sent"); writes at
// most size bytes like snprintf and answers the full length without the terminator.
size_t RuxLogListenerGetLevelsAndCategoriesAsCStr(RuxLogListener* listener, char* buffer,
                                                  size_t size);
// Appends the same text to a string; false when the string cannot grow.
bool RuxLogListenerGetLevelsAndCategoriesAsString(RuxLogListener* listener, RuxString* string);

// Log core: levels, the category registry, record delivery, the printf variant and the
// record formatter. Listeners and the selection language are in RuxLogListener.cpp.
#include "RuxLog.h"

#include <cstdlib>
#include <cstring>

#include "RuxAssert.h"
#include "RuxLogInternal.h"
#include "RuxStdCLib.h"
#include "RuxThread.h"

std::atomic<uint64_t> rux::detail::g_logUnionWords[RUX_LOG_NUM_LEVELS]
                                                  [rux::detail::kLogWordsPerSet];

namespace rux::log
{
State g_state;
std::atomic<int32_t> g_numCategories{0};
int32_t g_initCount = 0;
}  // namespace rux::log

using namespace rux::log;

namespace
{
const char* const kLevelNames[RUX_LOG_NUM_LEVELS] = {
    "FATAL", "ERROR", "WARNING", "INFO", "DEBUG", "SENT", "RECEIVED", "ENTER", "LEAVE"};
constexpr size_t kFormatBufferSize = 1024;
constexpr const char* kSystemThreadName = "[System thread]";

// Listeners added (any level, any selection); read without the mutex by RuxLogDo_'s first step.
std::atomic<uint32_t> g_listenerCount{0};
RuxLogCategory g_unknownCategory = -1;

// A record's pass over the listeners present when it started: [next, end) are still to come.
// Callbacks may log (nesting passes) and remove listeners, so removals move every open pass's
// bounds instead of letting the next listener slide under the cursor. Guarded by the log mutex.
struct Delivery
{
    size_t next;
    size_t end;
    Delivery* outer;
};
Delivery* g_deliveries = nullptr;

void* heapAllocate(RuxAllocator*, size_t size)
{
    return std::malloc(size);
}
void heapDeallocate(RuxAllocator*, void* block, size_t)
{
    std::free(block);
}

void clearUnions()
{
    for (auto& level : rux::detail::g_logUnionWords)
        for (auto& word : level) word.store(0, std::memory_order_relaxed);
}

RuxLogCategory registerCategory(const char* name, const char* description)
{
    RuxMutexGuard lock(&g_state.mutex);
    const int32_t count = g_numCategories.load(std::memory_order_relaxed);
    for (int32_t id = 0; id < count; ++id)
        if (std::strcmp(g_state.names[id], name) == 0)
            return id;
    if (count >= RUX_LOG_MAX_CATEGORIES ||
        !RuxBitsetSet(&g_state.registered, static_cast<uint32_t>(count)))
        return -1;
    g_state.names[count] = name;
    g_state.descriptions[count] = description;
    g_numCategories.store(count + 1, std::memory_order_release);
    return count;
}

void destroyState()
{
    clearUnions();
    g_listenerCount.store(0, std::memory_order_relaxed);
    RuxVector_RuxLogListenerPtrDestruct(&g_state.listeners);
    RuxBitsetDestruct(&g_state.allCategories);
    g_numCategories.store(0, std::memory_order_release);
    RuxBitsetDestruct(&g_state.registered);
    RuxMutexDestruct(&g_state.mutex);
    RuxAllocatorDestruct(&g_state.allocator);
    g_unknownCategory = -1;
}

bool buildState()
{
    RuxAllocatorConstruct(&g_state.allocator, heapAllocate, heapDeallocate, RUX_ALLOCATOR_NO_LIMIT,
                          nullptr);
    if (!RuxMutexConstruct(&g_state.mutex))
    {
        RuxAllocatorDestruct(&g_state.allocator);
        return false;
    }
    RuxBitsetConstruct(&g_state.registered, &g_state.allocator);
    RuxBitsetConstruct(&g_state.allCategories, &g_state.allocator);
    RuxVector_RuxLogListenerPtrConstructDefault(&g_state.listeners, &g_state.allocator);
    clearUnions();
    if (!RuxBitsetResize(&g_state.registered, RUX_LOG_MAX_CATEGORIES) ||
        !RuxBitsetSetRange(&g_state.allCategories, 0, RUX_LOG_MAX_CATEGORIES))
    {
        destroyState();
        return false;
    }
    return true;
}

const char* currentThreadName()
{
    RuxThread* thread = RuxThreadGetCurrent();
    return thread ? RuxThreadGetName(thread) : kSystemThreadName;
}

const char* orEmpty(const char* text)
{
    return text ? text : "";
}
bool isPresent(const char* text)
{
    return text && text[0];
}
}  // namespace

void rux::log::RecomputeUnions()
{
    const RuxVector_RuxLogListenerPtr& list = g_state.listeners;
    for (uint32_t level = 0; level < RUX_LOG_NUM_LEVELS; ++level)
    {
        for (uint32_t i = 0; i < rux::detail::kLogWordsPerSet; ++i)
        {
            uint64_t word = 0;
            for (const RuxLogListenerPtr* it = list.begin; it != list.end; ++it)
                word |= RuxBitsetGetWord(&(*it)->levels[level], i);
            rux::detail::g_logUnionWords[level][i].store(word, std::memory_order_relaxed);
        }
    }
}

// ---- Module ----

bool RuxLogInitialize(void)
{
    if (g_initCount == 0)
    {
        if (!buildState())
            return false;
        g_unknownCategory = registerCategory(
            "RuxUnknown", "Log records with an unknown or unregistered log category");
        if (g_unknownCategory == -1)
        {
            destroyState();
            return false;
        }
    }
    ++g_initCount;
    return true;
}

void RuxLogUninitialize(void)
{
    const int32_t initCount = --g_initCount;
    RUX_ASSERT(initCount >= 0);
    if (initCount == 0)
        destroyState();
}

// ---- Levels ----

const char* RuxLogLevelGetName(uint32_t level)
{
    return level < RUX_LOG_NUM_LEVELS ? kLevelNames[level] : nullptr;
}

uint32_t RuxLogLevelFromName(const char* name)
{
    for (uint32_t level = 0; level < RUX_LOG_NUM_LEVELS; ++level)
        if (RuxStrCaseCmp(name, kLevelNames[level]) == 0)
            return level;
    return RUX_LOG_NUM_LEVELS;
}

uint32_t RuxLogLevelClamp(uint32_t level)
{
    return level < RUX_LOG_NUM_LEVELS ? level : RUX_LOG_NUM_LEVELS;
}

// ---- Categories ----

RuxLogCategory RuxLogRegisterCategory(const char* name, const char* description)
{
    if (g_initCount == 0 || !name)
        return -1;
    return registerCategory(name, description ? description : "");
}

RuxLogCategory RuxLogRegisterCategoryName(const char* name)
{
    return RuxLogRegisterCategory(name, "");
}

const char* RuxLogGetCategoryName(RuxLogCategory category)
{
    return IsRegistered(category) ? g_state.names[category] : nullptr;
}

const char* RuxLogGetCategoryDescription(RuxLogCategory category)
{
    return IsRegistered(category) ? g_state.descriptions[category] : nullptr;
}

int32_t RuxLogGetNumCategories(void)
{
    return g_numCategories.load(std::memory_order_acquire);
}

RuxLogCategory RuxLogGetCategoryByName(const char* name)
{
    const int32_t count = g_numCategories.load(std::memory_order_acquire);
    for (int32_t id = 0; id < count; ++id)
        if (std::strcmp(g_state.names[id], name) == 0)
            return id;
    return -1;
}

RuxLogCategory RuxLogCategoryCheck(RuxLogCategory category)
{
    return IsRegistered(category) ? category : -1;
}

// ---- Logging ----

void RuxLogDo_(uint32_t level, RuxLogCategory category, const char* file, int32_t line,
               const char* function, const char* message)
{
    if (g_listenerCount.load(std::memory_order_relaxed) == 0)
        return;
    RUX_ASSERT(level < RUX_LOG_NUM_LEVELS);
    if (!rux::detail::LogUnionTest(level, category))
        return;

    bool replaced = false;
    {
        RuxMutexGuard lock(&g_state.mutex);
        if (!IsRegistered(category))
        {
            category = g_unknownCategory;
            replaced = true;
        }
        RuxLogRecord record{level, category, file, line, function, message, nullptr, 0};
        Delivery delivery{0, RuxVector_RuxLogListenerPtrSize(&g_state.listeners), g_deliveries};
        g_deliveries = &delivery;
        while (delivery.next < delivery.end)
        {
            RuxLogListener* listener =
                *RuxVector_RuxLogListenerPtrAt(&g_state.listeners, delivery.next++);
            if (!RuxBitsetTest(&listener->levels[level], static_cast<uint32_t>(category)))
                continue;
            if (!record.threadName)
            {
                record.threadName = currentThreadName();
                record.time = RuxTimeGetCurrentWallTime();
            }
            listener->callback(listener, &record);
        }
        g_deliveries = delivery.outer;
    }
    if (replaced)
        RuxLogDo_(RUX_LOG_WARNING, g_unknownCategory, file, line, function,
                  "Log called with unknown or uninitialized category");
}

void RuxLogDoFormatted_(uint32_t level, RuxLogCategory category, const char* file, int32_t line,
                        const char* function, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    RuxLogDoFormattedV_(level, category, file, line, function, format, arguments);
    va_end(arguments);
}

void RuxLogDoFormattedV_(uint32_t level, RuxLogCategory category, const char* file, int32_t line,
                         const char* function, const char* format, va_list arguments)
{
    if (!RuxLogIsEnabled_(level, category))
        return;
    char buffer[kFormatBufferSize];
    const size_t length = RuxVSNPrintf(buffer, sizeof buffer, format, arguments);
    RuxLogDo_(level, category, file, line, function, buffer);
    if (length >= sizeof buffer)
        RuxLogDo_(RUX_LOG_WARNING, category, file, line, function,
                  "Formatted log message truncated");
}

bool RuxLogRateLimitTake(RuxLogRateLimit* limit, RuxTime interval, uint64_t* folded)
{
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    RuxTime last = limit->lastReport.load(std::memory_order_relaxed);
    const bool due = last == INT64_MIN || now < last || now - last >= interval;
    // Of threads that find the limit due at once, the one that moves lastReport reports.
    if (!due || !limit->lastReport.compare_exchange_strong(last, now, std::memory_order_relaxed))
    {
        limit->folded.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    *folded = limit->folded.exchange(0, std::memory_order_relaxed);
    return true;
}

void RuxLogRateLimitReset(RuxLogRateLimit* limit)
{
    limit->lastReport.store(INT64_MIN, std::memory_order_relaxed);
    limit->folded.store(0, std::memory_order_relaxed);
}

namespace
{
void DoLimitedV(RuxLogRateLimit* limit, RuxTime interval, uint32_t level, RuxLogCategory category,
                const char* file, int32_t line, const char* function, const char* format,
                va_list arguments)
{
    if (!RuxLogIsEnabled_(level, category))
        return;
    uint64_t folded = 0;
    if (!RuxLogRateLimitTake(limit, interval, &folded))
        return;
    char buffer[kFormatBufferSize];
    size_t length = RuxVSNPrintf(buffer, sizeof buffer, format, arguments);
    if (folded > 0 && length < sizeof buffer)
        length += RuxSNPrintf(buffer + length, sizeof buffer - length,
                              " (%llu more since the last report)",
                              static_cast<unsigned long long>(folded));
    RuxLogDo_(level, category, file, line, function, buffer);
    if (length >= sizeof buffer)
        RuxLogDo_(RUX_LOG_WARNING, category, file, line, function,
                  "Formatted log message truncated");
}
}  // namespace

void RuxLogDoLimited_(RuxLogRateLimit* limit, uint32_t level, RuxLogCategory category,
                      const char* file, int32_t line, const char* function, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    DoLimitedV(limit, RUX_LOG_RATE_LIMIT_INTERVAL, level, category, file, line, function, format,
               arguments);
    va_end(arguments);
}

void RuxLogDoLimitedEvery_(RuxLogRateLimit* limit, RuxTime interval, uint32_t level,
                           RuxLogCategory category, const char* file, int32_t line,
                           const char* function, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    DoLimitedV(limit, interval, level, category, file, line, function, format, arguments);
    va_end(arguments);
}

bool RuxLogIsEnabled_(uint32_t level, RuxLogCategory category)
{
    if (!rux::detail::LogUnionTest(level, category))
        return false;
    RuxMutexGuard lock(&g_state.mutex);
    return rux::detail::LogUnionTest(level, category);
}

bool RuxLogIsEnabled(uint32_t level, RuxLogCategory category)
{
    return level < RUX_LOG_ENTER && RuxLogIsEnabled_(level, category);
}

// ---- Records ----

uint32_t RuxLogRecordGetLevel(const RuxLogRecord* record)
{
    return record->level;
}
RuxLogCategory RuxLogRecordGetCategory(const RuxLogRecord* record)
{
    return record->category;
}
const char* RuxLogRecordGetFile(const RuxLogRecord* record)
{
    return record->file;
}
int32_t RuxLogRecordGetLine(const RuxLogRecord* record)
{
    return record->line;
}
const char* RuxLogRecordGetFunction(const RuxLogRecord* record)
{
    return record->function;
}
const char* RuxLogRecordGetMessage(const RuxLogRecord* record)
{
    return record->message;
}
const char* RuxLogRecordGetThreadName(const RuxLogRecord* record)
{
    return record->threadName;
}
RuxTime RuxLogRecordGetTime(const RuxLogRecord* record)
{
    return record->time;
}

void RuxLogRecordFormat(const RuxLogRecord* record, bool withHeader, bool compact,
                        RuxLogRecordWriter writer, void* writerData)
{
    if (!withHeader)
    {
        if (isPresent(record->message))
            writer(writerData, "%s\n", record->message);
        return;
    }
    char timeText[64] = "";
    RuxGregorianTime calendar;
    if (RuxGregorianTimeConstruct(&calendar, record->time) &&
        !RuxGregorianTimeFormat(&calendar, timeText, sizeof timeText))
        timeText[0] = '\0';
    const char* levelName = orEmpty(RuxLogLevelGetName(record->level));
    const char* categoryName = orEmpty(RuxLogGetCategoryName(record->category));
    const char* threadName = orEmpty(record->threadName);
    if (compact)
    {
        const bool enterOrLeave = record->level == RUX_LOG_ENTER || record->level == RUX_LOG_LEAVE;
        writer(writerData, "%s|%-8s|%-15.15s|%-15.15s|%s\n", timeText, levelName, categoryName,
               threadName, orEmpty(enterOrLeave ? record->function : record->message));
        return;
    }
    writer(writerData, "%s: %s: %s: %s", timeText, levelName, categoryName, threadName);
    if (isPresent(record->file) && record->line != 0)
        writer(writerData, ": %s:%d", record->file, record->line);
    if (isPresent(record->function))
        writer(writerData, ": %s", record->function);
    if (isPresent(record->message))
        writer(writerData, ": %s", record->message);
    writer(writerData, "\n");
}

// ---- Category references ----

RuxLogCategoryRef* RuxLogCategoryRefConstruct(RuxLogCategoryRef* ref, const char* name,
                                              RuxLogCategory id)
{
    ref->name = name;
    ref->id = id;
    return ref;
}

RuxLogCategoryRef* RuxLogCategoryRefConstructCopy(RuxLogCategoryRef* ref,
                                                  const RuxLogCategoryRef* other)
{
    *ref = *other;
    return ref;
}

RuxLogCategoryRef* RuxLogCategoryRefAssign(RuxLogCategoryRef* ref, const RuxLogCategoryRef* other)
{
    *ref = *other;
    return ref;
}

void RuxLogCategoryRefDestruct(RuxLogCategoryRef*) {}

bool RuxLogCategoryRefEqual(const RuxLogCategoryRef* a, const RuxLogCategoryRef* b)
{
    return RuxStrCaseCmp(a->name, b->name) == 0;
}

bool RuxLogCategoryRefLess(const RuxLogCategoryRef* a, const RuxLogCategoryRef* b)
{
    return RuxStrCaseCmp(a->name, b->name) < 0;
}

bool RuxLogCategoryRefSwap(RuxLogCategoryRef* a, RuxLogCategoryRef* b)
{
    const RuxLogCategoryRef t = *a;
    *a = *b;
    *b = t;
    return true;
}

// ---- Listener list ----

bool RuxLogAddListener(RuxLogListener* listener)
{
    RuxMutexGuard lock(&g_state.mutex);
    if (!RuxVector_RuxLogListenerPtrPushBack(&g_state.listeners, &listener))
        return false;
    g_listenerCount.fetch_add(1, std::memory_order_relaxed);
    RecomputeUnions();
    return true;
}

bool RuxLogRemoveListener(RuxLogListener* listener)
{
    RuxMutexGuard lock(&g_state.mutex);
    RuxVector_RuxLogListenerPtr& list = g_state.listeners;
    for (RuxLogListenerPtr* it = list.begin; it != list.end; ++it)
    {
        if (*it != listener)
            continue;
        const size_t index = static_cast<size_t>(it - list.begin);
        RuxVector_RuxLogListenerPtrErase(&list, it);
        for (Delivery* d = g_deliveries; d; d = d->outer)
        {
            if (index < d->next)
                --d->next;
            if (index < d->end)
                --d->end;
        }
        g_listenerCount.fetch_sub(1, std::memory_order_relaxed);
        RecomputeUnions();
        return true;
    }
    return false;
}

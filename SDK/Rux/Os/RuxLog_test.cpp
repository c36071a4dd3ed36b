/*
 * Drives the log through its public calls and compares what comes out: records, printed
 * selections, ids and return values. The fixture starts the log and constructs one listener, whose
 * data pointer leads back to the fixture so that the callback can copy delivered records into a
 * vector. That listener is not on the log's list until a test puts it there. Teardown takes it
 * off, destructs it and shuts the log down, so that the next test meets a new registry. Rate
 * limits run on a virtual clock, and the folding, list-change and keyword tests walk through
 * tables of cases.
 */
#include "RuxLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RuxOs.h"
#include "RuxString.h"
#include "RuxTestClock.h"
#include "RuxThread.h"
#include "RuxUint64.h"

namespace
{
constexpr RuxLogLevelSet L(uint32_t level)
{
    return RUX_LOG_LEVEL_BIT(level);
}
// Single level bits, so that expected sets can be written as unions. kI | kW | kE | kF is 8 + 4 +
// 2 + 1 = 15, the set that "info" selects.
constexpr RuxLogLevelSet kF = L(RUX_LOG_FATAL), kE = L(RUX_LOG_ERROR), kW = L(RUX_LOG_WARNING),
                         kI = L(RUX_LOG_INFO), kD = L(RUX_LOG_DEBUG), kS = L(RUX_LOG_SENT),
                         kR = L(RUX_LOG_RECEIVED), kEn = L(RUX_LOG_ENTER), kLv = L(RUX_LOG_LEAVE);

// The texts are copied into strings, so a test can compare them after the callback has returned,
// however long the record's own texts last.
struct Captured
{
    uint32_t level;
    RuxLogCategory category;
    std::string file;
    int32_t line;
    std::string function;
    std::string message;
    std::string threadName;
    RuxTime time;
};

// Constructed again in each SetUp. The bitsets of the test listeners allocate from it.
RuxAllocator g_heap;
void* heapAllocate(RuxAllocator*, size_t size)
{
    return std::malloc(size);
}
void heapDeallocate(RuxAllocator*, void* block, size_t)
{
    std::free(block);
}

class LogTest : public ::testing::Test
{
protected:
    RuxLogListener listener{};
    std::vector<Captured> records;

    // Static, because the callback is a plain function pointer and the fixture has to be reached
    // through the listener's data. A std::string must not be built from a null pointer, so records
    // that arrive here need a file, function, message and thread name.
    static void capture(RuxLogListener* l, const RuxLogRecord* r)
    {
        auto* self = static_cast<LogTest*>(RuxLogListenerGetData(l));
        self->records.push_back({RuxLogRecordGetLevel(r), RuxLogRecordGetCategory(r),
                                 RuxLogRecordGetFile(r), RuxLogRecordGetLine(r),
                                 RuxLogRecordGetFunction(r), RuxLogRecordGetMessage(r),
                                 RuxLogRecordGetThreadName(r), RuxLogRecordGetTime(r)});
    }

    void SetUp() override
    {
        RuxAllocatorConstruct(&g_heap, heapAllocate, heapDeallocate, RUX_ALLOCATOR_NO_LIMIT,
                              nullptr);
        ASSERT_TRUE(RuxLogInitialize());
        ASSERT_NE(RuxLogListenerConstruct(&listener, capture, this, &g_heap), nullptr);
    }
    void TearDown() override
    {
        // Off the list first, so the log no longer reaches the listener when its sets are
        // destructed. The result is ignored because some tests never add the listener or remove it
        // themselves.
        RuxLogRemoveListener(&listener);
        RuxLogListenerDestruct(&listener);
        RuxLogUninitialize();
        // Zero shows that the log is really gone. A test that initialises the log once more
        // without the matching uninitialise call fails here.
        EXPECT_EQ(RuxLogGetNumCategories(), 0);
    }

    // The selection is made before the listener joins the list, so its first record already meets
    // the wanted selection. A failed ASSERT leaves just this helper, not the calling test.
    void add(const char* selection)
    {
        ASSERT_TRUE(RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener, selection, false))
            << selection;
        ASSERT_TRUE(RuxLogAddListener(&listener));
    }

    std::string printed()
    {
        char buffer[512];
        const size_t length =
            RuxLogListenerGetLevelsAndCategoriesAsCStr(&listener, buffer, sizeof buffer);
        // The returned length is that of the full text even when it was cut. A form of more than
        // 511 characters therefore fails here instead of being compared in part.
        EXPECT_EQ(length, std::strlen(buffer));
        return buffer;
    }
};

// ---- Levels ----

TEST(LogLevels, NamesAndLookups)
{
    // The index is the numeric level, so this table pins the order from FATAL = 0 to LEAVE = 8 on
    // which the level masks rest.
    const char* names[] = {"FATAL", "ERROR",    "WARNING", "INFO", "DEBUG",
                           "SENT",  "RECEIVED", "ENTER",   "LEAVE"};
    for (uint32_t level = 0; level < RUX_LOG_NUM_LEVELS; ++level)
    {
        EXPECT_STREQ(RuxLogLevelGetName(level), names[level]);
        EXPECT_EQ(RuxLogLevelFromName(names[level]), level);
    }
    EXPECT_EQ(RuxLogLevelGetName(9), nullptr);
    EXPECT_EQ(RuxLogLevelFromName("wArNiNg"), RUX_LOG_WARNING);
    // 9 is one past the last level and serves as the answer for "no such level". Abbreviations are
    // not accepted, though case is ignored.
    EXPECT_EQ(RuxLogLevelFromName("warn"), 9u);
    EXPECT_EQ(RuxLogLevelClamp(4), 4u);
    EXPECT_EQ(RuxLogLevelClamp(17), 9u);
}

// ---- Categories ----

TEST_F(LogTest, CategoryRegistry)
{
    // A new log already holds one category, so the first id a test registers is 1.
    EXPECT_EQ(RuxLogGetNumCategories(), 1);
    EXPECT_STREQ(RuxLogGetCategoryName(0), "RuxUnknown");
    EXPECT_STREQ(RuxLogGetCategoryDescription(0),
                 "Log records with an unknown or unregistered log category");

    const RuxLogCategory a = RuxLogRegisterCategory("RuxTestA", "first");
    EXPECT_EQ(a, 1);
    // Registering a known name again gives the old id, and the first description stays.
    EXPECT_EQ(RuxLogRegisterCategory("RuxTestA", "other description"), a);
    EXPECT_STREQ(RuxLogGetCategoryDescription(a), "first");
    EXPECT_EQ(RuxLogRegisterCategoryName("RuxTestB"), 2);
    EXPECT_STREQ(RuxLogGetCategoryDescription(2), "");
    EXPECT_EQ(RuxLogGetCategoryByName("RuxTestB"), 2);
    // Category names are looked up with case, unlike level names.
    EXPECT_EQ(RuxLogGetCategoryByName("ruxtestb"), -1);
    EXPECT_EQ(RuxLogCategoryCheck(2), 2);
    EXPECT_EQ(RuxLogCategoryCheck(3), -1);
    EXPECT_EQ(RuxLogCategoryCheck(-1), -1);
    EXPECT_EQ(RuxLogGetCategoryName(3), nullptr);
    EXPECT_EQ(RuxLogGetCategoryName(-5), nullptr);
}

TEST_F(LogTest, The513thCategoryFails)
{
    // Static storage keeps the names valid to the end of the test, whether or not the registry
    // copies them.
    static char names[RUX_LOG_MAX_CATEGORIES + 1][16];
    // Id 0 is taken from the start, so the loop fills ids 1 to 511 and brings the count to 512.
    // The next new name has no id left.
    for (int i = 1; i < RUX_LOG_MAX_CATEGORIES; ++i)
    {
        std::snprintf(names[i], sizeof names[i], "Cat%d", i);
        ASSERT_EQ(RuxLogRegisterCategoryName(names[i]), i);
    }
    EXPECT_EQ(RuxLogGetNumCategories(), 512);
    std::snprintf(names[512], sizeof names[512], "Cat512");
    EXPECT_EQ(RuxLogRegisterCategoryName(names[512]), -1);
    EXPECT_EQ(RuxLogRegisterCategoryName("Cat7"), 7);  // known names still answer
}

TEST(LogModule, RebuiltLogStartsAgainAtIdZero)
{
    EXPECT_EQ(RuxLogRegisterCategoryName("Early"), -1);  // not initialised
    ASSERT_TRUE(RuxLogInitialize());
    // The second call raises a count instead of building a new log. The first uninitialise call
    // below therefore leaves "X" in place, and the second one ends the log.
    ASSERT_TRUE(RuxLogInitialize());
    EXPECT_EQ(RuxLogRegisterCategoryName("X"), 1);
    RuxLogUninitialize();
    EXPECT_EQ(RuxLogGetCategoryByName("X"), 1);  // still alive: counted
    RuxLogUninitialize();
    EXPECT_EQ(RuxLogGetNumCategories(), 0);
    ASSERT_TRUE(RuxLogInitialize());
    // The new log hands out id 1 again. An id kept from the earlier log would now mean another
    // category, so ids must not outlive the log that gave them.
    EXPECT_EQ(RuxLogRegisterCategoryName("Y"), 1);
    EXPECT_EQ(RuxLogGetCategoryByName("X"), -1);
    RuxLogUninitialize();
}

TEST(LogModuleDeathTest, UninitialiseBelowZeroAsserts)
{
    // The death test runs its statement in a child process, so the count in this process stays at
    // zero for later tests.
    EXPECT_DEATH(RuxLogUninitialize(), "initCount >= 0");
}

// ---- Records ----

TEST_F(LogTest, RecordCarriesCallerFieldsThreadAndTime)
{
    const RuxLogCategory c = RuxLogRegisterCategoryName("RuxTestRec");
    add("info");
    // The record's time is not known in advance, so it is bracketed by two readings of the same
    // clock.
    const RuxTime before = RuxTimeGetCurrentWallTime();
    RuxLogDo_(RUX_LOG_INFO, c, "SDK/Rux/Os/Here", 42, "Fn", "hello");
    const RuxTime after = RuxTimeGetCurrentWallTime();
    ASSERT_EQ(records.size(), 1u);
    const Captured& r = records[0];
    EXPECT_EQ(r.level, RUX_LOG_INFO);
    EXPECT_EQ(r.category, c);
    EXPECT_EQ(r.file, "SDK/Rux/Os/Here");
    EXPECT_EQ(r.line, 42);
    EXPECT_EQ(r.function, "Fn");
    EXPECT_EQ(r.message, "hello");
    // The test's main thread was not constructed as a RuxThread, so the record carries this fixed
    // text instead of a name.
    EXPECT_EQ(r.threadName, "[System thread]");
    EXPECT_GE(r.time, before);
    EXPECT_LE(r.time, after);
    EXPECT_EQ(r.time % 1000, 0);  // microsecond resolution

    RUX_LOG(RUX_LOG_WARNING, c, "value %d", 7);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].message, "value 7");
    // The macro is expected to report the path from SDK on and without the extension, so renaming
    // or moving this test changes the string. TestBody is the method that the gtest macros define.
    EXPECT_EQ(records[1].file, "SDK/Rux/Os/RuxLog_test");
    EXPECT_EQ(records[1].function, "TestBody");

    // DEBUG lies outside "info". Both the direct call and the macro have to drop it, so the count
    // stays at 2.
    RuxLogDo_(RUX_LOG_DEBUG, c, "f", 1, "g", "not taken");
    RUX_LOG_TEXT(RUX_LOG_DEBUG, c, "not taken");
    EXPECT_EQ(records.size(), 2u);
}

TEST_F(LogTest, RecordFromAForeignThreadSaysSystemThread)
{
    const RuxLogCategory c = RuxLogRegisterCategoryName("RuxTestThread");
    add("all");
    // The join must come before the checks, since the callback fills the records on the other
    // thread.
    std::thread([c] { RUX_LOG_TEXT(RUX_LOG_ERROR, c, "from std::thread"); }).join();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].threadName, "[System thread]");
}

TEST_F(LogTest, RecordFromAnSdkThreadCarriesItsName)
{
    ASSERT_TRUE(RuxOsInitialize());  // threads need the default allocator
    const RuxLogCategory c = RuxLogRegisterCategoryName("RuxTestThread");
    add("all");
    RuxThread thread;
    // The middle of the allowed range is a valid priority whatever the platform's limits are.
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    ASSERT_NE(RuxThreadConstruct(
                  &thread, "Log Test Worker", priority, 0,
                  [](RuxThread*, void* argument) -> intptr_t
                  {
                      // The argument points to a local of the test, which therefore has to outlive
                      // the thread.
                      RUX_LOG_TEXT(RUX_LOG_INFO, *static_cast<RuxLogCategory*>(argument), "hi");
                      return 0;
                  },
                  const_cast<RuxLogCategory*>(&c)),
              nullptr);
    ASSERT_TRUE(RuxThreadStart(&thread));
    // Nothing else joins the thread, so the checks below rely on this call having waited for it to
    // finish.
    RuxThreadDestruct(&thread);
    RuxOsUninitialize();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].threadName, "Log Test Worker");
}

TEST_F(LogTest, UnregisteredIdIsDeliveredAsRuxUnknownThenWarned)
{
    add("all");
    // Just id 0 is registered here, so 77 is unknown. One call gives two records: the message
    // itself under id 0 at its own level, then a warning that repeats the caller's file, line and
    // function so that the call can be found.
    RuxLogDo_(RUX_LOG_ERROR, 77, "file", 9, "fn", "lost");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].category, 0);
    EXPECT_EQ(records[0].level, RUX_LOG_ERROR);
    EXPECT_EQ(records[0].message, "lost");
    EXPECT_EQ(records[1].category, 0);
    EXPECT_EQ(records[1].level, RUX_LOG_WARNING);
    EXPECT_EQ(records[1].message, "Log called with unknown or uninitialized category");
    EXPECT_EQ(records[1].file, "file");
    EXPECT_EQ(records[1].line, 9);
    EXPECT_EQ(records[1].function, "fn");
}

TEST_F(LogTest, FormattedMessageOf1023IsWholeAnd1024IsCutAndWarned)
{
    const RuxLogCategory c = RuxLogRegisterCategoryName("RuxTestLong");
    add("info");
    // 1023 characters and the terminator make 1024, the longest formatted message that passes
    // whole.
    const std::string text1023(1023, 'a');
    RuxLogDoFormatted_(RUX_LOG_INFO, c, "f", 1, "g", "%s", text1023.c_str());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, text1023);

    const std::string text1024(1024, 'b');
    RuxLogDoFormatted_(RUX_LOG_ERROR, c, "f", 2, "g", "%s", text1024.c_str());
    // One record from the first message, then the cut one and its warning. The cut record keeps
    // its own level, while the warning has the category and line of the call.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].message, text1024.substr(0, 1023));
    EXPECT_EQ(records[2].level, RUX_LOG_WARNING);
    EXPECT_EQ(records[2].category, c);
    EXPECT_EQ(records[2].line, 2);
    EXPECT_EQ(records[2].message, "Formatted log message truncated");
}

TEST_F(LogTest, DisabledRecordsFormatNothing)
{
    const RuxLogCategory c = RuxLogRegisterCategoryName("RuxTestLazy");
    add("warning");
    // The counter sits in the macro's arguments, so it shows whether they are evaluated at all. A
    // disabled record must not evaluate them, also when the id is -1 or far beyond the registry.
    int evaluated = 0;
    RUX_LOG(RUX_LOG_INFO, c, "%d", ++evaluated);
    RUX_LOG(RUX_LOG_INFO, -1, "%d", ++evaluated);
    RUX_LOG(RUX_LOG_INFO, 4000, "%d", ++evaluated);
    EXPECT_EQ(evaluated, 0);
    RUX_LOG(RUX_LOG_ERROR, c, "%d", ++evaluated);
    EXPECT_EQ(evaluated, 1);
    EXPECT_EQ(records.size(), 1u);
}

// A flood through one limited call site on the test clock: which occurrences come out, and with
// what count of folded ones, as virtual time moves.
TEST_F(LogTest, LimitedRecordsFoldRepeatsIntoOneLineASecond)
{
    // From here on time moves when the test advances it, so the one-second limit can be checked
    // without waiting.
    RuxTestClock clock;
    const RuxLogCategory c = RuxLogRegisterCategoryName("RuxTestLimited");
    add("warning");
    RuxLogRateLimit limit;
    // All occurrences go through the same limit, which makes them one call site in the eyes of the
    // log.
    auto occur = [&](int n)
    { RuxLogDoLimited_(&limit, RUX_LOG_WARNING, c, "f.cpp", 7, "g", "unknown source ID %d", n); };
    struct Step
    {
        uint64_t advanceMs;  // virtual time moved before the burst
        int occurrences;
        std::vector<std::string> lines;  // what the burst adds to the log
    };
    // The limit is not reset between steps, so each step builds on the one before. The first burst
    // logs 1 and folds 9,999, and the second folds 5, which gives the 10,004 reported by the
    // third. That burst's other 2 are reported after the gap, and the last step has nothing folded
    // and so shows no count.
    const Step steps[] = {
        // The first of a flood of 10,000 is logged; the rest are counted.
        {0, 10000, {"unknown source ID 0"}},
        // Still inside the second: only counted.
        {999, 5, {}},
        // A second after the first report: the next occurrence carries the count.
        {1, 3, {"unknown source ID 0 (10004 more since the last report)"}},
        // A quiet gap, then one occurrence: logged alone with what was folded before the gap.
        {60000, 1, {"unknown source ID 0 (2 more since the last report)"}},
        {1000, 1, {"unknown source ID 0"}},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.advanceMs);
        clock.AdvanceMilliseconds(step.advanceMs);
        // Cleared before the burst, so that the comparison sees the lines of this step alone.
        records.clear();
        for (int i = 0; i < step.occurrences; ++i) occur(0);
        std::vector<std::string> lines;
        for (const Captured& r : records)
        {
            EXPECT_EQ(r.level, RUX_LOG_WARNING);
            EXPECT_EQ(r.category, c);
            lines.push_back(r.message);
        }
        EXPECT_EQ(lines, step.lines);
    }
}

TEST_F(LogTest, LimitedRecordsAreNotCountedWhileDisabledAndRestartWhenTheClockIsSetBack)
{
    // The optional allows the first clock to end before another one starts at an earlier time.
    std::optional<RuxTestClock> clock;
    clock.emplace(RuxTimeFromSeconds(5000));
    const RuxLogCategory c = RuxLogRegisterCategoryName("RuxTestLimitedOff");
    add("error");
    RuxLogRateLimit limit;
    // A hundred occurrences at a level nobody takes must leave the limit untouched. Were they
    // counted, they would turn up in the count expected below.
    for (int i = 0; i < 100; ++i) RuxLogDoLimited_(&limit, RUX_LOG_WARNING, c, "f", 1, "g", "off");
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(limit.folded.load(), 0u);

    ASSERT_TRUE(RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener, "warning", false));
    // One of the four is logged and three are folded.
    for (int i = 0; i < 4; ++i) RuxLogDoLimited_(&limit, RUX_LOG_WARNING, c, "f", 1, "g", "on");
    clock.reset();
    clock.emplace(RuxTimeFromSeconds(10));  // before the last report: a new start
    // The last report was at second 5000 and the clock now says 10. The occurrence is reported at
    // once with the 3 folded ones, instead of staying silent until the old time is reached again.
    RuxLogDoLimited_(&limit, RUX_LOG_WARNING, c, "f", 1, "g", "again");
    // After a reset the next occurrence is logged without a count, although no time has passed
    // since the last report.
    RuxLogRateLimitReset(&limit);
    RuxLogDoLimited_(&limit, RUX_LOG_WARNING, c, "f", 1, "g", "after reset");
    std::vector<std::string> lines;
    for (const Captured& r : records) lines.push_back(r.message);
    EXPECT_EQ(lines, (std::vector<std::string>{"on", "again (3 more since the last report)",
                                               "after reset"}));
}

// A limit with the caller's interval: a condition that holds through a call folds for the whole
// minute, and the macro leaves a one-second limit of the same kind alone.
TEST_F(LogTest, LimitedRecordsWithALongerIntervalFoldForThatInterval)
{
    RuxTestClock clock;
    const RuxLogCategory c = RuxLogRegisterCategoryName("RuxTestLimitedEvery");
    add("warning");
    RuxLogRateLimit minute;
    RuxLogRateLimit second;
    // Both limits see the same number of occurrences at the same times, so any difference in
    // output comes from their intervals.
    const auto burst = [&](int n)
    {
        for (int i = 0; i < n; ++i)
        {
            RUX_LOG_LIMITED_EVERY_BY(&minute, RuxTimeFromSeconds(60), RUX_LOG_WARNING, c, "held");
            RUX_LOG_LIMITED_BY(&second, RUX_LOG_WARNING, c, "brief");
        }
    };
    // Hands over the messages and empties the record list, so that the next check starts from
    // nothing.
    const auto lines = [&]
    {
        std::vector<std::string> out;
        for (const Captured& r : records) out.push_back(r.message);
        records.clear();
        return out;
    };
    burst(50);
    EXPECT_EQ(lines(), (std::vector<std::string>{"held", "brief"}));
    // At each of seconds 1 to 59 the first "brief" reports the 49 folded in the burst before it,
    // and the other 49 of the new burst are folded in turn.
    for (int s = 1; s < 60; ++s)
    {
        clock.AdvanceSeconds(1);
        burst(50);
    }
    // 59 seconds on: the one-second limit reported each second, the minute's limit nothing.
    const std::vector<std::string> seconds = lines();
    EXPECT_EQ(seconds.size(), 59u);
    EXPECT_EQ(std::count(seconds.begin(), seconds.end(), "brief (49 more since the last report)"),
              59);
    // The minute is now full. The 60 bursts at seconds 0 to 59 made 3000 occurrences of "held";
    // the first was logged, so 2999 are reported here.
    clock.AdvanceSeconds(1);
    burst(1);
    EXPECT_EQ(lines(), (std::vector<std::string>{"held (2999 more since the last report)",
                                                 "brief (49 more since the last report)"}));
}

// One static limit per call site: two sites in one function are limited apart, and the macro
// formats nothing while the record is disabled.
TEST_F(LogTest, LimitedMacroKeepsOneLimitPerCallSite)
{
    RuxTestClock clock;
    const RuxLogCategory c = RuxLogRegisterCategoryName("RuxTestLimitedSites");
    add("warning");
    int evaluated = 0;
    // The second round passes through the same call sites, so it meets the limits that the first
    // round left behind.
    for (int round = 0; round < 2; ++round)
    {
        for (int i = 0; i < 1000; ++i)
        {
            RUX_LOG_LIMITED(RUX_LOG_INFO, c, "%d", ++evaluated);
            RUX_LOG_LIMITED(RUX_LOG_WARNING, c, "site A %d", i);
            // Site B is reached for even i, 500 times a round, against 1000 for site A. After one
            // logged line each, 499 and 999 are folded, so a limit shared by both sites would give
            // other counts.
            if (i % 2 == 0)
                RUX_LOG_LIMITED(RUX_LOG_ERROR, c, "site B %d", i);
        }
        clock.AdvanceSeconds(1);
    }
    EXPECT_EQ(evaluated, 0);
    std::vector<std::string> lines;
    for (const Captured& r : records) lines.push_back(r.message);
    EXPECT_EQ(lines, (std::vector<std::string>{"site A 0", "site B 0",
                                               "site A 0 (999 more since the last report)",
                                               "site B 0 (499 more since the last report)"}));
}

TEST_F(LogTest, WithoutListenersLevelNineDoesNotAssert)
{
    // The fixture's listener is constructed but not on the list. Without any listener, a level out
    // of range must pass without the assertion that the next test expects.
    RuxLogDo_(9, 0, "f", 1, "g", "nobody listens");
    RuxLogDo_(100, 0, "f", 1, "g", "nobody listens");
    EXPECT_FALSE(RuxLogIsEnabled_(RUX_LOG_FATAL, 0));
    EXPECT_TRUE(records.empty());
}

TEST_F(LogTest, LevelNineWithListenersAsserts)
{
    add("all");
    // The same call as in the test before, now with a listener on the list. The second argument is
    // a pattern that the child process must print as it dies.
    EXPECT_DEATH(RuxLogDo_(9, 0, "f", 1, "g", "bad level"), "level < RUX_LOG_NUM_LEVELS");
}

TEST_F(LogTest, IsEnabledSkipsEnterAndLeave)
{
    const RuxLogCategory c = RuxLogRegisterCategoryName("RuxTestEnter");
    add("all");
    // The two forms differ: the one with the trailing underscore answers yes for ENTER and LEAVE,
    // while the other one answers no for them and for a level out of range.
    EXPECT_TRUE(RuxLogIsEnabled_(RUX_LOG_ENTER, c));
    EXPECT_TRUE(RuxLogIsEnabled_(RUX_LOG_LEAVE, c));
    EXPECT_FALSE(RuxLogIsEnabled(RUX_LOG_ENTER, c));
    EXPECT_FALSE(RuxLogIsEnabled(RUX_LOG_LEAVE, c));
    EXPECT_FALSE(RuxLogIsEnabled(9, c));
    EXPECT_TRUE(RuxLogIsEnabled(RUX_LOG_RECEIVED, c));
}

TEST_F(LogTest, CallbackMayLog)
{
    // A lambda must capture nothing to become a plain callback pointer, so the category has to be
    // static.
    static RuxLogCategory s_category;
    s_category = RuxLogRegisterCategoryName("RuxTestNested");
    RuxLogListener nested;
    RuxLogListenerConstruct(
        &nested,
        [](RuxLogListener*, const RuxLogRecord* r)
        {
            // The callback also receives the INFO record that it logs itself. Answering ERROR
            // alone is what ends the recursion.
            if (RuxLogRecordGetLevel(r) == RUX_LOG_ERROR)
                RUX_LOG_TEXT(RUX_LOG_INFO, s_category, "nested");
        },
        nullptr, &g_heap);
    ASSERT_TRUE(RuxLogListenerSetLevelsAndCategoriesFromCStr(&nested, "info", false));
    ASSERT_TRUE(RuxLogAddListener(&nested));
    // Added after the nested listener, so its turn comes second. The nested listener logs during
    // its own turn, and that record reaches the fixture before the outer one does.
    add("info");
    RUX_LOG_TEXT(RUX_LOG_ERROR, s_category, "outer");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "nested");  // delivered inside the outer delivery
    EXPECT_EQ(records[1].message, "outer");
    // The listener is a local, so it has to be off the list before it is destructed and goes out
    // of scope.
    EXPECT_TRUE(RuxLogRemoveListener(&nested));
    RuxLogListenerDestruct(&nested);
}

// Listeners that change the list from inside their callback: every listener present when the
// record started, and not removed before its turn, takes it once; one added meanwhile waits for
// the next record.
TEST_F(LogTest, ListenersChangingTheListDuringDeliveryMissNothing)
{
    enum Action
    {
        kNone,
        kRemoveSelf,
        kRemoveFirst,
        kRemoveNext,
        kAddLate
    };
    struct Case
    {
        const char* name;
        // The action is carried out by the listener at index 1, during its first delivery.
        Action secondDoes;
        std::vector<int> firstRecord;  // deliveries per listener 0..3, then the late one
        std::vector<int> secondRecord;
    };
    // In "removes the first", listener 0 has had its turn already and so counts 1, then 0. In
    // "removes the next", listener 2 is gone before its turn and misses both records. In "adds
    // one", the late listener misses the first record and takes the second.
    const Case cases[] = {
        {"removes itself", kRemoveSelf, {1, 1, 1, 1, 0}, {1, 0, 1, 1, 0}},
        {"removes the first", kRemoveFirst, {1, 1, 1, 1, 0}, {0, 1, 1, 1, 0}},
        {"removes the next", kRemoveNext, {1, 1, 0, 1, 0}, {1, 1, 0, 1, 0}},
        {"adds one", kAddLate, {1, 1, 1, 1, 0}, {1, 1, 1, 1, 1}},
    };
    struct Shared
    {
        // One array, so that the callback can work out its index from the listener's address.
        RuxLogListener listeners[5];
        int counts[5] = {};
        Action action = kNone;
        bool acted = false;
    };
    for (const Case& c : cases)
    {
        Shared shared;
        shared.action = c.secondDoes;
        for (RuxLogListener& l : shared.listeners)
        {
            ASSERT_NE(RuxLogListenerConstruct(
                          &l,
                          [](RuxLogListener* self, const RuxLogRecord*)
                          {
                              auto* sh = static_cast<Shared*>(RuxLogListenerGetData(self));
                              const ptrdiff_t index = self - sh->listeners;
                              ++sh->counts[index];
                              if (index != 1 || sh->acted)
                                  return;
                              // Set before the action, so the list is changed once and the second
                              // record meets a list that stays as it is.
                              sh->acted = true;
                              if (sh->action == kRemoveSelf)
                                  RuxLogRemoveListener(self);
                              else if (sh->action == kRemoveFirst)
                                  RuxLogRemoveListener(&sh->listeners[0]);
                              else if (sh->action == kRemoveNext)
                                  RuxLogRemoveListener(&sh->listeners[2]);
                              else if (sh->action == kAddLate)
                                  RuxLogAddListener(&sh->listeners[4]);
                          },
                          &shared, &g_heap),
                      nullptr);
            // The fifth listener gets its selection here as well, though it is not on the list
            // until the callback adds it.
            ASSERT_TRUE(RuxLogListenerSetLevelsAndCategoriesFromCStr(&l, "info", false));
        }
        // The order of adding is the order of turns that the expected counts assume. Index 4 is
        // left out for the late addition.
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(RuxLogAddListener(&shared.listeners[i]));
        const RuxLogCategory category = RuxLogRegisterCategoryName("RuxTestListeners");
        RUX_LOG_TEXT(RUX_LOG_INFO, category, "first");
        EXPECT_EQ(c.firstRecord, std::vector<int>(shared.counts, shared.counts + 5)) << c.name;
        // Back to zero, so that the second comparison counts the second record alone.
        std::fill(std::begin(shared.counts), std::end(shared.counts), 0);
        RUX_LOG_TEXT(RUX_LOG_INFO, category, "second");
        EXPECT_EQ(c.secondRecord, std::vector<int>(shared.counts, shared.counts + 5)) << c.name;
        for (RuxLogListener& l : shared.listeners)
        {
            // By now a listener may have been removed by the callback or never added, so the
            // result does not matter. All must be off the list before the shared array goes out of
            // scope at the end of the round.
            RuxLogRemoveListener(&l);
            RuxLogListenerDestruct(&l);
        }
    }
}

// Appends instead of assigning, because a record may be written in several pieces. A single piece
// is limited to 511 characters by the buffer.
void appendToString(void* data, const char* format, ...)
{
    char buffer[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    *static_cast<std::string*>(data) += buffer;
}

TEST_F(LogTest, FormatterWritesCompactVerboseAndBareForms)
{
    // The expected text contains a clock time, so the time zone is pinned. The tzset call makes
    // the C library read the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    const RuxLogCategory c = RuxLogRegisterCategoryName("RuxTestFormat");
    // 2021-03-04 05:06:07.089 UTC
    const RuxTime t = 1614834367LL * 1000000000 + 89123000;
    // Built by hand to fix every field, also the time. Its 89,123,000 nanoseconds past the second
    // must be printed as .089, cut to milliseconds.
    RuxLogRecord record{RUX_LOG_WARNING, c, "SDK/Rux/Os/X", 12, "Fn", "msg", "Worker", t};
    std::string out;
    const RuxLogRecordWriter writer = appendToString;
    // With true and false every field is written, separated by colons. With true and true come
    // columns without file, line and function, where level is padded to 8 characters and category
    // and thread name to 15. With false first, the message stands alone.
    RuxLogRecordFormat(&record, true, false, writer, &out);
    EXPECT_EQ(
        out, "2021-03-04 05:06:07.089: WARNING: RuxTestFormat: Worker: SDK/Rux/Os/X:12: Fn: msg\n");
    out.clear();
    RuxLogRecordFormat(&record, true, true, writer, &out);
    EXPECT_EQ(out, "2021-03-04 05:06:07.089|WARNING |RuxTestFormat  |Worker         |msg\n");
    out.clear();
    RuxLogRecordFormat(&record, false, true, writer, &out);
    EXPECT_EQ(out, "msg\n");

    // An ENTER record without file, message or thread name. The function name takes the place of
    // the message, the missing file and line leave no trace, and the missing thread name leaves an
    // empty field.
    RuxLogRecord enter{RUX_LOG_ENTER, c, "", 0, "Enterprising", nullptr, nullptr, t};
    out.clear();
    RuxLogRecordFormat(&enter, true, true, writer, &out);
    EXPECT_EQ(out,
              "2021-03-04 05:06:07.089|ENTER   |RuxTestFormat  |               |Enterprising\n");
    out.clear();
    RuxLogRecordFormat(&enter, true, false, writer, &out);
    EXPECT_EQ(out, "2021-03-04 05:06:07.089: ENTER: RuxTestFormat: : Enterprising\n");
    out.clear();
    RuxLogRecordFormat(&enter, false, false, writer, &out);
    // The bare form consists of the message, and this record has none, so nothing is written, not
    // even a line end.
    EXPECT_EQ(out, "");
    unsetenv("TZ");
    tzset();
}

// ---- Keyword language ----

// One row: selections applied in order (each with its expected result), then the levels that
// "RuxMemory" and "RuxOther" must have, and the printed form.
struct KeywordRow
{
    const char* name;
    std::vector<std::pair<const char*, bool>> steps;  // text, expected result; "+" prefix rows add
    RuxLogLevelSet memory;
    RuxLogLevelSet other;
    // Used twice: as the expected output and as the input that must rebuild the same selection.
    const char* printedForm;
};

// In "debug then -error", removing takes ERROR alone out of 31, which leaves 29 and forces the
// exact words after "fatal". In "none as level for a category", RuxMemory ends up empty, so no
// level is common to all categories and the other two are printed by name, RuxUnknown among them.
const KeywordRow kKeywordRows[] = {
    {"info replaces", {{"info", true}}, kI | kW | kE | kF, kI | kW | kE | kF, "info"},
    {"comma and case", {{"ERROR,warning", true}}, kW | kE | kF, kW | kE | kF, "warning"},
    {"tabs and blanks", {{" \terror \t ", true}}, kE | kF, kE | kF, "error"},
    {"debug then -error",
     {{"debug", true}, {"-error", true}},
     kD | kI | kW | kF,
     kD | kI | kW | kF,
     "fatal =warning =info =debug"},
    {"debug -error in one text",
     {{"debug -error", true}},
     kD | kI | kW | kF,
     kD | kI | kW | kF,
     "fatal =warning =info =debug"},
    {"!info removes info alone",
     {{"debug", true}, {"!info", true}},
     kD | kW | kE | kF,
     kD | kW | kE | kF,
     "warning =debug"},
    {"category word",
     {{"info", true}, {"+debug@RuxMemory", true}},
     kD | kI | kW | kE | kF,
     kI | kW | kE | kF,
     "info debug@RuxMemory"},
    {"category only", {{"debug@RuxMemory", true}}, kD | kI | kW | kE | kF, 0, "debug@RuxMemory"},
    {"=sent is SENT alone", {{"=sent", true}}, kS, kS, "=sent"},
    {"sent is SENT and RECEIVED", {{"sent", true}}, kS | kR, kS | kR, "sent"},
    {"-sent removes both",
     {{"all", true}, {"-sent", true}},
     kD | kI | kW | kE | kF | kEn | kLv,
     kD | kI | kW | kE | kF | kEn | kLv,
     "debug enter"},
    {"-=sent removes SENT alone", {{"sent", true}, {"-=sent", true}}, kR, kR, "=received"},
    {"enter", {{"=received enter", true}}, kR | kEn | kLv, kR | kEn | kLv, "=received enter"},
    {"=leave", {{"=leave", true}}, kLv, kLv, "=leave"},
    {"exact levels", {{"=error =info", true}}, kE | kI, kE | kI, "=error =info"},
    {"star", {{"*", true}}, 0x1FF, 0x1FF, "all"},
    {"all@all", {{"ALL@all", true}}, 0x1FF, 0x1FF, "all"},
    {"none empties", {{"info", true}, {"none", true}}, 0, 0, ""},
    {"none@category", {{"info", true}, {"info@none", true}}, kW | kE | kF, kW | kE | kF, "warning"},
    {"none as level for a category",
     {{"debug", true}, {"none@RuxMemory", true}},
     0,
     kD | kI | kW | kE | kF,
     "debug@RuxOther debug@RuxUnknown"},
    {"+ keeps the selection",
     {{"error", true}, {"+=debug", true}},
     kD | kE | kF,
     kD | kE | kF,
     "error =debug"},
    {"second call replaces", {{"error", true}, {"=debug", true}}, kD, kD, "=debug"},
    {"unknown level word keeps the old selection",
     {{"info", true}, {"bogus", false}},
     kI | kW | kE | kF,
     kI | kW | kE | kF,
     "info"},
    {"unknown category keeps the old selection",
     {{"info", true}, {"debug@NoSuchCategory", false}},
     kI | kW | kE | kF,
     kI | kW | kE | kF,
     "info"},
    {"later unknown word keeps earlier tokens",
     {{"error", true}, {"debug bogus", false}},
     kD | kI | kW | kE | kF,
     kD | kI | kW | kE | kF,
     "debug"},
    {"empty level part fails",
     {{"info", true}, {"@RuxMemory", false}},
     kI | kW | kE | kF,
     kI | kW | kE | kF,
     "info"},
    {"empty text changes nothing",
     {{"warning", true}, {"", true}, {" ,\t", true}},
     kW | kE | kF,
     kW | kE | kF,
     "warning"},
};

TEST_F(LogTest, KeywordLanguageTable)
{
    const RuxLogCategory memory = RuxLogRegisterCategoryName("RuxMemory");
    const RuxLogCategory other = RuxLogRegisterCategoryName("RuxOther");
    ASSERT_TRUE(RuxLogAddListener(&listener));
    for (const KeywordRow& row : kKeywordRows)
    {
        // Rows must not see each other's selection, and a row that starts with a removal or an
        // empty text would not clear it by itself.
        ASSERT_TRUE(RuxLogListenerClear(&listener));
        // The add argument is false in every step, so whether a selection is kept depends on the
        // marks of the first token.
        for (const auto& [text, result] : row.steps)
            EXPECT_EQ(RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener, text, false), result)
                << row.name << ": " << text;
        EXPECT_EQ(RuxLogListenerGetLevelsForCategory(&listener, memory), row.memory) << row.name;
        EXPECT_EQ(RuxLogListenerGetLevelsForCategory(&listener, other), row.other) << row.name;
        EXPECT_EQ(printed(), row.printedForm) << row.name;
        // The printed form reads back as the same selection.
        RuxLogListener copy;
        // The copy starts empty. That matters for the row whose printed form is empty, since an
        // empty text changes nothing and would not clear an older selection.
        RuxLogListenerConstruct(&copy, capture, this, &g_heap);
        EXPECT_TRUE(RuxLogListenerSetLevelsAndCategoriesFromCStr(&copy, row.printedForm, false))
            << row.name;
        // Compares all registered categories, id 0 included, and so also those without a column in
        // the table.
        for (RuxLogCategory c = 0; c < RuxLogGetNumCategories(); ++c)
            EXPECT_EQ(RuxLogListenerGetLevelsForCategory(&copy, c),
                      RuxLogListenerGetLevelsForCategory(&listener, c))
                << row.name << " category " << c;
        RuxLogListenerDestruct(&copy);
    }
}

TEST_F(LogTest, AddFlagKeepsTheSelection)
{
    const RuxLogCategory memory = RuxLogRegisterCategoryName("RuxMemory");
    ASSERT_TRUE(RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener, "error", false));
    // With the flag set, the first token does not clear although it has no "+". The result is 3
    // for "error" plus 16 for "=debug", which is 19.
    ASSERT_TRUE(RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener, "=debug", true));
    EXPECT_EQ(RuxLogListenerGetLevelsForCategory(&listener, memory), kD | kE | kF);
}

TEST_F(LogTest, SelectionsReachDeliveryAndLaterCategoriesAreTakenAtOnce)
{
    // Selecting for all categories includes ids that are still free, so the category registered
    // next is taken without a new selection.
    add("warning");
    const RuxLogCategory late = RuxLogRegisterCategoryName("RuxLate");  // after "warning" for all
    RUX_LOG_TEXT(RUX_LOG_WARNING, late, "taken");
    RUX_LOG_TEXT(RUX_LOG_INFO, late, "not taken");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "taken");
    // The "+" keeps WARNING and the more severe levels. The "=" adds INFO alone, for this one
    // category.
    ASSERT_TRUE(RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener, "+=info@RuxLate", false));
    RUX_LOG_TEXT(RUX_LOG_INFO, late, "now taken");
    ASSERT_EQ(records.size(), 2u);
    ASSERT_TRUE(RuxLogRemoveListener(&listener));
    // A second removal finds nothing and says so. The listener keeps its selection, but off the
    // list it no longer enables any record.
    EXPECT_FALSE(RuxLogRemoveListener(&listener));
    EXPECT_FALSE(RuxLogIsEnabled_(RUX_LOG_WARNING, late));
    RUX_LOG_TEXT(RUX_LOG_WARNING, late, "nobody");
    EXPECT_EQ(records.size(), 2u);
}

TEST_F(LogTest, PrintingIsBoundedAndAppendsToStrings)
{
    RuxLogRegisterCategoryName("RuxMemory");
    ASSERT_TRUE(
        RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener, "info +debug@RuxMemory", false));
    const std::string full = "info debug@RuxMemory";
    char buffer[8] = "xxxxxxx";
    // With size 0 the buffer is not touched, and the call just measures the 20 characters needed.
    EXPECT_EQ(RuxLogListenerGetLevelsAndCategoriesAsCStr(&listener, buffer, 0), full.size());
    EXPECT_STREQ(buffer, "xxxxxxx");
    EXPECT_EQ(RuxLogListenerGetLevelsAndCategoriesAsCStr(&listener, buffer, sizeof buffer),
              full.size());
    // Eight bytes take 7 characters and the terminator, while the returned length is still the
    // full 20.
    EXPECT_STREQ(buffer, "info de");

    RuxString text;
    RuxStringConstructCStr(&text, "sel=", &g_heap);
    ASSERT_TRUE(RuxLogListenerGetLevelsAndCategoriesAsString(&listener, &text));
    EXPECT_STREQ(RuxStringCStr(&text), ("sel=" + full).c_str());
    // The 4 characters already in the string stay, and the 20 of the selection follow them.
    EXPECT_EQ(RuxStringLength(&text), 4 + full.size());
    RuxStringDestruct(&text);

    ASSERT_TRUE(RuxLogListenerClear(&listener));
    // Makes the buffer visibly non-empty, so the check shows that an empty selection still writes
    // a terminator.
    buffer[0] = 'x';
    EXPECT_EQ(RuxLogListenerGetLevelsAndCategoriesAsCStr(&listener, buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "");
}

TEST_F(LogTest, PrintedCategoriesAreSortedWithoutCase)
{
    RuxLogRegisterCategoryName("beta");
    RuxLogRegisterCategoryName("Alpha");
    RuxLogRegisterCategoryName("gamma");
    // The order in this text differs from the order of registration, and both differ from the
    // expected output, so the result has to come from sorting. The later tokens need no "+",
    // because clearing concerns the first one alone.
    ASSERT_TRUE(RuxLogListenerSetLevelsAndCategoriesFromCStr(
        &listener, "=error@gamma =error@beta fatal@Alpha", false));
    EXPECT_EQ(printed(), "fatal@Alpha =error@beta =error@gamma");
}

TEST_F(LogTest, ListenerOperationsAndSummaries)
{
    const RuxLogCategory a = RuxLogRegisterCategoryName("RuxA");
    const RuxLogCategory b = RuxLogRegisterCategoryName("RuxB");
    EXPECT_TRUE(RuxLogListenerGetVerbose(&listener));
    RuxLogListenerSetVerbose(&listener, false);
    EXPECT_FALSE(RuxLogListenerGetVerbose(&listener));
    EXPECT_EQ(RuxLogListenerGetData(&listener), this);

    // A level out of range and an unregistered category are refused, and neither may leave a mark
    // in the summaries checked below.
    EXPECT_FALSE(RuxLogListenerSetCategoryLevel(&listener, 9, a, true));
    EXPECT_FALSE(RuxLogListenerSetCategoryLevel(&listener, 1, 100, true));  // unregistered
    ASSERT_TRUE(RuxLogListenerSetCategoryLevel(&listener, RUX_LOG_ERROR, a, true));
    EXPECT_TRUE(RuxLogListenerIsEnabled(&listener, RUX_LOG_ERROR, a));
    EXPECT_FALSE(RuxLogListenerIsEnabled(&listener, RUX_LOG_ERROR, b));
    EXPECT_FALSE(RuxLogListenerIsEnabled(&listener, 9, a));
    EXPECT_EQ(RuxLogListenerGetLevels(&listener), kE);

    RuxBitset set;
    RuxBitsetConstruct(&set, &g_heap);
    ASSERT_TRUE(RuxLogListenerGetCategories(&listener, &set));
    EXPECT_TRUE(RuxBitsetTest(&set, static_cast<uint32_t>(a)));
    EXPECT_FALSE(RuxBitsetTest(&set, static_cast<uint32_t>(b)));
    ASSERT_TRUE(RuxLogListenerGetCategoriesForLevel(&listener, RUX_LOG_ERROR, &set));
    EXPECT_TRUE(RuxBitsetTest(&set, static_cast<uint32_t>(a)));
    // The set still holds a category from the call before. A level out of range must empty it and
    // still report success.
    EXPECT_TRUE(RuxLogListenerGetCategoriesForLevel(&listener, 12, &set));
    EXPECT_TRUE(RuxBitsetIsEmpty(&set));

    // Level sets: bits above 8 all 0 or all 1.
    EXPECT_FALSE(RuxLogListenerSetLevelsForCategory(&listener, kI | (uint64_t{1} << 20), b));
    // All bits above the known levels are 1 here, which is accepted. They are ignored, so the
    // category ends up with INFO alone.
    ASSERT_TRUE(RuxLogListenerSetLevelsForCategory(&listener, kI | ~RUX_LOG_ALL_LEVELS, b));
    EXPECT_EQ(RuxLogListenerGetLevelsForCategory(&listener, b), kI);
    ASSERT_TRUE(RuxLogListenerAddLevelsForCategory(&listener, kD, b));
    ASSERT_TRUE(RuxLogListenerRemoveLevelsForCategory(&listener, kI, b));
    EXPECT_EQ(RuxLogListenerGetLevelsForCategory(&listener, b), kD);
    // The summary joins both categories: ERROR from the first and DEBUG from the second, 2 + 16 =
    // 18.
    EXPECT_EQ(RuxLogListenerGetLevels(&listener), kE | kD);
    // An empty level set takes the category out everywhere. DEBUG then leaves the level summary,
    // while ERROR stays because the other category still has it.
    ASSERT_TRUE(RuxLogListenerSetLevelsForCategory(&listener, 0, b));
    EXPECT_EQ(RuxLogListenerGetLevels(&listener), kE);
    ASSERT_TRUE(RuxLogListenerGetCategories(&listener, &set));
    EXPECT_FALSE(RuxBitsetTest(&set, static_cast<uint32_t>(b)));

    // Category sets: the unregistered ids must be all in or all out.
    RuxBitsetClearAll(&set);
    ASSERT_TRUE(RuxBitsetSet(&set, static_cast<uint32_t>(b)));
    // Id 300 is not registered and the other unregistered ids are out, so the set is mixed and
    // must be refused. Once 300 is cleared below, the same call succeeds.
    ASSERT_TRUE(RuxBitsetSet(&set, 300));
    EXPECT_FALSE(RuxLogListenerAddCategoriesForLevel(&listener, &set, RUX_LOG_INFO));
    EXPECT_FALSE(RuxLogListenerAddCategoriesForLevel(&listener, &set, 9));
    ASSERT_TRUE(RuxBitsetClear(&set, 300));
    ASSERT_TRUE(RuxLogListenerAddCategoriesForLevel(&listener, &set, RUX_LOG_INFO));
    ASSERT_TRUE(
        RuxLogListenerSetCategoriesForLevel(&listener, &set, RUX_LOG_ERROR));  // a out, b in
    EXPECT_EQ(RuxLogListenerGetLevelsForCategory(&listener, a), 0u);
    EXPECT_EQ(RuxLogListenerGetLevelsForCategory(&listener, b), kE | kI);
    ASSERT_TRUE(RuxLogListenerGetCategories(&listener, &set));
    EXPECT_FALSE(RuxBitsetTest(&set, static_cast<uint32_t>(a)));  // the summary follows a Set
    // The set was overwritten by the summary just read and now holds the second category alone.
    // Removing INFO for it leaves ERROR as the last level.
    ASSERT_TRUE(RuxLogListenerRemoveCategoriesForLevel(&listener, &set, RUX_LOG_INFO));
    EXPECT_EQ(RuxLogListenerGetLevels(&listener), kE);

    ASSERT_TRUE(RuxLogListenerClear(&listener));
    EXPECT_EQ(RuxLogListenerGetLevels(&listener), 0u);
    ASSERT_TRUE(RuxLogListenerGetCategories(&listener, &set));
    EXPECT_TRUE(RuxBitsetIsEmpty(&set));
    RuxBitsetDestruct(&set);
}

// A record is never delivered to a listener that does not take it, while selections change on
// another thread (run under the tsan preset as well).
TEST_F(LogTest, SelectionChangesWhileRecordsFlow)
{
    static RuxLogCategory s_category;
    s_category = RuxLogRegisterCategoryName("RuxTestRace");
    static std::atomic<int> s_wrong{0};
    static std::atomic<int> s_delivered{0};
    // The counters are static because the callback can capture nothing, so they are set back in
    // case the test runs more than once in a process.
    s_wrong = 0;
    s_delivered = 0;
    RuxLogListener checking;
    // The callback asks the log again whether the record is wanted. The answer could be no if
    // another thread changed the selection between the decision to deliver and this moment, and
    // that is what the test looks for.
    RuxLogListenerConstruct(
        &checking,
        [](RuxLogListener* l, const RuxLogRecord* r)
        {
            if (!RuxLogListenerIsEnabled(l, RuxLogRecordGetLevel(r), RuxLogRecordGetCategory(r)))
                ++s_wrong;
            ++s_delivered;
        },
        nullptr, &g_heap);
    ASSERT_TRUE(RuxLogAddListener(&checking));
    std::atomic<bool> stop{false};
    std::thread logger(
        [&]
        {
            while (!stop.load())
                for (uint32_t level = 0; level < 5; ++level)
                    RUX_LOG(level, s_category, "record %u", level);
        });
    // Taken in turn, 500 times each over the 3000 rounds. The mix covers replacing, emptying, a
    // single category, and "-warning", which edits the "all" set just before it.
    const char* selections[] = {"info", "none", "=debug", "error@RuxTestRace", "all", "-warning"};
    for (int i = 0; i < 3000; ++i)
        ASSERT_TRUE(
            RuxLogListenerSetLevelsAndCategoriesFromCStr(&checking, selections[i % 6], false));
    stop = true;
    // After the join no more records are logged, so the counters are final and the listener can be
    // taken off the list.
    logger.join();
    EXPECT_EQ(s_wrong.load(), 0);
    // Without this the test would also pass if no record had ever reached the callback.
    EXPECT_GT(s_delivered.load(), 0);
    EXPECT_TRUE(RuxLogRemoveListener(&checking));
    RuxLogListenerDestruct(&checking);
}

TEST(LogCategoryRef, ValueOperationsCompareWithoutCase)
{
    RuxLogCategoryRef a, b, c;
    RuxLogCategoryRefConstruct(&a, "alpha", 1);
    RuxLogCategoryRefConstruct(&b, "ALPHA", 2);
    RuxLogCategoryRefConstruct(&c, "Beta", 3);
    // Equal although the ids differ, since the comparison looks at the name without case.
    EXPECT_TRUE(RuxLogCategoryRefEqual(&a, &b));
    EXPECT_TRUE(RuxLogCategoryRefLess(&a, &c));
    EXPECT_FALSE(RuxLogCategoryRefLess(&c, &b));
    // After the swap c holds id 1, the former content of a. The assignment below then has to bring
    // that 1 to b, replacing its 2.
    RuxLogCategoryRefSwap(&a, &c);
    EXPECT_EQ(a.id, 3);
    RuxLogCategoryRefAssign(&b, &c);
    EXPECT_EQ(b.id, 1);
    RuxLogCategoryRefDestruct(&b);
}
}  // namespace

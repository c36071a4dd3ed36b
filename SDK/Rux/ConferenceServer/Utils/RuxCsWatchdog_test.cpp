#include "RuxCsWatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RuxCsUtils.h"
#include "RuxCsUtilsInternal.h"
#include "RuxLogCapture.h"
#include "RuxTestClock.h"

namespace
{
class RuxCsWatchdogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clock.emplace();
        ASSERT_TRUE(RuxCsUtilsInitialize());
        ASSERT_TRUE(RuxStringVectorConstruct(&names, RuxAllocatorGetDefault()));
    }
    void TearDown() override
    {
        RuxStringVectorDestruct(&names);
        RuxCsUtilsUninitialize();
        clock.reset();
    }
    std::vector<std::string> Names()
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < RuxStringVectorSize(&names); ++i)
            out.push_back(RuxStringCStr(RuxVector_RuxStringAt(&names, i)));
        return out;
    }

    std::optional<RuxTestClock> clock;
    RuxStringVector names;
};

TEST_F(RuxCsWatchdogTest, TheFiftyFirstRegistrationFailsAndFreedIdsAreReused)
{
    LogCapture log;
    for (int32_t i = 0; i < RUX_CS_WATCHDOG_COMPONENT_COUNT; ++i)
        ASSERT_EQ(RuxCsWatchdogRegisterComponent(("c" + std::to_string(i)).c_str(), 1), i);
    EXPECT_EQ(RuxCsWatchdogRegisterComponent("one too many", 1), -1);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "RuxCsWatchdog has run out of components."), 1u);
    RuxCsWatchdogUnregisterComponent(17);
    EXPECT_EQ(RuxCsWatchdogRegisterComponent("again", 1), 17);
    // Running out is not a watchdog failure.
    ASSERT_TRUE(RuxCsWatchdogStart());
    EXPECT_FALSE(RuxCsWatchdogCheck(&names));
}

TEST_F(RuxCsWatchdogTest, OnlyMonitoredComponentsBecomeStale)
{
    ASSERT_TRUE(RuxCsWatchdogStart());
    const int32_t quiet = RuxCsWatchdogRegisterComponent("quiet", RuxTimeFromSeconds(2));
    const int32_t late = RuxCsWatchdogRegisterComponent("late", RuxTimeFromSeconds(2));
    const int32_t lively = RuxCsWatchdogRegisterComponent("lively", RuxTimeFromSeconds(2));
    RuxCsWatchdogEnableComponent(late);
    RuxCsWatchdogEnableComponent(lively);
    clock->AdvanceSeconds(2);
    EXPECT_FALSE(RuxCsWatchdogCheck(&names)) << "2 s is within a 2 s timeout";
    clock->AdvanceSeconds(1);
    RuxCsWatchdogComponentOk(lively);
    EXPECT_TRUE(RuxCsWatchdogCheck(&names));
    EXPECT_EQ(Names(), std::vector<std::string>{"late"});
    EXPECT_TRUE(RuxCsWatchdogCheck(nullptr));
    // The never-enabled one stays fine however long it is quiet; a disabled one likewise.
    RuxCsWatchdogDisableComponent(late);
    clock->AdvanceSeconds(100);
    RuxCsWatchdogComponentOk(lively);
    EXPECT_FALSE(RuxCsWatchdogCheck(&names));
    EXPECT_TRUE(Names().empty());
    (void)quiet;
}

TEST_F(RuxCsWatchdogTest, TimeoutChangesApplyAndOutOfRangeIdsAreIgnored)
{
    ASSERT_TRUE(RuxCsWatchdogStart());
    const int32_t id = RuxCsWatchdogRegisterComponent("slow", RuxTimeFromSeconds(1));
    RuxCsWatchdogEnableComponent(id);
    RuxCsWatchdogSetComponentTimeout(id, RuxTimeFromSeconds(5));
    for (int32_t bad : {-1, RUX_CS_WATCHDOG_COMPONENT_COUNT})
    {
        RuxCsWatchdogSetComponentTimeout(bad, 0);
        RuxCsWatchdogEnableComponent(bad);
        RuxCsWatchdogDisableComponent(bad);
        RuxCsWatchdogComponentOk(bad);
        RuxCsWatchdogUnregisterComponent(bad);
    }
    clock->AdvanceSeconds(3);
    EXPECT_FALSE(RuxCsWatchdogCheck(&names));
    clock->AdvanceSeconds(3);
    EXPECT_TRUE(RuxCsWatchdogCheck(&names));
    EXPECT_EQ(Names(), std::vector<std::string>{"slow"});
}

TEST_F(RuxCsWatchdogTest, ADisabledWatchdogNeverFailsUnlessAFailureWasForced)
{
    const int32_t id = RuxCsWatchdogRegisterComponent("late", RuxTimeFromSeconds(1));
    RuxCsWatchdogEnableComponent(id);
    clock->AdvanceSeconds(5);
    EXPECT_FALSE(RuxCsWatchdogCheck(&names));
    EXPECT_FALSE(RuxCsWatchdogStop()) << "not started";
    ASSERT_TRUE(RuxCsWatchdogStart());
    EXPECT_FALSE(RuxCsWatchdogStart());
    EXPECT_TRUE(RuxCsWatchdogCheck(&names));
    EXPECT_EQ(Names(), std::vector<std::string>{"late"});
    ASSERT_TRUE(RuxCsWatchdogStop());
    EXPECT_FALSE(RuxCsWatchdogCheck(&names));
    // A forced failure fails every check, with an empty list, enabled or not.
    ASSERT_TRUE(RuxCsWatchdogStart());
    RuxCsWatchdogForceFailureForTest();
    EXPECT_TRUE(RuxCsWatchdogCheck(&names));
    EXPECT_TRUE(Names().empty());
    ASSERT_TRUE(RuxCsWatchdogStop());
    EXPECT_TRUE(RuxCsWatchdogCheck(nullptr));
}

// Real clock: reporters on eight threads every 100 ms against a 1 s timeout, with a checker
// running all the while. The lock-free reports must never look stale (run under tsan too).
TEST(RuxCsWatchdogThreads, ReportersThatKeepTheirPromiseAreNeverStale)
{
    ASSERT_TRUE(RuxCsUtilsInitialize());
    ASSERT_TRUE(RuxCsWatchdogStart());
    std::vector<int32_t> ids;
    for (int i = 0; i < 8; ++i)
    {
        ids.push_back(RuxCsWatchdogRegisterComponent(("r" + std::to_string(i)).c_str(),
                                                     RuxTimeFromSeconds(1)));
        RuxCsWatchdogEnableComponent(ids.back());
    }
    std::atomic<bool> stop{false};
    std::atomic<int> staleChecks{0};
    // Each reporter waits its 100 ms on a condition of its own, so that the stop ends it at once
    // and the reporters share no lock (which would order their reports for tsan).
    struct Pause
    {
        std::mutex mutex;
        std::condition_variable stopped;
    };
    std::vector<Pause> pauses(ids.size());
    std::vector<std::thread> reporters;
    for (size_t i = 0; i < ids.size(); ++i)
        reporters.emplace_back(
            [&stop, id = ids[i], &pause = pauses[i]]
            {
                while (!stop.load())
                {
                    RuxCsWatchdogComponentOk(id);
                    std::unique_lock lock(pause.mutex);
                    pause.stopped.wait_for(lock, std::chrono::milliseconds(100),
                                           [&] { return stop.load(); });
                }
            });
    std::thread checker(
        [&]
        {
            RuxStringVector names;
            RuxStringVectorConstruct(&names, RuxAllocatorGetDefault());
            while (!stop.load())
            {
                if (RuxCsWatchdogCheck(&names))
                    staleChecks.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            RuxStringVectorDestruct(&names);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // past one timeout
    stop.store(true);
    for (Pause& pause : pauses)
    {
        std::lock_guard lock(pause.mutex);  // a reporter between its check and its wait sees it
        pause.stopped.notify_all();
    }
    for (std::thread& t : reporters) t.join();
    checker.join();
    EXPECT_EQ(staleChecks.load(), 0);
    RuxCsUtilsUninitialize();
}
}  // namespace

#include "RuxTimerLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "RuxMallocAllocator.h"
#include "RuxOs.h"
#include "RuxTestClock.h"

namespace
{
constexpr RuxTime kMillisecond = 1000000;
constexpr RuxTime kHour = 3600LL * 1000000000;

class RuxInterruptableSleeperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxOsInitialize());
        ASSERT_EQ(RuxInterruptableSleeperConstruct(&sleeper), &sleeper);
    }
    void TearDown() override
    {
        RuxInterruptableSleeperDestruct(&sleeper);
        RuxOsUninitialize();
    }

    RuxInterruptableSleeper sleeper;
};

using SteadyClock = std::chrono::steady_clock;

int64_t ElapsedMs(SteadyClock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since)
        .count();
}
}  // namespace

TEST_F(RuxInterruptableSleeperTest, AWakeBeforeTheSleepIsKeptForOneSleep)
{
    EXPECT_TRUE(RuxInterruptableSleeperWake(&sleeper));
    const auto start = SteadyClock::now();
    EXPECT_TRUE(RuxInterruptableSleeperSleep(&sleeper, kHour));
    EXPECT_LT(ElapsedMs(start), 30000);
    // The wake was used up: this one runs into its (short, real) deadline.
    EXPECT_FALSE(RuxInterruptableSleeperSleep(&sleeper, 20 * kMillisecond));
    EXPECT_GE(ElapsedMs(start), 19);
}

TEST_F(RuxInterruptableSleeperTest, ZeroAndPastDeadlinesReturnAtOnce)
{
    const auto start = SteadyClock::now();
    EXPECT_FALSE(RuxInterruptableSleeperSleep(&sleeper, 0));
    EXPECT_FALSE(RuxInterruptableSleeperSleepUntil(
        &sleeper, RuxTimeGetCurrentMonotonicTime() - kMillisecond));
    EXPECT_LT(ElapsedMs(start), 30000);
}

TEST_F(RuxInterruptableSleeperTest, WakeEndsASleepWithoutDeadline)
{
    std::atomic<int> result{-1};
    std::thread sleeping([&]
                         { result = RuxInterruptableSleeperSleep(&sleeper, RUX_TIME_INFINITE); });
    // The wake may land before the sleep begins: it is remembered either way.
    RuxInterruptableSleeperWake(&sleeper);
    sleeping.join();
    EXPECT_EQ(result, 1);
}

TEST_F(RuxInterruptableSleeperTest, Timespecs)
{
    struct timespec ts = {7, 7};
    EXPECT_EQ(RuxInterruptableSleeperGetAbsoluteTimespec(&sleeper, RUX_TIME_INFINITE, &ts),
              nullptr);
    EXPECT_EQ(RuxInterruptableSleeperGetRelativeTimespec(&sleeper, RUX_TIME_INFINITE, &ts),
              nullptr);
    ASSERT_EQ(RuxInterruptableSleeperGetAbsoluteTimespec(&sleeper, 0, &ts), &ts);
    EXPECT_EQ(ts.tv_sec, 0);
    EXPECT_EQ(ts.tv_nsec, 0);
    ts = {7, 7};
    ASSERT_EQ(RuxInterruptableSleeperGetRelativeTimespec(&sleeper, 0, &ts), &ts);
    EXPECT_EQ(ts.tv_sec, 0);
    EXPECT_EQ(ts.tv_nsec, 0);
    ASSERT_TRUE(RuxInterruptableSleeperGetAbsoluteTimespec(&sleeper, 12345678901LL, &ts));
    EXPECT_EQ(ts.tv_sec, 12);
    EXPECT_EQ(ts.tv_nsec, 345678901);
    // Reaching past the largest instant means no deadline rather than a wrapped one in the past.
    EXPECT_EQ(RuxInterruptableSleeperGetRelativeTimespec(&sleeper, RUX_TIME_INFINITE - 1, &ts),
              nullptr);

    RuxTestClock clock(RuxTimeFromSeconds(5000));
    ASSERT_TRUE(RuxInterruptableSleeperGetRelativeTimespec(&sleeper, 1500 * kMillisecond, &ts));
    EXPECT_EQ(ts.tv_sec, 5001);
    EXPECT_EQ(ts.tv_nsec, 500000000);
}

TEST_F(RuxInterruptableSleeperTest, AVirtualDeadlineIsReachedByAdvancingTheTestClock)
{
    RuxTestClock clock;
    std::atomic<int> result{-1};
    std::thread sleeping([&]
                         { result = RuxInterruptableSleeperSleep(&sleeper, 30LL * 1000000000); });
    ASSERT_TRUE(clock.WaitForIdle(1));
    clock.AdvanceSeconds(29);
    ASSERT_TRUE(clock.WaitForIdle(1));
    EXPECT_EQ(result, -1);
    clock.AdvanceSeconds(1);
    sleeping.join();
    EXPECT_EQ(result, 0);
}

// ---- Timer loop ----

namespace
{
class RuxTimerLoopTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxOsInitialize()); }
    void TearDown() override { RuxOsUninitialize(); }
};

struct Firing
{
    std::atomic<int> count{0};
    std::string threadName;
    RuxTime at = 0;
};

void RecordFiring(RuxTimer*, void* data)
{
    auto* f = static_cast<Firing*>(data);
    f->threadName = RuxThreadGetName(RuxThreadGetCurrent());
    f->at = RuxTimeGetCurrentMonotonicTime();
    ++f->count;
}
}  // namespace

TEST_F(RuxTimerLoopTest, AnIdleLoopFiresATenMillisecondTimerOnItsNamedThread)
{
    RuxTimerLoop loop;
    ASSERT_EQ(
        RuxTimerLoopConstruct(&loop, "EpClient Timer Manager", 0, 1, RuxAllocatorGetDefault()),
        &loop);
    EXPECT_EQ(reinterpret_cast<RuxTimerManager*>(&loop), RuxTimerLoopGetTimerManager(&loop));
    // Let the loop thread go to sleep without a deadline first.
    ASSERT_TRUE(RuxTestWaitFor([&] { return RuxTimerLoopGetSleepCount(&loop) >= 1; }));

    Firing f;
    RuxTimer timer;
    RuxTimerConstruct(&timer, RecordFiring, &f, RuxTimerLoopGetTimerManager(&loop));
    const RuxTime started = RuxTimeGetCurrentMonotonicTime();
    ASSERT_TRUE(RuxTimerStart(&timer, 10 * kMillisecond));
    ASSERT_TRUE(RuxTestWaitFor([&] { return f.count.load() == 1; }));
    EXPECT_GE(f.at - started, 10 * kMillisecond);
    EXPECT_LT(f.at - started, 2000 * kMillisecond);  // tolerant: a loaded machine
    EXPECT_EQ(f.threadName, "EpClient Timer Manager-0");

    RuxTimerDestruct(&timer);
    RuxTimerLoopStop(&loop);
    RuxTimerLoopStop(&loop);
    RuxTimerLoopDestruct(&loop);  // does not join a second time
}

TEST_F(RuxTimerLoopTest, EachLoopThreadDrivesItsOwnTimerThread)
{
    RuxTestClock clock;
    RuxTimerLoop loop;
    ASSERT_TRUE(RuxTimerLoopConstruct(&loop, "A rather long timer loop name", 0, 2,
                                      RuxAllocatorGetDefault()));
    ASSERT_TRUE(clock.WaitForIdle(2));
    Firing f[2];
    RuxTimer timers[2];
    for (int i = 0; i < 2; ++i)
    {
        RuxTimerConstruct(&timers[i], RecordFiring, &f[i], RuxTimerLoopGetTimerManager(&loop));
        ASSERT_TRUE(RuxTimerStart(&timers[i], RuxTimeFromSeconds(5)));
    }
    ASSERT_TRUE(clock.WaitForIdle(2));
    clock.AdvanceSeconds(5);
    ASSERT_TRUE(RuxTestWaitFor([&] { return f[0].count == 1 && f[1].count == 1; }));
    // "<name>-<index>", cut to 31 characters.
    EXPECT_EQ(f[0].threadName, "A rather long timer loop name-0");
    EXPECT_EQ(f[1].threadName, "A rather long timer loop name-1");
    for (RuxTimer& t : timers) RuxTimerDestruct(&t);
    RuxTimerLoopDestruct(&loop);
}

TEST_F(RuxTimerLoopTest, AdvancingTheTestClockToTheExpiryFiresTheTimer)
{
    RuxTestClock clock;
    RuxTimerLoop loop;
    ASSERT_TRUE(RuxTimerLoopConstruct(&loop, "Loop", 0, 1, RuxAllocatorGetDefault()));
    ASSERT_TRUE(clock.WaitForIdle(1));
    Firing f;
    RuxTimer timer;
    RuxTimerConstruct(&timer, RecordFiring, &f, RuxTimerLoopGetTimerManager(&loop));
    const RuxTime expiry = clock.Now() + RuxTimeFromSeconds(30);
    ASSERT_TRUE(RuxTimerStart(&timer, RuxTimeFromSeconds(30)));

    clock.AdvanceSeconds(29);
    ASSERT_TRUE(clock.WaitForIdle(1));
    EXPECT_EQ(f.count, 0);
    clock.AdvanceSeconds(1);  // exactly the expiry
    ASSERT_TRUE(RuxTestWaitFor([&] { return f.count.load() == 1; }));
    EXPECT_EQ(f.at, expiry);
    ASSERT_TRUE(clock.WaitForIdle(1));
    EXPECT_EQ(f.count, 1);
    RuxTimerDestruct(&timer);
    RuxTimerLoopDestruct(&loop);
}

TEST_F(RuxTimerLoopTest, AStartRightAfterAnExecuteIsNotLost)
{
    // Each firing lets the test start the next timer while the loop thread is still leaving
    // Execute: the report of the new expiry must survive the loop storing Execute's answer.
    RuxTestClock clock;
    RuxTimerLoop loop;
    ASSERT_TRUE(RuxTimerLoopConstruct(&loop, "Loop", 0, 1, RuxAllocatorGetDefault()));
    Firing f;
    RuxTimer timer;
    RuxTimerConstruct(&timer, RecordFiring, &f, RuxTimerLoopGetTimerManager(&loop));
    for (int round = 1; round <= 1000; ++round)
    {
        ASSERT_TRUE(RuxTimerStart(&timer, kMillisecond));
        clock.AdvanceMilliseconds(1);
        // Spin rather than poll, so that the next start follows the firing as closely as possible.
        const auto end = SteadyClock::now() + std::chrono::seconds(5);
        while (f.count.load() != round && SteadyClock::now() < end) std::this_thread::yield();
        ASSERT_EQ(f.count.load(), round);
    }
    RuxTimerDestruct(&timer);
    RuxTimerLoopDestruct(&loop);
}

TEST_F(RuxTimerLoopTest, ConstructionRefusesAnImpossiblePriority)
{
    RuxTimerLoop loop;
    EXPECT_EQ(RuxTimerLoopConstruct(&loop, "Loop", RuxThreadGetPriorityMax() + 1, 2,
                                    RuxAllocatorGetDefault()),
              nullptr);
    EXPECT_EQ(RuxTimerLoopConstruct(&loop, "Loop", 0, 0, RuxAllocatorGetDefault()), nullptr);
}

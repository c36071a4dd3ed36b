/*
 * Checks the virtual clock with real threads that sleep on it. In the schedule tests the main
 * thread advances the clock, lets WaitForIdle block until the sleepers have run and sleep again,
 * and only then compares the atomic counters. Looping threads end by a stop flag followed by one
 * more wake, since a blocked thread cannot see the flag.
 */
#include "RuxTestClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "RuxInterruptableSleeper.h"
#include "RuxOs.h"
#include "RuxThread.h"

namespace
{
class RuxTestClockTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxOsInitialize()); }
    void TearDown() override { RuxOsUninitialize(); }
};

// Shared by the test and the ticking thread, hence atomic: the thread raises ticks, the test sets
// stop.
struct Pacer
{
    std::atomic<int> ticks{0};
    std::atomic<bool> stop{false};
};

// Ticks once a virtual second until stopped (a stand-in for a timer loop thread).
intptr_t Tick(RuxThread*, void* argument)
{
    auto* p = static_cast<Pacer*>(argument);
    RuxTime next = RuxTimeGetCurrentMonotonicTime();
    // The flag is read only between sleeps, so the sleep under way when it is set still ends with
    // a tick.
    while (!p->stop.load())
    {
        // Counts on from the previous deadline, not from the current time, so a thread that runs
        // late does not drift: from 1000 s the deadlines are 1001 s, 1002 s and so on.
        next += RuxTimeFromSeconds(1);
        RuxThreadSleepUntil(next);
        ++p->ticks;
    }
    return 0;
}
}  // namespace

TEST_F(RuxTestClockTest, InstallsAndRemovesTheVirtualClock)
{
    {
        RuxTestClock clock;
        EXPECT_TRUE(RuxTimeIsMonotonicVirtual());
        EXPECT_EQ(clock.Now(), RuxTimeFromSeconds(1000));
        EXPECT_EQ(clock.AdvanceMilliseconds(1500), RuxTimeFromMilliseconds(1001500));
        EXPECT_EQ(clock.AdvanceSeconds(1), RuxTimeFromMilliseconds(1002500));
        EXPECT_EQ(clock.Set(RuxTimeFromSeconds(5000)), RuxTimeFromSeconds(5000));
        EXPECT_EQ(RuxTimeGetCurrentMonotonicTime(), RuxTimeFromSeconds(5000));
        EXPECT_EQ(clock.Waiters(), 0);
    }
    EXPECT_FALSE(RuxTimeIsMonotonicVirtual());
}

TEST_F(RuxTestClockTest, AThirtySecondScheduleRunsInMilliseconds)
{
    RuxTestClock clock;
    Pacer pacer;
    RuxThread t;
    ASSERT_TRUE(RuxThreadConstruct(&t, "pacer", 0, 0, Tick, &pacer));
    ASSERT_TRUE(RuxThreadStart(&t));
    // The thread takes its first deadline from the clock as it starts, so it must be asleep before
    // the first advance or its ticks would fall behind the loop below.
    ASSERT_TRUE(clock.WaitForIdle(1));
    for (int second = 1; second <= 30; ++second)
    {
        // Stops 1 ms short of the deadline: in the first round the clock reads 1000.999 s with 0
        // ticks, and the last millisecond makes it 1001 s and 1 tick.
        clock.AdvanceMilliseconds(999);
        ASSERT_TRUE(clock.WaitForIdle(1));
        EXPECT_EQ(pacer.ticks.load(), second - 1);
        clock.AdvanceMilliseconds(1);
        ASSERT_TRUE(clock.WaitForIdle(1));
        EXPECT_EQ(pacer.ticks.load(), second);
    }
    pacer.stop = true;
    clock.AdvanceSeconds(1);
    RuxThreadDestruct(&t);  // the ticks followed the virtual clock step by step, not real time
}

// Work that became due on one loop wakes another: WaitForIdle(2) after the advance holds only once
// the other loop has handled that wake and sleeps again, round after round.
TEST_F(RuxTestClockTest, IdleWaitsForTheWakeThatDueWorkPosts)
{
    RuxTestClock clock;
    RuxInterruptableSleeper timerSleeper, workerSleeper;
    ASSERT_TRUE(RuxInterruptableSleeperConstruct(&timerSleeper));
    ASSERT_TRUE(RuxInterruptableSleeperConstruct(&workerSleeper));
    std::atomic<bool> stop{false};
    std::atomic<int> fired{0};
    std::atomic<int> handled{0};
    std::thread timer(
        [&]
        {
            RuxTime next = RuxTimeGetCurrentMonotonicTime();
            for (;;)
            {
                next += RuxTimeFromSeconds(1);
                // A wake can end the sleep before the deadline, so the time is checked again after
                // each return.
                while (!stop.load() && RuxTimeGetCurrentMonotonicTime() < next)
                    RuxInterruptableSleeperSleepUntil(&timerSleeper, next);
                if (stop.load())
                    return;
                ++fired;
                RuxInterruptableSleeperWake(&workerSleeper);
            }
        });
    std::thread worker(
        [&]
        {
            while (!stop.load())
                if (RuxInterruptableSleeperSleep(&workerSleeper, RUX_TIME_INFINITE))
                    ++handled;
        });
    // The worker sleeps without a deadline but still has to count as a waiter, or two would never
    // be reached.
    EXPECT_TRUE(clock.WaitForIdle(2, 60000));
    // Leaves at the first failure, as each further round could cost a full minute of time-out.
    for (int round = 1; round <= 200 && !::testing::Test::HasFailure(); ++round)
    {
        clock.AdvanceSeconds(1);
        EXPECT_TRUE(clock.WaitForIdle(2, 60000));
        EXPECT_EQ(fired.load(), round);
        EXPECT_EQ(handled.load(), round) << "idle before the woken loop handled its wake";
    }
    stop = true;
    RuxInterruptableSleeperWake(&timerSleeper);
    RuxInterruptableSleeperWake(&workerSleeper);
    timer.join();
    worker.join();
    RuxInterruptableSleeperDestruct(&timerSleeper);
    RuxInterruptableSleeperDestruct(&workerSleeper);
}

TEST_F(RuxTestClockTest, WaitForIdleTimesOutWithoutWaiters)
{
    RuxTestClock clock;
    // Nobody sleeps on the clock, so asking for one waiter runs out after 20 ms of real time,
    // while asking for none is met.
    EXPECT_FALSE(clock.WaitForIdle(1, 20));
    EXPECT_TRUE(clock.WaitForIdle(0, 20000));
}

TEST_F(RuxTestClockTest, WaitForPolls)
{
    std::atomic<int> n{0};
    std::thread t([&] { n = 1; });
    EXPECT_TRUE(RuxTestWaitFor([&] { return n.load() == 1; }));
    t.join();
    EXPECT_FALSE(RuxTestWaitFor([] { return false; }, 10));
}

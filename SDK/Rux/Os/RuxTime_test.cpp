#include "RuxTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "RuxOs.h"
#include "RuxTestClock.h"

namespace
{
class RuxTimeTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxOsInitialize()); }
    void TearDown() override
    {
        RuxTimeTestSetClockReader(nullptr);
        RuxTimeInitialize();
        RuxOsUninitialize();
    }
};

struct timespec Split(RuxTime t)
{
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(t / 1000000000);
    ts.tv_nsec = static_cast<long>(t % 1000000000);
    return ts;
}
}  // namespace

TEST_F(RuxTimeTest, ValueOperations)
{
    RuxTime a, b = 7;
    EXPECT_EQ(*RuxTimeConstruct(&a), 0);
    EXPECT_TRUE(RuxTimeLess(&a, &b));
    EXPECT_FALSE(RuxTimeLess(&b, &a));
    EXPECT_TRUE(RuxTimeSwap(&a, &b));
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 0);
    RuxTime c;
    RuxTimeConstructCopy(&c, &a);
    EXPECT_TRUE(RuxTimeEqual(&c, &a));
    RuxTimeAssign(&c, &b);
    EXPECT_EQ(c, 0);
    RuxTime negative = -1;
    EXPECT_TRUE(RuxTimeLess(&negative, &c));  // signed order
    RuxTimeDestruct(&c);
}

TEST_F(RuxTimeTest, Conversions)
{
    EXPECT_EQ(RuxTimeFromSeconds(3), INT64_C(3000000000));
    EXPECT_EQ(RuxTimeFromMilliseconds(3), INT64_C(3000000));
    EXPECT_EQ(RuxTimeFromMicroseconds(3), INT64_C(3000));
    EXPECT_EQ(RuxTimeDifference(5, 7), 0);
    EXPECT_EQ(RuxTimeDifference(7, 5), 2);
    EXPECT_EQ(RuxTimeDifferenceMilliseconds(3999999, 0), 3);  // truncation
    EXPECT_EQ(RuxTimeDifferenceMilliseconds(0, 1), 0);
    EXPECT_EQ(RuxTimeGetElapsed(RuxTimeGetCurrentMonotonicTime() + RuxTimeFromSeconds(100)), 0);
    EXPECT_EQ(
        RuxTimeGetElapsedMilliseconds(RuxTimeGetCurrentMonotonicTime() + RuxTimeFromSeconds(100)),
        0);
}

TEST_F(RuxTimeTest, Ntp)
{
    EXPECT_EQ(RuxTimeToNtp(0), UINT64_C(2208988800) << 32);
    RuxTime t = -1;
    EXPECT_EQ(RuxTimeFromNtp(UINT64_C(2208988800) << 32, &t), &t);
    EXPECT_EQ(t, 0);
    uint64_t half = RuxTimeToNtp(500000000);
    EXPECT_EQ(half & 0xFFFFFFFFu, UINT64_C(2147483648));
    EXPECT_EQ(half >> 32, UINT64_C(2208988800));
    for (RuxTime wall : {INT64_C(1700000000123456789), INT64_C(1), INT64_C(999999999)})
    {
        RuxTime back;
        RuxTimeFromNtp(RuxTimeToNtp(wall), &back);
        EXPECT_LE(wall - back, 1) << wall;  // both directions floor: at most 1 ns lost
        EXPECT_GE(wall - back, 0) << wall;
    }
    // A fraction of 2^32 - 1 is just under a whole second.
    RuxTimeFromNtp((UINT64_C(2208988801) << 32) | 0xFFFFFFFFu, &t);
    EXPECT_EQ(t, INT64_C(1999999999));
}

TEST_F(RuxTimeTest, GregorianTimeUtcAndFormat)
{
    RuxGregorianTime g;
    // 2024-02-29 13:45:07.123456789 UTC
    RuxTime t = INT64_C(1709214307) * 1000000000 + 123456789;
    ASSERT_EQ(RuxGregorianTimeConstructUtc(&g, t), &g);
    EXPECT_EQ(RuxGregorianTimeGetYear(&g), 2024);
    EXPECT_EQ(RuxGregorianTimeGetMonth(&g), 2);
    EXPECT_EQ(RuxGregorianTimeGetDay(&g), 29);
    EXPECT_EQ(RuxGregorianTimeGetHour(&g), 13);
    EXPECT_EQ(RuxGregorianTimeGetMinute(&g), 45);
    EXPECT_EQ(RuxGregorianTimeGetSecond(&g), 7);
    EXPECT_EQ(RuxGregorianTimeGetNanosecond(&g), 123456789);
    char buffer[64];
    EXPECT_EQ(RuxGregorianTimeFormat(&g, buffer, sizeof buffer), buffer);
    EXPECT_STREQ(buffer, "2024-02-29 13:45:07.123");
    RuxGregorianTimeDestruct(&g);
}

TEST_F(RuxTimeTest, FormatTruncatesMillisecondsAndNeeds24Bytes)
{
    RuxGregorianTime g;
    ASSERT_TRUE(RuxGregorianTimeConstructUtc(&g, INT64_C(1999900000)));  // 1.9999 s
    char buffer[RUX_GREGORIAN_TIME_FORMAT_SIZE];
    EXPECT_EQ(RuxGregorianTimeFormat(&g, buffer, 24), buffer);
    EXPECT_STREQ(buffer, "1970-01-01 00:00:01.999");
    EXPECT_EQ(strlen(buffer), 23u);
    EXPECT_EQ(RuxGregorianTimeFormat(&g, buffer, 23), nullptr);
    EXPECT_EQ(RuxGregorianTimeFormat(&g, buffer, 0), nullptr);
}

TEST_F(RuxTimeTest, LocalTimeMatchesTheOsConversion)
{
    RuxTime wall = RuxTimeGetCurrentWallTime();
    RuxGregorianTime g;
    ASSERT_TRUE(RuxGregorianTimeConstruct(&g, wall));
    time_t seconds = static_cast<time_t>(wall / 1000000000);
    struct tm expected;
    ASSERT_TRUE(localtime_r(&seconds, &expected));
    EXPECT_EQ(RuxGregorianTimeGetYear(&g), expected.tm_year + 1900);
    EXPECT_EQ(RuxGregorianTimeGetMonth(&g), expected.tm_mon + 1);
    EXPECT_EQ(RuxGregorianTimeGetHour(&g), expected.tm_hour);
    EXPECT_EQ(RuxGregorianTimeGetNanosecond(&g), wall % 1000000000);
}

TEST_F(RuxTimeTest, ClocksRead)
{
    RuxTime wall = RuxTimeGetCurrentWallTime();
    EXPECT_NEAR(static_cast<double>(wall / 1000000000), static_cast<double>(time(nullptr)), 2.0);
    EXPECT_EQ(wall % 1000, 0);  // microsecond resolution
    RuxTime a = RuxTimeGetCurrentMonotonicTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    RuxTime b = RuxTimeGetCurrentMonotonicTime();
    EXPECT_GE(b - a, RuxTimeFromMilliseconds(5));
    EXPECT_EQ(RuxTimeGetMonotonicClockId(), CLOCK_MONOTONIC);
    EXPECT_FALSE(RuxTimeIsMonotonicVirtual());
}

namespace
{
int MonotonicUnreadable(clockid_t clock, struct timespec* ts)
{
    if (clock == CLOCK_MONOTONIC)
        return -1;
    return clock_gettime(clock, ts);
}
int NothingReadable(clockid_t, struct timespec*)
{
    return -1;
}
}  // namespace

TEST_F(RuxTimeTest, MonotonicFallsBackToTheRealTimeClock)
{
    RuxTimeTestSetClockReader(MonotonicUnreadable);
    ASSERT_TRUE(RuxTimeInitialize());
    EXPECT_EQ(RuxTimeGetMonotonicClockId(), CLOCK_REALTIME);
    RuxTime mono = RuxTimeGetCurrentMonotonicTime();
    RuxTime wall = RuxTimeGetCurrentWallTime();
    EXPECT_LT(std::llabs(mono - wall), RuxTimeFromSeconds(1));

    RuxTimeTestSetClockReader(NothingReadable);
    EXPECT_FALSE(RuxTimeInitialize());
    EXPECT_EQ(RuxTimeGetMonotonicClockId(), CLOCK_REALTIME);  // unchanged by the failure

    RuxTimeTestSetClockReader(nullptr);
    ASSERT_TRUE(RuxTimeInitialize());
    EXPECT_EQ(RuxTimeGetMonotonicClockId(), CLOCK_MONOTONIC);
}

TEST_F(RuxTimeTest, RelativeTimeval)
{
    struct timeval tv = {99, 99};
    EXPECT_EQ(RuxTimeToRelativeTimeval(RUX_TIME_INFINITE, &tv), nullptr);
    ASSERT_EQ(RuxTimeToRelativeTimeval(0, &tv), &tv);
    EXPECT_EQ(tv.tv_sec, 0);
    EXPECT_EQ(tv.tv_usec, 0);
    tv = {99, 99};
    ASSERT_EQ(RuxTimeToRelativeTimeval(RuxTimeGetCurrentMonotonicTime() - 1, &tv), &tv);
    EXPECT_EQ(tv.tv_sec, 0);
    EXPECT_EQ(tv.tv_usec, 0);
    EXPECT_EQ(RuxTimeToRelativeTimeval(
                  RuxTimeGetCurrentMonotonicTime() + RuxTimeFromSeconds(2147483648ULL), &tv),
              nullptr);

    // Exact values under the test clock: the time left is rounded up to whole microseconds.
    RuxTimeTestInstallVirtualClock(RuxTimeFromSeconds(1000));
    RuxTime now = RuxTimeGetCurrentMonotonicTime();
    ASSERT_EQ(RuxTimeToRelativeTimeval(now + 1500000001, &tv), &tv);
    EXPECT_EQ(tv.tv_sec, 1);
    EXPECT_EQ(tv.tv_usec, 500001);
    ASSERT_EQ(RuxTimeToRelativeTimeval(now + 1000, &tv), &tv);
    EXPECT_EQ(tv.tv_sec, 0);
    EXPECT_EQ(tv.tv_usec, 1);
    ASSERT_EQ(RuxTimeToRelativeTimeval(now, &tv), &tv);
    EXPECT_EQ(tv.tv_usec, 0);
    EXPECT_EQ(RuxTimeToRelativeTimeval(now + RuxTimeFromSeconds(2147483647ULL), &tv), nullptr);
    ASSERT_EQ(RuxTimeToRelativeTimeval(now + RuxTimeFromSeconds(2147483646ULL), &tv), &tv);
    EXPECT_EQ(tv.tv_sec, 2147483646);
    RuxTimeTestUninstallVirtualClock();
}

TEST_F(RuxTimeTest, RealCondTimedWaitTimesOutOnTheMonotonicClock)
{
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, RuxTimeGetMonotonicClockId());
    pthread_cond_t c;
    pthread_cond_init(&c, &attributes);
    pthread_condattr_destroy(&attributes);
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;

    RuxTime start = RuxTimeGetCurrentMonotonicTime();
    struct timespec deadline = Split(start + RuxTimeFromMilliseconds(20));
    pthread_mutex_lock(&m);
    int ret;
    do ret = RuxTimeCondTimedWait(&c, &m, &deadline);
    while (ret == 0);
    pthread_mutex_unlock(&m);
    EXPECT_EQ(ret, ETIMEDOUT);
    EXPECT_GE(RuxTimeGetCurrentMonotonicTime() - start, RuxTimeFromMilliseconds(20));
    pthread_cond_destroy(&c);
}

// ---- Test clock ----

TEST_F(RuxTimeTest, VirtualClockDrivesTheMonotonicTime)
{
    RuxTimeTestInstallVirtualClock(RuxTimeFromSeconds(1000));
    EXPECT_TRUE(RuxTimeIsMonotonicVirtual());
    EXPECT_EQ(RuxTimeGetCurrentMonotonicTime(), RuxTimeFromSeconds(1000));
    RuxTime earlier = RuxTimeGetCurrentMonotonicTime();
    EXPECT_EQ(RuxTimeTestAdvance(RuxTimeFromMilliseconds(2500)), RuxTimeFromMilliseconds(1002500));
    EXPECT_EQ(RuxTimeGetElapsedMilliseconds(earlier), 2500);
    EXPECT_EQ(RuxTimeTestSetVirtualTime(RuxTimeFromSeconds(2000)), RuxTimeFromSeconds(2000));
    EXPECT_EQ(RuxTimeGetCurrentMonotonicTime(), RuxTimeFromSeconds(2000));
    RuxTimeTestUninstallVirtualClock();
    EXPECT_FALSE(RuxTimeIsMonotonicVirtual());
    RuxTime real = RuxTimeGetCurrentMonotonicTime();
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    EXPECT_LT(std::llabs(real - (ts.tv_sec * INT64_C(1000000000) + ts.tv_nsec)),
              RuxTimeFromSeconds(1));
}

namespace
{
struct Counter
{
    std::atomic<int> calls{0};
};
void CountAdvance(void* argument)
{
    ++static_cast<Counter*>(argument)->calls;
}
}  // namespace

TEST_F(RuxTimeTest, AdvanceCallbacksRunOnEveryChangeUntilUnregistered)
{
    Counter counter;
    EXPECT_TRUE(RuxTimeRegisterAdvanceCallback(CountAdvance, &counter));
    EXPECT_TRUE(RuxTimeRegisterAdvanceCallback(CountAdvance, &counter));  // kept once
    RuxTimeTestInstallVirtualClock(RuxTimeFromSeconds(10));
    EXPECT_EQ(counter.calls.load(), 1);
    RuxTimeTestAdvance(1);
    RuxTimeTestSetVirtualTime(RuxTimeFromSeconds(11));
    EXPECT_EQ(counter.calls.load(), 3);
    EXPECT_TRUE(RuxTimeUnregisterAdvanceCallback(CountAdvance, &counter));
    EXPECT_FALSE(RuxTimeUnregisterAdvanceCallback(CountAdvance, &counter));
    RuxTimeTestAdvance(1);
    RuxTimeTestUninstallVirtualClock();
    EXPECT_EQ(counter.calls.load(), 3);
}

namespace
{
// A sleeper in the style of RuxInterruptableSleeper: true when woken, false when the deadline
// passed.
struct Sleeper
{
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t condition;
    bool woken = false;

    Sleeper()
    {
        pthread_condattr_t attributes;
        pthread_condattr_init(&attributes);
        pthread_condattr_setclock(&attributes, RuxTimeGetMonotonicClockId());
        pthread_cond_init(&condition, &attributes);
        pthread_condattr_destroy(&attributes);
    }
    ~Sleeper() { pthread_cond_destroy(&condition); }

    bool SleepUntil(RuxTime deadline)
    {
        struct timespec ts = Split(deadline);
        pthread_mutex_lock(&mutex);
        while (!woken)
            if (RuxTimeCondTimedWait(&condition, &mutex,
                                     deadline == RUX_TIME_INFINITE ? nullptr : &ts) == ETIMEDOUT)
                break;
        bool result = woken;
        woken = false;
        pthread_mutex_unlock(&mutex);
        return result;
    }
    void Wake()
    {
        pthread_mutex_lock(&mutex);
        woken = true;
        pthread_cond_signal(&condition);
        pthread_mutex_unlock(&mutex);
    }
};
}  // namespace

TEST_F(RuxTimeTest, VirtualWaitEndsOnlyWhenTheClockReachesTheDeadline)
{
    RuxTimeTestInstallVirtualClock(RuxTimeFromSeconds(1000));
    Sleeper sleeper;
    std::atomic<int> result{-1};
    RuxTime deadline = RuxTimeGetCurrentMonotonicTime() + RuxTimeFromSeconds(30);
    std::thread t([&] { result = sleeper.SleepUntil(deadline) ? 1 : 0; });

    ASSERT_TRUE(RuxTimeTestWaitForVirtualWaiters(1, 60000));
    EXPECT_EQ(RuxTimeTestGetVirtualWaiterCount(), 1);
    RuxTimeTestAdvance(RuxTimeFromSeconds(29));
    ASSERT_TRUE(RuxTimeTestWaitForVirtualWaiters(1, 60000));  // saw 1029 s and waits again
    EXPECT_EQ(result.load(), -1);
    RuxTimeTestAdvance(RuxTimeFromSeconds(1));
    t.join();
    EXPECT_EQ(result.load(), 0);  // the deadline passed
    EXPECT_EQ(RuxTimeTestGetVirtualWaiterCount(), 0);
    RuxTimeTestUninstallVirtualClock();
}

TEST_F(RuxTimeTest, VirtualWaitIsWokenBySignal)
{
    RuxTimeTestInstallVirtualClock(RuxTimeFromSeconds(1000));
    Sleeper sleeper;
    std::atomic<int> result{-1};
    std::thread t([&] { result = sleeper.SleepUntil(RUX_TIME_INFINITE) ? 1 : 0; });
    ASSERT_TRUE(RuxTimeTestWaitForVirtualWaiters(1, 60000));
    RuxTimeTestAdvance(RuxTimeFromSeconds(100000));  // no deadline: time alone does not end it
    ASSERT_TRUE(RuxTimeTestWaitForVirtualWaiters(1, 60000));
    EXPECT_EQ(result.load(), -1);
    sleeper.Wake();
    t.join();
    EXPECT_EQ(result.load(), 1);
    RuxTimeTestUninstallVirtualClock();
}

namespace
{
// A thread that sleeps on `sleeper` until told to stop; counts the wakes it has handled.
struct SleeperThread
{
    Sleeper sleeper;
    std::atomic<bool> stop{false};
    std::atomic<int> handled{0};
    std::thread thread;

    // Before Start: lets the thread that holds the mutex take it again (held once by the waiter).
    void MakeMutexRecursive()
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_destroy(&sleeper.mutex);
        pthread_mutex_init(&sleeper.mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    void Start()
    {
        thread = std::thread(
            [this]
            {
                while (!stop.load())
                    if (sleeper.SleepUntil(RUX_TIME_INFINITE))
                        ++handled;
            });
    }
    void Stop()
    {
        stop = true;
        sleeper.Wake();
        thread.join();
    }
};
}  // namespace

// A wait the latest change of the clock has not reached yet is not idle, nor one it has woken whose
// thread did not run since, even when the change left the time as it was (an advance by 0, a set
// to the current time) and even while the dispatch still runs.
TEST_F(RuxTimeTest, AWaitTheLatestChangeHasNotReachedIsNotIdle)
{
    struct Case
    {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"advance by 0", [] { RuxTimeTestAdvance(0); }},
        {"set to the current time",
         [] { RuxTimeTestSetVirtualTime(RuxTimeGetCurrentMonotonicTime()); }},
        {"advance by 1 s", [] { RuxTimeTestAdvance(RuxTimeFromSeconds(1)); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RuxTimeTestInstallVirtualClock(RuxTimeFromSeconds(1000));
        SleeperThread first, second;  // `first` waits first, so the dispatch wakes it first
        second.MakeMutexRecursive();
        first.Start();
        ASSERT_TRUE(RuxTimeTestWaitForVirtualWaiters(1, 60000));
        second.Start();
        ASSERT_TRUE(RuxTimeTestWaitForVirtualWaiters(2, 60000));

        // The dispatch is held at `second`'s mutex: it has woken `first` (which leaves the list and
        // waits for the dispatch to end) and not yet reached `second`.
        pthread_mutex_lock(&second.sleeper.mutex);
        std::thread changer(c.change);
        EXPECT_TRUE(RuxTestWaitFor([] { return RuxTimeTestGetVirtualWaiterCount() == 1; }));
        EXPECT_FALSE(RuxTimeTestWaitForVirtualWaiters(1, 100));  // short: it must not happen
        pthread_mutex_unlock(&second.sleeper.mutex);
        changer.join();
        EXPECT_TRUE(RuxTimeTestWaitForVirtualWaiters(2, 60000));

        EXPECT_EQ(first.handled.load(), 0);  // nobody woke it on purpose
        first.Stop();

        // The dispatch has ended, but `second` was woken and cannot run yet: its wait began before
        // the change. The test changes the clock while it holds `second`'s (recursive) mutex: the
        // dispatch takes it once more to wake `second`, which stays in its wait until the test lets
        // the mutex go.
        pthread_mutex_lock(&second.sleeper.mutex);
        c.change();
        EXPECT_EQ(RuxTimeTestGetVirtualWaiterCount(), 1);  // `second`, woken, still in its wait
        EXPECT_FALSE(RuxTimeTestWaitForVirtualWaiters(1, 100));  // short: it must not happen
        pthread_mutex_unlock(&second.sleeper.mutex);
        EXPECT_TRUE(RuxTimeTestWaitForVirtualWaiters(1, 60000));
        EXPECT_EQ(second.handled.load(), 0);
        second.Stop();
        RuxTimeTestUninstallVirtualClock();
    }
}

// A wait woken through RuxTimeCondSignal/Broadcast is not idle from that moment on, though its
// thread has not run yet; it is again once it handled the wake and waits anew.
TEST_F(RuxTimeTest, ASignalledWaitIsNotIdleUntilItWaitsAgain)
{
    struct Case
    {
        const char* name;
        int (*wake)(pthread_cond_t*);
    };
    const Case cases[] = {{"signal", RuxTimeCondSignal}, {"broadcast", RuxTimeCondBroadcast}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RuxTimeTestInstallVirtualClock(RuxTimeFromSeconds(1000));
        SleeperThread waiter;
        waiter.Start();
        ASSERT_TRUE(RuxTimeTestWaitForVirtualWaiters(1, 60000));

        // Held mutex: the woken thread cannot leave its wait while the test looks.
        pthread_mutex_lock(&waiter.sleeper.mutex);
        waiter.sleeper.woken = true;
        EXPECT_EQ(c.wake(&waiter.sleeper.condition), 0);
        EXPECT_EQ(RuxTimeTestGetVirtualWaiterCount(), 1);
        EXPECT_FALSE(RuxTimeTestWaitForVirtualWaiters(1, 100));  // short: it must not happen
        pthread_mutex_unlock(&waiter.sleeper.mutex);

        EXPECT_TRUE(RuxTimeTestWaitForVirtualWaiters(1, 60000));
        EXPECT_EQ(waiter.handled.load(), 1);  // handled before it counted as idle again
        waiter.Stop();
        RuxTimeTestUninstallVirtualClock();
    }
}

// With the real clock the two are the plain pthread calls.
TEST_F(RuxTimeTest, SignalAndBroadcastWakeRealWaits)
{
    for (int (*wake)(pthread_cond_t*) : {RuxTimeCondSignal, RuxTimeCondBroadcast})
    {
        SleeperThread waiter;
        waiter.Start();
        pthread_mutex_lock(&waiter.sleeper.mutex);
        waiter.sleeper.woken = true;  // remembered if the thread does not sleep yet
        EXPECT_EQ(wake(&waiter.sleeper.condition), 0);
        pthread_mutex_unlock(&waiter.sleeper.mutex);
        EXPECT_TRUE(RuxTestWaitFor([&] { return waiter.handled.load() == 1; }));
        waiter.Stop();
    }
}

TEST_F(RuxTimeTest, VirtualWaitWithPastDeadlineReturnsAtOnce)
{
    RuxTimeTestInstallVirtualClock(RuxTimeFromSeconds(1000));
    Sleeper sleeper;
    EXPECT_FALSE(sleeper.SleepUntil(RuxTimeFromSeconds(1000)));
    EXPECT_FALSE(sleeper.SleepUntil(0));
    sleeper.Wake();  // a wake before the sleep is remembered
    EXPECT_TRUE(sleeper.SleepUntil(RuxTimeFromSeconds(5000)));
    RuxTimeTestUninstallVirtualClock();
}

TEST_F(RuxTimeTest, UninstallReleasesVirtualWaitersToTheRealClock)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    RuxTime realNow = ts.tv_sec * INT64_C(1000000000) + ts.tv_nsec;
    ASSERT_GT(realNow, RuxTimeFromSeconds(2));
    RuxTimeTestInstallVirtualClock(RuxTimeFromSeconds(1));
    Sleeper sleeper;
    std::atomic<int> result{-1};
    RuxTime deadline = realNow + RuxTimeFromMilliseconds(50);  // virtual future, real near future
    std::thread t([&] { result = sleeper.SleepUntil(deadline) ? 1 : 0; });
    ASSERT_TRUE(RuxTimeTestWaitForVirtualWaiters(1, 60000));
    RuxTimeTestUninstallVirtualClock();  // the wait goes on against the real clock
    t.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_GE(RuxTimeGetCurrentMonotonicTime(), deadline);
}

TEST_F(RuxTimeTest, ManyWaitersAndAdvancesUnderContention)
{
    RuxTimeTestInstallVirtualClock(RuxTimeFromSeconds(1000));
    constexpr int kThreads = 4;
    constexpr int kWaits = 50;
    // On the heap: a waiter that is never woken keeps its thread, and these, for good.
    auto* sleepers = new Sleeper[kThreads];
    auto* finished = new std::atomic<int>(0);
    std::thread threads[kThreads];
    for (int i = 0; i < kThreads; ++i)
        threads[i] = std::thread(
            [sleepers, finished, i]
            {
                RuxTime deadline = RuxTimeFromSeconds(1000);
                for (int n = 0; n < kWaits; ++n)
                {
                    deadline += RuxTimeFromMilliseconds(10 * (i + 1));
                    while (RuxTimeGetCurrentMonotonicTime() < deadline)
                        sleepers[i].SleepUntil(deadline);
                }
                ++*finished;
            });
    // Once the clock is past every deadline, each waiter ends without further advances.
    const RuxTime beyondAll =
        RuxTimeFromSeconds(1000) + kWaits * RuxTimeFromMilliseconds(10 * kThreads) + 1;
    while (finished->load() < kThreads && RuxTimeGetCurrentMonotonicTime() < beyondAll)
    {
        RuxTimeTestAdvance(RuxTimeFromMilliseconds(7));
        std::this_thread::yield();
    }
    const bool allEnded = RuxTestWaitFor([&] { return finished->load() == kThreads; }, 30000);
    EXPECT_TRUE(allEnded) << finished->load() << " of " << kThreads
                          << " waiters ended: a wake-up was lost";
    RuxTimeTestUninstallVirtualClock();
    if (!allEnded)
    {
        for (auto& t : threads) t.detach();
        return;
    }
    for (auto& t : threads) t.join();
    delete[] sleepers;
    delete finished;
}

/*
 * Tests the timer manager against a clock that the tests move by hand, so expiries can be compared
 * for exact equality. A test plays the part of the timer thread itself: it starts timers, advances
 * the clock and calls Execute, which runs the due callbacks on the calling thread and answers the
 * next expiry. The fixture supplies a manager with one timer thread and an allocator that can be
 * told to refuse. Timers have to be destructed before their manager, so the helpers and tests do
 * that before TearDown runs. Most checks read the heap size, the timer's status and a record of
 * the callbacks that ran.
 */
#include "RuxTimer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "RuxLog.h"
#include "RuxMallocAllocator.h"
#include "RuxOs.h"
#include "RuxOsTestSupport.h"
#include "RuxTestClock.h"

namespace
{
// RuxTime counts nanoseconds, so timer delays and expiries in these tests are multiples of these
// two constants.
constexpr RuxTime kSecond = 1000000000;
constexpr RuxTime kMillisecond = 1000000;

using rux::ostest::BudgetAllocator;

// Gives each test a fresh manager, clock and allocator. The allocator passes its own address as
// its state, so it has to stay in place as a member for as long as the manager uses it.
class RuxTimerTest : public ::testing::Test
{
protected:
    // The ASSERT macros stop at the first failure, so no manager is built when the module did not
    // come up. The clock is in place before the manager exists, so no time is read from the real
    // clock by the timers under test.
    void SetUp() override
    {
        ASSERT_TRUE(RuxOsInitialize());
        clock.emplace();
        // Reserves 16 heap slots for a single timer thread, which is why index 0 is the default in
        // the helpers below. The construct function answers its first argument on success and null
        // on failure.
        ASSERT_EQ(RuxTimerManagerConstruct(&tm, 16, 1, &allocator.base), &tm);
    }
    // Undoes SetUp in reverse order: the manager goes while its allocator, the clock and the
    // module are still there.
    void TearDown() override
    {
        RuxTimerManagerDestruct(&tm);
        clock.reset();
        RuxOsUninitialize();
    }

    RuxTime Now() { return clock->Now(); }
    // Runs one pass on the calling thread and answers the expiry of the earliest timer left, or
    // RUX_TIME_INFINITE when none is pending.
    RuxTime Execute(size_t thread = 0) { return RuxTimerManagerExecute(&tm, thread); }
    size_t HeapSize(size_t thread = 0) { return RuxTimerManagerGetHeapSize(&tm, thread); }

    BudgetAllocator allocator;
    // Optional, so that the clock can be created after RuxOsInitialize and removed before
    // RuxOsUninitialize instead of living as long as the fixture object.
    std::optional<RuxTestClock> clock;
    RuxTimerManager tm;
};

// Timers whose callbacks append their index to a shared record of firings.
struct Fleet
{
    // Sized once in the constructor and not resized later: the addresses of the elements are
    // handed to the manager, and Record derives a timer's index from its address.
    std::vector<RuxTimer> timers;
    std::vector<int> fired;
    // The clock reading at each firing, parallel to fired: firedAt[k] belongs to the timer
    // fired[k].
    std::vector<RuxTime> firedAt;

    // Registers this as the callback data, so a Fleet must not be copied or moved while its timers
    // exist.
    Fleet(RuxTimerManager* tm, size_t count) : timers(count)
    {
        for (RuxTimer& t : timers) RuxTimerConstruct(&t, Record, this, tm);
    }
    // Destructs timers that are still pending too, so a test may end with entries in the heap. The
    // Fleet must go out of scope before its manager is destructed.
    ~Fleet()
    {
        for (RuxTimer& t : timers) RuxTimerDestruct(&t);
    }
    static void Record(RuxTimer* timer, void* data)
    {
        auto* fleet = static_cast<Fleet*>(data);
        // Pointer subtraction within the vector gives the index, so the third timer is recorded as
        // 2.
        fleet->fired.push_back(static_cast<int>(timer - fleet->timers.data()));
        fleet->firedAt.push_back(RuxTimeGetCurrentMonotonicTime());
    }
};
}  // namespace

// A zero delay or a zero absolute time is refused, both for a timer never started and for one that
// is pending.
TEST_F(RuxTimerTest, StartWithZeroIsRefusedAndChangesNothing)
{
    Fleet f(&tm, 1);
    RuxTimer* t = &f.timers[0];
    EXPECT_FALSE(RuxTimerStart(t, 0));
    EXPECT_EQ(t->status, RUX_TIMER_CONSTRUCTED);
    EXPECT_FALSE(RuxTimerPending(t));
    EXPECT_EQ(HeapSize(), 0u);

    ASSERT_TRUE(RuxTimerStart(t, kSecond));
    // Now() is read after the start, yet the sum is the exact expiry because the clock stands
    // still between the two calls.
    const RuxTime expiry = Now() + kSecond;
    EXPECT_FALSE(RuxTimerStart(t, 0));
    EXPECT_FALSE(RuxTimerStartAbsolute(t, 0));
    EXPECT_TRUE(RuxTimerPending(t));
    // The refused calls must not have moved or removed the entry: the pass still answers the
    // expiry of the first start.
    EXPECT_EQ(Execute(), expiry);
}

// Starting a pending timer replaces its expiry instead of adding a second entry, so it fires once,
// at the later time.
TEST_F(RuxTimerTest, RestartWhilePendingMovesTheSingleEntry)
{
    Fleet f(&tm, 1);
    ASSERT_TRUE(RuxTimerStart(&f.timers[0], kSecond));
    ASSERT_TRUE(RuxTimerStart(&f.timers[0], 5 * kSecond));
    EXPECT_EQ(HeapSize(), 1u);
    const RuxTime expiry = Now() + 5 * kSecond;
    // This reaches the expiry of the first start. An entry left over from it would fire here, and
    // the pass would not answer the expiry 5 s after the start.
    clock->AdvanceSeconds(1);
    EXPECT_EQ(Execute(), expiry);
    EXPECT_TRUE(f.fired.empty());
    clock->AdvanceSeconds(4);
    EXPECT_EQ(Execute(), RUX_TIME_INFINITE);
    EXPECT_EQ(f.fired, std::vector<int>{0});
    EXPECT_EQ(f.timers[0].status, RUX_TIMER_STOPPED);
    EXPECT_FALSE(RuxTimerPending(&f.timers[0]));
}

// Pins the order among timers with the same expiry: the one started last runs first. Started as 0,
// 1, 2, they fire as 2, 1, 0.
TEST_F(RuxTimerTest, EqualExpiriesFireInReverseStartOrder)
{
    Fleet f(&tm, 3);
    // Read once and used for all three, so that the expiries are equal whatever the clock does
    // between the starts.
    const RuxTime at = Now() + kSecond;
    for (RuxTimer& t : f.timers) ASSERT_TRUE(RuxTimerStartAbsolute(&t, at));
    clock->AdvanceSeconds(1);
    Execute();
    EXPECT_EQ(f.fired, (std::vector<int>{2, 1, 0}));
}

// Compares the heap with a simple model: expected holds the absolute expiry each timer should
// have, and every start or stop updates both sides. The checks use only the model, so they hold
// for whatever delays the distribution yields.
TEST_F(RuxTimerTest, ExecuteRunsDueTimersInExpiryOrderAcrossStartsStopsAndRestarts)
{
    // Fixed seed: removals from the middle of the heap and growth past the reserved 16 slots.
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> delayMs(1, 1000);
    Fleet f(&tm, 100);
    std::vector<RuxTime> expected(f.timers.size(), 0);  // 0: stopped
    const RuxTime start = Now();
    for (size_t i = 0; i < f.timers.size(); ++i)
    {
        expected[i] = start + delayMs(random) * kMillisecond;
        ASSERT_TRUE(RuxTimerStartAbsolute(&f.timers[i], expected[i]));
    }
    for (int round = 0; round < 60; ++round)
    {
        const size_t i = random() % f.timers.size();
        // Odd rounds stop and even rounds start. The pick is random, so a stop may hit a timer
        // that is already stopped, which still has to answer true, and a start may hit a pending
        // or a stopped timer.
        if (round % 2)
        {
            EXPECT_TRUE(RuxTimerStop(&f.timers[i]));
            expected[i] = 0;
        }
        else
        {
            expected[i] = start + delayMs(random) * kMillisecond;
            ASSERT_TRUE(RuxTimerStartAbsolute(&f.timers[i], expected[i]));
        }
    }
    // A restart leaves the number of entries alone and a stop removes one at most, so the heap
    // must hold one entry for each nonzero expectation.
    const size_t live = f.timers.size() - std::count(expected.begin(), expected.end(), 0);
    EXPECT_EQ(HeapSize(), live);

    // 100 steps of 10 ms cover the longest delay of 1000 ms, so every live timer has fired by the
    // end.
    for (int step = 0; step < 100; ++step)
    {
        clock->AdvanceMilliseconds(10);
        const RuxTime next = Execute();
        // Nothing due may be left behind by a pass, so the answer lies strictly in the future or
        // is infinite.
        EXPECT_TRUE(next == RUX_TIME_INFINITE || next > Now());
    }
    ASSERT_EQ(f.fired.size(), live);
    RuxTime previous = 0;
    for (size_t k = 0; k < f.fired.size(); ++k)
    {
        // A timer fires in the first pass at or after its expiry. With a delay of 25 ms that is
        // the pass at 30 ms: 25 is not above 30, and it is above 30 - 10 = 20, so it was neither
        // early nor a whole step late.
        const RuxTime expiry = expected[f.fired[k]];
        EXPECT_NE(expiry, 0) << "a stopped timer fired";
        EXPECT_LE(expiry, f.firedAt[k]);
        EXPECT_GT(expiry, f.firedAt[k] - 10 * kMillisecond);
        // Ties are allowed here, since two timers can draw the same millisecond.
        EXPECT_LE(previous, expiry);
        previous = expiry;
    }
}

TEST_F(RuxTimerTest, ExecuteAnswersTheNextExpiryAndLeavesLaterStartsForTheNextCall)
{
    EXPECT_EQ(Execute(), RUX_TIME_INFINITE);
    // Pins the numeric value of RUX_TIME_INFINITE, the largest signed 64-bit number, so that it
    // compares later than any real expiry.
    EXPECT_EQ(Execute(), 0x7FFFFFFFFFFFFFFF);

    // The callback of first starts second, which shows how a pass treats a timer added while it
    // runs.
    struct Chain
    {
        RuxTimer first, second;
        int secondRuns = 0;
    } c;
    RuxTimerConstruct(
        &c.first,
        [](RuxTimer*, void* data)
        { EXPECT_TRUE(RuxTimerStart(&static_cast<Chain*>(data)->second, kMillisecond)); },
        &c, &tm);
    RuxTimerConstruct(
        &c.second, [](RuxTimer*, void* data) { ++static_cast<Chain*>(data)->secondRuns; }, &c, &tm);
    ASSERT_TRUE(RuxTimerStart(&c.first, kSecond));
    EXPECT_EQ(Execute(), Now() + kSecond);
    clock->AdvanceSeconds(1);
    // The answer is taken after the callbacks have run, so it includes the entry that first has
    // just added. That entry lies 1 ms ahead and does not run in this pass.
    EXPECT_EQ(Execute(), Now() + kMillisecond);
    EXPECT_EQ(c.secondRuns, 0);
    clock->AdvanceMilliseconds(1);
    EXPECT_EQ(Execute(), RUX_TIME_INFINITE);
    EXPECT_EQ(c.secondRuns, 1);
    RuxTimerDestruct(&c.first);
    RuxTimerDestruct(&c.second);
}

namespace
{
// What a callback does to the timer that is running it.
enum class SelfAction
{
    Stop,
    Restart,
    RestartThenStop,
    Destruct,
};

// Input and observations of one ActOnSelf run. It lives outside the timer, so it can still be read
// after the callback has deleted the timer.
struct SelfCase
{
    RuxTimer* timer;
    SelfAction action;
    // Starts as true and is written only by the two actions that stop the timer; for the others
    // the expected true just means untouched.
    bool stopResult = true;
    bool inCallback = false;
    int runs = 0;
};

void ActOnSelf(RuxTimer* timer, void* data)
{
    auto* c = static_cast<SelfCase*>(data);
    ++c->runs;
    // Taken before the action, because after Destruct the timer no longer exists.
    c->inCallback = RuxTimerIsInTimerCallback(timer);
    switch (c->action)
    {
        case SelfAction::Stop:
            c->stopResult = RuxTimerStop(timer);
            break;
        case SelfAction::Restart:
            EXPECT_TRUE(RuxTimerStart(timer, kSecond));
            break;
        case SelfAction::RestartThenStop:
            EXPECT_TRUE(RuxTimerStart(timer, kSecond));
            c->stopResult = RuxTimerStop(timer);
            break;
        case SelfAction::Destruct:
            RuxTimerDestruct(timer);
            delete timer;  // the executing thread must not touch it again
            break;
    }
}
}  // namespace

// A callback runs on the thread that would have to finish it, so an operation on its own timer
// must return without waiting for the callback to end.
TEST_F(RuxTimerTest, ACallbackMayStopRestartOrDestructItsOwnTimer)
{
    // A plain stop answers false, since the timer is already running and there is nothing pending
    // to cancel. After a restart there is a pending entry again, so the stop that follows answers
    // true.
    const struct
    {
        SelfAction action;
        bool stopResult;
        int32_t status;
        bool pending;
        size_t heapSize;
    } rows[] = {
        {SelfAction::Stop, false, RUX_TIMER_STOPPED, false, 0},
        {SelfAction::Restart, true, RUX_TIMER_STARTED, true, 1},
        {SelfAction::RestartThenStop, true, RUX_TIMER_STOPPED, false, 0},
        {SelfAction::Destruct, true, 0, false, 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(static_cast<int>(row.action));
        // Allocated on the heap because the Destruct action deletes it from inside the callback;
        // the other rows delete it at the end of the loop body.
        SelfCase c{new RuxTimer, row.action};
        RuxTimerConstruct(c.timer, ActOnSelf, &c, &tm);
        ASSERT_TRUE(RuxTimerStart(c.timer, kSecond));
        clock->AdvanceSeconds(1);
        Execute();
        EXPECT_EQ(c.runs, 1);
        EXPECT_TRUE(c.inCallback);
        EXPECT_EQ(c.stopResult, row.stopResult);
        EXPECT_EQ(HeapSize(), row.heapSize);
        // The timer has been freed by now, so the checks below must not read it, and the row's
        // status and pending values go unused.
        if (row.action == SelfAction::Destruct)
            continue;
        EXPECT_FALSE(RuxTimerIsInTimerCallback(c.timer));
        EXPECT_EQ(c.timer->status, row.status);
        EXPECT_EQ(RuxTimerPending(c.timer), row.pending);
        // In the Restart row the timer is still pending here, so this also checks that destructing
        // removes the entry from the heap.
        RuxTimerDestruct(c.timer);
        EXPECT_EQ(HeapSize(), 0u);
        delete c.timer;
    }
}

// A pass runs the timers that were due when it began: a callback that starts a timer again at a
// time already past has it run by the next pass, and one that stops or restarts a timer due in
// the same pass keeps it from running in that pass.
TEST_F(RuxTimerTest, APassRunsOnlyWhatWasDueWhenItBegan)
{
    // What the callback of the first timer does. The second timer is due in the same pass but
    // later in order, so the first one acts before it has run.
    enum class FirstDoes
    {
        RearmSelfNow,
        RearmSelfInThePast,
        StopSecond,
        RestartSecondNow,
    };
    const struct
    {
        FirstDoes action;
        std::vector<int> afterPass1;  // runs of the first and the second timer
        std::vector<int> afterPass2;
        bool dueAgain;  // the first pass answers an expiry already reached
    } rows[] = {
        {FirstDoes::RearmSelfNow, {1, 1}, {2, 1}, true},
        {FirstDoes::RearmSelfInThePast, {1, 1}, {2, 1}, true},
        {FirstDoes::StopSecond, {1, 0}, {1, 0}, false},
        {FirstDoes::RestartSecondNow, {1, 0}, {1, 1}, true},
    };
    // Both timers share one callback, which tells them apart by their position in the array.
    struct Pair
    {
        RuxTimer timers[2];
        int runs[2] = {};
        FirstDoes action;
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(static_cast<int>(row.action));
        Pair p;
        p.action = row.action;
        for (RuxTimer& t : p.timers)
        {
            RuxTimerConstruct(
                &t,
                [](RuxTimer* timer, void* data)
                {
                    auto* pair = static_cast<Pair*>(data);
                    // 0 for the first timer, 1 for the second. Only the first acts; the second
                    // just counts its runs.
                    const int index = static_cast<int>(timer - pair->timers);
                    // Bounded, so a pass that keeps running a re-armed timer still ends.
                    if (++pair->runs[index] > 50 || index == 1)
                        return;
                    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
                    if (pair->action == FirstDoes::RearmSelfNow)
                        RuxTimerStartAbsolute(timer, now);
                    else if (pair->action == FirstDoes::RearmSelfInThePast)
                        RuxTimerStartAbsolute(timer, now - kSecond);
                    else if (pair->action == FirstDoes::StopSecond)
                        RuxTimerStop(&pair->timers[1]);
                    else
                        RuxTimerStartAbsolute(&pair->timers[1], now);
                },
                &p, &tm);
        }
        ASSERT_TRUE(RuxTimerStart(&p.timers[0], kSecond));
        ASSERT_TRUE(RuxTimerStart(&p.timers[1], 2 * kSecond));
        // At 2 s both timers are due, the first since 1 s and the second exactly now, so one pass
        // takes both, the first one first.
        clock->AdvanceSeconds(2);
        const RuxTime next = Execute();
        // In the rearming rows the new expiry is now or a second ago, so the pass answers a time
        // already reached and the caller knows to run again at once.
        EXPECT_TRUE(row.dueAgain ? next <= Now() : next == RUX_TIME_INFINITE) << next;
        EXPECT_EQ(row.afterPass1, std::vector<int>(p.runs, p.runs + 2));
        // The clock has not moved, so this second pass can run only what the first one left due.
        // For RestartSecondNow the second timer goes from 0 runs to 1 here.
        Execute();
        EXPECT_EQ(row.afterPass2, std::vector<int>(p.runs, p.runs + 2));
        // The rearming rows start the first timer again in the second pass too, so it is still
        // pending here and the destruct has to take it out.
        for (RuxTimer& t : p.timers) RuxTimerDestruct(&t);
        EXPECT_EQ(HeapSize(), 0u);
    }
}

// Stop, restart and destruct called from another thread must not return while the callback runs,
// because the caller may free what the callback uses as soon as they do.
TEST_F(RuxTimerTest, AnotherThreadWaitsForTheRunningCallback)
{
    enum class Op
    {
        Stop,
        Restart,
        Destruct
    };
    for (Op op : {Op::Stop, Op::Restart, Op::Destruct})
    {
        SCOPED_TRACE(static_cast<int>(op));
        struct Blocking
        {
            // entered says the callback is running, release lets it go on, and returned is set as
            // its last act.
            std::atomic<bool> entered{false}, release{false}, returned{false};
        } b;
        RuxTimer timer;
        RuxTimerConstruct(
            &timer,
            [](RuxTimer*, void* data)
            {
                auto* b = static_cast<Blocking*>(data);
                b->entered = true;
                while (!b->release) std::this_thread::yield();
                b->returned = true;
            },
            &b, &tm);
        ASSERT_TRUE(RuxTimerStart(&timer, kSecond));
        clock->AdvanceSeconds(1);
        // Runs the pass on its own thread, since the callback blocks it until release is set. The
        // loop after it makes sure the callback is running before the operation begins.
        std::thread driver([&] { Execute(); });
        while (!b.entered) std::this_thread::yield();

        std::atomic<bool> result{false}, callbackHadReturned{false};
        std::thread other(
            [&]
            {
                switch (op)
                {
                    case Op::Stop:
                        result = RuxTimerStop(&timer);
                        break;
                    case Op::Restart:
                        result = RuxTimerStart(&timer, kSecond);
                        break;
                    case Op::Destruct:
                        RuxTimerDestruct(&timer);
                        result = true;
                        break;
                }
                // Read right after the operation: if it had come back without waiting, returned
                // could still be false.
                callbackHadReturned = b.returned.load();
            });
        // The operation waits on the timer thread's done condition.
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                // The waiter count is read under the lock of the timer thread. Releasing the
                // callback only after one waiter shows up proves that the operation really blocked
                // and did not just arrive late.
                RuxPlainMutexLock(&tm.threads[0].lock);
                const int32_t waiters = RuxConditionGetWaiterCount(&tm.threads[0].done);
                RuxPlainMutexUnlock(&tm.threads[0].lock);
                return waiters == 1;
            }));
        b.release = true;
        other.join();
        driver.join();
        // Unlike a stop from inside the callback, a stop from another thread answers true.
        EXPECT_TRUE(result);
        EXPECT_TRUE(callbackHadReturned);
        switch (op)
        {
            case Op::Stop:
                EXPECT_EQ(timer.status, RUX_TIMER_STOPPED);
                break;
            case Op::Restart:
                EXPECT_EQ(timer.status, RUX_TIMER_STARTED);
                // The clock has not moved since the start, so the new expiry is a second away and
                // the entry stays in the heap.
                EXPECT_EQ(HeapSize(), 1u);
                break;
            case Op::Destruct:
                EXPECT_EQ(timer.status, 0);
                break;
        }
        // After Op::Destruct this is a second destruct of the same timer, which has to leave the
        // heap empty as well.
        RuxTimerDestruct(&timer);
        EXPECT_EQ(HeapSize(), 0u);
    }
}

// Timers are assigned to timer threads in turn when they are constructed, and each thread has its
// own heap and its own passes.
TEST_F(RuxTimerTest, TimersAreSpreadOverTheTimerThreadsInTurn)
{
    RuxTimerManager two;
    ASSERT_TRUE(RuxTimerManagerConstruct(&two, 16, 2, RuxAllocatorGetDefault()));
    // The requested capacity is divided among the threads: 16 / 2 = 8.
    EXPECT_EQ(two.threads[0].heapCapacity, 8u);
    {
        // The inner scope destructs the timers before the manager they belong to.
        Fleet f(&two, 3);
        const size_t expected[] = {0, 1, 0};
        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(f.timers[i].tmt->index, expected[i]);
            ASSERT_TRUE(RuxTimerStart(&f.timers[i], kSecond));
        }
        EXPECT_EQ(RuxTimerManagerGetHeapSize(&two, 0), 2u);
        EXPECT_EQ(RuxTimerManagerGetHeapSize(&two, 1), 1u);
        clock->AdvanceSeconds(1);
        // Thread 1 holds only the timer with index 1. The other two are due as well but wait for
        // the pass of thread 0.
        RuxTimerManagerExecute(&two, 1);
        EXPECT_EQ(f.fired, std::vector<int>{1});
        RuxTimerManagerExecute(&two, 0);
        EXPECT_EQ(f.fired.size(), 3u);
    }
    RuxTimerManagerDestruct(&two);
}

namespace
{
struct FirstExpiryLog
{
    std::vector<RuxTime> reported;
    std::vector<RuxThreadId> threads;
};

// Notes the thread it runs on along with the expiry, so the test can tell who made the report.
void RecordFirstExpiry(RuxTimerManager*, void* data, RuxTime expiry)
{
    auto* log = static_cast<FirstExpiryLog*>(data);
    log->reported.push_back(expiry);
    log->threads.push_back(RuxThreadIdGetCurrent());
}
}  // namespace

// The callback exists to wake a sleeping driver, so it is called only when a start makes the
// earliest expiry earlier and the driver is not the one doing the start.
TEST_F(RuxTimerTest, FirstExpiryIsReportedOnlyForANewTopAndNeverOnTheExecutingThread)
{
    FirstExpiryLog log;
    RuxTimerManagerRegisterFirstExpiryCallback(&tm, 0, RecordFirstExpiry, &log);
    struct Nested
    {
        RuxTimer outer, inner;
    } n;
    // Has no callback because it never comes due: it is started for 1 ms ahead and the clock does
    // not move again.
    RuxTimerConstruct(&n.inner, nullptr, nullptr, &tm);
    RuxTimerConstruct(
        &n.outer,
        [](RuxTimer*, void* data)
        {
            // A new earliest entry, started on the executing thread: the driver is awake already.
            EXPECT_TRUE(RuxTimerStart(&static_cast<Nested*>(data)->inner, kMillisecond));
        },
        &n, &tm);
    Fleet f(&tm, 2);
    const RuxTime t0 = Now();

    ASSERT_TRUE(RuxTimerStart(&f.timers[0], 5 * kSecond));   // new top
    ASSERT_TRUE(RuxTimerStart(&f.timers[1], 10 * kSecond));  // below the top
    ASSERT_TRUE(RuxTimerStart(&n.outer, kSecond));           // new top
    EXPECT_EQ(log.reported, (std::vector<RuxTime>{t0 + 5 * kSecond, t0 + kSecond}));

    clock->AdvanceSeconds(1);
    // The driver learns of the inner timer through this answer, so the report count stays at 2.
    EXPECT_EQ(Execute(), t0 + kSecond + kMillisecond);
    EXPECT_EQ(log.reported.size(), 2u);

    // From another thread while no Execute runs: reported.
    std::thread([&] { ASSERT_TRUE(RuxTimerStart(&f.timers[1], kMillisecond / 2)); }).join();
    ASSERT_EQ(log.reported.size(), 3u);
    // The restart moved this timer from 10 s to half a millisecond ahead, before the inner timer
    // at 1 ms, which makes it the new top.
    EXPECT_EQ(log.reported[2], Now() + kMillisecond / 2);
    // The report is made on the thread that called start.
    EXPECT_FALSE(RuxThreadIdEqual(log.threads[2], RuxThreadIdGetCurrent()));
    RuxTimerDestruct(&n.outer);
    RuxTimerDestruct(&n.inner);
}

// A start that cannot get memory answers false and leaves status and heap unchanged, so the same
// timer can be started again later.
TEST_F(RuxTimerTest, AFailedAllocationLeavesTheTimerAsItWas)
{
    Fleet f(&tm, 1);
    allocator.budget = 0;
    EXPECT_FALSE(RuxTimerStart(&f.timers[0], kSecond));
    EXPECT_EQ(f.timers[0].status, RUX_TIMER_CONSTRUCTED);
    EXPECT_EQ(HeapSize(), 0u);
    // Allows exactly one more allocation. The first start may use it, so the restart below
    // succeeds only if it needs none.
    allocator.budget = 1;
    EXPECT_TRUE(RuxTimerStart(&f.timers[0], kSecond));
    EXPECT_TRUE(
        RuxTimerStart(&f.timers[0], 2 * kSecond));  // a restart while pending allocates nothing
    allocator.budget = -1;
}

TEST_F(RuxTimerTest, ManagerConstructionFailsCleanly)
{
    // With three timer threads the construction needs more than three allocations, so each budget
    // from 0 to 3 makes a different one fail. A failed construction answers null, and the manager
    // is not destructed.
    for (long budget = 0; budget < 4; ++budget)
    {
        allocator.budget = budget;
        RuxTimerManager m;
        EXPECT_EQ(RuxTimerManagerConstruct(&m, 16, 3, &allocator.base), nullptr) << budget;
    }
    allocator.budget = -1;
    RuxTimerManager m;
    // Memory is unlimited here, so the null comes from the thread count of zero.
    EXPECT_EQ(RuxTimerManagerConstruct(&m, 16, 0, &allocator.base), nullptr);
}

namespace
{
struct CapturedLog
{
    std::vector<std::pair<uint32_t, std::string>> records;
};

void Capture(RuxLogListener* listener, const RuxLogRecord* record)
{
    // The message is copied into a std::string, so it can be compared after the record is gone.
    static_cast<CapturedLog*>(RuxLogListenerGetData(listener))
        ->records.emplace_back(RuxLogRecordGetLevel(record), RuxLogRecordGetMessage(record));
}
}  // namespace

// The manager compares the time of each pass with the expiry it last answered, and measures how
// long a callback took. The test clock makes both figures exact.
TEST_F(RuxTimerTest, LogsWakeUpsAfterAFiniteRequestAndSlowCallbacks)
{
    CapturedLog captured;
    RuxLogListener listener;
    ASSERT_TRUE(RuxLogListenerConstruct(&listener, Capture, &captured, RuxAllocatorGetDefault()));
    ASSERT_TRUE(RuxLogListenerSetLevelsAndCategoriesFromCStr(
        &listener, "warning@RuxTimer =info@RuxTimer", false));
    ASSERT_TRUE(RuxLogAddListener(&listener));

    RuxTimer slow;
    // The callback moves the clock by 60 ms itself, so it looks slow without any real waiting.
    RuxTimerConstruct(
        &slow, [](RuxTimer*, void*) { RuxTimeTestAdvance(60 * kMillisecond); }, nullptr, &tm);
    EXPECT_EQ(Execute(), RUX_TIME_INFINITE);
    ASSERT_TRUE(RuxTimerStart(&slow, kSecond));  // due at 1001 s
    Execute();                                   // requested nothing before: no wake-up line
    EXPECT_TRUE(captured.records.empty());
    // Now it is 1000.5 s, while the pass before asked for 1001 s: 500 ms early. Nothing is due,
    // and the pass asks for 1001 s again.
    clock->AdvanceMilliseconds(500);
    Execute();
    // 1000.5 s plus 502 ms is 1001.002 s, 2 ms late. This pass also runs the slow callback, so it
    // logs two lines, the wake-up first.
    clock->AdvanceMilliseconds(502);
    Execute();
    // Removed before the timer is destructed and before captured goes out of scope, so nothing is
    // logged into it afterwards.
    RuxLogRemoveListener(&listener);
    RuxLogListenerDestruct(&listener);
    RuxTimerDestruct(&slow);

    ASSERT_EQ(captured.records.size(), 3u);
    EXPECT_EQ(captured.records[0].first, RUX_LOG_INFO);
    EXPECT_EQ(captured.records[0].second,
              "Timer manager was woken 500.000 ms earlier than requested (requested "
              "1001.000000000, woken at 1000.500000000)");
    EXPECT_EQ(captured.records[1].second,
              "Timer manager was woken 2.000 ms later than requested (requested "
              "1001.000000000, woken at 1001.002000000)");
    EXPECT_EQ(captured.records[2].first, RUX_LOG_WARNING);
    // Searching backwards from position 0 can match only at the start, so this compares the
    // beginning of the message and leaves the rest open.
    EXPECT_EQ(captured.records[2].second.rfind("Timer execution took 60.000000 ms: ptb=", 0), 0u)
        << captured.records[2].second;
}

// The manager has one timer thread, so 1 is the first invalid index. The statement runs in a child
// process, which leaves the fixture's manager usable for TearDown.
TEST_F(RuxTimerTest, ExecuteBeyondTheThreadCountAsserts)
{
    EXPECT_DEATH(
        RuxTimerManagerExecute(&tm, 1),
        "Assertion failed: \\(threadId < tm->threadCount\\), function RuxTimerManagerExecute");
}

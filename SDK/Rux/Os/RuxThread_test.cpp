/*
 * Checks the thread wrapper against real threads: construction limits, start and join,
 * destruction, exit callbacks, thread ids and sleeping. Each test builds records on its own stack,
 * starts them with small entry functions that report through the argument pointer or the result,
 * and joins before reading what the thread wrote. Join is what makes the plain, non-atomic fields
 * readable, so reads must stay after it. Exit callbacks and the signal counters are process-wide,
 * which is why tests using them unregister, reset or restore what they changed.
 */
#include "RuxThread.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "RuxOs.h"
#include "RuxTestClock.h"

namespace
{
class RuxThreadTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxOsInitialize()); }
    void TearDown() override { RuxOsUninitialize(); }

    // Midpoint of the allowed range by integer division, so it is accepted whatever the limits
    // are: limits of 1 and 99 would give 50, and 0 and 0 give 0.
    static int32_t Normal() { return (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2; }
};

// Passes the argument's bits back as the thread's result, so a test picks the join value through
// the pointer: 3 cast to a pointer comes back as 3.
intptr_t ReturnArgument(RuxThread*, void* argument)
{
    return reinterpret_cast<intptr_t>(argument);
}

// Filled in by the running thread. Only the run count is atomic; the other fields may be read once
// the thread has been joined.
struct Observed
{
    RuxThread* current = nullptr;
    std::string name;
    RuxThreadId id = 0;
    std::atomic<int> runs{0};
};

// The result tells whether the record passed in is also the one found through the current-thread
// lookup: 7 if they match, -7 if not.
intptr_t Observe(RuxThread* thread, void* argument)
{
    auto* o = static_cast<Observed*>(argument);
    o->current = RuxThreadGetCurrent();
    o->name = RuxThreadGetName(RuxThreadGetCurrent());
    o->id = RuxThreadIdGetCurrent();
    ++o->runs;
    return thread == o->current ? 7 : -7;
}
}  // namespace

TEST_F(RuxThreadTest, NameIsCutTo31Characters)
{
    // Three runs of ten characters plus the first digit of the fourth make 31, so the kept name
    // ends in "J0".
    const char* forty = "0123456789abcdefghijABCDEFGHIJ0123456789";
    ASSERT_EQ(strlen(forty), 40u);
    RuxThread t;
    ASSERT_EQ(RuxThreadConstruct(&t, forty, Normal(), 0, ReturnArgument, nullptr), &t);
    EXPECT_EQ(std::string(RuxThreadGetName(&t)), std::string(forty, 31));
    RuxThreadDestruct(&t);

    // The same storage may be constructed again once it has been destructed.
    ASSERT_TRUE(RuxThreadConstruct(&t, "short", Normal(), 0, ReturnArgument, nullptr));
    EXPECT_STREQ(RuxThreadGetName(&t), "short");
    RuxThreadDestruct(&t);
    EXPECT_STREQ(RuxThreadGetName(nullptr), "unknown");
}

TEST_F(RuxThreadTest, RunningThreadSeesItsOwnRecordAndFullName)
{
    // The prefix up to the hyphen is 24 characters, so seven digits survive and the name ends in
    // "0123456".
    const char* name = "Media Socket/Timer loop-0123456789";  // 34 characters: the log gets 31
    Observed o;
    RuxThread t;
    ASSERT_TRUE(RuxThreadConstruct(&t, name, Normal(), 0, Observe, &o));
    EXPECT_EQ(t.state, RUX_THREAD_STATE_CONSTRUCTED);
    ASSERT_TRUE(RuxThreadStart(&t));
    EXPECT_EQ(RuxThreadJoin(&t), 7);
    EXPECT_EQ(t.state, RUX_THREAD_STATE_JOINED);
    EXPECT_EQ(o.current, &t);
    EXPECT_EQ(o.name, std::string(name, 31));
    EXPECT_TRUE(RuxThreadIdEqual(o.id, t.handle));
    EXPECT_FALSE(RuxThreadIdEqual(o.id, RuxThreadIdGetCurrent()));
    EXPECT_EQ(RuxThreadJoin(&t), 7);  // joined once; the result stays
    RuxThreadDestruct(&t);
}

TEST_F(RuxThreadTest, MainThreadHasNoRecord)
{
    EXPECT_EQ(RuxThreadGetCurrent(), nullptr);
    // Starts as a non-null marker that is never dereferenced; a null afterwards can only have been
    // written by the thread.
    RuxThread* fromStdThread = reinterpret_cast<RuxThread*>(1);
    std::thread([&] { fromStdThread = RuxThreadGetCurrent(); }).join();
    EXPECT_EQ(fromStdThread, nullptr);  // threads not started by RuxThreadStart
}

TEST_F(RuxThreadTest, PriorityOutsideTheRangeGivesNull)
{
    // Both limits are inclusive: low and high themselves construct, while one step beyond either
    // is refused. A refused construction leaves nothing to destruct.
    int32_t low = RuxThreadGetPriorityMin(), high = RuxThreadGetPriorityMax();
    EXPECT_LE(low, high);
    RuxThread t;
    EXPECT_EQ(RuxThreadConstruct(&t, "x", high + 1, 0, ReturnArgument, nullptr), nullptr);
    EXPECT_EQ(RuxThreadConstruct(&t, "x", low - 1, 0, ReturnArgument, nullptr), nullptr);
    ASSERT_TRUE(RuxThreadConstruct(&t, "x", high, 0, ReturnArgument, nullptr));
    RuxThreadDestruct(&t);
    ASSERT_TRUE(RuxThreadConstruct(&t, "x", low, 0, ReturnArgument, nullptr));
    RuxThreadDestruct(&t);
}

TEST_F(RuxThreadTest, StackSize)
{
    RuxThread t;
    ASSERT_TRUE(RuxThreadConstruct(&t, "big stack", Normal(), 4 << 20, ReturnArgument,
                                   reinterpret_cast<void*>(3)));
    size_t size = 0;
    // Reads the size back from the stored attributes before the start, so it tests what
    // construction recorded: 4 << 20 is 4194304 bytes.
    pthread_attr_getstacksize(&t.attributes, &size);
    EXPECT_EQ(size, size_t{4 << 20});
    ASSERT_TRUE(RuxThreadStart(&t));
    EXPECT_EQ(RuxThreadJoin(&t), 3);
    RuxThreadDestruct(&t);
    // Below PTHREAD_STACK_MIN the system refuses.
    EXPECT_EQ(RuxThreadConstruct(&t, "tiny stack", Normal(), 16, ReturnArgument, nullptr), nullptr);
}

TEST_F(RuxThreadTest, SecondStartGivesFalseAndNoSecondThread)
{
    Observed o;
    RuxThread t;
    ASSERT_TRUE(RuxThreadConstruct(&t, "once", Normal(), 0, Observe, &o));
    ASSERT_TRUE(RuxThreadStart(&t));
    // The refusal holds whether the first thread is still running or has already ended, as nothing
    // here synchronizes with it.
    EXPECT_FALSE(RuxThreadStart(&t));
    RuxThreadJoin(&t);
    EXPECT_FALSE(RuxThreadStart(&t));  // a joined thread is not restartable
    RuxThreadDestruct(&t);
    EXPECT_EQ(o.runs.load(), 1);
}

TEST_F(RuxThreadTest, JoinOfAThreadNeverStartedReturnsZero)
{
    RuxThread t;
    ASSERT_TRUE(
        RuxThreadConstruct(&t, "idle", Normal(), 0, ReturnArgument, reinterpret_cast<void*>(5)));
    // The function would have returned 5, so a zero shows that it did not run and that join does
    // not wait for a thread that does not exist.
    EXPECT_EQ(RuxThreadJoin(&t), 0);
    EXPECT_EQ(t.state, RUX_THREAD_STATE_CONSTRUCTED);
    RuxThreadDestruct(&t);  // releases the attributes only
}

TEST_F(RuxThreadTest, DestructJoins)
{
    std::atomic<bool> finished{false};
    RuxThread t;
    ASSERT_TRUE(RuxThreadConstruct(
        &t, "slow", Normal(), 0,
        [](RuxThread*, void* a) -> intptr_t
        {
            // The delay makes it likely that the destructor is called while the thread still runs;
            // without a join there, the flag would probably still be false.
            RuxThreadSleep(RuxTimeFromMilliseconds(30));
            *static_cast<std::atomic<bool>*>(a) = true;
            return 0;
        },
        &finished));
    ASSERT_TRUE(RuxThreadStart(&t));
    RuxThreadDestruct(&t);
    EXPECT_TRUE(finished.load());
}

namespace
{
// Written on the ending thread. The name is copied because the thread record is gone by the time
// the test looks.
struct ExitLog
{
    std::atomic<int> calls{0};
    RuxThread* lastThread = nullptr;
    std::string lastName;
};
void RecordExit(RuxThread* thread, void* argument)
{
    auto* log = static_cast<ExitLog*>(argument);
    log->lastThread = thread;
    log->lastName = RuxThreadGetName(thread);
    ++log->calls;
}
ExitLog g_second;
// Registers from inside a callback, so registration must be possible while callbacks are being
// run.
void RegistersAnother(RuxThread*, void*)
{
    RuxThreadRegisterExitCallback(RecordExit, &g_second);
}

intptr_t RunAndEnd(RuxThread* thread, void*)
{
    return RuxThreadGetCurrent() == thread ? 1 : 0;
}

// Callbacks have finished when this returns, since they run on the thread that is joined here. A
// failed ASSERT leaves only this helper; the calling test goes on.
void RunOneThread(const char* name)
{
    RuxThread t;
    ASSERT_TRUE(RuxThreadConstruct(&t, name,
                                   (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2, 0,
                                   RunAndEnd, nullptr));
    ASSERT_TRUE(RuxThreadStart(&t));
    EXPECT_EQ(RuxThreadJoin(&t), 1);
    RuxThreadDestruct(&t);
}
}  // namespace

TEST_F(RuxThreadTest, ExitCallbacksRunOnEveryEndingThread)
{
    ExitLog log;
    EXPECT_TRUE(RuxThreadRegisterExitCallback(RecordExit, &log));
    EXPECT_TRUE(RuxThreadRegisterExitCallback(RecordExit, &log));  // one entry kept
    RunOneThread("ender");
    EXPECT_EQ(log.calls.load(), 1);
    EXPECT_EQ(log.lastName, "ender");
    // Compared with null only: the pointer refers to a local of RunOneThread that no longer
    // exists.
    EXPECT_NE(log.lastThread, nullptr);
    RunOneThread("ender 2");
    EXPECT_EQ(log.calls.load(), 2);
    EXPECT_TRUE(RuxThreadUnregisterExitCallback(RecordExit, &log));
    // False because the duplicate registration added no second entry, so the first removal already
    // took the only one.
    EXPECT_FALSE(RuxThreadUnregisterExitCallback(RecordExit, &log));
    RunOneThread("ender 3");
    EXPECT_EQ(log.calls.load(), 2);
}

TEST_F(RuxThreadTest, ExitCallbackMayRegisterAnotherWhichRunsFromTheNextThread)
{
    g_second.calls = 0;
    ASSERT_TRUE(RuxThreadRegisterExitCallback(RegistersAnother, nullptr));
    RunOneThread("first");
    EXPECT_EQ(g_second.calls.load(), 0);  // registered during the run: not in this thread's copy
    // This run registers the same pair again, which adds nothing; that is why a single removal of
    // RecordExit at the end is enough.
    RunOneThread("second");
    EXPECT_EQ(g_second.calls.load(), 1);
    EXPECT_EQ(g_second.lastName, "second");
    EXPECT_TRUE(RuxThreadUnregisterExitCallback(RegistersAnother, nullptr));
    EXPECT_TRUE(RuxThreadUnregisterExitCallback(RecordExit, &g_second));
}

TEST_F(RuxThreadTest, ExitCallbacksRunInRegistrationOrder)
{
    // Static so that the lambdas can use it without a capture; a capturing lambda would not
    // convert to the callback's function pointer type. Being static, it must be cleared for
    // repeated runs.
    static std::string order;
    order.clear();
    auto a = [](RuxThread*, void*) { order += "a"; };
    auto b = [](RuxThread*, void*) { order += "b"; };
    auto c = [](RuxThread*, void*) { order += "c"; };
    ASSERT_TRUE(RuxThreadRegisterExitCallback(b, nullptr));
    ASSERT_TRUE(RuxThreadRegisterExitCallback(a, nullptr));
    ASSERT_TRUE(RuxThreadRegisterExitCallback(c, nullptr));
    ASSERT_TRUE(RuxThreadRegisterExitCallback(a, reinterpret_cast<void*>(1)));  // another argument
    RunOneThread("ordered");
    // The function and its argument together identify an entry, so the second registration of a
    // with argument 1 runs too, in its own place at the end.
    EXPECT_EQ(order, "baca");
    RuxThreadUnregisterExitCallback(a, nullptr);
    RuxThreadUnregisterExitCallback(a, reinterpret_cast<void*>(1));
    RuxThreadUnregisterExitCallback(b, nullptr);
    RuxThreadUnregisterExitCallback(c, nullptr);
}

TEST_F(RuxThreadTest, ThreadIdValueOperations)
{
    RuxThreadId a, b;
    RuxThreadIdConstruct(&a);
    RuxThreadId self = RuxThreadIdGetCurrent();
    RuxThreadIdConstructCopy(&b, &self);
    EXPECT_TRUE(RuxThreadIdEqual(b, pthread_self()));
    EXPECT_TRUE(RuxThreadIdEqualElement(&b, &self));
    // Expected to be false in both directions, so this comparison puts neither of the two ids
    // before the other.
    EXPECT_FALSE(RuxThreadIdLess(&a, &b));
    EXPECT_FALSE(RuxThreadIdLess(&b, &a));
    EXPECT_EQ(RuxThreadIdHash(&b), static_cast<size_t>(self));
    RuxThreadIdSwap(&a, &b);
    EXPECT_TRUE(RuxThreadIdEqual(a, self));
    RuxThreadIdAssign(&b, &a);
    EXPECT_TRUE(RuxThreadIdEqual(b, self));
    RuxThreadIdDestruct(&a);
}

TEST_F(RuxThreadTest, SleepSleepsAtLeastTheDuration)
{
    RuxTime start = RuxTimeGetCurrentMonotonicTime();
    RuxThreadSleep(RuxTimeFromMilliseconds(20));
    // The lower bound is exact; the upper bounds in these sleep tests are loose so that a busy
    // machine does not fail them.
    EXPECT_GE(RuxTimeGetElapsed(start), RuxTimeFromMilliseconds(20));
    start = RuxTimeGetCurrentMonotonicTime();
    RuxThreadSleep(0);
    EXPECT_LT(RuxTimeGetElapsed(start), RuxTimeFromSeconds(5));
}

TEST_F(RuxThreadTest, SleepUntilPastInstantReturnsAtOnce)
{
    RuxTime start = RuxTimeGetCurrentMonotonicTime();
    RuxThreadSleepUntil(start - RuxTimeFromSeconds(10));
    RuxThreadSleepUntil(0);
    // Well under the ten seconds a past instant taken as a length would sleep.
    EXPECT_LT(RuxTimeGetElapsed(start), RuxTimeFromSeconds(5));
    RuxThreadSleepUntil(start + RuxTimeFromMilliseconds(15));
    EXPECT_GE(RuxTimeGetCurrentMonotonicTime(), start + RuxTimeFromMilliseconds(15));
}

namespace
{
// Globals because a signal handler receives nothing but the signal number; atomics because the
// main thread reads them meanwhile.
std::atomic<int> g_sleepSignals{0};
std::atomic<int> g_sleepSignalsWhileAsleep{0};
std::atomic<bool> g_asleep{false};
void CountSleepSignal(int)
{
    ++g_sleepSignals;
    if (g_asleep.load())
        ++g_sleepSignalsWhileAsleep;
}
}  // namespace

// A signal can be lost: GCC 12's ThreadSanitizer sets up a thread's signal state on its first
// blocking call without guarding against a signal arriving meanwhile, and the signal's record is
// overwritten. A loaded machine can also send the signals only after a sleep has ended. So the
// sleeper sleeps in rounds: within a round each signal goes once the one before was handled or the
// sleep has ended, and a round whose three signals were all handled inside the sleep shows it.
TEST_F(RuxThreadTest, SleepResumesAfterSignals)
{
    // Installed before the sleeper exists: the default action of SIGUSR2 would end the process.
    struct sigaction action = {}, previous = {};
    action.sa_handler = CountSleepSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);
    g_sleepSignals = 0;
    const RuxTime length = RuxTimeFromMilliseconds(150);
    // An hour is longer than any round, so the first measured sleep replaces it.
    std::atomic<RuxTime> shortest{RuxTimeFromSeconds(3600)};
    std::atomic<int> started{0};  // the round the main thread started
    std::atomic<int> asleep{0};   // the round whose sleep is under way or over
    std::atomic<int> woke{0};     // the round whose sleep has returned
    std::atomic<bool> release{false};
    std::thread t(
        [&]
        {
            // Waits between rounds in a system call: ThreadSanitizer runs a handler deferred from
            // a signal that arrived outside one only when the thread makes its next call.
            for (int round = 1; !release.load();
                 std::this_thread::sleep_for(std::chrono::milliseconds(1)))
            {
                // The continue still runs the loop's one-millisecond sleep, so waiting for a round
                // does not spin.
                if (started.load() < round)
                    continue;
                RuxTime start = RuxTimeGetCurrentMonotonicTime();
                // Set before the round is announced, so a signal sent after the announcement and
                // handled before the sleep returns is counted as inside it.
                g_asleep = true;
                asleep = round;
                RuxThreadSleep(length);
                g_asleep = false;
                RuxTime slept = RuxTimeGetElapsed(start);
                // Only this thread writes the minimum, so the separate load and store cannot lose
                // an update.
                if (slept < shortest.load())
                    shortest = slept;
                woke = round++;
            }
        });
    bool shown = false;
    int rounds = 0;
    for (int round = 1; round <= 100 && !shown; ++round)
    {
        rounds = round;
        // Cleared while the sleeper is idle and before the round is released; clearing it later
        // could drop signals of the new round.
        g_sleepSignalsWhileAsleep = 0;
        started = round;
        if (!RuxTestWaitFor([&] { return asleep.load() >= round; }, 30000))
            break;
        // If the sleep ends after two signals, the loop stops with a count of 2 and another round
        // is tried.
        for (int i = 0; i < 3 && woke.load() < round; ++i)
        {
            int handled = g_sleepSignals.load();
            pthread_kill(t.native_handle(), SIGUSR2);
            if (!RuxTestWaitFor(
                    [&] { return g_sleepSignals.load() > handled || woke.load() >= round; }, 30000))
                break;
        }
        // The count is read only after the sleep has returned, when the handlers that interrupted
        // it have completed.
        if (!RuxTestWaitFor([&] { return woke.load() >= round; }, 30000))
            break;
        shown = g_sleepSignalsWhileAsleep.load() >= 3;
    }
    // Reached after an early break as well; without it the sleeper would loop on and the join
    // would not return.
    release = true;
    t.join();
    sigaction(SIGUSR2, &previous, nullptr);
    EXPECT_TRUE(shown) << "no sleep of " << rounds << " had three signals handled inside it; "
                       << g_sleepSignals.load() << " handled in all";
    // Covers every completed round, including those that saw fewer than three signals.
    EXPECT_GE(shortest.load(), length);
}

TEST_F(RuxThreadTest, SleepUntilFollowsTheTestClock)
{
    RuxTimeTestInstallVirtualClock(RuxTimeFromSeconds(1000));
    std::atomic<bool> woke{false};
    RuxThread t;
    ASSERT_TRUE(RuxThreadConstruct(
        &t, "virtual sleeper", Normal(), 0,
        [](RuxThread*, void* a) -> intptr_t
        {
            RuxThreadSleepUntil(RuxTimeGetCurrentMonotonicTime() + RuxTimeFromSeconds(30));
            *static_cast<std::atomic<bool>*>(a) = true;
            return 0;
        },
        &woke));
    ASSERT_TRUE(RuxThreadStart(&t));
    // The sleeper must have fixed its deadline, 1030 s, before the clock moves; advancing earlier
    // would push the deadline back. The first step reaches 1029.999 s and leaves it waiting, the
    // last millisecond wakes it.
    ASSERT_TRUE(RuxTimeTestWaitForVirtualWaiters(1, 60000));
    RuxTimeTestAdvance(RuxTimeFromMilliseconds(29999));
    ASSERT_TRUE(RuxTimeTestWaitForVirtualWaiters(1, 60000));
    EXPECT_FALSE(woke.load());
    RuxTimeTestAdvance(RuxTimeFromMilliseconds(1));
    RuxThreadJoin(&t);
    EXPECT_TRUE(woke.load());
    RuxThreadDestruct(&t);
    RuxTimeTestUninstallVirtualClock();
}

#pragma once
// Test clock fixture (tests only). While a RuxTestClock lives, the SDK's monotonic time is virtual:
// RuxTimeGetCurrentMonotonicTime answers the virtual time, and every wait against a monotonic
// deadline (RuxTimeCondTimedWait, hence the interruptable sleeper and the timer loops;
// RuxThreadSleepUntil; waits woken through RuxTimeRegisterAdvanceCallback) ends only when the test
// advances the clock past its deadline. A 30 s time-out is tested as:
//
//     RuxTestClock clock;                    // before the loops/threads under test start
//     ... start a 30 s timer ...
//     clock.AdvanceSeconds(29);
//     ASSERT_TRUE(clock.WaitForIdle(1));     // the loop thread saw 29 s and sleeps again
//     EXPECT_FALSE(fired);
//     clock.AdvanceSeconds(1);
//     EXPECT_TRUE(RuxTestWaitFor([&] { return fired.load(); }));
//
// Install one clock at a time, on the test's thread; destroy it after the threads that wait on it
// stopped (or they fall back to the real clock). The wall clock and RuxThreadSleep stay real.

#include <chrono>
#include <thread>

#include "RuxTime.h"

class RuxTestClock
{
public:
    // The virtual clock starts at `start` (default 1000 s: far from 0, which some waits treat as
    // past).
    explicit RuxTestClock(RuxTime start = RuxTimeFromSeconds(1000));
    ~RuxTestClock();
    RuxTestClock(const RuxTestClock&) = delete;
    RuxTestClock& operator=(const RuxTestClock&) = delete;

    RuxTime Now() const;
    // Move forward (never back) and wake every virtual wait; answer the new time.
    RuxTime Advance(RuxTime delta);
    RuxTime AdvanceMilliseconds(uint64_t milliseconds)
    {
        return Advance(RuxTimeFromMilliseconds(milliseconds));
    }
    RuxTime AdvanceSeconds(uint64_t seconds) { return Advance(RuxTimeFromSeconds(seconds)); }
    RuxTime Set(RuxTime t);
    // True once at least `waiters` threads block in virtual waits begun after the last change of
    // the clock (they have handled everything due and sleep again); false after
    // realTimeoutMilliseconds.
    bool WaitForIdle(int32_t waiters, int32_t realTimeoutMilliseconds = 60000) const;
    // Threads blocked in virtual waits right now.
    int32_t Waiters() const;
};

// Polls `predicate` every millisecond of real time until it holds (true) or the real time-out ends.
// The default is long: a wait that holds returns at once, and a loaded machine running every suite
// at the same time has taken more than 5 s for a TLS server to start or a handshake to end. A
// check that something does not happen passes its own short time-out.
template <typename Predicate>
bool RuxTestWaitFor(Predicate predicate, int32_t realTimeoutMilliseconds = 20000)
{
    auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMilliseconds);
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() >= end)
            return predicate();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

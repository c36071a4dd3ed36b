#pragma once
// Time of the SDK. RuxTime is a signed 64-bit count of nanoseconds: an instant of the
// wall clock (since 1970-01-01 00:00:00 UTC), an instant of the monotonic clock (arbitrary origin),
// or a duration.
//
// RuxTimeInitialize (third entry of the Os table) chooses the monotonic clock: CLOCK_MONOTONIC, or
// CLOCK_REALTIME when the former cannot be read. Before it runs, the monotonic time reads
// CLOCK_MONOTONIC. Everything here may be called from any thread.
//
// Tests can replace the monotonic clock by a virtual clock (section "Test clock" at the end):
// RuxTimeGetCurrentMonotonicTime, the timer managers, the interruptable sleeper,
// RuxThreadSleepUntil and every wait that goes through RuxTimeCondTimedWait then follow it. The
// wall clock and RuxThreadSleep (a relative pacing sleep) always stay real.

#include <pthread.h>
#include <sys/time.h>
#include <time.h>

#include "RuxTypes.h"

typedef int64_t RuxTime;

// The largest 64-bit value: an unset time, a wait without limit, "no expiry".
#define RUX_TIME_INFINITE INT64_MAX

// ---- Value operations (container element contract) ----
inline RuxTime* RuxTimeConstruct(RuxTime* t)
{
    *t = 0;
    return t;
}
inline RuxTime* RuxTimeConstructCopy(RuxTime* destination, const RuxTime* source)
{
    *destination = *source;
    return destination;
}
inline RuxTime* RuxTimeAssign(RuxTime* destination, const RuxTime* source)
{
    *destination = *source;
    return destination;
}
inline bool RuxTimeSwap(RuxTime* a, RuxTime* b)
{
    RuxTime t = *a;
    *a = *b;
    *b = t;
    return true;
}
inline void RuxTimeDestruct(RuxTime*) {}
inline bool RuxTimeEqual(const RuxTime* a, const RuxTime* b)
{
    return *a == *b;
}
inline bool RuxTimeLess(const RuxTime* a, const RuxTime* b)
{
    return *a < *b;
}

// ---- Clocks ----
// Wall time: seconds * 1000000000 + microseconds * 1000 (microsecond resolution). Never virtual.
RuxTime RuxTimeGetCurrentWallTime(void);
// The chosen monotonic clock (or the test clock while one is installed). One indirect call.
RuxTime RuxTimeGetCurrentMonotonicTime(void);
// The OS clock chosen as monotonic clock: give it to pthread_condattr_setclock for conditions whose
// timed waits run against monotonic deadlines (the interruptable sleeper).
clockid_t RuxTimeGetMonotonicClockId(void);

// ---- Conversions ----
inline RuxTime RuxTimeFromSeconds(uint64_t seconds)
{
    return static_cast<RuxTime>(seconds * 1000000000ULL);
}
inline RuxTime RuxTimeFromMilliseconds(uint64_t milliseconds)
{
    return static_cast<RuxTime>(milliseconds * 1000000ULL);
}
inline RuxTime RuxTimeFromMicroseconds(uint64_t microseconds)
{
    return static_cast<RuxTime>(microseconds * 1000ULL);
}
// a - b, or 0 when negative.
RuxTime RuxTimeDifference(RuxTime a, RuxTime b);
// (a - b) / 1000000 truncated, or 0 when negative.
int64_t RuxTimeDifferenceMilliseconds(RuxTime a, RuxTime b);
// now (monotonic) - earlier, or 0 when negative.
RuxTime RuxTimeGetElapsed(RuxTime earlier);
int64_t RuxTimeGetElapsedMilliseconds(RuxTime earlier);
// 64-bit NTP timestamp (seconds since 1900 in the upper half, fraction of 2^32 in the lower) to a
// wall time written to *result; answers result.
RuxTime* RuxTimeFromNtp(uint64_t ntp, RuxTime* result);
uint64_t RuxTimeToNtp(RuxTime wallTime);
// For OS waits that take a relative (seconds, microseconds): null for RUX_TIME_INFINITE or a wait
// of 2^31 s or more (no limit); (0, 0) for deadline 0 or a past deadline; else the time left
// rounded up to whole microseconds, written to *result, which is answered.
struct timeval* RuxTimeToRelativeTimeval(RuxTime monotonicDeadline, struct timeval* result);

// ---- Calendar time ----
struct RuxGregorianTime
{
    struct tm calendar;   // the OS broken-down time
    int64_t nanoseconds;  // within the second
};

// Local calendar time of a wall time; null when the OS conversion fails.
RuxGregorianTime* RuxGregorianTimeConstruct(RuxGregorianTime* g, RuxTime wallTime);
RuxGregorianTime* RuxGregorianTimeConstructUtc(RuxGregorianTime* g, RuxTime wallTime);
void RuxGregorianTimeDestruct(RuxGregorianTime* g);
int32_t RuxGregorianTimeGetYear(const RuxGregorianTime* g);   // e.g. 2024
int32_t RuxGregorianTimeGetMonth(const RuxGregorianTime* g);  // 1-12
int32_t RuxGregorianTimeGetDay(const RuxGregorianTime* g);    // 1-31
int32_t RuxGregorianTimeGetHour(const RuxGregorianTime* g);
int32_t RuxGregorianTimeGetMinute(const RuxGregorianTime* g);
int32_t RuxGregorianTimeGetSecond(const RuxGregorianTime* g);
int64_t RuxGregorianTimeGetNanosecond(const RuxGregorianTime* g);
// "YYYY-MM-DD hh:mm:ss.mmm" (23 characters: needs 24 bytes); the buffer, or null when it did not
// fit. The log's time stamp.
#define RUX_GREGORIAN_TIME_FORMAT_SIZE 24
char* RuxGregorianTimeFormat(const RuxGregorianTime* g, char* buffer, size_t size);

// Os table entry: chooses the monotonic clock; false when neither candidate can be read.
bool RuxTimeInitialize(void);

// ---- Waits against monotonic deadlines (production API, virtual-clock aware) ----
//
// Drop-in for pthread_cond_timedwait / pthread_cond_wait on a condition whose deadlines are
// monotonic instants (create it with pthread_condattr_setclock(RuxTimeGetMonotonicClockId())). The
// caller holds `mutex`, which must be non-recursive and held once. deadline: the monotonic instant
// split into (tv_sec = t / 1000000000, tv_nsec = t % 1000000000), or null for a wait without limit.
// Answers 0 (signalled, or a spurious wake-up: callers loop on their own predicate), ETIMEDOUT, or
// the OS error. With the real clock this is exactly the pthread call (one atomic load more). While
// a test clock is installed it waits until the condition is signalled or the virtual clock reaches
// the deadline (ETIMEDOUT), and counts as a virtual waiter (see RuxTimeTestWaitForVirtualWaiters).
int RuxTimeCondTimedWait(pthread_cond_t* condition, pthread_mutex_t* mutex,
                         const struct timespec* deadline);
// Drop-ins for pthread_cond_signal / pthread_cond_broadcast on such a condition, called with its
// mutex held after the waiters' predicate changed. With the real clock they are exactly the pthread
// calls. While a test clock is installed the woken waits stop counting as idle at once (not only
// once their threads run again), and a signal wakes every waiter of the condition (their loops
// re-check the predicate).
int RuxTimeCondSignal(pthread_cond_t* condition);
int RuxTimeCondBroadcast(pthread_cond_t* condition);

// "Clock advanced" notification, for waits that cannot go through RuxTimeCondTimedWait (the epoll
// socket engine): the callback runs after every change of the test clock (install, advance, set,
// uninstall), on the thread that changed it, with no lock of the time module held; it should only
// wake its waiter (write an eventfd, signal a condition under its mutex), which then re-reads the
// monotonic time and recomputes its wait. With the real clock callbacks are never called, so an
// object may register unconditionally at construction; registration is a small list insert.
// Register answers true when the pair is present or was added. Unregister removes the pair and,
// unless called from inside a callback, returns only after every callback run that started before
// it has ended: do not hold, while unregistering, a lock that the callback takes.
typedef void (*RuxTimeAdvanceCallback)(void* argument);
bool RuxTimeRegisterAdvanceCallback(RuxTimeAdvanceCallback callback, void* argument);
bool RuxTimeUnregisterAdvanceCallback(RuxTimeAdvanceCallback callback, void* argument);

// True while a test clock drives the monotonic time.
bool RuxTimeIsMonotonicVirtual(void);

// ---- Test clock (tests only; production code never calls these) ----
//
// Install before starting the threads whose waits it must drive, uninstall after they stopped.
// SDK/Rux/testing/RuxTestClock.h wraps these in an RAII fixture.
//
// Replaces the monotonic source by a virtual clock reading `start` (keep it well above 0: deadline
// 0 means "already past" to some waits). Notifies the advance callbacks.
void RuxTimeTestInstallVirtualClock(RuxTime start);
// Back to the clock chosen by RuxTimeInitialize; wakes virtual waiters (their next wait is real).
void RuxTimeTestUninstallVirtualClock(void);
// Moves the virtual clock forward by delta (>= 0) / to t (>= now); wakes every virtual waiter and
// runs the advance callbacks; answers the new virtual time.
RuxTime RuxTimeTestAdvance(RuxTime delta);
RuxTime RuxTimeTestSetVirtualTime(RuxTime t);
// Waits, up to realTimeoutMilliseconds of real time, until at least `count` threads are blocked in
// virtual waits (RuxTimeCondTimedWait, RuxThreadSleepUntil) that began after the last change of the
// virtual clock (every install, advance, set or uninstall counts, also one that leaves the time as
// it was) and were not woken through RuxTimeCondSignal/Broadcast since, i.e. that have seen the
// current virtual time and have nothing to do before the next advance. True when reached. Use it
// after an advance to know that the woken loops are idle.
bool RuxTimeTestWaitForVirtualWaiters(int32_t count, int32_t realTimeoutMilliseconds);
// Number of threads currently blocked in virtual waits (whatever time they saw).
int32_t RuxTimeTestGetVirtualWaiterCount(void);
// Replaces the OS clock reader used by RuxTimeInitialize to probe the candidates (null restores
// clock_gettime); lets a test make CLOCK_MONOTONIC unreadable, then call RuxTimeInitialize again.
typedef int (*RuxTimeClockReader)(clockid_t clock, struct timespec* result);
void RuxTimeTestSetClockReader(RuxTimeClockReader reader);

#pragma once
// RuxInterruptableSleeper: a sleep with an optional deadline on the monotonic clock that another
// thread can cut short. A wake that comes while nobody sleeps is remembered: the next sleep returns
// true at once. Every sleep clears the wake.
//
// Deadlines are instants of RuxTimeGetCurrentMonotonicTime, so sleeps follow a test clock
// (RuxTime.h): while one is installed, a sleep ends when the virtual clock reaches its deadline.
//
// Ownership: storage from the owner. Wake may be called from any thread; one thread sleeps at a
// time.

#include <pthread.h>
#include <time.h>

#include "RuxTime.h"
#include "RuxTypes.h"

struct RuxInterruptableSleeper
{
    pthread_mutex_t lock;
    pthread_cond_t wakeCondition;  // timed waits run on the chosen monotonic clock
    bool woken;
};

// Null on failure (nothing left allocated).
RuxInterruptableSleeper* RuxInterruptableSleeperConstruct(RuxInterruptableSleeper* sleeper);
void RuxInterruptableSleeperDestruct(RuxInterruptableSleeper* sleeper);
// True when woken, false when the duration (ns) ran out. RUX_TIME_INFINITE: no deadline.
bool RuxInterruptableSleeperSleep(RuxInterruptableSleeper* sleeper, RuxTime duration);
// As above with a monotonic deadline.
bool RuxInterruptableSleeperSleepUntil(RuxInterruptableSleeper* sleeper, RuxTime instant);
// The common wait; deadline (monotonic seconds, nanoseconds) or null for no deadline.
bool RuxInterruptableSleeperSleepUntilTimespec(RuxInterruptableSleeper* sleeper,
                                               const struct timespec* deadline);
// Deadline = now + duration into *result, which is answered; null for RUX_TIME_INFINITE (or a
// duration reaching past the largest instant); (0, 0), a past instant, for 0.
struct timespec* RuxInterruptableSleeperGetRelativeTimespec(RuxInterruptableSleeper* sleeper,
                                                            RuxTime duration,
                                                            struct timespec* result);
// (instant / 1000000000, instant mod 1000000000) into *result; null for RUX_TIME_INFINITE; (0, 0)
// for 0.
struct timespec* RuxInterruptableSleeperGetAbsoluteTimespec(RuxInterruptableSleeper* sleeper,
                                                            RuxTime instant,
                                                            struct timespec* result);
// Sets the wake and signals the sleeping thread; true.
bool RuxInterruptableSleeperWake(RuxInterruptableSleeper* sleeper);

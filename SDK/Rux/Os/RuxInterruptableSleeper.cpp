#include "RuxInterruptableSleeper.h"

#include <cerrno>

#include "RuxAssert.h"

RuxInterruptableSleeper* RuxInterruptableSleeperConstruct(RuxInterruptableSleeper* sleeper)
{
    if (pthread_mutex_init(&sleeper->lock, nullptr) != 0)
        return nullptr;
    pthread_condattr_t attributes;
    if (pthread_condattr_init(&attributes) != 0)
    {
        pthread_mutex_destroy(&sleeper->lock);
        return nullptr;
    }
    const bool made = pthread_condattr_setclock(&attributes, RuxTimeGetMonotonicClockId()) == 0 &&
                      pthread_cond_init(&sleeper->wakeCondition, &attributes) == 0;
    pthread_condattr_destroy(&attributes);
    if (!made)
    {
        pthread_mutex_destroy(&sleeper->lock);
        return nullptr;
    }
    sleeper->woken = false;
    return sleeper;
}

void RuxInterruptableSleeperDestruct(RuxInterruptableSleeper* sleeper)
{
    pthread_cond_destroy(&sleeper->wakeCondition);
    pthread_mutex_destroy(&sleeper->lock);
}

bool RuxInterruptableSleeperSleepUntilTimespec(RuxInterruptableSleeper* sleeper,
                                               const struct timespec* deadline)
{
    int ret = pthread_mutex_lock(&sleeper->lock);
    RUX_ASSERT(ret == 0);
    if (deadline)
    {
        while (!sleeper->woken)
        {
            ret = RuxTimeCondTimedWait(&sleeper->wakeCondition, &sleeper->lock, deadline);
            RUX_ASSERT(ret == 0 || ret == ETIMEDOUT);
            if (ret == ETIMEDOUT)
                break;
        }
    }
    else
    {
        while (!sleeper->woken)
        {
            ret = RuxTimeCondTimedWait(&sleeper->wakeCondition, &sleeper->lock, nullptr);
            RUX_ASSERT(ret == 0);
        }
    }
    const bool woken = sleeper->woken;
    sleeper->woken = false;
    ret = pthread_mutex_unlock(&sleeper->lock);
    RUX_ASSERT(ret == 0);
    return woken;
}

struct timespec* RuxInterruptableSleeperGetRelativeTimespec(RuxInterruptableSleeper* sleeper,
                                                            RuxTime duration,
                                                            struct timespec* result)
{
    if (duration == RUX_TIME_INFINITE)
        return nullptr;
    if (duration == 0)
        return RuxInterruptableSleeperGetAbsoluteTimespec(sleeper, 0, result);
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    // A deadline beyond the largest instant would wrap into the past: wait without limit instead.
    if (duration > 0 && now > RUX_TIME_INFINITE - duration)
        return nullptr;
    return RuxInterruptableSleeperGetAbsoluteTimespec(sleeper, now + duration, result);
}

struct timespec* RuxInterruptableSleeperGetAbsoluteTimespec(RuxInterruptableSleeper*,
                                                            RuxTime instant,
                                                            struct timespec* result)
{
    if (instant == RUX_TIME_INFINITE)
        return nullptr;
    result->tv_sec = static_cast<time_t>(instant / 1000000000);
    result->tv_nsec = static_cast<long>(instant % 1000000000);
    return result;
}

bool RuxInterruptableSleeperSleep(RuxInterruptableSleeper* sleeper, RuxTime duration)
{
    struct timespec deadline;
    return RuxInterruptableSleeperSleepUntilTimespec(
        sleeper, RuxInterruptableSleeperGetRelativeTimespec(sleeper, duration, &deadline));
}

bool RuxInterruptableSleeperSleepUntil(RuxInterruptableSleeper* sleeper, RuxTime instant)
{
    struct timespec deadline;
    return RuxInterruptableSleeperSleepUntilTimespec(
        sleeper, RuxInterruptableSleeperGetAbsoluteTimespec(sleeper, instant, &deadline));
}

bool RuxInterruptableSleeperWake(RuxInterruptableSleeper* sleeper)
{
    int ret = pthread_mutex_lock(&sleeper->lock);
    RUX_ASSERT(ret == 0);
    sleeper->woken = true;
    ret = RuxTimeCondSignal(&sleeper->wakeCondition);
    RUX_ASSERT(ret == 0);
    ret = pthread_mutex_unlock(&sleeper->lock);
    RUX_ASSERT(ret == 0);
    return true;
}

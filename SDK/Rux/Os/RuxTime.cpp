#include "RuxTime.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>
#include <vector>

#include "RuxAssert.h"
#include "RuxStdCLib.h"

namespace
{
constexpr int64_t kNanosecondsPerSecond = 1000000000;
constexpr uint64_t kNtpEraOffsetSeconds = 2208988800ULL;

typedef RuxTime (*MonotonicSource)(void);

RuxTime ToRuxTime(const struct timespec& ts)
{
    return static_cast<RuxTime>(ts.tv_sec) * kNanosecondsPerSecond + ts.tv_nsec;
}

RuxTime ReadMonotonicClock(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ToRuxTime(ts);
}

RuxTime ReadRealtimeClock(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ToRuxTime(ts);
}

// ---- The chosen clock (RuxTimeInitialize) and the source that RuxTimeGetCurrentMonotonicTime
// calls.
std::atomic<MonotonicSource> g_chosenSource{ReadMonotonicClock};
std::atomic<clockid_t> g_chosenClockId{CLOCK_MONOTONIC};
std::atomic<MonotonicSource> g_source{ReadMonotonicClock};
RuxTimeClockReader g_clockReader = clock_gettime;

// ---- Test clock state. Changes of the virtual time happen under g_lock.
std::atomic<bool> g_virtual{false};
std::atomic<RuxTime> g_virtualNow{0};

RuxTime ReadVirtualClock(void)
{
    return g_virtualNow.load(std::memory_order_acquire);
}

// One thread blocked in a virtual RuxTimeCondTimedWait; lives on that thread's stack.
struct VirtualWaiter
{
    pthread_cond_t* condition;
    pthread_mutex_t* mutex;
    uint64_t change;  // g_change when the wait began
    bool woken;       // signalled (RuxTimeCondSignal/Broadcast) and not yet out of the wait
    VirtualWaiter* prev;
    VirtualWaiter* next;
};

struct AdvanceListener
{
    RuxTimeAdvanceCallback callback;
    void* argument;
};

// Lock order: a waiter's mutex before g_lock. The dispatcher never holds g_lock while it locks a
// waiter's mutex or runs a callback; instead it counts itself in g_dispatching, and whoever removes
// a waiter or a listener waits (without its own mutex) until no dispatch runs.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_changed;  // dispatch ended, or a waiter began; CLOCK_MONOTONIC (real) time-outs
VirtualWaiter g_waiters = {nullptr, nullptr, 0, false, &g_waiters, &g_waiters};
// Counts the changes of the clock (install, advance, set, uninstall), also those that leave its
// value as it was: a wait begun before the latest change has not seen it, whatever time it read.
uint64_t g_change = 0;
std::vector<AdvanceListener>* g_listeners = nullptr;  // never freed: callable during exit
int32_t g_dispatching = 0;
thread_local bool t_inDispatch = false;

pthread_cond_t* ChangedCondition(void)
{
    static bool made = []
    {
        pthread_condattr_t attributes;
        pthread_condattr_init(&attributes);
        pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
        pthread_cond_init(&g_changed, &attributes);
        pthread_condattr_destroy(&attributes);
        return true;
    }();
    (void)made;
    return &g_changed;
}

// Called with g_lock held after the virtual time (or the virtual flag) changed: wakes every virtual
// waiter and runs the listeners, then returns with g_lock released.
void DispatchAndUnlock(void)
{
    ++g_change;
    pthread_cond_t* changed = ChangedCondition();
    std::vector<VirtualWaiter*> waiters;
    for (VirtualWaiter* w = g_waiters.next; w != &g_waiters; w = w->next) waiters.push_back(w);
    std::vector<AdvanceListener> listeners;
    if (g_listeners)
        listeners = *g_listeners;
    ++g_dispatching;
    pthread_mutex_unlock(&g_lock);

    bool outer = t_inDispatch;
    t_inDispatch = true;
    for (VirtualWaiter* w : waiters)
    {
        pthread_mutex_lock(w->mutex);
        pthread_cond_broadcast(w->condition);
        pthread_mutex_unlock(w->mutex);
    }
    for (const AdvanceListener& l : listeners) l.callback(l.argument);
    t_inDispatch = outer;

    pthread_mutex_lock(&g_lock);
    --g_dispatching;
    pthread_cond_broadcast(changed);
    pthread_mutex_unlock(&g_lock);
}

// With g_lock held: waits until no dispatch runs (unless this thread is dispatching).
void WaitForDispatchesLocked(void)
{
    while (g_dispatching > 0 && !t_inDispatch) pthread_cond_wait(ChangedCondition(), &g_lock);
}

int VirtualCondTimedWait(pthread_cond_t* condition, pthread_mutex_t* mutex,
                         const struct timespec* deadline)
{
    RuxTime limit = deadline ? ToRuxTime(*deadline) : RUX_TIME_INFINITE;
    VirtualWaiter self = {condition, mutex, 0, false, nullptr, nullptr};

    pthread_mutex_lock(&g_lock);
    if (!g_virtual.load(std::memory_order_relaxed))
    {
        // Uninstalled since the caller looked: a spurious wake-up; its next wait is real.
        pthread_mutex_unlock(&g_lock);
        return 0;
    }
    self.change = g_change;
    if (g_virtualNow.load(std::memory_order_relaxed) >= limit)
    {
        pthread_mutex_unlock(&g_lock);
        return ETIMEDOUT;
    }
    self.prev = g_waiters.prev;
    self.next = &g_waiters;
    g_waiters.prev->next = &self;
    g_waiters.prev = &self;
    pthread_cond_broadcast(ChangedCondition());
    pthread_mutex_unlock(&g_lock);

    // Any change of the virtual time after `change` was read is followed by a broadcast of
    // `condition` made under `mutex`, which this thread holds until it waits: no advance is missed.
    int ret = pthread_cond_wait(condition, mutex);

    pthread_mutex_unlock(mutex);  // a dispatch in progress may need it
    pthread_mutex_lock(&g_lock);
    self.prev->next = self.next;
    self.next->prev = self.prev;
    WaitForDispatchesLocked();
    bool stillVirtual = g_virtual.load(std::memory_order_relaxed);
    RuxTime now = g_virtualNow.load(std::memory_order_relaxed);
    pthread_mutex_unlock(&g_lock);
    pthread_mutex_lock(mutex);

    if (ret != 0)
        return ret;
    return stillVirtual && now >= limit ? ETIMEDOUT : 0;
}
}  // namespace

// ---- Clocks ----

RuxTime RuxTimeGetCurrentWallTime(void)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<RuxTime>(tv.tv_sec) * kNanosecondsPerSecond +
           static_cast<RuxTime>(tv.tv_usec) * 1000;
}

RuxTime RuxTimeGetCurrentMonotonicTime(void)
{
    return g_source.load(std::memory_order_relaxed)();
}

clockid_t RuxTimeGetMonotonicClockId(void)
{
    return g_chosenClockId.load(std::memory_order_relaxed);
}

bool RuxTimeInitialize(void)
{
    struct timespec ts;
    MonotonicSource source = nullptr;
    clockid_t id = CLOCK_MONOTONIC;
    if (g_clockReader(CLOCK_MONOTONIC, &ts) == 0)
    {
        source = ReadMonotonicClock;
        id = CLOCK_MONOTONIC;
    }
    else if (g_clockReader(CLOCK_REALTIME, &ts) == 0)
    {
        source = ReadRealtimeClock;
        id = CLOCK_REALTIME;
    }
    if (!source)
        return false;
    pthread_mutex_lock(&g_lock);
    g_chosenSource.store(source);
    g_chosenClockId.store(id);
    if (!g_virtual.load(std::memory_order_relaxed))
        g_source.store(source);
    pthread_mutex_unlock(&g_lock);
    return true;
}

// ---- Conversions ----

RuxTime RuxTimeDifference(RuxTime a, RuxTime b)
{
    RuxTime d = a - b;
    return d < 0 ? 0 : d;
}

int64_t RuxTimeDifferenceMilliseconds(RuxTime a, RuxTime b)
{
    RuxTime d = a - b;
    return d < 0 ? 0 : d / 1000000;
}

RuxTime RuxTimeGetElapsed(RuxTime earlier)
{
    return RuxTimeDifference(RuxTimeGetCurrentMonotonicTime(), earlier);
}

int64_t RuxTimeGetElapsedMilliseconds(RuxTime earlier)
{
    return RuxTimeDifferenceMilliseconds(RuxTimeGetCurrentMonotonicTime(), earlier);
}

RuxTime* RuxTimeFromNtp(uint64_t ntp, RuxTime* result)
{
    int64_t seconds = static_cast<int64_t>(ntp >> 32) - static_cast<int64_t>(kNtpEraOffsetSeconds);
    uint64_t fraction = ntp & 0xFFFFFFFFULL;
    *result =
        seconds * kNanosecondsPerSecond + static_cast<RuxTime>((fraction * 1000000000ULL) >> 32);
    return result;
}

uint64_t RuxTimeToNtp(RuxTime wallTime)
{
    int64_t s = wallTime / kNanosecondsPerSecond;
    int64_t r = wallTime % kNanosecondsPerSecond;
    uint64_t seconds = static_cast<uint64_t>(s + static_cast<int64_t>(kNtpEraOffsetSeconds));
    int64_t fraction = (r * (INT64_C(1) << 32)) / kNanosecondsPerSecond;
    return (seconds << 32) + static_cast<uint64_t>(fraction);
}

struct timeval* RuxTimeToRelativeTimeval(RuxTime monotonicDeadline, struct timeval* result)
{
    if (monotonicDeadline == RUX_TIME_INFINITE)
        return nullptr;
    RuxTime now = monotonicDeadline == 0 ? 0 : RuxTimeGetCurrentMonotonicTime();
    if (monotonicDeadline == 0 || monotonicDeadline <= now)
    {
        result->tv_sec = 0;
        result->tv_usec = 0;
        return result;
    }
    RuxTime d = monotonicDeadline - now + 999;
    if (d >= INT64_C(2147483647) * kNanosecondsPerSecond)
        return nullptr;
    result->tv_sec = static_cast<time_t>(d / kNanosecondsPerSecond);
    result->tv_usec = static_cast<suseconds_t>((d % kNanosecondsPerSecond) / 1000);
    return result;
}

// ---- Calendar time ----

RuxGregorianTime* RuxGregorianTimeConstruct(RuxGregorianTime* g, RuxTime wallTime)
{
    time_t seconds = static_cast<time_t>(wallTime / kNanosecondsPerSecond);
    if (!localtime_r(&seconds, &g->calendar))
        return nullptr;
    g->nanoseconds = wallTime % kNanosecondsPerSecond;
    return g;
}

RuxGregorianTime* RuxGregorianTimeConstructUtc(RuxGregorianTime* g, RuxTime wallTime)
{
    time_t seconds = static_cast<time_t>(wallTime / kNanosecondsPerSecond);
    if (!gmtime_r(&seconds, &g->calendar))
        return nullptr;
    g->nanoseconds = wallTime % kNanosecondsPerSecond;
    return g;
}

void RuxGregorianTimeDestruct(RuxGregorianTime*) {}
int32_t RuxGregorianTimeGetYear(const RuxGregorianTime* g)
{
    return g->calendar.tm_year + 1900;
}
int32_t RuxGregorianTimeGetMonth(const RuxGregorianTime* g)
{
    return g->calendar.tm_mon + 1;
}
int32_t RuxGregorianTimeGetDay(const RuxGregorianTime* g)
{
    return g->calendar.tm_mday;
}
int32_t RuxGregorianTimeGetHour(const RuxGregorianTime* g)
{
    return g->calendar.tm_hour;
}
int32_t RuxGregorianTimeGetMinute(const RuxGregorianTime* g)
{
    return g->calendar.tm_min;
}
int32_t RuxGregorianTimeGetSecond(const RuxGregorianTime* g)
{
    return g->calendar.tm_sec;
}
int64_t RuxGregorianTimeGetNanosecond(const RuxGregorianTime* g)
{
    return g->nanoseconds;
}

char* RuxGregorianTimeFormat(const RuxGregorianTime* g, char* buffer, size_t size)
{
    const size_t length =
        RuxSNPrintf(buffer, size, "%04d-%02d-%02d %02d:%02d:%02d.%03d", RuxGregorianTimeGetYear(g),
                    RuxGregorianTimeGetMonth(g), RuxGregorianTimeGetDay(g),
                    RuxGregorianTimeGetHour(g), RuxGregorianTimeGetMinute(g),
                    RuxGregorianTimeGetSecond(g), static_cast<int>(g->nanoseconds / 1000000));
    if (length >= size)
        return nullptr;
    return buffer;
}

// ---- Waits against monotonic deadlines ----

int RuxTimeCondTimedWait(pthread_cond_t* condition, pthread_mutex_t* mutex,
                         const struct timespec* deadline)
{
    if (__builtin_expect(g_virtual.load(std::memory_order_acquire), 0))
        return VirtualCondTimedWait(condition, mutex, deadline);
    return deadline ? pthread_cond_timedwait(condition, mutex, deadline)
                    : pthread_cond_wait(condition, mutex);
}

namespace
{
// With the virtual clock: marks the virtual waits on `condition` as woken (no longer idle) and
// wakes them all, so that none stays marked while still asleep. The caller holds the condition's
// mutex.
int MarkAndBroadcast(pthread_cond_t* condition)
{
    pthread_mutex_lock(&g_lock);
    for (VirtualWaiter* w = g_waiters.next; w != &g_waiters; w = w->next)
        if (w->condition == condition)
            w->woken = true;
    pthread_mutex_unlock(&g_lock);
    return pthread_cond_broadcast(condition);
}
}  // namespace

int RuxTimeCondSignal(pthread_cond_t* condition)
{
    if (__builtin_expect(g_virtual.load(std::memory_order_acquire), 0))
        return MarkAndBroadcast(condition);
    return pthread_cond_signal(condition);
}

int RuxTimeCondBroadcast(pthread_cond_t* condition)
{
    if (__builtin_expect(g_virtual.load(std::memory_order_acquire), 0))
        return MarkAndBroadcast(condition);
    return pthread_cond_broadcast(condition);
}

bool RuxTimeRegisterAdvanceCallback(RuxTimeAdvanceCallback callback, void* argument)
{
    pthread_mutex_lock(&g_lock);
    if (!g_listeners)
        g_listeners = new (std::nothrow) std::vector<AdvanceListener>();
    bool ok = g_listeners != nullptr;
    if (ok)
    {
        bool present = false;
        for (const AdvanceListener& l : *g_listeners)
            present = present || (l.callback == callback && l.argument == argument);
        if (!present)
        {
            try
            {
                g_listeners->push_back({callback, argument});
            }
            catch (...)
            {
                ok = false;
            }
        }
    }
    pthread_mutex_unlock(&g_lock);
    return ok;
}

bool RuxTimeUnregisterAdvanceCallback(RuxTimeAdvanceCallback callback, void* argument)
{
    pthread_mutex_lock(&g_lock);
    bool removed = false;
    if (g_listeners)
    {
        for (size_t i = 0; i < g_listeners->size();)
        {
            if ((*g_listeners)[i].callback == callback && (*g_listeners)[i].argument == argument)
            {
                g_listeners->erase(g_listeners->begin() + static_cast<std::ptrdiff_t>(i));
                removed = true;
            }
            else
                ++i;
        }
    }
    WaitForDispatchesLocked();
    pthread_mutex_unlock(&g_lock);
    return removed;
}

bool RuxTimeIsMonotonicVirtual(void)
{
    return g_virtual.load(std::memory_order_acquire);
}

// ---- Test clock ----

void RuxTimeTestInstallVirtualClock(RuxTime start)
{
    pthread_mutex_lock(&g_lock);
    g_virtualNow.store(start, std::memory_order_release);
    g_source.store(ReadVirtualClock);
    g_virtual.store(true, std::memory_order_release);
    DispatchAndUnlock();
}

void RuxTimeTestUninstallVirtualClock(void)
{
    pthread_mutex_lock(&g_lock);
    g_virtual.store(false, std::memory_order_release);
    g_source.store(g_chosenSource.load());
    DispatchAndUnlock();
}

RuxTime RuxTimeTestSetVirtualTime(RuxTime t)
{
    pthread_mutex_lock(&g_lock);
    RUX_ASSERT(g_virtual.load(std::memory_order_relaxed));
    RUX_ASSERT(t >= g_virtualNow.load(std::memory_order_relaxed));
    g_virtualNow.store(t, std::memory_order_release);
    DispatchAndUnlock();
    return t;
}

RuxTime RuxTimeTestAdvance(RuxTime delta)
{
    RUX_ASSERT(delta >= 0);
    pthread_mutex_lock(&g_lock);
    RUX_ASSERT(g_virtual.load(std::memory_order_relaxed));
    RuxTime t = g_virtualNow.load(std::memory_order_relaxed) + delta;
    g_virtualNow.store(t, std::memory_order_release);
    DispatchAndUnlock();
    return t;
}

bool RuxTimeTestWaitForVirtualWaiters(int32_t count, int32_t realTimeoutMilliseconds)
{
    struct timespec limit;
    clock_gettime(CLOCK_MONOTONIC, &limit);
    RuxTime end = ToRuxTime(limit) + static_cast<RuxTime>(realTimeoutMilliseconds) * 1000000;
    limit.tv_sec = static_cast<time_t>(end / kNanosecondsPerSecond);
    limit.tv_nsec = static_cast<long>(end % kNanosecondsPerSecond);

    pthread_cond_t* changed = ChangedCondition();
    pthread_mutex_lock(&g_lock);
    bool reached = false;
    for (;;)
    {
        // Idle: blocked in a wait begun after the latest change, not signalled since, and that
        // change fully delivered (a dispatch still running has wakes or callbacks to make).
        int32_t idle = 0;
        if (g_dispatching == 0)
            for (VirtualWaiter* w = g_waiters.next; w != &g_waiters; w = w->next)
                idle += w->change == g_change && !w->woken ? 1 : 0;
        if (idle >= count)
        {
            reached = true;
            break;
        }
        if (pthread_cond_timedwait(changed, &g_lock, &limit) == ETIMEDOUT)
            break;
    }
    pthread_mutex_unlock(&g_lock);
    return reached;
}

int32_t RuxTimeTestGetVirtualWaiterCount(void)
{
    pthread_mutex_lock(&g_lock);
    int32_t n = 0;
    for (VirtualWaiter* w = g_waiters.next; w != &g_waiters; w = w->next) ++n;
    pthread_mutex_unlock(&g_lock);
    return n;
}

void RuxTimeTestSetClockReader(RuxTimeClockReader reader)
{
    g_clockReader = reader ? reader : clock_gettime;
}

/*
 * Tracks whether registered components keep reporting in time. Registration takes a slot in a
 * fixed table, reports store the current monotonic time in the slot's heartbeat, and the check
 * compares that time with the slot's timeout. Reports, enabling and disabling work without the
 * mutex, which covers registration, unregistration, timeouts and the scan of the table. A new
 * component is skipped by the check until it is enabled, and no component is checked until the
 * watchdog is started. A forced failure overrides both and lasts until the module is initialised
 * afresh.
 */
#include "RuxCsWatchdog.h"

#include <atomic>

#include "RuxCsUtils.h"
#include "RuxCsUtilsInternal.h"
#include "RuxLog.h"
#include "RuxMallocAllocator.h"
#include "RuxMutex.h"
#include "RuxString.h"

namespace
{
// Two time slots: readers use the one named by current while a report fills the other and then
// switches. With current 0, a report writes slot 1 and sets current to 1; the next writes slot 0.
struct Heartbeat
{
    std::atomic<int32_t> current;
    std::atomic<int32_t> writerBusy;
    std::atomic<RuxTime> times[2];
    std::atomic<int32_t> sequences[2];
};

struct Component
{
    std::atomic<int32_t> inUse;
    std::atomic<int32_t> monitored;
    RuxString name;
    RuxTime timeout;  // under the mutex
    Heartbeat heartbeat;
};

struct Watchdog
{
    std::atomic<int32_t> enabled;
    std::atomic<int32_t> failureForced;
    RuxMutex mutex;
    Component components[RUX_CS_WATCHDOG_COMPONENT_COUNT];
};

Watchdog g_watchdog;
int32_t g_useCount = 0;

bool Cas(std::atomic<int32_t>* value, int32_t expected, int32_t desired)
{
    return value->compare_exchange_strong(expected, desired);
}

bool ValidId(int32_t id)
{
    return id >= 0 && id < RUX_CS_WATCHDOG_COMPONENT_COUNT;
}

void ForceFailure(void)
{
    Cas(&g_watchdog.failureForced, 0, 1);
}

bool HeartbeatIsOk(Heartbeat* heartbeat)
{
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    if (!Cas(&heartbeat->writerBusy, 0, 1))
        return true;  // a report of the same component is being written
    const int32_t i = heartbeat->current.load();
    const int32_t j = 1 - i;
    heartbeat->sequences[j].fetch_add(1);
    heartbeat->times[j].store(now);
    // Switches readers over only after the time is stored. A false result here or below means the
    // heartbeat was changed by something else while writerBusy was held, which ends in a forced
    // failure.
    const bool swapped = Cas(&heartbeat->current, i, j);
    return Cas(&heartbeat->writerBusy, 1, 0) && swapped;
}

RuxTime HeartbeatGetLast(Heartbeat* heartbeat)
{
    const int32_t i = heartbeat->current.load();
    const int32_t before = heartbeat->sequences[i].load();
    const RuxTime time = heartbeat->times[i].load();
    const int32_t after = heartbeat->sequences[i].load();
    // A changed sequence means the slot was rewritten during the read; the component is evidently
    // reporting, so the current time stands in.
    return before == after ? time : RuxTimeGetCurrentMonotonicTime();
}

void ComponentIsOk(int32_t id)
{
    if (HeartbeatIsOk(&g_watchdog.components[id].heartbeat))
        return;
    RUX_LOG(RUX_LOG_FATAL, RuxCsUtilsGetLogCategory(),
            "RuxCsWatchdogComponentIsOk failed for component id %d, forcing watchdog failure.", id);
    ForceFailure();
}

bool ComponentPutInUse(int32_t id, const char* name, RuxTime timeout)
{
    Component* c = &g_watchdog.components[id];
    if (c->inUse.load() != 0)
        return false;
    c->monitored.store(0);
    if (!RuxStringAssignCStr(&c->name, name))
        return false;
    c->timeout = timeout;
    // A fresh time goes in before inUse is set, so an old heartbeat of a reused slot cannot count
    // against the new component.
    if (!HeartbeatIsOk(&c->heartbeat))
        return false;
    return Cas(&c->inUse, 0, 1);
}

// Fine when not in use, not monitored, or reported within its timeout.
bool ComponentCheck(Component* c, RuxTime now)
{
    if (c->inUse.load() == 0 || c->monitored.load() == 0)
        return true;
    // With a timeout of 5 and a last report at 100, a check at 105 passes and one at 106 fails.
    return now - HeartbeatGetLast(&c->heartbeat) <= c->timeout;
}

void ComponentConstruct(Component* c)
{
    c->inUse.store(0);
    c->monitored.store(0);
    RuxStringConstructDefault(&c->name, RuxMallocAllocatorGetDefault());
    c->timeout = 0;
    c->heartbeat.current.store(0);
    c->heartbeat.writerBusy.store(0);
    for (int k = 0; k < 2; ++k)
    {
        c->heartbeat.times[k].store(0);
        c->heartbeat.sequences[k].store(0);
    }
}

void ComponentDestruct(Component* c)
{
    c->inUse.store(0);
    RuxStringDestruct(&c->name);
}
}  // namespace

bool RuxCsWatchdogInitialize(void)
{
    if (g_useCount++ > 0)
        return true;
    g_watchdog.enabled.store(0);
    g_watchdog.failureForced.store(0);
    if (!RuxMutexConstruct(&g_watchdog.mutex))
    {
        g_useCount = 0;
        return false;
    }
    for (Component& c : g_watchdog.components) ComponentConstruct(&c);
    return true;
}

void RuxCsWatchdogUninitialize(void)
{
    if (g_useCount <= 0 || --g_useCount > 0)
        return;
    Cas(&g_watchdog.enabled, 1, 0);
    for (Component& c : g_watchdog.components) ComponentDestruct(&c);
    RuxMutexDestruct(&g_watchdog.mutex);
}

bool RuxCsWatchdogStart(void)
{
    // True only for the call that changes the state; starting twice returns false.
    return Cas(&g_watchdog.enabled, 0, 1);
}

bool RuxCsWatchdogStop(void)
{
    return Cas(&g_watchdog.enabled, 1, 0);
}

int32_t RuxCsWatchdogRegisterComponent(const char* name, RuxTime timeout)
{
    if (!name)
        return -1;
    RuxMutexGuard lock(&g_watchdog.mutex);
    int32_t id = 0;
    // Takes the lowest free id. A full table only yields -1, while a slot that cannot be set up
    // also forces failure; the calls that take an id ignore -1, so a caller may keep it and pass
    // it on.
    while (id < RUX_CS_WATCHDOG_COMPONENT_COUNT && g_watchdog.components[id].inUse.load() != 0)
        ++id;
    if (id == RUX_CS_WATCHDOG_COMPONENT_COUNT)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, RuxCsUtilsGetLogCategory(),
                     "RuxCsWatchdog has run out of components.");
        return -1;
    }
    if (!ComponentPutInUse(id, name, timeout))
    {
        RUX_LOG(RUX_LOG_FATAL, RuxCsUtilsGetLogCategory(),
                "RuxCsWatchdogComponentPutInUse failed for component id %d, forcing watchdog "
                "failure.",
                id);
        ForceFailure();
        return -1;
    }
    return id;
}

void RuxCsWatchdogUnregisterComponent(int32_t id)
{
    if (!ValidId(id))
        return;
    RuxMutexGuard lock(&g_watchdog.mutex);
    // Name, timeout and monitored stay behind; the next registration of the slot overwrites them.
    Cas(&g_watchdog.components[id].inUse, 1, 0);
}

void RuxCsWatchdogEnableComponent(int32_t id)
{
    if (ValidId(id))
        Cas(&g_watchdog.components[id].monitored, 0, 1);
}

void RuxCsWatchdogDisableComponent(int32_t id)
{
    if (ValidId(id))
        Cas(&g_watchdog.components[id].monitored, 1, 0);
}

void RuxCsWatchdogSetComponentTimeout(int32_t id, RuxTime timeout)
{
    if (!ValidId(id))
        return;
    RuxMutexGuard lock(&g_watchdog.mutex);
    g_watchdog.components[id].timeout = timeout;
}

void RuxCsWatchdogComponentOk(int32_t id)
{
    if (ValidId(id))
        ComponentIsOk(id);
}

bool RuxCsWatchdogCheck(RuxStringVector* staleNames)
{
    if (staleNames)
        RuxStringVectorClear(staleNames);
    // Tested before enabled, so a forced failure shows even when the watchdog is stopped, with the
    // list left empty.
    if (g_watchdog.failureForced.load() != 0)
        return true;
    if (g_watchdog.enabled.load() == 0)
        return false;
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    bool failed = false;
    RuxMutexGuard lock(&g_watchdog.mutex);
    for (Component& c : g_watchdog.components)
    {
        if (ComponentCheck(&c, now))
            continue;
        // Without a list the first stale component settles the answer; with one, the scan goes on
        // to collect the other stale names.
        if (!staleNames)
            return true;
        RuxStringVectorPushBack(staleNames, &c.name);
        failed = true;
    }
    return failed;
}

void RuxCsWatchdogForceFailureForTest(void)
{
    ForceFailure();
}

#pragma once
// RuxCsWatchdog: one process-wide table of 50 components, each of which promises to report alive
// within its own timeout. A check names the monitored components that did not; the watchdog only
// reports, and whoever checks decides what to do.
//
// Threads: register, unregister, set-timeout and check take the watchdog's mutex; start, stop,
// enable, disable and alive reports use atomics only, so a time-critical thread can report without
// a lock. An alive report writes one of two time slots, each with a sequence counter, so a checker
// reads a consistent time while a report is written (a torn read counts as a report made now).
//
// Ids outside 0..49 are ignored. An internal failure (a lost compare-and-swap) forces the watchdog
// to fail: every later check answers true, until the module is set up again. Times are the
// monotonic clock's (a test clock drives them). Log category "RuxCsUtils".

#include "RuxStringVector.h"
#include "RuxTime.h"
#include "RuxTypes.h"

#define RUX_CS_WATCHDOG_COMPONENT_COUNT 50

// Set-up and teardown, entries of the utilities module's table (counted).
bool RuxCsWatchdogInitialize(void);
void RuxCsWatchdogUninitialize(void);

// Enabled 0 -> 1 and 1 -> 0; false when it was not in the expected state.
bool RuxCsWatchdogStart(void);
bool RuxCsWatchdogStop(void);
// The lowest free id, registered but not monitored, its heartbeat starting now; -1 when all 50 are
// in use ("RuxCsWatchdog has run out of components.") or on an internal failure.
int32_t RuxCsWatchdogRegisterComponent(const char* name, RuxTime timeout);
void RuxCsWatchdogUnregisterComponent(int32_t id);
void RuxCsWatchdogEnableComponent(int32_t id);
void RuxCsWatchdogDisableComponent(int32_t id);
void RuxCsWatchdogSetComponentTimeout(int32_t id, RuxTime timeout);
// The component reports alive; lock-free.
void RuxCsWatchdogComponentOk(int32_t id);
// True when the watchdog has failed: forced, or a monitored component's last report is older than
// its timeout. The names of such components are put in the list (emptied first) when one is given;
// without a list the check stops at the first. A disabled watchdog answers false.
bool RuxCsWatchdogCheck(RuxStringVector* staleNames);

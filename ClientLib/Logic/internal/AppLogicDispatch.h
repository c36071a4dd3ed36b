#pragma once
// What the rows of the core's four dispatch tables (in-events, private in-events, requests,
// private requests) share: the "Received" line of a row and the guard that decides whether its
// handler runs.

#include <stddef.h>
#include <stdint.h>

#include "AppLogic.h"
#include "AppLogicInternal.h"

enum class AppLogicDispatchCategory : uint8_t
{
    App,     // "App"
    Events,  // "AppEvents"
};

// The row's "Received <name>" line; logged false: the row has none.
struct AppLogicDispatchLine
{
    bool logged;
    AppLogicDispatchCategory category;
    uint32_t level;
};

enum class AppLogicDispatchGuard : uint8_t
{
    None,
    // Only in APP_STATE_JOINED: in-events are dropped after their line, requests answer 1.
    Joined,
    // Only in APP_STATE_JOINED, APP_STATE_JOINING or APP_STATE_LEAVING.
    JoinedJoiningOrLeaving,
    // Only while the media framework object exists (private requests leave the record alone).
    WithFramework,
    // The record's level (signed 32-bit) within 1..7 and its kind (unsigned 32-bit) within 1..3;
    // the row's record size must cover both.
    SendBandwidthRange,
};

inline RuxLogCategory AppLogicDispatchCategoryOf(AppLogicDispatchCategory category)
{
    return category == AppLogicDispatchCategory::App ? AppLogicCategory()
                                                     : AppLogicEventsCategory();
}

inline void AppLogicDispatchLogReceived(const AppLogicDispatchLine& line, const char* name)
{
    if (line.logged)
        RUX_LOG(line.level, AppLogicDispatchCategoryOf(line.category), "Received %s", name);
}

// Whether the row's handler may run now; the record is the row's (size already checked).
bool AppLogicDispatchGuardPasses(AppLogic* logic, AppLogicDispatchGuard guard, const void* record,
                                 size_t size);

// The video rectangle from a record of x, y (signed 32-bit), width, height (unsigned 32-bit), and
// its current value; any thread.
void AppLogicSetVideoRect(AppLogic* logic, const void* record);
RuxRect AppLogicGetVideoRect(AppLogic* logic);

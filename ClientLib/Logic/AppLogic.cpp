// The client core's log categories and its out-event path.

#include "AppLogic.h"

#include <atomic>

#include "AppLogicInternal.h"
#include "NabroClientCodes.h"

namespace
{
// All four start at -1, the value that AppLogicInitialize treats as a failed registration, so a
// getter called before it returns -1. Being atomic, they can be read from other threads without a
// lock.
std::atomic<RuxLogCategory> g_app{-1};
std::atomic<RuxLogCategory> g_appEvents{-1};
std::atomic<RuxLogCategory> g_appStats{-1};
std::atomic<RuxLogCategory> g_appWebProxy{-1};
}  // namespace

bool AppLogicInitialize(void)
{
    g_app = RuxLogRegisterCategory("App", "Client core");
    g_appEvents = RuxLogRegisterCategory("AppEvents", "Client core: received events and requests");
    g_appStats = RuxLogRegisterCategory("AppStats", "Client core: call statistics");
    g_appWebProxy = RuxLogRegisterCategory("AppWebProxy", "Client core: web-proxy settings");
    // Every registration is attempted even if an earlier one fails; one -1 makes the result false,
    // but the categories that did register stay stored.
    return g_app != -1 && g_appEvents != -1 && g_appStats != -1 && g_appWebProxy != -1;
}

RuxLogCategory AppLogicCategory(void)
{
    return g_app;
}

RuxLogCategory AppLogicEventsCategory(void)
{
    return g_appEvents;
}

RuxLogCategory AppLogicStatsCategory(void)
{
    return g_appStats;
}

RuxLogCategory AppLogicWebProxyCategory(void)
{
    return g_appWebProxy;
}

void AppLogicSendOutEvent(AppLogic* logic, uint32_t event, const void* payload, size_t size)
{
    // With a null core or no callback the event is dropped, and the void return gives the caller
    // no sign of it. The payload pointer is passed on uncopied.
    if (logic && logic->outEventCallback)
        logic->outEventCallback(event, payload, size, logic->outEventUserData);
}

void AppLogicReportLogicStarted(AppLogic* logic)
{
    // Needs no null check of its own, since AppLogicSendOutEvent tests the core.
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_LOGIC_STARTED, nullptr, 0);
}

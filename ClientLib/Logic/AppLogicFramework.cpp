// The media framework object's side of the client core: alarms and view counts.

#include "AppLogicFramework.h"

#include <algorithm>
#include <mutex>

#include "AppLogicAppObj.h"
#include "AppLogicInternal.h"
#include "AppLogicSession.h"
#include "NabroClientCodes.h"

namespace
{
constexpr const char* kAlarmNames[APP_LOGIC_ALARM_COUNT] = {
    "High CPU usage",
    "Encode resolution downsampling due to insuffient TX bandwidth",
    "Encode FPS reduced due to insuffient TX bandwidth",
    "Encode resolution downsampling due to high CPU usage",
    "Encode FPS reduced due to high CPU usage",
    "Decode sources reduced due to insuffient RX bandwidth",
    "Decode sources reduced due to insuffient CPU capability",
    "Decode FPS reduced due to high CPU usage",
    "Decode resolution reduced due to high CPU usage",
    "Decode sources reduced due to high CPU usage",
    "GUI safe mode",
    "DC Powered",
    "Power saver plan",
    "Using proxy",
};
}  // namespace

const char* AppLogicAlarmName(uint32_t alarm)
{
    return alarm < APP_LOGIC_ALARM_COUNT ? kAlarmNames[alarm] : "";
}

void RaiseAlarm(AppLogic* logic, uint32_t alarm, uint32_t value)
{
    if (alarm >= APP_LOGIC_ALARM_COUNT)
        return;
    // The out-events go under the lock too: a raise and a clear on two threads reach the desktop
    // program in the order the table changed.
    std::lock_guard<std::mutex> guard(logic->alarmLock);
    if (logic->alarmRaised[alarm].load())
        return;
    RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "%s alarm raised", kAlarmNames[alarm]);
    logic->alarmValue[alarm] = value;
    logic->alarmRaised[alarm] = 1;
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_ALARM_RAISED, nullptr, 0);
    AppLogicSendOutEvent(logic, NABRO_CLIENT_PRIVATE_OUT_EVENT_ALARM_RAISED, nullptr, 0);
}

void ClearAlarm(AppLogic* logic, uint32_t alarm)
{
    if (alarm >= APP_LOGIC_ALARM_COUNT)
        return;
    std::lock_guard<std::mutex> guard(logic->alarmLock);
    if (!logic->alarmRaised[alarm].load())
        return;
    RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "%s alarm cleared", kAlarmNames[alarm]);
    logic->alarmRaised[alarm] = 0;
    logic->alarmValue[alarm] = 0;
    for (uint32_t i = 0; i < APP_LOGIC_ALARM_COUNT; ++i)
        if (logic->alarmRaised[i].load())
            return;
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_ALARM_CLEARED, nullptr, 0);
    AppLogicSendOutEvent(logic, NABRO_CLIENT_PRIVATE_OUT_EVENT_ALARM_CLEARED, nullptr, 0);
}

bool AppLogicIsAlarmRaised(AppLogic* logic, uint32_t alarm)
{
    return alarm < APP_LOGIC_ALARM_COUNT && logic->alarmRaised[alarm].load() != 0;
}

uint32_t LogicGetMaxViewCount(AppLogic* logic)
{
    return AppLogicGetPortalFeature(logic, 13, 0) ? 16 : 9;
}

uint32_t LogicGetViewCount(AppLogic* logic)
{
    return std::min(logic->viewCount.load(), LogicGetMaxViewCount(logic));
}

bool AppLogicIsUsingProxy(AppLogic* logic)
{
    const RuxAppObj* app = logic->appFramework;
    if (app && app->appParticipant)
        return app->viaNabroProxy;
    return logic->emcpConnectionKind == 2 || logic->emcpConnectionKind == 4;
}

bool AppLogicIsUsingWebProxy(AppLogic* logic)
{
    const RuxAppObj* app = logic->appFramework;
    if (app && app->appParticipant)
        return app->viaWebProxy;
    return logic->emcpConnectionKind == 3 || logic->emcpConnectionKind == 4;
}

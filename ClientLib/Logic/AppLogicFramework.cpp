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

uint32_t LogicGetEncodeReductionLevel(uint32_t numerator, uint32_t denominator)
{
    const uint64_t r = numerator == 0 ? 100 : static_cast<uint64_t>(denominator) * 100 / numerator;
    if (r <= 100)
        return 0;
    return r < 200 ? 1 : 2;
}

namespace
{
constexpr uint32_t kCpuDownsamplingFlag = 0x1;

void OnEncodeInfo(AppLogic* logic, RuxAppCapturer* capturer, const RuxAppCapturerEncodeInfo& info)
{
    if (RuxAppObj* app = logic->appFramework)
        app->encodeConfiguration = {info.encodeWidth,    info.encodeHeight,     info.encodeRate,
                                    info.scaleNumerator, info.scaleDenominator, info.spatialLayers,
                                    info.cpuHalfRate,    info.bwHalfRate};
    if (info.scaleNumerator == info.scaleDenominator)
    {
        if (info.bwHalfRate)
            RaiseAlarm(logic, 2, 1);
        else if (info.cpuHalfRate)
            RaiseAlarm(logic, 4, 2);
        else
            for (uint32_t alarm : {2u, 4u, 1u, 3u}) ClearAlarm(logic, alarm);
        return;
    }
    // Read from the record itself: the flags are an atomic of the capturer.
    const uint32_t flags = capturer ? capturer->flags.load() : 0;
    if (flags & RUX_APP_CAPTURER_FLAG_BANDWIDTH_DOWNSAMPLING)
    {
        RaiseAlarm(
            logic, 1,
            LogicGetEncodeReductionLevel(capturer->bwDsNum.load(), capturer->bwDsDen.load()));
        ClearAlarm(logic, 2);
    }
    else
        ClearAlarm(logic, 1);
    if (flags & kCpuDownsamplingFlag)
    {
        RaiseAlarm(
            logic, 3,
            LogicGetEncodeReductionLevel(capturer->cpuDsNum.load(), capturer->cpuDsDen.load()));
        ClearAlarm(logic, 0);
    }
    else
        ClearAlarm(logic, 3);
}
}  // namespace

void LogicOnCapturerEvent(RuxAppCapturer* capturer, uint32_t kind, const void* record, void* user)
{
    auto* logic = static_cast<AppLogic*>(user);
    switch (kind)
    {
        case RUX_APP_CAPTURER_EVENT_CAMERA_INFO:
            if (record && logic->appFramework)
            {
                const auto* info = static_cast<const RuxAppCapturerCameraInfo*>(record);
                logic->appFramework->captureInfo = {info->captureWidth, info->captureHeight,
                                                    info->captureRate, info->format};
            }
            break;
        case RUX_APP_CAPTURER_EVENT_ENCODE_INFO:
            if (record)
                OnEncodeInfo(logic, capturer,
                             *static_cast<const RuxAppCapturerEncodeInfo*>(record));
            break;
        case RUX_APP_CAPTURER_EVENT_WINDOW_GONE:
            // The code the desktop program knows as the end of a window share.
            AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_SCREEN_ADDED, nullptr, 0);
            logic->sharingActive = false;
            break;
        default:
            break;
    }
}

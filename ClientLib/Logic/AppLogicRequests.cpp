// The dispatcher of the desktop program's synchronous requests, on the caller's thread: one
// constant table with the rows' log line, guard and handler, and the small handlers it owns. The
// handlers read and write flags, small values and texts of the core; none waits for the event
// thread, which sends two requests itself.

#include <string.h>

#include <mutex>
#include <string>

#include "AppFecc.h"
#include "AppLogSettings.h"
#include "AppLogic.h"
#include "AppLogicAudio.h"
#include "AppLogicConfiguration.h"
#include "AppLogicDispatch.h"
#include "AppLogicFramework.h"
#include "AppLogicInfoRequests.h"
#include "AppLogicInternal.h"
#include "AppLogicLecture.h"
#include "AppLogicPortal.h"
#include "AppLogicSharing.h"
#include "AppLogicStatistics.h"
#include "AppStrings.h"
#include "NabroClientCodes.h"

namespace
{
using RequestHandler = uint32_t (*)(AppLogic* logic, void* record, size_t size);

struct RequestRow
{
    uint32_t number;
    AppLogicDispatchLine line;
    AppLogicDispatchGuard guard;
    RequestHandler handler;  // null: nothing further, result 0
    const char* name;        // null: the interface's name of the number
};

// The endpoint-id request has no name in the interface's list; the core answers it all the same.
constexpr uint32_t kGetEid = 100200;

constexpr AppLogicDispatchLine kDebug{true, AppLogicDispatchCategory::Events, RUX_LOG_DEBUG};
constexpr AppLogicDispatchLine kDebugApp{true, AppLogicDispatchCategory::App, RUX_LOG_DEBUG};
constexpr AppLogicDispatchLine kInfo{true, AppLogicDispatchCategory::Events, RUX_LOG_INFO};
constexpr AppLogicDispatchLine kNoLine{false, AppLogicDispatchCategory::Events, RUX_LOG_DEBUG};
constexpr AppLogicDispatchGuard kNone = AppLogicDispatchGuard::None;

constexpr uint32_t kOk = NABRO_CLIENT_REQUEST_RESULT_OK;
constexpr uint32_t kWrongSize = NABRO_CLIENT_REQUEST_RESULT_WRONG_SIZE;

// The record of GET_STRING: a string index in, the text of that index out.
struct GetStringRecord
{
    uint32_t index;
    const AppStringsChar* text;
};
static_assert(sizeof(GetStringRecord) == 16);

// The record of GET_ALARMS: whether each alarm is raised, then its value.
struct AlarmsRecord
{
    uint8_t raised[APP_LOGIC_ALARM_COUNT];
    uint32_t value[APP_LOGIC_ALARM_COUNT];
};
static_assert(sizeof(AlarmsRecord) == 72);

constexpr uint32_t FourCc(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
static_assert(FourCc('A', 'R', 'G', 'B') == APP_LOGIC_WATCH_FORMAT_ARGB);

uint32_t WrongSize()
{
    RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "Parameter size is invalid!");
    return kWrongSize;
}

uint32_t GetDisplayString(AppLogic*, void* record, size_t size)
{
    if (!record || size != sizeof(GetStringRecord))
        return WrongSize();
    auto* request = static_cast<GetStringRecord*>(record);
    request->text = AppStringsGetString(request->index);
    return kOk;
}

// The endpoint id with its terminator, cut to the caller's record.
uint32_t GetEid(AppLogic* logic, void* record, size_t size)
{
    if (!record || size == 0)
        return WrongSize();
    size_t length = strnlen(logic->endpointId, APP_LOGIC_ENDPOINT_ID_SIZE - 1);
    if (length > size - 1)
        length = size - 1;
    memcpy(record, logic->endpointId, length);
    static_cast<char*>(record)[length] = '\0';
    return kOk;
}

uint32_t GetFlagByte(bool value, void* record, size_t size)
{
    if (!record || size != 1)
        return WrongSize();
    *static_cast<uint8_t*>(record) = value ? 1 : 0;
    return kOk;
}

uint32_t GetMuteAudioIn(AppLogic* logic, void* record, size_t size)
{
    return GetFlagByte(logic->micMuted.load(), record, size);
}

uint32_t GetMutedVideo(AppLogic* logic, void* record, size_t size)
{
    return GetFlagByte(logic->videoPrivacy.load(), record, size);
}

uint32_t GetMutedServerAudioIn(AppLogic* logic, void* record, size_t size)
{
    return GetFlagByte(logic->micMutedByServer.load(), record, size);
}

uint32_t GetMutedServerVideo(AppLogic* logic, void* record, size_t size)
{
    return GetFlagByte(logic->videoMutedByServer.load(), record, size);
}

uint32_t SetLayoutRect(AppLogic* logic, void* record, size_t size)
{
    if (!record || size != sizeof(RuxRect))
        return WrongSize();
    AppLogicSetVideoRect(logic, record);
    return kOk;
}

// The text is the caller's; it is read only up to its size, terminated or not.
uint32_t SetLogLevelsAndCategories(AppLogic* logic, void* record, size_t size)
{
    std::string text;
    if (record)
        text.assign(static_cast<const char*>(record),
                    strnlen(static_cast<const char*>(record), size));
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "setting log levels and categories to %s",
            text.c_str());
    if (!logic->logSettings)
        return kOk;
    for (uint32_t listener : {APP_LOG_SETTINGS_CONSOLE_LISTENER, APP_LOG_SETTINGS_FILE_LISTENER})
        if (!AppLogSettingsSetLevels(logic->logSettings, listener, text.c_str()))
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "bad log level/category string!");
    return kOk;
}

uint32_t GetAlarms(AppLogic* logic, void* record, size_t size)
{
    if (!record || size != sizeof(AlarmsRecord))
        return WrongSize();
    AlarmsRecord alarms;
    for (uint32_t i = 0; i < APP_LOGIC_ALARM_COUNT; ++i)
    {
        alarms.raised[i] = logic->alarmRaised[i].load();
        alarms.value[i] = logic->alarmValue[i].load();
    }
    memcpy(record, &alarms, sizeof(alarms));
    return kOk;
}

uint32_t GetWatchVideoFrameFormat(AppLogic* logic, void* record, size_t size)
{
    if (!record || size != sizeof(uint32_t))
        return WrongSize();
    uint32_t format;
    {
        RuxMutexGuard guard(&logic->sourceWatchDataMutex);
        format = logic->watchFrameFormat;
    }
    memcpy(record, &format, sizeof(format));
    return kOk;
}

uint32_t SetWatchVideoFrameFormat(AppLogic* logic, void* record, size_t size)
{
    if (!record || size != sizeof(uint32_t))
        return WrongSize();
    uint32_t format = 0;
    memcpy(&format, record, sizeof(format));
    if (format != FourCc('I', '4', '2', '0') && format != FourCc('Y', 'U', '1', '2') &&
        format != FourCc('A', 'R', 'G', 'B'))
    {
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                "Received request to change watch video format to %u is ignored as it is not "
                "supported",
                format);
        return kOk;
    }
    RuxMutexGuard guard(&logic->sourceWatchDataMutex);
    logic->watchFrameFormat = format;
    return kOk;
}

// SNAP_RESIZE {width, height (in and out), six sizing values, mode}. A record too short for it
// is refused rather than read past its end.
struct SnapResizeRecord
{
    int32_t width;
    int32_t height;
    int32_t sizing[6];
    uint32_t mode;
};
static_assert(sizeof(SnapResizeRecord) == 36);

uint32_t SnapResize(AppLogic* logic, void* record, size_t size)
{
    if (!logic->appFramework)
        return NABRO_CLIENT_REQUEST_RESULT_REFUSED;
    if (!record || size < sizeof(SnapResizeRecord))
        return WrongSize();
    SnapResizeRecord snap;
    memcpy(&snap, record, sizeof snap);
    if (!LogicSnapWindowSize(logic, &snap.width, &snap.height, snap.sizing, snap.mode))
        return NABRO_CLIENT_REQUEST_RESULT_REFUSED;
    memcpy(record, &snap, sizeof snap);
    return kOk;
}

uint32_t SetupCamera(AppLogic* logic, void*, size_t)
{
    LogicSetupCamera(logic);
    return kOk;
}

// The envelope is read only when the caller's record holds a whole one.
uint32_t PrivateRequest(AppLogic* logic, void* record, size_t size)
{
    if (!record || size < sizeof(NabroClientPrivateRequestEnvelope))
        return WrongSize();
    NabroClientPrivateRequestEnvelope envelope;
    memcpy(&envelope, record, sizeof(envelope));
    OnGuiPrivateRequest(logic, &envelope);
    return kOk;
}

// ---- The statistics' rows ----
template <uint32_t kRequest>
uint32_t Statistics(AppLogic* logic, void* record, size_t size)
{
    return AppLogicStatisticsRequest(logic, kRequest, record, size);
}

// Only in a joined call the handler answers; the dispatcher sets the record's success byte.
uint32_t GetParticipantStatisticsAt(AppLogic* logic, void* record, size_t size)
{
    uint32_t result = NABRO_CLIENT_REQUEST_RESULT_REFUSED;
    if (logic->callState.load() == APP_STATE_JOINED)
        result = AppLogicStatisticsRequest(
            logic, NABRO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT, record, size);
    if (record && size >= sizeof(NabroClientParticipantStatisticsAt))
        static_cast<NabroClientParticipantStatisticsAt*>(record)->success = result == kOk ? 1 : 0;
    return result;
}

constexpr AppLogicDispatchGuard kJoined = AppLogicDispatchGuard::Joined;

#define APP_LOGIC_STATISTICS_ROW(name, guard)                                                \
    {                                                                                        \
        NABRO_CLIENT_REQUEST_##name, kDebug, guard, Statistics<NABRO_CLIENT_REQUEST_##name>, \
            nullptr                                                                          \
    }

// IS_WEBPROXY_SKIPPED: nothing is done.
uint32_t IsWebProxySkipped(AppLogic*, void*, size_t)
{
    return kOk;
}

const RequestRow kRequestRows[] = {
    // The configuration's rows.
    {NABRO_CLIENT_REQUEST_GET_CONFIGURATION, kDebug, kNone, OnGuiGetConfigurationRequest, nullptr},
    {NABRO_CLIENT_REQUEST_SET_CONFIGURATION, kDebug, kNone, OnGuiSetConfigurationRequest, nullptr},
    {NABRO_CLIENT_REQUEST_GET_WEB_PROXY_SETTING_VALID, kDebug, kNone, GetWebProxySettings, nullptr},
    {NABRO_CLIENT_REQUEST_IS_WEBPROXY_SKIPPED, kDebug, kNone, IsWebProxySkipped, nullptr},
    {NABRO_CLIENT_REQUEST_SET_WEBPROXY_USERNAME_PASSWORD, kDebug, kNone,
     OnGuiSetWebProxyUsernamePassword, nullptr},
    // The statistics' rows.
    APP_LOGIC_STATISTICS_ROW(STATISTICS_ENABLE, kNone),
    APP_LOGIC_STATISTICS_ROW(STATISTICS_DISABLE, kNone),
    APP_LOGIC_STATISTICS_ROW(GET_BANDWIDTH_INFO, kJoined),
    APP_LOGIC_STATISTICS_ROW(GET_VIDEO_ENCODE_RESOLUTION, kJoined),
    APP_LOGIC_STATISTICS_ROW(GET_VIDEO_FRAME_RATE_INFO, kJoined),
    APP_LOGIC_STATISTICS_ROW(GET_MEDIA_INFO, kJoined),
    APP_LOGIC_STATISTICS_ROW(GET_RATE_SHAPER_INFO, kJoined),
    APP_LOGIC_STATISTICS_ROW(GET_CURRENT_CPU_UTIL, kNone),
    APP_LOGIC_STATISTICS_ROW(GET_PARTICIPANT_INFO, kJoined),
    {NABRO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT, kDebug, kNone, GetParticipantStatisticsAt,
     nullptr},
    APP_LOGIC_STATISTICS_ROW(GET_PARTICIPANT_STATISTICS_LIST, kJoined),
    APP_LOGIC_STATISTICS_ROW(GET_PARTICIPANT_DETAILS_AT, kNone),
    APP_LOGIC_STATISTICS_ROW(GET_AUDIO_ACTIVE_USERS, kNone),
    // Small information and setting requests.
    {NABRO_CLIENT_REQUEST_GET_PID, kDebugApp, kNone, OnGuiGetPid, nullptr},
    {NABRO_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, kDebug, kNone, OnGuiGetConnectivityInfo, nullptr},
    {NABRO_CLIENT_REQUEST_SET_LABEL, kDebug, kNone, OnGuiSetLabel, nullptr},
    {NABRO_CLIENT_REQUEST_GET_PREVIEW_MODE, kDebug, kNone, OnGuiGetPreviewMode, nullptr},
    {NABRO_CLIENT_REQUEST_GET_LANGUAGE, kDebug, kNone, OnGuiGetLanguage, nullptr},
    {NABRO_CLIENT_REQUEST_GET_CURRENT_USER, kDebug, kNone, OnGuiGetCurrentUser, nullptr},
    {NABRO_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO, kDebug, kNone,
     OnGuiGetCurrentSessionDisplayInfo, nullptr},
    {NABRO_CLIENT_REQUEST_GET_PARTICIPANTS_LIMIT, kDebug, kNone, OnGuiGetParticipantsLimit,
     nullptr},
    {NABRO_CLIENT_REQUEST_GET_INVITING_USER, kDebug, kNone, OnGuiGetInvitingUser, nullptr},
    {NABRO_CLIENT_REQUEST_GET_CURRENT_SESSION_NABRO_ROUTER, kDebug, kNone,
     OnGuiGetCurrentSessionNabroRouter, nullptr},
    {NABRO_CLIENT_REQUEST_GET_CALL_STATE, kDebug, kNone, OnGuiGetCallState, nullptr},
    // GET_PARTICIPANTS clears its count itself when the call is not joined.
    {NABRO_CLIENT_REQUEST_GET_PARTICIPANTS, kDebug, kNone, OnGuiGetParticipants, nullptr},
    {NABRO_CLIENT_REQUEST_GET_VISIBLE_PARTICIPANTS, kNoLine, kJoined, OnGuiGetVisibleParticipants,
     nullptr},
    {NABRO_CLIENT_REQUEST_GET_NUM_PARTICIPANTS, kDebug, kNone, OnGuiGetNumParticipants, nullptr},
    {NABRO_CLIENT_REQUEST_GET_PARTICIPANT_NAME_AT, kDebug, kNone, OnGuiGetParticipantNameAt,
     nullptr},
    {NABRO_CLIENT_REQUEST_GET_PARTICIPANT_NAME_LIST, kDebug, kNone, OnGuiGetParticipantNameList,
     nullptr},
    {NABRO_CLIENT_REQUEST_GET_DOCK_COUNTS, kDebug, kNone, OnGuiGetDockCounts, nullptr},
    {NABRO_CLIENT_REQUEST_SET_RENDERING_MODE, kDebug, kNone, OnGuiSetRenderingMode, nullptr},
    // Information rows over the sharing's functions.
    {NABRO_CLIENT_REQUEST_GET_SEND_MAX_KBPS, kDebug, kNone, OnGuiGetSendMaxKbps, nullptr},
    {NABRO_CLIENT_REQUEST_SET_SEND_MAX_KBPS, kDebug, kNone, OnGuiSetSendMaxKbps, nullptr},
    {NABRO_CLIENT_REQUEST_GET_RECV_MAX_KBPS, kDebug, kNone, OnGuiGetRecvMaxKbps, nullptr},
    {NABRO_CLIENT_REQUEST_SET_RECV_MAX_KBPS, kDebug, kNone, OnGuiSetRecvMaxKbps, nullptr},
    {NABRO_CLIENT_REQUEST_GET_WINDOW_SHARES, kDebug, kNone, OnGuiGetWindowShares, nullptr},
    {NABRO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS, kDebug, kNone, OnGuiGetWindowsAndDesktops,
     nullptr},

    {kGetEid, kDebugApp, kNone, GetEid, "NABRO_CLIENT_REQUEST_GET_EID"},
    {NABRO_CLIENT_REQUEST_GET_MUTE_AUDIO_IN, kDebugApp, kNone, GetMuteAudioIn, nullptr},
    {NABRO_CLIENT_REQUEST_GET_MUTED_VIDEO, kDebugApp, kNone, GetMutedVideo, nullptr},
    {NABRO_CLIENT_REQUEST_GET_MUTED_SERVER_AUDIO_IN, kDebugApp, kNone, GetMutedServerAudioIn,
     nullptr},
    {NABRO_CLIENT_REQUEST_GET_MUTED_SERVER_VIDEO, kDebugApp, kNone, GetMutedServerVideo, nullptr},
    {NABRO_CLIENT_REQUEST_SET_LAYOUT_RECT, kDebug, kNone, SetLayoutRect, nullptr},
    {NABRO_CLIENT_REQUEST_SET_LOG_LEVELS_AND_CATEGORIES, kDebug, kNone, SetLogLevelsAndCategories,
     nullptr},
    {NABRO_CLIENT_REQUEST_SET_BACKGROUND, kInfo, kNone, nullptr, nullptr},
    {NABRO_CLIENT_REQUEST_NO_OPERATION, kNoLine, kNone, nullptr, nullptr},
    {NABRO_CLIENT_REQUEST_GET_ALARMS, kInfo, kNone, GetAlarms, nullptr},
    {NABRO_CLIENT_REQUEST_GET_WATCH_VIDEO_FRAME_FORMAT, kDebug, kNone, GetWatchVideoFrameFormat,
     nullptr},
    {NABRO_CLIENT_REQUEST_SET_WATCH_VIDEO_FRAME_FORMAT, kDebug, kNone, SetWatchVideoFrameFormat,
     nullptr},
    {NABRO_CLIENT_REQUEST_PRIVATE, kDebug, kNone, PrivateRequest, nullptr},
    // The media framework's rows.
    {NABRO_CLIENT_REQUEST_SNAP_RESIZE, kDebug, kNone, SnapResize, nullptr},
    {NABRO_CLIENT_REQUEST_SETUP_CAMERA, kDebug, kNone, SetupCamera, nullptr},
    // Portal data.
    {NABRO_CLIENT_REQUEST_GET_PORTAL_HISTORY, kDebug, kNone, GetPortalHistory, nullptr},
    {NABRO_CLIENT_REQUEST_SET_PORTAL_HISTORY, kDebug, kNone, SetPortalHistory, nullptr},
    {NABRO_CLIENT_REQUEST_GET_SECURE_CONNECTION, kDebug, kNone, GetSecureConnection, nullptr},
    {NABRO_CLIENT_REQUEST_GET_ENDPOINT_STATUS, kDebug, kNone, OnGuiGetEndPointStatus, nullptr},
    {NABRO_CLIENT_REQUEST_GET_PORTAL_FEATURES, kInfo, kNone, LogicBuildUiPortalFeatures, nullptr},
    {NABRO_CLIENT_REQUEST_GET_COMMUNICATION_STATUS, kDebug, kNone,
     OnGuiGetServerCommunicationStatus, nullptr},
    // Sharing and layout rows.
    {NABRO_CLIENT_REQUEST_SET_WINDOW_SHARES, kDebug, kNone, OnGuiSetWindowShares, nullptr},
    {NABRO_CLIENT_REQUEST_GET_SHARABLE_WINDOW_WHITE_LIST, kDebug, kNone,
     OnGuiGetSharableWindowWhiteList, nullptr},
    {NABRO_CLIENT_REQUEST_SET_SHARABLE_WINDOW_WHITE_LIST, kDebug, kNone,
     OnGuiSetSharableWindowWhiteList, nullptr},
    {NABRO_CLIENT_REQUEST_GET_LAYOUT, kInfo, kNone, AppLogicGetLayoutRequest, nullptr},
    // Conference-information rows.
    {NABRO_CLIENT_REQUEST_GET_FECC_LIST, kDebug, kNone, AppFeccOnGuiGetFeccListRequest, nullptr},
    {NABRO_CLIENT_REQUEST_GET_CONFERENCE_INFO, kDebug, kNone,
     AppFeccOnGuiGetGeneralConferenceInfoRequest, nullptr},
    // Audio settings.
    {NABRO_CLIENT_REQUEST_GET_VOLUME_AUDIO_IN, kDebug, kNone, GetMicrophoneVolume, nullptr},
    {NABRO_CLIENT_REQUEST_SET_VOLUME_AUDIO_IN, kDebug, kNone, SetMicrophoneVolume, nullptr},
    {NABRO_CLIENT_REQUEST_GET_VOLUME_AUDIO_OUT, kDebug, AppLogicDispatchGuard::WithFramework,
     GetSpeakerVolume, nullptr},
    {NABRO_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT, kDebug, kNone, SetSpeakerVolume, nullptr},
    {NABRO_CLIENT_REQUEST_GET_MUTE_AUDIO_OUT, kDebugApp, kNone, GetSpeakerMute, nullptr},
    {NABRO_CLIENT_REQUEST_GET_ECHO_RECOMMENDATION, kDebug, kNone, GetEchoRecommendation, nullptr},
    {NABRO_CLIENT_REQUEST_CHECK_RECOMMENDED, kDebug, kNone, CheckDeviceRecommendation, nullptr},
};
}  // namespace

bool AppLogicDispatchGuardPasses(AppLogic* logic, AppLogicDispatchGuard guard, const void* record,
                                 size_t size)
{
    uint32_t state = logic->callState.load();
    switch (guard)
    {
        case AppLogicDispatchGuard::None:
            return true;
        case AppLogicDispatchGuard::Joined:
            return state == APP_STATE_JOINED;
        case AppLogicDispatchGuard::JoinedJoiningOrLeaving:
            return state == APP_STATE_JOINED || state == APP_STATE_JOINING ||
                   state == APP_STATE_LEAVING;
        case AppLogicDispatchGuard::WithFramework:
            return logic->appFramework != nullptr;
        case AppLogicDispatchGuard::SendBandwidthRange:
        {
            int32_t level = 0;
            uint32_t kind = 0;
            if (!record || size < sizeof(level) + sizeof(kind))
                return false;
            memcpy(&level, record, sizeof(level));
            memcpy(&kind, static_cast<const uint8_t*>(record) + sizeof(level), sizeof(kind));
            return level >= 1 && level <= 7 && kind >= 1 && kind <= 3;
        }
    }
    return false;
}

void AppLogicSetVideoRect(AppLogic* logic, const void* record)
{
    RuxRect rect;
    memcpy(&rect, record, sizeof(rect));
    std::lock_guard<std::mutex> guard(logic->textLock);
    logic->videoRect = rect;
}

RuxRect AppLogicGetVideoRect(AppLogic* logic)
{
    std::lock_guard<std::mutex> guard(logic->textLock);
    return logic->videoRect;
}

uint32_t AppLogicOnGuiRequest(uint32_t request, void* record, size_t size, AppLogic* logic)
{
    if (request == NABRO_CLIENT_REQUEST_GET_STRING)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicEventsCategory(),
                     "Received NABRO_CLIENT_REQUEST_GET_STRING");
        return GetDisplayString(logic, record, size);
    }
    const RequestRow* row = nullptr;
    for (const RequestRow& candidate : kRequestRows)
        if (candidate.number == request)
        {
            row = &candidate;
            break;
        }
    if (!row)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicEventsCategory(),
                     "Got an unhandled NabroClientRequest!");
        return NABRO_CLIENT_REQUEST_RESULT_UNKNOWN;
    }
    AppLogicDispatchLogReceived(row->line,
                                row->name ? row->name : NabroClientRequestToCStr(request));
    // The private dispatcher holds the object per row: one of its rows replaces it.
    if (request == NABRO_CLIENT_REQUEST_PRIVATE)
        return PrivateRequest(logic, record, size);
    // The whole row inside one hold: a handler that finds the object uses it whole, even when a
    // call ends meanwhile on the event thread.
    const AppFrameworkHold hold(logic);
    if (!AppLogicDispatchGuardPasses(logic, row->guard, record, size))
        return NABRO_CLIENT_REQUEST_RESULT_REFUSED;
    return row->handler ? row->handler(logic, record, size) : kOk;
}

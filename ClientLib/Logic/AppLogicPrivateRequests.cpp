// The dispatcher of the private requests that travel inside request 199999, on the caller's
// thread: one constant table with the rows' guard and handler, and the small handlers it owns. A
// private request answers only through its record, so a record too small for what a handler
// writes is left untouched rather than written past its end.

#include <stddef.h>
#include <string.h>

#include <mutex>

#include "AppConfiguration.h"
#include "AppLogic.h"
#include "AppLogicDevices.h"
#include "AppLogicDispatch.h"
#include "AppLogicFramework.h"
#include "AppLogicInfoRequests.h"
#include "AppLogicInternal.h"
#include "AppLogicLecture.h"
#include "AppLogicPortal.h"
#include "AppLogicSession.h"
#include "AppLogicSharing.h"
#include "AppLogicStatistics.h"
#include "NabroClientCodes.h"
#include "NabroClientValues.h"

namespace
{
using Envelope = NabroClientPrivateRequestEnvelope;
using PrivateHandler = void (*)(AppLogic* logic, const Envelope& envelope);

struct PrivateRow
{
    uint32_t number;
    AppLogicDispatchGuard guard;
    PrivateHandler handler;  // null: nothing further
};

constexpr AppLogicDispatchLine kDebug{true, AppLogicDispatchCategory::Events, RUX_LOG_DEBUG};
constexpr AppLogicDispatchGuard kNone = AppLogicDispatchGuard::None;

constexpr size_t kGuestTagSize = sizeof(AppLogic::guestTag);  // 19 characters and the terminator
constexpr size_t kVersionTextSize = 32;

// Whether the record holds n bytes; otherwise the request is refused with the size line.
bool Holds(const Envelope& envelope, size_t n)
{
    if (envelope.data && envelope.dataSize >= n)
        return true;
    RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "Parameter size is invalid!");
    return false;
}

template <typename T>
void Answer(const Envelope& envelope, T value)
{
    if (Holds(envelope, sizeof(value)))
        memcpy(envelope.data, &value, sizeof(value));
}

// A text cut to the record's size, always terminated; nothing for a size of 0.
void AnswerText(const Envelope& envelope, const char* text)
{
    if (!envelope.data || envelope.dataSize == 0)
        return;
    size_t length = strlen(text);
    if (length > envelope.dataSize - 1)
        length = static_cast<size_t>(envelope.dataSize - 1);
    memcpy(envelope.data, text, length);
    static_cast<char*>(envelope.data)[length] = '\0';
}

void SetLayoutRect(AppLogic* logic, const Envelope& envelope)
{
    if (envelope.data)
        AppLogicSetVideoRect(logic, envelope.data);
}

void GetBwStatus(AppLogic*, const Envelope& envelope)
{
    Answer<uint32_t>(envelope, 1);
}

// A flag byte and a tag of at most 19 characters; the tag is kept only for the flag 1.
void SetGuestTag(AppLogic* logic, const Envelope& envelope)
{
    if (!Holds(envelope, 1))
        return;
    const char* record = static_cast<const char*>(envelope.data);
    uint8_t flag = static_cast<uint8_t>(record[0]);
    size_t room = static_cast<size_t>(envelope.dataSize - 1);
    if (room > kGuestTagSize - 1)
        room = kGuestTagSize - 1;
    std::lock_guard<std::mutex> guard(logic->textLock);
    logic->guestTagEnabled = flag;
    size_t length = flag == 1 ? strnlen(record + 1, room) : 0;
    memcpy(logic->guestTag, record + 1, length);
    logic->guestTag[length] = '\0';
}

void GetInvitingUser(AppLogic* logic, const Envelope& envelope)
{
    std::lock_guard<std::mutex> guard(logic->textLock);
    AnswerText(envelope,
               logic->callState.load() == APP_STATE_ANSWERING ? logic->remoteCallerName : "<None>");
}

void GetMediaServerIp(AppLogic* logic, const Envelope& envelope)
{
    std::lock_guard<std::mutex> guard(logic->textLock);
    AnswerText(envelope, logic->routerAddress);
}

void GetOnCallFlag(AppLogic* logic, const Envelope& envelope)
{
    Answer<uint8_t>(envelope, logic->isPointToPointCall ? 1 : 0);
}

void GetCurrentLanguage(AppLogic* logic, const Envelope& envelope)
{
    if (logic->configuration)
        Answer<uint32_t>(envelope, AppConfigurationGetCurrentLanguage(logic->configuration));
}

// The language number travels in the envelope's record field itself.
void SetCurrentLanguage(AppLogic* logic, const Envelope& envelope)
{
    uint32_t language = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(envelope.data));
    if (logic->configuration && !AppConfigurationSetCurrentLanguage(logic->configuration, language))
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "AppConfigurationSetCurrentLanguage() returned error!");
}

void GetSignedInfo(AppLogic* logic, const Envelope& envelope)
{
    if (!Holds(envelope, 2))
        return;
    uint8_t info[2] = {0, 0};
    if (!AppLogicIsGuestSession(logic) && logic->configuration)
    {
        info[0] = AppConfigurationIsShowDialpadEnabled(logic->configuration) ? 1 : 0;
        info[1] = AppConfigurationIsShowStartmeetingEnabled(logic->configuration) ? 1 : 0;
    }
    memcpy(envelope.data, info, sizeof(info));
}

void GetPortalDataCache(AppLogic* logic, const Envelope& envelope)
{
    if (Holds(envelope, APP_LOGIC_PORTAL_DATA_CACHE_PAGE_SIZE))
        PortalDataCacheRetrieveUserData(
            logic, static_cast<NabroClientPrivatePortalDataCachePage*>(envelope.data));
}

void TogglePortalDataCacheDump(AppLogic*, const Envelope&)
{
    PortalDataCacheToggleDump();
}

void GetPortalDataCacheSummary(AppLogic* logic, const Envelope& envelope)
{
    if (Holds(envelope, APP_LOGIC_PORTAL_DATA_CACHE_SUMMARY_SIZE))
        PortalDataCacheRetrieveCacheSummay(
            logic, static_cast<NabroClientPrivatePortalDataCacheSummary*>(envelope.data));
}

void GetRcEnabled(AppLogic* logic, const Envelope& envelope)
{
    if (logic->configuration)
        Answer<uint8_t>(envelope,
                        AppConfigurationIsRemoteControlInterfaceEnabled(logic->configuration));
}

// The record names the caller's buffer: {text pointer, 64-bit buffer size}.
struct PluginsRecord
{
    char* buffer;
    uint64_t size;
};

void GetPlugins(AppLogic* logic, const Envelope& envelope)
{
    PluginsRecord plugins{};
    if (envelope.data && envelope.dataSize >= sizeof(plugins))
        memcpy(&plugins, envelope.data, sizeof(plugins));
    if (!plugins.buffer || plugins.size == 0)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "Parameter size is invalid!");
        return;
    }
    const char* text =
        logic->configuration ? AppConfigurationGetNabroClientPlugins(logic->configuration) : "";
    AnswerText(Envelope{0, plugins.buffer, plugins.size, 0}, text ? text : "");
}

void GetNabroClientVersion(AppLogic*, const Envelope& envelope)
{
    if (!envelope.data || envelope.dataSize == 0)
        return;
    uint32_t size = envelope.dataSize < kVersionTextSize ? static_cast<uint32_t>(envelope.dataSize)
                                                         : static_cast<uint32_t>(kVersionTextSize);
    NabroClientGetVersionString(static_cast<char*>(envelope.data), size);
}

void SetEnableClientLink(AppLogic* logic, const Envelope& envelope)
{
    if (envelope.data)
        logic->enableClientLink = *static_cast<const uint8_t*>(envelope.data);
}

void GetCurrentUser(AppLogic* logic, const Envelope& envelope)
{
    if (envelope.data && envelope.dataSize)
        AppLogicGetShownUser(logic, static_cast<char*>(envelope.data),
                             static_cast<size_t>(envelope.dataSize));
}

// At most 127 characters, and never past the record.
void GetPortalServerAddress(AppLogic* logic, const Envelope& envelope)
{
    char portal[128];
    AppLogicGetCurrentPortalAddress(logic, portal, sizeof portal);
    AnswerText(envelope, portal);
}

// Two texts: the entity identifier (129) and the shown user (128).
void GetEntityInfo(AppLogic* logic, const Envelope& envelope)
{
    constexpr size_t kIdSize = 129, kNameSize = 128;
    if (!Holds(envelope, kIdSize + kNameSize))
        return;
    char* out = static_cast<char*>(envelope.data);
    AppLogicGetMyEntityId(logic, out, kIdSize);
    AppLogicGetShownUser(logic, out + kIdSize, kNameSize);
}

// ---- The media framework's rows ----
void GetUsingProxy(AppLogic* logic, const Envelope& envelope)
{
    Answer<uint8_t>(envelope, AppLogicIsUsingProxy(logic) ? 1 : 0);
}

void GetWebProxyState(AppLogic* logic, const Envelope& envelope)
{
    Answer<uint32_t>(envelope, AppLogicIsUsingWebProxy(logic) ? 1 : 0);
}

// A native window handle of 64 or 32 bits.
void SetGuiWindowRow(AppLogic* logic, const Envelope& envelope)
{
    uint64_t handle = 0;
    if (Holds(envelope, sizeof(uint64_t)))
        memcpy(&handle, envelope.data, sizeof(uint64_t));
    else if (Holds(envelope, sizeof(uint32_t)))
    {
        uint32_t narrow = 0;
        memcpy(&narrow, envelope.data, sizeof(narrow));
        handle = narrow;
    }
    else
        return;
    SetGuiWindow(logic, handle);
}

// The capturer's spatial layers: its level (a fourth layer counts as the third) and its count of
// encoded layers, each 1..3 or 0.
void GetVideoEncoderLayers(AppLogic* logic, const Envelope& envelope)
{
    if (!Holds(envelope, 2 * sizeof(uint32_t)))
        return;
    uint32_t layers[2] = {0, 0};
    AppLogicGetVideoEncoderLayers(logic, &layers[0], &layers[1]);
    memcpy(envelope.data, layers, sizeof(layers));
}

void ShowAudioDebugWindow(AppLogic* logic, const Envelope&)
{
    AppLogicShowAudioDebugWindow(logic);
}

// SNAP_WINDOW_RESIZE {64-bit field not read, width, height (in and out), mode, six sizing
// values}: the renderer takes the sizing values fifth, sixth, first, second, third, fourth.
struct SnapWindowResizeRecord
{
    uint64_t unused;
    int32_t width;
    int32_t height;
    uint32_t mode;
    int32_t sizing[6];
};
// The record ends with its last sizing value; the structure's tail padding is not the caller's.
constexpr size_t kSnapWindowResizeSize = offsetof(SnapWindowResizeRecord, sizing) + 6 * 4;
static_assert(kSnapWindowResizeSize == 44);

void SnapWindowResize(AppLogic* logic, const Envelope& envelope)
{
    if (!Holds(envelope, kSnapWindowResizeSize))
        return;
    SnapWindowResizeRecord snap{};
    memcpy(&snap, envelope.data, kSnapWindowResizeSize);
    const int32_t sizing[6] = {snap.sizing[4], snap.sizing[5], snap.sizing[0],
                               snap.sizing[1], snap.sizing[2], snap.sizing[3]};
    if (LogicSnapWindowSize(logic, &snap.width, &snap.height, sizing, snap.mode))
        memcpy(envelope.data, &snap, kSnapWindowResizeSize);
}

void GetAudioStats(AppLogic* logic, const Envelope& envelope)
{
    Answer<int32_t>(envelope, LogicGetAudioStatsEchoLevel(logic));
}

void GetNumDockedWindows(AppLogic* logic, const Envelope& envelope)
{
    Answer<uint32_t>(envelope, LogicGetNumDockedWindows(logic));
}

void GetAudioEnergyInfo(AppLogic* logic, const Envelope& envelope)
{
    if (!Holds(envelope, 2 * sizeof(int32_t)))
        return;
    int32_t levels[2] = {0, 0};
    LogicGetAudioEnergyInfo(logic, &levels[0], &levels[1]);
    memcpy(envelope.data, levels, sizeof levels);
}

// ---- The devices' rows ----
// The status of the two camera requests has no way back through the envelope; the record is the
// answer.
void GetDevices(AppLogic* logic, const Envelope& envelope)
{
    if (Holds(envelope, sizeof(DevicesWithState)))
        OnGuiGetDevicesWithState(logic, static_cast<DevicesWithState*>(envelope.data));
}

void SetDevices(AppLogic* logic, const Envelope& envelope)
{
    if (Holds(envelope, sizeof(DevicesWithState)))
        OnGuiSetDevicesWithState(logic, static_cast<DevicesWithState*>(envelope.data));
}

// ---- The statistics' rows ----
void Statistics(AppLogic* logic, const Envelope& envelope)
{
    AppLogicStatisticsPrivateRequest(logic, envelope.requestType, envelope.data, envelope.dataSize,
                                     envelope.index);
}

void ControlResourceMonitoring(AppLogic* logic, const Envelope& envelope)
{
    OnGuiControlResourceMonitoring(logic, envelope.data, envelope.dataSize);
}

#define APP_LOGIC_STATISTICS_PRIVATE_ROW(name, guard)          \
    {                                                          \
        NABRO_CLIENT_PRIVATE_REQUEST_##name, guard, Statistics \
    }

template <void (*Setter)(AppLogic*, void*, uint64_t)>
void InfoSetter(AppLogic* logic, const Envelope& envelope)
{
    Setter(logic, envelope.data, envelope.dataSize);
}

void SelfAccountData(AppLogic* logic, const Envelope& envelope)
{
    GetSelfAccountData(logic, envelope.data, static_cast<size_t>(envelope.dataSize));
}

// ---- Sharing and layout rows ----
void GetLayout(AppLogic* logic, const Envelope& envelope)
{
    uint32_t values[2];
    AppLogicGetPrivateLayout(logic, values);
    if (Holds(envelope, sizeof values))
        memcpy(envelope.data, values, sizeof values);
}
void GetLectureModeStatus(AppLogic* logic, const Envelope& envelope)
{
    uint8_t values[3];
    AppLogicGetLectureModeStatus(logic, values);
    if (Holds(envelope, sizeof values))
        memcpy(envelope.data, values, sizeof values);
}
void GetSendMaxKbps(AppLogic* logic, const Envelope& envelope)
{
    Answer(envelope, LogicGetSendMaxKbps(logic));
}
void GetRecvMaxKbps(AppLogic* logic, const Envelope& envelope)
{
    Answer(envelope, LogicGetRecvMaxKbps(logic));
}
int32_t ReadKbps(const Envelope& envelope, bool* ok)
{
    int32_t value = 0;
    *ok = Holds(envelope, sizeof value);
    if (*ok)
        memcpy(&value, envelope.data, sizeof value);
    return value;
}
void SetSendMaxKbps(AppLogic* logic, const Envelope& envelope)
{
    bool ok = false;
    const int32_t kbps = ReadKbps(envelope, &ok);
    if (ok)
        LogicSetSendMaxKbps(logic, kbps);
}
void SetRecvMaxKbps(AppLogic* logic, const Envelope& envelope)
{
    bool ok = false;
    const int32_t kbps = ReadKbps(envelope, &ok);
    if (!ok)
        return;
    LogicSetRecvMaxKbps(logic, kbps);
    if (kbps == -1)
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "GUI - Setting max receive BW to Auto");
    else
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "GUI - Setting max receive BW to %u bps",
                static_cast<uint32_t>(kbps));
}
void GetOrSetWindowShares(AppLogic* logic, const Envelope& envelope)
{
    if (Holds(envelope, sizeof(AppPrivateWindowSharesRecord)))
        LogicGetOrSetWindowShares(logic, static_cast<AppPrivateWindowSharesRecord*>(envelope.data),
                                  static_cast<uint32_t>(envelope.index));
}

const PrivateRow kPrivateRows[] = {
    // The statistics' rows.
    APP_LOGIC_STATISTICS_PRIVATE_ROW(GET_BANDWIDTH_INFO, AppLogicDispatchGuard::Joined),
    APP_LOGIC_STATISTICS_PRIVATE_ROW(GET_VIDEO_CAPTURE_RESOLUTION, AppLogicDispatchGuard::Joined),
    APP_LOGIC_STATISTICS_PRIVATE_ROW(GET_VIDEO_CAPTURE_FRAME_RATE, AppLogicDispatchGuard::Joined),
    APP_LOGIC_STATISTICS_PRIVATE_ROW(GET_VIDEO_ENCODE_RESOLUTION, AppLogicDispatchGuard::Joined),
    APP_LOGIC_STATISTICS_PRIVATE_ROW(GET_VIDEO_ENCODE_FRAME_RATE, AppLogicDispatchGuard::Joined),
    APP_LOGIC_STATISTICS_PRIVATE_ROW(GET_VIDEO_FRAME_RATE_INFO, AppLogicDispatchGuard::Joined),
    APP_LOGIC_STATISTICS_PRIVATE_ROW(GET_NUM_IFRAMES, AppLogicDispatchGuard::Joined),
    APP_LOGIC_STATISTICS_PRIVATE_ROW(GET_NUM_FIRS, AppLogicDispatchGuard::Joined),
    APP_LOGIC_STATISTICS_PRIVATE_ROW(GET_NUM_NACKS, AppLogicDispatchGuard::Joined),
    APP_LOGIC_STATISTICS_PRIVATE_ROW(GET_MEDIA_RTT, AppLogicDispatchGuard::Joined),
    APP_LOGIC_STATISTICS_PRIVATE_ROW(GET_RATE_SHAPER_INFO, AppLogicDispatchGuard::Joined),
    APP_LOGIC_STATISTICS_PRIVATE_ROW(GET_CURRENT_CPU_UTIL, kNone),
    APP_LOGIC_STATISTICS_PRIVATE_ROW(STATISTICS_ENABLE, kNone),
    APP_LOGIC_STATISTICS_PRIVATE_ROW(STATISTICS_DISABLE, kNone),
    APP_LOGIC_STATISTICS_PRIVATE_ROW(GET_TOTAL_VIDEO_RESOLUTION, kNone),
    APP_LOGIC_STATISTICS_PRIVATE_ROW(GET_NUM_PARTICIPANTS, kNone),
    APP_LOGIC_STATISTICS_PRIVATE_ROW(GET_PARTICIPANT_URI_AT, AppLogicDispatchGuard::Joined),
    APP_LOGIC_STATISTICS_PRIVATE_ROW(GET_PARTICIPANT_NAME_AT, AppLogicDispatchGuard::Joined),
    APP_LOGIC_STATISTICS_PRIVATE_ROW(GET_PARTICIPANT_NUM_FIRS_AT, kNone),
    APP_LOGIC_STATISTICS_PRIVATE_ROW(GET_PARTICIPANT_NUM_NACKS_AT, kNone),
    APP_LOGIC_STATISTICS_PRIVATE_ROW(GET_PARTICIPANT_VIDEO_FRAME_RATE_AT, kNone),
    APP_LOGIC_STATISTICS_PRIVATE_ROW(GET_PARTICIPANT_VIDEO_DECODED_FRAME_RATE_AT, kNone),
    APP_LOGIC_STATISTICS_PRIVATE_ROW(GET_PARTICIPANT_VIDEO_DISPLAYED_FRAME_RATE_AT, kNone),
    APP_LOGIC_STATISTICS_PRIVATE_ROW(GET_PARTICIPANT_VIDEO_RESOLUTION_AT, kNone),
    APP_LOGIC_STATISTICS_PRIVATE_ROW(GET_PARTICIPANT_VIDEO_KBITS_PER_SEC_RECV_AT, kNone),
    APP_LOGIC_STATISTICS_PRIVATE_ROW(GET_PARTICIPANT_AUDIO_KBITS_PER_SEC_RECV_AT, kNone),
    APP_LOGIC_STATISTICS_PRIVATE_ROW(GET_PARTICIPANT_STATISTIC_AT, kNone),
    APP_LOGIC_STATISTICS_PRIVATE_ROW(GET_PARTICIPANT_DETAILS_AT, kNone),
    APP_LOGIC_STATISTICS_PRIVATE_ROW(GET_AEC_AGC_INFORMATION, kNone),
    {NABRO_CLIENT_PRIVATE_REQUEST_CONTROL_RESOURCE_MONITORING, kNone, ControlResourceMonitoring},
    // The small setters.
    {NABRO_CLIENT_PRIVATE_REQUEST_SET_PID, kNone, InfoSetter<OnGuiSetPid>},
    {NABRO_CLIENT_PRIVATE_REQUEST_SET_CALL_WINDOW_AUTO_CLEAN, kNone,
     InfoSetter<OnGuiSetCallWindowAutoClean>},
    {NABRO_CLIENT_PRIVATE_REQUEST_SET_LOGIN_TYPE, kNone, InfoSetter<OnGuiSetLoginType>},
    {NABRO_CLIENT_PRIVATE_REQUEST_SET_AUTHENTICATION_CERTIFICATE, kNone,
     InfoSetter<OnGuiSetAuthenticationCertificate>},

    // The devices' rows.
    {NABRO_CLIENT_PRIVATE_REQUEST_GET_DEVICES, kNone, GetDevices},
    {NABRO_CLIENT_PRIVATE_REQUEST_SET_DEVICES, kNone, SetDevices},

    // The media framework's rows.
    {NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODER_LAYERS, AppLogicDispatchGuard::Joined,
     GetVideoEncoderLayers},
    {NABRO_CLIENT_PRIVATE_REQUEST_SHOW_AUDIO_DEBUG_WINDOW, kNone, ShowAudioDebugWindow},
    {NABRO_CLIENT_PRIVATE_REQUEST_SET_GUI_WINDOW, kNone, SetGuiWindowRow},
    {NABRO_CLIENT_PRIVATE_REQUEST_GET_USING_PROXY, kNone, GetUsingProxy},
    {NABRO_CLIENT_PRIVATE_REQUEST_GET_WEB_PROXY_STATE, kNone, GetWebProxyState},
    {NABRO_CLIENT_PRIVATE_REQUEST_SNAP_WINDOW_RESIZE, AppLogicDispatchGuard::WithFramework,
     SnapWindowResize},
    {NABRO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_STATS, AppLogicDispatchGuard::Joined, GetAudioStats},
    {NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_DOCKED_WINDOWS, kNone, GetNumDockedWindows},
    {NABRO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_ENERGY_INFO, kNone, GetAudioEnergyInfo},

    {NABRO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_USER, kNone, GetCurrentUser},
    {NABRO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_SERVER_ADDRESS, kNone, GetPortalServerAddress},
    {NABRO_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO, kNone, GetEntityInfo},
    {NABRO_CLIENT_PRIVATE_REQUEST_SET_LAYOUT_RECT, kNone, SetLayoutRect},
    {NABRO_CLIENT_PRIVATE_REQUEST_GET_BW_STATUS, kNone, GetBwStatus},
    {NABRO_CLIENT_PRIVATE_REQUEST_SET_GUEST_TAG, kNone, SetGuestTag},
    {NABRO_CLIENT_PRIVATE_REQUEST_GET_INVITING_USER, kNone, GetInvitingUser},
    {NABRO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_SERVER_IP, kNone, GetMediaServerIp},
    {NABRO_CLIENT_PRIVATE_REQUEST_GET_ON_CALL_FLAG, kNone, GetOnCallFlag},
    {NABRO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_LANGUAGE, kNone, GetCurrentLanguage},
    {NABRO_CLIENT_PRIVATE_REQUEST_SET_CURRENT_LANGUAGE, kNone, SetCurrentLanguage},
    {NABRO_CLIENT_PRIVATE_REQUEST_GET_SIGNED_INFO, kNone, GetSignedInfo},
    {NABRO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_DATA_CACHE, kNone, GetPortalDataCache},
    {NABRO_CLIENT_PRIVATE_REQUEST_SET_PORTAL_DATA_CACHE_DEBUG, kNone, TogglePortalDataCacheDump},
    {NABRO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_DATA_CACHE_SUMMARY, kNone, GetPortalDataCacheSummary},
    {NABRO_CLIENT_PRIVATE_REQUEST_GET_RC_ENABLED, kNone, GetRcEnabled},
    {NABRO_CLIENT_PRIVATE_REQUEST_GET_PLUGINS, kNone, GetPlugins},
    {NABRO_CLIENT_PRIVATE_REQUEST_GET_NABRO_CLIENT_VERSION, kNone, GetNabroClientVersion},
    {NABRO_CLIENT_PRIVATE_REQUEST_SET_ENABLE_CLIENT_LINK, kNone, SetEnableClientLink},
    {NABRO_CLIENT_PRIVATE_REQUEST_SET_ENABLE_HELPER_PORT_ROOM_LINK, kNone, nullptr},
    {NABRO_CLIENT_PRIVATE_REQUEST_IS_APPROVED_DOMAIN, kNone, nullptr},
    {NABRO_CLIENT_PRIVATE_REQUEST_SAVE_APPROVED_DOMAIN, kNone, nullptr},
    {NABRO_CLIENT_PRIVATE_REQUEST_SET_REMOTE_SHARE_ENABLED, kNone, nullptr},
    {NABRO_CLIENT_PRIVATE_REQUEST_GET_CAMERA_STATUS, kNone, nullptr},
    {NABRO_CLIENT_PRIVATE_REQUEST_SEND_KEYPRESS, kNone, nullptr},
    {NABRO_CLIENT_PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA, kNone, SelfAccountData},
    // Sharing and layout rows.
    {NABRO_CLIENT_PRIVATE_REQUEST_GET_LAYOUT, kNone, GetLayout},
    {NABRO_CLIENT_PRIVATE_REQUEST_GET_LECTURE_MODE_STATUS, kNone, GetLectureModeStatus},
    {NABRO_CLIENT_PRIVATE_REQUEST_GET_SEND_MAX_KBPS, AppLogicDispatchGuard::WithFramework,
     GetSendMaxKbps},
    {NABRO_CLIENT_PRIVATE_REQUEST_SET_SEND_MAX_KBPS, kNone, SetSendMaxKbps},
    {NABRO_CLIENT_PRIVATE_REQUEST_GET_RECV_MAX_KBPS, AppLogicDispatchGuard::WithFramework,
     GetRecvMaxKbps},
    {NABRO_CLIENT_PRIVATE_REQUEST_SET_RECV_MAX_KBPS, AppLogicDispatchGuard::WithFramework,
     SetRecvMaxKbps},
    {NABRO_CLIENT_PRIVATE_REQUEST_GET_OR_SET_WINDOW_SHARES, kNone, GetOrSetWindowShares},
};
}  // namespace

void OnGuiPrivateRequest(AppLogic* logic, const NabroClientPrivateRequestEnvelope* envelope)
{
    const PrivateRow* row = nullptr;
    for (const PrivateRow& candidate : kPrivateRows)
        if (candidate.number == envelope->requestType)
        {
            row = &candidate;
            break;
        }
    if (!row)
    {
        RUX_LOG(RUX_LOG_WARNING, AppLogicEventsCategory(),
                "Received NABRO_CLIENT_REQUEST_PRIVATE that is unknown!(requestType = %d)",
                static_cast<int32_t>(envelope->requestType));
        return;
    }
    AppLogicDispatchLogReceived(kDebug, NabroClientPrivateRequestToCStr(row->number));
    // SET_GUI_WINDOW may destroy the object, which waits for every hold; it looks itself.
    if (row->number == NABRO_CLIENT_PRIVATE_REQUEST_SET_GUI_WINDOW)
    {
        row->handler(logic, *envelope);
        return;
    }
    // The whole row inside one hold, as the public requests.
    const AppFrameworkHold hold(logic);
    if (!AppLogicDispatchGuardPasses(logic, row->guard, envelope->data,
                                     static_cast<size_t>(envelope->dataSize)))
        return;
    if (row->handler)
        row->handler(logic, *envelope);
}

// The dispatchers of the desktop program's in-events and private in-events, on the event thread:
// one constant table each, with the rows' log line, guard, record size and handler, and the small
// handlers the dispatchers own.

#include <string.h>

#include "AppEmcpClient.h"
#include "AppLogSettings.h"
#include "AppLogic.h"
#include "AppLogicAudio.h"
#include "AppLogicCall.h"
#include "AppLogicDevices.h"
#include "AppLogicDispatch.h"
#include "AppLogicFramework.h"
#include "AppLogicInternal.h"
#include "AppLogicPortal.h"
#include "AppLogicSession.h"
#include "NabroClientCodes.h"

namespace
{
using InEventHandler = void (*)(AppLogic* logic, const void* record, size_t size);

struct InEventRow
{
    uint32_t number;
    AppLogicDispatchLine line;
    AppLogicDispatchGuard guard;
    // The size of the row's record type; a shorter copy never reaches the handler. 0: any size
    // (no record, or one the handler checks itself).
    size_t recordSize;
    InEventHandler handler;  // null: nothing further
};

constexpr AppLogicDispatchLine kInfo{true, AppLogicDispatchCategory::Events, RUX_LOG_INFO};
constexpr AppLogicDispatchLine kInfoApp{true, AppLogicDispatchCategory::App, RUX_LOG_INFO};
constexpr AppLogicDispatchLine kNoLine{false, AppLogicDispatchCategory::Events, RUX_LOG_INFO};
constexpr AppLogicDispatchGuard kNone = AppLogicDispatchGuard::None;

// A login that is running stops at its next step; one waiting for the link gives up now. The
// login thread sets the state back to idle when it ends, so a login that ends meanwhile is not
// marked cancelled afterwards.
void LoginCancel(AppLogic* logic, const void*, size_t)
{
    uint32_t state = logic->signInState.load();
    do
    {
        if (state == SIGN_IN_STATE_IDLE)
            return;
    } while (!logic->signInState.compare_exchange_weak(state, SIGN_IN_STATE_CANCELLED));
    if (logic->linkWaitState.load() == APP_LOGIC_WAIT_WAITING)
        RuxInterruptableSleeperWake(&logic->linkWaitSleeper);
}

void SignIn(AppLogic* logic, const void* record, size_t)
{
    LogicSignIn(logic, static_cast<const NabroClientSignedInRecord*>(record), SIGN_IN_KIND_CLIENT);
}

void SignOff(AppLogic* logic, const void*, size_t)
{
    LogicSignOff(logic, false, SIGN_OFF_REASON_USER);
    logic->signInState = SIGN_IN_STATE_IDLE;
}

void SetOffline(AppLogic* logic, const void* record, size_t)
{
    OnGuiSetOffline(logic, *static_cast<const uint8_t*>(record) == 1);
}

void ClientVersionOnServer(AppLogic* logic, const void* record, size_t)
{
    AppLogicRequestClientVersionOnServer(
        logic, static_cast<const AppLogicInEventClientVersionOnServer*>(record));
}

void ClearRaiseHand(AppLogic* logic, const void* record, size_t)
{
    AppLogicRequestClearRaiseHand(logic, *static_cast<const uint8_t*>(record));
}

// ---- Call rows ----
void EndProcessing(AppLogic* logic, uint32_t event)
{
    const uint32_t record[2] = {event, 0};
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_END_PROCESSING, record, sizeof record);
}
void CallCancel(AppLogic* logic, const void*, size_t)
{
    Cancel(logic, 1);
    EndProcessing(logic, NABRO_CLIENT_IN_EVENT_CANCEL);
}
void CallLeave(AppLogic* logic, const void*, size_t)
{
    Leave(logic);
}
void CallAnswer(AppLogic* logic, const void*, size_t)
{
    EmcpAnswer(logic);
}
void CallDecline(AppLogic* logic, const void*, size_t)
{
    EmcpDecline(logic);
    EndProcessing(logic, NABRO_CLIENT_IN_EVENT_DECLINE);
}
void CallStartFramework(AppLogic* logic, const void*, size_t)
{
    StartFw(logic);
}
void CallChangeBandwidths(AppLogic* logic, const void* record, size_t)
{
    int32_t level = 0;
    memcpy(&level, record, sizeof level);
    ChangeBandwidths(logic, level);
}
void CallJoinSvcs(AppLogic* logic, const void* record, size_t)
{
    JoinSvcs(logic, static_cast<const NabroClientPrivateInEventJoinSvcs*>(record));
}
void CallLowMemory(AppLogic* logic, const void*, size_t)
{
    HandleLowMemory(logic);
}
constexpr size_t kBandwidthRecordSize = sizeof(int32_t) + sizeof(uint32_t);

// ---- The media framework's rows ----
void Resize(AppLogic* logic, const void* record, size_t)
{
    int32_t x = 0, y = 0;
    uint32_t size[2] = {0, 0};
    const auto* bytes = static_cast<const uint8_t*>(record);
    memcpy(&x, bytes, 4);
    memcpy(&y, bytes + 4, 4);
    memcpy(size, bytes + 8, 8);
    ResizeChildWindow(logic, x, y, size[0], size[1]);
}

void SetFreezeImage(AppLogic* logic, const void* record, size_t)
{
    LogicSetFreezeImage(logic, *static_cast<const uint8_t*>(record) != 0);
}

// PLAY_DIAL_TONE {signed 8-bit key, 32-bit duration in ms} in natural alignment;
// START_PLAYING_CONTINUOUS_DIAL_TONE {signed 8-bit key}.
struct AppLogicDialToneRecord
{
    int8_t key;
    uint32_t durationMs;
};

void PlayDialTone(AppLogic* logic, const void* record, size_t)
{
    AppLogicDialToneRecord tone;
    memcpy(&tone, record, sizeof tone);
    LogicPlayDtmfTone(logic, static_cast<char>(tone.key), tone.durationMs);
}

void StartContinuousDialTone(AppLogic* logic, const void* record, size_t)
{
    LogicPlayDtmfTone(logic, static_cast<char>(*static_cast<const int8_t*>(record)),
                      kAppLogicContinuousDialToneMs);
}

// The font file's name, NUL-terminated within the record.
void SetFontFile(AppLogic* logic, const void* record, size_t size)
{
    const auto* text = static_cast<const char*>(record);
    if (!text || size == 0 || !memchr(text, '\0', size))
        return;
    OnGuiSetFontFile(logic, text);
}

// ---- The camera's handlers ----
void PreviewEvent(AppLogic* logic, const void* record, size_t)
{
    Preview(logic, record);
}

void MuteVideo(AppLogic* logic, const void* record, size_t)
{
    SetVideoPrivacy(logic, record);
}

// ---- The audio settings' handlers ----
constexpr AppLogicDispatchLine kDebugLine{true, AppLogicDispatchCategory::Events, RUX_LOG_DEBUG};

bool AudioFlag(const void* record)
{
    return *static_cast<const uint8_t*>(record) != 0;
}

void MuteAudioIn(AppLogic* logic, const void* record, size_t)
{
    SetMicrophoneMute(logic, AudioFlag(record));
}

void MuteAudioOut(AppLogic* logic, const void* record, size_t)
{
    SetSpeakerMute(logic, AudioFlag(record));
}

void SetEchoCancel(AppLogic* logic, const void* record, size_t)
{
    OnGuiSetAudioSetting(logic, AudioFlag(record), DeviceSelectionManagerAgcEnabled());
}

void SetAudioAgc(AppLogic* logic, const void* record, size_t)
{
    OnGuiSetAudioSetting(logic, DeviceSelectionManagerEchoCancellationEnabled(), AudioFlag(record));
}

void SelectSpeakerEvent(AppLogic* logic, const void* record, size_t size)
{
    OnEventSelectSpeaker(logic, record, size);
}

void RestartSpeakerManager(AppLogic* logic, const void*, size_t)
{
    OnGuiRestartDeviceManagerSpeaker(logic);
}

const InEventRow kInEventRows[] = {
    {NABRO_CLIENT_IN_EVENT_MUTE_AUDIO_IN, kInfo, kNone, 1, MuteAudioIn},
    {NABRO_CLIENT_IN_EVENT_MUTE_AUDIO_OUT, kDebugLine, kNone, 1, MuteAudioOut},
    {NABRO_CLIENT_IN_EVENT_SET_ECHO_CANCEL, kInfo, kNone, 1, SetEchoCancel},
    {NABRO_CLIENT_IN_EVENT_SET_AUDIO_AGC, kInfo, kNone, 1, SetAudioAgc},
    {NABRO_CLIENT_IN_EVENT_SELECT_SPEAKER, kInfo, kNone, 0, SelectSpeakerEvent},
    {NABRO_CLIENT_IN_EVENT_CANCEL, kInfo, kNone, 0, CallCancel},
    {NABRO_CLIENT_IN_EVENT_LEAVE, kInfo, kNone, 0, CallLeave},
    {NABRO_CLIENT_IN_EVENT_ANSWER, kInfo, kNone, 0, CallAnswer},
    {NABRO_CLIENT_IN_EVENT_DECLINE, kInfo, kNone, 0, CallDecline},
    {NABRO_CLIENT_IN_EVENT_START_FRAMEWORK, kInfoApp, kNone, 0, CallStartFramework},
    {NABRO_CLIENT_IN_EVENT_SET_SEND_BANDWIDTH, kInfoApp, AppLogicDispatchGuard::SendBandwidthRange,
     kBandwidthRecordSize, CallChangeBandwidths},
    // The media framework's rows.
    {NABRO_CLIENT_IN_EVENT_RESIZE, kInfo, AppLogicDispatchGuard::JoinedJoiningOrLeaving, 16,
     Resize},
    {NABRO_CLIENT_IN_EVENT_SET_FREEZE_IMAGE, kInfo, AppLogicDispatchGuard::Joined, 1,
     SetFreezeImage},
    {NABRO_CLIENT_IN_EVENT_SET_FONT_FILE, kNoLine, kNone, 0, SetFontFile},
    // The camera's rows.
    {NABRO_CLIENT_IN_EVENT_PREVIEW, kInfo, kNone, 2 * sizeof(uint32_t), PreviewEvent},
    {NABRO_CLIENT_IN_EVENT_MUTE_VIDEO, kInfo, kNone, 1, MuteVideo},
    {NABRO_CLIENT_IN_EVENT_PLAY_DIAL_TONE, kInfoApp, kNone, sizeof(AppLogicDialToneRecord),
     PlayDialTone},
    {NABRO_CLIENT_IN_EVENT_START_PLAYING_CONTINUOUS_DIAL_TONE, kInfoApp, kNone, 1,
     StartContinuousDialTone},

    {NABRO_CLIENT_IN_EVENT_SIGN_IN, kInfo, kNone, sizeof(NabroClientSignedInRecord), SignIn},
    {NABRO_CLIENT_IN_EVENT_SIGNOFF, kInfo, kNone, 0, SignOff},
    {NABRO_CLIENT_IN_EVENT_SET_OFFLINE, kInfo, kNone, 1, SetOffline},
    {NABRO_CLIENT_IN_EVENT_CLIENT_VERSION_ON_SERVER, kInfo, kNone,
     sizeof(AppLogicInEventClientVersionOnServer), ClientVersionOnServer},
    {NABRO_CLIENT_IN_EVENT_LECTURE_CLEAR_RAISE_HAND, kInfo, kNone, 1, ClearRaiseHand},
    {NABRO_CLIENT_IN_EVENT_SETUP_CAMERA, kInfo, kNone, 0, nullptr},
    {NABRO_CLIENT_IN_EVENT_SET_ECHO_DETECT, kInfo, kNone, 0, nullptr},
    {NABRO_CLIENT_IN_EVENT_STOP_PLAYING_CONTINUOUS_DIAL_TONE, kInfoApp, kNone, 0, nullptr},
    {NABRO_CLIENT_IN_EVENT_RAW_FRAME, kInfoApp, kNone, 0, nullptr},
    {NABRO_CLIENT_IN_EVENT_LOGIN_CANCEL, kInfo, kNone, 0, LoginCancel},
    {NABRO_CLIENT_IN_EVENT_SET_ORIENTATION, kInfo, kNone, 0, nullptr},
    {NABRO_CLIENT_IN_EVENT_UNUSED_1704, kNoLine, kNone, 0, nullptr},
    {NABRO_CLIENT_IN_EVENT_ENABLE_STATUS_BAR, kInfo, kNone, 0, nullptr},
    {NABRO_CLIENT_IN_EVENT_ENABLE_BUTTON_BAR, kInfo, kNone, 0, nullptr},
    {NABRO_CLIENT_IN_EVENT_TOGGLE_VIDEO_DOCK, kInfo, kNone, 0, nullptr},
    {NABRO_CLIENT_IN_EVENT_TOGGLE_APPLICATION_DOCK, kInfo, kNone, 0, nullptr},
    {NABRO_CLIENT_IN_EVENT_UNUSED_1804, kNoLine, kNone, 0, nullptr},
    {NABRO_CLIENT_IN_EVENT_UNUSED_1805, kNoLine, kNone, 0, nullptr},
    {NABRO_CLIENT_IN_EVENT_RENDERER_SHOW_ICON, kInfo, kNone, 0, nullptr},
    {NABRO_CLIENT_IN_EVENT_SET_DISPLAY_NAME, kInfo, kNone, 0, nullptr},
    {NABRO_CLIENT_IN_EVENT_RESET_DISPLAY_NAME, kInfo, kNone, 0, nullptr},
    {NABRO_CLIENT_IN_EVENT_START_ACQUIRE_AUDIO, kInfo, kNone, 0, nullptr},
    {NABRO_CLIENT_IN_EVENT_STOP_ACQUIRE_AUDIO, kInfo, kNone, 0, nullptr},
};

void ShowLogSettings(AppLogic* logic, const void*, size_t)
{
    if (logic->logSettings)
        AppLogSettingsShowDialog(logic->logSettings, APP_LOG_SETTINGS_FILE_LISTENER);
}

// The cache reads a short record as zero-filled, so it takes the copy with its size.
void PortalDataCacheEvent(AppLogic* logic, const void* record, size_t size)
{
    PortalDataCacheProcessEvent(logic, record, size);
}

void GetWindowsExt(AppLogic*, const void* record, size_t)
{
    uint32_t value = 0;
    memcpy(&value, record, sizeof(value));
    RUX_LOG(
        RUX_LOG_ERROR, AppLogicCategory(),
        "NABRO_CLIENT_PRIVATE_IN_EVENT_GET_WINDOWS_EXT(%u) is not implemented for this platform",
        value);
}

void StopEmcp(AppLogic* logic, const void*, size_t)
{
    logic->managerState = MANAGER_STATE_INACTIVE;
    if (logic->emcpClient)
        AppEmcpClientStop(logic->emcpClient);
}

void RestartEmcpUser(AppLogic* logic, const void*, size_t)
{
    {
        RuxMutexGuard guard(&logic->sessionMutex);
        logic->currentSignIn.guestLogin = 0;
    }
    LogicRestartEmcp(logic);
}

void RestartEmcp(AppLogic* logic, const void*, size_t)
{
    LogicRestartEmcp(logic);
}

void PortalRequest(AppLogic* logic, const void* record, size_t size)
{
    AppLogicRequestPortal(logic, record, size);
    // A direct call (by entity 18, by display name 19) waits for the manager's calling
    // indication.
    uint32_t code = 0;
    if (record && size >= sizeof code)
        memcpy(&code, record, sizeof code);
    if (code == 18 || code == 19)
        StartWaitCallingIfIdle(logic);
}

const InEventRow kPrivateInEventRows[] = {
    {NABRO_CLIENT_PRIVATE_IN_EVENT_RESTART_DEVICE_MANAGER_SPEAKER, kInfo, kNone, 0,
     RestartSpeakerManager},
    {NABRO_CLIENT_PRIVATE_IN_EVENT_CHANGE_BANDWIDTHS, kInfo, kNone, kBandwidthRecordSize,
     CallChangeBandwidths},
    {NABRO_CLIENT_PRIVATE_IN_EVENT_JOIN_SVCS, kInfo, kNone,
     sizeof(NabroClientPrivateInEventJoinSvcs), CallJoinSvcs},
    {NABRO_CLIENT_PRIVATE_IN_EVENT_LOW_MEMORY, kInfo, kNone, 0, CallLowMemory},
    {NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, kInfo, kNone, 0, PortalRequest},
    {NABRO_CLIENT_PRIVATE_IN_EVENT_STOP_EMCP, kInfo, kNone, 0, StopEmcp},
    {NABRO_CLIENT_PRIVATE_IN_EVENT_RESTART_EMCP_USER, kInfo, kNone, 0, RestartEmcpUser},
    {NABRO_CLIENT_PRIVATE_IN_EVENT_RESTART_EMCP, kInfo, kNone, 0, RestartEmcp},
    {NABRO_CLIENT_PRIVATE_IN_EVENT_SHOW_LOG_SETTINGS, kInfo, kNone, 0, ShowLogSettings},
    {NABRO_CLIENT_PRIVATE_IN_EVENT_PORTAL_DATA_CACHE, kInfo, kNone, 0, PortalDataCacheEvent},
    {NABRO_CLIENT_PRIVATE_IN_EVENT_GET_WINDOWS_EXT, kInfo, kNone, sizeof(uint32_t), GetWindowsExt},
    {NABRO_CLIENT_PRIVATE_IN_EVENT_PREVIEW, kInfo, kNone, 0, nullptr},
    {NABRO_CLIENT_PRIVATE_IN_EVENT_VGA2USB, kInfo, kNone, 0, nullptr},
};

template <size_t N>
const InEventRow* FindRow(const InEventRow (&rows)[N], uint32_t number)
{
    for (const InEventRow& row : rows)
        if (row.number == number)
            return &row;
    return nullptr;
}

void Dispatch(AppLogic* logic, const InEventRow* row, const char* name, const void* record,
              size_t size)
{
    AppLogicDispatchLogReceived(row->line, name);
    if (row->recordSize != 0 && (!record || size < row->recordSize))
    {
        RUX_LOG(RUX_LOG_WARNING, AppLogicEventsCategory(),
                "%s dropped: its record has %zu bytes, %zu expected", name, record ? size : 0,
                row->recordSize);
        return;
    }
    if (!AppLogicDispatchGuardPasses(logic, row->guard, record, size))
        return;
    if (row->handler)
        row->handler(logic, record, size);
}
}  // namespace

void OnInEvent(AppLogic* logic, uint32_t number, const void* payload, size_t size)
{
    const InEventRow* row = FindRow(kInEventRows, number);
    if (!row)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicEventsCategory(),
                     "Received unknown public in event!");
        return;
    }
    Dispatch(logic, row, NabroClientInEventToCStr(number), payload, size);
}

void OnPrivateInEvent(AppLogic* logic, uint32_t number, const void* payload, size_t size)
{
    const InEventRow* row = FindRow(kPrivateInEventRows, number);
    if (!row)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicEventsCategory(),
                     "Received unknown private in event!");
        return;
    }
    Dispatch(logic, row, NabroClientPrivateInEventToCStr(number), payload, size);
}

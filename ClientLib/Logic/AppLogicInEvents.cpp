// The dispatchers of the desktop program's in-events and private in-events, on the event thread:
// one constant table each, with the rows' log line, guard, record size and handler, and the small
// handlers the dispatchers own.

#include <string.h>

#include <algorithm>
#include <string>

#include "AppEmcpClient.h"
#include "AppFecc.h"
#include "AppLogSettings.h"
#include "AppLogic.h"
#include "AppLogicAudio.h"
#include "AppLogicCall.h"
#include "AppLogicConfiguration.h"
#include "AppLogicDevices.h"
#include "AppLogicDispatch.h"
#include "AppLogicFramework.h"
#include "AppLogicInternal.h"
#include "AppLogicLecture.h"
#include "AppLogicLogin.h"
#include "AppLogicPortal.h"
#include "AppLogicSession.h"
#include "AppLogicSharing.h"
#include "AppLogicTones.h"
#include "NabroClientCodes.h"
#include "NabroClientSoapDispatch.h"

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

// SET_MONITORS {32-bit mode, first screen, second screen}.
void SetMonitorsPublic(AppLogic* logic, const void* record, size_t)
{
    uint32_t values[3] = {0, 0, 0};
    memcpy(values, record, sizeof values);
    const AppLogicMonitorRequest request =
        LogicMonitorRequestFromPublic(values[0], values[1], values[2]);
    SetMonitors(logic, &request);
}

// The private SET_MONITORS carries the monitor record {mode, first, second, report flag}, or
// nothing to repeat the last mode.
constexpr size_t kMonitorRecordSize = 3 * sizeof(uint32_t) + 1;
void SetMonitorsPrivate(AppLogic* logic, const void* record, size_t size)
{
    if (!record || size == 0)
    {
        SetMonitors(logic, nullptr);
        return;
    }
    if (size < kMonitorRecordSize)
    {
        RUX_LOG(RUX_LOG_WARNING, AppLogicEventsCategory(),
                "NABRO_CLIENT_PRIVATE_IN_EVENT_SET_MONITORS dropped: its record has %zu bytes, "
                "%zu expected",
                size, kMonitorRecordSize);
        return;
    }
    AppLogicMonitorRequest request{};
    memcpy(&request, record, kMonitorRecordSize);
    SetMonitors(logic, &request);
}

void SetBackground(AppLogic* logic, const void* record, size_t)
{
    AppLogicBackgroundImage image;
    memcpy(&image, record, sizeof image);
    SetBackgroundImage(logic, &image);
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

// ---- Sounds, tones, pre-call tests and the media watch ----
const void* SoundImage(const void* record)
{
    const void* image = nullptr;
    memcpy(&image, record, sizeof image);
    return image;
}
uint32_t TestAction(const void* record)
{
    uint32_t action = 0;
    memcpy(&action, record, sizeof action);
    return action;
}
void PlaySound(AppLogic* logic, const void* record, size_t)
{
    OnGuiPlaySound(logic, SoundImage(record));
}
void PlayRingtone(AppLogic* logic, const void* record, size_t)
{
    OnGuiPlayRingtone(logic, SoundImage(record));
}
void PlayCallingTone(AppLogic* logic, const void* record, size_t)
{
    OnGuiPlayCallingtone(logic, SoundImage(record));
}
void PrecallTestCamera(AppLogic* logic, const void* record, size_t)
{
    OnGuiPrecallTestCamera(logic, TestAction(record));
}
void PrecallTestMicrophone(AppLogic* logic, const void* record, size_t)
{
    OnGuiPrecallTestMicrophone(logic, TestAction(record));
}
void PrecallTestSpeakerStart(AppLogic* logic, const void* record, size_t)
{
    OnGuiPrecallTestSpeakerStart(logic, SoundImage(record));
}
void PrecallTestSpeakerStop(AppLogic* logic, const void*, size_t)
{
    OnGuiPrecallTestSpeakerStop(logic);
}
template <void (*Handler)(AppLogic*)>
void WatchRow(AppLogic* logic, const void*, size_t)
{
    Handler(logic);
}
constexpr size_t kSoundRecordSize = sizeof(void*);
constexpr size_t kActionRecordSize = sizeof(uint32_t);
// ---- Logins, room links and the portal's rows ----
void LogIn(AppLogic* logic, const void* record, size_t)
{
    OnGuiLogIn(logic, static_cast<const NabroClientInEventLogIn*>(record));
}

void RoomLinkEx(AppLogic* logic, const void* record, size_t)
{
    OnGuiRoomLinkEx(logic, static_cast<const NabroClientInEventRoomLink*>(record));
}

// The short record lacks the last field, which stays empty.
void RoomLink(AppLogic* logic, const void* record, size_t)
{
    NabroClientInEventRoomLink link{};
    memcpy(&link, record, kAppLogicRoomLinkShortSize);
    OnGuiRoomLinkEx(logic, &link);
}

constexpr size_t kRoomSettingsRecordSize = 3 * sizeof(uint32_t) + 17;
constexpr size_t kControlAllRecordSize = 2 * sizeof(uint32_t) + 17 + 129;

// ---- Sharing and layout rows ----
uint32_t FirstValue(const void* record)
{
    uint32_t value = 0;
    memcpy(&value, record, sizeof value);
    return value;
}
void ShareEvent(AppLogic* logic, const void* record, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(record);
    uint32_t head[2] = {0, 0};
    memcpy(head, bytes, sizeof head);
    // The screen name is read within the copy, terminated or not.
    const char* name = reinterpret_cast<const char*>(bytes + sizeof head);
    const std::string screen(name, strnlen(name, size - sizeof head));
    Share(logic, head[0], head[1], screen.c_str());
}
void UnshareEvent(AppLogic* logic, const void*, size_t)
{
    Unshare(logic);
    EndProcessing(logic, NABRO_CLIENT_IN_EVENT_UNSHARE);
}
void ParticipantsLimit(AppLogic* logic, const void* record, size_t)
{
    LogicSetParticipantsLimit(logic, FirstValue(record));
}
void GuiLayout(AppLogic* logic, const void* record, size_t)
{
    OnGuiLayoutChange(logic, FirstValue(record));
}
void PrivateLayout(AppLogic* logic, const void* record, size_t)
{
    AppLogicPrivateLayoutRecord layout;
    memcpy(&layout, record, sizeof layout);
    LayoutChange(logic, &layout);
}
void DisableShareEvents(AppLogic* logic, const void*, size_t)
{
    EnableShareEvents(logic, false);
}
void EnableShareEventsRow(AppLogic* logic, const void*, size_t)
{
    EnableShareEvents(logic, true);
}

// ---- Conference-information rows ----
void ControlCamera(AppLogic* logic, const void* record, size_t)
{
    NabroClientInEventControlCamera command;
    memcpy(&command, record, sizeof command);
    AppFeccSendCameraControl(logic, &command);
}
void SetParticipantVideoMode(AppLogic* logic, const void* record, size_t)
{
    NabroClientInEventSetParticipantVideoMode mode;
    memcpy(&mode, record, sizeof mode);
    AppFeccSetParticipantVideoMode(logic, &mode);
}
void GroupChat(AppLogic* logic, const void* record, size_t size)
{
    if (!AppLogicGetPortalFeature(logic, 10, 1))
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "Sending group chat is disabled - so ignoring the request");
        return;
    }
    const auto* text = static_cast<const char*>(record);
    const std::string copy(text ? text : "", text ? strnlen(text, size) : 0);
    AppFeccSendBroadcastTextMessage(logic, copy.c_str());
}
void PrivateChat(AppLogic* logic, const void* record, size_t size)
{
    if (!AppLogicGetPortalFeature(logic, 9, 1))
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "Sending private chat is disabled - so ignoring the request");
        return;
    }
    // A shorter record reads as an empty text past its end.
    NabroClientInEventPrivateChat chat;
    memset(&chat, 0, sizeof chat);
    memcpy(&chat, record, std::min(size, sizeof chat));
    chat.uri[sizeof chat.uri - 1] = '\0';
    chat.text[sizeof chat.text - 1] = '\0';
    AppFeccSendPrivateTextMessage(logic, &chat);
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
    // Sounds, tones, pre-call tests and the media watch.
    {NABRO_CLIENT_IN_EVENT_PLAY_SOUND, kInfo, AppLogicDispatchGuard::Joined, kSoundRecordSize,
     PlaySound},
    {NABRO_CLIENT_IN_EVENT_PLAY_RINGTONE, kInfo, kNone, kSoundRecordSize, PlayRingtone},
    {NABRO_CLIENT_IN_EVENT_PLAY_CALLING_TONE, kInfo, kNone, kSoundRecordSize, PlayCallingTone},
    {NABRO_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA, kInfo, kNone, kActionRecordSize, PrecallTestCamera},
    {NABRO_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE, kInfo, kNone, kActionRecordSize,
     PrecallTestMicrophone},
    {NABRO_CLIENT_IN_EVENT_START_PRECALL_TEST_SPEAKER, kInfo, kNone, kSoundRecordSize,
     PrecallTestSpeakerStart},
    {NABRO_CLIENT_IN_EVENT_STOP_PRECALL_TEST_SPEAKER, kInfo, kNone, 0, PrecallTestSpeakerStop},
    {NABRO_CLIENT_IN_EVENT_START_WATCH_VIDEO_SOURCE, kInfo, kNone, 0, WatchRow<OnGuiStartWatch>},
    {NABRO_CLIENT_IN_EVENT_STOP_WATCH_VIDEO_SOURCE, kInfo, kNone, 0, WatchRow<OnGuiStopWatch>},
    {NABRO_CLIENT_IN_EVENT_SET_DYNAMIC_WATCH_VIDEO_SOURCE, kInfo, kNone, 0,
     WatchRow<OnGuiSetDynamicWatch>},
    {NABRO_CLIENT_IN_EVENT_START_WATCH_SELF_VIEW, kInfo, kNone, 0,
     WatchRow<OnGuiStartWatchSelfView>},
    {NABRO_CLIENT_IN_EVENT_STOP_WATCH_SELF_VIEW, kInfo, kNone, 0, WatchRow<OnGuiStopWatchSelfView>},
    {NABRO_CLIENT_IN_EVENT_SET_RENDERER_VISIBLE, kInfo, kNone, 0, WatchRow<OnGuiSetVisible>},
    {NABRO_CLIENT_IN_EVENT_START_VIDEO_SEND, kInfo, kNone, 0, WatchRow<OnGuiSendVideoStart>},
    {NABRO_CLIENT_IN_EVENT_STOP_VIDEO_SEND, kInfo, kNone, 0, WatchRow<OnGuiSendVideoStop>},
    {NABRO_CLIENT_IN_EVENT_SEND_VIDEO_FRAME, kInfo, kNone, 0, WatchRow<OnGuiSendVideoFrame>},
    {NABRO_CLIENT_IN_EVENT_START_AUDIO_SEND, kInfo, kNone, 0, WatchRow<OnGuiSendAudioStart>},
    {NABRO_CLIENT_IN_EVENT_STOP_AUDIO_SEND, kInfo, kNone, 0, WatchRow<OnGuiSendAudioStop>},
    {NABRO_CLIENT_IN_EVENT_SEND_AUDIO_FRAME, kInfo, kNone, 0, WatchRow<OnGuiSendAudioFrame>},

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
    {NABRO_CLIENT_IN_EVENT_SET_MONITORS, kInfoApp, kNone, 3 * sizeof(uint32_t), SetMonitorsPublic},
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
    // Logins, room links and the portal's rows.
    {NABRO_CLIENT_IN_EVENT_LOGIN, kInfo, kNone, sizeof(NabroClientInEventLogIn), LogIn},
    {NABRO_CLIENT_IN_EVENT_ROOM_LINK, kInfo, kNone, kAppLogicRoomLinkShortSize, RoomLink},
    {NABRO_CLIENT_IN_EVENT_ROOM_LINK_EX, kInfo, kNone, sizeof(NabroClientInEventRoomLink),
     RoomLinkEx},
    {NABRO_CLIENT_IN_EVENT_CONTROL_CONFERENCE_ROOM_SETTINGS, kInfo, kNone, kRoomSettingsRecordSize,
     OnGuiControlConferenceRoomSettings},
    {NABRO_CLIENT_IN_EVENT_CONFERENCE_CONTROL_ALL_PARTICIPANTS, kInfo, kNone, kControlAllRecordSize,
     OnGuiConferenceControlAllParticipants},
    {NABRO_CLIENT_IN_EVENT_PORTAL_SERVICE, kInfo, kNone, sizeof(NabroClientPrivateSoapInEvent),
     OnGuiPortalService},
    // Sharing and layout rows.
    {NABRO_CLIENT_IN_EVENT_SHARE, kInfo, kNone, 2 * sizeof(uint32_t), ShareEvent},
    {NABRO_CLIENT_IN_EVENT_UNSHARE, kInfo, kNone, 0, UnshareEvent},
    {NABRO_CLIENT_IN_EVENT_SEND_FRAME, kDebugLine, kNone, sizeof(AppShareFrameRecord),
     OnGuiSendShareFrame},
    {NABRO_CLIENT_IN_EVENT_PARTICIPANTS_LIMIT, kInfo, kNone, sizeof(uint32_t), ParticipantsLimit},
    {NABRO_CLIENT_IN_EVENT_LAYOUT, kInfo, kNone, sizeof(uint32_t), GuiLayout},
    {NABRO_CLIENT_IN_EVENT_DISABLE_SHARE_EVENTS, kInfo, kNone, 0, DisableShareEvents},
    {NABRO_CLIENT_IN_EVENT_ENABLE_SHARE_EVENTS, kInfo, kNone, 0, EnableShareEventsRow},
    // Conference-information rows.
    {NABRO_CLIENT_IN_EVENT_CONTROL_CAMERA, kInfoApp, AppLogicDispatchGuard::Joined,
     sizeof(NabroClientInEventControlCamera), ControlCamera},
    {NABRO_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE, kInfoApp, AppLogicDispatchGuard::Joined,
     sizeof(NabroClientInEventSetParticipantVideoMode), SetParticipantVideoMode},
    {NABRO_CLIENT_IN_EVENT_GROUP_CHAT, kInfo, AppLogicDispatchGuard::Joined, 1, GroupChat},
    {NABRO_CLIENT_IN_EVENT_PRIVATE_CHAT, kInfo, AppLogicDispatchGuard::Joined,
     APP_FECC_URI_SIZE + 1, PrivateChat},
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
    LogicHandleSoapRequestForConference(logic, record, size);
}

const InEventRow kPrivateInEventRows[] = {
    // The configuration's rows.
    {NABRO_CLIENT_PRIVATE_IN_EVENT_GET_CONFIGURATION, kInfo, kNone,
     sizeof(NabroClientPrivateConfiguration), AppLogicOnPrivateGetConfiguration},
    {NABRO_CLIENT_PRIVATE_IN_EVENT_SET_CONFIGURATION, kInfo, kNone,
     sizeof(NabroClientPrivateConfiguration), AppLogicOnPrivateSetConfiguration},
    {NABRO_CLIENT_PRIVATE_IN_EVENT_RESTART_DEVICE_MANAGER_SPEAKER, kInfo, kNone, 0,
     RestartSpeakerManager},
    {NABRO_CLIENT_PRIVATE_IN_EVENT_CHANGE_BANDWIDTHS, kInfo, kNone, kBandwidthRecordSize,
     CallChangeBandwidths},
    {NABRO_CLIENT_PRIVATE_IN_EVENT_JOIN_SVCS, kInfo, kNone,
     sizeof(NabroClientPrivateInEventJoinSvcs), CallJoinSvcs},
    {NABRO_CLIENT_PRIVATE_IN_EVENT_LOW_MEMORY, kInfo, kNone, 0, CallLowMemory},
    {NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, kInfo, kNone, 0, PortalRequest},
    {NABRO_CLIENT_PRIVATE_IN_EVENT_START_MY_MEETING, kInfo, kNone, 0, OnGuiStartMyMeeting},
    {NABRO_CLIENT_PRIVATE_IN_EVENT_STOP_EMCP, kInfo, kNone, 0, StopEmcp},
    {NABRO_CLIENT_PRIVATE_IN_EVENT_RESTART_EMCP_USER, kInfo, kNone, 0, RestartEmcpUser},
    {NABRO_CLIENT_PRIVATE_IN_EVENT_RESTART_EMCP, kInfo, kNone, 0, RestartEmcp},
    {NABRO_CLIENT_PRIVATE_IN_EVENT_SHOW_LOG_SETTINGS, kInfo, kNone, 0, ShowLogSettings},
    {NABRO_CLIENT_PRIVATE_IN_EVENT_PORTAL_DATA_CACHE, kInfo, kNone, 0, PortalDataCacheEvent},
    {NABRO_CLIENT_PRIVATE_IN_EVENT_GET_WINDOWS_EXT, kInfo, kNone, sizeof(uint32_t), GetWindowsExt},
    // The media framework's rows.
    {NABRO_CLIENT_PRIVATE_IN_EVENT_SET_MONITORS, kInfo, kNone, 0, SetMonitorsPrivate},
    {NABRO_CLIENT_PRIVATE_IN_EVENT_SET_BACKGROUND, kInfo, kNone, sizeof(AppLogicBackgroundImage),
     SetBackground},
    {NABRO_CLIENT_PRIVATE_IN_EVENT_PREVIEW, kInfo, kNone, 0, nullptr},
    {NABRO_CLIENT_PRIVATE_IN_EVENT_VGA2USB, kInfo, kNone, 0, nullptr},
    // Layout rows.
    {NABRO_CLIENT_PRIVATE_IN_EVENT_LAYOUT, kInfo, kNone, sizeof(AppLogicPrivateLayoutRecord),
     PrivateLayout},
    {NABRO_CLIENT_PRIVATE_IN_EVENT_SET_PARTICIPANT_LIMIT, kInfo, kNone, sizeof(uint32_t),
     ParticipantsLimit},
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

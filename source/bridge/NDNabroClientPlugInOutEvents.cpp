// The published out-events of the client library: what the bridge reads from each payload and what
// it hands to the controller. Every reader checks the payload's size first; the slot frees it.

#include <QCoreApplication>
#include <QThread>
#include <cstdlib>
#include <cstring>

#include "NDClientRecord.h"
#include "NDCustomizationManager.h"
#include "NDLog.h"
#include "NDNabroClientPlugIn.h"
#include "NDRequestResponseBackendConnectivityStatusChange.h"
#include "NDRequestResponseCallJoinInvite.h"
#include "NDRequestResponseChatMessage.h"
#include "NDRequestResponseConferenceStartStatus.h"
#include "NDRequestResponseContactSearch.h"
#include "NDRequestResponseFecc.h"
#include "NDRequestResponseFrameworkResize.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NDRequestResponseIncomingCall.h"
#include "NDRequestResponseJoinLinkAsGuest.h"
#include "NDRequestResponseJoinLinkAsUser.h"
#include "NDRequestResponseLeaveConference.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponseScreenSharingAction.h"
#include "NDRequestResponseSetVolumeOrMute.h"
#include "NDRequestResponseShareFloatingEvent.h"
#include "NDRequestResponseSoftwareUpdate.h"
#include "NDRequestResponseStartMyConference.h"
#include "NDRequestResponseUpdateConferenceInfo.h"
#include "NDRequestResponseUserMessage.h"
#include "NDRequestResponseVideoWidgetMouseEvent.h"
#include "NDStateTexts.h"
#include "NDTmpRequestHandler.h"

namespace
{
template <typename T>
T NDOutEventRead(const char* param, size_t offset)
{
    T value;
    std::memcpy(&value, param + offset, sizeof value);
    return value;
}

// The fewest bytes each handled event's reader needs (the records' fields up to the last one
// read); 0 for events whose payload is not read.
NabroUint NDOutEventMinimumSize(uint32_t event)
{
    switch (event)
    {
        case 100:   // message code
        case 400:   // endpoint status
        case 900:   // progress steps
        case 1202:  // participant count
        case 2302:  // linked state
        case 2500:  // call state
        case 1400:  // self-view mode
            return 4;
        case 1300:  // caller text, direct-call flag
            return 382 + 1;
        case 1500:
        case 1501:
        case 1502:
        case 1503:
        case 1504:  // muted flag
            return 1;
        case 2100:  // controllable count
        case 2305:  // error code
        case 2800:  // lecture stage
            return 4;
        case 2101:  // URI, camera command
            return 260 + 4;
        case 2102:  // URI, video mode, success
            return 264 + 1;
        case 2104:  // status, URI
            return 4 + 257;
        case 2802:  // presenter
            return sizeof(NabroClientOutEventLectureModePresenter);
        case 2002:
        case 2003:
        case 2004:  // a word not read, button, x, y
            return 16;
        case 1800:  // two counts
        case 2007:  // native window handle
            return 8;
        case 2103:  // what changed, state
            return 4 + 1;
        case 2306:  // result, version text, download link
            return 4 + 32 + 257;
        case 602:  // kind, replacement found, previous and new device names
            return 4 + 4 + 128 + 128;
        default:
            return 0;
    }
}

// The library's name of the out-event, from its list of out-events; null for a number the list
// does not hold.
const char* NDOutEventName(uint32_t event)
{
#define ND_OUT_EVENT_NAME_CASE(name, value, ...) \
    case value:                                  \
        return #name;
    switch (event)
    {
        NABRO_CLIENT_OUT_EVENT_LIST(ND_OUT_EVENT_NAME_CASE)
        default:
            return nullptr;
    }
#undef ND_OUT_EVENT_NAME_CASE
}

QString NDOutEventLogName(uint32_t event)
{
    const char* name = NDOutEventName(event);
    return name != nullptr ? QString::fromLatin1(name) : QString::number(event);
}

// Events the library sends that this program has no use for: each arrives in a healthy call
// (a remote source added, the processor usage impact, the portal features...), so it is
// noted at DEBUG rather than warned about as unknown.
bool NDOutEventLeftAlone(uint32_t event)
{
    switch (event)
    {
        case NABRO_CLIENT_OUT_EVENT_JOINING_RETRY:
        case NABRO_CLIENT_OUT_EVENT_REMOTE_VIDEO_SOURCE_ADDED:
        case NABRO_CLIENT_OUT_EVENT_REMOTE_VIDEO_SOURCE_REMOVED:
        case NABRO_CLIENT_OUT_EVENT_MEDIA_CONTROL:
        case NABRO_CLIENT_OUT_EVENT_PORTAL_PREFIX:
        case NABRO_CLIENT_OUT_EVENT_UNNAMED_2715:
        case NABRO_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT:
        case NABRO_CLIENT_OUT_EVENT_CONTROL_CONFERENCE_ROOM_SETTINGS_RESULT:
        case NABRO_CLIENT_OUT_EVENT_PRECALL_TEST_CAMERA_RESULT:
        case NABRO_CLIENT_OUT_EVENT_SCREEN_ADDED:
        case NABRO_CLIENT_OUT_EVENT_SHARED_SCREEN_REMOVED:
        case NABRO_CLIENT_OUT_EVENT_CONFERENCE_CONTROL_ALL_PARTICIPANTS_RESULT:
        case NABRO_CLIENT_OUT_EVENT_NETWORK_INFO_REFRESHED:
            return true;
        default:
            return false;
    }
}

// The common line at INFO; a repeat of the event just before (the join's progress steps, one
// after the other) at DEBUG, so that a run of one event reads as one line.
void NDOutEventCommonLine(uint32_t event, bool repeat)
{
    ND_LOG(repeat ? ND_LOG_DEBUG : ND_LOG_INFO,
           QStringLiteral("ND <- ") + NDOutEventLogName(event));
}
}  // namespace

void NDNabroClientPlugIn::OnOutEvent(NabroClientOutEvent event, NabroVoidPtr param,
                                     NabroUint paramSize, NabroVoidPtr)
{
    if (options.outEventSlotHook)
        options.outEventSlotHook(false, event, param, paramSize);
    // A controller that is going takes nothing more but the release of the quit.
    const bool quitting = shutdownState != 0 || closing.load();
    if (!quitting || event == 1100)
    {
        if (!HandleAlerts(event, param, paramSize))
        {
            const NabroUint minimum = NDOutEventMinimumSize(event);
            if (paramSize < minimum || (minimum > 0 && param == nullptr))
                ND_LOG(ND_LOG_WARNING, QStringLiteral("Short payload for out-event %1 (%2 bytes)")
                                           .arg(event)
                                           .arg(paramSize));
            else
                DispatchOutEvent(event, static_cast<const char*>(param), paramSize);
        }
    }
    std::free(param);
}

bool NDNabroClientPlugIn::HandleAlerts(uint32_t event, const void* param, NabroUint size)
{
    if (event != 2700 && event != 2701)
        return false;
    // A loaded machine raises and clears its CPU alarm every minute or so; the alarms in effect
    // are listed at INFO when the list changed (OnAlarmUpdateNeeded).
    ND_LOG(ND_LOG_DEBUG,
           event == 2700 ? QStringLiteral("Alarm(s) raised") : QStringLiteral("Alarm(s) cleared"));
    SwitchToUi(NDPendingRequestsDefs::DoAlarmUpdate, param, static_cast<int>(size));
    return true;
}

void NDNabroClientPlugIn::DispatchOutEvent(uint32_t event, const char* param, NabroUint size)
{
    const bool repeat = event == lastOutEvent;
    lastOutEvent = event;
    switch (event)
    {
        case 400:
        {
            const uint32_t status = NDOutEventRead<uint32_t>(param, 0);
            ND_LOG(ND_LOG_INFO,
                   QStringLiteral("ND <- NABRO_CLIENT_OUT_EVENT_SUBSCRIBING param = (%1)")
                       .arg(status));
            auto* change = new NDRequestResponseBackendConnectivityStatusChange();
            if (status <= 2)
                change->SetStatus(static_cast<int>(status));
            PostToController(change);
            SwitchToUi(NDPendingRequestsDefs::DoSubscribing, param, static_cast<int>(size));
            break;
        }
        case 500:
            NDOutEventCommonLine(event, repeat);
            shutdownState = 1;
            OnShutdownProceed();
            break;
        case 1100:
            NDOutEventCommonLine(event, repeat);
            OnEndProcessingOutEvent(param, size);
            break;
        case 200:
            NDOutEventCommonLine(event, repeat);
            SetPreviewLabelAndFont();
            break;
        case 2302:
            ND_LOG(ND_LOG_INFO, QStringLiteral("ND <- NABRO_CLIENT_OUT_EVENT_LINKE = %1")
                                    .arg(NDOutEventRead<uint32_t>(param, 0)));
            break;
        case 2306:
        {
            const int32_t result = NDOutEventRead<int32_t>(param, 0);
            ND_LOG(
                ND_LOG_INFO,
                QStringLiteral("..... NABRO_CLIENT_OUT_EVENT_CLIENT_VERSION_ON_SERVER returns %1")
                    .arg(result));
            auto* update = new NDRequestResponseSoftwareUpdate();
            update->SetOperation(1);
            update->SetErrorCode(result);
            if (result == 0)
            {
                update->SetPortalVersion(NDGetText(param + 4, 32, NDTextEncoding::Latin1));
                const QString link = NDGetText(param + 36, 257, NDTextEncoding::Latin1);
                update->SetDownloadUrl(link);
                update->SetServer(NDRequestResponseSoftwareUpdate::HostOfUrl(link));
            }
            SendResponse(update);
            break;
        }
        case 100:
            NDOutEventCommonLine(event, repeat);
            OnUserMessageOutEvent(param, size);
            break;
        case 800:
            NDOutEventCommonLine(event, repeat);
            if (pendingCallJoinInvite != nullptr && size >= 4)
                ND_LOG(ND_LOG_INFO,
                       QStringLiteral("Progress Steps %1").arg(NDOutEventRead<uint32_t>(param, 0)));
            break;
        case 801:
        case 1201:
            NDOutEventCommonLine(event, repeat);
            break;
        case 802:
            NDOutEventCommonLine(event, repeat);
            OnEndCallingOutEvent();
            break;
        case 1300:
        {
            NDOutEventCommonLine(event, repeat);
            auto* call = new NDRequestResponseIncomingCall();
            call->SetCallEvent(1);
            call->SetCallerName(NDGetText(param, 382, NDTextEncoding::Utf8));
            // The flag is the record's last byte: the library writes the caller's 382
            // characters with their NUL (383 bytes) before it, not a field of 382.
            call->SetDirectCall(param[size - 1] != 0);
            ND_LOG(ND_LOG_INFO,
                   QStringLiteral("Creating a new SmartConferenceStartStatus on incoming call"));
            SetConferenceStartStatus(
                QSharedPointer<NDRequestResponseConferenceStartStatus>::create());
            emit SendPlugInRequest(call);
            break;
        }
        case 1301:
        {
            NDOutEventCommonLine(event, repeat);
            auto* call = new NDRequestResponseIncomingCall();
            call->SetCallEvent(2);
            emit SendPlugInRequest(call);
            break;
        }
        case 2500:
        {
            static const char* const kStates[] = {"Idle",    "Ringing",       "Calling",
                                                  "Joining", "In Conference", "Disconnecting"};
            const uint32_t state = NDOutEventRead<uint32_t>(param, 0);
            // The state's own line names the event: the common line beside it at DEBUG.
            ND_LOG(repeat || state <= 5 ? ND_LOG_DEBUG : ND_LOG_INFO,
                   QStringLiteral("ND <- ") + NDOutEventLogName(event));
            if (state <= 5)
                ND_LOG(ND_LOG_INFO, QStringLiteral("NABRO_CLIENT_OUT_EVENT_CALL_STATE: ") +
                                        QLatin1String(kStates[state]));
            if (state == 0)
                emit IdleCallState();
            break;
        }
        case 900:
        {
            NDOutEventCommonLine(event, repeat);
            conferenceCleared = false;
            const uint32_t steps = NDOutEventRead<uint32_t>(param, 0);
            ND_LOG(ND_LOG_INFO,
                   QStringLiteral("Conference Forming. Progress Steps: %1").arg(steps));
            if (GetConferenceStartStatus().isNull())
                SetConferenceStartStatus(
                    QSharedPointer<NDRequestResponseConferenceStartStatus>::create());
            // The emission blocks until the GUI thread has run the slot; a controller that is
            // going no longer runs it.
            ++blockingEmissions;
            if (closing.load())
                ND_LOG(ND_LOG_INFO, QStringLiteral("ConferenceForming skipped: the client closes"));
            else
                emit ConferenceForming(static_cast<int>(steps));
            --blockingEmissions;
            break;
        }
        case 901:
            NDOutEventCommonLine(event, repeat);
            emit ConferenceProgressing();
            break;
        case 1202:
        {
            // The library reports the count again at every change of a participant's streams:
            // each new count at INFO, the same count again at DEBUG. The count's line names the
            // event, so its common line is at DEBUG.
            const uint32_t count = NDOutEventRead<uint32_t>(param, 0);
            const int level = count == loggedParticipantCount ? ND_LOG_DEBUG : ND_LOG_INFO;
            loggedParticipantCount = count;
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("ND <- ") + NDOutEventLogName(event));
            ND_LOG(level, QStringLiteral("---> Participants: %1").arg(count));
            break;
        }
        case 1203:
            NDOutEventCommonLine(event, repeat);
            OnConferenceClearedOutEvent();
            break;
        case 1800:
        {
            // Each call's first report and each change at INFO, the repeats at DEBUG.
            const uint32_t cpu = NDOutEventRead<uint32_t>(param, 4);
            const uint32_t bandwidth = NDOutEventRead<uint32_t>(param, 0);
            const int64_t limits = (int64_t(cpu) << 32) | bandwidth;
            const int level = limits == loggedParticipantsLimit ? ND_LOG_DEBUG : ND_LOG_INFO;
            loggedParticipantsLimit = limits;
            ND_LOG(level, QStringLiteral("ND <- ") + NDOutEventLogName(event));
            ND_LOG(level, QStringLiteral("---> Limit Participants %1 (CPU) %2 (Bandwidth)")
                              .arg(cpu)
                              .arg(bandwidth));
            break;
        }
        case 2103:
        {
            const uint32_t what = NDOutEventRead<uint32_t>(param, 0);
            if (what != 0 && what != 1)
            {
                ND_LOG(ND_LOG_WARNING,
                       QStringLiteral("Unknown conference info update %1").arg(what));
                break;
            }
            ND_LOG(ND_LOG_INFO,
                   what == 1
                       ? QStringLiteral(
                             "ND <- NABRO_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE (Recording)")
                       : QStringLiteral(
                             "ND <- NABRO_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE (Webcasting)"));
            auto* info = new NDRequestResponseUpdateConferenceInfo();
            info->SetInfoKind(what == 1 ? 0 : 1);
            info->SetFlag(param[4] != 0);
            PostToController(info);
            break;
        }
        case 1400:
        {
            const uint32_t mode = NDOutEventRead<uint32_t>(param, 0);
            const char* text = mode == 0   ? "None"
                               : mode == 1 ? "PIP"
                               : mode == 2 ? "Dock"
                               : mode == 4 ? "Other"
                                           : nullptr;
            if (text != nullptr)
                ND_LOG(ND_LOG_INFO,
                       QStringLiteral("NABRO_CLIENT_OUT_EVENT_PREVIEW: ") + QLatin1String(text));
            break;
        }
        case 1500:
        case 1501:
        case 1502:
        case 1503:
        case 1504:
        {
            ND_LOG(
                ND_LOG_INFO,
                QStringLiteral("ND <- NABRO_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT/IN OR MUTED_NABRO / "
                               "NABRO_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN/"
                               "NABRO_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO"));
            const auto type = static_cast<NDRequestResponseSetVolumeOrMuteType>(
                NDMuteDeviceTypeFromOutEvent(static_cast<int>(event)));
            const uint8_t muted = static_cast<uint8_t>(param[0]);
            if (auto store = GetConferenceStartStatus(); !store.isNull())
                store->SetMuted(type, muted == 1);
            PostToController(NDRequestResponseSetVolumeOrMute::FromMuteReport(type, muted));
            break;
        }
        case 1700:
        {
            if (size < 8)
            {
                NDOutEventCommonLine(event, repeat);
                break;
            }
            const uint32_t width = NDOutEventRead<uint32_t>(param, 0);
            const uint32_t height = NDOutEventRead<uint32_t>(param, 4);
            // The renderer reports its size again at every layout pass: a new size at INFO, the
            // same size again at DEBUG.
            const int64_t resized = (int64_t(width) << 32) | height;
            const int level = resized == loggedResize ? ND_LOG_DEBUG : ND_LOG_INFO;
            loggedResize = resized;
            ND_LOG(level, QStringLiteral("ND <- ") + NDOutEventLogName(event));
            ND_LOG(level, QStringLiteral("Resized (%1, %2)").arg(width).arg(height));
            emit SendPlugInRequest(new NDRequestResponseFrameworkResize(width, height));
            break;
        }
        case 2000:
            NDOutEventCommonLine(event, repeat);
            emit KeyPressedOnVideoRenderWindow();
            break;
        case 2001:
            break;
        case 2007:
        {
            NDOutEventCommonLine(event, repeat);
            auto* floating = new NDRequestResponseShareFloatingEvent();
            const uint64_t window = NDOutEventRead<uint64_t>(param, 0);
            floating->SetFloating(window != 0 ? 1 : 0);
            floating->SetWindowId(window);
            SendResponse(floating);
            break;
        }
        case 600:
        {
            NDOutEventCommonLine(event, repeat);
            auto* select = new NDRequestResponseGetOrUpdateConfiguration();
            select->SetGoucRequestType(6);
            PostToController(select);
            break;
        }
        case 601:
            NDOutEventCommonLine(event, repeat);
            SwitchToUi(NDPendingRequestsDefs::DoDeviceChanged, param, static_cast<int>(size));
            break;
        case 602:
        {
            NDOutEventCommonLine(event, repeat);
            auto* change = new NDRequestResponseGetOrUpdateConfiguration();
            change->SetGoucRequestType(7);
            change->SetDeviceEventKind(NDOutEventRead<uint32_t>(param, 4) == 1 ? 0 : 1);
            change->SetLostDeviceName(NDGetText(param + 8, 128, NDTextEncoding::Utf8));
            change->SetReplacementDeviceName(NDGetText(param + 136, 128, NDTextEncoding::Utf8));
            PostToController(change);
            break;
        }
        case 603:
        {
            NDOutEventCommonLine(event, repeat);
            auto* change = new NDRequestResponseGetOrUpdateConfiguration();
            change->SetDeviceEventKind(2);
            change->SetGoucRequestType(8);
            PostToController(change);
            break;
        }
        case 1200:
            NDOutEventCommonLine(event, repeat);
            conferenceCleared = false;
            loggedParticipantsLimit = -1;
            loggedAlarmsInEffect = UINT32_MAX;
            SwitchToUi(NDPendingRequestsDefs::DoConferenceActive, nullptr, 0);
            break;
        case 1600:
        case 1601:
            NDOutEventCommonLine(event, repeat);
            ND_LOG(ND_LOG_INFO, QStringLiteral("delayed handling of ") + NDOutEventLogName(event));
            SwitchToUi(event == 1600 ? NDPendingRequestsDefs::DoAddShare
                                     : NDPendingRequestsDefs::DoRemoveShare,
                       param, static_cast<int>(size));
            break;
        case 2304:
            NDOutEventCommonLine(event, repeat);
            // The sign-in's answer (a failed sign-in) goes out with its banner flag as it was;
            // only a request still current afterwards shows the banner again next time.
            ResetPortalFeatures();
            OnSignedOutOutEvent(param, size);
            // The search's request is the bridge's own; it is not answered any more.
            delete pendingContactSearch;
            pendingContactSearch = nullptr;
            if (currentLoginRequest != nullptr)
                currentLoginRequest->SetBannerAcknowledged(false);
            break;
        // Sign-in rows (NDNabroClientPlugInLogin.cpp).
        case 300:
            NDOutEventCommonLine(event, repeat);
            OnSignInOutEvent(param, size);
            break;
        case 2300:
            NDOutEventCommonLine(event, repeat);
            OnLoginOutEvent(size >= sizeof(NabroClientOutEventLogIn)
                                ? reinterpret_cast<const NabroClientOutEventLogIn*>(param)
                                : nullptr);
            break;
        case 2303:
            NDOutEventCommonLine(event, repeat);
            OnSignedInOutEvent();
            break;
        case 2600:
        case 2601:
        {
            NDOutEventCommonLine(event, repeat);
            const bool allowed =
                event == 2600 ? NDCustomizationManager::IsPublicChatEnabled()
                              : NDCustomizationManager::IsPrivateChatEnabled() && !lectureFlag;
            // The chat record: sender URI, display name, text.
            constexpr NabroUint kChatRecordSize = 257 + 128 + 1025;
            if (!allowed || size == 0)
                break;
            if (size < kChatRecordSize)
            {
                ND_LOG(ND_LOG_WARNING, QStringLiteral("Short payload for out-event %1 (%2 bytes)")
                                           .arg(event)
                                           .arg(size));
                break;
            }
            // Keyword chats may stand for lecture-mode events; the chat itself goes on as usual.
            if (event == 2601)
                PostToFakePortalEventHandler(event, param, size);
            const QString uri = NDGetText(param, 257, NDTextEncoding::Latin1);
            const QString name = NDGetText(param + 257, 128, NDTextEncoding::Utf8);
            const QString text = NDGetText(param + 385, 1025, NDTextEncoding::Utf8);
            if (event == 2600)
                PostToController(new NDRequestResponseGroupChatMessage(uri, name, text, true));
            else
                PostToController(new NDRequestResponsePrivateChatMessage(uri, name, text, true));
            break;
        }
        case 2102:
            NDOutEventCommonLine(event, repeat);
            HandlePinResponse(event, param, size);
            break;
        case 2101:
        case 2104:
            ND_LOG(ND_LOG_INFO,
                   QStringLiteral(
                       "ND <- NABRO_CLIENT_OUT_EVENT_CONTROL_CAMERA or FECC_STATUS_UPDATE"));
            HandleFeccResponse(event, param, size);
            break;
        case 2800:
            ND_LOG(ND_LOG_INFO, QStringLiteral("..... NABRO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE "));
            OnLectureStage(NDOutEventRead<uint32_t>(param, 0));
            break;
        case 2802:
            ND_LOG(ND_LOG_INFO,
                   QStringLiteral("..... NABRO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED "));
            LectureModePresenterChanged(
                reinterpret_cast<const NabroClientOutEventLectureModePresenter*>(param));
            break;
        case 2803:
            ND_LOG(ND_LOG_INFO,
                   QStringLiteral("..... NABRO_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED "));
            LectureModeResponse(NDRequestResponseLectureDefs::HandCleared);
            break;
        case 2002:
        case 2003:
        case 2004:
        {
            // Moves come too often for a line each.
            if (event != 2004)
                NDOutEventCommonLine(event, repeat);
            auto* mouse = new NDRequestResponseVideoWidgetMouseEvent();
            mouse->SetEventKind(static_cast<int>(event - 2002));
            if (event == 2002)
                mouse->SetButton(NDOutEventRead<int32_t>(param, 4));
            mouse->SetX(NDOutEventRead<int32_t>(param, 8));
            mouse->SetY(NDOutEventRead<int32_t>(param, 12));
            PostToController(mouse);
            break;
        }
        case 2100:
        {
            NDOutEventCommonLine(event, repeat);
            auto* fecc = new NDRequestResponseFecc();
            fecc->SetKind(0);
            fecc->SetControllableCount(static_cast<int>(NDOutEventRead<uint32_t>(param, 0)));
            PostToController(fecc);
            break;
        }
        case 2305:
            OnRoomLinkOutEvent(NDOutEventRead<int32_t>(param, 0));
            break;
        case 3000:
            ND_LOG(ND_LOG_INFO, QStringLiteral("..... NABRO_CLIENT_OUT_EVENT_PORTAL_SERVICE "));
            OnOutEventPortalService(param, size);
            break;
        default:
            if (NDOutEventLeftAlone(event))
                ND_LOG(ND_LOG_DEBUG,
                       QStringLiteral("ND <- %1, not used here").arg(NDOutEventLogName(event)));
            else
                ND_LOG(ND_LOG_WARNING,
                       QStringLiteral("ND <- Unknown NABRO_CLIENT_OUT_EVENT Code: %1").arg(event));
            break;
    }
}

void NDNabroClientPlugIn::OnUserMessageOutEvent(const char* param, NabroUint)
{
    const uint32_t code = NDOutEventRead<uint32_t>(param, 0);
    const auto notifyKind = [this](int kind)
    { PostToController(new NDRequestResponseUserMessage(kind)); };
    const auto askEnded = [this](int reason)
    {
        auto* call = new NDRequestResponseIncomingCall();
        call->SetEndReason(reason);
        emit SendPlugInRequest(call);
    };
    switch (code)
    {
        case 33:
        {
            // The library reports more failures under this code; while a share it was asked for
            // is pending, the failure is that share's.
            if (!shareStartPending)
            {
                ND_LOG(ND_LOG_WARNING,
                       QStringLiteral("ND <- unprocessed USER_MESSAGE type: %1").arg(code));
                break;
            }
            // The call window, which already shows the share as started, takes that back as it
            // does when the bridge refuses a start.
            ND_LOG(ND_LOG_WARNING, QStringLiteral("The share could not be started"));
            shareStartPending = false;
            sharingHandle = 0;
            auto* failed = new NDRequestResponseScreenSharingAction();
            failed->SetAction(ND_REQUEST_RESPONSE_SSA_START_SHARING);
            failed->SetStatus(2);
            SendResponse(failed);
            break;
        }
        case 34:
            ND_LOG(ND_LOG_INFO, QStringLiteral("Video internal error"));
            notifyKind(0);
            break;
        case 35:
            ND_LOG(ND_LOG_WARNING, QStringLiteral("Audio internal error"));
            notifyKind(1);
            break;
        case 37:
            if (pendingCallJoinInvite != nullptr)
            {
                pendingCallJoinInvite->SetOutcomeType(2);
                ND_LOG(ND_LOG_INFO, QStringLiteral("ND <- Callee not answered"));
            }
            break;
        case 39:
            if (pendingCallJoinInvite == nullptr)
            {
                ND_LOG(ND_LOG_INFO, QStringLiteral("Other party has ended the call"));
                leaveFlag = true;
                api.sendEvent(NABRO_CLIENT_IN_EVENT_LEAVE, nullptr, 0);
            }
            break;
        case 46:
            ND_LOG(ND_LOG_INFO, QStringLiteral("ND <- called cancelled"));
            askEnded(3);
            break;
        case 47:
            if (pendingCallJoinInvite != nullptr)
            {
                pendingCallJoinInvite->SetOutcomeType(1);
                ND_LOG(ND_LOG_INFO, QStringLiteral("ND <- Callee declined"));
            }
            break;
        case 77:
        case 78:
        case 80:
            if (pendingCallJoinInvite == nullptr)
            {
                ND_LOG(ND_LOG_INFO,
                       QStringLiteral("disconnected from conference, or lost server connection"));
                if (code == 78)
                    emit ConferenceConnectionLost();
                api.sendEvent(NABRO_CLIENT_IN_EVENT_LEAVE, nullptr, 0);
            }
            break;
        case 83:
        case 90:
            ND_LOG(ND_LOG_INFO, QStringLiteral("ND <- incoming call timed out"));
            askEnded(4);
            break;
        case 101:
            ND_LOG(ND_LOG_WARNING,
                   QStringLiteral("NABRO_CLIENT_USER_MESSAGE_TYPE_BAD_STUN_SERVER"));
            notifyKind(2);
            break;
        case 102:
            ND_LOG(ND_LOG_WARNING,
                   QStringLiteral("NABRO_CLIENT_USER_MESSAGE_TYPE_NO_NW_INTERFACES"));
            notifyKind(3);
            break;
        case 103:
            ND_LOG(ND_LOG_WARNING,
                   QStringLiteral("NABRO_CLIENT_USER_MESSAGE_TYPE_FAILED_OPEN_MEDIA_CONNECTION"));
            notifyKind(4);
            break;
        default:
            ND_LOG(ND_LOG_WARNING,
                   QStringLiteral("ND <- unprocessed USER_MESSAGE type: %1").arg(code));
            break;
    }
}

void NDNabroClientPlugIn::OnEndCallingOutEvent()
{
    if (pendingCallJoinInvite == nullptr)
        return;
    NDRequestResponseCallJoinInvite* call = pendingCallJoinInvite;
    call->SetEndCallingProcessed();
    if (call->GetOutcomeType() == 0)
        call->SetOutcomeType(3);
    call->SetStatus(1);
    pendingCallJoinInvite = nullptr;
    SendResponse(call);
    ND_LOG(ND_LOG_INFO, QStringLiteral("Call accepted by other party"));
    StopCallAttemptTimer(true);
    SwitchToUi(NDPendingRequestsDefs::DoStartCallAttemptTimer, nullptr, 0);
}

void NDNabroClientPlugIn::OnConferenceClearedOutEvent()
{
    conferenceEntityId.clear();
    SetConferenceStartStatus({});
    conferenceCleared = true;
    // The other party's hang-up is told for the conference it ended, and for no later one: a
    // meeting joined afterwards without a call of the user's would otherwise end, however it
    // ends, as hung up by the other party.
    const bool endedByOtherParty = leaveFlag;
    leaveFlag = false;
    if (pendingLeaveRequest != nullptr)
    {
        pendingLeaveRequest->SetStatus(1);
        NDRequestResponse* leave = pendingLeaveRequest;
        pendingLeaveRequest = nullptr;
        PostToController(leave);
    }
    else
    {
        emit ConferenceEnded(endedByOtherParty);
    }
    SwitchToUi(NDPendingRequestsDefs::DoConferenceCleared, nullptr, 0);
}

void NDNabroClientPlugIn::OnEndProcessingOutEvent(const char* param, NabroUint size)
{
    // The own meeting's join ends its processing as a cancel does, when it was cancelled or
    // failed. The library ends other work the same way (the unshare of every call's clean-up, a
    // decline), and that end may arrive after the meeting was asked for: it is not the meeting's.
    const bool endsTheJoin =
        size < 4 || NDOutEventRead<uint32_t>(param, 0) == NABRO_CLIENT_IN_EVENT_CANCEL;
    if (pendingStartMyConference != nullptr && endsTheJoin)
    {
        pendingStartMyConference->SetStatus(2);
        NDRequestResponse* start = pendingStartMyConference;
        pendingStartMyConference = nullptr;
        SendResponse(start);
    }
    if (shutdownState == 0)
        return;
    ND_LOG(ND_LOG_INFO,
           QStringLiteral("NABRO_CLIENT_OUT_EVENT_END_PROCESSING received during shutdown time"));
    const auto entry = registry->Take(1100);
    if (entry && entry->GetOperation() == 1100 && shutdownTimer != nullptr)
    {
        shutdownTimer->stop();
        OnShutdownProceed();
    }
}

void NDNabroClientPlugIn::OnRoomLinkOutEvent(int32_t error)
{
    ND_LOG(ND_LOG_INFO,
           QStringLiteral("..... NABRO_CLIENT_OUT_EVENT_ROOM_LINK returns %1").arg(error));
    int result = 1;
    switch (error)
    {
        case 0:
            return;
        case 407:
            ND_LOG(ND_LOG_INFO, QStringLiteral("Proxy credentials required"));
            result = 8;
            break;
        case 1004:
            result = 6;
            break;
        case 1005:
            result = 4;
            break;
        case 1007:
            result = 1;
            break;
        case 1017:
            result = 7;
            break;
        case 1020:
            result = pendingJoinAsGuest  ? pendingJoinAsGuest->GetResult()
                     : pendingJoinAsUser ? pendingJoinAsUser->GetResult()
                                         : 1;
            // A refused join whose reason never came is still refused: 0 would tell the window
            // that the join was accepted.
            if (result == 0)
                result = 1;
            break;
        default:
            break;
    }
    // The pending joins are the bridge's own copies, kept for later outcomes: the window gets a
    // copy of its own that carries the result.
    if (pendingJoinAsGuest)
    {
        ND_LOG(
            ND_LOG_INFO,
            QStringLiteral("NABRO_CLIENT_OUT_EVENT_ROOM_LINK for guest returns %1 org error = %2")
                .arg(result)
                .arg(error));
        pendingJoinAsGuest->SetResult(result);
        auto* answer = new NDRequestResponseJoinLinkAsGuest(*pendingJoinAsGuest);
        answer->SetResult(result);
        SendResponse(answer);
    }
    else if (pendingJoinAsUser)
    {
        ND_LOG(ND_LOG_INFO,
               QStringLiteral("NABRO_CLIENT_OUT_EVENT_ROOM_LINK for user returns %1 org error = %2")
                   .arg(result)
                   .arg(error));
        pendingJoinAsUser->SetResult(result);
        auto* answer = new NDRequestResponseJoinLinkAsUser(*pendingJoinAsUser);
        answer->SetResult(result);
        SendResponse(answer);
    }
    else
    {
        ND_LOG(ND_LOG_WARNING,
               QStringLiteral("Error handling wont work with legacy guest link as we "
                              "have no clue which link user wants to go"));
    }
}

// The answers and notifications the controller routes to the call window.
// Answers whose handling belongs to an operation not built yet are freed here (they would
// otherwise leak, one object per event); room-lock messages and configuration answers asked for
// by another requester stay with their owners.

#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QMutexLocker>
#include <QScreen>
#include <memory>

#include "NDAttendeesModel.h"
#include "NDBrandedText.h"
#include "NDCallWindow.h"
#include "NDCallWindowAlarmsListWidget.h"
#include "NDCallWindowButtons.h"
#include "NDCallWindowState.h"
#include "NDCallWindowWidget.h"
#include "NDContact.h"
#include "NDContactsModel.h"
#include "NDControlsListViewAttendeesContext.h"
#include "NDEmailComposer.h"
#include "NDInviteesContext.h"
#include "NDLog.h"
#include "NDMessageBox.h"
#include "NDPopoverButton.h"
#include "NDRequestResponse.h"
#include "NDRequestResponseActiveUserAudio.h"
#include "NDRequestResponseAlarmReporting.h"
#include "NDRequestResponseAttendeeData.h"
#include "NDRequestResponseChatMessage.h"
#include "NDRequestResponseConferenceLayout.h"
#include "NDRequestResponseContactSearch.h"
#include "NDRequestResponseEvaluateResizeSnap.h"
#include "NDRequestResponseGetAttendeesList.h"
#include "NDRequestResponseGetEchoAndGainInfo.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NDRequestResponseInviteContent.h"
#include "NDRequestResponseLecture.h"
#include "NDRequestResponsePin.h"
#include "NDRequestResponsePreviewMode.h"
#include "NDRequestResponseQueryMicVolumeGain.h"
#include "NDRequestResponseRoomLock.h"
#include "NDRequestResponseScreenSharingAction.h"
#include "NDRequestResponseSetVolumeOrMute.h"
#include "NDRequestResponseUpdateConferenceInfo.h"
#include "NDRequestResponseVideoWidgetMouseEvent.h"
#include "NDRequestResponseVisibleStreams.h"
#include "NDRequestTypes.h"
#include "NDSearchBarControl.h"
#include "NDSettings.h"
#include "NDToolBarButton.h"
#include "NDToolBarButtonDropDownSliderAndConfig.h"
#include "NDTranslate.h"
#include "ui_NDCallWindow.h"

namespace
{

// The new state of a two-cause mute button (own and server cause): `own` and `both` are the
// states with the user's cause set. Nothing for a state outside the four.
struct CallWindowMuteStates
{
    uint none;
    uint own;
    uint server;
    uint both;
};

// Works as a small transition table with no side effects. The server branch only adds or removes
// the server's part, the lower branch only the user's part, so neither side can lift the other's
// mute. A repeated notification finds no matching source state and returns `current` unchanged,
// which makes duplicates harmless to the button state.
uint CallWindowNextMuteState(const CallWindowMuteStates& s, uint current, bool muted,
                             bool serverCause)
{
    // The server's mute turns none into server and own into both; its unmute undoes exactly those
    // two steps.
    if (serverCause)
    {
        if (muted)
            return current == s.none ? s.server : current == s.own ? s.both : current;
        return current == s.server ? s.none : current == s.both ? s.own : current;
    }
    if (muted)
        return current == s.none ? s.own : current == s.server ? s.both : current;
    return current == s.own ? s.none : current == s.both ? s.server : current;
}

// Worked through for the microphone: from 17 a server mute gives 19, a user mute then gives 20, a
// server unmute leaves 18 and a user unmute returns to 17. ProcessMuteNotification compares
// against these same numbers as literals, so a change here has to be made there too.
constexpr CallWindowMuteStates kCallWindowMicrophoneStates{17, 18, 19, 20};
constexpr CallWindowMuteStates kCallWindowCameraStates{21, 22, 23, 24};
}  // namespace

namespace
{
// Whether the message is of the class its type stands for; the rows read the class's own fields.
bool CallWindowMessageOfItsClass(NDRequestResponse* r)
{
    // OnResponse uses static_cast in its rows and relies on this switch for the proof that the
    // cast holds. A new row there that reads fields of a derived class needs a case here as well.
    switch (r->GetRequestType())
    {
        case ND_REQUEST_TYPE_SEARCH_CONTACT:
            return dynamic_cast<NDRequestResponseContactSearch*>(r) != nullptr;
        case ND_REQUEST_TYPE_EVALUATE_RESIZE_SNAP:
            return dynamic_cast<NDRequestResponseEvaluateResizeSnap*>(r) != nullptr;
        case ND_REQUEST_TYPE_SET_VOLUME_OR_MUTE:
            return dynamic_cast<NDRequestResponseSetVolumeOrMute*>(r) != nullptr;
        case ND_REQUEST_TYPE_QUERY_VOLUME_OR_MIC_GAIN:
            return dynamic_cast<NDRequestResponseQueryMicVolumeGain*>(r) != nullptr;
        case ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION:
            return dynamic_cast<NDRequestResponseGetOrUpdateConfiguration*>(r) != nullptr;
        case ND_REQUEST_TYPE_SET_CONFERENCE_LAYOUT:
            return dynamic_cast<NDRequestResponseConferenceLayout*>(r) != nullptr;
        case ND_REQUEST_TYPE_VIDEO_MOUSE_EVENT:
            return dynamic_cast<NDRequestResponseVideoWidgetMouseEvent*>(r) != nullptr;
        case ND_REQUEST_TYPE_UPDATE_CONFERNCE_INFO:
            return dynamic_cast<NDRequestResponseUpdateConferenceInfo*>(r) != nullptr;
        case ND_REQUEST_TYPE_INVITE_CONTENT:
            return dynamic_cast<NDRequestResponseInviteContent*>(r) != nullptr;
        case ND_REQUEST_TYPE_ALARM_REPORTING:
            return dynamic_cast<NDRequestResponseAlarmReporting*>(r) != nullptr;
        case ND_REQUEST_TYPE_SCREEN_SHARING_ACTION:
            return dynamic_cast<NDRequestResponseScreenSharingAction*>(r) != nullptr;
        case ND_REQUEST_TYPE_GET_ECHO_GAIN_INFO:
            return dynamic_cast<NDRequestResponseGetEchoAndGainInfo*>(r) != nullptr;
        case ND_REQUEST_TYPE_ACTIVE_USER_AUDIO:
            return dynamic_cast<NDRequestResponseActiveUserAudio*>(r) != nullptr;
        case ND_REQUEST_TYPE_ROOM_LOCK:
            return dynamic_cast<NDRequestResponseRoomLock*>(r) != nullptr;
        case ND_REQUEST_TYPE_GET_ATTENDEE_LIST:
            return dynamic_cast<NDRequestResponseGetAttendeesList*>(r) != nullptr;
        case ND_REQUEST_TYPE_ATTENDEE_FECC:
        case ND_REQUEST_TYPE_ATTENDEE_HIDE:
            return dynamic_cast<NDRequestResponseAttendeeData*>(r) != nullptr;
        case ND_REQUEST_TYPE_GROUP_CHAT_MESSAGE:
            return dynamic_cast<NDRequestResponseGroupChatMessage*>(r) != nullptr;
        case ND_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE:
            return dynamic_cast<NDRequestResponsePrivateChatMessage*>(r) != nullptr;
        case ND_REQUEST_TYPE_LECTURE:
            return dynamic_cast<NDRequestResponseLecture*>(r) != nullptr;
        case ND_REQUEST_TYPE_VISIBLE_STREAMS:
            return dynamic_cast<NDRequestResponseVisibleStreams*>(r) != nullptr;
        // Types without a case pass unchecked. That suits rows such as the leave, resize and pin
        // answers, which use the message only through the base class.
        default:
            return true;
    }
}
}  // namespace

// Dispatches one message by its request type. Apart from room locks and configuration answers of
// other requesters, the window owns what it is given: a row that ends in break frees the message
// on the way out, while a row that calls owned.release() hands it to a handler that takes over the
// freeing. A row that releases must not break into code that expects the message to be owned.
void NDCallWindow::OnResponse(NDRequestResponse* response)
{
    if (response == nullptr)
        return;
    // Tested before anything is cast or owned, so a message with a type that does not match its
    // class never reaches a row.
    if (!CallWindowMessageOfItsClass(response))
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Message of type %1 is not of its class; dropped")
                                   .arg(response->GetRequestType()));
        // The two kept by their owners (the controller, the configuration window) stay theirs.
        if (response->GetRequestType() != ND_REQUEST_TYPE_ROOM_LOCK &&
            response->GetRequestType() != ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION)
            delete response;
        return;
    }
    // Frees the message at the end of the row unless the row keeps or passed it.
    std::unique_ptr<NDRequestResponse> owned(response);
    switch (response->GetRequestType())
    {
        case ND_REQUEST_TYPE_SEARCH_CONTACT:
            // ProcessSearchResults wraps the pointer in its own unique_ptr, so ownership is
            // released here to keep the message from being freed twice.
            ProcessSearchResults(static_cast<NDRequestResponseContactSearch*>(owned.release()));
            return;
        case ND_REQUEST_TYPE_EVALUATE_RESIZE_SNAP:
        {
            const auto* snap = static_cast<NDRequestResponseEvaluateResizeSnap*>(response);
            // Status 1 is the one value accepted; with another status the snapped size is not
            // looked at.
            if (snap->GetStatus() != 1)
            {
                ND_LOG(
                    ND_LOG_ERROR,
                    QStringLiteral("Error received. Stopping resize snap from being processed."));
                break;
            }
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("Received: ND_REQUEST_TYPE_EVALUATE_RESIZE_SNAP"));
            const QRect video = snap->GetVideoRect();
            // A snap equal to the present video size starts nothing. For a video of 1280 by 720
            // and a snap of 1280 by 704 the heights differ, so the new size is stored and the
            // timer started.
            if (snap->GetSnappedWidth() != video.width() ||
                snap->GetSnappedHeight() != video.height())
            {
                pendingVideoSize = QSize(snap->GetSnappedWidth(), snap->GetSnappedHeight());
                // Starting a Qt timer that is already running begins its interval anew, so a run
                // of answers less than 200 ms apart ends in one timeout, which finds the latest
                // pendingVideoSize.
                resizeVideoTimer.start(200);
            }
            break;
        }
        case ND_REQUEST_TYPE_SCREEN_SHARING_ACTION:
            ProcessIncomingshareRequest(
                static_cast<NDRequestResponseScreenSharingAction*>(response));
            break;
        case ND_REQUEST_TYPE_RESIZE_VIDEO:
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("Received: ND_REQUEST_TYPE_RESIZE_VIDEO"));
            if (response->GetStatus() == 1)
                update();
            break;
        case ND_REQUEST_TYPE_LEAVE_CONFERENCE:
        {
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("Received: ND_REQUEST_TYPE_LEAVE_CONFERENCE"));
            // The controller routes a leave answer to whichever window is current; one asked for
            // by a window that is gone must not end this window's conference.
            const bool ours = leaveRequestId >= 0 && response->GetRequestId() == leaveRequestId;
            // The message is freed here, before the signals go out, so the request id had to be
            // compared first and `response` must not be read below this line.
            owned.reset();
            if (!ours)
            {
                ND_LOG(ND_LOG_INFO, QStringLiteral("Leave answer for another window ignored"));
                return;
            }
            // Back to -1, which the test above refuses, so a second answer with the same id is
            // ignored and the window ends once per leave request.
            leaveRequestId = -1;
            // Cleared ahead of the signal, so that code run by its slots already finds relayout
            // switched off.
            relayoutEnabled = false;
            emit DestroyedCallWindow();
            // Directly connected slots have run by now. A slot of DestroyedCallWindow must
            // therefore leave this object alive until the row returns; if it has already hidden
            // the window, the message box is skipped.
            if (isVisible())
            {
                ND_LOG(ND_LOG_DEBUG, QStringLiteral("forcing Call window to close"));
                emit ShowMessageBox(NDTranslate("APP_STRINGS_UND_CALL_MSG_CALL_ENDED"));
            }
            return;
        }
        case ND_REQUEST_TYPE_SET_VOLUME_OR_MUTE:
            ProcessMuteNotification(static_cast<NDRequestResponseSetVolumeOrMute*>(response));
            break;
        case ND_REQUEST_TYPE_QUERY_VOLUME_OR_MIC_GAIN:
            ProcessLevelAnswer(static_cast<NDRequestResponseQueryMicVolumeGain*>(response));
            break;
        case ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION:
        {
            auto* configuration = static_cast<NDRequestResponseGetOrUpdateConfiguration*>(response);
            // The settings are taken over from an answer to whichever requester, so a change made
            // elsewhere reaches this window too. Only the ownership below depends on who asked.
            ApplyCallSettings(configuration);
            autoAdjustMicrophoneLevel = configuration->GetDevicesAutoAdjustMicrophoneLevel();
            emit UpdateAutoAdjustMicrophoneLevel();
            // An answer asked for by another requester stays with it.
            if (configuration->GetRequester() != this)
            {
                owned.release();
                return;
            }
            // Forgotten before the message is freed at the end of the row, so the pointer cannot
            // later match a new object placed at the same address.
            if (configuration == pendingConfiguration)
                pendingConfiguration = nullptr;
            break;
        }
        case ND_REQUEST_TYPE_SET_CONFERENCE_LAYOUT:
        {
            ND_LOG(ND_LOG_DEBUG,
                   QStringLiteral("Received: ND_REQUEST_TYPE_SET_CONFERENCE_LAYOUT %1")
                       .arg(reinterpret_cast<quintptr>(this)));
            auto* layout = static_cast<NDRequestResponseConferenceLayout*>(response);
            // Only operation 4 carries a layout to apply. The operations 2 and 3 that
            // HandleGetLayout itself sends are merely logged when they come back, so its own
            // requests do not start it again.
            if (layout->GetLayoutOperation() == 4)
                HandleGetLayout(layout);
            break;
        }
        case ND_REQUEST_TYPE_VIDEO_MOUSE_EVENT:
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("Received: ND_REQUEST_TYPE_VIDEO_MOUSE_EVENT"));
            // Restarted for each video mouse message before its kind is examined, so even a kind
            // the switch passes over counts as activity.
            lastVideoMouseEvent.restart();
            // Moving over the video brings the floating toolbar back, as a press or release does.
            switch (static_cast<NDRequestResponseVideoWidgetMouseEvent*>(response)->GetEventKind())
            {
                case 2:
                    TrackMouseActivity();
                    break;
                case 1:
                    OnVideoMouseEvent(false);
                    break;
                case 0:
                    OnVideoMouseEvent(true);
                    break;
                default:
                    break;
            }
            break;
        case ND_REQUEST_TYPE_UPDATE_CONFERNCE_INFO:
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("Received: ND_REQUEST_TYPE_UPDATE_CONFERNCE_INFO"));
            {
                const auto* info = static_cast<NDRequestResponseUpdateConferenceInfo*>(response);
                // The kind decides which field is meaningful: 0 and 1 read the flag, 2 reads the
                // participant count. Other kinds change nothing.
                if (info->GetInfoKind() == 0)
                    SetRecordingIndicator(info->GetFlag());
                else if (info->GetInfoKind() == 1)
                    SetWebcastingIndicator(info->GetFlag());
                else if (info->GetInfoKind() == 2)
                    ParticipantsChanged(info->GetParticipantCount());
                break;
            }
        case ND_REQUEST_TYPE_INVITE_CONTENT:
            SendEmailInvitation(static_cast<NDRequestResponseInviteContent*>(response));
            break;
        case ND_REQUEST_TYPE_ALARM_REPORTING:
            ProcessIncomingAlarmUpdate(static_cast<NDRequestResponseAlarmReporting*>(response));
            break;
        case ND_REQUEST_TYPE_GET_ECHO_GAIN_INFO:
        {
            const auto* echo = static_cast<NDRequestResponseGetEchoAndGainInfo*>(response);
            ND_LOG(ND_LOG_INFO, QStringLiteral("OS AEC: %1, Nabro AEC: %2")
                                    .arg(echo->IsOsAecActive() ? 1 : 0)
                                    .arg(echo->IsAecActive() ? 1 : 0));
            break;
        }
        case ND_REQUEST_TYPE_ACTIVE_USER_AUDIO:
            // ProcessActiveUserAudio takes ownership and frees the message itself, so the row
            // returns without touching `response` again.
            ProcessActiveUserAudio(static_cast<NDRequestResponseActiveUserAudio*>(owned.release()));
            return;
        case ND_REQUEST_TYPE_ROOM_LOCK:
        {
            const auto* lock = static_cast<NDRequestResponseRoomLock*>(response);
            // The controller frees it once every window saw it.
            owned.release();
            // Operation 1 with status 2 is the refusal. It returns before roomLockState is
            // assigned below, leaving the correction to OnRoomLockRefused.
            if (lock->GetLockOperation() == 1 && lock->GetStatus() == 2)
            {
                // A refusal carries the state before the request.
                OnRoomLockRefused(lock->IsLocked());
                return;
            }
            // Only operation 0 updates the stored state, with 2 for locked and 1 for unlocked.
            // Other operations fall through and apply the state already held, so a locked room
            // with state 2 stays shown as locked.
            if (lock->GetLockOperation() == 0)
                roomLockState = lock->IsLocked() ? 2 : 1;
            UpdateRoomLockState(roomLockState == 2);
            return;
        }
        case ND_REQUEST_TYPE_GET_ATTENDEE_LIST:
        {
            // Held while the list is applied; the rows are rebuilt with the participants pane.
            const QMutexLocker locker(&participantListMutex);
            // The local URI is set before the list is applied, so UpdateAttendees works with the
            // current one. Without a controller the context keeps the URI it had.
            if (controller != nullptr)
                participantsContext->SetLocalUri(controller->GetLocalParticipantUri());
            UpdateAttendees(static_cast<NDRequestResponseGetAttendeesList*>(response));
            break;
        }
        case ND_REQUEST_TYPE_ATTENDEE_FECC:
        case ND_REQUEST_TYPE_ATTENDEE_HIDE:
            // The message is lent, not given: it is freed when this row ends.
            UpdateAttendeeInfo(static_cast<NDRequestResponseAttendeeData*>(response));
            break;
        case ND_REQUEST_TYPE_PIN:
            UpdatePinStatus(response);
            break;
        case ND_REQUEST_TYPE_GROUP_CHAT_MESSAGE:
            OnGroupChat(static_cast<NDRequestResponseGroupChatMessage*>(owned.release()));
            return;
        case ND_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE:
            OnPrivateChat(static_cast<NDRequestResponsePrivateChatMessage*>(owned.release()));
            return;
        case ND_REQUEST_TYPE_LECTURE:
            OnLectureMode(static_cast<NDRequestResponseLecture*>(owned.release()));
            return;
        case ND_REQUEST_TYPE_VISIBLE_STREAMS:
            OnUpdateVisibleParticipants(
                static_cast<NDRequestResponseVisibleStreams*>(owned.release()));
            return;
        default:
            // Sharing and FECC are handled by operations not built yet; their messages are freed
            // here.
            break;
    }
}

void NDCallWindow::UpdateAttendeeInfo(NDRequestResponseAttendeeData* attendeeData)
{
    // The pointer is valid only during this call when it comes from OnResponse, so the model has
    // to take what it needs before returning.
    participantsModel->UpdateAttendeeInfo(attendeeData);
}

// Works in two stages. The first computes the new button state and writes it to the stored record
// and the share toolbar's button; the second derives the muted flags from that state and has the
// mute strip rebuilt. Device types 6 and 7 are the server's counterparts of the user's microphone
// and camera mutes. The caller keeps ownership of the notification.
void NDCallWindow::ProcessMuteNotification(NDRequestResponseSetVolumeOrMute* notification)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Received: ND_REQUEST_TYPE_SET_VOLUME_OR_MUTE"));
    const int deviceType = static_cast<int>(notification->GetDeviceType());
    // Exactly 1 means muted; any other value is treated as unmuted.
    const bool muted = notification->GetValue() == 1;
    ND_LOG(ND_LOG_INFO,
           QStringLiteral("Received: ND_REQUEST_TYPE_SET_VOLUME_OR_MUTE notification for %1 and "
                          "value=%2")
               .arg(deviceType)
               .arg(notification->GetValue()));

    // GetButtonState fills `record`, and only its state is changed below. The rest of the record
    // goes back through SetButtonState as it was read.
    uint buttonId = 0;
    NDToolBarButtonState record;
    switch (deviceType)
    {
        case ND_VOLUME_OR_MUTE_SPEAKER_MUTE:
            buttonId = NDCallWindowButton::kSpeaker;
            if (!GetButtonState(buttonId, record))
                return;
            // The speaker has a single cause, so its state follows directly from the value without
            // the transition table: 16 muted, 15 not.
            record.state = muted ? 16 : 15;
            break;
        case ND_VOLUME_OR_MUTE_MICROPHONE_MUTE:
        case 6:
            buttonId = NDCallWindowButton::kMicrophone;
            if (!GetButtonState(buttonId, record))
            {
                // Only a window that has built no toolbar yet lacks the record: a join tells its
                // starting mutes before the conference is active, and the bridge sends them again
                // once it is (its delayed mute status), so this early one is no fault.
                ND_LOG(ND_LOG_INFO,
                       QStringLiteral("Can't locate button proxy: ND_TB_CALL_WINDOW_BTN_MIC_GAIN"));
                return;
            }
            // The last argument tells whose mute this is. With state 18 and a server mute the
            // result is 20, so the later server unmute returns to 18 and the user's own mute
            // survives.
            record.state = CallWindowNextMuteState(kCallWindowMicrophoneStates, record.state, muted,
                                                   deviceType == 6);
            // The strip sits at its place for the window before it is shown anew.
            if (deviceType == ND_VOLUME_OR_MUTE_MICROPHONE_MUTE && muteStatusToolbar)
                muteStatusToolbar->move(
                    NDMuteStatusToolbar::GetMuteStatusToolbarRect(pos(), size()).topLeft());
            break;
        case ND_VOLUME_OR_MUTE_CAMERA_MUTE:
        case 7:
            buttonId = NDCallWindowButton::kCamera;
            if (!GetButtonState(buttonId, record))
            {
                ND_LOG(ND_LOG_INFO,
                       deviceType == 7
                           ? QStringLiteral(
                                 "Received: SET_MUTE_SERVER_VIDEO_IN notification too early")
                           : QStringLiteral("Received: SET_MUTE_VIDEO notification too early"));
                return;
            }
            // Same transitions as the microphone, on 21 to 24: a server mute of a camera the user
            // has switched off goes from 22 to 24, and the server's unmute back to 22.
            record.state = CallWindowNextMuteState(kCallWindowCameraStates, record.state, muted,
                                                   deviceType == 7);
            break;
        default:
            return;
    }
    // The record is stored before the toolbars are considered, so the state is kept even when no
    // toolbar or button exists to show it.
    SetButtonState(buttonId, record);
    if (screenShareToolbar)
        if (NDToolBarButton* button = screenShareToolbar->GetButton(buttonId))
            button->SetState(record.state);
    if (!floatingToolbar || floatingToolbar->GetButton(buttonId) == nullptr)
        ND_LOG(ND_LOG_ERROR, buttonId == NDCallWindowButton::kSpeaker
                                 ? QStringLiteral("can't retrieve volume toolbar button!")
                                 : QStringLiteral("can't retrieve mic toolbar button!"));

    // The strip shows only what the user can change: a cause the server set alone leaves it.
    switch (deviceType)
    {
        case ND_VOLUME_OR_MUTE_SPEAKER_MUTE:
            speakerMuted = record.state != 15;
            break;
        case ND_VOLUME_OR_MUTE_MICROPHONE_MUTE:
            // While the server's mute is in force a change by the user leaves the flag and the
            // strip alone. From 20 a user unmute gives 19 and returns here: the button state has
            // moved, but the microphone is still muted by the server and microphoneMuted must not
            // become false.
            if (record.state == 19 || record.state == 20)
                return;
            microphoneMuted = record.state != 17;
            break;
        case 6:
            // True for 18, 19 and 20. A server unmute that lands on 18 therefore still counts as
            // muted, because the user's own mute remains.
            microphoneMuted = record.state != 17;
            // A listener's microphone follows the presenter's floor: the server's mute is the
            // end of speaking, its unmute the permission to speak.
            if (lectureMode && !presenter)
                OnLectureMode(new NDRequestResponseLecture(
                    muted ? NDRequestResponseLectureDefs::Notification(0)
                          : NDRequestResponseLectureDefs::Notification(6)));
            break;
        case ND_VOLUME_OR_MUTE_CAMERA_MUTE:
            if (record.state == 23 || record.state == 24)
                return;
            cameraMuted = record.state != 21;
            break;
        default:
            cameraMuted = record.state != 21;
            break;
    }
    // Hiding makes the strip report itself hidden, and it is built anew from the flags.
    if (muteStatusToolbar)
        muteStatusToolbar->HideToolbar(true);
}

// Reports a failed invitation in a message box, or passes subject and body to the mail composer.
// The invitation is only read; the caller frees it.
void NDCallWindow::SendEmailInvitation(NDRequestResponseInviteContent* invitation)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("About to send invite"));
    // Only a portal that does not know the operation lacks it; any other failure (a fault, no
    // answer) is the portal's failing to make the invitation.
    if (invitation->GetErrorCode() != 0)
    {
        NDMessageBox box;
        box.SetMode(0);
        box.SetText(NDBrandedText(invitation->IsUnsupported()
                                      ? "APP_STRINGS_UND_OLD_PORTAL"
                                      : "APP_STRINGS_ERROR_CONTACTING_NABRO_PORTAL"));
        // exec() runs a nested event loop until the box is closed, so other messages can be
        // handled meanwhile. The invitation stays alive throughout, as the caller frees it only
        // after this returns.
        box.exec();
        return;
    }
    if (!NDEmailComposer().Compose(invitation->GetSubject(), invitation->GetBody()))
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Error inviting"));
}

// Two kinds of answer share this class. An energy reading moves the live meter, while query types
// 1 and 2 set the slider's level. They are kept apart so that a meter reading cannot shift the
// user's setting.
void NDCallWindow::ProcessLevelAnswer(NDRequestResponseQueryMicVolumeGain* answer)
{
    if (!floatingToolbar)
        return;
    NDToolBarButton* button = GetToolbarButtonFromQueryType(answer);
    if (button == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("can't retrieve mic or volume toolbar button!"));
        return;
    }
    auto* slider = qobject_cast<NDToolBarButtonDropDownSliderAndConfig*>(button->GetDropDown());
    // The button may have no drop-down or one of another kind; qobject_cast gives null for both,
    // and the answer is then dropped without a log entry.
    if (slider == nullptr)
        return;
    if (answer->IsEnergyReading())
    {
        slider->SetEnergy(answer->GetEnergyPercent());
        slider->update();
    }
    else if (answer->GetQueryType() == 1 || answer->GetQueryType() == 2)
    {
        ND_LOG(ND_LOG_INFO,
               QStringLiteral("{MIC-BTN}: GAIN Setting Received: %1").arg(answer->GetValue()));
        slider->SetLevel(answer->GetValue());
    }
}

void NDCallWindow::OnSendRequestFromChild(NDRequestResponse* request)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Sending play sound for req = %1, id=%2")
                             .arg(reinterpret_cast<quintptr>(request))
                             .arg(request != nullptr ? request->GetRequestId() : 0));
    // Passes the request on unchanged and does not free it. A null request is logged with id 0 and
    // still emitted, so receivers have to expect null.
    emit SendRequest(request);
}

void NDCallWindow::GetCallSettings()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Requesting call settings"));
    auto* request = new NDRequestResponseGetOrUpdateConfiguration;
    request->SetGoucRequestType(4);
    // This mark is what lets OnResponse recognise the answer as the window's own and free it. An
    // answer with another requester is released there and left to that requester.
    request->SetRequester(this);
    if (pendingConfigurationRequestId >= 0)
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Already active ") +
                                   QStringLiteral("NDRequestResponseGetOrUpdateConfiguration") +
                                   QStringLiteral(" request out, abandoning new one"));
    // Only compared with, never dereferenced: the answer may come after the request is gone.
    pendingConfiguration = request;
    // Both the pointer and the id are recorded before the signal, because a directly connected
    // receiver may answer or free the request before emit returns.
    pendingConfigurationRequestId = request->GetRequestId();
    emit SendRequest(request);
}

void NDCallWindow::ApplyCallSettings(NDRequestResponseGetOrUpdateConfiguration* configuration)
{
    if (configuration == nullptr)
        return;
    playToneForParticipants = configuration->GetOptionsPlayToneForParticipants();
    startConferenceFullScreen = configuration->GetOptionsStartConferenceFullScreen();
    // Visibility is tested now, not when the timer fires. Passing `this` as context makes Qt drop
    // the call if the window is destroyed within the 1.5 seconds.
    if (isVisible() && startConferenceFullScreen)
        QTimer::singleShot(1500, this, &NDCallWindow::OnChangeScreenSize);
}

// Maps the preview mode to the self-view button's state (1 to 13, 2 to 12, anything else to 14),
// then stores that state as a setting. Without a button record it returns early and the setting
// stays as it was. The message is read, not freed.
void NDCallWindow::HandleGetSelfView(NDRequestResponsePreviewMode* previewMode)
{
    if (previewMode == nullptr)
        return;
    NDToolBarButtonState record;
    if (!GetButtonState(NDCallWindowButton::kSelfView, record))
        return;
    switch (previewMode->GetPreviewMode())
    {
        case 1:
            record.state = 13;
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("proxy set to PIP"));
            break;
        case 2:
            record.state = 12;
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("proxy set to DOCK"));
            break;
        default:
            record.state = 14;
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("proxy set to OFF"));
            break;
    }
    SetButtonState(NDCallWindowButton::kSelfView, record);
    NDSettingsWrite(QString(), QStringLiteral("selfView"), static_cast<int>(record.state));
    // The toolbar keeps clear of the picture in picture, which comes or goes with this mode.
    KeepFloatingToolbarPlaced();
}

// Applies the reported layout to the window state and the layout button, then decides whether the
// video should be reduced or restored. The didWeSuspendVideo setting carries that decision from
// one layout answer to the next, so reducing and restoring take turns.
void NDCallWindow::HandleGetLayout(NDRequestResponseConferenceLayout* layout)
{
    if (layout == nullptr)
        return;
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("got layout"));
    callWindowState->SetLayoutRow(
        callWindowState->layoutTable.GetRowForLimit(layout->GetParticipantLimit()));
    // One value serves both the visible button and the stored record, 4 when the display is
    // preferred and 5 otherwise, so the two cannot drift apart.
    const uint layoutState = layout->GetDisplayPreferred() ? 4 : 5;
    if (floatingToolbar)
        if (NDToolBarButton* button = floatingToolbar->GetButton(NDCallWindowButton::kLayout))
            button->SetState(layoutState);
    NDToolBarButtonState record;
    if (GetButtonState(NDCallWindowButton::kLayout, record))
    {
        record.state = layoutState;
        SetButtonState(NDCallWindowButton::kLayout, record);
    }

    const bool suspended = NDSettingsRead(QString(), QStringLiteral("didWeSuspendVideo")).toBool();
    // A non-null shares list keeps a minimised window on the path below, so its video is not
    // reduced while there are shares.
    const bool multiShare = controller != nullptr && !controller->GetSharesList().isNull();
    if (isMinimized() && !multiShare)
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("is minimized"));
        // Returning here protects the saved layout. If the first answer reported a limit of 6,
        // then 6 was saved and a limit of 0 requested; a later answer reporting 0 while still
        // minimised would otherwise overwrite the 6.
        if (suspended)
            return;
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("optimize"));
        // The flag and the old layout are written before the request is sent, so a further answer
        // handled during the emit already finds the video marked as suspended.
        NDSettingsWrite(QString(), QStringLiteral("didWeSuspendVideo"), true);
        NDSettingsWrite(QString(), QStringLiteral("lastParticipantLimit"),
                        layout->GetParticipantLimit());
        NDSettingsWrite(QString(), QStringLiteral("lastDisplayPreferred"),
                        layout->GetDisplayPreferred());
        auto* reduce = new NDRequestResponseConferenceLayout;
        reduce->SetLayoutOperation(2);
        reduce->SetParticipantLimit(0);
        emit SendRequest(reduce);
        return;
    }
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("unminimized"));
    // Nothing was reduced by this method, so there is nothing to restore, and an ordinary layout
    // answer ends here.
    if (!suspended)
        return;
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("we had optimized"));
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("deoptimize"));
    auto* restore = new NDRequestResponseConferenceLayout;
    restore->SetLayoutOperation(3);
    // Goes with operation 3, where the reduction above uses operation 2 and a limit of 0. The flag
    // is cleared afterwards, which lets the next minimising save and reduce again.
    restore->SetParticipantLimit(-1);
    emit SendRequest(restore);
    NDSettingsWrite(QString(), QStringLiteral("didWeSuspendVideo"), false);
}

// Takes ownership and frees the message on return. The three label and icon slots are refreshed in
// full each time, so with two active users the third position yields a null entry, an empty name
// and thus a cleared slot instead of a stale speaker.
void NDCallWindow::ProcessActiveUserAudio(NDRequestResponseActiveUserAudio* activeUsers)
{
    if (activeUsers == nullptr)
        return;
    const std::unique_ptr<NDRequestResponseActiveUserAudio> owned(activeUsers);
    QLabel* labels[] = {ui->ActiveSpeakerLabel1, ui->ActiveSpeakerLabel2, ui->ActiveSpeakerLabel3};
    QWidget* icons[] = {ui->ActiveSpeakerButton, ui->ActiveSpeakerButton_2,
                        ui->ActiveSpeakerButton_3};
    for (int position = 0; position < 3; ++position)
    {
        const NDActiveUserAudioEntry* entry = activeUsers->GetActiveUserAt(position);
        SetActiveSpeaker(entry != nullptr ? entry->displayName : QString(), labels[position],
                         icons[position]);
    }
}

void NDCallWindow::SetActiveSpeaker(const QString& name, QLabel* label, QWidget* icon)
{
    if (label == nullptr || icon == nullptr)
        return;
    // An empty name means the slot is unused: text and icon go together, so no icon is left beside
    // a blank label.
    if (name.isEmpty())
    {
        label->clear();
        icon->hide();
        return;
    }
    label->setText(name);
    icon->show();
}

// Rebuilds the alarm list, places it centred above the indicator that is in use, and moves or
// shrinks it to fit the screen. The order matters: the list must be filled and resized before its
// size is read for the position.
void NDCallWindow::OnAlarmWidgetClick()
{
    alarmsList->GetListWidget()->clear();
    alarmsList->Setup();
    alarmsList->resize(alarmsList->width(), alarmsList->height() + 20);

    QWidget* anchorWidget =
        IsFullScreen() && largeAlarmIndicator != nullptr ? largeAlarmIndicator : ui->alert;
    const QPoint anchor = anchorWidget->mapToGlobal(QPoint(anchorWidget->width() / 2, 0));

    alarmsList->SetArrowOffset(0);
    const QSize size = alarmsList->size();
    // Centres the list on the anchor with its bottom edge just above it. For an anchor at (1000,
    // 900) and a list of 300 by 200 the rectangle starts at (849, 700).
    QRect wanted(QPoint(anchor.x() - size.width() / 2 - 1, anchor.y() - size.height()), size);
    alarmsList->move(wanted.topLeft());

    // The screen is chosen by the cursor, which a click leaves over the indicator. screenAt
    // returns null for a point on no screen, hence the fallback; with no screen at all `available`
    // equals `wanted` and the list is shown where it was planned.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen != nullptr ? screen->availableGeometry() : wanted;
    if (available.contains(wanted))
    {
        alarmsList->show();
        alarmsList->raise();
        return;
    }

    // Taken before the rectangle is moved, because the arrow has to keep pointing at the original
    // centre.
    const int centre = wanted.left() + wanted.width() / 2;
    const bool shrink = alarmsList->CanShrinkToScreen();
    // A list wider than the screen is cut to its width only if it can shrink; otherwise its
    // horizontal place is kept. Narrower lists are moved, which keeps their width.
    if (wanted.width() > available.width())
    {
        if (shrink)
        {
            wanted.setLeft(available.left());
            wanted.setRight(available.right());
        }
    }
    else if (wanted.left() < available.left())
        wanted.moveLeft(available.left());
    else if (wanted.right() > available.right())
        wanted.moveRight(available.right());
    // setTop leaves the bottom edge in place and so reduces the height. Moving the list down
    // instead would cover the indicator it belongs to.
    if (wanted.top() < available.top() && shrink)
        wanted.setTop(available.top());
    // Makes up for the sideways shift. With a screen spanning 0 to 1099, the list of 300 planned
    // at 849 moves to 800; the old centre 999 less the new centre 950 gives an arrow offset of 49.
    alarmsList->SetArrowOffset(centre - (wanted.left() + wanted.width() / 2));
    alarmsList->setGeometry(wanted);
    alarmsList->show();
    alarmsList->raise();
}

// Collects one search's answers, which may arrive in several batches, into a single model. The
// first batch creates the model, later ones add to it, and the last one or an empty one finishes
// the search by adding the typed text if nothing was found and sorting the view.
void NDCallWindow::ProcessSearchResults(NDRequestResponseContactSearch* results)
{
    if (results == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("Null searchResults"));
        return;
    }
    // Freed on every road: an answer of an older search would otherwise leak.
    const std::unique_ptr<NDRequestResponseContactSearch> owned(results);
    if (results->GetRequestId() != lastContactSearchRequestId)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("Mismatching SearchResult ID's between what was last "
                                            "sent and what is received now."));
        return;
    }
    NDContactsModel* previous = nullptr;
    if (results->IsFirstBatch())
    {
        // The old model is only set aside here, since the context still displays it until SetModel
        // below. Deleting it at this point would leave the view on a freed object.
        previous = inviteeSearchModel;
        inviteeSearchModel = new NDContactsModel(nullptr, ND_CONTACTS_MODEL_INVITEE_SEARCH);
    }
    // Reached by a later batch whose model has gone in the meantime; a first batch has just
    // created one.
    if (inviteeSearchModel == nullptr)
    {
        ND_LOG(ND_LOG_INFO,
               QStringLiteral("Search results ignored, inviteeSearchModel has been terminated."));
        return;
    }
    for (int i = 0; i < results->GetContactCount(); ++i)
    {
        NDContact* contact = results->GetContact(i);
        const int type = contact->GetEntityType();
        // Keeps member entries and the entity types 3, 4 and 5. The id check runs against the
        // whole model, so a contact repeated in a later batch is added once.
        if ((contact->IsMemberEntry() || type == 3 || type == 4 || type == 5) &&
            !inviteeSearchModel->HasContact(contact->GetEntityID()))
            inviteeSearchModel->AddContact(contact);
    }
    if (results->IsFirstBatch())
    {
        // The selection belongs to the previous results, so it is dropped before the model is
        // exchanged, and the invite button is reset with it as nobody is selected any more.
        inviteesContext->ClearSelection();
        inviteButton->SetClickable(false);
        inviteButton->SetText(NDTranslate("APP_STRINGS_UND_INVITE_BTN_TEXT"));
        inviteButton->repaint();
        inviteesContext->SetModel(inviteeSearchModel);
        // The context holds the new model now; the old one has no other user.
        delete previous;
        // The rows are drawn on the loop's next turn; a turn here would handle the next answers
        // (and anything else due, a call's end among them) inside this one.
        inviteesContext->RefreshView(false);
    }
    if (!results->IsLastBatch())
        inviteesContext->RefreshView(false);
    // An empty batch also counts as the end, even if it is not marked last, so the search field
    // does not keep animating when nothing more was delivered.
    if (results->IsLastBatch() || results->GetContactCount() == 0)
    {
        // Done before the refresh and the sort, so that the typed entry is shown like a found one.
        // The count covers all batches, so an empty last batch after earlier hits adds nothing.
        if (inviteeSearchModel->GetCount() == 0)
            AddTypedInvitee();
        inviteesContext->RefreshView(false);
        ui->inviteeSearchBar->AnimateSearchField(false);
        inviteesContext->SortView();
    }
}

// Offers the typed text itself as an invitee when the search found nobody.
void NDCallWindow::AddTypedInvitee()
{
    const QString typed = ui->inviteeSearchBar->text();
    // A single character is not taken as an invitee: "a" adds nothing, while "ab" does.
    if (typed.size() < 2 || inviteeSearchModel == nullptr)
        return;
    NDContact contact;
    contact.SetDisplayName(typed);
    contact.SetSpecialAttributes(1);
    // Type 3 is one of the types ProcessSearchResults accepts, so the typed entry is of a kind the
    // model also receives from a search.
    contact.SetEntityType(3);
    contact.SetMemberStatus(1);
    contact.SetMemberMode(1);
    inviteeSearchModel->AddContact(&contact);
}

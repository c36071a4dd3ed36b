// The commands of the call window's toolbars: button clicks, drop-down messages, the three mute
// commands, the button that shows a level answer, the raise-hand tool tip and the microphone
// slider's knob. A button's new state comes later, from the answers to what is sent here.

#include <QTimer>

#include "NDCallWindow.h"
#include "NDCallWindowState.h"
#include "NDCallWindowToolbarToggleShareDropDown.h"
#include "NDLog.h"
#include "NDRequestResponseConferenceLayout.h"
#include "NDRequestResponseQueryMicVolumeGain.h"
#include "NDRequestResponseSetVolumeOrMute.h"
#include "NDToolBarButton.h"
#include "NDToolBarButtonDropDownItemList.h"
#include "NDToolBarButtonDropDownSliderAndConfig.h"
#include "NDTranslate.h"
#include "ui_NDCallWindow.h"

namespace
{
// Share ids of the share list that are no window or screen.
constexpr unsigned int kShareIdCheckedSetChanged = 4294967293u;
// Stands in for the own id of a special share. ProcessListMessage puts that id in the message's
// checkedIds and passes this one to InvokeScreenAppShare.
constexpr unsigned int kShareIdPresentation = 4294967292u;
// The microphone volume an unmute restores when the slider was at the bottom.
constexpr int kMicrophoneUnmuteVolume = 32000;
// The waiting room's small video in the window's bottom-right corner.
constexpr QSize kWaitingRoomVideo{221, 161};
}  // namespace

// One request type carries both kinds of change: for the volume device types value is a level, for
// the mute types it is 1 to mute and 0 to unmute. The request passes to whoever receives
// SendRequest, who may delete it during the emit, so it must not be used afterwards. The same
// holds for the two senders below.
void NDCallWindow::SendVolumeOrMute(int deviceType, int value)
{
    auto* request = new NDRequestResponseSetVolumeOrMute;
    request->SetDeviceType(static_cast<NDRequestResponseSetVolumeOrMuteType>(deviceType));
    request->SetValue(value);
    emit SendRequest(request);
}

// Types 1 and 3 ask for the microphone's volume and energy, 2 and 4 for the speaker's.
// GetToolbarButtonFromQueryType maps the same numbers back to buttons, so a new type has to be
// added in both places.
void NDCallWindow::SendLevelQuery(int queryType)
{
    auto* query = new NDRequestResponseQueryMicVolumeGain;
    query->SetQueryType(queryType);
    emit SendRequest(query);
}

// Of the operations sent from here only 2 carries a real participantLimit; 0, 1 and 3 go out with
// -1.
void NDCallWindow::SendLayoutRequest(int operation, int participantLimit)
{
    auto* layout = new NDRequestResponseConferenceLayout;
    layout->SetLayoutOperation(operation);
    layout->SetParticipantLimit(participantLimit);
    emit SendRequest(layout);
}

// Null when there is no floating toolbar, when it lacks the button, or when the button's drop-down
// is of another class, because qobject_cast then gives null. Callers have to test the result.
NDToolBarButtonDropDownSliderAndConfig* NDCallWindow::GetSliderDropDown(uint buttonId) const
{
    if (!floatingToolbar)
        return nullptr;
    NDToolBarButton* button = floatingToolbar->GetButton(buttonId);
    return button != nullptr
               ? qobject_cast<NDToolBarButtonDropDownSliderAndConfig*>(button->GetDropDown())
               : nullptr;
}

void NDCallWindow::OnButtonClicked(uint buttonId, uint stateId)
{
    NDLogUserAction(
        __FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
        QStringLiteral("User button clicked = %1 and state = %2").arg(buttonId).arg(stateId));
    // Taken once before the switch, so that the steps before and after a pane or full-screen
    // change act on the same answer.
    const bool inWaitingRoom = lectureMode && waitingRoom;
    // In the window's own coordinates: a window of 1000 x 700 gives a rectangle at 779, 539 of 221
    // x 161, flush with the right and bottom edges.
    const QRect waitingRoomRect(width() - kWaitingRoomVideo.width(),
                                height() - kWaitingRoomVideo.height(), kWaitingRoomVideo.width(),
                                kWaitingRoomVideo.height());
    switch (buttonId)
    {
        case 0:
            if (inWaitingRoom)
            {
                ResizeVideoWindow(QStringLiteral("ND_TB_CALL_WINDOW_BTN_PARTICIPANTS"),
                                  waitingRoomRect);
                // Qt returns early from hide() when a widget is already marked as explicitly
                // hidden. With the hidden mark cleared first, hide() does its full work whatever
                // state the video content was in.
                ui->VideoContent->setAttribute(Qt::WA_WState_ExplicitShowHide, true);
                ui->VideoContent->setAttribute(Qt::WA_WState_Hidden, false);
                ui->VideoContent->hide();
            }
            if (stateId != 0)
                HideParticipants(false);
            else
                ShowParticipants();
            // Runs once the event loop comes round, after this handler has returned, so the video
            // content stays hidden while the participants pane changes. With this as the context
            // object, the call is dropped if the window is destroyed first.
            if (inWaitingRoom)
                QTimer::singleShot(0, this, &NDCallWindow::ShowVideoContentInWaitingRoom);
            break;
        case 1:
            if (stateId == 2)
                ShowChatPane();
            else
                HideChatPane(false);
            break;
        case 2:
            // Preferred speaker (operation 0) in state 4, the grid (1) in state 5.
            SendLayoutRequest(stateId == 5 ? 1 : 0, -1);
            break;
        case 3:
            // State 6 leaves full screen; any other state enters it.
            ActivateFullScreen(stateId != 6);
            if (inWaitingRoom)
            {
                ResizeVideoWindow(QStringLiteral("ND_TB_CALL_WINDOW_BTN_FULLSCREEN"),
                                  waitingRoomRect);
                // The counterpart of the forced hide in case 0: without the explicit mark Qt does
                // not take its early return, so show() does its full work even for a widget that
                // already counts as shown.
                ui->VideoContent->setAttribute(Qt::WA_WState_ExplicitShowHide, false);
                ui->VideoContent->setAttribute(Qt::WA_WState_Hidden, false);
                ui->VideoContent->show();
            }
            break;
        case 4:
        case 5:
            // These two buttons only open or close their list. The row chosen there arrives later
            // through OnSendDropDownMessage and ends in ProcessListMessage.
            if (floatingToolbar)
                if (NDToolBarButton* button = floatingToolbar->GetButton(buttonId))
                    button->ToggleDropDown(true);
            break;
        case 6:
            SetPreviewMode(stateId);
            break;
        case 7:
            SetVolumeButtonMute(stateId == 15);
            break;
        case 8:
            // States 17 and 19 ask for a mute and any other state for an unmute. 19 belongs to the
            // pair 19 and 20, in which the server holds the mute; for the camera below that pair
            // is 23 and 24.
            SetMicButtonMute(stateId == 17 || stateId == 19);
            break;
        case 9:
            SetCameraButtonMute(stateId == 21 || stateId == 23);
            break;
        case 10:
            emit ConfigurationWindowRequested();
            if (floatingToolbar && floatingToolbar->IsShown())
                floatingToolbar->HideToolbar(false);
            break;
        case 11:
            EndConference(true);
            break;
        case 12:
            SendLectureRequest(stateId != 28);
            UpdateRaiseHandTip(stateId);
            if (floatingToolbar)
                floatingToolbar->raise();
            break;
        case 13:
            // In the waiting room the lecture bar stays up. Elsewhere the bar is hidden and the
            // choice is also recorded in callWindowState.
            if (!lectureStatusToolbar || !lectureStatusToolbar->isVisible())
                break;
            if (inWaitingRoom)
            {
                ND_LOG(ND_LOG_DEBUG,
                       QStringLiteral("Do no hide Lecture status toolbar iin a waiting room"));
                break;
            }
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("Lecture status toolbar is visible so hiding"));
            lectureStatusToolbar->HideToolbar(false);
            callWindowState->SetShowLectureStatus(false);
            break;
        default:
            break;
    }
}

// Uses the same button ids and state numbers as OnButtonClicked for the buttons handled here, so a
// renumbering must change both. Unlike there, opening the configuration leaves the floating
// toolbar as it is.
void NDCallWindow::OnShareToolbarButtonClicked(uint buttonId, uint stateId)
{
    switch (buttonId)
    {
        case 4:
            if (screenShareToolbar)
                if (NDToolBarButton* button = screenShareToolbar->GetButton(4))
                    button->ToggleDropDown(true);
            break;
        case 7:
            SetVolumeButtonMute(stateId == 15);
            break;
        case 8:
            SetMicButtonMute(stateId == 17 || stateId == 19);
            break;
        case 9:
            SetCameraButtonMute(stateId == 21 || stateId == 23);
            break;
        case 10:
            emit ConfigurationWindowRequested();
            break;
        case 11:
            EndConference(true);
            break;
        default:
            break;
    }
}

void NDCallWindow::OnScreenShareToolbarClosedByUser()
{
    NDLogUserAction(
        __FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
        QStringLiteral("Screen sharing toolbar closed by user (clicked on caption close button)"));
    // Closing the toolbar by its caption ends the call, not just the share, exactly as button 11
    // does.
    EndConference(true);
}

// The message is taken by value because ProcessListMessage may append to its checkedIds; the
// sender's own message stays as it was.
void NDCallWindow::OnSendDropDownMessage(NDToolBarButtonMessage message)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("OnSendDropDownMessage called"));
    switch (message.type)
    {
        case ND_TB_MSG_OPEN_CONFIGURATION:
            emit ConfigurationWindowRequested();
            break;
        case ND_TB_MSG_SET_SPEAKER_VOLUME:
            SendVolumeOrMute(ND_VOLUME_OR_MUTE_SPEAKER_VOLUME, message.value);
            break;
        case ND_TB_MSG_SET_MIC_VOLUME:
            SendVolumeOrMute(ND_VOLUME_OR_MUTE_MICROPHONE_VOLUME, message.value);
            // Each slider move sends two requests, the volume first. A value of 0 sends volume 0
            // and then mute 1; a value of 12000 sends volume 12000 and then mute 0, so dragging
            // the slider up from the bottom also unmutes.
            SendVolumeOrMute(ND_VOLUME_OR_MUTE_MICROPHONE_MUTE, message.value == 0 ? 1 : 0);
            break;
        case ND_TB_MSG_QUERY_MIC_VOLUME:
            SendLevelQuery(1);
            emit UpdateAutoAdjustMicrophoneLevel();
            break;
        case ND_TB_MSG_QUERY_MIC_ENERGY:
            SendLevelQuery(3);
            break;
        case ND_TB_MSG_QUERY_SPEAKER_VOLUME:
            SendLevelQuery(2);
            break;
        case ND_TB_MSG_QUERY_SPEAKER_ENERGY:
            SendLevelQuery(4);
            break;
        case ND_TB_MSG_LIST_SELECTION:
            ProcessListMessage(message);
            break;
        default:
            break;
    }
}

void NDCallWindow::ProcessListMessage(NDToolBarButtonMessage& message)
{
    switch (message.buttonId)
    {
        case 4:
        {
            // A message without an item is about the set of checked rows, not one chosen row; the
            // ids are then read from the message itself.
            unsigned int shareId = kShareIdCheckedSetChanged;
            if (message.item != nullptr)
            {
                shareId = message.item->data(Qt::UserRole).toUInt();
                if (IsThisSpecialShare(shareId))
                {
                    message.checkedIds.append(static_cast<int>(shareId));
                    shareId = kShareIdPresentation;
                }
            }
            // The message lives in the frame of OnSendDropDownMessage, so this pointer is valid
            // only during the call and must not be kept.
            InvokeScreenAppShare(shareId, false, &message);
            break;
        }
        case 5:
        {
            NDToolBarButton* button = floatingToolbar ? floatingToolbar->GetButton(5) : nullptr;
            auto* list =
                button != nullptr
                    ? qobject_cast<NDCallWindowToolbarToggleShareDropDown*>(button->GetDropDown())
                    : nullptr;
            if (list == nullptr || list->GetListWidget() == nullptr)
                break;
            // The last row is "Stop Viewing Share".
            if (message.value + 1 == list->GetListWidget()->count())
                ViewRemoteShare(QString());
            else
                ViewRemoteShare(GetSharingParticipantNameForRow(message.value));
            break;
        }
        case 2:
        {
            // Row 0 has its own operation and is not looked up in the layout table.
            if (message.value == 0)
            {
                SendLayoutRequest(3, -1);
                break;
            }
            const int limit = callWindowState->layoutTable.GetLimitForRow(message.value);
            // Such a row sends nothing and the layout stays as it is. A limit of 9, for example,
            // goes out as operation 2 with 9.
            if (limit > 999)
                break;
            SendLayoutRequest(2, limit);
            break;
        }
        default:
            break;
    }
}

void NDCallWindow::SetVolumeButtonMute(bool mute)
{
    SendVolumeOrMute(ND_VOLUME_OR_MUTE_SPEAKER_MUTE, mute ? 1 : 0);
    ND_LOG(ND_LOG_DEBUG, mute ? QStringLiteral("WE are trying to mute spkr")
                              : QStringLiteral("WE are trying to unmute spkr"));
    // Set at once, without waiting for the answer and without the check for a server-held mute
    // that the microphone and camera have.
    speakerMuted = mute;
}

// Unmuting with the slider at 0 sends volume 32000, moves the slider there and then sends mute 0;
// with the slider at 500 only the mute request goes out. Without a floating toolbar the level is
// not looked at.
void NDCallWindow::SetMicButtonMute(bool mute)
{
    if (floatingToolbar && !mute)
    {
        // Unmuting into silence would look like the unmute failed.
        NDToolBarButtonDropDownSliderAndConfig* slider = GetSliderDropDown(8);
        if (slider != nullptr && slider->GetLevel() <= 0)
        {
            SendVolumeOrMute(ND_VOLUME_OR_MUTE_MICROPHONE_VOLUME, kMicrophoneUnmuteVolume);
            slider->SetLevel(kMicrophoneUnmuteVolume);
        }
    }
    // While the server holds the mute the user's own choice, shown on the strip, stays.
    NDToolBarButtonState record;
    // Without a record for the button microphoneMuted also stays unchanged. The request at the end
    // is sent in every case.
    if (GetButtonState(8, record) && record.state != 19 && record.state != 20)
    {
        ND_LOG(ND_LOG_DEBUG, mute ? QStringLiteral("WE are trying to mute")
                                  : QStringLiteral("WE are trying to unmute"));
        microphoneMuted = mute;
    }
    SendVolumeOrMute(ND_VOLUME_OR_MUTE_MICROPHONE_MUTE, mute ? 1 : 0);
}

// Follows SetMicButtonMute without the level step: cameraMuted changes only outside states 23 and
// 24, but the request is always sent.
void NDCallWindow::SetCameraButtonMute(bool mute)
{
    NDToolBarButtonState record;
    if (GetButtonState(9, record) && record.state != 23 && record.state != 24)
    {
        ND_LOG(ND_LOG_DEBUG, mute ? QStringLiteral("WE are trying to mute camera")
                                  : QStringLiteral("WE are trying to unmute camera"));
        cameraMuted = mute;
    }
    SendVolumeOrMute(ND_VOLUME_OR_MUTE_CAMERA_MUTE, mute ? 1 : 0);
}

void NDCallWindow::UpdateRaiseHandTip(uint state)
{
    // The record is read, changed and written back whole, so its other fields survive. A state
    // other than 27 or 28 writes it back unchanged.
    NDToolBarButtonState record;
    if (!GetButtonState(12, record))
        return;
    if (state == 27)
    {
        record.state = 27;
        record.toolTip = NDTranslate("APP_STRINGS_UND_CALL_TB_TIP_LECTURE_UNRAISE_HAND");
    }
    else if (state == 28)
    {
        record.state = 28;
        record.toolTip = NDTranslate("APP_STRINGS_UND_CALL_TB_TIP_LECTURE_RAISE_HAND");
    }
    SetButtonState(12, record);
}

void NDCallWindow::OnUpdateAutoAdjustMicrophoneLevel()
{
    NDToolBarButtonDropDownSliderAndConfig* slider = GetSliderDropDown(8);
    if (slider == nullptr)
        return;
    ND_LOG(
        ND_LOG_DEBUG,
        QStringLiteral("Is floating toolbar Mic Volume slider button visible(1=true.0=false)--> %1")
            .arg(autoAdjustMicrophoneLevel ? 0 : 1));
    // The knob is hidden while the level is adjusted automatically, and the value logged above is
    // the knob's visibility: 0 when automatic adjustment is on.
    slider->SetKnobVisible(!autoAdjustMicrophoneLevel);
}

// Finds the button whose drop-down a level answer belongs to: 8 for the microphone, 7 for the
// speaker. Null means no toolbar, no query, an unknown type or possibly no such button, so callers
// must test for it.
NDToolBarButton* NDCallWindow::GetToolbarButtonFromQueryType(
    NDRequestResponseQueryMicVolumeGain* query)
{
    if (!floatingToolbar)
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("NULL Floating Toolbar"));
        return nullptr;
    }
    if (query == nullptr)
        return nullptr;
    switch (query->GetQueryType())
    {
        case 1:
        case 3:
            return floatingToolbar->GetButton(8);
        case 2:
        case 4:
            return floatingToolbar->GetButton(7);
        default:
            return nullptr;
    }
}

// The call window's texts, stored bounds and status indicators.

#include <QFont>
#include <QLabel>
#include <QRect>
#include <QTimer>
#include <array>

#include "NDAttendeesModel.h"
#include "NDCallWindow.h"
#include "NDCallWindowAlarmsListWidget.h"
#include "NDCallWindowButtons.h"
#include "NDCallWindowState.h"
#include "NDCallWindowWidget.h"
#include "NDChatTextWidget.h"
#include "NDImageButton.h"
#include "NDLog.h"
#include "NDPopoverButton.h"
#include "NDRequestResponseAlarmReporting.h"
#include "NDSearchBarControl.h"
#include "NDSettings.h"
#include "NDToolBarButton.h"
#include "NDTranslate.h"
#include "ui_NDCallWindow.h"

namespace
{
// Keeps the call window's texts and indicators in step with the language, the alarms and the
// lecture. LocalizeUI puts translated tool tips into the button records first and then rebuilds
// the toolbars that are filled from them. An alarm update goes either to the status bar's
// indicator or to a large one over a full-screen window. For the lecture, UpdateLectureStatusText
// turns the status button's state into words and may start one of two toasts; the first one's
// timeout brings back the state held in lastLectureState, the second one's leaves lecture mode.
struct CallWindowToolTipKey
{
    uint buttonId;
    // The key and not the text: it is looked up anew on each LocalizeUI run, so the table can stay
    // constant while the language changes.
    const char* key;
};

// The order the tool tips are translated in.
constexpr std::array<CallWindowToolTipKey, 13> kCallWindowToolTipKeys{{
    {0, "APP_STRINGS_UND_CALL_TB_TIP_ATTENDEES"},
    {2, "APP_STRINGS_UND_CALL_TB_TIP_LAYOUT"},
    {3, "APP_STRINGS_UND_CALL_TB_TIP_FULLSCREEN"},
    {5, "APP_STRINGS_UND_CALL_TB_TIP_SHARE_TOGGLE"},
    {4, "APP_STRINGS_UND_CALL_TB_TIP_SHARE"},
    {6, "APP_STRINGS_UND_CALL_TB_TIP_PREVIEW"},
    {7, "APP_STRINGS_UND_CALL_TB_TIP_VOLUME"},
    {8, "APP_STRINGS_UND_CALL_TB_TIP_MIC"},
    {9, "APP_STRINGS_UND_CALL_TB_TIP_CAMERA"},
    {10, "APP_STRINGS_UND_CALL_TB_TIP_CONFIGURATION"},
    {11, "APP_STRINGS_UND_CALL_TB_TIP_END_CONF"},
    {20000, "APP_STRINGS_UND_CLICK_TOGGLE_CONFERENCE_TIME_CLOCK"},
    {1, "APP_STRINGS_UND_CALL_SHOW_GROUP_CHAT"},
}};

// Point of the large alarm indicator, from the window's bottom-right corner.
constexpr int kCallWindowLargeAlarmRight = 170;
// Together with the right distance this places the indicator's top-left corner: in a window of
// 1920 x 1080 it lands at (1750, 1040).
constexpr int kCallWindowLargeAlarmBottom = 40;
constexpr int kCallWindowAlarmBlinks = 7;

// The lecture status button's states.
constexpr uint kLectureAllowedToSpeak = 30;
// A passing state: UpdateLectureStatusText does not store it in lastLectureState, so the state
// before it can return when its toast ends.
constexpr uint kLecturePresenterChanged = 31;
constexpr uint kLectureStopped = 32;
constexpr uint kLectureListening = 33;
constexpr uint kLectureWaitingForPresenter = 34;
constexpr uint kLecturePresenting = 35;

// The size is in pixels, so it does not follow the screen's DPI as a point size would. Qt
// substitutes another family where this one is not installed.
QFont CallWindowLectureStatusFont()
{
    QFont font(QStringLiteral("Avenir"));
    font.setPixelSize(15);
    // The lightest weight (0 on the old 0-99 scale).
    font.setWeight(QFont::Thin);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}
}  // namespace

void NDCallWindow::SaveWindowBounds()
{
    // The object name is the settings group the bounds are written under, so a window without a
    // name has nowhere to store them.
    if (!saveWindowBounds || objectName().isEmpty())
        return;
    // A share may have moved the window; the rectangle it had before is the one to keep.
    const QSharedPointer<QRect> saved = callWindowState->GetPreviousGeometry();
    // The condition covers both the pointer and the rectangle: with no saved rectangle, or one
    // whose width and height are both 0, the current geometry is stored.
    const QRect bounds = saved && !saved->isNull() ? *saved : geometry();
    ND_LOG(ND_LOG_INFO, QStringLiteral("Window ") + objectName() + QStringLiteral(" - X:") +
                            QString::number(bounds.x()) + QStringLiteral(" - Y:") +
                            QString::number(bounds.y()) + QStringLiteral(" - W:") +
                            QString::number(bounds.width()) + QStringLiteral(" - H:") +
                            QString::number(bounds.height()));
    NDSettingsWrite(objectName(), QStringLiteral("bounds"), bounds);
}

// Runs retranslateUi first, because it resets the texts that come from the form; the lines after
// it then replace those that are set in code. Calling it last would undo them.
void NDCallWindow::LocalizeUI()
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("Localizing: Language changed!"));
    ui->retranslateUi(this);
    for (const CallWindowToolTipKey& entry : kCallWindowToolTipKeys)
    {
        // Filled by GetButtonState and written back with only the tool tip changed, so the
        // button's other settings survive. A button without a record is skipped and the loop goes
        // on.
        NDToolBarButtonState record;
        if (!GetButtonState(entry.buttonId, record))
        {
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("@@@@@@ FAIL"));
            continue;
        }
        record.toolTip = NDTranslate(entry.key);
        SetButtonState(entry.buttonId, record);
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("@@@@@@@ SUCCESS"));
    }
    // retranslateUi can put the form's own title on the window; this brings back the current one.
    setWindowTitle(windowTitleText);
    // The buttons' pictures and tool tips are set when a toolbar is filled.
    if (floatingToolbar)
        CreateFloatingToolbar();
    if (lectureStatusToolbar)
        CreateLectureStatusToolbar();

    alarmIndicator->SetToolTipText(NDTranslate("APP_STRINGS_UND_CALL_CLICK_FOR_ACTIVE_ALARMS"));
    recordingIndicator->SetToolTipText(NDTranslate("APP_STRINGS_MWBT_CONFERENCE_RECORDING"));
    secureIndicator->SetToolTipText(NDTranslate("APP_STRINGS_CASWST_USING_SECURE_CONNECTION"));
    webcastingIndicator->SetToolTipText(NDTranslate("APP_STRINGS_MWBT_CONFERENCE_WEBCASTING"));

    ui->groupChatLabel->setText(NDTranslate("APP_STRINGS_UND_GROUP_CHAT"));
    // The number is glued to the translated text without a separator, and it is the count at this
    // moment; a later change of the count needs the label written again.
    ui->AttendeesLabel->setText(NDTranslate("APP_STRINGS_ROOMDETAILS_PARTICIPANTS_IN_ROOM") +
                                QString::number(participantsModel->GetCount()));

    ui->ChatBox->SetPromptText(NDTranslate("APP_STRINGS_UND_CALL_CHAT_SAY_SOMETHING"));
    const QString participantsSearch = NDTranslate("APP_STRINGS_UND_SEARCH_FOR_PARTICIPANTS");
    ui->attendeeSearchBar->SetPlaceholderText(participantsSearch);
    ui->attendeeSearchBar->setToolTip(participantsSearch);
    const QString contactsSearch = NDTranslate("APP_STRINGS_UND_SEARCH_FOR_CONTACTS");
    ui->inviteeSearchBar->SetPlaceholderText(contactsSearch);
    ui->inviteeSearchBar->setToolTip(contactsSearch);
    ui->DTMFButton->setToolTip(NDTranslate("APP_STRINGS_UND_CALL_DTMF"));
    ui->emailButton->setToolTip(NDTranslate("APP_STRINGS_UND_EMAIL_INVITE_TO_THIS_CONF"));
    ui->InviteButton->setToolTip(NDTranslate("APP_STRINGS_UND_INVITE_OTHERS_TO_THIS_CONF"));
    inviteButton->SetText(NDTranslate("APP_STRINGS_UND_INVITE_BTN_TEXT"));
}

// Takes the highest level among the reported alarms: 0 takes the indicator down, 2 shows red and
// any other level orange. A null update is logged and changes nothing. The update object is read
// here but not deleted.
void NDCallWindow::ProcessIncomingAlarmUpdate(NDRequestResponseAlarmReporting* alarms)
{
    if (alarms == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("Null alarmUpdate object"));
        return;
    }
    const int level = NDRequestResponseAlarmReporting::GetHighestLevel(alarms->GetAlarms());
    // Asked once, so that the whole update works on the same indicator.
    const bool full = IsFullScreen();
    if (level == 0)
    {
        if (!orangeAlarmOn && !redAlarmOn)
            return;
        if (!full)
            alarmIndicator->hide();
        else if (largeAlarmIndicator != nullptr)
        {
            largeAlarmIndicator->hide();
            // The pointer has to become null with the delete, since the next update deletes
            // whatever it holds; deleting null does nothing.
            delete largeAlarmIndicator;
            largeAlarmIndicator = nullptr;
        }
        orangeAlarmOn = false;
        redAlarmOn = false;
        return;
    }

    const bool red = level == 2;
    if (!full)
    {
        alarmIndicator->SetImage(red ? QStringLiteral(":images/call_icon_alarm_red.png")
                                     : QStringLiteral(":images/call_icon_alarm_orange.png"));
        alarmIndicator->show();
        alarmIndicator->Blink(kCallWindowAlarmBlinks);
    }
    else
    {
        // A second update replaces the large indicator; keeping the old one would leave it on
        // the screen with nothing able to remove it.
        delete largeAlarmIndicator;
        largeAlarmIndicator = new NDCallWindowWidget(
            red ? QStringLiteral(":images/call_icon_alarm_red_large.png")
                : QStringLiteral(":images/call_icon_alarm_orange_large.png"),
            NDTranslate("APP_STRINGS_UND_CALL_CLICK_FOR_ACTIVE_ALARMS"), nullptr, 400, false);
        largeAlarmIndicator->show();
        largeAlarmIndicator->raise();
        // The corner is turned into screen coordinates, which is what move() expects of a widget
        // that is a window of its own.
        largeAlarmIndicator->move(mapToGlobal(
            QPoint(width() - kCallWindowLargeAlarmRight, height() - kCallWindowLargeAlarmBottom)));
        largeAlarmIndicator->Blink(kCallWindowAlarmBlinks);
        // Each large indicator is a new object and needs its own connection; Qt drops the old one
        // together with the deleted widget.
        connect(largeAlarmIndicator, &NDCallWindowWidget::Clicked, this,
                &NDCallWindow::OnAlarmWidgetClick);
    }
    if (red)
        redAlarmOn = true;
    else
        orangeAlarmOn = true;
    // The indicator shows the highest level only, while the pop-up list gets all alarms of the
    // update.
    alarmsList->SetAlarms(alarms->GetAlarms());
}

// Forgets security, recording, webcasting and alarms together; the flags go down whether or not
// the window was in full screen.
void NDCallWindow::ClearStatusIndicators()
{
    // The full-screen copies go; the status bar's own indicators stay as they are.
    ToggleFullScreenSecured(false);
    ToggleFullScreenRecording(false);
    ToggleFullScreenWebcasting(false);
    ToggleFullScreenAlarm(false);
    secureOn = false;
    recordingOn = false;
    webcastingOn = false;
    orangeAlarmOn = false;
    redAlarmOn = false;
}

// Ends the toast about a changed presenter. If state 33 was remembered before state 31 came, the
// record goes back to 33 and the button shows the listening text again.
void NDCallWindow::OnToastTimeout()
{
    if (!lectureStatusToolbar)
        return;
    NDToolBarButtonState record;
    if (lastLectureState >= 0 && GetButtonState(NDCallWindowButton::kLectureStatus, record))
    {
        record.state = uint(lastLectureState);
        SetButtonState(NDCallWindowButton::kLectureStatus, record);
    }
    // Has to follow SetButtonState, because it reads the state from the stored record and not from
    // the local one.
    UpdateLectureStatusText();
    // Hiding builds the toolbar anew; the new one is placed and shown.
    lectureStatusToolbar->HideToolbar(false);
    // Tested again and read from the member, since the hide above may have replaced the toolbar; a
    // pointer kept from before could be stale.
    if (lectureStatusToolbar)
        lectureStatusToolbar->move(GetLectureStatusToolbarRect().topLeft());
    ShowLectureStatusToolbar(true, 5);
    callWindowState->SetShowLectureStatus(true);
}

// Ends the toast that says the lecture is over. Lecture mode is switched off before the toolbar is
// built, because the new toolbar is filled for the mode then in force.
void NDCallWindow::OnToast2Timeout()
{
    if (floatingToolbar)
        floatingToolbar->HideToolbar(false);
    if (lectureStatusToolbar)
        lectureStatusToolbar->HideToolbar(false);
    SetLectureMode(false);
    // The toolbar of a call without lecture: the chat button is back, the raised hand gone.
    CreateFloatingToolbar();
    PlaceAndShowFloatingToolbar(5);
}

void NDCallWindow::OnRotationTimeout()
{
    // Stopped by hand, so the slot runs once per rotation even if the timer repeats.
    rotationTimer.stop();
    emit RotateIconBack();
    rotationBusyTimer.stop();
    ui->LockRoomButton->setEnabled(true);
}

// Creates the timer on first use, as a child of the window, and connects it only then; connecting
// on every call would run the slot several times per timeout. For the same reason a later call
// with another slot has no effect: each timer belongs to one slot.
void NDCallWindow::StartLectureToast(QPointer<QTimer>& timer, int interval,
                                     void (NDCallWindow::*slot)())
{
    // One timer per toast, restarted: a second toast before the first ended shows its full time.
    if (!timer)
    {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, slot);
    }
    // The interval is in milliseconds and starts over on each call: with 5000, a second toast
    // after 3000 ends 8000 after the first began.
    timer->start(interval);
}

// Does nothing unless the lecture toolbar, the button's record and the button itself all exist.
// The state is taken from the record, so callers store it there first.
void NDCallWindow::UpdateLectureStatusText()
{
    NDToolBarButtonState record;
    if (!lectureStatusToolbar || !GetButtonState(NDCallWindowButton::kLectureStatus, record))
        return;
    NDToolBarButton* button = lectureStatusToolbar->GetButton(NDCallWindowButton::kLectureStatus);
    if (button == nullptr)
        return;
    switch (record.state)
    {
        case kLectureAllowedToSpeak:
            // Set once the end of the lecture has been announced; from then on the other
            // announcements leave the text alone. The break leaves only the switch, so colour,
            // font and description below are still applied.
            if (lectureToastSuppressed)
                break;
            button->SetText(NDTranslate("APP_STRINGS_UND_MICROPHONE_UNMUTED"));
            lastLectureState = int(record.state);
            break;
        case kLecturePresenterChanged:
            if (lectureToastSuppressed)
                break;
            button->SetText(NDTranslate("APP_STRINGS_UND_CONF_PRESENTER_HAS_CHANGED"));
            StartLectureToast(toastTimer, intervals.lectureToast, &NDCallWindow::OnToastTimeout);
            break;
        case kLectureListening:
            // Not held back by the suppression flag, and the text depends on waitingRoom: the same
            // state reads as waiting for the presenter or as presenter mode.
            button->SetText(waitingRoom ? NDTranslate("APP_STRINGS_UND_CONF_WAITING_PRESENTER")
                                        : NDTranslate("APP_STRINGS_UND_CONF_PRESENTER_MODE"));
            // Remembered as a state to return to; only this one and the permission to speak are.
            lastLectureState = int(record.state);
            break;
        case kLectureWaitingForPresenter:
            if (lectureToastSuppressed)
                break;
            button->SetText(NDTranslate("APP_STRINGS_UND_CONF_WAITING_PRESENTER"));
            break;
        case kLectureStopped:
        case kLecturePresenting:
            if (lectureToastSuppressed)
                break;
            button->SetText(NDTranslate("APP_STRINGS_UND_CONF_NO_LONGER_IN_PRESENTER_MODE"));
            StartLectureToast(toast2Timer, intervals.lectureToast2, &NDCallWindow::OnToast2Timeout);
            // Set after the toast has started, so a repeated stopped or presenting state neither
            // restarts the timer nor puts off the end of lecture mode.
            lectureToastSuppressed = true;
            break;
        default:
            break;
    }
    button->SetTextColor(QStringLiteral("#535353"));
    button->setFont(CallWindowLectureStatusFont());
    // The toast says that the presenter changed, not to whom; a screen reader reads who.
    button->setAccessibleDescription(lecturePresenterName);
    SetButtonState(NDCallWindowButton::kLectureStatus, record);
}

// Brings the self-view button in line with whether picture in picture is allowed. The toolbar or
// its button may be missing; the fallback below works on the stored record and runs all the same.
void NDCallWindow::UpdateSelfViewButton()
{
    const bool pip = IsPipEnabled();
    if (floatingToolbar)
        if (NDToolBarButton* preview = floatingToolbar->GetButton(6))
            preview->EnableState(pip, 13);
    NDToolBarButtonState record;
    // A picture in picture no longer allowed falls back to the docked self view.
    if (GetButtonState(6, record) && record.state == 13 && !pip)
        SetPreviewMode(12);
}

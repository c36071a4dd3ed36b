/*
 * Runs the call window: wires its panes, timers and indicators, follows a conference from forming
 * to active to ended, and cleans up after it. The constructor builds what lasts as long as the
 * window, Initialize resets what belongs to one call, and SetActiveConference makes the toolbars
 * and sends the first requests. EndConference sends the leave request and, when it is to close the
 * window, goes on to OnConferenceEndedInvoluntarily. Requests leave through the SendRequest
 * signal. The toolbars are top-level windows that come and go, so their pointers are tested before
 * use; an application-wide event filter shows, hides and places them.
 */
#include "NDCallWindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFont>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QShowEvent>
#include <QWindow>
#include <atomic>
#include <utility>

#include "NDAttendeesModel.h"
#include "NDBrandedText.h"
#include "NDCallWindowAlarmsListWidget.h"
#include "NDCallWindowState.h"
#include "NDCallWindowWidget.h"
#include "NDContactsModel.h"
#include "NDControlsListViewAttendeesContext.h"
#include "NDCustomizationManager.h"
#include "NDFloatingToolbar.h"
#include "NDInviteesContext.h"
#include "NDLog.h"
#include "NDMessageBox.h"
#include "NDMuteStatusToolbar.h"
#include "NDPopoverButton.h"
#include "NDRequestResponseConferenceLayout.h"
#include "NDRequestResponseConferenceStartStatus.h"
#include "NDRequestResponseGetAttendeesList.h"
#include "NDRequestResponseLeaveConference.h"
#include "NDRequestResponseLecture.h"
#include "NDRequestResponseResizeVideo.h"
#include "NDSettings.h"
#include "NDToolBarButton.h"
#include "NDTranslate.h"
#include "ui_NDCallWindow.h"

namespace
{
// Read once per process by the first window; never cleared.
std::atomic<bool> callWindowUnityDesktop{false};
std::atomic<bool> callWindowDesktopRead{false};

// The exchange returns the former value: the first caller gets false and reads the environment,
// every later one gets true and returns. The variable is compared as a whole, ignoring case, so
// "UNITY" counts too.
void ReadCallWindowDesktopName()
{
    if (callWindowDesktopRead.exchange(true))
        return;
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    if (desktop.compare(QStringLiteral("Unity"), Qt::CaseInsensitive) == 0)
        callWindowUnityDesktop = true;
}

// The size is in pixels, so unlike a point size it does not follow the screen's DPI. Where the
// family is not installed, Qt substitutes another one and keeps the other attributes.
QFont CallWindowLabelFont()
{
    QFont font(QStringLiteral("Avenir"));
    font.setPixelSize(12);
    // The lightest weight (0 on the old 0-99 scale).
    font.setWeight(QFont::Thin);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// The sub-window flag value the client library's renderer expects of its target.
constexpr Qt::WindowFlags kVideoContentWindowFlags = Qt::WindowFlags(18);
}  // namespace

// Order matters in here: setupUi creates the widgets that everything below uses, each model exists
// before the context that shows it, and the application's event filter comes late because it reads
// those widgets. No toolbar is made yet; that waits until a conference is active.
NDCallWindow::NDCallWindow(QWidget* parent, NDWindowOwner* controller)
    : NDControlledWindowWidget(parent, controller), ui(new Ui::NDCallWindow)
{
    ui->setupUi(this);
    ReadCallWindowDesktopName();
    callWindowState = QSharedPointer<NDCallWindowState>::create(this);

    inviteeModel = new NDContactsModel(this, ContactsModelMode(3));
    inviteesContext = new NDInviteesContext(ui->InviteeList);
    inviteesContext->SetModel(inviteeModel);

    // Children of the window by name, so they stop and go with it.
    const std::pair<QTimer*, const char*> namedTimers[] = {
        {&resizeVideoTimer, "resizeVideoTimer"},
        {&joinFailureTimer, "joinFailureTimer"},
        {&delayedResizeTimer, "delayedResizeTimer"},
        {&activeSpeakersTimer, "activeSpeakersTimer"},
        {&topWindowMonitorTimer, "topWindowMonitorTimer"},
        {&moveWindowTimer, "moveWindowTimer"},
        {&checkAecAndGainTimer, "checkAecAndGainTimer"},
        {&displayRequiredTimer, "displayRequiredTimer"},
        {&rotationTimer, "rotationTimer"},
        {&rotationBusyTimer, "rotationBusyTimer"},
        {&showFloatingToolbarTimer, "showFloatingToolbarTimer"},
        {&showParticipantsTimer, "showParticipantsTimer"},
        {&activationToolbarTimer, "activationToolbarTimer"},
    };
    for (const auto& [timer, name] : namedTimers)
    {
        timer->setObjectName(QString::fromLatin1(name));
        // The timers are members, not heap objects, yet may have a parent: members are destroyed
        // before the QWidget base, and each takes itself off the parent's list then, so the base
        // does not delete them a second time.
        timer->setParent(this);
    }
    showFloatingToolbarTimer.setSingleShot(true);
    showParticipantsTimer.setSingleShot(true);
    activationToolbarTimer.setSingleShot(true);
    connect(&showFloatingToolbarTimer, &QTimer::timeout, this,
            &NDCallWindow::OnShowFloatingToolbar);
    connect(&showParticipantsTimer, &QTimer::timeout, this, &NDCallWindow::OnShowParticipants);
    // Leads to the same slot as showFloatingToolbarTimer but is a timer of its own, so an
    // activation of the application does not restart the wait that runs after the start of a
    // conference.
    connect(&activationToolbarTimer, &QTimer::timeout, this, &NDCallWindow::OnShowFloatingToolbar);
    joinFailureTimer.setSingleShot(true);
    resizeVideoTimer.setSingleShot(true);
    moveWindowTimer.setSingleShot(true);
    delayedResizeTimer.setSingleShot(true);
    // These four repeat until stopped, unlike the timers above, which fire once per start. None of
    // them is started in the constructor.
    activeSpeakersTimer.setSingleShot(false);
    topWindowMonitorTimer.setSingleShot(false);
    checkAecAndGainTimer.setSingleShot(false);
    displayRequiredTimer.setSingleShot(false);
    ApplyIntervals();
    connect(&resizeVideoTimer, &QTimer::timeout, this, &NDCallWindow::OnResizeVideoTimerTimeout);
    connect(&moveWindowTimer, &QTimer::timeout, this, &NDCallWindow::OnMoveWindowTimerTimeout);
    connect(&joinFailureTimer, &QTimer::timeout, this, &NDCallWindow::OnActiveConferenceFails);
    connect(&delayedResizeTimer, &QTimer::timeout, this, &NDCallWindow::OnDelayedResize);
    connect(&activeSpeakersTimer, &QTimer::timeout, this,
            &NDCallWindow::OnRequestActiveUsersAudioTimeout);
    connect(&topWindowMonitorTimer, &QTimer::timeout, this, &NDCallWindow::OnMonitorTopWindow);
    connect(&checkAecAndGainTimer, &QTimer::timeout, this, &NDCallWindow::OnCheckAECAndGain);
    pendingVideoSize = QSize(0, 0);

    for (QWidget* widget :
         {static_cast<QWidget*>(ui->AttendeesList), static_cast<QWidget*>(ui->attendeeSearchBar),
          static_cast<QWidget*>(ui->InviteeList), static_cast<QWidget*>(ui->inviteeSearchBar)})
        widget->setAttribute(Qt::WA_MacShowFocusRect, false);
    // With ClickFocus the Tab key passes these boxes by; they take the keyboard when the user
    // clicks into them.
    ui->attendeeSearchBar->setFocusPolicy(Qt::ClickFocus);
    ui->inviteeSearchBar->setFocusPolicy(Qt::ClickFocus);
    ui->ChatBox->setFocusPolicy(Qt::ClickFocus);

    // The client library draws into this window by its id.
    ui->VideoContent->setAttribute(Qt::WA_NativeWindow);
    ui->VideoContent->raise();
    ui->VideoContent->setWindowFlags(kVideoContentWindowFlags);

    secureIndicator = new NDCallWindowWidget(
        QStringLiteral(":images/call_icon_secure_small.png"),
        NDTranslate("APP_STRINGS_CASWST_USING_SECURE_CONNECTION"), ui->secure, 0, false);
    recordingIndicator = new NDCallWindowWidget(
        QStringLiteral(":images/call_icon_recording_small.png"),
        NDTranslate("APP_STRINGS_MWBT_CONFERENCE_RECORDING"), ui->recording, 0, false);
    webcastingIndicator = new NDCallWindowWidget(
        QStringLiteral(":images/call_icon_webcasting_small.png"),
        NDTranslate("APP_STRINGS_MWBT_CONFERENCE_WEBCASTING"), ui->webcast, 0, false);
    alarmIndicator = new NDCallWindowWidget(
        QStringLiteral(":images/call_icon_alarm_red.png"),
        NDTranslate("APP_STRINGS_UND_CALL_CLICK_FOR_ACTIVE_ALARMS"), ui->alert, 400, false);
    connect(alarmIndicator, &NDCallWindowWidget::Clicked, this, &NDCallWindow::OnAlarmWidgetClick);
    // Initialize hides them again for each call and then shows those whose state is already known.
    for (NDCallWindowWidget* indicator :
         {secureIndicator, recordingIndicator, webcastingIndicator, alarmIndicator})
        indicator->hide();

    // Made without a parent, so nothing but the destructor deletes it.
    alarmsList = new NDCallWindowAlarmsListWidget(nullptr);
    alarmsList->hide();
    ui->AttendeesList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    ui->InviteeList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);

    // The model does not take the window as its Qt parent, although it is passed here, so the
    // destructor has to delete it.
    participantsModel = new NDAttendeesModel(this);
    participantsContext = new NDControlsListViewAttendeesContext(ui->AttendeesList);
    participantsContext->SetCallWindow(this);
    participantsContext->SetModel(participantsModel);

    // What the user does in a participant's row reaches the window as a signal of the context; the
    // window's slots then deal with it.
    connect(participantsContext, &NDControlsListViewAttendeesContext::Pinned, this,
            &NDCallWindow::OnAttendeePinned);
    connect(participantsContext, &NDControlsListViewAttendeesContext::UnPinned, this,
            &NDCallWindow::OnAttendeeUnPinned);
    connect(participantsContext, &NDControlsListViewAttendeesContext::FECCButtonPressed, this,
            &NDCallWindow::OnFECCButtonPressed);
    connect(participantsContext, &NDControlsListViewAttendeesContext::PrivateChatMessageOut, this,
            &NDCallWindow::OnPrivateChatMessageOut);
    connect(participantsContext, &NDControlsListViewAttendeesContext::PrivateChatMessagePending,
            this, &NDCallWindow::OnPrivateChatPending);
    connect(participantsContext, &NDControlsListViewAttendeesContext::CameraControlState, this,
            &NDCallWindow::OnCameraControlState);
    connect(participantsContext, &NDControlsListViewAttendeesContext::ControlMeetingMicMute, this,
            &NDCallWindow::OnControlMeetingMicMute);
    connect(participantsContext, &NDControlsListViewAttendeesContext::ControlMeetingCamMute, this,
            &NDCallWindow::OnControlMeetingCameraMute);
    connect(participantsContext,
            &NDControlsListViewAttendeesContext::ControlMeetingDisconnectParticipant, this,
            &NDCallWindow::OnControlMeetingDisconnectParticipant);
    // These two connections run the other way, from the window into the context: a confirmed pin
    // or unpin is reported back to the rows.
    connect(this, &NDCallWindow::AttendeePinnedConformation, participantsContext,
            &NDControlsListViewAttendeesContext::OnPinnedConfirmation);
    connect(this, &NDCallWindow::AttendeeUnPinnedConformation, participantsContext,
            &NDControlsListViewAttendeesContext::OnUnPinnedConfirmation);
    // The window listens to its own signal. With the automatic connection type, an emission from
    // another thread is queued and the slot runs on the window's thread.
    connect(this, &NDCallWindow::UpdateAutoAdjustMicrophoneLevel, this,
            &NDCallWindow::OnUpdateAutoAdjustMicrophoneLevel);

    // In a scroll area the viewport gets the mouse events, not the list itself. Without tracking,
    // moves would arrive only while a button is held, and rows could not react to a resting or
    // passing pointer.
    ui->AttendeesList->viewport()->setAttribute(Qt::WA_Hover);
    ui->AttendeesList->viewport()->setMouseTracking(true);

    connect(ui->attendeeSearchBar, &NDSearchBarControl::SearchCleared, this,
            &NDCallWindow::OnSearchBarTextClear);
    connect(ui->attendeeSearchBar, &NDSearchBarControl::TextChanged, this,
            &NDCallWindow::OnSearchBarTextChanged);
    connect(ui->inviteeSearchBar, &NDSearchBarControl::SearchCleared, this,
            &NDCallWindow::OnInviteeSearchBarTextClear);
    // The invitee bar has two handlers: one follows each TextChanged, the other runs when the user
    // presses Return. The attendee bar above has only the first kind.
    connect(ui->inviteeSearchBar, &NDSearchBarControl::TextChanged, this,
            &NDCallWindow::OnInviteesSearchBarTextChangedInstantly);
    connect(ui->inviteeSearchBar, &QLineEdit::returnPressed, this,
            &NDCallWindow::OnInviteesSearchBarTextChanged);
    ui->attendeeSearchBar->SetSearchDelay(10);

    connect(ui->DTMFButton, &QAbstractButton::clicked, this, &NDCallWindow::OnDTMFClicked);
    connect(ui->ManageButton, &QAbstractButton::clicked, this,
            &NDCallWindow::OnControlMeetingClicked);
    connect(ui->LockRoomButton, &QAbstractButton::clicked, this, &NDCallWindow::OnLockRoomClicked);
    connect(ui->ChatBox, &NDChatTextWidget::TextTyped, this, &NDCallWindow::OnGroupChatTextTyped);

    ui->InviteButton->SetImages(QStringLiteral(":/images/CallWindow/btn_add.png"),
                                QStringLiteral(":/images/CallWindow/btn_add_tap.png"));
    ui->emailButton->SetImages(QStringLiteral(":/images/CallWindow/btn_email.png"),
                               QStringLiteral(":/images/CallWindow/btn_email_tap.png"));
    ui->GoBackButton->SetImages(QStringLiteral(":/images/CallWindow/btn_back.png"),
                                QStringLiteral(":/images/CallWindow/btn_back_tap.png"));
    ui->DTMFButton->SetImages(QStringLiteral(":/images/attendee_dtmf.png"),
                              QStringLiteral(":/images/attendee_dtmf_press.png"));
    ui->ManageButton->SetImages(QStringLiteral(":/images/control_meeting.png"),
                                QStringLiteral(":/images/control_meeting_press.png"));
    ui->groupChatCloseBtn->SetImages(QStringLiteral(":/images/FavoritesWindow/x.png"),
                                     QStringLiteral(":/images/FavoritesWindow/x_pressed.png"));
    ui->SendChatButton->SetImages(QStringLiteral(":/images/CallWindow/chat_send_reg.png"),
                                  QStringLiteral(":/images/CallWindow/chat_send_press.png"));
    // The same picture for both images, so these buttons look no different when pressed; they
    // serve as markers.
    for (NDImageButton* speaker :
         {ui->ActiveSpeakerButton, ui->ActiveSpeakerButton_2, ui->ActiveSpeakerButton_3})
        speaker->SetImages(QStringLiteral(":/images/active_speaker.png"),
                           QStringLiteral(":/images/active_speaker.png"));

    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Conference is Unlocked"));
    // One picture for all three images, the unlocked one, since a room counts as unlocked until
    // something reports otherwise.
    ui->LockRoomButton->SetImageSet(QStringLiteral(":/images/btn_lock_off.png"),
                                    QStringLiteral(":/images/btn_lock_off.png"),
                                    QStringLiteral(":/images/btn_lock_off.png"));
    ui->LockRoomButton->setToolTip(NDTranslate("APP_STRINGS_UND_LOCK_ROOM"));

    // Goes together with the setEnabled(false) further down: the chat box starts empty, so there
    // is nothing to send and the button looks as inactive as it is.
    ui->SendChatButton->SetOpacity(0.5);

    connect(ui->InviteButton, &QAbstractButton::clicked, this, &NDCallWindow::OnInviteClicked);
    connect(ui->emailButton, &QAbstractButton::clicked, this, &NDCallWindow::OnEmailClicked);
    connect(ui->GoBackButton, &QAbstractButton::clicked, this,
            &NDCallWindow::OnGoBackToParticipantsClicked);
    // HideChatPane is overloaded, and qOverload<> picks the version without arguments; a plain
    // member pointer would be ambiguous and not compile. The bool that clicked carries is dropped.
    connect(ui->groupChatCloseBtn, &QAbstractButton::clicked, this,
            qOverload<>(&NDCallWindow::HideChatPane));
    connect(ui->SendChatButton, &QAbstractButton::clicked, this, &NDCallWindow::OnSendChatClicked);
    connect(ui->ChatBox, &QTextEdit::textChanged, this, &NDCallWindow::OnGroupChatTextChanged);

    const QString inviteText = NDTranslate("APP_STRINGS_UND_INVITE_BTN_TEXT");
    inviteButton =
        new NDPopoverButton(ui->invitee_status, QRect(10, 10, 270, 50), inviteText, inviteText);
    inviteButton->show();
    // No contact is selected yet, so there is nobody to invite. Changes of the selection arrive
    // through the SelectionChanged connection below.
    inviteButton->SetClickable(false);
    connect(inviteButton, &NDPopoverButton::clicked, this, &NDCallWindow::OnInviteButtonClicked);

    ui->attendeeSearchBar->SetPlaceholderText(
        NDTranslate("APP_STRINGS_UND_SEARCH_FOR_PARTICIPANTS"));
    ui->inviteeSearchBar->SetPlaceholderText(NDTranslate("APP_STRINGS_UND_SEARCH_FOR_CONTACTS"));
    ui->SendChatButton->setEnabled(false);
    connect(inviteesContext, &NDInviteesContext::SelectionChanged, this,
            &NDCallWindow::OnInviteeSelectionChanged);

    closingForExit = false;
    autoAdjustMicrophoneLevel = false;

    for (QLabel* label : {ui->AttendeesLabel, ui->ActiveSpeakerLabel1, ui->ActiveSpeakerLabel2,
                          ui->ActiveSpeakerLabel3})
        label->setFont(CallWindowLabelFont());

    // Installed on the application, the filter sees the events of the toolbars and of all other
    // widgets, not just this window's. It therefore has to be cheap, and has to be removed before
    // the members it uses go.
    qApp->installEventFilter(this);
    setObjectName(QStringLiteral("NDCallWindow"));

    connect(&displayRequiredTimer, &QTimer::timeout, this, &NDCallWindow::OndisplayRequiredTimeout);

    // A child of the window, so Qt deletes it along with the window and the destructor does not
    // mention it.
    waitingRoomImage = new NDImageWidget(this);
    // Opaque, as its picture is: over the video area's native windows a translucent picture
    // shows nothing but black on an X server without a compositor.
    waitingRoomImage->setAttribute(Qt::WA_TranslucentBackground, false);
    waitingRoomImage->setEnabled(false);
    waitingRoomImage->hide();
    // The video area's native window makes its parent one too; translucent, the parts of it
    // round a small video area would show black there as well. It is drawn white, as the
    // waiting room has it.
    ui->backgroundWidget->setAttribute(Qt::WA_TranslucentBackground, false);
    ui->backgroundWidget->setAttribute(Qt::WA_NoSystemBackground, false);
    QPalette backgroundColour = ui->backgroundWidget->palette();
    backgroundColour.setColor(QPalette::Window, Qt::white);
    ui->backgroundWidget->setPalette(backgroundColour);
    // The white palette colour alone would not show: a child widget paints its Window colour only
    // with this switched on.
    ui->backgroundWidget->setAutoFillBackground(true);
    ui->ActiveSpeakerButton->hide();
    ui->ActiveSpeakerButton_2->hide();
    ui->ActiveSpeakerButton_3->hide();
}

// Deletes by hand what has no Qt parent, and before that what depends on it. Widgets made by
// setupUi are children of the window and go later, in the QWidget base.
NDCallWindow::~NDCallWindow()
{
    // First, because the deletions below can send events themselves, and the filter would then
    // read toolbars and ui members that are partly gone.
    qApp->removeEventFilter(this);
    // The contexts go before the models they show.
    delete inviteesContext;
    inviteesContext = nullptr;
    // The constructor does not make a search model, so this can be null, which delete ignores. The
    // same holds for participantsSearchModel.
    delete inviteeSearchModel;
    inviteeSearchModel = nullptr;
    delete inviteeModel;
    inviteeModel = nullptr;
    delayedResizeTimer.stop();
    checkAecAndGainTimer.stop();
    delete secureIndicator;
    delete recordingIndicator;
    delete webcastingIndicator;
    delete alarmIndicator;
    // Top-level windows without a parent.
    delete largeAlarmIndicator;
    delete fullScreenSecureIndicator;
    delete fullScreenRecordingIndicator;
    delete fullScreenWebcastingIndicator;
    delete alarmsList;
    // Rows of the participants context refer to the model, so the model is detached by deleting
    // its context first.
    delete participantsContext;
    participantsContext = nullptr;
    delete participantsSearchModel;
    delete participantsModel;
    participantsModel = nullptr;
    delete inviteButton;
    // Toolbars are top-level windows of their own.
    delete floatingToolbar.data();
    delete lectureStatusToolbar.data();
    delete screenShareToolbar.data();
    delete muteStatusToolbar.data();
    // Last, because the code above still reaches widgets through it. This frees the struct of
    // pointers, not the widgets.
    delete ui;
}

// Copies the configured waits into the timers. Setting the interval of a running timer restarts
// its wait. resizeVideoTimer and moveWindowTimer get none here, so a start of either has to bring
// its own time. The two toast timers are made on demand and may still be null.
void NDCallWindow::ApplyIntervals()
{
    joinFailureTimer.setInterval(intervals.joinFailure);
    delayedResizeTimer.setInterval(intervals.delayedResize);
    activeSpeakersTimer.setInterval(intervals.activeSpeakersPoll);
    topWindowMonitorTimer.setInterval(intervals.topWindowMonitor);
    checkAecAndGainTimer.setInterval(intervals.checkAecAndGain);
    displayRequiredTimer.setInterval(intervals.displayRequired);
    showFloatingToolbarTimer.setInterval(intervals.showFloatingToolbarAfterStart);
    showParticipantsTimer.setInterval(intervals.showParticipantsAfterStart);
    activationToolbarTimer.setInterval(intervals.showFloatingToolbarOnActivation);
    rotationTimer.setInterval(intervals.lockRotationStep);
    rotationBusyTimer.setInterval(intervals.lockBusy);
    if (toastTimer)
        toastTimer->setInterval(intervals.lectureToast);
    if (toast2Timer)
        toast2Timer->setInterval(intervals.lectureToast2);
}

// Waits passed straight to QTimer::singleShot, such as hideAfterClose, are read from intervals at
// the moment of use, so they take the new values without ApplyIntervals.
void NDCallWindow::SetIntervalsForTest(const NDCallWindowIntervals& values)
{
    intervals = values;
    ApplyIntervals();
}

// False until the first window has been constructed, since the constructor is what reads the
// environment.
bool NDCallWindow::IsUnityDesktop()
{
    return callWindowUnityDesktop;
}

// Prepares the window for a new call and can run many times in one window's life. It clears what
// the last call left behind first, then asks for the current state, so the order of hiding and
// showing indicators counts.
void NDCallWindow::Initialize()
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("Initial size of call rect: w=%1 h=%2")
                            .arg(ui->VideoContent->width())
                            .arg(ui->VideoContent->height()));
    if (controller != nullptr)
        participantsContext->SetLocalDisplayName(controller->GetLoginUserName());
    // The waiting room's small video window comes with the video area's operations.
    ui->ChatBrowser->SetChatHistoryTemplate(QStringLiteral(":/templates/chat_history.html"));
    ui->ChatBrowser->ClearChatHistory();
    // Reset together with the two flags below: left over from an earlier call, they would make
    // CallEndedText quote that call's chat lines at the end of this one.
    chatLinesNotFollowed.clear();
    endedByConnectivityLoss = false;
    connectivityStillLost = false;
    secureIndicator->hide();
    recordingIndicator->hide();
    webcastingIndicator->hide();
    alarmIndicator->hide();
    ui->ManageButton->hide();
    // Tells the client library the size the video area has now, as it may have been resized since
    // the last call.
    emit SendRequest(
        new NDRequestResponseResizeVideo(ui->VideoContent->width(), ui->VideoContent->height()));
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Activating Splash"));
    // The indicators were hidden above; what this conference already knows shows again.
    const NDControllerPortalState portal = GetPortalState();
    if (portal == ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE ||
        portal == ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE)
        SetSecureIndicator(true);
    if (recordingOn)
        SetRecordingIndicator(true);
    if (webcastingOn)
        SetWebcastingIndicator(true);
    GetCallSettings();
    // With the window as context object, the delayed call is dropped if the window is destroyed
    // first.
    QTimer::singleShot(intervals.restoreSelfView, this, &NDCallWindow::OnRestoreSelfView);
    emit ConferenceFullScreenMode(false);
    // Initialize runs again for the next call. Without UniqueConnection each run would add another
    // connection, and after three calls one focus change would run the slot three times.
    connect(ui->attendeeSearchBar, &NDSearchBarControl::ReceivedFocus, this,
            &NDCallWindow::OnFocusEditBoxes, Qt::UniqueConnection);
    connect(ui->ChatBox, &NDChatTextWidget::ReceivedFocus, this, &NDCallWindow::OnFocusEditBoxes,
            Qt::UniqueConnection);
}

// Only the TRUE state goes past the switch and sets up the running call; the other states touch
// the join timer at most, then return.
void NDCallWindow::SetActiveConference(NDActiveConferenceState state, bool instantShare)
{
    // Stored before anything else, because RequestAttendeesList, called further down, reads it.
    // With the old state still in place it would mark the list as asked too early once more.
    conferenceState = state;
    switch (state)
    {
        case ND_CONFERENCE_ACTIVE_STATE_FORMING:
            joinFailureTimer.stop();
            // Each report of FORMING starts the wait anew. If it runs out before TRUE or FALSE
            // arrives, OnActiveConferenceFails ends the call and tells the user.
            joinFailureTimer.start(intervals.joinFailure);
            ND_LOG(ND_LOG_INFO,
                   QStringLiteral("Conference state: ND_CONFERENCE_ACTIVE_STATE_FORMING"));
            return;
        case ND_CONFERENCE_ACTIVE_STATE_TRUE:
            break;
        case ND_CONFERENCE_ACTIVE_STATE_FALSE:
            ND_LOG(ND_LOG_INFO,
                   QStringLiteral("Conference state: ND_CONFERENCE_ACTIVE_STATE_FALSE"));
            joinFailureTimer.stop();
            return;
        default:
            ND_LOG(
                ND_LOG_WARNING,
                QStringLiteral("Conference state (unsupported): %1").arg(static_cast<int>(state)));
            return;
    }

    ND_LOG(ND_LOG_INFO, QStringLiteral("Conference state: ND_CONFERENCE_ACTIVE_STATE_TRUE"));
    // OnConferenceEndedInvoluntarily reads this: a call that never got here ends without a "call
    // ended" box.
    conferenceWasActive = true;
    joinFailureTimer.stop();
    // Must come before CreateFloatingToolbar, which hands this time to the new toolbar.
    conferenceStartTime = QDateTime::currentDateTime();
    CreateFloatingToolbar();
    CreateMuteStatusToolbar();
    muteStatusToolbar->ShowToolbar(true, 0);
    if (isVisible())
    {
        if (NDSettingsRead(QString(), QStringLiteral("HideParticipantPane")).toBool())
            HideParticipants(false);
        else
            ShowParticipants();
        floatingToolbar->setGeometry(GetFloatingToolbarRect());
    }
    emit SendRequest(new NDRequestResponseConferenceStartStatus);
    // The participant count may come before the conference is active (a second call of the
    // session), and the list answered then is empty.
    if (attendeesAskedBeforeActive)
    {
        // Cleared before asking. The state is TRUE by now, so the call below does not set it again
        // and the list is requested once more, not repeatedly.
        attendeesAskedBeforeActive = false;
        RequestAttendeesList();
    }
    auto* layout = new NDRequestResponseConferenceLayout;
    layout->SetLayoutOperation(4);
    emit SendRequest(layout);
    showFloatingToolbarTimer.start(intervals.showFloatingToolbarAfterStart);
    // An instant share leaves out the timed opening of the participants pane; the toolbar's timer
    // above runs in both cases.
    if (!instantShare)
        showParticipantsTimer.start(intervals.showParticipantsAfterStart);
    // A toolbar not placed yet has no width of its own; its size hint is what it was made with.
    const int toolbarWidth = floatingToolbar->testAttribute(Qt::WA_Resized)
                                 ? floatingToolbar->width()
                                 : floatingToolbar->sizeHint().width();
    firstFloatingToolbarSize = QSize(toolbarWidth, 59);
}

// Replaces the floating toolbar with a new one. It has no parent and so is a window of its own,
// which the code that ends a call or closes the window has to discard.
void NDCallWindow::CreateFloatingToolbar()
{
    // A toolbar made earlier would otherwise be forgotten but never deleted.
    DiscardToolbar(floatingToolbar);
    floatingToolbar = new NDFloatingToolbar(nullptr, 716, 59, false, false);
    floatingToolbar->SetConferenceStartTime(conferenceStartTime);
    SetupFloatingToolbar();
    // Connected for each new toolbar: the connections of an earlier one end with that object, so
    // no signal arrives twice.
    connect(floatingToolbar, &NDFloatingToolbar::FloatingToolbarHidden, this,
            &NDCallWindow::OnFloatingToolbarhidden);
    connect(floatingToolbar, &NDFloatingToolbar::ConferenceTimeWidgetChangd, this,
            &NDCallWindow::OnConfTimeWidgetModeChange);
    connect(floatingToolbar, &NDFloatingToolbar::FloatingToolbarShown, this,
            &NDCallWindow::OnShowFloatingToolbar);
}

// Does nothing unless the window is in full screen with a geometry saved. Both ending functions
// call it, in either order of hiding and restoring. For a hidden window only the full-screen bit
// is cleared, so a maximised state is kept and nothing appears on screen.
void NDCallWindow::RestoreSavedFullScreenGeometry()
{
    if (!fullScreen || savedFullScreenGeometry.isEmpty())
        return;
    restoreGeometry(savedFullScreenGeometry);
    // Equal minimum and maximum fix the status bar at 20 pixels.
    ui->StatusBar->setMinimumHeight(20);
    ui->StatusBar->setMaximumHeight(20);
    // A call that ends hides its window first: leaving full screen must not show it again (a
    // window shown on its way out took the "Call Ended" box with it after the user's own end, and
    // the box's modal loop held the next call's window).
    if (isVisible())
        showNormal();
    else
        setWindowState(windowState() & ~Qt::WindowFullScreen);
}

// Leaves the conference from this side. With closeWindow true it also hides the window and runs
// the common ending; closeEvent passes false, because it hides the window itself a little later.
void NDCallWindow::EndConference(bool closeWindow)
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("Conference is ending"));
    activeSpeakersTimer.stop();
    StopMultiShareMode(nullptr);
    HideFloatingToolbar(false);
    DestroyScreenShareToolbar();
    ClearStatusIndicators();
    RestoreSavedFullScreenGeometry();
    participantsContext->FlushAllPrivateChatWindows();
    conferenceState = ND_CONFERENCE_ACTIVE_STATE_NONE;
    // A call given up while still forming has this timer running; left alone, it would later
    // report a failed join for a call the user has already ended.
    joinFailureTimer.stop();
    if (moveWindowTimer.isActive())
        moveWindowTimer.stop();
    auto* leave = new NDRequestResponseLeaveConference;
    // Only the answer to this request ends this window.
    leaveRequestId = leave->GetRequestId();
    emit SendRequest(leave);
    // Tells closeEvent that the leave request has gone out, so closing the window afterwards does
    // not send a second one.
    conferenceEnded = true;
    if (!closeWindow)
        return;
    // Needed here, because for a conference that was active the USER conclusion makes the function
    // below return before its own hide.
    if (isVisible())
        hide();
    OnConferenceEndedInvoluntarily(ND_CALL_WINDOW_CONCLUSION_USER);
}

// The common ending, reached from EndConference as well as for ends that come from elsewhere. It
// therefore repeats steps EndConference may have done already; they have to bear being done twice.
// It sends no leave request.
void NDCallWindow::OnConferenceEndedInvoluntarily(NDCallWindowConclusionType conclusionType)
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("Conference termination: conclusionType = %1")
                            .arg(static_cast<int>(conclusionType)));
    activeSpeakersTimer.stop();
    ClearStatusIndicators();
    DiscardToolbar(floatingToolbar);
    DiscardToolbar(lectureStatusToolbar);
    DestroyScreenShareToolbar();
    DiscardToolbar(muteStatusToolbar);
    if (singleScreenShareMode)
    {
        // Cleared first, so that IsInSingleScreenShareMode already answers false while the self
        // view is being changed back.
        singleScreenShareMode = false;
        HandleSelfViewForShareModeTransitions();
    }
    conferenceState = ND_CONFERENCE_ACTIVE_STATE_NONE;
    // A join that failed brings its own message in OnActiveConferenceFails, so no box is asked for
    // here unless the call had become active.
    if (conferenceWasActive)
    {
        switch (conclusionType)
        {
            case ND_CALL_WINDOW_CONCLUSION_USER:
                // The user ended the call and needs no box about it. EndConference has already
                // hidden the window and restored its geometry.
                return;
            case ND_CALL_WINDOW_CONCLUSION_CALL_ENDED:
                emit ShowMessageBox(CallEndedText());
                break;
            case ND_CALL_WINDOW_CONCLUSION_OTHER_PARTY_HANGUP:
                emit ShowMessageBox(NDTranslate("APP_STRINGS_OTHER_PARTY_HANGUP"));
                break;
            default:
                emit ShowMessageBox(QString());
                break;
        }
    }
    hide();
    // After the hide, so the full-screen state is dropped without showing the window again.
    RestoreSavedFullScreenGeometry();
}

// Builds the text of the closing box. A normal end gives the plain sentence; an outage that is
// over adds the chat lines nothing followed, if there are any; an outage that still lasts adds the
// network warning before them.
QString NDCallWindow::CallEndedText()
{
    QString text = NDTranslate("APP_STRINGS_UND_CALL_MSG_CALL_ENDED");
    // Copied to locals and then cleared, so the outage is told once: a second call gives the plain
    // text. The second flag counts only together with the first.
    const bool lost = endedByConnectivityLoss;
    const bool stillLost = lost && connectivityStillLost;
    endedByConnectivityLoss = false;
    connectivityStillLost = false;
    // The outage ended the call and is not over: the user reads why in the same box.
    if (stillLost)
        text += QStringLiteral("\n\n") +
                NDCustomizationManager::GetText("APP_STRINGS_UND_NETWORK_LOSS_WARNING");
    if (!lost || chatLinesNotFollowed.empty())
        return text;
    // Nothing tells the window which lines reached the router before the link went silent: the
    // lines that nothing followed (a group line no line of another, a private line none of its
    // participant's) are kept for the user to read (the box outlives the call window and the
    // private chat windows), not left in histories that go with the call as if they were sent.
    ND_LOG(ND_LOG_INFO, QStringLiteral("Chat lines that may not have been sent: %1")
                            .arg(chatLinesNotFollowed.size()));
    // The lines go in with a single arg call, so a "%1" that somebody typed into the chat is left
    // as it is and not taken for a placeholder.
    const QStringList quoted = GetChatLinesNotFollowed();
    text +=
        QStringLiteral("\n\n") +
        NDTranslate("APP_STRINGS_UND_CHAT_MESSAGES_NOT_SENT").arg(quoted.join(QLatin1Char('\n')));
    return text;
}

// Runs when the join timer expires. The call is ended and DestroyedCallWindow emitted before the
// box opens, because exec blocks in an event loop of its own until the user closes it, and the
// rest of the program should not wait for that.
void NDCallWindow::OnActiveConferenceFails()
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("We have failed to join the conference: "));
    EndConference(true);
    emit DestroyedCallWindow();
    NDMessageBox box;
    box.SetMode(0);
    box.SetText(NDBrandedText("APP_STRINGS_UND_CALL_MSG_ACTIVATE_CONF_FAILED"));
    box.exec();
}

void NDCallWindow::OnConclusionScreenComplete()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Reached"));
}

void NDCallWindow::OnCheckAECAndGain() {}

void NDCallWindow::OndisplayRequiredTimeout() {}

QWidget* NDCallWindow::GetVideoWidget() const
{
    return ui->VideoContent;
}

QRect NDCallWindow::GetVideoWidgetGeometry() const
{
    return ui->VideoContent->geometry();
}

bool NDCallWindow::IsInSingleScreenShareMode() const
{
    return singleScreenShareMode;
}

// Asks Qt for the window's real state. RestoreSavedFullScreenGeometry goes by the fullScreen
// member instead, so the two need not agree at every moment.
bool NDCallWindow::IsFullScreen() const
{
    return windowState().testFlag(Qt::WindowFullScreen);
}

// On false, state is left as the caller passed it.
bool NDCallWindow::GetButtonState(uint buttonId, NDToolBarButtonState& state) const
{
    const auto found = buttonStates.find(buttonId);
    if (found == buttonStates.end())
        return false;
    state = found->second;
    return true;
}

// Updates the stored state of a known button and passes the new state to each toolbar that has
// that button. An unknown id is not added to the map and gives false, but a toolbar button with
// that id still changes.
bool NDCallWindow::SetButtonState(uint buttonId, const NDToolBarButtonState& state)
{
    bool replaced = false;
    if (auto found = buttonStates.find(buttonId); found != buttonStates.end())
    {
        found->second = state;
        replaced = true;
    }
    // The braces need elements of one type, hence the cast for the mute toolbar. A toolbar that
    // does not exist is null in this list and is skipped, as is one without the button.
    for (NDFloatingToolbar* toolbar : {floatingToolbar.data(), lectureStatusToolbar.data(),
                                       static_cast<NDFloatingToolbar*>(muteStatusToolbar.data())})
    {
        NDToolBarButton* button = toolbar != nullptr ? toolbar->GetButton(buttonId) : nullptr;
        if (button == nullptr)
            continue;
        button->SetState(state.state);
        button->SetNotificationCount(state.notificationCount);
        button->setToolTip(state.toolTip);
        button->SetControlEnabled(state.clicksEnabled);
    }
    return replaced;
}

// The request goes out in either case. Asked before the conference is active, it also leaves a
// mark, and SetActiveConference asks a second time: a count that arrives while forming thus leads
// to two requests, the later of which can be answered with people in it.
void NDCallWindow::RequestAttendeesList()
{
    // Until its conference is active the library has nobody to list: asked again then.
    if (conferenceState != ND_CONFERENCE_ACTIVE_STATE_TRUE)
        attendeesAskedBeforeActive = true;
    emit SendRequest(new NDRequestResponseGetAttendeesList);
}

// The request takes the reverse of a usual bool: raising sends 0, lowering sends 1.
void NDCallWindow::SendLectureRequest(bool raise)
{
    emit SendRequest(new NDRequestResponseLecture(raise ? 0 : 1));
}

// The mouse activity counts whether or not drop-downs are to be closed, and also when there is no
// toolbar.
void NDCallWindow::OnVideoMouseEvent(bool closeDropDowns)
{
    if (closeDropDowns && floatingToolbar)
        floatingToolbar->HideDropDowns();
    TrackMouseActivity();
}

void NDCallWindow::OnCommandWClicked()
{
    EndConference(true);
}

// Null means the pointer is over none of this application's widgets, which counts as outside. Only
// this window and the floating toolbar count as inside; the lecture and mute toolbars do not.
bool NDCallWindow::IsInsideWindowOrToolbars(QWidget* widget) const
{
    if (widget == nullptr)
        return false;
    // A toolbar button's drop-down is a window of its own, so the walk follows the parents across
    // windows: a click on one of its rows is inside the floating toolbar.
    for (QWidget* w = widget; w != nullptr; w = w->parentWidget())
    {
        if (w == this || (floatingToolbar && w == floatingToolbar))
            return true;
    }
    return false;
}

// Watches the whole application, so watched can be any object and one user action may pass several
// times. The base class returns false, so no event is swallowed and each still reaches its target.
bool NDCallWindow::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type())
    {
        case QEvent::MouseMove:
            // Only for the waiting room of a lecture. Mouse events of the video area come in
            // through OnVideoMouseEvent.
            if (lectureMode && waitingRoom)
            {
                ND_LOG(ND_LOG_DEBUG, QStringLiteral("OnMouseMove in a waiting Room."));
                TrackMouseActivity();
            }
            break;
        case QEvent::NonClientAreaMouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
            // A pointer on a title bar or frame is about to move or resize a window, and the
            // toolbar, being a window of its own, would be left in the way.
            if (floatingToolbar && floatingToolbar->IsShown())
                floatingToolbar->HideToolbar(false);
            break;
        case QEvent::FocusOut:
            // Losing focus alone is not enough: clicking a toolbar button or a drop-down row also
            // takes the focus away. What lies under the pointer decides, so such a click leaves
            // the toolbar open.
            if (floatingToolbar && floatingToolbar->IsShown() &&
                !IsInsideWindowOrToolbars(QApplication::widgetAt(QCursor::pos())))
            {
                floatingToolbar->HideToolbar(false);
                // The status toolbars are hidden only along with the floating one; if that is not
                // shown, a lost focus leaves them alone.
                if (lectureStatusToolbar && lectureStatusToolbar->IsShown())
                    lectureStatusToolbar->HideToolbar(false);
                if (muteStatusToolbar && muteStatusToolbar->IsShown())
                    muteStatusToolbar->HideToolbar(false);
            }
            break;
        case QEvent::ApplicationActivate:
            // Delayed by a timer, which a further activation starts again, so quick switching
            // between windows shows the toolbar once. In single screen share mode the toolbar
            // stays away.
            if (!toolbarsHiddenForConfiguration && !singleScreenShareMode)
                activationToolbarTimer.start(intervals.showFloatingToolbarOnActivation);
            break;
        case QEvent::WindowStateChange:
            // Brings the mute toolbar back after the window was minimised. The state asked for is
            // this window's, whichever object the event belongs to.
            if (!isMinimized() && muteStatusToolbar && !muteStatusToolbar->isVisible())
                muteStatusToolbar->ShowToolbar(true, 0);
            break;
        case QEvent::Move:
        case QEvent::Resize:
            // The panes inside the participants column are placed by hand, so they follow its
            // height here: the window's layout may give it after the pane has opened, with no
            // resize of the window itself.
            if (event->type() == QEvent::Resize && watched == ui->Attendees)
                OnUpdateParticipantPanesHeights();
            // The same holds for the chat pane's place and the video area's (the own picture in
            // picture sits in its corner), which a shown toolbar keeps clear of: it moves with
            // them at once, not at its next show, so it never jumps from under a pointer that
            // rests on one of its buttons seconds later.
            if ((watched == ui->ChatWidget && chatPaneShown) || watched == ui->VideoContent)
                KeepFloatingToolbarPlaced();
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

void NDCallWindow::mouseReleaseEvent(QMouseEvent* event)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Mouse Button Released!"));
    NDWindowWidget::mouseReleaseEvent(event);
}

void NDCallWindow::paintEvent(QPaintEvent* event)
{
    NDControlledWindowWidget::paintEvent(event);
}

// Closing never lets Qt close the window: the event is ignored, the conference is left if it has
// not been already, and a timer hides the window. A close that the program itself asked for also
// ends the application.
void NDCallWindow::closeEvent(QCloseEvent* event)
{
    // A spontaneous event comes from the window system, for example the title bar's close button;
    // calling close() gives one that is not, and this branch handles that one.
    if (!event->spontaneous())
    {
        DiscardToolbar(floatingToolbar);
        DestroyScreenShareToolbar();
        if (lectureStatusToolbar)
            lectureStatusToolbar->deleteLater();
        lectureStatusToolbar = nullptr;
        if (muteStatusToolbar)
            muteStatusToolbar->deleteLater();
        muteStatusToolbar = nullptr;
        // Delayed, so the leave request sent further down has some time to go out before the event
        // loop ends.
        QTimer::singleShot(intervals.quitAfterClose, qApp, &QCoreApplication::quit);
        closingForExit = true;
    }
    NDLogUserAction(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
                    QStringLiteral("Closing Conference Window"));
    // EndConference sets conferenceEnded itself, and the next line clears it again. Either way the
    // flag is false afterwards, so a later call in the same window is left properly when it is
    // closed.
    if (!conferenceEnded)
        EndConference(false);
    conferenceEnded = false;
    // An accepted close would hide the window at once; ignored, it stays until the timer below
    // hides it, and the object can be used for the next call.
    event->ignore();
    QTimer::singleShot(intervals.hideAfterClose, this, &QWidget::hide);
}

// The title is set at each showing, so a text changed while the window was hidden takes effect
// here.
void NDCallWindow::showEvent(QShowEvent* event)
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("Showing call window"));
    setWindowTitle(windowTitleText);
    NDWindowWidget::showEvent(event);
}

void NDCallWindow::changeEvent(QEvent* event)
{
    NDControlledWindowWidget::changeEvent(event);
}

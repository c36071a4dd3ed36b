#pragma once
// The conference window: the video area (a native window the client library renders into), the
// floating call toolbar and its companions, the participant, invitee and chat panes, the status
// bar with its indicators and the active-speaker lines. One window serves one conference: when it
// is finished with it, it emits DestroyedCallWindow() and the controller replaces it. While it
// lives it filters the events of the whole application without ever consuming one. Requests leave
// through SendRequest, which hands the object over. GUI thread only.
//
// The code is split by concern: NDCallWindow.cpp (structure, states and lifecycle),
// NDCallWindowResponses.cpp, NDCallWindowToolbars.cpp, NDCallWindowSharing.cpp,
// NDCallWindowVideoArea.cpp, NDCallWindowParticipants.cpp, NDCallWindowTexts.cpp,
// NDCallWindowCommands.cpp and NDCallWindowChat.cpp.

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QRect>
#include <QSharedPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <map>
#include <vector>

#include "NDConferenceTimeWidget.h"
#include "NDControlledWindowWidget.h"
#include "NDDTMFWidget.h"
#include "NDFECCWidget.h"
#include "NDFloatingToolbar.h"
#include "NDMuteStatusToolbar.h"
#include "NDToolBarButtonDropDown.h"
#include "NDTopScreenWindow.h"

class NDAttendeesModel;
class NDCallWindowAlarmsListWidget;
class NDCallWindowState;
class NDCallWindowWidget;
class NDChatHistoryWidget;
class NDContactsModel;
class NDControlsListViewAttendeesContext;
class NDImageWidget;
class NDInviteesContext;
class NDPopoverButton;
class NDRequestResponse;
class NDRequestResponseAlarmReporting;
class NDRequestResponseConferenceLayout;
class NDRequestResponseContactSearch;
class NDRequestResponseGetAttendeesList;
class NDRequestResponseGetOrUpdateConfiguration;
class NDRequestResponseActiveUserAudio;
class NDRequestResponseAttendeeData;
class NDRequestResponseGroupChatMessage;
class NDRequestResponseInviteContent;
class NDRequestResponseLecture;
class NDRequestResponsePreviewMode;
class NDRequestResponsePrivateChatMessage;
class NDRequestResponseQueryMicVolumeGain;
class NDRequestResponseScreenSharingAction;
class NDRequestResponseSetVolumeOrMute;
class NDRequestResponseVisibleStreams;
class NDScreenAppShareManager;
class NDScreenAppShareManagerBase;
class NDToolBarButton;
class NDToolBarButtonDropDownSliderAndConfig;
class QCloseEvent;
class QMoveEvent;
class QResizeEvent;
class QLabel;
class QShowEvent;

namespace Ui
{
class NDCallWindow;
}

enum NDActiveConferenceState
{
    ND_CONFERENCE_ACTIVE_STATE_NONE = 0,
    ND_CONFERENCE_ACTIVE_STATE_FORMING = 1,
    ND_CONFERENCE_ACTIVE_STATE_TRUE = 2,
    ND_CONFERENCE_ACTIVE_STATE_FALSE = 3,
};

// How a conference ended; the controller passes 2 when the far end hung up and 1 otherwise.
enum NDCallWindowConclusionType
{
    ND_CALL_WINDOW_CONCLUSION_USER = 0,
    ND_CALL_WINDOW_CONCLUSION_CALL_ENDED = 1,
    ND_CALL_WINDOW_CONCLUSION_OTHER_PARTY_HANGUP = 2,
};

// What a share id means for the call window.
enum NdCallTypesOfShares
{
    ND_SHARE_TYPE_APPLICATION = 0,
    ND_SHARE_TYPE_OTHER_SCREEN = 1,
    ND_SHARE_TYPE_ONLY_SCREEN = 2,
    ND_SHARE_TYPE_CALL_WINDOW_SCREEN = 3,
};

// The window's waits, in milliseconds.
struct NDCallWindowIntervals
{
    int joinFailure = 30000;
    int showFloatingToolbarAfterStart = 3000;
    int showParticipantsAfterStart = 500;
    int quitAfterClose = 4000;
    int hideAfterClose = 100;
    int restoreSelfView = 10;
    int showFloatingToolbarOnActivation = 250;
    int displayRequired = 59000;
    int checkAecAndGain = 30000;
    int delayedResize = 5;
    int activeSpeakersPoll = 500;
    int topWindowMonitor = 5000;
    // The lecture status toolbar comes back this long after the first move of a burst.
    int moveWindow = 2000;
    int waitingRoomVideoAfterMove = 500;
    // The room-lock button turns one step this often and stays disabled this long after a click.
    int lockRotationStep = 75;
    int lockBusy = 2000;
    // The floating toolbar comes back this long after lecture mode started.
    int showFloatingToolbarAfterLecture = 2000;
    // The lecture toasts: the presenter-changed text, and the end of the lecture.
    int lectureToast = 5000;
    int lectureToast2 = 2000;
};

class NDCallWindow : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    // The remembered state of one toolbar button, copied by value. Scoped to the window: the
    // toolbar button's own per-state record carries the same name.
    struct NDToolBarButtonState
    {
        uint state = 0;
        QString toolTip;
        int notificationCount = 0;
        bool clicksEnabled = true;
    };

    // The controller passes no parent.
    NDCallWindow(QWidget* parent, NDWindowOwner* controller);
    ~NDCallWindow() override;

    // Prepares the window for a new conference; the controller calls it each time it shows the
    // window for one.
    void Initialize();
    void SetActiveConference(NDActiveConferenceState state, bool instantShare);
    NDActiveConferenceState GetActiveConference() const { return conferenceState; }
    // Ends the conference from this side: the user hung up, the window closed or joining failed.
    void EndConference(bool closeWindow);
    // Tears the conference down after it ended.
    void OnConferenceEndedInvoluntarily(NDCallWindowConclusionType conclusionType);
    // The conference about to end lost the backend connectivity during it: its end's box names
    // the user's own group and private chat lines that nothing followed, since the link may have
    // carried them nowhere. With the loss still standing (the backend's, or the call's own link to
    // its router) the box also tells the user that the connection is lost: the call's end may
    // come before the network-loss warning is due, and that warning waits for the box.
    void MarkEndedByConnectivityLoss(bool stillLost)
    {
        endedByConnectivityLoss = true;
        connectivityStillLost = stillLost;
    }
    // The backend connectivity came back while the call went on: the call outlived the loss over
    // its own link, which carried on what the user had typed.
    void OnConnectivityBackDuringCall() { chatLinesNotFollowed.clear(); }
    // The lines kept back as the end's box would name them, in order.
    QStringList GetChatLinesNotFollowed() const;

    // The video area and its geometry, handed to the client bridge.
    QWidget* GetVideoWidget() const;
    QRect GetVideoWidgetGeometry() const;
    bool IsInSingleScreenShareMode() const;
    bool IsFullScreen() const;
    // Set by the controller: the application name, " - " and the conference name.
    void SetWindowTitleText(const QString& text) { windowTitleText = text; }
    QString GetWindowTitleText() const { return windowTitleText; }
    // Read by the controller after the conference ended.
    bool IsClosingForExit() const { return closingForExit; }
    bool IsControlAllowed() const { return controlAllowed; }
    bool WasConferenceActive() const { return conferenceWasActive; }
    bool IsConferenceEnded() const { return conferenceEnded; }
    // The id of the leave request this window sent; -1 before it sent one.
    int GetLeaveRequestId() const { return leaveRequestId; }
    // What the mute status strip shows (it is built from these when it is shown anew).
    bool IsMicrophoneMutedOnStrip() const { return microphoneMuted; }
    bool IsSpeakerMutedOnStrip() const { return speakerMuted; }
    bool IsCameraMutedOnStrip() const { return cameraMuted; }
    bool IsOrangeAlarmOn() const { return orangeAlarmOn; }
    bool IsRecordingOn() const { return recordingOn; }
    bool IsWebcastingOn() const { return webcastingOn; }
    bool IsSecureOn() const { return secureOn; }
    NDCallWindowWidget* GetFullScreenRecordingIndicator() const
    {
        return fullScreenRecordingIndicator;
    }
    bool IsRedAlarmOn() const { return redAlarmOn; }
    NDCallWindowWidget* GetLargeAlarmIndicator() const { return largeAlarmIndicator; }
    bool IsRelayoutEnabled() const { return relayoutEnabled; }
    // 0 unknown, 1 unlocked, 2 locked.
    int GetRoomLockState() const { return roomLockState; }
    QSize GetPendingVideoSize() const { return pendingVideoSize; }
    QTimer* GetResizeVideoTimer() { return &resizeVideoTimer; }
    QTimer* GetRotationTimer() { return &rotationTimer; }
    QTimer* GetRotationBusyTimer() { return &rotationBusyTimer; }
    bool GetPlayToneForParticipants() const { return playToneForParticipants; }
    bool GetStartConferenceFullScreen() const { return startConferenceFullScreen; }
    bool GetAutoAdjustMicrophoneLevel() const { return autoAdjustMicrophoneLevel; }
    QDateTime GetConferenceStartTime() const { return conferenceStartTime; }
    QSize GetFirstFloatingToolbarSize() const { return firstFloatingToolbarSize; }

    // False when no record is remembered for the id (the record is then untouched).
    bool GetButtonState(uint buttonId, NDToolBarButtonState& state) const;
    // Replaces only an existing record and says whether it did; the buttons with that id on the
    // toolbars take the values either way.
    bool SetButtonState(uint buttonId, const NDToolBarButtonState& state);

    void CreateFloatingToolbar();
    void RequestAttendeesList();
    void SendLectureRequest(bool raise);
    virtual void OnVideoMouseEvent(bool closeDropDowns);

    // The toolbars the window holds; null while one does not exist.
    NDFloatingToolbar* GetFloatingToolbar() const { return floatingToolbar; }
    NDFloatingToolbar* GetLectureStatusToolbar() const { return lectureStatusToolbar; }
    NDFloatingToolbar* GetScreenShareToolbar() const { return screenShareToolbar; }
    NDMuteStatusToolbar* GetMuteStatusToolbar() const { return muteStatusToolbar; }

    // Internal: the waits the window uses, and their replacement (tests shorten them); the
    // window's timers take the new intervals at once.
    const NDCallWindowIntervals& GetIntervals() const { return intervals; }
    void SetIntervalsForTest(const NDCallWindowIntervals& values);
    // Internal: whether XDG_CURRENT_DESKTOP named the Unity desktop when the first window was
    // built in this process.
    static bool IsUnityDesktop();
    // Internal: where the screen-share toolbar's first share choice lists the screens; the
    // platform's list (over the client library) while none is given.
    using ShareListFactory = std::function<QSharedPointer<NDScreenAppShareManagerBase>()>;
    void SetShareListFactoryForTest(ShareListFactory factory) { shareListFactory = factory; }
    // Internal: the lecture-mode flags and the visible participants, which the lecture-mode and
    // visible-streams handling set in a call.
    void SetLectureConditionsForTest(bool lecture, bool inWaitingRoom, bool isPresenter,
                                     int visible)
    {
        lectureMode = lecture;
        waitingRoom = inWaitingRoom;
        presenter = isPresenter;
        visibleParticipants = visible;
    }
    QString GetViewedShareName() const { return viewedShareName; }
    // Internal: the remote shares listed (share name to participant URI), the own share id, and
    // the pane flags that the participants and chat panes keep.
    QMap<QString, QString> GetAvailableSharesForTest() const;
    QString GetOwnShareId() const { return ownShareId; }
    void SetPaneStatesForTest(bool participants, bool chat)
    {
        participantsShown = participants;
        chatPaneShown = chat;
    }

    // Parts of the window the tests read.
    NDCallWindowWidget* GetSecureIndicator() const { return secureIndicator; }
    NDCallWindowWidget* GetRecordingIndicator() const { return recordingIndicator; }
    NDCallWindowWidget* GetWebcastingIndicator() const { return webcastingIndicator; }
    NDCallWindowWidget* GetAlarmIndicator() const { return alarmIndicator; }
    NDCallWindowAlarmsListWidget* GetAlarmsList() const { return alarmsList; }
    NDPopoverButton* GetInviteButton() const { return inviteButton; }
    NDImageWidget* GetWaitingRoomImage() const { return waitingRoomImage; }
    NDAttendeesModel* GetParticipantsModel() const { return participantsModel; }
    NDControlsListViewAttendeesContext* GetParticipantsContext() const
    {
        return participantsContext;
    }
    NDContactsModel* GetInviteeModel() const { return inviteeModel; }
    NDContactsModel* GetInviteeSearchModel() const { return inviteeSearchModel; }
    NDInviteesContext* GetInviteesContext() const { return inviteesContext; }
    QSharedPointer<NDCallWindowState> GetWindowState() const { return callWindowState; }
    QTimer* GetJoinFailureTimer() { return &joinFailureTimer; }

    // Operations of the toolbars.
    void SetupFloatingToolbar();
    void CreateLectureStatusToolbar();
    void SetupLectureStatusToolbar();
    void CreateMuteStatusToolbar();
    void ShowScreenShareToolbar(bool muteCamera, bool muteMicrophone, bool muteSpeaker,
                                bool skipShareChoice);
    QRect GetFloatingToolbarRect();
    QRect GetLectureStatusToolbarRect();
    void PlaceAndShowFloatingToolbar(int autoHideSeconds);
    // A shown floating toolbar goes to its place again, where the window's panes moved it.
    void KeepFloatingToolbarPlaced();
    void ShowLectureStatusToolbar(bool animated, int autoHideSeconds);
    void ProcessToolbarButtonProxy(NDToolBarButton* button);
    bool IsPipEnabled();
    void CheckForLectureStatusReDraw();
    bool IsShareAllowed();
    void DestroyScreenShareToolbar();
    bool HasScreenShareToolbar() const { return screenShareToolbar != nullptr; }
    void PrepareForDestruction();

    // Answers and notifications.
    void GetCallSettings();
    void ApplyCallSettings(NDRequestResponseGetOrUpdateConfiguration* configuration);
    void HandleGetSelfView(NDRequestResponsePreviewMode* previewMode);
    void HandleGetLayout(NDRequestResponseConferenceLayout* layout);
    void ProcessSearchResults(NDRequestResponseContactSearch* results);
    void AddTypedInvitee();
    void ProcessActiveUserAudio(NDRequestResponseActiveUserAudio* activeUsers);
    void SetActiveSpeaker(const QString& name, QLabel* label, QWidget* icon);
    void UpdateAttendeeInfo(NDRequestResponseAttendeeData* attendeeData);

    // Screen and application sharing.
    void InvokeScreenAppShare(unsigned int shareId, bool noStartRequest,
                              NDToolBarButtonMessage* message);
    void AddScreenAppShare(unsigned int shareId, bool noStartRequest);
    void RemoveScreenAppShare(unsigned int windowId);
    NdCallTypesOfShares DetermineTypeOfScreenShare(unsigned int shareId,
                                                   NDScreenAppShareManagerBase* shares,
                                                   int& screenIndex);
    int PickScreenForCallWindow(int sharedScreen, NDScreenAppShareManagerBase* shares);
    void MoveCallWindow(int top, int left, int width, int height);
    void SendToSingleScreenShareMode(int screenIndex);
    // Keeps the window above the others, or no longer, on its own native windows.
    void SetStaysOnTop(bool on);
    void RecoverFromSingleScreenShareMode();
    void RestoreToPrevScreen();
    void HandleSelfViewForShareModeTransitions();
    void ScreenAppSharePlayAll(NDToolBarButtonMessage* message, bool startSharing);
    void StopMultiShareMode(NDToolBarButtonMessage* message);
    bool IsThisSpecialShare(unsigned int windowId);
    bool IsRealShareId(uint shareId);
    void ProcessIncomingshareRequest(NDRequestResponseScreenSharingAction* request);
    void ViewRemoteShare(const QString& shareName);
    void ShareToggleButtonOn(bool on);
    QString GetSharingParticipantNameForRow(int row);
    void AddAvailableShare(const QString& participantUri, const QString& shareName);
    void RemoveAvailableShare(const QString& shareName);
    virtual void OnWindowChanged(NDTopScreenWindowPtr& window);

    // Video area, full screen and waiting room.
    void ResizeVideoWindow(const QString& tag, const QRect& geometry);
    void ActivateFullScreen(bool fullScreen);
    void ToggleFullScreenSecured(bool on);
    void ToggleFullScreenRecording(bool on);
    void ToggleFullScreenWebcasting(bool on);
    void ToggleFullScreenAlarm(bool on);
    void SetSecureIndicator(bool on);
    void SetRecordingIndicator(bool on);
    void SetWebcastingIndicator(bool on);
    void PositionFullScreenIndicators();
    void MoveFullScreenIndicator(QWidget* indicator, int x, int y);
    void SetPreviewMode(uint mode);
    void handleSelfViewForWaitingRoom(int mode);
    void SetupVideoContentInWaitingRoomMode(bool inWaitingRoom);
    void UpdateGeometryOfVideoContent(bool inWaitingRoom);
    void RefreshBackgroundImageWidget();
    QRect GetBackgroundImageRect();
    void TrackMouseActivity();
    void HideFloatingToolbar(bool animated);

    // Participants, invitations and meeting control.
    void ShowParticipants();
    void HideParticipants(bool animated);
    void ParticipantsChanged(int count);
    void UpdateAttendees(NDRequestResponseGetAttendeesList* attendees);
    void UpdatePinStatus(NDRequestResponse* pin);
    void UpdateRoomLockState(bool locked);
    void SetControlAllowed(bool allowed);
    void UpdateManageButton();
    void UpdateLockRoomButton();
    void ShowLockRoomButton(bool show);
    void EnableActiveSpeakers(bool enable);
    bool MatchesSearchText(const QString& text, const QString& search);
    bool MatchWordsAt(int position, const QStringList& words, const QStringList& searchWords);
    void SearchContacts(const QString& text);
    int FeccCommandForButton(NDFeccWidgets::FECCButtonType button);

    // Texts, stored bounds and status indicators.
    void SaveWindowBounds() override;
    void LocalizeUI() override;
    void UpdateLectureStatusText();
    void ProcessIncomingAlarmUpdate(NDRequestResponseAlarmReporting* alarms);
    void ClearStatusIndicators();
    void UpdateSelfViewButton();

    // Toolbar commands.
    void SetVolumeButtonMute(bool mute);
    void SetMicButtonMute(bool mute);
    void SetCameraButtonMute(bool mute);
    NDToolBarButton* GetToolbarButtonFromQueryType(NDRequestResponseQueryMicVolumeGain* query);
    void UpdateRaiseHandTip(uint state);

    // Chat and lecture mode.
    void OnGroupChat(NDRequestResponseGroupChatMessage* message);
    void OnPrivateChat(NDRequestResponsePrivateChatMessage* message);
    void OnLectureMode(NDRequestResponseLecture* lecture);
    void OnUpdateVisibleParticipants(NDRequestResponseVisibleStreams* streams);
    void SendGroupChat(const QString& text);
    void SendPrivateChat(const QString& text, const QString& participantUri);
    void SetLectureMode(bool on);
    void ResetForLectureMode();

Q_SIGNALS:
    void SendRequest(NDRequestResponse* request);
    void ConfigurationWindowRequested();
    void AttendeePinnedConformation(QString participantId);
    void AttendeeUnPinnedConformation(QString participantId);
    void ConferenceFullScreenMode(bool fullScreen);
    void ShowMessageBox(QString text);
    void DestroyedCallWindow();
    void UpdateAutoAdjustMicrophoneLevel();
    void ConfigurationWindowRequestedInCall();
    void RotateIconBack();

public Q_SLOTS:
    void OnActiveConferenceFails();
    void OnConclusionScreenComplete();
    void OnCheckAECAndGain();
    void OndisplayRequiredTimeout();
    void OnCommandWClicked() override;
    void OnDelayedAndFiltered() override;

    // Answers.
    // Takes the answer over.
    void OnResponse(NDRequestResponse* response);
    void OnSendRequestFromChild(NDRequestResponse* request);
    void OnAlarmWidgetClick();

    // Toolbars.
    void OnFloatingToolbarhidden();
    void OnLectureStatusToolbarHidden();
    void OnMuteStatusToolbarHidden();
    void OnShowFloatingToolbar();
    void ShowFloatingToolbar();
    void OnFloatingToolbarEndSuspension();
    void OnMoveWindowTimerTimeout();
    void OnHideToolbarsWhenConfigurationShown();
    void OnHideMuteToolbarsWhenWindowDeactivate();

    // Sharing.
    void StartMultiShareMode();
    void OnMonitorTopWindow();

    // Video area.
    void OnFrameworkResize(uint width, uint height);
    void OnResizeVideoTimerTimeout();
    void OnDelayedResize();
    void OnChangeScreenSize();
    void AdjustVideoFeedToCurrentVideoRect();
    void AdjustFullScreenCallWindowPosition();
    void processOSXFullScreenChange();
    void OnToggleOSXFullScreenMode();
    void OnRestoreSelfView();
    void ShowVideoContentInWaitingRoom();
    void OnKeyPressedOnVideoRenderWindow();
    void OnFocusEditBoxes(QWidget* widget);

    // Participants.
    void OnShowParticipants();
    void OnUpdateParticipantPanesHeights();
    void OnFeccRefresh();
    void OnSearchBarTextChanged(QString text);
    void OnSearchBarTextClear();
    void OnAttendeePinned(QString participantId);
    void OnAttendeeUnPinned(QString participantId);
    void OnCameraControlState(QString participantId);
    void OnFECCButtonPressed(NDFeccWidgets::FECCButtonType button, QString participantId);
    void OnDTMFClicked();
    void OnDTMFButtonPressed(NDDTMFWidgets::DTMFButtonType button);
    void OnInviteClicked();
    void OnGoBackToParticipantsClicked();
    void OnInviteeSearchBarTextClear();
    void OnInviteesSearchBarTextChangedInstantly(QString text);
    void OnInviteesSearchBarTextChanged();
    void OnInviteeSelectionChanged();
    void OnInviteButtonClicked();
    void OnEmailClicked();
    void OnControlMeetingClicked();
    void OnLockRoomClicked();
    void OnControlMeetingMicMute(QString participantId, bool mute);
    void OnControlMeetingCameraMute(QString participantId, bool mute);
    void OnControlMeetingDisconnectParticipant(QString participantId);
    void OnRequestActiveUsersAudioTimeout();
    void OnConfTimeWidgetModeChange(NDConferenceTimeWidgetMode mode);

    // Texts.
    void OnToastTimeout();
    void OnToast2Timeout();
    void OnRotationTimeout();

    // Toolbar commands.
    void OnButtonClicked(uint buttonId, uint stateId);
    void OnShareToolbarButtonClicked(uint buttonId, uint stateId);
    void OnSendDropDownMessage(NDToolBarButtonMessage message);
    void OnScreenShareToolbarClosedByUser();
    void OnUpdateAutoAdjustMicrophoneLevel();

    // Chat.
    void ShowChatPane();
    void HideChatPane(bool animated);
    void HideChatPane();
    void OnGroupChatTextChanged();
    void OnGroupChatTextTyped(QString text);
    void OnSendChatClicked();
    void OnPrivateChatMessageOut(QString participantId, QString text);
    void OnPrivateChatPending();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ApplyIntervals();
    // The "Call Ended" box's text, with the chat lines a connectivity loss may have kept back.
    QString CallEndedText();
    void RestoreSavedFullScreenGeometry();
    // Hides a toolbar without animation, deletes it later and forgets it. Its hidden signal no
    // longer reaches the window, which would otherwise build the toolbar anew.
    template <typename Toolbar>
    void DiscardToolbar(QPointer<Toolbar>& toolbar)
    {
        if (!toolbar)
            return;
        QObject::disconnect(toolbar, nullptr, this, nullptr);
        toolbar->HideToolbar(false);
        toolbar->deleteLater();
        toolbar = nullptr;
    }
    bool IsInsideWindowOrToolbars(QWidget* widget) const;
    void ProcessMuteNotification(NDRequestResponseSetVolumeOrMute* notification);
    void ProcessLevelAnswer(NDRequestResponseQueryMicVolumeGain* answer);
    void SendEmailInvitation(NDRequestResponseInviteContent* invitation);
    // A button of the floating or screen-share toolbar with its states, pictures and tool tip.
    NDToolBarButton* AddToolbarButton(NDFloatingToolbar* toolbar, uint buttonId,
                                      const std::vector<uint>& states, const char* toolTipKey,
                                      bool screenShareImages, bool disabledImages);
    void SendVolumeOrMute(int deviceType, int value);
    void SendLevelQuery(int queryType);
    void SendLayoutRequest(int operation, int participantLimit);
    void ProcessListMessage(NDToolBarButtonMessage& message);
    NDToolBarButtonDropDownSliderAndConfig* GetSliderDropDown(uint buttonId) const;

    Ui::NDCallWindow* ui = nullptr;
    NDCallWindowIntervals intervals;

    // Panes and their models.
    NDAttendeesModel* participantsModel = nullptr;
    NDAttendeesModel* participantsSearchModel = nullptr;
    NDControlsListViewAttendeesContext* participantsContext = nullptr;
    NDContactsModel* inviteeModel = nullptr;
    NDContactsModel* inviteeSearchModel = nullptr;
    NDInviteesContext* inviteesContext = nullptr;
    NDPopoverButton* inviteButton = nullptr;
    QPointer<NDDTMFWidget> dtmfKeypad;

    // Status bar.
    NDCallWindowWidget* secureIndicator = nullptr;
    NDCallWindowWidget* recordingIndicator = nullptr;
    NDCallWindowWidget* webcastingIndicator = nullptr;
    NDCallWindowWidget* alarmIndicator = nullptr;
    NDCallWindowWidget* largeAlarmIndicator = nullptr;
    NDCallWindowWidget* fullScreenSecureIndicator = nullptr;
    NDCallWindowWidget* fullScreenRecordingIndicator = nullptr;
    NDCallWindowWidget* fullScreenWebcastingIndicator = nullptr;
    NDCallWindowAlarmsListWidget* alarmsList = nullptr;
    NDImageWidget* waitingRoomImage = nullptr;

    // Toolbars: top-level windows without a parent, deleted later when they go.
    QPointer<NDFloatingToolbar> floatingToolbar;
    QPointer<NDFloatingToolbar> lectureStatusToolbar;
    QPointer<NDFloatingToolbar> screenShareToolbar;
    QPointer<NDMuteStatusToolbar> muteStatusToolbar;

    QSharedPointer<NDCallWindowState> callWindowState;
    std::map<uint, NDToolBarButtonState> buttonStates;
    QMutex participantListMutex;

    // Timers.
    QTimer resizeVideoTimer;
    QTimer joinFailureTimer;
    QTimer delayedResizeTimer;
    QTimer activeSpeakersTimer;
    QTimer topWindowMonitorTimer;
    QTimer moveWindowTimer;
    QTimer checkAecAndGainTimer;
    QTimer displayRequiredTimer;
    QTimer rotationTimer;
    QTimer rotationBusyTimer;
    // The delayed showing of the toolbar and the participants pane once the conference is
    // active, and of the toolbar after the application comes back to the front; a burst of
    // activations gives one showing.
    QTimer showFloatingToolbarTimer;
    QTimer showParticipantsTimer;
    QTimer activationToolbarTimer;
    QPointer<QTimer> toastTimer;
    QPointer<QTimer> toast2Timer;

    // Conference.
    NDActiveConferenceState conferenceState = ND_CONFERENCE_ACTIVE_STATE_NONE;
    bool conferenceWasActive = false;
    bool conferenceEnded = false;
    bool closingForExit = false;
    QDateTime conferenceStartTime;
    QString windowTitleText;
    bool controlAllowed = false;
    int participantCount = 0;
    // A participant list asked for while the conference was not active yet.
    bool attendeesAskedBeforeActive = false;
    int roomLockState = 0;

    // Indicators.
    bool secureOn = false;
    bool recordingOn = false;
    bool webcastingOn = false;
    bool orangeAlarmOn = false;
    bool redAlarmOn = false;

    // Toolbars and panes.
    QSize firstFloatingToolbarSize{0, 0};
    bool lectureMode = false;
    bool waitingRoom = false;
    bool presenter = false;
    bool toolbarsHiddenForConfiguration = false;
    bool microphoneMuted = false;
    bool speakerMuted = false;
    bool cameraMuted = false;
    bool autoAdjustMicrophoneLevel = false;
    bool participantsShown = false;
    bool chatPaneShown = false;
    // One of the user's own lines that nothing has followed yet: a group line (no participant)
    // or a private one to the participant named.
    struct ChatLineNotFollowed
    {
        QString text;  // as typed, without the line breaks after it
        QString participantUri;
        QString participantName;
    };
    // The user's chat lines of this conference sent after the backend connectivity last came back
    // during it, in order: group lines until another's line came through the conference, a
    // private line until its participant's.
    std::vector<ChatLineNotFollowed> chatLinesNotFollowed;
    // A line of the user's that the bridge did not hand to the library: marked in its pane.
    void MarkChatLineNotSent(NDChatHistoryWidget* history, const QString& sentText);
    // A line of another (the participant's URI, empty when unknown) came through the conference.
    void OnChatLineOfAnother(const QString& participantUri);
    // The text as the user typed it from the text sent (line-break tags back to line feeds).
    static QString ChatLineAsTyped(QString sentText);
    // The line as the end's box names it: quoted, a private line with its chat's title.
    static QString QuotedChatLine(const ChatLineNotFollowed& line);
    bool endedByConnectivityLoss = false;
    bool connectivityStillLost = false;
    NDConferenceTimeWidgetMode clockMode = ND_CONFERENCE_TIME_WIDGET_MODE_CLOCK;
    int visibleParticipants = 0;

    // Sharing.
    bool singleScreenShareMode = false;
    QString ownShareId;
    QString viewedShareName;
    QMap<QString, QString> availableShares;
    ShareListFactory shareListFactory;

    // Sharing and video area: helpers and state of their own.
    QSharedPointer<NDScreenAppShareManagerBase> CreateLocalShareList() const;
    void SetButtonRecordState(uint buttonId, uint state);
    void ShowShareButtonState(uint state);
    void HideExplicitly(QWidget* widget);
    void ShowExplicitly(QWidget* widget);
    void ShowStatusBarAlarmIcon();
    bool InFullScreen() const;
    // The participant URI of the own share, as the bridge flagged it; empty while none is known.
    QString ownShareUri;

    // Video area and full screen.
    bool fullScreen = false;
    QByteArray savedFullScreenGeometry;
    bool wasMaximized = false;
    bool relayoutEnabled = true;
    QSize pendingVideoSize{0, 0};
    QSize pendingFrameworkSize{0, 0};
    int mouseActivityCount = 0;
    QElapsedTimer lastVideoMouseEvent;

    // Lecture texts.
    int lastLectureState = -1;
    bool lectureToastSuppressed = true;

    // Configuration and searches.
    NDRequestResponseGetOrUpdateConfiguration* pendingConfiguration = nullptr;
    int pendingConfigurationRequestId = -1;
    int lastContactSearchRequestId = -1;
    int leaveRequestId = -1;
    bool playToneForParticipants = true;
    bool startConferenceFullScreen = false;

    // Participants, chat and lecture mode.
public:
    // The presenter the last presenter-changed notification named; empty for none.
    QString GetLecturePresenterName() const { return lecturePresenterName; }
    bool IsLectureMode() const { return lectureMode; }
    bool IsInWaitingRoom() const { return waitingRoom; }
    bool IsPresenter() const { return presenter; }
    int GetVisibleParticipants() const { return visibleParticipants; }
    bool IsParticipantsShown() const { return participantsShown; }
    bool IsChatPaneShown() const { return chatPaneShown; }
    NDDTMFWidget* GetDtmfKeypad() const { return dtmfKeypad; }
    // The invitee search's waits after the second and after a later character, in ms.
    struct NDInviteeSearchDelays
    {
        int twoCharacters = 5000;
        int moreCharacters = 500;
    };
    const NDInviteeSearchDelays& GetInviteeSearchDelays() const { return inviteeSearchDelays; }
    void SetInviteeSearchDelaysForTest(const NDInviteeSearchDelays& d) { inviteeSearchDelays = d; }
    // The bridge refused a lock change: the button goes back to the state before it.
    void OnRoomLockRefused(bool lockedBefore);
    // What the lock button shows now.
    bool IsRoomShownLocked() const { return shownRoomLocked; }

private:
    // A sound sent only when its file loaded; the one road of every notification sound.
    void PlayNotificationSound(const QString& fileName);
    void SendControlMeeting(int operation, const QString& participantId);
    bool EnsureLectureToolbar();
    void SetLectureStatus(uint state);
    void PlaceLectureToolbar();
    void StartLectureToast(QPointer<QTimer>& timer, int interval, void (NDCallWindow::*slot)());

    NDInviteeSearchDelays inviteeSearchDelays;
    QString lecturePresenterName;
    bool searchBarWidened = false;
    bool lockRotationConnected = false;
    bool shownRoomLocked = false;
    bool chatMinimumWidthAdded = false;
};

#pragma once
// The controller that ties the desktop program together: it owns the call window, the client
// bridge that runs the client library on its own thread, the login and settings sub-controllers
// and the windows it creates on first use; it keeps the action state and routes every request of
// a window to the bridge. The windows know it only as their owner (NDWindowOwner), whose portal
// state, action state and language signals it emits. GUI thread only.

#include <QFlags>
#include <QObject>
#include <QPointer>
#include <QReadWriteLock>
#include <QSharedPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>

#include "NDCheckBoxMessageDefs.h"
#include "NDCustomizationManager.h"
#include "NDISystemEventReceiver.h"
#include "NDRequestResponseSoftwareUpdate.h"
#include "NDSettings.h"
#include "NDStateTexts.h"
#include "NDWindowOwner.h"

class NDCallStatisticsWindow;
class NDCallWindow;
class NDCheckBoxMessage;
class NDConfigurationWindow;
class NDConfigureLogStringWindow;
class NDContact;
class NDContactPinEntryWindow;
class NDControllerLogin;
class NDControllerPrivate;
class NDControllerSettings;
class NDDevSettings;
class NDFavoritesWindow;
class NDIncomingCallWindow;
class NDKioskDeviceWarningWindow;
class NDLoggingInWindow;
class NDLoginInfoCache;
class NDLoginWindow;
class NDMissedCalls;
class NDNCPBase;
class NDPreferencesWindow;
class NDProgressWindow;
class NDRequestResponse;
class NDRequestResponseBuddyList;
class NDRequestResponseCallJoinInvite;
class NDRequestResponseDeviceChanged;
class NDRequestResponseGetAttendeesList;
class NDRequestResponseFrameworkResize;
class NDRequestResponseGetOrUpdateConfiguration;
class NDRequestResponseIncomingCall;
class NDRequestResponseJoinLinkAsGuest;
class NDRequestResponseJoinLinkAsUser;
class NDRequestResponseLogin;
class NDRequestResponsePromptForRoomLink;
class NDRequestResponseSoftwareUpdate;
class NDRequestResponseStartMyConference;
class NDRoomDetailsWindow;
class NDRoomLinkAsGuest;
class NDRoomLinkPin;
class NDScreenAppShareManagerBase;
class NDSelectCertificate;
class NDStatusWindow;
class NDWebProxyWindow;
class NDWorkingIndicationAndCancelWindow;
class QDateTime;
class QTimer;

// The lock state of the room of the current conference (the spelling is the one every window
// uses).
enum NDConrollerRoomLockState
{
    ND_CONTROLLER_ROOM_LOCK_STATE_NO_CONFERENCE = 0,
    ND_CONTROLLER_ROOM_LOCK_STATE_UNLOCKED = 1,
    ND_CONTROLLER_ROOM_LOCK_STATE_LOCKED = 2,
};

// The tray menu's state as the login sub-controller announces it: a flag counts as set when all
// its bits are set; neither online nor external is offline.
namespace AppMenuState
{
enum Option
{
    Offline = 0,
    Online = 1,
    External = 2,
    SignedIn = 8,
};
Q_DECLARE_FLAGS(Options, Option)
}  // namespace AppMenuState
Q_DECLARE_OPERATORS_FOR_FLAGS(AppMenuState::Options)

// The configuration answer's devices are enough for its device-check kind: 1 and 2 need a speaker
// and a microphone, 3 a camera; any other kind needs nothing.
bool NDHasRequiredDevices(NDRequestResponseGetOrUpdateConfiguration* answer);
// Neither text empty and one contains the other (case-sensitive).
bool NDTextsOverlap(const QString& a, const QString& b);
// The running program's directory.
QSharedPointer<QString> NDApplicationDirectory();
// The file name a downloaded installer is stored under: the local time in the toolkit's text form
// with blanks and colons as "_", "_", and the file-name part of the address.
QString NDUpdateDownloadFileName(const QDateTime& localTime, const QString& address);
// A stored guest link as a log line may show it (room key and guest name as "***").
QString NDMaskedGuestLink(const QString& stored);

class NDController : public NDWindowOwner, public NDISystemEventReceiver
{
    Q_OBJECT

public:
    // Makes the client bridge, on the GUI thread, once, with its thread running. Null means no
    // bridge: what the controller would forward to it is freed.
    using BridgeFactory = std::function<NDNCPBase*()>;

    // The program's client bridge: NDNabroClientPlugIn over the linked client library, on the
    // helper port 63457. The program's start gives it to the controller; tests give their own.
    static BridgeFactory ProgramBridgeFactory();

    // A controller without a client bridge (what it would forward to one is freed).
    explicit NDController(QObject* parent);
    // Internal: the private part given by the caller (tests give one with their own updater
    // script and signing keys).
    NDController(QObject* parent, QSharedPointer<NDControllerPrivate> privatePart);
    // Internal: another client bridge (tests give a recording one), and optionally another
    // private part.
    NDController(QObject* parent, BridgeFactory factory,
                 QSharedPointer<NDControllerPrivate> privatePart = {});
    // Stops the timers, ends the bridge's thread and deletes the bridge, runs the updater with an
    // accepted installer that still verifies, and deletes the windows it owns.
    ~NDController() override;

    // The four start-up requests, then the login sub-controller's start, the program's CA
    // certificates and a guest link left pending by a version check.
    void StartUp();

    NDControllerActionState GetActionState() const override;
    // Stores the action state and, on a real change, stops the join time-out, tells the windows
    // and, entering a join, starts the time-out again.
    void SetActionState(NDControllerActionState state);
    // The old state was an external conference and the new one is idle.
    static bool IsExternalCallEnded(NDControllerActionState oldState,
                                    NDControllerActionState newState);
    // 1 while signed in (portal state 5 or 6), else 0.
    NDControllerActionState IdleActionState() const;
    NDLanguage GetLanguage() const override;
    // The language the application object loaded at its start; nothing else follows from it.
    void SetLanguage(NDLanguage language) { currentLanguage = language; }
    QSharedPointer<NDControllerPrivate> GetPrivatePart() const;
    QSharedPointer<NDScreenAppShareManagerBase> GetSharesList() const override;
    // The share list the share drop-down filled last; null before it filled one.
    QSharedPointer<NDScreenAppShareManagerBase> GetLastShareList() const override;

    // Forwards to the login sub-controller.
    NDControllerPortalState GetPortalState() const override;
    void SetPortalState(NDControllerPortalState state);
    QString GetPortalAddress() const;
    void SetPortalAddress(const QString& address);
    QString GetLoggedEntityID() const override;
    QString GetLoginUserName() const override;
    QString GetLoggedPortal() const override;
    void SetLoggedPortal(const QString& portal);
    QString GetDisplayName() const override;
    NDRequestResponseLogin* GetPendingLoginRequest() const;
    void SetPendingLoginRequest(NDRequestResponseLogin* login);
    void SetPendingRoomLink(NDRequestResponse* roomLink);
    // Forwards to the private part: the open software-update window (a new one replaces and
    // deletes the one before; null deletes it) and the portal prefix.
    void SetSoftwareUpdateWindow(QObject* window) override;
    QPointer<QObject> GetSoftwareUpdateWindow() const;
    QString GetPortalPrefix() const override;
    void SetPortalPrefix(const QString& prefix);

    // Creates the configuration window on first use; shows it, or in a call only hides the
    // call window's toolbars.
    void ShowConfigurationWindow();
    void ShowPreferencesWindow();
    void ShowStatisticsWindow();

    // Internal, for tests and the windows: the objects the controller made.
    NDCallWindow* GetCallWindow() const { return callWindow; }
    NDNCPBase* GetClientBridge() const { return clientBridge; }
    NDControllerLogin* GetLoginController() const { return loginController; }
    NDControllerSettings* GetSettingsController() const { return settingsController; }
    NDConfigurationWindow* GetConfigurationWindow() const { return configurationWindow; }
    NDPreferencesWindow* GetPreferencesWindow() const { return preferencesWindow; }
    NDCallStatisticsWindow* GetStatisticsWindow() const { return statisticsWindow; }
    const QString& GetLocalVersionTag() const override { return localVersionTag; }
    bool GetPendingInstantShare() const override { return pendingInstantShare; }
    bool GetPendingMuteMicrophone() const override { return pendingMuteMicrophone; }
    bool GetPendingMuteCamera() const override { return pendingMuteCamera; }
    bool GetPendingMuteSpeaker() const override { return pendingMuteSpeaker; }
    const QString& GetLastJoinEntityID() const override { return lastJoinEntityID; }
    // Whether a window pointer other than the call window's is set.
    bool HasOtherWindows() const;

    // The installer's one-time settings, once per start from the customization run: switches the
    // user's autostart entry off when asked, and hands a web-proxy password that is not empty to
    // the client library's configuration.
    void ApplyInstallerSettings(bool disableAutoStart, const QString& webProxyPassword);

    // The login window: shown for an answer (its error) or for none (a clean form), by the user
    // or by the program; made and wired on first use.
    void ShowLoginWindow(NDRequestResponseLogin* login, bool userDriven);
    void HideLoginWindow();
    bool IsLoginWindowShown() const { return loginWindowShown; }
    bool IsLoginWindowUserDriven() const { return loginWindowUserDriven; }
    // The request id of the answer the login window was last shown for; 0 for none.
    int GetLoginWindowAnswerId() const { return loginWindowAnswerId; }
    // Hands a login answer to the login window. Without a window nobody reads it: it is freed
    // unless the login sub-controller keeps it as the pending login.
    void SendResponseToLoginWindow(NDRequestResponse* response);
    NDLoginWindow* GetLoginWindow() const { return loginWindow; }
    // Forwards to the login sub-controller; the cache is null while nothing has been cached.
    NDLoginInfoCache* GetLoginInfoCache() const override;
    void SetUserDisplayName(const QString& name) override;
    void SetTenant(const QString& tenant) override;
    void SetUserName(const QString& userName) override;
    // Deletes the favourites and room-details windows and forgets them.
    void DiscardContactWindows();
    // The window kept beside the login window (hidden and deleted by DiscardSecondaryWindow).
    void SetSecondaryWindow(QWidget* window);
    QWidget* GetSecondaryWindow() const { return secondaryWindow.data(); }
    void DiscardSecondaryWindow();
    // Hands the request to the client bridge, or frees it when there is none.
    void SendToBridge(NDRequestResponse* request);

    // Creates the status window on first use, brings it up and hands it the notice.
    void ShowStatusWindow(NDRequestResponse* response);
    // The kiosk alert naming the lost device, shown 6 s later; one window at most.
    void ShowKioskDeviceWarning(NDRequestResponseDeviceChanged* change);
    void HideKioskDeviceWarning();
    // The first participant whose URI begins with the list's local prefix; empty for none.
    void UpdateLocalParticipantUri(NDRequestResponseGetAttendeesList* list);
    // Creates the PIN window on first use and fills it for the join; the window sends the join
    // back with the PIN or as cancelled.
    void ShowPinEntryWindow(NDRequestResponseCallJoinInvite* request);
    const QString& GetLocalParticipantUri() const override { return localParticipantUri; }
    bool IsAutoAnswerEnabled() const { return autoAnswerEnabled; }
    NDStatusWindow* GetStatusWindow() const { return statusWindow; }
    NDKioskDeviceWarningWindow* GetKioskWarningWindow() const { return kioskWarningWindow; }
    NDContactPinEntryWindow* GetPinEntryWindow() const { return pinEntryWindow; }
    // Single shot, armed by a connectivity loss while no warning is shown.
    QTimer* GetNetworkLossTimer() const { return networkLossTimer; }
    bool IsNetworkLossWarningShown() const { return networkLossWarningShown; }

    // The login window for the user (the tray's Log in, a double click while signed out), or the
    // external sign-in page of a SAML portal in the web browser.
    void OnShowLoginWindow();
    // Defined and connected by the code of their own behaviour, added later: the windows of
    // dialogs. The software-update check only logs until its own code comes.
    void OnShowContactDetail(NDContact* contact) override;
    void OnShowMessageBox(QString text);
    void OnCheckForUpdate(bool isManualCheck);
    // Opens a page of a SAML portal (its sign-in address, or that address with "/saml/logout")
    // in the web browser; nothing unless SAML authentication is configured.
    void ShowSamlWindow(NDCustomizationManagerDefs::SamlUrl page, bool userDriven);

    // Shows the call window of a conference that became active and prepares it for the
    // conference; without a call window only a FATAL line.
    void ShowCallWindow();
    // Forgets the start of the own conference in progress (the request is not freed here).
    void ResetLastConference();
    // Shows the incoming-call window ringing, or with automatic answer fills it hidden.
    void ShowIncomingCallWindow(const QString& caller, bool directCall);
    // The favourites window after a sign-in; with respectUserClose a window the user closed
    // stays closed. The login answer is not taken over.
    void ShowFavoritesWindow(NDRequestResponseLogin* login, bool respectUserClose);
    // Stores the display name; the first non-empty one refreshes the favourites window's title.
    void SetDisplayName(const QString& name);
    // Called by OnRequest: the request is freed here.
    void HandleIncomingCallRequest(NDRequestResponseIncomingCall* request);
    void HandleFrameworkResizeRequest(NDRequestResponseFrameworkResize* request);
    // The answer to a start of the own conference: freed here.
    void HandleStartMyConferenceResponse(NDRequestResponseStartMyConference* answer);
    // Replaces the multi-share selection (null clears it).
    void SetSharesList(QSharedPointer<NDScreenAppShareManagerBase> list) override;
    void SetLastShareList(QSharedPointer<NDScreenAppShareManagerBase> list) override;
    // For the tray menu and the windows: the login sub-controller's answers, and action state 3,
    // 5, 7 or 10.
    bool IsLoggedIn() const;
    // The call window holds a conference that is up (not forming, not ended).
    bool IsConferenceUp() const;
    bool IsSessionActive() const override;
    bool IsExternalOrReconnecting() const;
    bool IsInCall() const { return NDIsInCallActionState(actionState); }

    NDFavoritesWindow* GetFavoritesWindow() const override { return favoritesWindow; }
    NDIncomingCallWindow* GetIncomingCallWindow() const { return incomingCallWindow; }
    NDWorkingIndicationAndCancelWindow* GetJoiningWindow() const { return joiningWindow; }
    NDKioskDeviceWarningWindow* GetNetworkLossWindow() const { return networkLossWindow; }
    NDRequestResponseStartMyConference* GetLatestStartConferenceRequest() const
    {
        return latestStartConferenceRequest;
    }
    int GetLatestStartConferenceRequestId() const { return latestStartConferenceRequestId; }
    bool IsDisplayNameShown() const { return displayNameShown; }
    void OnShowCheckedMessage(NDCheckBoxMessageDefs::Operation operation, QString text,
                              QString checkBoxText, NDRequestResponse* request) override;

    // The first contact list after a sign-in, for the login sub-controller.
    void OnReceivedFirstTimeContacts(NDRequestResponseBuddyList* list);

    // The smaller windows. The log-filter, developer-settings, room-details and web-proxy windows
    // are made once (no parent, this controller) and brought up on every call; the room-details
    // window is loaded with the contact first.
    void ShowConfigureLogStringWindow();
    void ShowDevSettingsWindow();
    void ShowRoomDetailsWindow(NDContact* contact);
    // A new missed-calls window on every call; the one before is hidden and released.
    void ShowMissedCallsWindow() override;
    // The guest window of a room link, filled from the prompt (which stays the caller's) and told
    // whether the link is of the signed-in portal; a visible login window is hidden.
    void ShowRoomLinkAsGuestWindow(NDRequestResponsePromptForRoomLink* prompt, bool samePortal);
    void HideRoomLinkAsGuestWindow();
    // The room-PIN prompt for the link (the prompt stays the caller's); an empty name is the
    // signed-in user's login name, unless the prompt is a pending guest prompt.
    void ShowRoomLinkPinWindow(NDRequestResponsePromptForRoomLink* prompt, const QString& name);
    // The web-proxy dialog for the waiting request, which it hands back when it closes; a dialog
    // that exists already takes the new request for this showing.
    void ShowWebProxyWindow(NDRequestResponse* request);
    // Nothing while the customization hides the login window.
    void ShowLoggingInWindow();
    void HideLoggingInWindow();
    // A new selection dialog for the held-back certificate sign-in on every call; the dialog
    // takes the sign-in over until it confirms it.
    void ShowSelectCertificate(NDRequestResponseLogin* login);
    // The private part's second list of presentation programs when second is true, else the
    // first; exact.
    bool IsPresentationApplication(const QString& name, bool second) const;

    // Internal, for tests: the windows made on first use (the long-lived ones are not deleted by
    // the controller) and the last call window's message box text.
    NDConfigureLogStringWindow* GetConfigureLogStringWindow() const
    {
        return configureLogStringWindow;
    }
    NDDevSettings* GetDevSettingsWindow() const { return devSettingsWindow; }
    NDRoomDetailsWindow* GetRoomDetailsWindow() const { return roomDetailsWindow; }
    QSharedPointer<NDMissedCalls> GetMissedCallsWindow() const override
    {
        return missedCallsWindow;
    }
    NDRoomLinkAsGuest* GetRoomLinkAsGuestWindow() const { return roomLinkAsGuestWindow; }
    NDRoomLinkPin* GetRoomLinkPinWindow() const { return roomLinkPinWindow; }
    NDWebProxyWindow* GetWebProxyWindow() const { return webProxyWindow; }
    NDLoggingInWindow* GetLoggingInWindow() const { return loggingInWindow; }
    QSharedPointer<NDSelectCertificate> GetSelectCertificateWindow() const
    {
        return selectCertificateWindow;
    }
    QSharedPointer<NDCheckBoxMessage> GetCheckedMessage() const { return checkedMessage; }
    const QString& GetMessageBoxText() const { return messageBoxText; }
    // The software update. A version check follows a sign-in, a call's end (at most once a
    // day) and the user's request, and comes before a guest joins by room link, whose join waits
    // as the pending guest link until the check is done or skipped.
    void CheckVersionAtLogin();
    void CheckVersionAtCallEnd();
    void CheckVersionForGuest(const QString& portal);
    // Every software-update answer; the caller frees it afterwards.
    void HandleUpdateResponse(NDRequestResponse* response);
    const QString& GetPortalVersionTag() const override { return portalVersionTag; }
    const QString& GetPortalVersionText() const override { return portalVersionText; }
    const QString& GetUpdateDownloadUrl() const override { return updateDownloadUrl; }
    NDProgressWindow* GetProgressWindow() const { return progressWindow; }
    // Sleep and wake: a wake-up while signed in marks the portal state as restoring from sleep
    // for a while (one wake-up at a time).
    void NDIEventNotification(NDISystemEventReceiverDefs::Notification notification) override;
    // Internal: the wait after a wake-up (tests shorten it).
    void SetWakeDelayMs(int ms) { wakeDelayMs = ms; }
    // The application arms it at its start; off for a controller of its own (tests).
    bool IsCheckForUpdateOnShow() const override { return updateCheckDue; }
    void SetCheckForUpdateOnShow(bool due) override { updateCheckDue = due; }

Q_SIGNALS:
    void SendRequest(NDRequestResponse* request);
    void SigSendResponseToLoginWindow(NDRequestResponse* response);
    void SendCallWindowResponse(NDRequestResponse* response);
    void SendfavoritesWindowResponse(NDRequestResponse* response);
    void SendConfigurationWindowResponse(NDRequestResponse* response);
    void SendStatisticsWindowResponse(NDRequestResponse* response);
    void SendStatusMessage(NDRequestResponse* response);
    void SendWebProxyMessage(NDRequestResponse* response);
    void SendRoomDetailsWindowResponse(NDRequestResponse* response);
    void Terminate();
    void SigMenuStatusChanged(AppMenuState::Options options);
    void StartTrayIconLoginAnimation();
    void StopTrayIconLoginAnimation();
    void SigStartedInternalLogin(QString server, QString user);
    void FrameworkResize(uint width, uint height);
    void RoomLockStateChanged(NDConrollerRoomLockState state);
    void RefreshDeviceList();
    void SendProgressWindowUpdate(int progress);
    void HideProgressWindow(int reason);
    void LanguageRequired(NDLanguage language);
    void RefreshContact(NDContact* contact);
    void CheckForUpdates(bool isManualCheck);
    void KeyPressedOnVideoRenderWindow();
    void hideToolBars();
    void hideToolBarsOnContacts();

public Q_SLOTS:
    // The update window's Install and Not Now, the progress window's Cancel.
    void OnUpdateStartDownload(bool isGuest) override;
    void OnSkipUpdate(bool isGuest) override;
    void OnProgressCancelled();
    // After a finished download: installs what verifies by starting the shutdown, or tells the
    // user that the file is not signed.
    void OnStartInstall();
    void OnWakeUpFromSleepDelay();
    // Routes one request: handled here, changed, or forwarded to the bridge. The request's
    // ownership goes with it; a request dropped here is freed here.
    void OnRequest(NDRequestResponse* request) override;
    void OnShowConfigurationWindow();
    void OnShowConfigurationWindowWithDevices();
    void OnShowConfigurationWindowWithAbout();
    void showConfigurationInCall();
    void OnShowPreferencesWindow();
    void OnShowStatisticsWindow();
    void OnLoggingEvent(NDLoggingOperation operation);
    void OnConferenceFullScreenMode(bool fullScreen);
    void OnRetainLastLoggedEntityID(QString entityID);
    void OnInformContactSelectionChanged(NDContact* contact);
    void OnKeyPressedOnVideoRenderWindow();
    // Empty: the blocking connection only makes the bridge wait until the GUI thread has handled
    // every event queued before.
    void OnPreDirectCallingJoiningOrInvitingComplete();
    void OnConferenceProgressing();
    void BringCallWindowToFront() override;
    // Creates a call window, the bridge the first time, and registers the window's video area.
    void InitializeCallWindow();
    // The login sub-controller's portal state, relayed to the windows.
    void OnPortalStateChanged(NDControllerPortalState state);
    void OnAutoLogInStarted(QString server, QString user);
    void OnMenuStatusChanged(AppMenuState::Options options);
    void OnLanguageChanged(NDLanguage language);
    void OnStartTrayIconLoginAnimation();
    void OnStopTrayIconLoginAnimation();
    void OnSignOutRequested();
    void OnSignedOut();
    // The orderly quit, a hand-shake: the quit request goes to the bridge, and only its answer
    // (OnReadyToQuit) emits Terminate, on which the application ends the program.
    void OnShutdownStart();
    void OnReadyToQuit();
    // Shows or hides the logging-in window.
    void OnShowLoggingIn(bool doIShow);
    // The warning that the portal connection is lost: once until dismissed, never in a call,
    // only while the connection is lost or being restored.
    void OnTriggerNetworkLossWindow();
    void OnNetworkConnectivityWarningDismiss();
    // The conference life as the client bridge reports it. The bridge waits for the forming
    // step: it is connected blocking.
    void OnConferenceForming(int numSteps);
    void OnConferenceActive(QString conferenceIndication, bool canControlMeeting);
    void OnConferenceEnded(bool deliberateHangupByOtherParty);
    void OnCallStateIdle();
    // The portal ended the session: the signed-out box, unless there was no session.
    void OnServerSignOut();
    // The joining window's cancel button and the join time-out.
    void OnJoinConferenceCancel();
    // Replaces the call window by a new one registered with the bridge; the old one is torn
    // down and deleted later.
    void OnDestroyCallWindow();
    void OnToggleFullScreen();
    // Starts the user's own conference; one start at a time.
    void OnStartConference();
    // Bring the existing favourites window up, the second also in front and in its normal state.
    void OnShowFavoritesWindow();
    void OnShowFavoritesWindowAndForceForeground();
    // Every answer and event of the client bridge, routed by its request type to the window or
    // handling it belongs to. What no receiver takes over is freed here.
    void OnPlugInResponse(NDRequestResponse* response);
    // The kiosk alert's button: the alert goes and the configuration window opens on its devices.
    void OnKioskWarningButtonClicked();
    // The message box the call window asked for (OnShowMessageBox keeps the text), shown from a
    // timer so that the call window's own handling ends first; modal.
    void OnShowMessageBoxSlot();
    // The web-proxy dialog hands its request back: error code 5 is answered as failed, anything
    // else is sent again.
    void OnWebProxyWindowDone(NDRequestResponse* request);
    // The tray's portal pages: the meeting-control page, and the account (or change-password)
    // page.
    void OnControlMeeting();
    void OnManageAccount();

private:
    void Construct();
    void HandleVersionAnswer(NDRequestResponseSoftwareUpdate* answer);
    void HandleDownloadAnswer(NDRequestResponseSoftwareUpdate* answer);
    void ShowSoftwareUpdateWindow(NDRequestResponseSoftwareUpdate* answer);
    void ShowProgressWindow(const QString& text);
    void StartDownload(const QString& address, const QString& file);
    void FailDownload(const QString& text);
    // Takes the pending guest link out of the settings and joins it without another check.
    void JoinPendingGuestLink(bool logLink);
    void ConnectBridge();
    void LoadCertificates();
    void ResumePendingGuestLink();
    // Hands the request to the bridge, or frees it when there is none.
    void Forward(NDRequestResponse* request);
    // Frees a request whose road goes on in code that is not part of the program yet.
    void FreeWaiting(NDRequestResponse* request, const char* call);
    void RouteCallJoinInvite(NDRequestResponseCallJoinInvite* request);
    void RouteConfiguration(NDRequestResponseGetOrUpdateConfiguration* request);
    void RouteJoinLinkAsGuest(NDRequestResponseJoinLinkAsGuest* request);
    void RouteJoinLinkAsUser(NDRequestResponseJoinLinkAsUser* request);
    // True (the request freed, the user told) when a call is on.
    bool RefuseRoomLinkJoinInCall(NDRequestResponse* request);
    // The answer routing's steps.
    void EmitToWindow(void (NDController::*signal)(NDRequestResponse*),
                      NDRequestResponse* response);
    void ReturnToIdle();
    // Starts the network-loss warning's timer unless a warning is pending or shown.
    void ArmNetworkLossWarning();
    // At a call's end: the connectivity loss reported during the call, when it still holds,
    // becomes the portal state and is warned of.
    void ApplyConnectivityLossOfCall();
    void ShowModalMessage(const QString& text);
    bool HandleStartMyConference(NDRequestResponse* response);
    void RegisterCallWindowWithBridge();
    void DiscardJoiningWindow();
    void ShowExistingFavoritesWindow(bool forced);
    void HandleLeaveConference(NDRequestResponse* response);
    void HandleCallJoinOutcome(NDRequestResponseCallJoinInvite* outcome);
    void HandleConfigurationAnswer(NDRequestResponseGetOrUpdateConfiguration* answer);
    void HandleConferenceInfo(NDRequestResponse* response);
    void HandleRoomLock(NDRequestResponse* response);
    void HandleGuestLinkResult(NDRequestResponseJoinLinkAsGuest* result);
    void HandleUserLinkResult(NDRequestResponseJoinLinkAsUser* result);
    void HandleRoomLinkPrompt(NDRequestResponse* response);
    bool HandleInviteContent(NDRequestResponse* response);
    void HandleBackendConnectivity(NDRequestResponse* response);
    void HandleChangePasswordPage(NDRequestResponse* response);
    void HidePinEntryWindow(bool clearErrors);
    template <typename Request>
    void TakeJoinOptions(const Request& request);
    void ClearJoinOptions();

    NDConfigurationWindow* configurationWindow = nullptr;
    NDPreferencesWindow* preferencesWindow = nullptr;
    NDLanguage currentLanguage = ND_LANGUAGE_ENGLISH;
    NDLoginWindow* loginWindow = nullptr;
    NDFavoritesWindow* favoritesWindow = nullptr;
    NDCallWindow* callWindow = nullptr;
    QString localParticipantUri;
    bool autoAnswerEnabled = false;
    QString localVersionTag;
    QString lastJoinEntityID;
    bool displayNameShown = false;
    NDIncomingCallWindow* incomingCallWindow = nullptr;
    NDWorkingIndicationAndCancelWindow* joiningWindow = nullptr;
    NDCallStatisticsWindow* statisticsWindow = nullptr;
    NDContactPinEntryWindow* pinEntryWindow = nullptr;
    NDConfigureLogStringWindow* configureLogStringWindow = nullptr;
    NDDevSettings* devSettingsWindow = nullptr;
    NDStatusWindow* statusWindow = nullptr;
    NDProgressWindow* progressWindow = nullptr;
    NDWebProxyWindow* webProxyWindow = nullptr;
    NDRoomDetailsWindow* roomDetailsWindow = nullptr;
    NDRoomLinkAsGuest* roomLinkAsGuestWindow = nullptr;
    NDRoomLinkPin* roomLinkPinWindow = nullptr;
    NDKioskDeviceWarningWindow* kioskWarningWindow = nullptr;
    NDKioskDeviceWarningWindow* networkLossWindow = nullptr;
    NDLoggingInWindow* loggingInWindow = nullptr;
    // The renderer's size last logged at INFO (HandleFrameworkResizeRequest).
    QSize loggedFrameworkSize;
    bool loginWindowShown = false;
    bool loginWindowUserDriven = false;
    int loginWindowAnswerId = 0;
    QPointer<QWidget> secondaryWindow;
    QSharedPointer<NDSelectCertificate> selectCertificateWindow;
    QSharedPointer<NDMissedCalls> missedCallsWindow;
    QSharedPointer<NDCheckBoxMessage> checkedMessage;
    // The client bridge: a thread object living in its own thread.
    NDNCPBase* clientBridge = nullptr;
    BridgeFactory bridgeFactory;
    NDRequestResponseStartMyConference* latestStartConferenceRequest = nullptr;
    int latestStartConferenceRequestId = 0;
    bool networkLossWarningShown = false;
    QTimer* networkLossTimer = nullptr;
    // A loss of the backend connectivity reported during a call (0 lost, 1 lost and
    // re-connecting; -1 none): the portal state cannot change then, so the call's end applies it.
    int connectivityLossInCall = -1;
    // The backend connectivity was reported lost at some time during the call in progress: its
    // end is the outage's, not a hang-up, even when the connectivity came back before the end.
    bool connectivityLostDuringCall = false;
    // The call's own connection to its router was lost: the call ends by that loss.
    bool conferenceConnectionLost = false;
    NDControllerActionState actionState = ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT;
    QSharedPointer<NDControllerPrivate> privatePart;
    NDControllerLogin* loginController = nullptr;
    NDControllerSettings* settingsController = nullptr;
    QString messageBoxText;
    QString portalVersionText;
    QString updateDownloadUrl;
    QString portalVersionTag;
    // A guest's version check for the link waiting in LinkOnRestart is under way.
    bool guestVersionCheckPending = false;
    bool pendingInstantShare = false;
    bool pendingMuteMicrophone = false;
    bool pendingMuteCamera = false;
    bool pendingMuteSpeaker = false;
    QSharedPointer<NDScreenAppShareManagerBase> sharesList;
    QSharedPointer<NDScreenAppShareManagerBase> lastShareList;
    mutable QReadWriteLock sharesLock;
    int wakeDelayMs = 5000;
    bool updateCheckDue = false;
};

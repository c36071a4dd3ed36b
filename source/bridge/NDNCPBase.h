#pragma once
// The abstract base of the client bridge: its contract with the controller. Every desktop request
// arrives through the one slot OnIncomingRequest, queued to the bridge's thread, and is dispatched
// by its type to one handler; handlers answer through SendResponse (or a direct
// SendPlugInResponse), keep the request for a later answer, or delete it. From the dispatch on the
// handler owns the request; once sent back the controller owns it.
//
// OnIncomingRequest and the handlers run on the bridge's thread, one request at a time, in the
// order the controller sent them. SendResponse runs on its caller's thread; its signal is queued
// to the controller's.

#include <QRect>
#include <QThread>
#include <deque>
#include <mutex>

class NDRequestResponse;
class NDRequestResponseAcceptOrDeclineCall;
class NDRequestResponseActiveUserAudio;
class NDRequestResponseAddRemoveFromFavorites;
class NDRequestResponseAudioDebug;
class NDRequestResponseBuddyList;
class NDRequestResponseCallJoinInvite;
class NDRequestResponseCancelConference;
class NDRequestResponseConferenceLayout;
class NDRequestResponseConferenceStartStatus;
class NDRequestResponseContactSearch;
class NDRequestResponseControlMeeting;
class NDRequestResponseDeviceSetup;
class NDRequestResponseEvaluateResizeSnap;
class NDRequestResponseGetAttendeesList;
class NDRequestResponseGetCallStatistics;
class NDRequestResponseGetChangePasswordHtmlUrl;
class NDRequestResponseGetContactOwner;
class NDRequestResponseGetEchoAndGainInfo;
class NDRequestResponseGetOrUpdateConfiguration;
class NDRequestResponseGroupChatMessage;
class NDRequestResponseInviteContent;
class NDRequestResponseJoinLinkAsGuest;
class NDRequestResponseJoinLinkAsUser;
class NDRequestResponseLeaveConference;
class NDRequestResponseLecture;
class NDRequestResponseLogControl;
class NDRequestResponseLogin;
class NDRequestResponseModeratorMode;
class NDRequestResponsePlaySound;
class NDRequestResponsePluginMessage;
class NDRequestResponsePortalHistory;
class NDRequestResponsePortalType;
class NDRequestResponsePortalURLNav;
class NDRequestResponsePreviewMode;
class NDRequestResponsePrivateChatMessage;
class NDRequestResponsePromptForRoomLink;
class NDRequestResponseQueryMicVolumeGain;
class NDRequestResponseQuit;
class NDRequestResponseResizeVideo;
class NDRequestResponseRoomList;
class NDRequestResponseRoomLock;
class NDRequestResponseRoomModeratorPinSetting;
class NDRequestResponseRoomPinSetting;
class NDRequestResponseRoomUrlSetting;
class NDRequestResponseRoomWebcastPinSetting;
class NDRequestResponseRoomWebcastUrlSetting;
class NDRequestResponseScreenSharingAction;
class NDRequestResponseSetVolumeOrMute;
class NDRequestResponseSoftwareUpdate;
class NDRequestResponseStartMyConference;
class QWidget;

class NDNCPBase : public QThread
{
    Q_OBJECT

public:
    NDNCPBase();
    ~NDNCPBase() override;

    // The one way a handler answers: stamps the answer time and emits SendPlugInResponse, which
    // takes the object to the controller. A null request is not sent.
    void SendResponse(NDRequestResponse* response);
    // Emits SendPlugInResponse once a controller listens. The library starts, and reports, before
    // the controller has connected: what comes before is held, in order, and goes out as the
    // controller connects; what is still held when the bridge ends is deleted with a WARNING.
    void PostToController(NDRequestResponse* message);

    // Called directly (not queued) by the controller on the GUI thread for each call window; it
    // returns at once: true when the window and its area are on their way to the client library,
    // ahead of every request sent after the call.
    virtual bool RegisterCallWindow(QWidget* window, QRect rect) = 0;
    // Runs the quit handler on the calling thread.
    virtual void SynchronousQuit(NDRequestResponseQuit* request) = 0;
    virtual void LoginRequest(NDRequestResponseLogin* request) = 0;
    virtual void InitialBuddyRequest(NDRequestResponseBuddyList* request) = 0;
    virtual void ContactSearchRequest(NDRequestResponseContactSearch* request) = 0;
    virtual void RoomsForContactRequest(NDRequestResponseRoomList* request) = 0;
    virtual void StartMyConferenceRequest(NDRequestResponseStartMyConference* request) = 0;
    virtual void EvaluateResizeSnap(NDRequestResponseEvaluateResizeSnap* request) = 0;
    virtual void LogoutRequest(NDRequestResponse* request) = 0;
    virtual void ResizeVideo(NDRequestResponseResizeVideo* request) = 0;
    virtual void LeaveConference(NDRequestResponseLeaveConference* request) = 0;
    virtual void SetPreviewMode(NDRequestResponsePreviewMode* request) = 0;
    virtual void SetVolumeOrMute(NDRequestResponseSetVolumeOrMute* request) = 0;
    virtual void QueryMicVolumeGain(NDRequestResponseQueryMicVolumeGain* request) = 0;
    virtual void CallJoinOrInvite(NDRequestResponseCallJoinInvite* request) = 0;
    virtual void AcceptOrDeclineIncomingCall(NDRequestResponseAcceptOrDeclineCall* request) = 0;
    virtual void AddOrRemoveFromFavorites(NDRequestResponseAddRemoveFromFavorites* request) = 0;
    virtual void ProcessConfigurationGetOrUpdate(
        NDRequestResponseGetOrUpdateConfiguration* request) = 0;
    virtual void HandleConferenceLayout(NDRequestResponseConferenceLayout* request) = 0;
    virtual void HandleScreenSharingAction(NDRequestResponseScreenSharingAction* request) = 0;
    virtual void HandleGetCallStatistics(NDRequestResponseGetCallStatistics* request) = 0;
    virtual void HandleLogControl(NDRequestResponseLogControl* request) = 0;
    virtual void HandleUpdate(NDRequestResponseSoftwareUpdate* request) = 0;
    virtual void HandleWebProxy(NDRequestResponse* request) = 0;
    virtual void HandleGetAttendeesListRequest(NDRequestResponseGetAttendeesList* request) = 0;
    virtual void HandleAttendeeFecc(NDRequestResponse* request) = 0;
    virtual void HandlePin(NDRequestResponse* request) = 0;
    virtual void HandleAttendeeFeccControl(NDRequestResponse* request) = 0;
    virtual void HandleDtmf(NDRequestResponse* request) = 0;
    virtual void HandleEchoCancellation(NDRequestResponse* request) = 0;
    virtual void HandlePortalURLNav(NDRequestResponsePortalURLNav* request) = 0;
    virtual void HandleGroupChatMessage(NDRequestResponseGroupChatMessage* request) = 0;
    virtual void HandlePrivateChatMessage(NDRequestResponsePrivateChatMessage* request) = 0;
    virtual void HandleAudioDebug(NDRequestResponseAudioDebug* request) = 0;
    virtual void HandleRoomLock(NDRequestResponseRoomLock* request) = 0;
    virtual void HandleRoomUrlSetting(NDRequestResponseRoomUrlSetting* request) = 0;
    virtual void HandleRoomWebcastUrl(NDRequestResponseRoomWebcastUrlSetting* request) = 0;
    virtual void HandleRoomPin(NDRequestResponseRoomPinSetting* request) = 0;
    virtual void HandleRoomInviteContents(NDRequestResponseInviteContent* request) = 0;
    virtual void HandleRoomWebcastPin(NDRequestResponseRoomWebcastPinSetting* request) = 0;
    virtual void HandleRoomModeratorPin(NDRequestResponseRoomModeratorPinSetting* request) = 0;
    virtual void HandleRoomModeratorMode(NDRequestResponseModeratorMode* request) = 0;
    virtual void HandleJoinLinkAsUser(NDRequestResponseJoinLinkAsUser* request) = 0;
    virtual void HandleJoinLinkAsGuest(NDRequestResponseJoinLinkAsGuest* request) = 0;
    virtual void HandleRoomLinkNotification(NDRequestResponsePromptForRoomLink* request) = 0;
    virtual void HandlePluginMessage(NDRequestResponsePluginMessage* request) = 0;
    virtual void HandleDeviceSetup(NDRequestResponseDeviceSetup* request) = 0;
    virtual void HandlePlaySound(NDRequestResponsePlaySound* request) = 0;
    virtual void HandlePortalHistory(NDRequestResponsePortalHistory* request) = 0;
    virtual void HandleQuitMessage(NDRequestResponseQuit* request) = 0;
    virtual void HandleGetEchoGainInfo(NDRequestResponseGetEchoAndGainInfo* request) = 0;
    virtual void HandleConferenceStartStatusRequest(
        NDRequestResponseConferenceStartStatus* request) = 0;
    virtual void HandleLectureMode(NDRequestResponseLecture* request) = 0;
    virtual void HandleCancelConference(NDRequestResponseCancelConference* request) = 0;
    virtual void HandleGetContactOwner(NDRequestResponseGetContactOwner* request) = 0;
    virtual void HandleControlMeetingRequest(NDRequestResponseControlMeeting* request) = 0;
    virtual void HandleGetChangePasswordHtmlUrl(
        NDRequestResponseGetChangePasswordHtmlUrl* request) = 0;
    virtual void HandlePortalLoginType(NDRequestResponsePortalType* request) = 0;
    virtual void HandleGetActiveUserAudio(NDRequestResponseActiveUserAudio* request) = 0;

Q_SIGNALS:
    void SendPlugInResponse(NDRequestResponse* response);
    void SendPlugInRequest(NDRequestResponse* request);
    void OnPreDirectCallingJoiningOrInvitingComplete();
    void ConferenceForming(int numSteps);
    void ConferenceProgressing();
    void ConferenceActive(QString conferenceIndicator, bool canControlMeeting);
    void ConferenceEnded(bool deliberateHangUpByOtherParty);
    // The library lost the conference's own connection to its server; the conference's end
    // follows.
    void ConferenceConnectionLost();
    void SignedOut();
    void ServerSignOut();
    void RetainLoggedEntityID(QString entityID);
    // A key was pressed in the video area.
    void KeyPressedOnVideoRenderWindow();
    // The client library's call state went back to idle.
    void IdleCallState();

public Q_SLOTS:
    // Dispatches by request type; a type without a handler (or a request object of another class
    // than its type's) is logged and deleted without an answer. Virtual for the desktop tests'
    // recording bridge, which keeps every request the controller sends, whatever its type.
    virtual void OnIncomingRequest(NDRequestResponse* request);

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    // Emits what is held, oldest first; under m_heldLock.
    void EmitHeldLocked();

    // Recursive: a directly connected slot may answer through PostToController while the held
    // messages go out under the lock.
    std::recursive_mutex m_heldLock;
    bool m_controllerListens = false;
    std::deque<NDRequestResponse*> m_held;
};

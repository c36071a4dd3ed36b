#pragma once
// The client bridge of the desktop tests: an NDNCPBase on a thread of its own ("ND-NC Plug-In").
// It keeps every request it receives, whatever its type, with the thread it arrived on, and owns
// them until a test takes them; a request handed to a handler directly (SynchronousQuit) is kept
// the same way. The test emits any of the bridge's signals from the bridge's thread.

#include <QMutex>
#include <QPointer>
#include <QRect>
#include <QString>
#include <functional>
#include <vector>

#include "NDNCPBase.h"

class NDRequestResponse;
class QWidget;

// Every handler of the bridge, with its message class.
#define ND_RECORDING_BRIDGE_HANDLERS(X)                                           \
    X(SynchronousQuit, NDRequestResponseQuit)                                     \
    X(LoginRequest, NDRequestResponseLogin)                                       \
    X(InitialBuddyRequest, NDRequestResponseBuddyList)                            \
    X(ContactSearchRequest, NDRequestResponseContactSearch)                       \
    X(RoomsForContactRequest, NDRequestResponseRoomList)                          \
    X(StartMyConferenceRequest, NDRequestResponseStartMyConference)               \
    X(EvaluateResizeSnap, NDRequestResponseEvaluateResizeSnap)                    \
    X(LogoutRequest, NDRequestResponse)                                           \
    X(ResizeVideo, NDRequestResponseResizeVideo)                                  \
    X(LeaveConference, NDRequestResponseLeaveConference)                          \
    X(SetPreviewMode, NDRequestResponsePreviewMode)                               \
    X(SetVolumeOrMute, NDRequestResponseSetVolumeOrMute)                          \
    X(QueryMicVolumeGain, NDRequestResponseQueryMicVolumeGain)                    \
    X(CallJoinOrInvite, NDRequestResponseCallJoinInvite)                          \
    X(AcceptOrDeclineIncomingCall, NDRequestResponseAcceptOrDeclineCall)          \
    X(AddOrRemoveFromFavorites, NDRequestResponseAddRemoveFromFavorites)          \
    X(ProcessConfigurationGetOrUpdate, NDRequestResponseGetOrUpdateConfiguration) \
    X(HandleConferenceLayout, NDRequestResponseConferenceLayout)                  \
    X(HandleScreenSharingAction, NDRequestResponseScreenSharingAction)            \
    X(HandleGetCallStatistics, NDRequestResponseGetCallStatistics)                \
    X(HandleLogControl, NDRequestResponseLogControl)                              \
    X(HandleUpdate, NDRequestResponseSoftwareUpdate)                              \
    X(HandleWebProxy, NDRequestResponse)                                          \
    X(HandleGetAttendeesListRequest, NDRequestResponseGetAttendeesList)           \
    X(HandleAttendeeFecc, NDRequestResponse)                                      \
    X(HandlePin, NDRequestResponse)                                               \
    X(HandleAttendeeFeccControl, NDRequestResponse)                               \
    X(HandleDtmf, NDRequestResponse)                                              \
    X(HandleEchoCancellation, NDRequestResponse)                                  \
    X(HandlePortalURLNav, NDRequestResponsePortalURLNav)                          \
    X(HandleGroupChatMessage, NDRequestResponseGroupChatMessage)                  \
    X(HandlePrivateChatMessage, NDRequestResponsePrivateChatMessage)              \
    X(HandleAudioDebug, NDRequestResponseAudioDebug)                              \
    X(HandleRoomLock, NDRequestResponseRoomLock)                                  \
    X(HandleRoomUrlSetting, NDRequestResponseRoomUrlSetting)                      \
    X(HandleRoomWebcastUrl, NDRequestResponseRoomWebcastUrlSetting)               \
    X(HandleRoomPin, NDRequestResponseRoomPinSetting)                             \
    X(HandleRoomInviteContents, NDRequestResponseInviteContent)                   \
    X(HandleRoomWebcastPin, NDRequestResponseRoomWebcastPinSetting)               \
    X(HandleRoomModeratorPin, NDRequestResponseRoomModeratorPinSetting)           \
    X(HandleRoomModeratorMode, NDRequestResponseModeratorMode)                    \
    X(HandleJoinLinkAsUser, NDRequestResponseJoinLinkAsUser)                      \
    X(HandleJoinLinkAsGuest, NDRequestResponseJoinLinkAsGuest)                    \
    X(HandleRoomLinkNotification, NDRequestResponsePromptForRoomLink)             \
    X(HandlePluginMessage, NDRequestResponsePluginMessage)                        \
    X(HandleDeviceSetup, NDRequestResponseDeviceSetup)                            \
    X(HandlePlaySound, NDRequestResponsePlaySound)                                \
    X(HandlePortalHistory, NDRequestResponsePortalHistory)                        \
    X(HandleQuitMessage, NDRequestResponseQuit)                                   \
    X(HandleGetEchoGainInfo, NDRequestResponseGetEchoAndGainInfo)                 \
    X(HandleConferenceStartStatusRequest, NDRequestResponseConferenceStartStatus) \
    X(HandleLectureMode, NDRequestResponseLecture)                                \
    X(HandleCancelConference, NDRequestResponseCancelConference)                  \
    X(HandleGetContactOwner, NDRequestResponseGetContactOwner)                    \
    X(HandleControlMeetingRequest, NDRequestResponseControlMeeting)               \
    X(HandleGetChangePasswordHtmlUrl, NDRequestResponseGetChangePasswordHtmlUrl)  \
    X(HandlePortalLoginType, NDRequestResponsePortalType)                         \
    X(HandleGetActiveUserAudio, NDRequestResponseActiveUserAudio)

class NDRecordingBridge : public NDNCPBase
{
    Q_OBJECT

public:
    struct Received
    {
        NDRequestResponse* request;
        QString threadName;
    };
    // One RegisterCallWindow call: the video area (null once it is gone), its geometry then, and
    // the thread that called.
    struct Registration
    {
        QPointer<QWidget> window;
        QWidget* address;
        QRect geometry;
        QString threadName;
    };

    // Started, and living in its own thread, when the constructor returns.
    NDRecordingBridge();
    // The thread has ended (the controller asks it to); frees what no test took.
    ~NDRecordingBridge() override;

    // Runs the function on the bridge's thread and returns once it has run.
    void RunOnBridgeThread(const std::function<void()>& function);
    // Queues the function to the bridge's thread and returns at once (for the signals the
    // controller connects blocking: the GUI thread must be free to handle them).
    void PostOnBridgeThread(const std::function<void()>& function);
    std::vector<Registration> Registrations() const;
    // What arrived so far, in order; the bridge keeps owning it.
    std::vector<Received> Requests() const;
    // Every request that ever arrived, taken or not; each is null once it has been freed.
    std::vector<QPointer<NDRequestResponse>> EveryRequest() const;
    // Waits (running the calling thread's events) until at least count requests have arrived.
    bool WaitForRequests(size_t count, int timeoutMs = 5000) const;
    // Hands the received requests over to the caller.
    std::vector<NDRequestResponse*> TakeRequests();
    // How many connections the signal of that signature ("ConferenceForming(int)") has.
    int ConnectionCount(const char* signal) const;

    // Keeps the request, as every handler does.
    void OnIncomingRequest(NDRequestResponse* request) override;
    // Called directly on the GUI thread, as the controller does with every bridge; records the
    // call and says the window was taken.
    bool RegisterCallWindow(QWidget* window, QRect geometry) override;

#define ND_RECORDING_BRIDGE_DECLARE(handler, message) void handler(message* request) override;
    ND_RECORDING_BRIDGE_HANDLERS(ND_RECORDING_BRIDGE_DECLARE)
#undef ND_RECORDING_BRIDGE_DECLARE

private:
    void Keep(NDRequestResponse* request);

    mutable QMutex mutex;
    std::vector<Received> received;
    std::vector<QPointer<NDRequestResponse>> everyRequest;
    std::vector<Registration> registrations;
};

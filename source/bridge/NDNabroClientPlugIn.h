#pragma once
// The client bridge: the one object between the desktop program and the client library. It is a
// thread object living in its own thread "ND-NC Plug-In", whose event loop runs every slot of the
// bridge: requests of the controller (OnIncomingRequest), out-events of the library, pending work
// items, delayed slots and the bridge's three timers.
//
// Threads:
// - the GUI thread constructs and destroys it (initialising, starting, stopping and
//   uninitialising the library) and calls RegisterCallWindow directly, which takes the window's
//   id there and leaves the pause before it reaches the library to the bridge thread;
// - the bridge thread runs every slot;
// - client-library threads only call NabroClientOutCallback, which copies the payload and emits a
//   queued signal; the slot owns the copy and frees it on every path.
// Members are touched only on the bridge thread, except the three lock-guarded shared pointers
// and what the constructor sets before the thread runs anything.
//
// The library is reached only through an NDClientApi table: the real one in the program, a
// scripted one in tests (through the internal constructor).

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "NDClientApi.h"
#include "NDClientRecord.h"
#include "NDDelayedResponse.h"
#include "NDLockGuard.h"
#include "NDNCPBase.h"
#include "NDPendingRequests.h"
#include "NDRequestResponseGetAttendeesList.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NDRequestResponseLecture.h"
#include "NDRequestResponseLogin.h"

class NDContact;
class NDDeviceListEntry;
class NDRequestResponseEchoCancellation;
struct NabroClientRequestConfiguration;
class NDFeccFsm;
class NDLectureModeState;
class NDTmpRequestHandler;
class NDRequestResponseLoginWelcomeBanner;
class NDRequestResponseRoomSetting;
class NDRequestResponseWebProxy;
class NDSecretStore;
class QTimer;
struct NabroClientPortalEntity;
struct NabroClientPrivateSoapOutEventSearch;
class NDPendingRequest;
struct NDPendingRoomLocks;
struct NabroClientOutEventLectureModePresenter;

using NabroVoidPtr = void*;

// Every timer and delay of the bridge, in milliseconds, with the program's values. Tests pass
// shorter ones.
struct NDBridgeTimings
{
    int shutdownMs = 5000;            // shutdown timer, single shot
    int fileDownloadMs = 5000;        // file-download timer, repeating
    int callAttemptMs = 10000;        // call-attempt timer, repeating
    int registerWindowWaitMs = 1000;  // before the call window's id goes to the library
    int getLayoutMs = 100;
    int getSelfViewMs = 100;
    int addShareMs = 3000;
    int gridLayoutMs = 100;
    int preferredLayoutMs = 100;
    int delayedJoinAsUserMs = 1000;
    int delayedJoinAsUserSamlMs = 1500;  // the join waits for a browser sign-in
    int visibleAttendeesMs = 1000;
    int getLayoutLaterMs = 1000;
    int attendeesFromPortalMs = 500;
    int conferenceIdMs = 2000;
    int retryPortalFeaturesMs = 5000;
    int registryMaxAgeMs = 500000;
    int quitAnswerMs = 5000;    // the longest wait for the quit's answer
    int feccControlMs = 60000;  // camera control without progress ends
    int favoritesMs = 10000;    // a favourites listing answers with what it holds
    int fakeEventMs = 1000;     // a posted private chat to its lecture-mode events
};

class NDNabroClientPlugIn;
using NDBridgeAction =
    std::function<void(NDNabroClientPlugIn& bridge, const SmartNDPendingResponse& item)>;

// The internal constructor's settings; the defaults are the program's.
struct NDBridgeOptions
{
    uint32_t helperPort = 63457;
    NDBridgeTimings timings;
    // GetClientType reads etc/… and var/lib/… below this folder.
    QString rootFolder = QStringLiteral("/");
    // The paged-request registry's clock, milliseconds; null: the steady clock.
    std::function<int64_t()> clockMs;
    // Called first by both out-event slots with the event and its copy; null in the program.
    std::function<void(bool privateEvent, uint32_t event, const void* param, NabroUint size)>
        outEventSlotHook;
    // Allocates the callback's copies (freed with free); null: malloc.
    std::function<void*(size_t size)> allocate;
    // Work-type actions that replace the bridge's own (index: work type).
    std::vector<std::pair<int, NDBridgeAction>> actions;
    // Holds the key of the remembered password; null: the session's Secret Service.
    std::shared_ptr<NDSecretStore> secretStore;
    // Brings a shared window to the front; null: NDActivateX11Window.
    std::function<void(uint32_t windowId)> activateWindow;
};

// Sets the text to the per-user data directory.
void NDGetUserDataPath(QString* path);

// The progress filter of a software download: the last accepted percentage, how many reports
// fell below it since the download began, and whether the download counts as cancelled.
struct NDDownloadProgressState
{
    int lastProgress = 0;
    int backwardCount = 0;
    bool updateCancelled = false;
};
// Filters one progress report: the percentage to show (0 to 100), or -1 once more than 20 reports
// fell below the last accepted one (the state's cancelled flag is then set). A report of 0 starts
// the download afresh.
int SetAndGetProgress(NDDownloadProgressState& state, double value);
// True on every tenth call with the counter, false on the nine before.
bool NDDownloadProgressThrottle(int& counter);
// The same over the process's one counter (bridge thread).
bool NDDownloadProgressThrottle();

// The sign-in page's "forgot password" links for the portal: the classic and the HTML5 page. Only
// an http or https portal gives a link (a portal without a scheme is taken as https); any other
// gives the plain translated text.
QString NDClassicForgotPasswordLink(const QString& portal);
QString NDHtml5ForgotPasswordLink(const QString& portal);

// Pauses the thread that calls Sleep: a wait condition and its mutex, made and released together.
// Wake, from any thread, ends the pause under way and every later one at once; the bridge wakes it
// as it ends, so that its end never waits for a pause.
class NDWaitSleeper
{
public:
    // False when woken before milliseconds had passed.
    bool Sleep(int milliseconds);
    void Wake();

private:
    std::mutex mutex;
    std::condition_variable condition;
    bool woken = false;
};

// The out-event callback handed to the client library; any thread.
void NabroClientOutCallback(NabroClientOutEvent event, const void* param, NabroUint size,
                            void* data);

// Declares an inline getter and setter of a plain member.
#define ND_BRIDGE_ACCESSORS(Type, Name, member) \
    Type Get##Name() const                      \
    {                                           \
        return member;                          \
    }                                           \
    void Set##Name(Type value)                  \
    {                                           \
        member = value;                         \
    }

class NDNabroClientPlugIn : public NDNCPBase, public NDDelayedResponseTarget
{
    Q_OBJECT

public:
    // The program's bridge over the linked client library. Throws NDGUIException when the
    // library does not start; no bridge thread is left running then.
    NDNabroClientPlugIn();
    // Internal: another client library and other settings (tests).
    NDNabroClientPlugIn(const NDClientApi& api, NDBridgeOptions options);
    // On the owner's thread after the bridge thread has ended: stops and uninitialises the
    // library. No out-event reaches the bridge once this has begun.
    ~NDNabroClientPlugIn() override;

    static NDNabroClientPlugIn* GetInstance();
    // Internal: forget that the call window's automatic clean-up was asked for (tests).
    static void ResetCallWindowAutoCleanForTest();

    // Wraps a private request: {number, data, size, index} as NABRO_CLIENT_REQUEST_PRIVATE.
    // The library's result unchanged: 0 done, 1 not started.
    int SendPrivateRequest(int32_t privateRequest, void* data, uint64_t size, uint64_t index = 0);
    // For objects answering on the bridge's behalf (the camera-control machine).
    void SendResponseFromHelper(NDRequestResponse* response);

    // ---- Pins, layout and lecture notices, also called by the two machines (bridge thread) ----
    // True while the camera-control slot holds a machine that prepares or rolls back.
    bool IsFeccInTransition() const;
    // True while the lecture slot holds a machine that is between two lecture states.
    bool IsLectureModeActive() const;
    // Sends the pin or unpin of the request's participant (in-event 1401); sets its status. The
    // request stays the caller's.
    void HandleAttendeePinInternal(NDRequestResponse* request);
    // Keeps the last pinned participant; a pin of another one first unpins the one kept.
    void ClearLastAttendeePin(NDRequestResponse* request);
    // Reads the layout into the request (status 1 read, 2 failed); answers nothing.
    void GetConferenceLayoutInternal(NDRequestResponseConferenceLayout* request);
    // Reads the layout and answers the request, or hands it to a preparing camera-control
    // machine. Takes the request over in both cases.
    void GetConferenceLayout(NDRequestResponseConferenceLayout* request);
    // Applies the request's operation; the request stays the caller's.
    void SetConferenceLayout(NDRequestResponseConferenceLayout* request);
    // Sends a lecture notice with the value to the windows.
    void LectureModeResponse(NDRequestResponseLectureDefs::Notification value);
    // The portal's client-type code of this machine: 8/6 Debian family 64/32 bits, 7/5 RPM
    // family, 4 nothing recognised.
    int GetClientType() const;
    void SetConferenceEntity(const QString& entityId, const QString& displayName);
    // The current conference's entity among the records: its entity id, and its display name
    // too while the conference has one; null when none is.
    const NabroClientPortalEntity* FindConferenceEntity(const NabroClientPortalEntity* entities,
                                                        uint32_t count) const;
    // Answers a new room-lock notice from a portal search's answer (the portal result 12 and the
    // search of out-event 3000 share its layout): locked when the conference's entity is among
    // the records the payload holds and its room is locked. The payload holds at least the
    // fields before the records and stays the caller's.
    void SendRoomLockFromSearch(const char* param, NabroUint size);
    // The portal-service out-event (3000) with its payload; the payload stays the caller's.
    void OnOutEventPortalService(const char* param, NabroUint size);
    // Asks the portal for a scheduled room for the invitation and deletes the request; the
    // portal's answer goes to the invitation caller.
    void HandleScheduleMeetingRequest(NDRequestResponseInviteContent* request);
    // Queues a work item with a copy of the payload and drains the list at once, on the calling
    // (bridge) thread. The caller keeps its payload.
    void SwitchToUi(int type, const void* payload, int size);
    // Stops the call-attempt timer (on the bridge thread).
    void StopCallAttemptTimer(bool notify);
    // The lecture flag, the signed-in join flag, conference id wanted and ownership-check-pending
    // become false.
    void ResetCallAttemptFlags();
    // ---- Calls, conference activity, quit and sounds (bridge thread) ----
    // The signed-in user's entity id; empty when the library cannot tell.
    QString GetLoggedEntityID();
    // True for no login or a guest login.
    static bool IsMissingOrGuestLogin(const NDRequestResponseLogin* login);
    // Gives the library the self-view label and the system font; true when the font was posted.
    bool SetPreviewLabelAndFont();
    // Notifies the windows that the device of the type (NDRequestResponseSetVolumeOrMuteType) is
    // muted; type 0 notifies nothing.
    void SendEarlyMuteStatus(int deviceType);
    // The conference-active work (work type 6).
    void OnNotifyConferenceActive();

    // ---- Contacts, the portal data cache and rooms (NDNabroClientPlugInContacts.cpp,
    // NDNabroClientPlugInRooms.cpp; bridge thread) ----
    // A contact from a portal entity record: the record's fields, the pending room locks, then
    // the presentation.
    static void FillContactFromEntity(NDContact& contact, const NabroClientPortalEntity& entity);
    // Tells the windows whether the user owns or moderates the current conference.
    void InformIAmOwner(bool owner);
    void HandleRoomLockLock(const QString& roomEntityId);
    void HandleRoomUnlock(const QString& roomEntityId);
    // Asks the portal whether the current conference's room is locked.
    void HandleGetRoomLock();
    // The user's own participant id in the conference; empty when the library cannot tell.
    QString GetScipId();
    // Fills the caller's far-end camera list (an NDRequestResponseFecc) from the library's; the
    // request is not answered.
    void HandleFecc(NDRequestResponse* request);

    // ---- Camera control, pins, chat, portal pages and lecture mode (NDNabroClientPlugInFecc.cpp,
    // NDNabroClientPlugInChat.cpp, NDNabroClientPlugInLecture.cpp; bridge thread) ----
    // The HTML5 road of a meeting-control page: the portal's moderator page of the conference.
    void HandlePortalURLNavRequestHtml5(NDRequestResponsePortalURLNav* request);
    // Opens a web address in the user's browser: https, or http while the signed-in portal is
    // reached over http; any other address is refused with a warning.
    void OpenUrl(const QString& address);
    // A camera command for this endpoint (2101) or a change around the participant under camera
    // control (2104); the payload stays the caller's and holds the event's fields.
    void HandleFeccResponse(uint32_t event, const char* param, NabroUint size);
    // Tells the windows who presents now, unless it is this user.
    void LectureModePresenterChanged(const NabroClientOutEventLectureModePresenter* record);
    // Hands an in-event to the library; false when it was not queued.
    bool SendClientEvent(uint32_t event, const void* record, NabroUint size);
    // A received private chat for the simulated lecture events, while the developer setting
    // "general/SimulateLectureFromPrivateChat" is on; the payload stays the caller's.
    void PostToFakePortalEventHandler(uint32_t event, const char* param, NabroUint size);
    // Looks a room up by entity id; kind: 0 room link, 1 room PIN, 2 moderator PIN, 3 all rooms of
    // a contact; extra: the id of the request that asked.
    void HandleGetRoomListing(const QString& entityId, unsigned int kind, unsigned int extra);

    // ---- Room settings and room links (NDNabroClientPlugInRooms.cpp,
    // NDNabroClientPlugInRoomLinks.cpp; bridge thread) ----
    // A room-link answer while an invitation waits for the link: fetches the invitation's text
    // or answers that the room has no link, and ends the invitation. The answer stays the
    // caller's.
    void ContinueInviteContent(NDRequestResponseRoomSetting* answer);
    // Sends the portal's entity lookup of the request's room key; the request stays the caller's.
    void HandleRoomEntityFromKey(NDRequestResponseJoinLinkAsUser* request);
    // Sends the guest portal's client-version check; the request stays the caller's.
    void HandleGuestGetVersion(NDRequestResponseSoftwareUpdate* request);
    void HandleDoJoinLinkAsGuest(NDRequestResponseJoinLinkAsGuest* request);
    // Sends the room-setting portal request of the code for the room (Latin-1, at most 128
    // bytes) and, when given, the PIN (at most 16 bytes), tagged with the request id (the answer
    // carries it back); false when the library refused it.
    bool SendRoomSettingEvent(uint32_t code, const QString& roomId, const QString* pin,
                              uint32_t requestId = 0);

    // ---- Software update, web proxy and log settings (NDNabroClientPlugInMaintenance.cpp;
    // bridge thread) ----
    // The bridge's progress filter over its own members.
    int SetAndGetProgress(double value);
    void HandleUpdateGetVersion(NDRequestResponseSoftwareUpdate* request);
    void HandleUpdateDownload(NDRequestResponseSoftwareUpdate* request);
    void HandleUpdateCancel(NDRequestResponseSoftwareUpdate* request);
    // Fill the request's status (and, for reading, its fields); the request stays the caller's.
    void HandleSetWebProxySettings(NDRequestResponseWebProxy* request);
    void HandleGetWebProxySettings(NDRequestResponseWebProxy* request);
    void SetLogFilter(NDRequestResponseLogControl* request);

    // The controller calls it first when it ends: the bridge skips its blocking emissions and
    // drops out-events from then on, and a call window's pause ends without handing it over.
    Q_INVOKABLE void PrepareToClose();
    bool IsClosing() const { return closing.load(); }

    // ---- Sign-in (NDNabroClientPlugInLogin.cpp; bridge thread) ----
    // Writes "IsValidToken" and, unless tokenOnly, "LastUser", the protected "LastPassword" and
    // "LastPortal".
    void StoreLoginCredentials(bool validToken, const QString& userName, const QString& password,
                               const QString& portal, bool tokenOnly);
    // The stored form of a password: "v1:" and base64 of nonce, AES-256-GCM cipher text and tag,
    // under the per-user key of the secret store. Empty when no secret store is reachable.
    void ProtectPassword(QString& text);
    // The password of a stored form; empty for anything that does not decrypt with the key.
    void UnprotectPassword(QString& text);
    // The current login request, or a new one with these credentials (the bridge's own then).
    NDRequestResponseLogin* GetOrMakePendingLogin(const QString& userName, const QString& password,
                                                  const QString& portal);
    // A login object of the sign-in the library holds, owned by the caller; null when the library
    // cannot describe it.
    NDRequestResponseLogin* ObtainPortalDetails();
    // The library still holds the sign-in this bridge answered as the user's own (neither a
    // guest's nor one made outside this program), with no sign-out since.
    bool IsOwnSignInActive();
    void ObtainCurrentUserDetails(NDRequestResponseLogin* request);
    // The switches as they are without a portal.
    void ResetPortalFeatures();
    // The desktop feature key's entry of a features record (the first with its id), else the
    // default; false for an unknown key.
    static bool IsPortalFeatureEnabled(
        int key, const NabroClientPrivateSoapOutEventGetPortalFeatures& features,
        bool defaultValue);
    static bool ReadGuestFeature(const QString& portal, const QString& name, bool defaultValue);
    static void WriteGuestFeature(const QString& portal, const QString& name, bool value);
    // A guest's switches before its portal's features arrive.
    void ApplyRememberedGuestFeatures(const QString& portal);
    // Asks the portal to change the signed-in user's password (UTF-8), unless it is empty or the
    // unchanged-password marker.
    void HandlePortalPassword(const QString& password);

    // ---- Remote shares and the local share (NDNabroClientPlugInSharing.cpp; bridge thread) ----
    // From the delayed add-share items: an add-share item goes on to OnNotifyAddShare.
    void OnDelayedAddShare(SmartNDPendingResponse item, int pendingCount) override;
    // Refreshes the window-shares record; tells the windows when the current share changed. The
    // library's result.
    int GetAllShares();
    // Shows the remote share of the index (0 none; above the count: none) and queues the layout
    // that goes with it, except while listening in lecture mode. Always true.
    bool SwitchToShare(int index);
    // A remote share ended; the item's payload is its URI.
    void OnNotifyRemoveShare(const SmartNDPendingResponse& item, int count);
    // A remote share started; waiting counts the add-share items still waiting, this one included.
    void OnNotifyAddShare(const SmartNDPendingResponse& item, int waiting);
    // The library told of an added share (the item's payload is its URI): it is awaited in the
    // library's share list from now on, with its looks counted afresh.
    void AwaitAddedShare(const SmartNDPendingResponse& item);
    // An added share the library's list did not hold (or could not be read, the result): looks
    // again one add-share delay later while the share is awaited and looks are left. Waiting
    // counts the add-share items still waiting, this one included.
    void LookAgainForShare(const SmartNDPendingResponse& item, const QString& uri, int result,
                           int waiting);
    // The newest add came to nothing and none waits after it: the share last left unshown for a
    // newer one is shown, when it is still listed and no share is shown.
    void ShowSkippedShare(int waiting);
    // Fills the answer's windows and screens from the record and rebuilds the local screen list.
    void PrepareLocalApplicationList(NabroClientRequestGetWindowsAndDesktops& record,
                                     NDRequestResponseScreenSharingAction* answer);

    // Lock-guarded shared pointers.
    QSharedPointer<NDRequestResponseConferenceStartStatus> GetConferenceStartStatus() const;
    void SetConferenceStartStatus(QSharedPointer<NDRequestResponseConferenceStartStatus> value);
    QSharedPointer<NDRequestResponseInviteContent> GetPendingInvitation() const;
    void SetPendingInvitation(QSharedPointer<NDRequestResponseInviteContent> value);
    QSharedPointer<NDRequestResponseGetChangePasswordHtmlUrl> GetPendingChangePasswordUrl() const;
    void SetPendingChangePasswordUrl(
        QSharedPointer<NDRequestResponseGetChangePasswordHtmlUrl> value);

    ND_BRIDGE_ACCESSORS(bool, LoginFlag, loginFlag)
    ND_BRIDGE_ACCESSORS(int, LoginState, loginState)
    NDRequestResponseLogin* GetCurrentLoginRequest() const { return currentLoginRequest.data(); }
    void SetCurrentLoginRequest(NDRequestResponseLogin* value);
    ND_BRIDGE_ACCESSORS(NDRequestResponseBuddyList*, PendingInitialBuddyRequest,
                        pendingInitialBuddyRequest)
    ND_BRIDGE_ACCESSORS(NDRequestResponseStartMyConference*, PendingStartMyConference,
                        pendingStartMyConference)
    ND_BRIDGE_ACCESSORS(NDRequestResponseLeaveConference*, PendingLeaveRequest, pendingLeaveRequest)
    ND_BRIDGE_ACCESSORS(NDRequestResponseCallJoinInvite*, PendingCallJoinInvite,
                        pendingCallJoinInvite)
    ND_BRIDGE_ACCESSORS(NDRequestResponsePortalURLNav*, PendingPortalPage, pendingPortalPage)
    ND_BRIDGE_ACCESSORS(QSharedPointer<NDRequestResponseJoinLinkAsUser>, PendingJoinAsUser,
                        pendingJoinAsUser)
    ND_BRIDGE_ACCESSORS(QSharedPointer<NDRequestResponseJoinLinkAsGuest>, PendingJoinAsGuest,
                        pendingJoinAsGuest)
    ND_BRIDGE_ACCESSORS(int, MyContactsRequestId, myContactsRequestId)
    ND_BRIDGE_ACCESSORS(int, MyRoomsRequestId, myRoomsRequestId)
    ND_BRIDGE_ACCESSORS(int, ContactSearchRequestId, contactSearchRequestId)
    ND_BRIDGE_ACCESSORS(bool, LeaveFlag, leaveFlag)
    ND_BRIDGE_ACCESSORS(int, SharingHandle, sharingHandle)
    ND_BRIDGE_ACCESSORS(QSharedPointer<NDFeccFsm>, FeccMachine, feccMachine)
    ND_BRIDGE_ACCESSORS(QSharedPointer<NDLectureModeState>, LectureMachine, lectureMachine)
    ND_BRIDGE_ACCESSORS(QString, LastPinnedAttendee, lastPinnedAttendee)
    ND_BRIDGE_ACCESSORS(int, LayoutState, layoutState)
    ND_BRIDGE_ACCESSORS(int, ShutdownState, shutdownState)
    // Whether the quit's wait for the library's processing is still running (bridge thread).
    bool IsShutdownTimerActive() const;
    ND_BRIDGE_ACCESSORS(int, InvitationCaller, invitationCaller)
    ND_BRIDGE_ACCESSORS(bool, OwnCallAttempt, ownCallAttempt)
    ND_BRIDGE_ACCESSORS(bool, GuestPortalFeatures, guestPortalFeatures)
    ND_BRIDGE_ACCESSORS(QString, GuestPortalAddress, guestPortalAddress)
    ND_BRIDGE_ACCESSORS(int, LastDownloadProgress, lastDownloadProgress)
    ND_BRIDGE_ACCESSORS(int, BackwardProgressCount, backwardProgressCount)
    ND_BRIDGE_ACCESSORS(bool, UpdateCancelled, updateCancelled)
    ND_BRIDGE_ACCESSORS(bool, PortalFeatureFlag, html5ModeratorFlag)
    ND_BRIDGE_ACCESSORS(int, AutoLoginOutcome, autoLoginOutcome)
    ND_BRIDGE_ACCESSORS(QString, LockRoomEntityId, lockRoomEntityId)
    ND_BRIDGE_ACCESSORS(int, LectureState, lectureState)
    ND_BRIDGE_ACCESSORS(bool, LectureFlag, lectureFlag)
    ND_BRIDGE_ACCESSORS(bool, SignedInJoinFlag, signedInJoinFlag)
    ND_BRIDGE_ACCESSORS(QString, LastRoomLink, lastRoomLink)
    ND_BRIDGE_ACCESSORS(bool, ConferenceIdWanted, conferenceIdWanted)
    ND_BRIDGE_ACCESSORS(bool, OwnershipCheckPending, ownershipCheckPending)
    ND_BRIDGE_ACCESSORS(bool, SingleScreenShareMode, singleScreenShareMode)
    ND_BRIDGE_ACCESSORS(bool, LoginTypeAnswerWanted, loginTypeAnswerWanted)
    ND_BRIDGE_ACCESSORS(QStringList, LocalScreens, localScreens)
    QString GetConferenceEntityId() const { return conferenceEntityId; }
    QString GetConferenceDisplayName() const { return conferenceDisplayName; }
    NDRequestResponseGetAttendeesList* GetAttendeeListInPipeline() const
    {
        return attendeeListInPipeline.data();
    }
    void SetAttendeeListInPipeline(NDRequestResponseGetAttendeesList* value)
    {
        attendeeListInPipeline = value;
    }
    std::optional<int> GetAbortedAttendeeListCount() const { return abortedAttendeeListCount; }
    void SetAbortedAttendeeListCount(int value) { abortedAttendeeListCount = value; }
    NabroClientRequestWindowShares& WindowShares() { return windowShares; }
    QSharedPointer<NDPendingRequestRegistry> GetRegistry() const { return registry; }
    QSharedPointer<NDPendingRequests> GetPendingWork() const { return pendingWork; }
    QSharedPointer<NDTmpRequestHandler> GetFakePortalEventHandler() const
    {
        return fakePortalEventHandler;
    }
    QTimer* GetShutdownTimer() const { return shutdownTimer; }
    QTimer* GetFileDownloadTimer() const { return fileDownloadTimer; }
    QTimer* GetCallAttemptTimer() const { return callAttemptTimer; }
    QByteArray GetBuildTag() const { return buildTag; }
    const NDBridgeTimings& Timings() const { return options.timings; }
    const NDClientApi& Api() const { return api; }

    bool RegisterCallWindow(QWidget* window, QRect rect) override;
    void SynchronousQuit(NDRequestResponseQuit* request) override;
    void LoginRequest(NDRequestResponseLogin* request) override;
    void InitialBuddyRequest(NDRequestResponseBuddyList* request) override;
    void ContactSearchRequest(NDRequestResponseContactSearch* request) override;
    void RoomsForContactRequest(NDRequestResponseRoomList* request) override;
    void StartMyConferenceRequest(NDRequestResponseStartMyConference* request) override;
    void EvaluateResizeSnap(NDRequestResponseEvaluateResizeSnap* request) override;
    void LogoutRequest(NDRequestResponse* request) override;
    void ResizeVideo(NDRequestResponseResizeVideo* request) override;
    void LeaveConference(NDRequestResponseLeaveConference* request) override;
    void SetPreviewMode(NDRequestResponsePreviewMode* request) override;
    void SetVolumeOrMute(NDRequestResponseSetVolumeOrMute* request) override;
    void QueryMicVolumeGain(NDRequestResponseQueryMicVolumeGain* request) override;
    void CallJoinOrInvite(NDRequestResponseCallJoinInvite* request) override;
    void AcceptOrDeclineIncomingCall(NDRequestResponseAcceptOrDeclineCall* request) override;
    void AddOrRemoveFromFavorites(NDRequestResponseAddRemoveFromFavorites* request) override;
    void ProcessConfigurationGetOrUpdate(
        NDRequestResponseGetOrUpdateConfiguration* request) override;
    void HandleConferenceLayout(NDRequestResponseConferenceLayout* request) override;
    void HandleScreenSharingAction(NDRequestResponseScreenSharingAction* request) override;
    void HandleGetCallStatistics(NDRequestResponseGetCallStatistics* request) override;
    void HandleLogControl(NDRequestResponseLogControl* request) override;
    void HandleUpdate(NDRequestResponseSoftwareUpdate* request) override;
    void HandleWebProxy(NDRequestResponse* request) override;
    void HandleGetAttendeesListRequest(NDRequestResponseGetAttendeesList* request) override;
    void HandleAttendeeFecc(NDRequestResponse* request) override;
    void HandlePin(NDRequestResponse* request) override;
    void HandleAttendeeFeccControl(NDRequestResponse* request) override;
    void HandleDtmf(NDRequestResponse* request) override;
    void HandleEchoCancellation(NDRequestResponse* request) override;
    void HandlePortalURLNav(NDRequestResponsePortalURLNav* request) override;
    void HandleGroupChatMessage(NDRequestResponseGroupChatMessage* request) override;
    void HandlePrivateChatMessage(NDRequestResponsePrivateChatMessage* request) override;
    void HandleAudioDebug(NDRequestResponseAudioDebug* request) override;
    void HandleRoomLock(NDRequestResponseRoomLock* request) override;
    void HandleRoomUrlSetting(NDRequestResponseRoomUrlSetting* request) override;
    void HandleRoomWebcastUrl(NDRequestResponseRoomWebcastUrlSetting* request) override;
    void HandleRoomPin(NDRequestResponseRoomPinSetting* request) override;
    void HandleRoomInviteContents(NDRequestResponseInviteContent* request) override;
    void HandleRoomWebcastPin(NDRequestResponseRoomWebcastPinSetting* request) override;
    void HandleRoomModeratorPin(NDRequestResponseRoomModeratorPinSetting* request) override;
    void HandleRoomModeratorMode(NDRequestResponseModeratorMode* request) override;
    void HandleJoinLinkAsUser(NDRequestResponseJoinLinkAsUser* request) override;
    void HandleJoinLinkAsGuest(NDRequestResponseJoinLinkAsGuest* request) override;
    void HandleRoomLinkNotification(NDRequestResponsePromptForRoomLink* request) override;
    void HandlePluginMessage(NDRequestResponsePluginMessage* request) override;
    void HandleDeviceSetup(NDRequestResponseDeviceSetup* request) override;
    void HandlePlaySound(NDRequestResponsePlaySound* request) override;
    void HandlePortalHistory(NDRequestResponsePortalHistory* request) override;
    void HandleQuitMessage(NDRequestResponseQuit* request) override;
    void HandleGetEchoGainInfo(NDRequestResponseGetEchoAndGainInfo* request) override;
    void HandleConferenceStartStatusRequest(
        NDRequestResponseConferenceStartStatus* request) override;
    void HandleLectureMode(NDRequestResponseLecture* request) override;
    void HandleCancelConference(NDRequestResponseCancelConference* request) override;
    void HandleGetContactOwner(NDRequestResponseGetContactOwner* request) override;
    void HandleControlMeetingRequest(NDRequestResponseControlMeeting* request) override;
    void HandleGetChangePasswordHtmlUrl(
        NDRequestResponseGetChangePasswordHtmlUrl* request) override;
    void HandlePortalLoginType(NDRequestResponsePortalType* request) override;
    void HandleGetActiveUserAudio(NDRequestResponseActiveUserAudio* request) override;

Q_SIGNALS:
    void FrontendRequestedFecc();
    void FeccPinned();
    void FeccGotLayout();
    void FeccSetLayout();
    void FrontendRequestedClearFecc();
    void CloseApp();
    void OutEvent(NabroClientOutEvent event, NabroVoidPtr param, NabroUint paramSize,
                  NabroVoidPtr data);
    void PrivateOutEvent(NabroClientPrivateOutEvent event, NabroVoidPtr param, NabroUint paramSize,
                         NabroVoidPtr data);

public Q_SLOTS:
    void OnSwitchToUi();
    void OnStarted();
    void OnNotifyOnSignedIn(NabroClientPrivateSoapOutEventLoginWelcomeBanner* banner);
    void OnCallAttemptCompleted();
    void OnGetLayout();
    void OnGetSelfView();
    void OnSetPreferredLayoutIfRequired();
    void OnSetGridLayoutIfRequired();
    void OnShutdownProceed();
    void OnFavoriteRequestTimedout();
    void OnGetVisibleAtendees();
    // Own the payload copy: free it on every path.
    void OnOutEvent(NabroClientOutEvent event, NabroVoidPtr param, NabroUint paramSize,
                    NabroVoidPtr data);
    void OnPrivateOutEvent(NabroClientPrivateOutEvent event, NabroVoidPtr param,
                           NabroUint paramSize, NabroVoidPtr data);
    void OnDelayedReqJoinAsUser();
    // Reads the alarm state and sends the call window the alarms in effect (work type 16).
    void OnAlarmUpdateNeeded();
    void OnGetAttendeesListFromPortalDelayed();
    void OnFileDownloadTimerTimeout();
    void OnHandleAnonymousPortalFeatures(
        NabroClientPrivateSoapOutEventGetPortalFeaturesAnonymous* features);
    void OnHandleLoginType(NabroClientPrivateSoapOutEventGetLoginType* loginType);
    void OnGetConferenceId();
    void OnRetryPortalFeatures();

protected:
    // The thread's event loop; the timers are stopped and released on this thread when it ends.
    void run() override;

private:
    // On the owner's thread: ends the bridge thread, if it still runs, and waits until its run is
    // over; the owner frees the bridge's members only after that.
    void EndThread();
    // On the bridge thread, queued by RegisterCallWindow: the pause before the call window's id
    // and area go to the library, then the two private requests. Skipped when the bridge ends.
    void HandOverCallWindow(uint64_t windowId, NabroClientVideoRect area);
    // In-event 1401 for the participant with the video mode of the pin action; false when not sent.
    bool SendVideoModeEvent(const QString& uri, int pinAction);
    // The client's pin result (2102): answers it, and moves a preparing camera-control machine on.
    void HandlePinResponse(uint32_t event, const char* param, NabroUint size);
    // The lecture stage of out-event 2800.
    void OnLectureStage(uint32_t stage);
    // Meeting control through the portal: true when the request went to the library.
    bool HandleControlMeetingMuteParticipant(NDRequestResponseControlMeeting* request);
    bool HandleControlMeetingMuteVideoParticipant(NDRequestResponseControlMeeting* request);
    bool HandleControlMeetingDisconnectParticipant(NDRequestResponseControlMeeting* request);
    bool SendControlMeetingRecord(NDRequestResponseControlMeeting* request, uint32_t code);
    // The portal's page address (code 4) and moderator page (code 62).
    void OnPortalPageResult(uint32_t error, const char* param, NabroUint size);
    void OnModeratorPageResult(uint32_t error, const char* param, NabroUint size);
    friend void NabroClientOutCallback(NabroClientOutEvent, const void*, NabroUint, void*);

    void Construct();
    void StartLibrary();
    void FillActionTable();
    // Runs the slot of the bridge once, after delayMs, on the bridge thread.
    void RunLater(int delayMs, void (NDNabroClientPlugIn::*slot)());
    void CallEndedCleanUp();
    // Calls (NDNabroClientPlugInCalls.cpp): answers the pending attempts that a new one replaces.
    void AnswerReplacedAttempts();
    void StartCallAttemptTimer();
    // Published out-events (NDNabroClientPlugInOutEvents.cpp). The payload stays the caller's.
    void DispatchOutEvent(uint32_t event, const char* param, NabroUint size);
    void OnUserMessageOutEvent(const char* param, NabroUint size);
    // The record names the in-event whose processing ended (none in a short record).
    void OnEndProcessingOutEvent(const char* param, NabroUint size);
    void OnConferenceClearedOutEvent();
    void OnEndCallingOutEvent();
    // The outcome of joining by a room link (2305): answers the pending join with its result.
    void OnRoomLinkOutEvent(int32_t error);
    // Private out-events and portal results (NDNabroClientPlugInPrivateOutEvents.cpp); the payload
    // stays the caller's and holds at least the fields the event's reader needs.
    void DispatchPrivateOutEvent(uint32_t event, const char* param, NabroUint size);
    void OnPortalResult(const char* param, NabroUint size);
    void OnScheduledRoomResult(const char* param, NabroUint size);
    // Volume and level readers (NDNabroClientPlugInAudio.cpp): true when read into the request.
    bool ReadMicrophoneVolume(NDRequestResponseQueryMicVolumeGain* request);
    bool ReadSpeakerVolume(NDRequestResponseQueryMicVolumeGain* request);
    bool ReadAudioEnergy(NDRequestResponseQueryMicVolumeGain* request);
    // Contacts and the portal data cache (NDNabroClientPlugInContacts.cpp). The payloads stay
    // the caller's.
    void OnPortalDataCacheEvent(const char* param, NabroUint size);
    void onClientOutPrivateEventDataCacheStart(const char* param, NabroUint size);
    void onClientOutPrivateEventDataCacheComplete(const char* param, NabroUint size);
    void onClientOutPrivateEventDataCacheRetrieve(const char* param, NabroUint size);
    void onClientOutPrivateEventDataCacheStop();
    void onRetrievedAllContacts(uint32_t cacheId, uint32_t requestId, uint32_t firstIndex,
                                const std::vector<NabroClientPortalEntity>& entities);
    void onRetrievedMyContacts(uint32_t cacheId, uint32_t requestId, uint32_t firstIndex,
                               const std::vector<NabroClientPortalEntity>& entities);
    void SubmitDataCacheRetrieveEvent(uint32_t requestId, uint32_t cacheId, int startIndex,
                                      int numEntries);
    // Answers the pending favourites listing with what it holds and forgets it.
    void FinishInitialBuddyRequest();
    void OnContactOwnerResult(const char* param, NabroUint size);
    // Attendee lists (NDNabroClientPlugInAttendees.cpp).
    void HandleGetAttendeesListFromRouter(NDRequestResponseGetAttendeesList* request);
    void HandleGetAttendeesListFromPortal(NDRequestResponseGetAttendeesList* request);
    void HandleGetAttendeesListNext(NDRequestResponseGetAttendeesList* request);
    void OnGetAttendeesList(const char* param, NabroUint size);
    void OnConferenceIdResult(const char* param, NabroUint size);
    // Rooms (NDNabroClientPlugInRooms.cpp): the portal's answers of codes 30/32 and 13.
    void OnRoomLockResult(uint32_t code, const char* param, NabroUint size);
    // A lock change the portal or the library did not take: its pending lock goes, and the
    // windows learn the room's state is the one before (lock operation 1, status 2, error 12).
    void AnswerRoomLockRefused(const QString& roomId, bool lock);
    void OnPendingRoomListing(const char* param, NabroUint size);
    void OnPendingAllRoomListing(const NabroClientPrivateSoapOutEventSearch& answer, uint32_t count,
                                 const NDPendingRequest& entry);
    // A sharing notification (type 1019) of the action for the share of the URI and its sharer.
    void SendShareNotification(int action, const QString& uri, const QString& sharer,
                               bool ownShare);
    // Starts the local share of the request; false when it was not started.
    bool StartLocalShare(NDRequestResponseScreenSharingAction* request);
    // Room settings, invitations and room links (NDNabroClientPlugInRooms.cpp,
    // NDNabroClientPlugInRoomLinks.cpp): the portal's answers of their codes.
    void OnRoomSettingResult(uint32_t code, const char* param, NabroUint size);
    void OnInviteContentResult(const char* param, NabroUint size);
    void OnRoomLinkResult(uint32_t code, const char* param, NabroUint size);
    // The download's progress and end (NDNabroClientPlugInMaintenance.cpp).
    void OnDownloadResult(const char* param, NabroUint size);
    // Alarm events are taken before the dispatch; true when the event was one.
    bool HandleAlerts(uint32_t event, const void* param, NabroUint size);

    // ---- Configuration (NDNabroClientPlugInConfiguration.cpp) ----
    // Each section read fills its fields into the request; false (logged, error code 1) when the
    // client's record could not be read or the request is null.
    void GetConfigurationDataForStatus(NDRequestResponseGetOrUpdateConfiguration* request);
    bool GetConfigurationDataForNetwork(NDRequestResponseGetOrUpdateConfiguration* request);
    bool GetConfigurationDataForDevices(NDRequestResponseGetOrUpdateConfiguration* request);
    bool GetConfigurationDataForVideo(NDRequestResponseGetOrUpdateConfiguration* request);
    bool GetConfigurationDataForOptions(NDRequestResponseGetOrUpdateConfiguration* request);
    // Kind 9: false when the record could not be read or the client refused the save.
    bool SetConfiguration(NDRequestResponseGetOrUpdateConfiguration* request);
    // Kind 10; the request stays the caller's.
    void UpdateSingleConfigurationField(NDRequestResponseGetOrUpdateConfiguration* request);
    // Device kind 1 speakers, 2 microphones, 3 cameras; at most 30 entries.
    void BuildDeviceList(int kind, QList<NDDeviceListEntry>& list,
                         const NabroClientRequestConfiguration& record);
    // Work type 14: an unrequested kind-5 answer with the device lists.
    void OnDeviceChanged(const SmartNDPendingResponse& item);
    bool GetConfiguration(NabroClientRequestConfiguration* record);
    void GetEchoCancellation(NDRequestResponseEchoCancellation* request,
                             const NabroClientRequestConfiguration& record);
    bool ReadConfigurationRecord(NabroClientRequestConfiguration& record,
                                 NDRequestResponseGetOrUpdateConfiguration* request);
    void ReadConfigurationRows(int section, const NabroClientRequestConfiguration& record,
                               NDRequestResponseGetOrUpdateConfiguration* request);
    // The device lists, selections, echo cancellation and gain control of the record.
    void FillDeviceFields(const NabroClientRequestConfiguration& record,
                          NDRequestResponseGetOrUpdateConfiguration* request);
    // ---- Call statistics (NDNabroClientPlugInStatistics.cpp); each fills its fields ----
    void GetCallStatistics(NDRequestResponseGetCallStatistics* request);
    void GetServerAddress(NDRequestResponseGetCallStatistics* request);
    void StartOrStopStatistics(NDRequestResponseGetCallStatistics* request);
    void SetVideoLimit(NDRequestResponseGetCallStatistics* request);
    void GetTransmitMaxs(NDRequestResponseGetCallStatistics* request);
    void GetCallVideoStatistics(NDRequestResponseGetCallStatistics* request);
    void GetCallAudioStatistics(NDRequestResponseGetCallStatistics* request);
    void GetParticipantsStatistics(NDRequestResponseGetCallStatistics* request);
    void GetParticipantStatistics(unsigned index, NDRequestResponseGetCallStatistics* request);
    void GetCallRateShaperStatistics(NDRequestResponseGetCallStatistics* request);
    void GetCpu(NDRequestResponseGetCallStatistics* request);
    bool GetStatisticsWord(int32_t privateRequest, const char* name, int32_t& value);

    // ---- Sign-in (NDNabroClientPlugInLogin.cpp) ----
    void FillSignInActions();
    // The secret store and the switches without a portal, at construction.
    void StartSignIn();
    // The sign-in's private out-events and portal results; true when the event was one of them.
    bool DispatchSignInPrivateOutEvent(uint32_t event, const char* param, NabroUint size);
    void OnLoginOutEvent(const NabroClientOutEventLogIn* record);
    void OnSignInOutEvent(const char* param, NabroUint size);
    void OnSignedInOutEvent();
    void OnSignedOutOutEvent(const char* param, NabroUint size);
    // The login in-event of the current login request.
    void SendLoginInEvent(NDRequestResponseLogin* request);
    // A sign-in still under way in the library is cancelled (the login window gave up on it).
    void CancelSignIn();
    void EndCancelledSignIn();
    void OnReceivedAutoLoginStatus(const char* record);
    void OnReceivedAutoLoginStatusIncomplete();
    void OnReceivedAutoLoginStatusCompleteWithToken();
    void OnReceivedAutoLoginStatusCompleteWithoutToken();
    void SendFullLogin();
    void FinishSignIn();
    void OnExternalLoginStarted(const SmartNDPendingResponse& item);
    void OnSubscribing(const SmartNDPendingResponse& item);
    void SetLoginRequestForCac(NDRequestResponseLogin* request);
    void ObtainUserDetails(NDRequestResponseLogin* request);
    bool IsConectionSecure();
    void HandleLoginDespiteServerIdentityNotVerified(NDRequestResponseLogin* request);
    void HandlePortalFeatures(bool notifyOnFailure);
    void OnGotPortalFeatures(const NabroClientPrivateSoapOutEventGetPortalFeatures& features);
    void OnGotPortalFeaturesForGuest(
        const NabroClientPrivateSoapOutEventGetPortalFeatures& features);
    void GetPortalType(NDRequestResponsePortalType* request, bool answerWanted);
    // The forgotten-password link (kind 1): asks the portal anonymously for its features and
    // answers a copy of the request with the link; answered at once with the classic link when
    // the request cannot be sent.
    void HandleGetResetPasswordUrl(NDRequestResponseGetChangePasswordHtmlUrl* request);
    // The change-password page with a token (other kinds): the portal's result answers.
    void HandleGetModeratorUrl(NDRequestResponseGetChangePasswordHtmlUrl* request);
    // False when the library did not take the portal request.
    bool SendPortalRequest(uint32_t code, uint32_t requestId, const QString* portal);
    // The key of the secret store, made and stored on first use; empty without a store.
    QByteArray RememberedPasswordKey(bool create);

    NDClientApi api;
    NDBridgeOptions options;

    bool loginFlag = true;
    int loginState = 0;
    // The library signed out since the last sign-in began: a portal status it still sends is
    // about the session that ended.
    bool signedOutSinceSignIn = false;
    // The library was asked to cancel a sign-in and has not yet reported its end (the sign-out
    // of cause 0, or a sign-in it had completed already). Until then it refuses a new login, so
    // the next login request is held (loginHeld) and sent once that end arrives.
    bool cancelledSignInEnding = false;
    bool loginHeld = false;
    // Shared with the login controller once answered: the bridge then reads its own copy of the
    // facts below and writes the late fields through the message's own lock.
    QPointer<NDRequestResponseLogin> currentLoginRequest;
    struct LoginFacts
    {
        QString portal;
        QString userName;
        QString password;
        bool clientReported = false;
        bool guest = false;
        bool external = false;
        // Answered as signed in: the controller holds the object too.
        bool answered = false;
    } loginFacts;
    std::shared_ptr<NDSecretStore> secretStore;
    bool noSecretStoreLogged = false;
    NDRequestResponseBuddyList* pendingInitialBuddyRequest = nullptr;
    NDGuarded<QSharedPointer<NDRequestResponseConferenceStartStatus>> conferenceStartStatus;
    NDGuarded<QSharedPointer<NDRequestResponseInviteContent>> pendingInvitation;
    NDGuarded<QSharedPointer<NDRequestResponseGetChangePasswordHtmlUrl>> pendingChangePasswordUrl;
    NDRequestResponseStartMyConference* pendingStartMyConference = nullptr;
    // Owned.
    NDRequestResponseContactSearch* pendingContactSearch = nullptr;
    NDRequestResponseLeaveConference* pendingLeaveRequest = nullptr;
    // The library cleared its last conference and has formed none since: a leave that arrives now
    // was for the call that ended (its clear came first), and no later clear will answer it.
    bool conferenceCleared = false;
    NDRequestResponseCallJoinInvite* pendingCallJoinInvite = nullptr;
    NDRequestResponsePortalURLNav* pendingPortalPage = nullptr;
    QSharedPointer<NDRequestResponseJoinLinkAsUser> pendingJoinAsUser;
    QSharedPointer<NDRequestResponseJoinLinkAsGuest> pendingJoinAsGuest;
    // The timer of a listing the cache's stop ended; it still fires once.
    QSharedPointer<QTimer> strandedFavoritesTimer;
    // Owner requests waiting for the portal's entity, by request id.
    std::map<int, NDRequestResponseGetContactOwner*> pendingOwnerRequests;
    // Locks and unlocks sent to the portal, by request id: the room and the state asked for.
    std::map<uint32_t, std::pair<QString, bool>> pendingLockChanges;
    QPointer<NDRequestResponseGetAttendeesList> attendeeListInPipeline;
    std::optional<int> abortedAttendeeListCount;
    int myContactsRequestId = 0;
    int myRoomsRequestId = 0;
    int contactSearchRequestId = 0;
    bool leaveFlag = false;
    int sharingHandle = 0;
    // A share was asked of the library and not yet seen: a failure it reports (user message 33)
    // in the meantime is that share's.
    bool shareStartPending = false;
    NabroClientRequestWindowShares windowShares;
    // The added shares told of and not yet found in the library's share list, by URI: the looks
    // left and whether one is due. A removal of the share or the call's end forgets it.
    struct NDAwaitedShare
    {
        int looksLeft = 0;
        bool lookDue = false;
    };
    std::map<QString, NDAwaitedShare> awaitedShares;
    // The URI of the last added share not switched to because newer adds were waiting, until a
    // later add is shown, it is removed or the call ends.
    QString skippedShare;
    QSharedPointer<NDFeccFsm> feccMachine;
    QSharedPointer<NDLectureModeState> lectureMachine;
    QString lastPinnedAttendee;
    int layoutState = 0;
    QString conferenceEntityId;
    QString conferenceDisplayName;
    QSharedPointer<NDTmpRequestHandler> fakePortalEventHandler;
    // Parent of the add-share delays still waiting, made on the bridge thread at the first one and
    // deleted at the thread's end, with the delays whose time has not come.
    std::unique_ptr<QObject> delayedResponses;
    QSharedPointer<NDPendingRequestRegistry> registry;
    QSharedPointer<NDPendingRequests> pendingWork;
    // Also written by a synchronous quit on its caller's thread.
    std::atomic<int> shutdownState{0};
    QTimer* shutdownTimer = nullptr;
    int invitationCaller = 0;
    bool ownCallAttempt = false;
    bool guestPortalFeatures = false;
    QString guestPortalAddress;
    int lastDownloadProgress = 0;
    int backwardProgressCount = 0;
    bool updateCancelled = false;
    bool html5ModeratorFlag = false;
    int autoLoginOutcome = 1;
    QString lockRoomEntityId;
    // Webcast PIN reads waiting for their room's webcast link answer: room id -> request id.
    QHash<QString, int> webcastPinReads;
    int lectureState = 7;
    bool lectureFlag = false;
    bool signedInJoinFlag = false;
    QString lastRoomLink;
    bool conferenceIdWanted = false;
    bool ownershipCheckPending = false;
    QTimer* fileDownloadTimer = nullptr;
    QTimer* callAttemptTimer = nullptr;
    bool singleScreenShareMode = false;
    bool loginTypeAnswerWanted = false;
    QStringList localScreens;
    QByteArray buildTag;

    // What the library was started with; kept for its life.
    NabroClientVideoRect videoRect{};
    QByteArray logFilter;
    QByteArray userDataPath;
    NabroClientLogParams logParams{};
    NabroClientStartInfo startInfo{};
    std::vector<QByteArray> argumentTexts;
    std::vector<const char*> argumentVector;

    std::array<NDBridgeAction, NDPendingRequestsDefs::RequestTypeCount> actions;
    // OnStarted has made its connections (threadStarted); run() is past its last touch of the
    // bridge's members (threadEnded).
    std::mutex startedMutex;
    std::condition_variable startedCondition;
    bool threadStarted = false;
    bool threadEnded = false;
    std::atomic<bool> closing{false};
    // The participant limits last logged at INFO (CPU, bandwidth; the dispatching thread's alone):
    // the renderer reports them every few seconds of a call, and a reader needs their changes.
    int64_t loggedParticipantsLimit = -1;
    // The alarms in effect last listed at INFO (a bit per slot; the bridge thread's alone): a
    // loaded machine's CPU alarm comes back every minute or so with the same list each time.
    uint32_t loggedAlarmsInEffect = UINT32_MAX;
    // The last published out-event, the participant count and the renderer's size last logged
    // at INFO (the dispatching thread's alone): a call repeats each of them many times over.
    uint32_t lastOutEvent = UINT32_MAX;
    uint32_t loggedParticipantCount = UINT32_MAX;
    int64_t loggedResize = -1;
    // The video area's size and the layout last logged at INFO (the bridge thread's alone).
    int64_t loggedResizeVideo = -1;
    int64_t loggedLayout = -1;
    // The call window's pause on the bridge thread (HandOverCallWindow); EndThread wakes it.
    NDWaitSleeper callWindowPause;
    // Blocking emissions under way on the bridge thread; PrepareToClose lets them return.
    std::atomic<int> blockingEmissions{0};
};

#undef ND_BRIDGE_ACCESSORS

#pragma once
// The main window of a signed-in user: a search bar with the schedule-a-meeting and settings
// buttons, a caption bar and one list of the user's favourites. The controller creates it without
// parent at the first ShowFavoritesWindow after a sign-in, shows it after every sign-in
// (PrepareAfterLogin first) and deletes it on sign-out; the user closing it is remembered until the
// controller clears the flag. Answers for the window arrive at OnResponse, which takes each message
// over except a room-lock message (the controller frees that one after the slot returned). GUI
// thread only.

#include <QDateTime>
#include <QHash>
#include <QPoint>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <functional>

#include "NDContact.h"
#include "NDControlledWindowWidget.h"

class NDContactsModel;
class NDFavoritePopover;
class NDFavoritesListViewContext;
class NDOutgoingCallWindow;
class NDRequestResponse;
class NDRequestResponseAddRemoveFromFavorites;
class NDRequestResponseBuddyList;
class NDRequestResponseCallJoinInvite;
class NDRequestResponseContactSearch;
class NDRequestResponseGetAttendeesList;
class NDRequestResponseInviteContent;
class NDRequestResponseLogin;
class NDRequestResponseRoomList;
class NDRequestResponseRoomLock;
class NDSearchBarControl;
class NDRequestResponseSoftwareUpdate;
class NDSoftwareUpdateWindow;
class QCloseEvent;
class QTimer;

namespace Ui
{
class NDFavoritesWindow;
}

namespace NDContactsWindowDefs
{
// The favourites refresh rate.
enum TimerType
{
    ND_TIMER_TYPE_STOPPED = 0,
    ND_TIMER_TYPE_SLOW = 1,
    ND_TIMER_TYPE_FAST = 2,
};
}  // namespace NDContactsWindowDefs

// The favourites window's refresh times; tests lower them.
struct NDFavoritesWindowIntervals
{
    int slowMs = 300000;
    int fastMs = 30000;
    // The extra tick after a change to the fast rate.
    int extraTickMs = 1000;
    // The refresh after a show or an activation.
    int delayedRefreshMs = 7000;
    // Between the quick refreshes after an empty list.
    int quickRefreshMs = 1000;
    // The wait before a typed text is searched: two characters, and three or more.
    int searchShortTextMs = 5000;
    int searchLongTextMs = 500;
};

class NDFavoritesWindow : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    // The wait between a sign-in's show and the software-update check it arms.
    static constexpr int kUpdateCheckDelayMs = 1500;
    // A direct call's "Calling" text keeps this many characters of the callee's name.
    static constexpr int kCallingNameLength = 26;

    NDFavoritesWindow(QWidget* parent, NDWindowOwner* controller);
    // Closes and deletes what the window opened (popover, outgoing call, update offer) first:
    // they are top-level windows of their own and would outlive it.
    ~NDFavoritesWindow() override;

    // Before the controller shows the window after a sign-in; the login answer is not read.
    // With update checks enabled and the check armed by the login window, disarms it and runs
    // the update check once, a moment after the show.
    void PrepareAfterLogin(NDRequestResponseLogin* login);
    // Titles the window with the product name, the display name and the portal's host.
    void UpdatePortalLabel();
    // The caption bar 22 pixels high, or collapsed.
    void ShowCaption(bool show);
    // Portal states 11 to 14.
    bool IsConnectivityIssue() const;
    // The search bar takes input only while signed in (portal states 5 and 6).
    void UpdateSearchBarEnabled();
    NDFavoritesListViewContext* GetListContext() const { return listContext; }
    // The user's favourites; lives as long as the window.
    NDContactsModel* GetContactsModel() const { return favoritesModel; }
    // A version answer from the controller; only a guest's check (operation 1) is looked at. The
    // answer stays the caller's.
    void HandleManualUpdateCheck(NDRequestResponseSoftwareUpdate* answer);
    // Offers the portal's version unless the user opted out of it for this portal and these two
    // versions; manual: the guest's check, whose opt-out the controller treats as a skip.
    void CheckSoftwareUpdateRequirementToGivenPara(const QString& portalName,
                                                   const QString& portalVersion, bool manual);
    // Fills the favourites from a full list, or shows the no-contacts row and asks again soon
    // for an empty one; the list stays the caller's.
    void ProcessInitialFavorites(NDRequestResponseBuddyList* favoritesList);
    // A refresh answer: presence changes in place, or the first fill of an empty list. Frees it.
    void ProcessFavoritesUpdateResults(NDRequestResponseBuddyList* buddyResponse);
    // Empties the favourites and shows the one no-contacts row.
    void SetViewForNoContacts(bool noContacts);
    // No favourites, or only the no-contacts row.
    bool IsFavoritesListEmpty() const;
    // The caption: "MY CONTACTS: n", or the too-many-results notice.
    void UpdateCaption(bool favorites);
    // The lock state of one of the user's rooms as its answers told it: 0 unknown, 1 unlocked,
    // 2 locked.
    int GetRoomLockState(const QString& roomId) const { return roomLockStates.value(roomId, 0); }
    // A batch of a contact search's answer; dropped unless it belongs to the latest search.
    // Frees it.
    void ProcessSeaarchResults(NDRequestResponseContactSearch* searchResults);
    // The search that batches are taken for; 0 when none.
    int GetLastSearchRequestId() const { return lastSearchRequestId; }
    bool IsShowingSearchResults() const { return showingSearchResults; }
    NDContactsModel* GetSearchModel() const { return searchModel; }
    // Whether the text is an e-mail address, as the external entry tells it.
    static bool IsEmailAddress(const QString& text);
    // The outcome of a call, join or invitation: a direct call's window closes or shows the
    // decline; any answer ends the request in flight.
    void ProcessCallJoinInviteResponse(NDRequestResponseCallJoinInvite* answer);
    bool IsClosedByUser() const { return closedByUser; }
    void SetClosedByUser(bool closed) { closedByUser = closed; }
    // Set by PrepareAfterLogin; the controller clears it when the window is to be set up anew.
    bool IsSetUpComplete() const { return setUpComplete; }
    void ClearSetUpComplete() { setUpComplete = false; }
    // When the user last closed the window; null before the first close (counts as long past).
    QDateTime GetLastClosedTime() const { return lastClosedTime; }
    // Internal, for tests: a close at another time.
    void SetLastClosedTime(const QDateTime& time) { lastClosedTime = time; }
    NDContactsWindowDefs::TimerType GetTimerType() const { return timerType; }

    // The dotted version of a tag ("TAG_ND_3_6_3_17" is "3.6.3.17"); any other text unchanged.
    static QSharedPointer<QString> VersionFromTag(const QString& text);
    // Whether the portal's version is a later one than ours: both taken as versions (tags
    // converted), compared part by part as numbers, a missing part counting as 0. A part that is
    // not a number makes no claim of a later version.
    static bool IsNewerVersion(const QString& localTag, const QString& portalVersion);

    // Internal, for tests and the controller: what the window holds; each is null once gone.
    QPointer<NDFavoritePopover> GetPopover() const { return popover; }
    QPointer<NDOutgoingCallWindow> GetOutgoingCallWindow() const { return outgoingCallWindow; }
    QPointer<NDSoftwareUpdateWindow> GetSoftwareUpdateWindow() const
    {
        return softwareUpdateWindow;
    }
    // The call, join or invitation awaiting its answer; null when none.
    NDRequestResponseCallJoinInvite* GetActiveCallJoinInvite() const;
    int GetActiveCallJoinInviteId() const { return activeCallJoinInviteId; }
    // Internal, for tests: a popover the window takes as its own, as an activation would.
    void SetPopoverForTest(NDFavoritePopover* window);
    // The refresh rate (stopped, slow, fast); tickSoon adds one tick a moment later.
    void SetTimerInterval(NDContactsWindowDefs::TimerType type, bool tickSoon);
    // Whether the last timer-driven refresh lies less than seconds x 750 ms back, by the time of
    // day (a request before midnight is not recent just after it).
    bool RecentFavoritesRequest(unsigned int seconds) const;
    int GetRefreshRetriesLeft() const { return refreshRetriesLeft; }
    QDateTime GetLastFavoritesRequestTime() const { return lastFavoritesRequestTime; }
    // Internal, for tests: the refresh times and the clock (null: the real one).
    const NDFavoritesWindowIntervals& GetIntervals() const { return intervals; }
    void SetIntervalsForTest(const NDFavoritesWindowIntervals& value) { intervals = value; }
    void SetClockForTest(std::function<QDateTime()> clock) { clockForTest = std::move(clock); }
    void SetLastFavoritesRequestTime(const QDateTime& time) { lastFavoritesRequestTime = time; }
    // Internal, for tests: the wait before the armed update check.
    int GetUpdateCheckDelayMs() const { return updateCheckDelayMs; }
    void SetUpdateCheckDelayForTest(int milliseconds) { updateCheckDelayMs = milliseconds; }
    // Internal, for tests: the flag read and cleared in place of the owner's check-on-show flag
    // (which the application arms at the program's start); null for it.
    void SetCheckOnShowFlagForTest(bool* flag) { checkOnShowFlagForTest = flag; }

Q_SIGNALS:
    void SendRequest(NDRequestResponse* requestResponse);
    void ShowConfiguration();
    void ShowPreferences();
    void StartConference();
    void CheckForUpdates(bool manual);
    void ContactRoomsFetched(NDRequestResponseRoomList* rooms, NDContactsModel* favMOdel);

public Q_SLOTS:
    void OnResponse(NDRequestResponse* response);
    void OnUpdateTimerTick();
    void OnFavRequest();
    void OnSearchBarTextClear();
    void OnSearchBarTextChanged(QString text);
    void OnSearchBarTextChangedInstantly(QString text);
    void OnSearchBarTextChanged();
    void OnSettingsButton();
    void OnEmailInviteButton();
    void OnAddToFavorites(NDContact* contact);
    void OnCompositeAddToFavorites(NDContact* childContact, QString parentEntityID);
    void OnRemoveFromFavorites(NDContact* contact);
    void OnActivatePopover(NDContact* contact, QPoint leftMost, QPoint rightmost, bool forcedRoom);
    void OnAbortedDirectCall();
    void OnPopoverClosed();
    void OnPoppopUpdateRequired();
    void OnRemoveContactsFromFavoritesModel(QString entityID);
    void OnSearchBarGotFocus(NDSearchBarControl* searchBar);
    void OnSearchBarLostFocus(NDSearchBarControl* searchBar);
    void OnInviteByEmail(QString entityID);
    void OnInviteByEmailAfterCreateingLink(QString entityID);
    void OnSearchBarExtending();
    void OnSearchBarRetracting();
    // The check armed by a sign-in: the portal and its version from the controller's last
    // version answer.
    void OnCheckSoftwareUpdateRequirement();
    void OnNotNowOnUpgrade();
    void OnFetchContactRooms(NDContact* contact);
    void OnRoomLock(QString roomID);
    void OnScheduleMeetingButton();
    void OnCreateMeetingInvite(QString entityID, NDRequestResponseInviteContent* invite);
    void OnRemoveFromContacts(NDContact* contact);
    void OnDisplayRoomDetails(NDContact* contact);
    void OnInviteToRoom(NDContacts* contacts, bool muteCamera, bool muteMic, bool muteSpeaker,
                        bool shareScreen);
    void OnJoinRoomInstantShare(NDContact* contact, bool muteCamera, bool muteMic,
                                bool muteSpeaker);
    void OnJoinRoom(NDContact* contact, bool muteCamera, bool muteMic, bool muteSpeaker,
                    bool shareScreen);
    // Calls a member directly and opens the outgoing-call window, whose cancel (or time-out)
    // sends the call's abort.
    void OnCallDirect(NDContact* contact, bool muteCamera, bool muteMic, bool muteSpeaker,
                      bool shareScreen);
    // The wait after typing is over: searches the search bar's text.
    void OnDelayedAndFiltered() override;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void PortalStateChanged(NDControllerPortalState state) override;
    void ActionStateChanged(NDControllerActionState state) override;
    void LocalizeUI() override;

private:
    // Returns the list to the favourites and drops the search results.
    void showContactsModel();
    void RequestForContactRooms(NDContact* contact);
    void RequestForRoomParticipants(NDContact* contact);
    // The participants of the popover's room, and the rooms of the popover's member.
    void ProcessRoomParticipantsResponse(NDRequestResponseGetAttendeesList* answer);
    void ProcessContactRoomsResponse(NDRequestResponseRoomList* answer);
    void ProcessRoomLockResponse(NDRequestResponseRoomLock* answer);
    // Frees every favourite, the list's rows first.
    void ClearFavorites();
    // A refused addition is taken back; any other answer renews the shown favourites.
    void ProcessFavoritesChangeResponse(NDRequestResponseAddRemoveFromFavorites* answer);
    // E-mail invitations' texts to the mail program; a room without a link may get one.
    void ProcessInviteContentResponse(NDRequestResponseInviteContent* answer);
    void ShowNotSupported();
    // The portal could not carry a request out (a fault, no answer).
    void ShowPortalFailed();
    // The rows of an empty search result: the external-call banner, and an entry that calls
    // what was typed.
    void AddBanners(const QString& searchText);
    void AddExternalEntry();
    bool StartsWithPortalPrefix(const QString& text) const;
    // A modal Yes/No question; true for Yes while this window still exists (false when it was
    // deleted during the question: nothing of it may be touched then).
    bool AskYesNo(const QString& text);
    // Starts (true) or continues the short series of refreshes after an empty list.
    void PostFavRequest(bool firstTime);
    // A new call, join or invitation (or abort) request, remembered as the latest of its kind.
    NDRequestResponseCallJoinInvite* NewHeldCallJoinInvite();
    NDRequestResponseCallJoinInvite* NewHeldAbortRequest();
    // While a call, join or invitation awaits its answer a new one is not sent: logs and says so.
    bool IsCallJoinInviteActive() const;
    void SendAsActiveCallJoinInvite(NDRequestResponseCallJoinInvite* request);
    // The check-on-show flag: the test's, else the application's; false without either.
    bool TakeCheckOnShowFlag();

    Ui::NDFavoritesWindow* ui = nullptr;
    QTimer* updateTimer = nullptr;
    NDFavoritesListViewContext* listContext = nullptr;
    NDContactsModel* favoritesModel = nullptr;
    NDContactsModel* searchModel = nullptr;
    // The latest request of each kind, watched rather than owned: a request's answer ends its
    // road in this window (OnResponse frees it), and the bridge or the controller free the ones
    // whose road ends with them (invitations, refused joins).
    QPointer<NDRequestResponseCallJoinInvite> heldCallJoinInvite;
    QPointer<NDRequestResponseCallJoinInvite> heldAbortRequest;
    NDContactsWindowDefs::TimerType timerType = NDContactsWindowDefs::ND_TIMER_TYPE_STOPPED;
    // The refresh interval last logged at INFO, in seconds (SetTimerInterval).
    int loggedIntervalSeconds = -1;
    int refreshRetriesLeft = 0;
    int lastSearchRequestId = 0;
    QDateTime lastFavoritesRequestTime;
    bool closedByUser = false;
    QPointer<NDRequestResponseCallJoinInvite> activeCallJoinInvite;
    int activeCallJoinInviteId = 0;
    bool externalBannerAdded = false;
    QPointer<NDSoftwareUpdateWindow> softwareUpdateWindow;
    // The popover of a row while open (a top-level window; it reads the list context).
    QPointer<NDFavoritePopover> popover;
    QPointer<NDOutgoingCallWindow> outgoingCallWindow;
    bool popoverUpdateRequired = false;
    bool sortPending = false;
    // By room entity id: each of the user's rooms is locked or unlocked on its own.
    QHash<QString, int> roomLockStates;
    bool showingSearchResults = false;
    bool setUpComplete = false;
    QDateTime lastClosedTime;
    int updateCheckDelayMs = kUpdateCheckDelayMs;
    NDFavoritesWindowIntervals intervals;
    std::function<QDateTime()> clockForTest;
    QDateTime Now() const;
    bool* checkOnShowFlagForTest = nullptr;
};

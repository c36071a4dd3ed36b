#pragma once
// The main window of a signed-in user: a search bar with the schedule-a-meeting and settings
// buttons, a caption bar and one list of the user's favourites. The controller creates it without
// parent at the first ShowFavoritesWindow after a sign-in, shows it after every sign-in
// (PrepareAfterLogin first) and deletes it on sign-out; the user closing it is remembered until the
// controller clears the flag. Answers for the window arrive at OnResponse, which takes each message
// over except a room-lock message (the controller frees that one after the slot returned). GUI
// thread only.

#include <QDateTime>
#include <QSharedPointer>

#include "NDControlledWindowWidget.h"

class NDContactsModel;
class NDFavoritesListViewContext;
class NDRequestResponse;
class NDRequestResponseLogin;
class NDRequestResponseRoomList;
class NDSearchBarControl;
class NDRequestResponseSoftwareUpdate;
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

class NDFavoritesWindow : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    NDFavoritesWindow(QWidget* parent, NDController* controller);
    ~NDFavoritesWindow() override;

    // Before the controller shows the window after a sign-in; the login answer is not read.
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
    // A version answer that differs from the running version, from the controller; the answer
    // stays the caller's. The window's own update notice comes with its update-check code.
    void HandleManualUpdateCheck(NDRequestResponseSoftwareUpdate* answer);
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

Q_SIGNALS:
    void SendRequest(NDRequestResponse* requestResponse);
    void ShowConfiguration();
    void ShowPreferences();
    void StartConference();
    void CheckForUpdates(bool manual);
    void ContactRoomsFetched(NDRequestResponseRoomList* rooms, NDContactsModel* favMOdel);

public Q_SLOTS:
    void OnResponse(NDRequestResponse* response);
    void OnSearchBarTextClear();
    void OnSearchBarGotFocus(NDSearchBarControl* searchBar);
    void OnSearchBarLostFocus(NDSearchBarControl* searchBar);
    void OnSearchBarExtending();
    void OnSearchBarRetracting();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void PortalStateChanged(NDControllerPortalState state) override;
    void ActionStateChanged(NDControllerActionState state) override;
    void LocalizeUI() override;

private:
    // Returns the list to the favourites and drops the search results.
    void showContactsModel();

    Ui::NDFavoritesWindow* ui = nullptr;
    QTimer* updateTimer = nullptr;
    NDFavoritesListViewContext* listContext = nullptr;
    NDContactsModel* favoritesModel = nullptr;
    NDContactsModel* searchModel = nullptr;
    NDContactsWindowDefs::TimerType timerType = NDContactsWindowDefs::ND_TIMER_TYPE_STOPPED;
    int refreshRetriesLeft = 0;
    int lastSearchRequestId = 0;
    QDateTime lastFavoritesRequestTime;
    bool closedByUser = false;
    bool externalBannerAdded = false;
    bool showingSearchResults = false;
    bool setUpComplete = false;
    QDateTime lastClosedTime;
};

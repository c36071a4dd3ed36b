// The controller's call and favourites windows: the call window's replacement and its
// registration with the client bridge, the start of the own conference, the PIN and
// incoming-call windows, and the favourites window after a sign-in.

#include <QApplication>

#include "NDCallWindow.h"
#include "NDController.h"
#include "NDControllerLogin.h"
#include "NDControllerPrivate.h"
#include "NDCustomizationManager.h"
#include "NDFavoritesWindow.h"
#include "NDIncomingCallWindow.h"
#include "NDLog.h"
#include "NDMessageBox.h"
#include "NDNCPBase.h"
#include "NDRequestResponseStartMyConference.h"
#include "NDWindowWidget.h"

namespace
{
// The customization feature that allows the favourites window.
constexpr int kFavoritesWindowFeature = 4;
}  // namespace

// Hands the call window's video widget and its geometry to the client bridge. Both the bridge and
// the window must exist; if either is null the call does nothing. A refused registration is only
// logged, so callers get no failure result.
void NDController::RegisterCallWindowWithBridge()
{
    if (clientBridge == nullptr || callWindow == nullptr)
        return;
    // Called directly on the GUI thread: the bridge guards what it hands to the client library.
    const bool registered = clientBridge->RegisterCallWindow(callWindow->GetVideoWidget(),
                                                             callWindow->GetVideoWidgetGeometry());
    if (!registered)
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
              QStringLiteral("The client bridge did not register the call window"));
}

// Shows the existing call window and never creates one. A null window is logged and the method
// returns, so the calls below can rely on the pointer.
void NDController::ShowCallWindow()
{
    if (callWindow == nullptr)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_FATAL,
              QStringLiteral("This should never be reached."));
        return;
    }
    callWindow->show();
    callWindow->raise();
    callWindow->Initialize();
}

// Replaces the call window. The old pointer is held in a local because InitializeCallWindow works
// on the member, and the old window is still needed for its teardown afterwards.
void NDController::OnDestroyCallWindow()
{
    NDCallWindow* previous = callWindow;
    // Disconnected first, so a response emitted while the new window is being set up no longer
    // reaches the old one.
    if (previous != nullptr)
        disconnect(this, &NDController::SendCallWindowResponse, previous,
                   &NDCallWindow::OnResponse);
    InitializeCallWindow();
    if (previous == nullptr)
        return;
    previous->PrepareForDestruction();
    // Deletion waits for the event loop, so code of the old window that is still on the call stack
    // can finish before the object goes away.
    previous->deleteLater();
}

void NDController::OnToggleFullScreen()
{
    if (callWindow != nullptr)
        callWindow->OnToggleOSXFullScreenMode();
}

// The same lock guards sharesList and lastShareList, so a writer of one also holds off readers and
// writers of the other.
void NDController::SetSharesList(QSharedPointer<NDScreenAppShareManagerBase> list)
{
    QWriteLocker locker(&sharesLock);
    sharesList = std::move(list);
}

// Returns a copy of the shared pointer made under the read lock. The caller's copy keeps the
// object alive even if SetLastShareList replaces the member right afterwards.
QSharedPointer<NDScreenAppShareManagerBase> NDController::GetLastShareList() const
{
    QReadLocker locker(&sharesLock);
    return lastShareList;
}

void NDController::SetLastShareList(QSharedPointer<NDScreenAppShareManagerBase> list)
{
    QWriteLocker locker(&sharesLock);
    lastShareList = std::move(list);
}

// Starts the own conference, one request at a time. A non-null latestStartConferenceRequest marks
// one as pending, and a further call returns before allocating anything until ResetLastConference
// clears the pointer.
void NDController::OnStartConference()
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
          QStringLiteral("Request to start conference"));
    if (latestStartConferenceRequest != nullptr)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
              QStringLiteral("Reauest to start conference submitted while another in progress"));
        return;
    }
    auto* request = new NDRequestResponseStartMyConference();
    latestStartConferenceRequest = request;
    latestStartConferenceRequestId = request->GetRequestId();
    // While a join is already under way the request is not sent. It is answered locally with
    // status 2 through OnPlugInResponse, and the action state stays as it was.
    if (actionState == ND_CONTROLLER_ACTION_STATE_JOINING_OWN_ROOM ||
        actionState == ND_CONTROLLER_ACTION_STATE_JOINING_ROOM)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
              QStringLiteral("Can not call as the ND state is %1")
                  .arg(static_cast<int>(actionState)));
        request->SetStatus(2);
        OnPlugInResponse(request);
        return;
    }
    // The state changes before the request goes out, so whatever runs inside OnRequest already
    // sees the join in progress.
    SetActionState(ND_CONTROLLER_ACTION_STATE_JOINING_OWN_ROOM);
    OnRequest(request);
}

// Clears only the pending mark, which lets OnStartConference accept a new request. The request
// object is not deleted here, and latestStartConferenceRequestId keeps its last value.
void NDController::ResetLastConference()
{
    if (latestStartConferenceRequest == nullptr)
        return;
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("Resetting latestStartConferenceRequest"));
    latestStartConferenceRequest = nullptr;
}

// Creates the window on first use and reuses it for later calls, so its SendRequest signal is
// connected just once.
void NDController::ShowIncomingCallWindow(const QString& caller, bool directCall)
{
    if (incomingCallWindow == nullptr)
    {
        incomingCallWindow = new NDIncomingCallWindow(nullptr, this);
        connect(incomingCallWindow, &NDIncomingCallWindow::SendRequest, this,
                &NDController::OnRequest);
    }
    incomingCallWindow->SetDirectCall(directCall);
    // With auto-answer on, the window gets the caller and state 2 but is not shown or raised here;
    // otherwise it is brought up and given state 1.
    if (autoAnswerEnabled)
    {
        incomingCallWindow->SetCallerName(caller);
        incomingCallWindow->ShowCallState(2);
        return;
    }
    incomingCallWindow->show();
    incomingCallWindow->raise();
    incomingCallWindow->SetCallerName(caller);
    NDCenterOnPrimaryScreen(incomingCallWindow);
    incomingCallWindow->ShowCallState(1);
}

// Creates and connects the favourites window once, then decides whether to show it. The window
// exists even when showing is refused, so ShowExistingFavoritesWindow can bring it up later.
void NDController::ShowFavoritesWindow(NDRequestResponseLogin* login, bool respectUserClose)
{
    // An empty name rearms the flag, so the next non-empty name given to SetDisplayName refreshes
    // the portal label again.
    if (GetDisplayName().isEmpty())
        displayNameShown = false;
    if (favoritesWindow == nullptr)
    {
        favoritesWindow = new NDFavoritesWindow(nullptr, this);
        connect(favoritesWindow, &NDFavoritesWindow::SendRequest, this, &NDController::OnRequest);
        connect(this, &NDController::SendfavoritesWindowResponse, favoritesWindow,
                &NDFavoritesWindow::OnResponse);
        connect(favoritesWindow, &NDFavoritesWindow::ShowConfiguration, this,
                &NDController::OnShowConfigurationWindow);
        connect(favoritesWindow, &NDFavoritesWindow::ShowPreferences, this,
                &NDController::OnShowPreferencesWindow);
        connect(favoritesWindow, &NDFavoritesWindow::StartConference, this,
                &NDController::OnStartConference);
        connect(this, &NDController::LanguageChanged, favoritesWindow,
                &NDFavoritesWindow::OnLanguageChanged);
        connect(favoritesWindow, &NDFavoritesWindow::CheckForUpdates, this,
                &NDController::OnCheckForUpdate);
    }
    // The feature must be enabled in every case. If the user closed the window, respectUserClose
    // true gives (false || false) and it stays hidden, while respectUserClose false gives (true ||
    // false) and it is shown.
    const bool mayShow = NDCustomizationManager::IsFeatureEnabled(kFavoritesWindowFeature) &&
                         (!respectUserClose || !favoritesWindow->IsClosedByUser());
    if (!mayShow)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
              QStringLiteral("User closed fav show dont show"));
        return;
    }
    favoritesWindow->SetClosedByUser(false);
    favoritesWindow->PrepareAfterLogin(login);
    // A window that is already visible skips this early return and is shown again as usual, even
    // during a call.
    if (IsConferenceUp() && !favoritesWindow->isVisible())
    {
        // A sign-in that completes during a call (the automatic one after a lost connection)
        // fills the contacts but does not put them over the call: the call's end brings them up.
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
              QStringLiteral("A call is up: the contacts stay behind it"));
        return;
    }
    favoritesWindow->show();
    privatePart->RaiseMessageBox();
}

bool NDController::IsConferenceUp() const
{
    return callWindow != nullptr &&
           callWindow->GetActiveConference() == ND_CONFERENCE_ACTIVE_STATE_TRUE;
}

// Shows the window only if ShowFavoritesWindow has already created it. An explicit request
// overrides an earlier close by the user, so the closed mark is cleared.
void NDController::ShowExistingFavoritesWindow(bool forced)
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO, QStringLiteral("Show Contacts Window"));
    if (!NDCustomizationManager::IsFeatureEnabled(kFavoritesWindowFeature) ||
        favoritesWindow == nullptr)
        return;
    favoritesWindow->SetClosedByUser(false);
    favoritesWindow->show();
    if (forced)
    {
        if (NDIsInCallActionState(actionState))
            emit hideToolBarsOnContacts();
        QApplication::setActiveWindow(favoritesWindow);
        // Masks out the three size states and keeps other bits: minimized plus active becomes just
        // active.
        favoritesWindow->setWindowState(
            favoritesWindow->windowState() &
            ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
        favoritesWindow->showNormal();
        favoritesWindow->raise();
        favoritesWindow->activateWindow();
        NDWindowActivatedHook(favoritesWindow);
    }
    privatePart->RaiseMessageBox();
}

void NDController::OnShowFavoritesWindow()
{
    ShowExistingFavoritesWindow(false);
}

void NDController::OnShowFavoritesWindowAndForceForeground()
{
    ShowExistingFavoritesWindow(true);
}

// Every name goes to the login controller, but only the first non-empty one since the flag was
// last cleared updates the label. After "A" then "B", only "A" triggers UpdatePortalLabel from
// here.
void NDController::SetDisplayName(const QString& name)
{
    loginController->SetDisplayName(name);
    if (displayNameShown || name.isEmpty())
        return;
    displayNameShown = true;
    if (favoritesWindow != nullptr)
        favoritesWindow->UpdatePortalLabel();
}

bool NDController::IsLoggedIn() const
{
    return loginController->IsLoggedIn();
}

bool NDController::IsSessionActive() const
{
    return loginController->IsSessionActive();
}

bool NDController::IsExternalOrReconnecting() const
{
    return loginController->IsExternalOrReconnecting();
}

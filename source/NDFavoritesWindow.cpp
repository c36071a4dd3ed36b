/*
 * Wires the favourites list, the search bar and the buttons into one window and runs two longer
 * flows from it. A direct call goes out through SendRequest and stays recorded as active until its
 * answer reaches OnResponse. The update check starts after a login or by hand and ends in an offer
 * window whose install and skip choices go straight to the controller. The call, update and
 * popover windows are top-level, so this window has to end them itself, and the list context must
 * go before the models it reads.
 */
#include "NDFavoritesWindow.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QTimer>

#include "NDApplication.h"
#include "NDContactsModel.h"
#include "NDCustomizationManager.h"
#include "NDFavoritesListViewContext.h"
#include "NDLog.h"
#include "NDOutgoingCallWindow.h"
#include "NDRequestResponse.h"
#include "NDRequestResponseCallJoinInvite.h"
#include "NDRequestResponseInviteContent.h"
#include "NDRequestResponseRoomList.h"
#include "NDRequestResponseSoftwareUpdate.h"
#include "NDRequestTypes.h"
#include "NDSettings.h"
#include "NDSoftwareUpdateWindow.h"
#include "NDTranslate.h"
#include "ui_NDFavoritesWindow.h"

namespace
{
const QString kImages = QStringLiteral(":/images/FavoritesWindow-4-2014/");
}  // namespace

NDFavoritesWindow::NDFavoritesWindow(QWidget* parent, NDController* controller)
    : NDControlledWindowWidget(parent, controller), ui(new Ui::NDFavoritesWindow)
{
    // Creates the child widgets that the rest of the constructor reaches through ui, so it has to
    // come first.
    ui->setupUi(this);
    // Has no parent, so the destructor deletes it explicitly, after the context that reads it.
    favoritesModel = new NDContactsModel(nullptr, ND_CONTACTS_MODEL_FAVORITES);
    listContext = new NDFavoritesListViewContext(ui->FavoritesListWidget, IsConnectivityIssue());
    // The context is made without parent; as the window's child it goes with the window, before
    // the models it reads.
    listContext->setParent(this);
    listContext->SetModel(favoritesModel);
    ui->FavoritesListWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    lastFavoritesRequestTime = QDateTime::currentDateTime();
    updateTimer = new QTimer(this);
    updateTimer->setObjectName(QStringLiteral("updateTimer"));
    timerType = NDContactsWindowDefs::ND_TIMER_TYPE_STOPPED;

    connect(updateTimer, &QTimer::timeout, this, &NDFavoritesWindow::OnUpdateTimerTick);
    connect(ui->SearchBar, &NDSearchBarControl::SearchCleared, this,
            &NDFavoritesWindow::OnSearchBarTextClear);
    connect(ui->SearchBar, &NDSearchBarControl::TextChanged, this,
            &NDFavoritesWindow::OnSearchBarTextChangedInstantly);
    // returnPressed carries no text and the slot has two overloads; qOverload<>() picks the one
    // without arguments.
    connect(ui->SearchBar, &QLineEdit::returnPressed, this,
            qOverload<>(&NDFavoritesWindow::OnSearchBarTextChanged));
    connect(ui->SearchBar, &NDSearchBarControl::ReceivedFocus, this,
            &NDFavoritesWindow::OnSearchBarGotFocus);
    connect(ui->SearchBar, &NDSearchBarControl::LostFocus, this,
            &NDFavoritesWindow::OnSearchBarLostFocus);
    connect(ui->SettingsButton, &QAbstractButton::clicked, this,
            &NDFavoritesWindow::OnSettingsButton);
    connect(ui->scheduleMeetingButton, &QAbstractButton::clicked, this,
            &NDFavoritesWindow::OnScheduleMeetingButton);
    connect(listContext, &NDFavoritesListViewContext::AddToFavorites, this,
            &NDFavoritesWindow::OnAddToFavorites);
    connect(listContext, &NDFavoritesListViewContext::CompositeAddToFavorites, this,
            &NDFavoritesWindow::OnCompositeAddToFavorites);
    connect(listContext, &NDFavoritesListViewContext::ActivatePopover, this,
            &NDFavoritesWindow::OnActivatePopover);
    connect(listContext, &NDFavoritesListViewContext::RemoveContactFromFavoritesModel, this,
            &NDFavoritesWindow::OnRemoveContactsFromFavoritesModel);
    connect(listContext, &NDFavoritesListViewContext::FetchContactRooms, this,
            &NDFavoritesWindow::OnFetchContactRooms);
    // Runs opposite to the connections above: here the window's signal feeds the context.
    connect(this, &NDFavoritesWindow::ContactRoomsFetched, listContext,
            &NDFavoritesListViewContext::OnContactRoomsFetched);

    ShowCaption(true);
    // The embedded face the program registers at its start.
    QFont captionFont(QStringLiteral("Avenir"));
    // Given in pixels, so the text keeps its height inside the 22-pixel caption whatever the
    // display's resolution.
    captionFont.setPixelSize(12);
    captionFont.setStyleStrategy(QFont::PreferAntialias);
    ui->FixedCaptionLabel->setFont(captionFont);
    ui->FavoritesListWidget->setSelectionMode(QAbstractItemView::NoSelection);
    ui->SettingsButton->SetImages(kImages + QStringLiteral("btn_settings.png"),
                                  kImages + QStringLiteral("btn_settings_rollover.png"));
    ui->SettingsButton->SetHeldDownImage(kImages + QStringLiteral("btn_settings_tap.png"));
    ui->scheduleMeetingButton->SetImages(kImages + QStringLiteral("btn_meeting.png"),
                                         kImages + QStringLiteral("btn_meeting_rollover.png"));
    ui->scheduleMeetingButton->SetHeldDownImage(kImages + QStringLiteral("btn_meeting_tap.png"));
    // Showing the window leaves the keyboard focus where it is.
    setAttribute(Qt::WA_ShowWithoutActivating);
}

NDFavoritesWindow::~NDFavoritesWindow()
{
    // Top-level windows of their own: left behind, the popover would go on painting from the
    // list context and the call window would ring on for a window that is gone.
    for (QWidget* owned : {popover.data(), static_cast<QWidget*>(outgoingCallWindow.data()),
                           static_cast<QWidget*>(softwareUpdateWindow.data())})
    {
        if (owned == nullptr)
            continue;
        // Comes before close(), so that a signal sent while closing cannot call back into a window
        // that is being destroyed.
        owned->disconnect(this);
        owned->close();
        // Deleted at once, not by deleteLater: the popover must be gone before the list context is
        // freed below.
        delete owned;
    }
    // The search bar loses the focus while the widget tree goes; its signals must not reach the
    // half-destroyed window.
    ui->SearchBar->disconnect(this);
    // The rows in the view point into the models: the context and the view go first.
    delete listContext;
    // The delete has already taken the context off the window's list of children, so the QObject
    // teardown does not free it again.
    listContext = nullptr;
    delete ui;
    // Null unless a search model is in use; deleting null does nothing.
    delete searchModel;
    delete favoritesModel;
}

void NDFavoritesWindow::PrepareAfterLogin(NDRequestResponseLogin* login)
{
    Q_UNUSED(login);
    UpdatePortalLabel();
    ui->SearchBar->SetPlaceholderText(NDTranslate("APP_STRINGS_UND_SEARCH_CONTACTS"));
    // Runs the base handlers again with the states the window already holds, without waiting for
    // the next change.
    NDControlledWindowWidget::OnActionStateChanged(actionState);
    NDControlledWindowWidget::OnPortalStateChanged(portalState);
    setUpComplete = true;
    // The order of the conditions matters: TakeCheckOnShowFlag lowers the flag, so with upgrades
    // switched off it must not be called, and the flag stays raised. The timer is bound to this
    // window, so a window destroyed within the delay gets no call.
    if (NDCustomizationManager::IsCheckForUpgradesEnabled() && TakeCheckOnShowFlag())
        QTimer::singleShot(updateCheckDelayMs, this,
                           &NDFavoritesWindow::OnCheckSoftwareUpdateRequirement);
}

// Reads the flag and lowers it in one step, so one raised flag leads to one check even if
// PrepareAfterLogin runs again. A flag given by a test takes the place of the application's.
bool NDFavoritesWindow::TakeCheckOnShowFlag()
{
    if (checkOnShowFlagForTest != nullptr)
    {
        // Copied first, because the caller needs the value from before the reset.
        const bool due = *checkOnShowFlagForTest;
        *checkOnShowFlagForTest = false;
        return due;
    }
    // Gives null when the running application is of another class or there is none; no check is
    // due then.
    auto* application = qobject_cast<NDApplication*>(QCoreApplication::instance());
    if (application == nullptr || !application->IsCheckForUpdateOnShow())
        return false;
    application->SetCheckForUpdateOnShow(false);
    return true;
}

void NDFavoritesWindow::UpdatePortalLabel()
{
    NDController* owner = GetController();
    if (owner == nullptr)
        return;
    QString portal = owner->GetLoggedPortal();
    portal.remove(QStringLiteral("http://"), Qt::CaseSensitive);
    portal.remove(QStringLiteral("https://"), Qt::CaseSensitive);
    // With the scheme removed, the host is what stands before the first slash: "portal/a/b" gives
    // "portal". Keeping empty parts means the list has at least one element, so first() is valid
    // for an empty portal too.
    const QString host = portal.split(QLatin1Char('/'), Qt::KeepEmptyParts).first();
    setWindowTitle(*NDCustomizationManager::GetProductNameWithTrademark() + QStringLiteral(" ") +
                   QStringLiteral(" - ") + owner->GetDisplayName() + QStringLiteral(" - ") + host);
}

void NDFavoritesWindow::ShowCaption(bool show)
{
    // Minimum and maximum get the same value, which pins the caption to 22 pixels or folds it away
    // completely.
    const int height = show ? 22 : 0;
    ui->FixedCaption->setMinimumHeight(height);
    ui->FixedCaption->setMaximumHeight(height);
    // Applies the new height now; otherwise the layout would wait for the event loop.
    if (layout() != nullptr)
        layout()->activate();
    update();
}

// Restored connectivity still counts as an issue: the condition ends when the portal state leaves
// these four, for instance on reaching a logged-in state.
bool NDFavoritesWindow::IsConnectivityIssue() const
{
    return portalState == ND_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY ||
           portalState == ND_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY ||
           portalState == ND_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY ||
           portalState == ND_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP;
}

// Search is open in the two logged-in states alone. Working from the stored portal state lets both
// state handlers call this without passing anything.
void NDFavoritesWindow::UpdateSearchBarEnabled()
{
    ui->SearchBar->setEnabled(portalState == ND_CONTROLLER_PORTAL_STATE_LOGGED_IN ||
                              portalState == ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE);
}

// Only reads the answer and does not free it, so it stays with the caller.
void NDFavoritesWindow::HandleManualUpdateCheck(NDRequestResponseSoftwareUpdate* answer)
{
    if (answer == nullptr || answer->GetOperation() != 1)
        return;
    // The version arrives as a tag and is turned into text, the form the automatic check gets from
    // the controller. The last argument marks the check as asked for by the user.
    CheckSoftwareUpdateRequirementToGivenPara(answer->GetServer(),
                                              *VersionFromTag(answer->GetPortalVersion()), true);
}

void NDFavoritesWindow::OnCheckSoftwareUpdateRequirement()
{
    NDController* owner = GetController();
    if (owner == nullptr)
        return;
    const QString portalName =
        NDRequestResponseSoftwareUpdate::HostOfUrl(owner->GetUpdateDownloadUrl());
    const QString portalVersion = owner->GetPortalVersionText();
    // Both parts go into the opt-out key, so without either of them no check is made.
    if (portalName.isEmpty() || portalVersion.isEmpty())
    {
        ND_LOG(ND_LOG_INFO,
               QStringLiteral("Portal version or portal name not available. Will retry later"));
        return;
    }
    CheckSoftwareUpdateRequirementToGivenPara(portalName, portalVersion, false);
}

void NDFavoritesWindow::CheckSoftwareUpdateRequirementToGivenPara(const QString& portalName,
                                                                  const QString& portalVersion,
                                                                  bool manual)
{
    NDController* owner = GetController();
    if (owner == nullptr)
        return;
    // The key names the portal and both versions, so an opt-out covers one upgrade step. For a
    // portal "host", a local 3.9 and an offered 3.10 it is "host:3.9->3.10"; when the portal later
    // offers 3.11 the key differs and the user is asked again.
    const QString key =
        portalName + QStringLiteral(":") + NDVersionString() + QStringLiteral("->") + portalVersion;
    if (NDSettingsHasValue(QStringLiteral("upgrade"), key))
    {
        ND_LOG(ND_LOG_INFO,
               QStringLiteral("User already opted out of upgrade notification for version %1")
                   .arg(owner->GetPortalVersionText()));
        // An automatic check ends silently for a skipped version, but a check made by hand reports
        // the skip to the controller.
        if (manual)
            owner->OnSkipUpdate(true);
        return;
    }
    ND_LOG(ND_LOG_INFO, QStringLiteral("Key does not exist: upgrade - ") + key);
    // Any difference leads to an offer, also a portal version older than the local one; the flag
    // below tells the offer window whether the portal's is newer.
    if (!NDIsVersionDifferent(owner->GetPortalVersionTag(), owner->GetLocalVersionTag()))
        return;
    const bool newer = IsNewerVersion(owner->GetLocalVersionTag(), owner->GetPortalVersionText());
    // Keeps at most one offer alive: the earlier one is deleted even if it is still on screen, and
    // its connections go with it.
    delete softwareUpdateWindow.data();
    softwareUpdateWindow =
        new NDSoftwareUpdateWindow(nullptr, owner->GetPortalVersionText(),
                                   owner->GetUpdateDownloadUrl(), newer, false, manual);
    connect(softwareUpdateWindow, &NDSoftwareUpdateWindow::InstallUpdatate, owner,
            &NDController::OnUpdateStartDownload);
    connect(softwareUpdateWindow, &NDSoftwareUpdateWindow::SkipUpdate, owner,
            &NDController::OnSkipUpdate);
    connect(softwareUpdateWindow, &NDSoftwareUpdateWindow::NotNowOnUpgrade, this,
            &NDFavoritesWindow::OnNotNowOnUpgrade);
    owner->SetSoftwareUpdateWindow(softwareUpdateWindow);
    // The offer has no parent and could open behind other windows, so it is also raised and
    // activated.
    softwareUpdateWindow->show();
    softwareUpdateWindow->raise();
    softwareUpdateWindow->activateWindow();
}

// Not Now leaves nothing for the window to do; the offer closes itself.
void NDFavoritesWindow::OnNotNowOnUpgrade() {}

void NDFavoritesWindow::OnResponse(NDRequestResponse* response)
{
    // A room-lock answer is neither read nor freed here. Any other answer belongs to this method,
    // and the sender must not use it afterwards.
    if (response == nullptr || response->GetRequestType() == ND_REQUEST_TYPE_ROOM_LOCK)
        return;
    // The request type is what makes the static_cast below valid, so an answer must carry the type
    // that matches its class.
    if (response->GetRequestType() == ND_REQUEST_TYPE_CALL_JOIN_INVITE)
    {
        // The answer ends its road here; nobody else frees it.
        ProcessCallJoinInviteResponse(static_cast<NDRequestResponseCallJoinInvite*>(response));
        // Comes after the processing, which reads the call type and outcome from the answer.
        delete response;
        return;
    }
    // The lists that read the other answers come with the window's contacts code; until then the
    // window ends each message's road here.
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Favorites window does not handle %1; dropped")
                             .arg(NDRequestTypeName(response->GetRequestType())));
    delete response;
}

void NDFavoritesWindow::ProcessCallJoinInviteResponse(NDRequestResponseCallJoinInvite* answer)
{
    if (answer == nullptr)
        return;
    // The calling window belongs to direct calls, so answers of other call types go straight on to
    // clearing the active request.
    if (answer->GetCallType() == ND_JCI_ACTION_TYPE_CALL_DIRECT)
    {
        switch (answer->GetOutcomeType())
        {
            // Outcomes 0 and 3 both close the calling window. Outcome 1 keeps it open with the
            // declined message, and an unknown outcome is logged and leaves the window as it is.
            case 0:
            case 3:
                if (outgoingCallWindow)
                    outgoingCallWindow->close();
                break;
            case 1:
                if (outgoingCallWindow)
                    outgoingCallWindow->ShowDeclined();
                break;
            default:
                ND_LOG(ND_LOG_WARNING,
                       QStringLiteral("Unknown OutcomeType: %1").arg(answer->GetOutcomeType()));
                break;
        }
    }
    // Cleared for every call type and outcome, unknown ones included; as long as a request is
    // recorded, IsCallJoinInviteActive makes OnCallDirect refuse a new call.
    if (activeCallJoinInvite)
    {
        activeCallJoinInvite = nullptr;
        activeCallJoinInviteId = -1;
    }
}

NDRequestResponseCallJoinInvite* NDFavoritesWindow::GetActiveCallJoinInvite() const
{
    return activeCallJoinInvite.data();
}

NDRequestResponseCallJoinInvite* NDFavoritesWindow::NewHeldCallJoinInvite()
{
    heldCallJoinInvite = new NDRequestResponseCallJoinInvite;
    return heldCallJoinInvite;
}

NDRequestResponseCallJoinInvite* NDFavoritesWindow::NewHeldAbortRequest()
{
    heldAbortRequest = new NDRequestResponseCallJoinInvite;
    return heldAbortRequest;
}

// A yes is also logged, because it means that the caller drops the request it was about to make.
bool NDFavoritesWindow::IsCallJoinInviteActive() const
{
    if (!activeCallJoinInvite)
        return false;
    ND_LOG(ND_LOG_WARNING, QStringLiteral("Already active ") +
                               QStringLiteral("NDRequestResponseCallJoinInvite") +
                               QStringLiteral(" request out, abandoning new one"));
    return true;
}

void NDFavoritesWindow::SendAsActiveCallJoinInvite(NDRequestResponseCallJoinInvite* request)
{
    // Pointer and id are stored before the emit: a directly connected slot runs inside it and may
    // already ask for the active request. After the emit the request is not touched here, since a
    // receiver may have passed it on.
    activeCallJoinInvite = request;
    activeCallJoinInviteId = request->GetRequestId();
    emit SendRequest(request);
}

void NDFavoritesWindow::OnCallDirect(NDContact* contact, bool muteCamera, bool muteMic,
                                     bool muteSpeaker, bool shareScreen)
{
    // Comes before the checks, so the popover goes away even when the call is then refused.
    OnPopoverClosed();
    if (contact == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL contact passed"));
        return;
    }
    // One call request may be out at a time; a second click while the first is unanswered ends
    // here, before anything is allocated.
    if (IsCallJoinInviteActive())
        return;
    NDRequestResponseCallJoinInvite* request = NewHeldCallJoinInvite();
    request->SetCallType(ND_JCI_ACTION_TYPE_CALL_DIRECT);
    request->SetInstantShare(shareScreen);
    request->SetMuteCamera(muteCamera);
    request->SetMuteMicrophone(muteMic);
    request->SetMuteSpeaker(muteSpeaker);
    request->AddContact(*contact);
    // Taken before the request goes out, so the contact is not read again after slots have run
    // that might change or remove it.
    const QString name = contact->GetDisplayName();
    SendAsActiveCallJoinInvite(request);

    // The window of an earlier call is ended rather than left behind unowned.
    if (outgoingCallWindow)
    {
        // Without this, a signal sent by the closing window could reach OnAbortedDirectCall and
        // send an abort just after the new request.
        outgoingCallWindow->disconnect(this);
        outgoingCallWindow->close();
        outgoingCallWindow->deleteLater();
    }
    // Has no parent, so it stands as a window of its own and the destructor has to close and
    // delete it.
    outgoingCallWindow = new NDOutgoingCallWindow(nullptr);
    if (NDController* owner = GetController())
        connect(outgoingCallWindow, &NDOutgoingCallWindow::SendRequest, owner,
                &NDController::OnRequest);
    // The calling text gets the name elided to kCallingNameLength, while SetCalleeName below gets
    // it whole.
    outgoingCallWindow->ShowCallingText(
        QStringLiteral("Calling %1")
            .arg(NDOutgoingCallWindow::ElideText(name, kCallingNameLength)));
    NDCenterOnPrimaryScreen(outgoingCallWindow);
    outgoingCallWindow->SetCalleeName(name);
    NDCenterOnPrimaryScreen(outgoingCallWindow);
    outgoingCallWindow->show();
    connect(outgoingCallWindow, &NDOutgoingCallWindow::AbortingCall, this,
            &NDFavoritesWindow::OnAbortedDirectCall);
}

void NDFavoritesWindow::OnAbortedDirectCall()
{
    // The abort is a separate request and is not recorded as the active one, so the call it
    // cancels stays active until an answer clears it.
    NDRequestResponseCallJoinInvite* request = NewHeldAbortRequest();
    request->SetCallType(ND_JCI_ACTION_TYPE_ABORT_CALL);
    emit SendRequest(request);
    // A call that nobody answered is cancelled too, but its window stays to tell the user so.
    if (outgoingCallWindow && outgoingCallWindow->isVisible() &&
        !outgoingCallWindow->IsShowingOutcome())
        outgoingCallWindow->close();
}

// Wired already; joins, invitations, the popover's opening, the favourites changes, the search and
// the refresh come with the window's contact actions.
void NDFavoritesWindow::OnJoinRoom(NDContact*, bool, bool, bool, bool) {}

void NDFavoritesWindow::OnJoinRoomInstantShare(NDContact*, bool, bool, bool) {}

void NDFavoritesWindow::OnInviteToRoom(NDContacts*, bool, bool, bool, bool) {}

void NDFavoritesWindow::OnPopoverClosed()
{
    // The deletion waits for the event loop, so this may be called from one of the popover's own
    // signals. With no popover open only the pending sort is left to do, which lets OnCallDirect
    // call this unconditionally.
    if (popover)
        popover->deleteLater();
    popover = nullptr;
    // The flag is lowered before the sort, so a call that comes back in here during sorting does
    // not start another.
    if (sortPending)
    {
        sortPending = false;
        listContext->SortView();
    }
}

void NDFavoritesWindow::SetPopoverForTest(QWidget* window)
{
    popover = window;
}

void NDFavoritesWindow::OnPoppopUpdateRequired()
{
    popoverUpdateRequired = true;
}

void NDFavoritesWindow::OnActivatePopover(NDContact*, QPoint, QPoint, bool) {}

void NDFavoritesWindow::OnSettingsButton()
{
    emit ShowConfiguration();
}

void NDFavoritesWindow::OnEmailInviteButton() {}

void NDFavoritesWindow::OnAddToFavorites(NDContact*) {}

void NDFavoritesWindow::OnCompositeAddToFavorites(NDContact*, QString) {}

void NDFavoritesWindow::OnRemoveFromFavorites(NDContact*) {}

void NDFavoritesWindow::OnRemoveContactsFromFavoritesModel(QString entityID)
{
    favoritesModel->RemoveContact(entityID);
}

void NDFavoritesWindow::OnFetchContactRooms(NDContact* contact)
{
    RequestForContactRooms(contact);
}

// Only the entity id goes into the request, so the contact need not live until the answer. The
// request is handed over with the signal and not freed here.
void NDFavoritesWindow::RequestForContactRooms(NDContact* contact)
{
    if (contact == nullptr)
        return;
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("********* request for contact's rooms"));
    auto* request = new NDRequestResponseRoomList;
    request->SetContactEntityId(contact->GetEntityID());
    emit SendRequest(request);
}

void NDFavoritesWindow::OnInviteByEmail(QString) {}

void NDFavoritesWindow::OnInviteByEmailAfterCreateingLink(QString) {}

void NDFavoritesWindow::OnRoomLock(QString) {}

void NDFavoritesWindow::OnScheduleMeetingButton() {}

void NDFavoritesWindow::OnCreateMeetingInvite(QString, NDRequestResponseInviteContent* invite)
{
    // Until meeting invitations are built the request ends here.
    delete invite;
}

void NDFavoritesWindow::OnRemoveFromContacts(NDContact*) {}

void NDFavoritesWindow::OnDisplayRoomDetails(NDContact* contact)
{
    if (NDController* owner = GetController())
        owner->OnShowContactDetail(contact);
}

void NDFavoritesWindow::OnUpdateTimerTick() {}

void NDFavoritesWindow::OnFavRequest() {}

void NDFavoritesWindow::OnSearchBarTextChanged(QString) {}

void NDFavoritesWindow::OnSearchBarTextChangedInstantly(QString) {}

void NDFavoritesWindow::OnSearchBarTextChanged() {}

void NDFavoritesWindow::OnSearchBarTextClear()
{
    ui->SearchBar->AnimateSearchField(false);
    lastSearchRequestId = 0;
    // Without a search model there is nothing to switch back from, so clearing an unused search
    // bar leaves the list and its position alone.
    if (searchModel != nullptr)
        showContactsModel();
}

void NDFavoritesWindow::showContactsModel()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Show favorites screen"));
    // The context must point at the favourites before the search model is deleted below; otherwise
    // it would go on reading freed rows.
    listContext->SetModel(favoritesModel);
    ShowCaption(true);
    if (searchModel != nullptr)
    {
        delete searchModel;
        // Null tells OnSearchBarTextClear and the destructor that no search model is left.
        searchModel = nullptr;
        showingSearchResults = false;
    }
}

void NDFavoritesWindow::OnSearchBarGotFocus(NDSearchBarControl*) {}

void NDFavoritesWindow::OnSearchBarLostFocus(NDSearchBarControl*) {}

void NDFavoritesWindow::OnSearchBarExtending()
{
    // Hidden while the search bar is extended; OnSearchBarRetracting has to follow to bring both
    // buttons back.
    ui->SettingsButton->hide();
    ui->scheduleMeetingButton->hide();
}

void NDFavoritesWindow::OnSearchBarRetracting()
{
    ui->SettingsButton->show();
    ui->scheduleMeetingButton->show();
}

void NDFavoritesWindow::closeEvent(QCloseEvent* event)
{
    closedByUser = true;
    // Drops the search on closing, so the window shows the favourites when it opens again. The
    // slot is called directly and does not rely on the bar's signals; should clear() trigger it as
    // well, the second run finds no search model and skips the switch.
    ui->SearchBar->clear();
    OnSearchBarTextClear();
    lastClosedTime = QDateTime::currentDateTime();
    NDControlledWindowWidget::closeEvent(event);
}

void NDFavoritesWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
}

void NDFavoritesWindow::PortalStateChanged(NDControllerPortalState state)
{
    if (state == ND_CONTROLLER_PORTAL_STATE_LOGGING_OUT ||
        state == ND_CONTROLLER_PORTAL_STATE_LOGGED_OUT)
    {
        // A call still on screen must not outlive the login, so it is ended through the call
        // window's own abort handler.
        if (outgoingCallWindow && outgoingCallWindow->isVisible())
            outgoingCallWindow->OnAbortClicked();
        if (popover)
        {
            // Closed here because OnPopoverClosed only schedules the deletion, and the popover
            // would stay visible until the event loop ran.
            popover->close();
            OnPopoverClosed();
        }
    }
    if (state == ND_CONTROLLER_PORTAL_STATE_LOGGED_IN ||
        state == ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE)
        listContext->SetConnectivityLost(false);
    if (IsConnectivityIssue())
    {
        // Set before the refresh, so that the rows are redrawn with the connection already marked
        // as lost.
        listContext->SetConnectivityLost(true);
        listContext->RefreshView(false);
    }
    UpdateSearchBarEnabled();
}

void NDFavoritesWindow::ActionStateChanged(NDControllerActionState)
{
    // The search bar depends on the portal state alone, which is why the action state passed in
    // goes unused.
    UpdateSearchBarEnabled();
}

void NDFavoritesWindow::LocalizeUI()
{
    // Sets the widgets back to the texts of the form, so the caption, the title and the search
    // bar's texts have to be filled in after it.
    ui->retranslateUi(this);
    // The number is the count at this moment; this line does not follow later changes of the
    // model.
    ui->FixedCaptionLabel->setText(QStringLiteral("%1: %2")
                                       .arg(NDTranslate("APP_STRINGS_MAINTABS_MYCONTACTS"))
                                       .arg(favoritesModel->GetCount()));
    UpdatePortalLabel();
    ui->SearchBar->setToolTip(NDTranslate("APP_STRINGS_UND_CONTACTS_TIP_SEARCH_CONTACTS"));
    ui->SearchBar->SetPlaceholderText(NDTranslate("APP_STRINGS_UND_SEARCH_CONTACTS"));
    update();
}

QSharedPointer<QString> NDFavoritesWindow::VersionFromTag(const QString& text)
{
    return NDVersionTagToText(text);
}

// True only when the portal's version is the higher one. For a local 3.9 and a portal 3.10 the
// first parts are equal, then 9 is less than 10 and the result is true.
bool NDFavoritesWindow::IsNewerVersion(const QString& localTag, const QString& portalVersion)
{
    // Compared as numbers: as text a tag never sorts before a dotted version, and "3.10" would
    // sort before "3.9".
    const QStringList local = VersionFromTag(localTag)->split(QLatin1Char('.'));
    const QStringList portal = VersionFromTag(portalVersion)->split(QLatin1Char('.'));
    // Runs over the longer version and counts missing parts as 0: 3.9 and 3.9.0 come out equal,
    // while 3.9 against 3.9.1 gives true.
    for (qsizetype i = 0; i < qMax(local.size(), portal.size()); ++i)
    {
        // Both start as true, because a part filled in as 0 is never parsed and must not count as
        // a failure.
        bool localOk = true;
        bool portalOk = true;
        const qulonglong mine = i < local.size() ? local[i].toULongLong(&localOk) : 0;
        const qulonglong theirs = i < portal.size() ? portal[i].toULongLong(&portalOk) : 0;
        // A part that is not a number, an empty one included, ends the comparison with false. Only
        // parts reached before a difference matter: 3.x against 4.0 is already decided by 3 and 4.
        if (!localOk || !portalOk)
            return false;
        if (mine != theirs)
            return mine < theirs;
    }
    // Every part was equal, and the same version is not a newer one.
    return false;
}

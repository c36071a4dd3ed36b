/*
 * Turns clicks, typing, timer ticks and window events into request objects emitted through
 * SendRequest, and the answers handed to OnResponse into changes of the list, the caption, the
 * popover and the call window. One list view serves two models, the favourites and the search
 * results, so much of the code first asks which of them is shown. Rows point into the shown model,
 * which therefore leaves the list before it is emptied or deleted. The popover, the call window
 * and the update offer are separate top-level windows, replaced and not stacked. One active call
 * request blocks further calls, joins and invitations until it is cleared.
 */
#include "NDFavoritesWindow.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QRegularExpression>
#include <QTimer>

#include "NDContactsModel.h"
#include "NDCustomizationManager.h"
#include "NDEmailComposer.h"
#include "NDFavoritePopover.h"
#include "NDFavoritesListViewContext.h"
#include "NDFavoritesRowWidget.h"
#include "NDLog.h"
#include "NDMessageBox.h"
#include "NDOutgoingCallWindow.h"
#include "NDProgramInfo.h"
#include "NDRequestResponse.h"
#include "NDRequestResponseAddRemoveFromFavorites.h"
#include "NDRequestResponseBuddyList.h"
#include "NDRequestResponseCallJoinInvite.h"
#include "NDRequestResponseContactSearch.h"
#include "NDRequestResponseGetAttendeesList.h"
#include "NDRequestResponseGetContactOwner.h"
#include "NDRequestResponseInviteContent.h"
#include "NDRequestResponseRoomList.h"
#include "NDRequestResponseRoomLock.h"
#include "NDRequestResponseSoftwareUpdate.h"
#include "NDRequestTypes.h"
#include "NDScheduleMeeting.h"
#include "NDSettings.h"
#include "NDSoftwareUpdateWindow.h"
#include "NDTranslate.h"
#include "ui_NDFavoritesWindow.h"

namespace
{
// File names are appended directly, so the closing slash is needed.
const QString kImages = QStringLiteral(":/images/FavoritesWindow-4-2014/");
// Entity ID of the row that stands in for an empty list. IsFavoritesListEmpty and OnAddToFavorites
// recognise the row by it, so a model holding only this entry counts as empty.
const QString kNoContactsId = QStringLiteral("ND-NO-CONTACTS");
// AddBanners gives the banner this ID, and AddExternalEntry uses it to take the banner out again.
const QString kExternalBannerId = QStringLiteral("ND-BANNER-EXTERNAL");
}  // namespace

// Both models belong to this window without being its Qt children, and the destructor deletes them
// by hand. Whatever needs a signed-in owner, such as the title, waits for PrepareAfterLogin.
NDFavoritesWindow::NDFavoritesWindow(QWidget* parent, NDWindowOwner* controller)
    : NDControlledWindowWidget(parent, controller), ui(new Ui::NDFavoritesWindow)
{
    ui->setupUi(this);
    favoritesModel = new NDContactsModel(nullptr, ND_CONTACTS_MODEL_FAVORITES);
    listContext = new NDFavoritesListViewContext(ui->FavoritesListWidget, IsConnectivityIssue());
    // The context is made without parent; as the window's child it goes with the window, before
    // the models it reads.
    listContext->setParent(this);
    listContext->SetModel(favoritesModel);
    ui->FavoritesListWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Starting from the present makes the window count as freshly refreshed: for the first 22.5
    // seconds RecentFavoritesRequest(30) holds and the timer's ticks send nothing.
    lastFavoritesRequestTime = QDateTime::currentDateTime();
    updateTimer = new QTimer(this);
    updateTimer->setObjectName(QStringLiteral("updateTimer"));
    // The timer stays idle until event() sees the window shown active or activated.
    SetTimerInterval(NDContactsWindowDefs::ND_TIMER_TYPE_STOPPED, false);

    connect(updateTimer, &QTimer::timeout, this, &NDFavoritesWindow::OnUpdateTimerTick);
    connect(ui->SearchBar, &NDSearchBarControl::SearchCleared, this,
            &NDFavoritesWindow::OnSearchBarTextClear);
    // Two ways lead to a search. Typing goes through OnSearchBarTextChangedInstantly, which only
    // starts a delay, while the Return key searches at once. The Return slot is overloaded, so the
    // version without arguments is picked explicitly.
    connect(ui->SearchBar, &NDSearchBarControl::TextChanged, this,
            &NDFavoritesWindow::OnSearchBarTextChangedInstantly);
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
    connect(this, &NDFavoritesWindow::ContactRoomsFetched, listContext,
            &NDFavoritesListViewContext::OnContactRoomsFetched);

    ShowCaption(true);
    // The embedded face the program registers at its start.
    QFont captionFont(QStringLiteral("Avenir"));
    captionFont.setPixelSize(12);
    captionFont.setStyleStrategy(QFont::PreferAntialias);
    ui->FixedCaptionLabel->setFont(captionFont);
    // Qt's own selection is off. What counts as selected is kept by the list context, whose
    // GetMultiSelected methods OnActivatePopover asks.
    ui->FavoritesListWidget->setSelectionMode(QAbstractItemView::NoSelection);
    ui->SettingsButton->SetImages(kImages + QStringLiteral("btn_settings.png"),
                                  kImages + QStringLiteral("btn_settings_rollover.png"));
    ui->SettingsButton->SetHeldDownImage(kImages + QStringLiteral("btn_settings_tap.png"));
    ui->scheduleMeetingButton->SetImages(kImages + QStringLiteral("btn_meeting.png"),
                                         kImages + QStringLiteral("btn_meeting_rollover.png"));
    ui->scheduleMeetingButton->SetHeldDownImage(kImages + QStringLiteral("btn_meeting_tap.png"));
    // Showing the window does not take the focus from another one, which is why event() tests
    // isActiveWindow() when the window is shown.
    setAttribute(Qt::WA_ShowWithoutActivating);
}

NDFavoritesWindow::~NDFavoritesWindow()
{
    // Top-level windows of their own: left behind, the popover would go on painting from the
    // list context and the call window would ring on for a window that is gone.
    for (QWidget* owned :
         {static_cast<QWidget*>(popover.data()), static_cast<QWidget*>(outgoingCallWindow.data()),
          static_cast<QWidget*>(softwareUpdateWindow.data())})
    {
        if (owned == nullptr)
            continue;
        // Disconnected before it is closed: a close may be reported back as PopoverClosed or
        // AbortingCall, and those slots would sort the list or send a request from a window being
        // destroyed.
        owned->disconnect(this);
        owned->close();
        delete owned;
    }
    // The search bar loses the focus while the widget tree goes; its signals must not reach the
    // half-destroyed window.
    ui->SearchBar->disconnect(this);
    // The rows in the view point into the models: the context and the view go first.
    delete listContext;
    listContext = nullptr;
    delete ui;
    delete searchModel;
    delete favoritesModel;
}

// Passes the stored action and portal states through the base class's handlers once more, so that
// states reached before the sign-in was complete also take effect on the prepared window.
void NDFavoritesWindow::PrepareAfterLogin(NDRequestResponseLogin* login)
{
    Q_UNUSED(login);
    UpdatePortalLabel();
    ui->SearchBar->SetPlaceholderText(NDTranslate("APP_STRINGS_UND_SEARCH_CONTACTS"));
    NDControlledWindowWidget::OnActionStateChanged(actionState);
    NDControlledWindowWidget::OnPortalStateChanged(portalState);
    setUpComplete = true;
    // The flag is asked for last, because asking clears it. With upgrade checks switched off, the
    // short-circuit leaves it set.
    if (NDCustomizationManager::IsCheckForUpgradesEnabled() && TakeCheckOnShowFlag())
        QTimer::singleShot(updateCheckDelayMs, this,
                           &NDFavoritesWindow::OnCheckSoftwareUpdateRequirement);
}

// Reads the flag and clears it in one go, so one setting leads to at most one check on show. A
// test's flag, when there is one, is used in place of the owner's, and without an owner no check
// is due.
bool NDFavoritesWindow::TakeCheckOnShowFlag()
{
    if (checkOnShowFlagForTest != nullptr)
    {
        const bool due = *checkOnShowFlagForTest;
        *checkOnShowFlagForTest = false;
        return due;
    }
    NDWindowOwner* owner = GetController();
    if (owner == nullptr || !owner->IsCheckForUpdateOnShow())
        return false;
    owner->SetCheckForUpdateOnShow(false);
    return true;
}

void NDFavoritesWindow::UpdatePortalLabel()
{
    NDWindowOwner* owner = GetController();
    if (owner == nullptr)
        return;
    QString portal = owner->GetLoggedPortal();
    portal.remove(QStringLiteral("http://"), Qt::CaseSensitive);
    portal.remove(QStringLiteral("https://"), Qt::CaseSensitive);
    // What remains after the scheme is cut at the first slash, so "host/tenant" gives "host". An
    // empty portal still splits into one empty part, so first() is valid, and the loop below
    // leaves the empty text out.
    const QString host = portal.split(QLatin1Char('/'), Qt::KeepEmptyParts).first();
    // The user's name first: a window manager that shortens a long title (the product's name
    // may carry a label) cuts its end or middle, and the name must stay readable.
    QStringList parts;
    for (const QString& part :
         {owner->GetDisplayName(), host, *NDCustomizationManager::GetProductNameWithTrademark()})
        if (!part.isEmpty())
            parts << part;
    // With all three parts the title reads "Ann - host - Product". A missing part takes its
    // separator with it.
    setWindowTitle(parts.join(QStringLiteral(" - ")));
}

// The strip is not hidden but squeezed: minimum and maximum height are set to the same value, 22
// pixels or none, so the layout has no choice.
void NDFavoritesWindow::ShowCaption(bool show)
{
    const int height = show ? 22 : 0;
    ui->FixedCaption->setMinimumHeight(height);
    ui->FixedCaption->setMaximumHeight(height);
    // The strip lies in the client area's own layout, which would place it, and the list below
    // it, only in a later turn of the event loop: the rows the caller has just put in would show
    // meanwhile where the strip goes, and a click aimed at one would hit its neighbour. Both
    // layouts run now, inner first.
    for (QWidget* holder : {static_cast<QWidget*>(ui->ClientArea), static_cast<QWidget*>(this)})
        if (holder->layout() != nullptr)
            holder->layout()->activate();
    update();
}

// The restored state still counts as an issue. The connection is usable again only when one of the
// two logged-in states follows, and PortalStateChanged waits for those before it tells the list
// context that the loss is over.
bool NDFavoritesWindow::IsConnectivityIssue() const
{
    return portalState == ND_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY ||
           portalState == ND_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY ||
           portalState == ND_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY ||
           portalState == ND_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP;
}

void NDFavoritesWindow::UpdateSearchBarEnabled()
{
    ui->SearchBar->setEnabled(portalState == ND_CONTROLLER_PORTAL_STATE_LOGGED_IN ||
                              portalState == ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE);
}

// Handles only answers whose operation is 1, and marks the check as manual, so that an update
// skipped earlier gets a reaction and not silence.
void NDFavoritesWindow::HandleManualUpdateCheck(NDRequestResponseSoftwareUpdate* answer)
{
    if (answer == nullptr || answer->GetOperation() != 1)
        return;
    // The version text sits in a temporary shared pointer that lives until the whole call has
    // returned, so the reference passed on stays valid throughout.
    CheckSoftwareUpdateRequirementToGivenPara(answer->GetServer(),
                                              *VersionFromTag(answer->GetPortalVersion()), true);
}

void NDFavoritesWindow::OnCheckSoftwareUpdateRequirement()
{
    NDWindowOwner* owner = GetController();
    if (owner == nullptr)
        return;
    const QString portalName =
        NDRequestResponseSoftwareUpdate::HostOfUrl(owner->GetUpdateDownloadUrl());
    const QString portalVersion = owner->GetPortalVersionText();
    // Both texts go into the settings key that remembers a skipped update. With one of them empty
    // the key would stand for no particular portal or version, so the check is not made.
    if (portalName.isEmpty() || portalVersion.isEmpty())
    {
        ND_LOG(ND_LOG_INFO,
               QStringLiteral("Portal version or portal name not available. Will retry later"));
        return;
    }
    CheckSoftwareUpdateRequirementToGivenPara(portalName, portalVersion, false);
}

// Offers an update unless the user has opted out of exactly this step. The key joins portal, own
// version and portal version: portal "p", own 3.1 and portal's 3.2 give "p:3.1->3.2" in the group
// "upgrade". A portal that moves on to 3.3 makes a new key, so the user is asked again.
void NDFavoritesWindow::CheckSoftwareUpdateRequirementToGivenPara(const QString& portalName,
                                                                  const QString& portalVersion,
                                                                  bool manual)
{
    NDWindowOwner* owner = GetController();
    if (owner == nullptr)
        return;
    const QString key =
        portalName + QStringLiteral(":") + NDVersionString() + QStringLiteral("->") + portalVersion;
    if (NDSettingsHasValue(QStringLiteral("upgrade"), key))
    {
        ND_LOG(ND_LOG_INFO,
               QStringLiteral("User already opted out of upgrade notification for version %1")
                   .arg(owner->GetPortalVersionText()));
        // Someone who asked for the check gets the skip reported to the owner. An automatic check
        // ends without a trace but the log line.
        if (manual)
            owner->OnSkipUpdate(true);
        return;
    }
    ND_LOG(ND_LOG_INFO, QStringLiteral("Key does not exist: upgrade - ") + key);
    if (!NDIsVersionDifferent(owner->GetPortalVersionTag(), owner->GetLocalVersionTag()))
        return;
    // The versions are known to differ at this point, but the portal's may be the older one. The
    // window is opened either way and is told which case it is.
    const bool newer = IsNewerVersion(owner->GetLocalVersionTag(), owner->GetPortalVersionText());
    // An offer still open from an earlier check is replaced, so there is one at most. Deleting a
    // null pointer is harmless when there was none.
    delete softwareUpdateWindow.data();
    softwareUpdateWindow =
        new NDSoftwareUpdateWindow(nullptr, owner->GetPortalVersionText(),
                                   owner->GetUpdateDownloadUrl(), newer, false, manual);
    connect(softwareUpdateWindow, &NDSoftwareUpdateWindow::InstallUpdatate, owner,
            &NDWindowOwner::OnUpdateStartDownload);
    connect(softwareUpdateWindow, &NDSoftwareUpdateWindow::SkipUpdate, owner,
            &NDWindowOwner::OnSkipUpdate);
    connect(softwareUpdateWindow, &NDSoftwareUpdateWindow::NotNowOnUpgrade, this,
            &NDFavoritesWindow::OnNotNowOnUpgrade);
    // The owner learns of the window too, but the window is still replaced and deleted by this
    // class.
    owner->SetSoftwareUpdateWindow(softwareUpdateWindow);
    softwareUpdateWindow->show();
    softwareUpdateWindow->raise();
    softwareUpdateWindow->activateWindow();
}

// Not Now leaves nothing for the window to do; the offer closes itself.
void NDFavoritesWindow::OnNotNowOnUpgrade() {}

// Takes charge of the answer and sends it on by its request type. Cases that end in break have the
// answer deleted below, while those that return leave the freeing to the handler or the
// controller. A new case must follow one of the two ways, or the answer leaks or is freed twice.
// The casts are unchecked and rely on the request type naming the right class.
void NDFavoritesWindow::OnResponse(NDRequestResponse* response)
{
    if (response == nullptr)
        return;
    switch (response->GetRequestType())
    {
        case ND_REQUEST_TYPE_ROOM_LOCK:
            // The controller frees it once every window has seen it.
            ProcessRoomLockResponse(static_cast<NDRequestResponseRoomLock*>(response));
            return;
        case ND_REQUEST_TYPE_CALL_JOIN_INVITE:
            ProcessCallJoinInviteResponse(static_cast<NDRequestResponseCallJoinInvite*>(response));
            break;
        case ND_REQUEST_TYPE_SEARCH_CONTACT:
            // Frees the answer itself.
            ProcessSeaarchResults(static_cast<NDRequestResponseContactSearch*>(response));
            return;
        case ND_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS:
            // Frees the answer itself.
            ProcessFavoritesUpdateResults(static_cast<NDRequestResponseBuddyList*>(response));
            return;
        case ND_REQUEST_TYPE_ADD_REMOVE_FAVORITES:
            ProcessFavoritesChangeResponse(
                static_cast<NDRequestResponseAddRemoveFromFavorites*>(response));
            break;
        // The answer to OnCompositeAddToFavorites: the owner is added first, then the contact
        // itself, and either is passed over if it is already a favourite. Local copies are used
        // because OnAddToFavorites writes to the contact it gets.
        case ND_REQUEST_TYPE_GET_CONTACT_OWNER:
        {
            auto* owner = static_cast<NDRequestResponseGetContactOwner*>(response);
            NDContact ownerContact = owner->GetOwner();
            NDContact contact = owner->GetContact();
            OnAddToFavorites(&ownerContact);
            OnAddToFavorites(&contact);
            break;
        }
        case ND_REQUEST_TYPE_INVITE_CONTENT:
            ProcessInviteContentResponse(static_cast<NDRequestResponseInviteContent*>(response));
            break;
        case ND_REQUEST_TYPE_GET_ATTENDEE_LIST:
            ProcessRoomParticipantsResponse(
                static_cast<NDRequestResponseGetAttendeesList*>(response));
            break;
        case ND_REQUEST_TYPE_SEARCH_ROOMS:
            ProcessContactRoomsResponse(static_cast<NDRequestResponseRoomList*>(response));
            break;
        default:
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("Favorites window does not handle %1; dropped")
                                     .arg(NDRequestTypeName(response->GetRequestType())));
            break;
    }
    // Every answer that reaches the window ends its road here.
    delete response;
}

// Keeps roomLockStates up to date and undoes a refused change in the popover. An accepted lock or
// unlock is ignored, since OnRoomLock has already shown the requested state.
void NDFavoritesWindow::ProcessRoomLockResponse(NDRequestResponseRoomLock* answer)
{
    // A query's answer, or the bridge's report that a lock or unlock failed (the state before the
    // request in its locked flag): both say how the room is.
    const bool refused =
        answer->GetLockOperation() == 1 && answer->GetStatus() == 2 && answer->GetErrorCode() == 12;
    // An answer that names no room says nothing of any of the user's rooms.
    if ((answer->GetLockOperation() != 0 && !refused) || answer->GetRoomId().isEmpty())
        return;
    // The map holds 2 for locked and 1 for unlocked. GetRoomLockState's 0 stands for a room not
    // known yet.
    roomLockStates[answer->GetRoomId()] = answer->IsLocked() ? 2 : 1;
    if (!refused || !popover || popover->GetContacts()->isEmpty())
        return;
    // The popover showed the requested state at once; it goes back to the room's real one.
    NDContact& room = popover->GetContacts()->first();
    // The popover may have moved on to another contact while the request was out. The stored state
    // is corrected all the same, but the popover is left alone.
    if (room.GetEntityID() != answer->GetRoomId())
        return;
    room.SetIsLocked(answer->IsLocked());
    room.UpdateStatusPresentation();
    popover->UpdateRoomLockState(answer->IsLocked(), answer->GetRoomId());
}

void NDFavoritesWindow::ProcessRoomParticipantsResponse(NDRequestResponseGetAttendeesList* answer)
{
    if (!popover)
        return;
    // This is a reference to the answer's own list, so the numbers are written into the answer,
    // which OnResponse deletes after this method returns.
    QList<NDAttendee>& participants = answer->GetAttendees();
    for (qsizetype i = 0; i < participants.size(); ++i)
    {
        // The popover's list is keyed by the uri; the portal's participants of a room carry none
        // that is sure to be unique.
        participants[i].SetUri(QString::number(i));
        popover->AddRoomParticipant(participants[i]);
    }
    popover->update();
}

void NDFavoritesWindow::ProcessContactRoomsResponse(NDRequestResponseRoomList* answer)
{
    if (popover)
    {
        // repaint() paints at once, where update() would wait for the event loop, so the arrow is
        // gone before the popover grows and moves.
        popover->SetSuppressArrow(true);
        popover->repaint();
        const NDContacts* shown = popover->GetContacts();
        // Rooms that arrive after the user has opened the popover of someone else are not added to
        // it: the first contact shown must be the one the rooms were asked for.
        if (!shown->isEmpty() && shown->first().GetEntityID() == answer->GetContactEntityId() &&
            answer->GetContactCount() > 0)
        {
            for (int i = 0; i < answer->GetContactCount(); ++i)
                popover->AddContactToList(*answer->GetContact(i));
            // The longer list changes the popover's size, so its place is worked out again from
            // the same two anchor points it was opened with.
            popover->move(popover->CalculatePosition(popover->GetLeftMost(),
                                                     popover->GetRightMost(), popover->size()));
        }
        // Left set, the arrow of a popover whose rooms did not come would stay hidden.
        popover->SetSuppressArrow(false);
        popover->repaint();
    }
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("********* got response for contact's rooms"));
}

// Answers both additions and removals. Only a refused addition changes the favourites, as
// OnAddToFavorites put the contact in without waiting for the portal.
void NDFavoritesWindow::ProcessFavoritesChangeResponse(
    NDRequestResponseAddRemoveFromFavorites* answer)
{
    if (answer->GetOperation() == 1 && answer->GetStatus() == 2)
    {
        // The portal refused the addition the list already shows: it goes again.
        ND_LOG(ND_LOG_WARNING,
               QStringLiteral("Adding %1 to favorites failed").arg(answer->GetEntityId()));
        // While the favourites are shown, the contact is taken out through the context, because a
        // row points to it. With search results on screen no row does, and the model alone is
        // enough.
        if (listContext->GetModel() == favoritesModel)
            listContext->RemoveContact(answer->GetEntityId());
        else
            favoritesModel->RemoveContact(answer->GetEntityId());
        UpdateCaption(true);
        return;
    }
    if (listContext->GetModel() == favoritesModel)
        listContext->RefreshView(false);
}

// The reply kind decides. With 2 the invitation is ready and goes to the calendar or the mail
// program; with 1 the room has no link yet, and a yes from the user sends a second request that
// creates one and whose answer comes back here; any other kind is reported as unsupported.
void NDFavoritesWindow::ProcessInviteContentResponse(NDRequestResponseInviteContent* answer)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Invite response"));
    // Only a portal that does not know the operation lacks it; any other failure (a fault, no
    // answer) is the portal's failing to make the invitation.
    if (answer->GetErrorCode() != 0)
    {
        if (answer->IsUnsupported())
            ShowNotSupported();
        else
            ShowPortalFailed();
        return;
    }
    switch (answer->GetReplyKind())
    {
        case 2:
            // OnScheduleMeetingButton makes its request with 4, and the requests for mail
            // invitations are made with 1.
            if (answer->GetCaller() == 4)
            {
                ND_LOG(ND_LOG_DEBUG, QStringLiteral("Invite response for calendar invite"));
                if (!NDScheduleMeeting().Do(answer->GetSubject(), answer->GetBody(),
                                            answer->GetRoomUrl()))
                    ND_LOG(ND_LOG_WARNING, QStringLiteral("Error inviting to a meeting "));
                return;
            }
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("Invite response for email invite"));
            if (!NDEmailComposer().Compose(answer->GetSubject(), answer->GetBody()))
                ND_LOG(ND_LOG_WARNING, QStringLiteral("Error inviting"));
            return;
        case 1:
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("No link"));
            if (AskYesNo(NDTranslate("APP_STRINGS_ROOMLINK_INVALID_SO_CREATE")))
                if (NDWindowOwner* owner = GetController())
                    OnInviteByEmailAfterCreateingLink(owner->GetLoggedEntityID());
            return;
        default:
            ShowNotSupported();
            return;
    }
}

void NDFavoritesWindow::ShowNotSupported()
{
    NDMessageBox box;
    box.SetMode(0);
    box.SetText(NDCustomizationManager::GetText("APP_STRINGS_UND_OLD_PORTAL"));
    box.ExecFor(this);
}

void NDFavoritesWindow::ShowPortalFailed()
{
    NDMessageBox box;
    box.SetMode(0);
    box.SetText(NDCustomizationManager::GetText("APP_STRINGS_ERROR_CONTACTING_NABRO_PORTAL"));
    box.ExecFor(this);
}

// Only a box that ran to its end with result 1 is a yes. Every other ending, the closing of this
// window among them, is a no, so a caller does not go on working after it.
bool NDFavoritesWindow::AskYesNo(const QString& text)
{
    NDMessageBox box;
    box.SetMode(1);
    box.SetText(text);
    // The controller may discard this window while the box is open: the box closes with it.
    return box.ExecFor(this) && box.result() == 1;
}

void NDFavoritesWindow::ProcessInitialFavorites(NDRequestResponseBuddyList* favoritesList)
{
    if (favoritesList == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("Invalid favoritesLst passed"));
        return;
    }
    if (favoritesList->GetContactCount() == 0)
    {
        SetViewForNoContacts(true);
        PostFavRequest(true);
        return;
    }
    ClearFavorites();
    for (int i = 0; i < favoritesList->GetContactCount(); ++i)
    {
        NDContact* contact = favoritesList->GetContact(i);
        contact->SetFavorite(1);
        favoritesModel->AddContact(contact);
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("Populating favorite: ") + contact->GetDisplayName());
    }
    UpdateCaption(true);
    listContext->RefreshView(false);
}

void NDFavoritesWindow::SetViewForNoContacts(bool noContacts)
{
    if (!noContacts)
        return;
    ND_LOG(ND_LOG_INFO, QStringLiteral("....... Setting view for no contacts "));
    ClearFavorites();
    NDContact placeholder;
    placeholder.SetEntityType(ND_ENTITY_TYPE_PLACEHOLDER);
    placeholder.SetEntityID(kNoContactsId);
    placeholder.SetDisplayName(NDTranslate("There are no saved contacts"));
    favoritesModel->AddContact(&placeholder);
    // Shown at once: the rows of an earlier fill are gone with the contacts they showed.
    UpdateCaption(true);
    listContext->RefreshView(false);
}

void NDFavoritesWindow::ClearFavorites()
{
    if (listContext->GetModel() != favoritesModel)
    {
        favoritesModel->Clear();
        return;
    }
    // The rows shown point into the model: they leave the list before their contacts are freed.
    NDContactsModel nothing(nullptr, ND_CONTACTS_MODEL_FAVORITES);
    listContext->SetModel(&nothing);
    favoritesModel->Clear();
    listContext->SetModel(favoritesModel);
}

bool NDFavoritesWindow::IsFavoritesListEmpty() const
{
    if (favoritesModel == nullptr || favoritesModel->GetCount() == 0)
        return true;
    if (favoritesModel->GetCount() > 1)
        return false;
    NDContact* only = favoritesModel->GetContactAt(0);
    return only == nullptr || only->GetEntityID() == kNoContactsId;
}

// Owns the answer and deletes it on each way out once it is known not to be null. An empty list is
// filled from scratch, a filled one is updated contact by contact, and while search results are
// shown the contacts of the answer are not applied at all.
void NDFavoritesWindow::ProcessFavoritesUpdateResults(NDRequestResponseBuddyList* buddyResponse)
{
    if (buddyResponse == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("Invalid buddyResponse passed"));
        return;
    }
    if (listContext->GetModel() == favoritesModel)
    {
        const int incoming = buddyResponse->GetContactCount();
        const int existing = favoritesModel->GetCount();
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("refreshed Favorites: new size = %1 , old size = %2")
                                 .arg(incoming)
                                 .arg(existing));
        if (IsFavoritesListEmpty())
        {
            if (incoming > 0)
            {
                ND_LOG(ND_LOG_INFO,
                       QStringLiteral(
                           "Interesting case: incoming value =%1 , existing value =  %2, model=%3")
                           .arg(incoming)
                           .arg(existing)
                           .arg(reinterpret_cast<quintptr>(this), 0, 16));
                // The initial fill reads the contacts out of the answer, so the answer is deleted
                // only afterwards.
                ProcessInitialFavorites(buddyResponse);
                delete buddyResponse;
                return;
            }
            // Empty here and empty at the portal: one more quick request is spent from the round
            // that ProcessInitialFavorites started, without beginning a new round.
            PostFavRequest(false);
        }
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("Nothing intesting =%1 , existing value =  %2")
                                 .arg(incoming)
                                 .arg(existing));
        for (int i = 0; i < incoming; ++i)
        {
            NDContact* contact = buddyResponse->GetContact(i);
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("Updating Favorites: %1 member status %2")
                                     .arg(contact->GetDisplayName())
                                     .arg(contact->GetMemberStatus()));
            contact->SetFavorite(1);
            listContext->UpdateContact(contact);
            // An open popover is brought up to date only for contacts that are selected, since it
            // was opened from the selection.
            if (popover && listContext->IsContactSelected(contact))
            {
                ND_LOG(ND_LOG_DEBUG, QStringLiteral("Updating Popover %1 member status %2")
                                         .arg(contact->GetDisplayName())
                                         .arg(contact->GetMemberStatus()));
                popover->UpdateContact(contact);
            }
        }
    }
    listContext->SortView();
    delete buddyResponse;
}

// Sets the text only; whether the strip can be seen is ShowCaption's matter. The favourites' text
// ends in the model's count, so it has to be set again after each change of the model. The other
// text has a place for the largest number of results.
void NDFavoritesWindow::UpdateCaption(bool favorites)
{
    if (favorites)
        ui->FixedCaptionLabel->setText(
            QStringLiteral("%1: %2")
                .arg(NDTranslate("APP_STRINGS_MAINTABS_MYCONTACTS").toUpper())
                .arg(favoritesModel->GetCount()));
    else
        ui->FixedCaptionLabel->setText(NDTranslate("APP_STRINGS_UND_TOO_MANY_RESULTS")
                                           .arg(NDCustomizationManager::GetMaxSearchResults()));
}

// Moves the call window on to the outcome and then frees the way for the next call. Outcomes 0 and
// 3 close the window, 1 shows that the call was declined, and 2 is a refusal only if the answer
// itself failed.
void NDFavoritesWindow::ProcessCallJoinInviteResponse(NDRequestResponseCallJoinInvite* answer)
{
    if (answer == nullptr)
        return;
    if (answer->GetCallType() == ND_JCI_ACTION_TYPE_CALL_DIRECT)
    {
        switch (answer->GetOutcomeType())
        {
            case 0:
            case 3:
                if (outgoingCallWindow)
                    outgoingCallWindow->close();
                break;
            case 1:
                if (outgoingCallWindow)
                    outgoingCallWindow->ShowDeclined();
                break;
            case 2:
                // A failed answer with this outcome is the portal's refusal of the call; a
                // successful one (nobody answered) is left to the window's own count-down.
                if (answer->GetStatus() == 2)
                {
                    if (outgoingCallWindow)
                        outgoingCallWindow->ShowRefused();
                    break;
                }
                [[fallthrough]];
            default:
                ND_LOG(ND_LOG_WARNING,
                       QStringLiteral("Unknown OutcomeType: %1").arg(answer->GetOutcomeType()));
                break;
        }
    }
    // Done for joins and invitations as well as direct calls. While the pointer is set,
    // IsCallJoinInviteActive turns each new attempt away.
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

// Aborting has a member of its own, so the request that ends a call does not displace the one that
// started it.
NDRequestResponseCallJoinInvite* NDFavoritesWindow::NewHeldAbortRequest()
{
    heldAbortRequest = new NDRequestResponseCallJoinInvite;
    return heldAbortRequest;
}

// Asked just before a new request would be made. A yes also writes the warning that the new one is
// given up, so it is no neutral query.
bool NDFavoritesWindow::IsCallJoinInviteActive() const
{
    if (!activeCallJoinInvite)
        return false;
    ND_LOG(ND_LOG_WARNING, QStringLiteral("Already active ") +
                               QStringLiteral("NDRequestResponseCallJoinInvite") +
                               QStringLiteral(" request out, abandoning new one"));
    return true;
}

// The request is noted as active before it is emitted, because a receiver connected directly may
// answer inside the emit. Noted afterwards, it would stay active with its answer already gone by
// and block the next calls. The callers do not touch the request again after this.
void NDFavoritesWindow::SendAsActiveCallJoinInvite(NDRequestResponseCallJoinInvite* request)
{
    activeCallJoinInvite = request;
    activeCallJoinInviteId = request->GetRequestId();
    emit SendRequest(request);
}

// Sends the request and opens the ringing window without waiting for the portal. The contact may
// be the popover's own copy and still outlives the closing here, as OnPopoverClosed deletes the
// popover only in a later turn of the event loop.
void NDFavoritesWindow::OnCallDirect(NDContact* contact, bool muteCamera, bool muteMic,
                                     bool muteSpeaker, bool shareScreen)
{
    OnPopoverClosed();
    if (contact == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL contact passed"));
        return;
    }
    if (IsCallJoinInviteActive())
        return;
    NDRequestResponseCallJoinInvite* request = NewHeldCallJoinInvite();
    request->SetCallType(ND_JCI_ACTION_TYPE_CALL_DIRECT);
    request->SetInstantShare(shareScreen);
    request->SetMuteCamera(muteCamera);
    request->SetMuteMicrophone(muteMic);
    request->SetMuteSpeaker(muteSpeaker);
    request->AddContact(*contact);
    // The name is copied before the request goes out, so the window's texts do not depend on the
    // contact living through whatever the emit sets off.
    const QString name = contact->GetDisplayName();
    SendAsActiveCallJoinInvite(request);

    // The window of an earlier call is ended rather than left behind unowned.
    if (outgoingCallWindow)
    {
        // Disconnected first: the close of the old window could otherwise arrive as AbortingCall
        // and cancel the call that has just been sent.
        outgoingCallWindow->disconnect(this);
        outgoingCallWindow->close();
        outgoingCallWindow->deleteLater();
    }
    // Made without a parent, the window is a top-level one, and the destructor has to delete it.
    outgoingCallWindow = new NDOutgoingCallWindow(nullptr);
    if (NDWindowOwner* owner = GetController())
        connect(outgoingCallWindow, &NDOutgoingCallWindow::SendRequest, owner,
                &NDWindowOwner::OnRequest);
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

// The abort names no contact and is emitted directly, without SendAsActiveCallJoinInvite, because
// the call it ends is still the active request and the check would refuse it.
void NDFavoritesWindow::OnAbortedDirectCall()
{
    NDRequestResponseCallJoinInvite* request = NewHeldAbortRequest();
    request->SetCallType(ND_JCI_ACTION_TYPE_ABORT_CALL);
    emit SendRequest(request);
    // A call that nobody answered is cancelled too, but its window stays to tell the user so.
    if (outgoingCallWindow && outgoingCallWindow->isVisible() &&
        !outgoingCallWindow->IsShowingOutcome())
        outgoingCallWindow->close();
}

// Closes the popover in every case, also for a null contact or when another request is still out.
void NDFavoritesWindow::OnJoinRoom(NDContact* contact, bool muteCamera, bool muteMic,
                                   bool muteSpeaker, bool shareScreen)
{
    if (contact == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL contact passed"));
    }
    else if (!IsCallJoinInviteActive())
    {
        NDRequestResponseCallJoinInvite* request = NewHeldCallJoinInvite();
        request->SetCallType(ND_JCI_ACTION_TYPE_JOIN);
        request->SetInstantShare(shareScreen);
        request->SetMuteCamera(muteCamera);
        request->SetMuteMicrophone(muteMic);
        request->SetMuteSpeaker(muteSpeaker);
        request->AddContact(*contact);
        SendAsActiveCallJoinInvite(request);
    }
    // Last: the contact may be the popover's own copy.
    OnPopoverClosed();
}

void NDFavoritesWindow::OnJoinRoomInstantShare(NDContact* contact, bool muteCamera, bool muteMic,
                                               bool muteSpeaker)
{
    OnJoinRoom(contact, muteCamera, muteMic, muteSpeaker, true);
}

// The first contact alone decides. If it is a legacy endpoint, it is called directly and the rest
// of the list is not used; otherwise all go into one invitation, so three members make one request
// with three contacts. StartConference is announced before the request, and only when signed in
// and idle.
void NDFavoritesWindow::OnInviteToRoom(NDContacts* contacts, bool muteCamera, bool muteMic,
                                       bool muteSpeaker, bool shareScreen)
{
    if (contacts != nullptr && !contacts->isEmpty() && !IsCallJoinInviteActive())
    {
        // A legacy endpoint (an address typed into the search among them) is called rather than
        // invited into a meeting.
        const bool singleCall = contacts->first().GetEntityType() == ND_ENTITY_TYPE_LEGACY;
        if (actionState == ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN && !singleCall)
            emit StartConference();
        NDRequestResponseCallJoinInvite* request = NewHeldCallJoinInvite();
        request->SetInstantShare(shareScreen);
        request->SetMuteCamera(muteCamera);
        request->SetMuteMicrophone(muteMic);
        request->SetMuteSpeaker(muteSpeaker);
        if (singleCall)
        {
            request->SetCallType(ND_JCI_ACTION_TYPE_CALL_DIRECT);
            request->AddContact(contacts->first());
        }
        else
        {
            request->SetCallType(ND_JCI_ACTION_TYPE_INVITE);
            for (const NDContact& contact : *contacts) request->AddContact(contact);
        }
        SendAsActiveCallJoinInvite(request);
    }
    // Last, because the list may be the one the popover holds.
    OnPopoverClosed();
}

// Called as a slot and directly, and harmless when no popover is open. It also catches up on the
// sort that ProcessSeaarchResults put off, so that rows did not change places while the popover
// was open beside one of them.
void NDFavoritesWindow::OnPopoverClosed()
{
    if (popover)
    {
        // A popover on its way out may still report its own close; that must not take the next.
        popover->disconnect(this);
        popover->deleteLater();
    }
    popover = nullptr;
    if (sortPending)
    {
        sortPending = false;
        listContext->SortView();
    }
}

void NDFavoritesWindow::SetPopoverForTest(NDFavoritePopover* window)
{
    popover = window;
}

// Makes the next OnActivatePopover build a new popover even for the contact already shown, whose
// contents are out of date.
void NDFavoritesWindow::OnPoppopUpdateRequired()
{
    popoverUpdateRequired = true;
}

// Opens the popover for the clicked row or, with two or more rows selected, for all of them
// together. The two points are the places to the left and right of the row between which
// CalculatePosition chooses.
void NDFavoritesWindow::OnActivatePopover(NDContact* contact, QPoint leftMost, QPoint rightmost,
                                          bool forcedRoom)
{
    if (contact == nullptr)
        return;
    if (popover)
    {
        const NDContacts* shown = popover->GetContacts();
        // The same contact again only brings the popover to the front. ID and type must both
        // agree, and no update may be pending.
        if (!popoverUpdateRequired && !shown->isEmpty() &&
            shown->first().GetEntityID() == contact->GetEntityID() &&
            shown->first().GetEntityType() == contact->GetEntityType())
        {
            popover->raise();
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("---------------- not re-activating!"));
            return;
        }
        OnPopoverClosed();
    }
    // The rows report a plain click as the one selected row: with fewer than two the popover is
    // the clicked row's, whichever row was clicked before.
    NDContact* askedFor = nullptr;
    if (listContext->GetMultiSelectedCount() < 2)
    {
        askedFor = contact;
        popover = new NDFavoritePopover(contact, GetController(), forcedRoom, showingSearchResults);
    }
    else
    {
        // A group in which nobody is available gets no popover, and the earlier one is already
        // closed by now.
        if (listContext->GetMultiSelectedAvailableMemberCount() == 0)
            return;
        NDContacts chosen;
        for (NDContact* selected : listContext->GetMultiSelectedContacts())
            chosen.push_back(*selected);
        popover = new NDFavoritePopover(&chosen, GetController(), forcedRoom, showingSearchResults);
    }
    // The size comes first, since the position depends on it. Both are applied before show(), so
    // the popover does not appear somewhere else for a moment.
    const QSize size = popover->CalculateSize();
    const QPoint position = popover->CalculatePosition(leftMost, rightmost, size);

    connect(popover, &NDFavoritePopover::JoinRoom, this, &NDFavoritesWindow::OnJoinRoom);
    connect(popover, &NDFavoritePopover::CallDirect, this, &NDFavoritesWindow::OnCallDirect);
    connect(popover, &NDFavoritePopover::JoinRoomInstantShare, this,
            &NDFavoritesWindow::OnJoinRoomInstantShare);
    connect(popover, &NDFavoritePopover::InviteToRoom, this, &NDFavoritesWindow::OnInviteToRoom);
    connect(popover, &NDFavoritePopover::PopoverClosed, this, &NDFavoritesWindow::OnPopoverClosed);
    // This connection starts at the list context, which outlives each popover. Without the unique
    // flag every popover opened would add another call of the slot.
    connect(listContext, &NDFavoritesListViewContext::PoppopUpdateRequired, this,
            &NDFavoritesWindow::OnPoppopUpdateRequired, Qt::UniqueConnection);
    connect(popover, &NDFavoritePopover::RemoveFromContacts, this,
            &NDFavoritesWindow::OnRemoveFromContacts);
    connect(popover, &NDFavoritePopover::DisplayRoomDetails, this,
            &NDFavoritesWindow::OnDisplayRoomDetails);
    connect(popover, &NDFavoritePopover::InviteByEmail, this, &NDFavoritesWindow::OnInviteByEmail);
    connect(popover, &NDFavoritePopover::RoomLock, this, &NDFavoritesWindow::OnRoomLock);

    popover->setGeometry(position.x(), position.y(), size.width(), size.height());
    popover->show();

    // Details are fetched for a single contact only: the rooms of a member, or the participants of
    // a room the user owns. The popover is already up, so even an answer that comes straight back
    // finds it.
    if (askedFor != nullptr)
    {
        if (askedFor->IsMemberEntry())
            RequestForContactRooms(askedFor);
        else if (askedFor->IsRoomEntry() && askedFor->IsOwnedByMe())
            RequestForRoomParticipants(askedFor);
    }
    popoverUpdateRequired = false;
}

void NDFavoritesWindow::OnSettingsButton()
{
    emit ShowConfiguration();
}

void NDFavoritesWindow::OnEmailInviteButton()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Email Invite button from favorites window clicked"));
    NDWindowOwner* owner = GetController();
    // Without an owner the entity ID is empty. The 1 marks the request as meant for mail, where
    // the meeting button passes 4.
    OnCreateMeetingInvite(owner != nullptr ? owner->GetLoggedEntityID() : QString(),
                          new NDRequestResponseInviteContent(1));
}

// Puts the contact into the list before the portal has agreed; ProcessFavoritesChangeResponse
// takes it out again on a refusal. A contact already in the model is ignored, so a repeated click
// sends no second request.
void NDFavoritesWindow::OnAddToFavorites(NDContact* contact)
{
    if (contact == nullptr || favoritesModel->HasContact(contact->GetEntityID()))
        return;
    ND_LOG(ND_LOG_INFO, QStringLiteral("Adding %1 to favorites").arg(contact->GetDisplayName()));
    auto* request = new NDRequestResponseAddRemoveFromFavorites;
    request->SetOperation(1);
    request->SetEntityId(contact->GetEntityID());
    contact->SetIsInMyContacts(true);
    // The first favourite replaces the no-contacts row rather than joining it.
    if (favoritesModel->HasContact(kNoContactsId))
    {
        if (listContext->GetModel() == favoritesModel)
            listContext->RemoveContact(kNoContactsId);
        else
            favoritesModel->RemoveContact(kNoContactsId);
    }
    // The favourite mark goes on a copy, so the caller's contact, perhaps a search result, is
    // marked only as being among the user's contacts.
    NDContact favourite = *contact;
    favourite.SetFavorite(1);
    favoritesModel->AddContact(&favourite);
    UpdateCaption(true);
    if (listContext->GetModel() == favoritesModel)
        listContext->RefreshView(true);
    // Sent after the model is changed, so that a refusal arriving at once has something to remove.
    emit SendRequest(request);
}

// The child cannot be added alone: its owner is asked for first, and the answer adds both in
// OnResponse. The second argument is not used.
void NDFavoritesWindow::OnCompositeAddToFavorites(NDContact* childContact, QString)
{
    if (childContact == nullptr)
        return;
    emit SendRequest(new NDRequestResponseGetContactOwner(*childContact));
}

// Only asks the portal. The list keeps the row here, unlike in OnRemoveFromContacts, which drops
// it at once.
void NDFavoritesWindow::OnRemoveFromFavorites(NDContact* contact)
{
    if (contact == nullptr)
        return;
    ND_LOG(ND_LOG_INFO,
           QStringLiteral("Removing %1 from favorites").arg(contact->GetDisplayName()));
    auto* request = new NDRequestResponseAddRemoveFromFavorites;
    request->SetOperation(2);
    request->SetEntityId(contact->GetEntityID());
    emit SendRequest(request);
}

void NDFavoritesWindow::OnRemoveContactsFromFavoritesModel(QString entityID)
{
    favoritesModel->RemoveContact(entityID);
}

void NDFavoritesWindow::OnFetchContactRooms(NDContact* contact)
{
    RequestForContactRooms(contact);
}

void NDFavoritesWindow::RequestForContactRooms(NDContact* contact)
{
    if (contact == nullptr)
        return;
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("********* request for contact's rooms"));
    auto* request = new NDRequestResponseRoomList;
    request->SetContactEntityId(contact->GetEntityID());
    emit SendRequest(request);
}

// Asks for at most 100 participants; the answer goes to ProcessRoomParticipantsResponse.
void NDFavoritesWindow::RequestForRoomParticipants(NDContact* contact)
{
    if (contact == nullptr)
        return;
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("********* request for room's participants"));
    auto* request = new NDRequestResponseGetAttendeesList;
    request->SetListSource(1);
    request->SetRoomEntityId(contact->GetEntityID());
    request->SetMaxResults(100);
    emit SendRequest(request);
}

void NDFavoritesWindow::OnInviteByEmail(QString entityID)
{
    auto* request = new NDRequestResponseInviteContent(1);
    request->SetRoomId(entityID);
    request->SetContentType(1);
    emit SendRequest(request);
}

// Follows the user's yes to creating a missing link. Content type 2 is the one difference from
// OnInviteByEmail, and the answer takes the same way to the mail program.
void NDFavoritesWindow::OnInviteByEmailAfterCreateingLink(QString entityID)
{
    auto* request = new NDRequestResponseInviteContent(1);
    request->SetRoomId(entityID);
    request->SetContentType(2);
    emit SendRequest(request);
}

// Turns the lock over: stored state 1, unlocked, asks for a lock, and 2 asks for an unlock. A room
// with no stored state whose row shows it locked is first noted as 2, so the request unlocks it.
void NDFavoritesWindow::OnRoomLock(QString roomID)
{
    auto* request = new NDRequestResponseRoomLock;
    request->SetLockOperation(1);
    NDContact* shown =
        popover && !popover->GetContacts()->isEmpty() ? &popover->GetContacts()->first() : nullptr;
    int roomLockState = GetRoomLockState(roomID);
    if (roomLockState == 0)
    {
        // Unknown until a query answers: the room as its row shows it, else as the popover does.
        NDFavoritesRowWidget* row = listContext->GetRowForEntityID(roomID);
        const NDContact* room =
            row != nullptr && row->GetContact() != nullptr ? row->GetContact() : shown;
        if (room != nullptr && room->GetIsLocked())
        {
            ND_LOG(ND_LOG_DEBUG,
                   QStringLiteral("Lock state is NONE but room is locked so set state to locked"));
            roomLockState = 2;
        }
        else
        {
            roomLockState = 1;
        }
        // What is stored is the state before the request. The requested one is not written here;
        // the map changes again when ProcessRoomLockResponse gets a query's answer or a refusal.
        roomLockStates[roomID] = roomLockState;
    }
    const bool lock = roomLockState == 1;
    // The popover shows the wanted state straight away, without waiting for the portal.
    // ProcessRoomLockResponse turns it back if the request is refused.
    if (shown != nullptr)
    {
        shown->SetIsLocked(lock);
        shown->UpdateStatusPresentation();
    }
    request->SetLocked(lock);
    request->SetRoomId(roomID);
    emit SendRequest(request);
    if (popover)
        popover->UpdateRoomLockState(lock, roomID);
}

void NDFavoritesWindow::OnScheduleMeetingButton()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Schedule a meeting buton clicked"));
    NDWindowOwner* owner = GetController();
    OnCreateMeetingInvite(owner != nullptr ? owner->GetLoggedEntityID() : QString(),
                          new NDRequestResponseInviteContent(4));
}

// Takes over the invite and on each path passes it on or deletes it. The user's personal room is
// used when the portal has no scheduled rooms or the setting is 2; otherwise a scheduled room is
// asked for, with a PIN only when the setting is 1.
void NDFavoritesWindow::OnCreateMeetingInvite(QString entityID,
                                              NDRequestResponseInviteContent* invite)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("OnCreateMeetingInvite"));
    if (invite == nullptr)
        return;
    if (!NDCustomizationManager::IsScheduledRoomEnabledForPortal())
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("ScheduleRoom disabled for this portal"));
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("So send ND_REQUEST_TYPE_INVITE_CONTENT to get invite "
                                            "content for personal room"));
        invite->SetRoomId(entityID);
        invite->SetContentType(1);
        emit SendRequest(invite);
        return;
    }
    // A key of its own, outside every group.
    const int roomType = NDSettings()->value(QStringLiteral("MeetingRoomType")).toInt();
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Roomtype:%1").arg(roomType));
    if (roomType == 2)
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("Roomtype:%1.So send ND_REQUEST_TYPE_INVITE_CONTENT to "
                                            "get invite content for personal room")
                                 .arg(roomType));
        invite->SetRoomId(entityID);
        invite->SetContentType(1);
        emit SendRequest(invite);
        return;
    }
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Roomtype:%1.So send ND_REQUEST_TYPE_SCHEDULE_MEETING to "
                                        "get create scheduled room")
                             .arg(roomType));
    invite->SetContentType(3);
    invite->SetWithPin(roomType == 1);
    ND_LOG(ND_LOG_DEBUG, roomType == 1 ? QStringLiteral("create scheduled room with pin")
                                       : QStringLiteral("create scheduled room without pin"));
    NDWindowOwner* owner = GetController();
    if (owner == nullptr)
    {
        delete invite;
        return;
    }
    // The invite is not emitted here but goes along with the question to the user, so the owner
    // decides on it from then on.
    owner->OnShowCheckedMessage(NDCheckBoxMessageDefs::ScheduledRoomWarning,
                                NDTranslate("APP_STRINGS_UND_SCHEDULE_A_MEETING_PROMPT"),
                                NDTranslate("APP_STRINGS_UND_DO_NOT_SHOW_NEXT_TIME"), invite);
}

void NDFavoritesWindow::OnRemoveFromContacts(NDContact* contact)
{
    OnPopoverClosed();
    if (contact == nullptr)
        return;
    // The ID is copied because removing the contact from the list may free the very object the
    // pointer refers to. The row goes without waiting for the portal's answer.
    const QString entityID = contact->GetEntityID();
    auto* request = new NDRequestResponseAddRemoveFromFavorites;
    request->SetOperation(2);
    request->SetEntityId(entityID);
    emit SendRequest(request);
    listContext->RemoveContact(entityID);
    UpdateCaption(true);
}

void NDFavoritesWindow::OnDisplayRoomDetails(NDContact* contact)
{
    if (NDWindowOwner* owner = GetController())
        owner->OnShowContactDetail(contact);
}

// The time that RecentFavoritesRequest and the timer's tick go by, so a test can move it without
// waiting.
QDateTime NDFavoritesWindow::Now() const
{
    return clockForTest ? clockForTest() : QDateTime::currentDateTime();
}

// Sets the rate of the regular refresh. The stopped type matches neither branch and leaves the
// interval at 0, so the timer is halted and a wish for an early tick is ignored.
void NDFavoritesWindow::SetTimerInterval(NDContactsWindowDefs::TimerType type, bool tickSoon)
{
    int interval = 0;
    int shownMs = 0;
    if (type == NDContactsWindowDefs::ND_TIMER_TYPE_SLOW)
    {
        interval = intervals.slowMs;
        // Read from a freshly made set of intervals, which holds the defaults, while the timer
        // runs on the window's own values.
        shownMs = NDFavoritesWindowIntervals().slowMs;
    }
    else if (type == NDContactsWindowDefs::ND_TIMER_TYPE_FAST)
    {
        interval = intervals.fastMs;
        shownMs = NDFavoritesWindowIntervals().fastMs;
    }
    timerType = type;
    // The log names the rate, not a test's lowered interval.
    const int seconds = shownMs / 1000;
    // Every activation and deactivation sets it again: a new interval at INFO, the same again at
    // DEBUG.
    NDLogUserAction(__FILE__, __LINE__, Q_FUNC_INFO,
                    seconds == loggedIntervalSeconds ? ND_LOG_DEBUG : ND_LOG_INFO,
                    QStringLiteral("Setting Favorites updates interval at %1 seconds (%2 minutes)")
                        .arg(seconds)
                        .arg(seconds / 60.0, 0, 'g'));
    loggedIntervalSeconds = seconds;
    updateTimer->stop();
    if (interval == 0)
        return;
    updateTimer->setInterval(interval);
    updateTimer->start();
    // The early tick passes the same checks as a regular one, so it may well send nothing if the
    // list was refreshed a short time ago.
    if (tickSoon)
        QTimer::singleShot(intervals.extraTickMs, this, &NDFavoritesWindow::OnUpdateTimerTick);
}

// Recent means within three quarters of the given time: 30 seconds give a limit of 22500 ms, and 1
// second gives 750 ms. A timer firing a little early is then not mistaken for a repeat.
bool NDFavoritesWindow::RecentFavoritesRequest(unsigned int seconds) const
{
    // By the time of day alone: across midnight the difference is negative and, read unsigned,
    // far from recent.
    const int elapsed = lastFavoritesRequestTime.time().msecsTo(Now().time());
    // With the last request at 23:59:50 and the clock at 00:00:10, the difference is -86380000 ms,
    // which reads as 4208587296 unsigned and is far above the limit.
    return static_cast<unsigned int>(elapsed) < seconds * 750u;
}

// Decides whether a tick becomes a request. A minimised window falls back to the slow rate and
// sends nothing, and text in the search bar, even a single space, holds the refresh back while the
// user is searching.
void NDFavoritesWindow::OnUpdateTimerTick()
{
    if (isMinimized())
    {
        if (timerType == NDContactsWindowDefs::ND_TIMER_TYPE_FAST)
            SetTimerInterval(NDContactsWindowDefs::ND_TIMER_TYPE_SLOW, false);
        return;
    }
    if (!ui->SearchBar->text().isEmpty())
        return;
    // A tick scheduled by SetTimerInterval can still fire after the window was hidden. It must not
    // send a request for a list nobody sees.
    if (timerType == NDContactsWindowDefs::ND_TIMER_TYPE_STOPPED)
    {
        SetTimerInterval(NDContactsWindowDefs::ND_TIMER_TYPE_STOPPED, false);
        return;
    }
    if (RecentFavoritesRequest(30))
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("Skipping favorites update, due to recent request"));
        return;
    }
    // Of the ways to a refresh here, only the tick moves this time on. Those started by event()
    // and by the quick retries leave it alone.
    lastFavoritesRequestTime = Now();
    OnFavRequest();
}

void NDFavoritesWindow::OnFavRequest()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Let us retry the refresh"));
    emit SendRequest(new NDRequestResponseBuddyList(ND_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS));
}

// Asks again after a short delay, at most ten times in a round. The first call sets the count to
// 10 and uses one; each further empty answer uses another, and at 0 nothing more is scheduled
// until a new round begins.
void NDFavoritesWindow::PostFavRequest(bool firstTime)
{
    if (firstTime)
        refreshRetriesLeft = 10;
    // Every call's end and window show refreshes the favourites: a DEBUG line.
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("... Login... : %1)")
                             .arg(QStringLiteral("Quick refresh of contacts, firstTime=%1, "
                                                 "refreshCount=%2")
                                      .arg(firstTime ? 1 : 0)
                                      .arg(refreshRetriesLeft)));
    if (refreshRetriesLeft < 1)
        return;
    --refreshRetriesLeft;
    QTimer::singleShot(intervals.quickRefreshMs, this, &NDFavoritesWindow::OnFavRequest);
}

// Ties the refresh rate to the window's state: fast while active, slow while inactive, stopped
// while hidden. Each event still goes on to the base class at the end, which delivers it to
// handlers such as closeEvent.
bool NDFavoritesWindow::event(QEvent* event)
{
    // Setting up the user interface in the constructor can already bring events, before the model
    // and the timer used below exist.
    if (favoritesModel == nullptr)
        return NDControlledWindowWidget::event(event);
    // The window shown and hidden at INFO; its focus coming and going, and the refresh each
    // brings, at DEBUG.
    const auto log = [](const QString& text, int level = ND_LOG_INFO)
    { NDLogUserAction(__FILE__, __LINE__, Q_FUNC_INFO, level, text); };
    const QString now = QStringLiteral(
        "...and we'll update the favorites right now as we haven't done that in the last 30 "
        "secs.");
    const QEvent::Type type = event->type();
    if (type == QEvent::Show)
    {
        log(QStringLiteral("Favorites Window Shown"));
        if (isActiveWindow())
        {
            log(QStringLiteral("...and Favorites Window is active"));
            SetTimerInterval(NDContactsWindowDefs::ND_TIMER_TYPE_FAST, true);
            if (!RecentFavoritesRequest(30))
            {
                log(now, ND_LOG_DEBUG);
                OnFavRequest();
            }
        }
    }
    if (type == QEvent::WindowActivate)
    {
        log(QStringLiteral("Favorites Window Activated"), ND_LOG_DEBUG);
        SetTimerInterval(NDContactsWindowDefs::ND_TIMER_TYPE_FAST, true);
    }
    else if (type == QEvent::WindowDeactivate)
    {
        log(QStringLiteral("Favorites Window Deactivated"), ND_LOG_DEBUG);
        SetTimerInterval(NDContactsWindowDefs::ND_TIMER_TYPE_SLOW, false);
    }
    else if (type == QEvent::Hide)
    {
        log(QStringLiteral("Favorites Window Hidden"));
        SetTimerInterval(NDContactsWindowDefs::ND_TIMER_TYPE_STOPPED, false);
    }
    // A second, much shorter limit. With the last tick's request 10 seconds ago, the 30-second
    // test holds the immediate refresh back, but this one still schedules a delayed refresh, so a
    // window coming to the front does not show old states for long.
    if ((type == QEvent::Show || type == QEvent::WindowActivate) && !RecentFavoritesRequest(1))
    {
        log(now, ND_LOG_DEBUG);
        QTimer::singleShot(intervals.delayedRefreshMs, this, &NDFavoritesWindow::OnFavRequest);
    }
    return NDControlledWindowWidget::event(event);
}

void NDFavoritesWindow::OnSearchBarTextChangedInstantly(QString text)
{
    // One character is not searched by itself; a search already scheduled stays.
    if (text.size() < 2)
        return;
    // Two characters match a great many contacts and get a delay of their own; three or more use
    // the other. The count includes spaces, so "jo" takes the first and " jo" the second.
    StartTimeoutTimer(text.size() == 2 ? intervals.searchShortTextMs : intervals.searchLongTextMs);
}

void NDFavoritesWindow::OnDelayedAndFiltered()
{
    OnSearchBarTextChanged();
}

void NDFavoritesWindow::OnSearchBarTextChanged()
{
    OnSearchBarTextChanged(ui->SearchBar->text());
}

// Starts a search or, for blank text, goes back to the favourites. Only that test trims: the
// portal gets the text as typed. Called by the Return key, it also searches for a single
// character, which typing alone does not.
void NDFavoritesWindow::OnSearchBarTextChanged(QString text)
{
    if (text.trimmed().isEmpty())
    {
        ui->SearchBar->AnimateSearchField(false);
        showContactsModel();
        return;
    }
    ui->SearchBar->AnimateSearchField(true);
    auto* request = new NDRequestResponseContactSearch;
    request->SetSearchText(text);
    request->SetRequester(favoritesModel);
    // Noted before the request is emitted, so that an answer coming straight back is recognised.
    // Each new search thereby makes the answers to earlier ones out of date.
    lastSearchRequestId = request->GetRequestId();
    emit SendRequest(request);
}

// Takes one batch of results and deletes it on each path once it is not null. The first batch
// empties the search model and puts it on the list, and later ones add to it. A batch without
// contacts offers the typed text itself as an entry to call.
void NDFavoritesWindow::ProcessSeaarchResults(NDRequestResponseContactSearch* searchResults)
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("Processing search results"));
    if (searchResults == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("null searchResults passed"));
        return;
    }
    // If request 8 is sent while 7 is still under way, the results of 7 are dropped here and
    // cannot mix with those of 8.
    if (searchResults->GetRequestId() != lastSearchRequestId)
    {
        ND_LOG(ND_LOG_WARNING,
               QStringLiteral(
                   "Search result passed does not match last search request ID. Ignoring."));
        delete searchResults;
        return;
    }
    if (searchModel == nullptr)
        searchModel = new NDContactsModel(nullptr, ND_CONTACTS_MODEL_SEARCH);
    const bool first = searchResults->IsFirstBatch();
    if (first)
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("NSEARCH--- First Batch search results"));
        // With 50 results fetched of 120 at the portal, the strip shows the hint to narrow the
        // search. With all of them fetched it closes, as its favourites count would not fit the
        // results.
        const bool tooMany = searchResults->GetFetchCount() < searchResults->GetTotalOnPortal();
        if (tooMany)
            UpdateCaption(false);
        ShowCaption(tooMany);
        // The rows of the earlier results leave the list before their contacts are freed.
        NDContactsModel nothing(nullptr, ND_CONTACTS_MODEL_SEARCH);
        listContext->SetModel(&nothing);
        searchModel->Clear();
        listContext->SetModel(searchModel);
        externalBannerAdded = false;
        showingSearchResults = true;
    }
    if (searchResults->GetContactCount() < 1)
    {
        // The banner goes in before the entry it introduces. AddExternalEntry takes it out again
        // if the bar has become too short for an entry in the meantime.
        AddBanners(searchResults->GetSearchText());
        AddExternalEntry();
        listContext->RefreshView(false);
        ui->SearchBar->AnimateSearchField(false);
    }
    else
    {
        for (int i = 0; i < searchResults->GetContactCount(); ++i)
            searchModel->AddContact(searchResults->GetContact(i));
        listContext->RefreshView(!first);
        // With a popover open the sort waits for OnPopoverClosed, so the row it was opened from
        // does not move away beneath it.
        if (popover)
            sortPending = true;
        else
            listContext->SortView();
        // Further batches may follow, so the bar's animation runs on until the last one.
        if (searchResults->IsLastBatch())
            ui->SearchBar->AnimateSearchField(false);
    }
    ND_LOG(ND_LOG_INFO, QStringLiteral("Deleting search results response object"));
    delete searchResults;
}

// Several batches of one search may come without contacts, and the flag keeps the banner from
// being added twice. The first batch of the next search resets it.
void NDFavoritesWindow::AddBanners(const QString& searchText)
{
    if (searchModel == nullptr || externalBannerAdded || searchText.size() < 2)
        return;
    NDContact banner;
    banner.SetEntityType(ND_ENTITY_TYPE_BANNER);
    banner.SetEntityID(kExternalBannerId);
    banner.SetDisplayName(NDTranslate("APP_STRINGS_UND_HEADER_FOR_EXTERNAL") + QStringLiteral(" ") +
                          NDTranslate("APP_STRINGS_UND_HEADER_FOR_EXTERNAL_CALL"));
    searchModel->AddContact(&banner);
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("NSEARCH--- Adding EXTERNAL banner"));
    externalBannerAdded = true;
}

// The pattern must match the whole text, so a space before or after it is enough for a no. After
// the at sign a dot is needed, with at least two characters behind the last one. The expression is
// built once and kept.
bool NDFavoritesWindow::IsEmailAddress(const QString& text)
{
    static const QRegularExpression email(QRegularExpression::anchoredPattern(
        QStringLiteral("[a-zA-Z0-9._%-]+@[a-zA-Z0-9-.]+\\.[a-zA-Z0-9-]{2,}")));
    return email.match(text).hasMatch();
}

bool NDFavoritesWindow::StartsWithPortalPrefix(const QString& text) const
{
    NDWindowOwner* owner = GetController();
    const QString prefix = owner != nullptr ? owner->GetPortalPrefix() : QString();
    // Every text starts with an empty prefix, so without the first test a portal that has none
    // would turn each entry into an extension.
    return !prefix.isEmpty() && text.startsWith(prefix, Qt::CaseSensitive);
}

// Builds an entry from the text now in the bar: an address makes a room on another portal, the
// portal's prefix an extension, and anything else a legacy endpoint, which OnInviteToRoom calls
// directly. The address is tested first, so one that begins with the prefix is still an address.
// The search model must exist, which ProcessSeaarchResults sees to.
void NDFavoritesWindow::AddExternalEntry()
{
    const QString text = ui->SearchBar->text();
    if (text.size() < 2)
    {
        listContext->RemoveContact(kExternalBannerId);
        return;
    }
    NDContact entry;
    entry.SetDisplayName(text);
    entry.SetMemberStatus(1);
    entry.SetMemberMode(1);
    if (IsEmailAddress(text))
    {
        entry.SetEntityType(ND_ENTITY_TYPE_OTHER_PORTAL_ROOM);
        entry.SetSpecialAttributes(2);
        entry.SetRoomStatus(1);
    }
    else if (StartsWithPortalPrefix(text))
    {
        entry.SetEntityType(ND_ENTITY_TYPE_EXTENSION_ROOM);
        entry.SetSpecialAttributes(3);
        entry.SetRoomStatus(1);
    }
    else
    {
        entry.SetEntityType(ND_ENTITY_TYPE_LEGACY);
        entry.SetSpecialAttributes(1);
    }
    // Called after the type and the states are set, as it works from what the contact holds at
    // that moment.
    entry.UpdateStatusPresentation();
    searchModel->AddContact(&entry);
}

void NDFavoritesWindow::OnSearchBarTextClear()
{
    ui->SearchBar->AnimateSearchField(false);
    // Answers still under way carry the ID of their own request and no longer match, so they
    // cannot bring the search results back.
    lastSearchRequestId = 0;
    // Without a search model the favourites are on the list already.
    if (searchModel != nullptr)
        showContactsModel();
}

// The list is switched to the favourites before the search model is deleted, since the rows shown
// point into it. Blank text confirmed with Return leads here too, perhaps with no search model at
// all.
void NDFavoritesWindow::showContactsModel()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Show favorites screen"));
    listContext->SetModel(favoritesModel);
    ShowCaption(true);
    if (searchModel != nullptr)
    {
        // The caption may still tell of too many search results.
        UpdateCaption(true);
        delete searchModel;
        searchModel = nullptr;
        showingSearchResults = false;
    }
}

void NDFavoritesWindow::OnSearchBarGotFocus(NDSearchBarControl*) {}

void NDFavoritesWindow::OnSearchBarLostFocus(NDSearchBarControl*) {}

// Makes way for the wider search bar; OnSearchBarRetracting must bring back the same buttons.
void NDFavoritesWindow::OnSearchBarExtending()
{
    ui->SettingsButton->hide();
    ui->scheduleMeetingButton->hide();
}

void NDFavoritesWindow::OnSearchBarRetracting()
{
    ui->SettingsButton->show();
    ui->scheduleMeetingButton->show();
}

// Leaves the window as it should look when shown again, with an empty bar and the favourites on
// the list. Clearing the bar may already run OnSearchBarTextClear through its signal; the second
// run then finds no search model and changes nothing more.
void NDFavoritesWindow::closeEvent(QCloseEvent* event)
{
    closedByUser = true;
    ui->SearchBar->clear();
    OnSearchBarTextClear();
    lastClosedTime = QDateTime::currentDateTime();
    NDControlledWindowWidget::closeEvent(event);
}

void NDFavoritesWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
}

// On a sign-out it cancels a call that is still ringing, closes the popover and lets go of the
// active request. The call is cancelled first, while its window is still there to send the abort.
void NDFavoritesWindow::PortalStateChanged(NDControllerPortalState state)
{
    if (state == ND_CONTROLLER_PORTAL_STATE_LOGGING_OUT ||
        state == ND_CONTROLLER_PORTAL_STATE_LOGGED_OUT)
    {
        if (outgoingCallWindow && outgoingCallWindow->isVisible())
            outgoingCallWindow->OnAbortClicked();
        if (popover)
        {
            // Closing may already report PopoverClosed and clear the pointer. The direct call
            // after it covers a popover that reports nothing, and is harmless otherwise.
            popover->close();
            OnPopoverClosed();
        }
        // After a sign-out or a lost connection no answer may come for a request in flight; left
        // set, it would refuse every later call, join and invitation.
        activeCallJoinInvite = nullptr;
        activeCallJoinInviteId = -1;
    }
    if (state == ND_CONTROLLER_PORTAL_STATE_LOGGED_IN ||
        state == ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE)
        listContext->SetConnectivityLost(false);
    // Tests the stored portalState and not the argument, so the new state has to be stored before
    // this method is called.
    if (IsConnectivityIssue())
    {
        listContext->SetConnectivityLost(true);
        listContext->RefreshView(false);
    }
    UpdateSearchBarEnabled();
}

// The action state does not matter here; the bar is enabled by the stored portal state alone.
void NDFavoritesWindow::ActionStateChanged(NDControllerActionState)
{
    UpdateSearchBarEnabled();
}

void NDFavoritesWindow::LocalizeUI()
{
    // Puts back the texts of the form file, so the caption, the tool tip and the placeholder set
    // from code have to follow it.
    ui->retranslateUi(this);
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

bool NDFavoritesWindow::IsNewerVersion(const QString& localTag, const QString& portalVersion)
{
    // Compared as numbers: as text a tag never sorts before a dotted version, and "3.10" would
    // sort before "3.9".
    const QStringList local = VersionFromTag(localTag)->split(QLatin1Char('.'));
    const QStringList portal = VersionFromTag(portalVersion)->split(QLatin1Char('.'));
    for (qsizetype i = 0; i < qMax(local.size(), portal.size()); ++i)
    {
        bool localOk = true;
        bool portalOk = true;
        const qulonglong mine = i < local.size() ? local[i].toULongLong(&localOk) : 0;
        const qulonglong theirs = i < portal.size() ? portal[i].toULongLong(&portalOk) : 0;
        // A part that is not a number, an empty version included, allows no statement about the
        // order, so the portal's version is not called newer.
        if (!localOk || !portalOk)
            return false;
        if (mine != theirs)
            return mine < theirs;
    }
    return false;
}

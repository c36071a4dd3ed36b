// Participants, invitations and meeting control in the call window.

#include <QApplication>
#include <QCoreApplication>
#include <QEasingCurve>
#include <QPropertyAnimation>
#include <QStringList>

#include "NDAttendee.h"
#include "NDAttendeesModel.h"
#include "NDCallWindow.h"
#include "NDCallWindowButtons.h"
#include "NDCallWindowState.h"
#include "NDContact.h"
#include "NDContactsModel.h"
#include "NDControlsListView.h"
#include "NDControlsListViewAttendeesContext.h"
#include "NDCustomizationManager.h"
#include "NDDTMFWidget.h"
#include "NDFavoritesWindow.h"
#include "NDImageButton.h"
#include "NDInviteesContext.h"
#include "NDLog.h"
#include "NDPopoverButton.h"
#include "NDRequestResponseActiveUserAudio.h"
#include "NDRequestResponseAttendeeFecc.h"
#include "NDRequestResponseAttendeeFeccControl.h"
#include "NDRequestResponseCallJoinInvite.h"
#include "NDRequestResponseContactSearch.h"
#include "NDRequestResponseControlMeeting.h"
#include "NDRequestResponseDtmf.h"
#include "NDRequestResponseGetAttendeesList.h"
#include "NDRequestResponseInviteContent.h"
#include "NDRequestResponsePin.h"
#include "NDRequestResponsePlaySound.h"
#include "NDRequestResponsePortalURLNav.h"
#include "NDRequestResponseRoomLock.h"
#include "NDSearchBarControl.h"
#include "NDSettings.h"
#include "NDTranslate.h"
#include "ui_NDCallWindow.h"

namespace
{
// Runs the participants side of the call window: shows or collapses the pane, fills and filters
// its list, swaps in the list of contacts to invite, and turns clicks into requests. A handler
// creates a request, fills it, emits SendRequest and does not touch it again; results come back
// through methods such as UpdateAttendees, UpdatePinStatus and OnRoomLockRefused. The participant
// and invitee lists both have a full model and a temporary search model, and the list's context
// must be back on the full model before the search model is deleted. participantsShown keeps
// changes to the window's minimum width in balance.
constexpr int kParticipantsPaneWidth = 300;
// Added to the window's minimum width when the pane opens and taken off when it closes beside an
// open chat. Both directions must use the same amount, or the minimum would drift with each
// toggle.
constexpr int kParticipantsPaneWidthGrowth = 350;
constexpr int kHiddenInviteButtonsRoom = 60;
constexpr int kSlideMs = 300;

// Moves only the left edge; the right edge stays, so the pane's width changes during the slide. A
// pane covering x 0 to 299 that is sent to -300 ends up 600 wide.
void SlideLeftEdgeTo(QWidget* pane, int left, QEasingCurve::Type curve)
{
    // The pane is the animation's parent, so closing the window during a slide also removes the
    // animation; a slide that finishes deletes itself through DeleteWhenStopped.
    auto* animation = new QPropertyAnimation(pane, "geometry");
    QRect target = pane->geometry();
    target.setLeft(left);
    animation->setDuration(kSlideMs);
    animation->setEasingCurve(curve);
    animation->setStartValue(pane->geometry());
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}
}  // namespace

// fileName is appended to the resources path as it is, so it has to begin with a slash, as in
// "/entryTone.wav".
void NDCallWindow::PlayNotificationSound(const QString& fileName)
{
    auto* request = new NDRequestResponsePlaySound(NDResourcesPath() + fileName,
                                                   NDRequestResponsePlaySoundDefs::PlayOnce);
    if (!request->Load())
    {
        ND_LOG(
            ND_LOG_WARNING,
            QStringLiteral("Ignoring sound request = %1").arg(reinterpret_cast<quintptr>(request)));
        // A request that failed to load is never emitted, so no receiver can free it and it has to
        // be deleted here.
        delete request;
        return;
    }
    ND_LOG(ND_LOG_DEBUG, QStringLiteral(" .......ND_PLAY_SOUND .req=(%1) allocated! and id=(%2)")
                             .arg(reinterpret_cast<quintptr>(request))
                             .arg(request->GetRequestId()));
    emit SendRequest(request);
}

void NDCallWindow::OnDelayedAndFiltered()
{
    OnInviteesSearchBarTextChanged();
}

// Can be called while the pane is already open: the search bar and the window's minimum width are
// guarded by flags, and the other steps set fixed values or refresh what is shown.
void NDCallWindow::ShowParticipants()
{
    UpdateManageButton();
    UpdateLockRoomButton();
    EnableActiveSpeakers(true);
    // Inviting needs control of the meeting and a room to invite into, so a direct call hides both
    // buttons even when control is allowed.
    const bool inviteShown =
        controlAllowed && GetActionState() != ND_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL;
    ui->InviteButton->setVisible(inviteShown);
    ui->emailButton->setVisible(inviteShown);
    // Once only: a second widening would push the bar past the pane.
    if (!inviteShown && !searchBarWidened)
    {
        QRect bar = ui->attendeeSearchBar->geometry();
        bar.setRight(bar.right() + kHiddenInviteButtonsRoom);
        ui->attendeeSearchBar->setGeometry(bar);
        searchBarWidened = true;
    }
    // Equal minimum and maximum widths pin the pane at 300, so the layout can neither stretch nor
    // squeeze it.
    ui->Attendees->setMaximumWidth(kParticipantsPaneWidth);
    ui->Attendees->setMinimumWidth(kParticipantsPaneWidth);
    ui->Attendees->setGeometry(0, 0, kParticipantsPaneWidth, 200);
    // The layouts the width change asked for, and nothing else: a whole turn of the event loop
    // here would run timers and deferred deletions inside the caller, which may be a click in a
    // toolbar's own list (the toolbar hidden by its timer then goes away under that click).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Has to follow the layout pass above, since the video is fitted to the space left beside the
    // pane; the pane heights on the next line are likewise read from the finished layout.
    AdjustVideoFeedToCurrentVideoRect();
    OnUpdateParticipantPanesHeights();
    NDToolBarButtonState record;
    if (GetButtonState(NDCallWindowButton::kParticipants, record))
    {
        // The participants button holds 0 while the pane is open and 1 while it is collapsed;
        // HideParticipants writes the opposite value.
        record.state = 0;
        SetButtonState(NDCallWindowButton::kParticipants, record);
    }
    // Grows only on the change from hidden to shown. From the 155 set by HideParticipants without
    // chat, the minimum becomes 505, and a second call leaves it at 505.
    if (!participantsShown)
        setMinimumWidth(minimumWidth() + kParticipantsPaneWidthGrowth);
    setMinimumHeight(300);
    participantsShown = true;
    ND_LOG(ND_LOG_INFO, QStringLiteral("User has chosen to show participants. This setting will "
                                       "be retained next time user joins a call."));
    NDSettingsWrite(QString(), QStringLiteral("HideParticipantPane"), false);
}

// With quiet set, the pane collapses but the stored preference stays as it was, so a later
// OnShowParticipants still follows the user's last choice.
void NDCallWindow::HideParticipants(bool quiet)
{
    EnableActiveSpeakers(false);
    // Leaves the invitee view first, so that the pane opens on the participant list next time and
    // no invitee search or selection survives the collapse.
    OnGoBackToParticipantsClicked();
    // A collapsed pane keeps its widgets shown: the focus must not stay in what cannot be seen.
    if (QWidget* focused = QApplication::focusWidget(); ui->Attendees->isAncestorOf(focused))
        focused->clearFocus();
    ui->Attendees->setMaximumWidth(0);
    ui->Attendees->setMinimumWidth(0);
    ui->Attendees->setGeometry(0, 0, 0, 0);
    // Only the layouts, as in ShowParticipants.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    AdjustVideoFeedToCurrentVideoRect();
    NDToolBarButtonState record;
    if (GetButtonState(NDCallWindowButton::kParticipants, record))
    {
        record.state = 1;
        SetButtonState(NDCallWindowButton::kParticipants, record);
    }
    // A minimum width other than 0 means the chat pane is open. The window then has to stay wide
    // enough for it, so only the participants' share is taken off; without chat the window may
    // shrink to 155 by 140.
    if (ui->ChatWidget->minimumWidth() != 0)
    {
        // Without this check, hiding a pane that is already hidden would take 350 off a second
        // time.
        if (participantsShown)
            setMinimumWidth(minimumWidth() - kParticipantsPaneWidthGrowth);
        setMinimumHeight(300);
    }
    else
        setMinimumSize(155, 140);
    participantsShown = false;
    // The pane is fully collapsed by now; all that a quiet call skips is the log line and the
    // stored setting.
    if (quiet)
        return;
    ND_LOG(ND_LOG_INFO, QStringLiteral("User has chosen to hide participants. This setting will "
                                       "be retained next time user joins a call."));
    NDSettingsWrite(QString(), QStringLiteral("HideParticipantPane"), true);
}

// Applies the stored preference, so despite its name it may collapse the pane. Either branch
// writes the same preference back.
void NDCallWindow::OnShowParticipants()
{
    if (NDSettingsRead(QString(), QStringLiteral("HideParticipantPane")).toBool())
        HideParticipants(false);
    else
        ShowParticipants();
}

// Gives both sliding panes the height of their container by setting minimum and maximum alike.
// Call it after the layout has settled, or the old height is copied.
void NDCallWindow::OnUpdateParticipantPanesHeights()
{
    const int height = ui->Attendees->height();
    for (QWidget* pane : {ui->AttendeeSearch, ui->InviteeSearch})
    {
        pane->setMinimumHeight(height);
        pane->setMaximumHeight(height);
    }
}

// Starting again while the timer runs restarts the interval. Stopping also hides the three speaker
// buttons, because without polling they would keep showing old speakers.
void NDCallWindow::EnableActiveSpeakers(bool enable)
{
    if (enable)
    {
        activeSpeakersTimer.start(intervals.activeSpeakersPoll);
        return;
    }
    activeSpeakersTimer.stop();
    ui->ActiveSpeakerButton->hide();
    ui->ActiveSpeakerButton_2->hide();
    ui->ActiveSpeakerButton_3->hide();
}

// Refreshes only the manage button; the invite and e-mail buttons read the new value in
// ShowParticipants.
void NDCallWindow::SetControlAllowed(bool allowed)
{
    controlAllowed = allowed;
    UpdateManageButton();
}

void NDCallWindow::UpdateManageButton()
{
    const bool shown = NDCustomizationManager::IsFeatureEnabled(2) && controlAllowed;
    ui->ManageButton->setVisible(shown);
    ui->ManageButton->setEnabled(shown);
}

// Depends on the current action state, so it runs both when the pane opens and with each new
// attendee list. The meeting controls in the rows need the portal feature as well as the user's
// own room.
void NDCallWindow::UpdateLockRoomButton()
{
    const bool ownRoom = GetActionState() == ND_CONTROLLER_ACTION_STATE_IN_OWN_ROOM;
    ShowLockRoomButton(ownRoom);
    participantsContext->SetControlMeetingEnabled(
        NDCustomizationManager::IsPortalFeature6Enabled() && ownRoom);
}

void NDCallWindow::ShowLockRoomButton(bool show)
{
    ui->LockRoomButton->setVisible(show);
    ui->LockRoomButton->setEnabled(show);
}

// Plays a tone only between two counts that are not zero: 2 to 3 gives the entry tone and 3 to 2
// the exit tone, while 0 to 4 on joining and 4 to 0 at the end stay silent.
void NDCallWindow::ParticipantsChanged(int count)
{
    if (playToneForParticipants && participantCount < count && participantCount != 0)
        PlayNotificationSound(QStringLiteral("/entryTone.wav"));
    else if (playToneForParticipants && count < participantCount && count != 0)
        PlayNotificationSound(QStringLiteral("/exitTone.wav"));
    participantCount = count;
    // Asked for even when the count is unchanged, which OnFeccRefresh relies on: it passes the
    // current count to get a new list without a tone.
    RequestAttendeesList();
}

void NDCallWindow::OnFeccRefresh()
{
    ParticipantsChanged(participantCount);
}

// Rebuilds the whole model from the answer instead of merging, so a participant missing from the
// answer disappears. The answer is not freed here.
void NDCallWindow::UpdateAttendees(NDRequestResponseGetAttendeesList* attendees)
{
    if (attendees == nullptr)
        return;
    participantsModel->Clear();
    const bool lectureLocked = lectureMode || presenter;
    for (const NDAttendee& participant : attendees->GetAttendees())
    {
        // The chat flags are set on a copy, which leaves the answer's own list unchanged. Lecture
        // mode or being the presenter locks chat for every row.
        NDAttendee copy(participant);
        copy.SetChatAllowed(!lectureLocked);
        copy.SetChatLockedByLecture(lectureLocked);
        if (lectureLocked)
            participantsContext->onLectureFlushChatWindows();
        else
            participantsContext->onLectureOffResetChatWindows();
        participantsModel->AddAttendee(&copy);
    }
    UpdateLockRoomButton();
    participantsContext->RefreshView(true);
    const int count = participantsModel->GetCount();
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Participants in room : %1").arg(count));
    ui->AttendeesLabel->setText(NDTranslate("APP_STRINGS_ROOMDETAILS_PARTICIPANTS_IN_ROOM") +
                                QLatin1Char(' ') + QString::number(count));
}

// Filters the full model into a separate one, so participantsModel stays complete and clearing the
// search needs no new request. The search model is created on first use and emptied for each new
// text.
void NDCallWindow::OnSearchBarTextChanged(QString text)
{
    if (participantsSearchModel == nullptr)
        participantsSearchModel = new NDAttendeesModel(this);
    participantsSearchModel->Clear();
    ui->AttendeesList->RefreshRows();
    const int count = participantsModel->GetCount();
    for (int i = 0; i < count; ++i)
    {
        NDAttendee* participant = participantsModel->GetAttendeePointerAt(i);
        // The name the user sees is what the user searches for.
        if (participant != nullptr && MatchesSearchText(participant->GetDisplayName(), text))
        {
            NDAttendee copy(*participant);
            participantsSearchModel->AddAttendee(&copy);
        }
    }
    participantsContext->SetModel(participantsSearchModel);
    participantsContext->RefreshView(false);
    // Keeps the keyboard focus in the bar after the list has been rebuilt, so the user can go on
    // typing.
    ui->attendeeSearchBar->setFocus();
}

void NDCallWindow::OnSearchBarTextClear()
{
    ui->AttendeesList->RefreshRows();
    // Must come before the delete below, or the context would be left pointing at a freed model.
    // Resetting the pointer to null afterwards makes the next search create a new model.
    participantsContext->SetModel(participantsModel);
    participantsContext->RefreshView(false);
    delete participantsSearchModel;
    participantsSearchModel = nullptr;
    ui->AttendeesList->repaint();
}

// Looks for the query's words as neighbouring words in the same order, ignoring case, each
// anywhere inside its name word. "berg" finds "Anna Berg" and "Dora Berger", but "berg anna" does
// not find "Anna Berg".
bool NDCallWindow::MatchesSearchText(const QString& text, const QString& search)
{
    const QStringList nameWords = text.toLower().split(QLatin1Char(' '));
    const QStringList queryWords = search.toLower().split(QLatin1Char(' '));
    // The last word at which the query can still fit. It is negative when the query has more words
    // than the name, so the loop does not run and nothing matches.
    const int spare = nameWords.size() - queryWords.size();
    for (int start = 0; start <= spare; ++start)
        if (MatchWordsAt(start, nameWords, queryWords))
            return true;
    return false;
}

bool NDCallWindow::MatchWordsAt(int position, const QStringList& words,
                                const QStringList& searchWords)
{
    for (int i = 0; i < searchWords.size(); ++i)
    {
        if (position + i >= words.size())
            return false;
        const QString& query = searchWords.at(i);
        const QString& word = words.at(position + i);
        // An empty word comes from a doubled, leading or trailing space and fits anything. An
        // empty search is one empty word and matches every name, and "anna berg" still finds a
        // name typed with two spaces.
        if (query.isEmpty() || word.isEmpty())
            continue;
        if (!word.contains(query))
            return false;
    }
    return true;
}

void NDCallWindow::OnAttendeePinned(QString participantId)
{
    auto* pin = new NDRequestResponsePin;
    // Action 0 pins and 1 unpins; UpdatePinStatus reads the same codes back from the answer.
    pin->SetPinAction(0);
    pin->SetAttendeeUri(participantId);
    emit SendRequest(pin);
}

void NDCallWindow::OnAttendeeUnPinned(QString participantId)
{
    auto* pin = new NDRequestResponsePin;
    pin->SetPinAction(1);
    pin->SetAttendeeUri(participantId);
    emit SendRequest(pin);
}

// The pin display changes only through the signals emitted here, after a status of 1. A null
// answer and an answer of another type both fail the cast and end in the first log line.
void NDCallWindow::UpdatePinStatus(NDRequestResponse* answer)
{
    const auto* pin = dynamic_cast<const NDRequestResponsePin*>(answer);
    if (pin == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("Pin/Unpin Update Response is NULL"));
        return;
    }
    if (pin->GetStatus() != 1)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("Pin/Unpin failed."));
        return;
    }
    if (pin->GetPinAction() == 1)
        emit AttendeeUnPinnedConformation(pin->GetAttendeeUri());
    else
        emit AttendeePinnedConformation(pin->GetAttendeeUri());
}

void NDCallWindow::OnCameraControlState(QString participantId)
{
    auto* control = new NDRequestResponseAttendeeFeccControl;
    control->SetAttendeeUri(participantId);
    emit SendRequest(control);
}

// The command numbers follow their own order, with right before left and both before up, so the
// button's enum value cannot be sent directly.
int NDCallWindow::FeccCommandForButton(NDFeccWidgets::FECCButtonType button)
{
    switch (button)
    {
        case NDFeccWidgets::FECC_BUTTON_UP:
            return 2;
        case NDFeccWidgets::FECC_BUTTON_DOWN:
            return 3;
        case NDFeccWidgets::FECC_BUTTON_RIGHT:
            return 0;
        case NDFeccWidgets::FECC_BUTTON_LEFT:
            return 1;
        case NDFeccWidgets::FECC_BUTTON_ZOOM_IN:
            return 4;
        case NDFeccWidgets::FECC_BUTTON_ZOOM_OUT:
            return 5;
        default:
            return 0;
    }
}

void NDCallWindow::OnFECCButtonPressed(NDFeccWidgets::FECCButtonType button, QString participantId)
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("FECC Button Pressed"));
    auto* command = new NDRequestResponseAttendeeFecc;
    command->SetFeccCommand(FeccCommandForButton(button));
    command->SetAttendeeUri(participantId);
    emit SendRequest(command);
}

void NDCallWindow::OnDTMFClicked()
{
    // A point 20 pixels below the button's top edge, in screen coordinates.
    const QPoint anchor = ui->DTMFButton->mapToGlobal(QPoint(0, 20));
    // One keypad per window, reused: a new one per press would pile up windows.
    if (!dtmfKeypad)
    {
        dtmfKeypad = new NDDTMFWidget(this);
        connect(dtmfKeypad, &NDDTMFWidget::DTMFButtonPressed, this,
                &NDCallWindow::OnDTMFButtonPressed);
    }
    // Sits slightly to the right and mostly above the button. With the button at (500, 600) the
    // anchor is (500, 620), so the keypad starts at (509, 413) and its 197 pixels end at 610.
    dtmfKeypad->setGeometry(anchor.x() + 9, anchor.y() - 207, 140, 197);
    dtmfKeypad->show();
    dtmfKeypad->raise();
    dtmfKeypad->activateWindow();
}

void NDCallWindow::OnDTMFButtonPressed(NDDTMFWidgets::DTMFButtonType button)
{
    auto* dtmf = new NDRequestResponseDtmf;
    const int key = static_cast<int>(button);
    // The enum value itself is the key index, so the order of the enum and that of
    // ToneForKeypadButton have to agree.
    if (key >= 0 && key <= 11)
        dtmf->SetTone(NDRequestResponseDtmf::ToneForKeypadButton(key));
    emit SendRequest(dtmf);
}

// Refills the invitee list from the contacts each time, so availability is as of this click.
// Without a controller, favourites window or contacts model the participant list stays in view.
void NDCallWindow::OnInviteClicked()
{
    NDFavoritesWindow* favourites =
        controller != nullptr ? controller->GetFavoritesWindow() : nullptr;
    NDContactsModel* contacts = favourites != nullptr ? favourites->GetContactsModel() : nullptr;
    if (contacts == nullptr)
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("Guest user is not allowed to invite."));
        return;
    }
    inviteeModel->Clear();
    inviteesContext->RefreshView(false);
    // The refill drops any earlier selection, so the button stays off until
    // OnInviteeSelectionChanged reports a new one.
    inviteButton->SetClickable(false);
    ui->inviteeSearchBar->clear();
    const int count = contacts->GetCount();
    for (int i = 0; i < count; ++i)
    {
        NDContact* contact = contacts->GetContactAt(i);
        // Offers only contacts that are member entries and available now; a null entry is skipped
        // before its first use.
        if (contact == nullptr || !contact->IsMemberEntry() || !contact->IsAvailable())
            continue;
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("!!! Evaluating: %1 -- entity type %2 available %3")
                                 .arg(contact->GetDisplayName())
                                 .arg(contact->GetEntityType())
                                 .arg(contact->IsAvailable() ? 1 : 0));
        NDContact copy(*contact);
        inviteeModel->AddContact(&copy);
    }
    inviteesContext->RefreshView(false);
    inviteesContext->SortView();
    // The two slides run together with the same duration and curve, so one list appears to push
    // the other; OnGoBackToParticipantsClicked reverses them.
    SlideLeftEdgeTo(ui->AttendeeSearch, -kParticipantsPaneWidth, QEasingCurve::InQuad);
    SlideLeftEdgeTo(ui->InviteeSearch, 0, QEasingCurve::InQuad);
}

void NDCallWindow::OnGoBackToParticipantsClicked()
{
    OnInviteeSearchBarTextClear();
    SlideLeftEdgeTo(ui->AttendeeSearch, 0, QEasingCurve::OutQuad);
    SlideLeftEdgeTo(ui->InviteeSearch, kParticipantsPaneWidth, QEasingCurve::OutQuad);
}

void NDCallWindow::OnInviteeSearchBarTextClear()
{
    ui->inviteeSearchBar->AnimateSearchField(false);
    // The full model goes back in before the search model is deleted further down, since the
    // context must not refer to a freed model. Deleting a null pointer is harmless, so this also
    // works when no search was made.
    inviteesContext->SetModel(inviteeModel);
    inviteesContext->ClearSelection();
    inviteButton->SetClickable(false);
    inviteButton->SetText(NDTranslate("APP_STRINGS_UND_INVITE_BTN_TEXT"));
    inviteesContext->RefreshView(false);
    delete inviteeSearchModel;
    inviteeSearchModel = nullptr;
}

// Runs on each edit but sends nothing itself. Texts under two characters start no wait, and
// exactly two characters have a delay of their own, separate from that of longer texts.
void NDCallWindow::OnInviteesSearchBarTextChangedInstantly(QString text)
{
    if (text.size() < 2)
        return;
    StartTimeoutTimer(text.size() == 2 ? inviteeSearchDelays.twoCharacters
                                       : inviteeSearchDelays.moreCharacters);
}

void NDCallWindow::OnInviteesSearchBarTextChanged()
{
    // Reads the bar at the moment of the search, so characters typed during the wait are included.
    SearchContacts(ui->inviteeSearchBar->text());
}

void NDCallWindow::SearchContacts(const QString& text)
{
    // Blank text sends no request, so the busy animation has to be stopped here because no answer
    // will come to end it.
    if (text.trimmed().isEmpty())
    {
        ui->inviteeSearchBar->AnimateSearchField(false);
        return;
    }
    ui->inviteeSearchBar->AnimateSearchField(true);
    auto* search = new NDRequestResponseContactSearch;
    search->SetSearchText(text);
    search->SetForCallWindow(true);
    // Only the answer to the latest search fills the invitee list.
    lastContactSearchRequestId = search->GetRequestId();
    // The id was taken before this emit on purpose: afterwards the request is in its receiver's
    // hands and may already be gone.
    emit SendRequest(search);
}

// Shows the number of chosen contacts on the button: three selected adds " (3)" to the label, and
// none adds " (0)" on a button that cannot be clicked.
void NDCallWindow::OnInviteeSelectionChanged()
{
    const int selected = inviteesContext->GetSelectedCount();
    inviteButton->SetClickable(selected > 0);
    inviteButton->SetText(NDTranslate("APP_STRINGS_UND_INVITE_BTN_TEXT") + QStringLiteral(" (") +
                          QString::number(selected) + QLatin1Char(')'));
    // Painted at once; no turn of the event loop here: this runs inside the invitee list's
    // handling of the click, and an answer to a search handled meanwhile would delete the list's
    // model under it (as a call's end would the whole window).
    inviteButton->repaint();
}

void NDCallWindow::OnInviteButtonClicked()
{
    const QString room = controller != nullptr ? controller->GetLastJoinEntityID() : QString();
    // Checked before the request is created, so returning early leaves nothing to free.
    if (room.isEmpty())
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("No room enity obtained."));
        return;
    }
    auto* invite = new NDRequestResponseCallJoinInvite;
    invite->SetCallType(ND_JCI_ACTION_TYPE_INVITE);
    invite->SetInviteRoomId(room);
    for (const NDContact* contact : inviteesContext->GetSelectedContacts())
        if (contact != nullptr)
            invite->AddContact(*contact);
    emit SendRequest(invite);
    // Comes last because it clears the selection that the loop above has just read.
    OnGoBackToParticipantsClicked();
}

void NDCallWindow::OnEmailClicked()
{
    const QString room = controller != nullptr ? controller->GetLastJoinEntityID() : QString();
    if (room.isEmpty())
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("No room enity obtained."));
        return;
    }
    auto* content = new NDRequestResponseInviteContent(3);
    content->SetRoomId(room);
    emit SendRequest(content);
}

// Sends a request for a portal page and does not act on the call itself; the actions on single
// participants go through SendControlMeeting.
void NDCallWindow::OnControlMeetingClicked()
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("Control Meeting Clicked"));
    auto* page = new NDRequestResponsePortalURLNav;
    page->SetPage(0);
    emit SendRequest(page);
}

// Operations passed by the callers here: 0 and 1 mute and unmute the microphone, 2 and 3 do the
// same for the camera, and 4 disconnects the participant.
void NDCallWindow::SendControlMeeting(int operation, const QString& participantId)
{
    auto* control = new NDRequestResponseControlMeeting;
    control->SetOperation(operation);
    control->SetParticipantId(participantId);
    emit SendRequest(control);
}

void NDCallWindow::OnControlMeetingMicMute(QString participantId, bool mute)
{
    ND_LOG(ND_LOG_DEBUG, mute ? QStringLiteral("Sending request to Mute participant")
                              : QStringLiteral("Sending request to Unmute participant"));
    SendControlMeeting(mute ? 0 : 1, participantId);
}

void NDCallWindow::OnControlMeetingCameraMute(QString participantId, bool mute)
{
    ND_LOG(ND_LOG_DEBUG, mute ? QStringLiteral("Sending request to Mute participant")
                              : QStringLiteral("Sending request to Unmute participant"));
    SendControlMeeting(mute ? 2 : 3, participantId);
}

void NDCallWindow::OnControlMeetingDisconnectParticipant(QString participantId)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Sending request to Disconnect participant"));
    SendControlMeeting(4, participantId);
}

// Shows the new lock state at once, before any answer; OnRoomLockRefused puts the old one back if
// the request is turned down.
void NDCallWindow::OnLockRoomClicked()
{
    // The timers are the window's own and reused; the connections are made once.
    if (!lockRotationConnected)
    {
        // Connecting on every click would add up: after three clicks the icon would turn three
        // steps for each tick.
        connect(&rotationTimer, &QTimer::timeout, ui->LockRoomButton,
                &NDImageButton::OnLoaderImageRotation);
        connect(this, &NDCallWindow::RotateIconBack, ui->LockRoomButton,
                &NDImageButton::OnResetImageRotation);
        connect(&rotationBusyTimer, &QTimer::timeout, this, &NDCallWindow::OnRotationTimeout);
        rotationBusyTimer.setSingleShot(true);
        lockRotationConnected = true;
    }
    // One timer turns the icon step by step, while the single-shot one limits the busy time and
    // ends in OnRotationTimeout. The button is disabled meanwhile, so a second click cannot send
    // an opposite request.
    rotationTimer.start(intervals.lockRotationStep);
    rotationBusyTimer.start(intervals.lockBusy);
    ui->LockRoomButton->setEnabled(false);
    // A room whose state is not known yet shows "Lock Room": a click locks it.
    const bool lock = roomLockState != 2;
    auto* request = new NDRequestResponseRoomLock;
    request->SetLockOperation(1);
    request->SetLocked(lock);
    emit SendRequest(request);
    // Changes only what is shown. roomLockState keeps its value here, so the click alone does not
    // count as a confirmed lock.
    UpdateRoomLockState(lock);
}

// The picture shows the present state, while the tooltip names what the next click does: a locked
// room has the "on" picture and the unlock text.
void NDCallWindow::UpdateRoomLockState(bool locked)
{
    const QString image = locked ? QStringLiteral(":/images/btn_lock_on.png")
                                 : QStringLiteral(":/images/btn_lock_off.png");
    ND_LOG(ND_LOG_DEBUG, locked ? QStringLiteral("Conference is Locked")
                                : QStringLiteral("Conference is Unlocked"));
    ui->LockRoomButton->SetImages(image, image);
    ui->LockRoomButton->setToolTip(locked ? NDTranslate("APP_STRINGS_UND_UNLOCK_ROOM")
                                          : NDTranslate("APP_STRINGS_UND_LOCK_ROOM"));
    shownRoomLocked = locked;
}

// Undoes the early display of OnLockRoomClicked. State 2 stands for locked and 1 for unlocked, and
// calling OnRotationTimeout ends the busy phase without waiting for its timer.
void NDCallWindow::OnRoomLockRefused(bool lockedBefore)
{
    roomLockState = lockedBefore ? 2 : 1;
    UpdateRoomLockState(lockedBefore);
    OnRotationTimeout();
}

void NDCallWindow::OnRequestActiveUsersAudioTimeout()
{
    emit SendRequest(new NDRequestResponseActiveUserAudio);
}

void NDCallWindow::OnConfTimeWidgetModeChange(NDConferenceTimeWidgetMode mode)
{
    clockMode = mode;
}

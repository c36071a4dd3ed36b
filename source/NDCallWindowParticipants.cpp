// Participants, invitations and meeting control in the call window.
// Slots without a body here still wait for their behaviour; the window's frame connects them.

#include "NDCallWindow.h"
#include "NDCustomizationManager.h"
#include "NDRequestResponseContactSearch.h"
#include "NDSearchBarControl.h"
#include "ui_NDCallWindow.h"

void NDCallWindow::OnDelayedAndFiltered() {}

void NDCallWindow::OnShowParticipants() {}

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

void NDCallWindow::OnUpdateParticipantPanesHeights() {}

void NDCallWindow::OnFeccRefresh() {}

void NDCallWindow::OnSearchBarTextChanged(QString) {}

void NDCallWindow::OnSearchBarTextClear() {}

void NDCallWindow::OnAttendeePinned(QString) {}

void NDCallWindow::OnAttendeeUnPinned(QString) {}

void NDCallWindow::OnCameraControlState(QString) {}

void NDCallWindow::OnFECCButtonPressed(NDFeccWidgets::FECCButtonType, QString) {}

void NDCallWindow::OnDTMFClicked() {}

void NDCallWindow::OnDTMFButtonPressed(NDDTMFWidgets::DTMFButtonType) {}

void NDCallWindow::OnInviteClicked() {}

void NDCallWindow::OnGoBackToParticipantsClicked() {}

void NDCallWindow::OnInviteeSearchBarTextClear() {}

void NDCallWindow::OnInviteesSearchBarTextChangedInstantly(QString) {}

void NDCallWindow::OnInviteesSearchBarTextChanged() {}

void NDCallWindow::OnInviteeSelectionChanged() {}

void NDCallWindow::OnInviteButtonClicked() {}

void NDCallWindow::OnEmailClicked() {}

void NDCallWindow::OnControlMeetingClicked() {}

void NDCallWindow::OnLockRoomClicked() {}

void NDCallWindow::OnControlMeetingMicMute(QString, bool) {}

void NDCallWindow::OnControlMeetingCameraMute(QString, bool) {}

void NDCallWindow::OnControlMeetingDisconnectParticipant(QString) {}

void NDCallWindow::OnRequestActiveUsersAudioTimeout() {}

void NDCallWindow::OnConfTimeWidgetModeChange(NDConferenceTimeWidgetMode) {}

void NDCallWindow::SearchContacts(const QString& text)
{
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
    emit SendRequest(search);
}

// The least of showing and hiding the pane that the participants button calls: the pane's
// geometry, the window's minimum size and the stored choice come with the participants pane.

void NDCallWindow::ShowParticipants()
{
    NDToolBarButtonState record;
    if (GetButtonState(0, record))
    {
        record.state = 0;
        SetButtonState(0, record);
    }
    participantsShown = true;
}

void NDCallWindow::HideParticipants(bool)
{
    NDToolBarButtonState record;
    if (GetButtonState(0, record))
    {
        record.state = 1;
        SetButtonState(0, record);
    }
    participantsShown = false;
}

// Screen and application sharing of the call window.
// Slots without a body here still wait for their behaviour; the window's frame connects them.

#include "NDAvailableSharesLock.h"
#include "NDCallWindow.h"
#include "NDCallWindowToolbarToggleShareDropDown.h"
#include "NDController.h"
#include "NDLog.h"
#include "NDRequestResponseScreenSharingAction.h"
#include "NDToolBarButton.h"
#include "NDTranslate.h"

void NDCallWindow::StartMultiShareMode() {}

void NDCallWindow::OnMonitorTopWindow() {}

void NDCallWindow::OnWindowChanged(NDTopScreenWindowPtr&) {}

// The least of the sharing operations that the toolbar commands call: what a share choice
// starts, and which remote share is viewed. Moving the window off a shared screen, the
// multi-application share and the top-window monitor come with the sharing operations.

void NDCallWindow::AddScreenAppShare(unsigned int shareId, bool noStartRequest)
{
    // The id is kept even when noStartRequest is set, so the window remembers its own share
    // although no start message goes out.
    ownShareId = QString::number(shareId);
    if (noStartRequest)
        return;
    auto* start = new NDRequestResponseScreenSharingAction;
    start->SetAction(ND_REQUEST_RESPONSE_SSA_START_SHARING);
    start->SetWindowHandle(shareId);
    // The receiver may delete the request during the emit, so nothing here may touch it
    // afterwards.
    emit SendRequest(start);
}

bool NDCallWindow::IsRealShareId(uint shareId)
{
    // Zero and 4294967292 to 4294967294 don't count as shares. InvokeScreenAppShare gives 0 and
    // 4294967292 branches of their own; the other two end in state 8 with ownShareId unchanged.
    return shareId != 0 && shareId != 4294967294u && shareId != 4294967293u &&
           shareId != 4294967292u;
}

// Acts on the share choice, then brings the stored button record and both toolbars to the same
// state. With id 4294967292 and checkedIds of 7 and 12, only 7 is shared and the state is 9; with
// a null message or no checked ids nothing starts and the state is 8.
void NDCallWindow::InvokeScreenAppShare(unsigned int shareId, bool noStartRequest,
                                        NDToolBarButtonMessage* message)
{
    bool started = false;
    if (IsRealShareId(shareId))
    {
        AddScreenAppShare(shareId, noStartRequest);
        started = true;
    }
    else if (shareId == 4294967292u && message != nullptr && !message->checkedIds.isEmpty())
    {
        AddScreenAppShare(static_cast<unsigned int>(message->checkedIds.first()), noStartRequest);
        started = true;
    }
    else if (shareId == 0)
    {
        ownShareId.clear();
        if (NDController* owner = GetController())
            owner->SetSharesList({});
    }
    const uint state = started ? 9 : 8;
    NDToolBarButtonState record;
    // The record is changed as well as the live buttons, because ProcessToolbarButtonProxy copies
    // it onto a button when a toolbar is rebuilt.
    if (GetButtonState(4, record))
    {
        record.state = state;
        SetButtonState(4, record);
    }
    if (floatingToolbar)
    {
        if (NDToolBarButton* button = floatingToolbar->GetButton(4))
            button->SetState(state);
        else
            ND_LOG(ND_LOG_ERROR, QStringLiteral("Can't locate ND_TB_CALL_WINDOW_BTN_SHARE"));
    }
    if (screenShareToolbar)
    {
        if (NDToolBarButton* button = screenShareToolbar->GetButton(4))
        {
            button->SetState(state);
            screenShareToolbar->setWindowTitle(
                NDTranslate(state == 9 ? "APP_STRINGS_UND_YOU_ARE_NOW_SHARING"
                                       : "APP_STRINGS_UND_SELECT_SCREEN_TO_SHARE"));
        }
        // State 8 covers a choice that started nothing as well as id 0, so either one hides this
        // toolbar and shows the call window.
        if (state == 8)
        {
            screenShareToolbar->HideToolbar(false);
            show();
        }
    }
}

bool NDCallWindow::IsThisSpecialShare(unsigned int)
{
    // The presentation programs are recognised with the sharing operations.
    return false;
}

void NDCallWindow::ShareToggleButtonOn(bool on)
{
    NDToolBarButtonState record;
    if (!GetButtonState(5, record))
        return;
    record.state = on ? 10 : 11;
    SetButtonState(5, record);
}

void NDCallWindow::ViewRemoteShare(const QString& shareName)
{
    auto* view = new NDRequestResponseScreenSharingAction;
    if (shareName.isEmpty())
    {
        view->SetAction(ND_REQUEST_RESPONSE_SSA_TYPE_TURN_OFF_SHARE_VIEWING);
        // The marker stands in for an empty name, so code that reads viewedShareName must compare
        // with it; the request itself still carries the empty name.
        viewedShareName = QStringLiteral("NO-VIEWED-SHARE");
        ShareToggleButtonOn(false);
    }
    else
    {
        view->SetAction(ND_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_SHARE);
        viewedShareName = shareName;
        ShareToggleButtonOn(true);
    }
    view->SetShareName(shareName);
    emit SendRequest(view);
}

QString NDCallWindow::GetSharingParticipantNameForRow(int row)
{
    if (!floatingToolbar)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("Toolbar must be visible when this is called"));
        return QString();
    }
    NDToolBarButton* button = floatingToolbar->GetButton(5);
    auto* list = button != nullptr
                     ? qobject_cast<NDCallWindowToolbarToggleShareDropDown*>(button->GetDropDown())
                     : nullptr;
    // Each missing link, from the toolbar to the list, gives an empty string, as does a row
    // outside the list, for which item() returns null.
    if (list == nullptr || list->GetListWidget() == nullptr)
        return QString();
    QListWidgetItem* item = list->GetListWidget()->item(row);
    return item != nullptr ? item->text() : QString();
}

void NDCallWindow::AddAvailableShare(const QString& participantUri, const QString& shareName)
{
    // The key is the share name and the value the participant's URI, the reverse of the parameter
    // order; the lock is held until return.
    QMutexLocker lock(&NDAvailableSharesLock());
    availableShares.insert(shareName, participantUri);
}

void NDCallWindow::RemoveAvailableShare(const QString& shareName)
{
    QMutexLocker lock(&NDAvailableSharesLock());
    availableShares.remove(shareName);
}

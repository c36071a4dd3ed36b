// The call window's toolbars: the floating toolbar, the lecture status and screen-share toolbars
// and the mute status strip.
// Slots without a body here still wait for their behaviour; the window's frame connects them.

#include "NDCallWindow.h"
#include "NDController.h"
#include "NDFloatingToolbar.h"
#include "NDLog.h"
#include "NDToolBarButton.h"

void NDCallWindow::DestroyScreenShareToolbar()
{
    DiscardToolbar(screenShareToolbar);
}

void NDCallWindow::ShowScreenShareToolbar(bool muteCamera, bool muteMicrophone, bool muteSpeaker,
                                          bool skipShareChoice)
{
    // The toolbar itself and the share choice come with the sharing operations.
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Screen-share toolbar asked for (camera off %1, microphone "
                                        "off %2, speaker off %3, skip choice %4)")
                             .arg(muteCamera)
                             .arg(muteMicrophone)
                             .arg(muteSpeaker)
                             .arg(skipShareChoice));
}

void NDCallWindow::PrepareForDestruction()
{
    if (NDController* owner = GetController())
        owner->SetSharesList({});
    DiscardToolbar(floatingToolbar);
    DiscardToolbar(lectureStatusToolbar);
    DiscardToolbar(muteStatusToolbar);
    if (moveWindowTimer.isActive())
        moveWindowTimer.stop();
    hide();
    RestoreSavedFullScreenGeometry();
}

void NDCallWindow::OnFloatingToolbarhidden() {}

void NDCallWindow::OnLectureStatusToolbarHidden() {}

void NDCallWindow::OnMuteStatusToolbarHidden() {}

void NDCallWindow::OnShowFloatingToolbar() {}

void NDCallWindow::ShowFloatingToolbar() {}

void NDCallWindow::OnFloatingToolbarEndSuspension() {}

void NDCallWindow::OnMoveWindowTimerTimeout() {}

void NDCallWindow::OnHideToolbarsWhenConfigurationShown() {}

void NDCallWindow::OnHideMuteToolbarsWhenWindowDeactivate() {}

void NDCallWindow::ProcessToolbarButtonProxy(NDToolBarButton* button)
{
    if (button == nullptr)
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("NULL button passed."));
        return;
    }
    // Toolbars are rebuilt often; the record makes a state survive the rebuild.
    if (const auto found = buttonStates.find(button->GetId()); found != buttonStates.end())
    {
        const NDToolBarButtonState& record = found->second;
        button->SetState(record.state);
        button->setToolTip(record.toolTip);
        button->SetNotificationCount(record.notificationCount);
        button->SetControlEnabled(record.clicksEnabled);
        return;
    }
    NDToolBarButtonState record;
    record.state = button->GetStateId();
    record.toolTip = button->toolTip();
    record.notificationCount = button->GetNotificationCount();
    record.clicksEnabled = button->IsControlEnabled();
    buttonStates[button->GetId()] = record;
}

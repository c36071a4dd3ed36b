// The call window's toolbars: the floating toolbar, the lecture status and screen-share toolbars
// and the mute status strip.
// Slots without a body here still wait for their behaviour; the window's frame connects them.

#include "NDCallWindow.h"
#include "NDFloatingToolbar.h"

void NDCallWindow::DestroyScreenShareToolbar()
{
    DiscardToolbar(screenShareToolbar);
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

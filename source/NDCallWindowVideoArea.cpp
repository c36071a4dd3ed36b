// The call window's video area, full screen and waiting room.
// Slots without a body here still wait for their behaviour; the window's frame connects them.

#include "NDCallWindow.h"

void NDCallWindow::OnFrameworkResize(uint, uint) {}

void NDCallWindow::OnResizeVideoTimerTimeout() {}

void NDCallWindow::OnDelayedResize() {}

void NDCallWindow::OnChangeScreenSize() {}

void NDCallWindow::AdjustVideoFeedToCurrentVideoRect() {}

void NDCallWindow::AdjustFullScreenCallWindowPosition() {}

void NDCallWindow::processOSXFullScreenChange() {}

void NDCallWindow::OnToggleOSXFullScreenMode() {}

void NDCallWindow::OnRestoreSelfView() {}

void NDCallWindow::ShowVideoContentInWaitingRoom() {}

void NDCallWindow::OnKeyPressedOnVideoRenderWindow() {}

void NDCallWindow::OnFocusEditBoxes(QWidget*) {}

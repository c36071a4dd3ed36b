// The commands of the call window's toolbars.
// Slots without a body here still wait for their behaviour; the window's frame connects them.

#include "NDCallWindow.h"

void NDCallWindow::OnButtonClicked(uint, uint) {}

void NDCallWindow::OnShareToolbarButtonClicked(uint, uint) {}

void NDCallWindow::OnSendDropDownMessage(NDToolBarButtonMessage) {}

void NDCallWindow::OnScreenShareToolbarClosedByUser() {}

void NDCallWindow::OnUpdateAutoAdjustMicrophoneLevel() {}

// The call window's texts, stored bounds, lecture toasts and status indicators.
// Slots without a body here still wait for their behaviour; the window's frame connects them.

#include "NDCallWindow.h"

// The window's own bounds and texts follow the base until their operations exist.
void NDCallWindow::SaveWindowBounds()
{
    NDControlledWindowWidget::SaveWindowBounds();
}

void NDCallWindow::LocalizeUI()
{
    NDControlledWindowWidget::LocalizeUI();
}

void NDCallWindow::OnToastTimeout() {}

void NDCallWindow::OnToast2Timeout() {}

void NDCallWindow::OnRotationTimeout() {}

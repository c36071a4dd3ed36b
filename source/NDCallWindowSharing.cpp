// Screen and application sharing of the call window.
// Slots without a body here still wait for their behaviour; the window's frame connects them.

#include "NDCallWindow.h"

void NDCallWindow::StartMultiShareMode() {}

void NDCallWindow::OnMonitorTopWindow() {}

void NDCallWindow::OnWindowChanged(NDTopScreenWindowPtr&) {}

// The commands of the call window's toolbars.
// Slots without a body here still wait for their behaviour; the window's frame connects them.

#include "NDCallWindow.h"
#include "NDLog.h"
#include "NDRequestResponseQueryMicVolumeGain.h"

void NDCallWindow::OnButtonClicked(uint, uint) {}

void NDCallWindow::OnShareToolbarButtonClicked(uint, uint) {}

void NDCallWindow::OnSendDropDownMessage(NDToolBarButtonMessage) {}

void NDCallWindow::OnScreenShareToolbarClosedByUser() {}

void NDCallWindow::OnUpdateAutoAdjustMicrophoneLevel() {}

NDToolBarButton* NDCallWindow::GetToolbarButtonFromQueryType(
    NDRequestResponseQueryMicVolumeGain* query)
{
    if (!floatingToolbar)
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("NULL Floating Toolbar"));
        return nullptr;
    }
    if (query == nullptr)
        return nullptr;
    switch (query->GetQueryType())
    {
        case 1:
        case 3:
            return floatingToolbar->GetButton(8);
        case 2:
        case 4:
            return floatingToolbar->GetButton(7);
        default:
            return nullptr;
    }
}

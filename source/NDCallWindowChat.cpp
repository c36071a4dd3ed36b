// Group and private chat and lecture mode in the call window.
// Slots without a body here still wait for their behaviour; the window's frame connects them.

#include "NDCallWindow.h"

void NDCallWindow::HideChatPane()
{
    HideChatPane(false);
}

void NDCallWindow::ShowChatPane() {}

void NDCallWindow::HideChatPane(bool) {}

void NDCallWindow::OnGroupChatTextChanged() {}

void NDCallWindow::OnGroupChatTextTyped(QString) {}

void NDCallWindow::OnSendChatClicked() {}

void NDCallWindow::OnPrivateChatMessageOut(QString, QString) {}

void NDCallWindow::OnPrivateChatPending() {}

/*
 * Frees each notice unread; deleting null does nothing, so OnAppendMessage needs no null check.
 */
#include "NDStatusWindow.h"

#include "NDRequestResponse.h"

NDStatusWindow::NDStatusWindow(QWidget* parent, NDController* controller)
    : NDControlledWindowWidget(parent, controller)
{
}

NDStatusWindow::~NDStatusWindow() = default;

void NDStatusWindow::OnAppendMessage(NDRequestResponse* response)
{
    delete response;
}

/*
 * Guards the waiting request without ever deleting it; only answers given to OnResult are freed.
 */
#include "NDWebProxyWindow.h"

#include "NDRequestResponse.h"

NDWebProxyWindow::NDWebProxyWindow(QWidget* parent, NDController* controller,
                                   NDRequestResponse* waiting)
    : NDControlledWindowWidget(parent, controller), request(waiting)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("NDWebProxyWindow"));
}

NDWebProxyWindow::~NDWebProxyWindow() = default;

void NDWebProxyWindow::SetRequest(NDRequestResponse* waiting)
{
    // Only the pointer changes: the earlier request lives on, still its owner's to free.
    request = waiting;
}

void NDWebProxyWindow::OnResult(NDRequestResponse* response)
{
    delete response;
}

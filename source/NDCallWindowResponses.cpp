// The answers and notifications the controller routes to the call window.
// Slots without a body here still wait for their behaviour; the window's frame connects them.

#include "NDCallWindow.h"
#include "NDLog.h"
#include "NDRequestResponse.h"
#include "NDRequestTypes.h"

void NDCallWindow::OnResponse(NDRequestResponse* response)
{
    // The controller frees a room-lock message once every window has seen it.
    if (response != nullptr && response->GetRequestType() != ND_REQUEST_TYPE_ROOM_LOCK)
        delete response;
}

void NDCallWindow::OnSendRequestFromChild(NDRequestResponse* request)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Sending play sound for req = %1, id=%2")
                             .arg(reinterpret_cast<quintptr>(request))
                             .arg(request != nullptr ? request->GetRequestId() : 0));
    emit SendRequest(request);
}

void NDCallWindow::OnAlarmWidgetClick() {}

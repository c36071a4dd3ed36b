#pragma once
// Opens a portal web page in the browser; the bridge sends no answer.

#include <QString>

#include "NDRequestResponse.h"

class NDRequestResponsePortalURLNav : public NDRequestResponse
{
public:
    NDRequestResponsePortalURLNav();

    // 0 the meeting-control page of the current conference, 1 the user's account page.
    int GetPage() const { return page; }
    void SetPage(int value) { page = value; }
    QString GetPortal() const { return portal; }
    void SetPortal(const QString& value) { portal = value; }
    QString GetEndpointId() const { return endpointId; }
    void SetEndpointId(const QString& value) { endpointId = value; }

private:
    int page = 0;
    QString portal;
    QString endpointId;
};

#pragma once
// The window of joining a room from a room link: as a guest, or as the signed-in user when the
// link is of the portal the user is signed in to. The controller makes it once, without parent,
// fills it for each link and keeps it for the rest of the run. GUI thread only.

#include <QString>

#include "NDControlledWindowWidget.h"

class NDRequestResponse;

class NDRoomLinkAsGuest : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    NDRoomLinkAsGuest(QWidget* parent, NDController* controller);
    ~NDRoomLinkAsGuest() override;

    // The link's portal and room key, the signed-in user's display and login names, and whether
    // the link waited on an automatic sign-in that did not succeed.
    void Prepare(const QString& portal, const QString& roomKey, const QString& displayName,
                 const QString& loginName, bool afterAutoLogin);
    void SetSamePortal(bool samePortal);

    // Internal, for tests: what the window was given last.
    QString GetPortal() const { return portal; }
    QString GetRoomKey() const { return roomKey; }
    QString GetDisplayName() const { return displayName; }
    QString GetLoginName() const { return loginName; }
    bool IsAfterAutoLogin() const { return afterAutoLogin; }
    bool IsSamePortal() const { return samePortal; }

Q_SIGNALS:
    void SendRequest(NDRequestResponse* requestResponse);

private:
    QString portal;
    QString roomKey;
    QString displayName;
    QString loginName;
    bool afterAutoLogin = false;
    bool samePortal = false;
};

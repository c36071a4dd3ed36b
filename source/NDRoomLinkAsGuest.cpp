/*
 * Holds the values of the latest link for the getters; nothing here sends a request.
 */
#include "NDRoomLinkAsGuest.h"

NDRoomLinkAsGuest::NDRoomLinkAsGuest(QWidget* parent, NDController* controller)
    : NDControlledWindowWidget(parent, controller)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("NDRoomLinkAsGuest"));
}

NDRoomLinkAsGuest::~NDRoomLinkAsGuest() = default;

// Replaces all five values of the previous link but leaves samePortal alone, so that flag keeps
// its last value until SetSamePortal is called.
void NDRoomLinkAsGuest::Prepare(const QString& linkPortal, const QString& linkRoomKey,
                                const QString& userDisplayName, const QString& userLoginName,
                                bool waitedOnAutoLogin)
{
    portal = linkPortal;
    roomKey = linkRoomKey;
    displayName = userDisplayName;
    loginName = userLoginName;
    afterAutoLogin = waitedOnAutoLogin;
}

void NDRoomLinkAsGuest::SetSamePortal(bool value)
{
    samePortal = value;
}

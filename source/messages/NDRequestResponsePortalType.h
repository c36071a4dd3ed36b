#pragma once
// Which kind of sign-in a portal offers: the login window asks with the address it shows, the
// bridge answers with a new message carrying the portal's address and type. Construction and
// destruction are logged so that the bridge's asynchronous answers can be followed.

#include <QString>

#include "NDRequestResponse.h"

namespace NDEnumDefs
{
enum PortalType
{
    // User name and password against the portal; also when the portal cannot tell.
    PortalTypePortal = 1,
    PortalTypeOAuth2Client = 2,
    PortalTypeSamlBrowser = 3,
    PortalTypeClientCertificate = 4,
};
}  // namespace NDEnumDefs

class NDRequestResponsePortalType : public NDRequestResponse
{
public:
    // Type 1 and no address.
    NDRequestResponsePortalType();
    explicit NDRequestResponsePortalType(NDEnumDefs::PortalType portalType);
    // Type 1 with the address to ask about.
    explicit NDRequestResponsePortalType(const QString& portal);
    ~NDRequestResponsePortalType() override;

    QString GetPortal() const { return portal; }
    void SetPortal(const QString& value) { portal = value; }
    int GetPortalType() const { return portalType; }
    void SetPortalType(int value) { portalType = value; }

private:
    // Logs the construction line, then stores the two values.
    void Init(NDEnumDefs::PortalType type, const QString& address);

    QString portal;
    int portalType = NDEnumDefs::PortalTypePortal;
};

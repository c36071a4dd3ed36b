/*
 * Builds the sign-in type message in three ways that all end in Init, so each construction is
 * logged and sets both address and type. The destructor logs the same address and request id,
 * which lets the two lines be paired.
 */
#include "NDRequestResponsePortalType.h"

#include "NDLog.h"

namespace
{
// Hexadecimal without a "0x" prefix.
QString AddressText(const void* object)
{
    return QString::number(reinterpret_cast<quintptr>(object), 16);
}
}  // namespace

NDRequestResponsePortalType::NDRequestResponsePortalType()
    : NDRequestResponse(ND_REQUEST_TYPE_PORTAL_LOGIN_TYPE)
{
    Init(NDEnumDefs::PortalTypePortal, QString());
}

// Carries a type but no address; a sender that needs one adds it with SetPortal.
NDRequestResponsePortalType::NDRequestResponsePortalType(NDEnumDefs::PortalType portalType)
    : NDRequestResponse(ND_REQUEST_TYPE_PORTAL_LOGIN_TYPE)
{
    Init(portalType, QString());
}

NDRequestResponsePortalType::NDRequestResponsePortalType(const QString& portal)
    : NDRequestResponse(ND_REQUEST_TYPE_PORTAL_LOGIN_TYPE)
{
    Init(NDEnumDefs::PortalTypePortal, portal);
}

NDRequestResponsePortalType::~NDRequestResponsePortalType()
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
          QString(" ........DESTRUCTED! (%1), request Id=(%2)")
              .arg(AddressText(this))
              .arg(GetRequestId()));
}

// Runs in the constructor body, after the base is built, so GetRequestId can already be called.
// The log line uses neither of the two values stored below.
void NDRequestResponsePortalType::Init(NDEnumDefs::PortalType type, const QString& address)
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
          QString(" ........CONSTRUCTED! (%1), request Id=(%2)")
              .arg(AddressText(this))
              .arg(GetRequestId()));
    portalType = type;
    portal = address;
}

/*
 * Creates the notice with the prefix given, or with an empty one that SetPortalPrefix can fill
 * later.
 */
#include "NDRequestResponsePortalInfo.h"

NDRequestResponsePortalInfo::NDRequestResponsePortalInfo()
    : NDRequestResponse(ND_REQUEST_TYPE_PORTAL_INFO)
{
}

NDRequestResponsePortalInfo::NDRequestResponsePortalInfo(const QString& prefix)
    : NDRequestResponse(ND_REQUEST_TYPE_PORTAL_INFO), portalPrefix(prefix)
{
}

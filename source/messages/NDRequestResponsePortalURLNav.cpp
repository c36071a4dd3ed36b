/*
 * Sets the request type only; the page starts as 0, with both texts empty.
 */
#include "NDRequestResponsePortalURLNav.h"

NDRequestResponsePortalURLNav::NDRequestResponsePortalURLNav()
    : NDRequestResponse(ND_REQUEST_TYPE_PORTAL_URL_NAV)
{
}

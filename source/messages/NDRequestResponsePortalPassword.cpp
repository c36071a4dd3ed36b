/*
 * Sets the request type only; the text starts empty.
 */
#include "NDRequestResponsePortalPassword.h"

NDRequestResponsePortalPassword::NDRequestResponsePortalPassword()
    : NDRequestResponse(ND_REQUEST_TYPE_PORTAL_PASSWORD)
{
}

/*
 * Fixes the request type; until SetStatus is called the message reads as connectivity lost.
 */
#include "NDRequestResponseBackendConnectivityStatusChange.h"

NDRequestResponseBackendConnectivityStatusChange::NDRequestResponseBackendConnectivityStatusChange()
    : NDRequestResponse(ND_REQUEST_TYPE_BACKEND_CONNECTIVITY_STATUS_CHANGE)
{
}

/*
 * Fixes the type to 1028; a fresh message is a read, operation 0.
 */
#include "NDRequestResponseWebProxy.h"

NDRequestResponseWebProxy::NDRequestResponseWebProxy()
    : NDRequestResponse(ND_REQUEST_TYPE_WEB_PROXY)
{
}

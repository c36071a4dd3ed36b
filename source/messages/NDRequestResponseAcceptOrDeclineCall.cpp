/*
 * Fixes the request type; the action stays 0, accept, until set.
 */
#include "NDRequestResponseAcceptOrDeclineCall.h"

NDRequestResponseAcceptOrDeclineCall::NDRequestResponseAcceptOrDeclineCall()
    : NDRequestResponse(ND_REQUEST_TYPE_ACCEPT_OR_DECLINE_INCOMING_CALL)
{
}

#include "NDRequestResponseIncomingCall.h"

NDRequestResponseIncomingCall::NDRequestResponseIncomingCall()
    : NDRequestResponse(ND_REQUEST_TYPE_INCOMING_CALL)
{
}

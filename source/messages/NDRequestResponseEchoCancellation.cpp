#include "NDRequestResponseEchoCancellation.h"

NDRequestResponseEchoCancellation::NDRequestResponseEchoCancellation()
    : NDRequestResponse(ND_REQUEST_TYPE_ECHO_CANCELLATION)
{
}

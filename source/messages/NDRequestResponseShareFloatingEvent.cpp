#include "NDRequestResponseShareFloatingEvent.h"

NDRequestResponseShareFloatingEvent::NDRequestResponseShareFloatingEvent()
    : NDRequestResponse(ND_REQUEST_TYPE_SHARE_FLOATING_EVENT)
{
}

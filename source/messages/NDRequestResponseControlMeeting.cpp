#include "NDRequestResponseControlMeeting.h"

NDRequestResponseControlMeeting::NDRequestResponseControlMeeting()
    : NDRequestResponse(ND_REQUEST_TYPE_CONTROL_MEETING)
{
}

#include "NDRequestResponseLeaveConference.h"

NDRequestResponseLeaveConference::NDRequestResponseLeaveConference()
    : NDRequestResponse(ND_REQUEST_TYPE_LEAVE_CONFERENCE)
{
}

/*
 * Constructs a cancel message that sets nothing beyond its request type.
 */
#include "NDRequestResponseCancelConference.h"

NDRequestResponseCancelConference::NDRequestResponseCancelConference()
    : NDRequestResponse(ND_REQUEST_TYPE_CANCEL_CONFERENCE)
{
}

/*
 * Gives the message its fixed type, 1005; it carries no payload of its own.
 */
#include "NDRequestResponseStartMyConference.h"

NDRequestResponseStartMyConference::NDRequestResponseStartMyConference()
    : NDRequestResponse(ND_REQUEST_TYPE_START_MY_CONFERENCE)
{
}

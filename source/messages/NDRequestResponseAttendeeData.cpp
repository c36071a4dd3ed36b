/*
 * Passes each subclass's request type down to NDRequestResponse. Hide and connection share one
 * type, and of the two only hide sets a detail code here.
 */
#include "NDRequestResponseAttendeeData.h"

NDRequestResponseAttendeeData::NDRequestResponseAttendeeData(int requestType)
    : NDRequestResponse(requestType)
{
}

NDRequestResponseAttendeeHide::NDRequestResponseAttendeeHide()
    : NDRequestResponseAttendeeData(ND_REQUEST_TYPE_ATTENDEE_HIDE)
{
    SetDetailCode(1);
}

NDRequestResponseAttendeeConnection::NDRequestResponseAttendeeConnection()
    : NDRequestResponseAttendeeData(ND_REQUEST_TYPE_ATTENDEE_HIDE)
{
}

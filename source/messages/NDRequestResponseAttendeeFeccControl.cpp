/*
 * Builds a camera-control request, either blank with control false or from the values of another
 * request.
 */
#include "NDRequestResponseAttendeeFeccControl.h"

NDRequestResponseAttendeeFeccControl::NDRequestResponseAttendeeFeccControl()
    : NDRequestResponseAttendeeData(ND_REQUEST_TYPE_ATTENDEE_FECC_CONTROL)
{
}

NDRequestResponseAttendeeFeccControl::NDRequestResponseAttendeeFeccControl(
    const NDRequestResponseAttendeeFeccControl* other)
    : NDRequestResponseAttendeeData(ND_REQUEST_TYPE_ATTENDEE_FECC_CONTROL)
{
    // other is read without a check, so it must not be null; no pointer to it is kept.
    SetControl(other->GetControl());
    SetAttendeeUri(other->GetAttendeeUri());
    SetStatus(other->GetStatus());
}

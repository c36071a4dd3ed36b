/*
 * Builds a pin message blank or from another one; the copy sets base-class values through setters,
 * since the base is constructed anew.
 */
#include "NDRequestResponsePin.h"

NDRequestResponsePin::NDRequestResponsePin() : NDRequestResponseAttendeeData(ND_REQUEST_TYPE_PIN) {}

NDRequestResponsePin::NDRequestResponsePin(const NDRequestResponsePin* other)
    : NDRequestResponseAttendeeData(ND_REQUEST_TYPE_PIN), pinAction(other->pinAction)
{
    SetAttendeeUri(other->GetAttendeeUri());
    SetStatus(other->GetStatus());
}

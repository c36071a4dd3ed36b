/*
 * Fixes the request type; the command starts at 0, itself a pan, until SetFeccCommand changes it.
 */
#include "NDRequestResponseAttendeeFecc.h"

NDRequestResponseAttendeeFecc::NDRequestResponseAttendeeFecc()
    : NDRequestResponseAttendeeData(ND_REQUEST_TYPE_ATTENDEE_FECC)
{
}

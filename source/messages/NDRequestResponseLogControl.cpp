/*
 * Builds a log-control message with its request type, the given operation and an empty filter.
 */
#include "NDRequestResponseLogControl.h"

NDRequestResponseLogControl::NDRequestResponseLogControl(int operation)
    : NDRequestResponse(ND_REQUEST_TYPE_LOG_CONTROL), operation(operation)
{
}

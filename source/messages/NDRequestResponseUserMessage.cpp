/*
 * Passes type 1025 to the base and keeps the kind as given.
 */
#include "NDRequestResponseUserMessage.h"

NDRequestResponseUserMessage::NDRequestResponseUserMessage(int messageKind)
    : NDRequestResponse(ND_REQUEST_TYPE_USER_MESSAGE), messageKind(messageKind)
{
}

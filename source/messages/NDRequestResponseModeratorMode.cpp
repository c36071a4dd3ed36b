/*
 * Builds the moderator-mode message with its request type and mode 0.
 */
#include "NDRequestResponseModeratorMode.h"

NDRequestResponseModeratorMode::NDRequestResponseModeratorMode()
    : NDRequestResponse(ND_REQUEST_TYPE_ROOM_MODERATOR_MODE)
{
}

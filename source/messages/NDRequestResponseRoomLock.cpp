/*
 * Starts as a state report (operation 0), unlocked, with no room id.
 */
#include "NDRequestResponseRoomLock.h"

NDRequestResponseRoomLock::NDRequestResponseRoomLock()
    : NDRequestResponse(ND_REQUEST_TYPE_ROOM_LOCK)
{
}

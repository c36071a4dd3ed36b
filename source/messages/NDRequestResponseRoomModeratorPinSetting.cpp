/*
 * Hands its own request type to the room-setting base; the PIN starts empty.
 */
#include "NDRequestResponseRoomModeratorPinSetting.h"

NDRequestResponseRoomModeratorPinSetting::NDRequestResponseRoomModeratorPinSetting()
    : NDRequestResponseRoomSetting(ND_REQUEST_TYPE_ROOM_MODERATOR_PIN)
{
}

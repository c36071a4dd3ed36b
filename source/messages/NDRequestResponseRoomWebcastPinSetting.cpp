/*
 * Selects the webcast PIN's request type; the PIN starts empty.
 */
#include "NDRequestResponseRoomWebcastPinSetting.h"

NDRequestResponseRoomWebcastPinSetting::NDRequestResponseRoomWebcastPinSetting()
    : NDRequestResponseRoomSetting(ND_REQUEST_TYPE_ROOM_WEBCAST_PIN)
{
}

/*
 * Differs from the other PIN settings in the request type passed on.
 */
#include "NDRequestResponseRoomPinSetting.h"

NDRequestResponseRoomPinSetting::NDRequestResponseRoomPinSetting()
    : NDRequestResponseRoomSetting(ND_REQUEST_TYPE_ROOM_PIN)
{
}

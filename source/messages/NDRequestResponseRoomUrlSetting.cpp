/*
 * Selects the room link's request type; the URL starts empty.
 */
#include "NDRequestResponseRoomUrlSetting.h"

NDRequestResponseRoomUrlSetting::NDRequestResponseRoomUrlSetting()
    : NDRequestResponseRoomSetting(ND_REQUEST_TYPE_ROOM_URL_SETTING)
{
}

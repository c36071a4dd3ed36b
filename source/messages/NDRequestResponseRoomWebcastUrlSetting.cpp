/*
 * Selects the webcast link's request type; the URL starts empty.
 */
#include "NDRequestResponseRoomWebcastUrlSetting.h"

NDRequestResponseRoomWebcastUrlSetting::NDRequestResponseRoomWebcastUrlSetting()
    : NDRequestResponseRoomSetting(ND_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING)
{
}

/*
 * Reuses the buddy list message under the request type for room searches.
 */
#include "NDRequestResponseRoomList.h"

NDRequestResponseRoomList::NDRequestResponseRoomList()
    : NDRequestResponseBuddyList(ND_REQUEST_TYPE_SEARCH_ROOMS)
{
}

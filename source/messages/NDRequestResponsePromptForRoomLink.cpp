/*
 * Builds the room-link notice blank or from a join request, of which just the portal and room key
 * are taken over. The type of the join decides the prompt flag: a guest join sets it, a user join
 * leaves it false.
 */
#include "NDRequestResponsePromptForRoomLink.h"

#include "NDRequestResponseJoinLinkAsGuest.h"
#include "NDRequestResponseJoinLinkAsUser.h"

NDRequestResponsePromptForRoomLink::NDRequestResponsePromptForRoomLink()
    : NDRequestResponse(ND_REQUEST_TYPE_ROOM_LINK_NOTIFICATION)
{
}

NDRequestResponsePromptForRoomLink::NDRequestResponsePromptForRoomLink(
    const NDRequestResponseJoinLinkAsUser& join)
    : NDRequestResponse(ND_REQUEST_TYPE_ROOM_LINK_NOTIFICATION),
      portal(join.GetPortal()),
      roomKey(join.GetRoomKey())
{
}

NDRequestResponsePromptForRoomLink::NDRequestResponsePromptForRoomLink(
    const NDRequestResponseJoinLinkAsGuest& join)
    : NDRequestResponse(ND_REQUEST_TYPE_ROOM_LINK_NOTIFICATION),
      portal(join.GetPortal()),
      roomKey(join.GetRoomKey()),
      promptPending(true)
{
}

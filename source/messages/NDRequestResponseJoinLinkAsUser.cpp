#include "NDRequestResponseJoinLinkAsUser.h"

NDRequestResponseJoinLinkAsUser::NDRequestResponseJoinLinkAsUser()
    : NDRequestResponse(ND_REQUEST_TYPE_JOIN_LINK_AS_USER)
{
}

NDRequestResponseJoinLinkAsUser::NDRequestResponseJoinLinkAsUser(
    const NDRequestResponseJoinLinkAsUser& other)
    : NDRequestResponse(ND_REQUEST_TYPE_JOIN_LINK_AS_USER),
      NDJoinOptions(other),
      portal(other.portal),
      roomKey(other.roomKey),
      roomPin(other.roomPin),
      loginNeeded(other.loginNeeded),
      loggedIn(other.loggedIn)
{
}

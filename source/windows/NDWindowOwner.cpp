#include "NDWindowOwner.h"

bool NDIsInCallActionState(NDControllerActionState state)
{
    return state == ND_CONTROLLER_ACTION_STATE_IN_OWN_ROOM ||
           state == ND_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL ||
           state == ND_CONTROLLER_ACTION_STATE_IN_ROOM ||
           state == ND_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE;
}

NDWindowOwner::~NDWindowOwner() = default;

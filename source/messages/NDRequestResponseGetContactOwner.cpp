#include "NDRequestResponseGetContactOwner.h"

NDRequestResponseGetContactOwner::NDRequestResponseGetContactOwner(const NDContact& room)
    : NDRequestResponse(ND_REQUEST_TYPE_GET_CONTACT_OWNER)
{
    contact = room;
}

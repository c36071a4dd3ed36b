#pragma once
// Cancels a join in progress (and an outgoing direct call); never answered, the bridge deletes it.

#include "NDRequestResponse.h"

class NDRequestResponseCancelConference : public NDRequestResponse
{
public:
    NDRequestResponseCancelConference();
};

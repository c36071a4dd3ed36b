#pragma once
// Leaves the conference; the bridge keeps it until the conference is cleared and answers it then.

#include "NDRequestResponse.h"

class NDRequestResponseLeaveConference : public NDRequestResponse
{
public:
    NDRequestResponseLeaveConference();
};

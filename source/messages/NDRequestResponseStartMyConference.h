#pragma once
// Asks the bridge to start the signed-in user's own conference; the bridge keeps it as its pending
// start.

#include "NDRequestResponse.h"

class NDRequestResponseStartMyConference : public NDRequestResponse
{
public:
    NDRequestResponseStartMyConference();
};

#pragma once
// Kept for its request type: the bridge accepts it and does nothing with it.

#include "NDRequestResponse.h"

class NDRequestResponseModeratorMode : public NDRequestResponse
{
public:
    NDRequestResponseModeratorMode();

    void SetMode(int value) { mode = value; }

private:
    [[maybe_unused]] int mode = 0;
};

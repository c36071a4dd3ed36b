#pragma once
// The incoming-call window's answer to a ringing call: action 0 accept, 1 decline. Never answered.

#include "NDRequestResponse.h"

class NDRequestResponseAcceptOrDeclineCall : public NDRequestResponse
{
public:
    NDRequestResponseAcceptOrDeclineCall();

    int GetAction() const { return action; }
    void SetAction(int value) { action = value; }

private:
    int action = 0;
};

#pragma once
// A message of the controller to the bridge. Kind 0, the only one sent: the controller has
// finished its start-up.

#include "NDRequestResponse.h"

class NDRequestResponsePluginMessage : public NDRequestResponse
{
public:
    explicit NDRequestResponsePluginMessage(int kind);

    int GetMessage() const { return kind; }
    void SetMessage(int value) { kind = value; }

private:
    int kind;
};

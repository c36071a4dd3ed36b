#pragma once
// A message from the client for the user; the status window shows one line per kind:
// 0 camera, 1 microphone, 2 STUN server, 3 no network interface, 4 no media connection. Kind 5
// and above show nothing.

#include "NDRequestResponse.h"

class NDRequestResponseUserMessage : public NDRequestResponse
{
public:
    explicit NDRequestResponseUserMessage(int messageKind = 5);

    int GetMessageKind() const { return messageKind; }
    void SetMessageKind(int value) { messageKind = value; }

private:
    int messageKind;
};

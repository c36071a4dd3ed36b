#pragma once
// A message from the client for the user; the status window shows one line per kind:
// 0 camera, 1 microphone, 2 STUN server, 3 no network interface, 4 no media connection, 6 a
// portal page (the meeting's control page) that no web browser opened. Kind 5 (the default) and
// the others show nothing.

#include "NDRequestResponse.h"

// The kind that tells the user a web page found no browser to open it.
inline constexpr int kNDUserMessageNoWebBrowser = 6;

class NDRequestResponseUserMessage : public NDRequestResponse
{
public:
    explicit NDRequestResponseUserMessage(int messageKind = 5);

    int GetMessageKind() const { return messageKind; }
    void SetMessageKind(int value) { messageKind = value; }

private:
    int messageKind;
};

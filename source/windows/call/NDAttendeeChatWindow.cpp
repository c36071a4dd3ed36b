// A participant's link to its private chat window, defined beside the window: the participant
// record travels through the messages and the bridge, which know nothing of windows.
#include "NDAttendee.h"
#include "NDPrivateChatWindow.h"

NDPrivateChatWindow* NDAttendee::GetPrivateChatWindow() const
{
    return privateChatWindow.data();
}

void NDAttendee::SetPrivateChatWindow(NDPrivateChatWindow* window)
{
    privateChatWindow = window;
}

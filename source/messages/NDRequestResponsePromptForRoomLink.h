#pragma once
// A pending room link for the controller: shown in the room-link window, or in the room-PIN
// window when a guest join came back asking for the PIN. At start-up it carries the option that
// enables the reception of room links.

#include <QString>

#include "NDRequestResponse.h"

class NDRequestResponseJoinLinkAsGuest;
class NDRequestResponseJoinLinkAsUser;

class NDRequestResponsePromptForRoomLink : public NDRequestResponse
{
public:
    NDRequestResponsePromptForRoomLink();
    // The link's portal and room key, flags clear.
    explicit NDRequestResponsePromptForRoomLink(const NDRequestResponseJoinLinkAsUser& join);
    // The link's portal and room key with the prompt pending.
    explicit NDRequestResponsePromptForRoomLink(const NDRequestResponseJoinLinkAsGuest& join);

    QString GetPortal() const { return portal; }
    void SetPortal(const QString& value) { portal = value; }
    QString GetRoomKey() const { return roomKey; }
    void SetRoomKey(const QString& value) { roomKey = value; }
    // The client library's guest prompt: the user already acknowledged joining.
    bool IsAcknowledged() const { return acknowledged; }
    void SetAcknowledged(bool value) { acknowledged = value; }
    bool IsPromptPending() const { return promptPending; }
    void SetPromptPending(bool value) { promptPending = value; }
    bool IsKeepCredentials() const { return keepCredentials; }
    void SetKeepCredentials(bool value) { keepCredentials = value; }
    bool IsAtStartUp() const { return atStartUp; }
    void SetAtStartUp(bool value) { atStartUp = value; }
    // The link waited on an automatic sign-in that did not succeed.
    bool IsAfterAutoLogin() const { return signInFailed; }
    void SetSignInFailed(bool value) { signInFailed = value; }

private:
    QString portal;
    QString roomKey;
    bool acknowledged = false;
    bool promptPending = false;
    bool keepCredentials = false;
    bool atStartUp = false;
    bool signInFailed = false;
};

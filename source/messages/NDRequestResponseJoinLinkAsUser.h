#pragma once
// A room link joined as a signed-in user. The password is never logged, and the copy the bridge
// keeps carries no credentials.

#include <QString>

#include "NDJoinOptions.h"
#include "NDRequestResponse.h"

class NDRequestResponseJoinLinkAsUser : public NDRequestResponse, public NDJoinOptions
{
public:
    NDRequestResponseJoinLinkAsUser();
    // Portal, room key, PIN and the six flags; no user name, no password, result 0.
    NDRequestResponseJoinLinkAsUser(const NDRequestResponseJoinLinkAsUser& other);
    NDRequestResponseJoinLinkAsUser& operator=(const NDRequestResponseJoinLinkAsUser&) = delete;

    QString GetPortal() const { return portal; }
    void SetPortal(const QString& value) { portal = value; }
    QString GetRoomKey() const { return roomKey; }
    void SetRoomKey(const QString& value) { roomKey = value; }
    QString GetRoomPin() const { return roomPin; }
    void SetRoomPin(const QString& value) { roomPin = value; }
    QString GetUserName() const { return userName; }
    void SetUserName(const QString& value) { userName = value; }
    QString GetPassword() const { return password; }
    void SetPassword(const QString& value) { password = value; }
    int GetResult() const { return result; }
    void SetResult(int value) { result = value; }
    bool IsLoginNeeded() const { return loginNeeded; }
    void SetLoginNeeded(bool value) { loginNeeded = value; }
    bool IsLoggedIn() const { return loggedIn; }
    void SetLoggedIn(bool value) { loggedIn = value; }

private:
    QString portal;
    QString roomKey;
    QString roomPin;
    QString userName;
    QString password;
    int result = 0;
    bool loginNeeded = false;
    bool loggedIn = false;
};

#pragma once
// The web proxy's credentials: operation 1 stores them, 0 reads the stored ones back into the
// same object. The password is never logged.

#include <QString>

#include "NDRequestResponse.h"

class NDRequestResponseWebProxy : public NDRequestResponse
{
public:
    NDRequestResponseWebProxy();

    int GetOperation() const { return operation; }
    void SetOperation(int value) { operation = value; }
    QString GetUserName() const { return userName; }
    void SetUserName(const QString& value) { userName = value; }
    QString GetPassword() const { return password; }
    void SetPassword(const QString& value) { password = value; }
    // Set: the client keeps the credentials in its configuration; clear: in memory only.
    bool IsRememberMe() const { return rememberMe; }
    void SetRememberMe(bool value) { rememberMe = value; }

private:
    int operation = 0;
    QString userName;
    QString password;
    bool rememberMe = false;
};

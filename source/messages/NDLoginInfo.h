#pragma once
// One known sign-in: the portal and the account used there. Entries from the client's portal
// history never carry a password; the login window's cache keeps its own.

#include <QDateTime>
#include <QString>

class NDLoginInfo
{
public:
    // The password stays empty and the time null.
    NDLoginInfo(const QString& portal, const QString& userName) : userName(userName), portal(portal)
    {
    }

    QString GetUserName() const { return userName; }
    void SetUserName(const QString& value) { userName = value; }
    QString GetPassword() const { return password; }
    void SetPassword(const QString& value) { password = value; }
    QString GetPortal() const { return portal; }
    void SetPortal(const QString& value) { portal = value; }
    QDateTime GetTime() const { return time; }
    void SetTime(const QDateTime& value) { time = value; }

private:
    QString userName;
    QString password;
    QString portal;
    QDateTime time;
};
